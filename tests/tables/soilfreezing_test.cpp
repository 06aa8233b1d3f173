#include <cmath>

#include "tests/tables/table_fixture.h"

using tabletest::TableTest;
using teval::tables::ReadSoilTable;

namespace {
const double kFactor = 1.22;  // K to m of suction
const double kAlpha = 3.6, kN = 1.56, kM = 1 - 1 / 1.56;

double Unfrozen(double T) { return std::pow(1 + std::pow(kAlpha * std::fabs(T * kFactor), kN), -kM); }
double Slope(double T) {
    const double x = kAlpha * std::fabs(T * kFactor);
    return kN * kM * kAlpha * kFactor * std::pow(x, kN - 1) * std::pow(1 + std::pow(x, kN), -kM - 1);
}
// The depression at relative saturation se: the temperature T* on the cold side of the slope's peak
// Tp where the slope has fallen to se times its peak, bent towards Tp (1.15 Tp beyond 1.3 Tp).
double Depression(double se) {
    double Tp = 0, Bmax = 0;
    for (int i = 1; i <= 1000; ++i)
        if (Slope(i * -0.01) > Bmax) Bmax = Slope(i * -0.01), Tp = i * -0.01;
    const double f = se * Bmax;
    double Tstar = -10;
    if (Slope(-10) < f) {
        double cold = -10, warm = Tp;
        for (int k = 0; k < 100; ++k) {
            const double mid = (cold + warm) / 2;
            (Slope(mid) >= f ? warm : cold) = mid;
        }
        Tstar = (cold + warm) / 2;
    }
    if (Tstar >= Tp) return 0;
    if (Tstar < 1.3 * Tp) return Tstar - 1.15 * Tp;
    return Tstar - Tp * (1 + 0.15 * (Tstar - Tp) / (0.3 * Tp));
}

class FreezingTest : public TableTest {
protected:
    std::vector<SoilTableEntry> table;
    void SetUp() override {
        table = ReadSoilTable(Open("[soil_table]\n1\n1 loam { method = MultipleHorizons; layers = 3; ksat = 2e-6; "
                                   "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = "
                                   "0.1; DryDensity = 1600; DryHeatCapacity = 800; KMinFrozenSoil = 1e-9; }\n"),
                              2);
        for (int j = 1; j <= 3; ++j) table[1].MakeFreezingCurveTables(j, kFactor);
    }
    const SoilTableEntry& E() const { return table[1]; }
};
}  // namespace

TEST_F(FreezingTest, TablesFollowTheRetentionCurveAndItsSlope) {
    const auto& U = E().UnfrozenTable[1];
    const auto& B = E().UnfrozenSlopeTable[1];
    ASSERT_EQ(U.size(), 1001u);
    EXPECT_EQ(U[0], 1);
    EXPECT_EQ(B[0], 0);
    const double dT = -0.01;
    for (int i : {1, 7, 50, 333, 999}) {
        EXPECT_NEAR(U[i], Unfrozen(i * dT), 1e-12) << i;
        if (i < 20) continue;                                     // the slope has a cusp at 0 °C
        const double numeric = (U[i + 1] - U[i - 1]) / (2 * dT);  // dU/dT from the table itself
        EXPECT_NEAR(B[i], numeric, 2e-3 * std::fabs(numeric)) << i;
    }
}

TEST_F(FreezingTest, DepressionRunsFromTheDryEndToZeroAtSaturation) {
    const auto& D = E().DepressionTable[1];
    const auto& B = E().UnfrozenSlopeTable[1];
    const int peak = static_cast<int>(std::max_element(B.begin(), B.end()) - B.begin());
    const double Tp = peak * -0.01;
    EXPECT_EQ(D[1000], 0);                    // a saturated layer freezes at 0 °C
    EXPECT_DOUBLE_EQ(D[0], -10 - 1.15 * Tp);  // the dry end: the slope falls to 0 at the table's cold end
    for (int i = 0; i < 1000; ++i) EXPECT_LE(D[i], D[i + 1] + 1e-12) << i;  // less depression the wetter
    for (int i : {1, 5, 50, 200, 500, 900, 999}) EXPECT_NEAR(D[i], Depression(i / 1000.0), 2e-3) << i;
    EXPECT_EQ(E().FreezingPointDepression(1, 1.0), 0);
    EXPECT_EQ(E().FreezingPointDepression(1, 0.0), std::fabs(D[0]));
    EXPECT_EQ(E().FreezingPointDepression(1, -2.0), std::fabs(D[0]));
    EXPECT_EQ(E().FreezingPointDepression(1, 1.5), 0);
    EXPECT_DOUBLE_EQ(E().FreezingPointDepression(1, 0.5005), std::fabs(0.5 * D[500] + 0.5 * D[501]));
}

TEST_F(FreezingTest, UnfrozenFractionAndSlope) {
    const double ts = 0.43;
    const auto& U = E().UnfrozenTable[1];
    const auto& B = E().UnfrozenSlopeTable[1];
    struct Case {
        double T, theta, fraction, slope;
    } cases[] = {
        {0.5, ts, 1, 0},  // unfrozen
        {-12, ts, 0, 0},  // below the table: frozen through
        {-10, ts, 0, 0},
        {-0.5, ts, U[50], B[50]},  // saturated: no depression, a table node
        {-0.505, ts, 0.5 * (U[50] + U[51]), 0.5 * (B[50] + B[51])},
        {-0.01, 0.08, 1, 0},  // a dry layer has not started to freeze
    };
    double T[6], theta[6], u[6], du[6], uOnly[6], slope[6];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.T);
        for (int k = 0; k < 6; ++k) T[k] = c.T, theta[k] = c.theta, u[k] = du[k] = uOnly[k] = slope[k] = -7;
        E().GetUnfrozenFraction(2, u, du, T, theta);  // layers 1..3 at 3..5
        EXPECT_EQ(u[2], -7);
        for (int k = 3; k <= 5; ++k) {
            EXPECT_NEAR(u[k], c.fraction, 1e-12);
            EXPECT_NEAR(du[k], c.slope, 1e-12);
        }
        E().GetUnfrozenFractionOnly(uOnly, T, theta);
        E().GetUnfrozenSlope(slope, T, theta);
        EXPECT_EQ(uOnly[0], -7);
        EXPECT_NEAR(uOnly[2], c.fraction, 1e-12);
        if (c.T != -10) {
            EXPECT_NEAR(slope[2], c.slope, 1e-12);
        }
    }
    // without tables (the heat transfer has not built them) a layer does not freeze
    SoilTableEntry plain = table[1];
    plain.UnfrozenTable[2].clear();
    for (int k = 0; k < 6; ++k) T[k] = -1, theta[k] = ts;
    plain.GetUnfrozenFraction(0, u, du, T, theta);
    EXPECT_LT(u[1], 1);
    EXPECT_EQ(u[2], 1);
    EXPECT_EQ(du[2], 0);
}

// Depressions kept per layer with their water content give the bits of a fresh look-up, whether the
// temperature, the water content or both change, and after the kept values were forgotten.
TEST_F(FreezingTest, KeptDepressionsEqualFreshOnes) {
    const double nan = std::nan("");
    struct Step {
        double T, theta;
    };
    const Step steps[] = {{-0.5, 0.3}, {-0.8, 0.3}, {-0.8, 0.25}, {0.2, 0.2}, {-0.3, 0.2}, {-2, 0.35}, {-2, 0.35}};
    double kept[4] = {nan, nan, nan, nan}, depression[4] = {};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.T);
        double T[4], theta[4], u[4], du[4], uFresh[4], duFresh[4];
        for (int k = 0; k < 4; ++k) T[k] = s.T - 0.1 * k, theta[k] = s.theta + 0.01 * k;
        E().GetUnfrozenFraction(0, u, du, T, theta, kept, depression);
        E().GetUnfrozenFraction(0, uFresh, duFresh, T, theta);
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(u[k], uFresh[k]) << "layer " << k;
            EXPECT_EQ(du[k], duFresh[k]) << "layer " << k;
        }
    }
    EXPECT_LT(std::fabs(depression[1]), 10);  // a frozen step kept a real depression
}

TEST_F(FreezingTest, FrozenConductivityBlendsTowardsFrozenSoil) {
    const double theta[4] = {0, 0.3, 0.43, 0.3}, ref[4] = {0, 0.3, 0.43, 0.6};
    const double thawed[4] = {0, 1, 1, 1}, frozen[4] = {0, 0, 0, 0};
    double K[4];
    E().FrozenConductivity(K, nullptr, theta, ref);
    EXPECT_EQ(K[1], E().ksat[1]);
    E().FrozenConductivity(K, thawed, theta, ref);
    const double thawedK = E().ksat[1] * E().RelConductivityFromTheta(1, 0.3, 1.0);
    EXPECT_NEAR(K[1], thawedK, 1e-12 * thawedK);  // no ice: the unfrozen conductivity
    EXPECT_NEAR(K[2], E().ksat[2], 1e-12 * E().ksat[2]);
    E().FrozenConductivity(K, frozen, theta, ref);
    EXPECT_NEAR(K[1], 1e-9, 1e-21);  // all pore water frozen: the conductivity of frozen soil
    EXPECT_NEAR(K[2], 1e-9, 1e-21);
    const double kr = E().ksat[3] * E().RelConductivityFromTheta(3, 0.3, 1.0);
    EXPECT_NEAR(K[3], std::exp(0.5 * std::log(kr) + 0.5 * std::log(1e-9)), 1e-20);  // half the share
}

TEST_F(FreezingTest, HeatCapacityWithIce) {
    const double rho = 1000, cw = 4180, ci0 = 2100, ci20 = 1900;
    struct Case {
        double T, cIce;
    } cases[] = {{-25, ci20}, {-20, ci20}, {-10, (ci0 + ci20) / 2}, {0, ci0}, {5, ci0}};
    for (const Case& c : cases) {
        double T[4] = {0, c.T, c.T, c.T}, u[4] = {0, 0.25, 0.25, 0.25}, add[4] = {0, 1, 2, 3},
               theta[4] = {0, 0.4, 0.4, 0.4}, C[4] = {0};
        E().GetHeatCapacity(0, T, C, u, add, rho, cw, ci0, ci20, theta);
        for (int k = 1; k <= 3; ++k)
            EXPECT_DOUBLE_EQ(C[k], 1600 * 800 + rho * 0.4 * (0.25 * cw + 0.75 * c.cIce) + k) << c.T;
    }
}

// The depression at relative saturation i/N starts from the coldest table temperature whose slope
// still reaches (i/N) times the peak, interpolated towards the next colder node; soils of sharp and of
// flat retention curves and scale factors that put the peak near either end of the table.
TEST(FreezingTables, DepressionStartsAtTheColdestNodeThatReachesTheSlope) {
    struct Case {
        double alpha, n, factor;
    } cases[] = {{3.6, 1.56, 1.22}, {14.5, 2.68, 1.22}, {0.8, 1.09, 1.22}, {3.6, 1.56, 0.05}, {3.6, 1.56, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.alpha) + " " + std::to_string(c.n) + " " + std::to_string(c.factor));
        SoilTableEntry e;
        e.alpha = {0, c.alpha};
        e.Par_n = {0, c.n};
        e.Par_m = {0, 1 - 1 / c.n};
        e.UnfrozenTable.resize(2);
        e.UnfrozenSlopeTable.resize(2);
        e.DepressionTable.resize(2);
        e.MakeFreezingCurveTables(1, c.factor);
        const std::vector<double>& B = e.UnfrozenSlopeTable[1];
        const std::vector<double>& D = e.DepressionTable[1];
        const int N = e.FreezingTableSize;
        ASSERT_EQ(D.size(), static_cast<std::size_t>(N) + 1);
        const int peak = static_cast<int>(std::max_element(B.begin(), B.end()) - B.begin());
        const double dT = e.FreezingTableTmin / N, Tp = peak * dT;
        for (int i = 0; i <= N; ++i) {
            const double f = (static_cast<double>(i) / N) * B[peak];
            double Tstar = e.FreezingTableTmin;
            if (!(B[N] >= f)) {
                int k = 0;
                for (int j = 1; j < N; ++j)
                    if (B[j] >= f) k = j;
                Tstar = dT * (k + 1 - (f - B[k + 1]) / (B[k] - B[k + 1]));
            }
            const double bend = 1.15, limit = bend + 0.15;
            double expected = 0;
            if (Tstar < limit * Tp)
                expected = Tstar - bend * Tp;
            else if (Tstar < Tp)
                expected = Tstar - Tp * (1 + (bend - 1) * (Tstar - Tp) / ((limit - 1) * Tp));
            ASSERT_EQ(D[static_cast<std::size_t>(i)], expected) << i;
        }
    }
}
