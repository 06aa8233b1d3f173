// The unsaturated zone: construction, its grids, stacks and statistics, and their release.
#include "unsatzone/unsatzon.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "framework/stepcost.h"
#include "framework/valuerange.h"
#include "tables/irrigation.h"
#include "tables/multilayer.h"
#include "tables/soiltable.h"
#include "tables/tableranges.h"
#include "unsatzone/unsatzon_heat.h"

using namespace teval::unsatzone;

// Runs the whole construction inside the lambda given to GuardedConstruction, together with status
// and the memory error code. The sub-step count is stored before ConstructUnsatzone because
// WarnSlowStep reads it there. The zones are ranked later, by this class's own call of RankZones.
unsatzonmodellklasse::unsatzonmodellklasse(int& status, const SubModelSettings& s, RiverLinks links, int subSteps)
    : teilmodellklasse(WithoutZoneRanking(s), "unsatzon_model", subSteps, true), riverLinks(links) {
    GuardedConstruction(status, s, "unsatzon_model", errcode::Memory, "the unsaturated zone", [&] {
        subStepCount = subSteps;
        ConstructUnsatzone(s.TracerCount);
    });
}

// A destructor is implicitly noexcept, so an exception that left DeleteModule here would terminate
// the program; hence the catch-all.
unsatzonmodellklasse::~unsatzonmodellklasse() {
    try {
        DeleteModule();
    } catch (...) {
        // releasing frees memory and registry entries only; nothing is left to report
    }
}

// Entry 0 of the table is not counted as content, so a table holding just that entry means no
// irrigation. The grids and the option tag that depend on irrigation test this method.
bool unsatzonmodellklasse::IrrigationGiven() const { return IrrigationTable && IrrigationTable->size() > 1; }

bool unsatzonmodellklasse::ValidZone(int r, int c) const { return soilZones && soilZones[r][c] != nodata; }

// The row test comes first, so rows outside this process's strip return false before soilZones is
// indexed. With MPIRegions a strip can hold cells of another process, and the rank stored in the
// cell decides; without it each valid cell of the strip is the process's own. The column is not
// tested, so the caller keeps it within 1..ncols.
bool unsatzonmodellklasse::OwnCell(int r, int c) const {
    if (r < FirstRow || r > LastRow || !ValidZone(r, c)) return false;
    return !MPIRegions || static_cast<int>(MPIRegions[r][c]) == Rank;
}

// Turns the grid value into an index of SoilTable, with 0 for no usable soil. The negated
// comparison also rejects NaN, and the range is tested before the cast. With five table entries
// count is 4: 2.7 is cut to 2, while 0.5 and 4.5 both give 0.
int unsatzonmodellklasse::SoilTypeAt(int r, int c) const {
    if (!soilTypes) return 0;
    const double v = soilTypes[r][c];
    const int count = SoilTable ? static_cast<int>(SoilTable->size()) - 1 : 0;
    if (!(v >= 1) || v > count) return 0;
    return static_cast<int>(v);
}

// The order of the calls carries the data. Zones and configuration come first, because the
// configuration's switches decide which foreign grids are bound and the writers copy the zones.
// The layer count nl follows, since the memory plan and every stack are sized by it. Only then are
// the module's own grids created, then the steps that fill or use them. Without a registry, or
// when BeginConstruction returns false, nothing further is built.
void unsatzonmodellklasse::ConstructUnsatzone(int tracers) {
    if (!Registry) return;
    if (!BeginConstruction(std::string("file unsatzon, compiled at ") + __DATE__ + ", " + __TIME__,
                           {"groundwater_level", "groundwater_distance", "ponding_storage", "max_ponding_storage",
                            "groundwater_recharge", "baseflow", "directflow", "interflow", "drainage_flow",
                            "Percolation", "Capillar_Uprise", "q_downext", "river_infiltration", "river_exfiltration",
                            "infiltration_excess", "total_infiltration", "frozenSoilInGroundwater"}))
        return;
    // Helper rows reach one row beyond the strip on each side, clamped to the model. A strip of
    // rows 11 to 20 in a 20-row grid gives 10 to 20.
    firstHelperRow = std::max(1, FirstRow - 1);
    lastHelperRow = std::min(nrows, LastRow + 1);
    elevation = (*Registry)[2].Grid;

    // The layer count of the table's first real entry holds for the whole model, and at least one
    // layer is kept even if that entry says 0 or less.
    landuseLayers = 1;
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1) {
        landuseLayers = std::max(1, (*MultiLayerLanduseTable)[1].LanduseLayerCount);
    }
    // One slot more than there are layers, because layers count from 1; the two transpiration
    // vectors use slot 0 as well.
    for (auto* v : {&landuse, &rootDepth, &coverage, &lai, &canopyResistance, &interceptResistance, &roughness,
                    &potTranspiration, &realTranspiration})
        v->assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);

    RankZones(soilZones, zones, zoneTable, zoneCount, largestCode);
    ReadConfiguration();
    BindForeignGrids();
    CreateStatistics();

    // The soil with the most layers sets nl, and every column is allocated to that depth. Soils of
    // 10, 30 and 22 layers give 30. The strict comparison keeps the first of equally deep soils,
    // whose code later explains the size in messages.
    nl = 0;
    if (SoilTable)
        for (std::size_t i = 1; i < SoilTable->size(); ++i)
            if ((*SoilTable)[i].LayerCount > nl) {
                nl = (*SoilTable)[i].LayerCount;
                deepestSoil = (*SoilTable)[i].code;
            }
    if (nl < 1) ThrowFatal(msg, "the soil table of " + ModuleName + " holds no soil with layers", 29);
    WarnSlowStep();
    PlanSoilStacks(tracers);

    // NextIndex continues from this position. An index at or above kRegistryFull means that no
    // entry is free.
    nextIndex = FindFreeGridIndex();
    if (nextIndex >= kRegistryFull)
        ThrowFatal(msg, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!",
                   errcode::RegistryFull);
    CreateState();
    CreateOtherGrids();
    InitLakes("[lake_model]");
    CreateControlPointFiles();
    MakeOptionTag();
    ApplyThermalDefaults();
    GlacierHandling();
    SoilWaterAtStart();
    // The two grids are looked up only if an earlier step has not set them already.
    if (HruSwitch) {
        if (!HruGrid) HruGrid = (*Registry)[GetGridIndex("HydrologicResponseUnits")].Grid;
        if (!MasterHruGrid) MasterHruGrid = (*Registry)[GetGridIndex("MasterHydrologicResponseUnits")].Grid;
    }

    if (ReadLayeredSnowModel() > 0) {
        ReadLayeredSnowProperties();
        InitLayeredSnow();
    }
}

// Adds up the memory of all soil stacks before the first is allocated, so the plan can be judged
// as a whole and the message can name the layer count and the soil behind it. It needs nl, the
// configuration and deepestSoil to be set.
void unsatzonmodellklasse::PlanSoilStacks(int tracers) {
    // geodetic and hydraulic heads, water content, the flows between layers, the heat's temperatures and
    // saturations, a storage per tracer; each row holds column 0 too
    const bool heat = HeatTransferActive();
    // A negative tracer count adds nothing. With heat transfer and two tracers this gives 8
    // stacks.
    const int stacks = 4 + (heat ? 2 : 0) + std::max(tracers, 0);
    // A strip without rows counts as zero cells. Adding 1.0 moves the product to double before it
    // can overflow an int.
    const double cells = static_cast<double>(std::max(LastRow - FirstRow + 1, 0)) * (ncols + 1.0);
    // Level 0 is stored too, hence nl + 1. Six stacks over 100 rows and 199 columns with 30 layers
    // take 6 * 20000 * 31 * 8 = 29,760,000 bytes.
    double bytes = stacks * cells * (nl + 1.0) * sizeof(double);
    // process 0 of several writes a stack as text or netCDF from a whole copy it gathers the strips into
    const auto& G = cfg.grids;
    const bool written = G[kGridTheta].code != 0 || G[kGridHh].code != 0 || G[kGridHgeo].code != 0 ||
                         G[kGridQunten].code != 0 || tracers > 0 ||
                         (heat && (cfg.heat.temperStack.code != 0 || cfg.heat.seStack.code != 0));
    const bool gathered = ProcessCount > 1 && Rank == 0 && (WriteAsciiGrids || WriteNetcdfGrids) && written;
    // The whole copy spans all nrows rather than the strip, and is counted once however many
    // stacks are written.
    if (gathered) bytes += nrows * (ncols + 1.0) * (nl + 1.0) * sizeof(double);
    stackPlan.Take(msg, bytes,
                   "memory allocation error in " + ModuleName + ": the " + std::to_string(stacks) +
                       " soil stacks of " + teval::RangeNumber(cells) + " cells with " + std::to_string(nl + 1) +
                       " levels each" +
                       (gathered ? " and the whole copy of " + teval::RangeNumber(nrows * (ncols + 1.0)) +
                                       " cells a written one is gathered into"
                                 : std::string()),
                   teval::tables::SoilTableRange().layers, nl, errcode::Memory, SoilSection());
}

// Estimates the cost of a step and warns about it without changing any setting. The cells are
// counted per soil, each soil is priced, the costliest is explained by name and the others enter
// just as seconds. It relies on nl, the configuration and the bound soil_types grid.
void unsatzonmodellklasse::WarnSlowStep() {
    if (cfg.method == 0 || !SoilTable || !soilZones) return;
    // Indexed by soil type. Slot 0 collects the cells without a usable soil, and the loops from 1
    // leave them out of the estimate.
    std::vector<double> cells(SoilTable->size(), 0.0);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (soilZones[r][c] != nodata) cells[static_cast<std::size_t>(SoilTypeAt(r, c))] += 1;
    const int subSteps = std::max(1, subStepCount);
    // The time step is in minutes and the sub-step in seconds: 60 minutes in 4 sub-steps give 900
    // s.
    const double dtSub = timestep / subSteps * 60.0;
    const int threads = teval::TeamSizeFor(static_cast<long long>(std::max(LastRow - FirstRow + 1, 0)) * ncols,
                                           teval::kParallelSoilColumns);
    const bool heat = HeatTransferActive();
    // the trial of a cell asks for the whole step, each of its sub-steps then runs as many
    const int heatTrial = heat ? teval::unsatzone::LeastHeatSubSteps(timestep * 60.0, cfg.heat.longestStep) : 0;
    const int maxIterations = cfg.tuning.maxIterations;
    // Starting below zero lets even a soil with a cost of 0 become the worst one, so worst stays 0
    // only if no soil has cells.
    double cellsAll = 0, costliest = -1, heatSeconds = 0;
    std::size_t worst = 0;
    SoilStepCost worstCost;
    std::vector<SoilStepCost> costs(SoilTable->size());
    for (std::size_t i = 1; i < SoilTable->size(); ++i) {
        // A soil that is in the table but not in the strip must not be named as the costliest.
        if (cells[i] == 0) continue;
        costs[i] = SoilStepSeconds((*SoilTable)[i], cells[i], cfg.method, dtSub, cfg.minStepSeconds, subSteps,
                                   maxIterations, heatTrial);
        cellsAll += cells[i];
        heatSeconds += costs[i].heatSeconds;
        if (costs[i].seconds > costliest) {
            costliest = costs[i].seconds;
            worst = i;
            worstCost = costs[i];
        }
    }
    if (worst == 0) return;
    teval::StepEstimate estimate(ModuleName, cellsAll, threads);
    const std::string inEachSubStep =
        "in each of the " + std::to_string(subSteps) + " sub-steps ([soil_surface_groundwater_substeps]) of a step";
    const SoilTableEntry& soil = (*SoilTable)[worst];
    estimate.Add(1, worstCost.seconds,
                 "[soil_table] soil " + std::to_string(soil.code) + " (" + soil.name + ") of " +
                     teval::RangeNumber(cells[worst]) + " cells holds " + std::to_string(soil.LayerCount) +
                     " layers, the thinnest " + teval::RangeNumber(worstCost.thinnest * 1000) +
                     " mm, so that a column takes up to " + std::to_string(worstCost.waterSubSteps) +
                     " water sub-steps of up to " + std::to_string(maxIterations) + " iterations over its layers " +
                     (subSteps > 1 ? inEachSubStep : "each step"),
                 std::string("fewer or thicker layers") +
                     (maxIterations > 100 ? ", fewer iterations ([unsatzon_tuning] max_iterations)" : "") +
                     (subSteps > 1 ? ", fewer sub-steps" : "") + " make the step shorter");
    // The remaining soils go in without a text of their own, so that the estimate covers the whole
    // strip and not just the worst soil.
    for (std::size_t i = 1; i < SoilTable->size(); ++i)
        if (i != worst) estimate.AddUnnamed(1, costs[i].seconds);
    // The heat part is summed over all soils, because the limit on the heat sub-step is the same
    // for every column.
    if (heat)
        estimate.Add(1, heatSeconds,
                     "[heat_transfer] dTModLongestStep = " + teval::RangeNumber(cfg.heat.longestStep) +
                         " s makes at least " + std::to_string(heatTrial) + " heat sub-steps of every column " +
                         (subSteps > 1 ? inEachSubStep : std::string("each step")) + " of " +
                         teval::RangeNumber(timestep) + " min, over " + std::to_string(nl) + " layers",
                     "a longer dTModLongestStep makes the step shorter");
    estimate.Warn(msg);
}

// Names the soil that set nl, so a message about stack memory points to the table entry to change.
// Valid only after the layer count has been determined.
std::string unsatzonmodellklasse::SoilSection() const {
    return "[soil_table] soil " + std::to_string(deepestSoil);
}

// Collects pointers to grids that are looked up in the registry by name. They are not entered in
// own, so DeleteModule does not free them. Switches in cfg decide which optional processes ask for
// their grids, hence ReadConfiguration has to run first.
void unsatzonmodellklasse::BindForeignGrids() {
    auto req = [&](const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; };
    // Index 0 means the name is not registered. The result is then null, and later code tests the
    // pointer to see whether the grid exists.
    auto opt = [&](const std::string& name) -> double** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Grid : nullptr;
    };
    const int L = landuseLayers;
    for (int i = 1; i <= L; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const std::string n = std::to_string(i);
        landuse[k] = req("landuse" + n);
        rootDepth[k] = req("root_depth" + n);
        coverage[k] = req("vegetation_coverage_degree" + n);
        lai[k] = req("leaf_area_index" + n);
        canopyResistance[k] = req("SurfaceCanopyResistance" + n);
        interceptResistance[k] = req("SurfaceIntercepResistance" + n);
        roughness[k] = req("RoughnessLength" + n);
    }
    // Unlike the grids above, the transpiration grids start at 0, so there is one more of them
    // than there are landuse layers.
    for (int i = 0; i <= L; ++i) {
        const auto k = static_cast<std::size_t>(i);
        potTranspiration[k] = req("pot_transpiration" + std::to_string(i));
        realTranspiration[k] = req("real_transpiration" + std::to_string(i));
    }
    evapResistance = req("SurfaceEvaporationResistance");
    albedo = req("albedo");
    potEvaporation = req("potential_evaporation");
    realEvaporation = req("real_evaporation");
    slope = req("slope_angle");
    soilTypes = req("soil_types");
    gwStorage = opt("gw_storage_coeff_1");
    gwKx = opt("gw_k_x_1");
    gwKy = opt("gw_k_y_1");
    if (cfg.drainage == 1) {
        drainDepth = req("drainage_depth");
        drainDistance = req("drainage_distance");
    }
    if (cfg.clay == 1) clayDepth = req("clay_depth");
    if (cfg.pond == 1) maxPond = req("max_ponding_storage");
    // Runs before the ponding storage is scaled, so it sees the values as they were supplied.
    CheckParameterGrids();
    if (cfg.pond == 1) {
        const int index = GetGridIndex("max_ponding_storage");
        // All processes must have finished their checks before process 0 starts to change the
        // values.
        teval::parallel::Barrier();
        if (Rank == 0) {
            // Among several processes, process 0 scales all rows and the scatter below hands them
            // out, so the factor is applied once per cell. A single process scales its own rows. A
            // value of 0.05 becomes 50; cells outside the zones keep their value.
            const int first = ProcessCount > 1 ? 1 : FirstRow, last = ProcessCount > 1 ? nrows : LastRow;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (ValidZone(r, c)) maxPond[r][c] *= 1000.0;
        }
        MPIScatterGrid(index, maxPond);
        teval::parallel::Barrier();
    }
    snowSolid = opt("snowstorage_solid");
    flowTimes = opt("flow_times");
    if (!flowTimes && msg)
        *msg << kNoFlowTimeGridInfo << "[end-entry]";
    if (HeatTransferActive()) {
        temperature = req("temperature");
        tLowerForeign = opt("T_Lower_Boundary_Condition");
        heatFlux = opt("HeatFlux_Lower_Boundary_Condition");
        heatFluxFlag = heatFlux ? 1 : 0;
    }
    if (IrrigationGiven()) irrigationCodes = req("irrigation_codes");
    etr2etp = opt("ETR2ETP");
    // DirectRunoffSiltingUp has precedence, and SurfStorSiltingUp is tried only without it.
    // siltingKind tells which one is bound, but it is also 0 when neither exists, so the pointer
    // must be tested first.
    siltingUp = opt("DirectRunoffSiltingUp");
    siltingKind = 0;
    if (!siltingUp) {
        siltingUp = opt("SurfStorSiltingUp");
        if (siltingUp) siltingKind = 1;
    }
    // The colmation grid is requested only when both the frozen and the unfrozen grid exist, as
    // one alone is not enough to switch between them.
    if (HeatTransferActive() && gwKx && gwKy) {
        colmFrozen = opt("gw_1_colmation_frozen");
        colmUnfrozen = opt("gw_1_colmation_unfrozen");
        if (colmFrozen && colmUnfrozen) colmation = req("gw_kolmation_1");
    }
}

// Each writer gets its own copy of the zones with the counters set to zero, so the statistics do
// not add into each other's records. The zones must be ranked before.
void unsatzonmodellklasse::CreateWriter(Writer& w, const NamedFile& f, const std::string& title, int precision) {
    w.zones.assign(zones.begin(), zones.end());
    for (ZoneRecord& z : w.zones) z.n = z.sx = z.RelCellSum = 0;
    // The first element of OutputList is skipped. The offset is 0 for an empty list, because
    // begin() + 1 would then lie beyond the end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int error = 0;
    // The statistic receives a raw pointer into w.zones, so that vector must not be resized while
    // the statistic exists. The last argument is true for steps shorter than 60 minutes.
    w.stat = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, w.zones.data(), zoneCount, f.code,
                                              precision, f.file, OutputDirectory, listed, timestep < 60);
    if (error != 0) throw ModelError(error);
    w.stat->WriteHeader(ModuleName, title, Links, LinkCount);
}

// One index per entry selects both the configured file and the slot in statWriter. The writers for
// drainage and ponding are added later, by CreateOtherGrids, and the one for glacier changes by
// GlacierHandling.
void unsatzonmodellklasse::CreateStatistics() {
    struct Stat {
        int index;
        const char* title;
        int precision;
    };
    const Stat always[] = {{kStatGWSTAND, "groundwater level [m below surface] (GWSTAND)", 5},
                           {kStatGWN, "groundwater recharge per zone [mm] (GWN)", 5},
                           {kStatSB1, "rel. soil moisture 0..root depth per zone ", 5},
                           {kStatSB2, "abs. soil moisture 0..profile depth per zone ", 5},
                           {kStatROOT, "root depth [mm per zone] ", 5},
                           {kStatINFEX, "Infiltration excess [mm per zone]  ", 5},
                           {kStatQD, "direct discharge [mm per Zone] (QD)", 6},
                           {kStatQI, "Interflow [mm per zone]", 6},
                           {kStatQB, "base flow [mm per Zone]", 6},
                           {kStatQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6},
                           {kStatMACRO, "macropore_infiltration_per_zone_[mm] ", 6},
                           {kStatINFILT, "total_infiltration_per_zone_[mm] ", 6}};
    for (const Stat& s : always) {
        // Writers are held through unique_ptr, so the raw pointers kept in statWriter stay valid
        // when the vector grows.
        writers.push_back(std::make_unique<Writer>());
        CreateWriter(*writers.back(), cfg.stats[static_cast<std::size_t>(s.index)], s.title, s.precision);
        statWriter[static_cast<std::size_t>(s.index)] = writers.back().get();
    }
    if (cfg.method == 3) {
        writers.push_back(std::make_unique<Writer>());
        CreateWriter(*writers.back(), cfg.substepsStat, "Number_of_Substeps_per_Time_Step[-] ", 6);
        wSubsteps = writers.back().get();
    }
    if (HeatTransferActive()) {
        writers.push_back(std::make_unique<Writer>());
        CreateWriter(*writers.back(), cfg.heat.thawStat, "soil thaw depth [m] ", 5);
        wThaw = writers.back().get();
    }
}

// Takes the running index if that entry is still free and otherwise searches again, since the
// following entry may already be in use. The increment only proposes a candidate; the next call
// checks it.
int unsatzonmodellklasse::NextIndex() {
    if (nextIndex < 1 || nextIndex >= kRegistryFull || !(*Registry)[nextIndex].IsFree()) nextIndex = FindFreeGridIndex();
    if (nextIndex >= kRegistryFull)
        ThrowFatal(msg, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!",
                   errcode::RegistryFull);
    return nextIndex++;
}

// Registers a grid whose memory is already allocated. A stack reports its own level count if it
// has one and nl otherwise, and a plain grid reports 0.
void unsatzonmodellklasse::Enter(OwnGrid& g, const std::string& name, const std::string& file, int code) {
    g.index = NextIndex();
    RegisterGrid(g.index, file, g.grid, g.stack, g.stack ? (g.levels > 0 ? g.levels : nl) : 0, name, code, FirstRow,
                 LastRow);
}

// Allocates, fills and registers a grid. The rows may reach beyond the strip, as with the helper
// rows; OwnCell is false there, so they receive the outside value. The returned reference stays
// valid while own grows, until DeleteModule clears it.
unsatzonmodellklasse::OwnGrid& unsatzonmodellklasse::NewGrid(const std::string& name, const std::string& file, int code,
                                                             int first, int last, double inside, double outside) {
    // The record enters own before anything is allocated, so DeleteModule can still find and free
    // the matrix if the registration throws.
    own.push_back(std::make_unique<OwnGrid>());
    OwnGrid& g = *own.back();
    g.first = first;
    g.last = last;
    g.grid = matrix(first, last, 1, ncols, nrows);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) g.grid[r][c] = OwnCell(r, c) ? inside : outside;
    Enter(g, name, file, code);
    return g;
}

// Like NewGrid, but with levels 0 to nl for each cell and always over the strip's own rows. It
// must not be called before nl is known.
unsatzonmodellklasse::OwnGrid& unsatzonmodellklasse::NewStack(const std::string& name, const std::string& file,
                                                              int code, double inside, double outside) {
    own.push_back(std::make_unique<OwnGrid>());
    OwnGrid& g = *own.back();
    g.first = FirstRow;
    g.last = LastRow;
    {
        // The scope ends right after the stack's allocation, so the companion grid below is not
        // attributed to the layer count.
        teval::SizedBy sized(teval::tables::SoilTableRange().layers, nl, SoilSection());
        g.stack = Allocate3DMatrix(FirstRow, LastRow, 1, ncols, nl, nrows);
    }
    // the companion grid over the own rows
    g.grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = OwnCell(r, c) ? inside : outside;
            g.grid[r][c] = v;
            for (int l = 0; l <= nl; ++l) g.stack[r][c][l] = v;
        }
    Enter(g, name, file, code);
    return g;
}

// Creates the grids other than the state grids, most of them 0 in own cells and nodata elsewhere.
// It must follow BindForeignGrids, because the slope, an existing ETR2ETP and the groundwater
// conductivities decide what is created here and how it is filled.
void unsatzonmodellklasse::CreateOtherGrids() {
    const double nd = nodata;
    const auto& G = cfg.grids;
    // Process 0 keeps q_downext over all rows and the others over their strip. The rows of process
    // 0 outside its strip start as nodata.
    const int allFirst = Rank == 0 ? 1 : FirstRow, allLast = Rank == 0 ? nrows : LastRow;
    NewStack("q_down", G[kGridQunten].file, G[kGridQunten].code, 0, nd);
    if (HeatTransferActive()) NewStack("Soil_SE_Stack", cfg.heat.seStack.file, cfg.heat.seStack.code, 0, nd);
    NewGrid("q_downext", "q_downext", 0, allFirst, allLast, 0, nd);
    gSB1 = &NewGrid("SB_1_grid", G[kGridSB05].file, G[kGridSB05].code, FirstRow, LastRow, 0, nd);
    gMeanTheta = &NewGrid("MeanThetaInRootZone", "MeanThetaInRootZone", 0, FirstRow, LastRow, 0, nd);
    if (IrrigationGiven()) {
        gIrrig = &NewGrid("irrigation_amounts", G[kGridIRRIG].file, G[kGridIRRIG].code, FirstRow, LastRow, 0, nd);
        gMaxPumping = &NewGrid("Max_Pumping", "Max_Pumping", 0, FirstRow, LastRow, 0, nd);
        // Both grids start as nodata even in own cells, so a cell that has not been set can be
        // told from one holding 0.
        gSBLow = &NewGrid("SBLOW_grid", "SBLOW_grid", 0, FirstRow, LastRow, nd, nd);
        gSBHigh = &NewGrid("SBHIGH_grid", "SBHIGH_grid", 0, FirstRow, LastRow, nd, nd);
    }
    // If no ETR2ETP grid was found, an own one filled with 1.0 takes its place. Code that reads
    // etr2etp then needs no distinction, and a foreign grid is never mixed up with memory to be
    // freed.
    if (!etr2etp) {
        gEtr2Etp = &NewGrid("ETR2ETP", "", 0, FirstRow, LastRow, 1.0, nd);
        etr2etp = gEtr2Etp->grid;
    }
    // These two grids hold 0 in cells outside the zones as well, not nodata.
    gGwExtern = &NewGrid("GWTableExtern", "GWTableExtern", 0, FirstRow, LastRow, 0, 0);
    gBalance = &NewGrid("Balance", "Balance", 0, FirstRow, LastRow, 0, 0);
    gTangens = &NewGrid("tangens_beta", "tangens_beta", 0, FirstRow, LastRow, 0, nd);
    // Stores the slope angle converted from degrees to radians, not its tangent: 45 gives about
    // 0.785.
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (OwnCell(r, c)) gTangens->grid[r][c] = slope[r][c] * pi / 180.0;
    NewGrid("SB_2_grid", G[kGridSB1].file, G[kGridSB1].code, FirstRow, LastRow, 0, nd);
    NewGrid("macropore_infiltration", G[kGridMacro].file, G[kGridMacro].code, FirstRow, LastRow, 0, nd);
    if (cfg.method == 3)
        NewGrid("number_of_substeps", cfg.substepsGrid.file, cfg.substepsGrid.code, FirstRow, LastRow, 0, nd);
    NewGrid("ROOTgrid", G[kGridWURZ].file, G[kGridWURZ].code, FirstRow, LastRow, 0, nd);
    NewGrid("groundwater_recharge", G[kGridGWN].file, G[kGridGWN].code, FirstRow, LastRow, 0, nd);
    NewGrid("Capillar_Uprise", G[kGridUprise].file, G[kGridUprise].code, FirstRow, LastRow, 0, nd);
    NewGrid("Percolation", G[kGridPercol].file, G[kGridPercol].code, FirstRow, LastRow, 0, nd);
    NewGrid("directflow", G[kGridQD].file, G[kGridQD].code, FirstRow, LastRow, 0, nd);
    NewGrid("interflow", G[kGridQI].file, G[kGridQI].code, FirstRow, LastRow, 0, nd);
    NewGrid("infiltration_excess", G[kGridINFEX].file, G[kGridINFEX].code, FirstRow, LastRow, 0, nd);
    NewGrid("total_infiltration", "total_infiltration", 0, FirstRow, LastRow, 0, nd);
    NewGrid("infiltration_saturation", G[kGridSatt].file, G[kGridSatt].code, FirstRow, LastRow, 0, nd);
    if (HeatTransferActive() && gwKx && gwKy)
        gFrozenGw = &NewGrid("frozenSoilInGroundwater", "frozenSoilInGroundwater", 0, firstHelperRow, lastHelperRow,
                             0, nd);
    if (HeatTransferActive())
        NewGrid("ThawDepthTMod", cfg.heat.thawDepthGrid.file, cfg.heat.thawDepthGrid.code, firstHelperRow,
                lastHelperRow, 0, nd);
    if (cfg.drainage == 1) {
        NewGrid("drainage_flow", G[kGridQDRAIN].file, G[kGridQDRAIN].code, FirstRow, LastRow, 0, nd);
        gDrainLevel = &NewGrid("drainage_level", "drainage_level", 0, FirstRow, LastRow, 0, nd);
        writers.push_back(std::make_unique<Writer>());
        CreateWriter(*writers.back(), cfg.stats[kStatQDRAIN], "drainage discharge [mm per zone] (QDRAIN)", 5);
        statWriter[kStatQDRAIN] = writers.back().get();
    }
    if (cfg.pond == 1) {
        writers.push_back(std::make_unique<Writer>());
        CreateWriter(*writers.back(), cfg.stats[kStatPOND], "ponding water storage content [mm per zone]  ", 5);
        statWriter[kStatPOND] = writers.back().get();
    }
    DerivedGrids();
}

// Builds a short tag from the active options in a fixed order. Irrigation with ponding alone gives
// "+ir,+po,". An interaction value of 2 or more counts as the second surface water variant.
void unsatzonmodellklasse::MakeOptionTag() {
    optionTag.clear();
    if (flowTimes) optionTag += "+ft,";
    if (IrrigationGiven()) optionTag += "+ir,";
    if (cfg.surfaceWaterInteraction == 1) optionTag += "+srf1";
    if (cfg.surfaceWaterInteraction > 1) optionTag += "+srf2,";
    if (cfg.drainage == 1) optionTag += "+dr,";
    if (cfg.clay == 1) optionTag += "+cl,";
    if (cfg.pond == 1) optionTag += "+po,";
}

// A negative table value means that none was given, and the heat configuration supplies it; values
// of 0 or more are kept.
void unsatzonmodellklasse::ApplyThermalDefaults() {
    if (!HeatTransferActive() || !SoilTable) return;
    // the table is the set-up's, shared by the sub-models: the soil model completes its thermal
    // values once, before any step reads them
    auto& table = const_cast<std::vector<SoilTableEntry>&>(*SoilTable);
    const HeatTransferParameters& h = cfg.heat;
    for (std::size_t i = 1; i < table.size(); ++i) {
        SoilTableEntry& e = table[i];
        for (int l = 1; l <= e.LayerCount; ++l) {
            const auto k = static_cast<std::size_t>(l);
            // The vectors may be shorter than the layer count, so each is tested for its own
            // length before it is indexed.
            if (k < e.DryDensity.size() && e.DryDensity[k] < 0) e.DryDensity[k] = h.rhoDrySoil;
            if (k < e.DryHeatCapacity.size() && e.DryHeatCapacity[k] < 0) e.DryHeatCapacity[k] = h.cDrySoil;
            if (k < e.DryThermalConduct.size() && e.DryThermalConduct[k] < 0) e.DryThermalConduct[k] = h.lamDrySoil;
        }
        if (e.KMinFrozenSoil < 0) e.KMinFrozenSoil = h.kMin;
        // A second pass, so that the freezing curve tables are made only after all layers and
        // KMinFrozenSoil have their final values.
        for (int l = 1; l <= e.LayerCount; ++l) e.MakeFreezingCurveTables(l, h.factor);
    }
    // before any parallel loop reads them
    soilPowers.assign(table.size(), ThermalPowers());
    for (std::size_t i = 1; i < table.size(); ++i) soilPowers[i] = MakeThermalPowers(table[i], h.lamWater);
}

// Does nothing unless ice_firn or GlacierMassBalance is registered. With both GlacierizedCells and
// GlacierMassBalance the fractions can change, so the old grid is bound and a statistic for the
// affected soil water is added; otherwise the fraction comes from ice_firn. Afterwards the glacier
// share of each zone is summed over all processes.
void unsatzonmodellklasse::GlacierHandling() {
    if (!FindGridIndex("ice_firn") && !FindGridIndex("GlacierMassBalance")) return;
    if (FindGridIndex("GlacierizedCells") && FindGridIndex("GlacierMassBalance")) {
        glacierFraction = (*Registry)[GetGridIndex("GlacierizedCells")].Grid;
        glacierOld = (*Registry)[GetGridIndex("GlacierizedCellsOld")].Grid;
        NamedFile f = cfg.stats[kStatSB2];
        // The suffix goes before the extension, and a dot counts as one only after the last slash.
        // So "out/sb.dat" becomes "out/sb_immo.dat", while "run.1/sb" becomes "run.1/sb_immo".
        const std::size_t dot = f.file.rfind('.');
        const std::size_t slash = f.file.find_last_of('/');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            f.file += "_immo";
        else
            f.file.insert(dot, "_immo");
        writers.push_back(std::make_unique<Writer>());
        CreateWriter(*writers.back(), f,
                     "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5);
        wImmo = writers.back().get();
    } else {
        glacierFraction = (*Registry)[GetGridIndex("ice_firn")].Grid;
    }
    // every process's cells count, each once: the owner's zone index and fraction reach process 0
    // cell by cell and are summed there in the serial cell order
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    // Two values per cell, the zone index and the fraction. With 10 columns, row 2 and column 3
    // use positions 24 and 25. The start value lies far below real ones, so the maximum keeps what
    // the owner wrote, and cells without an owner stay recognisable.
    std::vector<double> parts(2 * cells, -1e300);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            const double z = soilZones[r][c];
            // Rejects NaN and codes outside the zone table before the value is used as an index.
            if (!(z >= 1) || z > largestCode) continue;
            const int zi = zoneTable[static_cast<std::size_t>(z)];
            if (zi < 1) continue;
            const std::size_t i = 2 * (static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols) +
                                       static_cast<std::size_t>(c - 1));
            parts[i] = zi;
            parts[i + 1] = glacierFraction[r][c];
        }
    if (ProcessCount > 1) teval::parallel::ReduceMaxDoubles(parts.data(), parts.size(), 0);
    glacierShare.assign(static_cast<std::size_t>(zoneCount) + 1, GlacierZoneShareRecord{});
    if (Rank == 0) {
        for (std::size_t i = 0; i < cells; ++i) {
            if (parts[2 * i] == -1e300) continue;
            GlacierZoneShareRecord& g = glacierShare[static_cast<std::size_t>(parts[2 * i])];
            const double f = parts[2 * i + 1];
            // A fraction of 0.3 adds 0.3 to the glacierized and 0.7 to the unglacierized sum. Zero
            // or a negative value counts as a whole cell without ice.
            if (f > 0) {
                g.glacierized = true;
                g.glacierSum += f;
                g.unglacierizedSum += 1.0 - f;
            } else {
                g.unglacierizedSum += 1.0;
            }
        }
    }
    // The sums exist only on process 0 until here. The records travel as raw bytes, so
    // GlacierZoneShareRecord must not gain pointers or containers.
    if (ProcessCount > 1) {
        teval::parallel::Barrier();
        teval::parallel::BroadcastBytes(glacierShare.data(), glacierShare.size() * sizeof(GlacierZoneShareRecord), 0);
    }
}

// Releases the statistics first, then the pointers into the grids, then the grids in reverse order
// of creation, and the base class part last, since the loop over own still uses the registry.
void unsatzonmodellklasse::DeleteModule() {
    ReleaseHelperCells();
    ReleaseTracerStatistics();
    for (auto& w : writers) {
        if (w && w->stat) {
            // The statistic is taken out of the writer first, so it is destroyed even if Release
            // throws and a second call does not meet it again. The writer's zones, which it was
            // given a pointer to, live until writers.clear().
            std::unique_ptr<zonalstatistic> stat = std::move(w->stat);
            stat->Release();
        }
    }
    writers.clear();
    statWriter.fill(nullptr);
    wSubsteps = wThaw = wImmo = nullptr;
    hruGrids.clear();
    hruStacks.clear();
    hruSnowStacks.clear();
    sg = StepGrids{};
    stepGridsBound = false;
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        OwnGrid& g = **it;
        // The registry entry is released only if it still points to this grid's memory. A grid
        // that was never registered, or whose entry has been taken over, leaves the registry
        // alone; its memory is freed either way.
        if (Registry && g.index > 0 && (*Registry)[g.index].Grid == g.grid && (*Registry)[g.index].Stack == g.stack)
            ReleaseGridEntry(g.index);
        // The row bounds must match those of the allocation. A stack with stackRows set spans all
        // rows from 1 to nrows, while its companion grid keeps first to last.
        if (g.stack) Free3DMatrix(g.stack, g.stackRows ? 1 : g.first, g.stackRows ? nrows : g.last);
        if (g.grid) FreeMatrix(g.grid, g.first, g.last, 1, ncols, nrows);
    }
    own.clear();
    spinUp = SpinUpState();
    // These pointers refer to records just destroyed by own.clear(). A new pointer of this kind
    // has to be reset here too.
    gDistance = gPonding = gHgeo = gTheta = gHh = gTLower = gTemper = gBaseflow = gLevel = gThetaGw = gSB1 = nullptr;
    gMeanTheta = gSBLow = gSBHigh = gIrrig = gEtr2Etp = gTangens = gFrozenGw = gDrainLevel = nullptr;
    gMaxPumping = gGwExtern = gBalance = nullptr;
    modelobject::DeleteModule();
}
