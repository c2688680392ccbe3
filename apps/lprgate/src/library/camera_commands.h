// lprgate: the one place that runs a command on a camera, for the console
// and the MQTT bridge alike; every command is recorded in the store and
// announced as a COMMAND event.
#ifndef LPRGATE_CAMERA_COMMANDS_H
#define LPRGATE_CAMERA_COMMANDS_H

#include <string>

struct Store;

struct CommandOutcome {
    int code = 0;         // the export's result (0 success)
    std::string meaning;  // one sentence for people: what the result means
};

// Where commands are recorded and white lists are kept (dataDir/whitelist).
void cameraCommandsSetup(Store* store, const char* dataDir);

enum {
    CAMERA_COMMAND_RAN = 0,        // the export ran; out->code holds its result
    CAMERA_COMMAND_UNKNOWN = -1,   // no such action
    CAMERA_COMMAND_BAD_BODY = -2,  // the JSON body is missing, malformed or out of range
};

// Runs action on camera (UTF-8: a lane name or the camera's key; "ALL" where
// the export allows it):
//   open close hold release capture reboot query   body ignored
//   led        {"text": "..."}                 free text, ";" added when missing
//              {"plate": "..."}                plate display
//   voice      {"text": "...", "interrupt": 0|1}
//   whitelist  {"csv": "..."}                  the CSV's text (UTF-8; sent as GBK)
// hold is zezavaCompelOpen, release zezavaRevert. source names who asked
// ("console", "mqtt") in the record. Returns CAMERA_COMMAND_*; out->meaning
// explains also the refusals.
int runCameraCommand(const char* camera, const char* action, const char* jsonBody, CommandOutcome* out,
                     const char* source = "console");

// A white-list upload of CSV bytes as they are (a GBK file): written to a
// fresh file under dataDir/whitelist, then zezavaImportWhiteList. On -100
// out->meaning carries the converter's message (row and column, UTF-8).
int runWhiteListUpload(const char* camera, const std::string& csvBytes, CommandOutcome* out,
                       const char* source = "console");

#endif
