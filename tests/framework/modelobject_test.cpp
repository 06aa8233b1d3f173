/*
 * Checks the helpers that modelobject offers to models: running statistics, linear interpolation,
 * the sortable end date, the functions that report an error and throw, and the log file.
 * Statistics follow a fixed order of reset, adding and reading. The error helpers are followed to
 * the console, the XML file and the code of the ModelError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "framework/modelobject.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

TEST(ModelObject, StatisticsSkipValuesAtOrBelowNodataPlusOne) {
    modelobject mo;
    mo.ResetStatistics(-9999);
    // With -9999 as nodata the limit is -9998: this value lies below it and is skipped, while
    // -9997 further down counts.
    mo.AddToStatistics(-9998.5, 1);
    double n, mn, mx, sum, mean, sd;
    mo.GetStatistics(n, mn, mx, sum, mean, sd);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(mean, -9999);
    EXPECT_EQ(sd, -9999);
    // Reading the statistics does not reset them, so adding can go on.
    mo.AddToStatistics(-9997, 1);
    mo.GetStatistics(n, mn, mx, sum, mean, sd);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(mn, -9997);
    EXPECT_EQ(mx, -9997);
}

TEST(ModelObject, StatisticsOfValues) {
    struct Case {
        std::vector<double> values;
        double count, min, max, mean, sd;
    } cases[] = {
        {{1, 2}, 2, 1, 2, 1.5, -9999},                      // two values: no deviation
        {{1, 2, 3, 4}, 4, 1, 4, 2.5, std::sqrt(5.0 / 3.0)},  // sample deviation
        {{0.1, 0.1, 0.1}, 3, 0.1, 0.1, 0.1, 0.0},            // constant: 0, never negative
        {{5, 3, 9}, 3, 3, 9, 17.0 / 3, std::sqrt(9.333333333333334)},
    };
    for (const auto& c : cases) {
        modelobject mo;
        mo.ResetStatistics(-9999);
        for (double v : c.values) mo.AddToStatistics(v, 1);
        double n, mn, mx, sum, mean, sd;
        mo.GetStatistics(n, mn, mx, sum, mean, sd);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(mn, c.min);
        EXPECT_EQ(mx, c.max);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        // A deviation is never negative, so a negative expectation can only mean the nodata value.
        if (c.sd < 0) {
            EXPECT_EQ(sd, c.sd);
        } else {
            EXPECT_NEAR(sd, c.sd, 1e-12);
            // The tolerance above would let a tiny negative number from rounding pass.
            EXPECT_GE(sd, 0.0);
        }
    }
}

TEST(ModelObject, InterpolateLinear) {
    modelobject mo;
    // Both points have the same x, which would mean dividing by zero; the first y is returned
    // instead.
    EXPECT_EQ(mo.InterpolateLinear(2, 5, 2, 7, 3), 5);
    EXPECT_DOUBLE_EQ(mo.InterpolateLinear(0, 0, 10, 100, 2.5), 25);
    EXPECT_DOUBLE_EQ(mo.InterpolateLinear(0, 0, 10, 100, 20), 200);  // extrapolates
}

TEST(ModelObject, EndDateKey) {
    modelobject mo;
    mo.SetEndDate(2000, 2, 29, 23, 30);
    // A month counts as 31 days, 44640 minutes, and a year as 12 of them, 535680. Keys therefore
    // sort like dates, but their difference is not the time elapsed.
    EXPECT_EQ(mo.EndDateKey, 2000LL * 535680 + 2 * 44640 + 29 * 1440 + 23 * 60 + 30);
    EXPECT_EQ(mo.EndDate.month, 2);
}

namespace {
struct NamedObject : modelobject {
    NamedObject(diagnostics_stream* ds, const std::string& name)
        : modelobject(ds, "x.ctl", 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = name;
    }
};
}  // namespace

TEST(ModelObject, ThrowHelpersWriteTheirEntries) {
    ScratchDir dir;
    struct Case {
        int which;
        std::string text;
        int code;
    } cases[] = {
        {0, "error in control file, [snow_model]; (EOF)not found!", 17},
        {1, "write error out.asc ! (4)", 18},
        {2, "read error in.asc ! (6)", 19},
        {3, "memory allocation error in snow (7", 81},
    };
    for (const auto& c : cases) {
        // A new stream for each row, so the console holds that row's message alone.
        CapturedStream cs(dir);
        NamedObject mo(cs.ds.get(), "snow");
        int code = -1;
        try {
            switch (c.which) {
                case 0: mo.ThrowControlFileError("[snow_model]", "(EOF)"); break;
                case 1: mo.ThrowWriteError("out.asc", 4); break;
                case 2: mo.ThrowReadError("in.asc", 6); break;
                default: mo.ThrowMemoryError(7);
            }
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(cs.console.str(), c.text + "\n");
        // The file is read only after closing, and holds the text as converted by PrepareText,
        // unlike the console.
        std::string xml = cs.CloseAndRead();
        EXPECT_NE(xml.find("<line level=\"0\" description= \"" + diagnostics_stream::PrepareText(c.text) + "\"/>"),
                  std::string::npos);
    }
}

TEST(ModelObject, LogLineOnlyOnProcessZero) {
    ScratchDir dir;
    auto cwd = std::filesystem::current_path();
    // The log is opened by a relative name, so the working directory decides where it goes.
    std::filesystem::current_path(dir.path());
    modelobject mo;
    mo.Rank = 1;
    mo.WriteLogLine("not written");
    EXPECT_FALSE(testsupport::FileExists("modell_0.log"));
    mo.Rank = 0;
    mo.WriteLogLine("first");
    mo.WriteLogLine("second");
    std::string log = testsupport::ReadFile("modell_0.log");
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    std::filesystem::current_path(cwd);
    // ctime: 24 characters, a line end, then ": " and the text
    ASSERT_GE(log.size(), 25u);
    EXPECT_EQ(log[24], '\n');
    EXPECT_EQ(log.substr(25, 8), ": first\n");
    EXPECT_NE(log.find(": second\n"), std::string::npos);
}
