// lprgate: the console's token.
#include "http/console_token.h"

#include <fstream>

#include "system/system.h"

namespace {
// Keeps the console's token in a one-line text file. The load either generates and writes it or
// checks and reads it back, and the comparison tests a presented value against it. Nothing is
// cached here: the caller holds the loaded string.
enum { TOKEN_BYTES = 32 };
}

bool consoleTokenLoad(const std::string& path, std::string* token, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        unsigned char raw[TOKEN_BYTES];
        if (!systemRandomBytes(raw, sizeof raw)) {
            *error = "no random bytes for the console token";
            return false;
        }
        static const char hex[] = "0123456789abcdef";
        std::string made;
        // High nibble first: a byte 0x3f becomes "3f", so 32 bytes give 64 characters.
        for (unsigned char b : raw) {
            made += hex[b >> 4];
            made += hex[b & 15];
        }
        if (!systemWriteOwnerOnlyFile(path, made + "\n")) {
            *error = "cannot write the console token file " + path;
            return false;
        }
        *token = made;
        return true;
    }
    if (!systemFileIsOwnerOnly(path)) {
        *error = "the console token file " + path + " may be read by others (chmod 600 it)";
        return false;
    }
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Trailing blanks are already gone, so an empty or blank first line ends here too.
    if (line.size() < 16) {
        *error = "the console token file " + path + " holds no token (remove it to make a new one)";
        return false;
    }
    *token = line;
    return true;
}

bool consoleTokenEqual(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    // Differing bits pile up in diff, with no early exit at the first mismatch.
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}
