// lprgate: the pass spool.
//
// File: a 16-byte head ("LPGS", 4 reserved bytes, the generation), then
// records: magic "PASS", the payload's length, the generation, a check
// sum, the payload. Reading stops at the first record that is not whole
// or belongs to another generation, so a record torn by a kill, or one
// left from before the last start-over, is never read as waiting.
#include "store/pass_spool.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Keeps waiting passes twice, as records in a file of fixed size and as a queue in memory.
// spoolOpen sizes the file and lets scan rebuild the queue from it; after that reads are answered
// from memory and the file is only written. spoolAppend writes at end and then queues the pass,
// spoolWaiting hands out a copy, and spoolTaken drops that many from the front. lock guards
// generation, end and waiting together once the spool is open, so the queue keeps the order of the
// records in the file.
struct PassSpool {
    std::mutex lock;
    std::FILE* file = nullptr;
    size_t capacity = 0;
    uint64_t generation = 1;
    size_t end = 16;  // where the next record goes (behind the head)
    std::vector<SpooledPass> waiting;
};

namespace {

// RECORD_HEAD is 4 bytes of magic, 4 of length, 8 of generation and 4 of check sum. RECORD_LIMIT
// bounds the payload on both sides: spoolAppend refuses a longer one because scan would stop at
// it.
enum : size_t { HEAD_SIZE = 16, RECORD_HEAD = 20, RECORD_LIMIT = 1u << 20 };
const char kHeadMagic[4] = {'L', 'P', 'G', 'S'};
const char kRecordMagic[4] = {'P', 'A', 'S', 'S'};

uint32_t checksum(const std::string& bytes) {  // FNV-1a
    uint32_t h = 2166136261u;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
// getNumber reads it back the same way.
void putNumber(std::string* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t getNumber(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void putText(std::string* out, const std::string& text) {
    putNumber(out, text.size(), 4);
    out->append(text);
}

// A read that would pass the end clears ok and returns an empty value without moving at. ok is not
// set again, so decode can read every field and check once at the end.
struct Reader {
    const std::string& bytes;
    size_t at = 0;
    bool ok = true;
    int64_t number() {
        if (at + 8 > bytes.size()) {
            ok = false;
            return 0;
        }
        int64_t v = static_cast<int64_t>(getNumber(reinterpret_cast<const unsigned char*>(bytes.data()) + at, 8));
        at += 8;
        return v;
    }
    std::string text() {
        if (at + 4 > bytes.size()) {
            ok = false;
            return std::string();
        }
        size_t n = static_cast<size_t>(getNumber(reinterpret_cast<const unsigned char*>(bytes.data()) + at, 4));
        at += 4;
        // Compared with the bytes left, not as at + n, so a huge length cannot wrap around and
        // pass.
        if (n > bytes.size() - at) {
            ok = false;
            return std::string();
        }
        std::string t = bytes.substr(at, n);
        at += n;
        return t;
    }
};

std::string encode(const SpooledPass& s) {
    const PassRecord& p = s.pass;
    std::string out;
    // The order here is the file format and must match decode. With five empty texts the payload
    // is 10 * 8 + 5 * 4 = 100 bytes, so a first record at 16 ends at 136. The pass's id is not
    // written.
    for (int64_t v : {s.receipt, p.timeMs, int64_t(p.colour), int64_t(p.confidence), int64_t(p.left), int64_t(p.top),
                      int64_t(p.right), int64_t(p.bottom), int64_t(p.headCode), p.pictureSize})
        putNumber(&out, static_cast<uint64_t>(v), 8);
    for (const std::string* t : {&p.camera, &p.plate, &p.plateGbk, &p.headText, &p.picturePath}) putText(&out, *t);
    return out;
}

bool decode(const std::string& bytes, SpooledPass* s) {
    Reader r{bytes};
    PassRecord& p = s->pass;
    s->receipt = r.number();
    p.timeMs = r.number();
    p.colour = static_cast<int>(r.number());
    p.confidence = static_cast<int>(r.number());
    p.left = static_cast<int>(r.number());
    p.top = static_cast<int>(r.number());
    p.right = static_cast<int>(r.number());
    p.bottom = static_cast<int>(r.number());
    p.headCode = static_cast<int>(r.number());
    p.pictureSize = r.number();
    for (std::string* t : {&p.camera, &p.plate, &p.plateGbk, &p.headText, &p.picturePath}) *t = r.text();
    // Bytes left over are refused as well as missing ones, so a payload with another set of fields
    // is not taken for a pass.
    return r.ok && r.at == bytes.size();
}

bool writeAt(std::FILE* f, size_t at, const std::string& bytes) {
    return std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
}

bool writeHead(PassSpool* s) {
    std::string head(kHeadMagic, 4);
    putNumber(&head, 0, 4);
    putNumber(&head, s->generation, 8);
    return writeAt(s->file, 0, head);
}

// Reads the waiting records; end is left behind the last whole one.
void scan(PassSpool* s) {
    s->waiting.clear();
    s->end = HEAD_SIZE;
    unsigned char head[RECORD_HEAD];
    for (;;) {
        // The seek also lets the stream change between reading and writing, which C requires for a
        // file opened for both.
        if (s->end + RECORD_HEAD > s->capacity || std::fseek(s->file, static_cast<long>(s->end), SEEK_SET) != 0 ||
            std::fread(head, 1, RECORD_HEAD, s->file) != RECORD_HEAD)
            return;
        size_t length = static_cast<size_t>(getNumber(head + 4, 4));
        if (std::memcmp(head, kRecordMagic, 4) != 0 || getNumber(head + 8, 8) != s->generation ||
            length > RECORD_LIMIT || s->end + RECORD_HEAD + length > s->capacity)
            return;
        std::string payload(length, '\0');
        if (std::fread(&payload[0], 1, length, s->file) != length || getNumber(head + 16, 4) != checksum(payload))
            return;
        SpooledPass p;
        if (!decode(payload, &p)) return;
        s->waiting.push_back(std::move(p));
        s->end += RECORD_HEAD + length;
    }
}

}  // namespace

PassSpool* spoolOpen(const std::string& path, size_t capacity, std::string* error) {
    // "r+b" comes first because it keeps the records of an existing file; "w+b" would empty it.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) f = std::fopen(path.c_str(), "w+b");
    if (f == nullptr) {
        *error = "cannot open the spool " + path;
        return nullptr;
    }
    PassSpool* s = new PassSpool;
    s->file = f;
    s->capacity = capacity < 4096 ? 4096 : capacity;
    unsigned char head[HEAD_SIZE];
    bool known = std::fread(head, 1, HEAD_SIZE, f) == HEAD_SIZE && std::memcmp(head, kHeadMagic, 4) == 0;
    if (known) s->generation = getNumber(head + 8, 8);
    // Take the whole space now: writing into it later needs no new blocks.
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    bool sized = size >= static_cast<long>(s->capacity);
    if (!sized) {
        std::string zeros(65536, '\0');
        sized = std::fseek(f, size < 0 ? 0 : size, SEEK_SET) == 0;
        // Fills from the present size up to capacity: from 100000 to 200000 it writes 65536 bytes,
        // then 34464. The zeros do not match the record magic, so scan stops there.
        for (size_t at = static_cast<size_t>(size < 0 ? 0 : size); sized && at < s->capacity; at += zeros.size()) {
            size_t n = s->capacity - at < zeros.size() ? s->capacity - at : zeros.size();
            sized = std::fwrite(zeros.data(), 1, n, f) == n;
        }
        sized = sized && std::fflush(f) == 0;
    }
    if (!sized || (!known && !writeHead(s))) {
        *error = "cannot take " + std::to_string(s->capacity >> 20) + " MiB for the spool " + path;
        spoolClose(s);
        return nullptr;
    }
    if (known) scan(s);
    return s;
}

void spoolClose(PassSpool* s) {
    if (s == nullptr) return;
    if (s->file != nullptr) std::fclose(s->file);
    delete s;
}

bool spoolAppend(PassSpool* s, const SpooledPass& pass) {
    std::string payload = encode(pass);
    if (payload.size() > RECORD_LIMIT) return false;
    std::string record(kRecordMagic, 4);
    putNumber(&record, payload.size(), 4);
    std::lock_guard<std::mutex> hold(s->lock);
    // Taken under the lock, since spoolTaken may be changing the generation.
    putNumber(&record, s->generation, 8);
    putNumber(&record, checksum(payload), 4);
    record += payload;
    // end moves only after the whole record is written, so the next append overwrites a failed
    // one.
    if (s->end + record.size() > s->capacity || !writeAt(s->file, s->end, record)) return false;
    s->end += record.size();
    s->waiting.push_back(pass);
    return true;
}

std::vector<SpooledPass> spoolWaiting(PassSpool* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->waiting;
}

void spoolTaken(PassSpool* s, size_t count) {
    std::lock_guard<std::mutex> hold(s->lock);
    if (count > s->waiting.size()) count = s->waiting.size();
    // A partial take changes memory only. After a restart the taken records are read again, and
    // their receipts let the store recognise them.
    s->waiting.erase(s->waiting.begin(), s->waiting.begin() + static_cast<std::ptrdiff_t>(count));
    if (!s->waiting.empty()) return;
    // Every record is in the store: a new generation makes them all old.
    s->generation += 1;
    // If the head cannot be written, the old generation is restored and end stays, so later
    // records still match the generation of those before them.
    if (writeHead(s)) s->end = HEAD_SIZE;
    else s->generation -= 1;
}

size_t spoolCount(PassSpool* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->waiting.size();
}
