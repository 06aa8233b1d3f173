// The sub-model base: section, method and time step, the step-shift check, progress lines and
// the report of a flagged floating-point error.
#include "submodel/teilmod.h"

#include <gtest/gtest.h>
#include <omp.h>

#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// Exposes what the base leaves to its sub-models.
struct Probe : teilmodellklasse {
    using teilmodellklasse::teilmodellklasse;
    bool FileOpen() const { return ControlFile.IsOpen(); }
    double StepsPerDay() const { return stepsPerDay; }
    double Shift() const { return IntervalEndShift; }
    const std::vector<int>& Outputs() const { return OutputList; }
    double** Zones() const { return zoneGrid; }
    // Sets the flag by hand, so that the report of a floating-point error can be tested without
    // raising a real one.
    void Flag(int v) { fpeFlag = v; }
    // Reads on from the place where the constructor stopped. With kSnow that is the 0.5 behind the
    // time step, so the result also shows that the base read no value too many or too few.
    double NextValue() {
        // The range is built from this table, so the table has to come first. Both are static and
        // are made at the first call.
        static teval::RangeTable table("[test]", 17);
        static const teval::ValueRange any(table, "own value", "", teval::AnyNumber());
        double v = 0;
        ReadValue(v, any);
        return v;
    }
};

// Holds what the settings point to: registry, zone tables, output list and message stream. The
// settings take bare pointers to these members, so a Fixture has to outlive the sub-model built
// from it; each test declares the Probe after its Fixture, which destroys it first. Member order
// matters too: cs is made from dir.
struct Fixture {
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    std::vector<int> zoneIndex{0, 1, 2};
    // Three records, not one record made from 3: the braces pick the size constructor here. Record
    // 0 comes on top of the two zones that ZoneCount names, so the zone codes 1 and 2 can serve as
    // positions.
    std::vector<ZoneRecord> zones{3};
    // Position 0 is no output code but the place for the count. The constructor of the sub-model
    // fills it, so its list reads 2, 11, 12.
    std::vector<int> outputs{0, 11, 12};
    SubModelSettings s;

    // Writes the control text to a scratch file and fills the settings. A test may still change s
    // before it builds its Probe; minToIntEnd is in minutes, and 0 means no shift.
    explicit Fixture(const std::string& control, double minToIntEnd = 0) {
        s.Messages = cs.ds.get();
        s.ControlFile = dir.write("run.ctl.intern", control);
        s.MinToIntEnd = minToIntEnd;
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zones.data();
        s.ZoneCount = 2;
        s.LargestZoneCode = 2;
        s.OutputListCodes = &outputs;
        s.OutputListCount = 2;
        s.ncols = 4;
        s.nrows = 3;
        s.LastRow = 3;
        s.End.year = 2020;
        s.End.month = 1;
        s.End.day = 2;
    }
    std::string Console() const { return cs.console.str(); }
};

// The section under test stands second, so the constructor has to search for it. Below its head
// come the method, the time step and then the values that the sub-model reads itself.
const char* kSnow = "[general]\n1\n[snow_model]\n2    # method\n60   # minutes\n0.5  own value\n";

}  // namespace

TEST(SubModelBase, ReadsMethodAndTimeStepAndLeavesTheFileOpenForTheSubModel) {
    Fixture f(kSnow);
    Probe p(f.s, "snow_model", 3, true);
    EXPECT_EQ(p.GetMethod(), 2);
    EXPECT_EQ(p.GetTimeStepMinutes(), 60);
    // 1440 minutes of a day / 60 minutes of a step = 24.
    EXPECT_DOUBLE_EQ(p.StepsPerDay(), 24.0);
    EXPECT_EQ(p.GetSubStepCount(), 3);
    p.SetSubStepCount(5);
    EXPECT_EQ(p.GetSubStepCount(), 5);
    EXPECT_TRUE(p.FileOpen());
    EXPECT_DOUBLE_EQ(p.NextValue(), 0.5);
    EXPECT_EQ(p.GetModuleName(), "snow_model");
    // Position 0 now holds OutputListCount.
    EXPECT_EQ(p.Outputs(), (std::vector<int>{2, 11, 12}));
    EXPECT_NE(f.Console().find("initializing module snow_model"), std::string::npos);
}

// With method 0 the time step is still read, 30.0 as the whole number 30, but the file is closed
// afterwards because the sub-model has no values left to read from it.
TEST(SubModelBase, MethodZeroClosesTheControlFile) {
    Fixture f("[snow_model]\n0\n30.0\n");
    Probe p(f.s, "snow_model", 1, true);
    EXPECT_EQ(p.GetMethod(), 0);
    EXPECT_EQ(p.GetTimeStepMinutes(), 30);
    EXPECT_FALSE(p.FileOpen());
    // switched off, a time step of 0 is no fault
    Fixture g("[snow_model]\n0\n0\n");
    Probe q(g.s, "snow_model", 1, true);
    EXPECT_EQ(q.GetMethod(), 0);
}

// The control file named here does not exist, and opening it would end with error 28 even for a
// method 0. That the Probe can be built at all shows that the null zone table is noticed before
// the file is touched.
TEST(SubModelBase, WithoutZoneTableNothingIsRead) {
    Fixture f(kSnow);
    f.s.ZoneIndex = nullptr;
    f.s.ControlFile = f.dir.file("does-not-exist");
    Probe p(f.s, "snow_model", 1, true);
    EXPECT_EQ(p.GetMethod(), 0);
    EXPECT_FALSE(p.FileOpen());
}

// The last constructor argument says whether the section is mandatory. With false, a section that
// is not found gives method 0 and a note in the log, where true ends with error 17.
TEST(SubModelBase, OptionalSectionMissingSwitchesOffWithoutFatalEntry) {
    Fixture f(kSnow);
    {
        // The inner block destroys the Probe before CloseAndRead closes the stream it writes its
        // messages to.
        Probe p(f.s, "special_output", 1, false);
        EXPECT_EQ(p.GetMethod(), 0);
        EXPECT_FALSE(p.FileOpen());
    }
    const std::string xml = f.cs.CloseAndRead();
    EXPECT_EQ(xml.find("level=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("optional section [special_output] not found"), std::string::npos);
}

// Each row breaks one thing in the section head and names the error code and a piece of the
// console text. The range of the time step depends on the method: 0 is refused for a sub-model
// that is on and taken for one that is off, while fractions and negative steps are refused for
// both.
TEST(SubModelBase, FailuresOfTheSectionHead) {
    struct Case {
        const char* name;
        const char* control;
        double minToIntEnd;
        bool missingFile;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"mandatory section missing", "[other]\n1\n60\n", 0, false, 17,
         "error in control file, [snow_model]; (EOF)not found!"},
        {"method unreadable", "[snow_model]\nx\n60\n", 0, false, 17,
         "error in control file, section [snow_model], line 2 of "},
        {"method unreadable, its item", "[snow_model]\nx\n60\n", 0, false, 17, "method: \"x\" is not read: it is not a number"},
        {"time step missing", "[snow_model]\n1\n", 0, false, 17,
         "error in control file, time step; (EOF) not found! (section [snow_model])"},
        // a sub-model that is on divides by its time step
        {"time step 0", "[snow_model]\n1\n0\n", 0, false, 17, "time step = 0 min is outside its range [1, 2147483647] min"},
        {"time step below 0, switched off", "[snow_model]\n0\n-60\n", 0, false, 17,
         "time step of a section switched off = -60 min is outside its range [0, 2147483647] min"},
        // the model's dates step in whole minutes: a fraction of one is no step, nor is a step past an int
        {"a fraction of a minute", "[snow_model]\n1\n60.5\n", 0, false, 17,
         "time step: \"60.5\" is not read: it is not a whole number; a whole number is written in decimal digits as a "
         "word of its own, such as 10, +10, 10.0 or 1e1"},
        {"a fraction of a minute, switched off", "[snow_model]\n0\n30.5\n", 0, false, 17,
         "time step of a section switched off: \"30.5\" is not read: it is not a whole number"},
        {"a step past an int", "[snow_model]\n1\n1e10\n", 0, false, 17,
         "time step = 1e+10 min is outside its range [1, 2147483647] min"},
        {"a method in hexadecimal", "[snow_model]\n0x1\n60\n", 0, false, 17,
         "method: \"0x1\" is not read: it is written in hexadecimal"},
        {"step shift longer than the step", "[snow_model]\n1\n60\n", 60.001, false, 63,
         "is shorter than the parameter min_to_int_end with 60.001 minutes"},
        {"control file missing", "", 0, true, 28, "error opening "},
    };
    for (const Case& c : cases) {
        Fixture f(c.control, c.minToIntEnd);
        // The Fixture has already written its control text, so the path is turned to a name that
        // was not written.
        if (c.missingFile) f.s.ControlFile = f.dir.file("missing.intern");
        SCOPED_TRACE(c.name);
        // The error comes out of the constructor, so a temporary Probe is enough.
        EXPECT_MODEL_ERROR(Probe(f.s, "snow_model", 1, true), c.code);
        EXPECT_NE(f.Console().find(c.text), std::string::npos) << c.name << "\n" << f.Console();
    }
}

// The shift may exceed the step by a hair: 60.0006 minutes pass for a step of 60, while 60.001 are
// refused with 63 in the test above. The limit therefore lies between these two.
TEST(SubModelBase, StepShiftUpToTheStepIsAccepted) {
    for (double shift : {0.0, 60.0, 60.0006}) {
        Fixture f("[snow_model]\n1\n60\n", shift);
        Probe p(f.s, "snow_model", 1, true);
        EXPECT_EQ(p.GetMethod(), 1) << shift;
        // Minutes become hours, and the small excess is kept: 60.0006 / 60 = 1.00001, not cut to
        // 1.
        EXPECT_DOUBLE_EQ(p.Shift(), shift / 60.0);
    }
}

// Every sub-model takes its time step for the model's: one that is switched on with another step
// would apply, say, a day's storage factor every hour.
TEST(SubModelBase, TimeStepOfASubModelSwitchedOnIsTheModels) {
    struct Case {
        const char* what;
        const char* control;
        // 0 stands for no model step and turns the comparison off.
        int modelStep;
        bool refused;
    } cases[] = {
        {"a day in an hourly run", "[routing_model]\n2\n1440\n", 60, true},
        {"two hours in an hourly run", "[routing_model]\n1\n120\n", 60, true},
        {"the model's step", "[routing_model]\n1\n60.0\n", 60, false},
        {"the model's step with an exponent", "[routing_model]\n1\n6e1\n", 60, false},
        {"a daily run", "[routing_model]\n1\n1440\n", 1440, false},
        {"switched off: the step stays unchecked", "[routing_model]\n0\n1440\n", 60, false},
        {"no model step given: nothing to compare with", "[routing_model]\n1\n1440\n", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.control);
        f.s.ModelTimeStep = c.modelStep;
        if (c.refused) {
            EXPECT_MODEL_ERROR(Probe(f.s, "routing_model", 1, true), 63);
            EXPECT_NE(f.Console().find("error in control file, [routing_model]: the time step (line 2) of "),
                      std::string::npos)
                << f.Console();
            EXPECT_NE(f.Console().find(" minutes is not the model's time step of " + std::to_string(c.modelStep) +
                                       " minutes (\"timestep\" of [output_interval])"),
                      std::string::npos)
                << f.Console();
        } else {
            Probe p(f.s, "routing_model", 1, true);
            // Building the Probe without an error is not enough; the log must hold no fatal entry
            // either.
            EXPECT_EQ(f.Console().find("FATAL"), std::string::npos) << f.Console();
        }
    }
}

// The shift is in hours and is added to the clock time before the interval is tested: 1:45 with a
// shift of 0.25 is 2:00 and due for an interval of 2, and 23:00 with a shift of 1 is 24:00 and due
// for 24. Intervals of 0 or below are not due. Hour 0 is due in the row with interval 24 and step
// 60, but not in the row with interval 2 and step 15.
TEST(SubModelBase, ProgressLineIsDue) {
    struct Case {
        int interval;
        double step, shift;
        int64_t minute, hour;
        bool due;
    };
    const Case cases[] = {
        {1, 60, 0, 0, 13, true},  {1, 15, 0, 15, 0, true},    {24, 60, 0, 0, 12, false},  {24, 60, 0, 0, 0, true},
        {24, 60, 0, 0, 24, true}, {24, 60, 1, 0, 23, true},   {2, 15, 0, 0, 2, true},     {2, 15, 0, 0, 0, false},
        {2, 15, 0, 0, 1, false},  {2, 15, 0.25, 45, 1, true}, {2, 15, 0, 30, 2, false},   {0, 60, 0, 0, 0, false},
        {0, 15, 0, 0, 2, false},  {-3, 60, 0, 0, 3, false},   {3, 1440, 0, 0, 23, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(teilmodellklasse::ProgressDue(c.interval, c.step, c.shift, c.minute, c.hour), c.due)
            << c.interval << " " << c.step << " " << c.shift << " " << c.minute << " " << c.hour;
}

// The arguments run minute, hour, day, month, year, then a name and a text for the end of the
// line. A null name is replaced by the module name and a null end text adds nothing. The name is
// padded on the left to 20 characters: 7 blanks before the 13 of precipitation, 16 before snow.
TEST(SubModelBase, ProgressLineFormatsAndDate) {
    {
        Fixture f("[precipitation]\n1\n15\n");
        Probe p(f.s, "precipitation", 1, true);  // 13 characters
        p.WriteProgressMessage(30, 14, 3, 7, 2005, nullptr, " ok");
        EXPECT_NE(f.Console().find("       precipitation 3.7.2005 14:30 h (time of meteo data) ok\n"),
                  std::string::npos)
            << f.Console();
        // The call also stores its date in CurrentDate, so it does more than print.
        EXPECT_EQ(p.CurrentDate.hour, 14);
        EXPECT_EQ(p.CurrentDate.year, 2005);
    }
    {
        Fixture f("[snow_model]\n1\n1440\n");
        Probe p(f.s, "snow_model", 1, true);
        // A daily step prints the hour alone, as "24. h", and hour 24 stays on its day instead of
        // becoming hour 0 of the next.
        p.WriteProgressMessage(0, 24, 3, 7, 2005, "snow", nullptr);
        EXPECT_NE(f.Console().find("                snow 3.7.2005 24. h (time of meteo data)\n"), std::string::npos)
            << f.Console();
    }
}

TEST(SubModelBase, NoProgressLineForIntervalZeroOrInsideParallelRegion) {
    Fixture f("[snow_model]\n1\n60\n");
    f.s.MessageInterval = 0;
    Probe p(f.s, "snow_model", 1, true);
    const std::size_t before = f.Console().size();
    p.WriteProgressMessage(0, 5, 1, 1, 2020, nullptr, nullptr);
    EXPECT_EQ(f.Console().size(), before);
    // An interval of 0 silences the line only; the date is still stored.
    EXPECT_EQ(p.CurrentDate.hour, 5);
#pragma omp parallel num_threads(2)
    // Each thread of the team runs this call. Hour 6 differs from the 5 stored before, so a write
    // by one of them would show.
    p.WriteProgressMessage(0, 6, 1, 1, 2020, nullptr, nullptr);
    EXPECT_EQ(p.CurrentDate.hour, 5) << "the date is never written from a parallel region";
}

// The flag runs through three states: 1 is a raised error, the report prints it and sets 2, and
// the next call prints nothing and sets 0. The arguments are four integers and five numbers,
// printed as i1 to i4 and a1 to a5 to help find the place of the error.
TEST(SubModelBase, FloatingPointErrorIsReportedOnce) {
    Fixture f("[snow_model]\n1\n60\n");
    Probe p(f.s, "snow_model", 1, true);
    p.Flag(1);
    p.ReportFPE(3, 4, 0, 0, 1.5, 0, 0, 0, -2);
    EXPECT_EQ(p.GetFpeFlag(), 2);
    EXPECT_NE(f.Console().find("fpe in i1: 3, i2: 4, i3: 0, i4: 0\na1: 1.5 a2: 0 a3: 0 a4: 0 a5: -2 "),
              std::string::npos)
        << f.Console();
    const std::size_t after = f.Console().size();
    p.ReportFPE(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(p.GetFpeFlag(), 0);
    EXPECT_EQ(f.Console().size(), after);
}
