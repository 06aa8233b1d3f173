// What the routing takes from the heap as its sub-intervals grow, against what its memory plans hold:
// a count whose arrays outgrow their plan passes the set-up and then fails an allocation naming nothing,
// or the system ends the run. The program's heap is counted by this test's own operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/memoryplan.h"
#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"

namespace {
std::atomic<long long> g_live{0}, g_peak{0};
constexpr std::size_t kHead = 16;  // keeps the alignment of malloc
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n + kHead);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const long long live = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + kHead;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHead;
    g_live.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(block)));
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

using routingtest::Basin;
using routingtest::kChannel;
using routingtest::kLowBank;

namespace {

ModelDate Hour(int h) { return ModelDate{0, h % 24, 1 + h / 24, 1, 2020}; }

struct Heap {
    long long peak = 0;  // above what was held before the set-up
    double plans = 0;    // what the plans held after the set-up
};

// The routing of the fixture's basin with subIntervals, three tracers, a channel of several
// sub-channels whose delays change, from its set-up over steps to its release, which writes the state.
Heap RunRouting(int subIntervals) {
    Basin b;
    b.SetTracers(3);
    b.Replace("1 5000 30 4", "20 5000 30 " + std::to_string(subIntervals));
    b.Replace(std::string("OL 10 (") + kChannel, std::string("OL 10 (") + kLowBank);
    std::vector<std::vector<double>> q(4, std::vector<double>(4, 0.1));
    std::vector<double*> rows;
    for (auto& r : q) rows.push_back(r.data());
    const double plansBefore = teval::MemoryPlan::Sum();
    const long long before = g_live.load();
    g_peak.store(before);
    Heap h;
    {
        auto m = b.MakeOk();
        m->SetRunoffInput(rows.data());
        m->InitLakes();
        m->InitRouting();
        m->ReadStorageFile(b.dir.file("state.ftz"), 0);
        m->SetFlag(1);
        h.plans = teval::MemoryPlan::Sum() - plansBefore;
        for (int s = 0; s < 6; ++s) {
            // from low water to a flood and back: the delays change, the translation regroups its water
            for (int i = 1; i <= 3; ++i) q[0][static_cast<std::size_t>(i)] = s < 3 ? 0.01 * (1 + 30 * s) : 0.5 / s;
            m->RoutingStep(Hour(s));
        }
        m->DeleteModule();
        EXPECT_TRUE(testsupport::FileExists(b.dir.file("state.ftz")));
    }
    h.peak = g_peak.load() - before;
    return h;
}

}  // namespace

// What more sub-intervals take, from the set-up over the steps to the state written at the end, their
// plans hold: the heap grows by no more than the plans do.
TEST(RoutingMemoryPlan, CoversWhatTheSubIntervalsTake) {
    RunRouting(4);  // what the first run takes once and keeps (the declarations' tables) stays out
    const Heap few = RunRouting(4);
    for (int many : {600}) {
        SCOPED_TRACE(many);
        const Heap more = RunRouting(many);
        const double grown = static_cast<double>(more.peak - few.peak), planned = more.plans - few.plans;
        EXPECT_GT(grown, 0);
        EXPECT_LE(grown, planned) << "the heap grew by " << grown << " bytes, the plans by " << planned;
    }
}
