/*
 * Runs small control files through the preprocessor and compares the ".intern" text, the console
 * messages and the error codes with literal expectations. In the fixture, Run writes the text to a
 * scratch file, compiles it and keeps the outcome in code, lines, path and cs. Messages then reads
 * path and cs, so it needs a Run before it and speaks of the latest one only. Tests of file
 * failures and of Preprocess drive a ControlFilePreprocessor themselves, and the last two tests
 * pass single working lines to SubstituteSymbols and RemoveComment without a file.
 */
#include "setup/preprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

const std::string kRule = "-----------------------------------------------------------";

// The console text of the preprocessor's FATAL entry.
std::string FatalText(const std::string& what, int line, const std::string& state) {
    // state is inserted as it stands, so the caller decides about its line end: a failure in a
    // whole line passes " b $x\n", with the leading blank of a working line, while a failure in a
    // definition's value passes "$b" alone.
    return "\n" + kRule + "\npossible error in control file!\n" + what + " at line " + std::to_string(line) + ":\n" +
           state + "\n\n" + kRule + "\n\n";
}

struct Preprocessor : ::testing::Test {
    ScratchDir dir;
    // Declared after dir, so it is destroyed before the directory it was made with.
    std::unique_ptr<CapturedStream> cs;
    std::string path;
    int code = 0;
    // Set only when a run succeeds; after a failure it still holds the lines of an earlier run.
    std::vector<int64_t> lines;  // the control file's line of each ".intern" line

    // Preprocesses the text as a control file; returns the ".intern" file (empty after a failure).
    std::string Run(const std::string& text) {
        // A new stream for each run keeps the messages of earlier cases in the same test out of
        // Messages().
        cs = std::make_unique<CapturedStream>(dir);
        path = dir.write("run.ctl", text);
        // Cleared here because one test calls Run many times and a success does not touch it.
        code = 0;
        try {
            ControlFilePreprocessor pre(cs->ds.get());
            std::string intern = pre.CompileSymbols(path);
            EXPECT_EQ(intern, path + ".intern");
            // Asked for after CompileSymbols, as the line numbers belong to the file just
            // compiled.
            lines = pre.ControlLines();
            return testsupport::ReadFile(intern);
        } catch (const ModelError& e) {
            // Only ModelError becomes a code; another exception leaves Run and fails the test.
            code = e.code();
        }
        return "";
    }
    // The console without the opening entry of the run.
    std::string Messages() const {
        std::string all = cs->console.str();
        const std::string opening = "compiling symbols in control file " + path + "\n";
        EXPECT_EQ(all.compare(0, opening.size(), opening), 0) << all;
        // The check above does not end the function, so the cut is limited to the text's size;
        // substr would throw if the console held less than the opening entry.
        return all.substr(std::min(all.size(), opening.size()));
    }
};

// The values differ from one another, so that no pair is reported as equal: Definitions(2) gives
// "$set $s1 = v1" and "$set $s2 = v2".
std::string Definitions(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "$set $s" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
    return text;
}

}  // namespace

// Definitions take effect for the whole file, even for lines above them, and the first one of a
// name counts. A definition in the first column leaves no line; an indented one defines its symbol
// as well but is written out unchanged. Slashes vanish in pairs, so "a///b" keeps one and "a////b"
// none. With "\r\n" line ends the '\r' belongs neither to the value nor to the reference, which is
// why "$a\r\n" becomes "v\r\n".
TEST_F(Preprocessor, WritesTheInternFile) {
    const std::string longLine = std::string(5000, 'x') + " $dir";
    struct Case {
        const char* what;
        std::string text, intern;
    } cases[] = {
        {"without symbols: comments go, joins are deleted", "a\n# comment line\nb c # trailing\nx//y\n\n",
         "a\nb c\nxy\n\n"},
        {"a reference joined by //", "$set $dir = /data/run1\n$dir//grid.asc\n$dir//\n",
         "/data/run1grid.asc\n/data/run1\n"},
        {"';' behind a reference stays", "$set $x = 5\nkey = $x; other = $x;\n", "key = 5; other = 5;\n"},
        {"the first definition wins", "$set $a = one\n$set $a = two\n$a\n", "one\n"},
        {"used before its definition", "$a\n$set $a = x\n", "x\n"},
        {"a value uses an earlier symbol", "$set $d = /data/\n$set $f = $d//in\n$f//.asc\n", "/data/in.asc\n"},
        {"an indented definition stays", "  $set $a = 1\n$a\n", "  $set $a = 1\n1\n"},
        {"a commented-out definition defines nothing", "val = 1 # $set $a = old\n#$set $a = older\n$set $a = new\n$a\n",
         "val = 1\nnew\n"},
        {"the character against a comment stays", "abc#comment\nabc\t#c\n  # indented\n", "abc\nabc\n \n"},
        {"a comment on the last line closes it", "a\nb # c", "a\nb\n"},
        {"the last line keeps having no line end", "a\n$set $v = w\n$v", "a\nw"},
        {"fewer than four tokens: an empty value", "$set $e =\nx $e;y\n$set\nplain\n", "x ;y\nplain\n"},
        {"CRLF lines", "$set $a = v\r\n$a\r\n", "v\r\n"},
        {"a long line is one line", "$set $dir = d\n" + longLine + "\n$dir\n", std::string(5000, 'x') + " d\nd\n"},
        {"runs of slashes keep their odd one", "a///b\na////b\n", "a/b\nab\n"},
        {"the definition line keeps its joins", "  $set $a = x//y\n$a\n", "  $set $a = x//y\nxy\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.text), c.intern) << c.what;
        EXPECT_EQ(code, 0) << c.what;
    }
}

// The readers name lines of the control file: each ".intern" line knows the line it came from.
TEST_F(Preprocessor, InternLinesKnowTheirControlFileLines) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<int64_t> lines;
    } cases[] = {
        {"comment lines and definitions leave no line", "# c\n$set $a = 1\n[x]\n\n  # indented\n$a\n", {3, 4, 5, 6}},
        {"an indented definition stays", "  $set $a = 1\n$a\n", {1, 2}},
        {"a last line without its end", "a\n# c\nb", {1, 3}},
        {"nothing left", "# only\n$set $a = 1\n", {}},
    };
    for (const auto& c : cases) {
        const std::string intern = Run(c.text);
        EXPECT_EQ(lines, c.lines) << c.what;
        const auto internLines =
            std::count(intern.begin(), intern.end(), '\n') + (!intern.empty() && intern.back() != '\n' ? 1 : 0);
        EXPECT_EQ(static_cast<std::size_t>(internLines), c.lines.size()) << c.what;
    }
}

// A blank ends a symbol's value: a folder "me teo/" would become "me" in every name built from it.
TEST_F(Preprocessor, WordsAfterADefinitionsValueAreReported) {
    // Blanks, a tab or a comment behind the value are not words and give no warning.
    struct Case {
        std::string text, warning;  // warning empty: none
    } cases[] = {
        {"# basin\n$set $meteo = ./me teo/\n$meteo//p.dat\n",
         "line 2 of %s, \"$set $meteo = ./me teo/\", defines $meteo as \"./me\": \"teo/\" is not part of its value "
         "(a value ends at a blank)"},
        {"$set $d = /data/run 1 2\n", "defines $d as \"/data/run\": \"1 2\" is not part of its value"},
        {"$set $d = /data/run   # comment\n", ""},
        {"$set $d = /data/run\t\n", ""},
        {"$set $d =\n", ""},
    };
    for (const auto& c : cases) {
        const std::string intern = Run(c.text);
        // The words are only reported; the run goes on with the shortened value.
        EXPECT_EQ(code, 0) << c.text;
        const std::string messages = Messages();
        if (c.warning.empty()) {
            EXPECT_EQ(messages, "") << c.text;
            continue;
        }
        std::string want = c.warning;
        const std::size_t at = want.find("%s");
        // The path is known only after Run, so the expected text carries a placeholder until here.
        if (at != std::string::npos) want.replace(at, 2, path);
        EXPECT_NE(messages.find(want), std::string::npos) << messages;
    }
    // The value ends at the blank, so "./me" joined to "p.dat" gives "./mep.dat".
    Run("$set $meteo = ./me teo/\n$meteo//p.dat\n");
    EXPECT_EQ(testsupport::ReadFile(path + ".intern"), "./mep.dat\n");
}

TEST_F(Preprocessor, ControlFileWithSymbolsJoinsAndComments) {
    // $out is itself built from $base: "/data/basin/" and "output/" are joined by the "//" that
    // ends the reference. In "slope$grid" no join is needed, because a '$' starts a reference in
    // the middle of plain text.
    const std::string text =
        "# run of the test basin\n"
        "$set $base = /data/basin/          # all inputs\n"
        "$set $out = $base//output/\n"
        "$set $grid = .asc\n"
        "\n"
        "[output_interval]\n"
        "24 output control # hours\n"
        "[standard_grids]\n"
        "3 # number of grids\n"
        "slope  $base//slope$grid\n"
        "Name = soil; file = $base//soil$grid; outname = $out//soil_out$grid;\n"
        "   $set $late = 1\n"
        "key = $late;\n";
    // The comment line and the three definitions in the first column leave nothing, so the text
    // begins with the blank fifth line.
    const std::string intern =
        "\n"
        "[output_interval]\n"
        "24 output control\n"
        "[standard_grids]\n"
        "3\n"
        "slope  /data/basin/slope.asc\n"
        "Name = soil; file = /data/basin/soil.asc; outname = /data/basin/output/soil_out.asc;\n"
        "   $set $late = 1\n"
        "key = 1;\n";
    EXPECT_EQ(Run(text), intern);
    EXPECT_EQ(Messages(), "");
}

// The reported text shows how far substitution had come: " 1 $b\n" has $a already replaced when $b
// turns out to be undefined, and "xx$a" is x$a after one replacement. A value may refer only to
// symbols defined above it, unlike an ordinary line.
TEST_F(Preprocessor, FailuresNameTheLine) {
    // A symbol named $set with an empty value is defined first. The expected errors show that a
    // value containing $set is not expanded at its definition but only where it is used, so the
    // chain below gets past its own definitions.
    std::string nested = "$set $set =\n$set $a0 = x\n";
    for (int i = 1; i <= 20; ++i)
        nested +=
            "$set $a" + std::to_string(i) + " = $a" + std::to_string(i - 1) + ";$a" + std::to_string(i - 1) + ";$set\n";
    nested += "$a20\n";
    // The '$' counts as part of the name, so 299 letters make 300 characters, one too many; the
    // value has no such sign and needs 300 of its own.
    const std::string name300(299, 'n'), value300(300, 'v');
    struct Case {
        const char* what;
        std::string text, message;
    } cases[] = {
        {"no symbol defined", "a\nb $x\n", FatalText("undefined symbol", 2, " b $x\n")},
        {"a '/' is part of the reference", "$set $dir = /d\n$dir/grid.asc\n",
         FatalText("undefined symbol", 2, " $dir/grid.asc\n")},
        {"lines are counted from 1, all of them", "# c\n$set $a = 1\n\n$a $b\n",
         FatalText("undefined symbol", 4, " 1 $b\n")},
        {"a later symbol in a value", "$set $a = $b\n$set $b = 1\n", FatalText("undefined symbol", 1, "$b")},
        {"a value referring to itself", "x\n$set $a = x$a\n", FatalText("symbol $a refers to itself", 2, "xx$a")},
        {"a value referring to itself through another", "$set $s = $set\n$set $set = $s\n",
         FatalText("symbol $s refers to itself", 2, "$s")},
        {"two values referring to each other", "$set $a = $b;$set\n$set $b = $a;$set\n\n$a\n",
         FatalText("symbol $a refers to itself", 4, " $a;$set;$set\n")},
        {"a name over 299 characters", "$set $" + name300 + " = 1\n",
         FatalText("symbol name longer than 299 characters", 1, " $set $" + name300 + " = 1\n")},
        {"a value over 299 characters", "$set $v = " + value300 + "\n",
         FatalText("value of symbol $v longer than 299 characters", 1, " $set $v = " + value300 + "\n")},
        {"a value over 299 characters once substituted", "$set $a = " + std::string(200, 'a') + "\n$set $b = $a//$a\n",
         FatalText("value of symbol $b longer than 299 characters", 2, std::string(400, 'a'))},
        {"a keyword over 99 characters", "$set" + std::string(96, 'k') + " $a = 1\n",
         FatalText("token of a symbol definition longer than 99 characters", 1,
                   " $set" + std::string(96, 'k') + " $a = 1\n")},
        {"an '=' over 99 characters", "$set $a " + std::string(100, '=') + " 1\n",
         FatalText("token of a symbol definition longer than 99 characters", 1,
                   " $set $a " + std::string(100, '=') + " 1\n")},
        {"2000 symbols", Definitions(2000),
         FatalText("more than 1999 symbols defined", 2000, " $set $s2000 = v2000\n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.text), "") << c.what;
        // Faults in the text end with code 17, in contrast to the 28 of a file that cannot be
        // opened.
        EXPECT_EQ(code, 17) << c.what;
        EXPECT_EQ(Messages(), c.message) << c.what;
        // Besides the console, the diagnostics output must hold the failure as an entry of level
        // 0.
        EXPECT_NE(cs->CloseAndRead().find("<line level=\"0\""), std::string::npos) << c.what;
    }
    // symbols that expand without end in a pass-2 line
    Run(nested);
    EXPECT_EQ(code, 17);
    // Only the head of the message is compared; the partly expanded line that follows it is left
    // out.
    EXPECT_NE(Messages().find("symbol substitution without end (more than 10004 replacements) at line 23:\n"),
              std::string::npos);
}

TEST_F(Preprocessor, LimitsThemselvesAreAccepted) {
    // With its '$' the name has exactly 299 characters, as many as the value.
    const std::string name(298, 'n'), value(299, 'v');
    EXPECT_EQ(Run("$set $" + name + " = " + value + "\n$" + name + "\n"), value + "\n");
    // "$set" with 95 more letters is 99 characters long and still works as the keyword of a
    // definition.
    EXPECT_EQ(Run("$set" + std::string(95, 'k') + " $a " + std::string(99, '=') + " 1\n$a\n"), "1\n");
    EXPECT_EQ(Run(Definitions(1999) + "$s1999\n"), "v1999\n");
}

// Pairs are reported in the order of definition, the earlier symbol first: three symbols with the
// value p give the pairs a-c, a-d and c-d. Numbers and empty values are exempt, and so are
// "/info/" and "/Nan", but not "/nAn", so the spelling of the letters matters.
TEST_F(Preprocessor, EqualValuesAreReported) {
    auto info = [](const std::string& a, const std::string& b, const std::string& value) {
        return "\n------------------------ WARNING --------------------------\npossible error in control file!\n"
               "content of symbol " +
               a + " is the same as symbol " + b + ", \n (which is: " + value + ").\nthis may lead to collusions!\n" +
               kRule + "\n\n";
    };
    struct Case {
        std::string text, messages;
    } cases[] = {
        {"$set $a = /data\n$set $b = /data\n", info("$a", "$b", "/data")},
        {"$set $a = p\n$set $b = q\n$set $c = p\n$set $d = p\n",
         info("$a", "$c", "p") + info("$a", "$d", "p") + info("$c", "$d", "p")},
        {"$set $a = 5\n$set $b = 5\n", ""},  // numbers
        {"$set $a = 1e3\n$set $b = 1e3\n", ""},
        {"$set $a = /info/\n$set $b = /info/\n", ""},  // the letters of "inf"
        {"$set $a = /Nan\n$set $b = /Nan\n", ""},
        {"$set $a = /nAn\n$set $b = /nAn\n", info("$a", "$b", "/nAn")},
        {"$set $a =\n$set $b =\n", ""},                          // empty values
        {"$set $a = x\n$set $b = $a\n", info("$a", "$b", "x")},  // compared once substituted
    };
    for (const auto& c : cases) {
        Run(c.text);
        // Equal values are a warning only and do not stop the run.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Messages(), c.messages) << c.text;
    }
}

TEST_F(Preprocessor, FileFailures) {
    // One stream serves the three calls below, so the console is searched for an entry rather than
    // compared as a whole.
    cs = std::make_unique<CapturedStream>(dir);
    ControlFilePreprocessor pre(cs->ds.get());
    EXPECT_MODEL_ERROR(pre.CompileSymbols(dir.file("missing.ctl")), 28);
    EXPECT_NE(cs->console.str().find("\nerror opening " + dir.file("missing.ctl") + "\n"), std::string::npos);

    // the ".intern" name is taken by a directory
    std::string ctl = dir.write("blocked.ctl", "a\n");
    // The control file itself can be read here; only opening the output fails, and the message
    // names the ".intern" file.
    std::filesystem::create_directory(ctl + ".intern");
    EXPECT_MODEL_ERROR(pre.CompileSymbols(ctl), 28);
    EXPECT_NE(cs->console.str().find("\nerror opening " + ctl + ".intern\n"), std::string::npos);

    // The code is 17 and not 28: a name this long is refused as such, not reported as a file that
    // would not open.
    EXPECT_MODEL_ERROR(pre.CompileSymbols(dir.path() + "/" + std::string(2390, 'p')), 17);
}

TEST_F(Preprocessor, PreprocessWritesOnThisProcessAndOverwrites) {
    cs = std::make_unique<CapturedStream>(dir);
    std::string ctl = dir.write("p.ctl", "$set $a = 1\nv $a\n");
    // The old file is longer than the new text, so a tail left standing would show in the
    // comparison.
    dir.write("p.ctl.intern", std::string(1000, 'o'));
    EXPECT_EQ(ControlFilePreprocessor(cs->ds.get()).Preprocess(ctl), ctl + ".intern");
    EXPECT_EQ(testsupport::ReadFile(ctl + ".intern"), "v 1\n");
}

TEST(SubstituteSymbols, OneWorkingLine) {
    // "$" alone is a valid name, and the value of $c is a reference that has to be expanded in its
    // turn.
    const std::vector<ControlFileSymbol> symbols = {{"$a", "X"}, {"$b", "Y"}, {"$", "D"}, {"$c", "$a"}};
    // An empty result stands for an expected failure. A blank, ';' or "//" ends a reference but
    // another '$' does not, hence " $a$b" is one unknown name while " $a//$b" gives " XY". The
    // count limits the search: with 1 only $a is found.
    struct Case {
        std::string line;
        std::size_t count;
        std::string result;
    } cases[] = {
        {" $a//b;c\n", 4, " Xb;c\n"},
        {" $a;//x\n", 4, " X;x\n"},
        {" $a$b\n", 4, ""},  // one reference "$a$b": undefined
        {" $a//$b\n", 4, " XY\n"},
        {" $ $a\n", 4, " D X\n"},
        {" $b\n", 1, ""},      // only the first count symbols are searched
        {" $c\n", 4, " X\n"},  // a value holding a reference is expanded too
        {" $set $a = x//y # c\n", 4, " $set $a = x//y\n"},
        {" no references // here\n", 0, " no references  here\n"},
        {" # comment\n", 4, " "},
    };
    // No stream is given, and the failing cases still have to throw their code.
    ControlFilePreprocessor pre(nullptr);
    for (const auto& c : cases) {
        std::string line = c.line;
        if (c.result.empty()) {
            EXPECT_MODEL_ERROR(pre.SubstituteSymbols(line, 1, symbols, c.count), 17);
        } else {
            EXPECT_EQ(pre.SubstituteSymbols(line, 1, symbols, c.count), c.result);
        }
    }
}

TEST(RemoveComment, CutsAtTheFirstHash) {
    // One blank or tab in front of the '#' goes with the comment, any other character stays. If
    // only the leading blank of the working line is left, the line end goes too, which is how a
    // comment line disappears from the output. A '#' at the very start is not taken as a comment;
    // working lines begin with a blank, so there it cannot stand first.
    struct Case {
        std::string line, result;
    } cases[] = {
        {" a # b\n", " a\n"}, {" a\t# b\n", " a\n"},  {" a  # b\n", " a \n"}, {" a# b\n", " a\n"},
        {" # b\n", " "},      {" a # b # c", " a\n"}, {" a\n", " a\n"},       {"#a\n", "#a\n"},
    };
    for (const auto& c : cases) {
        // RemoveComment changes its argument in place, so it gets a copy of the constant case.
        std::string line = c.line;
        ControlFilePreprocessor::RemoveComment(line);
        EXPECT_EQ(line, c.result) << c.line;
    }
}
