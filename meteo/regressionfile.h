#pragma once
// Regression files: per time step the parameters of an elevation regression prepared outside the
// model (three elevation zones with intercept and gradient, and a trend plane in x and y). Text
// files begin with a header line "jr?mo..."; any other file holds binary records of four 64-bit
// integers (year, month, day, hour) and eleven doubles in the machine's byte order.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "meteo/inputfile.h"
#include "meteo/stationfile.h"

namespace teval::meteo {

constexpr std::size_t kRegressionRecordBytes = 120;
constexpr int kRegressionValues = 11;

// The regression in use. Intercepts and gradients are kept from index 1 (zones 1 to 3).
struct RegressionParameters {
    double Intercept[4] = {0, 0, 0, 0};
    double Gradient[4] = {0, 0, 0, 0};
    double LowerInversion = 0, UpperInversion = 0;
    double TrendConstant = 0, TrendX = 0, TrendY = 0;

    // From the eleven values of a record (index 1..11, in file order).
    void Assign(const double* v);
    void SetAll(double value);
};

struct RegressionRecord {
    ModelDate Date;
    double Values[kRegressionValues + 1] = {};  // 1..11
};

struct RegressionSet {
    std::string FileName;
    int Text = 0;  // 1: text form
    FilePosition NextRead, Restart;
    int64_t BlockCapacity = 0;  // set by the start search
    int64_t BlockSize = 0;
    int64_t Cursor = 1;                   // BlockSize + 1: used up
    std::vector<RegressionRecord> Block;  // 1..BlockSize
    RegressionParameters Parameters;
    ValueWarnings Warnings;
    RowOrder Order;
};

// Records of about 2 MB per block.
int64_t RegressionBlockCapacity();

// Decides text or binary and positions the file on the record of the start date (day, month, year
// and hour; a regression date has no minute). The hour, day, month and year of current follow the
// records read and end on the start date; the parameters become those of the start record.
// Fails with code 51 when the file has no such record.
void FindRegressionStart(RegressionSet& set, const ModelDate& start, ModelDate& current, const ReaderContext& ctx);

// Fills the record block from the next-read position; the end of the file (or an end row) leaves one
// record without date (year, month and day 0).
void ReadRegressionRecordBlock(RegressionSet& set, const ReaderContext& ctx);

// Whether the file holds a record behind the one in use (reads the next block when needed).
bool RegressionRecordFollows(RegressionSet& set, const ReaderContext& ctx);

// Year as regression files write it: below 1000 it counts from 1900.
inline int64_t RegressionYear(int64_t year) { return year < 1000 ? year + 1900 : year; }

}  // namespace teval::meteo
