// The wait policy the OpenMP runtime finds in the environment at the program's start.
#include "app/common/waitpolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(char** env) {
    std::vector<std::string> texts;
    for (; *env; ++env) texts.emplace_back(*env);
    return texts;
}

}  // namespace

// Every case holds a "_" entry or a setting of its own: without either the program starts anew.
TEST(PassiveWait, LendsTheShellEntryUntilTheFirstConstructor) {
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> whileLent;  // what the runtime reads
    } cases[] = {
        {{"HOME=/h", "_=/usr/bin/prog", "PATH=/bin"}, {"HOME=/h", "OMP_WAIT_POLICY=passive", "PATH=/bin"}},
        {{"_=x"}, {"OMP_WAIT_POLICY=passive"}},
        // "_" only as a whole name
        {{"_A=1", "__=2", "_=3"}, {"_A=1", "__=2", "OMP_WAIT_POLICY=passive"}},
        // the environment's own choice holds, wherever it stands
        {{"_=x", "OMP_WAIT_POLICY=active"}, {"_=x", "OMP_WAIT_POLICY=active"}},
        {{"GOMP_SPINCOUNT=1000", "_=x"}, {"GOMP_SPINCOUNT=1000", "_=x"}},
        {{"_=x", "OMP_WAIT_POLICY="}, {"_=x", "OMP_WAIT_POLICY="}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.env;
        std::vector<char*> env;
        for (std::string& s : storage) env.push_back(s.data());
        env.push_back(nullptr);
        char name[] = "prog";
        char* argv[] = {name, nullptr};
        ASSERT_EQ(unsetenv("OMP_WAIT_POLICY"), 0);

        teval::app::PassiveWaitUnlessAsked(1, argv, env.data());
        EXPECT_EQ(Texts(env.data()), c.whileLent) << c.env.front();
        teval::app::ReturnLentEntry();
        EXPECT_EQ(Texts(env.data()), c.env) << "the entry is given back";
        const bool lent = c.whileLent != c.env;
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        if (lent) {
            ASSERT_NE(policy, nullptr) << c.env.front();
            EXPECT_STREQ(policy, "passive");
        } else {
            EXPECT_EQ(policy, nullptr) << "nothing added where the environment chose: " << c.env.front();
        }
        teval::app::ReturnLentEntry();  // a second call changes nothing
        EXPECT_EQ(Texts(env.data()), c.env);
    }
}
