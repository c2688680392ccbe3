// What each export of api/DURIRera.h answers, in words for people: one
// table for every tool that shows an export's result (lprhost, lprgate).
#ifndef DURIRERA_TOOLS_EXPORT_RESULTS_H
#define DURIRERA_TOOLS_EXPORT_RESULTS_H

// What result means for the export named exportName ("zezavaOpen", ...):
// the export's own meaning first, then the one every command export shares.
// Never null; a code no export gives has words that say so.
const char* exportResultMeaning(const char* exportName, int result);
// The same words, or null when no export gives this code; *shared (when
// not null) says whether they are the ones every command export shares
// rather than the export's own.
const char* exportResultWords(const char* exportName, int result, bool* shared);

#endif
