#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;
using namespace teval;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A section as a reader declares it.
struct TestRanges : RangeTable {
    TestRanges() : RangeTable("[test_model]", errcode::ControlFile, "a section of the tests") {
        passes.WarnsOf("each pass reads the grid | once");
    }
    ValueRange cwh{*this, "CWH", "", Closed(0, 1)};
    ValueRange ksat{*this, "ksat", "m/s", AtLeast(0), AtMost(1e-2)};
    ValueRange level{*this, "level", "m", AtLeast(0).Or(-9999)};
    ValueRange method{*this, "method", "", CodeSpan(1, 14)};
    ValueRange write{*this, "write code", "", Codes({0, 1, 2, 5})};
    ValueRange slope{*this, "maximum slope", "degree", Closed(0, 90), AnyNumber(), 405};
    ValueRange albMin{*this, "ALBsnow_min", "", Closed(0, 1)};
    ValueRange albMax{*this, "ALBsnow_max", "", Closed(0, 1)};
    ValueRelation albedo{*this, albMin, ValueRelation::Kind::NotAbove, albMax};
    ValueRange m{*this, "m", "m", Above(0)};
    ValueRange shift{*this, "shift", "h", AnyNumber()};
    ValueRange readgrid{
        *this, "readgrid", "",
        AnyNumber().Means("1 reads the grids, any other number | none", ControlFilePart("Snow: `[snow_model]`"))};
    ValueRange zone{*this, "subbasin code", "", Identifier()};
    ValueRange snowMethod{*this, "snow method", "", CodeSpan(1, 14).See(ControlFilePart("Snow: `[snow_model]`"))};
    ValueRange marked{*this, "marked switch", "", AnyNumber().Means("0 off").Or(-9999)};
    ValueRange passes{*this, "passes", "", Closed(1, 1000), Closed(1, 10)};
    ValueRange iterations{*this, "max_iterations", "", Closed(1, std::numeric_limits<int>::max()).Whole()};
    ValueRange levels{*this, "levels", "", Closed(0, 120).Whole()};
    ValueRange steps{*this, "steps", "", AtLeast(-1).Whole(WholeKind::Int64)};
};

const TestRanges& Ranges() {
    static const TestRanges r;
    return r;
}

// The code a call throws (0 when it throws none).
template <typename F>
int CodeOf(F&& f) {
    try {
        f();
    } catch (const ModelError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(ValueRange, DeclarationsAcceptTheirRangeTheirCodesAndTheirMarksOnly) {
    const TestRanges& r = Ranges();
    struct Case {
        const ValueRange* range;
        double v;
        bool accepted, usual;
    } cases[] = {
        {&r.cwh, 0, true, true},           {&r.cwh, 1, true, true},         {&r.cwh, -0.1, false, false},
        {&r.cwh, 1.0000001, false, false}, {&r.cwh, kNan, false, false},    {&r.ksat, kInf, false, false},
        {&r.ksat, 0, true, true},          {&r.ksat, 1e-2, true, true},     {&r.ksat, 36, true, false},
        {&r.ksat, -1e-12, false, false},   {&r.level, -9999, true, true},   {&r.level, -9998, false, false},
        {&r.method, 14, true, true},       {&r.method, 15, false, false},   {&r.method, 1.5, false, false},
        {&r.write, 5, true, true},         {&r.write, 3, false, false},     {&r.slope, 90, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range->Item() + " = " + RangeNumber(c.v));
        EXPECT_EQ(c.range->Accepts(c.v), c.accepted);
        EXPECT_EQ(c.range->IsUsual(c.v), c.usual);
    }
    EXPECT_EQ(Open(0, 1).Holds(0), false);
    EXPECT_EQ(OpenClosed(0, 1).Holds(1), true);
    EXPECT_EQ(ClosedOpen(0, 1).Holds(1), false);
    EXPECT_EQ(Below(0).Holds(0), false);
    EXPECT_EQ(Above(0).Holds(1e-300), true);
}

TEST(ValueRange, TextsSayTheRangeAsThePageAndTheMessagesShowIt) {
    const TestRanges& r = Ranges();
    EXPECT_EQ(r.cwh.Valid().Text(), "[0, 1]");
    EXPECT_EQ(r.ksat.Valid().Text(), "[0, inf)");
    EXPECT_EQ(r.ksat.Usual().Text(), "(-inf, 0.01]");
    EXPECT_EQ(r.level.Valid().Text(), "[0, inf) or -9999");
    EXPECT_EQ(r.method.Valid().Text(), "1 to 14");
    EXPECT_EQ(r.write.Valid().Text(), "0, 1, 2 or 5");
    EXPECT_EQ(AnyNumber().Text(), "any number");
    EXPECT_EQ(Above(0).Text(), "(0, inf)");
    // named codes each say what they select, in a run too
    const Allowed named = NamedCodes({{0, "off"}, {1, "one"}, {2, "two"}, {3, "three"}});
    EXPECT_EQ(named.Text(), "0 (off), 1 (one), 2 (two) or 3 (three)");
    EXPECT_TRUE(named.Holds(0));
    EXPECT_FALSE(named.Holds(4));
    EXPECT_EQ(RefusalText(-0.1, r.cwh), "CWH = -0.1 is outside its range [0, 1]");
    EXPECT_EQ(RefusalText(-1, r.ksat), "ksat = -1 m/s is outside its range [0, inf) m/s: it must not be below 0");
    EXPECT_EQ(RefusalText(-1, r.level), "level = -1 m is outside its range [0, inf) or -9999 m");
    EXPECT_EQ(RefusalText(0, r.m), "m = 0 m is outside its range (0, inf) m: it must be above 0");
    EXPECT_EQ(RefusalText(91, r.slope), "maximum slope = 91 degree is outside its range [0, 90] degree");
    EXPECT_EQ(RefusalText(kNan, r.ksat), "ksat = nan is not a finite number");
    EXPECT_EQ(WarningText(36, r.ksat),
              "ksat = 36 m/s is outside the range a basin holds, (-inf, 0.01] m/s: is its unit right?");
    // a count whose cost, not its unit, is the point
    EXPECT_EQ(WarningText(11, r.passes),
              "passes = 11 is outside the range a basin holds, [1, 10]: each pass reads the grid | once");
    EXPECT_EQ(r.albedo.Text(), "ALBsnow_min <= ALBsnow_max");
    EXPECT_EQ(r.Find("ksat"), &r.ksat);
    EXPECT_EQ(r.Find("KSAT"), nullptr);
    EXPECT_EQ(r.Anchor(), "test_model");
}

TEST(ValueRange, ACheckRefusesWithItsCodeAndWarnsOncePerItem) {
    ScratchDir dir;
    CapturedStream cs{dir};
    const TestRanges& r = Ranges();
    {
        RangeCheck check(cs.ds.get(), "soil table ./soils.dat", 29);
        check.At("line 4, soil 2");
        EXPECT_EQ(check.Take(0.5, r.cwh), 0.5);
        EXPECT_EQ(check.Take(36.0, r.ksat), 36.0);
        check.At("line 9, soil 3");
        check.Take(50.0, r.ksat);
        EXPECT_EQ(check.Take(-9999.0, r.level), -9999.0);  // the mark is no warning
        EXPECT_EQ(CodeOf([&] { check.Take(-0.5, r.cwh); }), 29);
        EXPECT_EQ(CodeOf([&] { check.Take(91.0, r.slope); }), 405);  // the declaration's own code
        EXPECT_EQ(CodeOf([&] { check.Relate(r.albedo, 0.8, 0.5); }), 29);
        EXPECT_EQ(CodeOf([&] { check.Relate(r.albedo, 0.5, 0.5); }), 0);
        EXPECT_EQ(CodeOf([&] { check.Unreadable("CWH", "0,5"); }), 29);
    }  // the end of the check writes its warnings
    const std::string console = cs.console.str();
    EXPECT_NE(console.find("error in soil table ./soils.dat, line 9, soil 3: CWH = -0.5 is outside its "
                           "range [0, 1]"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("ALBsnow_min = 0.8 is above ALBsnow_max = 0.5 (ALBsnow_min <= ALBsnow_max)"),
              std::string::npos);
    EXPECT_NE(console.find("CWH: \"0,5\" is not a number"), std::string::npos);
    // one WARNING for ksat: the first value, its place and the count
    const std::string warning = "soil table ./soils.dat, line 4, soil 2: ksat = 36 m/s is outside the "
                                "range a basin holds, (-inf, 0.01] m/s: is its unit right? (the first of 2 such "
                                "values of ksat)";
    EXPECT_NE(console.find(warning), std::string::npos) << console;
    const std::string odd = "range a basin holds";
    EXPECT_EQ(console.find(odd, console.find(odd) + 1), std::string::npos);
}

// One rule for a whole number in every reader: a decimal word whose value is whole and fits the integer
// that holds it is read however it is written; anything else is refused with one message saying why
// and how a whole number is written. A whole value outside the declared range is refused by the range.
TEST(ValueRange, AWholeNumberIsReadByOneRuleAndRefusedWithOneMessage) {
    const TestRanges& r = Ranges();
    const std::string how = "; a whole number is written in decimal digits as a word of its own, such as 10, +10, "
                            "10.0 or 1e1";
    struct Case {
        const ValueRange* item;
        std::string text;
        long long value;      // when read
        std::string refusal;  // empty: read
    } cases[] = {
        {&r.iterations, "10", 10, ""},
        {&r.iterations, "10.0", 10, ""},
        {&r.iterations, "+10", 10, ""},
        {&r.iterations, "1e1", 10, ""},
        {&r.iterations, "2147483647", 2147483647, ""},
        {&r.iterations, "2.147483647e9", 2147483647, ""},
        {&r.levels, "1.2e2", 120, ""},
        {&r.steps, "9223372036854775807", 9223372036854775807LL, ""},
        {&r.iterations, "0.5", 0, "max_iterations: \"0.5\" is not read: it is not a whole number" + how},
        {&r.iterations, "1e-1", 0, "max_iterations: \"1e-1\" is not read: it is not a whole number" + how},
        {&r.iterations, "0x2A", 0, "max_iterations: \"0x2A\" is not read: it is written in hexadecimal" + how},
        {&r.iterations, "inf", 0, "max_iterations: \"inf\" is not read: it is not a finite number" + how},
        {&r.iterations, "nan", 0, "max_iterations: \"nan\" is not read: it is not a finite number" + how},
        {&r.iterations, "7abc", 0, "max_iterations: \"7abc\" is not read: text is glued to the number" + how},
        {&r.iterations, "ten", 0, "max_iterations: \"ten\" is not read: it is not a number" + how},
        // beyond the int that holds it: the range is the int's own
        {&r.iterations, "2147483648", 0,
         "max_iterations = 2147483648 is outside its range [1, 2147483647]"},
        {&r.iterations, "1e12", 0, "max_iterations = 1e+12 is outside its range [1, 2147483647]"},
        {&r.steps, "9223372036854775808", 0,
         "steps: \"9223372036854775808\" is not read: it is above 9223372036854775807, the largest value it takes" +
             how},
        // whole and within the int, outside the range
        {&r.levels, "121", 0, "levels = 121 is outside its range [0, 120]"},
        {&r.levels, "-1e0", 0, "levels = -1 is outside its range [0, 120]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        CapturedStream cs{dir};
        RangeCheck check(cs.ds.get(), "control file, section [test_model], line 12 of run.ctl", 17);
        long long v = -7;
        const int code = CodeOf([&] { v = check.TakeWhole(c.text, *c.item); });
        if (c.refusal.empty()) {
            EXPECT_EQ(code, 0) << cs.console.str();
            EXPECT_EQ(v, c.value);
            continue;
        }
        EXPECT_EQ(code, 17);
        EXPECT_EQ(cs.console.str(), "error in control file, section [test_model], line 12 of run.ctl: " + c.refusal + "\n");
    }
    // a declaration holds no fraction and nothing beyond its kind; the page names the kind
    EXPECT_FALSE(r.levels.Accepts(0.5));
    EXPECT_FALSE(r.iterations.Accepts(2147483648.0));
    EXPECT_TRUE(r.steps.Accepts(4e18));
    EXPECT_FALSE(r.steps.Accepts(9223372036854775808.0 + 2048));  // the next double above 2^63
    EXPECT_EQ(r.levels.Valid().PageText(), "[0, 120], whole (int)");
    EXPECT_EQ(RefusalText(2.5, r.levels), "levels = 2.5 is not a whole number");
    // an item not declared whole is not read as one, and one declared whole is not read as a real
    RangeCheck check(nullptr, "test", 17);
    EXPECT_THROW(check.TakeWhole("1", r.passes), std::logic_error);
}

// A reader's own FATAL may end the reading while values are still noted: the FATAL must stay the last
// entry (a run's diagnostics end with it), and a refusal of the check itself writes what it noted first.
TEST(ValueRange, NotedWarningsNeverFollowTheFatalThatEndsTheReading) {
    const TestRanges& r = Ranges();
    struct Case {
        const char* name;
        bool refusedByTheCheck;
    };
    for (const Case c : {Case{"the reader's own FATAL", false}, Case{"a refusal of the check", true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        CapturedStream cs{dir};
        EXPECT_EQ(CodeOf([&] {
                      RangeCheck check(cs.ds.get(), "soil table ./soils.dat", 29);
                      check.At("line 4, soil 1");
                      check.Take(36.0, r.ksat);
                      if (c.refusedByTheCheck) check.Take(-1.0, r.cwh);
                      ThrowFatal(cs.ds.get(), "soil table code 1: some values could not be read", 29);
                  }),
                  29);
        EXPECT_EQ(cs.ds->Level(), 0) << cs.console.str();  // the last entry is the FATAL
        const std::string console = cs.console.str();
        const auto warning = console.find("ksat = 36 m/s is outside the range a basin holds");
        EXPECT_EQ(warning != std::string::npos, c.refusedByTheCheck) << console;
        if (c.refusedByTheCheck) {
            EXPECT_LT(warning, console.find("CWH = -1 is outside its range"));
        }
    }
}

TEST(ValueRange, KeyValueListsNameThePositionOfARefusedValue) {
    ScratchDir dir;
    CapturedStream cs{dir};
    const TestRanges& r = Ranges();
    RangeCheck check(cs.ds.get(), "land-use table ./lu.dat", 29);
    check.At("land use 3");
    std::vector<double> v;
    EXPECT_EQ(GetKeyDoubleList("x = 1; CWH = 0.1 0.2 0.3;", r.cwh, v, check), 3);
    EXPECT_EQ(CodeOf([&] { GetKeyDoubleList("CWH = 0.1 2 0.3;", r.cwh, v, check); }), 29);
    EXPECT_NE(cs.console.str().find("land use 3, value 2 of the list: CWH = 2 is outside"), std::string::npos)
        << cs.console.str();
    double x = 7;
    EXPECT_FALSE(TryGetKeyDouble("CWHX = 0.5;", r.cwh, x, check));  // whole keys only
    EXPECT_EQ(x, 7);
    EXPECT_THROW(TryGetKeyDouble("CWH = half;", r.cwh, x, check), KeyValueError);
    int m = 0;
    EXPECT_EQ(CodeOf([&] { GetKeyInt("method = 15;", r.method, m, check); }), 29);
}

// The bound of a count that sizes memory: its units never take more than the memory one count may ask
// for, and the bound is a plain number of two significant digits.
TEST(ValueRange, CountBoundsStayWithinTheMemoryOfACount) {
    struct Case {
        double bytesPerUnit, bound;
    } cases[] = {{8, 120000000}, {160, 6200000}, {100, 10000000}, {4096, 240000}, {3e7, 33}, {1e9, 1}, {2e9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerUnit);
        EXPECT_EQ(CountBound(c.bytesPerUnit), c.bound);
        EXPECT_LE(c.bound * c.bytesPerUnit, kCountMemory);
    }
}

// An allocation that fails names the innermost count alive on its thread, and none once they are gone.
TEST(ValueRange, AFailedAllocationNamesTheCountThatAskedForIt) {
    const TestRanges& r = Ranges();
    EXPECT_EQ(SizedBy::Text(), "");
    std::string named;
    SizedAllocation(
        r.method, 12, [] { throw std::bad_alloc(); }, [&] { named = SizedBy::Text(); });
    EXPECT_EQ(named, ": asked for by [test_model] method = 12");
    {
        SizedBy outer(r.level, 3);
        {
            SizedBy inner(r.m, 2.5);
            EXPECT_EQ(SizedBy::Text(), ": asked for by [test_model] m = 2.5");
        }
        EXPECT_EQ(SizedBy::Text(), ": asked for by [test_model] level = 3");
        // another thread's allocations are not this count's
        std::string other = "unset";
        std::thread([&] { other = SizedBy::Text(); }).join();
        EXPECT_EQ(other, "");
    }
    EXPECT_EQ(SizedBy::Text(), "");
    bool failed = false;
    SizedAllocation(
        r.method, 1, [] {}, [&] { failed = true; });
    EXPECT_FALSE(failed);
}

TEST(ValueRange, ThePageHasAPartPerTableWithItsRowsAndRelations) {
    const std::string page = RangesPage({&Ranges()});
    EXPECT_NE(page.find("\n## [test_model]\n\na section of the tests\n\n| item | unit | refused outside | warned "
                        "outside | code |\n|---|---|---|---|---|\n| CWH | - | [0, 1] |  | 17 |\n| ksat | m/s | [0, "
                        "inf) | [0, 0.01] | 17 |\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("| maximum slope | degree | [0, 90] |  | 405 |"), std::string::npos);
    EXPECT_NE(page.find("| passes | - | [1, 1000] | [1, 10]: each pass reads the grid \\| once | 17 |\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("\nRelations: ALBsnow_min <= ALBsnow_max.\n"), std::string::npos);
}

// What a code's values stand for is the page's: the messages and what is refused stay the range's.
TEST(ValueRange, TheMeaningOfACodeStandsOnThePageBesideItsRange) {
    const TestRanges& r = Ranges();
    const std::string page = RangesPage({&Ranges()});
    for (const char* row : {
             "| readgrid | - | any number: 1 reads the grids, any other number \\| none (see [Snow: `[snow_model]`]"
             "(control-file.md#snow-snow_model)) |  | 17 |\n",
             "| subbasin code | - | any number: an identifier, not a quantity |  | 17 |\n",
             "| snow method | - | 1 to 14 (see [Snow: `[snow_model]`](control-file.md#snow-snow_model)) |  | 17 |\n",
             "| marked switch | - | any number or -9999: 0 off |  | 17 |\n",
         }) {
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    }
    EXPECT_EQ(r.readgrid.Valid().Text(), "any number");
    EXPECT_EQ(RefusalText(kNan, r.readgrid), "readgrid = nan is not a finite number");
    EXPECT_EQ(RefusalText(15, r.snowMethod), "snow method = 15 is outside its range 1 to 14");
    EXPECT_TRUE(r.snowMethod.Accepts(14));
    EXPECT_FALSE(r.snowMethod.Accepts(15));
    EXPECT_TRUE(r.zone.Accepts(-3));
    EXPECT_NE(GridWriteCodes().PageText().find("(see [Write codes](outputs.md#write-codes))"), std::string::npos);
    EXPECT_NE(StatisticCodes().PageText().find("(outputs.md#zonal-statistics-tables)"), std::string::npos);
    // the anchors of the headings the declarations link, as a renderer makes them
    struct Case {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"Write codes", "write-codes"},
        {"Snow: `[snow_model]`", "snow-snow_model"},
        {"[SurfaceRoutingModel]", "surfaceroutingmodel"},
        {"`[soil_model]` and `[infiltration_model]` (tevalvco64)", "soil_model-and-infiltration_model-tevalvco64"},
        {"Spin-up: `[SpinUp]`", "spin-up-spinup"},
    };
    for (const Case& c : cases) EXPECT_EQ(HeadingAnchor(c.heading), c.anchor) << c.heading;
    EXPECT_EQ(ReadControlsPart().Link(), "state-and-restart.md#read-controls");
}

namespace {

struct Reader : modelobject {
    Reader(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "test";
        OpenControlFile();
    }
};

struct DeclaredControlValues : ::testing::Test {
    ScratchDir dir;
    CapturedStream cs{dir};
    std::unique_ptr<Reader> reader;
    Reader& Open(const std::string& text) {
        reader = std::make_unique<Reader>(cs.ds.get(), dir.write("run.ctl.intern", text));
        // the copy's lines 1.. stand on lines 11.. of the file the user wrote
        std::vector<int64_t> lines;
        for (int i = 1; i <= 20; ++i) lines.push_back(10 + i);
        SetControlFileOrigin(reader->ControlFileName, "run.ctl", lines);
        reader->FindSection("[test_model]", 1);
        return *reader;
    }
    std::string Console() const { return cs.console.str(); }
};

}  // namespace

TEST_F(DeclaredControlValues, ValuesOutsideTheirRangeOrUnreadableNameSectionLineItemAndValue) {
    const TestRanges& r = Ranges();
    struct Case {
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        {"0.5 CWH\n", 0, ""},
        {"-0.1 CWH\n", 17,
         "error in control file, section [test_model], line 13 of run.ctl: CWH = -0.1 is outside its range "
         "[0, 1]"},
        {"1d-8 CWH\n", 17,
         "error in control file, section [test_model], line 13 of run.ctl: CWH: \"1d-8\" is not a number"},
        {"0,08 CWH\n", 17, "CWH: \"0,08\" is not a number"},
        {"nan\n", 17, "CWH = nan is not a finite number"},
        {"\n\n  1e400\n", 17, "line 15 of run.ctl: CWH: \"1e400\" is too large: the largest number taken is 1.797693135e+308"},
        {"", 17, "CWH; (EOF) not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reader& rd = Open("[other]\n[test_model]\n" + c.text);
        double v = -1;
        EXPECT_EQ(CodeOf([&] { rd.ReadValue(v, r.cwh); }), c.code);
        EXPECT_EQ(v, c.code == 0 ? 0.5 : -1);  // nothing taken from a refused value
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

// Numbers that no reader of their kind holds: "inf" (which says what stands for no bound where the
// range has none), whole numbers longer than an int, refused by their range or called too large.
TEST_F(DeclaredControlValues, NumbersBeyondTheirKind) {
    const TestRanges& r = Ranges();
    struct Case {
        std::string text;
        const ValueRange* range;
        bool whole;
        std::string message;
        std::string absent;  // a text the message must not hold
    } cases[] = {
        {"inf", &r.ksat, false,
         "ksat = inf is not a finite number: where a value is to have no bound, write a large number such as 1e30",
         ""},
        {"-Infinity", &r.cwh, false, "CWH = -Infinity is not a finite number", "1e30"},
        {"3000000000", &r.shift, true,
         "shift: \"3000000000\" is not read: it is above 2147483647, the largest value it takes; a whole number is "
         "written in decimal digits",
         ""},
        {"-3000000000.0", &r.shift, true,
         "shift: \"-3000000000.0\" is not read: it is below -2147483648, the smallest value it takes; a whole number",
         ""},
        {"2147483648", &r.method, true, "method = 2147483648 is outside its range 1 to 14", ""},
        {"-99999999999", &r.level, true, "level = -1e+11 m is outside its range [0, inf) or -9999 m", ""},
        // a whole number a double holds is read as any other
        {"3000000000", &r.ksat, false, "ksat = 3000000000 m/s is outside the range a basin holds", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        cs.console.str("");
        Reader& rd = Open("[test_model]\n" + c.text + " value\n");
        int n = 0;
        double v = 0;
        const int code = CodeOf([&] {
            if (c.whole)
                rd.ReadValue(n, *c.range);
            else
                rd.ReadValue(v, *c.range);
        });
        EXPECT_EQ(code, c.text == "3000000000" && !c.whole ? 0 : 17);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        if (!c.absent.empty()) {
            EXPECT_EQ(Console().find(c.absent), std::string::npos) << Console();
        }
    }
}

// A statistics code above 1000 whose lines hold no step would write a table of head lines only: refused
// wherever a code is read (a name and its code on a line, a "statcode = " key), naming section, line and
// code. 1000 or less stays off; a kind above 6 is taken (it writes as kind 3).
TEST_F(DeclaredControlValues, StatisticsCodesWithoutStepsPerLineAreRefused) {
    struct Table : RangeTable {
        Table() : RangeTable("[test_model]", errcode::ControlFile) {}
        ValueRange code{*this, "statistics code", "", StatisticCodes()};
    };
    static const Table table;
    struct Case {
        int code;
        bool taken;
    } cases[] = {
        {2000, false}, {3000, false}, {6000, false}, {7000, false}, {999000, false}, {2147483000, false},
        {1000, true},  {0, true},     {-5, true},    {-2000, true}, {2001, true},   {1001, true},
        {7024, true},  {4999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        cs.console.str("");
        Reader& rd = Open("[test_model]\n\nq.zon " + std::to_string(c.code) + " statistics\n");
        std::string file;
        int code = -1;
        EXPECT_EQ(CodeOf([&] { rd.ReadTwoValues(file, code, "name of ", table.code); }), c.taken ? 0 : 17);
        EXPECT_EQ(code, c.taken ? c.code : -1);
        // the same rule where the code is read from a "key = value" text
        EXPECT_EQ(CodeOf([&] { rd.TakeValue(c.code, table.code); }), c.taken ? 0 : 17);
        if (!c.taken) {
            const std::string n = std::to_string(c.code);
            EXPECT_NE(Console().find("error in control file, section [test_model], line 13 of run.ctl: statistics "
                                     "code = " + n + " is outside its range any number but a multiple of 1000 "
                                     "above 1000: its lines would hold no step, so its table no line; write " +
                                     std::to_string(c.code + 1) + " for a line every step, or 1000 or less for no "
                                     "table"),
                      std::string::npos)
                << Console();
        }
    }
    EXPECT_EQ(StatisticCodes().PageText().rfind("any number but a multiple of 1000 above 1000: ", 0), 0u);
    EXPECT_NE(StatisticCodes().PageText().find("a kind above 6 writes as kind 3"), std::string::npos);
}

TEST_F(DeclaredControlValues, WholeNumbersCodesPairsAndWarnings) {
    const TestRanges& r = Ranges();
    Reader& rd = Open("[test_model]\n3 method\n36 ksat\n50 ksat\n0.3 0.2 albedo\n2 x\nname 5\n15 method\n");
    int m = 0;
    rd.ReadValue(m, r.method);
    EXPECT_EQ(m, 3);
    double k = 0;
    rd.ReadValue(k, r.ksat);
    rd.ReadValue(k, r.ksat);
    EXPECT_EQ(k, 50);
    double lo = 0, hi = 0;
    rd.ReadTwoValues(lo, hi, r.albMin, r.albMax);
    EXPECT_EQ(CodeOf([&] { rd.RelateValues(r.albedo, lo, hi); }), 17);
    int w = 0;
    rd.ReadValue(w, r.write);  // 2 is a write code, x a comment
    EXPECT_EQ(w, 2);
    std::string name;
    rd.ReadTwoValues(name, w, "name of ", r.write);
    EXPECT_EQ(name, "name");
    EXPECT_EQ(w, 5);
    EXPECT_EQ(CodeOf([&] { rd.ReadValue(m, r.method); }), 17);
    EXPECT_EQ(m, 3);
    const std::string console = Console();
    EXPECT_NE(console.find("line 18 of run.ctl: method = 15 is outside its range 1 to 14"), std::string::npos)
        << console;
    EXPECT_NE(console.find("line 15 of run.ctl: ALBsnow_min = 0.3 is above ALBsnow_max = 0.2 (ALBsnow_min <= "
                           "ALBsnow_max)"),
              std::string::npos);
    // one WARNING for the item, at its first value
    EXPECT_NE(console.find("control file, section [test_model], line 13 of run.ctl: ksat = 36 m/s is outside the "
                           "range a basin holds"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("ksat = 50"), std::string::npos);
}
