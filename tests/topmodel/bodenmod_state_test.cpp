// The soil model's block of the state file: a run continued from it, the comparison of the stored
// set-up with the control file, and every failure of writing and reading it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "tests/topmodel/topmodel_basin.h"

using namespace topmodeltest;

namespace {

// Two subbasins, flow-time zones up to 3, rain on every step.
BasinSpec Rainy() {
    // The flow times fall into zones of 3600 s: 100 lies in zone 1, 4000 in zone 2 and 9000 in
    // zone 3. Subbasin 1 therefore reaches zone 3, while subbasin 2, with 200, 300 and 5000,
    // reaches only zone 2.
    BasinSpec b;
    b.zones = Rows{{1, 1, 1, 2}, {1, 1, 2, 2}};
    b.index = Rows{{4, 5, 6, 7}, {5, 6, 7, 8}};
    b.weights = Rows{{1, 0.5, 1.5, 1}, {0.8, 1.2, 1, 0.7}};
    // Keep "flow_times" first: tests below change it through grids[0].
    b.grids = {{"flow_times", Rows{{100, 4000, 9000, 200}, {3000, 7300, 300, 5000}}},
               {"snowstorage_solid", Rows{{0, 20, 20, 0}, {20, 0, 0, 20}}}};
    // The state tests search the block for this value as "0.1\t0.1\t(anfdefi", one field for each
    // subbasin. Changing it means changing those texts and the expected messages too.
    b.soil.SDini = "0.1";
    b.soil.Pgrenz = "2";
    b.soil.QDsnow = "0.3";
    b.soil.method = 2;
    b.soil.alpha = "0.05";
    b.soil.QBBini = "0.4";
    return b;
}

// Writes the six state grids of the model beside the control file, with all digits.
void WriteStateGrids(Basin& b) {
    // The two arrays run in parallel: files[g] is the file stem for the grid names[g]. CopyState
    // lists the same six stems, so a grid added here has to be added there as well.
    const char* const files[6] = {"sd", "suz", "sif", "sbia", "nfkia", "ssp"};
    const char* const names[6] = {"saturation_deficite",    "unsaturated_zone_storage", "interflow_storage",
                                  "inaktive_soil_moisture", "inaktive_field_capacity",  "saturated_soil_partition"};
    for (int g = 0; g < 6; ++g) {
        double** grid = b.Grid(names[g]);
        // The model's grids count rows and columns from 1, while Rows counts from 0, hence the r -
        // 1 when a row is filled.
        Rows rows(2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) rows[r - 1].push_back(grid[r][c]);
        b.dir.write(std::string(files[g]) + ".asc", AsciiGrid(rows));
    }
}

// Hands the six grid files and the given block text to another basin. WriteStateGrids must have
// run on the source, and the target must not have been set up yet, because its set-up is what
// reads these files.
void CopyState(Basin& from, Basin& to, const std::string& state) {
    for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
        std::filesystem::copy_file(from.dir.file(std::string(g) + ".asc"), to.dir.file(std::string(g) + ".asc"),
                                   std::filesystem::copy_options::overwrite_existing);
    to.dir.write("state.txt", state);
}

// The block with the last field of the first queue record cut off.
std::string WithoutFifthField(std::string block) {
    // Goes to the line after the heading of zone 1, which is the first queue record of subbasin 1.
    const std::size_t line = block.find("\n", block.find("(zone 1 and maxzeit)")) + 1;
    const std::size_t comment = block.find(" (zoneFZT", line);
    // comment is the position of the blank before "(zoneFZT", so the search starts one character
    // earlier to find the blank in front of the last value. A record "1 0 1 0.5 2 (zoneFZT"
    // becomes "1 0 1 0.5 (zoneFZT".
    const std::size_t last = block.rfind(' ', comment - 1);
    block.erase(last, comment - last);
    return block;
}

// The block with the values of the first line that holds label replaced.
std::string ValuesOn(std::string block, const std::string& label, const std::string& to) {
    // Everything from the start of the line up to the label is replaced, so the new text has to
    // supply all values of that line. Callers pass the label with its leading blank, which keeps
    // the values separated from it. The label must occur in the block.
    const std::size_t end = block.find(label);
    const std::size_t line = block.rfind('\n', end) + 1;
    return block.replace(line, end - line, to);
}

// The block a run of three rainy steps leaves behind (empty when the run fails).
std::string BlockOfARainyRun() {
    Basin first(Rainy());
    // ASSERT_EQ cannot be used in a function that returns a value. The failure is recorded here,
    // and the empty string lets the calling test stop with its own ASSERT_FALSE.
    EXPECT_EQ(first.status, 0) << first.Console();
    if (first.status != 0) return "";
    first.Step(3);
    first.model->SetFlag(1);
    // The block is written during DeleteModule, so the file can only be read after this call.
    first.model->DeleteModule();
    return testsupport::ReadFile(first.dir.file("state.txt"));
}

// Replaces the first occurrence only. A text that is not found counts as a test failure; otherwise
// a changed block format would leave a case undamaged without anyone noticing why.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

}  // namespace

// Runs one model with changing rain, keeps its queues, direct runoff and mean deficits in local
// variables, and lets it write its block. A second model is then set up from these files and has
// to hold the same state before its first step.
TEST(TopmodelState, ARunContinuesFromItsBlock) {
    Basin first(Rainy());
    ASSERT_EQ(first.status, 0) << first.Console();
    // The check for peak.asc further down depends on the run reaching its end date within the 24
    // steps.
    first.model->SetEndDate(2020, 1, 1, 24, 0);
    // The fixed seed repeats the same rain on each run of the test. The exact numbers do not
    // matter, since the second model is compared with what the first one ended with.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 10);
    double** P = first.Grid("precipitation");
    for (int step = 0; step < 24; ++step) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) P[r][c] = u(rng);
        first.Step();
    }
    // what the run ends with
    std::vector<std::vector<FlowTimeZoneRecord>> queues;
    // Subbasins are numbered from 1, so element 0 stays unused.
    double QD[3] = {0, 0, 0}, sum[3] = {0, 0, 0}, weight[3] = {0, 0, 0};
    for (int k = 1; k <= 2; ++k) {
        // The queue is copied, because the model is taken down before the comparison.
        queues.push_back(first.model->GetQueue(k));
        QD[k] = first.model->GetQD(k);
        EXPECT_GT(QD[k], 0);
    }
    double** SD = first.Grid("saturation_deficite");
    double** W = first.Grid("RelCellArea");
    double** zones = first.Grid("zonegrid_soilmodel");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            const int k = static_cast<int>(zones[r][c]);
            // Builds the mean deficit of each subbasin weighted by relative cell area, sum(W * SD)
            // / sum(W). The second model has to arrive at this mean from the grid it reads.
            sum[k] += W[r][c] * SD[r][c];
            weight[k] += W[r][c];
        }
    // The grids have to be written before DeleteModule, which gives them back.
    WriteStateGrids(first);
    first.model->SetFlag(1);
    first.model->DeleteModule();
    const std::string block = testsupport::ReadFile(first.dir.file("state.txt"));
    // rfind with position 0 can only match at the very start, so this tests how the block begins
    // without fixing the rest of it.
    EXPECT_EQ(block.rfind("[soil_model]\n2 (number of subasins)\n1\t2\t(code)\n20\t20\t(m:\trecession constant)\n", 0),
              0u)
        << block;
    // the peak flows are written once, at the end
    EXPECT_TRUE(testsupport::FileExists(first.dir.file("peak.asc")));

    BasinSpec spec = Rainy();
    // With 1 the state grids are read from their files too, which is why CopyState has to supply
    // them. The tests on damaged blocks use 2 and get by with state.txt alone.
    spec.soil.readControl = 1;
    // The set-up is held back until the files of the first run are in place.
    Basin second(spec, false);
    CopyState(first, second, block);
    second.Make();
    ASSERT_EQ(second.status, 0) << second.Console();
    for (int k = 1; k <= 2; ++k) {
        const auto& q = second.model->GetQueue(k);
        const auto& was = queues[static_cast<std::size_t>(k) - 1];
        ASSERT_EQ(q.size(), was.size());
        // The records are compared byte for byte, so a value that lost even its last digit on the
        // way through the text file would fail. The comparison starts at zone 1 and leaves element
        // 0 out.
        for (std::size_t z = 1; z < q.size(); ++z)
            EXPECT_EQ(std::memcmp(&q[z], &was[z], sizeof q[z]), 0) << k << " " << z;
        EXPECT_EQ(second.model->GetQD(k), QD[k]) << k;
        // the deficit from the grid, the delayed baseflow from its start value
        EXPECT_NEAR(second.model->GetSDmean(k), sum[k] / weight[k], 1e-12 * std::fabs(sum[k] / weight[k])) << k;
        EXPECT_EQ(second.model->GetQBB(k), 0.4);
    }
}

TEST(TopmodelState, TheBlockBeginsTheFileUnlessABlockCameBefore) {
    for (bool begun : {false, true}) {
        Basin b(Rainy());
        ASSERT_EQ(b.status, 0) << b.Console();
        // An older file is put in place first. If no block came before, the soil block replaces
        // this content; if one did, the soil block is appended after it.
        b.dir.write("state.txt", "[routing_model]\nrouting block\n\n");
        b.model->SetStateFileBegun(begun);
        b.model->SetFlag(1);
        b.model->DeleteModule();
        const std::string text = testsupport::ReadFile(b.dir.file("state.txt"));
        EXPECT_EQ(text.rfind(begun ? "[routing_model]\nrouting block\n\n[soil_model]\n" : "[soil_model]\n", 0), 0u)
            << text;
    }
}

// Each case damages the stored block, changes the control file, or does neither, and then sets up
// a model that compares the two. Code 0 means that the difference is accepted; the other codes end
// the set-up with the given message.
TEST(TopmodelState, StoredSetUpAgainstTheControlFile) {
    const std::string block = BlockOfARainyRun();
    ASSERT_FALSE(block.empty());
    struct Case {
        const char* what;
        std::string state;
        std::function<void(BasinSpec&)> change;
        int code;
        const char* message;
        const char* at = nullptr;  // text on the line of the damaged value, when the message names it
    };
    // Both texts hold the values of subbasins 1 and 2 and then the start of the label. Replacing
    // them damages the value of one subbasin and leaves the other intact.
    const std::string sdini = "0.1\t0.1\t(anfdefi";
    const std::string rueck = "0\t0\t(rueck";
    // A stored 0.1000001 passes against 0.1, while 0.1001 does not. For the zone count, a flow
    // time of 20000 s in subbasin 2 gives 20000 / 3600 = 5.6 and so zone 6, against 2 zones in the
    // block. The QD of -1e-7 is accepted because the range of routed runoff begins at -1e-06. A
    // line that merely mentions soil_model is taken for the start of the block, so the subbasin
    // count is then read from the wrong line.
    const Case cases[] = {
        {"within the tolerance", Replace(block, sdini, "0.1000001\t0.1\t(anfdefi"), nullptr, 0, ""},
        {"beyond the tolerance", Replace(block, sdini, "0.1001\t0.1\t(anfdefi"), nullptr, 71,
         "error in storage file content reading anfdefi:\nvalue in actual control is:   0.1\nbut value in storage file "
         "is: 0.1001",
         "(anfdefi"},
        {"zero against zero", block, [](BasinSpec&) {}, 0, ""},
        {"a value against zero", Replace(block, rueck, "0.5\t0\t(rueck"), nullptr, 71, "reading rueck:", "(rueck"},
        {"zero against a value", block, [](BasinSpec& s) { s.soil.Rrueck = "0.2"; }, 71, "reading rueck:", "(rueck"},
        {"unreadable value", Replace(block, sdini, "0.1\tx\t(anfdefi"), nullptr, 71,
         "reading anfdefi:\nvalue in actual control is:   0.1\nbut value in storage file is unreadable: \"x\t(anfdefi",
         "(anfdefi"},
        {"another m", block, [](BasinSpec& s) { s.soil.m = "0.03"; }, 71, "reading m:", "(m:"},
        {"another time step", block, [](BasinSpec& s) { s.soil.minutes = "30"; }, 71, "reading k_ELS_QI:", "(k_ELS_QI"},
        {"delayed baseflow changed", block,
         [](BasinSpec& s) {
             // These four settings all differ from those of the run that wrote the block, and the
             // set-up still succeeds: they may be changed between a run and its continuation.
             s.soil.kQBB = "7";
             s.soil.alpha = "0.5";
             s.soil.QBBini = "2";
             s.soil.method = 1;
         },
         0, ""},
        {"subbasin count", Replace(block, "2 (number of subasins)", "3 (number of subasins)"), nullptr, 71,
         "reading number of subbasins:", "(number of subasins)"},
        {"subbasin code", Replace(block, "1\t2\t(code)", "1\t5\t(code)"), nullptr, 71,
         "reading subbasin code:", "(code)"},
        {"zone number", Replace(block, "2 2 (zone 2 and maxzeit)", "1 2 (zone 2 and maxzeit)"), nullptr, 71,
         "reading actual zone:", "(zone 2 and maxzeit)"},
        {"zone count", block, [](BasinSpec& s) { s.grids[0].second[1][2] = 20000; }, 71,
         "reading maxzeit of actual subbasin:\nvalue in actual control is:   6\nbut value in storage file is: 2"},
        {"fields of a zone", WithoutFifthField(block), nullptr, 71,
         "reading number of fields for zonal statistics QD:\nvalue in actual control is:   5\nbut value in storage "
         "file is: 4"},
        {"no block", "[routing_model]\n1\n", nullptr, 71, "error locking for the section soil_model in "},
        {"a line naming it comes first", "# soil_model follows\n" + block, nullptr, 71, "reading number of subbasins:"},
        {"no file", "", nullptr, 64, "error opening storage content file "},
        {"a rounding's trace below 0", ValuesOn(block, " (QD[2])", "-1e-7"), nullptr, 0, ""},
        // whole fields by the one rule: "2.0" is 2; a fraction or glued text is refused naming the field
        {"whole fields with a zero fraction or an exponent",
         Replace(Replace(block, "2 (number of subasins)", "2.0 (number of subasins)"), "1\t2\t(code)",
                 "1e0\t+2\t(code)"),
         nullptr, 0, ""},
        {"a fractional subbasin count", Replace(block, "2 (number of subasins)", "2.5 (number of subasins)"), nullptr,
         71, "block [soil_model], line 2: number of subbasins: \"2.5\" is not read: it is not a whole number"},
        {"a zone with text glued to it", Replace(block, "2 2 (zone 2 and maxzeit)", "2x 2 (zone 2 and maxzeit)"),
         nullptr, 71, "subbasin 2: actual zone: \"2x\" is not read: text is glued to the number"},
    };
    for (const Case& c : cases) {
        BasinSpec spec = Rainy();
        spec.soil.readControl = 2;
        // A nullptr in the table gives an empty std::function, which must not be called.
        if (c.change) c.change(spec);
        Basin b(spec, false);
        // An empty state stands for a missing file: nothing is written, and the set-up ends with
        // 64 instead of 71.
        if (!c.state.empty()) b.dir.write("state.txt", c.state);
        b.Make();
        EXPECT_EQ(b.status, c.code) << c.what << "\n" << b.Console();
        if (c.code != 0) {
            EXPECT_TRUE(b.HasEntry(0, c.message)) << c.what << "\n" << b.Console();
        }
        // a damaged value of the block names the block, the file and the line
        if (c.at) {
            const std::size_t at = c.state.find(c.at);
            ASSERT_NE(at, std::string::npos) << c.what;
            const auto line = 1 + std::count(c.state.begin(), c.state.begin() + static_cast<std::ptrdiff_t>(at), '\n');
            EXPECT_TRUE(b.HasEntry(0, "\nin the block [soil_model] of the storage content file state.txt, line " +
                                          std::to_string(line) + "\nTeval throws..."))
                << c.what << "\n"
                << b.Console();
        }
    }
}

// Values of the block outside their ranges: each names the block, its line, the subbasin (and zone)
// and the item with the value read.
TEST(TopmodelState, StoredValuesOutsideTheirRanges) {
    // One run supplies the block for all cases; each case damages its own copy.
    const std::string block = BlockOfARainyRun();
    ASSERT_FALSE(block.empty());
    // the line of the first line holding label
    auto lineOf = [](const std::string& text, const std::string& label) {
        return std::to_string(
            1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(label)), '\n'));
    };
    // label selects the line, and values replaces all of its fields, not just the one under test.
    // place is the position the message gives after the line number.
    struct Case {
        const char* what;
        const char* label;  // the first line holding it is damaged
        const char* values;
        const char* place;  // after the line
        const char* message;
    };
    // A queue record holds n, sx, zonenwert, rel and RelCellSum in this order. In "1 -4 1 0.5 2"
    // the water is therefore checked as sx / RelCellSum = -4 / 2 = -2. The other records set sx to
    // 0, so that only the field named in the message is out of range. The first "(zoneFZT" line
    // belongs to subbasin 1, zone 1.
    const Case cases[] = {
        // water no run leaves behind
        {"routed direct runoff below 0", " (QD[2])", "-1", "subbasin 2",
         "QD = -1 mm per step is outside its range [-1e-06, "},
        {"routed direct runoff of 1e300", " (QD[1])", "1e300", "subbasin 1", "QD = 1e+300 mm per step is outside"},
        {"a queue record of negative water", " (zoneFZT", "1 -4 1 0.5 2", "subbasin 1, zone 1",
         "zoneFZT.sx / RelCellSum = -2 mm per step is outside its range [-1e-06, "},
        // a record's count, share and weights
        {"a negative count", " (zoneFZT", "-1 0 1 0.5 2", "subbasin 1, zone 1",
         "zoneFZT.n = -1 is outside its range [0, inf)"},
        {"a negative zone number", " (zoneFZT", "1 0 -1 0.5 2", "subbasin 1, zone 1",
         "zoneFZT.zonenwert = -1 is outside its range [0, inf)"},
        {"a share above 1", " (zoneFZT", "1 0 1 1.5 2", "subbasin 1, zone 1",
         "zoneFZT.rel = 1.5 is outside its range [0, 1]"},
        {"a negative weight", " (zoneFZT", "1 0 1 0.5 -2", "subbasin 1, zone 1",
         "zoneFZT.RelCellSum = -2 is outside its range [0, inf)"},
    };
    for (const Case& c : cases) {
        BasinSpec spec = Rainy();
        spec.soil.readControl = 2;
        Basin b(spec, false);
        // The line number expected below is taken from this damaged text. It equals that of the
        // intact block, as the replacement adds no line break.
        const std::string state = ValuesOn(block, c.label, c.values);
        b.dir.write("state.txt", state);
        b.Make();
        EXPECT_EQ(b.status, 71) << c.what << "\n" << b.Console();
        const std::string text = "error in storage content file state.txt, block [soil_model], line " +
                                 lineOf(state, c.label) + ", " + c.place + ": " + c.message;
        EXPECT_TRUE(b.HasEntry(0, text)) << c.what << "\n" << text << "\n" << b.Console();
    }
    // at their edges the values are taken: no water, zone 0 (a basin without flow times), a share of
    // 1, no weight
    BasinSpec spec = Rainy();
    spec.soil.readControl = 2;
    Basin edges(spec, false);
    // The record reads n = 0, sx = 0, zonenwert = 0, rel = 1 and RelCellSum = 0, each on a limit
    // of its range.
    edges.dir.write("state.txt", ValuesOn(ValuesOn(block, " (QD[1])", "0"), " (zoneFZT", "0 0 0 1 0"));
    edges.Make();
    EXPECT_EQ(edges.status, 0) << edges.Console();
}

// Every failure comes from DeleteModule, after a set-up that succeeded. /dev/full can be opened
// but refuses written data for lack of space, and the test is skipped where the device does not
// exist.
TEST(TopmodelState, WritingFailures) {
    if (!testsupport::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* file;
        bool longBlock;  // more than a stream buffer holds
        int code;
        const char* message;
    };
    // The first path lies in a directory that does not exist, so opening fails. A short block
    // stays in the stream buffer until the file is closed, and the error shows up only then, with
    // 16. A long block overflows the buffer while it is being written and fails earlier, with 18.
    for (const Case& c : {Case{"missing/state.txt", false, 15, "error opening storage content file "},
                          Case{"/dev/full", false, 16, "error closing storage content file /dev/full"},
                          Case{"/dev/full", true, 18, "write error in storage content file /dev/full"}}) {
        BasinSpec spec = Rainy();
        spec.soil.storage = c.file;
        // a hundred flow-time zones in each subbasin
        if (c.longBlock) spec.grids[0].second = Rows{{100, 4000, 9000, 200}, {3000, 360000, 300, 360000}};
        Basin b(spec);
        ASSERT_EQ(b.status, 0) << b.Console();
        b.model->SetStateFileBegun(true);
        b.model->SetFlag(1);
        EXPECT_MODEL_ERROR(b.model->DeleteModule(), c.code);
        EXPECT_TRUE(b.HasEntry(0, c.message)) << b.Console();
        // the grids are given back all the same
        EXPECT_EQ(b.Index("saturation_deficite"), 0);
    }
}
