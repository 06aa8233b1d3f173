// A routing description: the worked channel's table file against the script's, the names and titles
// of the table files, area shares against hand sums, the translation positions filled at the start
// of the run, and its release.
#include "routing/routingclass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/testsupport.h"

using teval::routing::ChannelValues;
using testsupport::CapturedStream;
using testsupport::ReadFile;
using testsupport::ScratchDir;

namespace {

ChannelValues Values(double km, double kf, double wm, double wf, double d, double mm, double mf, double s, double l,
                     double a) {
    ChannelValues v;
    v.storageMain = km;
    v.storageFlood = kf;
    v.widthMain = wm;
    v.widthFlood = wf;
    v.depthMain = d;
    v.manningMain = mm;
    v.manningFlood = mf;
    v.slope = s;
    v.length = l;
    v.area = a;
    return v;
}

const ChannelValues kWorked = Values(0.5, 2, 10, 40, 1.5, 30, 15, 0.002, 5000, 80);

// Subbasins with the given codes (ranked in that order) and area fractions of a basin of total km2.
struct Basin {
    ScratchDir dir;
    CapturedStream cs{dir};
    std::vector<int> codes;
    std::vector<int> index;
    ReleaseRecord abfrel;

    Basin(std::vector<int> c, std::vector<double> fractions, double total) : codes(std::move(c)) {
        index.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
        abfrel.RelativeArea = {total};
        abfrel.Factor = {1};
        for (std::size_t i = 0; i < codes.size(); ++i) {
            index[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
            abfrel.RelativeArea.push_back(fractions[i]);
            abfrel.Factor.push_back(1);
        }
    }
    DescriptionSettings Settings(int code, teval::routing::EntryCounts counts, double basinArea = 100,
                                 double areaFactor = 1) {
        DescriptionSettings s;
        s.messages = cs.ds.get();
        s.subbasinCount = static_cast<int>(codes.size());
        s.dt = 60;
        s.basinArea = basinArea;
        s.areaFactor = areaFactor;
        s.counts = counts;
        s.code = code;
        s.abfrel = &abfrel;
        s.codeIndex = index.data();
        s.largestCode = codes.back();
        return s;
    }
    std::unique_ptr<routingclass> Make(const DescriptionSettings& s) {
        int error = -1;
        auto d = std::make_unique<routingclass>(error, s);
        EXPECT_EQ(error, 0);
        return d;
    }
    std::string Console() const { return cs.console.str(); }
};

teval::routing::EntryCounts Counts(int ol, int sumtrib = 0, int amp = 0, int zl = 0) {
    teval::routing::EntryCounts c;
    c.ol = ol;
    c.sumtrib = sumtrib;
    c.amp = amp;
    c.zl = zl;
    return c;
}

}  // namespace

TEST(RoutingDescription, WorkedChannelTableEqualsTheScriptsFile) {
    Basin b({1, 2, 3}, {0.3, 0.3, 0.4}, 200);
    auto d = b.Make(b.Settings(3, Counts(1)));
    EXPECT_EQ(d->SetChannelParams(1, 1, {}, 4, 0, kWorked, 1, 5000, 30, true), 56);
    d->WriteWQTables(b.dir.path());
    const std::string expected = ReadFile(std::string(TEVAL_ROUTING_TEST_DATA) + "/wq_table.worked");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadFile(b.dir.file("wq_table.001")), expected);
    // the storage constants are kept as their factors
    EXPECT_DOUBLE_EQ(d->GetChannel(1).recessionMain, std::exp(-2.0));
    EXPECT_DOUBLE_EQ(d->GetChannel(1).recessionFlood, std::exp(-0.5));
    EXPECT_EQ(d->MaxStorageElements(0), 56);
    EXPECT_EQ(d->MaxStorageElements(80), 80);
    EXPECT_EQ(d->MaxStorageElements(-4), 56);
    EXPECT_EQ(d->GetTableIndex(1, 18.5), 31);
}

TEST(RoutingDescription, StorageConstantsAreHoursAtAnyStep) {
    // the factor of one step is exp(-(dt/60)/k), at 60 minutes exp(-1/k) bit for bit, and the table
    // prints the hours back
    for (double dt : {15.0, 60.0, 1440.0}) {
        SCOPED_TRACE("dt " + std::to_string(dt));
        Basin b({1, 2, 3}, {0.3, 0.3, 0.4}, 200);
        DescriptionSettings s = b.Settings(3, Counts(1));
        s.dt = dt;
        auto d = b.Make(s);
        d->SetChannelParams(1, 1, {}, 4, 0, Values(2, 6, 10, 40, 1.5, 30, 15, 0.002, 5000, 80), 1, 5000, 30, true);
        const teval::routing::Channel& c = d->GetChannel(1);
        EXPECT_DOUBLE_EQ(c.recessionMain, std::exp(-(dt / 60) / 2));
        EXPECT_DOUBLE_EQ(c.recessionFlood, std::exp(-(dt / 60) / 6));
        if (dt == 60) {
            EXPECT_EQ(c.recessionMain, std::exp(-1 / 2.0));
            EXPECT_EQ(c.recessionFlood, std::exp(-1 / 6.0));
        }
        d->WriteWQTables(b.dir.path());
        const std::string table = ReadFile(b.dir.file("wq_table.001"));
        EXPECT_NE(table.find("storage constant mean channel [h] :    2.00\n"), std::string::npos) << table;
        EXPECT_NE(table.find("storage constant flood plain [h]  :    6.00\n"), std::string::npos) << table;
    }
    // at a daily step a constant of 0.02 h leaves a factor of 0: the table still prints the constant
    Basin b({1, 2, 3}, {0.3, 0.3, 0.4}, 200);
    DescriptionSettings s = b.Settings(3, Counts(1));
    s.dt = 1440;
    auto d = b.Make(s);
    d->SetChannelParams(1, 1, {}, 4, 0, Values(0.02, 0.01, 10, 40, 1.5, 30, 15, 0.002, 5000, 80), 1, 5000, 30, true);
    EXPECT_EQ(d->GetChannel(1).recessionMain, 0.0);
    d->WriteWQTables(b.dir.path());
    const std::string table = ReadFile(b.dir.file("wq_table.001"));
    EXPECT_NE(table.find("storage constant mean channel [h] :    0.02\n"), std::string::npos) << table;
    EXPECT_NE(table.find("storage constant flood plain [h]  :    0.01\n"), std::string::npos) << table;
}

TEST(RoutingDescription, TableFilesAreNamedByFlowIndexOrInflowCode) {
    // codes 10, 20, 30, 40 at flow indexes 1..4
    Basin b({10, 20, 30, 40}, {0.1, 0.2, 0.3, 0.4}, 100);
    auto d = b.Make(b.Settings(40, Counts(1, 1, 2, 1), 100, 2));
    const ChannelValues v = Values(1, 5, 3, 20, 0.8, 25, 10, 0.01, 2000, 12);
    d->SetChannelParams(1, 30, {}, 2, 0, v, 2, 800, 10, true);
    d->SetChannelParams(2, 10, {20, 30}, 2, 0, v, 2, 800, 10, true);
    d->SetZuflussModus(3, 2, kInflowConstant, "", 0, 1.5, 0, ModelDate{});
    d->SetChannelParams(3, 2, {}, 2, 0, v, 2, 800, 10, false);
    d->WriteWQTables(b.dir.path());
    struct Case {
        const char* file;
        const char* title;
        double divisor;
    };
    for (const Case& c :
         {Case{"wq_table.003", "waterlevel-discharge-table for the channel of subbasin 30 to the outlet of subbasin 40\n", 2},
          Case{"wq_table.001",
               "waterlevel-discharge-table for the channel of subbasins 10, 20 and 30 to the outlet of subbasin 40\n", 2},
          Case{"wq_tabZL.002", "waterlevel-discharge-table for the channel of inflow 2 to the outlet of subbasin 40\n",
               1}}) {
        SCOPED_TRACE(c.file);
        const std::string text = ReadFile(b.dir.file(c.file));
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.title);
        // the last row's discharge: 800 l/s/km2 over 12 km2, divided by the area factor for subbasins only
        char q[32];
        std::snprintf(q, sizeof q, " %7.2f ", 800.0 / 1000 * 12 / c.divisor);
        const std::string last = text.substr(text.rfind("\n 11 ") + 1);
        EXPECT_NE(last.find(q), std::string::npos) << last;
    }
    EXPECT_DOUBLE_EQ(d->GetChannel(3).table.discharge[11], 9.6);
    EXPECT_EQ(d->InflowCode(1), 2);
    EXPECT_EQ(d->InflowMode(1), kInflowConstant);
    EXPECT_EQ(d->InflowValue(0, 1), 1.5);
}

TEST(RoutingDescription, ATableFileThatCannotBeOpenedIsReportedAndSkipped) {
    Basin b({1, 2, 3}, {0.3, 0.3, 0.4}, 200);
    auto d = b.Make(b.Settings(3, Counts(2)));
    d->SetChannelParams(1, 1, {}, 4, 0, kWorked, 1, 5000, 30, true);
    d->SetChannelParams(2, 2, {}, 4, 0, kWorked, 1, 5000, 30, true);
    // a directory where the first file would go
    ASSERT_EQ(mkdir(b.dir.file("wq_table.001").c_str(), 0755), 0);
    EXPECT_NO_THROW(d->WriteWQTables(b.dir.path()));
    EXPECT_NE(b.Console().find("error opening file wq_table.001 (check user rights or disk space)"),
              std::string::npos);
    EXPECT_FALSE(ReadFile(b.dir.file("wq_table.002")).empty());
}

TEST(RoutingDescription, AreaSharesAgainstHandSums) {
    struct Case {
        const char* name;
        double basinArea;
        bool adjusted;
    };
    for (const Case& c : {Case{"equal", 60, false}, Case{"within 0.001 km2", 60.0009, false},
                          Case{"above", 60.002, true}, Case{"below", 59.9, true}}) {
        SCOPED_TRACE(c.name);
        // 100 km2: subbasins 10, 20, 30, 40 with 10, 20, 30, 40 km2; 30 takes 10 and 20, 40 takes 30
        Basin b({10, 20, 30, 40}, {0.1, 0.2, 0.3, 0.4}, 100);
        auto upper = b.Make(b.Settings(30, Counts(2), c.basinArea, 1.5));
        upper->SetChannelParams(1, 10, {}, 1, 0, kWorked, 1, 5000, 10, true);
        upper->SetChannelParams(2, 20, {}, 1, 0, kWorked, 1, 5000, 10, true);
        upper->CheckSubbasinAreas();
        // shares 0.3, 0.1, 0.2 of 0.6, scaled to the area factor
        EXPECT_DOUBLE_EQ(upper->GetChannel(0).areaShare, 0.3 / 0.6 * 1.5);
        EXPECT_DOUBLE_EQ(upper->GetChannel(1).areaShare, 0.1 / 0.6 * 1.5);
        EXPECT_DOUBLE_EQ(upper->GetChannel(2).areaShare, 0.2 / 0.6 * 1.5);
        EXPECT_DOUBLE_EQ(upper->GetChannel(0).areaShare + upper->GetChannel(1).areaShare +
                             upper->GetChannel(2).areaShare,
                         1.5);
        // the outlet's relative area becomes the upstream sum, its factor the area factor
        EXPECT_DOUBLE_EQ(b.abfrel.RelativeArea[3], 0.6);
        EXPECT_EQ(b.abfrel.Factor[3], 1.5);
        EXPECT_EQ(b.abfrel.Factor[1], 1);
        EXPECT_DOUBLE_EQ(upper->BasinArea(), c.adjusted ? 60 : c.basinArea);
        EXPECT_EQ(b.Console().find("Basin 30: area in contr.file: ") != std::string::npos, c.adjusted);
        if (c.adjusted) {
            EXPECT_NE(b.Console().find(" <-> zone-grid 60 (adjusted to the latter)"), std::string::npos);
        }

        // a description downstream sees the whole upstream area of its tributary
        auto lower = b.Make(b.Settings(40, Counts(0, 1, 1), 100, 1));
        lower->SetChannelParams(1, 30, {20}, 1, 0, kWorked, 1, 5000, 10, true);
        lower->CheckSubbasinAreas();
        // own 0.4; the group of 30 (now 0.6) and 20 (0.2)
        EXPECT_DOUBLE_EQ(lower->GetChannel(0).areaShare, 0.4 / 1.2);
        EXPECT_DOUBLE_EQ(lower->GetChannel(1).areaShare, 0.8 / 1.2);
        EXPECT_DOUBLE_EQ(b.abfrel.RelativeArea[4], 1.2);
    }
}

TEST(RoutingDescription, FlowArraysStartEveryChannelAtItsCurrentFlow) {
    Basin b({10, 20, 30, 40}, {0.1, 0.2, 0.3, 0.4}, 100);
    DescriptionSettings s = b.Settings(40, Counts(1, 1, 1, 1));
    s.tracerCount = 1;
    auto d = b.Make(s);
    d->SetChannelParams(1, 10, {}, 4, 1, kWorked, 1, 5000, 30, true);
    d->SetChannelParams(2, 20, {30}, 4, 1, Values(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1, 5000, 30, true);
    d->SetZuflussModus(3, 1, kInflowConstant, "", 0, 2.5, 0, ModelDate{});
    d->SetChannelParams(3, 1, {}, 4, 1, Values(1, 1, 5, 5, 1, 30, 30, 0.01, 1000, 50), 1, 5000, 30, false);

    const int T = 1;  // water and one tracer
    RoutingFlows f;
    f.routedFlow.assign(T + 1, std::vector<double>(4 + 1 + 3, 0.0));
    f.channelStorage.assign(T + 1, std::vector<std::vector<double>>(4 + 1 + 1));
    for (int i = 1; i <= 4; ++i) {
        f.routedFlow[0][i] = 0.1 * i;
        f.routedFlow[1][i] = 10 * i;
    }
    // observed: subbasin 10 in column 2 (used), 20 in column 1 (nodata there: simulated flow)
    ObservedRows rows(kObservedRowCount, std::vector<double>{0, -9999, 0.77});
    std::vector<int> column{0, 2, 1, 0, 0};
    d->SetFlowArrays(f, rows, column);

    // the inflow's depth over its channel's 50 km2
    EXPECT_DOUBLE_EQ(f.routedFlow[0][5], 2.5 * 0.06 * 60 / 50);
    auto expectFilled = [&](int g, int size, double water, double tracer) {
        SCOPED_TRACE(g);
        ASSERT_EQ(static_cast<int>(f.channelStorage[0][g].size()), size);
        ASSERT_EQ(static_cast<int>(f.channelStorage[1][g].size()), size);
        for (int p = 1; p < size; ++p) {
            EXPECT_EQ(f.channelStorage[0][g][p], water);
            EXPECT_EQ(f.channelStorage[1][g][p], tracer);
        }
    };
    const int e1 = d->GetChannel(1).table.elementCount, e2 = d->GetChannel(2).table.elementCount,
              e3 = d->GetChannel(3).table.elementCount;
    expectFilled(1, 4 + e1 + 1, 0.77, 10);
    expectFilled(2, 4 + e2 + 1, f.routedFlow[0][2], 20);
    // the member's positions are sized like its channel's
    expectFilled(3, 4 + e2 + 1, f.routedFlow[0][3], 30);
    expectFilled(5, 4 + e3 + 1, f.routedFlow[0][5], 0);
    EXPECT_TRUE(f.channelStorage[0][4].empty());

    // the storages start in the steady state of the same flows: the observed one where it replaces
    d->InitChannelStorages();
    for (int m : {1, 2}) {
        const teval::routing::ChannelTable& t = d->GetChannel(m).table;
        const double q = m == 1 ? 0.77 : f.routedFlow[0][2];
        const int delay = t.delay[static_cast<std::size_t>(d->GetTableIndex(m, q))];
        for (int e = 1; e <= static_cast<int>(t.subChannelCount); ++e) {
            EXPECT_EQ(t.Qaus[static_cast<std::size_t>(e)][4], q) << m;
            EXPECT_EQ(t.lastPosition[static_cast<std::size_t>(e)], 4 + t.blockLength * (e - 1) + delay) << m;
        }
    }

    // the release frees the positions of every channel and names what it frees
    d->DeleteModule();
    EXPECT_NE(b.Console().find(" free memory TG 40, OL 1 (Subb. 10), OL 2 (Subb. 20, 30), (only ZL's), --> ZLs... 1, "
                               "Rest... ok"),
              std::string::npos)
        << b.Console();
    EXPECT_NE(b.Console().find("deleting module routingmodel"), std::string::npos);
    for (int g : {1, 2, 3, 5}) EXPECT_TRUE(f.channelStorage[0][g].empty());
    // a second release does nothing
    const std::size_t before = b.Console().size();
    d->DeleteModule();
    EXPECT_EQ(b.Console().size(), before);
}


TEST(RoutingMemoryPlan, AChannelBeyondTheMachineEndsAtOnceNamingItsCount) {
    struct Case {
        double left;  // bytes the other plans leave of what the process may use
        std::vector<std::string> messages;
    } cases[] = {
        // less than the outlet's sums over the 5 sub-intervals, which the first channel sizes
        {1,
         {"memory allocation error of routing description TG 3: the sums of its outlet over the sub-intervals would "
          "take 176 bytes, with ",
          "more than the process may use, ", "asked for by [routing_model] sub-intervals of a step = 4"}},
        // the outlet's sums, but less than the channel's table of 32 rows
        {1000,
         {"memory allocation error 1017 for channel 1 of routing description TG 3: the channel would take ",
          "asked for by [routing_model] intervals of a water-level/discharge table = 30"}},
        // the table, but not its sub-intervals and translation positions
        {4000,
         {"memory allocation error 1030 for channel 1 of routing description TG 3",
          "asked for by [routing_model] sub-intervals of a step = 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        Basin b({1, 2, 3}, {0.3, 0.3, 0.4}, 200);
        auto d = b.Make(b.Settings(3, Counts(1)));
        teval::MemoryPlan others;
        others.Add(teval::UsableMemory() - teval::MemoryPlan::Sum() - c.left);
        EXPECT_MODEL_ERROR(d->SetChannelParams(1, 1, {}, 4, 0, kWorked, 1, 5000, 30, true), 1);
        for (const std::string& m : c.messages) EXPECT_NE(b.Console().find(m), std::string::npos) << b.Console();
    }
    // with the memory free the same channel is set up
    Basin b({1, 2, 3}, {0.3, 0.3, 0.4}, 200);
    auto d = b.Make(b.Settings(3, Counts(1)));
    EXPECT_EQ(d->SetChannelParams(1, 1, {}, 4, 0, kWorked, 1, 5000, 30, true), 56);
}
