// Lakes of the routing model: whether they are on, the readgrids flag, the grids their balance needs
// and the lake cells counted per process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"

using routingtest::Basin;

namespace {
// The first value line switches the lakes and the fifth is readgrids. Its 1 differs from the 3 the
// tests put in b.readgrids, so ReadGrids() shows which of the two values won.
const char* kLakeSection = "[lake_model]\n1 lakes on\n0 evaporation\n0 snow\n0 groundwater\n1 readgrids\n";

// lake cells at (1, 1), (2, 3) and, outside the basin, (1, 4); the grids the lake balance reads
void AddLakes(Basin& b) {
    // The grid starts as nodata everywhere, so a cell counts as lake only where a code is written.
    // Rows and columns are indexed from 1.
    double** lakes = b.Add("lake_codes", -9999);
    lakes[1][1] = lakes[2][3] = lakes[1][4] = 1;
    b.Add("ponding_storage", 0);
    b.Add("real_transpiration0", 0);
    b.Add("precipitation", 0);
    // This replaces the whole lake section, so a test that needs another one has to set b.lake
    // after calling AddLakes.
    b.lake = kLakeSection;
}
}  // namespace

// The section switches the lakes on, but AddLakes is not called and there is no lake_codes grid.
// The set-up still succeeds: it turns the lakes off with a console message and leaves readgrids at
// 3 instead of taking the section's 1.
TEST(RoutingLakes, WithoutLakeGridTheLakesStayOffAndKeepTheReadValue) {
    Basin b;
    b.readgrids = 3;
    b.lake = kLakeSection;
    auto m = b.MakeOk();
    EXPECT_EQ(m->LakeModel(), 0);
    EXPECT_EQ(m->ReadGrids(), 3);
    EXPECT_NE(b.Console().find("no LAKE-grid was found in routing_model\nLake modelling is switched off for "
                               "routing_model.\n"),
              std::string::npos);
    // InitLakes may be called with the lakes off. It then returns without asking for the balance
    // grids, which this basin never added, and leaves the counts empty.
    m->InitLakes();
    EXPECT_TRUE(m->LakeCellsPerProcess().empty());
}

TEST(RoutingLakes, LakeCellsOfTheBasinAreCounted) {
    Basin b;
    AddLakes(b);
    b.readgrids = 3;
    auto m = b.MakeOk();
    EXPECT_EQ(m->LakeModel(), 1);
    // With the lakes on, the section's fifth value replaces the 3 set above.
    EXPECT_EQ(m->ReadGrids(), 1);
    m->InitLakes();
    // the cell outside the zone grid is no lake cell of the basin
    EXPECT_EQ(m->LakeCellsPerProcess(), (std::vector<int64_t>{2, 0}));
    // The console line reports the first entry of the counts: three cells carry a lake code, one
    // lies outside the basin, so 2 remain.
    EXPECT_NE(b.Console().find("lakeCellsPerMPIRank[0] 2\n"), std::string::npos);
}

// Grid and section would both allow lakes here, so each case's single edit is what turns them off.
// Unlike a missing lake grid, which keeps the 3, these switches bring readgrids down to 0.
TEST(RoutingLakes, SwitchesThatTurnTheLakesOff) {
    struct Case {
        const char* name;
        std::function<void(Basin&)> edit;
    };
    for (const Case& c : std::vector<Case>{
             {"lake flag 0", [](Basin& b) { b.lake = "[lake_model]\n0 lakes off\n0\n0\n0\n1 readgrids\n"; }},
             {"spin-up", [](Basin& b) { b.s.SpinUpSwitch = 1; }},
             {"routing only", [](Basin& b) { b.s.RoutingOnly = true; }},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLakes(b);
        b.readgrids = 3;
        // The edit has to follow AddLakes, which would otherwise overwrite the case's lake
        // section, and precede MakeOk, which reads the settings.
        c.edit(b);
        auto m = b.MakeOk();
        EXPECT_EQ(m->LakeModel(), 0);
        // the descriptions route their initial flows even when the soil reads its state
        EXPECT_EQ(m->ReadGrids(), 0);
        m->InitLakes();
        EXPECT_TRUE(m->LakeCellsPerProcess().empty());
    }
}

TEST(RoutingLakes, PondingOfTheTopLayerServesWhenTheSoilHasNoPondingGrid) {
    Basin b;
    AddLakes(b);
    // With neither ponding grid InitLakes ends with error 33, as the "no ponding grid" case of the
    // next test shows, so the count of 2 below depends on the substitute grid.
    b.Remove("ponding_storage");
    b.Add("ponding_storage_top", 0);
    auto m = b.MakeOk();
    EXPECT_NO_THROW(m->InitLakes());
    EXPECT_EQ(m->LakeCellsPerProcess()[0], 2);
}

// The set-up itself accepts a basin that lacks these grids; the error comes only when InitLakes
// looks for them. Each case takes away one grid, or adds a tracer whose storage grid was never
// added.
TEST(RoutingLakes, GridsTheLakesCannotDoWithout) {
    struct Case {
        const char* name;
        std::function<void(Basin&)> edit;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"no ponding grid", [](Basin& b) { b.Remove("ponding_storage"); },
              "ponding_storage not found in memory,\nThese data are needed within routing_model"},
             {"no lake evaporation", [](Basin& b) { b.Remove("real_transpiration0"); },
              "real_transpiration0 not found in memory"},
             {"no lake input", [](Basin& b) { b.Remove("precipitation"); }, "One of these data sets has to be present"},
             {"no tracer storage", [](Basin& b) { b.SetTracers(1); },
              "concstor_tracer_1_unsatzon_model not found in memory"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLakes(b);
        c.edit(b);
        auto m = b.MakeOk();
        // Error 33 belongs to a grid missing from memory; faults in the text of the lake section
        // give 17 at the set-up instead.
        EXPECT_MODEL_ERROR(m->InitLakes(), 33);
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}

TEST(RoutingLakes, LakeSectionFailures) {
    struct Case {
        const char* name;
        const char* section;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"no lake section", "", "error in control file, [lake_model]; (EOF)not found!"},
             {"no lake flag", "[lake_model]\nyes\n",
              "section [lake_model], line 9 of @: lake model switch (line 1: 0 off, otherwise on): \"yes\" is not read: "
              "it is not a number"},
             {"no readgrids", "[lake_model]\n1\n0\n0\n0\nnone\n",
              "section [lake_model], line 13 of @: readgrids (line 5: 0 the lakes start from V0, otherwise from their "
              "ponds): \"none\" is not read: it is not a number"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLakes(b);
        b.lake = c.section;
        // The -1 start value keeps a status that Make never set from passing as a result.
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, 17);
        std::string text = c.text;
        // The "@" stands for the control file's path, which is known only at run time. The case
        // without a section has no "@" and is compared as written.
        if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, b.s.ControlFile);
        EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
    }
}

// Reservoirs 1 and 3 have 0 rule rows and just a connection, so the warning must name both, each
// with its target. Reservoir 2 has a table of two rows and must not appear, although it is the
// target of reservoir 1.
TEST(RoutingLakes, WithoutLakesOneWarningNamesTheReservoirsThatPassTheirInflowOn) {
    // a reservoir whose only rule is its channel to another has no level to drain by without its lake
    struct Case {
        const char* name;
        std::function<void(Basin&)> edit;
        std::string mode;
    };
    for (const Case& c : std::vector<Case>{
             {"lake flag 0", [](Basin& b) { b.lake = "[lake_model]\n0 lakes off\n0\n0\n0\n1 readgrids\n"; },
              "in this run (the lake model is switched off in [lake_model])"},
             {"spin-up", [](Basin& b) { b.s.SpinUpSwitch = 1; }, "in spin-up mode"},
             {"routing only", [](Basin& b) { b.s.RoutingOnly = true; }, "in routing-only mode"},
             {"no lake grid", [](Basin& b) { b.Remove("lake_codes"); },
              "in this run (there is no grid \"lake_codes\")"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLakes(b);
        // The definition needs nine concentrations even without tracers; the string also closes
        // the parenthesis opened behind each SP code.
        const std::string nine = " C0 = 0 0 0 0 0 0 0 0 0)\n";
        // The marker line is replaced by text that contains it again: the reservoirs have to stand
        // before the end of the descriptions, their rule sections behind it.
        b.Replace("end of the descriptions\n",
                  "SP 1 (file = lake_1.txt V0 = 100" + nine + "SP 2 (file = lake_2.txt V0 = 100" + nine +
                      "SP 3 (file = lake_3.txt V0 = 100" + nine +
                      "end of the descriptions\n\n[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { "
                      "TargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 1; ChannelLength = 10; RoughnessCoeff = "
                      "30 }\n\n[abstraction_rule_reservoir_2]\n2\n0 0\n1e6 1\n\n[abstraction_rule_reservoir_3]\n0\n"
                      "HydraulicConnection { TargetReservoir = 1; ChannelWidth = 5; ChannelBottom = 1; "
                      "ChannelLength = 10; RoughnessCoeff = 30 }\n\n");
        c.edit(b);
        auto m = b.MakeOk();
        const std::string warning = "lakes are off " + c.mode +
                                    ": a reservoir whose only rule is its HydraulicConnection has no level to drain "
                                    "by and passes its inflow on to the connection's target: reservoir 1 (to "
                                    "reservoir 2), 3 (to reservoir 1)";
        const std::string console = b.Console();
        const std::size_t at = console.find(warning);
        EXPECT_NE(at, std::string::npos) << console;
        // The search goes on one character behind the first hit, so a second warning of any
        // wording that starts alike fails the test. If the first search found nothing, at + 1
        // wraps to 0 and the whole console is searched.
        EXPECT_EQ(console.find("lakes are off", at + 1), std::string::npos) << "once";
        m.reset();
    }
}
