/*
 * Supplies what the assimilation rules share: reading checked numbers and blocks from a rule's
 * text, and stepping through a dated list file. The list is handled one row at a time: SetRowTime
 * stores the date of the current row, SkipRowsBeforeStart moves on to the start of the run, and
 * Due compares the row with each model step. Row times, start and step times must all come from
 * the same conversion, TimeValue, to be comparable. Once exhausted_ is set, no further row is read
 * or reported as due.
 */
#include "routing/dataassimentity.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "routing/dataassim.h"

namespace teval::dataassim {

const DataAssimilationRanges& DataAssimilationRange() {
    static const DataAssimilationRanges r;
    return r;
}

namespace {
// Shared by both overloads of ReadNumberKey. A value of several words, such as "1 2", is handed to
// the check as unreadable, with the outer blanks cut off and the inner ones kept.
template <typename T>
void NumberKey(diagnostics_stream* ds, const std::string& kind, const std::string& block, const ValueRange& range,
               T& value, RangeCheck& check) {
    ReadKey(ds, kind, range.Item(), [&] {
        std::string raw;
        if (GetKeyValueText(block, range.Item(), raw) && SplitWords(raw, " \t\r\n").size() > 1) {
            const std::size_t b = raw.find_first_not_of(" \t\r\n");
            const std::size_t e = raw.find_last_not_of(" \t\r\n");
            check.Unreadable(range.Item(), raw.substr(b, e - b + 1));
        }
        if constexpr (std::is_same_v<T, int>) {
            // by the one rule for whole numbers: "2.0" is 2, a word that is no whole number is refused naming why
            if (!GetKeyValueText(block, range.Item(), raw)) throw std::out_of_range("key not found: " + range.Item());
            // A missing key and a key with nothing behind it fail differently: the first throws
            // out_of_range above, the second a KeyValueError here.
            const std::vector<std::string> words = SplitWords(raw, " \t\r\n");
            if (words.empty()) throw KeyValueError(range.Item(), raw);
            value = static_cast<int>(check.TakeWhole(words[0], range));
        } else {
            GetKeyDouble(block, range, value, check);
        }
    });
}
}  // namespace

void ReadNumberKey(diagnostics_stream* ds, const std::string& kind, const std::string& block, const ValueRange& range,
                   double& value, RangeCheck& check) {
    NumberKey(ds, kind, block, range, value, check);
}

void ReadNumberKey(diagnostics_stream* ds, const std::string& kind, const std::string& block, const ValueRange& range,
                   int& value, RangeCheck& check) {
    NumberKey(ds, kind, block, range, value, check);
}

const char* const kHeading = "\n---------------------- error in data assimilation model ------------------- \n";
const char* const kRule = "\n-----------------------------------------------------------------------\n";

// Does not return: the message is written first, if there is a stream, and the code is thrown in
// either case.
void Fail(diagnostics_stream* ds, const std::string& text, int code) {
    if (ds) *ds << "FATAL: " << kHeading << text << "[end-entry]";
    throw ModelError(code);
}

// The text opens with a colon and a line break because it continues a sentence that has already
// named the problem.
std::string RemoveRuleOrSwitchOn(const std::string& kind, const std::string& section) {
    return ":\nremove this " + kind + " rule from [data_assimilation] (or switch data assimilation off), or switch " +
           section + " on";
}

int64_t TimeValue(int64_t year, int64_t month, int64_t day, int64_t hour, int stepMinutes, double minToIntEnd) {
    // Whole hours from the given end minute to the full step, cut towards zero: a step of 180 with
    // minToIntEnd 60 gives 2, so hour 12 counts as 10; a step of 90 gives 0. The shifted hour can
    // fall below 0 and goes into the date as it is.
    const int64_t shift = static_cast<int64_t>(std::trunc((stepMinutes - minToIntEnd) / 60.0));
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour - shift;
    d.minute = 0;
    return AbsoluteMinute(d) * 60;
}

// The reason is filled only on failure and begins with a verb, so that it can continue a sentence
// such as the warning in EndList.
bool DateField(const std::string& word, int& out, std::string& why) {
    WholeNumberFault fault = WholeNumberFault::None;
    if (WholeNumberValue(word.c_str(), out, "", &fault) > 0) return true;
    why = fault == WholeNumberFault::NoNumber
              ? "holds the date field \"" + word + "\", which is no number"
              : "holds the date field " +
                    NotWholeText(word, fault, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return false;
}

std::string RuleBlock(const std::string& ruleText) {
    std::string text = ruleText;
    return ExtractBlock(text);
}

// The result tells a missing block from an empty one, since the text can be empty in both cases.
bool OptionsBlock(const std::string& block, std::string& options) {
    options.clear();
    // the word "options" whose next non-blank character opens its block
    for (std::size_t at = block.find("options"); at != std::string::npos; at = block.find("options", at + 1)) {
        std::size_t next = at + 7;
        while (next < block.size() && std::isspace(static_cast<unsigned char>(block[next]))) ++next;
        // The word also turns up in other text, for example in a file name "options.txt"; without
        // a brace behind it, the search goes on one character further.
        if (next >= block.size() || block[next] != '{') continue;
        std::string rest = block.substr(at);
        options = ExtractBlock(rest);
        return true;
    }
    return false;
}

}  // namespace teval::dataassim

namespace da = teval::dataassim;

data_assimilation_entity::data_assimilation_entity(data_assimilation& owner, const std::string& kind,
                                                   const ModelDate& start)
    : owner_(owner),
      msg_(owner.Messages()),
      kind_(kind),
      start_(start),
      minToIntEnd_(owner.MinToIntEnd()),
      stepMinutes_(owner.GetTimeStepMinutes()) {
    // Set in the body because TimeOf reads stepMinutes_ and minToIntEnd_, which have to be
    // initialized by then. The minute of the start is not used.
    startTime_ = TimeOf(start.year, start.month, start.day, start.hour);
}

data_assimilation_entity::~data_assimilation_entity() = default;

int64_t data_assimilation_entity::TimeOf(int64_t year, int64_t month, int64_t day, int64_t hour) const {
    return da::TimeValue(year, month, day, hour, stepMinutes_, minToIntEnd_);
}

// The name is kept as written for the messages, while the expanded path is used for opening. A
// failure is only returned, so the caller has to act on it.
bool data_assimilation_entity::OpenList(const std::string& name) {
    listFileName_ = name;
    std::string path = name;
    // "~" is the home directory; other relative names stay relative to the working directory
    modelobject::MakeFullPath("", path);
    list_.open(path);
    return list_.is_open();
}

// Blank lines are passed over but still counted, so lineNumber_ stays the line's position in the
// file. The carriage return goes first, otherwise a blank line with a Windows ending would count
// as text.
bool data_assimilation_entity::NextLine(std::string& line) {
    while (std::getline(list_, line)) {
        ++lineNumber_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) return true;
    }
    return false;
}

// Passes over the first line that is not blank, then takes the fifth word of each of the next
// four: "YY MM DD HH 12" gives 12. The first three are numbers, with 0 for one that cannot be
// read; the fourth is a name without blanks. If the file ends early, the remaining fields keep
// their values.
void data_assimilation_entity::ReadStationHeader() {
    std::string line;
    if (!NextLine(line)) return;
    for (int i = 0; i < 4; ++i) {
        if (!NextLine(line)) return;
        std::istringstream in(line);
        std::string word;
        for (int w = 0; w < 4; ++w) in >> word;
        if (i < 3) {
            if (!(in >> header_[i])) header_[i] = 0;
        } else {
            in >> headerName_;
        }
    }
}

// Unlike NextLine, this counts blank lines towards n.
void data_assimilation_entity::SkipLines(int n) {
    std::string line;
    for (int i = 0; i < n && std::getline(list_, line); ++i) ++lineNumber_;
}

bool data_assimilation_entity::SetRowTime(int year, int month, int day, int hour) {
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    // Checked before anything is stored, so an impossible date leaves the previous row's date and
    // time in place.
    if (!IsCalendarDate(d)) return false;
    rowYear_ = year;
    rowMonth_ = month;
    rowDay_ = day;
    rowHour_ = hour;
    rowTime_ = TimeOf(year, month, day, hour);
    return true;
}

void data_assimilation_entity::EndList(const std::string& why) {
    exhausted_ = true;
    if (msg_)
        *msg_ << "WARNING: data assimilation (" << kind_ << " rule): line " << static_cast<long long>(lineNumber_)
              << " of the list file " << listFileName_ << " " << why
              << "; the rule takes no further rows of it[end-entry]";
}

// A row dated exactly at the start is kept. The result rests on exhausted_ alone, so a ReadRow
// that returns false must have set it, or an old row would pass as current.
bool data_assimilation_entity::SkipRowsBeforeStart(bool progressMarks) {
    bool marked = false;
    while (!exhausted_ && rowTime_ < startTime_) {
        if (progressMarks && rowMonth_ != progressMonth_) {
            if (msg_) *msg_ << ".";
            progressMonth_ = rowMonth_;
            marked = true;
        }
        if (!ReadRow()) break;
    }
    // The dots, one per change of month, form a single message, which is closed only if one was
    // written.
    if (marked && msg_) *msg_ << "[end-entry]";
    return !exhausted_;
}

// Expects now to grow from call to call. A later row stays in place and waits for its step. A due
// row is not moved on here: the caller has to read the next one, or the following step would
// report this row as skipped.
bool data_assimilation_entity::Due(int64_t now) {
    while (!exhausted_ && rowTime_ < now) {
        // a date between two model steps would never be due: the rule goes on with the next row
        if (msg_) {
            char date[64];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d", rowYear_, rowMonth_, rowDay_, rowHour_);
            *msg_ << "WARNING: data assimilation (" << kind_ << " rule): the row of " << date << " h in the list file "
                  << listFileName_ << " lies between two model steps and is skipped[end-entry]";
        }
        if (!ReadRow()) break;
    }
    lastStepTime_ = now;
    return !exhausted_ && rowTime_ == now;
}
