// The picture archive: folder tree by day, camera and hour.
#ifndef DURIRERA_ARCHIVE_H
#define DURIRERA_ARCHIVE_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct ClientSlot;

enum { IMAGE_FOLDER_SIZE = 200 };

// 17 digits: yyyymmddhhmmssmmm, into out[18].
void formatPictureTime(const PlatLocalTime* time, char* out);
// Writes slot->plate.picture.path for the picture whose head was just read;
// 0, or -1 when archiving is off.
int buildPicturePath(ClientSlot* slot);
// Files a picture in a new file of its own: at path, or when that name is
// taken, at the first free name with "_2", "_3", ... before the extension;
// path then receives the name used (pathSize bytes). 0 written, -1 no
// bytes, 1 empty path, -3 the file cannot be created (its folder cannot be
// made, the name is refused, or no free name is found), -4 not every byte
// was stored (the disk is full; the file is removed again).
int writePictureFile(const uint8_t* bytes, uint32_t length, char* path, size_t pathSize);
// Copies the archive root (empty while off).
void copyImageFolder(char* out, int outSize);
// Replaces the archive root whole ("" switches archiving off).
void setImageFolder(const char* text);
// Single-character GBK colour name of a plate colour code, or "" (file
// names and the plate's log line).
const char* plateColourName(int code);
// Replaces a name's unsafe bytes so it stays one path component (GBK-aware).
void makeSafePathName(const char* in, char* out, int outSize);

#endif
