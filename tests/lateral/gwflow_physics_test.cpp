// The groundwater model's per-cell formulas: leakage, transmissivities, the imposed top-layer head,
// the over-relaxation cell value, the row solver against a dense elimination, and the "_old" name.
#include "lateral/gwflow_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace teval::groundwater;

TEST(GroundwaterPhysics, LeakageFollowsTheHeadDifferenceCappedToOneMetreAndNeverRisesFromBelowTheTop) {
    struct Case {
        const char* what;
        double upper, lower, topLower, expected;  // expected for kc = 1e-6
    };
    const Case cases[] = {
        {"lower head 0.5 m above: rises", 10, 10.5, 5, 0.5e-6},
        {"lower head 3 m above: capped at 1 m", 10, 13, 5, 1e-6},
        {"lower head 0.4 m below, above its top: sinks", 10, 9.6, 5, -0.4e-6},
        {"lower head 3 m below, above its top: capped", 10, 7, 5, -1e-6},
        {"lower head below its top: drawn by top - upper head", 10, 4, 9.8, -0.2e-6},
        {"lower head below its top and the upper below that top: nothing, never upward", 9, 4, 9.8, 0},
        {"equal heads above the top", 10, 10, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(Leakage(c.upper, c.lower, c.topLower, 1e-6), c.expected, 1e-18);
    }
}

TEST(GroundwaterPhysics, CellTransmissivityIsConfinedOnlyMoreThanOneCentimetreAboveTheTop) {
    struct Case {
        const char* what;
        double head, expected;  // k 1e-4, top 20, thickness 20, unconfined thickness 15
    };
    const Case cases[] = {
        {"confined", 20.02, 1e-4 * 20},
        {"just at the threshold: unconfined", 20.01, 1e-4 * (20.01 - 20 + 15)},
        {"unconfined", 12, 1e-4 * 7},
        {"dry: the saturated thickness is 0 or less", 4, 1e-4 * -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(CellTransmissivity(1e-4, c.head, 20, 20, 15), c.expected, 1e-15);
    }
}

TEST(GroundwaterPhysics, InterfaceTransmissivityLetsWaterIntoADryCellOnly) {
    struct Case {
        const char* what;
        double tA, tB, hA, hB, kA, kB, expected;
    };
    const Case cases[] = {
        {"two wet cells: harmonic mean", 1e-3, 3e-3, 5, 5, 1e-4, 1e-4, 1.5e-3},
        {"a dry, b wet and higher: b's", -1e-4, 2e-3, 4, 6, 1e-4, 1e-4, 2e-3},
        {"a dry, b wet but lower: closed", -1e-4, 2e-3, 6, 4, 1e-4, 1e-4, 0},
        {"a dry without conductivity: closed", -1e-4, 2e-3, 4, 6, 0, 1e-4, 0},
        {"b dry, a wet and higher: a's", 2e-3, 0, 6, 4, 1e-4, 1e-4, 2e-3},
        {"b dry, a wet and higher, b without conductivity: closed", 2e-3, 0, 6, 4, 1e-4, 0, 0},
        {"both dry", 0, -1, 6, 4, 1e-4, 1e-4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(InterfaceTransmissivity(c.tA, c.tB, c.hA, c.hB, c.kA, c.kB), c.expected, 1e-15);
    }
}

TEST(GroundwaterPhysics, ImposedHeadAddsSurfaceWaterOnlyWithTheTableAtTheSurface) {
    struct Case {
        const char* what;
        double distance, pond, silting, expected;
    };
    const Case cases[] = {
        {"table 0.5 mm below the surface with a pond of 20 mm", -0.0005, 20, 7, 100 - 0.0005 + 0.02},
        {"table at the surface without ponds: silting-up water", 0, -1, 7, 100.007},
        {"table at the surface without ponds, no silting-up water", 0, -1, 0, 100},
        {"table 2 mm below the surface: no surface water", -0.002, 20, 7, 99.998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(ImposedHead(100, c.distance, c.pond, c.silting), c.expected, 1e-12);
    }
}

TEST(GroundwaterPhysics, SorCellValueClosesItsTimeWeightedBalance) {
    SorCell x;
    const double c[4] = {2e-3, 1e-3, 0, 4e-3};
    const double hs[4] = {10.5, 9, 0, 11};
    for (int k = 0; k < 4; ++k) {
        x.c[k] = c[k];
        x.hStar[k] = hs[k];
    }
    x.h0 = 10;
    x.area = 400;
    x.storage = 1e-3;
    x.source = -2e-6;
    x.dt = 900;
    for (double a : {1.0, 0.5, 0.0}) {
        SCOPED_TRACE(a);
        x.alpha = a;
        const double H = SorHead(x, 10);
        double flow = 0;
        for (int k = 0; k < 4; ++k) flow += c[k] * (hs[k] - ((1 - a) * x.h0 + a * H));
        EXPECT_NEAR(x.storage * x.area * (H - x.h0) / x.dt, flow + x.area * x.source, 1e-15);
    }
    // no storage and no conductance: the head is kept
    SorCell empty;
    empty.dt = 900;
    empty.area = 400;
    empty.source = 1e-5;
    EXPECT_EQ(SorHead(empty, 7.25), 7.25);
}

TEST(GroundwaterPhysics, AdaptiveRelaxationStaysBetweenZeroAndTwo) {
    struct Case {
        double d, F, hp, expected;
    };
    const Case cases[] = {
        {0.125, 10, 9.75, 1.5},  // 1 + 0.125 / 0.25
        {0.5, 10, 9.9, 2},      // above 2: 2
        {-0.3, 10, 9.9, 1},     // not above 0: 1
        {0.1, 10, 10, 1},       // undefined: 1
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(AdaptiveRelaxation(c.d, c.F, c.hp), c.expected);
}

namespace {
// Dense Gaussian elimination with partial pivoting of an n x n system.
std::vector<double> DenseSolve(std::vector<std::vector<double>> A, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(A[i][k]) > std::fabs(A[p][k])) p = i;
        std::swap(A[k], A[p]);
        std::swap(b[k], b[p]);
        for (int i = k + 1; i < n; ++i) {
            const double f = A[i][k] / A[k][k];
            for (int j = k; j < n; ++j) A[i][j] -= f * A[k][j];
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= A[i][j] * x[j];
        x[i] = s / A[i][i];
    }
    return x;
}
}  // namespace

TEST(GroundwaterPhysics, RowSolverEqualsADenseSolveOfEveryRunAndKeepsFixedAndIsolatedCells) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    // columns 1..12: a run 1-4, a fixed cell 5, a run 6-8 of zone 1 then 9-10 of zone 2, an unusable
    // cell 11, an isolated cell 12
    const int n = 12;
    std::vector<RowCell> cells(n + 2);
    auto connected = [&](int c, double zone) {
        RowCell& k = cells[c];
        k.state = static_cast<double>(RowState::Connected);
        k.zone = zone;
        k.a = u(rng);
        k.c = u(rng);
        k.b = -(k.a + k.c) - u(rng);
        k.d = 10 * u(rng) - 5;
        k.head = 3;
    };
    for (int c : {1, 2, 3, 4, 6, 7, 8}) connected(c, 1);
    for (int c : {9, 10}) connected(c, 2);
    cells[5].state = static_cast<double>(RowState::Fixed);
    cells[5].fixedHead = 4.5;
    cells[11].head = -9999;
    cells[12].state = static_cast<double>(RowState::Isolated);
    cells[12].head = 2;
    cells[12].rise = 0.25;
    std::vector<double> heads(n + 2, 0);
    for (int c = 1; c <= n; ++c) heads[c] = cells[c].head;
    RowWork w;
    SolveRow(cells.data(), 1, n, true, heads.data(), w);
    auto checkRun = [&](int first, int last) {
        const int m = last - first + 1;
        std::vector<std::vector<double>> A(m, std::vector<double>(m, 0));
        std::vector<double> b(m);
        for (int i = 0; i < m; ++i) {
            const RowCell& k = cells[first + i];
            A[i][i] = k.b;
            if (i > 0) A[i][i - 1] = k.a;
            if (i < m - 1) A[i][i + 1] = k.c;
            b[i] = k.d;
        }
        // the system of the changes: the heads are the heads before plus the solution
        const std::vector<double> x = DenseSolve(A, b);
        for (int i = 0; i < m; ++i) EXPECT_NEAR(heads[first + i] - 3, x[i], 1e-12 * std::max(1.0, std::fabs(x[i])));
    };
    checkRun(1, 4);
    checkRun(6, 8);
    checkRun(9, 10);
    EXPECT_EQ(heads[5], 4.5);
    EXPECT_EQ(heads[11], -9999);
    EXPECT_EQ(heads[12], 2.25);

    // without zone runs 6-10 are one run
    for (int c = 1; c <= n; ++c) heads[c] = cells[c].head;
    SolveRow(cells.data(), 1, n, false, heads.data(), w);
    checkRun(6, 10);

    // a run without storage or conductance keeps its heads
    std::vector<RowCell> single(3);
    single[1].state = static_cast<double>(RowState::Connected);
    single[1].head = 6;
    single[1].d = 1;
    std::vector<double> h(3, 6);
    SolveRow(single.data(), 1, 1, false, h.data(), w);
    EXPECT_EQ(h[1], 6);
}

// A row of five connected cells at 10 m over a bottom at 8 m, wells in some of them: every well is
// open (full rate, head at or above the bottom), held (head at the bottom, a share of its rate) or
// shut (nothing, head at or below the bottom), and every cell's equation holds with what its well
// took.
TEST(GroundwaterPhysics, RowWellsDrawNoHeadBelowTheBottom) {
    struct Well {
        int col;
        double rate, outflow;  // the well's share of d; the cell's other outflow in d
    };
    struct Case {
        const char* what;
        std::vector<Well> wells;
        std::vector<const char*> states;  // per well: "open", "held" or "shut"
    };
    const Case cases[] = {
        {"a well the row serves", {{3, 0.1, 0}}, {"open"}},
        {"a well that asks more than the row holds", {{3, 10, 0}}, {"held"}},
        {"a well at the end of the row", {{5, 10, 0}}, {"held"}},
        {"two wells side by side", {{2, 10, 0}, {3, 10, 0}}, {"held", "held"}},
        {"a cell that sinks below the bottom without its well", {{3, 1, 10}}, {"shut"}},
        {"a large and a small well apart", {{1, 10, 0}, {5, 0.01, 0}}, {"held", "open"}},
    };
    const int n = 5;
    const double head = 10, bottom = 8, storage = 0.1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<RowCell> cells(n + 2);
        for (int c = 1; c <= n; ++c) {
            RowCell& x = cells[c];
            x.state = static_cast<double>(RowState::Connected);
            x.a = c > 1 ? 1 : 0;
            x.c = c < n ? 1 : 0;
            x.b = -x.a - x.c - storage;
            x.head = head;
        }
        for (const Well& w : k.wells) {
            cells[w.col].d = w.rate + w.outflow;
            cells[w.col].well = w.rate;
            cells[w.col].bottom = bottom;
        }
        std::vector<double> heads(n + 2, head);
        RowWork work;
        SolveRowWithWells(cells.data(), 1, n, false, heads.data(), work);
        auto change = [&](int c) { return c >= 1 && c <= n ? heads[c] - head : 0.0; };
        for (int c = 1; c <= n; ++c) {
            const RowCell& x = cells[c];
            // the share of d the cell's equation leaves to its well
            const double taken = x.a * change(c - 1) + x.b * change(c) + x.c * change(c + 1) - (x.d - x.well);
            std::size_t i = 0;
            while (i < k.wells.size() && k.wells[i].col != c) ++i;
            if (i == k.wells.size()) {
                EXPECT_NEAR(taken, 0, 1e-12) << "cell " << c;
                continue;
            }
            const std::string state = k.states[i];
            SCOPED_TRACE("cell " + std::to_string(c) + ", " + state);
            if (state == "open") {
                EXPECT_NEAR(taken, x.well, 1e-12);
                EXPECT_GE(heads[c], bottom);
            } else if (state == "held") {
                EXPECT_EQ(heads[c], bottom);
                EXPECT_GT(taken, 0);
                EXPECT_LT(taken, x.well);
            } else {
                EXPECT_NEAR(taken, 0, 1e-12);
                EXPECT_LT(heads[c], bottom);
            }
        }
    }
    // the rise of an isolated cell: a well draws it at most to the bottom, not at all from below it
    EXPECT_EQ(IsolatedRise(-1e-3, -1e-3, 0.1, 3600, 10, 8), -2);
    EXPECT_NEAR(IsolatedRise(-1e-6, -1e-6, 0.1, 3600, 10, 8), -0.036, 1e-15);
    EXPECT_NEAR(IsolatedRise(-2e-3, -1e-3, 0.1, 3600, 10, 8), -36, 1e-12);
    EXPECT_NEAR(IsolatedRise(1e-6, 0, 0.1, 3600, 10, 8), 0.036, 1e-15);
}

TEST(GroundwaterPhysics, OldHeadsNameTakesOldBeforeTheLastDot) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"heads1.asc", "heads1_old.asc"},
        {"heads.layer1.asc", "heads.layer1_old.asc"},
        {"heads", "heads_old"},
        {"out.v2/heads", "out_old.v2/heads"},
    };
    for (const Case& c : cases) EXPECT_EQ(OldHeadsFileName(c.name), c.expected);
}
