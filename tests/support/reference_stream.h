// The reassembly as the receive path ran it before the single-pass scan: the
// FB and FE searched with memchr, a carried frame copied in front of the
// whole read, and every frame decoded on its own by dispatchLinkFrame (whose
// unescaping is the separate pass). Kept as the reference that the receive
// path is checked against (tests/stream_diff_test.cpp, fuzz/stream_diff_fuzz.cpp).
#ifndef DURIRERA_TEST_REFERENCE_STREAM_H
#define DURIRERA_TEST_REFERENCE_STREAM_H

#include <cstdint>

struct ClientSlot;

namespace testing_support {

// feedReceivedBytes of the reference: the same results, console lines,
// answers and deliveries are expected from both.
int referenceFeedReceivedBytes(const uint8_t* bytes, int count, ClientSlot* slot);

// One whole frame FB .. FE of the camera in slot, decoded on its own
// (decodeLinkFrame) and handed to the receive loop's dispatch: -1 when it
// does not decode, else the dispatch's result.
int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot);

}  // namespace testing_support

#endif
