// Point output: the section, the cells of the points, the head lines, the values of grids, stacks
// and sub-step fluxes, the buffer and its flushes, and the failures with their codes.
#include "submodel/specialoutput.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ReadFile;
using testsupport::ScratchDir;

namespace {

// A grid of the model geometry held by the test: rows 1..nrows, columns 1..ncols.
struct TestGrid {
    std::vector<std::vector<double>> cells;
    // Points into cells, so the inner vectors must not be resized once the constructor is done,
    // and a copied TestGrid would still point into the original.
    std::vector<double*> rows;
    // Row 0 keeps a null pointer and column 0 is a spare zero, which lets row and column numbers
    // from 1 serve as indices directly.
    TestGrid(int nrows, int ncols, double (*value)(int, int)) : cells(nrows + 1), rows(nrows + 1, nullptr) {
        for (int r = 1; r <= nrows; ++r) {
            cells[r].assign(ncols + 1, 0);
            for (int c = 1; c <= ncols; ++c) cells[r][c] = value(r, c);
            rows[r] = cells[r].data();
        }
    }
    double** get() { return rows.data(); }
};

// A stack of levels 0..levels, the levels of one cell next to each other.
struct TestStack {
    // One vector for each cell, found at r * (ncols + 1) + c. The outer vector is sized once,
    // before pointers into its elements are taken.
    std::vector<std::vector<double>> cells;
    std::vector<std::vector<double*>> cols;
    std::vector<double**> rows;
    TestStack(int nrows, int ncols, int levels) : rows(nrows + 1, nullptr) {
        cells.resize(static_cast<std::size_t>((nrows + 1) * (ncols + 1)));
        cols.resize(nrows + 1);
        for (int r = 1; r <= nrows; ++r) {
            cols[r].assign(ncols + 1, nullptr);
            for (int c = 1; c <= ncols; ++c) {
                auto& cell = cells[static_cast<std::size_t>(r * (ncols + 1) + c)];
                // The value spells out its place: row 3, column 2, level 1 gives 321. The pointer
                // to the cell is taken after this loop, because push_back may move the storage.
                for (int l = 0; l <= levels; ++l) cell.push_back(100 * r + 10 * c + l);
                cols[r][c] = cell.data();
            }
            rows[r] = cols[r].data();
        }
    }
    double*** get() { return rows.data(); }
};

// With cells of 100 and the corner at 1000/2000, the grid spans x from 1000 to 1400 and y from
// 2000 to 2300. Row 1 is the top row, so y = 2050 lies in row 3.
constexpr int kRows = 3, kCols = 4;

struct Fixture {
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones{2};
    SubModelSettings s;
    TestGrid zonesGrid{kRows, kCols, [](int, int) { return 1.0; }};
    // Tens give the row and units the column: 34 is row 3, column 4.
    TestGrid temperature{kRows, kCols, [](int r, int c) { return 10.0 * r + c; }};
    TestGrid interflow{kRows, kCols, [](int, int) { return 0.0; }};
    // Not registered by the constructor; the test of foreign cells enters it as "MPIRegions" after
    // marking a cell.
    TestGrid regions{kRows, kCols, [](int, int) { return 0.0; }};
    TestStack moisture{kRows, kCols, 2};

    // Leaves the fixture ready for a SpecialOutputClass, which the tests construct themselves. A
    // test whose section needs the scratch path builds the fixture first and then replaces
    // ControlFile.
    explicit Fixture(const std::string& section) {
        s.Messages = cs.ds.get();
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + section);
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zones.data();
        s.ZoneCount = 1;
        s.LargestZoneCode = 1;
        s.ncols = kCols;
        s.nrows = kRows;
        s.FirstRow = 1;
        s.LastRow = kRows;
        s.xllcorner = 1000;
        s.yllcorner = 2000;
        s.cellsize = 100;
        s.OutputDirectory = dir.path() + "/";
        Register(1, "zonegrid", zonesGrid.get(), nullptr, 0);
        Register(2, "temperature", temperature.get(), nullptr, 0);
        // A stack without a plain grid, holding levels 0 to 2. A point that names no level, or a
        // level above 2, therefore gets -9999.
        Register(3, "soil_moisture", nullptr, moisture.get(), 2);
        Register(4, "interflow", interflow.get(), nullptr, 0);
    }
    void Register(int i, const std::string& name, double** grid, double*** stack, int levels) {
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = grid;
        registry[i].Stack = stack;
        registry[i].Levels = levels;
    }
    std::string Console() const { return cs.console.str(); }
    // Reads the file from disk at the time of the call, so lines still held in the buffer do not
    // appear.
    std::string Out(const std::string& name) const { return ReadFile(dir.file(name)); }
};

// Method 1 switches the output on; the step of 60 minutes gives head lines without a minute
// column, 15 minutes gives one with it.
std::string Section(const std::string& body, int step = 60) {
    return "[special_output]\n1   # method\n" + std::to_string(step) + "  # minutes\n" + body;
}

// Covers several forms in one section: lists with commas and with blanks, points on cell borders,
// a repeated cell, a level above the stack, an unregistered name, and a stack entity without
// levels. The two files also differ in path, one relative and one absolute.
const char* kTwoFiles =
    "numfiles = 2;\n"
    "{\n"
    "  header = stations;\n"
    "  filename = points.txt;\n"
    "  entity {\n"
    "    ID = temperature; Symbol = T;\n"
    "    Xcoords = 1050, 1400, 1100;\n"
    "    Ycoords = 2250, 2000, 2200;\n"
    "  }\n"
    // levels are whole numbers however written
    "  entity { ID = soil_moisture; Symbol = SM; Xcoords = 1150 1150 1150; Ycoords = 2050 2050 2050; Level = 1 3e0 9.0; "
    "}\n"
    "  entity { ID = nothing; Symbol = N; Xcoords = 1050; Ycoords = 2050; }\n"
    "}\n"
    "{\n"
    "  header = fluxes; filename = /FLUXDIR/flux.txt;\n"
    "  entity {\n"
    "    ID = interflow; Symbol = QI; Xcoords = 1050 1050; Ycoords = 2050 2050; }\n"
    "  entity { ID = soil_moisture; Symbol = S; Xcoords = 1050; Ycoords = 2050; }\n"
    "}\n"
    "[next_section]\n";

// Puts the scratch directory in place of the 8 characters "/FLUXDIR", which makes the second file
// name absolute.
std::string TwoFiles(const Fixture& f) {
    std::string text = kTwoFiles;
    text.replace(text.find("/FLUXDIR"), 8, f.dir.path());
    return text;
}

// Mimics one model step: a call for each sub-step with its number, then the closing call with 0, 0
// that completes the line. Given a fixture, it sets the interflow cell under point 1050/2050 to k
// first; that cell still holds the last k at the closing call.
void Step(SpecialOutputClass& so, int hour, int subSteps, Fixture* f = nullptr) {
    for (int k = 1; k <= subSteps; ++k) {
        if (f) f->interflow.cells[3][1] = k;  // the flux of sub-step k
        so.RecordStep(0, hour, 1, 1, 2020, 1, k);
    }
    so.RecordStep(0, hour, 1, 1, 2020, 0, 0);
}

}  // namespace

TEST(PointOutput, RoutingOnlyLeavesOutTheGridsItDoesNotCompute) {
    // the first file keeps its registered grids, the second holds none: it is not written at all
    Fixture f(Section(""));
    std::string text = TwoFiles(f);
    // The lengths cover just "ID = interflow" here and "ID = soil_moisture" below. Searching with
    // "Symbol = S;" picks the entity of the second file, since the first file uses SM.
    text.replace(text.find("ID = interflow"), 14, "ID = rain");
    text.replace(text.find("ID = soil_moisture; Symbol = S;"), 18, "ID = snow");
    f.s.ControlFile = f.dir.write("run.ctl.intern", Section(text));
    f.s.RoutingOnly = true;
    // Starts at -1 so that a 0 afterwards shows the constructor has set it.
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    ASSERT_EQ(status, 0) << f.Console();
    ASSERT_EQ(so.FileCount(), 1);
    // Three temperature and three soil moisture points remain; the column of "nothing" is dropped,
    // whereas a full run keeps it and fills it with -9999.
    EXPECT_EQ(so.File(0).PointCount(), 6);
    EXPECT_EQ(f.Out("points.txt").substr(0, f.Out("points.txt").find('\n')),
              "YY\tMM\tDD\tHH\tT/1/1\tT/4/3\tT/1/1\tSM/2/3/1\tSM/2/3/3\tSM/2/3/9");
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("flux.txt")));
    EXPECT_EQ(f.Console().find("WARNING"), std::string::npos) << f.Console();
    EXPECT_NE(f.Console().find("routing-only mode: the point output of grids this mode does not compute is left "
                               "out: nothing (" +
                               f.dir.file("points.txt") + ", their columns); rain, snow (" + f.dir.file("flux.txt") +
                               ", not written)"),
              std::string::npos)
        << f.Console();
    Step(so, 1, 1);
    so.FlushFiles();
    // Level 1 of row 3, column 2 gives 321; levels 3 and 9 lie above the stack's top level 2 and
    // give -9999.
    EXPECT_NE(f.Out("points.txt").find("2020\t1\t1\t1\t11\t34\t11\t321\t-9999\t-9999\n"), std::string::npos);
}

TEST(PointOutput, HeadLinesCellsAndValuesOfGridsAndStacks) {
    Fixture f(Section(""));
    f.s.ControlFile = f.dir.write("run.ctl.intern", Section(TwoFiles(f)));
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    ASSERT_EQ(status, 0) << f.Console();
    ASSERT_EQ(so.FileCount(), 2);
    EXPECT_EQ(so.File(0).PointCount(), 7);
    EXPECT_EQ(so.File(0).FileName(), f.dir.file("points.txt")) << "relative names go to the output directory";
    EXPECT_EQ(so.File(1).FileName(), f.dir.file("flux.txt"));
    // x on a vertical border belongs to the cell left of it, y on a horizontal border to the cell above
    const std::string head =
        "YY\tMM\tDD\tHH\tT/1/1\tT/4/3\tT/1/1\tSM/2/3/1\tSM/2/3/3\tSM/2/3/9\tN/1/3\n"
        "stations\n"
        "YY\tMM\tDD\tHH\tT/1050/2250\tT/1400/2000\tT/1100/2200\tSM/1150/2050/1\tSM/1150/2050/3\tSM/1150/2050/9\t"
        "N/1050/2050\n";
    // The head is on disk before the first step. Its first line labels points by column, row and
    // level, its last by coordinates: 1400/2000 becomes 4/3, and 1100/2200 falls into 1/1 like the
    // first point.
    EXPECT_EQ(f.Out("points.txt"), head);
    EXPECT_NE(f.Console().find("special output: no grid or stack named \"nothing\" is registered; its columns "
                               "in " +
                               f.dir.file("points.txt") + " hold -9999"),
              std::string::npos);
    Step(so, 1, 1);
    // Changed between two steps to show that values are copied when a step is recorded: the first
    // line keeps 11, the second gets 0.5 in both columns of this cell.
    f.temperature.cells[1][1] = 0.5;
    Step(so, 2, 1);
    EXPECT_EQ(f.Out("points.txt"), head) << "buffered until the end";
    so.FlushFiles();
    // levels above the stack's levels and an unknown grid give -9999; the stack
    // entry read without levels has no grid to give
    EXPECT_EQ(f.Out("points.txt"), head +
                                       "2020\t1\t1\t1\t11\t34\t11\t321\t-9999\t-9999\t-9999\n"
                                       "2020\t1\t1\t2\t0.5\t34\t0.5\t321\t-9999\t-9999\t-9999\n");
    EXPECT_EQ(so.File(0).LineCount(), 0);
    // Two buffered lines of 88 bytes make 176; 88 is seven values of 8 bytes plus 32.
    EXPECT_NE(f.Console().find("write " + f.dir.file("points.txt") + " (176 of 2097152 buffer-bytes)"),
              std::string::npos)
        << f.Console();
    // Recorded after a flush and left in the buffer, so that DeleteModule has a line to write. It
    // must be appended behind the two already in the file.
    Step(so, 3, 1);
    so.DeleteModule();
    EXPECT_NE(f.Out("points.txt").find("2020\t1\t1\t3\t0.5\t34\t"), std::string::npos) << "written at the end";
    // Step was called without the fixture, so interflow stays 0. The last column asks a stack for
    // a value without a level and gets -9999.
    EXPECT_EQ(f.Out("flux.txt"),
              "YY\tMM\tDD\tHH\tQI/1/3\tQI/1/3\tS/1/3\nfluxes\nYY\tMM\tDD\tHH\tQI/1050/2050\tQI/1050/2050\tS/1050/2050\n"
              "2020\t1\t1\t1\t0\t0\t-9999\n2020\t1\t1\t2\t0\t0\t-9999\n2020\t1\t1\t3\t0\t0\t-9999\n");
    EXPECT_NE(f.Console().find("file teilmod, compiled at "), std::string::npos);
}

TEST(PointOutput, FluxesAreSummedOverSubStepsOtherValuesTakenAtTheEnd) {
    struct Case {
        int subSteps;
        const char* id;
        const char* line;  // hour 5
    };
    const Case cases[] = {
        {4, "interflow", "2020\t1\t1\t5\t10\n"},    // 1 + 2 + 3 + 4
        {1, "interflow", "2020\t1\t1\t5\t1\n"},     // the end-of-step value
        {4, "temperature", "2020\t1\t1\t5\t31\n"},  // a state: the end-of-step value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.subSteps));
        Fixture f(Section(std::string("numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = ") + c.id +
                          "; Symbol = Q; Xcoords = 1050; Ycoords = 2050; }\n}\n"));
        int status = -1;
        SpecialOutputClass so(f.s, status, c.subSteps);
        ASSERT_EQ(status, 0);
        // The flag needs both a flux name and more than one sub-step; with a single sub-step
        // interflow is read like a state.
        EXPECT_EQ(so.File(0).Entities()[0].Flux, c.subSteps > 1 && std::string(c.id) == "interflow");
        // After four sub-steps the cell holds 4, so a value taken at the end alone would print 4
        // instead of the sum 10.
        Step(so, 5, c.subSteps, &f);
        so.FlushFiles();
        const std::string out = f.Out("p.txt");
        // Cuts out the last line by its year, whatever head lines stand before it.
        EXPECT_EQ(out.substr(out.rfind("2020")), c.line);
    }
}

// The search is case-sensitive, so "Interflow" fails, and it needs the complete flux name:
// "gw_flow" alone is not enough although "gw_flow_x_1" matches.
TEST(PointOutput, FluxNamesAreFoundInsideLongerNames) {
    for (const char* id : {"interflow", "gw_flow_x_1", "baseflow_total", "SurfaceRoutingQOut"})
        EXPECT_TRUE(SpecialOutputEntity::IsFluxName(id)) << id;
    for (const char* id : {"Interflow", "temperature", "gw_flow"})
        EXPECT_FALSE(SpecialOutputEntity::IsFluxName(id)) << id;
}

// The points lie on a diagonal, at row 3 column 1, row 2 column 2 and row 1 column 3. They are
// valid points of the grid, so construction succeeds and the missing values appear only in the
// recorded line.
TEST(PointOutput, ForeignCellsAndRowsOutsideThisProcessGiveMissingValues) {
    Fixture f(
        Section("numfiles = 1;\n{\nheader = h; filename = p.txt;\n"
                "entity { ID = temperature; Symbol = T; Xcoords = 1050 1150 1250; Ycoords = 2050 2150 2250; }\n}\n"));
    f.regions.cells[3][1] = 1;  // the first point's cell belongs to process 1
    f.Register(5, "MPIRegions", f.regions.get(), nullptr, 0);
    f.s.LastRow = 2;  // row 3 is not this process's row either way; row 1 and 2 are
    f.s.FirstRow = 2;
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    ASSERT_EQ(status, 0);
    Step(so, 0, 1);
    so.FlushFiles();
    const std::string out = f.Out("p.txt");
    // FirstRow and LastRow are both 2, which leaves the second point as the one with a value: 10 *
    // 2 + 2 = 22.
    EXPECT_EQ(out.substr(out.rfind("2020")), "2020\t1\t1\t0\t-9999\t22\t-9999\n");
}

TEST(PointOutput, BufferCapacityAndTheFlushWhenItIsFull) {
    Fixture f(
        Section("numfiles = 2;\n{\nheader = h; filename = p.txt;\n"
                "entity { ID = temperature; Symbol = T; Xcoords = 1050 1150 1250; Ycoords = 2050 2150 2250; }\n}\n"
                "{\nheader = none; filename = empty.txt;\n}\n"));
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(so.File(0).Capacity(), 32768);  // 2097152 / ((3 + 1) * 8 + 32)
    // A file without points still needs (0 + 1) * 8 + 32 = 40 bytes a line: 2097152 / 40, rounded
    // down, is 52428.
    EXPECT_EQ(so.File(1).Capacity(), 52428);
    EXPECT_EQ(so.File(1).PointCount(), 0);
    // Subtracts the three head lines, leaving the number of recorded lines on disk.
    const auto lines = [&] {
        const std::string out = f.Out("p.txt");
        return std::count(out.begin(), out.end(), '\n') - 3;
    };
    // Stops one line short of the capacity, so nothing may have been written yet. The remainder
    // keeps the hour within 0 to 23.
    for (int i = 1; i < 32768; ++i) Step(so, i % 24, 1);
    EXPECT_EQ(lines(), 0);
    EXPECT_EQ(so.File(0).LineCount(), 32767);
    Step(so, 0, 1);
    EXPECT_EQ(lines(), 32768) << "the 32768th step's end-of-step call flushes";
    EXPECT_EQ(so.File(0).LineCount(), 0);
    // One line past the flush shows that the emptied buffer is used again and that DeleteModule
    // appends its rest: 32768 + 1.
    Step(so, 1, 1);
    so.DeleteModule();
    EXPECT_EQ(lines(), 32769);
    // A block without entities still gets its head and a line for each step, holding the date
    // alone. The 40 characters cover the three head lines and the first step.
    EXPECT_EQ(f.Out("empty.txt").substr(0, 40), "YY\tMM\tDD\tHH\nnone\nYY\tMM\tDD\tHH\n2020\t1\t1\t1\n");
}

TEST(PointOutput, SubHourlyStepsCarryAMinuteColumn) {
    Fixture f(
        Section("numfiles = 1;\n{\nheader = h; filename = p.txt;\n"
                "entity { ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 2050; }\n}\n",
                15));
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    ASSERT_EQ(status, 0);
    // Calls RecordStep directly because Step passes minute 0. The closing call alone is enough to
    // record a line when there is one sub-step.
    for (int m : {0, 15}) so.RecordStep(m, 7, 1, 1, 2020, 0, 0);
    so.FlushFiles();
    EXPECT_EQ(
        f.Out("p.txt"),
        "YY\tMM\tDD\tHH\tmm\tT/1/3\nh\nYY\tMM\tDD\tHH\tmm\tT/1050/2050\n2020\t1\t1\t7\t0\t31\n2020\t1\t1\t7\t15\t31\n");
}

// Method 0 and a missing section must behave alike: status 0, no files, and recording and closing
// remain callable without effect on disk.
TEST(PointOutput, SwitchedOffOrAbsentSectionWritesNothing) {
    for (const std::string& control :
         {std::string("[special_output]\n0\n60\nnumfiles = 1;\n{\nheader = h; filename = p.txt;\n}\n"),
          std::string("[other]\n1\n")}) {
        Fixture f(control);
        int status = -1;
        SpecialOutputClass so(f.s, status, 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(so.GetMethod(), 0);
        EXPECT_EQ(so.FileCount(), 0);
        Step(so, 1, 1);
        so.DeleteModule();
        EXPECT_FALSE(testsupport::FileExists(f.dir.file("p.txt")));
    }
}

TEST(PointOutput, AFileBlockBehindTheCountIsWarned) {
    Fixture f("");
    std::string body = TwoFiles(f);
    body.replace(body.find("numfiles = 2;"), 13, "numfiles = 1;");
    f.s.ControlFile = f.dir.write("run.ctl.intern", "[general]\n1\n" + Section(body));
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    EXPECT_EQ(status, 0) << f.Console();
    EXPECT_EQ(so.FileCount(), 1);
    const std::string console = f.Console();
    // the block is named by its "{", the line that opens it
    EXPECT_NE(console.find("control file, section [special_output], line 18 of " + f.s.ControlFile +
                           ": \"{\" is not read: the count 1 names 1 output file; make it 2"),
              std::string::npos)
        << console;
    so.DeleteModule();
}

TEST(PointOutput, FailuresOfTheSection) {
    struct Case {
        const char* name;
        std::string body;
        int code;
        const char* text;  // in the console, or empty for none of its own
    };
    const std::string ok = "{\nheader = h; filename = p.txt;\n";
    // Codes alone do not tell the cases apart: 1007 stands for a level mismatch and for a file
    // that cannot be created, 1008 for x and for y. Points are numbered from 0 in the messages.
    // The x of 1000 fails because a border belongs to the cell on its left, which lies outside the
    // grid; 2300.5 is above the top edge at 2300.
    const Case cases[] = {
        {"x and y lists differ",
         "numfiles = 1;\n" + ok + "entity { ID = temperature; Symbol = T; Xcoords = 1050 1150; Ycoords = 2050; }\n}\n",
         1006,
         "Error in section [special_output]: count of X coordinates dos not match the number of Y coordinates "
         "for entity temperature"},
        {"levels not one per point",
         "numfiles = 1;\n" + ok +
             "entity { ID = soil_moisture; Symbol = T; Xcoords = 1050 1150; Ycoords = 2050 2050; Level = 1; }\n}\n",
         1007,
         "number of levels dos not match the number of X and Y coordinates for entity soil_moisture. EIther each point "
         "has a level or none has."},
        {"x outside",
         "numfiles = 1;\n" + ok +
             "entity { ID = temperature; Symbol = T; Xcoords = 1050 1000; Ycoords = 2050 2050; }\n}\n",
         1008,
         "Error in section [special_output]: x-coordinate 1000, defined as point 1 for entity temperature, is "
         "located outside the actual grid."},
        {"y outside",
         "numfiles = 1;\n" + ok + "entity { ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 2300.5; }\n}\n",
         1008, "y-coordinate 2300.5, defined as point 0 for entity temperature, is located outside the actual grid."},
        {"missing Symbol", "numfiles = 1;\n" + ok + "entity { ID = temperature; Xcoords = 1050; Ycoords = 2050; }\n}\n",
         104, ""},
        {"missing numfiles", "files = 1;\n" + ok + "}\n", 104, ""},
        {"missing filename", "numfiles = 1;\n{\nheader = h;\n}\n", 104, ""},
        {"entity without braces", "numfiles = 1;\n" + ok + "entity ID = temperature;\n}\n", 104, ""},
        {"unreadable coordinate",
         "numfiles = 1;\n" + ok + "entity { ID = temperature; Symbol = T; Xcoords = 10x; Ycoords = 2050; }\n}\n", 104,
         "Error in section [special_output]: the value of key \"Xcoords\" cannot be read: 10x"},
        // a stack level below 0 has no meaning; a count of two numbers is none
        {"level below 0",
         "numfiles = 1;\n" + ok +
             "entity { ID = soil_moisture; Symbol = T; Xcoords = 1050 1150; Ycoords = 2050 2050; Level = 1 -1; }\n}\n",
         17,
         "error in control file, section [special_output], line 10 of RUN, entity soil_moisture, value 2 of the list: "
         "Level = -1 is outside its range [0, 2147483647]"},
        // the count and the levels are whole numbers: a number that is none is named by the one rule
        {"numfiles with a fraction", "numfiles = 0.5;\n" + ok + "}\n", 17,
         "error in control file, section [special_output], line 6 of RUN: numfiles: \"0.5\" is not read: it is not a "
         "whole number; a whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"a level in hexadecimal",
         "numfiles = 1;\n" + ok +
             "entity { ID = soil_moisture; Symbol = T; Xcoords = 1050 1150; Ycoords = 2050 2050; Level = 0x1 1; }\n}\n",
         17, "entity soil_moisture, value 1 of the list: Level: \"0x1\" is not read: it is written in hexadecimal"},
        {"numfiles of two numbers", "numfiles = 1 2;\n" + ok + "}\n", 17,
         "error in control file, section [special_output], line 6 of RUN: value of key \"numfiles\" holds one "
         "number, but \"1\" is followed by \"2\""},
        {"block never closed", "numfiles = 1;\n" + ok + "entity { ID = temperature; Symbol = T;\n", 17,
         "error in control file, section [special_output]: the block of output file 1 is not closed by \"}\" "
         "before the end of the control file"},
        // a count the section falls short of names section, count and list
        {"one file more than the blocks", "numfiles = 2;\n" + ok + "}\n\n[next_section]\n", 17,
         "error in control file, section [special_output], line 11 of RUN: \"[next_section]\" begins the next "
         "section, not output file 2: the count 2 names 2 output files, the section lists 1; make it 1"},
        {"file cannot be created", "numfiles = 1;\n{\nheader = h; filename = no/such/dir/p.txt;\n}\n", 1007,
         "error opening file for special output of file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(Section(c.body));
        int status = -1;
        SpecialOutputClass so(f.s, status, 1);
        // Failures in the section come back through status, unlike the failed flush in the last
        // test, which is checked as a model error.
        EXPECT_EQ(status, c.code) << f.Console();
        if (*c.text) {
            std::string text = c.text;
            // RUN stands for the control file's path, which is known only after the fixture has
            // created its directory.
            if (text.find("RUN") != std::string::npos) text.replace(text.find("RUN"), 3, f.s.ControlFile);
            EXPECT_NE(f.Console().find(text), std::string::npos) << f.Console();
            EXPECT_NE(f.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
        } else {
            // For these cases the constructor returns its code without adding a level 0 message,
            // so the test also guards against a new one.
            EXPECT_EQ(f.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "no FATAL entry of its own";
        }
    }
}

TEST(PointOutput, AFileThatCannotBeOpenedForAppendingIs65) {
    Fixture f(
        Section("numfiles = 1;\n{\nheader = h; filename = p.txt;\n"
                "entity { ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 2050; }\n}\n"));
    int status = -1;
    SpecialOutputClass so(f.s, status, 1);
    ASSERT_EQ(status, 0);
    Step(so, 1, 1);
    // The constructor has already created the file with its head, so it must go before a directory
    // can take its name. Opening that name for appending then fails while one line waits in the
    // buffer.
    std::filesystem::remove(f.dir.file("p.txt"));
    std::filesystem::create_directory(f.dir.file("p.txt"));
    EXPECT_MODEL_ERROR(so.FlushFiles(), 65);
    EXPECT_NE(f.Console().find("\nerror opening file " + f.dir.file("p.txt")), std::string::npos);
}
