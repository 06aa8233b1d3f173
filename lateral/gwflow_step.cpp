// Groundwater sub-step: leakage, the imposed top-layer heads, transmissivities, the two head solvers,
// flows, baseflow, balances and the tracer mixing.
//
// Both solvers give the same bits for any thread and process count: the over-relaxation sweep visits
// the two colours of a checkerboard one after the other (a cell of one colour reads only cells of the
// other), and a row that several processes share is solved whole by the lowest of them.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "lateral/gwflow.h"

namespace par = teval::parallel;
using teval::groundwater::RowCell;
using teval::groundwater::RowState;

namespace {
// Two processes may each solve rows for the other, so records and heads can travel between the
// same pair; the tags keep the two kinds of message apart.
constexpr int kRecordTag = 1, kHeadTag = 2;
}

void gwflowclass::ExchangeLayerHalo(int l, std::initializer_list<LayerGrid> grids) {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    for (LayerGrid g : grids) ExchangeHalo(L.index[g], nullptr);
}

// Without a glacier map the mask stays as it is. Otherwise the own cells are clamped to 0..1 and
// exchanged before the mask is updated, because the mask also covers the halo rows, whose usable
// bits the line solver reads for the north and south neighbours.
void gwflowclass::RefreshGlacier() {
    if (!glacier) return;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (OwnZoneCell(r, c)) glacier[r][c] = std::max(0.0, std::min(1.0, glacierSource[r][c]));
    ExchangeHalo(0, glacier);
    for (int r = haloFirst; r <= haloLast; ++r)
        for (int c = 1; c <= ncols; ++c) {
            unsigned char& m = cellMask[MaskIndex(r, c)];
            if (zoneGrid[r][c] == nodata) continue;
            const bool wet = glacier[r][c] < 1;
            // A neighbour's cell can be usable for the exchange of water but is not active here,
            // so it gets one bit where an own cell gets both. A fraction of 0.4 sets the bits; 1
            // clears them.
            const unsigned char bits = (m & kOwnZone) ? (kActive | kUsable) : kUsable;
            m = wet ? static_cast<unsigned char>(m | bits) : static_cast<unsigned char>(m & ~bits);
        }
}

// Runs one sub-step for all layers. The order matters: leakage uses the heads the previous
// sub-step left, PrepareLayer then shifts the head history, the transmissivities are frozen from
// the prepared heads, and the layers are solved one by one. Flows, baseflow and balances follow
// once all heads are final.
void gwflowclass::Substep() {
    if (method == 0) return;
    const int n = layerCount;
    RefreshGlacier();
    // leakage between the layers, fixed for the sub-step
    for (int l = 1; l < n; ++l) ComputeLeakage(l);
    // ComputeTransmissivities compares heads with the row to the south, which may belong to
    // another process, so the halos must be filled first.
    for (int l = 1; l <= n; ++l) {
        PrepareLayer(l);
        ExchangeLayerHalo(l, {kHead, kHeadOld, kHeadPrevStep});
    }
    ComputeTransmissivities();
    const bool logDue = LogLineDue();
    for (int l = 1; l <= n; ++l) {
        // The solvers read Ty of the row to the north, which is the interface shared with that
        // row, so the freshly computed values must reach the halo.
        ExchangeLayerHalo(l, {kFlowX, kFlowY, kTx, kTy});
        iterations = 0;
        relaxationSum = 0;
        relaxationCount = 0;
        double error = 0;
        if (solverMethod == 1) PrepareSor(l);
        for (;;) {
            ++iterations;
            ExchangeLayerHalo(l, {kHead});
            error = solverMethod == 1 ? SolveHeadsSOR(l) : SolveHeadsOnePass(l);
            // Every process has to see the same error; otherwise some would leave the loop while
            // others wait in the next exchange.
            error = par::AllReduceMaxDouble(error);
            // The limit is tested after a pass, so at least one pass runs. The line solver leaves
            // at the next test whatever its error is.
            if (iterations >= maxIterations) break;
            if (!(solverMethod == 1 && error > maxError)) break;
        }
        if (solverMethod == 1) FinishSor(l);
        lastError = error;
        // The call also sets the sum and maximum of this process, which the reductions below turn
        // into totals. It must therefore come before them, once per layer.
        const long count = CountOscillations(l);
        oscillationCount = static_cast<long>(par::AllReduceSumInt64(count));
        oscillationSum = par::AllReduceSumDouble(oscillationSum);
        oscillationMax = par::AllReduceMaxDouble(oscillationMax);
        if (logDue && msg) {
            const double mean = oscillationCount >= 1 ? oscillationSum / static_cast<double>(oscillationCount) : 0.0;
            const double relax = solverMethod == 1 ? RelaxationMean() : 1.0;
            *msg << "GWlevel " << l << ", MPI-rank " << Rank << ", Steps " << iterations << " err " << lastError
                 << ", SOR " << relax << ", osc. at " << oscillationCount << " points (av: " << mean << ", max "
                 << oscillationMax << ")"
                 << "[end-entry]";
        }
    }
    // The last pass changed heads after the latest exchange. ComputeFlows and VolumesOf read the
    // rows to the north and south, so the final heads are sent once more.
    for (int l = 1; l <= n; ++l) ExchangeLayerHalo(l, {kHead});
    ComputeFlows();
    for (int l = 1; l <= n; ++l) ExchangeLayerHalo(l, {kFlowX, kFlowY});
    ComputeBaseflow();
    // the tracer mixing reads the neighbours' concentrations of this sub-step's start in every layer
    for (std::size_t i = 1; i < tracers.size(); ++i)
        for (std::size_t l = 1; l < tracers[i].layers.size(); ++l)
            ExchangeHalo(tracers[i].layers[l].storageIndex, nullptr);
    // Mixing runs for all layers before anything is stored. A layer takes up water from the layers
    // above and below at their old concentrations; storing layer 1 straight away would let layer 2
    // mix with the new ones.
    for (int l = 1; l <= n; ++l) BalanceAndMixing(l);
    for (int l = 1; l <= n; ++l) StoreTracersAndNodata(l);
    RecordControlPoint();
}

// The key is the time of day in minutes plus the shift. With an interval of 6 and no shift, 06:00
// gives 360 and 360 % 360 = 0, so a line is due; 06:30 gives 390 and none. Hour 0 is left out,
// except with an interval of 1, which returns before this test.
bool gwflowclass::LogLineDue() const {
    if (omp_in_parallel() || MessageInterval <= 0) return false;
    if (MessageInterval == 1) return true;
    const int64_t key =
        60 * CurrentDate.hour + static_cast<int64_t>(std::trunc(static_cast<double>(CurrentDate.minute) + 60 * IntervalEndShift));
    return key % (60 * static_cast<int64_t>(MessageInterval)) == 0 && CurrentDate.hour != 0;
}

// The result is kept in the upper layer's grid, and both layers read that one value with opposite
// signs (see SourceOf and VolumesOf). What one layer gains the other therefore loses exactly. It
// needs layer l + 1, so l must stay below layerCount.
void gwflowclass::ComputeLeakage(int l) {
    const AquiferLayer& U = layers[static_cast<std::size_t>(l)];
    const AquiferLayer& D = layers[static_cast<std::size_t>(l) + 1];
    double** leak = U.grid[kLeakage];
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols),
                      [&](int r) {
                          for (int c = 1; c <= ncols; ++c) {
                              if (!OwnZoneCell(r, c)) continue;
                              if (Glacier(r, c) >= 1) {
                                  leak[r][c] = 0;
                                  continue;
                              }
                              // An unset coefficient counts as a tight layer. As elsewhere here, a
                              // value is valid when it lies above nodata.
                              const double kc = U.kolmation[r][c] > nodata ? U.kolmation[r][c] : 0.0;
                              leak[r][c] = teval::groundwater::Leakage(U.grid[kHead][r][c], D.grid[kHead][r][c],
                                                                      D.grid[kTop][r][c], kc);
                          }
                      });
}

// Starts the sub-step for one layer: shifts the head history, imposes the soil's groundwater table
// on layer 1 and applies one step of radioactive decay to the stored concentrations of active
// cells.
void gwflowclass::PrepareLayer(int l) {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    double **h = L.grid[kHead], **h0 = L.grid[kHeadOld], **h00 = L.grid[kHeadPrevStep], **hp = L.grid[kHeadPrevIter];
    std::vector<double**> decaying;
    // This loop and the next one apply the same filter in the same order, so decaying[k] and
    // factors[k] belong to the same tracer.
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i].radioactive) decaying.push_back(tracers[i].layers[static_cast<std::size_t>(l)].storage);
    std::vector<double> factors;
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i].radioactive) factors.push_back(tracers[i].decay);
    teval::ForEachRow(
        FirstRow, LastRow, teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols), [&](int r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!ActiveCell(r, c)) continue;
                // h0 still holds the start of the previous sub-step here. It must be saved before
                // it is overwritten below, because CountOscillations compares the two latest
                // changes.
                h00[r][c] = h0[r][c];
                double H = h[r][c];
                // A missing map is passed as -1, which ImposedHead reads as no ponds or no
                // silting-up water.
                if (l == 1 && elevation[r][c] > nodata && distance[r][c] > nodata)
                    H = teval::groundwater::ImposedHead(elevation[r][c], distance[r][c], pond ? pond[r][c] : -1.0,
                                                        siltingUp ? siltingUp[r][c] : -1.0);
                h[r][c] = H;
                hp[r][c] = H;
                // The current and the old head start out equal. RowCellOf relies on this: its
                // storage term works on the change from h, which must be the head at the start of
                // the sub-step.
                h0[r][c] = H;
                for (std::size_t k = 0; k < decaying.size(); ++k) decaying[k][r][c] *= factors[k];
            }
        });
}

// Works in two passes per layer: first the value of each cell, then, after a halo exchange, the
// value of each interface. cellTx and cellTy are reused by the next layer, so both passes have to
// stay inside the same turn of the loop.
void gwflowclass::ComputeTransmissivities() {
    const double nd = nodata;
    const long long work = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    const int team = teval::TeamSize(work);
    for (int l = 1; l <= layerCount; ++l) {
        const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        double **h = L.grid[kHead], **top = L.grid[kTop], **Tx = L.grid[kTx], **Ty = L.grid[kTy];
        teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnZoneCell(r, c)) continue;
                double tx = 0, ty = 0;
                const double b = L.thickness[r][c];
                // Any ice at all gives a transmissivity of 0 here, while a cell stays active until
                // it is fully covered. A cell with a fraction of 0.4 thus still stores water and
                // leaks, but exchanges none sideways.
                if (Glacier(r, c) <= 0 && h[r][c] > nd && top[r][c] > nd && b > nd) {
                    double unconfined = b;
                    // Frozen ground takes away from the top of the conducting depth: a thickness
                    // of 5 with 1 m frozen and a scaling of 1 leaves 4. With the head 1 m below
                    // the top, CellTransmissivity then gives k * (-1 + 4) = 3 k.
                    if (l == 1 && frozen && frozen[r][c] > nd)
                        unconfined = std::max(0.0, b - frozen[r][c] * frozenDepthScaling);
                    if (L.kx[r][c] > nd)
                        tx = teval::groundwater::CellTransmissivity(L.kx[r][c], h[r][c], top[r][c], b, unconfined);
                    if (L.ky[r][c] > nd)
                        ty = teval::groundwater::CellTransmissivity(L.ky[r][c], h[r][c], top[r][c], b, unconfined);
                }
                cellTx[r][c] = tx;
                cellTy[r][c] = ty;
            }
        });
        ExchangeHalo(0, cellTx);
        ExchangeHalo(0, cellTy);
        // An interface is closed towards cells outside the zones, across zone borders with method
        // 3, and where either side carries ice.
        auto closed = [&](int r, int c, int rr, int cc) {
            if (zoneGrid[rr][cc] == nd) return true;
            if (method == 3 && zoneGrid[rr][cc] != zoneGrid[r][c]) return true;
            return Glacier(r, c) > 0 || Glacier(rr, cc) > 0;
        };
        teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnZoneCell(r, c)) continue;
                if (!ActiveCell(r, c)) {
                    Tx[r][c] = Ty[r][c] = 0;
                    continue;
                }
                auto valueOf = [](double** k, int rr, int cc) { return k[rr][cc]; };
                // Tx[r][c] is the interface to the east of the cell and Ty[r][c] the one to the
                // south. The west and north interfaces are therefore read from column c - 1 and
                // row r - 1, and both sides see the same number.
                if (c == ncols || closed(r, c, r, c + 1))
                    Tx[r][c] = 0;
                else
                    Tx[r][c] = teval::groundwater::InterfaceTransmissivity(cellTx[r][c], cellTx[r][c + 1], h[r][c],
                                                                          h[r][c + 1], valueOf(L.kx, r, c),
                                                                          valueOf(L.kx, r, c + 1));
                if (r == nrows || closed(r, c, r + 1, c))
                    Ty[r][c] = 0;
                else
                    Ty[r][c] = teval::groundwater::InterfaceTransmissivity(cellTy[r][c], cellTy[r + 1][c], h[r][c],
                                                                          h[r + 1][c], valueOf(L.ky, r, c),
                                                                          valueOf(L.ky, r + 1, c));
            }
        });
    }
}

// ---- method 1 --------------------------------------------------------------------------------------

void gwflowclass::PrepareSor(int l) {
    // Folds all that stays constant during the iterations into five numbers per cell, so that a
    // sweep computes H = wn*hn + ws*hs + ww*hw + we*he + K. It is the balance of SorHead with the
    // old-time parts gathered in K. It must run after the transmissivities and before the first
    // sweep of the layer.
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    double **h = L.grid[kHead], **h0 = L.grid[kHeadOld], **h00 = L.grid[kHeadPrevStep], **hp = L.grid[kHeadPrevIter];
    double** top = L.grid[kTop];
    const double dt = SubStepSeconds(), nd = nodata, a = alpha;
    const int team = teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols);
    // fixed heads first, in all three head grids, so that their neighbours start from them
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        for (int c = 1; c <= ncols; ++c)
            if (ActiveCell(r, c) && L.fixHead[r][c] > nd) h[r][c] = h0[r][c] = h00[r][c] = L.fixHead[r][c];
    });
    // The fixed heads were just written over the heads exchanged earlier. The old heads of the
    // halo rows enter K below, so they have to be current as well.
    ExchangeLayerHalo(l, {kHead, kHeadOld, kHeadPrevStep});
    // Each row has two halves, one per colour, of ncols / 2 + 1 slots: 10 columns take 12 slots. A
    // sweep then reads its colour's coefficients one after the other in memory.
    const std::size_t slots = static_cast<std::size_t>(LastRow - FirstRow + 1) * 2 * (static_cast<std::size_t>(ncols) / 2 + 1);
    if (sorCoefficients.size() < slots) {
        sorCoefficients.resize(slots);
        sorPrevious.resize(slots);
    }
    if (sorWells.size() < static_cast<std::size_t>(nrows) + 2) sorWells.resize(static_cast<std::size_t>(nrows) + 2);
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        const LayerRow w = RowOf(l, r);
        const double *S1r = layers[1].storage[r], *topr = top[r];
        std::vector<SorWell>& wells = sorWells[static_cast<std::size_t>(r)];
        wells.clear();
        for (int c = 1; c <= ncols; ++c) {
            const std::size_t slot = SorSlot(r, c);
            SorCoefficients& k = sorCoefficients[slot];
            // A div of 0 marks a cell the sweeps pass over: inactive cells, fixed heads and cells
            // without a usable denominator leave the loop with it.
            k = SorCoefficients{};
            sorPrevious[slot] = 0;
            if (!ActiveCell(r, c) || w.fixH[c] > nd) continue;
            const double dx = w.sx ? w.sx[c] : cellsize, dy = w.sy ? w.sy[c] : cellsize, start = w.h0[c];
            // North and south conductances scale with dx / dy, west and east ones with dy / dx; in
            // square cells both factors are 1. South and east need no border test because Ty of
            // the last row and Tx of the last column are 0.
            const double cn = w.north ? (dx / dy) * w.Tyn[c] : 0.0, cs = (dx / dy) * w.Ty[c];
            const double cw = c > 1 ? (dy / dx) * w.Tx[c - 1] : 0.0, ce = (dy / dx) * w.Tx[c];
            const double C = cn + cs + cw + ce;
            const double S = w.S[c] > nd ? w.S[c] : 0.0, S1 = S1r[c] > nd ? S1r[c] : 0.0;
            const double Seff = teval::groundwater::SolverStorage(S, S1, start, topr[c]);
            const double A = dx * dy;
            const double denominator = a * C + Seff * A / dt;
            // without storage and conductance the head is kept
            if (!(denominator != 0) || !std::isfinite(denominator)) continue;
            double old = 0;
            // The test on the weight also guards the access: at the grid's border the weight is 0
            // and no neighbour is read.
            if (cn != 0) old += cn * h0[r - 1][c];
            if (cs != 0) old += cs * h0[r + 1][c];
            if (cw != 0) old += cw * w.h0[c - 1];
            if (ce != 0) old += ce * w.h0[c + 1];
            const double q = SourceOf(w, c) + Seff * start / dt;
            k.wn = a * cn / denominator;
            k.ws = a * cs / denominator;
            k.ww = a * cw / denominator;
            k.we = a * ce / denominator;
            // Each weight carries the factor a for the new heads, so the old heads come in here
            // with 1 - a. With a = 1 the term vanishes and K is A * q / denominator.
            k.K = ((1 - a) * (old - start * C) + A * q) / denominator;
            sorPrevious[slot] = hp[r][c];
            // The change of a cell is multiplied by this factor in the error. In a confined cell a
            // change of 0.05 counts as 0.01, so the iteration may stop earlier there.
            k.div = start >= topr[c] ? 0.2 : 1.0;
            // a well below the top layer draws the head at most to the layer's bottom; where that is
            // unknown it takes nothing
            if (w.limitWells && w.fixQ[c] > nd && w.fixQ[c] < 0) {
                // The share is the part of K that stems from the well, below 0. Taking it off K or
                // H gives the head the cell would have without the well.
                const double share = A * w.fixQ[c] / denominator, bottom = BottomOf(w, c);
                if (std::isfinite(bottom)) {
                    wells.push_back(SorWell{c, slot, share, bottom});
                    // the sweep leaves the cell's change out of its error: it is the limited one
                    k.div = -k.div;
                } else {
                    k.K -= share;
                }
            }
        }
    });
}

// Corrects the well cells after the half-sweep of their colour and adds their changes to the row
// errors. It must run before the other colour is swept, since that one reads the corrected heads.
void gwflowclass::LimitSorWells(int l, int colour) {
    double** h = layers[static_cast<std::size_t>(l)].grid[kHead];
    for (int r = FirstRow; r <= LastRow; ++r) {
        const std::vector<SorWell>& wells = sorWells[static_cast<std::size_t>(r)];
        if (wells.empty()) continue;
        double* hr = h[r];
        const double* hn = r > 1 ? h[r - 1] : hr;
        const double* hs = r < nrows ? h[r + 1] : hr;
        double& err = rowError[static_cast<std::size_t>(r)];
        for (const SorWell& well : wells) {
            const int c = well.c;
            if (((r + c) & 1) != colour) continue;
            // the cell value of this half-sweep (its neighbours are of the other colour); below the
            // bottom, the head the well leaves at the bottom, or the one below it without the well
            const SorCoefficients& x = sorCoefficients[well.slot];
            const double H = x.wn * hn[c] + x.ws * hs[c] + x.ww * hr[c - 1] + x.we * hr[std::min(c + 1, ncols)] + x.K;
            // The sweep has just stored the head before its update here, so F is the value the
            // change has to be measured from.
            const double F = sorPrevious[well.slot];
            double change = H - F;
            if (hr[c] < well.bottom) {
                // With a bottom at 5 and H = 4.8, a share of -0.5 gives 5.3 without the well, so
                // the head stays at 5. A share of -0.1 gives 4.9: the cell sinks below the bottom
                // even without the well.
                hr[c] = std::min(H - well.well, well.bottom);
                change = hr[c] - F;
            }
            // div is negative for these cells, hence the minus.
            err = std::max(err, std::fabs(change) * -x.div);
        }
    }
}

// Writes the packed heads from before the last sweep back into the layer's grid; cells the sweeps
// passed over keep what they had.
void gwflowclass::FinishSor(int l) {
    double** hp = layers[static_cast<std::size_t>(l)].grid[kHeadPrevIter];
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const std::size_t slot = SorSlot(r, c);
            if (sorCoefficients[slot].div != 0) hp[r][c] = sorPrevious[slot];
        }
}

// One iteration: both colours of the checkerboard in turn, then the largest weighted change.
// Errors and relaxation sums are gathered per row and added up in row order at the end, so the
// rounding does not depend on how the rows were shared among the threads.
double gwflowclass::SolveHeadsSOR(int l) {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    double** h = L.grid[kHead];
    const std::size_t half = static_cast<std::size_t>(ncols) / 2 + 1;
    const int team = teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols);
    // Four blocks per thread, cut by the number of columns in each row, even out rows of unequal
    // length. They are built again when the number of blocks changes.
    const int blocks = team > 1 ? 4 * team : 1;
    if (sorBlocks.size() != static_cast<std::size_t>(blocks) + 1)
        sorBlocks = teval::BalancedRowBlocks(FirstRow, LastRow, blocks, [&](int r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            return std::max(0, std::min(e.last, ncols) - std::max(1, e.first) + 1);
        });
    for (int r = FirstRow; r <= LastRow; ++r) {
        rowError[static_cast<std::size_t>(r)] = 0;
        rowRelaxSum[static_cast<std::size_t>(r)] = 0;
        rowRelaxCount[static_cast<std::size_t>(r)] = 0;
    }
    for (int colour = 0; colour < 2; ++colour) {
        // The second colour reads the new heads of the first, also those in the neighbouring
        // processes' rows. The first colour works with the exchange Substep made before the call.
        if (colour == 1) ExchangeHalo(L.index[kHead], nullptr);
        teval::ForEachRowBlock(sorBlocks, team, [&](int r) {
            double err = rowError[static_cast<std::size_t>(r)], relax = rowRelaxSum[static_cast<std::size_t>(r)];
            long relaxCount = rowRelaxCount[static_cast<std::size_t>(r)];
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            int c = std::max(1, e.first);
            // In row 3 colour 0 starts at column 1 (3 + 1 is even) and colour 1 at column 2; steps
            // of 2 then stay on the colour.
            if (((r + c) & 1) != colour) ++c;
            const int last = std::min(e.last, ncols);
            double* hr = h[r];
            // a missing neighbour row stands in for itself: its weight is 0
            const double* hn = r > 1 ? h[r - 1] : hr;
            const double* hs = r < nrows ? h[r + 1] : hr;
            const std::size_t row0 = static_cast<std::size_t>(r - FirstRow) * 2 * half + static_cast<std::size_t>(colour) * half;
            const SorCoefficients* k = &sorCoefficients[row0];
            double* previous = &sorPrevious[row0];
            for (; c <= last; c += 2) {
                // Columns 1, 3, 5 map to 0, 1, 2 and columns 2, 4, 6 to 1, 2, 3, so c / 2 is
                // unique within a colour. The order must match SorSlot, through which PrepareSor
                // filled the arrays.
                const SorCoefficients& x = k[c / 2];
                if (x.div == 0) continue;
                const double F = hr[c];
                const double H = x.wn * hn[c] + x.ws * hs[c] + x.ww * hr[c - 1] + x.we * hr[std::min(c + 1, ncols)] + x.K;
                const double d = H - F;
                err = std::max(err, std::fabs(d) * x.div);
                if (adaptive) {
                    // The factor needs the head before the previous update, so previous is
                    // overwritten only after it has been used.
                    const double w = teval::groundwater::AdaptiveRelaxation(d, F, previous[c / 2]);
                    hr[c] = F + w * d;
                    relax += w;
                    ++relaxCount;
                } else {
                    hr[c] = F + sorParameter * d;
                }
                previous[c / 2] = F;
            }
            rowError[static_cast<std::size_t>(r)] = err;
            rowRelaxSum[static_cast<std::size_t>(r)] = relax;
            rowRelaxCount[static_cast<std::size_t>(r)] = relaxCount;
        });
        LimitSorWells(l, colour);
    }
    double error = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        error = std::max(error, rowError[static_cast<std::size_t>(r)]);
        // The relaxation sums run on over all iterations of a layer; Substep sets them to 0 before
        // the first.
        relaxationSum += rowRelaxSum[static_cast<std::size_t>(r)];
        relaxationCount += rowRelaxCount[static_cast<std::size_t>(r)];
    }
    return error;
}

// ---- method 2 --------------------------------------------------------------------------------------

bool gwflowclass::RowNeighbourUsable(int r, int c, int rr, int cc) const {
    if (zoneGrid[rr][cc] == nodata || Glacier(rr, cc) >= 1) return false;
    return !(method == 3 && zoneGrid[rr][cc] != zoneGrid[r][c]);
}

// Looks up the pointers of one row and its neighbours once, so that the cell formulas need no
// further indexing by layer and row. On the first and last row of the grid the missing neighbour
// points at the row itself; north and south tell whether it may be used.
gwflowclass::LayerRow gwflowclass::RowOf(int l, int r) const {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    LayerRow w;
    w.r = r;
    w.dt = SubStepSeconds();
    w.invDt = 1 / w.dt;
    w.invCell = 1 / cellsize;
    w.north = r > 1;
    w.south = r < nrows;
    w.mask = &cellMask[MaskIndex(r, 0)];
    w.maskN = &cellMask[MaskIndex(w.north ? r - 1 : r, 0)];
    w.maskS = &cellMask[MaskIndex(w.south ? r + 1 : r, 0)];
    const int n = w.north ? r - 1 : r, s = w.south ? r + 1 : r;
    w.h = L.grid[kHead][r];
    w.h0 = L.grid[kHeadOld][r];
    w.h0n = L.grid[kHeadOld][n];
    w.h0s = L.grid[kHeadOld][s];
    w.Tx = L.grid[kTx][r];
    w.Ty = L.grid[kTy][r];
    w.Tyn = L.grid[kTy][n];
    w.fixH = L.fixHead[r];
    w.fixQ = L.fixFlux[r];
    w.S = L.storage[r];
    w.limitWells = l > 1;
    w.top = L.grid[kTop][r];
    w.thickness = L.thickness[r];
    // Null stands for no layer below or above, and SourceOf tests for it.
    w.leakBelow = l < layerCount ? L.grid[kLeakage][r] : nullptr;
    w.leakAbove = l > 1 ? layers[static_cast<std::size_t>(l) - 1].grid[kLeakage][r] : nullptr;
    w.zone = zoneGrid[r];
    w.zoneN = zoneGrid[n];
    w.zoneS = zoneGrid[s];
    if (glacier) {
        w.glacier = glacier[r];
        w.glacierN = glacier[n];
        w.glacierS = glacier[s];
    }
    if (cellSizeX) {
        w.sx = cellSizeX[r];
        w.sy = cellSizeY[r];
        w.syN = cellSizeY[n];
        w.syS = cellSizeY[s];
    }
    return w;
}

// West and east are coefficients for the unknown heads of the row. North and south are finished
// terms from the heads at the start of the sub-step, since the solution is explicit across the
// rows. Note the signs: north is positive when the cell loses water, south when it gains.
[[gnu::always_inline]] inline gwflowclass::LineTerms gwflowclass::LineTermsOf(const LayerRow& w, int c) const {
    const double z = w.zone[c];
    const bool byZone = method == 3;
    auto usable = [&](const unsigned char* mask, const double* zone, int cc) {
        return (mask[cc] & kUsable) && !(byZone && zone[cc] != z);
    };
    // reciprocal widths: one division per cell less where the cells are square and alike
    auto inverse = [&](const double* sizes, int cc) { return sizes ? 1 / sizes[cc] : w.invCell; };
    LineTerms t;
    const double invDy = inverse(w.sy, c);
    if (c > 1 && usable(w.mask, w.zone, c - 1)) t.west = w.Tx[c - 1] * inverse(w.sx, c - 1);
    if (c < ncols && usable(w.mask, w.zone, c + 1)) t.east = w.Tx[c] * inverse(w.sx, c + 1);
    if (w.north && usable(w.maskN, w.zoneN, c)) t.north = w.Tyn[c] * invDy * (w.h0[c] - w.h0n[c]) * inverse(w.syN, c);
    if (w.south && usable(w.maskS, w.zoneS, c)) t.south = w.Ty[c] * invDy * (w.h0s[c] - w.h0[c]) * inverse(w.syS, c);
    return t;
}

// Leakage counts upwards, so the value below the cell is a gain and the one above it a loss. A
// fixed flux of -1e-8 with 3e-8 from below and 1e-8 to above gives 1e-8 m/s.
[[gnu::always_inline]] inline double gwflowclass::SourceOf(const LayerRow& w, int c) const {
    double q = w.fixQ[c] > nodata ? w.fixQ[c] : 0.0;
    if (w.leakBelow) q += w.leakBelow[c];
    if (w.leakAbove) q -= w.leakAbove[c];
    return q;
}

double gwflowclass::BottomOf(const LayerRow& w, int c) const {
    const double nd = nodata;
    // Infinity means unknown. PrepareSor and RowCellOf test for it; in IsolatedRise it makes the
    // minimum pick the rise without the well, so the well takes nothing there either.
    return w.top[c] > nd && w.thickness[c] > nd ? w.top[c] - w.thickness[c] : std::numeric_limits<double>::infinity();
}

// Builds the cell's record for the row solution. The equation is the water balance divided by the
// cell's dy, with gains on the negative side: multiplied by -dy * dt its terms are the volumes of
// VolumesOf. It reads h in its own row and old heads in the rows beside it, so the order in which
// rows are solved does not matter.
[[gnu::always_inline]] inline RowCell gwflowclass::RowCellOf(const LayerRow& w, int c) const {
    const double nd = nodata;
    RowCell k;
    if (method == 3) k.zone = w.zone[c];  // runs break at zone borders only then
    k.head = w.h[c];
    // Comes before the test of the mask, so a fixed head holds in an inactive cell too.
    if (w.fixH[c] > nd) {
        k.state = static_cast<double>(RowState::Fixed);
        k.fixedHead = w.fixH[c];
        return k;
    }
    if (!(w.mask[c] & kActive)) return k;
    const double dx = w.sx ? w.sx[c] : cellsize;
    const double S = w.S[c] > nd ? w.S[c] : 0.0;
    const LineTerms t = LineTermsOf(w, c);
    const double q = SourceOf(w, c);
    const double F = w.h[c];
    const double storage = dx * S * w.invDt;
    k.a = t.west;
    k.c = t.east;
    k.b = -storage - t.west - t.east;
    // the equation of the change: the neighbours' heads enter as differences to the cell's; a
    // fixed-head neighbour with its fixed head, on the right-hand side only
    k.d = dx * (-t.south + t.north - q);
    if (k.a != 0) {
        const bool fixedWest = w.fixH[c - 1] > nd;
        // With a = 2, a head of 10 and a western head of 10.5, d falls by 1, which is a gain. For
        // a fixed neighbour a becomes 0 but stays in b, so the cell's own change still acts on
        // that flux.
        k.d += k.a * (F - (fixedWest ? w.fixH[c - 1] : w.h[c - 1]));
        if (fixedWest) k.a = 0;
    }
    if (k.c != 0) {
        const bool fixedEast = w.fixH[c + 1] > nd;
        k.d += k.c * (F - (fixedEast ? w.fixH[c + 1] : w.h[c + 1]));
        if (fixedEast) k.c = 0;
    }
    const bool connected = w.Tx[c] > 0 || w.Ty[c] > 0 || (c > 1 && w.Tx[c - 1] > 0) || (w.north && w.Tyn[c] > 0);
    k.state = static_cast<double>(connected ? RowState::Connected : RowState::Isolated);
    // a well below the top layer draws the head at most to the layer's bottom (the top layer's is
    // the soil's table, whose columns give what they can of its water)
    const double well = w.limitWells && w.fixQ[c] > nd && w.fixQ[c] < 0 ? w.fixQ[c] : 0.0;
    const double bottom = well < 0 ? BottomOf(w, c) : 0.0;
    if (connected && well < 0) {
        // d already holds -dx * q with the well in it. The share is stored apart so that
        // SolveRowWithWells can take it out again; where the bottom is unknown it is taken out
        // here.
        k.well = -dx * well;
        k.bottom = bottom;
        if (!std::isfinite(bottom)) {
            k.d -= k.well;
            k.well = 0;
        }
    }
    // without storage an isolated cell keeps its head
    if (!connected && S > 0) k.rise = teval::groundwater::IsolatedRise(q, well, S, w.dt, F, bottom);
    return k;
}

// Solves the rows of one layer in blocks of kLanes. Cells of rows solved elsewhere are sent away
// first and their heads come back at the end. A lane whose elimination fails or whose well falls
// below its bottom is solved again on its own, while the other lanes keep their results.
double gwflowclass::SolveHeadsOnePass(int l) {
    using teval::groundwater::kLanes;
    double** h = layers[static_cast<std::size_t>(l)].grid[kHead];
    const int threads = std::max(1, omp_get_max_threads());
    const std::size_t columns = static_cast<std::size_t>(ncols) + 2;
    // The work arrays of every thread get their size here, before the team starts, so no thread
    // resizes the shared outer vectors.
    if (static_cast<int>(rowWork.size()) < threads) rowWork.resize(static_cast<std::size_t>(threads));
    if (static_cast<int>(rowBlocks.size()) < threads) rowBlocks.resize(static_cast<std::size_t>(threads));
    for (auto& b : rowBlocks) b.Reserve(ncols);
    if (static_cast<int>(rowCells.size()) < threads) rowCells.resize(static_cast<std::size_t>(threads));
    for (auto& v : rowCells)
        if (v.size() < columns) v.resize(columns);
    if (static_cast<int>(rowHeads.size()) < threads) rowHeads.resize(static_cast<std::size_t>(threads));
    for (auto& v : rowHeads)
        if (v.size() < columns) v.resize(columns);
    solvedRows.clear();
    for (int r = FirstRow; r <= LastRow; ++r)
        if (rowSolvedHere[static_cast<std::size_t>(r)]) solvedRows.push_back(r);

    // records of the cells in rows another process solves, sent to it; the records of its rows'
    // other cells received
    SharedExchange ex;
    if (!sharedRows.empty()) SendSharedRecords(l, ex);

    for (int r = FirstRow; r <= LastRow; ++r) rowError[static_cast<std::size_t>(r)] = 0;
    // Rounded up: 10 rows make 3 blocks, the last with two empty lanes. Rows count from 1, so a 0
    // in rows marks an empty lane.
    const int blocks = static_cast<int>((solvedRows.size() + kLanes - 1) / kLanes);
    const bool zoneRuns = method == 3;
    const int team = teval::TeamSize(static_cast<long long>(solvedRows.size()) * ncols);
    teval::ForEachRow(0, blocks - 1, team, [&](int blk) {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        teval::groundwater::RowBlock& B = rowBlocks[t];
        int rows[kLanes], first[kLanes], last[kLanes];
        int lo = ncols, hi = 1;
        for (int k = 0; k < kLanes; ++k) {
            const std::size_t i = static_cast<std::size_t>(blk) * kLanes + static_cast<std::size_t>(k);
            rows[k] = i < solvedRows.size() ? solvedRows[i] : 0;
            first[k] = 1;
            last[k] = 0;
            if (!rows[k]) continue;
            const RowExtent e = RowExtents ? RowExtents[rows[k]] : RowExtent{1, ncols};
            first[k] = std::max(1, e.first);
            last[k] = std::min(ncols, e.last);
            // The block spans the columns of all its rows; FillLane pads the shorter ones with the
            // identity.
            lo = std::min(lo, first[k]);
            hi = std::max(hi, last[k]);
        }
        if (lo > hi) return;
        for (int k = 0; k < kLanes; ++k) {
            if (!rows[k]) {
                // An empty lane still takes part in the elimination and needs pivots of 1. The
                // range lo..lo - 1 is empty, so all of its columns get the identity.
                B.FillLane(k, lo, hi, lo, lo - 1, zoneRuns, [](int) { return RowCell{}; });
                continue;
            }
            const LayerRow w = RowOf(l, rows[k]);
            // Null unless the row is shared and solved here. Cells of other processes then come
            // from their records; without records they count as not usable.
            const std::vector<RowCell>* received = ex.RowRecords(rows[k]);
            B.FillLane(k, lo, hi, first[k], last[k], zoneRuns, [&](int c) {
                if (w.mask[c] & kOwnZone) return RowCellOf(w, c);
                return received ? (*received)[static_cast<std::size_t>(c)] : RowCell{};
            });
        }
        bool ok[kLanes];
        teval::groundwater::SolveRowBlock(B, lo, hi, ok);
        for (int k = 0; k < kLanes; ++k) {
            const int r = rows[k];
            if (!r) continue;
            const unsigned char* mask = &cellMask[MaskIndex(r, 0)];
            const std::vector<RowCell>* received = ex.RowRecords(r);
            double* hr = h[r];
            double err = 0;
            // a well that drew its head below the layer's bottom: the row again, its wells limited
            if (ok[k] && B.WellBelowBottom(k, first[k], last[k])) ok[k] = false;
            if (ok[k] && !received) {
                // the usual row: the results straight into the heads
                for (int c = first[k]; c <= last[k]; ++c) {
                    if (!(mask[c] & kOwnZone)) continue;
                    const double v = B.Result(c, k);
                    // The error covers connected cells. Fixed and isolated cells get their value
                    // directly and say nothing about the solution.
                    if (B.connected[static_cast<std::size_t>(c) * kLanes + k]) err = std::max(err, std::fabs(v - hr[c]));
                    hr[c] = v;
                }
                rowError[static_cast<std::size_t>(r)] = err;
                continue;
            }
            double* heads = rowHeads[t].data();
            if (ok[k]) {
                for (int c = first[k]; c <= last[k]; ++c) heads[c] = B.Result(c, k);
            } else {
                // a run without storage or conductance, or a limited well: the row's runs one by one,
                // such a run kept
                RowCell* cells = rowCells[t].data();
                const LayerRow w = RowOf(l, r);
                for (int c = first[k]; c <= last[k]; ++c) {
                    cells[c] = (w.mask[c] & kOwnZone) ? RowCellOf(w, c)
                                                       : (received ? (*received)[static_cast<std::size_t>(c)] : RowCell{});
                    // SolveRow leaves unusable cells alone, so the buffer must not carry heads
                    // over from the row this thread solved before. The records can be built again
                    // here because h still holds this row's heads from before the pass.
                    heads[c] = cells[c].head;
                }
                teval::groundwater::SolveRowWithWells(cells, first[k], last[k], zoneRuns, heads, rowWork[t]);
            }
            for (int c = first[k]; c <= last[k]; ++c) {
                // Heads of other processes' cells are not written into this process's grid;
                // StoreHeads keeps them for the return.
                if (!(mask[c] & kOwnZone)) continue;
                if (B.connected[static_cast<std::size_t>(c) * kLanes + k]) err = std::max(err, std::fabs(heads[c] - hr[c]));
                hr[c] = heads[c];
            }
            if (received) ex.StoreHeads(r, heads);
            rowError[static_cast<std::size_t>(r)] = err;
        }
    });
    double error = 0;
    for (int r = FirstRow; r <= LastRow; ++r) error = std::max(error, rowError[static_cast<std::size_t>(r)]);
    // Adds the changes of own cells in rows that were solved elsewhere, which the row errors above
    // do not hold.
    if (!sharedRows.empty()) error = std::max(error, ReturnSharedHeads(l, ex));
    return error;
}

// ---- rows shared by processes ----------------------------------------------------------------------

const std::vector<RowCell>* gwflowclass::SharedExchange::RowRecords(int r) const {
    auto it = rootRows.find(r);
    return it == rootRows.end() ? nullptr : &it->second.cells;
}

void gwflowclass::SharedExchange::StoreHeads(int r, const double* heads) {
    auto it = rootRows.find(r);
    if (it == rootRows.end()) return;
    // Copies ncols + 2 values, the size SendSharedRecords gave the row, so the buffer passed in
    // must be at least that long.
    std::copy(heads, heads + it->second.heads.size(), it->second.heads.begin());
}

// The messages hold bare records without row or column numbers. Both sides therefore have to walk
// sharedRows and the column lists in the same order, and the position in the message tells which
// cell a record belongs to.
void gwflowclass::SendSharedRecords(int l, SharedExchange& ex) {
    // per peer, the records of this process's cells of the rows the peer solves, in row order; and
    // the records of the peer's cells of the rows this process solves
    for (const SharedRow& s : sharedRows) {
        if (s.root == Rank) {
            SharedExchange::RootRow& rr = ex.rootRows[s.row];
            rr.cells.assign(static_cast<std::size_t>(ncols) + 2, RowCell{});
            rr.heads.assign(static_cast<std::size_t>(ncols) + 2, 0.0);
            for (const auto& peer : s.peers) ex.incoming[peer.first].insert(ex.incoming[peer.first].end(), peer.second.size(), RowCell{});
        } else {
            auto& out = ex.outgoing[s.root];
            for (int c : s.columns) out.push_back(RowCellOf(l, s.row, c));
        }
    }
    // Requests are posted after all vectors have their final size: a later insert could move the
    // memory a running transfer uses. A message of 5 records has 55 doubles.
    par::RequestSet requests;
    for (auto& [peer, records] : ex.incoming)
        CheckMessage(requests.PostReceive(reinterpret_cast<double*>(records.data()),
                                          records.size() * teval::groundwater::kRowCellDoubles, peer, kRecordTag),
                     "groundwater rows (receive)");
    for (auto& [peer, records] : ex.outgoing)
        CheckMessage(requests.PostSend(reinterpret_cast<const double*>(records.data()),
                                       records.size() * teval::groundwater::kRowCellDoubles, peer, kRecordTag),
                     "groundwater rows (send)");
    CheckMessage(requests.WaitAll(), "groundwater rows (wait)");
    // the peers' records into the rows this process solves
    std::map<int, std::size_t> position;
    for (const SharedRow& s : sharedRows) {
        if (s.root != Rank) continue;
        SharedExchange::RootRow& rr = ex.rootRows[s.row];
        for (const auto& peer : s.peers) {
            // One peer may send cells of several rows in a single message, so its reading position
            // carries on from row to row.
            std::size_t& at = position[peer.first];
            const std::vector<RowCell>& in = ex.incoming[peer.first];
            for (int c : peer.second) rr.cells[static_cast<std::size_t>(c)] = in[at++];
        }
    }
}

// The way back of SendSharedRecords: the solving process sends each peer the heads of its cells,
// in the order their records arrived. Returns the largest change of a connected cell received
// here.
double gwflowclass::ReturnSharedHeads(int l, SharedExchange& ex) {
    double** h = layers[static_cast<std::size_t>(l)].grid[kHead];
    std::map<int, std::vector<double>> send, receive;
    for (const SharedRow& s : sharedRows) {
        if (s.root == Rank) {
            const SharedExchange::RootRow& rr = ex.rootRows[s.row];
            for (const auto& peer : s.peers)
                for (int c : peer.second) send[peer.first].push_back(rr.heads[static_cast<std::size_t>(c)]);
        } else {
            // Grows the buffer row by row to its full length before any receive is posted.
            receive[s.root].resize(receive[s.root].size() + s.columns.size());
        }
    }
    par::RequestSet requests;
    for (auto& [peer, values] : receive)
        CheckMessage(requests.PostReceive(values.data(), values.size(), peer, kHeadTag), "groundwater heads (receive)");
    for (auto& [peer, values] : send)
        CheckMessage(requests.PostSend(values.data(), values.size(), peer, kHeadTag), "groundwater heads (send)");
    CheckMessage(requests.WaitAll(), "groundwater heads (wait)");
    double error = 0;
    std::map<int, std::size_t> position;
    for (const SharedRow& s : sharedRows) {
        if (s.root == Rank) continue;
        std::size_t& at = position[s.root];
        const std::vector<double>& in = receive[s.root];
        const std::vector<RowCell>& mine = ex.outgoing[s.root];
        for (int c : s.columns) {
            // The heads arrive in the order of the records sent, so one position serves both
            // lists. The record still has the head before the pass, from which the change is
            // taken.
            const RowCell& k = mine[at];
            const double v = in[at++];
            if (k.State() == RowState::Connected) error = std::max(error, std::fabs(v - k.head));
            h[s.row][c] = v;
        }
    }
    return error;
}

// ---- after the solution ----------------------------------------------------------------------------

long gwflowclass::CountOscillations(int l) {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    double **h = L.grid[kHead], **h0 = L.grid[kHeadOld], **h00 = L.grid[kHeadPrevStep];
    const double m = maxError;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols),
                      [&](int r) {
                          long count = 0;
                          double sum = 0, mx = 0;
                          for (int c = 1; c <= ncols; ++c) {
                              if (!OwnZoneCell(r, c)) continue;
                              const double d1 = h[r][c] - h0[r][c], d0 = h0[r][c] - h00[r][c];
                              if ((d0 > m && d1 < -m) || (d0 < -m && d1 > m)) {
                                  ++count;
                                  sum += std::fabs(d1);
                                  mx = std::max(mx, std::fabs(d1));
                              }
                          }
                          rowOscCount[static_cast<std::size_t>(r)] = count;
                          rowOscSum[static_cast<std::size_t>(r)] = sum;
                          rowOscMax[static_cast<std::size_t>(r)] = mx;
                      });
    long count = 0;
    oscillationSum = oscillationMax = 0;
    // Added in row order, so the sum has the same bits for any number of threads.
    for (int r = FirstRow; r <= LastRow; ++r) {
        count += rowOscCount[static_cast<std::size_t>(r)];
        oscillationSum += rowOscSum[static_cast<std::size_t>(r)];
        oscillationMax = std::max(oscillationMax, rowOscMax[static_cast<std::size_t>(r)]);
    }
    return count;
}

void gwflowclass::ComputeFlows() {
    const int team = teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols);
    for (int l = 1; l <= layerCount; ++l) {
        const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        double **h = L.grid[kHead], **Fx = L.grid[kFlowX], **Fy = L.grid[kFlowY];
        teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnZoneCell(r, c)) continue;
                if (!ActiveCell(r, c)) {
                    Fx[r][c] = Fy[r][c] = 0;
                    continue;
                }
                Fx[r][c] = (c < ncols && zoneGrid[r][c + 1] != nodata && Glacier(r, c + 1) < 1)
                               ? (h[r][c] - h[r][c + 1]) * L.kx[r][c] / Dx(r, c)
                               : 0.0;
                Fy[r][c] = (r < nrows && zoneGrid[r + 1][c] != nodata && Glacier(r + 1, c) < 1)
                               ? (h[r][c] - h[r + 1][c]) * L.ky[r][c] / Dy(r, c)
                               : 0.0;
            }
        });
    }
}

void gwflowclass::ComputeBaseflow() {
    const AquiferLayer& L = layers[1];
    double **h = L.grid[kHead], **h0 = L.grid[kHeadOld];
    const double dt = SubStepSeconds();
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnZoneCell(r, c)) continue;
            const double S = L.storage[r][c] > nodata ? L.storage[r][c] : 0.0;
            // A falling head is water released: from 98.5 to 98.4 with S = 0.1 in 3600 s gives
            // about 2.8e-6 m/s. A rising head gives a negative value.
            baseflow[r][c] = Glacier(r, c) < 1 ? (h0[r][c] - h[r][c]) * S / dt : 0.0;
        }
}

// Repeats the fluxes of whichever solver ran, as volumes that are positive into the cell. The
// sides are ordered north, south, west, east, and BalanceAndMixing relies on that order.
gwflowclass::CellVolumes gwflowclass::VolumesOf(int l, int r, int c) const {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    double **h = L.grid[kHead], **h0 = L.grid[kHeadOld], **Tx = L.grid[kTx], **Ty = L.grid[kTy];
    const double dt = SubStepSeconds(), dx = Dx(r, c), dy = Dy(r, c);
    CellVolumes v;
    if (solverMethod == 1) {
        const double a = alpha;
        if (r > 1) v.side[0] = teval::groundwater::SorVolume((dx / dy) * Ty[r - 1][c], a, h0[r - 1][c], h0[r][c], h[r - 1][c], h[r][c], dt);
        if (r < nrows) v.side[1] = teval::groundwater::SorVolume((dx / dy) * Ty[r][c], a, h0[r + 1][c], h0[r][c], h[r + 1][c], h[r][c], dt);
        if (c > 1) v.side[2] = teval::groundwater::SorVolume((dy / dx) * Tx[r][c - 1], a, h0[r][c - 1], h0[r][c], h[r][c - 1], h[r][c], dt);
        if (c < ncols) v.side[3] = teval::groundwater::SorVolume((dy / dx) * Tx[r][c], a, h0[r][c + 1], h0[r][c], h[r][c + 1], h[r][c], dt);
    } else {
        // the solver's fluxes: implicit along the row, explicit across it
        if (r > 1 && RowNeighbourUsable(r, c, r - 1, c)) v.side[0] = dx * Ty[r - 1][c] * (h0[r - 1][c] - h0[r][c]) / Dy(r - 1, c) * dt;
        if (r < nrows && RowNeighbourUsable(r, c, r + 1, c)) v.side[1] = dx * Ty[r][c] * (h0[r + 1][c] - h0[r][c]) / Dy(r + 1, c) * dt;
        if (c > 1 && RowNeighbourUsable(r, c, r, c - 1)) v.side[2] = dy * (Tx[r][c - 1] / Dx(r, c - 1)) * (h[r][c - 1] - h[r][c]) * dt;
        if (c < ncols && RowNeighbourUsable(r, c, r, c + 1)) v.side[3] = dy * (Tx[r][c] / Dx(r, c + 1)) * (h[r][c + 1] - h[r][c]) * dt;
    }
    const double A = dx * dy;
    // The same stored leakage is used with opposite signs by the two layers, so the exchange
    // between them cancels.
    if (l > 1) v.above = -layers[static_cast<std::size_t>(l) - 1].grid[kLeakage][r][c] * A * dt;
    if (l < layerCount) v.below = L.grid[kLeakage][r][c] * A * dt;
    const double q = L.fixFlux[r][c] > nodata ? L.fixFlux[r][c] : 0.0;
    v.source = q * A * dt;
    return v;
}

// The balance must use the coefficient the solver worked with, or it would show an error where
// there is none.
double gwflowclass::SolverStorageOf(int l, int r, int c) const {
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    const double S = L.storage[r][c] > nodata ? L.storage[r][c] : 0.0;
    if (solverMethod != 1) return S;
    const double S1 = layers[1].storage[r][c] > nodata ? layers[1].storage[r][c] : 0.0;
    return teval::groundwater::SolverStorage(S, S1, L.grid[kHeadOld][r][c], L.grid[kTop][r][c]);
}

// The balance of each cell is the storage change minus the inflow, in mm. A storage gain of 2 mm
// with an inflow of 1.9 mm leaves 0.1. The new concentrations go into a separate array, because
// neighbouring cells and layers still read the old ones.
void gwflowclass::BalanceAndMixing(int l) {
    auto& mixed = mixedConcentration;
    const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
    const AquiferLayer& T = layers[1];
    double **h = L.grid[kHead], **h0 = L.grid[kHeadOld], **top = L.grid[kTop], **balance = L.grid[kBalance];
    const double nd = nodata;
    const int nt = static_cast<int>(tracers.size()) - 1;
    const int team = teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols * (1 + nt));
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnZoneCell(r, c)) continue;
            if (!ActiveCell(r, c)) {
                balance[r][c] = 0;
                continue;
            }
            const double A = Dx(r, c) * Dy(r, c);
            const CellVolumes v = VolumesOf(l, r, c);
            const double S1 = T.storage[r][c] > nd ? T.storage[r][c] : 0.0;
            const double Ssolver = SolverStorageOf(l, r, c);
            double lateral = 0;
            for (double s : v.side) lateral += s;
            const double inflow = lateral + v.above + v.below + v.source;
            balance[r][c] = ((h[r][c] - h0[r][c]) * Ssolver - inflow / A) * 1000;
            if (nt == 0) continue;
            // stored water at the start of the sub-step and the water that moved; upstream
            // concentrations by the direction of each volume
            const double b = L.thickness[r][c] > nd ? L.thickness[r][c] : 0.0;
            // Only the saturated part stores water: thickness 10, top 50 and a head of 47 leave 7.
            double bs = b;
            if (h0[r][c] < top[r][c]) bs -= top[r][c] - h0[r][c];
            const double V0 = S1 * A * std::max(0.0, bs);
            // The fixed flux v.source is part of the balance above but enters neither V nor the
            // mass.
            const double V = V0 + lateral + v.above + v.below;
            const int rr[4] = {r - 1, r + 1, r, r}, cc[4] = {c, c, c - 1, c + 1};
            for (int i = 1; i <= nt; ++i) {
                const GwTracer& x = tracers[static_cast<std::size_t>(i)];
                double** own = x.layers[static_cast<std::size_t>(l)].storage;
                const double c0 = own[r][c];
                // Water flowing in brings the concentration of its origin, water flowing out takes
                // the cell's own. With V0 = 100, c0 = 2, a gain of 10 at 5 and a loss of 10, the
                // mass is 200 + 50 - 20 = 230 and the result 2.3.
                double mass = V0 * c0;
                for (int k = 0; k < 4; ++k)
                    if (v.side[k] != 0) mass += v.side[k] * (v.side[k] > 0 ? own[rr[k]][cc[k]] : c0);
                if (v.above != 0)
                    mass += v.above * (v.above > 0 ? x.layers[static_cast<std::size_t>(l) - 1].storage[r][c] : c0);
                if (v.below != 0)
                    mass += v.below * (v.below > 0 ? x.layers[static_cast<std::size_t>(l) + 1].storage[r][c] : c0);
                // A cell without water gets 0 instead of a division by 0.
                mixed[static_cast<std::size_t>(i)][static_cast<std::size_t>(l)][r][c] = V > 0 ? mass / V : 0.0;
            }
        }
    });
}

// Takes over the mixed concentrations once all layers are mixed, and marks cells outside the
// zones. Heads are marked in the halo rows too, tracers in the process's own rows.
void gwflowclass::StoreTracersAndNodata(int l) {
    const auto& mixed = mixedConcentration;
    double** h = layers[static_cast<std::size_t>(l)].grid[kHead];
    const double nd = nodata;
    for (int r = haloFirst; r <= haloLast; ++r) {
        const bool ownRow = r >= FirstRow && r <= LastRow;
        for (int c = 1; c <= ncols; ++c) {
            if (zoneGrid[r][c] == nd) {
                h[r][c] = nd;
                if (ownRow)
                    for (std::size_t i = 1; i < tracers.size(); ++i)
                        tracers[i].layers[static_cast<std::size_t>(l)].storage[r][c] = nd;
                continue;
            }
            if (!ownRow || !ActiveCell(r, c)) continue;
            for (std::size_t i = 1; i < tracers.size(); ++i) {
                const double value = mixed[i][static_cast<std::size_t>(l)][r][c];
                tracers[i].layers[static_cast<std::size_t>(l)].storage[r][c] = value;
                // flux has no layer index: each call overwrites it, so after Substep's loop it
                // holds the value of the last layer.
                tracers[i].flux[r][c] = value;
            }
        }
    }
}
