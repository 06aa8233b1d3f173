// netCDF and GIF grids, splines and the expression parser, each beside a reference measured in the
// same run: GDAL converting the same data (netCDF-4 with deflate 9 and back; GIF to raw), and the
// same work on one thread.
// usage: bench_formats [scratch directory (.)] [repetitions (3)]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/expressionparser.h"
#include "framework/gifreader.h"
#include "framework/modelobject.h"
#include "framework/splines.h"

namespace {

// Runs four measurements and prints each as a row beside its reference. The netCDF and GIF parts
// create data, hand it to gdal_translate as a raw image and time both sides; BenchObject lends the
// first of them the grid reading and writing of modelobject. The spline and parser parts time the
// same work with one and eight threads and compare the results. Their verdicts are collected and
// printed by main after the rows. The format parts run before Splines, which changes the OpenMP
// thread count for the rest of the process.
struct BenchObject : modelobject {
    BenchObject(diagnostics_stream* ds, const std::string& dir)
        : modelobject(ds, "bench.ctl", 0, 0, 0, 1, dir, dir, nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "bench";
    }
};

// Runs the work n times and keeps the shortest time, as other load on the machine can only
// lengthen a run. With n below 1 nothing runs and 1e300 comes back.
double BestOf(int n, const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// A command that returns nonzero ends the whole program here with status 1, without passing
// through the catch in main, so a failed reference never enters a ratio.
void System(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
}

// The last column is reference time over own time: 1 s against 2 s prints 2.00x, and a value above
// 1 means the first entry is faster.
void Row(const std::string& what, double seconds, const std::string& reference, double refSeconds) {
    std::printf("%-44s %9.3f s   %-44s %9.3f s   %6.2fx\n", what.c_str(), seconds, reference.c_str(), refSeconds,
                refSeconds / seconds);
}

// The last lines of the run: each ratio against its target, met or not.
std::vector<std::string> verdicts;
// The unrounded ratio decides, so 4.996 against a target of 5 prints as 5.00x and is still not
// met.
void Verdict(const std::string& what, double ratio, double target) {
    char line[256];
    std::snprintf(line, sizeof line, "RESULT %s: %.2fx, target at least %.1fx: %s", what.c_str(), ratio, target,
                  ratio >= target ? "met" : "NOT met");
    verdicts.push_back(line);
}

// A raw float image with an ENVI header, GDAL's input for the reference.
void WriteEnvi(const std::string& base, const std::vector<float>& values, int cols, int rows) {
    // Four bytes per float: 2000 x 2000 values make 16,000,000 bytes. The stream is a temporary,
    // so the file is closed before a command reads it.
    std::ofstream(base + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    // Data type 4 is a 32-bit float and byte order 0 is little-endian, which must agree with the
    // bytes written as they lie in memory.
    std::ofstream(base + ".hdr") << "ENVI\nsamples = " << cols << "\nlines = " << rows
                                 << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 4\n"
                                    "interleave = bsq\nbyte order = 0\n";
}

void NetCdf(const std::string& dir, int reps) {
    const int n = 2000;
    std::ostringstream console;
    diagnostics_stream ds(dir + "/diag.xml", 0, console);
    BenchObject mo(&ds, dir + "/");
    mo.SetGeometry(n, n, 500000, 5000000, 25, -9999);
    double** g = mo.matrix(1, n, 1, n, n);
    std::vector<float> flat(static_cast<std::size_t>(n) * n);
    // One assignment fills both forms, the double grid counted from 1 and the flat float array
    // counted from 0: cell (2,1) lands at element 2000. The values are tenths between 0 and 20.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            flat[static_cast<std::size_t>(r - 1) * n + (c - 1)] =
                static_cast<float>(g[r][c] = std::round(100 * (std::sin(r / 37.0) * std::cos(c / 53.0) + 1)) / 10);
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    int step = 0;
    double** back = nullptr;
    const double ours = BestOf(reps, [&] {
        // Each repeat writes a file of its own. As step is already raised here, the read below
        // uses step - 1: the first repeat writes nc_step0 and reads variable ncstep0 from
        // nc_step0.nc.
        const std::string name = "nc_step" + std::to_string(step++);
        mo.WriteGridFile(name, g, 0, 0, 1);
        // The read hands the grid back through this pointer, and freeing it within the repeat
        // keeps a 2000 x 2000 matrix from piling up each time.
        back = nullptr;
        mo.ReadGridFile(name + ".nc<ncstep" + std::to_string(step - 1) + ">0", back, 0, 1, 0, 0, 0, 1, 0, 0);
        mo.FreeMatrix(back, 1, n, 1, n, n);
    });
    WriteEnvi(dir + "/ref", flat, n, n);
    // The time includes starting two processes. The && runs the second conversion only after the
    // first succeeded, and a failure of either reaches System.
    const double gdal = BestOf(reps, [&] {
        System("GDAL_PAM_ENABLED=NO gdal_translate -q -of netCDF -co FORMAT=NC4 -co COMPRESS=DEFLATE -co ZLEVEL=9 " +
               dir + "/ref.bin " + dir + "/ref.nc && GDAL_PAM_ENABLED=NO gdal_translate -q -of ENVI " + dir +
               "/ref.nc " + dir + "/back.bin");
    });
    Row("netCDF write + read 2000 x 2000 (float)", ours, "gdal_translate to netCDF-4 deflate 9 and back", gdal);
    // every step under a dated name: the cost of a write stays the same
    std::vector<double> times;
    // The names run from dated_20200100 to dated_202001011, a new file each time. Each write is
    // timed once, so the first and last times show whether the cost grows with the number of
    // files.
    for (int k = 0; k < 12; ++k)
        times.push_back(BestOf(1, [&] { mo.WriteGridFile("dated_2020010" + std::to_string(k), g, 0, 0, 1); }));
    std::printf("%-44s first %.3f s, last %.3f s (12 dated files)\n", "netCDF write per step", times.front(),
                times.back());
    mo.FreeMatrix(g, 1, n, 1, n, n);
}

void Gif(const std::string& dir, int reps) {
    const int w = 4000, h = 3000;
    std::vector<float> idx(static_cast<std::size_t>(w) * h);
    // Values lie between 20 and 220, so they fit the Byte type of the GIF and the modulo leaves
    // them unchanged.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            idx[static_cast<std::size_t>(r) * w + c] =
                static_cast<float>(static_cast<int>(120 + 100 * std::sin(r / 60.0) * std::cos(c / 90.0)) % 251);
    WriteEnvi(dir + "/gifsrc", idx, w, h);
    System("GDAL_PAM_ENABLED=NO gdal_translate -q -ot Byte -of GIF " + dir + "/gifsrc.bin " + dir + "/img.gif");
    // One extra row and column leave room for indices from 1; row r starts at r * 4001.
    std::vector<double> cells(static_cast<std::size_t>(w + 1) * (h + 1));
    std::vector<double*> rows(static_cast<std::size_t>(h) + 1);
    for (int r = 0; r <= h; ++r) rows[static_cast<std::size_t>(r)] = cells.data() + static_cast<std::size_t>(r) * (w + 1);
    // The reader is built outside the timed part, so the repeats measure Decode alone.
    GifReader reader(dir + "/img.gif");
    const double ours = BestOf(reps, [&] { reader.Decode(rows.data()); });
    const double gdal = BestOf(reps, [&] {
        System("GDAL_PAM_ENABLED=NO gdal_translate -q -of ENVI " + dir + "/img.gif " + dir + "/img.bin");
    });
    Row("GIF decode 4000 x 3000", ours, "gdal_translate GIF to raw", gdal);
}

void Splines(int reps) {
    // a 40 x 50 station mesh over 4000 x 5000 cells of 10 m
    const int R = 40, C = 50, rows = 4000, cols = 5000;
    memory_handling mh;
    double** mx = mh.matrix(1, R, 1, C, R);
    double** my = mh.matrix(1, R, 1, C, R);
    double** v = mh.matrix(1, R, 1, C, R);
    double** d = mh.matrix(1, R, 1, C, R);
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) {
            // A slightly bent mesh with a spacing of about 1000: x grows with the column, while y
            // falls with the row, so row R is the lowest.
            mx[r][c] = (c - 1) * 1000.0 + 30 * std::sin(r);
            my[r][c] = (R - r) * 1000.0 + 20 * std::cos(c);
            v[r][c] = std::sin(r / 3.0) + std::cos(c / 4.0);
        }
    double** cx = mh.matrix(1, rows, 1, cols, rows);
    double** cy = mh.matrix(1, rows, 1, cols, rows);
    double** out1 = mh.matrix(1, rows, 1, cols, rows);
    double** out8 = mh.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            // The cell centres run from 104.75 to 47595.25 in x and to 38095.25 in y, which keeps
            // them inside the station mesh.
            cx[r][c] = 100 + (c - 0.5) * 9.5;
            cy[r][c] = 100 + (rows - r + 0.5) * 9.5;
        }
    // Row R, column 1 is the lower left station, and its coordinates go in as the origin of the
    // mesh.
    TSplines s(mx, my, cx, cy, R, mx[R][1], my[R][1], 1000, 1000, -9999, 0, 0, 10, C, rows, cols, -9999, 0, 1, 0,
               nullptr);
    // Must come before the interpolation, which takes v and d together; one untimed preparation
    // serves both thread counts.
    s.PrepareColumns(v, d);
    omp_set_num_threads(1);
    const double one = BestOf(reps, [&] { s.InterpolateToGrid(v, d, out1); });
    omp_set_num_threads(8);
    const double eight = BestOf(reps, [&] { s.InterpolateToGrid(v, d, out8); });
    bool same = true;
    // Values must be exactly equal. NaN differs from itself, so two NaN in the same cell are
    // accepted separately.
    for (int r = 1; r <= rows && same; ++r)
        for (int c = 1; c <= cols && same; ++c) same = out1[r][c] == out8[r][c] || (std::isnan(out1[r][c]) && std::isnan(out8[r][c]));
    Row(std::string("splines 40 x 50 stations onto 4000 x 5000, 8 threads") + (same ? "" : " (DIFFER)"), eight,
        "the same on 1 thread", one);
    Verdict(std::string("splines, 8 threads against 1") + (same ? "" : " (results DIFFER)"), one / eight, 5);
    for (double** m : {mx, my, v, d}) mh.FreeMatrix(m, 1, R, 1, C, R);
    for (double** m : {cx, cy, out1, out8}) mh.FreeMatrix(m, 1, rows, 1, cols, rows);
}

void Parser(int reps) {
    const int cells = 400000;
    // the expression is kept as a string, as a model keeps its expressions: evaluating allocates nothing
    const std::string expression = "V = A * exp(-B / 10) + sqrt(A^2 + B^2) / (1 + abs(sin(A)))";
    auto run = [&](int threads) {
        // Sized before the threads start, so each thread writes to its own elements and the vector
        // never moves under them.
        std::vector<double> results(static_cast<std::size_t>(cells));
#pragma omp parallel num_threads(threads)
        {
            ExpressionParser p;  // one parser per thread, as the silting-up model uses it
#pragma omp for schedule(static)
            for (int i = 0; i < cells; ++i) {
                // A cycles through 0 to 96 and B through 0.5 to 12.5, and a pair recurs after 97 *
                // 13 = 1261 cells. Cell 0 has A = 0 and B = 0.5, which gives V = 0.5 / 1 = 0.5.
                p.Variables().SetValue("A", i % 97);
                p.Variables().SetValue("B", 0.5 + i % 13);
                p.Evaluate(expression);
                p.Variables().GetValue("V", results[static_cast<std::size_t>(i)]);
            }
        }
        return results;
    };
    std::vector<double> r1, r8;
    // r1 and r8 keep the results of the last repeat; their comparison below is exact, element by
    // element.
    const double one = BestOf(reps, [&] { r1 = run(1); });
    const double eight = BestOf(reps, [&] { r8 = run(8); });
    Row(std::string("parser 400000 cells, 8 threads") + (r1 == r8 ? "" : " (DIFFER)"), eight, "the same on 1 thread",
        one);
    Verdict(std::string("expression parser, 8 threads against 1") + (r1 == r8 ? "" : " (results DIFFER)"), one / eight,
            6);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    // Text that does not start with a number makes atoi return 0, and BestOf then runs nothing.
    const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        NetCdf(dir, reps);
        Gif(dir, reps);
        Splines(reps);
        Parser(reps);
        for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
    } catch (const ModelError& e) {
        std::cerr << "failed with code " << e.code() << "\n";
        return 1;
    }
    return 0;
}
