// Output of registered grids and stacks at the times their write codes ask for, with the sum, mean,
// extreme and vegetation-period grids kept for them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "framework/gridfileio.h"
#include "framework/gridformat.h"
#include "framework/modelobject.h"
#include "framework/rowteam.h"

namespace gio = teval::gridio;

namespace {

// The period statistics of a row: the same operations per cell in every build, in loops that
// vectorise, wider where the processor allows.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TEVAL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TEVAL_WIDE_VECTORS
#endif

// A cell counts when it lies inside the basin and, with process regions, in this process's region.
template <bool kRegions>
inline bool Counts(const double* zone, const double* regions, int rank, double nodata, int c) {
    return zone[c] > nodata && (!kRegions || regions[c] == rank);
}

template <bool kRegions>
TEVAL_WIDE_VECTORS void SumRow(const double* zone, const double* regions, int rank, const double* g, double* s,
                               double* n, int c0, int c1, double nodata, double valid) {
    for (int c = c0; c <= c1; ++c) {
        const bool in = Counts<kRegions>(zone, regions, rank, nodata, c);
        const double x = g[c];
        const bool take = in && x > valid;
        const double sc = s[c], nc = n[c];
        s[c] = in ? (take ? sc + x : sc) : nodata;
        n[c] = take ? nc + 1 : nc;
    }
}

template <bool kRegions>
TEVAL_WIDE_VECTORS void MinRow(const double* zone, const double* regions, int rank, const double* g, double* lo,
                               int c0, int c1, double nodata, double valid) {
    for (int c = c0; c <= c1; ++c) {
        const double x = g[c], m = lo[c];
        lo[c] = Counts<kRegions>(zone, regions, rank, nodata, c) && x > valid && (!(m > valid) || x < m) ? x : m;
    }
}

template <bool kRegions>
TEVAL_WIDE_VECTORS void MaxRow(const double* zone, const double* regions, int rank, const double* g, double* hi,
                               int c0, int c1, double nodata, double valid) {
    for (int c = c0; c <= c1; ++c) {
        const double x = g[c], m = hi[c];
        hi[c] = Counts<kRegions>(zone, regions, rank, nodata, c) && x > valid && (!(m > valid) || x > m) ? x : m;
    }
}

// Where the current model date stands.
struct Moment {
    bool endReached = false;  // the end date is reached
    bool endOfDay = false;    // the current step ends at midnight
    bool endOfMonth = false;
    bool endOfYear = false;
};

Moment MomentOf(const ModelDate& d, int64_t endKey, double stepHours) {
    Moment m;
    m.endReached = DateKey(d) >= endKey;
    // whole minutes: an hour fraction such as 1/60 * 60 must not fall short of the minute
    const int64_t stepMinutes = std::llround(60.0 * stepHours);
    // the step ends at midnight whether its stamp marks its start or its end (00:00 of the next day)
    const int64_t end = d.hour * 60 + d.minute + stepMinutes;
    m.endOfDay = ((end % 1440) + 1440) % 1440 == 0;
    if (!m.endOfDay) return m;
    // the day that ends: the date of the step's last minute, a day before or after the stamp's
    int64_t day = d.day, month = d.month, year = d.year;
    const int64_t shift = end > 0 ? (end - 1) / 1440 : -((1 - end + 1439) / 1440);
    if (shift < 0) {
        for (int64_t n = shift; n < 0; ++n)
            if (--day < 1) {
                if (--month < 1) {
                    month = 12;
                    --year;
                }
                day = DaysInMonth(month, year);
            }
    } else {
        for (int64_t n = 0; n < shift; ++n)
            if (++day > DaysInMonth(month, year)) {
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
    }
    m.endOfMonth = day == DaysInMonth(month, year);
    m.endOfYear = day == 31 && month == 12;
    return m;
}

// The directory part of a name (up to and including its last "/") and its base (the file part up to its
// first ".").
struct NameParts {
    std::string dir, base;
};

NameParts SplitName(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    NameParts p;
    if (slash != std::string::npos) p.dir = name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    p.base = file.substr(0, file.find('.'));
    return p;
}

long long L(int64_t v) { return static_cast<long long>(v); }

std::string RepeatSuffix(int64_t repeat) { return repeat > 0 ? gio::Format("_%.03lld", L(repeat)) : std::string(); }

std::string DatedGridName(const std::string& outName, const ModelDate& d, int64_t repeat) {
    const NameParts p = SplitName(outName);
    return p.dir + p.base +
           gio::Format("_%04lld%02lld%02lld.%02lld%02lld", L(d.year), L(d.month), L(d.day), L(d.hour), L(d.minute)) +
           RepeatSuffix(repeat);
}

// The whole base is kept, so that stacks whose names share their first letters stay apart.
std::string DatedStackName(const std::string& fileName, const ModelDate& d, int64_t repeat) {
    const NameParts p = SplitName(fileName);
    return p.dir + p.base + gio::Format("_%04lld%02lld%02lld.%03lld", L(d.year), L(d.month), L(d.day), L(d.hour)) +
           RepeatSuffix(repeat);
}

// Sum (period 1..4) or mean (5..8) over the run, a year, a month or a day.
std::string SumName(const std::string& source, int period, const ModelDate& d) {
    const NameParts p = SplitName(source);
    const bool mean = period >= 5;
    const char* ending = mean ? ".mit" : ".sum";
    switch ((period - 1) % 4) {
        case 0:
            return p.dir + p.base + ending;
        case 1:
            return p.dir + p.base + gio::Format("_%02lld00", L(d.year % 100)) + ending;
        case 2:
            return p.dir + p.base + gio::Format("_%04lld%02lld", L(d.year), L(d.month)) + ending;
        default:
            return p.dir + p.base +
                   gio::Format("_%02lld%02lld.%02lld%c", L(d.year % 100), L(d.month), L(d.day), mean ? 'm' : 's');
    }
}

std::string EndingName(const std::string& source, const char* ending) {
    const NameParts p = SplitName(source);
    return p.dir + p.base + ending;
}

std::string VegetationName(const std::string& source, int kind, const ModelDate& d) {
    const NameParts p = SplitName(source);
    return p.dir + p.base + gio::Format("_%04lld_vegper", L(d.year % 100)) + (kind == 2 ? ".mit" : ".sum");
}

// Whether a sum or mean period closes at this call.
bool PeriodCloses(int period, const Moment& m) {
    if (period < 1 || period > 8) return false;
    switch ((period - 1) % 4) {
        case 0:
            return m.endReached;
        case 1:
            return m.endOfYear;
        case 2:
            return m.endOfMonth;
        default:
            return m.endOfDay;
    }
}

// The repeat count of a dated write: the dated writes of an entry at the same date (down to the
// minute, or down to the hour where the name shows no minutes) are numbered from 1.
int64_t NextRepeat(int64_t& count, int64_t* lastDate, const ModelDate& d, bool withMinute) {
    const int64_t now[5] = {d.year, d.month, d.day, d.hour, d.minute};
    const bool same = std::equal(now, now + (withMinute ? 5 : 4), lastDate);
    count = same ? count + 1 : 0;
    std::copy(now, now + 5, lastDate);
    return count;
}

// The layer of a land-use grid an entry refers to: the text after "_Layer_" in its output name, up to
// the next "."; "1" without it.
std::string LayerText(const std::string& outName) {
    const std::string mark = "_Layer_";
    const std::size_t at = outName.find(mark);
    if (at == std::string::npos) return "1";
    const std::size_t from = at + mark.size();
    const std::size_t dot = outName.find('.', from);
    return outName.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
}

struct GridDeleter {
    void operator()(double** g) const { teval::memory::FreeGrid(g); }
};
using OwnedGrid = std::unique_ptr<double*, GridDeleter>;

// One output call of one registry entry.
class EntryOutput {
public:
    EntryOutput(modelobject& mo, int index, bool ownCells)
        : mo_(mo),
          e_((*mo.Registry)[index]),
          own_(ownCells),
          zone_((*mo.Registry)[1].Grid),
          moment_(MomentOf(mo.CurrentDate, mo.EndDateKey, mo.GetIntervalEndShift())) {
        firstRow_ = static_cast<int>(std::max<int64_t>(e_.StatFirstRow, 1));
        lastRow_ = static_cast<int>(std::min<int64_t>(e_.StatLastRow, mo.nrows));
        valid_ = mo.nodata + 1;
        // the statistic grids have the columns of the object that registered the entry
        cols_ = e_.StatCols > 0 ? std::min(mo.ncols, e_.StatCols) : mo.ncols;
    }

    void CopyStackLevel();
    void AccumulateSum();
    void AccumulateExtremes();
    void VegetationPeriod();
    void WriteGrid();
    void WriteExtremes();
    void WriteSum();

private:
    // Whether the cells of one row count: inside the basin, with a row of the grid, and on this
    // process when only the own cells count. A row without zone holds no counted cell.
    struct CountedRow {
        const double* zone;
        const double* regions;
        double nodata;
        int rank;
        bool operator()(int c) const { return zone && zone[c] > nodata && (!regions || regions[c] == rank); }
    };
    // Calls f(r, c, counted) for every cell of the statistic window, rows in parallel; f must not throw.
    template <typename F>
    void ForEachCell(F f) const;
    // Calls f(r, first column, last column, counted) for every row of the statistic window.
    template <typename F>
    void ForEachRow(F f) const;
    bool Valid(double x) const { return x > valid_; }
    void LookUpVegetationGrids();
    // Writes grid under each name. Only process 0 writes.
    void WriteWhole(const std::vector<std::string>& names, double** grid, bool inDomain);
    // The rows of grid with nodata in the cells that lie in no process's region ("MPIRegions"
    // nodata): a row holding such a value is a copy in cut, the others are the grid's own rows.
    double** OutsideDomainAsNodata(double** grid, std::vector<double*>& rows,
                                   std::vector<std::vector<double>>& cut) const;

    modelobject& mo_;
    GridRegistryEntry& e_;
    bool own_;
    double** zone_;
    Moment moment_;
    int firstRow_ = 1, lastRow_ = 0;
    int cols_ = 0;
    double valid_ = 0;  // values must lie above this to count
};

template <typename F>
void EntryOutput::ForEachCell(F f) const {
    ForEachRow([&](int r, int c0, int c1, const CountedRow& counted) {
        for (int c = c0; c <= c1; ++c) f(r, c, counted(c));
    });
}

template <typename F>
void EntryOutput::ForEachRow(F f) const {
    const int ncols = cols_;
    const long long cells = static_cast<long long>(std::max(0, lastRow_ - firstRow_ + 1)) * ncols;
    const bool regionsApply = own_ && mo_.MPIRegions;
    teval::ForEachRowStatic(firstRow_, lastRow_, teval::TeamSize(cells), [&](int r) {
        int c0 = 1, c1 = ncols;
        if (mo_.RowExtents) {
            c0 = std::max(mo_.RowExtents[r].first, 1);
            c1 = std::min(mo_.RowExtents[r].last, ncols);
        }
        // the row pointers are looked up once a row, not once a cell
        CountedRow counted;
        counted.zone = zone_ && e_.Grid[r] ? zone_[r] : nullptr;
        counted.nodata = mo_.nodata;
        counted.regions = regionsApply ? mo_.MPIRegions[r] : nullptr;
        counted.rank = mo_.Rank;
        if (regionsApply && !counted.regions) counted.zone = nullptr;
        f(r, c0, c1, counted);
    });
}

void EntryOutput::CopyStackLevel() {
    if (!e_.Stack || e_.SeparateGrid != 0 || e_.Levels < 1) return;
    if (!(e_.SumMeanPeriod > 0 || e_.MinFlag > 0 || e_.MaxFlag > 0)) return;
    double** grid = e_.Grid;
    double*** stack = e_.Stack;
    ForEachCell([&](int r, int c, bool counted) {
        if (counted && stack[r]) grid[r][c] = stack[r][c][1];
    });
}

void EntryOutput::AccumulateSum() {
    if (!e_.SumGrid || !e_.CountGrid) return;
    double** grid = e_.Grid;
    double** sum = e_.SumGrid;
    double** count = e_.CountGrid;
    const double nodata = mo_.nodata, valid = valid_;
    ForEachRow([&](int r, int c0, int c1, const CountedRow& counted) {
        double* s = sum[r];
        if (!counted.zone) {
            for (int c = c0; c <= c1; ++c) s[c] = nodata;
            return;
        }
        const double* g = grid[r];
        double* n = count[r];
        if (counted.regions)
            SumRow<true>(counted.zone, counted.regions, counted.rank, g, s, n, c0, c1, nodata, valid);
        else
            SumRow<false>(counted.zone, nullptr, 0, g, s, n, c0, c1, nodata, valid);
    });
}

void EntryOutput::AccumulateExtremes() {
    double** grid = e_.Grid;
    double** mins = e_.MinFlag == 1 ? e_.MinGrid : nullptr;
    double** maxs = e_.MaxFlag == 1 ? e_.MaxGrid : nullptr;
    const double nodata = mo_.nodata;
    if (!e_.StatisticsStarted) {
        // nodata until a cell's first valid value
        ForEachCell([&](int r, int c, bool) {
            if (mins) mins[r][c] = nodata;
            if (maxs) maxs[r][c] = nodata;
        });
        e_.StatisticsStarted = 1;
    }
    if (!mins && !maxs) return;
    const double valid = valid_;
    ForEachRow([&](int r, int c0, int c1, const CountedRow& counted) {
        if (!counted.zone) return;
        const double* g = grid[r];
        double* lo = mins ? mins[r] : nullptr;
        double* hi = maxs ? maxs[r] : nullptr;
        const double* regions = counted.regions;
        const int rank = counted.rank;
        if (lo) {
            if (regions)
                MinRow<true>(counted.zone, regions, rank, g, lo, c0, c1, counted.nodata, valid);
            else
                MinRow<false>(counted.zone, nullptr, 0, g, lo, c0, c1, counted.nodata, valid);
        }
        if (hi) {
            if (regions)
                MaxRow<true>(counted.zone, regions, rank, g, hi, c0, c1, counted.nodata, valid);
            else
                MaxRow<false>(counted.zone, nullptr, 0, g, hi, c0, c1, counted.nodata, valid);
        }
    });
}

void EntryOutput::LookUpVegetationGrids() {
    const std::string layer = LayerText(e_.OutName ? *e_.OutName : std::string());
    struct Wanted {
        double** GridRegistryEntry::*field;
        const char* stem;
    } wanted[] = {{&GridRegistryEntry::VegetationStartGrid, "VegetationStart"},
                  {&GridRegistryEntry::VegetationStopGrid, "VegetationStop"},
                  {&GridRegistryEntry::VegetationDurationGrid, "VegetationDuration"}};
    for (const Wanted& w : wanted)
        if (!(e_.*w.field)) e_.*w.field = (*mo_.Registry)[mo_.GetGridIndex(w.stem + layer)].Grid;
}

void EntryOutput::VegetationPeriod() {
    if (!e_.VegetationGrid) return;
    LookUpVegetationGrids();
    double** start = e_.VegetationStartGrid;
    double** stop = e_.VegetationStopGrid;
    double** duration = e_.VegetationDurationGrid;
    double** grid = e_.Grid;
    double** veg = e_.VegetationGrid;
    const double nodata = mo_.nodata;
    if (start && stop) {
        ForEachCell([&](int r, int c, bool counted) {
            if (!counted) {
                veg[r][c] = nodata;
            } else if (start[r] && stop[r] && start[r][c] >= 0 && stop[r][c] <= 0 && Valid(grid[r][c])) {
                veg[r][c] += grid[r][c];
            }
        });
    }
    if (e_.VegetationWriteFlag == 1) {
        e_.VegetationWriteFlag = 0;
        const std::string name = VegetationName(e_.VegetationFileName, e_.VegetationPeriod, mo_.CurrentDate);
        if (e_.VegetationPeriod == 2) {
            // the mean goes to a copy: the sum runs on until the reset day
            OwnedGrid mean(mo_.matrix(firstRow_, std::max(firstRow_, lastRow_), 1, mo_.ncols, mo_.nrows));
            double** m = mean.get();
            for (int r = firstRow_; r <= lastRow_; ++r) std::copy(veg[r], veg[r] + cols_ + 1, m[r]);
            ForEachCell([&](int r, int c, bool counted) {
                if (!counted) return;
                const double d = duration && duration[r] ? duration[r][c] : 0;
                // a cell without a step in the vegetation period has no mean
                m[r][c] = d > 0 ? veg[r][c] / d : nodata;
            });
            WriteWhole({name}, m, true);
        } else {
            WriteWhole({name}, veg, true);
        }
    }
    if (e_.VegetationResetFlag == 1) {
        ForEachCell([&](int r, int c, bool counted) { veg[r][c] = counted ? 0 : nodata; });
        e_.VegetationResetFlag = 0;
    }
}

void EntryOutput::WriteGrid() {
    const int timing = e_.WriteTiming;
    bool due = false;
    switch (timing) {
        case 1:
        case 2:
        case 8:
            due = true;
            break;
        case 3:
            due = moment_.endReached;
            break;
        case 4:
        case 5:
            due = moment_.endOfDay;
            break;
        case 6:
            due = moment_.endOfMonth;
            break;
        case 7:
            due = moment_.endOfYear;
            break;
        default:
            break;
    }
    if (!due || !e_.OutName) return;
    const std::string& outName = *e_.OutName;
    std::vector<std::string> names;
    if (timing == 8) {
        names.push_back(outName + ".filled");
    } else if (timing == 1 || timing == 3 || timing == 4) {
        names.push_back(outName);
    } else {
        names.push_back(DatedGridName(outName, mo_.CurrentDate, NextRepeat(e_.RepeatCount, e_.LastWriteDate, mo_.CurrentDate, true)));
    }
    if (moment_.endReached && timing != 1 && timing != 3 && timing != 4) names.push_back(outName);
    WriteWhole(names, e_.Grid, false);
}

void EntryOutput::WriteExtremes() {
    if (!moment_.endReached) return;
    if (e_.MinFlag == 1 && e_.MinGrid) WriteWhole({EndingName(e_.MinFileName, ".min")}, e_.MinGrid, true);
    if (e_.MaxFlag == 1 && e_.MaxGrid) WriteWhole({EndingName(e_.MaxFileName, ".max")}, e_.MaxGrid, true);
}

void EntryOutput::WriteSum() {
    if (!e_.SumGrid || !e_.CountGrid || !PeriodCloses(e_.SumMeanPeriod, moment_)) return;
    double** sum = e_.SumGrid;
    double** count = e_.CountGrid;
    const bool mean = e_.SumMeanPeriod >= 5;
    const double nodata = mo_.nodata;
    ForEachCell([&](int r, int c, bool counted) {
        if (!counted) return;
        if (count[r][c] == 0) {
            sum[r][c] = nodata;  // no valid value in the whole period
        } else if (mean) {
            sum[r][c] /= count[r][c];
        }
    });
    WriteWhole({SumName(e_.SumFileName, e_.SumMeanPeriod, mo_.CurrentDate)}, sum, true);
    e_.StepCount = 0;
    ForEachCell([&](int r, int c, bool counted) {
        if (!counted) return;
        sum[r][c] = 0;
        count[r][c] = 0;
    });
}

double** EntryOutput::OutsideDomainAsNodata(double** grid, std::vector<double*>& rows,
                                            std::vector<std::vector<double>>& cut) const {
    double** regions = mo_.MPIRegions;
    if (!grid || !regions) return grid;
    const int nrows = mo_.nrows, ncols = mo_.ncols;
    const double nodata = mo_.nodata;
    rows.assign(grid, grid + nrows + 1);
    for (int r = 1; r <= nrows; ++r) {
        const double* row = grid[r];
        const double* region = regions[r];
        if (!row || !region) continue;
        int c = 1;
        while (c <= ncols && !(region[c] == nodata && row[c] != nodata)) ++c;
        if (c > ncols) continue;
        cut.emplace_back(row, row + ncols + 1);
        std::vector<double>& copy = cut.back();
        for (; c <= ncols; ++c)
            if (region[c] == nodata) copy[static_cast<std::size_t>(c)] = nodata;
        rows[static_cast<std::size_t>(r)] = copy.data();
    }
    return cut.empty() ? grid : rows.data();
}

void EntryOutput::WriteWhole(const std::vector<std::string>& names, double** grid, bool inDomain) {
    // the strips of all processes are gathered into one whole grid on process 0, which writes it
    double** whole = nullptr;
    if (own_ && mo_.ProcessCount > 1) whole = mo_.MPIGatherGridCopy(-1, grid);
    struct Release {
        modelobject& mo;
        double** g;
        ~Release() {
            if (g) mo.FreeMatrix(g, 1, mo.nrows, 1, mo.ncols, mo.nrows);
        }
    } release{mo_, whole};
    if (mo_.Rank != 0) return;
    if (whole) grid = whole;
    // gathered strips hold nodata outside the domain; a grid written as it is held (one process, or
    // the whole grid of process 0) gets the same there, so that every process count writes the same
    std::vector<double*> rows;
    std::vector<std::vector<double>> cut;
    if (!whole) grid = OutsideDomainAsNodata(grid, rows, cut);
    for (const std::string& name : names) {
        if (inDomain) {
            mo_.WriteGridFileInDomain(name, grid, mo_.WriteAsciiGrids, mo_.WriteDoubleGrids, mo_.WriteNetcdfGrids);
        } else {
            mo_.WriteGridFile(name, grid, mo_.WriteAsciiGrids, mo_.WriteDoubleGrids, mo_.WriteNetcdfGrids);
        }
    }
}

}  // namespace

void modelobject::WriteGridEntry(int index, int ownCells, bool skipStatistics) {
    if (!Registry || index < 1 || index > kRegistryFull || index >= Registry->size()) return;
    GridRegistryEntry& e = (*Registry)[index];
    if (e.WriteTiming == 0 && e.SumMeanPeriod == 0 && e.MinFlag == 0 && e.MaxFlag == 0 && e.VegetationPeriod == 0)
        return;
    if (!e.Grid) return;
    if (!MPIRegions)
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    if (!MPIHelper)
        if (int i = FindGridIndex("MPIHelper")) MPIHelper = (*Registry)[i].Grid;
    e.StepCount += 1;

    EntryOutput out(*this, index, ownCells != 0);
    out.CopyStackLevel();
    out.AccumulateSum();
    out.AccumulateExtremes();
    out.VegetationPeriod();
    out.WriteGrid();
    if (skipStatistics) return;
    out.WriteExtremes();
    out.WriteSum();
}

void modelobject::WriteStackEntry(int index) {
    if (!Registry || index < 1 || index > kRegistryFull || index >= Registry->size()) return;
    GridRegistryEntry& e = (*Registry)[index];
    if (e.WriteTiming == 0 && e.SumMeanPeriod == 0) return;
    if (!e.Stack || !e.FileName) return;
    const Moment m = MomentOf(CurrentDate, EndDateKey, GetIntervalEndShift());
    bool due = false;
    switch (e.WriteTiming) {
        case 1:
        case 2:
            due = true;
            break;
        case 3:
            due = m.endReached;
            break;
        case 4:
        case 5:
            due = m.endOfDay;
            break;
        default:
            break;
    }
    if (!due) return;
    const bool dated = e.WriteTiming == 2 || e.WriteTiming == 5;
    const std::string& fileName = *e.FileName;
    const std::string name =
        dated ? DatedStackName(fileName, CurrentDate, NextRepeat(e.StackRepeatCount, e.StackLastWriteDate, CurrentDate, false)) : fileName;
    // binary stacks are written by all processes together; for the other forms the strips are gathered
    // into one whole stack on process 0, which writes it
    double*** stack = e.Stack;
    const bool collective = !WriteAsciiGrids && !WriteNetcdfGrids;
    double*** whole = ProcessCount > 1 && !collective ? MPIGatherStackCopy(index, nullptr) : nullptr;
    struct Release {
        modelobject& mo;
        double*** s;
        ~Release() {
            if (s) mo.Free3DMatrix(s, 1, mo.nrows);
        }
    } release{*this, whole};
    if (whole) stack = whole;
    WriteStackFile(name, stack, e.Levels, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
    if (dated && m.endReached)
        WriteStackFile(fileName, stack, e.Levels, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
}
