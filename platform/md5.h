// MD5 (RFC 1321) through the system's well-kept implementation: OpenSSL's
// EVP interface on Linux, BCrypt on Windows.
#ifndef DURIRERA_MD5_H
#define DURIRERA_MD5_H

#include <cstddef>
#include <cstdint>

struct Md5Context {
    alignas(16) unsigned char opaque[256];
};

// Each returns 0, or -1 when the system refuses (the digest is then zero).
int md5Begin(Md5Context* c);
int md5Update(Md5Context* c, const void* data, size_t length);
int md5End(Md5Context* c, uint8_t digest[16]);

#endif
