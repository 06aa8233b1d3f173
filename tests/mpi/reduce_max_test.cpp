// The element-wise maximum of arrays to process 0 under mpirun: every value comes from the process
// that owns it (the others hold -9999), the other processes keep their arrays. Prints
// "N passed, N failed" and exits non-zero on a failure.
#include <cstdio>
#include <vector>

#include "framework/parallel.h"

namespace par = teval::parallel;

int main(int argc, char** argv) {
    par::Init(&argc, &argv);
    const int rank = par::Rank(), size = par::Size();
    int passed = 0, failed = 0;
    const auto check = [&](bool ok, const char* what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("process %d: FAILED: %s\n", rank, what);
        }
    };
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100003}}) {
        std::vector<double> values(count + 1, -1.0);  // the last one stays outside the reduced range
        for (std::size_t i = 0; i < count; ++i)
            values[i] = static_cast<int>(i % static_cast<std::size_t>(size)) == rank ? 0.5 * i - 3 : -9999;
        const std::vector<double> before = values;
        par::ReduceMaxDoubles(values.data(), count, 0);
        bool ok = values[count] == -1.0;
        for (std::size_t i = 0; i < count; ++i) ok = ok && values[i] == (rank == 0 ? 0.5 * i - 3 : before[i]);
        check(ok, rank == 0 ? "process 0 holds every owner's value" : "the other processes keep their arrays");
    }
    const int totalFailed = par::AllReduceMaxInt(failed);
    if (rank == 0) std::printf("%d passed, %d failed\n", passed, totalFailed > 0 ? failed + 1 : failed);
    par::Finalize();
    return totalFailed > 0 ? 1 : 0;
}
