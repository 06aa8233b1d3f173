// Code checks of the soil, land-use and irrigation grids and the land-use layer grids built on
// the replaced codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;
using setuptest::TestIni;

namespace {

// Puts a one-row grid of codes and a matching control-file table into a fixture, runs a code
// check, and looks at the grid and the console. A check turns the code of a cell into the position
// of its entry in the table, counted from 1, and stops with an error where a cell of the domain
// holds a code that the table lacks. The kind picks the table to fill, the grid name and the check
// to run. The zone grid, which marks the domain, and the tables have to be in place before the
// check. Further tests run the set-up steps around the checks and build the layer grids.
enum class Kind { Soil, Landuse, Multilayer, Irrigation };

// Five cells in a row; the last two lie outside the domain.
const Rows kZone{{1, 1, 1, ND, ND}};

// Tables whose entries carry the given codes, in this order.
void FillTable(TestIni& ini, Kind kind, const std::vector<int>& codes) {
    // Position 0 holds a placeholder, so the first code gets index 1. The soil and land-use tables
    // have it from the start; the other two are cleared and get theirs with the first code, so
    // without a code of their kind they stay empty.
    ini.SoilTable.assign(1, SoilTableEntry(0));
    ini.LanduseTable.assign(1, LanduseTableEntry(0));
    ini.MultiLayerTable.clear();
    ini.IrrigationTable.clear();
    for (int code : codes) {
        switch (kind) {
            case Kind::Soil:
                ini.SoilTable.emplace_back(code);
                break;
            case Kind::Landuse:
                ini.LanduseTable.emplace_back(code);
                break;
            case Kind::Multilayer: {
                // The layers of an entry are looked up in the land-use table, so the first entry
                // also brings the land-use code 1 that the entries name as their layer.
                if (ini.MultiLayerTable.empty()) {
                    ini.MultiLayerTable.emplace_back(0);
                    ini.LanduseTable.emplace_back(1);
                }
                MultiLayerLanduseEntry e(code);
                e.LanduseLayerCount = 1;
                // The first number is the layer count, the second the code of layer 1. That code
                // stands at index 1, so replacing it changes nothing.
                e.Landuse_Layers = e.LayerCodesAsRead = {1, 1};
                ini.MultiLayerTable.push_back(e);
                break;
            }
            case Kind::Irrigation: {
                if (ini.IrrigationTable.empty()) ini.IrrigationTable.emplace_back();
                IrrigationTableEntry e;
                e.code = code;
                ini.IrrigationTable.push_back(e);
                break;
            }
        }
    }
}

const char* GridName(Kind kind) {
    switch (kind) {
        case Kind::Soil:
            return "soil_types";
        case Kind::Irrigation:
            return "irrigation_codes";
        // Plain and multilayer land use share one grid name; the tables that are filled tell them
        // apart.
        default:
            return "landuse";
    }
}

}  // namespace

TEST(CodeChecks, CodesBecomeTableIndices) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One grid, its table codes and the outcome. With an error the wanted grid is empty and not
    // compared. The swapped codes show that a cell may be replaced only once: turning 2 into 1 and
    // then 1 into 2 across the grid 1 2 1 would end at 2 2 2 instead of 2 1 2.
    struct Case {
        const char* what;
        Kind kind;
        std::vector<int> codes;
        std::vector<double> grid, want;
        int error;
        std::vector<std::string> logged;  // console texts, in this order
        bool quiet = false;               // no replacement logged
    } cases[] = {
        {"codes become their indices",
         Kind::Soil,
         {10, 20, 30},
         {10, 20, 30, ND, ND},
         {1, 2, 3, ND, ND},
         0,
         {"1.: checking soil type codes\n", "2.:replacing soil type codes basin/grid.asc\n", "10 replaced by 1 ...\n",
          "20 replaced by 2 ...\n", "30 replaced by 3 ...\n"}},
        {"swapped codes are exchanged",
         Kind::Soil,
         {2, 1},
         {1, 2, 1, ND, ND},
         {2, 1, 2, ND, ND},
         0,
         {"2 replaced by 1 ...\n", "1 replaced by 2 ...\n"}},
        {"codes in order change nothing", Kind::Soil, {1, 2, 3}, {3, 1, 2, ND, ND}, {3, 1, 2, ND, ND}, 0, {}, true},
        {"outside the domain: replaced, never checked",
         Kind::Soil,
         {10, 20},
         {10, 10, 10, 20, 99},
         {1, 1, 1, 2, 99},
         0,
         {}},
        {"the integer part is the code", Kind::Soil, {10, 20}, {10.4, 20.9, 10, ND, ND}, {1, 2, 1, ND, ND}, 0, {}},
        {"a code equal to its index is cut to it",
         Kind::Soil,
         {1, 2},
         {1.4, 2, 2.5, 1.7, ND},
         {1, 2, 2, 1, ND},
         0,
         {},
         true},
        {"missing soil code",
         Kind::Soil,
         {10},
         {10, 20, 10, ND, ND},
         {},
         32,
         {"soil type 20 in grid basin/grid.asc (soil_types)\nis not present in the control file \n"}},
        {"NaN is a missing code", Kind::Soil, {10}, {10, nan, 10, ND, ND}, {}, 32, {}},
        {"beyond the int range is a missing code", Kind::Soil, {10}, {10, 3e9, 10, ND, ND}, {}, 32, {}},
        {"land use",
         Kind::Landuse,
         {7, 3},
         {3, 7, 3, 7, ND},
         {2, 1, 2, 1, ND},
         0,
         {"1.: checking codes in land use grid\n", "2.:replacing codes in land use grid basin/grid.asc\n"}},
        {"missing land-use code",
         Kind::Landuse,
         {7},
         {7, 8, 7, ND, ND},
         {},
         31,
         {"land use 8 in grid basin/grid.asc (landuse)\nis not present in the land use table in the control file"}},
        {"multilayer entries", Kind::Multilayer, {40, 30}, {30, 40, 30, ND, ND}, {2, 1, 2, ND, ND}, 0, {}},
        {"missing multilayer code",
         Kind::Multilayer,
         {40},
         {40, 41, 40, ND, ND},
         {},
         311,
         {"land use 41 in grid basin/grid.asc (landuse)\nis not present in the multilayer-landuse-table"}},
        {"irrigation",
         Kind::Irrigation,
         {5, 9},
         {9, 0, 5, ND, ND},
         {2, 0, 1, ND, ND},
         0,
         {"1.: checking codes in irrigation grid\n", "5 replaced by 1 ...\n"}},
        {"missing irrigation code",
         Kind::Irrigation,
         {5},
         {5, 6, 5, ND, ND},
         {},
         31,
         {"irrigation type 6 in grid irrigation_codes (basin/grid.asc)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        double** g = f.ini.PutGrid(3, "basin/grid.asc", GridName(c.kind), Rows{c.grid});
        FillTable(f.ini, c.kind, c.codes);
        auto run = [&] {
            switch (c.kind) {
                case Kind::Soil:
                    f.ini.check_SOIL_Codes(3);
                    break;
                case Kind::Irrigation:
                    f.ini.check_irrig_Codes(3);
                    break;
                default:
                    // Serves both land-use kinds: a code that is not found gives error 31 with the
                    // plain table and 311 with a multilayer table.
                    f.ini.check_landuse_Codes(3);
                    break;
            }
        };
        if (c.error) {
            EXPECT_MODEL_ERROR(run(), c.error);
        } else {
            run();
            const std::vector<double> got = TestIni::Row(g, 1, 5);
            EXPECT_EQ(got, c.want);
        }
        const std::string console = f.Console();
        // Searching on from the last hit makes the order count. Once a text is not found the
        // position is npos, and the texts after it fail as well.
        std::size_t at = 0;
        for (const std::string& text : c.logged) {
            at = console.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n---\n" << console;
        }
        if (c.quiet) {
            EXPECT_EQ(console.find("replaced by"), std::string::npos) << console;
        }
    }
}

TEST(CodeChecks, AnIrrigationTypeNoCellOfTheBasinHoldsIsWarnedAtTheSetUp) {
    // The domain is cells 1 to 3, so the 9 in the last two cells of the second case does not count
    // as held. A cell with 0 is not irrigated and needs no entry in the table.
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::vector<double> grid;
        const char* said;  // "": no WARNING
    } cases[] = {
        {"every type held", {5, 9}, {9, 0, 5, ND, ND}, ""},
        {"a type held outside the basin only", {5, 9}, {5, 0, 5, 9, 9},
         "WARNING: the irrigation type 9 (type_9) of [irrigation_table] irrigates no cell: no cell of the basin holds its "
         "code in the grid \"irrigation_codes\" (basin/grid.asc). Give the cells to irrigate that code there, or leave "
         "the type out of the table"},
        {"three types, no cell irrigated", {5, 9, 4}, {0, 0, 0, ND, ND},
         "WARNING: the irrigation types 5 (type_5), 9 (type_9) and 4 (type_4) of [irrigation_table] irrigate no cell: no "
         "cell of the basin holds their codes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        double** g = f.ini.PutGrid(3, "basin/grid.asc", "irrigation_codes", Rows{c.grid});
        FillTable(f.ini, Kind::Irrigation, c.codes);
        for (std::size_t i = 1; i < f.ini.IrrigationTable.size(); ++i)
            f.ini.IrrigationTable[i].name = "type_" + std::to_string(f.ini.IrrigationTable[i].code);
        f.ini.check_irrig_Codes(3);
        // the grid's codes read again are checked again, without the WARNING
        for (std::size_t k = 0; k < c.grid.size(); ++k) g[1][k + 1] = c.grid[k];
        f.ini.IrrigationOn = 1;
        // The first check left indices in the grid, which is why the codes were put back above: an
        // index such as 2 is no code of the table 5, 9 and would stop this second check.
        f.ini.CheckRereadCodes(3);
        const std::string console = f.Console();
        const std::size_t at = console.find("WARNING");
        if (!*c.said) {
            EXPECT_EQ(at, std::string::npos) << console;
            continue;
        }
        EXPECT_NE(console.find(c.said), std::string::npos) << console;
        // Two checks ran, yet only one WARNING may stand on the console.
        EXPECT_EQ(console.find("WARNING", at + 1), std::string::npos) << console;
    }
}

TEST(CodeChecks, AbsentGridIsNotChecked) {
    Fixture f;
    f.ini.PutZoneAndElevation(kZone);
    FillTable(f.ini, Kind::Soil, {});
    // Index 0 stands for a grid that is not there. The three checks share the opening words of
    // their first message, so one search covers them.
    f.ini.check_SOIL_Codes(0);
    f.ini.check_landuse_Codes(0);
    f.ini.check_irrig_Codes(0);
    EXPECT_EQ(f.Console().find("1.: checking"), std::string::npos);
}

TEST(CodeChecks, NonPersistentGridKeepsIndicesInItsBackup) {
    Fixture f;
    f.ini.PutZoneAndElevation(kZone);
    double** g = f.ini.PutGrid(3, "basin/grid.asc", "soil_types", Rows{{10, 20, 10, ND, ND}});
    GridRegistryEntry& e = f.registry[3];
    // The backup has the bounds of the grid, row 1 and columns 1 to 5, and starts with the same
    // codes. If the check changed the grid alone, one would hold indices and the other codes.
    e.BackupGrid = f.ini.matrix(1, 1, 1, 5, 1);
    for (int c = 1; c <= 5; ++c) e.BackupGrid[1][c] = g[1][c];
    FillTable(f.ini, Kind::Soil, {10, 20});
    f.ini.check_SOIL_Codes(3);
    EXPECT_EQ(TestIni::Row(e.BackupGrid, 1, 5), (std::vector<double>{1, 2, 1, ND, ND}));
}

namespace {

// A multilayer table of entries (code, layer codes) and a land-use table of codes.
void FillLayers(TestIni& ini, const std::vector<std::pair<int, std::vector<int>>>& entries,
                const std::vector<int>& landuse) {
    ini.MultiLayerTable.assign(1, MultiLayerLanduseEntry(static_cast<int>(entries.size())));
    for (const auto& [code, layers] : entries) {
        MultiLayerLanduseEntry e(code);
        e.LanduseLayerCount = static_cast<int>(layers.size());
        // Position 0 takes the layer count and the codes follow, so the codes 7 and -9999 are
        // stored as 2, 7, -9999. LayerCodesAsRead is copied from this before a check replaces the
        // codes.
        e.Landuse_Layers.assign(1, e.LanduseLayerCount);
        e.Landuse_Layers.insert(e.Landuse_Layers.end(), layers.begin(), layers.end());
        e.LayerCodesAsRead = e.Landuse_Layers;
        ini.MultiLayerTable.push_back(e);
    }
    ini.LanduseTable.assign(1, LanduseTableEntry(static_cast<int>(landuse.size())));
    for (int code : landuse) ini.LanduseTable.emplace_back(code);
}

}  // namespace

TEST(CodeChecks, LayerCodesAndLayerGrids) {
    Fixture f;
    f.ini.PutZoneAndElevation(kZone);
    f.ini.RankZones(&f.registry, nullptr, 5, 1, ND);
    f.ini.PutGrid(3, "basin/lu.asc", "landuse", Rows{{200, 100, 200, 100, ND}});
    f.ini.StandardGridCount = 1;
    // entry 100 has three layers, entry 200 two; land-use codes 7 and 5 stand in reverse order
    FillLayers(f.ini, {{100, {5, 7, 5}}, {200, {7, -9999}}}, {7, 5});
    f.ini.Step13LanduseLayers();

    // Land-use code 7 has index 1 and code 5 has index 2, so 5, 7, 5 turns into 2, 1, 2 behind the
    // count 3. In the other entry -9999 is no code and stays.
    EXPECT_EQ(f.ini.MultiLayerTable[1].Landuse_Layers, (std::vector<int>{3, 2, 1, 2}));
    EXPECT_EQ(f.ini.MultiLayerTable[2].Landuse_Layers, (std::vector<int>{2, 1, -9999}));
    EXPECT_NE(f.Console().find("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 5 to 2\n"),
              std::string::npos)
        << f.Console();

    // The entry with the most layers decides: entry 100 has 3, entry 200 only 2.
    ASSERT_EQ(f.ini.GetLanduseLayerCount(), 3);
    // Layer 0 holds positions in the multilayer table. The fourth cell lies outside the domain and
    // is replaced all the same.
    EXPECT_EQ(TestIni::Row(f.ini.GetLanduseLayer(0), 1, 5), (std::vector<double>{2, 1, 2, 1, ND}));
    // layer k of a cell: the land-use index of layer k of its multilayer entry; the cell outside
    // the domain is nodata even though its land-use value is an entry
    EXPECT_EQ(TestIni::Row(f.ini.GetLanduseLayer(1), 1, 5), (std::vector<double>{1, 2, 1, ND, ND}));
    EXPECT_EQ(TestIni::Row(f.ini.GetLanduseLayer(2), 1, 5), (std::vector<double>{-9999, 1, -9999, ND, ND}));
    // Entry 200 has no third layer, so its cells get -9999, just as they do in layer 2, where that
    // value is written in the table.
    EXPECT_EQ(TestIni::Row(f.ini.GetLanduseLayer(3), 1, 5), (std::vector<double>{-9999, 2, -9999, ND, ND}));
    for (int k = 1; k <= 3; ++k) {
        const int i = f.ini.FindGridIndex("landuse" + std::to_string(k), 0);
        // The layer grids are registered behind the landuse grid at 3. This has to hold before the
        // index is used to compare the registered pointer with the layer.
        ASSERT_GT(i, 3);
        EXPECT_EQ(f.registry[i].Grid, f.ini.GetLanduseLayer(k));
    }
    // counted among the standard grids, never written
    EXPECT_EQ(f.ini.GetStandardGridCount(), 1 + 3);
    EXPECT_FALSE(testsupport::FileExists(f.dir.file("landuse1")));
    // The plain name still leads to the original grid and not to a layer whose name begins alike.
    EXPECT_EQ(f.ini.FindGridIndex("landuse", 0), 3);
}

TEST(CodeChecks, LayerCodeFailures) {
    struct Case {
        std::vector<std::pair<int, std::vector<int>>> entries;
        std::string message;
    } cases[] = {
        {{{100, {5}}, {200, {5, 8}}},
         "Error: not all layer codes from landuse 200 from MultiLayer_Landuse-Table\nare present in the "
         "landuse-table in the control file: Here, code 8 is missing."},
        {{{100, {5}}, {200, {-9999, 5}}}, "Here, line 2 contains -9999 as first layer code."},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        f.ini.PutGrid(3, "basin/lu.asc", "landuse", Rows{{100, 100, 200, ND, ND}});
        FillLayers(f.ini, c.entries, {5});
        EXPECT_MODEL_ERROR(f.ini.check_landuse_Codes(3), 312);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << f.Console();
    }
}

TEST(CodeChecks, SetUpStepsAnnounceTheirChecks) {
    {
        // step 15 with irrigation on checks "irrigation_codes"
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        double** g = f.ini.PutGrid(3, "basin/irr.asc", "irrigation_codes", Rows{{7, 0, 7, ND, ND}});
        FillTable(f.ini, Kind::Irrigation, {7});
        f.ini.IrrigationOn = 1;
        // InitStep chooses the step that InitializeStep runs, so the grid, the table and the
        // irrigation switch are set before the call.
        f.ini.InitStep = 15;
        bool done = false;
        f.ini.InitializeStep(done);
        EXPECT_EQ(TestIni::Row(g, 1, 3), (std::vector<double>{1, 0, 1}));
        EXPECT_NE(f.Console().find("check_irrig_Codes\n1.: checking codes in irrigation grid\n"), std::string::npos)
            << f.Console();
        // The ok follows right behind the last replacement, so nothing was reported in between.
        EXPECT_NE(f.Console().find("7 replaced by 1 ...\n...ok\n"), std::string::npos) << f.Console();
    }
    {
        // with irrigation off the grid keeps its codes and the table is dropped
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        double** g = f.ini.PutGrid(3, "basin/irr.asc", "irrigation_codes", Rows{{7, 0, 7, ND, ND}});
        FillTable(f.ini, Kind::Irrigation, {7});
        // IrrigationOn is left as the fixture has it, which here means off.
        f.ini.InitStep = 15;
        bool done = false;
        f.ini.InitializeStep(done);
        EXPECT_EQ(g[1][1], 7);
        EXPECT_TRUE(f.ini.IrrigationTable.empty());
    }
    {
        // step 16: an unknown soil code stops the set-up
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        f.ini.PutGrid(3, "basin/soil.asc", "soil_types", Rows{{4, 4, 5, ND, ND}});
        FillTable(f.ini, Kind::Soil, {4});
        f.ini.InitStep = 16;
        bool done = false;
        EXPECT_MODEL_ERROR(f.ini.InitializeStep(done), 32);
        // The check is announced before it runs, so its name is on the console even though the
        // error ended the step.
        EXPECT_NE(f.Console().find("check_SOIL_Codes...\n"), std::string::npos);
    }
}
