// The data assimilation: its section and rule texts, the time values of listed dates, the grid rule
// with the split of a total snow storage, and the failures of the set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "routing/dataassimgrid.h"
#include "routing/dataassimreservoir.h"
#include "tests/routing/dataassim_fixture.h"

using dataassimtest::Basin;
using dataassimtest::kHeading;
using dataassimtest::kRuleLine;
using dataassimtest::GridRule;
using dataassimtest::ListHeader;
using dataassimtest::ReservoirRule;
using dataassimtest::Section;
using meteotest::TestGrid;
namespace da = teval::dataassim;

namespace {
// what every WARNING of a rule begins with (the console shows entries without their level)
const char* kWarning = "data assimilation (";

// A basin with the snow grids a split needs (all 0) and a total storage of 0.
void AddSnowGrids(Basin& b, bool glacier) {
    // The total grid is the target of the rules in these tests. The liquid and solid grids are
    // needed once a rule sets "split-into-liquid-and-solid"; without them the set-up ends with
    // 1211 or 1212.
    b.Add("snow_storage_total", 0);
    b.Add("snowstorage_liquid", 0);
    b.Add("snowstorage_solid", 0);
    // Without the glacier grids a rule that weighs by the glacierized fraction cannot be set up.
    // FailuresOfTheSetUp passes false for exactly that reason and expects 1214.
    if (!glacier) return;
    b.Add("TotalSnowStorage_onGlacier", 0);
    b.Add("SolidSnowStorage_onGlacier", 0);
    b.Add("LiquidSnowStorage_onGlacier", 0);
    b.Add("GlacierizedCells", 0);
}
}  // namespace

// Pins the conversion of a calendar hour to seconds since 1970-01-01 00 h UTC. Hour 24 of a day
// and hour 0 of the next must give one value, because the list files may use either form.
TEST(DataAssimilationTime, ValuesAgainstTheUtcCalendar) {
    // step minutes, min_to_int_end: the hour is moved back by trunc((step - shift) / 60)
    struct Case {
        // The hour may be 24, which stands for midnight at the end of the day; a step of 1440
        // minutes is a daily one.
        int y, m, d, h, step;
        double shift;
        long long seconds;  // calendar.timegm of the moved date
    };
    // 1990-01-01 00 h is 631152000. With a step of 1440 and a shift of 30 the hour moves back by
    // trunc(1410 / 60) = 23, which gives 631152000 - 82800 = 631069200. With a step of 60 and a
    // shift of 30 the quotient 0.5 is cut to 0 and nothing moves. The last row lies before 1970
    // and must come out negative, and the two of February 2020 cross a leap day.
    for (const Case& c : std::vector<Case>{{1990, 1, 1, 24, 60, 60, 631238400},
                                           {1990, 1, 2, 0, 60, 60, 631238400},
                                           {1990, 1, 1, 24, 60, 0, 631234800},
                                           {1990, 1, 1, 0, 60, 30, 631152000},
                                           {1990, 1, 1, 0, 1440, 0, 631065600},
                                           {1990, 1, 1, 0, 1440, 30, 631069200},
                                           {1990, 1, 1, 24, 1440, 1440, 631238400},
                                           {2020, 2, 29, 12, 60, 60, 1582977600},
                                           {2020, 2, 29, 24, 60, 60, 1583020800},
                                           {1969, 12, 31, 23, 60, 60, -3600}}) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace has to name the case that
        // failed.
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d) + " " +
                     std::to_string(c.h) + " step " + std::to_string(c.step) + " shift " + std::to_string(c.shift));
        EXPECT_EQ(da::TimeValue(c.y, c.m, c.d, c.h, c.step, c.shift), c.seconds);
    }
}

// Four ways to end up without a rule: the method is 0, the section is absent, the run is routing
// only, or the section lists none. The set-up must succeed in each of them, and a later
// assimilation call must do nothing.
TEST(DataAssimilationSection, SwitchedOffAndEmpty) {
    Basin b;
    AddSnowGrids(b, false);
    // The list is due at the first hour of the simulated call below, but t.asc is not written. A
    // rule that was kept by mistake would therefore show itself by an error on the console.
    const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 0 t.asc\n");
    const std::string rule = GridRule("snow_storage_total", list);
    struct Case {
        const char* name;
        std::string section;
        bool routingOnly;
        int method;
    };
    // The method tells the cases apart: an active section without rules keeps its method 1,
    // whereas the three others report 0, even "routing only", whose section asks for method 1.
    for (const Case& c : std::vector<Case>{{"method 0", Section({rule}, 0), false, 0},
                                           {"no section", "[other]\n1\n", false, 0},
                                           {"routing only", Section({rule}), true, 0},
                                           {"no rules", Section({}), false, 1}}) {
        SCOPED_TRACE(c.name);
        // Starts at a value that no case expects, so a status of 0 has to come from the set-up
        // itself.
        int status = -1;
        auto m = b.Make(c.section, status, c.routingOnly);
        EXPECT_EQ(status, 0) << b.Console();
        EXPECT_EQ(m->GetMethod(), c.method);
        EXPECT_TRUE(m->Rules().empty());
        // a due date of the list would read a grid file that does not exist
        m->DoAssimilation(0, 0, 1, 1, 2020);
        m->DeleteModule();
    }
    // The console has gathered the output of the four cases, so one search behind the loop covers
    // them together.
    EXPECT_EQ(b.Console().find("error in data assimilation model"), std::string::npos) << b.Console();
}

// Rules are cut out of the section by their braces, not by line breaks. Four texts are given, of
// which the first and the last become rule objects.
TEST(DataAssimilationSection, RuleTextsByBraceDepth) {
    Basin b;
    AddSnowGrids(b, false);
    const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 0 t.asc\n");
    // both braces on the first line; a rule with a leading blank and one of another kind are
    // skipped and still counted; the options block closes on its own line
    const std::string oneLine = "grid { grid-ID = snow_storage_total; listfilename = " + list + "; }\n}";
    // Differs from a valid rule by the blank in front of "grid" alone; that is enough for it to be
    // skipped.
    const std::string blank = " grid {\n grid-ID = snow_storage_total;\n listfilename = " + list + ";\n}";
    const std::string other = "snowcover {\n grid-ID = snow_storage_total;\n}";
    // The inner "}" of the options must not end the rule. If it did, the rest of the text would be
    // taken for something else and the counts below would not hold.
    const std::string split =
        "grid {\n grid-ID = snow_storage_total;\n listfilename = " + list +
        ";\n options {\n split-into-liquid-and-solid = true;\n weighing-by-glacierized-fraction = false;\n"
        " default-liquid-percentage = 7.5;\n }\n}";
    // The heading of a following section marks the end of the rules, so the reader has to stop by
    // itself behind the fourth one.
    auto m = b.MakeOk(Section({oneLine, blank, other, split}) + "[after]\n");
    // RuleCount gives the number of rule texts passed over, Rules the objects made from them: 4
    // against 2. Code that walks the objects must use the size of Rules.
    EXPECT_EQ(m->RuleCount(), 4);
    ASSERT_EQ(m->Rules().size(), 2u);
    for (const auto& r : m->Rules()) EXPECT_EQ(r->Kind(), "grid");
    // Index 1 is the fourth text, since the two skipped ones leave no gap in Rules. The cast gives
    // null for another type of rule, and the assertion then stops the test before the pointer is
    // used.
    const auto* g = dynamic_cast<const data_assimilation_grid_entity*>(m->Rules()[1].get());
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Split());
    EXPECT_FALSE(g->Weighing());
    // 7.5 has an exact binary form, so the comparison needs no tolerance.
    EXPECT_EQ(g->DefaultLiquidPercentage(), 7.5);
    // The section holds no reservoir rule and the basin was given neither of these grids; both
    // indexes are then 0.
    EXPECT_EQ(m->PondingIndex(), 0);
    EXPECT_EQ(m->LakeCodesIndex(), 0);
}

// The count in the section decides how many rules are read, not the number of rule texts. The
// surplus rule is left out with a message, and the set-up still succeeds.
TEST(DataAssimilationSection, ARuleBehindTheCountIsWarned) {
    Basin b;
    AddSnowGrids(b, false);
    const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 0 t.asc\n");
    // The arguments behind the rules are the method and the count: two rules are written but the
    // count says 1.
    auto m = b.MakeOk(Section({GridRule("snow_storage_total", list), GridRule("snow_storage_total", list)}, 1, 1) +
                      "[after]\n");
    EXPECT_EQ(m->Rules().size(), 1u);
    EXPECT_NE(b.Console().find("control file, section [data_assimilation], line 9 of " + b.dir.file("da.ctl") +
                               ": \"grid {\" is not read: the count 1 names 1 rule; make it 2"),
              std::string::npos)
        << b.Console();
}

// Each case is one broken section with the status and the message it must end with. The grids
// added here exist on purpose: a rule on them has to be refused for what they are used for, not
// because they are missing.
TEST(DataAssimilationSection, FailuresOfTheSetUp) {
    Basin b;
    AddSnowGrids(b, false);
    // This grid and the four below steer how other parts of the model size or index their cell
    // lists, so a map must not overwrite them during a run. "zones" is tried too, without being
    // added here.
    b.Add("lake_codes", -9999);
    b.Add("MPIRegions", 0);
    b.Add("HydrologicResponseUnits", 1);
    b.Add("zonegrid_soilmodel", 1);
    b.Add("flow_times", 1);
    const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 0 t.asc\n");
    // The text behind the name of a missing glacier grid, with its line break and the blank before
    // the last one; the comparison is literal, so both count.
    const std::string glacierText =
        " not available as grid in the actual model configuration\nset \"weighing-by-glacierized-fraction\" to false "
        "when glacier model is inactive \n";
    struct Case {
        const char* name;
        std::string section;
        int code;
        std::string text;  // after the heading
    };
    // Valid options, used where the failure must come from the order of the keys: the list file
    // name follows the options block and is then reported as missing although the text holds it.
    const std::string split = "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
                              "default-liquid-percentage = 10;";
    // Valid options too, but this basin has no glacier grids, so the weighing fails with 1214 at
    // the first of them.
    const std::string weigh = "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = true; "
                              "default-liquid-percentage = 10;";
    // a snow model switched off would make "snowtemp"
    b.registry.NoteSwitchedOff("[snow_model]", "flow control parameter 0");
    // Ties the grid name to the sub-model that would make it. With this note the message for
    // "snowtemp" can name the section to switch on, whereas the unknown "snow_cover" gets the
    // plain text.
    b.registry.NoteGridsOfSwitchedOff("[snow_model]", {"snowtemp"});
    const std::vector<Case> cases{
        {"unknown grid", Section({GridRule("snow_cover", list)}), 1210,
         "entity snow_cover not available as grid in the actual model configuration" + std::string(kRuleLine)},
        {"grid of a sub-model switched off", Section({GridRule("snowtemp", list)}), 1210,
         "entity snowtemp not available as grid in the actual model configuration: snowtemp is made by [snow_model], "
         "which is switched off (flow control parameter 0):\nremove this grid rule from [data_assimilation] (or "
         "switch data assimilation off), or switch [snow_model] on" +
             std::string(kRuleLine)},
        {"zone grid", Section({GridRule("zones", list)}), 1210, "entity zones sizes cell lists"},
        {"lake codes", Section({GridRule("lake_codes", list)}), 1210, "entity lake_codes sizes cell lists"},
        {"regions", Section({GridRule("MPIRegions", list)}), 1210, "entity MPIRegions sizes cell lists"},
        {"response units", Section({GridRule("HydrologicResponseUnits", list)}), 1210,
         "entity HydrologicResponseUnits sizes cell lists"},
        // the soil's zones and flow times index its flow-time records
        {"the soil's zone grid", Section({GridRule("zonegrid_soilmodel", list)}), 1210,
         "entity zonegrid_soilmodel sizes cell lists"},
        {"flow times", Section({GridRule("flow_times", list)}), 1210, "entity flow_times sizes cell lists"},
        {"list missing", Section({GridRule("snow_storage_total", b.dir.file("none.txt"))}), 1200,
         "error opening input list file " + b.dir.file("none.txt") +
             " for grid-type data assimilation in entity snow_storage_total" + kRuleLine},
        {"glacier grids missing", Section({GridRule("snow_storage_total", list, weigh)}), 1214,
         "entity TotalSnowStorage_onGlacier" + glacierText},
        {"options before the list", Section({"grid {\n grid-ID = snow_storage_total;\n options { " + split +
                                             " }\n listfilename = " + list + ";\n}"}),
         1299, "the key \"listfilename\" of a grid rule is missing"},
        {"unreadable percentage",
         Section({GridRule("snow_storage_total", list,
                           "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
                           "default-liquid-percentage = ten;")}),
         1299, "the value \" ten\" of the key \"default-liquid-percentage\" of a grid rule cannot be read"},
        {"options without weighting key",
         Section({GridRule("snow_storage_total", list, "split-into-liquid-and-solid = false;")}), 1299,
         "the key \"weighing-by-glacierized-fraction\" of a grid rule is missing"},
        {"section ends", Section({GridRule("snow_storage_total", list)}, 1, 3), 103,
         "the section [data_assimilation] ends before all rules were read: 3 rules expected, 1 found"},
        {"rule not closed", Section({"grid {\n grid-ID = snow_storage_total;"}), 103,
         "1 rules expected, 0 found"},
        {"reservoir rule without a ponding grid", Section({ReservoirRule(4, list)}), 33, "ponding_storage"},
    };
    // The cases share one basin and one console. The length taken before each set-up cuts off the
    // output of earlier cases, which could otherwise satisfy a search with an old message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = b.Console().size();
        // No case here expects 0, so a set-up that succeeds, or one that leaves the status alone,
        // fails the test.
        int status = 0;
        auto m = b.Make(c.section, status);
        EXPECT_EQ(status, c.code);
        const std::string console = b.Console().substr(before);
        // Codes from 1200 on belong to the rules themselves, and their text must follow the
        // heading directly. The lower codes, 103 and 33, are raised with other wording around
        // them, so their text may stand anywhere in the new output.
        if (c.code >= 1200) {
            EXPECT_NE(console.find(kHeading + c.text), std::string::npos) << console;
        } else if (!c.text.empty()) {
            EXPECT_NE(console.find(c.text), std::string::npos) << console;
        }
    }
}

// The numbers of the section and of a grid rule's options: outside their range the set-up ends naming
// the rule's line, the key and the value; a value of two words is no value of its key.
TEST(DataAssimilationSection, NumbersOutsideTheirRange) {
    // One basin serves the six cases; they differ in the percentage or, in the last one, in the
    // rule count.
    Basin b;
    AddSnowGrids(b, false);
    const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 0 t.asc\n");
    // Puts the percentage into an otherwise valid rule as text, not as a number, so that "10 20"
    // can be tried as well.
    auto split = [&](const std::string& percentage) {
        return Section({GridRule("snow_storage_total", list,
                                 "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
                                 "default-liquid-percentage = " +
                                     percentage + ";")});
    };
    struct Case {
        const char* name;
        std::string section;
        int code;
        std::string text;
    };
    // line 5 of da.ctl: the rule's first line
    const std::string rule = "error in control file, section [data_assimilation], line 5 of @, grid rule snow_storage_total: ";
    // Both ends of the range, 0 and 100, are allowed. In the last case the text of a section
    // without rules is built twice: once to find the "0" before "  number", once to replace that
    // single character by "-1". If the fixture's wording changed, the search would find nothing
    // and replace would throw std::out_of_range.
    for (const Case& c : std::vector<Case>{
             // the liquid snow would take 150 % of the new total and the solid snow -50 %
             {"a percentage above 100", split("150"), 1299,
              rule + "default-liquid-percentage = 150 % is outside its range [0, 100] %"},
             {"a percentage below 0", split("-10"), 1299, "default-liquid-percentage = -10 % is outside its range"},
             {"a percentage of two words", split("10 20"), 1299,
              rule + "default-liquid-percentage: \"10 20\" is not a number"},
             {"a percentage of 0", split("0"), 0, ""},
             {"a percentage of 100", split("100"), 0, ""},
             {"a rule count below 0", Section({}, 1, -5).replace(Section({}, 1, -5).find("0  number"), 1, "-1"), 17,
              "section [data_assimilation], line 4 of @: number of data-assimilation rules = -1 is outside its range"},
         }) {
        SCOPED_TRACE(c.name);
        const std::size_t before = b.Console().size();
        int status = -1;
        auto m = b.Make(c.section, status);
        EXPECT_EQ(status, c.code);
        std::string text = c.text;
        // "@" stands for the path of da.ctl in the table and is filled in here; texts without it
        // stay as they are.
        if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, b.dir.file("da.ctl"));
        // An empty text is found at position 0 of whatever was said, so the cases of 0 and 100
        // percent are decided by the status above.
        EXPECT_NE(b.Console().substr(before).find(text), std::string::npos) << b.Console().substr(before);
    }
}

// Takes away one needed grid at a time and checks that the code and the name in the message point
// to that grid.
TEST(DataAssimilationSection, SplitNeedsTheSnowStorages) {
    for (int code : {1211, 1212}) {
        SCOPED_TRACE(code);
        // A new basin for each pass, since a grid added in the first one would otherwise be there
        // in the second.
        Basin b;
        b.Add("snow_storage_total", 0);
        // Adds the partner of the grid that is to be missed: for 1211 the solid storage exists and
        // the liquid one is absent, for 1212 the reverse.
        b.Add(code == 1211 ? "snowstorage_solid" : "snowstorage_liquid", 0);
        // The heading without rows is enough, because the expected codes come from the check of
        // the grids.
        const std::string list = b.dir.write("l.txt", ListHeader());
        int status = 0;
        b.Make(Section({GridRule("snow_storage_total", list,
                                 "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
                                 "default-liquid-percentage = 10;")}),
               status);
        EXPECT_EQ(status, code);
        const std::string name = code == 1211 ? "snowstorage_liquid" : "snowstorage_solid";
        EXPECT_NE(b.Console().find("entity " + name + " not available as grid in the actual model configuration" +
                                   kRuleLine),
                  std::string::npos)
            << b.Console();
    }
    // weighting alone needs the four glacier grids, and changes nothing without splitting
    for (const char* missing : {"SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "GlacierizedCells"}) {
        SCOPED_TRACE(missing);
        Basin b;
        // The liquid and solid storages are left out as well. The codes expected below still
        // concern the glacier grids, which shows that a rule without splitting does not ask for
        // the other two.
        for (const char* g : {"snow_storage_total", "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
                              "LiquidSnowStorage_onGlacier", "GlacierizedCells"})
            if (std::string(g) != missing) b.Add(g, 0);
        const std::string list = b.dir.write("l.txt", ListHeader());
        int status = 0;
        b.Make(Section({GridRule("snow_storage_total", list,
                                 "split-into-liquid-and-solid = false; weighing-by-glacierized-fraction = true;")}),
               status);
        // 1214 is shared: it stands for a missing "GlacierizedCells" here and for a missing
        // "TotalSnowStorage_onGlacier" in FailuresOfTheSetUp. The other two grids have a code of
        // their own.
        const int expected = std::string(missing) == "SolidSnowStorage_onGlacier"    ? 1215
                             : std::string(missing) == "LiquidSnowStorage_onGlacier" ? 1216
                                                                                      : 1214;
        EXPECT_EQ(status, expected);
    }
}

// Follows one list through a run whose calls do not hit every row. A row is applied when its time
// is that of the call, and rows that the run has passed are dropped with a warning.
TEST(DataAssimilationGrid, DueDatesReadTheirGridsInTurn) {
    Basin b;
    TestGrid& target = b.Add("snow_storage_total", 5);
    // The three maps hold one value each, so the value in the target tells which of them was read
    // last.
    b.WriteGrid("t1.asc", std::vector<double>(9, 11));
    b.WriteGrid("t2.asc", std::vector<double>(9, 22));
    b.WriteGrid("t3.asc", std::vector<double>(9, 33));
    // a row before the start, one at it (24 h of the day before), a blank line; then 3 h, 4 h, 6 h
    const std::string list = b.dir.write("l.txt", ListHeader() +
                                                      "2019 12 31 23 t1.asc\n"
                                                      "2019 12 31 24 t1.asc\n"
                                                      "\n"
                                                      "2020 01 01 03 t1.asc\n"
                                                      "2020 1 1 4 t2.asc\n"
                                                      "2020 1 1 6 t3.asc\n");
    auto m = b.MakeOk(Section({GridRule("snow_storage_total", list)}));
    ASSERT_EQ(m->Rules().size(), 1u);
    const data_assimilation_entity& rule = *m->Rules()[0];
    // The set-up has already gone past the row of 23 h, which lies before the start, and waits at
    // 24 h of 2019-12-31, the same moment as 2020-01-01 00 h.
    EXPECT_EQ(rule.NextTime(), rule.StartTime());
    double** g = target.get();
    // No map holds -1, so a cell that still has it after a call was not written.
    const double untouched = -1;
    struct Step {
        int hour;
        double value;
        bool warned;
    };
    // 0 h takes t1; 2 h: nothing due; 5 h: the rows of 3 h and 4 h lie between steps (skipped,
    // warned); 6 h takes t3; later steps leave the grid (the list is used up, no message)
    for (const Step& s : std::vector<Step>{{0, 11, false},
                                           {2, untouched, false},
                                           {5, untouched, true},
                                           {6, 33, false},
                                           {7, untouched, false},
                                           {30, untouched, false}}) {
        SCOPED_TRACE(s.hour);
        // The marks are set anew before each call; otherwise the value of an earlier map would
        // look like a fresh one.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) g[r][c] = untouched;
        const std::size_t before = b.Console().size();
        // Hours run on past midnight in the table: 30 becomes hour 30 % 24 = 6 on day 1 + 30 / 24
        // = 2.
        m->DoAssimilation(0, s.hour % 24, 1 + s.hour / 24, 1, 2020);
        EXPECT_EQ(g[2][2], s.value);
        EXPECT_EQ(g[1][3], s.value);
        const std::string said = b.Console().substr(before);
        // Compares two truth values, so a warning where none is expected fails just as a missing
        // one does.
        EXPECT_EQ(said.find(kWarning) != std::string::npos, s.warned) << said;
        // Each skipped row is named on its own, with its date and hour, so the user can find both
        // in the list.
        if (s.warned) {
            EXPECT_NE(said.find("the row of 2020-01-01 03 h in the list file " + list), std::string::npos) << said;
            EXPECT_NE(said.find("the row of 2020-01-01 04 h"), std::string::npos) << said;
        }
    }
    EXPECT_TRUE(rule.Exhausted());
    EXPECT_EQ(b.Console().find("error in data assimilation model"), std::string::npos);
}

// A map need not have the geometry of the basin, but the user must be told when it does not. The
// matching map comes first to show that the message is not raised for it.
TEST(DataAssimilationGrid, AMapOfAnotherGeometryIsResampledWithAWarning) {
    Basin b;
    TestGrid& target = b.Add("snow_storage_total", 5);
    b.WriteGrid("same.asc", std::vector<double>(9, 11));
    // twice the cell size over the same corner: the basin's 3 x 3 cells lie in its lower left 2 x 2
    b.dir.write("coarse.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 200\nNODATA_value -9999\n"
                              "22 22\n22 22\n");
    const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 0 same.asc\n2020 1 1 1 coarse.asc\n");
    auto m = b.MakeOk(Section({GridRule("snow_storage_total", list)}));
    m->DoAssimilation(0, 0, 1, 1, 2020);
    EXPECT_EQ(target.get()[2][2], 11);
    // Read before the second call, because the coarse map adds the entry that must be absent here.
    EXPECT_TRUE(testsupport::DiagnosticsEntries(b.cs.fileName, 2).empty()) << b.Console();
    m->DoAssimilation(0, 1, 1, 1, 2020);
    // The middle cell reaches from 100 to 200 in both directions and so lies in the lower left
    // coarse cell. The four coarse cells hold 22, so the result does not depend on which of them
    // is picked.
    EXPECT_EQ(target.get()[2][2], 22);
    EXPECT_TRUE(testsupport::HasDiagnosticsEntry(
        b.cs.fileName, 2,
        "data assimilation, grid rule of snow_storage_total: the map coarse.asc has 2 columns, 2 rows, corner 0 0, "
        "cell size 200; the basin has 3 columns, 3 rows, corner 0 0, cell size 100: the map was resampled onto the "
        "basin"))
        << b.Console();
}

// A row that cannot be read ends the list with one warning, and the run goes on without it. Rows
// before it keep their effect, and the set-up succeeds in each case.
TEST(DataAssimilationGrid, UnreadableRowsEndTheList) {
    struct Case {
        const char* name;
        std::string rows;
        std::string said;  // "" when no warning
        bool firstApplied;
    };
    for (const Case& c : std::vector<Case>{
             {"all rows before the start", "2019 1 1 0 t.asc\n2019 12 31 23 t.asc\n", "", false},
             {"no rows", "", "line 5 of the list file", false},
             {"missing file name", "2020 1 1 0 t.asc\n2020 1 1 1\n", "line 7 of the list file", true},
             {"word as a date", "2020 1 1 0 t.asc\n2020 1 x 1 t.asc\n", "the date field \"x\", which is no number",
              true},
             // a date field is a whole number by the one rule: "1.0" is 1, a fraction is none
             {"fractional date field", "2020 1 1.0 0 t.asc\n2020 1 1 1.5 t.asc\n",
              "holds the date field \"1.5\" is not read: it is not a whole number", true},
             {"hexadecimal date field", "2020 1 1 0 t.asc\n2020 1 1 0x1 t.asc\n",
              "holds the date field \"0x1\" is not read: it is written in hexadecimal", true},
             {"no calendar date", "2020 1 1 0 t.asc\n2020 2 30 1 t.asc\n", "line 7 of the list file", true},
             {"hour 25", "2020 1 1 25 t.asc\n", "holds no calendar date", false},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        TestGrid& target = b.Add("snow_storage_total", 5);
        b.WriteGrid("t.asc", std::vector<double>(9, 1));
        const std::string list = b.dir.write("l.txt", ListHeader() + c.rows);
        auto m = b.MakeOk(Section({GridRule("snow_storage_total", list)}));
        const std::string setUp = b.Console();
        // The broken second rows would be due at 1 h. The call for 2 h shows that the list stays
        // ended and the warning is not repeated.
        for (int h = 0; h < 3; ++h) m->DoAssimilation(0, h, 1, 1, 2020);
        // The map holds 1 and the target starts at 5, so 5 means that no row was applied, as with
        // hour 25 in the first row.
        EXPECT_EQ(target.get()[1][1], c.firstApplied ? 1 : 5);
        EXPECT_TRUE(m->Rules()[0]->Exhausted());
        // Taken from the start of the console, set-up included, since a list may already end while
        // its first row is sought.
        const std::string all = b.Console();
        if (c.said.empty()) {
            EXPECT_EQ(all.find(kWarning), std::string::npos) << all;
        } else {
            // The warning has to give the reason and also the path of the list, as a section may
            // name several lists.
            EXPECT_NE(all.find(c.said), std::string::npos) << all;
            EXPECT_NE(all.find(list), std::string::npos) << all;
            // once
            EXPECT_EQ(all.find(kWarning, all.find(kWarning) + 1), std::string::npos) << all;
        }
        EXPECT_EQ(all.find("error in data assimilation model"), std::string::npos) << all;
    }
}

// Recomputes the split for nine cells, each a different situation, and compares the five storages
// after one assimilation, once without and once with the glacier weighting.
TEST(DataAssimilationGrid, SnowSplitOnAndOffGlacier) {
    // per cell: liquid, solid, glacier liquid, glacier solid, glacier fraction, new total; the
    // first zone of row 3 lies outside the basin
    struct Cell {
        double L, S, Lg, Sg, G, T;
    };
    // Used in two ways: as a missing total in the map, and in "zones" to put a cell outside the
    // basin.
    const double nd = -9999;
    // The fourth cell has 2 liquid and 8 solid and a new total of 20: the liquid share is 0.2,
    // which gives 4 and 16. On its glacier 1 and 3 give a share of 0.25, thus 5 and 15. The first
    // cell has no snow, so its 40 is split by the default of 10 percent into 4 and 36.
    const std::vector<Cell> cells{
        {0, 0, 0, 0, 0, 40},     {2, 10, 1, 1, 0, 30},  {5, 5, 2, 6, 1, 50},
        {2, 8, 1, 3, 0.5, 20},   {3, 0, 0, 0, 0.5, 12}, {1, 4, 2, 2, 0.5, nd},
        {7, 7, 7, 7, 0.5, 70},   {1, 1, 3, 6, 1, 90},   {0, 2, 1, 0, 0.5, 60},
    };
    // Must agree with the "default-liquid-percentage" written into the rule below, where the 10 is
    // spelled out in the text.
    const double p = 10;
    for (bool weigh : {false, true}) {
        SCOPED_TRACE(weigh ? "with glacier weighting" : "without glacier weighting");
        Basin b;
        AddSnowGrids(b, true);
        // This is the cell with k = 6, in row 1 + 6 / 3 = 3 and column 1 + 6 % 3 = 1. Its total of
        // 70 must not reach any of the storages.
        b.Grid("zones")[3][1] = nd;
        std::vector<double> totals;
        for (int k = 0; k < 9; ++k) {
            const Cell& c = cells[static_cast<std::size_t>(k)];
            // Turns the running number into the 1-based row and column of the grids; the values of
            // the map are appended in the same order.
            const int r = 1 + k / 3, col = 1 + k % 3;
            b.Grid("snowstorage_liquid")[r][col] = c.L;
            b.Grid("snowstorage_solid")[r][col] = c.S;
            b.Grid("LiquidSnowStorage_onGlacier")[r][col] = c.Lg;
            b.Grid("SolidSnowStorage_onGlacier")[r][col] = c.Sg;
            b.Grid("TotalSnowStorage_onGlacier")[r][col] = c.Lg + c.Sg;
            b.Grid("GlacierizedCells")[r][col] = c.G;
            totals.push_back(c.T);
        }
        b.WriteGrid("total.asc", totals);
        const std::string list = b.dir.write("l.txt", ListHeader() + "2020 1 1 5 total.asc\n");
        auto m = b.MakeOk(Section({GridRule("snow_storage_total", list,
                                            std::string("split-into-liquid-and-solid = true; "
                                                        "weighing-by-glacierized-fraction = ") +
                                                (weigh ? "true" : "false") + "; default-liquid-percentage = 10;")}));
        m->DoAssimilation(0, 5, 1, 1, 2020);
        for (int k = 0; k < 9; ++k) {
            SCOPED_TRACE(k);
            const Cell& c = cells[static_cast<std::size_t>(k)];
            const int r = 1 + k / 3, col = 1 + k % 3;
            // The expectation starts from the old contents. Cells outside the basin, cells without
            // a total, and the glacier grids without weighting are expected to keep them.
            double L = c.L, S = c.S, Lg = c.Lg, Sg = c.Sg, Tg = c.Lg + c.Sg;
            const bool own = k != 6;
            // liquid and solid share of T: by their ratio, p percent liquid without solid snow
            auto split = [&](double liquid, double solid, double& l, double& s) {
                // The test on the solid part comes first, as a cell without snow would otherwise
                // give 0 / 0. It also means that old liquid alone does not count: 3 liquid, 0
                // solid and a total of 12 become 1.2 and 10.8.
                const double f = solid <= 0 ? p / 100 : liquid / (solid + liquid);
                l = f * c.T;
                s = (solid <= 0 ? (100 - p) / 100 : 1 - f) * c.T;
            };
            if (own && c.T != nd) {
                split(c.L, c.S, L, S);
                if (weigh) {
                    split(c.Lg, c.Sg, Lg, Sg);
                    Tg = c.T;
                    // The glacier fraction decides which side may hold snow. At 1 there is no
                    // ground beside the glacier, so its storages become 0; at 0 the same happens
                    // to the three glacier grids. In between, both sides receive the full total,
                    // each split by its own ratio.
                    if (c.G >= 1) L = S = 0;
                    if (c.G <= 0) Tg = Lg = Sg = 0;
                }
            }
            // The tolerance is relative for values above 1 and absolute below, so that an expected
            // 0 does not ask for a tolerance of 0.
            EXPECT_NEAR(b.Grid("snowstorage_liquid")[r][col], L, 1e-12 * std::max(1.0, std::fabs(L)));
            EXPECT_NEAR(b.Grid("snowstorage_solid")[r][col], S, 1e-12 * std::max(1.0, std::fabs(S)));
            EXPECT_NEAR(b.Grid("LiquidSnowStorage_onGlacier")[r][col], Lg, 1e-12 * std::max(1.0, std::fabs(Lg)));
            EXPECT_NEAR(b.Grid("SolidSnowStorage_onGlacier")[r][col], Sg, 1e-12 * std::max(1.0, std::fabs(Sg)));
            EXPECT_NEAR(b.Grid("TotalSnowStorage_onGlacier")[r][col], Tg, 1e-12 * std::max(1.0, std::fabs(Tg)));
            // the water of the cell is the observed total
            if (own && c.T != nd) {
                const double liquid = b.Grid("snowstorage_liquid")[r][col];
                const double solid = b.Grid("snowstorage_solid")[r][col];
                // With weighting a fully glacierized cell has 0 in both storages beside the
                // glacier, so their sum cannot be the total there.
                if (!weigh || c.G < 1) {
                    EXPECT_NEAR(liquid + solid, c.T, 1e-12 * c.T);
                }
                // Also holds for a cell without glacier, where the three values are 0. Without
                // weighting the glacier grids are not written, so there is nothing new to check.
                if (weigh) {
                    EXPECT_NEAR(b.Grid("LiquidSnowStorage_onGlacier")[r][col] +
                                    b.Grid("SolidSnowStorage_onGlacier")[r][col],
                                b.Grid("TotalSnowStorage_onGlacier")[r][col], 1e-12 * c.T);
                }
            }
        }
        // The target itself takes over the missing value of the map at k = 5, while the storages
        // of that cell keep their old contents, as checked above.
        EXPECT_EQ(b.Grid("snow_storage_total")[2][3], nd);
    }
}
