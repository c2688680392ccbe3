// GBK <-> UTF-8 through iconv (POSIX).
#include "common/gbk_text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {

// Converts between GBK and UTF-8 by running iconv through a fixed buffer until the input is used
// up, replacing what iconv refuses one byte at a time. Both public conversions share this loop and
// differ in direction and replacement. isUtf8 works without iconv and checks the bytes itself.
std::string convert(const char* to, const char* from, const std::string& in, const char* replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    out.reserve(in.size() * 3 / 2 + 4);
    char buffer[1024];
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r != static_cast<size_t>(-1)) break;
        // Only the buffer is full: inPtr and inLeft already stand past the converted part, so the
        // next round goes on from there.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a cut-off sequence): one byte is replaced.
        out += replacement;
        ++inPtr;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string gbkToUtf8(const std::string& gbk) { return convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD"); }
std::string utf8ToGbk(const std::string& utf8) { return convert("GBK", "UTF-8", utf8, "?"); }

bool isUtf8(const std::string& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        size_t extra;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else return false;
        // The last continuation byte sits at i + extra, so a sequence cut off by the end fails
        // before it is read.
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above U+10FFFF: C0 80 decodes to 0, below
        // 0x80, and fails.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
