#include "submodel/stateblock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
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
                     "The line after the blocks: the date of the last step the run that wrote the file closed, and "
                     "its time step. The date must be a calendar date; a file without the line is read as before.") {}
    // bounds that keep the date's minutes countable; a model step is never longer than a year
    ValueRange year{*this, "year of the last step", "", Closed(1, 99999)};
    ValueRange month{*this, "month of the last step", "", Closed(1, 12)};
    ValueRange day{*this, "day of the last step", "", Closed(1, 31)};
    ValueRange hour{*this, "hour of the last step", "", Closed(0, 24)};
    ValueRange minute{*this, "minute of the last step", "", Closed(0, 59)};
    ValueRange step{*this, "time step", "min", OpenClosed(0, 527040)};
};
const StateDateRanges& DateRanges() {
    static const StateDateRanges r;
    return r;
}

std::string DateText(const ModelDate& d) {
    auto two = [](int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " + two(d.hour) +
           ":" + two(d.minute);
}

// "6 hours", "1 day", "90 minutes"
std::string Duration(int64_t minutes) {
    auto count = [](int64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    if (minutes >= 1440 && minutes % 1440 == 0) return count(minutes / 1440, "day");
    if (minutes >= 60 && minutes % 60 == 0) return count(minutes / 60, "hour");
    return count(minutes, "minute");
}

std::string StepText(double minutes) { return RangeNumber(minutes) + "-minute steps"; }
}  // namespace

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
    long number = 0;
    for (std::size_t line = 0; line < text.size();) {
        ++number;
        const std::size_t e = text.find('\n', line);
        const std::size_t end = e == std::string::npos ? text.size() : e;
        const std::size_t label = text.find(kDateLabel, line);
        if (label == std::string::npos || label >= end) {
            line = end + 1;
            continue;
        }
        const StateDateRanges& R = DateRanges();
        RangeCheck check(ds, "state file " + path + ", date line", kStateContent);
        check.At("line " + std::to_string(number));
        const std::vector<std::string> words = SplitWords(text.substr(line, label - line), " \t\r");
        const ValueRange* const items[6] = {&R.year, &R.month, &R.day, &R.hour, &R.minute, &R.step};
        double v[6] = {0, 0, 0, 0, 0, 0};
        for (std::size_t k = 0; k < 6; ++k) {
            if (k >= words.size()) check.Unreadable(items[k]->Item(), "(none)");
            if (!ParseDoubleWord(words[k], v[k])) check.Unreadable(items[k]->Item(), words[k]);
            // the date's fields are whole numbers
            if (k < 5 && v[k] != std::floor(v[k])) check.Unreadable(items[k]->Item() + " (a whole number)", words[k]);
            check.Take(v[k], *items[k]);
        }
        const std::string place = "error in state file " + path + ", date line, line " + std::to_string(number) + ": ";
        if (words.size() > 6)
            ThrowFatal(
                ds, place + "\"" + words[6] + "\" follows the time step: the line holds six numbers before its label",
                kStateContent);
        d.last = ModelDate{static_cast<int64_t>(v[4]), static_cast<int64_t>(v[3]), static_cast<int64_t>(v[2]),
                           static_cast<int64_t>(v[1]), static_cast<int64_t>(v[0])};
        d.stepMinutes = v[5];
        if (!IsCalendarDate(d.last)) ThrowFatal(ds, place + DateText(d.last) + " is no calendar date", kStateContent);
        return true;
    }
    return false;
}

void StateDateCheck::Check(diagnostics_stream* ds, const std::string& path, const ModelDate& start,
                           double stepMinutes) {
    path_ = path;
    runStep_ = stepMinutes;
    std::string text;
    found_ = ReadTextFile(path, text) == TextFileRead::Ok && FindStateDate(ds, path, text, state_);
    if (!found_ || !IsCalendarDate(start)) return;
    const bool otherStep = stepMinutes > 0 && state_.stepMinutes != stepMinutes;
    const int64_t next = AbsoluteMinute(state_.last) + static_cast<int64_t>(std::llround(state_.stepMinutes));
    const int64_t first = AbsoluteMinute(start);
    if (!otherStep && first == next) return;
    std::string warning =
        "WARNING: the state file " + path + " holds the state after the step of " + DateText(state_.last);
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
    if (ds) *ds << warning << "[end-entry]";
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
    SigintGuard quiet;
    std::FILE* f = std::fopen(path.c_str(), append ? "a" : "w");
    if (!f)
        ThrowFatal(ds, "error opening storage content file " + path + " for writing (" + std::strerror(errno) + ")",
                   kOpenForWriting);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    const int err = errno;
    if (!written) {
        std::fclose(f);
        ThrowFatal(ds, "write error in storage content file " + path + " (" + std::strerror(err) + ")",
                   errcode::WriteError);
    }
    if (std::fclose(f) != 0)
        ThrowFatal(ds, "error closing storage content file " + path + " (" + std::strerror(errno) + ")", kCloseFailed);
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
    long number = 0;
    for (std::size_t line = 0; line < text.size();) {
        ++number;
        const std::size_t e = text.find('\n', line);
        const std::size_t end = e == std::string::npos ? text.size() : e;
        std::string l = text.substr(line, end - line);
        while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.pop_back();
        if (l.size() > 2 && l.front() == '[' && l.back() == ']' && l.find(' ') == std::string::npos)
            heads.emplace_back(l.substr(1, l.size() - 2), number);
        line = end + 1;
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
