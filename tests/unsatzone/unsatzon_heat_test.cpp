// Heat transfer of one soil column against closed forms: the damped daily wave, the steady linear
// profile, the Neumann thaw front, the steady profile under a downward water flux, the energy balance
// of every heat sub-step, and the rules for the sub-step count, the boundaries and the thaw depth.
#include "unsatzone/unsatzon_heat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_cellheat.h"

namespace {

using namespace teval::unsatzone;

const double kPi = std::acos(-1.0);

// These defaults fix the numbers written into the tests below: a saturated, thawed column conducts
// 2.5^0.6 * 0.5562^0.4 = 1.3704 and stores 1500 * 800 + 0.4 * 4.187e6 = 2.8748e6. Changing a value
// here means recomputing every 1.3704 and 2.8748e6, the 0.1145 m damping depth and the 0.2040 of
// the Neumann front.
struct SoilValues {
    double thetaS = 0.4, thetaR = 0.05, alpha = 14.5, n = 2.68;  // sand after Carsel and Parrish (1988)
    double lambdaDry = 2.5, rhoDry = 1500, cDry = 800;
};

// Goes through the text reader of the soil table instead of filling fields, so a test column has
// the same derived per-layer data as a soil read from a table. Numbers are printed with ten
// significant digits, so a value with more digits reaches the entry rounded.
SoilTableEntry MakeSoil(int layers, double thickness, const SoilValues& v = SoilValues()) {
    auto num = [](double x) {
        char b[64];
        std::snprintf(b, sizeof b, "%.10g", x);
        return std::string(b);
    };
    const std::string text = "1 column { method = MultipleHorizons; layers = " + std::to_string(layers) +
                             "; ksat = 1e-5; theta_sat = " + num(v.thetaS) + "; theta_res = " + num(v.thetaR) +
                             "; alpha = " + num(v.alpha) + "; Par_n = " + num(v.n) + "; thickness = " + num(thickness) +
                             "; DryThermalConduct = " + num(v.lambdaDry) + "; DryDensity = " + num(v.rhoDry) +
                             "; DryHeatCapacity = " + num(v.cDry) + "; MaxInterflowDepth = 0; }";
    SoilTableEntry e;
    e.ReadMultipleHorizons(nullptr, text);
    // Layers count from 1. The factor 1.22 also stands in the expected curve of
    // UnfrozenFractionFollowsTheFreezingCurve, so the two must change together.
    for (int l = 1; l <= e.LayerCount; ++l) e.MakeFreezingCurveTables(l, 1.22);
    return e;
}

// Storage and views of one column of n soil layers of thickness dz0, water held at theta.
struct Column {
    SoilTableEntry soil;
    ThermalPowers powers;
    HeatTransferParameters p;
    int n;
    // Owns every array that c, dz, theta, thetaRes and hgeo point into. It is sized once in the
    // constructor and must not be resized afterwards, or those pointers dangle.
    std::vector<std::vector<double>> store;
    HeatColumn c;
    double *dz, *theta, *thetaRes, *hgeo;

    // A copy would carry pointers in c that still lead to the soil, powers and store of the source
    // column, so copying is ruled out.
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(int layers, double dz0, double th, int method, const SoilValues& v = SoilValues())
        : soil(MakeSoil(layers, dz0, v)), n(layers) {
        p.active = 1;
        p.method = method;
        powers = MakeThermalPowers(soil, p.lamWater);
        // Pointers to members let one loop attach all per-layer arrays. A new array in HeatColumn
        // that the heat code uses has to be added to this list, or it stays unattached in the
        // tests.
        double* HeatColumn::*ptrs[] = {&HeatColumn::T,  &HeatColumn::Tw, &HeatColumn::fu, &HeatColumn::dfu,
                                       &HeatColumn::lambda, &HeatColumn::C, &HeatColumn::q, &HeatColumn::dT,
                                       &HeatColumn::A,  &HeatColumn::B,  &HeatColumn::Cs, &HeatColumn::D,
                                       &HeatColumn::X,  &HeatColumn::dz, &HeatColumn::theta,
                                       &HeatColumn::thetaRes};
        // With n + 4 values and the pointers set one past the start, the indices -1 to n + 2 are
        // valid. Layers are 1 to n, and the neighbours on both sides can be addressed without
        // leaving the storage.
        const std::size_t size = static_cast<std::size_t>(n) + 4;
        store.assign(std::size(ptrs) + 1, std::vector<double>(size, 0.0));
        for (std::size_t i = 0; i < std::size(ptrs); ++i) c.*ptrs[i] = store[i].data() + 1;
        // The extra last array of the store holds the layer bottoms, which are not a member of
        // HeatColumn and are therefore missing from the list above.
        hgeo = store.back().data() + 1;
        c.n = n;
        c.top = 1;
        c.soil = &soil;
        c.soilPowers = &powers;
        dz = c.dz;
        theta = c.theta;
        thetaRes = c.thetaRes;
        // Heights are relative to the surface at 0 and fall downwards: with layers of 0.02 m,
        // hgeo[5] is -0.1.
        hgeo[0] = 0;
        for (int k = 1; k <= n; ++k) {
            dz[k] = soil.thickness[static_cast<std::size_t>(k)];
            theta[k] = th;
            thetaRes[k] = v.thetaR;
            hgeo[k] = hgeo[k - 1] - dz[k];
        }
    }
    // Depth of the layer's centre, positive downwards: for layer 5 of 0.02 m layers, -(-0.08 -
    // 0.1) / 2 = 0.09 m.
    double Depth(int k) const { return -(hgeo[k - 1] + hgeo[k]) / 2; }
    // Also sets the levels 0 and n + 1 outside the column, so no neighbour keeps the zero from the
    // allocation.
    void Fill(double T) {
        for (int k = 0; k <= n + 1; ++k) c.T[k] = c.Tw[k] = T;
    }
    // One model step as the cell solver runs it: trial count, then that many sub-steps.
    int Step(const HeatBoundary& b, double seconds, const HeatAdvection* adv = nullptr) {
        HeatProperties(c, p);
        const int nh = TrialHeatSubSteps(c, p, b, seconds);
        for (int i = 0; i < nh; ++i) {
            HeatProperties(c, p);
            HeatSubStep(c, p, b, seconds / nh, adv);
        }
        return nh;
    }
    // Looks up the freezing temperature of each layer from its own unfrozen table at the level
    // p.seForStat and hands them to ThawDepth. The result is relative to the surface and negative
    // below it, because hgeo starts at 0.
    double ThawDepthNow(double Tlow) const {
        std::vector<double> Tf(static_cast<std::size_t>(n) + 1);
        for (int k = 1; k <= n; ++k)
            Tf[static_cast<std::size_t>(k)] =
                FreezingTemperature(soil.UnfrozenTable[static_cast<std::size_t>(k)], p.seForStat);
        // Level 0 has no soil table of its own and takes the value of the first layer.
        Tf[0] = Tf[1];
        return ThawDepth(n, c.T, Tf.data(), hgeo, Tlow);
    }
};

// Sets air and surface to the same temperature, with Tlow below the column. The n-factor and the
// lower heat flux keep their defaults, and tests that need them set them on the returned value.
HeatBoundary Air(double Tair, double Tlow) {
    HeatBoundary b;
    b.Tair = b.Ts = Tair;
    b.Tlow = Tlow;
    return b;
}

// Amplitude and phase of a daily sine plus drift fitted by least squares to hourly samples.
struct Wave {
    double amplitude, phase;
};
// Builds the normal equations for constant, drift per day, sine and cosine as a 4 by 5 augmented
// matrix, then solves them by elimination and back substitution. The drift term keeps a column
// that is still warming slowly from distorting the amplitude. The samples must tell the four
// functions apart, as 24 hourly values do, since otherwise a pivot becomes zero.
Wave FitWave(const std::vector<double>& t, const std::vector<double>& y, double omega) {
    double M[4][5] = {};
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double f[4] = {1, t[i] / 86400, std::sin(omega * t[i]), std::cos(omega * t[i])};
        for (int r = 0; r < 4; ++r) {
            for (int s = 0; s < 4; ++s) M[r][s] += f[r] * f[s];
            M[r][4] += f[r] * y[i];
        }
    }
    // No rows are exchanged: the matrix of normal equations is symmetric and positive definite for
    // independent functions, so the diagonal pivots stay positive.
    for (int r = 0; r < 4; ++r)
        for (int s = r + 1; s < 4; ++s) {
            const double f = M[s][r] / M[r][r];
            for (int k = r; k < 5; ++k) M[s][k] -= f * M[r][k];
        }
    double x[4];
    for (int r = 3; r >= 0; --r) {
        double v = M[r][4];
        for (int k = r + 1; k < 4; ++k) v -= M[r][k] * x[k];
        x[r] = v / M[r][r];
    }
    // a sin(wt) + b cos(wt) equals A sin(wt + phase) with A = hypot(a, b) and phase = atan2(b, a).
    // For a = 3 and b = 4 that is amplitude 5 and phase 0.93. A delayed wave therefore has the
    // smaller phase.
    return {std::hypot(x[2], x[3]), std::atan2(x[3], x[2])};
}

// The parameter is the method number handed to Column: 1 runs the explicit scheme, 11 and 12 the
// implicit one. Each TEST_P below must hold for all three, so tolerances have to suit the least
// accurate of them.
class SchemeTest : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Methods, SchemeTest, ::testing::Values(1, 11, 12),
                         [](const auto& info) { return "method" + std::to_string(info.param); });

TEST(HeatProperties, SaturatedColumnHasTheTextbookConductivityAndCapacity) {
    // A water content of 0.4 equals thetaS, so the pores are full. At 5 degrees nothing freezes,
    // which is why dfu must be exactly zero and not merely small.
    Column col(5, 0.02, 0.4, 11);
    col.Fill(5);
    HeatProperties(col.c, col.p);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_NEAR(col.c.lambda[k], 1.3704, 1e-4);
        EXPECT_NEAR(col.c.C[k], 2.8748e6, 1);
        EXPECT_EQ(col.c.dfu[k], 0);
    }
}

TEST(HeatProperties, UnfrozenFractionFollowsTheFreezingCurve) {
    Column col(3, 0.02, 0.4, 11);
    const double temps[] = {-0.05, -0.1, -0.5};
    for (int k = 1; k <= 3; ++k) col.c.T[k] = temps[k - 1];
    HeatProperties(col.c, col.p);
    // The van Genuchten form with m = 1 - 1/n, where 1.22 * |T| takes the place of the suction
    // head. At -0.1 degrees: 1.22 * 14.5 * 0.1 = 1.769, raised to 2.68 gives 4.61, and 5.61^-0.627
    // leaves about 0.34 of the water unfrozen.
    const double a = 14.5, nn = 2.68, m = 1 - 1 / nn;
    for (int k = 1; k <= 3; ++k) {
        const double expected = std::pow(1 + std::pow(1.22 * a * std::fabs(temps[k - 1]), nn), -m);
        EXPECT_NEAR(col.c.fu[k], expected, 1e-9) << temps[k - 1];
        EXPECT_GT(col.c.dfu[k], 0);  // latent heat of the water that freezes per kelvin
    }
}

TEST(ThermalConductivities, Cases) {
    struct Case {
        const char* name;
        double theta, fu, expected;
    };
    const double ls = 2.5, lw = 0.5562, li = 2.33, ts = 0.4;
    // Volume share of solid and water together, 0.6 + 0.2 = 0.8. Dividing the exponents by it
    // makes them sum to 1 (0.75 and 0.25), so the geometric mean is taken over the filled part and
    // then weighted by g.
    const double g = (1 - ts) + 0.2;
    const Case cases[] = {
        {"saturated thawed ignores the exact content", 0.395, 1.0, std::pow(ls, 0.6) * std::pow(lw, 0.4)},
        {"saturated half frozen", 0.4, 0.5, std::pow(ls, 0.6) * std::pow(lw, 0.2) * std::pow(li, 0.2)},
        {"unsaturated thawed", 0.2, 1.0, g * std::pow(ls, 0.6 / g) * std::pow(lw, 0.2 / g) + 0.0262 * 0.2},
        {"unsaturated frozen", 0.2, 0.0, g * std::pow(ls, 0.6 / g) * std::pow(li, 0.2 / g) + 0.0262 * 0.2},
    };
    for (const Case& t : cases) {
        Column col(2, 0.1, t.theta, 11);
        // The unfrozen fraction is set directly and HeatProperties is not called, as that would
        // replace it by the value belonging to the layer's temperature.
        col.c.fu[1] = col.c.fu[2] = t.fu;
        ThermalConductivities(col.c, lw, li);
        EXPECT_NEAR(col.c.lambda[1], t.expected, 1e-12) << t.name;
    }
    // With no solid and no water the filled share g is 0 and the exponents would divide by it. The
    // function has to take the dry conductivity instead, here the default 2.5.
    SoilValues dry;
    dry.thetaS = 1.0;  // no solid: an empty layer has nothing but its dry value
    Column col(2, 0.1, 0.0, 11, dry);
    col.c.fu[1] = 1;
    ThermalConductivities(col.c, lw, li);
    EXPECT_EQ(col.c.lambda[1], 2.5);
}

// A column that remembers its conductivities gives, step after step, the bits a fresh computation
// gives: whichever of water content and unfrozen fraction changes, and after another soil.
TEST(ThermalConductivities, RememberedEqualFresh) {
    struct Case {
        const char* name;
        double theta, fu;
    };
    const Case steps[] = {
        {"unsaturated thawed", 0.2, 1.0},      {"the same again", 0.2, 1.0},
        {"same water, half frozen", 0.2, 0.5}, {"wetter, same fraction", 0.25, 0.5},
        {"saturated frozen", 0.4, 0.3},        {"saturated thawed", 0.4, 1.0},
        {"back to the first", 0.2, 1.0},       {"fully frozen", 0.2, 0.0},
    };
    const double lw = 0.5562, li = 2.33;
    // Both columns start alike. Only memo gets the four memory arrays, so fresh is the reference
    // that computes each value anew.
    Column memo(3, 0.1, 0.2, 11), fresh(3, 0.1, 0.2, 11);
    std::vector<std::vector<double>> store(4, std::vector<double>(8, 0.0));
    memo.c.memoTheta = store[0].data() + 1;
    memo.c.memoFu = store[1].data() + 1;
    memo.c.memoLambda = store[2].data() + 1;
    memo.c.memoSolid = store[3].data() + 1;
    // Needed before the first use: the arrays hold zeros that no computation produced, and these
    // must not count as remembered values.
    ForgetConductivities(memo.c);
    for (const Case& t : steps) {
        for (Column* col : {&memo, &fresh})
            for (int k = 1; k <= 3; ++k) {
                // Each layer gets a slightly different water content, so a value remembered for
                // one layer and returned for another would show. The comparison below is exact,
                // since remembering must not alter even the last bit.
                col->c.theta[k] = t.theta + 0.01 * (k - 1);
                col->c.fu[k] = t.fu;
            }
        ThermalConductivities(memo.c, lw, li);
        ThermalConductivities(fresh.c, lw, li);
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(memo.c.lambda[k], fresh.c.lambda[k]) << t.name << ", layer " << k;
    }
    // A soil that differs only in its dry conductivity. Whatever is remembered from the first soil
    // would be wrong here.
    SoilValues other;
    other.lambdaDry = 1.5;
    Column second(3, 0.1, 0.2, 11, other);
    // These are exactly the water contents and the unfrozen fraction of the last step above.
    // Comparing those two inputs alone would find a match and return the conductivity of the old
    // soil.
    for (Column* col : {&memo, &second})
        for (int k = 1; k <= 3; ++k) {
            col->c.theta[k] = 0.2 + 0.01 * (k - 1);
            col->c.fu[k] = 0.0;
        }
    // The soil and its precomputed powers belong together and are replaced as a pair. Forgetting
    // comes after that and before the next computation.
    memo.c.soil = second.c.soil;
    memo.c.soilPowers = second.c.soilPowers;
    ForgetConductivities(memo.c);
    ThermalConductivities(memo.c, lw, li);
    ThermalConductivities(second.c, lw, li);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(memo.c.lambda[k], second.c.lambda[k]) << "another soil, layer " << k;
}

// Daily sine at the surface of a saturated column: amplitude decays as exp(-z/d), phase lags by z/d.
TEST_P(SchemeTest, DailyWaveIsDampedAndDelayedAsInTheHalfSpace) {
    Column col(50, 0.02, 0.4, GetParam());
    col.Fill(15);  // never frozen
    // The wave falls to 1/e over the damping depth d = sqrt(2 kappa / omega) = 0.1145 m. The
    // column is 1 m deep, nearly nine times d, so its fixed lower temperature hardly disturbs the
    // half-space solution.
    const double omega = 2 * kPi / 86400, kappa = 1.3704 / 2.8748e6, d = std::sqrt(2 * kappa / omega);
    ASSERT_NEAR(d, 0.1145, 1e-4);
    std::vector<double> times;
    std::vector<std::vector<double>> series(21);
    for (int h = 1; h <= 240; ++h) {
        const double t = h * 3600.0;
        // The step runs from t - 3600 to t and holds one air temperature throughout, so the sine
        // is taken at the middle of the step. Taking it at the end would shift the phase by half
        // an hour.
        col.Step(Air(15 + 10 * std::sin(omega * (t - 1800)), 15), 3600);
        // Nine days let the uniform start fade; the hours 217 to 240 then give 24 samples, one
        // whole period.
        if (h > 216) {
            times.push_back(t);
            for (int k = 5; k <= 20; ++k) series[static_cast<std::size_t>(k)].push_back(col.c.T[k]);
        }
    }
    // Amplitude and phase are compared with layer 5 and not with the surface, so errors of the
    // uppermost layers cancel out. Layer 6 lies 0.02 m deeper: its amplitude should be exp(-0.175)
    // = 0.84 of the reference and its lag 0.175.
    const Wave ref = FitWave(times, series[5], omega);
    for (int k = 6; k <= 20; ++k) {
        const Wave w = FitWave(times, series[static_cast<std::size_t>(k)], omega);
        const double dz = col.Depth(k) - col.Depth(5);
        EXPECT_NEAR(w.amplitude / ref.amplitude / std::exp(-dz / d), 1, 0.03) << "layer " << k;
        // Both phases come from atan2 and lie within half a turn of zero, so their difference can
        // be a full turn too low. It is raised until it is no longer below -pi.
        double lag = ref.phase - w.phase;
        while (lag < -kPi) lag += 2 * kPi;
        EXPECT_NEAR(lag, dz / d, 0.03) << "layer " << k;
    }
}

TEST_P(SchemeTest, FixedBoundariesGiveALinearProfile) {
    Column col(50, 0.02, 0.4, GetParam());
    // The start runs between -7 and 7 degrees, so some layers begin frozen and have to thaw on the
    // way. The steady state must not depend on that.
    for (int k = 1; k <= 50; ++k) col.c.T[k] = 7 * std::sin(k * 0.3);  // any start
    // The slowest disturbance of a 1 m column fades with a time of L^2 / (pi^2 kappa), about 2.5
    // days once it is thawed. Ninety days are more than 30 such times, which is what makes the
    // tolerance of 1e-9 reachable.
    for (int h = 0; h < 24 * 90; ++h) col.Step(Air(10, 2), 3600);
    for (int k = 1; k <= 50; ++k) EXPECT_NEAR(col.c.T[k], 10 + (2 - 10) * col.Depth(k) / 1.0, 1e-9) << k;
}

TEST_P(SchemeTest, UniformTemperatureStaysUnchanged) {
    Column col(10, 0.05, 0.3, GetParam());
    // At -1.5 degrees the water is partly frozen and the latent heat takes part. With both
    // boundaries at the same temperature there is no gradient, so no heat may appear from the
    // freezing terms.
    col.Fill(-1.5);
    for (int h = 0; h < 48; ++h) col.Step(Air(-1.5, -1.5), 3600);
    for (int k = 1; k <= 10; ++k) EXPECT_NEAR(col.c.T[k], -1.5, 1e-12);
}

// Neumann's solution of thawing: front at 2 lambda sqrt(kappa_thawed t), lambda the root of the
// transcendental equation for this column (latent heat of the water above theta_r).
TEST_P(SchemeTest, ThawFrontFollowsNeumann) {
    // The column is 4 m deep while the front reaches 2 * 0.2040 * sqrt(kappa * 30 days) = 0.45 m,
    // so the bottom stays out of play as the half-space solution requires.
    Column col(200, 0.02, 0.4, GetParam());
    col.Fill(-5);
    const double kappa = 1.3704 / 2.8748e6;
    double worst = 0;
    for (int day = 1; day <= 30; ++day) {
        for (int h = 0; h < 24; ++h) col.Step(Air(5, -5), 3600);
        // No layer may leave the range between the starting and the air temperature. An overshoot
        // at the front would show here even if the depth happened to fit.
        for (int k = 1; k <= 200; ++k) ASSERT_TRUE(col.c.T[k] >= -5 - 1e-9 && col.c.T[k] <= 5 + 1e-9) << day << " " << k;
        // During the first days the front lies only a few layers deep, about 0.08 m after one day,
        // and the layer thickness dominates the relative error.
        if (day < 5) continue;
        // ThawDepthNow is negative below the surface, hence the sign.
        const double depth = -col.ThawDepthNow(-5), expected = 2 * 0.2040 * std::sqrt(kappa * day * 86400.0);
        worst = std::max(worst, std::fabs(depth / expected - 1));
        EXPECT_NEAR(depth / expected, 1, 0.04) << "day " << day;
    }
    RecordProperty("worst", std::to_string(worst));
}

// Steady conduction and advection with a downward water flux (Bredehoeft and Papadopulos 1965, Water
// Resour. Res. 1(2)): T = T0 + (TL - T0) (exp(Pe z/L) - 1) / (exp(Pe) - 1).
TEST(ImplicitHeatStep, DownwardFlowBendsTheProfileAsBredehoeftAndPapadopulos) {
    struct Case {
        int layers;
        double tolerance;
    };
    for (const Case t : {Case{50, 0.01}, Case{100, 0.005}}) {
        Column col(t.layers, 1.0 / t.layers, 0.4, 12);
        col.Fill(10);
        // A negative water flux runs downwards. As with the other arrays the pointer is set one
        // past the start, so qw[0] is the flux through the surface and qw[k] the one through the
        // bottom of layer k.
        std::vector<double> qw(static_cast<std::size_t>(t.layers) + 3, -1e-6);
        HeatAdvection adv;
        adv.qw = qw.data() + 1;
        const HeatBoundary b = Air(20, 5);
        // The implicit step is called directly with whole days, without a trial count: only the
        // steady state after 600 of them matters, not the path to it.
        for (int i = 0; i < 600; ++i) {
            HeatProperties(col.c, col.p);
            ImplicitHeatStep(col.c, b, 86400, &adv);
        }
        // Peclet number for a length of 1 m. Values well above zero bend the profile: at half
        // depth the formula gives about 17.3 degrees where pure conduction would give 12.5.
        const double Pe = kVolumetricHeatWater * 1e-6 * 1.0 / col.c.lambda[1];
        ASSERT_NEAR(Pe, 3.06, 0.01);
        for (int k = 1; k <= t.layers; ++k) {
            const double z = col.Depth(k);
            const double expected = 20 + (5 - 20) * (std::exp(Pe * z) - 1) / (std::exp(Pe) - 1);
            // The tolerance is a share of the 15 degrees between the boundaries. It halves when
            // the layers halve, as fits a scheme that takes the heat of moving water from the
            // upstream layer.
            EXPECT_NEAR(col.c.T[k], expected, t.tolerance * 15) << t.layers << " layers, layer " << k;
        }
    }
}

// Every heat sub-step: the change of stored heat equals the heat through both boundaries plus the heat
// water brings in at its source temperature, each at the new temperatures.
TEST(ImplicitHeatStep, EveryStepClosesTheEnergyBalance) {
    struct Case {
        const char* name;
        double flow;        // water flux pattern amplitude (m/s), sign per layer below
        bool alternating;   // fluxes change sign along the column
        double macro;       // macropore inflow into layers 2 and 3 (m/s)
        bool fluxBoundary;  // heat flux instead of a lower temperature
        double dt;
    };
    const Case cases[] = {
        {"conduction", 0, false, 0, false, 1800},
        {"downward flow", -2e-6, false, 0, false, 1800},
        {"upward flow", 3e-6, false, 0, false, 1800},
        {"mixed directions", 5e-6, true, 0, false, 3600},
        {"macropores", -1e-6, false, 4e-6, false, 900},
        {"flux lower boundary", -1e-6, true, 1e-6, true, 1800},
        {"strong flow over a long step", -1e-3, true, 1e-3, false, 86400},
    };
    for (const Case& t : cases) {
        const int n = 12;
        Column col(n, 0.05, 0.35, 12);
        // Layers on both sides of 0 degrees bring partly frozen water into the balance, so the
        // latent heat is tested together with conduction and flow.
        for (int k = 1; k <= n; ++k) col.c.T[k] = -2 + 0.4 * k + 0.3 * std::sin(3.0 * k);  // across 0 °C
        HeatBoundary b = Air(4, 1.5);
        b.nf = 0.8;
        b.fluxGiven = t.fluxBoundary;
        b.F = 0.06;
        std::vector<double> qw(n + 3, 0.0), macro(n + 3, 0.0);
        // The array index is one above the flux index. In the alternating cases the sign turns at
        // the fluxes 1, 4, 7 and 10, so some layers receive water from both sides and others lose
        // it through both.
        for (int k = 0; k <= n; ++k) qw[static_cast<std::size_t>(k) + 1] = t.alternating && k % 3 == 1 ? -t.flow : t.flow;
        // Entries 3 and 4 are the layers 2 and 3 once the pointer is shifted by one.
        macro[3] = macro[4] = t.macro;
        HeatAdvection adv{qw.data() + 1, macro.data() + 1, 0.5};
        const double* q = adv.qw;
        HeatProperties(col.c, col.p);
        // Copied before the step overwrites T. The copy starts at T[0], so old[k] is the former
        // temperature of layer k.
        const std::vector<double> old(col.c.T, col.c.T + n + 2);
        // A given heat flux is turned into the temperature half a layer below the lowest centre
        // that would drive it: F = 2 lambda (Tb - T) / dz. It uses the temperature before the
        // step, so the flux that really enters differs from F by the change of that layer.
        const double Tb = t.fluxBoundary ? old[n] + b.F * col.dz[n] / (2 * col.c.lambda[n]) : b.Tlow;
        ImplicitHeatStep(col.c, b, t.dt, &adv);
        const double* X = col.c.T;
        double stored = 0, scale = 0;
        for (int k = 1; k <= n; ++k) {
            stored += col.c.C[k] * col.dz[k] * (X[k] - old[static_cast<std::size_t>(k)]);
            // Sum of the absolute changes. Warming and cooling layers can nearly cancel in stored,
            // which would make a tolerance relative to it far too strict.
            scale += col.c.C[k] * col.dz[k] * std::fabs(X[k] - old[static_cast<std::size_t>(k)]);
        }
        const double cw = kVolumetricHeatWater;
        // Conduction through the two outer half layers, hence the factor 2. The conduction between
        // layers leaves one and enters the next, so it drops out of the sum. The surface counts
        // with b.nf * b.Ts = 0.8 * 4 = 3.2 degrees.
        double gain = 2 * col.c.lambda[1] / col.dz[1] * (b.nf * b.Ts - X[1]) + 2 * col.c.lambda[n] / col.dz[n] * (Tb - X[n]);
        for (int k = 1; k <= n; ++k) {
            // Only inflow counts: downwards through the top of a layer, or upwards through its
            // bottom in the next line. It is measured against the layer's own new temperature,
            // since water leaving at that temperature changes nothing.
            if (q[k - 1] < 0) gain += cw * -q[k - 1] * ((k == 1 ? b.nf * b.Ts : X[k - 1]) - X[k]);
            if (q[k] > 0) gain += cw * q[k] * ((k == n ? Tb : X[k + 1]) - X[k]);
            gain += cw * std::fabs(adv.macro[k]) * (adv.Tin - X[k]);
        }
        EXPECT_NEAR(stored, t.dt * gain, 1e-9 * scale) << t.name;
        // water brings heat only from where it comes: no temperature leaves the range it started in
        double lo = std::min({b.nf * b.Ts, Tb, adv.Tin}), hi = std::max({b.nf * b.Ts, Tb, adv.Tin});
        for (int k = 1; k <= n; ++k) {
            lo = std::min(lo, old[static_cast<std::size_t>(k)]);
            hi = std::max(hi, old[static_cast<std::size_t>(k)]);
        }
        for (int k = 1; k <= n; ++k) EXPECT_TRUE(X[k] >= lo - 1e-9 && X[k] <= hi + 1e-9) << t.name << " layer " << k;
    }
}

TEST(ExplicitScheme, StepClosesTheEnergyBalance) {
    const int n = 12;
    Column col(n, 0.05, 0.35, 1);
    for (int k = 1; k <= n; ++k) col.c.T[k] = -2 + 0.4 * k;
    HeatBoundary b = Air(4, 1.5);
    HeatProperties(col.c, col.p);
    HeatFluxes(col.c, b);
    // The fluxes must be computed first, as the change is formed from them. The time is cut to
    // whole seconds, so the balance below is taken over 120 s and not 120.7 s.
    ExplicitTemperatureChange(col.c, 120.7);  // whole seconds only
    double stored = 0;
    for (int k = 1; k <= n; ++k) stored += col.c.C[k] * col.dz[k] * col.c.dT[k];
    // Fluxes count positive upwards: q[n] enters from below and q[0] leaves through the surface.
    // The fluxes between layers cancel in the sum.
    EXPECT_NEAR(stored, 120 * (col.c.q[n] - col.c.q[0]), 1e-9 * std::fabs(stored));
    EXPECT_LT(col.c.q[0], 0);  // warm air: heat flows down into the column
}

TEST(ExplicitScheme, LimiterKeepsEachLayerWithinItsNeighbours) {
    Column col(3, 0.02, 0.4, 1);
    col.c.T[1] = 0;
    col.c.T[2] = 0;
    col.c.T[3] = 0;
    HeatBoundary b = Air(10, 0);
    HeatProperties(col.c, col.p);
    HeatFluxes(col.c, b);
    // For 2 cm layers the stable step is roughly 280 s, so a day is some 300 times too long. Only
    // the limits in ApplyTemperatureChange can keep the result between the neighbours.
    ExplicitTemperatureChange(col.c, 86400);  // far beyond stability
    ApplyTemperatureChange(col.c, b, true);
    EXPECT_LE(col.c.T[1], 10);  // heat arrives from above only: at most the air
    EXPECT_GE(col.c.T[1], 0);
}

TEST(HeatSubStepCount, Cases) {
    struct Case {
        const char* name;
        double step, dTtop, Tair, Ttop, rate;
        int expected;
    };
    // The last two arguments before the rate are the shortest and longest sub-step, 60 and 1800 s.
    // A day thus needs at least 86400 / 1800 = 48, and an hour ends at 3600 / 60 = 60 however
    // large the change. In the stability case 3600 * 0.00358 = 12.9 is rounded up to 13.
    const Case cases[] = {
        {"one minute needs one", 60, 50, 10, 0, 0, 1},
        {"a day needs the longest step", 86400, 0, 0, 0, 0, 48},
        {"change against air difference", 3600, 10, 4, 0, 0, 10},
        {"shortest step ends the growth", 3600, 1e6, 1, 0, 0, 60},
        {"no air difference and no change", 3600, 0, 3, 3, 0, 2},
        {"stability of 2 cm layers", 3600, 0, 0, 0, 3 * 1.37 / (2.87e6 * 4e-4), 13},
    };
    for (const Case& t : cases)
        EXPECT_EQ(HeatSubStepCount(t.step, t.dTtop, t.Tair, t.Ttop, 60, 1800, t.rate), t.expected) << t.name;
    // A trial change that is not a number compares false with everything. The count has to end at
    // the shortest step then, not at the few sub-steps of a quiet column.
    EXPECT_EQ(HeatSubStepCount(3600, NAN, 0, 0, 60, 1800, 0), 60);
}

// A thaw front below a top layer at air temperature: the change test allows 1800 s, which diverges on
// 2 cm layers; the explicit count also keeps every layer stable.
// The fewest heat sub-steps of a step, the set-up's estimate of its heat: none longer than the longest.
TEST(LeastHeatSubSteps, Cases) {
    struct Case {
        double step, longest;
        // The quotient is rounded up: 3600 / 700 = 5.14 gives 6 sub-steps. Tiny or zero lengths
        // end at the bound of 100000000, so neither a division by zero nor an overflow reaches the
        // int.
        int expected;
    } cases[] = {{3600, 1800, 2}, {86400, 1800, 48}, {3600, 700, 6}, {3600, 7200, 1}, {3600, 0.001, 3600000},
                 // beyond what a step is ever given, as HeatSubStepCount bounds it
                 {3600, 1e-300, 100000000}, {3600, 0, 100000000}};
    for (const Case& t : cases) {
        EXPECT_EQ(LeastHeatSubSteps(t.step, t.longest), t.expected) << t.step << " / " << t.longest;
        // the count of a column that needs no more than the length asks for
        EXPECT_EQ(HeatSubStepCount(t.step, 0, 0, 0, t.longest, t.longest, 0), t.expected) << t.longest;
    }
}

TEST(HeatSubStepCount, ExplicitTrialCountKeepsDeepThawFrontStable) {
    Column explicitCol(40, 0.02, 0.4, 1), implicitCol(40, 0.02, 0.4, 11);
    const HeatBoundary b = Air(5, -5);
    for (Column* col : {&explicitCol, &implicitCol}) {
        col->Fill(-5);
        // The upper ten layers already have the temperature of the air, so the top layer sees no
        // change and asks for no short step. The sharp front lies between layers 10 and 11, where
        // only the stability rate can notice it.
        for (int k = 1; k <= 10; ++k) col->c.T[k] = 5;
        HeatProperties(col->c, col->p);
    }
    const int nExplicit = TrialHeatSubSteps(explicitCol.c, explicitCol.p, b, 3600);
    const int nImplicit = TrialHeatSubSteps(implicitCol.c, implicitCol.p, b, 3600);
    EXPECT_EQ(nImplicit, 2);
    // The length of a sub-step times the rate must not exceed 1, which is the condition for the
    // explicit scheme not to swing.
    EXPECT_LE(3600.0 / nExplicit * ExplicitStabilityRate(explicitCol.c), 1);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(explicitCol.c.T[k], 5);  // the trial changes nothing
    for (int h = 0; h < 48; ++h) {
        explicitCol.Step(b, 3600);
        for (int k = 1; k <= 40; ++k)
            ASSERT_TRUE(explicitCol.c.T[k] >= -5 - 1e-9 && explicitCol.c.T[k] <= 5 + 1e-9) << h << " " << k;
    }
}

TEST(CoupleHeatSubSteps, Cases) {
    struct Case {
        int nh, nw, nhOut, nwOut, per;
    };
    // the last: water sub-steps of a step of years in layers of no thickness, twice of which no int holds
    const Case cases[] = {{2, 1, 2, 2, 1}, {3, 1, 4, 1, 4}, {1, 3, 3, 3, 1}, {7, 3, 9, 3, 3}, {5, 3, 5, 5, 1},
                          {100000000, INT_MAX, INT_MAX, INT_MAX, 1}};
    for (const Case& t : cases) {
        const HeatWaterSteps s = CoupleHeatSubSteps(t.nh, t.nw);
        EXPECT_EQ(s.nh, t.nhOut) << t.nh << "/" << t.nw;
        EXPECT_EQ(s.nw, t.nwOut) << t.nh << "/" << t.nw;
        EXPECT_EQ(s.perWater, t.per) << t.nh << "/" << t.nw;
    }
}

TEST(SurfaceNFactor, Cases) {
    HeatTransferParameters p;
    p.nFactorFreezing = 0.3;
    p.nFactorThawing = 1.4;
    struct Case {
        double date, freezing, thawing, Tair, expected;
    };
    // Here -10000 marks an absent value. The factor of the date comes first, then the one for the
    // season, then the parameter. The air temperature chooses the season, and exactly 0 degrees
    // counts as thawing.
    const Case cases[] = {{0.7, 0.5, 0.9, -3, 0.7},      {-10000, 0.5, 0.9, -3, 0.5}, {-10000, -10000, 0.9, -3, 0.3},
                          {-10000, 0.5, 0.9, 0, 0.9},    {-10000, 0.5, -10000, 2, 1.4}};
    for (const Case& t : cases)
        EXPECT_EQ(SurfaceNFactor(t.date, t.freezing, t.thawing, t.Tair, p), t.expected) << t.date << " " << t.Tair;
}

TEST(ImplicitHeatStep, NFactorScalesTheSurfaceTemperatureAndZeroFluxIsAdiabatic) {
    Column col(1, 0.1, 0.4, 11);
    col.Fill(0);
    HeatBoundary b = Air(8, 0);
    b.nf = 0.5;
    // A given flux of zero closes the bottom, so the single layer can only approach b.nf * b.Ts =
    // 0.5 * 8 = 4 degrees. Any heat leaking through the bottom would keep it away from that value.
    b.fluxGiven = true;
    b.F = 0;
    for (int i = 0; i < 2000; ++i) {
        HeatProperties(col.c, col.p);
        ImplicitHeatStep(col.c, b, 3600, nullptr);
    }
    EXPECT_NEAR(col.c.T[1], 4, 1e-9);
}

// Snow surface: a melting single layer cannot take more energy than melts its ice in the step.
TEST(SnowSurfaceBoundary, Cases) {
    HeatTransferParameters p;
    p.nFactorFreezing = 0.6;
    p.nFactorThawing = 1.2;
    const int nsnow = 2;
    std::vector<double> T(8, 0), dz(8, 0.1), theta(8, 0.3), fu(8, 0.5), lambda(8, 0.3);
    HeatColumn c;
    c.n = 3;
    c.nsnow = nsnow;
    // Shifting by nsnow puts the snow at the indices -1 and 0 directly above soil layer 1, so the
    // code can run through snow and soil with one index.
    c.T = T.data() + nsnow;
    c.dz = dz.data() + nsnow;
    c.theta = theta.data() + nsnow;
    c.fu = fu.data() + nsnow;
    c.lambda = lambda.data() + nsnow;
    c.T[-1] = -4;
    c.T[0] = -2;
    struct Case {
        const char* name;
        int top;
        double E, surftemp, Tair, Ts, nf, Eafter;
    };
    // Water mass of one layer, 1000 * 0.1 * 0.3 = 30, split evenly into liquid and ice by the
    // fraction of 0.5.
    const double m = 1000 * 0.1 * 0.3, ml = m * 0.5, mi = m * 0.5;
    // The most energy a single layer at -2 degrees can take, about 1459 here. An offered 1e9 is
    // cut to this, and the reduced value is written back to energyBalance for the caller.
    const double X = (ml * 337500 - (mi * 4187 + ml * 2100) * -2) / (60 * 60);
    // Mean temperature of both layers weighted by their heat capacity. Equal masses make it -3,
    // and with an energy of 30 the surface becomes 0.2 * 30 / 0.6 - 3 = 7 degrees.
    const double Tm2 = ((4187 * ml + 2090 * mi) * -4 + (4187 * ml + 2090 * mi) * -2) / (2 * (2090 * mi + 4187 * ml));
    // The surface temperature is given in kelvin: 263.16 is -10 degrees. It is held within 13
    // degrees of the air: 243.16 would be -30 but becomes -5 - 13 = -18, and the capped melting
    // layer ends at 3 + 13 = 16. A small energy gives 0.1 / 0.6 - 2 = -1.8, which is raised to 0.
    const Case cases[] = {
        {"cold surface", 0, 0, 263.16, -5, -10, 0.6, 0},
        {"cold surface below air - 13", 0, 0, 243.16, -5, -18, 0.6, 0},
        {"no energy: uppermost layer", -1, -5, 273.16, -5, -4, 1, -5},
        {"melting single layer is capped", 0, 1e9, 273.16, 3, std::min(3.0 + 13, 0.1 * X / 0.6 - 2), 1.2, X},
        {"two layers: weighted mean", -1, 30, 273.16, 3, 0.2 * 30 / 0.6 + Tm2, 1.2, 30},
        {"small energy keeps the mean but not below 0", 0, 1, 273.16, 3, 0, 1.2, 1},
    };
    for (const Case& t : cases) {
        c.top = t.top;
        SnowSurface s{t.E, t.surftemp, 60};
        HeatBoundary b = Air(t.Tair, 0);
        SnowSurfaceBoundary(c, p, s, b);
        EXPECT_NEAR(b.Ts, t.Ts, 1e-9) << t.name;
        EXPECT_EQ(b.nf, t.nf) << t.name;
        EXPECT_NEAR(s.energyBalance, t.Eafter, 1e-9) << t.name;
    }
}

TEST(ThawDepth, Cases) {
    const int n = 4;
    const double g[] = {100, 99.9, 99.7, 99.4, 99.0};  // layer bottoms from the surface
    const double Tf[] = {-0.1, -0.1, -0.1, -0.1, -0.1};
    struct Case {
        const char* name;
        std::vector<double> T;  // layers 0..4
        double Tlow, expected;
    };
    // The front lies where T minus the freezing temperature changes sign between two layer
    // centres, here at 99.95, 99.8, 99.55 and 99.2. In the third case the differences are 1 and
    // -1, so it lies halfway at 99.875, a depth of -0.125. A fully thawed column gives its whole
    // depth only over a frozen lower boundary; over a warm one there is no front and the result is
    // 0.
    const Case cases[] = {
        {"frozen throughout", {0, -1, -2, -3, -4}, -5, 0},
        {"front at layer 2's centre", {0, 1.9, -0.1, -3, -4}, -5, -0.2},
        {"interpolated between nodes", {0, 0.9, -1.1, -3, -4}, -5, 99.95 + (-1) * (99.8 - 99.95) / (-2) - 100},
        {"deepest of two fronts", {0, 1, -1, 1, -1}, -5, 99.55 + (-1.1) * (99.2 - 99.55) / (-2) - 100},
        {"thawed to the bottom over a cold boundary", {0, 1, 1, 1, 1}, -0.1, 99.0 - 100},
        {"thawed to the bottom over a warm boundary", {0, 1, 1, 1, 1}, 2, 0},
    };
    for (const Case& t : cases) EXPECT_NEAR(ThawDepth(n, t.T.data(), Tf, g, t.Tlow), t.expected, 1e-12) << t.name;
}

TEST(FreezingTemperature, Cases) {
    struct Case {
        std::vector<double> u;
        double expected;
    };
    // The result is the index of the first entry below the level, taken as degrees below zero and
    // without interpolation: 0.45 at index 3 gives -3 for the level 0.5.
    const Case cases[] = {
        {{1, 0.4, 0.3, 0.2, 0.1, 0.05, 0, 0, 0, 0, 0}, -1},       // the first entry already below
        {{1, 0.9, 0.8, 0.45, 0.1, 0.05, 0, 0, 0, 0, 0}, -3},      // 10 entries span 10 K
        {{1, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, -10},  // never: the coldest
    };
    for (const Case& t : cases) EXPECT_EQ(FreezingTemperature(t.u, 0.5), t.expected);
}

// One row's heat work serves cells of different soil types and, between calls, another statistics
// level: each cell's thaw depth comes from its own soil's freezing temperatures.
TEST(StoreCellHeat, ThawDepthFollowsEachCellsSoil) {
    const int n = 6;
    SoilValues clay;
    clay.thetaS = 0.38, clay.thetaR = 0.068, clay.alpha = 0.8, clay.n = 1.09;
    Column sand(n, 0.1, 0.2, 11), loam(n, 0.1, 0.2, 11, clay);
    const double Tprofile[] = {0.5, 0.5, 0.2, -0.05, -0.3, -0.8, -1.5};  // levels 0..n
    // The order holds a change of soil, a repeat and a return to the first one, so freezing
    // temperatures kept from the cell before would be caught.
    const Column* order[] = {&sand, &loam, &loam, &sand};                 // cells 1..4 of row 1
    constexpr int cells = 4;
    std::vector<std::vector<double>> profiles(cells + 1, std::vector<double>(Tprofile, Tprofile + n + 1));
    std::vector<double*> rowT(cells + 1);
    for (int c = 1; c <= cells; ++c) rowT[static_cast<std::size_t>(c)] = profiles[static_cast<std::size_t>(c)].data();
    // Grids are addressed by row and column from 1, so the entry for row 0 is null and must not be
    // read.
    double** stackRows[] = {nullptr, rowT.data()};
    std::vector<double> air(cells + 1, 1.0), low(cells + 1, -2.0), thaw(cells + 1, 0.0);
    double* airRows[] = {nullptr, air.data()};
    double* lowRows[] = {nullptr, low.data()};
    double* thawRows[] = {nullptr, thaw.data()};
    HeatTransferParameters p = sand.p;
    CellHeatGrids g;
    // Holds the address of p, so the level set in the loop below reaches the grids without loading
    // them again.
    g.p = &p;
    g.T = stackRows;
    g.Tair = airRows;
    g.Tlow = lowRows;
    g.thaw = thawRows;
    // One work object serves all cells and both levels on purpose: anything it keeps between calls
    // must be renewed when the soil or the level changes.
    CellHeatWork w(n);
    for (double level : {0.5, 0.2}) {
        p.seForStat = level;
        for (int c = 1; c <= cells; ++c) {
            const Column& col = *order[c - 1];
            // Copies of the levels -1 to n + 1, passed on with the same shift of one. Two cells
            // share each column, and this way neither sees what the call does to the arrays of the
            // other.
            std::vector<double> dz(col.dz - 1, col.dz + n + 2), theta(col.theta - 1, col.theta + n + 2),
                res(col.thetaRes - 1, col.thetaRes + n + 2);
            ASSERT_TRUE(LoadCellHeat(g, w, 1, c, col.soil, &col.powers, dz.data() + 1, theta.data() + 1,
                                     res.data() + 1, 1.0));
            StoreCellHeat(g, w, 1, c, col.soil, col.hgeo);
            // The reference column has its own soil and work arrays. The soil is recognised by its
            // alpha, which is 0.8 for the one and 14.5 for the other.
            Column expected(n, 0.1, 0.2, 11, col.soil.alpha[1] == clay.alpha ? clay : SoilValues());
            expected.p.seForStat = level;
            for (int k = 0; k <= n; ++k) expected.c.T[k] = Tprofile[k];
            EXPECT_EQ(thaw[static_cast<std::size_t>(c)], expected.ThawDepthNow(-2.0))
                << "cell " << c << ", level " << level;
        }
    }
    // Guards the test itself: if both soils gave the same depth, the comparisons above would pass
    // even with the wrong soil.
    EXPECT_NE(thaw[1], thaw[2]);  // the two soils freeze apart
}

}  // namespace

namespace {

// Two snow layers of a three-level snow type on three soil layers: the snow takes part in the profile
// with its own properties, the absent level above it in nothing.
TEST(HeatColumnWithSnow, SnowLayersJoinTheProfileAndTheBalance) {
    const SoilTableEntry soil = MakeSoil(3, 0.1);
    SoilValues sv;
    sv.thetaS = 0.9;
    sv.thetaR = 0.02;
    sv.alpha = 5;
    sv.n = 2;
    sv.lambdaDry = 0.05;
    sv.rhoDry = 1;
    sv.cDry = 1;
    const SoilTableEntry snow = MakeSoil(3, 0.1, sv);
    HeatTransferParameters p;
    p.method = 11;
    const ThermalPowers soilPowers = MakeThermalPowers(soil, p.lamWater), snowPowers = MakeThermalPowers(snow, p.lamWater);
    const int nsnow = 3, n = 3;
    // One array for each of the 16 pointers below. The offset nsnow + 1 makes the indices -4 to n
    // + 2 valid, with snow at -2 to 0 and soil from 1.
    std::vector<std::vector<double>> store(16, std::vector<double>(nsnow + n + 4, 0.0));
    HeatColumn c;
    double* HeatColumn::*ptrs[] = {&HeatColumn::T,  &HeatColumn::Tw, &HeatColumn::fu, &HeatColumn::dfu,
                                   &HeatColumn::lambda, &HeatColumn::C, &HeatColumn::q, &HeatColumn::dT,
                                   &HeatColumn::A,  &HeatColumn::B,  &HeatColumn::Cs, &HeatColumn::D,
                                   &HeatColumn::X,  &HeatColumn::dz, &HeatColumn::theta, &HeatColumn::thetaRes};
    for (std::size_t i = 0; i < std::size(ptrs); ++i) c.*ptrs[i] = store[i].data() + nsnow + 1;
    c.n = n;
    c.nsnow = nsnow;
    c.top = -1;  // levels 2 and 3 present
    c.soil = &soil;
    c.soilPowers = &soilPowers;
    c.snow = &snow;
    c.snowPowers = &snowPowers;
    for (int k = 1 - nsnow; k <= n; ++k) {
        // The level above the uppermost present one is filled with -9999. If any step read or
        // wrote it, the balance or the final check of c.T[-2] would fail.
        const bool present = k >= c.top;
        c.dz[k] = present ? 0.1 : -9999;
        c.theta[k] = present ? (k <= 0 ? 0.3 : 0.35) : -9999;
        c.thetaRes[k] = k <= 0 ? 0.02 : 0.05;
        // The snow starts at -7 and -6 degrees and the soil at 1, 2 and 3, so heat flows from the
        // soil into the snow across the boundary between the two property sets.
        c.T[k] = present ? (k <= 0 ? -6.0 + k : 1.0 * k) : -9999;
    }
    HeatProperties(c, p);
    EXPECT_EQ(c.lambda[-2], -9999);
    EXPECT_GT(c.lambda[-1], 0);
    EXPECT_LT(c.lambda[0], c.lambda[1]);  // snow conducts less than the soil below it
    EXPECT_LT(c.fu[0], 0.5);                // cold snow is mostly ice
    const std::vector<double> old(store[0]);
    HeatBoundary b = Air(-10, 4);
    ImplicitHeatStep(c, b, 1800, nullptr);
    double stored = 0, scale = 0;
    for (int k = c.top; k <= n; ++k) {
        // The copy starts at the beginning of the storage, so level k is found at k + 4.
        const double dT = c.T[k] - old[static_cast<std::size_t>(k + nsnow + 1)];
        stored += c.C[k] * c.dz[k] * dT;
        scale += c.C[k] * c.dz[k] * std::fabs(dT);
    }
    // Without water flow only conduction through the two outer half layers remains. The upper one
    // belongs to the uppermost snow layer c.top, not to soil layer 1.
    const double gain = 2 * c.lambda[c.top] / c.dz[c.top] * (b.nf * b.Ts - c.T[c.top]) +
                        2 * c.lambda[n] / c.dz[n] * (b.Tlow - c.T[n]);
    EXPECT_NEAR(stored, 1800 * gain, 1e-9 * scale);
    EXPECT_EQ(c.T[-2], -9999);  // the absent level is left alone
}

}  // namespace
