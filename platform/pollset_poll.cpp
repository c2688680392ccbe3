// The readiness set over platPoll: the kept list is handed over whole on
// every wait (Windows, where WSAPoll takes no persistent set).
#include <new>

#include "platform/pollset.h"

// Keeps the watched sockets in two parallel arrays and gives the entries to platPoll on each wait.
// Entry i and tag i belong to the same socket, and the first count places are the ones in use;
// adding, removing and collecting ready sockets all rely on that.
int platPollSetOpen(PlatPollSet* set, int capacity) {
    set->handle = 0;
    set->count = 0;
    set->capacity = capacity;
    // Both allocations are tried before either is checked, so both pointers hold an array or null
    // when platPollSetClose frees them after a failure.
    set->entries = new (std::nothrow) PlatPollEntry[static_cast<size_t>(capacity)];
    set->tags = new (std::nothrow) uint32_t[static_cast<size_t>(capacity)];
    if (set->entries != nullptr && set->tags != nullptr) return PLAT_OK;
    platPollSetClose(set);
    return PLAT_E_OTHER;
}

void platPollSetClose(PlatPollSet* set) {
    delete[] set->entries;
    delete[] set->tags;
    set->entries = nullptr;
    set->tags = nullptr;
    set->count = 0;
}

int platPollSetAdd(PlatPollSet* set, PlatSocket s, uint32_t tag) {
    if (set->count >= set->capacity) return PLAT_E_OTHER;
    set->tags[set->count] = tag;
    PlatPollEntry& e = set->entries[set->count++];
    e.socket = s;
    e.wantWrite = 0;
    e.ready = 0;
    return PLAT_OK;
}

int platPollSetWatchWrite(PlatPollSet* set, PlatSocket s, int watch, uint32_t tag) {
    for (int i = 0; i < set->count; ++i) {
        if (set->entries[i].socket != s) continue;
        set->tags[i] = tag;
        // 2 asks platPoll for reading and writing together; 1 would drop the watch for reading.
        set->entries[i].wantWrite = static_cast<short>(watch ? 2 : 0);
        return PLAT_OK;
    }
    return PLAT_E_OTHER;
}

void platPollSetRemove(PlatPollSet* set, PlatSocket s) {
    for (int i = 0; i < set->count; ++i) {
        if (set->entries[i].socket != s) continue;
        // The last entry fills the gap, and its tag must move with it. Removing A from A, B, C
        // leaves C, B, so the order is not kept.
        set->entries[i] = set->entries[set->count - 1];
        set->tags[i] = set->tags[set->count - 1];
        --set->count;
        return;
    }
}

int platPollSetWait(PlatPollSet* set, PlatReadyEvent* ready, int max, int timeoutMs) {
    int n = platPoll(set->entries, set->count, timeoutMs);
    // A time-out or a failure goes back as platPoll gave it.
    if (n <= 0) return n;
    int found = 0;
    for (int i = 0; i < set->count && found < max; ++i)
        if (set->entries[i].ready) {
            ready[found].socket = set->entries[i].socket;
            ready[found].flags = set->entries[i].ready;
            ready[found].tag = set->tags[i];
            ++found;
        }
    return found;
}
