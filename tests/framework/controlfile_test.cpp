#include "framework/controlfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/errors.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// The values the tests read, each with its declaration.
struct Values : teval::RangeTable {
    Values() : teval::RangeTable("[s]", errcode::ControlFile) {}
    teval::ValueRange any{*this, "value", "", teval::AnyNumber()};
    teval::ValueRange interval{*this, "time interval", "min", teval::AnyNumber()};
    teval::ValueRange code{*this, "statistics code", "", teval::AnyNumber()};
};

const Values& V() {
    static const Values v;
    return v;
}

// A module reading a control file that the test writes.
struct Reader : modelobject {
    Reader(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "snow";
        OpenControlFile();
    }
};

struct ControlFile : ::testing::Test {
    ScratchDir dir;
    CapturedStream cs{dir};
    std::unique_ptr<Reader> reader;
    Reader& Open(const std::string& text) {
        reader = std::make_unique<Reader>(cs.ds.get(), dir.write("run.ctl", text));
        return *reader;
    }
    std::string Console() const { return cs.console.str(); }
    // What the counted-list rule writes when called behind the `read`th line of section [s] of text, the
    // list counted as `count`; next receives the line the reader goes on with.
    std::string LookBehind(const std::string& text, int read, const CountedList& list, int count, std::string& next,
                           const std::string& readInstead = "", int valuesAfter = -1) {
        cs.console.str("");
        Reader& r = Open(text);
        EXPECT_TRUE(r.FindSection("[s]", 1));
        for (int i = 0; i < read; ++i) r.ReadControlLine(next);
        r.WarnEntriesPastCount(list, count, readInstead, valuesAfter);
        r.ReadControlLine(next);
        return Console();
    }
    // The text of the FATAL entry in the diagnostics file.
    bool FileHasFatal(const std::string& text) {
        std::string xml = cs.CloseAndRead();
        return xml.find("<line level=\"0\" description= \"" + diagnostics_stream::PrepareText(text) + "\"/>") !=
               std::string::npos;
    }
};

}  // namespace

TEST_F(ControlFile, FindSectionComparesTheFirstTokenOfALine) {
    const std::string longName = "[" + std::string(3000, 's') + "]";
    struct Case {
        std::string text, section;
        bool found;
    } cases[] = {
        {"[a]\n7\n", "[a]", true},
        {"[a]   the section of a, with a comment\n7\n", "[a]", true},
        {"   \t[a]\n7\n", "[a]", true},       // indented
        {"\n\n  \t\n[a]\n7\n", "[a]", true},  // blank lines in front
        {"[b]\n1\n[a]\n7\n", "[a]", true},
        {"[a]\r\n7\r\n", "[a]", true},  // CRLF lines
        {"x [a]\n7\n", "[a]", false},   // not the first token
        {"[ab]\n7\n", "[a]", false},    // whole tokens only
        {"[a]x\n7\n", "[a]", false},
        {"[A]\n7\n", "[a]", false},     // case-sensitive
        {"[b]\n1\n[a]", "[a]", false},  // last line without a line end
        {"", "[a]", false},
        {"# " + std::string(5000, 'x') + "\n" + longName + " c\n7\n", longName, true},  // no line limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Reader& r = Open(c.text);
        EXPECT_EQ(r.FindSection(c.section, 0), c.found);
        if (c.found) {  // positioned behind the header line
            int v = 0;
            r.ReadValue(v, V().any);
            EXPECT_EQ(v, 7);
        }
    }
}

TEST_F(ControlFile, FindSectionRewindsForEverySearch) {
    Reader& r = Open("[a]\n1\n[b]\n2\n");
    int v = 0;
    ASSERT_TRUE(r.FindSection("[b]", 1));
    r.ReadValue(v, V().any);
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(r.FindSection("[a]", 1));
    r.ReadValue(v, V().any);
    EXPECT_EQ(v, 1);
}

TEST_F(ControlFile, MissingRequiredSection) {
    Reader& r = Open("[a]\n1\n[snow_model]");
    EXPECT_MODEL_ERROR(r.FindSection("[snow_model]", 1), 17);
    EXPECT_EQ(Console(), "error in control file, [snow_model]; (EOF)not found!\n");
    EXPECT_TRUE(FileHasFatal("error in control file, [snow_model]; (EOF)not found!"));
}

TEST_F(ControlFile, AMissingSectionNamesTheLineThatLooksLikeItsHeader) {
    // a header the reader cannot find by its first word, written in another case, with blanks inside
    // the brackets, a colon behind them or no closing bracket, is named with its line; lines that only
    // share a part of the name, or a header in the middle of a line, are no try at it
    struct Case {
        std::string line;
        bool named;
    } cases[] = {
        {"[Irrigation]", true},
        {"[IRRIGATION] switched on", true},
        {"[ irrigation ]", true},
        {"\t[  irrigation]", true},
        {"[irrigation]:", true},
        {"[irrigation]: the section", true},
        {"[irrigation", true},
        {"[irrigation :", true},
        {"[irrigation_table]", false},
        {"[irrigatio]", false},
        {"[irrigations", false},
        {"irrigation", false},
        {"x [irrigation]", false},
        {"[]", false},
        {"[", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(LooksLikeHeader(c.line, "[irrigation]"), c.named);
        Reader& r = Open("[a]\n1\n" + c.line + "\n0\n[b]\n" + c.line + "\n");
        cs.console.str("");
        EXPECT_MODEL_ERROR(r.FindSection("[irrigation]", 1), 17);
        const std::string plain = "error in control file, [irrigation]; (EOF)not found!";
        const std::string named = plain + " line 3 of " + dir.file("run.ctl") + " reads \"" + QuotedLine(c.line) +
                                  "\": a header is written [irrigation], in this case, as the first word of its line";
        EXPECT_EQ(Console(), (c.named ? named : plain) + "\n");
    }
    // found, the section needs no hint; not required, no message at all
    cs.console.str("");
    EXPECT_TRUE(Open("[Irrigation]\n0\n[irrigation]\n1\n").FindSection("[irrigation]", 1));
    EXPECT_FALSE(Open("[Irrigation]\n0\n").FindSection("[irrigation]", 0));
    EXPECT_EQ(Console(), "");
    // a long line is quoted in part
    EXPECT_EQ(QuotedLine("  [irrigation " + std::string(100, 'x') + "  "),
              "[irrigation " + std::string(68, 'x') + "...");
}

TEST_F(ControlFile, ValuesStandOneToALineWithCommentsBehind) {
    Reader& r = Open("[s]\n12.5   mean temperature in degrees\n\n  3 layers # " + std::string(5000, 'c') +
                     "\n-7\t\n1e1 exponent\n010 no octal\n010 decimal\nout/dir/ output directory\n99 last\n");
    ASSERT_TRUE(r.FindSection("[s]", 1));
    double d = 0;
    int i = 0, exponent = 0, leadingZero = 0, decimal = 0;
    int64_t big = 0;
    std::string dir;
    EXPECT_EQ(r.ReadValue(d, V().any), 1);
    EXPECT_EQ(d, 12.5);
    r.ReadValue(i, V().any);  // the blank line in front is skipped; the long comment is one line
    EXPECT_EQ(i, 3);
    r.ReadValue(big, V().any);
    EXPECT_EQ(big, -7);
    r.ReadValue(exponent, V().any);
    EXPECT_EQ(exponent, 10);
    r.ReadValue(leadingZero, V().any);
    EXPECT_EQ(leadingZero, 10);
    r.ReadValue(decimal, V().any);
    EXPECT_EQ(decimal, 10);
    EXPECT_EQ(r.ReadValue(dir, "directory "), 1);
    EXPECT_EQ(dir, "out/dir/");
    std::string line;
    ASSERT_TRUE(r.ReadControlLine(line));
    EXPECT_EQ(line, "99 last");
    EXPECT_FALSE(r.ReadControlLine(line));
    EXPECT_EQ(Console(), "");
}

TEST_F(ControlFile, NumbersEndAtABlankATabOrTheLineEnd) {
    struct Case {
        std::string body;  // the text behind the section header
        double asDouble;   // NAN: not readable
        int asInt;         // -1: not readable
    } cases[] = {
        {"12.5 mean temperature\n", 12.5, -1},
        {"7\t# comment\n", 7, 7},
        {"7\r\nnext\n", 7, 7},  // CR before LF
        {"7", 7, 7},              // the value closes the file
        {"+4\n", 4, 4},
        {"-3e2 x\n", -300, -300},  // an exponent that leaves it whole
        {"1e-3\n", 0.001, -1},
        {"0.5\n", 0.5, -1},      // a fraction is no whole number
        {"60.0 time step\n", 60, 60},
        {"-0.0\n", 0, 0},
        // text glued to the number: the value cannot be read (a prefix would be taken silently)
        {"0,08\n", NAN, -1},
        {"12.5abc\n", NAN, -1},
        {"60abc\n", NAN, -1},
        {"60.0abc\n", NAN, -1},
        {"7;\n", NAN, -1},
        {"abc 1\n", NAN, -1},
        {"- 1\n", NAN, -1},
        {"99999999999\n", 99999999999.0, -1},  // beyond an int
        // numbers that must be finite: no infinity, no NaN, no overflow
        {"1e999\n", NAN, -1},
        {"-2e400\n", NAN, -1},
        {"inf\n", NAN, -1},
        {"infinite\n", NAN, -1},
        {"nan\n", NAN, -1},
        {"1e-400\n", 0, -1},  // an underflow keeps its reading
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        for (int asInt = 0; asInt < 2; ++asInt) {
            Reader& r = Open("[s]\n" + c.body);
            r.FindSection("[s]", 1);
            bool readable = asInt ? c.asInt != -1 : !std::isnan(c.asDouble);
            double d = 0;
            int i = 0;
            auto read = [&] { asInt ? r.ReadValue(i, V().any) : r.ReadValue(d, V().any); };
            if (readable) {
                read();
                if (asInt)
                    EXPECT_EQ(i, c.asInt);
                else
                    EXPECT_EQ(d, c.asDouble);
            } else {
                EXPECT_MODEL_ERROR(read(), 17);
            }
            if (asInt) {  // the second of a pair reads alike
                Reader& p = Open("[s]\n1 " + c.body);
                p.FindSection("[s]", 1);
                int a = 0, b = 0;
                if (readable)
                    p.ReadTwoValues(a, b, V().any, V().any);
                else
                    EXPECT_MODEL_ERROR(p.ReadTwoValues(a, b, V().any, V().any), 17);
            }
        }
    }
}

TEST_F(ControlFile, UnreadableValueShowsTheTokenWhereReadingFailed) {
    struct Case {
        std::string text, token, fatal;
    } cases[] = {
        {"[s]\nabc def\n", "abc", "section [s], line 2 of %: time interval: \"abc\" is not a number"},
        {"[s]\n\n   word\n", "word", "section [s], line 3 of %: time interval: \"word\" is not a number"},
        // text glued to a number names the whole word
        {"[s]\n0,08   albedo of open water\n", "0,08", "section [s], line 2 of %: time interval: \"0,08\" is not a number"},
    };
    for (const auto& c : cases) {
        CapturedStream local(dir);
        Reader r(local.ds.get(), dir.write("v.ctl", c.text));
        r.FindSection("[s]", 1);
        double d = 0;
        EXPECT_MODEL_ERROR(r.ReadValue(d, V().interval), 17);
        // the "Next line" entry has no level prefix; the token is an entry of its own; the FATAL names the
        // section read (several modules read shared sections), the line, the item and the text
        std::string fatal = "error in control file, " + c.fatal;
        fatal.replace(fatal.find('%'), 1, r.ControlFileName);
        EXPECT_EQ(local.console.str(), "--> In .\n  Next line in Teval control file: \n" + c.token + "\n" + fatal + "\n");
        std::string xml = local.CloseAndRead();
        EXPECT_NE(xml.find("<line level=\"4\" description= \"--&gt; In .;  Next line in Teval control file: \"/>"),
                  std::string::npos)
            << xml;
        EXPECT_NE(xml.find("<line level=\"0\" description= \"" + diagnostics_stream::PrepareText(fatal) + "\"/>"),
                  std::string::npos);
    }
    // at the end of the file there is no value to show
    CapturedStream local(dir);
    Reader r(local.ds.get(), dir.write("v.ctl", "[s]\n"));
    r.FindSection("[s]", 1);
    double d = 0;
    EXPECT_MODEL_ERROR(r.ReadValue(d, V().interval), 17);
    EXPECT_EQ(local.console.str(), "error in control file, time interval; (EOF) not found! (section [s])\n");
}

TEST_F(ControlFile, CharacterIsTheFirstColumnOfTheLine) {
    struct Case {
        std::string text;
        char c;
        std::string next;  // the line read after it
    } cases[] = {
        {"[s]\nI   coupling mode\nnext\n", 'I', "next"},
        {"[s]\n H\nnext\n", ' ', "next"},  // white space is not skipped
        {"[s]\n\nnext\n", '\n', "next"},   // an empty line gives its line end
    };
    for (const auto& c : cases) {
        Reader& r = Open(c.text);
        r.FindSection("[s]", 1);
        char ch = 0;
        EXPECT_EQ(r.ReadValue(ch, "Coupling mode "), 1);
        EXPECT_EQ(ch, c.c);
        std::string line;
        ASSERT_TRUE(r.ReadControlLine(line));
        EXPECT_EQ(line, c.next);
    }
    Reader& r = Open("[s]\n");
    r.FindSection("[s]", 1);
    char ch = 0;
    EXPECT_MODEL_ERROR(r.ReadValue(ch, "Coupling mode "), 17);
}

TEST_F(ControlFile, OverlongTokenIsAControlFileError) {
    Reader& r = Open("[s]\n" + std::string(2400, 'p') + " ok\n" + std::string(2401, 'q') + "\n");
    r.FindSection("[s]", 1);
    std::string v;
    r.ReadValue(v, "path of ");
    EXPECT_EQ(v.size(), 2400u);
    EXPECT_MODEL_ERROR(r.ReadValue(v, "path of "), 17);
    const std::string text = "error in control file, path of ; value longer than 2400 characters in snow";
    EXPECT_EQ(Console(), text + "\n");
    EXPECT_TRUE(FileHasFatal(text));
}

TEST_F(ControlFile, TwoValuesOnALine) {
    Reader& r = Open("[s]\nQD.stat 1024 discharge statistics\n3\n4\n2.5 -1e1 pair\nx.txt y.txt\nnext\n");
    r.FindSection("[s]", 1);
    std::string name, second;
    int code = 0, a = 0, b = 0;
    double x = 0, y = 0;
    EXPECT_EQ(r.ReadTwoValues(name, code, "Name des QDstatfiles fuer ", V().code), 2);
    EXPECT_EQ(name, "QD.stat");
    EXPECT_EQ(code, 1024);
    EXPECT_EQ(r.ReadTwoValues(a, b, V().any, V().any), 2);  // like "%d%d", the second may stand on the next line
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    r.ReadTwoValues(x, y, V().any, V().any);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(y, -10);
    r.ReadTwoValues(name, second, "names ");
    EXPECT_EQ(second, "y.txt");
    std::string line;
    r.ReadControlLine(line);
    EXPECT_EQ(line, "next");
}

TEST_F(ControlFile, TwoValuesFailWithoutTheNextLineEntry) {
    Reader& r = Open("[s]\nQD.stat\nabc\n");
    r.FindSection("[s]", 1);
    std::string name;
    int code = 0;
    EXPECT_MODEL_ERROR(r.ReadTwoValues(name, code, "Name des QDstatfiles fuer ", V().code), 17);
    EXPECT_EQ(Console(), "error in control file, section [s], line 3 of " + r.ControlFileName +
                             ": statistics code: \"abc\" is not read: it is not a number; a whole number is written in "
                             "decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1\n");
}

TEST_F(ControlFile, AFailedSearchLeavesNoSectionToName) {
    // the section found before is not the one the value stood in
    Reader& r = Open("[s]\n1\n");
    r.FindSection("[s]", 1);
    EXPECT_FALSE(r.FindSection("[t]", 0));
    double d = 0;
    EXPECT_MODEL_ERROR(r.ReadValue(d, V().interval), 17);
    EXPECT_EQ(Console(), "error in control file, time interval; (EOF) not found!\n");
}

TEST_F(ControlFile, OpenFailureNamesThePath) {
    EXPECT_MODEL_ERROR(Reader(cs.ds.get(), dir.file("missing.ctl")), 28);
    EXPECT_EQ(Console(), "error opening " + dir.file("missing.ctl") + "\n");
}

TEST(MakeFullPath, JoinsRelativePathsAndExpandsHome) {
    const char* saved = std::getenv("HOME");
    std::string savedHome = saved ? saved : "";
    setenv("HOME", "/home/hydro", 1);
    struct Case {
        std::string directory, path, result;
    } cases[] = {
        {"out/", "a.asc", "out/a.asc"},
        {"out", "a.asc", "outa.asc"},  // joined as written, no separator inserted
        {"out/", "/tmp/a.asc", "/tmp/a.asc"},
        {"out/", "~/a.asc", "/home/hydro/a.asc"},
        {"", "~/a.asc", "/home/hydro/a.asc"},
        {"", "a.asc", "a.asc"},
        {"~/out/", "a.asc", "/home/hydro/out/a.asc"},
        {"out/", "~", "/home/hydro"},
        {"out/", "~user/a.asc", "~user/a.asc"},  // only the own home directory
        {"out/", "", "out/"},
    };
    for (const auto& c : cases) {
        std::string p = c.path;
        modelobject::MakeFullPath(c.directory, p);
        EXPECT_EQ(p, c.result) << c.directory << " + " << c.path;
    }
    if (saved)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

namespace {
// A list whose entries begin with the word "e" (two lines each where linesPerEntry says so).
CountedList Things(int linesPerEntry = 1, const std::string& countSection = "") {
    CountedList list{"thing", "things", [](const std::string& line, const std::string&) {
                         const std::vector<std::string> w = LineWords(line);
                         return !w.empty() && w[0] == "e";
                     }};
    list.linesPerEntry = linesPerEntry;
    list.countSection = countSection;
    return list;
}
// Things whose entries a raised count reads only when each holds a second word.
CountedList ThingsReadWithTwoWords() {
    CountedList list = Things();
    list.countReads = [](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            if (LineWords(line).size() < 2) return false;
        return true;
    };
    return list;
}
}  // namespace

TEST_F(ControlFile, LinesBehindACountedListThatReadAsEntriesAreWarned) {
    // the reader stands behind the list's second entry ("e 2", line 4); what the WARNING says
    const std::string file = dir.file("run.ctl");
    struct Case {
        std::string behind;  // the lines between the list and the next section
        int count;
        CountedList list;
        std::string warning;  // empty: none
    } cases[] = {
        {"e 3\n", 2, Things(), "line 5 of " + file + ": \"e 3\" is not read: the count 2 names 2 things; make it 3"},
        // blank lines and text that reads as no entry are no entries, wherever they stand
        {"\n  \t\nthe things of the basin\n\n", 2, Things(), ""},
        {"\nx e\n   e   3  \n", 2, Things(),
         "line 7 of " + file + ": \"e   3\" is not read: the count 2 names 2 things; make it 3"},
        {"e 3\nnot one\ne 4\n", 2, Things(),
         "line 5 of " + file +
             ": \"e 3\" and 1 more line below it that read as things are not read: the count 2 names 2 things; make "
             "it 4"},
        // a list of blocks: four lines that read as entries make one
        {"e 3a\ne 3b\ne 3c\ne 3d\n", 2, Things(4),
         "line 5 of " + file +
             ": \"e 3a\" and 3 more lines below it that read as things are not read: the count 2 names 2 things; "
             "make it 3"},
        {"e 3\n", 1, Things(1, "[c]"),
         "line 5 of " + file + ": \"e 3\" is not read: the count 1 of [c] names 1 thing; make it 2"},
        {"e 3\n", 0, Things(), "line 5 of " + file + ": \"e 3\" is not read: the count 0 names 0 things; make it 1"},
        {"e 3\n", -4, Things(), "line 5 of " + file + ": \"e 3\" is not read: the count -4 names 0 things; make it 1"},
        // a count the lines would fail is not advised
        {"e 3\ne\n", 2, ThingsReadWithTwoWords(),
         "line 5 of " + file +
             ": \"e 3\" and 1 more line below it that read as things are not read: the count 2 names 2 things"},
        {"e 3\ne 4\n", 2, ThingsReadWithTwoWords(),
         "line 5 of " + file +
             ": \"e 3\" and 1 more line below it that read as things are not read: the count 2 names 2 things; make "
             "it 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behind);
        std::string next;
        EXPECT_EQ(LookBehind("[s]\n2\ne 1\ne 2 the rest of an entry's line: e 9\n" + c.behind + "[t]\ne 5\n", 3, c.list,
                             c.count, next),
                  c.warning.empty() ? "" : "control file, section [s], " + c.warning + "\n");
        // the reader goes on where it stood
        EXPECT_EQ(next, c.behind.substr(0, c.behind.find('\n')));
    }
}

TEST_F(ControlFile, AListFollowedByValuesLooksAtTheLinesRightBehindIt) {
    // the section reads one value and two names after the list: an entry-like line counts only while the
    // section keeps lines for them behind it, and the first line that reads as no entry ends the look
    const std::string file = dir.file("run.ctl");
    struct Case {
        std::string behind;
        std::string warning;
    } cases[] = {
        {"7 the value\nname1\nname2\n", ""},
        {"e 3\n7 the value\nname1\nname2\n",
         "line 4 of " + file +
             ": \"e 3\" is read as the value, not as one more thing: the count 1 names 1 thing; "
             "make it 2"},
        {"e 3\ne 4\n7\nname1\nname2\n",
         "line 4 of " + file +
             ": \"e 3\" is read as the value, not as one more thing: the count 1 names 1 thing; "
             "make it 3"},
        // lines for the values only, though they read as entries
        {"e 3\ne 4\ne 5\n", ""},
        {"7\ne 3\nname2\nname3\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behind);
        std::string next;
        EXPECT_EQ(LookBehind("[s]\n1\ne 1\n" + c.behind + "[t]\n", 2, Things(), 1, next, "the value", 3),
                  c.warning.empty() ? "" : "control file, section [s], " + c.warning + "\n");
        EXPECT_EQ(next, c.behind.substr(0, c.behind.find('\n')));
    }
}

TEST_F(ControlFile, ACountedListNamesTheLineOfTheFileTheUserWrote) {
    // the copy without its comment lines: its line 3 is line 5 of the given file
    SetControlFileOrigin(dir.file("run.ctl"), "given.ctl", {1, 2, 4, 5});
    std::string next;
    const std::string console = LookBehind("[s]\n1\ne 1\ne 2\n", 2, Things(), 1, next);
    SetControlFileOrigin(dir.file("run.ctl"), "", {});
    EXPECT_EQ(console,
              "control file, section [s], line 5 of given.ctl: \"e 2\" is not read: the count 1 names 1 "
              "thing; make it 2\n");
    reader.reset();
    cs.CloseAndRead();
    EXPECT_TRUE(testsupport::HasDiagnosticsEntry(cs.fileName, 2, "line 5 of given.ctl: \"e 2\" is not read"));
}

TEST_F(ControlFile, AListItsSectionEndsBeforeTheCountNamesSectionCountAndList) {
    // the reader reads one word an entry, as many as the count says; what it ends with
    const std::string file = dir.file("run.ctl");
    struct Case {
        std::string text;
        CountedList list;
        std::string fatal;  // empty: the list is read whole
    } cases[] = {
        {"[s]\n3\ne1\n\ne2\n[t] the next\ne3\n", Things(),
         "section [s], line 6 of " + file +
             ": \"[t] the next\" begins the next section, not thing 3: the count 3 names 3 things, the section lists "
             "2; make it 2"},
        {"[s]\n3\ne1\ne2\n\n   [t]\n", Things(1, "[c]"),
         "section [s], line 6 of " + file +
             ": \"[t]\" begins the next section, not thing 3: the count 3 of [c] names 3 things, the section lists 2; "
             "make it 2"},
        {"[s]\n1\n[t]\n", Things(),
         "section [s], line 3 of " + file +
             ": \"[t]\" begins the next section, not thing 1: the count 1 names 1 thing, the section lists 0; make "
             "it 0"},
        // no line is named where the file ends
        {"[s]\n3\ne1\ne2\n\n", Things(),
         "section [s]: the file ends before thing 3: the count 3 names 3 things, the section lists 2; make it 2"},
        // a "[" inside a line begins no section
        {"[s]\n3\ne1 [t]\ne2[x]\ne3\n", Things(), ""},
        {"[s]\n2\ne1\ne2\n[t]\n", Things(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cs.console.str("");
        Reader& r = Open(c.text);
        ASSERT_TRUE(r.FindSection("[s]", 1));
        double count = 0;
        r.ReadValue(count, V().any);
        std::vector<std::string> read;
        auto readAll = [&] {
            for (int i = 1; i <= static_cast<int>(count); ++i) {
                r.RequireListEntry(c.list, static_cast<int>(count), i);
                std::string word;
                r.ReadValue(word, "thing ");
                read.push_back(word);
            }
        };
        if (c.fatal.empty()) {
            readAll();
            EXPECT_EQ(read.size(), static_cast<std::size_t>(count));
            EXPECT_EQ(Console(), "");
        } else {
            EXPECT_MODEL_ERROR(readAll(), 17);
            EXPECT_EQ(Console(), "error in control file, " + c.fatal + "\n");
        }
    }
}

TEST_F(ControlFile, AKeyLineBelowTheEmptyLineNamesBothLinesOfTheFileTheUserWrote) {
    // the copy "[s]", "a = 1", "", "b = 2" came from lines 4, 6, 9 and 12 of the given file, whose other
    // lines were comments and "$set" lines
    const std::string copy = dir.write("run.ctl", "[s]\na = 1\n\nb = 2\n");
    for (const bool origin : {true, false}) {
        SCOPED_TRACE(origin);
        cs.console.str("");
        SetControlFileOrigin(copy, origin ? "given.ctl" : "",
                             origin ? std::vector<int64_t>{4, 6, 9, 12} : std::vector<int64_t>{});
        ControlFileReader file;
        ASSERT_TRUE(file.Open(copy));
        std::string line;
        for (int i = 0; i < 3; ++i) file.ReadLine(line);
        WarnKeyLinesPastEmptyLine(file, cs.ds.get(), "[s]", {"b"}, file.LineNumber());
        EXPECT_EQ(Console(), "control file, section [s], " +
                                 std::string(origin ? "line 12 of given.ctl" : "line 4 of " + copy) +
                                 ": \"b = 2\" is not read: the key lines of the section end at its empty line " +
                                 (origin ? "9" : "3") + "; remove that line\n");
        // the reader goes on below the empty line
        ASSERT_TRUE(file.ReadLine(line));
        EXPECT_EQ(line, "b = 2");
    }
    SetControlFileOrigin(copy, "", {});
}
