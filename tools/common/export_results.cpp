// The words for each export's result codes, keyed by the header's names.
#include "common/export_results.h"

#include <cstring>

#include "DURIRera.h"

namespace {

// Turns an export's numeric result into words through one constant table that is searched from top
// to bottom. exportResultWords looks first at the rows carrying the export's name and then at the
// rows with a null name, which hold the shared meanings. exportResultMeaning wraps it and puts a
// fixed sentence in place of a missing answer, so its callers need no null check. Nothing here
// changes after start-up, so calls from several threads need no lock. The words are string
// literals: the pointers stay valid for the whole run and must not be freed.
struct Meaning {
    const char* exportName;  // null: every command export
    // Compared for equality together with the name, so one code can have different words per
    // export: DURIRERA_E_ARGUMENT speaks of the mode for zezavaSetCommunicateWay and of the buffer
    // array for getZQCAMinfo.
    int result;
    const char* words;
};

// Export-specific codes first; the codes every command shares come last.
const Meaning meanings[] = {
    {"SocketInit", DURIRERA_OK, "the server listens"},
    {"SocketInit", DURIRERA_E_INIT_CONFIG,
     "no port: ConfigA.ini in the working folder is missing, has no server:port, or its port is 0 or no number"},
    {"SocketInit", DURIRERA_E_INIT_NETWORK, "the system's socket library could not start"},
    {"SocketInit", DURIRERA_E_INIT_SOCKET, "the listening socket could not be made"},
    {"SocketInit", DURIRERA_E_INIT_BIND,
     "the port could not be bound: another program (or another server) uses it, or it is 0"},
    {"SocketInit", DURIRERA_E_INIT_LISTEN, "the port could not be listened on"},
    {"SocketInit", DURIRERA_E_INIT_RUNNING, "the server already runs (nothing changed)"},
    {"zezavaSetCommunicateWay", DURIRERA_E_ARGUMENT,
     "mode is neither 1 (IP text) nor 2 (device ID); the setting stays"},
    {"getZQCAMinfo", DURIRERA_E_ARGUMENT, "no buffer array, or a count of 0 or less"},
    {"InitZQRecvImageCallbackFun", DURIRERA_E_ARGUMENT, "null callback; the earlier one stays"},
    {"InitZQQueryDeviceStateCallbackFun", DURIRERA_E_ARGUMENT, "null callback; the earlier one stays"},
    {"InitZQQueryWhiteListProgressCallbackFun", DURIRERA_E_ARGUMENT, "null callback; the earlier one stays"},
    {"CaptureImage", DURIRERA_E_NO_IMAGE_CALLBACK,
     "no plate-result callback is registered (InitZQRecvImageCallbackFun)"},
    {"CaptureImage", DURIRERA_E_ARGUMENT, "bad camera key (\"ALL\" is accepted only under device-ID addressing)"},
    {"zezavaGetVersion", DURIRERA_E_ARGUMENT, "bad camera key, or no buffer"},
    {"zezavaQueryStatus", DURIRERA_E_NO_STATE_CALLBACK,
     "no state callback is registered (InitZQQueryDeviceStateCallbackFun)"},
    {"zezavaLedShow_P", DURIRERA_E_ARGUMENT, "bad camera key, a null text, or texts too long for the display record"},
    {"zezavaLedShow", DURIRERA_E_ARGUMENT, "bad camera key, a null plate, or a plate over 184 bytes"},
    {"zezavaLedShow_Z3", DURIRERA_E_LED_COLOUR, "colour outside 0-2"},
    {"zezavaLedShow_Z3", DURIRERA_E_LED_MODE, "mode neither 1 (message) nor 2 (number)"},
    {"zezavaLedShow_Z3", DURIRERA_E_LED_VALUE, "message outside 1-6 (mode 1) or number outside 0-9999 (mode 2)"},
    {"zezavaLedShow_ZF1", DURIRERA_E_ARGUMENT,
     "bad camera key, a null text, or a text too long for the display (over 1,019 bytes)"},
    {"zezavaLedShow_ZF1", DURIRERA_E_LED_NO_END, "the text does not end in \";\""},
    {"zqVoiceSetting", DURIRERA_E_VOICE_SPEED, "speed outside 1-10"},
    {"zqVoiceSetting", DURIRERA_E_VOICE_TONE, "tone outside 1-10"},
    {"zqVoiceSetting", DURIRERA_E_VOICE_VOLUME, "volume outside 0-10"},
    {"zqVoiceSetting", DURIRERA_E_VOICE_VOICE, "voice neither 0 (female) nor 1 (male)"},
    {"zqVoiceSetting", DURIRERA_E_VOICE_BASIS, "basis neither 0 (display content) nor 1 (voice commands)"},
    {"zqBroadcastContent", DURIRERA_E_ARGUMENT, "bad camera key, or a text over 1,017 bytes"},
    {"zqBroadcastContent", DURIRERA_E_SPEAK_NO_TEXT, "no text"},
    {"zqBroadcastContent", DURIRERA_E_SPEAK_INTERRUPT, "interrupt flag neither 0 nor 1"},
    {"zezavaImportWhiteList", DURIRERA_OK, "upload started; its end comes through the white-list callback"},
    {"zezavaImportWhiteList", DURIRERA_E_ARGUMENT,
     "bad key, no such file, a path too long, or the CSV could not be read or the .txt written; the reason is in the "
     "log"},
    {"zezavaImportWhiteList", DURIRERA_E_WHITELIST_ROW,
     "a CSV row is faulty: nothing uploaded, the row's message is in the log"},
    {"zezavaImportWhiteList", DURIRERA_E_WHITELIST_TYPE, "the path holds neither \".csv\" nor \".txt\""},
    {"zezavaImportWhiteList", DURIRERA_E_NO_CAMERA, "no admitted camera answers to the key (a CSV has been converted)"},
    {"zezavaImportWhiteList", DURIRERA_E_WHITELIST_OPEN, "the .txt cannot be opened"},
    {"zezavaImportWhiteList", DURIRERA_E_WHITELIST_SIZE, "the .txt is empty or larger than 2,097,152 bytes"},
    {"zezavaCheckWhiteList", DURIRERA_OK, "the list converts"},
    {"zezavaCheckWhiteList", DURIRERA_E_ARGUMENT, "no such file, a path too long, or the CSV cannot be read"},
    {"zezavaCheckWhiteList", DURIRERA_E_WHITELIST_ROW, "a CSV row is faulty: an upload would send nothing"},
    {"zezavaCheckWhiteList", DURIRERA_E_WHITELIST_TYPE, "the path holds no \".csv\""},
    {"zezavaEnableConsoleOutput", DURIRERA_OK, "set"},
    {"zezavaQueryWhiteListProgress", DURIRERA_E_ARGUMENT, "bad camera key (\"ALL\" included) or a null pointer"},
    {"zezavaEnableSaveLog", DURIRERA_OK, "logging off (or nothing changed)"},
    {"zezavaEnableSaveLog", DURIRERA_FOLDER_BESIDE_EXE, "log folder Log beside the program"},
    {"zezavaEnableSaveLog", DURIRERA_FOLDER_GIVEN, "log folder Log inside the given folder"},
    {"zezavaEnableSaveLog", DURIRERA_FOLDER_CONFIG, "log folder Log inside path:logpath of ConfigA.ini"},
    {"zezavaEnableSaveLog", DURIRERA_E_LOG_LEVEL, "level outside 0-7"},
    {"zezavaEnableSaveLog", DURIRERA_E_LOG_SOURCES, "source filter outside 0-7"},
    {"zezavaEnableSaveLog", DURIRERA_E_FOLDER_MISSING, "the folder does not exist"},
    {"zezavaEnableSaveLog", DURIRERA_E_FOLDER_TOO_LONG, "the folder text is too long"},
    {"zezavaEnableSaveImage", DURIRERA_OK, "archive off"},
    {"zezavaEnableSaveImage", DURIRERA_FOLDER_BESIDE_EXE, "archive root beside the program"},
    {"zezavaEnableSaveImage", DURIRERA_FOLDER_GIVEN, "archive root: the given folder"},
    {"zezavaEnableSaveImage", DURIRERA_FOLDER_CONFIG, "archive root: path:imgpath of ConfigA.ini"},
    {"zezavaEnableSaveImage", DURIRERA_E_FOLDER_MISSING, "the folder does not exist"},
    {"zezavaEnableSaveImage", DURIRERA_E_FOLDER_TOO_LONG, "the folder text has 199 characters or more"},
    {nullptr, DURIRERA_OK, "handed to the camera's connection (not yet done by the camera)"},
    {nullptr, DURIRERA_E_ARGUMENT, "bad camera key or argument"},
    {nullptr, DURIRERA_E_NO_CAMERA, "no admitted camera answers to the key"},
};

}  // namespace

// Makes two passes, own rows before shared ones, so the place of the null-name rows in the table
// does not affect the result. For DURIRERA_OK, "SocketInit" matches its own row in the first pass
// and gives "the server listens" with *shared false. "zezavaOpen" has no row of its own, so the
// second pass gives "handed to the camera's connection ..." with *shared true.
const char* exportResultWords(const char* exportName, int result, bool* shared) {
    if (shared != nullptr) *shared = false;
    // Names must match whole and in case: "zezavaLedShow" does not pick up the rows of
    // "zezavaLedShow_ZF1". Both null tests have to come before strcmp, which must not be given a
    // null pointer. The first matching row wins, so a second row with the same name and code would
    // not be reached.
    for (const Meaning& m : meanings)
        if (m.exportName != nullptr && exportName != nullptr && std::strcmp(m.exportName, exportName) == 0 &&
            m.result == result)
            return m.words;
    // Set before the second pass, so it is also true when the function ends up returning null;
    // look at the returned pointer before relying on *shared.
    if (shared != nullptr) *shared = true;
    // The name plays no part in this pass: a null name, or one the table does not hold, still gets
    // the shared words. An export whose code means something else therefore needs a row of its
    // own, as SocketInit has for DURIRERA_OK.
    for (const Meaning& m : meanings)
        if (m.exportName == nullptr && m.result == result) return m.words;
    // Null lets a caller tell an unlisted code from a listed one, a difference that
    // exportResultMeaning hides behind its fixed sentence.
    return nullptr;
}

// Passes null for shared, so a caller that must know whether the words are the export's own has to
// use exportResultWords.
const char* exportResultMeaning(const char* exportName, int result) {
    const char* words = exportResultWords(exportName, result, nullptr);
    return words != nullptr ? words : "a result this library does not give";
}
