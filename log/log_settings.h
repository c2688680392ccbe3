// Settings of the log writer shared between its two files.
#ifndef DURIRERA_LOG_SETTINGS_H
#define DURIRERA_LOG_SETTINGS_H

#include <cstddef>

#include "platform/platform.h"

void setLogFolder(const char* text);
void setLogLevel(int level);
void setLogLevelAndFilter(int level, int filter);
// base + separator + "Log" into out; 0, or -1 when it does not fit.
int joinLogFolder(const char* base, char* out, size_t outSize);
// The executable's folder + "Log"; 0 or -1.
int defaultLogFolder(char* out, size_t outSize);
// "[date time][LEVEL](Source): " into out; its length.
size_t formatLogHead(char* out, size_t outSize, const PlatLocalTime* when, int level, int source);

#endif
