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
#include <cstdlib>
#include <ctime>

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
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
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

namespace {

bool installed() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    std::string exe(path);
    return exe == "/usr/bin/lprgate" || exe == "/usr/sbin/lprgate";
}

// The first folder of a systemd directory variable ("a:b" names several).
std::string firstFolder(const char* variable) {
    const char* v = std::getenv(variable);
    if (v == nullptr || *v == '\0') return std::string();
    std::string all(v);
    return all.substr(0, all.find(':'));
}

}  // namespace

std::string systemDefaultDataDir() {
    std::string state = firstFolder("STATE_DIRECTORY");
    if (!state.empty()) return state;
    return installed() ? "/var/lib/lprgate" : "lprgate-data";
}

std::string systemDefaultConfigFile() {
    std::string config = firstFolder("CONFIGURATION_DIRECTORY");
    if (!config.empty()) return config + "/lprgate.ini";
    return installed() ? "/etc/lprgate/lprgate.ini" : "lprgate.ini";
}

bool systemLogsToJournal() {
    const char* journal = std::getenv("JOURNAL_STREAM");
    const char* invocation = std::getenv("INVOCATION_ID");
    return (journal != nullptr && *journal != '\0') || (invocation != nullptr && *invocation != '\0');
}

std::string systemTimeZoneName() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0') return std::string(*tz == ':' ? tz + 1 : tz);
    char target[512];
    ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        std::string t(target);
        size_t at = t.find("zoneinfo/");
        if (at != std::string::npos) return t.substr(at + 9);
    }
    return std::string();
}

int systemUtcOffsetMinutes(int64_t utcMs) {
    time_t t = static_cast<time_t>(utcMs / 1000);
    struct tm local;
    localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

bool systemLocalMidnight(int year, int month, int day, int64_t* utcMs) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1) || local.tm_year != year - 1900 || local.tm_mon != month - 1 ||
        local.tm_mday != day)
        return false;
    *utcMs = static_cast<int64_t>(t) * 1000;
    return true;
}

void systemLocalDate(int64_t utcMs, int* year, int* month, int* day) {
    time_t t = static_cast<time_t>(utcMs / 1000);
    struct tm local;
    localtime_r(&t, &local);
    *year = local.tm_year + 1900;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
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
