#include "framework/valuerange.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"

namespace teval {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string EndText(double v) {
    if (v == kInf) return "inf";
    if (v == -kInf) return "-inf";
    // the ends of an int64 whole number, which a double holds as +-2^63
    if (v == std::ldexp(1.0, 63)) return "9223372036854775807";
    if (v == -std::ldexp(1.0, 63)) return "-9223372036854775808";
    return RangeNumber(v);
}

std::string WithUnit(const std::string& text, const std::string& unit) {
    return unit.empty() || unit == "-" ? text : text + " " + unit;
}

// The warned range as the page shows it: within the refused one, so that every row writes its bounds alike.
Interval WithinValid(Interval usual, const Interval& valid) {
    if (valid.lo > usual.lo || (valid.lo == usual.lo && valid.loOpen)) {
        usual.lo = valid.lo;
        usual.loOpen = valid.loOpen;
    }
    if (valid.hi < usual.hi || (valid.hi == usual.hi && valid.hiOpen)) {
        usual.hi = valid.hi;
        usual.hiOpen = valid.hiOpen;
    }
    return usual;
}

// A text in a cell of a Markdown table: a "|" would end the cell.
std::string TableCell(std::string text) {
    for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
        text.replace(at, 1, "\\|");
    return text;
}

}  // namespace

std::string RangeNumber(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// ---- DocPart ------------------------------------------------------------------------------------------

std::string HeadingAnchor(const std::string& heading) {
    std::string a;
    for (char c : heading) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '_' || c == '-')
            a.push_back(static_cast<char>(std::tolower(u)));
        else if (c == ' ')
            a.push_back('-');
    }
    return a;
}

std::string DocPart::Link() const { return page + "#" + HeadingAnchor(heading); }

DocPart ControlFilePart(std::string heading) { return DocPart{"control-file.md", std::move(heading)}; }
DocPart OutputsPart(std::string heading) { return DocPart{"outputs.md", std::move(heading)}; }
DocPart ReadControlsPart() { return DocPart{"state-and-restart.md", "Read controls"}; }

// ---- Interval -------------------------------------------------------------------------------------

bool Interval::Holds(double v) const {
    if (!std::isfinite(v)) return false;
    if (loOpen ? !(v > lo) : !(v >= lo)) return false;
    if (hiOpen ? !(v < hi) : !(v <= hi)) return false;
    return true;
}

bool Interval::Unbounded() const { return lo == -kInf && hi == kInf; }

std::string Interval::Text() const {
    if (Unbounded()) return "any number";
    return std::string(loOpen || lo == -kInf ? "(" : "[") + EndText(lo) + ", " + EndText(hi) +
           (hiOpen || hi == kInf ? ")" : "]");
}

Interval AnyNumber() { return Interval{}; }
Interval Closed(double lo, double hi) { return Interval{lo, hi, false, false}; }
Interval Open(double lo, double hi) { return Interval{lo, hi, true, true}; }
Interval OpenClosed(double lo, double hi) { return Interval{lo, hi, true, false}; }
Interval ClosedOpen(double lo, double hi) { return Interval{lo, hi, false, true}; }
Interval AtLeast(double lo) { return Interval{lo, kInf, false, true}; }
Interval Above(double lo) { return Interval{lo, kInf, true, true}; }
Interval AtMost(double hi) { return Interval{-kInf, hi, true, false}; }
Interval Below(double hi) { return Interval{-kInf, hi, true, true}; }

// ---- whole numbers ------------------------------------------------------------------------------------

const char* WholeKindName(WholeKind kind) {
    switch (kind) {
        case WholeKind::Int: return "int";
        case WholeKind::Int64: return "int64";
        case WholeKind::None: break;
    }
    return "real";
}

double WholeKindLowest(WholeKind kind) {
    if (kind == WholeKind::Int) return std::numeric_limits<int>::min();
    if (kind == WholeKind::Int64) return -9223372036854775808.0;
    return -kInf;
}

double WholeKindLargest(WholeKind kind) {
    if (kind == WholeKind::Int) return std::numeric_limits<int>::max();
    if (kind == WholeKind::Int64) return 9223372036854775807.0;
    return kInf;
}

namespace {
// Whether a double is a whole number that the kind holds.
bool HeldByKind(double v, WholeKind kind) {
    if (kind == WholeKind::None) return true;
    if (v != std::floor(v)) return false;
    // 2^63 - 1 is 2^63 as a double: the one rule, reading the digits, refuses what lies above it
    if (kind == WholeKind::Int64) return v >= -9223372036854775808.0 && v <= 9223372036854775808.0;
    return v >= WholeKindLowest(kind) && v <= WholeKindLargest(kind);
}
}  // namespace

// ---- Allowed ------------------------------------------------------------------------------------------

Allowed Allowed::Codes(std::vector<double> codes) {
    if (codes.empty()) throw std::logic_error("a list of codes without codes");
    Allowed a(Closed(*std::min_element(codes.begin(), codes.end()), *std::max_element(codes.begin(), codes.end())));
    a.codes_ = std::move(codes);
    return a;
}

Allowed Allowed::NamedCodes(const std::vector<std::pair<double, std::string>>& codes) {
    std::vector<double> values;
    for (const auto& c : codes) values.push_back(c.first);
    Allowed a = Codes(std::move(values));
    for (const auto& c : codes) a.names_.push_back(c.second);
    return a;
}

Allowed CodeSpan(int lo, int hi) {
    std::vector<double> codes;
    for (int c = lo; c <= hi; ++c) codes.push_back(c);
    return Allowed::Codes(std::move(codes));
}

Allowed GridWriteCodes() {
    return AnyNumber().Means("0 writes nothing, each digit asks for one output", OutputsPart("Write codes"));
}
namespace {
bool NoStepALine(double code) { return code > 1000 && std::fmod(code, 1000) == 0; }
std::string NoStepALineText(double code) {
    return "its lines would hold no step, so its table no line; write " + RangeNumber(code + 1) +
           " for a line every step, or 1000 or less for no table";
}
}  // namespace

Allowed StatisticCodes() {
    return AnyNumber()
        .Means("the kind × 1000 + the steps of a line, 1000 or less writes no table, a kind above 6 writes as "
               "kind 3",
               OutputsPart("Zonal statistics tables"))
        .Except(NoStepALine, "a multiple of 1000 above 1000", NoStepALineText);
}
Allowed Identifier() { return AnyNumber().Means("an identifier, not a quantity"); }
Allowed OffAtZero(DocPart see) { return AnyNumber().Means("0 off, any other number on", std::move(see)); }

Allowed Interval::Or(double mark) const { return Allowed(*this).Or(mark); }
Allowed Interval::Means(std::string meaning, DocPart see) const {
    return Allowed(*this).Means(std::move(meaning), std::move(see));
}
Allowed Interval::See(DocPart see) const { return Allowed(*this).See(std::move(see)); }
Allowed Interval::Whole(WholeKind kind) const { return Allowed(*this).Whole(kind); }

Allowed Allowed::Whole(WholeKind kind) const {
    Allowed a(*this);
    a.whole_ = kind;
    // an end without a bound of its own is the integer's (a finite end passing it stays, for the walk
    // of the declarations to find)
    if (kind != WholeKind::None && a.interval_.lo == -kInf)
        a.interval_ = Interval{WholeKindLowest(kind), a.interval_.hi, false, a.interval_.hiOpen};
    if (kind != WholeKind::None && a.interval_.hi == kInf)
        a.interval_ = Interval{a.interval_.lo, WholeKindLargest(kind), a.interval_.loOpen, false};
    return a;
}

Allowed Allowed::Means(std::string meaning, DocPart see) const {
    Allowed a(*this);
    a.meaning_ = std::move(meaning);
    a.see_ = std::move(see);
    return a;
}

Allowed Allowed::Except(bool (*excepted)(double), std::string which, std::string (*why)(double)) const {
    Allowed a(*this);
    a.excepted_ = excepted;
    a.exceptedText_ = std::move(which);
    a.why_ = why;
    return a;
}

Allowed Allowed::Or(double mark) const {
    Allowed a(*this);
    a.marks_.push_back(mark);
    return a;
}

bool Allowed::Holds(double v) const {
    if (!std::isfinite(v) || Excepts(v)) return false;
    if (!HeldByKind(v, whole_)) return false;
    if (std::find(marks_.begin(), marks_.end(), v) != marks_.end()) return true;
    if (!codes_.empty()) return std::find(codes_.begin(), codes_.end(), v) != codes_.end();
    return interval_.Holds(v);
}

std::string Allowed::Text() const {
    std::string text;
    if (!codes_.empty()) {
        // a run of whole codes reads as "1 to 14"; named codes each name what they select
        bool run = codes_.size() > 3 && names_.empty();
        for (std::size_t i = 1; run && i < codes_.size(); ++i) run = codes_[i] == codes_[i - 1] + 1;
        if (run) {
            text = RangeNumber(codes_.front()) + " to " + RangeNumber(codes_.back());
        } else {
            for (std::size_t i = 0; i < codes_.size(); ++i) {
                if (i > 0) text += i + 1 == codes_.size() ? " or " : ", ";
                text += RangeNumber(codes_[i]);
                if (!names_.empty()) text += " (" + names_[i] + ")";
            }
        }
    } else {
        text = interval_.Text();
    }
    if (excepted_) text += " but " + exceptedText_;
    for (double m : marks_) text += " or " + RangeNumber(m);
    return text;
}

std::string Allowed::PageText() const {
    std::string text = Text();
    if (whole_ != WholeKind::None) text += ", whole (" + std::string(WholeKindName(whole_)) + ")";
    if (!meaning_.empty()) text += ": " + meaning_;
    if (!see_.Empty()) text += " (see [" + see_.heading + "](" + see_.Link() + "))";
    return text;
}

// ---- ValueRange, ValueRelation, RangeTable -------------------------------------------------------

ValueRange::ValueRange(RangeTable& table, std::string item, std::string unit, Allowed valid, Interval usual, int code)
    : table_(&table), item_(std::move(item)), unit_(std::move(unit)), valid_(std::move(valid)), usual_(usual),
      code_(code) {
    table.rows_.push_back(this);
}

bool ValueRange::Accepts(double v) const { return valid_.Holds(v); }

bool ValueRange::IsUsual(double v) const {
    if (!Accepts(v)) return false;
    const auto& marks = valid_.Marks();
    if (std::find(marks.begin(), marks.end(), v) != marks.end()) return true;
    return usual_.Holds(v);
}

ValueRelation::ValueRelation(RangeTable& table, const ValueRange& left, Kind kind, const ValueRange& right)
    : left_(left), kind_(kind), right_(right) {
    table.relations_.push_back(this);
}

bool ValueRelation::Holds(double left, double right) const {
    return kind_ == Kind::NotAbove ? left <= right : left < right;
}

std::string ValueRelation::Text() const {
    return left_.Item() + (kind_ == Kind::NotAbove ? " <= " : " < ") + right_.Item();
}

RangeTable::RangeTable(std::string name, int code, std::string note)
    : name_(std::move(name)), code_(code), note_(std::move(note)) {}

const ValueRange* RangeTable::Find(const std::string& item) const {
    for (const ValueRange* r : rows_)
        if (r->Item() == item) return r;
    return nullptr;
}

std::string RangeTable::Anchor() const { return HeadingAnchor(name_); }

// ---- messages ------------------------------------------------------------------------------------------

std::string RefusalText(double v, const ValueRange& r) {
    if (!std::isfinite(v)) return r.Item() + " = " + RangeNumber(v) + " is not a finite number";
    if (r.IsWhole() && v != std::floor(v))
        return r.Item() + " = " + WithUnit(RangeNumber(v), r.Unit()) + " is not a whole number";
    std::string text = r.Item() + " = " + WithUnit(RangeNumber(v), r.Unit()) + " is outside its range " +
                       WithUnit(r.Valid().Text(), r.Unit());
    const Allowed& a = r.Valid();
    if (a.Excepts(v)) return text + ": " + a.ExceptionText(v);
    // a bound on one side reads plainer as what the value must be
    const Interval& i = a.Range();
    if (a.CodeList().empty() && a.Marks().empty() && (i.lo == -kInf) != (i.hi == kInf)) {
        if (i.hi == kInf)
            text += std::string(": it must ") + (i.loOpen ? "be above " : "not be below ") + RangeNumber(i.lo);
        else
            text += std::string(": it must ") + (i.hiOpen ? "be below " : "not be above ") + RangeNumber(i.hi);
    }
    return text;
}

std::string WarningText(double v, const ValueRange& r) {
    return r.Item() + " = " + WithUnit(RangeNumber(v), r.Unit()) + " is outside the range a basin holds, " +
           WithUnit(r.Usual().Text(), r.Unit()) + ": " + (r.Cost().empty() ? "is its unit right?" : r.Cost());
}

// ---- counts that size memory ---------------------------------------------------------------------------

double CountBound(double bytesPerUnit) {
    double n = std::floor(kCountMemory / bytesPerUnit);
    if (n < 100) return n;
    const double scale = std::pow(10.0, std::floor(std::log10(n)) - 1);
    return std::floor(n / scale) * scale;
}

namespace {
thread_local const SizedBy* g_sizedBy = nullptr;
}

SizedBy::SizedBy(const ValueRange& item, double value, std::string section)
    : item_(item), value_(value), section_(std::move(section)), outer_(g_sizedBy) {
    g_sizedBy = this;
}

SizedBy::~SizedBy() { g_sizedBy = outer_; }

std::string SizedBy::Text() {
    const SizedBy* s = g_sizedBy;
    if (!s) return "";
    return ": asked for by " + (s->section_.empty() ? s->item_.Table().Name() : s->section_) + " " + s->item_.Item() +
           " = " + RangeNumber(s->value_);
}

// ---- the reference page -----------------------------------------------------------------------------

std::string RangesPage(const std::vector<const RangeTable*>& tables) {
    std::string page =
        "# Ranges of the values a user writes\n"
        "\n"
        "<!-- Generated from the declarations beside the readers; do not edit. After changing a declaration:\n"
        "     build/release/app/ranges/teval_ranges_page > docs/ranges.md -->\n"
        "\n"
        "Every number the programs read from a control file, a parameter table, the head of a station or\n"
        "regression file, the state file or a parameter grid has a declared range beside its reader.\n"
        "\n"
        "- A value outside the range of the column \"refused outside\" has no meaning: the run ends with a\n"
        "  FATAL naming the file, the section or table, the line (and the subbasin, soil or cell where\n"
        "  there is one), the item, the value read and its range, and exits with the code given.\n"
        "- A value inside it but outside the range of the column \"warned outside\" is taken, with one\n"
        "  WARNING per item naming it, its unit, the value and the range a basin holds: such a value is\n"
        "  most often written in another unit (where the column names a cost, the value costs that).\n"
        "- A count that sizes memory (layers, sub-intervals, bands) is also refused within its range where what\n"
        "  it asks for, with what the run multiplies it with (cells, channels, tracers, stacks), exceeds what\n"
        "  the process may use: the smaller of the machine's memory and the address-space limit (ulimit -v).\n"
        "  The FATAL names the count and both sizes; the range alone bounds what one unit of it asks for.\n"
        "- [a, b] includes its ends, (a, b) leaves them out, inf is no bound; \"or -9999\" is the mark of a\n"
        "  value not given.\n"
        "- \"whole\" marks a value the program holds in an integer, named beside it (int: -2147483648 to\n"
        "  2147483647, int64: to 9223372036854775807). It is read when written in decimal digits as a word of\n"
        "  its own whose value is whole and fits the integer: 10, +10, 10.0 and 1e1 all read 10. A fraction, a\n"
        "  value beyond the integer, hexadecimal (0x2A), inf, nan or text glued to the number (7abc) is\n"
        "  refused, naming the file, section, line and item and how a whole number is written.\n"
        "- \"inf\" and \"nan\" are no values a user writes: where a value is to have no bound, write a large\n"
        "  number such as 1e30.\n"
        "- The column \"warned outside\" shows the range a basin holds within the refused one.\n"
        "- A code, switch or method says after its range what its values stand for (an identifier names a\n"
        "  thing, it measures nothing) and links the part of the docs that gives their meaning.\n"
        "- Relations between two values are refused when they do not hold.\n";
    for (const RangeTable* t : tables) {
        page += "\n## " + t->Name() + "\n\n";
        if (!t->Note().empty()) page += t->Note() + "\n\n";
        page += "| item | unit | refused outside | warned outside | code |\n|---|---|---|---|---|\n";
        for (const ValueRange* r : t->Rows()) {
            page += "| " + TableCell(r->Item()) + " | " + (r->Unit().empty() ? "-" : r->Unit()) + " | " +
                    TableCell(r->Valid().PageText()) + " | " +
                    (r->Warns() ? WithinValid(r->Usual(), r->Valid().Range()).Text() : "") +
                    (r->Cost().empty() ? "" : ": " + TableCell(r->Cost())) + " | " +
                    std::to_string(r->Code() != 0 ? r->Code() : t->Code()) + " |\n";
        }
        if (!t->Relations().empty()) {
            page += "\nRelations:";
            for (std::size_t i = 0; i < t->Relations().size(); ++i)
                page += std::string(i == 0 ? " " : "; ") + t->Relations()[i]->Text();
            page += ".\n";
        }
    }
    return page;
}

// ---- RangeCheck -------------------------------------------------------------------------------------------

RangeCheck::RangeCheck(diagnostics_stream* ds, std::string source, int code)
    : ds_(ds), source_(std::move(source)), code_(code), uncaught_(std::uncaught_exceptions()) {}

RangeCheck::~RangeCheck() {
    if (std::uncaught_exceptions() > uncaught_) return;
    try {
        Flush();
    } catch (...) {
        // a warning that cannot be written must not end an unwinding
    }
}

std::string RangeCheck::Where() const { return place_.empty() ? source_ : source_ + ", " + place_; }

double RangeCheck::Take(double v, const ValueRange& r) {
    if (!r.Accepts(v)) Refuse(v, r);
    if (!r.IsUsual(v)) {
        Noted& n = warned_[&r];
        if (n.count++ == 0) {
            n.value = v;
            n.place = Where();
            n.order = warned_.size();
        }
    }
    return v;
}

int RangeCheck::Take(int v, const ValueRange& r) {
    Take(static_cast<double>(v), r);
    return v;
}

int64_t RangeCheck::Take(int64_t v, const ValueRange& r) {
    Take(static_cast<double>(v), r);
    return v;
}

void RangeCheck::Relate(const ValueRelation& rel, double left, double right) {
    if (rel.Holds(left, right)) return;
    Flush();
    const ValueRange& l = rel.Left();
    ThrowFatal(ds_,
               "error in " + Where() + ": " + l.Item() + " = " + RangeNumber(left) +
                   (rel.Holds(1, 1) ? " is above " : " is not below ") + rel.Right().Item() + " = " +
                   RangeNumber(right) + " (" + rel.Text() + ")",
               l.Code() != 0 ? l.Code() : code_);
}

void RangeCheck::Refuse(double v, const ValueRange& r) {
    Flush();
    ThrowFatal(ds_, "error in " + Where() + ": " + RefusalText(v, r), r.Code() != 0 ? r.Code() : code_);
}

namespace {
// "inf", "-Infinity", "nan": words a reader of numbers may know, none of them a value the model takes
bool NotFiniteWord(const std::string& word, const char* what) {
    std::string w;
    for (char c : word) w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.erase(0, 1);
    return w.rfind(what, 0) == 0 && (w.size() == 3 || w == "infinity");
}

bool HexadecimalWord(const std::string& word) {
    const std::size_t i = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
    return word.size() > i + 2 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X');
}

// The bounds of a kind as the one rule takes them.
long long KindLowest(WholeKind kind) {
    return kind == WholeKind::Int64 ? std::numeric_limits<long long>::min() : std::numeric_limits<int>::min();
}
long long KindLargest(WholeKind kind) {
    return kind == WholeKind::Int64 ? std::numeric_limits<long long>::max() : std::numeric_limits<int>::max();
}
}  // namespace

std::string NotWholeText(const std::string& text, WholeNumberFault fault, long long lowest, long long largest) {
    std::string why;
    switch (fault) {
        case WholeNumberFault::Fraction: why = "it is not a whole number"; break;
        case WholeNumberFault::TooLarge:
            why = "it is above " + std::to_string(largest) + ", the largest value it takes";
            break;
        case WholeNumberFault::TooSmall:
            why = "it is below " + std::to_string(lowest) + ", the smallest value it takes";
            break;
        case WholeNumberFault::Glued:
            why = HexadecimalWord(text) ? "it is written in hexadecimal" : "text is glued to the number";
            break;
        case WholeNumberFault::NoNumber:
        case WholeNumberFault::None:
            why = NotFiniteWord(text, "inf") || NotFiniteWord(text, "nan") ? "it is not a finite number"
                                                                           : "it is not a number";
            break;
    }
    return "\"" + text + "\" is not read: " + why +
           "; a whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1";
}

void RangeCheck::Unreadable(const std::string& item, const std::string& text) {
    if (NotFiniteWord(text, "inf") || NotFiniteWord(text, "nan")) Fail(item + " = " + text + " is not a finite number");
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const bool number = !text.empty() && end == text.c_str() + text.size();
    // a number beyond the largest a double holds ("1e400")
    if (number && std::isinf(v))
        Fail(item + ": \"" + text + "\" is too large: the largest number taken is " +
             RangeNumber(std::numeric_limits<double>::max()));
    Fail(item + ": \"" + text + "\" is not a number");
}

void RangeCheck::Unreadable(const ValueRange& r, const std::string& text) {
    if (r.IsWhole()) {
        // a reader of a whole number that found none says why by the one rule
        long long v = 0;
        WholeNumberFault fault = WholeNumberFault::None;
        WholeNumberAt(text.c_str(), KindLowest(r.Kind()), KindLargest(r.Kind()), v, "", &fault);
        if (fault == WholeNumberFault::None) fault = WholeNumberFault::Glued;  // read alone, not where it stood
        NotWhole(r, text, fault);
    }
    if (NotFiniteWord(text, "inf") && r.Valid().Range().hi == kInf)
        Fail(r.Item() + " = " + text + " is not a finite number: where a value is to have no bound, write a large "
             "number such as 1e30");
    Unreadable(r.Item(), text);
}

void RangeCheck::NotWhole(const ValueRange& r, const std::string& text, WholeNumberFault fault, WholeKind kind) {
    if (kind == WholeKind::None) kind = r.IsWhole() ? r.Kind() : WholeKind::Int;
    // a whole number beyond the kind that lies outside the declared values too is refused as any value
    // outside them; the kind's bounds are named where the declaration has none
    if (fault == WholeNumberFault::TooLarge || fault == WholeNumberFault::TooSmall) {
        const double v = std::strtod(text.c_str(), nullptr);
        const Allowed& a = r.Valid();
        const bool declared = a.CodeList().empty()
                                  ? a.Range().Holds(v)
                                  : std::find(a.CodeList().begin(), a.CodeList().end(), v) != a.CodeList().end();
        if (std::isfinite(v) && !declared) Refuse(v, r);
    }
    NotWhole(r.Item(), text, fault, KindLowest(kind), KindLargest(kind));
}

void RangeCheck::NotWhole(const std::string& item, const std::string& text, WholeNumberFault fault,
                          long long lowest, long long largest) {
    Fail(item + ": " + NotWholeText(text, fault, lowest, largest));
}

long long RangeCheck::TakeWhole(const std::string& text, const ValueRange& r, WholeKind kind) {
    if (kind == WholeKind::None) {
        if (!r.IsWhole()) throw std::logic_error(r.Item() + " is read as a whole number but not declared one");
        kind = r.Kind();
    }
    long long v = 0;
    WholeNumberFault fault = WholeNumberFault::None;
    if (WholeNumberAt(text.c_str(), KindLowest(kind), KindLargest(kind), v, "", &fault) == 0)
        NotWhole(r, text, fault, kind);
    Take(static_cast<double>(v), r);
    return v;
}

void RangeCheck::Fail(const std::string& what) {
    Flush();
    ThrowFatal(ds_, "error in " + Where() + ": " + what, code_);
}

void RangeCheck::Flush() {
    if (warned_.empty()) return;
    std::vector<std::pair<const ValueRange*, Noted>> noted(warned_.begin(), warned_.end());
    warned_.clear();
    std::sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    if (!ds_) return;
    for (const auto& [r, n] : noted) {
        *ds_ << "WARNING: " << n.place << ": " << WarningText(n.value, *r);
        if (n.count > 1) *ds_ << " (the first of " << n.count << " such values of " << r->Item() << ")";
        *ds_ << "[end-entry]";
    }
}

}  // namespace teval
