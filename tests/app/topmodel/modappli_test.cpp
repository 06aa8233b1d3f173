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

#include "framework/signals.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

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
    int rows = 4, cols = 5;
    int hours = 3000;
    double rain = 2;  // mm/h
    int routing = 2;
    int soil = 1;
    std::string soilTable = "1\n0.02\n1e-6\n1\n2\n10\n3\n10\n0\n0\n0\n0.1\n100\n0\n0\n";
    std::string extra;  // further sections
    int expectFailure = 0;
    ScratchDir dir;
    CapturedStream cs{dir};
    std::string controlFile;

    void Write() {
        auto all = [&](double v) { return Grid(rows, cols, [v](int, int) { return v; }); };
        dir.write("zones.asc", all(1));
        dir.write("dem.asc", Grid(rows, cols, [](int r, int c) { return 500.0 + 3 * r + c; }));
        dir.write("index.asc", Grid(rows, cols, [](int r, int c) { return 4.0 + 0.3 * r + 0.1 * c; }));
        dir.write("ones.asc", all(1));
        std::string station = "rain in mm/h\nYY\tMM\tDD\tHH\t500\nYY\tMM\tDD\tHH\t1200\nYY\tMM\tDD\tHH\t2200\n"
                              "YY\tMM\tDD\tHH\tgauge\n";
        int y = 2020, m = 1, d = 1, h = 0;
        auto monthDays = [](int year, int month) {
            static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
        };
        int endDay = 1, endMonth = 1;
        char line[80];
        for (int i = 0; i < hours; ++i) {
            std::snprintf(line, sizeof line, "%d\t%02d\t%02d\t%02d\t%g\n", y, m, d, h, rain);
            station += line;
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
        const double area = rows * cols * 0.01;  // km2
        std::ostringstream ctl;
        ctl << "[output_interval]\n24\n0\n1\n60\nWriteAsciiGrids = 1\n"
            << "[output_list]\n0\n[coordinates]\n47\n8\n15\n1\n[meteo_data_count]\n1\n[meteo_names]\nprecipitation\n"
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
            << "[radiation_correction]\n0\n60\n[region_transition_distance]\n200\n[substance_transport]\n0\n[precipitation_correction]\n0\n0.5\n1\n0\n1\n0\n[evapotranspiration]\n0\n60\n[snow_model]\n0\n60\n[interception_model]\n0\n60\n[special_output]\n0\n60\n"
            << "[precipitation]\n1 method\nrain.dat\nnone\nprecipitation.asc\n0\n1\nprec.zon 0\n9998\n2\n1\n30000\n0\n1\n"
               "-1e9\n0\n1e9\n1e9\n0\n0\n"
            << "[soil_model]\n" << soil << " flow control\n60 interval\n1 method\n";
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
    explicit InDirectory(const ScratchDir& d) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(d.path());
    }
    ~InDirectory() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

// The last number of the last data row of a table.
double LastValue(const std::string& path, int column) {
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

TEST(TopmodelDriver, ConstantRainReachesTheOutletInSteadyState) {
    BasinRun run;
    InDirectory cwd(run.dir);
    auto app = run.Init();
    ASSERT_TRUE(app->InitComplete()) << run.Console();
    topmodel::SoilModel* soil = app->GetSoilModelObject();
    ASSERT_NE(soil, nullptr);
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

TEST(TopmodelDriver, WithoutTheSoilModelTheRoutingEndsBeforeItIsBuilt) {
    for (int routing : {0, 2}) {
        SCOPED_TRACE(routing);
        BasinRun run;
        run.hours = 3;
        run.soil = 0;
        run.routing = routing;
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
            FAIL() << "set-up went through";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.code(), 43);
        }
        const std::string console = run.Console();
        EXPECT_NE(console.find("No valid discharges for discharge routing!\nYou have to run the model including at "
                               "least precipitation interpolation and soil model\nif discharges are wished."),
                  std::string::npos)
            << console;
        EXPECT_EQ(console.find("file abfluss"), std::string::npos) << "the routing was not built";
    }
}

TEST(TopmodelDriver, SectionMethodOfAControlFile) {
    ScratchDir dir;
    const std::string path =
        dir.write("a.ctl", "[other]\n5\n  [routing_model]  text\n\n 2  method\n[x]\nmethod\n[y]\n3x\n");
    struct Case {
        const char* section;
        int method;
    } cases[] = {{"[routing_model]", 2}, {"[other]", 5}, {"[x]", 0}, {"[y]", 0}, {"[none]", 0}, {"[routing", 0}};
    for (const Case& c : cases) EXPECT_EQ(topmodel::ModellApplication::SectionMethod(path, c.section), c.method) << c.section;
    EXPECT_EQ(topmodel::ModellApplication::SectionMethod(dir.file("missing.ctl"), "[x]"), 0);
}
