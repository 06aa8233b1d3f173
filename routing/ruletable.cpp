// Rule sections of reservoirs and abstractions, the choice of the rule column by date and the
// table look-ups, and the flow through a channel between two lakes.
#include "routing/ruletable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "framework/controlfile.h"
#include "framework/dates.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/stringutil.h"
#include "framework/valuerange.h"
#include "routing/ranges.h"

namespace teval::routing {

// The numbers of a rule section: the table of an abstraction or a reservoir, and a reservoir's
// channel to another lake instead of a table.
struct RuleTableRanges : RangeTable {
    explicit RuleTableRanges(const char* name)
        : RangeTable(name, errcode::ControlFile,
                     "TargetCap: 0, -1 (not given) or below 0 mean no cap for a reservoir and nothing for an "
                     "abstraction; other values below 0 are taken with a WARNING.") {}
    // a row holds its key and, in each column (two at the least), its value and slope
    ValueRange rows{*this, "number of table rows", "", Closed(0, CountBound(5 * 8)).Whole()};
    ValueRange columnDay{*this, "day of the year of a rule column", "", CodeSpan(1, 366).Whole()};
    ValueRange key{*this, "key of a table row (volume, or outflow with TableIndex = Flow)", "m3 or m3/s", AtLeast(0)};
    ValueRange value{*this, "value of a table row (outflow, or volume with TableIndex = Flow)", "m3/s or m3",
                     AtLeast(0)};
    ValueRange targetCap{*this, "TargetCap", "m3/s", Allowed(AnyNumber()).Or(-1), AtLeast(0)};
    // the weekdays' digits, held as one number
    ValueRange weekDays{*this, "WeekDays", "", AtLeast(1).Whole(WholeKind::Int64)};
    ValueRange startHour{*this, "start_hour", "", CodeSpan(0, 24).Whole()};
    ValueRange stopHour{*this, "stop_hour", "", CodeSpan(0, 24).Whole()};
};

struct ReservoirRuleRanges : RuleTableRanges {
    ReservoirRuleRanges() : RuleTableRanges("[abstraction_rule_reservoir_N]") {}
    ValueRange targetReservoir{*this, "TargetReservoir", "", Identifier().Whole(), AnyNumber(), 29};
    ValueRange channelWidth{*this, "ChannelWidth", "m", AtLeast(0), Closed(0, 5000), 29};
    ValueRange channelBottom{*this, "ChannelBottom", "m a.s.l.", AnyNumber(), Closed(-500, 9000), 29};
    ValueRange channelLength{*this, "ChannelLength", "m", Above(0), Closed(0, 1e6), 29};
    // a roughness of 0 or below pumps water uphill or holds it against any slope; a Manning n (0.03)
    // written for the Strickler coefficient is likely
    ValueRange roughness{*this, "RoughnessCoeff", "m^(1/3)/s", Above(0), AtLeast(1), 29};
};

namespace {
const ReservoirRuleRanges& ReservoirRules() {
    static const ReservoirRuleRanges r;
    return r;
}
const RuleTableRanges& AbstractionRules() {
    static const RuleTableRanges r("[abstraction_rule_abstraction_N]");
    return r;
}
}  // namespace

const RangeTable& ReservoirRuleRange() { return ReservoirRules(); }
const RangeTable& AbstractionRuleRange() { return AbstractionRules(); }

const CountedList& RuleTableRowsList() {
    // a key and one value per column, numbers only
    static const CountedList list{"table row", "table rows", [](const std::string& line, const std::string&) {
                                      const std::vector<std::string> w = LineWords(line);
                                      return w.size() >= 2 && std::all_of(w.begin(), w.end(), IsNumberWord);
                                  }};
    return list;
}

namespace {
constexpr int kConnectionError = 29;

const char* kNumberChars = "0123456789.eE+-";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The blank-separated tokens of a line.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && IsBlank(line[p])) ++p;
        const std::size_t b = p;
        while (p < line.size() && !IsBlank(line[p])) ++p;
        if (p > b) out.push_back(line.substr(b, p - b));
    }
    return out;
}

// A whole token that is a finite number made of number characters.
bool WholeNumber(const std::string& token, double& v) {
    if (token.empty() || token.find_first_not_of(kNumberChars) != std::string::npos) return false;
    double x = 0;
    if (LeadingFiniteReal(token.c_str(), x) != token.size()) return false;
    v = x;
    return true;
}
// A whole number of r by the one rule for whole numbers, taken by check: false, out kept, when the
// token is no number at all (its reader says what it expected); a number that is no whole one of r's
// integer is refused naming why.
template <typename T>
bool TakeWholeToken(RangeCheck& check, const std::string& token, const ValueRange& r, T& out) {
    long long v = 0;
    WholeNumberFault fault = WholeNumberFault::None;
    if (WholeNumberAt(token.c_str(), std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), v,
                      "", &fault) == 0 &&
        fault == WholeNumberFault::NoNumber)
        return false;
    out = static_cast<T>(check.TakeWhole(token, r));
    return true;
}

// Whether every decimal digit of a set of weekdays is one of 1 (Monday) to 7 (Sunday).
bool WeekdayDigits(int64_t days) {
    for (int64_t x = days; x > 0; x /= 10)
        if (x % 10 < 1 || x % 10 > 7) return false;
    return days > 0;
}

void DropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}
}  // namespace

bool FindRuleSection(ControlFileReader& file, const std::string& section) {
    file.Rewind();
    std::string line;
    while (file.ReadLine(line)) {
        const std::vector<std::string> t = Tokens(line);
        if (!t.empty() && t[0] == section) return true;
    }
    return false;
}

void ReadRuleSection(ControlFileReader& file, diagnostics_stream* msg, const std::string& section, int reservoirCode,
                     AbstractionRuleTable& table, HydraulicConnection* connection) {
    table = AbstractionRuleTable{};
    const RuleTableRanges& R = connection ? static_cast<const RuleTableRanges&>(ReservoirRules()) : AbstractionRules();
    RangeCheck check(msg, "control file, section " + section, errcode::ControlFile);
    std::string line;
    auto next = [&] {
        if (!file.ReadLine(line)) return false;
        DropCarriageReturn(line);
        check.At(ControlFileLineText(file.Path(), file.LineNumber()));
        return true;
    };
    check.At(ControlFileLineText(file.Path(), file.LineNumber()));
    auto fail = [&](const std::string& what) {
        ThrowFatal(msg, "error in " + check.Source() + ", " + check.Place() + ": " + what, errcode::ControlFile);
    };

    if (!next()) fail("the section ends before its first line (the number of table rows)");
    const std::vector<std::string> head = Tokens(line);
    int n = 0;
    if (head.empty() || !TakeWholeToken(check, head[0], R.rows, n))
        fail("\"" + line + "\" does not begin with the number of table rows");
    std::vector<int> days(head.size(), 1);
    for (std::size_t k = 1; k < head.size(); ++k)
        if (!TakeWholeToken(check, head[k], R.columnDay, days[k]))
            fail("\"" + head[k] + "\" is not a whole number (a day of the year)");

    if (n < 1) {
        if (!connection)
            fail("a rule section of an abstraction needs table rows (its first line holds " + std::to_string(n) + ")");
        if (!next() || line.find("HydraulicConnection") == std::string::npos)
            fail("the section has neither table rows nor a HydraulicConnection block");
        std::string block = line;
        const std::string blockLine = check.Place();
        bool closed = line.find('}') != std::string::npos;
        // the block ends before the next section header at the latest: a "}" further down belongs
        // to another section
        while (!closed && file.ReadLine(line)) {
            DropCarriageReturn(line);
            const std::vector<std::string> t = Tokens(line);
            if (!t.empty() && t[0][0] == '[') break;
            block += "\n" + line;
            closed = line.find('}') != std::string::npos;
        }
        const std::string head29 = "reading HydraulicConnection parameters for SP " + std::to_string(reservoirCode) + ": ";
        if (!closed)
            ThrowFatal(msg, head29 + "the block of " + section + " is not closed by \"}\" before the next section\n" + block,
                       kConnectionError);
        auto unreadable = [&] {
            ThrowFatal(msg, head29 + "some values could not be read\n" + block, kConnectionError);
        };
        // the text of a key's value: from behind its "=" to the next ";", line end or "}"
        auto valueText = [&](const char* key) {
            const std::size_t at = FindKeyValue(block, key);
            if (at == std::string::npos) unreadable();
            std::size_t end = block.find_first_of(";\n}", at);
            if (end == std::string::npos) end = block.size();
            std::string text = block.substr(at, end - at);
            const std::size_t b = text.find_first_not_of(" \t");
            const std::size_t e = text.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
        };
        auto value = [&](const char* key, double& out) {
            const std::string text = valueText(key);
            double x = 0;
            if (text.empty() || LeadingFiniteReal(text.c_str(), x) != text.size()) unreadable();
            out = x;
        };
        HydraulicConnection& h = *connection;
        const ReservoirRuleRanges& C = ReservoirRules();
        const std::string target = valueText("TargetReservoir");
        value("ChannelWidth", h.width);
        value("ChannelBottom", h.bottom);
        value("ChannelLength", h.length);
        value("RoughnessCoeff", h.roughness);
        check.At(blockLine + ", HydraulicConnection of SP " + std::to_string(reservoirCode));
        {
            // a reservoir code that is no whole number ends the set-up with the block's code
            RangeCheck codeCheck(msg, check.Source(), kConnectionError);
            codeCheck.At(check.Place());
            if (target.empty() || !TakeWholeToken(codeCheck, target, C.targetReservoir, h.targetReservoir))
                unreadable();
        }
        check.Take(h.width, C.channelWidth);
        check.Take(h.bottom, C.channelBottom);
        check.Take(h.length, C.channelLength);
        check.Take(h.roughness, C.roughness);
        if (h.targetReservoir == reservoirCode)
            ThrowFatal(msg, head29 + "TargetReservoir is the reservoir itself\n" + block, kConnectionError);
        h.present = true;
        return;
    }

    const int w = head.size() > 2 ? static_cast<int>(head.size()) - 1 : 1;
    const std::size_t W = static_cast<std::size_t>(w) + 1, N = static_cast<std::size_t>(n) + 1;
    table.rows = n;
    table.columns = w;
    try {
        table.key.assign(N, 0.0);
        table.value.assign(W, std::vector<double>(N, 0.0));
        table.slope.assign(W, std::vector<double>(N, 0.0));
    } catch (const std::bad_alloc&) {
        SizedBy sized(R.rows, n, section);
        ThrowFatal(msg,
                   "memory allocation error of the rule table in " + check.Source() + ", " + check.Place() + " (" +
                       std::to_string(w) + " columns)" + SizedBy::Text(),
                   errcode::MatrixAllocation);
    }
    table.columnDay.assign(W, 1);
    table.targetCap.assign(W, -1.0);
    table.weekDays.assign(W, -1);
    table.startHour.assign(W, -1);
    table.stopHour.assign(W, -1);
    if (w > 1) {
        for (int i = 1; i <= w; ++i) table.columnDay[static_cast<std::size_t>(i)] = days[static_cast<std::size_t>(i)];
        for (int i = 2; i <= w; ++i)
            if (table.columnDay[static_cast<std::size_t>(i)] <= table.columnDay[static_cast<std::size_t>(i) - 1])
                fail("the days of the rule columns must increase from column to column (" +
                     std::to_string(table.columnDay[static_cast<std::size_t>(i) - 1]) + ", then " +
                     std::to_string(table.columnDay[static_cast<std::size_t>(i)]) + ")");
    }

    std::string previousKey;
    for (int j = 1; j <= n; ++j) {
        if (!next())
            fail("the section ends after " + std::to_string(j - 1) + " of its " + std::to_string(n) + " table rows");
        const std::vector<std::string> t = Tokens(line);
        if (static_cast<int>(t.size()) < w + 1)
            fail("a table row needs " + std::to_string(w + 1) + " numbers (the key and one value per column): \"" +
                 line + "\"");
        double x = 0;
        for (int i = 0; i <= w; ++i) {
            if (!WholeNumber(t[static_cast<std::size_t>(i)], x))
                fail("\"" + t[static_cast<std::size_t>(i)] + "\" is not a number");
            check.Take(x, i == 0 ? R.key : R.value);
            if (i == 0)
                table.key[static_cast<std::size_t>(j)] = x;
            else
                table.value[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = x;
        }
        // the look-ups search the rows from the top: a key below the row before would hide rows
        // (equal keys give a segment of slope 0)
        const std::size_t J = static_cast<std::size_t>(j);
        if (j > 1 && table.key[J] < table.key[J - 1])
            fail("table row " + std::to_string(j) + ": its key " + t[0] + " lies below the key of the row before (" +
                 previousKey + "); the keys must not decrease");
        previousKey = t[0];
    }
    WarnEntriesPastCount(file, msg, section, RuleTableRowsList(), n);

    // key lines up to the next section, an empty line or the end of the file
    const char* keys[] = {"TargetCap", "WeekDays", "start_hour", "stop_hour", "TableIndex"};
    while (next()) {
        if (line.find('[') != std::string::npos) break;
        if (line.empty()) {
            WarnKeyLinesPastEmptyLine(file, msg, section, {std::begin(keys), std::end(keys)}, file.LineNumber());
            break;
        }
        int which = -1;
        std::size_t at = std::string::npos;
        for (int k = 0; k < 5 && which < 0; ++k) {
            at = FindKeyValue(line, keys[k]);
            if (at != std::string::npos) which = k;
        }
        if (which < 0) continue;
        if (which == 4) {
            table.flowIndexed = line.find("Flow", at) != std::string::npos;
            continue;
        }
        std::size_t p = at;
        for (int i = 1; i <= w; ++i) {
            while (p < line.size() && IsBlank(line[p])) ++p;
            if (p >= line.size()) break;  // fewer values: the other columns keep -1
            std::size_t e = p;
            while (e < line.size() && line[e] != '\0' && std::strchr(kNumberChars, line[e])) ++e;
            const std::string token = line.substr(p, e - p);
            const std::size_t I = static_cast<std::size_t>(i);
            // a value ends at a blank, the line's end or a separator, never inside a word
            bool ok = !token.empty() && (e >= line.size() || IsBlank(line[e]) || std::strchr(";,)", line[e]));
            if (ok && which == 0) ok = WholeNumber(token, table.targetCap[I]);
            if (ok && which == 1)
                ok = TakeWholeToken(check, token, R.weekDays, table.weekDays[I]) && WeekdayDigits(table.weekDays[I]);
            if (ok && which == 2) ok = TakeWholeToken(check, token, R.startHour, table.startHour[I]);
            if (ok && which == 3) ok = TakeWholeToken(check, token, R.stopHour, table.stopHour[I]);
            if (!ok)
                fail("value " + std::to_string(i) + " of " + keys[which] + " is not " +
                     (which == 1 ? "a set of weekday digits 1 to 7" : which == 0 ? "a number" : "a whole hour") + ": \"" +
                     line + "\"");
            if (which == 0) check.Take(table.targetCap[I], R.targetCap);
            p = e;
        }
    }

    table.keysRise = true;  // refused above where one falls
    table.valuesRise.assign(static_cast<std::size_t>(w) + 1, 1);
    for (int i = 1; i <= w; ++i) {
        std::vector<double>& v = table.value[static_cast<std::size_t>(i)];
        std::vector<double>& s = table.slope[static_cast<std::size_t>(i)];
        for (int j = 1; j < n; ++j) {
            const std::size_t J = static_cast<std::size_t>(j);
            const double dk = table.key[J + 1] - table.key[J];
            const double dv = v[J + 1] - v[J];
            if (!(v[J] <= v[J + 1])) table.valuesRise[static_cast<std::size_t>(i)] = 0;
            if (table.flowIndexed)
                s[J] = dv != 0 ? dk / dv : 0.0;
            else
                s[J] = dk != 0 ? dv / dk : 0.0;
        }
        s[static_cast<std::size_t>(n)] = 0;
    }
}

int RuleDayOfYear(int day, int month, int year) { return DayOfYear(day, month, year); }

ColumnChoice ChooseColumn(const AbstractionRuleTable& t, int d) {
    ColumnChoice c;
    if (t.columns <= 1 || t.columnDay[1] >= d) return c;
    int i = t.columns;
    for (int k = 2; k <= t.columns; ++k)
        if (t.columnDay[static_cast<std::size_t>(k)] >= d) {
            i = k;
            break;
        }
    c.column = i;
    const double d0 = t.columnDay[static_cast<std::size_t>(i) - 1], d1 = t.columnDay[static_cast<std::size_t>(i)];
    c.weight = (d - d0) / (d1 - d0);  // above 1 behind the last column day
    return c;
}

double ColumnValue(const std::vector<std::vector<double>>& columns, const ColumnChoice& c, int j) {
    const std::size_t i = static_cast<std::size_t>(c.column), J = static_cast<std::size_t>(j);
    if (c.column <= 1) return columns[i][J];
    return c.weight * columns[i][J] + (1 - c.weight) * columns[i - 1][J];
}

int Weekday(int year, int month, int day, int hour, int minute) {
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    const int64_t m = AbsoluteMinute(d);
    int64_t days = m / 1440;
    if (m % 1440 < 0) --days;
    // 1 January 1970 was a Thursday
    int64_t w = (days + 3) % 7;
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

bool ColumnActive(const AbstractionRuleTable& t, int column, int year, int month, int day, int hour, int minute,
                  double stepHours, bool subHourly) {
    if (month <= 0) return false;
    const std::size_t i = static_cast<std::size_t>(column);
    const int64_t days = t.weekDays[i];
    if (days == -1) return true;
    const int start = Weekday(year, month, day, hour - static_cast<int>(stepHours), subHourly ? minute : 0);
    bool onDay = false;
    for (int64_t x = days; x > 0 && !onDay; x /= 10) onDay = x % 10 == start;
    if (!onDay) return false;
    const int a = t.startHour[i], b = t.stopHour[i];
    if (a <= b) return a <= hour && hour <= b;
    return hour >= a || hour <= b;
}

namespace {
// The highest row j in 1..n-1 with at(j) < x, 0 for none. A reservoir looks up once per sub-step, so
// a table of millions of rows is bisected where at never falls; the same row as the scan from the top.
template <class At>
int LastRowBelow(int n, bool ordered, double x, At at) {
    if (!ordered) {
        for (int j = n - 1; j >= 1; --j)
            if (at(j) < x) return j;
        return 0;
    }
    int lo = 0, hi = n;  // at(lo) < x or lo = 0; at(hi) >= x or hi = n
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (at(mid) < x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// whether the chosen column's values never fall: both columns it weighs, by weights of one sign
bool ColumnRises(const AbstractionRuleTable& t, const ColumnChoice& c) {
    const std::size_t i = static_cast<std::size_t>(c.column);
    if (i >= t.valuesRise.size() || !t.valuesRise[i]) return false;
    return c.column <= 1 || (c.weight >= 0 && c.weight <= 1 && t.valuesRise[i - 1]);
}
}  // namespace

double LookupByKey(const AbstractionRuleTable& t, const ColumnChoice& c, double x) {
    if (t.rows < 2) return 0;
    const int j = LastRowBelow(t.rows, t.keysRise, x, [&](int r) { return t.key[static_cast<std::size_t>(r)]; });
    if (j == 0) return 0;
    return ColumnValue(t.value, c, j) + (x - t.key[static_cast<std::size_t>(j)]) * ColumnValue(t.slope, c, j);
}

double LookupByValue(const AbstractionRuleTable& t, const ColumnChoice& c, double x) {
    if (t.rows < 2) return 0;
    const int j = LastRowBelow(t.rows, ColumnRises(t, c), x, [&](int r) { return ColumnValue(t.value, c, r); });
    if (j == 0) return 0;
    return t.key[static_cast<std::size_t>(j)] + (x - ColumnValue(t.value, c, j)) * ColumnValue(t.slope, c, j);
}

double ExtendAboveLastKey(const AbstractionRuleTable& t, const ColumnChoice& c, double x) {
    const int n = t.rows;
    // a single row has no segment to extend: the table's one value holds above it
    const double slope = n >= 2 ? ColumnValue(t.slope, c, n - 1) : 0.0;
    return ColumnValue(t.value, c, n) + (x - t.key[static_cast<std::size_t>(n)]) * slope;
}

double LookupInside(const AbstractionRuleTable& t, const ColumnChoice& c, double x) {
    return t.flowIndexed ? LookupByValue(t, c, x) : LookupByKey(t, c, x);
}

double AbstractionLookup(const AbstractionRuleTable& t, const ColumnChoice& c, double x) {
    if (t.rows < 1) return 0;
    const std::size_t n = static_cast<std::size_t>(t.rows);
    if (!t.flowIndexed && x > t.key[n]) return t.value[static_cast<std::size_t>(c.column)][n];
    return LookupInside(t, c, x);
}

double ConnectionFlow(const HydraulicConnection& h, double L, double T) {
    const double B = h.bottom;
    double S = 0, depth = 0;
    if (L > B && T > B) {
        S = (L - T) / h.length;
        if (S > 0)
            depth = L - B;
        else if (S < 0)
            depth = T - B;
        else
            return 0;
    } else if (L > B && B >= T) {
        S = (L - B) / h.length;
        depth = L - B;
    } else if (L <= B && B < T) {
        S = (B - T) / h.length;
        depth = T - B;
    } else {
        return 0;
    }
    const double area = h.width * depth;
    const double radius = area / (h.width + 2 * depth);
    const double q = h.roughness * area * std::pow(radius, 2.0 / 3.0) * std::sqrt(std::fabs(S));
    return S > 0 ? q : -q;
}

}  // namespace teval::routing
