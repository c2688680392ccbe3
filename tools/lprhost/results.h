// lprhost: every result code of every export in words.
#ifndef LPRHOST_RESULTS_H
#define LPRHOST_RESULTS_H

// What result means for the export named exportName ("zezavaOpen", ...);
// never null.
const char* resultMeaning(const char* exportName, int result);

#endif
