// The routing model's section: its values in reading order, the two readings of the routing
// descriptions and their syntax, the records the irrigation takes, the observed discharge around the
// start, the routed-discharge and tracer tables, and every failure of the set-up with its code.
#include "routing/abflussmodell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/routing/routing_fixture.h"

using routingtest::Basin;
using routingtest::kChannel;

// The unedited Basin is the baseline that the edited control files further down are read against.
// Subbasins are addressed by index, not by code: 10, 20 and 30 are the indexes 1, 2 and 3, so a
// list with one entry per subbasin has four entries and its slot 0 belongs to no subbasin.
TEST(RoutingModel, SectionDescriptionsAndRecordsOfTheExample) {
    Basin b;
    auto m = b.MakeOk();
    // A fatal check, because with any other method the pointers and descriptions used below may
    // not exist; with method 0, for one, the hand-over pointers are null.
    ASSERT_EQ(m->GetMethod(), 2);
    EXPECT_EQ(m->RoutingActive(), 1);
    EXPECT_EQ(m->QMin(), 1);
    EXPECT_EQ(m->QMax(), 5000);
    EXPECT_EQ(m->Intervals(), 30);
    EXPECT_EQ(m->SubIntervals(), 4);
    EXPECT_EQ(m->RoutedDischargeFile(), "qrouted.zon");
    // Built from the two descriptor pairs "10 1" and "30 2": code 10 is index 1 and takes column
    // 1, code 30 is index 3 and takes column 2. Subbasin 20 has no pair, so its entry keeps 0,
    // which stands for no comparison.
    EXPECT_EQ(m->ObservedColumn(), (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(m->RSquareOffset(), 0);
    EXPECT_EQ(m->DischargeUnit(), 0);
    EXPECT_EQ(m->UseObserved(), 1);

    // the eight counts, one entry each
    for (const char* line :
         {"number inbetween areas (routings)    : 1\n", "number tributaries  total      (OL)  : 2\n",
          " - flowing into another at the end   : 2\n", " - flowing into another at the start : 0\n",
          "so the total of routingchannels is   : 2\n", "number of inflows              (ZL)  : 1\n",
          "number of abstractions         (AL)  : 0\n", "number reservoirs              (SP)  : 0\n",
          "reading routing description 1\n"})
        EXPECT_NE(b.Console().find(line), std::string::npos) << line;

    // Descriptions and channels are both counted from 1, so a count of 1 makes Description(1) the
    // only valid one. The check is fatal because the next line dereferences that pointer.
    ASSERT_EQ(m->DescriptionCount(), 1);
    const routingclass& d = *m->Description(1);
    EXPECT_EQ(d.Code(), 30);
    // The two OL entries and the ZL inflow share one channel list. The tributaries come first,
    // then the inflow, so channel 3 carries the inflow code 1 and not a subbasin code.
    EXPECT_EQ(d.ChannelCount(), 3);
    EXPECT_EQ(d.GetChannel(1).code, 10);
    EXPECT_EQ(d.GetChannel(2).code, 20);
    EXPECT_EQ(d.GetChannel(3).code, 1);
    EXPECT_EQ(d.GetChannel(1).length, 5000);
    // ZL 1 is declared as "constant 0.5", so its value is known at the set-up, before a step has
    // been routed.
    EXPECT_EQ(d.InflowValue(0, 1), 0.5);
    EXPECT_EQ(d.BasinArea(), 10);

    // the irrigation's records: tributaries 10 and 20 (indexes 1, 2) flow into 30 (index 3), whose
    // relative area becomes its whole catchment
    const RoutingTargetRecord* t = m->GetRoutingTarget();
    // The record comes as a plain pointer that is null when the routing is switched off, so it is
    // checked before its lists are read.
    ASSERT_NE(t, nullptr);
    // Order lists the indexes of the tributaries in reading order from slot 1 and fills up with 0.
    // Target is read by tributary index: slots 1 and 2 both hold 3, the index of subbasin 30, and
    // slot 3 holds 0 because the outlet flows nowhere. Descriptions holds the number of a
    // subbasin's own description, here 1 for index 3 only.
    EXPECT_EQ(t->Order, (std::vector<int>{0, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(t->Target, (std::vector<int>{0, 3, 3, 0}));
    EXPECT_EQ(t->Descriptions, (std::vector<int>{0, 0, 0, 1}));
    const ReleaseRecord* a = m->GetAbfrel();
    ASSERT_NE(a, nullptr);
    // Slot 0 carries the area of the whole basin, 10 km2. The outlet's description has the same
    // area, so its share is 10 / 10 = 1.0, which the next line expects in slot 3.
    EXPECT_EQ(a->RelativeArea[0], 10);
    EXPECT_DOUBLE_EQ(a->RelativeArea[3], 1.0);
    EXPECT_EQ(a->Factor, (std::vector<double>{1, 1, 1, 1}));
    double** river = m->GetMaxIrrig();
    double** reservoirs = m->GetMaxIrrigFromReservoirs();
    ASSERT_NE(river, nullptr);
    ASSERT_NE(reservoirs, nullptr);
    // Both arrays are addressed as [0][index], for the slots 0 to 3. At the set-up the river and
    // the reservoirs have nothing to offer to the irrigation yet.
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(river[0][i] + reservoirs[0][i], 0);

    // table files in the working directory, the routed-discharge table's head in the output directory
    for (const char* f : {"wq_table.001", "wq_table.002", "wq_tabZL.001"})
        EXPECT_FALSE(b.File(f).empty()) << f;
    const std::string head = b.File("output/qrouted.zon");
    EXPECT_NE(head.find("routed discharge [mm per subbasin] "), std::string::npos) << head;

    // the flow arrays: water only, subbasins and the inflow slot, sub-intervals 0..4
    ASSERT_EQ(m->Flows().channelStorage.size(), 1u);
    // Five slots: slot 0, the three subbasins and one more for the single inflow. A further ZL
    // entry would lengthen the array.
    EXPECT_EQ(m->Flows().channelStorage[0].size(), 5u);
    ASSERT_EQ(m->Flows().subIntervalFlow[0].size(), 5u);
    // The five entries come from four sub-intervals plus the state at the start of the step, entry
    // 0. The expected size follows the "4" in the section's third line.
    EXPECT_EQ(m->Flows().subIntervalFlow[0][4].size(), 5u);
    const int lakeInput = m->PrecOnLakesIndex();
    // Index 0 is what a switched-off routing returns for no entry, so it must be ruled out before
    // the registry is read at this index and its Name is dereferenced.
    ASSERT_GT(lakeInput, 0);
    EXPECT_EQ(*b.registry[lakeInput].Name, "PrecOnLakes");
    EXPECT_EQ(m->MaxStorageElementCount(), d.GetChannel(1).table.elementCount);

    // The index was copied to a local before this call and the registry belongs to the Basin, so
    // the entry can still be looked up afterwards. Releasing the module has to give its registry
    // entry back, or the place would stay taken for other modules.
    m->DeleteModule();
    EXPECT_TRUE(b.registry[lakeInput].IsFree());
    EXPECT_NE(b.Console().find("deleting module routing_model"), std::string::npos);
}

// Every whole number of the section and its descriptions is read by the one rule: written with a zero
// fraction, an exponent or a sign it is the same value.
TEST(RoutingModel, WholeNumbersHoweverTheyAreWritten) {
    Basin b;
    // 3e1 has to give 30 intervals and 4.0 has to give 4 sub-intervals, the same numbers as in the
    // unedited section. The edits are made before MakeOk, which does the set-up from them.
    b.Replace("1 5000 30 4   qmin", "1 5000 3e1 4.0   qmin");
    b.Replace("qrouted.zon 2001 ", "qrouted.zon 2.001e3 ");
    // Three notations in one edit: a sign on the count, an exponent and a zero fraction in the
    // first pair, and a zero fraction on the second code. The resulting column list must not
    // differ from that of "2", "10 1" and "30 2".
    b.Replace("2       column descriptors\n10 1\n30 2 ", "+2      column descriptors\n1e1 1.0\n30.0 2 ");
    b.Replace("0       offset", "0.0     offset");
    // The codes inside the descriptions go through the same rule as the section's own lines: 3e1
    // is TG 30, 10.0 is OL 10, 2e1 is OL 20 and +1 is ZL 1. The channel codes checked below are
    // therefore the baseline's 10, 20 and 1.
    b.Replace("TG 30 (", "TG 3e1 (");
    b.Replace("OL 10 (", "OL 10.0 (");
    b.Replace("OL 20 (", "OL 2e1 (");
    b.Replace("ZL 1 inflow", "ZL +1 inflow");
    auto m = b.MakeOk();
    EXPECT_EQ(m->Intervals(), 30);
    EXPECT_EQ(m->SubIntervals(), 4);
    EXPECT_EQ(m->ObservedColumn(), (std::vector<int>{0, 1, 0, 2}));
    ASSERT_EQ(m->DescriptionCount(), 1);
    const routingclass& d = *m->Description(1);
    EXPECT_EQ(d.Code(), 30);
    EXPECT_EQ(d.GetChannel(1).code, 10);
    EXPECT_EQ(d.GetChannel(2).code, 20);
    EXPECT_EQ(d.GetChannel(3).code, 1);
    // a group's members after its "&"
    Basin g;
    // The search text ends with "OL 20 (", so the new head takes over the channel values that
    // followed OL 20 and the group has a full set. "1.0e1" becomes the code of the group and "+20"
    // its only member; the first code is not repeated in the member list.
    g.Replace("OL 10 (" + std::string(kChannel) + ")\nOL 20 (", "SUMTRIB 1.0e1&+20 (");
    auto grouped = g.MakeOk();
    EXPECT_EQ(grouped->Description(1)->GetChannel(1).members, (std::vector<int>{20}));
}

// The model holds a window of 21 rows around the start: 10 before it, the start itself and 10
// after it. Row 10 is thus the current step, and column c of the file is found at rows[r][c],
// counted from 1.
TEST(RoutingModel, ObservedDischargeAroundTheStart) {
    Basin b;
    auto m = b.MakeOk();
    const ObservedRows& rows = m->GetObservedRows();
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(m->ObservedColumnCount(), 2);
    EXPECT_EQ(m->EndOfFileCount(), 0);
    // row 10 the start's record, rows 11..20 the ten after, rows 0..9 copies of row 10
    for (int r = 10; r <= 20; ++r) {
        // The fixture's series rises by 0.01 per row: the first column goes from 0 in row 10 to
        // 0.1 in row 20, the second from 1 to 1.1. A window shifted by one row would fail in each
        // of the eleven rows.
        EXPECT_DOUBLE_EQ(rows[r][1], 0.01 * (r - 10)) << r;
        EXPECT_DOUBLE_EQ(rows[r][2], 1 + 0.01 * (r - 10)) << r;
    }
    // Whole rows are compared, so each slot must be copied. At the start there is no earlier step
    // to fill these ten rows from, and the start's record stands in for them.
    for (int r = 0; r < 10; ++r) EXPECT_EQ(rows[r], rows[10]);
    // Ten rows past the start have been read by now, up to hour 10, but the reader's date still
    // stands at the start, hour 0.
    EXPECT_EQ(m->ReaderDate().year, 2020);
    EXPECT_EQ(m->ReaderDate().hour, 0);
    EXPECT_NE(b.Console().find("looking for starting date in observed.dat"), std::string::npos);
}

TEST(RoutingModel, ObservedDischargeEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(Basin&)> edit;
        // Here eof is the expected EndOfFileCount: the window rows behind the end of the file each
        // add one. The column count is that of the file, not the number of descriptors.
        int eof, columns;
        std::vector<int> observedColumn;
        std::function<void(const ObservedRows&)> rows;
    };
    // In the first case the pair "30 3" asks for a third column of a file with two. Entry 3 of the
    // column list falls back to 0 while subbasin 10 keeps its column, so a bad column costs one
    // comparison and not the set-up.
    const std::vector<Case> cases{
        {"a column beyond the file's is no comparison",
         [](Basin& b) { b.Replace("30 2    last pair", "30 3    last pair"); }, 0, 2, {0, 1, 0, 0}, nullptr},
        {"the file ends five records after the start: the rows behind it observe nothing",
         [](Basin& b) {
             b.observed = "observed\nYY MM DD HH Q10 Q30\n";
             // Hours 0 to 5 give six records. They fill the rows 10 to 15, and rows 16 to 20 find
             // no record: five ends of file.
             for (int h = 0; h < 6; ++h) b.observed += "2020 1 1 " + std::to_string(h) + " 2 3\n";
         },
         5, 2, {0, 1, 0, 2},
         [](const ObservedRows& rows) {
             // Row 15 is the last with data, hour 5 being five rows after the start in row 10.
             // From the next row on, -9999 marks a value that was not observed.
             EXPECT_EQ(rows[15][1], 2);
             for (int r = 16; r <= 20; ++r) EXPECT_EQ(rows[r][1], -9999) << r;
         }},
        {"the start is not in the file", [](Basin& b) { b.start.year = 2021; }, 12, 2, {0, 1, 0, 2},
         [](const ObservedRows& rows) { EXPECT_EQ(rows[10][2], -9999); }},
        {"two-digit years are 19xx", [](Basin& b) {
             // The start is moved to 1995 so that "95" in the file can match it; the row of "94"
             // lies before the start and is passed over. Two of the three records fall in the
             // window, in rows 10 and 11, which leaves rows 12 to 20 without data: nine ends of
             // file.
             b.start.year = 1995;
             b.observed = "observed\nYY MM DD HH Q10 Q30\n94 12 31 23 1 1\n95 1 1 0 4 5\n95 1 1 1 6 7\n";
         },
         9, 2, {0, 1, 0, 2}, [](const ObservedRows& rows) {
             // Column 2 of the record "95 1 1 0 4 5". The 5 shows that the start was found at the
             // second data row and not at the first, which holds 1 in both columns.
             EXPECT_EQ(rows[10][2], 5);
             EXPECT_EQ(rows[11][2], 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Basin for each case, since the edits change its texts and would otherwise add up
        // from case to case.
        Basin b;
        c.edit(b);
        auto m = b.MakeOk();
        EXPECT_EQ(m->EndOfFileCount(), c.eof);
        EXPECT_EQ(m->ObservedColumnCount(), c.columns);
        EXPECT_EQ(m->ObservedColumn(), c.observedColumn);
        // The comparison stays switched on in all four cases, even where the start is not found. A
        // file that is there keeps it on; a file that does not exist switches it off.
        EXPECT_EQ(m->UseObserved(), 1);
        // A case without a check of its own passes nullptr, and calling an empty std::function
        // would throw.
        if (c.rows) c.rows(m->GetObservedRows());
    }
}

TEST(RoutingModel, MissingObservedFileRoutesWithoutComparison) {
    Basin b;
    // The replacement keeps the rest of the line, so only the file name changes and the lines
    // behind it are read as before.
    b.Replace("observed.dat   observed", "not_there.dat  observed");
    auto m = b.MakeOk();
    EXPECT_EQ(m->UseObserved(), 0);
    EXPECT_EQ(m->EndOfFileCount(), 10);
    // No window is built without a file, so a caller has to ask UseObserved before it indexes the
    // rows.
    EXPECT_TRUE(m->GetObservedRows().empty());
    EXPECT_NE(b.Console().find(
                  "error opening not_there.dat\nRouting will be done without comparison to observed discharge data!"),
              std::string::npos);
    m.reset();  // it writes to the stream until its release
    const std::string diag = b.cs.CloseAndRead();
    // The levels fall in severity as the number grows: 0 is a FATAL entry and 2 a WARNING. The
    // missing file is told at level 3, and the next check makes sure that nothing in the run was
    // fatal.
    EXPECT_NE(diag.find("level=\"3\" description= \"error opening not_there.dat"), std::string::npos);
    EXPECT_EQ(diag.find("level=\"0\""), std::string::npos);
}

TEST(RoutingModel, DischargeUnitGivesTheTableTitle) {
    struct Case {
        const char* unit;
        const char* title;
    };
    // A unit that is not known, 7, is no reason to refuse the set-up. The number is kept as it was
    // given and only the title says "unknown measure". "1.0" has to give the same title as "1".
    for (const Case& c : {Case{"0", "routed discharge [mm per subbasin] "}, Case{"1", "routed discharge [ m3 per sec ] "},
                          Case{"1.0", "routed discharge [ m3 per sec ] "}, Case{"7", "routed discharge (unknown measure)"}}) {
        Basin b;
        // The unit is the third switch of its section, so the two lines before it have to stay in
        // place for it to be read as the unit.
        b.outputInterval = std::string("[output_interval]\n24 lines\n1 warnings\n") + c.unit + " unit\n60 shift\n";
        auto m = b.MakeOk();
        // std::stoi stops at the decimal point, so the expected value for "1.0" is 1.
        EXPECT_EQ(m->DischargeUnit(), std::stoi(c.unit));
        EXPECT_NE(b.File("output/qrouted.zon").find(c.title), std::string::npos) << c.unit;
        // The setter is called after the head of the table has been written, so it is checked
        // through the getter alone.
        m->SetDischargeUnit(1);
        EXPECT_EQ(m->DischargeUnit(), 1);
    }
}

TEST(RoutingModel, SwitchedOffItReadsTwoValuesAndHandsNothingOver) {
    Basin b;
    // The section's third line becomes the words "not read". With the method on, a third line
    // without its four values is refused with code 17, so a set-up that succeeds shows that
    // reading stopped after the method and the time step.
    b.Replace("2       method\n60      time step\n1 5000 30 4", "0       method\n60      time step\nnot read");
    auto m = b.MakeOk();
    EXPECT_EQ(m->GetMethod(), 0);
    // The four hand-over pointers are null and not empty records. Code that takes them has to test
    // them first.
    EXPECT_EQ(m->GetMaxIrrig(), nullptr);
    EXPECT_EQ(m->GetMaxIrrigFromReservoirs(), nullptr);
    EXPECT_EQ(m->GetRoutingTarget(), nullptr);
    EXPECT_EQ(m->GetAbfrel(), nullptr);
    EXPECT_EQ(m->PrecOnLakesIndex(), 0);
    EXPECT_EQ(m->DescriptionCount(), 0);
    EXPECT_FALSE(testsupport::FileExists(b.dir.file("output/qrouted.zon")));
    // Both calls have to work without any of the arrays or the registry entry that an active
    // routing sets up, since a caller may run through them whatever the method is.
    m->InitLakes();
    m->DeleteModule();
}

TEST(RoutingModel, TracerTablesAndDecayFactors) {
    Basin b;
    b.SetTracers(2);
    auto m = b.MakeOk();
    // per step and per sub-interval, 2^(-t / T1/2) for the radioactive tracer, no decay otherwise
    EXPECT_NEAR(m->StepDecay()[1], std::exp2(-(60.0 / 1440) / 10), 1e-9);
    // The step is 60 min and is split into 4 sub-intervals of 15 min; the division by 1440 turns
    // minutes into days, and the half-life is 10 days. The factor is about 0.99928 per
    // sub-interval and 0.99712 per step, which is the product of the four sub-interval factors.
    EXPECT_NEAR(m->SubIntervalDecay()[1], std::exp2(-(15.0 / 1440) / 10), 1e-9);
    // Tracers are counted from 1 as well. The second one does not decay, and a factor of exactly 1
    // leaves its amount unchanged when multiplied in.
    EXPECT_EQ(m->StepDecay()[2], 1);
    EXPECT_EQ(m->SubIntervalDecay()[2], 1);
    EXPECT_NE(b.File("output/chlrouti.sta").find("tracer concentration for tracer 1 (chl) "), std::string::npos);
    EXPECT_NE(b.File("output/trirouti.sta").find("tracer concentration for tracer 2 (tri) "), std::string::npos);
    m->DeleteModule();
    // With tracers the module may hold more than the one entry of the water, so the whole registry
    // is gone through and not a single index.
    for (int i = 0; i < b.s.LinkCount; ++i) EXPECT_TRUE(b.s.Links[i].IsFree());
}

// A control file that the set-up refuses: the edit, the code and a piece of the FATAL entry.
struct Refusal {
    const char* name;
    // Runs on a fresh Basin before the set-up and changes its texts or settings. A refusal should
    // come from one edit alone, so that the code and the text can be traced to it.
    std::function<void(Basin&)> edit;
    int code;
    // Only a piece of the message, compared as it stands with its line breaks. An "@" in it is a
    // placeholder, because the path of the control file is known only when the test runs.
    const char* text;
};

void ExpectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        c.edit(b);
        // The table's codes are all positive, so a status that the set-up left untouched cannot
        // pass for one of them.
        int status = -1;
        auto m = b.Make(status);
        EXPECT_EQ(status, c.code) << b.Console();
        // "@": the test's control file
        std::string text = c.text;
        // Only the first "@" is replaced, so a text may name the control file once. A text without
        // one is searched as it is.
        if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, b.s.ControlFile);
        EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
        // The model has to go before the stream is closed, as it writes to the stream for as long
        // as it exists.
        m.reset();
        const std::string diag = b.cs.CloseAndRead();
        // The search above shows that the message reached the console. This one shows that the
        // diagnostics file holds an entry of level 0, so the refusal was not told as a mere
        // warning.
        EXPECT_NE(diag.find("level=\"0\""), std::string::npos) << "a FATAL entry";
    }
}

TEST(RoutingModel, RefusedSectionValues) {
    // Makes an edit of the section's third line. The first word of its trailing comment belongs to
    // the search text, so a replacement may drop or keep it: "1 5000 30   qmin" leaves a word
    // where the fourth number should be. The inner lambda copies only the pointer, which is enough
    // because the arguments are string literals.
    auto line3 = [](const char* to) { return [to](Basin& b) { b.Replace("1 5000 30 4   qmin", to); }; };
    ExpectRefusals({
        {"no section", [](Basin& b) { b.Replace("[routing_model]", "[routing]"); }, 17,
         "error in control file, [routing_model]; (EOF)not found!"},
        {"method 9", [](Basin& b) { b.Replace("2       method", "9       method"); }, 17,
         "error in control file, section [routing_model], its first line: method = 9 is outside its range 0, 1 or 2"},
        {"method -1", [](Basin& b) { b.Replace("2       method", "-1      method"); }, 17,
         "method = -1 is outside its range 0, 1 or 2"},
        {"three values on line 3", line3("1 5000 30   qmin"), 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found"},
        // line 11 of the test's control file is the section's third line
        {"qMin 0", line3("0 5000 30 4"), 17,
         "error in control file, section [routing_model], line 11 of @: qMin = 0 l/s/km2 is outside its range [1e-06, "
         "inf) l/s/km2"},
        {"qMin negative", line3("-2 5000 30 4"), 17, "qMin = -2 l/s/km2 is outside its range"},
        // the channels' slowest travel times grow without bound as qMin falls: the initial routing passes too
        {"qMin below its bound", line3("9.9e-7 5000 30 4"), 17, "qMin = 9.9e-07 l/s/km2 is outside its range"},
        {"qMin far below its bound", line3("1e-9 5000 30 4"), 17, "qMin = 1e-09 l/s/km2 is outside its range"},
        {"qMax below qMin", line3("10 5 30 4"), 17, "line 11 of @: qMin = 10 is above qMax = 5 (qMin <= qMax)"},
        {"qMin glued to a word", line3("1x 5000 30 4"), 17, "line 11 of @: qMin: \"1x\" is not a number"},
        // whole numbers by the one rule: a fraction, a value beyond the integer, hexadecimal and glued text refused
        {"fractional intervals", line3("1 5000 2.5 4"), 17,
         "line 11 of @: intervals of a water-level/discharge table: \"2.5\" is not read: it is not a whole number; a "
         "whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"fractional sub-intervals", line3("1 5000 30 0.5"), 17,
         "line 11 of @: sub-intervals of a step: \"0.5\" is not read: it is not a whole number"},
        {"hexadecimal sub-intervals", line3("1 5000 30 0x2A"), 17,
         "sub-intervals of a step: \"0x2A\" is not read: it is written in hexadecimal"},
        {"sub-intervals with text glued to them", line3("1 5000 30 7abc"), 17,
         "sub-intervals of a step: \"7abc\" is not read: text is glued to the number"},
        {"sub-intervals beyond the integer", line3("1 5000 30 1e12"), 17,
         "sub-intervals of a step = 1e+12 is outside its range [1, 6200000]"},
        {"a fractional statistics code", [](Basin& b) { b.Replace("qrouted.zon 2001", "qrouted.zon 2001.5"); }, 17,
         "line 12 of @: statistics code of the routed-discharge table: \"2001.5\" is not read: it is not a whole "
         "number"},
        {"a fractional descriptor column", [](Basin& b) { b.Replace("10 1\n", "10 1.5\n"); }, 17,
         "line 15 of @: column of a column descriptor: \"1.5\" is not read: it is not a whole number"},
        {"a fractional TG code", [](Basin& b) { b.Replace("TG 30", "TG 30.5"); }, 17,
         "line 18 of @, routing description 1: TG code: \"30.5\" is not read: it is not a whole number"},
        {"a fractional OL code", [](Basin& b) { b.Replace("OL 20", "OL 20.5"); }, 17,
         "line 20 of @, routing description 1 (TG 30): OL or SUMTRIB code (and each code behind &): \"20.5\" is not "
         "read: it is not a whole number"},
        {"a fractional SUMTRIB member", [](Basin& b) { b.Replace("OL 20", "SUMTRIB 20&10.5"); }, 17,
         "OL or SUMTRIB code (and each code behind &): \"10.5\" is not read: it is not a whole number"},
        {"an inflow code with text glued to it", [](Basin& b) { b.Replace("ZL 1", "ZL 1st"); }, 17,
         "ZL code: \"1st\" is not read: text is glued to the number"},
        {"an extern inflow's fractional row", [](Basin& b) { b.Replace("constant 0.5", "extern inflow.dat 1.5 5"); }, 17,
         "ZL extern: row of the start search: \"1.5\" is not read: it is not a whole number"},
        {"an abstraction code beyond the integer",
         [](Basin& b) { b.Replace("end of the descriptions", "AL 3e9 = extern a.txt 0 0.5 10 mm\nend"); }, 44,
         "AL code = 3000000000 is outside its range [-2147483648, 2147483647]"},
        {"a fractional abstraction code",
         [](Basin& b) { b.Replace("end of the descriptions", "AL 1.5 = extern a.txt 0 0.5 10 mm\nend"); }, 17,
         "line 22 of @: AL code: \"1.5\" is not read: it is not a whole number"},
        {"a fractional discharge unit",
         [](Basin& b) { b.outputInterval = "[output_interval]\n24 lines\n1 warnings\n0.5 unit\n60 shift\n"; }, 17,
         "third switch of [output_interval] (unit of the routed discharge): \"0.5\" is not read: it is not a whole "
         "number"},
        {"no intervals", line3("1 5000 0 4"), 17,
         "intervals of a water-level/discharge table = 0 is outside its range [1, 10000000]"},
        {"no sub-intervals", line3("1 5000 30 0"), 17, "sub-intervals of a step = 0 is outside its range [1, 6200000]"},
        // counts whose arrays alone would take more than a count may ask for
        {"intervals beyond the memory of a count", line3("1 5000 10000001 4"), 17,
         "intervals of a water-level/discharge table = 10000001 is outside its range [1, 10000000]"},
        {"sub-intervals beyond the memory of a count", line3("1 5000 30 1000000000"), 17,
         "sub-intervals of a step = 1000000000 is outside its range [1, 6200000]"},
        {"statistics file without code",
         [](Basin& b) { b.Replace("qrouted.zon 2001", "qrouted.zon x"); }, 17,
         "line 12 of @: statistics code of the routed-discharge table: \"x\" is not read: it is not a number"},
        {"descriptor count", [](Basin& b) { b.Replace("2       column", "two     column"); }, 17,
         "line 14 of @: number of column descriptors: \"two\" is not read: it is not a number"},
        {"negative descriptor count", [](Basin& b) { b.Replace("2       column", "-1      column"); }, 17,
         "line 14 of @: number of column descriptors = -1 is outside its range [0, 2147483647]"},
        {"descriptor code", [](Basin& b) { b.Replace("10 1\n", "x 1\n"); }, 17,
         "line 15 of @: subbasin code of a column descriptor: \"x\" is not read: it is not a number"},
        {"descriptor column", [](Basin& b) { b.Replace("10 1\n", "10 x\n"); }, 17,
         "line 15 of @: column of a column descriptor: \"x\" is not read: it is not a number"},
        {"descriptor code outside the ranking", [](Basin& b) { b.Replace("10 1\n", "11 1\n"); }, 17,
         "line 15 of @: there is no subbasin with code 11 for column indexing in routing model"},
        {"negative descriptor code", [](Basin& b) { b.Replace("10 1\n", "-10 1\n"); }, 17,
         "there is no subbasin with code -10 for column indexing"},
        {"negative column", [](Basin& b) { b.Replace("10 1\n", "10 -1\n"); }, 17,
         "line 15 of @: column of a column descriptor = -1 is outside its range [0, 2147483647]"},
        {"offset", [](Basin& b) { b.Replace("0       offset", "x       offset"); }, 17,
         "steps before the comparison sums begin: \"x\" is not read: it is not a number"},
        {"negative offset", [](Basin& b) { b.Replace("0       offset", "-1      offset"); }, 17,
         "line 17 of @: steps before the comparison sums begin = -1 steps is outside its range [0, 2147483647] steps"},
        {"no unit in [output_interval]",
         [](Basin& b) { b.outputInterval = "[output_interval]\n24 lines\n1 warnings\nnone\n"; }, 17,
         "section [output_interval], line 6 of @: third switch of [output_interval] (unit of the routed discharge): "
         "\"none\" is not read: it is not a number"},
        {"a channel value that is no number", [](Basin& b) { b.Replace("l = 5000 a = 3)\nOL 20", "l = 5000 a = x)\nOL 20"); },
         17,
         "section [routing_model], line 19 of @, OL 10 of routing description 1 (TG 30): catchment area of the "
         "channel (value 10): \"x)\" is not a number"},
        {"a channel value missing at the end", [](Basin& b) { b.Replace("a = 3)\nZL", "a = )\nZL"); }, 17,
         "OL 20 of routing description 1 (TG 30): catchment area of the channel (value 10): \")\" is not a number"},
        {"a channel value missing at the end of the section", [](Basin& b) { b.Replace("a = 3)\nend", "a =\nend"); },
         17,
         "error in control file, catchment area of the channel (value 10) of routing description 1 (TG 30): no number "
         "behind its \"=\""},
        {"a constant inflow without value", [](Basin& b) { b.Replace("constant 0.5", "constant zero"); }, 17,
         "line 21 of @, ZL 1 of routing description 1 (TG 30): ZL constant inflow: \"zero\" is not a number"},
        {"the area factor", [](Basin& b) { b.Replace("factor = 1)", "factor = one)"); }, 17,
         "line 18 of @, routing description 1 (TG 30): TG area factor: \"one)\" is not a number"},
        {"an area factor of 0", [](Basin& b) { b.Replace("factor = 1)", "factor = 0)"); }, 17,
         "line 18 of @, routing description 1 (TG 30): TG area factor = 0 is outside its range (0, inf)"},
        {"a negative catchment area", [](Basin& b) { b.Replace("(area = 10,", "(area = -10,"); }, 17,
         "TG catchment area = -10 km2 is outside its range [0, inf) km2"},
        {"a negative constant inflow", [](Basin& b) { b.Replace("constant 0.5", "constant -0.5"); }, 17,
         "line 21 of @, ZL 1 of routing description 1 (TG 30): ZL constant inflow = -0.5 m3/s is outside its range "
         "[0, 1000000000] m3/s"},
        // "V0 = 30 000" was read as 30: a second number is no value of its key
        {"two numbers for a channel value", [](Basin& b) { b.Replace("OL 10 (k = 0.5 kf", "OL 10 (k = 0 5 kf"); }, 17,
         "line 19 of @, OL 10 of routing description 1 (TG 30): storage constant of the main channel (value 1): "
         "\"0 5\" is not a number"},
        {"two numbers for the catchment area", [](Basin& b) { b.Replace("(area = 10,", "(area = 10 000,"); }, 17,
         "TG catchment area: \"10 000,\" is not a number"},
        {"a negative storage constant", [](Basin& b) { b.Replace("OL 10 (k = 0.5 kf", "OL 10 (k = -0.5 kf"); }, 17,
         "line 19 of @, OL 10 of routing description 1 (TG 30): storage constant of the main channel (value 1) = "
         "-0.5 h is outside its range [0, inf) h"},
        {"a negative flood-plain width", [](Basin& b) { b.Replace("OL 10 (k = 0.5 kf = 2 b = 10 bf = 40", "OL 10 (k = 0.5 kf = 2 b = 10 bf = -40"); },
         17, "width of the flood plain (value 4) = -40 m is outside its range [0, inf) m"},
        {"a negative length", [](Basin& b) { b.Replace("l = 5000 a = 3)\nOL 20", "l = -5000 a = 3)\nOL 20"); }, 17,
         "length (value 9) = -5000 m is outside its range [0, inf) m"},
        {"a negative roughness", [](Basin& b) { b.Replace("OL 10 (k = 0.5 kf = 2 b = 10 bf = 40 d = 1.5 m = 30", "OL 10 (k = 0.5 kf = 2 b = 10 bf = 40 d = 1.5 m = -30"); },
         17, "roughness of the main channel (value 6) = -30 m^(1/3)/s is outside its range [0, inf)"},
        // without them the file would be read from its first row and first value column
        {"an extern inflow's row that is no number",
         [](Basin& b) { b.Replace("constant 0.5", "extern inflow.dat x 5"); }, 17,
         "the inflow ZL 1 of routing description 1 (TG 30): \"extern\" needs a file name, the row"},
        {"an extern inflow without row and column",
         [](Basin& b) { b.Replace("constant 0.5", "extern inflow.dat"); }, 17,
         "the inflow ZL 1 of routing description 1 (TG 30): \"extern\" needs a file name"},
    });
}

TEST(RoutingModel, RefusedDescriptions) {
    // The code tells which part of a description is refused: 38 for two readings that disagree, 40
    // for a line that is too long, 41 for subbasins and tributaries, 42 for inflows, 37 for an
    // inflow's file, 44 for abstractions and 35 for reservoirs. The same mistake gives a different
    // code by its place: an unknown mode is 42 behind ZL and 44 behind AL.
    ExpectRefusals({
        {"two descriptor pairs on one line: the second reading skips the first description",
         [](Basin& b) { b.Replace("10 1\n30 2    last pair\n", "10 1 30 2    both pairs\n"); }, 38,
         "the second reading of the routing descriptions found 0 descriptions, 0 OL, 0 SUMTRIB, 0 &, 0 ZL, 0 AL, "
         "0 SP, the first reading 1 descriptions, 2 OL, 0 SUMTRIB, 0 &, 1 ZL, 0 AL, 0 SP."},
        {"a keyword in the head", [](Basin& b) { b.Replace("(area = 10,", "(COLD area = 10,"); }, 38,
         "entry OL number 3 of routing description 1 (TG 30) not found behind the head of the description"},
        {"a line of 2399 characters", [](Basin& b) { b.Replace("OL 20 (", "OL 20 (" + std::string(2380, ' ')); }, 40,
         "string is too long (max. 2400 chars):\nOL 20 ("},
        {"TG outside the ranking", [](Basin& b) { b.Replace("TG 30", "TG 31"); }, 41, "there is no subbasin with code 31"},
        {"negative TG", [](Basin& b) { b.Replace("TG 30", "TG -30"); }, 41, "there is no subbasin with code -30"},
        {"TG without code", [](Basin& b) { b.Replace("TG 30", "TG x"); }, 41,
         "the subbasin code behind TG of routing description 1 cannot be read"},
        {"OL outside the ranking", [](Basin& b) { b.Replace("OL 20", "OL 21"); }, 41,
         "there cant be a tributary with code 21 for no subbasin (according to zones)\n"},
        {"negative OL", [](Basin& b) { b.Replace("OL 20", "OL -20"); }, 41, "tributary with code -20 for no subbasin"},
        {"OL into itself", [](Basin& b) { b.Replace("OL 20", "OL 30"); }, 41,
         "subbasin 30: code of tributary 2 (30) is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
         "subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
        {"SUMTRIB outside the ranking", [](Basin& b) { b.Replace("OL 20", "SUMTRIB 22&10"); }, 41,
         "there cant be a tributary with code 22 for no subbasin (according to zones)"},
        {"SUMTRIB into itself", [](Basin& b) { b.Replace("OL 20", "SUMTRIB 30&10"); }, 41,
         "code of tributary 2 (30) is equal to subbasin code!"},
        {"SUMTRIB member outside the ranking", [](Basin& b) { b.Replace("OL 20", "SUMTRIB 20&-4"); }, 41,
         "there cant be a tributary with code -4 for no subbasin (according to zones)\n"},
        {"SUMTRIB member into itself", [](Basin& b) { b.Replace("OL 20", "SUMTRIB 20&30"); }, 41,
         "code of tributary 2 (30) is equal to subbasin code!"},
        // a subbasin flows into one outlet: routed twice, its water would count twice
        {"a tributary twice", [](Basin& b) { b.Replace("OL 20 (", "OL 10 ("); }, 41,
         "routing description 1 (TG 30): subbasin 10 is a tributary of subbasin 30 already"},
        {"a group member routed as a tributary too", [](Basin& b) { b.Replace("OL 20", "SUMTRIB 20&10"); }, 41,
         "subbasin 10 is a tributary of subbasin 30 already"},
        {"a subbasin with two descriptions",
         [](Basin& b) { b.Replace("end of the descriptions", "TG 30 (area = 10, factor = 1)\nend"); }, 41,
         "routing description 2 (TG 30): subbasin 30 has a routing description already (number 1)"},
        {"descriptions in a cycle",
         [](Basin& b) {
             // TG 30 already takes in subbasin 10, and the added TG 10 takes in subbasin 30. Each
             // would need the other's outflow first, so no order of routing exists. Both
             // descriptions are valid when looked at alone; only the two together are refused.
             b.Replace("end of the descriptions", "TG 10 (area = 3, factor = 1)\nOL 30 (" + std::string(kChannel) +
                                                      ")\nend");
         },
         41, "the routing descriptions of [routing_model] form a cycle: subbasin 10 -> 30 -> 10."},
        {"inflow code above the inflows", [](Basin& b) { b.Replace("ZL 1", "ZL 2"); }, 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
         "routing_model"},
        {"inflow code 0", [](Basin& b) { b.Replace("ZL 1", "ZL 0"); }, 42,
         "inflow code 0 in routing description 1 (TG 30): inflow codes run from 1"},
        {"negative inflow code", [](Basin& b) { b.Replace("ZL 1", "ZL -1"); }, 42, "inflow code -1 in routing"},
        {"an inflow code twice", [](Basin& b) { b.Replace("OL 20 (", "ZL 1 = intern ("); }, 42,
         "inflow code 1 in routing description 1 (TG 30) is given twice in [routing_model]"},
        {"an inflow mode with a capital", [](Basin& b) { b.Replace("constant 0.5", "Constant 0.5"); }, 42,
         "the modus \"Constant\" is not supported for inflow 1"},
        {"an inflow file that does not exist", [](Basin& b) { b.Replace("constant 0.5", "extern inflow.dat 5 5"); },
         37, "error opening inflow.dat for inflow 1"},
        {"an abstraction of an unknown mode",
         [](Basin& b) { b.Replace("end of the descriptions", "AL 1 = pumping out.txt 0 0.5 10 mm\nend"); }, 44,
         "the modus \"pumping\" is not supported for abstraction 1"},
        {"two abstractions with one code",
         [](Basin& b) {
             // The file names differ on purpose: the two entries clash by their code alone.
             b.Replace("end of the descriptions", "AL 1 = extern a.txt 0 0.5 10 mm\nAL 1 = extern b.txt 0 0.5 10 mm\nend");
         },
         44, "abstraction code 1 in routing description 1 (TG 30) is given twice in [routing_model]"},
        {"a capital word that holds AL", [](Basin& b) { b.Replace("end of the descriptions", "FINAL REMARK\nend"); },
         44, "the code behind AL in routing description TG 30 cannot be read"},
        {"a reservoir without concentrations",
         [](Basin& b) { b.Replace("end of the descriptions", "SP 1 file = r.txt V0 = 0\nend"); }, 35,
         "for reservoir 1: no \"C0 =\" found!"},
    });
}

TEST(RoutingModel, SectionAsTheLastLinesOfTheFile) {
    // the end of the file ends the last description, with or without the last line's end
    for (const char* end : {")\n", ")"}) {
        // The text that is replaced begins with the closing bracket of the last channel, so the
        // file ends either with ")" and a line end or directly with ")".
        SCOPED_TRACE(end);
        Basin b;
        b.Replace(")\nend of the descriptions\n", end);
        auto m = b.MakeOk();
        ASSERT_EQ(m->DescriptionCount(), 1);
        const routingclass& d = *m->Description(1);
        ASSERT_EQ(d.ChannelCount(), 3);
        EXPECT_EQ(d.InflowValue(0, 1), 0.5);
        // The area is the last value in the file. Reading it as 3 shows that the final characters
        // are not lost when no further line follows.
        EXPECT_EQ(d.GetChannel(3).area, 3);
    }
}

TEST(RoutingModel, AColumnDescriptorBehindTheCountIsWarned) {
    // the pair is taken for the R-square offset, and the offset's line ends the descriptions before they begin
    Basin b;
    // With a count of 1 only "10 1" is read as a pair. "30 2    last pair" is then taken for the
    // offset, with the value 30, and the real offset line lands where the descriptions should
    // begin.
    b.Replace("2       column descriptors\n", "1       column descriptors\n");
    // Make is used and not MakeOk because the outcome of the set-up is not the point here. What
    // has to appear is the warning that names the line, its new meaning and the count that would
    // fit.
    int status = -1;
    auto m = b.Make(status);
    EXPECT_NE(b.Console().find("control file, section [routing_model], line 16 of " + b.dir.file("run.ctl.intern") +
                               ": \"30 2    last pair\" is read as the R-square offset, not as one more column "
                               "descriptor: the count 1 names 1 column descriptor; make it 2"),
              std::string::npos)
        << b.Console();
}

TEST(RoutingModel, RefusedSetUp) {
    ExpectRefusals({
        {"no free registry entry for PrecOnLakes",
         [](Basin& b) {
             // Names each entry from the first free one up to the limit, so that the search for a
             // free place finds nothing when the model asks for its lake input.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; ++i) b.registry[i].Name = "taken";
         },
         12, "no more free grids in memory, (max. 1000)!"},
        {"tracers without their table",
         [](Basin& b) {
             // A count without a table is the plainest mismatch of the two. It has to be refused
             // before a tracer's name or half-life is looked up in the table.
             b.s.TracerCount = 2;
             b.s.TracerTable = nullptr;
         },
         103, "the tracer table of routing_model holds fewer than its 2 tracers"},
        {"an observed row that is no row",
         [](Basin& b) { b.observed = "observed\nYY MM DD HH Q10 Q30\n2020 01 01 xx 1 2\n"; }, 203,
         "error analysing or reading observed.dat at row 3 or before \n(e.g. due to wrong formatting or wrong number "
         "of columns or start date not found)"},
        {"an observed row that is no row further down",
         [](Basin& b) { b.observed += "2020 01 01 15 1 x\n"; }, 203, "error analysing or reading observed.dat at row"},
        // a file that holds no series is no file "that cannot be opened": it ends the set-up
        {"an observed file that is a directory",
         [](Basin& b) {
             // The name exists but is a directory. That must not be mixed up with a missing file,
             // after which the routing goes on without comparison.
             std::filesystem::create_directories(b.dir.file("gauges"));
             b.Replace("observed.dat   observed", "gauges   observed");
         },
         203, "error analysing or reading gauges at row 0 or before \n(e.g. due to wrong formatting or wrong number of "
              "columns or start date not found): it is a directory"},
        {"an empty observed file", [](Basin& b) { b.observed.clear(); }, 203,
         "error analysing or reading observed.dat at row 0 or before \n(e.g. due to wrong formatting or wrong number "
         "of columns or start date not found): it holds no data row (empty, or its head lines only)"},
        {"an observed file of its head lines only", [](Basin& b) { b.observed = "observed\nYY MM DD HH Q10 Q30\n"; },
         203, "error analysing or reading observed.dat at row 2 or before \n(e.g. due to wrong formatting or wrong "
              "number of columns or start date not found): it holds no data row (empty, or its head lines only)"},
        // the search for the start and the rows read ahead at the set-up see the order of the rows
        {"observed rows before the start swapped",
         [](Basin& b) {
             const std::string rows = "2019 12 31 22 0.5 1.5\n2019 12 31 23 0.6 1.6\n";
             // If the fixture's rows change and the text is no longer found, replace throws for
             // the position npos, so the case cannot pass without its edit having been made.
             b.observed.replace(b.observed.find(rows), rows.size(), "2019 12 31 23 0.6 1.6\n2019 12 31 22 0.5 1.5\n");
         },
         36, "error comparing dates in observed.dat (line 4):\n     read: 2019.12.31, 22:0 h,\nafter the row of "
             "2019.12.31, 23:0 h: the rows follow one another in time (a row given twice or out of order)"},
        {"an observed row given twice within the first ten steps",
         [](Basin& b) { b.observed.replace(b.observed.find("2020 01 01 4 "), 12, "2020 01 01 3"); }, 36,
         "error comparing dates in observed.dat (line 9):\n     read: 2020.1.1, 3:0 h,\nafter the row of 2020.1.1, "
         "3:0 h"},
    });
}

TEST(RoutingModel, DescriptionSyntax) {
    // a description over several lines, an entry's values running on into the next line
    Basin b;
    // Three entries become two lines. The group's last value, "a = 6", stands in the second line
    // in front of the inflow, so neither the end of a line nor the missing closing bracket may end
    // an entry.
    b.Replace("OL 10 (" + std::string(kChannel) + ")\nOL 20 (" + kChannel + ")\nZL 1 inflow = constant 0.5 (" +
                  kChannel + ")\n",
              "SUMTRIB 10&20(k = 0.5 kf = 2 b = 10 bf = 40 d = 1.5 m = 30 mf = 15 s = 0.002 l = 7000\n"
              "a = 6 ZL 1 inflow = intern (k = 1 kf = 1 b = 1 bf = 1 d = 1 m = 1 mf = 1 s = 0.01 l = 100 a = 1)\n");
    // With a count of 0 the pair lines have to go too, as the line after the count is read as the
    // offset at once.
    b.Replace("2       column descriptors\n10 1\n30 2    last pair\n", "0       column descriptors\n");
    auto m = b.MakeOk();
    ASSERT_EQ(m->DescriptionCount(), 1);
    const routingclass& d = *m->Description(1);
    ASSERT_EQ(d.ChannelCount(), 2);
    // The group is a single channel: its first code is the channel's code and the other one a
    // member. With the inflow that makes two channels, where the two OL entries of the baseline
    // made three.
    EXPECT_EQ(d.GetChannel(1).code, 10);
    EXPECT_EQ(d.GetChannel(1).members, (std::vector<int>{20}));
    // a value at the end of a line stays apart from the first characters of the next
    EXPECT_EQ(d.GetChannel(1).length, 7000);
    EXPECT_EQ(d.GetChannel(1).area, 6);
    EXPECT_EQ(d.GetChannel(2).code, 1);
    EXPECT_EQ(d.InflowMode(1), kInflowIntern);
    // Sharing a channel does not merge the subbasins for the irrigation: indexes 1 and 2 each get
    // the target 3, as they do with two OL entries.
    EXPECT_EQ(m->GetRoutingTarget()->Target, (std::vector<int>{0, 3, 3, 0}));
    // the tributaries in reading order: the group's first code, then its member
    EXPECT_EQ(m->GetRoutingTarget()->Order, (std::vector<int>{0, 1, 2, 0, 0, 0, 0}));
    // The first 84 characters are compared, which end with the "s" behind "outlet of". They are
    // enough to show that the title names both subbasins of the group.
    EXPECT_EQ(b.File("wq_table.001").substr(0, 84),
              "waterlevel-discharge-table for the channel of subbasins 10 and 20 to the outlet of s");
}

TEST(RoutingModel, ACommentAtTheEndOfADescriptionLineNamingAnotherDescriptionIsAComment) {
    // TG 20 takes back what TG 30, routed after it, abstracts: each line says so in a comment
    Basin b;
    // ZL 2 and AL 2 are joined by their code: what AL 2 takes out in TG 30 comes back as inflow 2
    // in TG 20. The words "TG 30" and "TG 20" in brackets stand behind complete entries and must
    // not open another description.
    b.Replace("TG 30 (area = 10, factor = 1)\n",
              "TG 20 (area = 3, factor = 1)\nZL 2 back = intern (" + std::string(kChannel) +
                  ") (back from TG 30)\nTG 30 (area = 10, factor = 1)\nAL 2 = intern 0 1 0.001 m3/s (back to TG 20)\n");
    // This comment names three keywords at once. If they were counted, the description would gain
    // an OL and an SP entry, and the counts checked below would not hold.
    b.Replace("OL 20 (" + std::string(kChannel) + ")", "OL 20 (" + std::string(kChannel) + ") (from TG 20, OL and SP none)");
    std::unique_ptr<abflussmodellklasse> m = b.MakeOk();
    ASSERT_EQ(m->DescriptionCount(), 2);
    const routingclass& upper = *m->Description(1);
    const routingclass& lower = *m->Description(2);
    EXPECT_EQ(upper.Code(), 20);
    // The counts stand in the order OL, SUMTRIB, "&", ZL, AL, SP. The upper description has its
    // one inflow only; the lower one has two tributaries, one inflow and one abstraction.
    EXPECT_EQ(upper.Counts(), (teval::routing::EntryCounts{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(upper.InflowMode(1), kInflowIntern);
    EXPECT_EQ(upper.GetChannel(1).area, 3);
    EXPECT_EQ(lower.Code(), 30);
    EXPECT_EQ(lower.Counts(), (teval::routing::EntryCounts{2, 0, 0, 1, 1, 0}));
    ASSERT_EQ(lower.AbstractionCount(), 1);
    EXPECT_EQ(lower.AbstractionCode(1), 2);
    std::vector<std::vector<double>> q(1, std::vector<double>(4, 0.5));
    // The model is given row pointers into q, so q and rows are kept alive and are not resized
    // until the module has been deleted. The row has four values because slot 0 comes before the
    // three subbasins.
    std::vector<double*> rows{q[0].data()};
    m->SetRunoffInput(rows.data());
    m->InitRouting();
    // TG 30 takes in OL 20 and has to be routed after TG 20, so the water that AL 2 abstracts is
    // not there yet when inflow 2 needs it. The order cannot be turned round, and the inflow's
    // code is listed as fed late.
    EXPECT_EQ(m->InflowsFedLate(), (std::vector<int>{2}));
    m->DeleteModule();
}

// Channel values of 0 (and a slope below 0) take their defaults, with a WARNING; the storage constants
// of 0 take 0.01 h quietly; values outside the range a basin holds are warned once per item.
TEST(RoutingModel, ChannelValuesOf0AreRoutedWithTheDefaultsAndAWarning) {
    Basin b;
    // All values but the depth d are set to 0 or, for the slope, below it. Depth keeps 1.5, so the
    // warnings expected below can be told apart by their value numbers 3, 4 and 6 to 10.
    b.Replace("OL 10 (" + std::string(kChannel),
              "OL 10 (k = 0 kf = 0 b = 0 bf = 0 d = 1.5 m = 0 mf = 0 s = -0.01 l = 0 a = 0");
    // These values are positive and can be routed, but look like a wrong unit: 9000 h is above the
    // 8760 h of a year of 365 days, and a roughness of 0.03 lies below the lower bound of 1.
    b.Replace("OL 20 (" + std::string(kChannel),
              "OL 20 (k = 9000 kf = 9000 b = 10 bf = 40 d = 1.5 m = 0.03 mf = 0.05 s = 2 l = 5000 a = 3");
    auto m = b.MakeOk();
    const auto& c = m->Description(1)->GetChannel(1);
    // The defaults replace the values in the channel itself, so later code that divides by a
    // length or an area does not meet a 0.
    EXPECT_EQ(c.length, 1);
    EXPECT_EQ(c.area, 1e-6);
    EXPECT_EQ(c.storageHoursMain, 0.01);
    const std::string console = b.Console();
    // Seven texts for seven replaced values. The two storage constants are missing from the list
    // because their 0.01 h is set without a warning.
    for (const char* text : {"width of the main channel (value 3) is 0; the channel is routed with 0.1 m in its place",
                             "width of the flood plain (value 4) is 0",
                             "roughness of the main channel (value 6) is 0",
                             "roughness of the flood plain (value 7) is 0",
                             "slope (value 8) is -0.01",
                             "length (value 9) is 0; the channel is routed with 1 m in its place",
                             "catchment area of the channel (value 10) is 0"})
        EXPECT_TRUE(testsupport::HasDiagnosticsEntry(
            b.cs.fileName, 2, std::string("[routing_model], routing description 1 (TG 30), channel OL 10: the ") + text))
            << text << "\n" << console;
    // a storage constant above a year, a Manning n where a Strickler coefficient belongs, a slope in percent:
    // one WARNING per item, naming the first
    const std::string at = "control file, section [routing_model], line 20 of " + b.s.ControlFile +
                           ", OL 20 of routing description 1 (TG 30): ";
    for (const std::string& text :
         {at + "storage constant of the main channel (value 1) = 9000 h is outside the range a basin holds, (-inf, "
               "8760] h: is its unit right?",
          at + "storage constant of the flood plain (value 2) = 9000 h",
          at + "roughness of the main channel (value 6) = 0.03 m^(1/3)/s is outside the range a basin holds, [1, inf)",
          at + "roughness of the flood plain (value 7) = 0.05", at + "slope (value 8) = 2 is outside the range"})
        EXPECT_TRUE(testsupport::HasDiagnosticsEntry(b.cs.fileName, 2, text)) << text << "\n" << console;
    // "channel OL 20:" is the wording of the warnings on defaults. Its absence shows that the
    // unusual values of OL 20 are told but not replaced.
    EXPECT_EQ(console.find("channel OL 20:"), std::string::npos);
}

TEST(RoutingModel, ChannelValuesAndMembersAcrossEntries) {
    struct Case {
        const char* name;
        std::string entries;
        // Takes the place of all entries of TG 30, the inflow included; the head of the
        // description stays.
        int channel;
        std::vector<int> members;
        double area;
    };
    const std::string ol = std::string("OL 20 (") + kChannel + ")\n";
    // In the last case the group has nine values and its tenth, the area, comes from the next "="
    // in the text. That is "k = 0.5" of the OL 20 entry, hence the expected area of 0.5. The group
    // is looked up as channel 2 there, since the OL entry is placed before it. In the second case
    // the member's number ends at the "k" that is glued to it.
    for (const Case& c : std::vector<Case>{
             // written with blanks around "&" the group has no members
             {"blanks around &", "SUMTRIB 10 & 20 k = 1 kf = 1 b = 1 bf = 1 d = 1 m = 1 mf = 1 s = 1 l = 1 a = 2\n", 1,
              {}, 2},
             {"members up to k", "SUMTRIB 10&20k = 1 kf = 1 b = 1 bf = 1 d = 1 m = 1 mf = 1 s = 1 l = 1 a = 2\n", 1,
              {20}, 2},
             // fewer than ten values: the rest comes from the "=" signs of the entry after it
             {"nine values", "SUMTRIB 10 k = 1 kf = 1 b = 1 bf = 1 d = 1 m = 1 mf = 1 s = 1 l = 1\n" + ol, 2, {}, 0.5},
         }) {
        SCOPED_TRACE(c.name);
        Basin b;
        const std::size_t from = b.routing.find("OL 10");
        const std::size_t to = b.routing.find("end of the descriptions");
        // Cut by position and not by a fixed text: everything from the first OL up to the closing
        // line is exchanged.
        b.routing.replace(from, to - from, c.entries);
        auto m = b.MakeOk();
        ASSERT_EQ(m->DescriptionCount(), 1);
        EXPECT_EQ(m->Description(1)->GetChannel(c.channel).members, c.members);
        EXPECT_EQ(m->Description(1)->GetChannel(c.channel).area, c.area);
    }
}

// The routing's step and its initial passes are told at the set-up where they are estimated above
// 10 s: 100 sub-channels and flow indexes with three tracers cost 3.92 us a sub-interval.
TEST(RoutingCosts, StepAndInitialPassesWarnedAboveTheBound) {
    // The bounds follow from 3.92 us per sub-interval. 2551020 of them take just under 10 s and
    // 2551021 just over. A pass of 4 sub-intervals takes 15.68 us, so 637755 passes stay just
    // below 10 s and 637756 exceed it. In the last case 10 passes of a 10 s step add up to about
    // 100 s.
    struct Case {
        const char* name;
        int subIntervals;
        long long passes;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a step at the bound", 2551020, 0, {}},
        {"a step past it",
         2551021,
         0,
         {"a step of routingmodel may take about 10 s with 1 thread: [routing_model] sub-intervals of a step = "
          "2551021 over 100 sub-channels and flow indexes of the channels, for the water and 3 tracers, 10 s of it; "
          "fewer sub-intervals make it shorter"}},
        {"the passes at the bound", 4, 637755, {}},
        {"the passes past it",
         4,
         637756,
         {"the initial routing of routingmodel may take about 10 s with 1 thread: the slowest travel times of the "
          "channels add up to 12 h, 637756 passes of a time step of 60 min, each of [routing_model] sub-intervals of "
          "a step = 4 over 100 sub-channels"}},
        {"both", 2551021, 10, {"a step of routingmodel may take about 10 s", "the initial routing of routingmodel may "
                                                                            "take about 100 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is called directly, without a Basin, because a set-up with millions of
        // sub-intervals would be costly to run. The directory is declared before the stream and so
        // is destroyed after it.
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs(dir);
        teval::routing::TellRoutingCosts(cs.ds.get(), "routingmodel", 100, c.subIntervals, 3, c.passes, 12, 60);
        // Called only to close the stream, so that the entries are complete in the file before
        // they are read back; the returned text is not needed.
        cs.CloseAndRead();
        const std::vector<std::string> warnings = testsupport::DiagnosticsEntries(cs.fileName, 2);
        // A fatal check, because the loop uses one index for both lists. It also covers the cases
        // at the bound, where no warning at all is allowed.
        ASSERT_EQ(warnings.size(), c.warnings.size());
        // The entries are compared in order, the step's warning before that of the initial passes.
        // The expected text goes through the stream's own PrepareText, because the file holds
        // texts in that form and a raw text might not be found.
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_NE(warnings[i].find(diagnostics_stream::PrepareText(c.warnings[i])), std::string::npos) << warnings[i];
    }
}
