// Velocities of the explicit overland flow: the Strickler coefficient of a cell's land use, the
// velocities and discharges towards its eight neighbours, the volumes a cell takes and gives in an
// inner step, and the longest stable inner step.
#include <algorithm>
#include <cmath>

#include "lateral/surfrout.h"
#include "lateral/surfrout_flowlaws.h"
#include "tables/landuse.h"

using namespace teval::surfrout;

// Gives the Strickler coefficient for one trial velocity v and depth y; s is the square root of
// the slope. Cultivation 1 derives it from the residue cover, 2 from the plant stems, and other
// values keep the table's K. All three pass through UsableStrickler at the end.
double surfaceroutingclass::Roughness(int row, int col, int landuseIndex, int cultivation, double v, double y,
                                      double RC, double s) {
    const LanduseTableEntry& e = (*LanduseTable)[static_cast<std::size_t>(landuseIndex)];
    const double K = e.GetSR_K_ST();
    double k = K;
    if (cultivation == 1) {
        ResidueCoefficients laminar, turbulent;
        e.GetSR_rough_coeff1(laminar.a, laminar.b, laminar.c);
        e.GetSR_rough_coeff2(turbulent.a, turbulent.b, turbulent.c);
        // the velocity iteration asks again and again with the same cover: its powers are kept
        struct Cover {
            double RC = -1, laminarB = 0, turbulentB = 0, laminar = 0, turbulent = 0;
        };
        // One copy per thread, so no lock is needed. The key is the cover and both exponents, the
        // only inputs of the powers; the a and c coefficients are read afresh on each call and
        // need no check.
        thread_local Cover kept;
        if (!(kept.RC == RC && kept.laminarB == laminar.b && kept.turbulentB == turbulent.b)) {
            kept = Cover{RC, laminar.b, turbulent.b, std::pow(100.0 * RC, laminar.b), std::pow(100.0 * RC, turbulent.b)};
        }
        k = ConservingStricklerOfCover(laminar, turbulent, K, v, y, kept.laminar, kept.turbulent);
    } else if (cultivation == 2) {
        StemField f;
        f.K = K;
        f.ax = e.GetSR_CropDistX();
        f.ay = e.GetSR_CropDistY();
        f.dragHigh = e.GetSR_C_WR();
        f.minDepth = cfg.cropDepth;
        f.wakeTolerance = cfg.aNLError;
        f.wakeSteps = cfg.aNLSteps;
        LanduseDayFault fault;
        f.diameter = e.ValueAtDate(LanduseParameter::StemDiameter, passDay, passMonth, passYear, landuseLayers,
                                   elevation[row][col], row, col, fault);
        if (fault) {
            // inside the cell pass the row keeps it for after the pass
            if (row < static_cast<int>(rowReports.size())) {
                // Only the row's first fault is kept. It is not thrown here because an exception
                // must not leave an OpenMP parallel region.
                if (!rowReports[static_cast<std::size_t>(row)].fault) rowReports[static_cast<std::size_t>(row)].fault = fault;
                return 0.001;
            }
            fault.Throw(msg);
        }
        k = NonconservingStrickler(f, v, y, s);
    }
    return UsableStrickler(k);
}

// Searches from the top layer down, and the first layer holding a value decides. If that value
// lies outside the table the result is 0, even if a lower layer has a valid one. With layer 3 at
// -9999 and layer 2 at 7, the result is 7.
int surfaceroutingclass::FindLanduse(int r, int c) const {
    // Entry 0 of the table is not a land use, so the valid indices run from 1 to size - 1.
    const int count = LanduseTable ? static_cast<int>(LanduseTable->size()) - 1 : 0;
    for (int l = landuseLayers; l >= 1; --l) {
        const double v = landuse[static_cast<std::size_t>(l)][r][c];
        if (v == -9999 || v == nodata) continue;
        const int k = static_cast<int>(v);
        return k >= 1 && k <= count ? k : 0;
    }
    return 0;
}

// Turns the shares in W, set by CellFlowWeights, into a velocity V[d] and a discharge Q[d] per
// direction. CellInflow of the neighbours later reads these discharges, so they must be complete
// for the whole grid before it runs.
void surfaceroutingclass::CellVelocities(int row, int col, int substep, int refresh, int kind) {
    double* W = eWeights->stack[row][col];
    double* V = eVelocity->stack[row][col];
    double* Q = eFluxes->stack[row][col];
    double& flux = eFluxes->grid[row][col];
    const int m = cfg.flowpathMethod;
    // the main direction's discharge stands for the cell
    auto finish = [&] {
        // V[0] holds the main direction; 0 means there is none, and Q[0] then keeps its value.
        const int main = static_cast<int>(V[0]);
        if (main >= 1 && main <= 8) Q[0] = Q[main];
        flux = Q[0];
    };
    // W[0] counts the directions whose share changed by no more than 0.01. If all 8 held, the old
    // velocities and discharges are reused, except in the first sub-step, in a refresh sub-step
    // and with method 5.
    if (W[0] == 8 && substep > 0 && substep != refresh && m != 5) {
        finish();
        return;
    }
    // the pass sizes the reports before its threads start; a call of its own sizes them here
    if (rowReports.size() <= static_cast<std::size_t>(row)) rowReports.resize(static_cast<std::size_t>(nrows) + 2);
    RowReport& report = rowReports[static_cast<std::size_t>(row)];
    const int lu = FindLanduse(row, col);
    if (lu == 0) {
        // no land use: no roughness, so no flow (the pass ends the run after it)
        if (report.missingCol == 0) report.missingCol = col;
        // Cleared explicitly, otherwise the neighbours would take in discharges left from an
        // earlier pass.
        for (int d = 1; d <= 8; ++d) V[d] = Q[d] = 0;
        Q[0] = 0;
        flux = 0;
        return;
    }
    const LanduseTableEntry& entry = (*LanduseTable)[static_cast<std::size_t>(lu)];
    const int cultivation = entry.GetSR_cultivation();
    double RC = 0.5;
    if (cultivation == 1 || cultivation == 2) {
        LanduseDayFault fault;
        RC = entry.ValueAtDate(LanduseParameter::ResidCovrg, passDay, passMonth, passYear, landuseLayers,
                               elevation[row][col], row, col, fault);
        if (fault && !report.fault) report.fault = fault;
    }
    flux = 0;
    Q[0] = 0;
    Surroundings s;
    Surround(row, col, s);
    const double h0 = eHead->grid[row][col];
    const double cs = cellsize, area = cs * cs, dtmax = cfg.maxSubstep, dtmin = cfg.minSubstep;
    const double K = entry.GetSR_K_ST(), H = cfg.concentrationFactor, tolerance = cfg.velocityError;
    const int limit = cfg.velocitySteps;
    const double critical = shearStress[row][col];
    const double S0 = s.z[0] + s.h[0];
    double lastA = 0;
    for (int d = 1; d <= 8; ++d) {
        const double wd = W[d];
        double v = 0, q = 0;
        if (wd > 0 && h0 > 0) {
            // The iteration divides by the velocity, so it needs a positive start; a direction
            // that flowed before starts from its last velocity.
            if (V[d] <= 0) V[d] = 0.1;
            const double Sd = s.z[d] + s.h[d];
            const double F = S0 - Sd, L = Diagonal(d) ? kDiagonal * cs : cs;
            double S = F / L;
            // a cell below its neighbour passes on what comes from the other side
            if (kind == 2 && s.z[0] <= Sd) {
                const int o = Opposite(d);
                // The slope is taken from the opposite neighbour across the cell, over two
                // lengths. With levels 10.4 opposite and 10.2 ahead and L = 10, it is 0.2 / 20 =
                // 0.01. Kind 2 guarantees that all eight neighbours exist.
                S = (s.z[o] + s.h[o] - Sd) / (2 * L);
            }
            const double root = S > 0 ? std::sqrt(S) : 0.0, u = L;
            const double A = 2 * area * wd * F / dtmax;
            lastA = A;
            if (m == 5) {
                v = KinematicVelocity(L, dtmin, h0, root);
                q = v * u * h0;
            } else {
                // The discharge to be routed is capped by the direction's share of the standing
                // water spread over the longest step: area 100, share 0.5, depth 0.01 and 60 s
                // give 0.5 / 60 = 0.0083.
                const double route = std::min(A, area * wd * h0 / dtmax);
                double y = 0, k = 0;
                v = V[d];
                // Depth and velocity depend on each other: y follows from the discharge at the
                // mean of the last two velocities, k from y, and the new v from y, k and the
                // slope. Passes end when v changes by no more than the tolerance or at the limit.
                // A second call continues from the velocity the first one found.
                auto iterate = [&](double concentration) {
                    double vOld = v;
                    for (int pass = 0; pass < limit && (pass == 0 || std::fabs(vOld - v) > tolerance); ++pass) {
                        const double vm = (v + vOld) / 2;
                        y = concentration * route / (vm * u);
                        k = Roughness(row, col, lu, cultivation, vm, y, RC, root);
                        vOld = v;
                        v = std::pow(y, 0.66667) * k * root;
                    }
                };
                iterate(1.0);
                // rills: the flow gathers in a part of the width where the shear stress erodes
                double Hc = 1;
                // Example: y = 0.01, a slope of 0.04 and k = K give 9815 * 0.01 * 0.04 = 3.9; a
                // critical value of 2 would then start rills. A concentration factor of 1 or less
                // switches them off.
                const double tau = 9815 * y * root * root * std::pow(k / K, 1.5);
                if (tau >= critical && H > 1) {
                    Hc = H;
                    iterate(Hc);
                }
                // y is the depth inside the rills, y / Hc the same water spread over the full
                // width, which cannot exceed h0. With Hc = 2, y = 0.03 and h0 = 0.01, 0.015 is too
                // much and y becomes 0.02. The depth is then fixed, and only v and k are iterated.
                if (y / Hc > h0) {
                    y = h0 * Hc;
                    k = Roughness(row, col, lu, cultivation, v, y, RC, root);
                    for (int pass = 0; pass < limit; ++pass) {
                        const double vNew = std::pow(y, 0.66667) * k * root;
                        const bool settled = std::fabs(v - vNew) <= tolerance;
                        v = vNew;
                        if (settled) break;
                        k = Roughness(row, col, lu, cultivation, v, y, RC, root);
                    }
                }
                if (y < 1e-4) v = y = 0;
                // The rills take up 1 / Hc of the width, hence the division: v = 0.2, u = 10, y =
                // 0.02 and Hc = 2 carry 0.02.
                q = v * u * y / Hc;
            }
            Q[0] += q;
        }
        V[d] = v;
        Q[d] = q;
        // Only the first bad direction of a row is recorded, with its values, so that later ones
        // do not overwrite where the trouble began.
        if (!report.nonFinite && !(std::isfinite(wd) && std::isfinite(v) && std::isfinite(q))) {
            report.nonFinite = true;
            report.col = col;
            report.direction = d;
            report.weight = wd;
            report.velocity = v;
            report.discharge = q;
        }
    }
    flux = Q[0];
    if (m != 5 && Q[0] > 0) {
        // no more than the cell can equalise with its neighbours or give within the longest step
        const double ratio = std::min(area * h0 / dtmax, lastA) / Q[0];
        // One factor for all directions keeps their proportions: a ratio of 0.5 turns 0.02 and
        // 0.04 into 0.01 and 0.02.
        if (ratio < 1) {
            double sum = 0;
            for (int d = 1; d <= 8; ++d)
                if (Q[d] > 0) {
                    Q[d] *= ratio;
                    sum += Q[d];
                }
            Q[0] = flux = sum;
        }
    }
    // Must follow the limiting, so that the cell's value is the reduced discharge of its main
    // direction.
    finish();
}

// Collects inflow by reading the neighbours and writes only to its own cell, so the order in which
// cells are handled does not matter. Results are amounts for the inner step dt.
void surfaceroutingclass::CellInflow(int row, int col, double dt) {
    const int n = static_cast<int>(tracers.size()) - 1;
    double*** F = eFluxes->stack;
    double inflow = 0;
    for (int t = 1; t <= n; ++t) tracerStatistics[static_cast<std::size_t>(t)].flux[row][col] = 0;
    for (int d = 1; d <= 8; ++d) {
        const int r = row + kNeighbourRow[d], c = col + kNeighbourCol[d];
        if (r < 1 || r > nrows || c < 1 || c > ncols || zoneGrid[r][c] == nodata) continue;
        // What the neighbour in direction d sends here is stored under its opposite direction: the
        // neighbour in direction 1 delivers through its direction 5.
        const double q = F[r][c][Opposite(d)];
        inflow += q;
        for (int t = 1; t <= n; ++t)
            tracerStatistics[static_cast<std::size_t>(t)].flux[row][col] +=
                q * tracerConcentration[static_cast<std::size_t>(t)][r][c];
    }
    for (int t = 1; t <= n; ++t) tracerStatistics[static_cast<std::size_t>(t)].flux[row][col] *= 1000.0 * dt;
    double outflow = 0;
    for (int d = 1; d <= 8; ++d) outflow += std::max(F[row][col][d], 0.0);
    qIn[row][col] = dt * inflow;
    qOut[row][col] = dt * outflow;
}

// The explicit counterpart of the search in StableSubstep, again for own cells only and 1e36 when
// nothing flows.
double surfaceroutingclass::ExplicitStableSubstep() const {
    double t = 1e36;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            const double* W = eWeights->stack[r][c];
            const double* V = eVelocity->stack[r][c];
            for (int d = 1; d <= 8; ++d)
                if (W[d] > 1e-4 && V[d] > 1e-5) t = std::min(t, cellsize / V[d]);
        }
    }
    return t;
}
