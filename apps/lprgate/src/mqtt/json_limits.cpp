// lprgate: the nesting check.
#include "mqtt/json_limits.h"

// Counts open brackets in one pass without recursion, so deep input cannot exhaust the stack here.
bool jsonDepthWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            // Stays at 0 on stray closers; otherwise a leading "]]" would let two extra levels
            // through.
            if (depth > 0) --depth;
        }
    }
    return true;
}
