// One sweep of the level iteration of surface routing (method 6) over 1000 x 1000 wet cells of a
// rough, tilted surface with river columns, in ns per cell, with 1 and 8 threads; against the bench's
// own 5-point Gauss-Seidel sweep (red and black, rows over the threads) of the same grid in the same
// run. Targets: a sweep costs at most 3 plain sweeps, 8 threads are at least 5 times as fast as one.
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
    Basin() {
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
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zones.data();
        s.ZoneCount = 1;
        s.LargestZoneCode = 1;
        s.RowExtents = extents.data();
        s.ncols = s.nrows = kN;
        s.FirstRow = 1;
        s.LastRow = kN;
        s.cellsize = kCell;
        s.nodata = -9999;
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = s.End.day = 1;
        s.OutputDirectory = s.InputDirectory = dir + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        s.LanduseTable = &landuse;
        s.ControlFile = dir + "/run.ctl.intern";
        std::ofstream(s.ControlFile) << "[SurfaceRoutingModel]\n1\n60\n6\nqd.txt 0\nqi.txt 0\nqb.txt 0\nqg.txt 0\n"
                                        "v.stk\n0\nf.stk\n0\n0.001\n10\n1e-9\n50\n60\n600\n0.01\n1\n0\n";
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

// The reference: a 5-point Gauss-Seidel sweep of the same grid, red then black, rows over the threads.
double PlainSweep(double** h, double** old, double a, double k) {
    double largest = 0;
    for (int colour = 0; colour < 2; ++colour) {
#pragma omp parallel for schedule(runtime) reduction(max : largest)
        for (int r = 2; r < kN; ++r)
            for (int c = 2 + (r + colour) % 2; c < kN; c += 2) {
                const double v = (a * old[r][c] + k * (h[r - 1][c] + h[r + 1][c] + h[r][c - 1] + h[r][c + 1])) /
                                 (a + 4 * k);
                largest = std::max(largest, std::fabs(v - h[r][c]));
                h[r][c] = v;
            }
    }
    return largest;
}

}  // namespace

int main() {
    Basin b;
    Grid plain(0), plainOld(0);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) plain.get()[r][c] = plainOld.get()[r][c] = std::sin(r * 0.1) + std::cos(c * 0.07);
    const int sweeps = 20;
    const double cells = static_cast<double>(kN) * kN;
    std::printf("surface routing level sweep, %d x %d cells, %d sweeps per measurement\n", kN, kN, sweeps);
    double nsOne = 0, plainOne = 0;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        double sink = 0;
        b.model->IterateHeads(1, 300);  // warm-up
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < sweeps; ++k) sink += b.model->IterateHeads(k + 2, 300);
        const double ns = Seconds(t0) * 1e9 / (cells * sweeps);
        PlainSweep(plain.get(), plainOld.get(), 0.3, 0.1);
        t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < sweeps; ++k) sink += PlainSweep(plain.get(), plainOld.get(), 0.3, 0.1);
        const double nsPlain = Seconds(t0) * 1e9 / (cells * sweeps);
        if (threads == 1) {
            nsOne = ns;
            plainOne = nsPlain;
        }
        std::printf("%d threads: %.2f ns per cell and sweep, plain Gauss-Seidel %.2f ns: ratio %.2f (target <= 3)"
                    "%s (checksum %g)\n",
                    threads, ns, nsPlain, ns / nsPlain,
                    threads > 1 ? (" ; speed-up " + std::to_string(nsOne / ns) + " (target >= 5), plain " +
                                   std::to_string(plainOne / nsPlain))
                                      .c_str()
                                : "",
                    sink);
    }
    return 0;
}
