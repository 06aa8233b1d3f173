#pragma once
// Station files: a five-line header (free text; date titles followed by each station's altitude,
// x and y; free text) and one row per time step with year, month, day, hour, an optional minute,
// optional extra columns and one value per station. A file is analysed once, positioned on the
// row of the model start, and then handed out record by record from blocks of about 2 MB of values.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dates.h"
#include "meteo/inputfile.h"
#include "meteo/textscan.h"

class diagnostics_stream;

namespace teval::meteo {

// Longest token of header lines 2 to 4 and of the extra columns of a row.
constexpr std::size_t kHeaderTokenLimit = 49;
// Warnings about unreadable values reported per file; further ones are only counted.
constexpr int kValueWarningLimit = 100;

// What every reader of an input needs for its messages and for the missing-value rule.
struct ReaderContext {
    diagnostics_stream* Messages = nullptr;
    std::string InputName;
    double Nodata = 0;  // the positive bound of the input's section
    int64_t StepMinutes = 0;  // the model step, for gaps between data rows (0: not checked)
    // The section's method computes with the station altitudes (elevation regression, lapse rate): an
    // altitude that cannot be one is refused, where other methods only warn.
    bool AltitudesUsed = false;
    // The method computes with the station coordinates (every method with station files; a grid list's
    // head only geo-references GIF grids). An x or y that is no number is refused, not taken as 0.
    bool CoordinatesUsed = false;
    int Method = 0;  // the section's, for messages
    double Missing() const { return -Nodata - 1; }
};

// Values outside [-bound, bound], and values that are no number at all, become -bound - 1.
inline double ApplyMissingRule(double v, double bound) { return (v >= -bound && v <= bound) ? v : -bound - 1; }

// Records of about 2 MB of values per block; at least one.
int64_t StationBlockCapacity(int stationCount);

// A gap of more than one step between two data rows of a file: where the row after it stands and
// the dates on both sides.
struct GapNote {
    std::string Where;
    ModelDate Before, After;
};
// Gaps kept per file, the latest, for the message of a step that a file's data jump over.
constexpr std::size_t kGapNotes = 64;

// Reports unreadable values of one file, up to kValueWarningLimit entries.
struct ValueWarnings {
    int Count = 0;
    std::deque<GapNote> Gaps;  // the latest kGapNotes gaps, reported or not
    void Unreadable(const ReaderContext& ctx, const std::string& file, int64_t line, int column,
                    std::string_view token);
    // A gap of more than one step between the rows of a file.
    void Gap(const ReaderContext& ctx, const std::string& file, const std::string& where, const ModelDate& before,
             const ModelDate& after);
    void ShortRow(const ReaderContext& ctx, const std::string& file, int64_t line, int found, int wanted);

private:
    bool Report(const ReaderContext& ctx, const std::string& file);
};

// The date of the data row read last from one file.
struct RowOrder {
    bool Known = false;
    ModelDate Last;
};

// Checks the date of a data row (its year as the run reads it) at `where` ("line n" or "record n")
// and makes it the last: FATAL 49 when it is no calendar date or not later than the row before; a
// gap of more than one model step is reported with the value warnings.
void CheckRowDate(RowOrder& order, ValueWarnings& warnings, const ModelDate& d, const ReaderContext& ctx,
                  const std::string& file, const std::string& where);
// "d.m.yyyy hh:mm".
std::string DateText(const ModelDate& d);

struct StationFile {
    // from the section
    std::string FileName;
    std::string SectionLine;  // the whole line that names the file
    int AdditionalColumns = 0;
    // from the header
    bool MinuteColumn = false;
    int StationCount = 0;
    std::vector<double> Altitude, X, Y, Distance, Values;  // stations 1..n (index 0 unused)
    // the record in use, and the line of its row (0: none read)
    ModelDate Date;
    int64_t Line = 0;
    int16_t AllEqual = 0;
    // where the next block starts and where the start record's row is
    FilePosition NextRead, Restart;
    // record block: records 1..BlockSize; Cursor = BlockSize + 1 when used up
    int64_t BlockCapacity = 1;
    int64_t BlockSize = 0;
    int64_t Cursor = 1;
    std::vector<ModelDate> BlockDates;  // index 0 unused
    std::vector<int64_t> BlockLines;    // the line of each record's row
    std::vector<double> BlockValues;    // record r at r * (n + 1), stations 1..n
    ValueWarnings Warnings;
    RowOrder Order;

    const double* RecordValues(int64_t r) const {
        return BlockValues.data() + r * static_cast<int64_t>(StationCount + 1);
    }
    double* RecordValues(int64_t r) { return BlockValues.data() + r * static_cast<int64_t>(StationCount + 1); }
};

// Reads header lines 1 to 4: minute column, station count, altitude, x and y of every station;
// sets the current values to the missing value and sizes the record block.
void AnalyseStationHeader(StationFile& f, const ReaderContext& ctx);

// The number of stations that header line 2 announces, and whether it has a minute column.
void CountStations(std::string_view line2, int additionalColumns, bool& minuteColumn, int& stations);

// Positions the file on the row of the start date (minute exact) and reads its values; the search
// fails with code 51 when the file has no such row.
void FindStationStart(StationFile& f, const ModelDate& start, const ReaderContext& ctx);

// Fills the record block from the next-read position. The end of the file leaves one record
// without date (year, month and day 0) behind the last row.
void ReadStationRecordBlock(StationFile& f, const ReaderContext& ctx);

// The next record of the file as its record in use; returns false when the file is finished
// (end date reached by the record in use, or the end of its data).
bool HandOutStationRecord(StationFile& f, int64_t endDateKey, const ReaderContext& ctx);

// Whether the file holds a record behind the one in use (reads the next block when needed).
bool StationRecordFollows(StationFile& f, const ReaderContext& ctx);

// Whether all valid values (at least -bound) of stations 1..n are equal; true also when none is valid.
bool AllValidEqual(const double* values, int n, double bound);

// Winds the file back to its start record: the next hand-out reads a block from the restart row.
void RewindStationFile(StationFile& f, const ModelDate& start);

// --- row parsing shared by station files, regression files and grid lists --------------------
enum class RowDate { Valid, End, Unreadable };
// Dates whose parts are within +-1e9: their DateKey cannot overflow.
inline bool DateInRange(const ModelDate& d) {
    constexpr int64_t kLimit = 1000000000;
    auto ok = [](int64_t v) { return v >= -kLimit && v <= kLimit; };
    return ok(d.year) && ok(d.month) && ok(d.day) && ok(d.hour) && ok(d.minute);
}
// Year, month, day, hour and (with a minute column) minute of a row; a row whose year, month and
// day are 0 marks the end of the data. The year is returned as written; a date out of range
// (DateInRange) is unreadable.
RowDate ParseRowDate(LineCursor& c, bool minuteColumn, ModelDate& d);
// Skips the extra columns of a row; a token longer than kHeaderTokenLimit ends the run (code 49).
void SkipExtraColumns(LineCursor& c, int count, const ReaderContext& ctx, const std::string& file, int64_t line);
// "FATAL: ..." for a data row whose date cannot be read (code 49).
[[noreturn]] void ThrowUnreadableDate(const ReaderContext& ctx, const std::string& file, int64_t line);
// Reads the rows behind the five header lines of a station file or grid list up to the one of the
// start date (minute exact); there it sets the restart position and the date of f, calls atStart
// with the cursor behind the extra columns and sets the next-read position behind the row.
// Returns false when no row holds the date.
bool SearchStartRow(StationFile& f, const ModelDate& start, const ReaderContext& ctx, LineSource& src,
                    const std::function<void(LineCursor&, int64_t line)>& atStart);
inline bool SameDate(const ModelDate& a, const ModelDate& b) {
    return a.day == b.day && a.month == b.month && a.year == b.year && a.hour == b.hour && a.minute == b.minute;
}
// One "." per month while a start date is searched.
void WriteSearchDot(const ReaderContext& ctx, const ModelDate& d);
// Right-aligned in two characters.
std::string Pad2(int64_t v);
// "day.month.year" without padding.
std::string DayMonthYear(const ModelDate& d);
// The log line of a start search of a regression file or grid list.
void LogStartSearch(const ReaderContext& ctx, const ModelDate& start, const std::string& file);
// Closes a file; FATAL 50 when closing fails.
void CloseChecked(InputFile& in, const ReaderContext& ctx);

}  // namespace teval::meteo
