/*
 * Checks how the leading sections of a control file, from the output interval to the meteo names,
 * become settings, and how bad input is refused. The table-driven tests join an [output_interval]
 * body to the sections after it, hand the text to a new Fixture for each row and run the reader on
 * the resulting file. Accepted values are compared with the members of f.ini, refused ones must
 * raise a model error with the given code and leave the given text behind. Messages name line
 * numbers, so the line layout of the assembled text is part of what is tested.
 */
#include <gtest/gtest.h>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;

namespace {

// A valid remainder for cases that vary only the first section. It starts directly with a header,
// so whatever is put before it must end in a newline. The words after some values, such as
// "latitude" behind 47.5, are there to show that the reader takes just the first word of such a
// line.
const char* const kRest =
    "[output_list]\n2\n3\n7\n"
    "[coordinates]\n47.5 latitude\n8.25\n15\n1.5 time shift\n"
    "[meteo_data_count]\n2\n"
    "[meteo_names]\nprecipitation  rain of the stations\ntemperature\n";

std::string Control(const std::string& outputInterval, const std::string& rest = kRest) {
    return "[output_interval]\n" + outputInterval + rest;
}

}  // namespace

TEST(GeneralSettings, ValuesSwitchesAndKeys) {
    // The fields from control to shift follow the order of the four value lines, and the rest
    // holds what the key lines should give. For "2.4e1\n+1\n1.0\n6e1" that is 24, 1, 1 and 60. An
    // absent key leaves 0 or an empty string. An empty console means that no line may be reported
    // as unread.
    struct Case {
        std::string outputInterval;
        int control, warning, third;
        double shift;
        char ascii, dbl, netcdf;
        std::string input, output;
        int timestep;
        std::string console = "";  // a WARNING's text, the file's path standing for %s
    } cases[] = {
        {"24 hours\n1\n0\n60\n\n", 24, 1, 0, 60, 0, 0, 0, "", "", 0},
        // switches outside 0/1 and a negative shift are clamped
        {"1\n5\n5\n-30\n\n", 1, 1, 0, 0, 0, 0, 0, "", "", 0},
        {"1\n-1\n-1\n0\n\n", 1, 1, 0, 0, 0, 0, 0, "", "", 0},
        {"1\n0\n1\n0\n  WriteAsciiGrids = 1\nWriteDoubleGrids=1\nWriteNetcdfGrids = true\n"
         "InitialStateDirectory = /data/in/ more words\nDefaultOutputDirectory = out/\ntimestep = 60\n\n",
         1, 0, 1, 0, 1, 1, 0, "/data/in/", "out/", 60},
        // a grid switch is off at 0 alone
        {"1\n0\n0\n0\nWriteAsciiGrids = 2\nWriteDoubleGrids = -1\nWriteNetcdfGrids = 0\n\n", 1, 0, 0, 0, 1, 1, 0, "", "",
         0},
        // the key lines end at an empty line: a later key does not count, and is told by the lines of the
        // file as written, its "$set" and comment lines counted
        {"1\n0\n0\n0\n$set $step = 60\nWriteAsciiGrids = 1\n# the step is not read\n\ntimestep = $step\n", 1, 0, 0, 0, 1,
         0, 0, "", "", 0,
         "control file, section [output_interval], line 10 of %s: \"timestep = 60\" is not read: the key lines of the "
         "section end at its empty line 9; remove that line\n"},
        {"1\n0\n0\n0\n\nthe grids are written below\n", 1, 0, 0, 0, 0, 0, 0, "", "", 0},
        // ... and at the next section header, whatever that section holds
        {"1\n0\n0\n0\nWriteAsciiGrids = 1\n[other]\ntimestep = 60\n", 1, 0, 0, 0, 1, 0, 0, "", "", 0},
        // whole keys only: a comment naming the key or a longer key is no key line
        {"1\n0\n0\n0\nmy_timestep = 15\nWriteAsciiGridsX = 1\n\n", 1, 0, 0, 0, 0, 0, 0, "", "", 0},
        // whole numbers however written; a switch that is no number at all stays off
        {"2.4e1\n+1\n1.0\n6e1\nWriteAsciiGrids = 2.0\nWriteDoubleGrids = yes\nWriteNetcdfGrids = 1e0;\n"
         "timestep = 60.0\n\n",
         24, 1, 1, 60, 1, 0, 1, "", "", 60},
    };
    for (const auto& c : cases) {
        Fixture f(Control(c.outputInterval));
        // This test goes through the preprocessing step instead of calling ReadGeneralSettings,
        // because one row needs its "$set" line applied: "timestep = $step" has to show up in the
        // warning as "timestep = 60", yet with the line number 10 of the unprocessed file.
        f.ini.Step0Preprocess();
        const OutputSettings& o = f.ini.GetOutputSettings();
        SCOPED_TRACE(c.outputInterval);
        EXPECT_EQ(o.OutputControl, c.control);
        EXPECT_EQ(o.InterpolationWarning, c.warning);
        EXPECT_EQ(o.ThirdSwitch, c.third);
        EXPECT_EQ(o.MinToIntEnd, c.shift);
        EXPECT_EQ(o.TimeStep, c.timestep);
        EXPECT_EQ(f.ini.WriteAsciiGrids, c.ascii);
        EXPECT_EQ(f.ini.WriteDoubleGrids, c.dbl);
        EXPECT_EQ(f.ini.WriteNetcdfGrids, c.netcdf);
        EXPECT_EQ(f.ini.InputDirectory, c.input);
        EXPECT_EQ(f.ini.OutputDirectory, c.output);
        // The row is const and the path is known only once the fixture exists, so the text is
        // completed in a copy. The 2 is the length of "%s".
        std::string console = c.console;
        const std::size_t at = console.find("%s");
        if (at != std::string::npos) console.replace(at, 2, f.controlFile);
        // Without an expected warning only the phrase "is not read" is forbidden, so that other
        // console output of the preprocessing does not fail the row.
        if (console.empty()) {
            EXPECT_EQ(f.Console().find("is not read"), std::string::npos) << f.Console();
        } else {
            EXPECT_NE(f.Console().find(console), std::string::npos) << f.Console();
        }
    }
}

// Reads the unchanged kRest once and compares every value in it, with exact equality even for the
// doubles, as 47.5, 8.25 and 1.5 have exact binary forms.
TEST(GeneralSettings, ListCoordinatesAndMeteoNames) {
    Fixture f(Control("1\n0\n0\n0\n\n"));
    f.ini.ReadGeneralSettings(f.controlFile);
    EXPECT_EQ(f.ini.OutputListCount, 2);
    // Codes are stored from index 1, with a 0 as filler at index 0. A count of 2 therefore gives a
    // vector of three elements. MeteoNames below has the same layout, with an empty string as its
    // filler.
    EXPECT_EQ(f.ini.OutputListCodes, (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(f.ini.Latitude, 47.5);
    EXPECT_EQ(f.ini.Longitude, 8.25);
    EXPECT_EQ(f.ini.ReferenceMeridian, 15);
    EXPECT_EQ(f.ini.TimeShift, 1.5);
    EXPECT_EQ(f.ini.MeteoCount, 2);
    EXPECT_EQ(f.ini.MeteoNames, (std::vector<std::string>{"", "precipitation", "temperature"}));
    // the file is closed again
    EXPECT_FALSE(f.ini.ControlFile.IsOpen());
}

// Covers the link between the count and the stored codes. A count of 0 or less leaves the vector
// wholly empty, without even the filler at index 0, and a negative count is kept as written: -2
// stays -2 and is not clamped to 0.
TEST(GeneralSettings, OutputListShapes) {
    struct Case {
        std::string list;
        int count;
        std::vector<int> codes;
    } cases[] = {
        {"0\n", 0, {}},
        {"-2\n", -2, {}},
        {"1\n9\n", 1, {0, 9}},
        {"3\n1 first\n4\n10\n", 3, {0, 1, 4, 10}},
        {"2.0\n1e0\n+4\n", 2, {0, 1, 4}},
    };
    for (const auto& c : cases) {
        // The sections after the list are cut down to the least the reader accepts, with a meteo
        // count of 0 and no names, so that the list is the only thing that differs between rows.
        Fixture f(Control("1\n0\n0\n0\n\n", "[output_list]\n" + c.list +
                                                "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n0\n[meteo_names]\n"));
        f.ini.ReadGeneralSettings(f.controlFile);
        EXPECT_EQ(f.ini.OutputListCount, c.count);
        EXPECT_EQ(f.ini.OutputListCodes, c.codes);
    }
}

// Each row needs a single fault, since reading stops at the first one. The message is a fragment,
// so the same text can appear in two rows: one checks the section and line, the other the item and
// the reason.
TEST(GeneralSettings, Failures) {
    const std::string good = "1\n0\n0\n0\n\n";
    const std::string coords = "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n1\n[meteo_names]\nrain\n";
    struct Case {
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        {"", 17, "error in control file, [output_interval]; (EOF)not found!"},
        {Control("hourly\n0\n0\n0\n\n"), 17,
         "error in control file, section [output_interval], line 2 of "},
        {Control("hourly\n0\n0\n0\n\n"), 17, ": output control: \"hourly\" is not read: it is not a number"},
        // the second to fourth values are required numbers as well
        {Control("1\nyes\n0\n0\n\n"), 17, "interpolation warnings: \"yes\""},
        {Control("1\n0\nno\n0\n\n"), 17, "third switch"},
        {Control("1\n0\n0\nshift\n\n"), 17, "min_to_int_end"},
        // the shift must be finite and its whole minutes fit an int
        {Control("1\n0\n0\nnan\n\n"), 17, "min_to_int_end"},
        {Control("1\n0\n0\ninf\n\n"), 17, "min_to_int_end"},
        {Control("1\n0\n0\ninfinite\n\n"), 17, "min_to_int_end"},
        {Control("1\n0\n0\n1e400\n\n"), 17, "min_to_int_end"},
        {Control("1\n0\n0\n3e9\n\n"), 17, "min_to_int_end"},
        // the step is counted in whole minutes, as the model's dates are
        {Control("1\n0\n0\n59.5\n\n"), 17,
         "min_to_int_end: \"59.5\" is not read: it is not a whole number; a whole number is written in decimal digits "
         "as a word of its own, such as 10, +10, 10.0 or 1e1"},
        // a switch is a whole number where it is a number at all
        {Control("1\n0\n0\n0\nWriteAsciiGrids = 0.5\n\n"), 17,
         "WriteAsciiGrids: \"0.5\" is not read: it is not a whole number"},
        {Control("1\n0\n0\n0\nWriteNetcdfGrids = 0x1\n\n"), 17,
         "WriteNetcdfGrids: \"0x1\" is not read: it is written in hexadecimal"},
        {Control("1\n0\n0\n0\nWriteDoubleGrids = inf\n\n"), 17,
         "WriteDoubleGrids: \"inf\" is not read: it is not a finite number"},
        {Control("1\n0\n0\n0\ntimestep = 60abc\n\n"), 17, "timestep: \"60abc\" is not read: text is glued"},
        {Control(good, "[output_list]\n1.5\n3\n" + coords), 17,
         "section [output_list], line 8 of "},
        {Control(good, "[output_list]\n1.5\n3\n" + coords), 17, "count: \"1.5\" is not read: it is not a whole number"},
        {Control("1\n0\n0\n0\ntimestep = hourly\n\n"), 17, "line 6 of "},
        {Control("1\n0\n0\n0\ntimestep = hourly\n\n"), 17, "timestep: \"hourly\" is not read: it is not a number"},
        {Control(good, "[output_list]\n2 subbasins\n3\n7\n" + coords), 17, "subbasin code: \"subbasins\""},
        {Control(good, "[output_list]\n2\n7\n3\n" + coords), 97, "order of subbasin codes in output_list"},
        {Control(good, "[output_list]\n2\n7\n7\n" + coords), 97, "order of subbasin codes in output_list"},
        // a count the list falls short of names section, count and list
        {Control(good, "[output_list]\n2\n7\n"), 17,
         "error in control file, section [output_list]: the file ends before subbasin 2: the count 2 names 2 "
         "subbasins, the section lists 1; make it 1"},
        {Control(good, "[output_list]\n3\n1\n\n2\n" + coords), 17,
         ": \"[coordinates]\" begins the next section, not subbasin 3: the count 3 names 3 subbasins, the section "
         "lists 2; make it 2"},
        {Control(good, "[output_list]\n0\n[coordinates]\n1\nnorth\n"), 17, "geographic longitude"},
        {Control(good, "[output_list]\n0\n[coordinates]\n1\n2\n3\n4\n"), 17, "[meteo_data_count]; (EOF)"},
        {Control(good, "[output_list]\n0\n[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n-1\n[meteo_names]\n"), 17,
         "number of meteorological inputs = -1 is outside its range [0, 2147483647]"},
        {Control(good, "[output_list]\n0\n[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n2\n[meteo_names]\nrain\n"), 17,
         "error in control file, section [meteo_names]: the file ends before input 2: the count 2 of "
         "[meteo_data_count] names 2 inputs, the section lists 1; make it 1"},
        // not the next section's header taken for a name
        {Control(good, "[output_list]\n0\n[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n2\n[meteo_names]\nrain\n"
                       "[zone_grid]\nz.asc\n"),
         17,
         ": \"[zone_grid]\" begins the next section, not input 2: the count 2 of [meteo_data_count] names 2 inputs, "
         "the section lists 1; make it 1"},
        {Control(good, "[output_list]\n0\n[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n1\n[meteo_names]\n" +
                           std::string(201, 'x') + "\n"),
         17, "longer than 200 characters"},
        {Control("1\n0\n0\n0\nDefaultOutputDirectory = " + std::string(2401, 'd') + "\n\n"), 17,
         "DefaultOutputDirectory in [output_interval] longer than 2400 characters"},
    };
    for (const auto& c : cases) {
        Fixture f(c.text);
        // The error has to be raised before the console is searched, as the message is written
        // during the call.
        EXPECT_MODEL_ERROR(f.ini.ReadGeneralSettings(f.controlFile), c.code);
        EXPECT_NE(f.Console().find(c.message), std::string::npos) << c.text << "\n---\n" << f.Console();
        // The order error is looked up as a log entry too. Equal neighbours count as wrong order,
        // so the codes must rise strictly: 7, 7 is refused just like 7, 3.
        if (c.code == 97) {
            EXPECT_TRUE(f.HasEntry(0, c.message));
        }
    }
}

TEST(GeneralSettings, ValuesOutsideTheirRangeAreRefusedNamingSectionLineAndItem) {
    // a value replaces its line in a good control file: code 0 for a value taken
    const std::string base = Control("1\n0\n0\n0\ntimestep = 60\n\n",
                                     "[output_list]\n1\n3\n[coordinates]\n47.5\n8.25\n15\n1.5\n"
                                     "[meteo_data_count]\n0\n[meteo_names]\n");
    struct Case {
        std::string line, value;
        int code;
        std::string message;
    } cases[] = {
        {"47.5", "95", 17, "section [coordinates], line 12 of "},
        {"47.5", "95", 17, "geographic latitude = 95 degrees is outside its range [-90, 90] degrees"},
        {"47.5", "-90.5", 17, "geographic latitude = -90.5 degrees"},
        {"47.5", "-90", 0, ""},
        {"47.5", "90", 0, ""},
        {"8.25", "-400", 17, "geographic longitude = -400 degrees is outside its range [-360, 360] degrees"},
        {"8.25", "359", 0, ""},
        {"15", "361", 17, "reference meridian = 361 degrees"},
        {"1.5", "25", 17, "time shift = 25 h is outside its range [-24, 24] h"},
        {"1.5", "-24", 0, ""},
        {"timestep = 60", "timestep = -60", 17, "timestep = -60 min is outside its range [0, 2147483647] min"},
        {"timestep = 60", "timestep = 1.5", 17, "timestep: \"1.5\" is not read: it is not a whole number"},
        // the switches keep the meaning of every other value
        {"timestep = 60", "timestep = 60\nWriteAsciiGrids = -3", 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = base;
        // The first match is replaced, so a searched text must not occur earlier in base. "15" is
        // fine because neither "1.5" nor "8.25" contains it.
        const std::size_t at = text.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line;
        // The replacement may hold a newline, and the last row uses this to add a WriteAsciiGrids
        // line after an unchanged timestep.
        text.replace(at, c.line.size(), c.value);
        SCOPED_TRACE(c.value);
        Fixture f(text);
        // For an accepted value it is not enough that nothing is thrown: the console must be free
        // of "FATAL" as well.
        if (c.code == 0) {
            EXPECT_NO_THROW(f.ini.ReadGeneralSettings(f.controlFile));
            EXPECT_EQ(f.Console().find("FATAL"), std::string::npos) << f.Console();
            continue;
        }
        EXPECT_MODEL_ERROR(f.ini.ReadGeneralSettings(f.controlFile), c.code);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << f.Console();
    }
}

// A file that cannot be opened has a code of its own, 28, unlike an existing empty file, which
// fails with 17 for its missing first section. The fixture's own control file is not used here;
// the path given lies in its directory but is never written.
TEST(GeneralSettings, MissingFileIsCode28) {
    Fixture f("");
    EXPECT_MODEL_ERROR(f.ini.ReadGeneralSettings(f.dir.file("absent.ctl.intern")), 28);
    EXPECT_TRUE(f.HasEntry(0, "Error opening " + f.dir.file("absent.ctl.intern")));
}
