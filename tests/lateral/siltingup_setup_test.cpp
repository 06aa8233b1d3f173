// Silting-up model set-up: the section with its optional method line, the subbasin table of minimum
// rain pauses, the formula block, the failures with their codes and texts, the grids, the rain input
// and the inflow concentration of the tracers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/closingconsole.h"
#include "tests/lateral/siltingup_fixture.h"

using namespace siltingtest;

namespace {

// Matches may overlap, because the search resumes one character after the start of the last hit:
// "aa" is found twice in "aaa". Callers use it to require an exact number of entries in the
// diagnostics, where a plain find would let a message printed twice pass.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The line break is part of the expected console text. The rows about the table of subbasin codes
// and rain pauses share it, so a change to the model's hint needs one edit here.
const char* const kHelp = "possible error by using the same parameters\nfor groups of subbasins:";

// Method 3 with this formula block.
std::function<void(Section&, Basin&)> Block(const std::string& text) {
    // The text is captured by value because the returned function runs later, in the loop over the
    // cases, when the argument of Block no longer exists. A capture by reference would dangle.
    return [text](Section& s, Basin&) {
        // The block is looked for under method 3, so setting the block without this line would
        // leave the formula failures untested.
        s.methodLine = "3";
        s.block = text;
    };
}

}  // namespace

// Each row changes one thing in a fresh default basin and section, so the status and the texts can
// be traced to that change. The status is what Make returns; the texts are looked for in the
// console output.
TEST(SiltingUpSetUp, FailuresEndTheConstructionWithTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(Section&, Basin&)> change;
        // A negative code stands for "some failure": the loop then asks only for a status other
        // than 0. The row with the state grid file that is not there uses it.
        int code;
        // Fragments that must each appear somewhere in the console; their order is not checked. A
        // message holding a path is cut into the pieces around it, as in "(from " and ") for a
        // subbasin", so the temporary directory does not matter.
        std::vector<std::string> texts;
        // The default lets the other rows leave this out; the last row alone sets it.
        bool closeFails = false;
    };
    // The subbasin table has two codes for bad input. A number with a fraction, such as "1.5",
    // ends with 17 from the whole-number rule, while a word such as "x", a code out of order, an
    // unknown code or a value outside its range ends with 10. In the fields outside the table,
    // unreadable text gives 17 too.
    const Case cases[] = {
        {"glacier cell fractions", [](Section&, Basin& b) { b.Add("GlacierizedCells", 0); }, 2,
         {"error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier codes and "
          "glaciated cell fractions from the grid list"}},
        {"glacier codes", [](Section&, Basin& b) { b.Add("GlacierCodes", 0); }, 2, {"glacier model is active"}},
        {"no soil types", [](Section&, Basin& b) { b.Remove("soil_types"); }, 33, {"soil_types", "not found in memory"}},
        {"no surface storage", [](Section&, Basin& b) { b.Remove("SurfStorSiltingUp"); }, 33, {"SurfStorSiltingUp"}},
        {"no land use", [](Section&, Basin& b) { b.Remove("landuse1"); }, 33, {"landuse1"}},
        {"response units without their grid",
         [](Section&, Basin& b) {
             // The switch is on and the unit grid exists, but the master grid is left out, so the
             // lookup of the master grid is the one that fails with 33.
             b.s.HruSwitch = 1;
             b.Add("HydrologicResponseUnits", 1);
         },
         33, {"MasterHydrologicResponseUnits"}},
        {"a subbasin code that is none", [](Section& s, Basin&) { s.codes = "1 4"; }, 10,
         {"\n-----------------error------------\nerror! there is no code 4 (from ", ") for a subbasin in SiltingUpModel",
          kHelp}},
        {"code 0", [](Section& s, Basin&) { s.codes = "0 3"; }, 10,
         {"section [SiltingUpModel], line 19 of ", "subbasin code = 0 is outside its range [1, 2147483647]"}},
        // whole numbers by the one rule: a fraction or text glued to a code is no code, nor a number behind the
        // largest code
        {"a fractional code", [](Section& s, Basin&) { s.codes = "1.5 3"; }, 17,
         {"section [SiltingUpModel], line 19 of ", "subbasin code: \"1.5\" is not read: it is not a whole number"}},
        {"a fraction behind the largest code", [](Section& s, Basin&) { s.codes = "1 3 0.5"; }, 17,
         {"subbasin code: \"0.5\" is not read: it is not a whole number"}},
        {"a fractional method", [](Section& s, Basin&) { s.methodLine = "2.5"; }, 17,
         {"section [SiltingUpModel], line 6 of ", "method: \"2.5\" is not read: it is not a whole number"}},
        {"a fractional SDISP code without a method line",
         [](Section& s, Basin&) {
             // Without a method line the SDISP line comes first in the section, so this row shows
             // that its statistic code is held to the whole-number rule on that path as well.
             s.methodLine.clear();
             s.sdisp = "sdisp.zon 2001.5";
         },
         17, {"statistic code: \"2001.5\" is not read: it is not a whole number"}},
        {"a rain pause below 0", [](Section& s, Basin&) { s.pauses = "0.5 -0.5"; }, 10,
         {"section [SiltingUpModel], line 20 of ",
          "subbasin 3: minimum rain pause = -0.5 d is outside its range [0, inf) d"}},
        {"a code that cannot be read", [](Section& s, Basin&) { s.codes = "1 x"; }, 10,
         {"error reading code[1] for SiltingUpModel", kHelp}},
        {"the first code cannot be read", [](Section& s, Basin&) { s.codes = "one"; }, 10,
         {"error reading code[0] for SiltingUpModel"}},
        {"codes not ascending", [](Section& s, Basin&) { s.codes = "2 1 3"; }, 10,
         {"error! the subbasin code 1 (from ", "is not larger than the code 2 before it in SiltingUpModel", kHelp}},
        {"a code repeated", [](Section& s, Basin&) { s.codes = "1 1 3"; }, 10, {"is not larger than the code 1"}},
        {"a code after the largest on its line", [](Section& s, Basin&) { s.codes = "3 1"; }, 10,
         {"error! the subbasin code 1 (from ", "is not larger than the code 3 before it in SiltingUpModel", kHelp}},
        {"a rain pause that cannot be read", [](Section& s, Basin&) { s.pauses = "0.5 x"; }, 10,
         {"error reading RainPause[3] for SiltingUpModel (minimum rainpause)", kHelp}},
        {"without a method line the SDISP line needs its code",
         [](Section& s, Basin&) {
             // With the method line gone, a lone file name leaves the statistic code open, and the
             // set-up must stop with 17 instead of taking a value from a following line.
             s.methodLine.clear();
             s.sdisp = "sdisp.zon";
         },
         17, {"error in control file, name of the statistics for silting disposition SDISP ; SiltingUpModelnot found!"}},
        {"method 2 without its parameters",
         [](Section& s, Basin&) { s.parameters.clear(); }, 17, {"A (I_0); (EOF) not found!"}},
        {"an unreadable parameter",
         [](Section& s, Basin&) { s.parameters[7] = "h"; }, 17,
         {"section [SiltingUpModel], line 29 of ", "H: \"h\" is not a number"}},
        {"an initial rate below 0",
         [](Section& s, Basin&) { s.parameters[0] = "-10"; }, 17,
         {"A (I_0) = -10 mm/h is outside its range [0, inf) mm/h"}},
        {"an unreadable write code", [](Section& s, Basin&) { s.writeCode = "w"; }, 17,
         {"section [SiltingUpModel], line 10 of ", "write code: \"w\" is not read: it is not a number"}},
        {"a write code with a fraction", [](Section& s, Basin&) { s.writeCode = "1.5"; }, 17,
         {"write code: \"1.5\" is not read: it is not a whole number"}},
        {"an unreadable read-state flag", [](Section& s, Basin&) { s.readState = "r"; }, 17,
         {"read-state flag: \"r\" is not read: it is not a number"}},
        {"no formula block",
         [](Section& s, Basin&) { s.methodLine = "3"; }, 402,
         {"no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \""}},
        {"the keyword indented",
         Block(" SiltingUpExpressions { V=1; }\n"),
         402, {"no SiltingUpExpressios found"}},
        {"text between the keyword and the brace",
         Block("SiltingUpExpressions\n\nX=1;\n{ V=1; }\n"),
         400,
         {"error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file \""}},
        {"the file ends before the brace",
         Block("SiltingUpExpressions\n  \n"),
         400, {"error looking for opening bracket"}},
        {"the block runs into the next section",
         Block("SiltingUpExpressions {\nX=1;\nV=2;\n[routing_model]\n1 method\n}\n"),
         401,
         {"error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \"",
          "\" (the section [routing_model] began before it)"}},
        {"an empty block",
         Block("SiltingUpExpressions\n{\n}\n"),
         402,
         {"no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \"",
          ": the block \"SiltingUpExpressions\" holds no formula (each one ends with \";\")"}},
        {"a block of semicolons",
         Block("SiltingUpExpressions { ; \n ; }\n"),
         402, {"holds no formula"}},
        {"the file ends before the closing brace",
         Block("SiltingUpExpressions {\nX=1;\nV=2;\n"),
         401, {"error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \""}},
        {"registry full",
         [](Section&, Basin& b) {
             // Naming an entry is what takes it; without the assignment FindFreeIndex would find
             // the same entry again and the loop would not end. Stopping two short of
             // kRegistryFull leaves too few entries for the five grids the model registers.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull - 2; i = b.registry.FindFreeIndex())
                 b.registry[i].Name = "filler" + std::to_string(i);
         },
         12, {"no free grid left, allowed number of grids is (contact the author)1000!"}},
        {"state grid file missing", [](Section& s, Basin&) { s.readState = "1"; }, -1, {"sdisp.asc"}},
        {"control file not closed", [](Section&, Basin&) {}, 11, {"error closing control file \""}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(2, 3);
        Section sec;
        // The change has to come before Make, which builds the model from this section and basin.
        c.change(sec, b);
        testsupport::ClosingConsole closing(b.cs.console.rdbuf(), b.dir.file("run.ctl.intern"), "file siltingup");
        std::ostream closingStream(&closing);
        // Assigning cs.ds releases the stream held before, so s.Messages must be pointed at the
        // new one before Make runs. The new stream writes through closingStream, which lets the
        // buffer act on the model's messages during the set-up.
        if (c.closeFails) {
            b.cs.ds = std::make_unique<diagnostics_stream>(b.cs.fileName, 4, closingStream);
            b.s.Messages = b.cs.ds.get();
        }
        const int status = b.Make(sec);
        if (c.code < 0) {
            EXPECT_NE(status, 0);
        } else {
            EXPECT_EQ(status, c.code) << b.Console();
        }
        for (const std::string& t : c.texts) EXPECT_NE(b.Console().find(t), std::string::npos) << t << "\n" << b.Console();
        // This guards both ways: the closing failure must really have been provoked in its own
        // row, and must not have happened in the others, where a code could otherwise come from
        // it.
        EXPECT_EQ(closing.Closed(), c.closeFails);
        // The console is checked before this point and the file after it. The model has to go
        // before the diagnostics are closed and read, so that the entry being looked for is in the
        // file.
        b.m.reset();
        EXPECT_NE(b.cs.CloseAndRead().find("level=\"0\""), std::string::npos);  // a FATAL entry
    }
}

// GetMethod tells whether the module is on, SiltingUpMethod which variant computes. The two
// differ: with "2" on the method line the first is still 1 and the second is 2, while "0", "4" or
// no method line give 1 for both.
TEST(SiltingUpSetUp, MethodLineAndParameters) {
    const std::array<double, 8> builtIn{65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
    // These must equal the default parameters of the fixture's Section, A to H in order. Changing
    // the defaults there without this array breaks the method 2 row. The other rows expect the
    // built-in set although the section still carries its parameters.
    const std::array<double, 8> configured{60, 3, 0.5, -0.6, 0.05, -1, 0.7, -0.2};
    struct Case {
        const char* what;
        std::string methodLine, sdisp;
        int method;
        bool readsParameters;
    };
    const Case cases[] = {
        {"no method line: the first line is the SDISP line", "", "sdisp.zon 2001", 1, false},
        {"method 1", "1", "sdisp.zon 2001", 1, false},
        {"method 4 acts as 1", "4", "sdisp.zon 2001", 1, false},
        {"method 0 on the method line acts as 1", "0", "sdisp.zon 2001", 1, false},
        {"method 2 reads A to H", "2", "sdisp.zon 2001", 2, true},
        {"a file name beginning with a digit after a method line", "1", "2sdisp.zon 2001", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, 3);
        Section sec;
        sec.methodLine = c.methodLine;
        sec.sdisp = c.sdisp;
        siltingupclass& m = b.MakeOk(sec);
        EXPECT_EQ(m.GetMethod(), 1);
        EXPECT_EQ(m.SiltingUpMethod(), c.method);
        EXPECT_EQ(m.Parameters(), c.readsParameters ? configured : builtIn);
        // The name is the part before the blank. For "2sdisp.zon 2001" the file "2sdisp.zon" must
        // exist, which shows that the leading digit was kept in the name and not taken for a
        // method number.
        EXPECT_TRUE(testsupport::FileExists(b.dir.file(c.sdisp.substr(0, c.sdisp.find(' ')))));
        EXPECT_TRUE(testsupport::FileExists(b.dir.file("qdsu.zon")));
    }
    // switched off: method 0 and a routing-only run read nothing more and register nothing
    for (const bool routingOnly : {false, true}) {
        Basin b(1, 3);
        Section sec;
        // The two ways of switching off are tested apart: either the method is 0 in a normal run,
        // or the method is 1 and RoutingOnly alone turns the module off.
        sec.method = routingOnly ? "1" : "0";
        // This text would end the set-up with code 10 if the table were read, so the status 0
        // below proves that reading stopped before it.
        sec.codes = "garbage";
        b.s.RoutingOnly = routingOnly;
        ASSERT_EQ(b.Make(sec), 0) << b.Console();
        EXPECT_EQ(b.m->GetMethod(), 0);
        // The calls of a normal run must be harmless on a module that is off: no rain grid is
        // bound, and Step and FlushBuffers have to cope without one.
        b.m->SetRainInput(true);
        EXPECT_EQ(b.m->RainInput(), nullptr);
        b.Step(1, 1);
        b.m->FlushBuffers();
        EXPECT_EQ(b.IndexOf("DirectRunoffSiltingUp"), 0);
        EXPECT_EQ(b.Console().find("file siltingup"), std::string::npos);
    }
}

// A subbasin takes the pause of the largest listed code that is not above its own; those below the
// first listed code take the first pause. With codes 1 3 8 and pauses 2 4 6, subbasin 2 gets 2,
// subbasins 3 to 7 get 4 and subbasin 8 gets 6.
TEST(SiltingUpSetUp, SubbasinTablesGiveEverySubbasinItsMinimumRainPause) {
    struct Case {
        const char* what;
        std::vector<int> subbasins;
        std::string codes, pauses;
        std::vector<double> expected;  // per subbasin index 1..n
    };
    const std::vector<int> eight{1, 2, 3, 4, 5, 6, 7, 8};
    // The list of codes may run over line ends until the largest subbasin code is reached. In the
    // two-line row that is 9, and the word behind it is ignored; a number behind it is not, as the
    // failure rows "3 1" and "1 3 0.5" show.
    const Case cases[] = {
        {"first, middle and last code", eight, "1 3 8", "2 4 6", {2, 2, 4, 4, 4, 4, 4, 6}},
        {"the first listed code also serves the codes below it", eight, "2 8", "4 5", {4, 4, 4, 4, 4, 4, 4, 5}},
        {"every code", {1, 2, 3}, "1 2 3", "0.1 0.2 0.3", {0.1, 0.2, 0.3}},
        {"codes that are not 1..n", {2, 5, 9}, "5 9", "1 2", {1, 1, 2}},
        {"the codes over two lines, the rest of the lines skipped", {2, 5, 9}, "2\n5 9 junk", "7 8 9 junk",
         {7, 8, 9}},
        {"the last code alone", {1, 2, 3}, "3", "1.5", {1.5, 1.5, 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, static_cast<int>(c.subbasins.size()), c.subbasins);
        Section sec;
        sec.codes = c.codes;
        sec.pauses = c.pauses;
        siltingupclass& m = b.MakeOk(sec);
        // The model counts subbasins from 1 in the order of their codes, so with the codes 2, 5
        // and 9 the index 2 means subbasin 5, and expected[1] belongs to it.
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(m.MinimumRainPause(static_cast<int>(i) + 1), c.expected[i]) << "subbasin index " << i + 1;
        // the parameters follow the table
        EXPECT_EQ(m.Parameters()[0], 60);
    }
    // a code beyond the largest subbasin code is none
    Basin b(1, 3);
    Section sec;
    sec.codes = "1 5";
    EXPECT_EQ(b.Make(sec), 10);
    EXPECT_NE(b.Console().find("error! there is no code 5"), std::string::npos);
    // a code that is no subbasin code between valid ones
    Basin holes(1, 3, {2, 5, 9});
    // The code 4 keeps the ascending order and stays below the largest code 9, so neither of those
    // checks can catch it; only the comparison with the existing codes 2, 5 and 9 does.
    sec.codes = "2 4 9";
    sec.pauses = "1 2 3";
    EXPECT_EQ(holes.Make(sec), 10);
    EXPECT_NE(holes.Console().find("error! there is no code 4"), std::string::npos);
}

TEST(SiltingUpSetUp, FormulaBlock) {
    struct Case {
        const char* what;
        std::string block;
        // The formulas as the model keeps them: cut at the semicolons, with all white space
        // removed, even inside a number, so "X = 6 5 ;" becomes "X=65".
        std::vector<std::string> formulas;
        // The index, counted from 0, of the formula that assigns V, which itself opens the second
        // batch. For X, Y, V it is 2. Without such a formula it equals the number of formulas, so
        // the second batch is empty.
        std::size_t secondBatch;
        std::string warning;  // quoted text after the last ";", empty: no WARNING
    };
    const Case cases[] = {
        {"over several lines, with blanks, tabs and carriage returns",
         "SiltingUpExpressions\n{\n  X = 6 5 ;\r\n\tY = B * K ^ C\n   * (100*L)^D;\n V = (Y + (X-Y)*EXP(-Z*Q)) * R / 60;\n}\n",
         {"X=65", "Y=B*K^C*(100*L)^D", "V=(Y+(X-Y)*EXP(-Z*Q))*R/60"}, 2, ""},
        {"lines before the keyword skipped, the brace after blank lines",
         "some text\nSiltingUpExpressions\n \n\t\n  { Z = 1; V = 2; }\n", {"Z=1", "V=2"}, 1, ""},
        {"the brace on the keyword's line, text after the closing brace ignored",
         "SiltingUpExpressions { W=3; V=W; } X=9;\n", {"W=3", "V=W"}, 1, ""},
        {"a name ending in V does not start the second batch", "SiltingUpExpressions {AV=1; V=AV;}\n",
         {"AV=1", "V=AV"}, 1, ""},
        {"nor does a V inside a formula", "SiltingUpExpressions {X=(V=1); Y=2; V=3;}\n", {"X=(V=1)", "Y=2", "V=3"}, 2,
         ""},
        {"a lower-case v stays in the first batch", "SiltingUpExpressions {v=1; Z=2;}\n", {"v=1", "Z=2"}, 2, ""},
        {"without a V formula everything is the first batch", "SiltingUpExpressions {X=1; Z=2;}\n", {"X=1", "Z=2"},
         2, ""},
        {"text after the last semicolon is dropped with a WARNING", "SiltingUpExpressions {X=1; V = X * 2 }\n",
         {"X=1"}, 1, "V=X*2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, 3);
        Section sec;
        sec.methodLine = "3";
        sec.block = c.block;
        siltingupclass& m = b.MakeOk(sec);
        EXPECT_EQ(m.SiltingUpMethod(), 3);
        EXPECT_EQ(m.Formulas(), c.formulas);
        EXPECT_EQ(m.SecondBatchStart(), c.secondBatch);
        b.m.reset();  // the model writes to its stream until it is released
        const std::string diagnostics = b.cs.CloseAndRead();
        if (c.warning.empty()) {
            EXPECT_EQ(Count(diagnostics, "is no formula"), 0) << diagnostics;
        } else {
            // The quotation marks appear as &quot; because the diagnostics file escapes them. The
            // quoted text has lost its blanks like the formulas: "V = X * 2 " is reported as
            // "V=X*2".
            EXPECT_EQ(Count(diagnostics, "SiltingUpModel: the text &quot;" + c.warning +
                                             "&quot; after the last &quot;;&quot; of &quot;SiltingUpExpressions&quot; "
                                             "is no formula"),
                      1)
                << diagnostics;
        }
    }
}

// The first batch (up to the formula giving V) should define the disposition Z and the rain energy W;
// one that leaves either undefined runs with 0 for it, after a WARNING naming it.
TEST(SiltingUpSetUp, FirstBatchWithoutZOrWGetsAWarning) {
    struct Case {
        const char* what;
        std::string block;
        // The names as the message words them, with their explanation in brackets. W in "Z=1; V=3;
        // W=2;" counts as missing because it is assigned only in the second batch, and "Z==1" does
        // not count as assigning Z.
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"Z and W before V", "SiltingUpExpressions {Z=1; W=2; V=3;}\n", {}},
        {"W only after V", "SiltingUpExpressions {Z=1; V=3; W=2;}\n", {"W (the rain energy per mm)"}},
        {"neither, a comparison is no assignment", "SiltingUpExpressions {X=(Z==1); V=3;}\n",
         {"Z (the disposition)", "W (the rain energy per mm)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, 3);
        Section sec;
        sec.methodLine = "3";
        sec.block = c.block;
        b.MakeOk(sec);
        for (const std::string& name : c.missing)
            EXPECT_NE(b.Console().find("SiltingUpModel: no formula of \"SiltingUpExpressions\" before the one giving V "
                                       "assigns " + name + "; it reads as 0"),
                      std::string::npos)
                << b.Console();
        b.m.reset();
        // Comparing the number of WARNING entries also catches one too many. It is the real check
        // of the first row, whose empty list gives the loop above nothing to look for.
        EXPECT_EQ(Count(b.cs.CloseAndRead(), "level=\"2\""), static_cast<int>(c.missing.size()));  // WARNINGs
    }
}

TEST(SiltingUpSetUp, GridsTakeFreeEntriesAndStartAtZeroOrFromTheirFiles) {
    // This array and kFiles belong together by index. The first four are state grids that can be
    // read back; the fifth, the direct runoff, starts at 0 in both runs, which is why the loops
    // below treat k < 4 apart.
    static const char* const kNames[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                         "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
    static const char* const kFiles[] = {"sdisp.asc", "rainpause.asc", "ekin.asc", "tsbb.asc", "qdsu.asc"};
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read);
        Basin b(2, 3);
        b.Grid("zones")[2][3] = -9999;  // a cell outside the basin
        // an entry in use between free ones: the grids take the entries found free
        const int hole = b.registry.FindFreeIndex();
        // With hole + 1 taken, the first grid must land on hole and the second on hole + 2. A
        // model that assumed a run of neighbouring entries would overwrite this one.
        b.registry[hole + 1].Name = "in_use";
        b.registry[hole + 1].FileName = "in_use.asc";
        // Each file holds its own number, so a mix-up of files shows. For k = 1 the rows are "2 2
        // 7" and "2 -9999 -9999": the 7 marks the last column, cell 2,2 is a gap inside the basin
        // and cell 2,3 lies outside it.
        for (int k = 0; k < 4 && read; ++k)
            b.dir.write(kFiles[k], "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n" +
                                       std::to_string(k + 1) + " " + std::to_string(k + 1) + " 7\n" +
                                       std::to_string(k + 1) + " -9999 -9999\n");
        Section sec;
        sec.readState = read ? "1" : "0";
        sec.writeCode = "3";
        siltingupclass& m = b.MakeOk(sec);
        EXPECT_EQ(m.ReadStorageGrids(), read ? 1 : 0);
        EXPECT_EQ(b.IndexOf(kNames[0]), hole);
        EXPECT_EQ(b.IndexOf(kNames[1]), hole + 2);
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(kNames[k]);
            const int i = b.IndexOf(kNames[k]);
            // The index 0 means that no such grid is registered; the test stops here because the
            // lines below would look into the wrong entry.
            ASSERT_GT(i, 0);
            EXPECT_EQ(*b.registry[i].FileName, kFiles[k]);
            EXPECT_EQ(b.registry[i].WriteTiming, 3);
            double** g = b.registry[i].Grid;
            const double inside = read && k < 4 ? k + 1 : 0;
            EXPECT_EQ(g[1][1], inside);
            EXPECT_EQ(g[1][2], inside);
            EXPECT_EQ(g[2][3], -9999);  // nodata outside the zone grid, read or not
            if (read && k < 4) {
                EXPECT_EQ(g[1][3], 7);
                // a hole inside the basin takes a neighbour's value
                EXPECT_TRUE(g[2][2] == inside || g[2][2] == 7) << g[2][2];
            } else {
                EXPECT_EQ(g[2][2], 0);
            }
        }
        // the release frees the entries
        b.m->DeleteModule();
        for (const char* n : kNames) EXPECT_EQ(b.IndexOf(n), 0) << n;
    }
}

TEST(SiltingUpSetUp, RainInputAndTracerInflow) {
    // The model takes the water from the later of the two modules: the snow cover's outflow when
    // interception comes first, the throughfall when snow comes first. If that grid is absent it
    // falls back to the other one, and then to the precipitation.
    struct Case {
        const char* what;
        std::vector<std::string> registered;
        bool interceptionFirst;
        const char* bound;
    };
    const Case cases[] = {
        {"interception first: the snow cover's outflow", {"throughfall0", "snowcover_outflow"}, true,
         "snowcover_outflow"},
        {"interception first without snow: the throughfall", {"throughfall0"}, true, "throughfall0"},
        {"snow first: the throughfall", {"snowcover_outflow", "throughfall0"}, false, "throughfall0"},
        {"snow first without interception: the snow cover's outflow", {"snowcover_outflow"}, false,
         "snowcover_outflow"},
        {"neither: the precipitation", {}, false, "precipitation"},
        {"neither: the precipitation", {}, true, "precipitation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, 3);
        for (const std::string& n : c.registered) b.Add(n, 1);
        siltingupclass& m = b.MakeOk(Section(), c.interceptionFirst);
        EXPECT_EQ(m.RainInput(), b.Grid(c.bound));
        EXPECT_EQ(m.InterceptionFirst(), c.interceptionFirst);
        // once bound the input stays
        m.SetRainInput(!c.interceptionFirst);
        // In the first row the second call asks for the opposite order, which would choose
        // throughfall0 if the input were bound anew; the pointer must still be that of
        // snowcover_outflow.
        EXPECT_EQ(m.RainInput(), b.Grid(c.bound));
    }
    // no input at all
    Basin none(1, 3);
    none.Remove("precipitation");
    // The set-up itself succeeds without any rain grid. The lack is noticed only when the input is
    // bound, so the error 33 comes from SetRainInput.
    ASSERT_EQ(none.Make(Section()), 0);
    EXPECT_MODEL_ERROR(none.m->SetRainInput(false), 33);
    EXPECT_NE(none.Console().find("One of these data sets has to be present within"), std::string::npos);

    // the tracers come with the first of the interception's, the snow's, the irrigation's and the input's
    struct Inflow {
        std::vector<std::string> registered;
        const char* bound;
    };
    // In the rows with several grids the expected one is registered last, so a search that simply
    // took the first registered would fail.
    const Inflow inflows[] = {
        {{"input", "snow_model", "interception_model"}, "interception_model"},
        {{"input", "irrigation", "snow_model"}, "snow_model"},
        {{"input", "irrigation"}, "irrigation"},
        {{"input"}, "input"},
    };
    for (const Inflow& f : inflows) {
        SCOPED_TRACE(f.bound);
        Basin b(1, 3);
        for (int i = 1; i <= 2; ++i)
            for (const std::string& n : f.registered) b.Add("concflux_tracer_" + std::to_string(i) + "_" + n, i);
        b.MakeOk(Section());
        b.SetUpTracers(0);
        EXPECT_NE(b.IndexOf("concstor_tracer_1_SiltingUpModel"), 0);
        EXPECT_NE(b.IndexOf("concflux_tracer_2_SiltingUpModel"), 0);
        // the inflow shows in the storage after a step of rain on untilled land
        b.Grid("landuse1")[1][1] = kUntilled;
        // Untilled land gives no direct runoff, so no tracer leaves with it and the storage shows
        // the whole inflow: 2 mm of rain at concentration 5 make 10. The other sources of tracer 1
        // still hold 1, so a wrong binding would give 2.
        b.Grid("precipitation")[1][1] = 2;
        const std::string source = std::string("concflux_tracer_1_") + f.bound;
        b.Grid(source.c_str())[1][1] = 5;
        b.Step(1, 3);
        EXPECT_EQ(b.Grid("concstor_tracer_1_SiltingUpModel")[1][1], 2 * 5);
        b.m->ReleaseTracerStatistics();
        EXPECT_EQ(b.IndexOf("concstor_tracer_1_SiltingUpModel"), 0);
    }
    // none of the four
    Basin b(1, 3);
    b.MakeOk(Section());
    // Tracers are counted from 1, so two entries are needed for one tracer and entry 0 stays
    // unused.
    b.tracers.resize(2);
    b.tracers[1].name = "chl";
    int status = 0;
    // The call is made directly so that its status can be examined. It must be 33, and the message
    // must name the interception's grid, the first choice among the four.
    b.m->InitTracerStatistics(status, 1, &b.tracers, b.links.Entries(), b.links.Count());
    EXPECT_EQ(status, 33);
    EXPECT_NE(b.Console().find("concflux_tracer_1_interception_model"), std::string::npos);
}
