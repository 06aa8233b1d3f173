// The estimate of a step: its parts shared among the threads, one WARNING above 10 s naming the parts
// that make the step pass the bound, costliest first.
#include "framework/stepcost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "tests/common/testsupport.h"

namespace {

struct Part {
    double units, cost;
    const char* why;  // null: unnamed work
};

}  // namespace

TEST(StepEstimate, WarnsAboveTenSecondsNamingThePartsThatPassIt) {
    struct Case {
        const char* name;
        int threads;
        std::vector<Part> parts;
        const char* warning;  // null: none
        const char* what = nullptr;  // null: a step's
        double cells = 100;
    } cases[] = {
        {"within the bound", 4, {{1e6, 4e-5, "a"}}, nullptr},
        {"at the bound", 1, {{1e6, 1e-5, "a"}}, nullptr},
        {"past it", 1, {{1e6, 1.1e-5, "a"}},
         "a step of m may take about 11 s at this grid's 100 cells with 1 thread: a, 11 s of it; less a"},
        {"shared by the threads", 2, {{1e6, 3e-5, "a"}},
         "a step of m may take about 15 s at this grid's 100 cells with 2 threads: a, 15 s of it; less a"},
        // the costlier part passes the bound alone: the cheaper one is left out
        {"one part passes alone", 1, {{1, 2, "cheap"}, {1, 30, "dear"}},
         "a step of m may take about 32 s at this grid's 100 cells with 1 thread: dear, 30 s of it; less dear"},
        {"two parts together", 1, {{1, 4, "cheap"}, {1, 7, "dear"}},
         "a step of m may take about 11 s at this grid's 100 cells with 1 thread: dear, 7 s of it; less dear; "
         "cheap, 4 s of it; less cheap"},
        // work beside the parts counts and is never named
        {"unnamed work", 1, {{1, 6, "named"}, {1, 6, nullptr}},
         "a step of m may take about 12 s at this grid's 100 cells with 1 thread: named, 6 s of it; less named"},
        {"unnamed work alone", 1, {{1, 60, nullptr}}, nullptr},
        // a set-up's work, not counted in cells
        {"a set-up past the bound", 1, {{1, 10.4, "a"}},
         "the initial routing of m may take about 10 s with 1 thread: a, 10 s of it; less a", "the initial routing of", 0},
        {"a set-up at the bound", 1, {{1, 10, "a"}}, nullptr, "the initial routing of", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs(dir);
        teval::StepEstimate e = c.what ? teval::StepEstimate("m", c.cells, c.threads, c.what)
                                       : teval::StepEstimate("m", c.cells, c.threads);
        for (const Part& p : c.parts) {
            if (p.why)
                e.Add(p.units, p.cost, p.why, std::string("less ") + p.why);
            else
                e.AddUnnamed(p.units, p.cost);
        }
        EXPECT_EQ(e.Warn(cs.ds.get()), c.warning != nullptr);
        cs.CloseAndRead();
        const std::vector<std::string> warnings = testsupport::DiagnosticsEntries(cs.fileName, 2);
        if (!c.warning) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], diagnostics_stream::PrepareText(c.warning));
    }
}
