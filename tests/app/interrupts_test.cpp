// The answer of the interrupt menu both drivers read.
#include "app/common/interrupts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(MenuAnswer, TheWholeWordCounts) {
    struct Case {
        std::string input;
        int answer;
    } cases[] = {
        {"0", 0},
        {"1\n", 1},
        {"  3  ", 3},
        {"12", 12},  // not 1: the whole word is read
        {"-1", -1},
        {"7 1", 7},  // one word per question
        {"x", 0},
        {"1x", 0},
        {"99999999999999999999", 0},  // beyond int
        {std::string(5000, '9'), 0},  // a word of any length is safe
        {std::string(400, '0') + "2", 2},
        {"", 1},      // the end of the input (a batch job) answers 1
        {" \n\t", 1},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        EXPECT_EQ(teval::app::ReadMenuAnswer(&in), c.answer) << "'" << c.input.substr(0, 30) << "'";
    }
    EXPECT_EQ(teval::app::ReadMenuAnswer(nullptr), 0) << "no console: go on";
}
