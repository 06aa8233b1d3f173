// The infiltration step in front of the TOPMODEL soil model: its section, the water input it binds,
// the excess on a silt loam, the saturation marker from step to step, and its failures.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/common/closingconsole.h"
#include "tests/topmodel/topmodel_basin.h"

using namespace topmodeltest;

namespace {

// Silt loam of Chow, Maidment and Mays: suction 167 mm, drainable porosity 0.34, K 6.5 mm/h; the
// root zone full and the drainage storage empty (all of it drains into a large interflow storage),
// so that the porosity to fill is the drainable one. The third cell is glacier ice, the fourth a lake.
BasinSpec SiltLoam(int flag, const std::string& Pm = "0") {
    BasinSpec b;
    b.zones = Line({1, 1, 1, 1});
    char ksat[64];
    std::snprintf(ksat, sizeof ksat, "%.17g", 6.5 / 3.6e6);
    b.soilTable = "1\n1 siltloam 20 54 " + std::string(ksat) + " 167\n";
    b.soil.SHmax = "100";
    b.grids = {{"ice_firn", Line({ND, ND, 1, ND})},
               {"lake_codes", Line({ND, ND, ND, 1})},
               {"ponding_storage_top", Line({0, 0, 0, 0})},
               {"max_ponding_storage", Line({0, 0, 0, 0})}};
    b.lake = "[lake_model]\n1 flow control parameter for\n1 initialization method for\n";
    b.infiltration.flag = flag;
    b.infiltration.Pm = Pm;
    b.infiltration.stat = "infex.txt 2001";
    return b;
}

}  // namespace

TEST(TopmodelInfiltrationStep, ExcessOfASiltLoamFromStepToStep) {
    for (const char* Pm : {"0", "0.5"}) {
        const double share = 1 - std::stod(Pm);
        Basin b(SiltLoam(1, Pm));
        ASSERT_EQ(b.status, 0) << b.Console();
        ASSERT_EQ(b.model->GetActiveFlag(), 1);
        EXPECT_NEAR(b.Grid("hydraulic_conductivity")[1][1], 6.5, 1e-12);
        double** P = b.Grid("precipitation");
        double** infex = b.model->GetInfiltrationExcess();
        double** marker = b.model->GetSaturationMarker();
        for (int c = 1; c <= 4; ++c) P[1][c] = 50;
        P[1][2] = 6;  // not above the conductivity
        b.Step();
        // ponding after 0.16969 of the hour, 29.86 mm infiltrated
        EXPECT_NEAR(infex[1][1], share * (50 - 29.86), 0.005);
        EXPECT_NEAR(P[1][1], 50 - infex[1][1], 1e-12);
        EXPECT_NEAR(b.Grid("fillable_porosity")[1][1], 0.34, 1e-12);
        EXPECT_EQ(marker[1][1], 1);
        EXPECT_EQ(infex[1][2], 0);
        EXPECT_EQ(marker[1][2], 0);
        EXPECT_EQ(P[1][2], 6);
        // the soil model takes the excess as direct runoff
        EXPECT_DOUBLE_EQ(b.Grid("directflow")[1][1], infex[1][1]);
        // glaciers and lakes keep their input
        for (int c : {3, 4}) {
            EXPECT_EQ(infex[1][c], 0) << c;
            EXPECT_EQ(marker[1][c], 0) << c;
            EXPECT_EQ(P[1][c], 50) << c;
        }
        // ponded before: the full conductivity from the start of the step
        for (int c = 1; c <= 4; ++c) P[1][c] = 50;
        b.Step();
        EXPECT_NEAR(infex[1][1], share * (50 - 30.61), 0.005);
        // a dry step ends the ponding
        P[1][1] = 0;
        b.Step();
        EXPECT_EQ(marker[1][1], 0);
        EXPECT_EQ(infex[1][1], 0);
    }
}

TEST(TopmodelInfiltrationStep, ActiveFlags) {
    {
        // 0: nothing read, nothing registered, no excess for the soil model
        Basin b(SiltLoam(0));
        ASSERT_EQ(b.status, 0) << b.Console();
        EXPECT_EQ(b.Index("infiltration_excess"), 0);
        EXPECT_EQ(b.model->GetInfiltrationExcess(), nullptr);
        b.Grid("precipitation")[1][1] = 50;
        b.Step();
        EXPECT_EQ(b.Grid("precipitation")[1][1], 50);
    }
    {
        // 2: set up, but no step of its own
        Basin b(SiltLoam(2));
        ASSERT_EQ(b.status, 0) << b.Console();
        const int infex = b.Index("infiltration_excess");
        ASSERT_GT(infex, 0);
        EXPECT_EQ(b.Index("infiltration_saturation"), infex + 1);
        EXPECT_EQ(b.registry[1].Grid[1][1], 1);
        b.Grid("precipitation")[1][1] = 50;
        b.Step();
        EXPECT_EQ(b.Grid("precipitation")[1][1], 50);
        EXPECT_EQ(b.model->GetInfiltrationExcess()[1][1], 0);
        b.model->FlushStatistics();
        const std::string stat = testsupport::ReadFile(b.dir.file("infex.txt"));
        EXPECT_NE(stat.find("infiltration_model_submodel:Infiltrationueberschuss in mm je Zone  "), std::string::npos)
            << stat;
        b.model->DeleteModule();
        EXPECT_EQ(b.Index("infiltration_excess"), 0);
        EXPECT_EQ(b.Index("infiltration_saturation"), 0);
    }
    {
        // with the soil model off only flag 1 is a contradiction; 2 switches off with it
        BasinSpec off = SiltLoam(2);
        off.soil.flow = 0;
        Basin b(off);
        EXPECT_EQ(b.status, 0) << b.Console();
        EXPECT_EQ(b.model->GetActiveFlag(), 0);
        off.infiltration.flag = 1;
        Basin c(off);
        EXPECT_EQ(c.status, 47);
        EXPECT_TRUE(c.HasEntry(0,
                               "------------ Fehler in der Steuerdatei! ----------------\nDas Infiltrationsmodell kann "
                               "nur ausgefuehrt werden, wenn\nauch das Bodenmodell ausgefuehrt wird."))
            << c.Console();
    }
}

TEST(TopmodelInfiltrationStep, Failures) {
    BasinSpec interval = SiltLoam(1);
    interval.infiltration.minutes = "30";
    Basin a(interval);
    EXPECT_EQ(a.status, 10);
    EXPECT_TRUE(a.HasEntry(0,
                           "Intervall fuer infiltration_model (30 minutes) differs from the time interval for "
                           "soil_model (60 minutes)"))
        << a.Console();

    BasinSpec suction = SiltLoam(1);
    suction.soilTable = "1\n1 siltloam 20 54 1e-6 -5\n";
    Basin b(suction);
    EXPECT_EQ(b.status, 10);
    EXPECT_TRUE(b.HasEntry(0, "the suction (-5) of soil type 1 (siltloam) is negative")) << b.Console();
    // without the step the suction is never used
    suction.infiltration.flag = 2;
    Basin c(suction);
    EXPECT_EQ(c.status, 0) << c.Console();

    BasinSpec section = SiltLoam(1);
    section.infiltration.Pm = "";
    Basin d(section);
    EXPECT_EQ(d.status, 17) << d.Console();

    // values outside their ranges, named with the section and the line; the shares' edges taken
    struct Case {
        std::string minutes, Pm, stat;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"0", "0", "infex.txt 2001", 10, "interval = 0 min is outside its range (0, inf) min"},
        {"60", "-0.1", "infex.txt 2001", 17, "Pm = -0.1 is outside its range [0, 1]"},
        {"60", "1.5", "infex.txt 2001", 17, "Pm = 1.5 is outside its range [0, 1]"},
        {"60", "0.2", "infex.txt 9001", 17, "INFEX statistic code = 9001 is outside its range (-inf, 6999]"},
        {"60", "1", "infex.txt 0", 0, ""},
        {"60", "0", "infex.txt 2001", 0, ""},
    };
    for (const Case& c : cases) {
        BasinSpec spec = SiltLoam(1, c.Pm);
        spec.infiltration.minutes = c.minutes;
        spec.infiltration.stat = c.stat;
        Basin e(spec);
        EXPECT_EQ(e.status, c.code) << c.message << "\n" << e.Console();
        if (c.code != 0) {
            EXPECT_TRUE(e.HasEntry(0, "error in control file, section [infiltration_model], line ")) << e.Console();
            EXPECT_TRUE(e.HasEntry(0, c.message)) << e.Console();
        }
    }

    {
        // the soil model takes the last ten free entries: none is left for the excess grid
        Basin e(SiltLoam(1), false);
        int free = 0;
        for (int i = 1; i < kRegistryFull; ++i) free += e.registry[i].IsFree() ? 1 : 0;
        for (int i = e.registry.FindFreeIndex(); free > 10; i = e.registry.FindFreeIndex(), --free) {
            e.registry[i].Name = "taken" + std::to_string(i);
            e.registry[i].FileName = "taken";
        }
        e.Make();
        EXPECT_EQ(e.status, 12) << e.Console();
        EXPECT_TRUE(e.HasEntry(0, "no free grid in memeory at 1000")) << e.Console();
        e.model.reset();
        for (int i = 1; i < kRegistryFull; ++i)
            if (e.registry[i].Name && e.registry[i].Name->rfind("taken", 0) == 0) e.registry[i] = GridRegistryEntry{};
    }
    {
        // the control file closed under the infiltration's reader: its close fails
        Basin f(SiltLoam(1), false);
        testsupport::ClosingConsole closing(f.cs.console.rdbuf(), f.controlFile + ".intern",
                                            "file infilt, compiled at ");
        std::ostream closingStream(&closing);
        diagnostics_stream ds(f.dir.file("closing.xml"), 4, closingStream);
        f.settings.Messages = &ds;
        f.Make();
        EXPECT_TRUE(closing.Closed());
        EXPECT_EQ(f.status, 11) << f.Console();
        EXPECT_NE(f.Console().find("error closing " + f.controlFile + ".intern"), std::string::npos) << f.Console();
        f.model.reset();
    }
}

TEST(TopmodelInfiltrationStep, WaterInputOfTheSoil) {
    struct Case {
        bool throughfall, snow, precipitation, interceptionFirst;
        const char* bound;
    };
    const Case cases[] = {{true, true, true, false, "throughfall0"},   {true, true, true, true, "snowcover_outflow"},
                          {true, false, true, true, "throughfall0"},   {false, true, true, false, "snowcover_outflow"},
                          {false, false, true, true, "precipitation"}, {false, false, false, false, nullptr}};
    for (const Case& c : cases) {
        BasinSpec spec;
        spec.zones = Line({1, 1});
        spec.precipitation = c.precipitation;
        if (c.throughfall) spec.grids.push_back({"throughfall0", Line({0, 0})});
        if (c.snow) spec.grids.push_back({"snowcover_outflow", Line({0, 0})});
        Basin b(spec, false);
        b.model = std::make_unique<infiltrationsmodellklasse>(b.status, b.settings);
        ASSERT_EQ(b.status, 0) << b.Console();
        if (!c.bound) {
            EXPECT_MODEL_ERROR(b.model->ConnectInfiltrationInput(c.interceptionFirst), 33);
            EXPECT_TRUE(b.HasEntry(0, "One of these data sets has to be present within ")) << b.Console();
            continue;
        }
        b.model->ConnectInfiltrationInput(c.interceptionFirst);
        EXPECT_EQ(b.model->GetWaterInput(), b.Grid(c.bound)) << c.bound;
    }
}
