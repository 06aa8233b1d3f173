// Failure codes: the FATAL entry before the throw, and the exit status a code becomes.
#include "framework/errors.h"

#include <gtest/gtest.h>

#include "tests/common/testsupport.h"

TEST(Errors, ExitStatusIsNeverSuccessForAFailure) {
    struct Case {
        int code, status;
    } cases[] = {
        {0, 0},                           // a run that reached its end
        {2, 2},    {17, 17},              // codes of one byte stay as they are
        {98, 98},  {99, 99}, {320, 320},  // the system keeps its low byte, 64: not 0
        {256, 1},  {512, 1}, {1280, 1},   // a low byte of 0 would read as success
        {-256, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExitStatusFor(c.code), c.status) << c.code;
        // what the parent sees of the status
        EXPECT_EQ((ExitStatusFor(c.code) & 0xff) != 0, c.code != 0) << c.code;
    }
}

TEST(Errors, ThrowFatalWritesItsEntryFirst) {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    EXPECT_MODEL_ERROR(ThrowFatal(cs.ds.get(), "error opening x.asc", 21), 21);
    EXPECT_EQ(cs.console.str(), "error opening x.asc\n");
    EXPECT_NE(cs.CloseAndRead().find("<line level=\"0\" description= \"error opening x.asc\"/>"), std::string::npos);
    EXPECT_MODEL_ERROR(ThrowFatal(nullptr, "no stream", 5), 5);  // without a stream only the code
}
