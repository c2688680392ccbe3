// Texts that become one line of the log or of the console.
//
// Device IDs, versions, plates and head texts come from the cameras; a byte
// below 0x20 or 0x7F in them would let a camera end a line and forge the
// next one (or steer a terminal). Every log and console line passes through
// escapeLineText after it is formatted, so such bytes reach the line as
// "\xNN". GBK stays intact: no byte of a two-byte character is below 0x40
// or 0x7F. The application's callbacks still get the bytes unchanged.
#ifndef DURIRERA_LINE_TEXT_H
#define DURIRERA_LINE_TEXT_H

#include <cstdarg>
#include <cstddef>

// Copies text[0..length) into out (NUL-terminated, outSize > 0) with every
// byte below 0x20 and 0x7F written as "\xNN" (two upper-case hex digits),
// except one '\n' that ends the text: it still ends the line. Cut short when
// out is full, never inside an escape. Returns the length written.
size_t escapeLineText(const char* text, size_t length, char* out, size_t outSize);

// What ends a line that was too long for its buffer, in place of the rest.
#define LINE_CUT_MARKER "...(cut)\n"
enum { LINE_CUT_MARKER_LENGTH = sizeof LINE_CUT_MARKER - 1 };

// Formats a message and copies it escaped into out[outSize] as
// escapeLineText does. A message that does not fit whole (the formatted
// text over 2,047 bytes, or its escaped form over outSize - 1) is cut and
// ends in LINE_CUT_MARKER, so the line still ends. The length written, or
// -1 when the format fails.
int formatLineText(char* out, size_t outSize, const char* format, va_list args);

#endif
