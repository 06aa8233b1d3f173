// Dynamic glaciers on small synthetic grids: the volume-area relation, the band distribution, the
// glacier list, the yearly area change (shrinking, growth into neighbours, changes that cannot be
// placed) and the spreading of the mass balance of lost area.
#include "snow/glacierlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/errors.h"
#include "framework/signals.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

using meteotest::TestGrid;
using teval::snow::GlacierElevationBand;
using teval::snow::GlacierGrids;
using teval::snow::GlacierList;
using teval::snow::GlacierRecord;
using teval::snow::GlacierSettings;

namespace {

// Only the exponent is set here, so the expected values also rest on the default settings giving a
// coefficient of 28.5: 28.5 * 1^1.357 = 28.5 and 28.5 * 10^1.357 = 648.4. A change of that default
// breaks this test.
TEST(GlacierVolumeArea, ChenOhmuraRelationAndItsMinimum) {
    GlacierSettings s;
    s.vaExponent = 1.357;
    GlacierRecord rec(1, 1, s);
    const std::pair<double, double> known[] = {{1, 28.5}, {10, 648.4}};
    for (const auto& [area, volume] : known) {
        rec.area = area;
        rec.VolumeFromArea();
        EXPECT_NEAR(rec.volume, volume, 0.05) << area;
    }
    // The area 0.0543 km2 is the floor of the relation; with this exponent the smallest volume is
    // about 0.547.
    const double vMin = 28.5 * std::pow(0.0543, 1.357);
    EXPECT_DOUBLE_EQ(rec.MinimumVolume(), vMin);
    // the inverse above the minimum area
    for (const double area : {0.06, 0.5, 3.0, 10.0}) {
        rec.area = area;
        rec.VolumeFromArea();
        // The area is overwritten with an impossible value, so the check below can pass only if
        // AreaFromVolume really derives it from the volume.
        rec.area = -1;
        rec.AreaFromVolume();
        EXPECT_NEAR(rec.area, area, 1e-12 * area) << area;
    }
    // below it: minimum area and volume
    rec.volume = 0.5 * vMin;
    // Below the floor the call changes its input too: the volume is raised together with the area,
    // so the pair still fits the relation.
    rec.AreaFromVolume();
    EXPECT_EQ(rec.area, 0.0543);
    EXPECT_EQ(rec.volume, vMin);
    // a tiny glacier starts at 0.01 km2, its reference is raised to the minimum
    rec.area = 0.005;
    // Two different floors are at work. VolumeFromArea raises an area of 0.005 to 0.01 only, which
    // is still below the 0.0543 used when an area is derived from a volume.
    rec.VolumeFromArea();
    EXPECT_EQ(rec.area, 0.01);
    EXPECT_DOUBLE_EQ(rec.volume, 28.5 * std::pow(0.01, 1.357));
    rec.oldVolume = rec.volume;
    // The old pair follows the rule of the current one: 28.5 * 0.01^1.357 is about 0.055, below
    // the smallest volume of about 0.547, so both the old area and the old volume are raised to
    // the minimum.
    rec.OldAreaFromOldVolume();
    EXPECT_EQ(rec.oldArea, 0.0543);
    EXPECT_EQ(rec.oldVolume, vMin);
}

TEST(GlacierBand, DistributionPassesRestAndMessage) {
    struct Case {
        const char* name;
        std::vector<double> shares;
        // Amount per cell, not for the band: the whole to be placed is u times the number of
        // cells, negative for a removal.
        double u;
        double rest;
        bool message;
        std::vector<double> after;  // empty: not checked
        std::vector<double> codes;
    };
    // In the first case 5 * 0.56 = 2.8 cells are to be placed but the shares sum to 2.25, so 2.75
    // fit and 0.05 is left. In the third, 1.0 is asked and 0.3 fits; 0.7 is returned, yet without
    // the message, because the passes ended early instead of being used up. In the fourth, 1.0 is
    // removed from 1.1, the emptied cell gets the code -9999 and the other keeps 0.1.
    const std::vector<Case> cases = {
        {"five passes leave a rest", {0.02, 0.2, 0.44, 0.6, 0.99}, 0.56, 0.05, true, {1, 1, 1, 1, 1}, {}},
        {"the fifth pass places the rest", {0.06, 0.42, 0.43, 0.5, 0.62, 0.92}, 0.45, 0, false, {}, {}},
        {"a pass that places nothing ends early", {0.9, 0.8}, 0.5, 0.7, false, {1, 1}, {}},
        {"a cell below 0 leaves its glacier", {0.3, 0.8}, -0.5, 0, false, {0, 0.1}, {-9999, 4}},
        {"growth fits in one pass", {0.0, 0.5}, 0.25, 0, false, {0.25, 0.75}, {4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> shares = c.shares, codes(c.shares.size(), 4);
        GlacierElevationBand band(0, 100);
        // The band works through these addresses, so the vectors must keep their size and place
        // until the checks below have read them.
        for (std::size_t i = 0; i < shares.size(); ++i) band.AddCell(&shares[i], &codes[i]);
        testing::internal::CaptureStderr();
        const double rest = band.Distribute(c.u);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NEAR(rest, c.rest, 1e-9);
        // The whole captured text is compared, and the next check demands silence in the other
        // cases, so an additional or changed output fails as well.
        EXPECT_EQ(err == "error: could not remove or add the required number of cells for the glacier\n", c.message)
            << err;
        EXPECT_EQ(err.empty(), !c.message);
        // what is placed plus the rest is the whole amount
        double placed = 0;
        for (std::size_t i = 0; i < shares.size(); ++i) placed += shares[i] - c.shares[i];
        // Holds with and without a rest, for growth and for shrinking; in the first case 2.75
        // placed + 0.05 rest = 5 * 0.56.
        EXPECT_NEAR(placed + rest, c.u * static_cast<double>(shares.size()), 1e-9);
        for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_NEAR(shares[i], c.after[i], 1e-12) << i;
        for (std::size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(codes[i], c.codes[i]) << i;
    }
}

TEST(GlacierBand, BandsCountsAndWeightSum) {
    GlacierSettings s;
    s.numElevBands = 3;
    s.extraWeightFactorBand0 = 2;
    GlacierRecord rec(1, 1, s);
    rec.lowestElevation = 1000;
    rec.highestElevation = 1300;
    // The bands are cut from the lowest and highest elevation and the band count, so these must be
    // set first: 300 m in three bands gives 100 m each.
    rec.BuildBands();
    ASSERT_EQ(rec.bands.size(), 3u);
    EXPECT_EQ(rec.bands[1].Lower(), 1100);
    EXPECT_EQ(rec.bands[1].Upper(), 1200);
    // elevations: below the range to band 0, at or above the top to the highest band
    std::vector<double> shares = {1, 0.5, 0.5, 0.2, 1, 0.7}, codes(6, 1);
    const double elevations[] = {900, 1000, 1150, 1250, 1300, 1400};
    const int band[] = {0, 0, 1, 2, 2, 2};
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(rec.AssignCellToBand(&shares[i], &codes[i], elevations[i]));
    EXPECT_EQ(rec.assignedCells, 6);
    // The expected counts are 2, 1 and 3, because the elevations 1250, 1300 and 1400 all end in
    // the highest band.
    long perBand[3] = {};
    for (int i = 0; i < 6; ++i) ++perBand[band[i]];
    for (int b = 0; b < 3; ++b) EXPECT_EQ(rec.bands[static_cast<std::size_t>(b)].CellCount(), perBand[b]);
    // growth: the full cells are unchangeable; D = 3 c0 + 2 c1 + c2 + 3 w c0
    EXPECT_EQ(rec.CountChangeableCells(1), 4);
    // The changeable cells are 1, 1 and 2 per band, so D = 3 + 2 + 2 + 6 = 13. Band 0 counts three
    // times since it takes part in each of the three sweeps of a cycle, and the extra weight of 2
    // adds two more turns per sweep.
    EXPECT_EQ(rec.WeightSum(1), 3 * 1 + 2 * 1 + 1 * 2 + 3 * 2 * 1);
    // the flags stay: shrinking now counts only the cells changeable for growth before
    EXPECT_EQ(rec.CountChangeableCells(-1), 4);
    // With nothing to add or remove, no cell counts as changeable, whatever its share.
    EXPECT_EQ(rec.CountChangeableCells(0), 0);
    // Only the cells are dropped; the bands themselves remain and can still be indexed below.
    rec.ClearBands();
    EXPECT_EQ(rec.assignedCells, 0);
    EXPECT_EQ(rec.bands[2].CellCount(), 0);
}

// The first band that takes an elevation, walked band by band: band 0 everything at or below the lowest
// elevation, a band the elevations within its limits, the highest everything at or above the highest.
int FirstBandTaking(const GlacierRecord& rec, double x) {
    // This plain search serves as the reference for AssignCellToBand. The order matters: an
    // elevation on the limit between two bands goes to the lower one, and with an empty range,
    // lowest 10000 and highest -10000, an elevation of 0 meets both outer conditions and goes to
    // band 0.
    const std::size_t n = rec.bands.size();
    for (std::size_t i = 0; i < n; ++i)
        if (rec.bands[i].Contains(x) || (i == 0 && x <= rec.lowestElevation) ||
            (i + 1 == n && x >= rec.highestElevation))
            return static_cast<int>(i);
    // Reached for NaN, since each comparison with it is false; AssignCellToBand must then return
    // false and count nothing.
    return -1;
}

TEST(GlacierBand, CellGoesToTheFirstBandThatTakesIt) {
    struct Case {
        const char* name;
        double lowest, highest;
        int bands;
        std::vector<double> elevations;
    };
    const double nan = std::nan("");
    // The first case puts cells on band limits, which lie 50 m apart. In the second, doubles near
    // 3000 are about 4.5e-13 apart, so a range of 1e-9 holds only some 2200 different values for
    // 20000 bands and many bands share their limits. The last cuts 79.34 m into 79340 bands, where
    // rounding in a computed band index would show.
    const std::vector<Case> cases = {
        {"on every limit and between", 1000, 1300, 6, {999, 1000, 1025, 1050, 1100, 1299.9, 1300, 1301}},
        {"more bands than the range has distinct limits", 3000, 3000 + 1e-9, 20000,
         {2999, 3000, 3000 + 5e-10, 3000 + 1e-9, 3001}},
        {"a range of zero width", 1500, 1500, 7, {1499, 1500, 1500.5}},
        {"a glacier without cells", 10000, -10000, 4, {-20000, 0, 9999, 10000, 10001}},
        {"an elevation that is no number", 1000, 1300, 3, {nan}},
        {"a band a millimetre", 1297.4, 1376.74, 79340, {1297.4, 1297.40001, 1330.123456, 1376.7399, 1376.74}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GlacierSettings s;
        s.numElevBands = k.bands;
        GlacierRecord rec(1, 1, s);
        rec.lowestElevation = k.lowest;
        rec.highestElevation = k.highest;
        rec.BuildBands();
        // a share and a code for each cell (their values play no part here)
        std::vector<double> shares = k.elevations, codes = k.elevations;
        for (std::size_t i = 0; i < k.elevations.size(); ++i) {
            const double x = k.elevations[i];
            const int expected = FirstBandTaking(rec, x);
            const long assigned = rec.assignedCells;
            // The count is read before the assignment, which changes it; comparing with before + 1
            // shows that the cell went into just this band, even when earlier cells are already
            // there.
            const long before = expected >= 0 ? rec.bands[static_cast<std::size_t>(expected)].CellCount() : 0;
            EXPECT_EQ(rec.AssignCellToBand(&shares[i], &codes[i], x), expected >= 0) << x;
            EXPECT_EQ(rec.assignedCells - assigned, expected >= 0 ? 1 : 0) << x;
            if (expected >= 0) {
                EXPECT_EQ(rec.bands[static_cast<std::size_t>(expected)].CellCount(), before + 1) << x;
            }
        }
    }
}

// A glacier whose cells lie in a few of many bands, each band's cells on their own shares.
struct BandedGlacier {
    // The bands of rec point into these two vectors. They get their full size in the initialiser
    // list and must not grow later; a copy of this struct would still work on the shares of the
    // original.
    std::vector<double> shares, codes;
    GlacierRecord rec;
    BandedGlacier(int bands, int extraWeight, const std::vector<std::pair<int, double>>& cells)
        : shares(cells.size()), codes(cells.size(), 3), rec(3, 1, Settings(bands, extraWeight)) {
        // A range from 0 to the number of bands makes each band one unit high, so band + 0.5 lies
        // in the middle of the wanted band, clear of its limits.
        rec.lowestElevation = 0;
        rec.highestElevation = bands;
        rec.BuildBands();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            shares[i] = cells[i].second;
            rec.AssignCellToBand(&shares[i], &codes[i], cells[i].first + 0.5);
        }
    }
    // Static because the constructor needs it in the initialiser list, before the object is
    // complete; ShrinkingGlacier uses it as well.
    static GlacierSettings Settings(int bands, int extraWeight) {
        GlacierSettings s;
        s.numElevBands = bands;
        s.extraWeightFactorBand0 = extraWeight;
        return s;
    }
};

TEST(GlacierBand, CycleOverTheOccupiedBandsEqualsTheSweepsOverAll) {
    struct Case {
        const char* name;
        int bands, extraWeight;
        double amount;  // cells to add (< 0: remove)
        std::vector<std::pair<int, double>> cells;  // band, share
    };
    // The cases leave most bands empty, because skipping empty bands is where the cycle could
    // depart from the plain sweeps. Band 0 is once occupied and once empty, as it alone carries
    // the extra weight.
    const std::vector<Case> cases = {
        {"growth, band 0 occupied and weighted", 40, 2, 1.7, {{0, 0.1}, {0, 1}, {5, 0.93}, {5, 0.2}, {39, 0.5}}},
        {"growth, band 0 empty", 40, 3, 0.9, {{7, 0.99}, {8, 0.2}, {30, 0.6}}},
        {"shrinking, cells leave the glacier", 25, 1, -2.2, {{0, 0.05}, {2, 0.4}, {2, 1}, {24, 0.01}, {24, 0.7}}},
        {"more than the cells can take", 12, 0, 9, {{1, 0.5}, {11, 0.8}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Two equal glaciers are needed since a distribution changes the shares and codes it works
        // on.
        BandedGlacier fast(k.bands, k.extraWeight, k.cells), every(k.bands, k.extraWeight, k.cells);
        // This call marks which cells can change in the direction of the amount; the weight unit
        // and the distributions below rely on these marks, so it comes first for both glaciers.
        fast.rec.CountChangeableCells(k.amount);
        every.rec.CountChangeableCells(k.amount);
        // One unit is used for both glaciers, so a difference can come only from the distribution
        // itself.
        const double u = fast.rec.CellsPerWeightUnit(true, k.amount);
        // Cells that cannot take their part may cause the message of Distribute; the text is
        // discarded, as only the amounts matter here.
        testing::internal::CaptureStderr();
        const double rest = fast.rec.DistributionCycle(u);
        double expected = 0;
        // Sweep m covers the bands 0 to m - 1, so the lowest band is served in each sweep and the
        // highest only in the last.
        for (int m = 1; m <= k.bands; ++m) expected += every.rec.DistributeOverBands(m - 1, u);
        testing::internal::GetCapturedStderr();
        // bit for bit: the same distributions in the same order
        EXPECT_EQ(rest, expected);
        EXPECT_EQ(fast.rec.remainingAmount, every.rec.remainingAmount);
        EXPECT_EQ(fast.shares, every.shares);
        EXPECT_EQ(fast.codes, every.codes);
        double placed = 0;
        for (std::size_t i = 0; i < k.cells.size(); ++i) placed += fast.shares[i] - k.cells[i].second;
        // In the last case at most 0.5 + 0.2 = 0.7 cells fit, so of the 9 asked at least 8.3 must
        // come back as the rest.
        EXPECT_NEAR(placed + rest, k.amount, 1e-9);
    }
}

// Whole grids of a small model: one subbasin (1) unless changed, no firn.
struct Grids {
    // Cells are numbered from 1; row and column 0 exist in the firn arrays only to keep that
    // numbering.
    int rows, cols;
    TestGrid zone, share, codes, sharesOld, codesOld, elevation, firnTotal, mb, oldMb;
    // Must stay declared before firnData, whose size is computed from it: members are initialised
    // in the order of their declaration.
    int levels = 2;
    // One flat block with levels + 1 values per cell, reached through the two pointer tables
    // below. With 7 columns and 2 levels, cell (3, 3) starts at (3 * 8 + 3) * 3 = 81: index 81
    // holds the total, 82 and 83 the levels. The tables hold addresses into it, so a Grids must
    // not be copied or its vectors resized.
    std::vector<double> firnData;
    std::vector<double*> firnCells;
    std::vector<double**> firnRows;
    Grids(int rows, int cols)
        : rows(rows),
          cols(cols),
          zone(rows, cols, 1),
          share(rows, cols, 0),
          codes(rows, cols, -9999),
          sharesOld(rows, cols, 0),
          codesOld(rows, cols, -9999),
          elevation(rows, cols, 0),
          firnTotal(rows, cols, 0),
          mb(rows, cols, 0),
          oldMb(rows, cols, 0),
          firnData(static_cast<std::size_t>((rows + 1) * (cols + 1) * (levels + 1)), 0.0),
          firnCells(static_cast<std::size_t>((rows + 1) * (cols + 1))),
          firnRows(static_cast<std::size_t>(rows + 1)) {
        for (int r = 0; r <= rows; ++r) {
            firnRows[static_cast<std::size_t>(r)] = &firnCells[static_cast<std::size_t>(r * (cols + 1))];
            for (int c = 0; c <= cols; ++c)
                firnCells[static_cast<std::size_t>(r * (cols + 1) + c)] =
                    &firnData[static_cast<std::size_t>((r * (cols + 1) + c) * (levels + 1))];
        }
        // A row has one elevation, 1100 in row 1, 1200 in row 2 and so on, so the cells of a row
        // fall into the same band.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) elevation.get()[r][c] = 1000 + 100 * r;
    }
    void Glacier(int r0, int r1, int c0, int c1, int code, double g) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                share.get()[r][c] = g;
                codes.get()[r][c] = code;
            }
    }
    // Level 0 holds the sum of the levels and must agree with the firnTotal grid; 5 per level
    // gives 10 in both.
    void SetFirn(int r, int c, double perLevel) {
        firnTotal.get()[r][c] = perLevel * levels;
        firnRows[static_cast<std::size_t>(r)][c][0] = perLevel * levels;
        for (int k = 1; k <= levels; ++k) firnRows[static_cast<std::size_t>(r)][c][k] = perLevel;
    }
    // The view holds plain pointers into this object, so what the glacier list writes is read back
    // from the grids here, and the object must outlive the use of the view.
    GlacierGrids View() {
        GlacierGrids g;
        g.nrows = rows;
        g.ncols = cols;
        g.zone = zone.get();
        g.share = share.get();
        g.codes = codes.get();
        g.sharesOld = sharesOld.get();
        g.codesOld = codesOld.get();
        g.elevation = elevation.get();
        g.firnTotal = firnTotal.get();
        g.firn = firnRows.data();
        g.firnLevels = levels;
        g.massBalance = mb.get();
        g.oldMassBalance = oldMb.get();
        return g;
    }
    // The sum is in cells; times the area of one cell it gives km2. A cell that has left the
    // glacier no longer carries the code and is not counted.
    double ShareSum(int code) {
        double s = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (codes.get()[r][c] == code) s += share.get()[r][c];
        return s;
    }
};

// Computes the expected area apart from GlacierRecord, with the same floor of 0.0543 km2.
double AreaOf(double volume, double c, double gamma) {
    const double vMin = c * std::pow(0.0543, gamma);
    return volume <= vMin ? 0.0543 : std::pow(volume / c, 1 / gamma);
}

TEST(GlacierList, BuildCountsAreasAndRejectsAGlacierInTwoSubbasins) {
    Grids g(4, 4);
    g.Glacier(1, 2, 1, 2, 3, 0.5);
    g.Glacier(3, 4, 3, 4, 8, 1.0);
    g.zone.get()[4][4] = 2;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    GlacierSettings s;
    GlacierList list(s, 0.25, true, cs.ds.get());
    EXPECT_MODEL_ERROR(list.Build(g.View()), 84);
    EXPECT_NE(cs.console.str().find("\n\n=======================================\n!!!! ERROR !!!! \n\nglacier 8 "
                                    "is located in more than one subbasin:\nFirst cell was found in subbasin 1,\n"
                                    "whereas the cell in row 4 and col 4 belongs to subbasin 2.\nPlease make sure "
                                    "that each single glacier belongs to one specific subbasin only."),
              std::string::npos)
        << cs.console.str();
    g.zone.get()[4][4] = 1;
    // The same list is built again after the failed attempt; exactly two records show that nothing
    // of that attempt remains.
    list.Build(g.View());
    ASSERT_EQ(list.Records().size(), 2u);
    EXPECT_EQ(list.Records()[0].code, 3);
    // The count takes whole cells whatever their share, while the area weights them: 4 cells * 0.5
    // * 0.01 km2 = 0.02 km2.
    EXPECT_EQ(list.Records()[0].cellCount, 4);
    EXPECT_NEAR(list.Records()[0].area, 4 * 0.5 * 0.01, 1e-15);
    EXPECT_EQ(list.Records()[0].lowestElevation, 1100);
    EXPECT_EQ(list.Records()[0].highestElevation, 1200);
    EXPECT_NEAR(list.Records()[1].area, 0.04, 1e-15);
}

// A 5 x 8 glacier of full cells inside a ring of glacier-free cells; elevation rises with the row.
TEST(GlacierBalance, ShrinkingGlacierLosesMostInItsLowestBandAndTakesTheVolumeArea) {
    // The grid is one cell larger than the glacier on each side, so the block touches no edge of
    // the model.
    Grids g(7, 10);
    g.Glacier(2, 6, 2, 9, 1, 1.0);
    for (int r = 2; r <= 6; ++r)
        for (int c = 2; c <= 9; ++c) g.mb.get()[r][c] = -1000;
    GlacierSettings s;
    s.numElevBands = 3;
    s.extraWeightFactorBand0 = 1;
    GlacierList list(s, 0.25, true, nullptr);
    list.Build(g.View());
    list.SetUp(g.View());
    // Read before Balance, which replaces the old volume by the new one.
    const double v0 = list.Records()[0].oldVolume;
    EXPECT_NEAR(v0, 28.5 * std::pow(0.4, 1.36), 1e-12);
    list.Balance(g.View());
    // 40 cells of 100 m at -1000 mm w.e.: -0.4706 10^6 m3 of ice (850 kg/m3)
    const double dv = list.Records()[0].oldVolume - v0;
    // 40 cells of 10^4 m2 losing 1 m of water are 0.4 10^6 m3 of water, and 0.4 / 0.85 = 0.4706 of
    // ice.
    EXPECT_NEAR(dv, -0.4705882352941, 1e-9);
    // The volume falls from about 8.20 to 7.73, which gives an area of about 0.383 km2: some 1.7
    // of the 40 cells are lost.
    const double expected = AreaOf(v0 + dv, 28.5, 1.36);
    EXPECT_NEAR(g.ShareSum(1) * 0.01, expected, 1e-4 * 0.01);
    // the first cell found (row 2) is band 0; the rows above it the highest band
    double lowRow = 0, highRow = 0;
    for (int c = 2; c <= 9; ++c) {
        lowRow += 1 - g.share.get()[2][c];
        // The shares started at 1, so 1 minus the share is the loss of a cell.
        highRow += 1 - g.share.get()[6][c];
    }
    EXPECT_GT(lowRow, 0);
    EXPECT_GE(lowRow / 8, highRow / 8);
    // fully covered interior cells keep their share
    EXPECT_EQ(g.share.get()[4][5], 1);
}

TEST(GlacierBalance, GrowthTakesDirectNeighboursInPassOrder) {
    struct Case {
        const char* name;
        double firnPerLevel;  // of the glacier's cells
        double grownFirn;     // firn total of a grown cell
    };
    const Case cases[] = {{"firn-free sources: pass A", 0, 0}, {"firn on the sources: pass B", 5, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Grids g(7, 7);
        g.Glacier(3, 5, 3, 5, 2, 1.0);
        for (int r = 3; r <= 5; ++r)
            for (int c = 3; c <= 5; ++c) g.SetFirn(r, c, k.firnPerLevel);
        GlacierSettings s;
        GlacierList list(s, 0.25, true, nullptr);
        list.Build(g.View());
        list.SetUp(g.View());
        const double v0 = list.Records()[0].oldVolume;
        const double v1 = 28.5 * std::pow(0.11, 1.36);  // two cells more
        // The balance is worked back from the wanted volume: the difference in 10^6 m3 over 0.09
        // km2 is about 3.76 m of ice, times 0.85 for water and 1000 for mm, close to 3195 mm.
        for (int r = 3; r <= 5; ++r)
            for (int c = 3; c <= 5; ++c) g.mb.get()[r][c] = (v1 - v0) / (9 * 0.01) * 0.85 * 1000;
        list.Balance(g.View());
        // Nine full cells plus two; the growth is spread as partial shares over the neighbours, so
        // the sum is checked and not the single shares.
        EXPECT_NEAR(g.ShareSum(2), 11, 1e-4);
        // the twelve cells next to a side of the block, never the diagonal corners
        for (int r = 2; r <= 6; ++r)
            for (int c = 2; c <= 6; ++c) {
                const bool block = r >= 3 && r <= 5 && c >= 3 && c <= 5;
                const bool corner = (r == 2 || r == 6) && (c == 2 || c == 6);
                if (block) continue;
                // A corner cell touches the block only diagonally and must keep the code of a
                // glacier-free cell.
                if (corner) {
                    EXPECT_EQ(g.codes.get()[r][c], -9999) << r << "," << c;
                    continue;
                }
                EXPECT_EQ(g.codes.get()[r][c], 2) << r << "," << c;
                EXPECT_GT(g.share.get()[r][c], 0) << r << "," << c;
                // A grown cell takes over the firn of its source, 10 in total and 5 per level in
                // the second case, instead of starting empty.
                EXPECT_NEAR(g.firnTotal.get()[r][c], k.grownFirn, 1e-12) << r << "," << c;
                EXPECT_NEAR(g.firnRows[static_cast<std::size_t>(r)][c][1], k.grownFirn / 2, 1e-12);
            }
    }
}

TEST(GlacierBalance, ChangeThatCannotBePlacedWarnsAfterThirtyOnePasses) {
    // one row of five cells inside a subbasin of its own: no neighbour to grow into
    Grids g(3, 7);
    // Everything but the cells 2 to 6 of row 2 lies outside the model, so growth can only fill up
    // the five cells themselves.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 7; ++c)
            if (r != 2 || c == 1 || c == 7) g.zone.get()[r][c] = -9999;
    // The shares of the first case of the band test: they sum to 2.25, which leaves room for 2.75
    // cells. With equal elevations the range of the bands has zero width.
    const double shares[] = {0.02, 0.2, 0.44, 0.6, 0.99};
    for (int c = 2; c <= 6; ++c) {
        g.share.get()[2][c] = shares[c - 2];
        g.codes.get()[2][c] = 1;
        g.elevation.get()[2][c] = 2000;
    }
    GlacierSettings s;
    s.cellSize = 200;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    GlacierList list(s, 0.25, true, cs.ds.get());
    list.Build(g.View());
    list.SetUp(g.View());
    const double v0 = list.Records()[0].oldVolume;
    // A cell of 200 m has 0.04 km2. The target area asks for 0.05 cells more than fit, which
    // forces the warning.
    const double a1 = list.Records()[0].oldArea + 2.8 * 0.04;  // 2.8 cells where 2.75 fit
    const double v1 = 28.5 * std::pow(a1, 1.36);
    for (int c = 2; c <= 6; ++c) g.mb.get()[2][c] = (v1 - v0) / (2.25 * 0.04) * 0.85 * 1000;
    testing::internal::CaptureStderr();
    list.Balance(g.View());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error: could not remove or add the required number of cells for the glacier\n"),
              std::string::npos);
    const std::string log = cs.console.str();
    // The text numbers the glacier 0 although its code in the grid is 1.
    EXPECT_NE(log.find("WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to "
                       "remove or add glacier areas for glacier0\n-----------------------------\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DEBUG: growing the glacier..."), std::string::npos);
    EXPECT_NE(log.find("DEBUG: Glacier:\t0\nOld Volume:\t"), std::string::npos);
    EXPECT_NEAR(g.ShareSum(1), 5, 1e-12);  // what fits is placed
}

TEST(GlacierBalance, UnchangedAreaOnlyLogsItsVolumes) {
    Grids g(5, 5);
    g.Glacier(2, 4, 2, 4, 6, 0.5);
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    GlacierSettings s;
    GlacierList list(s, 0.25, true, cs.ds.get());
    list.Build(g.View());
    list.SetUp(g.View());
    // A full copy, compared for equality below: with a mass balance of 0 not even rounding may
    // alter a share.
    const std::vector<double> before = g.share.data;
    list.Balance(g.View());
    EXPECT_EQ(g.share.data, before);
    const std::string log = cs.console.str();
    EXPECT_NE(log.find("DEBUG: Glacierbalance\n"), std::string::npos);
    // Without this line in the log the distribution was never started.
    EXPECT_EQ(log.find("number of cells to add"), std::string::npos);
    EXPECT_EQ(log.find("WARNING"), std::string::npos);
}

// A 5 x 8 glacier of full cells losing 1000 mm in every cell, set up with its bands: its evaluation has a
// change to place.
struct ShrinkingGlacier {
    // The order of the members matters: the list is given the stream of cs, and cs is built on
    // dir, so each must be created before and destroyed after the one that uses it.
    Grids g{7, 10};
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GlacierList list;
    ShrinkingGlacier(int bands, int extraWeight)
        : list(BandedGlacier::Settings(bands, extraWeight), 0.25, true, cs.ds.get()) {
        g.Glacier(2, 6, 2, 9, 1, 1.0);
        for (int r = 2; r <= 6; ++r)
            for (int c = 2; c <= 9; ++c) g.mb.get()[r][c] = -1000;
        list.Build(g.View());
        list.SetUp(g.View());
    }
    bool Warned() const {
        return cs.console.str().find("program terminated by a second SIGTERM: stopped without saving buffers!") !=
               std::string::npos;
    }
};

// A second termination request stops the evaluation of a glacier whose change is still to be placed,
// with its WARNING, and leaves its shares as they were.
TEST(GlacierBalance, SecondTerminationRequestStopsTheEvaluation) {
    ShrinkingGlacier k(3, 0);
    const std::vector<double> before = k.g.share.data;
    // The count belongs to the whole process; it is set back to 0 after the check, or the
    // evaluations of later tests would stop too.
    teval::SetTerminateCount(2);
    EXPECT_THROW(k.list.Balance(k.g.View()), StopWithoutSaving);
    teval::SetTerminateCount(0);
    EXPECT_EQ(k.g.share.data, before);
    EXPECT_TRUE(k.Warned()) << k.cs.console.str();
}

// A weight of 1e8 on band 0 of 100 bands makes a cycle 1e10 distributions of band 0, hours of work: a
// second termination request that arrives while band 0 repeats ends the evaluation within seconds.
TEST(GlacierBalance, SecondTerminationRequestStopsBand0sRepetitions) {
    ShrinkingGlacier k(100, 100000000);
    // The only value both threads use while the evaluation runs, hence atomic; stopped is a plain
    // bool because it is read only after the join.
    std::atomic<bool> done{false};
    bool stopped = false;
    std::thread evaluation([&] {
        // The exception must be caught inside the thread, since one that leaves a thread function
        // ends the whole process.
        try {
            k.list.Balance(k.g.View());
        } catch (const StopWithoutSaving&) {
            stopped = true;
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside band 0's repetitions
    // An expectation and not an assertion: returning here would destroy a thread that has not been
    // joined, which terminates the process.
    EXPECT_FALSE(done) << "the evaluation ended before the request";
    teval::SetTerminateCount(2);
    const auto asked = std::chrono::steady_clock::now();
    // Waiting with a limit instead of joining at once, because a join would block for hours if the
    // request were ignored.
    while (!done && std::chrono::steady_clock::now() - asked < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        // the evaluation still holds the grids of this test: nothing but ending the process is safe
        std::fprintf(stderr, "FAILED: the glacier evaluation goes on 5 s after a second termination request\n");
        // Ending through _Exit need not flush open streams, so the message is pushed out first.
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Joined before stopped and the captured console are read, as the thread writes both.
    evaluation.join();
    teval::SetTerminateCount(0);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(k.Warned()) << k.cs.console.str();
}

TEST(GlacierSpread, LostAreaMassBalanceStaysOnTheGlacier) {
    Grids g(3, 4);
    const double oldShares[] = {1, 0.8, 0.5, 0.3};
    const double newShares[] = {1, 0.6, 0.2, 0};
    const double balances[] = {-800, -1200, -1500, -2000};
    for (int c = 1; c <= 4; ++c) {
        g.sharesOld.get()[2][c] = oldShares[c - 1];
        g.codesOld.get()[2][c] = 5;
        g.share.get()[2][c] = newShares[c - 1];
        g.codes.get()[2][c] = c == 4 ? -9999 : 5;  // the last cell left the glacier
        g.mb.get()[2][c] = balances[c - 1];
    }
    // another glacier is untouched
    g.share.get()[3][1] = g.sharesOld.get()[3][1] = 1;
    g.codes.get()[3][1] = g.codesOld.get()[3][1] = 9;
    g.mb.get()[3][1] = -300;
    GlacierSettings s;
    GlacierList list(s, 0.25, true, nullptr);
    // Building alone is enough here; SetUp is left out because the old shares and codes are filled
    // in by hand above.
    list.Build(g.View());
    double before = 0;
    // The sum is -800 - 960 - 750 - 600 = -3110. With the new shares alone it would be -1820; the
    // missing -1290 belongs to the lost area and must be spread over the cells still on the
    // glacier.
    for (int c = 1; c <= 4; ++c) before += oldShares[c - 1] * balances[c - 1];
    // The -1 stands for no single glacier: the whole list is worked through, while a code, as in
    // the second call, limits the spreading to that glacier.
    list.SpreadLostMassBalance(g.View(), -1);
    double after = 0;
    for (int c = 1; c <= 4; ++c) after += g.share.get()[2][c] * g.mb.get()[2][c];
    EXPECT_NEAR(after, before, 1e-9 * std::fabs(before));
    EXPECT_EQ(g.mb.get()[2][4], -2000);  // no longer a glacier cell
    EXPECT_EQ(g.mb.get()[3][1], -300);
    // spreading one glacier only leaves the others' balances
    g.mb.get()[2][1] = -800;
    // Glacier 5 still has lost area, as its old and new shares differ as before, so its unchanged
    // balance shows that the code passed in is respected.
    list.SpreadLostMassBalance(g.View(), 9);
    EXPECT_EQ(g.mb.get()[2][1], -800);
}

}  // namespace
