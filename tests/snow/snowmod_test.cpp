// The snow model as a whole: its section with every failure code, the warning, error and info
// entries, its grids (created, taken over, read), the step over a small basin with the water
// balance of every cell, the statistics tables, and the thread-count independence of its grids.
#include "snow/snowmod.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/hrurecord.h"
#include "snow/snow_layered.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"
#include "tests/snow/snow_basin.h"

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;
using namespace snowbasin;

namespace {


// A default section must set up cleanly. The expected numbers are the ones the section helper
// writes, so a changed default there needs a change here. The test then follows the registry from
// creation to release: grids exist once, start at their fill value, and go again with
// DeleteModule.
TEST(SnowModelSection, ReadsValuesRowsAndRegistersGrids) {
    Basin b;
    Section sec;
    // Starts at -1, which is none of the codes expected in these tests, so a set-up that returned
    // without writing its status could not pass for success, which is 0.
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    EXPECT_EQ(m->GetActiveSnowMethod(), 5);
    const auto& p = m->Parameters();
    EXPECT_EQ(p.transzone, 1.0);
    EXPECT_EQ(p.t0r, 0.5);
    EXPECT_EQ(p.enBalScaling, 0.8);
    EXPECT_EQ(m->Cwh(), 0.1);
    // twelve months, December before January and January after December
    EXPECT_EQ(m->MonthlyValue(0, 1), 1.0);
    EXPECT_EQ(m->MonthlyValue(0, 12), 12.0);
    EXPECT_EQ(m->MonthlyValue(0, 0), 12.0);
    EXPECT_EQ(m->MonthlyValue(0, 13), 1.0);
    // one number: every month
    for (int i = 0; i <= 13; ++i) EXPECT_EQ(m->MonthlyValue(1, i), 2.0);
    // The storages, ages and fluxes start at 0 in a basin cell but at -9999 in (1, cols), the
    // corner cell outside the model's zones. A count of 1 shows that the set-up registered each
    // name once and not a second time.
    for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age",
                             "snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}) {
        SCOPED_TRACE(name);
        double** g = b.Grid(name);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(b.Count(name), 1);
        EXPECT_EQ(g[1][1], 0.0);
        EXPECT_EQ(g[1][b.cols], -9999.0);
    }
    // The two temperatures start as nodata even inside the basin: a cold start has no snow, and a
    // 0 here would read as a real temperature of a pack that does not exist.
    for (const char* name : {"snowtemp", "surftemp"}) {
        double** g = b.Grid(name);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g[2][2], -9999.0) << name;
    }
    EXPECT_NE(b.Grid("EnergyBalance"), nullptr);
    // The getter must return the registry's own pointer, not a copy. A model that takes the grid
    // through the getter and one that looks it up by name then work on the same storage.
    EXPECT_EQ(m->GetSnowStorageSolid(), b.Grid("snowstorage_solid"));
    EXPECT_TRUE(testsupport::FileExists(b.dir.file("snow_days.txt")));
    // T0R above T0: no error entry; no warning with the scaling given
    EXPECT_EQ(b.Console().find("ERROR"), std::string::npos);
    EXPECT_EQ(b.Console().find("EnBalScaling"), std::string::npos);
    // DeleteModule takes back the entries this model registered and leaves the others: the storage
    // grid is gone afterwards, while precipitation, which the basin registered, can still be
    // found.
    m->DeleteModule();
    EXPECT_EQ(b.Grid("snowstorage_solid"), nullptr);
    EXPECT_NE(b.Grid("precipitation"), nullptr);
}

// Each case changes one thing in a valid section or basin, runs the set-up and compares the status
// code with the texts on the console. Cases with code 0 stand beside the failing ones to fix the
// edges of a range: deposition slopes of -1 and 90.5 end with 405, while 0 and 90 are taken, so
// that range is closed at both ends.
TEST(SnowModelSection, FailuresEndTheSetUpWithTheirCodes) {
    struct Case {
        const char* name;
        // Gets both the section and the basin, because some failures come from the control file's
        // text and others from the registered grids. It runs before the set-up, the only time at
        // which either change can have an effect here.
        std::function<void(Section&, Basin&)> change;
        // The status the set-up must end with. 0 marks a value at the edge of its range, or an
        // unusual one, that has to be accepted; such cases usually have no message to look for.
        int code;
        const char* message;
        const char* message2 = nullptr;
        // once this text is on the console, the control file is closed under the model
        const char* closingTrigger = nullptr;
    };
    // Ranges open at 0 are tested with 0 itself: a deposition factor of 0 ends with 406 and a
    // slide slope of 0 with 407. The slide fraction and the long-wave factors share code 408, so
    // only the message tells which value was refused. Two cases rename or fill registry entries
    // instead of changing the section, and the missing names end with 33.
    const std::vector<Case> cases = {
        {"block line of two characters", [](Section& s, Basin&) { s.blockFirst = "ab"; }, 404,
         "cannot read additional parameters for snow model methods 5 to 11 from "},
        {"deposition slope below 0", [](Section& s, Basin&) { s.maxDepSlope = "-1"; }, 405,
         "section [snow_model], line 62 of ", "maxDepositionSlope = -1 degree is outside its range [0, 90]"},
        {"deposition slope above 90", [](Section& s, Basin&) { s.maxDepSlope = "90.5"; }, 405,
         "maxDepositionSlope = 90.5 degree is outside its range [0, 90]"},
        {"deposition slope 0", [](Section& s, Basin&) { s.maxDepSlope = "0"; }, 0, nullptr},
        {"deposition slope 90", [](Section& s, Basin&) { s.maxDepSlope = "90"; }, 0, nullptr},
        {"deposition factor 0", [](Section& s, Basin&) { s.maxDepFactor = "0"; }, 406,
         "maxDepositionFactor = 0 is outside its range (0, inf)"},
        {"slide slope 0", [](Section& s, Basin&) { s.minSlide = "0"; }, 407,
         "minSlideSlope = 0 degree is outside its range (0, 90]"},
        {"slide fraction above 1", [](Section& s, Basin&) { s.slideFrac = "1.5"; }, 408,
         "slideMassFrac = 1.5 is outside its range (0, 1]"},
        {"long wave in 0", [](Section& s, Basin&) { s.lwin = "0"; }, 408, "LWINcorr = 0 is outside"},
        {"long wave out above 3", [](Section& s, Basin&) { s.lwout = "3.1"; }, 408, "LWOUTcorr = 3.1 is outside"},
        {"negative scaling of the energy balance", [](Section& s, Basin&) { s.scaling = "-1 scaling"; }, 17,
         "EnBalScaling = -1 is outside its range [0, inf)"},
        {"method 0", [](Section& s, Basin&) { s.method = 0; }, 17, "method = 0 is outside its range 1 to 14"},
        {"method 15", [](Section& s, Basin&) { s.method = 15; }, 17, "method = 15 is outside"},
        {"monthly row without a number", [](Section& s, Basin&) { s.ddf = "x y z"; }, 17,
         "line 12 of ", "the monthly row DDF: \"x\" is not a number"},
        {"unreadable value", [](Section& s, Basin&) { s.cwh = "wet"; }, 17, "CWH: \"wet\" is not a number"},
        // values with no meaning, and the edges that keep one
        {"water-holding capacity below 0", [](Section& s, Basin&) { s.cwh = "-0.1"; }, 17,
         "section [snow_model], line 10 of ", "CWH = -0.1 is outside its range [0, 1]"},
        {"water-holding capacity above 1", [](Section& s, Basin&) { s.cwh = "1.2"; }, 17,
         "CWH = 1.2 is outside its range [0, 1]"},
        {"water-holding capacity 0", [](Section& s, Basin&) { s.cwh = "0"; }, 0, nullptr},
        {"water-holding capacity 1", [](Section& s, Basin&) { s.cwh = "1"; }, 0, nullptr},
        {"negative transition zone", [](Section& s, Basin&) { s.transzone = "-1"; }, 17,
         "transzone = -1 K is outside its range [0, inf)"},
        {"sharp rain/snow threshold below 0 degrees", [](Section& s, Basin&) {
             // Thresholds below 0 °C are legal, and a transition zone of 0 makes the change from
             // snow to rain sharp. T0R = -1.5 still lies above T0 = -2, so the entry about
             // contradicting thresholds, which would raise T0R, does not come in.
             s.transzone = "0";
             s.t0r = "-1.5";
             s.t0 = "-2";
         }, 0, nullptr},
        {"negative refreezing", [](Section& s, Basin&) { s.crfr = "-0.5"; }, 17, "CRFR = -0.5 is outside"},
        {"negative degree-day factor of a month", [](Section& s, Basin&) { s.ddf = "1 2 3 4 5 6 -7 8 9 10 11 12"; },
         17, "DDF = -7 mm/(°C day) is outside its range [0, inf)"},
        {"negative c1 for every month", [](Section& s, Basin&) { s.c1 = "-0.5"; }, 17, "c1 = -0.5 is outside"},
        {"least albedo above the largest", [](Section& s, Basin&) { s.albMin = "0.95"; }, 17,
         "ALBsnow_min = 0.95 is above ALBsnow_max = 0.9 (ALBsnow_min <= ALBsnow_max)"},
        {"equal albedos", [](Section& s, Basin&) { s.albMin = s.albMax = "0.8"; }, 0, nullptr},
        {"largest albedo above 1", [](Section& s, Basin&) { s.albMax = "1.1"; }, 17, "ALBsnow_max = 1.1 is outside"},
        {"slide method without its slide grids", [](Section& s, Basin&) { s.method = 6; }, 33, "slidefraction1"},
        {"land use missing", [](Section&, Basin& b) { *b.registry[4].Name = "landuse_x"; }, 33, "landuse1"},
        {"registry full",
         [](Section&, Basin& b) {
             // Adds one filler for every index from the first free one up to kRegistryFull - 1, so
             // that the set-up finds no free entry for its first own grid. The fillers share the
             // evaporation grid because only the occupied entries count; their names differ by the
             // index.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; ++i)
                 b.Add("filler" + std::to_string(i), b.evaporation);
         },
         12,
         "no free grid left. Please contact the author to set the number of available grids to a larger number 1000"},
        {"control file not closed", [](Section&, Basin&) {}, 11, "cannot close ", nullptr, "file snowmod.cpp"},
    };
    // Basin and section are built anew for each case. A set-up that fails halfway leaves entries
    // and messages behind, and these must not reach the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        Section sec;
        c.change(sec, b);
        testsupport::ClosingConsole closing(b.cs.console.rdbuf(), b.dir.file("run.ctl.intern"),
                                            c.closingTrigger ? c.closingTrigger : "");
        std::ostream closingStream(&closing);
        // Only the closing case routes the diagnostics through the watching stream. Assigning
        // b.cs.ds destroys the stream it held before, so b.s.Messages has to be pointed at the new
        // one before the model is made; otherwise the model would write through a dangling
        // pointer.
        if (c.closingTrigger) {
            b.cs.ds = std::make_unique<diagnostics_stream>(b.cs.fileName, 4, closingStream);
            b.s.Messages = b.cs.ds.get();
        }
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, c.code) << b.Console();
        // Both texts are optional: a null pointer is skipped. The second one lets a case check the
        // place in the control file and the reason separately, since the path between them changes
        // with the scratch directory.
        for (const char* text : {c.message, c.message2}) {
            if (text) {
                EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
            }
        }
        // Confirms that the file was really closed under the model in the one case meant for it,
        // and in no other. Without this check, code 11 could have had another cause and the case
        // would still pass.
        EXPECT_EQ(closing.Closed(), c.closingTrigger != nullptr);
        m.reset();  // its release still reports to the stream
        // Read only after the model has been released, so that the entries written during its
        // release are in the text too. The checks for a FATAL entry and for warnings therefore
        // cover the model's whole life.
        const std::string diag = b.cs.CloseAndRead();
        // a FATAL entry exactly when the set-up failed, and no value taken with a WARNING
        EXPECT_EQ(diag.find("level=\"0\"") != std::string::npos, c.code != 0);
        EXPECT_EQ(diag.find("WARNING"), std::string::npos) << diag;
    }
    // the energy-balance methods need cloudiness
    {
        // The default method needs cloudiness, and the set-up finds grids by name. Renaming entry
        // 10 hides the grid without removing it. The index follows the order in which the basin
        // registers its grids, so a grid added ahead of it there would make this case rename the
        // wrong one.
        Basin b;
        *b.registry[10].Name = "no_cloudiness";
        int status = -1;
        auto m = b.Make(Section{}, status);
        EXPECT_EQ(status, 33) << b.Console();
        EXPECT_NE(b.Console().find("cloudiness"), std::string::npos);
    }
    // an unreadable control file
    {
        Basin b;
        b.s.ControlFile = b.dir.file("missing.ctl");
        int status = -1;
        // Constructed directly on a path to a file that was not written. The failure comes back
        // through the status argument as 28, and the constructor returns normally instead of
        // throwing.
        schneemodellklasse m(status, b.s);
        EXPECT_EQ(status, 28);
    }
}

// A monthly row of 2 to 11 numbers gives every month its first number, as one number does, but is
// most likely a row cut short: one WARNING names the row.
TEST(SnowModelSection, MonthlyRowsShortOfTwelveNumbersWarn) {
    // One row of the table gives the texts of both monthly rows and at most one expected warning.
    // A full row of twelve and a row with a single number are both correct and must stay silent;
    // what lies between them warns.
    struct Case {
        const char* ddf;
        const char* c1;
        const char* warning;  // nullptr: none
        bool everyMonthFirst;  // every month of both rows takes the row's first number
    };
    const Case cases[] = {
        {"1 2 3 4 5 6 7 8 9 10 11 12", "0.5", nullptr, false},
        {"3", "0.5", nullptr, true},
        {"3 4", "0.5",
         "[snow_model] the monthly row DDF holds 2 values instead of 12: every month takes the first, 3",
         true},
        {"3 4 5 6 7 8 9 10 11 12 13", "0.5", "the monthly row DDF holds 11 values instead of 12", true},
        {"3", "0.5 0.6 0.7",
         "[snow_model] the monthly row c1 holds 3 values instead of 12: every month takes the first, 0.5",
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.ddf) + " / " + k.c1);
        Basin b;
        Section sec;
        sec.ddf = k.ddf;
        sec.c1 = k.c1;
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        // The flag sits in the loop's condition, so the loop does not run at all for the row with
        // twelve different values. In the other cases the rows start with 3 and 0.5, which lets
        // the expected values be written as constants. Indices 0 and 13 are the neighbours of
        // January and December and must hold the same number.
        for (int i = 0; i <= 13 && k.everyMonthFirst; ++i) {
            EXPECT_EQ(m->MonthlyValue(0, i), 3.0) << i;
            EXPECT_EQ(m->MonthlyValue(2, i), 0.5) << i;
        }
        m.reset();
        const std::string diag = b.cs.CloseAndRead();
        const std::string warning = "<line level=\"2\" description= \"[snow_model] the monthly row";
        EXPECT_EQ(diag.find(warning) != std::string::npos, k.warning != nullptr) << diag;
        // find and rfind meet at the same place when the text occurs once. Both return npos when
        // it does not occur, so the line also holds for the cases without a warning.
        EXPECT_EQ(diag.find(warning), diag.rfind(warning)) << diag;  // one entry
        if (k.warning) {
            EXPECT_NE(diag.find(k.warning), std::string::npos) << diag;
        }
    }
}

TEST(SnowModelSection, WarningErrorAndInfoEntries) {
    {
        // Two faults that the set-up repairs instead of refusing. Without a readable scaling it
        // takes 1.0 and says so. With T0 = 1.5 above T0R = 0.5 it reports an ERROR entry and
        // raises T0R to 1.5, yet the status stays 0.
        Basin b;
        Section sec;
        sec.scaling = "";
        sec.t0 = "1.5";  // above T0R
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_EQ(m->Parameters().enBalScaling, 1.0);
        EXPECT_NE(b.Console().find("Could not read the optional parameter EnBalScaling (double)"), std::string::npos);
        EXPECT_NE(b.Console().find("because these thresholds are contradicting each other, T0R was set to T0!"),
                  std::string::npos);
        EXPECT_EQ(m->T0R(), 1.5);
        // Asking for the lake section in a basin without a lake grid is no failure either: the
        // model switches its lake part off and writes that to the console.
        m->ReadLakeModelSection("[lake_model]");
        EXPECT_NE(
            b.Console().find("no LAKE-grid was found in snow_model\nLake modelling is switched off for snow_model."),
            std::string::npos)
            << b.Console();
    }
    // methods without the block read no long-wave factors and no scaling; equal thresholds are no error
    {
        // Method 1 needs none of the energy-balance block, so the long-wave factors and the
        // scaling must keep their neutral value 1.0 and no snow temperature grid may be
        // registered. T0 is set equal to T0R = 0.5, the edge at which the contradiction entry must
        // still not appear.
        Basin b;
        Section sec;
        sec.method = 1;
        sec.t0 = "0.5";
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_EQ(m->Parameters().lwInCorr, 1.0);
        EXPECT_EQ(m->Parameters().lwOutCorr, 1.0);
        EXPECT_EQ(m->Parameters().enBalScaling, 1.0);
        EXPECT_EQ(b.Grid("snowtemp"), nullptr);
        EXPECT_EQ(b.Console().find("ERROR"), std::string::npos);
        EXPECT_EQ(b.Console().find("WARNING"), std::string::npos);
    }
    // switched off: nothing registered, every coupling returns at once
    {
        // A switched-off model still ends its set-up with status 0, and its storage getter returns
        // a null pointer. Callers must therefore test the pointer or the active method, which is
        // 0, before they use the grid.
        Basin b;
        Section sec;
        sec.flow = 0;
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(b.Grid("snowstorage_solid"), nullptr);
        EXPECT_EQ(m->GetActiveSnowMethod(), 0);
        EXPECT_EQ(m->GetSnowStorageSolid(), nullptr);
        m->ConnectCanopySnow(0);
        m->Step(0, 1, 1, 1, 2000);
        m->FinishStep(0, 1, 1, 1, 2000);
    }
}

TEST(SnowModelGrids, TakenOverAndReadGrids) {
    // a storage grid of that name already registered is used unchanged and takes no new entry
    {
        Basin b;
        // Filled with 7, a value the set-up would not write itself, so that the later check can
        // tell a grid used as it is from one that was reset to 0.
        TestGrid existing(b.rows, b.cols, 7);
        b.Add("snowstorage_solid", existing);
        int status = -1;
        auto m = b.Make(Section{}, status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_EQ(b.Count("snowstorage_solid"), 1);
        EXPECT_EQ(b.Grid("snowstorage_solid"), existing.get());
        EXPECT_EQ(existing.get()[2][2], 7.0);
        // The model releases only what it created. The grid that was registered before it keeps
        // its entry and its memory, which belongs to the TestGrid here.
        m->DeleteModule();
        EXPECT_EQ(b.Grid("snowstorage_solid"), existing.get());
    }
    // state grids read at the start: a snow-free cell (nodata in the file) keeps nodata temperatures
    {
        Basin b;
        // Builds a grid file of 3 rows and 4 columns with one value everywhere. The size has to
        // match the basin's, and the header's nodata value is the -9999 the checks look for.
        auto grid = [&](const std::string& v) {
            std::string t = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
            for (int r = 0; r < 3; ++r) t += v + " " + v + " " + v + " " + v + "\n";
            return t;
        };
        // The three storage files agree with each other: 20 mm solid and 1 mm liquid give the 21
        // mm total. Changing one of them alone would start the model with a total that is not the
        // sum of its parts.
        b.dir.write("solid.asc", grid("20"));
        b.dir.write("liquid.asc", grid("1"));
        b.dir.write("total.asc", grid("21"));
        b.dir.write("days.asc", grid("0"));
        b.dir.write("age.asc", grid("3"));
        // The nodata cells of this file are (1,2), (1,4), (2,2) and (2,3). The first data row is
        // row 1 of the grid, so the checks below also catch a grid read upside down or shifted by
        // one column.
        b.dir.write("snowtemp.asc",
                    "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                    "270 -9999 271 -9999\n272 -9999 -9999 270\n270 270 270 270\n");
        b.dir.write("surftemp.asc", grid("268"));
        Section sec;
        sec.readgrid = "1";
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_EQ(b.Grid("snowstorage_solid")[2][3], 20.0);
        double** t = b.Grid("snowtemp");
        EXPECT_EQ(t[1][1], 270.0);
        EXPECT_EQ(t[1][2], -9999.0);
        EXPECT_EQ(t[2][2], -9999.0);
        // This cell holds 20 mm of solid snow and still has no temperature. The set-up keeps the
        // nodata of the file as it is and does not make up a temperature from the storage.
        EXPECT_EQ(t[2][3], -9999.0);
        EXPECT_EQ(t[2][4], 270.0);
    }
}

// Runs steps over the basin with changing weather; every cell keeps its water.
struct SnowRun {
    Basin b;
    // Declared after the basin so that it is destroyed before it: the model works on grids and a
    // registry that the basin owns.
    std::unique_ptr<schneemodellklasse> m;
    // Registers what the chosen method needs before the set-up, which looks the grids up by name
    // and ends with 33 when one is absent. The basin's own grids are reused for this: humidity
    // serves as vapour pressure and the relative area as deposition index. A failed set-up is
    // reported here, and the canopy coupling is then left out.
    explicit SnowRun(int method, int minutes = 60, bool withEvaporation = true) {
        Section sec;
        sec.method = method;
        sec.minutes = minutes;
        if (method == 4) b.Add("vapor_pressure", b.humidity);
        if (method == 10 || method == 11 || method == 13) b.Add("deposition_index", b.relArea);
        // Steps longer than 720 minutes are split into a cold and a warm part and need the night
        // temperature as a second grid. A step of exactly 720 minutes does not.
        if (minutes > 720) b.Add("temperature_night", b.night);
        if (withEvaporation) b.Add("snow_evaporation", b.evaporation);
        int status = -1;
        m = b.Make(sec, status);
        EXPECT_EQ(status, 0) << b.Console();
        if (status == 0) m->ConnectCanopySnow(0);
    }
    // Step k fixes the weather completely, so two runs see identical input. Temperatures swing
    // between -7 and 5 °C with the night 3 degrees below. A cell gets 3 + r mm in every fourth
    // step, shifted from cell to cell. Radiation follows a half wave with a period of about 24
    // steps (2π / 0.26), so it is 0 for roughly half a day of hourly steps.
    void Weather(int k) {
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.temperature.get()[r][c] = 6 * std::sin(k * 0.3 + r + 0.5 * c) - 1;
                b.night.get()[r][c] = b.temperature.get()[r][c] - 3;
                b.precipitation.get()[r][c] = (k + r + c) % 4 == 0 ? 3.0 + r : 0.0;
                b.humidity.get()[r][c] = 0.5 + 0.4 * std::cos(k + c);
                b.radiation.get()[r][c] = 300 * std::max(0.0, std::sin(k * 0.26));
            }
    }
};

// For every method in the list the change of a cell's storage must equal what fell on it less what
// left it, for hourly and for daily steps. The methods with slides are left out because snow that
// moves between cells breaks a balance made for one cell.
TEST(SnowModelStep, EveryCellKeepsItsWaterForEveryMethodWithoutSlides) {
    for (int method : {1, 2, 3, 4, 5, 10, 11, 13}) {
        for (int minutes : {60, 1440}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " step " << minutes);
            SnowRun run(method, minutes);
            // The constructor has already recorded the failure, so the case is skipped here
            // instead of stopping the other methods.
            if (!run.m) continue;
            Basin& b = run.b;
            double** solid = b.Grid("snowstorage_solid");
            double** liquid = b.Grid("snowstorage_liquid");
            double** snow = b.Grid("snow_fraction");
            double** rain = b.Grid("rain_fraction");
            double** out = b.Grid("snowcover_outflow");
            double** total = b.Grid("snow_storage_total");
            double outSum = 0, snowSum = 0;
            for (int k = 0; k < 40; ++k) {
                run.Weather(k);
                // The storages are overwritten by the step, so the old sums are copied first, row
                // by row. The check below walks the cells in the same order.
                std::vector<double> before;
                for (int r = 1; r <= b.rows; ++r)
                    for (int c = 1; c <= b.cols; ++c) before.push_back(solid[r][c] + liquid[r][c]);
                const int day = 1 + (minutes == 1440 ? k : k / 24);
                run.m->Step(0, k % 24, day, 3, 2001);
                run.m->FinishStep(0, k % 24, day, 3, 2001);
                // Runs along with the cells. It is advanced in the head of the inner loop, so the
                // continue for the cell outside the basin skips one stored value as well and the
                // two orders stay together.
                std::size_t i = 0;
                for (int r = 1; r <= b.rows; ++r)
                    for (int c = 1; c <= b.cols; ++c, ++i) {
                        if (r == 1 && c == b.cols) {
                            EXPECT_EQ(solid[r][c], -9999.0);
                            continue;
                        }
                        // Methods 5 and 11 work out the sublimation themselves and take it from
                        // the pack, so it belongs in their balance. For the others the snow
                        // evaporation is taken from the storage before the snow model's step. This
                        // test does not do that, so their term is 0.
                        const bool energy = method == 5 || method == 11;
                        const double subl = energy ? b.evaporation.get()[r][c] : 0.0;
                        EXPECT_NEAR(solid[r][c] + liquid[r][c] - before[i], snow[r][c] + rain[r][c] - out[r][c] - subl,
                                    1e-9)
                            << "step " << k << " cell " << r << "," << c;
                        // Compared exactly, because the total has to be the sum of the two stored
                        // parts and not a quantity carried along on its own that could drift away
                        // from them.
                        EXPECT_EQ(total[r][c], solid[r][c] + liquid[r][c]);
                        outSum += out[r][c];
                        snowSum += snow[r][c];
                    }
            }
            // the weather both builds a pack and melts it
            EXPECT_GT(snowSum, 1.0);
            // Together with the line above, a guard against an empty test: a model that neither
            // stored nor released anything would satisfy the balance in every cell.
            EXPECT_GT(outSum, 1.0);
        }
    }
}

// The same run is made with one thread and with four, and both its output tables and its grids
// must come out identical. Along the way the first run checks that the averages in the storage
// table are true means over the basin.
TEST(SnowModelStep, StatisticsTablesAndThreadCounts) {
    std::vector<std::string> tables[2];
    std::vector<double> grids[2];
    const int threads[2] = {1, 4};
    for (int t = 0; t < 2; ++t) {
        // Set before the model is made, so that the set-up and all steps run with this number of
        // threads.
        omp_set_num_threads(threads[t]);
        SnowRun run(5);
        for (int k = 0; k < 30; ++k) {
            run.Weather(k);
            run.m->Step(0, k % 24, 1 + k / 24, 1, 2001);
            run.m->FinishStep(0, k % 24, 1 + k / 24, 1, 2001);
        }
        // The tables are buffered while the model runs. Without this call the file read below
        // could still lack its last rows.
        run.m->FlushBuffers();
        if (t == 0) {
            // the last line of the storage table holds the mean storage of the step over the model's cells
            double sum = 0;
            int n = 0;
            // The same cells as in the model's mean: those with a zone. Taking in the corner cell
            // would add a -9999 to the sum and a cell too many to the count.
            for (int r = 1; r <= run.b.rows; ++r)
                for (int c = 1; c <= run.b.cols; ++c)
                    if (run.b.zones.get()[r][c] != -9999) {
                        sum += run.b.Grid("snow_storage_total")[r][c];
                        ++n;
                    }
            const std::string text = testsupport::ReadFile(run.b.dir.file("storage.txt"));
            // The file ends with a line break, so the search for the break before the last row
            // starts one character ahead of it, at size - 2. What follows is the last row; its
            // last tab-separated column is the average over the basin.
            const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
            const double average = std::stod(last.substr(last.rfind('\t') + 1));
            EXPECT_GT(sum, 0);
            EXPECT_NEAR(average, sum / n, 1e-3) << last;
        }
        for (const char* name :
             {"snowstorage_solid", "snowstorage_liquid", "snowtemp", "surftemp", "albedo", "snow_age"}) {
            // The values are copied while the model still lives, because DeleteModule below takes
            // these grids out of the registry. The cell outside the basin is copied along, so its
            // nodata has to agree as well.
            double** g = run.b.Grid(name);
            for (int r = 1; r <= run.b.rows; ++r)
                for (int c = 1; c <= run.b.cols; ++c) grids[t].push_back(g[r][c]);
        }
        // Ends the model's output before the tables are read, so that the compared texts are the
        // complete files.
        run.m->DeleteModule();
        for (const char* f : {"storage.txt", "outflow.txt", "p_snow.txt", "p_rain.txt", "albedo.txt", "snowtemp.txt"})
            tables[t].push_back(testsupport::ReadFile(run.b.dir.file(f)));
    }
    // The number of threads is a setting of the whole process and outlives this test, so it is put
    // back to 2 for those that follow.
    omp_set_num_threads(2);
    EXPECT_EQ(tables[0], tables[1]);
    // Has to stop the test when it fails: the loop below indexes both vectors with the length of
    // the first. The comparison there is by bytes and so also tells 0.0 from -0.0, which an
    // ordinary comparison calls equal.
    ASSERT_EQ(grids[0].size(), grids[1].size());
    for (std::size_t i = 0; i < grids[0].size(); ++i)
        EXPECT_EQ(std::memcmp(&grids[0][i], &grids[1][i], sizeof(double)), 0);
    // one line per step below three header lines, zone columns and the average
    const std::string& storage = tables[0][0];
    // 30 steps and 3 header rows make 33 line breaks, so neither a lost step nor a doubled one
    // would go unnoticed.
    EXPECT_EQ(std::count(storage.begin(), storage.end(), '\n'), 33);
    EXPECT_NE(storage.find("snow_storage_in_mm___"), std::string::npos);
}

// Three rules of the loop over the cells, each shown on a single cell whose state is written
// straight into the grids: when the snow age is reset, from which step length on the day is split,
// and which cells and outflows are left alone.
TEST(SnowModelStep, CellLoopRules) {
    // snow age: fresh snow above 1 mm on a pack resets it, a small snowfall or rain on snow ages it
    struct AgeCase {
        const char* name;
        double t, precip, age;
    };
    // The pack is 10 days old. 2 mm at -3 °C lie above the 1 mm limit and set the age to 0.
    // Exactly 1 mm does not pass the limit, and 5 mm at 4 °C fall as rain, so both leave the pack
    // one hourly step older: 10 + 1/24 days.
    for (const AgeCase& c : std::vector<AgeCase>{{"fresh snow", -3, 2.0, 0.0},
                                                 {"small snowfall", -3, 1.0, 10 + 1.0 / 24},
                                                 {"rain on snow", 4, 5.0, 10 + 1.0 / 24}}) {
        SCOPED_TRACE(c.name);
        SnowRun run(1);
        Basin& b = run.b;
        b.Grid("snowstorage_solid")[2][2] = 30;
        b.Grid("snow_age")[2][2] = 10;
        b.temperature.get()[2][2] = c.t;
        b.precipitation.get()[2][2] = c.precip;
        run.m->Step(0, 1, 5, 2, 2001);
        run.m->FinishStep(0, 1, 5, 2, 2001);
        EXPECT_NEAR(b.Grid("snow_age")[2][2], c.age, 1e-12);
        // Days with snow are counted as fractions of a day: one hourly step on a snow-covered cell
        // adds 1/24, whether or not the age was reset.
        EXPECT_NEAR(b.Grid("days_snow")[2][2], 1.0 / 24, 1e-15);
    }
    // 720 minutes is one call with the air temperature; 721 split into a cold night and a warm day
    for (int minutes : {720, 721}) {
        SCOPED_TRACE(minutes);
        SnowRun run(1, minutes);
        Basin& b = run.b;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                // Day and night lie far on either side of the thresholds. A step that uses only
                // the 5 °C turns all 10 mm into rain, while one that also sees the -10 °C must
                // give some snow and some rain.
                b.temperature.get()[r][c] = 5;
                b.night.get()[r][c] = -10;
                b.precipitation.get()[r][c] = 10;
            }
        run.m->Step(0, 12, 5, 2, 2001);
        const double snow = b.Grid("snow_fraction")[2][2], rain = b.Grid("rain_fraction")[2][2];
        // Splitting the step must not lose or double any precipitation: the two fractions have to
        // add up to the cell's 10 mm in both cases.
        EXPECT_NEAR(snow + rain, 10, 1e-12);
        if (minutes == 720) {
            EXPECT_EQ(snow, 0.0);
        } else {
            EXPECT_GT(snow, 0.0);
            EXPECT_LT(snow, 10.0);
        }
    }
    // a cell of another process's region is left untouched; melt-only outflow only with melt
    {
        // Cell (3, 3) belongs to region 1 and the others to region 0, the one this process works
        // on. Its 50 mm would melt at 10 °C if it were treated, so an unchanged storage and an
        // outflow of 0 show that the loop passed it by.
        Basin b;
        TestGrid regions(b.rows, b.cols, 0);
        regions.get()[3][3] = 1;
        b.Add("MPIRegions", regions);
        b.Add("snow_evaporation", b.evaporation);
        Section sec;
        sec.method = 1;
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        m->ConnectCanopySnow(0);
        b.Grid("snowstorage_solid")[3][3] = 50;
        b.Grid("snowstorage_liquid")[2][2] = 4;  // liquid above the capacity of a pack without solid
        b.temperature.get()[2][2] = -5;
        b.temperature.get()[3][3] = 10;
        m->Step(0, 1, 5, 2, 2001);
        EXPECT_EQ(b.Grid("snowstorage_solid")[3][3], 50.0);
        EXPECT_EQ(b.Grid("snowcover_outflow")[3][3], 0.0);
        // The pack at (2, 2) has no solid snow, so it can hold no liquid water: the capacity is a
        // share of the solid part. All 4 mm run out. At -5 °C nothing melted, which is why the
        // melt grid in the next check stays at 0 although there was outflow.
        EXPECT_EQ(b.Grid("snowcover_outflow")[2][2], 4.0);
        EXPECT_EQ(b.Grid("melt_from_snowcover")[2][2], 0.0);
    }
}

// Only the master cell of a unit is computed, and its states are handed to the other cells. The
// two masters get different precipitation, so a cell that took the wrong master's state, or was
// computed by itself, would show a different storage.
TEST(SnowModelStep, ResponseUnitCellsTakeTheStatesOfTheirMasterCell) {
    Basin b;
    // two units: the upper rows with their master at (1, 1), the lower rows with theirs at (3, 4)
    TestGrid hru(b.rows, b.cols, 1), master(b.rows, b.cols, -9999);
    // Row 3 becomes unit 2; the rows above keep the 1 from the constructor.
    for (int c = 1; c <= b.cols; ++c) hru.get()[3][c] = 2;
    master.get()[1][1] = 1;
    master.get()[3][4] = 2;
    // Three records for two units: the list is indexed by the unit's code, which starts at 1, so
    // entry 0 stays unused. Each record names its master's row and column, and these must agree
    // with the master grid above.
    std::vector<HruRecord> units(3);
    units[1] = HruRecord{1, "a", 1, 1, 0};
    units[2] = HruRecord{2, "b", 3, 4, 0};
    b.Add("HydrologicResponseUnits", hru);
    b.Add("MasterHydrologicResponseUnits", master);
    b.s.HruSwitch = 1;
    b.s.HruData = &units;
    b.precipitation.get()[1][1] = 3;  // only the master cells' forcing counts
    b.precipitation.get()[3][4] = 7;
    int status = -1;
    auto m = b.Make(Section{}, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    m->Step(0, 1, 1, 1, 2001);
    // The comparison needs this call too, not just Step: the units of the cells are resolved when
    // the step is finished, as the next test shows with a unit that cannot be found.
    m->FinishStep(0, 1, 1, 1, 2001);
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            if (b.zones.get()[r][c] == -9999 || (r == 1 && c == b.cols)) continue;
            for (const char* g : {"snowstorage_solid", "snow_storage_total", "snow_fraction"}) {
                const double expected = r == 3 ? b.Grid(g)[3][4] : b.Grid(g)[1][1];
                EXPECT_EQ(b.Grid(g)[r][c], expected) << g << " at " << r << "," << c;
            }
        }
    // The masters got 7 mm and 3 mm, and 7 / 3 is about 2.3, so the lower unit must hold more than
    // twice the snow of the upper one. Equal storages everywhere would satisfy the loop above but
    // not this.
    EXPECT_GT(b.Grid("snowstorage_solid")[3][4], 2 * b.Grid("snowstorage_solid")[1][1]);
    EXPECT_GT(b.Grid("snowstorage_solid")[1][1], 0.0);
}

// All cells belong to unit 3, and all but one are their own masters. The set-up and Step accept
// this. The list is consulted only when FinishStep looks for the master of cell (3, 2), and the
// error has to name that cell.
TEST(SnowModelStep, ResponseUnitOutsideTheListIsFatal) {
    Basin b;
    TestGrid hru(b.rows, b.cols, 3), master(b.rows, b.cols, 1);
    master.get()[3][2] = -9999;  // not a master cell, and unit 3 is not in the (empty) list
    b.Add("HydrologicResponseUnits", hru);
    b.Add("MasterHydrologicResponseUnits", master);
    b.s.HruSwitch = 1;
    int status = -1;
    auto m = b.Make(Section{}, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    m->Step(0, 1, 1, 1, 2001);
    EXPECT_MODEL_ERROR(m->FinishStep(0, 1, 1, 1, 2001), errcode::NonCodeException);
    EXPECT_NE(b.Console().find("(row 3, column 2)"), std::string::npos) << b.Console();
}

}  // namespace

// ---- glaciers, slides and permafrost ----------------------------------------------------------

namespace {


}  // namespace

// The same scheme as for the snow section, now for the glacier and permafrost parts. Besides the
// refusals there are values that are taken with a single WARNING, because they are possible but
// suggest a wrong unit. Most ranges end with 80 or 17, a missing grid with 33, and a glacier lying
// in two subbasins with 84.
TEST(GlacierSetUp, FailuresEndTheSetUpWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(IceFirn&, GlacierBasin&, Section&)> change;
        int code;
        const char* message;
        const char* message2 = nullptr;
        // once this text is on the console, the control file is closed under the model
        const char* closingTrigger = nullptr;
        const char* warning = nullptr;  // the one WARNING of a value taken
    };
    // The static methods 1 and 2 read the glacier cover from the grid ice_firn; the dynamic ones
    // need other grids. A case that expects a refusal of its method still adds the grid, so that
    // the refusal cannot come from its absence.
    auto staticGrid = [](GlacierBasin& b) { b.Add("ice_firn", b.share); };
    // All three grids the permafrost part requires. A case that wants one of them to be absent
    // adds the other two itself.
    auto permafrostGrids = [](GlacierBasin& b) {
        b.Add("ThawCoeffPermaFrost", b.thawCoeff);
        b.Add("PermafrostThawDepth", b.thaw);
        b.Add("root_depth1", b.roots);
    };
    // Writes the section with the three values the cases vary. The 5 for the largest snow storage
    // and the table's name and code are fixed. The order of the rows is the order in which the
    // set-up reads them.
    auto permafrost = [](const std::string& method, const std::string& snowAge, const std::string& ksat) {
        return "[permafrost]\n" + method + " Permafrost-Method\n" + snowAge + " Min_Snow_Age\n5 Max_SWE\n"
               "thaw.txt 1001\n" + ksat + " k\n";
    };
    auto dynamicGrids = [](GlacierBasin& b) { b.AddDynamicGrids(7); };
    // a dynamic glacier method (11) with one row of free numbers written as text
    auto dynamicRow = [&](std::string IceFirn::*row, std::string text) {
        // The row and its text are copied into the inner function, because they are parameters of
        // the outer one and are gone once it has returned. The grids helper can stay a reference:
        // it lives as long as the test. The pointer to a member selects which of the section's
        // rows is replaced.
        return [&, row, text](IceFirn& f, GlacierBasin& b, Section&) {
            f.method = "11";
            f.dynamicRows = true;
            f.*row = text;
            dynamicGrids(b);
        };
    };
    const std::vector<Case> cases = {
        {"method 3", [&](IceFirn& f, GlacierBasin& b, Section&) { f.method = "3"; staticGrid(b); }, 80,
         "section [ice_firn], line 50 of ", "Glacier-Method = 3 is outside its range 1, 2, 11, 12 or 13"},
        {"method 0", [&](IceFirn& f, GlacierBasin& b, Section&) { f.method = "0"; staticGrid(b); }, 80,
         "Glacier-Method = 0 is outside"},
        {"method 10", [&](IceFirn& f, GlacierBasin& b, Section&) { f.method = "10"; staticGrid(b); }, 80,
         "Glacier-Method = 10 is outside"},
        {"method 14", [&](IceFirn& f, GlacierBasin& b, Section&) { f.method = "14"; dynamicGrids(b); }, 80,
         "Glacier-Method = 14 is outside"},
        {"negative kice_els", [&](IceFirn& f, GlacierBasin& b, Section&) { f.kice = "-1"; staticGrid(b); }, 80,
         "kice_els = -1 h is outside its range [0, inf) h: it must not be below 0"},
        {"negative kfirn_els", [&](IceFirn& f, GlacierBasin& b, Section&) { f.kfirn = "-2"; staticGrid(b); }, 80,
         "kfirn_els = -2 h is outside"},
        {"negative ksnow_els", [&](IceFirn& f, GlacierBasin& b, Section&) { f.ksnow = "-0.5"; staticGrid(b); }, 80,
         "ksnow_els = -0.5 h is outside"},
        // 0 passes the melt on in its step
        {"recession constants 0", [&](IceFirn& f, GlacierBasin& b, Section&) {
             // Recession constants of 0 h and of 0.01 h are taken as they stand, without a
             // warning. Only negative ones are refused, with 80.
             f.kice = f.kfirn = f.ksnow = "0";
             staticGrid(b);
         }, 0, nullptr},
        {"short recession constants", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.kice = f.kfirn = f.ksnow = "0.01";
             staticGrid(b);
         }, 0, nullptr},
        {"recession constants of a year", [&](IceFirn& f, GlacierBasin& b, Section&) {
             // 8760 h are the 365 days of a year and the upper edge of the expected range. They
             // must be taken in silence, while the 9000 h of the next case pass with a warning.
             f.kice = f.kfirn = f.ksnow = "8760";
             staticGrid(b);
         }, 0, nullptr},
        {"recession constant in minutes", [&](IceFirn& f, GlacierBasin& b, Section&) {
             // The status stays 0: a value above 8760 h is used, but the warning names the place
             // in the control file and asks about the unit. The other two constants keep their
             // values, so exactly one warning is due.
             f.kice = "9000";
             staticGrid(b);
         }, 0, "control file, section [ice_firn], line 59 of ", nullptr, nullptr,
         "kice_els = 9000 h is outside the range a basin holds, [0, 8760] h: is its unit right?"},
        {"negative degree-day factor of ice", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.ddfIce = "-7";
             staticGrid(b);
         }, 17, "section [ice_firn], line 51 of ", "DDFice = -7 mm/(°C day) is outside its range [0, inf)"},
        {"degree-day factor of ice 0", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.ddfIce = "0";
             staticGrid(b);
         }, 0, nullptr},
        {"negative initial ice outflow", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.qIce = "-50";
             staticGrid(b);
         }, 17, "initial Qice_els = -50 mm per step is outside its range [0, inf)"},
        {"total name without extension in a dotted directory",
         [&](IceFirn& f, GlacierBasin& b, Section&) { f.qglac = "./out/glac"; staticGrid(b); }, 103, "./out/glac"},
        {"unreadable DDFice", [&](IceFirn& f, GlacierBasin& b, Section&) { f.ddfIce = "icy"; staticGrid(b); }, 17,
         "DDFice: \"icy\" is not a number"},
        {"radiation method without radiation grid",
         [&](IceFirn& f, GlacierBasin& b, Section&) { f.method = "2"; staticGrid(b); }, 33, "global_radiation"},
        {"no subbasin grid", [&](IceFirn&, GlacierBasin& b, Section&) {
             // The grid for the glacier cover was registered last, so the subbasin grid is the
             // entry before it, two below the first free index. If the renaming came before
             // staticGrid, or if another grid were added after it, this offset would hit the wrong
             // entry.
             staticGrid(b);
             *b.registry[b.registry.FindFreeIndex() - 2].Name = "not_the_subbasins";
         }, 33, "zonegrid_soilmodel"},
        {"dynamic without codes grid", [&](IceFirn& f, GlacierBasin& b, Section&) {
             // Registers the glacier shares but not the codes. The set-up therefore gets past the
             // first grid of the dynamic method and ends at the second, which the message has to
             // name.
             f.method = "11";
             b.Add("GlacierizedCells", b.share);
         }, 33, "GlacierCodes"},
        {"glacier cell without code", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "12";
             // Fills the codes first and takes one away afterwards. In the other order the helper
             // would write the code of the glacier cell (2, 3) again and the case would test
             // nothing.
             dynamicGrids(b);
             b.codes.get()[2][3] = -9999;
         }, 80,
         "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an integer "
         "ID for each separate glacier) at row 2 and col 3"},
        {"no glacier cell", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             // Clears the shares before the dynamic grids are registered, so no cell is a glacier
             // cell when the set-up counts them.
             for (int r = 1; r <= b.rows; ++r)
                 for (int c = 1; c <= b.cols; ++c) b.share.get()[r][c] = 0;
             dynamicGrids(b);
         }, 80, "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
        {"no valid code", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             dynamicGrids(b);
             // Turns every valid code into 0. The message speaks of nodata, yet a 0 counts as no
             // valid code as well.
             for (int r = 1; r <= b.rows; ++r)
                 for (int c = 1; c <= b.cols; ++c)
                     if (b.codes.get()[r][c] > 0) b.codes.get()[r][c] = 0;
         }, 80, "The GlacierCodes grid (GlacierCodes.asc)contains nodata values only."},
        {"row 24 unreadable", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // Two readable numbers and a word. The row is refused as a whole with 80 and a text
             // that lists all three values it must hold.
             f.row24 = "3 1000 steep";
             dynamicGrids(b);
         }, 80, "Could not read the three parameters firn_levels (int),\nfirn_base (double), and deltafirnper100m"},
        {"row 25 with one number", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             f.row25 = "8";
             dynamicGrids(b);
         }, 80, "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth"},
        {"row 26 with three numbers", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "13";
             f.dynamicRows = true;
             f.row26 = "28.5 1.36 3";
             dynamicGrids(b);
         }, 80, "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0"},
        {"glacier in two subbasins", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // Adds a glacier cell in the other subbasin before the helper runs, so the cell gets
             // the same code 7 as the rest of the glacier. The error has to name the subbasin of
             // the first cell found and the row and column of the one that does not fit.
             b.share.get()[3][4] = 0.5;
             dynamicGrids(b);
         }, 84,
         "glacier 7 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\nwhereas the cell in "
         "row 3 and col 4 belongs to subbasin 2.\nPlease make sure that each single glacier belongs to one specific "
         "subbasin only."},
        {"VAscaling 0", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             f.row26 = "0 1.36 3 1";
             dynamicGrids(b);
         }, 80, "VAscaling = 0 is outside its range (0, inf)"},
        {"negative VAexponent", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "12";
             f.dynamicRows = true;
             f.row26 = "28.5 -1.36 3 1";
             // Method 12 needs the global radiation as well. Without this grid the set-up would
             // end with 33 before it reached the exponent the case is about.
             b.Add("global_radiation", b.global);
             dynamicGrids(b);
         }, 80, "VAexponent = -1.36 is outside its range (0, inf)"},
        {"no elevation band", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // A count of bands must be at least 1. The case above the upper bound, 7800001, is
             // one more than the 7800000 that are allowed, so the two cases hold both ends of the
             // range.
             f.row26 = "28.5 1.36 0 1";
             dynamicGrids(b);
         }, 80, "numElevBands = 0 is outside its range [1, 7800000]"},
        {"elevation bands beyond the memory of a count", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             f.row26 = "28.5 1.36 7800001 1";
             dynamicGrids(b);
         }, 80, "numElevBands = 7800001 is outside its range [1, 7800000]"},
        {"negative extra weight of band 0", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // The upper end of this range is one below the largest 32-bit int, so 1 + weight
             // still fits into an int. The case at that bound is accepted but warned about: with
             // two bands its cost is 2 x 2147483647 = 4294967294, a product that no longer fits
             // and has to be formed in a wider type.
             f.row26 = "28.5 1.36 2 -1";
             dynamicGrids(b);
         }, 80, "extraWeightFactorBand0 = -1 is outside its range [0, 2147483646]"},
        // the evaluation counts band 0's 1 + extraWeightFactorBand0 distributions in an int
        {"extra weight of band 0 beyond the evaluation's int", dynamicRow(&IceFirn::row26, "28.5 1.36 2 3000000000"),
         80, "section [ice_firn], line 76 of ",
         "extraWeightFactorBand0 = 3000000000 is outside its range [0, 2147483646]"},
        {"extra weight of band 0 at its bound", dynamicRow(&IceFirn::row26, "28.5 1.36 2 2147483646"),
         0, nullptr, nullptr, nullptr,
         "extraWeightFactorBand0 = 2147483646 with numElevBands = 2 distributes band 0 of a glacier 2 x (1 + "
         "2147483646) = 4294967294 times in each cycle of the yearly evaluation, more than the 7800000 times the "
         "largest band count costs without the weight"},
        // a whole number written with an exponent is read
        {"bands written with an exponent", dynamicRow(&IceFirn::row26, "28.5 1.36 1e6 1"), 0, nullptr},
        {"extra weight of band 0 written with an exponent", dynamicRow(&IceFirn::row26, "28.5 1.36 3 1e6"), 0,
         nullptr},
        {"firn levels with a fraction", dynamicRow(&IceFirn::row24, "2.5 1000 2.5"),
         17, "firn_levels: \"2.5\" is not read: it is not a whole number; a whole number is written in decimal "
             "digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"negative firn levels", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             f.row24 = "-1 1000 2.5";
             dynamicGrids(b);
         }, 80, "firn_levels = -1 is outside its range [0, 120000000]"},
        {"firn levels beyond the memory of a count", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // 3000000000 does not fit into an int. The message shows the number as written, so
             // the value has to be checked against its range before it is narrowed.
             f.row24 = "3000000000 1000 2.5";
             dynamicGrids(b);
         }, 80, "firn_levels = 3000000000 is outside its range [0, 120000000]"},
        {"firn below its base grows nowhere, no firn levels", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // No firn levels at all is a valid choice, and then a negative base and a negative
             // gradient are taken too, without an error.
             f.row24 = "0 -100 -2.5";
             dynamicGrids(b);
         }, 0, nullptr},
        {"negative debris scaling", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             f.debris = "-1";
             dynamicGrids(b);
         }, 17, "global debris scaling factor = -1 is outside its range [0, inf)"},
        {"new glaciers of no area", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // The relative size is open at 0: a new glacier without any area would later have to
             // take snow onto an area of 0. The row with the least snow pack and this size is
             // optional, but once it is there its values are checked.
             f.row52 = "1000 0";
             dynamicGrids(b);
         }, 17, "relSizeNewGlacier = 0 is outside its range (0, 1]"},
        {"negative snow pack that makes a glacier", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             f.row52 = "-5 0.25";
             dynamicGrids(b);
         }, 17, "maxSnowPackToCreateGlacier = -5 mm is outside"},
        {"row 26 with text glued to a number", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // Text glued to a number is a different failure from a row with too few numbers: here
             // the single value is named and the code is 17, while the short row above ends with
             // 80.
             f.row26 = "28.5 1.36x 3 1";
             dynamicGrids(b);
         }, 17, "VAexponent: \"1.36x\" is not a number"},
        {"permafrost method 2", [&](IceFirn&, GlacierBasin& b, Section& s) {
             permafrostGrids(b);
             s.extra = permafrost("2", "3", "1e-7");
         }, 80, "section [permafrost], line ", "Permafrost-Method = 2 is outside its range 1"},
        {"negative least snow age of refreezing", [&](IceFirn&, GlacierBasin& b, Section& s) {
             permafrostGrids(b);
             s.extra = permafrost("1", "-3", "1e-7");
         }, 17, "Min_Snow_Age_Refreeze = -3 days is outside"},
        {"negative reduced conductivity", [&](IceFirn&, GlacierBasin& b, Section& s) {
             permafrostGrids(b);
             s.extra = permafrost("1", "3", "-1e-7");
         }, 17, "reduced k_sat = -1e-07 m/s is outside its range [0, inf) m/s"},
        {"impermeable frozen soil", [&](IceFirn&, GlacierBasin& b, Section& s) {
             // 0 is the lower edge of the conductivity's range and stands for frozen soil that
             // lets no water through, so it must be taken without a warning.
             permafrostGrids(b);
             s.extra = permafrost("1", "3", "0");
         }, 0, nullptr},
        {"reduced conductivity in mm/h", [&](IceFirn&, GlacierBasin& b, Section& s) {
             // 36 would be a plausible number in mm/h but is far above the 0.01 m/s that soils are
             // expected to stay below. The value is still used; only a warning is due.
             permafrostGrids(b);
             s.extra = permafrost("1", "3", "36");
         }, 0, "control file, section [permafrost], line 77 of ", nullptr, nullptr,
         "reduced k_sat = 36 m/s is outside the range a basin holds, [0, 0.01] m/s: is its unit right?"},
        {"negative thaw coefficient in a cell", [&](IceFirn&, GlacierBasin& b, Section& s) {
             permafrostGrids(b);
             // Two cells are negative, so that the message can be checked for both of its parts:
             // the place of the first one in row order, (3, 2), and the number of such cells.
             b.thawCoeff.get()[3][2] = b.thawCoeff.get()[4][1] = -0.2;
             s.extra = permafrost("1", "3", "1e-7");
         }, 17,
         "section [permafrost], grid \"ThawCoeffPermaFrost\" (ThawCoeffPermaFrost.asc) at row 3, column 2: "
         "ThawCoeffPermaFrost = -0.2 m/day^0.5 is outside its range [0, inf) m/day^0.5: it must not be below 0; 2 "
         "cells of the basin"},
        {"negative thaw depth outside the basin", [&](IceFirn&, GlacierBasin& b, Section& s) {
             permafrostGrids(b);
             // The corner cell lies outside the basin, and its value must not matter. A check over
             // the whole rectangle of the grid would refuse this input.
             b.thaw.get()[1][b.cols] = -1;
             s.extra = permafrost("1", "3", "1e-7");
         }, 0, nullptr},
        {"permafrost without roots", [&](IceFirn&, GlacierBasin& b, Section& s) {
             b.Add("ThawCoeffPermaFrost", b.thawCoeff);
             b.Add("PermafrostThawDepth", b.thaw);
             s.extra = permafrost("1", "3", "1e-7");
         }, 33, "root_depth1"},
        // the warning on the missing optional last line comes while [ice_firn] is still open
        {"control file not closed after [ice_firn]", [&](IceFirn& f, GlacierBasin& b, Section&) {
             f.method = "11";
             f.dynamicRows = true;
             // A word where two optional numbers may stand produces the notice that triggers the
             // closing. At that moment the control file is still being read, so the set-up's own
             // attempt to close it fails and the status is 11.
             f.row52 = "none";
             dynamicGrids(b);
         }, 11, "cannot close ", nullptr, "Could not read the two optional parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlacierBasin b;
        IceFirn f;
        Section sec;
        // Degree-day melt without the energy balance keeps the required grids to the few that
        // every case has, so a 33 can only come from the glacier or permafrost part.
        sec.method = 1;
        c.change(f, b, sec);
        // Comes after the change, because both the text of the glacier section and the extra text
        // may have been altered by it. The glacier section is put first and what the case wrote
        // into extra, such as the permafrost section, behind it.
        sec.extra = f.Text() + sec.extra;
        testsupport::ClosingConsole closing(b.cs.console.rdbuf(), b.dir.file("run.ctl.intern"),
                                            c.closingTrigger ? c.closingTrigger : "");
        std::ostream closingStream(&closing);
        if (c.closingTrigger) {
            b.cs.ds = std::make_unique<diagnostics_stream>(b.cs.fileName, 4, closingStream);
            b.s.Messages = b.cs.ds.get();
        }
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, c.code) << b.Console();
        for (const char* text : {c.message, c.message2}) {
            if (text) {
                EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
            }
        }
        EXPECT_EQ(closing.Closed(), c.closingTrigger != nullptr);
        m.reset();  // its release still reports to the stream
        const std::string diag = b.cs.CloseAndRead();
        // a FATAL entry exactly when the set-up failed
        EXPECT_EQ(diag.find("level=\"0\"") != std::string::npos, c.code != 0);
        // A case with an expected warning must show it exactly once. All other cases must not
        // contain the phrase used by the warnings about units; other entries are not forbidden
        // here.
        if (c.warning) {
            const std::size_t at = diag.find(c.warning);
            EXPECT_NE(at, std::string::npos) << diag;
            EXPECT_EQ(at, diag.rfind(c.warning)) << diag;  // once
        } else {
            EXPECT_EQ(diag.find("is outside the range a basin holds"), std::string::npos) << diag;
        }
    }
}

// Band 0's weight repeats band 0 in every sweep of a cycle of the yearly evaluation: where its numElevBands x
// (1 + weight) distributions pass what the largest band count admitted costs without a weight (7800000), one
// WARNING of the set-up names the weight, the bands and the cost.
TEST(GlacierSetUp, ABand0WeightCostingMoreThanTheLargestBandCountIsWarned) {
    // The rows differ only in bands and weight, and their products lie around the limit: 100 x (1
    // + 77999) is exactly 7800000 and stays silent, while 100 x (1 + 78000) = 7800100 is warned
    // about. The last row reaches the limit with a single band, so it is the product that counts
    // and not the number of bands.
    struct Case {
        const char* row26;
        const char* warning;  // null: none
    } cases[] = {
        {"28.5 1.36 3 1", nullptr},
        {"28.5 1.36 100 77999", nullptr},  // 7800000 distributions: what 7800000 bands cost
        {"28.5 1.36 100 78000",
         "extraWeightFactorBand0 = 78000 with numElevBands = "
         "100 distributes band 0 of a glacier 100 x (1 + 78000) = 7800100 times in each cycle of the yearly "
         "evaluation, more than the 7800000 times the largest band count costs without the weight: each is a pass "
         "over the band's cells, and a glacier may take 31 cycles a year; a smaller weight makes the evaluation "
         "shorter"},
        {"28.5 1.36 1 100000000", "extraWeightFactorBand0 = 100000000 with numElevBands = 1 distributes band 0 of a "
                                  "glacier 1 x (1 + 100000000) = 100000001 times"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row26);
        GlacierBasin b;
        b.AddDynamicGrids(7);
        int status = -1;
        // The change is applied to a glacier section that is otherwise valid for a dynamic method,
        // so the weight is the only thing that can cause the warning.
        auto m = b.MakeDynamic([&](IceFirn& f) { f.row26 = c.row26; }, status);
        ASSERT_EQ(status, 0) << b.Console();
        m.reset();
        const std::string diag = b.cs.CloseAndRead();
        const std::string cost = "distributes band 0 of a glacier";
        const std::size_t at = diag.find(cost);
        if (!c.warning) {
            EXPECT_EQ(at, std::string::npos) << diag;
            continue;
        }
        // where the weight stands
        const std::string place = "control file, section [ice_firn], line 76 of " + b.dir.file("run.ctl.intern");
        // The expected text goes through the same preparation as the entries of the stream, so
        // characters that the file holds in another form cannot make the comparison fail.
        EXPECT_NE(diag.find(diagnostics_stream::PrepareText(place + ": " + c.warning)), std::string::npos) << diag;
        EXPECT_EQ(at, diag.rfind(cost)) << "once: " << diag;
    }
}

// The seasonal factors peak on day 171; a basin south of the equator moves the peak to December by
// writing the minimum above the maximum, which the set-up takes without a word.
TEST(GlacierSetUp, MinimaAboveMaximaPeakInDecember) {
    struct Case {
        const char* name;
        std::function<void(Section&, IceFirn&)> change;
        // The three seasonal factors have different getters but share one signature, so each case
        // wraps its own and the loop below needs no distinction.
        std::function<double(schneemodellklasse&, int day, int month)> factor;
        // The values expected on the two days. Counted in a year of 365 days, 20 June is day 171
        // and 20 December day 354, about half a year later, so the two checks see the seasonal
        // curve at its two ends.
        double june, december;  // on 20 June (day 171) and 20 December (day 354)
    };
    // In the first three cases the value written as the maximum is found in June and the larger
    // minimum in December. The last case is the reference with the values in their usual order,
    // where June has the larger one.
    const std::vector<Case> cases = {
        {"RMFMIN above RMFMAX", [](Section& s, IceFirn&) { s.rmfMin = "3.5", s.rmfMax = "1.5"; },
         [](schneemodellklasse& m, int d, int mo) { return m.GetRMF(d, mo); }, 1.5, 3.5},
        {"Aice_min above Aice_max", [](Section&, IceFirn& f) { f.aiceMin = "0.05"; },
         [](schneemodellklasse& m, int d, int mo) { return m.GetAice(d, mo); }, 0.03, 0.05},
        {"Asnow_min above Asnow_max", [](Section&, IceFirn& f) { f.asnowMin = "0.03"; },
         [](schneemodellklasse& m, int d, int mo) { return m.GetAsnow(d, mo); }, 0.02, 0.03},
        {"northern: as written", [](Section&, IceFirn&) {},
         [](schneemodellklasse& m, int d, int mo) { return m.GetRMF(d, mo); }, 3.5, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlacierBasin b;
        b.Add("ice_firn", b.share);
        Section sec;
        IceFirn f;
        // Runs before the glacier section is turned into text; a change made to it afterwards
        // would not reach the control file.
        c.change(sec, f);
        sec.extra = f.Text();
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_NEAR(c.factor(*m, 20, 6), c.june, 1e-4);
        EXPECT_NEAR(c.factor(*m, 20, 12), c.december, 1e-4);
        m.reset();
        const std::string diag = b.cs.CloseAndRead();
        EXPECT_EQ(diag.find("WARNING"), std::string::npos) << diag;
    }
}

TEST(GlacierSetUp, DynamicRowsAndTheirOptionalLastLine) {
    for (const bool withRow52 : {true, false}) {
        GlacierBasin b;
        b.AddDynamicGrids(3);
        int status = -1;
        auto m = b.MakeDynamic(
            [&](IceFirn& f) {
                // Removes the optional last row. The set-up must then still end with 0 and say on
                // the console that it could not read the two values, and it must not say so when
                // the row is there.
                if (!withRow52) f.row52 = "";
            },
            status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_EQ(b.Console().find("Could not read the two optional parameters maxSnowPackToCreateGlacier") !=
                      std::string::npos,
                  !withRow52);
        // firn_levels 3, base 1000: the cells at 800 m start without firn
        double** firn = b.Grid("firn_WE_stack");
        ASSERT_NE(firn, nullptr);
        EXPECT_EQ(firn[1][2], 0);
        EXPECT_EQ(firn[4][2], -9999);  // no glacier
        for (const char* name : {"GlacierMassBalance", "OldGlacierMassBalance", "SolidSnowStorage_onGlacier",
                                 "GlacierizedCellsOld", "GlacierCodesOld", "SnowMelt_onGlacier"})
            EXPECT_NE(b.Grid(name), nullptr) << name;
        // The old codes start as a copy of the present ones, 3 here, so the first yearly
        // evaluation has something to compare with.
        EXPECT_EQ(b.Grid("GlacierCodesOld")[1][2], 3);
    }
}


// Two snow covers are followed in every glacier cell, one over the glacier-free part and one over
// the glacier. Each has its own balance in mm over its own area, and the area share does not
// enter. A third check ties the glacier's mass balance to its snow, firn and ice melt. Method 13
// also runs with the energy balance, whose sublimation enters both snow balances.
TEST(GlacierStep, DynamicGlacierPartsCloseTheirBalancesAndTheMassBalance) {
    const std::pair<int, int> runs[] = {{11, 1}, {12, 1}, {13, 1}, {13, 5}};
    for (const auto& [method, snowMethod] : runs) {
        SCOPED_TRACE(testing::Message() << "glacier method " << method << " snow method " << snowMethod);
        DynamicGlacierRun run(method, snowMethod);
        ASSERT_EQ(run.status, 0) << run.b.Console();
        GlacierBasin& b = run.b;
        double** solid = b.Grid("snowstorage_solid");
        double** liquid = b.Grid("snowstorage_liquid");
        double** gsolid = b.Grid("SolidSnowStorage_onGlacier");
        double** gliquid = b.Grid("LiquidSnowStorage_onGlacier");
        double** snow = b.Grid("snow_fraction");
        double** rain = b.Grid("rain_fraction");
        double** out = b.Grid("snowcover_outflow");
        double** smog = b.Grid("SnowMelt_onGlacier");
        double** ice = b.Grid("melt_from_ice");
        double** firnMelt = b.Grid("melt_from_firn");
        double** firn = b.Grid("firn_WE_stack");
        double** gmb = b.Grid("GlacierMassBalance");
        double** evapG = b.Grid("SnowEvaporation_onGlacier");
        EXPECT_EQ(firn[1][1], 10);  // cold start: two levels of (800 - 790) * 0.5
        double iceSum = 0, firnSum = 0;
        for (int k = 0; k < 72; ++k) {
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) {
                    // Ten cold steps build up snow; after that it stays at 3.5 °C or more, which
                    // removes the snow, then the firn, and finally melts ice.
                    b.temperature.get()[r][c] = k < 10 ? -4.0 : 3.0 + 0.5 * c;
                    b.precipitation.get()[r][c] = k % 7 == 0 ? 1.5 : 0.0;
                    b.humidity.get()[r][c] = 0.6;
                    b.radiation.get()[r][c] = 200;
                }
            struct Before {
                double free, glacier, firn, gmb;
            };
            std::vector<Before> before;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c)
                    before.push_back({solid[r][c] + liquid[r][c], gsolid[r][c] + gliquid[r][c], firn[r][c], gmb[r][c]});
            run.m->Step(0, k % 24, 1 + k / 24, 7, 2001);
            run.m->FinishStep(0, k % 24, 1 + k / 24, 7, 2001);
            std::size_t i = 0;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c, ++i) {
                    if (r == 1 && c == b.cols) continue;
                    const Before& o = before[i];
                    // Only the energy balance takes evaporated snow from the pack within the step.
                    // The glacier part has an evaporation grid of its own because its snow can run
                    // out at a different time.
                    const double evap = snowMethod == 5 ? b.evaporation.get()[r][c] : 0.0;
                    EXPECT_NEAR(solid[r][c] + liquid[r][c] - o.free, snow[r][c] + rain[r][c] - out[r][c] - evap, 1e-9)
                        << k << " " << r << "," << c;
                    // Cells without a glacier must leave the glacier storages at 0. The remaining
                    // checks do not apply to them, and the running index still advances with the
                    // loop.
                    if (b.share.get()[r][c] <= 0) {
                        EXPECT_EQ(gsolid[r][c] + gliquid[r][c], 0);
                        continue;
                    }
                    const double evapGlacier = snowMethod == 5 ? evapG[r][c] : 0.0;
                    const double dGlacier = gsolid[r][c] + gliquid[r][c] - o.glacier;
                    EXPECT_NEAR(dGlacier, snow[r][c] + rain[r][c] - smog[r][c] - evapGlacier, 1e-9)
                        << k << " " << r << "," << c;
                    // the mass balance is glacier snow + firn - ice melt
                    EXPECT_NEAR(gmb[r][c] - o.gmb, dGlacier + (firn[r][c] - o.firn) - ice[r][c], 1e-9)
                        << k << " " << r << "," << c;
                    EXPECT_GE(firn[r][c], 0);
                    iceSum += ice[r][c];
                    firnSum += firnMelt[r][c];
                }
        }
        if (snowMethod == 1) {  // the firn melts away and ice melt follows
            // With degree-day melt the 62 warm hours are enough to use up all firn. The sum of the
            // firn melt must then be exactly the 10 mm that each cell started with, so melt taken
            // from both levels may be counted only once.
            EXPECT_EQ(firn[1][1], 0);
            EXPECT_GT(iceSum, 1.0);
            EXPECT_NEAR(firnSum, 10 * 9, 1e-9);  // all firn of the nine glacier cells, counted once
        }
        if (snowMethod == 1) {
            EXPECT_GT(run.m->GlacierStorage(0, 1), 0);
        }
        run.m->DeleteModule();
        EXPECT_EQ(b.Grid("firn_WE_stack"), nullptr);
    }
}

// The snow that the canopy of a glacier cell's glacier-free part lets through falls on that part only:
// the glacierized part takes the cell's input without it, and its mass balance does not count it.
TEST(GlacierStep, CanopyUnloadFallsOnTheGlacierFreePartOnly) {
    // Three pairs of glacier and snow method, so that the split of the input is shown with and
    // without radiation and with the energy balance.
    const std::pair<int, int> runs[] = {{11, 1}, {13, 1}, {13, 5}};
    for (const auto& [method, snowMethod] : runs) {
        SCOPED_TRACE(testing::Message() << "glacier method " << method << " snow method " << snowMethod);
        // Declared ahead of the run, so it is destroyed after it: the model in the run uses the
        // grid to its end. It is created only inside the callback, because the size is known once
        // the run has made its basin.
        std::unique_ptr<TestGrid> unloadGrid;
        auto addUnload = [&](GlacierBasin& g) {
            unloadGrid = std::make_unique<TestGrid>(g.rows, g.cols, 0);
            g.Add("Snow_canopy_unload_solid", *unloadGrid);
        };
        // The evaluation is set for 31 August while the steps lie on one day in March, so no
        // yearly update can shift snow between the two parts and disturb the balances.
        DynamicGlacierRun run(method, snowMethod, "8 31", false, addUnload, 1);
        ASSERT_EQ(run.status, 0) << run.b.Console();
        GlacierBasin& b = run.b;
        TestGrid& unload = *unloadGrid;
        auto& m = run.m;
        double** solid = b.Grid("snowstorage_solid");
        double** liquid = b.Grid("snowstorage_liquid");
        double** gsolid = b.Grid("SolidSnowStorage_onGlacier");
        double** gliquid = b.Grid("LiquidSnowStorage_onGlacier");
        double** out = b.Grid("snowcover_outflow");
        double** smog = b.Grid("SnowMelt_onGlacier");
        double** ice = b.Grid("melt_from_ice");
        double** firn = b.Grid("firn_WE_stack");
        double** gmb = b.Grid("GlacierMassBalance");
        double** evapG = b.Grid("SnowEvaporation_onGlacier");
        double unloaded = 0;
        for (int k = 0; k < 24; ++k) {
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) {
                    b.temperature.get()[r][c] = k < 12 ? -4.0 : 2.0 + 0.5 * c;
                    // Rain or snow falls in every third step and the canopy unloads in steps 1, 5,
                    // 9 and so on. The two come alone in most steps and together in steps 9 and
                    // 21, so both the separate and the joint input are checked.
                    b.precipitation.get()[r][c] = k % 3 == 0 ? 1.5 : 0.0;
                    // the canopy over the glacier-free part drops snow of its own, glacier cells' too
                    unload.get()[r][c] = k % 4 == 1 ? 2.0 : 0.0;
                }
            struct Before {
                double free, glacier, firn, gmb;
            };
            std::vector<Before> before;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c)
                    before.push_back({solid[r][c] + liquid[r][c], gsolid[r][c] + gliquid[r][c], firn[r][c], gmb[r][c]});
            m->Step(0, k % 24, 1, 3, 2001);
            m->FinishStep(0, k % 24, 1, 3, 2001);
            std::size_t i = 0;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c, ++i) {
                    const double g = b.share.get()[r][c];
                    // Only cells with both parts can show where the unloaded snow goes, so full
                    // glacier cells and cells without a glacier are passed over. The head of the
                    // loop still advances the index for them.
                    if (!(g > 0 && g < 1) || b.zones.get()[r][c] == -9999) continue;
                    const Before& o = before[i];
                    const double P = b.precipitation.get()[r][c], U = unload.get()[r][c];
                    const double evap = snowMethod == 5 ? b.evaporation.get()[r][c] : 0.0;
                    const double evapGlacier = snowMethod == 5 ? evapG[r][c] : 0.0;
                    const double dFree = solid[r][c] + liquid[r][c] - o.free;
                    const double dGlacier = gsolid[r][c] + gliquid[r][c] - o.glacier;
                    EXPECT_NEAR(dFree, P + U - out[r][c] - evap, 1e-9) << k << " " << r << "," << c;
                    // In step 9, for example, the glacier-free part receives 1.5 + 2.0 = 3.5 mm
                    // and the glacier part only the 1.5 mm. If the unloaded snow were added to the
                    // glacier too, this check would be off by 2 mm in every fourth step.
                    EXPECT_NEAR(dGlacier, P - smog[r][c] - evapGlacier, 1e-9) << k << " " << r << "," << c;
                    EXPECT_NEAR(gmb[r][c] - o.gmb, dGlacier + (firn[r][c] - o.firn) - ice[r][c], 1e-9)
                        << k << " " << r << "," << c;
                    unloaded += U;
                }
        }
        // Shows that the loop met partial cells in steps with unloaded snow; without them the
        // checks above would prove nothing about it.
        EXPECT_GT(unloaded, 1);
        m->DeleteModule();
    }
}

// The yearly update runs in the last hour of the evaluation day, here 2 July. The test steps up to
// the hour before, writes chosen amounts of snow into three cells and then compares what the
// single step at hour 23 does with them: excess snow moves to the glacier, the glacier's snow
// turns into firn, and a new glacier forms.
TEST(GlacierStep, AnnualUpdateAtMidnightOfTheEvaluationDay) {
    DynamicGlacierRun run(11, 1, "7 2");
    ASSERT_EQ(run.status, 0) << run.b.Console();
    GlacierBasin& b = run.b;
    double** firn = b.Grid("firn_WE_stack");
    double** total = b.Grid("snow_storage_total");
    double** solid = b.Grid("snowstorage_solid");
    double** liquid = b.Grid("snowstorage_liquid");
    double** gtotal = b.Grid("TotalSnowStorage_onGlacier");
    double** gsolid = b.Grid("SolidSnowStorage_onGlacier");
    double** gliquid = b.Grid("LiquidSnowStorage_onGlacier");
    double** gmb = b.Grid("GlacierMassBalance");
    double** gmbOld = b.Grid("OldGlacierMassBalance");
    double** codes = b.codes.get();
    double** share = b.share.get();
    ASSERT_NE(run.m->Glaciers(), nullptr);
    ASSERT_EQ(run.m->Glaciers()->Records().size(), 1u);
    EXPECT_EQ(run.m->Glaciers()->Records()[0].code, 5);
    // cold, dry steps: nothing changes before the last hour of 2 July
    for (int d = 1; d <= 2; ++d)
        for (int h = 0; h < (d == 1 ? 24 : 23); ++h) {
            // Day 2 stops after hour 22, so the update is still to come when the loop ends. The
            // unchanged 10 mm of firn checked below prove that it has not run too early.
            run.m->Step(0, h, d, 7, 2001);
            run.m->FinishStep(0, h, d, 7, 2001);
        }
    EXPECT_EQ(firn[1][2], 10);
    // Writes all six storages of a cell together. The totals have grids of their own, so setting
    // only the solid and liquid parts would leave the model with sums that do not fit.
    auto setSnow = [&](int r, int c, double s, double l, double gs, double gl) {
        solid[r][c] = s;
        liquid[r][c] = l;
        total[r][c] = s + l;
        gsolid[r][c] = gs;
        gliquid[r][c] = gl;
        gtotal[r][c] = gs + gl;
    };
    setSnow(1, 2, 1500, 0, 120, 0);  // g = 0.4
    setSnow(1, 1, 300, 0, 60, 0);    // g = 1
    setSnow(3, 2, 2500, 0, 0, 0);        // no glacier, subbasin 2
    const double g = share[1][2];
    // The cell's water weighted by area: 0.6 x 1500 + 0.4 x (120 + 10) = 952 mm. Amounts on the
    // two parts refer to different areas, so only this weighted sum can be compared before and
    // after a transfer between them.
    const double before = (1 - g) * total[1][2] + g * (gtotal[1][2] + firn[1][2]);
    const double gmbPartial = gmb[1][2], gmbFull = gmb[1][1];
    run.m->Step(0, 23, 2, 7, 2001);
    run.m->FinishStep(0, 23, 2, 7, 2001);
    // the 500 mm over the glacier-free 60 % of the cell land on its glacierized 40 %: the mass balance
    // (per glacierized area) gains 500 x 0.6 / 0.4; the spread of a lost area's balance, which every
    // cell of the glacier takes alike, shows in the full glacier cell beside it
    EXPECT_NEAR((gmb[1][2] - gmbPartial) - (gmb[1][1] - gmbFull), 500 * 0.6 / 0.4, 1e-9);
    double*** stack = nullptr;
    // The registry's search by name used elsewhere gives a plain grid, but here the levels of the
    // firn are needed, so the entry is looked for by hand and its stack pointer taken.
    for (int i = 1; i < kRegistryFull; ++i)
        if (b.registry[i].Name && *b.registry[i].Name == "firn_WE_stack") stack = b.registry[i].Stack;
    ASSERT_NE(stack, nullptr);
    // the snow above 1000 mm went onto the glacier part and became this year's firn layer
    EXPECT_NEAR(total[1][2], 1000, 1e-9);
    EXPECT_NEAR(solid[1][2], 1000, 1e-9);
    EXPECT_EQ(gtotal[1][2], 0);
    // The 500 mm above the limit lay on 60 % of the cell and now lie on 40 %, which makes them 500
    // x 0.6 / 0.4 = 750 mm there. With the 120 mm of glacier snow the new firn layer holds 870 mm.
    EXPECT_NEAR(stack[1][2][1], 120 + 500 * 0.6 / 0.4, 1e-9);
    // Last year's top layer of 5 mm has moved down one level. The layer that was there before has
    // left the stack, which is why the water balance below has to add its g x 5 separately.
    EXPECT_EQ(stack[1][2][2], 5);
    // the cell's area-weighted water stays, the oldest firn layer aside
    EXPECT_NEAR((1 - g) * total[1][2] + g * (gtotal[1][2] + firn[1][2]) + g * 5, before, 1e-9 * before);
    // a full glacier cell has no glacier-free part
    EXPECT_EQ(total[1][1], 0);
    // The cell was fully covered, so nothing comes from the glacier-free part: its 300 mm had no
    // area, and only the 60 mm of glacier snow become firn.
    EXPECT_EQ(stack[1][1][1], 60);
    // a new glacier of its own in subbasin 2, which still gets no glacier storages
    EXPECT_EQ(codes[3][2], 6);
    EXPECT_GT(share[3][2], 0);
    EXPECT_NEAR(total[3][2], 1000, 1e-9);
    // The factor 3 belongs to a new glacier on a quarter of the cell: the 1500 mm above the limit
    // lay on 0.75 of it and move to 0.25. With the 2500 mm already on that quarter this gives 7000
    // mm, and the water is kept: 0.75 x 1000 + 0.25 x 7000 = 2500.
    EXPECT_NEAR(stack[3][2][1], 2500 + 1500 * 3, 1e-9);
    EXPECT_FALSE(run.m->SubbasinHasGlacier(2));
    EXPECT_EQ(run.m->SubbasinGlacierShareRatio(2), 0);
    EXPECT_EQ(run.m->Glaciers()->Records().size(), 2u);
    // this year's balance is the next year's reference
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            if (b.zones.get()[r][c] == -9999) {
                EXPECT_EQ(gmb[r][c], -9999) << r << "," << c;
                EXPECT_EQ(gmbOld[r][c], -9999) << r << "," << c;
            } else if (!(share[r][c] > 0)) {
                // The condition above is written as a negation so that a share of nodata counts as
                // no glacier too. Such cells must hold 0 in both balance grids, not a remainder of
                // an earlier glacier.
                EXPECT_EQ(gmb[r][c], 0) << r << "," << c;
                EXPECT_EQ(gmbOld[r][c], 0) << r << "," << c;
            } else {
                EXPECT_EQ(gmbOld[r][c], gmb[r][c]) << r << "," << c;
            }
        }
    EXPECT_NE(b.Console().find("glaciers changed, updating glaicerlist now..."), std::string::npos);
}

// Follows a static glacier from the melt in each cell to the outflow of its subbasin. The test
// keeps its own copies of the ice, firn and snow storages, feeds them with the mean melt of the
// cells, and expects the model's storages and the outflow handed on to agree in every step.
TEST(GlacierStep, StaticGlacierCellsMeltAndFeedTheSubbasinStorages) {
    // the storages take the step's melt whether its statistics are off (0), hourly (1001) or daily (2024)
    const std::pair<int, const char*> runs[] = {{1, "1001"}, {2, "1001"}, {1, "0"}, {2, "2024"}};
    for (const auto& [method, meltCode] : runs) {
        SCOPED_TRACE(testing::Message() << method << " " << meltCode);
        GlacierBasin b;
        b.Add("ice_firn", b.share);
        // Method 2 adds a radiation term to the melt and looks for this grid in the set-up; method
        // 1 does without it.
        if (method == 2) b.Add("global_radiation", b.global);
        IceFirn f;
        f.meltCode = meltCode;
        f.method = std::to_string(method);
        Section sec;
        sec.method = 1;
        sec.extra = f.Text();
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        m->ConnectCanopySnow(0);
        // the qsgl name is derived from the total's
        EXPECT_TRUE(testsupport::FileExists(b.dir.file("glac_qsgl_.txt")));
        EXPECT_TRUE(m->SubbasinHasGlacier(1));
        EXPECT_FALSE(m->SubbasinHasGlacier(2));
        // subbasin 1: rows 1-2, cells (1,1)..(1,4) and (2,1)..(2,5), all glacier (1.3 counts as 1)
        EXPECT_DOUBLE_EQ(m->SubbasinGlacierShareRatio(1), 1.0);
        // Filled with -1, a value no outflow takes, so that entries the model must not touch can
        // be recognised afterwards. Index 0 is unused, because subbasins count from 1.
        std::vector<double> qgRow0(3, -1.0), qgRow1(3, -1.0);
        double* qg[2] = {qgRow0.data(), qgRow1.data()};
        m->SetQg(qg);
        double** solid = b.Grid("snowstorage_solid");
        double** liquid = b.Grid("snowstorage_liquid");
        double** snow = b.Grid("snow_fraction");
        double** rain = b.Grid("rain_fraction");
        double** out = b.Grid("snowcover_outflow");
        double** ice = b.Grid("melt_from_ice");
        double** firn = b.Grid("melt_from_firn");
        ASSERT_NE(ice, nullptr);
        // Start values of the test's own storages, equal to the initial outflows in the glacier
        // section. They must be changed together with it, since the recursion below carries any
        // difference along.
        double qi = 0.5, qf = 0.25, qs = 0;
        // The part of an outflow that is left after one hourly step, exp(-1 / k), with recession
        // constants of 30 h for ice, 60 h for firn and 10 h for snow.
        const double a[3] = {std::exp(-1.0 / 30), std::exp(-1.0 / 60), std::exp(-1.0 / 10)};
        double iceSum = 0, outSum = 0;
        for (int k = 0; k < 48; ++k) {
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) {
                    b.temperature.get()[r][c] = k < 12 ? -3.0 : 4.0 + r;
                    b.precipitation.get()[r][c] = k % 5 == 0 ? 2.0 : 0.0;
                }
            std::vector<double> before;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) before.push_back(solid[r][c] + liquid[r][c]);
            m->Step(0, k % 24, 10 + k / 24, 7, 2001);
            m->FinishStep(0, k % 24, 10 + k / 24, 7, 2001);
            std::size_t i = 0;
            double meanIce = 0, meanFirn = 0, meanOut = 0;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c, ++i) {
                    if (r == 1 && c == b.cols) continue;
                    // the one snow cover of the cell closes its balance
                    EXPECT_NEAR(solid[r][c] + liquid[r][c] - before[i], snow[r][c] + rain[r][c] - out[r][c], 1e-9);
                    if (r > 2) {
                        EXPECT_EQ(ice[r][c], 0);
                        EXPECT_EQ(firn[r][c], 0);
                        continue;
                    }
                    const double t = b.temperature.get()[r][c];
                    // Ice and firn can melt only where no solid snow is left after the step and
                    // the air is above 0 °C.
                    const bool bare = solid[r][c] <= 0 && t > 0;
                    // In the static cover grid the value is a code: 1 is ice and 2 is firn. The
                    // cell with 1.3 is neither and must give no such melt, though it still counts
                    // as glacier area in the subbasin.
                    const bool isIce = b.share.get()[r][c] == 1;
                    if (b.share.get()[r][c] == 1.3) {
                        EXPECT_EQ(ice[r][c] + firn[r][c], 0);  // neither ice nor firn
                    }
                    if (!bare) {
                        EXPECT_EQ(ice[r][c] + firn[r][c], 0) << k;
                    } else if (isIce && before[i] == 0 && snow[r][c] == 0) {
                        // a bare ice cell: the whole degree-day or radiation melt
                        const double want = method == 1 ? 8 * t / 24
                                                        : (2.0 / 24 + m->GetAice(10 + k / 24, 7) * 0.5) * t;
                        // Checked only where the cell was bare for the whole step, with no storage
                        // before it and no fresh snow in it. In row 1 at 5 °C, method 1 gives 8 x
                        // 5 / 24 = 1.667 mm. Method 2 replaces the 8 / 24 by 2 / 24 plus the day's
                        // radiation factor times 0.5.
                        EXPECT_NEAR(ice[r][c], want, 1e-12) << k;
                    }
                    if (isIce) {
                        EXPECT_EQ(firn[r][c], 0);
                    }
                    if (b.share.get()[r][c] == 2) {
                        EXPECT_EQ(ice[r][c], 0);
                    }
                    meanIce += ice[r][c];
                    meanFirn += firn[r][c];
                    meanOut += out[r][c];
                }
            // Subbasin 1 consists of the nine valid cells of rows 1 and 2, all counted as glacier,
            // so their plain mean is the input of its storages.
            meanIce /= 9;
            meanFirn /= 9;
            meanOut /= 9;
            iceSum += meanIce;
            outSum += meanOut;
            // Each storage is a linear reservoir: the old outflow fades by a and the new input
            // enters with 1 - a. Without ice melt the first 0.5 would fall to 0.5 x 0.967 = 0.484
            // after an hour. The weights add up to 1, so a constant input is reached in the long
            // run and no water is lost.
            qi = qi * a[0] + (1 - a[0]) * meanIce;
            qf = qf * a[1] + (1 - a[1]) * meanFirn;
            // the rain and melt leaving the cells' snow cover: the soil of a whole glacier cell takes none
            qs = qs * a[2] + (1 - a[2]) * meanOut;
            EXPECT_NEAR(m->GlacierStorage(0, 1), qi, 1e-12);
            EXPECT_NEAR(m->GlacierStorage(1, 1), qf, 1e-12);
            EXPECT_NEAR(m->GlacierStorage(2, 1), qs, 1e-12);
            // The subbasin's glacier outflow is the sum of the three storages after this step's
            // melt has been added, not before.
            EXPECT_NEAR(qgRow0[1], qi + qf + qs, 1e-12);
            EXPECT_EQ(qgRow0[2], -1.0);  // an unflagged subbasin is never set
            EXPECT_EQ(qgRow1[1], -1.0);  // only the water row
        }
        EXPECT_GT(iceSum, 1.0);
        EXPECT_GT(outSum, 1.0);
        m->FlushBuffers();
        m->DeleteModule();
        EXPECT_EQ(b.Grid("melt_from_ice"), nullptr);
    }
}

// Sliding snow leaves one cell and reaches another, so the balance is made over the whole basin.
// It must close in each step while snow really moves, and the grids that describe the slides must
// be filled with sensible values.
TEST(SlideStep, SnowSlidesConserveTheBasinSnowAndFillTheirGrids) {
    GlacierBasin b(6, 7);
    // a cone falling from the north-west corner
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            b.dem.get()[r][c] = 3000 - 50 * r - 40 * c;
            // Where r + c is a multiple of 3 the slope is 20 degrees, below the least slide slope
            // of 30, so these cells only receive. The others have 45 degrees and send a fifth of
            // their snow.
            b.slope.get()[r][c] = (r + c) % 3 ? 45 : 20;
            b.fr[0].get()[r][c] = -9999;  // nodata fractions move nothing
        }
    b.Add("slope_angle", b.slope);
    // The names count from 1 and the array from 0; the set-up asks for all four and would end with
    // 33 if one were absent.
    for (int k = 0; k < 4; ++k) b.Add("slidefraction" + std::to_string(k + 1), b.fr[k]);
    b.Add("snow_evaporation", b.evaporation);
    Section sec;
    sec.method = 6;
    sec.minSlide = "30";
    sec.slideFrac = "0.2";
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    double** total = b.Grid("snow_storage_total");
    double** snow = b.Grid("snow_fraction");
    double** rain = b.Grid("rain_fraction");
    double** out = b.Grid("snowcover_outflow");
    double** input = b.Grid("input_mass");
    double** mobile = b.Grid("mobile_mass");
    double** deposition = b.Grid("deposition");
    double** maxDep = b.Grid("max_deposition");
    double** orderRow = b.Grid("elev_order_row");
    ASSERT_NE(maxDep, nullptr);
    ASSERT_NE(orderRow, nullptr);
    EXPECT_EQ(orderRow[1][1], b.rows == 6 ? 1 : 0);  // the north-west corner is the highest cell
    // The capacity falls linearly from its factor on flat ground to 0 at the largest deposition
    // slope: with 45 of 55 degrees 0.18 mm are left, with 20 degrees 0.64 mm.
    EXPECT_NEAR(maxDep[1][1], 1 - 45.0 / 55, 1e-12);
    EXPECT_NEAR(maxDep[1][2], 1 - 20.0 / 55, 1e-12);
    EXPECT_EQ(maxDep[1][b.cols], -9999);
    double inputSum = 0;
    for (int k = 0; k < 10; ++k) {
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.temperature.get()[r][c] = -8;
                b.precipitation.get()[r][c] = 5.0;
            }
        // Summed over the total storage, which the slides update, and only over cells of the
        // basin, because the nodata corner would ruin the sum.
        double before = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c)
                if (b.zones.get()[r][c] != -9999) before += total[r][c];
        m->Step(0, k, 2, 1, 2002);
        m->FinishStep(0, k, 2, 1, 2002);
        double after = 0, in = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c)
                if (b.zones.get()[r][c] != -9999) {
                    // The energy balance has already taken the sublimation out of the storage
                    // within the step. It is added back here so that the two sides differ only by
                    // precipitation and outflow.
                    after += total[r][c] + b.evaporation.get()[r][c];
                    in += snow[r][c] + rain[r][c] - out[r][c];
                    inputSum += input[r][c];
                    EXPECT_GE(deposition[r][c], 0);
                    EXPECT_GE(mobile[r][c], 0);
                }
        EXPECT_NEAR(after, before + in, 1e-9 * after) << k;
    }
    // Makes sure that snow was set in motion at all. With slopes or fractions that let nothing
    // slide, the balance would close as well.
    EXPECT_GT(inputSum, 1.0);
    m->FlushBuffers();
    m->DeleteModule();
    EXPECT_EQ(b.Grid("elev_order_row"), nullptr);
}

// Four warm days without snow, then three cold days with heavy snowfall. The thaw depth must grow
// with the square root of the snow-free days, limit the root depth, and drop back to 0 once the
// snow has lain long enough.
TEST(PermafrostStep, ThawDepthFollowsSnowFreeDaysAndCapsTheRoots) {
    GlacierBasin b;
    b.Add("ThawCoeffPermaFrost", b.thawCoeff);
    b.Add("PermafrostThawDepth", b.thaw);
    b.Add("root_depth1", b.roots);
    b.thawCoeff.get()[3][3] = -9999;
    Section sec;
    sec.method = 1;
    sec.minutes = 1440;
    sec.extra = "[permafrost]\n1 Permafrost-Method\n3 Min_Snow_Age\n5 Max_SWE\nthaw.txt 1001\n1e-7 k\n";
    // The daily step is longer than 720 minutes, so the set-up needs this grid.
    b.Add("temperature_night", b.night);
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    double** freeDays = b.Grid("SnowFreeDaysGrid");
    ASSERT_NE(freeDays, nullptr);
    for (int d = 1; d <= 4; ++d) {
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.temperature.get()[r][c] = 10;
                b.night.get()[r][c] = 8;
            }
        m->Step(0, 0, d, 6, 2003);
        m->FinishStep(0, 0, d, 6, 2003);
        // With a coefficient of 0.2 the depth after days 1 to 4 is 0.2, 0.283, 0.346 and 0.4 m. It
        // depends on the number of snow-free days, which the next check counts.
        EXPECT_NEAR(b.thaw.get()[2][2], 0.2 * std::sqrt(d), 1e-12);
        EXPECT_EQ(freeDays[2][2], d);
    }
    // The roots were cut from 0.8 to 0.2 on the first day and do not grow again when the soil
    // thaws deeper on the days after, so the smallest depth so far stays in force.
    EXPECT_NEAR(b.roots.get()[2][2], 0.2, 1e-12);  // capped by the first day's thaw depth
    EXPECT_EQ(b.thaw.get()[3][3], 0);               // no coefficient: untouched
    EXPECT_EQ(b.roots.get()[3][3], 0.8);
    // lasting snow refreezes after Min_Snow_Age_Refreeze days
    for (int d = 5; d <= 7; ++d) {
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.temperature.get()[r][c] = -10;
                b.night.get()[r][c] = -12;
                b.precipitation.get()[r][c] = 20;
            }
        m->Step(0, 0, d, 6, 2003);
        m->FinishStep(0, 0, d, 6, 2003);
        // The snow of days 5 and 6 is still younger than the 3 days of the section, so the depth
        // stays at day 4's value of 0.2 x 2 = 0.4. On day 7 the age is reached, with far more than
        // the 5 mm of snow allowed, and the soil is frozen up to the surface again.
        EXPECT_EQ(b.thaw.get()[2][2], d < 7 ? 0.4 : 0.0) << d;
    }
    m->FlushBuffers();
    EXPECT_TRUE(testsupport::FileExists(b.dir.file("thaw.txt")));
}

// Slides and dynamic glaciers together: snow may leave and enter both parts of a cell. The balance
// of the cell is therefore made with area-weighted storages, and the glacier's mass balance is
// checked apart from it, since snow sliding off the glacier-free part must not appear there.
TEST(SlideStep, GlacierCellsCloseTheirAreaWeightedBalanceWithSlides) {
    GlacierBasin b(6, 7);
    b.Add("GlacierizedCells", b.share);
    b.Add("GlacierCodes", b.codes);
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            // The upper three rows carry the glacier, fully in every third column and over half
            // the cell elsewhere, so slides run between cells with a full, a partial and no share.
            b.share.get()[r][c] = r > 3 ? 0.0 : (c % 3 == 0 ? 1.0 : 0.5);
            if (b.share.get()[r][c] > 0) b.codes.get()[r][c] = 4;
            b.dem.get()[r][c] = 2000 - 60 * r - 30 * c;
        }
    b.Add("slope_angle", b.slope);
    for (int k = 0; k < 4; ++k) b.Add("slidefraction" + std::to_string(k + 1), b.fr[k]);
    IceFirn f;
    f.method = "11";
    f.dynamicRows = true;
    Section sec;
    sec.method = 8;  // degree-day melt with slides
    sec.slideFrac = "0.3";
    sec.extra = f.Text();
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    double** solid = b.Grid("snowstorage_solid");
    double** liquid = b.Grid("snowstorage_liquid");
    double** gsolid = b.Grid("SolidSnowStorage_onGlacier");
    double** gliquid = b.Grid("LiquidSnowStorage_onGlacier");
    double** snow = b.Grid("snow_fraction");
    double** rain = b.Grid("rain_fraction");
    double** out = b.Grid("snowcover_outflow");
    double** smog = b.Grid("SnowMelt_onGlacier");
    double** input = b.Grid("input_mass");
    double** mobile = b.Grid("mobile_mass");
    double** deposition = b.Grid("deposition");
    double** gmb = b.Grid("GlacierMassBalance");
    double** firn = b.Grid("firn_WE_stack");
    double** ice = b.Grid("melt_from_ice");
    double moved = 0, movedOffPartialGlacier = 0;
    // the two parts of a glacier cell hold different snow: what slides off each differs
    double** total = b.Grid("snow_storage_total");
    double** gtotal = b.Grid("TotalSnowStorage_onGlacier");
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c)
            if (b.share.get()[r][c] > 0 && b.zones.get()[r][c] != -9999) {
                // 40 mm lie on the glacier-free part and 5 mm on the glacier. With equal amounts,
                // a slide that used the wrong part's storage would move the same mass and go
                // unnoticed. The totals are set along with the solid parts.
                solid[r][c] = total[r][c] = 40;
                gsolid[r][c] = gtotal[r][c] = 5;
            }
    for (int k = 0; k < 30; ++k) {
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.temperature.get()[r][c] = k < 15 ? -5.0 : 2.0;
                b.precipitation.get()[r][c] = k < 15 ? 4.0 : 0.5;
            }
        struct Before {
            double cell, glacier, firn, gmb;
        };
        std::vector<Before> before;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                const double g = b.share.get()[r][c];
                before.push_back({(1 - g) * (solid[r][c] + liquid[r][c]) + g * (gsolid[r][c] + gliquid[r][c]),
                                  gsolid[r][c] + gliquid[r][c], firn[r][c], gmb[r][c]});
            }
        m->Step(0, k % 24, 3, 3, 2001);
        m->FinishStep(0, k % 24, 3, 3, 2001);
        std::size_t i = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c, ++i) {
                if (r == 1 && c == b.cols) continue;
                const double g = b.share.get()[r][c];
                const double now = (1 - g) * (solid[r][c] + liquid[r][c]) + g * (gsolid[r][c] + gliquid[r][c]);
                // The terms in mm over the whole cell: precipitation falls on both parts alike,
                // each part's outflow counts with its area. Input is the snow set in motion in
                // this cell and leaves it; deposition and mobile mass are what arrived or came to
                // rest in it.
                const double want = snow[r][c] + rain[r][c] - (1 - g) * out[r][c] - g * smog[r][c] +
                                    deposition[r][c] + mobile[r][c] - input[r][c];
                EXPECT_NEAR(now - before[i].cell, want, 1e-9) << k << " " << r << "," << c;
                moved += input[r][c];
                if (!(g > 0)) continue;
                // the mass balance follows the glacierized part alone: its snow, firn and ice, also
                // where slides take snow off the glacier-free part of the cell
                const double dGlacier = gsolid[r][c] + gliquid[r][c] - before[i].glacier;
                EXPECT_NEAR(gmb[r][c] - before[i].gmb, dGlacier + (firn[r][c] - before[i].firn) - ice[r][c], 1e-9)
                    << k << " " << r << "," << c;
                // Collects the slides from cells with both parts only, so that the check at the
                // end can tell that the special case of this test really occurred.
                if (g < 1) movedOffPartialGlacier += input[r][c];
            }
    }
    EXPECT_GT(moved, 1.0);
    EXPECT_GT(movedOffPartialGlacier, 0.1);
}

// With response units the glacier states are copied from the master cell too. All rows 1 and 2
// form one unit with an equal share, so each of their cells must hold exactly the master's values,
// down to the firn and the mass balance.
TEST(GlacierStep, ResponseUnitCellsTakeTheGlacierStatesOfTheirMasterCell) {
    GlacierBasin b;
    TestGrid hru(b.rows, b.cols, 1), master(b.rows, b.cols, -9999);
    for (int r = 3; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) hru.get()[r][c] = 2;
    master.get()[1][1] = 1;
    master.get()[3][4] = 2;
    std::vector<HruRecord> units(3);
    units[1] = HruRecord{1, "a", 1, 1, 0};
    units[2] = HruRecord{2, "b", 3, 4, 0};
    b.Add("HydrologicResponseUnits", hru);
    b.Add("MasterHydrologicResponseUnits", master);
    b.s.HruSwitch = 1;
    b.s.HruData = &units;
    b.Add("GlacierizedCells", b.share);
    b.Add("GlacierCodes", b.codes);
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            b.share.get()[r][c] = r <= 2 ? 0.6 : 0.0;
            if (r <= 2) b.codes.get()[r][c] = 2;
        }
    IceFirn f;
    f.method = "11";
    f.dynamicRows = true;
    // Two levels above a base of 790 m with 0.5 as the gradient. A cell at 800 m starts with (800
    // - 790) x 0.5 = 5 mm in each, so there is firn to melt within the few steps of this test.
    f.row24 = "2 790 0.5";
    Section sec;
    sec.method = 1;
    sec.extra = f.Text();
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    // Rain and the changing temperature are given to the master alone. A cell of the unit that was
    // computed from its own forcing would therefore end with other values.
    b.precipitation.get()[1][1] = 0.5;
    for (int k = 0; k < 6; ++k) {
        b.temperature.get()[1][1] = k < 3 ? -2.0 : 6.0;
        m->Step(0, k, 1, 7, 2001);
        m->FinishStep(0, k, 1, 7, 2001);
    }
    // Melted firn in the master shows that the compared states have changed during the run and are
    // not just equal start values.
    EXPECT_GT(b.Grid("melt_from_firn")[1][1], 0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            if (r == 1 && c == b.cols) continue;
            for (const char* g : {"SolidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier", "GlacierMassBalance",
                                  "melt_from_firn", "melt_from_ice", "SnowMelt_onGlacier", "firn_WE_stack"})
                EXPECT_EQ(b.Grid(g)[r][c], b.Grid(g)[1][1]) << g << " at " << r << "," << c;
        }
}

// ---- the "[snow_model]" block of the state file ------------------------------------------------

namespace {

// A static glacier model over subbasins 1 and 2 (storages start at 0.5, 0.25 and 0).
struct StateFileModel {
    GlacierBasin b;
    // Behind the basin in the struct, so the model goes first at the end of a test and can still
    // reach the grids it was given.
    std::unique_ptr<schneemodellklasse> m;
    int status = -1;
    // Without glaciers neither the cover grid nor the glacier section is there, which leaves a
    // model that has storages for its subbasins but nothing to feed them.
    explicit StateFileModel(bool glaciers = true) {
        Section sec;
        sec.method = 1;
        if (glaciers) {
            b.Add("ice_firn", b.share);
            sec.extra = IceFirn().Text();
        }
        m = b.Make(sec, status);
    }
};

// Builds a block as the model writes it: the name, the number of subbasins, then three values for
// each index with the text directly behind the number, and an empty line at the end. The count is
// given apart from the indices, so a test can write a block whose count or codes do not fit.
std::string Block(int n, const std::vector<int>& indices, const std::string& value = "0.125") {
    std::string t = "[snow_model]\n" + std::to_string(n) + " (number of subasins)\n";
    for (int i : indices)
        for (const char* q : {"Qice_slr", "Qfirn_slr", "Qsnow_slr"})
            t += std::to_string(i) + "\t" + value + "(TG code and " + q + " value)\n";
    return t + "\n";
}

}  // namespace

TEST(SnowStateFile, WrittenBlockReadsBackBitForBit) {
    // Numbers that lose something in a careless output: 1/3 has no finite decimal form, 4e-7 and
    // 9999.999999999998 need all 17 digits, and -0.0 has a sign that an ordinary comparison would
    // not miss.
    const double values[3][2] = {{4e-7, 1.0 / 3.0}, {0.1, 9999.999999999998}, {-0.0, 1234.5678901234567}};
    std::string block;
    {
        StateFileModel a;
        ASSERT_EQ(a.status, 0) << a.b.Console();
        a.m->ReadStorageFile("state.txt", 0);  // nothing read, the name kept
        for (int q = 0; q < 3; ++q)
            for (int i = 1; i <= 2; ++i) a.m->SetGlacierStorage(q, i, values[q][i - 1]);
        a.b.dir.write("state.txt", "an earlier run's block\\n");
        // Marks the initialisation as complete. Only then does the release write the block, so
        // that a run that failed early cannot replace a good state file.
        a.m->SetQg(nullptr);  // the initialisation reached the hand-over
        a.m->DeleteModule();
        block = testsupport::ReadFile(a.b.dir.file("state.txt"));
        a.m->DeleteModule();  // once only
        // The second release must leave the file as it is; appending or writing again with the
        // storages already gone would change it.
        EXPECT_EQ(testsupport::ReadFile(a.b.dir.file("state.txt")), block);
    }
    // created anew, the block alone, the running index before each value
    EXPECT_EQ(block.rfind("[snow_model]\n2 (number of subasins)\n1\t3.9999999999999998e-07(TG code and Qice_slr "
                          "value)\n1\t0.10000000000000001(TG code and Qfirn_slr value)\n",
                          0),
              0u)
        << block;
    // The block ends with an empty line, which separates it from the block of another model that
    // may follow in the same file.
    EXPECT_EQ(block.substr(block.size() - 8), "value)\n\n");
    StateFileModel b;
    ASSERT_EQ(b.status, 0);
    // Puts another model's block in front, and a line that contains the name without its brackets.
    // The reader must pass over both and start at the real header.
    b.b.dir.write("state.txt", "[unsatzon_model]\nsnow_model mentioned\n" + block);
    b.m->ReadStorageFile("state.txt", 1);
    for (int q = 0; q < 3; ++q)
        for (int i = 1; i <= 2; ++i) {
            const double v = b.m->GlacierStorage(q, i);
            // Compares the bytes, because -0.0 == 0.0 holds: with an ordinary comparison a lost
            // sign would not be seen.
            EXPECT_EQ(std::memcmp(&v, &values[q][i - 1], sizeof v), 0) << q << " " << i << " " << v;
        }
}

// Every case reads a state file in one of its forms and then releases the model. It checks the
// error code, the messages, the first ice storage and whether the release writes a block. Not
// finding a file or a block is only a warning and leaves the cold start values; a block that is
// there but does not fit ends with 71.
TEST(SnowStateFile, ReadControlWarningsAndMismatches) {
    struct Case {
        const char* name;
        std::string file;  // empty: no file
        int readControl;
        int code;
        std::vector<std::string> messages;
        // The first ice storage after reading: 0.5 is the cold start and 0.125 the value of the
        // block. Values are stored as they are read, so a failure at the second subbasin leaves
        // the first one already changed.
        double qIce1;        // afterwards
        // Expected for read-control 0 and 1 when nothing failed. Read-control 2 and 4 neither read
        // the block nor write one.
        bool writesBlock;    // at release
    };
    const std::string w2 = "glacier model will be run with cold start initialization values";
    const std::vector<Case> cases = {
        {"block read", Block(2, {1, 2}), 1, 0, {}, 0.125, true},
        {"read-control 2", Block(2, {1, 2}), 2, 0, {}, 0.5, false},
        {"read-control 4", Block(2, {1, 2}), 4, 0, {}, 0.5, false},
        {"read-control 0", Block(2, {1, 2}), 0, 0, {}, 0.5, true},
        {"no file", "", 1, 0, {"WARNING: in snow/glacier model: error opening storage content file ", w2}, 0.5, true},
        {"no block", "[unsatzon_model]\n1\n", 1, 0,
         {"WARNING: in snow/glacier model: [snow_model] not found in storage content file ", w2}, 0.5, true},
        {"the name inside another line", "x [snow_model] y\n" + Block(2, {1, 2}).substr(13), 1, 0,
         {"[snow_model] not found in storage content file ", w2}, 0.5, true},
        {"header without line end", "[unsatzon_model]\n[snow_model]", 1, 0,
         {"[snow_model] not found in storage content file ", w2}, 0.5, true},
        {"other subbasin count", Block(3, {1, 2, 3}), 1, 71,
         {"(snow model) error in storage file content reading number of subbasins:\nvalue in actual control is:   2\n"
          "but value in storage file is: 3\nTeval throws..."},
         0.5, false},
        {"wrong index", Block(2, {1, 3}), 1, 71,
         {"(snow model) error in storage file content reading subbasin code:\nvalue in actual control is:   2\n"
          "but value in storage file is: 3\nTeval throws..."},
         0.125, false},
        {"unreadable value", Block(2, {1, 2}, "many"), 1, 71,
         {"error in state file ", "state.txt, block [snow_model], line 3, subbasin 1: Qice_slr: \"many\" is not a number"},
         0.5, false},
        {"value with text glued to it", Block(2, {1, 2}, "0.5x"), 1, 71, {"Qice_slr: \"0.5x\" is not a number"}, 0.5,
         false},
        // the count and the codes are whole numbers however written; a number that is none is named
        {"count and codes with a point", [] {
             // Rewrites the first count and the first code in other notations of the same whole
             // number, 2.0 and 1e0. They must be read like 2 and 1, whereas 1.5 and 0x2 in the
             // next cases are refused.
             std::string t = Block(2, {1, 2});
             t.replace(t.find("2 (number"), 1, "2.0");
             t.replace(t.find("1\t"), 1, "1e0");
             return t;
         }(), 1, 0, {}, 0.125, true},
        {"a code with a fraction", Block(2, {1, 2}).replace(Block(2, {1, 2}).find("1\t"), 1, "1.5"), 1, 71,
         {"state.txt, block [snow_model], line 3, subbasin 1: subbasin index: \"1.5\" is not read: it is not a whole "
          "number; a whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
         0.5, false},
        {"a count in hexadecimal", Block(2, {1, 2}).replace(Block(2, {1, 2}).find("2 (number"), 1, "0x2"), 1, 71,
         {"line 2: number of subbasins: \"0x2\" is not read: it is written in hexadecimal"}, 0.5, false},
        // the outflows of the glacier storages: flows as the other blocks carry them, below ten metres a step
        {"outflow below 0", Block(2, {1, 2}, "-50"), 1, 71,
         {"state.txt, block [snow_model], line 3, subbasin 1: Qice_slr = -50 mm per step is outside its range "
          "[-1e-06, 10000] mm per step"},
         0.5, false},
        {"outflow above ten metres a step", Block(2, {1, 2}, "1e300"), 1, 71, {"line 3, subbasin 1: Qice_slr = 1e+300"},
         0.5, false},
        {"outflow rounded below 0", Block(2, {1, 2}, "-1e-7"), 1, 0, {}, -1e-7, true},
        {"outflow at its bound", Block(2, {1, 2}, "10000"), 1, 0, {}, 10000, true},
        {"a later value of the block",
         "[unsatzon_model]\n\n" + Block(2, {1}).substr(0, Block(2, {1}).size() - 1) + "2\tinf(TG code)\n", 1, 71,
         {"line 8, subbasin 2: Qice_slr = inf is not a finite number"}, 0.125, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFileModel s;
        ASSERT_EQ(s.status, 0);
        if (!c.file.empty()) s.b.dir.write("state.txt", c.file);
        int code = 0;
        // The reader reports a block that does not fit by throwing; the code is kept so that the
        // remaining checks of the case can still run.
        try {
            s.m->ReadStorageFile("state.txt", c.readControl);
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        for (const std::string& m : c.messages) EXPECT_NE(s.b.Console().find(m), std::string::npos) << s.b.Console();
        // Cases without expected messages must also be free of warnings, which keeps an accepted
        // unusual notation from being taken with a complaint.
        if (c.messages.empty()) {
            EXPECT_EQ(s.b.Console().find("WARNING: in snow/glacier model"), std::string::npos);
        }
        EXPECT_EQ(s.m->GlacierStorage(0, 1), c.qIce1);
        // a failed initialisation leaves the flag at 0
        if (code == 0) s.m->SetFlag(1);
        // Takes the input file away before the release. If a file is there afterwards, the release
        // has written it.
        std::remove(s.b.dir.file("state.txt").c_str());
        s.m->DeleteModule();
        EXPECT_EQ(testsupport::FileExists(s.b.dir.file("state.txt")), c.writesBlock);
    }
}

TEST(SnowStateFile, BlockWithoutGlaciersAndUnwritableFile) {
    StateFileModel none(false);
    ASSERT_EQ(none.status, 0) << none.b.Console();
    // The count of 9 fits no model here, so reading this block would end with 71. That nothing is
    // thrown proves that a model without glaciers leaves the file unread.
    none.b.dir.write("state.txt", "[snow_model]\n9 (number of subasins)\n");
    none.m->ReadStorageFile("state.txt", 1);  // never read without glaciers
    none.m->SetFlag(1);
    none.m->DeleteModule();
    // The block is written even without glaciers, with zeros for both subbasins and the true count
    // in place of the 9.
    EXPECT_EQ(testsupport::ReadFile(none.b.dir.file("state.txt")), Block(2, {1, 2}, "0"));

    StateFileModel bad;
    ASSERT_EQ(bad.status, 0);
    // The directory does not exist, so the file cannot be created. With read-control 0 the name is
    // only stored, and the failure comes at the release with code 15.
    bad.m->ReadStorageFile(bad.b.dir.file("missing/dir/state.txt"), 0);
    bad.m->SetFlag(1);
    EXPECT_MODEL_ERROR(bad.m->DeleteModule(), 15);
    EXPECT_NE(bad.b.Console().find("missing/dir/state.txt"), std::string::npos);
}

// A day of the evaluation that the year does not have would never come: the annual update would never run.
TEST(GlacierSetUp, EvaluationDayOutsideTheYearIsRefused) {
    // The row holds the month first and the day second. 29 February is accepted because it comes
    // in leap years, while 31 September comes in none. The two parts are also checked against
    // their own ranges.
    const std::pair<const char*, const char*> rows[] = {
        {"8 31", nullptr},
        {"2 29", nullptr},
        {"9 31", "GMBEvalDay = 31 is no day of month 9 (GMBEvalMonth)"},
        {"13 1", "GMBEvalMonth = 13 is outside its range 1 to 12"},
        {"0 5", "GMBEvalMonth = 0 is outside"},
        {"4 0", "GMBEvalDay = 0 is outside its range 1 to 31"},
    };
    for (const auto& [row25, refusal] : rows) {
        SCOPED_TRACE(row25);
        GlacierBasin b;
        b.AddDynamicGrids(3);
        int status = -1;
        // The text is copied into a variable of the function's own, because a structured binding
        // such as row25 cannot be captured directly in C++17.
        auto m = b.MakeDynamic([line = std::string(row25)](IceFirn& f) { f.row25 = line; }, status);
        EXPECT_EQ(status, refusal ? 80 : 0) << b.Console();
        if (refusal) {
            EXPECT_NE(b.Console().find(std::string("section [ice_firn], line 75 of ")), std::string::npos)
                << b.Console();
            EXPECT_NE(b.Console().find(refusal), std::string::npos) << b.Console();
        }
    }
}

// The layered snow of the soil column: its stacks are linked by name (33 when one is missing) and new
// snow of a cell goes into them from the lowest free layer up.
TEST(SnowModelLayeredSnow, LinksTheStacksAndFillsThem) {
    Basin b;
    Section sec;
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    const std::vector<SoilTableEntry> table = ThreeLevelSnowTable();
    m->SetHeatTransferFlag(1);
    // Flag 0 asks for no layers, so the call succeeds without looking for the stacks, none of
    // which is registered yet.
    EXPECT_EQ(m->ConnectLayeredSnow(0, &table, -1), 1);
    EXPECT_EQ(m->GetLayeredSnowFlag(), 0);
    EXPECT_EQ(m->ConnectLayeredSnow(1), 1);  // no table: stays off
    EXPECT_EQ(m->GetLayeredSnowFlag(), 0);

    // one stack per name over all cells, levels 0..3
    const int cells = (b.rows + 1) * (b.cols + 1);
    std::vector<std::vector<double>> values;
    std::vector<std::vector<double*>> cellPtrs;
    std::vector<std::vector<double**>> rowPtrs;
    // Builds one stack in three arrays: all values in one block with 4 levels per cell, a pointer
    // to each cell's levels, and a pointer to each row. Cell (r, c) is number r x (cols + 1) + c,
    // since row and column 0 exist but stay unused. The registry keeps only the pointer to the
    // rows, so the vectors have to live as long as the model.
    auto addStack = [&](const std::string& name, double fill) {
        values.emplace_back(static_cast<std::size_t>(cells) * 4, fill);
        cellPtrs.emplace_back(static_cast<std::size_t>(cells));
        rowPtrs.emplace_back(static_cast<std::size_t>(b.rows) + 1);
        for (int i = 0; i < cells; ++i) cellPtrs.back()[static_cast<std::size_t>(i)] = values.back().data() + 4 * i;
        for (int r = 0; r <= b.rows; ++r) rowPtrs.back()[static_cast<std::size_t>(r)] = cellPtrs.back().data() + r * (b.cols + 1);
        const int i = b.registry.FindFreeIndex();
        b.registry[i].Name = name;
        b.registry[i].Stack = rowPtrs.back().data();
    };
    values.reserve(8);
    cellPtrs.reserve(8);
    rowPtrs.reserve(8);
    addStack("SnowWaterEquivalentSolid", 0);
    addStack("SnowWaterEquivalentLiquid", 0);
    addStack("SnowLayerThickness", -9999);
    addStack("SnowDensity", -9999);
    // With three levels an upper index of 4 points below the lowest one and means that no layer
    // holds snow yet.
    TestGrid upper(b.rows, b.cols, 4);
    b.Add("upperIndexSnow", upper);
    // Heat transfer was switched on, so the temperature stack is required. The failed attempt must
    // not spoil the model: once the stack is added, the same call works.
    try {
        m->ConnectLayeredSnow(1, &table, -1);  // the temperature stack is missing
        ADD_FAILURE() << "no failure";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 33);
    }
    EXPECT_NE(b.Console().find("Temperature_Stack_Snow not found in memory"), std::string::npos);
    addStack("Temperature_Stack_Snow", -9999);
    EXPECT_EQ(m->ConnectLayeredSnow(1, &table, -1), 1);
    EXPECT_EQ(m->GetLayeredSnowFlag(), 1);
    m->ChangeLayeredSnow(2, 3, 0, 1.0, 30, 0, -4);
    // The same snow with the third argument set to 1 leaves the cell alone. The checks at the end
    // find its sum still at 0 and its upper index still at 4.
    m->ChangeLayeredSnow(2, 2, 1, 1.0, 30, 0, -4);  // skipped
    double*** solid = rowPtrs[0].data();
    double*** T = rowPtrs[4].data();
    for (int l = 1; l <= 3; ++l) EXPECT_DOUBLE_EQ(solid[2][3][l], 10) << l;
    // Level 0 is no layer but holds the sum of the others, 3 x 10 mm.
    EXPECT_DOUBLE_EQ(solid[2][3][0], 30);
    // -4 °C less the offset of 1 degree for fresh snow gives -5.
    EXPECT_DOUBLE_EQ(T[2][3][3], -5);  // fresh snow at the air temperature with its offset
    // The snow filled levels 3, 2 and 1 in this order, so the highest occupied layer is now level
    // 1.
    EXPECT_EQ(upper.get()[2][3], 1);
    EXPECT_EQ(solid[2][2][0], 0);
    EXPECT_EQ(upper.get()[2][2], 4);
}

// With layered snow the snow model keeps the layers in step with its solid storage: new snow goes in
// from the lowest free layer (30 mm into an empty pack fill level 3 first), melt leaves them as water
// at level 0, evaporated snow of the non-energy methods leaves them once, the energy balance's
// sublimation once, and after slides the layers take the difference. Every cell and step:
// snowfall = change of the layers' water + level 0 of the liquid stack + evaporated snow.
TEST(SnowModelLayeredSnow, LayersFollowTheSnowCoverAndCloseTheirBalance) {
    struct Case {
        const char* name;
        int method;
        const char* glacier;  // "", "static" or "dynamic"
    };
    const Case cases[] = {
        {"degree-day", 1, ""},
        {"energy balance", 5, ""},
        {"energy balance with slides", 6, ""},
        {"static glacier cells", 1, "static"},
        {"dynamic glacier cells", 1, "dynamic"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        GlacierBasin b;
        b.Add("snow_evaporation", b.evaporation);
        Section sec;
        sec.method = t.method;
        IceFirn f;
        if (std::string(t.glacier) == "static") {
            b.Add("ice_firn", b.share);
            sec.extra = f.Text();
        } else if (std::string(t.glacier) == "dynamic") {
            b.AddDynamicGrids(3);
            f.method = "11";
            f.dynamicRows = true;
            sec.extra = f.Text();
        }
        if (t.method == 6) {
            b.Add("slope_angle", b.slope);
            for (int k = 0; k < 4; ++k) b.Add("slidefraction" + std::to_string(k + 1), b.fr[k]);
            // A fifth of the snow may slide in each step. The layers then have to be adjusted
            // twice, in the step itself and again when it is finished.
            sec.slideFrac = "0.2";
        }
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        m->ConnectCanopySnow(0);
        // Created after the set-up and linked by the call below; it owns the stacks and therefore
        // has to outlive the model's use of them.
        LayeredStacks layers(b);
        m->SetHeatTransferFlag(1);
        ASSERT_EQ(m->ConnectLayeredSnow(1, &layers.table, -1), 1);
        double** solid = b.Grid("snowstorage_solid");
        double** snow = b.Grid("snow_fraction");
        double** evaporation = b.evaporation.get();
        const bool energy = t.method >= 5;
        double snowSum = 0, meltSum = 0, evaporationSum = 0;
        for (int k = 0; k < 48; ++k) {
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) {
                    b.temperature.get()[r][c] = 6 * std::sin(k * 0.25 + r + 0.5 * c) - 1.5;
                    b.precipitation.get()[r][c] = (k + r + c) % 3 == 0 ? 2.0 + r : 0.0;
                    b.humidity.get()[r][c] = 0.5 + 0.4 * std::cos(k + c);
                    b.radiation.get()[r][c] = 300 * std::max(0.0, std::sin(k * 0.26));
                }
            // One cell starts with 30 mm of snow in the first step, enough to fill all three
            // layers at once. Its empty pack makes the order of filling visible.
            if (k == 0) {
                b.temperature.get()[3][2] = -5;
                b.precipitation.get()[3][2] = 30;
            }
            std::vector<double> held, evaporated, apart;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) {
                    // Water held in the layers before the step, taken before the evaporation below
                    // is removed from the solid storage, because the layers still contain that
                    // snow.
                    held.push_back(layers.Held(r, c));
                    apart.push_back(solid[r][c] - layers.Solid(r, c)[0]);  // below 0.0005 mm after slides
                    // the evapotranspiration model takes its snow evaporation from the solid storage
                    // before the snow model's step; the energy balance writes its own
                    double e = 0;
                    if (!energy && b.zones.get()[r][c] != -9999 && solid[r][c] > 0) {
                        // At most what is there, so the storage cannot fall below 0. Only the
                        // solid storage is reduced here. The layers do not know of it yet, and the
                        // model has to take the same amount out of them within the step, once and
                        // not twice.
                        e = std::min(0.3, solid[r][c]);
                        solid[r][c] -= e;
                        evaporation[r][c] = e;
                    } else if (!energy) {
                        evaporation[r][c] = 0;
                    }
                    evaporated.push_back(e);
                }
            m->Step(0, k % 24, 1 + k / 24, 2, 2001);
            std::size_t i = 0;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c, ++i) {
                    if (b.zones.get()[r][c] == -9999) continue;
                    const double out = energy ? evaporation[r][c] : evaporated[i];
                    // Water that has left the layers in this step is collected at level 0 of the
                    // liquid stack, which makes it the melt term of the balance.
                    const double leaving = layers.Liquid(r, c)[0];
                    EXPECT_NEAR(snow[r][c], layers.Held(r, c) - held[i] + leaving + out, 1e-9)
                        << "step " << k << " cell " << r << "," << c;
                    // The gap between storage and layers must be the same after the step as
                    // before. Had the step missed the evaporation taken above, the layers would
                    // hold up to 0.3 mm too much and the gap would change by that.
                    EXPECT_NEAR(solid[r][c] - layers.Solid(r, c)[0], apart[i], 1e-9)
                        << "step " << k << " cell " << r << "," << c;
                    snowSum += snow[r][c];
                    meltSum += leaving;
                    evaporationSum += out;
                }
            if (k == 0) {
                // the 30 mm fill the layers from the soil up
                for (int l = 1; l <= 3; ++l) EXPECT_NEAR(layers.Solid(3, 2)[l], 10, l == 1 ? 0.5 : 1e-12) << l;
                EXPECT_EQ(layers.upper.get()[3][2], 1);
            }
            m->FinishStep(0, k % 24, 1 + k / 24, 2, 2001);
            // after slides the layers hold the solid storage again
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) {
                    if (b.zones.get()[r][c] != -9999) {
                        // The layers are not adjusted for differences up to 0.0005 mm after
                        // slides, so they may lag behind the storage by that much and no more.
                        EXPECT_NEAR(layers.Solid(r, c)[0], solid[r][c], 0.0005 + 1e-9) << "step " << k;
                    }
                }
        }
        // the weather both builds the layers and empties them
        EXPECT_GT(snowSum, 10);
        // Melt is asked of the degree-day cases and sublimation of the energy balance, so in each
        // case the loss that matters there has really occurred.
        EXPECT_GT(energy ? evaporationSum : meltSum, 0.1);
        m->DeleteModule();
    }
}

// Every stack and grid of the layered snow is required (33 naming it), the snow temperatures only
// with heat transfer.
TEST(SnowModelLayeredSnow, EveryLinkedStackIsRequired) {
    struct Case {
        const char* missing;
        bool heat;
        int code;
    };
    // The last two rows name the same stack: with heat transfer its absence is an error, without
    // it the link succeeds.
    const Case cases[] = {
        {"SnowWaterEquivalentSolid", true, 33}, {"SnowWaterEquivalentLiquid", true, 33},
        {"upperIndexSnow", true, 33},           {"SnowLayerThickness", true, 33},
        {"SnowDensity", true, 33},              {"Temperature_Stack_Snow", true, 33},
        {"Temperature_Stack_Snow", false, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.missing << (t.heat ? " with heat transfer" : ""));
        Basin b;
        Section sec;
        int status = -1;
        auto m = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        LayeredStacks layers(b);
        // Renames the entry instead of removing it. The search by name fails while the other
        // entries keep their places.
        for (int i = 1; i < kRegistryFull; ++i)
            if (b.registry[i].Name && *b.registry[i].Name == t.missing) b.registry[i].Name = std::string("elsewhere");
        m->SetHeatTransferFlag(t.heat ? 1 : 0);
        int code = 0;
        try {
            // Reached only in the case that succeeds; in the others the call throws and the code
            // is taken from the exception.
            EXPECT_EQ(m->ConnectLayeredSnow(1, &layers.table, 0), 1);
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, t.code);
        EXPECT_EQ(b.Console().find(std::string(t.missing) + " not found in memory") != std::string::npos, t.code != 0)
            << b.Console();
        // A link that failed must leave the layered snow switched off, so that later steps do not
        // use stacks that are only partly connected.
        EXPECT_EQ(m->GetLayeredSnowFlag(), t.code == 0 ? 1 : 0);
    }
}

// ---- dump mode --------------------------------------------------------------------------------------

TEST(SnowModelDump, GapsInTheLayeredSnowAndTheirNames) {
    // Level 0 of each stack is the sum and is no layer. The two expected levels say where snow or
    // water lies directly above an empty layer, with 0 for no gap.
    struct Case {
        std::vector<double> solid, liquid;  // levels 0..3
        int solidLevel, liquidLevel;
        const char* name;
    };
    // In the first case level 1 holds 10 mm above the empty level 2, hence 1. In the third, liquid
    // water at level 1 rests on level 2, which has some, so the gap is found one lower, at 2,
    // above the empty level 3. The name lists the stacks concerned with their levels, then row,
    // column and the time down to the hour.
    const std::vector<Case> cases = {
        {{15, 10, 0, 5}, {0, 0, 0, 0}, 1, 0, "MPI_0_swes(1)_dump_row_2_col_3_2020050212"},
        {{5, 0, 0, 5}, {0, 0, 2, 0}, 0, 2, "MPI_0_swel(2)_dump_row_2_col_3_2020050212"},
        {{15, 10, 0, 5}, {0, 1, 2, 0}, 1, 2, "MPI_0_swes(1)_swel(2)_dump_row_2_col_3_2020050212"},
        {{10, 0, 5, 5}, {0, 0, 1, 1}, 0, 0, ""},  // snow from the lowest layer up
        {{0, 0, 0, 0}, {0, 0, 0, 3}, 0, 0, ""},   // the lowest layer is never tested
    };
    for (const Case& k : cases) {
        const teval::snow::LayeredSnowFindings f = teval::snow::FindLayeredSnowGaps(k.solid.data(), k.liquid.data(), 3);
        EXPECT_EQ(f.solidLevel, k.solidLevel);
        EXPECT_EQ(f.liquidLevel, k.liquidLevel);
        // A name is only defined for a cell with a finding, so the cases without a gap end here.
        if (f.Any()) {
            EXPECT_EQ(teval::snow::SnowDumpName(0, f, 2, 3, 2020, 5, 2, 12), k.name);
        }
    }
}

namespace {
// A snow model with layered snow in three layers whose cells of row 2 hold snow above an empty layer.
struct LayeredSnowDumpRun {
    Basin b;
    std::unique_ptr<schneemodellklasse> m;
    std::vector<SoilTableEntry> table;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<double*>> cellPtrs;
    std::vector<std::vector<double**>> rowPtrs;
    // An upper index of 1 in all cells claims that the pack begins at the top layer, which fits
    // the snow placed there in row 2.
    TestGrid upper{3, 4, 1};
    LayeredSnowDumpRun() : b(3, 4) {
        Section sec;
        int status = -1;
        m = b.Make(sec, status);
        EXPECT_EQ(status, 0) << b.Console();
        m->ConnectCanopySnow(0);
        table = ThreeLevelSnowTable();
        values.reserve(8);
        cellPtrs.reserve(8);
        rowPtrs.reserve(8);
        // One slot for every cell including the unused row and column 0, with four levels in each,
        // as in the test of the links above.
        const int cells = (b.rows + 1) * (b.cols + 1);
        for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness",
                                 "SnowDensity", "Temperature_Stack_Snow"}) {
            values.emplace_back(static_cast<std::size_t>(cells) * 4, 0.0);
            cellPtrs.emplace_back(static_cast<std::size_t>(cells));
            rowPtrs.emplace_back(static_cast<std::size_t>(b.rows) + 1);
            for (int i = 0; i < cells; ++i) cellPtrs.back()[static_cast<std::size_t>(i)] = values.back().data() + 4 * i;
            for (int r = 0; r <= b.rows; ++r)
                rowPtrs.back()[static_cast<std::size_t>(r)] = cellPtrs.back().data() + r * (b.cols + 1);
            const int i = b.registry.FindFreeIndex();
            b.registry[i].Name = name;
            b.registry[i].Stack = rowPtrs.back().data();
        }
        b.Add("upperIndexSnow", upper);
        m->SetHeatTransferFlag(1);
        EXPECT_EQ(m->ConnectLayeredSnow(1, &table, -1), 1);
        // The four cells of row 2 get 10 mm, nothing and 5 mm from top to bottom with the sum 15
        // at level 0. The sum is right; only the empty layer in between is wrong, so each step
        // finds four cells to dump.
        for (int c = 1; c <= b.cols; ++c) {
            double* s = Solid()[2][c];
            s[1] = 10;
            s[3] = 5;
            s[0] = 15;
        }
    }
    double*** Solid() { return rowPtrs[0].data(); }
    // Looks for the dumps by the names they must have, also with the endings _2 and _3 of repeated
    // names, and returns their contents. The names carry no directory, so this works only while
    // the scratch directory is the current one. The fixed date must match that of the steps.
    std::map<std::string, std::string> Dumps() {
        std::map<std::string, std::string> files;
        for (int c = 1; c <= b.cols; ++c) {
            const std::string name = teval::snow::SnowDumpName(0, {1, 0}, 2, c, 2020, 5, 2, 12) + ".dmp";
            if (testsupport::FileExists(name)) files[name] = testsupport::ReadFile(name);
            for (int k = 2; k <= 3; ++k) {
                const std::string again =
                    teval::snow::SnowDumpName(0, {1, 0}, 2, c, 2020, 5, 2, 12) + "_" + std::to_string(k) + ".dmp";
                if (testsupport::FileExists(again)) files[again] = testsupport::ReadFile(again);
            }
        }
        return files;
    }
};

// Changes to a directory and goes back at the end of its life, also when a check leaves the test
// early. It has to be declared after the object that owns the directory, so that the process has
// left it before it is removed.
struct InDirectory {
    std::string back;
    explicit InDirectory(const std::string& dir) {
        char buf[4096];
        back = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // The negation and the cast discard the result on purpose: a destructor could do nothing about
    // a failure, and a bare call may be reported as ignoring a value that must be used.
    ~InDirectory() { (void)!chdir(back.c_str()); }
};
}  // namespace

TEST(SnowModelDump, InconsistentCellsAreDumpedCountedAndLimited) {
    struct Case {
        long max;
        bool repair;
        int steps;
        std::size_t files;
        int limitEntries, repairEntries;
    };
    // Each step finds four cells. Without a limit two steps give 8 files. With a limit of 2 one
    // step gives 2, and with 3 two steps give 3. The entry about the repair comes with the entry
    // about the limit, so the first case shows neither although the option is on.
    const std::vector<Case> cases = {
        {0, true, 2, 8, 0, 0},  // every inconsistent cell, no limit message; a name used before gets "_2"
        {2, true, 1, 2, 1, 1},  // the second dump prints the limit message, later ones only count
        {3, false, 2, 3, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.max);
        LayeredSnowDumpRun run;
        InDirectory here(run.b.dir.path());
        run.m->SetDumpOptions(true, false, k.repair, k.max);
        // Every step has the same date, so in the second one the names are already in use and the
        // files must get new endings instead of replacing the first ones.
        for (int s = 0; s < k.steps; ++s) run.m->Step(0, 12, 2, 5, 2020);
        const auto files = run.Dumps();
        EXPECT_EQ(files.size(), k.files);
        const std::string console = run.b.Console();
        auto count = [&](const std::string& text) {
            int n = 0;
            // The search goes on one character after each hit and ends at npos, so it counts all
            // places and not just whether there is one.
            for (std::size_t p = console.find(text); p != std::string::npos; p = console.find(text, p + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles=" +
                        std::to_string(k.max) + " active! --------\n\n " + std::to_string(k.max) +
                        " has now be written. Continuing from now on without writing dump files for this instance "
                        "and MPI-rank..."),
                  k.limitEntries);
        EXPECT_EQ(count("Snow model: command line option -repairAfterDump active! --------\nnothing to here"),
                  k.repairEntries);
        // Without any file there is no first one to look into. The failure was already reported by
        // the count above.
        if (files.empty()) continue;
        // the layer stacks first, the date last
        const std::string& bytes = files.begin()->second;
        // At least 17 doubles and the 20 bytes of the date have to be there, or the copies below
        // would read past the end. The check stops the test if they are not.
        ASSERT_GT(bytes.size(), 17 * sizeof(double) + 20);
        double solid[4];
        // The first four numbers are the levels 0 to 3 of the solid stack, exactly as the
        // constructor set them: a dump shows the cell as it was found, before any repair.
        std::memcpy(solid, bytes.data(), sizeof solid);
        EXPECT_EQ(std::vector<double>(solid, solid + 4), (std::vector<double>{15, 10, 0, 5}));
        int32_t date[5];
        // The last five 32-bit numbers are minute, hour, day, month and year in the order of the
        // step's arguments.
        std::memcpy(date, bytes.data() + bytes.size() - sizeof date, sizeof date);
        EXPECT_EQ(std::vector<int32_t>(date, date + 5), (std::vector<int32_t>{0, 12, 2, 5, 2020}));
    }
}

TEST(SnowModelDump, CloseAfterDumpWritesOneFileAndEndsWith199) {
    LayeredSnowDumpRun run;
    InDirectory here(run.b.dir.path());
    run.m->SetDumpOptions(true, true, false, 0);
    // Four threads meet four inconsistent cells in one step. Only one of them may write its file
    // before the model ends with 199, so the test needs more than one thread to mean anything.
    omp_set_num_threads(4);
    EXPECT_MODEL_ERROR(run.m->Step(0, 12, 2, 5, 2020), 199);
    omp_set_num_threads(2);
    EXPECT_EQ(run.Dumps().size(), 1u);
    EXPECT_NE(run.b.Console().find("-------- Snowm odel: command line option -closeAfterDump active! ---"),
              std::string::npos);
    EXPECT_NE(run.b.Console().find(" a dumpfile has been written and Teval aborts now.\n"), std::string::npos);
}

// Snow that slides into a cell enters its layers at the temperature of the middle of its pack (level
// (u + n) / 2 of "Temperature_Stack_Snow") with the fresh-snow offset, not at the air temperature.
TEST(SnowModelLayeredSnow, SlidSnowTakesThePacksMiddleTemperature) {
    GlacierBasin b;
    b.Add("slope_angle", b.slope);
    for (int k = 0; k < 4; ++k) b.Add("slidefraction" + std::to_string(k + 1), b.fr[k]);
    Section sec;
    sec.method = 6;
    sec.slideFrac = "0.2";
    int status = -1;
    auto m = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    m->ConnectCanopySnow(0);
    LayeredStacks layers(b);
    m->SetHeatTransferFlag(1);
    ASSERT_EQ(m->ConnectLayeredSnow(1, &layers.table, -1), 1);
    // The stacks are kept in the order in which they were registered; the temperature is the
    // fifth, after solid, liquid, thickness and density.
    double*** T = layers.rows[4].data();
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            if (b.zones.get()[r][c] == -9999) continue;
            // A plane falling to the south-east, so each cell has lower neighbours that its snow
            // can reach.
            b.dem.get()[r][c] = 2000 - 10 * r - c;
            // Storage, total and layers all say 30 mm. If they differed, the step would also have
            // to even out the difference and the amounts gained could not be told from slid snow.
            b.Grid("snowstorage_solid")[r][c] = 30;
            b.Grid("snow_storage_total")[r][c] = 30;
            for (int l = 1; l <= 3; ++l) {
                layers.Solid(r, c)[l] = 10;
                layers.rows[2][static_cast<std::size_t>(r)][c][l] = 0.1;  // thickness
                layers.rows[3][static_cast<std::size_t>(r)][c][l] = 0.1;  // density
            }
            // With snow from level 1 to level 3 the middle is level (1 + 3) / 2 = 2, at -3 °C.
            // Less the offset of 1 degree, slid snow enters at -4 °C.
            T[r][c][1] = -6;
            T[r][c][2] = -3;
            T[r][c][3] = -1;
            layers.Solid(r, c)[0] = 30;
            layers.upper.get()[r][c] = 1;
        }
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) b.temperature.get()[r][c] = -10;
    m->Step(0, 0, 1, 2, 2001);
    // Taken between the two calls: Step has dealt with the weather and its sublimation, and the
    // slides follow in FinishStep. The difference between the two states is therefore due to the
    // slides alone.
    std::vector<double> solidTop, tempTop, before;  // after the step's sublimation or deposit
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            solidTop.push_back(layers.Solid(r, c)[1]);
            tempTop.push_back(T[r][c][1]);
            before.push_back(layers.Solid(r, c)[0]);
        }
    m->FinishStep(0, 0, 1, 2, 2001);
    int gained = 0;
    std::size_t i = 0;
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c, ++i) {
            if (b.zones.get()[r][c] == -9999) continue;
            const double d = layers.Solid(r, c)[0] - before[i];
            // Smaller gains are not passed on to the layers, and cells that lost snow have nothing
            // to mix in.
            if (d <= 0.0005) continue;
            ++gained;
            // level 1 takes all: (S1 T1 + d min(T2 - 1, 0)) / (S1 + d), not the air's -10 - 1
            EXPECT_NEAR(T[r][c][1], (solidTop[i] * tempTop[i] + d * -4) / (solidTop[i] + d), 1e-9) << r << "," << c;
            // The top layer took in all of the snow, so the layer whose temperature was used must
            // not have changed itself.
            EXPECT_EQ(T[r][c][2], -3);
        }
    // At least one cell must have gained snow, or the loop would have passed without a single
    // comparison.
    EXPECT_GT(gained, 0);
}
