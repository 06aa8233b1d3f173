// The sub-step of surface routing: the inner steps, the faces and levels of method 6, the water
// balance of every inner step, threads, and dump mode.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "lateral/surfrout_physics.h"
#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;
using namespace teval::surfrout;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A hillside of two subbasins falling east and south to a river column; rain on every cell.
struct Hillside : Basin {
    explicit Hillside(int rows = 6, int cols = 7) : Basin(rows, cols, 10, 2) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                // The ground falls 0.02 per column eastwards and 0.004 per row southwards, while
                // the sine adds up to 0.01 either way, so the fall between neighbours varies and
                // can reverse from row to row.
                At("[elevation_model]", r, c) = 0.02 * (cols - c) + 0.004 * (rows - r) + 0.01 * std::sin(r * c);
                // Integer division: 7 columns give 3 to subbasin 1 and 4 to subbasin 2, 11 columns
                // give 5 and 6. A test that names column 3 or 4 relies on the width of 7.
                At("zones", r, c) = c <= cols / 2 ? 1 : 2;  // subbasin 1 drains across into 2
            }
        for (int r = 1; r <= rows; ++r) River(r, cols);
    }
    // the soil's part with rain on the river cells too
    void SoilWithRiverRain(double mm) {
        Soil(mm);
        for (int r = 1; r <= rows; ++r) At("directflow", r, cols) += mm;
    }
};

}  // namespace

TEST(SurfaceRoutingStep, InnerStepsCoverTheSubstep) {
    struct Case {
        double L, minimum, maximum, stable;
        std::vector<double> lengths;
    };
    std::vector<double> ninety(9, 90.0);
    std::vector<double> with90 = {10};
    with90.insert(with90.end(), ninety.begin(), ninety.end());
    with90.push_back(80);
    // Stable length 1000 is held to the maximum, and 900 - 10 - 2 * 300 leaves 290. Stable length
    // 100 gives steps of 90, and 900 - 10 - 9 * 90 leaves 80.
    const std::vector<Case> cases = {
        {900, 10, 300, 1000, {10, 300, 300, 290}},  // the first step is the minimum's, the last the rest
        {900, 10, 300, 100, with90},               // 900 / (9 + 1)
        {60, 10, 30, 1e36, {10, 30, 20}},
        {60, 60, 60, 1, {60}},
        {900, 450, 450, 1, {450, 450}},  // the minimum and the remainder take it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.L) + " s, stable " + std::to_string(c.stable));
        const std::vector<double> got = InnerStepLengths(c.L, c.minimum, c.maximum, c.stable);
        // Exact comparison works because these lengths are whole seconds, which doubles hold and
        // add without rounding.
        EXPECT_EQ(got, c.lengths);
        double sum = 0;
        for (double d : got) sum += d;
        EXPECT_EQ(sum, c.L);
    }
    // The divisor is the whole number of stable lengths plus one: 900 / (0 + 1) is capped to 300,
    // 900 / (9 + 1) = 90 lies within the bounds, and 900 / 901 is raised to the minimum of 10.
    EXPECT_EQ(AdaptiveInnerStep(900, 1000, 10, 300), 300);
    EXPECT_EQ(AdaptiveInnerStep(900, 100, 10, 300), 90);
    EXPECT_EQ(AdaptiveInnerStep(900, 1, 10, 300), 10);
    // The number of parts is cut to a whole number, so a part can be longer than the limit: 900 /
    // 400 = 2.25 gives 2 parts of 450, 900 / 7 = 128.57 gives 128 parts of 7.03125. A limit above
    // 900 still gives one part.
    for (auto [limit, want] : std::vector<std::pair<double, double>>{{400, 450}, {7, 7.03125}, {1000, 900}, {900, 900}})
        EXPECT_EQ(WholeFraction(900, limit), want) << limit;
}

TEST(SurfaceRoutingStep, NeighbourLevelsFacesAndTheLevelUpdate) {
    struct Level {
        const char* what;
        double H0, Z0, Hn, Zn;
        bool river;
        double level, depth;
    };
    // In the second case the neighbour's terrain 10.3 lies above the water at 10.2, so its depth
    // 10.35 - 10.3 = 0.05 is put on top of the cell's own level: 10.25. In the last, the depth 0.2
    // is counted from the neighbour's terrain 9.9, not from the cell's.
    for (const Level& c : std::vector<Level>{
             {"river: the cell's terrain", 10.2, 10, 9.5, 9, true, 10, 0},
             {"terrain above the water: only the neighbour's water", 10.2, 10, 10.35, 10.3, false, 10.25, 0.05},
             {"below the terrain: seen at the terrain", 10.2, 10, 9.5, 9.4, false, 10, 0},
             {"a water surface above the terrain", 10.2, 10, 10.1, 9.9, false, 10.1, 0.2}}) {
        SCOPED_TRACE(c.what);
        const NeighbourLevel n = EffectiveNeighbourLevel(c.H0, c.Z0, c.Hn, c.Zn, c.river);
        EXPECT_NEAR(n.level, c.level, 1e-12);
        EXPECT_NEAR(n.depth, c.depth, 1e-12);
    }
    struct Upwind {
        const char* what;
        double own, ownLevel, ownK, other, otherLevel, otherK;
        double wantOwn, wantOther;
    };
    // A dry side takes the wet side's value only if the wet side's level is higher and the dry
    // side has a roughness of its own. So 2 at level 5 passes to a dry cell at level 4, but not to
    // one at level 6.
    for (const Upwind& c : std::vector<Upwind>{
             {"both wet", 2, 5, 10, 3, 4, 10, 2, 3},
             {"wet and higher beside dry", 2, 5, 10, 0, 4, 10, 2, 2},
             {"wet but lower beside dry", 2, 5, 10, 0, 6, 10, 2, 0},
             {"dry beside wet and higher", 0, 4, 10, 3, 5, 10, 3, 3},
             {"dry without roughness", 0, 4, 0, 3, 5, 10, 0, 3},
             {"both dry", 0, 4, 10, 0, 4, 10, 0, 0}}) {
        SCOPED_TRACE(c.what);
        // CompleteUpwind writes its results into these two arguments, so it gets copies and the
        // case table stays constant.
        double own = c.own, other = c.other;
        CompleteUpwind(own, c.ownLevel, c.ownK, other, c.otherLevel, c.otherK, true, true);
        EXPECT_EQ(own, c.wantOwn);
        EXPECT_EQ(other, c.wantOther);
    }
    // The harmonic mean 2ab / (a + b) would be 0 / 0 for two dry sides, so that pair must give 0.
    // For 1 and 3 it is 6 / 4 = 1.5.
    EXPECT_EQ(FaceConductance(0, 0), 0);
    EXPECT_DOUBLE_EQ(FaceConductance(1, 3), 1.5);
    const double c[4] = {0, 0, 0, 0}, h[4] = {0, 0, 0, 0};
    EXPECT_EQ(HeadUpdate(0, 7, c, h, 3), 3);  // nothing to balance: the terrain
    const double c2[4] = {1, 0, 1, 0}, h2[4] = {4, 9, 2, 9};
    // The new level is a weighted mean of the old level 5 with weight 2 and the neighbours with
    // their conductances: 16 / 4 = 4. The two neighbours at 9 have conductance 0 and must not
    // show.
    EXPECT_DOUBLE_EQ(HeadUpdate(2, 5, c2, h2, 0), (2 * 5 + 4 + 2) / 4.0);
    // The third argument weighs the second, its complement the first: 1.5 + 0.25 = 1.75.
    EXPECT_DOUBLE_EQ(StorageOutflow(2, 1, 0.25), 2 * 0.75 + 0.25);
    // A storage constant of 0 must not be divided by; factor 0 means that nothing is held back.
    EXPECT_EQ(RecessionFactor(60, 0), 0);
    EXPECT_DOUBLE_EQ(RecessionFactor(60, 60), std::exp(-1.0));
}

TEST(SurfaceRoutingStep, EveryInnerStepHandsTheReleasedWaterToTheRivers) {
    // one inner step per sub-step: before and after it are seen from outside
    Hillside h;
    InDirectory here(h.dir.path());
    Section s;
    s.minutes = 1;
    s.minStep = s.maxStep = "60";
    auto m = h.MakeOk(s);
    ASSERT_TRUE(m);
    double stored = 0;
    for (int k = 0; k < 12; ++k) {
        h.SoilWithRiverRain(k < 6 ? 2.0 : 0.0);
        // Cubic metres: mm / 1000 times the 100 square metres of a cell, so 2 mm are 0.2. The sum
        // is taken after the soil's part and before routing moves water. Rain stops after six
        // sub-steps, and the ratios below divide by this sum, so it must stay above zero in the
        // dry ones too.
        double before = 0;
        for (int r = 1; r <= h.rows; ++r)
            for (int c = 1; c <= h.cols; ++c) before += h.At("directflow", r, c) / 1000 * 100;
        m->StartStep(0, 0, 1, 1, 2020);
        m->Substep(0, 0, 1, 1, 2020);
        ASSERT_EQ(m->LastInnerSteps().size(), 1u);
        const double after = h.SurfaceWater(), river = h.RiverWater();
        // What is missing from the balance is measured against the water that was there, so one
        // tolerance serves both the wet and the draining sub-steps.
        EXPECT_NEAR((before - after - river) / before, 0, 1e-12) << "sub-step " << k;
        const InnerStepRecord& rec = m->LastInnerSteps()[0];
        EXPECT_NEAR(rec.before / before, 1, 1e-12);
        EXPECT_NEAR(rec.river / river, 1, 1e-12);
        if (k == 5) {
            EXPECT_GT(h.At("directflow", 1, h.cols), 0);
        }
        m->FinishStep(0, 0, 1, 1, 2020);
        stored = after;
    }
    EXPECT_GT(stored, 0);
    // several inner steps: the records balance each one
    Hillside g;
    InDirectory there(g.dir.path());
    auto n = g.MakeOk();
    ASSERT_TRUE(n);
    for (int k = 0; k < 4; ++k) {
        g.SoilWithRiverRain(3.0);
        n->StartStep(0, 0, 1, 1, 2020);
        n->Substep(0, 0, 1, 1, 2020);
        EXPECT_EQ(n->LastInnerSteps().size(), 3u);
        // Here the steps within the sub-step cannot be seen from outside, so the check rests on
        // the records alone, with a tolerance that grows with each record's own water.
        for (const InnerStepRecord& rec : n->LastInnerSteps())
            EXPECT_NEAR(rec.before - rec.after - rec.river, 0, 1e-12 * rec.before);
        n->FinishStep(0, 0, 1, 1, 2020);
    }
    m->Finalize(false);
    n->Finalize(false);
}

TEST(SurfaceRoutingStep, DryPlateauWallsAndTheIterationLimit) {
    {
        // dry: no faces, no change
        Hillside h;
        InDirectory here(h.dir.path());
        auto m = h.MakeOk();
        h.Soil(0);
        m->StartStep(0, 0, 1, 1, 2020);
        m->Substep(0, 0, 1, 1, 2020);
        for (int r = 1; r <= h.rows; ++r)
            for (int c = 1; c <= h.cols; ++c) {
                EXPECT_EQ(h.Grid("SurfaceRoutingRoughnessX")[r][c], 0);
                // Without water a level is the terrain itself, bit for bit, hence no tolerance.
                // The first sweep then changes nothing, so one sweep ends each inner step.
                EXPECT_EQ(h.Grid("SurfaceRoutingHead")[r][c], h.At("[elevation_model]", r, c));
            }
        for (const InnerStepRecord& rec : m->LastInnerSteps()) EXPECT_EQ(rec.sweeps, 1);
        m->FinishStep(0, 0, 1, 1, 2020);
        m->Finalize(false);
    }
    for (int flow : {1, 3}) {
        // with flow control 3 no water crosses from subbasin 1 into subbasin 2
        SCOPED_TRACE("flow control " + std::to_string(flow));
        Hillside h;
        InDirectory here(h.dir.path());
        Section s;
        s.flow = flow;
        // One sweep is allowed per inner step. Unlike the dry case above there is water to move,
        // so the count of 1 checked below comes from this limit.
        s.velocitySteps = "1";
        auto m = h.MakeOk(s);
        ASSERT_TRUE(m);
        // This test hands out water in column 3 only, so what turns up in column 4 has crossed the
        // subbasin boundary.
        for (int r = 1; r <= h.rows; ++r) h.At("directflow", r, 3) = 20;  // the last column of subbasin 1
        m->StartStep(0, 0, 1, 1, 2020);
        m->Substep(0, 0, 1, 1, 2020);
        for (const InnerStepRecord& rec : m->LastInnerSteps()) EXPECT_EQ(rec.sweeps, 1);
        double across = 0;
        for (int r = 1; r <= h.rows; ++r) across += h.At("SurfStorSiltingUp", r, 4);
        if (flow == 3)
            EXPECT_EQ(across, 0);
        else
            EXPECT_GT(across, 0);
        m->FinishStep(0, 0, 1, 1, 2020);
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingStep, ThreadsAndDumpModeGiveTheSameBits) {
    // dump mode sweeps every cell by the general form, which reports a cell's inputs; the cells of the
    // common form take vectors of four, two or one cells
    auto run = [](int rows, int threads, bool dump, bool wide) {
        teval::ScopedFullTeams full;
        // Thread count and vector width are settings outside this lambda and outlast it. Both are
        // put back before it returns, the width to true whatever the argument was.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        teval::surfrout::AllowWideVectors(wide);
        // Rows of 11 cells do not divide into vectors of four, so the shorter forms get work as
        // well.
        Hillside h(rows, 11);
        InDirectory here(h.dir.path());
        auto m = h.MakeOk();
        m->SetDumpOptions(dump, false, false, 0);
        std::vector<double> out;
        // Each step starts from the state the last one left, so a difference in a single last bit
        // can carry on into later steps. On 9 rows a step gives 99 cells * (4 grids + 10 flux
        // layers) + 2 values of Qg = 1388 numbers, five steps 6940.
        for (int k = 0; k < 5; ++k) {
            h.SoilWithRiverRain(1.5);
            m->StartStep(0, 0, 1, 1, 2020);
            m->Substep(0, 0, 1, 1, 2020);
            m->FinishStep(0, 0, 1, 1, 2020);
            for (const char* g : {"SurfStorSiltingUp", "directflow", "SurfaceRoutingHead", "SurfaceRoutingRoughnessY"})
                for (int r = 1; r <= h.rows; ++r)
                    for (int c = 1; c <= h.cols; ++c) out.push_back(h.Grid(g)[r][c]);
            for (int r = 1; r <= h.rows; ++r)
                for (int c = 1; c <= h.cols; ++c)
                    for (int l = 0; l <= 9; ++l) out.push_back(h.Stack("SurfaceRoutingFluxes")[r][c][l]);
            out.push_back(m->GetQg()[0][1]);
            out.push_back(m->GetQg()[0][2]);
        }
        m->Finalize(false);
        omp_set_num_threads(saved);
        teval::surfrout::AllowWideVectors(true);
        return out;
    };
    struct Case {
        const char* what;
        int threads;
        bool dump, wide;
    };
    // on 3 rows 4 threads take a row each or none
    for (int rows : {9, 3})
        for (const Case& c : {Case{"4 threads", 4, false, true}, Case{"2 threads, narrow vectors", 2, false, false},
                              Case{"3 threads, dump mode", 3, true, true}}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, " + c.what);
            const std::vector<double> one = run(rows, 1, false, true), other = run(rows, c.threads, c.dump, c.wide);
            ASSERT_EQ(one.size(), other.size());
            // Comparing bytes is stricter than comparing values: 0 and -0 differ here, while equal
            // NaN patterns match. The sizes are asserted first because memcmp reads the same
            // length from both vectors.
            EXPECT_EQ(std::memcmp(one.data(), other.data(), one.size() * sizeof(double)), 0);
        }
}

TEST(SurfaceRoutingStep, DumpModeWritesTheCellsOfNonFiniteLevels) {
    struct Case {
        const char* what;
        bool close;
        int maximum;
        int files;
        int code;
    };
    // All three cells lose their level. The maximum limits the files, not the count: with at most
    // 2 files DumpCount still reaches 3. Closing after a dump throws code 199 at the first cell,
    // so one file and a count of 1 remain.
    for (const Case& c : std::vector<Case>{{"at most 2", false, 2, 2, 0},
                                           {"no maximum", false, 0, 3, 0},
                                           {"close after dump", true, 0, 1, 199}}) {
        SCOPED_TRACE(c.what);
        Basin b(1, 3);
        InDirectory here(b.dir.path());
        for (int col = 1; col <= 3; ++col) b.At("[elevation_model]", 1, col) = 0.1 * (3 - col);
        auto m = b.MakeOk();
        ASSERT_TRUE(m);
        m->SetDumpOptions(true, c.close, false, c.maximum);
        b.Soil(5);
        m->StartStep(0, 12, 15, 6, 2020);
        m->Substep(0, 12, 15, 6, 2020);
        // an inner step of no length leaves every wet cell's balance without a value
        m->ComputeFaceConductances();
        int code = 0;
        try {
            m->IterateHeads(3, 0.0);
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(m->DumpCount(), c.close ? 1 : 3);
        int files = 0;
        for (const auto& f : std::filesystem::directory_iterator(b.dir.path())) {
            const std::string name = f.path().filename().string();
            if (name.rfind("surfrout_dump_row_", 0) != 0) continue;
            ++files;
            // A record is 59 doubles of 8 bytes, 472 in all; the array read back below has to keep
            // the same length.
            EXPECT_EQ(std::filesystem::file_size(f.path()), 472u) << name;
            // The name ends in year, month, day and hour as passed to the step, 2020 06 15 12,
            // after the iteration number given to IterateHeads.
            EXPECT_TRUE(Has(name, "_iteration_3_2020061512.dmp")) << name;
        }
        EXPECT_EQ(files, c.files);
        EXPECT_TRUE(Has(b.Console(), "\n a dumpfile has been written and Teval aborts now.") == c.close);
        // the record of the first cell: dt, elevations, the non-finite level
        const std::string first = testsupport::ReadFile(b.dir.file("surfrout_dump_row_1_col_1_iteration_3_2020061512.dmp"));
        // The aborted run ends here: its record is not looked into and the model is not finalized.
        if (c.close) continue;
        ASSERT_EQ(first.size(), 472u);
        double v[59];
        std::memcpy(v, first.data(), sizeof v);
        EXPECT_EQ(v[0], 0);
        // Elevations are 0.2, 0.1 and 0 from west to east. The record holds the cell's own first,
        // then north, then east, and a missing neighbour is -9999.
        EXPECT_DOUBLE_EQ(v[1], 0.2);
        EXPECT_EQ(v[2], -9999);  // no northern neighbour
        EXPECT_DOUBLE_EQ(v[3], 0.1);
        EXPECT_FALSE(std::isfinite(v[35]));
        EXPECT_EQ(v[51], 10);
        m->Finalize(false);
    }
}
