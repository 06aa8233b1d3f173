// Reading and writing a 4000 x 4000 grid in ASCII and in both binary precisions, in MB/s of file,
// side by side with references measured in the same run: GDAL converting the same ASCII file
// (gdal_translate -of ENVI) and cat reading the binary files.
// usage: bench_gridio [scratch directory (/tmp)] [repetitions (3)]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/modelobject.h"

namespace {

// 16 million cells, 128 MB as doubles in memory, with rows and columns counted from 1.
constexpr int kSize = 4000;

struct BenchObject : modelobject {
    // main measures and deletes files under dir plus the bare name, so the base class has to
    // resolve bare file names against this directory.
    BenchObject(diagnostics_stream* ds, const std::string& dir)
        : modelobject(ds, "bench.ctl", 0, 0, 0, 0, dir, dir, nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "bench";
    }
};

// Best wall time of n runs, in seconds.
double BestOf(int n, const std::function<void()>& run) {
    // Larger than a real run time, so the first run replaces it. n has to be at least 1, or 1e300
    // comes back as the time.
    double best = 1e300;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Megabytes of 1e6 bytes. A file that can't be queried counts as 0, which shows as 0 MB/s in its
// row.
double FileMegabytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// When called inside BestOf, the time also covers the start of the shell and of the command.
void System(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
}

// The file size cancels out of the last column: a read of 2 s against a reference of 1 s prints
// 0.50x, half as fast. A refSeconds of 0 marks a row without a reference and prints zeros.
void Row(const std::string& what, double mb, double seconds, const std::string& reference, double refSeconds) {
    std::printf("%-22s %8.1f MB  %9.1f MB/s   %-34s %9.1f MB/s   %5.2fx\n", what.c_str(), mb, mb / seconds,
                reference.c_str(), refSeconds > 0 ? mb / refSeconds : 0.0, refSeconds > 0 ? refSeconds / seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    // A subdirectory of its own, because the whole directory is deleted at the end. The closing
    // slash is needed since file names are appended directly.
    const std::string dir = std::string(argc > 1 ? argv[1] : "/tmp") + "/teval_bench_gridio/";
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    // Has to come before the diagnostics stream, which is given a path in this directory.
    System("mkdir -p " + dir);
    // Collects messages apart from the result table; they are printed if a ModelError is caught.
    std::ostringstream console;
    diagnostics_stream ds(dir + "diag.xml", 0, console);
    BenchObject mo(&ds, dir);
    mo.SetGeometry(kSize, kSize, 0, 0, 100, -9999);

    double** grid = mo.matrix(1, kSize, 1, kSize, kSize);
    // One cell in 97 along a row holds -9999, the value also given to SetGeometry, for example row
    // 1, column 90 (7 + 90 = 97). The others vary smoothly within about 1004 of zero.
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c)
            grid[r][c] = (r * 7 + c) % 97 == 0 ? -9999 : 1000 * std::sin(r * 0.0031) * std::cos(c * 0.0017) + 0.001 * c;

    std::printf("grid %d x %d, best of %d runs\n", kSize, kSize, repetitions);
    std::printf("%-22s %11s  %14s   %-34s %14s   %s\n", "model", "file", "model", "reference", "reference",
                "model/ref");
    // The two flags go to the writer alone; ReadGridFile is called without them.
    struct Format {
        const char* name;
        const char* file;
        char ascii, dbl;
    } formats[] = {{"ASCII", "g.asc", 1, 0}, {"binary single", "g_f.bin", 0, 0}, {"binary double", "g_d.bin", 0, 1}};
    try {
        for (const Format& f : formats) {
            const std::string path = dir + f.file;
            // Writing comes first, since the size, both reads and the reference command need the
            // file.
            const double write = BestOf(repetitions, [&] { mo.WriteGridFile(f.file, grid, f.ascii, f.dbl, 0); });
            const double mb = FileMegabytes(path);
            double** back = nullptr;
            // Each run releases the grid of the run before and starts from a null pointer, so the
            // time includes getting and releasing the memory. The last grid stays in back for the
            // next measurement.
            const double read = BestOf(repetitions, [&] {
                mo.FreeMatrix(back, 1, kSize, 1, kSize, kSize);
                back = nullptr;
                mo.ReadGridFile(f.file, back, 0, 1, 0, 0, 0, 0, 0, 0);
            });
            // Reuses the grid left by the last read, so releasing and replacing it is not part of
            // this time.
            const double readInto = BestOf(repetitions, [&] { mo.ReadGridFile(f.file, back, 0, 0, 0, 0, 0, 0, 0, 0); });
            mo.FreeMatrix(back, 1, kSize, 1, kSize, kSize);
            if (f.ascii) {
                // The setting keeps GDAL from writing an extra .aux.xml file. The time includes
                // writing the ENVI output.
                const double gdal = BestOf(repetitions, [&] {
                    System("GDAL_PAM_ENABLED=NO gdal_translate -q -of ENVI " + path + " " + dir + "g.envi");
                });
                Row(std::string("read ") + f.name, mb, read, "gdal_translate -of ENVI", gdal);
                Row(std::string("read ") + f.name + " into", mb, readInto, "gdal_translate -of ENVI", gdal);
            } else {
                // The file was just written and read, so it usually comes from the page cache and
                // not from the disk.
                const double cat = BestOf(repetitions, [&] { System("cat " + path + " > /dev/null"); });
                Row(std::string("read ") + f.name, mb, read, "cat file > /dev/null", cat);
                Row(std::string("read ") + f.name + " into", mb, readInto, "cat file > /dev/null", cat);
            }
            Row(std::string("write ") + f.name, mb, write, "", 0);
        }
    } catch (const ModelError& e) {
        // This path returns before the clean-up, so the scratch files stay.
        std::cerr << "failed with code " << e.code() << "\n" << console.str();
        return 1;
    }
    mo.FreeMatrix(grid, 1, kSize, 1, kSize, kSize);
    System("rm -rf " + dir);
    return 0;
}
