// The command line of the program entry: options, their levels and which arguments are control files.
#include "app/driver/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tevalvzo64");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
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
    };
    for (const auto& c : cases) {
        const CommandLine cl = Parse(c.args);
        EXPECT_EQ(cl.controlFileArgs, c.controlFiles) << c.what;
        EXPECT_EQ(cl.diagFile, c.diagFile) << c.what;
        EXPECT_EQ(cl.routingMode, c.routing) << c.what;
    }
}

TEST(CommandLine, VersionTextCarriesNoDollar) {
    const std::string v = VersionText();
    EXPECT_EQ(v.find('$'), std::string::npos);
    EXPECT_EQ(v.rfind("Richards 10.05.05, last change: 15 November 2020, 19:26, compiled at ", 0), 0u) << v;
}
