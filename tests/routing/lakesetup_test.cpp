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
const char* kLakeSection = "[lake_model]\n1 lakes on\n0 evaporation\n0 snow\n0 groundwater\n1 readgrids\n";

// lake cells at (1, 1), (2, 3) and, outside the basin, (1, 4); the grids the lake balance reads
void AddLakes(Basin& b) {
    double** lakes = b.Add("lake_codes", -9999);
    lakes[1][1] = lakes[2][3] = lakes[1][4] = 1;
    b.Add("ponding_storage", 0);
    b.Add("real_transpiration0", 0);
    b.Add("precipitation", 0);
    b.lake = kLakeSection;
}
}  // namespace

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
    m->InitLakes();
    EXPECT_TRUE(m->LakeCellsPerProcess().empty());
}

TEST(RoutingLakes, LakeCellsOfTheBasinAreCounted) {
    Basin b;
    AddLakes(b);
    b.readgrids = 3;
    auto m = b.MakeOk();
    EXPECT_EQ(m->LakeModel(), 1);
    EXPECT_EQ(m->ReadGrids(), 1);
    m->InitLakes();
    // the cell outside the zone grid is no lake cell of the basin
    EXPECT_EQ(m->LakeCellsPerProcess(), (std::vector<int64_t>{2, 0}));
    EXPECT_NE(b.Console().find("lakeCellsPerMPIRank[0] 2\n"), std::string::npos);
}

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
    b.Remove("ponding_storage");
    b.Add("ponding_storage_top", 0);
    auto m = b.MakeOk();
    EXPECT_NO_THROW(m->InitLakes());
    EXPECT_EQ(m->LakeCellsPerProcess()[0], 2);
}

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
             {"no lake flag", "[lake_model]\nyes\n", "flow control parameter for ; routing_modelnot found!"},
             {"no readgrids", "[lake_model]\n1\n0\n0\n0\nnone\n", "readgrids for ; routing_modelnot found!"},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        AddLakes(b);
        b.lake = c.section;
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, 17);
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}

// Every lake code of the grid is a reservoir's: cells of another code would be lake cells to the
// vertical models that no lake balance holds.
TEST(RoutingLakes, LakeCodesWithoutTheirReservoir) {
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
        // lake 1 on two cells of subbasin 30, the reservoir of its description
        double** lakes = b.Add("lake_codes", -9999);
        lakes[2][3] = lakes[3][3] = 1;
        c.edit(lakes);
        double** soilZones = b.Add("zonegrid_soilmodel", 0);
        for (int r = 1; r <= Basin::rows; ++r)
            for (int col = 1; col <= Basin::cols; ++col) soilZones[r][col] = b.grids["zones"]->get()[r][col];
        b.Add("[elevation_model]", 400);
        b.Add("max_ponding_storage", 2000);
        b.Add("ponding_storage", 0);
        b.Add("real_transpiration0", 0);
        b.Add("precipitation", 0);
        b.lake = kLakeSection;
        b.Replace("end of the descriptions",
                  "SP 1 file = lake1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0\nend of the descriptions");
        b.routing += "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 1\n";
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}
