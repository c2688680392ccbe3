// lprgate: the console's history beyond the page of passes: exports of a
// search (CSV, pictures as a zip, both streamed), the day at a glance and
// the lane names.
//
//   GET  /api/passes.csv?SEARCH          every pass of the search, newest first
//   GET  /api/passes.zip?SEARCH&max=N    the pictures of up to N passes (1-1000, 100)
//   GET  /api/day?date=YYYY-MM-DD        passes per lane and hour of the day (today)
//   GET  /api/lanes                      every known camera with its lane name
//   POST /api/lanes/KEY  {"name": "..."} names a lane ("" removes the name)
//   GET  /api/info                       the lot's time zone
//
// SEARCH is what /api/passes takes (http_reply.h).
#ifndef LPRGATE_HTTP_HISTORY_H
#define LPRGATE_HTTP_HISTORY_H

#include <httplib.h>

#include <string>

struct Store;
struct PassRecord;

void routeHistory(httplib::Server& server, Store* store);

// One CSV line of a pass (with its line end): id, time (local), lane,
// camera, plate, colour, confidence, head text, picture. Fields that a
// spreadsheet would take for a formula start with a quote mark.
std::string passCsvLine(const PassRecord& pass, bool chinese);
std::string passCsvHeader(bool chinese);

#endif
