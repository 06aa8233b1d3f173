// The snow model's annual glacier update under mpirun: process 0 updates the whole glacier grids and
// every process gets back what changed on its rows, new glacier cells' codes included.
#include <gtest/gtest.h>

#include "framework/parallel.h"
#include "tests/snow/snow_basin.h"

namespace {
constexpr double ND = -9999;
}

TEST(SnowDistributed, NewGlacierCellsTakeTheirCodesOnEveryProcess) {
    snowbasin::DynamicGlacierRun run(11, 1, "7 2", true);
    ASSERT_EQ(run.status, 0) << run.b.Console();
    snowbasin::GlacierBasin& b = run.b;
    double** total = b.Grid("snow_storage_total");
    double** solid = b.Grid("snowstorage_solid");
    double** liquid = b.Grid("snowstorage_liquid");
    double** gtotal = b.Grid("TotalSnowStorage_onGlacier");
    double** gsolid = b.Grid("SolidSnowStorage_onGlacier");
    double** gliquid = b.Grid("LiquidSnowStorage_onGlacier");
    double** firnTotal = b.Grid("firn_WE_stack");
    double*** firn = nullptr;
    for (int i = 1; i < kRegistryFull; ++i)
        if (b.registry[i].Name && *b.registry[i].Name == "firn_WE_stack") firn = b.registry[i].Stack;
    ASSERT_TRUE(total && gtotal && firn && firnTotal);
    for (int d = 1; d <= 2; ++d)
        for (int h = 0; h < (d == 1 ? 24 : 23); ++h) {
            run.m->Step(0, h, d, 7, 2001);
            run.m->FinishStep(0, h, d, 7, 2001);
        }
    auto setSnow = [&](int r, int c, double s, double gs) {
        if (!b.Own(r)) return;
        solid[r][c] = total[r][c] = s;
        liquid[r][c] = gliquid[r][c] = 0;
        gsolid[r][c] = gtotal[r][c] = gs;
    };
    setSnow(1, 2, 1500, 120);  // g = 0.4
    setSnow(3, 2, 2500, 0);    // no glacier yet, subbasin 2: becomes one with a code of its own
    run.m->Step(0, 23, 2, 7, 2001);
    run.m->FinishStep(0, 23, 2, 7, 2001);
    // what one process holds after the update: the new glacier of code 6 spread from (3, 2) over its
    // neighbours, their firn totals with it
    struct Cell {
        double code, share, firn;
    };
    const double g = 0.40605252117117019, h = 0.47666666666666668;
    const Cell expected[4][5] = {
        {{5, 1, 5}, {5, g, 874.99999999999989}, {5, 1, 5}, {5, g, 5}, {5, 1, ND}},
        {{5, 1, 5}, {5, g, 5}, {5, 1, 5}, {5, g, 5}, {5, 1, 5}},
        {{6, 1, 7000}, {6, 1, 7000}, {6, 1, 7000}, {6, h, 7000}, {ND, 0, ND}},
        {{6, h, 7000}, {6, 1, 7000}, {6, h, 7000}, {ND, 0, ND}, {ND, 0, ND}},
    };
    double** codes = b.codes.get();
    double** share = b.share.get();
    for (int r = b.s.FirstRow; r <= b.s.LastRow; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
            const Cell& e = expected[r - 1][c - 1];
            EXPECT_EQ(codes[r][c], e.code);
            EXPECT_EQ(share[r][c], e.share);
            EXPECT_EQ(firnTotal[r][c], e.firn);
        }
    if (b.Own(3)) {
        EXPECT_NEAR(total[3][2], 1000, 1e-9);
        EXPECT_NEAR(firn[3][2][1], 2500 + 1500 * 3, 1e-9);
    }
    if (b.Own(1)) {
        EXPECT_NEAR(firn[1][2][1], 120 + 500 * 0.6 / 0.4, 1e-9);
    }
    // the list of glaciers on process 0 holds the new one
    if (teval::parallel::Rank() == 0) {
        ASSERT_NE(run.m->Glaciers(), nullptr);
        EXPECT_EQ(run.m->Glaciers()->Records().size(), 2u);
    }
}

// Slides with tracers on row strips: process 0 moves the tracer masses of every process's cells with
// the snow and hands each process its rows back, bit for bit those of a run over the whole grid.
TEST(SnowDistributed, SlidesMoveTheTracersOfEveryProcess) {
    using Run = snowbasin::SlideTracerRun;
    for (const Run::Kind kind : {Run::kPlain, Run::kLayered, Run::kGlacier}) {
        SCOPED_TRACE(kind);
        Run whole(kind);  // every process computes all rows; process 0's slides are the reference
        Run strips(kind, true);
        ASSERT_EQ(whole.status, 0) << whole.b.Console();
        ASSERT_EQ(strips.status, 0) << strips.b.Console();
        for (Run* run : {&whole, &strips}) {
            run->m->Step(0, 0, 1, 2, 2001);
            run->m->FinishStep(0, 0, 1, 2, 2001);
        }
        snowbasin::GlacierBasin& b = strips.b;
        const int cells = b.rows * b.cols;
        std::vector<double> reference(2 * static_cast<std::size_t>(cells));
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                const std::size_t k = static_cast<std::size_t>((r - 1) * b.cols + c - 1);
                reference[k] = whole.amount[r][c];
                reference[k + static_cast<std::size_t>(cells)] = whole.conc[r][c];
            }
        teval::parallel::BroadcastDoubles(reference.data(), 2 * cells);
        double moved = 0;
        for (int r = b.s.FirstRow; r <= b.s.LastRow; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
                const std::size_t k = static_cast<std::size_t>((r - 1) * b.cols + c - 1);
                EXPECT_EQ(strips.amount[r][c], reference[k]);
                EXPECT_EQ(strips.conc[r][c], reference[k + static_cast<std::size_t>(cells)]);
                if (strips.Inside(r, c)) moved += b.Grid("deposition")[r][c];
            }
        EXPECT_GT(teval::parallel::AllReduceSumDouble(moved), 0);
    }
}
