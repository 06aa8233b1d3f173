// The section headers of a control file: a section given twice ends the set-up, a header that no
// program reads gets a WARNING, one that only the other program reads an INFO. Lines are those of
// the control file, not of its ".intern" copy (comments and definitions leave no line there).
#include <gtest/gtest.h>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;

namespace {

// Lines 1 to 21: a comment and a definition (neither reaches the ".intern" file) and the general
// sections with two meteorological inputs.
const std::string kHead =
    "# a control file\n"
    "$set $n = 2\n"
    "[output_interval]\n24\n0\n0\n60\ntimestep = 60\n\n"
    "[output_list]\n0\n"
    "[coordinates]\n47\n8\n15\n1\n"
    "[meteo_data_count]\n$n\n[meteo_names]\nrain\ntemperature\n";
constexpr int kHeadLines = 21;

// The headers, one a line, after the head; the n-th header stands on line kHeadLines + n.
std::string Control(const std::vector<std::string>& headers) {
    std::string text = kHead;
    for (const std::string& h : headers) text += h + "\n";
    return text;
}

std::string Line(int n) { return std::to_string(kHeadLines + n); }

}  // namespace

TEST(SectionHeaders, HeadLinesAreWhereTheHeadersBegin) {
    Fixture f(Control({"[model_time]"}));
    f.ini.Step0Preprocess();
    ASSERT_EQ(f.ini.SectionHeaders.size(), 6u);
    EXPECT_EQ(f.ini.SectionHeaders[0].name, "[output_interval]");
    EXPECT_EQ(f.ini.SectionHeaders[0].line, 3);
    EXPECT_EQ(f.ini.SectionHeaders[5].name, "[model_time]");
    EXPECT_EQ(f.ini.SectionHeaders[5].line, kHeadLines + 1);
}

TEST(SectionHeaders, ASectionGivenTwiceEndsTheSetUp) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::string message;  // empty: accepted
    } cases[] = {
        {"a section twice",
         {"[routing_model]", "[lake_model]", "[routing_model]   # corrected"},
         "[routing_model] is given twice, on lines " + Line(1) + " and " + Line(3)},
        {"three copies",
         {"[lake_model]", "[lake_model]", "  [lake_model]"},
         "[lake_model] is given 3 times, on lines " + Line(1) + ", " + Line(2) + " and " + Line(3)},
        {"two sections repeated",
         {"[soil_model]", "[rain]", "[soil_model]", "[rain]"},
         "[soil_model] is given twice, on lines " + Line(1) + " and " + Line(3) + "; [rain] is given twice, on lines " +
             Line(2) + " and " + Line(4)},
        {"a general section again",
         {"[output_interval]"},
         "[output_interval] is given twice, on lines 3 and " + Line(1)},
        // numbered rule sections are distinct names; a header word in the middle of a line is no header,
        // nor is a line that only begins with "["
        {"distinct sections",
         {"[abstraction_rule_reservoir_1]", "[abstraction_rule_reservoir_2]", "[rain]", "[temperature]", "text [rain]",
          "[rain]x", "[ rain ]", "[ rain ]", "[rain]:", "[rain]:"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(Control(c.headers));
        if (c.message.empty()) {
            f.ini.Step0Preprocess();
            EXPECT_EQ(f.Console().find("FATAL"), std::string::npos) << f.Console();
            continue;
        }
        EXPECT_MODEL_ERROR(f.ini.Step0Preprocess(), 17);
        EXPECT_TRUE(f.HasEntry(0, "error in control file " + f.controlFile +
                                      ": a section is read from its first header only, and " + c.message +
                                      ": give each section once"))
            << f.Console();
    }
}

TEST(SectionHeaders, HeadersNoProgramReadsAreListedOnce) {
    struct Case {
        const char* what;
        int variant;  // 2 the Richards programs, 1 tevalvco64
        std::vector<std::string> headers;
        std::string warning;             // empty: none
        int infoCount;                   // headers only the other program reads
        std::vector<std::string> infos;  // texts of those entries
    } cases[] = {
        {"misspelled optional sections",
         2,
         {"[special_outputs]", "[unsatzon_tunning]  # tuning", "[special_output]", "[unsatzon_tuning]"},
         "no program reads the sections [special_outputs] (line " + Line(1) + "), [unsatzon_tunning] (line " + Line(2) +
             ") of ",
         0,
         {}},
        {"one misspelled section",
         2,
         {"[routing_modell]"},
         "no program reads the section [routing_modell] (line " + Line(1) + ") of ",
         0,
         {}},
        {"inputs by the names of [meteo_names], rule sections by their code",
         2,
         {"[rain]", "[temperature]", "[wind]", "[abstraction_rule_reservoir_2]", "[abstraction_rule_abstraction_15]",
          "[abstraction_rule_reservoir_02]", "[abstraction_rule_reservoir_]"},
         "no program reads the sections [wind] (line " + Line(3) + "), [abstraction_rule_reservoir_02] (line " +
             Line(6) + "), [abstraction_rule_reservoir_] (line " + Line(7) + ") of ",
         0,
         {}},
        {"sections of the TOPMODEL program in a Richards program",
         2,
         {"[soil_model]", "[infiltration_model]", "[SpinUp]"},
         "",
         2,
         {"the section [soil_model] (line " + Line(1) + " of ",
          ") is read by tevalvco64, not by tevalvzo64 and tevalmpi64",
          "the section [infiltration_model] (line " + Line(2) + " of "}},
        {"sections of the Richards programs in tevalvco64",
         1,
         {"[SpinUp]", "[soil_model]", "[groundwater_flow]", "[special_outputs]"},
         "no program reads the section [special_outputs] (line " + Line(4) + ") of ",
         2,
         {"the section [SpinUp] (line " + Line(1) + " of ", ") is read by tevalvzo64 and tevalmpi64, not by tevalvco64",
          "the section [groundwater_flow] (line " + Line(3) + " of "}},
        // a line that begins with "[" but is no header hides its section like a misspelled header
        {"lines that look like headers",
         2,
         {"[ special_output ]", "[special_output]:", "  [special_output", "[Irrigation]", "[special_output] points"},
         "no program reads the sections \"[ special_output ]\" (line " + Line(1) + "), \"[special_output]:\" (line " +
             Line(2) + "), \"[special_output\" (line " + Line(3) + "), [Irrigation] (line " + Line(4) + ") of ",
         0,
         {}},
        {"every section known", 1, {"[model_time]", "  [lake_model]  the lakes", "[routing_model]"}, "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(Control(c.headers), c.variant);
        f.ini.Step0Preprocess();
        f.ini.ReportUnreadSections();
        const auto warnings = testsupport::DiagnosticsEntries(f.stream.fileName, 2);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << f.Console();
        } else {
            ASSERT_EQ(warnings.size(), 1u) << f.Console();
            EXPECT_TRUE(f.HasEntry(2, c.warning + f.controlFile)) << f.Console();
        }
        int infos = 0;
        for (const std::string& e : testsupport::DiagnosticsEntries(f.stream.fileName, 3))
            infos += e.find(") is read by ") != std::string::npos;
        EXPECT_EQ(infos, c.infoCount) << f.Console();
        for (const std::string& info : c.infos) EXPECT_TRUE(f.HasEntry(3, info)) << info << "\n" << f.Console();
    }
}
