// Registration and look-up of named grids.
#include <algorithm>
#include <iterator>
#include <limits>

#include "framework/modelobject.h"

namespace {
const char* const kRule = "-----------------------------------------------------------\n";
const char* const kWideRule = "-----------------------------------------------------------------------\n";

// Marks the entry found by a look-up as read; written only once, so that look-ups of one entry from
// several threads do not write at all after the first.
int NoteLookUp(GridRegistry* reg, int i) {
    GridRegistryEntry& e = (*reg)[i];
    if (!e.LookedUp) e.LookedUp = true;
    return i;
}

// The look-up of GetGridIndex without its message: 0 when the name is not registered. It stops
// behind the last entry of the unbroken run of named entries.
int SearchName(GridRegistry* reg, const std::string& name) {
    // Without a registry nothing can be found. Entries count from 1, which leaves 0 free to mean
    // "not registered".
    if (!reg) return 0;
    for (int i = 1; i < kRegistryFull; ++i) {
        const GridRegistryEntry& e = (*reg)[i];
        if (e.Name && *e.Name == name) return NoteLookUp(reg, i);
        // Looks one entry ahead, so entry 1 is examined even when it has no name. With names at 1,
        // 2, 3 and 5, the search ends at 3 and entry 5 is not found. The bound is tested first, so
        // that no entry at kRegistryFull is touched.
        if (i + 1 >= kRegistryFull || !(*reg)[i + 1].Name) break;
    }
    return 0;
}

// "a, b or c": the alternative names as the messages list them.
std::string ListNames(const std::vector<const std::string*>& names) {
    std::string s;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // The separator depends on what is still to come: for three names, k = 1 gets ", " and k =
        // 2, the last, gets " or ".
        if (k > 0) s += k + 1 == names.size() ? " or " : ", ";
        s += *names[k];
    }
    return s;
}

// Index of the first of the alternative names found; fatal (33) when none is registered.
int FindFirstOf(GridRegistry* reg, diagnostics_stream* msg, const std::string& module,
                const std::vector<const std::string*>& names) {
    // the first name of the list wins, wherever in the registry the others stand
    for (const std::string* n : names)
        if (int i = SearchName(reg, *n)) return i;
    const std::string listed = ListNames(names);
    const SwitchedOffSection* maker = nullptr;
    const std::string* made = nullptr;
    // No name was found, so look for a reason to offer: the first name whose making section is
    // switched off. `made` keeps which name that was, since the advice speaks of that one grid and
    // not of the whole list.
    for (const std::string* n : names)
        if (!maker && reg && (maker = reg->MakerSwitchedOff(*n))) made = n;
    if (msg) {
        *msg << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
             << "Wether " << listed << " \nwhere found in memory,\n"
             << "One of these data sets has to be present within " << module << " \n";
        if (maker)
            *msg << SwitchedOffMakerAdvice(*maker, *made, module) << "\n";
        else
            *msg << "If the data are to be interpolated, please specify an interpolatior for\n"
                 << listed << " in the control file,\n"
                 << "or read it as a standard grid \n";
        *msg << kWideRule << "[end-entry]";
    }
    throw ModelError(errcode::GridNotFound);
}
}  // namespace

std::string SwitchedOffMaker(const SwitchedOffSection& maker, const std::string& grid) {
    return grid + " is made by " + maker.section + ", which is switched off (" + maker.how + ")";
}

std::string SwitchedOffMakerAdvice(const SwitchedOffSection& maker, const std::string& grid,
                                   const std::string& needer) {
    return SwitchedOffMaker(maker, grid) + ":\nswitch " + maker.section + " on" +
           (maker.hint.empty() ? "" : " (" + maker.hint + ")") + ", or read " + grid +
           " in as a standard grid, or switch off what needs it in " + needer;
}

// Without a registry the answer is kRegistryFull, an index that RegisterGrid refuses with its "no
// free grid" error.
int modelobject::FindFreeGridIndex() const { return Registry ? Registry->FindFreeIndex() : kRegistryFull; }

// The quiet look-up: 0 when the name is not found, no message. Unlike GetGridIndex it ends at the
// first entry from 2 on without a file name and, with stackFlag 0, also at one without a Grid
// pointer. Pass a nonzero flag to search past entries that hold just a stack.
int modelobject::FindGridIndex(const std::string& name, int stackFlag) {
    if (!Registry) return 0;
    for (int i = 1; i < kRegistryFull; ++i) {
        const GridRegistryEntry& e = (*Registry)[i];
        if (i >= 2) {
            if (!e.FileName) return 0;
            if (!e.Grid && stackFlag == 0) return 0;
        }
        if (e.Name && *e.Name == name) return NoteLookUp(Registry, i);
    }
    return 0;
}

// For data the module cannot do without: it returns a valid index of 1 or more or throws
// GridNotFound. The exception is thrown even when there is no message stream.
int modelobject::GetGridIndex(const std::string& name) {
    if (int i = SearchName(Registry, name)) return i;
    if (msg) {
        *msg << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n"
             << name << " not found in memory,\nThese data are needed within " << ModuleName << " \n";
        if (const SwitchedOffSection* maker = Registry ? Registry->MakerSwitchedOff(name) : nullptr)
            *msg << SwitchedOffMakerAdvice(*maker, name, ModuleName) << "\n";
        else
            *msg << "if they are interpolated data, please specify an interpolator for\n"
                 << name << " in the control file or read it in as a standardfile,\n";
        *msg << kRule << "[end-entry]";
    }
    throw ModelError(errcode::GridNotFound);
}

int modelobject::GetGridIndexOf3(const std::string& a, const std::string& b, const std::string& c) {
    return FindFirstOf(Registry, msg, ModuleName, {&a, &b, &c});
}

int modelobject::GetGridIndexOf4(const std::string& a, const std::string& b, const std::string& c,
                                 const std::string& d) {
    return FindFirstOf(Registry, msg, ModuleName, {&a, &b, &c, &d});
}

// Fills entry `index` and replaces what an earlier registration left there. The grid and stack
// pointers are stored, not copied, so they must stay valid until the entry is released or
// registered anew. The statistic grids, by contrast, are allocated here and belong to the entry.
void modelobject::RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack, int levels,
                               const std::string& gridName, int writeCode, int64_t statFirstRow, int64_t statLastRow) {
    if (!Registry || index >= kRegistryFull || index < 1) {
        if (msg)
            *msg << "FATAL: no free grid in memory,(max. " << kRegistryFull << ")!"
                 << "[end-entry]";
        throw ModelError(errcode::RegistryFull);
    }
    // Both length checks come before the entry is touched, so a refused name leaves an earlier
    // registration as it was.
    if (gridName.size() > kGridNameLimit)
        ThrowFatal(msg,
                   "error in control file, grid name longer than " + std::to_string(kGridNameLimit) +
                       " characters: " + gridName,
                   errcode::ControlFile);
    if (fileName.size() > kPathLimit)
        ThrowFatal(msg,
                   "error in control file, file name of grid " + gridName + " longer than " +
                       std::to_string(kPathLimit) + " characters",
                   errcode::ControlFile);
    GridRegistryEntry& e = (*Registry)[index];
    // statistic grids of an earlier registration of this entry are replaced, not leaked
    Registry->FreeOwnedGrids(index);
    e.SumFileName.clear();
    e.MinFileName.clear();
    e.MaxFileName.clear();
    e.VegetationFileName.clear();
    e.FileName = fileName;
    // OwnsOutName marks a name that was derived here from the file name. ReleaseGridEntry resets
    // just such a name and leaves one that was given beforehand.
    if (!e.OutName) {  // an output name given before (standard grids) or at an earlier registration stays
        e.OutName = fileName;
        e.OwnsOutName = 1;
    }
    e.Name = gridName;
    e.Grid = grid;
    e.Stack = stack;
    e.Levels = levels;
    e.StepCount = 0;
    e.StatisticsStarted = 0;
    e.VegetationStartGrid = e.VegetationStopGrid = e.VegetationDurationGrid = nullptr;
    e.VegetationWriteFlag = e.VegetationResetFlag = 0;
    e.RepeatCount = 0;
    std::fill(std::begin(e.LastWriteDate), std::end(e.LastWriteDate), 0);
    e.StackRepeatCount = 0;
    std::fill(std::begin(e.StackLastWriteDate), std::end(e.StackLastWriteDate), 0);
    // The decimal digits of the write code are separate settings. Code 1325 gives 5 for
    // WriteTiming, 2 for SumMeanPeriod, 3 for the hundreds digit (both minimum and maximum) and 1
    // for VegetationPeriod.
    e.WriteTiming = writeCode % 10;
    e.SumMeanPeriod = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    // a 9 in one of these digits, a negative code or a fifth digit is most likely a slip of the hand:
    // what is written instead is told
    if (msg) {
        std::string what;
        // In C++ the remainder keeps the sign of the code: -325 gives -5, -2 and -3 for its
        // digits, so none of the tests for a positive or matching digit below succeeds.
        if (writeCode < 0) {
            what = ", a negative code: nothing is written and no statistic grids are kept";
        } else {
            // Code 21305 is taken as 1305. Code 10000 leaves 0000, which is why that case gets the
            // extra remark that nothing is written.
            if (writeCode > 9999) {
                what = ", the digits above the thousands are ignored: taken as write code " +
                       std::to_string(writeCode % 10000);
                if (writeCode % 10000 == 0) what += ", nothing is written";
            }
            if (e.WriteTiming == 9) what += ", the grid is never written (units digit 9)";
            if (e.SumMeanPeriod == 9) what += ", no sum or mean grid (tens digit 9)";
            if (hundreds == 9) what += ", no minimum or maximum grid (hundreds digit 9)";
        }
        if (!what.empty())
            *msg << "WARNING: write code " << writeCode << " of grid " << gridName << " (" << fileName << ")" << what
                 << "[end-entry]";
    }
    // The hundreds digit works as a choice: 1 keeps a minimum grid, 2 a maximum grid, 3 both, and
    // other digits neither.
    e.MinFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    e.MaxFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    e.VegetationPeriod = (writeCode % 10000) / 1000;
    e.StatFirstRow = statFirstRow;
    e.StatLastRow = statLastRow;
    e.StatCols = ncols;
    e.StatRows = nrows;
    // Statistic grids cover just the rows statFirstRow to statLastRow, though with full row width.
    // The bounds are kept in the entry, because row indices of these grids start at `first` and
    // not at 1.
    const int first = static_cast<int>(statFirstRow), last = static_cast<int>(statLastRow);
    // a negative code gives non-positive digits and no statistic grids
    if (e.SumMeanPeriod > 0) {
        e.SumGrid = matrix(first, last, 1, ncols, nrows);
        e.CountGrid = matrix(first, last, 1, ncols, nrows);
        e.SumFileName = fileName;
    }
    if (e.MinFlag) {
        e.MinGrid = matrix(first, last, 1, ncols, nrows);
        e.MinFileName = fileName;
    }
    if (e.MaxFlag) {
        e.MaxGrid = matrix(first, last, 1, ncols, nrows);
        e.MaxFileName = fileName;
    }
    if (e.VegetationPeriod > 0) {
        e.VegetationGrid = matrix(first, last, 1, ncols, nrows);
        e.VegetationFileName = fileName;
    }
    // With timing 8 the grid is written at registration itself. This has to stay the last step,
    // since the writer works from the entry and needs it complete.
    if (e.WriteTiming == 8) WriteGridEntry(index, 1, false);
}

// Empties an entry; an index outside the registry is ignored. Grid and Stack are only forgotten,
// as their memory belongs to whoever registered them. Because the look-ups stop at an entry
// without name or file name, releasing entry 2 or a later one hides those behind it until the
// place is filled again.
void modelobject::ReleaseGridEntry(int index) {
    if (!Registry || index > kRegistryFull || index < 1 || index >= Registry->size()) return;
    GridRegistryEntry& e = (*Registry)[index];
    e.FileName.reset();
    e.Name.reset();
    e.WriteTiming = 0;
    e.Levels = 0;
    e.StepCount = 0;
    e.Grid = nullptr;
    e.Stack = nullptr;
    Registry->FreeOwnedGrids(index);
    e.SumFileName.clear();
    e.MinFileName.clear();
    e.MaxFileName.clear();
    e.VegetationFileName.clear();
    e.VegetationStartGrid = e.VegetationStopGrid = e.VegetationDurationGrid = nullptr;
    if (e.OwnsOutName == 1) e.OutName.reset();
    e.LookedUp = false;
}

// Counts the offending cells and returns the first of them in row order, for the whole grid even
// when the rows are spread over several processes. The reductions are collective, so each process
// has to make the call, including those without an offending cell.
modelobject::GridFinding modelobject::FindInGrid(double** grid, const std::function<bool(int, int)>& checked,
                                                const std::function<bool(double)>& bad) const {
    long long count = 0;
    double first = std::numeric_limits<double>::infinity(), value = 0;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!checked(r, c)) continue;
            const double v = grid[r][c];
            // Written as a negated comparison so that NaN is skipped together with nodata; `bad`
            // does not get to see either.
            if (!(v > nodata) || !bad(v)) continue;
            if (count++ == 0) {
                // Row and column are packed into one number that grows in row order. With ncols
                // 10, row 3 and column 4 give 3 * 11 + 4 = 37; below, 37 / 11 gives back the row 3
                // and the remainder the column 4.
                first = static_cast<double>(r) * (ncols + 1) + c;
                value = v;
            }
        }
    if (ProcessCount > 1) {
        count = teval::parallel::AllReduceSumInt64(count);
        const double mine = first;
        // The smallest position is found as a maximum of negated values: for 37 and 52 the maximum
        // of -37 and -52 is -37, hence 37. A process without a finding holds infinity and cannot
        // win.
        first = -teval::parallel::AllReduceMaxDouble(-first);
        // Only the process whose cell came first offers its value; the others offer the lowest
        // double, so the maximum is the winner's value.
        value = teval::parallel::AllReduceMaxDouble(mine == first ? value : -std::numeric_limits<double>::max());
    }
    GridFinding f;
    f.count = count;
    // Must come before the conversion below: without a finding `first` is still infinity, which no
    // integer can hold.
    if (count == 0) return f;
    const long long at = static_cast<long long>(first);
    f.row = static_cast<int>(at / (ncols + 1));
    f.col = static_cast<int>(at % (ncols + 1));
    f.value = value;
    return f;
}

std::string modelobject::GridPlace(const std::string& name, int row, int col) {
    const int i = FindGridIndex(name);
    const std::string file = i > 0 && (*Registry)[i].FileName ? " (" + *(*Registry)[i].FileName + ")" : "";
    return "grid \"" + name + "\"" + file + " at row " + std::to_string(row) + ", column " + std::to_string(col);
}

// Ends the run at the first bad cell and gives the number of them. `positive` decides about zero:
// refused when true, accepted when false.
void modelobject::CheckGridValues(const std::string& section, const std::string& name, double** grid, bool positive,
                                  const std::string& rule, const std::function<bool(int, int)>& checked) {
    const GridFinding f =
        FindInGrid(grid, checked, [positive](double v) { return !(positive ? v > 0 : v >= 0); });
    if (f.count == 0) return;
    ThrowBadValue(section, GridPlace(name, f.row, f.col), f.value,
                  rule + "; " + std::to_string(f.count) + (f.count == 1 ? " cell" : " cells") + " of the basin");
}

void modelobject::CheckGridRange(const std::string& section, const std::string& name, double** grid,
                                 const teval::ValueRange& range, const std::function<bool(int, int)>& checked) {
    auto cells = [](long long n) { return std::to_string(n) + (n == 1 ? " cell" : " cells") + " of the basin"; };
    const GridFinding bad = FindInGrid(grid, checked, [&range](double v) { return !range.Accepts(v); });
    if (bad.count > 0)
        ThrowFatal(msg,
                   "error in control file, section " + section + ", " + GridPlace(name, bad.row, bad.col) + ": " +
                       teval::RefusalText(bad.value, range) + "; " + cells(bad.count),
                   range.Code() != 0 ? range.Code() : errcode::ControlFile);
    // The count is already reduced over the processes, so all of them take the same branch here
    // and meet again in the second reduction.
    if (!range.Warns()) return;
    const GridFinding odd = FindInGrid(grid, checked, [&range](double v) { return !range.IsUsual(v); });
    // The stream is tested after the search: a process without one must still take part in the
    // reduction.
    if (odd.count > 0 && msg)
        *msg << "WARNING: section " << section << ", " << GridPlace(name, odd.row, odd.col) << ": "
             << teval::WarningText(odd.value, range) << "; " << cells(odd.count) << "[end-entry]";
}
