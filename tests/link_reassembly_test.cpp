// The reassembly on its own: no table, no slot, no server. Its caller keeps
// a carry per connection and a peer pointer that comes back to its sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "link/codec.h"
#include "link/stream.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes encode(uint8_t command, uint16_t index, const Bytes& payload) {
    Bytes body(payload);
    LinkMessage m = {7, command, 4, index, static_cast<uint16_t>(body.size()), body.data(), 0};
    Bytes out(LINK_FRAME_MAX);
    int length = 0;
    EXPECT_GT(encodeLinkMessage(&m, out.data(), &length), 0);
    out.resize(static_cast<size_t>(length));
    return out;
}

// A connection as the sink sees it: what was delivered, and a place of its
// own for the payloads of command 'p'.
struct Peer {
    LinkCarry carry{};
    std::vector<uint8_t> commands;
    std::vector<Bytes> payloads;
    uint8_t place[64] = {0};
    int placed = 0;
};

uint8_t* placeP(void* peer, uint8_t command, uint16_t, uint16_t length) {
    Peer* p = static_cast<Peer*>(peer);
    if (command != 'p' || length > sizeof p->place) return nullptr;
    ++p->placed;
    return p->place;
}

int deliver(const LinkMessage* m, void* peer, const uint8_t*, int) {
    Peer* p = static_cast<Peer*>(peer);
    p->commands.push_back(m->command);
    p->payloads.emplace_back(m->payload, m->payload + m->payloadLength);
    return m->command;
}

const LinkFrameSink sink = {placeP, deliver};

// Two connections whose streams are cut at the same point and fed in turn:
// each frame reaches its own peer whole, wherever the cut falls, and a
// placed payload lies in its own peer's place.
TEST(LinkReassembly, EachPeerKeepsItsOwnCarry) {
    const Bytes a = encode('a', 0, Bytes{1, 0xFB, 2}), p = encode('p', 1, Bytes(40, 0xFE));
    const Bytes b = encode('b', 0, Bytes{9}), q = encode('p', 2, Bytes(20, 0x55));
    Bytes one(a), two(b);
    one.insert(one.end(), p.begin(), p.end());
    two.insert(two.end(), q.begin(), q.end());
    for (size_t cut = 0; cut <= one.size(); ++cut) {
        Peer first, second;
        size_t cutTwo = cut < two.size() ? cut : two.size();
        feedReceivedBytes(one.data(), static_cast<int>(cut), &first.carry, &first, &sink);
        feedReceivedBytes(two.data(), static_cast<int>(cutTwo), &second.carry, &second, &sink);
        feedReceivedBytes(one.data() + cut, static_cast<int>(one.size() - cut), &first.carry, &first, &sink);
        feedReceivedBytes(two.data() + cutTwo, static_cast<int>(two.size() - cutTwo), &second.carry, &second, &sink);
        ASSERT_EQ(first.commands, (std::vector<uint8_t>{'a', 'p'})) << cut;
        ASSERT_EQ(second.commands, (std::vector<uint8_t>{'b', 'p'})) << cut;
        EXPECT_EQ(first.payloads[0], (Bytes{1, 0xFB, 2})) << cut;
        EXPECT_EQ(first.payloads[1], Bytes(40, 0xFE)) << cut;
        EXPECT_EQ(Bytes(first.place, first.place + 40), Bytes(40, 0xFE)) << cut;
        EXPECT_EQ(Bytes(second.place, second.place + 20), Bytes(20, 0x55)) << cut;
        EXPECT_EQ(first.carry.length, 0) << cut;
        EXPECT_EQ(second.carry.length, 0) << cut;
    }
}

// A sink without a place decodes every payload into the reassembly's own
// buffer; a frame that fails its checks reaches no sink and reads as -1.
TEST(LinkReassembly, ResultsWithoutAPlace) {
    const LinkFrameSink plain = {nullptr, deliver};
    Peer peer;
    Bytes good = encode('p', 1, Bytes{4, 5});
    Bytes bad = good;
    bad[3] ^= 0x01;  // inside the header: the sum no longer matches
    EXPECT_EQ(feedReceivedBytes(good.data(), static_cast<int>(good.size()), &peer.carry, &peer, &plain), 'p');
    EXPECT_EQ(feedReceivedBytes(bad.data(), static_cast<int>(bad.size()), &peer.carry, &peer, &plain), -1);
    EXPECT_EQ(feedReceivedBytes(good.data(), 5, &peer.carry, &peer, &plain), 0);  // unfinished: carried
    EXPECT_EQ(peer.carry.length, 5);
    EXPECT_EQ(peer.commands, (std::vector<uint8_t>{'p'}));
    EXPECT_EQ(peer.placed, 0);
    EXPECT_EQ(peer.payloads[0], (Bytes{4, 5}));
}

}  // namespace
