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

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putHead(uint8_t* out, uint16_t function, uint16_t sub) {
    out[0] = static_cast<uint8_t>(function >> 8);
    out[1] = static_cast<uint8_t>(function);
    out[2] = static_cast<uint8_t>(sub >> 8);
    out[3] = static_cast<uint8_t>(sub);
}

// Copies at most `room` characters of text into the payload at `to`; a
// clock that yields a longer text is cut, never overrun.
void putText(uint8_t* to, size_t room, const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(to, text, length < room ? length : room);
}

void answerYTime(const LinkMessage* request, ClientSlot* slot) {
    PlatLocalTime t;
    platLocalNow(&t);
    char text[64];
    std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    uint8_t payload[LONG_ANSWER_SIZE] = {0};
    putHead(payload, 11, 1);
    putText(payload + HEAD_SIZE, 14, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

void takeCapabilityReport(const LinkMessage* request, ClientSlot* slot) {
    const uint8_t* p = request->payload;
    slot->capabilityWord1 = readU16(p + 4);
    slot->capabilityWord2 = readU16(p + 6);
    // The answer states the library's own words 1 and 2.
    uint8_t payload[LONG_ANSWER_SIZE] = {0};
    putHead(payload, 13, 0);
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
    PlatLocalTime t;
    platLocalNow(&t);
    char text[64];
    std::snprintf(text, sizeof text, "01|%4d%02d%02d%02d%02d%02d;", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    uint8_t payload[Z_TIME_ANSWER_SIZE] = {0};
    putHead(payload, 15, 2);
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
    putHead(payload, 15, 4);
    putText(payload + HEAD_SIZE, Z_SECONDS_DIGITS, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

void answerZNotice(const LinkMessage* request, ClientSlot* slot, uint16_t sub, int size) {
    uint8_t payload[Z_NOTICE6_ANSWER_SIZE] = {0};
    putHead(payload, 15, sub);
    sendDeviceReply(request, payload, size, slot);
}

}  // namespace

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
    uint16_t function = readU16(message->payload);
    uint16_t sub = readU16(message->payload + 2);
    switch (function) {
    case 6:
        if (sub == 1) consolePrint("Y-0006-0001\n");
        if (sub == 2) consolePrint("Y-0006-0002\n");
        break;
    case 10:
        if (sub == 4) passOnStateReport(message, slot);
        break;
    case 11:
        if (sub == 1) answerYTime(message, slot);
        break;
    case 13:
        if (sub == 0 && message->payloadLength >= CAPABILITY_REPORT_SIZE) takeCapabilityReport(message, slot);
        break;
    default:  // 4 is a notice without an answer; the rest are ignored
        break;
    }
}

void handleDeviceRequestZ(const LinkMessage* message, ClientSlot* slot) {
    if (message->payload == nullptr || message->payloadLength < HEAD_SIZE) return;
    if (readU16(message->payload) != 15) return;
    switch (readU16(message->payload + 2)) {
    case 2:
        answerZTime(message, slot);
        break;
    case 4:
        answerZSeconds(message, slot);
        break;
    case 5:
        answerZNotice(message, slot, 5, Z_NOTICE5_ANSWER_SIZE);
        break;
    case 6:
        answerZNotice(message, slot, 6, Z_NOTICE6_ANSWER_SIZE);
        break;
    default:
        break;
    }
}
