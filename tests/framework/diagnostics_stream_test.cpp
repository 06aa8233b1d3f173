/*
 * Checks how a diagnostics stream turns pieces written with << into entries, and which of them
 * reach the console and the XML file. Text passes through one stream object to two sinks: the
 * console gets the plain text, the file gets escaped lines with a level, filtered by a threshold.
 * Most tests wrap the stream in a CapturedStream over a scratch directory, write entries, then
 * call CloseAndRead and compare what EntryLines extracts. Closing comes before reading because it
 * ends an open entry and adds the finish line and closing tag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "framework/diagnostics_stream.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {
// The entry lines of a diagnostics file, without head, start and end lines.
std::vector<std::string> EntryLines(const std::string& xml) {
    std::vector<std::string> out;
    std::istringstream in(xml);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("\t<line level=", 0) != 0) continue;
        // The start and finish lines are level 3 lines themselves, so the prefix check above lets
        // them through and only their text tells them apart. A test entry containing either phrase
        // would be dropped as well.
        if (line.find("Teval start at") != std::string::npos || line.find("Teval finished at") != std::string::npos)
            continue;
        out.push_back(line);
    }
    return out;
}
}  // namespace

TEST(DiagnosticsStream, FileHasHeadStartAndEndLines) {
    ScratchDir dir;
    CapturedStream cs(dir);
    std::string xml = cs.CloseAndRead();
    // rfind with position 0 can match only at the very beginning, so this is a starts-with check.
    // The expected text stops after "Teval start at ", leaving the rest of that line unchecked.
    EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=\""
                        "http://www.wldelft.nl/fews/PI\" \nxmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
                        "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
                        "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
                        "\t<line level=\"3\" description= \"Teval start at ",
                        0),
              0u);
    EXPECT_NE(xml.find("\t<line level=\"3\" description= \"Teval finished at "), std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
}

TEST(DiagnosticsStream, WarningEntryReachesConsoleAndFileByThreshold) {
    // A WARNING has level 2 and is filed when the threshold is at least 2, so 2 still admits it
    // and 1 does not. The console gets the text at each of these thresholds, without the prefix.
    struct Case {
        int threshold;
        bool inFile;
    } cases[] = {{4, true}, {2, true}, {1, false}, {0, false}};
    for (const auto& c : cases) {
        ScratchDir dir;
        CapturedStream cs(dir, c.threshold);
        *cs.ds << "WARNING: " << "grid x missing" << "[end-entry]";
        EXPECT_EQ(cs.console.str(), "grid x missing\n") << c.threshold;
        auto lines = EntryLines(cs.CloseAndRead());
        if (c.inFile) {
            // ASSERT leaves the test on a mismatch, so lines[0] is never read from an empty
            // vector.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "\t<line level=\"2\" description= \"grid x missing\"/>");
        } else {
            EXPECT_TRUE(lines.empty()) << c.threshold;
        }
    }
}

TEST(DiagnosticsStream, TextIsEscapedForTheFile) {
    // Hyphens vanish in groups of three: four leave one, five leave two, six leave none. A line
    // break becomes one ';', also when written as \r\n. Input is never taken as already escaped,
    // so the & of "&amp;" is escaped again. Each byte that is not valid UTF-8 becomes its own '?',
    // as does the bell character, while a tab and the complete two-byte é stay.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\nb<c>d'e\"f&g----h", "a;b&lt;c&gt;d&apos;e&quot;f&amp;g-h"},
        {"------", ""},
        {"-----", "--"},
        {"&amp;", "&amp;amp;"},
        {"tab\tok", "tab\tok"},
        {std::string("bell\x07") + "x", "bell?x"},
        {"bad\xff\xfe byte", "bad?? byte"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xc3", "?"},
        {"cr\r\nlf", "cr;lf"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnostics_stream::PrepareText(c.in), c.out) << c.in;
}

TEST(DiagnosticsStream, EntriesOpenAndCloseInOrder) {
    ScratchDir dir;
    CapturedStream cs(dir);
    *cs.ds << "INFO: first";                                // not ended
    *cs.ds << "ERROR: second" << "[end-entry]";             // closes the first
    *cs.ds << "plain text" << "[end-entry]";                // level 4
    *cs.ds << 5 << " cells" << "[end-entry]";               // a number opens a level-4 entry
    *cs.ds << "ERROR: count " << 7 << "[end-entry]";        // a number continues the entry
    *cs.ds << "SKIP: menu prompt" << "[end-entry]";         // console only
    *cs.ds << "FATAL: open at the end";                     // closed by the destructor
    auto lines = EntryLines(cs.CloseAndRead());
    // Seven entries give six lines, in the order they were opened; the SKIP entry is the one left
    // out.
    std::vector<std::string> expected = {
        "\t<line level=\"3\" description= \"first\"/>",
        "\t<line level=\"1\" description= \"second\"/>",
        "\t<line level=\"4\" description= \"plain text\"/>",
        "\t<line level=\"4\" description= \"5 cells\"/>",
        "\t<line level=\"1\" description= \"count 7\"/>",
        "\t<line level=\"0\" description= \"open at the end\"/>",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_NE(cs.console.str().find("menu prompt"), std::string::npos);
}

TEST(DiagnosticsStream, UnprefixedEntryNeedsThresholdFour) {
    for (int threshold : {3, 4}) {
        ScratchDir dir;
        CapturedStream cs(dir, threshold);
        *cs.ds << "plain" << "[end-entry]";
        EXPECT_EQ(EntryLines(cs.CloseAndRead()).size(), threshold == 4 ? 1u : 0u);
    }
}

TEST(DiagnosticsStream, StringPiecesAreNotInterpreted) {
    ScratchDir dir;
    CapturedStream cs(dir);
    *cs.ds << "WARNING: " << std::string("a <b> [end-entry] c") << "[end-entry]";
    auto lines = EntryLines(cs.CloseAndRead());
    // Were the marker inside the std::string obeyed, the entry would end after "a <b> " and " c"
    // would open a second one. Only the marker passed as a literal ends it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\t<line level=\"2\" description= \"a &lt;b&gt; [end-entry] c\"/>");
}

TEST(DiagnosticsStream, SharedMemoryBuildKeepsTheNameAndDefaultsToTevalDiag) {
    ScratchDir dir;
    std::ostringstream console;
    {
        diagnostics_stream ds(dir.file("run.v1.xml"), 4, console);
        EXPECT_EQ(ds.FileName(), dir.file("run.v1.xml"));
    }
    EXPECT_TRUE(testsupport::FileExists(dir.file("run.v1.xml")));
}

TEST(DiagnosticsStream, UnwritableNameFallsBackToDefault) {
    ScratchDir dir;
    std::string cwd = std::filesystem::current_path();
    // The fallback name is relative, so the test moves into the scratch directory to have the file
    // created there. The working directory belongs to the whole process and has to be set back at
    // the end.
    std::filesystem::current_path(dir.path());
    std::ostringstream console;
    {
        diagnostics_stream ds(dir.file("no/such/dir/x.xml"), 4, console);
        EXPECT_EQ(ds.FileName(), "Teval_Diag.xml");
    }
    EXPECT_NE(console.str().find("error opening diagnostics output file"), std::string::npos);
    EXPECT_NE(console.str().find("(mpi-rank  0) "), std::string::npos);
    EXPECT_TRUE(testsupport::FileExists(dir.file("Teval_Diag.xml")));
    std::filesystem::current_path(cwd);
}

TEST(DiagnosticsStream, ManipulatorsApplyToBothSides) {
    ScratchDir dir;
    CapturedStream cs(dir);
    *cs.ds << "INFO: [" << std::setw(4) << std::setfill('0') << 7 << "]" << "[end-entry]";
    EXPECT_EQ(cs.console.str(), "[0007]\n");
    auto lines = EntryLines(cs.CloseAndRead());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\t<line level=\"3\" description= \"[0007]\"/>");
}

TEST(DiagnosticsStream, PrefixInsideAStringNeverSplitsAnEntry) {
    ScratchDir dir;
    CapturedStream cs(dir);
    *cs.ds << "ERROR: table entry " << std::string("WARNING: looks like a prefix") << "[end-entry]";
    *cs.ds << std::string("INFO: opens at entry start") << "[end-entry]";
    auto lines = EntryLines(cs.CloseAndRead());
    // A std::string prefix counts only when it opens an entry: there INFO sets level 3, while
    // WARNING in the middle of the ERROR entry stays text.
    std::vector<std::string> expected = {
        "\t<line level=\"1\" description= \"table entry WARNING: looks like a prefix\"/>",
        "\t<line level=\"3\" description= \"opens at entry start\"/>",
    };
    EXPECT_EQ(lines, expected);
}

TEST(DiagnosticsStream, FileNameOfEachBuild) {
    // In a distributed build the rank goes before the extension, and a name without one gets .xml.
    // In "out.d/run" the only '.' belongs to the directory, so rank 1 gives "out.d/run_1.xml".
    struct Case {
        std::string requested;
        bool distributed;
        int rank;
        std::string file;
    } cases[] = {
        {"", false, 0, "Teval_Diag.xml"},
        {"out/run.v1.xml", false, 0, "out/run.v1.xml"},  // the shared-memory build keeps the name
        {"", true, 0, "Teval_Diag_0.xml"},
        {"out/run.xml", true, 0, "out/run_0.xml"},
        {"diag", true, 0, "diag_0.xml"},
        {"m.xml", true, 2, "m_2.xml"},
        {"run.v1.xml", true, 0, "run.v1_0.xml"},    // the last '.' counts
        {"out.d/run", true, 1, "out.d/run_1.xml"},  // a '.' in a directory does not
        {"a.b/c.d/run.xml", true, 0, "a.b/c.d/run_0.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnostics_stream::FileNameFor(c.requested, c.distributed, c.rank), c.file)
            << c.requested << " " << c.distributed;
}

TEST(DiagnosticsStream, AStreamWithoutFileReachesTheConsoleOnly) {
    ScratchDir dir;
    std::ostringstream console;
    {
        diagnostics_stream ds(dir.file("asked.xml"), 4, console, DiagnosticsFile::None);
        // The prefix is recognised although more text follows in the same literal, and the console
        // keeps the line break that a file would show as ';'.
        ds << "FATAL: \nusage: x" << "[end-entry]";
        EXPECT_FALSE(ds.FileOpen());
    }
    EXPECT_EQ(console.str(), "\nusage: x\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A second thread (the failure watch) writes its entries whole while the main thread is in the
// middle of an entry: the open entry ends on its own line, and what the main thread writes after the
// stream is closed reaches the console only.
TEST(DiagnosticsStream, AnotherThreadEndsTheOpenEntryAndWritesItsOwn) {
    ScratchDir dir;
    CapturedStream cs(dir);
    *cs.ds << "INFO: reading grid ";
    std::thread watch([&] {
        // The result needs a name: an unnamed temporary would be destroyed at the end of this
        // statement, before the entry is written.
        auto hold = cs.ds->Hold();
        cs.ds->EndOpenEntry();
        *cs.ds << "FATAL: " << std::string("process 2: error") << "[end-entry]";
        cs.ds->Close();
    });
    // Joining first fixes the order, so "zones.asc" is written after Close and starts a console
    // line of its own.
    watch.join();
    *cs.ds << "zones.asc" << "[end-entry]";
    EXPECT_EQ(cs.console.str(), "reading grid \nprocess 2: error\nzones.asc\n");
    // The stream was already closed by the other thread, and the file must still end with its
    // closing tag.
    const std::string xml = cs.CloseAndRead();
    std::vector<std::string> expected = {
        "\t<line level=\"3\" description= \"reading grid \"/>",
        "\t<line level=\"0\" description= \"process 2: error\"/>",
    };
    EXPECT_EQ(EntryLines(xml), expected);
    EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
}
