// Physics of potential evapotranspiration against published references: the combination equation fed
// FAO-56 worked examples 17-19, vapour pressure and air pressure against FAO-56 eq. 7, 11 and 13,
// Hamon against Lu et al. (2005), Wendling in its J/cm^2 form, Haude against the DVWK bound; the
// resistance and radiation edge cases of a vegetation layer.
#include "vegetation/etpphysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace teval::vegetation;

double Rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// FAO-56 Examples 17 (daily, July, Bangkok), 18 (daily, April, Brussels), 19 (hourly 14-15 h, N'Djamena):
// Rn - G converted to mm by the model's latent heat, ra = 208 / u2, rs = 70 s/m, pressure from the elevation.
TEST(CombinationEquation, MatchesFaoWorkedExamples) {
    struct Case {
        const char* name;
        double rn, g, t, deficitKpa, u2, z, minutes, fao, tolerance, model;
    };
    const std::vector<Case> cases = {
        {"example 17", 14.33, 0.14, 30.2, 1.576, 2.0, 2.0, 1440, 5.718, 0.01, 5.763},
        {"example 18", 13.28, 0.0, 16.9, 0.589, 2.079, 100.0, 1440, 3.880, 0.01, 3.887},
        {"example 19", 1.749, 0.175, 38.0, 3.180, 3.3, 8.0, 60, 0.63, 0.02, 0.638},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double available = (c.rn - c.g) * 1e6 / 3600.0 / LatentHeatWhPerMm(c.t);
        const double et = CombinationEvaporation(available, c.t, AirPressure(c.z, c.t), c.deficitKpa * 10.0,
                                                 208.0 / c.u2, 70.0, 1.0, c.minutes);
        EXPECT_LT(Rel(et, c.fao), c.tolerance);
        EXPECT_NEAR(et, c.model, 1e-3);
    }
}

TEST(CombinationEquation, PartsOfTheStepAndTheDeficit) {
    const double t = 15, p = 950, ra = 60, rs = 80;
    // The aerodynamic term scales with the part of the step: two halves with half the radiation each
    // give the whole step, and an hourly step is a 24th of a day at equal forcing per time.
    const double whole = CombinationEvaporation(4.0, t, p, 8.0, ra, rs, 1.0, 1440);
    const double half = CombinationEvaporation(2.0, t, p, 8.0, ra, rs, 0.5, 1440);
    EXPECT_NEAR(2 * half, whole, 1e-12 * whole);
    EXPECT_NEAR(24 * CombinationEvaporation(4.0 / 24, t, p, 8.0, ra, rs, 1.0, 60), whole, 1e-12 * whole);
    // Supersaturated air condenses nothing: a negative deficit counts as none.
    EXPECT_EQ(CombinationEvaporation(1.0, t, p, -3.0, ra, rs, 1.0, 60), CombinationEvaporation(1.0, t, p, 0.0, ra, rs, 1.0, 60));
    // A night loss of radiation with dry air gives a negative value the caller cuts; wet canopy
    // (resistance 0) evaporates more than a transpiring one.
    EXPECT_LT(CombinationEvaporation(-0.5, t, p, 0.0, ra, rs, 1.0, 60), 0.0);
    EXPECT_GT(CombinationEvaporation(1.0, t, p, 5.0, ra, 0.0, 1.0, 60), CombinationEvaporation(1.0, t, p, 5.0, ra, rs, 1.0, 60));
    // Closed surface (rs -> large) evaporates almost nothing.
    EXPECT_LT(CombinationEvaporation(1.0, t, p, 5.0, ra, 1e9, 1.0, 60), 1e-6);
}

TEST(VapourPressure, MatchesFaoEquations11And13) {
    for (double t = 0; t <= 40.0; t += 2.5) {
        SCOPED_TRACE(t);
        const double fao = 0.6108 * std::exp(17.27 * t / (t + 237.3));  // kPa, eq. 11
        const double faoSlope = 4098.0 * fao / ((t + 237.3) * (t + 237.3));  // kPa/K, eq. 13
        EXPECT_LT(Rel(SaturationVapourPressure(t) / 10, fao), 5e-4);
        EXPECT_LT(Rel(SaturationSlope(t) / 10, faoSlope), 2e-3);
    }
    // The slope is the derivative of the curve it goes with (central difference).
    for (double t : {-10.0, 5.0, 25.0}) {
        const double d = (SaturationVapourPressure(t + 0.01) - SaturationVapourPressure(t - 0.01)) / 0.02;
        EXPECT_LT(Rel(SaturationSlope(t), d), 2e-3) << t;
    }
}

TEST(AirPressure, MatchesFaoEquation7UpTo3000m) {
    for (double z = 0; z <= 3000; z += 250)
        for (double t : {0.0, 10.0, 20.0}) {
            const double fao = 101.3 * std::pow((293.0 - 0.0065 * z) / 293.0, 5.26);  // kPa, eq. 7
            EXPECT_LT(Rel(AirPressure(z, t) / 10, fao), 0.015) << z << " m, " << t << " degC";
        }
    EXPECT_DOUBLE_EQ(AirPressure(0, 12), 1013.0);
}

TEST(LatentHeatAndPsychrometer, MatchFaoAndHarrison) {
    // 2.45 MJ/kg at 20 degC (FAO-56), Harrison's 2.501 - 0.002361 T MJ/kg over 0..40 degC; 1 mm = 1 kg/m^2.
    EXPECT_LT(Rel(LatentHeatWhPerMm(20) * 3600 / 1e6, 2.45), 0.005);
    for (double t = 0; t <= 40; t += 10) EXPECT_LT(Rel(LatentHeatWhPerMm(t) * 3600 / 1e6, 2.501 - 0.002361 * t), 1e-3);
    // FAO-56 eq. 8: 0.665e-3 P kPa/K; the model's cp 1.005 and falling latent heat stay within 1.5 %.
    for (double z : {0.0, 1000.0, 2500.0}) {
        const double p = AirPressure(z, 20);
        EXPECT_LT(Rel(PsychrometricConstant(p, 20), 0.665e-3 * p), 0.015) << z;
    }
}

TEST(Hamon, MatchesLuEtAl2005) {
    // 0.1651 Ld rho_sat KPEC, Ld daylength / 12 h, rho_sat = 216.7 es / (T + 273.3), es after Lu (6.108 exp(17.27 T / (T + 237.3))).
    struct Case {
        double t, daylengthHours, kpec, mmPerDay;
    };
    for (const Case& c : std::vector<Case>{{20, 14, 1.2, 3.99318}, {5, 9, 1.0, 0.841057}, {30, 15.5, 1.1, 7.11142}, {-5, 8, 1.0, 0.374419}}) {
        SCOPED_TRACE(c.t);
        const double fd = c.daylengthHours / 24;
        EXPECT_LT(Rel(HamonPotential(1440, c.kpec, fd, c.t, SaturationVapourPressure(c.t)), c.mmPerDay), 1e-3);
        // an hourly step gets a 24th of the day's value at the same day fraction
        EXPECT_NEAR(24 * HamonPotential(60, c.kpec, fd, c.t, SaturationVapourPressure(c.t)),
                    HamonPotential(1440, c.kpec, fd, c.t, SaturationVapourPressure(c.t)), 1e-12);
    }
    EXPECT_EQ(HamonPotential(1440, 1.0, 0.0, 20, SaturationVapourPressure(20)), 0.0);  // no daylight, no evaporation
}

TEST(Wendling, MatchesTheJoulePerSquareCentimetreForm) {
    // 5000 Wh/m^2 = 1800 J/cm^2, fk 1, 20 degC: (0.9 x 1800 + 93) x 42 / (150 x 143).
    EXPECT_NEAR(WendlingPotential(1440, 0.2, 5000, 1.0, 20), 3.354126, 1e-6);
    EXPECT_NEAR(WendlingPotential(1440, 0.2, 5000 * 0.8, 1.0, 20), 2.719720, 1e-6);
    EXPECT_NEAR(24 * WendlingPotential(60, 0.2, 5000, 1.0, 20), WendlingPotential(1440, 0.2, 5000, 1.0, 20), 1e-12);
    EXPECT_EQ(WendlingPotential(1440, 0.2, 0, 0.0, 5), 0.0);
}

TEST(Haude, SaturationOverWaterAndIce) {
    // Sonntag (1990): 23.37 hPa over water at 20 degC, 5.17 hPa over ice at -2 degC (5.28 over water).
    EXPECT_LT(Rel(HaudeSaturationVapourPressure(20), 23.37), 3e-3);
    EXPECT_LT(Rel(HaudeSaturationVapourPressure(-2), 5.17), 3e-3);
    EXPECT_LT(HaudeSaturationVapourPressure(-2), SaturationVapourPressure(-2) - 0.05);
}

TEST(Haude, DrynessAndTheDvwkBound) {
    struct Case {
        const char* name;
        bool humidityGiven;
        double rh, e, es, dryness;
    };
    for (const Case& c : std::vector<Case>{{"humidity given", true, 0.35, 99, 20, 0.65},
                                           {"from vapour pressure", false, 0, 5, 20, 0.75},
                                           {"supersaturated", false, 0, 25, 20, 0.0},
                                           {"negative vapour pressure", false, 0, -1, 20, 1.0}}) {
        EXPECT_DOUBLE_EQ(HaudeDryness(c.humidityGiven, c.rh, c.e, c.es), c.dryness) << c.name;
    }
    // f (es - e) at 14 h: 0.25 x 23.37 hPa x 0.5 below the bound; 9 mm/d cut to 7 (DVWK M 504), also per hour.
    const double es = HaudeSaturationVapourPressure(20);
    EXPECT_NEAR(HaudePotential(1440, es, 0.25, 0.5), 0.25 * es * 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(HaudePotential(1440, 18, 0.5, 1.0), 7.0);
    EXPECT_DOUBLE_EQ(HaudePotential(60, 18, 0.5, 1.0), 7.0 / 24);
}

TEST(Resistances, AerodynamicAndSurfaceEdgeCases) {
    // tall canopy above 2 m roughness: fixed 25 s/m at calm; log profile below it
    EXPECT_DOUBLE_EQ(AerodynamicResistanceTop(2.5, 0), 25.0);
    EXPECT_NEAR(AerodynamicResistanceTop(0.02, 0), 4.72 * std::pow(std::log(1000.0), 2), 1e-9);
    EXPECT_LT(AerodynamicResistanceTop(0.02, 5), AerodynamicResistanceTop(0.02, 1));
    struct Case {
        const char* name;
        double lai, vcf, rsc;
        bool day, openWater;
        double rs;
    };
    const double dayRs = 70 / (1 - std::pow(0.6, 3.0 * 0.8));
    for (const Case& c : std::vector<Case>{{"day", 3, 0.8, 70, true, false, dayRs},
                                           {"night, cuticular only", 3, 0.8, 70, false, false, 1 / (0.0004 * 2.4)},
                                           {"open water keeps the day form", 3, 0.8, 70, false, true, dayRs},
                                           {"bare with canopy resistance, day", 0, 0.8, 70, true, false, 2500},
                                           {"bare with canopy resistance, night", 0, 0.8, 70, false, false, 2500},
                                           {"no cover", 3, 0, 70, true, false, 2500},
                                           {"leaves without resistance", 3, 0.8, 0, true, false, 0},
                                           {"nothing", 0, 0, 0, false, false, 0}}) {
        EXPECT_NEAR(SurfaceResistance(c.lai, c.vcf, c.rsc, c.day, c.openWater), c.rs, 1e-9 * (1 + c.rs)) << c.name;
    }
}

TEST(Radiation, LayersPassOnWhatTheyDoNotAbsorb) {
    // Three layers from the top: absorbed plus the rest below equals what entered each layer, and in sum.
    struct Layer {
        double vcf, ke, lai;
    };
    const std::vector<Layer> layers = {{0.9, 0.5, 4.0}, {0.6, 0.4, 1.5}, {1.0, 0.3, 0.0}};
    const double entering = 7.3;
    double r = entering, absorbedSum = 0;
    for (const Layer& l : layers) {
        const LayerRadiation lr = PassRadiation(r, l.vcf, l.ke, l.lai);
        EXPECT_NEAR(lr.absorbed + lr.remaining, r, 1e-12 * entering);
        EXPECT_GE(lr.absorbed, 0.0);
        absorbedSum += lr.absorbed;
        r = lr.remaining;
    }
    EXPECT_NEAR(absorbedSum + r, entering, 1e-12 * entering);
    EXPECT_EQ(PassRadiation(7.3, 1.0, 0.3, 0.0).absorbed, 0.0);  // no leaves, nothing absorbed
    // A night loss is absorbed (cools) by the layer but never handed down as negative radiation.
    const LayerRadiation night = PassRadiation(-0.4, 0.9, 0.5, 4.0);
    EXPECT_LT(night.absorbed, 0.0);
    EXPECT_EQ(night.remaining, 0.0);
}

TEST(Radiation, LongWaveLossAndCloudiness) {
    // Brunt emissivity at 20 degC, e = 10 hPa, clear sky (s = 1), a whole day: sigma T^4 x 0.2745 x 24 h.
    EXPECT_NEAR(NetLongWaveLoss(20, 10, 0.25, 1.0, 1.0, 1440), 2758.165, 1e-2);
    // overcast keeps the diffuse share c0; the part fraction and step scale linearly
    EXPECT_NEAR(NetLongWaveLoss(20, 10, 0.25, 0.0, 1.0, 1440), 0.25 * 2758.165, 1e-2);
    EXPECT_NEAR(NetLongWaveLoss(20, 10, 0.25, 1.0, 0.5, 60), 2758.165 / 48, 1e-3);
    struct Case {
        double h, cloudiness;
    };
    for (const Case& c : std::vector<Case>{{0.0, 0.997}, {0.1, 1.0}, {1.0, 0.997 + 0.4473 - 1.4059}, {1.01, 0.0}}) {
        EXPECT_NEAR(Cloudiness(c.h), c.cloudiness, 1e-12) << c.h;
    }
}

TEST(ClearSky, BeerLambertThroughTheAirMass) {
    const double zenith[] = {1.0};
    EXPECT_NEAR(ClearSkyRadiation(zenith, 1, 1.0, 0.75, 1013), 1367 * 0.75, 1e-9);
    const double halves[] = {1.0, 1.0};
    EXPECT_NEAR(ClearSkyRadiation(halves, 2, 0.5, 0.75, 1013), 1367 * 0.75, 1e-9);
    const double thirty[] = {0.5};  // air mass 2 at 30 degrees altitude
    EXPECT_NEAR(ClearSkyRadiation(thirty, 1, 1.0, 0.75, 1013), 1367 * 0.75 * 0.75 * 0.5, 1e-9);
    // thinner air on a mountain lets more through
    EXPECT_GT(ClearSkyRadiation(thirty, 1, 1.0, 0.75, 700), ClearSkyRadiation(thirty, 1, 1.0, 0.75, 1013));
    // sub-intervals with the sun just below or on the horizon bring nothing (no negative air mass)
    const double dusk[] = {0.5, -0.001, 0.0};
    EXPECT_NEAR(ClearSkyRadiation(dusk, 3, 1.0, 0.75, 1013), 1367 * 0.75 * 0.75 * 0.5, 1e-9);
}

TEST(ClearSky, TransmissivityPeaksAroundTheWinterSolstice) {
    EXPECT_NEAR(Transmissivity(0.7, 0.05, 12, 20), 0.75, 1e-5);
    EXPECT_NEAR(Transmissivity(0.7, 0.05, 6, 21), 0.65, 1e-5);
    EXPECT_NEAR(Transmissivity(0.7, 0.05, 3, 21), 0.7, 0.005);
}

TEST(MonthlyTables, InterpolateBetweenMidMonthValues) {
    // index 0 = December, 1..12 = January..December, 13 = January
    double t[14];
    for (int m = 1; m <= 12; ++m) t[m] = 10.0 * m;
    t[0] = t[12], t[13] = t[1];
    struct Case {
        const char* name;
        int month, day, monthLength;
        double firstX, lastOffset, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"amplitude, 10 March: from February at -15.5", 3, 10, 31, -15.5, 15, 20 + 10 * 25.5 / 30.5},
             {"Hamon, 20th of a 30-day month: to the next month at 46", 4, 20, 30, -15, 16, 40 + 10 * 4.0 / 30},
             {"amplitude, same date: to the next month at 45", 4, 20, 30, -15.5, 15, 40 + 10 * 4.0 / 29},
             {"mid-month itself", 7, 15, 31, -15, 16, 70},
             {"day after mid-month", 7, 16, 31, -15, 16, 70},
             {"January reaches back to December", 1, 5, 31, -15, 16, 120 - 110 * 20.0 / 30},
             {"December reaches on to January", 12, 31, 31, -15, 16, 120 - 110 * 15.0 / 31}}) {
        EXPECT_NEAR(MidMonthValue(t, c.month, c.day, c.monthLength, c.firstX, c.lastOffset), c.expected, 1e-12) << c.name;
    }
    // a step without a date (no meteorological input) has no month
    EXPECT_TRUE(std::isnan(MidMonthValue(t, 0, 0, 31, -15, 16)));
    EXPECT_TRUE(std::isnan(MidMonthValue(t, 13, 1, 31, -15, 16)));
}

TEST(SunshineThreshold, RootOrTurningPointInTheUnitInterval) {
    struct Case {
        const char* name;
        double cs[4];
        bool ok;
        double threshold;
    };
    for (const Case& c : std::vector<Case>{
             {"cubic: turning point inside, the other above 1", {0.072, -0.808, 1.749, -0.239}, true, 0.243103},
             {"linear", {0.1, -0.5, 0, 0}, true, 0.2},
             {"linear, root 1.2", {0.6, -0.5, 0, 0}, false, 0},
             {"quadratic: roots 0.2 and 0.5, larger first", {0.1, -0.7, 1.0, 0}, true, 0.5},
             {"quadratic: double root 0.3", {0.09, -0.6, 1.0, 0}, true, 0.3},
             {"quadratic: no real root", {1.0, 0.0, 1.0, 0}, false, 0},
             {"constant", {0.3, 0, 0, 0}, false, 0}}) {
        double x = -1;
        EXPECT_EQ(SunshineThreshold(c.cs, x), c.ok) << c.name;
        if (c.ok) {
            EXPECT_NEAR(x, c.threshold, 1e-6) << c.name;
        }
    }
}

}  // namespace
