// LED display commands: pass display, status display, free text.
#include <cstdio>
#include <cstring>

#include "DURIRera.h"
#include "commands/issue.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// ---- pass display ('P') ----------------------------------------------------
//
//   0      01
//   1..24  field table: 00, offset of field n's first byte (n = 1..12)
//   25..   fields 1..12 back to back, no terminators
//
// The offsets are one byte each, so field 12 starts at 255 at the latest:
// fields 1 to 11 take at most 230 bytes.
enum { PASS_FIELDS = 12, PASS_FIRST_FIELD = 25, PASS_LAST_START_MAX = 255 };

// Borrows the caller's strings without copying them, so they must stay alive until
// buildPassDisplay returns. Every text except those of fields 6 and 8 must be non-null, since its
// first character is read.
struct PassDisplay {
    const char* texts[PASS_FIELDS];  // fields 1..12; null for the byte fields 6 and 8
    int field6;
    int field8;
};

// Names a colour for the success lines only. A number outside 0 to 2 gives an empty name, not an
// error.
const char* colourName(int colour) {
    switch (colour) {
    case 0: return "红色";
    case 1: return "双色";
    case 2: return "绿色";
    default: return "";
    }
}

// Builds the record into payload[COMMAND_PAYLOAD_SIZE] (zeroed first).
// Returns its length, or -1 when the offsets or the buffer cannot hold it.
int buildPassDisplay(const PassDisplay& display, uint8_t* payload) {
    PlatLocalTime now;
    platLocalNow(&now);  // once: fields 1, 2 and 12
    char timeText[32];
    char yearText[16];
    // Month, day, hour and minute, two digits each: 5 March, 14:07 becomes "03051407".
    std::snprintf(timeText, sizeof timeText, "%02d%02d%02d%02d", now.month, now.day, now.hour, now.minute);
    std::snprintf(yearText, sizeof yearText, "%04d", now.year);
    const char* defaults[PASS_FIELDS] = {timeText, timeText, "未知",     "未知",   "000000",  nullptr,
                                         "0",      nullptr,  "00000000", "000000", "0000000", yearText};

    // The zeros also supply the 00 in front of each offset, since the loop writes only the offset
    // byte of each pair.
    std::memset(payload, 0, COMMAND_PAYLOAD_SIZE);
    payload[0] = 0x01;
    size_t position = PASS_FIRST_FIELD;
    for (int field = 0; field < PASS_FIELDS; ++field) {
        // The position only grows, so this one test on the last field covers all twelve offsets.
        // An earlier offset above 255 would be cut by the cast below, but the record is then
        // refused here.
        if (field == PASS_FIELDS - 1 && position > PASS_LAST_START_MAX) return -1;
        // With an 8-byte field 1, payload[2] is 25, payload[4] is 33 for field 2, and 8 more bytes
        // there put 41 into payload[6] for field 3.
        payload[2 + 2 * field] = static_cast<uint8_t>(position);
        // Indexes 5 and 7 are fields 6 and 8: one raw byte each, with no default text. Only the
        // low byte of the int is kept, so 300 is stored as 44. The continue keeps their null table
        // entries from being read below.
        if (field == 5 || field == 7) {
            payload[position++] = static_cast<uint8_t>(field == 5 ? display.field6 : display.field8);
            continue;
        }
        // An empty string asks for the default; a null pointer is not allowed here and is turned
        // away by the exports.
        const char* text = display.texts[field][0] != '\0' ? display.texts[field] : defaults[field];
        size_t length = std::strlen(text);
        if (length > static_cast<size_t>(COMMAND_PAYLOAD_SIZE) - position) return -1;
        std::memcpy(payload + position, text, length);
        position += length;
    }
    return static_cast<int>(position);
}

// Shared steps 2 to 6 for a pass display that has been built.
int sendPassDisplay(const char* key, const char* exportName, uint8_t* payload, int length) {
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, key, exportName) != 0) return DURIRERA_E_NO_CAMERA;
    return sendCommand(&issue, 'P', payload, length);
}

// ---- status display ('Z' 0003) ---------------------------------------------
const char* const fixedMessages[6] = {"已满", "空位", "车位已满", "非授权车辆", "入车请让行", "出车请让行"};

// ---- free text ('Z' 000F/0001) ---------------------------------------------
enum { FREE_TEXT_HEAD = 5, FREE_TEXT_MAX = COMMAND_PAYLOAD_SIZE - FREE_TEXT_HEAD };
const char freeTextDefault[] = "01|00000000;";

}  // namespace

// Passes the caller's texts to buildPassDisplay, where each empty one is replaced by its default.
// The screen colour is not part of the frame: it appears only in the success line and is not
// range-checked.
extern "C" DURIRERA_API int DURIRERA_CALL zezavaLedShow_P(const char* cameraKey, int screenColour,
                                                          const char* entryTime, const char* exitTime,
                                                          const char* field3, const char* field4, const char* field5,
                                                          int field6, const char* field7, int field8,
                                                          const char* plateNumber, const char* field10,
                                                          const char* field11, const char* field12) {
    if (checkCommandKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    const char* texts[] = {entryTime, exitTime, field3, field4, field5, field7, plateNumber, field10, field11, field12};
    // Null is refused for every text, while an empty string is accepted and means the default.
    for (const char* text : texts)
        if (text == nullptr) return DURIRERA_E_ARGUMENT;
    PassDisplay display = {
        {entryTime, exitTime, field3, field4, field5, nullptr, field7, nullptr, plateNumber, field10, field11, field12},
        field6,
        field8};
    uint8_t payload[COMMAND_PAYLOAD_SIZE];
    // Built before the lookup, so a record that is too long is refused without taking tableLock or
    // a sequence number.
    int length = buildPassDisplay(display, payload);
    if (length < 0) return DURIRERA_E_ARGUMENT;
    int result = sendPassDisplay(cameraKey, "zezavaLedShow_P", payload, length);
    if (result != 0) return result;
    writeLogLine(LOG_INFO, LOG_SERVER,
                 "%s调用zezavaLedShow_P(P:50)成功,[屏颜色:%s,进场时间:%s,出场时间:%s,车牌号码:%s]\n", cameraKey,
                 colourName(screenColour), entryTime, exitTime, plateNumber);
    return DURIRERA_OK;
}

// The same 'P' record with only the plate number given: the empty texts select the defaults and
// fields 6 and 8 are 0. An empty plate number is accepted too and becomes "00000000".
extern "C" DURIRERA_API int DURIRERA_CALL zezavaLedShow(const char* cameraKey, const char* plateNumber) {
    if (checkCommandKey(cameraKey) != 0 || plateNumber == nullptr) return DURIRERA_E_ARGUMENT;
    PassDisplay display = {{"", "", "", "", "", nullptr, "", nullptr, plateNumber, "", "", ""}, 0, 0};
    uint8_t payload[COMMAND_PAYLOAD_SIZE];
    int length = buildPassDisplay(display, payload);
    if (length < 0) return DURIRERA_E_ARGUMENT;
    int result = sendPassDisplay(cameraKey, "zezavaLedShow", payload, length);
    if (result != 0) return result;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaLedShow(P:50)成功![车牌号码:%s]\n", cameraKey, plateNumber);
    return DURIRERA_OK;
}

// Sends a 15-byte record: a 3-byte head, then the same 6-byte block twice, made of colour, mode
// and four content bytes. Mode 2 shows a number, mode 1 one of six fixed messages. The arguments
// are checked after the lookup, so an unknown camera is reported ahead of a bad colour, mode or
// value.
extern "C" DURIRERA_API int DURIRERA_CALL zezavaLedShow_Z3(const char* cameraKey, int colour, int mode, int value) {
    if (checkCommandKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, cameraKey, "zezavaLedShow_Z3") != 0) return DURIRERA_E_NO_CAMERA;
    // The sequence is taken before the checks: a refused call leaves a gap.
    takeCommandSequence(&issue);
    uint8_t payload[15];
    std::memset(payload, 0, sizeof payload);
    payload[0] = 0x00;
    payload[1] = 0x03;
    payload[2] = 0x01;
    // This and the refusals below return with tableLock held; the destructor of issue releases it.
    if (colour < 0 || colour > 2) return DURIRERA_E_LED_COLOUR;
    payload[3] = static_cast<uint8_t>(colour);
    char shown[32];
    const char* modeName;
    if (mode == 2) {
        // Four digits on the display: a number outside 0..9999 would be cut.
        if (value < 0 || value > 9999) return DURIRERA_E_LED_VALUE;
        payload[4] = 0x02;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", value);
        // Copies the four digits without the terminator: 37 is sent as the characters "0037".
        std::memcpy(payload + 5, digits, 4);
        std::snprintf(shown, sizeof shown, "剩余车位:%04d", value);
        modeName = "数字";
    } else if (mode == 1) {
        payload[4] = 0x01;
        // Messages are numbered from 1, so value 3 is fixedMessages[2]. Only the number goes to
        // the camera, with the other three content bytes left zero; the text serves the log line.
        if (value < 1 || value > 6) return DURIRERA_E_LED_VALUE;
        payload[5] = static_cast<uint8_t>(value);
        std::snprintf(shown, sizeof shown, "%s", fixedMessages[value - 1]);
        modeName = "汉字";
    } else {
        return DURIRERA_E_LED_MODE;
    }
    // Must follow the filling of bytes 3 to 8, which it repeats in bytes 9 to 14. For colour 2,
    // mode 2 and value 37 both blocks read 02 02 30 30 33 37.
    std::memcpy(payload + 9, payload + 3, 6);
    int result = sendCommand(&issue, 'Z', payload, sizeof payload);
    if (result != 0) return result;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaLedShow_Z3(Z:5A)成功![颜色:%s 显示模式:%s 显示内容:%s]\n",
                 cameraKey, colourName(colour), modeName, shown);
    return DURIRERA_OK;
}

// Sends a 5-byte head followed by the text without its terminator. A non-empty text must end in
// ';', and an empty one is replaced by the default.
extern "C" DURIRERA_API int DURIRERA_CALL zezavaLedShow_ZF1(const char* cameraKey, const char* text) {
    if (checkCommandKey(cameraKey) != 0 || text == nullptr) return DURIRERA_E_ARGUMENT;
    size_t length = std::strlen(text);
    // At most 1,019 bytes, so that head and text together stay within the 1,024 that the buffer
    // and sendCommand accept. Checked before the lookup, so a text that is too long uses no
    // sequence number.
    if (length > static_cast<size_t>(FREE_TEXT_MAX)) return DURIRERA_E_ARGUMENT;
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, cameraKey, "zezavaLedShow_ZF1") != 0) return DURIRERA_E_NO_CAMERA;
    // As for the status display, the sequence comes before the ';' check.
    takeCommandSequence(&issue);
    uint8_t payload[COMMAND_PAYLOAD_SIZE];
    std::memset(payload, 0, sizeof payload);
    const uint8_t head[FREE_TEXT_HEAD] = {0x00, 0x0F, 0x00, 0x01, 0x01};
    std::memcpy(payload, head, sizeof head);
    // The empty case has to come first, because the ';' test reads text[length - 1].
    if (length == 0) {
        // The - 1 leaves out the terminator: 12 characters are copied, which makes a payload of 17
        // bytes.
        std::memcpy(payload + FREE_TEXT_HEAD, freeTextDefault, sizeof freeTextDefault - 1);
        length = sizeof freeTextDefault - 1;
    } else if (text[length - 1] != ';') {
        return DURIRERA_E_LED_NO_END;
    } else {
        std::memcpy(payload + FREE_TEXT_HEAD, text, length);
    }
    // Only the head and the text are sent, not the zeroed rest of the buffer.
    int result = sendCommand(&issue, 'Z', payload, static_cast<int>(length) + FREE_TEXT_HEAD);
    if (result != 0) return result;
    // Logs the text as the caller gave it, so the brackets stay empty when the default was sent.
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaLedShow_ZF1(Z:5A)成功![下发内容:%s]\n", cameraKey, text);
    return DURIRERA_OK;
}
