#include "framework/memoryplan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/errors.h"
#include "framework/valuerange.h"
#include "tests/common/testsupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double GB = 1e9;

struct Counts : teval::RangeTable {
    Counts() : teval::RangeTable("[count_model]", 17) {}
    teval::ValueRange layers{*this, "layers", "", teval::Closed(1, 10000)};
    teval::ValueRange subIntervals{*this, "sub-intervals of a step", "", teval::Closed(1, 6200000)};
};
const Counts& Items() {
    static const Counts c;
    return c;
}

}  // namespace

TEST(MemoryPlan, TheProcessMayUseTheSmallerOfItsLimits) {
    struct Case {
        double physical, addressSpace, usable;
    } cases[] = {
        {16 * GB, kInf, 16 * GB},
        {16 * GB, 4 * GB, 4 * GB},
        {2 * GB, 4 * GB, 2 * GB},
        {kInf, kInf, kInf},  // a system that tells neither
    };
    for (const Case& c : cases) EXPECT_EQ(teval::UsableMemory({c.physical, c.addressSpace}), c.usable);
}

// The address-space limit is the soft one of the process (what ulimit -v sets), read when asked.
TEST(MemoryPlan, TheAddressSpaceLimitIsReadWhenAsked) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    const teval::MemoryLimits before = teval::ProcessMemoryLimits();
    EXPECT_GT(before.physical, 0);
    EXPECT_TRUE(std::isinf(before.physical) || before.physical < 1e15);
    const rlim_t limit = 1ull << 42;  // far above what a test takes, below any hard limit in use
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < limit) GTEST_SKIP() << "hard address-space limit";
    rlimit lowered = old;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    const teval::MemoryLimits under = teval::ProcessMemoryLimits();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_EQ(under.addressSpace, static_cast<double>(limit));
    EXPECT_EQ(teval::UsableMemory(under), std::min(under.physical, under.addressSpace));
    EXPECT_EQ(teval::ProcessMemoryLimits().addressSpace, before.addressSpace);
}

// A count's bytes with every multiplier against what the process may use and what the plans alive
// hold: within it the plan takes its share, beyond it the run ends with the code, naming the count
// and the sizes.
TEST(MemoryPlan, ACountIsTakenWithItsMultipliersOrRefusedNamingIt) {
    struct Case {
        const char* name;
        const teval::ValueRange& item;
        double value;
        double bytesPerUnit;
        double multipliers;  // cells, channels, tracers, stacks: their product
        double usable;
        double held;    // by the other plans alive
        double beside;  // by the process beside its plans
        const char* refusal;  // null: taken
    } cases[] = {
        // a soil of 10000 layers alone fits 4 GB; with 8080 cells in 7 stacks it does not
        {"one cell", Items().layers, 10000, 8, 1, 4 * GB, 0, 0, nullptr},
        {"cells and stacks", Items().layers, 10000, 8, 8080 * 7, 4 * GB, 0, 0,
         "the soil stacks would take 4.52 GB, more than the process may use, 4 GB: asked for by [soil_table] "
         "soil 11 layers = 10000"},
        // one channel of 6.2e6 sub-intervals is some 1 GB: five fit 16 GB, not 4
        {"five channels, 16 GB", Items().subIntervals, 6200000, 160, 5, 16 * GB, 0, 0, nullptr},
        {"five channels, 4 GB", Items().subIntervals, 6200000, 160, 5, 4 * GB, 0, 0,
         "the channels would take 4.96 GB, more than the process may use, 4 GB: asked for by [count_model] "
         "sub-intervals of a step = 6200000"},
        // what fits alone is refused beside what the other counts hold
        {"beside others", Items().subIntervals, 6200000, 160, 1, 4 * GB, 3.5 * GB, 0,
         "the channels would take 992 MB, with the 3.5 GB the run holds already, more than the process may use, 4 GB"},
        {"at the limit", Items().layers, 1000, 1e6, 1, 4 * GB, 3 * GB, 0, nullptr},
        // 7000 layers of 8080 cells in 9 stacks fit 4.29 GB alone, not beside the threads' reserves and
        // the libraries the process holds
        {"beside the process", Items().layers, 7000, 8, 8080 * 9, 4.29 * GB, 0, 0.89 * GB,
         "the soil stacks would take 4.07 GB, with the 890 MB the run holds already, more than the process may "
         "use, 4.29 GB"},
        {"beside the process and others", Items().layers, 1000, 1e6, 1, 4 * GB, 2 * GB, 1.5 * GB,
         "the soil stacks would take 1 GB, with the 3.5 GB the run holds already"},
        {"what is left beside both", Items().layers, 1000, 1e6, 1, 4 * GB, 2 * GB, 1 * GB, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs(dir);
        const double sumBefore = teval::MemoryPlan::Sum();
        teval::MemoryPlan others;
        ASSERT_TRUE(others.Add(c.held, kInf));
        teval::MemoryPlan plan;
        const double bytes = c.value * c.bytesPerUnit * c.multipliers;
        const std::string what = &c.item == &Items().layers ? "the soil stacks" : "the channels";
        const std::string section = &c.item == &Items().layers ? "[soil_table] soil 11" : "";
        if (!c.refusal) {
            plan.Take(cs.ds.get(), bytes, what, c.item, c.value, 81, section, c.usable, c.beside);
            EXPECT_EQ(plan.Own(), bytes);
            EXPECT_EQ(teval::MemoryPlan::Sum(), sumBefore + c.held + bytes);
            EXPECT_EQ(cs.console.str(), "");
            continue;
        }
        EXPECT_MODEL_ERROR(plan.Take(cs.ds.get(), bytes, what, c.item, c.value, 81, section, c.usable, c.beside), 81);
        EXPECT_EQ(plan.Own(), 0);
        EXPECT_EQ(cs.console.str().find(what + " would take "), 0u) << cs.console.str();
        EXPECT_NE(cs.console.str().find(c.refusal), std::string::npos) << cs.console.str();
        EXPECT_EQ(teval::SizedBy::Text(), "");
    }
}

// What the process holds beside its plans grows with memory no plan counts and is less by what a plan
// counts, in the measure of the limit that binds (address space or resident memory: the block is written;
// mapped apart from the allocator, whose reserves and quarantines would blur the figure).
TEST(MemoryPlan, WhatTheProcessHoldsBesideItsPlansIsMeasured) {
    const double MB = 1e6;
    const std::size_t size = static_cast<std::size_t>(40 * MB);
    const double before = teval::HeldBesidePlans();
    EXPECT_GT(before, 0);
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memset(block, 1, size);
    const double with = teval::HeldBesidePlans();
    EXPECT_NEAR(with - before, 40 * MB, 8 * MB);
    {
        teval::MemoryPlan plan;
        ASSERT_TRUE(plan.Add(25 * MB, kInf));
        EXPECT_NEAR(teval::HeldBesidePlans(), with - 25 * MB, 8 * MB);
    }
    EXPECT_NEAR(teval::HeldBesidePlans(), with, 8 * MB);
    ASSERT_EQ(munmap(block, size), 0);
    EXPECT_NEAR(teval::HeldBesidePlans(), before, 8 * MB);
}

// The plans of the process add up while they live, and each gives its share back when it ends.
TEST(MemoryPlan, PlansAddUpWhileTheyLive) {
    const double usable = teval::MemoryPlan::Sum() + 10 * GB;
    const double before = teval::MemoryPlan::Sum();
    {
        teval::MemoryPlan first;
        EXPECT_TRUE(first.Add(6 * GB, usable));
        teval::MemoryPlan second;
        EXPECT_FALSE(second.Add(6 * GB, usable));
        EXPECT_TRUE(second.Add(4 * GB, usable));
        EXPECT_DOUBLE_EQ(teval::MemoryPlan::Sum(), before + 10 * GB);
    }
    EXPECT_DOUBLE_EQ(teval::MemoryPlan::Sum(), before);
    teval::MemoryPlan third;
    EXPECT_TRUE(third.Add(6 * GB, usable));
}

// The process's own limits are named in the refusal, so that a user sees which one to raise.
TEST(MemoryPlan, ARefusalUnderTheProcessLimitsNamesThem) {
    const teval::MemoryLimits limits = teval::ProcessMemoryLimits();
    EXPECT_EQ(teval::MemoryRefusalText("the bands", 2e18, 0, teval::UsableMemory()),
              "the bands would take 2e+09 GB, more than the process may use, " +
                  teval::MemoryText(teval::UsableMemory()) + " (" + teval::MemoryLimitsText(limits) + ")");
    struct Limits {
        double physical, addressSpace;
        const char* text;
    } cases[] = {
        {16e9, 4294967296.0, "the smaller of the machine's memory, 16 GB, and the address-space limit, 4.29 GB"},
        {16e9, kInf, "the machine's memory, no address-space limit set"},
        {kInf, 4294967296.0, "the address-space limit, the machine's memory untold"},
    };
    for (const Limits& c : cases) EXPECT_EQ(teval::MemoryLimitsText({c.physical, c.addressSpace}), c.text);
    struct Size {
        double bytes;
        const char* text;
    } sizes[] = {{512, "512 bytes"}, {2.5e6, "2.5 MB"}, {4294967296.0, "4.29 GB"}, {kInf, "no limit"}};
    for (const Size& c : sizes) EXPECT_EQ(teval::MemoryText(c.bytes), c.text);
}
