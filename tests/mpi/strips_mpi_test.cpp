// Row strips, halo exchange, zone-record reductions and region cells under mpirun (any process
// count, one included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "framework/zonerecord.h"
#include "strip_fixture.h"
#include "tests/common/testsupport.h"

using stripfixture::Basin;

namespace {
// 9 rows, 12 columns, a ragged domain: corners and a notch outside, so rows hold several runs.
bool Outside(int r, int c) { return (r == 1 && c < 3) || (r == 9 && c > 9) || (c == 12 && r < 4) || (r == 5 && c == 4); }
// Different for every cell, so a value that lands in the wrong place shows: cell (5, 7) holds
// 507.25. The quarter is exact in binary and in six decimals, which lets the tests compare with
// EXPECT_EQ even after a trip through a text file.
double Value(int r, int c) { return 100.0 * r + c + 0.25; }
// Negative where Value is positive, so a cell that still holds its old value can't pass for an
// updated one.
double Other(int r, int c) { return -(100.0 * r + c); }
}  // namespace

TEST(Strips, ScatterThenGatherIsTheIdentityOnDomainCells) {
    Basin b(9, 12, Outside);
    // On the other processes -3 stays in every cell the scatter doesn't reach, and Value never
    // gives it.
    double** g = b.NewGrid(-3);
    if (b.Rank == 0)
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c) g[r][c] = Value(r, c);
    b.MPIScatterGrid(0, g);
    for (int r = b.FirstRow; r <= b.LastRow; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Own(r, c)) {
                EXPECT_EQ(g[r][c], Value(r, c)) << r << "," << c;
                g[r][c] = Other(r, c);  // a step's work
            }
    b.MPIGatherGrid(0, g);
    if (b.Rank != 0) return;
    // Process 0's grid spans all rows, so the whole basin can be checked there. The scatter and
    // gather move domain cells only; cells outside keep what process 0 wrote at the start.
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 12; ++c) {
            const double want = b.owner[r][c] < 0 ? Value(r, c) : Other(r, c);  // outside: untouched
            EXPECT_EQ(g[r][c], want) << r << "," << c;
        }
}

TEST(Strips, GatherCopyHasNodataOutsideTheDomain) {
    Basin b(9, 12, Outside);
    // The fill is neither nodata nor a Value, so nodata found outside the domain in the copy was
    // put there by the gather and not taken over from the grid.
    double** g = b.NewGrid(7);
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Own(r, c)) g[r][c] = Value(r, c);
    double** copy = b.MPIGatherGridCopy(0, g);
    // A copy exists only on process 0 of several processes. With one process the grid is already
    // whole, and the caller gets null and has to use the grid itself.
    if (b.ProcessCount == 1 || b.Rank != 0) {
        EXPECT_EQ(copy, nullptr);
        return;
    }
    ASSERT_NE(copy, nullptr);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 12; ++c) EXPECT_EQ(copy[r][c], b.owner[r][c] < 0 ? -9999 : Value(r, c)) << r << "," << c;
    // The copy belongs to the caller. It spans the whole basin, so it is freed with rows 1 to 9.
    b.FreeMatrix(copy, 1, 9, 1, 12, 9);
}

TEST(Strips, StacksTravelWithAllLevels) {
    Basin b(9, 12, Outside);
    GridRegistry registry;
    b.SetRegistry(&registry);
    const int levels = 2;
    double*** s = b.NewStack(levels, 0);
    // The stack calls below pass index 5 and a null stack: the array and its level count come from
    // this entry. Levels is the highest level index, so 2 means three values per cell, 0 to 2.
    registry[5].Stack = s;
    registry[5].Levels = levels;
    registry[5].Name = "stack";
    if (b.Rank == 0)
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c)
                for (int k = 0; k <= levels; ++k) s[r][c][k] = Value(r, c) + 1000 * k;
    // The level count may be 0 here because the registry entry supplies it; the next test covers a
    // stack without an entry.
    b.MPIScatterStack(5, nullptr, 0);
    for (int r = b.FirstRow; r <= b.LastRow; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Own(r, c))
                for (int k = 0; k <= levels; ++k) {
                    EXPECT_EQ(s[r][c][k], Value(r, c) + 1000 * k);
                    // Level k of cell (5, 7) arrives as 507.25 + 1000 k and goes back as -507 - k,
                    // so both a mixed-up level and a stale value would show.
                    s[r][c][k] = Other(r, c) - k;
                }
    // The copy is taken before the gather in place, while process 0's stack still lacks the other
    // processes' new values. Both calls need every process, so they stand before the return that
    // leaves the checks to process 0.
    double*** copy = b.MPIGatherStackCopy(5, nullptr);
    b.MPIGatherStack(5, nullptr);
    if (b.Rank != 0 || b.ProcessCount == 1) return;
    ASSERT_NE(copy, nullptr);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 12; ++c)
            for (int k = 0; k <= levels; ++k) {
                if (b.owner[r][c] < 0) {
                    EXPECT_EQ(copy[r][c][k], -9999);
                    // Outside the domain only the copy has a defined content, nodata; the stack
                    // itself isn't compared there.
                    continue;
                }
                EXPECT_EQ(copy[r][c][k], Other(r, c) - k);
                EXPECT_EQ(s[r][c][k], Other(r, c) - k);
            }
    b.Free3DMatrix(copy, 1, 9);
}

TEST(Strips, ScatterStackWithoutEntryNeedsALevelCount) {
    Basin b(9, 12, Outside);
    double*** s = b.NewStack(1, 0);
    if (b.ProcessCount == 1) {
        b.MPIScatterStack(0, s, 0);  // nothing to do with one process
        return;
    }
    // Index 0 has no registry entry here and the count passed is 0, so the number of values per
    // cell is unknown. Every process refuses with the same code, and none is left waiting for a
    // message.
    EXPECT_MODEL_ERROR(b.MPIScatterStack(0, s, 0), 1010);
    // With the level count given, the same scatter completes.
    b.MPIScatterStack(0, s, 1);
}

TEST(Strips, HaloRowsEqualTheNeighboursCellsAndSplitEqualsBlocking) {
    Basin b(9, 12, Outside);
    // Halo cells start at -1, which no Value equals, so a cell the exchange missed stands out.
    double** blocking = b.NewGrid(-1);
    double** split = b.NewGrid(-1);
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Own(r, c)) blocking[r][c] = split[r][c] = Value(r, c);
    b.ExchangeHalo(0, blocking);
    // The split form posts the receives, then the sends, and the halo cells may be read only after
    // the wait. All three calls name the same index.
    b.PostHaloReceives(0, split);
    b.PostHaloSends(0, split);
    b.WaitHaloExchange(0);
    int haloCells = 0;
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c) {
            if (b.Halo(r, c)) {
                ++haloCells;
                EXPECT_EQ(blocking[r][c], Value(r, c)) << r << "," << c;
            }
            // Compares every held cell and not just the halo, so a split exchange that wrote to a
            // cell the blocking one leaves alone would show too.
            EXPECT_EQ(split[r][c], blocking[r][c]) << r << "," << c;
        }
    if (b.ProcessCount > 1) {
        // Keeps the loop above from passing without having compared a single halo cell.
        EXPECT_GT(haloCells, 0);
    }
    // a negative index exchanges nothing
    double** untouched = b.NewGrid(-1);
    b.ExchangeHalo(-1, untouched);
    b.PostHaloReceives(-1, untouched);
    b.PostHaloSends(-1, untouched);
    b.WaitHaloExchange(-1);
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c) EXPECT_EQ(untouched[r][c], -1);
}

TEST(Strips, SplitExchangeRepeatsWithoutExhaustingRequests) {
    // many more requests over the run than any fixed pool would hold
    Basin b(9, 12, Outside);
    double** g = b.NewGrid(-1);
    for (int round = 0; round < 600; ++round) {
        // The own cells carry the round number, so a halo cell left over from an earlier round
        // would end below 599. The wait closes a round before the own cells change again.
        for (int r = b.lo; r <= b.hi; ++r)
            for (int c = 1; c <= 12; ++c)
                if (b.Own(r, c)) g[r][c] = round;
        b.PostHaloReceives(0, g);
        b.PostHaloSends(0, g);
        b.WaitHaloExchange(0);
    }
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Halo(r, c)) {
                EXPECT_EQ(g[r][c], 599);
            }
}

TEST(Strips, StackHaloCarriesAllLevels) {
    Basin b(9, 12, Outside);
    GridRegistry registry;
    b.SetRegistry(&registry);
    double*** s = b.NewStack(3, -1);
    registry[7].Stack = s;
    registry[7].Levels = 3;
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Own(r, c))
                for (int k = 0; k <= 3; ++k) s[r][c][k] = Value(r, c) * (k + 1);
    b.ExchangeStackHalo(7, nullptr);
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Halo(r, c)) {
                for (int k = 0; k <= 3; ++k) EXPECT_EQ(s[r][c][k], Value(r, c) * (k + 1));
            }
}

TEST(Strips, ZoneRecordsReduceToTheSumsAndBroadcastKeepsCodes) {
    Basin b(9, 12, Outside);
    const int n = 3;
    const int np = b.ProcessCount;
    for (int flag = 0; flag <= 1; ++flag) {
        // Records 0 to n take part, so n = 3 means four records.
        std::vector<ZoneRecord> z(n + 1);
        for (int i = 0; i <= n; ++i) {
            // The fields are n, sx, zonenwert, rel and RelCellSum, in this order, and each depends
            // on the rank. With two processes, record 1 reduces to n = 1 + 2 = 3, sx = 1 + 2 = 3
            // and, with the flag, RelCellSum = 2 + 3 = 5. The summed fields are multiples of one
            // half, so the sums are exact in whatever order they are added.
            z[i] = ZoneRecord{1.0 + b.Rank, 0.5 * (b.Rank + 1) * (i + 1), 10.0 + i + b.Rank, 0.1 * b.Rank, 2.0 + b.Rank};
        }
        b.MPIReduceZoneRecords(z.data(), n, flag);
        if (b.Rank == 0) {
            for (int i = 0; i <= n; ++i) {
                double n_ = 0, sx = 0, w = 0;
                for (int p = 0; p < np; ++p) {
                    n_ += 1.0 + p;
                    sx += 0.5 * (p + 1) * (i + 1);
                    w += 2.0 + p;
                }
                EXPECT_EQ(z[i].n, n_);
                EXPECT_EQ(z[i].sx, sx);
                EXPECT_EQ(z[i].RelCellSum, flag ? w : 2.0);  // without the flag: process 0's own
                // Codes are not added up: process 0 keeps its own.
                EXPECT_EQ(z[i].zonenwert, 10.0 + i);
            }
        } else {
            EXPECT_EQ(z[0].n, 1.0 + b.Rank);  // the others' records stay
        }
        b.MPIBroadcastZoneRecords(z.data(), n);
        std::vector<ZoneRecord> z0(n + 1);
        for (int i = 0; i <= n; ++i) {
            // every process now holds process 0's sums but its own codes and fractions
            EXPECT_EQ(z[i].zonenwert, 10.0 + i + b.Rank);
            EXPECT_EQ(z[i].rel, 0.1 * b.Rank);
            double sums[3] = {z[i].n, z[i].sx, z[i].RelCellSum};
            double root[3] = {z[i].n, z[i].sx, z[i].RelCellSum};
            // Overwrites root with process 0's three values on every process, so the comparison
            // below sets this process's sums against those of process 0.
            teval::parallel::BroadcastDoubles(root, 3);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(sums[k], root[k]);
        }
    }
}

TEST(Strips, RegionCellsRoundTrip) {
    Basin b(9, 12, Outside);
    GridRegistry registry;
    b.SetRegistry(&registry);
    double** source = b.NewGrid(-1);
    double** mask = b.NewGrid(-9999);
    double** target = b.NewGrid(-5);
    // The calls below name the source grid by index 1 and the mask by index 2.
    registry[1].Grid = source;
    registry[2].Grid = mask;
    // Picks about a third of the cells, spread over all rows and processes, so the selected cells
    // of a row are never adjacent.
    auto selected = [](int r, int c) { return (r + c) % 3 == 0; };
    // Selected domain cells per process. Each process counts them for all processes from the whole
    // owner map, so sender and receiver agree on the message lengths.
    std::vector<int64_t> counts(static_cast<std::size_t>(b.ProcessCount), 0);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.owner[r][c] >= 0 && selected(r, c)) ++counts[static_cast<std::size_t>(b.owner[r][c])];
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= 12; ++c) {
            if (selected(r, c) && b.owner[r][c] >= 0) mask[r][c] = 1;
            if (b.Own(r, c)) source[r][c] = Value(r, c);
        }
    // With a target, process 0's own selected cells are copied into it as well; everything else
    // keeps the fill of -5.
    b.MPIGatherRegionCells(1, 2, counts.data(), target);
    if (b.Rank == 0) {
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c)
                EXPECT_EQ(target[r][c], b.owner[r][c] >= 0 && selected(r, c) ? Value(r, c) : -5) << r << "," << c;
    }
    // without a target the source itself receives the cells (not process 0's own)
    b.MPIGatherRegionCells(1, 2, counts.data(), nullptr);
    if (b.Rank == 0)
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c) {
                const int o = b.owner[r][c];
                // Process 0's own cells were there from the start, selected or not. Of the others
                // only selected ones arrive: (4, 5) is filled since 9 divides by 3, while (4, 6)
                // stays -1 unless process 0 owns it.
                const bool filled = o >= 0 && (o == 0 || selected(r, c));
                EXPECT_EQ(source[r][c], filled ? Value(r, c) : -1) << r << "," << c;
            }
    // back out: process 0 changes the values, every process gets its own selected cells
    if (b.Rank == 0)
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c) source[r][c] = Other(r, c);
    b.MPIScatterRegionCells(1, 2, counts.data());
    for (int r = b.FirstRow; r <= b.LastRow; ++r)
        for (int c = 1; c <= 12; ++c)
            if (b.Own(r, c) && b.Rank != 0) {
                // Unselected cells keep the value this process set itself. Process 0 is left out
                // because it has just overwritten its whole source.
                EXPECT_EQ(source[r][c], selected(r, c) ? Other(r, c) : Value(r, c));
            }
}

TEST(Strips, RegionCellCountsBeyondTheOwnCellsAreRejected) {
    Basin b(9, 12, Outside);
    if (b.ProcessCount == 1) return;
    GridRegistry registry;
    b.SetRegistry(&registry);
    // Source and mask are 1 everywhere, so each process's region is all of its own cells and the
    // region counts equal its cell counts.
    registry[1].Grid = b.NewGrid(1);
    registry[2].Grid = b.NewGrid(1);
    std::vector<int64_t> counts(b.counts.begin(), b.counts.end());
    std::vector<int64_t> cells = b.counts;
    // Only the highest process is affected: its region count is now one more than its cell count,
    // and it alone must refuse.
    cells[static_cast<std::size_t>(b.ProcessCount - 1)] -= 1;  // the receiving buffer is one short
    b.ProcessCellCounts = &cells;
    if (b.Rank == b.ProcessCount - 1) {
        EXPECT_MODEL_ERROR(b.MPIScatterRegionCells(1, 2, counts.data()), 103);
        // take the message that was sent, so that the run goes on cleanly
        std::vector<double> drain(static_cast<std::size_t>(counts[b.Rank]));
        EXPECT_EQ(teval::parallel::RecvDoubles(drain.data(), drain.size(), 0, b.Rank), 0);
    } else {
        // Process 0 sends as usual and the processes between receive as usual; the mismatch is the
        // receiver's error alone.
        b.MPIScatterRegionCells(1, 2, counts.data());
    }
}

TEST(Strips, HelperRowFilledToTheLastColumnFails) {
    // one row of six columns owned top, 0, 0, top, top, top: process 0's three pairs fill the row
    const int np = teval::parallel::Size();
    if (np == 1) return;
    Basin b(1, 6, [](int, int) { return false; });
    const int top = np - 1;
    // Replaces the owners the constructor worked out. Entries 0 and 7 are the border columns
    // beside the six cells.
    b.owner[1] = {-1, top, 0, 0, top, top, top, -1};
    for (int c = 1; c <= 6; ++c) b.MPIRegions[1][c] = b.owner[1][c];
    for (int c = 0; c <= 6; ++c) b.MPIHelper[1][c] = 0;
    if (b.Rank == 0) {
        // On process 0 a helper row lists pairs of owner and run length from column 1 on: one cell
        // of top, two of process 0, three of top. Three pairs take all 2 * 3 = 6 columns, so none
        // is left after the last one.
        const double h[7] = {0, double(top), 1, 0, 2, double(top), 3};
        for (int c = 0; c <= 6; ++c) b.MPIHelper[1][c] = h[c];
        // Changed in place, because the model reads the extents through a pointer into this
        // vector.
        b.extents[1] = RowExtent{1, 6};
    } else if (b.Rank == top) {
        b.SetRowWindow(1, 1);
        // On the other processes the pairs are first column and run length: one cell from column
        // 1, three from column 4. The zeros after them are unused pairs.
        const double h[7] = {0, 1, 1, 4, 3, 0, 0};
        for (int c = 0; c <= 6; ++c) b.MPIHelper[1][c] = h[c];
    } else {
        // An empty window, the same one the constructor sets for a process that owns no cell.
        b.SetRowWindow(0, -1);
    }
    double** g = b.NewGrid(0);
    if (b.Rank == 0)
        for (int c = 1; c <= 6; ++c) g[1][c] = 40 + c;
    if (b.Rank == 0) {
        EXPECT_MODEL_ERROR(b.MPIScatterGrid(0, g), 120);  // after the last run went out
    } else {
        b.MPIScatterGrid(0, g);
        if (b.Rank == top) {
            // Process 0's failure doesn't reach this process: both runs were sent before it, so
            // columns 1 and 4 to 6 hold 41, 44, 45 and 46.
            for (int c : {1, 4, 5, 6}) EXPECT_EQ(g[1][c], 40 + c);
        }
    }
}

// Zone sums of a statistic are those of one process bit for bit: the values below lose their small
// parts in a different way for every split of the rows into per-process partial sums of doubles;
// the exact sums round once, to the nearest double of the exact total. Reduced alone or together
// with other statistics in one message, each keeps its own sums.
TEST(Strips, StatisticZoneSumsEqualTheSumsOfOneProcess) {
    Basin b(9, 12, Outside);
    // Both large values lie in odd columns, so they fall into zone 2 and cancel there. Near 1e16
    // doubles are 2 apart, so adding 1.1 in plain doubles would add 2, and the error would depend
    // on which process adds what.
    auto value = [](int r, int c) { return (r == 1 && c == 5) ? 1e16 : (r == 9 && c == 3) ? -1e16 : 1.0 + 0.1 * c; };
    // A large value without a counterpart, so the second statistic's sums differ from the first's
    // and a mix-up within the shared message would show.
    auto other = [](int r, int c) { return (r == 2 && c == 7) ? -3e15 : 0.3 * r - 0.01 * c; };
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    for (bool together : {false, true}) {
        SCOPED_TRACE(together ? "together" : "alone");
        std::vector<ZoneRecord> zones(3), zones2(3);
        for (auto* z : {&zones, &zones2}) {
            (*z)[1].zonenwert = 1;
            (*z)[2].zonenwert = 2;
            (*z)[1].rel = (*z)[2].rel = 0.5;
        }
        int err = -1, err2 = -1;
        zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 2, 2001, 5, "sums.txt", dir.path() + "/", {},
                         false);
        zonalstatistic s2(err2, cs.ds.get(), nullptr, 1, 1, zones2.data(), 2, 2001, 5, "sums2.txt",
                          dir.path() + "/", {}, false);
        ASSERT_EQ(err, 0);
        ASSERT_EQ(err2, 0);
        s.BeginStep();
        s2.BeginStep();
        for (int r = b.FirstRow; r <= b.LastRow; ++r)
            for (int c = 1; c <= 12; ++c)
                if (b.Own(r, c)) {
                    s.AddValue(r, c, c % 2 + 1, value(r, c), 1.0);
                    s2.AddValue(r, c, c % 2 + 1, other(r, c), 1.0);
                }
        // The null entry between the two must not disturb the sums of either.
        if (together) zonalstatistic::ReduceTogether({&s, nullptr, &s2});
        // The last argument is 1 when EndStep has to reduce the sums itself, and 0 when
        // ReduceTogether has already done so.
        s.EndStep(2020, 1, 1, 0, 0, together ? 0 : 1);
        s2.EndStep(2020, 1, 1, 0, 0, together ? 0 : 1);
        if (b.Rank == 0) {
            teval::ExactSum n[3], sx[3], sx2[3];
            // Adds the cells in the opposite order to the statistic. An exact sum doesn't depend
            // on the order, so both must round to the same double.
            for (int r = 9; r >= 1; --r)
                for (int c = 12; c >= 1; --c)
                    if (b.owner[r][c] >= 0) {
                        n[c % 2 + 1].Add(1);
                        sx[c % 2 + 1].Add(value(r, c));
                        sx2[c % 2 + 1].Add(other(r, c));
                    }
            for (int z = 1; z <= 2; ++z) {
                const auto Z = static_cast<std::size_t>(z);
                EXPECT_EQ(zones[Z].n, n[z].Round()) << z;
                EXPECT_EQ(zones[Z].sx, sx[z].Round()) << z;
                EXPECT_EQ(zones2[Z].n, n[z].Round()) << z;
                EXPECT_EQ(zones2[Z].sx, sx2[z].Round()) << z;
            }
        }
        s.Release();
        s2.Release();
    }
}

// A grid file read by several processes: process 0 reads it and keeps it whole, every other process
// holds its rows and one halo row above and below with the values of the file; a missing file ends
// every process with the reader's code.
TEST(Strips, GridReadByProcessZeroReachesEveryWindow) {
    Basin b(9, 12, Outside);
    testsupport::ScratchDir dir;
    // Only process 0 has the file. The others look into scratch directories of their own where it
    // doesn't exist, so their values can only have come from process 0.
    if (b.Rank == 0) {
        std::string text = "ncols 12\nnrows 9\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
        for (int r = 1; r <= 9; ++r) {
            for (int c = 1; c <= 12; ++c) text += std::to_string(Value(r, c)) + " ";
            text += "\n";
        }
        dir.write("g.asc", text);
    }
    b.InputDirectory = dir.path() + "/";
    double** g = nullptr;
    b.ReadGridFile("g.asc", g, 0, 1, 0, 0, 0, 0, 0, 1);
    ASSERT_NE(g, nullptr);
    // The rows the reader allocated: all of them on process 0, elsewhere the window and its halo
    // rows, cut off at the grid's edge. The free below needs the same bounds.
    const int first = b.Rank == 0 ? 1 : std::max(1, b.FirstRow - 1);
    const int last = b.Rank == 0 ? 9 : std::min(9, b.LastRow + 1);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= 12; ++c) EXPECT_EQ(g[r][c], Value(r, c)) << r << "," << c;
    b.FreeMatrix(g, first, last, 1, 12, 9);
    double** none = nullptr;
    // Just process 0 tries to open the file, yet every process must throw code 21 and leave the
    // pointer null; otherwise the others would wait for data that never comes.
    EXPECT_MODEL_ERROR(b.ReadGridFile("missing.asc", none, 0, 1, 0, 0, 0, 0, 0, 1), 21);
    EXPECT_EQ(none, nullptr);
}
