// The cell solver of the unsaturated zone: every own cell's soil column advanced by one sub-step in
// water sub-steps, each solved by the fixed-point Richards iteration, with the infiltration at the
// top, the interflow and the moisture and runoff grids of the cell.
//
// Every water sub-step brings the surface water (snow runoff, silting-up water, pond, macropores) to
// the soil, takes the root water uptake and soil evaporation, moves the baseflow and the groundwater
// table, trades water with rivers inside the iteration and with the groundwater after it.
//
// With heat transfer the soil temperatures advance before every Richards iteration and their
// unfrozen fractions hold the ice out of the water flow (unsatzon_cellheat.cpp).
//
// With layered snow the snow levels join the column above the soil (unsatzon_cellsnow.cpp): the
// water input enters above the top snow layer and what the snow drains enters the soil or runs off.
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
#include "framework/rowteam.h"
#include "framework/signals.h"
#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_drainage.h"
#include "unsatzone/unsatzon_exchange.h"
#include "unsatzone/unsatzon_heat.h"
#include "unsatzone/unsatzon_roots.h"
#include "unsatzone/unsatzon_snowlayers.h"
#include "unsatzone/unsatzon_surface.h"
#include "unsatzone/unsatzon_uptake.h"

using namespace teval::unsatzone;

namespace {

constexpr int kIterationLogThreshold = 100;  // sub-steps needing more iterations are logged
constexpr int kNoClayLayer = -9999;

}  // namespace

namespace teval::unsatzone {

// Water sub-steps of one sub-step of dtSub seconds; method 2 runs one, method 3 follows the fastest
// travel time dz / (Krel Ksat) of the layers above the groundwater layer (the first always), never
// shorter than minStep. Krel is 1 while the cell has water input.
int WaterSubStepCount(int method, double dtSub, double minStep, const SoilTableEntry& soil, int n, int gwLayer,
                      const double* dz, const double* theta, bool input, const double* SE) {
    return WaterSubStepCount(method, dtSub, minStep, soil, n, gwLayer, dz, theta, input, SE, nullptr, 0, 0);
}

int WaterSubStepCount(int method, double dtSub, double minStep, const SoilTableEntry& soil, int n, int gwLayer,
                      const double* dz, const double* theta, bool input, const double* SE, const SoilTableEntry* snow,
                      int nsnow, int from) {
    if (method != 3) return 1;
    double shortest = dtSub;
    if (!snow) from = std::max(from, 0);
    for (int j = from + 1; j <= n && (j == from + 1 || j < gwLayer); ++j) {
        // snow layers take the snow type's layer nsnow + j
        const SoilTableEntry& e = j >= 1 ? soil : *snow;
        const int l = j >= 1 ? std::min(j, soil.LayerCount) : nsnow + j;
        const double limit = SE ? std::max(0.5, SE[j]) : 1.0;
        const double kr = input ? 1.0 : e.RelConductivityFromTheta(l, theta[j], limit);
        const double k = kr * e.GetKsat()[static_cast<std::size_t>(l)];
        if (!(k > 0)) continue;  // a layer that conducts nothing does not shorten the step
        shortest = std::min(shortest, dz[j] / k);
    }
    const double count = std::ceil(dtSub / std::max(minStep, shortest));
    // a layer of no thickness with no minimum step would ask for endless sub-steps
    return count < std::numeric_limits<int>::max() ? static_cast<int>(count) : std::numeric_limits<int>::max();
}

namespace {
// One iteration of one layer of a column, as bench_unsatzone measures it (0.048 us at 20 layers); a
// column of more layers than the iteration keeps brackets for looks every table up afresh.
double IterationSecondsPerLayer(int layers) { return layers + 2 <= kBracketCapacity ? 5e-8 : 1e-7; }
// One heat sub-step of one layer, properties and scheme, as bench_unsatzone measures it (0.88-0.90 us a
// column of 20 layers, methods 11 and 12; the explicit scheme of bench_heat_kernels costs less).
constexpr double kHeatSecondsPerLayer = 4.5e-8;
}  // namespace

SoilStepCost SoilStepSeconds(const SoilTableEntry& soil, double cells, int method, double dtSub, double minStep,
                             int subSteps, int maxIterations, int heatTrial) {
    SoilStepCost cost;
    const int n = soil.LayerCount;
    if (n < 1 || static_cast<int>(soil.thickness.size()) <= n || static_cast<int>(soil.GetKsat().size()) <= n)
        return cost;
    cost.thinnest = *std::min_element(soil.thickness.begin() + 1, soil.thickness.begin() + n + 1);
    // the water content plays no part while every layer conducts at Ksat
    cost.waterSubSteps =
        WaterSubStepCount(method, dtSub, minStep, soil, n, n + 1, soil.thickness.data(), soil.thickness.data(), true);
    const int layers = n;
    const double columns = cells * std::max(subSteps, 1);
    if (heatTrial > 0) {
        const HeatWaterSteps s = CoupleHeatSubSteps(heatTrial, cost.waterSubSteps);
        cost.waterSubSteps = s.nw;
        cost.heatSubSteps = s.nh;
        cost.heatSeconds = columns * static_cast<double>(s.nh) * layers * kHeatSecondsPerLayer;
    }
    cost.seconds = columns * static_cast<double>(cost.waterSubSteps) * std::max(maxIterations, 1) * layers *
                   IterationSecondsPerLayer(layers);
    return cost;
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
    double dtSub = 0, dtSubMs = 0, stepMs = 0, minStep = 0, maxError = 0;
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
    double** gwStorageCoeff = nullptr;
    double** unserved = nullptr;  // running sum of the groundwater's withdrawal no column could serve
    RiverExchangeSettings river;
    bool riverRecords = false;  // the record of item river infiltration is kept
    const CellHeatGrids* heat = nullptr;  // null: no heat transfer
    const CellSnowGrids* snow = nullptr;  // null: no layered snow
    CellTracerSettings tracers;
    int year = 0, minute = 0;
};

struct unsatzonmodellklasse::SolverRow {
    std::vector<double> store;
    RichardsVectors v;
    double *F = nullptr, *G = nullptr, *U = nullptr, *Ui = nullptr, *E = nullptr, *M = nullptr;
    double *capacity = nullptr, *share = nullptr, *weight = nullptr, *demandWork = nullptr;
    std::vector<double> demand, served;
    std::vector<LanduseLayerInput> layers;
    std::unique_ptr<bool[]> takesPart;
    std::unique_ptr<CellDump> dump;  // dump mode only
    ColumnRiverExchange river;
    CellTracers tracers;
    long long iterations = 0;  // Richards iterations of the row
    int error = 0;             // first failure of the row
    std::string failedFile;
    std::unique_ptr<CellHeatWork> heat;
    CellSnowWork snow;

    SolverRow(int n, int nsnow, int landuseLayers, const RiverExchangeSettings& rs, const CellTracerSettings& ts)
        : river(rs), tracers(ts) {
        // every vector covers layers -nsnow - 1 .. 2 (n + nsnow) + 1, the kernels read up to n + 1
        const auto ns = static_cast<std::size_t>(nsnow);
        const std::size_t len = 2 * (static_cast<std::size_t>(n) + 1 + ns) + 1;
        constexpr int kVectors = 27;
        store.assign(len * kVectors, 0.0);
        int next = 0;
        auto take = [&]() { return store.data() + len * static_cast<std::size_t>(next++) + 1 + ns; };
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
        v.SE = nullptr;  // set per cell while its heat transfer runs
        F = take();
        G = take();
        U = take();
        Ui = take();
        E = take();
        M = take();
        capacity = take();
        share = take();
        weight = take();
        demandWork = take();
        layers.assign(static_cast<std::size_t>(landuseLayers) + 1, LanduseLayerInput{});
        takesPart = std::make_unique<bool[]>(static_cast<std::size_t>(landuseLayers) + 1);
        demand.assign(static_cast<std::size_t>(landuseLayers) + 1, 0.0);
        served.assign(static_cast<std::size_t>(landuseLayers) + 1, 0.0);
    }
};

void unsatzonmodellklasse::RefuseSolverOptionsNotBuilt(int& status) { status = 0; }

// The accumulator gains the number of Richards iterations of the call.
void unsatzonmodellklasse::CellLoop(int minute, int hour, int day, int month, int year, double& accumulator,
                                    int firstRow) {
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
    g.stepMs = timestep * 60000.0;
    g.minStep = cfg.minStepSeconds;
    g.maxError = cfg.tuning.maxError;
    g.maxIterations = cfg.tuning.maxIterations;
    g.settings.n = nl;
    g.settings.clayKsat = cfg.kSatClay;
    g.settings.reducedKsat = cfg.reducedKsat;
    g.settings.surfaceWaterInteraction = cfg.surfaceWaterInteraction;
    g.settings.groundwaterActive = groundwaterActive;
    g.settings.cellSize = cellsize;
    ApplyLayeredSnow(g.settings);  // how far ice blocks water in soil (and snow) layers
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
    g.gwStorageCoeff = gwStorageCoeff;
    g.unserved = groundwaterActive ? opt("unserved_baseflow") : nullptr;
    g.river.n = nl;
    g.river.surfaceWaterInteraction = cfg.surfaceWaterInteraction;
    g.river.lakeSwitch = lakeSwitch;
    g.river.subSteps = g.subSteps;
    g.river.cellSize = cellsize;
    g.river.records = riverTable.empty() ? nullptr : riverTable.data();
    g.river.zoneIndex = zoneTable.empty() ? nullptr : zoneTable.data();
    g.river.zoneCount = zoneCount;
    g.river.largestCode = largestCode;
    g.riverRecords = groundwaterActive && cfg.surfaceWaterInteraction > 1 && riverLinksGrid;
    CellHeatGrids heat;
    if (HeatTransferActive()) {
        BindCellHeat(heat, day, month, year);
        g.heat = &heat;
    }
    CellSnowGrids snow;
    BindCellSnow(snow, snowStepStart);
    if (snow.nsnow > 0) g.snow = &snow;
    g.tracers = CellTracerSetup();
    g.year = year;
    g.minute = minute;

    const int lastRow = LastRow;
    // the helper row (the row before the first own row, mapped onto the helper cells) may be row 0
    const int first = helper.mapped && firstRow == FirstRow - 1 ? firstRow : std::max(firstRow, 1);
    // the cells in chunks of a row: a chunk under a snow pack costs ten times a bare one, and with
    // rows dealt out whole a team waits at the end for the last snow-covered row
    std::vector<CellChunk>& chunks = solverChunks;
    chunks.clear();
    for (int r = first; r <= lastRow; ++r) {
        const ColumnRange range = SolverColumns(r, firstRow);
        if (helper.mapped && r == firstRow && r < FirstRow) {
            // the cells of a link share its discharge in the order they are solved: a link is one
            // chunk, its cells solved one after the other by one thread, in the same order for any
            // thread and process count
            for (int c = range.first; c <= range.last;) {
                int last = c;
                while (last < range.last && HelperCell(last + 1).linkId == HelperCell(c).linkId) ++last;
                chunks.push_back(CellChunk{r, c, last});
                c = last + 1;
            }
            continue;
        }
        for (int c = range.first; c <= range.last; c += kSolverChunkCells)
            chunks.push_back(CellChunk{r, c, std::min(range.last, c + kSolverChunkCells - 1)});
    }
    const int count = static_cast<int>(chunks.size());
    // a column's Richards iteration over its layers costs tens to hundreds of microseconds
    const int team = teval::TeamSizeFor(static_cast<long long>(lastRow - first + 1) * ncols, teval::kParallelSoilColumns);
    // a team takes the chunks that cost most in the previous call first, so that no thread is left
    // with an expensive one at the end; what a cell computes does not depend on the order
    std::vector<int>& order = solverChunkOrder;
    if (team > 1 && solverChunkSeconds.size() == chunks.size()) {
        order.resize(chunks.size());
        for (int k = 0; k < count; ++k) order[static_cast<std::size_t>(k)] = k;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return solverChunkSeconds[static_cast<std::size_t>(a)] > solverChunkSeconds[static_cast<std::size_t>(b)];
        });
    } else {
        order.resize(chunks.size());
        for (int k = 0; k < count; ++k) order[static_cast<std::size_t>(k)] = k;
        solverChunkSeconds.assign(chunks.size(), 0.0);
    }
    std::vector<double>& seconds = solverChunkSeconds;
    std::atomic<int> failure{0};
    std::string failedFile;
    double failedLink = 0;
    long long iterations = 0;
    auto record = [&](int code) {
        int none = 0;
        failure.compare_exchange_strong(none, code);
    };
#pragma omp parallel num_threads(team) if (team > 1) reduction(+ : iterations)
    {
        // the work vectors of one thread serve all its chunks: every cell loads what it uses
        std::unique_ptr<SolverRow> w;
        try {
            const int ns = g.settings.nsnow;
            w = std::make_unique<SolverRow>(nl, ns, landuseLayers, g.river, g.tracers);
            if (g.heat) w->heat = std::make_unique<CellHeatWork>(nl, ns);
            // heat and snow arrays join the record with their solver vectors
            if (dump.dumpMode)
                w->dump = std::make_unique<CellDump>(nl, g.snow ? ns : 0, landuseLayers, HeatTransferActive(),
                                                     g.snow != nullptr, CellDump::Date{hour, day, month, year});
        } catch (const std::bad_alloc&) {
            w.reset();
            record(errcode::Memory);
        } catch (...) {
            w.reset();
            record(errcode::NonCodeException);
        }
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < count; ++k) {
            // a second termination request leaves the remaining cells unsolved: the run stops after the region
            if (!w || failure.load(std::memory_order_relaxed) != 0 || teval::StopRequested()) continue;
            const int i = order[static_cast<std::size_t>(k)];
            const CellChunk& chunk = chunks[static_cast<std::size_t>(i)];
            const double start = team > 1 ? omp_get_wtime() : 0.0;
            try {
                SolveRow(g, *w, chunk.row, chunk.first, chunk.last, firstRow, day, month, hour);
                if (w->error != 0) {
                    int none = 0;
                    if (failure.compare_exchange_strong(none, w->error)) {
#pragma omp critical(unsatzon_cellloop_failure)
                        failedFile = w->failedFile;
                    }
                }
            } catch (const ModelError& e) {
                record(e.code());
            } catch (const std::bad_alloc&) {
                record(errcode::Memory);
            } catch (...) {
                record(errcode::NonCodeException);
            }
            if (team > 1) seconds[static_cast<std::size_t>(i)] = omp_get_wtime() - start;
        }
        if (w) {
            iterations += w->iterations;
            if (w->river.FailedLink() != 0) {
#pragma omp critical(unsatzon_cellloop_failure)
                if (failedLink == 0) failedLink = w->river.FailedLink();
            }
        }
    }
    teval::StopIfTerminatedTwice(msg);
    accumulator += static_cast<double>(iterations);
    snowStepStart = false;
    if (dumpLedger.CloseClaimed()) ThrowCloseAfterDump();
    const int code = failure.load();
    if (code == 0 && failedLink != 0) ThrowRiverLinkFailure(msg, failedLink);
    if (code == 0) return;
    if (code == 5) ThrowFatal(msg, "error opening log-file " + failedFile, 5);
    if (code == errcode::Memory)
        ThrowFatal(msg, ModuleName + ": the work vectors of the cell solver could not be allocated", code);
    throw ModelError(code);
}

double unsatzonmodellklasse::StoreRootZoneMoisture(int r, int c, int soilType, const SoilTableEntry& soil,
                                                   const double* dz, const double* theta) {
    double rootMax = 0;
    for (int i = 1; i <= landuseLayers; ++i) {
        double** rd = rootDepth[static_cast<std::size_t>(i)];
        if (rd && rd[r][c] > rootMax) rootMax = rd[r][c];
    }
    gSB1->grid[r][c] = rootMax > 0 ? MoistureInDepthRange(soilType, dz, theta, 1, 0.0, rootMax) / rootMax : theta[1];
    gMeanTheta->grid[r][c] = soil.SuctionFromTheta(1, MoistureInDepthRange(soilType, dz, theta, 0, 0.0, rootMax));
    return rootMax;
}

unsatzonmodellklasse::ColumnRange unsatzonmodellklasse::SolverColumns(int r, int firstRow) const {
    const bool helperRow = helper.mapped && r == firstRow && r < FirstRow;
    const RowExtent ext = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
    // helper cells start at column 0 and are named by their own row and column
    if (helperRow) return ColumnRange{std::max(ext.first, 0), std::min(ext.last, HelperCellCount() - 1)};
    return ColumnRange{std::max(ext.first, 1), std::min(ext.last, ncols)};
}

void unsatzonmodellklasse::SolveRow(const SolverGrids& g, SolverRow& w, int r, int fromCol, int toCol, int firstRow,
                                    int day, int month, int hour) {
    const int n = g.n;
    const int L = g.landuseLayers;
    RichardsVectors& v = w.v;
    const bool helperRow = helper.mapped && r == firstRow && r < FirstRow;
    const bool stackRow = r >= FirstRow && r <= LastRow;
    const double nd = nodata;
    const ColumnRange range = SolverColumns(r, firstRow);
    const int firstCol = std::max(range.first, fromCol);
    const int lastCol = std::min(range.last, toCol);

    for (int c = firstCol; c <= lastCol; ++c) {
        // level 0 of "q_down" reaches its grid for every visited column
        struct CopyQ {
            const SolverGrids& g;
            int r, c;
            bool stackRow;
            bool helperRow;
            ~CopyQ() {
                if ((!stackRow && !helperRow) || !g.qStack) return;
                if (g.qGrid) g.qGrid[r][c] = g.qStack[r][c][0];
            }
        } copyQ{g, r, c, stackRow, helperRow};

        if (!stackRow && !helperRow) continue;
        if (w.dump && dumpLedger.CloseClaimed()) return;  // the run stops after this loop
        const int ownRow = helperRow ? HelperCell(c).row : r;
        const int ownCol = helperRow ? HelperCell(c).column : c;
        double gf = glacierFraction ? glacierFraction[r][c] : 0.0;
        gf = gf > 1 ? 1.0 : (gf > 0 ? gf : 0.0);
        if (!soilZones || soilZones[r][c] == nd) continue;
        if (MPIRegions && static_cast<int>(MPIRegions[r][c]) != Rank && !helperRow) continue;
        // with helper cells a link's cells are solved together by its owner, in the helper row only
        if (helperCellsOn && !helperRow && riverLinksGrid && riverLinksGrid[r][c] > 0 &&
            riverLinksGrid[r][c] < 2147483648.0)
            continue;
        if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nd) continue;
        const int st = SoilTypeAt(r, c);
        if (st == 0) continue;

        const SoilTableEntry& soil = (*SoilTable)[static_cast<std::size_t>(st)];
        const int layers = soil.LayerCount;
        for (int j = 0; j <= n; ++j) {
            const auto l = static_cast<std::size_t>(std::min(j, layers));
            v.dz[j] = j == 0 ? 0.0 : soil.thickness[l];
            v.thetaSat[j] = soil.theta_sat[l];
            v.thetaRes[j] = soil.theta_res[l];
        }
        if (gf >= 1) {
            // a glacier covers the cell: its column rests and gives nothing; its root zone follows the
            // land use's roots as elsewhere, or it would keep the set-up's, which a restart sets anew
            StoreRootZoneMoisture(r, c, st, soil, v.dz, g.thetaStack[r][c]);
            for (double** grid : {g.drainageFlow, g.directflow, g.interflow, g.infex, g.infilt, g.macro, g.recharge,
                                  g.uprise, g.percolation, g.substeps, realEvaporation,
                                  gPonding ? gPonding->grid : nullptr, gRiverIn ? gRiverIn->grid : nullptr,
                                  gRiverEx ? gRiverEx->grid : nullptr, gBaseflow ? gBaseflow->grid : nullptr})
                if (grid) grid[r][c] = 0;
            for (int i = 0; i <= L; ++i)
                if (realTranspiration[static_cast<std::size_t>(i)])
                    realTranspiration[static_cast<std::size_t>(i)][r][c] = 0;
            if (g.heat) GlacierCellTemperatures(*g.heat, ownRow, ownCol, g.heat->T[r][c], g.hgeoStack[r][c]);
            continue;
        }

        // ---- loading -------------------------------------------------------------------------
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
        // "irrigation_amounts" is the irrigation's: the water it applied in the step, which the column
        // gave up at the start of the step where it came from groundwater
        for (double** grid : {g.drainageFlow, g.directflow, g.interflow, g.macro, g.recharge, g.percolation, g.uprise,
                              g.infex, g.infilt, gRiverIn ? gRiverIn->grid : nullptr,
                              gRiverEx ? gRiverEx->grid : nullptr})
            if (grid) grid[r][c] = 0;
        int nh = 0;  // heat sub-steps of the model step; 0: no heat transfer in this cell
        v.SE = nullptr;
        bool heatOn = false;
        if (g.heat) {
            const double Tair = g.heat->Tair ? g.heat->Tair[r][c] : nd;
            heatOn = LoadCellHeat(*g.heat, *w.heat, r, c, soil, SoilThermalPowers(st), v.dz, T, v.thetaRes,
                                  CellNFactor(r, c, Tair, *g.heat));
        }
        // helper cells bring their snow stacks along
        CellSnowWork* sn = g.snow ? &w.snow : nullptr;
        if (sn) {
            LoadCellSnow(*g.snow, *sn, r, c, v, heatOn ? w.heat->col.T : nullptr);
            if (heatOn) SnowHeatColumn(*g.snow, *sn, w.heat->col, w.heat->b, w.heat->qw, *g.heat->p, r, c);
        }
        if (heatOn) {
            nh = TrialCellHeat(*g.heat, *w.heat);
            v.SE = w.heat->col.fu;
        }
        if (w.dump) w.dump->StartCell();

        const int code = static_cast<int>(soilZones[r][c]);
        const int s = code >= 0 && code <= largestCode ? zoneTable[static_cast<std::size_t>(code)] : 0;
        RichardsColumn col;
        col.settings = &g.settings;
        col.v = v;
        RichardsCell& cell = col.cell;
        cell.row = ownRow;
        cell.col = ownCol;
        cell.soil = &soil;
        cell.soilType = st;
        cell.channelDensity =
            s >= 1 && s < static_cast<int>(cfg.subbasins.density.size()) ? cfg.subbasins.density[static_cast<std::size_t>(s)] : 0.0;
        cell.tanBeta = gTangens ? gTangens->grid[r][c] : 0.0;
        cell.drainLevel = gDrainLevel ? static_cast<int>(gDrainLevel->grid[r][c]) : -1;
        cell.hasThawDepth = g.thawDepth && g.thawDepth[r][c] > nd;
        cell.thawDepth = cell.hasThawDepth ? g.thawDepth[r][c] : 0.0;
        const double drainDist = drainDepth && drainDistance ? drainDistance[r][c] : 0.0;
        auto subbasin = [&](const std::vector<double>& p) {
            return s >= 1 && s < static_cast<int>(p.size()) ? p[static_cast<std::size_t>(s)] : 0.0;
        };
        const double kelsqlat = subbasin(cfg.subbasins.kelsqlat);
        const double qbReduction = subbasin(cfg.subbasins.qbReduction);

        // surface of the cell
        SurfaceCell surface;
        surface.silting = !siltingUp ? SiltingKind::kNone
                                     : (siltingKind == 1 ? SiltingKind::kSurfaceStorage : SiltingKind::kDirectRunoff);
        surface.solidSnowBound = snowSolid != nullptr;
        surface.solidSnow = snowSolid ? snowSolid[r][c] : 0.0;
        surface.snowRunoffFraction = subbasin(cfg.subbasins.snowRunoff);
        surface.layeredSnow = g.snow != nullptr;  // the snow levels hold the input, no runoff fraction
        surface.ponding = gPonding && maxPond && maxPond[r][c] > 0;
        surface.maxPond = surface.ponding ? maxPond[r][c] : 0.0;
        double pond = surface.ponding ? gPonding->grid[r][c] : 0.0;
        if (!(pond > 0)) pond = 0;  // NODATA or nothing stored: an empty pond
        const bool lakeCell = lakeCodes && lakeCodes[r][c] != nd;
        const double siltingStep = siltingUp && siltingUp[r][c] != nd ? siltingUp[r][c] : 0.0;
        const double evapStep = potEvaporation && potEvaporation[r][c] != nd ? potEvaporation[r][c] : 0.0;

        // land-use layers taking part in the uptake
        for (int i = 1; i <= L; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            LanduseLayerInput& lu = w.layers[ui];
            const double code = landuse[ui] ? landuse[ui][r][c] : nd;
            lu.takesPart = code > nd;
            w.takesPart[ui] = lu.takesPart;
            lu.params = RootParameters{};
            if (LanduseTable && code >= 1 && code < static_cast<double>(LanduseTable->size())) {
                const LanduseTableEntry& e = (*LanduseTable)[static_cast<std::size_t>(code)];
                lu.params = RootParameters{e.GetRootDist(), e.GetHReduDry(), e.GetTReduWet(), e.GetLimitReduWet()};
            }
            lu.coverage = coverage[ui] ? coverage[ui][r][c] : 0.0;
            lu.rootDepth = rootDepth[ui] ? rootDepth[ui][r][c] : 0.0;
        }
        w.takesPart[0] = false;
        const UptakeColumn uptakeColumn{{n, &soil, v.dz, v.thetaSat, v.thetaRes, T, v.SE, v.hgeo},
                                        T, w.Ui, w.U, w.E, w.share, w.weight, w.demandWork};

        // groundwater table of the column
        GroundwaterTable table;
        table.level = gLevel->grid[r][c];
        table.distance = gDistance->grid[r][c];
        table.thetaGw = gThetaGw ? gThetaGw->grid[r][c] : T[GroundwaterLayer(table.level, n)];
        table.baseflow = groundwaterActive && gBaseflow ? gBaseflow->grid[r][c] : 0.0;
        if (table.baseflow == nd) table.baseflow = 0;
        // the groundwater's top layer released this water: what the column cannot give is water the
        // coupled model gains, booked where the basin balance finds it
        const double requested = groundwaterActive && table.baseflow > 0 ? table.baseflow : 0.0;
        double unserved = 0;
        const TableColumn tableColumn{n, &soil, v.dz, v.thetaSat, v.hgeo, T, w.F, w.G};
        BaseflowAccumulator baseflowTotal;
        bool tableFell = false;

        // the river beside the cell
        const bool riverCell = g.riverRecords && riverLinksGrid[r][c] > 0;
        col.river = groundwaterActive && cfg.surfaceWaterInteraction >= 1 ? &w.river : nullptr;
        RiverCell rc;
        if (col.river) {
            rc.depth = riverDepth ? riverDepth[r][c] : 0.0;
            rc.width = riverWidth ? riverWidth[r][c] : 0.0;
            rc.kolmation = kolmation && kolmation[r][c] != nd ? kolmation[r][c] : 0.0;
            rc.link = riverCell ? riverLinksGrid[r][c] : 0.0;
            rc.lake = lakeCell;
        }

        // ---- water sub-steps -----------------------------------------------------------------
        const double inputStep = sn ? sn->input : g.input && g.input[r][c] != nd ? g.input[r][c] : 0.0;
        const int gw0 = GroundwaterLayer(gLevel->grid[r][c], n);
        // without its heat step (no air temperature) a pack cannot split its water: it rests
        const bool snowMoves = sn && heatOn;
        int from = snowMoves ? sn->top - 1 : 0;
        int nw = WaterSubStepCount(g.method, g.dtSub, g.minStep, soil, n, gw0, v.dz, T, inputStep != 0, v.SE,
                                   sn ? g.snow->snow : nullptr, sn ? g.snow->nsnow : 0, from);
        if (nh > 0) CoupleCellHeat(*g.heat, *w.heat, nh, nw);
        const double dt = nw >= 1 ? g.dtSub / nw : 0.0;
        const double dtMs = nw >= 1 ? g.dtSubMs / nw : 0.0;
        CellTracers& ct = w.tracers;
        const bool tracing = ct.Count() > 0;
        if (tracing) ct.Load(r, c, T, v.dz, nw);
        if (tracing && sn) ct.LoadPack(r, c);
        double lastEvaporation = 0;
        double surfaceExchange = 0;  // mm the column gave to the surface water (negative: took from it)
        for (int k = 1; k <= nw; ++k) {
            // thin layers can keep one column for seconds: a second termination request leaves it here
            if (teval::StopRequested()) return;
            if (w.dump) {
                DumpStart start = DumpStartOf(v, k, r, c, st, nw, dt, from);
                start.baseflow = table.baseflow;
                start.transpiration = &realTranspiration;
                if (nh > 0) HeatIntoDumpStart(*w.heat, start);
                if (sn) SnowIntoDumpStart(*g.snow, r, c, start);
                w.dump->Save(start);
            }
            for (int i = 0; i <= L; ++i) {
                const auto ui = static_cast<std::size_t>(i);
                w.demand[ui] = potTranspiration[ui] ? potTranspiration[ui][r][c] / g.subSteps / nw : 0.0;
                w.served[ui] = 0;
            }
            surface.W = inputStep / g.subSteps / nw;
            surface.S = siltingStep / nw;
            const double Ep = evapStep / g.subSteps / nw;
            for (int j = from; j <= n; ++j) {
                v.q[j] = v.I[j] = v.A[j] = v.B[j] = 0;
                w.F[j] = w.G[j] = w.U[j] = w.Ui[j] = w.E[j] = w.M[j] = 0;
                v.thetaOld[j] = v.thetaNew[j] = v.thetaBal[j] = T[j];
            }
            if (tracing) ct.BelowTable(GroundwaterLayer(table.level, n), T, v.dz);
            const int clay = clayDepth ? ClayLayer(clayDepth[r][c], n, v.dz) : kNoClayLayer;

            // surface water and macropores
            if (tracing)
                ct.SurfaceInput(r, c,
                                surface.W + (surface.ponding || surface.silting == SiltingKind::kSurfaceStorage
                                                 ? surface.S
                                                 : 0.0),
                                surface.ponding, pond);
            SurfaceWater sw =
                SurfaceBeforeIteration(surface, pond, w.takesPart.get(), w.demand.data(), w.served.data(), L, dtMs);
            if (MacroporesOpen(lakeSwitch, lakeCell, pond, sn ? 1 : 0, !sn || sn->top > 0))
                sw.macro = MacroporeInfiltration(sw.inputRate, soil, n, v.dz, w.capacity, v.thetaSat, dtMs, T, w.M);

            // root water uptake and soil evaporation
            const UptakeResult up = RootWaterUptake(uptakeColumn, w.layers.data(), L, w.demand.data(),
                                                    w.served.data(), Ep, dt, dtMs, soil.EvapMaxDepth, table.level);

            // baseflow and the groundwater layer of the water sub-step
            const int L0 = GroundwaterLayer(table.level, n);
            if (!groundwaterActive)
                table.baseflow = BaseflowRate(qbReduction, kelsqlat, table.distance, g.subSteps, dtMs, nw);
            const int gw = BaseflowWithdrawal(tableColumn, groundwaterActive, dt, table);
            baseflowTotal.Add(table.baseflow, dtMs);
            if (requested > 0) unserved += (requested - table.baseflow) * dtMs;
            const double H0 = v.hgeo[0] + table.distance;
            cell.g = gw;
            cell.gwDistance = table.distance;
            if (nh > 0) RunCellHeat(*g.heat, *w.heat, w.M, r, c);
            // the snow levels after the heat step: their drainage enters the top soil layers
            double snowExcess = 0;
            SnowPackWater packWater;  // what the pack's tracer follows
            if (sn) {
                packWater.before = CellSnowWater(*g.snow, *sn);
                const double D = (snowMoves ? UpdateCellSnow(*g.snow, *sn, v, w.heat->col) : 0.0) + sn->excess;
                sn->excess = 0;
                const double t1 = T[1], t2 = T[2];
                snowExcess = DrainSnowIntoSoil(D, v.dz, T, v.thetaSat, n);
                packWater.drained1 = 1000 * v.dz[1] * (T[1] - t1);
                packWater.drained2 = n >= 2 ? 1000 * v.dz[2] * (T[2] - t2) : 0.0;
                packWater.runoff = snowExcess;
                if (snowMoves) from = sn->top - 1;
            }
            for (int j = from; j <= n; ++j) v.thetaOld[j] = v.thetaBal[j] = v.thetaNew[j] = T[j];

            if (col.river) {
                rc.pond = pond;  // a lake cell's pond of the water sub-step closes its river exchange
                w.river.SetCell(rc);
            }
            RichardsIterationInput in;
            in.from = from;
            in.startLayer = up.startLayer;
            in.dt = dt;
            in.drainDistance = drainDist;
            in.topInflow = sw.inputRate;
            in.clayLayer = clay;
            in.maxError = g.maxError;
            in.maxIterations = g.maxIterations;
            const RichardsIterationResult res = RichardsIteration(col, in);
            w.iterations += res.iterations;

            if (nh > 0) KeepWaterFluxes(*w.heat, v.q);
            const int iterFrom = from;
            // lateral outflow of the snow layers
            double snowLateral = 0;
            for (int j = iterFrom + 1; j <= 0; ++j) snowLateral += v.I[j];
            if (snowMoves) {
                const double drained = UpdateCellSnow(*g.snow, *sn, v, w.heat->col) + sn->excess;
                sn->outflow += drained;
                packWater.runoff += drained;
                sn->excess = 0;
                from = sn->top - 1;
            }
            if (w.dump) {
                // the snow levels holding snow are tested with the soil; a resting pack (no heat step)
                // counts as it lies
                DumpCheckColumn check{n, sn ? g.snow->nsnow : 0, sn ? sn->top - 1 : 0, T, v.thetaSat};
                DumpNow now;
                if (nh > 0) HeatIntoDumpCheck(*w.heat, *w.dump, check, now);
                if (sn) SnowIntoDumpNow(*g.snow, r, c, now);
                const double rate = table.baseflow;
                if (CheckDump(*w.dump, check, table.baseflow, r, c, now, ownRow, ownCol)) {
                    w.error = kCloseAfterDumpCode;
                    return;
                }
                if (table.baseflow != rate) {  // repaired
                    baseflowTotal.Add(table.baseflow - rate, dtMs);
                    if (requested > 0) unserved -= (table.baseflow - rate) * dtMs;
                }
                w.dump->AfterSubstep(up.rootLayers, res.meanSuction, sw.inputRate);
            }
            // the record holds the link's rate over the sub-step: a water sub-step adds its share, so that
            // the routing takes from the river what the columns took (a failed link is thrown after the
            // region)
            if (riverCell) w.river.RecordInfiltration(res.sumA / nw);
            if (res.iterations > kIterationLogThreshold && Rank == 0) {
                char name[32];
                std::snprintf(name, sizeof name, "modell_%d.log", 0);
                std::FILE* f = std::fopen(name, "a");
                bool ok = f != nullptr;
                if (f) {
                    ok = std::fprintf(f, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", day, month,
                                      hour, ownRow, ownCol, res.iterations, res.error) > 0;
                    ok = std::fclose(f) == 0 && ok;
                }
                if (!ok && w.error == 0) {
                    w.error = 5;
                    w.failedFile = name;
                }
            }

            // interflow of the layers above the groundwater layer, drains included
            const int gwNow = gw;
            double interflowRate = 0;
            for (int j = 1; j < gwNow; ++j) interflowRate += v.I[j];
            // the drain gives at most what its layer finally lost sideways: the pair correction and
            // the balance may have cut that layer's outflow after the drain rate was set
            double drainRate = 0;
            if (cell.drainLevel >= 1 && cell.drainLevel < gwNow)
                drainRate = std::min(res.drainOut, v.I[cell.drainLevel]);
            // groundwater table, Theta_in_GWLEVEL and the groundwater exchange
            LayerOutflow out;
            out.qTop = v.q[gw - 1];
            out.uptake = w.Ui[gw];
            out.evaporation = w.E[gw];
            out.interflow = v.I[gw];
            out.riverIn = v.A[gw];
            out.riverOut = v.B[gw];
            const double H1 = TableAfterIteration(tableColumn, gw, out, groundwaterActive, dt, table);
            tableFell = H0 > H1;
            ExchangeInput ex;
            ex.L0 = L0;
            ex.L1 = gw;
            ex.H0 = H0;
            ex.H1 = H1;
            ex.dt = dt;
            ex.baseflow = table.baseflow;
            ex.sumA = res.sumA;
            ex.sumB = res.sumB;
            ex.groundwaterActive = groundwaterActive;
            ex.imposedTable = imposedTable;
            const double exchange = GroundwaterExchange(
                ExchangeColumn{v.hgeo, T, v.thetaSat, v.thetaOld, w.F, v.dz, v.q}, ex);

            // infiltration, direct runoff and the pond
            const double q0 = v.q[0];
            const double qTop = v.q[iterFrom];  // through the top of the column, snow layers included
            if (snowLateral > 0) {
                if (surface.ponding) {
                    sw.lateral = snowLateral * dtMs;
                    pond += sw.lateral;
                } else {
                    sw.snowRate += snowLateral;
                }
            }
            SurfaceRunoff run = SurfaceAfterIteration(surface, sw, pond, q0, w.F[0], iterFrom < 0, dtMs, qTop);
            // a pond keeps what neither infiltrated nor ran off: its tracer waits there
            const double pondLeftRate = w.F[0] + sw.inputRate + qTop + sw.lateral / dtMs;
            if (tracing) {
                CellTracerWater tw;
                tw.dz = v.dz;
                tw.thetaOld = v.thetaOld;
                tw.theta = T;
                tw.thetaSat = v.thetaSat;
                tw.q = v.q;
                tw.I = v.I;
                tw.G = w.G;
                tw.F = w.F;
                tw.A = v.A;
                tw.B = v.B;
                tw.macro = w.M;
                tw.g = GroundwaterLayer(table.level, n);
                tw.dt = dt;
                tw.hgeo0 = v.hgeo[0];
                tw.hgeoN = v.hgeo[n];
                if (sn) {
                    if (iterFrom < 0) {
                        // the input met the pack's top; the pack's bottom fed soil layer 1
                        packWater.offered = sw.inputRate * dtMs;
                        packWater.accepted = std::max(0.0, -qTop * dtMs);
                        packWater.toSoil = q0 < 0 ? -q0 * dtMs : 0.0;
                    }
                    packWater.lateral = std::max(0.0, snowLateral * dtMs);
                    packWater.after = CellSnowWater(*g.snow, *sn);
                    ct.SnowPackStep(packWater, v.thetaOld, v.dz);
                }
                ct.Transport(tw, surface.ponding ? pondLeftRate : run.directRate);
                if (!surface.ponding) ct.DirectRunoff(run.directRate * dtMs, false, 0.0);
            }
            SurfaceAfterTransport(surface, sw, qTop, w.F[0], dtMs, pond, run);
            // through the top of the column: what a lake's pond took from or gave to the ground
            surfaceExchange += (w.F[0] + qTop) * dtMs + sw.lateral - sw.macro;
            if (tracing && surface.ponding) ct.DirectRunoff(run.directRate * dtMs, true, pondLeftRate * dtMs);
            // drained snow water the soil could not take runs off with the surface water
            const double excess = run.excess + snowExcess, infiltration = run.infiltration,
                         directRate = run.directRate + snowExcess / dtMs;

            // moisture grids
            const double rootMax = StoreRootZoneMoisture(r, c, st, soil, v.dz, T);
            if (g.sb2) g.sb2[r][c] = 1000.0 * MoistureInDepthRange(st, v.dz, T, 1, 0.0, 9999.0);
            if (g.rootGrid) g.rootGrid[r][c] = 1000.0 * rootMax;

            // accumulation
            if (g.drainageFlow) g.drainageFlow[r][c] += drainRate * dtMs;
            if (g.directflow) g.directflow[r][c] += directRate * dtMs;
            if (g.interflow) g.interflow[r][c] += interflowRate * dtMs;
            if (g.macro) g.macro[r][c] += sw.macro;
            if (gRiverIn) gRiverIn->grid[r][c] += res.sumA * dtMs;
            if (gRiverEx) gRiverEx->grid[r][c] += res.sumB * dtMs;
            if (realEvaporation) realEvaporation[r][c] += up.evaporation;
            lastEvaporation = up.evaporation;
            if (g.substeps) g.substeps[r][c] = nw;
            for (int i = 0; i <= L; ++i)
                if (realTranspiration[static_cast<std::size_t>(i)])
                    realTranspiration[static_cast<std::size_t>(i)][r][c] += w.served[static_cast<std::size_t>(i)];
            double scratch = 0, recharge = 0, percolation = 0, uprise = 0;
            BookGroundwaterExchange(exchange, recharge, percolation, uprise);
            (g.recharge ? g.recharge[r][c] : scratch) += recharge;
            (g.percolation ? g.percolation[r][c] : scratch) += percolation;
            (g.uprise ? g.uprise[r][c] : scratch) += uprise;
            if (g.infex) g.infex[r][c] += excess;
            if (g.infilt) g.infilt[r][c] += infiltration;
        }

        // ---- end of the cell -----------------------------------------------------------------
        gLevel->grid[r][c] = table.level;
        gDistance->grid[r][c] = table.distance;
        if (gThetaGw) gThetaGw->grid[r][c] = table.thetaGw;
        if (surface.ponding) gPonding->grid[r][c] = pond;
        // the exchange as a mean rate over the model step, summed over its calls since StartStep
        if (g.qExt && (helperRow || (r >= g.qExtFirst && r <= g.qExtLast)))
            g.qExt[r][c] += surfaceExchange / g.stepMs;
        if (g.gwStorageCoeff && nw >= 1) {
            const int lg = GroundwaterLayer(table.level, n);
            g.gwStorageCoeff[r][c] = StorageCoefficient(soil, std::min(lg, layers), T[lg], tableFell);
        }
        if (nh > 0) StoreCellHeat(*g.heat, *w.heat, r, c, soil, v.hgeo);
        // the water the water sub-steps took from or gave to the column, not the last rate times nw
        if (gBaseflow) gBaseflow->grid[r][c] = baseflowTotal.Total();
        if (g.unserved && g.unserved[r][c] != nd) g.unserved[r][c] += unserved;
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
        if (tracing && sn) {
            if (sn->excess > 0) {
                // levels that could not stay after the last update run off with the pack's tracer
                SnowPackWater last;
                last.runoff = sn->excess;
                last.after = CellSnowWater(*g.snow, *sn);
                ct.SnowPackStep(last, v.thetaOld, v.dz);
            }
            ct.StorePack(r, c);
        }
        if (tracing) ct.Store(r, c);
        if (sn) {
            sn->outflow += sn->excess;  // levels that could not stay after the last update
            sn->excess = 0;
            StoreCellSnow(*g.snow, *sn, r, c, v, heatOn ? w.heat->col.T : nullptr, g.input);
            if (g.directflow) g.directflow[r][c] += sn->outflow;
            if (g.infex) g.infex[r][c] += sn->outflow;
        }
        if (r == cfg.controlRow && c == cfg.controlCol && !HruSwitch && (!MPIRegions || static_cast<int>(MPIRegions[r][c]) == Rank)) {
            // the last water sub-step's evapotranspiration and interflow per layer, in mm
            double* etr = w.capacity;
            double* inter = w.share;
            etr[0] = lastEvaporation;
            for (int j = 1; j <= n; ++j) {
                etr[j] = dtMs * w.U[j];
                inter[j] = dtMs * v.I[j];
            }
            AddCellSeriesRecords(SeriesDate{g.year, month, day, hour, g.minute}, -v.q[from] * dtMs, etr, inter);
        }
    }
}
