/*
 * Reads a table of dated rows in blocks limited by a memory budget and hands out one row at a
 * time. Open skips the header, takes the number of values from the first data row and loads the
 * first block; NextRecord moves the cursor and loads another block when the held one is used up.
 * The file is closed between blocks, and savedPosition_ and savedLine_ say where to go on. state_
 * carries the outcome of each step, and an opened reader must be cleared before Open works again.
 */
#include "framework/timeseriesreader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/stringutil.h"

namespace {
constexpr int kPositionError = 202;

// Plain comparisons, so a negative char can be passed and the locale has no influence.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts the next whitespace-separated token from text; false when none is left.
bool NextToken(std::string_view& text, std::string_view& token) {
    std::size_t b = 0;
    while (b < text.size() && IsBlank(text[b])) ++b;
    if (b == text.size()) return false;
    std::size_t e = b;
    while (e < text.size() && !IsBlank(text[e])) ++e;
    token = text.substr(b, e - b);
    // token still points into the caller's line, so it is valid only while that line is unchanged.
    text.remove_prefix(e);
    return true;
}

// A date field, read by the one rule for whole numbers ("2020", "+7", "7.0") within an int, as the
// dates are handed on.
bool ParseWhole(std::string_view token, long& value) {
    // The copy supplies the terminating null that WholeNumberValue needs and a string_view lacks.
    const std::string word(token);
    int v = 0;
    if (WholeNumberValue(word.c_str(), v) != word.size()) return false;
    value = v;
    return true;
}

// A decimal number; words such as "nan" or "inf" are no numbers of a table.
bool ParseNumber(std::string_view token, double& value) {
    // from_chars accepts no leading "+", so it is removed here. A "-" behind it is then refused,
    // since "+-5" is no number.
    bool plus = !token.empty() && token[0] == '+';
    if (plus) token.remove_prefix(1);
    std::size_t lead = (!plus && !token.empty() && token[0] == '-') ? 1 : 0;
    // Asking for a digit or a point first keeps out "inf" and "nan", which from_chars would read.
    if (token.size() <= lead || !(IsDigit(token[lead]) || token[lead] == '.')) return false;
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
    // The whole token must be used up: "1.5x" fails, and so does "1e999", which is out of range.
    return ec == std::errc() && ptr == end;
}

bool NamesDateColumns(const std::string& line) {
    return line.find("YY") != std::string::npos && line.find("MM") != std::string::npos &&
           line.find("DD") != std::string::npos && line.find("HH") != std::string::npos;
}

// The date fields that begin a row (with the minute when minute), cut from rest.
bool ParseDateFields(std::string_view& rest, bool minute, long* const date[5]) {
    std::string_view token;
    for (int k = 0; k < (minute ? 5 : 4); ++k) {
        if (!NextToken(rest, token) || !ParseWhole(token, *date[k])) return false;
    }
    return true;
}

// The files are opened in binary mode, so a line ending in CR LF keeps its CR after getline.
void DropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}
}  // namespace

// The return value of Open is dropped here; the outcome remains in state_.
TimeSeriesReader::TimeSeriesReader(const std::string& fileName, unsigned long budget, diagnostics_stream* ds) {
    Open(fileName, budget, ds);
}

bool TimeSeriesReader::HeaderHasMinuteColumn(const std::string& line) {
    // Steps over four runs of the letters Y, M, D and H with the blanks behind them. For "YYYY MM
    // DD HH mm" p goes to 5, 8, 11 and 14, where the lower-case "mm" is looked for.
    std::size_t p = 0;
    const std::size_t n = line.size();
    for (int k = 0; k < 4; ++k) {
        while (p < n && (line[p] == 'Y' || line[p] == 'M' || line[p] == 'D' || line[p] == 'H')) ++p;
        while (p < n && (line[p] == ' ' || line[p] == '\t')) ++p;
    }
    if (line.compare(p, 2, "mm") != 0) return false;
    // "mm" must be a token of its own: a blank, a tab or the line end after it
    return p + 2 == n || line[p + 2] == ' ' || line[p + 2] == '\t';
}

int TimeSeriesReader::Open(const std::string& fileName, unsigned long budget, diagnostics_stream* ds) {
    if (state_ != kNotOpened) return 0;
    fileName_ = fileName;
    budget_ = budget;
    log_ = ds;
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) {
        state_ = kCannotOpen;
        return kCannotOpen;
    }
    int headerLines = 0;
    std::string line;
    for (;;) {
        // The header ends at the first line whose first character is a digit, so a row that starts
        // with a blank or a sign counts as header. peek leaves that line unread. A file that ends
        // before such a line is a format error.
        const int c = in.peek();
        if (c == std::char_traits<char>::eof()) {
            state_ = kFormatError;
            return kFormatError;
        }
        if (IsDigit(static_cast<char>(c))) break;
        std::getline(in, line);
        ++headerLines;
        lineReached_ = headerLines;
        DropCarriageReturn(line);
        if (NamesDateColumns(line) && HeaderHasMinuteColumn(line)) minuteColumn_ = true;
    }
    // Taken before the row is read, because ReadBlock starts from here and reads the same row
    // again as data.
    const std::streamoff first = in.tellg();
    if (first < 0) ThrowFatal(log_, "cannot take the position of the first data line in " + fileName_, kPositionError);
    std::getline(in, line);
    lineReached_ = headerLines + 1;
    std::string_view rest(line);
    std::string_view token;
    long ignored = 0;
    for (int k = 0; k < (minuteColumn_ ? 5 : 4); ++k) {
        if (!NextToken(rest, token) || !ParseWhole(token, ignored)) {
            state_ = kFormatError;
            return kFormatError;
        }
    }
    // Counting stops at the first token that is no number. ParseRow later refuses the same row
    // because of that token.
    double number = 0;
    while (NextToken(rest, token) && ParseNumber(token, number)) ++valueCount_;
    in.close();

    // a budget below one row still reads one row per block
    recordsPerBlock_ = std::max(1ul, budget_ / (static_cast<unsigned long>(valueCount_) * 8 + 16));
    savedPosition_ = first;
    // savedLine_ is the number of lines in front of savedPosition_, so the first row read gets
    // headerLines + 1.
    savedLine_ = headerLines;
    state_ = kMoreData;
    // ReadBlock replaces state_ with its own result, so state_, not the returned line count, tells
    // whether the first block was read.
    ReadBlock();
    return headerLines;
}

// Fails on an unreadable date or on any token behind it that is no number. A wrong number of
// values only leads to a warning, and the row is kept.
bool TimeSeriesReader::ParseRow(const std::string& line, long lineNumber, TimeSeriesRecord& rec) {
    std::string_view rest(line);
    std::string_view token;
    long* const date[5] = {&rec.Year, &rec.Month, &rec.Day, &rec.Hour, &rec.Minute};
    // Without a minute column nothing else sets the minute, and a reused record would show an old
    // one.
    rec.Minute = 0;
    if (!ParseDateFields(rest, minuteColumn_, date)) return false;
    rec.Values.resize(static_cast<std::size_t>(valueCount_));
    int found = 0;
    double number = 0;
    // Goes on beyond valueCount_, so that extra tokens are checked as numbers too and the warning
    // can give the true count.
    while (NextToken(rest, token)) {
        if (!ParseNumber(token, number)) return false;
        if (found < valueCount_) rec.Values[static_cast<std::size_t>(found)] = number;
        ++found;
    }
    if (found == valueCount_) return true;
    // Records are reused from block to block and resize keeps their contents, so the gaps must be
    // overwritten or old values would show.
    for (int k = found; k < valueCount_; ++k) rec.Values[static_cast<std::size_t>(k)] = kMissing;
    if (log_) {
        *log_ << "WARNING: " << fileName_ << ", line " << lineNumber << ": " << found << " values instead of "
              << valueCount_ << (found < valueCount_ ? ", the missing ones set to -9999" : ", the extra ones ignored")
              << "[end-entry]";
    }
    return true;
}

void TimeSeriesReader::ReadBlock() {
    // Reset first, so that after a failure there is no current record.
    held_ = 0;
    cursor_ = -1;
    std::ifstream in(fileName_, std::ios::binary);
    if (!in || !in.seekg(savedPosition_)) {
        state_ = kCannotOpen;
        return;
    }
    std::string line;
    long lineNumber = savedLine_;
    bool endOfFile = false;
    // Blank lines do not count towards the block. A budget of 1000 and 3 values per row give 1000
    // / (3 * 8 + 16) = 25 rows.
    while (static_cast<unsigned long>(held_) < recordsPerBlock_) {
        if (!std::getline(in, line)) {
            endOfFile = true;
            break;
        }
        ++lineNumber;
        lineReached_ = lineNumber;
        DropCarriageReturn(line);
        // blank lines (also at the end of the file) carry no row
        if (std::all_of(line.begin(), line.end(), IsBlank)) {
            if (in.eof()) endOfFile = true;
            continue;
        }
        // records_ only grows here and its entries are filled again by later blocks; held_, not
        // its size, tells how many are valid.
        if (records_.size() <= static_cast<std::size_t>(held_)) records_.emplace_back();
        records_[static_cast<std::size_t>(held_)].Line = lineNumber;
        if (!ParseRow(line, lineNumber, records_[static_cast<std::size_t>(held_)])) {
            state_ = kFormatError;
            // One unreadable row drops the whole block, including the good rows before it.
            // lineReached_ still holds the number of the bad row.
            held_ = 0;
            return;
        }
        ++held_;
        // The last row had no line end. The loop must stop before tellg, which gives no position
        // once the end has been hit.
        if (in.eof()) {
            endOfFile = true;
            break;
        }
        savedPosition_ = in.tellg();
        savedLine_ = lineNumber;
    }
    cursor_ = 0;
    // If the block fills up with the file's last row and a line end follows, the end is not
    // noticed yet. The state is then kMoreData, and the next block turns out empty.
    state_ = endOfFile ? kEndOfFile : kMoreData;
}

void TimeSeriesReader::NextRecord() {
    if (cursor_ < held_ - 1) {
        ++cursor_;
        return;
    }
    // Stepping off the last row leaves the cursor on it, since ReloadBlock does nothing in this
    // state. Only state_ shows that the rows are used up.
    if (state_ == kEndOfFile) state_ = kExhausted;
    ReloadBlock();
}

void TimeSeriesReader::ReloadBlock() {
    if (state_ != kMoreData) return;
    ReadBlock();
    // Covers the block that found no more rows, for instance only blank lines up to the end.
    if (state_ != kFormatError && state_ != kCannotOpen && held_ == 0) state_ = kExhausted;
}

void TimeSeriesReader::SetRecord(long index) {
    // -1 and held_ are allowed as places before and behind the rows, where the getters find no
    // record. Any other index outside is ignored and the cursor stays.
    if (index >= -1 && index <= held_) cursor_ = index;
}

// With 10 rows held and the cursor at 8, a delta of 2 moves it to 10, while 3 has no effect.
void TimeSeriesReader::MoveRecord(long delta) { SetRecord(cursor_ + delta); }

bool TimeSeriesReader::GetDate(int& year, int& month, int& day, int& hour, int& minute) const {
    if (cursor_ < 0 || cursor_ >= held_) return false;
    const TimeSeriesRecord& r = records_[static_cast<std::size_t>(cursor_)];
    year = static_cast<int>(r.Year);
    month = static_cast<int>(r.Month);
    day = static_cast<int>(r.Day);
    hour = static_cast<int>(r.Hour);
    minute = static_cast<int>(r.Minute);
    return true;
}

long TimeSeriesReader::RecordLine() const {
    // File lines are counted from 1, so 0 can stand for no record.
    if (cursor_ < 0 || cursor_ >= held_) return 0;
    return records_[static_cast<std::size_t>(cursor_)].Line;
}

bool TimeSeriesReader::PeekNextDate(int& year, int& month, int& day, int& hour, int& minute, long& line) const {
    TimeSeriesRecord next;
    if (cursor_ + 1 < held_) {
        const TimeSeriesRecord& r = records_[static_cast<std::size_t>(cursor_ + 1)];
        // The fields are copied one by one to spare a copy of the row's values.
        next.Year = r.Year, next.Month = r.Month, next.Day = r.Day, next.Hour = r.Hour, next.Minute = r.Minute;
        next.Line = r.Line;
    } else {
        // Looking into the file is right only from the last held row, as savedPosition_ lies
        // directly behind it.
        if (state_ != kMoreData || cursor_ + 1 != held_) return false;
        // A stream of its own and a local line count keep the reader's position unchanged, so the
        // next block still begins with this row.
        std::ifstream in(fileName_, std::ios::binary);
        if (!in || !in.seekg(savedPosition_)) return false;
        std::string text;
        long lineNumber = savedLine_;
        for (;;) {
            if (!std::getline(in, text)) return false;
            ++lineNumber;
            DropCarriageReturn(text);
            if (!std::all_of(text.begin(), text.end(), IsBlank)) break;
        }
        std::string_view rest(text);
        long* const date[5] = {&next.Year, &next.Month, &next.Day, &next.Hour, &next.Minute};
        // Only the date is read here; the values of the row are checked when its block is loaded.
        if (!ParseDateFields(rest, minuteColumn_, date)) return false;
        next.Line = lineNumber;
    }
    year = static_cast<int>(next.Year);
    month = static_cast<int>(next.Month);
    day = static_cast<int>(next.Day);
    hour = static_cast<int>(next.Hour);
    minute = static_cast<int>(next.Minute);
    line = next.Line;
    return true;
}

double TimeSeriesReader::GetValue(int column) const {
    // kMissing is returned for an unknown column or no current record as well as for a value the
    // row lacked.
    if (column < 0 || column >= valueCount_ || cursor_ < 0 || cursor_ >= held_) return kMissing;
    return records_[static_cast<std::size_t>(cursor_)].Values[static_cast<std::size_t>(column)];
}

void TimeSeriesReader::Clear() {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<TimeSeriesRecord>().swap(records_);
    held_ = 0;
    cursor_ = -1;
    // This and minuteColumn_ must be reset, because Open only counts up the one and only ever sets
    // the other to true.
    valueCount_ = 0;
    minuteColumn_ = false;
    recordsPerBlock_ = 0;
    savedPosition_ = 0;
    savedLine_ = 0;
    lineReached_ = 0;
    state_ = kNotOpened;
}
