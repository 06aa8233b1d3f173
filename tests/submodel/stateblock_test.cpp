// The check of the flows that the blocks of the state file carry: the bounds a run can leave behind
// (a rounding's trace below 0 included), and the entry and the code of a flow outside them.
#include "submodel/stateblock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/errors.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

TEST(StoredFlow, BoundsAndTheEntryOfAFlowOutsideThem) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* refused;  // the end of the entry's first part; null: taken
    } cases[] = {
        {0, nullptr},
        {-1e-6, nullptr},  // the model's own rounding
        {1e9, nullptr},
        {-1.0000001e-6, "-1.0000001e-06 is below -1e-06"},
        {-100, "-100 is below -1e-06"},
        {1.0000001e9, "1000000100 is above 1e+09"},
        {1e300, "1e+300 is above 1e+09"},
        {std::nan(""), "nan is not finite"},
        {inf, "inf is not finite"},
        {-inf, "-inf is not finite"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(teval::StoredFlowFits(c.value), c.refused == nullptr);
        if (!c.refused) continue;
        CapturedStream cs(dir);
        int code = 0;
        try {
            teval::RefuseStoredFlow(cs.ds.get(), "QDd[0][2]", "mm per step", c.value, "\nin the block [x], line 7");
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, 71);
        EXPECT_NE(cs.console.str().find(std::string("error in storage file content reading the flow QDd[0][2] (mm per "
                                                    "step): ") +
                                        c.refused + ", which no run leaves behind\nin the block [x], line 7\nTeval "
                                                    "throws..."),
                  std::string::npos)
            << cs.console.str();
    }
}
