// MD5 through OpenSSL's EVP digests.
#include <cstring>

#include <openssl/evp.h>

#include "platform/md5.h"
#include "platform/platform.h"

namespace {
// Computes an MD5 digest piece by piece through an EVP context whose pointer sits in the caller's
// Md5Context. md5Begin allocates that context and only md5End frees it, even when
// EVP_DigestInit_ex failed. After a failed step, updates return -1 and the digest is zero.
struct State {
    EVP_MD_CTX* ctx;
    int failed;
};
}  // namespace
static_assert(sizeof(State) <= sizeof(Md5Context::opaque), "Md5Context too small");

static State* stateOf(Md5Context* c) { return reinterpret_cast<State*>(c->opaque); }

int md5Begin(Md5Context* c) {
    State* s = stateOf(c);
    s->ctx = platFaultNow(PLAT_FAULT_MD5) ? nullptr : EVP_MD_CTX_new();
    s->failed = s->ctx == nullptr || EVP_DigestInit_ex(s->ctx, EVP_md5(), nullptr) != 1;
    return s->failed ? -1 : 0;
}

int md5Update(Md5Context* c, const void* data, size_t length) {
    State* s = stateOf(c);
    if (s->failed) return -1;
    if (EVP_DigestUpdate(s->ctx, data, length) != 1) s->failed = 1;
    return s->failed ? -1 : 0;
}

int md5End(Md5Context* c, uint8_t digest[16]) {
    State* s = stateOf(c);
    unsigned int n = 0;
    int ok = !s->failed && EVP_DigestFinal_ex(s->ctx, digest, &n) == 1 && n == 16;
    if (!ok) std::memset(digest, 0, 16);
    // Runs after a failure too; EVP_MD_CTX_free accepts the null left when md5Begin got no
    // context.
    EVP_MD_CTX_free(s->ctx);
    s->ctx = nullptr;
    return ok ? 0 : -1;
}
