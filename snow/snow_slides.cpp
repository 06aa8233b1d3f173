#include "snow/snow_slides.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <utility>

#include "framework/rowteam.h"

namespace teval::snow {

void ComputeMaxDeposition(double** maxDep, double** zone, double** slope, int nrows, int ncols, double maxSlope,
                          double factor, double nodata) {
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == nodata) {
                maxDep[r][c] = nodata;
            } else if (slope[r][c] >= maxSlope) {
                maxDep[r][c] = 0;
            } else {
                maxDep[r][c] = std::max(0.0, (1 - slope[r][c] / maxSlope) * factor);
            }
        }
}

void ElevationOrder(double** zone, double** elevation, int nrows, int ncols, double nodata, std::vector<int>& rows,
                    std::vector<int>& cols) {
    struct Cell {
        double z;
        int64_t k;
        int r, c;
    };
    std::vector<Cell> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] != nodata)
                cells.push_back({elevation[r][c], static_cast<int64_t>(r - 1) * ncols + c, r, c});
    // a total order, so the result does not depend on the sort's stability
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        if (a.z != b.z) return a.z > b.z;
        return a.k > b.k;
    });
    rows.resize(cells.size());
    cols.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        rows[i] = cells[i].r;
        cols[i] = cells[i].c;
    }
}

namespace {

// Adds a to a store, keeping its liquid share; an empty store takes a as solid.
void Receive(double& total, double& solid, double& liquid, double a) {
    if (total <= 0) {
        liquid = 0;
        total = a;
        solid = a;
        return;
    }
    const double t = total + a;
    liquid = t * (liquid / total);
    solid = t - liquid;
    total = t;
}

// Keeps (1 - frac) of a store, with its liquid share.
void Reduce(double& total, double& solid, double& liquid, double frac) {
    const double t = total * (1 - frac);
    liquid = t * (liquid / total);
    solid = t - liquid;
    total = t;
}

}  // namespace

namespace {
constexpr int kDr[4] = {-1, 0, 0, 1};
constexpr int kDc[4] = {0, -1, 1, 0};
constexpr unsigned char kSteep = 16;
// a cell of the pass reads and writes a dozen grids out of row order, some 50 ns: a team pays from a
// few thousand cells
constexpr long long kParallelSlideCells = 2048;
}  // namespace

void PrepareSlidePlan(const SlideGrids& g, const std::vector<int>& rows, const std::vector<int>& cols, double minSlope,
                      SlidePlan& plan) {
    plan.rows = rows;
    plan.cols = cols;
    plan.flags.assign(rows.size(), 0);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const int r = rows[k], c = cols[k];
        const double zone = g.zone[r][c];
        unsigned char f = g.slope[r][c] >= minSlope ? kSteep : 0;
        for (int n = 0; n < 4; ++n) {
            const int rr = r + kDr[n], cc = c + kDc[n];
            if (rr < 1 || rr > g.nrows || cc < 1 || cc > g.ncols) continue;
            if (g.zone[rr][cc] == g.nodata || g.zone[rr][cc] != zone) continue;
            f = static_cast<unsigned char>(f | (1u << n));
        }
        plan.flags[k] = f;
    }
    // the zones' cells, each zone in elevation order; the largest zone first, so that no thread is
    // left with it at the end
    std::map<double, std::size_t> groupOf;
    std::vector<std::vector<int>> groups;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // a cell of no number has no neighbour: any group holds it (the nodata key is free)
        const double zone = g.zone[rows[k]][cols[k]];
        const auto [it, added] = groupOf.emplace(std::isnan(zone) ? g.nodata : zone, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(static_cast<int>(k));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const std::vector<int>& a, const std::vector<int>& b) { return a.size() > b.size(); });
    plan.byZone.clear();
    plan.inRowOrder.clear();
    plan.zoneStart.assign(1, 0);
    for (std::vector<int>& z : groups) {
        plan.byZone.insert(plan.byZone.end(), z.begin(), z.end());
        plan.zoneStart.push_back(plan.byZone.size());
        std::sort(z.begin(), z.end(), [&](int a, int b) {
            return std::make_pair(rows[static_cast<std::size_t>(a)], cols[static_cast<std::size_t>(a)]) <
                   std::make_pair(rows[static_cast<std::size_t>(b)], cols[static_cast<std::size_t>(b)]);
        });
        plan.inRowOrder.insert(plan.inRowOrder.end(), z.begin(), z.end());
    }
    std::size_t modelCells = 0;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
            if (g.zone[r][c] != g.nodata) ++modelCells;
    plan.wholeModel = modelCells == rows.size();
}

void SlidePass(const SlideGrids& g, const std::vector<int>& rows, const std::vector<int>& cols, double minSlope,
               double frac) {
    SlidePlan plan;
    PrepareSlidePlan(g, rows, cols, minSlope, plan);
    SlidePass(g, plan, frac);
}

void SlidePass(const SlideGrids& g, const SlidePlan& plan, double frac) {
    const double nd = g.nodata;
    const bool glacier = g.glacierShare && g.glacierTotal && g.glacierSolid && g.glacierLiquid;
    // tracer masses: per cell nt values in the work arrays, made before any thread starts
    const std::size_t nt = g.tracers ? g.tracers->mass.size() : 0;
    double* movingT = nullptr;
    double* depositedT = nullptr;
    if (nt > 0) {
        const std::size_t need = static_cast<std::size_t>(g.nrows + 1) * static_cast<std::size_t>(g.ncols + 1) * nt;
        g.tracers->moving.assign(need, 0.0);
        g.tracers->deposited.assign(need, 0.0);
        movingT = g.tracers->moving.data();
        depositedT = g.tracers->deposited.data();
    }
    auto at = [&](int r, int c) {
        return (static_cast<std::size_t>(r) * static_cast<std::size_t>(g.ncols + 1) + static_cast<std::size_t>(c)) * nt;
    };
    auto reset = [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            const double v = g.zone[r][c] == nd ? nd : 0.0;
            g.inputMass[r][c] = v;
            g.mobileMass[r][c] = v;
            g.deposition[r][c] = v;
            if (g.glacierInputMass) g.glacierInputMass[r][c] = v;
        }
    };
    auto share = [&](int r, int c) { return glacier ? std::clamp(g.glacierShare[r][c], 0.0, 1.0) : 0.0; };
    // a cell sets its snow in motion and hands it on to neighbours of its zone lower in the order
    auto slide = [&](std::size_t k) {
        const int r = plan.rows[k], c = plan.cols[k];
        const unsigned char flags = plan.flags[k];
        double w[4];
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            // nodata and negative fractions move nothing
            w[i] = (flags & (1u << i)) ? std::max(0.0, g.fraction[i][r][c]) : 0.0;
            sum += w[i];
        }
        if (sum > 0)
            for (double& x : w) x /= sum;
        const double t = g.total[r][c];
        const double tg = glacier ? g.glacierTotal[r][c] : 0.0;
        double input = 0;
        double* carried = nt > 0 ? movingT + at(r, c) : nullptr;  // tracer mass moving with "mobile"
        if ((t > 0 || tg > 0) && (flags & kSteep)) {
            const double gs = share(r, c);
            if (gs < 1 && t > 0) {
                input = t * frac * (1 - gs);
                Reduce(g.total[r][c], g.solid[r][c], g.liquid[r][c], frac);
                // the snow set in motion takes its share of the cell's tracers
                for (std::size_t j = 0; j < nt; ++j) {
                    double& m = g.tracers->mass[j][r][c];
                    const double out = m * frac;
                    m -= out;
                    carried[j] += out;
                }
            }
            if (glacier && tg > 0 && gs > 0) {
                input += tg * frac * gs;
                if (g.glacierInputMass) g.glacierInputMass[r][c] = tg * frac;
                Reduce(g.glacierTotal[r][c], g.glacierSolid[r][c], g.glacierLiquid[r][c], frac);
            }
        }
        g.inputMass[r][c] = input;
        const double mobile = input + g.mobileMass[r][c];
        if (!(sum > 0)) {
            g.mobileMass[r][c] = mobile;
            return;
        }
        g.mobileMass[r][c] = 0;
        for (int i = 0; i < 4; ++i) {
            const double move = w[i] * mobile;
            if (!(move > 0)) continue;
            const int rr = r + kDr[i], cc = c + kDc[i];
            const double before = g.deposition[rr][cc];
            const double d = before + move;
            // a nodata or negative capacity holds nothing: the whole arrival stays mobile
            const double cap = std::max(0.0, g.maxDeposition[rr][cc]);
            double kept = move;
            if (d > cap) {
                kept = cap - before;
                g.deposition[rr][cc] = cap;
                g.mobileMass[rr][cc] += d - cap;
            } else {
                g.deposition[rr][cc] = d;
            }
            if (nt > 0) {
                // the tracers go where the snow that carries them goes
                const double share = std::clamp(kept / move, 0.0, 1.0);
                double* dep = depositedT + at(rr, cc);
                double* mob = movingT + at(rr, cc);
                for (std::size_t j = 0; j < nt; ++j) {
                    const double x = w[i] * carried[j];
                    const double stays = x * share;
                    dep[j] += stays;
                    mob[j] += x - stays;
                }
            }
        }
        for (std::size_t j = 0; j < nt; ++j) carried[j] = 0;
    };
    // every cell takes what stayed with it; the cells are independent here
    auto receiveCell = [&](int r, int c) {
        if (g.zone[r][c] == nd) return;
        if (nt > 0) {
            const std::size_t k = at(r, c);
            for (std::size_t j = 0; j < nt; ++j) g.tracers->mass[j][r][c] += depositedT[k + j] + movingT[k + j];
        }
        const double a = g.deposition[r][c] + g.mobileMass[r][c];
        if (a == 0) return;
        const double gs = share(r, c);
        if (gs < 1) Receive(g.total[r][c], g.solid[r][c], g.liquid[r][c], a);
        if (glacier && gs > 0) Receive(g.glacierTotal[r][c], g.glacierSolid[r][c], g.glacierLiquid[r][c], a);
    };
    const std::size_t n = plan.rows.size();
    const int zones = static_cast<int>(plan.zoneStart.size()) - 1;
    const bool grouped = plan.wholeModel && zones >= 1 && plan.byZone.size() == n && plan.inRowOrder.size() == n &&
                         plan.zoneStart.back() == n;
    const int team = grouped && zones > 1 ? TeamSizeFor(static_cast<long long>(n), kParallelSlideCells) : 1;
    if (team <= 1) {
        for (int r = 1; r <= g.nrows; ++r) reset(r);
        for (std::size_t k = 0; k < n; ++k) slide(k);
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) receiveCell(r, c);
        return;
    }
    // a zone from start to end in one thread: its cells set to 0, slid in elevation order, filled
    auto zone = [&](std::size_t z) {
        const std::size_t from = plan.zoneStart[z], to = plan.zoneStart[z + 1];
        for (std::size_t i = from; i < to; ++i) {
            const auto k = static_cast<std::size_t>(plan.inRowOrder[i]);
            const int r = plan.rows[k], c = plan.cols[k];
            g.inputMass[r][c] = g.mobileMass[r][c] = g.deposition[r][c] = 0.0;
            if (g.glacierInputMass) g.glacierInputMass[r][c] = 0.0;
        }
        for (std::size_t i = from; i < to; ++i) slide(static_cast<std::size_t>(plan.byZone[i]));
        for (std::size_t i = from; i < to; ++i) {
            const auto k = static_cast<std::size_t>(plan.inRowOrder[i]);
            receiveCell(plan.rows[k], plan.cols[k]);
        }
    };
#pragma omp parallel num_threads(team)
    {
        // the cells outside the model (none of them in a zone's list) show nodata
#pragma omp for schedule(static) nowait
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                if (g.zone[r][c] != nd) continue;
                g.inputMass[r][c] = g.mobileMass[r][c] = g.deposition[r][c] = nd;
                if (g.glacierInputMass) g.glacierInputMass[r][c] = nd;
            }
#pragma omp for schedule(dynamic, 1)
        for (int z = 0; z < zones; ++z) zone(static_cast<std::size_t>(z));
    }
}

}  // namespace teval::snow
