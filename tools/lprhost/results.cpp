// lprhost: the words for each export's result codes (the tools' shared
// table), with what to type next where lprhost has a command for it.
#include "results.h"

#include <cstring>

#include "DURIRera.h"
#include "common/export_results.h"

namespace {

struct Hint {
    const char* exportName;  // null: every command export
    int result;
    const char* words;
};

const Hint hints[] = {
    {"zezavaImportWhiteList", DURIRERA_E_WHITELIST_ROW, "try csv-check FILE"},
    {nullptr, DURIRERA_E_ARGUMENT, "keys are an IP text like 192.168.1.10, or a device ID of A-Z and 0-9 with --way 2"},
    {nullptr, DURIRERA_E_NO_CAMERA, "type list"},
};

}  // namespace

std::string resultMeaning(const char* exportName, int result) {
    bool shared = false;
    const char* words = exportResultWords(exportName, result, &shared);
    if (words == nullptr) return exportResultMeaning(exportName, result);
    // A command-wide hint goes with the command-wide words only.
    for (const Hint& h : hints)
        if (h.result == result && (h.exportName != nullptr ? std::strcmp(h.exportName, exportName) == 0 : shared))
            return std::string(words) + "; " + h.words;
    return words;
}
