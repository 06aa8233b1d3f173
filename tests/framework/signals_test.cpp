// The interrupt services: the handler's effect, arming and disarming, the guard of file access, and
// that an interrupt does not break a read or write that is waiting.
#include "framework/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Handler = void (*)(int);

Handler CurrentHandler() {
    struct sigaction sa;
    sigaction(SIGINT, nullptr, &sa);
    return sa.sa_handler;
}

// Every test leaves SIGINT and the run command as it found them.
class Interrupt : public ::testing::Test {
protected:
    void SetUp() override {
        sigaction(SIGINT, nullptr, &saved_);
        teval::SetRunCommand(0);
    }
    void TearDown() override {
        sigaction(SIGINT, &saved_, nullptr);
        teval::SetRunCommand(0);
    }
    struct sigaction saved_;
};

// What the handler writes to standard output (file descriptor 1) while f runs.
template <typename F>
std::string StandardOutputOf(F f) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    f();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    return text;
}

}  // namespace

TEST_F(Interrupt, HandlerTurnsContinueIntoEndAndDisarmsItself) {
    struct Case {
        int before, after;
        std::string text;
    } cases[] = {
        {0, 1, "\nCntr-C pressed! please wait...\n\n"},
        {1, 1, ""},  // a command already set stays
        {3, 3, ""},
        {99, 99, ""},
    };
    for (const Case& c : cases) {
        InstallCtrlCHandler();
        teval::SetRunCommand(c.before);
        EXPECT_EQ(StandardOutputOf([] { std::raise(SIGINT); }), c.text) << c.before;
        EXPECT_EQ(teval::GetRunCommand(), c.after) << c.before;
        // a second interrupt while the first is served is lost
        EXPECT_EQ(CurrentHandler(), SIG_IGN) << c.before;
        std::raise(SIGINT);
        EXPECT_EQ(teval::GetRunCommand(), c.after) << c.before;
    }
}

TEST_F(Interrupt, ArmingAndDisarming) {
    std::signal(SIGINT, SIG_IGN);
    InstallCtrlCHandler();  // whatever the disposition was
    EXPECT_EQ(CurrentHandler(), OnCtrlC);
    RestoreDefaultCtrlC();
    EXPECT_EQ(CurrentHandler(), SIG_DFL);
}

TEST_F(Interrupt, GuardIgnoresWhileItLivesAndRestoresWhatItFound) {
    for (Handler found : {Handler(SIG_DFL), Handler(OnCtrlC), Handler(SIG_IGN)}) {
        std::signal(SIGINT, found);
        {
            teval::SigintGuard guard;
            EXPECT_EQ(CurrentHandler(), SIG_IGN);
            std::raise(SIGINT);  // ignored, not delayed
        }
        EXPECT_EQ(CurrentHandler(), found);
        EXPECT_EQ(teval::GetRunCommand(), 0);
    }
}

TEST_F(Interrupt, OverlappingGuardsRestoreWhatTheFirstFound) {
    // Files read on two threads: the guard that began first may end first. The handler found before
    // both must come back when the last one ends, or every later interrupt is lost.
    InstallCtrlCHandler();
    auto first = std::make_unique<teval::SigintGuard>();
    auto second = std::make_unique<teval::SigintGuard>();
    first.reset();
    EXPECT_EQ(CurrentHandler(), SIG_IGN);  // the second still reads
    second.reset();
    EXPECT_EQ(CurrentHandler(), OnCtrlC);

    std::atomic<int> ready{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            teval::SigintGuard guard;
            ++ready;
            while (!release) std::this_thread::yield();
        });
    while (ready < 4) std::this_thread::yield();
    EXPECT_EQ(CurrentHandler(), SIG_IGN);
    release = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(CurrentHandler(), OnCtrlC);
}

TEST_F(Interrupt, WaitingReadGoesOnAfterTheHandler) {
    // An interrupt served by the handler must not make a read that waits for data (a pipe, a
    // terminal, a slow file system) fail: the program would lose input or console output.
    InstallCtrlCHandler();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> started{false};
    ssize_t got = 0;
    int error = 0;
    std::thread reader([&] {
        char c = 0;
        started = true;
        got = read(fds[0], &c, 1);
        error = got < 0 ? errno : 0;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader waits in read()
    std::string text = StandardOutputOf([&] {
        pthread_kill(reader.native_handle(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(text, "\nCntr-C pressed! please wait...\n\n");
    EXPECT_EQ(teval::GetRunCommand(), 1);
    EXPECT_EQ(got, 1) << "read failed with errno " << error;
}

namespace {

// Every test of termination requests leaves SIGTERM and the request state as it found them.
class Termination : public ::testing::Test {
protected:
    void SetUp() override {
        sigaction(SIGTERM, nullptr, &saved_);
        teval::SetTerminateCount(0);
        InstallTerminateHandler();
    }
    void TearDown() override {
        sigaction(SIGTERM, &saved_, nullptr);
        teval::SetTerminateCount(0);
    }
    struct sigaction saved_;
};

const char kFirst[] =
    "\nSIGTERM received: the run ends with the current step (a second SIGTERM stops it at once, without saving)...\n\n";
const char kSecond[] = "\nSIGTERM received again: the run stops now without saving...\n\n";

}  // namespace

// What a request prints says what the run does with it: within the steps the first ends the run with its
// step and the second stops it; once the last step has ended the run saves and ends whatever comes, and a
// request counts as one (no further run starts) without ever asking for the stop.
TEST_F(Termination, EachRequestSaysWhatTheRunDoesWithIt) {
    struct Case {
        const char* what;
        int before;
        bool saving;
        std::string text;
        int after;
    } cases[] = {
        {"first within the steps", 0, false, kFirst, 1},
        {"second within the steps", 1, false, kSecond, 2},
        {"a third is the second's", 2, false, kSecond, 2},
        {"first after the last step", 0, true,
         "\nSIGTERM received: the run's last step has ended; it saves its outputs and ends...\n\n", 1},
        {"second after the last step", 1, true,
         "\nSIGTERM received again: the run's last step has ended; it saves its outputs and ends...\n\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        teval::SetTerminateCount(c.before);
        if (c.saving) {
            EXPECT_FALSE(teval::EnterSaving());
        }
        EXPECT_EQ(StandardOutputOf([] { std::raise(SIGTERM); }), c.text);
        EXPECT_EQ(teval::GetTerminateCount(), c.after);
        EXPECT_EQ(teval::StopRequested(), c.after == 2);
        EXPECT_EQ(teval::Saving(), c.saving);
    }
}

// A second request that came before the steps ended is owed its stop; a new run has its steps to come.
TEST_F(Termination, SavingBeginsOnlyWhereNoStopIsOwed) {
    std::string text = StandardOutputOf([] {
        std::raise(SIGTERM);
        std::raise(SIGTERM);
    });
    EXPECT_EQ(text, std::string(kFirst) + kSecond);
    EXPECT_TRUE(teval::EnterSaving());
    EXPECT_TRUE(teval::StopRequested());

    teval::SetTerminateCount(0);
    ASSERT_FALSE(teval::EnterSaving());
    teval::LeaveSaving();
    EXPECT_FALSE(teval::Saving());
    EXPECT_EQ(StandardOutputOf([] { std::raise(SIGTERM); }), kFirst);
}

// The wait of the thread that ends the process where no loop looks for a stop: the second request within
// the steps wakes it, one the saving run counts as one never does, nor does a post left from requests
// counted away since (a new run).
TEST_F(Termination, TheStopWaitEndsForASecondRequestWithinTheStepsOnly) {
    struct Case {
        const char* what;
        bool savingAfterFirst, countedAway, stop;
    } cases[] = {
        {"two within the steps", false, false, true},
        {"the second after the last step", true, false, false},
        {"two counted away since", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        teval::SetTerminateCount(0);
        StandardOutputOf([&] {
            std::raise(SIGTERM);
            if (c.savingAfterFirst) teval::EnterSaving();
            std::raise(SIGTERM);
        });
        if (c.countedAway) teval::SetTerminateCount(0);
        EXPECT_EQ(teval::AwaitStopRequest(std::chrono::milliseconds(50)), c.stop);
        teval::LeaveSaving();
    }
}

TEST_F(Termination, AWaitingThreadWakesAtTheSecondRequest) {
    const auto wait = std::chrono::seconds(30);
    std::atomic<bool> started{false};
    bool stop = false;
    std::chrono::steady_clock::duration waited{};
    std::thread watcher([&] {
        started = true;
        const auto from = std::chrono::steady_clock::now();
        stop = teval::AwaitStopRequest(wait);
        waited = std::chrono::steady_clock::now() - from;
    });
    while (!started) std::this_thread::yield();
    StandardOutputOf([] { std::raise(SIGTERM); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the watcher waits through the first
    StandardOutputOf([] { std::raise(SIGTERM); });
    watcher.join();
    EXPECT_TRUE(stop);
    EXPECT_LT(waited, wait) << "woken by the request, not by the end of its wait";
}
