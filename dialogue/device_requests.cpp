// The cameras' own 'Y' and 'Z' messages: time requests, the capability
// report, notices and the signal-and-state report. Runs on selectClient.
//
// Every payload starts with a big-endian function code and sub-code. A
// payload shorter than what its function reads is ignored: nothing past
// payloadLength is ever read.
#include "dialogue/device_requests.h"

#include <cstdio>
#include <cstring>

#include "link/codec.h"
#include "link/fields.h"
#include "link/sender.h"
#include "log/log.h"
#include "platform/platform.h"
#include "server/callbacks.h"
#include "server/client_table.h"

namespace {

enum {
    HEAD_SIZE = 4,
    LONG_ANSWER_SIZE = 200,     // 'Y' time and capability answers
    CAPABILITY_REPORT_SIZE = 8,
    Z_TIME_REQUEST_SIZE = 5,
    Z_TIME_TEXT_LENGTH = 18,    // "01|yyyymmddhhmmss;"
    Z_TIME_ANSWER_SIZE = HEAD_SIZE + 1 + Z_TIME_TEXT_LENGTH,
    Z_SECONDS_ANSWER_SIZE = 15,
    Z_SECONDS_DIGITS = 4,
    Z_NOTICE5_ANSWER_SIZE = 16,
    Z_NOTICE6_ANSWER_SIZE = 21
};

// Function codes of the cameras' messages and the sub-codes that are
// handled ('Y' carries 6, 10, 11 and 13; 'Z' only 15).
enum DeviceFunction {
    FUNCTION_NOTICE = 4,       // 'Y': a notice that needs no answer
    FUNCTION_EVENT = 6,        // 'Y': sub 1 and 2 printed on the console
    FUNCTION_STATE = 10,       // 'Y' sub 4: the signal-and-state report
    FUNCTION_TIME = 11,        // 'Y' sub 1: the time, as 14 digits
    FUNCTION_CAPABILITY = 13,  // 'Y' sub 0: the capability report
    FUNCTION_DISPLAY = 15      // 'Z': time (2), seconds (4), notices 5 and 6
};
enum {
    SUB_STATE_REPORT = 4,
    SUB_TIME = 1,
    SUB_CAPABILITY = 0,
    SUB_Z_TIME = 2,
    SUB_Z_SECONDS = 4,
    SUB_Z_NOTICE5 = 5,
    SUB_Z_NOTICE6 = 6
};

void putHead(uint8_t* out, uint16_t function, uint16_t sub) {
    writeBigU16(out, function);
    writeBigU16(out + 2, sub);
}

// The local time as "yyyymmddhhmmss" between before and after.
void localTimeText(char* text, size_t size, const char* before, const char* after) {
    PlatLocalTime t;
    platLocalNow(&t);
    std::snprintf(text, size, "%s%4d%02d%02d%02d%02d%02d%s", before, t.year, t.month, t.day, t.hour, t.minute,
                  t.second, after);
}

// Copies at most `room` characters of text into the payload at `to`; a
// clock that yields a longer text is cut, never overrun.
void putText(uint8_t* to, size_t room, const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(to, text, length < room ? length : room);
}

void answerYTime(const LinkMessage* request, ClientSlot* slot) {
    char text[64];
    localTimeText(text, sizeof text, "", "");
    uint8_t payload[LONG_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_TIME, SUB_TIME);
    putText(payload + HEAD_SIZE, 14, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

void takeCapabilityReport(const LinkMessage* request, ClientSlot* slot) {
    const uint8_t* p = request->payload;
    slot->capabilityWord1 = readBigU16(p + 4);
    slot->capabilityWord2 = readBigU16(p + 6);
    // The answer states the library's own words 1 and 2.
    uint8_t payload[LONG_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_CAPABILITY, SUB_CAPABILITY);
    payload[5] = 1;
    payload[7] = 2;
    sendDeviceReply(request, payload, sizeof payload, slot);
}

// Entries of (type, value) from byte 5 on; byte 4 is the list's length in
// bytes. A report shorter than its list says is ignored.
void passOnStateReport(const LinkMessage* request, ClientSlot* slot) {
    const uint8_t* p = request->payload;
    if (request->payloadLength < 5) return;
    int entries = p[4] / 2;
    if (entries == 0) return;
    if (request->payloadLength < 5 + 2 * entries) return;
    Type0Flags type0;
    Type1Flags type1;
    std::memset(&type0, 0, sizeof type0);
    std::memset(&type1, 0, sizeof type1);
    for (int k = 0; k < entries; ++k) {
        uint8_t type = p[5 + 2 * k];
        uint8_t value = p[6 + 2 * k];
        if (type == 0) {
            type0.flag0 = value & 1;
            type0.flag1 = (value >> 1) & 1;
            type0.flag2 = (value >> 2) & 1;
            type0.flag3 = (value >> 3) & 1;
        } else if (type == 1) {
            type1.flag0 = value & 1;
            type1.flag1 = (value >> 1) & 1;
        }
    }
    QuerySignalAndStateCallback callback = deviceStateCallback.load();
    if (callback != nullptr) callback(cameraName(slot), &type0, &type1);
}

void answerZTime(const LinkMessage* request, ClientSlot* slot) {
    if (request->payloadLength < Z_TIME_REQUEST_SIZE) return;
    char text[64];
    localTimeText(text, sizeof text, "01|", ";");
    uint8_t payload[Z_TIME_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_DISPLAY, SUB_Z_TIME);
    payload[4] = request->payload[4];
    putText(payload + 5, Z_TIME_TEXT_LENGTH, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

// The seconds since 1970 printed with "%d"; only its first four characters
// travel, then seven zeros.
void answerZSeconds(const LinkMessage* request, ClientSlot* slot) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int32_t>(platTimeNow())));
    uint8_t payload[Z_SECONDS_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_DISPLAY, SUB_Z_SECONDS);
    putText(payload + HEAD_SIZE, Z_SECONDS_DIGITS, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

void answerZNotice(const LinkMessage* request, ClientSlot* slot, uint16_t sub, int size) {
    uint8_t payload[Z_NOTICE6_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_DISPLAY, sub);
    sendDeviceReply(request, payload, size, slot);
}

}  // namespace

void answerHeartbeat(const LinkMessage* message, ClientSlot* slot) {
    uint8_t zero = 0;
    LinkMessage answer = answerMessage(message, &zero, 1);
    sendLinkMessage(&answer, slot);
}

int sendDeviceReply(const LinkMessage* request, const uint8_t* payload, int length, ClientSlot* slot) {
    if (length < 0 || (payload == nullptr && length > 0) || length > LINK_PAYLOAD_MAX) return -1;
    LinkMessage answer = answerMessage(request, payload, static_cast<uint16_t>(length));
    char dump[LINK_DUMP_SIZE];
    dump[0] = '\0';
    sendLinkMessageWithDump(&answer, slot, dump, sizeof dump);
    if (communicateWay.load() == 1) writeLogLine(LOG_TRACE, LOG_SERVER, "Respond(%s):%s\n", slot->ipText, dump);
    return 0;
}

void handleDeviceRequestY(const LinkMessage* message, ClientSlot* slot) {
    if (message->payload == nullptr || message->payloadLength < HEAD_SIZE) return;
    uint16_t function = readBigU16(message->payload);
    uint16_t sub = readBigU16(message->payload + 2);
    switch (function) {
    case FUNCTION_EVENT:
        if (sub == 1) consolePrint("Y-0006-0001\n");
        if (sub == 2) consolePrint("Y-0006-0002\n");
        break;
    case FUNCTION_STATE:
        if (sub == SUB_STATE_REPORT) passOnStateReport(message, slot);
        break;
    case FUNCTION_TIME:
        if (sub == SUB_TIME) answerYTime(message, slot);
        break;
    case FUNCTION_CAPABILITY:
        if (sub == SUB_CAPABILITY && message->payloadLength >= CAPABILITY_REPORT_SIZE) takeCapabilityReport(message, slot);
        break;
    default:  // FUNCTION_NOTICE needs no answer; the rest are ignored
        break;
    }
}

void handleDeviceRequestZ(const LinkMessage* message, ClientSlot* slot) {
    if (message->payload == nullptr || message->payloadLength < HEAD_SIZE) return;
    if (readBigU16(message->payload) != FUNCTION_DISPLAY) return;
    switch (readBigU16(message->payload + 2)) {
    case SUB_Z_TIME:
        answerZTime(message, slot);
        break;
    case SUB_Z_SECONDS:
        answerZSeconds(message, slot);
        break;
    case SUB_Z_NOTICE5:
        answerZNotice(message, slot, SUB_Z_NOTICE5, Z_NOTICE5_ANSWER_SIZE);
        break;
    case SUB_Z_NOTICE6:
        answerZNotice(message, slot, SUB_Z_NOTICE6, Z_NOTICE6_ANSWER_SIZE);
        break;
    default:
        break;
    }
}
