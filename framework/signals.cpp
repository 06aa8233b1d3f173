#include "framework/signals.h"

#include "framework/diagnostics_stream.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {
volatile std::sig_atomic_t g_runCommand = 0;
// The termination requests counted (0 to 2) and whether the run saves (kSaving), in one word: the
// handler and the driver entering the saving state each change it in one step, so that a request
// arriving as the steps end is either the stop the driver still serves or one the run saves after.
constexpr int kCountMask = 3;
constexpr int kSaving = 4;
std::atomic<int> g_terminate{0};
static_assert(std::atomic<int>::is_always_lock_free, "the termination handler changes it");

// Posted by the handler as the count reaches 2 outside the saving state (sem_post is
// async-signal-safe, a condition variable is not). Made before main, never destroyed.
struct StopSemaphore {
    sem_t sem;
    StopSemaphore() { sem_init(&sem, 0, 0); }
};
StopSemaphore g_stopPosted;

// sigaction is async-signal-safe, so the handler itself may call this
bool SetDisposition(void (*handler)(int), struct sigaction* previous = nullptr, int signum = SIGINT) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    // a read or write waiting when the interrupt arrives goes on instead of failing with EINTR
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return sigaction(signum, &sa, previous) == 0;
}
}  // namespace

namespace teval {
int GetRunCommand() { return g_runCommand; }
void SetRunCommand(int value) { g_runCommand = value; }
}  // namespace teval

extern "C" void OnCtrlC(int) {
    // only async-signal-safe calls here; errno stays as the interrupted code left it
    const int savedErrno = errno;
    SetDisposition(SIG_IGN);
    if (g_runCommand == 0) {
        g_runCommand = 1;
        static const char text[] = "\nCntr-C pressed! please wait...\n\n";
        ssize_t rc = write(STDOUT_FILENO, text, sizeof text - 1);
        (void)rc;
    }
    errno = savedErrno;
}

extern "C" void OnTerminate(int) {
    const int savedErrno = errno;
    int before = g_terminate.load();
    int after = 0;
    do {
        const int count = before & kCountMask;
        // while the run saves a request cannot stop it: counted as one, so that no further run starts
        after = (before & kSaving) ? (before | std::max(count, 1)) : std::min(count + 1, 2);
    } while (!g_terminate.compare_exchange_weak(before, after));
    if (!(after & kSaving) && (after & kCountMask) >= 2 && (before & kCountMask) < 2) sem_post(&g_stopPosted.sem);
    static const char first[] =
        "\nSIGTERM received: the run ends with the current step (a second SIGTERM stops it at once, without "
        "saving)...\n\n";
    static const char second[] = "\nSIGTERM received again: the run stops now without saving...\n\n";
    static const char firstSaving[] =
        "\nSIGTERM received: the run's last step has ended; it saves its outputs and ends...\n\n";
    static const char againSaving[] =
        "\nSIGTERM received again: the run's last step has ended; it saves its outputs and ends...\n\n";
    const bool again = (before & kCountMask) > 0;
    const char* text = (after & kSaving) ? (again ? againSaving : firstSaving) : (again ? second : first);
    const std::size_t size =
        (after & kSaving) ? (again ? sizeof againSaving : sizeof firstSaving) : (again ? sizeof second : sizeof first);
    ssize_t rc = write(STDOUT_FILENO, text, size - 1);
    (void)rc;
    errno = savedErrno;
}

void InstallCtrlCHandler() { SetDisposition(OnCtrlC); }

void InstallTerminateHandler() { SetDisposition(OnTerminate, nullptr, SIGTERM); }

namespace teval {
int GetTerminateCount() { return g_terminate.load() & kCountMask; }
void SetTerminateCount(int value) { g_terminate.store(std::clamp(value, 0, 2)); }

bool EnterSaving() { return (g_terminate.fetch_or(kSaving) & kCountMask) >= 2; }
bool Saving() { return (g_terminate.load() & kSaving) != 0; }
void LeaveSaving() { g_terminate.fetch_and(~kSaving); }

bool StopRequested() { return GetTerminateCount() >= 2; }

bool AwaitStopRequest(std::chrono::milliseconds wait) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto ms = wait.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // a post left from a request counted away since (a new run) wakes the wait to no purpose: wait on
    while (!StopRequested()) {
        if (sem_timedwait(&g_stopPosted.sem, &deadline) != 0 && errno != EINTR) break;
    }
    return StopRequested();
}

void StopIfTerminatedTwice(diagnostics_stream* ds) {
    if (!StopRequested()) return;
    if (ds) WriteStopWarning(*ds);
    throw StopWithoutSaving{};
}

void WriteStopWarning(diagnostics_stream& ds) {
    ds << "WARNING: program terminated by a second SIGTERM: stopped without saving buffers!"
       << "[end-entry]";
}
}  // namespace teval

void RestoreDefaultCtrlC() { SetDisposition(SIG_DFL); }

namespace {
// Guards live on several threads at once (files read or written in parallel). Each saving and
// restoring on its own, the one that ends last could restore the ignore another had set, and the
// interrupt would stay deaf for the rest of the run: the first guard saves, the last restores.
std::mutex g_guardMutex;
int g_guardDepth = 0;
struct sigaction g_guardSaved;
bool g_guardHaveSaved = false;
}  // namespace

namespace teval {
SigintGuard::SigintGuard() {
    std::lock_guard<std::mutex> lock(g_guardMutex);
    if (g_guardDepth++ == 0) g_guardHaveSaved = SetDisposition(SIG_IGN, &g_guardSaved);
}

SigintGuard::~SigintGuard() {
    std::lock_guard<std::mutex> lock(g_guardMutex);
    if (--g_guardDepth == 0 && g_guardHaveSaved) sigaction(SIGINT, &g_guardSaved, nullptr);
}
}  // namespace teval
