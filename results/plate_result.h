// Plate results: the 'J' head and the picture's pieces.
#ifndef DURIRERA_PLATE_RESULT_H
#define DURIRERA_PLATE_RESULT_H

#include <cstdint>

struct ClientSlot;
struct LinkMessage;

enum {
    PICTURE_PIECE_SIZE = 1024,
    PICTURE_MAX_PACKETS = 1024,
    PICTURE_BUFFER_LIMIT = 1047552  // 1,023 pieces of 1,024 bytes
};

void handlePlateResult(const LinkMessage* message, ClientSlot* slot);
// Frees a slot's picture in progress (the drop of a camera).
void releasePicture(ClientSlot* slot);

#endif
