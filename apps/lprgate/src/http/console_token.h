// lprgate: the console's token. Made at the first start from the system's
// cryptographic random source and kept in a file only its owner may read.
#ifndef LPRGATE_CONSOLE_TOKEN_H
#define LPRGATE_CONSOLE_TOKEN_H

#include <string>

// Reads the token file, or makes it when missing. false with *error set
// when the file cannot be made, or exists but others may read it.
bool consoleTokenLoad(const std::string& path, std::string* token, std::string* error);
// Compares in time that depends only on the lengths.
bool consoleTokenEqual(const std::string& given, const std::string& token);

#endif
