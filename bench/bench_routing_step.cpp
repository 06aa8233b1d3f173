// The channel routing step on a chain of 200 routing descriptions (subbasin i + 1 takes subbasin i as
// its tributary), 24 sub-intervals a step, channels of up to 4 sub-channels, water and one tracer. One
// thread; prints the time per sub-channel and sub-interval, its ratio to a memmove of the same
// translation positions in the same run, the ratio of the warm-up (the passes of the initial routing)
// to one step, and the heap allocations of the steps (none).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "routing/routingclass.h"
#include "setup/tracerini.h"

#include "bench/bench_allocations.h"

namespace {
// The time step is in minutes, as the division by 1440 in the decay factor shows.
constexpr int kDescriptions = 200, kSubIntervals = 24, kSteps = 200, kTracers = 1;
constexpr double kDt = 60;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Owns the tables, the flow arrays and the routing objects that are given their addresses. The
// objects are declared after the tables and so are destroyed first. A Chain should stay where it
// was built, because the address of a member such as abfrel changes with a move.
struct Chain {
    // A chain of 200 descriptions joins 201 subbasins, the first of which has no tributary.
    int n = kDescriptions + 1;
    std::vector<int> index;
    ReleaseRecord abfrel;
    std::vector<TracerInfo> tracers;
    std::vector<double> stepDecay;
    RoutingFlows flows;
    ObservedRows rows;
    std::vector<int> columns;
    std::vector<std::unique_ptr<routingclass>> d;
    long long subChannels = 0;
    double longest = 0;

    Chain() {
        index.resize(static_cast<std::size_t>(n) + 1);
        abfrel.RelativeArea.assign(static_cast<std::size_t>(n) + 1, 1.0 / n);
        // Element 0 holds the total area, the others the shares: 2010 in total and 1/201 each make
        // an area of 10 per subbasin. The basin and channel areas below must agree with this.
        abfrel.RelativeArea[0] = 10.0 * n;
        abfrel.Factor.assign(static_cast<std::size_t>(n) + 1, 1.0);
        for (int i = 1; i <= n; ++i) index[static_cast<std::size_t>(i)] = i;
        columns.assign(static_cast<std::size_t>(n) + 1, 0);
        tracers.assign(kTracers + 1, TracerInfo{});
        tracers[1].radioactive = 1;
        tracers[1].half_time = 4500;
        // The decay factor of one step for a half-life of 4500 days: 60 / 1440 of a day leaves
        // about 0.9999936 of the tracer.
        stepDecay.assign(kTracers + 1, std::pow(2.0, -(kDt / 1440) / 4500));
        const std::size_t slots = static_cast<std::size_t>(n) + 1;
        flows.routedFlow.assign(kTracers + 1, std::vector<double>(slots + 2, 1.0));
        // Indexed by tracer, sub-interval and subbasin, with the sub-intervals counted from 1;
        // Step fills it.
        flows.subIntervalFlow.assign(kTracers + 1, std::vector<std::vector<double>>(kSubIntervals + 1,
                                                                                    std::vector<double>(slots, 0.0)));
        flows.channelStorage.assign(kTracers + 1, std::vector<std::vector<double>>(slots));
        for (int k = 1; k <= kDescriptions; ++k) {
            DescriptionSettings s;
            s.subbasinCount = n;
            s.dt = kDt;
            // The area down to subbasin k + 1: for k = 1 it is 20, made of 10 from the tributary
            // and 10 of its own.
            s.basinArea = 10.0 * (k + 1);
            s.counts.ol = 1;
            s.code = k + 1;
            s.abfrel = &abfrel;
            s.codeIndex = index.data();
            s.largestCode = n;
            s.tracerCount = kTracers;
            s.tracerTable = &tracers;
            int error = 0;
            auto r = std::make_unique<routingclass>(error, s);
            // lengths of 2 to 12 km: one to four sub-channels
            teval::routing::ChannelValues v;
            v.storageMain = 1;
            v.storageFlood = 4;
            v.widthMain = 8;
            v.widthFlood = 30;
            v.depthMain = 0.8;
            v.manningMain = 30;
            v.manningFlood = 15;
            v.slope = 0.003;
            // Lengths repeat every 11 descriptions: k = 10 gives 12000 m, k = 11 gives 2000 m
            // again.
            v.length = 2000 + 1000 * (k % 11);
            v.area = 10.0 * k;
            r->SetChannelParams(1, k, {}, kSubIntervals, 0, v, 1, 5000, 30, true);
            r->CheckSubbasinAreas();
            subChannels += static_cast<long long>(r->GetChannel(1).table.subChannelCount);
            // The descriptions form a single path, so the longest travel time is the sum over all
            // of them. It sets the number of warm-up passes in main.
            longest += std::trunc(r->GetChannel(1).table.travelTime[1]);
            d.push_back(std::move(r));
        }
        // A second loop, so that the whole chain exists before the objects get the shared arrays;
        // these are set before the storages are initialised.
        for (auto& r : d) {
            r->SetFlowArrays(flows, rows, columns);
            r->SetStepDecay(&stepDecay);
            r->InitChannelStorages();
        }
    }
    // Sets the water flow of the step, copies the flows to each sub-interval and routes the chain
    // once.
    void Step(int step, const ModelDate& date) {
        // Varies between 1 and 5 with the step and the subbasin. Only row 0 is set here; the
        // tracer row keeps what it held after the previous step.
        for (int i = 1; i <= n; ++i)
            flows.routedFlow[0][static_cast<std::size_t>(i)] = 1 + 4 * std::pow(std::sin(0.05 * step + 0.01 * i), 2);
        for (std::size_t t = 0; t <= kTracers; ++t)
            for (int k = 1; k <= kSubIntervals; ++k)
                std::copy(flows.routedFlow[t].begin(), flows.routedFlow[t].begin() + n + 1,
                          flows.subIntervalFlow[t][static_cast<std::size_t>(k)].begin());
        // The order matters: description k has to run before k + 1, which takes its outflow as a
        // tributary.
        for (auto& r : d) r->RouteStep(date);
    }
};
}  // namespace

int main() {
    Chain c;
    std::printf("routing step: %d descriptions in a chain, %d sub-intervals, %lld sub-channels, %d tracer\n",
                kDescriptions, kSubIntervals, c.subChannels, kTracers);

    // warm-up: the passes of the initial routing
    const int passes = std::max(1, static_cast<int>(std::ceil(c.longest / kDt * 60)));
    auto t0 = Clock::now();
    for (int p = 0; p < passes; ++p) c.Step(0, ModelDate{});
    auto t1 = Clock::now();

    // Read after the warm-up, so memory taken during the first passes does not count as an
    // allocation of the steps.
    const long long before = allocations.load();
    auto t2 = Clock::now();
    // For s = 200 the second and third values are 8 and 9, so the hour stays below 24 and the day
    // within January.
    for (int s = 1; s <= kSteps; ++s) c.Step(s, ModelDate{0, s % 24, 1 + s / 24, 1, 2020});
    auto t3 = Clock::now();
    // Has to be read before the reference blocks are built, as those allocate too.
    const long long stepAllocations = allocations.load() - before;

    // the reference: a memmove of every sub-channel's block per tracer, as many steps
    std::vector<std::vector<double>> blocks;
    for (auto& r : c.d) {
        const auto& t = r->GetChannel(1).table;
        for (int e = 0; e < static_cast<int>(t.subChannelCount); ++e)
            blocks.emplace_back(static_cast<std::size_t>(t.blockLength + kSubIntervals) + 1, 1.0);
    }
    double sink = 0;
    auto t4 = Clock::now();
    for (int s = 1; s <= kSteps; ++s)
        for (int tr = 0; tr <= kTracers; ++tr)
            for (auto& b : blocks) {
                // Moves blockLength values forward by 24 places, leaving element 0 alone. Source
                // and target overlap when the block is longer than the shift, which memcpy does
                // not allow.
                std::memmove(b.data() + 1, b.data() + 1 + kSubIntervals, (b.size() - 1 - kSubIntervals) * sizeof(double));
                // The changing value and the printed sink keep the compiler from removing the
                // moves.
                b[b.size() - 1] = s;
                sink += b[1];
            }
    auto t5 = Clock::now();

    // Tracers are not in this count. Both loops handle water and tracer, so the ratio is
    // unaffected.
    const double units = static_cast<double>(c.subChannels) * kSubIntervals * kSteps;
    const double step = Seconds(t2, t3), shift = Seconds(t4, t5);
    std::printf("step:     %.1f ns per sub-channel and sub-interval (%.3f ms per step)\n", step / units * 1e9,
                step / kSteps * 1e3);
    std::printf("memmove:  %.1f ns per sub-channel and sub-interval; step / memmove %.1f\n", shift / units * 1e9,
                step / shift);
    std::printf("warm-up:  %d passes, %.1f steps' time\n", passes, Seconds(t0, t1) / (step / kSteps));
    std::printf("allocations in %d steps: %lld (checksum %.3g)\n", kSteps, stepAllocations, sink);
    // Any allocation during the timed steps makes the program fail, so a script can check the exit
    // code.
    return stepAllocations == 0 ? 0 : 1;
}
