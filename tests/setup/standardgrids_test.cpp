/*
 * Tests how the set-up object turns the grid sections of a control file into registry entries,
 * fills and backs up grids, and keeps zone statistics of them. A Fixture writes the control text
 * into a scratch directory, the reading steps fill its registry, and the checks look at the
 * entries, the console and the diagnostics file. The zone grid takes entry 1 and the elevation
 * model entry 2, so declared standard grids start at entry 3. Tests that put grids in by hand must
 * set the geometry before PutGrid, which sizes its matrix from it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/memory_handling.h"
#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace {

std::string Sections(const std::string& standardGrids) {
    return "[zone_grid]\nbasin/zones.asc  the subbasins\n[elevation_model]\nbasin/dem.asc\n[standard_grids]\n" +
           standardGrids;
}

// One expected registry entry. The optional members tell an item that was not given from an empty
// one. For the zone grid and the elevation model just the file and the name are compared, so their
// other values here are fillers.
struct Expect {
    std::string file, name;
    int fill, read;
    double defaultValue;
    int writeCode;
    std::string outName;
    std::optional<std::string> statFile;
    int statCode;
    int periodInterval, periodSecond;
    std::optional<std::string> periodUnit;
    int persistent, replacementSteps;
};

}  // namespace

// The old form gives the fill code as a bare number behind the name, the new form as "fillcode =
// n". Both may be followed by further keys, and the two forms may be mixed from line to line.
TEST(StandardGrids, LinesInOldAndNewForm) {
    // The empty line inside the list is no grid, so the six grids land on entries 3 to 8. Whole
    // numbers may also be written as 2.0, 6e0 or +0, which are read as 2, 6 and 0.
    Fixture f(Sections(
        "6 grids\n"
        "grids/soil.asc soil_types 1\n"
        "\n"
        "grids/lu.v2.asc landuse fillcode = 1 readcode = 1 writecode = 3215 statfile = lu.stat statcode = 1001 "
        "periodicity = 1 Y 2 persistent = 0 12\n"
        "grids/readcode.asc rivers 2 outname = out/statcode_rivers.asc\n"
        "grids/lat.asc latitude fillcode = 0 readcode = 0 defaultValue = 47.5\n"
        "grids/lon.asc longitude 0 persistent = 0 3\n"
        "grids/links.asc river_links fillcode=2.0 periodicity = 6e0 H +0\n"));
    f.ini.OpenControl();
    f.ini.ReadStandardGrids();

    // The soil row shows the defaults: read code 1, no statistic file, -1 for both period numbers,
    // persistent 1, and an output name equal to the file name. In the river_links row a
    // periodicity without "persistent" leaves that flag at 1 with 0 steps.
    const Expect expected[] = {
        {"basin/zones.asc", "[zone_grid]", 0, 0, 0, 0, "", {}, 0, 0, 0, {}, 0, 0},
        {"basin/dem.asc", "[elevation_model]", 0, 0, 0, 0, "", {}, 0, 0, 0, {}, 0, 0},
        {"grids/soil.asc", "soil_types", 1, 1, 0, 0, "grids/soil.asc", {}, 0, -1, -1, {}, 1, 0},
        {"grids/lu.v2.asc", "landuse", 1, 1, 0, 3215, "grids/lu.v2.asc", std::string("lu.stat"), 1001, 1, 2,
         std::string("Y"), 0, 12},
        // a path holding "readcode" and an outname holding "statcode" are no keys
        {"grids/readcode.asc", "rivers", 2, 1, 0, 0, "out/statcode_rivers.asc", {}, 0, -1, -1, {}, 1, 0},
        {"grids/lat.asc", "latitude", 0, 0, 47.5, 0, "grids/lat.asc", {}, 0, -1, -1, {}, 1, 0},
        // "persistent" without "periodicity" is ignored
        {"grids/lon.asc", "longitude", 0, 1, 0, 0, "grids/lon.asc", {}, 0, -1, -1, {}, 1, 0},
        {"grids/links.asc", "river_links", 2, 1, 0, 0, "grids/links.asc", {}, 0, 6, 0, std::string("H"), 1, 0},
    };
    for (int i = 1; i <= 8; ++i) {
        const Expect& x = expected[i - 1];
        const GridRegistryEntry& e = f.registry[i];
        SCOPED_TRACE(x.name);
        EXPECT_EQ(e.FileName, x.file);
        EXPECT_EQ(e.Name, x.name);
        // Reading the section only declares the grids; their data come later, in Step8ReadGrids.
        EXPECT_EQ(e.Grid, nullptr);
        if (i <= 2) continue;
        EXPECT_EQ(e.FillCode, x.fill);
        EXPECT_EQ(e.ReadCode, x.read);
        EXPECT_EQ(e.DefaultValue, x.defaultValue);
        EXPECT_EQ(e.WriteTiming, x.writeCode);
        EXPECT_EQ(e.OutName, x.outName);
        EXPECT_EQ(e.StatFile, x.statFile);
        EXPECT_EQ(e.StatCode, x.statCode);
        EXPECT_EQ(e.PeriodInterval, x.periodInterval);
        EXPECT_EQ(e.PeriodSecond, x.periodSecond);
        EXPECT_EQ(e.PeriodUnit, x.periodUnit);
        // The period file name exists exactly when a period unit was read, which here means
        // landuse and river_links.
        EXPECT_EQ(e.PeriodFileName.has_value(), x.periodUnit.has_value());
        EXPECT_EQ(e.Persistent, x.persistent);
        EXPECT_EQ(e.ReplacementSteps[0], x.replacementSteps);
        EXPECT_EQ(e.ReplacementActive, 0);
        EXPECT_EQ(e.PeriodLastUnit[0], 9999);
        EXPECT_EQ(e.PeriodLastUnit[1], 9999);
    }
    // Two leading entries and six grids end at entry 8, so the blank line in the list must not
    // have used up a slot.
    EXPECT_TRUE(f.registry[9].IsFree());
    EXPECT_EQ(f.ini.GetStandardGridCount(), 6);
    EXPECT_EQ(f.registry[1].HasLatitude, 1);
    // The index counts registry entries, while the console text counts within the list: latitude
    // is the fourth grid, so its entry is 2 + 4 = 6, and longitude is 2 + 5 = 7.
    EXPECT_EQ(f.registry[1].LatitudeIndex, 6);
    EXPECT_EQ(f.registry[1].HasLongitude, 1);
    EXPECT_EQ(f.registry[1].LongitudeIndex, 7);
    EXPECT_NE(f.Console().find("found latitude grid on position: 4\n"), std::string::npos);
    EXPECT_NE(f.Console().find("found longitude grid on position: 5\n"), std::string::npos);
    // the entries can be found by name before their data are read
    EXPECT_EQ(f.ini.FindDeclaredGridIndex("river_links"), 8);
    // 0 stands for a name that no declared grid has; the grids themselves are numbered from 1.
    EXPECT_EQ(f.ini.FindDeclaredGridIndex("slope_angle"), 0);
}

// Wrong control files must be refused with a message that leads to the faulty place. With a count
// of 3 and two grids listed, the reader meets "[variable_grids]" where it expects grid 3 and
// proposes to make the count 2.
TEST(StandardGrids, Failures) {
    struct Case {
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        {"[elevation_model]\ndem.asc\n", 17, "error in control file, [zone_grid]; (EOF)not found!"},
        {"[elevation_model]\ndem\n[zone_grid]\n", 17, "error in control file,  Name for ; defaultsnot found!"},
        {"[zone_grid]\nz.asc\n[elevation_model]\ndem.asc\n", 17, "[standard_grids]; (EOF)"},
        {Sections("two\n"), 17, "count: \"two\" is not read: it is not a number"},
        {Sections("-1\n"), 17, "count = -1 is outside its range [0, 2147483647]"},
        // a count the list falls short of names section, count and list
        {Sections("2\ngrids/soil.asc soil_types 1\n"), 17,
         "error in control file, section [standard_grids]: the file ends before grid 2: the count 2 names 2 grids, "
         "the section lists 1; make it 1"},
        {Sections("3\ngrids/soil.asc soil_types 1\n\ngrids/lu.asc landuse 1\n[variable_grids]\n0\n"), 17,
         ": \"[variable_grids]\" begins the next section, not grid 3: the count 3 names 3 grids, the section lists "
         "2; make it 2"},
        {Sections("1\ngrids/soil.asc\n"), 17, "error reading a grid name or identifier 1 in"},
        {Sections("1\ngrids/lu.asc landuse readcode = 1\n"), 17,
         "error reading the fillcode for standard grid 1 (found neither in old nor in new style standard grid "
         "definition) in"},
        // "fillcode" inside another word is no key
        {Sections("1\ngrids/lu.asc landuse nofillcode = 1\n"), 17, "error reading the fillcode for standard grid 1"},
        {Sections("1\ngrids/lu.asc landuse fillcode = one\n"), 17, "fillcode: \"one\" is not read: it is not a number"},
        {Sections("1\ngrids/lu.asc landuse 1 writecode = daily\n"), 17, "writecode: \"daily\" is not read: it is not a number"},
        {Sections("1\ngrids/lu.asc landuse 1 periodicity = 1 Y\n"), 17,
         "value of \"periodicity\" of standard grid 1 (landuse) cannot be read"},
        // values outside their range, named with section and line
        {Sections("1\ngrids/lu.asc landuse 1 writecode = 1.5\n"), 17, "section [standard_grids], line "},
        {Sections("1\ngrids/lu.asc landuse 1 writecode = 1.5\n"), 17, "writecode: \"1.5\" is not read: it is not a whole number"},
        {Sections("1\ngrids/lu.asc landuse 1 periodicity = 1 Y 0 persistent = 2 5\n"), 17,
         "persistent = 2 is outside its range 0 or 1"},
        {Sections("1\ngrids/lu.asc landuse 1 periodicity = 1 Y 0 persistent = 0 -3\n"), 17,
         "persistent: steps = -3 is outside its range [0, 2147483647]"},
        // codes and counts are whole numbers: a fraction, hexadecimal or glued text is refused by the one rule
        {Sections("1\ngrids/lu.asc landuse 1.5\n"), 17,
         "fillcode: \"1.5\" is not read: it is not a whole number; a whole number is written in decimal digits as a "
         "word of its own, such as 10, +10, 10.0 or 1e1"},
        {Sections("1\ngrids/lu.asc landuse 1 periodicity = 1 Y 0.5\n"), 17,
         "periodicity: step within the unit: \"0.5\" is not read: it is not a whole number"},
        {Sections("1\ngrids/lu.asc landuse 1 statcode = 0x3E9\n"), 17,
         "statcode: \"0x3E9\" is not read: it is written in hexadecimal"},
        {Sections("1\ngrids/lu.asc landuse 1 readcode = 1st\n"), 17,
         "readcode: \"1st\" is not read: text is glued to the number"},
        {Sections("1\ngrids/lu.asc " + std::string(101, 'n') + " 1\n"), 17, "longer than 100 characters"},
        {Sections("1\n" + std::string(2401, 'p') + " landuse 1\n"), 17, "longer than 2400 characters"},
    };
    // A refused text leaves its set-up object half filled, so each case gets a Fixture of its own.
    // Its destructor also runs DeleteModule after a read that stopped midway.
    for (const auto& c : cases) {
        Fixture f(c.text);
        f.ini.OpenControl();
        EXPECT_MODEL_ERROR(f.ini.ReadStandardGrids(), c.code);
        // The cases share the code 17, so the message is what tells them apart. Level 0 is FATAL,
        // and the text may be any part of the entry.
        EXPECT_TRUE(f.HasEntry(0, c.message)) << c.text << "\n---\n" << f.Console();
    }
}

// A nodata cell takes the mean of its valid neighbours, diagonals included; positions outside the
// grid are left out of both sum and divisor. The middle cell gets 40 / 8 = 5, the upper left
// corner 11 / 3.
TEST(StandardGrids, FillNodataCell) {
    struct Case {
        int row, col;
        double want;
    } cases[] = {
        {2, 2, (1 + 2 + 3 + 4 + 6 + 7 + 8 + 9) / 8.0},  // all eight neighbours
        {1, 1, (2 + 4 + 5) / 3.0},                      // a corner: three neighbours inside the grid
        {3, 3, (5 + 6 + 8) / 3.0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ini.Geometry(3, 3);
        double** g = f.ini.PutGrid(3, "g.asc", "g", Rows{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
        // The cell is emptied first. The middle cell would otherwise pass unchanged, since its old
        // value 5 is also the mean of its neighbours.
        g[c.row][c.col] = ND;
        f.ini.FillNodataCell(c.row, c.col, g);
        EXPECT_DOUBLE_EQ(g[c.row][c.col], c.want);
    }
    Fixture f;
    f.ini.Geometry(3, 3);
    double** g = f.ini.PutGrid(3, "g.asc", "g", Rows{{ND, ND, ND}, {ND, ND, ND}, {ND, ND, 1}});
    // The order of the two calls matters because the grid is filled in place. Cell (2,1) has to
    // come first: once (2,2) holds 1, it would be a valid neighbour of (2,1), which could then no
    // longer stay nodata.
    f.ini.FillNodataCell(2, 1, g);  // no valid neighbour: stays nodata
    EXPECT_EQ(g[2][1], ND);
    f.ini.FillNodataCell(2, 2, g);
    EXPECT_EQ(g[2][2], 1);
}

TEST(StandardGrids, DefaultFilledGridsAndBackups) {
    // standard grids with read code 0 are filled with their default value inside the domain
    Fixture f(Sections("2\nnone.asc fill5 fillcode = 0 readcode = 0 defaultValue = 5 periodicity = 1 D 0 "
                       "persistent = 0 2\nnone2.asc fillneg 0 readcode = -1\n") +
              "[variable_grids]\n2\nvar/a.asc soil_storage 1 0.25\n0 writecode\n0 readcode\n"
              "var/b.asc other 0 7\n0\n2\n");
    f.ini.OpenControl();
    f.ini.ReadStandardGrids();
    // The control file is closed before Step8ReadGrids, although the [variable_grids] section has
    // not been read yet; that step has to open the file itself.
    f.ini.ControlFile.Close();
    // One cell in each row lies outside the domain. They must stay nodata in each filled grid,
    // whatever its default value is.
    const Rows zone{{ND, 1, 1}, {2, 2, ND}};
    f.ini.Geometry(3, 2);
    // ReadStandardGrids has set just the file and name of entries 1 and 2. Their data are supplied
    // by hand, because no such files exist in the scratch directory.
    f.ini.PutGrid(1, "basin/zones.asc", "[zone_grid]", zone);
    f.ini.PutGrid(2, "basin/dem.asc", "[elevation_model]", zone);
    // the one-process decomposition registers its grids first, as the set-up does
    f.ini.DecomposeDomain();
    EXPECT_EQ(f.registry[5].Name, "MPIRegions");
    f.ini.Step8ReadGrids();

    double** a = f.registry[3].Grid;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(setuptest::TestIni::Row(a, 1, 3), (std::vector<double>{ND, 5, 5}));
    EXPECT_EQ(setuptest::TestIni::Row(a, 2, 3), (std::vector<double>{5, 5, ND}));
    ASSERT_NE(f.registry[3].BackupGrid, nullptr);  // not persistent: a copy to restore
    EXPECT_EQ(f.registry[3].BackupGrid[1][2], 5);
    // The second grid has no periodicity, so it stays persistent and needs no copy to restore
    // from.
    EXPECT_EQ(f.registry[4].BackupGrid, nullptr);
    // Read code -1 does not need the file either: none2.asc does not exist, and without a
    // "defaultValue" the cell gets 0.
    EXPECT_EQ(f.registry[4].Grid[1][2], 0);

    // variable grids at entries found free behind the decomposition grids, never on top of them
    EXPECT_EQ(f.registry[5].Name, "MPIRegions");
    // The decomposition grids hold entries 5 to 7, straight behind the two standard grids on 3 and
    // 4, which makes 8 the first free entry for a variable grid.
    EXPECT_EQ(f.registry[6].Name, "MPIHelper");
    EXPECT_EQ(f.registry[7].Name, "MPIHalo");
    // Element 0 is a filler, so that variable grid n is found at element n: the first at entry 8,
    // the second at entry 9.
    EXPECT_EQ(f.ini.GetVariableGridIndices(), (std::vector<int>{0, 8, 9}));
    EXPECT_EQ(f.registry[8].Name, "soil_storage");
    EXPECT_EQ(f.registry[8].FileName, "var/a.asc");
    EXPECT_EQ(setuptest::TestIni::Row(f.registry[8].Grid, 1, 3), (std::vector<double>{ND, 0.25, 0.25}));
    // read code 2 also fills with the default value
    EXPECT_EQ(setuptest::TestIni::Row(f.registry[9].Grid, 2, 3), (std::vector<double>{7, 7, ND}));
    // The section declares two standard grids, but after Step8ReadGrids the count is 4, which
    // equals the two standard and the two variable grids together.
    EXPECT_EQ(f.ini.GetStandardGridCount(), 4);
    EXPECT_FALSE(f.ini.ControlFile.IsOpen());
}

// ReadVariableGrids is called directly here, without OpenControl and without the standard grids. A
// variable grid takes three lines: file, name, fill code and default value, then the write code,
// then the read code. The last case leaves out the third line.
TEST(StandardGrids, VariableGridFailures) {
    struct Case {
        std::string section;
        int code;
        std::string message;
    } cases[] = {
        {"", 17, "[variable_grids]; (EOF)"},
        {"[variable_grids]\nnone\n", 17, "count: \"none\" is not read: it is not a number"},
        {"[variable_grids]\n-1\n", 17, "count = -1 is outside its range [0, 2147483647]"},
        {"[variable_grids]\n1\nvar/a.asc a 1\n0\n0\n", 17,
         "file for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in "},
        {"[variable_grids]\n1\nvar/a.asc a 1 0\nnever\n0\n", 17, "write code: \"never\" is not read: it is not a number"},
        {"[variable_grids]\n1\nvar/a.asc a 2.5 0\n0\n0\n", 17, "fill code: \"2.5\" is not read: it is not a whole number"},
        {"[variable_grids]\n1\nvar/a.asc a 1 nan\n0\n0\n", 17, "default value = nan is not a finite number"},
        {"[variable_grids]\n1\nvar/a.asc a 1 0\n0\n", 17, "read code; (EOF) not found!"},
    };
    for (const auto& c : cases) {
        Fixture f(c.section);
        f.ini.Geometry(1, 1);
        // The zone grid is the one grid these cases start with; its single valid cell keeps the
        // domain at the smallest size.
        f.ini.PutGrid(1, "z.asc", "[zone_grid]", Rows{{1}});
        EXPECT_MODEL_ERROR(f.ini.ReadVariableGrids(), c.code);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << c.section << "\n---\n" << f.Console();
    }
    Fixture f("[variable_grids]\n1\nvar/a.asc a 1 0\n0\n0\n");
    f.ini.Geometry(1, 1);
    f.ini.PutGrid(1, "z.asc", "[zone_grid]", Rows{{1}});
    // An entry with a name counts as taken. Naming entries 2 up to the last usable one, with the
    // zone grid on 1, leaves the valid section above no place for its grid, and the error is 12
    // instead of 17.
    for (int i = 2; i < kRegistryFull; ++i) f.registry[i].Name = "taken";
    EXPECT_MODEL_ERROR(f.ini.ReadVariableGrids(), 12);
    EXPECT_TRUE(f.HasEntry(0, "no free grid found in memory (an Position 1000)"));
    // The made-up names are taken back before the Fixture's destructor calls DeleteModule, so that
    // these entries, which own no grid, are free again by then.
    for (int i = 2; i < kRegistryFull; ++i) f.registry[i].Name.reset();
}

// Zone 1 covers the two left cells of the first row and zone 2 three cells. In hour 1 the means
// are (2 + 4) / 2 = 3 and (10 + 20) / 2 = 15, and the total is 36 / 4 = 9, the mean over the cells
// and not over the two zones.
TEST(StandardGrids, ZonalStatistics) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1, 1, 2}, {2, ND, 2}});
    f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
    f.ini.PutGrid(3, "soil.asc", "soil", Rows{{2, 4, 10}, {ND, 7, 20}});
    f.registry[3].StatFile = "soil.stat";
    f.registry[3].StatCode = 2001;
    f.ini.PutGrid(4, "other.asc", "other", Rows{{1, 1, 1}, {1, 1, 1}});  // no statistic file
    // ReadStandardGrids does not run in this test, so the number of grids is set by hand; 2 makes
    // the statistics cover entries 3 and 4.
    f.ini.DeclaredStandardGrids = 2;
    f.ini.OutputDirectory = f.dir.path() + "/";
    f.ini.CreateStandardGridStatistics();
    EXPECT_NE(f.registry[3].ZoneStatistic, nullptr);
    EXPECT_EQ(f.registry[3].StatZoneGrid, f.registry[1].Grid);
    // A grid without a statistic file gets no statistic object, even though it is among the
    // declared ones.
    EXPECT_EQ(f.registry[4].ZoneStatistic, nullptr);
    EXPECT_EQ(f.links[0].Label, "soil_submodel:(default)");
    // Each step needs the three calls in this order: clear the sums, add up the cells, write the
    // row. The arguments of the last one are minute, hour, day, month and year, so 2, 1 is the
    // second of January.
    for (int hour = 1; hour <= 2; ++hour) {
        f.ini.ResetStandardGridStatistics();
        f.ini.AccumulateStandardGridStatistics();
        f.ini.WriteStandardGridStatistics(0, hour, 2, 1, 2000);
        // The change comes after the row of hour 1, so it shows first in hour 2: zone 1 becomes (8
        // + 4) / 2 = 6 and the total 42 / 4 = 10.5.
        f.registry[3].Grid[1][1] = 8;
    }
    // Rows may still be held in memory, so the file is read back only after the flush. The shares
    // in its third line count zone cells, nodata or not: 2 / 5 = 0.4 and 3 / 5 = 0.6.
    f.ini.FlushStandardGridStatistics();
    // the nodata cell of the grid inside zone 2 does not count; the cell outside the zones neither
    EXPECT_EQ(testsupport::ReadFile(f.dir.file("soil.stat")),
              "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n"
              "soil_submodel:(default)\n"
              "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000\n"
              "2000\t 1\t 2\t 1\t3.00000\t15.00000\t9.00000\n"
              "2000\t 1\t 2\t 2\t6.00000\t15.00000\t10.50000\n");
    f.ini.DeleteStandardGridStatistics();
    EXPECT_EQ(f.registry[3].ZoneStatistic, nullptr);
}

// The sums of a step whose cells did not change are those of the step before; a changed value or a
// changed zone of a cell is seen at once.
TEST(StandardGrids, ZonalStatisticsFollowChangedCells) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1, 1, 2}, {2, ND, 2}});
    f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
    f.ini.PutGrid(3, "soil.asc", "soil", Rows{{2, 4, 10}, {ND, 7, 20}});
    f.registry[3].StatFile = "soil.stat";
    f.registry[3].StatCode = 2001;
    f.ini.DeclaredStandardGrids = 1;
    f.ini.OutputDirectory = f.dir.path() + "/";
    f.ini.CreateStandardGridStatistics();
    // The changes stay in place, so each hour builds on the one before. Hour 2 repeats hour 1, and
    // hour 3 has 12 / 2 = 6 in zone 1.
    for (int hour = 1; hour <= 5; ++hour) {
        if (hour == 3) f.registry[3].Grid[1][1] = 8;
        // Zone 1 keeps the single value 8, and zone 2 becomes (4 + 10 + 20) / 3 = 11.33333. The
        // total stays at 10.5, because the same four values are counted.
        if (hour == 4) f.registry[1].Grid[1][2] = 2;  // the cell of 4 moves to zone 2
        // Zone 2 gains a fourth value, 39 / 4 = 9.75, and the total is now taken over five cells,
        // 47 / 5 = 9.4. The divisor has to follow the change as well as the sum.
        if (hour == 5) f.registry[3].Grid[2][1] = 5;  // a nodata cell gets a value
        f.ini.ResetStandardGridStatistics();
        f.ini.AccumulateStandardGridStatistics();
        f.ini.WriteStandardGridStatistics(0, hour, 2, 1, 2000);
    }
    f.ini.FlushStandardGridStatistics();
    const std::string table = testsupport::ReadFile(f.dir.file("soil.stat"));
    EXPECT_NE(table.find("2000\t 1\t 2\t 1\t3.00000\t15.00000\t9.00000\n"
                         "2000\t 1\t 2\t 2\t3.00000\t15.00000\t9.00000\n"
                         "2000\t 1\t 2\t 3\t6.00000\t15.00000\t10.50000\n"
                         "2000\t 1\t 2\t 4\t8.00000\t11.33333\t10.50000\n"
                         "2000\t 1\t 2\t 5\t8.00000\t9.75000\t9.40000\n"),
              std::string::npos)
        << table;
    f.ini.DeleteStandardGridStatistics();
}

// Relies on the override in TestIni, which records the index and then passes the call on. Entries
// are 1 and 2 for zone and elevation, 3 and 4 for the standard grids, 5 to 7 for the
// decomposition, 8 and 9 for the variable grids.
TEST(StandardGrids, EveryGridOncePerStep) {
    Fixture f(Sections("2\na.asc a 0 readcode = 0\nb.asc b 0 readcode = 0\n") +
              "[variable_grids]\n2\nv1.asc v1 0 1\n0\n0\nv2.asc v2 0 2\n1\n0\n");
    f.ini.OpenControl();
    f.ini.ReadStandardGrids();
    f.ini.ControlFile.Close();
    // This also sets the geometry to one row of two cells, so it has to come before the
    // decomposition and the filling of the grids.
    f.ini.PutZoneAndElevation(Rows{{1, 2}});
    f.ini.DecomposeDomain();
    f.ini.Step8ReadGrids();
    // Calls recorded during the set-up steps must not be mixed with those of the time step.
    f.ini.written.clear();
    f.ini.WriteStandardGrids(30, 12, 5, 6, 2001);
    // the elevation model and the standard grids; neither the zone grid nor the variable grids
    EXPECT_EQ(f.ini.written, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(f.ini.CurrentDate.minute, 30);
    EXPECT_EQ(f.ini.CurrentDate.year, 2001);
    f.ini.written.clear();
    f.ini.WriteVariableGrids(0, 13, 5, 6, 2001);
    // Grid v1 has write code 0 and is recorded all the same: the call is made for each variable
    // grid, whatever its write code.
    EXPECT_EQ(f.ini.written, (std::vector<int>{8, 9}));
    EXPECT_EQ(f.ini.CurrentDate.hour, 13);
}

// The last lines of a statistic that can no longer be written: the set-up object still frees every
// grid and entry, then passes the code on; without DeleteModule (a run that failed elsewhere) its
// destructor ends quietly after the FATAL entry instead of throwing out of a destructor.
TEST(StandardGrids, StatisticThatCannotBeWrittenAtTheEnd) {
    for (bool viaDeleteModule : {true, false}) {
        SCOPED_TRACE(viaDeleteModule ? "DeleteModule" : "destructor");
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs(dir);
        GridRegistry registry;
        // The number of live matrices before the object exists is the mark to return to; a higher
        // number afterwards would mean a grid that was not freed.
        const std::size_t before = memory_handling::LiveMatrixCount();
        const std::string out = dir.file("out");
        std::filesystem::create_directories(out);
        {
            // The object lives in an inner block, so that its destructor runs before the checks
            // below. The stream and the registry are declared outside and outlive it.
            setuptest::TestIni ini(cs.ds.get(), dir.write("run.ctl", ""), &registry);
            ini.PutZoneAndElevation(Rows{{1, 1, 2}, {2, ND, 2}});
            ini.RankZones(&registry, nullptr, 3, 2, ND);
            ini.PutGrid(3, "soil.asc", "soil", Rows{{2, 4, 10}, {ND, 7, 20}});
            registry[3].StatFile = "soil.stat";
            registry[3].StatCode = 2001;
            ini.DeclaredStandardGrids = 1;
            ini.OutputDirectory = out + "/";
            ini.CreateStandardGridStatistics();
            ini.ResetStandardGridStatistics();
            ini.AccumulateStandardGridStatistics();
            // This row is still held in memory when the directory disappears, so the error comes
            // up at the end of the run and not here.
            ini.WriteStandardGridStatistics(0, 1, 2, 1, 2000);
            std::filesystem::remove_all(out);  // the table cannot be opened any more
            if (viaDeleteModule) {
                // The exception must not cut the clean-up short: the code 15 arrives, yet the
                // matrices are gone and the entries free. The destructor still runs at the end of
                // the block and has to cope with an object already cleaned up.
                EXPECT_MODEL_ERROR(ini.DeleteModule(), 15);
                EXPECT_EQ(memory_handling::LiveMatrixCount(), before);
                for (int i = 1; i < kRegistryFull; ++i) EXPECT_TRUE(registry[i].IsFree()) << i;
            }
        }
        EXPECT_EQ(memory_handling::LiveMatrixCount(), before);
        const std::string fatal = "<line level=\"0\" description= \"" +
                                  diagnostics_stream::PrepareText("error opening \n" + out + "/soil.stat");
        // The log is closed and read after the block, so the entry written by the destructor is
        // included. The expected text goes through PrepareText because the message contains a line
        // break.
        EXPECT_NE(cs.CloseAndRead().find(fatal), std::string::npos);
    }
}
