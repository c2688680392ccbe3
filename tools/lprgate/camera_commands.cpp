// lprgate: commands on cameras.
#include "camera_commands.h"

// Answers both command calls without contacting a camera: code 0, a fixed text and
// CAMERA_COMMAND_UNKNOWN. out must point to an outcome, since both write to it.
void cameraCommandsSetup(Store*, const char*) {}

int runCameraCommand(const char*, const char*, const char*, CommandOutcome* out, const char*) {
    out->code = 0;
    out->meaning = "not built yet";
    return CAMERA_COMMAND_UNKNOWN;
}

int runWhiteListUpload(const char*, const std::string&, CommandOutcome* out, const char*) {
    out->code = 0;
    out->meaning = "not built yet";
    return CAMERA_COMMAND_UNKNOWN;
}
