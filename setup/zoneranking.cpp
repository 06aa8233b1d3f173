// Zones (subbasins) and regression regions: codes ranked by value, areas, row extents, and the
// region and weight grids of the regional superposition.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "setup/defltuzr.h"
#include "setup/ranges.h"
#include "setup/zonescan.h"

namespace par = teval::parallel;

namespace teval::setup {

// The range member registers itself with the table it sits in. The base class is built before the
// members, so passing *this to it is valid at that point.
struct TransitionDistanceRanges : RangeTable {
    TransitionDistanceRanges()
        : RangeTable("[region_transition_distance]", errcode::ControlFile,
                     "A distance of 0 is taken as 0.01 (in the unit of the grids' cell size).") {}
    ValueRange distance{*this, "transition distance", "m", AtLeast(0)};
};
const TransitionDistanceRanges& TransitionDistanceRangeTable() {
    // Built on the first call and kept until the program ends, so the references handed out stay
    // valid and no other static object has to exist first.
    static const TransitionDistanceRanges r;
    return r;
}
// Gives the same object through its base type, for callers that need the table but not the typed
// distance entry that MakeRegionWeightGrids reads with.
const RangeTable& TransitionDistanceRange() { return TransitionDistanceRangeTable(); }

}  // namespace teval::setup

namespace {
constexpr int kMaxCode = zonescan::kMaxCode;
constexpr int kMaxZones = zonescan::kMaxCodes;

// The whole number nearest to a zone or region value.
int CodeOf(double v) { return static_cast<int>(std::floor(v + 0.5)); }
bool CodeInRange(double v, int lowest) {
    const double code = std::floor(v + 0.5);
    return code >= lowest && code <= kMaxCode;
}
}  // namespace

// Works in two passes over the same cells: the first collects and checks the distinct codes, the
// second counts cells once the sorted ranks are known. The extents must cover every valid cell of
// a row, since cells outside them are not looked at.
ZoneScanResult ScanSortCount(diagnostics_stream* ds, double* const* zone, double* const* weight, int rows,
                             const RowExtent* extents, double nodata, double cellsize, const ZoneScanTexts& texts) {
    ZoneScanResult out;
    // During the scan this only marks codes already met. The numbers in it follow the order of
    // meeting and are not the final ranks, which go into out.index after sorting.
    std::vector<int> rankOf(kMaxCode + 1, 0);
    std::vector<int> codes;  // distinct codes in the order met
    for (int r = 1; r <= rows; ++r) {
        for (int c = extents[r].first; c <= extents[r].last; ++c) {
            const double v = zone[r][c];
            if (v == nodata) continue;
            if (!CodeInRange(v, 0)) ThrowFatal(ds, texts.badCode, 3);
            const int code = CodeOf(v);
            if (rankOf[code] == 0) {
                // Tested before the push, so exactly kMaxZones codes are accepted and the next new
                // one fails.
                if (static_cast<int>(codes.size()) == kMaxZones) ThrowFatal(ds, texts.tooMany, 4);
                codes.push_back(code);
                rankOf[code] = static_cast<int>(codes.size());
                out.largest = std::max(out.largest, code);
            }
        }
    }
    // rank k belongs to the k-th smallest code
    std::sort(codes.begin(), codes.end());
    out.count = static_cast<int>(codes.size());
    out.records.assign(static_cast<std::size_t>(out.count) + 1, ZoneRecord{});
    out.records[0].zonenwert = texts.record0Code;
    out.index.assign(static_cast<std::size_t>(out.largest) + 1, 0);
    // If the codes were met as 7, 3, 12, they get the ranks 2, 1 and 3: index[3] = 1, index[7] =
    // 2, index[12] = 3, and the other entries stay 0.
    for (int k = 1; k <= out.count; ++k) {
        out.index[static_cast<std::size_t>(codes[k - 1])] = k;
        out.records[k].zonenwert = codes[k - 1];
    }
    for (int r = 1; r <= rows; ++r) {
        for (int c = extents[r].first; c <= extents[r].last; ++c) {
            if (zone[r][c] == nodata) continue;
            // The lookup rounds exactly as the first pass did, so each valid cell finds a rank of
            // at least 1 and record 0 collects no cells.
            ZoneRecord& z = out.records[static_cast<std::size_t>(out.index[static_cast<std::size_t>(CodeOf(zone[r][c]))])];
            const double w = weight ? weight[r][c] : 1.0;
            // sx counts cells, while n and RelCellSum add up weights: two cells of weight 0.5 give
            // sx 2 and n 1.
            z.sx += 1;
            z.n += w;
            z.RelCellSum += w;
        }
    }
    double total = 0;
    for (int k = 1; k <= out.count; ++k) total += out.records[k].n;
    // Must come before the shares, which divide by total. The negated comparison also catches a
    // total that is NaN.
    if (out.count == 0 || !(total > 0)) ThrowFatal(ds, texts.allNodata, 7);
    for (int k = 1; k <= out.count; ++k) out.records[k].rel = out.records[k].n / total;
    // Record 0 holds an area here and not a share as the other records do: a cell size of 100 and
    // a total weight of 250 give 2.5.
    out.records[0].rel = cellsize * total * cellsize / 1000000.0;
    return out;
}

// Process 0 does the whole ranking on the full grid and the others receive the results, so all
// processes have to call this together. RowExtents, which GenerateRegionWeightGrids loops over, is
// set here.
void defaultini::RankZones(GridRegistry* registry, double** weightGrid, int cols, int rows, double nodataValue) {
    if (Rank == 0) {
        const GridRegistryEntry& entry = (*registry)[1];
        const std::string file = entry.FileName.value_or(std::string());
        double** zone = entry.Grid;
        if (msg) *msg << "ranking zones from " << file << " for " << ModuleName << "[end-entry]";

        RowExtentTable.assign(static_cast<std::size_t>(rows) + 1, RowExtent{});
        RowExtentTable[0] = RowExtent{0, 0};
        // An extent runs from the first to the last valid column and may enclose nodata cells:
        // valid cells in columns 2 and 4 only give 2..4, with column 3 still nodata. Loops over
        // extents therefore keep their own nodata test.
        for (int r = 1; r <= rows; ++r) {
            RowExtent& ext = RowExtentTable[r];
            for (int c = 1; c <= cols; ++c) {
                if (zone[r][c] == nodataValue) continue;
                if (ext.first == 0) ext.first = c;
                ext.last = c;
            }
        }
        ZoneScanTexts texts;
        texts.badCode = "invalid zone code in " + file + "!\n (codes has to be between 0 and " +
                        std::to_string(kMaxCode) + ")!";
        texts.tooMany = "too much zones in " + file + ", (max. " + std::to_string(kMaxZones) + ")!";
        texts.allNodata = "all cells in the zone grid " + file + " are NODATA!";
        ZoneScanResult z = ScanSortCount(msg, zone, weightGrid, rows, RowExtentTable.data(), nodataValue, cellsize, texts);
        ZoneRecords = std::move(z.records);
        ZoneIndex = std::move(z.index);
        ZoneCount = z.count;
        LargestZoneCode = z.largest;
    }
    if (ProcessCount > 1) {
        // The counts travel first, because the other processes need them to size their tables
        // before the contents arrive.
        int counts[2] = {ZoneCount, LargestZoneCode};
        par::BroadcastInts(counts, 2);
        ZoneCount = counts[0];
        LargestZoneCode = counts[1];
        if (Rank != 0) {
            RowExtentTable.assign(static_cast<std::size_t>(rows) + 1, RowExtent{});
            ZoneRecords.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
            ZoneIndex.assign(static_cast<std::size_t>(LargestZoneCode) + 1, 0);
        }
        par::BroadcastInts(ZoneIndex.data(), LargestZoneCode + 1);
        // The records are sent as raw bytes, so ZoneRecord and RowExtent must stay plain data
        // without strings, vectors or pointers.
        par::BroadcastBytes(ZoneRecords.data(), ZoneRecords.size() * sizeof(ZoneRecord));
        par::BroadcastBytes(RowExtentTable.data(), RowExtentTable.size() * sizeof(RowExtent));
        if (Rank != 0) {
            // Outside process 0, rows beyond the process's own strip get default extents. Process
            // 0 keeps the extents of all rows, which it needs when it generates the weights for
            // the whole grid.
            for (int r = 0; r < FirstRow && r <= rows; ++r) RowExtentTable[r] = RowExtent{};
            for (int r = LastRow + 1; r <= rows; ++r) RowExtentTable[r] = RowExtent{};
        }
    }
    // Points into the vector's storage, so it has to be set after the last assign and set again
    // whenever the table is resized.
    RowExtents = RowExtentTable.data();
}

// Same scheme as the zone ranking, but over the full rows and only for cells inside the zone
// grid's domain. The results are broadcast, so every process ends with the same RegionCount.
void defaultini::RankRegions(int regionIndex) {
    const GridRegistryEntry& entry = (*Registry)[regionIndex];
    double** region = entry.Grid;
    double** zone = (*Registry)[1].Grid;
    RegionLimit = 30;
    if (Rank == 0) {
        const std::string file = entry.FileName.value_or(std::string());
        if (msg) *msg << "ranking regions from " << file << " for " << ModuleName << "[end-entry]";
        std::vector<int> rankOf(kMaxCode + 1, 0);
        std::vector<int> codes;
        LargestRegionCode = 0;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (zone[r][c] == nodata) continue;
                const double v = region[r][c];
                // Region codes start at 1 because 0 means "no region" both in RegionIndex and in
                // the second and third region grids.
                if (!CodeInRange(v, 1))
                    ThrowFatal(msg,
                               "invalid region code in " + file + "!\n (codes has to be between 1 and " +
                                   std::to_string(kMaxCode) + ")!\n",
                               3);
                const int code = CodeOf(v);
                if (rankOf[code] == 0) {
                    // The 30th distinct region is still accepted and the 31st ends the run with
                    // code 4.
                    if (static_cast<int>(codes.size()) == RegionLimit)
                        ThrowFatal(msg, "too much zones in " + file + ", (max. " + std::to_string(RegionLimit) + ")!\n",
                                   4);
                    codes.push_back(code);
                    rankOf[code] = static_cast<int>(codes.size());
                    LargestRegionCode = std::max(LargestRegionCode, code);
                }
            }
        }
        std::sort(codes.begin(), codes.end());
        RegionCount = static_cast<int>(codes.size());
        RegionIndex.assign(static_cast<std::size_t>(LargestRegionCode) + 1, 0);
        for (int k = 1; k <= RegionCount; ++k) RegionIndex[codes[k - 1]] = k;
        RegionRecords.assign(static_cast<std::size_t>(RegionCount) + 1, RegionRecord{});
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (zone[r][c] == nodata || region[r][c] == nodata) continue;
                RegionRecord& rec = RegionRecords[RegionIndex[CodeOf(region[r][c])]];
                // meanRow and meanColumn hold plain sums until the loop below divides them by the
                // cell count.
                rec.meanRow += r;
                rec.meanColumn += c;
                rec.cellCount += 1;
            }
        }
        for (int k = 1; k <= RegionCount; ++k) {
            RegionRecord& rec = RegionRecords[k];
            // With a nodata value below 1, each ranked region has at least one counted cell, so
            // the divisor is not 0. The centre is the mean cut to a whole number: cells in rows 2
            // and 5 give a mean of 3.5 and a centre row of 3.
            rec.meanRow /= rec.cellCount;
            rec.meanColumn /= rec.cellCount;
            rec.centreRow = static_cast<int32_t>(rec.meanRow);
            rec.centreColumn = static_cast<int32_t>(rec.meanColumn);
        }
    }
    if (ProcessCount > 1) {
        int counts[2] = {RegionCount, LargestRegionCode};
        par::BroadcastInts(counts, 2);
        RegionCount = counts[0];
        LargestRegionCode = counts[1];
        if (Rank != 0) {
            RegionIndex.assign(static_cast<std::size_t>(LargestRegionCode) + 1, 0);
            RegionRecords.assign(static_cast<std::size_t>(RegionCount) + 1, RegionRecord{});
        }
        par::BroadcastInts(RegionIndex.data(), LargestRegionCode + 1);
        par::BroadcastBytes(RegionRecords.data(), RegionRecords.size() * sizeof(RegionRecord));
    }
}

// Sets up as many region and weight grid pairs as there are regions, at most three. The order
// matters: the region grid must exist before RankRegions, RegionCount must be known before the
// further grids are created, and the distance must be read before the weights are generated.
void defaultini::MakeRegionWeightGrids() {
    // A null grid pointer later means that this slot is not in use, so pointers left from an
    // earlier call must not survive.
    for (auto& g : RegionGrid) g = nullptr;
    for (auto& g : WeightGrid) g = nullptr;
    for (auto& i : RegionGridIndex) i = 0;
    for (auto& i : WeightGridIndex) i = 0;
    RegionIndex.clear();
    RegionRecords.clear();
    RegionCount = 0;

    int first = 1, last = nrows;
    GridWindow(first, last);
    double** zone = (*Registry)[1].Grid;
    RegionGridIndex[0] = FindGridIndex("regression_regions", 0);
    const bool derivedRegions = RegionGridIndex[0] <= 0;
    if (!derivedRegions) {
        RegionGrid[0] = (*Registry)[RegionGridIndex[0]].Grid;
    } else {
        // one region covering the domain
        const std::string zoneFile = (*Registry)[1].FileName.value_or(std::string());
        RegionGrid[0] = CreateDerivedGrid("regression_regions", zoneFile, ".intern.r1", ".intern.r1", first, last,
                                          RegionGridIndex[0], "no free grid found in memory (at position 1000)\n");
        // The value 1 satisfies the lowest region code, so the ranking below finds a single region
        // and every domain cell later gets the weight 1.
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c) RegionGrid[0][r][c] = zone[r][c] != nodata ? 1.0 : nodata;
    }

    OpenIntern("error opening ");
    FindSection("[region_transition_distance]", 1);
    ReadValue(TransitionDistance, teval::setup::TransitionDistanceRangeTable().distance);
    CloseIntern();

    // RegionCount is the same on all processes after this call, so they all create the same grids
    // and take part in the same scatters below.
    RankRegions(RegionGridIndex[0]);

    // the weights take their names from the region grid's file, or from the zone grid's when the
    // region grid is the one made here (its own name already holds ".intern")
    const std::string regionFile = (*Registry)[derivedRegions ? 1 : RegionGridIndex[0]].FileName.value_or(std::string());
    const std::string full = "no free grid found in memory (at position 1000)";
    auto create = [&](const char* name, const char* ending, const char* endingWithoutDot, int& index) {
        double** g = CreateDerivedGrid(name, regionFile, ending, endingWithoutDot, first, last, index, full);
        FillGrid(g, first, last, nodata);  // outside the domain every region and weight grid is nodata
        return g;
    };
    WeightGrid[0] = create("regression_weights1", ".intern.w1", ".intern.rw1", WeightGridIndex[0]);
    if (RegionCount >= 2) {
        RegionGrid[1] = create("regression_regions2", ".intern.r2", ".intern.r2", RegionGridIndex[1]);
        WeightGrid[1] = create("regression_weights2", ".intern.w2", ".intern.w2", WeightGridIndex[1]);
    }
    if (RegionCount >= 3) {
        RegionGrid[2] = create("regression_regions3", ".intern.r3", ".intern.r3", RegionGridIndex[2]);
        WeightGrid[2] = create("regression_weights3", ".intern.w3", ".intern.w3", WeightGridIndex[2]);
    }

    GenerateRegionWeightGrids();

    // process 0 made the grids; the other processes take their strips and halo rows
    for (int k = 0; k <= 2; ++k) {
        if (WeightGrid[k]) {
            if (RegionGrid[k]) {
                MPIScatterGrid(RegionGridIndex[k], nullptr);
                ExchangeHalo(RegionGridIndex[k], nullptr);
            }
            MPIScatterGrid(WeightGridIndex[k], nullptr);
            ExchangeHalo(WeightGridIndex[k], nullptr);
        }
    }
    // then each pair is written once
    WriteGridOnce(WeightGridIndex[0]);
    for (int k = 1; k <= 2; ++k) {
        if (!WeightGrid[k]) continue;
        WriteGridOnce(RegionGridIndex[k]);
        WriteGridOnce(WeightGridIndex[k]);
    }
}

// For each domain cell this finds the nearest cells of up to two other regions within the
// transition distance and turns those distances into weights that sum to 1. The weights of a cell
// drop to about one half for its own region at a border and reach 1 when no other region is in
// reach.
void defaultini::GenerateRegionWeightGrids() {
    if (Rank != 0) return;
    if (msg)
        *msg << "generating region weight grids"
             << "[end-entry]";
    // Keeps Dc above 0, since the weights divide by it. Such a small distance normally reaches no
    // neighbouring cell, so each cell then belongs wholly to its own region.
    if (!(TransitionDistance > 0)) TransitionDistance = 0.01;
    const double Dc = TransitionDistance / cellsize;
    // the reach in cells, at most the grid: a distance wider than the grid reaches every cell
    const int m = static_cast<int>(std::min(Dc, static_cast<double>(nrows)));
    const int nR = RegionCount;
    double** Z = (*Registry)[1].Grid;
    double** R1 = RegionGrid[0];
    double** R2 = RegionGrid[1];
    double** R3 = RegionGrid[2];
    double** W1 = WeightGrid[0];
    double** W2 = WeightGrid[1];
    double** W3 = WeightGrid[2];

    // Clears region values outside the domain first, so that the search below cannot pick up a
    // neighbour there. The test relies on nodata lying below all valid values.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (!(Z[r][c] > nodata)) R1[r][c] = nodata;

    // Rows are independent: each cell reads R1, which no cell writes from here on, and writes only
    // its own cells of the other grids. A cell of several regions searches its reach.
    const long long reach = nR >= 2 ? (2LL * m + 1) * (2LL * m + 1) : 1;
    const int team = teval::TeamSize(static_cast<long long>(nrows) * ncols * reach);
#pragma omp parallel for schedule(dynamic) num_threads(team) if (team > 1)
    for (int r = 1; r <= nrows; ++r) {
        for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) {
            if (!(Z[r][c] > nodata)) {
                W1[r][c] = nodata;  // R1 is nodata there already
                if (R2) R2[r][c] = W2[r][c] = nodata;
                if (R3) R3[r][c] = W3[r][c] = nodata;
                continue;
            }
            // During the search w1, w2 and w3 hold distances in cells, starting at the full reach;
            // only afterwards do they become weights. A region value of 0 means none found yet.
            double w1 = Dc, w2 = Dc, w3 = Dc, r2 = 0, r3 = 0;
            int p2r = 0, p2c = 0, p3r = 0, p3c = 0;
            if (nR >= 2) {
                const double own = R1[r][c];
                for (int i = std::max(1, r - m); i <= std::min(r + m, nrows); ++i) {
                    const int dy = r - i;
                    // Half the width of the search circle in this row: with Dc = 10 and dy = 6 it
                    // is 8 columns. The row loop keeps |dy| within Dc, so the root is real.
                    const int h = static_cast<int>(std::min(std::sqrt(Dc * Dc - dy * dy), static_cast<double>(ncols)));
                    for (int j = std::max(1, c - h); j <= std::min(c + h, ncols); ++j) {
                        const double v = R1[i][j];
                        if (v == own || !(v > nodata)) continue;
                        // The first foreign region met in scan order takes the second slot,
                        // whether or not it is the nearest.
                        if (r2 == 0) r2 = v;
                        // Distances are cut to whole cells, so an offset of (1,1) counts as 1 and
                        // (3,4) as 5.
                        const double d = std::floor(std::sqrt(double(c - j) * (c - j) + double(dy) * dy));
                        if (v == r2) {
                            // Equality has to count: a cell exactly at distance Dc would otherwise
                            // leave p2r and p2c at 0.
                            if (w1 >= d) {
                                w1 = w2 = d;
                                p2r = i;
                                p2c = j;
                            }
                        } else if (nR > 2) {
                            if (r3 == 0) r3 = v;
                            if (v == r3) {
                                if (w3 >= d) {
                                    w3 = d;
                                    p3r = i;
                                    p3c = j;
                                }
                            } else if (w3 > w2 && w3 > d) {
                                r3 = v;
                                w3 = d;
                                p3r = i;
                                p3c = j;
                            } else if (w3 <= w2 && w2 > d) {
                                r2 = v;
                                w2 = d;
                                p2r = i;
                                p2c = j;
                            }
                        }
                    }
                }
            }
            if (nR == 1) {
                w1 = 1;
            } else {
                // Rises linearly with the distance to the other region: for Dc = 10 a distance of
                // 4 gives 0.7, leaving 0.3 for the second region. Without a neighbour w1 is still
                // Dc and the result is 1.
                w1 = std::clamp(w1 / (2 * Dc) + 0.5, 0.5, 1.0);
                if (nR == 2) {
                    w2 = 1 - w1;
                } else if (r3 == 0) {
                    w3 = 0;
                    w2 = r2 > 0 ? 1 - w1 : 0;
                } else {
                    // three regions meet: blend by the distances to the nearest cells of the other two
                    const double d2 = std::hypot(double(c - p2c), double(r - p2r));
                    const double d3 = std::hypot(double(c - p3c), double(r - p3r));
                    // The cell's own region gets the smallest denominator and so the largest
                    // share. For Dc = 10, d2 = 2 and d3 = 4, a, b and e are 8, 12 and 14, q is
                    // about 0.745, and the weights come to about 0.52, 0.27 and 0.20.
                    double a = Dc - std::min(d2, d3), b = Dc + d2, e = Dc + d3;
                    if (!(a > 0)) a = 1;
                    if (!(b > 0)) b = 1;
                    if (!(e > 0)) e = 1;
                    const double q = 0.9 - 0.5 * std::cos(std::min({a, b, e}) / Dc * 1.5707963);
                    const double v1 = std::max(0.0, 1 / a - q / (2 * Dc));
                    const double v2 = std::max(0.0, 1 / b - q / (2 * Dc));
                    const double v3 = std::max(0.0, 1 / e - q / (2 * Dc));
                    // The sum is above 0: a neighbour in reach means Dc is at least 1, and 1/a
                    // then exceeds q / (2 Dc), as q stays at or below 0.9.
                    w1 = v1 / (v1 + v2 + v3);
                    w2 = v2 / (v1 + v2 + v3);
                    // Guards against rounding, so that w3, taken as the remainder, cannot fall
                    // below 0.
                    if (w1 + w2 > 1) w2 = 1 - w1;
                    w3 = 1 - (w1 + w2);
                }
            }
            W1[r][c] = w1;
            if (R2) {
                R2[r][c] = r2;
                W2[r][c] = w2;
            }
            if (R3) {
                R3[r][c] = r3;
                W3[r][c] = w3;
            }
        }
    }
    // The dots are written after the parallel loop, so no thread of the team writes to the stream.
    if (msg) {
        for (int r = 1; r <= nrows; ++r) *msg << ".";
        *msg << "[end-entry]";
    }
}
