// The start state of the soil model from the topographic index, and its flow-time zones.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/topmodel/topmodel_basin.h"

using namespace topmodeltest;

namespace {

// One subbasin of 200 cells in a row, index 4 + 0.03 i.
BasinSpec IndexLine(const Rows& weights = {}) {
    BasinSpec b;
    std::vector<double> index;
    // The even spacing fixes the unweighted mean index at 4 + 0.03 * 99.5 = 6.985, with no two
    // cells alike, so each cell gets a deficit of its own.
    for (int i = 0; i < 200; ++i) index.push_back(4 + 0.03 * i);
    b.zones = Line(std::vector<double>(200, 1));
    b.index = Line(index);
    b.weights = weights;
    return b;
}

}  // namespace

TEST(TopmodelStart, DeficitBaseflowAndSaturatedShareFollowTheIndex) {
    std::vector<double> halfToOneAndHalf;
    // 37 and 200 share no factor, so i * 37 % 200 takes each value from 0 to 199 once. The weights
    // thus run from 0.5 to 1.5 in an order unrelated to the rising index, which shifts the
    // weighted mean away from a plain one.
    for (int i = 0; i < 200; ++i) halfToOneAndHalf.push_back(0.5 + (i * 37 % 200) / 199.0);
    for (const Rows& weights : {Rows{}, Line(halfToOneAndHalf)}) {
        // No step is run: everything compared below is the state left by setting up the model.
        Basin b(IndexLine(weights));
        ASSERT_EQ(b.status, 0) << b.Console();
        const bodenmodellklasse& m = *b.model;
        double sw = 0, swl = 0;
        for (int i = 0; i < 200; ++i) {
            const double w = weights.empty() ? 1 : weights[0][i];
            sw += w;
            swl += w * (4 + 0.03 * i);
        }
        // The expected mean is weighted by cell. S / mm = 30 / 20 = 1.5 is the distance above the
        // mean index at which a cell's deficit reaches zero.
        const double meanIndex = swl / sw, mm = 20, S = 0.3 * 100, dt = 60;
        EXPECT_NEAR(m.GetMeanIndex(1), meanIndex, 1e-12 * meanIndex);
        const double Q0 = 6e7 * dt * 1e-7 * std::exp(-meanIndex);
        EXPECT_NEAR(m.GetQ0(1), Q0, 1e-12 * Q0);
        EXPECT_NEAR(m.GetSDmean(1), S, 1e-12 * S);
        EXPECT_NEAR(b.model->GetQg()[0][1], Q0 * std::exp(-S / mm), 1e-12 * Q0 * std::exp(-S / mm));
        double** SD = b.Grid("saturation_deficite");
        double saturated = 0, expected = 0;
        for (int i = 0; i < 200; ++i) {
            const double w = weights.empty() ? 1 : weights[0][i];
            const double lambda = 4 + 0.03 * i;
            // The model's grids count rows and columns from 1, hence i + 1. A cell above the mean
            // index starts with less than the mean deficit S, and the value may go below zero.
            EXPECT_NEAR(SD[1][i + 1], S - mm * (lambda - meanIndex), 1e-12 * S);
            if (SD[1][i + 1] <= 0) saturated += w;
            if (lambda >= meanIndex + S / mm) expected += w;
        }
        // Both sums add the same weights in the same order, so they agree only if the deficit and
        // the index threshold pick out the same share.
        EXPECT_DOUBLE_EQ(saturated, expected);
        if (weights.empty()) {
            // The threshold is 6.985 + 1.5 = 8.485. Cell 149 (index 8.47) keeps a deficit of 0.3,
            // cell 150 (8.50) has -0.3, so the 50 cells from 150 to 199 are saturated: 50 / 200.
            EXPECT_DOUBLE_EQ(saturated / sw, 0.25);
        }
    }
}

TEST(TopmodelFlowTimes, WithoutTheGridEverySubbasinHasOneZoneAndTheLogSaysSo) {
    BasinSpec spec;
    spec.zones = Rows{{1, 1, 2}, {2, 3, ND}};
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(b.model->GetMaxzeit(k), 1);
        // Zones are counted from 1 in the queue, so a single zone needs two elements; it then
        // carries the whole share.
        ASSERT_EQ(b.model->GetQueue(k).size(), 2u);
        EXPECT_EQ(b.model->GetQueue(k)[1].rel, 1);
    }
    EXPECT_EQ(testsupport::ReadFile(b.dir.file("modell.log")),
              "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
    EXPECT_TRUE(b.HasEntry(3, "Warning! There was no flow travel time grid for surface runoff read in")) << b.Console();
}

TEST(TopmodelFlowTimes, TimesBecomeZonesSharesAndCumulatedQueues) {
    // subbasin 1: 150 s (zone 1), 3601 s and 7200 s (zone 2); subbasin 2: 60 s and 3 h
    BasinSpec spec;
    spec.zones = Rows{{1, 1, 1, 2, 2}};
    spec.grids = {{"flow_times", Rows{{150, 3601, 7200, 60, 10800}}}};
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    EXPECT_EQ(b.model->GetMaxzeit(1), 2);
    EXPECT_EQ(b.model->GetMaxzeit(2), 3);
    // The grid read in as seconds now holds zone numbers under the same name. A zone includes its
    // upper limit: 7200 s is still zone 2, while 3601 s has just left zone 1.
    double** zones = b.Grid("flow_times");
    EXPECT_EQ(zones[1][1], 1);
    EXPECT_EQ(zones[1][2], 2);
    EXPECT_EQ(zones[1][3], 2);
    EXPECT_EQ(zones[1][4], 1);
    EXPECT_EQ(zones[1][5], 3);
    const auto& q = b.model->GetQueue(1);
    EXPECT_DOUBLE_EQ(q[1].rel, 1.0 / 3);
    EXPECT_DOUBLE_EQ(q[2].rel, 2.0 / 3);
    // Unlike rel, which is the share of one zone, n counts the cells of this zone and of all later
    // ones: 1 + 2 = 3, then 2.
    EXPECT_EQ(q[1].n, 3);
    EXPECT_EQ(q[2].n, 2);
    EXPECT_EQ(q[1].RelCellSum, 3);
    EXPECT_EQ(q[1].zonenwert, 1);
    EXPECT_EQ(q[2].zonenwert, 2);
    EXPECT_EQ(q[1].sx, 0);
    // the far cell of subbasin 2 counts in every zone up to its own
    const auto& q2 = b.model->GetQueue(2);
    EXPECT_EQ(q2[1].n, 2);
    EXPECT_EQ(q2[2].n, 1);
    EXPECT_EQ(q2[3].n, 1);
    EXPECT_EQ(q2[2].rel, 0);
    EXPECT_EQ(q2[3].rel, 0.5);
    EXPECT_EQ(
        testsupport::ReadFile(b.dir.file("modell.log")),
        "Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.333\t0.667\nTG\t   2\t(  3\tZonen):\t0.500\t0.000\t0.500\n");
}

// NODATA, zero and negative times are accepted: these cells go to zone 1 and are counted in a
// message, and the set-up still succeeds.
TEST(TopmodelFlowTimes, CellsWithoutATravelTimeReachTheOutletAtOnce) {
    BasinSpec spec;
    spec.zones = Rows{{1, 1, 1, 1}};
    spec.grids = {{"flow_times", Rows{{ND, 0, -5, 7200}}}};
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    double** zones = b.Grid("flow_times");
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(zones[1][c], 1);
    EXPECT_EQ(zones[1][4], 2);
    EXPECT_TRUE(b.HasEntry(2, "3 cells of the flow travel time grid flow_times.asc hold no positive travel time"))
        << b.Console();
}

TEST(TopmodelFlowTimes, Failures) {
    struct Case {
        const char* what;
        Rows weights, flowTimes;
        bool logIsDirectory;
        int code;
        const char* message;
    };
    // In the first case both cells of subbasin 1 have valid times but weights adding up to 0. In
    // the second they both fall into zone 2, leaving zone 1 empty. The third needs no grid, since
    // the log is written without one too.
    const Case cases[] = {
        {"zones without weight", Rows{{0, 0, 1}}, Rows{{60, 60, 60}}, false, 6,
         "all cells in flow time grid flow_times.asc, sub basin 1 are NODATA!"},
        {"no cell in the first zone", Rows{}, Rows{{7200, 7200, 60}}, false, 61,
         "Error in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
        {"log not writable", Rows{}, Rows{}, true, 5, "logdatei laesst sich nicht oeffnen"},
    };
    for (const Case& c : cases) {
        BasinSpec spec;
        spec.zones = Rows{{1, 1, 2}};
        spec.weights = c.weights;
        if (!c.flowTimes.empty()) spec.grids = {{"flow_times", c.flowTimes}};
        // Set-up is held back until Make(), because the directory that blocks the log's file name
        // must exist before the model tries to open it.
        Basin b(spec, false);
        if (c.logIsDirectory) std::filesystem::create_directory(b.dir.file("modell.log"));
        b.Make();
        EXPECT_EQ(b.status, c.code) << c.what << "\n" << b.Console();
        EXPECT_TRUE(b.HasEntry(0, c.message)) << c.what << "\n" << b.Console();
    }
}
