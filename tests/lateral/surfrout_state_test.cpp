// The "[SurfaceRoutingModel]" block of the state file: written at the end of a run, read back at the
// start of the next one, checked against the control file; a run split in two equals the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

// Runs a small tilted basin for a few steps, lets Finalize write the model's block to a state file
// and reads it with a fresh model. ReadStorageFile comes before the first step in each run, also
// when nothing is to be read, because it gives the name under which Finalize writes. The refusals
// are tested on a block written by the same basin, in which one place is changed before a second
// basin reads it. The last test passes state from one run to another and compares files and
// surface water with those of an undivided run.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tilted basin of two subbasins with a river column, travel times of up to three zones, a tracer.
struct Hillside : Basin {
    // With 0 tracers no concentration grids are made, and SoilStep then leaves them out.
    explicit Hillside(int tracers = 1) : Basin(4, 5, 10, 2) {
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) {
                // The surface falls by 0.05 per column towards the river in column 5 and only by
                // 0.01 per row towards row 1.
                At("[elevation_model]", r, c) = 0.05 * (5 - c) + 0.01 * r;
                // Rows 1 and 2 are subbasin 1, rows 3 and 4 subbasin 2.
                At("zones", r, c) = r <= 2 ? 1 : 2;
            }
        for (int r = 1; r <= 4; ++r) River(r, 5);
        // The division is one of whole numbers: columns 5 and 4 get 1, columns 3 and 2 get 2 and
        // column 1 gets 3. Both subbasins thus reach a maxzeit of 3, the number found in the head
        // lines of the block.
        double** t = Add("flow_times", 1);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) t[r][c] = 1 + (5 - c) / 2;
        if (tracers > 0) Tracers(tracers);
    }
    // the soil of a sub-step: the surface water, rain on land, interflow and the tracers' grids
    void SoilStep(int k) {
        // Depends on the step's number alone (0.4, 0.5, 0.6 and again), so a run that starts at
        // step 3 gets the same water as step 3 of a whole run.
        Soil(0.4 + 0.1 * (k % 3));
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                At("interflow", r, c) = 0.05 * c;
                // Asks for the grid first, since At may only be used for grids that this basin
                // has.
                if (grids.count("_CONC_QI_1_")) {
                    At("_CONC_QI_1_", r, c) = 0.2 * r;
                    At("_CONC_QD_1_", r, c) = 1.5;
                }
            }
    }
    // Runs the steps from "from" up to but without "to". The numbers go on through a split run:
    // hour and day are derived from them, step 25 being hour 1 of day 2.
    void Run(surfaceroutingclass& m, int from, int to) {
        std::vector<double> k(3, 30.0);
        // Three entries for two subbasins, since subbasins are counted from 1 and entry 0 belongs
        // to none.
        m.SetKelsqd(k);
        m.SetKelsqi({0, 90, 120});
        for (int step = from; step < to; ++step) {
            m.StartStep(0, step % 24, 1 + step / 24, 1, 2020);
            // The soil's water has to be in the grids between StartStep and Substep, because
            // Substep routes what it finds there.
            SoilStep(step);
            m.Substep(0, step % 24, 1 + step / 24, 1, 2020);
            m.FinishStep(0, step % 24, 1 + step / 24, 1, 2020);
        }
    }
};

// The block of two steps of the basin, written to "good.ftz" in its directory.
std::string WrittenBlock(Hillside& h) {
    InDirectory here(h.dir.path());
    auto m = h.MakeOk();
    // Control 0 reads nothing, but the name is kept for Finalize; without this call the block
    // would have no file to go to.
    m->ReadStorageFile("good.ftz", 0);
    h.Run(*m, 0, 2);
    m->Finalize(false);
    return testsupport::ReadFile(h.dir.file("good.ftz"));
}

}  // namespace

TEST(SurfaceRoutingState, BlockRoundTrip) {
    Hillside h;
    InDirectory here(h.dir.path());
    auto m = h.MakeOk();
    ASSERT_TRUE(m);
    m->ReadStorageFile("state.ftz_0", 0);
    h.Run(*m, 0, 5);
    // Copies of the records, because the model that owns them is finalized before they are
    // compared. With two kinds of flow, tracer 0 and 1, two subbasins and three zones there are
    // 24.
    std::vector<FlowTimeZoneRecord> zones;
    for (int t = 0; t <= 1; ++t)
        for (int s = 1; s <= 2; ++s)
            for (int k = 1; k <= m->MaxZeit(s); ++k)
                for (bool qd : {true, false}) zones.push_back(*m->Zone(qd, t, s, k));
    const double qdd = m->DirectStorageOutflow(1, 2), qii = m->InterflowStorageOutflow(0, 1);
    m->Finalize(false);
    const std::string text = testsupport::ReadFile(h.dir.file("state.ftz_0"));
    // rfind with position 0 finds the text only at the very beginning, so this checks how the
    // block starts.
    EXPECT_EQ(text.rfind("[SurfaceRoutingModel]\n2 (number of subasins)\n1 (number of tracers)\n"
                         "0 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(Has(text, " (QDd[1][2])\n"));
    // The block ends with an empty line after its last label, which keeps it apart from a block
    // that follows.
    EXPECT_EQ(text.substr(text.size() - 3), ")\n\n");

    Hillside again;
    // The directories are put in front of file names as they are, so the slash at the end is
    // needed.
    again.s.OutputDirectory = again.s.InputDirectory = h.dir.path() + "/";
    auto n = again.MakeOk();
    ASSERT_TRUE(n);
    n->ReadStorageFile("state.ftz_0", 1);
    std::size_t i = 0;
    for (int t = 0; t <= 1; ++t)
        for (int s = 1; s <= 2; ++s)
            for (int k = 1; k <= n->MaxZeit(s); ++k)
                for (bool qd : {true, false}) {
                    const FlowTimeZoneRecord& z = *n->Zone(qd, t, s, k);
                    // Compares the bytes: the numbers must come back from the text as the same
                    // doubles, not merely close ones. The loops must run in the order in which the
                    // records were gathered, as i just counts on.
                    EXPECT_EQ(std::memcmp(&z, &zones[i++], sizeof z), 0) << t << " " << s << " " << k;
                }
    EXPECT_EQ(n->DirectStorageOutflow(1, 2), qdd);
    EXPECT_EQ(n->InterflowStorageOutflow(0, 1), qii);
    n->Finalize(false);
}

TEST(SurfaceRoutingState, ReadControlsThatComputeTheZones) {
    for (int control : {0, 2, 4}) {
        SCOPED_TRACE(control);
        Hillside h(0);
        InDirectory here(h.dir.path());
        // A block that would be refused for its 99 subbasins; the calls below pass only if it is
        // not looked at.
        h.dir.write("state.ftz_0", "[SurfaceRoutingModel]\n99 (number of subasins)\n");
        auto m = h.MakeOk();
        ASSERT_TRUE(m);
        m->ReadStorageFile("state.ftz_0", control);  // not read: a mismatch would end the run
        m->Finalize(false);
        // but kept and written at the end
        EXPECT_TRUE(Has(testsupport::ReadFile(h.dir.file("state.ftz_0")), "2 (number of subasins)"));
    }
}

TEST(SurfaceRoutingState, MismatchesOfTheBlockAreFatal) {
    // a block written by this basin, then one value changed
    Hillside h;
    const std::string good = WrittenBlock(h);
    InDirectory here(h.dir.path());
    // The first place that holds "from" is replaced by "to". "values" may be empty: an empty text
    // is found in any other, so for those cases only the label and the line are decisive.
    struct Case {
        const char* label;
        std::string from, to;
        const char* values;
    };
    const std::vector<Case> cases = {
        {"number of subbasins", "2 (number of subasins)", "3 (number of subasins)",
         "value in actual control is:   2\nbut value in storage file is: 3"},
        {"number of tracers", "1 (number of tracers)", "0 (number of tracers)",
         "value in actual control is:   1\nbut value in storage file is: 0"},
        {"actual tracers(0=runoff)", "1 (0=runoff, 1...9 = tracers)", "2 (0=runoff, 1...9 = tracers)", ""},
        {"actual zone", "2 3 (zone 2 and maxzeit)", "1 3 (zone 2 and maxzeit)", ""},
        {"maxzeit of actual subbasin", "1 3 (zone 1 and maxzeit)", "1 4 (zone 1 and maxzeit)",
         "value in actual control is:   3\nbut value in storage file is: 4"},
        {"number of fields for zonal statistics QD", " (zoneFZT_QD", " x (zoneFZT_QD", ""},
        {"number of fields for zonal statistics QI", " (zoneFZT_QI", " x (zoneFZT_QI", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = good;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        // For these two cases the label was given an "x" in front. Taking out the number before it
        // leaves four numbers and then the x, where a record has five.
        if (std::string(c.label).find("fields") != std::string::npos) {
            // four numbers left on the line
            const std::size_t last = text.rfind(' ', at - 1);
            text.erase(last, at - last);
        }
        h.dir.write("bad.ftz", text);
        // A fresh basin for each damaged block, so its console holds the messages of this case
        // only. It reads from the directory of the basin that wrote the block.
        Hillside b;
        b.s.InputDirectory = h.dir.path() + "/";
        auto m = b.MakeOk();
        ASSERT_TRUE(m);
        EXPECT_MODEL_ERROR(m->ReadStorageFile("bad.ftz", 1), 71);
        EXPECT_TRUE(Has(b.Console(), std::string("error in storage file content reading ") + c.label + ":\n"))
            << b.Console();
        EXPECT_TRUE(Has(b.Console(), c.values)) << b.Console();
        // the block, the file and the line of the damaged value
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        // The line is counted in the damaged text itself, one more than the line ends before the
        // changed place, so the check holds if the block gets longer.
        EXPECT_TRUE(Has(b.Console(), "\nin the block [SurfaceRoutingModel] of the storage content file " +
                                         h.dir.file("bad.ftz") + ", line " + std::to_string(line) +
                                         "\nTeval throws..."))
            << b.Console();
    }
}

// The whole fields of the head lines by the one rule for whole numbers: "2.0" is 2; a fraction or
// hexadecimal is refused naming the field and its line.
TEST(SurfaceRoutingState, WholeFieldsHoweverTheyAreWritten) {
    Hillside h;
    const std::string good = WrittenBlock(h);
    InDirectory here(h.dir.path());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        const char* refusal;  // null: read
    };
    for (const Case& c : std::vector<Case>{
             {"a zero fraction, an exponent and a sign",
              {{"2 (number of subasins)", "2.0 (number of subasins)"}, {"1 3 (zone 1 and maxzeit)", "1e0 +3 (zone 1"}},
              nullptr},
             {"a fractional zone", {{"1 3 (zone 1 and maxzeit)", "1.5 3 (zone 1 and maxzeit)"}},
              "line 5, subbasin 1: zone: \"1.5\" is not read: it is not a whole number"},
             {"a hexadecimal maxzeit", {{"1 3 (zone 1 and maxzeit)", "1 0x3 (zone 1 and maxzeit)"}},
              "line 5, subbasin 1: maxzeit: \"0x3\" is not read: it is written in hexadecimal"},
         }) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        // The edits are made one after the other in the same text, and each must find its place or
        // the test stops.
        for (const auto& [from, to] : c.edits) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        h.dir.write("whole.ftz", text);
        Hillside b;
        b.s.InputDirectory = h.dir.path() + "/";
        auto m = b.MakeOk();
        ASSERT_TRUE(m);
        // Without a refusal it is enough that reading returns; a model error would fail the test
        // here.
        if (!c.refusal) {
            m->ReadStorageFile("whole.ftz", 1);
            continue;
        }
        EXPECT_MODEL_ERROR(m->ReadStorageFile("whole.ftz", 1), 71);
        EXPECT_TRUE(Has(b.Console(), "error in storage content file " + h.dir.file("whole.ftz") +
                                         ", block [SurfaceRoutingModel], " + c.refusal))
            << b.Console();
    }
}

// The water of the storages and queues as no run leaves it (below -1e-6, above 1e4 mm per step) ends
// the run naming the item and its line; a rounding's trace below 0 and the tracers' concentrations are
// taken as written.
TEST(SurfaceRoutingState, FlowsNoRunLeavesBehindAreFatal) {
    Hillside h;
    const std::string good = WrittenBlock(h);
    InDirectory here(h.dir.path());
    struct Case {
        const char* name;
        std::string label;  // the line whose values are replaced
        std::string values;
        int code;
        std::string message;
    };
    // The indices in the labels are tracer and subbasin, and tracer 0 is the water. The bounds
    // therefore apply to QDd[0][2] but not to QDd[1][2], a concentration, where -3 passes. In the
    // queue record the second number is sx and the fifth RelCellSum: -10 / 2 = -5 mm per step.
    const std::vector<Case> cases = {
        {"a direct-runoff storage's water below 0", " (QDd[0][2])", "-1", 71,
         "subbasin 2: QDd = -1 mm per step is outside its range [-1e-06, 10000] mm per step"},
        {"an interflow storage's water of 1e300", " (QIi[0][1])", "1e300", 71,
         "subbasin 1: QIi = 1e+300 mm per step is outside its range"},
        {"an interflow storage's water just above its bound", " (QIi[0][1])", "10000.001", 71,
         "subbasin 1: QIi = 10000.001 mm per step is outside its range [-1e-06, 10000] mm per step"},
        {"an interflow storage's water at its bound", " (QIi[0][2])", "10000", 0, ""},
        {"a queue record of negative water", " (zoneFZT_QD", "1 -10 1 1 2", 71,
         "subbasin 1, zone 1 of zoneFZT_QD: sx / RelCellSum = -5 mm per step is outside its range"},
        {"a rounding's trace below 0", " (QIi[0][2])", "-1e-7", 0, ""},
        {"a tracer's concentration below 0", " (QDd[1][2])", "-3", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        // Finds the start of the line with the label: one past the line end before it. Everything
        // from there to the label is replaced, so the case supplies all values of the line.
        const std::size_t at = text.rfind('\n', text.find(c.label)) + 1;
        text.replace(at, text.find(c.label) - at, c.values);
        h.dir.write("bad.ftz", text);
        Hillside b;
        b.s.InputDirectory = h.dir.path() + "/";
        auto m = b.MakeOk();
        ASSERT_TRUE(m);
        if (c.code == 0) {
            m->ReadStorageFile("bad.ftz", 1);
            // The label selects the value to look at, and only these two are provided for. An
            // accepted case with another label needs its own access here.
            EXPECT_EQ(c.label == " (QIi[0][2])" ? m->InterflowStorageOutflow(0, 2) : m->DirectStorageOutflow(1, 2),
                      std::stod(c.values));
            continue;
        }
        // Reading must stop with the model error, and the console then names file, block and line
        // as well as the item.
        EXPECT_MODEL_ERROR(m->ReadStorageFile("bad.ftz", 1), c.code);
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        EXPECT_TRUE(Has(b.Console(), c.message)) << b.Console();
        EXPECT_TRUE(Has(b.Console(), "error in storage content file " + h.dir.file("bad.ftz") +
                                         ", block [SurfaceRoutingModel], line " + std::to_string(line) + ", "))
            << b.Console();
    }
}

TEST(SurfaceRoutingState, MissingFileOrBlockIsAWarning) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
        const char* warning;
    };
    // A block that cannot be found leaves the run going with the zones it would have without a
    // file. In the third case the section's name stands inside a label, which must not be taken
    // for the header.
    for (const Case& c : std::vector<Case>{
             {"no file", nullptr, "error opening storage content file "},
             {"no block", "[unsatzon_model]\n1 (number of subasins)\n", "error locking for the section "
                                                                        "[SurfaceRoutingModel] in "},
             {"only in a label", "1 (block of [SurfaceRoutingModel])\n", "error locking for the section "}}) {
        SCOPED_TRACE(c.what);
        Hillside h(0);
        InDirectory here(h.dir.path());
        if (c.content) h.dir.write("state.ftz_0", c.content);
        auto m = h.MakeOk();
        ASSERT_TRUE(m);
        // Control 1 asks for the block to be read, so its absence is reported, which it is not for
        // the controls that compute the zones.
        m->ReadStorageFile("state.ftz_0", 1);
        EXPECT_TRUE(Has(h.Console(), c.warning)) << h.Console();
        EXPECT_TRUE(Has(h.Console(), "This means that the actual model run will not initialize the flow travel time "
                                     "zones for direct runoff and interflow, as it was before version 9.08.06."));
        // Level 2 is that of a warning: nothing was raised that would end the run.
        EXPECT_EQ(h.stream.ds->Level(), 2);
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingState, AppendedOrBeginningTheFileAndWriteFailures) {
    for (bool append : {true, false}) {
        Hillside h(0);
        InDirectory here(h.dir.path());
        // Stands for the block another model has put into the same file before this one is
        // finalized.
        const std::string soil = "[unsatzon_model]\n1 (number of subasins)\n\n";
        h.dir.write("state.ftz_0", soil);
        auto m = h.MakeOk();
        m->ReadStorageFile("state.ftz_0", 0);
        m->Finalize(append);
        const std::string text = testsupport::ReadFile(h.dir.file("state.ftz_0"));
        EXPECT_EQ(Has(text, "[unsatzon_model]"), append);
        // Appended, the block starts right where the soil's text ends; otherwise the file is begun
        // anew and the block starts at 0, the soil's text being gone.
        EXPECT_EQ(text.find("[SurfaceRoutingModel]"), append ? soil.size() : 0u);
    }
    {
        Hillside h(0);
        InDirectory here(h.dir.path());
        auto m = h.MakeOk();
        m->ReadStorageFile("missing/dir/state.ftz_0", 0);
        // The missing directory is not created. It shows only at the end of the run, since the
        // call with control 0 had nothing to open.
        EXPECT_MODEL_ERROR(m->Finalize(false), 15);
        EXPECT_TRUE(Has(h.Console(), "error opening storage content file ")) << h.Console();
    }
    {
        // a model switched off writes nothing
        Hillside h(0);
        InDirectory here(h.dir.path());
        Section s;
        s.flow = 0;
        int status = -1;
        auto m = h.Make(s, status);
        // The name is given even so, which proves that the missing file is due to the switched-off
        // model.
        m->ReadStorageFile("state.ftz_0", 0);
        m->Finalize(false);
        EXPECT_FALSE(testsupport::FileExists(h.dir.file("state.ftz_0")));
    }
}

TEST(SurfaceRoutingState, ARunSplitInTwoEqualsTheWholeRun) {
    // The split lies before the longest travel time has run out for the water of the last steps,
    // so the first half leaves water in the queues that the second must take over.
    const int steps = 8, split = 3;
    Hillside whole;
    InDirectory here(whole.dir.path());
    {
        auto m = whole.MakeOk();
        m->ReadStorageFile("whole.ftz", 0);
        whole.Run(*m, 0, steps);
        m->Finalize(false);
    }
    Hillside first;
    // The halves get output directories of their own, since their tables and state files bear the
    // same names. The directories are created here for the model to write into.
    first.s.OutputDirectory = first.dir.path() + "/first/";
    std::filesystem::create_directories(first.s.OutputDirectory);
    {
        auto m = first.MakeOk();
        m->ReadStorageFile("split.ftz", 0);
        first.Run(*m, 0, split);
        m->Finalize(false);
    }
    // Takes over the queues and storages through the state file of the first half, and the surface
    // water by copying the grid below. Both are needed for the steps after the split to equal
    // those of the whole run.
    Hillside second;
    second.s.InputDirectory = first.s.OutputDirectory;
    second.s.OutputDirectory = first.dir.path() + "/second/";
    std::filesystem::create_directories(second.s.OutputDirectory);
    // the surface water: kept as the doubles they are
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) second.At("SurfStorSiltingUp", r, c) = first.At("SurfStorSiltingUp", r, c);
    {
        auto m = second.MakeOk();
        m->ReadStorageFile("split.ftz", 1);
        // Goes on with step 3 and not 0, so that dates and soil input match the whole run's.
        second.Run(*m, split, steps);
        m->Finalize(false);
    }
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            EXPECT_EQ(std::memcmp(&second.At("SurfStorSiltingUp", r, c), &whole.At("SurfStorSiltingUp", r, c),
                                  sizeof(double)),
                      0);
    // The files are compared as texts, so every number of the final state has to agree to its last
    // written digit.
    EXPECT_EQ(testsupport::ReadFile(second.s.OutputDirectory + "split.ftz"),
              testsupport::ReadFile(whole.dir.file("whole.ftz")));
    // the tables: the first half's lines and the second half's after its header
    for (const char* table : {"qdsr.txt", "qisr.txt", "qbsr.txt", "qgsr.txt", "storage.txt"}) {
        SCOPED_TRACE(table);
        const std::string all = testsupport::ReadFile(whole.dir.file(table));
        const std::string a = testsupport::ReadFile(first.s.OutputDirectory + table);
        std::string b = testsupport::ReadFile(second.s.OutputDirectory + table);
        // Each pass moves to the character after the next line end, so after three passes this is
        // where the data lines begin. The three header lines of the second half are left out, as
        // the first half's text already has them.
        std::size_t header = 0;
        for (int k = 0; k < 3; ++k) header = b.find('\n', header) + 1;
        EXPECT_EQ(a + b.substr(header), all);
    }
}
