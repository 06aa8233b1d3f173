#include "submodel/stateblock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/textfile.h"
#include "framework/valuerange.h"

namespace teval {

namespace {
constexpr int kOpenForWriting = 15;
constexpr int kCloseFailed = 16;
constexpr int kStateContent = 71;
constexpr int kStateMismatch = 72;
// the date line's label: no block's head, and no name a block reader looks for
const char* const kDateLabel = "(date of the last step: year, month, day, hour, minute; time step in minutes)";

// The date line's numbers in the order written.
struct StateDateRanges : RangeTable {
    StateDateRanges()
        : RangeTable("state file, date line", kStateContent,
                     "The file's last line, after the blocks: the date of the last step the run that wrote the file "
                     "closed, and its time step. The date must be a calendar date; a file without the line is read "
                     "as before.") {}
    // the years a run may have (those the writer writes), whose minutes are countable; a model step
    // is never longer than a year
    ValueRange year{*this, "year of the last step", "",
                    Closed(-kCalendarYearLimit, kCalendarYearLimit).Whole(WholeKind::Int64)};
    ValueRange month{*this, "month of the last step", "", Closed(1, 12).Whole(WholeKind::Int64)};
    ValueRange day{*this, "day of the last step", "", Closed(1, 31).Whole(WholeKind::Int64)};
    ValueRange hour{*this, "hour of the last step", "", Closed(0, 24).Whole(WholeKind::Int64)};
    ValueRange minute{*this, "minute of the last step", "", Closed(0, 59).Whole(WholeKind::Int64)};
    ValueRange step{*this, "time step", "min", OpenClosed(0, 527040)};
};
const StateDateRanges& DateRanges() {
    static const StateDateRanges r;
    return r;
}

const char* const kLanduseLabel = "(land use: the day whose parameters the run holds: year, month, day)";

struct LanduseDayRanges : RangeTable {
    LanduseDayRanges()
        : RangeTable("state file, land-use line", kStateContent,
                     "The line before the date line of a run that holds the land-use parameters of another day "
                     "than the one before its next step's (a run that ended before the end of its first day): "
                     "the day it holds. The date must be a calendar date and a day whose parameters the run that "
                     "wrote the state can hold (that of its last refresh, or the day it started on since); "
                     "without the line a run that continues the state takes the day before its first step's.") {}
    ValueRange year{*this, "year of the land-use parameters", "",
                    Closed(-kCalendarYearLimit, kCalendarYearLimit).Whole(WholeKind::Int64)};
    ValueRange month{*this, "month of the land-use parameters", "", Closed(1, 12).Whole(WholeKind::Int64)};
    ValueRange day{*this, "day of the land-use parameters", "", Closed(1, 31).Whole(WholeKind::Int64)};
};
const LanduseDayRanges& LanduseRanges() {
    static const LanduseDayRanges r;
    return r;
}

std::string DayText(const ModelDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

std::string DateText(const ModelDate& d) {
    auto two = [](int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
    return DayText(d) + " " + two(d.hour) + ":" + two(d.minute);
}

// The day of an absolute minute, counted as AbsoluteMinute counts days, and the minute within it.
int64_t DayNumber(int64_t minute) { return minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440); }
int64_t DayMinute(int64_t minute) { return minute - DayNumber(minute) * 1440; }

// "6 hours", "1 day", "90 minutes"
std::string Duration(int64_t minutes) {
    auto count = [](int64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    if (minutes >= 1440 && minutes % 1440 == 0) return count(minutes / 1440, "day");
    if (minutes >= 60 && minutes % 60 == 0) return count(minutes / 60, "hour");
    return count(minutes, "minute");
}

std::string StepText(double minutes) { return RangeNumber(minutes) + "-minute steps"; }

// A line of a text: where it begins and ends (without its line end) and its number from 1.
struct TextLine {
    std::size_t begin = 0, end = 0;
    long number = 0;
};

// The lines of a text; a line end at the very end starts no line.
std::vector<TextLine> Lines(const std::string& text) {
    std::vector<TextLine> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t e = text.find('\n', at);
        const std::size_t end = e == std::string::npos ? text.size() : e;
        lines.push_back(TextLine{at, end, static_cast<long>(lines.size()) + 1});
        at = end + 1;
    }
    return lines;
}

std::string LineText(const std::string& text, const TextLine& l) { return text.substr(l.begin, l.end - l.begin); }

bool IsBlank(const std::string& text, const TextLine& l) {
    for (std::size_t i = l.begin; i < l.end; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

bool HoldsDateLabel(const std::string& text, const TextLine& l) {
    const std::size_t label = text.find(kDateLabel, l.begin);
    return label != std::string::npos && label < l.end;
}

// A block's head: a name in brackets alone on its line; "" for any other line.
std::string BlockHead(std::string line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']' && line.find(' ') == std::string::npos)
        return line.substr(1, line.size() - 2);
    return std::string();
}

// The line where the date line stands: the last that is not blank (blank lines after it are harmless);
// null for a text without one.
const TextLine* EndLine(const std::string& text, const std::vector<TextLine>& lines) {
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        if (!IsBlank(text, *l)) return &*l;
    return nullptr;
}

// A line that no block reads in a file whose last line is no date line: a date line elsewhere (the
// first of them), or the text after the last block's closing blank line (its first line). A file
// written before the date line ends with that blank line, and one cut short inside a block ends with
// its block's lines (a head among them, or the next description's head of the routing block, which
// holds blank lines of its own): neither has one.
struct StrayLine {
    bool found = false;
    bool dateLine = false;
    long number = 0;
    std::string text;
};
StrayLine FindStrayLine(const std::string& text) {
    StrayLine stray;
    const std::vector<TextLine> lines = Lines(text);
    const TextLine* end = EndLine(text, lines);
    if (!end || HoldsDateLabel(text, *end)) return stray;
    for (const TextLine& l : lines)
        if (HoldsDateLabel(text, l)) return StrayLine{true, true, l.number, LineText(text, l)};
    std::size_t first = static_cast<std::size_t>(end->number - 1);
    while (first > 0 && !IsBlank(text, lines[first - 1])) --first;
    if (first == 0) return stray;  // no block ends before it
    for (std::size_t k = first; k < static_cast<std::size_t>(end->number); ++k)
        if (!BlockHead(LineText(text, lines[k])).empty()) return stray;
    const std::string line = LineText(text, lines[first]);
    if (line.find("(routing subbasin with tributaries") != std::string::npos) return stray;
    // the irrigation's part and the land-use line follow the blocks without a head; their own readers
    // judge them, a line of the irrigation's part that lost its label too
    for (std::size_t k = first; k < static_cast<std::size_t>(end->number); ++k) {
        const std::string l = LineText(text, lines[k]);
        if (l.find("(irrigation: ") != std::string::npos || l.find(kLanduseLabel) != std::string::npos) return stray;
    }
    return StrayLine{true, false, lines[first].number, line};
}

std::string StrayWarning(const std::string& path, const StrayLine& stray) {
    const std::string line = "line " + std::to_string(stray.number) + ", " + QuotedStateLine(stray.text);
    std::string w = "the state file " + path;
    if (stray.dateLine)
        w += " holds a date line at " + line +
             ", but not as its last line, where the date line stands after "
             "the blocks";
    else
        w += " ends with text where its date line stands, " + line + ", which is no date line (\"2020 1 2 7 0 60 " +
             kDateLabel + "\" is one)";
    return w +
           ": no block reads the line, and the file is read as one without a date line, so this run's start "
           "and time step are not compared with the state's";
}

// What a process tells process 0 of its state file, as texts: whether and how its date line was read
// (the key the processes compare: "" for a file not read or a refused line), the path, its state in
// words and its WARNINGs.
enum Shared { kKey, kPath, kState, kWarnings };

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? std::string(1, '\0') : std::string()) + parts[i];
    return s;
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == '\0')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Only process 0 writes: the WARNINGs of every other process whose state file tells another state
// than process 0's reach the user through it, named with the process, as its FATAL entries do; one
// more names the processes whose date or step differs from process 0's, and their states. Processes
// with the state of process 0 add nothing, so that a run of copies of one file says what a run on
// one process says.
void ShareWithProcessZero(diagnostics_stream* ds, const std::vector<std::string>& mine) {
    if (parallel::Size() < 2) return;
    std::vector<std::string> all;
    const int rc = parallel::GatherTexts(Join(mine), all, 0);
    if (rc != 0)
        ThrowFatal(ds, "MPI: gathering the date lines of the state files failed: " + parallel::ErrorText(rc),
                   errcode::NonCodeException);
    if (parallel::Rank() != 0 || !ds || all.empty()) return;
    const std::vector<std::string> zero = Split(all[0]);
    std::string named;
    for (std::size_t p = 1; p < all.size(); ++p) {
        const std::vector<std::string> other = Split(all[p]);
        if (other.size() <= kState || other[kKey].empty() || other[kKey] == zero[kKey]) continue;
        const std::string process = "process " + std::to_string(p) + ": ";
        for (std::size_t w = kWarnings; w < other.size(); ++w) *ds << "WARNING: " + process + other[w] << "[end-entry]";
        if (zero.size() > kState && !zero[kKey].empty() && other[kState] != zero[kState])
            named += "; the state file " + other[kPath] + " of process " + std::to_string(p) + " " + other[kState];
    }
    if (named.empty()) return;
    *ds << "WARNING: the processes' state files hold different states: the state file " + zero[kPath] +
               " of process 0 " + zero[kState] + named +
               ". Each process continues its own cells from its own file, so that the cells of the basin do not "
               "continue from one step"
        << "[end-entry]";
}

// The numbers of a line of the state file before its label at label, items[k] the declaration of the
// k-th (a whole one read by the one rule, int64_t[k] then its value exactly); a line of more numbers is
// refused naming the first word too many and what it follows.
struct LineValues {
    std::vector<double> real;
    std::vector<int64_t> whole;
};
LineValues LineNumbers(diagnostics_stream* ds, RangeCheck& check, const std::string& text, std::size_t begin,
                       std::size_t label, const std::vector<const ValueRange*>& items, const std::string& place,
                       const std::string& last, const char* count) {
    const std::vector<std::string> words = SplitWords(text.substr(begin, label - begin), " \t\r");
    LineValues v{std::vector<double>(items.size(), 0.0), std::vector<int64_t>(items.size(), 0)};
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k >= words.size()) check.Unreadable(items[k]->Item(), "(none)");
        if (items[k]->IsWhole()) {
            v.whole[k] = check.TakeWhole(words[k], *items[k]);
            v.real[k] = static_cast<double>(v.whole[k]);
            continue;
        }
        if (!ParseDoubleWord(words[k], v.real[k])) check.Unreadable(*items[k], words[k]);
        check.Take(v.real[k], *items[k]);
    }
    if (words.size() > items.size())
        ThrowFatal(ds,
                   place + "\"" + words[items.size()] + "\" follows " + last + ": the line holds " + count +
                       " numbers before its label",
                   kStateContent);
    return v;
}
}  // namespace

std::string QuotedStateLine(const std::string& line) {
    constexpr std::size_t kShown = 120;
    std::string s = line;
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return "\"" + (s.size() > kShown ? s.substr(0, kShown) + "..." : s) + "\"";
}

bool HoldsStateDateLabel(const std::string& line) { return line.find(kDateLabel) != std::string::npos; }

std::string StateDateLine(const StateDate& d) {
    std::string s;
    AppendFormat(s, "%lld %lld %lld %lld %lld %.17g ", static_cast<long long>(d.last.year),
                 static_cast<long long>(d.last.month), static_cast<long long>(d.last.day),
                 static_cast<long long>(d.last.hour), static_cast<long long>(d.last.minute), d.stepMinutes);
    return s + kDateLabel + "\n";
}

void AppendStateDate(diagnostics_stream* ds, const std::string& path, const ModelDate& last, double stepMinutes) {
    if (!IsCalendarDate(last) || !(stepMinutes > 0)) return;
    WriteStateBlockText(ds, path, true, StateDateLine(StateDate{last, stepMinutes}));
}

const RangeTable& StateDateRange() { return DateRanges(); }

bool FindStateDate(diagnostics_stream* ds, const std::string& path, const std::string& text, StateDate& d) {
    const std::vector<TextLine> lines = Lines(text);
    const TextLine* const at = EndLine(text, lines);
    if (!at || !HoldsDateLabel(text, *at)) return false;
    const std::size_t label = text.find(kDateLabel, at->begin);
    const StateDateRanges& R = DateRanges();
    RangeCheck check(ds, "state file " + path + ", date line", kStateContent);
    check.At("line " + std::to_string(at->number));
    const std::string place = "error in state file " + path + ", date line, line " + std::to_string(at->number) + ": ";
    const LineValues v = LineNumbers(ds, check, text, at->begin, label,
                                     {&R.year, &R.month, &R.day, &R.hour, &R.minute, &R.step}, place, "the time step",
                                     "six");
    d.last = ModelDate{v.whole[4], v.whole[3], v.whole[2], v.whole[1], v.whole[0]};
    d.stepMinutes = v.real[5];
    if (!IsCalendarDate(d.last)) ThrowFatal(ds, place + DateText(d.last) + " is no calendar date", kStateContent);
    return true;
}

ModelDate LanduseDayBefore(const ModelDate& step) {
    const ModelDate d = WithoutHour24(step);
    return DateOfAbsoluteMinute(AbsoluteMinute(ModelDate{0, 0, d.day, d.month, d.year}) - 1440);
}

std::string LanduseStateLine(const ModelDate& last, double stepMinutes, const ModelDate& held) {
    if (!IsCalendarDate(last) || !(stepMinutes > 0)) return std::string();
    const ModelDate next = DateOfAbsoluteMinute(AbsoluteMinute(last) + std::llround(stepMinutes));
    const ModelDate inferred = LanduseDayBefore(next);
    if (held.day == inferred.day && held.month == inferred.month && held.year == inferred.year) return std::string();
    std::string s;
    AppendFormat(s, "%lld %lld %lld ", static_cast<long long>(held.year), static_cast<long long>(held.month),
                 static_cast<long long>(held.day));
    return s + kLanduseLabel + "\n";
}

const RangeTable& LanduseDayRange() { return LanduseRanges(); }

std::string LanduseDayNotHeld(const StateDate& state, double stepEndMinutes, const ModelDate& day) {
    const int64_t last = AbsoluteMinute(state.last);
    const int64_t asked = DayNumber(AbsoluteMinute(ModelDate{0, 0, day.day, day.month, day.year}));
    const int64_t step = std::llround(state.stepMinutes);
    const int64_t shift = std::llround(stepEndMinutes);
    // the last step up to the state's whose end falls on midnight: the steps lie on a grid of the
    // state's step, whose ends meet midnight again within 1440 steps or never
    bool refreshed = false;
    int64_t at = last;
    if (step >= 1 && static_cast<double>(step) == state.stepMinutes)
        for (int64_t k = 0; k < 1440 && !refreshed; ++k) {
            at = last - k * step;
            refreshed = DayMinute(at + shift) == 0;
        }
    // a run that ran that step holds the day it filled; one that started after it its start day
    const int64_t filled = DayNumber(at + shift - 1);
    const bool startedAfter = !refreshed || at < last;
    int64_t from = refreshed ? DayNumber(at + step) : std::numeric_limits<int64_t>::min();
    int64_t to = startedAfter ? DayNumber(last) : filled;
    if (!startedAfter) from = filled;
    const bool apart = refreshed && (filled < from - 1 || filled > to + 1);
    if (refreshed && !apart) {
        from = std::min(from, filled);
        to = std::max(to, filled);
    }
    if ((asked >= from && asked <= to) || (apart && asked == filled)) return std::string();
    auto dayText = [](int64_t n) { return DayText(DateOfAbsoluteMinute(n * 1440)); };
    std::string held = !refreshed  ? "of the day it started on, " + dayText(to) + " or before"
                       : from == to ? "of " + dayText(to)
                                    : "of a day from " + dayText(from) + " to " + dayText(to);
    if (apart) held = "of " + dayText(filled) + " or " + held;
    std::string why = "a run that ended with the step of " + DateText(state.last) + ", of " +
                      StepText(state.stepMinutes) + " ending " + RangeNumber(stepEndMinutes) +
                      " minutes after their time stamps (min_to_int_end), holds at its end the land-use parameters " +
                      held + ", not those of " + DayText(day) + ": ";
    if (refreshed)
        why += "its last refresh, at the step of " + DateText(DateOfAbsoluteMinute(at)) + ", filled those of " +
               dayText(filled) +
               (startedAfter ? ", and a run that started after that step holds those of the day it started on" : "");
    else
        why += "no step of its time grid ends at midnight, where they are refreshed, and it holds those of the day it "
               "started on";
    return why;
}

bool FindLanduseDay(diagnostics_stream* ds, const std::string& path, const std::string& text, ModelDate& day,
                    const StateDate* state, double stepEndMinutes) {
    const std::size_t label = text.find(kLanduseLabel);
    if (label == std::string::npos) return false;
    const std::size_t end = text.rfind('\n', label);
    const std::size_t begin = end == std::string::npos ? 0 : end + 1;
    const auto number = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n');
    const LanduseDayRanges& R = LanduseRanges();
    RangeCheck check(ds, "state file " + path + ", land-use line", kStateContent);
    check.At("line " + std::to_string(number));
    const std::string place = "error in state file " + path + ", land-use line, line " + std::to_string(number) + ": ";
    const LineValues v =
        LineNumbers(ds, check, text, begin, label, {&R.year, &R.month, &R.day}, place, "the day", "three");
    day = ModelDate{0, 0, v.whole[2], v.whole[1], v.whole[0]};
    if (!IsCalendarDate(day)) ThrowFatal(ds, place + DayText(day) + " is no calendar date", kStateContent);
    if (state) {
        const std::string why = LanduseDayNotHeld(*state, stepEndMinutes, day);
        if (!why.empty()) ThrowFatal(ds, place + why, kStateContent);
    }
    return true;
}

namespace {
// A line of three numbers and nothing else: a cell of the irrigation part, or a land-use line
// without its label.
bool ThreeNumbers(const std::string& line) {
    const std::vector<std::string> words = SplitWords(line, " \t\r");
    double v = 0;
    return words.size() == 3 &&
           std::all_of(words.begin(), words.end(), [&](const std::string& w) { return ParseDoubleWord(w, v); });
}
}  // namespace

void CheckLinesAfterBlocks(diagnostics_stream* ds, const std::string& path) {
    std::string text;
    if (ReadTextFile(path, text) != TextFileRead::Ok) return;
    const std::vector<TextLine> lines = Lines(text);
    const TextLine* const end = EndLine(text, lines);
    if (!end || !HoldsDateLabel(text, *end)) return;
    // the lines after the last block's closing blank line; a block that lost that line was its
    // reader's to judge
    const std::size_t dateLine = static_cast<std::size_t>(end->number - 1);
    std::size_t first = dateLine;
    while (first > 0 && !IsBlank(text, lines[first - 1])) --first;
    if (first == 0) return;
    for (std::size_t k = first; k < dateLine; ++k) {
        const std::string l = LineText(text, lines[k]);
        if (!BlockHead(l).empty() || l.find("(routing subbasin with tributaries") != std::string::npos) return;
    }
    long cellsLine = 0, landuseLine = 0;
    long long cellsLeft = 0;  // -1: a count that cannot be read, its reader's to refuse
    for (std::size_t k = first; k < dateLine; ++k) {
        const std::string l = LineText(text, lines[k]);
        if (l.find("(irrigation: ") != std::string::npos) {
            // the irrigation part's reader judges its lines where the run irrigates
            cellsLine = 0;
            if (l.find("(irrigation: cells") != std::string::npos) {
                cellsLine = lines[k].number;
                const std::vector<std::string> words = SplitWords(l.substr(0, l.find('(')), " \t\r");
                if (words.size() != 1 || !ParseInt64Word(words[0], cellsLeft) || cellsLeft < 0) cellsLeft = -1;
            }
            continue;
        }
        if (cellsLine != 0 && cellsLeft != 0 && ThreeNumbers(l)) {
            if (cellsLeft > 0) --cellsLeft;
            continue;
        }
        if (l.find(kLanduseLabel) != std::string::npos && landuseLine == 0) {
            landuseLine = lines[k].number;
            continue;
        }
        std::string what;
        if (l.find(kLanduseLabel) != std::string::npos)
            what = "a second land-use line, after that of line " + std::to_string(landuseLine) + ", which is the one read";
        else if (l.find(kOwedWaterLabel) != std::string::npos)
            what = "a line of the water a reach owes, whose place is the block [routing_model], after its "
                   "descriptions' blocks";
        else if (l.find(kOnWayWaterLabel) != std::string::npos)
            what = "a line of the water on its way to an internal inflow, whose place is the block "
                   "[routing_model], after its descriptions' blocks";
        else if (ThreeNumbers(l) && cellsLine != 0)
            what = "its three numbers read as a cell of the irrigation part beyond those that the count of line " +
                   std::to_string(cellsLine) + " names, or as the land-use line without its label \"" +
                   kLanduseLabel + "\"";
        else if (ThreeNumbers(l))
            what = "its three numbers read as the land-use line without its label \"" + std::string(kLanduseLabel) +
                   "\"";
        else
            what = "no reader takes it";
        ThrowFatal(ds,
                   "error in state file " + path + ", line " + std::to_string(lines[k].number) + ": " +
                       QuotedStateLine(l) + " stands after the blocks, before the date line (line " +
                       std::to_string(end->number) +
                       "), where only the irrigation part and the land-use line stand, each with its label: " + what,
                   kStateContent);
    }
}

void StateDateCheck::Check(diagnostics_stream* ds, const std::string& path, const ModelDate& start,
                           double stepMinutes, double stepEndMinutes) {
    path_ = path;
    runStep_ = stepMinutes;
    found_ = false;
    continues_ = false;
    bool landuseLine = false;
    // what process 0 learns of this process's file: see ShareWithProcessZero
    std::vector<std::string> told = {std::string(), path, std::string()};
    int refused = 0;
    std::string text;
    if (ReadTextFile(path, text) == TextFileRead::Ok) {
        try {
            found_ = FindStateDate(ds, path, text, state_);
            if (found_) landuseLine = FindLanduseDay(ds, path, text, landuseDay_, &state_, stepEndMinutes);
        } catch (const ModelError& e) {
            refused = e.code();  // its FATAL is written; the processes meet first
        }
    }
    if (refused == 0 && found_) {
        told[kKey] = StateDateLine(state_);
        told[kState] = "holds the state after the step of " + DateText(state_.last) + " of a run of " +
                       StepText(state_.stepMinutes);
        if (IsCalendarDate(start)) {
            const std::string w = StartWarning(start, stepMinutes);
            if (!w.empty()) told.push_back(w);
            continues_ = w.empty();
            if (continues_ && !landuseLine) landuseDay_ = LanduseDayBefore(start);
        }
    } else if (refused == 0 && !text.empty()) {
        told[kKey] = "none";
        told[kState] = "holds no date line";
        const StrayLine stray = FindStrayLine(text);
        if (stray.found) {
            told[kKey] += " " + std::to_string(stray.number) + " " + stray.text;
            told.push_back(StrayWarning(path, stray));
        }
    }
    if (ds)
        for (std::size_t w = kWarnings; w < told.size(); ++w) *ds << "WARNING: " + told[w] << "[end-entry]";
    ShareWithProcessZero(ds, told);
    if (refused != 0) throw ModelError(refused);
}

std::string StateDateCheck::StartWarning(const ModelDate& start, double stepMinutes) const {
    const bool otherStep = stepMinutes > 0 && state_.stepMinutes != stepMinutes;
    const int64_t next = AbsoluteMinute(state_.last) + static_cast<int64_t>(std::llround(state_.stepMinutes));
    const int64_t first = AbsoluteMinute(start);
    if (!otherStep && first == next) return std::string();
    std::string warning = "the state file " + path_ + " holds the state after the step of " + DateText(state_.last);
    if (otherStep)
        warning += " of a run of " + StepText(state_.stepMinutes) + ", but this run has " + StepText(stepMinutes) +
                   ": the state's flow-time queues and channel storages were made for the other step, and a block "
                   "that does not fit this run's ends it with code 71";
    if (first != next) {
        warning += std::string(otherStep ? "; and" : ", but") + " this run starts at " + DateText(start) +
                   ", not at the step after it, " + DateText(DateOfAbsoluteMinute(next)) + ": ";
        if (first < next)
            warning += "the " + Duration(next - first) + " from " + DateText(start) +
                       " run a second time, and the tables of both runs joined count their rain and melt twice";
        else
            warning += "the " + Duration(first - next) + " from " + DateText(DateOfAbsoluteMinute(next)) +
                       " are run by neither, and the tables of both runs joined miss their rain and melt";
    }
    // a warm start from another date is common practice; only the hours between are worth a word
    if (first != next) warning += ". The state is taken as it is (a spin-up state, say, serves another period so)";
    return warning;
}

void StateDateCheck::ExplainRefusal(diagnostics_stream* ds, int code) const {
    if (!found_ || (code != kStateContent && code != kStateMismatch) || !(runStep_ > 0) ||
        state_.stepMinutes == runStep_ || !ds)
        return;
    *ds << "FATAL: the state file " << path_ << " was written by a run of " << StepText(state_.stepMinutes)
        << ", the last of them " << DateText(state_.last) << "; this run has " << StepText(runStep_)
        << ": a state is read back by a run of its own time step"
        << "[end-entry]";
}

void WriteStateBlockText(diagnostics_stream* ds, const std::string& path, bool append, const std::string& text) {
    StateBlockWriter w(ds, path, append);
    w.Write(text);
    w.Close();
}

namespace {
// what a block holds in memory before its text goes to the file
constexpr std::size_t kHeldText = 1 << 20;
}  // namespace

StateBlockWriter::StateBlockWriter(diagnostics_stream* ds, const std::string& path, bool append)
    : ds_(ds), path_(path) {
    file_ = std::fopen(path.c_str(), append ? "a" : "w");
    if (!file_)
        ThrowFatal(ds, "error opening storage content file " + path + " for writing (" + std::strerror(errno) + ")",
                   kOpenForWriting);
}

StateBlockWriter::~StateBlockWriter() {
    if (file_) std::fclose(file_);
}

std::string& StateBlockWriter::Text() {
    // room for a piece and the value or label that passes the bound, taken once
    if (text_.capacity() < kHeldText) text_.reserve(kHeldText + 4096);
    return text_;
}

void StateBlockWriter::Pass() {
    if (text_.size() >= kHeldText) WriteHeld();
}

void StateBlockWriter::WriteHeld() {
    Write(text_);
    text_.clear();
}

void StateBlockWriter::Write(const std::string& text) {
    if (!file_) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return;
    const int err = errno;
    std::fclose(file_);
    file_ = nullptr;
    ThrowFatal(ds_, "write error in storage content file " + path_ + " (" + std::strerror(err) + ")",
               errcode::WriteError);
}

void StateBlockWriter::Close() {
    WriteHeld();
    if (!file_) return;
    if (std::fflush(file_) != 0) {
        const int err = errno;
        std::fclose(file_);
        file_ = nullptr;
        ThrowFatal(ds_, "write error in storage content file " + path_ + " (" + std::strerror(err) + ")",
                   errcode::WriteError);
    }
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0)
        ThrowFatal(ds_, "error closing storage content file " + path_ + " (" + std::strerror(errno) + ")",
                   kCloseFailed);
}

std::string StateBlockPlace(const std::string& block, const std::string& path, const std::string& text,
                            std::size_t pos) {
    const std::size_t end = std::min(pos, text.size());
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    return "\nin the block [" + block + "] of the storage content file " + path + ", line " + std::to_string(line);
}

std::string MissingBlockReason(const std::string& block, const std::string& text) {
    // the block heads: a name in brackets alone on its line
    std::vector<std::pair<std::string, long>> heads;
    for (const TextLine& l : Lines(text)) {
        const std::string head = BlockHead(LineText(text, l));
        if (!head.empty()) heads.emplace_back(head, l.number);
    }
    const bool richards = block == "unsatzon_model";
    const std::string other = richards ? "soil_model" : "unsatzon_model";
    for (const auto& h : heads)
        if (h.first == other)
            return richards ? "the file holds the block [soil_model] of tevalvco64, the TOPMODEL program: it was "
                              "written by that program, whose state this program cannot take"
                            : "the file holds the block [unsatzon_model] of tevalvzo64 and tevalmpi64: it was written "
                              "by one of these programs, whose state tevalvco64 cannot take";
    if (heads.empty()) return "the file holds no block";
    const long lines =
        static_cast<long>(std::count(text.begin(), text.end(), '\n')) + (text.empty() || text.back() == '\n' ? 0 : 1);
    return "the file ends in or after its block [" + heads.back().first + "] (from line " +
           std::to_string(heads.back().second) + " to its last, line " + std::to_string(lines) +
           "), where the block [" + block + "] should follow: the file is cut short";
}

}  // namespace teval
