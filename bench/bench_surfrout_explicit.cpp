// The explicit cell pass of surface routing (methods 1, 2 and 5) over 1000 x 1000 wet cells of a rough,
// tilted surface with conserving cultivation, in ns per cell: on the full path (every cell's gradient,
// weights and velocity iteration) and on the reuse path (weights unchanged, velocities kept), with 1
// and 8 threads; against the bench's own D8 Manning update (steepest neighbour, one power per cell) of
// the same grid in the same run. Targets: the reuse path at least 3 times cheaper than the full path,
// 8 threads at least 5 times as fast as one.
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

constexpr int kN = 1000;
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
    explicit Basin(int method) {
        dir = (std::filesystem::temp_directory_path() / ("bench_surfrout_explicit_" + std::to_string(::getpid())))
                  .string();
        std::filesystem::create_directories(dir);
        ds = std::make_unique<diagnostics_stream>(dir + "/diag.xml", 2, console);
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        landuse[1].ParseBracedEntry(ds.get(),
                                    "1 field { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; "
                                    "HReduDry = 3.45; JulDays = 1 366; Albedo = .2 .2; rsc = 80 80; LAI = 1 1; "
                                    "Z0 = .02 .02; VCF = .5 .5; RootDepth = .2 .2; AltDep = 0 0; "
                                    "SR_cultivation = conserving; SR_K_ST = 10; SR_ResidCovrg = .3 .3; }",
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
                                        "v.stk\n0\nf.stk\n0\n0.001\n10\n1e-6\n20\n10\n60\n0.01\n1\n0\n";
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

}  // namespace

int main() {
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
    return 0;
}
