// lprgate: the operating system's part (POSIX).
#include "system/system.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

bool systemRandomBytes(unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool systemWriteOwnerOnlyFile(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(path.c_str());
    return ok;
}

bool systemFileIsOwnerOnly(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

int64_t systemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
void (*stopHandler)() = nullptr;
}  // namespace

// SIGTERM and SIGINT are blocked here, before any other thread starts, so
// every thread inherits the mask and the signals wait until the main
// thread takes them (systemPollStopSignal): no handler runs on a thread of
// the library, and a signal sent during the start is not lost.
void systemOnStopSignal(void (*handler)()) {
    stopHandler = handler;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void systemKeepMemoryCompact() {
    // glibc gives every thread that allocates an arena of its own, and each
    // keeps the most it ever held: with the console's workers answering
    // searches the gate grew by tens of MiB. A few shared arenas keep it flat.
    mallopt(M_ARENA_MAX, 4);
}

bool systemPollStopSignal(int waitMs) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    timespec wait{waitMs / 1000, static_cast<long>(waitMs % 1000) * 1000000L};
    if (sigtimedwait(&stop, nullptr, &wait) < 0) return false;
    if (stopHandler != nullptr) stopHandler();
    return true;
}
