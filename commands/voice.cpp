// Voice commands: settings ('Z' 000F/0009) and announcements ('Z' 000F/0007).
#include <cstring>

#include "DURIRera.h"
#include "commands/issue.h"
#include "link/fields.h"
#include "log/log.h"

namespace {

// The head is the four function bytes, the interrupt byte and a two-byte text length; the text may
// fill the rest of the payload buffer.
enum { ANNOUNCE_HEAD = 7, ANNOUNCE_TEXT_MAX = COMMAND_PAYLOAD_SIZE - ANNOUNCE_HEAD };

// One range of the settings: checked as unsigned, so negatives fail too.
struct VoiceRange {
    unsigned low;
    unsigned high;
    int result;
    const char* reason;  // the words after "返回值 <result>："
};

// The order must match values[] in zqVoiceSetting, which pairs the two arrays by index.
const VoiceRange voiceRanges[5] = {
    {1, 10, DURIRERA_E_VOICE_SPEED, "语速超出范围[1,10]"},    {1, 10, DURIRERA_E_VOICE_TONE, "语调超出范围[1,10]"},
    {0, 10, DURIRERA_E_VOICE_VOLUME, "音量音超出范围[0,10]"}, {0, 1, DURIRERA_E_VOICE_VOICE, "男女音超出范围[0,1]"},
    {0, 1, DURIRERA_E_VOICE_BASIS, "播报依据超出范围[0,1]"},
};

}  // namespace

// The camera is looked up before the ranges are checked, so an unknown camera is reported even
// when a setting is also bad. The first setting out of range decides the result.
extern "C" DURIRERA_API int DURIRERA_CALL zqVoiceSetting(const char* cameraKey, int speed, int tone, int volume,
                                                         int voice, int basis) {
    if (checkCommandKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, cameraKey, "zqVoiceSetting") != 0) return DURIRERA_E_NO_CAMERA;
    const int values[5] = {speed, tone, volume, voice, basis};
    for (int i = 0; i < 5; ++i) {
        unsigned value = static_cast<unsigned>(values[i]);
        if (value >= voiceRanges[i].low && value <= voiceRanges[i].high) continue;
        // The lookup has succeeded but sendCommand will not be reached, so the issue is given back
        // here.
        releaseCommand(&issue);  // no sequence taken, nothing sent
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zqVoiceSetting 返回值 %d：%s\n", cameraKey, voiceRanges[i].result,
                     voiceRanges[i].reason);
        return voiceRanges[i].result;
    }
    // One byte per setting follows the head: speed 5, tone 6, volume 8, voice 0, basis 1 gives 00
    // 0F 00 09 05 06 08 00 01. The range check makes the narrowing lossless.
    uint8_t payload[9] = {0x00, 0x0F, 0x00, 0x09};
    for (int i = 0; i < 5; ++i) payload[4 + i] = static_cast<uint8_t>(values[i]);
    int result = sendCommand(&issue, 'Z', payload, sizeof payload);
    if (result != 0) return result;
    writeLogLine(LOG_INFO, LOG_SERVER,
                 "%s调用zqVoiceSetting(Z:5A)成功,[语速:%d,语调:%d,音量:%d,男女音:%s,根据%s播报]\n", cameraKey, speed,
                 tone, volume, voice == 0 ? "女音" : "男音", basis == 0 ? "屏内容" : "语音指令");
    return DURIRERA_OK;
}

// The arguments are checked before the lookup, so these early returns hold no issue to release. An
// empty text passes and sends the head alone.
extern "C" DURIRERA_API int DURIRERA_CALL zqBroadcastContent(const char* cameraKey, int interrupt, const char* text) {
    if (checkCommandKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    if (text == nullptr) {
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zqBroadcastContent 返回值 -4：语音内容不可为空\n", cameraKey);
        return DURIRERA_E_SPEAK_NO_TEXT;
    }
    if (interrupt != 0 && interrupt != 1) {
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zqBroadcastContent 返回值 -5：语音中断标志超出范围[0,1]\n",
                     cameraKey);
        return DURIRERA_E_SPEAK_INTERRUPT;
    }
    size_t length = std::strlen(text);  // GBK bytes
    // Keeps the copy below inside payload; a text of exactly the maximum still fits. This refusal
    // writes no log line here.
    if (length > static_cast<size_t>(ANNOUNCE_TEXT_MAX)) return DURIRERA_E_ARGUMENT;
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, cameraKey, "zqBroadcastContent") != 0) return DURIRERA_E_NO_CAMERA;
    uint8_t payload[COMMAND_PAYLOAD_SIZE];
    const uint8_t head[5] = {0x00, 0x0F, 0x00, 0x07, static_cast<uint8_t>(interrupt)};
    std::memcpy(payload, head, sizeof head);
    // High byte first: 300 bytes of text are written as 01 2C.
    writeBigU16(payload + 5, static_cast<uint16_t>(length));
    std::memcpy(payload + ANNOUNCE_HEAD, text, length);
    // Only the filled part is sent, without the text's closing NUL; the rest of payload stays
    // uninitialised.
    int result = sendCommand(&issue, 'Z', payload, static_cast<int>(length) + ANNOUNCE_HEAD);
    if (result != 0) return result;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zqBroadcastContent(Z:5A)成功![播报内容:%s]\n", cameraKey, text);
    return DURIRERA_OK;
}
