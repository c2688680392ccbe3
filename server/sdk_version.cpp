// zezavaGetSDKVersion: the release of the loaded library.
#include "DURIRera.h"

// Builds the version string at compile time; the outer macro expands its arguments first, so 1, 2,
// 3 give "DURIRera_V1.2.3".
#define DURIRERA_TEXT_OF(n) #n
#define DURIRERA_VERSION_TEXT(a, b, c) "DURIRera_V" DURIRERA_TEXT_OF(a) "." DURIRERA_TEXT_OF(b) "." DURIRERA_TEXT_OF(c)

extern "C" DURIRERA_API const char* DURIRERA_CALL zezavaGetSDKVersion(void) {
    return DURIRERA_VERSION_TEXT(DURIRERA_VERSION_MAJOR, DURIRERA_VERSION_MINOR, DURIRERA_VERSION_PATCH);
}
