// Delivery: what the library hands to the application (plate results with
// their archived pictures, state reports, white-list ends, camera events).
//
// Off (the default) every delivery runs at once on the thread that produced
// it, the receive thread: the callbacks run there, as they always have.
// With zezavaSetDeliveryThread(1) a delivery is copied into a fixed ring
// and run on the library's delivery thread, one after another in the order
// they were produced, so a slow callback or a stalled archive never holds
// up the receive thread.
//
// The ring is bounded and nothing in it is ever dropped: the receive thread
// reads a camera only as far as the ring can take what that read may
// produce (deliveryReadAllowance), and while the ring is low it stops
// reading the cameras that are in the middle of a picture: their sockets
// are left unread (the camera's own sending waits, TCP holds its bytes) and
// the receive thread goes on serving every other camera's heartbeats,
// answers and commands. The receive thread never waits for a place: a
// reserve of places is its own (its drops), the accept thread's posted
// refusals take places only while half the ring is free (or stay posted
// until a later pass), and any other thread waits for a place above the
// reserve.
//
// Picture memory travels with its delivery and goes back to the picture
// pool on the delivery thread (the pool takes gives from any thread).
#ifndef DURIRERA_DELIVERY_H
#define DURIRERA_DELIVERY_H

#include <atomic>
#include <cstdint>

#include "DURIRera.h"
#include "platform/platform.h"
#include "table/camera_events.h"

enum {
    DELIVERY_NAME_SIZE = 32,
    DELIVERY_PATH_SIZE = 512  // the longest archive path is under 400 bytes
};

// A plate result, taken off its slot (results/plate_result.cpp).
struct PlateItem {
    char camera[DELIVERY_NAME_SIZE];
    char plateText[16];
    char headText[29];
    char picturePath[DELIVERY_PATH_SIZE];
    uint8_t* picture;  // of the picture pool, owned by the delivery
    uint32_t size;
    int32_t plateColour;
    int32_t confidence;
    int32_t headCode;
    uint32_t captureTime;
};

struct StateItem {
    char camera[DELIVERY_NAME_SIZE];
    Type0Flags type0;
    Type1Flags type1;
};

struct WhiteListEndItem {
    char camera[DELIVERY_NAME_SIZE];
    int32_t progress;
    int32_t state;
};

struct DeliveryItem;
typedef void (*DeliveryRun)(DeliveryItem* item);

// The completion answer that waits for the callback (late acknowledgement):
// the camera by its connection number, and the header of the frame it
// answers. connection 0: nothing waits.
struct PendingAnswer {
    uint32_t connection;
    uint32_t sequence;
    uint16_t packetCount;
    uint16_t packetIndex;
};

enum DeliveryKind { DELIVERY_PLATE = 1, DELIVERY_STATE, DELIVERY_WHITELIST_END, DELIVERY_EVENT };

struct DeliveryItem {
    int32_t kind;     // DeliveryKind: which member of u holds it
    DeliveryRun run;  // does the delivery: files, calls back, logs
    PendingAnswer answer;
    union {
        PlateItem plate;
        StateItem state;
        WhiteListEndItem whiteListEnd;
        CameraEvent event;
    } u;
};

// Runs the delivery at once (no delivery thread) or queues it. A plate's
// picture memory is the delivery's from here on.
void deliver(DeliveryItem* item);

// Whether deliveries go to the delivery thread now, and whether completion
// answers wait for the plate callback (both only while the server runs
// with the option set).
bool deliveryThreadActive(void);
bool answerAfterCallback(void);

// The most bytes the receive thread may read from a camera now: a read can
// produce at most one delivery per 15 bytes (the shortest frame), plus one
// for the frame it completes. 0: leave the camera unread for now (a camera
// inPicture is left first). Without the delivery thread: `wanted`.
int deliveryReadAllowance(int wanted, bool inPicture);
// The receive thread's pass is over: what its reads were allowed is no
// longer promised (other threads may take the places above the reserve).
void deliveryReadsEnded(void);
// True once when the ring has room again after a 0 allowance (the receive
// thread then reads the cameras it left).
bool deliveryRoomReturned(void);

// What the delivery needs of the server, whose threads these are: the
// receive thread's waker (woken when the ring has room again), the stop
// flag, and which of its threads is calling.
struct DeliveryServer {
    PlatWaker* receiveWaker;
    const std::atomic<int>* stopping;
    bool (*onDeliveryThread)(void);
    bool (*onReceiveThread)(void);
};

// The server's start and stop (lifecycle, under its lock): the ring is
// emptied at the start; the thread runs deliveryThreadMain and, asked to
// stop, runs what is queued before it ends.
void deliveryPrepare(const DeliveryServer* server, bool threadOn, bool answerAfter);
void deliveryThreadMain(void);
void deliveryWakeForStop(void);
// The stop, once the accept and receive threads have ended: the delivery
// thread runs what is left and ends.
void deliveryProducersEnded(void);
void deliveryFinish(void);

// Tests: how many deliveries wait in the ring.
int deliveryQueuedForTests(void);

#endif
