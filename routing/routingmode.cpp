// Routing-only mode: the total runoff per subbasin that an earlier run tabulated is routed again,
// row by row; each row's date is the model time of its step.
#include <cmath>
#include <cstdio>

#include "framework/stringutil.h"
#include "routing/abflussmodell.h"

namespace {
constexpr unsigned long kQgBufferBytes = 1000000;
constexpr int kControlFileOpen = 28, kControlFileClose = 11;
constexpr int kQgUnreadable = 1400, kQgColumns = 1410, kQgStartMissing = 1420;

std::string DateText(const ModelDate& d) {
    std::string s;
    AppendFormatted(s, "%04d-%02d-%02d %02d:%02d", static_cast<int>(d.year), static_cast<int>(d.month),
                    static_cast<int>(d.day), static_cast<int>(d.hour), static_cast<int>(d.minute));
    return s;
}

bool SameDate(const ModelDate& a, const ModelDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

// At or below this a value of the table is its nodata (also a value missing from a short line).
constexpr double kQgMissing = -9998;
// mm per step: more is a fault of the table (1e300 mm would put 1e304 m3 into a lake)
constexpr double kQgLargest = 1e9;
}  // namespace

void abflussmodellklasse::TakeRoutingModeRow() {
    TimeSeriesReader& r = *qgReader;
    auto fail = [&](const std::string& text) {
        if (msg) *msg << "ERROR: " << text << "[end-entry]";
        throw ModelError(kQgUnreadable);
    };
    if (r.State() == TimeSeriesReader::kFormatError)
        fail("error reading " + qgFile + ": line " + std::to_string(r.LineReached()) +
             " cannot be read (a date or value that is no number)\nseparate routing with -mode:routing can only be "
             "done with valid input data as result of a former model run (total runoff for each subbasin)!");
    for (int i = 1; i <= ZoneCount; ++i) {
        const double v = r.GetValue(i - 1);
        // a missing value or a negative runoff would be routed as water taken from the river, an
        // endless or huge one as water no subbasin gives
        if (!(v >= 0 && v <= kQgLargest)) {
            std::string value;
            AppendFormatted(value, "%g", v);
            const char* why = !std::isfinite(v) ? ": a runoff is a finite number"
                              : v > kQgLargest  ? ": a runoff above 1e9 mm per step is no runoff of a subbasin"
                              : v <= kQgMissing
                                  ? ": the value is missing (-9999, or a line with fewer values than columns)"
                                  : ": a runoff is not negative";
            fail("error reading " + qgFile + ": line " + std::to_string(r.RecordLine()) + " holds " + value +
                 " as the runoff of subbasin " + std::to_string(CodeOfIndex(i)) + " (value column " +
                 std::to_string(i) + ")" + why +
                 ".\nseparate routing with -mode:routing can only be done with valid input data as result of a "
                 "former model run (total runoff for each subbasin)!");
        }
        Qg[0][i] = v;
    }
}

void abflussmodellklasse::InitRoutingMode() {
    const int n = ZoneCount;
    // 1. the runoff arrays: tracers carry no runoff of an earlier run
    ownRunoff.assign(static_cast<std::size_t>(tracerCount) + 1, std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
    ownRunoffRows.clear();
    for (auto& r : ownRunoff) ownRunoffRows.push_back(r.data());
    Qg = ownRunoffRows.data();

    // 2.-4. line 21 of the unsaturated zone's section names the table
    auto fail = [&](const char* level, const std::string& text, int code) {
        if (msg) *msg << level << text << "[end-entry]";
        throw ModelError(code);
    };
    if (!ControlFile.IsOpen() && !ControlFile.Open(ControlFileName))
        fail("FATAL: ", "error opening " + ControlFileName + " (in initialize routingmode)", kControlFileOpen);
    FindSection("[unsatzon_model]", 1);
    std::string skipped;
    for (int line = 1; line <= 20; ++line)
        if (!ControlFile.ReadLine(skipped)) ThrowControlFileError("name of the Qgstatfiles in ", ModuleName);
    // the statistics code behind the name is the soil model's, which judges it
    std::string unused;
    ReadTwoValues(qgFile, unused, "name of the Qgstatfiles in ");
    // the table is an output of the earlier run
    MakeFullPath(OutputDirectory, qgFile);
    if (!ControlFile.Close())
        fail("FATAL: ", "control file \"" + ControlFileName + "\" cannot be closed (in initialize routingmode)",
             kControlFileClose);

    // 5.-7.
    qgReader = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& reader = *qgReader;
    // the state tells the failures: a count of three header lines would read as one
    reader.Open(qgFile, kQgBufferBytes, msg);
    if (reader.State() == TimeSeriesReader::kCannotOpen || reader.State() == TimeSeriesReader::kFormatError)
        fail("ERROR: ",
             "error opening " + qgFile +
                 (reader.State() == TimeSeriesReader::kFormatError
                      ? ": line " + std::to_string(reader.LineReached()) +
                            " cannot be read (a date or value that is no number)"
                      : std::string()) +
                 "\nseparate routing with -mode:routing can only be done with valid input data as result of a former "
                 "model run (total runoff for each subbasin)!",
             kQgUnreadable);
    if (msg) *msg << "INFO: looking for starting date in " << qgFile;
    if (reader.ValueCount() != n + 1) {
        if (msg) *msg << "[end-entry]";
        fail("ERROR: ",
             "error: number of expected columns in " + qgFile +
                 " doesn't match the number of subbasins defined in the control file!",
             kQgColumns);
    }

    // 8. the row of the model start
    bool ended = false, broken = false;
    const ModelDate at = SeekRecordOf(reader, startDate, true, ended, broken);
    qgEndCount = ended || broken ? 1 : 0;
    if (msg) *msg << "[end-entry]";

    // 9.
    if (!SameMoment(at, startDate))
        fail("ERROR: ",
             "error looking for start date " + DateText(startDate) + " (run into error at actual position: " +
                 DateText(at) + ") in " + qgFile,
             kQgStartMissing);
    TakeRoutingModeRow();
}

ModelDate abflussmodellklasse::GetRoutingModeTime() const {
    ModelDate d{};
    if (!qgReader) return d;
    int y = 0, m = 0, day = 0, h = 0, mi = 0;
    if (qgReader->GetDate(y, m, day, h, mi)) d = ModelDate{mi, h, day, m, y};
    return d;
}

bool abflussmodellklasse::RoutingModeEndReached() const {
    if (!qgReader) return true;
    const TimeSeriesReader& r = *qgReader;
    if (r.State() == TimeSeriesReader::kExhausted) return true;
    if (r.State() > TimeSeriesReader::kMoreData && r.Cursor() >= r.RecordsHeld() - 1) return true;
    return SameDate(GetRoutingModeTime(), endDate);
}

void abflussmodellklasse::ReadRoutingModeRow() {
    if (!qgReader || !Qg) return;
    // a row behind the end of the run is not routed: it cannot fail the run
    const bool ended = RoutingModeEndReached();
    const ModelDate before = GetRoutingModeTime();
    qgReader->NextRecord();
    // behind the last row nothing runs off
    if (ended || qgReader->State() == TimeSeriesReader::kExhausted) {
        for (int i = 1; i <= ZoneCount; ++i) Qg[0][i] = 0.0;
        return;
    }
    // the rows are the steps: each the step after the row before (the other inputs follow them)
    const ModelDate at = GetRoutingModeTime();
    if (qgReader->State() != TimeSeriesReader::kFormatError &&
        AbsoluteMinute(at) != AbsoluteMinute(before) + static_cast<int64_t>(timestep))
        DateOrderError(*qgReader, at, before,
                       "the rows of the runoff table follow one another at the time step of " +
                           std::to_string(static_cast<int64_t>(timestep)) +
                           " minutes (a row missing, given twice or out of order)");
    TakeRoutingModeRow();
}
