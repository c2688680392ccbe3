// Texts between the library (GBK) and people (UTF-8) for the tools: one
// conversion and one rule for what does not convert. A byte that does not
// convert becomes U+FFFD on the way to UTF-8 and '?' on the way to GBK, so
// the rest of the text always comes through.
#ifndef DURIRERA_TOOLS_GBK_TEXT_H
#define DURIRERA_TOOLS_GBK_TEXT_H

#include <string>

std::string gbkToUtf8(const std::string& gbk);
std::string utf8ToGbk(const std::string& utf8);
// True when text is well-formed UTF-8.
bool isUtf8(const std::string& text);

#endif
