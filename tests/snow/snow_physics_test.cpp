// Point physics of the snow cover against published references (Murphy and Koop 2005 vapour pressures,
// CODATA Stefan-Boltzmann, ICAO standard atmosphere), against roots found by bisection (surface
// temperature, wet bulb), against closed forms of the degree-day method, and the water balance of one
// cell for every method.
#include "snow/snow_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace teval::snow;

double Rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

TEST(SnowVapourPressure, MatchesMurphyKoop) {
    struct Case {
        double t, reference;
    };
    // Murphy and Koop (2005), eq. 7 (ice) and 10 (water), hPa
    const std::vector<Case> ice = {{0, 6.1115}, {-10, 2.5990}, {-20, 1.0325}, {-30, 0.3801}, {-40, 0.1284}};
    const std::vector<Case> water = {{0.01, 6.1165}, {10, 12.28}, {20, 23.39}, {30, 42.47}};
    for (const auto& c : ice) {
        SCOPED_TRACE(c.t);
        EXPECT_LT(Rel(SatVapourPressureAir(c.t), c.reference), 0.002);
        EXPECT_LT(Rel(SatVapourPressureSurface(c.t), c.reference), 0.002);
        if (c.t >= -20) {
            EXPECT_LT(Rel(SatVapourPressureIce(c.t), c.reference), 0.005);
        }
    }
    for (const auto& c : water) {
        SCOPED_TRACE(c.t);
        EXPECT_LT(Rel(SatVapourPressureAir(c.t), c.reference), 0.002);
    }
    // no pole anywhere in the range a snow surface can reach
    for (double t = -100; t <= 0; t += 0.5) EXPECT_TRUE(std::isfinite(SatVapourPressureSurface(t)) && SatVapourPressureSurface(t) < 6.2);
}

TEST(SnowRadiationAndPressure, MatchReferenceValues) {
    EXPECT_NEAR(LongWaveOut(273.16, 1.0), 315.68, 0.01);
    EXPECT_NEAR(LongWaveOut(273.16, 1.0), 315.70, 0.05);  // CODATA sigma 5.670374e-8
    EXPECT_NEAR(LongWaveOut(273.16, 0.5), 315.68 / 2, 0.01);
    EXPECT_NEAR(StandardPressure(1000), 898.76, 0.01);
    EXPECT_NEAR(StandardPressure(1000), 898.75, 0.02);  // ICAO
    EXPECT_NEAR(StandardPressure(0), 1013.25, 1e-12);
}

double PsychrometerRoot(double t, double e, double p) {
    double lo = -120, hi = t + 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (PsychrometerResidual(mid, t, e, p) > 0 ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

TEST(SnowWetBulb, MeltDecisionAgreesWithThePsychrometerRoot) {
    int checked = 0;
    for (double z : {0.0, 1500.0, 3000.0}) {
        const double p = StandardPressure(z);
        for (double t = 0.05; t <= 12; t += 0.35) {
            for (double rh = 0.1; rh <= 1.0001; rh += 0.05) {
                const double e = SatVapourPressureAir(t) * rh;
                const double root = PsychrometerRoot(t, e, p);
                const double tw = WetBulbTemperature(t, e, p);
                ASSERT_TRUE(std::isfinite(tw));
                if (std::fabs(root) <= 0.025) continue;
                ++checked;
                EXPECT_EQ(tw > 0, root > 0) << "T " << t << " rh " << rh << " z " << z << " root " << root << " tw " << tw;
            }
        }
    }
    EXPECT_GT(checked, 1000);
    // dry air: a finite, very cold wet bulb instead of the logarithm of zero
    for (double t : {-5.0, 0.5, 10.0}) {
        const double tw = WetBulbTemperature(t, 0.0, 1013.25);
        EXPECT_TRUE(std::isfinite(tw));
        EXPECT_LT(tw, t);
    }
}

SnowParameters Params(int method) {
    SnowParameters p;
    p.method = method;
    p.t0r = 0.5;
    p.transzone = 1.0;
    p.t0 = 0.0;
    p.crfr = 0.5;
    p.ddf = 3.0;
    p.c0 = 2.0;
    p.c1 = 0.5;
    p.rmf = 2.5;
    p.timestepMinutes = 60;
    return p;
}

SnowForcing Forcing() {
    SnowForcing f;
    f.wind = 2.0;
    f.relativeHumidity = 0.7;
    f.cloudiness = 0.4;
    f.radiation = 150;
    f.albedo = 0.7;
    f.elevation = 800;
    f.vapourPressure = 5.0;
    f.depositionIndex = 0.2;
    return f;
}

double ColdRoot(const SnowParameters& p, const SnowForcing& f, double t, double rain, double snow) {
    double lo = 100, hi = 320;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        const double eb = SurfaceEnergyBalance(p, f, t, mid, SatVapourPressureSurface(mid - kZeroCelsius), rain, snow).total;
        (eb > 0 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// The surface temperature of a dry pack under cold air closes the energy balance, unless the root lies
// more than 13 K below the air or above the melting point, where the limits hold.
TEST(SnowColdBranch, SurfaceTemperatureClosesTheBalanceOrSitsAtALimit) {
    const SnowParameters p = Params(5);
    int closed = 0, limited = 0;
    for (double t : {-25.0, -12.0, -4.0, -0.5, 0.0}) {
        for (double rad : {0.0, 80.0, 400.0}) {
            for (double rh : {0.2, 0.6, 1.0}) {
                for (double wind : {0.0, 3.0, 10.0}) {
                    SnowForcing f = Forcing();
                    f.radiation = rad;
                    f.relativeHumidity = rh;
                    f.wind = wind;
                    SnowCellState s;
                    s.solid = 80;
                    s.packTemperature = 265;
                    s.surfaceTemperature = 264;
                    LayerHandOvers layers;
                    EXPECT_EQ(SnowCellStep(p, f, t, 1.0, 0.0, false, s, layers), 0.0);
                    const double root = ColdRoot(p, f, t, 0, 0);
                    const double tk = t + kZeroCelsius;
                    SCOPED_TRACE(testing::Message() << "T " << t << " R " << rad << " rh " << rh << " u " << wind);
                    if (root < tk - 13) {
                        EXPECT_NEAR(s.surfaceTemperature, tk - 13, 1e-9);
                        ++limited;
                    } else if (root > kZeroCelsius) {
                        EXPECT_EQ(s.surfaceTemperature, kZeroCelsius);
                        ++limited;
                    } else {
                        EXPECT_NEAR(s.surfaceTemperature, root, 0.05);
                        ++closed;
                    }
                    EXPECT_EQ(s.energyBalance, 0.0);
                    EXPECT_LE(s.packTemperature, kZeroCelsius);
                }
            }
        }
    }
    EXPECT_GT(closed, 50);
    EXPECT_GT(limited, 5);
}

TEST(SnowColdBranch, SearchEndsWithinItsBudget) {
    const SnowParameters p = Params(5);
    SnowForcing f = Forcing();
    double eb = 0;
    int n = 0;
    SurfaceTemperatureSearch(p, f, -10, 263.16 - 2, 0, 0, false, eb, n);
    EXPECT_LE(n, 151);
    EXPECT_LE(std::fabs(eb), 0.25);
    SurfaceTemperatureSearch(p, f, -10, 200, 0, 0, true, eb, n);
    EXPECT_EQ(n, 1);
}

TEST(SnowDegreeDay, ClosedForms) {
    // split: the middle of the upper half of the transition zone is a quarter snow; no zone is a step
    EXPECT_DOUBLE_EQ(SnowShare(0.5 + 0.5, 0.5, 1.0, false), 0.25);
    EXPECT_EQ(SnowShare(0.5, 0.5, 0.0, false), 1.0);
    EXPECT_EQ(SnowShare(0.5000001, 0.5, 0.0, false), 0.0);
    EXPECT_EQ(SnowShare(-20, 0.5, 1.0, true), 0.0);

    // cold enough for both: everything stays in the pack, no melt, no refreezing
    for (int method : {1, 2, 8, 9, 10, 12, 13, 14}) {
        SCOPED_TRACE(method);
        SnowParameters p = Params(method);
        SnowForcing f = Forcing();
        f.precipitation = 4.0;
        SnowCellState s;
        s.solid = 10;
        s.liquid = 1;
        LayerHandOvers layers;
        EXPECT_EQ(SnowCellStep(p, f, -0.5, 1.0, 0.0, false, s, layers), 0.0);
        const double snow = (method == 9 || method == 10 || method == 13 || method == 14) ? 4.0 * 1.2 : 4.0;
        EXPECT_NEAR(s.solid, 10 + snow, 1e-12);
        EXPECT_EQ(s.liquid, 1.0);
        EXPECT_EQ(s.rainAmount, 0.0);
    }

    // constant T above T0: S mm melt out after ceil(S spd / (DDF (T - T0))) steps; at capacity the pack
    // loses melt (1 + CWH) per step
    struct Case {
        double s, t, ddf, minutes;
    };
    for (const Case& c : std::vector<Case>{{50, 4, 3, 60}, {12.5, 1.5, 5, 1440}, {100, 10, 2.5, 180}}) {
        SnowParameters p = Params(1);
        p.ddf = c.ddf;
        p.timestepMinutes = c.minutes;
        const double spd = 1440 / c.minutes, cwh = 0.1, perStep = c.ddf * (c.t - p.t0) / spd;
        const int expected = static_cast<int>(std::ceil(c.s * spd / (c.ddf * (c.t - p.t0))));
        SnowCellState s;
        s.solid = c.s;
        s.liquid = cwh * c.s;
        int steps = 0;
        while (s.solid > 0 && steps < 100000) {
            SnowForcing f = Forcing();
            LayerHandOvers layers;
            const double before = s.solid + s.liquid;
            const double m = SnowCellStep(p, f, c.t, 1.0, 0, false, s, layers);
            double moved = 0, meltOut = 0;
            const double out = MeltTransfer(m, cwh, s.solid, s.liquid, moved, meltOut);
            ++steps;
            if (s.solid > 0) {
                EXPECT_NEAR(out, perStep * (1 + cwh), 1e-9);
                EXPECT_NEAR(before - (s.solid + s.liquid), perStep * (1 + cwh), 1e-9);
            }
            EXPECT_EQ(meltOut, out);
        }
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(s.liquid, 0.0);
    }
}

TEST(SnowSeasonalFactor, ExtremesAndMean) {
    const double lo = 1.2, hi = 3.4;
    EXPECT_NEAR(SeasonalFactor(21, 3, lo, hi), (lo + hi) / 2, 1e-12);  // day 80
    const double top = SeasonalFactor(20, 6, lo, hi), bottom = SeasonalFactor(20, 12, lo, hi);  // 171, 354
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= 28; ++day) {
            EXPECT_LE(SeasonalFactor(day, month, lo, hi), top);
            EXPECT_GE(SeasonalFactor(day, month, lo, hi), bottom);
        }
    EXPECT_GT(top, SeasonalFactor(19, 6, lo, hi));
    EXPECT_GT(top, SeasonalFactor(21, 6, lo, hi));
    EXPECT_LT(bottom, SeasonalFactor(19, 12, lo, hi));
    EXPECT_LT(bottom, SeasonalFactor(21, 12, lo, hi));
}

TEST(SnowMonthlyRow, MidMonthInterpolation) {
    // December (index 0 and 12), January .. November, January again (13)
    const double row[14] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1};
    struct Case {
        int day, month, length;
        double value;
    };
    const std::vector<Case> cases = {
        {15, 1, 31, 1.0},               // at the previous month's -15 .. 15: reaches January at 15
        {16, 1, 31, 1.0},               // at 16 the current month's value
        {1, 3, 31, 2 + 16.0 / 30},      // between February (-15) and March (15)
        {31, 1, 31, 1 + 15.0 / 31},     // towards February at length + 16
        {31, 12, 31, 12 - 11 * 15.0 / 31},
        {1, 1, 31, 12 - 11 * 16.0 / 30},
    };
    for (const auto& c : cases) EXPECT_NEAR(MonthlyValue(row, c.day, c.month, c.length), c.value, 1e-12) << c.day << "." << c.month;
}

// Two calls of weights 0.3 and 0.7 with equal forcing give one call of weight 1: melt through the
// warmed pack, sublimation through the energy of the call.
TEST(SnowEnergyBalance, SplitIntoNightAndDayGivesTheWholeStep) {
    struct Case {
        const char* name;
        double t, rh;
        bool melts;
    };
    for (const Case& c : std::vector<Case>{{"wet bulb above 0", 6.0, 0.6, true}, {"wet bulb below 0", 1.5, 0.2, false}}) {
        SCOPED_TRACE(c.name);
        const SnowParameters p = Params(5);
        SnowForcing f = Forcing();
        f.relativeHumidity = c.rh;
        f.radiation = 300;
        auto run = [&](const std::vector<double>& weights, double& melt, double& subl) {
            SnowCellState s;
            s.solid = 200;
            s.packTemperature = kZeroCelsius;
            s.surfaceTemperature = kZeroCelsius;
            melt = subl = 0;
            for (double w : weights) {
                LayerHandOvers layers;
                SnowForcing fw = f;
                melt += SnowCellStep(p, fw, c.t, w, 0, false, s, layers);
                subl += s.sublimation;
            }
        };
        double m1, s1, m2, s2;
        run({1.0}, m1, s1);
        run({0.3, 0.7}, m2, s2);
        if (c.melts) {
            EXPECT_GT(m1, 0);
        } else {
            EXPECT_EQ(m1, 0);
        }
        EXPECT_NE(s1, 0);
        EXPECT_NEAR(m2, m1, 1e-12 * std::fabs(m1));
        EXPECT_NEAR(s2, s1, 1e-12 * std::fabs(s1));
    }
}

TEST(SnowEnergyBalance, MeltingConditionsEdgeCases) {
    const SnowParameters p = Params(5);
    // a cold pack warmed but still below 0 degC: no melt, the pack goes to the melting point
    {
        SnowForcing f = Forcing();
        f.relativeHumidity = 1.0;
        f.radiation = 300;
        SnowCellState s;
        s.solid = 500;
        s.packTemperature = 250;
        LayerHandOvers layers;
        EXPECT_EQ(SnowCellStep(p, f, 3.0, 1.0, 0, false, s, layers), 0.0);
        EXPECT_EQ(s.packTemperature, kZeroCelsius);
        EXPECT_EQ(s.surfaceTemperature, kZeroCelsius);
        EXPECT_GT(s.energyBalance, 0);
    }
    // humid warm air condenses on the surface: the condensate is not added to the pack
    {
        SnowForcing f = Forcing();
        f.relativeHumidity = 1.0;
        SnowCellState s;
        s.solid = 40;
        s.packTemperature = kZeroCelsius;
        LayerHandOvers layers;
        SnowCellStep(p, f, 8.0, 1.0, 0, false, s, layers);
        EXPECT_EQ(s.solid, 40.0);
        EXPECT_EQ(s.sublimation, 0.0);
    }
    // dry air: no melt, the surplus sublimates, the balance output is 0, sublimation linear in the weight
    {
        SnowForcing f = Forcing();
        f.relativeHumidity = 0.15;
        f.radiation = 600;
        double subl[2];
        int i = 0;
        for (double w : {1.0, 0.5}) {
            SnowCellState s;
            s.solid = 40;
            s.packTemperature = kZeroCelsius;
            LayerHandOvers layers;
            EXPECT_EQ(SnowCellStep(p, f, 1.0, w, 0, false, s, layers), 0.0);
            EXPECT_EQ(s.energyBalance, 0.0);
            EXPECT_NEAR(s.solid, 40 - s.sublimation, 1e-12);
            subl[i++] = s.sublimation;
        }
        EXPECT_GT(subl[0], 0);
        EXPECT_NEAR(subl[1], subl[0] / 2, 1e-12);
    }
    // EnBalScaling scales the balance output and the melt
    {
        SnowForcing f = Forcing();
        f.relativeHumidity = 0.95;
        SnowParameters scaled = p;
        scaled.enBalScaling = 0.5;
        double melt[2], eb[2];
        int i = 0;
        for (const SnowParameters* q : std::vector<const SnowParameters*>{&p, &scaled}) {
            SnowCellState s;
            s.solid = 100;
            s.packTemperature = kZeroCelsius;
            LayerHandOvers layers;
            SnowForcing fw = f;
            melt[i] = SnowCellStep(*q, fw, 5.0, 1.0, 0, false, s, layers);
            eb[i++] = s.energyBalance;
        }
        EXPECT_GT(melt[0], 0);
        EXPECT_NEAR(melt[1], melt[0] / 2, 1e-9);
        EXPECT_NEAR(eb[1], eb[0] / 2, 1e-9);
    }
    // no snow: no melt and nodata temperatures
    for (int method : {1, 3, 5, 11}) {
        SnowForcing f = Forcing();
        SnowCellState s;
        s.liquid = 2;
        s.packTemperature = 270;
        s.surfaceTemperature = 270;
        LayerHandOvers layers;
        EXPECT_EQ(SnowCellStep(Params(method), f, 4.0, 1.0, 0, false, s, layers), 0.0);
        EXPECT_EQ(s.packTemperature, kSnowNodata);
        EXPECT_EQ(s.surfaceTemperature, kSnowNodata);
    }
}

TEST(SnowEnergyBalance, ColdConditionsEdgeCases) {
    const SnowParameters p = Params(5);
    // liquid water: one evaluation at the melting point, then the deficit refreezes part of it
    {
        SnowForcing f = Forcing();
        f.radiation = 0;
        SnowCellState s;
        s.solid = 50;
        s.liquid = 3;
        s.packTemperature = kZeroCelsius;
        LayerHandOvers layers;
        SnowCellStep(p, f, -5, 1.0, 0, false, s, layers);
        EXPECT_EQ(s.surfaceTemperature, kZeroCelsius);
        EXPECT_LT(s.liquid, 3.0);
        EXPECT_GT(s.liquid, 0.0);
        EXPECT_NEAR(s.solid + s.liquid, 53 - s.sublimation, 1e-12);
    }
    // all of a little liquid refreezes; its latent heat warms a cold pack
    {
        SnowForcing f = Forcing();
        f.radiation = 0;
        SnowCellState s;
        s.solid = 10;
        s.liquid = 0.05;
        s.packTemperature = 258;
        s.surfaceTemperature = 258;
        LayerHandOvers layers;
        SnowCellStep(p, f, -15, 1.0, 0, false, s, layers);
        EXPECT_EQ(s.liquid, 0.0);
        // the same pack without liquid stays colder
        SnowCellState dry;
        dry.solid = 10.05;
        dry.packTemperature = 258;
        dry.surfaceTemperature = 258;
        SnowForcing fd = Forcing();
        fd.radiation = 0;
        SnowCellStep(p, fd, -15, 1.0, 0, false, dry, layers);
        const double warming = 0.05 * kLatentFusion / (kHeatCapacityIce * s.solid);
        EXPECT_GT(s.packTemperature, dry.packTemperature + 0.5 * warming);
    }
    // a prescribed surface temperature: one evaluation, no limit afterwards
    {
        SnowForcing f = Forcing();
        f.hasSurfaceTemperature = true;
        f.surfaceTemperature = -30;  // degC, 25 K below the air
        SnowCellState s;
        s.solid = 50;
        LayerHandOvers layers;
        SnowCellStep(p, f, -5, 1.0, 0, false, s, layers);
        EXPECT_NEAR(s.surfaceTemperature, kZeroCelsius - 30, 1e-9);
        f.surfaceTemperature = 250;  // K
        SnowCellState k;
        k.solid = 50;
        SnowCellStep(p, f, -5, 1.0, 0, false, k, layers);
        EXPECT_NEAR(k.surfaceTemperature, 250, 1e-9);
    }
    // a pack that sublimates away ends with nodata temperatures
    {
        SnowForcing f = Forcing();
        f.relativeHumidity = 0.05;
        f.wind = 20;
        SnowCellState s;
        s.solid = 1e-6;
        LayerHandOvers layers;
        SnowCellStep(p, f, -1, 1.0, 0, false, s, layers);
        EXPECT_EQ(s.solid, 0.0);
        EXPECT_NEAR(s.sublimation, 1e-6, 1e-18);
        EXPECT_EQ(s.packTemperature, kSnowNodata);
        EXPECT_EQ(s.surfaceTemperature, kSnowNodata);
    }
}

TEST(SnowCombinationMethods, RainAndRadiationFormulasAndRefreezing) {
    const double spd = 24;
    SnowParameters p = Params(3);
    SnowForcing f = Forcing();
    const double t = 4.0, c = p.c0 + p.c1 * f.wind;
    auto melt = [&](int method, double precip, bool corr) {
        SnowParameters q = p;
        q.method = method;
        SnowForcing fw = f;
        fw.precipitation = precip;
        fw.hasRadiationCorrection = corr;
        fw.radiationCorrection = 1.6;
        SnowCellState s;
        s.solid = 30;
        LayerHandOvers layers;
        return SnowCellStep(q, fw, t, 1.0, 0, false, s, layers);
    };
    const double radiation = p.rmf * (t - p.t0) / spd;
    EXPECT_NEAR(melt(3, 2.4 / spd, false), radiation, 1e-12);  // at the threshold: not above it
    EXPECT_NEAR(melt(3, 0.05, true), 1.3 * radiation, 1e-12);
    const double pr = 2.4 / spd * (1 + 1e-9);
    EXPECT_NEAR(melt(3, pr, false), c * (SatVapourPressureIce(t) - 6.11) / (0.662 * spd) + c * t / spd + 0.6 * t / spd + 0.006 * pr * t, 1e-12);
    EXPECT_NEAR(melt(4, pr, false), c * (f.vapourPressure - 6.11) / (0.662 * spd) + c * t / spd + 0.6 * t / spd + 0.006 * pr * t, 1e-12);

    // refreezing below T0: partial, then all of a small liquid storage; the layers get the full capacity
    p.layeredSnow = true;
    const double r = std::fabs(p.crfr * p.rmf * (-3 - p.t0) / spd);
    for (double liquid : {1.0, 0.01}) {
        SnowCellState s;
        s.solid = 20;
        s.liquid = liquid;
        LayerHandOvers layers;
        SnowForcing fw = f;
        EXPECT_EQ(SnowCellStep(p, fw, -3, 1.0, 0, false, s, layers), 0.0);
        EXPECT_NEAR(s.liquid, std::max(0.0, liquid - r), 1e-12);
        EXPECT_NEAR(s.solid + s.liquid, 20 + liquid, 1e-12);
        ASSERT_EQ(layers.count, 1);
        EXPECT_NEAR(layers.amount[0], r, 1e-15);
    }
}

TEST(SnowLayeredHandOver, FlagBranches) {
    struct Case {
        const char* name;
        bool heatTransfer, skip;
        bool packOwnedByLayers;
    };
    for (const Case& c : std::vector<Case>{{"layers only", false, false, false},
                                           {"layers and heat transfer", true, false, true},
                                           {"second call", true, true, false}}) {
        SCOPED_TRACE(c.name);
        SnowParameters p = Params(5);
        p.layeredSnow = true;
        p.heatTransfer = c.heatTransfer;
        SnowForcing f = Forcing();
        f.relativeHumidity = 0.95;
        f.precipitation = 2.0;
        f.radiation = 800;
        SnowCellState s;
        s.solid = 60;
        s.packTemperature = kZeroCelsius - 0.01;
        s.snowAmount = 0.7;  // as a first call left it
        s.rainAmount = 1.3;
        LayerHandOvers layers;
        const double m = SnowCellStep(p, f, 3.0, 1.0, 0.5, c.skip, s, layers);
        // snow of the split (or as stored for a second call), then the sublimation of the call
        ASSERT_EQ(layers.count, 2);
        EXPECT_NEAR(layers.amount[0], c.skip ? 0.7 : 0.5 + 2.0 * SnowShare(3.0, p.t0r, p.transzone, false), 1e-12);
        EXPECT_NEAR(layers.amount[1], -s.sublimation, 1e-15);
        if (c.packOwnedByLayers) {
            EXPECT_EQ(m, 0.0);
            EXPECT_EQ(s.packTemperature, kZeroCelsius - 0.01);
        } else {
            EXPECT_GT(m, 0.0);
            EXPECT_EQ(s.packTemperature, kZeroCelsius);
        }
    }
    // cold: with both flags the layers refreeze, the pack temperature is not written
    SnowParameters p = Params(5);
    p.layeredSnow = p.heatTransfer = true;
    SnowForcing f = Forcing();
    SnowCellState s;
    s.solid = 30;
    s.liquid = 2;
    s.packTemperature = 260;
    LayerHandOvers layers;
    SnowCellStep(p, f, -8, 1.0, 0, false, s, layers);
    EXPECT_EQ(s.packTemperature, 260.0);
    EXPECT_EQ(s.liquid, 2.0);
}

// Every method keeps the water of the cell: over a sequence of steps with snowfall, rain, melt,
// refreezing, deposition and night/day calls, the change of solid + liquid is the snow and rain of
// the step minus outflow and sublimation.
TEST(SnowCellBalance, ClosesForEveryMethod) {
    struct Forcing5 {
        double t, tNight, precip, rh, rad;
    };
    const std::vector<Forcing5> series = {
        {-6, -9, 5, 0.8, 0},  {-1, -3, 2, 0.9, 200}, {0.8, -0.5, 4, 0.95, 350}, {3, 1, 0, 0.4, 500},
        {6, 2, 8, 1.0, 100},  {-4, -12, 0, 0.3, 0},  {-15, -20, 1, 0.6, 50},     {2, -2, 0.5, 0.15, 600},
        {12, 6, 0, 0.7, 700}, {9, 4, 3, 0.9, 300},   {15, 10, 0, 0.5, 800},     {-2, -2, 0, 0.99, 0},
    };
    for (double minutes : {60.0, 1440.0}) {
        for (int method = 1; method <= 14; ++method) {
            SCOPED_TRACE(testing::Message() << "method " << method << " step " << minutes);
            SnowParameters p = Params(method);
            p.timestepMinutes = minutes;
            SnowCellState s;
            s.solid = 15;
            s.liquid = 0.5;
            for (int rep = 0; rep < 6; ++rep) {
                for (const auto& x : series) {
                    SnowForcing f = Forcing();
                    f.precipitation = x.precip;
                    f.relativeHumidity = x.rh;
                    f.radiation = x.rad;
                    const double before = s.solid + s.liquid;
                    const double extra = rep % 2 ? 0.3 : 0.0;
                    const bool split = minutes > 720;
                    const double weights[2] = {split ? 0.4 : 1.0, 0.6};
                    const double temps[2] = {split ? x.tNight : x.t, x.t};
                    // each call splits the step's precipitation; the step's amounts are the weighted sums
                    double melt = 0, subl = 0, snow = 0, rain = 0;
                    for (int call = 0; call < (split ? 2 : 1); ++call) {
                        LayerHandOvers layers;
                        SnowForcing fc = f;
                        melt += SnowCellStep(p, fc, temps[call], weights[call], extra, false, s, layers);
                        subl += s.sublimation;
                        snow += weights[call] * s.snowAmount;
                        rain += weights[call] * s.rainAmount;
                        EXPECT_GE(fc.precipitation, x.precip);
                    }
                    double moved = 0, meltOut = 0;
                    const double out = MeltTransfer(melt, 0.1, s.solid, s.liquid, moved, meltOut);
                    EXPECT_EQ(meltOut, moved > 0 ? out : 0.0);
                    ASSERT_GE(s.solid, 0);
                    ASSERT_GE(s.liquid, 0);
                    EXPECT_NEAR(s.solid + s.liquid - before, snow + rain - out - subl, 1e-9);
                }
            }
        }
    }
}

}  // namespace
