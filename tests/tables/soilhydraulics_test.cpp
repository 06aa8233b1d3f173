/*
 * Checks the soil water tables that ReadSoilTable builds, and the look-ups on them, against van
 * Genuchten and Mualem formulas computed here. SoilTableOf() writes published soils as
 * control-file text, the reader tabulates water content and relative conductivity over 31
 * suctions, and the tests compare nodes, midpoints, both ends and NaN. Further tests require that
 * a remembered search bracket and parallel calls change no bit of the results.
 */
#include <cmath>
#include <limits>

#include "tests/tables/table_fixture.h"

using tabletest::TableTest;
using teval::tables::ReadSoilTable;

namespace {
// Alpha is kept per cm as published, while the soil table takes 1/m. Se() and SoilTableOf()
// therefore both multiply by 100, which turns the loam's 0.036 into 3.6; changing one without the
// other breaks every comparison.
struct Soil {
    const char* name;
    double thetaR, thetaS, alphaPerCm, n;
};
// Carsel and Parrish (1988), Water Resour. Res. 24(5), table of van Genuchten parameters
const Soil kSoils[] = {
    {"sand", 0.045, 0.43, 0.145, 2.68},
    {"loam", 0.078, 0.43, 0.036, 1.56},
    {"siltloam", 0.067, 0.45, 0.020, 1.41},
};
// Suctions in m at which the tables are expected to have their nodes. The first two are both 0, so
// the first interval with a width runs from node 1 to node 2, and loops over intervals start at 1.
const double kNodes[31] = {0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                           0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                           3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

// Closed forms written independently of the code under test: Se = exp(-m ln(1 + (a h)^n)),
// Kr = sqrt(Se) (1 - (1 - Se^(1/m))^m)^2 (Mualem with tortuosity 1/2).
double Se(const Soil& s, double h) {
    const double m = 1 - 1 / s.n;
    // log1p keeps the digits of (a h)^n close to saturation, where it is tiny against 1. At h = 0
    // the power is 0 and Se is exactly 1.
    return std::exp(-m * std::log1p(std::pow(s.alphaPerCm * 100 * h, s.n)));
}
double Theta(const Soil& s, double h) { return s.thetaR + (s.thetaS - s.thetaR) * Se(s, h); }
double Kr(const Soil& s, double h) {
    const double m = 1 - 1 / s.n, se = Se(s, h);
    const double b = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return std::sqrt(se) * b * b;
}

// Soil i gets code i + 1 and lands at table[i + 1]. Passing kSoils + 1 with a count of 1 gives a
// table with the loam alone at index 1.
std::string SoilTableOf(const Soil* soils, int count) {
    std::string text = "[soil_table]\n" + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        const Soil& s = soils[i];
        // Par_m and Par_tau are left out on purpose of the comparison: the reader then uses m = 1
        // - 1/n and a tortuosity of 0.5, the values built into Se() and Kr(). The six decimals of
        // std::to_string are enough to write these parameters without loss.
        text += std::to_string(i + 1) + " " + s.name + " { method = MultipleHorizons; layers = 2; ksat = 1e-5;\n" +
                " theta_sat = " + std::to_string(s.thetaS) + "; theta_res = " + std::to_string(s.thetaR) +
                "; alpha = " + std::to_string(s.alphaPerCm * 100) + "; Par_n = " + std::to_string(s.n) +
                "; thickness = 0.1; }\n";
    }
    return text;
}
}  // namespace

TEST_F(TableTest, RetentionAndConductivityAgreeWithPublishedSoilsAtEveryNode) {
    auto table = ReadSoilTable(Open(SoilTableOf(kSoils, 3)), 2);
    for (int t = 0; t < 3; ++t) {
        const Soil& s = kSoils[t];
        const SoilTableEntry& e = table[static_cast<std::size_t>(t) + 1];
        SCOPED_TRACE(s.name);
        // Index 0 is checked along with the two real layers; with a single horizon all three hold
        // the same curve.
        for (int layer = 0; layer <= 2; ++layer) {
            EXPECT_EQ(e.ThetaTable[layer][0], s.thetaS);
            // For the loam the formula still gives about 0.088 at 150 m, whereas the table ends at
            // 0.078. The last interval therefore leads down to the residual content, and node 30
            // is left out of the formula loop below.
            EXPECT_EQ(e.ThetaTable[layer][30], s.thetaR);  // the residual content, not theta(150)
            EXPECT_EQ(e.KrTable[layer][30], 0);
            EXPECT_EQ(e.SuctionSeries[layer][30], 150);
            for (int i = 1; i < 30; ++i) {
                const double h = kNodes[i];
                EXPECT_EQ(e.SuctionSeries[layer][i], h);
                EXPECT_NEAR(e.ThetaTable[layer][i], Theta(s, h), 1e-12) << "h = " << h;
                EXPECT_NEAR(e.ThetaBySuction[layer][i], Theta(s, h), 1e-12);
                EXPECT_NEAR(e.KrTable[layer][i], Kr(s, h), 1e-12) << "h = " << h;
            }
        }
        // the look-ups return the node values at the nodes
        for (int i = 2; i < 30; ++i) {
            // The walk starts at node 2 because node 1 is saturation itself, where the look-up
            // answers with suction 0.
            const double h = kNodes[i], theta = e.ThetaTable[1][i];
            if (theta >= e.ThetaTable[1][1]) continue;  // a node that rounds to saturation
            EXPECT_NEAR(e.SuctionFromTheta(1, theta), h, 1e-12 * std::max(1.0, h)) << "h = " << h;
            EXPECT_NEAR(e.RelConductivityFromTheta(1, theta, 1.0), Kr(s, h), 1e-12) << "h = " << h;
            // ThetaFromSuction does not interpolate in intervals narrower than 1 mm, which leaves
            // out nodes 2 and 3 here. Layer 2 is used so that both layers are looked up.
            if (kNodes[i] - kNodes[i - 1] >= 0.001) {
                EXPECT_NEAR(e.ThetaFromSuction(2, h), Theta(s, h), 1e-12);
            }
        }
    }
}

TEST_F(TableTest, HydraulicLookupsBetweenNodesAndAtTheEnds) {
    auto table = ReadSoilTable(Open(SoilTableOf(kSoils + 1, 1)), 2);
    const SoilTableEntry& e = table[1];
    const Soil& s = kSoils[1];
    const auto& T = e.ThetaTable[1];
    EXPECT_EQ(e.SuctionFromTheta(1, s.thetaS), 0);
    // Water contents above saturation are held at the wet end instead of being extrapolated to a
    // negative suction.
    EXPECT_EQ(e.SuctionFromTheta(1, 0.6), 0);
    EXPECT_EQ(e.RelConductivityFromTheta(1, s.thetaS, s.thetaS), 1);
    for (double dry : {s.thetaR, s.thetaR - 0.01, 0.0}) {
        EXPECT_EQ(e.SuctionFromTheta(1, dry), 150);
        EXPECT_EQ(e.RelConductivityFromTheta(1, dry, 1.0), 0);
    }
    // halfway between two nodes in water content is halfway in suction and conductivity
    const double mid = (T[15] + T[16]) / 2;
    // Nodes 15 and 16 lie at 0.3 m and 0.4 m, so the mean of their water contents has to give 0.35
    // m.
    EXPECT_NEAR(e.SuctionFromTheta(1, mid), (kNodes[15] + kNodes[16]) / 2, 1e-12);
    EXPECT_NEAR(e.RelConductivityFromTheta(1, mid, 1.0), (e.KrTable[1][15] + e.KrTable[1][16]) / 2, 1e-15);
    // every bracket of the search, the driest (theta(125) .. theta_res) included
    for (int k = 1; k < 30; ++k) {
        const double m = (T[k] + T[k + 1]) / 2;
        EXPECT_NEAR(e.SuctionFromTheta(1, m), (kNodes[k] + kNodes[k + 1]) / 2, 1e-9 * kNodes[k + 1]) << "k = " << k;
        EXPECT_NEAR(e.RelConductivityFromTheta(1, m, 1.0), (e.KrTable[1][k] + e.KrTable[1][k + 1]) / 2, 1e-12)
            << "k = " << k;
    }
    // the smaller of the two water contents counts
    EXPECT_EQ(e.RelConductivityFromTheta(1, 0.4, mid), e.RelConductivityFromTheta(1, mid, 0.4));
    // between theta(125) and the residual content, not theta(150)
    EXPECT_NEAR(e.SuctionFromTheta(1, (T[29] + s.thetaR) / 2), 137.5, 1e-9);

    // The expected values follow from the nodes: 140 m lies 15/25 = 0.6 of the way from 125 m to
    // 150 m, and 0.25 m is halfway between nodes 14 and 15. Below 1 mm the value steps, so 0.0003
    // gives node 1 and 0.0007 gives node 2.
    struct Case {
        double h, expected;
    } cases[] = {
        {-1, s.thetaS},
        {0, s.thetaS},
        {0.0003, s.thetaS},
        {0.0007, T[2]},  // steps below 1 mm
        {3.45, T[22]},
        {140, 0.4 * T[29] + 0.6 * s.thetaR},
        {150, s.thetaR},
        {200, s.thetaR},
        {0.25, (T[14] + T[15]) / 2},
    };
    for (const Case& c : cases) EXPECT_NEAR(e.ThetaFromSuction(1, c.h), c.expected, 1e-15) << "h = " << c.h;
    EXPECT_EQ(e.ThetaFromSuction(1, 3.45), T[22]);  // exactly the tabulated value

    // a value that is not a number stays inside the tables
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(e.SuctionFromTheta(1, nan)));
    EXPECT_TRUE(std::isnan(e.RelConductivityFromTheta(1, nan, nan)));
    EXPECT_TRUE(std::isnan(e.ThetaFromSuction(1, nan)));
}

// A remembered bracket only saves the search: from any bracket, right, wrong, stale or out of range,
// the look-ups give the searched value bit for bit and leave the bracket of the water content.
TEST_F(TableTest, HydraulicLookupsFromARememberedBracket) {
    auto table = ReadSoilTable(Open(SoilTableOf(kSoils + 1, 1)), 2);
    const SoilTableEntry& e = table[1];
    const auto& T = e.ThetaTable[1];
    std::vector<double> thetas{T[0], T[1], T[30], T[30] - 0.01, std::numeric_limits<double>::quiet_NaN()};
    for (int k = 1; k < 30; ++k) {
        thetas.push_back(T[k]);
        // A bracket b covers T[b] > theta >= T[b + 1], so a node value belongs to the bracket that
        // ends at it. The next smaller number already belongs to the following bracket, which
        // makes this pair catch a wrong comparison sign.
        thetas.push_back(std::nextafter(T[k], 0.0));
        thetas.push_back((T[k] + T[k + 1]) / 2);
    }
    // Usable brackets run from 1 to 29; the other starts must lead to a search and not to an
    // access outside the table.
    for (const int start : {0, -3, 1, 2, 15, 28, 29, 30, 31, 1000}) {
        for (const double theta : thetas) {
            SCOPED_TRACE("bracket " + std::to_string(start) + ", theta " + std::to_string(theta));
            int b = start;
            const double psi = e.SuctionFromTheta(1, theta, b);
            const double plain = e.SuctionFromTheta(1, theta);
            EXPECT_TRUE(psi == plain || (std::isnan(psi) && std::isnan(plain))) << psi << " " << plain;
            // At or beyond the ends no interval contains the water content, so nothing is asked of
            // b there.
            if (theta > T[30] && theta < T[1]) {
                EXPECT_TRUE(T[static_cast<std::size_t>(b)] > theta && theta >= T[static_cast<std::size_t>(b) + 1]) << b;
            }
            // The first look-up has changed b, so it is set back to give the conductivity the same
            // doubtful start. The limit 0.3 can be the smaller water content, hence no check of b
            // against theta afterwards.
            b = start;
            const double kr = e.RelConductivityFromTheta(1, theta, 0.3, b);
            const double krPlain = e.RelConductivityFromTheta(1, theta, 0.3);
            EXPECT_TRUE(kr == krPlain || (std::isnan(kr) && std::isnan(krPlain))) << kr << " " << krPlain;
        }
    }
}

TEST_F(TableTest, HydraulicLookupsOnlyReadTheEntry) {
    auto table = ReadSoilTable(Open(SoilTableOf(kSoils, 3)), 2);
    const int n = 20000;
    std::vector<double> serial(3 * n), parallel(3 * n);
    // Each i writes only its own three slots, so the threads share nothing but the table they
    // read. Any hidden state in a look-up could show as a difference from the serial run. The
    // water contents run from 0.05 to just under 0.45 and so pass both ends of the loam's range.
    auto work = [&](int i, std::vector<double>& out) {
        const SoilTableEntry& e = table[static_cast<std::size_t>(i % 3) + 1];
        const double theta = 0.05 + 0.4 * (i % 997) / 997.0, h = 150.0 * (i % 991) / 991.0;
        out[3 * i] = e.SuctionFromTheta(1 + i % 2, theta);
        out[3 * i + 1] = e.RelConductivityFromTheta(1 + i % 2, theta, 0.4);
        out[3 * i + 2] = e.ThetaFromSuction(1 + i % 2, h);
    };
    for (int i = 0; i < n; ++i) work(i, serial);
#pragma omp parallel for schedule(dynamic, 7)
    for (int i = 0; i < n; ++i) work(i, parallel);
    EXPECT_EQ(serial, parallel);
}
