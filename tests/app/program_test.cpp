// The command line of the program entry: options, their levels and which arguments are control files;
// the exit status after a SIGTERM.
#include "app/driver/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/common/program.h"
#include "framework/signals.h"
#include "tests/common/testsupport.h"

namespace {

// The command line of the Richards programs, or with topmodel that of tevalvco64.
CommandLine Parse(std::vector<std::string> args, bool topmodel = false) {
    args.insert(args.begin(), topmodel ? "tevalvco64" : "tevalvzo64");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (topmodel) return teval::app::ParseCommandLine(static_cast<int>(args.size()), argv.data(), false);
    return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

}  // namespace

TEST(CommandLine, DiagnosticsLevelOfAnyCase) {
    struct Case {
        std::string value;
        int level;
    } cases[] = {
        {"FATAL", 0},    {"error", 1}, {"warning", 2}, {"WaRnInG", 2},
        {"Info", 3},     {"DEBUG", 4}, {"verbose", 4}, {"", 4},  // anything else
        {"WARNING ", 4},
    };
    for (const auto& c : cases) {
        const CommandLine cl = Parse({"-diaglevel:" + c.value});
        EXPECT_EQ(cl.diagLevel, c.level) << c.value;
        EXPECT_TRUE(cl.controlFileArgs.empty()) << c.value;
    }
    EXPECT_EQ(Parse({}).diagLevel, 4);  // without the option
}

TEST(CommandLine, WhichArgumentsAreControlFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<int> controlFiles;  // argument positions
        std::string diagFile;
        bool routing;
        bool help = false;
    } cases[] = {
        {"none", {}, {}, "", false},
        {"options between two control files", {"a.ctl", "-diagfile:run.xml", "b.ctl"}, {1, 3}, "run.xml", false},
        {"dump options, also inside a path",
         {"-dumpmode:5", "-dumpmode", "x-closeAfterDump", "-repairAfterDump", "/data/-dumpmode/run.ctl", "c.ctl"},
         {6},
         "",
         false},
        {"any mode text", {"-mode:routing", "a.ctl"}, {2}, "", true},
        {"the mode text is not examined", {"-mode:", "a.ctl"}, {2}, "", true},
        {"the last occurrence of an option counts, the earlier is a path",
         {"-diagfile:a.xml", "x.ctl", "-diagfile:b.xml"},
         {1, 2},
         "b.xml",
         false},
        {"prefixes are case-sensitive", {"-DIAGFILE:x.xml", "-Mode:routing"}, {1, 2}, "", false},
        {"asking for the usage", {"--help"}, {}, "", false, true},
        {"asking for the usage among control files", {"a.ctl", "-h", "-diagfile:run.xml"}, {1}, "run.xml", false, true},
        {"only the exact words ask for the usage", {"--helpme", "-help", "x-h"}, {1, 2, 3}, "", false},
    };
    for (const auto& c : cases) {
        const CommandLine cl = Parse(c.args);
        EXPECT_EQ(cl.controlFileArgs, c.controlFiles) << c.what;
        EXPECT_EQ(cl.diagFile, c.diagFile) << c.what;
        EXPECT_EQ(cl.routingMode, c.routing) << c.what;
        EXPECT_EQ(cl.help, c.help) << c.what;
        EXPECT_TRUE(cl.unknownOptions.empty()) << c.what;  // any other argument is a control file
    }
}

// tevalvco64 takes the two diagnostics options only: every other argument beginning with "-" is an
// option it does not know, never a control file.
TEST(CommandLine, TheTopmodelProgramRefusesOptionsItDoesNotTake) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<int> controlFiles, unknown;
        bool help = false;
    } cases[] = {
        {"the Richards programs' options", {"-mode:routing", "a.ctl", "-dumpmode:5", "-closeAfterDump"}, {2}, {1, 3, 4}},
        {"a mistyped option", {"a.ctl", "-diaglevl:info", "b.ctl"}, {1, 3}, {2}},
        {"a lone dash", {"-"}, {}, {1}},
        {"an earlier diagnostics file stays a path", {"-diagfile:a.xml", "-diagfile:b.xml"}, {1}, {}},
        {"a path with a dash inside", {"run-dumpmode.ctl", "./-x.ctl"}, {1, 2}, {}},
        {"asking for the usage", {"-h", "-mode:routing"}, {}, {2}, true},
    };
    for (const auto& c : cases) {
        const CommandLine cl = Parse(c.args, true);
        EXPECT_EQ(cl.controlFileArgs, c.controlFiles) << c.what;
        EXPECT_EQ(cl.unknownOptions, c.unknown) << c.what;
        EXPECT_EQ(cl.help, c.help) << c.what;
        EXPECT_FALSE(cl.routingMode) << c.what;
    }
}

TEST(CommandLine, VersionTextCarriesNoDollar) {
    const std::string v = VersionText();
    EXPECT_EQ(v.find('$'), std::string::npos);
    EXPECT_EQ(v.rfind("Richards 10.05.05, last change: 15 November 2020, 19:26, compiled at ", 0), 0u) << v;
}

namespace {

// The runs of a program whose steps end at once: a SIGTERM served in a step ends the run with 99 (as the
// drivers' time loops return it), one after the last step arrives while the run saves.
struct Sigterms {
    bool inAStep = false, afterTheSteps = false;
    int runs = 0;
};
Sigterms g_sigterms;

int RunWithSigterms(diagnostics_stream&, int, char**, int, const CommandLine&) {
    teval::LeaveSaving();
    InstallTerminateHandler();
    ++g_sigterms.runs;
    if (g_sigterms.inAStep) std::raise(SIGTERM);
    teval::EnterSaving();
    if (g_sigterms.afterTheSteps) std::raise(SIGTERM);
    return g_sigterms.inAStep ? 99 : 0;
}

}  // namespace

// A run a SIGTERM ended exits with 99 wherever the SIGTERM fell, and no further control file starts.
TEST(ProgramEnd, ASigtermEndsTheProgramWith99WhereverItFalls) {
    struct Case {
        const char* what;
        bool inAStep, afterTheSteps;
        int status, runs;
    } cases[] = {
        {"no SIGTERM", false, false, 0, 2},
        {"in a step", true, false, 99, 1},
        {"after the last step", false, true, 99, 1},
    };
    struct sigaction saved;
    sigaction(SIGTERM, nullptr, &saved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        std::vector<std::string> args{"tevalvzo64", "a.ctl", "b.ctl", "-diagfile:" + dir.file("diag.xml")};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        g_sigterms = Sigterms{c.inAStep, c.afterTheSteps, 0};
        teval::app::ProgramDescription program;
        testing::internal::CaptureStdout();
        const int status = teval::app::ProgramMain(4, argv.data(), program, RunWithSigterms);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(g_sigterms.runs, c.runs);
        const std::string diag = testsupport::ReadFile(dir.file("diag.xml"));
        EXPECT_NE(diag.find("description= \"exitcode " + std::to_string(c.status) + "\""), std::string::npos)
            << diag;
        EXPECT_EQ(diag.find("level=\"0\""), std::string::npos) << "no FATAL entry";
        teval::SetTerminateCount(0);
        teval::LeaveSaving();
    }
    sigaction(SIGTERM, &saved, nullptr);
}
