// Numbers in the wire format: big-endian 16- and 32-bit fields, and a
// bounded reader over a payload.
#ifndef DURIRERA_FIELDS_H
#define DURIRERA_FIELDS_H

#include <cstddef>
#include <cstdint>

inline uint16_t readBigU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t readBigU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void writeBigU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void writeBigU32(uint8_t* p, uint32_t v) {
    writeBigU16(p, static_cast<uint16_t>(v >> 16));
    writeBigU16(p + 2, static_cast<uint16_t>(v));
}

// Reads fields at fixed offsets of a payload of `length` bytes and never
// past it: a field that does not lie wholly inside reads as 0 and marks the
// reader short, so a parser reads all its fields and then asks once.
struct FieldReader {
    const uint8_t* bytes;
    size_t length;
    bool isShort;

    FieldReader(const uint8_t* payload, size_t payloadLength)
        : bytes(payload), length(payload != nullptr ? payloadLength : 0), isShort(false) {}
    // Whether offset + size bytes lie inside; marks the reader short if not.
    bool has(size_t offset, size_t size) {
        if (offset <= length && size <= length - offset) return true;
        isShort = true;
        return false;
    }
    uint8_t u8(size_t offset) { return has(offset, 1) ? bytes[offset] : 0; }
    uint16_t u16(size_t offset) { return has(offset, 2) ? readBigU16(bytes + offset) : 0; }
    uint32_t u32(size_t offset) { return has(offset, 4) ? readBigU32(bytes + offset) : 0; }
};

#endif
