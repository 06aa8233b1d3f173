/*
 * Writes one table column per subbasin for the routed discharge and ends the table with fit
 * measures against observed values. The constructor sizes the arrays behind a second link for the
 * observed values, and WriteHeader enters that link right after the writer's own. EndStepLocal
 * turns the zone records' sums into a line each time one is complete. WriteFitStatistics belongs
 * after the last step, because it appends to the table and overwrites the sums in the records.
 */
#include "framework/routstatistic.h"

#include "framework/signals.h"

namespace {
// Observed variance (sample), or 0 when a fit measure cannot be formed: fewer than 3 observed or
// deviation values, or a variance that vanishes against rounding.
double ObservedVariance(const FitRecord& r) {
    if (r.ObservedCount <= 2 || r.DeviationCount <= 2) return 0;
    // Sum of squared departures from the mean: for 1, 2, 3 it is 14 - 6 * 6 / 3 = 2, giving a
    // variance of 1. The negated test below also turns an all-zero or NaN series into 0.
    const double bracket = r.ObservedSquares - r.ObservedSum * r.ObservedSum / r.ObservedCount;
    // constant series leave a rounding residue of a few ulps of the squares
    if (!(bracket > 1e-12 * r.ObservedSquares)) return 0;
    return bracket / (r.ObservedCount - 1);
}
}  // namespace

double FitRSquare(const FitRecord& r) {
    const double varO = ObservedVariance(r);
    if (varO == 0) return kFitUndefined;
    // Any bias counts in full: with an observed variance of 1, three deviations of 2 give 1 - (12
    // / 2) / 1 = -5.
    return 1 - (r.DeviationSquares / (r.DeviationCount - 1)) / varO;
}

double FitCoefficient(const FitRecord& r) {
    const double varO = ObservedVariance(r);
    if (varO == 0) return kFitUndefined;
    // Subtracting the squared sum removes the mean deviation: three deviations of 2 give 12 - 36 /
    // 3 = 0, hence a coefficient of 1.
    const double varD =
        (r.DeviationSquares - r.DeviationSum * r.DeviationSum / r.DeviationCount) / (r.DeviationCount - 1);
    return 1 - varD / varO;
}

routstatistic::routstatistic(int& errorFlag, diagnostics_stream* ds, double** weightGrid, int weightRows,
                             int weightCols, ZoneRecord* zones, const double* areas, int zoneCount, int statisticCode,
                             int precision, const std::string& fileName, const std::string& outputDirectory,
                             const std::vector<int>& listedCodes, bool minuteColumn)
    : zonalstatistic(errorFlag, ds, weightGrid, weightRows, weightCols, zones, zoneCount, statisticCode, precision,
                     fileName, outputDirectory, listedCodes, minuteColumn),
      areas_(areas) {
    // Up to code 1000 the observed arrays stay empty and FitColumns() stays 0.
    if (statisticCode <= 1000) return;
    // Without an average column the links carry the subbasin columns only; readers take the
    // columns 1 .. ColumnBound - 1, so the bound stays one above the last subbasin column.
    fitColumns_ = static_cast<int>(ColumnZones().size());
    link_.ColumnBound = fitColumns_ + 1;
    // Room for the unused index 0, the columns from 1 on, and the index ColumnBound itself.
    const std::size_t size = static_cast<std::size_t>(fitColumns_) + 2;
    observedValues_.assign(size, 0.0);
    observedPeriodSums_.assign(size, 0.0);
    observedAreaFractions_.assign(size, 0.0);
    observedZoneCodes_.assign(size, 0);
    observedLink_.ColumnBound = fitColumns_ + 1;
    // The link holds pointers into these vectors, so resizing one later would leave the link
    // dangling.
    observedLink_.CurrentValues = observedValues_.data();
    observedLink_.PeriodSums = observedPeriodSums_.data();
    observedLink_.AreaFractions = observedAreaFractions_.data();
    observedLink_.ZoneCodes = observedZoneCodes_.data();
    observedLink_.Label = "observed Runoff";
}

int routstatistic::WriteHeader(const std::string& name, const std::string& text, StatisticLink* linkTable,
                               int linkCount) {
    if (!Active()) return 0;
    teval::SigintGuard quiet;
    OpenFile("w");
    const std::string head = HeaderText(name, text, areas_, false);
    for (std::size_t j = 1; j <= ColumnZones().size(); ++j) {
        observedValues_[j] = 0;
        observedZoneCodes_[j] = zoneCodes_[j];
        observedAreaFractions_[j] = areaFractions_[j];
    }
    WriteText(head);
    CloseFile();
    int result = 0;
    const int i = EnterLink(link_, linkTable, linkCount);
    // The observed link needs the entry directly after the writer's to exist and be free. A
    // success returns at least 1, so 0 can mean that it was not entered.
    if (i >= 0 && i + 1 < linkCount && linkTable[i + 1].IsFree()) {
        linkTable[i + 1] = observedLink_;
        result = i + 1;
    }
    return result;
}

void routstatistic::Release() {
    zonalstatistic::Release();
    // the observed arrays stay until deletion, like the writer's own link arrays
}

void routstatistic::EndStepLocal(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    if (!Active()) return;
    NoteStepDate(year, month, day, hour, minute);
    StoreSums();
    // With several steps per line, the carried sums are added before the test, and an incomplete
    // line puts the result back for the next step.
    if (stepsPerLine_ > 1) {
        AddCarried(1);
        if (!LineComplete()) {
            CopyToCarried();
            return;
        }
    } else if (!LineComplete()) {
        return;
    }
    StartLine(year, month, day, hour, minute);
    observedLink_.Year = year;
    observedLink_.Month = month;
    observedLink_.Day = day;
    observedLink_.Hour = hour;
    observedLink_.Minute = minute;
    for (int z : ColumnZones()) {
        const ZoneRecord& r = zones_[z];
        // Algebraically sx / RelCellSum: sx = 6, n = 3 and RelCellSum = 2 give 2 * 1.5 = 3. A
        // subbasin without values or with a zero cell sum gets kMissing.
        const double value = (r.n > 0 && r.RelCellSum != 0) ? (r.sx / r.n) * (r.n / r.RelCellSum) : kMissing;
        StoreColumn(++columnsUsed_, value);
    }
    FinishLine();
}

void routstatistic::AppendFitBlock(std::string& out, const FitShiftTable& records, bool coefficient, const char* lower,
                                   const char* upper) {
    for (int s = 0; s < kFitShifts; ++s) {
        const int shift = s - kFitMaxShift;
        AppendFormatted(out, "%s\t%d", shift == 0 ? upper : lower, shift);
        const FitRecord* row = records[static_cast<std::size_t>(s)];
        for (int z : ColumnZones()) {
            // Records are indexed by subbasin, not by column; a shift without records still prints
            // its line, filled with kFitUndefined.
            const double value = row ? (coefficient ? FitCoefficient(row[z]) : FitRSquare(row[z])) : kFitUndefined;
            AppendFormatted(out, "\t%.*lf", precision_ - 1, value);
        }
        out += "\n";
    }
    out += "----------------------\n";
}

void routstatistic::WriteFitStatistics(const FitShiftTable& lin, const FitShiftTable& log) {
    if (!Active()) return;
    FlushLines();
    teval::SigintGuard quiet;
    OpenFile("a+");
    std::string out = "----------------------\n";
    AppendFitBlock(out, lin, false, "lin. R-square", "LIN. R-SQUARE");
    AppendFitBlock(out, log, false, "log. R-square", "LOG. R-SQUARE");
    AppendFitBlock(out, lin, true, "coeff.var.lin", "COEFF.VAR.LIN");
    AppendFitBlock(out, log, true, "coeff.var.log", "COEFF.VAR.LOG");
    const FitRecord* atZero = lin[kFitMaxShift];
    // Covers every subbasin, including those without a column. With n = 1, sx / n yields the
    // coefficient itself.
    for (int k = 1; k <= zoneCount_; ++k) {
        zones_[k].sx = atZero ? FitCoefficient(atZero[k]) : kFitUndefined;
        zones_[k].n = 1;
    }
    WriteText(out);
    CloseFile();
}
