// The row-strip operations in a one-process run: no messages; only the region-cell gather with a
// target copies the selected cells.
#include <gtest/gtest.h>

#include <vector>

#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/zonerecord.h"
#include "tests/common/testsupport.h"

namespace {
// A grid of 3 rows and 4 columns, counted from 1, with the registry, row extents and region mask
// that the strip operations work on. The constructor allocates the three matrices and the
// destructor frees them with the same bounds, so the grids live as long as the object.
struct OneProcess : modelobject {
    OneProcess() {
        SetGeometry(4, 3, 0, 0, 1, -9999);
        SetRowWindow(1, 3);
        // Entry 0 is filler because rows count from 1. Row 2 runs from 0 to -1, which is an empty
        // range. RowExtents points into this vector, so the vector must not be resized afterwards.
        extents = {{0, -1}, {2, 4}, {0, -1}, {1, 3}};
        RowExtents = extents.data();
        SetRegistry(&registry);
        for (double** g : {source = matrix(1, 3, 1, 4, 3), mask = matrix(1, 3, 1, 4, 3), target = matrix(1, 3, 1, 4, 3)})
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) g[r][c] = -1;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                source[r][c] = 10 * r + c;
                mask[r][c] = (c % 2) ? 1 : -9999;
            }
        registry[1].Grid = source;
        registry[2].Grid = mask;
        // Both fields borrow the matrix that is also registered as grid 2. It is freed once,
        // through mask.
        MPIRegions = mask;
        MPIHelper = mask;
    }
    ~OneProcess() override {
        for (double** g : {source, mask, target}) FreeMatrix(g, 1, 3, 1, 4, 3);
    }
    std::vector<RowExtent> extents;
    GridRegistry registry;
    double **source, **mask, **target;
};
}  // namespace

TEST(StripsOneProcess, StripOperationsLeaveTheGridAndCopyFormsAreNull) {
    OneProcess o;
    o.MPIScatterGrid(1, nullptr);
    o.MPIGatherGrid(1, nullptr);
    o.ExchangeHalo(1, nullptr);
    o.PostHaloReceives(1, nullptr);
    o.PostHaloSends(1, nullptr);
    o.WaitHaloExchange(1);
    o.MPIScatterStack(0, nullptr, 0);  // no level count needed: nothing travels
    EXPECT_EQ(o.MPIGatherGridCopy(1, nullptr), nullptr);
    EXPECT_EQ(o.MPIGatherStackCopy(1, nullptr), nullptr);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(o.source[r][c], 10 * r + c);
    // One process has nothing to add up, so the record must keep its values: adding z[1] to itself
    // would turn n from 6 into 12.
    ZoneRecord z[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    o.MPIReduceZoneRecords(z, 1, 1);
    o.MPIBroadcastZoneRecords(z, 1);
    EXPECT_EQ(z[1].n, 6);
    EXPECT_EQ(z[1].RelCellSum, 10);
}

TEST(StripsOneProcess, RegionCellGatherCopiesSelectedCellsWithinTheRowExtents) {
    OneProcess o;
    const int64_t counts[1] = {0};
    // Row 1, column 3 must arrive as 10 * 1 + 3 = 13, although the count passed is 0. Cells left
    // out keep the -1 from the constructor, which shows that the gather does not write to them.
    o.MPIGatherRegionCells(1, 2, counts, o.target);
    // row 1: columns 2..4, odd ones selected -> column 3; row 2: no extent; row 3: columns 1 and 3
    const double want[4][5] = {{0}, {0, -1, -1, 13, -1}, {0, -1, -1, -1, -1}, {0, 31, -1, 33, -1}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(o.target[r][c], want[r][c]) << r << "," << c;
    o.MPIGatherRegionCells(1, 2, counts, nullptr);  // without a target: nothing
    o.MPIScatterRegionCells(1, 2, counts);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(o.source[r][c], 10 * r + c);
}
