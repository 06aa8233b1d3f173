// A grid written through its registry entry under mpirun: whatever its cells outside the domain
// hold, the file has nodata there and is the same for every process count, one included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "strip_fixture.h"
#include "tests/common/testsupport.h"

using stripfixture::Basin;

namespace {
// 9 rows, 12 columns, a ragged domain: corners and a notch outside, so rows hold several runs.
bool Outside(int r, int c) { return (r == 1 && c < 3) || (r == 9 && c > 9) || (c == 12 && r < 4) || (r == 5 && c == 4); }
double Value(int r, int c) { return 100.0 * r + c + 0.25; }

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

TEST(GridOutput, CellsOutsideTheDomainAreNodataForEveryProcessCount) {
    // the grid of the own cells (gathered from the strips) and a grid process 0 holds whole (a slope
    // computed there for every cell, written as it is held)
    for (int ownCells : {1, 0}) {
        SCOPED_TRACE(ownCells);
        Basin b(9, 12, Outside);
        GridRegistry registry;
        b.SetRegistry(&registry);
        testsupport::ScratchDir dir;
        b.OutputDirectory = dir.path() + "/";
        b.WriteAsciiGrids = 1;
        double** zone = b.NewGrid(-9999);
        double** g = b.NewGrid(-9999);
        for (int r = b.lo; r <= b.hi; ++r)
            for (int c = 1; c <= 12; ++c) {
                if (!Outside(r, c)) zone[r][c] = 1;
                // every cell of the process's rows holds a value, outside the domain too
                g[r][c] = Value(r, c);
            }
        b.RegisterGrid(1, "zones.asc", zone, nullptr, 0, "[zone_grid]", 0, b.lo, b.hi);
        b.RegisterGrid(2, "g.asc", g, nullptr, 0, "g", 1, b.lo, b.hi);
        b.WriteGridEntry(2, ownCells, false);
        teval::parallel::Barrier();
        if (b.Rank != 0) continue;
        // the reference: the values of the domain and nodata elsewhere, written by the plain writer
        double** want = b.NewGrid(-9999);
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c)
                if (!Outside(r, c)) want[r][c] = Value(r, c);
        b.WriteGridFile("want.asc", want, 1, 0, 0);
        const std::string written = Read(dir.file("g.asc"));
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written, Read(dir.file("want.asc")));
        // the registry's grid itself keeps its values
        EXPECT_EQ(g[1][1], Value(1, 1));
    }
}
