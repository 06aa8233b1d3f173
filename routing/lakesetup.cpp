// Lakes of the channel routing: whether they are modelled, the grids their balance reads at the lake
// cells, and the lake cells of every process, so that process 0 can collect and return their values.
#include <algorithm>
#include <set>
#include <string>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "routing/abflussmodell.h"
#include "routing/ranges.h"

namespace par = teval::parallel;

namespace teval::routing {
// The two lines of "[lake_model]" the channel routing reads; the other lines are the
// evapotranspiration's.
struct LakeModelRoutingRanges : RangeTable {
    // The base class is constructed before the members, so the ranges declared below can take
    // *this as a table that is already complete.
    LakeModelRoutingRanges()
        : RangeTable("[lake_model] in the channel routing", errcode::ControlFile,
                     "Lines 1 and 5 of [lake_model], read by the channel routing when a grid \"lake_codes\" exists.") {}
    ValueRange lakes{*this, "lake model switch (line 1: 0 off, otherwise on)", "",
                     AnyNumber().Whole().See(ControlFilePart("Lakes: `[lake_model]`"))};
    ValueRange readgrids{*this, "readgrids (line 5: 0 the lakes start from V0, otherwise from their ponds)", "",
                         AnyNumber().Whole().See(ControlFilePart("Lakes: `[lake_model]`"))};
};
namespace {
// The table is built on the first call and then shared, so readers of the section and callers of
// LakeModelRoutingRange() get the same object.
const LakeModelRoutingRanges& LakeRanges() {
    static const LakeModelRoutingRanges r;
    return r;
}
}  // namespace
const RangeTable& LakeModelRoutingRange() { return LakeRanges(); }
}  // namespace teval::routing

// Takes the switch from the first line of the section and, only if lakes stay on, readgrids from
// the fifth. Without a "lake_codes" grid it returns before touching the control file, so both
// fields keep the values they had.
void abflussmodellklasse::ReadLakeModelSection(const std::string& name) {
    if (!FindGridIndex("lake_codes")) {
        // lakes stay off; the readgrids flag keeps the unsaturated zone's read value
        if (msg)
            *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << ".\n"
                 << "[end-entry]";
        return;
    }
    if (!ControlFile.IsOpen()) OpenControlFile();
    FindSection(name, 1);
    const auto& R = teval::routing::LakeRanges();
    ReadValue(lakeModel, R.lakes);
    // Stands before the override below, so the registry is told only of a 0 from the control file,
    // not of lakes turned off by spin-up or a routing-only run.
    if (lakeModel == 0 && Registry) Registry->NoteSwitchedOff(name, "flow control parameter 0");
    if (SpinUpSwitch != 0 || routingOnly) lakeModel = 0;
    if (lakeModel == 0) {
        // Reached for a 0 in the file as well as for the override; readgrids is then cleared
        // without reading its line.
        readgrids = 0;
        return;
    }
    std::string skipped;
    for (int line = 1; line <= 3; ++line)
        if (!ControlFile.ReadLine(skipped)) ThrowControlFileError("readgrids for ", ModuleName);
    ReadValue(readgrids, R.readgrids);
}

// Process 0 does not read the section here: it goes on with the lakeModel it already holds, while
// the other processes read theirs first. Grid indexes, cell counts and the first distribution of
// values follow in that order, as each needs the one before.
void abflussmodellklasse::InitLakes() {
    if (routingActive < 1) return;
    if (Rank != 0) {
        ReadLakeModelSection("[lake_model]");
        if (ControlFile.IsOpen()) CloseControlFile();
    }
    if (lakeModel == 0) return;
    lakeCellsPerProcess.assign(static_cast<std::size_t>(ProcessCount) + 1, 0);
    lakeCodesIndex = FindGridIndex("lake_codes");
    // Leaving here does not set lakeGridsSet, the flag without which both tracer transfers return
    // at once.
    if (!lakeCodesIndex) return;

    // the ponding of the lake cells: the top layer's where the soil registers no "ponding_storage"
    pondingIndex = FindGridIndex("ponding_storage");
    if (!pondingIndex) pondingIndex = FindGridIndex("ponding_storage_top");
    if (!pondingIndex) pondingIndex = GetGridIndex("ponding_storage");
    transpirationIndex = GetGridIndex("real_transpiration0");
    lakeInputIndex = GetGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");
    downExchangeIndex = FindGridIndex("q_downext");
    // Slot 0 stays unused so that tracer numbers index directly: 2 tracers give 3 entries. The max
    // keeps a negative count from turning into a huge unsigned size.
    tracerStorageIndex.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, 0);
    for (int t = 1; t <= tracerCount; ++t)
        tracerStorageIndex[static_cast<std::size_t>(t)] =
            GetGridIndex("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");

    if (!MPIRegions)
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    if (!MPIHelper)
        if (int i = FindGridIndex("MPIHelper")) MPIHelper = (*Registry)[i].Grid;

    double** zone = ZoneGrid();
    double** lakes = (*Registry)[lakeCodesIndex].Grid;
    int64_t own = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        if (!zone || !zone[r] || !lakes[r]) continue;
        // The extents are clamped to the grid's columns: with ncols 10, an extent of 0 to 12
        // becomes 1 to 10.
        const int first = RowExtents ? std::max(RowExtents[r].first, 1) : 1;
        const int last = RowExtents ? std::min(RowExtents[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c) {
            // Written as a negated "greater than" so that a NaN is skipped along with nodata.
            if (!(zone[r][c] > nodata) || !(lakes[r][c] > nodata)) continue;
            // without a decomposition every valid cell is process 0's
            const int owner = MPIRegions && MPIRegions[r] ? static_cast<int>(MPIRegions[r][c]) : 0;
            if (owner == Rank) ++own;
        }
    }
    // In each round one process gives its count and the others 0, so the sum is that process's
    // count and all end with the same table. With counts 4, 0 and 7, round 2 yields 0 + 0 + 7 = 7.
    // Every process must run all the rounds, as the sum is a joint operation.
    for (int p = 0; p < ProcessCount; ++p)
        lakeCellsPerProcess[static_cast<std::size_t>(p)] = par::AllReduceSumInt64(p == Rank ? own : 0);
    for (int p = 0; p < ProcessCount; ++p)
        if (msg)
            *msg << "DEBUG: lakeCellsPerMPIRank[" << p << "] " << lakeCellsPerProcess[static_cast<std::size_t>(p)]
                 << "[end-entry]";
    // Must be set before LakeTracersToStacks() below, which does nothing while it is false.
    lakeGridsSet = true;
    MPIScatterRegionCells(pondingIndex, lakeCodesIndex, lakeCellsPerProcess.data());
    LakeTracersToStacks();
}

// Walks all rows of the grid, not just this process's strip, and stops the run at the first lake
// cell inside the soil zones whose code belongs to no reservoir.
void abflussmodellklasse::CheckLakeCodes() {
    if (lakeModel == 0) return;
    const int lakeIndex = FindGridIndex("lake_codes");
    const int zoneIndex = FindGridIndex("zonegrid_soilmodel");
    if (!lakeIndex || !zoneIndex) return;
    // cells of a code no reservoir has would be lake cells to the vertical models that no lake
    // balance holds
    std::vector<SP_class*> reservoirs;
    CollectReservoirs(reservoirs);
    // Codes are matched exactly as doubles: a cell holding 3.5 does not match a reservoir with
    // code 3.
    std::set<double> codes;
    for (const SP_class* r : reservoirs) codes.insert(r->Code());
    double** lakes = (*Registry)[lakeIndex].Grid;
    double** zones = (*Registry)[zoneIndex].Grid;
    for (int r = 1; r <= nrows; ++r) {
        if (!lakes || !lakes[r] || !zones || !zones[r]) continue;
        const int first = RowExtents ? std::max(RowExtents[r].first, 1) : 1;
        const int last = RowExtents ? std::min(RowExtents[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c) {
            const double code = lakes[r][c];
            if (zones[r][c] == nodata || !(code > nodata) || codes.count(code)) continue;
            std::string text;
            AppendFormatted(text,
                            "the grid \"lake_codes\" holds the lake code %g (first at row %d, col %d), which no "
                            "reservoir (SP) of the routing descriptions has: with lake modelling on, every lake "
                            "code must be the code of a reservoir",
                            code, r, c);
            ThrowFatal(msg, text, errcode::NonCodeException);
        }
    }
}

// Only process 0 of a run with several processes gets whole-area tracer grids. Elsewhere both
// vectors stay empty, which the transfers below read as a null grid. It has to run before
// InitLakes() for the first scatter to find these grids.
void abflussmodellklasse::AllocateLakeTracers() {
    lakeTracers.clear();
    lakeTracerGrids.clear();
    if (ProcessCount <= 1 || Rank != 0 || lakeModel == 0 || tracerCount < 1 || !FindGridIndex("lake_codes")) return;
    const std::size_t T = static_cast<std::size_t>(tracerCount) + 1;
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    lakeTracers.resize(T);
    lakeTracerGrids.assign(T, nullptr);
    for (std::size_t t = 1; t < T; ++t) {
        WholeGrid& g = lakeTracers[t];
        g.values.assign((static_cast<std::size_t>(nrows) + 1) * width, 0.0);
        g.rows.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
        // Row pointers lead into values, so values must not be resized afterwards. With ncols 4
        // the width is 5: row 2 starts at element 10 and its column 3 is element 13.
        for (int r = 1; r <= nrows; ++r) g.rows[static_cast<std::size_t>(r)] = g.values.data() + r * width;
        lakeTracerGrids[t] = g.rows.data();
    }
}

// Gathers the first layer of each tracer's stack at the lake cells. A cell without a stack counts
// as 0.0, and received values are kept only where a whole grid exists.
void abflussmodellklasse::LakeTracersFromStacks() {
    if (ProcessCount <= 1 || !lakeGridsSet) return;
    for (std::size_t t = 1; t < tracerStorageIndex.size(); ++t) {
        double*** stack = tracerStorageIndex[t] > 0 ? (*Registry)[tracerStorageIndex[t]].Stack : nullptr;
        double** whole = t < lakeTracerGrids.size() ? lakeTracerGrids[t] : nullptr;
        MPIGatherRegionValues(
            lakeCodesIndex, lakeCellsPerProcess.data(),
            [&](int r, int c) { return stack && stack[r] && stack[r][c] ? stack[r][c][0] : 0.0; },
            [&](int r, int c, double v) {
                if (whole) whole[r][c] = v;
            });
    }
}

// The way back: whole-grid values go to the first stack layer of the lake cells. Where process 0
// has no whole grid for a tracer, it hands out 0.0.
void abflussmodellklasse::LakeTracersToStacks() {
    if (ProcessCount <= 1 || !lakeGridsSet) return;
    double** lakes = (*Registry)[lakeCodesIndex].Grid;
    double** owners = StripRegions();
    for (std::size_t t = 1; t < tracerStorageIndex.size(); ++t) {
        double*** stack = tracerStorageIndex[t] > 0 ? (*Registry)[tracerStorageIndex[t]].Stack : nullptr;
        double** whole = t < lakeTracerGrids.size() ? lakeTracerGrids[t] : nullptr;
        // Used both for scattered values and for process 0's own cells, so both skip cells without
        // a stack.
        auto put = [&](int r, int c, double v) {
            if (stack && stack[r] && stack[r][c]) stack[r][c][0] = v;
        };
        MPIScatterRegionValues(
            lakeCodesIndex, lakeCellsPerProcess.data(), [&](int r, int c) { return whole ? whole[r][c] : 0.0; }, put);
        // the cells of process 0 itself
        if (Rank != 0 || !whole || !lakes || !owners) continue;
        for (int r = FirstRow; r <= LastRow; ++r) {
            if (!lakes[r] || !owners[r]) continue;
            const int first = RowExtents ? std::max(RowExtents[r].first, 1) : 1;
            const int last = RowExtents ? std::min(RowExtents[r].last, ncols) : ncols;
            for (int c = first; c <= last; ++c)
                if (lakes[r][c] > nodata && static_cast<int>(owners[r][c]) == 0) put(r, c, whole[r][c]);
        }
    }
}
