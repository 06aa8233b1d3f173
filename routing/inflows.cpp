// The inflows of a routing description ("ZL"): water from outside the modelled subbasins, constant,
// read step by step from an inflow file with its tracer concentrations, or fed by an internal
// abstraction of another description.
#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "framework/stringutil.h"
#include "routing/routingclass.h"

namespace {
constexpr unsigned long kInflowBufferBytes = 100000;
constexpr int kInflowDateMismatch = 36;
constexpr int kInflowOpen = 37;
constexpr int kInflowSearch = 38;
constexpr int kInflowEnd = 39;
// the first value column is file column 5 (after YY MM DD HH); smaller columns count as 5
constexpr int kFirstValueColumn = 5;
constexpr double kNoValue = -9998;
constexpr double kLargestInflow = 1e9;  // m3/s

long FullYear(long y) { return y < 1000 ? y + 1900 : y; }
double ValueOrZero(double v) { return v <= kNoValue ? 0.0 : v; }

// The line of a row that cannot be read: the reader stopped on it.
std::string UnreadableRow(const TimeSeriesReader& r) {
    return "line " + std::to_string(r.LineReached()) + " of " + r.FileName() +
           " cannot be read (a date or value that is no number)";
}

// A discharge below 0 (and above the missing values) takes water no channel holds; one that is
// not finite or above 1e9 m3/s (1.5e7 mm at the outlet in one step) brings water no river carries.
void CheckInflowValue(diagnostics_stream* msg, const TimeSeriesReader& r, double q, int inflow) {
    const bool negative = q < 0 && q > kNoValue;
    if (!negative && std::isfinite(q) && q <= kLargestInflow) return;
    std::string text = "the inflow ";
    AppendFormat(text, "%g", q);
    ThrowFatal(msg,
               text + " m3/s on line " + std::to_string(r.RecordLine()) + " of " + r.FileName() + " for inflow " +
                   std::to_string(inflow) +
                   (negative ? " is negative: an inflow brings water (-9999: missing, read as 0)"
                             : " is not finite or above 1e9 m3/s: no river brings such an inflow"),
               kInflowSearch);
}
}  // namespace

void routingclass::SetZuflussModus(int channel, int code, int mode, const std::string& file, int startRow,
                                   double constant, int column, const ModelDate& start) {
    const std::size_t k = static_cast<std::size_t>(channel - counts_.ol - counts_.sumtrib);
    inflowCodes_[k] = code;
    inflowModes_[k] = mode;
    if (mode != kInflowExtern) {
        inflowValues_[0][k] = constant;
        return;
    }
    std::string path = file;
    MakeFullPath("", path);
    inflowFiles_[k] = path;
    inflowColumns_[k] = std::max(column, kFirstValueColumn);
    inflowStartRows_[k] = startRow;
    inflowColumnsGiven_[k] = column;
    inflowStart_ = start;
    OpenInflowFile(k);
}

void routingclass::OpenInflowFile(std::size_t k) {
    const std::string& path = inflowFiles_[k];
    const int startRow = inflowStartRows_[k];
    const int column = inflowColumnsGiven_[k];
    const ModelDate& start = inflowStart_;
    auto reader = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& r = *reader;
    const int headerLines = r.Open(path, kInflowBufferBytes, msg);
    if (r.State() == TimeSeriesReader::kCannotOpen)
        ThrowFatal(msg, "error opening " + path + " for inflow " + std::to_string(k), kInflowOpen);
    // a row that cannot be read ends the search where it stands, not at an end of the file
    auto unreadable = [&] {
        if (r.State() == TimeSeriesReader::kFormatError)
            ThrowFatal(msg, "error reading " + path + " for inflow " + std::to_string(k) + ": " + UnreadableRow(r),
                       kInflowSearch);
    };
    unreadable();
    auto ended = [&] { return r.State() == TimeSeriesReader::kExhausted || r.RecordLine() == 0; };
    if (ended())
        ThrowFatal(msg,
                   "error searching in " + path + " for row " + std::to_string(startRow) +
                       "\nactual reached row: " + std::to_string(headerLines),
                   kInflowSearch);
    // the search begins with the record on the start row (or the first behind it)
    while (r.RecordLine() < startRow) {
        const long line = r.RecordLine();
        r.NextRecord();
        unreadable();
        if (ended())
            ThrowFatal(msg,
                       "error searching in " + path + " for row " + std::to_string(startRow) +
                           "\nactual reached row: " + std::to_string(line),
                       kInflowSearch);
    }
    for (;;) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        r.GetDate(y, mo, d, h, mi);
        if (SameMoment(ModelDate{mi, h, d, mo, FullYear(y)}, start)) break;
        r.NextRecord();
        unreadable();
        if (ended())
            ThrowFatal(msg,
                       "starting date " + std::to_string(start.day) + "." + std::to_string(start.month) + "." +
                           std::to_string(start.year) + ", " + std::to_string(start.hour) + ":" +
                           std::to_string(start.minute) + " h in " + path + " not found (search started at row " +
                           std::to_string(startRow) + ")",
                       kInflowSearch);
    }
    if (r.ValueCount() < inflowColumns_[k] + tracerCount_ - 4)
        ThrowFatal(msg,
                   "there is not the required number of columns in " + path + " for reading ZL[" + std::to_string(k) +
                       "] and the follwoing " + std::to_string(tracerCount_) +
                       " tracer values starting from column " + std::to_string(column),
                   kInflowSearch);
    // water from value column c - 4, tracer t from the t-th column after it
    const int first = inflowColumns_[k] - kFirstValueColumn;
    for (int t = 0; t <= tracerCount_; ++t) inflowValues_[static_cast<std::size_t>(t)][k] = r.GetValue(first + t);
    CheckInflowValue(msg, r, inflowValues_[0][k], inflowCodes_[k]);
    inflowReaders_[k] = std::move(reader);
}

void routingclass::RewindInflows() {
    for (std::size_t k = 1; k < inflowModes_.size(); ++k)
        if (inflowModes_[k] == kInflowExtern && inflowReaders_[k]) OpenInflowFile(k);
    // the abstractions' input tables too: each step's row must carry the step's date
    for (AL_class* a : alObjects_) a->Rewind();
}

void routingclass::ReadInflows(std::vector<std::vector<double>>& routedFlow, const ModelDate& date) {
    const int grouped = counts_.ol + counts_.sumtrib;
    for (int k = 1; k <= counts_.zl; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        if (inflowModes_[kk] != kInflowExtern || !inflowReaders_[kk]) continue;
        TimeSeriesReader& r = *inflowReaders_[kk];
        const std::string& path = inflowFiles_[kk];
        if (r.State() == TimeSeriesReader::kExhausted || r.State() == TimeSeriesReader::kFormatError)
            ThrowFatal(msg,
                       "error reading from " + path + " (or from its buffer) for inflow " +
                           std::to_string(inflowCodes_[kk]) +
                           (r.State() == TimeSeriesReader::kFormatError ? "\n" + UnreadableRow(r)
                                                                        : std::string("\nreached end of file!")),
                       kInflowEnd);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        r.GetDate(y, mo, d, h, mi);
        const long year = FullYear(y);
        if (year != date.year || mo != date.month || d != date.day || h != date.hour || mi != date.minute)
            ThrowFatal(msg,
                       "error comparing dates in " + path + ":\n     read: " + std::to_string(year) + "." +
                           std::to_string(mo) + "." + std::to_string(d) + ", " + std::to_string(h) + ":" +
                           std::to_string(mi) + " h,\nshould be: " + std::to_string(date.year) + "." +
                           std::to_string(date.month) + "." + std::to_string(date.day) + ", " +
                           std::to_string(date.hour) + ":" + std::to_string(date.minute) + " h.\n",
                       kInflowDateMismatch);
        const std::size_t slot = static_cast<std::size_t>(subbasinCount_ + inflowCodes_[kk]);
        const int first = inflowColumns_[kk] - kFirstValueColumn;
        CheckInflowValue(msg, r, r.GetValue(first), inflowCodes_[kk]);
        routedFlow[0][slot] =
            DischargeToMm(ValueOrZero(r.GetValue(first)), channels_[static_cast<std::size_t>(grouped + k)].area, dt_);
        for (int t = 1; t <= tracerCount_; ++t)
            routedFlow[static_cast<std::size_t>(t)][slot] = ValueOrZero(r.GetValue(first + t));
        r.NextRecord();
    }
}
