// The spin-up settings and the hydrologic response units.
#include <cmath>
#include <cstdio>
#include <map>

#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "setup/defltuzr.h"
#include "setup/ranges.h"

namespace par = teval::parallel;

namespace teval::setup {

// Reads the spin-up settings from the control file and groups the model cells into response units.
// CreateHRUs either derives the units from classification grids, where cells with equal class keys
// share a unit, or renumbers a unit grid that was supplied. The ranges declared here check each
// number as it is read, and HruClassKey turns one grid value into one part of a key. Unit ids
// count from 1 within a process, and the first cell met of each unit is marked in a second, master
// grid. In a distributed run each process writes its own part before the whole grids are gathered.
struct SpinUpRanges : RangeTable {
    SpinUpRanges() : RangeTable("[SpinUp]", errcode::ControlFile) {}
    // the period is repeated at 1 only; any number but 0 builds the response units
    ValueRange spinUp{*this, "SpinUp-switch", "",
                      AnyNumber()
                          .Means("0 off, 1 on, any other number the response units without repetitions",
                                 ControlFilePart("Spin-up: `[SpinUp]`"))
                          .Whole()};
    ValueRange preSpinUp{*this, "doTemperaturePreSpinUp", "",
                         AnyNumber().Means("above 0 on, any other number off").Whole()};
    ValueRange repeat{*this, "repeatCnt", "", AtLeast(0).Whole()};
    ValueRange numGrids{*this, "numGrids", "", AtLeast(0).Whole()};
    // a width of 0 would divide by zero, one below 0 turn the classes round
    ValueRange classWidth{*this, "class width", "", Above(0)};
};
// Built at the first call and shared afterwards. It returns the derived type, so that callers can
// name single ranges; SpinUpRange hands out the same object as its base.
const SpinUpRanges& SpinUpRangeTable() {
    static const SpinUpRanges r;
    return r;
}
const RangeTable& SpinUpRange() { return SpinUpRangeTable(); }

// The test tells whether a line of the control file looks like a classification entry, which lets
// entries beyond the stated count be noticed.
const CountedList& ClassificationGridsList() {
    // identifier, class width and spacing
    static const CountedList list{"classification grid", "classification grids",
                                  [](const std::string& line, const std::string&) {
                                      const std::vector<std::string> w = LineWords(line);
                                      // A line such as "slope 5 linear" passes, while "1 2 3"
                                      // fails because its first word is a number.
                                      return w.size() >= 3 && !IsNumberWord(w[0]) && IsNumberWord(w[1]);
                                  }};
    return list;
}

}  // namespace teval::setup

// Appends one class to the key: value 437 with width 100 gives class 4 and the text 0004'. With
// root spacing and width 5, sqrt(437) = 20.9 also ends in class 4. The width must be above 0,
// which the caller checks when reading it.
bool defaultini::HruClassKey(double value, double width, bool sqrtSpacing, std::string& key, double& cls) {
    // The sign is dropped before the root, so -25 and 25 fall into the same class.
    if (sqrtSpacing) value = std::sqrt(std::fabs(value));
    cls = std::floor(value / width);
    // The key is left as it was, but cls is already set, so the caller can report the number.
    if (cls > 9999) return false;
    char text[64];
    // The closing mark separates the parts, so neighbouring classes cannot run together in a
    // longer key.
    std::snprintf(text, sizeof text, "%04.0f'", cls);
    key += text;
    return true;
}

// With the section absent or the switch at 0, no grid is created and all three settings return 0.
// Otherwise the unit grid, the master grid and the list of units are filled, and an unusable entry
// ends in an exception.
void defaultini::CreateHRUs(int& spinUpSwitch, int& preSpinUp, int& repeatCount, std::vector<HruRecord>& units) {
    if (msg)
        *msg << "DEBUG: Creating HRUs"
             << "[end-entry]";
    // Element 0 is a placeholder that makes units[id] the record of that id.
    units.assign(1, HruRecord{});
    spinUpSwitch = preSpinUp = repeatCount = 0;
    int first = 1, last = nrows;
    GridWindow(first, last);

    OpenIntern("Error opening ");
    if (!FindSection("[SpinUp]", 0)) {
        CloseIntern();
        return;
    }
    const auto& R = teval::setup::SpinUpRangeTable();
    // "%d" values, line ends skipped before each
    auto readInt = [&](int& target, const teval::ValueRange& range) {
        if (!ControlFile.SkipWhitespace()) ThrowControlFileError(range.Item() + " not found", "");
        // The number of characters taken moves the read position on, so the next call starts
        // behind this value.
        ControlFile.Advance(TakeWholeAt(ControlFile.Line().c_str() + ControlFile.Pos(), range, target, ""));
    };
    int sw = 0;
    readInt(sw, R.spinUp);
    if (sw == 0) {
        CloseIntern();
        return;
    }
    // Text after the switch on its line is discarded as a remark. The next two numbers are read
    // without such a step between them, so they can share a line.
    ControlFile.DropRestOfLine();
    int flag = 0, repeat = 0, numGrids = 0;
    readInt(flag, R.preSpinUp);
    readInt(repeat, R.repeat);
    ControlFile.DropRestOfLine();
    readInt(numGrids, R.numGrids);
    ControlFile.DropRestOfLine();

    std::map<std::string, int64_t> idOf;  // class key -> unit id
    auto newUnit = [&](const std::string& key, int r, int c) {
        HruRecord u;
        // Taken before the key is inserted: an empty map gives id 1, which is also the index of
        // the record pushed below.
        u.id = static_cast<int64_t>(idOf.size()) + 1;
        u.name = key;
        u.row = r;
        u.column = c;
        idOf.emplace(key, u.id);
        units.push_back(u);
        return u.id;
    };

    if (numGrids > 0) {
        struct Classification {
            std::string identifier;
            double width = 0;
            bool sqrtSpacing = false;
            double** grid = nullptr;
        };
        std::vector<Classification> grids;
        for (int k = 0; k < numGrids; ++k) {
            Classification g;
            std::string spacing;
            const std::string line =
                ControlFile.SkipWhitespace() ? ControlFile.Line().substr(ControlFile.Pos()) : std::string();
            g.identifier = ControlFile.NextToken();
            bool ok = !g.identifier.empty() && ControlFile.SkipWhitespace();
            if (ok) {
                const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
                bool glued = false;
                // A result of 0 means that no number stands here, which ends in the general
                // reading error below.
                const std::size_t used = RealValue(at, g.width, "", &glued);
                if (glued) ThrowUnreadableValue(R.classWidth.Item() + " of " + g.identifier, WordAt(at));
                ok = used > 0;
                if (ok) ControlFile.Advance(used);
            }
            if (ok) spacing = ControlFile.NextToken();
            if (!ok || spacing.empty()) ThrowControlFileError(" error reading HRU defintions ", "");
            ControlFile.DropRestOfLine();
            // Checks the range before any cell is classified, as HruClassKey divides by the width.
            TakeValue(g.width, R.classWidth);
            // Any spacing word containing "sqrt" selects root spacing; every other word means
            // linear classes.
            g.sqrtSpacing = spacing.find("sqrt") != std::string::npos;
            g.grid = (*Registry)[GetGridIndexOf3(g.identifier, "[" + g.identifier + "]", g.identifier)].Grid;
            // the river links and grid stacks are registered without a grid of cell values
            if (!g.grid)
                ThrowFatal(msg,
                           "the grid " + g.identifier +
                               " named to classify HRUs in [SpinUp] holds no value per cell (a stack of layers or "
                               "the river links cannot classify)",
                           errcode::GridNotFound);
            grids.push_back(g);
        }
        WarnEntriesPastCount(teval::setup::ClassificationGridsList(), numGrids);
        CloseIntern();

        HruIndex = TakeFreeEntry("when trying to create HRU grid: no free grid found in memory (max position " +
                                 std::to_string(kRegistryFull) + ")");
        HruGrid = RegisterOwnedGrid(HruIndex, "All_HydrologicResponseUnits", "HydrologicResponseUnits", 0, first, last);
        ++StandardGridCount;
        MasterHruIndex =
            TakeFreeEntry("when trying to create HRUMaster grid: no free grid found in memory (max position " +
                          std::to_string(kRegistryFull) + ")");
        MasterHruGrid = RegisterOwnedGrid(MasterHruIndex, "Master_HydrologicResponseUnits",
                                          "MasterHydrologicResponseUnits", 0, first, last);
        ++StandardGridCount;
        // Cells that the loop skips keep this nodata, and so does every cell of the master grid
        // that does not found a unit.
        FillGrid(HruGrid, first, last, nodata);
        FillGrid(MasterHruGrid, first, last, nodata);

        double** zone = (*Registry)[1].Grid;
        std::string key;
        for (int r = first; r <= last; ++r) {
            for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) {
                // The first classification grid decides membership: without a value there, the
                // cell belongs to no unit. Cells of other processes are left to them.
                if (grids[0].grid[r][c] == nodata || zone[r][c] == nodata || !OwnsCell(r, c)) continue;
                key.clear();
                for (const Classification& g : grids) {
                    const double v = g.grid[r][c];
                    // A gap in a later grid ends the key early. With class 3 in the first grid and
                    // nodata in the second, the key is 0003' and the cell joins others with that
                    // short key.
                    if (v == nodata) break;
                    double cls = 0;
                    if (!HruClassKey(v, g.width, g.sqrtSpacing, key, cls)) {
                        char text[64];
                        std::snprintf(text, sizeof text, "%.0f", cls);
                        ThrowFatal(msg,
                                   std::string("Creating HRUs resulted in a re-classify result of ") + text +
                                       " for grid " + g.identifier + " at row=" + std::to_string(r) +
                                       " and col=" + std::to_string(c) +
                                       ". Only 10'000 Classes are allowed for each grid. Choose a larger class width "
                                       "or use lg2 spacing to reduce the amount of HRUs.",
                                   1031);
                    }
                }
                // The complete key is compared, so two cells share a unit when all their classes
                // agree.
                const auto found = idOf.find(key);
                if (found == idOf.end()) {
                    // Cells are visited row by row, so the master cell of a unit is its
                    // northernmost one, and the westernmost in that row.
                    HruGrid[r][c] = MasterHruGrid[r][c] = static_cast<double>(newUnit(key, r, c));
                } else {
                    HruGrid[r][c] = static_cast<double>(found->second);
                }
            }
        }
    } else {
        WarnEntriesPastCount(teval::setup::ClassificationGridsList(), numGrids);
        CloseIntern();
        // No classification grids were named, so a ready unit grid must be registered.
        HruIndex = FindGridIndex("HydrologicResponseUnits", 0);
        if (HruIndex == 0)
            ThrowFatal(msg,
                       "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, "
                       "HRU; used for SpinUp mode)",
                       1030);
        HruGrid = (*Registry)[HruIndex].Grid;
        MasterHruIndex =
            TakeFreeEntry("when trying to create HRUMaster grid: no free grid found in memory (max position " +
                          std::to_string(kRegistryFull) + ")");
        MasterHruGrid = RegisterOwnedGrid(MasterHruIndex, "MasterHydrologicResponseUnits",
                                          "MasterHydrologicResponseUnits", 0, first, last);
        ++StandardGridCount;
        FillGrid(MasterHruGrid, first, last, nodata);
        char text[64];
        for (int r = FirstRow; r <= LastRow; ++r) {
            for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) {
                // The value rounded to a whole number is the key, so 2.7 and 3.1 mean the same
                // unit.
                std::snprintf(text, sizeof text, "%0.f", HruGrid[r][c]);
                const auto found = idOf.find(text);
                if (found == idOf.end()) {
                    // The given numbers are replaced in place by consecutive ids in the order met:
                    // 17, 5, 17 become 1, 2, 1.
                    HruGrid[r][c] = MasterHruGrid[r][c] = static_cast<double>(newUnit(text, r, c));
                } else {
                    HruGrid[r][c] = static_cast<double>(found->second);
                }
            }
        }
    }

    // Each process writes its own units, process 0 the gathered whole grids. The renumbered unit
    // grid is never written under the file name of a given grid: that may be the input itself.
    const std::string unitFile = "All_HydrologicResponseUnits";
    const std::string masterFile = (*Registry)[MasterHruIndex].FileName.value_or("MasterHydrologicResponseUnits");
    if (par::IsDistributed()) {
        char suffix[32];
        // Rank 3 writes files ending in _003, so processes do not overwrite each other's output.
        // This happens before the gathering, while the grids hold just the process's own units.
        std::snprintf(suffix, sizeof suffix, "_%03d", Rank);
        WriteGridFile(unitFile + suffix, HruGrid, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
        WriteGridFile(masterFile + suffix, MasterHruGrid, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
        if (int i = FindGridIndex("MPIRegions", 0)) MPIRegions = (*Registry)[i].Grid;
        if (int i = FindGridIndex("MPIHelper", 0)) MPIHelper = (*Registry)[i].Grid;
        MPIGatherGrid(HruIndex, HruGrid);
        MPIGatherGrid(MasterHruIndex, MasterHruGrid);
    }
    if (Rank == 0) {
        WriteGridFile(unitFile, HruGrid, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
        WriteGridFile(masterFile, MasterHruGrid, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
    }
    // Handed over at the very end: after an exception the caller still sees the zeros set at the
    // start.
    spinUpSwitch = sw;
    preSpinUp = flag;
    repeatCount = repeat;
}
