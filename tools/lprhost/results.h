// lprhost: every result code of every export in words.
#ifndef LPRHOST_RESULTS_H
#define LPRHOST_RESULTS_H

#include <string>

// What result means for the export named exportName ("zezavaOpen", ...),
// with lprhost's hint of what to do next where it has one.
std::string resultMeaning(const char* exportName, int result);

#endif
