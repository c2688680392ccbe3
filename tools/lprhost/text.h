// lprhost: texts between the library (GBK) and the terminal.
#ifndef LPRHOST_TEXT_H
#define LPRHOST_TEXT_H

#include <string>

// Linux terminals speak UTF-8: GBK texts are converted for display and
// typed texts back to GBK (text.cpp). On Windows the texts stay GBK inside
// the program and the console is written in UTF-16, so Chinese shows right
// whatever the console's code page (console_win32.cpp).
std::string gbkToTerminal(const std::string& gbk);
std::string terminalToGbk(const std::string& typed);
// Writes a text made by gbkToTerminal (plus ASCII) to standard output.
void terminalWrite(const std::string& text);

#endif
