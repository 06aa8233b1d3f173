// tevalvco64's application object on real objects: a small basin driven to its steady state, the
// wiring of its set-up and the failures of its set-up.
#include "app/topmodel/modappli.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "framework/signals.h"
#include "topmodel/bodenmod.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// Builds the text of an ESRI ASCII grid. value is called with row and column counted from 1, and
// row 1 is written first, so it is the northern edge. Seventeen significant digits let a double
// survive the trip through text unchanged.
std::string Grid(int rows, int cols, const std::function<double(int, int)>& value) {
    std::ostringstream s;
    s.precision(17);
    s << "ncols " << cols << "\nnrows " << rows << "\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) s << value(r, c) << " ";
        s << "\n";
    }
    return s.str();
}

// One subbasin of rows x cols cells of 100 m, hourly rain from one station, the TOPMODEL soil model
// and the channel routing of the subbasin; no evapotranspiration, snow or interception.
struct BasinRun {
    // The fields are inputs to Write, so a test has to change them before it calls Init. With the
    // default 4 x 5 cells of 100 m the basin covers 20 ha, that is 0.2 km2.
    int rows = 4, cols = 5;
    // Write fixes the end of the model time at 23:00 of the last day with data, so the number of
    // steps equals hours just for multiples of 24: 3000 is 125 days, 8784 the 366 days of 2020.
    // Larger values are not possible, because the year does not advance in the loops that write
    // the station files.
    int hours = 3000;
    double rain = 2;  // mm/h
    // further station inputs after precipitation: name and value of hour i (0 = 1 January 00:00)
    std::vector<std::pair<std::string, std::function<double(int)>>> inputs;
    std::function<double(int)> rainAt;  // when set, the rain of hour i instead of the constant
    std::function<double(int, int)> zone = [](int, int) { return 1.0; };
    // The method number written to [routing_model]; 0 switches the routing off. soil works the
    // same way as the flow control of [soil_model].
    int routing = 2;
    int soil = 1;
    int soilMethod = 1;  // 2: with the delayed-baseflow storage
    // One parameter per line, with one column per subbasin; the first line holds the zone codes. A
    // run whose zone grid has two codes therefore needs two columns in each line, as the yearly
    // balance test gives them.
    std::string soilTable = "1\n0.02\n1e-6\n1\n2\n10\n3\n10\n0\n0\n0\n0.1\n100\n0\n0\n";
    std::string extra;  // further sections
    // The defaults of this and the next two sections carry flow control 0, which switches the
    // model off. A test that wants one replaces the whole section text, heading included.
    std::string evapotranspiration = "[evapotranspiration]\n0\n60\n";
    std::string snow = "[snow_model]\n0\n60\n";
    std::string interception = "[interception_model]\n0\n60\n";
    // Zero means that the set-up has to succeed. Any other value just keeps Init from reporting a
    // failure; Init does not compare it with the thrown code, so the test has to do that itself.
    int expectFailure = 0;
    // Must stay declared before cs, whose initializer uses it.
    ScratchDir dir;
    CapturedStream cs{dir};
    std::string controlFile;

    // Writes the input grids, the station files and the control file that names them, from the
    // current field values. Nothing is tracked afterwards: a field changed after this call has no
    // effect on the run.
    void Write() {
        auto all = [&](double v) { return Grid(rows, cols, [v](int, int) { return v; }); };
        dir.write("zones.asc", Grid(rows, cols, zone));
        // The terrain rises by 3 m per row and 1 m per column, so no two neighbours in a row or
        // column are level and the lowest cell is (1,1) with 504 m.
        dir.write("dem.asc", Grid(rows, cols, [](int r, int c) { return 500.0 + 3 * r + c; }));
        dir.write("index.asc", Grid(rows, cols, [](int r, int c) { return 4.0 + 0.3 * r + 0.1 * c; }));
        dir.write("ones.asc", all(1));
        std::string station = "rain in mm/h\nYY\tMM\tDD\tHH\t500\nYY\tMM\tDD\tHH\t1200\nYY\tMM\tDD\tHH\t2200\n"
                              "YY\tMM\tDD\tHH\tgauge\n";
        int y = 2020, m = 1, d = 1, h = 0;
        // The plain rule of four is enough here, since the year stays 2020, a leap year: February
        // gets 29 days.
        auto monthDays = [](int year, int month) {
            static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
        };
        int endDay = 1, endMonth = 1;
        char line[80];
        for (int i = 0; i < hours; ++i) {
            std::snprintf(line, sizeof line, "%d\t%02d\t%02d\t%02d\t%g\n", y, m, d, h, rain);
            station += line;
            (void)i;
            // Taken before the clock moves on, so after the loop these hold the date of the last
            // row written and not of the hour after it. With 3000 hours that is 4 May.
            endDay = d;
            endMonth = m;
            if (++h == 24) {
                h = 0;
                if (++d > monthDays(y, m)) {
                    d = 1;
                    ++m;
                }
            }
        }
        dir.write("rain.dat", station);
        // Replaces the constant-rain file just written. The loop above is still needed in this
        // case, as it also determines the end date for the control file.
        if (rainAt) dir.write("rain.dat", StationFile(rainAt));
        for (const auto& input : inputs) dir.write(input.first + ".dat", StationFile(input.second));
        // A cell of 100 m x 100 m is 0.01 km2, so the default basin gives 0.2.
        const double area = rows * cols * 0.01;  // km2
        std::ostringstream ctl;
        // The sections are read by position within themselves, so counts have to agree with what
        // follows: the number of meteorological inputs is precipitation plus the entries of
        // inputs, and [standard_grids] announces five lines. sb.asc is named there but not written
        // by this method; its readcode is 0 and the default value 0.5 stands in for it.
        ctl << "[output_interval]\n24\n0\n1\n60\nWriteAsciiGrids = 1\n"
            << "[output_list]\n0\n[coordinates]\n47\n8\n15\n1\n[meteo_data_count]\n" << inputs.size() + 1
            << "\n[meteo_names]\nprecipitation\n" << InputNames()
            << "[model_time]\n0\n1\n1\n2020\n23\n" << endDay << "\n" << endMonth << "\n2020\n"
            << "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
            << "[standard_grids]\n5\n"
            << "ones.asc soil_types fillcode = 0 readcode = 1 writecode = 0\n"
            << "ones.asc landuse fillcode = 0 readcode = 1 writecode = 0\n"
            << "zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n"
            << "index.asc topographic_faktor fillcode = 0 readcode = 1 writecode = 0\n"
            << "sb.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5 writecode = 0\n"
            << "[variable_grids]\n1\nalbedo.asc albedo 0 0.2\n0\n0\n"
            << "[soil_table]\n1\n1 loam 20 40 1e-5 100\n"
            << "[landuse_table]\n1\n1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; "
               "JulDays = 1,366; Albedo = .2 .2; rsc = 50 50; LAI = 1 1; Z0 = .1 .1; VCF = .5 .5; RootDepth = .5 .5; "
               "AltDep = 0 0; }\n"
            << "[radiation_correction]\n0\n60\n[region_transition_distance]\n200\n[substance_transport]\n0\n[precipitation_correction]\n0\n0.5\n1\n0\n1\n0\n[special_output]\n0\n60\n" << evapotranspiration << snow << interception
            << InputSection("precipitation", "rain.dat") << InputSections()
            << "[soil_model]\n" << soil << " flow control\n60 interval\n" << soilMethod << " method\n";
        for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"}) ctl << g << ".asc\n0\n";
        ctl << "peak.asc\n";
        for (const char* s : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"}) ctl << s << ".zon 0\n";
        ctl << soilTable << "0 read control\nstate.txt storage file\n"
            << "[infiltration_model]\n0\n"
            << "[routing_model]\n" << routing << " method\n60 time step\n1 5000 30 4\nqrouted.zon 2001\nnone\n0\n0\n"
            << "TG 1 (area = " << area << ", factor = 1)\nend\n"
            << extra;
        controlFile = dir.write("run.ctl", ctl.str());
    }

    // Writes the same kind of table as the loop in Write, but with one value per hour from the
    // function and 17 digits, so that the model reads exactly the number the function returned.
    std::string StationFile(const std::function<double(int)>& value) const {
        std::string s = "station values\nYY\tMM\tDD\tHH\t500\nYY\tMM\tDD\tHH\t1200\nYY\tMM\tDD\tHH\t2200\n"
                        "YY\tMM\tDD\tHH\tgauge\n";
        int y = 2020, m = 1, d = 1, h = 0;
        char line[96];
        for (int i = 0; i < hours; ++i) {
            std::snprintf(line, sizeof line, "%d\t%02d\t%02d\t%02d\t%.17g\n", y, m, d, h, value(i));
            s += line;
            if (++h == 24) {
                h = 0;
                if (++d > DaysInMonth(m, y)) {
                    d = 1;
                    ++m;
                }
            }
        }
        return s;
    }
    // One station, inverse-distance weighting alone.
    static std::string InputSection(const std::string& name, const std::string& file) {
        // The input name serves as section heading and as the stem of the output grid and table
        // names, so two inputs must not share a name.
        return "[" + name + "]\n1 method\n" + file + "\nnone\n" + name + ".asc\n0\n1\n" + name +
               ".zon 0\n9998\n2\n1\n30000\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n0\n";
    }
    // InputNames and InputSections both walk inputs in order, so the names announced in
    // [meteo_names] and the sections further down match in number and spelling.
    std::string InputNames() const {
        std::string s;
        for (const auto& input : inputs) s += input.first + "\n";
        return s;
    }
    std::string InputSections() const {
        std::string s;
        for (const auto& input : inputs) s += InputSection(input.first, input.first + ".dat");
        return s;
    }

    // Writes the files and sets up the application on them. A ModelError is passed on to the
    // caller after the console text has been reported, unless the test announced a failure; the
    // half-built application is released by the unique_ptr on the way out.
    std::unique_ptr<topmodel::ModellApplication> Init() {
        Write();
        auto app = std::make_unique<topmodel::ModellApplication>();
        std::vector<std::string> args{"tevalvco64", controlFile};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        try {
            app->init(*cs.ds, 2, argv.data(), 1);
        } catch (const ModelError& e) {
            if (expectFailure == 0) ADD_FAILURE() << "set-up failed with " << e.code() << ":\n" << Console();
            throw;
        }
        return app;
    }
    std::string Console() const { return cs.console.str(); }
};

// Runs in the scratch directory: "modell.log" and the derived grids land there.
struct InDirectory {
    // Declare it after the BasinRun and before the application: objects are destroyed in reverse
    // order, so the application goes first, then the old working directory is restored, and the
    // scratch directory object is the last to go.
    explicit InDirectory(const ScratchDir& d) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(d.path());
    }
    ~InDirectory() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

// The last number of the last data row of a table.
double LastValue(const std::string& path, int column) {
    // column counts from 0 over the whitespace-separated fields, so the year is 0 and the first
    // value after the four date fields is 4. Lines not starting with the year 2020 are skipped as
    // headings. A file that is missing or has no data row gives 0.
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (line.rfind("2020\t", 0) == 0) last = line;
    std::istringstream row(last);
    double v = 0;
    for (int i = 0; i <= column; ++i) row >> v;
    return v;
}

}  // namespace

// Rain equal to 2 mm/h for 125 days, with evapotranspiration, snow and interception off, leaves
// runoff as the sole way out, so runoff has to approach the rain rate once the storages have
// settled.
TEST(TopmodelDriver, ConstantRainReachesTheOutletInSteadyState) {
    BasinRun run;
    InDirectory cwd(run.dir);
    auto app = run.Init();
    ASSERT_TRUE(app->InitComplete()) << run.Console();
    topmodel::SoilModel* soil = app->GetSoilModelObject();
    ASSERT_NE(soil, nullptr);
    // The pointer is fetched once and read after the loop, which relies on the model updating the
    // same array in each step. The second index is the subbasin, counted from 1.
    double** qg = soil->GetQg();
    ASSERT_NE(qg, nullptr);
    int steps = 0;
    while (!app->Finished()) {
        app->Step();
        ++steps;
    }
    EXPECT_EQ(steps, run.hours);
    EXPECT_NEAR(qg[0][1], 2.0, 2e-6) << "total runoff of the subbasin, mm/h";
    // the routed discharge (m3/s) at the outlet of the subbasin: 2 mm/h over 20 cells of 1 ha
    const double expected = 2e-3 * run.rows * run.cols * 1e4 / 3600;
    EXPECT_NEAR(app->GetChannelRoutingObject()->RoutedDischarge(1), expected, 1e-6 * expected);
    app->ClearMemory();
    // and so in its table
    EXPECT_NEAR(LastValue(run.dir.file("qrouted.zon"), 4), expected, 1e-5);
}

// Both cases switch the soil model off. With routing on, the set-up has to stop with error 43;
// with routing off it goes through and the soil model object exists but has no runoff array.
TEST(TopmodelDriver, WithoutTheSoilModelTheRoutingEndsBeforeItIsBuilt) {
    for (int routing : {0, 2}) {
        SCOPED_TRACE(routing);
        BasinRun run;
        run.hours = 3;
        run.soil = 0;
        run.routing = routing;
        // Has to be set before Init, or the expected exception would also be reported as a test
        // failure.
        run.expectFailure = routing == 2 ? 43 : 0;
        InDirectory cwd(run.dir);
        if (routing == 0) {
            auto app = run.Init();
            EXPECT_TRUE(app->InitComplete());
            EXPECT_EQ(app->GetSoilModelObject()->GetQg(), nullptr);
            EXPECT_EQ(app->run(), 0) << "a partner switched off gives its default";
            app->ClearMemory();
            continue;
        }
        try {
            auto app = run.Init();
            // FAIL leaves the test function here and throws no ModelError, so the handler below
            // does not swallow it.
            FAIL() << "set-up went through";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.code(), 43);
        }
        const std::string console = run.Console();
        EXPECT_NE(console.find("No valid discharges for discharge routing!\nYou have to run the model including at "
                               "least precipitation interpolation and soil model\nif discharges are wished."),
                  std::string::npos)
            << console;
        // The absence of this text shows when the error came: the message alone would also appear
        // if the routing had been built first and then rejected.
        EXPECT_EQ(console.find("file abfluss"), std::string::npos) << "the routing was not built";
    }
}

// The file mixes the awkward layouts: an indented heading with text after it, a blank line before
// the value, and text after the number. A missing section, a heading given in part and a missing
// file all yield 0, so a caller cannot tell these from a method that is really 0.
TEST(TopmodelDriver, SectionMethodOfAControlFile) {
    ScratchDir dir;
    const std::string path =
        dir.write("a.ctl", "[other]\n5\n  [routing_model]  text\n\n 2  method\n[x]\nmethod\n[y]\n3x\n[z]\n1.0\n"
                           "[half]\n0.5\n");
    // read as the section's own reader reads a whole number ("1.0" is 1); one it refuses is no method
    struct Case {
        const char* section;
        int method;
    } cases[] = {{"[routing_model]", 2}, {"[other]", 5}, {"[x]", 0}, {"[y]", 0}, {"[none]", 0}, {"[routing", 0},
                 {"[z]", 1},             {"[half]", 0}};
    for (const Case& c : cases) EXPECT_EQ(topmodel::ModellApplication::SectionMethod(path, c.section), c.method) << c.section;
    EXPECT_EQ(topmodel::ModellApplication::SectionMethod(dir.file("missing.ctl"), "[x]"), 0);
}

namespace {

// Penman-Monteith evapotranspiration, degree-day snow, interception before snow (method 11).
const char* const kEvapotranspiration =
    "[evapotranspiration]\n1 flow control\n60 time step\n1 Methode\n"
    "0.2 0.2 0.2 0.21 0.22 0.23 0.24 0.25 0.24 0.23 0.22 0.21\n"
    "0.26 0.26 0.33 0.39 0.39 0.37 0.35 0.33 0.31 0.26 0.26 0.26\n1.0 fk\n"
    "etp.grd name\n0 write\netp.stat 0 stat\netr.grd\n0\netr.stat 0\nevap.grd\n0\nevap.stat 0\n"
    "evar.grd\n0\nevar.stat 0\nsnow.grd\n0\nsnow.stat 0\neip.grd\n0\neip.stat 0\nrgex.stat 0\n"
    "0.23 0.77 0 0  c0..c3\n0.072 -0.808 1.749 -0.239  CS\n0.7 0.05\n2000\n5 6 7 8 9 10\n10 9 8 7 6 5  amplitudes\n"
    "0.65 0.1  fraction\ncloud.txt 0\nHamonCorrectionOpenWater = 0.8\n";
const char* const kSnow =
    "[snow_model]\n1 flow control\n60 time step\n1 method for\n1.0 transzone\n0.5 T0R\n0.0 T0\n0.1 CWH\n0.5 CRFR\n"
    "1 2 3 4 5 6 7 8 9 10 11 12\n2.0\n0.5\n0.01 z0\n1.5 RMFMIN\n3.5 RMFMAX\n0.45 ALBsnow_min\n0.9 ALBsnow_max\n"
    "rain.asc  name\n0  write\np_rain.txt 0  stat\nsnow.asc  name\n0  write\np_snow.txt 0  stat\n"
    "days.asc  name\n0  write\nsnow_days.txt 0  stat\nage.asc  name\n0  write\nsnow_age.txt 0  stat\n"
    "albedo.txt 0  stat\noutflow.asc  name\n0  write\noutflow.txt 0  stat\nmeltonly.asc  name\n0  write\n"
    "meltonly.txt 0  stat\nsolid.asc  name\n0  write\nliquid.asc  name\n0  write\nstorage.txt 0  stat\n"
    "total.asc  name\n0  write\n0  readgrid\n";
// Method 11 is what makes InterceptionFirst() true in the yearly test, which asserts it before
// relying on the order.
const char* const kInterception =
    "[interception_model]\n1 flow control parameter\n60 time interval\n11 method\ntf.grd\n0\ntf.stat 0\nei.grd\n0\n"
    "ei.stat 0\nis.grd\n0\nis.stat 0\n0.2\n0\n";

}  // namespace

// Checks conservation of water step by step for a full leap year with the whole chain of models
// switched on. Testing each step and subbasin separately keeps errors of opposite sign from
// cancelling in a yearly total.
TEST(TopmodelDriver, AYearOfRainAndSnowClosesItsBalanceInEverySubbasin) {
    BasinRun run;
    run.rows = run.cols = 20;
    run.hours = 8784;
    // Columns 1 to 8 form subbasin 1 with 160 cells, the other twelve columns subbasin 2 with 240.
    // subbasinOf below repeats this split and has to be changed with it.
    run.zone = [](int, int c) { return c <= 8 ? 1.0 : 2.0; };
    run.rainAt = [](int i) {
        // showers of every size on a third of the hours, a dry spell every few weeks
        const unsigned h = static_cast<unsigned>(i) * 2654435761u;
        if ((i / 24) % 23 > 17 || h % 3 != 0) return 0.0;
        return 0.1 * ((h >> 8) % 60);
    };
    run.inputs = {{"temperature", [](int i) {
                       const double day = i / 24.0;
                       // Around -6 degrees at midnight on 1 January and 18 at midnight in
                       // midsummer, with 4 degrees more at 06:00, so that snow both builds up and
                       // melts within the year.
                       return 6 - 12 * std::cos(2 * M_PI * day / 366) + 4 * std::sin(2 * M_PI * (i % 24) / 24.0);
                   }},
                  {"global_radiation", [](int i) {
                       const double day = i / 24.0;
                       const double sun = std::sin(M_PI * ((i % 24) - 6) / 12.0);
                       // The sine is positive between 06:00 and 18:00 and peaks at noon, where the
                       // radiation runs from 200 in January to 800 in midsummer; negative night
                       // values are cut to 0.
                       return sun > 0 ? (500 - 300 * std::cos(2 * M_PI * day / 366)) * sun : 0.0;
                   }},
                  // a fraction, as the model takes it (a station file in percent needs the scaling factor 0.01)
                  {"air_humidity", [](int i) { return 0.75 + 0.15 * std::cos(2 * M_PI * (i % 24) / 24.0); }},
                  {"wind_speed", [](int i) { return 2 + (i / 24) % 3; }}};
    run.evapotranspiration = kEvapotranspiration;
    run.snow = kSnow;
    run.interception = kInterception;
    run.routing = 0;
    run.soilTable = "1 2\n0.02 0.03\n1e-6 2e-6\n1 0.5\n2 4\n10 20\n3 8\n10 30\n0.05 0.1\n0.1 0.05\n2 1\n0.2 0.1\n"
                    "20 8\n0.2 0.5\n0.1 0.3\n";
    run.soilMethod = 2;  // the delayed-baseflow storage too
    InDirectory cwd(run.dir);
    auto app = run.Init();
    ASSERT_TRUE(app->InitComplete()) << run.Console();
    ASSERT_TRUE(app->InterceptionFirst());
    auto grid = [&](const std::string& name) -> double** {
        // Entries may lack a name, hence the check of the pointer before the comparison. An
        // unknown name is reported and gives null, which the ASSERT_TRUE below turns into the end
        // of the test before anything is dereferenced.
        for (int i = 1; i < kRegistryFull; ++i) {
            const GridRegistryEntry& e = (*app->Registry())[i];
            if (e.Name && *e.Name == name) return e.Grid;
        }
        ADD_FAILURE() << "no grid " << name;
        return nullptr;
    };
    const bodenmodellklasse& soil = *app->GetSoilModelObject()->Model();
    double** qg = app->GetSoilModelObject()->GetQg();
    double** P = grid("precipitation");
    double** ET = grid("real_transpiration0");
    double** SI = grid("interception_storage0");
    double** solid = grid("snowstorage_solid");
    double** liquid = grid("snowstorage_liquid");
    double** SB = grid("soil_storage");
    double** nFK = grid("available_soil_moisture");
    double** SUZ = grid("unsaturated_zone_storage");
    double** SIF = grid("interflow_storage");
    ASSERT_TRUE(P && ET && SI && solid && liquid && SB && nFK && SUZ && SIF && qg);
    const int n = 2;
    auto subbasinOf = [&](int c) { return c <= 8 ? 1 : 2; };
    // the mean water of a subbasin, mm: canopy, snow cover and the soil model's storages (its
    // flow-time queues and linear storages, less the saturation deficit)
    auto storage = [&](int k) {
        double s = 0, cells = 0;
        for (int r = 1; r <= run.rows; ++r)
            for (int c = 1; c <= run.cols; ++c)
                if (subbasinOf(c) == k) {
                    // SB is a filling relative to nFK, so their product is in mm like the other
                    // terms. The sum is divided by the cell count later, to match the soil model's
                    // values per subbasin.
                    s += SI[r][c] + solid[r][c] + liquid[r][c] + SB[r][c] * nFK[r][c] + SUZ[r][c] + SIF[r][c];
                    ++cells;
                }
        const auto& q = soil.GetQueue(k);
        double queued = 0;
        for (std::size_t z = 2; z < q.size(); ++z) queued += q[z].sx;
        const std::size_t i = static_cast<std::size_t>(k);
        // A linear storage that keeps the share e over a 60-minute step and releases 1 - e has Q *
        // e / (1 - e) left after an outflow Q. With e = 0.9, an outflow of 1 mm means 9 mm remain.
        // The same holds for the delayed baseflow with e2.
        const double e = std::exp(-60 / soil.GetParameters().kELSQD[i]);
        const double e2 = std::exp(-60 / soil.GetParameters().kELSQBB[i]);
        // The saturation deficit is water that is lacking, so it enters with a minus sign: a
        // shrinking deficit counts as a gain in storage.
        return s / cells + queued - soil.GetSDmean(k) + soil.GetQD(k) * e / (1 - e) +
               soil.GetQBB(k) * e2 / (1 - e2);
    };
    std::vector<double> before(n + 1);
    // The starting storage has to be taken before the first step, since the initial fillings are
    // not zero. Element 0 stays unused, as subbasins count from 1.
    for (int k = 1; k <= n; ++k) before[k] = storage(k);
    double rain = 0, snowMax = 0, evaporated = 0;
    int steps = 0;
    while (!app->Finished()) {
        app->Step();
        ++steps;
        for (int k = 1; k <= n; ++k) {
            double p = 0, et = 0, cells = 0;
            for (int r = 1; r <= run.rows; ++r)
                for (int c = 1; c <= run.cols; ++c)
                    if (subbasinOf(c) == k) {
                        p += P[r][c];
                        et += ET[r][c];
                        snowMax = std::max(snowMax, solid[r][c]);
                        ++cells;
                    }
            p /= cells;
            et /= cells;
            // Adds the means of both subbasins, so rain and evaporated are sums over two areas,
            // and the thresholds at the end apply to these sums and not to a basin mean.
            rain += p;
            evaporated += et;
            const double after = storage(k);
            // Rain must equal evapotranspiration plus runoff plus the change in storage, all in mm
            // per step. The assertion ends the test at the first step that fails, so the message
            // names where the balance first broke.
            ASSERT_NEAR(p, et + qg[0][k] + after - before[k], 1e-9) << "subbasin " << k << " step " << steps;
            before[k] = after;
        }
    }
    EXPECT_EQ(steps, run.hours);
    // the year had everything the balance is about
    EXPECT_GT(rain, 500);
    EXPECT_GT(evaporated, 100);
    // The largest solid snow store of a single cell in the year, not a subbasin mean. Without
    // these three checks a run with no rain, evaporation or snow could pass the balance trivially.
    EXPECT_GT(snowMax, 10);
    // Comes last because the grid pointers and the soil reference above belong to the application.
    app->ClearMemory();
}
