// The state file's date line: written after the blocks, read back, compared with the run that takes
// the state back; files written before the line still read.
#include "submodel/stateblock.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

const ModelDate kSplit{0, 7, 2, 1, 2020};  // minute, hour, day, month, year: the last step of the first run
const char* const kBlocks =
    "[routing_model]\n2 (routing subbasin with tributaries\n\n[unsatzon_model]\n"
    "3 (number of subasins)\n\n[snow_model]\n3 (number of subasins)\n1\t0(TG code and "
    "Qice_slr value)\n\n";

// The entries of a level (0 FATAL, 2 WARNING) the stream received, the stream closed.
std::vector<std::string> Entries(CapturedStream& cs, int level) {
    cs.CloseAndRead();
    return testsupport::DiagnosticsEntries(cs.fileName, level);
}

// Whether one of the entries holds the text.
bool Says(const std::vector<std::string>& entries, const std::string& text) {
    const std::string want = diagnostics_stream::PrepareText(text);
    for (const std::string& e : entries)
        if (e.find(want) != std::string::npos) return true;
    return false;
}

// A state file of the blocks above, with the date line a run of the step leaves behind.
std::string WriteStateFile(const ScratchDir& dir, const std::string& name, const ModelDate& last, double step) {
    const std::string path = dir.write(name, kBlocks);
    teval::AppendStateDate(nullptr, path, last, step);
    return path;
}

}  // namespace

TEST(StateDate, WrittenAfterTheBlocksAndReadBack) {
    ScratchDir dir;
    const std::string path = WriteStateFile(dir, "storage.ftz_0", kSplit, 60);
    const std::string text = testsupport::ReadFile(path);
    // the blocks stay as written, the line follows them
    ASSERT_EQ(text.rfind(kBlocks, 0), 0u);
    EXPECT_EQ(text.substr(std::string(kBlocks).size()),
              "2020 1 2 7 0 60 (date of the last step: year, month, day, hour, minute; time step in minutes)\n");
    teval::StateDate d;
    ASSERT_TRUE(teval::FindStateDate(nullptr, path, text, d));
    EXPECT_EQ(DateKey(d.last), DateKey(kSplit));
    EXPECT_EQ(d.stepMinutes, 60);
    // a file written before the line: nothing found, nothing said
    EXPECT_FALSE(teval::FindStateDate(nullptr, path, kBlocks, d));
    // a run without a step of calendar date, or without a known step, writes no line
    for (const auto& [last, step] : {std::pair{ModelDate{-1, -1, -1, -1, -1}, 60.0}, std::pair{kSplit, 0.0}}) {
        const std::string other = dir.write("none", kBlocks);
        teval::AppendStateDate(nullptr, other, last, step);
        EXPECT_EQ(testsupport::ReadFile(other), kBlocks);
    }
}

TEST(StateDate, EveryYearARunMayHaveIsReadBack) {
    // the years of the model time reach +-1e9; a run of any of them restarts from its own state
    for (const int64_t year : {int64_t{1}, int64_t{99999}, int64_t{100000}, int64_t{0}, int64_t{-4713},
                               int64_t{1000000000}, int64_t{-1000000000}}) {
        ScratchDir dir;
        const ModelDate last{0, 22, 31, 12, year};
        const std::string path = WriteStateFile(dir, "storage.ftz_0", last, 60);
        teval::StateDate d;
        ASSERT_TRUE(teval::FindStateDate(nullptr, path, testsupport::ReadFile(path), d)) << year;
        EXPECT_EQ(DateKey(d.last), DateKey(last)) << year;
        CapturedStream cs{dir};
        teval::StateDateCheck check;
        check.Check(cs.ds.get(), path, DateOfAbsoluteMinute(AbsoluteMinute(last) + 60), 60, 60);
        EXPECT_TRUE(Entries(cs, 2).empty()) << year << ": the run continues the state";
    }
}

// The date's fields are whole numbers, however they are written.
TEST(StateDate, TheDateFieldsAreWholeNumbersHoweverWritten) {
    const std::string label = " (date of the last step: year, month, day, hour, minute; time step in minutes)\n";
    teval::StateDate d;
    ASSERT_TRUE(teval::FindStateDate(nullptr, "storage.ftz_0", kBlocks + ("2020.0 +1 2e0 0.7e1 0 60" + label), d));
    EXPECT_EQ(DateKey(d.last), DateKey(kSplit));
}

TEST(StateDate, OnlyTheLastLineIsTheDateLine) {
    const std::string line = teval::StateDateLine({kSplit, 60});
    struct Case {
        const char* what;
        std::string text;
        bool found;
    } cases[] = {
        {"the last line", kBlocks + line, true},
        {"blank lines after it", kBlocks + line + "\n  \n", true},
        {"at the top", line + kBlocks, false},
        {"between the blocks", "[routing_model]\n2 (routing subbasin with tributaries\n\n" + line + "[snow_model]\n\n",
         false},
        {"followed by text", kBlocks + line + "end\n", false},
    };
    for (const Case& c : cases) {
        teval::StateDate d;
        EXPECT_EQ(teval::FindStateDate(nullptr, "storage.ftz_0", c.text, d), c.found) << c.what;
    }
}

// A file whose last line is no date line, but which holds a line no block reads: one WARNING naming
// it, and the file is read as one without the line (the run's start, 6 hours early, is not judged).
// Files written before the line, and files cut inside a block, say nothing.
TEST(StateDate, ALineNoBlockReadsIsWarned) {
    const std::string line = teval::StateDateLine({kSplit, 60});
    const std::string routing =
        "[routing_model]\n2 (routing subbasin with tributaries\n2 (number of reservoirs)\n\n"
        "3 (routing subbasin with tributaries 1 2\n0 1 (tracer/flow index and tributary subbasin)\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> said;  // empty: no WARNING
    } cases[] = {
        {"written before the line", kBlocks, {}},
        {"a date line at the top",
         line + kBlocks,
         {"holds a date line at line 1, \"2020 1 2 7 0 60 (date of the last step:",
          "but not as its last line, where the date line stands after the blocks"}},
        {"a date line between the blocks, text at the end",
         "[routing_model]\n\n" + line + "[snow_model]\n\nend\n",
         {"holds a date line at line 3"}},
        {"its label lost",
         kBlocks + std::string("2020 1 2 7 0 60\n"),
         {"ends with text where its date line stands, line 11, \"2020 1 2 7 0 60\", which is no date line"}},
        {"text without a line end, blank lines before it",
         kBlocks + std::string("\n\nlast step 2.1.2020 07:00"),
         {"line 13, \"last step 2.1.2020 07:00\""}},
        {"cut inside the soil's block",
         "[routing_model]\n2 (routing subbasin with tributaries\n\n"
         "[unsatzon_model]\n3 (number of subasins)\n",
         {}},
        {"cut inside the routing block's second description", routing, {}},
        {"text alone", "2020 1 2 7 0 60\n", {}},
        {"the irrigation's part without a date line after it",
         kBlocks + std::string("3 0 (irrigation: subbasins and tracers of the limits of the next step)\n"
                               "0 0 0 (irrigation: river limit maxirrig per subbasin, tracer 0)\n"),
         {}},
        // its reader refuses it: a WARNING would only name the line the FATAL names
        {"the irrigation's part without a date line, its first line without its label",
         kBlocks + std::string("3 0\n0 0 0 (irrigation: river limit maxirrig per subbasin, tracer 0)\n"), {}},
        {"the land-use line without a date line after it",
         kBlocks + teval::LanduseStateLine({0, 7, 1, 1, 2020}, 60, {0, 0, 1, 1, 2020}),
         {}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        CapturedStream cs{dir};
        const std::string path = dir.write("storage.ftz_0", c.text);
        teval::StateDateCheck check;
        check.Check(cs.ds.get(), path, {0, 2, 2, 1, 2020}, 60, 60);
        const auto warnings = Entries(cs, 2);
        ASSERT_EQ(warnings.size(), c.said.empty() ? 0u : 1u) << c.what;
        for (const std::string& s : c.said)
            EXPECT_TRUE(Says(warnings, s)) << c.what << ": " << s << "\n" << warnings[0];
        if (c.said.empty()) continue;
        for (const std::string& s : {"the state file " + path, std::string("read as one without a date line")})
            EXPECT_TRUE(Says(warnings, s)) << c.what << ": " << s;
    }
}

TEST(StateDate, DamagedLinesAreRefused) {
    const std::string label = " (date of the last step: year, month, day, hour, minute; time step in minutes)\n";
    struct Case {
        const char* numbers;
        const char* said;
    } cases[] = {
        {"2020 1 2 7 0 sixty", "\"sixty\""},
        {"2020 1 2 7 0", "time step"},
        {"2020 13 2 7 0 60", "month of the last step = 13"},
        {"2020 1 2 7.5 0 60", "hour of the last step: \"7.5\" is not read: it is not a whole number; a whole number "
                              "is written in decimal digits as a word of its own"},
        {"2020 0x1 2 7 0 60", "month of the last step: \"0x1\" is not read: it is written in hexadecimal"},
        {"2020 1 2abc 7 0 60", "day of the last step: \"2abc\" is not read: text is glued to the number"},
        {"2020 1 2 7 nan 60", "minute of the last step: \"nan\" is not read: it is not a finite number"},
        {"2020 2 30 7 0 60", "30.2.2020 07:00 is no calendar date"},
        {"2021 2 29 7 0 60", "29.2.2021 07:00 is no calendar date"},
        {"2020 1 2 7 0 0", "time step = 0 min"},
        {"2020 1 2 7 0 1e300", "time step = 1e+300 min is outside its range (0, 527040] min"},
        {"1000000001 1 2 7 0 60", "year of the last step = 1000000001 is outside its range"},
        {"-1000000001 1 2 7 0 60", "year of the last step = -1000000001 is outside its range"},
        {"2020 1 2 7 0 60 1", "\"1\" follows the time step"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        CapturedStream cs{dir};
        teval::StateDate d;
        const std::string text = std::string(kBlocks) + c.numbers + label;
        EXPECT_MODEL_ERROR(teval::FindStateDate(cs.ds.get(), "./grids/storage.ftz_0", text, d), 71);
        const auto fatal = Entries(cs, 0);
        ASSERT_EQ(fatal.size(), 1u) << c.numbers;
        for (const std::string s : {"state file ./grids/storage.ftz_0", "line 11", c.said})
            EXPECT_TRUE(Says(fatal, s)) << c.numbers << ": " << s << "\n" << fatal[0];
    }
}

TEST(StateDate, ARunThatDoesNotContinueTheStateIsWarned) {
    struct Case {
        const char* what;
        ModelDate start;
        double step;
        std::vector<std::string> said;  // empty: no WARNING
    } cases[] = {
        {"the step after the state's", {0, 8, 2, 1, 2020}, 60, {}},
        {"6 hours early",
         {0, 2, 2, 1, 2020},
         60,
         {"holds the state after the step of 2.1.2020 07:00", "this run starts at 2.1.2020 02:00",
          "not at the step after it, 2.1.2020 08:00", "the 6 hours from 2.1.2020 02:00 run a second time",
          "taken as it is"}},
        {"6 hours late",
         {0, 14, 2, 1, 2020},
         60,
         {"this run starts at 2.1.2020 14:00", "not at the step after it, 2.1.2020 08:00",
          "the 6 hours from 2.1.2020 08:00 are run by neither"}},
        {"a spin-up state for the next year", {0, 8, 2, 1, 2021}, 60, {"the 366 days from 2.1.2020 08:00"}},
        {"another step", {0, 8, 2, 1, 2020}, 30, {"of a run of 60-minute steps, but this run has 30-minute steps"}},
        {"another step and date",
         {0, 2, 2, 1, 2020},
         30,
         {"60-minute steps, but this run has 30-minute steps", "this run starts at 2.1.2020 02:00"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        CapturedStream cs{dir};
        const std::string path = WriteStateFile(dir, "storage.ftz_0", kSplit, 60);
        teval::StateDateCheck check;
        check.Check(cs.ds.get(), path, c.start, c.step, 60);
        const auto warnings = Entries(cs, 2);
        ASSERT_EQ(warnings.size(), c.said.empty() ? 0u : 1u) << c.what;
        for (const std::string& s : c.said)
            EXPECT_TRUE(Says(warnings, s)) << c.what << ": " << s << "\n" << warnings[0];
    }
}

TEST(StateDate, FilesWithoutTheLineAreLeftToTheBlockReaders) {
    ScratchDir dir;
    CapturedStream cs{dir};
    teval::StateDateCheck older, missing;
    older.Check(cs.ds.get(), dir.write("storage.ftz_0", kBlocks), {0, 2, 2, 1, 2020}, 30, 30);
    missing.Check(cs.ds.get(), dir.file("storage.ftz_9"), {0, 2, 2, 1, 2020}, 30, 30);
    older.ExplainRefusal(cs.ds.get(), 71);
    missing.ExplainRefusal(cs.ds.get(), 71);
    cs.CloseAndRead();
    EXPECT_TRUE(testsupport::DiagnosticsEntries(cs.fileName, 2).empty());
    EXPECT_TRUE(testsupport::DiagnosticsEntries(cs.fileName, 0).empty());
}

TEST(StateDate, ARefusalOfAStateOfAnotherStepNamesItsStepAndDate) {
    struct Case {
        double runStep;
        int code;
        bool explained;
    } cases[] = {{30, 71, true}, {30, 72, true}, {30, 64, false}, {60, 71, false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = WriteStateFile(dir, "storage.ftz_0", kSplit, 60);
        teval::StateDateCheck check;
        check.Check(nullptr, path, {0, 8, 2, 1, 2020}, c.runStep, 60);
        CapturedStream cs{dir};
        check.ExplainRefusal(cs.ds.get(), c.code);
        const auto fatal = Entries(cs, 0);
        EXPECT_EQ(fatal.size(), c.explained ? 1u : 0u) << c.runStep << " " << c.code;
        EXPECT_EQ(Says(fatal, "the state file " + path +
                                  " was written by a run of 60-minute steps, the last of them "
                                  "2.1.2020 07:00; this run has 30-minute steps"),
                  c.explained)
            << c.runStep << " " << c.code;
    }
}

// The land-use parameters a run holds at its end: those of the day its last refresh filled them for,
// the day before the next step's wherever the run ended after the end of a day; the line says the day
// only where it is another.
TEST(LanduseDay, TheLineIsWrittenWhereAContinuingRunCannotTellTheDay) {
    struct Case {
        const char* what;
        ModelDate last;  // the last step of the run
        double step;
        ModelDate held;       // the day whose parameters it holds
        const char* numbers;  // of the line; null: none
    } cases[] = {
        {"ended on the split day", kSplit, 60, {0, 0, 1, 1, 2020}, nullptr},
        {"ended with the last step of a day", {0, 23, 2, 1, 2020}, 60, {0, 23, 2, 1, 2020}, nullptr},
        {"after a leap day", {0, 5, 1, 3, 2020}, 60, {0, 0, 29, 2, 2020}, nullptr},
        {"across the year", {0, 3, 1, 1, 2021}, 60, {0, 23, 31, 12, 2020}, nullptr},
        {"daily steps", {0, 0, 2, 1, 2020}, 1440, {0, 0, 2, 1, 2020}, nullptr},
        {"ended before the end of its first day", {0, 7, 1, 1, 2020}, 60, {0, 0, 1, 1, 2020}, "2020 1 1"},
        // steps stamped at their end refresh at 00 h for the day before: a run ending with the step of
        // 23 h holds those of two days before its next step's
        {"steps stamped at their end", {0, 23, 3, 1, 2020}, 60, {0, 0, 2, 1, 2020}, "2020 1 2"},
        {"no step of calendar date", {-1, -1, -1, -1, -1}, 60, {0, 0, 1, 1, 2020}, nullptr},
        {"no time step", {0, 7, 1, 1, 2020}, 0, {0, 0, 1, 1, 2020}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string line = teval::LanduseStateLine(c.last, c.step, c.held);
        EXPECT_EQ(line, c.numbers ? c.numbers + std::string(" (land use: the day whose parameters the run holds: "
                                                            "year, month, day)\n")
                                  : std::string())
            << c.what;
    }
}

TEST(LanduseDay, ARunThatContinuesTheStateTakesTheLineOrTheDayBefore) {
    const std::string line = teval::LanduseStateLine({0, 7, 2, 1, 2020}, 60, {0, 0, 2, 1, 2020});
    struct Case {
        const char* what;
        bool withLine;
        ModelDate last, start;
        double step;
        const char* day;  // d.m.y of the parameters taken; null: the run does not continue the state
    } cases[] = {
        {"the day before", false, kSplit, {0, 8, 2, 1, 2020}, 60, "1.1.2020"},
        {"the day before, at 00 h", false, {0, 23, 31, 12, 2019}, {0, 0, 1, 1, 2020}, 60, "31.12.2019"},
        {"the line's day", true, kSplit, {0, 8, 2, 1, 2020}, 60, "2.1.2020"},
        {"6 hours late", true, kSplit, {0, 14, 2, 1, 2020}, 60, nullptr},
        {"another step", false, kSplit, {0, 8, 2, 1, 2020}, 30, nullptr},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = dir.write("storage.ftz_0", kBlocks + (c.withLine ? line : std::string()));
        teval::AppendStateDate(nullptr, path, c.last, 60);
        teval::StateDateCheck check;
        check.Check(nullptr, path, c.start, c.step, 60);
        const ModelDate* d = check.LanduseDay();
        ASSERT_EQ(d != nullptr, c.day != nullptr) << c.what;
        if (d) {
            EXPECT_EQ(std::to_string(d->day) + "." + std::to_string(d->month) + "." + std::to_string(d->year), c.day)
                << c.what;
        }
    }
    // a file without the date line is continued by no run: the line is not taken
    ScratchDir dir;
    teval::StateDateCheck check;
    check.Check(nullptr, dir.write("storage.ftz_0", kBlocks + line), {0, 8, 2, 1, 2020}, 60, 60);
    EXPECT_EQ(check.LanduseDay(), nullptr);
}

TEST(LanduseDay, DamagedLinesAreRefused) {
    const std::string label = " (land use: the day whose parameters the run holds: year, month, day)\n";
    struct Case {
        const char* numbers;
        const char* said;
    } cases[] = {
        {"2020 1 first", "\"first\""},
        {"2020 1", "day of the land-use parameters"},
        {"2020 13 1", "month of the land-use parameters = 13"},
        {"2020 1 1.5", "day of the land-use parameters: \"1.5\" is not read: it is not a whole number"},
        {"2021 2 29", "29.2.2021 is no calendar date"},
        {"1000000001 1 1", "year of the land-use parameters = 1000000001 is outside its range"},
        {"2020 1 1 7", "\"7\" follows the day"},
        // a day the run that ended with the step of 2 January 07 h cannot hold: July's parameters
        // until midnight
        {"2020 7 1",
         "a run that ended with the step of 2.1.2020 07:00, of 60-minute steps ending 60 minutes after their time "
         "stamps (min_to_int_end), holds at its end the land-use parameters of a day from 1.1.2020 to 2.1.2020, not "
         "those of 1.7.2020: its last refresh, at the step of 1.1.2020 23:00, filled those of 1.1.2020"},
        {"2019 12 31", "of a day from 1.1.2020 to 2.1.2020, not those of 31.12.2019"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        CapturedStream cs{dir};
        const std::string path = dir.write("storage.ftz_0", kBlocks + (c.numbers + label));
        teval::AppendStateDate(nullptr, path, kSplit, 60);
        teval::StateDateCheck check;
        EXPECT_MODEL_ERROR(check.Check(cs.ds.get(), path, {0, 8, 2, 1, 2020}, 60, 60), 71);
        const auto fatal = Entries(cs, 0);
        ASSERT_EQ(fatal.size(), 1u) << c.numbers;
        for (const std::string& s :
             {"state file " + path + ", land-use line", std::string("line 11"), std::string(c.said)})
            EXPECT_TRUE(Says(fatal, s)) << c.numbers << ": " << s << "\n" << fatal[0];
    }
}

namespace {

// The day (counted from 1 January 1970) whose land-use parameters a run holds at the end of its step
// `last` that began with the step `first` (minutes as AbsoluteMinute counts them), its steps of `step`
// minutes ending `shift` minutes after their stamps: its start day, until a step that ends at midnight
// refreshes them for the day that ends there.
int64_t HeldDay(int64_t first, int64_t last, int64_t step, int64_t shift) {
    auto day = [](int64_t m) { return (m >= 0 ? m : m - 1439) / 1440; };
    int64_t held = day(first);
    for (int64_t t = first; t <= last; t += step)
        if (((t + shift) % 1440 + 1440) % 1440 == 0) held = day(t + shift - 1);
    return held;
}

}  // namespace

// The line's day is refused exactly where no run ending with the state's last step holds it, whatever
// the run's start: steps stamped at their start or end, steps whose ends never meet midnight, steps of
// a day or longer, a shift longer than the step.
TEST(LanduseDay, ALineIsTakenWhereARunOfTheStateCanHoldItsDay) {
    const int64_t base = AbsoluteMinute({0, 0, 1, 1, 2020});
    const std::pair<int64_t, int64_t> grids[] = {{60, 60}, {60, 0},  {60, 30},     {15, 15},   {15, 0},
                                                 {180, 0}, {90, 90}, {1440, 1440}, {1440, 0},  {2880, 2880},
                                                 {45, 45}, {60, 1440}, {60, 2880}, {7, 7}};
    for (const auto& [step, shift] : grids) {
        // the days held at each last step of the checked span, over every start up to 8 days before
        const int64_t from = base + 8 * 1440, to = from + 3 * 1440;
        std::map<int64_t, std::set<int64_t>> held;
        for (int64_t first = base; first <= to; first += step)
            for (int64_t last = first; last <= to; last += step) {
                if (last < from) continue;
                held[last].insert(HeldDay(first, last, step, shift));
            }
        for (const auto& [last, days] : held) {
            const teval::StateDate state{DateOfAbsoluteMinute(last), static_cast<double>(step)};
            const int64_t lastDay = last / 1440;
            for (int64_t d = lastDay - 6; d <= lastDay + 3; ++d) {
                const std::string why = teval::LanduseDayNotHeld(state, static_cast<double>(shift),
                                                                 DateOfAbsoluteMinute(d * 1440));
                ASSERT_EQ(why.empty(), days.count(d) == 1)
                    << step << "-minute steps, shift " << shift << ", last step " << last - lastDay * 1440
                    << " min into day " << lastDay << ", day " << d << ": " << why;
            }
        }
    }
}

// Between the blocks and the date line stand the irrigation part and the land-use line; a line no
// reader takes there is refused naming it.
TEST(StateDate, ALineAfterTheBlocksNoReaderTakesIsRefused) {
    const std::string part =
        "1 0 (irrigation: subbasins and tracers of the limits of the next step)\n"
        "0.5 (irrigation: river limit maxirrig per subbasin, tracer 0)\n"
        "0 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 0)\n"
        "2 (irrigation: cells whose amount goes on: row, column, mm per step)\n"
        "1 2 0.5\n2 5 4\n";
    const std::string landuse = teval::LanduseStateLine(kSplit, 60, {0, 0, 2, 1, 2020});
    const std::string near = " stands after the blocks, before the date line (line ";
    struct Case {
        const char* what;
        std::string tail;    // between the blocks and the date line
        std::string said;    // "": taken
    } cases[] = {
        {"the date line alone", "", ""},
        {"the land-use line", landuse, ""},
        {"the irrigation part and the land-use line", part + landuse, ""},
        // the part's reader refuses a count it cannot read
        {"cells of a count that cannot be read", "x (irrigation: cells whose amount goes on: row, column, mm per step)\n1 2 0.5\n", ""},
        {"the land-use line without its label", "2020 1 2\n",
         "line 11: \"2020 1 2\"" + near + "12), where only the irrigation part and the land-use line stand, each with "
         "its label: its three numbers read as the land-use line without its label \"(land use: the day whose "
         "parameters the run holds: year, month, day)\""},
        {"a line of three numbers after the part's cells", part + "2020 1 2\n",
         "line 17: \"2020 1 2\"" + near + "18)" + ", where only the irrigation part and the land-use line stand, each "
         "with its label: its three numbers read as a cell of the irrigation part beyond those that the count of line "
         "14 names, or as the land-use line without its label"},
        {"a stray line behind a blank line after the part", part + "\n2020 1 2\n", "line 18: \"2020 1 2\"" + near},
        {"a line of the water a reach owes", landuse + "3 0.0017088571780682765 (water owed by reach 3, mm per step)\n",
         "line 12: \"3 0.0017088571780682765 (water owed by reach 3, mm per step)\"" + near +
             "13), where only the irrigation part and the land-use line stand, each with its label: a line of the water "
             "a reach owes, whose place is the block [routing_model], after its descriptions' blocks"},
        {"a line of the water on its way to an inflow",
         "4 2.5 (water on its way to inflow 4, m3/s)\n",
         "line 11: \"4 2.5 (water on its way to inflow 4, m3/s)\"" + near +
             "12), where only the irrigation part and the land-use line stand, each with its label: a line of the water "
             "on its way to an internal inflow, whose place is the block [routing_model], after its descriptions' "
             "blocks"},
        {"a second land-use line", landuse + landuse, "line 12: \"2020 1 2 (land use: the day whose parameters the "
         "run holds: year, month, day)\"" + near + "13), where only the irrigation part and the land-use line stand, "
         "each with its label: a second land-use line, after that of line 11, which is the one read"},
        {"text", "end of run 7\n", "line 11: \"end of run 7\"" + near + "12)" + ", where only the irrigation part "
         "and the land-use line stand, each with its label: no reader takes it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        CapturedStream cs{dir};
        const std::string path = dir.write("storage.ftz_0", kBlocks + c.tail);
        teval::AppendStateDate(nullptr, path, kSplit, 60);
        if (c.said.empty()) {
            teval::CheckLinesAfterBlocks(cs.ds.get(), path);
            EXPECT_TRUE(Entries(cs, 0).empty());
            continue;
        }
        EXPECT_MODEL_ERROR(teval::CheckLinesAfterBlocks(cs.ds.get(), path), 71);
        const auto fatal = Entries(cs, 0);
        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_TRUE(Says(fatal, "error in state file " + path + ", " + c.said)) << fatal[0];
    }
    // without the date line the lines are the date check's to warn of
    ScratchDir dir;
    CapturedStream cs{dir};
    teval::CheckLinesAfterBlocks(cs.ds.get(), dir.write("storage.ftz_0", kBlocks + std::string("2020 1 2\n")));
    EXPECT_TRUE(Entries(cs, 0).empty());
}
