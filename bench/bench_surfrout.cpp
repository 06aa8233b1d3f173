// One sweep of the level iteration of surface routing (method 6) over 1000 x 1000 wet cells of a
// rough, tilted surface with river columns, in ns per cell, with 1 and 8 threads; against the bench's
// own 5-point Gauss-Seidel sweep (red and black, equal blocks of rows over the threads) of the same
// grid in the same run. Targets: a sweep costs at most 3 plain sweeps, 8 threads are at least 5 times as fast as one.
// Then whole sub-steps of 200 x 200 such cells on one thread, in inner steps of 60 s with 1 and with 11
// sweeps each (tolerance 0): ns per cell and inner step beside its sweeps, and per sweep, the figures of
// the set-up's estimate of a step (lateral/surfrout.cpp).
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "lateral/surfrout.h"
#include "tables/landuse.h"
#include "bench/bench_settings.h"

namespace {

int kN = 1000;  // the grid's side: the first argument
constexpr double kCell = 10;

struct Grid {
    std::vector<double> data;
    std::vector<double*> rows;
    explicit Grid(double v) : data(static_cast<std::size_t>(kN + 2) * (kN + 1), v), rows(kN + 2) {
        for (int r = 0; r <= kN + 1; ++r) rows[static_cast<std::size_t>(r)] = data.data() + static_cast<std::size_t>(r) * (kN + 1);
    }
    double** get() { return rows.data(); }
};

struct Basin {
    std::string dir;
    std::ostringstream console;
    std::unique_ptr<diagnostics_stream> ds;
    GridRegistry registry;
    std::map<std::string, std::unique_ptr<Grid>> grids;
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones{2};
    std::vector<RowExtent> extents{static_cast<std::size_t>(kN) + 1, RowExtent{1, kN}};
    std::vector<LanduseTableEntry> landuse{2};
    StatisticLinkTable links;
    SubModelSettings s;
    std::unique_ptr<surfaceroutingclass> model;

    double** Add(const std::string& name, double v) {
        auto& g = grids[name];
        g = std::make_unique<Grid>(v);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = g->get();
        return g->get();
    }
    // limits: the section's lines from the roughness iteration's tolerance to the longest inner step
    explicit Basin(const std::string& limits = "0.001\n10\n1e-9\n50\n60\n600\n") {
        dir = (std::filesystem::temp_directory_path() / ("bench_surfrout_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        ds = std::make_unique<diagnostics_stream>(dir + "/diag.xml", 2, console);
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        landuse[1].SR_K_ST = 10;
        Add("zones", 1);
        double** z = Add("[elevation_model]", 0);
        Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0.5);
        Add("soil_types", 1);
        Add("SurfStorSiltingUp", 0);
        double** d = Add("directflow", 0);
        Add("interflow", 0);
        double** depth = Add("river_depth", -9999);
        double** width = Add("river_width", -9999);
        Add("river_links", -9999);
        Add("Plancurvature", 0);  // not the subject here
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) {
                // a tilted plane with bumps: flow in every direction, faces wet and dry
                z[r][c] = 0.002 * (kN - c) + 0.001 * (kN - r) + 0.03 * std::sin(r * 0.37) * std::cos(c * 0.23);
                d[r][c] = 2 + std::fmod(r * 7.0 + c * 13.0, 11.0);  // mm
                if (c % 100 == 0) depth[r][c] = width[r][c] = 1;
            }
        s.Messages = ds.get();
        SquareOneZoneSettings(s, &registry, zoneIndex.data(), zones.data(), extents.data(), kN, kCell);
        s.End.year = 2100;
        s.End.month = s.End.day = 1;
        s.OutputDirectory = s.InputDirectory = dir + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        s.LanduseTable = &landuse;
        s.ControlFile = dir + "/run.ctl.intern";
        std::ofstream(s.ControlFile) << "[SurfaceRoutingModel]\n1\n60\n6\nqd.txt 0\nqi.txt 0\nqb.txt 0\nqg.txt 0\n"
                                        "v.stk\n0\nf.stk\n0\n"
                                     << limits << "0.01\n1\n0\n";
        int status = 0;
        model = std::make_unique<surfaceroutingclass>(status, s, 1);
        int tracers = 0;
        if (status == 0) model->InitTracerStatistics(tracers, 0, nullptr, s.Links, s.LinkCount);
        if (status != 0 || tracers != 0) {
            std::fprintf(stderr, "set-up failed: %d %d\n%s\n", status, tracers, console.str().c_str());
            std::exit(1);
        }
        // the levels of a sub-step's start, and the faces of its first inner step
        model->StartStep(0, 0, 1, 1, 2020);
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && (*registry[i].Name == "SurfaceRoutingHead" || *registry[i].Name == "SurfaceRoutingHeadOld"))
                for (int r = 1; r <= kN; ++r)
                    for (int c = 1; c <= kN; ++c) registry[i].Grid[r][c] = z[r][c] + d[r][c] / 1000;
        model->ComputeFaceConductances();
    }
    ~Basin() {
        model.reset();
        ds.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

double Seconds(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The reference: a 5-point Gauss-Seidel sweep of the same grid, red then black, in one team whose
// threads take equal blocks of rows, the cells of a colour in vector registers.
double PlainSweep(double** h, double** old, double a, double k) {
    double largest = 0;
#pragma omp parallel reduction(max : largest)
    for (int colour = 0; colour < 2; ++colour) {
#pragma omp for schedule(static)
        for (int r = 2; r < kN; ++r) {
            double* hr = h[r];
            const double* hn = h[r - 1];
            const double* hs = h[r + 1];
            const double* o = old[r];
#pragma omp simd reduction(max : largest)
            for (int c = 2 + (r + colour) % 2; c < kN; c += 2) {
                const double v = (a * o[c] + k * (hn[c] + hs[c] + hr[c - 1] + hr[c + 1])) / (a + 4 * k);
                const double change = std::fabs(v - hr[c]);
                largest = change > largest ? change : largest;
                hr[c] = v;
            }
        }
    }
    return largest;
}

// The shortest of several runs of `sweeps` sweeps, in ns per cell and sweep: the others met other work.
template <typename Sweep>
double Best(int sweeps, double& sink, Sweep&& sweep) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < sweeps; ++k) sink += sweep(k);
        best = std::min(best, Seconds(t0));
    }
    return best * 1e9 / (static_cast<double>(kN) * kN * sweeps);
}

// Whole sub-steps of an hour in 60 inner steps of 60 s, on one thread: the best of 3 in ns per cell and
// inner step, with every inner step running `sweeps` sweeps.
double InnerStepNs(int sweeps) {
    Basin b("0.001\n10\n0\n" + std::to_string(sweeps) + "\n60\n60\n");
    double** d = b.grids["directflow"]->get();
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) d[r][c] = 2 + std::fmod(r * 7.0 + c * 13.0, 11.0);
        b.model->StartStep(0, 0, 1, 1, 2020);
        const auto t0 = std::chrono::steady_clock::now();
        b.model->Substep(0, 0, 1, 1, 2020);
        best = std::min(best, Seconds(t0));
        if (b.model->LastInnerSteps().size() != 60 || b.model->LastInnerSteps()[1].sweeps != sweeps) {
            std::fprintf(stderr, "inner steps: %zu, sweeps %d\n", b.model->LastInnerSteps().size(),
                         b.model->LastInnerSteps().empty() ? 0 : b.model->LastInnerSteps()[1].sweeps);
            std::exit(1);
        }
        b.model->FinishStep(0, 0, 1, 1, 2020);
    }
    return best * 1e9 / (static_cast<double>(kN) * kN * 60);
}

void InnerSteps() {
    kN = 200;
    omp_set_num_threads(1);
    const double one = InnerStepNs(1), eleven = InnerStepNs(11);
    const double sweep = (eleven - one) / 10;
    std::printf("whole sub-steps, %d x %d cells, 1 thread: %.1f ns per cell and inner step of one sweep, %.1f of 11; "
                "%.1f ns beside the sweeps, %.2f ns a sweep\n",
                kN, kN, one, eleven, one - sweep, sweep);
}

}  // namespace

// bench_surfrout [side of the grid [threads ...]]: by default 1000 and 1 and 8 threads.
int main(int argc, char** argv) {
    if (argc > 1) kN = std::atoi(argv[1]);
    std::vector<int> teams;
    for (int i = 2; i < argc; ++i) teams.push_back(std::atoi(argv[i]));
    if (teams.empty()) teams = {1, 8};
    if (kN < 3 || teams.front() < 1) {
        std::fprintf(stderr, "usage: bench_surfrout [side >= 3 [threads ...]]\n");
        return 2;
    }
    Basin b;
    Grid plain(0), plainOld(0);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) plain.get()[r][c] = plainOld.get()[r][c] = std::sin(r * 0.1) + std::cos(c * 0.07);
    const int sweeps = 10;
    std::printf("surface routing level sweep, %d x %d cells, best of 5 runs of %d sweeps\n", kN, kN, sweeps);
    double nsOne = 0, plainOne = 0;
    for (int threads : teams) {
        omp_set_num_threads(threads);
        double sink = 0;
        b.model->IterateHeads(1, 300);  // warm-up
        const double ns = Best(sweeps, sink, [&](int k) { return b.model->IterateHeads(k + 2, 300); });
        PlainSweep(plain.get(), plainOld.get(), 0.3, 0.1);
        const double nsPlain = Best(sweeps, sink, [&](int) { return PlainSweep(plain.get(), plainOld.get(), 0.3, 0.1); });
        if (nsOne == 0) {
            nsOne = ns;
            plainOne = nsPlain;
        }
        std::printf("%d threads: %.2f ns per cell and sweep, plain Gauss-Seidel %.2f ns: ratio %.2f (target <= 3)",
                    threads, ns, nsPlain, ns / nsPlain);
        if (threads > teams.front())
            std::printf("; speed-up %.2f (target >= 5), plain %.2f", nsOne / ns, plainOne / nsPlain);
        std::printf(" (checksum %g)\n", sink);
    }
    InnerSteps();
    return 0;
}
