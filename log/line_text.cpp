// Control bytes of a formatted line written as "\xNN".
#include "log/line_text.h"

#include <cstdio>
#include <cstring>

#include "log/log.h"

static bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

size_t escapeLineText(const char* text, size_t length, char* out, size_t outSize) {
    static const char digits[] = "0123456789ABCDEF";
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
    }
    out[n] = '\0';
    return n;
}

int formatLineText(char* out, size_t outSize, const char* format, va_list args) {
    char message[LOG_LINE_SIZE];
    if (std::vsnprintf(message, sizeof message, format, args) < 0) return -1;
    return static_cast<int>(escapeLineText(message, std::strlen(message), out, outSize));
}
