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
// Where the payload of piece `index` announcing `length` bytes may be
// unescaped before the piece is known to be whole: its own part of the
// picture in progress, when the whole payload fits there and no whole piece
// has filled that part yet (a broken piece then leaves only bytes that are
// cleared before delivery). Null otherwise. handlePlateResult takes a
// payload that already lies there as it is.
uint8_t* pieceDestination(const ClientSlot* slot, uint16_t index, uint16_t length);
// Frees a slot's picture in progress (the drop of a camera).
void releasePicture(ClientSlot* slot);

#endif
