// Interception model: the section and its failures, the registered grids, the balance of the
// buckets per cell and step for every layer arrangement, the glacier share, the canopy snow with
// its balance, the statistics and tracers, and results independent of the thread count.
#include "vegetation/interzep.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "setup/tracerini.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"
#include "vegetation/canopysnow.h"

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// The section, line by line; a test changes the lines it is about.
struct Section {
    // The flow control parameter, separate from interceptionMethod: "0" here gives an inactive
    // model, whatever interception method the section names.
    std::string method = "1", minutes = "60", interceptionMethod = "11";
    std::string outflowName = "tf.grd", outflowStat = "tf.stat 0";
    std::string evapStat = "ei.stat 0", storageStat = "is.stat 0";
    std::string maxThickness = "0.2", readGrid = "0";
    // Written into the ten blocks above method 20 and the four more above method 30. Tests that
    // read a canopy table set it to "1001" before building the model.
    std::string canopyStat = "0";  // statistics code of the canopy blocks
    std::string minLai = "0.5", minZ0 = "0.05", laiScale = "1.0";
    std::string Text() const {
        std::string t = "[interception_model]\n" + method + "  flow control parameter\n" + minutes +
                        "  time interval\n" + interceptionMethod + "  method\n" + outflowName + "\n0\n" + outflowStat +
                        "\nei.grd\n0\n" + evapStat + "\nis.grd\n0\n" + storageStat + "\n" + maxThickness + "\n" +
                        readGrid + "\n";
        // A method that is no number, such as "eleven", becomes 0 here, so neither the canopy
        // blocks nor their parameters are written, and the text is that of a plain bucket model.
        const int m = std::atoi(interceptionMethod.c_str());
        if (m > 20) {
            // Ten blocks of grid name, a line with 0, and statistics name with code. The block
            // number is part of the file name, so block 5 writes its table to scn5.stat, which is
            // how tests find the table of one quantity.
            for (int b = 1; b <= 10; ++b)
                t += "scn" + std::to_string(b) + ".grd\n0\nscn" + std::to_string(b) + ".stat " + canopyStat + "\n";
            // These three parameters stand between the first ten blocks and the four of the energy
            // balance. They reach the control file only for methods above 20, so a test that
            // changes one must also raise the method.
            t += minLai + "\n" + minZ0 + "\n" + laiScale + "\n";
        }
        if (m > 30)
            for (int b = 11; b <= 14; ++b)
                t += "ceb" + std::to_string(b) + ".grd\n0\nceb" + std::to_string(b) + ".stat " + canopyStat + "\n";
        return t;
    }
};

// A basin of rows x cols cells, every cell inside, with the grids of evapotranspiration, the
// meteorological inputs and the land use of n layers.
struct Basin {
    // Members are declared in the order they need each other: the console stream takes the
    // directory. The settings hold pointers into the vectors, the registry and the stream below,
    // so a Basin has to stay where it was built and outlive the model made from it.
    int rows, cols, layers;
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    StatisticLinkTable links;
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    // Entry 0 is filler: the one zone has index 1 and uses record 1. The tables and grids below
    // are likewise addressed from 1.
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords{2};
    // Has rows + 1 entries so that row r finds its extent at index r. Each extent runs from column
    // 1 to the last column, so the whole grid is inside.
    std::vector<RowExtent> extents;
    std::vector<LanduseTableEntry> landuseTable;
    std::vector<MultiLayerLanduseEntry> multilayer;
    SubModelSettings s;

    // The parameters hide the members of the same name, and the initialisers and the body use the
    // parameters, which carry the same values.
    Basin(int rows, int cols, int layers = 1)
        : rows(rows), cols(cols), layers(layers), extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        zoneRecords[1].zonenwert = 1;
        zoneRecords[1].rel = 1;
        landuseTable.resize(3);  // entry 1 without interception capacity, entry 2 with
        landuseTable[2].IntercepCap = 0.5;
        Add("zones", 1);
        Add("[elevation_model]", 500);
        Add("precipitation", 2);
        // Inputs that exist per layer, numbered from 1. Land use 1 points to the table entry
        // without a capacity of its own, so by default the capacity comes from the section's
        // thickness: 0.2 x leaf area index 3 = 0.6 mm.
        for (int l = 1; l <= layers; ++l) {
            const std::string k = std::to_string(l);
            Add("landuse" + k, 1);
            Add("leaf_area_index" + k, 3);
            Add("vegetation_coverage_degree" + k, 0.8);
            Add("SurfaceCanopyResistance" + k, 70);
            Add("SurfaceIntercepResistance" + k, 0);
            Add("RoughnessLength" + k, 1);
        }
        // Starts at 0 because these grids also have an entry for all layers together. That entry
        // gets the same constant as a layer, not the sum over the layers, so a test that needs a
        // consistent total has to set it.
        for (int l = 0; l <= layers; ++l) {
            const std::string k = std::to_string(l);
            Add("pot_transpiration" + k, 0.1);
            Add("potential_InterceptionEvap" + k, 0.15);
            Add("real_transpiration" + k, 0);
        }
        Add("temperature", -3);
        Add("AspectCorrectedGlobalRadiation", 150);
        Add("wind_speed", 2);
        Add("air_humidity", 0.8);
        Add("cloudiness", 0.5);
        // The table is handed over only for several layers. Its entry 1 belongs to land use 1, the
        // value the land use grids start with, and gives the number of layers that LayerCount()
        // later reports.
        if (layers > 1) {
            multilayer.resize(2);
            multilayer[1].LanduseLayerCount = layers;
            s.MultiLayerLanduseTable = &multilayer;
        }
        // Passes the addresses of the member vectors. Resizing any of them afterwards would leave
        // the settings with pointers to released memory, while changing an element in place, as
        // the capacity test does, is fine.
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 1,
                                      extents.data(), rows, cols, 100);
        s.MessageInterval = 0;
        // The tests step through dates in 2001, far before this end of the run.
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.LanduseTable = &landuseTable;
        s.Links = links.Entries();
        s.LinkCount = links.Count();
    }
    // Creates the grid, puts it into the next free registry entry and returns its rows. Use a name
    // once per basin: a second call with the same name would free the grid that the earlier entry
    // still points to.
    double** Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<TestGrid>(rows, cols, value);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g->get();
        return g->get();
    }
    // Renames the entry instead of freeing it. A lookup by the old name then fails as if the grid
    // had never been registered, while the entry stays occupied and the grid stays allocated.
    void Remove(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) registry[i].Name = "removed_" + name;
    }
    // The three grids that methods 31 and 32 need on top of the others. The failure cases add all
    // three and remove one again, so that exactly one is absent.
    void AddSnowGrids() {
        Add("albedo", 0.8);
        Add("snow_storage_total", 50);
        Add("surftemp", 268);
    }
    // Writes the control file anew under one fixed name, then builds the model. The settings are
    // read as they stand now, so grids and table entries that the set-up looks up must be in place
    // before this call.
    std::unique_ptr<interzeptionsmodellklasse> Make(const Section& sec, int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text());
        return std::make_unique<interzeptionsmodellklasse>(status, s);
    }
    std::unique_ptr<interzeptionsmodellklasse> MakeOk(const Section& sec) {
        // Starts at -1, so the constructor has to set 0 itself for the check to hold. The check
        // does not stop the test, and the model is returned even when the set-up failed.
        int status = -1;
        auto m = Make(sec, status);
        EXPECT_EQ(status, 0) << Console();
        return m;
    }
    // Returns 0 for a name that is not found, which is unambiguous because the search begins at
    // entry 1. Grid() turns that 0 into a null pointer.
    int IndexOf(const std::string& name) const {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return i;
        return 0;
    }
    double** Grid(const std::string& name) {
        const int i = IndexOf(name);
        return i ? registry[i].Grid : nullptr;
    }
    double& At(const std::string& name, int r = 1, int c = 1) {
        double** g = Grid(name);
        EXPECT_NE(g, nullptr) << name;
        // Takes the access when the name is not registered, so the test reports a failed
        // expectation instead of reading through a null pointer. It is shared by all calls, so a
        // value written to it stays there.
        static double dummy = 0;
        return g ? g[r][c] : dummy;
    }
    std::string Console() const { return cs.console.str(); }
};

// The last value of the last line of a statistics table (the mean over all zones).
double LastValue(const std::string& path) {
    // Trailing blanks and line ends are cut first, since otherwise the last separator would be the
    // end of the text and the number after it would be empty.
    std::string text = testsupport::ReadFile(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    const std::size_t p = text.find_last_of(" \t\n");
    // Without any separator the whole text is the number. Text that is no number gives 0, so an
    // expected mean of 0 would not tell a computed value from an unreadable one.
    return std::atof(text.substr(p == std::string::npos ? 0 : p + 1).c_str());
}

}  // namespace

// Every case starts from a valid section and basin and changes what it is about, then compares the
// status, a piece of the console text and the presence of a FATAL entry. Cases with code 0 are the
// counterpart: unusual values at the edge of a range that must still be accepted.
TEST(InterceptionSetUp, FailuresEndTheConstructionWithTheirCodes) {
    struct Case {
        const char* what;
        // Runs before the model is built and may alter the section, the basin or both.
        std::function<void(Section&, Basin&)> change;
        // The exact status expected, 0 for a set-up that succeeds, or -1 where any status other
        // than 0 will do.
        int code;
        const char* text;
        bool closeFails = false;  // the control file is closed under the model after its banner
    };
    const Case cases[] = {
        {"method 3", [](Section& s, Basin&) { s.interceptionMethod = "3"; }, 1161,
         "section [interception_model], line 6 of "},
        {"method 13", [](Section& s, Basin&) { s.interceptionMethod = "13"; }, 1161,
         "method = 13 is outside its range 1, 2, 11, 12, 21, 22, 31 or 32"},
        {"method 33", [](Section& s, Basin&) { s.interceptionMethod = "33"; }, 1161, "method = 33 is outside"},
        {"energy balance without a snow model",
         [](Section& s, Basin&) { s.interceptionMethod = "31"; }, 1160,
         "Albedo not available in advanced snow interception model with canopy energy balance"},
        {"energy balance without total snow storage",
         [](Section& s, Basin& b) {
             // Adding all three snow grids and then removing one gets the set-up past the albedo
             // check, so the failure is that of the total snow storage.
             s.interceptionMethod = "32";
             b.AddSnowGrids();
             b.Remove("snow_storage_total");
         },
         1160, "total snow storage not available"},
        {"energy balance without surface temperature",
         [](Section& s, Basin& b) {
             s.interceptionMethod = "31";
             b.AddSnowGrids();
             b.Remove("surftemp");
         },
         1160, "snow surface temperatur not available"},
        {"unreadable method", [](Section& s, Basin&) { s.interceptionMethod = "eleven"; }, 17,
         "method: \"eleven\" is not read: it is not a number"},
        {"unreadable thickness", [](Section& s, Basin&) { s.maxThickness = "thick"; }, 17,
         "maximum water layer thickness: \"thick\" is not a number"},
        {"negative thickness", [](Section& s, Basin&) { s.maxThickness = "-0.2"; }, 17,
         "section [interception_model], line 16 of "},
        {"negative thickness", [](Section& s, Basin&) { s.maxThickness = "-0.2"; }, 17,
         "maximum water layer thickness = -0.2 mm is outside its range [0, inf) mm"},
        {"no water on the leaves", [](Section& s, Basin&) { s.maxThickness = "0"; }, 0, ""},
        {"unreadable statistics code", [](Section& s, Basin&) { s.outflowStat = "tf.stat x"; }, 17,
         "section [interception_model], line 9 of "},
        {"unreadable statistics code", [](Section& s, Basin&) { s.outflowStat = "tf.stat x"; }, 17,
         "statistics code: \"x\" is not read: it is not a number"},
        {"unreadable canopy parameter",
         [](Section& s, Basin&) {
             // The scaling factor is written only for methods above 20. With the default method 11
             // the unreadable value would not appear in the control file at all.
             s.interceptionMethod = "22";
             s.laiScale = "x";
         },
         17, "LAI scaling factor: \"x\" is not a number"},
        {"negative LAI scaling",
         [](Section& s, Basin&) {
             s.interceptionMethod = "21";
             s.laiScale = "-1";
         },
         17, "LAI scaling factor = -1 is outside its range [0, inf)"},
        {"negative least roughness length",
         [](Section& s, Basin&) {
             s.interceptionMethod = "21";
             s.minZ0 = "-0.05";
         },
         17, "minimum z0 = -0.05 m is outside"},
        {"canopy snow everywhere",
         [](Section& s, Basin&) {
             // Zero is the lower end of the range [0, inf) of the scaling factor, and the set-up
             // has to take it for both thresholds too.
             s.interceptionMethod = "21";
             s.minLai = s.minZ0 = s.laiScale = "0";
         },
         0, ""},
        {"evapotranspiration switched off", [](Section&, Basin& b) { b.Remove("pot_transpiration0"); }, 33,
         "pot_transpiration0"},
        {"no precipitation for a method above 10", [](Section&, Basin& b) { b.Remove("precipitation"); }, 33,
         "precipitation"},
        {"no input for method 1",
         [](Section& s, Basin& b) {
             // The basin has no snowcover_outflow either, so removing the precipitation leaves
             // method 1 without both grids it could take its input from.
             s.interceptionMethod = "1";
             b.Remove("precipitation");
         },
         33, "ungueltiger_Name"},
        {"no cloudiness for the canopy model",
         [](Section& s, Basin& b) {
             s.interceptionMethod = "21";
             b.Remove("cloudiness");
         },
         33, "cloudiness"},
        {"registry full",
         [](Section&, Basin& b) {
             // Fills entries until the next free index reaches kRegistryFull - 2. That leaves
             // fewer entries than the six grids of a one-layer bucket: storage, evaporation and
             // throughfall, each for the total and for layer 1.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull - 2; i = b.registry.FindFreeIndex())
                 b.registry[i].Name = "filler" + std::to_string(i);
         },
         12, "no free grid left 1000"},
        {"canopy grids beyond the last entry",
         [](Section& s, Basin& b) {
             // Filling stops at 990, which leaves more entries than the case before, so that the
             // set-up gets further and runs out in the canopy grids that method 21 adds.
             s.interceptionMethod = "21";
             for (int i = b.registry.FindFreeIndex(); i < 990; i = b.registry.FindFreeIndex())
                 b.registry[i].Name = "filler" + std::to_string(i);
         },
         12, "no free grid left"},
        {"storage grid file missing", [](Section& s, Basin&) { s.readGrid = "1"; }, -1, ""},
        {"control file not closed", [](Section&, Basin&) {}, 11, "error closing ", true},
    };
    for (const Case& c : cases) {
        // A fresh basin per case, because the changes remove grids and fill the registry.
        Basin b(2, 2);
        Section sec;
        c.change(sec, b);
        // Wraps the console buffer and closes the control file once the given text passes through
        // it. It is built for every case but has an effect only when the stream below is routed
        // through it.
        testsupport::ClosingConsole closing(b.cs.console.rdbuf(), b.dir.file("run.ctl.intern"), "file interzep.cpp");
        std::ostream closingStream(&closing);
        if (c.closeFails) {
            // Replaces the message stream by one that writes through the closing buffer. The
            // settings still hold the old stream's address, so the pointer has to be set again in
            // the next line.
            b.cs.ds = std::make_unique<diagnostics_stream>(b.cs.fileName, 4, closingStream);
            b.s.Messages = b.cs.ds.get();
        }
        // Starts at 0, the opposite of MakeOk(), so that an expected failure code can only come
        // from the constructor.
        int status = 0;
        auto m = b.Make(sec, status);
        if (c.code < 0) {
            EXPECT_NE(status, 0) << c.what;
        } else {
            EXPECT_EQ(status, c.code) << c.what << "\n" << b.Console();
        }
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << c.what << "\n" << b.Console();
        // Confirms that the closing case really closed the file, so its error does not come from
        // somewhere else, and that no other case triggered it.
        EXPECT_EQ(closing.Closed(), c.closeFails) << c.what;
        m.reset();  // its release still reports to the stream
        // a FATAL entry exactly when the set-up failed
        EXPECT_EQ(b.cs.CloseAndRead().find("level=\"0\"") != std::string::npos, c.code != 0) << c.what;
    }
}

// Builds the model for each method and checks what the set-up decided: layers, canopy parts, the
// capacity of the temperature store, registry entries and file names. One step then shows which
// input was taken.
TEST(InterceptionSetUp, MethodsLayersNamesAndStore) {
    struct Case {
        std::string method, minutes;
        int layers;
        bool snowcoverOutflow;
        bool canopy, balance;
        // Follows the step length: 24 at 60 and at 15 minutes, 8 at 180 minutes, 1 from a day
        // upwards.
        int capacity;  // of the temperature store, 0 without
        // The grid whose value the water balance must add up to. Snow cover outflow is 7 and
        // precipitation 2, so taking the wrong one misses the balance by 5.
        const char* input;
    };
    const Case cases[] = {
        {"1", "60", 1, false, false, false, 0, "precipitation"},
        {"2", "60", 1, true, false, false, 0, "snowcover_outflow"},
        {"11", "1440", 2, true, false, false, 0, "precipitation"},
        {"21", "60", 1, false, true, false, 24, "precipitation"},
        {"22", "1440", 3, false, true, false, 1, "precipitation"},
        {"22", "15", 1, false, true, false, 24, "precipitation"},
        {"32", "180", 1, false, true, true, 8, "precipitation"},
        {"31", "2880", 1, false, true, true, 1, "precipitation"},
    };
    for (const Case& c : cases) {
        Basin b(2, 3, c.layers);
        if (c.snowcoverOutflow) b.Add("snowcover_outflow", 7);
        if (c.balance) b.AddSnowGrids();
        // an entry in use between free ones: the grids take the entries found free
        const int hole = b.registry.FindFreeIndex();
        // With this entry taken, the first grid must go to hole and the second to hole + 2. The
        // two index checks below therefore depend on the storage being registered directly before
        // the evaporation.
        b.registry[hole + 1].Name = "in_use";
        Section sec;
        sec.interceptionMethod = c.method;
        sec.minutes = c.minutes;
        auto m = b.MakeOk(sec);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetInterceptionMethod(), std::atoi(c.method.c_str()));
        EXPECT_EQ(m->LayerCount(), c.layers);
        EXPECT_EQ(m->CanopySnowOn(), c.canopy);
        EXPECT_EQ(m->CanopyEnergyBalanceOn(), c.balance);
        EXPECT_EQ(m->TemperatureStore() ? m->TemperatureStore()->Capacity() : 0, c.capacity) << c.method << c.minutes;
        EXPECT_EQ(b.IndexOf("interception_storage0"), hole);
        EXPECT_EQ(b.IndexOf("interception_evaporation0"), hole + 2);
        // Layer 0 is the total over the layers and is registered even when there is a single
        // layer.
        for (int k = 0; k <= c.layers; ++k)
            for (const char* stem : {"interception_storage", "interception_evaporation", "throughfall"})
                EXPECT_NE(b.Grid(stem + std::to_string(k)), nullptr) << stem << k;
        // The first argument selects the file: 0 the outflow grid, 2 the storage grid, 3 the
        // outflow statistics. The layer goes in front of the extension, and the statistics code
        // behind the name is not part of the result.
        EXPECT_EQ(m->LayerFileName(0, 1), "tf_Layer_1.grd");
        EXPECT_EQ(m->LayerFileName(3, 1), "tf_Layer_1.stat");
        EXPECT_EQ(m->LayerFileName(2, c.layers), "is_Layer_" + std::to_string(c.layers) + ".grd");
        EXPECT_EQ(b.Grid("Snow_canopy_load") != nullptr, c.canopy);
        EXPECT_EQ(b.Grid("CEB_DUMMY") != nullptr, c.balance);
        // the input: step once with a known input
        m->Step(0, 1, 1, 1, 2001);
        const double p = b.At(c.input);
        // All stores start empty, so after one step the input must be found in throughfall,
        // storage and evaporation. With a canopy its load, sublimation and solid unloading are
        // added. The liquid unloading is left out of the sum because it is the bucket's input and
        // would be counted twice.
        EXPECT_NEAR(b.At("throughfall0") + b.At("interception_storage0") + b.At("interception_evaporation0") +
                        (c.canopy ? b.At("Snow_canopy_load") + b.At("Snow_canopy_sublim") + b.At("Snow_canopy_unload_solid")
                                  : 0.0),
                    p, 1e-12)
            << c.method;
    }
    // a name without "." gets "_Layer_" and the layer appended; an inactive model reports method 0
    Basin b(1, 1);
    Section sec;
    sec.outflowName = "throughfall_grid";
    auto m = b.MakeOk(sec);
    EXPECT_EQ(m->LayerFileName(0, 1), "throughfall_grid_Layer_1");
    Basin off(1, 1);
    sec.method = "0";
    auto inactive = off.MakeOk(sec);
    EXPECT_EQ(inactive->GetInterceptionMethod(), 0);
    EXPECT_EQ(off.Grid("throughfall0"), nullptr);
    // No grids were registered for the inactive model, so this step must return without touching
    // any.
    inactive->Step(0, 1, 1, 1, 2001);
}

// Stores and demands are recorded before each step because the step overwrites both. Afterwards
// the water balance, the limits of evaporation and the reduction of the transpiration demand are
// checked for each cell, and the layer sums against the totals.
TEST(InterceptionStep, BucketsCloseTheirBalancePerCellAndStep) {
    struct Case {
        const char* what;
        int layers;
        std::string method;
        int absentLayer;  // a layer without land use in every second cell (0: none)
    };
    const Case cases[] = {
        {"one layer, transpiration demand", 1, "11", 0},
        {"one layer, interception demand", 1, "12", 0},
        {"one layer after snow", 1, "2", 0},
        {"two layers", 2, "11", 0},
        {"two layers, interception demand", 2, "12", 0},
        {"three layers", 3, "12", 0},
        {"three layers, absent middle layer", 3, "11", 2},
        {"three layers, absent middle layer, interception demand", 3, "12", 2},
        {"two layers, absent lowest layer", 2, "12", 2},
        {"two layers, absent top layer", 2, "11", 1},
    };
    // Begins and ends dry, so the buckets are also stepped without input, first while empty and
    // later after rain.
    const double precipitation[] = {0, 3, 0.05, 12, 0.4, 0};
    for (const Case& c : cases) {
        Basin b(2, 3, c.layers);
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col) {
                const int cell = (r - 1) * 3 + col;
                for (int l = 1; l <= c.layers; ++l) {
                    const std::string k = std::to_string(l);
                    b.At("leaf_area_index" + k, r, col) = 0.5 * cell + l;
                    // Cell 3 has no cover at all, the others from 0.15 in cell 1 up to 0.9 in cell
                    // 6. Odd cells use the land use without a table capacity, even cells the one
                    // with 0.5 x leaf area index.
                    b.At("vegetation_coverage_degree" + k, r, col) = cell == 3 ? 0 : 0.15 * cell;
                    b.At("landuse" + k, r, col) = cell % 2 ? 1 : 2;
                    if (l == c.absentLayer && cell % 2 == 0) b.At("landuse" + k, r, col) = -9999;
                }
            }
        Section sec;
        sec.interceptionMethod = c.method;
        auto m = b.MakeOk(sec);
        ASSERT_TRUE(m);
        // The units digit of the method selects the demand: 1 the transpiration demand, 2 the
        // interception demand. It holds for method 2 as well as for 12.
        const bool transpirationDemand = c.method.back() == '1';
        for (int step = 0; step < 6; ++step) {
            std::vector<std::vector<double>> before(7, std::vector<double>(static_cast<std::size_t>(c.layers) + 1));
            std::vector<std::vector<double>> demand = before;
            for (int r = 1; r <= 2; ++r)
                for (int col = 1; col <= 3; ++col) {
                    b.At("precipitation", r, col) = precipitation[step] * (1 + 0.1 * col);
                    // No snowcover_outflow is registered here, so method 2 takes the
                    // precipitation, and the balance below can use the same grid for every method.
                    if (c.method == "2") b.At("precipitation", r, col) = precipitation[step];
                    const std::size_t cell = static_cast<std::size_t>((r - 1) * 3 + col);
                    for (int k = 0; k <= c.layers; ++k) {
                        const std::string kk = std::to_string(k);
                        // the evapotranspiration model computes fresh demands every step
                        b.At("pot_transpiration" + kk, r, col) = 0.02 * (k + 1) * static_cast<double>(cell);
                        // Zero at steps 0 and 3, where the methods with interception demand must
                        // evaporate nothing even from a filled bucket.
                        b.At("potential_InterceptionEvap" + kk, r, col) = 0.03 * (step % 3);
                        before[cell][static_cast<std::size_t>(k)] = b.At("interception_storage" + kk, r, col);
                        demand[cell][static_cast<std::size_t>(k)] = b.At("pot_transpiration" + kk, r, col);
                    }
                }
            // The arguments are minute, hour, day, month and year, so each step is one clock hour
            // later than the one before.
            m->Step(0, step, 1, 1, 2001);
            for (int r = 1; r <= 2; ++r)
                for (int col = 1; col <= 3; ++col) {
                    const std::size_t cell = static_cast<std::size_t>((r - 1) * 3 + col);
                    const double p = b.At("precipitation", r, col);
                    const double s0 = b.At("interception_storage0", r, col);
                    const double e0 = b.At("interception_evaporation0", r, col);
                    const double q0 = b.At("throughfall0", r, col);
                    // Change of storage plus evaporation plus throughfall equals the
                    // precipitation. The tolerance grows with the amount, since rounding does too.
                    EXPECT_NEAR(s0 - before[cell][0] + e0 + q0, p, 1e-12 * (1 + p))
                        << c.what << " step " << step << " cell " << cell;
                    double sumE = 0, sumS = 0, reduction = 0;
                    for (int l = 1; l <= c.layers; ++l) {
                        const std::string k = std::to_string(l);
                        const double e = b.At("interception_evaporation" + k, r, col);
                        const double st = b.At("interception_storage" + k, r, col);
                        const double dt = b.At("pot_transpiration" + k, r, col);
                        const double dtBefore = demand[cell][static_cast<std::size_t>(l)];
                        EXPECT_GE(st, 0);
                        EXPECT_GE(e, 0);
                        EXPECT_GE(dt, 0);
                        sumE += e;
                        sumS += st;
                        if (transpirationDemand) {
                            // The evaporated water was taken out of the transpiration demand, so
                            // the demand falls by exactly that amount.
                            EXPECT_NEAR(dtBefore - dt, e, 1e-15) << c.what;
                        } else {
                            // Interception evaporation may exceed the transpiration demand, which
                            // then drops to 0 and no further. With a demand of 0.04 and an
                            // evaporation of 0.06 the reduction is 0.04.
                            EXPECT_NEAR(dtBefore - dt, std::min(dtBefore, e), 1e-15) << c.what;
                            EXPECT_LE(e, 0.03 * (step % 3) + 1e-15);
                        }
                        reduction += dtBefore - dt;
                    }
                    EXPECT_NEAR(sumE, e0, 1e-14);
                    EXPECT_NEAR(sumS, s0, 1e-14);
                    if (c.layers == 1) {
                        // Before the step the total was 0.02 x cell and the layer 0.04 x cell.
                        // That they are equal now shows that with a single layer the total takes
                        // over the layer's value.
                        EXPECT_DOUBLE_EQ(b.At("pot_transpiration0", r, col), b.At("pot_transpiration1", r, col));
                    } else {
                        // The reductions are compared rather than the values, because the total
                        // set above is not the sum of the layers. For several layers it must fall
                        // by what all layers lost together.
                        EXPECT_NEAR(demand[cell][0] - b.At("pot_transpiration0", r, col), reduction, 1e-14);
                    }
                }
        }
        // a layer without land use holds nothing and passes its input on
        if (c.absentLayer) {
            const std::string k = std::to_string(c.absentLayer);
            // Cell (1, 2) is number 2, one of the even cells from which the layer was taken out.
            // The layer's own grids read 0 there, while the balance checked above shows that no
            // water was lost on the way.
            EXPECT_EQ(b.At("interception_storage" + k, 1, 2), 0.0);
            EXPECT_EQ(b.At("throughfall" + k, 1, 2), 0.0);
        }
    }
}

// In the first case the cover is 1 and the capacity 0.2 x 3 = 0.6: of 2 mm, 1.4 fall through, and
// the demand of 0.1 leaves 0.5 stored. With cover 0.2 the bucket gets 0.4, below its capacity, so
// 1.6 pass and 0.3 remain. With glacier share 0.5 the throughfall is 0.5 x 1.4 + 0.5 x 2 = 1.7,
// while the storage stays that of the bucket.
TEST(InterceptionStep, CapacityCoverAndGlacierShare) {
    struct Case {
        const char* what;
        double intercepCap;  // -1: the table gives none
        double vcf, lai, glacier, p, storageBefore;
        double q0, s0, e0;
    };
    // method 11, demand DT 0.1; capacity maxWaterLayerThickness 0.2 x LAI or IntercepCap x LAI
    const Case cases[] = {
        {"no table capacity: 0.2 x LAI", -1, 1, 3, 0, 2, 0, 1.4, 0.5, 0.1},
        {"table capacity 0.5 x LAI", 0.5, 1, 3, 0, 2, 0, 0.5, 1.4, 0.1},
        {"table capacity 0: all falls through", 0, 1, 3, 0, 2, 0, 2, 0, 0},
        {"cover 0: storage only evaporates", -1, 0, 3, 0, 2, 0.3, 2, 0.2, 0.1},
        {"cover 0.2: no overflow", -1, 0.2, 3, 0, 2, 0, 1.6, 0.3, 0.1},
        {"glacier 1: input passes whole", -1, 1, 3, 1, 2, 0.3, 2, 0, 0},
        {"glacier above 1 counts as 1", -1, 1, 3, 1.7, 2, 0.3, 2, 0, 0},
        {"glacier 0.99999: bucket runs, then emptied", -1, 1, 3, 0.99999, 2, 0, 0.99999 * 2, 0, 0},
        {"glacier 0.5: half the bucket's throughfall", -1, 1, 3, 0.5, 2, 0, 0.5 * 1.4 + 0.5 * 2, 0.5, 0.1},
        {"negative glacier counts as 0", -1, 1, 3, -0.5, 2, 0, 1.4, 0.5, 0.1},
    };
    for (const Case& c : cases) {
        Basin b(1, 1);
        // Entry 1 is the one the basin's land use points to. A value of 0 is a real capacity,
        // unlike -1, which falls back to the thickness of the section.
        b.landuseTable[1].IntercepCap = c.intercepCap;
        b.At("vegetation_coverage_degree1") = c.vcf;
        b.At("leaf_area_index1") = c.lai;
        b.At("precipitation") = c.p;
        b.Add("GlacierizedCells", c.glacier);
        auto m = b.MakeOk(Section());
        // The model creates the storage grids itself, so a starting value can be set only after it
        // is built. Layer and total are set together to stay consistent.
        b.At("interception_storage1") = b.At("interception_storage0") = c.storageBefore;
        m->Step(0, 1, 1, 1, 2001);
        EXPECT_NEAR(b.At("throughfall0"), c.q0, 1e-12) << c.what;
        EXPECT_NEAR(b.At("interception_storage0"), c.s0, 1e-12) << c.what;
        EXPECT_NEAR(b.At("interception_evaporation0"), c.e0, 1e-12) << c.what;
        EXPECT_NEAR(b.At("interception_storage1"), c.s0, 1e-12) << c.what;
    }
}

TEST(InterceptionStep, CellsOutsideTheZonesStayNodata) {
    Basin b(1, 3);
    b.At("zones", 1, 2) = -9999;
    auto m = b.MakeOk(Section());
    m->Step(0, 1, 1, 1, 2001);
    // The cell lies between two valid ones. It must keep its nodata value in totals and layers
    // alike, and the check of column 3 shows that the row is still computed behind it.
    EXPECT_EQ(b.At("throughfall0", 1, 2), -9999);
    EXPECT_EQ(b.At("interception_evaporation1", 1, 2), -9999);
    EXPECT_EQ(b.At("interception_storage0", 1, 2), -9999);
    EXPECT_GT(b.At("throughfall0", 1, 3), 0);
}

// Two balances are chained: precipitation against the canopy, then the canopy's liquid output
// against the bucket. The second does not track the storage of earlier steps, so it allows a
// difference up to the water now in the bucket.
TEST(InterceptionCanopy, CanopyBalanceAndBucketInputPerCell) {
    Basin b(2, 3);
    const double temperatures[] = {-12, -4, -1, 0.5, 3, 8};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) b.At("temperature", r, c) = temperatures[(r - 1) * 3 + c - 1];
    Section sec;
    sec.interceptionMethod = "22";
    auto m = b.MakeOk(sec);
    m->SetSnowPartition(0.5, 1.0);
    const double precipitation[] = {4, 6, 0, 0.3, 10, 0, 0};
    for (int step = 0; step < 7; ++step) {
        std::vector<double> loadBefore(7);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                b.At("precipitation", r, c) = precipitation[step];
                // Radiation is 400 in odd steps and 0 in even ones, so the canopy is stepped under
                // both strong and no radiation.
                b.At("AspectCorrectedGlobalRadiation", r, c) = step % 2 ? 400 : 0;
                loadBefore[static_cast<std::size_t>((r - 1) * 3 + c)] = b.At("Snow_canopy_load", r, c);
            }
        m->Step(0, step, 1, 1, 2001);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                const double p = precipitation[step];
                const double solid = b.At("Snow_canopy_unload_solid", r, c);
                const double liquid = b.At("Snow_canopy_unload_liquid", r, c);
                const double load = b.At("Snow_canopy_load", r, c);
                const double sublimation = b.At("Snow_canopy_sublim", r, c);
                // Solid and liquid unloading, the change of the load and the sublimation add up to
                // the precipitation, so nothing is lost between the steps either.
                EXPECT_NEAR(solid + liquid + load - loadBefore[static_cast<std::size_t>((r - 1) * 3 + c)] + sublimation,
                            p, 1e-12 * (1 + p))
                    << "step " << step << " cell " << r << "," << c;
                EXPECT_GE(solid, 0);
                // the bucket takes the liquid output
                EXPECT_NEAR(b.At("throughfall0", r, c) + b.At("interception_evaporation0", r, c), liquid,
                            1e-12 + b.At("interception_storage0", r, c) + 0.0)
                    << "step " << step;
            }
    }
    // cold cells hold snow, the warm one none
    EXPECT_GT(b.At("Snow_canopy_load", 1, 1), 0);
    // The sixth cell, at 8 degrees, must end with a load of exactly 0.
    EXPECT_EQ(b.At("Snow_canopy_load", 2, 3), 0);
}

// The first step, with leaf area 3 and roughness 1, builds up a load. The second puts one of the
// two below or at its threshold. A leaf area of exactly 0.5 already switches the canopy off, so
// the model needs a value above the threshold.
TEST(InterceptionCanopy, SnowHeldWhenTheCanopyModelStopsFallsToTheGround) {
    struct Case {
        const char* what;
        double lai, z0;
    };
    const Case cases[] = {{"leaf area at the threshold", 0.5, 1}, {"roughness below the threshold", 3, 0.01}};
    for (const Case& c : cases) {
        Basin b(1, 1);
        Section sec;
        sec.interceptionMethod = "21";
        auto m = b.MakeOk(sec);
        b.At("precipitation") = 8;
        m->Step(0, 1, 1, 1, 2001);
        const double held = b.At("Snow_canopy_load");
        // Without a load from the first step the checks below would prove nothing, so the test
        // stops here.
        ASSERT_GT(held, 0);
        b.At("leaf_area_index1") = c.lai;
        b.At("RoughnessLength1") = c.z0;
        // Differs from the first step's 8 mm, so that the old snow and the new precipitation can
        // be told apart in the outputs.
        b.At("precipitation") = 2;
        m->Step(0, 2, 1, 1, 2001);
        EXPECT_EQ(b.At("Snow_canopy_load"), 0.0) << c.what;
        // The whole former load comes down as solid unloading in this one step, while the new
        // precipitation passes as liquid to the bucket, even at -3 degrees.
        EXPECT_DOUBLE_EQ(b.At("Snow_canopy_unload_solid"), held) << c.what;
        EXPECT_DOUBLE_EQ(b.At("Snow_canopy_unload_liquid"), 2) << c.what;
        // With the canopy off, its state grids are still filled: a fixed albedo of 0.2, and the
        // temperature, humidity and wind of the basin's inputs, unchanged by any canopy.
        EXPECT_DOUBLE_EQ(b.At("Snow_canopy_albedo"), 0.2);
        EXPECT_DOUBLE_EQ(b.At("Snow_canopy_temperature"), -3);
        EXPECT_DOUBLE_EQ(b.At("Snow_canopy_rh"), 0.8);
        EXPECT_DOUBLE_EQ(b.At("Snow_canopy_wind"), 2);
    }
}

TEST(InterceptionCanopy, EnergyBalanceWithAndWithoutSnowOnTheGround) {
    // in this thread, and in a team that computes the cells and then fills the tables (the cells left
    // out are counted over the threads)
    for (bool teams : {false, true}) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(teams ? 4 : 1);
        // Optional, so the guard exists only in the run with teams and ends with this pass of the
        // loop.
        std::optional<teval::ScopedFullTeams> full;
        if (teams) full.emplace();
        Basin b(1, 3);
        b.AddSnowGrids();
        // The three cells take three paths: no snow on the ground, snow with a solution, and snow
        // with radiation so high that no solution exists.
        b.At("snow_storage_total", 1, 1) = 0;
        b.At("AspectCorrectedGlobalRadiation", 1, 3) = 1e6;  // no root between 240 and 350 K
        Section sec;
        sec.interceptionMethod = "32";
        sec.canopyStat = "1001";
        auto m = b.MakeOk(sec);
        b.At("precipitation") = 1;
        m->Step(0, 1, 1, 1, 2001);
        // no snow on the ground: balance 0 at the sub-canopy air temperature
        EXPECT_EQ(b.At("Canopy_Energy_balance", 1, 1), 0.0);
        // The canopy grid is in degrees Celsius and the energy balance in kelvin; the offset
        // between them is 273.16, not 273.15.
        EXPECT_NEAR(b.At("CEB_Canopy_Temperature", 1, 1), b.At("Snow_canopy_temperature", 1, 1) + 273.16, 1e-9);
        EXPECT_EQ(b.At("CEB_DUMMY", 1, 1), 0.0);
        // snow on the ground: a root found to 1 W/m2
        EXPECT_LT(std::fabs(b.At("Canopy_Energy_balance", 1, 2)), 1.0);
        EXPECT_DOUBLE_EQ(b.At("CEB_Canopy_Temperature_Old", 1, 2), b.At("CEB_Canopy_Temperature", 1, 2));
        // With snow on the ground this grid holds the canopy temperature less the air temperature,
        // here -3 degrees in kelvin.
        EXPECT_NEAR(b.At("CEB_DUMMY", 1, 2), b.At("CEB_Canopy_Temperature", 1, 2) - (273.16 - 3), 1e-9);
        // no root: the marker stays in the grid but not in the statistics
        EXPECT_EQ(b.At("Canopy_Energy_balance", 1, 3), teval::vegetation::kNoCanopyRoot);
        EXPECT_EQ(m->NoRootCells(), 1);
        m->FlushStatistics();
        const double mean = LastValue(b.dir.file("ceb11.stat"));
        // Divided by 2, not 3: the first cell counts with its balance of 0, the second with its
        // own, and the cell without a root is left out of both sum and weight.
        EXPECT_NEAR(mean, b.At("Canopy_Energy_balance", 1, 2) / 2, 1e-4);
        const std::string console = b.Console();
        EXPECT_NE(console.find("interception_model: 1 cells without a canopy temperature"), std::string::npos)
            << console;
        // The thread count belongs to the whole process, so later tests would run with the changed
        // value if it were not put back.
        omp_set_num_threads(before);
    }
}

// Shorter steps must not fill the store faster than once an hour. With steps of 15 minutes from
// 1:00 to 2:00 the pushes fall on steps 1 and 5, with temperatures -2 and -10, so two grids are
// held with mean -6.
TEST(InterceptionCanopy, TemperatureStoreTakesOneGridPerClockHour) {
    struct Case {
        const char* minutes;
        std::vector<std::vector<int>> dates;  // minute, hour, day
        int held;
        double mean;  // of the temperatures -2, -4, -6, ... of the steps
    };
    const Case cases[] = {
        {"15", {{0, 1, 1}, {15, 1, 1}, {30, 1, 1}, {45, 1, 1}, {0, 2, 1}}, 2, -6},   // pushes at steps 1 and 5
        {"60", {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}}, 3, -4},
        {"1440", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, 1, -6},
        {"15", {{30, 5, 1}}, 1, -2},  // the very first step always pushes
    };
    for (const Case& c : cases) {
        Basin b(1, 1);
        Section sec;
        sec.interceptionMethod = "21";
        sec.minutes = c.minutes;
        auto m = b.MakeOk(sec);
        int i = 0;
        for (const auto& d : c.dates) {
            // Step i has the temperature -2 x i, so the mean shows which steps were stored. Three
            // daily steps leave -6, since a store of capacity 1 keeps the newest grid.
            b.At("temperature") = -2.0 * ++i;
            m->Step(d[0], d[1], d[2], 1, 2001);
        }
        EXPECT_EQ(m->TemperatureStore()->Count(), c.held) << c.minutes;
        EXPECT_DOUBLE_EQ(m->TemperatureStore()->CellMean(1, 1), c.mean) << c.minutes;
    }
}

// The first cell is half glacier, the second has none. The statistics must count the first as half
// bucket and half zero instead of leaving the glacier half out, which would raise the mean.
TEST(InterceptionStatistics, GlacierShareWeightsLayerAndTracerStatistics) {
    struct Case {
        const char* what;
        int evaporating;
    };
    const Case cases[] = {{"mass tracer", 0}, {"evaporating tracer", 1}};
    for (const Case& c : cases) {
        Basin b(1, 2);
        b.Add("GlacierizedCells", 0);
        b.At("GlacierizedCells", 1, 1) = 0.5;
        b.At("precipitation", 1, 2) = 0.3;  // no overflow in cell 2
        b.Add("concflux_tracer_1_input", 10);
        // Entry 0 is filler; the tracer under test is number 1, the same number as in the name of
        // its concentration grid.
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "chl";
        tracers[1].evaporating = c.evaporating;
        tracers[1].max_conc = 100;
        tracers[1].half_time = -9999;
        tracers[1].path = b.dir.path() + "/";
        tracers[1].statext = "sta";
        tracers[1].gridext = "grd";
        tracers[1].statcode = 1001;
        Section sec;
        sec.storageStat = "is.stat 1001";
        auto m = b.MakeOk(sec);
        int status = -1;
        m->InitTracerStatistics(status, 1, &tracers, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        m->Step(0, 1, 1, 1, 2001);
        m->FlushStatistics();
        // The storage grid holds the bucket's own value, without the glacier share. The weight of
        // 0.5 enters only in the statistics.
        const double s1 = b.At("interception_storage1", 1, 1), s2 = b.At("interception_storage1", 1, 2);
        // the half-glaciated cell: its bucket values with weight 0.5, 0 with weight 0.5
        EXPECT_NEAR(LastValue(b.dir.file("is.stat")), (0.5 * s1 + s2) / 2, 1e-4) << c.what;
        // What this grid holds depends on the tracer: the concentration of the stored water for
        // one that evaporates, the mass for one that does not.
        const double a1 = m->GetTracerStatistics(1)->storage[1][1], a2 = m->GetTracerStatistics(1)->storage[1][2];
        double expected;
        if (c.evaporating) {
            EXPECT_NEAR(a2, 10, 1e-12);  // the concentration of the water stored
            // A concentration is averaged with the water it belongs to. The glacier half adds
            // nothing above the line but 0.5 x s1 below it, so that its weight is kept.
            expected = (0.5 * s1 * a1 + s2 * a2) / (0.5 * s1 + 0.5 * s1 + s2);
        } else {
            // The bucket catches 0.8 x 0.3 = 0.24 mm at concentration 10, which makes 2.4. The 0.1
            // mm that evaporates afterwards does not lower this mass.
            EXPECT_NEAR(a2, 10 * 0.8 * 0.3, 1e-12);  // the mass caught
            expected = (0.5 * a1 + a2) / 2;
        }
        // The file name is the tracer's name, "inter" and the extension from its settings, in the
        // tracer's own path.
        EXPECT_NEAR(LastValue(b.dir.file("chlinter.sta")), expected, 1e-4 * (1 + expected)) << c.what;
        m->ReleaseTracerStatistics();
    }
}

// The canopy's amounts (load, sublimation, snow and rain let through) are means over the subbasin, as
// the bucket's: a glacier share holds no canopy and adds 0 with its weight; what describes the canopy
// itself (the sub-canopy temperature) stays a mean over the glacier-free area.
TEST(InterceptionStatistics, CanopyAmountsAreMeansOverTheSubbasin) {
    Basin b(1, 3);
    b.Add("GlacierizedCells", 0);
    b.At("GlacierizedCells", 1, 2) = 0.5;
    b.At("GlacierizedCells", 1, 3) = 1;
    b.At("temperature", 1, 1) = -6;
    b.At("temperature", 1, 2) = -2;
    b.At("precipitation", 1, 1) = 5;
    b.At("precipitation", 1, 2) = 3;
    Section sec;
    sec.interceptionMethod = "22";
    sec.canopyStat = "1001";
    auto m = b.MakeOk(sec);
    m->SetSnowPartition(0.5, 1.0);
    m->Step(0, 1, 1, 1, 2001);
    m->FlushStatistics();
    // The block number gives the quantity: 1 is the sub-canopy temperature, 5 the load, 8 the
    // sublimation, 9 the solid and 10 the liquid unloading.
    auto table = [&](int block) { return LastValue(b.dir.file("scn" + std::to_string(block) + ".stat")); };
    // the whole subbasin's weight: 1 + (0.5 + 0.5) + 1
    auto amount = [&](const char* grid) { return (b.At(grid, 1, 1) + 0.5 * b.At(grid, 1, 2)) / 3; };
    // Makes sure that there is snow to average; otherwise the comparison of the load would hold as
    // 0 against 0.
    EXPECT_GT(b.At("Snow_canopy_load", 1, 1), 0);
    EXPECT_NEAR(table(5), amount("Snow_canopy_load"), 1e-4);
    EXPECT_NEAR(table(8), amount("Snow_canopy_sublim"), 1e-4);
    EXPECT_NEAR(table(9), amount("Snow_canopy_unload_solid"), 1e-4);
    EXPECT_NEAR(table(10), amount("Snow_canopy_unload_liquid"), 1e-4);
    // Divided by 1.5, the glacier-free area 1 + 0.5 + 0, where the amounts above are divided by 3.
    // The fully glaciated cell has no weight here.
    EXPECT_NEAR(table(1), (b.At("Snow_canopy_temperature", 1, 1) + 0.5 * b.At("Snow_canopy_temperature", 1, 2)) / 1.5,
                1e-4);
}

TEST(InterceptionStatistics, TracerWithoutInflowGridIsFatal) {
    Basin b(1, 1);
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "chl";
    tracers[1].half_time = -9999;
    // Building the model succeeds, since the concentration grid is asked for only when the tracer
    // statistics are set up.
    auto m = b.MakeOk(Section());
    int status = -1;
    m->InitTracerStatistics(status, 1, &tracers, b.links.Entries(), b.links.Count());
    EXPECT_EQ(status, 33);
    EXPECT_NE(b.Console().find("concflux_tracer_1_input"), std::string::npos);
}

// Runs the same basin with one thread and with four and compares grids and tables. The inputs vary
// by cell so that neighbouring cells take different paths and cost different amounts of work.
TEST(InterceptionStep, ResultsDoNotDependOnTheThreadCount) {
    auto run = [](int threads, std::map<std::string, std::vector<double>>& out, std::string& stats) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        Basin b(40, 40);
        b.AddSnowGrids();
        b.Add("GlacierizedCells", 0);
        for (int r = 1; r <= 40; ++r)
            for (int c = 1; c <= 40; ++c) {
                b.At("temperature", r, c) = -15 + 0.5 * ((r * 7 + c * 3) % 40);
                // Runs from 0.2 to 5.1 and so lies on both sides of the threshold 0.5: the canopy
                // model is on in some cells and off in others.
                b.At("leaf_area_index1", r, c) = 0.2 + 0.1 * ((r + c) % 50);
                // Every third diagonal has no snow on the ground, so the cells with and without a
                // solution to search for are mixed within each row.
                b.At("snow_storage_total", r, c) = (r + c) % 3 ? 20 : 0;
                b.At("GlacierizedCells", r, c) = (r * c) % 11 == 0 ? 0.3 : 0;
                b.At("AspectCorrectedGlobalRadiation", r, c) = 10.0 * ((r * c) % 60);
            }
        Section sec;
        sec.interceptionMethod = "32";
        sec.canopyStat = "1001";
        sec.storageStat = "is.stat 1001";
        auto m = b.MakeOk(sec);
        for (int step = 0; step < 4; ++step) {
            // Step 2 is dry everywhere; in the others the amount changes from row to row, between
            // 0 and 2.9 mm.
            for (int r = 1; r <= 40; ++r)
                for (int c = 1; c <= 40; ++c) b.At("precipitation", r, c) = step == 2 ? 0 : 0.1 * ((r + step) % 30);
            m->Step(0, step, 1, 1, 2001);
        }
        m->FlushStatistics();
        for (const char* name : {"throughfall0", "interception_storage0", "interception_evaporation0",
                                 "Snow_canopy_load", "Snow_canopy_unload_solid", "Canopy_Energy_balance",
                                 "CEB_Canopy_Temperature", "pot_transpiration0"}) {
            double** g = b.Grid(name);
            // Copies columns 1 to 40: the end pointer is one past the last column of a row counted
            // from 1.
            for (int r = 1; r <= 40; ++r) out[name].insert(out[name].end(), g[r] + 1, g[r] + 41);
        }
        stats = testsupport::ReadFile(b.dir.file("is.stat")) + testsupport::ReadFile(b.dir.file("ceb11.stat")) +
                testsupport::ReadFile(b.dir.file("scn5.stat"));
        omp_set_num_threads(before);
    };
    std::map<std::string, std::vector<double>> one, four;
    std::string statsOne, statsFour;
    run(1, one, statsOne);
    run(4, four, statsFour);
    for (const auto& kv : one) {
        // The sizes must agree before the memory is compared, or the comparison would read beyond
        // the shorter vector.
        ASSERT_EQ(kv.second.size(), four[kv.first].size());
        // Compared byte by byte, so even a difference in the last digit, such as one from summing
        // in another order, counts as a failure.
        EXPECT_EQ(std::memcmp(kv.second.data(), four[kv.first].data(), kv.second.size() * sizeof(double)), 0)
            << kv.first;
    }
    EXPECT_EQ(statsOne, statsFour);
    // Two empty texts would be equal too, so the comparison above means something only if tables
    // were written.
    EXPECT_FALSE(statsOne.empty());
}

// A dry step from a known storage isolates the evaporation. With method 12, storage 0.3,
// interception demand 0.8 and transpiration demand 0.5, the bucket is emptied and the
// transpiration demand falls to 0.2. With method 11 the interception demand has no effect.
TEST(InterceptionStep, EvaporationDemandByUnitsDigit) {
    struct Case {
        const char* what;
        const char* method;
        double dt, di, storage;  // demands and the storage before a dry step
        double e, s, dtAfter;
    };
    const Case cases[] = {
        {"transpiration demand 0: no evaporation", "11", 0, 0.5, 0.3, 0, 0.3, 0},
        {"transpiration demand below the storage", "11", 0.1, 0.5, 0.3, 0.1, 0.2, 0},
        {"transpiration demand above the storage", "11", 0.5, 0, 0.3, 0.3, 0, 0.2},
        {"interception demand above the storage: emptied, transpiration lowered by it", "12", 0.5, 0.8, 0.3, 0.3, 0,
         0.2},
        {"interception evaporation above the transpiration demand: lowered to 0, not below", "12", 0.1, 0.8, 0.3,
         0.3, 0, 0},
        {"interception demand below the storage", "12", 0.5, 0.1, 0.3, 0.1, 0.2, 0.4},
    };
    for (const Case& c : cases) {
        Basin b(1, 1);
        b.At("precipitation") = 0;
        Section sec;
        sec.interceptionMethod = c.method;
        auto m = b.MakeOk(sec);
        // Set after the model is built, because the model creates these grids. Layer and total get
        // the same value, as they must with a single layer.
        b.At("interception_storage1") = b.At("interception_storage0") = c.storage;
        b.At("pot_transpiration1") = b.At("pot_transpiration0") = c.dt;
        b.At("potential_InterceptionEvap1") = b.At("potential_InterceptionEvap0") = c.di;
        m->Step(0, 1, 1, 1, 2001);
        EXPECT_NEAR(b.At("interception_evaporation1"), c.e, 1e-15) << c.what;
        EXPECT_NEAR(b.At("interception_storage1"), c.s, 1e-15) << c.what;
        EXPECT_NEAR(b.At("pot_transpiration1"), c.dtAfter, 1e-15) << c.what;
        EXPECT_NEAR(b.At("pot_transpiration0"), c.dtAfter, 1e-15) << c.what;
        EXPECT_EQ(b.At("throughfall0"), 0.0) << c.what;
    }
}

// Each source carries a different concentration, numbered in the order of the list, so the
// concentration in the throughfall names the source the model chose.
TEST(InterceptionStatistics, ThroughfallCarriesTheTracerOfTheWaterTaken) {
    struct Case {
        const char* name;
        const char* interceptionMethod;
        std::vector<std::string> sources;  // flux grids of tracer 1, concentration 1, 2, 3 in this order
        double expected;                   // the concentration of the water taken
    };
    const std::vector<Case> cases = {
        {"after snow: the snow cover's outflow", "1", {"snow_model", "irrigation", "input"}, 1},
        {"after snow, without a snow model: the input's", "1", {"input"}, 1},
        {"before snow: irrigation's precipitation, not the snow's outflow", "11", {"snow_model", "irrigation", "input"},
         2},
        {"before snow, without irrigation: the input's", "11", {"snow_model", "input"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b(1, 1);
        const bool snow = c.sources.front() == "snow_model";
        // A snow model is present only if it heads the list. Its outflow grid then makes method 1
        // take the melt water, and the tracer has to come from the same water.
        if (snow) b.Add("snowcover_outflow", 2);
        double value = 1;
        for (const std::string& source : c.sources) b.Add("concflux_tracer_1_" + source, value++);
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "chl";
        tracers[1].evaporating = 1;
        tracers[1].half_time = -9999;
        Section sec;
        sec.interceptionMethod = c.interceptionMethod;
        auto m = b.MakeOk(sec);
        int status = -1;
        m->InitTracerStatistics(status, 1, &tracers, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        m->Step(0, 1, 1, 1, 2001);
        // Compared exactly: one inflow into an empty bucket leaves its concentration unchanged.
        EXPECT_EQ(m->GetTracerStatistics(1)->flux[1][1], c.expected);
        m->ReleaseTracerStatistics();
    }
}

TEST(InterceptionStatistics, MaximumConcentrationOfZeroOrLessSetsNoLimit) {
    // Two values that mean no limit, one above the inflow's concentration of 5 that never takes
    // effect, and one below it.
    for (double maxConc : {0.0, -1.0, 100.0, 2.0}) {
        SCOPED_TRACE(maxConc);
        Basin b(1, 1);
        b.Add("concflux_tracer_1_input", 5);
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "chl";
        tracers[1].max_conc = maxConc;
        tracers[1].half_time = -9999;
        auto m = b.MakeOk(Section());
        int status = -1;
        m->InitTracerStatistics(status, 1, &tracers, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        m->Step(0, 1, 1, 1, 2001);
        // an empty bucket fills and overflows: without a cap the overflow carries the input's concentration
        const double u = b.At("throughfall1") - 0.2 * 2;  // the overflow beside the uncovered share
        // The cover of 0.8 lets 0.4 of the 2 mm pass; of the other 1.6 the bucket holds 0.6, so
        // 1.0 overflows. Without overflow the limit would have nothing to act on.
        ASSERT_GT(u, 0);
        const double flux = m->GetTracerStatistics(1)->flux[1][1];
        if (maxConc <= 0 || maxConc >= 5) {
            EXPECT_NEAR(flux, 5, 1e-12);
        } else {
            // The limit applies to the overflow alone, while the uncovered share keeps the
            // inflow's concentration: (5 x 0.4 + 2 x 1.0) / 1.4, about 2.86.
            EXPECT_NEAR(flux, (5 * 0.2 * 2 + maxConc * u) / b.At("throughfall1"), 1e-12);
        }
        m->ReleaseTracerStatistics();
    }
}
