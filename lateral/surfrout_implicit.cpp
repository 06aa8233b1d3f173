// Overland flow of method 6: the water levels at the end of an inner step from repeated sweeps of an
// implicit balance on the four faces of every cell, with face conductances fixed at the start of the
// inner step; the discharges and velocities of the faces afterwards.
//
// A sweep updates the cells whose row and column sum to an even number first, then, after the halo
// exchange of the levels, the odd ones. A cell's balance reads only its four neighbours, which are of
// the other colour, so a sweep gives the same levels whatever the threads and processes.
#include <omp.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    ++faceGeneration;
}

namespace {
// A run of land cells two columns apart that take the packed form: their constants (storage term,
// denominator, faces N, E, S, W) one after the other, their rows' levels and terrain at the first cell.
struct PackedRun {
    const double *st, *den, *w[4];
    double* h;
    const double *hn, *hs, *z, *zn, *zs;
};

// The balance of the run's cell j (column 2j from the first).
inline double PackedLevel(const PackedRun& q, int j, double& h0) {
    using teval::surfrout::LandNeighbourLevel;
    const int c = 2 * j;
    const double z0 = q.z[c];
    h0 = q.h[c];
    const double l0 = LandNeighbourLevel(h0, z0, q.hn[c], q.zn[c]);
    const double l1 = LandNeighbourLevel(h0, z0, q.h[c + 1], q.z[c + 1]);
    const double l2 = LandNeighbourLevel(h0, z0, q.hs[c], q.zs[c]);
    const double l3 = LandNeighbourLevel(h0, z0, q.h[c - 1], q.z[c - 1]);
    const double num = q.st[j] + q.w[0][j] * (l0 - z0) + q.w[1][j] * (l1 - z0) + q.w[2][j] * (l2 - z0) +
                       q.w[3][j] * (l3 - z0);
    return z0 + num / q.den[j];
}

#if defined(__SSE2__)
// The same for two cells at once: the same operations in the same order, the choices as masks.
inline __m128d LandNeighbourLevels(__m128d h0, __m128d z0, __m128d hn, __m128d zn) {
    const __m128d above = _mm_add_pd(h0, _mm_sub_pd(hn, zn));
    const __m128d other = _mm_max_pd(z0, hn);  // z0 > hn ? z0 : hn
    const __m128d higher = _mm_cmpgt_pd(zn, h0);
    return _mm_or_pd(_mm_and_pd(higher, above), _mm_andnot_pd(higher, other));
}
// Columns c and c + 2 of a row.
inline __m128d Pair(const double* row, int c) { return _mm_unpacklo_pd(_mm_loadu_pd(row + c), _mm_loadu_pd(row + c + 2)); }
#endif

// The new levels of a run; the largest change goes on, and whether one was not a number.
void SweepPackedRun(const PackedRun& q, int count, double& largest, int& notANumber) {
    int j = 0;
#if defined(__SSE2__)
    __m128d big = _mm_set1_pd(largest);
    __m128d nan = _mm_setzero_pd();
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    for (; j + 1 < count; j += 2) {
        const int c = 2 * j;
        // columns c, c + 1 and c + 2, c + 3 of the own row: the cells, the eastern neighbours
        const __m128d h01 = _mm_loadu_pd(q.h + c), h23 = _mm_loadu_pd(q.h + c + 2);
        const __m128d z01 = _mm_loadu_pd(q.z + c), z23 = _mm_loadu_pd(q.z + c + 2);
        const __m128d h0 = _mm_unpacklo_pd(h01, h23), z0 = _mm_unpacklo_pd(z01, z23);
        const __m128d hE = _mm_unpackhi_pd(h01, h23), zE = _mm_unpackhi_pd(z01, z23);
        // columns c - 1 and c + 1: the western neighbours
        const __m128d hW = _mm_shuffle_pd(_mm_loadu_pd(q.h + c - 1), h01, 2);
        const __m128d zW = _mm_shuffle_pd(_mm_loadu_pd(q.z + c - 1), z01, 2);
        const __m128d l0 = LandNeighbourLevels(h0, z0, Pair(q.hn, c), Pair(q.zn, c));
        const __m128d l1 = LandNeighbourLevels(h0, z0, hE, zE);
        const __m128d l2 = LandNeighbourLevels(h0, z0, Pair(q.hs, c), Pair(q.zs, c));
        const __m128d l3 = LandNeighbourLevels(h0, z0, hW, zW);
        __m128d num = _mm_loadu_pd(q.st + j);
        num = _mm_add_pd(num, _mm_mul_pd(_mm_loadu_pd(q.w[0] + j), _mm_sub_pd(l0, z0)));
        num = _mm_add_pd(num, _mm_mul_pd(_mm_loadu_pd(q.w[1] + j), _mm_sub_pd(l1, z0)));
        num = _mm_add_pd(num, _mm_mul_pd(_mm_loadu_pd(q.w[2] + j), _mm_sub_pd(l2, z0)));
        num = _mm_add_pd(num, _mm_mul_pd(_mm_loadu_pd(q.w[3] + j), _mm_sub_pd(l3, z0)));
        const __m128d level = _mm_add_pd(z0, _mm_div_pd(num, _mm_loadu_pd(q.den + j)));
        _mm_storel_pd(q.h + c, level);
        _mm_storeh_pd(q.h + c + 2, level);
        const __m128d change = _mm_and_pd(_mm_sub_pd(level, h0), magnitude);
        big = _mm_max_pd(change, big);  // change > big ? change : big
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(change, change));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, big);
    largest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    notANumber |= _mm_movemask_pd(nan) != 0;
#endif
    for (; j < count; ++j) {
        double h0 = 0;
        const double level = PackedLevel(q, j, h0);
        q.h[2 * j] = level;
        const double change = std::fabs(level - h0);
        largest = change > largest ? change : largest;
        notANumber |= change != change;
    }
}
}  // namespace

// The balance of one land cell in a sweep: its faces, the neighbours' levels and the new level.
struct surfaceroutingclass::CellBalance {
    double raw[4] = {0, 0, 0, 0};  // the faces' conductances as computed: N (north neighbour's CY), E, S, W
    double c[4] = {0, 0, 0, 0};    // as they enter the balance
    double h[4] = {0, 0, 0, 0};    // effective neighbour levels
    double dx = 0, dy = 0;
};

void surfaceroutingclass::PrepareSweeps(double dt) {
    SweepPlan& p = sweepPlan;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    const int team = teval::TeamSize(cells);
    const bool current = p.faces == faceGeneration && faceGeneration != 0 && p.dt == dt && p.dumpMode == dumpMode;
    const std::size_t rows = static_cast<std::size_t>(LastRow - FirstRow + 1);
    if (!current) {
        double** CX = eRoughX->grid;
        double** CY = eRoughY->grid;
        double** Hold = eHeadOld->grid;
        double** Z = elevation;
        const double S = cellsize * cellsize / dt;
        const bool packed = !cellSizeX && !dumpMode && S > 0 && std::isfinite(S);
        p.slot = static_cast<std::size_t>(ncols) / 2 + 1;
        p.coef.resize(rows * 2 * kCoefCount * p.slot);
        p.runs.resize(rows * 2);
        p.general.resize(rows * 2);
        p.rowWork.assign(rows, 0);
        teval::ForEachRowStatic(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            const int first = std::max(e.first, 1), last = std::min(e.last, ncols);
            const bool north = r > 1, south = r < nrows;
            const uint8_t* kind = KindRow(r);
            const uint8_t* kindN = north ? KindRow(r - 1) : kind;
            const uint8_t* kindS = south ? KindRow(r + 1) : kind;
            const double* cx = CX[r];
            const double* cy = CY[r];
            const double* cyN = north ? CY[r - 1] : cy;
            const double* hold = Hold[r];
            const double* z = Z[r];
            int cellsWithWork = 0;
            for (int colour = 0; colour < 2; ++colour) {
                const std::size_t i = static_cast<std::size_t>(r - FirstRow) * 2 + static_cast<std::size_t>(colour);
                std::vector<SweepRun>& runs = p.runs[i];
                std::vector<int>& general = p.general[i];
                runs.clear();
                general.clear();
                double* coef = p.coef.data() + i * kCoefCount * p.slot;
                std::size_t n = 0;
                for (int c = first + ((r + first) % 2 == colour ? 0 : 1); c <= last; c += 2) {
                    const uint8_t k = kind[c];
                    if (!(k & kOwn)) continue;
                    if (k & kRiver) {
                        general.push_back(c);
                        continue;
                    }
                    const double raw[4] = {north ? cyN[c] : 0.0, cx[c], cy[c], c > 1 ? cx[c - 1] : 0.0};
                    if (!(raw[0] > 0 || raw[1] > 0 || raw[2] > 0 || raw[3] > 0)) continue;  // no water moves
                    ++cellsWithWork;
                    // the same sums in the same order as the general form takes them
                    const double den = S + raw[0] + raw[1] + raw[2] + raw[3];
                    const bool alike = packed && north && south && c > 1 && c < ncols && den != 0 &&
                                       !((kindN[c] | kindS[c] | kind[c - 1] | kind[c + 1]) & kRiver);
                    if (!alike) {
                        general.push_back(c);
                        continue;
                    }
                    if (runs.empty() || runs.back().column + 2 * runs.back().count != c) runs.push_back({c, 0, n});
                    ++runs.back().count;
                    coef[kCoefStorage * p.slot + n] = S * (hold[c] - z[c]);
                    coef[kCoefDenominator * p.slot + n] = den;
                    for (int q = 0; q < 4; ++q) coef[(kCoefN + q) * p.slot + n] = raw[q];
                    ++n;
                }
            }
            p.rowWork[static_cast<std::size_t>(r - FirstRow)] = cellsWithWork;
        });
        p.faces = faceGeneration;
        p.dt = dt;
        p.dumpMode = dumpMode;
        p.team = 0;
    }
    if (p.team == team) return;
    // the rows dealt out to the threads in blocks of about equal work
    p.team = team;
    p.blocks.assign(static_cast<std::size_t>(team) + 1, LastRow + 1);
    long long total = 0;
    for (int w : p.rowWork) total += w + 1;  // a row without work still costs its visit
    long long done = 0;
    int t = 0;
    p.blocks[0] = FirstRow;
    for (int r = FirstRow; r <= LastRow && t + 1 < team; ++r) {
        done += p.rowWork[static_cast<std::size_t>(r - FirstRow)] + 1;
        while (t + 1 < team && done * team >= total * (t + 1)) p.blocks[static_cast<std::size_t>(++t)] = r + 1;
    }
}

void surfaceroutingclass::SweepRow(int r, int colour, double dt, int iteration, double& largest, int& notANumber) {
    const SweepPlan& p = sweepPlan;
    const std::size_t i = static_cast<std::size_t>(r - FirstRow) * 2 + static_cast<std::size_t>(colour);
    double** H = eHead->grid;
    double** Hold = eHeadOld->grid;
    double** CX = eRoughX->grid;
    double** CY = eRoughY->grid;
    double** Z = elevation;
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
    const double* coef = p.coef.data() + i * kCoefCount * p.slot;
    // the cells of one colour read only the other colour's levels: no dependence between them
    for (const SweepRun& run : p.runs[i]) {
        PackedRun q;
        q.st = coef + kCoefStorage * p.slot + run.offset;
        q.den = coef + kCoefDenominator * p.slot + run.offset;
        for (int f = 0; f < 4; ++f) q.w[f] = coef + (kCoefN + f) * p.slot + run.offset;
        q.h = h + run.column;
        q.hn = hN + run.column;
        q.hs = hS + run.column;
        q.z = z + run.column;
        q.zn = zN + run.column;
        q.zs = zS + run.column;
        SweepPackedRun(q, run.count, largest, notANumber);
    }
    const bool uniform = !cellSizeX;
    const double uniformStorage = cellsize * cellsize / dt;
    const double* cx = CX[r];
    const double* cy = CY[r];
    const double* cyN = north ? CY[r - 1] : cy;
    CellBalance b;
    for (int c : p.general[i]) {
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
            auto five = [&](int q0, double** g) {
                v[q0] = at(g, r, c);
                for (int q = 0; q < 4; ++q) v[q0 + 1 + q] = at(g, r + kDr[q], c + kDc[q]);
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
        notANumber |= change != change;
    }
}

double surfaceroutingclass::IterateHeads(int iteration, double dt) {
    if (method == 0 || LastRow < FirstRow) return 0;
    PrepareSweeps(dt);
    const std::vector<int>& blocks = sweepPlan.blocks;
    const int team = sweepPlan.team;
    // Each thread's block of rows in one pass: colour 0 of the block's first and last rows before any
    // colour 1 (the blocks beside read them), then row by row colour 0 of the next row before colour 1
    // of this one, which reads the rows beside. The same levels as two passes, the data read once.
    auto edges = [&](int t, double& largest, int& nan) {
        const int first = blocks[static_cast<std::size_t>(t)], last = blocks[static_cast<std::size_t>(t) + 1] - 1;
        if (last < first) return;
        SweepRow(first, 0, dt, iteration, largest, nan);
        if (last > first) SweepRow(last, 0, dt, iteration, largest, nan);
    };
    auto inside = [&](int t, double& largest, int& nan) {
        const int first = blocks[static_cast<std::size_t>(t)], last = blocks[static_cast<std::size_t>(t) + 1] - 1;
        for (int r = first; r <= last; ++r) {
            if (r + 1 < last) SweepRow(r + 1, 0, dt, iteration, largest, nan);
            SweepRow(r, 1, dt, iteration, largest, nan);
        }
    };
    double largest = 0;
    int nan = 0;
    if (team <= 1) {
        edges(0, largest, nan);
        ExchangeHalo(eHead->index, eHead->grid);
        inside(0, largest, nan);
    } else if (ProcessCount > 1) {
        // the halo exchange between the colours talks to the other processes from this thread only
#pragma omp parallel num_threads(team) reduction(max : largest) reduction(| : nan)
        for (int t = omp_get_thread_num(); t < team; t += omp_get_num_threads()) edges(t, largest, nan);
        ExchangeHalo(eHead->index, eHead->grid);
#pragma omp parallel num_threads(team) reduction(max : largest) reduction(| : nan)
        for (int t = omp_get_thread_num(); t < team; t += omp_get_num_threads()) inside(t, largest, nan);
    } else {
#pragma omp parallel num_threads(team) reduction(max : largest) reduction(| : nan)
        {
            for (int t = omp_get_thread_num(); t < team; t += omp_get_num_threads()) edges(t, largest, nan);
#pragma omp barrier
            for (int t = omp_get_thread_num(); t < team; t += omp_get_num_threads()) inside(t, largest, nan);
        }
    }
    if (dumpLedger.CloseClaimed()) ThrowCloseAfterDump();
    return nan != 0 ? std::nan("") : largest;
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
