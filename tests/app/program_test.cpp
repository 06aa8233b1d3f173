// The command line of the program entry: options, their levels and which arguments are control files.
#include "app/driver/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
