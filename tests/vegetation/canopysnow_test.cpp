// Canopy snow physics: phase split, the step with its mass balance and edge cases, the formulas
// against published values, and the canopy temperature against an independent root finder.
#include "vegetation/canopysnow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace teval::vegetation;

namespace {

// Brent's method (Brent 1973, ch. 4) on [a, b] with f(a) f(b) < 0.
double Brent(const std::function<double(double)>& f, double a, double b, double tol) {
    double fa = f(a), fb = f(b);
    if (std::fabs(fa) < std::fabs(fb)) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    double c = a, fc = fa, d = b - a;
    bool bisected = true;
    for (int i = 0; i < 200 && fb != 0 && std::fabs(b - a) > tol; ++i) {
        double s;
        if (fa != fc && fb != fc) {
            s = a * fb * fc / ((fa - fb) * (fa - fc)) + b * fa * fc / ((fb - fa) * (fb - fc)) +
                c * fa * fb / ((fc - fa) * (fc - fb));
        } else {
            s = b - fb * (b - a) / (fb - fa);
        }
        const double lo = (3 * a + b) / 4;
        const bool outside = !((s > lo && s < b) || (s < lo && s > b));
        if (outside || (bisected && std::fabs(s - b) >= std::fabs(b - c) / 2) ||
            (!bisected && std::fabs(s - b) >= std::fabs(c - d) / 2)) {
            s = (a + b) / 2;
            bisected = true;
        } else {
            bisected = false;
        }
        const double fs = f(s);
        d = c;
        c = b;
        fc = fb;
        if (fa * fs < 0) {
            b = s;
            fb = fs;
        } else {
            a = s;
            fa = fs;
        }
        if (std::fabs(fa) < std::fabs(fb)) {
            std::swap(a, b);
            std::swap(fa, fb);
        }
    }
    return b;
}

double BalanceAt(CanopySnowState s, double tc) {
    s.canopyTemperature = tc;
    return s.EnergyBalance();
}

// A cell in winter after the canopy step: air at ta, snow on the ground.
CanopySnowState WinterCell(double ta, double radiation, double wind, double previousCanopy) {
    CanopySnowState s;
    s.airTemperature = ta;
    s.relativeHumidity = 80;
    s.globalRadiation = radiation;
    s.windSpeed = wind;
    s.cloudCover = 0.4;
    s.effectiveLAI = 3;
    s.Step();
    s.snowSurfaceTemperature = 270;
    s.aboveCanopyRadiation = radiation;
    s.snowAlbedo = 0.8;
    s.canopyAlbedo = 0.2;
    s.canopyTemperature = s.airTemperature + 0.5;
    s.previousCanopyTemperature = previousCanopy;
    return s;
}

}  // namespace

TEST(CanopySnowPhysics, PrecipitationPhaseSplit) {
    struct Case {
        double t, t0, dt, p, snow, rain;
    };
    const Case cases[] = {
        {3, 1, 2, 10, 0, 10},     // at T0 + dT: all rain
        {-1, 1, 2, 10, 10, 0},    // at T0 - dT: all snow
        {1, 1, 2, 10, 5, 5},      // in the middle: half
        {2, 1, 2, 8, 2, 6},       // fraction (T0 + dT - T) / 2dT = 0.25
        {0, 0, 0, 4, 4, 0},       // dT 0 at T0: all snow, no division
        {0.01, 0, 0, 4, 0, 4},    // dT 0 above T0: all rain
        {-30, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double snow = -1, rain = -1;
        SplitPrecipitationPhase(snow, rain, c.t, c.t0, c.dt, c.p);
        EXPECT_DOUBLE_EQ(snow, c.snow) << c.t;
        EXPECT_DOUBLE_EQ(rain, c.rain) << c.t;
    }
}

TEST(CanopySnowPhysics, FormulasAgainstPublishedValues) {
    // Magnus forms against Goff-Gratch: 23.37 hPa over water at 20 degC, 2.595 hPa over ice at -10 degC
    EXPECT_NEAR(VapourPressure(293.15, 100), 23.37, 0.005 * 23.37);
    EXPECT_NEAR(VapourPressure(263.15, 100), 2.595, 0.005 * 2.595);
    EXPECT_NEAR(VapourPressure(293.15, 50), 23.37 / 2, 0.005 * 23.37);
    // canopy closure (Pomeroy et al. 2002)
    EXPECT_NEAR(CanopyClosure(0.5), 0.349, 5e-4);
    EXPECT_DOUBLE_EQ(CanopyClosure(4.72), 1.0);
    EXPECT_LT(CanopyClosure(4.6), 1.0);
    EXPECT_DOUBLE_EQ(CanopyClosure(5), 1.0);
    EXPECT_DOUBLE_EQ(CanopyClosure(0.1), 0.0);
    // particle mass of the sublimation model (Pomeroy et al. 1998)
    const double sphere = 4.0 / 3.0 * M_PI * std::pow(0.5e-3, 3) * 917;
    EXPECT_NEAR(kIceParticleMass / sphere, 1.0, 1e-5);
    EXPECT_NEAR(kIceParticleMass, 4.8014e-7, 1e-11);
    // long-wave cloud factors: precipitation, overcast, clear and between
    const double clear = IncomingLongWave(273.15, 100, 0, 0);
    EXPECT_NEAR(clear, 5.67e-8 * std::pow(273.15, 4) * (0.61 + 0.05 * std::sqrt(6.112)), 1e-9);
    EXPECT_DOUBLE_EQ(IncomingLongWave(273.15, 100, 1, 0.5) / clear, 1 + 0.24 * 0.25);
    EXPECT_DOUBLE_EQ(IncomingLongWave(273.15, 100, 0, 0.6) / clear, 1 + 0.2 * 0.36);
    EXPECT_DOUBLE_EQ(IncomingLongWave(273.15, 100, 0, 0.2) / clear, 1 + 0.08 * 0.04);
    EXPECT_DOUBLE_EQ(IncomingLongWave(273.15, 100, 0, 0.4) / clear, 1 + 0.17 * 0.16);
    // aerodynamic resistance: a calm air counts as 0.01 m/s
    EXPECT_DOUBLE_EQ(AerodynamicResistance(10, 0), AerodynamicResistance(10, 0.01));
    EXPECT_NEAR(AerodynamicResistance(10, 2), std::pow(std::log(8.3 / 1.23), 2) / 0.32, 1e-12);
    EXPECT_NEAR(CanopyMeltRate(274.16, 0.025, 0.005, 0.5, 100, 3600.7), 0.025 + 0.25, 1e-12);
}

TEST(CanopySnowPhysics, StepClosesTheCanopyMassBalance) {
    struct Case {
        const char* what;
        double t, snowfall, rainfall, previousLoad, radiation, wind, rh, lai;
    };
    const Case cases[] = {
        {"fresh snow on an empty canopy", 265, 6, 0, 0, 50, 2, 85, 3},
        {"snow on a loaded canopy", 268, 3, 0, 12, 0, 4, 95, 4},
        {"melting load with rain", 277, 0, 4, 8, 300, 1, 70, 3},
        {"dry sunny load sublimating", 263, 0, 0, 5, 500, 6, 40, 2},
        {"load above a smaller capacity", 260, 1, 0, 30, 0, 1, 90, 1},
        {"mixed precipitation near zero", 273.5, 2, 2, 3, 100, 3, 99, 5},
    };
    for (const Case& c : cases) {
        CanopySnowState s;
        s.airTemperature = c.t;
        s.snowfall = c.snowfall;
        s.rainfall = c.rainfall;
        s.precipitationAmount = c.snowfall + c.rainfall;
        s.previousLoad = c.previousLoad;
        s.globalRadiation = c.radiation;
        s.windSpeed = c.wind;
        s.relativeHumidity = c.rh;
        s.effectiveLAI = c.lai;
        s.age = 1;
        s.Step();
        const double p = c.snowfall + c.rainfall;
        EXPECT_NEAR(s.snowfall + s.rainfall + (s.load - c.previousLoad) + s.sublimation, p, 1e-12 * (1 + p))
            << c.what;
        EXPECT_GE(s.load, 0) << c.what;
        EXPECT_GE(s.sublimation, 0) << c.what;
        EXPECT_GE(s.snowfall, 0) << c.what;
        EXPECT_LE(s.relativeHumidity, 100) << c.what;
        EXPECT_DOUBLE_EQ(s.aboveAirTemperature, c.t) << c.what;
    }
}

TEST(CanopySnowPhysics, StepEdgeCases) {
    // 0.5 mm in an hour is not fresh snow (the threshold is 0.50004 mm/h): the albedo keeps ageing
    {
        CanopySnowState s;
        s.airTemperature = 265;
        s.snowfall = 0.5;
        s.previousLoad = 5;
        s.canopySnowAlbedo = 0.6;
        s.age = 2;
        s.Step();
        EXPECT_NEAR(s.canopySnowAlbedo, 0.1 + 0.5 * std::exp(-0.1 * 3600 / 86400.0), 1e-12);
        EXPECT_NEAR(s.age, 2 + 1 / 24.0, 1e-12);
    }
    // 0.6 mm is: fresh albedo 0.8, age from 0
    {
        CanopySnowState s;
        s.airTemperature = 265;
        s.snowfall = 0.6;
        s.canopySnowAlbedo = 0.3;
        s.age = 2;
        s.Step();
        EXPECT_DOUBLE_EQ(s.canopySnowAlbedo, 0.8);
        EXPECT_NEAR(s.age, 1 / 24.0, 1e-12);
    }
    // a small load melting completely: load 0, minimum albedo, age 0; 1/3.3 drips, 2.3/3.3 falls as snow
    {
        CanopySnowState s;
        s.airTemperature = 285;
        s.previousLoad = 0.05;
        s.canopySnowAlbedo = 0.5;
        s.age = 3;
        s.globalRadiation = 400;
        s.relativeHumidity = 100;
        s.Step();
        EXPECT_EQ(s.load, 0.0);
        EXPECT_DOUBLE_EQ(s.canopySnowAlbedo, 0.1);
        EXPECT_EQ(s.age, 0.0);
        const double released = s.drip + s.unloadedSnow;
        EXPECT_NEAR(s.drip, released / 3.3, 1e-15);
        EXPECT_NEAR(s.unloadedSnow, released * 2.3 / 3.3, 1e-15);
        EXPECT_NEAR(released + s.sublimation, 0.05, 1e-15);
        EXPECT_DOUBLE_EQ(s.rainfall, s.drip);
        EXPECT_DOUBLE_EQ(s.relativeHumidity, 100);
    }
    // no snowfall and no load: nothing held, albedo reset, the liquid output is the rain
    {
        CanopySnowState s;
        s.airTemperature = 280;
        s.rainfall = 3;
        s.precipitationAmount = 3;
        s.canopySnowAlbedo = 0.6;
        s.age = 4;
        s.Step();
        EXPECT_EQ(s.load, 0.0);
        EXPECT_EQ(s.sublimation, 0.0);
        EXPECT_EQ(s.drip, 0.0);
        EXPECT_DOUBLE_EQ(s.rainfall, 3);
        EXPECT_EQ(s.snowfall, 0.0);
        EXPECT_DOUBLE_EQ(s.canopySnowAlbedo, 0.1);
        EXPECT_EQ(s.age, 0.0);
    }
    // sub-canopy climate: short-wave through the canopy, wind exp(-0.36 LAI), humidity raised by closure
    {
        CanopySnowState s;
        s.airTemperature = 270;
        s.globalRadiation = 200;
        s.windSpeed = 3;
        s.relativeHumidity = 60;
        s.effectiveLAI = 2;
        s.Step();
        EXPECT_NEAR(s.globalRadiation, 200 * std::exp(-0.82), 1e-12);
        EXPECT_NEAR(s.windSpeed, 3 * std::exp(-0.72), 1e-12);
        EXPECT_NEAR(s.relativeHumidity, 60 * (1 + 0.1 * CanopyClosure(2)), 1e-12);
        EXPECT_DOUBLE_EQ(s.aboveWindSpeed, 3);
        EXPECT_DOUBLE_EQ(s.aboveRelativeHumidity, 60);
    }
}

TEST(CanopySnowPhysics, CanopyTemperatureAgreesWithAnIndependentRootFinder) {
    struct Case {
        double ta, radiation, wind, previousCanopy;
    };
    const Case cases[] = {{263, 0, 1, 263},  {268, 300, 3, 268}, {272, 600, 0.5, 260}, {250, 100, 8, 255},
                          {275, 800, 0, 280}, {260, 50, 2, 240},  {245, 0, 5, 250}};
    int rooted = 0;
    for (const Case& c : cases) {
        CanopySnowState s = WinterCell(c.ta, c.radiation, c.wind, c.previousCanopy);
        const double b1 = BalanceAt(s, 240), b2 = BalanceAt(s, 350);
        CanopySnowState found = s;
        CanopyTemperature(found);
        if (b1 * b2 >= 0) {
            EXPECT_EQ(found.energyBalance, kNoCanopyRoot);
            EXPECT_DOUBLE_EQ(found.canopyTemperature, s.airTemperature);
            continue;
        }
        ++rooted;
        const double root = Brent([&](double t) { return BalanceAt(s, t); }, 240, 350, 1e-12);
        // slope of the balance near the root
        const double slope = (BalanceAt(s, root + 1e-3) - BalanceAt(s, root - 1e-3)) / 2e-3;
        EXPECT_LT(std::fabs(found.energyBalance), 1.0) << c.ta;
        EXPECT_NEAR(found.energyBalance, BalanceAt(s, found.canopyTemperature), 1e-9);
        EXPECT_NEAR(found.canopyTemperature, root, 1.0 / std::fabs(slope) + 1e-9) << c.ta;
        EXPECT_DOUBLE_EQ(found.canopyAirDifference, found.canopyTemperature - s.aboveAirTemperature);
        const double d = std::clamp(0.35 + 0.29 * std::log(3.0), 0.0, 1.0);
        const double above = IncomingLongWave(s.aboveAirTemperature, s.aboveRelativeHumidity, 0, 0.4);
        EXPECT_NEAR(found.longWave, (1 - d) * above + d * 5.5566e-8 * std::pow(found.canopyTemperature, 4), 1e-9);
    }
    EXPECT_GE(rooted, 5);
}

TEST(CanopySnowPhysics, BalanceWithoutSignChangeKeepsTheMarkerAtAirTemperature) {
    // a canopy heated by an enormous radiation stays warmer than 350 K could balance
    CanopySnowState s = WinterCell(270, 0, 1, 270);
    s.aboveCanopyRadiation = 1e6;
    ASSERT_GT(BalanceAt(s, 240) * BalanceAt(s, 350), 0);
    CanopyTemperature(s);
    EXPECT_EQ(s.energyBalance, kNoCanopyRoot);
    EXPECT_DOUBLE_EQ(s.canopyTemperature, s.airTemperature);
    EXPECT_DOUBLE_EQ(s.canopyAirDifference, s.airTemperature - s.aboveAirTemperature);
}
