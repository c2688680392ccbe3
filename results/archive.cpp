// The picture archive: <root>CaptureImage/<day>/<camera>/<hour>/<file>.jpg
//
// The root (imageFolder) is replaced whole under its own lock and copied
// out whole, so a head handled while the application changes it uses the
// old root or the new one, never a mixture. The camera name and the plate
// text come from the wire; they are made safe before they become folder
// and file names, so a path can never leave the root.
#include "results/archive.h"

#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "results/plate_result.h"
#include "server/client_table.h"

static char imageFolder[IMAGE_FOLDER_SIZE];
static PlatMutex imageFolderLock;
static const bool imageFolderLockReady = [] {
    platMutexInit(&imageFolderLock);
    return true;
}();

void setImageFolder(const char* text) {
    (void)imageFolderLockReady;
    platMutexLock(&imageFolderLock);
    std::memset(imageFolder, 0, sizeof imageFolder);
    std::snprintf(imageFolder, sizeof imageFolder, "%s", text);
    platMutexUnlock(&imageFolderLock);
}

void copyImageFolder(char* out, int outSize) {
    (void)imageFolderLockReady;
    if (outSize <= 0) return;
    platMutexLock(&imageFolderLock);
    std::snprintf(out, static_cast<size_t>(outSize), "%s", imageFolder);
    platMutexUnlock(&imageFolderLock);
}

static bool isGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
static bool isGbkTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }
// A lead byte starts a two-byte character only with a valid second byte;
// otherwise both bytes are judged on their own (a lead byte before '/'
// must not carry the '/' into a name).
static bool isGbkPair(const unsigned char* p) { return isGbkLead(p[0]) && isGbkTrail(p[1]); }

static bool isUnsafeByte(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    return std::strchr("/\\:*?\"<>|", c) != nullptr;
}

void makeSafePathName(const char* in, char* out, int outSize) {
    if (outSize <= 0) return;
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in != nullptr ? in : "");
    while (*p != '\0' && n < outSize - 1) {
        if (isGbkPair(p)) {
            // A two-byte character goes whole or not at all; its second
            // byte may look like '\' or '|' and is never touched.
            if (n + 2 > outSize - 1) break;
            out[n++] = static_cast<char>(p[0]);
            out[n++] = static_cast<char>(p[1]);
            p += 2;
            continue;
        }
        out[n++] = isUnsafeByte(*p) ? '_' : static_cast<char>(*p);
        ++p;
    }
    out[n] = '\0';
    if (std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0)
        for (int i = 0; i < n; ++i) out[i] = '_';
}

// Writes the last `width` decimal digits of value (a clock gives no
// negative fields; one would be written as 0).
static char* putDigits(char* out, int value, int width) {
    unsigned v = value > 0 ? static_cast<unsigned>(value) : 0u;
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

void formatPictureTime(const PlatLocalTime* t, char* out) {
    char* p = putDigits(out, t->year, 4);
    p = putDigits(p, t->month, 2);
    p = putDigits(p, t->day, 2);
    p = putDigits(p, t->hour, 2);
    p = putDigits(p, t->minute, 2);
    p = putDigits(p, t->second, 2);
    p = putDigits(p, t->millisecond, 3);
    *p = '\0';
}

int buildPicturePath(ClientSlot* slot) {
    PlatLocalTime now;
    platLocalNow(&now);
    char timeText[18];
    formatPictureTime(&now, timeText);

    char camera[32];
    char plate[32];
    makeSafePathName(cameraName(slot), camera, sizeof camera);
    makeSafePathName(slot->plateText, plate, sizeof plate);
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "%s_%s_%03d(%s%s)", timeText, camera, slot->confidence,
                  plateColourName(slot->plateColour), plate);

    char root[IMAGE_FOLDER_SIZE];
    copyImageFolder(root, sizeof root);
    if (root[0] == '\0') return -1;

    const char* s = platPathSeparatorText;
    std::snprintf(slot->picturePath, sizeof slot->picturePath, "%sCaptureImage%s%04d-%02d-%02d%s%s%s%02d%s%s.jpg",
                  root, s, now.year, now.month, now.day, s, camera, s, now.hour, s, fileName);
    return 0;
}

// Folder part of a picture path (up to its last separator). GBK-aware: the
// second byte of a two-byte character is never taken for a separator.
static void pictureFolderOf(const char* path, char* out, size_t outSize) {
    size_t end = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
    for (size_t i = 0; p[i] != '\0'; ++i) {
        if (isGbkPair(p + i)) {
            ++i;
            continue;
        }
        if (platIsSeparator(static_cast<char>(p[i]))) end = i + 1;
    }
    if (end >= outSize) end = 0;
    std::memcpy(out, path, end);
    out[end] = '\0';
}

int writePictureFile(const uint8_t* bytes, uint32_t length, const char* path) {
    if (bytes == nullptr) return -1;
    if (path == nullptr || path[0] == '\0') return 1;
    char folder[1024];
    pictureFolderOf(path, folder, sizeof folder);
    if (folder[0] != '\0' && !platFolderExists(folder)) ensureFolderPath(folder);
    bool existed = platPathExists(path) == 1;
    FILE* file = platFileOpen(path, "ab+");
    if (file == nullptr) return -3;
    bool whole = std::fwrite(bytes, 1, length, file) == length;
    if (std::fclose(file) != 0) whole = false;
    if (whole) return 0;
    // A cut picture is no picture: nothing of it stays behind.
    if (!existed) platRemoveFile(path);
    return -4;
}
