/*
 * Turns schedule rules written as text into the dated amounts of an irrigation table entry, and
 * converts the codes of an irrigation grid into table indices. The text is cut at semicolons, and
 * the pieces go through a rule parser that works in day numbers of a 365-day year and turns them
 * back into month and day when it stores them. Table and date vectors are 1-based, with a filler
 * in element 0. A malformed rule comes back as false, while a grid code that is not in the table
 * throws. The grid conversion returns the indices from which the warning text is built.
 */
#include "tables/irrigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/dates.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "tables/tableranges.h"
#include "tables/tablereading.h"

namespace {
constexpr int kDaysOfYear = 365;  // dates without year: February has 28 days
constexpr int kMaxRuleDates = 366;

int DayOfYearFixed(int month, int day) {
    // March 1 gives 1 + 31 + 28 = 60. The month must already lie in 1..12, which LimitDate sees
    // to.
    int n = day;
    for (int m = 1; m < month; ++m) n += FixedDaysInMonth(m);
    return n;
}

// Month and day of a day of the year counted from a start year's 1 January (days after 365 fall
// into the next year).
void MonthAndDay(long long dayOfYear, int64_t& month, int64_t& day) {
    // Day 366 folds to 1 and day 397 to 32, so the loop below ends in December at the latest; the
    // day number must be at least 1. For day 60, 60 - 31 = 29 exceeds the 28 days of February,
    // which leaves day 1 of month 3.
    long long d = (dayOfYear - 1) % kDaysOfYear + 1;
    int m = 1;
    while (d > FixedDaysInMonth(m)) d -= FixedDaysInMonth(m++);
    month = m;
    day = d;
}

// Index of the first word equal to w at or after from; words.size() when none.
std::size_t FindWord(const std::vector<std::string>& words, const char* w, std::size_t from) {
    // A start beyond the end skips the loop and gives words.size() too. Callers add 1 to the
    // result without testing it, because the bounds checks of the number readers then reject the
    // index.
    for (std::size_t i = from; i < words.size(); ++i)
        if (words[i] == w) return i;
    return words.size();
}

template <typename T, typename Parse>
bool WordAt(const std::vector<std::string>& words, std::size_t i, T& out, Parse parse) {
    return i < words.size() && parse(words[i], out);
}

// Month limited to 1..12, then the day to 1..the month's length.
void LimitDate(int& month, int& day) {
    // The month goes first because the day's upper limit is looked up with it: 13 30 becomes 12
    // 30, and 2 30 becomes 2 28.
    month = std::min(std::max(month, 1), 12);
    day = std::min(std::max(day, 1), FixedDaysInMonth(month));
}

// Grows the three vectors and the counter together, so that with the filler in element 0 tabcnt
// stays the index of the last date.
void Append(IrrigationTableEntry& e, long long dayOfYear, double amount) {
    int64_t m = 0, d = 0;
    MonthAndDay(dayOfYear, m, d);
    e.month.push_back(m);
    e.day.push_back(d);
    e.amount.push_back(amount);
    ++e.tabcnt;
}

// Finds a rule's keywords and takes the numbers at fixed distances from them. Dates are appended
// after all numbers of the rule were read, so a rule that returns false adds none.
bool ExpandRule(diagnostics_stream* ds, const std::vector<std::string>& w, IrrigationTableEntry& entry,
                teval::RangeCheck& check) {
    const teval::tables::IrrigationTableRanges& R = teval::tables::IrrigationTableRange();
    // false where no number stands (the rule's own FATAL follows)
    auto whole = [&](std::size_t at, auto& out, const teval::ValueRange& range) {
        return at < w.size() && teval::tables::detail::WholeWord(w[at], out, range, check);
    };
    // a month or day beyond the year's is limited to it, with a WARNING
    auto date = [&](std::size_t at, int& month, int& day) {
        if (!whole(at, month, R.ruleMonth) || !whole(at + 1, day, R.ruleDay)) return false;
        check.Take(month, R.ruleMonth);
        check.Take(day, R.ruleDay);
        LimitDate(month, day);
        return true;
    };
    auto amount = [&](std::size_t at, double& out) {
        if (!WordAt(w, at, out, ParseDoubleWord)) return false;
        check.Take(out, R.ruleAmount);
        return true;
    };
    auto step = [&](std::size_t at, long long& out) {
        if (!whole(at, out, R.ruleStep)) return false;
        check.Take(static_cast<double>(out), R.ruleStep);
        return true;
    };
    std::size_t s = 0;
    while (s + 1 < w.size() && !(w[s] == "starting" && w[s + 1] == "from")) ++s;
    if (s + 1 >= w.size()) return false;
    int month = 0, day = 0;
    if (!date(s + 2, month, day)) return false;
    // Month and day are the words s + 2 and s + 3, so the search for "with" starts at s + 4.
    std::size_t with = FindWord(w, "with", s + 4);
    double first = 0;
    if (!amount(with + 1, first)) return false;
    const long long start = DayOfYearFixed(month, day);

    std::size_t to = FindWord(w, "to", with + 2);
    // Tested before "times", so a piece holding both words is read as the form with an end date.
    if (to < w.size()) {
        int endMonth = 0, endDay = 0;
        if (!date(to + 1, endMonth, endDay)) return false;
        std::size_t with2 = FindWord(w, "with", to + 3);
        double last = 0;
        if (!amount(with2 + 1, last)) return false;
        long long every = 0;
        if (!step(FindWord(w, "every", with2 + 2) + 1, every)) return false;
        long long end = DayOfYearFixed(endMonth, endDay);
        // 1 November is day 305 and 1 February day 32, so the end becomes 397; MonthAndDay folds
        // the days past 365 back.
        if (end < start) end += kDaysOfYear;  // the rule runs over the year end
        std::vector<long long> days;
        // The start day is collected in any case. Leaving when the step exceeds the days left
        // keeps d += every from overflowing for a very large step.
        for (long long d = start; d <= end && days.size() < kMaxRuleDates; d += every) {
            days.push_back(d);
            if (every > end - d) break;
        }
        // Amounts are spread evenly over the dates by their position. From 5 1 with 10 mm to 5 21
        // with 20 mm every 10 days gives days 121, 131 and 141 with 10, 15 and 20. The final date
        // takes the last amount even when the step stops short of the end date. A single date
        // takes it too, which avoids dividing by n - 1 = 0.
        const std::size_t n = days.size();
        for (std::size_t l = 0; l < n; ++l)
            Append(entry, days[l], n == 1 || l + 1 == n ? last : first + (last - first) * double(l) / double(n - 1));
        return true;
    }
    if (FindWord(w, "times", with + 2) < w.size()) {
        int repeats = 0;
        // The repeat count is the word after the "mm" that follows the first amount.
        if (!whole(FindWord(w, "mm", with + 2) + 1, repeats, R.ruleTimes)) return false;
        check.Take(repeats, R.ruleTimes);
        long long every = 0;
        if (!step(FindWord(w, "every", with + 2) + 1, every)) return false;
        // Whole years in the step do not change the date, and taking them out keeps the product
        // with k small. Start day 360 with step 10 gives (359 + 10) % 365 + 1 = 5 for k = 1, which
        // is 5 January.
        const long long stepInYear = every % kDaysOfYear;
        for (long long k = 0; k < repeats; ++k) Append(entry, (start - 1 + k * stepInYear) % kDaysOfYear + 1, first);
        return true;
    }
    if (ds)
        *ds << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n"
            << "[end-entry]";
    return false;
}
}  // namespace

bool ExpandScheduleRules(diagnostics_stream* ds, const std::string& rules, IrrigationTableEntry& entry) {
    teval::RangeCheck check(ds, "irrigation table", 29);
    return ExpandScheduleRules(ds, rules, entry, check);
}

bool ExpandScheduleRules(diagnostics_stream* ds, const std::string& rules, IrrigationTableEntry& entry,
                         teval::RangeCheck& check) {
    // The filler makes the first date land at index 1. An entry that already has dates keeps them,
    // and new ones follow in rule order without sorting or merging.
    if (entry.month.empty()) {
        entry.month.assign(1, 0);
        entry.day.assign(1, 0);
        entry.amount.assign(1, 0.0);
    }
    // The caller's place is put back once the rules are done. A rule that fails returns earlier:
    // the check then still points at that rule, and the dates of the rules before it stay in the
    // entry.
    const std::string place = check.Place();
    bool any = false;
    int rule = 0;
    std::size_t pos = 0;
    // After a closing semicolon pos equals the size, and substr gives an empty piece. Pieces
    // without words are skipped and take no number, so two rules with ";;" between them are still
    // rules 1 and 2.
    while (pos <= rules.size()) {
        std::size_t semi = rules.find(';', pos);
        std::string piece = rules.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        std::vector<std::string> words = teval::tables::detail::Words(piece);
        if (!words.empty()) {
            check.At((place.empty() ? "" : place + ", ") + "rule " + std::to_string(++rule));
            if (!ExpandRule(ds, words, entry, check)) return false;
            any = true;
        }
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    check.At(place);
    // A text without any words gives false, just like a malformed rule.
    return any;
}

// Without a stream the help text is left out, but the error is still thrown.
void ThrowIrrigationRuleError(diagnostics_stream* ds, int position) {
    if (ds)
        *ds << "FATAL: irrigation description for irrigation type " << position << " is wrong "
            << "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: \"starting from MM "
               "DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from MM DD with XX mm AA times every "
               "ZZ days\"\n where MM and DD are Month and day, XX is the first irrigation amount \n per irrigation "
               "event in mm/day, ZZ is the time step (e.g. every 4 days..),\n YY is the last irrigation amount in "
               "mm/day (it is linearly interpolated)\n and AA is a repeat counter (only in the secound format).\n The "
               "model recognises both formats by the different formats by analysing the\n key-words \"starting "
               "from\", \"to\" and \"times\"\n note: there may be defined multiple irrigation schemes in one row,\n "
               "but they have to be of the same type (1. or 2.) \n and they have to be seperated by a semicolon (;)\n "
               "3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be "
               "provided\n 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must "
               "be provided\n"
            << "[end-entry]";
    throw ModelError(29);
}

// Works in two passes: the first checks the codes and leaves the grid alone, the second writes the
// indices. An unknown code therefore throws while the grid is still unchanged.
std::vector<int> CheckIrrigationCodesInGrid(diagnostics_stream* ds, const std::vector<IrrigationTableEntry>& table,
                                            double** grid,
                                double** validity, int nrows, int ncols, double nodata, const std::string& gridName,
                                const std::string& fileName) {
    // Element 0 is the filler, so a table holding nothing else has no types, and the first cell
    // that counts is then fatal.
    const int count = table.empty() ? 0 : static_cast<int>(table.size()) - 1;
    // -1: not checked (outside the basin, or no irrigation); else the code read
    std::vector<std::vector<long long>> codes(static_cast<std::size_t>(nrows) + 1);
    std::vector<bool> held(static_cast<std::size_t>(count) + 1, false);  // an entry whose code a cell holds
    if (ds)
        *ds << "1.: checking codes in irrigation grid"
            << "[end-entry]";
    for (int r = 1; r <= nrows; ++r) {
        std::vector<long long>& row = codes[static_cast<std::size_t>(r)];
        row.assign(static_cast<std::size_t>(ncols) + 1, -1);
        for (int c = 1; c <= ncols; ++c) {
            const double v = grid[r][c];
            // The negated comparisons also skip a cell with NaN in either grid.
            if (!(validity[r][c] > nodata) || !(v > 0)) continue;
            bool known = false;
            // A value past the int range cannot match a table code and skips the conversion, which
            // is undefined for a double too large for long long. The fraction is cut, so 3.7 looks
            // up code 3.
            if (v < static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
                const long long code = static_cast<long long>(v);
                for (int i = 1; i <= count && !known; ++i) {
                    known = table[static_cast<std::size_t>(i)].code == code;
                    if (known) held[static_cast<std::size_t>(i)] = true;
                }
                row[static_cast<std::size_t>(c)] = code;
            }
            if (!known) {
                if (ds)
                    *ds << "FATAL: \n-----------------------------------------------------------------------\n"
                           "irrigation type "
                        << std::trunc(v) << (" in grid " + gridName + " (" + fileName)
                        << ")\nis not present in the irrigation table in the control file "
                           "\n-----------------------------------------------------------------------\n\n"
                        << "[end-entry]";
                throw ModelError(31);
            }
        }
    }
    if (ds) *ds << ("2.:replacing codes in irrigation grid " + gridName) << "[end-entry]";
    // Matching against the saved codes keeps replacements from chaining. With codes 2 and 1 at
    // indices 1 and 2, matching in the grid itself would turn a 2 into 1 and then that 1 back into
    // 2.
    for (int i = 1; i <= count; ++i) {
        const int code = table[static_cast<std::size_t>(i)].code;
        if (code == i) continue;
        if (ds)
            *ds << code << " replaced by " << i << " ..."
                << "[end-entry]";
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (codes[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == code) grid[r][c] = i;
    }
    std::vector<int> unused;
    for (int i = 1; i <= count; ++i)
        if (!held[static_cast<std::size_t>(i)]) unused.push_back(i);
    return unused;
}

// The numbers in unused are table indices, as CheckIrrigationCodesInGrid returns them, and must
// lie inside the table; the text shows the codes behind them.
std::string UnusedIrrigationTypesWarning(const std::vector<IrrigationTableEntry>& table,
                                         const std::vector<int>& unused, const std::string& gridName,
                                         const std::string& fileName) {
    if (unused.empty()) return "";
    std::string types;
    for (std::size_t k = 0; k < unused.size(); ++k) {
        const IrrigationTableEntry& e = table[static_cast<std::size_t>(unused[k])];
        // Three types are joined as "3, 5 and 8", two as "3 and 5".
        types += (k == 0 ? "" : k + 1 == unused.size() ? " and " : ", ") + std::to_string(e.code) +
                 (e.name.empty() ? "" : " (" + e.name + ")");
    }
    const bool one = unused.size() == 1;
    return std::string("the irrigation type") + (one ? " " : "s ") + types + " of [irrigation_table] irrigate" +
           (one ? "s" : "") + " no cell: no cell of the basin holds " + (one ? "its code" : "their codes") +
           " in the grid \"" + gridName + "\" (" + fileName + "). Give the cells to irrigate " +
           (one ? "that code" : "those codes") + " there, or leave " + (one ? "the type" : "the types") +
           " out of the table";
}
