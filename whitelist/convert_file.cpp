// A CSV white-list file into the camera's .txt file.
//
// Both files are opened in binary mode: the CSV's line ends are read here
// (LF, or CR LF), and every output line is written with CR LF on every
// platform.
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "whitelist/convert.h"

namespace {

enum { READ_BLOCK = 4096 };

// Reads the CSV line by line from a block buffer. A line longer than the
// line buffer is read to its end and reported by its length, so it can be
// refused without being cut.
struct LineReader {
    FILE* file;
    unsigned char block[READ_BLOCK];
    size_t blockLength;
    size_t blockPosition;
    bool atEnd;
};

int nextByte(LineReader* r) {
    if (r->blockPosition == r->blockLength) {
        if (r->atEnd) return EOF;
        r->blockLength = std::fread(r->block, 1, sizeof r->block, r->file);
        r->blockPosition = 0;
        if (r->blockLength == 0) {
            r->atEnd = true;
            return EOF;
        }
    }
    return r->block[r->blockPosition++];
}

// Reads the next line into line[WHITELIST_LINE_SIZE + 1] without its line
// end; *length is the line's full length (more than what was stored when
// the line is too long). False at the end of the input.
bool readLine(LineReader* r, char* line, size_t* length) {
    size_t total = 0;
    int c;
    while ((c = nextByte(r)) != EOF && c != '\n') {
        if (total < WHITELIST_LINE_SIZE) line[total] = static_cast<char>(c);
        ++total;
    }
    if (c == EOF && total == 0) return false;
    // One CR directly before the LF belongs to the line end.
    if (c == '\n' && total > 0 && total <= WHITELIST_LINE_SIZE && line[total - 1] == '\r') --total;
    const size_t capacity = WHITELIST_LINE_SIZE;
    line[total < capacity ? total : capacity] = '\0';
    *length = total;
    return true;
}

void setMessage(char* errorText, const char* text) {
    if (errorText != nullptr) std::snprintf(errorText, WHITELIST_ERROR_SIZE, "%s", text);
}

// Writes one output line with CR LF; false when fewer bytes were stored.
bool writeOutputLine(FILE* out, const char* text) {
    char line[WHITELIST_LINE_SIZE + 2];
    size_t n = std::strlen(text);
    std::memcpy(line, text, n);
    line[n++] = '\r';
    line[n++] = '\n';
    size_t stored = std::fwrite(line, 1, n, out);
    if (stored == n) return true;
    consolePrint("no write ! error:%d\n", static_cast<int>(stored));
    return false;
}

// Converts every line of the open CSV, writing each output line to out
// (null: the lines are checked and dropped). 0 or -100; *writeFailed tells
// whether a line was stored short.
int convertLines(LineReader* reader, FILE* out, char* errorText, bool* writeFailed) {
    reader->blockLength = 0;
    reader->blockPosition = 0;
    reader->atEnd = false;
    WhiteListConversion conversion;
    resetWhiteListConversion(&conversion);
    char line[WHITELIST_LINE_SIZE + 1];
    char outputLine[WHITELIST_LINE_SIZE];
    size_t length = 0;
    for (int rowIndex = 0; readLine(reader, line, &length); ++rowIndex) {
        // A line too long for the buffer is refused on its length alone.
        const size_t capacity = WHITELIST_LINE_SIZE;
        size_t stored = length < capacity ? length : capacity;
        int code = convertWhiteListRowBytes(&conversion, line, stored, outputLine, rowIndex, errorText);
        if (code != 0) return WHITELIST_ROW_FAILED;
        if (out != nullptr && !writeOutputLine(out, outputLine)) *writeFailed = true;
    }
    return WHITELIST_OK;
}

// Only an ordinary file is read: a FIFO would wait for a writer, and a
// device such as /dev/zero would never end.
bool openCsv(const char* csvPath, LineReader* reader, char* errorText) {
    int64_t csvSize = 0;
    reader->file = nullptr;
    if (platOpenRegularFile(csvPath, &reader->file, &csvSize) == PLAT_OK) return true;
    setMessage(errorText, "csv 文件打开错误\n");
    return false;
}

bool namesCsv(const char* csvPath, char* errorText) {
    if (csvPath != nullptr && std::strstr(csvPath, ".csv") != nullptr) return true;
    setMessage(errorText, "非csv文件\n");
    return false;
}

}  // namespace

int convertWhiteListFileInto(const char* csvPath, const char* txtPath, char* errorText, int* txtCreated) {
    if (txtCreated != nullptr) *txtCreated = 0;
    if (!namesCsv(csvPath, errorText)) return WHITELIST_FILE_ERROR;
    FILE* out = txtPath != nullptr ? platFileOpen(txtPath, "wb") : nullptr;
    if (out == nullptr) {
        setMessage(errorText, "txt 文件打开错误\n");
        return WHITELIST_FILE_ERROR;
    }
    if (txtCreated != nullptr) *txtCreated = 1;
    LineReader reader;
    if (!openCsv(csvPath, &reader, errorText)) {
        std::fclose(out);
        return WHITELIST_FILE_ERROR;
    }
    bool writeFailed = false;
    int result = convertLines(&reader, out, errorText, &writeFailed);
    std::fclose(reader.file);
    if (std::fclose(out) != 0) writeFailed = true;
    if (result == WHITELIST_OK && writeFailed) {
        // The list on disk is not the one converted: never report it as done.
        setMessage(errorText, "txt 文件写入错误\n");
        return WHITELIST_FILE_ERROR;
    }
    return result;
}

int checkWhiteListFile(const char* csvPath, char* errorText) {
    if (!namesCsv(csvPath, errorText)) return WHITELIST_FILE_ERROR;
    LineReader reader;
    if (!openCsv(csvPath, &reader, errorText)) return WHITELIST_FILE_ERROR;
    bool unused = false;
    int result = convertLines(&reader, nullptr, errorText, &unused);
    std::fclose(reader.file);
    return result;
}

int convertWhiteListFile(const char* csvPath, const char* txtPath, char* errorText) {
    return convertWhiteListFileInto(csvPath, txtPath, errorText, nullptr);
}
