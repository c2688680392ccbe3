// lprgate: the gate's worker threads.
#include "system/worker.h"

// Runs a loop on its own thread, refusing a second start until workerStop has joined the first.
bool workerStart(Worker* worker, void (*loop)(void*), void* user) {
    if (worker->thread.joinable()) return false;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->stopping = false;
    }
    worker->thread = std::thread(loop, user);
    return true;
}

void workerStop(Worker* worker) {
    if (!worker->thread.joinable()) return;
    {
        // Under the lock, so a loop checking stopping under it before waiting cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->stopping = true;
    }
    worker->wake.notify_all();
    worker->thread.join();
}

// Stays true after the loop returns by itself, until workerStop joins.
bool workerRunning(const Worker* worker) { return worker->thread.joinable(); }
