// The unsaturated zone's model step: the start of a step with the shift of the flow-time queues,
// the sub-steps with the cell solver, the copy of response units and the accumulation of the runoff,
// and the end of a step with the two linear storages per subbasin, the total runoff, the statistic
// lines and the grid output.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <new>
#include <string>

#include "framework/errors.h"
#include "framework/gridformat.h"
#include "framework/hrurecord.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "framework/rowteam.h"
#include "setup/tracerini.h"
#include "unsatzone/cellcontributions.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace {
// Error code FinishStep ends with when the total runoff table or the flow-time queues have not
// been set up.
constexpr int kNotInitialized = 57;

// Linear storage over one step: outflow = inflow (1 - h) + h previous outflow, h = exp(-dt / k)
// (Dooge 1973, the discrete linear reservoir); h = 0 passes the inflow through.
double StorageOutflow(double inflow, double previous, double h) { return inflow * (1.0 - h) + h * previous; }

// A weight of 0, as for a zone no cell drains into, gives 0 instead of a division by zero, so an
// empty zone passes on as no flow.
double Mean(double sx, double weight) { return weight > 0 ? sx / weight : 0.0; }
}  // namespace

// Returns 0 for a cell outside every subbasin; subbasins count from 1, so AccumulateRunoff can
// skip such cells with one test. The negated comparison also catches NaN, which must not reach the
// cast to an index, and codes above largestCode would lie beyond the table.
int unsatzonmodellklasse::SubbasinOf(int r, int c) const {
    const double code = soilZones[r][c];
    if (!(code >= 0) || code > largestCode) return 0;
    return zoneTable[static_cast<std::size_t>(code)];
}

// Looks the grids up by name once and keeps the pointers; index 0 means the registry has no such
// grid and leaves a null pointer, which the users of sg test for. Several methods call this
// because any of them may be the first to need the grids. A grid registered or moved after the
// first call is not noticed.
void unsatzonmodellklasse::BindStepGrids() {
    if (stepGridsBound) return;
    auto opt = [&](const std::string& name) -> double** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Grid : nullptr;
    };
    auto optStack = [&](const std::string& name) -> double*** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Stack : nullptr;
    };
    sg.directflow = opt("directflow");
    sg.interflow = opt("interflow");
    sg.baseflow = opt("baseflow");
    sg.sb1 = opt("SB_1_grid");
    sg.sb2 = opt("SB_2_grid");
    sg.root = opt("ROOTgrid");
    sg.infex = opt("infiltration_excess");
    sg.recharge = opt("groundwater_recharge");
    sg.macro = opt("macropore_infiltration");
    sg.substeps = opt("number_of_substeps");
    sg.infilt = opt("total_infiltration");
    sg.distance = opt("groundwater_distance");
    sg.drainage = opt("drainage_flow");
    sg.ponding = opt("ponding_storage");
    sg.thawDepth = opt("ThawDepthTMod");
    sg.surfaceExchange = opt("q_downext");

    // These lists drive CopyHRUStates, which copies each listed grid from a unit's master cell to
    // its other cells. A new per-cell result that output or runoff reads must be added here,
    // otherwise the other cells of a unit keep their old values. The stacks are split in two lists
    // because soil stacks are copied for layers 0..nl and snow stacks for 0..nsnow.
    hruGrids.clear();
    hruStacks.clear();
    hruSnowStacks.clear();
    if (HruSwitch) {
        std::vector<std::string> names = {"ponding_storage",         "drainage_level",
                                          "PermafrostThawDepth",     "Max_Pumping",    "ThawDepthTMod",
                                          "frozenSoilInGroundwater", "ETR2ETP",        "real_evaporation",
                                          "SurfStorSiltingUp"};
        // One grid per land use layer, numbered from 1: three layers give real_transpiration1 to
        // real_transpiration3.
        for (int i = 1; i <= landuseLayers; ++i) names.push_back("real_transpiration" + std::to_string(i));
        for (const char* n :
             {"groundwater_distance", "groundwater_level", "baseflow", "drainage_flow", "directflow", "interflow",
              "macropore_infiltration", "groundwater_recharge", "Percolation", "Capillar_Uprise", "infiltration_excess",
              "total_infiltration", "Theta_in_GWLEVEL", "SB_1_grid", "SB_2_grid", "ROOTgrid", "number_of_substeps",
              "q_downext"})
            names.push_back(n);
        if (groundwaterActive) {
            names.push_back("river_exfiltration");
            names.push_back("river_infiltration");
            names.push_back("unserved_baseflow");
        }
        for (const std::string& n : names)
            if (double** g = opt(n)) hruGrids.push_back(g);
        if (infiltrationInput) hruGrids.push_back(infiltrationInput);
        // infiltrationInput may be a grid already found by name. Sorting first brings equal
        // pointers together, as std::unique drops neighbours only, and each grid is then copied
        // once.
        std::sort(hruGrids.begin(), hruGrids.end());
        hruGrids.erase(std::unique(hruGrids.begin(), hruGrids.end()), hruGrids.end());
        for (const char* n :
             {"Soil_Temperature_Stack", "Soil_SE_Stack", "theta", "hydraulic_heads", "geodetic_heads", "q_down"})
            if (double*** s = optStack(n)) hruStacks.push_back(s);
        if (LayeredSnowActive() && nsnow > 0) {
            for (const char* n : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                                  "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                                  "SnowLayerThickness", "SnowDensity"})
                if (double*** s = optStack(n)) hruSnowStacks.push_back(s);
            for (const char* n : {"upperIndexSnow", "snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                                  "melt_from_snowcover"})
                if (double** g = opt(n)) hruGrids.push_back(g);
        }
        // the members' water carries the master's tracer
        for (std::size_t t = 1; t < tracers.size(); ++t) {
            // The loop starts at tracer 1 because tracer 0 is the water itself, whose directflow
            // and interflow grids are already in the list by name.
            for (double** g : {tracers[t].qd, tracers[t].qi})
                if (g) hruGrids.push_back(g);
            if (tracers[t].storage) hruStacks.push_back(tracers[t].storage);
        }
    }
    stepGridsBound = true;
}

// Opens a step and has to run once before its Substep calls: it shifts the queues, starts the
// statistics and empties the baseflow records and the collected contributions that
// AccumulateRunoff adds to and FinishStep evaluates. A second call in the same step would move the
// queues on by another zone. With method 0 the model is off and nothing happens.
void unsatzonmodellklasse::StartStep(int minute, int hour, int day, int month, int year) {
    if (method == 0) return;
    if (!regionsBound) {
        if (!MPIRegions)
            if (const int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
        // Set whether or not the grid was found, so the search by name is done once.
        regionsBound = true;
    }
    WriteProgressMessage(minute, hour, day, month, year, nullptr, optionTag.c_str());
    snowStepStart = true;
    // the calls of the step add the exchange of every column with its surface water
    BindStepGrids();
    if (sg.surfaceExchange)
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (OwnCell(r, c)) sg.surfaceExchange[r][c] = 0;
    PumpIrrigationWater();
    // a cold start's soil temperatures: linear between the air of the first step and the lower boundary
    if (HeatTransferActive()) {
        InitSoilTemperatures();
        InitSnowLayerTemperatures();
    }

    // the glacier fraction of the step's soil work, and that of the step before (the same at the first)
    if (glacierOld && glacierFraction) {
        // Columns count from 1, so each row takes ncols + 1 places and place 0 stays unused. A
        // process without rows gets a size of 0 rather than a negative one.
        const std::size_t cells =
            static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)) * static_cast<std::size_t>(ncols + 1);
        // The size differs only until the first step has filled the array. From then on the swap
        // keeps the previous step's fractions without a copy, and the loop overwrites the older
        // ones. In the first step both arrays end up equal, so AccumulateRunoff sees no change of
        // the glacier.
        const bool first = glacierThisStep.size() != cells;
        if (!first) glacierBefore.swap(glacierThisStep);
        glacierThisStep.resize(cells);
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                glacierThisStep[GlacierCell(r, c)] = glacierFraction[r][c];
        if (first) glacierBefore = glacierThisStep;
    }

    // the queues move one zone towards the outlet; what left zone 1 was used by FinishStep
    for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& perTracer : *queues)
            for (std::size_t s = 1; s < perTracer.size(); ++s) {
                // Record 0 is unused and zone 1 is the one FinishStep drains. With three zones,
                // zone 2 moves to 1, zone 3 to 2, and zone 3 is emptied for this step's cells;
                // with a single zone only the emptying remains. The loop must run upwards, since
                // running down would spread the last zone's content over all of them. Each queue
                // needs at least record 0, because size() - 1 is unsigned.
                std::vector<FlowTimeZoneRecord>& q = perTracer[s];
                const std::size_t last = q.size() - 1;
                for (std::size_t k = 2; k <= last; ++k) {
                    q[k - 1].n = q[k].n;
                    q[k - 1].sx = q[k].sx;
                    q[k - 1].RelCellSum = q[k].RelCellSum;
                }
                if (last >= 1) q[last].n = q[last].sx = q[last].RelCellSum = 0;
            }

    const auto& W = statWriter;
    // The same writers are closed by EndStep in FinishStep and written out in FlushBuffers. A
    // writer that is added has to enter all three lists.
    for (Writer* w :
         {W[kStatGWSTAND], W[kStatGWN], W[kStatMACRO], wSubsteps, W[kStatINFILT], W[kStatSB1], W[kStatSB2], wImmo,
          W[kStatROOT], W[kStatINFEX], W[kStatQD], W[kStatQI], W[kStatQB], groundwaterActive ? wGwin.get() : nullptr,
          groundwaterActive ? wGwex.get() : nullptr, W[kStatQg], W[kStatQDRAIN], W[kStatPOND], wThaw})
        if (w && w->stat) w->stat->BeginStep();
    BeginTracerStep();
    // Baseflow has no flow-time queue, so its records start from zero each step. Copying zones
    // gives one record per subbasin with its fixed fields; the matching size is also what
    // AccumulateRunoff takes as the sign that the step was started.
    qbRecords.assign(zones.begin(), zones.end());
    for (ZoneRecord& z : qbRecords) z.n = z.sx = z.RelCellSum = 0;
    runoffCells.clear();
    runoffPassStart.clear();
    runoffPass = 0;
    BroadcastRiverExchangeRecords();
}

// Runs one sub-step: solve the cells, settle the exchange with the surface water, spread the
// results over the response units, then add up the runoff. Each stage reads grids the one before
// has filled, so the order must stay.
void unsatzonmodellklasse::Substep(int minute, int hour, int day, int month, int year) {
    if (method == 0) return;
    BindStepGrids();
    int firstRow = FirstRow;
    const bool reinfiltration = cfg.surfaceWaterInteraction >= 2;
    if (reinfiltration && helperCellsOn) {
        SendHelperCells();
        teval::parallel::Barrier();
        // With helper cells present the cell loop also covers the row above the process's own
        // first row; RestoreHelperRow undoes the mapping of that row afterwards.
        if (HelperCellCount() > 0) firstRow = FirstRow - 1;
        teval::parallel::Barrier();
    }
    {
        // a failing solve must not leave the rows mapped onto the helper cells
        struct Unmap {
            unsatzonmodellklasse& m;
            // The destructor runs when the enclosing block is left, by an exception or normally,
            // so the rows are back in place before ReturnHelperCells is called.
            ~Unmap() { m.RestoreHelperRow(); }
        } unmap{*this};
        double accumulator = 0;
        CellLoop(minute, hour, day, month, year, accumulator, firstRow);
    }
    if (reinfiltration) {
        if (helperCellsOn)
            ReturnHelperCells();
        else
            AverageRiverInfiltration();
    }
    // Has to come before AccumulateRunoff, which reads the grids of every own cell and would
    // otherwise add up outdated values for the cells that were not solved themselves.
    if (HruSwitch) CopyHRUStates();
    AccumulateRunoff();
    if (cfg.controlRow >= 1)
        AddSubStepSeriesRecords(SeriesDate{year, month, day, hour, minute});
}

// Gives every cell of a response unit the results of the unit's master cell. Cells with a value in
// MasterHruGrid are the masters and keep what they have; those holding nodata are overwritten. The
// threads therefore read master cells and write others, which lets the rows run in parallel
// without locks.
void unsatzonmodellklasse::CopyHRUStates() {
    if (!HruSwitch || !MasterHruGrid || !HruGrid) return;
    BindStepGrids();
    const std::size_t unitCount = HruData ? HruData->size() : 0;
    // per row the first column whose unit is not in the list (0: none): the run ends after the loop
    // with the first such cell in row order, whatever the thread count
    std::vector<int> badColumn(static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)), 0);
    // Computed in 64 bits because rows times columns of a large grid can exceed an int. Grids with
    // no more than kParallelCells cells are done by one thread.
    const int64_t work = static_cast<int64_t>(LastRow - FirstRow + 1) * ncols;
#pragma omp parallel for schedule(runtime) if (work > teval::kParallelCells) num_threads(teval::TeamSize(work))
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c) || MasterHruGrid[r][c] != nodata) continue;
            const double id = HruGrid[r][c];
            // Entry 0 of the list stands for no unit: a list of size 5 accepts the numbers 1 to 4.
            // Written as a negation so that NaN is refused too. The cell is only noted here, since
            // an exception must not leave an OpenMP loop; each row has its own entry, so the
            // threads do not share one.
            if (!(id >= 1 && id < static_cast<double>(unitCount))) {
                int& bad = badColumn[static_cast<std::size_t>(r - FirstRow)];
                if (!bad) bad = c;
                continue;
            }
            const HruRecord& unit = (*HruData)[static_cast<std::size_t>(id)];
            for (double** g : hruGrids) g[r][c] = g[unit.row][unit.column];
            for (double*** s : hruStacks)
                for (int l = 0; l <= nl; ++l) s[r][c][l] = s[unit.row][unit.column][l];
            for (double*** s : hruSnowStacks)
                for (int l = 0; l <= nsnow; ++l) s[r][c][l] = s[unit.row][unit.column][l];
            // baseConc and baseWater cover this process's rows only, so they can be copied only
            // when the master cell lies in those rows.
            if (unit.row >= FirstRow && unit.row <= LastRow)
                for (std::size_t t = 1; t < tracers.size(); ++t) {
                    UzTracer& x = tracers[t];
                    // Offset of a cell in an array that starts at FirstRow and has ncols + 1
                    // places per row: with FirstRow 3 and 4 columns, row 5, column 2 is at 2 * 5 +
                    // 2 = 12. The size test below skips tracers that keep no such arrays.
                    const std::size_t to = static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols + 1) +
                                           static_cast<std::size_t>(c);
                    const std::size_t from =
                        static_cast<std::size_t>(unit.row - FirstRow) * static_cast<std::size_t>(ncols + 1) +
                        static_cast<std::size_t>(unit.column);
                    if (to < x.baseWater.size() && from < x.baseWater.size()) {
                        x.baseConc[to] = x.baseConc[from];
                        x.baseWater[to] = x.baseWater[from];
                    }
                }
        }
    }
    for (int r = FirstRow; r <= LastRow; ++r) {
        const int c = badColumn[static_cast<std::size_t>(r - FirstRow)];
        if (!c) continue;
        ThrowFatal(msg,
                   "unsaturated zone: the hydrologic response unit " +
                       std::to_string(static_cast<long long>(HruGrid[r][c])) + " of cell (row " + std::to_string(r) +
                       ", column " + std::to_string(c) + ") is not in the list of response units",
                   errcode::NonCodeException);
    }
}

// Adds the runoff of one sub-step to the queues and baseflow records, in the zone given by each
// cell's flow time, and feeds the statistics. With several processes the runoff is only collected
// in runoffCells and added by FinishStep. Returns without effect while the queues are missing or
// StartStep has not prepared the baseflow records.
void unsatzonmodellklasse::AccumulateRunoff() {
    BindStepGrids();
    if (zoneFZT_QD.empty() || zoneFZT_QI.empty() || qbRecords.size() != zones.size()) return;
    // Turns the mean over the sub-steps into their sum. With 4 sub-steps of 0.5 each on a cell of
    // area 1, every call adds 0.5 * 4 = 2 to sx and 1 to the weight, so the step ends with 8 / 4 =
    // 2, the sum of the four flows. A count below 1 is taken as 1.
    const double K = std::max(1, subStepCount);
    const auto& W = statWriter;
    auto stat = [](Writer* w) { return w && w->stat ? w->stat.get() : nullptr; };
    zonalstatistic* gwstand = stat(W[kStatGWSTAND]);
    zonalstatistic* gwn = stat(W[kStatGWN]);
    zonalstatistic* macro = stat(W[kStatMACRO]);
    zonalstatistic* substeps = stat(wSubsteps);
    zonalstatistic* infilt = stat(W[kStatINFILT]);
    zonalstatistic* sb1 = stat(W[kStatSB1]);
    zonalstatistic* sb2 = stat(W[kStatSB2]);
    zonalstatistic* immo = stat(wImmo);
    zonalstatistic* root = stat(W[kStatROOT]);
    zonalstatistic* infex = stat(W[kStatINFEX]);
    zonalstatistic* gwin = groundwaterActive ? stat(wGwin.get()) : nullptr;
    zonalstatistic* gwex = groundwaterActive ? stat(wGwex.get()) : nullptr;
    zonalstatistic* qdrain = sg.drainage ? stat(W[kStatQDRAIN]) : nullptr;
    zonalstatistic* pond = sg.ponding ? stat(W[kStatPOND]) : nullptr;
    zonalstatistic* thaw = sg.thawDepth ? stat(wThaw) : nullptr;
    double** riverIn = gRiverIn ? gRiverIn->grid : nullptr;
    double** riverEx = gRiverEx ? gRiverEx->grid : nullptr;
    // The highest tracer number that both the tracer list and the queues hold, so that neither is
    // indexed past its end: 4 tracer entries and 3 queue entries give min(3, 2) = 2. Without a
    // tracer table it is 0 and the tracer loop does not run.
    const int tracerTotal =
        tracerTable && static_cast<int>(zoneFZT_QD.size()) > 1
            ? std::min(static_cast<int>(tracers.size()) - 1, static_cast<int>(zoneFZT_QD.size()) - 1)
            : 0;
    auto value = [](double** g, int r, int c) { return g ? g[r][c] : 0.0; };
    // several processes: the cells' runoff goes to process 0, which alone holds the queues' sums
    // the contributions wait for FinishStep, which adds those of all sub-steps in one exchange: a
    // sub-step's cells sort before the next sub-step's, as one process adds them
    const bool gather = ProcessCount > 1;
    ++runoffPass;
    // Shifts the row numbers so that sub-steps do not overlap when sorted: with 100 rows the first
    // sub-step uses rows 1 to 100 and the second 102 to 201.
    const int passRow = (runoffPass - 1) * (nrows + 1);
    if (gather) runoffPassStart.push_back(runoffCells.size());

    // the runoff records are summed in cell order, as their sums are rounded at every addition; the
    // statistics' sums are exact: threads alongside fill the writers in groups, each writer by one
    // thread in cell order (writers: 0 none, -1 all, g the entries i of group g, i % kWriterGroups ==
    // g - 1, the glacier change entry 13 and the thaw depth entry 14)
    constexpr int kWriterGroups = 3;
    // Walks the own cells once, adding the runoff records, the statistics of one group, or both.
    // The table below has entries 0 to 12, so group 1 takes 0, 3, 6, 9 and 12, and group 2 takes
    // 1, 4, 7 and 10 plus the glacier change as 13.
    auto pass = [&](bool records, int writers) {
        auto mine = [&](int i) { return writers < 0 || (writers > 0 && i % kWriterGroups == writers - 1); };
        for (int r = FirstRow; r <= LastRow; ++r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
                if (!OwnCell(r, c)) continue;
                const int s = SubbasinOf(r, c);
                if (s < 1 || s > zoneCount) continue;
                // The soil share E and the glacier share f add up to 1. A negative nodata value is
                // clamped to 0, so such a cell counts entirely as soil.
                const double f = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
                const double E = 1.0 - f;
                // Zone 1 leaves in this step's FinishStep; a cell with flow time 3 is drained two
                // steps later, after two shifts. Without flow times or with the linear storages
                // bypassed all runoff goes to zone 1. The value indexes the subbasin's queue
                // directly and must lie within it.
                const std::size_t z =
                    flowTimes && !linearStorageBypass ? static_cast<std::size_t>(flowTimes[r][c]) : std::size_t{1};
                const int zi = static_cast<int>(z);
                const double a = RelCellArea ? RelCellArea[r][c] : 1.0;
                FlowTimeZoneRecord& qd = zoneFZT_QD[0][static_cast<std::size_t>(s)][z];
                FlowTimeZoneRecord& qi = zoneFZT_QI[0][static_cast<std::size_t>(s)][z];
                ZoneRecord& qb = qbRecords[static_cast<std::size_t>(s)];

                // irrigation water from groundwater left the column at the start of the step
                const double base = K * (groundwaterActive ? value(riverEx, r, c) : value(sg.baseflow, r, c));
                // soil water freed (positive) or covered by a glacier that changed since the last step
                const double before = glacierBefore.empty() ? glacierFraction ? glacierFraction[r][c] : 0.0
                                                            : glacierBefore[GlacierCell(r, c)];
                // If the glacier share falls from 0.3 to 0.2 over a soil storage of 50, the result
                // is 0.1 * 50 = 5 freed; a growing glacier gives a negative amount. Negative
                // shares are nodata and give 0, as does an unchanged one.
                const double resized = glacierOld && glacierFraction && before >= 0 && glacierFraction[r][c] >= 0 &&
                                               before != glacierFraction[r][c]
                                           ? (before - glacierFraction[r][c]) * value(sg.sb2, r, c)
                                           : 0.0;
                struct Entry {
                    zonalstatistic* w;
                    double v;
                };
                // Flows are scaled by K to the amount of the step, while storages, the groundwater
                // distance and the number of sub-steps enter as they are. The position in the
                // table decides which thread group fills the writer.
                const Entry table[] = {
                    {sb1, value(sg.sb1, r, c)},
                    {sb2, value(sg.sb2, r, c)},
                    {root, value(sg.root, r, c)},
                    {infex, K * value(sg.infex, r, c)},
                    {gwn, K * value(sg.recharge, r, c)},
                    {macro, K * value(sg.macro, r, c)},
                    {substeps, value(sg.substeps, r, c)},
                    {infilt, K * value(sg.infilt, r, c)},
                    {gwstand, value(sg.distance, r, c)},
                    {gwin, K * value(riverIn, r, c)},
                    {gwex, K * value(riverEx, r, c)},
                    {pond, value(sg.ponding, r, c)},
                    {qdrain, K * value(sg.drainage, r, c)},
                };
                if (E > 0 && records) {
                    const double d = value(sg.directflow, r, c), i = value(sg.interflow, r, c);
                    if (gather) {
                        AppendContribution(runoffCells, passRow + r, c, 0, s, zi, E, d * a * E * K, E * a);
                        AppendContribution(runoffCells, passRow + r, c, 1, s, zi, E, i * a * E * K, E * a);
                        AppendContribution(runoffCells, passRow + r, c, kBaseflowRecord, s, zi, E, E * a * base, E * a);
                    } else {
                        qd.n += E;
                        qd.sx += d * a * E * K;
                        qd.RelCellSum += E * a;
                        qi.n += E;
                        qi.sx += i * a * E * K;
                        qi.RelCellSum += E * a;
                        qb.n += E;
                        qb.sx += E * a * base;
                        qb.RelCellSum += E * a;
                    }
                    // tracers: a concentration times the runoff, or the amount itself; weighted by the runoff
                    for (int t = 1; t <= tracerTotal; ++t) {
                        const UzTracer& x = tracers[static_cast<std::size_t>(t)];
                        // Weighting by the runoff makes the mean of the queue a concentration.
                        // With a concentration of 10 and a runoff of 2, sx gets 20 and the weight
                        // 2, which gives 10 again; a tracer whose grid already holds the amount 20
                        // gives the same.
                        const bool evaporating = (*tracerTable)[static_cast<std::size_t>(t)].evaporating;
                        const double vd = x.qd ? (evaporating ? x.qd[r][c] * d : x.qd[r][c]) : 0.0;
                        const double vi = x.qi ? (evaporating ? x.qi[r][c] * i : x.qi[r][c]) : 0.0;
                        if (gather) {
                            // Record numbers of the collected runoff: 2t for direct flow and 2t +
                            // 1 for interflow, so the water has 0 and 1 and tracer 2 has 4 and 5.
                            AppendContribution(runoffCells, passRow + r, c, 2 * t, s, zi, E * d, vd * a * E * K, K * E * a * d);
                            AppendContribution(runoffCells, passRow + r, c, 2 * t + 1, s, zi, E * i, vi * a * E * K,
                                               K * E * a * i);
                            continue;
                        }
                        FlowTimeZoneRecord& td = zoneFZT_QD[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][z];
                        FlowTimeZoneRecord& ti = zoneFZT_QI[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][z];
                        td.n += E * d;
                        td.sx += vd * a * E * K;
                        // the weight carries the sub-steps as sx does: QD[t] is a concentration
                        td.RelCellSum += K * E * a * d;
                        ti.n += E * i;
                        ti.sx += vi * a * E * K;
                        ti.RelCellSum += K * E * a * i;
                    }
                    AddTracerBaseflow(r, c, s, zi, E, a, gather, passRow);
                }
                if (E > 0 && writers) {
                    for (int i = 0; i < static_cast<int>(std::size(table)); ++i)
                        if (table[i].w && mine(i)) table[i].w->AddValue(r, c, s, table[i].v, E);
                    if (immo && mine(13)) immo->AddValue(r, c, s, resized, E);
                }
                if (f > 0 && records) {
                    // the glacierized part counts with its area but gives no soil runoff: its water reaches
                    // Qg through the snow model
                    if (gather) {
                        // The negative subbasin number keeps the glacier part apart from the soil
                        // part of the same cell, which is sent with the positive one.
                        for (int record : {0, 1, kBaseflowRecord})
                            AppendContribution(runoffCells, passRow + r, c, record, -s, zi, f, 0.0, f * a);
                    } else {
                        // sx is left alone on purpose. With f = 0.25, area 1 and a direct flow of
                        // 2, the soil part adds 1.5 to sx and 0.75 to the weight and this adds
                        // 0.25, so the mean over the whole cell is 1.5.
                        qd.n += f;
                        qd.RelCellSum += f * a;
                        qi.n += f;
                        qi.RelCellSum += f * a;
                        qb.n += f;
                        qb.RelCellSum += f * a;
                    }
                }
                if (f > 0 && writers) {
                    // The other values count as 0 on the glacier part, so the subbasin mean refers
                    // to the whole area. The change of the glacier is the exception: it is entered
                    // with the same value for both shares, since it is already an amount of the
                    // whole cell.
                    for (int i = 0; i < static_cast<int>(std::size(table)); ++i)
                        if (table[i].w && mine(i)) table[i].w->AddValue(r, c, s, 0.0, f);
                    if (immo && mine(13)) immo->AddValue(r, c, s, resized, f);
                }
                // a fully glacierized cell has no thaw depth of its own to report
                if (thaw && E > 0 && writers && mine(14)) thaw->AddValue(r, c, s, sg.thawDepth[r][c], 1.0);
            }
        }
    };
    // Exceptions are turned into a code inside the team and thrown again once it has finished. The
    // exchange succeeds only while the value is 0, so the first failure is the one reported.
    std::atomic<int> failure{0};
    // the whole team even where the groups are fewer: see teval::TeamSizeFor
    const int team =
        teval::TeamSizeFor(static_cast<long long>(LastRow - FirstRow + 1) * ncols, teval::kParallelStatisticCells);
    // With a team, pass 0 adds the runoff records and passes 1 to 3 fill one writer group each;
    // they write to separate objects and need no locks. With a single thread one pass does
    // everything.
    teval::ForEachRow(0, team > 1 ? kWriterGroups : 0, team, [&](int k) {
        try {
            if (team > 1)
                pass(k == 0, k);
            else
                pass(true, -1);
        } catch (const std::bad_alloc&) {
            int none = 0;
            failure.compare_exchange_strong(none, errcode::Memory);
        } catch (...) {
            int none = 0;
            failure.compare_exchange_strong(none, errcode::NonCodeException);
        }
    });
    if (const int code = failure.load()) {
        if (code == errcode::Memory) ThrowFatal(msg, ModuleName + ": the runoff of the step could not be stored", code);
        throw ModelError(code);
    }
}

// Sends this process's contributions to process 0 and empties the local list, also when the
// transfer fails. Returns true only on process 0, the one that goes on to evaluate runoffGathered;
// what names the data in the error message.
bool unsatzonmodellklasse::GatherRunoff(const char* what) {
    const int err = teval::parallel::GatherDoubles(runoffCells.data(), runoffCells.size(), runoffGathered);
    runoffCells.clear();
    if (err != 0)
        ThrowFatal(msg, std::string("gathering ") + what + " failed: " + teval::parallel::ErrorText(err),
                   errcode::NonCodeException);
    return Rank == 0;
}

// Closes the step: brings the runoff together on process 0, passes zone 1 of the queues through
// the linear storages, forms the total runoff and writes statistics and grids. It must run after
// the last Substep and before the next StartStep, whose shift overwrites zone 1.
void unsatzonmodellklasse::FinishStep(int minute, int hour, int day, int month, int year) {
    if (method == 0) return;
    // several processes: the river infiltration travels with the runoff below, in one exchange
    if (ProcessCount > 1)
        AppendRiverInfiltration();
    else
        ReduceRiverExchangeRecords();
    const int m = zoneCount;
    const int n = std::max(tracerCount, 0);
    if (Qg.table.empty() || !Qg.table[0] || zoneFZT_QD.empty() || zoneFZT_QI.empty())
        ThrowFatal(msg,
                   "Qg[" + std::to_string(m >= 1 ? 1 : 0) +
                       "] not initialized (may be, tracer module not linked? -> programmers error!)",
                   kNotInitialized);
    if (qbRecords.size() != zones.size()) {  // a step without StartStep has no baseflow records
        qbRecords.assign(zones.begin(), zones.end());
        for (ZoneRecord& z : qbRecords) z.n = z.sx = z.RelCellSum = 0;
    }
    if (ProcessCount > 1) {
        if (RunoffStripsInCellOrder()) {
            AddRunoffAlongStrips();
        } else {
            // The river infiltration is put in front of the cells' runoff so that both travel in
            // the same exchange.
            runoffCells.insert(runoffCells.begin(), riverRunoff.begin(), riverRunoff.end());
            if (GatherRunoff("the runoff of the step")) {
                // The slots are sized and zeroed before AddInCellOrder runs, because
                // AddToRunoffSlot adds to them. Adding in cell order keeps the rounded sums
                // independent of how the rows are divided among the processes.
                runoffRecords.assign(LayOutRunoffRecords(0), 0.0);
                LayOutRunoffRecords(1);
                AddInCellOrder(runoffGathered, runoffOrder,
                               [&](int record, int s, int z, double n, double sx, double relCellSum, bool withSx) {
                                   AddToRunoffSlot(record, s, z, n, sx, relCellSum, withSx);
                               });
                LayOutRunoffRecords(-1);
            }
        }
        riverRunoff.clear();
        runoffCells.clear();
    }
    runoffPassStart.clear();
    runoffPass = 0;

    // the queues and the baseflow records hold every process's runoff on process 0 (AccumulateRunoff)

    const auto& W = statWriter;
    // Replaces the record of a subbasin so that its mean is exactly v: with rel = 0.2 and v = 3,
    // sx becomes 0.6 and 0.6 / 0.2 gives 3 again, while rel still weights the subbasin in a total.
    auto statRecord = [&](Writer* w, int s, double v) {
        if (!w || !w->stat) return;
        ZoneRecord& z = w->zones[static_cast<std::size_t>(s)];
        z.n = z.RelCellSum = z.rel;
        z.sx = z.rel * v;
    };
    if (Rank == 0) {
        for (int s = 1; s <= m; ++s) {
            const auto S = static_cast<std::size_t>(s);
            auto storage = [&](auto& queues, RunoffArray& in, RunoffArray& out, double k, Writer* w) {
                // By now zone 1 holds this step's cells of flow time 1, the previous step's cells
                // of flow time 2 and so on, each with its weight, so the quotient is the mean
                // inflow to the storage.
                const FlowTimeZoneRecord& z1 = queues[0][S][1];
                in.rows[0][S] = Mean(z1.sx, z1.RelCellSum);
                for (int t = 1; t <= n; ++t) {
                    const FlowTimeZoneRecord& zt = queues[static_cast<std::size_t>(t)][S][1];
                    in.rows[static_cast<std::size_t>(t)][S] = Mean(zt.sx, zt.RelCellSum);
                }
                const double h = linearStorageBypass ? 0.0 : std::exp(-timestep / k);
                // The previous outflow must be read before the next lines overwrite it, since the
                // tracer mix needs it as well. With timestep = k, h is 0.368; an inflow of 10 and
                // a previous outflow of 5 give 6.32 + 1.84 = 8.16.
                const double G = out.rows[0][S];
                const double I = in.rows[0][S];
                out.rows[0][S] = StorageOutflow(I, G, h);
                const double O = out.rows[0][S];
                for (int t = 1; t <= n; ++t) {
                    double& c = out.rows[static_cast<std::size_t>(t)][S];
                    // Mixes by water amount; c on the right is still the concentration of the
                    // previous outflow. With the flows above, 1 in the storage and 2 in the
                    // inflow, the result is (5 * 1 * 0.368 + 10 * 2 * 0.632) / 8.16 = 1.77.
                    // Without outflow the concentration is set to 0.
                    c = O > 0 ? (G * c * h + I * in.rows[static_cast<std::size_t>(t)][S] * (1 - h)) / O : 0.0;
                }
                statRecord(w, s, O);
            };
            storage(zoneFZT_QD, QD, QDd, GetKelsqd(s), W[kStatQD]);
            const ZoneRecord& b = qbRecords[S];
            // Baseflow passes neither a queue nor a storage and leaves in the same step. A
            // negative mean counts as 0, so it cannot reduce the total runoff.
            QBb.rows[0][S] = std::max(0.0, Mean(b.sx, b.RelCellSum));
            statRecord(W[kStatQB], s, QBb.rows[0][S]);
            storage(zoneFZT_QI, QI, QIi, GetKelsqi(s), W[kStatQI]);
            const double total = QDd.rows[0][S] + QIi.rows[0][S] + QBb.rows[0][S];
            // the snow model's glacier outflow of this step is in Qg only while it sets it every step
            const bool glacier = glacierOutflowBySnow && S < glacierShare.size() && glacierShare[S].glacierized;
            // In a glacierized subbasin Qg already holds the glacier outflow, so an outflow of 3
            // and a soil runoff of 2 give 5. Elsewhere the value is replaced; adding there would
            // pile up the runoff of earlier steps.
            Qg.rows[0][S] = glacier ? Qg.rows[0][S] + total : total;
            statRecord(W[kStatQg], s, Qg.rows[0][S]);
        }
    }

    // the statistics of the cells' values travel to process 0 in one reduction; those of the queues
    // are process 0's own; the tables end in their usual order
    Writer* gwin = groundwaterActive ? wGwin.get() : nullptr;
    Writer* gwex = groundwaterActive ? wGwex.get() : nullptr;
    const std::vector<Writer*> cellValues = {W[kStatGWSTAND], W[kStatGWN], W[kStatINFILT], W[kStatMACRO],
                                             wSubsteps,       W[kStatSB1], W[kStatSB2],    wImmo,
                                             W[kStatROOT],    W[kStatINFEX], gwin,         gwex,
                                             W[kStatQDRAIN],  W[kStatPOND], wThaw};
    std::vector<zonalstatistic*> together;
    for (Writer* w : cellValues)
        if (w && w->stat) together.push_back(w->stat.get());
    // Has to come before EndStep, which closes the step's sums. The writers for QD, QI, QB and Qg
    // are left out because statRecord has set them on process 0 alone.
    zonalstatistic::ReduceTogether(together);
    for (Writer* w : {W[kStatGWSTAND], W[kStatGWN], W[kStatINFILT], W[kStatMACRO], wSubsteps, W[kStatSB1],
                      W[kStatSB2], wImmo, W[kStatROOT], W[kStatINFEX], W[kStatQD], W[kStatQI], W[kStatQB], gwin,
                      gwex, W[kStatQg], W[kStatQDRAIN], W[kStatPOND], wThaw})
        if (w && w->stat) w->stat->EndStep(year, month, day, hour, minute, 0);

    // a grid "irrigation_amounts" of the control file, which the irrigation fills in place of the soil's
    // own, is written as a standard grid
    const bool ownIrrigationGrid = gIrrig && FindGridIndex("irrigation_amounts") == gIrrig->index;
    for (const auto& g : own) {
        // Entries without a registry index have no grid to write. The soil's own irrigation grid
        // is passed over when the name leads to a different grid.
        if (g->index <= 0 || (g.get() == gIrrig && !ownIrrigationGrid)) continue;
        if (g->stack)
            WriteStackEntry(g->index);
        else
            WriteGridEntry(g->index, 1, false);
    }
    FinishTracerStep(minute, hour, day, month, year);
}

// Writes out the lines that the control points, the writers of StartStep and the tracer statistics
// hold back. The tracers start at 1 because the statistics of the water are among the writers in
// the first list.
void unsatzonmodellklasse::FlushBuffers() {
    if (method == 0) return;
    FlushControlPointBuffers();
    const auto& W = statWriter;
    for (Writer* w : {W[kStatQD], W[kStatQI], W[kStatQB], groundwaterActive ? wGwin.get() : nullptr,
                      groundwaterActive ? wGwex.get() : nullptr, W[kStatQg], W[kStatSB1], W[kStatSB2], wImmo,
                      W[kStatROOT], W[kStatGWSTAND], W[kStatGWN], W[kStatINFILT], W[kStatMACRO], wSubsteps,
                      W[kStatINFEX], W[kStatPOND], W[kStatQDRAIN], wThaw})
        if (w && w->stat) w->stat->FlushLines();
    for (std::size_t t = 1; t < tracers.size(); ++t)
        if (tracers[t].statistic) tracers[t].statistic->FlushLines();
}
