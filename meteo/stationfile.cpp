/*
 * Reads station data files: it checks the header, finds the row of the model start and then hands
 * out one row per call from blocks held in memory. The state lives in a StationFile.
 * AnalyseStationHeader has to run first because it sizes the station arrays; FindStationStart then
 * sets the restart and next-read positions, and HandOutStationRecord delivers the rows behind the
 * start, refilling the block through ReadStationRecordBlock when Cursor has passed BlockSize.
 * These reads open and close the file anew, so NextRead carries the position from one to the next.
 * Wrong counts or dates end the run, while single unreadable values become the missing value.
 */
#include "meteo/stationfile.h"

#include <algorithm>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "meteo/ranges.h"

namespace teval::meteo {

// Coordinates in the grids' system take any sign. An altitude below the lowest shores of the earth is
// the -9999 of a value not given: methods that compute with it (the elevation regression, the lapse
// rate) would take it as a place 10 km deep; the others warn. The head of a grid list (method 9)
// is read as a station file's.
struct StationHeadRanges : RangeTable {
    StationHeadRanges()
        : RangeTable("station file head", 49,
                     "Lines 2 to 4 of a station file or grid list: a number written in another format (a decimal "
                     "comma, a thousands separator, a unit behind it) is code 49 naming the number meant where it "
                     "is certain; a value that is no number at all is code 49 where the method computes with it "
                     "(the altitudes of methods 10, 11, 12, the coordinates of every method with station files), "
                     "else taken as 0 (WARNING); lines 2, 3 and 4 hold one value per station (else code 49 naming "
                     "the line that differs and both counts). The altitude is "
                     "refused below -500 m where the method computes with it (methods 10, 11, 12); these methods "
                     "also warn at the set-up of every station more than 1000 m above the highest or below the "
                     "lowest cell of the grid.") {}
    // The members are handed *this while the object is still being built; this works because C++
    // constructs the RangeTable base before the members.
    ValueRange altitude{*this, "altitude", "m", AtLeast(-500)};
    // Two limits stand here: the first admits every number, so -9999 is not refused, and the
    // second draws the warning below -500. AnalyseStationHeader picks between this entry and the
    // one above by ctx.AltitudesUsed.
    ValueRange otherAltitude{*this, "altitude (methods 1 to 9)", "m", AnyNumber(), AtLeast(-500)};
    // in the grids' coordinates
    ValueRange x{*this, "x", "m", AnyNumber()};
    ValueRange y{*this, "y", "m", AnyNumber()};
};
const StationHeadRanges& StationHeadRangeTable() {
    // Built on the first call and kept until the program ends, so pointers to its ranges, as taken
    // in AnalyseStationHeader, do not dangle.
    static const StationHeadRanges r;
    return r;
}
const RangeTable& StationHeadRange() { return StationHeadRangeTable(); }

namespace {

constexpr int64_t kBlockBytes = 2097152;

// Shown in messages: the first characters of a token that may be arbitrarily long.
std::string Shown(std::string_view token) {
    // A token of 49 characters is shown whole; one of 50 is cut to its first 49 with "..." behind
    // it.
    return token.size() <= kHeaderTokenLimit ? std::string(token)
                                             : std::string(token.substr(0, kHeaderTokenLimit)) + "...";
}

[[noreturn]] void ThrowLongToken(const ReaderContext& ctx, const std::string& file, int64_t line,
                                 std::string_view token) {
    ThrowFatal(ctx.Messages,
               "\ntoken of more than " + std::to_string(kHeaderTokenLimit) + " characters in line " +
                   std::to_string(line) + " of " + file + ": " + Shown(token),
               49);
}

// Reads the n station values of a row with the missing-value rule; unreadable or absent values
// become the missing value and are reported.
void ParseStationValues(LineCursor& c, StationFile& f, const ReaderContext& ctx, int64_t line, double* out) {
    // Station k is written to out[k], so out must have room for n + 1 values; out[0] is left
    // alone. Values behind the nth in the row are not read. With a bound of 9999 the missing value
    // is -10000.
    const int n = f.StationCount;
    const double bound = ctx.Nodata;
    for (int k = 1; k <= n; ++k) {
        double v;
        std::string_view tok;
        switch (c.Number(v, tok)) {
            case LineCursor::Item::Number:
                break;
            case LineCursor::Item::NoNumber:
                // a file written with another number format, not a datum that is missing: every row of
                // it would be lost
                if (IsDecimalComma(tok)) {
                    std::string point(tok);
                    // Builds the hint for the message: "12,5" in the file is shown with "12.5" as
                    // the form needed.
                    point[point.find(',')] = '.';
                    ThrowFatal(ctx.Messages,
                               "error in station file " + f.FileName + ", line " + std::to_string(line) + ", column " +
                                   std::to_string(c.Field()) + ": value of station " + std::to_string(k) + ": \"" +
                                   std::string(tok) + "\" is not a number: the file needs a decimal point (" + point +
                                   ")",
                               49);
                }
                f.Warnings.Unreadable(ctx, f.FileName, line, c.Field(), tok);
                // This lies below -bound, so ApplyMissingRule at the end of the loop maps it to
                // the same value again.
                v = -bound - 1;
                break;
            case LineCursor::Item::End:
                // The row ended before station k: k and all later stations become missing, and k -
                // 1 is the number of values found. With n = 5 and three values in the row, k is 4,
                // stations 4 and 5 are filled and the warning says 3 of 5.
                for (int j = k; j <= n; ++j) out[j] = -bound - 1;
                f.Warnings.ShortRow(ctx, f.FileName, line, k - 1, n);
                return;
        }
        out[k] = ApplyMissingRule(v, bound);
    }
}

const char* const kHeadWhat[3] = {"altitude", "x", "y"};

// The fields of a head line behind its leading titles.
int HeadValueCount(std::string_view text, int leading) {
    LineCursor c(text);
    while (!c.Token().empty()) {
    }
    // A line with fewer fields than titles counts as 0 values, not as a negative number that would
    // turn up in the messages.
    return std::max(0, c.Field() - leading);
}

// "1 station", "2 stations".
std::string Counted(int count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The stations whose altitude field is empty in a tab-separated line 2 that holds `wanted` fields behind
// its titles counting the empty ones ("424.8<tab><tab>768.7"); none where the tabs do not tell.
std::vector<int> EmptyAltitudeFields(std::string_view text, int leading, int wanted) {
    // Splits at every tab, so that two tabs in a row give an empty field, which reading by tokens
    // would pass over. For "YYYY<tab>MM<tab>DD<tab>HH<tab>424.8<tab><tab>768.7" with leading 4 and
    // wanted 3 there are 7 fields; the one at index 5 is empty, and 5 - 4 + 1 names station 2.
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t tab = text.find('\t', from);
        std::string_view field = text.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        while (!field.empty() && IsSpace(field.front())) field.remove_prefix(1);
        while (!field.empty() && IsSpace(field.back())) field.remove_suffix(1);
        fields.push_back(field);
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    while (!fields.empty() && fields.back().empty()) fields.pop_back();  // tabs behind the last value
    std::vector<int> empty;
    // The positions can be trusted to name stations when the field count fits exactly. As empty
    // fields at the end were dropped above, a line whose last altitude is missing does not fit and
    // gives no hint.
    if (fields.size() != static_cast<std::size_t>(leading + wanted)) return {};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool title = i < static_cast<std::size_t>(leading);
        // A blank inside a field means that the line is not separated by tabs alone, and an empty
        // title shifts the numbering; both give up the hint instead of naming a wrong station.
        if (fields[i].find_first_of(" \r") != std::string_view::npos || (title && fields[i].empty())) return {};
        if (fields[i].empty()) empty.push_back(static_cast<int>(i) - leading + 1);
    }
    return empty;
}

// Lines 2, 3 and 4 (those the file holds) name as many stations as line 2's titles announce, else code 49
// naming the line that differs and both counts.
void CheckHeadCounts(const StationFile& f, const ReaderContext& ctx, const std::string texts[3],
                     const int64_t lineNumbers[3], int lines, int leading) {
    const int n = f.StationCount;
    int count[3] = {0, 0, 0};
    for (int t = 0; t < lines; ++t) count[t] = HeadValueCount(texts[t], leading);
    auto name = [&](int t) { return "\nline " + std::to_string(lineNumbers[t]) + " of " + f.FileName; };
    const std::string line2 = "line " + std::to_string(lineNumbers[0]);
    // For "YYYY MM DD hh 10 20" the lower-case "hh" is not taken as a title: CountStations finds 3
    // stations, while 6 fields less 4 titles leave 2 altitudes. The search below then names field
    // 4 as the odd one.
    if (count[0] != n) {
        // the titles are taken by their letters: one of other letters is counted as a station
        std::string leadingText = "the date titles";
        if (f.MinuteColumn) leadingText += ", \"mm\"";
        if (f.AdditionalColumns) leadingText += ", " + Counted(f.AdditionalColumns, "extra column", "extra columns");
        std::string odd;
        LineCursor c(texts[0]);
        for (int i = 1; i <= 4 && odd.empty(); ++i) {
            std::string_view tok = c.Token();
            if (tok.find_first_not_of("YMDH") != std::string_view::npos)
                odd = ": its field " + std::to_string(i) + " \"" + Shown(tok) +
                      "\" is no date title (made of the letters Y, M, D and H)";
        }
        ThrowFatal(ctx.Messages,
                   name(0) + odd + ": " + Counted(n, "station", "stations") + " behind its titles, but " +
                       Counted(count[0], "altitude", "altitudes") + " behind its first " + std::to_string(leading) +
                       " fields (" + leadingText + ")",
                   49);
    }
    // line 2 is the one that differs where lines 3 and 4 agree
    if (lines == 3 && count[1] == count[2] && count[1] != n) {
        std::string what = ": one altitude per station";
        if (n > count[1]) what += ", a number without blanks in it";
        const std::vector<int> empty = EmptyAltitudeFields(texts[0], leading, count[1]);
        for (std::size_t k = 0; k < empty.size(); ++k)
            what += std::string(k ? ", " : "; the altitude field of station ") + std::to_string(empty[k]);
        if (!empty.empty()) what += std::string(empty.size() == 1 ? " is" : " are") + " empty (two tabs in a row)";
        ThrowFatal(ctx.Messages,
                   name(0) + " holds " + Counted(n, "altitude", "altitudes") + ", but lines " +
                       std::to_string(lineNumbers[1]) + " and " + std::to_string(lineNumbers[2]) +
                       " hold the x and y of " + Counted(count[1], "station", "stations") + what,
                   49);
    }
    for (int t = 1; t < lines; ++t) {
        if (count[t] < n)
            ThrowFatal(ctx.Messages,
                       name(t) + " holds " + std::to_string(count[t]) + " " + kHeadWhat[t] + " values of the " +
                           std::to_string(n) + " stations of " + line2,
                       49);
        if (count[t] > n)
            ThrowFatal(ctx.Messages,
                       name(t) + " holds more " + kHeadWhat[t] + " values than the " + std::to_string(n) +
                           " stations of " + line2 + " (" + std::to_string(count[t]) + ")",
                       49);
    }
}

}  // namespace

std::string Pad2(int64_t v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(0, 2 - s.size(), ' ');
    return s;
}

std::string DayMonthYear(const ModelDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

void LogStartSearch(const ReaderContext& ctx, const ModelDate& start, const std::string& file) {
    if (ctx.Messages)
        *ctx.Messages << "looking for starting date " + DayMonthYear(start) + " for " + ctx.InputName + " in " + file
                      << "[end-entry]";
}

void CloseChecked(InputFile& in, const ReaderContext& ctx) {
    // Taken before Close, so that the message does not depend on what the object still holds
    // afterwards.
    std::string path = in.Path();
    if (!in.Close()) ThrowFatal(ctx.Messages, "error closing " + path, 50);
}

int64_t StationBlockCapacity(int stationCount) {
    // A record is reckoned as 8 bytes for each of n + 1 values plus 40. Ten stations give 88 + 40
    // = 128 bytes and so 16384 records. From 262139 stations on a record exceeds the block and the
    // division gives 0, which is raised to 1 because a block without records would never advance.
    int64_t size = kBlockBytes / ((static_cast<int64_t>(stationCount) + 1) * 8 + 40);
    return size < 1 ? 1 : size;
}

bool ValueWarnings::Report(const ReaderContext& ctx, const std::string& file) {
    // Counts even when there is no message stream. Returns true for warnings 1 to 100, for which
    // the caller writes its own text; number 101 writes the closing notice instead, and later ones
    // are silent. Unreadable values, short rows and gaps share this one count.
    ++Count;
    if (!ctx.Messages || Count > kValueWarningLimit + 1) return false;
    if (Count == kValueWarningLimit + 1) {
        *ctx.Messages << "WARNING: further unreadable values in " << file << " are not reported"
                      << "[end-entry]";
        return false;
    }
    return true;
}

void ValueWarnings::Unreadable(const ReaderContext& ctx, const std::string& file, int64_t line, int column,
                               std::string_view token) {
    if (!Report(ctx, file)) return;
    *ctx.Messages << "WARNING: unreadable value \"" << Shown(token) << "\" in " << file << ", line "
                  << static_cast<long long>(line) << ", column " << column << ": stored as missing value "
                  << ctx.Missing() << "[end-entry]";
}

void ValueWarnings::ShortRow(const ReaderContext& ctx, const std::string& file, int64_t line, int found, int wanted) {
    if (!Report(ctx, file)) return;
    *ctx.Messages << "WARNING: line " << static_cast<long long>(line) << " of " << file << " holds " << found << " of "
                  << wanted << " values; the others are stored as missing value " << ctx.Missing() << "[end-entry]";
}

void ValueWarnings::Gap(const ReaderContext& ctx, const std::string& file, const std::string& where,
                        const ModelDate& before, const ModelDate& after) {
    // The gap is noted before Report is asked, so it is kept even when the warning limit has been
    // reached. The 65th note pushes out the oldest.
    Gaps.push_back(GapNote{where, before, after});
    if (Gaps.size() > kGapNotes) Gaps.pop_front();
    if (!Report(ctx, file)) return;
    *ctx.Messages << "WARNING: gap in " << file << ", " << where << ": " << DateText(after) << " follows "
                  << DateText(before) << ", more than one step of " << static_cast<long long>(ctx.StepMinutes)
                  << " minutes" << "[end-entry]";
}

std::string DateText(const ModelDate& d) {
    // Puts a zero before 0 to 9 and leaves other values as they are, negative ones included, since
    // dates that failed the calendar check are printed here too: 5 January 1995, 7 h gives
    // "5.1.1995 07:00".
    auto two = [](int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
    return DayMonthYear(d) + " " + two(d.hour) + ":" + two(d.minute);
}

void CheckRowDate(RowOrder& order, ValueWarnings& warnings, const ModelDate& d, const ReaderContext& ctx,
                  const std::string& file, const std::string& where) {
    // Has to come before the minutes are computed, which need a real date. The year must already
    // be the full one, as the callers' rows may hold 95 for 1995.
    if (!IsCalendarDate(d))
        ThrowFatal(ctx.Messages, "\nno calendar date in " + where + " of " + file + ": " + DateText(d), 49);
    if (order.Known) {
        // Equal dates give a step of 0 and are refused like earlier ones. With a model step of 60,
        // a row of 03:00 behind one of 01:00 gives 120 and is noted as a gap, but the run goes on.
        // A StepMinutes of 0 switches off the gap test alone, not the test of the order.
        const int64_t step = AbsoluteMinute(d) - AbsoluteMinute(order.Last);
        if (step <= 0)
            ThrowFatal(ctx.Messages,
                       "\ndate " + DateText(d) + " in " + where + " of " + file + " is not later than the date " +
                           DateText(order.Last) + " of the row before",
                       49);
        if (ctx.StepMinutes > 0 && step > ctx.StepMinutes) warnings.Gap(ctx, file, where, order.Last, d);
    }
    // Set only after the tests have passed. On the first row after a reset there is nothing to
    // compare with, and its date simply becomes the last.
    order.Known = true;
    order.Last = d;
}

void CountStations(std::string_view s, int additionalColumns, bool& minuteColumn, int& stations) {
    // One position p walks through the line in the order of the columns: date titles, "mm", extra
    // columns, stations. "YYYY MM DD HH mm 424.8 768.7" without extra columns gives a minute
    // column and 2 stations; an empty line gives none and 0.
    std::size_t p = 0;
    const std::size_t n = s.size();
    auto skipBlanks = [&] {
        while (p < n && IsBlank(s[p])) ++p;
    };
    for (int i = 0; i < 4; ++i) {
        while (p < n && (s[p] == 'Y' || s[p] == 'M' || s[p] == 'D' || s[p] == 'H')) ++p;
        skipBlanks();
    }
    minuteColumn = false;
    // The blank behind "mm" is required, so a longer word that starts with these letters is not
    // taken for the minute title.
    if (n - p > 2 && s[p] == 'm' && s[p + 1] == 'm' && IsBlank(s[p + 2])) {
        minuteColumn = true;
        while (p < n && (s[p] == 'm' || IsBlank(s[p]))) ++p;
    }
    for (int i = 0; i < additionalColumns; ++i) {
        while (p < n && !IsBlank(s[p])) ++p;
        skipBlanks();
    }
    stations = 0;
    // Lines ending in CR LF may leave a '\r' at the end; standing alone behind a blank it must not
    // count as one more station.
    while (p < n && !IsBlank(s[p]) && s[p] != '\r') {
        ++stations;
        while (p < n && !IsBlank(s[p])) ++p;
        skipBlanks();
    }
}

void AnalyseStationHeader(StationFile& f, const ReaderContext& ctx) {
    if (ctx.Messages)
        *ctx.Messages << "analyzing station data for interpolator " << ctx.InputName << " from " << f.FileName << " ..."
                      << "[end-entry]";
    InputFile in;
    // the whole line shows a name cut at a blank
    if (!in.Open(f.FileName))
        ThrowFatal(ctx.Messages,
                   "\nerror opening " + f.FileName + ", named by the line \"" + f.SectionLine + "\" of [" +
                       ctx.InputName + "] (a name ends at its first blank)",
                   49);
    LineSource src(in, FilePosition{}, ctx.Messages);
    std::string_view line;
    std::string line2;
    int64_t line2Number = 2;
    // With fewer than two lines in the file line2 stays empty, CountStations finds 0 stations and
    // the run ends below with the message about the station column.
    if (src.Next(line) && src.Next(line)) {  // line 1 is free text
        line2.assign(line);
        line2Number = src.LineStart().Line;
    }
    CountStations(line2, f.AdditionalColumns, f.MinuteColumn, f.StationCount);
    const int n = f.StationCount;
    f.Altitude.assign(n + 1, 0.0);
    f.X.assign(n + 1, 0.0);
    f.Y.assign(n + 1, 0.0);
    f.Distance.assign(n + 1, 0.0);
    f.Values.assign(n + 1, ctx.Missing());
    if (ctx.Messages)
        *ctx.Messages << " (" << n << ") Stationen "
                      << "[end-entry]";

    if (n == 0)
        ThrowFatal(ctx.Messages,
                   "\nno station column in line " + std::to_string(line2Number) + " of " + f.FileName, 49);

    // lines 2, 3 and 4: the leading titles, then altitude, x and y of every station. Their counts are
    // compared before any value is read: a line with a value more or less would give every later station
    // its neighbour's place, and a number split by a blank ("1 424,8") would be read as two stations
    const int leading = 4 + (f.MinuteColumn ? 1 : 0) + f.AdditionalColumns;
    std::string texts[3] = {line2};
    int64_t lineNumbers[3] = {line2Number, 0, 0};
    int lines = 1;
    // Stops at the end of the file, so lines tells how many of the three were really there; the
    // checks and the parsing go no further than that.
    for (; lines < 3 && src.Next(line); ++lines) {
        texts[lines].assign(line);
        lineNumbers[lines] = src.LineStart().Line;
    }
    CheckHeadCounts(f, ctx, texts, lineNumbers, lines, leading);

    std::vector<double>* tables[3] = {&f.Altitude, &f.X, &f.Y};
    const StationHeadRanges& R = StationHeadRangeTable();
    const ValueRange* const ranges[3] = {ctx.AltitudesUsed ? &R.altitude : &R.otherAltitude, &R.x, &R.y};
    // Decides what a value that is no number does: for a table the method computes with it ends
    // the run, otherwise it draws a warning.
    const bool used[3] = {ctx.AltitudesUsed, ctx.CoordinatesUsed, ctx.CoordinatesUsed};
    RangeCheck check(ctx.Messages, "station file " + f.FileName, 49);
    // a header that ends early leaves its coordinates 0: no row can match a start date
    for (int t = 0; t < lines; ++t) {
        const int64_t lineNumber = lineNumbers[t];
        LineCursor cursor(texts[t]);
        for (int i = 0; i < leading + n; ++i) {
            std::string_view tok = cursor.Token();
            // Stands before the titles are skipped, so the length limit holds for them as well.
            if (tok.size() > kHeaderTokenLimit) ThrowLongToken(ctx, f.FileName, lineNumber, tok);
            // The counts have been compared already, so behind the titles there is exactly one
            // token for each of the n stations.
            if (i < leading) continue;
            const int station = i - leading + 1;
            double v = 0;
            std::string meant;
            const std::string where = "error in station file " + f.FileName + ", line " + std::to_string(lineNumber) +
                                      ", station " + std::to_string(station) + ": " + kHeadWhat[t] + " \"" +
                                      Shown(tok) + "\" is ";
            switch (ReadHeadValue(tok, v, meant)) {
                case HeadValue::Number:
                    break;
                // There is no break: the case relies on ThrowFatal not returning, or control would
                // run on into the next one.
                case HeadValue::OtherFormat:
                    // its first digits would be taken: 1.424 m for 1 424.8 m, a station 609 km away
                    ThrowFatal(ctx.Messages,
                               where + "not a number: the file needs a decimal point, without thousands separators "
                                       "or a unit" +
                                   (meant.empty() ? "" : " (" + meant + ")"),
                               49);
                case HeadValue::NoNumber:
                    if (used[t])
                        ThrowFatal(ctx.Messages,
                                   where + "no number, and interpolation method " + std::to_string(ctx.Method) +
                                       " of [" + ctx.InputName + "] computes with it",
                                   49);
                    if (ctx.Messages)
                        *ctx.Messages << "WARNING: " << kHeadWhat[t] << " of station " << station << " in "
                                      << f.FileName << ", line " << static_cast<long long>(lineNumber)
                                      << " is no number (\"" << Shown(tok) << "\"): 0 is used"
                                      << "[end-entry]";
                    break;
            }
            check.At("line " + std::to_string(lineNumber) + ", station " + std::to_string(station));
            (*tables[t])[static_cast<std::size_t>(station)] = check.Take(v, *ranges[t]);
        }
    }
    CloseChecked(in, ctx);
    f.BlockCapacity = StationBlockCapacity(n);
    // Cursor beyond BlockSize is the sign of a used-up block, so this pair makes the next request
    // for a record read from the file.
    f.BlockSize = 0;
    f.Cursor = 1;
}

RowDate ParseRowDate(LineCursor& c, bool minuteColumn, ModelDate& d) {
    // The tokens are consumed from left to right and reading stops at the first bad one, so on
    // Unreadable d may be partly filled and must not be used.
    if (!ParseInteger(c.Token(), d.year) || !ParseInteger(c.Token(), d.month) || !ParseInteger(c.Token(), d.day))
        return RowDate::Unreadable;
    // Tested before the hour is read, so "0 0 0" alone is a complete end row. The test needs the
    // year as written: callers add 1900 to years below 100 afterwards, which would hide the mark.
    // A year 0 with a month or day is an ordinary date.
    if (d.year == 0 && d.month == 0 && d.day == 0) {
        d.hour = d.minute = 0;
        return RowDate::End;
    }
    if (!ParseInteger(c.Token(), d.hour)) return RowDate::Unreadable;
    d.minute = 0;
    if (minuteColumn && !ParseInteger(c.Token(), d.minute)) return RowDate::Unreadable;
    return DateInRange(d) ? RowDate::Valid : RowDate::Unreadable;
}

void SkipExtraColumns(LineCursor& c, int count, const ReaderContext& ctx, const std::string& file, int64_t line) {
    // A row that ends early gives empty tokens here, which pass; the values missing behind them
    // are then noticed by ParseStationValues.
    for (int i = 0; i < count; ++i) {
        std::string_view tok = c.Token();
        if (tok.size() > kHeaderTokenLimit) ThrowLongToken(ctx, file, line, tok);
    }
}

void ThrowUnreadableDate(const ReaderContext& ctx, const std::string& file, int64_t line) {
    ThrowFatal(ctx.Messages, "\nno date readable in line " + std::to_string(line) + " of " + file, 49);
}

void WriteSearchDot(const ReaderContext& ctx, const ModelDate& d) {
    // Hour 24 of day 1 counts like 0 h, so files that number the hours 1 to 24 get their dots too.
    if (ctx.Messages && d.day == 1 && (d.hour > 23 || (d.hour == 0 && d.minute == 0))) *ctx.Messages << ".";
}

bool SearchStartRow(StationFile& f, const ModelDate& start, const ReaderContext& ctx, LineSource& src,
                    const std::function<void(LineCursor&, int64_t line)>& atStart) {
    std::string_view line;
    int headerLines = 0;
    while (headerLines < 5 && src.Next(line)) ++headerLines;
    // A file that ends within the header has no data rows, which is reported to the caller as date
    // not found.
    if (headerLines < 5) return false;
    while (src.NextNonBlank(line)) {
        LineCursor c(line);
        ModelDate d;
        const int64_t lineNumber = src.LineStart().Line;
        RowDate r = ParseRowDate(c, f.MinuteColumn, d);
        // Before the start a bad row costs a warning and the search goes on, whereas
        // ReadStationRecordBlock ends the run on one, since a row that the model needs would be
        // lost.
        if (r == RowDate::Unreadable) {
            if (ctx.Messages)
                *ctx.Messages << "WARNING: no date readable in line " << static_cast<long long>(lineNumber) << " of "
                              << f.FileName << ", row skipped"
                              << "[end-entry]";
            continue;
        }
        if (r == RowDate::End) continue;  // an end row never matches a start date
        // Two-digit years belong to the 1900s: 95 is compared with the start date as 1995.
        if (d.year < 100) d.year += 1900;
        SkipExtraColumns(c, f.AdditionalColumns, ctx, f.FileName, lineNumber);
        WriteSearchDot(ctx, d);
        // a start at hour 24 finds the row of 0 h of the next day, as the end does, and the other way round
        if (SameMoment(d, start)) {
            // The restart position is the beginning of this row, so a rewind reads the start row
            // again; NextRead below is the position behind it, so normal reading goes on with the
            // following row.
            f.Restart = src.LineStart();
            f.Date = d;
            // Makes the start row the one before the first row of the next block, so that a
            // repeated date or a gap right behind the start is noticed.
            f.Order = RowOrder{true, d};
            atStart(c, lineNumber);
            f.NextRead = src.After();
            return true;
        }
    }
    return false;
}

// Needs the station arrays sized by AnalyseStationHeader. The values of the start row go straight
// into f.Values without passing through the block; the first hand-out afterwards delivers the row
// behind it.
void FindStationStart(StationFile& f, const ModelDate& start, const ReaderContext& ctx) {
    if (ctx.Messages)
        *ctx.Messages << "looking for starting date " + Pad2(start.day) + "." + Pad2(start.month) + "." +
                             std::to_string(start.year) + " " + Pad2(start.hour) + ":" + Pad2(start.minute) + " for " +
                             ctx.InputName + " in " + f.FileName
                      << "[end-entry]";
    InputFile in;
    if (!in.Open(f.FileName)) ThrowFatal(ctx.Messages, "\nerror opening file " + f.FileName, 49);
    std::fill(f.Values.begin(), f.Values.end(), ctx.Missing());
    bool found = false;
    {
        LineSource src(in, FilePosition{}, ctx.Messages);
        found = SearchStartRow(f, start, ctx, src, [&](LineCursor& c, int64_t line) {
            ParseStationValues(c, f, ctx, line, f.Values.data());
            f.Line = line;
        });
    }
    if (!found)
        ThrowFatal(ctx.Messages,
                   "\nfile " + f.FileName + " dosnt contain date " + Pad2(start.day) + "." + Pad2(start.month) + "." +
                       std::to_string(start.year) + ", " + Pad2(start.hour) + ":" + Pad2(start.minute) + "(feof)!",
                   51);
    f.AllEqual = 0;
    // Ends the log entry that the dots of WriteSearchDot have left open.
    if (ctx.Messages) *ctx.Messages << "[end-entry]";
    CloseChecked(in, ctx);
    f.BlockSize = 0;
    f.Cursor = 1;
}

void ReadStationRecordBlock(StationFile& f, const ReaderContext& ctx) {
    InputFile in;
    if (!in.Open(f.FileName)) ThrowFatal(ctx.Messages, "\nerror opening file " + f.FileName, 49);
    LineSource src(in, f.NextRead, ctx.Messages);
    const int64_t capacity = f.BlockCapacity;
    // Each record takes n + 1 values, the first unused. The stride does not change between calls,
    // so the rows already stored keep their places when the vector grows.
    const std::size_t stride = static_cast<std::size_t>(f.StationCount) + 1;
    // The block grows with the rows read: a short file does not pay for the pages of a whole block.
    auto reserveRecord = [&](int64_t record) {
        // Records count from 1, hence one element more than the record number. The size starts at
        // 64 and doubles, up to capacity + 1: with a capacity of 16384 it goes 64, 128 and so on
        // to 16384 and then 16385. The vectors are not made smaller for a later block.
        const std::size_t need = static_cast<std::size_t>(record) + 1;
        if (f.BlockDates.size() >= need) return;
        const std::size_t size = std::min(static_cast<std::size_t>(capacity) + 1,
                                          std::max({need, 2 * f.BlockDates.size(), std::size_t{64}}));
        f.BlockDates.resize(size);
        f.BlockLines.resize(size);
        f.BlockValues.resize(size * stride);
    };
    int64_t cursor = 0;
    bool ended = false;
    std::string_view line;
    while (cursor < capacity) {
        ++cursor;
        reserveRecord(cursor);
        // This reference would dangle if the vector grew, so the room has to be reserved before it
        // is taken.
        ModelDate& d = f.BlockDates[static_cast<std::size_t>(cursor)];
        if (!src.NextNonBlank(line)) {  // the record behind the last row has no date
            // The slot may still hold a date from an earlier block, which would look like one more
            // row; it has to be cleared to mark the end.
            d = ModelDate{};
            ended = true;
            break;
        }
        LineCursor c(line);
        const int64_t lineNumber = src.LineStart().Line;
        RowDate r = ParseRowDate(c, f.MinuteColumn, d);
        if (r == RowDate::Unreadable) ThrowUnreadableDate(ctx, f.FileName, lineNumber);
        // The zeros that ParseRowDate left in d make this record the same end mark as the one for
        // the end of the file.
        if (r == RowDate::End) {  // what follows an end row is no data
            ended = true;
            break;
        }
        // The order is checked on a copy with the full year, while the block keeps the year as
        // written; HandOutStationRecord adds the 1900 when the record is used.
        ModelDate full = d;
        if (full.year < 100) full.year += 1900;
        CheckRowDate(f.Order, f.Warnings, full, ctx, f.FileName, "line " + std::to_string(lineNumber));
        SkipExtraColumns(c, f.AdditionalColumns, ctx, f.FileName, lineNumber);
        ParseStationValues(c, f, ctx, lineNumber, f.RecordValues(cursor));
        f.BlockLines[static_cast<std::size_t>(cursor)] = lineNumber;
    }
    // The end mark counts as a record: three rows and then the end give a BlockSize of 4. If the
    // file ends exactly with a full block, the mark becomes record 1 of the next one.
    f.BlockSize = ended ? cursor : capacity;
    f.Cursor = 1;
    f.NextRead = src.After();
    CloseChecked(in, ctx);
}

bool AllValidEqual(const double* values, int n, double bound) {
    bool any = false;
    double lo = 0, hi = 0;
    for (int k = 1; k <= n; ++k) {
        const double v = values[k];
        // Written with a negation so that NaN is left out as well as missing values: with a bound
        // of 9999, the values -10000, 3.5 and 3.5 count as equal.
        if (!(v >= -bound)) continue;
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // Without a valid value both are still 0, which gives true.
    return lo == hi;
}

bool HandOutStationRecord(StationFile& f, int64_t endDateKey, const ReaderContext& ctx) {
    // Compares the record now in use, not the next one, so the first row at or behind the end date
    // is still handed out and the call after it stops.
    if (DateKey(f.Date) >= endDateKey) return false;  // the record in use was the last of the run
    if (f.Cursor > f.BlockSize) ReadStationRecordBlock(f, ctx);
    f.Date = f.BlockDates[static_cast<std::size_t>(f.Cursor)];
    // Cursor stays on the end mark, so further calls return false as well without reading the
    // file. f.Date is then 0, while Line and Values still hold the last record.
    if (f.Date.year == 0 && f.Date.month == 0 && f.Date.day == 0) return false;
    if (f.Date.year < 100) f.Date.year += 1900;
    f.Line = f.BlockLines[static_cast<std::size_t>(f.Cursor)];
    const double* rec = f.RecordValues(f.Cursor);
    // The values are copied out of the block, so the record in use survives when the next block
    // overwrites it.
    std::copy(rec + 1, rec + f.StationCount + 1, f.Values.begin() + 1);
    f.AllEqual = AllValidEqual(f.Values.data(), f.StationCount, ctx.Nodata) ? 1 : 0;
    ++f.Cursor;
    return true;
}

bool StationRecordFollows(StationFile& f, const ReaderContext& ctx) {
    // May load the next block but does not move Cursor past a record, so the following hand-out
    // delivers the very record tested here. The end date plays no part in the answer.
    if (f.Cursor > f.BlockSize) ReadStationRecordBlock(f, ctx);
    const ModelDate& d = f.BlockDates[static_cast<std::size_t>(f.Cursor)];
    return !(d.year == 0 && d.month == 0 && d.day == 0);
}

// Needs the Restart that the start search has set. Unlike after FindStationStart, the next
// hand-out delivers the start row itself; until then Values holds the old record. The warning
// count goes on from where it was.
void RewindStationFile(StationFile& f, const ModelDate& start) {
    f.NextRead = f.Restart;
    // With the old date kept, the start row would not be later than the last row read, and
    // CheckRowDate would end the run.
    f.Order = RowOrder{};  // the start row is read again
    f.BlockSize = 0;
    f.Cursor = 1;
    // HandOutStationRecord compares this date with the end first; left at the end of the previous
    // pass, it would refuse to hand out a record.
    f.Date = start;
}

}  // namespace teval::meteo
