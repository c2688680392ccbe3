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
#include "table/delivery.h"
#include "table/callbacks.h"
#include "table/client_table.h"

namespace {

enum {
    HEAD_SIZE = 4,
    LONG_ANSWER_SIZE = 200,  // 'Y' time and capability answers
    CAPABILITY_REPORT_SIZE = 8,
    STATE_REPORT_MIN = 5,  // the head and the list's length
    Z_TIME_REQUEST_SIZE = 5,
    Z_TIME_TEXT_LENGTH = 18,  // "01|yyyymmddhhmmss;"
    Z_TIME_ANSWER_SIZE = HEAD_SIZE + 1 + Z_TIME_TEXT_LENGTH,
    Z_SECONDS_ANSWER_SIZE = 15,
    Z_SECONDS_DIGITS = 4,
    Z_NOTICE5_ANSWER_SIZE = 16,
    Z_NOTICE6_ANSWER_SIZE = 21
};

// Function codes of the cameras' requests (the first two payload bytes).
enum DeviceFunction {
    FUNCTION_EVENT = 6,        // 'Y': printed on the console
    FUNCTION_STATE = 10,       // 'Y': the signal-and-state report
    FUNCTION_TIME = 11,        // 'Y': the time, as 14 digits
    FUNCTION_CAPABILITY = 13,  // 'Y': the capability report
    FUNCTION_DISPLAY = 15      // 'Z': the time, the seconds and two notices
};

void putHead(uint8_t* out, uint16_t function, uint16_t sub) {
    writeBigU16(out, function);
    writeBigU16(out + 2, sub);
}

// The local time as "yyyymmddhhmmss" between before and after.
void localTimeText(char* text, size_t size, const char* before, const char* after) {
    PlatLocalTime t;
    platLocalNow(&t);
    std::snprintf(text, size, "%s%4d%02d%02d%02d%02d%02d%s", before, t.year, t.month, t.day, t.hour, t.minute, t.second,
                  after);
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
    putHead(payload, FUNCTION_TIME, 1);
    putText(payload + HEAD_SIZE, 14, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

void takeCapabilityReport(const LinkMessage* request, ClientSlot* slot) {
    const uint8_t* p = request->payload;
    slot->identity.capabilityWord1 = readBigU16(p + 4);
    slot->identity.capabilityWord2 = readBigU16(p + 6);
    // The answer states the library's own words 1 and 2.
    uint8_t payload[LONG_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_CAPABILITY, 0);
    payload[5] = 1;
    payload[7] = 2;
    sendDeviceReply(request, payload, sizeof payload, slot);
}

// The state report's delivery (receive thread, or the delivery thread).
void runStateDelivery(DeliveryItem* item) {
    QuerySignalAndStateCallback callback = deviceStateCallback.load();
    if (callback != nullptr) callback(item->u.state.camera, &item->u.state.type0, &item->u.state.type1);
}

// Entries of (type, value) from byte 5 on; byte 4 is the list's length in
// bytes. A report shorter than its list says is ignored.
void passOnStateReport(const LinkMessage* request, ClientSlot* slot) {
    const uint8_t* p = request->payload;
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
    if (deviceStateCallback.load() == nullptr) return;
    sendHeldFrames(&slot->link.peer);  // the answers so far, before the application
    DeliveryItem item;
    std::memset(&item, 0, sizeof item);
    item.kind = DELIVERY_STATE;
    item.run = runStateDelivery;
    std::snprintf(item.u.state.camera, sizeof item.u.state.camera, "%s", cameraName(slot));
    item.u.state.type0 = type0;
    item.u.state.type1 = type1;
    deliver(&item);
}

void answerZTime(const LinkMessage* request, ClientSlot* slot) {
    char text[64];
    localTimeText(text, sizeof text, "01|", ";");
    uint8_t payload[Z_TIME_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_DISPLAY, 2);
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
    putHead(payload, FUNCTION_DISPLAY, 4);
    putText(payload + HEAD_SIZE, Z_SECONDS_DIGITS, text);
    sendDeviceReply(request, payload, sizeof payload, slot);
}

void answerZNotice(const LinkMessage* request, ClientSlot* slot, uint16_t sub, int size) {
    uint8_t payload[Z_NOTICE6_ANSWER_SIZE] = {0};
    putHead(payload, FUNCTION_DISPLAY, sub);
    sendDeviceReply(request, payload, size, slot);
}
void answerZNotice5(const LinkMessage* request, ClientSlot* slot) {
    answerZNotice(request, slot, 5, Z_NOTICE5_ANSWER_SIZE);
}
void answerZNotice6(const LinkMessage* request, ClientSlot* slot) {
    answerZNotice(request, slot, 6, Z_NOTICE6_ANSWER_SIZE);
}
void printEvent1(const LinkMessage*, ClientSlot*) { consolePrint("Y-0006-0001\n"); }
void printEvent2(const LinkMessage*, ClientSlot*) { consolePrint("Y-0006-0002\n"); }

// The cameras' requests by command, function code and sub-code; a payload
// shorter than minLength is ignored. Function 4 of 'Y' is a notice that
// needs no answer; every pair not listed is ignored.
struct DeviceRequest {
    uint8_t command;
    uint16_t function;
    uint16_t sub;
    uint16_t minLength;
    void (*handle)(const LinkMessage* request, ClientSlot* slot);
};

const DeviceRequest deviceRequests[] = {
    {'Y', FUNCTION_EVENT, 1, HEAD_SIZE, printEvent1},
    {'Y', FUNCTION_EVENT, 2, HEAD_SIZE, printEvent2},
    {'Y', FUNCTION_STATE, 4, STATE_REPORT_MIN, passOnStateReport},
    {'Y', FUNCTION_TIME, 1, HEAD_SIZE, answerYTime},
    {'Y', FUNCTION_CAPABILITY, 0, CAPABILITY_REPORT_SIZE, takeCapabilityReport},
    {'Z', FUNCTION_DISPLAY, 2, Z_TIME_REQUEST_SIZE, answerZTime},  // "01|yyyymmddhhmmss;"
    {'Z', FUNCTION_DISPLAY, 4, HEAD_SIZE, answerZSeconds},
    {'Z', FUNCTION_DISPLAY, 5, HEAD_SIZE, answerZNotice5},
    {'Z', FUNCTION_DISPLAY, 6, HEAD_SIZE, answerZNotice6},
};

void handleDeviceRequest(uint8_t command, const LinkMessage* message, ClientSlot* slot) {
    if (message->payload == nullptr || message->payloadLength < HEAD_SIZE) return;
    uint16_t function = readBigU16(message->payload);
    uint16_t sub = readBigU16(message->payload + 2);
    for (const DeviceRequest& r : deviceRequests) {
        if (r.command != command || r.function != function || r.sub != sub) continue;
        if (message->payloadLength >= r.minLength) r.handle(message, slot);
        return;
    }
}

}  // namespace

void answerHeartbeat(const LinkMessage* message, ClientSlot* slot) {
    uint8_t zero = 0;
    LinkMessage answer = answerMessage(message, &zero, 1);
    sendLinkMessage(&answer, &slot->link.peer);
}

int sendDeviceReply(const LinkMessage* request, const uint8_t* payload, int length, ClientSlot* slot) {
    if (length < 0 || (payload == nullptr && length > 0) || length > LINK_PAYLOAD_MAX) return -1;
    LinkMessage answer = answerMessage(request, payload, static_cast<uint16_t>(length));
    char dump[LINK_DUMP_SIZE];
    dump[0] = '\0';
    // The frame's hex text only for a line that is written.
    bool traced = communicateWay.load() == 1 && logLineWanted(LOG_TRACE, LOG_SERVER);
    sendLinkMessageWithDump(&answer, &slot->link.peer, traced ? dump : nullptr, sizeof dump);
    if (traced) writeLogLine(LOG_TRACE, LOG_SERVER, "Respond(%s):%s\n", slot->identity.ipText, dump);
    return 0;
}

void handleDeviceRequestY(const LinkMessage* message, ClientSlot* slot) { handleDeviceRequest('Y', message, slot); }

void handleDeviceRequestZ(const LinkMessage* message, ClientSlot* slot) { handleDeviceRequest('Z', message, slot); }
