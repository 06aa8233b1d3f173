// The abstractions and reservoirs of routing descriptions: their set-up by the routing model, the
// maps through which reservoirs find one another, and their part of a description's step at the
// outlet.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"

using routingtest::Basin;

namespace {
const char* kNine = "C0 = 0 0 0 0 0 0 0 0 0";

// Elements at the outlet of TG 30 and the rule sections behind the descriptions.
void AddElements(Basin& b, const std::string& elements, const std::string& sections) {
    b.Replace("end of the descriptions\n", elements + "end of the descriptions\n" + sections);
}
}  // namespace

TEST(RoutingElements, SetUpByTheRoutingModel) {
    Basin b;
    AddElements(b,
                "AL 1 = extern out.txt 0 0.5 10 mm\nSP 1 file = res1.txt V0 = 100 " + std::string(kNine) +
                    "\nSP 2 file = res2.txt V0 = 5e5 " + kNine + "\n",
                "[abstraction_rule_reservoir_1]\n2\n0 10\n1e6 10\n\n"
                "[abstraction_rule_reservoir_2]\n0\nHydraulicConnection { TargetReservoir = 1; ChannelWidth = 5; "
                "ChannelBottom = 1; ChannelLength = 100; RoughnessCoeff = 30 }\n");
    auto m = b.MakeOk();
    ASSERT_EQ(m->DescriptionCount(), 1);
    routingclass& d = *m->Description(1);
    EXPECT_EQ(d.AbstractionCode(1), 1);
    EXPECT_EQ(d.AbstractionObject(1)->Mode(), kAbstractionExtern);
    EXPECT_EQ(d.ReservoirCode(2), 2);
    // result tables with their headers only
    EXPECT_EQ(b.File("output/res1.txt").rfind("YY\tMM\tDD\tHH\tW[m]", 0), 0u);
    EXPECT_NE(b.File("output/out.txt").find("abstraction_1\n"), std::string::npos);
    // both reservoirs in the map; the description's flag is its last reservoir's
    EXPECT_EQ(m->Reservoirs().size(), 2u);
    EXPECT_EQ(m->ConnectionFlags().at(30), 1);
    EXPECT_EQ(m->ConnectionFlags().size(), 1u);
    std::vector<SP_class*> list;
    m->CollectReservoirs(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->Code(), 1);
    EXPECT_EQ(list[1]->Code(), 2);
    // 10 m3/s would empty 100 m3 within the first step: it starts with what the step can give
    EXPECT_DOUBLE_EQ(list[0]->Outflow(), 100.0 / 3600);
    EXPECT_TRUE(list[1]->HasConnection());
}

TEST(RoutingElements, ReservoirsOfTwoDescriptionsWithOneCode) {
    Basin b;
    b.Replace("TG 30", "TG 20 (area = 3, factor = 1)\nSP 1 file = first.txt V0 = 1 " + std::string(kNine) + "\nTG 30");
    AddElements(b, "SP 1 file = second.txt V0 = 2 " + std::string(kNine) + "\n",
                "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n");
    auto m = b.MakeOk();
    ASSERT_EQ(m->DescriptionCount(), 2);
    EXPECT_EQ(m->Reservoirs().size(), 1u);
    // the first description's reservoir stays
    EXPECT_EQ(m->Reservoirs().at(1).level, m->Description(1)->ReservoirObject(1)->Link().level);
    EXPECT_EQ(m->ConnectionFlags().size(), 2u);
    EXPECT_EQ(m->ConnectionFlags().at(20), 0);
}

TEST(RoutingElements, RefusedSetUp) {
    struct Case {
        const char* name;
        std::string elements, sections;
        int code;
        std::string text;
    };
    const std::string sp = "SP 1 file = res.txt V0 = 1 " + std::string(kNine) + "\n";
    for (const Case& c : std::vector<Case>{
             {"a reservoir without its rule section", sp, "", 34,
              "section [abstraction_rule_reservoir_1] not found in control file"},
             {"a connection to a reservoir no description defines", sp,
              "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 9; ChannelWidth = 5; "
              "ChannelBottom = 1; ChannelLength = 100; RoughnessCoeff = 30 }\n",
              29, "TargetReservoir 9 is defined by no routing description"},
             {"a rule section with neither rows nor connection", sp, "[abstraction_rule_reservoir_1]\n0\n\n", 17,
              "the section has neither table rows nor a HydraulicConnection block"},
             {"a rule abstraction without its section", "AL 1 = extern_with_rule out.txt\n", "", 34,
              "section [abstraction_rule_abstraction_1] not found in control file"},
             {"a rule abstraction whose table has no rows", "AL 1 = intern_with_rule\n",
              "[abstraction_rule_abstraction_1]\n0\n", 17, "a rule section of an abstraction needs table rows"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddElements(b, c.elements, c.sections);
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
        m.reset();
        EXPECT_NE(b.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
    }
}

namespace {
// A description whose outlet elements the tests step directly.
struct Description : routingclass {
    using routingclass::routingclass;
    using routingclass::RouteOutletElements;
};

// A description of subbasin 30 (index 3) with its elements only, bound to flow arrays of its own.
struct Outlet {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    std::vector<int> codeIndex = std::vector<int>(31, 0);
    ReleaseRecord abfrel;
    std::vector<TracerInfo> tracers = std::vector<TracerInfo>(2);
    std::vector<double> decay = {1, 1};
    RoutingFlows flows;
    ObservedRows observed;
    std::vector<int> observedColumn = std::vector<int>(4, 0);
    std::vector<std::vector<double>> maxirrig, fromReservoirs;
    std::vector<double*> maxirrigRows, fromReservoirsRows;
    std::unique_ptr<Description> d;
    static constexpr int n = 3, O = 2;
    const int own = 3;

    Outlet(const std::vector<std::string>& abstractions, const std::vector<std::string>& reservoirs,
           const std::string& sections) {
        codeIndex[10] = 1;
        codeIndex[20] = 2;
        codeIndex[30] = 3;
        abfrel.RelativeArea = {10, 0.3, 0.3, 0.4};
        abfrel.Factor = {1, 1, 1, 1};
        tracers[1].name = "chl";
        DescriptionSettings s;
        s.messages = cs.ds.get();
        s.subbasinCount = n;
        s.dt = 60;
        s.basinArea = 10;
        s.areaFactor = 1;
        s.ncols = 4;
        s.nrows = 3;
        s.lastRow = 3;
        s.cellsize = 1000;
        s.counts.al = static_cast<int>(abstractions.size());
        s.counts.sp = static_cast<int>(reservoirs.size());
        s.code = 30;
        s.abfrel = &abfrel;
        s.codeIndex = codeIndex.data();
        s.largestCode = 30;
        s.tracerCount = 1;
        s.tracerTable = &tracers;
        s.registry = &registry;
        s.outputDirectory = dir.path() + "/";
        s.stepDecay = &decay;
        int error = -1;
        d = std::make_unique<Description>(error, s);
        EXPECT_EQ(error, 0);
        int entry = 0;
        const ModelDate start{0, 1, 1, 7, 2023};
        for (const std::string& a : abstractions) d->SetAblaufModus(++entry, a, O, start);
        for (const std::string& r : reservoirs) d->SetSpeicherParams(++entry, r, O);
        ControlFileReader f;
        EXPECT_TRUE(f.Open(dir.write("rules.ctl", sections)));
        d->ReadReservoirRules(f);
        d->InitReservoirOutflows(start);
        d->ReadAbstractionRules(f);

        const std::size_t slots = n + 3;
        flows.routedFlow.assign(2, std::vector<double>(slots + 3, 0.0));
        flows.subIntervalFlow.assign(2, std::vector<std::vector<double>>(O + 1, std::vector<double>(slots, 0.0)));
        flows.channelStorage.assign(2, std::vector<std::vector<double>>(slots));
        d->SetFlowArrays(flows, observed, observedColumn);
        maxirrig.assign(2, std::vector<double>(n + 1, 0.0));
        fromReservoirs.assign(2, std::vector<double>(n + 1, 0.0));
        for (auto& v : maxirrig) maxirrigRows.push_back(v.data());
        for (auto& v : fromReservoirs) fromReservoirsRows.push_back(v.data());
        d->SetIrrigationArrays(maxirrigRows.data(), fromReservoirsRows.data());
    }
    // The outlet's flow of a step [m3/s over the outlet's 10 km2] and its concentration.
    void Arrive(double q, double c = 0) {
        flows.routedFlow[0][own] = q * 0.36;
        flows.routedFlow[1][own] = c;
        for (int k = 1; k <= O; ++k) {
            flows.subIntervalFlow[0][k][own] = q * 0.36;
            flows.subIntervalFlow[1][k][own] = c;
        }
    }
    double OutletDischarge() const { return flows.routedFlow[0][own] / 0.36; }
};
}  // namespace

TEST(OutletElements, AbstractionsWithoutReservoirLowerTheOutletFlow) {
    Outlet o({" 1 = extern out.txt 1 0.5 100 m3/s", " 2 = intern 0 0.1 100 m3/s"}, {}, "");
    o.Arrive(5, 0.7);
    o.d->RouteOutletElements(3, true, ModelDate{0, 1, 1, 7, 2023});
    // extern: (5 - 1) * 0.5 = 2; intern: 10 % of 5, from what arrives
    EXPECT_NEAR(o.OutletDischarge(), 5 - 2 - 0.5, 1e-6);
    EXPECT_NEAR(o.flows.subIntervalFlow[0][2][3] / 0.36, 2.5, 1e-6);
    // the internal abstraction's slot n + 2 carries its discharge in m3/s and the outlet's concentration
    EXPECT_NEAR(o.flows.routedFlow[0][5], 0.5, 1e-6);
    EXPECT_NEAR(o.flows.subIntervalFlow[0][1][5], 0.5, 1e-6);
    EXPECT_EQ(o.flows.subIntervalFlow[1][1][5], 0.7);
    EXPECT_NEAR(o.d->GetAbstractionSum(), 2.5 * 0.36, 1e-6);
    o.d->FlushBuffers();
    const std::string table = testsupport::ReadFile(o.dir.file("out.txt"));
    EXPECT_NE(table.find("2023\t 7\t 1\t 1\t2\t0.7\n"), std::string::npos) << table;
    // a step without date takes water but writes no row
    o.Arrive(5, 0.7);
    o.d->RouteOutletElements(3, false, ModelDate{});
    EXPECT_NEAR(o.OutletDischarge(), 2.5, 1e-6);
    o.d->FlushBuffers();
    EXPECT_EQ(testsupport::ReadFile(o.dir.file("out.txt")), table);
}

TEST(OutletElements, ReservoirInSeriesWithAbstractionsClosesTheBalance) {
    const std::string sections =
        "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n\n"
        "[abstraction_rule_abstraction_2]\n2\n0 0\n1e6 1\n";
    Outlet o({" 1 = extern out.txt 0 0.1 100 m3/s", " 2 = intern_with_rule_from_reservoir"},
             {" 1 file = res.txt V0 = 5e5 dTmin = 600 C0 = 1 0 0 0 0 0 0 0 0"}, sections);
    SP_class& r = *o.d->ReservoirObject(1);
    double in = 0, out = 0, taken = 0, fed = 0;
    const double V0 = r.Volume();
    for (int t = 1; t <= 48; ++t) {
        SCOPED_TRACE(t);
        const double q = 3 + std::sin(t / 4.0);
        o.Arrive(q, 2);
        const double before = r.Volume();
        o.d->RouteOutletElements(3, true, ModelDate{0, (t - 1) % 24 + 1, 1 + (t - 1) / 24, 7, 2023});
        // the outlet carries the reservoir's outflow and concentration in every sub-interval
        EXPECT_NEAR(o.OutletDischarge(), r.Outflow(), 1e-9);
        EXPECT_EQ(o.flows.subIntervalFlow[0][1][3], o.flows.routedFlow[0][3]);
        EXPECT_EQ(o.flows.subIntervalFlow[1][2][3], r.Concentration(1));
        // the extern abstraction takes 10 % of what the reservoir held at the start of the step
        const double extern3 = 0.1 * before / 3600;
        EXPECT_NEAR(r.BalanceM3(kAbstr) - o.d->AbstractionObject(2)->Rate() * 3600, extern3 * 3600, 1e-8 * before);
        // the fed abstraction reaches its slot
        EXPECT_EQ(o.flows.routedFlow[0][5], o.d->AbstractionObject(2)->Rate());
        // the irrigation may take what the reservoir holds
        EXPECT_NEAR(o.fromReservoirs[0][3], r.Volume() / 3600 * 0.36, 1e-9);
        in += q * 3600;
        out += r.Outflow() * 3600;
        taken += extern3 * 3600;
        fed += o.d->AbstractionObject(2)->Rate() * 3600;
    }
    EXPECT_NEAR(V0 + in - out - taken - fed, r.Volume(), 1e-9 * V0);
    EXPECT_GT(fed, 0);
    o.d->FlushBuffers();
    const std::string table = testsupport::ReadFile(o.dir.file("res.txt"));
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3 + 48);
}

TEST(OutletElements, TheLastReservoirAloneFeedsItsAbstraction) {
    // two reservoirs in series and an abstraction fed by a reservoir: it takes from the last one
    // only, so that all the first releases reaches the second and all that is taken reaches the slot
    const std::string sections =
        "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n\n"
        "[abstraction_rule_reservoir_2]\n2\n0 0\n1e6 10\n\n"
        "[abstraction_rule_abstraction_2]\n2\n0 0\n1e6 1\n";
    Outlet o({" 2 = intern_with_rule_from_reservoir"},
             {" 1 file = res1.txt V0 = 5e5 dTmin = 600 C0 = 1 0 0 0 0 0 0 0 0",
              " 2 file = res2.txt V0 = 3e5 dTmin = 600 C0 = 1 0 0 0 0 0 0 0 0"},
             sections);
    SP_class& first = *o.d->ReservoirObject(1);
    SP_class& second = *o.d->ReservoirObject(2);
    const AL_class& al = *o.d->AbstractionObject(1);
    const double V0 = first.Volume() + second.Volume();
    double in = 0, out = 0, fed = 0;
    for (int t = 1; t <= 24; ++t) {
        SCOPED_TRACE(t);
        const double q = 3 + std::sin(t / 4.0);
        o.Arrive(q, 2);
        const double before = first.Volume();
        o.d->RouteOutletElements(3, true, ModelDate{0, t, 1, 7, 2023});
        EXPECT_EQ(first.BalanceM3(kAbstr), 0);
        EXPECT_NEAR(first.Volume() - before, (q - first.Outflow()) * 3600, 1e-9 * before);
        EXPECT_NEAR(second.BalanceM3(kAbstr), al.Rate() * 3600, 1e-9);
        EXPECT_EQ(o.flows.routedFlow[0][5], al.Rate());
        // the outlet carries the discharge as a depth: the conversions' constants agree to 2e-9
        EXPECT_NEAR(second.BalanceM3(kQin), first.Outflow() * 3600, 1e-8 * first.Outflow() * 3600);
        in += q * 3600;
        out += second.Outflow() * 3600;
        fed += al.Rate() * 3600;
    }
    EXPECT_GT(fed, 0);
    EXPECT_NEAR(V0 + in - out - fed, first.Volume() + second.Volume(), 1e-8 * (V0 + in));
}

namespace {
const char* kLakeSection = "[lake_model]\n1 lakes on\n0 evaporation\n0 snow\n0 groundwater\n0 readgrids\n";

// Lake 1 on the cells (1, 3) and (2, 3) of subbasin 30: ground at 400 m, room for 1 m of water.
void AddLake(Basin& b) {
    double** lakes = b.Add("lake_codes", -9999);
    lakes[1][3] = lakes[2][3] = 1;
    double** zones = b.Add("zonegrid_soilmodel", 30);
    for (int r = 1; r <= Basin::rows; ++r) {
        zones[r][1] = 10;
        zones[r][2] = 20;
    }
    zones[1][4] = zones[2][4] = -9999;
    b.Add("[elevation_model]", 400);
    b.Add("max_ponding_storage", 1000);
    b.Add("ponding_storage", 0);
    b.Add("real_transpiration0", 0);
    b.Add("precipitation", 0);
    b.lake = kLakeSection;
    AddElements(b, "SP 1 file = lake.txt V0 = 1e6 " + std::string(kNine) + "\n",
                "[abstraction_rule_reservoir_1]\n2\n0 0\n2e6 1\n");
}
}  // namespace

// Every lake code of the grid is a reservoir's: cells of another code would be lake cells to the
// vertical models that no lake balance holds.
TEST(RoutingElements, LakeCodesWithoutTheirReservoir) {
    struct Case {
        const char* name;
        std::function<void(double**)> edit;
        int code;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"every code a reservoir's", [](double**) {}, 0, ""},
             {"outside the basin a code is no lake cell", [](double** l) { l[1][4] = 3; }, 0, ""},
             {"a code no reservoir has", [](double** l) { l[3][4] = 3; }, 103,
              "the grid \"lake_codes\" holds the lake code 3 (first at row 3, col 4), which no reservoir (SP) of the "
              "routing descriptions has"},
             {"its first cell is named", [](double** l) { l[3][4] = l[1][1] = 7; }, 103,
              "the lake code 7 (first at row 1, col 1)"},
             {"a fraction of a code", [](double** l) { l[3][4] = 1.5; }, 103, "the lake code 1.5 (first at row 3, col 4)"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLake(b);
        c.edit(b.grids["lake_codes"]->get());
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}

TEST(RoutingElements, WithLakesOnEveryReservoirIsALake) {
    Basin b;
    AddLake(b);
    auto m = b.MakeOk();
    SP_class& r = *m->Description(1)->ReservoirObject(1);
    EXPECT_TRUE(r.IsLake());
    // 1e6 m3 over two cells of 1 km2
    EXPECT_NEAR(r.Level(), 400.5, 1e-12);
    EXPECT_NEAR(b.grids["ponding_storage"]->get()[2][3], 500, 1e-9);
    EXPECT_EQ(b.grids["ponding_storage"]->get()[2][2], 0);
    EXPECT_EQ(b.File("W_V_Table_01.dat").rfind("waterlevel-volume-table lake 1\n", 0), 0u);

    // a lake that starts from the stored grids takes its volume from its cells
    Basin s;
    AddLake(s);
    s.lake = "[lake_model]\n1 lakes on\n0\n0\n0\n1 readgrids\n";
    s.grids["ponding_storage"]->get()[1][3] = s.grids["ponding_storage"]->get()[2][3] = 300;
    auto n = s.MakeOk();
    EXPECT_NEAR(n->Description(1)->ReservoirObject(1)->Volume(), 6e5, 1e-6);
}

TEST(RoutingElements, RefusedLakes) {
    struct Case {
        const char* name;
        std::function<void(Basin&)> edit;
        int code;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"a reservoir without lake cells",
              [](Basin& b) { b.grids["lake_codes"]->get()[1][3] = b.grids["lake_codes"]->get()[2][3] = 2; }, 103,
              "reservoir 1 of routing description TG 30 has no cell in the grid \"lake_codes\""},
             {"a lake cell in another subbasin", [](Basin& b) { b.grids["lake_codes"]->get()[3][1] = 1; }, 224,
              "Lake 1 must be located completely within subbasin 30."},
             {"lake cells of two tops", [](Basin& b) { b.grids["max_ponding_storage"]->get()[2][3] = 900; }, 213,
              "All Cells for a lake must have the same Altitude value for DEM + MAXPOND"},
             {"no room grid", [](Basin& b) { b.Remove("max_ponding_storage"); }, 33,
              "max_ponding_storage not found in memory"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLake(b);
        c.edit(b);
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}

TEST(OutletElements, EveryAbstractionTalliesWhatItAskedAndWhatItWasGiven) {
    // a water works read from a file (30 where 0.03 m3/s was meant, a value in l/s), a pump by the
    // threshold rule (0.004 m3/s at most), a rule table asking 0.01 m3/s and a mill race fed inside
    // the reservoir's sub-steps (V / 1e6 m3/s, or 100 m3/s), in this order, over 12 dated steps after one without
    // date. What each was given is what its row books, and together what the reservoir's Abstr
    // books; the steps in which it got less are counted, and the rounding of the conversions that
    // hand on a full amount is none of them.
    constexpr int kSteps = 12;
    struct Case {
        const char* name;
        double V0;      // the reservoir's start volume [m3]; below 0: no reservoir
        double works;   // what the water works asks [m3/s]
        double arrive;  // the outlet's flow [m3/s]
        int shortSteps[4];
        const char* millRace = "2\n0 0\n1e6 1\n";  // its rule table by volume
    } cases[] = {
        // the water works empties the reservoir in the first step and takes what flows in after;
        // the pump and the rule table after it get nothing, the mill race its share of the inflow
        {"l/s at a small reservoir", 5000, 30, 0.5, {kSteps, kSteps, kSteps, 0}},
        {"m3/s at a small reservoir", 5e5, 0.03, 0.5, {0, 0, 0, 0}},
        // without a reservoir the flow is all there is; the mill race has no reservoir to feed it
        {"l/s without reservoir", -1, 30, 0.02, {kSteps, kSteps, kSteps, 0}},
        {"m3/s without reservoir", -1, 0.03, 0.5, {0, 0, 0, 0}},
        // a sub-step leaves the reservoir 90 % of its volume
        {"a mill race asking more than the reservoir holds", 5000, 0.03, 0.5, {0, 0, 0, kSteps}, "2\n0 100\n1e6 100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir input;
        std::string rows = "water works\nYY MM DD HH Q\n";
        for (int t = 1; t <= kSteps; ++t) rows += "2023 7 1 " + std::to_string(t) + " " + std::to_string(c.works) + "\n";
        const std::string works = input.write("works.dat", rows);
        const bool reservoir = c.V0 >= 0;
        std::vector<std::string> reservoirs;
        if (reservoir)
            reservoirs.push_back(" 1 file = res.txt V0 = " + std::to_string(c.V0) + " dTmin = 600 " + kNine);
        Outlet o({" 1 = from_file input_file = " + works + " column = 1 result = works.txt",
                  " 2 = extern pump.txt 0 0.5 0.004 m3/s", " 3 = extern_with_rule rule.txt",
                  " 4 = intern_with_rule_from_reservoir"},
                 reservoirs,
                 std::string("[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 0\n\n"
                             "[abstraction_rule_abstraction_3]\n2\n0 0.01\n1000 0.01\n\n"
                             "[abstraction_rule_abstraction_4]\n") +
                     c.millRace);
        o.Arrive(c.arrive);
        o.d->RouteOutletElements(3, false, ModelDate{});
        double booked = 0;  // m3
        for (int t = 1; t <= kSteps; ++t) {
            o.Arrive(c.arrive);
            o.d->RouteOutletElements(3, true, ModelDate{0, t, 1, 7, 2023});
            booked += reservoir ? o.d->ReservoirObject(1)->BalanceM3(kAbstr) : (c.arrive - o.OutletDischarge()) * 3600;
        }
        double given = 0;
        for (int l = 1; l <= 4; ++l) {
            SCOPED_TRACE("abstraction " + std::to_string(l));
            const routingclass::AbstractionTally tally = o.d->Tally(l);
            const bool fed = l == 4;
            EXPECT_EQ(tally.steps, fed && !reservoir ? 0 : kSteps);
            EXPECT_EQ(tally.shortSteps, c.shortSteps[l - 1]);
            EXPECT_LE(tally.given, tally.asked * (1 + 1e-12));
            if (tally.shortSteps == 0) {
                EXPECT_NEAR(tally.given, tally.asked, 1e-9 * tally.asked);
            } else {
                EXPECT_LT(tally.given, tally.asked * (1 - 1e-6));
            }
            if (tally.steps > 0) {
                EXPECT_GT(tally.asked, 0);
            }
            given += tally.given;
        }
        // the threshold rule and the rule table ask whatever the water works left them
        if (c.works == 30) {
            EXPECT_EQ(o.d->Tally(2).given, 0);
            EXPECT_EQ(o.d->Tally(3).given, 0);
        }
        // the file's m3/s and back: the conversions' constants agree to 2e-9
        EXPECT_NEAR(o.d->Tally(1).asked, c.works * 3600 * kSteps, 1e-8 * c.works * 3600 * kSteps);
        EXPECT_NEAR(given, booked, 1e-8 * booked);
        // the table holds what the water works was given
        o.d->FlushBuffers();
        std::istringstream table(testsupport::ReadFile(o.dir.file("works.txt")));
        std::string line;
        for (int head = 0; head < 3; ++head) std::getline(table, line);
        double tabled = 0;
        while (std::getline(table, line)) {
            std::istringstream row(line);
            double y = 0, m = 0, d = 0, h = 0, q = 0;
            row >> y >> m >> d >> h >> q;
            tabled += q * 3600;
        }
        EXPECT_NEAR(tabled, o.d->Tally(1).given, 1e-5 * tabled);
    }
}
