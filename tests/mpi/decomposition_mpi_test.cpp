// The domain decomposition under mpirun: owners, stretches, windows, "MPIHelper", halo descriptors
// and river links, checked against process 0's "MPIRegions" grid.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "framework/parallel.h"
#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace par = teval::parallel;

namespace {
constexpr int kRows = 10, kCols = 9;

Rows Zone() {
    Rows z(kRows, std::vector<double>(kCols, 1));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            if ((r == 0 && c < 4) || (r == 9 && c > 5) || (c == 8 && r < 3) || (r == 4 && c == 3)) z[r][c] = ND;
    return z;
}

void SpeedFile(double time) {
    std::ofstream("MpiSpeedFactor.dat") << time << " rest ignored\n";
}

// Process 0's whole "MPIRegions" on every process.
std::vector<std::vector<int>> OwnerMap(const Fixture& f) {
    std::vector<double> flat(static_cast<std::size_t>(kRows * kCols), 0);
    if (par::Rank() == 0)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) flat[(r - 1) * kCols + (c - 1)] = f.ini.MPIRegions[r][c];
    par::BroadcastDoubles(flat.data(), kRows * kCols);
    std::vector<std::vector<int>> owner(kRows + 2, std::vector<int>(kCols + 2, -1));
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            const double v = flat[(r - 1) * kCols + (c - 1)];
            owner[r][c] = v == ND ? -1 : static_cast<int>(v);
        }
    return owner;
}

// The descriptor lists of every process, on every process.
std::vector<std::vector<HaloDescriptor>> AllLists(const std::vector<HaloDescriptor>& mine) {
    std::vector<std::vector<HaloDescriptor>> all(static_cast<std::size_t>(par::Size()));
    for (int p = 0; p < par::Size(); ++p) {
        int n = p == par::Rank() ? static_cast<int>(mine.size()) : 0;
        par::BroadcastInts(&n, 1, p);
        all[p] = p == par::Rank() ? mine : std::vector<HaloDescriptor>(static_cast<std::size_t>(n));
        par::BroadcastBytes(all[p].data(), all[p].size() * sizeof(HaloDescriptor), p);
    }
    return all;
}
}  // namespace

TEST(DecompositionMpi, EveryProcessOwnsOneStretchInRowOrder) {
    Fixture f;
    SpeedFile(2.0);
    f.ini.PutZoneAndElevation(Zone());
    f.ini.DecomposeDomain();
    const int np = par::Size(), me = par::Rank();
    const auto owner = OwnerMap(f);
    // one owner per domain cell, owners non-increasing in row order, every process present
    int previous = np - 1;
    std::vector<int> first(np, 0), last(np, -1);
    std::vector<int64_t> cells(np, 0);
    const Rows zone = Zone();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            const int o = owner[r][c];
            if (zone[r - 1][c - 1] == ND) {
                EXPECT_EQ(o, -1);
                continue;
            }
            ASSERT_GE(o, 0);
            ASSERT_LT(o, np);
            EXPECT_LE(o, previous) << r << "," << c;
            previous = o;
            ++cells[o];
            if (first[o] == 0) first[o] = r;
            last[o] = r;
        }
    for (int p = 0; p < np; ++p) {
        EXPECT_GT(cells[p], 0) << "process " << p;
        EXPECT_EQ((*f.ini.ProcessCellCounts)[p], cells[p]);
    }
    // equal speeds: shares differ by little
    EXPECT_LE(*std::max_element(cells.begin(), cells.end()) - *std::min_element(cells.begin(), cells.end()), 2);
    if (me == 0) {
        EXPECT_EQ(f.ini.FirstRow, 1);
        EXPECT_EQ(f.ini.LastRow, kRows);
    } else {
        EXPECT_EQ(f.ini.FirstRow, first[me]);
        EXPECT_EQ(f.ini.LastRow, last[me]);
    }

    // "MPIHelper" decodes to "MPIRegions"
    double** h = f.ini.MPIHelper;
    for (int r = (me == 0 ? 1 : f.ini.FirstRow); r <= (me == 0 ? kRows : f.ini.LastRow); ++r) {
        std::vector<int> decoded(kCols + 1, -2);
        if (me == 0) {
            int c = static_cast<int>(h[r][0]) + 1;
            for (int k = 1; 2 * k <= kCols && h[r][2 * k] >= 1; ++k)
                for (int n = 0; n < static_cast<int>(h[r][2 * k]); ++n, ++c)
                    decoded[c] = h[r][2 * k - 1] == ND ? -1 : static_cast<int>(h[r][2 * k - 1]);
            for (int cc = 1; cc <= kCols; ++cc)
                if (owner[r][cc] >= 0) {
                    EXPECT_EQ(decoded[cc], owner[r][cc]) << r << "," << cc;
                }
        } else {
            for (int k = 1; 2 * k <= kCols && h[r][2 * k - 1] >= 1; ++k)
                for (int n = 0; n < static_cast<int>(h[r][2 * k]); ++n) decoded[static_cast<int>(h[r][2 * k - 1]) + n] = me;
            for (int cc = 1; cc <= kCols; ++cc) EXPECT_EQ(decoded[cc] == me, owner[r][cc] == me) << r << "," << cc;
        }
    }

    // receive descriptors cover exactly the other processes' cells next to own cells
    std::map<std::pair<int, int>, int> covered;
    for (const HaloDescriptor& d : *f.ini.HaloReceiveDescriptors)
        for (int c = d.firstColumn; c < d.firstColumn + d.count; ++c) covered[{d.row, c}] = d.peer;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            bool next = false;
            for (int i = r - 1; i <= r + 1; ++i)
                for (int j = c - 1; j <= c + 1; ++j)
                    if (i >= 1 && i <= kRows && j >= 1 && j <= kCols && owner[i][j] == me) next = true;
            const bool halo = next && owner[r][c] >= 0 && owner[r][c] != me;
            if (halo) {
                ASSERT_TRUE(covered.count(std::make_pair(r, c))) << r << "," << c;
                EXPECT_EQ(covered[std::make_pair(r, c)], owner[r][c]);
            } else if (covered.count(std::make_pair(r, c))) {
                // a run may span the gap between two halo runs of its peer: such cells belong to the
                // peer or lie outside the domain
                EXPECT_TRUE(owner[r][c] == covered[std::make_pair(r, c)] || owner[r][c] < 0) << r << "," << c;
            }
        }
    // a twin send descriptor on the peer for each receive descriptor, in the same order
    const auto receives = AllLists(*f.ini.HaloReceiveDescriptors);
    const auto sends = AllLists(*f.ini.HaloSendDescriptors);
    for (int a = 0; a < np; ++a)
        for (int b = 0; b < np; ++b) {
            std::vector<HaloDescriptor> wanted, got;
            for (const HaloDescriptor& d : receives[a])
                if (d.peer == b) wanted.push_back(HaloDescriptor{d.row, d.firstColumn, d.count, a});
            for (const HaloDescriptor& d : sends[b])
                if (d.peer == a) got.push_back(d);
            ASSERT_EQ(got.size(), wanted.size()) << a << " from " << b;
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(std::memcmp(&got[k], &wanted[k], sizeof(HaloDescriptor)), 0) << a << " from " << b;
        }
    if (np == 1) {
        EXPECT_TRUE(f.ini.HaloReceiveDescriptors->empty());
        EXPECT_TRUE(f.ini.HaloSendDescriptors->empty());
    }
}

TEST(DecompositionMpi, ASlowerProcessGetsFewerCells) {
    const int np = par::Size();
    if (np == 1) return;
    Fixture f;
    SpeedFile(par::Rank() == 0 ? 3.0 : 1.0);  // process 0 three times as slow
    f.ini.PutZoneAndElevation(Zone());
    f.ini.DecomposeDomain();
    const auto& counts = *f.ini.ProcessCellCounts;
    EXPECT_LT(counts[0] * 2, counts[np - 1]);
}

TEST(DecompositionMpi, RiverLinksStayWithOneProcess) {
    Fixture f("[unsatzon_model]\n1\n1\n1\n2\n");
    SpeedFile(1.0);
    f.ini.PutZoneAndElevation(Zone());
    Rows links(kRows, std::vector<double>(kCols, 0));
    for (int r = 1; r < 9; ++r) links[r][5] = r < 5 ? 7 : 3;  // two links down column 6
    for (int c = 0; c < 5; ++c) links[6][c] = 9;
    f.ini.PutGrid(3, "basin/links.asc", "river_links", links);
    f.ini.DecomposeDomain();
    const auto& all = f.ini.GetRiverLinks();
    ASSERT_EQ(all.size(), 3u);
    std::map<int, int> processOf;
    for (const RiverLink& link : all) {
        for (const RiverLinkCell& cell : link.Cells()) {
            EXPECT_EQ(cell.linkProcess, link.linkProcess);
            EXPECT_EQ(cell.linkId, link.linkId);
        }
        processOf[link.linkId] = link.linkProcess;
    }
    // every process knows the same assignment
    for (auto& [id, p] : processOf) {
        int root = p;
        par::BroadcastInts(&root, 1);
        EXPECT_EQ(root, p);
    }
    // the cells this process must send are its own, those it receives belong to links it handles
    for (std::size_t lp = 0; lp < f.ini.LinkCellsToSend.size(); ++lp)
        for (const RiverLinkCell& cell : f.ini.LinkCellsToSend[lp]) {
            EXPECT_EQ(cell.cellProcess, par::Rank());
            EXPECT_EQ(cell.linkProcess, static_cast<int>(lp));
        }
    for (std::size_t cp = 0; cp < f.ini.LinkCellsToReceive.size(); ++cp)
        for (const RiverLinkCell& cell : f.ini.LinkCellsToReceive[cp]) {
            EXPECT_EQ(cell.linkProcess, par::Rank());
            EXPECT_EQ(cell.cellProcess, static_cast<int>(cp));
        }
}

TEST(DecompositionMpi, UnsaturatedZoneOffNeedsNoMoreValuesAndKeepsNoLinks) {
    Fixture f("[unsatzon_model]\n0\n");
    SpeedFile(1.0);
    f.ini.PutZoneAndElevation(Zone());
    Rows links(kRows, std::vector<double>(kCols, 0));
    links[5][5] = 4;
    f.ini.PutGrid(3, "basin/links.asc", "river_links", links);
    f.ini.DecomposeDomain();
    // one process forms links from the grid alone; several only when the unsaturated zone asks
    EXPECT_EQ(f.ini.GetRiverLinks().size(), par::Size() == 1 ? 1u : 0u);
}

// River links are kept whole whenever the soil takes water from rivers: surface water interaction
// 2 and above (with 3 the link cells were solved by no process), not with exfiltration only.
TEST(DecompositionMpi, RiverLinkModeFollowsTheSurfaceWaterInteraction) {
    struct Case {
        int interaction;
        bool links;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}}) {
        Fixture f("[unsatzon_model]\n1\n1\n1\n" + std::to_string(c.interaction) + "\n");
        SpeedFile(1.0);
        f.ini.PutZoneAndElevation(Zone());
        Rows links(kRows, std::vector<double>(kCols, 0));
        links[5][5] = 4;
        f.ini.PutGrid(3, "basin/links.asc", "river_links", links);
        f.ini.DecomposeDomain();
        EXPECT_EQ(f.ini.GetRiverLinks().size(), par::Size() == 1 || c.links ? 1u : 0u)
            << "interaction " << c.interaction;
    }
}

TEST(DecompositionMpi, MoreProcessesThanCellsIsRejected) {
    const int np = par::Size();
    if (np == 1) return;
    Fixture f;
    SpeedFile(1.0);
    f.ini.PutZoneAndElevation(Rows{{ND, 1}, {ND, ND}});
    // every process stops, process 0 with the entry
    EXPECT_MODEL_ERROR(f.ini.DecomposeDomain(), 103);
    if (par::Rank() == 0) {
        EXPECT_NE(f.Console().find("fewer than the " + std::to_string(np) + " processes"), std::string::npos);
    }
}

TEST(DecompositionMpi, SpeedTestWithoutAFile) {
    Fixture f;
    f.ini.PutZoneAndElevation(Zone());
    f.ini.DecomposeDomain();
    if (par::Size() > 1) {
        // only process 0 writes to the console
        if (par::Rank() == 0) {
            EXPECT_NE(f.Console().find("MPI wtime: "), std::string::npos);
        }
        const auto& counts = *f.ini.ProcessCellCounts;
        for (int p = 0; p < par::Size(); ++p) EXPECT_GT(counts[p], 0);
    }
}

TEST(DecompositionMpi, CoordinatesOfVariableCellsSumOverTheWholeGrid) {
    Fixture f;
    SpeedFile(1.0);
    const Rows zone = Zone();
    f.ini.PutZoneAndElevation(zone);
    f.ini.DecomposeDomain();
    // sizes that differ per row and column: a sum taken from the process's own last row would miss
    // the rows below it
    Rows x(kRows, std::vector<double>(kCols)), y(kRows, std::vector<double>(kCols));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            x[r][c] = 5 + (r * 3 + c) % 7;
            y[r][c] = 4 + (r * 5 + c * 2) % 9;
        }
    f.ini.PutGrid(3, "basin/x.asc", "CellSizeX", x);
    f.ini.PutGrid(4, "basin/y.asc", "CellSizeY", y);
    f.ini.RankZones(&f.registry, nullptr, kCols, kRows, ND);
    f.ini.CheckCellSizes();
    f.ini.MakeCoordinateGrids();
    for (int r = f.ini.FirstRow; r <= f.ini.LastRow; ++r)
        for (int c = 1; c <= kCols; ++c) {
            double wantX = f.ini.xllcorner, wantY = f.ini.yllcorner;
            // cells outside the domain count with the mean size
            auto size = [&](const Rows& s, int i, int j) { return zone[i - 1][j - 1] == ND ? f.ini.cellsize : s[i - 1][j - 1]; };
            for (int k = 1; k < c; ++k) wantX += size(x, r, k);
            for (int k = r + 1; k <= kRows; ++k) wantY += c == 1 ? f.ini.cellsize : size(y, k, c);  // column 1: even
            if (zone[r - 1][c - 1] == ND) wantX = wantY = ND;
            EXPECT_EQ(f.ini.CoordX[r][c], wantX) << r << "," << c;
            EXPECT_EQ(f.ini.CoordY[r][c], wantY) << r << "," << c;
        }
}
