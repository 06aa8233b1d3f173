// The standard grids ("[zone_grid]", "[elevation_model]", "[standard_grids]"), the variable
// grids ("[variable_grids]") and their per-step output.
#include <algorithm>
#include <optional>

#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "setup/defltuzr.h"
#include "setup/ranges.h"
#include "setup/setuptext.h"

namespace par = teval::parallel;

namespace teval::setup {

// Fill and read codes keep the meaning the reader gives every other value (no filling; filled with the
// default value), and so do the periodicity's numbers (no re-reading).
namespace {
DocPart StandardGridsPart() { return ControlFilePart("`[standard_grids]`"); }
}  // namespace

// No number is refused for its value; the text only tells what the values do.
Allowed FillCodes() {
    return AnyNumber().Means("1 the nearest cell with a value, 2 the default value, any other number no filling",
                             StandardGridsPart());
}

// The item names of the single-number keys are also what ReadStandardGrids searches for in a line
// (through Item()), so renaming one changes the syntax of the control file. Names with a colon are
// labels only; their key is passed separately.
struct StandardGridsRanges : RangeTable {
    StandardGridsRanges() : RangeTable("[standard_grids]", errcode::ControlFile) {}
    ValueRange count{*this, "count", "", AtLeast(0).Whole()};
    ValueRange fillcode{*this, "fillcode", "", FillCodes().Whole()};
    ValueRange readcode{
        *this, "readcode", "",
        AnyNumber().Means("above 0 read, any other number the default value", StandardGridsPart()).Whole()};
    ValueRange defaultValue{*this, "defaultValue", "", AnyNumber()};
    ValueRange writecode{*this, "writecode", "", GridWriteCodes().Whole()};
    ValueRange statcode{*this, "statcode", "", StatisticCodes().Whole()};
    ValueRange periodInterval{*this, "periodicity: count of units", "", AnyNumber().Whole()};
    ValueRange periodStep{*this, "periodicity: step within the unit", "", AnyNumber().Whole()};
    ValueRange persistent{*this, "persistent", "", Codes({0, 1}).Whole()};
    ValueRange replacementSteps{*this, "persistent: steps", "", AtLeast(0).Whole()};
};
// Built on the first call and shared from then on, so the reader and the tables given out by
// StandardGridsRange use the same ranges.
const StandardGridsRanges& StandardGridsRangeTable() {
    static const StandardGridsRanges r;
    return r;
}
const RangeTable& StandardGridsRange() { return StandardGridsRangeTable(); }

struct VariableGridsRanges : RangeTable {
    VariableGridsRanges() : RangeTable("[variable_grids]", errcode::ControlFile) {}
    ValueRange count{*this, "count", "", AtLeast(0).Whole()};
    ValueRange fillcode{*this, "fill code", "", FillCodes().Whole()};
    ValueRange defaultValue{*this, "default value", "", AnyNumber()};
    ValueRange writecode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange readcode{*this, "read code", "",
                        AnyNumber()
                            .Means("1 read, any other number the default value", ControlFilePart("`[variable_grids]`"))
                            .Whole()};
};
const VariableGridsRanges& VariableGridsRangeTable() {
    static const VariableGridsRanges r;
    return r;
}
const RangeTable& VariableGridsRange() { return VariableGridsRangeTable(); }

const CountedList& StandardGridsList() {
    static const CountedList list = [] {
        CountedList grids{"grid", "grids", [](const std::string& line, const std::string&) {
                              // a path and an identifier, then the fill code (old form) or keys
                              const std::vector<std::string> w = LineWords(line);
                              // "slope.asc slope 1" is taken for a grid by its third word,
                              // "slope.asc slope readcode = 1" by its key; a line that starts with
                              // a number is none.
                              if (w.size() < 3 || IsNumberWord(w[0])) return false;
                              if (IsIntegerWord(w[2])) return true;
                              for (const char* key : {"fillcode", "readcode", "defaultValue", "writecode", "outname",
                                                      "statfile", "statcode", "periodicity"})
                                  if (FindKeyValue(line, key) != std::string::npos) return true;
                              return false;
                          }};
        // a grid of keys without its fill code is refused once read
        grids.countReads = [](const std::vector<std::string>& lines) {
            // Taking word 2 without a check needs lines of at least three words, which the test
            // for an entry above demands.
            return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
                int fill = 0;
                return setuptext::ParseInt(LineWords(line)[2], fill) ||
                       FindKeyValue(line, "fillcode") != std::string::npos;
            });
        };
        return grids;
    }();
    return list;
}

const CountedList& VariableGridsList() {
    // path, identifier, fill code and default value; the write and read codes follow on lines of their own
    static const CountedList list{"variable grid", "variable grids", [](const std::string& line, const std::string&) {
                                      // The fourth word tells a variable grid from a standard grid
                                      // in the old form: "a.asc storage 1 0.5" passes, "a.asc
                                      // storage 1" does not. The codes on the next two lines are
                                      // not looked at.
                                      const std::vector<std::string> w = LineWords(line);
                                      return w.size() >= 4 && !IsNumberWord(w[0]) && IsIntegerWord(w[2]) &&
                                             IsNumberWord(w[3]);
                                  }};
    return list;
}

}  // namespace teval::setup

namespace {
constexpr std::size_t kUnitLimit = 99;

std::string Describe(int j, const std::string& id) {
    return "standard grid " + std::to_string(j) + " (" + id + ") in [standard_grids]";
}
}  // namespace

// Fills the registry entries without loading a grid: entry 1 is the zone grid, entry 2 the
// elevation model and entry j + 2 the standard grid j. Step8ReadGrids relies on this numbering
// when it loads the values later.
void defaultini::ReadStandardGrids() {
    auto declare = [&](int index, const std::string& file, const std::string& name) {
        // The bound is tested before the registry is indexed; an index in range must then still be
        // free, so no existing entry is overwritten.
        if (index >= kRegistryFull)
            ThrowFatal(msg, "no free grid found in memory (at position " + std::to_string(index) + ")",
                       errcode::RegistryFull);
        GridRegistryEntry& e = (*Registry)[index];
        if (!e.IsFree())
            ThrowFatal(msg, "no free grid found in memory (at position " + std::to_string(index) + ")",
                       errcode::RegistryFull);
        Own(index);
        e.FileName = file;
        e.Name = name;
    };
    std::string file;
    FindSection("[zone_grid]", 1);
    ReadValue(file, " Name for ");
    declare(1, file, "[zone_grid]");
    FindSection("[elevation_model]", 1);
    ReadValue(file, " Name for ");
    declare(2, file, "[elevation_model]");

    const auto& R = teval::setup::StandardGridsRangeTable();
    FindSection("[standard_grids]", 1);
    int count = 0;
    ReadValue(count, R.count);

    for (int j = 1; j <= count; ++j) {
        const std::string lineError = "\nerror reading a grid name or identifier " + std::to_string(j) + " in\n";
        std::string line;
        bool have = false;
        // Blank lines between entries are skipped and not counted. At the end of the file have is
        // false, and RequireListEntry gets a null pointer in place of a line.
        while ((have = ControlFile.ReadLine(line)) && setuptext::IsBlankLine(line)) {
        }
        RequireListEntry(teval::setup::StandardGridsList(), count, j, have ? &line : nullptr);
        std::size_t pos = 0;
        const std::string path = setuptext::NextWord(line, pos);
        const std::string id = setuptext::NextWord(line, pos);
        if (path.empty() || id.empty()) ThrowControlFileError(lineError, ModuleName);
        if (path.size() > kPathLimit)
            ThrowFatal(msg, "error in control file, file name of " + Describe(j, id) + " longer than 2400 characters",
                       errcode::ControlFile);
        if (id.size() > kGridNameLimit)
            ThrowFatal(msg, "error in control file, identifier of " + Describe(j, id) + " longer than 100 characters",
                       errcode::ControlFile);
        // old form: path, identifier and fill code; new form: path, identifier and keys
        std::size_t afterThird = pos;
        int fillCode = 0;
        const std::string third = setuptext::NextWord(line, afterThird);
        // a number there is the old form's fill code, which is a whole number
        double any = 0;
        // Any number selects the old form, not just a whole one, so "1.5" is judged as a fill code
        // instead of being searched for keys.
        const bool oldForm = !third.empty() && setuptext::ParseDouble(third, any);
        if (oldForm) TakeWholeAt(third.c_str(), R.fillcode, fillCode, "");
        // "a.asc slope 1 readcode = 0" leaves " readcode = 0", and "a.asc slope fillcode = 1"
        // leaves " fillcode = 1".
        const std::string rest = line.substr(oldForm ? afterThird : pos);

        const int index = j + 2;
        declare(index, path, id);
        GridRegistryEntry& e = (*Registry)[index];

        auto bad = [&](const char* key) {
            ThrowFatal(msg,
                       "error in " + ControlPlace() + ": value of \"" + key + "\" of standard grid " +
                           std::to_string(j) + " (" + id + ") cannot be read",
                       errcode::ControlFile);
        };
        // A missing key leaves target alone, which is why the defaults are stored before the
        // calls; the result tells whether the key was there.
        auto intKey = [&](const teval::ValueRange& range, int& target) {
            std::size_t v = FindKeyValue(rest, range.Item());
            if (v == std::string::npos) return false;
            TakeWholeAt(rest.c_str() + v, range, target);
            return true;
        };
        // a number of a word list ("periodicity = 1 M 1")
        auto wordNumber = [&](const std::string& word, const teval::ValueRange& range, int& target, const char* key) {
            if (word.empty()) bad(key);
            TakeWholeAt(word.c_str(), range, target, "");
        };
        // Like intKey, this leaves target as it is when the key is missing. A key without a word
        // behind it is an error, not an empty name.
        auto wordKey = [&](const char* key, std::optional<std::string>& target) {
            std::size_t v = FindKeyValue(rest, key);
            if (v == std::string::npos) return;
            std::string word = setuptext::NextWord(rest, v);
            if (word.empty()) bad(key);
            if (word.size() > kPathLimit)
                ThrowFatal(msg,
                           std::string("error in control file, value of \"") + key + "\" of " + Describe(j, id) +
                               " longer than 2400 characters",
                           errcode::ControlFile);
            target = word;
        };

        // The key may also follow an old-form line and then wins, since both write to fillCode:
        // "a.asc slope 1 fillcode = 2" gives 2.
        const bool hasFillCode = intKey(R.fillcode, fillCode);
        if (!oldForm && !hasFillCode)
            ThrowControlFileError("\nerror reading the fillcode for standard grid " + std::to_string(j) +
                                      " (found neither in old nor in new style standard grid definition) in\n",
                                  ModuleName);
        e.FillCode = fillCode;
        // A grid without the key is read from its file; 0 or less makes Step8ReadGrids use the
        // default value.
        e.ReadCode = 1;
        intKey(R.readcode, e.ReadCode);
        e.DefaultValue = 0;
        if (std::size_t v = FindKeyValue(rest, "defaultValue"); v != std::string::npos) {
            const std::string text = rest.substr(v);
            // KeyDouble stops at white space or ";", so the keys behind the number do no harm. The
            // range is judged only once a number has been read.
            if (!setuptext::KeyDouble(text, e.DefaultValue)) ThrowUnreadableValue("defaultValue", WordAt(text.c_str()));
            TakeValue(e.DefaultValue, R.defaultValue);
        }
        e.WriteTiming = 0;  // holds the whole write code until the grid is registered
        intKey(R.writecode, e.WriteTiming);
        // Without "outname" the output name is the path of the input.
        e.OutName = path;
        e.OwnsOutName = 0;
        wordKey("outname", e.OutName);
        e.StatFile.reset();
        wordKey("statfile", e.StatFile);
        e.StatCode = 0;
        intKey(R.statcode, e.StatCode);

        // These values stand for a grid without periodicity; they are set first because the block
        // below runs only when the key is present.
        e.PeriodInterval = e.PeriodSecond = -1;
        e.PeriodUnit.reset();
        e.PeriodFileName.reset();
        e.Persistent = 1;
        if (std::size_t v = FindKeyValue(rest, "periodicity"); v != std::string::npos) {
            // The three calls must stay in this order, as each moves v behind the word it returns:
            // "periodicity = 1 M 2" gives interval 1, unit "M" and second 2.
            const std::string interval = setuptext::NextWord(rest, v);
            const std::string unit = setuptext::NextWord(rest, v);
            const std::string second = setuptext::NextWord(rest, v);
            wordNumber(interval, R.periodInterval, e.PeriodInterval, "periodicity");
            if (unit.empty() || unit.size() > kUnitLimit) bad("periodicity");
            wordNumber(second, R.periodStep, e.PeriodSecond, "periodicity");
            e.PeriodUnit = unit;
            e.PeriodFileName = std::string();
            // Looked for only together with "periodicity"; on other lines the key has no effect
            // and Persistent stays 1. It takes two numbers: "persistent = 0 5" stores 0 as the
            // switch and 5 as the steps.
            if (std::size_t p = FindKeyValue(rest, "persistent"); p != std::string::npos) {
                int persistent = 0;
                wordNumber(setuptext::NextWord(rest, p), R.persistent, persistent, "persistent");
                wordNumber(setuptext::NextWord(rest, p), R.replacementSteps, e.ReplacementSteps[0], "persistent");
                e.Persistent = static_cast<char>(persistent);
            }
        }
        e.ReplacementActive = 0;
        e.PeriodCount = e.PeriodSecondCount = 0;
        e.PeriodLastUnit[0] = e.PeriodLastUnit[1] = 9999;

        // The positions of both coordinate grids are kept at the zone grid's entry. The
        // identifiers must match exactly, case included. The message names j, while the stored
        // index is j + 2.
        GridRegistryEntry& zone = (*Registry)[1];
        if (id == "latitude") {
            if (msg) *msg << "found latitude grid on position: " << j << "[end-entry]";
            zone.HasLatitude = 1;
            zone.LatitudeIndex = index;
        } else if (id == "longitude") {
            if (msg) *msg << "found longitude grid on position: " << j << "[end-entry]";
            zone.HasLongitude = 1;
            zone.LongitudeIndex = index;
        }
    }
    // Called right after the loop, while the file still stands behind the last counted entry.
    WarnEntriesPastCount(teval::setup::StandardGridsList(), count);
    // The two counts part later: CreateDerivedGrid and ReadVariableGrids raise StandardGridCount,
    // while the loops over the grids of this section need the unchanged DeclaredStandardGrids.
    StandardGridCount = DeclaredStandardGrids = count;
}

// Loads the grids ReadStandardGrids has declared, then reads the variable grids. The zone grid
// must be in memory by now, since it decides which cells get a default value.
void defaultini::Step8ReadGrids() {
    par::Barrier();
    int first = 1, last = nrows;
    GridWindow(first, last);
    double** zone = (*Registry)[1].Grid;
    // Entries 1 and 2, zones and elevation, are not loaded here: with three declared grids the
    // loop runs from 3 to 5.
    for (int index = 3; index <= DeclaredStandardGrids + 2; ++index) {
        GridRegistryEntry& e = (*Registry)[index];
        // A grid that already has its values is not loaded a second time, which would replace the
        // pointer in the entry.
        if (e.Grid || (e.Name && *e.Name == "river_links")) continue;
        // Saved before AdoptGrid registers the grid, because WriteTiming holds the whole code only
        // until then.
        const int writeCode = e.WriteTiming;
        double** grid = nullptr;
        if (e.ReadCode > 0) {
            grid = ReadSetupGrid(*e.FileName, e.FillCode, e.DefaultValue, true, false, false);
        } else {
            grid = matrix(first, last, 1, ncols, nrows);
            // The new grid takes over the gaps of the zone grid: zones 4, nodata, 7 with default
            // 2.5 give 2.5, nodata, 2.5.
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c) grid[r][c] = zone[r][c] == nodata ? nodata : e.DefaultValue;
        }
        AdoptGrid(index, grid, writeCode, first, last);
        if (!e.Persistent) {
            // Copied once the grid has its values, over the same rows and columns, so the backup
            // holds the state before any later replacement.
            e.BackupGrid = matrix(first, last, 1, ncols, nrows);
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c) e.BackupGrid[r][c] = grid[r][c];
        }
    }
    if (msg) *msg << "before reading variable grids" << Rank << "[end-entry]";
    par::Barrier();
    ReadVariableGrids();
}

// Opens and closes the ".intern" file itself. An entry takes three lines: path, identifier, fill
// code and default value on the first, the write code on the second and the read code on the
// third.
void defaultini::ReadVariableGrids() {
    OpenIntern("error opening ");
    const auto& R = teval::setup::VariableGridsRangeTable();
    FindSection("[variable_grids]", 1);
    int count = 0;
    ReadValue(count, R.count);
    // Element 0 is a filler, so that both lists are indexed by k from 1, as WriteVariableGrids
    // does.
    VariableGridIndex.assign(1, 0);
    VariableGridReadCode.assign(1, 0);
    FirstVariableGrid = 0;
    double** zone = (*Registry)[1].Grid;
    const char* const fullText = "no free grid found in memory (an Position 1000)\n";
    for (int k = 1; k <= count; ++k) {
        const std::string lineError = "\nfile for vargrid " + std::to_string(k) +
                                      " or the identifier or the fillcode or the defaultvalue (which is new in "
                                      "version 7.7) in ";
        std::string line;
        bool have = false;
        while ((have = ControlFile.ReadLine(line)) && setuptext::IsBlankLine(line)) {
        }
        RequireListEntry(teval::setup::VariableGridsList(), count, k, have ? &line : nullptr);
        std::size_t pos = 0;
        const std::string path = setuptext::NextWord(line, pos);
        const std::string id = setuptext::NextWord(line, pos);
        int fillCode = 0;
        double defaultValue = 0;
        const std::string fill = setuptext::NextWord(line, pos);
        double any = 0;
        // The tests run from left to right, so the default value is taken as the fourth word only
        // after the fill code has been read as a number.
        if (path.empty() || id.empty() || !setuptext::ParseDouble(fill, any) ||
            !setuptext::ParseDouble(setuptext::NextWord(line, pos), defaultValue))
            ThrowControlFileError(lineError, ModuleName);
        // The test above lets "1.5" through as a number; here it is held against the rule for
        // whole fill codes.
        TakeWholeAt(fill.c_str(), R.fillcode, fillCode, "");
        TakeValue(defaultValue, R.defaultValue);
        int writeCode = 0, readCode = 0;
        // The order of these two reads is the order of the lines in the file; swapping them would
        // exchange the codes.
        ReadValue(writeCode, R.writecode);
        ReadValue(readCode, R.readcode);
        VariableGridReadCode.push_back(readCode);

        // an entry found free: the set-up steps before have registered grids of their own
        const int index = FindFreeGridIndex();
        if (index >= kRegistryFull) {
            // Closed here because the exception skips CloseIntern at the end of the method.
            ControlFile.Close();
            ThrowFatal(msg, fullText, errcode::RegistryFull);
        }
        if (k == 1) FirstVariableGrid = index;
        // The indices are remembered because the entries are whichever ones were free, so they
        // need not follow each other.
        VariableGridIndex.push_back(index);
        Own(index);
        int first = 1, last = nrows;
        GridWindow(first, last);
        // Registered without a grid; the entry gets its pointer at the end of this pass, once the
        // values are there.
        RegisterGrid(index, path, nullptr, nullptr, 0, id, writeCode, first, last);
        double** grid = nullptr;
        // Only 1 reads the file. For a standard grid every code above 0 does, so 2 reads there but
        // gives the default value here.
        if (readCode == 1) {
            grid = ReadSetupGrid(path, fillCode, 0.0, true, false, false);
        } else {
            grid = matrix(first, last, 1, ncols, nrows);
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c) grid[r][c] = zone[r][c] > nodata ? defaultValue : nodata;
        }
        (*Registry)[index].Grid = grid;
        // A second pointer to the memory the registry entry holds, not a copy: changes through
        // either show in both, and it must not be freed on its own.
        if (id == "soil_storage") SoilStorageGrid = grid;
    }
    WarnEntriesPastCount(teval::setup::VariableGridsList(), count);
    CloseIntern();
    VariableGridCount = count;
    // Added to what is there already, so derived grids counted by earlier steps stay included.
    StandardGridCount += count;
}

// The date is set before any entry is written. The loop covers the elevation model and the
// declared grids: with three of them, entries 2 to 5.
void defaultini::WriteStandardGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    SetCurrentDate(minute, hour, day, month, year);
    // the zone grid and the variable grids are not written here: every grid once per step
    for (int index = 2; index <= DeclaredStandardGrids + 2; ++index) WriteRegistryEntry(index);
}

void defaultini::WriteVariableGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    SetCurrentDate(minute, hour, day, month, year);
    // Goes through the remembered indices from 1 on, leaving out the filler at 0; with a count of
    // 0 nothing is written.
    for (int k = 1; k <= VariableGridCount; ++k) WriteRegistryEntry(VariableGridIndex[k]);
}

// Replaces the cell by the mean of its valid neighbours, up to eight: 2, 4 and otherwise nodata
// give 3. With no valid neighbour it stays as it is. Whether the cell is nodata is not tested, so
// the caller has to choose it. Because the result is stored in the same grid, a cell filled
// earlier counts as a neighbour of the next one.
void defaultini::FillNodataCell(int row, int col, double** grid) {
    double sum = 0;
    int n = 0;
    for (int r = row - 1; r <= row + 1; ++r) {
        // Cuts at the edges of the whole grid, not at those of GridWindow, so the rows above and
        // below must be in memory wherever they exist.
        if (r < 1 || r > nrows) continue;
        for (int c = col - 1; c <= col + 1; ++c) {
            if (c < 1 || c > ncols || (r == row && c == col)) continue;
            if (grid[r][c] != nodata) {
                sum += grid[r][c];
                ++n;
            }
        }
    }
    if (n > 0) grid[row][col] = sum / n;
}
