// MD5 through Windows' BCrypt (Cryptography API: Next Generation).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>

#include <cstring>

#include "platform/md5.h"
#include "platform/platform.h"

namespace {
// Computes an MD5 digest piece by piece with BCrypt, keeping its handles in the caller's opaque
// Md5Context. md5Begin opens them, md5Update feeds the hash and md5End closes both, so a
// successful md5Begin must be followed by one md5End. A failure sticks in the state: later updates
// return -1 and md5End gives a zero digest.
struct State {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
    int failed;
};
}  // namespace
static_assert(sizeof(State) <= sizeof(Md5Context::opaque), "Md5Context too small");

static State* stateOf(Md5Context* c) { return reinterpret_cast<State*>(c->opaque); }

static bool succeeded(NTSTATUS status) { return status >= 0; }

// Destroys the hash before closing the provider it came from, and nulls both so that a second call
// does nothing, as when md5End follows a failed md5Begin.
static void release(State* s) {
    if (s->hash != nullptr) BCryptDestroyHash(s->hash);
    if (s->algorithm != nullptr) BCryptCloseAlgorithmProvider(s->algorithm, 0);
    s->hash = nullptr;
    s->algorithm = nullptr;
}

int md5Begin(Md5Context* c) {
    State* s = stateOf(c);
    // Nulled first because the || chain below stops at the first failure, and release must then
    // close only what was opened.
    s->algorithm = nullptr;
    s->hash = nullptr;
    // The hash object lives in memory that BCrypt allocates itself
    // (null object buffer, Windows 7 and later).
    s->failed = platFaultNow(PLAT_FAULT_MD5) ||
                !succeeded(BCryptOpenAlgorithmProvider(&s->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
                !succeeded(BCryptCreateHash(s->algorithm, &s->hash, nullptr, 0, nullptr, 0, 0));
    if (s->failed) release(s);
    return s->failed ? -1 : 0;
}

int md5Update(Md5Context* c, const void* data, size_t length) {
    State* s = stateOf(c);
    if (s->failed) return -1;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // BCryptHashData takes at most a ULONG at a time.
    while (length > 0) {
        // For example, 0x50000000 bytes go in as 0x40000000 and then 0x10000000.
        ULONG chunk = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        if (!succeeded(BCryptHashData(s->hash, const_cast<PUCHAR>(p), chunk, 0))) {
            s->failed = 1;
            return -1;
        }
        p += chunk;
        length -= chunk;
    }
    return 0;
}

int md5End(Md5Context* c, uint8_t digest[16]) {
    State* s = stateOf(c);
    int ok = !s->failed && succeeded(BCryptFinishHash(s->hash, digest, 16, 0));
    if (!ok) std::memset(digest, 0, 16);
    release(s);
    return ok ? 0 : -1;
}
