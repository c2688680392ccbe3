// Control bytes of a formatted line written as "\xNN".
#include "log/line_text.h"

#include <cstdio>
#include <cstring>

#include "log/log.h"

static bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// escapeLineText that also tells how many bytes of text it took.
static size_t escapeSome(const char* text, size_t length, char* out, size_t outSize, size_t* taken) {
    static const char digits[] = "0123456789ABCDEF";
    *taken = 0;
    if (outSize == 0) return 0;
    size_t body = length > 0 && text[length - 1] == '\n' ? length - 1 : length;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool escaped = i < body && isControlByte(c);
        size_t need = escaped ? 4 : 1;
        if (n + need > outSize - 1) break;
        if (escaped) {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = digits[c >> 4];
            out[n++] = digits[c & 0x0F];
        } else {
            out[n++] = static_cast<char>(c);
        }
        *taken = i + 1;
    }
    out[n] = '\0';
    return n;
}

size_t escapeLineText(const char* text, size_t length, char* out, size_t outSize) {
    size_t taken = 0;
    return escapeSome(text, length, out, outSize, &taken);
}

int formatLineText(char* out, size_t outSize, const char* format, va_list args) {
    char message[LOG_LINE_SIZE];
    int full = std::vsnprintf(message, sizeof message, format, args);
    if (full < 0) return -1;
    size_t length = std::strlen(message);
    size_t taken = 0;
    size_t n = escapeSome(message, length, out, outSize, &taken);
    if (static_cast<size_t>(full) < sizeof message && taken == length) return static_cast<int>(n);
    // Too long for the line: cut where the marker and the line end still
    // fit, so the next line starts on a line of its own.
    size_t room = outSize > LINE_CUT_MARKER_LENGTH ? outSize - LINE_CUT_MARKER_LENGTH : 1;
    n = escapeSome(message, length, out, room, &taken);
    if (outSize > n + LINE_CUT_MARKER_LENGTH) {
        std::memcpy(out + n, LINE_CUT_MARKER, LINE_CUT_MARKER_LENGTH + 1);
        n += LINE_CUT_MARKER_LENGTH;
    }
    return static_cast<int>(n);
}
