// Overland flow of method 6: the water levels at the end of an inner step from repeated sweeps of an
// implicit balance on the four faces of every cell, with face conductances fixed at the start of the
// inner step; the discharges and velocities of the faces afterwards.
//
// A sweep updates the cells whose row and column sum to an even number first, then, after the halo
// exchange of the levels, the odd ones. A cell's balance reads only its four neighbours, which are of
// the other colour, so a sweep gives the same levels whatever the threads and processes, and whatever
// the order within a colour: each thread takes its block of rows in one pass, the even cells of a row
// ahead of the odd ones of the row before it, so that the block's rows come from memory once a sweep.
#include <omp.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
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
// The rows a run of land cells two columns apart reads, from its first cell: levels, terrain and
// levels at the start of the inner step, the faces (the north ones of the row above), and the storage
// term's factor cell area / dt. Everything the cells' balances take is read from the grids, so that a
// sweep moves no more bytes than the grids hold: the faces of a row serve both colours.
struct RunRows {
    double* h;
    const double *hn, *hs, *z, *zn, *zs, *hold, *cx, *cy, *cyN;
    double storage;
};

// The balance of the cell at column c from the first: the general form's operations in its order. A
// neighbour whose bit (1 N, 2 E, 4 S, 8 W) is set in rivers is a river.
inline double RunLevel(const RunRows& q, int c, double& h0, unsigned rivers = 0) {
    using teval::surfrout::LandNeighbourLevel;
    const double z0 = q.z[c];
    h0 = q.h[c];
    const double w0 = q.cyN[c], w1 = q.cx[c], w2 = q.cy[c], w3 = q.cx[c - 1];
    const double l0 = rivers & 1 ? z0 : LandNeighbourLevel(h0, z0, q.hn[c], q.zn[c]);
    const double l1 = rivers & 2 ? z0 : LandNeighbourLevel(h0, z0, q.h[c + 1], q.z[c + 1]);
    const double l2 = rivers & 4 ? z0 : LandNeighbourLevel(h0, z0, q.hs[c], q.zs[c]);
    const double l3 = rivers & 8 ? z0 : LandNeighbourLevel(h0, z0, q.h[c - 1], q.z[c - 1]);
    const double num = q.storage * (q.hold[c] - z0) + w0 * (l0 - z0) + w1 * (l1 - z0) + w2 * (l2 - z0) + w3 * (l3 - z0);
    const double den = q.storage + w0 + w1 + w2 + w3;
    return z0 + num / den;
}

// Cells from..count-1 of a run, one by one.
void SweepRunCells(const RunRows& q, int from, int count, double& largest, int& notANumber) {
    for (int j = from; j < count; ++j) {
        double h0 = 0;
        const double level = RunLevel(q, 2 * j, h0);
        q.h[2 * j] = level;
        const double change = std::fabs(level - h0);
        largest = change > largest ? change : largest;
        notANumber |= change != change;
    }
}

// The vector forms below take RunLevel's operations in its order, the choices as masks: the same bits.
#if defined(__SSE2__)
inline __m128d LandNeighbourLevels(__m128d h0, __m128d z0, __m128d hn, __m128d zn) {
    const __m128d above = _mm_add_pd(h0, _mm_sub_pd(hn, zn));
    const __m128d other = _mm_max_pd(z0, hn);  // z0 > hn ? z0 : hn
    const __m128d higher = _mm_cmpgt_pd(zn, h0);
    return _mm_or_pd(_mm_and_pd(higher, above), _mm_andnot_pd(higher, other));
}
// columns x and x + 2 of a row
inline __m128d Two(const double* row, int x) { return _mm_unpacklo_pd(_mm_loadu_pd(row + x), _mm_loadu_pd(row + x + 2)); }

void SweepRunSse2(const RunRows& q, int count, double& largest, int& notANumber) {
    __m128d big = _mm_set1_pd(largest);
    __m128d nan = _mm_setzero_pd();
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d S = _mm_set1_pd(q.storage);
    const int pairs = count / 2 * 2;
    for (int j = 0; j < pairs; j += 2) {
        const int x = 2 * j;
        // columns x, x + 1 and x + 2, x + 3 of the own row: the cells and their eastern neighbours
        const __m128d h01 = _mm_loadu_pd(q.h + x), h23 = _mm_loadu_pd(q.h + x + 2);
        const __m128d z01 = _mm_loadu_pd(q.z + x), z23 = _mm_loadu_pd(q.z + x + 2);
        const __m128d h0 = _mm_unpacklo_pd(h01, h23), z0 = _mm_unpacklo_pd(z01, z23);
        const __m128d hE = _mm_unpackhi_pd(h01, h23), zE = _mm_unpackhi_pd(z01, z23);
        const __m128d cx01 = _mm_loadu_pd(q.cx + x), cx23 = _mm_loadu_pd(q.cx + x + 2);
        const __m128d w0 = Two(q.cyN, x), w1 = _mm_unpacklo_pd(cx01, cx23), w2 = Two(q.cy, x);
        const __m128d w3 = _mm_shuffle_pd(_mm_loadu_pd(q.cx + x - 1), cx01, 2);  // columns x - 1, x + 1
        const __m128d l0 = LandNeighbourLevels(h0, z0, Two(q.hn, x), Two(q.zn, x));
        const __m128d l1 = LandNeighbourLevels(h0, z0, hE, zE);
        const __m128d l2 = LandNeighbourLevels(h0, z0, Two(q.hs, x), Two(q.zs, x));
        const __m128d l3 = LandNeighbourLevels(h0, z0, _mm_shuffle_pd(_mm_loadu_pd(q.h + x - 1), h01, 2),
                                               _mm_shuffle_pd(_mm_loadu_pd(q.z + x - 1), z01, 2));
        __m128d num = _mm_mul_pd(S, _mm_sub_pd(Two(q.hold, x), z0));
        num = _mm_add_pd(num, _mm_mul_pd(w0, _mm_sub_pd(l0, z0)));
        num = _mm_add_pd(num, _mm_mul_pd(w1, _mm_sub_pd(l1, z0)));
        num = _mm_add_pd(num, _mm_mul_pd(w2, _mm_sub_pd(l2, z0)));
        num = _mm_add_pd(num, _mm_mul_pd(w3, _mm_sub_pd(l3, z0)));
        const __m128d den = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(S, w0), w1), w2), w3);
        const __m128d level = _mm_add_pd(z0, _mm_div_pd(num, den));
        _mm_storel_pd(q.h + x, level);
        _mm_storeh_pd(q.h + x + 2, level);
        const __m128d change = _mm_and_pd(_mm_sub_pd(level, h0), magnitude);
        big = _mm_max_pd(change, big);  // change > big ? change : big
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(change, change));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, big);
    largest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    notANumber |= _mm_movemask_pd(nan) != 0;
    SweepRunCells(q, pairs, count, largest, notANumber);
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TEVAL_SURFROUT_AVX 1
// Four cells at once where the processor has 256-bit vectors: the cells at columns x, x + 2, x + 4,
// x + 6 are taken in the order x, x + 4, x + 2, x + 6, in which two loads and one unpacking give them.
__attribute__((target("avx"))) inline __m256d LandNeighbourLevels4(__m256d h0, __m256d z0, __m256d hn, __m256d zn) {
    const __m256d above = _mm256_add_pd(h0, _mm256_sub_pd(hn, zn));
    const __m256d other = _mm256_max_pd(z0, hn);  // z0 > hn ? z0 : hn
    const __m256d higher = _mm256_cmp_pd(zn, h0, _CMP_GT_OQ);
    return _mm256_or_pd(_mm256_and_pd(higher, above), _mm256_andnot_pd(higher, other));
}
// columns x, x + 4, x + 2, x + 6 of a row
__attribute__((target("avx"))) inline __m256d Four(const double* row, int x) {
    return _mm256_unpacklo_pd(_mm256_loadu_pd(row + x), _mm256_loadu_pd(row + x + 4));
}

__attribute__((target("avx"))) void SweepRunAvx(const RunRows& q, int count, double& largest, int& notANumber) {
    __m256d big = _mm256_set1_pd(largest);
    __m256d nan = _mm256_setzero_pd();
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d S = _mm256_set1_pd(q.storage);
    const int groups = count / 4 * 4;
    for (int j = 0; j < groups; j += 4) {
        const int x = 2 * j;
        const __m256d h03 = _mm256_loadu_pd(q.h + x), h47 = _mm256_loadu_pd(q.h + x + 4);
        const __m256d z03 = _mm256_loadu_pd(q.z + x), z47 = _mm256_loadu_pd(q.z + x + 4);
        const __m256d h0 = _mm256_unpacklo_pd(h03, h47), z0 = _mm256_unpacklo_pd(z03, z47);
        const __m256d hE = _mm256_unpackhi_pd(h03, h47), zE = _mm256_unpackhi_pd(z03, z47);
        const __m256d w0 = Four(q.cyN, x), w1 = Four(q.cx, x), w2 = Four(q.cy, x), w3 = Four(q.cx, x - 1);
        const __m256d l0 = LandNeighbourLevels4(h0, z0, Four(q.hn, x), Four(q.zn, x));
        const __m256d l1 = LandNeighbourLevels4(h0, z0, hE, zE);
        const __m256d l2 = LandNeighbourLevels4(h0, z0, Four(q.hs, x), Four(q.zs, x));
        const __m256d l3 = LandNeighbourLevels4(h0, z0, Four(q.h, x - 1), Four(q.z, x - 1));
        __m256d num = _mm256_mul_pd(S, _mm256_sub_pd(Four(q.hold, x), z0));
        num = _mm256_add_pd(num, _mm256_mul_pd(w0, _mm256_sub_pd(l0, z0)));
        num = _mm256_add_pd(num, _mm256_mul_pd(w1, _mm256_sub_pd(l1, z0)));
        num = _mm256_add_pd(num, _mm256_mul_pd(w2, _mm256_sub_pd(l2, z0)));
        num = _mm256_add_pd(num, _mm256_mul_pd(w3, _mm256_sub_pd(l3, z0)));
        const __m256d den = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(S, w0), w1), w2), w3);
        const __m256d level = _mm256_add_pd(z0, _mm256_div_pd(num, den));
        const __m128d first = _mm256_castpd256_pd128(level), second = _mm256_extractf128_pd(level, 1);
        _mm_storel_pd(q.h + x, first);
        _mm_storeh_pd(q.h + x + 4, first);
        _mm_storel_pd(q.h + x + 2, second);
        _mm_storeh_pd(q.h + x + 6, second);
        const __m256d change = _mm256_and_pd(_mm256_sub_pd(level, h0), magnitude);
        big = _mm256_max_pd(change, big);  // change > big ? change : big
        nan = _mm256_or_pd(nan, _mm256_cmp_pd(change, change, _CMP_UNORD_Q));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, big);
    for (double l : lanes) largest = l > largest ? l : largest;
    notANumber |= _mm256_movemask_pd(nan) != 0;
    _mm256_zeroupper();  // the code after it knows only the narrow registers
    SweepRunCells(q, groups, count, largest, notANumber);
}

std::atomic<bool> wideVectors{true};
bool HasAvx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has && wideVectors.load(std::memory_order_relaxed);
}
#endif

// The new levels of a run; the largest change goes on, and whether one was not a number.
void SweepCells(const RunRows& q, int count, double& largest, int& notANumber) {
#if defined(TEVAL_SURFROUT_AVX)
    if (HasAvx()) return SweepRunAvx(q, count, largest, notANumber);
#endif
#if defined(__SSE2__)
    SweepRunSse2(q, count, largest, notANumber);
#else
    SweepRunCells(q, 0, count, largest, notANumber);
#endif
}
}  // namespace

void teval::surfrout::AllowWideVectors(bool allow) {
#if defined(TEVAL_SURFROUT_AVX)
    wideVectors.store(allow, std::memory_order_relaxed);
#else
    (void)allow;
#endif
}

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
        const double S = cellsize * cellsize / dt;
        const bool alikeAtAll = !cellSizeX && !dumpMode && S > 0 && std::isfinite(S);
        p.runs.resize(rows * 2);
        p.general.resize(rows * 2);
        p.nearRiver.resize(rows * 2);
        p.rivers.resize(rows * 2);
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
            int cellsWithWork = 0;
            for (int colour = 0; colour < 2; ++colour) {
                const std::size_t i = static_cast<std::size_t>(r - FirstRow) * 2 + static_cast<std::size_t>(colour);
                std::vector<SweepRun>& runs = p.runs[i];
                std::vector<int>& general = p.general[i];
                std::vector<CellBeside>& nearRiver = p.nearRiver[i];
                std::vector<int>& rivers = p.rivers[i];
                runs.clear();
                general.clear();
                nearRiver.clear();
                rivers.clear();
                for (int c = first + ((r + first) % 2 == colour ? 0 : 1); c <= last; c += 2) {
                    const uint8_t k = kind[c];
                    if (!(k & kOwn)) continue;
                    if (k & kRiver) {
                        rivers.push_back(c);
                        continue;
                    }
                    const double raw[4] = {north ? cyN[c] : 0.0, cx[c], cy[c], c > 1 ? cx[c - 1] : 0.0};
                    if (!(raw[0] > 0 || raw[1] > 0 || raw[2] > 0 || raw[3] > 0)) continue;  // no water moves
                    ++cellsWithWork;
                    // the denominator as the sweep forms it
                    const double den = S + raw[0] + raw[1] + raw[2] + raw[3];
                    const bool alike = alikeAtAll && north && south && c > 1 && c < ncols && den != 0;
                    const unsigned beside = (kindN[c] & kRiver ? 1u : 0u) | (kind[c + 1] & kRiver ? 2u : 0u) |
                                            (kindS[c] & kRiver ? 4u : 0u) | (kind[c - 1] & kRiver ? 8u : 0u);
                    if (!alike)
                        general.push_back(c);
                    else if (beside != 0)
                        nearRiver.push_back({c, beside});
                    else if (!runs.empty() && runs.back().column + 2 * runs.back().count == c)
                        ++runs.back().count;
                    else
                        runs.push_back({c, 1});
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
    const double* cx = CX[r];
    const double* cy = CY[r];
    const double* cyN = north ? CY[r - 1] : cy;
    // the cells of one colour read only the other colour's levels: no dependence between them
    double big = largest;  // kept in a register, not behind the reference
    int nan = notANumber;
    const double storage = cellsize * cellsize / dt;
    for (const SweepRun& run : p.runs[i]) {
        const int c = run.column;
        const RunRows q{h + c, hN + c, hS + c, z + c, zN + c, zS + c, ho + c, cx + c, cy + c, cyN + c, storage};
        SweepCells(q, run.count, big, nan);
    }
    // the cells off the runs after them, on rows the runs brought into the cache; a river keeps its
    // terrain as level, the water reaching it is the river's
    for (int c : p.rivers[i]) h[c] = ho[c] = z[c];
    if (!p.nearRiver[i].empty()) {
        const RunRows q{h, hN, hS, z, zN, zS, ho, cx, cy, cyN, storage};
        for (const CellBeside& cell : p.nearRiver[i]) {
            double h0 = 0;
            const double level = RunLevel(q, cell.column, h0, cell.rivers);
            h[cell.column] = level;
            const double change = std::fabs(level - h0);
            big = change > big ? change : big;
            nan |= change != change;
        }
    }
    const bool uniform = !cellSizeX;
    const double uniformStorage = cellsize * cellsize / dt;
    CellBalance b;
    for (int c : p.general[i]) {
        const double z0 = z[c];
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
        big = change > big ? change : big;
        nan |= change != change;
    }
    largest = big;
    notANumber = nan;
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
