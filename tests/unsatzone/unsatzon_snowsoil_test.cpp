// The snow model and the soil columns on one basin, stepped as the driver steps them: the snow model's
// step, the soil's sub-step with its cell solver, the snow model's closing work. Snow falls, then rain
// falls on it and it melts; the snow lies in layers on the soil columns and water ponds on them. Per
// cell and step the precipitation equals the change of soil water, snow levels and pond plus the direct
// runoff and interflow: nothing is lost in the hand-overs between snow, snow levels, pond and soil.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "snow/snowmod.h"
#include "tests/snow/snow_basin.h"
#include "tests/unsatzone/cell_basin.h"
#include "unsatzone/unsatzon.h"

using namespace cellbasin;

namespace {

const char* kHeat =
    "[heat_transfer]\n1 switch\n11 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\nthawdepth\n0\nse.stk\n0\n";

// Three levels of 0.1 m at 300 kg/m3 whose wet snow drains sideways (drainage density 2.5).
std::string LayeredSnowSection() {
    std::string t = "[LayeredSnowModel]\n1 on\n0 method\n0.5 max density\n0.6 max density\n-1.5 offset\n"
                    "2.5 drainage density\n0.1 holding capacity\n1.0 se\n0.9 se soil\n";
    const char* names[10] = {"swes",   "swel",   "tsnow",  "thsnow",  "hhsnow",
                             "hgsnow", "qsnow",  "dzsnow", "rhosnow", "upper"};
    for (const char* n : names) t += std::string(n) + ".stk\n0\n";
    return t +
           "[LayeredSnowProperties]\n1 types\n1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; "
           "theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300; }\n";
}

struct Column {
    double soil, snow, pond;
};

struct SnowSoilBasin {
    CellBasin b{2, 3, 10, 0.1, kLoam};
    TestGrid *air, *wind, *humidity, *radiation, *cloudiness;
    std::unique_ptr<schneemodellklasse> snow;

    explicit SnowSoilBasin(bool ponding) {
        air = &b.Add("temperature", -6);
        wind = &b.Add("wind_speed", 2);
        humidity = &b.Add("air_humidity", 0.8);
        radiation = &b.Add("AspectCorrectedGlobalRadiation", 50);
        cloudiness = &b.Add("cloudiness", 0.6);
        b.Add("T_Lower_Boundary_Condition", 0);
        if (ponding) b.Add("max_ponding_storage", 0.005);  // m: ponds of up to 5 mm
        b.s.Latitude = 47.5;
        b.s.Longitude = 11;
        b.s.ReferenceMeridian = 15;
        // the degree-day snow model (method 1) before the soil, as the driver creates them
        snowbasin::Section sec;
        sec.method = 1;
        std::string soil = SectionText(3, 30, kHeat + LayeredSnowSection());
        if (ponding) soil.replace(soil.find("\n0 pond\n"), 8, "\n1 pond\n");
        b.s.ControlFile =
            b.dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text() + "[lake_model]\n1 flow\n" + soil);
        int status = -1;
        snow = std::make_unique<schneemodellklasse>(status, b.s);
        EXPECT_EQ(status, 0) << b.Console();
        snow->ConnectCanopySnow(0);
        b.m = std::make_unique<unsatzonmodellklasse>(status, b.s);
        EXPECT_EQ(status, 0) << b.Console();
        b.m->ConnectInfiltrationInput(false);
        snow->SetHeatTransferFlag(1);
        EXPECT_EQ(snow->ConnectLayeredSnow(1, b.m->GetSnowProperties(), b.m->GetTOffsetFreshSnow()), 1);
        b.m->SetSubStepCount(1);
        status = -1;
        b.m->InitTracerStatistics(status, 0, nullptr, b.links.Entries(), b.links.Count());
        EXPECT_EQ(status, 0) << b.Console();
        EXPECT_TRUE(b.m->InitSoilTemperatures());
    }
    ~SnowSoilBasin() {
        if (b.m) b.m->DeleteModule();
        if (snow) snow->DeleteModule();
    }
    Column Held(int r, int c) {
        double levels = 0;
        for (int L = 1; L <= 3; ++L)
            levels += b.Stack("SnowWaterEquivalentSolid")[r][c][L] + b.Stack("SnowWaterEquivalentLiquid")[r][c][L];
        double** pond = b.Grid("ponding_storage");
        return {b.Storage(r, c), levels, pond && pond[r][c] > 0 ? pond[r][c] : 0.0};
    }
};

}  // namespace

TEST(SnowAndSoil, SnowLevelsPondAndSoilKeepEveryCellsWaterInEveryStep) {
    for (bool ponding : {true, false}) {
        SCOPED_TRACE(ponding ? "ponding" : "no ponding");
        SnowSoilBasin s(ponding);
        CellBasin& b = s.b;
        ASSERT_FALSE(::testing::Test::HasFailure());
        double snowHeld = 0, pondHeld = 0, runoff = 0;
        for (int step = 0; step < 36; ++step) {
            const int hour = step % 24, day = 2 + step / 24;
            // twelve hours of snowfall in the cold, then rain on the pack in the warmth
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    s.air->get()[r][c] = step < 12 ? -6.0 + 0.2 * c : 3.0 + r + c;
                    b.rain->get()[r][c] = step < 12 ? 4.0 + r : (step < 24 ? 6.0 * c : 0.5 * (step % 3));
                }
            std::vector<Column> before;
            std::vector<double> precipitation;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    before.push_back(s.Held(r, c));
                    precipitation.push_back(b.rain->get()[r][c]);
                }
            s.snow->Step(0, hour, day, 3, 2020);
            b.m->StartStep(0, hour, day, 3, 2020);
            b.m->Substep(0, hour, day, 3, 2020);
            s.snow->FinishStep(0, hour, day, 3, 2020);
            std::size_t i = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c, ++i) {
                    const Column now = s.Held(r, c), was = before[i];
                    const double direct = b.Grid("directflow")[r][c], inter = b.Grid("interflow")[r][c];
                    const double base = b.Grid("baseflow") ? b.Grid("baseflow")[r][c] : 0.0;
                    EXPECT_NEAR(precipitation[i],
                                (now.soil - was.soil) + (now.snow - was.snow) + (now.pond - was.pond) + direct + inter +
                                    base,
                                1e-9)
                        << "step " << step << " cell " << r << " " << c << ": soil " << now.soil - was.soil
                        << ", snow " << now.snow - was.snow << ", pond " << now.pond - was.pond << ", direct "
                        << direct;
                    snowHeld = std::max(snowHeld, now.snow);
                    pondHeld = std::max(pondHeld, now.pond);
                    runoff += direct;
                }
            if (HasFailure()) return;
        }
        // the weather built a pack, melted it, filled the ponds to their maximum and ran water off
        EXPECT_GT(snowHeld, 20);
        EXPECT_NEAR(pondHeld, ponding ? 5.0 : 0.0, 1e-9);
        EXPECT_GT(runoff, 1);
    }
}
