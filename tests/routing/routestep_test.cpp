// One routing description stepped on its own: the translation and the two linear storages against
// the exact linear reservoir, the water and tracer balance of a reach through a flood whose delay and
// flood-plain share change, hydraulic connections, grouped tributaries without water, the irrigation
// at the reaches and the outlet, and the elements at the outlet through stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "routing/routingclass.h"
#include "setup/tracerini.h"
#include "tests/common/testsupport.h"
#include "tests/routing/standin_elements.h"

using teval::routing::Channel;
using teval::routing::ChannelValues;
using teval::routing::EntryCounts;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// A description whose channel tables a test may reshape before the flows are bound.
class Editable : public routingclass {
public:
    using routingclass::routingclass;
    Channel& Edit(int m) { return channels_[static_cast<std::size_t>(m)]; }
};

ChannelValues Values(double km, double kf, double length, double area) {
    ChannelValues v;
    v.storageMain = km;
    v.storageFlood = kf;
    v.widthMain = 10;
    v.widthFlood = 40;
    v.depthMain = 1.5;
    v.manningMain = 30;
    v.manningFlood = 15;
    v.slope = 0.002;
    v.length = length;
    v.area = area;
    return v;
}

EntryCounts Counts(int ol, int sumtrib, int zl) {
    EntryCounts c;
    c.ol = ol;
    c.sumtrib = sumtrib;
    c.amp = sumtrib;
    c.zl = zl;
    return c;
}

// Subbasins with codes 1..n (index = code) of a basin of 100 km2 and a description TG `own`.
struct Reach {
    ScratchDir dir;
    CapturedStream cs{dir};
    std::vector<int> index;
    ReleaseRecord abfrel;
    std::vector<TracerInfo> tracers;
    std::vector<double> stepDecay;
    RoutingFlows flows;
    ObservedRows rows;
    std::vector<int> columns;
    std::unique_ptr<Editable> d;
    int n = 0, O = 1, T = 0, zl = 0, own = 0;
    double dt = 60;  // minutes

    Reach(std::vector<double> fractions, int subIntervals, int tracerCount = 0)
        : n(static_cast<int>(fractions.size())), O(subIntervals), T(tracerCount) {
        index.resize(static_cast<std::size_t>(n) + 1);
        abfrel.RelativeArea = {100};
        abfrel.Factor = {1};
        for (int i = 1; i <= n; ++i) {
            index[static_cast<std::size_t>(i)] = i;
            abfrel.RelativeArea.push_back(fractions[static_cast<std::size_t>(i - 1)]);
            abfrel.Factor.push_back(1);
        }
        columns.assign(static_cast<std::size_t>(n) + 1, 0);
        tracers.assign(static_cast<std::size_t>(T) + 1, TracerInfo{});
        stepDecay.assign(static_cast<std::size_t>(T) + 1, 1.0);
        for (int t = 1; t <= T; ++t) {
            // the first tracer decays with a half-life of half a day, the others keep
            TracerInfo& info = tracers[static_cast<std::size_t>(t)];
            info.radioactive = t == 1 ? 1 : 0;
            info.half_time = t == 1 ? 0.5 : -9999;
            if (t == 1) stepDecay[1] = std::pow(2.0, -(60.0 / 1440) / 0.5);
        }
    }
    Editable& Make(int code, EntryCounts counts, double basinArea = 100) {
        DescriptionSettings s;
        s.messages = cs.ds.get();
        s.subbasinCount = n;
        s.dt = dt;
        s.basinArea = basinArea;
        s.counts = counts;
        s.code = code;
        s.abfrel = &abfrel;
        s.codeIndex = index.data();
        s.largestCode = n;
        s.tracerCount = T;
        s.tracerTable = &tracers;
        int error = -1;
        d = std::make_unique<Editable>(error, s);
        EXPECT_EQ(error, 0);
        own = code;
        zl = counts.zl;
        return *d;
    }
    // Every row of channel m: delay d (sub-intervals) and flood-plain share f.
    void Fix(int m, int delay, double f) {
        auto& t = d->Edit(m).table;
        std::fill(t.delay.begin(), t.delay.end(), delay);
        std::fill(t.floodShare.begin(), t.floodShare.end(), f);
        t.blockLength = O + delay;
        t.elementCount = t.blockLength * static_cast<int>(t.subChannelCount);
    }
    // Checks the areas, binds the flows with depth q everywhere and starts the channels.
    void Bind(double q, double conc = 0) {
        const std::size_t slots = static_cast<std::size_t>(n + zl) + 1;
        flows.routedFlow.assign(static_cast<std::size_t>(T) + 1, std::vector<double>(slots + 2, conc));
        for (int i = 1; i < static_cast<int>(slots); ++i) flows.routedFlow[0][static_cast<std::size_t>(i)] = q;
        flows.subIntervalFlow.assign(static_cast<std::size_t>(T) + 1,
                                     std::vector<std::vector<double>>(static_cast<std::size_t>(O) + 1,
                                                                      std::vector<double>(slots, 0.0)));
        flows.channelStorage.assign(static_cast<std::size_t>(T) + 1, std::vector<std::vector<double>>(slots));
        d->CheckSubbasinAreas();
        d->SetFlowArrays(flows, rows, columns);
        d->SetStepDecay(&stepDecay);
        d->InitChannelStorages();
    }
    // One step: the routed flows of every slot into every sub-interval, then the description.
    void Step(bool dated = true) {
        for (std::size_t t = 0; t < flows.subIntervalFlow.size(); ++t)
            for (int k = 1; k <= O; ++k)
                for (std::size_t g = 1; g < flows.subIntervalFlow[t][static_cast<std::size_t>(k)].size(); ++g)
                    flows.subIntervalFlow[t][static_cast<std::size_t>(k)][g] = flows.routedFlow[t][g];
        d->RouteStep(dated ? ModelDate{0, 5, 2, 1, 2020} : ModelDate{});
    }
    double& Runoff(int t, int g) { return flows.routedFlow[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)]; }
    double Outlet(int k) const { return flows.subIntervalFlow[0][static_cast<std::size_t>(k)][static_cast<std::size_t>(own)]; }
};

TEST(ChannelStep, UnitStepFollowsTheExactLinearReservoirBehindTheDelay) {
    // O sub-intervals, delay in sub-intervals (whole steps here), K for both storages (so the share
    // of the flood plain does not matter), the step the inflow jumps from 0 to 1
    struct Case {
        int O, delay, steps;
        double K, f;
        int n0;
    } cases[] = {{1, 0, 0, 3, 0.3, 2}, {1, 3, 3, 5, 0, 4}, {4, 8, 2, 2.5, 0.6, 3}, {4, 0, 0, 1.5, 0.2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("O " + std::to_string(c.O) + ", delay " + std::to_string(c.delay));
        Reach r({1, 0}, c.O);  // the tributary carries the whole area: its outflow is the outlet's
        Editable& d = r.Make(2, Counts(1, 0, 0));
        d.SetChannelParams(1, 1, {}, c.O, 0, Values(c.K, c.K, 5000, 100), 100, 100, 2, true);
        ASSERT_EQ(d.GetChannel(1).table.subChannelCount, 1);
        r.Fix(1, c.delay, c.f);
        r.Bind(0);
        for (int step = 0; step < c.n0 + c.steps + 12; ++step) {
            r.Runoff(0, 1) = step >= c.n0 ? 1 : 0;
            r.Step();
            const int m = step - c.n0 - c.steps + 1;
            const double expected = m >= 1 ? 1 - std::exp(-m / c.K) : 0.0;
            for (int k = 1; k <= c.O; ++k) EXPECT_NEAR(r.Outlet(k), expected, 1e-12) << "step " << step << " k " << k;
        }
    }
}

TEST(ChannelStep, StorageConstantsAreHoursAtHourlyAndDailySteps) {
    // a pulse entering a channel without translation at the start of a day: after the day a storage
    // of k hours keeps exp(-24/k) of it, at hourly and at daily steps (main channel 2 h with all
    // water in the main channel, flood plain 6 h with all water on the flood plain)
    struct Case {
        double dt;
        int O;
        double floodShare, k;
    } cases[] = {{1440, 1, 0, 2}, {1440, 1, 1, 6}, {1440, 4, 0, 2}, {1440, 4, 1, 6},
                 {60, 1, 0, 2},   {60, 1, 1, 6},   {60, 4, 0, 2},   {60, 4, 1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("dt " + std::to_string(c.dt) + ", O " + std::to_string(c.O) + ", k " + std::to_string(c.k));
        Reach r({1, 0}, c.O);
        r.dt = c.dt;
        Editable& d = r.Make(2, Counts(1, 0, 0));
        d.SetChannelParams(1, 1, {}, c.O, 0, Values(2, 6, 1000, 100), 100, 100, 2, true);
        r.Fix(1, 0, c.floodShare);
        r.Bind(0);
        const double pulse = 10;  // mm per step in the pulse's step, every sub-interval
        double out = 0;
        const int steps = static_cast<int>(1440 / c.dt);
        for (int s = 0; s < steps; ++s) {
            r.Runoff(0, 1) = s == 0 ? pulse : 0.0;
            r.Step();
            for (int k = 1; k <= c.O; ++k) out += r.Outlet(k);
        }
        const double held = d.StorageContent(1, 0) / (c.O * pulse);
        EXPECT_NEAR(held, std::exp(-24 / c.k), 1e-12);
        EXPECT_NEAR(out / (c.O * pulse), 1 - std::exp(-24 / c.k), 1e-12);
    }
}

TEST(ChannelStep, StorageConstantsOfZeroPassTheInflowWithinTheStep) {
    Reach r({1, 0}, 4);
    Editable& d = r.Make(2, Counts(1, 0, 0));
    d.SetChannelParams(1, 1, {}, 4, 0, Values(0, 0, 5000, 100), 100, 100, 2, true);
    r.Fix(1, 0, 0.4);
    r.Bind(2);
    r.Runoff(0, 1) = 7;
    r.Step();
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(r.Outlet(k), 7, 1e-12);
}

// Water and tracer load of one reach in one step: what came in is what went out, the change of the
// translation and of the two storages, and what decayed, while the delay lengthens and shortens.
void ExpectBalanceOverAFlood(Reach& r, int m, const std::vector<double>& depths) {
    auto content = [&](int t) { return r.d->TranslationContent(m, t) + r.d->StorageContent(m, t); };
    const auto& last = r.d->GetChannel(m).table.lastPosition;
    bool longer = false, shorter = false;
    for (std::size_t s = 0; s < depths.size(); ++s) {
        r.Runoff(0, 1) = depths[s];
        for (int t = 1; t <= r.T; ++t) r.Runoff(t, 1) = 1 + t + std::sin(0.3 * static_cast<double>(s) * t);
        std::vector<double> before(static_cast<std::size_t>(r.T) + 1);
        for (int t = 0; t <= r.T; ++t) before[static_cast<std::size_t>(t)] = content(t);
        const std::vector<int> positions = last;
        r.Step();
        for (std::size_t e = 1; e + 1 < last.size(); ++e) {
            longer = longer || last[e] > positions[e];
            shorter = shorter || last[e] < positions[e];
        }
        const routingclass::ChannelBalance& b = r.d->StepBalance(m);
        for (int t = 0; t <= r.T; ++t) {
            const std::size_t tt = static_cast<std::size_t>(t);
            const double out = b.outflow[tt] + content(t) - before[tt] + b.decayed[tt];
            EXPECT_NEAR(b.inflow[tt], out, 1e-12 * std::max(1.0, before[tt])) << "step " << s << " tracer " << t;
        }
    }
    EXPECT_TRUE(longer) << "the flood lengthens the delay";
    EXPECT_TRUE(shorter) << "the flood shortens the delay";
}

TEST(ChannelStep, ReachBalanceClosesThroughAFloodWithChangingDelayAndShare) {
    // two sub-channels; the delay first falls with the discharge and then, once the flood plain
    // carries water, rises above row 1's: the blocks are long enough for the longest; the flood
    // plain's share grows to 0.6; main channel 2 h, flood plain 10 h
    Reach r({1, 0}, 4, 2);
    Editable& d = r.Make(2, Counts(1, 0, 0));
    d.SetChannelParams(1, 1, {}, 4, 0, Values(2, 10, 30000, 100), 1, 5000, 30, true);
    auto& t = d.Edit(1).table;
    ASSERT_GE(t.subChannelCount, 2);
    const int rowsCount = static_cast<int>(t.delay.size()) - 1;
    for (int row = 1; row <= rowsCount; ++row) {
        t.delay[static_cast<std::size_t>(row)] = row < 20 ? 6 - row / 4 : 2 + (row - 20);
        t.floodShare[static_cast<std::size_t>(row)] = row < 20 ? 0 : std::min(0.6, 0.06 * (row - 19));
    }
    t.blockLength = 4 + *std::max_element(t.delay.begin() + 1, t.delay.end());
    t.elementCount = t.blockLength * static_cast<int>(t.subChannelCount);
    ASSERT_GT(t.blockLength - 4, t.delay[1]);
    r.Bind(1, 2);
    std::vector<double> flood;
    for (int s = 0; s < 8; ++s) flood.push_back(1);
    for (int s = 0; s < 10; ++s) flood.push_back(1 + 19 * std::sin(3.14159 * s / 10));
    for (int s = 0; s < 30; ++s) flood.push_back(1);
    ExpectBalanceOverAFlood(r, 1, flood);
}

// The water of one channel through random flows: every step its inflow less its outflow is the
// change of what the translation positions of its sub-channels and their two storages hold, and
// the channel left to drain gives back everything it received.
TEST(ChannelStep, ChannelKeepsItsWaterThroughRandomFlows) {
    struct Case {
        const char* name;
        double dt;
        int O;
        double km, kf;         // storage constants (h)
        double length, qmin;   // m, l/s/km2: a long channel and a small qmin give many sub-channels
        int fewestE, mostE;    // the sub-channels its table gives
        bool shuffledDelays;   // every row a random delay: a change of row shortens or lengthens it
    } cases[] = {
        {"hourly, one sub-channel", 60, 4, 3, 10, 3000, 20, 1, 1, false},
        {"hourly, 22 sub-channels", 60, 4, 2, 6, 20000, 0.05, 15, 30, false},
        {"hourly, delays that jump", 60, 3, 1, 5, 40000, 1, 5, 30, true},
        {"daily, the long channel of a large subbasin", 1440, 1, 2, 6, 250000, 0.01, 15, 30, false},
        {"daily, 30 sub-channels", 1440, 4, 2, 6, 250000, 0.005, 30, 30, false},
        {"daily, delays that jump", 1440, 2, 48, 150, 105000, 0.002, 10, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reach r({1, 0}, c.O);  // the tributary carries the whole area: the outlet is its outflow
        r.dt = c.dt;
        Editable& d = r.Make(2, Counts(1, 0, 0));
        ChannelValues v = Values(c.km, c.kf, c.length, 3809);
        v.depthMain = 0.4;  // a low bank: the larger flows spread on the flood plain
        const double qmax = 2000;
        d.SetChannelParams(1, 1, {}, c.O, 0, v, c.qmin, qmax, 40, true);
        auto& t = d.Edit(1).table;
        const int E = static_cast<int>(t.subChannelCount);
        EXPECT_GE(E, c.fewestE);
        EXPECT_LE(E, c.mostE);
        ASSERT_GT(*std::max_element(t.floodShare.begin(), t.floodShare.end()), 0.3);
        std::mt19937 random(E);
        if (c.shuffledDelays) {
            const int longest = t.blockLength - c.O;
            for (std::size_t row = 1; row < t.delay.size(); ++row)
                t.delay[row] = static_cast<int>(random() % static_cast<unsigned>(longest + 1));
        }
        // depths (mm per step) from the table's first to its last row, evenly on a log scale
        const double first = t.depthPerStep[1], last = t.depthPerStep.back();
        std::uniform_real_distribution<double> share(0, 1);
        auto depth = [&] { return first * std::pow(last / first, share(random)); };
        r.Bind(depth());
        auto held = [&] { return d.TranslationContent(1, 0) + d.StorageContent(1, 0); };
        const double start = held();
        double in = 0, out = 0, worst = 0;
        int longer = 0, shorter = 0;
        const int steps = 300;
        for (int s = 0; s < steps + 4000 && (s < steps || held() > 1e-13 * in); ++s) {
            const double q = s < steps ? depth() : 0.0;
            const double before = held();
            const std::vector<int> positions = t.lastPosition;
            r.Runoff(0, 1) = q;
            r.Step();
            double leaving = 0;
            for (int k = 1; k <= c.O; ++k) leaving += r.Outlet(k);
            // sub-interval rates summed, as the translation positions hold them
            worst = std::max(worst, std::fabs(c.O * q - leaving - (held() - before)));
            in += c.O * q;
            out += leaving;
            for (int e = 1; e <= E; ++e) {
                longer += t.lastPosition[static_cast<std::size_t>(e)] > positions[static_cast<std::size_t>(e)];
                shorter += t.lastPosition[static_cast<std::size_t>(e)] < positions[static_cast<std::size_t>(e)];
            }
        }
        EXPECT_LT(worst, 1e-9 * in / steps) << "the largest residual of a step against the mean inflow of a step";
        EXPECT_GT(longer, 5) << "delays that lengthen";
        EXPECT_GT(shorter, 5) << "delays that shorten";
        EXPECT_LT(held(), 1e-12 * in) << "the channel drained";
        EXPECT_NEAR(out, in + start, 1e-9 * in);
    }
}

TEST(ChannelStep, FloodPlainAndMainChannelKeepTheirOwnOutflows) {
    // steady inflow at a share f: the two storages settle at (1-f)q and fq whatever the share of the
    // step before, and the sum is q; a share that jumps keeps the water
    Reach r({1, 0}, 1);
    Editable& d = r.Make(2, Counts(1, 0, 0));
    d.SetChannelParams(1, 1, {}, 1, 0, Values(2, 10, 5000, 100), 100, 100, 2, true);
    r.Fix(1, 0, 0.5);
    r.Bind(4);
    auto& t = d.Edit(1).table;
    EXPECT_NEAR(t.QausFlood[1][1], 2, 1e-12);
    EXPECT_NEAR(t.qvzuq[1], 0.5, 1e-12);
    r.Fix(1, 0, 0.1);
    for (int s = 0; s < 400; ++s) r.Step();
    EXPECT_NEAR(t.Qaus[1][1], 4, 1e-9);
    EXPECT_NEAR(t.QausFlood[1][1], 0.4, 1e-9);
}

TEST(ChannelStep, HydraulicConnectionBypassesTheChannelOfThatSubbasinCodeButNeverAnInflow) {
    // subbasin 1's channel joins the outlet's lake: its inflow arrives at once; the inflow ZL 1 has the
    // same number as subbasin 1 but keeps its delay
    Reach r({0.5, 0.5}, 1);
    Editable& d = r.Make(2, Counts(1, 0, 1));
    d.SetZuflussModus(2, 1, kInflowConstant, "", 0, 0, 0, ModelDate{});
    d.SetChannelParams(1, 1, {}, 1, 0, Values(3, 3, 5000, 50), 100, 100, 2, true);
    d.SetChannelParams(2, 1, {}, 1, 0, Values(3, 3, 5000, 50), 100, 100, 2, false);
    r.Fix(1, 2, 0);
    r.Fix(2, 2, 0);
    const ConnectionFlagMap flags{{1, 1}};
    d.SetConnectionFlags(&flags);
    r.Bind(0);
    r.Runoff(0, 1) = 2;
    r.Runoff(0, r.n + 1) = 3;  // the inflow's slot
    r.Step();
    // subbasin 1's share of the outlet is its depth at once; the inflow's water still travels
    const double share = d.GetChannel(1).areaShare;
    EXPECT_NEAR(r.Outlet(1), share * 2, 1e-12);
    EXPECT_EQ(d.StepBalance(2).outflow[0], 0);
}

TEST(ChannelStep, TributaryGroupWithoutWaterCarriesNoConcentration) {
    // SUMTRIB 1&2 into 3: the group's water is the area-weighted mean; without water its
    // concentration is 0, not 0/0
    struct Case {
        double q1, q2, c1, c2, water, conc;
    } cases[] = {{2, 4, 10, 40, (0.2 * 2 + 0.6 * 4) / 0.8, (0.2 * 2 * 10 + 0.6 * 4 * 40) / (0.2 * 2 + 0.6 * 4)},
                 {0, 0, 10, 40, 0, 0}};
    for (const Case& c : cases) {
        Reach r({0.2, 0.6, 0.2}, 1, 1);
        r.tracers[1].radioactive = 0;
        Editable& d = r.Make(3, Counts(0, 1, 0));
        d.SetChannelParams(1, 1, {2}, 1, 0, Values(0, 0, 1000, 80), 100, 100, 2, true);
        r.Fix(1, 0, 0);
        r.Bind(0);
        r.Runoff(0, 1) = c.q1;
        r.Runoff(0, 2) = c.q2;
        r.Runoff(1, 1) = c.c1;
        r.Runoff(1, 2) = c.c2;
        r.Step();
        EXPECT_NEAR(r.flows.subIntervalFlow[0][1][1], c.water, 1e-12);
        EXPECT_NEAR(r.flows.subIntervalFlow[1][1][1], c.conc, 1e-12);
        EXPECT_TRUE(std::isfinite(r.flows.routedFlow[1][3]));
    }
}

TEST(ChannelStep, TracersKeepTheirConcentrationUnlessTheyDecay) {
    // steady water at concentration 5 through a channel with a delay: a tracer that does not decay
    // leaves at 5; a decaying one without a half-life leaves at 0; one with a half-life below 5
    struct Case {
        int radioactive;
        double halfLife;
        bool kept, lost;
    } cases[] = {{0, -9999, true, false}, {1, 0, false, true}, {1, 0.5, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("radioactive " + std::to_string(c.radioactive) + ", half-life " + std::to_string(c.halfLife));
        Reach r({1, 0}, 2, 1);
        r.tracers[1].radioactive = c.radioactive;
        r.tracers[1].half_time = c.halfLife;
        // the routing model's factor per step: 0 for a decaying tracer without half-life
        r.stepDecay[1] = c.radioactive != 1 ? 1.0 : c.halfLife > 0 ? std::pow(2.0, -(60.0 / 1440) / c.halfLife) : 0.0;
        Editable& d = r.Make(2, Counts(1, 0, 0));
        d.SetChannelParams(1, 1, {}, 2, 0, Values(2, 2, 5000, 100), 100, 100, 2, true);
        r.Fix(1, 4, 0.2);
        r.Bind(3, 5);
        for (int s = 0; s < 40; ++s) r.Step();
        const double out = r.flows.routedFlow[1][2];
        if (c.kept) { EXPECT_NEAR(out, 5, 1e-12); }
        if (c.lost) { EXPECT_EQ(out, 0); }
        if (!c.kept && !c.lost) {
            EXPECT_GT(out, 0);
            EXPECT_LT(out, 5 * std::pow(2.0, -(2 * 60.0 / 1440) / c.halfLife));  // at least the delay's decay
        }
    }
}

TEST(ChannelStep, ConcentrationHelpers) {
    struct Case {
        double a, b, c, d, mixed;
    } cases[] = {{2, 4, 1, 3, 3.5}, {2, 4, -1, 3, 3.5}, {2, 4, 0, 0, 0}, {5, 9, 2, 0, 5}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(routingclass::MixConcentrations(c.a, c.b, c.c, c.d), c.mixed);
    EXPECT_DOUBLE_EQ(routingclass::TracerLoad(3, 4), 12);
    EXPECT_DOUBLE_EQ(routingclass::EnrichConcentration(3, 4, 1), 4);
    EXPECT_DOUBLE_EQ(routingclass::EnrichConcentration(3, 4, 4), 0);
}

TEST(ChannelStep, DescriptionWithoutChannelsPassesItsOwnRunoff) {
    Reach r({0.4, 0.6}, 3);
    Editable& d = r.Make(2, Counts(0, 0, 0));
    (void)d;
    r.Bind(0);
    r.Runoff(0, 2) = 5;
    r.Step();
    EXPECT_NEAR(r.flows.routedFlow[0][2], 5, 1e-12);
}

TEST(ChannelStep, IrrigationAtTheReachesAndAtTheOutlet) {
    // withdrawal record per subbasin: sx the wanted withdrawal (mm), rel its weight; a record or
    // subbasin without area takes nothing and leaves no inf or NaN
    for (double rel : {0.5, 0.0, -1.0}) {
        for (bool dated : {true, false}) {
            SCOPED_TRACE("rel " + std::to_string(rel) + (dated ? " dated" : " undated"));
            Reach r({0.5, 0.5}, 1);
            Editable& d = r.Make(2, Counts(1, 0, 0));
            d.SetChannelParams(1, 1, {}, 1, 0, Values(0, 0, 1000, 50), 100, 100, 2, true);
            r.Fix(1, 0, 0);
            std::vector<std::vector<double>> limit(1, std::vector<double>(3, 0.0)), fromReservoirs = limit;
            std::vector<double*> limitRows{limit[0].data()}, reservoirRows{fromReservoirs[0].data()};
            d.SetIrrigationArrays(limitRows.data(), reservoirRows.data());
            std::vector<ZoneRecord> records(3);
            records[1].sx = 0.25;
            records[1].rel = 0.5;
            records[2].sx = 1;
            records[2].rel = rel;
            d.SetIrrigationTable(records.data());
            r.Bind(4);
            r.Step(dated);
            const double outlet = r.flows.routedFlow[0][2];
            EXPECT_TRUE(std::isfinite(outlet));
            if (!dated) {
                EXPECT_EQ(limit[0][1], 0);
                EXPECT_EQ(limit[0][2], 0);
                EXPECT_NEAR(outlet, 4, 1e-12);
                continue;
            }
            // the reach of subbasin 1: its first sub-interval before the withdrawal, which then lowers it
            EXPECT_NEAR(limit[0][1], 4, 1e-12);
            const double routedBefore = 0.5 * 4 + 0.5 * (4 - 0.25);
            if (rel > 0) {
                EXPECT_NEAR(limit[0][2], 1.0 / rel * routedBefore, 1e-12);
                EXPECT_NEAR(outlet, routedBefore - rel * 1, 1e-12);
            } else {
                EXPECT_EQ(limit[0][2], 0);
                EXPECT_NEAR(outlet, routedBefore, 1e-12);
            }
        }
    }
}

TEST(ChannelStep, AnOutletWhoseFlowFellBelowTheLimitGivesWhatReachedItAndOwesTheRest) {
    // 2 mm at the outlet of a description without channels (50 km2, 2 sub-intervals); the river
    // withdrawal w there and the irrigation asked of its reservoir (mm) were set by the limits of the
    // step before. What the flow and the reservoir lack the outlet owes: its outflow after the
    // reservoir gives it as far as it goes, the next step's flow first (no withdrawal then); no flow
    // falls below 0 and a reservoir sees no negative inflow (m3/s and back: 1e-8 of the value)
    const double dt = 60, area = 50;
    auto mm = [&](double m3) { return teval::routing::DischargeToMm(m3 / (dt * 60), area, dt); };
    struct Case {
        bool reservoir;
        double w, fromReservoir, holds;  // holds: the irrigation the reservoir can give, as mm
        double inflow, outlet, owed;     // mm: the reservoir's inflow, the outflow, the debt of the step
        double next;                     // mm: the outflow of the next step
    } cases[] = {
        {false, 0.5, 0, 0, -1, 1.5, 0, 2},
        {false, 3, 0, 0, -1, 0, 1, 1},
        {true, 0.5, 0, 0, 1.5, 0.75, 0, 1},
        {true, 3, 0, 0, 0, 0, 1, 0.5},
        {true, 0.5, 0.4, 1, 1.5, 0.75, 0, 1},
        {true, 0.5, 0.4, 0.1, 1.5, 0.75 - 0.3, 0, 1},
        {true, 0.5, 1, 0, 1.5, 0, 0.25, 0.875},
        {true, 3, 0.4, 0, 0, 0, 1.4, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reservoir ? "reservoir" : "no reservoir") + ", w " + std::to_string(c.w) +
                     ", from the reservoir " + std::to_string(c.fromReservoir) + ", it holds " + std::to_string(c.holds));
        Reach r({0.5, 0.5}, 2);
        Editable& d = r.Make(2, Counts(0, 0, 0), area);
        routingtest::StandInReservoir* sp = nullptr;
        if (c.reservoir) {
            auto res = std::make_unique<routingtest::StandInReservoir>();
            sp = res.get();
            const double m3 = teval::routing::MmToDischarge(c.holds, area, dt) * dt * 60;
            sp->holds = m3;
            d.AddReservoir(std::move(res));
        }
        std::vector<double> limit(3, 0.0), fromReservoirs(3, 0.0);
        fromReservoirs[2] = c.fromReservoir;
        std::vector<double*> limitRows{limit.data()}, reservoirRows{fromReservoirs.data()};
        d.SetIrrigationArrays(limitRows.data(), reservoirRows.data());
        std::vector<ZoneRecord> records(3);
        records[2].sx = c.w;
        records[2].rel = 0.5;
        d.SetIrrigationTable(records.data());
        r.Bind(0);
        r.Runoff(0, 2) = 2;
        r.Step();
        EXPECT_NEAR(limit[2], 2, 1e-12);  // the flow before the withdrawal
        if (sp) {
            EXPECT_NEAR(mm(sp->inflow * dt * 60), c.inflow, 1e-7);
        }
        EXPECT_NEAR(r.flows.routedFlow[0][2], c.outlet, 1e-7);
        for (int k = 1; k <= 2; ++k) EXPECT_NEAR(r.Outlet(k), c.outlet, 1e-7) << k;
        EXPECT_NEAR(r.flows.debt[2], c.owed, 1e-7);
        // the next step draws nothing: the outlet's flow gives the debt before the reservoir
        limit[2] = fromReservoirs[2] = records[2].sx = 0;
        if (sp) sp->irrigationVolume = 0;
        r.Runoff(0, 2) = 2;
        r.Step();
        EXPECT_NEAR(r.flows.routedFlow[0][2], c.next, 1e-7);
        EXPECT_EQ(r.flows.debt[2], 0);
    }
}

TEST(ChannelStep, AReservoirGivesTheIrrigationWhatTheSubbasinsCellsBook) {
    // the irrigation asks 1 mm over the subbasin's own 30 km2 of the outlet's reservoir, which holds
    // 60000 m3: it gives 30000 m3 and leaves a limit of 2 mm over the subbasin, whether the subbasin
    // is its description's whole catchment or a third of it (two tributaries of 30 km2 each); the
    // headwater's values are those of a depth over the catchment, bit for bit
    const double dt = 60;
    for (int tributaries : {0, 2}) {
        SCOPED_TRACE(std::to_string(tributaries) + " tributaries");
        Reach r({0.3, 0.3, 0.3}, 1);
        Editable& d = r.Make(3, Counts(tributaries, 0, 0), 30.0 * (1 + tributaries));
        for (int m = 1; m <= tributaries; ++m) {
            d.SetChannelParams(m, m, {}, 1, 0, Values(0, 0, 1000, 30), 100, 100, 2, true);
            r.Fix(m, 0, 0);
        }
        auto res = std::make_unique<routingtest::StandInReservoir>();
        routingtest::StandInReservoir& sp = *res;
        sp.volume = 60000;
        d.AddReservoir(std::move(res));
        std::vector<double> limit(4, 0.0), fromReservoirs(4, 0.0);
        fromReservoirs[3] = 1;
        std::vector<double*> limitRows{limit.data()}, reservoirRows{fromReservoirs.data()};
        d.SetIrrigationArrays(limitRows.data(), reservoirRows.data());
        std::vector<ZoneRecord> records(4);
        for (int j = 1; j <= 3; ++j) records[static_cast<std::size_t>(j)].rel = 0.3;
        records[3].sx = 1;  // all of it from the reservoir
        d.SetIrrigationTable(records.data());
        r.Bind(1);
        r.Step();
        const double outletArea = 30.0 * (1 + tributaries);
        EXPECT_NEAR(sp.irrigationVolume, 30000, 1e-8 * 30000);  // 16.6666667 for 1000 / 60
        EXPECT_NEAR(fromReservoirs[3], 2, 1e-9);
        if (tributaries == 0) {
            EXPECT_EQ(sp.irrigationVolume, dt * 60 * teval::routing::MmToDischarge(1, outletArea, dt));
            EXPECT_EQ(fromReservoirs[3], teval::routing::DischargeToMm(60000 / 60 / dt, outletArea, dt));
        }
    }
}

// the elements at the outlet, through stand-ins
TEST(ChannelStep, ElementsAtTheOutlet) {
    const double dt = 60, area = 50;
    // an abstraction without reservoir lowers the outlet and feeds the slot of its inflow in m3/s
    {
        Reach r({0.5, 0.5}, 2);
        Editable& d = r.Make(2, Counts(0, 0, 0), area);
        auto a = std::make_unique<routingtest::StandInAbstraction>();
        a->amount = 0.75;
        routingtest::StandInAbstraction& al = *a;
        d.AddAbstraction(std::move(a));
        r.zl = 1;  // room for the slot of inflow 1
        r.Bind(0);
        r.Runoff(0, 2) = 3;
        r.Step();
        EXPECT_NEAR(r.flows.routedFlow[0][2], 3 * d.GetChannel(0).areaShare - 0.75, 1e-12);
        EXPECT_NEAR(r.flows.routedFlow[0][3], teval::routing::MmToDischarge(0.75, area, dt), 1e-12);
        EXPECT_NEAR(r.flows.subIntervalFlow[0][2][3], teval::routing::MmToDischarge(0.75, area, dt), 1e-12);
        EXPECT_EQ(d.GetAbstractionSum(), 0.75);
        ASSERT_EQ(al.rows.size(), 1u);
        r.Step(false);  // a step without date writes no row
        EXPECT_EQ(al.rows.size(), 1u);
    }
    // with a reservoir the outlet is its outflow; a mode-8 abstraction gets the reservoir's rate
    {
        Reach r({0.5, 0.5}, 1);
        Editable& d = r.Make(2, Counts(0, 0, 0), area);
        auto res = std::make_unique<routingtest::StandInReservoir>();
        routingtest::StandInReservoir& sp = *res;
        auto a = std::make_unique<routingtest::StandInAbstraction>();
        a->mode = 8;
        a->rate = 0.3;
        d.AddAbstraction(std::move(a));
        d.AddReservoir(std::move(res));
        r.zl = 1;
        r.Bind(0);
        r.Runoff(0, 2) = 2;
        r.Step();
        const double q = teval::routing::MmToDischarge(2 * d.GetChannel(0).areaShare, area, dt);
        EXPECT_NEAR(sp.inflow, q, 1e-9);
        EXPECT_NEAR(r.flows.routedFlow[0][2], teval::routing::DischargeToMm(q / 2, area, dt), 1e-12);
        EXPECT_NEAR(r.flows.routedFlow[0][3], 0.3, 1e-12);
        EXPECT_EQ(sp.abstractionVolume, 0);
        EXPECT_EQ(sp.rowsWritten, 1);
        std::vector<OutletReservoir*> list;
        d.CollectReservoirs(list);
        EXPECT_EQ(list, std::vector<OutletReservoir*>{&sp});
    }
}

TEST(ChannelStep, AReservoirThatGivesLessThanAskedCutsItsAbstractionsInTheirOrder) {
    // three abstractions of 0.3, 0.2 and 0.1 mm at a reservoir's outlet (50 km2), one of each mode in
    // turn, ahead of a fed one (mode 8). The reservoir's balance gives them what it holds after this
    // step's vertical exchange: the first keeps its amount, the later ones are cut first; the rows,
    // the slots of the internal ones and the rate of the fed one hold what was given, never below 0
    const double dt = 60, area = 50, dts = dt * 60;
    auto m3 = [&](double mm) { return teval::routing::MmToDischarge(mm, area, dt) * dts; };
    struct Case {
        double holds;           // mm the reservoir gives its abstractions at most
        double given[3];        // mm each is given
    } cases[] = {
        {1, {0.3, 0.2, 0.1}},     // all it was asked: the rows unchanged
        {0.6, {0.3, 0.2, 0.1}},   // exactly what was asked
        {0.4, {0.3, 0.1, 0}},
        {0.25, {0.25, 0, 0}},
        {0, {0, 0, 0}},
    };
    for (int mode : {3, 4, 5, 6, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", holds " + std::to_string(c.holds));
            Reach r({0.5, 0.5}, 2);
            Editable& d = r.Make(2, Counts(0, 0, 0), area);
            std::vector<routingtest::StandInAbstraction*> al;
            const double amounts[3] = {0.3, 0.2, 0.1};
            for (int l = 0; l < 3; ++l) {
                auto a = std::make_unique<routingtest::StandInAbstraction>();
                a->code = l + 1;
                a->mode = mode;
                a->amount = amounts[l];
                al.push_back(a.get());
                d.AddAbstraction(std::move(a));
            }
            auto fed = std::make_unique<routingtest::StandInAbstraction>();
            fed->code = 4;
            fed->mode = 8;
            fed->rate = 0.01;
            routingtest::StandInAbstraction& eight = *fed;
            d.AddAbstraction(std::move(fed));
            auto res = std::make_unique<routingtest::StandInReservoir>();
            routingtest::StandInReservoir& sp = *res;
            sp.holdsForAbstractions = m3(c.holds);
            d.AddReservoir(std::move(res));
            r.zl = 4;  // the slots of inflows 1..4
            r.Bind(0);
            r.Runoff(0, 2) = 2;
            r.Step();
            EXPECT_EQ(sp.abstractionVolume, dts * teval::routing::MmToDischarge(0.6, area, dt));
            for (int l = 0; l < 3; ++l) {
                SCOPED_TRACE("abstraction " + std::to_string(l + 1));
                const double q = teval::routing::MmToDischarge(c.given[l], area, dt);
                ASSERT_EQ(al[static_cast<std::size_t>(l)]->rows.size(), 1u);
                const double row = al[static_cast<std::size_t>(l)]->rows[0][0];
                if (c.holds >= 0.6) {
                    EXPECT_EQ(row, teval::routing::MmToDischarge(amounts[l], area, dt));
                } else {
                    EXPECT_NEAR(row, q, 1e-12);
                }
                EXPECT_GE(row, 0);
                const std::size_t slot = static_cast<std::size_t>(2 + l + 1);
                const double fedSlot = mode == 3 || mode == 6 ? row : 0.0;
                EXPECT_EQ(r.flows.routedFlow[0][slot], fedSlot);
                for (int k = 1; k <= 2; ++k) EXPECT_EQ(r.flows.subIntervalFlow[0][static_cast<std::size_t>(k)][slot], fedSlot);
            }
            double booked = 0;
            for (auto* a : al) booked += a->rows[0][0] * dts;
            EXPECT_LE(booked, std::min(m3(c.holds), m3(0.6)) * (1 + 1e-12));
            // the fed abstraction takes its rate inside the reservoir's sub-steps, apart from these
            EXPECT_EQ(r.flows.routedFlow[0][6], 0.01);
            ASSERT_EQ(eight.rows.size(), 1u);
            // a step without date (the initial routing) hands the amounts on as they are
            r.Runoff(0, 2) = 2;
            r.Step(false);
            for (int l = 0; l < 3; ++l) {
                if (mode == 3 || mode == 6) {
                    EXPECT_EQ(r.flows.routedFlow[0][static_cast<std::size_t>(2 + l + 1)],
                              teval::routing::MmToDischarge(amounts[l], area, dt));
                }
            }
        }
    }
}

}  // namespace
