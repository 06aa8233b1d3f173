/*
 * Reads regression files in text or binary form, block by block. FindRegressionStart has to run
 * first: it recognizes the form, walks to the record of the start date, loads its parameters and
 * leaves NextRead behind it. RegressionRecordFollows then looks at the record under Cursor and
 * calls ReadRegressionRecordBlock when the block is used up. The file is opened and closed within
 * a call, so what carries over between calls is kept in RegressionSet: the position, the block
 * and, in Order, the last date checked.
 */
#include "meteo/regressionfile.h"

#include <cstring>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"

namespace teval::meteo {

namespace {

constexpr int64_t kBlockBytes = 2097152;
constexpr std::size_t kRecordsPerRead = 8192;

// Year, month, day, hour as 64-bit integers, then the eleven values.
void DecodeBinaryRecord(const char* p, RegressionRecord& r) {
    // Copied with memcpy because a record in the byte buffer need not be aligned. 32 bytes of date
    // and 88 of values make the 120 of a record. The year stays as the file writes it.
    int64_t date[4];
    std::memcpy(date, p, sizeof date);
    r.Date = ModelDate{};
    r.Date.year = date[0];
    r.Date.month = date[1];
    r.Date.day = date[2];
    r.Date.hour = date[3];
    std::memcpy(r.Values + 1, p + sizeof date, kRegressionValues * sizeof(double));
}

// The eleven values of a text row; unreadable or absent ones become the missing value.
void ParseTextValues(LineCursor& c, RegressionSet& set, const ReaderContext& ctx, int64_t line, double* v) {
    // The cursor has to stand behind the date. A row that stops after 8 values keeps those, gets
    // the missing value at 9 to 11 and is reported once as 8 of 11; an unreadable token costs just
    // its own value.
    for (int k = 1; k <= kRegressionValues; ++k) {
        std::string_view tok = c.Token();
        if (tok.empty()) {
            for (int j = k; j <= kRegressionValues; ++j) v[j] = ctx.Missing();
            set.Warnings.ShortRow(ctx, set.FileName, line, k - 1, kRegressionValues);
            return;
        }
        if (!ParseNumber(tok, v[k])) {
            set.Warnings.Unreadable(ctx, set.FileName, line, c.Field(), tok);
            v[k] = ctx.Missing();
        }
    }
}

// Room for up to the given number of records, no more than the file holds from offset on.
std::size_t ReadBufferBytes(const InputFile& in, int64_t offset, std::size_t records) {
    // Near the end of the file the buffer gets room for one record more than the whole ones left:
    // 240 or 250 remaining bytes give (2 + 1) * 120 = 360. The read then comes back short, which
    // the start search takes as the end of the file, and an incomplete last record still fits.
    std::size_t bytes = records * kRegressionRecordBytes;
    const int64_t rest = in.Size() - offset;
    if (rest >= 0 && static_cast<uint64_t>(rest) < bytes)
        bytes = (static_cast<std::size_t>(rest) / kRegressionRecordBytes + 1) * kRegressionRecordBytes;
    return bytes;
}

// Minutes aside; hour 24 of a day is 0 h of the next.
bool SameHour(const ModelDate& a, const ModelDate& b) {
    return SameMoment(ModelDate{0, a.hour, a.day, a.month, a.year}, ModelDate{0, b.hour, b.day, b.month, b.year});
}

// The minute of current is left as it is.
void SetCurrent(ModelDate& current, const ModelDate& d) {
    current.hour = d.hour;
    current.day = d.day;
    current.month = d.month;
    current.year = d.year;
}

// Progress mark, about one a month: a file may write midnight as hour 0 or as hour 24, and either
// counts on day 1.
void WriteRegressionDot(const ReaderContext& ctx, const ModelDate& d) {
    if (ctx.Messages && d.day == 1 && (d.hour == 0 || d.hour > 23)) *ctx.Messages << ".";
}

}  // namespace

void RegressionParameters::Assign(const double* v) {
    Intercept[1] = v[1];
    Gradient[1] = v[2];
    LowerInversion = v[3];
    Intercept[2] = v[4];
    Gradient[2] = v[5];
    UpperInversion = v[6];
    Intercept[3] = v[7];
    Gradient[3] = v[8];
    TrendConstant = v[9];
    TrendX = v[10];
    TrendY = v[11];
}

// Assign leaves index 0 alone, so it is set separately.
void RegressionParameters::SetAll(double value) {
    double v[kRegressionValues + 1];
    for (double& x : v) x = value;
    Assign(v);
    Intercept[0] = Gradient[0] = value;
}

// A record counts (11 + 1) * 8 + 40 = 136 bytes in memory, not the 120 of the file, so a block
// holds 2097152 / 136 = 15420 records.
int64_t RegressionBlockCapacity() { return kBlockBytes / ((kRegressionValues + 1) * 8 + 40); }

void FindRegressionStart(RegressionSet& set, const ModelDate& start, ModelDate& current, const ReaderContext& ctx) {
    LogStartSearch(ctx, start, set.FileName);
    InputFile in;
    if (!in.Open(set.FileName)) ThrowFatal(ctx.Messages, "\nerror opening file " + set.FileName, 49);
    char head[5] = {0, 0, 0, 0, 0};
    std::ptrdiff_t got = in.ReadFully(head, sizeof head);
    if (got < 0) ThrowFatal(ctx.Messages, "error reading file " + set.FileName, 49);
    set.Text = (got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o') ? 1 : 0;
    current.hour = current.day = current.month = current.year = 0;
    bool matched = false;
    RegressionRecord rec;

    if (set.Text) {
        LineSource src(in, FilePosition{}, ctx.Messages);
        std::string_view line;
        src.Next(line);  // the header line
        while (src.NextNonBlank(line)) {
            LineCursor c(line);
            const int64_t lineNumber = src.LineStart().Line;
            // Set before the row is examined, so after a match Restart points at the start record
            // itself and NextRead at the one behind it.
            set.Restart = src.LineStart();
            RowDate r = ParseRowDate(c, false, rec.Date);
            if (r == RowDate::Unreadable)  // the search cannot go on behind a row without date
                ThrowFatal(ctx.Messages,
                           "\nno date readable in line " + std::to_string(lineNumber) + " of " + set.FileName +
                               " before date " + DayMonthYear(start) + ", " + std::to_string(start.hour) + ". h",
                           51);
            rec.Date.year = RegressionYear(rec.Date.year);
            SetCurrent(current, rec.Date);
            WriteRegressionDot(ctx, rec.Date);
            if (r == RowDate::Valid && SameHour(rec.Date, start)) {
                set.Order = RowOrder{true, rec.Date};
                // Values are parsed for the matching row alone; rows before the start date cause
                // no warnings about their values.
                ParseTextValues(c, set, ctx, lineNumber, rec.Values);
                set.NextRead = src.After();
                matched = true;
                break;
            }
        }
    } else {
        // Goes back over the five bytes read for the form test; otherwise the records would be
        // decoded out of step.
        if (!in.Seek(0)) ThrowFatal(ctx.Messages, "error reading file " + set.FileName, 49);
        std::vector<char> buf(ReadBufferBytes(in, 0, kRecordsPerRead));
        int64_t offset = 0;
        while (!matched) {
            std::ptrdiff_t n = in.ReadFully(buf.data(), buf.size());
            if (n < 0) ThrowFatal(ctx.Messages, "error reading file " + set.FileName, 49);
            const std::size_t records = static_cast<std::size_t>(n) / kRegressionRecordBytes;
            for (std::size_t i = 0; i < records; ++i) {
                set.Restart = {offset, 1};
                DecodeBinaryRecord(buf.data() + i * kRegressionRecordBytes, rec);
                offset += static_cast<int64_t>(kRegressionRecordBytes);
                if (!DateInRange(rec.Date)) continue;  // no date: cannot be the start
                rec.Date.year = RegressionYear(rec.Date.year);
                SetCurrent(current, rec.Date);
                WriteRegressionDot(ctx, rec.Date);
                if (SameHour(rec.Date, start)) {
                    set.Order = RowOrder{true, rec.Date};
                    set.NextRead = {offset, 1};
                    matched = true;
                    break;
                }
            }
            if (static_cast<std::size_t>(n) < buf.size()) break;  // end of the file
        }
    }
    if (ctx.Messages) *ctx.Messages << "[end-entry]";
    if (!matched)
        ThrowFatal(ctx.Messages,
                   "\nEOF reached: " + set.FileName + ", date " + DayMonthYear(start) + ", " +
                       std::to_string(start.hour) + ". h not found!",
                   51);
    // Both searches leave their loops on the match, so rec still holds the start record.
    set.Parameters.Assign(rec.Values);
    CloseChecked(in, ctx);
    set.BlockCapacity = RegressionBlockCapacity();
    // An empty block with the cursor behind it makes the first call of RegressionRecordFollows
    // read from NextRead.
    set.BlockSize = 0;
    set.Cursor = 1;
}

void ReadRegressionRecordBlock(RegressionSet& set, const ReaderContext& ctx) {
    InputFile in;
    if (!in.Open(set.FileName))
        ThrowFatal(ctx.Messages, "error opening regression file " + set.FileName + " in binary mode", 49);
    const int64_t capacity = set.BlockCapacity;
    if (set.Block.size() < static_cast<std::size_t>(capacity) + 1)
        set.Block.resize(static_cast<std::size_t>(capacity) + 1);
    int64_t cursor = 0;
    bool ended = false;
    if (set.Text) {
        LineSource src(in, set.NextRead, ctx.Messages);
        std::string_view line;
        while (cursor < capacity) {
            // The slot is taken before the row is read, so the record without date that marks the
            // end is counted in BlockSize as well.
            RegressionRecord& rec = set.Block[static_cast<std::size_t>(++cursor)];
            if (!src.NextNonBlank(line)) {
                rec.Date = ModelDate{};
                ended = true;
                break;
            }
            LineCursor c(line);
            const int64_t lineNumber = src.LineStart().Line;
            RowDate r = ParseRowDate(c, false, rec.Date);
            if (r == RowDate::Unreadable) ThrowUnreadableDate(ctx, set.FileName, lineNumber);
            if (r == RowDate::End) {
                ended = true;
                break;
            }
            // The date check gets a copy with the full year, while the block keeps the year as
            // written. Converting in place would turn the year 0 of an end record into 1900 and
            // hide the end; users of the block have to apply RegressionYear themselves.
            ModelDate full = rec.Date;
            full.year = RegressionYear(full.year);
            CheckRowDate(set.Order, set.Warnings, full, ctx, set.FileName, "line " + std::to_string(lineNumber));
            ParseTextValues(c, set, ctx, lineNumber, rec.Values);
        }
        set.NextRead = src.After();
    } else {
        if (!in.Seek(set.NextRead.Offset)) ThrowFatal(ctx.Messages, "error reading file " + set.FileName, 49);
        std::vector<char> buf(ReadBufferBytes(in, set.NextRead.Offset, static_cast<std::size_t>(capacity)));
        std::ptrdiff_t n = in.ReadFully(buf.data(), buf.size());
        if (n < 0) ThrowFatal(ctx.Messages, "error reading file " + set.FileName, 49);
        const int64_t records = static_cast<int64_t>(static_cast<std::size_t>(n) / kRegressionRecordBytes);
        const std::size_t partial = static_cast<std::size_t>(n) % kRegressionRecordBytes;
        for (int64_t i = 0; i < records; ++i) {
            RegressionRecord& rec = set.Block[static_cast<std::size_t>(++cursor)];
            DecodeBinaryRecord(buf.data() + i * static_cast<int64_t>(kRegressionRecordBytes), rec);
            if (!DateInRange(rec.Date))
                ThrowFatal(
                    ctx.Messages,
                    "\nno date readable in record " +
                        std::to_string((set.NextRead.Offset / static_cast<int64_t>(kRegressionRecordBytes)) + i + 1) +
                        " of " + set.FileName,
                    49);
            // a record of year, month and day 0 ends the data
            if (rec.Date.year == 0 && rec.Date.month == 0 && rec.Date.day == 0) continue;
            ModelDate full = rec.Date;
            full.year = RegressionYear(full.year);
            CheckRowDate(set.Order, set.Warnings, full, ctx, set.FileName,
                         "record " + std::to_string((set.NextRead.Offset / static_cast<int64_t>(kRegressionRecordBytes)) +
                                                    i + 1));
        }
        // Moved after the loop because the messages above count from the start of the block: at
        // offset 1200 and i = 4 the record is 10 + 4 + 1 = 15.
        set.NextRead.Offset += records * static_cast<int64_t>(kRegressionRecordBytes);
        // Fewer records than the capacity leave a slot for the end mark. If the file ends exactly
        // with a full block, the next call reads 0 records and sets the mark then.
        if (records < capacity) {  // the file ended: a record without date follows the last one
            set.Block[static_cast<std::size_t>(++cursor)].Date = ModelDate{};
            ended = true;
            if (partial && ctx.Messages)
                *ctx.Messages << "WARNING: " << set.FileName << " ends with an incomplete record of "
                              << static_cast<unsigned long long>(partial) << " bytes, which is ignored"
                              << "[end-entry]";
        }
    }
    set.BlockSize = ended ? cursor : capacity;
    set.Cursor = 1;
    CloseChecked(in, ctx);
}

// Does not move Cursor, so asking again gives the same answer; the caller advances it after using
// the record.
bool RegressionRecordFollows(RegressionSet& set, const ReaderContext& ctx) {
    if (set.Cursor > set.BlockSize) ReadRegressionRecordBlock(set, ctx);
    const ModelDate& d = set.Block[static_cast<std::size_t>(set.Cursor)].Date;
    return !(d.year == 0 && d.month == 0 && d.day == 0);
}

}  // namespace teval::meteo
