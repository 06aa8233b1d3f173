// The floating-point-error handler: flags only, once per pending error, never a loop on a fault.
#include "app/driver/fpehandler.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>

#include "framework/signals.h"

namespace {

class FpeHandler : public ::testing::Test {
protected:
    void SetUp() override {
        sigaction(SIGFPE, nullptr, &saved_);
        InstallFloatingPointHandler();
    }
    void TearDown() override {
        ClearFloatingPointTargets();
        sigaction(SIGFPE, &saved_, nullptr);
    }
    struct sigaction saved_;
    volatile std::sig_atomic_t unsat = 0, snow = 0, groundwater = 0;
};

volatile int g_quotient = 0;

// The quotient is stored, so an optimising build cannot drop the division.
__attribute__((noinline, no_sanitize("undefined"))) void Divide(volatile int a, volatile int b) { g_quotient = a / b; }

}  // namespace

TEST_F(FpeHandler, MarksEverySubModelOnceUntilTheUnsaturatedZoneHasReported) {
    SetFloatingPointTargets(&unsat, {&snow, &groundwater});
    testing::internal::CaptureStdout();
    std::raise(SIGFPE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "floating point error\n");
    EXPECT_EQ(unsat, 1);
    EXPECT_EQ(snow, 1);
    EXPECT_EQ(groundwater, 1);

    // while the unsaturated zone's flag is set (1 or 2) nothing changes and nothing is printed
    for (int pending : {1, 2}) {
        unsat = pending;
        snow = groundwater = 0;
        testing::internal::CaptureStdout();
        std::raise(SIGFPE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(snow, 0);
        EXPECT_EQ(unsat, pending);
    }
}

TEST_F(FpeHandler, ClearedTargetsAreNeverTouched) {
    SetFloatingPointTargets(&unsat, {&snow});
    ClearFloatingPointTargets();
    testing::internal::CaptureStdout();
    std::raise(SIGFPE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(unsat, 0);
    EXPECT_EQ(snow, 0);
}

#if defined(__x86_64__) && defined(__linux__)
TEST_F(FpeHandler, TrappedFloatingPointOperationContinuesWithTheMaskedResult) {
    SetFloatingPointTargets(nullptr, {&snow});
    volatile double zero = 0.0;
    feenableexcept(FE_DIVBYZERO);
    testing::internal::CaptureStdout();
    volatile double x = 1.0 / zero;
    const std::string out = testing::internal::GetCapturedStdout();
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(std::isinf(x));
    EXPECT_EQ(snow, 1);
    EXPECT_EQ(out, "floating point error\n");
}
#endif

TEST_F(FpeHandler, IntegerDivisionByZeroEndsTheProcessInsteadOfLooping) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallFloatingPointHandler();
            Divide(1, 0);
        },
        testing::KilledBySignal(SIGFPE), "");
}

// A handler may interrupt the code between a failed call and its look at errno: both handlers leave
// errno as they found it, also when their message cannot be written.
TEST_F(FpeHandler, HandlersKeepErrno) {
    struct sigaction savedInt;
    sigaction(SIGINT, nullptr, &savedInt);
    SetFloatingPointTargets(nullptr, {&snow});
    teval::SetRunCommand(0);
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    close(STDOUT_FILENO);  // the messages fail with EBADF
    errno = EINTR;
    OnCtrlC(SIGINT);
    const int afterCtrlC = errno;
    errno = EINTR;
    OnFloatingPointError(SIGFPE, nullptr, nullptr);
    const int afterFpe = errno;
    dup2(out, STDOUT_FILENO);
    close(out);
    sigaction(SIGINT, &savedInt, nullptr);
    EXPECT_EQ(teval::GetRunCommand(), 1);
    teval::SetRunCommand(0);
    EXPECT_EQ(snow, 1);
    EXPECT_EQ(afterCtrlC, EINTR);
    EXPECT_EQ(afterFpe, EINTR);
}
