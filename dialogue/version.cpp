// Version texts (placeholder).
#include "dialogue/version.h"
int parseVersionText(const char*, VersionInfo* info) { info->kind = VERSION_OTHER; info->versionNumber = 0; return -1; }
uint32_t versionNumber(const char*, const char*) { return 0; }
