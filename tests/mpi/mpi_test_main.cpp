// GoogleTest under mpirun: every process runs every test; a failure on any process fails the run.
#include <gtest/gtest.h>

#include "framework/parallel.h"

int main(int argc, char** argv) {
    teval::parallel::Init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    int failed = RUN_ALL_TESTS();
    failed = teval::parallel::AllReduceMaxInt(failed);
    teval::parallel::Finalize();
    return failed;
}
