// The interpolation of one step: the record in use onto every own cell of the result grid, then
// scaling, limits, scenario and scaling grid, the response-unit copies and the zone statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/gridformat.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "meteo/meteoint.h"

using teval::meteo::StationFile;

// The per-cell helpers of this file are inlined into the cell loop: as calls they cost a third of the step.
#if defined(__GNUC__)
#define TEVAL_FLATTEN __attribute__((flatten))
#else
#define TEVAL_FLATTEN
#endif

namespace {

// Prints day.month.year hour:minute without zero padding, so five past seven on 3 January 2001
// reads "3.1.2001 7:5". The arguments come the other way round, minute first.
std::string DateText(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " + std::to_string(hour) +
           ":" + std::to_string(minute);
}

// Files in kelvin and in °F both hold station temperatures outside [low, high] °C (66.9 °F is 19.39 °C,
// 270.56 K is -2.59 °C): the question names both, and the °C of each unit the value fits.
std::string AirUnitQuestion(double t, double low, double high) {
    std::string fits;
    // Appends one unit's reading to fits if its °C value lies in [low, high]. The first entry
    // opens the bracket that the return statement closes, so the bracket appears only when at
    // least one unit fits.
    auto fit = [&](double celsius, const char* unit) {
        // Written as a negation so that a NaN is turned away as well.
        if (!(celsius >= low && celsius <= high)) return;
        fits += std::string(fits.empty() ? " (" : ", ") + teval::RangeNumber(t) + " " + unit + " would be " +
                teval::RangeNumber(std::round(celsius * 100) / 100 + 0.0) + " °C";  // + 0.0: no "-0"
    };
    fit(t - 273.15, "K");
    fit((t - 32) * 5 / 9, "°F");
    return "is it in kelvin or in °F" + (fits.empty() ? std::string() : fits + ")") + "?";
}

}  // namespace

// ---- the step --------------------------------------------------------------------------------------

void meteointerpol::InterpolateStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    // Comes first, so that a step with the wrong date ends before a grid, a cache or a counter is
    // touched.
    CheckStepDate(minute, hour, day, month, year);
    // Set-up done once, with the first step interpolated. The row extents, the zone grid, the
    // regions and the master grid are read here into tables and not looked at again for own cells,
    // so they must hold their final content by now.
    if (!StepBound) {
        // Index 0 means that no such grid was found; the member then keeps the pointer it had.
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
        if (int i = FindGridIndex("MPIHelper")) MPIHelper = (*Registry)[i].Grid;
        PrepareZoneIndex();
        // The per-row tables are indexed by the row number itself, hence LastRow + 1 entries;
        // std::max keeps one entry when the process has no rows.
        NoStation.assign(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, NoStationRow{});
        MissingCells.assign(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, MissingRow{});
        // Counts the cells inside the row extents, own or not: it is the size of OwnMask and the
        // base of the work estimates.
        OwnCellCount = 0;
        OwnStart.assign(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, 0);
        for (int r = FirstRow; r <= LastRow; ++r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            const int first = std::max(e.first, 1);
            // The offset is chosen so that OwnStart[r] + c is the index of cell (r, c). With two
            // full rows of 5 columns OwnStart[1] is -1 and OwnStart[2] is 4, so cell (1, 1) is
            // entry 0 and cell (2, 1) entry 5. The offset alone may thus be negative.
            OwnStart[static_cast<std::size_t>(r)] = OwnCellCount - first;
            OwnCellCount += std::max(0, std::min(e.last, ncols) - first + 1);
        }
        // every sub-model has looked up its inputs when the first step is interpolated
        Read = !Registry || (*Registry)[ResultIndex].LookedUp;
        JudgeAir = IsTemperature(ModuleName);
        // Sized only for an input judged as air temperature; code that touches AirCells has to ask
        // JudgeAir first.
        if (JudgeAir) AirCells.assign(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, AirRow{});
        // The answers of OwnCell are kept as one byte per cell, so the cell loops test a byte
        // instead of up to three grids.
        OwnMask.assign(static_cast<std::size_t>(OwnCellCount), 0);
        for (int r = FirstRow; r <= LastRow; ++r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c)
                OwnMask[static_cast<std::size_t>(OwnStart[static_cast<std::size_t>(r)] + c)] = OwnCell(r, c) ? 1 : 0;
        }
        StepBound = true;
    }
    WriteProgressLine(minute, hour, day, month, year);
    // The scenario values have to be ready before the cell loop, whose threads only read them.
    // Methods 5 and 6 take a grid per month, the others a value per scenario row that is renewed
    // each step.
    if (Section.SzenUse == 1) {
        if (Section.SzenMeth == 5 || Section.SzenMeth == 6) {
            const int m = teval::meteo::FoldMonth(month);
            // The file is read again only when the folded month changes, not at each step.
            if (m != ScenarioMonth) {
                ScenarioMonth = m;
                ReadScenarioGrid(m);
            }
        } else {
            UpdateScenarioDay(day, month);
        }
    }
    SplinePass();
    // Method 9 puts the raw grid straight into ResultGrid, and the cell loop then finishes it in
    // place; the read therefore has to precede the loop.
    if (Section.Method == 9) ReadGridOfStep();
    // KeepsPreviousGrid, the work estimate and PrepareIdwCache below read Valid[0], so this call
    // must stay ahead of them.
    CollectValidStations();
    CheckFractionStations();
    CheckAirStations();

    // A kept step skips the loop and its checks, since the cells were finished and judged in an
    // earlier step. The copies to the units and the statistics below still run, so the step is
    // counted with the old grid.
    if (!KeepsPreviousGrid()) {
        int failure = 0;
        // Held in a local so that the allocation before the loop and the report after it follow
        // the same answer, whatever changes in between.
        const bool fractionCells = Section.Method == 9 && FractionCheckDue();
        if (fractionCells) FractionCells.assign(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, FractionCell{});
        // The step's work: cells times stations in reach, where a cell searches or weighs stations.
        const bool plain = PlainMethod();
        // With 10,000 cells and 20 valid stations the work is 210,000, for a plain method 10,000;
        // TeamSize turns it into the number of threads.
        const int64_t work = OwnCellCount * (plain ? 1 : 1 + static_cast<int64_t>(Valid[0].Count()));
        // Has to run before the loop: the row threads read the weights without a lock. It also
        // clears Ready when the cache does not fit this step.
        PrepareIdwCache();
        // An exception must not leave an OpenMP region, so CellRow catches it and leaves its code
        // in failure; it is thrown again below, outside the loop.
        teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(work), [&](int r) { CellRow(r, plain, failure); });
        if (failure) throw ModelError(failure);
        ReportNoStation();
        // From here on ResultGrid holds computed cells, which is what KeepsPreviousGrid asks for
        // before it lets a later step keep them.
        GridComputed = true;
        // Missing cells are judged before air temperatures, so a run that has both ends with the
        // message on the missing value.
        CheckMissingCells();
        if (JudgeAir) CheckAirCells();
        if (fractionCells) ReportFractionCells();
    }
    // Cells of a response unit other than its master got nodata in the loop, because OwnCell
    // refuses them. They are filled here, after the checks and before the statistics need them.
    CopyMasters();
    // A held input is counted later by CountStatisticsTogether, which also lifts the hold.
    if (!StatisticsDeferred && !StatisticsHeld) CountStatistics(minute, hour, day, month, year);
}

// Looks for a recorded gap whose later date is the given one and describes the first found, in the
// order of the station files. An empty string means that no gap ends there or that the method uses
// no station files.
std::string meteointerpol::GapBefore(const ModelDate& after) const {
    if (!UsesStationFiles(Section.Method)) return "";
    for (int k = 0; k < StationFileCount && k < static_cast<int>(StationFiles.size()); ++k) {
        const StationFile& f = StationFiles[static_cast<std::size_t>(k)];
        for (const teval::meteo::GapNote& g : f.Warnings.Gaps)
            if (DateKey(g.After) == DateKey(after))
                return f.FileName + ", " + g.Where + ": " + teval::meteo::DateText(g.After) + " follows " +
                       teval::meteo::DateText(g.Before);
    }
    return "";
}

// Compares the date of this input with the model time and, on a difference, tries to name the gap
// in the data behind it. If the model time is 16:00 and this input stands at 14:00, the source
// jumped and its gap before 16:00 is sought; if this input stands at 18:00, its own gap before
// 18:00 is.
void meteointerpol::CheckStepDate(const ModelDate& date, const meteointerpol* timeSource) const {
    const ModelDate& d = CurrentDate;
    if (DateKey(d) == DateKey(date)) return;
    // The later of the two dates follows a gap: the model time's when the first input jumped over
    // rows this input holds, this input's own when its data lack the step.
    const bool sourceJumped = DateKey(date) > DateKey(d);
    // timeSource may be null; then no gap is found for a jump of the source, and the general date
    // error below applies.
    const meteointerpol* gapped = sourceJumped ? timeSource : this;
    const std::string gap = gapped ? gapped->GapBefore(sourceJumped ? date : d) : "";
    // Without a recorded gap the other overload reports the plain difference of the two dates, so
    // the text below is reached only with a gap to name.
    if (gap.empty()) CheckStepDate(date.minute, date.hour, date.day, date.month, date.year);
    const std::string source = timeSource ? "[" + timeSource->ModuleName + "]" : "the first meteorological input";
    const std::string step = teval::meteo::DateText(date), own = teval::meteo::DateText(d);
    ThrowFatal(msg,
               "gap in " + gap + ", more than one step: " +
                   (sourceJumped ? "the model time, taken from " + source + ", jumps to " + step + " over the step of " +
                                       own + " that [" + ModuleName + "] holds next"
                                 : "[" + ModuleName + "] has no row for the step of " + step +
                                       ", the model time taken from " + source) +
                   "; the run cannot interpolate a step that the data of an input lack (the inputs' data must "
                   "have the same steps)",
               52);
}

// The fallback check, field by field: a difference in minutes alone is enough to end the run. It
// uses the same error code as the gap message.
void meteointerpol::CheckStepDate(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) const {
    const ModelDate& d = CurrentDate;
    if (d.year == year && d.month == month && d.day == day && d.hour == hour && d.minute == minute) return;
    const std::string rule = "-----------------------------------------------------------------------------\n";
    ThrowFatal(msg,
               rule + "error in date columns of " + ModuleName +
                   "\n\nfirst Meteo data set (this is the set from which data is get:\n" +
                   DateText(minute, hour, day, month, year) + " h\n\nbut in " + ModuleName + ":\n" +
                   DateText(d.minute, d.hour, d.day, d.month, d.year) + " h\n\n" + rule,
               52);
}

void meteointerpol::WriteProgressLine(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    // an interval of 0 or less asks for no progress lines
    if (!msg || omp_in_parallel() || MessageInterval <= 0) return;
    // The end of the step in minutes since midnight. A step of one hour that starts at 5:00 gives
    // 300 + 60 = 360.
    const int64_t stepEnd = 60 * hour + static_cast<int64_t>(std::floor(minute + 60 * TimeStepHours));
    // The interval counts hours: with 6, the step ending at minute 360 is written and the one
    // ending at 420 is not. Steps that start in hour 0 are left out unless the interval is 1,
    // which writes each step.
    if (MessageInterval != 1 && !(stepEnd % (60 * static_cast<int64_t>(MessageInterval)) == 0 && hour != 0)) return;
    std::string line = ModuleName;
    // Pads on the left to 20 characters, so that the dates of inputs with shorter names line up.
    if (line.size() < 20) line.insert(0, 20 - line.size(), ' ');
    line += " " + std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
            std::to_string(hour);
    // Minutes are shown only for steps of 1 to 59 minutes; otherwise the hour is followed by ". h
    // ".
    line += (TimeStepMinutes >= 1 && TimeStepMinutes <= 59) ? ":" + std::to_string(minute) + " h " : ". h ";
    if (Section.SzenUse == 1) line += "using scenarios!";
    *msg << line << "[end-entry]";
}

void meteointerpol::UpdateScenarioDay(int64_t day, int64_t month) {
    auto& rows = Section.ScenarioRows;
    // Entry 0 is skipped because the rows count from 1. Column 15 receives the value of the day,
    // and GetScenarioValue reads it from there for the cells.
    for (std::size_t k = 1; k < rows.size(); ++k) rows[k][15] = teval::meteo::ScenarioDayValue(rows[k], day, month);
}

void meteointerpol::ReadGridOfStep() {
    // A marker in place of a file name asks for the grid of the last valid name; it is an error as
    // long as no grid has been read.
    const bool keep = GridList.CurrentName == teval::meteo::kKeepPreviousGrid;
    if (keep && GridList.LastValidName.empty())
        ThrowFatal(msg,
                   "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and no last "
                   "valid grid name present (i.e., simulation starts, when input list file contains -9999 only)",
                   1050);
    // the grid of the step before was scaled and clipped in place, so a kept grid is read again
    const std::string name = keep ? GridList.LastValidName : GridList.CurrentName;
    ReadGridFile(name, ResultGrid, 0, 0, 0, 0.0, 0, 1, 0, 0);
    // Stored only after the read, so it names the grid that ResultGrid was filled from. The later
    // messages on cells quote this name and not CurrentName, which may be the marker.
    GridList.LastValidName = name;
}

// Tells whether the step has nothing to compute from, and writes the warning when it does. The
// caller then leaves ResultGrid as it is, scaled and limited by an earlier step.
bool meteointerpol::KeepsPreviousGrid() {
    // the grid of no step before holds nothing to keep: its cells are computed, and their missing values
    // judged as those of any step
    if (!GridComputed) return false;
    const int m = Section.Method;
    std::string why;
    if (m == 2 || m == 10) {
        // A value below -Section.Nodata counts as missing, here as in the rest of the code: with a
        // Nodata of 9998, -9999 is missing. The intercept stands for the whole set of regression
        // parameters.
        if (Regression.Parameters.Intercept[1] < -Section.Nodata) why = "regression parameters";
    } else if (UsesStationFiles(m) && StationFiles[0].AllEqual && Valid[0].Count() == 0) {
        // AllEqual together with no valid station would make PlainRow write a FirstValidValue that
        // no station gave.
        why = "valid station values";
    }
    if (why.empty()) return false;
    if (msg)
        *msg << "WARNING: no " << why << " for " << ModuleName << " at "
             << DateText(CurrentDate.minute, CurrentDate.hour, CurrentDate.day, CurrentDate.month, CurrentDate.year)
             << ": the grid of the step before is kept"
             << "[end-entry]";
    return true;
}

// ---- the cell loop -----------------------------------------------------------------------------

bool meteointerpol::OwnCell(int row, int col) const {
    // A cell without a zone belongs to nobody. The next two tests apply only where their grid
    // exists: no region grid means that this process owns the cell.
    if (ZoneGrid[row][col] == nodata) return false;
    if (MPIRegions && MPIRegions[row][col] != Rank) return false;
    return !(HruSwitch && MasterHruGrid && MasterHruGrid[row][col] == nodata);
}

// Computes one row on one thread, by the first path that fits: cached weights for method 1, a
// plain row without station search, or cell by cell. Changes to how a cell is finished have to
// hold on all three paths, since the choice between them depends on the size and data of the step.
TEVAL_FLATTEN void meteointerpol::CellRow(int r, bool plain, int& failure) {
    try {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        double* out = ResultGrid[r];
        // A ready cache implies that the stations differ, so no plain row is missed by testing
        // this first.
        if (IdwCache.Ready && Section.Method == 1) {
            IdwRow(r, std::max(e.first, 1), std::min(e.last, ncols), out);
            return;
        }
        if (plain) {
            PlainRow(r, std::max(e.first, 1), std::min(e.last, ncols), out);
            return;
        }
        const unsigned char* own = OwnMask.data();
        const int64_t ownBase = OwnStart[static_cast<std::size_t>(r)];
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!own[ownBase + c]) {
                // Cells outside the own ones get nodata, also where an earlier step or the grid
                // read for method 9 left a value.
                out[c] = nodata;
                continue;
            }
            const double x = InterpolationX[r][c], y = InterpolationY[r][c];
            // Two coordinate pairs are passed: the interpolation coordinates x, y for station
            // weights, mesh and spline, and the map coordinates for regression and Thiessen.
            const double raw = CellValue(r, c, x, y, CoordX[r][c], CoordY[r][c], ElevationGrid[r][c]);
            out[c] = FinishCell(raw, r, c, x, y);
        }
    } catch (const ModelError& e) {
#pragma omp critical(meteo_cell_failure)
        // The lock is shared with the handler below, so one failure is kept however many rows
        // fail. The failing row stops at its cell while other rows go on; the step is given up
        // after the loop.
        if (!failure) failure = e.code();
    } catch (...) {
#pragma omp critical(meteo_cell_failure)
        if (!failure) failure = errcode::NonCodeException;
    }
}

// Works in two passes, with out as the buffer between them: the first fills it with raw weighted
// means, also for cells that are not own, and the second finishes own cells and sets the others to
// nodata.
void meteointerpol::IdwRow(int r, int first, int last, double* out) {
    // the sums of the row first, free of branches, so that the divisions of many cells overlap
    const IdwWeightCache& cache = IdwCache;
    const std::size_t n = static_cast<std::size_t>(cache.Count);
    const int64_t base = cache.RowStart[static_cast<std::size_t>(r)];
    const double* values = Valid[0].V.data();
    const double missing = MissingValue();
    for (int c = first; c <= last; ++c) {
        // base may be negative, as for OwnStart; only the sum with c is a valid index.
        const std::size_t i = static_cast<std::size_t>(base + c);
        out[c] = teval::meteo::InverseDistanceFromWeights(&cache.Weights[i * n], cache.Sums[i], values, cache.Count,
                                                          missing);
    }
    const double bound = Section.Nodata;
    const unsigned char* own = OwnMask.data();
    const int64_t ownBase = OwnStart[static_cast<std::size_t>(r)];
    for (int c = first; c <= last; ++c) {
        if (!own[ownBase + c]) {
            out[c] = nodata;
            continue;
        }
        const double x = InterpolationX[r][c], y = InterpolationY[r][c];
        // The raw value has to be taken out before the cell is overwritten: the missing test and
        // FinishCell both need it unscaled.
        const double raw = out[c];
        if (raw < -bound) WarnNoStation(r, x, y);
        out[c] = FinishCell(raw, r, c, x, y);
    }
}

// True where a cell needs no station search: a regression, a grid already read, or stations that
// agree. Method 12 is excluded from the last case because its lapse rate makes the value depend on
// the elevation. CellValue decides in the same order, so both have to change together.
bool meteointerpol::PlainMethod() const {
    const int m = Section.Method;
    return m == 2 || m == 10 || m == 9 || (m != 12 && StationFiles[0].AllEqual);
}

void meteointerpol::PlainRow(int r, int first, int last, double* out) {
    const int m = Section.Method;
    // Has to look before the row is scaled, because the values are changed in place and the report
    // quotes them as read.
    if (m == 9 && !FractionCells.empty()) NoteFractionCells(r, first, last, out);
    if (m == 2 || m == 10) {
        const teval::meteo::RegressionParameters& p = Regression.Parameters;
        const double bound = Section.Nodata, modelNodata = nodata;
        const double* X = CoordX[r];
        const double* Y = CoordY[r];
        const double* z = ElevationGrid[r];
        for (int c = first; c <= last; ++c)
            out[c] = teval::meteo::RegressionValue(p, bound, modelNodata, X[c], Y[c], z[c]);
    } else if (m != 9) {  // a grid of method 9 was read into out
        // One value for the whole row; KeepsPreviousGrid has already ruled out a step without a
        // valid station, except while no grid has been computed.
        const double v = FirstValidValue;
        for (int c = first; c <= last; ++c) out[c] = v;
    }
    const unsigned char* own = OwnMask.data();
    const int64_t ownBase = OwnStart[static_cast<std::size_t>(r)];
    const MeteoSection& s = Section;
    // Without scenario and scaling grid the finishing of FinishCell is written out here on local
    // copies. Factor, limits, missing test and air test must stay the same as in ScaledAndLimited
    // and FinishCell.
    if (s.SzenUse != 1 && !ScalingGrid) {
        const double factor = s.ScalingFactor, lower = s.LowerLimit, upper = s.UpperLimit;
        const double lowerValue = s.LowerReplacement, upperValue = s.UpperReplacement, outside = nodata;
        const double missing = -s.Nodata;
        const bool judge = JudgeAir;
        for (int c = first; c <= last; ++c) {
            const double v = out[c] * factor;
            // The lower limit wins over the upper one, as in ScaledAndLimited. Both comparisons
            // see the scaled value.
            const bool low = v < lower, high = v > upper;
            const double limited = low ? lowerValue : (high ? upperValue : v);
            // Missing is judged on the raw value, for scaling can hide it: -9999 times 0.1 is
            // -999.9, which a threshold near -9999 would take for valid.
            if (out[c] < missing && own[ownBase + c]) {
                out[c] = NoteMissing(r, c, low || high, limited);
                continue;
            }
            // The temperature is judged after the limits, so a value that a limit replaced is
            // judged by its replacement.
            if (judge && own[ownBase + c]) NoteAir(r, c, limited);
            out[c] = own[ownBase + c] ? limited : outside;
        }
        return;
    }
    // With a scenario or a scaling grid the cells go through FinishCell, which needs their
    // position.
    for (int c = first; c <= last; ++c)
        out[c] = own[ownBase + c] ? FinishCell(out[c], r, c, InterpolationX[r][c], InterpolationY[r][c]) : nodata;
}

void meteointerpol::WarnNoStation(int row, double x, double y) {
    if (!WarningSwitch || !msg) return;
    // each row belongs to one thread; the report comes after the loop, in row order
    NoStationRow& n = NoStation[static_cast<std::size_t>(row)];
    // Keeps the positions of the first kNamedNoStation cells of the row and only counts the rest.
    if (n.Count < kNamedNoStation) n.Cells[static_cast<std::size_t>(n.Count)] = {x, y};
    ++n.Count;
}

// Names at most kNamedNoStation cells over the rows of this process and adds one line with the
// total if there were more. With a bound of 5 and two rows of 3 and 4 cells, it names 3 and then
// 2, and the last line says 7.
void meteointerpol::ReportNoStation() {
    if (!WarningSwitch || !msg) return;
    const int m = Section.Method;
    const char* prefix = (m == 3 || m == 11) ? "WARNING: at x=" : "WARNING:  at x=";
    long long total = 0;
    for (NoStationRow& n : NoStation) {
        for (int k = 0; k < n.Count && k < kNamedNoStation && total + k < kNamedNoStation; ++k)
            *msg << prefix << n.Cells[static_cast<std::size_t>(k)][0]
                 << ", y=" << n.Cells[static_cast<std::size_t>(k)][1] << " "
                 << "no station within the specified search radius!"
                 << "[end-entry]";
        total += n.Count;
        // Cleared for the next step; the stored positions need no clearing, as the count says how
        // many hold.
        n.Count = 0;
    }
    if (total > kNamedNoStation)
        *msg << "WARNING: no station within the specified search radius for " << total << " cells of " << ModuleName
             << " at "
             << DateText(CurrentDate.minute, CurrentDate.hour, CurrentDate.day, CurrentDate.month, CurrentDate.year)
             << "[end-entry]";
}

// ---- fractions written as percentages ---------------------------------------------------------

const char* meteointerpol::FractionQuantity() const {
    // the names under which evapotranspiration, interception and snow look the inputs up
    if (ModuleName == "air_humidity" || ModuleName == "air_humidity_14") return "relative air humidity";
    if (ModuleName == "cloudiness") return "cloudiness";
    // Null marks an input that is no fraction; CheckFractionStations leaves on it.
    return nullptr;
}

// Call it only for an input that FractionQuantity names, since the name goes straight into the
// text. The flag is set even without a message stream, so processes that write nothing agree with
// the one that does.
void meteointerpol::WarnFraction(const std::string& where, double raw) {
    FractionWarned = true;
    if (!msg) return;
    const double factor = Section.ScalingFactor;
    *msg << "WARNING: [" << ModuleName << "] " << where << " at "
         << DateText(CurrentDate.minute, CurrentDate.hour, CurrentDate.day, CurrentDate.month, CurrentDate.year)
         << " holds " << raw << ", " << raw * factor << " after the scaling factor " << factor << ": above "
         << kFractionBound << ", while the " << FractionQuantity()
         << " is a fraction (1 = " << (ModuleName == "cloudiness" ? "overcast" : "saturated air")
         << "); percent values need the scaling factor 0.01. Further values of this input above " << kFractionBound
         << " are not reported"
         << "[end-entry]";
}

// Checks the station values as read, times the scaling factor and before the limits, at two
// levels. A humidity of kPercentBound or more ends the run at whichever step it appears; a value
// above kFractionBound only gives a warning, and only while that check is due.
void meteointerpol::CheckFractionStations() {
    const int m = Section.Method;
    // methods 6 and 8 combine the two files' values as intercepts and gradients
    if (!UsesStationFiles(m) || m == 6 || m == 8 || !FractionQuantity()) return;
    const StationFile& f = StationFiles[0];
    const double bound = Section.Nodata, factor = Section.ScalingFactor;
    // a humidity of 2 or more is a file in percent, not a datum: the upper limit would clamp every value to
    // saturated air and take the evapotranspiration with it
    if (ModuleName == "air_humidity" || ModuleName == "air_humidity_14")
        for (int i = 1; i <= f.StationCount; ++i) {
            const double v = f.Values[static_cast<std::size_t>(i)];
            // Skips missing values and, through the negated comparisons, NaN. A reading of 85
            // fails with the factor 1 but passes with 0.01, which makes it 0.85.
            if (!(v >= -bound) || !(v * factor >= kPercentBound)) continue;
            ThrowFatal(msg,
                       "error in station file " + f.FileName + ", line " + std::to_string(f.Line) +
                           ": the relative air humidity of station " + std::to_string(i) + " is " +
                           teval::RangeNumber(v * factor) + " (" + teval::RangeNumber(v) +
                           " as read, times the scaling factor " + teval::RangeNumber(factor) + " of [" + ModuleName +
                           "]): " + teval::RangeNumber(kPercentBound) +
                           " or more is no fraction (1 = saturated air); percent values need the scaling factor "
                           "0.01",
                       49);
        }
    if (!FractionCheckDue()) return;
    for (int i = 1; i <= f.StationCount; ++i) {
        const double v = f.Values[static_cast<std::size_t>(i)];
        if (v >= -bound && v * factor > kFractionBound) {
            WarnFraction("station " + std::to_string(i) + " of " + f.FileName, v);
            // One station is enough: the warning itself says that further values are not reported.
            return;
        }
    }
}

// Records the first own cell of the row above the bound, with its raw value. Each thread writes
// only the entry of its row, so no lock is needed.
void meteointerpol::NoteFractionCells(int r, int first, int last, const double* raw) {
    const double factor = Section.ScalingFactor;
    const unsigned char* own = OwnMask.data();
    const int64_t ownBase = OwnStart[static_cast<std::size_t>(r)];
    for (int c = first; c <= last; ++c)
        if (own[ownBase + c] && raw[c] * factor > kFractionBound) {
            FractionCells[static_cast<std::size_t>(r)] = {c, raw[c]};
            return;
        }
}

void meteointerpol::ReportFractionCells() {
    // the first cell in row order over all processes, with its value as read
    double first = std::numeric_limits<double>::infinity(), raw = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const FractionCell& f = FractionCells[static_cast<std::size_t>(r)];
        // Columns count from 1, so 0 marks a row without such a cell.
        if (f.Column == 0) continue;
        // Row and column in one number that grows in row order and can be split again: with 100
        // columns, row 3 and column 7 give 3 * 101 + 7 = 310, and 310 / 101 is 3 with remainder 7.
        first = static_cast<double>(r) * (ncols + 1) + f.Column;
        raw = f.Raw;
        break;
    }
    // PlainRow notes cells only while this table is not empty, so clearing it stops the search in
    // later steps.
    FractionCells.clear();
    if (ProcessCount > 1) {
        const double mine = first;
        // The maximum of the negated keys is the negated minimum. A process without a cell brings
        // infinity and so never wins over one that has a cell.
        first = -teval::parallel::AllReduceMaxDouble(-first);
        // Only the holder of the first cell offers its raw value; the others offer the lowest
        // double, so the maximum is the holder's value.
        raw = teval::parallel::AllReduceMaxDouble(mine == first ? raw : -std::numeric_limits<double>::max());
    }
    if (!std::isfinite(first)) return;
    const long long at = static_cast<long long>(first);
    // Reached by every process alike, so the flag set in WarnFraction stays equal on them.
    WarnFraction("the grid " + GridList.LastValidName + " at row " + std::to_string(at / (ncols + 1)) + ", column " +
                     std::to_string(at % (ncols + 1)),
                 raw);
}

// ---- air temperatures no air has ----------------------------------------------------------------

std::string meteointerpol::AirMethodText() const {
    // Describes what the cell values were made from, for the messages of CheckAirCells: the
    // method, the lapse rates in use and the scaling factor.
    const MeteoSection& s = Section;
    const int m = s.Method;
    auto rate = [](double v) { return teval::RangeNumber(v) + " K/m"; };
    std::string text = "interpolation method " + std::to_string(m);
    if (m == 12) {
        text += " with the lapse rate " + rate(s.LapseRate);
        // The bracket appears only when both settings lie above -9998; otherwise the single lapse
        // rate is the whole text.
        if (s.InversionHeight > -9998 && s.FixedUpperLapseRate > -9998)
            text += " (" + rate(s.FixedUpperLapseRate) + " above " + teval::RangeNumber(s.InversionHeight) + " m)";
    } else if (m == 2 || m == 3 || m == 10 || m == 11) {
        const teval::meteo::RegressionParameters& p = Regression.Parameters;
        // The three gradients are named after the regression of this step, so the text differs
        // from step to step for the same section.
        text += " with the lapse rates " + rate(p.Gradient[1]) + ", " + rate(p.Gradient[2]) + " and " +
                rate(p.Gradient[3]) + " of the step's elevation regression";
        if ((m == 10 || m == 11) && s.LapseRate > -9998)
            text += " (the section's " + rate(s.LapseRate) + " above the upper inversion)";
    }
    return text + " and the scaling factor " + teval::RangeNumber(s.ScalingFactor) + " of [" + ModuleName + "]";
}

// Warns once in a run about the first station value outside [kAirLow, kAirHigh], in station order.
// It judges the scaled reading before the limits of the section, which could hide a wrong unit.
void meteointerpol::CheckAirStations() {
    const int m = Section.Method;
    // methods 6 and 8 combine the two files' values as residuals and gradients
    if (AirStationWarned || !JudgeAir || !UsesStationFiles(m) || m == 6 || m == 8) return;
    const StationFile& f = StationFiles[0];
    const double bound = Section.Nodata, factor = Section.ScalingFactor;
    for (int i = 1; i <= f.StationCount; ++i) {
        const double v = f.Values[static_cast<std::size_t>(i)];
        const double t = v * factor;
        // Passes over missing values and those within the range; the bounds themselves belong to
        // the range.
        if (!(v >= -bound) || (t >= kAirLow && t <= kAirHigh)) continue;
        AirStationWarned = true;
        if (msg)
            *msg << "WARNING: [" << ModuleName << "] station " << i << " of " << f.FileName << ", line "
                 << static_cast<long long>(f.Line) << " ("
                 << DateText(CurrentDate.minute, CurrentDate.hour, CurrentDate.day, CurrentDate.month,
                             CurrentDate.year)
                 << ") holds " << teval::RangeNumber(v) << ", " << teval::RangeNumber(t)
                 << " °C after the scaling factor " << teval::RangeNumber(factor) << ": outside ["
                 << teval::RangeNumber(kAirLow) << ", " << teval::RangeNumber(kAirHigh)
                 << "] °C, the air temperatures of the earth: " << AirUnitQuestion(t, kAirLow, kAirHigh)
                 << " Further station values of this input outside the range are not reported"
                 << "[end-entry]";
        return;
    }
}

void meteointerpol::CheckAirCells() {
    // the first cell in row order over all processes: cells below absolute zero before the others
    const double kinds = (static_cast<double>(nrows) + 1) * (ncols + 1);
    double first = std::numeric_limits<double>::infinity(), value = 0;
    int row = 0, col = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        AirRow& a = AirCells[static_cast<std::size_t>(r)];
        const double cell = static_cast<double>(r) * (ncols + 1);
        // Below holds a column, 0 meaning none. Its key stays under kinds, while the keys of the
        // next line have kinds added. With 10 rows and 10 columns kinds is 121: a cell below
        // absolute zero at (10, 10) has key 120 and precedes one merely outside the range at (1,
        // 1) with 133.
        if (a.Below && cell + a.Below < first) first = cell + a.Below, row = r, col = a.Below, value = a.BelowValue;
        // Dropped once the warning has been given, whereas a cell below absolute zero is still
        // looked for at each step.
        if (a.Outside && !AirCellWarned && kinds + cell + a.Outside < first)
            first = kinds + cell + a.Outside, row = r, col = a.Outside, value = a.OutsideValue;
        // Reset in the same pass, so the next step starts without old entries.
        a = AirRow{};
    }
    const double own = first;
    // A collective call: it must be reached by every process in each step, so no early return may
    // be placed before it.
    if (ProcessCount > 1) first = -teval::parallel::AllReduceMaxDouble(-first);
    if (!std::isfinite(first)) return;
    const bool below = first < kinds;
    // A cell belongs to one process and its key is unique, so equality finds the one holder. Only
    // there do row and col name the cell that is reported.
    const bool holder = own == first;
    std::string text;
    if (holder) {
        const ModelDate& d = CurrentDate;
        text = "[" + ModuleName + "] at " + DateText(d.minute, d.hour, d.day, d.month, d.year) +
               ": the air temperature of the cell at row " + std::to_string(row) + ", column " + std::to_string(col) +
               " (x = " + teval::RangeNumber(CoordX[row][col]) + ", y = " + teval::RangeNumber(CoordY[row][col]) +
               ", elevation " + teval::RangeNumber(ElevationGrid[row][col]) + " m) is " + teval::RangeNumber(value) +
               " °C, " +
               (below ? "below absolute zero (" + teval::RangeNumber(kAbsoluteZero) + " °C)"
                      : "outside [" + teval::RangeNumber(kAirLow) + ", " + teval::RangeNumber(kAirHigh) +
                            "] °C, the air temperatures of the earth") +
               ", from " + AirMethodText();
    }
    if (ProcessCount > 1) text = BroadcastFromFirstCell(text, holder);
    if (below) {
        const int m = Section.Method;
        // The text mentions the lapse rate only for the methods that use one or a regression on
        // elevation: 2, 3 and those from 10 up.
        const bool rates = m == 2 || m == 3 || m >= 10;
        ThrowFatal(msg,
                   text + ": are " + (rates ? "the lapse rate (K per m), " : "") +
                       "the scaling factor and the values of the input right?",
                   55);
    }
    // Set on every process, not only the holder, because the flag decides which keys enter the
    // reduction of the next step.
    AirCellWarned = true;
    if (msg)
        *msg << "WARNING: " << text << ". Further cells of this input outside the range are not reported"
             << "[end-entry]";
}

double meteointerpol::CellValue(int row, int col, double x, double y, double X, double Y, double z) {
    const int m = Section.Method;
    const double bound = Section.Nodata;
    if (m == 2 || m == 10) return RegressionValue(row, col, X, Y, z);
    // The grid of the step was read into ResultGrid, so the raw value is the cell's own content;
    // it must not have been finished yet.
    if (m == 9) return ResultGrid[row][col];
    // every valid station holds the same value (the step is kept when there is none)
    if (m != 12 && StationFiles[0].AllEqual) return FirstValidValue;
    switch (m) {
        case 1: {
            const double w = CachedStationIdw(row, col, x, y);
            if (w < -bound) WarnNoStation(row, x, y);
            return w;
        }
        case 3:
        case 11: {
            const double w = CachedStationIdw(row, col, x, y);
            if (w < -bound) WarnNoStation(row, x, y);
            // Without a regression the station mean stands alone and may itself be missing, in
            // which case the cell is recorded as such later.
            if (Regression.Parameters.Intercept[1] < -bound) return w;
            const double r = RegressionValue(row, col, X, Y, z);
            // without a station in reach the regression alone holds
            if (w < -bound) return r;
            // The fraction belongs to the station part: with 0.4, a station mean of 10 and a
            // regression value of 20 give 4 + 12 = 16.
            const double f = Section.IdwFraction;
            return f * w + (1 - f) * r;
        }
        case 4:
            return Thiessen(0, X, Y);
        case 5:
        case 6:
            return MeshValue(row, col, x, y, z);
        case 7:
        case 8:
            return SplineCellValue(row, col, x, y, z);
        case 12:
            return ThiessenWithLapseRate(X, Y, z, Section.LapseRate, Section.InversionHeight,
                                         Section.FixedUpperLapseRate);
        default:
            // An unknown method yields a missing value, which then takes the usual path through
            // NoteMissing and CheckMissingCells.
            return MissingValue();
    }
}

// Prepares the inverse-distance weights of the cells for reuse over steps. They depend on the
// positions of the valid stations and the weighting, not on the measured values, so they last as
// long as the same stations report. Returns whether the cache can be used; if not,
// CachedStationIdw computes directly.
bool meteointerpol::PrepareIdwCache() {
    IdwWeightCache& c = IdwCache;
    const int m = Section.Method;
    const ValidStations& v = Valid[0];
    // Equal stations need no weights, and without stations or interpolation coordinates there is
    // nothing to build from.
    if (!(m == 1 || m == 3 || m == 11) || StationFiles[0].AllEqual || v.Count() == 0 || !InterpolationX) {
        c.Ready = false;
        return false;
    }
    // the weights of large grids with many stations would take more memory than they save time
    constexpr int64_t kMaxCachedWeights = int64_t{1} << 22;
    // The limit is 4,194,304 numbers, counting the weights and one sum per cell: 100,000 cells fit
    // with 40 stations (4,100,000) but not with 41 (4,200,000).
    if (OwnCellCount * (v.Count() + 1) > kMaxCachedWeights) {
        c.Ready = false;
        return false;
    }
    // With a ratio below 1 the rotated station coordinates are used, otherwise the plain ones with
    // ratio 1.
    const bool anisotropic = Section.AnisotropyRatio < 1;
    const std::vector<double>& xs = anisotropic ? v.RX : v.X;
    const std::vector<double>& ys = anisotropic ? v.RY : v.Y;
    const double ratio = anisotropic ? Section.AnisotropyRatio : 1.0;
    const teval::meteo::IdwWeighting& w = Weighting;
    // Comparing the coordinate vectors also compares their length, so a station that drops out or
    // returns forces a rebuild. Anything new that influences the weights has to be added to this
    // test, or old weights would be used.
    if (c.Ready && c.StationX == xs && c.StationY == ys && c.Ratio == ratio && c.Weighting.Kind == w.Kind &&
        c.Weighting.Limit == w.Limit && c.Weighting.Power == w.Power)
        return true;
    // Copies, not references: the next step is compared with the positions these weights were made
    // for.
    c.StationX = xs;
    c.StationY = ys;
    c.Ratio = ratio;
    c.Weighting = w;
    c.Count = v.Count();
    c.RowStart.assign(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, 0);
    int64_t next = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        const int first = std::max(e.first, 1), last = std::min(e.last, ncols);
        // The same kind of offset as OwnStart: the sum with a column gives the cell's number.
        c.RowStart[static_cast<std::size_t>(r)] = next - first;
        next += std::max(0, last - first + 1);
    }
    // The weights of a cell lie side by side, one per valid station in the order of Valid[0], so
    // the values can be paired with them by index.
    c.Weights.resize(static_cast<std::size_t>(next * c.Count));
    c.Sums.resize(static_cast<std::size_t>(next));
    const int64_t work = next * (1 + static_cast<int64_t>(c.Count));
    // The rows write to separate ranges of Weights and Sums, which were sized before the loop; no
    // thread may resize them.
    teval::ForEachRowStatic(FirstRow, LastRow, teval::TeamSize(work), [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int col = std::max(e.first, 1); col <= std::min(e.last, ncols); ++col) {
            const std::size_t i = static_cast<std::size_t>(c.RowStart[static_cast<std::size_t>(r)] + col);
            double* weights = &c.Weights[i * static_cast<std::size_t>(c.Count)];
            c.Sums[i] = teval::meteo::InverseDistanceWeights(xs.data(), ys.data(), c.Count, w, ratio,
                                                             InterpolationX[r][col], InterpolationY[r][col], weights);
        }
    });
    c.Ready = true;
    return true;
}

// With a ready cache x and y are ignored and the weights of the cell are taken, so the caller must
// pass the interpolation coordinates of that very cell. A free point has to use StationIdw, as
// InterpolateAtPoint does.
double meteointerpol::CachedStationIdw(int row, int col, double x, double y) {
    const IdwWeightCache& c = IdwCache;
    if (!c.Ready) return StationIdw(x, y);
    const std::size_t i = static_cast<std::size_t>(c.RowStart[static_cast<std::size_t>(row)] + col);
    return teval::meteo::InverseDistanceFromWeights(&c.Weights[i * static_cast<std::size_t>(c.Count)], c.Sums[i],
                                                    Valid[0].V.data(), c.Count, MissingValue());
}

// The limits apply to the scaled value, and the replacements are written as given, without the
// factor. With a factor of 0.1 and an upper limit of 20, a raw 250 becomes 25 and is replaced by
// UpperReplacement. A NaN fails both comparisons and passes through.
double meteointerpol::ScaledAndLimited(double raw) const {
    const MeteoSection& s = Section;
    const double v = raw * s.ScalingFactor;
    if (v < s.LowerLimit) return s.LowerReplacement;
    if (v > s.UpperLimit) return s.UpperReplacement;
    return v;
}

double meteointerpol::WithScenario(double v, int row, int col, double x, double y) const {
    if (Section.SzenUse != 1) return v;
    const double g = GetScenarioValue(row, col, x, y);
    // Methods 1 and 6 add the scenario value; the others multiply by it.
    return (Section.SzenMeth == 1 || Section.SzenMeth == 6) ? v + g : v * g;
}

// The order is factor, limits, scenario, scaling grid. The limits therefore do not bound what the
// scenario or the scaling grid makes of the value.
double meteointerpol::Finish(double raw, int row, int col, double x, double y) const {
    const double v = WithScenario(ScaledAndLimited(raw), row, col, x, y);
    return ScalingGrid ? v * ScalingGrid[row][col] : v;
}

double meteointerpol::FinishCell(double raw, int row, int col, double x, double y) {
    const double v = Finish(raw, row, col, x, y);
    // Judged on the raw value, because the finished one may look valid after the limits or the
    // factor.
    if (raw < -Section.Nodata) {
        const double scaled = raw * Section.ScalingFactor;
        // Whether a limit replaced the value is worked out again from the raw value, as the
        // finished one no longer tells.
        return NoteMissing(row, col, scaled < Section.LowerLimit || scaled > Section.UpperLimit, v);
    }
    if (JudgeAir) NoteAir(row, col, v);
    return v;
}

// Counts a missing cell in one of two ways. If a limit replaced it, the replacement stands and is
// only reported at the end; if not, it is kept as missing, and CheckMissingCells ends the run when
// the input is read.
double meteointerpol::NoteMissing(int row, int col, bool replaced, double value) {
    // each row belongs to one thread
    MissingRow& m = MissingCells[static_cast<std::size_t>(row)];
    if (replaced) {
        // Only the first replacement of the row is remembered, as an example for the report.
        if (m.Replaced++ == 0) m.Written = value;
        return value;
    }
    // The columns are visited in rising order, so the first one noted is the leftmost.
    if (m.Kept++ == 0) m.FirstKept = col;
    // what no sub-model reads is written as the nodata of the grids
    return Read ? value : nodata;
}

// Words the likely cause for the one cell named in the error, going by the method.
std::string meteointerpol::MissingCause(int row, int col) const {
    const int m = Section.Method;
    if (m == 9) return "the grid " + GridList.LastValidName + " holds no value there";
    if (m == 2 || m == 10) return "the regression of the step gives none there";
    const ValidStations& v = Valid[0];
    if (v.Count() == 0) return "no station of " + StationFiles[0].FileName + " holds a valid value";
    double nearest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < v.Count(); ++k) {
        const std::size_t u = static_cast<std::size_t>(k);
        // Measured between map coordinates, so the distance is in real metres even when the
        // interpolation works with rotated ones.
        nearest = std::min(nearest, std::hypot(v.X[u] - CoordX[row][col], v.Y[u] - CoordY[row][col]));
    }
    std::string cause = "the nearest valid station of " + StationFiles[0].FileName + " lies " +
                        teval::RangeNumber(std::round(nearest)) + " m away";
    if (m == 1 || m == 3 || m == 7 || m == 8 || m == 11) {
        // With the weight 2 MaxDistance is compared as a square, so its root is printed: 2.5e9
        // reads as 50000 m.
        const double d = Section.IdwWeight == 2.0 ? std::sqrt(Section.MaxDistance) : Section.MaxDistance;
        cause += ", beyond the maximum distance of " + teval::RangeNumber(d) + " m";
    }
    return cause;
}

// Gathers the row records of the step and resets them, then decides: replaced cells are added to
// the totals of the run, kept cells of an unread input likewise, and kept cells of an input that
// is read end the run. The reductions are collective, so every process has to get here.
void meteointerpol::CheckMissingCells() {
    long long replaced = 0, kept = 0;
    int row = 0, col = 0;
    double written = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        MissingRow& m = MissingCells[static_cast<std::size_t>(r)];
        // Must precede the sum: replaced is still 0 only for the first row that has such cells.
        if (m.Replaced > 0 && replaced == 0) written = m.Written;
        replaced += m.Replaced;
        if (m.Kept > 0 && kept == 0) row = r, col = m.FirstKept;
        kept += m.Kept;
        m = MissingRow{};
    }
    // the counts of the run are the same for any process count
    const double noCell = std::numeric_limits<double>::infinity();
    double first = kept > 0 ? static_cast<double>(row) * (ncols + 1) + col : noCell;
    const bool mineFirst = kept > 0;
    if (ProcessCount > 1) {
        const long long mine = replaced;
        replaced = teval::parallel::AllReduceSumInt64(replaced);
        // Processes without a replaced cell offer the lowest double, so they cannot displace a
        // value that was written.
        written = teval::parallel::AllReduceMaxDouble(mine > 0 ? written : -std::numeric_limits<double>::max());
        kept = teval::parallel::AllReduceSumInt64(kept);
        // the first cell in row order over all processes
        const double own = first;
        first = -teval::parallel::AllReduceMaxDouble(-first);
        // kept is the total of all processes by now, so this also runs where no cell was missing.
        // Afterwards a row above 0 marks the one process that holds the first cell.
        if (kept > 0 && !(mineFirst && own == first)) row = col = 0;
    }
    if (replaced > 0) {
        // The value of the first step with replaced cells is kept as the example; later steps add
        // only to the counts.
        if (Replaced.Cells == 0) Replaced.Written = written;
        Replaced.Cells += replaced;
        ++Replaced.Steps;
    }
    if (kept == 0) return;
    // Nobody takes these values, and NoteMissing has written nodata for them, so counting is
    // enough.
    if (!Read) {
        Unread.Cells += kept;
        ++Unread.Steps;
        return;
    }
    // the sub-models would take the missing value as a temperature, a rain, a wind speed
    std::string text;
    if (row > 0) {
        const ModelDate& d = CurrentDate;
        text = "[" + ModuleName + "] has no value at " + DateText(d.minute, d.hour, d.day, d.month, d.year) +
               " for the cell at row " + std::to_string(row) + ", column " + std::to_string(col) +
               " (x = " + teval::RangeNumber(CoordX[row][col]) + ", y = " + teval::RangeNumber(CoordY[row][col]) +
               "): " + MissingCause(row, col) + "; the limits of the section (" +
               teval::RangeNumber(Section.LowerLimit) + " and " + teval::RangeNumber(Section.UpperLimit) +
               ") leave the missing value " + teval::RangeNumber(MissingValue() * Section.ScalingFactor) +
               " there, which no sub-model can take as a value (" + std::to_string(kept) + " cells of the step)";
    }
    // every process ends with the text of the process that holds the first cell, so that process 0 writes
    // what a single process writes
    if (ProcessCount > 1) text = BroadcastFromFirstCell(text, row > 0);
    ThrowFatal(msg, text, 55);
}

// Gives every process the text of the holder. It is collective, and exactly one process has to
// pass holder as true, because the root is found as the highest rank among the holders and would
// be -1 without one.
std::string meteointerpol::BroadcastFromFirstCell(const std::string& text, bool holder) const {
    const int root = teval::parallel::AllReduceMaxInt(holder ? Rank : -1);
    int64_t size = static_cast<int64_t>(text.size());
    // The length goes first, so that the receivers can make room; the second broadcast is skipped
    // on all processes alike when it is 0.
    teval::parallel::BroadcastBytes(&size, sizeof size, root);
    std::string all = holder ? text : std::string(static_cast<std::size_t>(size), ' ');
    if (size > 0) teval::parallel::BroadcastBytes(all.data(), all.size(), root);
    return all;
}

// Writes the totals over the steps, at most one line for replaced and one for unread cells, and
// starts both counters anew. Without a message stream it returns before the reset.
void meteointerpol::ReportReplacedMissing() {
    if (!msg) return;
    if (Replaced.Cells > 0)
        *msg << "WARNING: [" << ModuleName << "] had no value for " << Replaced.Cells << " cells in " << Replaced.Steps
             << " steps of the run (no valid station in reach); the limits of the section wrote "
             << teval::RangeNumber(Replaced.Written) << " there"
             << "[end-entry]";
    if (Unread.Cells > 0)
        *msg << "WARNING: [" << ModuleName << "] had no value for " << Unread.Cells << " cells in " << Unread.Steps
             << " steps of the run; no sub-model reads [" << ModuleName << "], so its grids hold the nodata "
             << teval::RangeNumber(nodata) << " there"
             << "[end-entry]";
    Replaced = ReplacedMissing{};
    Unread = UnreadMissing{};
}

double meteointerpol::MeshValue(int row, int col, double x, double y, double z) {
    // Mesh 0 gives the value; for method 6 mesh 1 gives the change per metre of elevation. With 10
    // and -0.0065 at 1000 m the result is 3.5.
    const double b0 = Bilinear(0, row, col, x, y);
    if (Section.Method != 6) return b0;
    const double b1 = Bilinear(1, row, col, x, y);
    // a missing part leaves the sum missing instead of a value that looks valid
    return (b0 < -Section.Nodata || b1 < -Section.Nodata) ? MissingValue() : b0 + z * b1;
}

double meteointerpol::GetScenarioValue(int row, int col, double x, double y) const {
    const MeteoSection& s = Section;
    if (s.SzenMeth == 5 || s.SzenMeth == 6) return ScenarioGrid ? ScenarioGrid[row][col] : 0.0;
    if (s.SzenNum < 1) return 0;
    // Rows count from 1, so 0 means that none was found. Column 15 holds the value that
    // UpdateScenarioDay put there for the day.
    const int k = teval::meteo::NearestScenarioRow(s.ScenarioRows, x, y);
    return k > 0 ? s.ScenarioRows[static_cast<std::size_t>(k)][15] : 0.0;
}

// ---- response units and statistics -------------------------------------------------------------

void meteointerpol::PrepareZoneIndex() {
    // Builds a table of zone code and index for the binary search of ZoneIndexOf. Without zone
    // records it stays empty and each lookup gives -1.
    ZoneIndexTable.clear();
    for (int z = 1; ZoneRecords && z <= ZoneCount; ++z)
        ZoneIndexTable.emplace_back(ZoneCodeOf(ZoneRecords[z].zonenwert), z);
    // Pairs sort by code and then by index, so the smallest index comes first if a code occurs
    // twice.
    std::sort(ZoneIndexTable.begin(), ZoneIndexTable.end());
}

int meteointerpol::ZoneIndexOf(double zoneValue) const {
    const uint64_t code = ZoneCodeOf(zoneValue);
    // The indices start at 1, so the pair (code, 0) lies just before the first entry of that code
    // and lower_bound lands on it.
    auto it = std::lower_bound(ZoneIndexTable.begin(), ZoneIndexTable.end(), std::make_pair(code, 0));
    return (it != ZoneIndexTable.end() && it->first == code) ? it->second : -1;
}

// Builds the table from unit number to the row and column of its master cell, once in a run. {0,
// 0} means no master in the rows of this process.
void meteointerpol::PrepareMasterCells() {
    MastersPrepared = true;
    MasterCells.clear();
    if (!HruSwitch || !MasterHruGrid) return;
    const double limit = static_cast<double>(ncols) * nrows;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            const double id = MasterHruGrid[r][c];
            // The id becomes the size of a table, so it is held to the number of cells in the
            // grid; the negated range also turns a NaN away before the cast.
            if (id == nodata || !(id >= 1 && id <= limit)) continue;
            const std::size_t unit = static_cast<std::size_t>(id);
            if (unit >= MasterCells.size()) MasterCells.resize(unit + 1, {0, 0});
            // If a unit number occurs twice, the later cell in row order wins.
            MasterCells[unit] = {r, c};
        }
    }
}

// Gives the remaining cells of a response unit the finished value of the master cell, with scaling
// and scenario included. The masters themselves are skipped, so no copy reads a cell that this
// loop changed.
void meteointerpol::CopyMasters() {
    if (!HruSwitch) return;
    if (!MastersPrepared) PrepareMasterCells();
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            const double zone = ZoneGrid[r][c];
            if (zone == nodata || (MPIRegions && MPIRegions[r][c] != Rank)) continue;
            if (!MasterHruGrid || MasterHruGrid[r][c] != nodata) continue;
            const double id = HruGrid ? HruGrid[r][c] : 0.0;
            // The range is tested before the cast, since casting a double out of range is
            // undefined. Unit 0 serves as "no unit".
            const std::size_t unit =
                (id >= 1 && id < static_cast<double>(MasterCells.size())) ? static_cast<std::size_t>(id) : 0;
            // a unit whose master cell is not among this process's cells leaves the cell as it is
            if (unit == 0 || MasterCells[unit][0] == 0) continue;
            ResultGrid[r][c] = ResultGrid[MasterCells[unit][0]][MasterCells[unit][1]];
        }
    }
}

template <typename F>
void meteointerpol::ForEachZoneCell(F&& f) {
    // Starting with nodata forces a lookup at the first cell, because cells with that zone are
    // skipped before the comparison. The index handed on may be -1 for a zone that is not in the
    // table.
    double lastZone = nodata;  // zones come in runs along a row
    int lastIndex = -1;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            const double zone = ZoneGrid[r][c];
            if (zone == nodata || (MPIRegions && MPIRegions[r][c] != Rank)) continue;
            if (zone != lastZone) {
                lastZone = zone;
                lastIndex = ZoneIndexOf(zone);
            }
            f(r, c, lastIndex);
        }
    }
}

// Tells whether the statistics can use the stored plan and builds it at the first call. With
// response units it refuses, because AddStatisticsByCell has to decide per cell whether the master
// is at hand.
bool meteointerpol::PlannedStatistics() {
    if (!Statistics || !(Statistics->Kind() > 0 && Statistics->Valid() == 1) || HruSwitch) return false;
    // zones, weights and own cells do not change during a run: looked up once
    if (!StatisticsPlanned) {
        StatisticsPlanned = true;
        StatisticsPlan.clear();
        ForEachZoneCell([&](int r, int c, int z) { Statistics->PlanCell(StatisticsPlan, r, c, z); });
        // The totals belong to this plan and are added with it at each step; a changed plan would
        // need them summed again.
        Statistics->SumPlan(StatisticsPlan, StatisticsPlanTotals);
    }
    return true;
}

void meteointerpol::AddStatisticsByCell() {
    if (!Statistics || !(Statistics->Kind() > 0 && Statistics->Valid() == 1)) return;
    ForEachZoneCell([&](int r, int c, int z) {
        // a cell of a unit whose master lies with another process takes no part
        if (MasterHruGrid && MasterHruGrid[r][c] == nodata) {
            const double id = HruGrid ? HruGrid[r][c] : 0.0;
            const std::size_t unit =
                (id >= 1 && id < static_cast<double>(MasterCells.size())) ? static_cast<std::size_t>(id) : 0;
            // Leaves only the lambda, so the walk goes on with the next cell. CopyMasters could
            // not fill this one, and its content is no value of the step.
            if (unit == 0 || MasterCells[unit][0] == 0) return;
        }
        Statistics->AddValue(r, c, z, ResultGrid[r][c], 1);
    });
}

// A step of statistics is always BeginStep, the values, then EndStep. Note that EndStep takes the
// date from the year down, unlike the arguments here.
void meteointerpol::CountStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (!Statistics) return;
    Statistics->BeginStep();
    if (PlannedStatistics())
        Statistics->AddPlanned(StatisticsPlan, StatisticsPlanTotals, ResultGrid);
    else
        AddStatisticsByCell();
    Statistics->EndStep(year, month, day, hour, minute, 1);
}

// Asks InterpolateStep to leave the statistics to CountStatisticsTogether. The result is false for
// an input whose statistics are deferred already, so the caller should pass on only inputs that
// answered true.
bool meteointerpol::HoldStatistics() {
    StatisticsHeld = !StatisticsDeferred;
    return StatisticsHeld;
}

// Counts one step for several inputs with a single team of threads. Inputs with a plan are
// collected and added in parallel; the others are added cell by cell at once, on the calling
// thread.
void meteointerpol::CountStatisticsTogether(const std::vector<meteointerpol*>& inputs, int64_t minute, int64_t hour,
                                            int64_t day, int64_t month, int64_t year) {
    std::vector<meteointerpol*> planned;
    long long cells = 0;
    for (meteointerpol* m : inputs) {
        // Lifted before the test for statistics, so that an input without any does not stay held.
        m->StatisticsHeld = false;
        if (!m->Statistics) continue;
        m->Statistics->BeginStep();
        if (m->PlannedStatistics()) {
            planned.push_back(m);
            cells += static_cast<long long>(m->StatisticsPlan.size());
        } else {
            m->AddStatisticsByCell();
        }
    }
    // an exact addition costs about what a group of statistics adds a cell
    const int team = teval::TeamSizeFor(cells, teval::kParallelStatisticCells);
    if (team <= 1) {
        for (meteointerpol* m : planned)
            m->Statistics->AddPlanned(m->StatisticsPlan, m->StatisticsPlanTotals, m->ResultGrid);
    } else {
        // every thread adds its slice of every plan into shares of its own, made here
        const std::size_t inputCount = planned.size();
        // Laid out thread by thread: with 2 inputs, thread 3 finds the share of input 1 at 3 * 2 +
        // 1 = 7. The vector is complete before the threads start and does not grow while they
        // write.
        std::vector<zonalstatistic::Share> shares;
        shares.reserve(static_cast<std::size_t>(team) * inputCount);
        for (int t = 0; t < team; ++t)
            for (meteointerpol* m : planned) shares.push_back(m->Statistics->MakeShare());
#pragma omp parallel num_threads(team)
        {
            const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
            // OpenMP may start fewer threads than asked for, so the slices follow the real number.
            // Shares of threads that did not start are still added below, without any value in
            // them.
            const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
            for (std::size_t k = 0; k < inputCount; ++k) {
                const meteointerpol& m = *planned[k];
                const std::size_t n = m.StatisticsPlan.size();
                // The slices join without gap or overlap: 10 cells on 4 threads give 0-2, 2-5, 5-7
                // and 7-10, the end being exclusive.
                m.Statistics->AddPlannedShare(m.StatisticsPlan, n * t / threads, n * (t + 1) / threads, m.ResultGrid,
                                              shares[t * inputCount + k]);
            }
        }
        for (std::size_t k = 0; k < inputCount; ++k) {
            zonalstatistic& s = *planned[k]->Statistics;
            for (int t = 0; t < team; ++t) s.AddShare(shares[static_cast<std::size_t>(t) * inputCount + k]);
            // Once per input, after the shares, because the totals cover the whole plan and not a
            // slice.
            s.AddPlanTotals(planned[k]->StatisticsPlanTotals);
        }
    }
    // Closes the step for planned and other inputs alike, in the order of the list and after the
    // last value has been added.
    for (meteointerpol* m : inputs)
        if (m->Statistics) m->Statistics->EndStep(year, month, day, hour, minute, 1);
}

// ---- a single point ------------------------------------------------------------------------------

double meteointerpol::InterpolateAtPoint(double x, double y, double z) {
    // Interpolates a free point with the data of the current step and returns it with factor,
    // limits and scenario, but without the scaling grid. It does not use the cached weights, which
    // hold only for cell coordinates.
    const MeteoSection& s = Section;
    const int m = s.Method;
    const double bound = s.Nodata;
    CollectValidStations();
    // Renewed for the current date, as the point may be asked for outside InterpolateStep. Methods
    // 5 and 6 take the grid that is loaded.
    if (s.SzenUse == 1 && s.SzenMeth != 5 && s.SzenMeth != 6) UpdateScenarioDay(CurrentDate.day, CurrentDate.month);

    // The rotated position serves station weights and mesh, the original one regression and
    // Thiessen. Without anisotropy, or with a nodata coordinate, the two are the same.
    double wx = x, wy = y;
    if (s.AnisotropyRatio < 1 && x != nodata && y != nodata)
        teval::meteo::RotatePoint(x, y, xllcorner, yllcorner, s.AnisotropySlope, wx, wy);
    // the cell of the point, clamped to the grid
    auto clampIndex = [](double v, int lo, int hi) {
        // The negated tests send a NaN to the lower bound and clamp before the cast, which is
        // undefined for values beyond int.
        if (!(v >= lo)) return lo;
        if (!(v <= hi)) return hi;
        return static_cast<int>(v);
    };
    // Rows count from the top and y from the bottom: with 10 rows of 100 m above yllcorner 0, y =
    // 250 gives 10 - 2 = row 8. In the same way x = 250 gives column 3.
    const int row = clampIndex(nrows - std::floor((y - yllcorner) / cellsize), 1, nrows);
    const int col = clampIndex(std::floor((x - xllcorner) / cellsize) + 1, 1, ncols);

    double raw = MissingValue();
    switch (m) {
        case 1:
            raw = StationIdw(wx, wy);
            break;
        case 2:
        case 10:
            raw = RegressionValue(row, col, x, y, z);
            break;
        case 3:
        case 11: {
            const double w = StationIdw(wx, wy);
            const double r = RegressionValue(row, col, x, y, z);
            const bool wOk = w >= -bound, rOk = r >= -bound;
            // Mixes the two parts only if both are valid, otherwise takes the one that is; with
            // neither, raw is the missing regression value.
            raw = (wOk && rOk) ? s.IdwFraction * w + (1 - s.IdwFraction) * r : (wOk ? w : r);
            break;
        }
        case 4:
            raw = Thiessen(0, x, y);
            break;
        case 5:
        case 6:
            raw = MeshValue(row, col, wx, wy, z);
            break;
        case 7:
        case 8: {
            // the nearest valid station to the cell's interpolation coordinates, in their frame
            double px = wx, py = wy;
            if (row >= FirstRow && row <= LastRow && InterpolationX) {
                px = InterpolationX[row][col];
                py = InterpolationY[row][col];
            }
            const ValidStations& v = Valid[0];
            const int k = teval::meteo::NearestStation(v.RX.data(), v.RY.data(), v.Count(), px, py, true);
            // A negative index means that no station was found.
            raw = k < 0 ? MissingValue() : v.V[static_cast<std::size_t>(k)];
            break;
        }
        case 9:
            // This process holds only the rows from ResultFirstRow to ResultLastRow, so the row is
            // moved into them.
            raw = ResultGrid[std::clamp(row, ResultFirstRow, ResultLastRow)][col];
            break;
        case 12:
            raw = ThiessenWithLapseRate(x, y, z, s.LapseRate, s.InversionHeight, s.FixedUpperLapseRate);
            break;
        default:
            break;
    }
    // A missing value is returned as it is, before factor and limits could turn it into something
    // that looks valid; the caller has to test for it.
    if (raw < -bound) return raw;
    return WithScenario(ScaledAndLimited(raw), row, col, x, y);
}
