/*
 * Replaces a registered grid by the maps of a dated list and, on request, spreads a new snow total
 * over the snow storages. The constructor resolves the grids it needs to row pointers, opens the
 * list and moves to the first row at or after the model start. From then on one row is held ahead:
 * a step asks Due whether that row's time has come, reads its map over the grid, splits the total
 * cell by cell and only then reads the next row. Set-up faults go through Fail, which throws; a
 * row that cannot be read only ends the list with a warning.
 */
#include "routing/dataassimgrid.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridformat.h"
#include "framework/keyvalue.h"
#include "routing/dataassim.h"

namespace teval::dataassim {

// The liquid share f is taken from the old contents and applied to the new total. With 5 liquid
// and 15 solid, f is 0.25 and a total of 40 becomes 10 and 30; with no solid snow and 10 percent
// it becomes 4 and 36.
SnowPair SplitTotal(SnowPair before, double total, double liquidPercent) {
    // A pair holding liquid only also takes the default, since its own ratio of 1 would turn the
    // whole new total into liquid. The test also keeps an empty pair from dividing zero by zero
    // below.
    if (before.solid <= 0) return SnowPair{liquidPercent / 100 * total, (100 - liquidPercent) / 100 * total};
    const double f = before.liquid / (before.solid + before.liquid);
    return SnowPair{f * total, (1 - f) * total};
}

// The cell's own storages and those on glacier are each split by their own old ratio, and both
// start from the full total. The liquid and solid pointers must be set. The negated comparison
// below also leaves the storages alone when the total is NaN.
void SplitCell(const SnowCell& cell, double total, double liquidPercent, double nodata) {
    // a cell without an observed total keeps what it holds
    if (!(total > nodata)) return;
    SnowPair own = SplitTotal(SnowPair{*cell.liquid, *cell.solid}, total, liquidPercent);
    // Only this pointer is tested, so the caller has to set all three glacier pointers together or
    // none.
    if (cell.glacierTotal) {
        const SnowPair glacier =
            SplitTotal(SnowPair{*cell.glacierLiquid, *cell.glacierSolid}, total, liquidPercent);
        *cell.glacierTotal = total;
        *cell.glacierLiquid = glacier.liquid;
        *cell.glacierSolid = glacier.solid;
        // A fully glacierized cell keeps no snow of its own, and the next line clears the glacier
        // part where there is no glacier. In between both keep the whole total: at a fraction of
        // 0.4 and a total of 40 each part holds 40, not 24 and 16.
        if (cell.glacierFraction >= 1) own = SnowPair{};
        if (cell.glacierFraction <= 0) *cell.glacierTotal = *cell.glacierLiquid = *cell.glacierSolid = 0;
    }
    *cell.liquid = own.liquid;
    *cell.solid = own.solid;
}

}  // namespace teval::dataassim

namespace da = teval::dataassim;

namespace {
constexpr int kListFile = 1200;
constexpr int kGridMissing = 1210;

// Grids that size cell lists, records or buffers of other sub-models: a new grid would break them.
bool SizesTheModel(const std::string& name) {
    static const char* const kFixed[] = {"lake_codes",          "MPIRegions",
                                         "MPIHelper",           "HydrologicResponseUnits",
                                         "MasterHydrologicResponseUnits", "zonegrid_soilmodel",
                                         "flow_times"};
    // The comparison is by content, because name is a std::string, and it is exact, case included.
    return std::any_of(std::begin(kFixed), std::end(kFixed), [&](const char* n) { return name == n; });
}

}  // namespace

data_assimilation_grid_entity::data_assimilation_grid_entity(data_assimilation& owner, const std::string& ruleText,
                                                             const ModelDate& start)
    : data_assimilation_entity(owner, "grid", start) {
    std::string block;
    // Cutting out the block and reading the key share one ReadKey, so an exception from either is
    // reported under grid-ID.
    da::ReadKey(msg_, kind_, "grid-ID", [&] {
        block = da::RuleBlock(ruleText);
        GetKeyString(block, "grid-ID", gridId_);
    });
    GridRegistry* registry = owner.GetRegistry();
    gridIndex_ = registry ? owner.FindGridIndex(gridId_) : 0;
    // Index 1 is refused whatever the grid is called; 0 means not found and falls through to the
    // next check.
    if (gridIndex_ == 1 || SizesTheModel(gridId_))
        da::Fail(msg_,
                 "entity " + gridId_ +
                     " sizes cell lists, records or buffers of the model and cannot be replaced by data assimilation" +
                     da::kRule,
                 kGridMissing);
    // A missing registry leaves the index at 0 and ends in the failure below, so the registry can
    // be dereferenced further down. The pointer is kept for the whole run, so the grid must not be
    // reallocated while the rule lives.
    grid_ = gridIndex_ > 0 ? (*registry)[gridIndex_].Grid : nullptr;
    if (!grid_)
        da::Fail(msg_,
                 "entity " + gridId_ + " not available as grid in the actual model configuration" +
                     MadeBySwitchedOff(gridId_) + da::kRule,
                 kGridMissing);
    std::string listName;
    da::ReadKey(msg_, kind_, "listfilename", [&] { GetKeyString(block, "listfilename", listName); });
    std::string options;
    if (da::OptionsBlock(block, options)) {
        std::string text;
        // Once an options block exists, both switches must be present in it. Any text other than
        // exactly "true" counts as off, without a message.
        da::ReadKey(msg_, kind_, "split-into-liquid-and-solid",
                    [&] { GetKeyString(options, "split-into-liquid-and-solid", text); });
        split_ = text == "true";
        da::ReadKey(msg_, kind_, "weighing-by-glacierized-fraction",
                    [&] { GetKeyString(options, "weighing-by-glacierized-fraction", text); });
        weighing_ = text == "true";
        // The default percentage is read, and therefore required, only when splitting is on.
        if (split_) {
            teval::RangeCheck check(msg_, owner.RulePlace(), da::DataAssimilationRange().Code());
            check.At("grid rule " + gridId_);
            da::ReadNumberKey(msg_, kind_, options, da::DataAssimilationRange().defaultLiquid, defaultLiquid_, check);
        }
    }
    // RequiredGrid either returns a usable index or throws, so these pointers need no test of
    // their own.
    if (split_) {
        liquid_ = (*registry)[RequiredGrid("snowstorage_liquid", 1211, false)].Grid;
        solid_ = (*registry)[RequiredGrid("snowstorage_solid", 1212, false)].Grid;
    }
    // The glacier grids are demanded as soon as weighting is switched on, even if splitting is off
    // and they are then not used.
    if (weighing_) {
        glacierTotal_ = (*registry)[RequiredGrid("TotalSnowStorage_onGlacier", 1214, true)].Grid;
        glacierSolid_ = (*registry)[RequiredGrid("SolidSnowStorage_onGlacier", 1215, true)].Grid;
        glacierLiquid_ = (*registry)[RequiredGrid("LiquidSnowStorage_onGlacier", 1216, true)].Grid;
        glacierized_ = (*registry)[RequiredGrid("GlacierizedCells", 1214, true)].Grid;
    }
    if (!OpenList(listName))
        da::Fail(msg_,
                 "error opening input list file " + listName + " for grid-type data assimilation in entity " + gridId_ +
                     da::kRule,
                 kListFile);
    ReadStationHeader();
    // A first row that cannot be read does not fail the set-up: ReadRow has already ended the
    // list, and the rule stays without work.
    if (!ReadRow()) return;
    SkipRowsBeforeStart(false);
}

// The glacierText flag adds the advice to switch weighting off. No return follows Fail because it
// is declared noreturn.
int data_assimilation_grid_entity::RequiredGrid(const std::string& name, int code, bool glacierText) {
    const int index = owner_.FindGridIndex(name);
    if (index > 0 && (*owner_.GetRegistry())[index].Grid) return index;
    da::Fail(msg_,
             "entity " + name + " not available as grid in the actual model configuration" + MadeBySwitchedOff(name) +
                 (glacierText ? "\nset \"weighing-by-glacierized-fraction\" to false when glacier model is inactive "
                              : "") +
                 da::kRule,
             code);
}

// The text goes into the middle of a failure entry, so it is empty when there is no registry or no
// switched-off section makes the grid.
std::string data_assimilation_grid_entity::MadeBySwitchedOff(const std::string& name) const {
    const GridRegistry* registry = owner_.GetRegistry();
    const SwitchedOffSection* maker = registry ? registry->MakerSwitchedOff(name) : nullptr;
    if (!maker) return std::string();
    return ": " + SwitchedOffMaker(*maker, name) + da::RemoveRuleOrSwitchOn(kind_, maker->section);
}

bool data_assimilation_grid_entity::ReadRow() {
    std::string line;
    // An empty rowFile_ means that no row has been accepted so far, which tells a list without
    // rows from one that has been used up.
    if (!NextLine(line)) {
        // a list without rows is said; a list used up ends quietly
        if (rowFile_.empty() && !exhausted_) EndList("is missing: the list holds no rows");
        exhausted_ = true;
        return false;
    }
    std::istringstream in(line);
    std::vector<std::string> words;
    // Reading stops at the fifth word: anything after the file name is ignored, and a file name
    // cannot contain blanks.
    for (std::string w; words.size() < 5 && in >> w;) words.push_back(w);
    int f[4] = {0, 0, 0, 0};
    if (words.size() < 5) {
        EndList("holds no row \"year month day hour file\"");
        return false;
    }
    std::string why;
    for (int i = 0; i < 4; ++i)
        if (!da::DateField(words[static_cast<std::size_t>(i)], f[i], why)) {
            EndList(why);
            return false;
        }
    if (!SetRowTime(f[0], f[1], f[2], f[3])) {
        EndList("holds no calendar date");
        return false;
    }
    // Assigned last, so a refused row leaves the earlier file name in place.
    rowFile_ = words[4];
    return true;
}

bool data_assimilation_grid_entity::Assimilate(int minute, int hour, int day, int month, int year) {
    (void)minute;
    // Due may itself move on past outdated rows, so the row fields are to be read only after it.
    if (!Due(TimeOf(year, month, day, hour))) return false;
    const GridRegistryEntry& entry = (*owner_.GetRegistry())[gridIndex_];
    owner_.ReadGridFile(rowFile_, grid_, entry.FillCode, 0, 1, entry.DefaultValue, 1, 1, 0, 1);
    // Has to follow the read, which fills the header it compares, and precede ReadRow, which
    // replaces the file name it prints.
    WarnOtherGeometry();
    if (split_) SplitOwnCells();
    // One call applies one row at most. The result is false in any case, because this kind of rule
    // sets no lake level.
    ReadRow();
    return false;
}

// The warning changes nothing: by now the grid already holds the resampled values.
void data_assimilation_grid_entity::WarnOtherGeometry() {
    // the reader resamples a map of another geometry: cells of the basin may take values from
    // outside it, or none
    const data_assimilation& o = owner_;
    const double* h = o.GridHeader;
    const bool same = std::floor(h[teval::kNcols]) == o.ncols && std::floor(h[teval::kNrows]) == o.nrows &&
                      std::floor(o.xllcorner) == h[teval::kXllcorner] && std::floor(o.yllcorner) == h[teval::kYllcorner] &&
                      o.cellsize == h[teval::kCellsize];
    if (same || !msg_) return;
    *msg_ << "WARNING: data assimilation, grid rule of " << gridId_ << ": the map " << rowFile_ << " has "
          << h[teval::kNcols] << " columns, " << h[teval::kNrows] << " rows, corner " << h[teval::kXllcorner] << " "
          << h[teval::kYllcorner] << ", cell size " << h[teval::kCellsize] << "; the basin has " << o.ncols
          << " columns, " << o.nrows << " rows, corner " << o.xllcorner << " " << o.yllcorner << ", cell size "
          << o.cellsize << ": the map was resampled onto the basin" << "[end-entry]";
}

// Handles only the cells this process owns, taking the map just read as the total. Rows and
// columns run from 1 and both ends are included.
void data_assimilation_grid_entity::SplitOwnCells() {
    const data_assimilation& o = owner_;
    double** zones = o.Zones();
    double** regions = o.Regions();
    const int rank = o.OwnRank();
    const double nodata = o.nodata;
    // weighting acts only together with splitting
    const bool glacier = weighing_ && glacierTotal_ && glacierSolid_ && glacierLiquid_ && glacierized_;
    for (int r = o.FirstRow; r <= o.LastRow; ++r) {
        // The snow grids are not tested per row, so they must have a row wherever the zone grid
        // and the replaced grid have one.
        if (!zones || !zones[r] || !grid_[r]) continue;
        // The extents are clipped to the grid: 0 to 12 with 10 columns becomes 1 to 10. Without
        // extents the full row is scanned.
        const int c0 = o.RowExtents ? std::max(o.RowExtents[r].first, 1) : 1;
        const int c1 = o.RowExtents ? std::min(o.RowExtents[r].last, o.ncols) : o.ncols;
        for (int c = c0; c <= c1; ++c) {
            if (zones[r][c] == nodata) continue;
            // Without a region grid each cell inside the zones counts as owned.
            if (regions && regions[r] && static_cast<int>(regions[r][c]) != rank) continue;
            // A new cell per pass keeps the glacier pointers null when weighting is off, which is
            // what SplitCell tests.
            da::SnowCell cell;
            cell.liquid = &liquid_[r][c];
            cell.solid = &solid_[r][c];
            if (glacier) {
                cell.glacierTotal = &glacierTotal_[r][c];
                cell.glacierLiquid = &glacierLiquid_[r][c];
                cell.glacierSolid = &glacierSolid_[r][c];
                cell.glacierFraction = glacierized_[r][c];
            }
            da::SplitCell(cell, grid_[r][c], defaultLiquid_, nodata);
        }
    }
}
