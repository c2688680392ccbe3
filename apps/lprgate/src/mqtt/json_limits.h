// lprgate: a check made on outside JSON before it is parsed. Parsing and
// writing JSON go one level of the machine's stack per level of nesting,
// so a message nested a hundred thousand levels deep would overflow it.
#ifndef LPRGATE_JSON_LIMITS_H
#define LPRGATE_JSON_LIMITS_H

#include <string>

// Deepest nesting of objects and arrays taken from outside.
enum { JSON_DEPTH_LIMIT = 32 };

// True when no object or array in text (JSON or not) lies deeper than
// limit; brackets inside strings do not count.
bool jsonDepthWithin(const std::string& text, int limit = JSON_DEPTH_LIMIT);

#endif
