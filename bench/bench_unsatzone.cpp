// The cell solver of the unsaturated zone over n x n soil columns of 20 layers of 5 cm (Celia,
// Bouloutas and Zarba 1990, test problem 2 soil, initial suction 10 m, wetted by 0.1 Ks), method 3:
// microseconds per column and Richards iteration and per column and model hour on one thread and on
// eight, the speed-up, and the ratio to a reference solving the same columns with the same water
// sub-steps in the same run (mixed-form modified Picard, closed-form van Genuchten-Mualem, Thomas
// solve). Heap allocations during the timed calls are counted: only the per-row work vectors.
// A second set-up of the same columns adds vegetation (transpiration and soil evaporation), ponding,
// macropores and baseflow: microseconds per column and water sub-step with and without them, and with
// dump mode on and off; a third carries three tracers (conservative, radioactive, evaporating)
// through the same columns; a fourth holds the wetting columns near 0 °C with soil heat transfer
// (methods 11 and 12): microseconds per column and water sub-step with and without heat, and one
// heat sub-step of the same columns against one Richards iteration; a fifth the same with layered snow,
// a pack against an empty one, and an empty pack of 1003 levels against 3.
//   bench_unsatzone [n] [hours]
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tables/tables.h"
#include "tests/common/submodelbasin.h"
#include "unsatzone/unsatzon.h"

#include "bench/bench_allocations.h"

namespace {

constexpr int kLayers = 20;
constexpr double kDz = 0.05;
// The soil of both solvers: written into the soil table for the model and used directly by
// VanGenuchten, so a change here reaches both.
constexpr double kThetaR = 0.102, kThetaS = 0.368, kAlpha = 3.35, kN = 2, kKs = 9.22e-5;
// The usual Mualem restriction m = 1 - 1/n, here 0.5.
const double kM = 1 - 1 / kN;
// The inflow is 9.22e-6 m/s, or 33.192 mm per hour. The tolerance applies to the change of water
// content in the reference and has the same value as max_error in the control file.
constexpr double kSuction = 10, kInput = 0.1 * kKs, kTolerance = 1e-5;

// The least model object that can open a control file, with no grids or basin behind it. It serves
// only to hand soil.ctl to ReadSoilTable.
struct ReaderObject : modelobject {
    ReaderObject(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    // Output is buffered, so a full disk may show only when the file is closed. The result of
    // fclose is therefore checked too, and a failure ends the program before a model reads half a
    // file.
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// ---- reference: mixed-form modified Picard ----------------------------------------------------------

struct VG {
    double theta, K, C;
};
// van Genuchten (1980) retention and Mualem (1976) conductivity of pressure head h (m, negative unsaturated)
inline VG VanGenuchten(double h) {
    // At or above zero pressure the soil is saturated and its water content no longer changes with
    // head, so the slope is 0. This also keeps negative bases out of the powers below.
    if (h >= 0) return {kThetaS, kKs, 0};
    const double ah = kAlpha * -h;
    const double ahn = std::pow(ah, kN);
    // Effective saturation. At h = -10 m, ah is 33.5, ahn is 1122.25 and se is 1 / sqrt(1123.25) =
    // 0.0298, which gives a water content of 0.102 + 0.266 * 0.0298 = 0.110.
    const double se = std::pow(1 + ahn, -kM);
    const double b = 1 - std::pow(1 - std::pow(se, 1 / kM), kM);
    const double C = (kThetaS - kThetaR) * kAlpha * kN * kM * std::pow(ah, kN - 1) * std::pow(1 + ahn, -kM - 1);
    return {kThetaR + (kThetaS - kThetaR) * se, kKs * std::sqrt(se) * b * b, C};
}

// Celia, Bouloutas and Zarba (1990), Water Resour. Res. 26(7): one time step of dt over nodes 1..N
// downward, the inflow at the top, no flow at the bottom; returns its iterations.
long long ReferenceStep(double* h, double* thetaN, double dt, int maxIterations) {
    constexpr int N = kLayers;
    double theta[N + 1], K[N + 1], C[N + 1], a[N + 1], b[N + 1], c[N + 1], d[N + 1];
    const double dz2 = kDz * kDz;
    long long it = 0;
    while (it < maxIterations) {
        for (int i = 1; i <= N; ++i) {
            const VG f = VanGenuchten(h[i]);
            theta[i] = f.theta;
            K[i] = f.K;
            // With a prescribed flux at the top and none at the bottom, no head is fixed. A fully
            // saturated column would have C = 0 everywhere and a singular matrix, and this floor
            // keeps the diagonal dominant.
            C[i] = std::max(f.C, 1e-7);
        }
        for (int i = 1; i <= N; ++i) {
            // Conductivities between nodes are arithmetic means. Setting them to 0 at the outer
            // faces closes the bottom, leaves the top to the inflow term, and makes a[1] and c[N]
            // zero.
            const double Kup = i > 1 ? (K[i - 1] + K[i]) / 2 : 0, Kdn = i < N ? (K[i] + K[i + 1]) / 2 : 0;
            a[i] = -Kup / dz2;
            c[i] = -Kdn / dz2;
            b[i] = C[i] / dt + (Kup + Kdn) / dz2;
            // The two terms with C cancel once h stops changing, which leaves the change of water
            // content balanced by the fluxes. That is why the mixed form conserves mass. The last
            // term is gravity: drainage from above less drainage to below.
            d[i] = C[i] / dt * h[i] - (theta[i] - thetaN[i]) / dt + (Kup - Kdn) / kDz;
            // The inflow spread over the thickness of the top layer: 9.22e-6 / 0.05 = 1.844e-4 per
            // second.
            if (i == 1) d[i] += kInput / kDz;
        }
        // Forward elimination without pivoting. It needs b to outweigh a and c in each row, which
        // holds because b exceeds their sum by C / dt, and C is never below the floor.
        for (int i = 2; i <= N; ++i) {
            const double w = a[i] / b[i - 1];
            b[i] -= w * c[i - 1];
            d[i] -= w * d[i - 1];
        }
        h[N] = d[N] / b[N];
        // Back substitution goes upward, since each head needs the one below it.
        for (int i = N - 1; i >= 1; --i) h[i] = (d[i] - c[i] * h[i + 1]) / b[i];
        ++it;
        double change = 0;
        // theta still holds the water contents from before this solve, so this is the largest
        // change the iteration made. Water content is the measure because head can change much in
        // dry soil while the stored water hardly does.
        for (int i = 1; i <= N; ++i) change = std::max(change, std::fabs(VanGenuchten(h[i]).theta - theta[i]));
        if (change <= kTolerance) break;
    }
    // Taken from the final heads, not from theta, which lags one solve behind.
    for (int i = 1; i <= N; ++i) thetaN[i] = VanGenuchten(h[i]).theta;
    return it;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 224;  // 50 176 columns
    const int hours = argc > 2 ? std::atoi(argv[2]) : 2;
    // mkdtemp writes the generated name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/bench_unsatzoneXXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    // Diagnostics for the console go into this string stream, so they neither mix with the result
    // table nor add terminal output to the timings.
    std::ostringstream quiet;
    diagnostics_stream ds(dir + "/diag.xml", 2, quiet);

    GridRegistry registry;
    memory_handling mh;
    std::vector<double**> grids;
    // Allocates and fills an n x n grid, registers it by name and notes it in grids for release at
    // the end. The models find their inputs by these names, so a grid must be added before the
    // phase that looks it up.
    auto add = [&](const std::string& name, double v) {
        double** g = mh.matrix(1, n, 1, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = v;
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g;
        grids.push_back(g);
        return g;
    };
    double** zones = add("zonegrid_soilmodel", 1);
    // The comparison adds 0 or 1: with n = 224, columns 1 to 112 belong to zone 1 and columns 113
    // to 224 to zone 2.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) zones[r][c] = 1 + (c > n / 2);
    add("[elevation_model]", 500);
    for (const char* name : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                             "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
                             "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                             "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                             "slope_angle"})
        add(name, 0);
    add("root_depth1", 0.35);
    add("soil_types", 1);
    add("precipitation", kInput * 3600 * 1000);  // mm per hour
    add("max_ponding_storage", 0.005);           // m
    double** air = add("temperature", 0.5);      // °C, read with heat transfer only
    add("T_Lower_Boundary_Condition", -0.5);

    char soilText[512];
    // Seventeen significant digits bring a double back unchanged, so the model solves with the
    // same soil parameters as the reference.
    std::snprintf(soilText, sizeof soilText,
                  "[soil_table]\n1\n1 celia { method = MultipleHorizons; layers = %d; ksat = %.17g; theta_sat = %.17g; "
                  "theta_res = %.17g; alpha = %.17g; Par_n = %.17g; thickness = %.17g; }\n",
                  kLayers, kKs, kThetaS, kThetaR, kAlpha, kN, kDz);
    WriteFile(dir + "/soil.ctl", soilText);
    ReaderObject reader(&ds, dir + "/soil.ctl");
    std::vector<SoilTableEntry> table = teval::tables::ReadSoilTable(reader, 2);

    // processes: ponding on, QB-Red.Faktor 1 mm per hour
    auto writeSection = [&](bool processes, const std::string& extra = "") {
        std::string section = std::string("[unsatzon_model]\n1\n60\n3\n0\n") + (processes ? "1" : "0") +
                              "\n0\n0\n1e-8\n3\n";
        for (int i = 0; i < 16; ++i) section += "stat" + std::to_string(i) + ".txt 0\n";
        for (int i = 0; i < 24; ++i) section += "grid" + std::to_string(i) + "\n0\n";
        section += std::string("0 0\nq\nt\nh\no\ne\ni\n1 2\n1 1\n1 1\n1 1\n1 1\n") + (processes ? "1 1" : "0 0") +
                   "\n0 0\n0\nstorage.ftz\n60\nsub.txt 0\nsub.asc\n0\n";
        section += "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 100\n\n" + extra;
        WriteFile(dir + "/run.ctl", "[general]\n1\n" + section);
    };
    writeSection(false);

    // Zone codes 1 and 2 map to records 1 and 2, and entry 0 is padding.
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords(3);
    std::vector<RowExtent> extents(static_cast<std::size_t>(n) + 1, RowExtent{1, n});
    SubModelSettings s;
    testsupport::SetBasinSettings(s, &ds, &registry, zoneIndex.data(), zoneRecords.data(), 2, extents.data(), n, n, 100);
    s.ControlFile = dir + "/run.ctl";
    s.End.year = 2020;
    s.End.month = 1;
    s.End.day = 2;
    // Held by address, so changes made to table later are seen by models built from the same
    // settings.
    s.SoilTable = &table;
    s.OutputDirectory = dir + "/";
    // Files opened by relative name now land in the temporary directory and go with it at the end.
    if (chdir(dir.c_str()) != 0) return 1;
    int status = 0;
    auto m = std::make_unique<unsatzonmodellklasse>(status, s);
    if (status != 0) {
        std::fprintf(stderr, "set-up failed with code %d\n", status);
        return 1;
    }
    m->ConnectInfiltrationInput(false);
    // Searches from index 1 and returns 0 when the name is not registered, so 0 never stands for a
    // match.
    auto find = [&](const char* name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return i;
        return 0;
    };
    double*** theta = nullptr;
    double*** hh = nullptr;
    double*** hgeo = nullptr;
    double** level = nullptr;
    double** distance = nullptr;
    double** substeps = nullptr;
    // The state and result grids come with the model, so these pointers are valid only for the
    // model that is alive. Call this after each make_unique and before reset or model, which use
    // the pointers through capture by reference.
    auto bind = [&] {
        theta = registry[find("theta")].Stack;
        hh = registry[find("hydraulic_heads")].Stack;
        hgeo = registry[find("geodetic_heads")].Stack;
        level = registry[find("groundwater_level")].Grid;
        distance = registry[find("groundwater_distance")].Grid;
        substeps = registry[find("number_of_substeps")].Grid;
    };
    bind();
    const SoilTableEntry& soil = table[1];
    // Puts all columns back to a uniform suction of 10 m. A run changes the state, so without this
    // a second run would start from wetted soil and need different iterations.
    auto reset = [&] {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                for (int j = 1; j <= kLayers; ++j) {
                    theta[r][c][j] = soil.ThetaFromSuction(j, kSuction);
                    // Hydraulic head is the height of the layer centre less the suction: between
                    // boundaries at 500 and 499.95 m it is 499.975 - 10 = 489.975 m.
                    hh[r][c][j] = (hgeo[r][c][j - 1] + hgeo[r][c][j]) / 2 - kSuction;
                }
                // The table is placed at the bottom of the column. The distance is bottom minus
                // surface and so negative, -1 m for 20 layers of 5 cm.
                level[r][c] = kLayers;
                distance[r][c] = hgeo[r][c][kLayers] - hgeo[r][c][0];
            }
    };

    const double columns = static_cast<double>(n) * n;
    // Water sub-steps of each column and hour as the last model run took them, which the reference
    // then repeats.
    std::vector<int> nw(static_cast<std::size_t>(n) * n * static_cast<std::size_t>(hours));
    struct Result {
        double seconds = 0, iterations = 0, waterSubSteps = 0;
        long long allocations = 0;
    };
    // Runs all hours from the reset state and returns the sums. The state carries over from hour
    // to hour, and the clock and the allocation count cover CellLoop only, not the reset or the
    // bookkeeping after it.
    auto model = [&](int threads) {
        omp_set_num_threads(threads);
        reset();
        Result out;
        for (int h = 0; h < hours; ++h) {
            double iterations = 0;
            const long long before = allocations.load();
            const auto t0 = std::chrono::steady_clock::now();
            m->CellLoop(0, h, 1, 6, 2020, iterations, 1);
            out.seconds += Seconds(t0);
            out.allocations += allocations.load() - before;
            out.iterations += iterations;
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) {
                    // The substeps grid is read here, before the next hour's call replaces it. The
                    // index runs over hour, row and column: with n = 224, hour 1, row 2, column 3
                    // it is (224 + 1) * 224 + 2 = 50402.
                    nw[(static_cast<std::size_t>(h) * n + static_cast<std::size_t>(r - 1)) * n +
                       static_cast<std::size_t>(c - 1)] = static_cast<int>(substeps[r][c]);
                    out.waterSubSteps += substeps[r][c];
                }
        }
        return out;
    };
    // Solves the same columns with the sub-step counts in nw, so a model run must come first. Both
    // then divide the hours alike, and the difference lies in the solving.
    auto reference = [&](int threads) {
        omp_set_num_threads(threads);
        Result out;
        long long iterations = 0;
        const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 4) reduction(+ : iterations)
        // Rows go to threads four at a time. Heads and water contents are local to each column and
        // nw is only read, so the iteration count is the one shared sum and the reduction covers
        // it.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                double h[kLayers + 1], th[kLayers + 1];
                for (int i = 1; i <= kLayers; ++i) {
                    h[i] = -kSuction;
                    th[i] = VanGenuchten(h[i]).theta;
                }
                for (int hr = 0; hr < hours; ++hr) {
                    const int k = nw[(static_cast<std::size_t>(hr) * n + static_cast<std::size_t>(r - 1)) * n +
                                     static_cast<std::size_t>(c - 1)];
                    // Four sub-steps give 900 s each. A count of 0 skips the loop, so the division
                    // by k never meets a zero.
                    for (int s = 0; s < k; ++s) iterations += ReferenceStep(h, th, 3600.0 / k, 100);
                }
            }
        out.seconds = Seconds(t0);
        out.iterations = static_cast<double>(iterations);
        return out;
    };

    // The result is dropped. This first run touches the memory and loads the caches, so that the
    // timed runs do not pay for it.
    model(1);  // warm-up
    std::printf("%d columns of %d layers, %d model hours\n", n * n, kLayers, hours);
    std::printf("%-10s %8s %14s %14s %14s %12s\n", "solver", "threads", "us/col-iter", "us/col-hour", "iter/col-hour",
                "allocations");
    Result m1, m8, r1, r8;
    for (int threads : {1, 8}) {
        // The model must run before the reference, since it fills nw.
        const Result a = model(threads);
        const Result b = reference(threads);
        // The reference does not count allocations, so its last column shows the default 0.
        for (const auto& [name, x] : {std::pair<const char*, Result>{"cellloop", a}, {"reference", b}})
            std::printf("%-10s %8d %14.4f %14.2f %14.2f %12lld\n", name, threads, x.seconds * 1e6 / x.iterations,
                        x.seconds * 1e6 / (columns * hours), x.iterations / (columns * hours), x.allocations);
        (threads == 1 ? m1 : m8) = a;
        (threads == 1 ? r1 : r8) = b;
    }
    // The two ratios differ when the solvers need different numbers of iterations: the first
    // compares the cost of one iteration, the second the cost of the whole task.
    std::printf("cellloop/reference per iteration %.2f, per column-hour %.2f; speed-up (8/1) %.2f\n",
                (m1.seconds / m1.iterations) / (r1.seconds / r1.iterations), m1.seconds / r1.seconds,
                m1.seconds / m8.seconds);

    // the same columns with vegetation, ponding, macropores and baseflow
    const Result bare = model(1);
    // The old model is destroyed before the new one is built, so two models never share the
    // registry at the same time.
    m.reset();
    writeSection(true);
    // In m/s, the threshold is 4.61e-6 and the capacity 1.844e-6 against an inflow of 9.22e-6.
    // These values, like the grids filled below, stay in place for the set-ups that follow.
    table[1].PMacroThresh = 0.5 * kInput;  // the input exceeds the threshold: macropores take water
    table[1].MacroCapacity = 0.2 * kInput;
    table[1].MacroDepth = 0.3;
    for (const char* name : {"pot_transpiration0", "pot_transpiration1"}) {
        double** g = registry[find(name)].Grid;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = 0.2;  // mm per hour
    }
    for (const char* name : {"vegetation_coverage_degree1", "potential_evaporation"}) {
        double** g = registry[find(name)].Grid;
        // Only the vegetation grid's name starts with v, so it gets full cover and the evaporation
        // grid gets 0.1.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = name[0] == 'v' ? 1.0 : 0.1;
    }
    m = std::make_unique<unsatzonmodellklasse>(status, s);
    if (status != 0) {
        std::fprintf(stderr, "set-up with the column processes failed with code %d\n", status);
        return 1;
    }
    m->ConnectInfiltrationInput(false);
    bind();
    model(1);  // warm-up
    const Result full = model(1);
    // Cost is taken per water sub-step because the added processes can change how many sub-steps a
    // column needs. Per hour, the two effects would be mixed.
    const double perBare = bare.seconds * 1e6 / bare.waterSubSteps, perFull = full.seconds * 1e6 / full.waterSubSteps;
    std::printf("%-22s %16s %16s %12s\n", "one thread", "us/col-substep", "substeps/col-h", "allocations");
    std::printf("%-22s %16.3f %16.2f %12lld\n", "bare", perBare, bare.waterSubSteps / (columns * hours),
                bare.allocations);
    std::printf("%-22s %16.3f %16.2f %12lld\n", "with column processes", perFull,
                full.waterSubSteps / (columns * hours), full.allocations);
    // With 4 us bare and 6 us with the processes this prints 6 / 4 - 1 = 0.50.
    std::printf("column processes add %.2f of the bare water sub-step (target at most 0.5)\n",
                perFull / perBare - 1);

    // dump mode on (no column misbehaves) against off, alternating on the same columns
    double on = 0, off = 0;
    // Taking turns lets a slow drift of the machine, such as a changing clock rate, fall on both
    // modes about equally. The printed times are means of the three rounds.
    for (int round = 0; round < 3; ++round) {
        m->SetDumpOptions(true, false, false, 0);
        const Result a = model(1);
        m->SetDumpOptions(false, false, false, 0);
        const Result b = model(1);
        on += a.seconds * 1e6 / a.waterSubSteps;
        off += b.seconds * 1e6 / b.waterSubSteps;
    }
    std::printf("dump mode on %.3f us/col-substep, off %.3f; on/off %.3f (target at most 1.1), %lld dumps\n", on / 3,
                off / 3, on / off, static_cast<long long>(m->DumpCount()));

    // the same set-up carrying three tracers: conservative, radioactive and evaporating
    m.reset();
    // run.ctl is not rewritten, so the column processes stay on and the tracer run compares with
    // perFull, not with perBare.
    m = std::make_unique<unsatzonmodellklasse>(status, s);
    if (status != 0) {
        std::fprintf(stderr, "set-up with tracers failed with code %d\n", status);
        return 1;
    }
    m->ConnectInfiltrationInput(false);
    bind();
    // Tracers count from 1, and entry 0 stays empty.
    std::vector<TracerInfo> tracerTable(4);
    const char* names[] = {"", "con", "rad", "eva"};
    for (int t = 1; t <= 3; ++t) {
        TracerInfo& x = tracerTable[static_cast<std::size_t>(t)];
        x.name = names[t];
        x.radioactive = t == 2;
        x.evaporating = t == 3;
        // Only the radioactive tracer has a half-time; -9999 marks a missing value for the other
        // two.
        x.half_time = t == 2 ? 12.3 : -9999;
        x.soilini = x.gwini = 1;
        x.statext = "sta";
        x.gridext = "stk";
        x.path = dir + "/";
        // Registered before InitTracerStatistics, the second phase of the set-up, so that the
        // inflow grids exist when the tracers are connected.
        add("concflux_tracer_" + std::to_string(t) + "_input", 2);
    }
    m->InitTracerStatistics(status, 3, &tracerTable, nullptr, 0);
    if (status != 0) {
        std::fprintf(stderr, "second phase with tracers failed with code %d\n", status);
        return 1;
    }
    model(1);  // warm-up
    const Result traced = model(1);
    const double perTraced = traced.seconds * 1e6 / traced.waterSubSteps;
    std::printf("%-22s %16.3f %16.2f %12lld\n", "with three tracers", perTraced,
                traced.waterSubSteps / (columns * hours), traced.allocations);
    std::printf("three tracers cost %.2f times the water sub-step without them (target at most 1.3)\n",
                perTraced / perFull);

    // soil heat transfer near 0 °C: the air a little above, the lower boundary a little below. The
    // same set-up runs without heat where the air temperature is missing (the cells then skip it), so
    // both are measured in turn in one run; the fastest of three repetitions counts.
    auto setAir = [&](bool present) {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) air[r][c] = present ? 0.5 + 0.1 * ((r + c) % 5) : -9999;
    };
    std::printf("%-22s %16s %16s %12s\n", "one thread, heat set-up", "us/col-substep", "us/col-iter", "allocations");
    for (int method : {11, 12}) {
        m.reset();
        // The method number is the second value of the section, and it is the one thing that
        // differs between the two passes of this loop.
        writeSection(false, "[heat_transfer]\n1\n" + std::to_string(method) +
                                "\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
                                "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\n"
                                "thawdepth\n0\nse.stk\n0\n");
        m = std::make_unique<unsatzonmodellklasse>(status, s);
        if (status != 0) {
            std::fprintf(stderr, "set-up with heat transfer failed with code %d\n", status);
            return 1;
        }
        m->ConnectInfiltrationInput(false);
        bind();
        // Looked up again for each model, since bind does not cover the temperature stack.
        double*** T = registry[find("Soil_Temperature_Stack")].Stack;
        // Restores water and temperature together before a run. Temperatures fall linearly from
        // 0.475 °C at index 0 to -0.525 °C at index 20 and change sign between indexes 9 (0.025)
        // and 10 (-0.025), so the freezing front starts inside the column.
        auto start = [&](bool heat) {
            setAir(heat);
            reset();
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                    for (int j = 0; j <= kLayers; ++j) T[r][c][j] = 0.5 - (j + 0.5) / kLayers;
        };
        start(true);
        model(1);  // warm-up
        Result without, with;
        // Only the seconds need a large start value. The first repetition replaces the whole
        // result, counts included, so time and sub-steps come from the same run.
        without.seconds = with.seconds = 1e300;
        for (int rep = 0; rep < 3; ++rep) {
            start(false);
            const Result a = model(1);
            if (a.seconds < without.seconds) without = a;
            start(true);
            const Result b = model(1);
            if (b.seconds < with.seconds) with = b;
        }
        const double perWithout = without.seconds * 1e6 / without.waterSubSteps;
        const double perWith = with.seconds * 1e6 / with.waterSubSteps;
        // One Richards iteration in the run without heat, the yardstick for the single heat
        // sub-step below.
        const double perIteration = without.seconds * 1e6 / without.iterations;

        // one implicit or explicit heat sub-step of the same columns, as the solver runs it
        teval::unsatzone::CellHeatGrids hg;
        // Points into the configuration of the living model, so hg must not be used after m is
        // reset.
        hg.p = &m->Config().heat;
        hg.T = T;
        hg.SE = registry[find("Soil_SE_Stack")].Stack;
        hg.Tair = air;
        hg.Tlow = registry[find("T_Lower_Boundary_Condition")].Grid;
        hg.stepSeconds = 3600;
        hg.subSeconds = 3600;
        teval::unsatzone::CellHeatWork w(kLayers);
        // Indexes 0 to 21 cover the layers and one ghost at each end. Index 0 has no thickness
        // because it lies above the soil surface.
        std::vector<double> dz(kLayers + 2, kDz), th(kLayers + 2), tr(kLayers + 2, kThetaR), macro(kLayers + 2, 0.0);
        dz[0] = 0;
        constexpr int kRepeat = 4;
        double perHeatStep = 1e300;
        long long heatAllocations = 0;
        for (int rep = 0; rep < 3; ++rep) {
            long long heatSteps = 0;
            const long long before = allocations.load();
            const auto t0 = std::chrono::steady_clock::now();
            // A plain serial loop, so the wall time divided by the sub-steps is the cost on one
            // thread, like the figures above.
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) {
                    for (int j = 0; j <= kLayers; ++j) th[static_cast<std::size_t>(j)] = theta[r][c][j];
                    // A false result means the column has no heat to solve. It is passed over and
                    // adds nothing to heatSteps.
                    if (!teval::unsatzone::LoadCellHeat(hg, w, r, c, soil, m->SoilThermalPowers(1), dz.data(),
                                                        th.data(), tr.data(), 1.0))
                        continue;
                    // Four sub-steps of 900 s fill the hour given in subSeconds. Repeating them
                    // spreads the cost of loading the column over several sub-steps.
                    w.perWater = kRepeat;
                    w.dth = 900;
                    teval::unsatzone::RunCellHeat(hg, w, macro.data(), r, c);
                    heatSteps += kRepeat;
                }
            // The lower bound of 1 avoids a division by zero if all columns were skipped.
            perHeatStep = std::min(perHeatStep, Seconds(t0) * 1e6 / static_cast<double>(std::max(heatSteps, 1LL)));
            heatAllocations += allocations.load() - before;
        }
        const std::string label = "method " + std::to_string(method);
        std::printf("%-22s %16.3f %16.3f %12lld\n", (label + " without heat").c_str(), perWithout, perIteration,
                    without.allocations);
        std::printf("%-22s %16.3f %16.3f %12lld\n", (label + " with heat").c_str(), perWith,
                    with.seconds * 1e6 / with.iterations, with.allocations);
        std::printf("heat method %d adds %.2f of the water sub-step (target at most 0.5); one heat sub-step %.3f us "
                    "= %.2f Richards iterations (target at most 1), %lld allocations\n",
                    method, perWith / perWithout - 1, perHeatStep, perHeatStep / perIteration, heatAllocations);
    }

    // layered snow on the same columns (heat method 11): a pack of 30 mm in the level on the soil
    // against an empty pack, in turn in one run; the fastest of three repetitions counts. Then the empty
    // pack of 1003 levels against 3: what a level costs a column's water sub-step where it holds no snow.
    struct SnowResult {
        Result without, with;
    };
    // Builds a model with the given number of snow levels and times it with an empty pack and, if
    // pack is set, with a filled one. Without pack, the with part of the result keeps its start
    // value of 1e300 and no sub-steps, so callers must read only without.
    auto snowRun = [&](int levels, bool pack) -> SnowResult {
        m.reset();
        std::string snowSection = "[LayeredSnowModel]\n1\n0\n0.5\n0.5\n-1\n1\n0.1\n0.5\n1\n";
        for (const char* f : {"swes", "swel", "ts", "ths", "hhs", "hgs", "qs", "dzs", "rhos", "up"})
            snowSection += std::string(f) + ".stk\n0\n";
        // The level count set here must match the one the start lambda loops over, since both
        // index the same snow stacks.
        snowSection += "[LayeredSnowProperties]\n1\n1 snow { method = MultipleHorizons; layers = " +
                       std::to_string(levels) +
                       "; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; "
                       "DryDensity = 300; MaxInterflowDepth = 0; }\n";
        writeSection(false, "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n"
                            "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemp.txt\nthaw.txt 0\n"
                            "temper.stk\n0\nthawdepth\n0\nse.stk\n0\n" +
                                snowSection);
        m = std::make_unique<unsatzonmodellklasse>(status, s);
        if (status != 0) {
            std::fprintf(stderr, "set-up with layered snow failed with code %d\n", status);
            std::exit(1);
        }
        m->ConnectInfiltrationInput(false);
        bind();
        double*** T = registry[find("Soil_Temperature_Stack")].Stack;
        double*** swes = registry[find("SnowWaterEquivalentSolid")].Stack;
        double*** swel = registry[find("SnowWaterEquivalentLiquid")].Stack;
        double*** thick = registry[find("SnowLayerThickness")].Stack;
        double*** dens = registry[find("SnowDensity")].Stack;
        double*** tsnow = registry[find("Temperature_Stack_Snow")].Stack;
        auto start = [&](bool withPack) {
            setAir(true);
            reset();
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) {
                    for (int j = 0; j <= kLayers; ++j) T[r][c][j] = 0.5 - (j + 0.5) / kLayers;
                    // Level 0 to levels inclusive, with the soil directly below the last one. Only
                    // that level is filled, and its values agree: 0.1 m of snow at a density of
                    // 0.3 holds 30 mm of water. Empty levels carry 0 water and -9999 elsewhere,
                    // and must be reset because a run may move or melt the snow.
                    for (int L = 0; L <= levels; ++L) {
                        const bool here = withPack && L == levels;
                        swes[r][c][L] = here ? 30 : 0;
                        swel[r][c][L] = 0;
                        thick[r][c][L] = here ? 0.1 : -9999;
                        dens[r][c][L] = here ? 0.3 : -9999;
                        tsnow[r][c][L] = here ? -0.5 : -9999;
                    }
                }
        };
        // The warm-up uses the fuller of the states to be timed, so its memory is touched
        // beforehand.
        start(pack);
        model(1);  // warm-up
        SnowResult out;
        out.without.seconds = out.with.seconds = 1e300;
        for (int rep = 0; rep < 3; ++rep) {
            start(false);
            const Result a = model(1);
            if (a.seconds < out.without.seconds) out.without = a;
            if (!pack) continue;
            start(true);
            const Result b = model(1);
            if (b.seconds < out.with.seconds) out.with = b;
        }
        return out;
    };
    {
        const SnowResult three = snowRun(3, true);
        const Result& without = three.without;
        const Result& with = three.with;
        const double perWithout = without.seconds * 1e6 / without.waterSubSteps;
        const double perWith = with.seconds * 1e6 / with.waterSubSteps;
        std::printf("%-22s %16.3f %16.3f %12lld\n", "snow, empty pack", perWithout,
                    without.seconds * 1e6 / without.iterations, without.allocations);
        std::printf("%-22s %16.3f %16.3f %12lld\n", "snow, 30 mm pack", perWith, with.seconds * 1e6 / with.iterations,
                    with.allocations);
        std::printf("snow layers cost %.2f times the water sub-step of an empty pack (heat method 11)\n",
                    perWith / perWithout);
        // The two models differ by 1000 empty levels. At 12 us against 7 us per sub-step, one
        // level would cost 5 / 1000 = 0.005 us.
        const Result many = snowRun(1003, false).without;
        const double perMany = many.seconds * 1e6 / many.waterSubSteps;
        std::printf("%-22s %16.3f %16.3f %12lld\n", "snow, 1003 empty levels", perMany,
                    many.seconds * 1e6 / many.iterations, many.allocations);
        std::printf("an empty snow level costs %.4f us a column's water sub-step\n", (perMany - perWithout) / 1000);
    }
    // The model refers to the registered grids, so it goes before their memory does.
    m.reset();
    // Each grid is released with the bounds it was allocated with, the tracer inflow grids added
    // later included.
    for (double** g : grids) mh.FreeMatrix(g, 1, n, 1, n, n);
    std::string cleanup = "rm -rf '" + dir + "'";
    // A failed removal of the temporary directory makes the exit code 1, even though all results
    // have been printed.
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
