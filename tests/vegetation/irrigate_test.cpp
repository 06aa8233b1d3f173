// Irrigation model: the section, its grids and the routing hand-overs with their failures, the
// amount of a cell per method, the surface-water supply of the subbasins along the routing chain,
// and whole steps on two subbasins with stand-ins for the unsaturated zone's grids and the routing.
#include "vegetation/irrigate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/tracerini.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

using meteotest::TestGrid;
using teval::irrigation::CellState;
using teval::irrigation::ScheduledAmount;
using teval::irrigation::SubbasinSupply;
using teval::irrigation::SupplyNetwork;
using teval::irrigation::SupplySurfaceWater;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// Builds a method 1 entry, irrigation on listed calendar days. The amounts are taken by position,
// so mm must hold at least as many values as dates; a shorter list would be read beyond its end.
IrrigationTableEntry DatesEntry(int origin, std::vector<std::pair<int, int>> dates, std::vector<double> mm) {
    IrrigationTableEntry e;
    e.method = 1;
    e.origin = origin;
    // The count leaves out the filler at index 0, so the dates stand at the indices 1 to tabcnt,
    // as in the other one-based tables of the model.
    e.tabcnt = static_cast<int>(dates.size());
    e.month.assign(1, 0);
    e.day.assign(1, 0);
    e.amount.assign(1, 0);
    for (std::size_t i = 0; i < dates.size(); ++i) {
        e.month.push_back(dates[i].first);
        e.day.push_back(dates[i].second);
        e.amount.push_back(mm[i]);
    }
    return e;
}

// Builds an entry without dates. minRatio is the evapotranspiration ratio below which method 4
// starts; the tests on method 3 leave it at 0 or set it without effect on the expected amounts.
IrrigationTableEntry DemandEntry(int method, int origin, double minRatio = 0) {
    IrrigationTableEntry e;
    e.method = method;
    e.origin = origin;
    e.MinETRtoETP = minRatio;
    return e;
}

// Two rows of five columns, 1 km2 cells: columns 1-2 subbasin 1 (flows into 2), columns 3-4
// subbasin 2 (the outlet), column 5 outside the basin. Irrigation codes (table indices):
//   row 1: 1 (surface water) 2 (groundwater) 1 0 (not irrigated)
//   row 2: 1 9 (above the table's count) 1 2
struct Basin {
    static constexpr int rows = 2, cols = 5;
    // Declared before cs, which is constructed from it: members are initialised in the order of
    // their declaration.
    ScratchDir dir;
    CapturedStream cs{dir};
    // Holds plain pointers to the grids owned by the map below. Settings, registry and model point
    // into this object, so a Basin has to stay in place and outlive the model made from it.
    GridRegistry registry;
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    std::vector<int> zoneIndex{0, 1, 2};
    // Three records: index 0 stands for the whole basin, 1 and 2 for the subbasins.
    std::vector<ZoneRecord> zoneRecords{3};
    // Every row spans columns 1 to 5, so column 5 lies inside the row extents and is kept out of
    // the basin by its nodata zone alone.
    std::vector<RowExtent> extents{static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}};
    std::vector<IrrigationTableEntry> table;
    SubModelSettings s;
    // The text below the [irrigation] heading. Tests replace it before Make, which writes it to
    // the control file.
    std::string section = "1  flow control parameter\n1440  time step\ngw.stat 0  statistics\nsw.stat 0  statistics\n";

    Basin() {
        double** z = Add("zones", 1);
        for (int r = 1; r <= rows; ++r) {
            z[r][3] = z[r][4] = 2;
            z[r][5] = -9999;
        }
        // In record 0 rel is an area, in the subbasins' records a fraction of it. Each subbasin
        // thus has 8 km2 x 0.5 = 4 km2, so that 1 mm over it is 4000 m3.
        zoneRecords[0].rel = 8;  // km2
        for (int j = 1; j <= 2; ++j) {
            zoneRecords[static_cast<std::size_t>(j)].zonenwert = j;
            zoneRecords[static_cast<std::size_t>(j)].rel = 0.5;
        }
        Add("RelCellArea", 1);
        Add("precipitation", 2);
        double** codes = Add("irrigation_codes", 0);
        // The leading 0 fills index 0, as columns count from 1. Column 5 carries code 1 although
        // it lies outside the basin, so a step that ignored the zones would irrigate it.
        const double row1[] = {0, 1, 2, 1, 0, 1}, row2[] = {0, 1, 9, 1, 2, 1};
        for (int c = 1; c <= cols; ++c) {
            codes[1][c] = row1[c];
            codes[2][c] = row2[c];
        }
        // With type 2 asking 48 mm, this limit of 30 mm cuts the groundwater cells in the
        // whole-step tests.
        Add("Max_Pumping", 30);
        Add("irrigation_amounts", 0);
        // Moisture 0.2 lies between the thresholds 0.15 and 0.3: a demand method does not start
        // from these defaults, so tests that need a start lower the moisture first.
        Add("SB_1_grid", 0.2);
        Add("SBLOW_grid", 0.15);
        Add("SBHIGH_grid", 0.3);
        Add("ETR2ETP", 0.9);
        Add("root_depth1", 0.5);
        // Entry 0 is no irrigation type: its code holds the number of types, here 2. Code 9 in the
        // grid lies above that count and irrigates nothing.
        table.resize(3);
        table[0].code = 2;
        // Type 1 takes surface water (origin 2), type 2 groundwater (origin 1). On 1 June type 1
        // asks 24 mm on two of a subbasin's four cells, a mean demand of 12 mm.
        table[1] = DatesEntry(2, {{6, 1}}, {24});
        table[2] = DatesEntry(1, {{6, 1}}, {48});
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 2,
                                      extents.data(), rows, cols, 1000);
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        // The settings point to the vector itself, so a test may still change entries of table
        // between constructing the Basin and calling Make.
        s.IrrigationTable = &table;
    }
    // Creates a constant grid, enters it in a free registry slot under its name and returns its
    // rows, indexed from 1. Add a name once: a second call would destroy the first TestGrid while
    // the earlier slot still points to it.
    double** Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<TestGrid>(rows, cols, value);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        // Messages about a grid's values name this file beside the grid, as the test of
        // Max_Pumping below zero expects.
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g->get();
        return g->get();
    }
    // Hides a grid from the lookup by name by renaming its slot. The grid lives on, so Grid()
    // still finds it in the map. A name that is not registered changes nothing.
    void Remove(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) registry[i].Name = "removed_" + name;
    }
    // Tests read and write model input and results through these rows. An unknown name throws from
    // at() and does not yield a null pointer.
    double** Grid(const std::string& name) { return grids.at(name)->get(); }
    // Writes the control file at the moment of the call, so changes to section, table, settings
    // and registry have to come first. The object is returned whatever the status, and the caller
    // has to check it.
    std::unique_ptr<irrigationclass> Make(int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n[irrigation]\n" + section);
        return std::make_unique<irrigationclass>(status, s);
    }
    // For tests that need a working model. The status starts at -1, so a constructor that left it
    // unset would fail the check as well.
    std::unique_ptr<irrigationclass> MakeOk() {
        int status = -1;
        auto m = Make(status);
        EXPECT_EQ(status, 0) << Console();
        return m;
    }
    std::string Console() const { return cs.console.str(); }
};

// The routing's stand-ins: limits per subbasin, subbasin 1 flowing into 2, both reaches described.
struct Routing {
    // One value per subbasin, index 0 unused: millimetres for the water limits, concentrations for
    // the tracer. A step reads the water limits and overwrites them with its results.
    std::vector<double> river{0, 0, 0}, reservoir{0, 0, 0}, riverTracer{0, 0, 0}, reservoirTracer{0, 0, 0};
    // Element 0 is the water row, element 1 that of tracer 1. The pointers are taken once:
    // assigning three values to river later reuses its storage, and so tests may set limits after
    // HandTo. A longer list could move the storage and leave these pointers stale.
    std::vector<double*> maxIrrigation{river.data(), riverTracer.data()};
    std::vector<double*> fromReservoirs{reservoir.data(), reservoirTracer.data()};
    RoutingTargetRecord targets;
    std::vector<RiverExchangeRecord> rivers{3};
    Routing() {
        // Subbasin 1 drains into 2. Target 0 ends the chain at the outlet.
        targets.Target = {0, 2, 0};
        for (int j = 1; j <= 2; ++j) {
            rivers[static_cast<std::size_t>(j)].descriptionIndex = j;
            // Reach 1 carries 10 m3/s from 4 km2, reach 2 carries 20 m3/s from 8 km2, the upstream
            // area included.
            rivers[static_cast<std::size_t>(j)].flowm3s = 10.0 * j;
            rivers[static_cast<std::size_t>(j)].catchmentArea = 4.0 * j;
        }
    }
    // Hands over pointers, not values: the model works on these vectors in each step, so this
    // object has to live as long as the model is stepped. Call it before ReadState too, which
    // writes the limits into the same arrays.
    void HandTo(irrigationclass& m) {
        m.SetMaxIrrigation(maxIrrigation.data(), fromReservoirs.data());
        m.SetRoutingTargets(&targets);
        m.SetRiverExchangeRecords(rivers.data());
    }
};

}  // namespace

// Each case spoils one thing in an otherwise complete basin. A missing grid ends with code 33 and
// an unreadable line of the section with 17, and the console has to name the grid or the line.
TEST(IrrigationSetUp, MissingGridsAndUnreadableLinesEndTheConstructionWithTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(Basin&)> change;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no precipitation", [](Basin& b) { b.Remove("precipitation"); }, 33, "precipitation"},
        {"no irrigation codes", [](Basin& b) { b.Remove("irrigation_codes"); }, 33, "irrigation_codes"},
        {"no pumping limit", [](Basin& b) { b.Remove("Max_Pumping"); }, 33, "Max_Pumping"},
        {"no amounts", [](Basin& b) { b.Remove("irrigation_amounts"); }, 33, "irrigation_amounts"},
        {"no root-zone moisture", [](Basin& b) { b.Remove("SB_1_grid"); }, 33, "SB_1_grid"},
        {"no lower threshold", [](Basin& b) { b.Remove("SBLOW_grid"); }, 33, "SBLOW_grid"},
        {"no upper threshold", [](Basin& b) { b.Remove("SBHIGH_grid"); }, 33, "SBHIGH_grid"},
        {"no ratio of real to potential", [](Basin& b) { b.Remove("ETR2ETP"); }, 33, "ETR2ETP"},
        {"no root depth", [](Basin& b) { b.Remove("root_depth1"); }, 33, "root_depth1"},
        {"no surface-water statistics line",
         [](Basin& b) { b.section = "1  flow\n1440  step\ngw.stat 0  statistics\n"; }, 17,
         "Name des GWSTANDstatfiles fuer "},
        {"unreadable statistics code",
         [](Basin& b) { b.section = "1  flow\n1440  step\ngw.stat x\nsw.stat 0\n"; }, 17,
         "section [irrigation], line 6 of "},
        {"statistics code with a fraction",
         [](Basin& b) { b.section = "1  flow\n1440  step\ngw.stat 0\nsw.stat 4001.5\n"; }, 17,
         "statistics code: \"4001.5\" is not read: it is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        c.change(b);
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, c.code);
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}

// Checks the three ways to switch the model off: construction succeeds without a needed grid, no
// records are offered and a step leaves both grids untouched.
TEST(IrrigationSetUp, SwitchedOffModelsNeedNothingAndDoNothing) {
    struct Case {
        const char* what;
        std::function<void(Basin&)> change;
        // True for the spin-up switch: that model is inactive too, yet a null array still ends
        // with code 60. With method 0 or a routing-only run the setters accept null.
        bool setters;  // the setters still check the routing arrays
    };
    const Case cases[] = {
        {"method 0", [](Basin& b) { b.section = "0  flow\n1440  step\n"; }, false},
        {"spin-up switch 1", [](Basin& b) { b.s.SpinUpSwitch = 1; }, true},
        {"routing-only run", [](Basin& b) { b.s.RoutingOnly = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        c.change(b);
        b.Remove("Max_Pumping");  // an inactive model binds no grid
        int status = -1;
        auto m = b.Make(status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_FALSE(m->Active());
        EXPECT_EQ(m->GetSurfaceWaterRecords(), nullptr);
        EXPECT_MODEL_ERROR(m->SetMaxIrrigation(nullptr, nullptr), c.setters ? 60 : -1);
        EXPECT_MODEL_ERROR(m->SetRoutingTargets(nullptr), c.setters ? 60 : -1);
        EXPECT_MODEL_ERROR(m->SetReleaseArray(nullptr), c.setters ? 60 : -1);
        // The last three arguments are day, month and year. On 1 June an active model would put up
        // to 24 mm on cell (1, 1), so the unchanged 2 mm of rain shows that nothing ran.
        m->Step(0, 0, 1, 6, 2020);
        EXPECT_EQ(b.Grid("precipitation")[1][1], 2.0);
        EXPECT_EQ(b.Grid("irrigation_amounts")[1][1], 0.0);
    }
}

// Follows the statistics lines from the control file to the tables written: names and codes are
// read back from the model, then the headers and a value from the files.
TEST(IrrigationSetUp, ReadsBothStatisticsLinesAndWritesTheirHeaders) {
    Basin b;
    b.section = "1  flow\n1440  step\ngw.stat 1001  groundwater\nsw.stat 1001  surface water\n";
    auto m = b.MakeOk();
    EXPECT_EQ(m->GroundwaterStatisticsFile(), "gw.stat");
    EXPECT_EQ(m->GroundwaterStatisticsCode(), 1001);
    EXPECT_EQ(m->SurfaceWaterStatisticsFile(), "sw.stat");
    EXPECT_NE(b.Console().find("file irrigate.cpp, compiled at "), std::string::npos);
    Routing routing;
    // 100 mm per subbasin far exceeds the mean demand of 12 mm, so the rivers do not cut the
    // surface water.
    routing.river = {0, 100, 100};
    routing.HandTo(*m);
    m->Step(0, 0, 1, 6, 2020);
    // The tables are read from disk after this call, once the model has finished with its files.
    m->DeleteModule();
    const std::string gw = testsupport::ReadFile(b.dir.file("gw.stat"));
    const std::string sw = testsupport::ReadFile(b.dir.file("sw.stat"));
    EXPECT_NE(gw.find("irrigation water amount from groundwater [mm]"), std::string::npos) << gw;
    // The search is for the exact header text, and this one has two blanks before "surface".
    EXPECT_NE(sw.find("irrigation water amount from  surface water [mm]"), std::string::npos) << sw;
    // groundwater: subbasin 1 one cell of 30 mm among 4 counted cells, subbasin 2 one of 4
    EXPECT_NE(gw.find("\t7.5\n"), std::string::npos) << gw;
}

// An active model cannot work without the routing's arrays. Each setter checks its own pointer,
// and SetMaxIrrigation checks both of its arguments with a message for each.
TEST(IrrigationSetUp, MissingRoutingArraysAreFatalWithCode60) {
    struct Case {
        const char* what;
        std::function<void(irrigationclass&, Routing&)> call;
        const char* text;
    };
    const Case cases[] = {
        {"maxirrig", [](irrigationclass& m, Routing& r) { m.SetMaxIrrigation(nullptr, r.fromReservoirs.data()); },
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrig[] is NULL\n"},
        {"maxirrigFromReservoirs",
         [](irrigationclass& m, Routing& r) { m.SetMaxIrrigation(r.maxIrrigation.data(), nullptr); },
         "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {"routing targets", [](irrigationclass& m, Routing&) { m.SetRoutingTargets(nullptr); },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array routing-target is NULL)\n"},
        {"abfrel", [](irrigationclass& m, Routing&) { m.SetReleaseArray(nullptr); },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is NULL)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        auto m = b.MakeOk();
        Routing r;
        // The model is built with the defaults, so it is active, and the null array is the only
        // thing wrong when the setter is called.
        EXPECT_MODEL_ERROR(c.call(*m, r), 60);
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
    }
}

// The control file's grid is checked when a computed limit is handed over, not in the constructor.
// The check covers basin cells with a value: 0, nodata and cells outside the basin pass.
TEST(IrrigationSetUp, AMaxPumpingGridOfTheControlFileBelowZeroIsRefusedOnTheBasin) {
    struct Case {
        const char* what;
        int row, col;
        double value;
        const char* text;  // "": taken
    };
    const Case cases[] = {
        {"0: nothing from groundwater", 1, 2, 0, ""},
        {"no value", 1, 2, -9999, ""},
        {"below 0 outside the basin", 1, 5, -1, ""},
        {"below 0", 2, 4, -0.5,
         "error in control file, section [irrigation], grid \"Max_Pumping\" (Max_Pumping.asc) at row 2, column 4: "
         "Max_Pumping = -0.5 mm per step is outside its range [0, inf) mm per step: it must not be below 0; 1 cell of the "
         "basin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        b.Grid("Max_Pumping")[c.row][c.col] = c.value;
        // Succeeds for the negative value as well; the refusal comes with SetMaxPumping below.
        auto m = b.MakeOk();
        // Stands for a limit computed elsewhere. Its values are valid, so an error can come from
        // the grid of the control file alone.
        TestGrid computed(Basin::rows, Basin::cols, 30);
        if (*c.text) {
            // The message has to give row, column, value and the number of offending cells, so
            // that a user can find the cell in the file.
            EXPECT_MODEL_ERROR(m->SetMaxPumping(computed.get()), 17);
            EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
        } else {
            m->SetMaxPumping(computed.get());
            EXPECT_EQ(b.Console().find("FATAL"), std::string::npos) << b.Console();
        }
    }
}

// Calls the schedule for a single cell, without grids or supply. The result depends on the table
// entry, the amount carried from the step before, the cell's state, the step length and the date.
TEST(IrrigationAmount, EachMethodSchedulesAsItsTableEntrySays) {
    CellState dry;  // below the lower threshold: deficit (0.3 - 0.1) m3/m3 over 0.5 m = 100 mm
    dry.soilMoisture = 0.1;
    dry.lowerThreshold = 0.15;
    dry.upperThreshold = 0.3;
    dry.rootDepth = 0.5;
    dry.etrToEtp = 0.4;
    // Moisture 0.2 is past the lower threshold and the ratio 0.9 is past 0.5. A daily irrigation
    // stops in this state, while an hourly one goes on.
    CellState between = dry;  // above the lower threshold, below the upper one
    between.soilMoisture = 0.2;
    between.etrToEtp = 0.9;
    // Moisture equal to the upper threshold already counts as reached and ends an hourly
    // irrigation.
    CellState wet = dry;  // at the upper threshold
    wet.soilMoisture = 0.3;
    wet.etrToEtp = 0.9;
    // 1 June is listed twice, with 24 and 99 mm, to show that the first match counts. A step of
    // 360 minutes gets 24 x 360 / 1440 = 6 mm.
    const IrrigationTableEntry dates = DatesEntry(2, {{5, 1}, {6, 1}, {6, 1}}, {20, 24, 99});
    struct Case {
        const char* what;
        IrrigationTableEntry e;
        // The amount scheduled in the step before, 0 if none. Dates ignore it: 7 mm before an
        // unlisted date gives 0. Methods 3 and 4 repeat it while they go on, and an unknown method
        // returns it unchanged.
        double previous;
        CellState s;
        double minutes;
        int month, day;
        double expected;
    };
    // For steps shorter than a day methods 3 and 4 spread the deficit: 100 mm x 60 / 1440 = 4.17
    // mm per hour. Because one hour cannot fill the root zone, the hourly cases run to the upper
    // threshold, whereas daily ones end as soon as the starting condition no longer holds.
    const Case cases[] = {
        {"date not listed", dates, 7, dry, 1440, 6, 2, 0},
        {"listed date, daily", dates, 0, dry, 1440, 6, 1, 24},
        {"listed date, six-hour step: a quarter (first match)", dates, 0, dry, 360, 6, 1, 6},
        {"method 3 starts with the deficit", DemandEntry(3, 2), 0, dry, 1440, 7, 1, 100},
        {"method 3 repeats the amount while dry", DemandEntry(3, 2), 100, dry, 1440, 7, 2, 100},
        {"method 3 stops at the lower threshold, daily", DemandEntry(3, 2), 100, between, 1440, 7, 3, 0},
        {"method 3 hourly starts with a 24th", DemandEntry(3, 2), 0, dry, 60, 7, 1, 100.0 / 24},
        {"method 3 hourly goes on to the upper threshold", DemandEntry(3, 2), 100.0 / 24, between, 60, 7, 1,
         100.0 / 24},
        {"method 3 hourly stops at the upper threshold", DemandEntry(3, 2), 100.0 / 24, wet, 60, 7, 1, 0},
        {"method 4 starts below the ratio", DemandEntry(4, 1, 0.5), 0, dry, 1440, 7, 1, 100},
        {"method 4 stops above the ratio, daily", DemandEntry(4, 1, 0.5), 100, between, 1440, 7, 1, 0},
        {"method 0 gives nothing", DemandEntry(0, 2), 5, dry, 1440, 7, 1, 0},
        {"an unknown method keeps the amount", DemandEntry(7, 2), 5, dry, 1440, 7, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(ScheduledAmount(c.e, c.previous, c.s, c.minutes, c.month, c.day), c.expected, 1e-12);
    }
}

// A subbasin first uses its reservoirs and then its river, and a withdrawal lowers the river
// limits and flows of the subbasins downstream. The cases check shares, ratios and flows against
// values worked out by hand.
TEST(IrrigationSupply, ReservoirsRiversAndChainsShareTheSurfaceWater) {
    // Three subbasins; demand D_j given as the mean of one weight unit, area fractions f.
    struct Case {
        const char* what;
        std::vector<double> demand, fraction, reservoir, river;
        std::vector<int> targets;
        // River withdrawal as a mean over the subbasin in mm: what the reservoirs leave of the
        // demand, at most the river limit that remains after the tributaries' withdrawals.
        std::vector<double> taken;      // K_j
        // The limit array is overwritten with the river's share of what the reservoirs left open.
        // With demand 4, reservoir 1 and limit 1.5 this is 1.5 / 3 = 0.5. Without demand it is 1.
        std::vector<double> ratio;      // maxirrig after the step
        // Reservoirs and river together over the demand: (1 + 1.5) / 4 in the case of the short
        // river. The cells' amounts are multiplied by it.
        std::vector<double> factor;     // scaling of the surface-water cells
        // The return value expected. It is true once the reservoirs leave some demand to the
        // rivers, even if these cover it: the second case expects true although all its factors
        // are 1.
        bool shortage;
    };
    // A withdrawal is converted by area on its way down. In the third case 4 and 6 mm on fractions
    // of 0.25 lower the outlet's limit (fraction 0.5) by 2 and 3 mm, from 10 to 5. Of its demand
    // of 8 mm the reservoir gives 2 and the river 5. In the cycle the chain from subbasin 1 meets
    // 2 twice, so its limit falls from 10 to 2.
    const Case cases[] = {
        {"reservoirs cover every demand: no river withdrawal",
         {0, 4, 6, 2}, {0, 0.25, 0.25, 0.5}, {0, 4, 10, 2}, {0, 1, 1, 1}, {0, 3, 3, 0},
         {0, 0, 0, 0}, {0, 1, 1, 1}, {0, 1, 1, 1}, false},
        {"headwaters withdraw too; the confluence lowers its limit once per tributary",
         {0, 4, 6, 2}, {0, 0.25, 0.25, 0.5}, {0, 0, 0, 0}, {0, 10, 10, 10}, {0, 3, 3, 0},
         {0, 4, 6, 2}, {0, 1, 1, 1}, {0, 1, 1, 1}, true},
        {"the tributaries exhaust the outlet's river",
         {0, 4, 6, 8}, {0, 0.25, 0.25, 0.5}, {0, 0, 0, 2}, {0, 10, 10, 10}, {0, 3, 3, 0},
         {0, 4, 6, 5}, {0, 1, 1, 5.0 / 6}, {0, 1, 1, 7.0 / 8}, true},
        {"a short river limit: (w + K) / D",
         {0, 4, 0, 0}, {0, 0.5, 0.25, 0.25}, {0, 1, 0, 0}, {0, 1.5, 0, 0}, {0, 0, 0, 0},
         {0, 1.5, 0, 0}, {0, 0.5, 1, 1}, {0, 2.5 / 4, 1, 1}, true},
        {"a cycle of targets ends after U hops",
         {0, 4, 4, 0}, {0, 0.5, 0.5, 0}, {0, 0, 0, 0}, {0, 10, 10, 0}, {0, 2, 1, 0},
         {0, 4, 2, 0}, {0, 0.5, 0, 1}, {0, 1, 0.5, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZoneRecord> zones(4), records(4);
        zones[0].rel = 100;
        for (int j = 1; j <= 3; ++j) {
            zones[static_cast<std::size_t>(j)].rel = c.fraction[static_cast<std::size_t>(j)];
            // With one cell of weight 1 the mean sx / RelCellSum is the demand itself.
            records[static_cast<std::size_t>(j)].n = 1;
            records[static_cast<std::size_t>(j)].RelCellSum = 1;
            records[static_cast<std::size_t>(j)].sx = c.demand[static_cast<std::size_t>(j)];
        }
        // Copies, because the call overwrites both arrays, and the reservoirs' original limits are
        // needed again for the check below.
        std::vector<double> river = c.river, reservoir = c.reservoir;
        std::vector<RiverExchangeRecord> rivers(4);
        for (auto& r : rivers) {
            r.descriptionIndex = 1;
            // Far more than the withdrawals, so no flow is held at 0 and the balance can be
            // checked as a plain difference.
            r.flowm3s = 1000;
            r.catchmentArea = 50;
        }
        SupplyNetwork net;
        // The network holds pointers only; the vectors behind it have to outlive the call.
        net.subbasins = 3;
        net.totalArea = 100;
        net.zones = zones.data();
        net.stepMinutes = 1440;
        net.riverLimit = river.data();
        net.reservoirLimit = reservoir.data();
        net.targets = &c.targets;
        net.rivers = rivers.data();
        std::vector<SubbasinSupply> out;
        EXPECT_EQ(SupplySurfaceWater(net, records, out), c.shortage);
        std::vector<double> volume(4, 0.0);  // m3/s withdrawn from every reach
        for (int j = 1; j <= 3; ++j) {
            const std::size_t i = static_cast<std::size_t>(j);
            EXPECT_NEAR(out[i].river, c.taken[i], 1e-12) << j;
            EXPECT_NEAR(river[i], c.ratio[i], 1e-12) << j;
            EXPECT_NEAR(out[i].factor, c.factor[i], 1e-12) << j;
            // The reservoir array ends as the water used, not as the limit: with a demand of 6 and
            // a limit of 10 it becomes 6. A negative limit would count as 0.
            EXPECT_NEAR(reservoir[i], std::min(c.demand[i], std::max(c.reservoir[i], 0.0)), 1e-12) << j;
            // Converts mm over an area in km2 to m3/s: 1 mm on 1 km2 is 1000 m3, and a step has 60
            // x 1440 seconds. For example, 4 mm on 25 km2 gives 100 / 86.4 = 1.157 m3/s.
            const double v = out[i].river * 100 * c.fraction[i] / (0.06 * 1440);
            // Books the withdrawal on the subbasin's own reach and on those below it. The limit of
            // three hops, the number of subbasins, ends a cycle; a reach met twice is charged
            // twice, as the model does.
            for (int g = j, hops = 0; g > 0 && hops <= 3; g = c.targets[static_cast<std::size_t>(g)], ++hops)
                volume[static_cast<std::size_t>(g)] += v;
        }
        for (int j = 1; j <= 3; ++j) {
            const std::size_t i = static_cast<std::size_t>(j);
            EXPECT_NEAR(rivers[i].flowm3s, 1000 - volume[i], 1e-9) << j;
            if (volume[i] > 0) {
                // The flow in mm has to follow the reduced m3/s: divided by the catchment area of
                // 50 km2 and multiplied by the seconds of the step.
                EXPECT_NEAR(rivers[i].flow_mm[0], rivers[i].flowm3s / 50 * 1440 * 0.06, 1e-9) << j;
            }
        }
    }
}

// Covers the divisions that could meet a zero: mean demand without cells, transfer to a subbasin
// without area, and flow depth without catchment area.
TEST(IrrigationSupply, SubbasinsWithoutCellsOrDemandAndEmptyReachesStayFinite) {
    // subbasin 1 without cells and area, subbasin 2's reach without catchment area
    std::vector<ZoneRecord> zones(3), records(3);
    zones[0].rel = 10;
    zones[2].rel = 0.5;
    // Record 1 keeps its zero sums, so a plain mean would be 0 / 0. A demand of 0 with factor and
    // ratio 1 is expected in its place.
    records[2].n = 1;
    records[2].RelCellSum = 1;
    records[2].sx = 3;
    std::vector<double> river{0, 5, 5}, reservoir{0, 0, 0};
    // The two subbasins drain into each other, so that the withdrawal of subbasin 2 also reaches
    // subbasin 1, whose area is 0.
    std::vector<int> targets{0, 2, 1};
    std::vector<RiverExchangeRecord> rivers(3);
    rivers[1].descriptionIndex = rivers[2].descriptionIndex = 1;
    // The withdrawal is 3 mm x 10 km2 x 0.5 / (0.06 x 60) = 4.17 m3/s, so the flow has to stop at
    // 0 and not turn negative.
    rivers[2].flowm3s = 0.01;  // less than the withdrawal: both values 0
    SupplyNetwork net;
    net.subbasins = 2;
    net.totalArea = 10;
    net.zones = zones.data();
    net.stepMinutes = 60;
    net.riverLimit = river.data();
    net.reservoirLimit = reservoir.data();
    net.targets = &targets;
    net.rivers = rivers.data();
    std::vector<SubbasinSupply> out;
    SupplySurfaceWater(net, records, out);
    EXPECT_EQ(out[1].demand, 0);
    EXPECT_EQ(out[1].factor, 1);
    EXPECT_EQ(river[1], 1);
    EXPECT_EQ(out[2].river, 3);
    EXPECT_TRUE(std::isfinite(river[1]) && std::isfinite(river[2]));
    EXPECT_EQ(rivers[2].flowm3s, 0);
    // The catchment area of this reach is 0 as well; the depth is expected as 0 and not as the
    // result of 0 / 0.
    EXPECT_EQ(rivers[2].flow_mm[0], 0);
}

// Runs one day through the whole model and follows the water: amounts on the cells, precipitation,
// supply per subbasin, records, river flows, tables and the totals at the end of the run.
TEST(IrrigationStep, TwoSubbasinsBalanceSurfaceWaterWithReservoirsAndRivers) {
    Basin b;
    b.section = "1  flow\n1440  step\ngw.stat 2001  groundwater\nsw.stat 2001  surface water\n";
    auto m = b.MakeOk();
    Routing routing;
    // subbasin 1: no reservoir, a river of 5 mm for a demand of 12 mm; subbasin 2: a reservoir of
    // 4 mm and a river of 20 mm, lowered by what subbasin 1 takes upstream
    routing.river = {0, 5, 20};
    routing.reservoir = {0, 0, 4};
    routing.HandTo(*m);
    // A copy of the flows before the step, since the model reduces them in place.
    const std::vector<RiverExchangeRecord> before = routing.rivers;
    // Precipitation differs from cell to cell, so a step that added the water to a neighbouring
    // cell would show.
    TestGrid p0(Basin::rows, Basin::cols, 0);
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) p0.get()[r][c] = b.Grid("precipitation")[r][c] = 1.0 + 0.1 * r + 0.01 * c;
    m->Step(0, 0, 1, 6, 2020);

    double** a = b.Grid("irrigation_amounts");
    double** p = b.Grid("precipitation");
    const double nodata = -9999;
    EXPECT_EQ(a[1][5], nodata);  // outside the basin: nodata, precipitation unchanged
    EXPECT_EQ(p[1][5], p0.get()[1][5]);
    // Equality is exact because the expected value comes from the same single addition that the
    // step does.
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(p[r][c], p0.get()[r][c] + a[r][c]) << r << "," << c;
    EXPECT_EQ(a[1][4], 0);  // not irrigated
    EXPECT_EQ(a[2][2], 0);  // index above the count
    EXPECT_EQ(a[1][2], 30);  // groundwater cut to "Max_Pumping", kept in the shortage
    EXPECT_EQ(a[2][4], 30);

    // surface water applied per subbasin (mean mm) equals reservoir share plus river withdrawal
    const auto& supply = m->LastSupply();
    // One entry per subbasin and an unused one at index 0.
    ASSERT_EQ(supply.size(), 3u);
    EXPECT_DOUBLE_EQ(supply[1].demand, 12);
    EXPECT_EQ(supply[1].reservoir, 0);
    // Demand 12 mm, no reservoir, river limit 5 mm: the river gives its 5 mm and the two cells get
    // 24 x 5 / 12 = 10 mm each.
    EXPECT_DOUBLE_EQ(supply[1].river, 5);
    EXPECT_DOUBLE_EQ(supply[2].reservoir, 4);
    // The 5 mm taken upstream lower the limit from 20 to 15 mm, as both areas are equal. The
    // reservoir covers 4 of the 12 mm, and the remaining 8 fit into the limit.
    EXPECT_DOUBLE_EQ(supply[2].river, 8);
    const ZoneRecord* records = m->GetSurfaceWaterRecords();
    ASSERT_NE(records, nullptr);
    for (int j = 1; j <= 2; ++j) {
        // The first column of the subbasin, 1 or 3, holds its two surface-water cells in both
        // rows.
        const int c0 = j == 1 ? 1 : 3;
        const double applied = (a[1][c0] + a[2][c0]) / 4;  // four counted cells per subbasin
        const double delivered = supply[static_cast<std::size_t>(j)].reservoir + supply[static_cast<std::size_t>(j)].river;
        EXPECT_NEAR(applied, delivered, 1e-12 * delivered) << j;
        // The records are scaled along with the cells: after the step their mean is the water
        // delivered, no longer the demand.
        EXPECT_NEAR(records[j].sx / records[j].RelCellSum, delivered, 1e-12 * delivered) << j;
        // Cells without surface water count too. All four cells of the subbasin belong to the
        // mean, which is why 48 mm in total makes 12.
        EXPECT_EQ(records[j].n, 4) << j;
    }
    // the limits become supply ratios and reservoir shares
    EXPECT_NEAR(routing.river[1], 5.0 / 12, 1e-12);
    EXPECT_EQ(routing.river[2], 1);
    EXPECT_EQ(routing.reservoir[2], 4);
    // every reach loses what is withdrawn at it and above it: 8 km2 x 0.5 per subbasin
    const double k1 = 5 * 8 * 0.5 / (0.06 * 1440), k2 = 8 * 8 * 0.5 / (0.06 * 1440);
    EXPECT_NEAR(before[1].flowm3s - routing.rivers[1].flowm3s, k1, 1e-12 * k1);
    // Reach 2 loses its own withdrawal and that of subbasin 1: (20 + 32) / 86.4 = 0.602 m3/s.
    EXPECT_NEAR(before[2].flowm3s - routing.rivers[2].flowm3s, k1 + k2, 1e-12 * (k1 + k2));
    EXPECT_NEAR(routing.rivers[2].flow_mm[0], routing.rivers[2].flowm3s / 8 * 1440 * 0.06, 1e-12);
    // the tables: surface water as delivered, groundwater as pumped (a quarter of each subbasin)
    m->DeleteModule();
    auto lastLine = [&](const std::string& file) {
        std::string text = testsupport::ReadFile(b.dir.file(file));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // If the file has a single line, rfind returns npos, and adding 1 gives 0, so the whole
        // text is returned.
        return text.substr(text.rfind('\n') + 1);
    };
    const std::string sw = lastLine("sw.stat"), gw = lastLine("gw.stat");
    EXPECT_NE(sw.find("\t5\t12\t"), std::string::npos) << sw;
    // Each subbasin has one groundwater cell: 30 / 4 = 7.5 mm. The tab after the second value
    // shows that a further column follows.
    EXPECT_NE(gw.find("\t7.5\t7.5\t"), std::string::npos) << gw;
    // the run's end tells per origin what was asked and given (subbasins of 4 km2)
    for (const char* text :
         {"the irrigation from groundwater (cut by Max_Pumping) over the run: asked 96000 m3, given 60000 m3 (asked: "
          "what every step asked, summed over the steps; an amount that methods 3 and 4 go on with is asked again in "
          "each step, however little was given); per subbasin, mm over it\n  subbasin 1: asked 12 mm (48000 m3), given "
          "7.5 mm (30000 m3)\n  subbasin 2: asked 12 mm (48000 m3), given 7.5 mm (30000 m3)",
          "the irrigation from surface water (cut by the rivers' limits and the reservoirs) over the run: asked 96000 "
          "m3, given 68000 m3 (asked: what every step asked, summed over the steps; an amount that methods 3 and 4 go "
          "on with is asked again in each step, however little was given); per subbasin, mm over it\n  subbasin 1: "
          "asked 12 mm (48000 m3), given 5 mm (20000 m3)\n  subbasin 2: asked 12 mm (48000 m3), given 12 mm (48000 m3)"})
        EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
}

// The tables hold per subbasin the mean of its cells' water, so that small amounts (the hourly ones of
// methods 3 and 4 are thousandths of a mm) keep their digits: six significant ones, whatever the size.
TEST(IrrigationStep, TheTablesWriteSmallAmountsWithTheirDigits) {
    // The expected column is half the amount, as two of four cells get it: 0.000246913578 / 2 =
    // 0.000123456789, written with six digits as 0.000123457.
    struct Case {
        double amount;        // mm on each of subbasin 1's two cells of surface water, of its four
        const char* written;  // subbasin 1's column
    } cases[] = {{24, "12"}, {0.000246913578, "0.000123457"}, {2.4e-7, "1.2e-07"}};
    for (const Case& c : cases) {
        Basin b;
        b.section = "1  flow\n1440  step\ngw.stat 1001  groundwater\nsw.stat 1001  surface water\n";
        b.table[1] = DatesEntry(2, {{6, 1}}, {c.amount});
        auto m = b.MakeOk();
        Routing routing;
        // Practically unlimited, so that the amounts reach the table without being cut.
        routing.river = {0, 1e6, 1e6};
        routing.HandTo(*m);
        m->Step(0, 0, 1, 6, 2020);
        m->DeleteModule();
        std::string text = testsupport::ReadFile(b.dir.file("sw.stat"));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const std::string line = text.substr(text.rfind('\n') + 1);
        // The date takes 14 characters, tabs included, and the shortest value two more. Searching
        // from 16 therefore skips the tabs of the date and finds the one that ends subbasin 1's
        // column.
        EXPECT_EQ(line.substr(0, line.find('\t', 16)), std::string("2020\t 6\t 1\t 0\t") + c.written) << line;
    }
}

// Checks that a sufficient supply leaves the scheduled amounts as they are, that a day without a
// date clears the amounts grid, and that a spin-up run changes nothing.
TEST(IrrigationStep, WithoutShortageTheAmountsStandAndSpinUpAddsNothing) {
    Basin b;
    auto m = b.MakeOk();
    Routing routing;
    routing.river = {0, 100, 100};
    routing.HandTo(*m);
    m->Step(0, 0, 1, 6, 2020);
    EXPECT_EQ(b.Grid("irrigation_amounts")[1][1], 24);
    EXPECT_EQ(b.Grid("irrigation_amounts")[2][3], 24);
    EXPECT_EQ(b.Grid("precipitation")[1][1], 26);
    EXPECT_EQ(routing.river[1], 1);
    // The amounts are rewritten in each step, while precipitation is only added to. Nothing resets
    // it here, so it stays at 2 + 24 = 26 mm.
    m->Step(0, 0, 2, 6, 2020);  // no date listed: nothing more
    EXPECT_EQ(b.Grid("irrigation_amounts")[1][1], 0);
    EXPECT_EQ(b.Grid("precipitation")[1][1], 26);

    Basin spin;
    // No routing is handed to this model: an inactive step returns without needing the arrays.
    spin.s.SpinUpSwitch = 1;
    auto idle = spin.MakeOk();
    idle->Step(0, 0, 1, 6, 2020);
    EXPECT_EQ(spin.Grid("precipitation")[1][1], 2);
    EXPECT_EQ(spin.Grid("irrigation_amounts")[1][1], 0);
}

// A step mixes the tracer of the rain with that of the irrigation water, weighted by their
// amounts. The source decides the concentration: the river's for origin 2, the cell's soil water
// for origin 1.
TEST(IrrigationStep, TracersMixInflowWithTheSourceConcentration) {
    Basin b;
    // Tracers count from 1, so one tracer needs two elements.
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "chl";
    tracers[1].half_time = -9999;
    // The tracer grids are registered before the model is built, and the storage is connected
    // after the statistics are set up.
    b.Add("concflux_tracer_1_input", 3);
    double** soil = b.Add("concstor_tracer_1_unsatzon_model", 10);
    b.s.TracerCount = 1;
    b.s.TracerTable = &tracers;
    auto m = b.MakeOk();
    int status = -1;
    m->InitTracerStatistics(status, 1, &tracers, nullptr, 0);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectTracerStorage();
    Routing routing;
    routing.river = {0, 100, 100};
    routing.riverTracer = {0, 7, 7};
    routing.HandTo(*m);
    // Set after the storage is connected and differing from the 10 elsewhere: the step has to read
    // the current value of the cell itself.
    soil[1][2] = 5;
    m->Step(0, 0, 1, 6, 2020);
    const auto* ts = m->GetTracerStatistics(1);
    ASSERT_NE(ts, nullptr);
    // surface water of the river's concentration, groundwater of the soil's, 2 mm of rain at 3
    EXPECT_DOUBLE_EQ(ts->flux[1][1], (3 * 2 + 7 * 24) / 26.0);
    // The groundwater is cut to 30 mm before it is mixed, so the weights are 2 mm of rain and 30
    // mm of soil water: 156 / 32 = 4.875.
    EXPECT_DOUBLE_EQ(ts->flux[1][2], (3 * 2 + 5 * 30) / 32.0);
    EXPECT_EQ(ts->flux[1][4], 3);  // not irrigated, rain: the inflow's concentration
    // a code outside the table irrigates nothing: the precipitation others take keeps its tracer
    EXPECT_EQ(ts->flux[2][2], 3);
    // With neither rain nor irrigation there is no water to carry the tracer, and the
    // concentration has to become 0; dividing by the sum would give 0 / 0.
    b.Grid("precipitation")[2][2] = 0;
    m->Step(0, 0, 2, 6, 2020);
    EXPECT_EQ(ts->flux[2][2], 0);
    // The statistics set up by InitTracerStatistics are given back here; ts must not be used after
    // this.
    m->ReleaseTracerStatistics();
}

TEST(IrrigationStep, MethodsThreeAndFourGoOnFromStepToStep) {
    // Cell (1, 1) of type 1, surface water. The deficit to the upper threshold (0.3) over 0.5 m of roots
    // from a moisture of 0.1 is 100 mm a day; the lower threshold is 0.15, method 4 starts below a ratio
    // of real to potential evapotranspiration of 0.5. Each step gives the moisture and ratio the step
    // reads and the water it applies.
    struct Step {
        double moisture, ratio, applied;
    };
    struct Case {
        const char* what;
        int method;
        double minutes;
        std::vector<Step> steps;
    };
    // One hour's part of the deficit of 100 mm, about 4.17 mm.
    const double h = 100.0 / 24;
    // The amount is fixed when an irrigation starts and is not computed again: at moisture 0.12
    // the deficit would be 90 mm, yet the step still applies a 24th of 100. After the stop at 0.3
    // a moisture of 0.2 does not start a new one, but 0.05 does, with (0.3 - 0.05) x 0.5 m = 125
    // mm a day.
    const Case cases[] = {
        {"method 3, hourly: a 24th of the deficit until the upper threshold, then a new start",
         3, 60, {{0.1, 1, h}, {0.2, 1, h}, {0.12, 1, h}, {0.3, 1, 0}, {0.2, 1, 0}, {0.05, 1, 125.0 / 24}}},
        {"method 3, daily: the same amount while below the lower threshold",
         3, 1440, {{0.1, 1, 100}, {0.12, 1, 100}, {0.2, 1, 0}, {0.1, 1, 100}}},
        {"method 4, hourly: on after the ratio recovers, until the upper threshold",
         4, 60, {{0.1, 0.4, h}, {0.2, 0.9, h}, {0.25, 0.4, h}, {0.3, 0.9, 0}, {0.2, 0.9, 0}}},
        {"method 4, daily: the same amount while the ratio is low",
         4, 1440, {{0.1, 0.4, 100}, {0.2, 0.4, 100}, {0.2, 0.9, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        // The length of the step reaches the model through the control file alone, so the section
        // is built from the case.
        b.section = "1  flow\n" + std::to_string(static_cast<int>(c.minutes)) + "  step\ngw.stat 0\nsw.stat 0\n";
        b.table[1] = DemandEntry(c.method, 2, 0.5);
        auto m = b.MakeOk();
        Routing routing;
        routing.HandTo(*m);
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            const Step& s = c.steps[k];
            SCOPED_TRACE(k);
            // Each step leaves supply ratios in this array. Without new limits the next step would
            // read the ratio 1 as a limit of 1 mm.
            routing.river = {0, 1e6, 1e6};
            b.Grid("SB_1_grid")[1][1] = s.moisture;
            b.Grid("ETR2ETP")[1][1] = s.ratio;
            // Cleared in each step because the model adds to it; afterwards it holds just the
            // water applied.
            b.Grid("precipitation")[1][1] = 0;
            m->Step(0, static_cast<int64_t>(k), 1, 7, 2020);
            EXPECT_NEAR(b.Grid("irrigation_amounts")[1][1], s.applied, 1e-12);
            EXPECT_NEAR(b.Grid("precipitation")[1][1], s.applied, 1e-12);
        }
    }
}

// Two amounts have to be kept apart: what a cell receives after the cuts, and what the schedule
// carries to the next step. If the cut amount were carried, one short step would reduce the rest
// of the irrigation.
TEST(IrrigationStep, AShortStepOfTheSourceDoesNotShortenTheAmountThatGoesOn) {
    // method 3 hourly from the river (cells (1, 1), (1, 3), (2, 1), (2, 3)) and from groundwater (cells
    // (1, 2), (2, 4)); the first step's river gives half of subbasin 1's demand and the columns 1 mm
    const double asked = 100.0 / 24;
    Basin b;
    b.section = "1  flow\n60  step\ngw.stat 0\nsw.stat 0\n";
    b.table[1] = DemandEntry(3, 2);
    // Type 2 also gets method 3, so that the cut by Max_Pumping is tested along with the one by
    // the river.
    b.table[2] = DemandEntry(3, 1);
    for (double** g : {b.Grid("SB_1_grid")})
        for (int r = 1; r <= Basin::rows; ++r)
            for (int c = 1; c <= Basin::cols; ++c) g[r][c] = 0.1;
    auto m = b.MakeOk();
    Routing routing;
    routing.HandTo(*m);
    // Half of the mean demand makes the factor 0.5, so each surface-water cell receives asked / 2
    // = 2.08 mm. The assignment after HandTo reaches the model because the vector keeps its
    // storage.
    routing.river = {0, asked / 4, 1e6};  // subbasin 1: two of four cells ask, the mean demand is asked / 2
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) b.Grid("Max_Pumping")[r][c] = 1;
    m->Step(0, 0, 1, 7, 2020);
    EXPECT_NEAR(b.Grid("irrigation_amounts")[1][1], asked / 2, 1e-12);
    EXPECT_NEAR(b.Grid("irrigation_amounts")[1][2], 1, 1e-12);
    // the next step, the moisture between the thresholds: the schedule's amount goes on in full
    routing.river = {0, 1e6, 1e6};
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) {
            // At 0.2 no irrigation can start, so the amounts below can only come from what was
            // carried: 4.17 mm, where carrying the cut amounts would give 2.08 and 1 mm.
            b.Grid("SB_1_grid")[r][c] = 0.2;
            b.Grid("Max_Pumping")[r][c] = 30;
        }
    m->Step(0, 1, 1, 7, 2020);
    EXPECT_NEAR(b.Grid("irrigation_amounts")[1][1], asked, 1e-12);
    EXPECT_NEAR(b.Grid("irrigation_amounts")[1][2], asked, 1e-12);
}

TEST(IrrigationStep, TheRunsAskedSumsTheAmountThatGoesOnInEveryStep) {
    // method 3 hourly from the river on two of each subbasin's four cells, the river dry for three
    // hours: every hour asks the amount the irrigation started with again (100 / 24 mm on a cell, half
    // of it over the subbasin), so the run asked three times that while nothing was given
    Basin b;
    b.section = "1  flow\n60  step\ngw.stat 0\nsw.stat 0\n";
    b.table[1] = DemandEntry(3, 2);
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) b.Grid("SB_1_grid")[r][c] = 0.1;
    auto m = b.MakeOk();
    Routing routing;
    routing.HandTo(*m);
    for (int hour = 0; hour < 3; ++hour) {
        // Set anew each hour, since a step overwrites the limits with ratios.
        routing.river = {0, 0, 0};
        m->Step(0, hour, 1, 7, 2020);
        EXPECT_EQ(b.Grid("irrigation_amounts")[1][1], 0) << hour;
    }
    // Writes the totals of the run to the console. Three hours of 100 / 24 / 2 mm make 6.25 mm
    // asked per subbasin, which is 25000 m3 on 4 km2.
    m->DeleteModule();
    EXPECT_NE(b.Console().find("the irrigation from surface water (cut by the rivers' limits and the reservoirs) over "
                               "the run: asked 50000 m3, given 0 m3 (asked: what every step asked, summed over the "
                               "steps; an amount that methods 3 and 4 go on with is asked again in each step, however "
                               "little was given); per subbasin, mm over it\n  subbasin 1: asked 6.25 mm (25000 m3), "
                               "given 0 mm (0 m3)\n  subbasin 2: asked 6.25 mm (25000 m3), given 0 mm (0 m3)"),
              std::string::npos)
        << b.Console();
    EXPECT_EQ(b.Console().find("the irrigation from groundwater"), std::string::npos) << b.Console();  // none asked
}

namespace {

// A state file as a run leaves it: a block, the irrigation's part, the date line.
std::string StateFile(const std::string& part) {
    return "[snow_model]\n2 (number of subbasins)\n" + part +
           "2020 7 1 0 0 60 (date of the last step: year, month, day, hour, minute; time step in minutes)\n";
}

}  // namespace

// Runs two hours in one model, then repeats the second hour in a new model that reads the state,
// and expects identical grids and limits. A last section reads a state without the part.
TEST(IrrigationState, ASplitRunGoesOnAsTheUnbrokenOne) {
    // method 3 hourly from the river (type 1) and from groundwater (type 2), the moisture below the
    // lower threshold in the first step and between the thresholds after it; the routing leaves other
    // limits every step, subbasin 1's short of its demand. The split run's second half takes the state
    // file of its first half.
    auto make = [](Basin& b) {
        b.section = "1  flow\n60  step\ngw.stat 0\nsw.stat 0\n";
        b.table[1] = DemandEntry(3, 2);
        b.table[2] = DemandEntry(3, 1);
        // Columns 1 to 4 get 0.11 to 0.14, all below the lower threshold, so each irrigated column
        // starts with its own amount: in column 1 (0.3 - 0.11) x 0.5 m = 95 mm a day.
        for (int r = 1; r <= Basin::rows; ++r)
            for (int c = 1; c <= Basin::cols; ++c) b.Grid("SB_1_grid")[r][c] = 0.1 + 0.01 * c;
        return b.MakeOk();
    };
    auto step = [](Basin& b, irrigationclass& m, Routing& routing, int hour) {
        // what the routing leaves at the end of the step before: a river short of subbasin 1's demand
        routing.river = {0, 0.5 + hour, 20};
        routing.reservoir = {0, 0, 3};
        m.Step(0, hour, 1, 7, 2020);
        for (int r = 1; r <= Basin::rows; ++r)
            for (int c = 1; c <= Basin::cols; ++c) {
                // Raised above the lower threshold after the step: the second hour irrigates only
                // through the amounts carried from the first, which are the very thing the state
                // has to preserve.
                b.Grid("SB_1_grid")[r][c] = 0.2;
                b.Grid("precipitation")[r][c] = 2;
            }
    };
    Basin whole;
    auto unbroken = make(whole);
    Routing wholeRouting;
    wholeRouting.HandTo(*unbroken);
    step(whole, *unbroken, wholeRouting, 0);
    // the routing's limits for the next step, as its step leaves them
    wholeRouting.river = {0, 0.25, 7};
    wholeRouting.reservoir = {0, 0, 1.5};
    // Taken after the routing has set the limits for the next step and before that step runs, as
    // the step would replace them with ratios.
    const std::string part = unbroken->StateText();
    wholeRouting.HandTo(*unbroken);
    unbroken->Step(0, 1, 1, 7, 2020);

    Basin second;
    auto restarted = make(second);
    // The moisture of the second hour, set by hand because this model has not run the first one.
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) second.Grid("SB_1_grid")[r][c] = 0.2;
    Routing routing;
    // Before ReadState, because the limits of the file are written into the arrays handed over
    // here.
    routing.HandTo(*restarted);
    restarted->ReadState(second.dir.write("storage.ftz_0", StateFile(part)));
    EXPECT_EQ(routing.river, (std::vector<double>{0, 0.25, 7}));
    EXPECT_EQ(routing.reservoir, (std::vector<double>{0, 0, 1.5}));
    restarted->Step(0, 1, 1, 7, 2020);
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) {
            EXPECT_EQ(second.Grid("irrigation_amounts")[r][c], whole.Grid("irrigation_amounts")[r][c]) << r << c;
            EXPECT_EQ(second.Grid("precipitation")[r][c], whole.Grid("precipitation")[r][c]) << r << c;
        }
    // Guards the comparison above: two models that irrigated nothing would also agree.
    EXPECT_GT(whole.Grid("irrigation_amounts")[1][1], 0);
    // The ratios left by the step agree too, so the restored limits were used in the same way.
    EXPECT_EQ(routing.river, wholeRouting.river);
    EXPECT_EQ(routing.reservoir, wholeRouting.reservoir);

    // a state file without the part leaves the set-up's values: the episodes start anew (not at all
    // between the thresholds)
    Basin old;
    auto fromOld = make(old);
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c) old.Grid("SB_1_grid")[r][c] = 0.2;
    Routing oldRouting;
    oldRouting.HandTo(*fromOld);
    fromOld->ReadState(old.dir.write("storage.ftz_0", StateFile("")));
    // The limits keep the zeros Routing was built with: without the part nothing is written into
    // them.
    EXPECT_EQ(oldRouting.river, (std::vector<double>{0, 0, 0}));
    fromOld->Step(0, 1, 1, 7, 2020);
    // At moisture 0.2 method 3 goes on but does not start, and with no amount carried nothing is
    // applied.
    EXPECT_EQ(old.Grid("irrigation_amounts")[1][1], 0);
    EXPECT_EQ(old.Console().find("FATAL"), std::string::npos) << old.Console();
    // and says so, once
    const std::string said = "WARNING: the state file " + old.dir.file("storage.ftz_0") + " holds no irrigation part";
    const std::string console = old.Console();
    ASSERT_NE(console.find(said), std::string::npos) << console;
    // A second search beginning just behind the first hit has to fail, so the warning appears
    // once.
    EXPECT_EQ(console.find(said, console.find(said) + 1), std::string::npos) << console;
    EXPECT_EQ(second.Console().find("irrigation part"), std::string::npos) << second.Console();
}

TEST(IrrigationState, StateFilesWithoutThePartAreNamedWithWhatStartsFromZero) {
    struct Case {
        const char* what;
        // The position in the list is the number of the process.
        std::vector<std::string> files;  // per process: the file without the part, "" for one with it
        std::vector<std::string> said;   // empty: no WARNING
    } cases[] = {
        {"one process, the part there", {""}, {}},
        {"one process",
         {"./grids/storage.ftz_0"},
         {"the state file ./grids/storage.ftz_0 holds no irrigation part",
          "the rivers' and reservoirs' limits of the first step start from 0",
          "the amounts that irrigation methods 3 and 4 carried start from 0, so that no irrigation goes on from the "
          "state's last step"}},
        {"process 2 of 3",
         {"", "", "s_2"},
         {"the state file s_2 of process 2 holds no irrigation part",
          "carried start from 0 on the cells of that process",
          "(the limits are process 0's, whose file holds them)"}},
        {"processes 0, 1 and 3 of 4",
         {"s_0", "s_1", "", "s_3"},
         {"the state files s_0 of process 0, s_1 of process 1 and s_3 of process 3 hold no irrigation part",
          "limits of the first step start from 0", "on the cells of these processes"}},
        {"every process of 2", {"s_0", "s_1"}, {"the state files s_0 of process 0 and s_1 of process 1 hold no"}},
    };
    for (const Case& c : cases) {
        // Builds one sentence for the whole run: with a single process its number is left out, and
        // several file names are joined with commas and a final "and".
        const std::string w = teval::irrigation::MissingStepStateWarning(c.files);
        EXPECT_EQ(w.empty(), c.said.empty()) << c.what << ": " << w;
        for (const std::string& s : c.said) EXPECT_NE(w.find(s), std::string::npos) << c.what << ": " << s << "\n" << w;
        if (std::string(c.what) == "process 2 of 3") {
            // The limits come from the file of process 0. If that holds the part, only the cells'
            // amounts of the other process start from 0, and the warning must not claim more.
            EXPECT_EQ(w.find("reservoirs' limits"), std::string::npos) << w;
        }
    }
}

// Writes a state as text, reads it back unchanged, and then damages the text in one place per
// case. The reader has to stop with code 71 and name the line and the reason.
TEST(IrrigationState, TheTextCarriesEveryDigitAndTheReaderRefusesWhatIsNotTheRunsState) {
    teval::irrigation::StepState s;
    s.subbasins = 2;
    s.tracers = 1;
    // First index the tracer with 0 for water, second the subbasin. The value at subbasin index 0
    // is filler and is not written.
    s.river = {{0, 0.1, -2.5e-7}, {0, 3, 1.0 / 3}};
    s.reservoir = {{0, 0, 12.25}, {0, 0, 7}};
    s.cells = {{1, 2, 2.0 / 3}, {2, 5, 4.1666666666666667}};
    // Values are written with up to 17 significant digits, enough for a double to be read back bit
    // for bit; hence 0.1 appears as 0.10000000000000001.
    const std::string text = teval::irrigation::StepStateText(s);
    EXPECT_EQ(text,
              "2 1 (irrigation: subbasins and tracers of the limits of the next step)\n"
              "0.10000000000000001 -2.4999999999999999e-07 (irrigation: river limit maxirrig per subbasin, tracer 0)\n"
              "3 0.33333333333333331 (irrigation: river limit maxirrig per subbasin, tracer 1)\n"
              "0 12.25 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 0)\n"
              "0 7 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 1)\n"
              "2 (irrigation: cells whose amount goes on: row, column, mm per step)\n"
              "1 2 0.66666666666666663\n2 5 4.166666666666667\n");
    {
        testsupport::ScratchDir dir;
        CapturedStream cs{dir};
        teval::irrigation::StepState back;
        ASSERT_TRUE(teval::irrigation::FindStepState(cs.ds.get(), "f", StateFile(text), 2, 1, 2, 5, back));
        EXPECT_EQ(back.river, s.river);
        EXPECT_EQ(back.reservoir, s.reservoir);
        ASSERT_EQ(back.cells.size(), 2u);
        EXPECT_EQ(back.cells[1].col, 5);
        EXPECT_EQ(back.cells[1].amount, s.cells[1].amount);
        // A file without the part is no error: the reader returns false and leaves it to the
        // caller to warn.
        EXPECT_FALSE(teval::irrigation::FindStepState(cs.ds.get(), "f", StateFile(""), 2, 1, 2, 5, back));
        // blank lines and a line that reads as no row of the part, after it, take nothing from it
        ASSERT_TRUE(teval::irrigation::FindStepState(cs.ds.get(), "f", StateFile(text + "\n  \nend of run 7\n\n"), 2, 1,
                                                     2, 5, back));
        // The StepState is used again here and ends with the two cells of this file, not with
        // those of the earlier reading added to them.
        EXPECT_EQ(back.cells.size(), 2u);
        EXPECT_EQ(cs.console.str().find("FATAL"), std::string::npos) << cs.console.str();
    }
    struct Case {
        const char* what;
        // An empty from leaves the text as it is; in that case the error comes from the number of
        // subbasins of the run.
        std::string from, to;  // the first from in the text becomes to
        int subbasins;
        const char* message;
    };
    const Case cases[] = {
        {"another basin", "", "", 3, "line 3: the part holds the limits of 2 subbasins and 1 tracers, this run has 3 and 1"},
        {"a limit that is no number", "0.10000000000000001 ", "0.1x ", 2, "line 4: river limit (maxirrig, water): \"0.1x\""},
        {"a limit missing", "3 0.33333333333333331 ", "3 ", 2, "line 5: the line of river limits of tracer 1 holds 1 numbers where 2 belong"},
        {"a reservoir below 0", "0 12.25 ", "0 -12.25 ", 2, "line 6: reservoir limit (maxirrigFromReservoirs, water) = -12.25 mm is outside its range"},
        {"a cell outside the grid", "2 5 4.16", "3 5 4.16", 2, "line 10: the cell 3 5 lies outside the grid of 2 rows and 5 columns"},
        {"a cell twice", "2 5 4.16", "1 2 4.16", 2, "line 10: the cell 1 2 is given twice"},
        {"a negative amount", "1 2 0.66", "1 2 -0.66", 2, "line 9: amount = -0.6666666667 mm per step is outside its range [0, 10000]"},
        {"a row with a fraction", "1 2 0.66", "1.5 2 0.66", 2,
         "line 9: row: \"1.5\" is not read: it is not a whole number; a whole number is written in decimal digits as a "
         "word of its own"},
        {"a column in hexadecimal", "1 2 0.66", "1 0x2 0.66", 2, "line 9: column: \"0x2\" is not read: it is written in hexadecimal"},
        {"a count beyond an int", "2 (irrigation: cells", "4294967298 (irrigation: cells", 2,
         "line 8: number of cells = 4294967298 is outside its range [0, 2147483647]"},
        {"cells missing at the end", "\n2 5 4.166666666666667\n", "\n", 2, "line 10: the file ends where the line of a cell belongs"},
        // lines of the part that its count or its first line would leave unread
        {"the counts line without its label", "2 1 (irrigation: subbasins and tracers of the limits of the next step)\n",
         "2 1\n", 2,
         "line 4: \"0.10000000000000001 -2.4999999999999999e-07 (irrigation: river limit maxirrig per subbasin, tracer 0)\" "
         "is a line of the part, but the part's first line, \"U T (irrigation: subbasins and tracers of the limits of the "
         "next step)\", is missing (line 3 reads \"2 1\")"},
        {"a limit row before the counts line", "2 1 (", "0 0 (irrigation: reservoir limit maxirrigFromReservoirs per "
         "subbasin, tracer 1)\n2 1 (", 2, "line 3: \"0 0 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, "
         "tracer 1)\" is a line of the part, but the part's first line, \"U T (irrigation: subbasins and tracers of the limits "
         "of the next step)\", stands after it, at line 4"},
        {"a cell after the count", "2 (irrigation: cells", "1 (irrigation: cells", 2,
         "line 10: \"2 5 4.166666666666667\" reads as a cell of the part after the cells its count names (line 8 names 1, "
         "2 cell lines follow it)"},
        // the land-use line stands just before the date line: without its label it reads as a cell
        {"the land-use line without its label", "2 5 4.166666666666667\n", "2 5 4.166666666666667\n2020 7 1\n", 2,
         "line 11: \"2020 7 1\" reads as a cell of the part after the cells its count names (line 8 names 2, 3 cell "
         "lines follow it): the amounts of the cells beyond the count would be lost; or, just before the date line, it "
         "is the land-use line without its label"},
        {"a limit row after the cells", "2 5 4.166666666666667\n", "2 5 4.166666666666667\n\n0 0 (irrigation: river "
         "limit maxirrig per subbasin, tracer 0)\n", 2, "line 12: \"0 0 (irrigation: river limit maxirrig per subbasin, "
         "tracer 0)\" is a line of the part after its end, the last of the 2 cells that line 8 names"},
        {"a row in another's place", "3 0.33333333333333331 (irrigation: river limit maxirrig per subbasin, tracer 1)\n",
         "", 2, "line 5: the line \"0 12.25 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 0)\" "
         "stands where the line of river limits of tracer 1 belongs"},
        {"the date line where a cell belongs", "2 (irrigation: cells", "3 (irrigation: cells", 2,
         "line 11: the date line stands where the line of a cell belongs: the part is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        CapturedStream cs{dir};
        std::string part = text;
        if (!c.from.empty()) {
            const std::size_t at = part.find(c.from);
            // Without this check a misspelt from would leave the text intact, and the case would
            // no longer test the damage it names.
            ASSERT_NE(at, std::string::npos);
            part.replace(at, c.from.size(), c.to);
        }
        // without the date line: a part cut short is where the file ends
        std::string file = StateFile(part);
        if (std::string(c.what) == "cells missing at the end") file = "[snow_model]\n2 (number of subbasins)\n" + part;
        teval::irrigation::StepState back;
        // The file name serves the message only: the content is passed as text, and no such file
        // is written.
        EXPECT_MODEL_ERROR(teval::irrigation::FindStepState(cs.ds.get(), "./grids/storage.ftz_0", file, c.subbasins, 1,
                                                            2, 5, back),
                           71);
        const std::string console = cs.console.str();
        EXPECT_NE(console.find("error in state file ./grids/storage.ftz_0, irrigation part, " + std::string(c.message)),
                  std::string::npos)
            << console;
    }
}
