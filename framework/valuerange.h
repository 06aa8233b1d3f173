#pragma once
// The declared range of every number a user writes (control file, tables, state file, station heads,
// parameter grids). Each section or table declares its values in one RangeTable beside its reader, one
// ValueRange per item: the name the docs give it, its unit, the values it may take (others are refused:
// they have no meaning) and, where one is worth saying, the values a basin holds (others are taken, with
// one WARNING, so that a value written in another unit does not run silently). The readers take the
// declaration; a RangeCheck turns a value outside into the FATAL or WARNING of the file being read.
// docs/ranges.md is generated from the tables.
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "framework/stringutil.h"

class diagnostics_stream;

namespace teval {

class Allowed;

// The integer type a whole number is held in by the program: its value is read by the one rule for
// whole numbers (framework/stringutil.h, WholeNumberValue) and must fit it.
enum class WholeKind { None, Int, Int64 };
// "int", "int64"
const char* WholeKindName(WholeKind kind);
// The smallest and largest value of the kind.
double WholeKindLowest(WholeKind kind);
double WholeKindLargest(WholeKind kind);

// A part of a page of docs/, by its heading as it stands there ("Write codes" of "outputs.md").
struct DocPart {
    std::string page;
    std::string heading;
    bool Empty() const { return page.empty(); }
    // "outputs.md#write-codes"
    std::string Link() const;
};
DocPart ControlFilePart(std::string heading);  // a part of docs/control-file.md
DocPart OutputsPart(std::string heading);      // a part of docs/outputs.md
// What each read control and readgrid of the sections reads (docs/state-and-restart.md).
DocPart ReadControlsPart();
// The anchor a Markdown renderer makes of a heading: lower case, blanks to '-', other signs dropped.
std::string HeadingAnchor(const std::string& heading);

// Real numbers between two ends, each open or closed; an infinite end is no bound.
struct Interval {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    bool loOpen = false;
    bool hiOpen = false;

    bool Holds(double v) const;
    bool Unbounded() const;
    // "[0, 1]", "(0, inf)", "(-inf, 90]", "any number"
    std::string Text() const;
    // The interval with a mark taken besides it ("AtLeast(0).Or(-9999)").
    Allowed Or(double mark) const;
    // The interval with what its values stand for (Allowed::Means).
    Allowed Means(std::string meaning, DocPart see = DocPart()) const;
    Allowed See(DocPart see) const;
    // The interval as whole numbers of a kind (Allowed::Whole).
    Allowed Whole(WholeKind kind = WholeKind::Int) const;
};

Interval AnyNumber();
Interval Closed(double lo, double hi);
Interval Open(double lo, double hi);
Interval OpenClosed(double lo, double hi);  // (lo, hi]
Interval ClosedOpen(double lo, double hi);  // [lo, hi)
Interval AtLeast(double lo);                // [lo, inf)
Interval Above(double lo);                  // (lo, inf)
Interval AtMost(double hi);                 // (-inf, hi]
Interval Below(double hi);                  // (-inf, hi)

// The values a number may take: an interval or a list of codes, and marks taken besides them (the
// -9999 of a value not given). Finite numbers only.
class Allowed {
public:
    Allowed(const Interval& interval) : interval_(interval) {}  // NOLINT: an interval is the common case
    static Allowed Codes(std::vector<double> codes);
    // Codes each with what it selects, so that a refusal lists them: "0 (off), 1 (Penman-Monteith) or ...".
    static Allowed NamedCodes(const std::vector<std::pair<double, std::string>>& codes);
    // The same with a mark taken besides.
    Allowed Or(double mark) const;
    // The same values with what they stand for where the range does not say it (a switch's "0 off, any
    // other number on", an identifier) and the part of the docs that gives their meaning. The reference
    // page shows both beside the range; the messages quote the range alone.
    Allowed Means(std::string meaning, DocPart see = DocPart()) const;
    Allowed See(DocPart see) const { return Means(std::string(), std::move(see)); }
    // The same values as whole numbers held in an integer of the kind: a fraction, or a value beyond
    // the kind, is not held; an end without a bound becomes the kind's. The page shows the kind.
    Allowed Whole(WholeKind kind = WholeKind::Int) const;
    WholeKind Kind() const { return whole_; }
    // The same less the values `excepted` holds for, which have no meaning all the same (a statistics
    // code whose lines hold no step): the range reads "<range> but <which>", and a refusal of one of
    // them adds why(value).
    Allowed Except(bool (*excepted)(double), std::string which, std::string (*why)(double)) const;

    bool Holds(double v) const;
    // Whether v is one of the excepted values, and what its refusal adds ("" for any other).
    bool Excepts(double v) const { return excepted_ && excepted_(v); }
    std::string ExceptionText(double v) const { return Excepts(v) && why_ ? why_(v) : std::string(); }
    const std::vector<double>& CodeList() const { return codes_; }
    const std::vector<double>& Marks() const { return marks_; }
    const Interval& Range() const { return interval_; }
    // "[0, 1]", "0, 1 or 2", "[0, inf) or -9999"
    std::string Text() const;
    const std::string& Meaning() const { return meaning_; }
    const DocPart& SeeAlso() const { return see_; }
    // The text with the meaning and a Markdown link to its part of the docs, as the reference page
    // shows it: "any number: 0 off, any other number on (see [Lakes](control-file.md#lakes))".
    std::string PageText() const;

private:
    Interval interval_;
    std::vector<double> codes_;
    std::vector<std::string> names_;  // empty, or one per code
    std::vector<double> marks_;
    std::string meaning_;
    DocPart see_;
    WholeKind whole_ = WholeKind::None;
    bool (*excepted_)(double) = nullptr;
    std::string exceptedText_;
    std::string (*why_)(double) = nullptr;
};

inline Allowed Codes(std::vector<double> codes) { return Allowed::Codes(std::move(codes)); }
inline Allowed NamedCodes(const std::vector<std::pair<double, std::string>>& codes) {
    return Allowed::NamedCodes(codes);
}
// Whole codes from lo to hi.
Allowed CodeSpan(int lo, int hi);

// The write code of an output grid (docs/outputs.md): four digits, each with its meaning (0 never written);
// digits above the thousands are ignored and a negative code writes nothing, so that every whole number
// has its meaning (the registration tells the unusual ones).
Allowed GridWriteCodes();
// A zonal statistics code: the kind times 1000 plus the steps of a line; 1000 or less writes no table.
// A code above 1000 whose lines hold no step (2000, 3000, ...) is refused: its table would never hold a
// line. A kind above 6 writes as kind 3.
Allowed StatisticCodes();
// A number that names a thing (a subbasin, a land use, a reservoir) rather than measuring one: whether
// the thing exists is checked where the code is used.
Allowed Identifier();
// A switch that any number but 0 turns on.
Allowed OffAtZero(DocPart see = DocPart());

class RangeTable;

// One number a user writes. Declared as a member of its table (it enters the table's list in the order
// of declaration); neither copied nor moved, so that readers and the table refer to one object.
class ValueRange {
public:
    // code: the failure code of a value outside (0: the code of the file being read).
    ValueRange(RangeTable& table, std::string item, std::string unit, Allowed valid, Interval usual = AnyNumber(),
               int code = 0);
    ValueRange(const ValueRange&) = delete;
    ValueRange& operator=(const ValueRange&) = delete;

    const std::string& Item() const { return item_; }
    const std::string& Unit() const { return unit_; }
    const Allowed& Valid() const { return valid_; }
    const Interval& Usual() const { return usual_; }
    bool Warns() const { return !usual_.Unbounded(); }
    // The integer kind the item is held in (WholeKind::None: a real number).
    WholeKind Kind() const { return valid_.Kind(); }
    bool IsWhole() const { return Kind() != WholeKind::None; }
    int Code() const { return code_; }
    const RangeTable& Table() const { return *table_; }

    // What a value outside the usual range costs, where that, not its unit, is the point of the WARNING
    // (a count whose every unit is a pass over the grid); set in the table's constructor.
    void WarnsOf(std::string cost) { cost_ = std::move(cost); }
    const std::string& Cost() const { return cost_; }

    // Finite and within the valid values.
    bool Accepts(double v) const;
    // Accepted and within the values a basin holds (a mark counts as usual).
    bool IsUsual(double v) const;

private:
    const RangeTable* table_;
    std::string item_;
    std::string unit_;
    Allowed valid_;
    Interval usual_;
    int code_;
    std::string cost_;
};

// Two values of one section that depend on each other: a minimum not above its maximum, days increasing.
class ValueRelation {
public:
    enum class Kind { NotAbove, Below };
    ValueRelation(RangeTable& table, const ValueRange& left, Kind kind, const ValueRange& right);
    ValueRelation(const ValueRelation&) = delete;
    ValueRelation& operator=(const ValueRelation&) = delete;

    bool Holds(double left, double right) const;
    // "ALBsnow_min <= ALBsnow_max"
    std::string Text() const;
    const ValueRange& Left() const { return left_; }
    const ValueRange& Right() const { return right_; }

private:
    const ValueRange& left_;
    Kind kind_;
    const ValueRange& right_;
};

// The declarations of one section or table. Derive a struct whose members are the ValueRanges (and
// ValueRelations) of the section, and keep one instance of it (a function-local static).
class RangeTable {
public:
    // name: the section or table as the docs name it ("[snow_model]", "soil table"); code: the failure
    // code of its reader for a value outside (a declaration may have its own); note: one line
    // for the reference page (what the table covers, where it differs), may be empty.
    RangeTable(std::string name, int code, std::string note = "");
    RangeTable(const RangeTable&) = delete;
    RangeTable& operator=(const RangeTable&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Note() const { return note_; }
    int Code() const { return code_; }
    const std::vector<const ValueRange*>& Rows() const { return rows_; }
    const std::vector<const ValueRelation*>& Relations() const { return relations_; }
    // The declaration of an item by its name (null when there is none).
    const ValueRange* Find(const std::string& item) const;
    // The anchor of the table's part of docs/ranges.md ("snow_model" for "[snow_model]").
    std::string Anchor() const;

private:
    friend class ValueRange;
    friend class ValueRelation;
    std::string name_;
    int code_;
    std::string note_;
    std::vector<const ValueRange*> rows_;
    std::vector<const ValueRelation*> relations_;
};

// docs/ranges.md: a part per table (heading, note, one row per declaration, its relations).
std::string RangesPage(const std::vector<const RangeTable*>& tables);

// A number as the messages print it: up to ten significant digits.
std::string RangeNumber(double v);

// The judge of the values of one file being read. A value outside its range is refused: a FATAL naming
// the source, the place, the item, the value and the range, and the failure code is thrown. A value
// outside the range a basin holds is taken; one WARNING per item is written (the first such value and
// where it stands, and how many there were) by Flush, before a FATAL of the check, or when the check
// ends. A check left by an exception writes nothing more: the FATAL stays the last entry of the run.
class RangeCheck {
public:
    // source: what is read, as the messages name it ("soil table ./soils.dat"); code: the failure code
    // of a value outside its range (a declaration's own code goes first).
    RangeCheck(diagnostics_stream* ds, std::string source, int code);
    ~RangeCheck();
    RangeCheck(const RangeCheck&) = delete;
    RangeCheck& operator=(const RangeCheck&) = delete;

    // Where the next values stand ("line 12, soil 3, layer 2"); empty for none.
    void At(std::string place) { place_ = std::move(place); }
    const std::string& Place() const { return place_; }
    const std::string& Source() const { return source_; }
    void SetSource(std::string source) { source_ = std::move(source); }
    int FailureCode() const { return code_; }

    // The value when it is accepted; else the FATAL and the code.
    double Take(double v, const ValueRange& r);
    int Take(int v, const ValueRange& r);
    int64_t Take(int64_t v, const ValueRange& r);
    // Both values taken, then the relation between them.
    void Relate(const ValueRelation& rel, double left, double right);
    // The FATAL of a value that is not accepted (thrown with the declaration's or the check's code).
    [[noreturn]] void Refuse(double v, const ValueRange& r);
    // A value that is present but cannot be read as a number: the FATAL naming item and text.
    [[noreturn]] void Unreadable(const std::string& item, const std::string& text);
    // As above for a value of r: an "inf" where r has no upper bound says what to write instead.
    [[noreturn]] void Unreadable(const ValueRange& r, const std::string& text);
    // A word that is no whole number by the one rule (WholeNumberValue's fault) where r is read, held in an
    // integer of the kind (None: r's own): the FATAL naming the item, the text, why, and how a whole number
    // is written. A whole number beyond the kind that lies outside r's range is refused as any value outside it.
    [[noreturn]] void NotWhole(const ValueRange& r, const std::string& text, WholeNumberFault fault,
                               WholeKind kind = WholeKind::None);
    // The same for an item without a declaration, held in an integer from lowest to largest.
    [[noreturn]] void NotWhole(const std::string& item, const std::string& text, WholeNumberFault fault,
                               long long lowest, long long largest);
    // A whole number written as the word text, read by the one rule into an integer of the kind (None: r's
    // own, which r must then declare), refused or warned by r.
    long long TakeWhole(const std::string& text, const ValueRange& r, WholeKind kind = WholeKind::None);
    // Any other fault where the values stand: "error in <source>, <place>: <what>" and the check's code.
    [[noreturn]] void Fail(const std::string& what);
    // Writes the WARNINGs noted so far (one per item).
    void Flush();

private:
    struct Noted {
        double value = 0;
        std::string place;
        long long count = 0;
        std::size_t order = 0;
    };
    std::string Where() const;
    diagnostics_stream* ds_;
    std::string source_;
    std::string place_;
    int code_;
    int uncaught_;  // exceptions in flight when the check began
    std::map<const ValueRange*, Noted> warned_;
};

// ---- counts that size memory ---------------------------------------------------------------------------

// The memory one count may ask for on its own: a count is bounded where its allocations, taken with the
// least of everything else (one cell, one subbasin, one channel, no tracer), reach it.
constexpr double kCountMemory = 1e9;  // bytes
// The largest count whose units, bytesPerUnit each, take at most kCountMemory, rounded down to two
// significant digits so that the page and the messages show a plain number.
double CountBound(double bytesPerUnit);

// Names the count whose value sizes the allocations made while it lives, so that an allocation that
// fails says which item asked for the memory. One per thread; an inner one names the count of its scope.
// section: the section the count stands in, where its table serves several ("[precipitation]").
class SizedBy {
public:
    SizedBy(const ValueRange& item, double value, std::string section = std::string());
    ~SizedBy();
    SizedBy(const SizedBy&) = delete;
    SizedBy& operator=(const SizedBy&) = delete;
    // ": asked for by <table> <item> = <value>" of the innermost one alive; empty when none is
    static std::string Text();

private:
    const ValueRange& item_;
    double value_;
    std::string section_;
    const SizedBy* outer_;
};

// Runs allocate with the count named; a std::bad_alloc calls fail (which ends the run, its message taking
// SizedBy::Text()).
template <typename Allocate, typename Fail>
void SizedAllocation(const ValueRange& item, double value, Allocate&& allocate, Fail&& fail,
                     const std::string& section = std::string()) {
    SizedBy sized(item, value, section);
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        fail();
    }
}

// The reason and the way to write one, of a word that is no whole number (the one message of every reader):
// "\"0.5\" is not read: it is not a whole number; a whole number is written ... (10, +10, 10.0 or 1e1)".
std::string NotWholeText(const std::string& text, WholeNumberFault fault, long long lowest, long long largest);

// The FATAL text of a value outside its range: "<item> = <value> <unit> is outside its range <range>"
// (or "is not a finite number").
std::string RefusalText(double v, const ValueRange& r);
// The WARNING text: "<item> = <value> <unit> is outside the range a basin holds, <usual>: is its unit
// right?" (or, where the declaration names its cost, ": " and the cost)
std::string WarningText(double v, const ValueRange& r);

}  // namespace teval
