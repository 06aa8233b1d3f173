// Abstractions: their definitions, the amount of a step in every mode, their rule tables and
// their result tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/errors.h"
#include "routing/abstraction.h"
#include "setup/tracerini.h"
#include "tests/common/testsupport.h"

namespace {
// The code of the model error f throws, 0 when it returns.
int CodeOf(const std::function<void()>& f) {
    // Only ModelError is turned into a code. Another exception passes through and fails the
    // calling test, so 0 means that f ran to its end.
    try {
        f();
    } catch (const ModelError& e) {
        return e.code();
    }
    return 0;
}

// Shared set-up for the tests below: a scratch directory, a captured message stream and the
// settings handed to each abstraction. dir stands before cs because cs is built from it. s holds
// pointers to the stream and to tracers, so an object of this type must stay where it was built
// for as long as its abstractions are used.
struct Abstractions {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    std::vector<TracerInfo> tracers;
    AbstractionSettings s;
    std::vector<std::vector<double>> routed = std::vector<std::vector<double>>(1, std::vector<double>(5, 0.0));
    Abstractions() {
        s.messages = cs.ds.get();
        s.tracerTable = &tracers;
        s.subbasinCode = 5;
        // Together with areaFactor 1 and dt 60 this fixes the conversion used throughout: 1 m3/s
        // gives 3600 m3 in a step, and spread over 10,000,000 m2 that is 0.36 mm.
        s.basinArea = 10;
        s.areaFactor = 1;
        s.dt = 60;
        s.outputDirectory = dir.path() + "/";
    }
    // Tracers count from 1: entry 0 stays blank, so the table holds n + 1 entries. n may be at
    // most 3, the number of names listed. Call it before Make, which passes the settings on.
    // Refilling the vector does not disturb s.tracerTable, since that points to the vector and not
    // to its elements.
    void SetTracers(int n) {
        tracers.assign(static_cast<std::size_t>(n) + 1, TracerInfo{});
        const char* names[] = {"", "chl", "tri", "deu"};
        for (int t = 1; t <= n; ++t) tracers[static_cast<std::size_t>(t)].name = names[t];
        s.tracerCount = n;
    }
    // Abstraction 1 from its text behind the code; the run starts on 1 July 2023 at 1 h.
    std::unique_ptr<AL_class> Make(const std::string& text, const std::string& rules = "") {
        // The order matters: the settings come first because the definition needs the area, the
        // step length and the output directory, and the rules come last because the mode in the
        // definition decides whether they are needed. A change to s must therefore be made before
        // this call.
        auto a = std::make_unique<AL_class>();
        a->SetModelParams(s);
        a->ReadDefinition(1, text, 2023, 7, 1, 1, 0);
        // Without rules ReadRules is not called at all, so a test can call it itself and look at
        // its failure. With rules, the section head for abstraction 1 is put in front, and the
        // callers give just the lines below it.
        if (!rules.empty()) {
            ControlFileReader f;
            EXPECT_TRUE(f.Open(dir.write("al.ctl", "[abstraction_rule_abstraction_1]\n" + rules)));
            a->ReadRules(f);
        }
        return a;
    }
    std::string Console() const { return cs.console.str(); }
};
}  // namespace

TEST(AbstractionThreshold, AmountsOfTheThresholdRule) {
    // asked: the rule on Q alone, before what the abstractions before it took (S) cut it
    struct Case {
        const char* text;
        double Q, S;
        double amount, asked;
    };
    // The rule is (Q - threshold) * fraction, at most the maximum: (6 - 2) * 0.5 = 2. The amount
    // is then held to what lies above the threshold after S is gone: with S 3.5 there is 2.5 left,
    // of which 0.5 lies above 2. With S 4.5 only 1.5 is left, so nothing is taken although 2 was
    // asked.
    for (const Case& c : std::vector<Case>{
             {" = intern 2 0.5 10 mm", 6, 0, 2, 2},
             {" = intern 2 0.5 10 mm", 6, 3.5, 0.5, 2},
             {" = intern 2 0.5 10 mm", 1.5, 0, 0, 0},
             {" = intern 2 0.5 10 mm", 6, 4.5, 0, 2},  // what is left lies below the threshold
             {" = intern 2 0.5 1 mm", 6, 0, 1, 1},     // the maximum
             {" = intern 2 0.5 0 mm", 6, 0, 0, 0},     // the edges of the ranges
             {" = intern 0 1 10 mm", 6, 0, 6, 6},
             {" = intern 0 1 10 mm", 6, 6, 0, 6},
             {" (x = extern out.txt 2 0.5 10 mm)", 6, 0, 2, 2},
         }) {
        SCOPED_TRACE(std::string(c.text) + " Q " + std::to_string(c.Q) + " S " + std::to_string(c.S));
        Abstractions f;
        auto a = f.Make(c.text);
        // Copies, because the call changes S through its argument and the cases are constant.
        double S = c.S, Q = c.Q;
        EXPECT_DOUBLE_EQ(a->ComputeAbstraction(f.routed, S, Q, 2023, 7, 1, 1), c.amount);
        EXPECT_DOUBLE_EQ(a->Asked(), c.asked);
        // S is the running total handed from one abstraction to the next, so the amount must be
        // added to it. Q stays as it was, since the next rule has to start from the same
        // discharge.
        EXPECT_DOUBLE_EQ(S, c.S + c.amount);
        EXPECT_EQ(Q, c.Q);
    }
}

TEST(AbstractionThreshold, UnitWords) {
    struct Case {
        const char* unit;
        bool discharge;
    };
    // A closing bracket may stick to the unit word, as it does in the bracketed form of a
    // definition, and must not change its meaning.
    for (const Case& c : std::vector<Case>{{"mm", false}, {"m3/s)", true}, {"m^3/s", true}, {"m3s", true},
                                           {"mm/step)", false}}) {
        SCOPED_TRACE(c.unit);
        Abstractions f;
        auto a = f.Make(std::string(" = intern 2 0.5 10 ") + c.unit);
        // 1 m3/s over 10 km2 in 60 minutes is 0.36 mm
        EXPECT_DOUBLE_EQ(a->Threshold(), c.discharge ? 2 * 0.36 : 2);
        EXPECT_DOUBLE_EQ(a->Maximum(), c.discharge ? 10 * 0.36 : 10);
        // The fraction has no unit, so it must come through unconverted in both cases.
        EXPECT_EQ(a->Fraction(), 0.5);
    }
    // the reconciled area keeps the discharges
    Abstractions f;
    auto a = f.Make(" = intern 2 0.5 10 m3/s");
    // The definition gave 2 m3/s. Over 20 km2 instead of 10 the same discharge is half the depth,
    // 0.18 mm for each m3/s, so the stored threshold in mm has to be halved with it.
    a->RescaleArea(20);
    EXPECT_DOUBLE_EQ(a->Threshold(), 2 * 0.18);
    EXPECT_EQ(a->BasinArea(), 20);
}

// A negative threshold, fraction or maximum would take water the river does not carry; a fraction
// above 1 takes more than lies above the threshold.
TEST(AbstractionDefinition, ValuesOutsideTheirRange) {
    struct Case {
        const char* text;
        int code;  // 0: taken
        std::string message;
    };
    const std::string at = "error in control file, section [routing_model], abstraction 1: ";
    // The messages show the values as they were written, before conversion, which is why they name
    // both units. Some expected texts stop early, as the search below accepts a part of the
    // message.
    for (const Case& c : std::vector<Case>{
             {" = extern out.txt 2 -0.5 10 m3/s", 44, at + "AL fraction = -0.5 is outside its range [0, 1]"},
             {" = extern out.txt 2 1.5 10 m3/s", 44, at + "AL fraction = 1.5 is outside its range [0, 1]"},
             {" = extern out.txt 2 0.5 -10 m3/s", 44,
              at + "AL maximum = -10 mm or m3/s is outside its range [0, inf) mm or m3/s"},
             {" = intern -1 0.5 10 mm", 44, at + "AL threshold = -1 mm or m3/s is outside its range"},
             {" = from_file input_file = in.txt column = 0 result = out.txt", 44,
              at + "AL from_file column = 0 is outside its range [1, 2147483647]"},
             // a second number behind the last value is no value of it; a number glued to its unit neither
             {" = intern 2 0.5 10 20 mm", 17, at + "AL maximum: \"10 20\" is not a number"},
             {" = intern 2 0.5 10mm", 17, at + "AL maximum: \"10mm\" is not a number"},
             {" = extern out.txt 0 0 0 m3/s", 0, ""},
         }) {
        SCOPED_TRACE(c.text);
        Abstractions f;
        // Zero is the lower edge of all three ranges and belongs to them. It is not enough that
        // nothing is thrown: the diagnostics must hold no entry either.
        if (c.code == 0) {
            f.Make(c.text);
            EXPECT_TRUE(testsupport::DiagnosticsEntries(f.cs.fileName, 2).empty()) << f.Console();
            continue;
        }
        EXPECT_MODEL_ERROR(f.Make(c.text), c.code);
        EXPECT_NE(f.Console().find(c.message), std::string::npos) << f.Console();
    }
}

TEST(AbstractionDefinition, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    // Code 44 stands for a definition that makes no sense, 37 for a file that cannot be opened and
    // 17 for a name too long. The result table is already opened while the definition is read, so
    // a missing directory shows up here and not at the first output. The 2390 letters alone are
    // within the limit of 2400; the output directory in front of them carries the name over it.
    for (const Case& c : std::vector<Case>{
             {"an unknown mode", " = pumping 1 2 3 mm", 44, "the modus \"pumping\" is not supported for abstraction 1"},
             {"a mode with a capital", " = Intern 1 2 3 mm", 44, "the modus \"Intern\" is not supported"},
             {"no mode", " 2 3", 44, "the modus \"\" is not supported"},
             {"a word for the fraction", " = intern 1 half 3 mm", 44,
              "the definition for abstraction 1 (intern): threshold, fraction and maximum must be numbers"},
             {"no unit", " = extern out.txt 1 0.5 3", 44, "no unit word"},
             {"no column", " = from_file input_file = in.txt col = x file = out.txt", 44, "no column number"},
             {"an input file that is not there", " = from_file input_file = none.txt col = 1 file = out.txt", 37,
              "error opening none.txt for abstraction 1"},
             {"a result table that cannot be made", " = extern missing/out.txt 1 0.5 3 mm", 37,
              "/missing/out.txt for abstraction 1"},
             {"a result table name too long", " = extern_with_rule " + std::string(2390, 'n'), 17,
              "the result file name for abstraction 1 holds more than 2400 characters"},
         }) {
        SCOPED_TRACE(c.name);
        Abstractions f;
        EXPECT_MODEL_ERROR(f.Make(c.text), c.code);
        EXPECT_NE(f.Console().find(c.message), std::string::npos) << f.Console();
        EXPECT_NE(f.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
    }
}

TEST(AbstractionFromFile, ValuesOfItsColumnFromTheStartOfTheRun) {
    Abstractions f;
    // The row for 30 June lies before the start of the run and has to be passed over. Its 9
    // differs from the other values, so a start on the wrong row would show in the first amount.
    const std::string input = f.dir.write("in.txt",
                                          "withdrawals\nYY MM DD HH a b\n"
                                          "2023 6 30 23 9 9\n"
                                          "2023 7 1 1 1 2\n"
                                          "2023 7 1 2 1 -9999\n"
                                          "2023 7 1 3 1 -5\n"
                                          "2023 7 1 4 1 50\n");
    auto a = f.Make(" = from_file input_file = " + input + " column = 2 file = out.txt");
    // The steps share one abstraction and depend on their order, because each call may move on in
    // the table. Five steps use four rows, the first row serving twice.
    struct Step {
        int month;
        double avail, amount, asked;
    };
    // the first step without date stays on its row; 2 m3/s over 10 km2 is 0.72 mm; a negative value
    // (which a dated run refuses before) puts no water into the river; 50 m3/s asks 18 mm
    for (const Step& s : std::vector<Step>{
             {0, 10, 0.72, 0.72}, {7, 10, 0.72, 0.72}, {7, 10, 0, 0}, {7, 10, 0, 0}, {7, 10, 10, 18}}) {
        // S starts at 0 in every step, so only the available water can cut the amount: 50 m3/s
        // asks 50 * 0.36 = 18 mm, and 10 mm are there.
        double S = 0, Q = s.avail;
        // The hour passed stays 1 while the rows go on. This form of the call compares no dates,
        // in contrast to the one taking a ModelDate in the next test.
        EXPECT_NEAR(a->ComputeAbstraction(f.routed, S, Q, 2023, s.month, 1, 1), s.amount, 1e-12);
        EXPECT_NEAR(a->Asked(), s.asked, 1e-12);
    }
    EXPECT_EQ(a->FileName(), f.dir.path() + "/out.txt");

    // A table that begins a day after the run has no row for the first step and is refused at
    // set-up. A second fixture keeps its messages apart from those above.
    Abstractions g;
    const std::string late = g.dir.write("late.txt", "w\nYY MM DD HH a\n2023 7 2 1 1\n");
    EXPECT_MODEL_ERROR(g.Make(" = from_file input_file = " + late + " column = 1 file = out.txt"), 38);
    EXPECT_NE(g.Console().find("starting date 1.7.2023, 1. h in " + late + " not found."), std::string::npos);
}

TEST(AbstractionFromFile, TablesThatEndTheRun) {
    // the run starts on 1 July 2023 at 1 h; every dated step takes the next row of column 1
    struct Case {
        const char* name;
        std::string rows;  // below the head
        int setUpCode;
        int stepCode;  // of the steps at 1, 2 and 3 h
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"a column the table lacks", "2023 7 1 1 1\n", 38, 0,
              "there is not the required number of columns in IN for abstraction 1: column 2 is asked for, the file "
              "has 1 value columns"},
             {"a word in the table", "2023 7 1 1 1 1\n2023 7 1 2 1 x\n", 38, 0,
              "error reading IN for abstraction 1: line 4 of IN cannot be read (a date or value that is no number)"},
             {"the table ends before the run", "2023 7 1 1 1 1\n2023 7 1 2 1 1\n", 0, 39,
              "error reading from IN for abstraction 1\nreached end of file!"},
             {"rows out of date order", "2023 7 1 1 1 1\n2023 7 1 3 1 1\n2023 7 1 2 1 1\n", 0, 36,
              "error comparing dates in IN for abstraction 1 (line 4):\n     read: 2023.7.1, 3:0 h,\nshould be: "
              "2023.7.1, 2:0 h.\n"},
             {"a negative withdrawal", "2023 7 1 1 1 1\n2023 7 1 2 1 -0.5\n2023 7 1 3 1 1\n", 0, 38,
              "the abstraction -0.5 m3/s on line 4 of IN for abstraction 1 is negative"},
             {"missing values take nothing", "2023 7 1 1 1 -9999\n2023 7 1 2 1 -9998\n2023 7 1 3 1 1\n", 0, 0, ""},
         }) {
        SCOPED_TRACE(c.name);
        Abstractions f;
        const std::string in = f.dir.write("in.txt", "withdrawals\nYY MM DD HH a b\n" + c.rows);
        std::unique_ptr<AL_class> a;
        // The definition asks for column 2 in every case. When it throws, a stays null, and the
        // step loop below is then skipped.
        const int setUp = CodeOf([&] { a = f.Make(" = from_file input_file = " + in + " column = 2 file = o.txt"); });
        EXPECT_EQ(setUp, c.setUpCode) << f.Console();
        int code = 0;
        for (int h = 1; a && h <= 3 && code == 0; ++h)
            code = CodeOf([&] {
                double S = 0, Q = 10;
                // The date is given as minute, hour, day, month and year, the reverse of the order
                // in the other calls.
                a->ComputeAbstraction(f.routed, S, Q, ModelDate{0, h, 1, 7, 2023});
            });
        EXPECT_EQ(code, c.stepCode) << f.Console();
        std::string text = c.text;
        // IN in the expected text stands for the path of the input file, known only now. The
        // search goes on behind the inserted path, so letters inside the path are not replaced in
        // turn.
        for (std::size_t at = text.find("IN"); at != std::string::npos; at = text.find("IN", at + in.size()))
            text.replace(at, 2, in);
        EXPECT_NE(f.Console().find(text), std::string::npos) << f.Console();
    }
}

TEST(AbstractionFromFile, ASpinUpRepetitionReadsTheTableFromTheStartAgain) {
    Abstractions f;
    const std::string in = f.dir.write("in.txt", "w\nYY MM DD HH a\n2023 7 1 1 1\n2023 7 1 2 2\n");
    auto a = f.Make(" = from_file input_file = " + in + " column = 1 file = o.txt");
    for (int pass = 0; pass < 2; ++pass) {
        for (int h = 1; h <= 2; ++h) {
            double S = 0, Q = 10;
            // h m3/s over 10 km2 in 60 minutes
            EXPECT_NEAR(a->ComputeAbstraction(f.routed, S, Q, ModelDate{0, h, 1, 7, 2023}), h * 0.36, 1e-12);
        }
        // The table has two rows. Without going back to the start, the third call would run past
        // its end and stop with a model error instead of giving 0.36 mm again.
        a->Rewind();
    }
}

TEST(AbstractionRules, TablesByDischargeAndByVolume) {
    // The first number is the count of points, followed by pairs of discharge and amount in rising
    // order of discharge.
    const std::string table = "3\n0 0\n5 1\n10 3\n";
    Abstractions f;
    auto a = f.Make(" = extern_with_rule out.txt", table);
    struct Case {
        double Q, amount;  // m3/s
    };
    // Between two points the amount is interpolated: 7.5 lies halfway from 5 to 10, which gives 1
    // + 0.5 * (3 - 1) = 2. Below the first point the result is 0, and above the last one it stays
    // at 3. The table is asked in m3/s but answers in mm, hence the factor 0.36.
    for (const Case& c : std::vector<Case>{{-1, 0}, {2.5, 0.5}, {7.5, 2}, {10, 3}, {100, 3}}) {
        SCOPED_TRACE(c.Q);
        EXPECT_NEAR(a->AbstractionFromRuleTable(f.routed, 2023, 7, 1, 1, 0, c.Q), c.amount * 0.36, 1e-12);
    }
    // the step amount: the discharge of the available water, at most what is left
    double S = 0, Q = 7.5 * 0.36;  // 7.5 m3/s in mm
    EXPECT_NEAR(a->ComputeAbstraction(f.routed, S, Q, 2023, 7, 1, 1), 2 * 0.36, 1e-6);
    // Of the 2.7 mm available 2.6 are already gone, so 0.1 is left to take. The table is still
    // entered with the full 7.5 m3/s, and Asked() therefore keeps its value.
    S = 2.6;
    EXPECT_NEAR(a->ComputeAbstraction(f.routed, S, Q, 2023, 7, 1, 1), 0.1, 1e-12);
    EXPECT_NEAR(a->Asked(), 2 * 0.36, 1e-6);  // what the table asked before the cut

    // an internal abstraction connected to an inflow: no TargetCap, nothing; with it, the cap less
    // what already arrives there (the routing's conversions carry 16.6666667 for 1000 / 60)
    auto b = f.Make(" = intern_with_rule", table);
    f.routed[0][3] = 0.36;  // 1 m3/s over the receiving 10 km2
    b->ConnectInternalInflow(2, 3, 10, 1, 10);
    EXPECT_EQ(b->AbstractionFromRuleTable(f.routed, 2023, 7, 1, 1, 0, 7.5), 0);
    auto c = f.Make(" = intern_with_rule", table + "TargetCap = 2.5\n");
    c->ConnectInternalInflow(2, 3, 10, 1, 10);
    // The table asks 2 m3/s, but the cap of 2.5 less the 1 already arriving leaves room for 1.5.
    EXPECT_NEAR(c->AbstractionFromRuleTable(f.routed, 2023, 7, 1, 1, 0, 7.5), 1.5 * 0.36, 1e-8);
    // Here the table asks only 0.5, less than the room of 1.5, so the cap changes nothing.
    EXPECT_NEAR(c->AbstractionFromRuleTable(f.routed, 2023, 7, 1, 1, 0, 2.5), 0.5 * 0.36, 1e-12);
    // mode 8 by the reservoir volume, only on Saturdays and Sundays
    auto d = f.Make(" = intern_with_rule_from_reservoir", "2\n0 0\n1e6 10\nWeekDays = 67\nstart_hour = 0\nstop_hour = 23\n");
    struct Day {
        int day;
        double rate;
    };
    // 1 July 2023 was a Saturday
    for (const Day& x : std::vector<Day>{{1, 5}, {2, 5}, {3, 0}, {7, 0}, {8, 5}}) {
        SCOPED_TRACE(x.day);
        // Half the volume of the last point gives half its rate, 5. The result carries no factor
        // 0.36: this call returns the rate of the table and not a depth in mm. Hour 12 lies within
        // the start and stop hours, so only the weekday decides.
        EXPECT_NEAR(d->AbstractionByRules(nullptr, 2023, 7, x.day, 12, 0, 5e5), x.rate, 1e-12);
    }
    // Month 0 marks a step without date. No weekday can be found for it, so a rule tied to
    // weekdays takes nothing, although the volume would give 5.
    EXPECT_EQ(d->AbstractionByRules(nullptr, 2023, 0, 1, 12, 0, 5e5), 0);

    Abstractions g;
    auto h = g.Make(" = intern_with_rule");
    ControlFileReader file;
    // The file has a valid section, but for abstraction 2. The section has to match the number of
    // the abstraction, and another one must not be used in its place.
    ASSERT_TRUE(file.Open(g.dir.write("none.ctl", "[abstraction_rule_abstraction_2]\n2\n0 0\n1 1\n")));
    EXPECT_MODEL_ERROR(h->ReadRules(file), 34);
    EXPECT_NE(g.Console().find("section [abstraction_rule_abstraction_1] not found in control file"), std::string::npos);
    // the threshold modes have no rule section
    auto i = g.Make(" = intern 1 1 1 mm");
    // The same file lacks a section for this abstraction too, yet the call has to return quietly.
    // An exception here would fail the test.
    i->ReadRules(file);
}

TEST(AbstractionAmount, NothingWhereTheWaterLeftIsBelowZero) {
    // a reservoir's volume less its irrigation, turned into mm and back, can leave a little below 0
    // (or what earlier abstractions took can exceed it): no mode then takes a negative amount, which
    // would put water into the river and book it as taken
    struct Case {
        // A null text marks the from_file case, whose definition needs the path of an input file
        // that exists only once the fixture is made.
        const char* name;
        const char* text;
        const char* rules;
    };
    const std::string input = "w\nYY MM DD HH a\n2023 7 1 1 2\n";
    // Each mode is set up to ask for water, so that a zero can be put down to the lack of water
    // and not to the rule. The tables ask 1 m3/s even at discharge 0, and TargetCap is far above
    // that, because an internal rule without a cap could give zero for another reason.
    for (const Case& c : std::vector<Case>{
             {"intern", " = intern 0 1 10 mm", ""},
             {"extern", " = extern out.txt 0 1 10 mm", ""},
             {"from_file", nullptr, ""},
             {"intern_with_rule", " = intern_with_rule", "2\n0 1\n10 1\nTargetCap = 100\n"},
             {"extern_with_rule", " = extern_with_rule out.txt", "2\n0 1\n10 1\n"},
         }) {
        // A tiny value such as rounding leaves behind, and one too large to be taken for rounding.
        for (double Q : {-1e-9, -0.5}) {
            for (double S0 : {0.0, 0.2}) {
                SCOPED_TRACE(std::string(c.name) + " Q " + std::to_string(Q) + " S " + std::to_string(S0));
                Abstractions f;
                auto a = c.text ? f.Make(c.text, c.rules)
                                : f.Make(" = from_file input_file = " + f.dir.write("in.txt", input) +
                                         " column = 1 file = out.txt");
                double S = S0, q = Q;
                EXPECT_EQ(a->ComputeAbstraction(f.routed, S, q, 2023, 7, 1, 1), 0);
                // The total must stay as it was: adding a negative amount would lower it and leave
                // more water to the abstractions that follow.
                EXPECT_EQ(S, S0);
            }
        }
    }
}

TEST(AbstractionTable, HeaderRowsAndBuffer) {
    for (double dt : {30.0, 60.0}) {
        SCOPED_TRACE(dt);
        Abstractions f;
        // The step length has to be set before Make, as it decides the columns of the table: the
        // minute column mm appears only for steps shorter than 60 minutes.
        f.s.dt = dt;
        f.SetTracers(2);
        auto a = f.Make(" = extern out.txt 0 1 100 mm");
        // The values are the discharge followed by one for each tracer, in the order of the tracer
        // table. The minute 30 is passed in both runs but written only with the short step.
        a->BufferOutputRow(2023, 7, 1, 5, 30, {1.5, 0.25, 2});
        a->FlushOutput(1);
        const std::string head = dt < 60 ? "YY\tMM\tDD\tHH\tmm\tm^3/s\tchl\ttri\n" : "YY\tMM\tDD\tHH\tm^3/s\tchl\ttri\n";
        const std::string row = dt < 60 ? "2023\t 7\t 1\t 5\t30\t1.5\t0.25\t2\n" : "2023\t 7\t 1\t 5\t1.5\t0.25\t2\n";
        // The column head stands twice, above and below the line with the name. These are the 3
        // lines added in the count of line ends further down.
        EXPECT_EQ(testsupport::ReadFile(f.dir.file("out.txt")), head + "abstraction_1\n" + head + row);
    }
    Abstractions f;
    f.SetTracers(3);
    auto a = f.Make(" = extern_with_rule out.txt", "2\n0 0\n1 1\n");
    EXPECT_EQ(a->Capacity(), 29127);
    // This stores 29128 rows, one more than the buffer holds. The full buffer has to be written
    // out without a call of FlushOutput, leaving the last row alone in memory.
    for (int k = 0; k <= 29127; ++k) a->BufferOutputRow(2023, 7, 1, 1, 0, {1, 0, 0, 0});
    EXPECT_EQ(a->RowsInUse(), 1);
    const std::string text = testsupport::ReadFile(f.dir.file("out.txt"));
    // Only the rows written so far are in the file; the one still buffered must not be counted.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 29127);
    // internal abstractions keep no table
    auto b = f.Make(" = intern 0 1 1 mm");
    // The call is allowed for an internal abstraction and does nothing, so a caller need not ask
    // for the mode first.
    b->BufferOutputRow(2023, 7, 1, 1, 0, {1, 0, 0, 0});
    EXPECT_EQ(b->RowsInUse(), 0);
    EXPECT_EQ(b->Capacity(), 0);
}

TEST(AbstractionTable, ATableThatCannotBeAppendedToEndsTheRun) {
    Abstractions f;
    // The table gets a directory of its own, which can be removed while the scratch directory used
    // by the message stream stays.
    std::filesystem::create_directories(f.dir.path() + "/out");
    f.s.outputDirectory = f.dir.path() + "/out/";
    auto a = f.Make(" = extern res.txt 0 1 100 mm");
    a->BufferOutputRow(2023, 7, 1, 1, 0, {1});
    // The directory goes only after Make, which would otherwise refuse the definition itself. The
    // single row is still in the buffer at this point, so the failure comes when it is written
    // out.
    std::filesystem::remove_all(f.dir.path() + "/out");
    EXPECT_MODEL_ERROR(a->FlushOutput(1), 65);
    EXPECT_NE(f.Console().find("error opening reservoir file " + f.dir.path() + "/out/res.txt"), std::string::npos);
}
