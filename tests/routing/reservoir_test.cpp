// A reservoir's definition, its result table and its outflow by rules or through a channel to
// another lake.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "tests/routing/reservoir_fixture.h"

using reservoirtest::Lake;

namespace {
// A reservoir without lake (lake modelling off) and its rule section.
struct Plain : Lake {
    Plain() { s.lakeModel = 0; }
    std::unique_ptr<SP_class> MakeWithRules(const std::string& definition, const std::string& rules) {
        auto r = Make(definition);
        ControlFileReader f;
        EXPECT_TRUE(f.Open(dir.write("rules.ctl", "[abstraction_rule_reservoir_1]\n" + rules)));
        r->ReadRules(f);
        return r;
    }
};

// Runs a dated step of the balance with inflow q [m3/s].
void Step(SP_class& r, double q, int hour = 1) {
    const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
    r.WaterBalance(nullptr, routed, {q}, nullptr, 60, 0, 0, 2023, 7, 19, hour, 0);
}

const char* kLinear = "0 0\n1e6 10\n";
}  // namespace

TEST(ReservoirDefinition, KeysDefaultsAndNames) {
    struct Case {
        const char* name;
        std::string text;
        int tracers;
        double dTmin;
        int running;
        std::string file;  // behind the output directory, or as written when it begins with "/"
        std::vector<double> state;
    };
    const char* home = std::getenv("HOME");
    for (const Case& c : std::vector<Case>{
             {"defaults", " 1 file = res.txt V0 = 5e5 C0 = 1 2 3 4 5 6 7 8 9", 0, 60, 0, "res.txt", {5e5}},
             {"all keys in another order", " 1 (UseRunningAvg = 24, dTmin=600 C0 = 1 2 3 4 5 6 7 8 9 file=r.txt V0=7)", 0,
              600, 24, "r.txt", {7}},
             {"two tracers take the first two of nine", " 1 file = res.txt V0 = 1 C0 = 0.5 0.25 3 4 5 6 7 8 9", 2, 60, 0,
              "res.txt", {1, 0.5, 0.25}},
             {"an absolute name", " 1 file = /tmp/r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", 0, 60, 0, "/tmp/r.txt", {1}},
             {"input_file is another key", " 1 input_file = x file = y V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", 0, 60, 0, "y", {1}},
         }) {
        SCOPED_TRACE(c.name);
        Plain p;
        p.SetTracers(c.tracers);
        auto r = p.Make(c.text, false);
        EXPECT_EQ(r->Code(), 1);
        EXPECT_EQ(r->DTmin(), c.dTmin);
        EXPECT_EQ(r->UseRunningAvg(), c.running);
        EXPECT_EQ(r->FileName(), c.file[0] == '/' ? c.file : p.dir.path() + "/" + c.file);
        for (std::size_t t = 0; t < c.state.size(); ++t) EXPECT_EQ(t == 0 ? r->Volume() : r->Concentration(int(t)), c.state[t]);
    }
    Plain p;
    p.s.outputDirectory = "";
    auto r = p.Make(" 1 file = ~/res.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", false);
    if (home && *home) { EXPECT_EQ(r->FileName(), std::string(home) + "/res.txt"); }
}

TEST(ReservoirDefinition, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    const std::string nine = " C0 = 0 0 0 0 0 0 0 0 0";
    const std::string at = "error in control file, section [routing_model], reservoir 1: ";
    for (const Case& c : std::vector<Case>{
             {"no file", " 1 V0 = 1" + nine, 35, "for reservoir 1: no \"file =\" found!"},
             {"no V0", " 1 file = r.txt" + nine, 35, "for reservoir 1: no \"V0 =\" found!"},
             {"no C0", " 1 file = r.txt V0 = 1", 35, "for reservoir 1: no \"C0 =\" found!"},
             {"a key inside a word", " 1 file = r.txt XV0 = 1" + nine, 35, "no \"V0 =\" found!"},
             {"eight concentrations", " 1 file = r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0", 35,
              "for reservoir 1: the value of \"C0 =\" needs nine numbers, number 9 cannot be read"},
             {"a word for V0", " 1 file = r.txt V0 = much" + nine, 35, "the value of \"V0 =\" is not a number"},
             {"a negative V0", " 1 file = r.txt V0 = -1e9" + nine, 35,
              at + "V0 = -1000000000 m3 is outside its range [0, inf) m3"},
             // "V0 = 30 000" was read as 30 m3
             {"a second number behind V0", " 1 file = r.txt V0 = 30 000" + nine, 17, at + "V0: \"30 000\" is not a number"},
             // a list of another length: which number belongs to which tracer is unknown
             {"a tenth concentration", " 1 file = r.txt V0 = 1" + nine + " 5", 35,
              at + "C0 holds 10 numbers, but takes nine, one for each place of a tracer (the run has 0 tracers)"},
             {"twelve concentrations", " 1 file = r.txt V0 = 1" + nine + " 5 6 7 dTmin = 600", 35, "C0 holds 12 numbers"},
             {"dTmin 0", " 1 file = r.txt V0 = 1 dTmin = 0" + nine, 35, at + "dTmin = 0 s is outside its range [1, inf) s"},
             {"dTmin negative", " 1 file = r.txt V0 = 1 dTmin = -60" + nine, 35, "dTmin = -60 s is outside its range"},
             // a count of sub-steps no int holds, or hours of work for a step
             {"dTmin far below a second", " 1 file = r.txt V0 = 1 dTmin = 1e-300" + nine, 35,
              "dTmin = 1e-300 s is outside its range [1, inf)"},
             {"dTmin just below a second", " 1 file = r.txt V0 = 1 dTmin = 0.999" + nine, 35,
              "dTmin = 0.999 s is outside its range"},
             {"UseRunningAvg a word", " 1 file = r.txt V0 = 1 UseRunningAvg = day" + nine, 35,
              "the value of \"UseRunningAvg =\" is not a whole number of hours"},
             // the state file could not give a negative window back at a restart
             {"UseRunningAvg negative", " 1 file = r.txt V0 = 1 UseRunningAvg = -1" + nine, 35,
              at + "UseRunningAvg = -1 h is outside its range [0, 2147483647] h"},
             {"a name too long", " 1 file = " + std::string(2390, 'n') + " V0 = 1" + nine, 17,
              "the file name holds more than 2400 characters"},
         }) {
        SCOPED_TRACE(c.name);
        Plain p;
        EXPECT_MODEL_ERROR(p.Make(c.text, false), c.code);
        EXPECT_NE(p.Console().find(c.message), std::string::npos) << p.Console();
        EXPECT_NE(p.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
    }
}

TEST(ReservoirTable, HeaderAndRowsWithAndWithoutTheMinute) {
    for (int dt : {30, 60}) {
        SCOPED_TRACE(dt);
        Plain p;
        p.s.dt = dt;
        p.SetTracers(2);
        auto r = p.Make(" 1 file = res.txt V0 = 1000 C0 = 0.5 0.25 0 0 0 0 0 0 0");
        r->BufferOutputRow(2023, 7, 19, 5, 30);
        r->FlushOutput(1);
        const std::string minute = dt == 30 ? "\tmm" : "";
        const std::string head =
            "YY\tMM\tDD\tHH" + minute +
            "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]"
            "\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]"
            "\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]\tchl\ttri\n";
        std::string row = dt == 30 ? "2023\t 7\t19\t 5\t30" : "2023\t 7\t19\t 5";
        row += "\t0\t0\t1000";
        for (int k = 0; k < 27; ++k) row += "\t0";
        row += "\t0.5\t0.25\n";
        EXPECT_EQ(testsupport::ReadFile(r->FileName()), head + "reservoir_1\n" + head + row);
    }
}

TEST(ReservoirTable, BufferOf6898RowsWithThreeTracers) {
    Plain p;
    p.SetTracers(3);
    auto r = p.Make(" 1 file = res.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(r->Capacity(), 6898);
    for (int k = 1; k <= 6898; ++k) r->BufferOutputRow(2023, 1, 1, 0, 0);
    const std::string header = testsupport::ReadFile(r->FileName());
    EXPECT_EQ(r->RowsInUse(), 6898);
    r->BufferOutputRow(2023, 1, 1, 1, 0);  // the 6899th writes the 6898 before it
    EXPECT_EQ(r->RowsInUse(), 1);
    const std::string text = testsupport::ReadFile(r->FileName());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - std::count(header.begin(), header.end(), '\n'), 6898);
    EXPECT_NE(p.Console().find("flushing to disk: " + r->FileName() + " (2097152 buffersize)"), std::string::npos);
}

TEST(ReservoirTable, TablesThatCannotBeWritten) {
    Plain p;
    p.s.outputDirectory = p.dir.path() + "/missing/";
    EXPECT_MODEL_ERROR(p.Make(" 1 file = res.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0"), 37);
    EXPECT_NE(p.Console().find("error opening " + p.dir.path() + "/missing/res.txt for reservoir 1"), std::string::npos);

    Plain q;
    q.s.outputDirectory = q.dir.path() + "/out/";
    std::filesystem::create_directories(q.dir.path() + "/out");
    auto r = q.Make(" 1 file = res.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0");
    r->BufferOutputRow(2023, 1, 1, 0, 0);
    std::filesystem::remove_all(q.dir.path() + "/out");
    EXPECT_MODEL_ERROR(r->FlushOutput(1), 65);
    EXPECT_NE(q.Console().find("error opening reservoir file " + q.dir.path() + "/out/res.txt"), std::string::npos);
}

TEST(ReservoirOutflow, LinearReservoirInSubSteps) {
    Plain p;
    auto r = p.MakeWithRules(" 1 file = res.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600", std::string("2\n") + kLinear);
    // every sub-step keeps a = 0.994 of V + 600 s * 2 m3/s
    const double a = 0.994, V0 = 5e5, in = 600 * 2;
    const double expectedQ[] = {4.96717981741965, 4.86195086042081};
    const double expectedV[] = {489318.152657289, 479015.129559774};
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        Step(*r, 2, step);
        const int n = 6 * step;
        const double V = std::pow(a, n) * V0 + in * a * (1 - std::pow(a, n)) / (1 - a);
        EXPECT_NEAR(r->Volume(), V, 1e-12 * V);
        EXPECT_NEAR(r->Volume(), expectedV[step - 1], 1e-12 * V);
        EXPECT_NEAR(r->Outflow(), expectedQ[step - 1], 1e-12);
        EXPECT_NEAR(r->BalanceM3(kQout), r->Outflow() * 3600, 1e-9);
    }
}

TEST(ReservoirOutflow, RuleCases) {
    struct Case {
        const char* name;
        std::string definition;
        std::string rules;
        double qin;
        double outflow;  // m3/s of the first step
        double volume;   // m3 after it
    };
    const std::string nine = " C0 = 0 0 0 0 0 0 0 0 0";
    for (const Case& c : std::vector<Case>{
             {"TargetCap caps every sub-step", " 1 file = r V0 = 5e5 dTmin = 600" + nine,
              std::string("2\n") + kLinear + "TargetCap = 4.9\n", 2, 4.9, 5e5 + 7200 - 4.9 * 3600},
             {"TargetCap 0 caps nothing", " 1 file = r V0 = 5e5 dTmin = 3600" + nine,
              std::string("2\n") + kLinear + "TargetCap = 0\n", 0, 5, 5e5 - 5 * 3600},
             {"at its top (the last key) a reservoir releases its inflow", " 1 file = r V0 = 1e6 dTmin = 600" + nine,
              std::string("2\n") + kLinear, 2, 2, 1e6},
             {"at its top TargetCap holds nothing back", " 1 file = r V0 = 1e6 dTmin = 600" + nine,
              std::string("2\n") + kLinear + "TargetCap = 1.5\n", 2, 2, 1e6},
             {"above its top from the start: the excess leaves in the first sub-step",
              " 1 file = r V0 = 2e6 dTmin = 600" + nine, std::string("2\n") + kLinear + "TargetCap = 1.5\n", 2,
              2 + 1e6 / 3600, 1e6},
             {"dTmin above the step: the step is one sub-step", " 1 file = r V0 = 5e5 dTmin = 3601" + nine,
              std::string("2\n") + kLinear, 2, 5.072, 5.072e5 - 5.072 * 3600},
             {"a table of outflows 0 releases nothing", " 1 file = r V0 = 5e5" + nine, "2\n0 0\n1e6 0\n", 2, 0,
              5e5 + 7200},
             {"weekdays without hours: the table is closed", " 1 file = r V0 = 5e5 dTmin = 3600" + nine,
              std::string("2\n") + kLinear + "WeekDays = 1234567\n", 0, 0, 5e5},
             {"the outflow never takes more than is stored", " 1 file = r V0 = 100 dTmin = 3600" + nine,
              "2\n0 10\n1e6 10\n", 0, 100.0 / 3600, 0},
             {"a flow-indexed table", " 1 file = r V0 = 5e5 dTmin = 3600" + nine,
              "2\n0 0\n10 1e6\nTableIndex = Flow\n", 0, 5, 5e5 - 5 * 3600},
         }) {
        SCOPED_TRACE(c.name);
        Plain p;
        auto r = p.MakeWithRules(c.definition, c.rules);
        const double V0 = r->Volume();
        Step(*r, c.qin);
        EXPECT_NEAR(r->Outflow(), c.outflow, 1e-9);
        EXPECT_NEAR(r->Volume(), c.volume, 1e-6);
        EXPECT_NEAR(r->BalanceM3(kdV), c.volume - V0, 1e-6);
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-9);
    }
}

namespace {
// The data rows of a result table as numbers (the date columns included).
std::vector<std::vector<double>> TableRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::istringstream text(testsupport::ReadFile(path));
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream fields(line);
        std::vector<double> row;
        for (double v = 0; fields >> v;) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}
}  // namespace

// Without its lake (routing only, the lake model off) a reservoir holds no more than its top, the
// largest volume of its rule table: fed above what its rule and cap let out, it fills to its top
// and then passes on all that would rise above it in the sub-step it comes, past the cap; every row
// of its table closes, its dV the change of V.
TEST(ReservoirOutflow, WithoutItsLakeAReservoirStaysAtItsTop) {
    struct Case {
        const char* name;
        std::string definition;  // behind "V0 = 5e4"
        std::string rules;
        std::string fed;                 // rule rows of an abstraction it feeds (mode 8); empty: none
        double scale;                    // of the inflow, 2 to 6 m3/s
        double irrigation, abstraction;  // m3 given to the step
        double holds;  // the volume it keeps once full; 0: where the inflow first passes its last key
    };
    const std::string capped = "3\n0 0\n5e4 0.5\n1e5 1\nTargetCap = 1.5\n";
    for (const Case& c : std::vector<Case>{
             {"capped, sub-steps of 10 minutes", " dTmin = 600", capped, "", 1, 0, 0, 1e5},
             {"capped, one sub-step a step", " dTmin = 3600", capped, "", 1, 0, 0, 1e5},
             {"capped, sub-steps of 1300 s and a shorter last one", " dTmin = 1300", capped, "", 1, 0, 0, 1e5},
             // above the last key it releases its inflow: it stops below its top
             {"no cap: the table releases less than comes in", " dTmin = 600", "3\n0 0\n5e4 0.5\n1e5 1\n", "", 1, 0,
              0, 0},
             {"capped, by the running average of a day", " dTmin = 600 UseRunningAvg = 24", capped, "", 1, 0, 0, 1e5},
             {"flow-indexed: the top is the largest volume of its columns", " dTmin = 600",
              "3\n0 0 0\n0.5 5e4 4e4\n1 1e5 9e4\nTableIndex = Flow\nTargetCap = 1.5 1.5\n", "", 1, 0, 0, 1e5},
             {"capped, with irrigation and an abstraction of the step", " dTmin = 600", capped, "", 1, 500, 300, 1e5},
             // the abstraction takes its 120 m3 after each sub-step's outflow
             {"capped, feeding an abstraction", " dTmin = 600", capped, "2\n0 0.2\n1e9 0.2\n", 1, 0, 0, 1e5 - 120},
             // the abstraction draws 12000 m3 a sub-step from the volume and books only down to 0.9 of it
             {"capped, feeding an abstraction that draws more than it books", " dTmin = 600", capped,
              "2\n0 20\n1e9 20\n", 12, 0, 0, 1e5},
         }) {
        SCOPED_TRACE(c.name);
        const double top = 1e5;
        Plain p;
        auto r = p.MakeWithRules(" 1 file = res.txt V0 = 5e4 C0 = 0 0 0 0 0 0 0 0 0" + c.definition, c.rules);
        EXPECT_EQ(r->TopVolume(), top);
        std::unique_ptr<AL_class> al = c.fed.empty() ? nullptr : p.FedAbstraction(c.fed);
        AbstractionList fed;
        if (al) fed.push_back(al.get());
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        int full = 0;  // the first step that ends within an hour's inflow of the top
        for (int t = 1; t <= 240; ++t) {
            SCOPED_TRACE(t);
            const double q = c.scale * (4 + 2 * std::sin(t / 7.0));
            const double before = r->Volume();
            const int day = 1 + (t - 1) / 24, hour = (t - 1) % 24 + 1;
            r->WaterBalance(nullptr, routed, {q}, &fed, 60, c.irrigation, c.abstraction, 2023, 7, day, hour, 0);
            r->BufferOutputRow(2023, 7, day, hour, 0);
            const double V = r->Volume();
            ASSERT_LE(V, top * (1 + 1e-12));
            EXPECT_NEAR(r->BalanceM3(kdV), V - before, 1e-9 * top);
            EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-9 * top);
            const double withdrawn = r->BalanceM3(kIrrig) + r->BalanceM3(kAbstr);
            if (full == 0 && V > top - 6 * 3600) full = t;
            if (full == 0 || t <= full + 1) continue;
            // full, it keeps its volume: everything that comes in and is not withdrawn leaves
            if (c.holds > 0) {
                EXPECT_NEAR(V, c.holds, 1e-9 * top);
            }
            EXPECT_NEAR(V, before, 1e-9 * top);
            EXPECT_NEAR(r->BalanceM3(kQout), q * 3600 - withdrawn, 1e-9 * top);
        }
        EXPECT_GT(full, 0);
        EXPECT_LT(full, 40);
        // the rows as written close too
        r->FlushOutput(1);
        const std::vector<std::vector<double>> rows = TableRows(r->FileName());
        ASSERT_EQ(rows.size(), 240u);
        double V = 5e4;
        for (const std::vector<double>& row : rows) {
            ASSERT_EQ(row.size(), 34u);  // date, W, A, V and the 27 balance values
            // m3 columns behind the date: V 6, Qin 7, Qout 10, Irrig 13, QGW 16, ETR 19, PREC 22, dV 25,
            // Abstr 28, Err 31; written with six digits
            const double tolerance = 1e-5 * std::max({row[7], row[10], row[6]});
            EXPECT_NEAR(row[7] - row[10] - row[13] - row[28], row[25] + row[31], tolerance);
            EXPECT_NEAR(row[25], row[6] - V, tolerance);
            EXPECT_NEAR(row[31], 0, tolerance);
            V = row[6];
        }
    }
}

// The sub-steps cover the whole step whether dTmin divides it or not: the volume changes by exactly
// (inflow - outflow - abstraction) x step, with the rates of a table and an abstraction that do not
// depend on the volume; only a dTmin longer than the step is reported, once.
// Without its lake a reservoir that starts above its top releases the excess in its first step: the
// set-up says so once, and a start above ten times the top ends it; the running average starts from
// the volume the reservoir keeps.
TEST(ReservoirOutflow, StartAboveItsTopWithoutItsLake) {
    struct Case {
        const char* name;
        std::string v0;
        std::string rules;
        int code;          // 0: taken
        std::string text;  // in the FATAL, or (taken) in the one WARNING; empty: no WARNING
    };
    const std::string flow = "2\n0 0\n10 1e6\nTableIndex = Flow\n";
    const std::string start = "WARNING: reservoir 1 starts above its top without its lake: \"V0 =\" ";
    for (const Case& c : std::vector<Case>{
             {"at its top", "1e6", std::string("2\n") + kLinear, 0, ""},
             {"the top as the table's file rounds it", "1000000.0001", std::string("2\n") + kLinear, 0, ""},
             {"above its top", "2e6", std::string("2\n") + kLinear, 0,
              start + "2000000 m3, top 1000000 m3 (the largest volume of [abstraction_rule_reservoir_1]); the first "
                      "step releases the 1000000 m3 above the top"},
             {"ten times its top", "1e7", std::string("2\n") + kLinear, 0,
              start + "10000000 m3, top 1000000 m3"},
             {"flow-indexed: the top is the largest volume of its columns", "3e6", flow, 0,
              start + "3000000 m3, top 1000000 m3"},
             {"above ten times its top", "1.0000001e7", std::string("2\n") + kLinear, 35,
              "for reservoir 1: \"V0 =\" 10000001 m3 lies more than 10 times above 1000000 m3, its top (the largest "
              "volume of [abstraction_rule_reservoir_1])"},
             {"a volume in litres", "1e9", flow, 35, "\"V0 =\" 1000000000 m3 lies more than 10 times above"},
         }) {
        SCOPED_TRACE(c.name);
        Plain p;
        const std::string definition = " 1 file = r V0 = " + c.v0 + " dTmin = 600 UseRunningAvg = 3 C0 = 0 0 0 0 0 0 0 0 0";
        if (c.code != 0) {
            EXPECT_MODEL_ERROR(p.MakeWithRules(definition, c.rules), c.code);
            EXPECT_NE(p.Console().find(c.text), std::string::npos) << p.Console();
            continue;
        }
        auto r = p.MakeWithRules(definition, c.rules);
        const std::string console = p.Console();
        const std::size_t first = console.find("WARNING");
        if (c.text.empty()) {
            EXPECT_EQ(first, std::string::npos) << console;
            continue;
        }
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
        EXPECT_EQ(console.find("WARNING", first + 1), std::string::npos) << console;
        const double V0 = r->Volume();
        Step(*r, 0);
        EXPECT_GE(r->Outflow() * 3600, V0 - 1e6);
        // the excess is not a volume of the average: it would hold the rule at the top for a day
        ASSERT_EQ(r->VolumeHistory().size(), 1u);
        EXPECT_EQ(r->VolumeHistory().front(), 1e6);
    }
}

TEST(ReservoirOutflow, SubStepsCoverTheStep) {
    for (const char* dTmin : {"600", "1300", "3599", "3600", "3601", "1e+06", "1"}) {
        SCOPED_TRACE(dTmin);
        Plain p;
        auto r = p.MakeWithRules(std::string(" 1 file = r V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = ") + dTmin,
                                 "2\n0 2\n1e6 2\n");
        auto al = p.FedAbstraction("2\n0 0.5\n1e9 0.5\n");
        AbstractionList fed{al.get()};
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        const double V0 = r->Volume();
        r->WaterBalance(nullptr, routed, {3.0}, &fed, 60, 0, 0, 2023, 7, 19, 1, 0);
        EXPECT_NEAR(r->Outflow(), 2, 1e-12);
        EXPECT_NEAR(al->Rate(), 0.5, 1e-12);
        EXPECT_NEAR(r->Volume() - V0, (3 - 2 - 0.5) * 3600, 1e-6);
        EXPECT_NEAR(r->BalanceM3(kAbstr), 0.5 * 3600, 1e-6);
        const bool longer = std::strtod(dTmin, nullptr) > 3600;
        const std::string warning = std::string("WARNING: for reservoir 1: \"dTmin =\" ") + dTmin +
                                    " s is longer than the time step (3600 s): the outflow is computed in one sub-step "
                                    "of the whole step";
        const std::string console = p.Console();
        EXPECT_EQ(console.find(warning) != std::string::npos, longer) << console;
        EXPECT_EQ(console.find("dTmin"), console.rfind("dTmin")) << "one WARNING at most";
    }
    // a shorter last sub-step counts by its length in the step's mean: with 2 m3/s into the linear
    // reservoir, sub-steps of 1300, 1300 and 1000 s
    Plain p;
    auto r = p.MakeWithRules(" 1 file = r V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 1300", std::string("2\n") + kLinear);
    double V = 5e5, released = 0;
    for (double len : {1300.0, 1300.0, 1000.0}) {
        const double Y = V + len * 2;
        V = Y * (1 - 1e-5 * len);
        released += 1e-5 * Y * len;
    }
    Step(*r, 2);
    EXPECT_NEAR(r->Outflow(), released / 3600, 1e-12);
    EXPECT_NEAR(r->Volume(), V, 1e-6);
    EXPECT_NEAR(V, 5e5 + 2 * 3600 - released, 1e-6);
}

TEST(ReservoirOutflow, RunningAverageOfTheVolume) {
    Plain p;
    // 3 h window with one step per hour: the look-up takes the mean of the last three start volumes
    auto r = p.MakeWithRules(" 1 file = r V0 = 3e5 dTmin = 3600 UseRunningAvg = 3 C0 = 0 0 0 0 0 0 0 0 0",
                             std::string("2\n") + kLinear);
    std::vector<double> starts;
    for (int step = 1; step <= 5; ++step) {
        starts.push_back(r->Volume());
        Step(*r, 10, step);
        const std::size_t k = starts.size() >= 3 ? starts.size() - 3 : 0;
        double mean = 0;
        for (std::size_t j = k; j < starts.size(); ++j) mean += starts[j];
        mean /= static_cast<double>(starts.size() - k);
        EXPECT_LE(r->VolumeHistory().size(), 3u);
        EXPECT_NEAR(r->Outflow(), starts.size() > 1 ? mean * 1e-5 : r->VolumeHistory().back() * 1e-5, 1e-9);
    }
    // a window of one hour keeps one entry and looks up the volume of the sub-step
    Plain q;
    auto one = q.MakeWithRules(" 1 file = r V0 = 3e5 dTmin = 3600 UseRunningAvg = 1 C0 = 0 0 0 0 0 0 0 0 0",
                               std::string("2\n") + kLinear);
    Step(*one, 10);
    EXPECT_EQ(one->VolumeHistory().size(), 1u);
    EXPECT_NEAR(one->Outflow(), (3e5 + 36000) * 1e-5, 1e-9);
}

TEST(ReservoirOutflow, MissingRuleSection) {
    Plain p;
    auto r = p.Make(" 1 file = r V0 = 1 C0 = 0 0 0 0 0 0 0 0 0");
    ControlFileReader f;
    ASSERT_TRUE(f.Open(p.dir.write("rules.ctl", "[abstraction_rule_reservoir_2]\n2\n0 0\n1 1\n")));
    EXPECT_MODEL_ERROR(r->ReadRules(f), 34);
    EXPECT_NE(p.Console().find("section [abstraction_rule_reservoir_1] not found in control file"),
              std::string::npos);
}

TEST(ReservoirOutflow, MixConcentrations) {
    EXPECT_DOUBLE_EQ(SP_class::MixConcentrations(2, 4, 1, 3), 3.5);
    EXPECT_DOUBLE_EQ(SP_class::MixConcentrations(2, 4, -1, 3), 3.5);
    EXPECT_EQ(SP_class::MixConcentrations(2, 4, 0, 0), 0);
}

TEST(ReservoirTable, WritesThatFailEndTheRun) {
    // the device takes the file but no data: the header fails when it is closed, a block of rows
    // larger than the stream's buffer when it is written
    Plain p;
    p.s.outputDirectory = "";
    auto r = p.Make(" 1 file = /dev/full V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", false);
    EXPECT_MODEL_ERROR(r->WriteOutputHeader(), 16);
    EXPECT_NE(p.Console().find("error closing /dev/full"), std::string::npos);
    for (int k = 0; k < 200; ++k) r->BufferOutputRow(2023, 1, 1, 0, 0);
    EXPECT_MODEL_ERROR(r->FlushOutput(1), 18);
    EXPECT_NE(p.Console().find("error writing /dev/full"), std::string::npos);
}
