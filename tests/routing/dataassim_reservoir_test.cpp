// The reservoir rule of the data assimilation: an observed level sets a lake's volume, level and the
// ponding water of its cells; list formats, skipped rows and the failures of its set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "routing/dataassimreservoir.h"
#include "tests/routing/dataassim_fixture.h"
#include "tests/routing/reservoir_fixture.h"

using dataassimtest::Basin;
using dataassimtest::kHeading;
using dataassimtest::kRuleLine;
using dataassimtest::ListHeader;
using dataassimtest::ReservoirRule;
using dataassimtest::Section;
using reservoirtest::Lake;
namespace da = teval::dataassim;

namespace {
// The starting volume of 20000 m3 is what the tests expect to read back for as long as no list row
// has been applied.
const char* kDefinition = " 1 file = lake.txt V0 = 20000 C0 = 1 0 0 0 0 0 0 0 0";

// The square lake of the reservoir tests (cells at 400, 400.5, 401 and 401 m, room up to 402 m)
// in a basin whose registry holds its ponding and lake-code grids.
struct LakeBasin {
    // The order of these members matters: the basin keeps raw pointers into the lake's grids and
    // to the reservoir, and because members are destroyed in reverse order it goes first, while
    // what it points to still exists.
    Lake lake;
    std::unique_ptr<SP_class> reservoir;
    // Two by two cells of 100 m, the shape of the square lake's grids, in one zone of code 5.
    // Entry 1 of the registry is then taken by the zone grid.
    Basin basin{2, 2, 5};

    // With lakeModel false the reservoir is built without a waterlevel-volume table, which the
    // set-up failure cases rely on. The setting has to be in place before Make builds the
    // reservoir.
    explicit LakeBasin(bool lakeModel = true) {
        lake.SquareLake();
        lake.s.lakeModel = lakeModel ? 1 : 0;
        reservoir = lake.Make(kDefinition, lakeModel);
        // The registry gets the lake's own ponding grid, not a copy, so what a rule writes to the
        // cells can be read back through lake.ponding.
        basin.Register("ponding_storage", lake.ponding.get());
        basin.Register("lake_codes", lake.lakeCodes.get());
        // Only a raw pointer is handed over; the unique_ptr above keeps ownership. It must be in
        // the list before the basin makes the model, which receives the list in its constructor.
        basin.reservoirs.push_back(reservoir.get());
    }
    std::string List(const std::string& rows) { return basin.dir.write("levels.txt", ListHeader() + rows); }
};

// A bafu row: the date in its columns, the value text from character 39 on.
std::string BafuRow(const char* year, const char* month, const char* day, const char* hour, const std::string& value) {
    // Each field must be exactly as long as the columns it replaces, otherwise everything behind
    // it shifts. A one-digit month is therefore passed as "1 " or " 1". Positions count from 0:
    // the year fills 22 to 25 and the value starts at 39.
    std::string line(39, ' ');
    line.replace(0, 10, "Station 01");
    line.replace(22, 4, year);
    line.replace(27, 2, month);
    line.replace(30, 2, day);
    line.replace(33, 2, hour);
    return line + value;
}

// Volume in m3 with the water surface at h, from four cells of 100 m x 100 m. Cells whose bottom
// lies above h are clamped to 0. Example: h = 401.5 gives depths 1.5, 1.0, 0.5 and 0.5 m, so 35000
// m3.
double SquareVolume(double h) {
    double v = 0;
    for (double z : {400.0, 400.5, 401.0, 401.0}) v += 100 * 100 * std::max(0.0, h - z);
    return v;
}
}  // namespace

TEST(DataAssimilationReservoir, ObservedLevelSetsVolumeLevelAndPonding) {
    LakeBasin b;
    // 400.73 m is a level of the lake's 1-cm table: two cells wet, two dry
    const double h = 400.73;
    auto m = b.basin.MakeOk(Section({ReservoirRule(1, b.List("2020 1 1 2 400.73\n"))}));
    ASSERT_EQ(m->Rules().size(), 1u);
    EXPECT_EQ(m->PondingIndex() > 0 && m->LakeCodesIndex() > 0, true);
    // The arguments run minute, hour, day, month, year. This call is for 1 h while the only row is
    // dated 2 h, so the lake must keep its starting volume.
    m->DoAssimilation(0, 1, 1, 1, 2020);
    EXPECT_NEAR(b.reservoir->Volume(), 20000, 1e-9 * 20000);  // not yet due
    m->DoAssimilation(0, 2, 1, 1, 2020);
    // Cell bottoms in m. At 400.73 m the depths are 0.73 and 0.23 m, so the expected volume is
    // 7300 + 2300 = 9600 m3, well below the starting 20000 m3: the observation takes water out of
    // the lake.
    const double z[2][2] = {{400, 400.5}, {401, 401}};
    double expected = 0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) expected += 100.0 * 100.0 * std::max(0.0, h - z[r - 1][c - 1]);
    EXPECT_NEAR(b.reservoir->Volume(), expected, 1e-9 * expected);
    // Compared exactly: the level has to be the observed one, not a neighbour found by going back
    // from the volume.
    EXPECT_EQ(b.reservoir->Level(), h);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            // Ponding is kept in mm, so the wet cells hold 730 and 230 mm and the two at 401 m
            // hold 0.
            const double want = h > z[r - 1][c - 1] ? (h - z[r - 1][c - 1]) * 1000 : 0.0;
            // The tolerance is relative but never below 1e-9, because a dry cell's expected value
            // of 0 would otherwise leave no tolerance at all.
            EXPECT_NEAR(b.lake.ponding.get()[r][c], want, 1e-9 * std::max(1.0, want));
        }
    // the balance of the step starts from the assimilated volume, which its cells hold
    ControlFileReader f;
    // 55000 equals the lake's volume at 402 m, where it starts to spill: 20000 + 15000 + 10000 +
    // 10000 m3.
    ASSERT_TRUE(f.Open(b.lake.dir.write("rules.ctl", "[abstraction_rule_reservoir_1]\n2\n0 0\n55000 2\n")));
    b.reservoir->ReadRules(f);
    // The routed flows are all 0, so no routed inflow can hide a wrong starting volume.
    const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
    b.reservoir->WaterBalance(nullptr, routed, {0.0}, nullptr, 60, 0, 0, 2020, 1, 1, 2, 0);
    // The step must start from the 9600 m3 set by the rule. A balance still starting from the
    // volume before the assimilation would show 20000 here.
    EXPECT_NEAR(b.reservoir->StartVolume(), expected, 1e-9 * expected);
    EXPECT_NEAR(b.reservoir->BalanceM3(kErr), 0, 1e-9 * expected);
}

// Each block builds its own LakeBasin, so no volume, level or console text carries over from one
// to the next.
TEST(DataAssimilationReservoir, MissingValuesSkipRowsAndProgressMarks) {
    // -9999 is consumed without a change; the level of 1 h applies
    {
        LakeBasin b;
        auto m = b.basin.MakeOk(Section({ReservoirRule(1, b.List("2020 1 1 0 -9999\n2020 1 1 1 401.5\n"))}));
        m->DoAssimilation(0, 0, 1, 1, 2020);
        EXPECT_NEAR(b.reservoir->Volume(), 20000, 1e-9 * 20000);
        // The missing value uses up its row but does not end the list: the rule still has the row
        // of 1 h to apply.
        EXPECT_FALSE(m->Rules()[0]->Exhausted());
        m->DoAssimilation(0, 1, 1, 1, 2020);
        EXPECT_NEAR(b.reservoir->Volume(), SquareVolume(401.5), 1e-9 * SquareVolume(401.5));
        EXPECT_EQ(b.reservoir->Level(), 401.5);
    }
    // skiprows 23 on an hourly list: every 24th row applies
    {
        LakeBasin b;
        std::string rows;
        // Three days of hourly rows, each 1 cm higher than the one before, from 400.50 to 401.21
        // m. The level alone therefore tells which row was applied, and every row lies within the
        // range the lake accepts.
        for (int k = 0; k < 72; ++k)
            rows += "2020 1 " + std::to_string(1 + k / 24) + " " + std::to_string(k % 24) + " " +
                    std::to_string(400.5 + 0.01 * k) + "\n";
        auto m = b.basin.MakeOk(Section({ReservoirRule(1, b.List(rows), "format = teval; skiprows = 23;")}));
        // Rules() hands out the general rule type; the number of skipped rows and the list format
        // belong to the reservoir rule. The assertion after the cast stops the test before a null
        // pointer is used.
        const auto* rule = dynamic_cast<const data_assimilation_reservoir_entity*>(m->Rules()[0].get());
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->SkipRows(), 23);
        EXPECT_FALSE(rule->Bafu());
        std::vector<int> applied;
        for (int k = 0; k < 72; ++k) {
            // 0 m serves as a marker: it lies far below the lake's bottom of 400 m, so no applied
            // row can produce it. A level other than 0 after the call means that a row was applied
            // in this hour.
            b.reservoir->SetLevel(0);
            m->DoAssimilation(0, k % 24, 1 + k / 24, 1, 2020);
            if (b.reservoir->Level() != 0) {
                applied.push_back(k);
                EXPECT_NEAR(b.reservoir->Level(), 400.5 + 0.01 * k, 1e-12);
            }
        }
        // After an applied row 23 are passed over, so the next one is 24 further on: rows 0, 24
        // and 48, with levels 400.50, 400.74 and 400.98 m.
        EXPECT_EQ(applied, (std::vector<int>{0, 24, 48}));
    }
    // rows before the start skipped with one mark per month, then the first row at the start
    {
        LakeBasin b;
        std::string rows;
        // Two rows in each of three months, so that marks counted per row (six) and marks counted
        // per month (three) give different output.
        for (int month : {10, 11, 12})
            for (int day : {1, 15}) rows += "2019 " + std::to_string(month) + " " + std::to_string(day) + " 0 400\n";
        rows += "2020 1 1 0 401\n";
        auto m = b.basin.MakeOk(Section({ReservoirRule(1, b.List(rows))}));
        // The two searches together require exactly three marks: three dots before the line end
        // must be found, four must not.
        EXPECT_NE(b.basin.Console().find("...\n"), std::string::npos) << b.basin.Console();
        EXPECT_EQ(b.basin.Console().find("....\n"), std::string::npos) << b.basin.Console();
        // The row dated at the model start is waiting to be applied; skipping the earlier rows
        // must not consume it.
        EXPECT_EQ(m->Rules()[0]->NextTime(), m->Rules()[0]->StartTime());
    }
}

TEST(DataAssimilationReservoir, LevelsOutsideTheLakesTableAreSkipped) {
    // the square lake: bottom 400 m, its ponds full and spilling at 402 m; a level may lie up to
    // 0.5 m above that. A skipped row leaves the lake as it is and the rule goes on with the next.
    struct Case {
        std::string level;
        bool applied;
        std::vector<std::string> warning;  // parts of the WARNING
    };
    // Both limits belong to the accepted range: 400 m, which empties the lake, and 402.5 m are
    // applied, while 1 cm beyond either is refused.
    for (const Case& c : std::vector<Case>{
             {"400", true, {}},
             {"402.5", true, {}},
             {"399.99",
              false,
              {"WARNING: data assimilation (reservoir rule): the observed level 399.99 m a.s.l. of lake 1 in line 6 of "
               "the list file ",
               "levels.txt (2020-01-01 00 h) lies below the lake's bottom, 400 m a.s.l.; the row is skipped"}},
             {"402.51",
              false,
              {"lies above 402.5 m a.s.l., 0.5 m above the level at which the lake spills; the row is skipped"}},
             {"800", false, {"the observed level 800 m a.s.l. of lake 1"}},
         }) {
        SCOPED_TRACE(c.level);
        LakeBasin b;
        // The second row is always acceptable. It shows at the end of the loop that a refused row
        // does not stop the rule.
        auto m = b.basin.MakeOk(Section({ReservoirRule(1, b.List("2020 1 1 0 " + c.level + "\n2020 1 1 1 401.5\n"))}));
        // Taken before the assimilation, since a skipped row must leave this cell unchanged as
        // well as the volume.
        const double pond = b.lake.ponding.get()[1][1];
        m->DoAssimilation(0, 0, 1, 1, 2020);
        const double level = std::stod(c.level);
        const double expected = c.applied ? SquareVolume(level) : 20000;
        // The level 400 m has an expected volume of 0, so the tolerance needs a lower bound here
        // too.
        EXPECT_NEAR(b.reservoir->Volume(), expected, 1e-9 * std::max(1.0, expected));
        EXPECT_NEAR(b.lake.ponding.get()[1][1], c.applied ? (level - 400) * 1000 : pond, 1e-6);
        const std::string console = b.basin.Console();
        if (c.warning.empty()) { EXPECT_EQ(console.find("the row is skipped"), std::string::npos) << console; }
        for (const std::string& part : c.warning) EXPECT_NE(console.find(part), std::string::npos) << console;
        m->DoAssimilation(0, 1, 1, 1, 2020);
        EXPECT_NEAR(b.reservoir->Volume(), SquareVolume(401.5), 1e-9 * SquareVolume(401.5));
    }
}

TEST(DataAssimilationReservoir, BafuColumns) {
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        double value;
        const char* why;
    };
    // The value occupies ten columns, 39 to 48, and may be shorter. Longer text is cut:
    // 401.234567899 is read as 401.234567. A line ending at column 38 is too short, whereas ten
    // blanks are long enough but hold no number, so the two fail with different reasons.
    for (const Case& c : std::vector<Case>{
             {"value filling its columns", BafuRow("2020", "01", "02", "03", "4012.34567"), true, 4012.34567, ""},
             {"characters after column 48", BafuRow("2020", "01", "02", "03", "401.234567899"), true, 401.234567, ""},
             {"one character of value", BafuRow("2020", "1 ", " 2", "03", "7"), true, 7, ""},
             {"no value", BafuRow("2020", "01", "02", "03", ""), false, 0, "too short"},
             {"blank value", BafuRow("2020", "01", "02", "03", "          "), false, 0, "no number as the value"},
             {"word as month", BafuRow("2020", "Jn", "02", "03", "401"), false, 0, "no number as the month"},
             {"blank year", BafuRow("    ", "01", "02", "03", "401"), false, 0, "no number as the year"},
             {"word as value", BafuRow("2020", "01", "02", "03", "n/a"), false, 0, "no number as the value"},
         }) {
        SCOPED_TRACE(c.name);
        da::BafuRow row;
        std::string why;
        EXPECT_EQ(da::ParseBafuRow(c.line, row, why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(row.year, 2020);
            EXPECT_EQ(row.day, 2);
            EXPECT_DOUBLE_EQ(row.value, c.value);
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    // a bafu list: header, two skipped lines, rows; a row too short ends the list with a WARNING
    LakeBasin b;
    const std::string list = b.basin.dir.write(
        "bafu.txt", "Lake 1 levels\nunits\n---\n" + BafuRow("2020", "01", "01", "00", "401.20") + "\n" +
                        BafuRow("2020", "01", "01", "01", "401.40") + "\nshort row\n" +
                        BafuRow("2020", "01", "01", "03", "401.60") + "\n");
    auto m = b.basin.MakeOk(Section({ReservoirRule(1, list, "format = bafu-daily; skiprows = 0;")}));
    m->DoAssimilation(0, 0, 1, 1, 2020);
    EXPECT_EQ(b.reservoir->Level(), 401.2);
    m->DoAssimilation(0, 1, 1, 1, 2020);
    EXPECT_EQ(b.reservoir->Level(), 401.4);
    EXPECT_NE(b.basin.Console().find("line 6 of the list file " + list + " is too short"), std::string::npos)
        << b.basin.Console();
    // The row of 3 h is valid but stands behind the short one that ended the list, so the level of
    // 1 h stays.
    m->DoAssimilation(0, 3, 1, 1, 2020);
    EXPECT_EQ(b.reservoir->Level(), 401.4);
}

// The lake's code and the list's date fields are whole numbers by the one rule: "1.0" is 1; a fraction or
// a value beyond the integer is refused, naming the rule's line and the key.
TEST(DataAssimilationReservoir, TheLakeCodeIsAWholeNumberHoweverItIsWritten) {
    struct Case {
        const char* name;
        const char* id;
        int code;
        std::string text;
    };
    const std::string place = "error in control file, section [data_assimilation], line 5 of ";
    for (const Case& c : std::vector<Case>{
             {"with a zero fraction", "1.0", 0, ""},
             {"with an exponent", "+1e0", 0, ""},
             {"a fraction", "1.5", 1299, "reservoir rule: lake-ID: \"1.5\" is not read: it is not a whole number"},
             {"beyond the integer", "1e12", 1299,
              "reservoir rule: lake-ID = 1e+12 is outside its range [-2147483648, 2147483647]"},
             {"hexadecimal", "0x1", 1299, "reservoir rule: lake-ID: \"0x1\" is not read: it is written in hexadecimal"},
         }) {
        SCOPED_TRACE(c.name);
        LakeBasin b;
        // The year, the hour and skiprows are written with a zero fraction as well, so the
        // accepted cases also cover those fields.
        std::string rule = ReservoirRule(1, b.List("2020.0 1 1 2.0 400.73\n"), "format = teval; skiprows = 0.0;");
        // ReservoirRule takes the code as an int, so the spelling under test is put in afterwards.
        // 12 is the length of "lake-ID = 1;".
        rule.replace(rule.find("lake-ID = 1;"), 12, std::string("lake-ID = ") + c.id + ";");
        int status = -1;
        auto m = b.basin.Make(Section({rule}), status);
        EXPECT_EQ(status, c.code) << b.basin.Console();
        if (c.code != 0) {
            EXPECT_NE(b.basin.Console().find(place + b.basin.dir.file("da.ctl") + ", " + c.text), std::string::npos)
                << b.basin.Console();
            continue;
        }
        m->DoAssimilation(0, 2, 1, 1, 2020);
        EXPECT_EQ(b.reservoir->Level(), 400.73);
    }
}

TEST(DataAssimilationReservoir, FailuresOfTheSetUp) {
    struct Case {
        const char* name;
        bool lakeModel;
        int lake;
        std::string rows;     // of a teval list ("none": no list file)
        std::string options;
        int code;
        std::string text;
        const char* switchedOff = nullptr;  // the section noted as switched off
    };
    // The codes group the failures: 1220 for a rule that does not fit the model configuration or
    // names an unknown format, 1200 for a list file that is not there, 1205 for a first row that
    // is unreadable or absent, 1299 for a key that is missing or refused. Empty options leave out
    // the whole block, which is accepted; once the block is written, skiprows must be in it.
    const std::vector<Case> cases{
        {"no such reservoir", true, 7, "2020 1 1 0 401\n", "", 1220,
         "reservoir 7 as defined for data assimilation not found in the actual model configuration" +
             std::string(kRuleLine)},
        {"format", true, 1, "2020 1 1 0 401\n", "format = csv; skiprows = 0;", 1220,
         "for reservoir 1: format csvnot defined "},
        {"lake model off", false, 1, "2020 1 1 0 401\n", "", 1220,
         "reservoir 1 as defined for data assimilation has no waterlevel-volume table"},
        // the section switched off is named with what to change
        {"channel routing switched off", true, 1, "2020 1 1 0 401\n", "", 1220,
         "reservoir 1 as defined for data assimilation not found in the actual model configuration: the reservoirs "
         "are those of the channel routing, and [routing_model] is switched off (flow control parameter 0):\nremove "
         "this reservoir rule from [data_assimilation] (or switch data assimilation off), or switch [routing_model] on",
         "[routing_model]"},
        {"lake model switched off", false, 1, "2020 1 1 0 401\n", "", 1220,
         "reservoir 1 as defined for data assimilation has no waterlevel-volume table: its level is set through the "
         "lake's table, and [lake_model] is switched off (flow control parameter 0):\nremove this reservoir rule "
         "from [data_assimilation] (or switch data assimilation off), or switch [lake_model] on",
         "[lake_model]"},
        {"no list", true, 1, "none", "", 1200, "for reservoir-type data assimilation for reservoir 1"},
        {"first row no date", true, 1, "2020 13 1 0 401\n", "", 1205, "error reading datetime format in "},
        {"first row no level", true, 1, "2020 1 1 0 high\n", "", 1205, "error reading datetime format in "},
        {"no rows", true, 1, "", "", 1205, "error reading datetime format in "},
        {"options without skiprows", true, 1, "2020 1 1 0 401\n", "format = teval;", 1299,
         "the key \"skiprows\" of a reservoir rule is missing"},
        {"skiprows below 0", true, 1, "2020 1 1 0 401\n", "format = teval; skiprows = -1;", 1299,
         "reservoir rule of lake 1: skiprows = -1 is outside its range [0, 2147483647]"},
        {"fractional skiprows", true, 1, "2020 1 1 0 401\n", "format = teval; skiprows = 0.5;", 1299,
         "reservoir rule of lake 1: skiprows: \"0.5\" is not read: it is not a whole number; a whole number is "
         "written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"skiprows with text glued to them", true, 1, "2020 1 1 0 401\n", "format = teval; skiprows = 7abc;", 1299,
         "reservoir rule of lake 1: skiprows: \"7abc\" is not read: text is glued to the number"},
        // a second word is no value of its key
        {"skiprows of two words", true, 1, "2020 1 1 0 401\n", "format = teval; skiprows = 0 5;", 1299,
         "reservoir rule of lake 1: skiprows: \"0 5\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LakeBasin b(c.lakeModel);
        // The note must be made before the model is built, because the failure text is composed
        // during its construction. With the note, the message also names the switched-off section
        // and what to change.
        if (c.switchedOff) {
            b.basin.registry.NoteSwitchedOff(c.switchedOff, "flow control parameter 0");
            // With channel routing off there are no reservoirs, so even lake 1, which the other
            // cases find, is unknown.
            if (std::string(c.switchedOff) == "[routing_model]") b.basin.reservoirs.clear();
        }
        // "none" gives a path in the scratch directory at which no file has been written.
        const std::string list = c.rows == "none" ? b.basin.dir.file("none.txt") : b.List(c.rows);
        int status = 0;
        b.basin.Make(Section({ReservoirRule(c.lake, list, c.options)}), status);
        EXPECT_EQ(status, c.code);
        const std::string console = b.basin.Console();
        // the refusals of values outside their range name the rule's line instead of the heading
        if (c.text.find("reservoir rule of lake") == std::string::npos) {
            EXPECT_NE(console.find(kHeading), std::string::npos) << console;
        }
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
        // For list failures the text must also name the list file and the reservoir and end with
        // the closing line; the text in the case covers only part of that.
        if (c.code == 1200 || c.code == 1205) {
            EXPECT_NE(console.find(list + " for reservoir-type data assimilation for reservoir 1" + kRuleLine),
                      std::string::npos)
                << console;
        }
    }
}
