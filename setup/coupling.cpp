// External coupling: the section "[ExternalCoupling]", the grids read from and written for a
// program that runs in lock-step with the model, their accumulation between two exchanges and the
// statistic tables written at each exchange.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

#include "framework/gridformat.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "setup/defltuzr.h"
#include "setup/ranges.h"
#include "setup/setuptext.h"

namespace teval::setup {

namespace {
DocPart CouplingPart() { return ControlFilePart("External coupling: `[ExternalCoupling]`"); }
}  // namespace

struct ExternalCouplingRanges : RangeTable {
    ExternalCouplingRanges() : RangeTable("[ExternalCoupling]", errcode::ControlFile) {}
    ValueRange mode{
        *this, "coupling mode", "",
        AnyNumber()
            .Means("0 off, 1 on, any other number reads the section and couples nothing", CouplingPart())
            .Whole()};
    ValueRange waitInterval{*this, "poll interval", "ms", AtLeast(0).Whole(WholeKind::Int64)};
    ValueRange externalStep{*this, "the partner's step", "min", AtLeast(0).Whole()};
    ValueRange readCount{*this, "number of grids to read", "", AtLeast(0).Whole()};
    ValueRange fillCode{*this, "fill code", "", FillCodes().Whole(), AnyNumber(), 10};
    ValueRange renameCode{*this,
                          "rename code",
                          "",
                          AnyNumber()
                              .Means("1 the grid read is renamed, 0 deleted, any other number left", CouplingPart())
                              .Whole(),
                          AnyNumber(),
                          10};
    ValueRange writeCount{*this, "number of grids to write", "", AtLeast(0).Whole()};
    ValueRange statisticCount{*this, "number of statistics", "", AtLeast(0).Whole()};
};
const ExternalCouplingRanges& ExternalCouplingRangeTable() {
    static const ExternalCouplingRanges r;
    return r;
}
const RangeTable& ExternalCouplingRange() { return ExternalCouplingRangeTable(); }

namespace {
// file name, grid or statistic name, then codes: a line that begins with a number is the next count
bool NamedEntry(const std::string& line, std::size_t words) {
    const std::vector<std::string> w = LineWords(line);
    return w.size() >= words && !IsNumberWord(w[0]) && !IsNumberWord(w[1]);
}
}  // namespace

// An entry to read ends in two integer codes, for filling and renaming, so these words are tested
// as well; the two lists below test just the names, as their third word is a text code.
const CountedList& CouplingReadGridsList() {
    static const CountedList list{"grid to read", "grids to read", [](const std::string& line, const std::string&) {
                                      const std::vector<std::string> w = LineWords(line);
                                      return NamedEntry(line, 4) && IsIntegerWord(w[2]) && IsIntegerWord(w[3]);
                                  }};
    return list;
}

const CountedList& CouplingWriteGridsList() {
    static const CountedList list{"grid to write", "grids to write",
                                  [](const std::string& line, const std::string&) { return NamedEntry(line, 3); }};
    return list;
}

const CountedList& CouplingStatisticsList() {
    static const CountedList list{"statistic", "statistics",
                                  [](const std::string& line, const std::string&) { return NamedEntry(line, 3); }};
    return list;
}

}  // namespace teval::setup

namespace {

constexpr int kListError = 10;
constexpr int kReadGridMissing = 1003;
constexpr int kWriteGridMissing = 1004;
constexpr int kStatisticMissing = 1005;
constexpr int kExternalRead = 1001;
constexpr int kExternalRemove = 1002;
constexpr std::size_t kCodeLimit = 49;
constexpr std::size_t kLabelLimit = 150;

const char* const kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The width is a minimum filled with zeros: 7 at width 2 gives 07, while 2024 at width 2 stays
// 2024.
std::string Padded(long long v, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, v);
    return buffer;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as an existing
// name.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Renames from to to unless to exists; false with errno EEXIST when it does.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // A hard link cannot be made over an existing name, so checking the name and taking it are one
    // step. Then the old name is removed; if that fails, the new one is taken back and the file
    // keeps its old name.
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0) return true;
        // The second unlink may overwrite errno, and the caller decides by the first failure.
        const int e = errno;
        unlink(to.c_str());
        errno = e;
        return false;
    }
    if (errno == EEXIST) return false;
    // file systems without hard links: a check, then the rename
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // rename would replace an existing file, so a taken name is reported here in the same way as
    // by link.
    if (Exists(to)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

// Sum and Mean must match in full, while a total is known by its beginning and the letters after
// the underscore choose its periods: SumTotal_D sets total and daily, SumTotal_MY total, monthly
// and yearly, SumTotal_DMY total and all three periods. A code that fits nothing leaves every flag
// false, and the grid is then written as it stands.
defaultini::ExchangeCode defaultini::ClassifyExchangeCode(const std::string& code) {
    ExchangeCode k;
    k.sum = code == "Sum";
    k.mean = code == "Mean";
    k.total = StartsWith(code, "SumTotal");
    k.daily = StartsWith(code, "SumTotal_D");
    k.monthly = StartsWith(code, "SumTotal_M") || StartsWith(code, "SumTotal_DM");
    k.yearly = code == "SumTotal_Y" || code == "SumTotal_MY" || StartsWith(code, "SumTotal_DM");
    return k;
}

// Puts the period between directory and file name, so the total lands beside the exchange grid:
// out/gw.grd with kind M in March 2024 gives out/SumTotal_EndOf_Month_2024_03_gw.grd. A kind other
// than D and M counts as the year.
std::string defaultini::RunningTotalName(const std::string& file, char kind, int year, int month, int day) {
    const std::size_t slash = file.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string name = directory;
    switch (kind) {
        case 'D':
            name += "SumTotal_EndOf_Day_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" + Padded(day, 2) + "_";
            break;
        case 'M':
            name += "SumTotal_EndOf_Month_" + Padded(year, 4) + "_" + Padded(month, 2) + "_";
            break;
        default:
            name += "SumTotal_EndOf_Year_" + Padded(year, 4) + "_";
            break;
    }
    return name + base;
}

// The suffix follows the whole name, extension included: gw.grd for 5 March 2024, hour 7 and n 12
// gives gw.grd_2024_03_05_07_12.
std::string defaultini::RenamedGridName(const std::string& file, int64_t year, int64_t month, int64_t day, int64_t hour,
                                        int64_t n) {
    return file + "_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" + Padded(day, 2) + "_" + Padded(hour, 2) + "_" +
           std::to_string(n);
}

bool defaultini::HasExternalGWTable() const {
    for (const ExternalReadGrid& g : ReadGrids)
        if (g.InternalName == "GWTableExtern") return true;
    return false;
}

// Reads the section in the fixed order of its lines. CouplingMode starts at 0 and stays so without
// the section. Accumulation grids are made and reset here, so nrows, ncols, the row range and the
// zone grid have to be set before the call.
void defaultini::GetCouplingParameters() {
    CouplingMode = 0;
    if (!ControlFile.IsOpen() && !ControlFile.Open(ControlFileName))
        ThrowFatal(msg, "error opening " + ControlFileName, 14);
    if (!FindSection("[ExternalCoupling]", 0)) return;
    const auto& R = teval::setup::ExternalCouplingRangeTable();
    ReadValue(CouplingMode, R.mode);
    if (CouplingMode == 0) return;
    ReadValue(SemaphoreFileName, "name of the semaphore file ");
    ReadValue(WaitInterval, R.waitInterval);
    ReadValue(ExternalGridsCouplingMode, "Coupling mode for external grids (I, H, D, M or Y) ");
    // strchr also finds the terminating zero of the list, so an empty mode has to be refused
    // separately.
    if (std::strchr("DHIMY", ExternalGridsCouplingMode) == nullptr || ExternalGridsCouplingMode == '\0')
        ThrowFatal(msg,
                   std::string("-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) "
                               "for external gw table grid ") +
                       ModuleName + kPossibleReason,
                   kListError);
    ReadValue(ExternalTimeStep, R.externalStep);

    // list entries: blank-separated words, possibly over several lines
    auto word = [&](std::size_t limit, std::string& out) {
        out = ControlFile.NextToken();
        return !out.empty() && out.size() <= limit;
    };
    // Three outcomes: a whole number is stored through its range, a word such as abc gives false
    // and thus the list error, and a number such as 1.5 is handed to TakeWholeAt, with the entry
    // still counting as read.
    auto number = [&](int& out, const teval::ValueRange& range) {
        const std::string t = ControlFile.NextToken();
        WholeNumberFault fault = WholeNumberFault::None;
        if (setuptext::ParseInt(t, out, &fault)) {
            TakeValue(out, range);
            return true;
        }
        // a word that is no number at all: the list is out of step; a number that is no whole one is named
        if (t.empty() || fault == WholeNumberFault::NoNumber) return false;
        TakeWholeAt(t.c_str(), range, out, "");
        return true;
    };

    int count = 0;
    ReadValue(count, R.readCount);
    ReadGrids.clear();
    for (int i = 0; i < count; ++i) {
        ExternalReadGrid g;
        if (!word(kPathLimit, g.FileName) || !word(kPathLimit, g.InternalName) || !number(g.FillCode, R.fillCode) ||
            !number(g.RenameCode, R.renameCode))
            ThrowFatal(msg,
                       std::string("-----------------error------------\nerror reading external (read) grid "
                                   "name/entity/fill code/rename code ") +
                           ModuleName + kPossibleReason,
                       kListError);
        ReadGrids.push_back(g);
    }
    // The tokens leave the reader inside the last entry's line, whose rest must not be taken for
    // what follows. With a count of 0 no token was taken and there is nothing to drop.
    if (count > 0) ControlFile.DropRestOfLine();
    WarnEntriesPastCount(teval::setup::CouplingReadGridsList(), count, "the number of grids to write", 1);

    count = 0;
    ReadValue(count, R.writeCount);
    for (int i = 0; i < count; ++i) {
        ExternalWriteGrid g;
        if (!word(kPathLimit, g.FileName) || !word(kPathLimit, g.InternalName) || !word(kCodeLimit, g.WriteCode))
            ThrowFatal(msg,
                       std::string("-----------------error------------\nerror reading external (write) grid "
                                   "name/entity/Writecode") +
                           ModuleName + kPossibleReason,
                       kListError);
        if (ClassifyExchangeCode(g.WriteCode).Accumulates()) {
            g.Accumulation = matrix(1, nrows, 1, ncols, nrows);
            // ResetAccumulation touches only the rows FirstRow to LastRow, so the whole grid gets
            // nodata first.
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) g.Accumulation[r][c] = nodata;
            ResetAccumulation(g.Accumulation);
        }
        WriteGrids.push_back(g);
    }
    if (count > 0) ControlFile.DropRestOfLine();
    WarnEntriesPastCount(teval::setup::CouplingWriteGridsList(), count, "the number of statistics", 1);

    count = 0;
    ReadValue(count, R.statisticCount);
    for (int i = 0; i < count; ++i) {
        ExternalStatistic s;
        if (!word(kPathLimit, s.FileName) || !word(kPathLimit, s.StatisticName) || !word(kCodeLimit, s.WriteCode))
            ThrowFatal(msg,
                       std::string("-----------------error------------\nerror reading external (write) Statfile "
                                   "name/entity/writecode") +
                           ModuleName + kPossibleReason,
                       kListError);
        ExchangeStatistics.push_back(s);
    }
    if (count > 0) ControlFile.DropRestOfLine();
    // the file written for the partner and its content follow
    WarnEntriesPastCount(teval::setup::CouplingStatisticsList(), count, "the file written for the partner", 2);

    ReadValue(InformSemaphoreFileName, "semaphore file name for informing the external model ");
    ReadValue(InformSemaphoreContent, "semaphore Content for informing the external model ");
}

// Starts an interval: 0 in the cells that take part, nodata in the others of the own rows. The
// test must agree with the one in MakeExchangeRuns, or AccumulateGrid would add to nodata. Without
// a zone grid no cell takes part.
void defaultini::ResetAccumulation(double** grid) {
    double** zone = ZoneGrid();
    for (int r = FirstRow; r <= LastRow; ++r) {
        if (r < 1 || r > nrows) continue;
        for (int c = 1; c <= ncols; ++c) grid[r][c] = (zone && zone[r][c] != nodata && OwnsCell(r, c)) ? 0.0 : nodata;
    }
}

// Turns the names of the control file into pointers, so the registry and the statistic table must
// be filled before. Grid is a plain pointer into the registry: if the registry's grid were
// allocated anew, the binding would have to be repeated.
void defaultini::BindExchangeGrids(StatisticLink* table, int slots) {
    ExchangeLinks = table;
    ExchangeLinkSlots = slots;
    for (ExternalReadGrid& g : ReadGrids) {
        const int index = FindGridIndex(g.InternalName, 0);
        if (index <= 0)
            ThrowFatal(msg,
                       "-----------------error------------\nerror looking for internal grid to read from " +
                           g.FileName + ", with internal name \"" + g.InternalName +
                           "\"\npossible reason: internal name of the grid is wrong (case sensitive!)",
                       kReadGridMissing);
        g.Grid = (*Registry)[index].Grid;
    }
    for (ExternalWriteGrid& g : WriteGrids) {
        const int index = FindGridIndex(g.InternalName, 0);
        if (index <= 0)
            ThrowFatal(msg,
                       "-----------------error------------\nerror looking for internal grid to write to " + g.FileName +
                           " with internal name \"" + g.InternalName +
                           "\"\npossible reason: internal name of the grid is wrong (case sensitive!)",
                       kWriteGridMissing);
        g.Grid = (*Registry)[index].Grid;
    }
    if (Rank != 0) return;
    for (ExternalStatistic& s : ExchangeStatistics) {
        s.Bound = false;
        // The search ends at the first free slot, so the used slots must lie at the front without
        // gaps. With a null table nothing is bound, and the first statistic asked for is fatal.
        for (int slot = 0; table && slot < slots && !table[slot].IsFree(); ++slot) {
            std::string label = table[slot].Label;
            // Names are read as blank-delimited words and cannot hold a blank, so the label is
            // compared with underscores: "Total Runoff" is found as Total_Runoff.
            for (char& ch : label)
                if (ch == ' ') ch = '_';
            // A part of the label is enough and the first slot that fits wins: the name Runoff
            // also takes an earlier label Direct_Runoff.
            if (label.find(s.StatisticName) == std::string::npos) continue;
            // The link is copied: a slot changed later is not seen, but new numbers in the array
            // behind CurrentValues are.
            s.Link = table[slot];
            s.Bound = true;
            // Columns run from 1 to ColumnBound - 1, so element 0 stays unused; a negative bound
            // counts as 0 to keep the size positive.
            const int64_t bound = s.Link.ColumnBound > 0 ? s.Link.ColumnBound : 0;
            s.Sums.assign(static_cast<std::size_t>(bound) + 1, 0.0);
            break;
        }
        if (!s.Bound)
            ThrowFatal(msg,
                       "-----------------error------------\nerror looking for zonal statistic with internal name \"" +
                           s.StatisticName +
                           "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)",
                       kStatisticMissing);
    }
}

// Lists per row the stretches of neighbouring cells that take part, so AccumulateGrid needs no
// test per cell. Cells in columns 3, 4, 5 and 9 give the runs 3..5 and 9..9. ExchangeRunStart gets
// one element more than there are rows: the runs of row r begin at its element r - first and end
// before the next element.
void defaultini::MakeExchangeRuns() {
    double** zone = ZoneGrid();
    const int first = FirstRow < 1 ? 1 : FirstRow, last = LastRow > nrows ? nrows : LastRow;
    ExchangeRuns.clear();
    ExchangeRunStart.assign(1, 0);
    for (int r = first; r <= last; ++r) {
        int open = 0;
        for (int c = 1; c <= ncols; ++c) {
            const bool takes = zone && zone[r][c] != nodata && OwnsCell(r, c);
            if (takes && !open) open = c;
            if (!takes && open) {
                ExchangeRuns.push_back({open, c - 1});
                open = 0;
            }
        }
        // A run that reaches the last column meets no cell that would close it.
        if (open) ExchangeRuns.push_back({open, ncols});
        ExchangeRunStart.push_back(ExchangeRuns.size());
    }
}

// Adds the current grid to the accumulation and, with mean set, divides by the step count. The
// division may come only once per interval, together with the last value, and needs a reset after
// it.
void defaultini::AccumulateGrid(ExternalWriteGrid& w, bool mean) {
    double** in = w.Grid;
    double** acc = w.Accumulation;
    if (!acc || !in) return;
    const int first = FirstRow < 1 ? 1 : FirstRow, last = LastRow > nrows ? nrows : LastRow;
    if (last < first) return;
    // The runs are made at first use or when the number of rows differs: rows 1 to 10 need 11
    // starts. If zones or ownership change while the number of rows stays, MakeExchangeRuns has to
    // be called, as the size does not tell.
    if (ExchangeRunStart.size() != static_cast<std::size_t>(last - first + 2)) MakeExchangeRuns();
    const double steps = ExchangeStepCount > 0 ? ExchangeStepCount : 1;
    const ColumnRun* runs = ExchangeRuns.data();
    const std::size_t* start = ExchangeRunStart.data();
    // Only the cells that take part change: the others hold nodata since the accumulation grid
    // was made or reset. A plain sum per cell: the order of the rows does not change any value.
#pragma omp parallel for schedule(static) if (static_cast <long long>(last - first + 1) * ncols > teval::kParallelCells) num_threads(teval::TeamSize(static_cast<long long>(last - first + 1) * ncols))
    for (int r = first; r <= last; ++r) {
        // __restrict promises that the two rows do not overlap, so Grid and Accumulation must be
        // different grids.
        double* __restrict a = acc[r];
        const double* __restrict x = in[r];
        for (std::size_t k = start[r - first]; k < start[r - first + 1]; ++k) {
            const int c1 = runs[k].last;
            if (mean) {
                // The sum so far is divided together with the last value: 2 and 4 added before, 6
                // now and 3 steps give (6 + 6) / 3 = 4.
                for (int c = runs[k].first; c <= c1; ++c) a[c] = (a[c] + x[c]) / steps;
            } else {
                for (int c = runs[k].first; c <= c1; ++c) a[c] += x[c];
            }
        }
    }
}

// Meant for a model step without an exchange: it only adds, also for Mean, whose division waits
// for WriteExchangeStatistics. That method adds and counts its own step, so calling both for one
// step would count it twice.
void defaultini::AccumulateExchangeGrids() {
    for (ExternalWriteGrid& w : WriteGrids) {
        const ExchangeCode k = ClassifyExchangeCode(w.WriteCode);
        if (k.Accumulates()) AccumulateGrid(w, false);
    }
    for (ExternalStatistic& s : ExchangeStatistics) {
        if (!s.Bound || !ClassifyExchangeCode(s.WriteCode).Accumulates() || !s.Link.CurrentValues) continue;
        for (int64_t c = 1; c < s.Link.ColumnBound; ++c) s.Sums[static_cast<std::size_t>(c)] += s.Link.CurrentValues[c];
    }
    ++ExchangeStepCount;
}

// With several processes every rank has to call this, in the same order, since the parts are
// gathered; only rank 0 writes. The gathered copy belongs to this method and is freed on the error
// path too, before the exception goes on.
void defaultini::WriteExchangeGrid(const std::string& name, int index, double** grid) {
    if (ProcessCount > 1) {
        double** copy = MPIGatherGridCopy(index, grid);
        if (Rank == 0 && copy) {
            try {
                WriteGridFile(name, copy, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
            } catch (...) {
                FreeMatrix(copy, 1, nrows, 1, ncols, nrows);
                throw;
            }
            FreeMatrix(copy, 1, nrows, 1, ncols, nrows);
        }
        return;
    }
    WriteGridFile(name, grid, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
}

// Closes an interval: the current step is counted first, so that means divide by a number that
// includes it, then grids and tables are written, and sums and means start again. Running totals
// are not reset; at the end of a day, month or year a second, dated copy is written when the code
// asks for it.
void defaultini::WriteExchangeStatistics(int hour, int day, int month, int year, bool hourEnded, bool dayEnded,
                                         bool monthEnded, bool yearEnded) {
    (void)hourEnded;
    ++ExchangeStepCount;
    for (ExternalWriteGrid& w : WriteGrids) {
        const int index = FindGridIndex(w.InternalName, 0);
        const ExchangeCode k = ClassifyExchangeCode(w.WriteCode);
        double** out = w.Grid;
        if (k.sum || k.total || k.mean) {
            AccumulateGrid(w, k.mean);
            out = w.Accumulation;
        }
        WriteExchangeGrid(w.FileName, index, out);
        if (k.total) {
            if (dayEnded && k.daily)
                WriteExchangeGrid(RunningTotalName(w.FileName, 'D', year, month, day), index, w.Accumulation);
            if (monthEnded && k.monthly)
                WriteExchangeGrid(RunningTotalName(w.FileName, 'M', year, month, day), index, w.Accumulation);
            if (yearEnded && k.yearly)
                WriteExchangeGrid(RunningTotalName(w.FileName, 'Y', year, month, day), index, w.Accumulation);
        }
        // Only after the writes, as out still points to the accumulation.
        if (k.sum || k.mean) ResetAccumulation(w.Accumulation);
    }
    if (Rank == 0)
        for (ExternalStatistic& s : ExchangeStatistics) WriteStatisticTable(s, hour, day, month, year);
    // Comes last because WriteStatisticTable still divides by the count.
    ExchangeStepCount = 0;
}

// Adds the current values itself when the code accumulates, so it may run only once per exchange.
// A statistic without current values gets a table with its heading and an average of 0.
void defaultini::WriteStatisticTable(ExternalStatistic& s, int hour, int day, int month, int year) {
    const ExchangeCode k = ClassifyExchangeCode(s.WriteCode);
    const double steps = ExchangeStepCount > 0 ? ExchangeStepCount : 1;
    std::ostringstream out;
    // The classic locale gives a decimal point and no digit grouping, whatever locale the program
    // has set.
    out.imbue(std::locale::classic());
    out << "date: " << Padded(year, 4) << "-" << Padded(month, 2) << "-" << Padded(day, 2) << "\n";
    out << "hour: " << Padded(hour, 2) << "h\n";
    const std::string& label = s.Link.Label;
    out << (label.size() > kLabelLimit ? label.substr(0, kLabelLimit) + "..." : label) << "; " << ZoneCount
        << " zones\n";
    double average = 0;
    const double* current = s.Link.CurrentValues;
    for (int64_t c = 1; s.Bound && current && c < s.Link.ColumnBound; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        const double area = s.Link.AreaFractions ? s.Link.AreaFractions[c] : 0.0;
        const uint64_t code = s.Link.ZoneCodes ? s.Link.ZoneCodes[c] : 0;
        double value = current[c];
        if (k.Accumulates()) {
            s.Sums[i] += current[c];
            value = k.mean ? s.Sums[i] / steps : s.Sums[i];
            // Uses the undivided sums and so comes before they are cleared; a mean is divided
            // once, after the loop. Area shares 0.25 and 0.75 with sums 4 and 8 over 2 steps give
            // (1 + 6) / 2 = 3.5.
            average += area * s.Sums[i];
            if (k.sum || k.mean) s.Sums[i] = 0;
        } else {
            average += area * value;
        }
        out << code << "\t" << value << "\n";
    }
    if (k.mean) average /= steps;
    out << "average\t" << average << "\n";

    std::string path = s.FileName;
    MakeFullPath(OutputDirectory, path);
    const std::string text = out.str();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) ThrowFatal(msg, "error opening \n" + path, 15);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Flushing before the close brings out a failure held back in the buffer, which is then
    // reported as a write error and not as a failed close.
    const bool flushed = std::fflush(f) == 0;
    if (!written || !flushed) {
        std::fclose(f);
        ThrowFatal(msg, "write error " + path + " ! (" + std::to_string(errcode::WriteError) + ")",
                   errcode::WriteError);
    }
    if (std::fclose(f) != 0) ThrowFatal(msg, "cannot close " + path, 16);
}

// Takes the grids one by one: after a grid is read, rank 0 renames, deletes or leaves its file
// according to the code. Returns the own rank, so 0 on rank 0.
int defaultini::ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour) {
    for (ExternalReadGrid& g : ReadGrids) {
        try {
            ReadGridFile(g.FileName, g.Grid, g.FillCode, 0, 1, 0.0, 1, 1, 0, 1);
        } catch (const ModelError&) {
            // Caught ahead of the general handler, so that a model error goes on unchanged.
            throw;
        } catch (const std::exception&) {
            ThrowFatal(msg, "error reading external grid " + g.FileName, kExternalRead);
        }
        if (Rank != 0) continue;
        const std::string path = CompleteGridPath(g.FileName, InputDirectory);
        if (g.RenameCode == 1) {
            // a rename never replaces a file: the count goes up until the name is free
            ++RenameCount;
            std::string target = RenamedGridName(path, year, month, day, hour, RenameCount);
            while (!RenameNoReplace(path, target)) {
                // Only a taken name is worth another try; other errors are fatal. RenameCount is
                // not set back between grids, so their numbers keep rising.
                if (errno != EEXIST)
                    ThrowFatal(msg, "error renaming external grid " + path + " nach " + target, kExternalRemove);
                ++RenameCount;
                target = RenamedGridName(path, year, month, day, hour, RenameCount);
            }
        } else if (g.RenameCode == 0) {
            if (std::remove(path.c_str()) != 0)
                ThrowFatal(msg, "error deleting external grid " + path, kExternalRemove);
        }
    }
    if (Rank != 0) return Rank;
    // The semaphore file goes last, once each grid has been read and its file dealt with; removed
    // earlier, it would signal the end while grids are still in use.
    if (std::remove(SemaphoreFileName.c_str()) != 0) {
        const std::clock_t start = std::clock();
        while (std::clock() - start < 100) {
        }
        if (std::remove(SemaphoreFileName.c_str()) != 0)
            ThrowFatal(msg, "error deleting semaphore file " + SemaphoreFileName, kExternalRead);
    }
    return 0;
}

// The accumulation grids are raw pointers made in GetCouplingParameters and must be freed before
// clear drops them. The pointers to registry grids and to the link table are only forgotten, as
// their memory was not allocated by the coupling.
void defaultini::ReleaseCoupling() {
    ExchangeRuns.clear();
    ExchangeRunStart.clear();
    for (ExternalWriteGrid& w : WriteGrids)
        if (w.Accumulation) FreeMatrix(w.Accumulation, 1, nrows, 1, ncols, nrows);
    WriteGrids.clear();
    ReadGrids.clear();
    ExchangeStatistics.clear();
    ExchangeLinks = nullptr;
    ExchangeLinkSlots = 0;
    SemaphoreFileName.clear();
    InformSemaphoreFileName.clear();
    InformSemaphoreContent.clear();
}
