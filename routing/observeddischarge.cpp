// The observed discharge of the routing: the file of "spec.discharge", searched for the model start,
// and the window of records around the step that the comparison and the observed inflows read. Each
// row of the window belongs to one step and takes the file's record of that step's date.
#include "routing/abflussmodell.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "framework/stringutil.h"

namespace {
constexpr unsigned long kObservedBufferBytes = 1000000;
constexpr int kObservedFormatError = 203;
constexpr int kDateOrder = 36;
constexpr const char* kObservedOrderRule =
    "the rows of an observed-discharge file follow one another in time (a date mistyped, a row given twice or out "
    "of order)";
// once the file cannot be opened, or has run out for this many steps, nothing is compared
constexpr int kEndOfObservation = 10;
// at or below this a value is the file's missing value (-9999)
constexpr double kObservedMissing = -9998;
// no gauge gives more, in mm per step or m3/s: such a value is a fault of the file
constexpr double kObservedLargest = 1e6;

std::string DotDate(const ModelDate& d) {
    return std::to_string(d.year) + "." + std::to_string(d.month) + "." + std::to_string(d.day) + ", " +
           std::to_string(d.hour) + ":" + std::to_string(d.minute) + " h";
}

// Why a file the reader refuses at once holds no series: a directory, or no data row below its head.
std::string NoSeriesReason(const std::string& name) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) return ": it is a directory";
    std::ifstream in(name, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') return "";
    return ": it holds no data row (empty, or its head lines only)";
}
}  // namespace

void abflussmodellklasse::DateOrderError(const TimeSeriesReader& r, const ModelDate& read, const ModelDate& before,
                                         const std::string& rule, long readLine, long beforeLine) const {
    ThrowFatal(msg,
               "error comparing dates in " + r.FileName() + " (line " +
                   std::to_string(readLine > 0 ? readLine : r.RecordLine()) + "):\n     read: " + DotDate(read) +
                   ",\nafter the row of " + DotDate(before) +
                   (beforeLine > 0 ? " (line " + std::to_string(beforeLine) + ")" : "") + ": " + rule,
               kDateOrder);
}

void abflussmodellklasse::ObservedFormatError(const std::string& reason) const {
    ThrowFatal(msg,
               "error analysing or reading " + observedFile + " at row " +
                   std::to_string(observedReader ? observedReader->LineReached() : 0) +
                   " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)" +
                   reason,
               kObservedFormatError);
}

void abflussmodellklasse::OpenObservedDischarge(bool rewind) {
    observedReader = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& reader = *observedReader;
    reader.Open(observedFile, kObservedBufferBytes, msg);
    if (reader.State() == TimeSeriesReader::kCannotOpen) {
        if (msg)
            *msg << "INFO: error opening " << observedFile
                 << "\nRouting will be done without comparison to observed discharge data!"
                 << "[end-entry]";
        endOfFileCount = kEndOfObservation;
        observedRows.clear();
        useObserved = 0;
        observedReader.reset();
        return;
    }
    if (reader.State() == TimeSeriesReader::kFormatError) ObservedFormatError(NoSeriesReason(observedFile));

    if (msg) *msg << "INFO: looking for starting date in " << observedFile;
    observedColumns = reader.ValueCount();
    for (int& c : observedColumn)
        if (c > observedColumns) c = 0;
    observedColumnUsed.assign(static_cast<std::size_t>(observedColumns) + 1, 0);
    observedAnyColumnUsed = false;
    for (int c : observedColumn)
        if (c > 0) observedColumnUsed[static_cast<std::size_t>(c)] = 1, observedAnyColumnUsed = true;
    observedRows.assign(kObservedRowCount, std::vector<double>(static_cast<std::size_t>(observedColumns) + 1, 0.0));
    observedRowMissing.assign(kObservedRowCount, 0);
    endOfFileCount = 0;
    reader.SetRecord(0);
    observedFirstKey = ObservedRecordKey();
    bool ended = false, broken = false;
    readerDate = SeekRecordOf(reader, startDate, false, ended, broken, true);
    if (broken) {
        if (msg) *msg << "[end-entry]";
        ObservedFormatError("");
    }
    if (ended) ++endOfFileCount;
    if (msg) *msg << "[end-entry]";
    observedRecord = readerDate;
    observedRecordKey = ObservedRecordKey();
    observedRecordLine = reader.RecordLine();
    observedCheckedKey = -1;

    // a file that begins after the start: the steps before its first date observe nothing (the hour
    // decides, as in the search)
    auto hourOf = [](const ModelDate& d) { return AbsoluteMinute(ModelDate{0, d.hour, d.day, d.month, d.year}); };
    if (!rewind && !ended && observedFirstKey >= hourOf(startDate) + 60 && msg) {
        std::string date;
        AppendFormatted(date, "%02d.%02d.%04d %02d:%02d", static_cast<int>(readerDate.day),
                        static_cast<int>(readerDate.month), static_cast<int>(readerDate.year),
                        static_cast<int>(readerDate.hour), static_cast<int>(readerDate.minute));
        *msg << "WARNING: the observed discharge of " << observedFile << " begins on " << date
             << ", after the model start: it is compared"
             << (method == 2 ? " and replaces the simulated discharge" : "") << " from that date on"
             << "[end-entry]";
    }

    observedTarget = AbsoluteMinute(startDate);
    for (int r = kCurrentObservedRow; r < kObservedRowCount; ++r) FillObservedRow(r, false);
    for (int r = 0; r < kCurrentObservedRow; ++r) {
        observedRows[static_cast<std::size_t>(r)] = observedRows[kCurrentObservedRow];
        observedRowMissing[static_cast<std::size_t>(r)] = 0;
    }
}

void abflussmodellklasse::RewindObservedDischarge() {
    if (!observedReader) return;
    observedReader.reset();
    OpenObservedDischarge(true);
}

int64_t abflussmodellklasse::ObservedRecordKey() const {
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    if (!observedReader || !observedReader->GetDate(y, m, d, h, mi)) return 0;
    return AbsoluteMinute(ModelDate{mi, h, d, m, y <= 999 ? y + 1900 : y});
}

void abflussmodellklasse::NextObservedRecord() {
    TimeSeriesReader& reader = *observedReader;
    reader.NextRecord();
    if (reader.State() == TimeSeriesReader::kFormatError) ObservedFormatError("");
    if (reader.State() == TimeSeriesReader::kExhausted) return;
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    reader.GetDate(y, m, d, h, mi);
    const ModelDate date{mi, h, d, m, y <= 999 ? y + 1900 : y};
    const int64_t key = ObservedRecordKey();
    if (key <= observedRecordKey)
        DateOrderError(reader, date, observedRecord, kObservedOrderRule, 0, observedRecordLine);
    observedRecord = date;
    observedRecordKey = key;
    observedRecordLine = reader.RecordLine();
}

void abflussmodellklasse::CheckRowAfterLateRecord() {
    if (observedCheckedKey == observedRecordKey) return;
    observedCheckedKey = observedRecordKey;
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    long line = 0;
    if (!observedReader->PeekNextDate(y, m, d, h, mi, line)) return;
    const ModelDate next{mi, h, d, m, y <= 999 ? y + 1900 : y};
    if (AbsoluteMinute(next) <= observedRecordKey)
        DateOrderError(*observedReader, next, observedRecord, kObservedOrderRule, line, observedRecordLine);
}

void abflussmodellklasse::FillObservedRow(int r, bool duringStep) {
    TimeSeriesReader& reader = *observedReader;
    std::vector<double>& row = observedRows[static_cast<std::size_t>(r)];
    char& missing = observedRowMissing[static_cast<std::size_t>(r)];
    std::fill(row.begin() + 1, row.end(), nodata);
    missing = 0;
    // the step's date; a file without minute column dates its rows by the hour
    int64_t target = observedTarget;
    if (!reader.HasMinuteColumn()) target -= ((target % 60) + 60) % 60;
    observedTarget += timestep >= 1 ? static_cast<int64_t>(timestep) : 1;
    auto there = [&] { return reader.State() != TimeSeriesReader::kExhausted; };
    const bool exhaustedBefore = !there();
    // rows between the steps are passed over
    while (there() && observedRecordKey < target) NextObservedRecord();
    if (there() && observedRecordKey == target) {
        for (int c = 1; c <= observedColumns; ++c) {
            const double v = reader.GetValue(c - 1);
            if (std::isfinite(v) && v <= kObservedMissing) continue;
            // below 0, not finite or beyond any gauge: missing too, and reported
            if (std::isfinite(v) && v >= 0 && v <= kObservedLargest)
                row[static_cast<std::size_t>(c)] = v;
            else if (observedColumnUsed[static_cast<std::size_t>(c)])
                missing = 1;
        }
        NextObservedRecord();
    } else {
        if (there()) CheckRowAfterLateRecord();
        // a step without its row; before the file's first date the set-up's WARNING tells it, when the
        // file begins after the start hour (a first row within it, as at :30, leaves the start's step
        // to this count)
        if (observedAnyColumnUsed &&
            (target >= observedFirstKey ||
             observedFirstKey <
                 AbsoluteMinute(ModelDate{0, startDate.hour, startDate.day, startDate.month, startDate.year}) + 60))
            missing = 1;
    }
    if (!duringStep) {
        if (exhaustedBefore) ++endOfFileCount;
        return;
    }
    if (!there()) {
        if (msg) *msg << "INFO: end of discharge file reached!" << "[end-entry]";
        ++endOfFileCount;
    } else {
        readerDate = observedRecord;
    }
}

ModelDate abflussmodellklasse::SeekRecordOf(TimeSeriesReader& reader, const ModelDate& date, bool withMinute,
                                           bool& ended, bool& formatError, bool orLater) {
    ended = formatError = false;
    // hour 24 of a day is 0 h of the next: a start at either finds a row stamped at either
    auto key = [&](const ModelDate& d) {
        const ModelDate m = WithoutHour24(ModelDate{withMinute ? d.minute : 0, d.hour, d.day, d.month, d.year});
        return DateKey(m);
    };
    bool first = true;  // the date before the first record is no date
    auto reached = [&](const ModelDate& d) {
        if (first) return false;
        return orLater ? key(d) >= key(date) : key(d) == key(date);
    };
    ModelDate at{};
    reader.SetRecord(-1);
    while (!reached(at)) {
        reader.NextRecord();
        if (reader.State() == TimeSeriesReader::kFormatError) {
            formatError = true;
            break;
        }
        if (reader.State() == TimeSeriesReader::kExhausted) {
            ended = true;
            break;
        }
        int y = 0, m = 0, d = 0, h = 0, mi = 0;
        reader.GetDate(y, m, d, h, mi);
        const ModelDate next{mi, h, d, m, y <= 999 ? y + 1900 : y};
        if (!first && DateKey(next) <= DateKey(at)) {
            if (msg) *msg << "[end-entry]";
            DateOrderError(reader, next, at, "the rows follow one another in time (a row given twice or out of order)");
        }
        // a dot for every day passed
        if (d < at.day && msg) {
            *msg << ".";
            msg->FlushConsole();
        }
        at = next;
        first = false;
    }
    return at;
}
