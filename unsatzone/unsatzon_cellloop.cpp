// The cell solver of the unsaturated zone: every own cell's soil column advanced by one sub-step in
// water sub-steps, each solved by the fixed-point Richards iteration, with the infiltration at the
// top, the interflow and the moisture and runoff grids of the cell.
//
// Places still empty in this build (each marked "EMPTY PLACE" below): snow runoff, silting-up water,
// ponding and macropores; root water uptake and soil evaporation; baseflow ("baseflow" stays 0) and
// the movement of the groundwater table with its exchange; the river exchange; heat transfer;
// layered snow; tracer transport; dump mode; control-point records. Set-ups that need heat transfer,
// tracers or river infiltration with the groundwater model are refused (RefuseSolverOptionsNotBuilt).
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "tables/irrigation.h"
#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace {

constexpr int kIterationLogThreshold = 100;  // sub-steps needing more iterations are logged
constexpr int kNoClayLayer = -9999;
constexpr int kRefusedCode = 17;

// "groundwater_level" as a layer: the set-up stores 0 for a column without a saturated block, whose
// table then lies in its last layer.
int GroundwaterLayer(double level, int n) {
    if (!(level >= 1)) return n;
    return level >= n ? n : static_cast<int>(level);
}

}  // namespace

namespace teval::unsatzone {

// Water sub-steps of one sub-step of dtSub seconds; method 2 runs one, method 3 follows the fastest
// travel time dz / (Krel Ksat) of the layers above the groundwater layer (the first always), never
// shorter than minStep. Krel is 1 while the cell has water input.
int WaterSubStepCount(int method, double dtSub, double minStep, const SoilTableEntry& soil, int n, int gwLayer,
                      const double* dz, const double* theta, bool input) {
    if (method != 3) return 1;
    double shortest = dtSub;
    const std::vector<double>& ks = soil.GetKsat();
    const int last = soil.LayerCount;
    for (int j = 1; j <= n && (j == 1 || j < gwLayer); ++j) {
        const int l = std::min(j, last);
        const double kr = input ? 1.0 : soil.RelConductivityFromTheta(l, theta[j], 1.0);
        const double k = kr * ks[static_cast<std::size_t>(l)];
        if (!(k > 0)) continue;  // a layer that conducts nothing does not shorten the step
        shortest = std::min(shortest, dz[j] / k);
    }
    const double count = std::ceil(dtSub / std::max(minStep, shortest));
    // a layer of no thickness with no minimum step would ask for endless sub-steps
    return count < std::numeric_limits<int>::max() ? static_cast<int>(count) : std::numeric_limits<int>::max();
}

// The layer holding the clay depth: the first whose bottom reaches it, else the last; none for a
// depth of 0 or less.
int ClayLayer(double clayDepth, int n, const double* dz) {
    if (!(clayDepth > 0)) return kNoClayLayer;
    if (n < 1) return 0;
    double depth = 0;
    for (int j = 1; j <= n; ++j) {
        depth += dz[j];
        if (depth >= clayDepth) return j;
    }
    return n;
}

}  // namespace teval::unsatzone

struct unsatzonmodellklasse::SolverGrids {
    int n = 0, method = 0, landuseLayers = 0;
    double dtSub = 0, dtSubMs = 0, minStep = 0, maxError = 0;
    int maxIterations = 0, subSteps = 1;
    RichardsSettings settings;
    double** input = nullptr;
    double*** thetaStack = nullptr;
    double*** hhStack = nullptr;
    double*** hgeoStack = nullptr;
    double*** qStack = nullptr;
    double **qGrid = nullptr, **qExt = nullptr;
    int qExtFirst = 0, qExtLast = -1;
    double **directflow = nullptr, **interflow = nullptr, **drainageFlow = nullptr, **macro = nullptr,
           **recharge = nullptr, **percolation = nullptr, **uprise = nullptr, **infex = nullptr,
           **infilt = nullptr, **substeps = nullptr, **sb2 = nullptr, **rootGrid = nullptr;
    double** thawDepth = nullptr;
};

struct unsatzonmodellklasse::SolverRow {
    std::vector<double> store;
    RichardsVectors v;
    double *F = nullptr, *G = nullptr, *U = nullptr, *Ui = nullptr, *E = nullptr, *M = nullptr;
    std::vector<double> demand, served;
    long long iterations = 0;  // Richards iterations of the row
    int error = 0;             // first failure of the row
    std::string failedFile;

    SolverRow(int n, int landuseLayers) {
        // every vector covers layers -1 .. 2n + 1, the kernels read up to n + 1
        const std::size_t len = 2 * (static_cast<std::size_t>(n) + 1) + 1;
        constexpr int kVectors = 23;
        store.assign(len * kVectors, 0.0);
        int next = 0;
        auto take = [&]() { return store.data() + len * static_cast<std::size_t>(next++) + 1; };
        v.dz = take();
        v.thetaSat = take();
        v.thetaRes = take();
        v.thetaOld = take();
        v.thetaNew = take();
        v.theta = take();
        v.thetaBal = take();
        v.psiOld = take();
        v.hgeo = take();
        v.hh = take();
        v.q = take();
        v.I = take();
        v.A = take();
        v.B = take();
        v.K = take();
        v.riverWork = take();
        v.SE = nullptr;  // heat transfer is refused at set-up: no ice
        F = take();
        G = take();
        U = take();
        Ui = take();
        E = take();
        M = take();
        demand.assign(static_cast<std::size_t>(landuseLayers) + 1, 0.0);
        served.assign(static_cast<std::size_t>(landuseLayers) + 1, 0.0);
    }
};

void unsatzonmodellklasse::RefuseSolverOptionsNotBuilt(int& status) {
    status = 0;
    if (method == 0) return;
    std::string what;
    if (HeatTransferActive())
        what = "soil heat transfer ([heat_transfer] switch 1)";
    else if (tracerCount > 0)
        what = "tracers in the soil column ([substance_transport] with " + std::to_string(tracerCount) + " tracer" +
               (tracerCount > 1 ? "s)" : ")");
    else if (groundwaterActive && cfg.surfaceWaterInteraction >= 2)
        what = "river infiltration with the groundwater model (surface water interaction parameter " +
               std::to_string(cfg.surfaceWaterInteraction) + ")";
    if (what.empty()) return;
    if (msg)
        *msg << "FATAL: " << ModuleName << ": " << what << " is not available in the cell solver of this build"
             << "[end-entry]";
    status = kRefusedCode;
}

// The accumulator gains the number of Richards iterations of the call.
void unsatzonmodellklasse::CellLoop(int minute, int hour, int day, int month, int year, double& accumulator,
                                    int firstRow) {
    (void)minute;
    (void)year;
    if (method == 0 || !gTheta || !SoilTable) return;
    if (!infiltrationInput) BindInfiltrationInput(interceptionFirst);
    if (!MPIRegions) {
        if (const int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    }

    auto opt = [&](const char* name) -> double** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Grid : nullptr;
    };
    SolverGrids g;
    g.n = nl;
    g.method = cfg.method;
    g.landuseLayers = landuseLayers;
    g.subSteps = std::max(1, subStepCount);
    g.dtSub = timestep / g.subSteps * 60.0;
    g.dtSubMs = timestep * 60000.0 / g.subSteps;
    g.minStep = cfg.minStepSeconds;
    g.maxError = cfg.tuning.maxError;
    g.maxIterations = static_cast<int>(cfg.tuning.maxIterations);
    g.settings.n = nl;
    g.settings.clayKsat = cfg.kSatClay;
    g.settings.reducedKsat = cfg.reducedKsat;
    g.settings.surfaceWaterInteraction = cfg.surfaceWaterInteraction;
    g.settings.groundwaterActive = groundwaterActive;
    g.settings.cellSize = cellsize;
    g.input = infiltrationInput;
    g.thetaStack = gTheta->stack;
    g.hhStack = gHh->stack;
    g.hgeoStack = gHgeo->stack;
    if (const int i = FindGridIndex("q_down")) {
        g.qStack = (*Registry)[i].Stack;
        g.qGrid = (*Registry)[i].Grid;
    }
    if (const int i = FindGridIndex("q_downext")) {
        g.qExt = (*Registry)[i].Grid;
        for (const auto& o : own)
            if (o->grid == g.qExt) {
                g.qExtFirst = o->first;
                g.qExtLast = o->last;
            }
    }
    g.directflow = opt("directflow");
    g.interflow = opt("interflow");
    g.drainageFlow = drainDepth ? opt("drainage_flow") : nullptr;
    g.macro = opt("macropore_infiltration");
    g.recharge = opt("groundwater_recharge");
    g.percolation = opt("Percolation");
    g.uprise = opt("Capillar_Uprise");
    g.infex = opt("infiltration_excess");
    g.infilt = opt("total_infiltration");
    g.substeps = cfg.method == 3 ? opt("number_of_substeps") : nullptr;
    g.sb2 = opt("SB_2_grid");
    g.rootGrid = opt("ROOTgrid");
    g.thawDepth = HeatTransferActive() ? nullptr : opt("PermafrostThawDepth");

    const int lastRow = LastRow;
    const int first = std::max(firstRow, 1);
    std::atomic<int> failure{0};
    std::string failedFile;
    long long iterations = 0;
#pragma omp parallel
    {
#pragma omp for schedule(runtime) reduction(+ : iterations)
        for (int r = first; r <= lastRow; ++r) {
            if (failure.load(std::memory_order_relaxed) != 0) continue;
            try {
                SolverRow w(nl, landuseLayers);
                SolveRow(g, w, r, firstRow, day, month, hour);
                iterations += w.iterations;
                if (w.error != 0) {
                    int none = 0;
                    if (failure.compare_exchange_strong(none, w.error)) {
#pragma omp critical(unsatzon_cellloop_failure)
                        failedFile = w.failedFile;
                    }
                }
            } catch (const ModelError& e) {
                int none = 0;
                failure.compare_exchange_strong(none, e.code());
            } catch (const std::bad_alloc&) {
                int none = 0;
                failure.compare_exchange_strong(none, errcode::Memory);
            } catch (...) {
                int none = 0;
                failure.compare_exchange_strong(none, errcode::NonCodeException);
            }
        }
    }
    accumulator += static_cast<double>(iterations);
    const int code = failure.load();
    if (code == 0) return;
    if (code == 5) ThrowFatal(msg, "error opening log-file " + failedFile, 5);
    if (code == errcode::Memory)
        ThrowFatal(msg, ModuleName + ": the work vectors of the cell solver could not be allocated", code);
    throw ModelError(code);
}

void unsatzonmodellklasse::SolveRow(const SolverGrids& g, SolverRow& w, int r, int firstRow, int day, int month,
                                    int hour) {
    const int n = g.n;
    const int L = g.landuseLayers;
    RichardsVectors& v = w.v;
    const bool helperRow = r == firstRow && r < FirstRow;
    const bool stackRow = r >= FirstRow && r <= LastRow;
    const RowExtent ext = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
    const double nd = nodata;

    for (int c = std::max(ext.first, 1); c <= std::min(ext.last, ncols); ++c) {
        // level 0 of "q_down" reaches its grid and "q_downext" for every visited column
        struct CopyQ {
            const SolverGrids& g;
            int r, c, extFirst, extLast;
            bool stackRow;
            ~CopyQ() {
                if (!stackRow || !g.qStack) return;
                const double q0 = g.qStack[r][c][0];
                if (g.qGrid) g.qGrid[r][c] = q0;
                if (g.qExt && r >= extFirst && r <= extLast) g.qExt[r][c] = q0;
            }
        } copyQ{g, r, c, g.qExtFirst, g.qExtLast, stackRow};

        if (!stackRow) continue;  // helper cells of other processes come with their exchange
        double gf = glacierFraction ? glacierFraction[r][c] : 0.0;
        gf = gf > 1 ? 1.0 : (gf > 0 ? gf : 0.0);
        if (!soilZones || soilZones[r][c] == nd) continue;
        if (MPIRegions && static_cast<int>(MPIRegions[r][c]) != Rank && !helperRow) continue;
        // river-link cells wait for the helper row only where one exists
        if (riverLinksGrid && cfg.surfaceWaterInteraction >= 2 && !helperRow && riverLinksGrid[r][c] > 0) continue;
        if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nd) continue;
        const int st = SoilTypeAt(r, c);
        if (st == 0) continue;

        if (gf >= 1) {
            // a glacier covers the cell: its column rests and gives nothing
            for (double** grid : {g.drainageFlow, g.directflow, g.interflow, g.infex, g.infilt, g.macro, g.recharge,
                                  g.uprise, g.percolation, g.substeps, realEvaporation,
                                  gPonding ? gPonding->grid : nullptr, gRiverIn ? gRiverIn->grid : nullptr,
                                  gRiverEx ? gRiverEx->grid : nullptr, gBaseflow ? gBaseflow->grid : nullptr})
                if (grid) grid[r][c] = 0;
            for (int i = 0; i <= L; ++i)
                if (realTranspiration[static_cast<std::size_t>(i)])
                    realTranspiration[static_cast<std::size_t>(i)][r][c] = 0;
            // EMPTY PLACE: with heat transfer the temperatures of the nearest unglacierized cell
            continue;
        }

        // ---- loading -------------------------------------------------------------------------
        const SoilTableEntry& soil = (*SoilTable)[static_cast<std::size_t>(st)];
        const int layers = soil.LayerCount;
        for (int j = 0; j <= n; ++j) {
            const auto l = static_cast<std::size_t>(std::min(j, layers));
            v.dz[j] = j == 0 ? 0.0 : soil.thickness[l];
            v.thetaSat[j] = soil.theta_sat[l];
            v.thetaRes[j] = soil.theta_res[l];
        }
        double* theta = g.thetaStack[r][c];
        const double* hh = g.hhStack[r][c];
        const double* hgeo = g.hgeoStack[r][c];
        const double* qIn = g.qStack ? g.qStack[r][c] : nullptr;
        double* T = v.theta;
        for (int j = 0; j <= n; ++j) {
            T[j] = theta[j];
            v.hh[j] = hh[j];
            v.hgeo[j] = hgeo[j];
            v.q[j] = qIn ? qIn[j] : 0.0;
        }
        for (double** grid : {g.drainageFlow, g.directflow, g.interflow, g.macro, g.recharge, g.percolation, g.uprise,
                              gIrrig ? gIrrig->grid : nullptr, g.infex, g.infilt, gRiverIn ? gRiverIn->grid : nullptr,
                              gRiverEx ? gRiverEx->grid : nullptr})
            if (grid) grid[r][c] = 0;
        // EMPTY PLACE: layered snow, tracer arrays, heat preparation

        const int code = static_cast<int>(soilZones[r][c]);
        const int s = code >= 0 && code <= largestCode ? zoneTable[static_cast<std::size_t>(code)] : 0;
        RichardsColumn col;
        col.settings = &g.settings;
        col.v = v;
        RichardsCell& cell = col.cell;
        cell.row = r;
        cell.col = c;
        cell.soil = &soil;
        cell.soilType = st;
        cell.channelDensity =
            s >= 1 && s < static_cast<int>(cfg.subbasins.density.size()) ? cfg.subbasins.density[static_cast<std::size_t>(s)] : 0.0;
        cell.tanBeta = gTangens ? gTangens->grid[r][c] : 0.0;
        cell.drainLevel = gDrainLevel ? static_cast<int>(gDrainLevel->grid[r][c]) : -1;
        cell.hasThawDepth = g.thawDepth && g.thawDepth[r][c] > nd;
        cell.thawDepth = cell.hasThawDepth ? g.thawDepth[r][c] : 0.0;
        const double drainDist = drainDepth && drainDistance ? drainDistance[r][c] : 0.0;

        // ---- water sub-steps -----------------------------------------------------------------
        const double inputStep = g.input && g.input[r][c] != nd ? g.input[r][c] : 0.0;
        const int gw0 = GroundwaterLayer(gLevel->grid[r][c], n);
        const int nw = WaterSubStepCount(g.method, g.dtSub, g.minStep, soil, n, gw0, v.dz, T, inputStep != 0);
        const double dt = nw >= 1 ? g.dtSub / nw : 0.0;
        const double dtMs = nw >= 1 ? g.dtSubMs / nw : 0.0;
        const int from = 0;
        double baseflowRate = 0;
        for (int k = 1; k <= nw; ++k) {
            // EMPTY PLACE: dump mode saves the state of the sub-step
            for (int i = 0; i <= L; ++i) {
                const auto ui = static_cast<std::size_t>(i);
                w.demand[ui] = potTranspiration[ui] ? potTranspiration[ui][r][c] / g.subSteps / nw : 0.0;
                w.served[ui] = 0;
            }
            double W = inputStep / g.subSteps / nw;
            for (int j = from; j <= n; ++j) {
                v.q[j] = v.I[j] = v.A[j] = v.B[j] = 0;
                w.F[j] = w.G[j] = w.U[j] = w.Ui[j] = w.E[j] = w.M[j] = 0;
                v.thetaOld[j] = v.thetaNew[j] = v.thetaBal[j] = T[j];
            }
            // EMPTY PLACE: tracers below the groundwater table take the groundwater's
            const int clay = clayDepth ? ClayLayer(clayDepth[r][c], n, v.dz) : kNoClayLayer;

            // surface water
            // EMPTY PLACE: snow runoff, silting-up water, pond, transpiration served from the surface
            const double snowRunoffRate = 0;
            double inputRate = W / dtMs;
            const double macroAmount = 0;  // EMPTY PLACE: macropore infiltration lowers inputRate
            int startLayer = 1;
            // EMPTY PLACE: root water uptake and soil evaporation (may deepen startLayer)
            // EMPTY PLACE: baseflow rate, supply from and withdrawal to the groundwater; the
            // groundwater layer is the one the column brought into the sub-step
            baseflowRate = 0;
            const int gw = GroundwaterLayer(gLevel->grid[r][c], n);
            cell.g = gw;
            cell.gwDistance = gDistance->grid[r][c];
            // EMPTY PLACE: heat sub-steps; layered snow before the iteration
            for (int j = from; j <= n; ++j) v.thetaOld[j] = v.thetaBal[j] = v.thetaNew[j] = T[j];

            RichardsIterationInput in;
            in.from = from;
            in.startLayer = startLayer;
            in.dt = dt;
            in.drainDistance = drainDist;
            in.topInflow = inputRate;
            in.clayLayer = clay;
            in.maxError = g.maxError;
            in.maxIterations = g.maxIterations;
            const RichardsIterationResult res = RichardsIteration(col, in);
            w.iterations += res.iterations;

            // EMPTY PLACE: layered snow after the iteration; dump check and repair; river record
            if (res.iterations > kIterationLogThreshold && Rank == 0) {
                char name[32];
                std::snprintf(name, sizeof name, "modell_%d.log", 0);
                std::FILE* f = std::fopen(name, "a");
                bool ok = f != nullptr;
                if (f) {
                    ok = std::fprintf(f, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", day, month,
                                      hour, r, c, res.iterations, res.error) > 0;
                    ok = std::fclose(f) == 0 && ok;
                }
                if (!ok && w.error == 0) {
                    w.error = 5;
                    w.failedFile = name;
                }
            }

            // interflow of the layers above the groundwater layer, drains included
            const int gwNow = GroundwaterLayer(gLevel->grid[r][c], n);
            double interflowRate = 0;
            for (int j = 1; j < gwNow; ++j) interflowRate += v.I[j];
            // the drain gives at most what its layer finally lost sideways: the pair correction and
            // the balance may have cut that layer's outflow after the drain rate was set
            double drainRate = 0;
            if (cell.drainLevel >= 1 && cell.drainLevel < gwNow)
                drainRate = std::min(res.drainOut, v.I[cell.drainLevel]);
            // EMPTY PLACE: groundwater table, Theta_in_GWLEVEL and the groundwater exchange
            const double exchange = 0;

            // infiltration and direct runoff (no pond in this build)
            const double q0 = v.q[from];
            double excess, infiltration;
            if (q0 < 0) {
                excess = (inputRate + q0 + snowRunoffRate) * dtMs;
                infiltration = -q0 * dtMs;
            } else {
                excess = (inputRate + snowRunoffRate) * dtMs;
                infiltration = 0;
            }
            excess = std::max(excess, 0.0);
            const double directRate = excess / dtMs + w.F[0];
            // EMPTY PLACE: tracer transport, tracers of the direct runoff, silting-up direct runoff, pond

            // moisture grids
            double rootMax = 0;
            for (int i = 1; i <= L; ++i) {
                double** rd = rootDepth[static_cast<std::size_t>(i)];
                if (rd && rd[r][c] > rootMax) rootMax = rd[r][c];
            }
            gSB1->grid[r][c] =
                rootMax > 0 ? MoistureInDepthRange(st, v.dz, T, 1, 0.0, rootMax) / rootMax : T[1];
            gMeanTheta->grid[r][c] = soil.SuctionFromTheta(1, MoistureInDepthRange(st, v.dz, T, 0, 0.0, rootMax));
            if (g.sb2) g.sb2[r][c] = 1000.0 * MoistureInDepthRange(st, v.dz, T, 1, 0.0, 9999.0);
            if (g.rootGrid) g.rootGrid[r][c] = 1000.0 * rootMax;

            // accumulation
            if (g.drainageFlow) g.drainageFlow[r][c] += drainRate * dtMs;
            if (g.directflow) g.directflow[r][c] += directRate * dtMs;
            if (g.interflow) g.interflow[r][c] += interflowRate * dtMs;
            if (g.macro) g.macro[r][c] += macroAmount;
            if (g.substeps) g.substeps[r][c] = nw;
            for (int i = 0; i <= L; ++i)
                if (realTranspiration[static_cast<std::size_t>(i)])
                    realTranspiration[static_cast<std::size_t>(i)][r][c] += w.served[static_cast<std::size_t>(i)];
            if (g.recharge) g.recharge[r][c] += exchange;
            if (exchange >= 0) {
                if (g.percolation) g.percolation[r][c] += exchange;
            } else if (g.uprise) {
                g.uprise[r][c] += exchange;
            }
            if (g.infex) g.infex[r][c] += excess;
            if (g.infilt) g.infilt[r][c] += infiltration;
        }

        // ---- end of the cell -----------------------------------------------------------------
        // EMPTY PLACE: storage coefficient of the groundwater layer; thaw depth
        if (gBaseflow) gBaseflow->grid[r][c] = baseflowRate * dtMs * nw;
        if (IrrigationGiven() && etr2etp) {
            double realSum = 0, potSum = 0;
            for (int i = 1; i <= L; ++i) {
                const auto ui = static_cast<std::size_t>(i);
                if (realTranspiration[ui]) realSum += realTranspiration[ui][r][c];
                if (potTranspiration[ui]) potSum += potTranspiration[ui][r][c];
            }
            const bool belowHigh = gSBHigh && gSB1->grid[r][c] < gSBHigh->grid[r][c];
            etr2etp[r][c] = belowHigh && L > 0 && potSum > 0 ? realSum / potSum : 1.0;
        }
        double* thetaOut = g.thetaStack[r][c];
        double* hhOut = g.hhStack[r][c];
        double* hgeoOut = g.hgeoStack[r][c];
        double* qOut = g.qStack ? g.qStack[r][c] : nullptr;
        for (int j = 1; j <= n; ++j) {
            thetaOut[j] = T[j];
            hhOut[j] = v.hh[j];
            hgeoOut[j] = v.hgeo[j];
            if (qOut) qOut[j] = v.q[j];
        }
        // EMPTY PLACE: layered snow stacks and totals; control-point records
    }
}
