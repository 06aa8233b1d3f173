// Overland flow of method 6: the water levels at the end of an inner step from repeated sweeps of an
// implicit balance on the four faces of every cell, with face conductances fixed at the start of the
// inner step; the discharges and velocities of the faces afterwards.
//
// A sweep updates the cells whose row and column sum to an even number first, then, after the halo
// exchange of the levels, the odd ones. A cell's balance reads only its four neighbours, which are of
// the other colour, so a sweep gives the same levels whatever the threads and processes.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "lateral/surfrout.h"
#include "lateral/surfrout_physics.h"

using teval::surfrout::EffectiveNeighbourLevel;
using teval::surfrout::kDumpValues;

namespace {
constexpr int kCloseAfterDump = 199;
// directions of the four faces: N, E, S, W
constexpr int kDr[4] = {-1, 0, 1, 0};
constexpr int kDc[4] = {0, 1, 0, -1};
// The larger of two level changes; a change that is not a number stays (the sweeps then end).
double LargerChange(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b); }
}  // namespace

void surfaceroutingclass::ComputeFaceConductances() {
    double** H = eHead->grid;
    double** K = eManning->grid;
    double** CX = eRoughX->grid;
    double** CY = eRoughY->grid;
    double** Z = elevation;
    double** zone = zoneGrid;
    const bool sameZoneOnly = method == 3;
    auto factor = [&](int r, int c) { return RiverCell(r, c) ? K[r][c] : K[r][c] * (H[r][c] - Z[r][c]); };
    // a neighbour that takes part in the exchange with (r, c)
    auto partner = [&](int r, int c, int rn, int cn) {
        if (rn > nrows || cn > ncols || zone[rn][cn] == nodata) return false;
        return !sameZoneOnly || zone[rn][cn] == zone[r][c];
    };
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) {
                CX[r][c] = CY[r][c] = 0;
                continue;
            }
            const bool east = partner(r, c, r, c + 1), south = partner(r, c, r + 1, c);
            double fO = factor(r, c);
            double fE = east ? factor(r, c + 1) : 0.0;
            double fS = south ? factor(r + 1, c) : 0.0;
            teval::surfrout::CompleteUpwind(fO, H[r][c], K[r][c], fE, east ? H[r][c + 1] : 0.0,
                                            east ? K[r][c + 1] : 0.0, true, east);
            if (south)
                teval::surfrout::CompleteUpwind(fO, H[r][c], K[r][c], fS, H[r + 1][c], K[r + 1][c], false, true);
            CX[r][c] = teval::surfrout::FaceConductance(fO, fE);
            CY[r][c] = teval::surfrout::FaceConductance(fO, fS);
        }
    });
}

// The balance of one land cell in a sweep: its faces, the neighbours' levels and the new level.
struct surfaceroutingclass::SweepRow {
    double raw[4] = {0, 0, 0, 0};  // the faces' conductances as computed: N (north neighbour's CY), E, S, W
    double c[4] = {0, 0, 0, 0};    // as they enter the balance
    double h[4] = {0, 0, 0, 0};    // effective neighbour levels
    double dx = 0, dy = 0;
};

void surfaceroutingclass::SweepColour(int colour, double dt, int iteration, std::vector<double>& rowMax) {
    double** H = eHead->grid;
    double** Hold = eHeadOld->grid;
    double** CX = eRoughX->grid;
    double** CY = eRoughY->grid;
    double** Z = elevation;
    const bool uniform = !cellSizeX;
    const double uniformStorage = cellsize * cellsize / dt;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols / 2;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        const int first = std::max(e.first, 1), last = std::min(e.last, ncols);
        double largest = rowMax[static_cast<std::size_t>(r - FirstRow)];
        bool notANumber = std::isnan(largest);
        // the rows beside: none beyond the grid (their faces are 0 or the own level stands in)
        const bool north = r > 1, south = r < nrows;
        const uint8_t* kind = KindRow(r);
        const uint8_t* kindN = north ? KindRow(r - 1) : kind;
        const uint8_t* kindS = south ? KindRow(r + 1) : kind;
        double* h = H[r];
        double* ho = Hold[r];
        const double* hN = north ? H[r - 1] : h;
        const double* hS = south ? H[r + 1] : h;
        const double* z = Z[r];
        const double* zN = north ? Z[r - 1] : z;
        const double* zS = south ? Z[r + 1] : z;
        const double* cx = CX[r];
        const double* cy = CY[r];
        const double* cyN = north ? CY[r - 1] : cy;
        const int c0 = first + ((r + first) % 2 == colour ? 0 : 1);
        // the cells inside the row on uniform cells: no branch on the cell, so that the loop runs in
        // vector registers; the first and last columns, non-uniform cells and dump mode (which reports
        // a cell's inputs) take the general form
        int from = c0, to = c0 - 2;
        if (uniform && !dumpMode && uniformStorage > 0 && std::isfinite(uniformStorage)) {
            from = c0 > 1 ? c0 : c0 + 2;
            to = last < ncols ? last : last - 1;
            if ((to - from) % 2 != 0) --to;
            const double* cyn = north ? cyN : zeroRow.data();
            const double* cyd = north ? cyN : cy;  // the weight of the north term (row 1: the own face)
            const double S = uniformStorage;
            int nan = 0;
            // the cells of one colour read only the other colour's levels: no dependence between them
#pragma omp simd reduction(max : largest) reduction(| : nan)
            for (int c = from; c <= to; c += 2) {
                const uint8_t k = kind[c];
                const double z0 = z[c], h0 = h[c], hold = ho[c];
                const double w0 = cyd[c], w1 = cx[c], w2 = cy[c], w3 = cx[c - 1];
                const bool anyFace = (cyn[c] > 0) | (w1 > 0) | (w2 > 0) | (w3 > 0);  // the faces as computed
                using teval::surfrout::EffectiveNeighbourLevelOnly;
                const double l0 = EffectiveNeighbourLevelOnly(h0, z0, hN[c], zN[c], (kindN[c] & kRiver) != 0);
                const double l1 = EffectiveNeighbourLevelOnly(h0, z0, h[c + 1], z[c + 1], (kind[c + 1] & kRiver) != 0);
                const double l2 = EffectiveNeighbourLevelOnly(h0, z0, hS[c], zS[c], (kindS[c] & kRiver) != 0);
                const double l3 = EffectiveNeighbourLevelOnly(h0, z0, h[c - 1], z[c - 1], (kind[c - 1] & kRiver) != 0);
                const double num = S * (hold - z0) + w0 * (l0 - z0) + w1 * (l1 - z0) + w2 * (l2 - z0) + w3 * (l3 - z0);
                const double level = z0 + num / (S + w0 + w1 + w2 + w3);  // S > 0
                const bool own = (k & kOwn) != 0, river = (k & kRiver) != 0;
                const bool land = own & !river & anyFace, ownRiver = own & river;
                h[c] = land ? level : (ownRiver ? z0 : h0);
                ho[c] = ownRiver ? z0 : hold;
                const double change = land ? std::fabs(level - h0) : 0.0;
                largest = change > largest ? change : largest;
                nan |= change != change;
            }
            notANumber = notANumber || nan != 0;
        }
        SweepRow b;
        for (int c = c0; c <= last; c += 2) {
            if (c >= from && c <= to) continue;  // done above
            const uint8_t k = kind[c];
            if (!(k & kOwn)) continue;
            const double z0 = z[c];
            if (k & kRiver) {
                h[c] = ho[c] = z0;
                continue;
            }
            // a cell without river, river data or not, balances its water as a land cell does
            b.raw[0] = north ? cyN[c] : 0.0;
            b.raw[1] = cx[c];
            b.raw[2] = cy[c];
            b.raw[3] = c > 1 ? cx[c - 1] : 0.0;
            if (!(b.raw[0] > 0 || b.raw[1] > 0 || b.raw[2] > 0 || b.raw[3] > 0)) continue;
            double ns = 1, ew = 1, storage = uniformStorage;
            if (!uniform) {
                b.dx = CellSizeX(r, c);
                b.dy = CellSizeY(r, c);
                ns = b.dx / b.dy;
                ew = b.dy / b.dx;
                storage = b.dx * b.dy / dt;
            }
            const double h0 = h[c];
            // the first row and column have no neighbour there: the own level with the own face, a
            // damping term that carries no water; beyond the last ones the faces are 0
            b.c[0] = north ? ns * b.raw[0] : cy[c];
            b.c[1] = ew * b.raw[1];
            b.c[2] = ns * b.raw[2];
            b.c[3] = c > 1 ? ew * b.raw[3] : cx[c];
            // beyond the grid the own cell stands in: its level is the own level
            const int ce = c < ncols ? c + 1 : c, cw = c > 1 ? c - 1 : c;
            using teval::surfrout::EffectiveNeighbourLevelOnly;
            b.h[0] = EffectiveNeighbourLevelOnly(h0, z0, hN[c], zN[c], (kindN[c] & kRiver) != 0);
            b.h[1] = EffectiveNeighbourLevelOnly(h0, z0, h[ce], z[ce], (kind[ce] & kRiver) != 0);
            b.h[2] = EffectiveNeighbourLevelOnly(h0, z0, hS[c], zS[c], (kindS[c] & kRiver) != 0);
            b.h[3] = EffectiveNeighbourLevelOnly(h0, z0, h[cw], z[cw], (kind[cw] & kRiver) != 0);
            const double level = teval::surfrout::HeadUpdate(storage, ho[c], b.c, b.h, z0);
            if (!std::isfinite(level) && dumpMode) {
                if (uniform) b.dx = b.dy = cellsize;
                double v[kDumpValues] = {};
                auto at = [&](double** g, int rn, int cn) {
                    return rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols && g[rn] ? g[rn][cn] : -9999.0;
                };
                auto five = [&](int p, double** g) {
                    v[p] = at(g, r, c);
                    for (int q = 0; q < 4; ++q) v[p + 1 + q] = at(g, r + kDr[q], c + kDc[q]);
                };
                v[0] = dt;
                v[1] = z0;
                v[2] = at(Z, r - 1, c);
                v[3] = at(Z, r, c + 1);
                v[4] = at(Z, r + 1, c);
                five(5, Z);
                five(10, CX);
                five(15, CY);
                five(20, riverDepth);
                five(25, riverWidth);
                five(30, H);
                v[35] = level;
                double sumC = 0, sumP = 0;
                for (int q = 0; q < 4; ++q) {
                    v[37 + q] = b.h[q];
                    v[42 + q] = b.c[q];
                    v[47 + q] = b.c[q] * b.h[q];
                    sumC += b.c[q];
                    sumP += b.c[q] * b.h[q];
                }
                v[51] = b.dx;
                v[52] = b.dy;
                v[53] = h0;
                v[54] = sumC;
                v[55] = sumP;
                v[56] = storage + sumC;
                DumpCell(r, c, dt, iteration, v);
            }
            h[c] = level;
            const double change = std::fabs(level - h0);
            largest = change > largest ? change : largest;
            notANumber = notANumber || change != change;
        }
        rowMax[static_cast<std::size_t>(r - FirstRow)] = notANumber ? std::nan("") : largest;
    });
}

double surfaceroutingclass::IterateHeads(int iteration, double dt) {
    if (method == 0 || LastRow < FirstRow) return 0;
    std::vector<double> rowMax(static_cast<std::size_t>(LastRow - FirstRow + 1), 0.0);
    SweepColour(0, dt, iteration, rowMax);
    ExchangeHalo(eHead->index, eHead->grid);
    SweepColour(1, dt, iteration, rowMax);
    if (dumpLedger.CloseClaimed()) ThrowCloseAfterDump();
    double largest = 0;
    for (double m : rowMax) largest = LargerChange(largest, m);
    return largest;
}

void surfaceroutingclass::DumpCell(int r, int c, double dt, int iteration, const double* values) {
    (void)dt;
    // with close-after-dump the first cell stops the run: the others of its sweep are not dumped
    if (closeAfterDump && !dumpLedger.ClaimClose()) return;
    const int64_t before = dumpLedger.Increase();
    if (!closeAfterDump && maxDumpFiles != 0 && before >= maxDumpFiles) return;
    char date[32];
    std::snprintf(date, sizeof date, "%04d%02d%02d%02d", static_cast<int>(CurrentDate.year),
                  static_cast<int>(CurrentDate.month), static_cast<int>(CurrentDate.day),
                  static_cast<int>(CurrentDate.hour));
    const std::string base = dumpLedger.UniqueBase("surfrout_dump_row_" + std::to_string(r) + "_col_" +
                                                   std::to_string(c) + "_iteration_" + std::to_string(iteration) +
                                                   "_" + date);
    {
        // one cell's lines at a time on standard output
        static std::mutex console;
        std::lock_guard<std::mutex> lock(console);
        std::cout << "NaN or Inf found for HEAD[" << r << "][" << c << "] (value: " << values[35] << ") in rank "
                  << Rank << "\nwriting dump file...\n";
        std::cout.flush();
    }
    std::string bytes;
    teval::AppendBytes(bytes, values, kDumpValues);
    teval::WriteDumpFile(msg, base + ".dmp", bytes);
}

void surfaceroutingclass::ThrowCloseAfterDump() {
    ThrowFatal(msg,
               "\n\n -------- command line option -closeAfterDump active! "
               "---------------------------------------------\n\n"
               " a dumpfile has been written and Teval aborts now.\n"
               "-------------------------------------------------------------\n\n",
               kCloseAfterDump);
}

void surfaceroutingclass::ApplyFluxes() {
    double** H = eHead->grid;
    double** CX = eRoughX->grid;
    double** CY = eRoughY->grid;
    double** Z = elevation;
    double** zone = zoneGrid;
    double*** Q = eFluxes->stack;
    double*** V = eVelocity->stack;
    double** Qg = eFluxes->grid;
    double** Vg = eVelocity->grid;
    const bool sameZoneOnly = method == 3;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    const int team = teval::TeamSize(cells);
    auto magnitude = [](double n, double s, double e, double w, double scale) {
        const double a = scale * (std::fabs(n) + std::fabs(s)), b = scale * (std::fabs(e) + std::fabs(w));
        return std::sqrt(a * a + b * b);
    };
    // land cells: discharges of the faces from the converged levels
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c) || RiverCell(r, c)) continue;
            double* q = Q[r][c];
            double* v = V[r][c];
            const double raw[4] = {r > 1 ? CY[r - 1][c] : 0.0, CX[r][c], CY[r][c], c > 1 ? CX[r][c - 1] : 0.0};
            if (!(raw[0] > 0 || raw[1] > 0 || raw[2] > 0 || raw[3] > 0)) {
                for (int l = 0; l <= 8; ++l) q[l] = v[l] = 0;
                Qg[r][c] = Vg[r][c] = 0;
                continue;
            }
            const double dx = CellSizeX(r, c), dy = CellSizeY(r, c);
            const double h0 = H[r][c], z0 = Z[r][c], d0 = h0 - z0;
            const double w[4] = {r > 1 ? dx / dy * raw[0] : CY[r][c], dy / dx * raw[1], dx / dy * raw[2],
                                 c > 1 ? dy / dx * raw[3] : CX[r][c]};
            double level[4], depth[4];
            bool edge[4];
            for (int k = 0; k < 4; ++k) {
                const int rn = r + kDr[k], cn = c + kDc[k];
                edge[k] = rn < 1 || rn > nrows || cn < 1 || cn > ncols;
                if (edge[k]) {
                    level[k] = h0;
                    depth[k] = d0;
                    continue;
                }
                const auto n = EffectiveNeighbourLevel(h0, z0, H[rn][cn], Z[rn][cn], RiverCell(rn, cn));
                level[k] = n.level;
                depth[k] = n.depth;
            }
            // positive towards the south and the east
            const double flow[4] = {edge[0] ? 0.0 : w[0] * dx * (level[0] - h0) / dy,
                                    w[1] * dy * (h0 - level[1]) / dx, w[2] * dx * (h0 - level[2]) / dy,
                                    edge[3] ? 0.0 : w[3] * dy * (level[3] - h0) / dx};
            const double width[4] = {dx, dy, dx, dy};
            for (int k = 0; k < 4; ++k) {
                const double mean = (d0 + depth[k]) / 2;
                q[2 * k + 1] = flow[k];
                v[2 * k + 1] = (w[k] == 0 || edge[k] || mean == 0) ? 0.0 : flow[k] / (width[k] * mean);
                q[2 * k + 2] = v[2 * k + 2] = 0;
            }
            q[0] = Qg[r][c] = magnitude(q[1], q[5], q[3], q[7], 0.5);
            v[0] = Vg[r][c] = magnitude(v[1], v[5], v[3], v[7], 0.5);
        }
    });
    ExchangeStackHalo(eFluxes->index, eFluxes->stack);
    ExchangeStackHalo(eVelocity->index, eVelocity->stack);
    // river cells: each face from the land cell on its other side (two river cells exchange nothing)
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c) || !RiverCell(r, c)) continue;
            double* q = Q[r][c];
            double* v = V[r][c];
            for (int k = 0; k < 4; ++k) {
                const int rn = r + kDr[k], cn = c + kDc[k];
                const int opposite = 2 * ((k + 2) % 4) + 1;
                double qf = 0, vf = 0;
                if (rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols && zoneGrid[rn][cn] != nodata &&
                    (!sameZoneOnly || zone[rn][cn] == zone[r][c]) && !RiverCell(rn, cn)) {
                    qf = Q[rn][cn][opposite];
                    vf = V[rn][cn][opposite];
                    if (qf == nodata) qf = 0;
                    if (vf == nodata) vf = 0;
                }
                q[2 * k + 1] = qf;
                v[2 * k + 1] = vf;
                q[2 * k + 2] = v[2 * k + 2] = 0;
            }
            q[0] = Qg[r][c] = magnitude(q[1], q[5], q[3], q[7], 1.0);
            v[0] = Vg[r][c] = magnitude(v[1], v[5], v[3], v[7], 1.0);
        }
    });
}
