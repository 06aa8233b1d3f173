// The observed discharge of the routing: the file of "spec.discharge", searched for the model start,
// and the window of records around the step that the comparison and the observed inflows read.
#include "routing/abflussmodell.h"

#include <algorithm>

#include "framework/stringutil.h"

namespace {
constexpr unsigned long kObservedBufferBytes = 1000000;
constexpr int kObservedFormatError = 203;
// once the file cannot be opened, or has run out for this many steps, nothing is compared
constexpr int kEndOfObservation = 10;
}  // namespace

void abflussmodellklasse::OpenObservedDischarge() {
    observedReader = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& reader = *observedReader;
    reader.Open(observedFile, kObservedBufferBytes, msg);
    auto formatError = [&] {
        ThrowFatal(msg,
                   "error analysing or reading " + observedFile + " at row " + std::to_string(reader.LineReached()) +
                       " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)",
                   kObservedFormatError);
    };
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
    if (reader.State() == TimeSeriesReader::kFormatError) formatError();

    if (msg) *msg << "INFO: looking for starting date in " << observedFile;
    observedColumns = reader.ValueCount();
    for (int& c : observedColumn)
        if (c > observedColumns) c = 0;
    observedRows.assign(kObservedRowCount, std::vector<double>(static_cast<std::size_t>(observedColumns) + 1, 0.0));
    endOfFileCount = 0;
    observedLead = 0;
    bool ended = false, broken = false;
    readerDate = SeekRecordOf(reader, startDate, false, ended, broken, true);
    if (broken) {
        if (msg) *msg << "[end-entry]";
        formatError();
    }
    if (ended) ++endOfFileCount;
    if (msg) *msg << "[end-entry]";

    // a file that begins after the start: its records belong to the steps from its first date on
    // (the hour decides, as in the search); the steps before it observe nothing
    auto hourOf = [](const ModelDate& d) { return AbsoluteMinute(ModelDate{0, d.hour, d.day, d.month, d.year}); };
    if (!ended && DateKey(readerDate.year, readerDate.month, readerDate.day, readerDate.hour, 0) >
                      DateKey(startDate.year, startDate.month, startDate.day, startDate.hour, 0)) {
        const int64_t minutes = hourOf(readerDate) - hourOf(startDate);
        const int64_t step = timestep >= 1 ? static_cast<int64_t>(timestep) : 1;
        observedLead = static_cast<int>(std::min<int64_t>((minutes + step - 1) / step, 1000000000));
        if (msg) {
            std::string date;
            AppendFormatted(date, "%02d.%02d.%04d %02d:%02d", static_cast<int>(readerDate.day),
                            static_cast<int>(readerDate.month), static_cast<int>(readerDate.year),
                            static_cast<int>(readerDate.hour), static_cast<int>(readerDate.minute));
            *msg << "WARNING: the observed discharge of " << observedFile << " begins on " << date
                 << ", after the model start: it is compared"
                 << (method == 2 ? " and replaces the simulated discharge" : "") << " from that date on"
                 << "[end-entry]";
        }
    }

    for (int r = kCurrentObservedRow; r < kObservedRowCount; ++r) {
        ReadNextObservedRow(r);
        if (reader.State() == TimeSeriesReader::kFormatError) formatError();
    }
    for (int r = 0; r < kCurrentObservedRow; ++r)
        observedRows[static_cast<std::size_t>(r)] = observedRows[kCurrentObservedRow];
}

void abflussmodellklasse::ReadNextObservedRow(int r) {
    if (observedLead > 0) {
        --observedLead;
        std::vector<double>& row = observedRows[static_cast<std::size_t>(r)];
        std::fill(row.begin() + 1, row.end(), nodata);
        return;
    }
    ReadObservedRow(r);
    if (observedReader->State() == TimeSeriesReader::kExhausted) ++endOfFileCount;
    observedReader->NextRecord();
}

void abflussmodellklasse::ReadObservedRow(int r) {
    std::vector<double>& row = observedRows[static_cast<std::size_t>(r)];
    // past the last record nothing is observed: never the last record again
    const bool exhausted = !observedReader || observedReader->State() == TimeSeriesReader::kExhausted;
    for (int c = 1; c <= observedColumns; ++c)
        row[static_cast<std::size_t>(c)] = exhausted ? nodata : observedReader->GetValue(c - 1);
}

ModelDate abflussmodellklasse::SeekRecordOf(TimeSeriesReader& reader, const ModelDate& date, bool withMinute,
                                           bool& ended, bool& formatError, bool orLater) {
    ended = formatError = false;
    auto key = [&](const ModelDate& d) { return DateKey(d.year, d.month, d.day, d.hour, withMinute ? d.minute : 0); };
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
        // a dot for every day passed
        if (d < at.day && msg) {
            *msg << ".";
            msg->FlushConsole();
        }
        at = ModelDate{mi, h, d, m, y <= 999 ? y + 1900 : y};
        first = false;
    }
    return at;
}
