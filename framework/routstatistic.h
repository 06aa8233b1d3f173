#pragma once
// Routing statistics: the routed discharge of the subbasins as a table with one column per
// subbasin and no average, a second link for the observed values, and at the end of the run four
// blocks of fit statistics for time shifts of -10 to +10 steps.
#include <array>
#include <string>
#include <vector>

#include "framework/zonalstatistic.h"

// Sums of one subbasin and time shift from which the fit statistics are formed.
struct FitRecord {
    double DeviationCount = 0;
    double DeviationSum = 0;
    double DeviationSquares = 0;
    double ObservedCount = 0;
    double ObservedSum = 0;
    double ObservedSquares = 0;
};

constexpr int kFitMaxShift = 10;
constexpr int kFitShifts = 2 * kFitMaxShift + 1;
// Per time shift (-10 at index 0 .. +10 at index 20) the records of the subbasins 1..N.
using FitShiftTable = std::array<const FitRecord*, kFitShifts>;

// Value of a fit measure that cannot be formed (fewer than 3 values, no observed variance).
constexpr double kFitUndefined = -9999.0;
// 1 - mean squared deviation / observed variance; for equal counts the Nash-Sutcliffe efficiency.
double FitRSquare(const FitRecord& r);
// 1 - variance of the deviations / observed variance (a constant bias is not penalised).
double FitCoefficient(const FitRecord& r);

class routstatistic : public zonalstatistic {
public:
    // As zonalstatistic, with the caller's area fraction of each subbasin (areas[1..N], not owned;
    // null: the records' rel) printed in the third header line.
    routstatistic(int& errorFlag, diagnostics_stream* ds, double** weightGrid, int weightRows, int weightCols,
                  ZoneRecord* zones, const double* areas, int zoneCount, int statisticCode, int precision,
                  const std::string& fileName, const std::string& outputDirectory, const std::vector<int>& listedCodes,
                  bool minuteColumn);

    // Writes the header and enters the writer's link and, in the entry after it, the observed link.
    // Returns the observed link's entry, or 0 when it was not entered or the writer is off.
    int WriteHeader(const std::string& name, const std::string& text, StatisticLink* linkTable, int linkCount) override;
    void Release() override;
    // Appends the four fit blocks after the buffered lines; sets n = 1 and sx = the discharge
    // coefficient at shift 0 in every subbasin record.
    void WriteFitStatistics(const FitShiftTable& lin, const FitShiftTable& log);
    // Closes a step without reduction and without process test.
    void EndStepLocal(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute);

    const StatisticLink& ObservedLink() const { return observedLink_; }
    // The caller writes the observed values of the columns here (indexes 1..FitColumns()).
    double* ObservedValues() { return observedValues_.data(); }
    int FitColumns() const { return fitColumns_; }
    // Subbasin index of every column, in column order (ObservedValues()[j] is column j's, from 1).
    const std::vector<int>& Columns() const { return ColumnZones(); }

private:
    void AppendFitBlock(std::string& out, const FitShiftTable& records, bool coefficient, const char* lower,
                        const char* upper);

    const double* areas_ = nullptr;
    int fitColumns_ = 0;
    StatisticLink observedLink_;
    std::vector<double> observedValues_, observedPeriodSums_, observedAreaFractions_;
    std::vector<uint64_t> observedZoneCodes_;
};
