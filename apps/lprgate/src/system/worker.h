// lprgate: one thread of the gate's own with what every such thread needs:
// a lock for the state it shares, a condition variable to wake it, a flag
// that asks it to end, and the join that waits for it.
#ifndef LPRGATE_WORKER_H
#define LPRGATE_WORKER_H

#include <condition_variable>
#include <mutex>
#include <thread>

struct Worker {
    std::mutex lock;               // guards stopping and the owner's shared state
    std::condition_variable wake;  // the owner notifies it when there is work
    bool stopping = false;         // under lock: the loop should end
    std::thread thread;
};

// Runs loop(user) on the worker's thread. The loop waits on wake under lock
// and returns once it sees stopping. false when the worker already runs.
bool workerStart(Worker* worker, void (*loop)(void*), void* user);
// Sets stopping, wakes the loop and waits until it has returned; nothing
// when the worker does not run. Afterwards it may be started again.
void workerStop(Worker* worker);
bool workerRunning(const Worker* worker);

#endif
