// lprhost: texts between the library (GBK) and the terminal.
#ifndef LPRHOST_TEXT_H
#define LPRHOST_TEXT_H

#include <string>

// Linux terminals speak UTF-8: GBK texts are converted for display and
// typed texts back to GBK. On Windows the console shows code page 936 and
// the bytes go through unchanged.
std::string gbkToTerminal(const std::string& gbk);
std::string terminalToGbk(const std::string& typed);

#endif
