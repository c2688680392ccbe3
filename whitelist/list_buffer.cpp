// White lists read whole, digested, shared and freed.
#include "whitelist/list_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DURIRera.h"
#include "platform/md5.h"
#include "platform/platform.h"
#include "whitelist/transfer.h"

// False when the system could not digest them (digest then undefined).
static bool digestBytes(const uint8_t* bytes, size_t length, uint8_t digest[16]) {
    Md5Context context;
    bool ok = md5Begin(&context) == 0;
    for (size_t at = 0; ok && at < length; at += WHITELIST_MD5_BLOCK) {
        const size_t block = WHITELIST_MD5_BLOCK;
        size_t n = length - at < block ? length - at : block;
        ok = md5Update(&context, bytes + at, n) == 0;
    }
    if (!ok) {
        md5End(&context, digest);  // frees what md5Begin took
        return false;
    }
    return md5End(&context, digest) == 0;
}

int loadWhiteList(const char* path, WhiteListBuffer** out) {
    *out = nullptr;
    FILE* file = nullptr;
    int64_t length = 0;
    if (platOpenRegularFile(path, &file, &length) != PLAT_OK) return DURIRERA_E_WHITELIST_OPEN;
    if (length <= 0 || length > WHITELIST_MAX_SIZE) {
        std::fclose(file);
        return DURIRERA_E_WHITELIST_SIZE;
    }
    size_t size = static_cast<size_t>(length);
    WhiteListBuffer* list = new (std::nothrow) WhiteListBuffer;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size));
    if (list == nullptr || bytes == nullptr) {
        std::fclose(file);
        delete list;
        std::free(bytes);
        return DURIRERA_E_WHITELIST_OPEN;
    }
    // Exactly the size checked: fewer bytes (it shrank) or one more (it
    // grew) and the list is not the one announced.
    bool exact = std::fread(bytes, 1, size, file) == size && std::fgetc(file) == EOF && !std::ferror(file);
    std::fclose(file);
    if (!exact) {
        delete list;
        std::free(bytes);
        return DURIRERA_E_WHITELIST_SIZE;
    }
    // A list without its digest would go out as one the camera cannot check.
    if (!digestBytes(bytes, size, list->digest)) {
        delete list;
        std::free(bytes);
        return DURIRERA_E_WHITELIST_OPEN;
    }
    list->references.store(1);
    list->size = static_cast<int32_t>(size);
    list->bytes = bytes;
    *out = list;
    return DURIRERA_OK;
}

WhiteListBuffer* holdWhiteList(WhiteListBuffer* list) {
    if (list != nullptr) list->references.fetch_add(1);
    return list;
}

void releaseWhiteList(WhiteListBuffer* list) {
    if (list == nullptr || list->references.fetch_sub(1) != 1) return;
    std::free(list->bytes);
    delete list;
}
