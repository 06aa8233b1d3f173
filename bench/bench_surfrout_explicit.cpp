// The explicit cell pass of surface routing (methods 1, 2 and 5) over 1000 x 1000 wet cells of a rough,
// tilted surface with conserving cultivation, in ns per cell: on the full path (every cell's gradient,
// weights and velocity iteration) and on the reuse path (weights unchanged, velocities kept), with 1
// and 8 threads; against the bench's own D8 Manning update (steepest neighbour, one power per cell) of
// the same grid in the same run. Targets: the reuse path at least 3 times cheaper than the full path,
// 8 threads at least 5 times as fast as one.
// Then whole sub-steps of 100 x 100 such cells on one thread, in inner steps of 60 s, each recomputing
// every cell's velocities: ns per cell and inner step of method 1 with 1 and with 11 passes of the
// velocity iteration (tolerance 0), beside them and per pass; of method 5; and of method 1 over stems
// (nonconserving cultivation) with 1 and 11 passes of the wake-length iteration: per pass of it and of
// the velocity iteration. The figures of the set-up's estimate of a step (lateral/surfrout.cpp).
#include <omp.h>
#include <unistd.h>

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

int kN = 1000;
constexpr double kCell = 10;

struct Grid {
    std::vector<double> data;
    std::vector<double*> rows;
    explicit Grid(double v) : data(static_cast<std::size_t>(kN + 2) * (kN + 1), v), rows(kN + 2) {
        for (int r = 0; r <= kN + 1; ++r) rows[static_cast<std::size_t>(r)] = data.data() + static_cast<std::size_t>(r) * (kN + 1);
    }
    double** get() { return rows.data(); }
};

double Terrain(int r, int c) {
    return 0.002 * (kN - c) + 0.001 * (kN - r) + 0.03 * std::sin(r * 0.37) * std::cos(c * 0.23);
}
double Depth(int r, int c) { return (2 + std::fmod(r * 7.0 + c * 13.0, 11.0)) / 1000; }  // m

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
    double** head = nullptr;

    double** Add(const std::string& name, double v) {
        auto& g = grids[name];
        g = std::make_unique<Grid>(v);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = g->get();
        return g->get();
    }
    // limits: the section's lines from the roughness iteration's tolerance to the minimum crop depth; cover:
    // the land use's surface-routing keys
    explicit Basin(int method, const std::string& limits = "0.001\n10\n1e-6\n20\n10\n60\n0.01\n",
                   const std::string& cover = "SR_cultivation = conserving; SR_K_ST = 10; SR_ResidCovrg = .3 .3;") {
        dir = (std::filesystem::temp_directory_path() / ("bench_surfrout_explicit_" + std::to_string(::getpid())))
                  .string();
        std::filesystem::create_directories(dir);
        ds = std::make_unique<diagnostics_stream>(dir + "/diag.xml", 2, console);
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        landuse[1].ParseBracedEntry(ds.get(),
                                    "1 field { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; "
                                    "HReduDry = 3.45; JulDays = 1 366; Albedo = .2 .2; rsc = 80 80; LAI = 1 1; "
                                    "Z0 = .02 .02; VCF = .5 .5; RootDepth = .2 .2; AltDep = 0 0; " +
                                        cover + " }",
                                    "VariableDayCount");
        Add("zones", 1);
        double** z = Add("[elevation_model]", 0);
        Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0.5);
        Add("soil_types", 1);
        double** storage = Add("SurfStorSiltingUp", 0);
        Add("directflow", 0);
        Add("interflow", 0);
        Add("river_depth", -9999);
        Add("river_width", -9999);
        Add("river_links", -9999);
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) {
                z[r][c] = Terrain(r, c);
                storage[r][c] = Depth(r, c) * 1000;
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
        std::ofstream(s.ControlFile) << "[SurfaceRoutingModel]\n1\n60\n" << method
                                     << "\nqd.txt 0\nqi.txt 0\nqb.txt 0\nqg.txt 0\n"
                                        "v.stk\n0\nf.stk\n0\n"
                                     << limits << "1\n0\n";
        int status = 0;
        model = std::make_unique<surfaceroutingclass>(status, s, 1);
        int tracers = 0;
        if (status == 0) model->InitTracerStatistics(tracers, 0, nullptr, s.Links, s.LinkCount);
        if (status != 0 || tracers != 0) {
            std::fprintf(stderr, "set-up failed: %d %d\n%s\n", status, tracers, console.str().c_str());
            std::exit(1);
        }
        model->SetPassDate(15, 6, 2020);
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == "SurfaceRoutingHead") head = registry[i].Grid;
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) head[r][c] = Depth(r, c);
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

// The reference: every cell's discharge towards its steepest lower neighbour by Manning, one power per
// cell, rows over the threads.
double D8Manning(double** z, double** h, double** q) {
    static const int dr[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    double sum = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : sum)
    for (int r = 2; r < kN; ++r)
        for (int c = 2; c < kN; ++c) {
            double best = 0;
            for (int d = 0; d < 8; ++d) {
                const double L = d % 2 ? 1.4142135 * kCell : kCell;
                best = std::max(best, (z[r][c] - z[r + dr[d]][c + dc[d]]) / L);
            }
            q[r][c] = kCell * 10 * std::pow(h[r][c], 5.0 / 3) * std::sqrt(best);
            sum += q[r][c];
        }
    return sum;
}

// Whole sub-steps of an hour in 60 inner steps of 60 s, on one thread: the better of 2 in ns per cell and
// inner step.
double InnerStepNs(int method, const std::string& limits, const std::string& cover) {
    Basin b(method, limits, cover);
    double** d = b.grids["directflow"]->get();
    double best = 1e300;
    for (int run = 0; run < 2; ++run) {
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) d[r][c] = Depth(r, c) * 1000;
        b.model->StartStep(0, 0, 15, 6, 2020);
        const auto t0 = std::chrono::steady_clock::now();
        b.model->Substep(0, 0, 15, 6, 2020);
        best = std::min(best, Seconds(t0));
        if (b.model->LastInnerSteps().size() != 60) {
            std::fprintf(stderr, "inner steps: %zu\n", b.model->LastInnerSteps().size());
            std::exit(1);
        }
        b.model->FinishStep(0, 0, 15, 6, 2020);
    }
    return best * 1e9 / (static_cast<double>(kN) * kN * 60);
}

void InnerSteps() {
    kN = 100;
    omp_set_num_threads(1);
    // inner steps of 60 s: the velocities are recomputed at every one
    auto limits = [](int wake, int velocity) {
        return "0\n" + std::to_string(wake) + "\n0\n" + std::to_string(velocity) + "\n60\n60\n0\n";
    };
    const std::string residues = "SR_cultivation = conserving; SR_K_ST = 10; SR_ResidCovrg = .3 .3;";
    const std::string stems = "SR_cultivation = nonconserving; SR_K_ST = 12; SR_StemDiameter = .003 .003; "
                              "SR_CropDistX = 0.05; SR_CropDistY = 0.05; SR_C_WR = 1.2;";
    const double one = InnerStepNs(1, limits(10, 1), residues), eleven = InnerStepNs(1, limits(10, 11), residues);
    const double pass = (eleven - one) / 10;
    std::printf("whole sub-steps, %d x %d cells, 1 thread, method 1: %.1f ns per cell and inner step of one velocity "
                "pass, %.1f of 11; %.1f ns beside the passes, %.1f ns a pass\n",
                kN, kN, one, eleven, one - pass, pass);
    std::printf("method 5: %.1f ns per cell and inner step\n", InnerStepNs(5, limits(10, 1), residues));
    const double wakeOne = InnerStepNs(1, limits(1, 11), stems), wakeEleven = InnerStepNs(1, limits(11, 11), stems);
    std::printf("method 1 over stems, 11 velocity passes: %.1f ns per cell and inner step of one wake-length pass, "
                "%.1f of 11; %.2f ns a wake-length pass in each velocity pass\n",
                wakeOne, wakeEleven, (wakeEleven - wakeOne) / 10 / 11);
}

}  // namespace

// bench_surfrout_explicit [inner]: "inner" runs the whole sub-steps only.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "inner") {
        InnerSteps();
        return 0;
    }
    const int passes = 5;
    const double cells = static_cast<double>(kN) * kN;
    Grid z(0), h(0), q(0);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            z.get()[r][c] = Terrain(r, c);
            h.get()[r][c] = Depth(r, c);
        }
    std::printf("surface routing explicit cell pass, %d x %d wet cells, %d passes per measurement\n", kN, kN, passes);
    for (int method : {1, 2, 5}) {
        Basin b(method);
        double fullOne = 0;
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            double sink = D8Manning(z.get(), h.get(), q.get());
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < passes; ++k) sink += D8Manning(z.get(), h.get(), q.get());
            const double nsD8 = Seconds(t0) * 1e9 / (cells * passes);
            // full path: the first inner step of a sub-step recomputes every cell
            b.model->ExplicitCellPass({0, 0, 60});
            t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < passes; ++k) b.model->ExplicitCellPass({0, 0, 60});
            const double nsFull = Seconds(t0) * 1e9 / (cells * passes);
            // reuse path: later inner steps before the refresh step, weights unchanged
            b.model->ExplicitCellPass({99, 1, 60});
            t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < passes; ++k) b.model->ExplicitCellPass({99, k + 2, 60});
            const double nsReuse = Seconds(t0) * 1e9 / (cells * passes);
            if (threads == 1) fullOne = nsFull;
            std::printf("method %d, %d threads: full %.1f ns per cell (%.1f x D8 Manning %.1f ns), reuse %.1f ns "
                        "(full / reuse %.2f, target >= 3%s)",
                        method, threads, nsFull, nsFull / nsD8, nsD8, nsReuse, nsFull / nsReuse,
                        method == 5 ? "; method 5 recomputes every step" : "");
            if (threads > 1) std::printf("; speed-up of the full path %.2f (target >= 5)", fullOne / nsFull);
            std::printf(" (checksum %g)\n", sink);
        }
    }
    InnerSteps();
    return 0;
}
