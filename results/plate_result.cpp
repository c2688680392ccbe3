// Plate results (placeholder).
#include "results/plate_result.h"
#include <cstdlib>
#include "server/client_table.h"
void handlePlateResult(const LinkMessage*, ClientSlot*) {}
const char* plateColourName(int) { return ""; }
void releasePicture(ClientSlot* slot) { std::free(slot->pictureBuffer); slot->pictureBuffer = nullptr; }
