// Picture archive (placeholder).
#include "results/archive.h"
#include "DURIRera.h"
extern "C" DURIRERA_API int zezavaEnableSaveImage(int, const char*) { return 0; }
