// The cell operations of the explicit overland flow on small windows of terrain: slope and aspect,
// the flow weights, the velocities and discharges, the stable step and a cell's in- and outflow.
#include <gtest/gtest.h>

#include <cmath>

#include "lateral/surfrout_flowlaws.h"
#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

// A 5 x 5 basin of 10 m cells, all at 1 m unless the case says otherwise.
struct Window : Basin {
    Window() : Basin(5, 5, 10, 1, 10) {
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) At("[elevation_model]", r, c) = 1;
    }
    // the eight neighbours of (r, c), N to NW
    void Around(int r, int c, const std::vector<double>& z) {
        for (int d = 1; d <= 8; ++d) {
            const int rn = r + teval::surfrout::kNeighbourRow[d], cn = c + teval::surfrout::kNeighbourCol[d];
            if (rn >= 1 && rn <= 5 && cn >= 1 && cn <= 5) At("[elevation_model]", rn, cn) = z[static_cast<std::size_t>(d - 1)];
        }
    }
    // a plane falling 0.1 m per cell to the east
    void Eastward() {
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) At("[elevation_model]", r, c) = 0.1 * (5 - c);
    }
};


std::vector<double> Weights(Basin& b, int r, int c) {
    std::vector<double> w(9);
    for (int d = 0; d <= 8; ++d) w[static_cast<std::size_t>(d)] = b.Stack("SurfaceRoutingWeights")[r][c][d];
    return w;
}

}  // namespace

TEST(SurfaceRoutingCells, SlopeAspectAndKind) {
    const double s2 = 1.414 * 10;
    struct Case {
        const char* what;
        int r, c;
        std::vector<double> around;  // N, NE, E, SE, S, SW, W, NW
        bool river;
        double slope, aspect;
        int kind;
    };
    const std::vector<Case> cases = {
        {"steepest to the south-east", 3, 3, {1, 1, 1, 0.5, 1, 1, 1, 1}, false, 0.5 / s2, 135, 2},
        {"E and S tie: central differences", 3, 3, {1, 1, 0.5, 1, 0.5, 1, 1, 1}, false, 0.05, 135, 2},
        {"N and E tie", 3, 3, {0.5, 1, 0.5, 1, 1, 1, 1, 1}, false, 0.05, 45, 2},
        {"flat", 3, 3, {1, 1, 1, 1, 1, 1, 1, 1}, false, 0, 0, 2},
        {"a river cell", 3, 3, {0.5, 1, 0.5, 1, 1, 1, 1, 1}, true, 0, 0, 1},
        {"a corner", 1, 5, {1, 1, 1, 1, 0.5, 1, 1, 1}, false, 0.05, 180, 3},
        // a tie at the corner: the missing north and west surfaces mirror the south and east ones
        {"a tie at the corner", 1, 1, {1, 1, 0.5, 1, 0.5, 1, 1, 1}, false,
         std::atan(std::sqrt(2 * 0.05 * 0.05)) * 57.29577951307855, 135, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        InDirectory here(w.dir.path());
        w.Around(c.r, c.c, c.around);
        if (c.river) w.River(c.r, c.c);
        auto m = w.MakeOk(ExplicitSection(1));
        ASSERT_TRUE(m);
        double slope = -1, aspect = -1;
        int kind = -1;
        m->CellGradient(c.r, c.c, slope, aspect, kind);
        EXPECT_NEAR(slope, c.slope, 1e-12);
        EXPECT_NEAR(aspect, c.aspect, 1e-9);
        EXPECT_EQ(kind, c.kind);
        m->Finalize(false);
    }
    // a neighbour outside the zones makes a border cell
    Window w;
    InDirectory here(w.dir.path());
    w.Eastward();
    w.At("zones", 2, 2) = -9999;
    auto m = w.MakeOk(ExplicitSection(1));
    double slope, aspect;
    int kind;
    m->CellGradient(3, 3, slope, aspect, kind);
    EXPECT_EQ(kind, 3);
    EXPECT_NEAR(slope, 0.01, 1e-12);
    EXPECT_EQ(aspect, 90);
    m->CellGradient(3, 4, slope, aspect, kind);
    EXPECT_EQ(kind, 2);
    m->Finalize(false);
}

TEST(SurfaceRoutingCells, FlowWeights) {
    struct Case {
        const char* what;
        int method;
        double aspect, plan;
        std::vector<double> want;  // levels 1..8
        int main;
    };
    // a peak: every neighbour lower, so that the aspect alone decides
    const std::vector<Case> cases = {
        {"340 degrees", 1, 340, 0, {0.429383, 0.181462, 0, 0, 0, 0, 0, 0.389155}, 1},
        {"100 degrees", 1, 100, -0.3, {0, 0.239713, 0.417933, 0.342353, 0, 0, 0, 0}, 3},
        {"337.5 degrees", 1, 337.5, 0, {0.433546, 0.165908, 0, 0, 0, 0, 0, 0.400546}, 1},
        {"a convex cell", 1, 340, 0.3, {1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"one direction", 2, 100, 0, {0, 0, 1, 0, 0, 0, 0, 0}, 3},
        {"one direction, method 5", 5, 200, -1, {0, 0, 0, 0, 1, 0, 0, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        InDirectory here(w.dir.path());
        w.Around(3, 3, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
        auto m = w.MakeOk(ExplicitSection(c.method));
        ASSERT_TRUE(m);
        w.Grid("Plancurvature")[3][3] = c.plan;
        w.At("SurfStorSiltingUp", 3, 3) = 20;
        int kind = 2;
        m->CellFlowWeights(3, 3, kind, 0, 0.05, c.aspect);
        EXPECT_EQ(kind, 2);
        const std::vector<double> got = Weights(w, 3, 3);
        for (int d = 1; d <= 8; ++d) EXPECT_NEAR(got[static_cast<std::size_t>(d)], c.want[static_cast<std::size_t>(d - 1)], 1e-6) << d;
        EXPECT_EQ(got[0], 0);  // the first inner step counts no unchanged weights
        EXPECT_EQ(w.Stack("SurfaceRoutingVelocity")[3][3][0], c.main);
        EXPECT_EQ(w.Grid("SurfaceRoutingVelocity")[3][3], c.main);
        EXPECT_DOUBLE_EQ(w.Stack("SurfaceRoutingVelocity")[3][3][9], 1.02);
        // the same weights in the next inner step: all eight unchanged; another aspect: fewer
        m->CellFlowWeights(3, 3, kind, 1, 0.05, c.aspect);
        EXPECT_EQ(Weights(w, 3, 3)[0], 8);
        m->CellFlowWeights(3, 3, kind, 2, 0.05, c.aspect + 90);
        EXPECT_LT(Weights(w, 3, 3)[0], 8);
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingCells, WeightsWithoutASectorNeighbour) {
    struct Case {
        const char* what;
        int method, r, c;
        double slope, aspect;
        std::vector<double> around;
        std::vector<double> want;
        int main, kind;
    };
    const double d2 = 0.1 / 1.4142135;
    const double sum = 0.5 + 0.2 + d2;
    const std::vector<Case> cases = {
        // the sector neighbour stands higher: the steepest drop instead
        {"uphill sector, one direction", 2, 3, 3, 0.05, 0, {2, 0.9, 0.5, 0.9, 0.9, 0.9, 0.9, 0.9},
         {0, 0, 1, 0, 0, 0, 0, 0}, 3, 3},
        {"flat", 1, 3, 3, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 2},
        // a border cell shares by the drops, the diagonal's over its length
        {"the corner, by the drops", 1, 1, 1, 0, 0, {1, 1, 0.5, 0.9, 0.8, 1, 1, 1},
         {0, 0, 0.5 / sum, d2 / sum, 0.2 / sum, 0, 0, 0}, 3, 3},
        {"the corner, one direction", 4, 1, 1, 0, 0, {1, 1, 0.5, 0.9, 0.8, 1, 1, 1},
         {0, 0, 1, 0, 0, 0, 0, 0}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        InDirectory here(w.dir.path());
        w.Around(c.r, c.c, c.around);
        auto m = w.MakeOk(ExplicitSection(c.method));
        ASSERT_TRUE(m);
        int kind = c.r == 1 ? 3 : 2;
        m->CellFlowWeights(c.r, c.c, kind, 0, c.slope, c.aspect);
        EXPECT_EQ(kind, c.kind);
        const std::vector<double> got = Weights(w, c.r, c.c);
        for (int d = 1; d <= 8; ++d) EXPECT_NEAR(got[static_cast<std::size_t>(d)], c.want[static_cast<std::size_t>(d - 1)], 1e-12) << d;
        EXPECT_EQ(w.Stack("SurfaceRoutingVelocity")[c.r][c.c][0], c.main);
        m->Finalize(false);
    }
    // methods 3 to 5 see the water: a neighbour whose water stands above the cell's takes nothing
    for (int method : {1, 3}) {
        SCOPED_TRACE("method " + std::to_string(method));
        Window w;
        InDirectory here(w.dir.path());
        w.Around(3, 3, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
        auto m = w.MakeOk(ExplicitSection(method));
        w.Grid("SurfaceRoutingHead")[2][3] = 0.8;  // 1.3 m of surface to the north
        int kind = 2;
        m->CellFlowWeights(3, 3, kind, 0, 0.05, 340);
        EXPECT_EQ(Weights(w, 3, 3)[1] == 0, method == 3);
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingCells, VelocitiesAndDischarges) {
    const double h0 = 0.01, s = std::sqrt(0.01);
    auto plane = [](Window& w, int method, const std::string& landuse) {
        w.Eastward();
        w.landuseTable[1] = SurfaceLanduse(1, landuse);
        return w.MakeOk(ExplicitSection(method));
    };
    // one step of one cell: gradient, weights, velocities
    auto step = [](surfaceroutingclass& m, int r, int c, int j, int jr) {
        double slope, aspect;
        int kind;
        m.CellGradient(r, c, slope, aspect, kind);
        if (kind != 1) m.CellFlowWeights(r, c, kind, j, slope, aspect);
        m.CellVelocities(r, c, j, jr, kind);
    };
    {
        // bare surface: the Strickler law with SR_K_ST at the depth of the cell
        Window w;
        InDirectory here(w.dir.path());
        auto m = plane(w, 2, "SR_cultivation = other; SR_K_ST = 12;");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->StableSubstep(), 1e36);  // no velocities yet
        w.Grid("SurfaceRoutingHead")[3][3] = h0;
        step(*m, 3, 3, 0, 0);
        const double v = std::pow(h0, 0.66667) * 12 * s;
        EXPECT_NEAR(w.Stack("SurfaceRoutingVelocity")[3][3][3], v, 1e-9);
        EXPECT_NEAR(w.Stack("SurfaceRoutingFluxes")[3][3][3], v * 10 * h0, 1e-11);
        EXPECT_EQ(w.Stack("SurfaceRoutingFluxes")[3][3][0], w.Stack("SurfaceRoutingFluxes")[3][3][3]);
        EXPECT_EQ(w.Grid("SurfaceRoutingFluxes")[3][3], w.Stack("SurfaceRoutingFluxes")[3][3][3]);
        EXPECT_NEAR(m->StableSubstep(), 10 / w.Stack("SurfaceRoutingVelocity")[3][3][3], 1e-9);
        // the same weights in the next inner step: the discharges stay until the refresh step
        const double before = w.Stack("SurfaceRoutingFluxes")[3][3][3];
        w.Grid("SurfaceRoutingHead")[3][3] = 2 * h0;
        step(*m, 3, 3, 1, 3);
        EXPECT_EQ(w.Stack("SurfaceRoutingFluxes")[3][3][3], before);
        step(*m, 3, 3, 2, 3);
        EXPECT_EQ(w.Stack("SurfaceRoutingFluxes")[3][3][3], before);
        step(*m, 3, 3, 3, 3);
        EXPECT_GT(w.Stack("SurfaceRoutingFluxes")[3][3][3], 1.5 * before);
        // a dry cell gives nothing, whatever its weights
        w.Grid("SurfaceRoutingHead")[3][3] = 0;
        step(*m, 3, 3, 0, 0);
        for (int d = 0; d <= 8; ++d) {
            EXPECT_EQ(w.Stack("SurfaceRoutingFluxes")[3][3][d], 0) << d;
            if (d > 0) {
                EXPECT_EQ(w.Stack("SurfaceRoutingVelocity")[3][3][d], 0) << d;
            }
        }
        EXPECT_EQ(w.Stack("SurfaceRoutingWeights")[3][3][3], 1);
        m->Finalize(false);
    }
    {
        // method 5: k = 10 whatever the land use, recomputed every step, capped at 20 shortest steps
        Window w;
        InDirectory here(w.dir.path());
        auto m = plane(w, 5, "SR_cultivation = other; SR_K_ST = 40;");
        w.Grid("SurfaceRoutingHead")[3][3] = h0;
        step(*m, 3, 3, 0, 0);
        // the fall of the water surface
        EXPECT_DOUBLE_EQ(w.Stack("SurfaceRoutingVelocity")[3][3][3], 10 * std::pow(h0, 0.66667) * std::sqrt((0.1 + h0) / 10));
        w.Grid("SurfaceRoutingHead")[3][3] = 4;  // 10 * 4^(2/3) * 0.64 = 16 m/s, capped at 10 m / 200 s
        step(*m, 3, 3, 1, 5);
        EXPECT_EQ(w.Stack("SurfaceRoutingWeights")[3][3][0], 8);
        EXPECT_DOUBLE_EQ(w.Stack("SurfaceRoutingVelocity")[3][3][3], 0.05);
        EXPECT_DOUBLE_EQ(w.Stack("SurfaceRoutingFluxes")[3][3][3], 0.05 * 10 * 4);
        m->Finalize(false);
    }
    {
        // a deep cell of several directions: its discharges all cut by one ratio to what it can give
        Window w;
        InDirectory here(w.dir.path());
        w.Around(3, 3, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
        w.landuseTable[1] = SurfaceLanduse(1, "SR_cultivation = other; SR_K_ST = 12;");
        auto m = w.MakeOk(ExplicitSection(1));
        w.Grid("SurfaceRoutingHead")[3][3] = 2;
        int kind = 2;
        m->CellFlowWeights(3, 3, kind, 0, 0.05, 340);
        m->CellVelocities(3, 3, 0, 0, kind);
        const double* Q = w.Stack("SurfaceRoutingFluxes")[3][3];
        const double* W = w.Stack("SurfaceRoutingWeights")[3][3];
        // the equalising rate of the last direction with weight (NW) is the smaller limit
        const double limit = std::min(100 * 2.0 / 30, 2 * 100 * W[8] * 0.5 / 30);
        EXPECT_LT(limit, 100 * 2.0 / 30);
        EXPECT_NEAR(Q[1] + Q[2] + Q[8], limit, 1e-12);
        EXPECT_EQ(Q[0], Q[1]);
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingCells, RoughnessOfTheLandUses) {
    Window w;
    InDirectory here(w.dir.path());
    w.landuseTable = {LanduseTableEntry(),
                      SurfaceLanduse(1, "SR_cultivation = conserving; SR_K_ST = 14; SR_ResidCovrg = 0 0;"),
                      SurfaceLanduse(2, "SR_cultivation = nonconserving; SR_K_ST = 14; SR_StemDiameter = .0005 .0005;"),
                      SurfaceLanduse(3, "SR_cultivation = nonconserving; SR_K_ST = 14; SR_StemDiameter = .004 .006;"),
                      SurfaceLanduse(4, "SR_cultivation = other; SR_K_ST = 14;")};
    auto m = w.MakeOk(ExplicitSection(1));
    ASSERT_TRUE(m);
    m->SetPassDate(1, 7, 2020);
    // no residues: the bare surface; thin stems or shallow water: the bare surface
    EXPECT_EQ(m->Roughness(2, 2, 1, 1, 0.1, 0.02, 0, 0.1), 14);
    EXPECT_EQ(m->Roughness(2, 2, 2, 2, 0.1, 0.02, 0.5, 0.1), 14);
    EXPECT_EQ(m->Roughness(2, 2, 3, 2, 0.1, 0.005, 0.5, 0.1), 14);
    EXPECT_EQ(m->Roughness(2, 2, 4, 3, 0.1, 0.02, 0.5, 0.1), 14);
    // stems of the day's diameter slow the flow, the thicker the more
    const double july = m->Roughness(2, 2, 3, 2, 0.1, 0.02, 0.5, 0.1);
    EXPECT_LT(july, 14);
    m->SetPassDate(1, 1, 2020);
    EXPECT_GT(m->Roughness(2, 2, 3, 2, 0.1, 0.02, 0.5, 0.1), july);
    m->Finalize(false);
}

TEST(SurfaceRoutingCells, InflowFromTheNeighbours) {
    Window w;
    InDirectory here(w.dir.path());
    w.At("zones", 1, 2) = -9999;
    auto m = w.MakeOk(ExplicitSection(1));
    ASSERT_TRUE(m);
    double*** F = w.Stack("SurfaceRoutingFluxes");
    F[1][2][5] = 5;    // N neighbour, outside the zones: nothing
    F[1][3][6] = 0.5;  // NE neighbour towards the south-west
    F[2][3][6] = 3;    // E neighbour towards the south-west: another cell
    F[3][1][2] = 0.25;  // SW neighbour towards the north-east
    F[2][1][3] = 7;     // W neighbour towards the east
    F[1][1][4] = 0.125;  // NW towards the south-east
    F[2][2][3] = 0.2;
    F[2][2][7] = -0.1;  // no negative outflow
    m->CellInflow(2, 2, 10);
    EXPECT_DOUBLE_EQ(w.Grid("SurfaceRoutingQIn")[2][2], 10 * (0.5 + 0.25 + 7 + 0.125));
    EXPECT_DOUBLE_EQ(w.Grid("SurfaceRoutingQOut")[2][2], 10 * 0.2);
    m->Finalize(false);
}
