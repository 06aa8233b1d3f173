// Surface routing under mpirun: the basin split into row strips gives the bits of one process, for
// the levels, the river water, the plan curvature, the zones and the total runoff.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/parallel.h"
#include "tests/lateral/surfrout_basin.h"

namespace par = teval::parallel;
using namespace surfroutbasin;

namespace {

constexpr int kRows = 13, kCols = 9;

// A hillside of two subbasins draining east and south into a river column, with travel times and a
// bump in the terrain; rain on every cell.
void Shape(Basin& b) {
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            b.At("[elevation_model]", r, c) =
                0.03 * (kCols - c) + 0.01 * (kRows - r) + 0.02 * std::exp(-((r - 6) * (r - 6) + (c - 4) * (c - 4)) / 4.0);
            b.At("zones", r, c) = r <= kRows / 2 ? 1 : 2;
        }
    b.At("zones", 1, 1) = -9999;
    for (int r = 1; r <= kRows; ++r) b.River(r, kCols);
    double** t = b.Add("flow_times", 1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) t[r][c] = 1 + (kCols - c) / 3;
}

// The strips of the processes: rows, regions, the helper grid of the gathers and the halo lists.
struct Strips {
    std::unique_ptr<TestGrid> regions, helper;
    std::vector<HaloDescriptor> send, receive;
    explicit Strips(Basin& b) {
        const int rank = par::Rank(), size = par::Size();
        auto first = [&](int p) { return 1 + p * kRows / size; };
        auto last = [&](int p) { return (p + 1) * kRows / size; };
        b.s.FirstRow = first(rank);
        b.s.LastRow = last(rank);
        regions = std::make_unique<TestGrid>(kRows, kCols, 0);
        helper = std::make_unique<TestGrid>(kRows, kCols, 0);
        for (int r = 1; r <= kRows; ++r) {
            int owner = 0;
            for (int p = 0; p < size; ++p)
                if (r >= first(p) && r <= last(p)) owner = p;
            for (int c = 1; c <= kCols; ++c) regions->get()[r][c] = b.At("zones", r, c) == -9999 ? -9999 : owner;
            if (rank == 0 || owner == rank) {
                helper->get()[r][1] = rank == 0 ? owner : 1;
                helper->get()[r][2] = kCols;
            }
        }
        b.Add("MPIRegions", 0);
        b.Add("MPIHelper", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 0; c <= kCols; ++c) {
                b.At("MPIRegions", r, c) = regions->get()[r][c];
                b.At("MPIHelper", r, c) = helper->get()[r][c];
            }
        if (rank > 0) {
            receive.push_back({first(rank) - 1, 1, kCols, rank - 1});
            send.push_back({first(rank), 1, kCols, rank - 1});
        }
        if (rank < size - 1) {
            receive.push_back({last(rank) + 1, 1, kCols, rank + 1});
            send.push_back({last(rank), 1, kCols, rank + 1});
        }
        b.s.HaloSend = &send;
        b.s.HaloReceive = &receive;
    }
};

// The values of a grid at the cells of rows first..last, in cell order.
std::vector<double> Cells(double** g, int first, int last) {
    std::vector<double> v;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= kCols; ++c) v.push_back(g[r][c]);
    return v;
}

void RunSteps(surfaceroutingclass& m, Basin& b, int first, int last, int steps) {
    m.SetKelsqd({0, 30, 60});
    m.SetKelsqi({0, 90, 120});
    for (int k = 0; k < steps; ++k) {
        m.StartStep(0, k, 1, 1, 2020);
        b.Soil(k < 4 ? 3.0 : 0.0);
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= kCols; ++c) b.At("interflow", r, c) = 0.01 * c;
        m.Substep(0, k, 1, 1, 2020);
        m.FinishStep(0, k, 1, 1, 2020);
    }
}

}  // namespace

// The basin on the strips of the processes against one process over the whole basin, with a flowpath
// method.
static void StripsAgainstOneProcess(int method) {
    const int steps = 7;
    Basin b(kRows, kCols, 10, 2);
    InDirectory here(b.dir.path());
    Shape(b);
    Strips strips(b);
    Section section;
    section.method = method;
    auto m = b.MakeOk(section);
    ASSERT_TRUE(m);
    RunSteps(*m, b, b.s.FirstRow, b.s.LastRow, steps);
    std::vector<double> mine;
    for (const char* g : {"SurfStorSiltingUp", "directflow", "Plancurvature", "SurfaceRoutingHead"}) {
        const std::vector<double> v = Cells(b.Grid(g), b.s.FirstRow, b.s.LastRow);
        mine.insert(mine.end(), v.begin(), v.end());
    }
    std::vector<double> all;
    ASSERT_EQ(par::GatherDoubles(mine.data(), mine.size(), all), 0);
    // zones and runoff: the same on every process
    std::vector<double> shared;
    for (int s = 1; s <= 2; ++s) {
        shared.push_back(m->GetQg()[0][s]);
        for (int k = 1; k <= m->MaxZeit(s); ++k)
            for (bool qd : {true, false}) {
                const FlowTimeZoneRecord* z = m->Zone(qd, 0, s, k);
                shared.insert(shared.end(), {z->n, z->sx, z->RelCellSum});
            }
    }
    m->Finalize(false);

    // one process over the whole basin, on process 0 alone: no tables, no exchanges
    std::vector<double> ref, refShared;
    if (par::Rank() == 0) {
        Basin one(kRows, kCols, 10, 2);
        InDirectory there(one.dir.path());
        Shape(one);
        Section s;
        s.method = method;
        s.stat = "0";
        s.storageLine = "";
        int status = -1;
        auto r = one.Make(s, status);
        ASSERT_EQ(status, 0);
        r->ProcessCount = 1;
        int tracerStatus = -1;
        r->InitTracerStatistics(tracerStatus, 0, nullptr, one.s.Links, one.s.LinkCount);
        ASSERT_EQ(tracerStatus, 0);
        RunSteps(*r, one, 1, kRows, steps);
        for (int p = 0; p < par::Size(); ++p) {
            const int first = 1 + p * kRows / par::Size(), last = (p + 1) * kRows / par::Size();
            for (const char* g : {"SurfStorSiltingUp", "directflow", "Plancurvature", "SurfaceRoutingHead"}) {
                const std::vector<double> v = Cells(one.Grid(g), first, last);
                ref.insert(ref.end(), v.begin(), v.end());
            }
        }
        for (int s = 1; s <= 2; ++s) {
            refShared.push_back(r->GetQg()[0][s]);
            for (int k = 1; k <= r->MaxZeit(s); ++k)
                for (bool qd : {true, false}) {
                    const FlowTimeZoneRecord* z = r->Zone(qd, 0, s, k);
                    refShared.insert(refShared.end(), {z->n, z->sx, z->RelCellSum});
                }
        }
        r->Finalize(false);
        ASSERT_EQ(all.size(), ref.size());
        for (std::size_t i = 0; i < ref.size(); ++i)
            EXPECT_EQ(std::memcmp(&all[i], &ref[i], sizeof(double)), 0)
                << "value " << i << ": " << all[i] << " against " << ref[i];
        EXPECT_GT(ref[0 * kRows * kCols + 2 * kCols + 3], 0);  // water stands on the surface
    }
    int count = static_cast<int>(refShared.size());
    par::BroadcastInts(&count, 1, 0);
    refShared.resize(static_cast<std::size_t>(count));
    par::BroadcastDoubles(refShared.data(), count, 0);
    ASSERT_EQ(shared.size(), refShared.size());
    EXPECT_EQ(std::memcmp(shared.data(), refShared.data(), shared.size() * sizeof(double)), 0);
}

TEST(SurfaceRoutingDistributed, StripsGiveTheBitsOfOneProcess) { StripsAgainstOneProcess(6); }

TEST(SurfaceRoutingDistributed, ExplicitMethodsOnStrips) {
    for (int method : {1, 3, 5}) {
        SCOPED_TRACE("method " + std::to_string(method));
        StripsAgainstOneProcess(method);
    }
}
