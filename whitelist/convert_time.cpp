// The date-times of a white-list row: their shape, their numbers and their
// seconds count.
//
// A date-time is year, month and day joined by '-' or '/', a space, then
// hour:minute and an optional :second. The shape test looks for the six
// separators in turn (date separator, date separator, space, colon, colon or
// the end, the end), passing over whatever else stands between them: the
// first date separator must be the fifth character, and one or two
// characters must stand between each separator and the next. Digits are not
// required by the shape; a part without leading digits reads 0.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "whitelist/convert.h"

namespace {

struct DateTimeCuts {
    size_t at[6];  // positions of the separators found; the end counts as one
    int found;     // 5 without seconds, 6 with
};

size_t findFrom(const char* text, size_t length, size_t from, const char* wanted) {
    for (size_t i = from; i < length; ++i)
        if (std::strchr(wanted, text[i]) != nullptr && text[i] != '\0') return i;
    return length;
}

bool cutDateTime(const char* text, DateTimeCuts* cuts) {
    size_t length = std::strlen(text);
    if (length < 13) return false;
    size_t from = 0;
    for (int step = 0; step < 6; ++step) {
        size_t at;
        if (step <= 1) {
            at = findFrom(text, length, from, "-/");
        } else if (step == 2) {
            at = findFrom(text, length, from, " ");
        } else if (step == 3 || step == 4) {
            at = findFrom(text, length, from, ":");  // step 4: a colon, or the end
        } else {
            at = length;
        }
        if (at == length && step < 4) return false;
        if (step == 0) {
            if (at != 4) return false;
        } else {
            size_t gap = at - (cuts->at[step - 1] + 1);
            if (gap < 1 || gap > 2) return false;
        }
        cuts->at[step] = at;
        if (at == length) {
            cuts->found = step + 1;
            return true;
        }
        from = at + 1;
    }
    return false;  // a third colon stands where the end was looked for
}

// The number given by the leading digits of text[from, to).
int leadingNumber(const char* text, size_t from, size_t to) {
    int value = 0;
    for (size_t i = from; i < to && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

char* putDigits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

int checkDateTimeShape(const char* text) {
    DateTimeCuts cuts;
    return text != nullptr && cutDateTime(text, &cuts) ? 1 : 0;
}

int parseDateTime(const char* text, char* cell, int32_t* seconds) {
    DateTimeCuts cuts;
    if (text == nullptr || !cutDateTime(text, &cuts)) return WHITELIST_BAD_TIME;
    int part[6] = {0, 0, 0, 0, 0, 0};
    size_t from = 0;
    for (int k = 0; k < cuts.found; ++k) {
        part[k] = leadingNumber(text, from, cuts.at[k]);
        from = cuts.at[k] + 1;
    }
    // Each part holds at most two characters (the year four), so every
    // number below fits its field of the normalised text.
    static const struct {
        int low, high, code;
    } ranges[6] = {{1970, 2038, WHITELIST_YEAR}, {1, 12, WHITELIST_MONTH},  {1, 31, WHITELIST_DAY},
                   {0, 24, WHITELIST_HOUR},      {0, 60, WHITELIST_MINUTE}, {0, 60, WHITELIST_MINUTE}};
    for (int k = 0; k < 6; ++k)
        if (part[k] < ranges[k].low || part[k] > ranges[k].high) return ranges[k].code;

    char* out = putDigits(cell, part[0], 4);
    *out++ = '-';
    out = putDigits(out, part[1], 2);
    *out++ = '-';
    out = putDigits(out, part[2], 2);
    *out++ = ' ';
    out = putDigits(out, part[3], 2);
    *out++ = ':';
    out = putDigits(out, part[4], 2);
    *out++ = ':';
    out = putDigits(out, part[5], 2);
    *out = '\0';

    // Local standard time; 30 February, 24:00 or minute 60 roll over into
    // the count (not into the text).
    int64_t count = platSecondsFromLocalStandard(part[0], part[1], part[2], part[3], part[4], part[5]);
    *seconds = count > 0 && count <= INT32_MAX ? static_cast<int32_t>(count) : 0;
    return 0;
}
