// The groundwater model's head solvers on 1000 x 1000 cells of a confined layer with a well: one
// over-relaxation sweep (method 1, both colours) and one line-implicit pass (method 2) per call, in ns
// per cell on 1 and 8 threads, against an in-place 5-point SOR sweep over arrays of
// the same size measured in the same run (the textbook SOR sweep of a layer with conductances, a
// storage term and a source); the 8-thread speed-up of each, and the heap allocations of the passes
// after the first (none per row).
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow.h"
#include "tables/soiltable.h"

#include "bench/bench_allocations.h"
#include "bench/bench_grid.h"
#include "bench/bench_settings.h"

namespace {

constexpr int kN = 1000;
constexpr double kCell = 20;

struct Grid : BenchGrid {
    explicit Grid(double v) : BenchGrid(kN, v) {}
};

struct Basin {
    GridRegistry registry;
    std::vector<std::unique_ptr<Grid>> grids;
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(2);
    std::vector<RowExtent> extents = std::vector<RowExtent>(kN + 1, RowExtent{1, kN});
    std::vector<SoilTableEntry> soils = std::vector<SoilTableEntry>(2);
    std::unique_ptr<gwflowclass> m;

    double** Add(const std::string& name, double v) {
        grids.push_back(std::make_unique<Grid>(v));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = grids.back()->get();
        return grids.back()->get();
    }

    Basin(int method, const std::string& dir) {
        Add("zones", 1);
        Add("[elevation_model]", 100);
        Add("groundwater_recharge", 0);
        Add("groundwater_distance", -5);
        Add("soil_types", 1);
        Add("baseflow", 0);
        for (int l = 1; l <= 2; ++l) {
            const std::string n = std::to_string(l);
            Add("aquifer_thickness_" + n, 10);
            Add("gw_k_x_" + n, 1e-4);
            Add("gw_k_y_" + n, 1e-4);
            Add("gw_storage_coeff_" + n, l == 1 ? 0.1 : 1e-4);
            Add("gw_boundary_fix_h_" + n, -9999);
            double** q = Add("gw_boundary_fix_q_" + n, -9999);
            if (l == 2) q[kN / 2][kN / 2] = -1e-3 / (kCell * kCell);
        }
        Add("gw_kolmation_1", 0);
        soils[1].TotalDepth = 10;
        const std::string control = dir + "/bench_groundwater.ctl";
        std::FILE* f = std::fopen(control.c_str(), "w");
        std::fprintf(f,
                     "[groundwater_flow]\n1\n60\n%d method\n1 maxiter\n1e-10\n1 alpha\n0 sor\n0\n2 layers\n0 0\n"
                     "cp.txt\n0\n",
                     method);
        for (int l = 1; l <= 2; ++l) std::fprintf(f, "h%d\n0\nx%d\n0\ny%d\n0\nb%d\n0\n", l, l, l, l);
        std::fclose(f);
        SubModelSettings s;
        s.ControlFile = control;
        SquareOneZoneSettings(s, &registry, zoneIndex.data(), zones.data(), extents.data(), kN, kCell);
        s.SoilTable = &soils;
        s.OutputDirectory = dir + "/";
        int status = -1;
        m = std::make_unique<gwflowclass>(status, s);
        if (status != 0) std::fprintf(stderr, "set-up failed with %d\n", status);
        m->SetSubStepCount(4);
        m->SetFlag(1);
        m->StartStep(0, 1, 1, 1, 2020);
        m->Substep();  // transmissivities, leakage and the imposed heads in place
    }
};

// seconds of the best of `repeat` calls of f
template <typename F>
double Best(int repeat, F f) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The textbook in-place 5-point SOR sweep of a groundwater layer: per cell the conductances to its
// east and south neighbours (the west and north ones are the neighbours'), a storage term and a source;
// rows in parallel.
struct Reference {
    std::vector<double> h, cx, cy, s, q;
    Reference() {
        const std::size_t n = static_cast<std::size_t>(kN + 2) * (kN + 2);
        h.assign(n, 95.0);
        cx.assign(n, 1e-3);
        cy.assign(n, 1e-3);
        s.assign(n, 1e-4 * kCell * kCell / 900);
        q.assign(n, 0.0);
        for (std::size_t i = 0; i < static_cast<std::size_t>(kN + 2); ++i) {
            cx[i * (kN + 2)] = cx[i * (kN + 2) + kN] = 0;
            cy[i] = cy[static_cast<std::size_t>(kN) * (kN + 2) + i] = 0;
        }
        q[static_cast<std::size_t>(kN / 2) * (kN + 2) + kN / 2] = -1e-3;
    }
    double Sweep() {
        const int n = kN + 2;
        const double omega = 1.5;
        double change = 0;
#pragma omp parallel for schedule(runtime) reduction(max : change)
        for (int r = 1; r <= kN; ++r) {
            const std::size_t i0 = static_cast<std::size_t>(r) * n;
            double* row = h.data() + i0;
            const double *up = row - n, *down = row + n, *ex = cx.data() + i0, *sy = cy.data() + i0, *ny = sy - n,
                         *st = s.data() + i0, *src = q.data() + i0;
            for (int c = 1; c <= kN; ++c) {
                const double C = ex[c - 1] + ex[c] + ny[c] + sy[c] + st[c];
                const double v = (ex[c - 1] * row[c - 1] + ex[c] * row[c + 1] + ny[c] * up[c] + sy[c] * down[c] +
                                  st[c] * row[c] + src[c]) /
                                 C;
                const double d = v - row[c];
                change = std::max(change, std::fabs(d));
                row[c] += omega * d;
            }
        }
        return change;
    }
};

}  // namespace

int main() {
    const std::string dir = ".";
    const double cells = static_cast<double>(kN) * kN;
    Reference reference;
    Basin sor(1, dir), line(2, dir);
    std::printf("%d x %d cells (ns per cell; ratio to the 5-point SOR sweep of the same thread count)\n", kN, kN);
    double ref1 = 0, sor1 = 0, line1 = 0;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        const double ref = Best(5, [&] { reference.Sweep(); }) / cells * 1e9;
        const double m1 = Best(5, [&] { sor.m->SolveHeadsSOR(2); }) / cells * 1e9;
        const double m2 = Best(5, [&] { line.m->SolveHeadsOnePass(2); }) / cells * 1e9;
        const long long before = allocations.load();
        sor.m->SolveHeadsSOR(2);
        line.m->SolveHeadsOnePass(2);
        const long long allocated = allocations.load() - before;
        std::printf("%d thread%s: 5-point sweep %.2f, method 1 sweep %.2f (ratio %.2f), method 2 pass %.2f "
                    "(ratio %.2f); allocations of one sweep and one pass: %lld\n",
                    threads, threads > 1 ? "s" : "", ref, m1, m1 / ref, m2, m2 / ref, allocated);
        if (threads == 1) {
            ref1 = ref;
            sor1 = m1;
            line1 = m2;
        } else {
            std::printf("8-thread speed-up: 5-point sweep %.2f, method 1 %.2f, method 2 %.2f\n", ref1 / ref,
                        sor1 / m1, line1 / m2);
        }
    }
    return 0;
}
