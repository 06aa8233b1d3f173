// The observed discharge of the routing: the file of "spec.discharge", searched for the model start,
// and the window of records around the step that the comparison and the observed inflows read.
#include "routing/abflussmodell.h"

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
    readerDate = ModelDate{};
    reader.SetRecord(-1);
    while (!(readerDate.year == startDate.year && readerDate.month == startDate.month &&
             readerDate.day == startDate.day && readerDate.hour == startDate.hour)) {
        reader.NextRecord();
        if (reader.State() == TimeSeriesReader::kFormatError) {
            if (msg) *msg << "[end-entry]";
            formatError();
        }
        if (reader.State() == TimeSeriesReader::kExhausted) {
            ++endOfFileCount;
            break;
        }
        int y = 0, m = 0, d = 0, h = 0, mi = 0;
        reader.GetDate(y, m, d, h, mi);
        // a dot for every day passed
        if (d < readerDate.day && msg) {
            *msg << ".";
            msg->FlushConsole();
        }
        readerDate = ModelDate{mi, h, d, m, y <= 999 ? y + 1900 : y};
    }
    if (msg) *msg << "[end-entry]";

    for (int r = kCurrentObservedRow; r < kObservedRowCount; ++r) {
        ReadObservedRow(r);
        if (reader.State() == TimeSeriesReader::kExhausted) ++endOfFileCount;
        reader.NextRecord();
        if (reader.State() == TimeSeriesReader::kFormatError) formatError();
    }
    for (int r = 0; r < kCurrentObservedRow; ++r)
        observedRows[static_cast<std::size_t>(r)] = observedRows[kCurrentObservedRow];
}

void abflussmodellklasse::ReadObservedRow(int r) {
    std::vector<double>& row = observedRows[static_cast<std::size_t>(r)];
    // past the last record nothing is observed: never the last record again
    const bool exhausted = !observedReader || observedReader->State() == TimeSeriesReader::kExhausted;
    for (int c = 1; c <= observedColumns; ++c)
        row[static_cast<std::size_t>(c)] = exhausted ? nodata : observedReader->GetValue(c - 1);
}
