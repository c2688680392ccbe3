// camsim program: one readable line per message, from any thread.
#ifndef CAMSIM_CLI_PRINT_H
#define CAMSIM_CLI_PRINT_H

#include <string>

#include "platform/platform.h"

namespace camsim {

// Prints "HH:MM:SS.mmm <who> <text>\n" as one write; lines of several
// threads never mix. Texts are formatted into a bounded buffer.
void cliSay(const std::string& who, const char* format, ...) PLAT_PRINTF(2, 3);
// Quiet mode: only lines marked important are printed.
void cliSetQuiet(bool quiet);
void cliSayImportant(const std::string& who, const char* format, ...) PLAT_PRINTF(2, 3);

// A GBK text (plate, colour name, LED text) for the terminal.
std::string cliShow(const std::string& gbk);
// A text from the command line for the wire (GBK).
std::string cliWire(const std::string& typed);

}  // namespace camsim

#endif
