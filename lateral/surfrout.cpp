// Surface routing: its section, the grids it binds and registers, its statistics, the tracer set-up
// and the hand-overs of the unsaturated zone.
#include "lateral/surfrout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "framework/stepcost.h"
#include "framework/stringutil.h"
#include "lateral/ranges.h"
#include "lateral/surfrout_physics.h"
#include "setup/tracerini.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "unsatzone/lake_ranges.h"

using teval::surfrout::NamedFile;

namespace {
// Error code of Fail10, also given to the ranges of the method and of the two inner step lengths.
constexpr int kInvalid = 10;
}  // namespace

namespace teval::lateral {

// "[SurfaceRoutingModel]" after the flow control and the time interval every sub-model reads, in the
// order of the section, then the grids it takes as they are.
struct SurfaceRoutingRanges : RangeTable {
    SurfaceRoutingRanges()
        : RangeTable("[SurfaceRoutingModel]", errcode::ControlFile,
                     "The grids are checked on the cells of the basin.") {}
    ValueRange method{*this,       "flowpath method",
                      "",          CodeSpan(1, 6).Whole().See(ControlFilePart("[SurfaceRoutingModel]")),
                      AnyNumber(), kInvalid};
    ValueRange statCode{*this, "statistic code", "", StatisticCodes().Whole()};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange roughnessTolerance{*this, "tolerance of the roughness iteration", "m", AtLeast(0)};
    ValueRange roughnessSteps{*this, "iteration limit of the roughness iteration", "", AtLeast(0).Whole()};
    ValueRange levelTolerance{*this, "tolerance of the level or velocity iteration", "m or m/s", AtLeast(0)};
    ValueRange levelSteps{*this, "iteration limit of the level or velocity iteration", "", AtLeast(0).Whole()};
    // a limit of 0 would never end the inner steps of a sub-step
    ValueRange shortestStep{*this, "shortest inner step", "s", Above(0), AnyNumber(), kInvalid};
    ValueRange longestStep{*this, "longest inner step", "s", Above(0), AnyNumber(), kInvalid};
    ValueRange cropDepth{*this, "minimum flow depth for crop roughness", "m", AtLeast(0), Closed(0, 1)};
    ValueRange concentration{*this, "concentration factor", "", AtLeast(0)};
    ValueRange readControl{*this, "read control", "",
                           AtLeast(0).Whole().Means("not used: the soil's read control counts", ReadControlsPart())};
    ValueRange riverDepth{*this, "river_depth", "m", AtLeast(0), Closed(0, 50)};
    ValueRange riverWidth{*this, "river_width", "m", AtLeast(0), Closed(0, 5000)};
    ValueRange shearStress{*this, "CriticalShearStress", "N/m2", AtLeast(0)};
};

// The table is built at the first call and then shared, so its use does not depend on the order in
// which static objects of different files are set up.
const SurfaceRoutingRanges& SurfaceRoutingRange() {
    static const SurfaceRoutingRanges r;
    return r;
}

const RangeTable& SurfaceRoutingTable() { return SurfaceRoutingRange(); }

}  // namespace teval::lateral

using teval::lateral::SurfaceRoutingRange;

namespace {

const char* const kSection = "SurfaceRoutingModel";
constexpr int kStackLevels = 9;  // levels 0..9

}  // namespace

// The real work is in ConstructModel, run inside GuardedConstruction, which receives the status
// and the error code for memory.
surfaceroutingclass::surfaceroutingclass(int& status, const SubModelSettings& s, int subSteps)
    : teilmodellklasse(WithoutZoneRanking(s), kSection, subSteps, false) {
    GuardedConstruction(
        status, s, kSection, errcode::Memory, "surface routing", [&] { ConstructModel(s); }, false);
}

// Frees matrices with the same row bounds they were allocated with. ReleaseEntry and
// ReleaseTracerStatistics clear what they free, so nothing they have released is freed again here.
surfaceroutingclass::~surfaceroutingclass() {
    // what a run that ended early never released
    for (Entry& e : entries) {
        if (e.grid) FreeMatrix(e.grid, e.first, e.last, 1, ncols, nrows);
        if (e.stack) Free3DMatrix(e.stack, e.first, e.last);
        e.grid = nullptr;
        e.stack = nullptr;
    }
    // Only storage this model allocated is freed. A storage found in the registry belongs to the
    // model that made it.
    for (SurfaceTracer& t : tracers)
        if (t.ownStorage && t.storage) FreeMatrix(t.storage, HaloFirst(), HaloLast(), 1, ncols, nrows);
    ReleaseTracerConcentrations();
}

// The halo is one row on either side of the process's own rows, cut at the edge of the grid. Own
// rows 11 to 20 of 100 give 10 to 21; own rows 1 to 20 give 1 to 21.
int surfaceroutingclass::HaloFirst() const { return std::max(1, FirstRow - 1); }
int surfaceroutingclass::HaloLast() const { return std::min(nrows, LastRow + 1); }

void surfaceroutingclass::Fail10(const std::string& text) { ThrowFatal(msg, text, kInvalid); }

// Halo rows can hold cells of the basin that belong to a neighbour, so a zone alone does not make
// a cell this process's own once regions are given.
bool surfaceroutingclass::OwnCell(int r, int c) const {
    if (!zoneGrid || zoneGrid[r][c] == nodata) return false;
    return !MPIRegions || static_cast<int>(MPIRegions[r][c]) == Rank;
}

// Returns 0 where a cell has no subbasin: at nodata, without an index table, or for a code outside
// 0 to LargestZoneCode. The row must lie within the rows held by the zone grid.
int surfaceroutingclass::SubbasinOf(int r, int c) const {
    const double code = zoneGrid[r][c];
    if (code == nodata || !ZoneIndex) return 0;
    const int k = static_cast<int>(code);
    return k >= 0 && k <= LargestZoneCode ? ZoneIndex[k] : 0;
}

// The time step is in minutes and the result in seconds: 60 minutes in 4 sub-steps give 900 s. A
// count of 0 or less is taken as 1, which also avoids a division by zero.
double surfaceroutingclass::SubstepSeconds() const {
    return timestep / std::max(1, subStepCount) * 60.0;
}

// The order of the steps is fixed by what they need: the settings come before the grids that take
// their file names and codes from them, and the grids before the look-ups by name. A return before
// the settings are read leaves no grid registered.
void surfaceroutingclass::ConstructModel(const SubModelSettings& s) {
    (void)s;
    // 1.-2. the base read the method and the time step; routing-only runs and method 0 stop here
    if (!Registry) return;
    if (!BeginConstruction(std::string("file surfrout, compiled at ") + __DATE__ + ", " + __TIME__)) return;
    // 4. never together with hydrologic response units
    if (HruSwitch) {
        // Method 0 switches the model off for good: the hand-overs and the tracer set-up test it
        // and do nothing. The control file may still be open at this point and is closed here,
        // because the normal close further down is not reached.
        method = 0;
        if (ControlFile.IsOpen()) CloseControlFile();
        return;
    }
    // 5. the glacier model changes cells that surface routing would route over; static glaciers
    //    ("ice_firn") too: their outflow joins the soil's total runoff, which this model's replaces
    if (FindGridIndex("GlacierizedCells") || FindGridIndex("GlacierCodes") || FindGridIndex("ice_firn"))
        ThrowFatal(msg,
                   "error: Surface routing module cannot be used when glacier model is active. Remove grids for "
                   "glacier codes and glaciated cell fractions from the grid list",
                   2);
    // 6. terrain, land use and the surface storage shared with silting-up
    elevation = (*Registry)[2].Grid;
    // The layer count is taken from record 1 of the table, hence the test for more than one
    // record. Without such a record, or with a count below 1, one layer is assumed.
    landuseLayers = 1;
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1)
        landuseLayers = std::max(1, (*MultiLayerLanduseTable)[1].LanduseLayerCount);
    // One place more than there are layers, so that layer numbers from 1 index directly. Place 0
    // stays null and must not be read.
    landuse.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    coverage.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    auto req = [&](const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; };
    for (int l = 1; l <= landuseLayers; ++l) {
        landuse[static_cast<std::size_t>(l)] = req("landuse" + std::to_string(l));
        coverage[static_cast<std::size_t>(l)] = req("vegetation_coverage_degree" + std::to_string(l));
    }
    soilTypes = req("soil_types");
    surfaceStorage = req("SurfStorSiltingUp");
    // 7.-9. the section
    ReadSettings();
    // Needs both limits from ReadSettings, and must come before WarnSlowStep, which estimates the
    // inner steps from the adjusted values.
    AdjustSubstepLimits();
    // This value follows the settings in the section, and the optional statistics line follows it.
    // The reads must keep that order.
    ReadValue(cfg.readControl, SurfaceRoutingRange().readControl);
    ReadStorageStatisticLine();
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing control file \"" + ControlFileName + "\"", 11);
    // 10.-13.
    RegisterGrids();
    // The titles and files of the statistics come from the settings, so this can only follow the
    // reading of the section.
    CreateStatistics();
    // Must follow RegisterGrids: the curvature, inflow, outflow and shear stress grids may have
    // been made there, and this look-up by name has to find them.
    BindRunoffGrids();
    // Opens the control file again, so it has to come after the close above.
    BindLakeCells();
    // River cells are told by the depth and width grids, so these must be bound before the cells
    // are classified.
    ClassifyCells();
    WarnSlowStep();
    SetFlag(1);
}

// Values are read one after another in the order of the section. Moving, adding or dropping a call
// shifts the values that follow into the wrong settings.
void surfaceroutingclass::ReadSettings() {
    const auto& R = SurfaceRoutingRange();
    ReadValue(cfg.flowpathMethod, R.method);
    using teval::surfrout::kStatQD;
    static const char* const statLabels[4] = {
        "name of the statistics for direct runoff from surface routing (QDSR) ",
        "name of the statistics for interflow from surface routing (QISR) ",
        "name of the statistics for baseflow from surface routing (QBSR) ",
        "name of the statistics for total runoff from surface routing (QGSR) "};
    // Covers the four runoff statistics only. The fifth, for the surface storage, is optional and
    // is read by ReadStorageStatisticLine at the end of the section.
    for (int i = 0; i < 4; ++i)
        ReadTwoValues(cfg.stats[static_cast<std::size_t>(i)].file, cfg.stats[static_cast<std::size_t>(i)].code,
                      statLabels[i], R.statCode);
    ReadValue(cfg.velocityStack.file, "name of the surface-routing-velocity-stack, ");
    ReadValue(cfg.velocityStack.code, R.writeCode);
    ReadValue(cfg.fluxesStack.file, "name of the surface-routing-fluxes-stack, ");
    ReadValue(cfg.fluxesStack.code, R.writeCode);
    ReadValue(cfg.aNLError, R.roughnessTolerance);
    ReadValue(cfg.aNLSteps, R.roughnessSteps);
    ReadValue(cfg.velocityError, R.levelTolerance);
    ReadValue(cfg.velocitySteps, R.levelSteps);
    ReadValue(cfg.minSubstep, R.shortestStep);
    ReadValue(cfg.maxSubstep, R.longestStep);
    ReadValue(cfg.cropDepth, R.cropDepth);
    ReadValue(cfg.concentrationFactor, R.concentration);
}

// Both limits are fitted to the sub-step length in seconds, so that whole inner steps can fill it.
// A changed limit is reported, the shortest as a warning and the longest as information; the run
// goes on with the new value. A shortest limit above the longest is reported too, but left as it
// is.
void surfaceroutingclass::AdjustSubstepLimits() {
    using teval::surfrout::WholeFraction;
    const double L = SubstepSeconds();
    const double maximum = WholeFraction(L, cfg.maxSubstep);
    if (maximum != cfg.maxSubstep && msg)
        *msg << "INFO: longest allowed subtimestep changed from " << cfg.maxSubstep << " to " << maximum
             << ". Must be integer fraction of time step in seconds."
             << "[end-entry]";
    cfg.maxSubstep = maximum;
    const double minimum = WholeFraction(L, cfg.minSubstep);
    if (minimum != cfg.minSubstep && msg)
        *msg << "WARNING: shortest allowed subtimestep changed from " << cfg.minSubstep << " to " << minimum
             << ". Must be integer fraction of time step in seconds."
             << "[end-entry]";
    cfg.minSubstep = minimum;
    // the first inner step of a sub-step takes the shortest, the others at most the longest
    if (cfg.minSubstep > cfg.maxSubstep && msg)
        *msg << "WARNING: " << sectionName << ": the shortest allowed subtimestep (" << cfg.minSubstep
             << " s) is above the longest (" << cfg.maxSubstep
             << " s); the shortest must lie between 0 and the longest"
             << "[end-entry]";
}

namespace {
// Per cell and inner step on one thread, the fastest of the whole sub-steps of bench_surfrout and
// bench_surfrout_explicit on the shared machine (load 15-35; inner steps of 60 s over wet cells, each
// recomputing the velocities): method 6 beside its sweeps (180-520 ns) and one sweep of the levels (3-20
// ns); methods 1 to 4 beside the velocity iteration (1.2-1.8 us), one pass of it (a cell's eight
// directions) over residues or bare soil (0.37-0.73 us), over stems with one pass of the wake length
// (1.7-2.6 us), each further pass of the wake length in a pass over stems (0.19-0.31 us); method 5 (1.0-1.3
// us).
constexpr double kLevelStepSeconds = 1.8e-7, kLevelSweepSeconds = 4e-9;
constexpr double kExplicitStepSeconds = 1.2e-6, kVelocityPassSeconds = 3.7e-7, kStemPassSeconds = 1.7e-6,
                 kWakePassSeconds = 1.9e-7, kKinematicStepSeconds = 1e-6;

// Formats a number of seconds without trailing zeros, so 60.0 appears as 60 and 0.5 as 0.5. The
// short form has at most six significant digits and fits the buffer.
std::string Seconds(double s) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", s);
    return b;
}
}  // namespace

// Estimates the cost of one time step from the number of own cells, the least number of inner
// steps and the measured cost per cell, and hands the result with its reasons to StepEstimate. It
// changes no setting; the iteration limits enter as if they were fully used.
void surfaceroutingclass::WarnSlowStep() {
    double cells = 0, stems = 0;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            cells += 1;
            // A cell without a usable land use is simply not counted as one with stems; this
            // estimate is no place to stop the run.
            const int lu = FindLanduse(r, c);
            if (lu > 0 && (*LanduseTable)[static_cast<std::size_t>(lu)].GetSR_cultivation() == 2) stems += 1;
        }
    const int threads = teval::TeamSize(static_cast<long long>(std::max(LastRow - FirstRow + 1, 0)) * ncols);
    teval::StepEstimate estimate(ModuleName, cells, threads);
    // after the first inner step of a sub-step none is longer than the longest (or the shortest, where that
    // is the longer): at least the sub-step over it
    const bool shortestRules = cfg.minSubstep > cfg.maxSubstep;
    const double longest = shortestRules ? cfg.minSubstep : cfg.maxSubstep;
    const double L = SubstepSeconds();
    // The tiny factor keeps rounding from losing a step: a sub-step of 900 s with inner steps of
    // 60 s gives 15 even if the quotient comes out just below it. A limit longer than the sub-step
    // still counts as one inner step.
    const double perSubstep = std::max(1.0, std::floor(L / longest * (1 + 1e-12)));
    // Inner steps of the whole time step: 15 in each of 4 sub-steps give 60.
    const double inner = perSubstep * std::max(1, subStepCount);
    const int method = cfg.flowpathMethod;
    std::string why = "[" + sectionName + "] " + (shortestRules ? "minimum" : "maximum") + " sub time step = " +
                      Seconds(longest) + " s makes at least " + teval::RangeNumber(inner) +
                      " inner steps of every cell each step of " + teval::RangeNumber(timestep) + " min";
    const std::string limit = " (maximum iteration steps for velocity = " + std::to_string(cfg.velocitySteps) + ")";
    double perCell = 0;  // seconds of a cell's inner step
    if (method == 6) {
        const double sweeps = std::max(1, cfg.velocitySteps);
        // With 10 sweeps a cell costs 1.8e-7 + 10 * 4e-9 = 2.2e-7 s for each inner step.
        perCell = kLevelStepSeconds + sweeps * kLevelSweepSeconds;
        why += ", each sweeping the levels up to " + teval::RangeNumber(sweeps) + " times" + limit;
    } else if (method == 5) {
        perCell = kKinematicStepSeconds;
    } else {
        const double passes = std::max(0, cfg.velocitySteps);
        // the wake length of the stems is iterated anew in every pass
        const double wake = std::max(1, cfg.aNLSteps);
        // The passes are weighted by the shares of cells without and with stems. For 100 cells, 25
        // of them with stems, 10 passes and 5 wake passes this is 1.2e-6 + 7.5 * 3.7e-7 + 2.5 *
        // (1.7e-6 + 4 * 1.9e-7), about 1.0e-5 s. The lower bound of 1 for the cells avoids a
        // division by zero in a process that has none.
        perCell = kExplicitStepSeconds + passes * (cells - stems) / std::max(cells, 1.0) * kVelocityPassSeconds +
                  passes * stems / std::max(cells, 1.0) * (kStemPassSeconds + (wake - 1) * kWakePassSeconds);
        why += ", each iterating the velocities up to " + teval::RangeNumber(passes) + " times" + limit;
        if (stems > 0)
            why += ", on the " + teval::RangeNumber(stems) +
                   " cells of nonconserving land uses each time with up to " + teval::RangeNumber(wake) +
                   " passes of the wake length of the stems (maximum iteration steps for A_NL = " +
                   std::to_string(cfg.aNLSteps) + ")";
    }
    // The first argument counts cell steps: 1000 cells with 60 inner steps are 60000, each at the
    // cost perCell.
    estimate.Add(cells * inner, perCell, why,
                 std::string("a longer ") + (shortestRules ? "minimum" : "maximum") + " sub time step" +
                     (method == 5 ? " makes" : " or fewer iteration steps make") + " the step shorter");
    estimate.Warn(msg);
}

void surfaceroutingclass::ReadStorageStatisticLine() {
    // optional: a name and a number on the next line; a section header there means none
    NamedFile& f = cfg.stats[teval::surfrout::kStatStorage];
    // Reset first, so that each early return below leaves the statistics without a file name and
    // with the default code.
    f = NamedFile{};
    std::string line;
    if (!ReadControlLine(line)) return;
    std::istringstream in(line);
    std::string name, word;
    int code = 0;
    // The words are split at blanks, so the file name cannot contain any. A line with a single
    // word also counts as no statistics.
    if (!(in >> name) || name[0] == '[' || !(in >> word)) return;
    WholeNumberFault fault = WholeNumberFault::None;
    // Three cases are kept apart: a second word that is no number means the line is not meant for
    // this model, a number that is not a usable whole one is reported, and a whole one goes on to
    // the range test.
    if (WholeNumberValue(word.c_str(), code, "", &fault) == 0) {
        // a number that is no whole code is no missing statistics
        if (fault != WholeNumberFault::NoNumber)
            teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile)
                .NotWhole(SurfaceRoutingRange().statCode, word, fault);
        return;
    }
    TakeValue(code, SurfaceRoutingRange().statCode);
    // Name and code are stored only after the range and the length have passed.
    if (name.size() > kPathLimit) ThrowControlFileError("name of the surface storage statistics ", ModuleName);
    f.file = name;
    f.code = code;
}

// Binds the runoff and river grids by name. The pointers lead to memory owned by the registry's
// models, or by this model for the grids that RegisterGrids made.
void surfaceroutingclass::BindRunoffGrids() {
    auto req = [&](const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; };
    directflow = req("directflow");
    interflow = req("interflow");
    riverDepth = req("river_depth");
    riverWidth = req("river_width");
    riverLinks = req("river_links");
    // the explicit methods' grids, made here unless another model registered them
    planCurvature = req("Plancurvature");
    qIn = req("SurfaceRoutingQIn");
    qOut = req("SurfaceRoutingQOut");
    shearStress = req("CriticalShearStress");
    // This grid is optional: an index of 0 means it is not registered, and the pointer is then
    // null and must be tested before use.
    flowTimesIndex = FindGridIndex("flow_times");
    flowTimes = flowTimesIndex ? (*Registry)[flowTimesIndex].Grid : nullptr;
    // Cell sizes are looked up only where relative cell areas are given.
    if (RelCellArea) {
        cellSizeX = req("CellSizeX");
        cellSizeY = req("CellSizeY");
    }
}

// Lake cells count only if the grid of lake codes exists and the flow control in the lake model's
// own section is not 0. Otherwise lakeCodes stays null.
void surfaceroutingclass::BindLakeCells() {
    lakeCodes = nullptr;
    const int index = FindGridIndex("lake_codes");
    if (!index) return;
    int lakes = 0;
    OpenControlFile();
    // The file was opened here, so a failed search or read must close it again before the error
    // leaves.
    ClosingControlFileOnFailure([&] {
        FindSection("[lake_model]", 1);
        ReadValue(lakes, teval::unsatzone::LakeModelRange().flowControl);
    });
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing control file \"" + ControlFileName + "\"", 11);
    if (lakes != 0) lakeCodes = (*Registry)[index].Grid;
}

// Packs what is asked often about a cell into one byte of flags for the own rows and the halo.
// Cells outside the basin keep 0; a halo cell can be inside and a river cell but is never marked
// as own.
void surfaceroutingclass::ClassifyCells() {
    kindFirst = HaloFirst();
    // Two extra columns, 0 and ncols + 1, stay 0. A look at the left or right neighbour of an edge
    // cell therefore finds an outside cell and needs no test of the column. The flags of a cell
    // are at (r - kindFirst) * (ncols + 2) + c.
    kindStride = ncols + 2;
    cellKind.assign(static_cast<std::size_t>(HaloLast() - kindFirst + 1) * static_cast<std::size_t>(kindStride), 0);
    for (int r = kindFirst; r <= HaloLast(); ++r) {
        uint8_t* k = cellKind.data() + static_cast<std::size_t>(r - kindFirst) * static_cast<std::size_t>(kindStride);
        for (int c = 1; c <= ncols; ++c) {
            if (zoneGrid[r][c] == nodata) continue;
            k[c] = kInside;
            if (r >= FirstRow && r <= LastRow && OwnCell(r, c)) k[c] |= kOwn;
            if (RiverCell(r, c)) k[c] |= kRiver;
        }
    }
}

// A full registry shows as an index of kRegistryFull or more, which ends the run here before
// anything is allocated for the grid.
int surfaceroutingclass::TakeFreeEntry() {
    const int i = FindFreeGridIndex();
    if (i >= kRegistryFull)
        ThrowFatal(msg, "no free grid anymore, allowed number of grids is " + std::to_string(kRegistryFull) + "!",
                   errcode::RegistryFull);
    return i;
}

// Allocates a grid, with a stack of levels if wanted, fills it, records it in entries and
// registers it. Own cells start with inside and the rest with outside, halo rows included, so a
// grid whose neighbour rows matter needs an exchange afterwards. The returned reference points
// into entries and is valid only as long as that vector does not grow past its reserve.
surfaceroutingclass::Entry& surfaceroutingclass::NewGrid(const std::string& name, const std::string& file, int code,
                                                         bool halo, double inside, double outside, bool withStack) {
    Entry e;
    e.index = TakeFreeEntry();
    e.first = halo ? HaloFirst() : FirstRow;
    e.last = halo ? HaloLast() : LastRow;
    e.grid = matrix(e.first, e.last, 1, ncols, nrows);
    for (int r = e.first; r <= e.last; ++r)
        for (int c = 1; c <= ncols; ++c) e.grid[r][c] = (r >= FirstRow && r <= LastRow && OwnCell(r, c)) ? inside : outside;
    if (withStack) {
        try {
            e.stack = Allocate3DMatrix(e.first, e.last, 1, ncols, kStackLevels, nrows);
        } catch (...) {
            // The grid is not in entries yet, so the destructor would not find it; it has to be
            // freed here before the error goes on.
            FreeMatrix(e.grid, e.first, e.last, 1, ncols, nrows);
            throw;
        }
        // Each level starts with the value of the plain grid, nodata or the outside value
        // included.
        for (int r = e.first; r <= e.last; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int l = 0; l <= kStackLevels; ++l) e.stack[r][c][l] = e.grid[r][c];
    }
    // Recorded before it is registered, so that the destructor frees the memory even if the
    // registration fails.
    entries.push_back(e);
    Entry& kept = entries.back();
    // The registry is given the own rows, although the memory of a halo grid reaches one row
    // further on either side.
    RegisterGrid(kept.index, file, kept.grid, kept.stack, withStack ? kStackLevels : 0, name, code, FirstRow, LastRow);
    return kept;
}

// The registry entry goes first, so that it does not point to freed memory. The reset at the end
// makes a second call, and the destructor, do nothing for this entry.
void surfaceroutingclass::ReleaseEntry(Entry& e) {
    if (e.index > 0 && e.index < kRegistryFull) ReleaseGridEntry(e.index);
    if (e.grid) FreeMatrix(e.grid, e.first, e.last, 1, ncols, nrows);
    if (e.stack) Free3DMatrix(e.stack, e.first, e.last);
    e = Entry{};
}

// Goes from the highest layer down; -9999 and nodata mean that a layer has no land use here. The
// first other value decides, even if it is unusable: with 5 land uses, a 7 in layer 2 is fatal
// although layer 1 may hold a valid 3. Index 0 of the table is not a land use, hence the count of
// one less than its size.
int surfaceroutingclass::LanduseOf(int r, int c) {
    const int count = LanduseTable ? static_cast<int>(LanduseTable->size()) - 1 : 0;
    for (int l = landuseLayers; l >= 1; --l) {
        const double v = landuse[static_cast<std::size_t>(l)][r][c];
        if (v == -9999 || v == nodata) continue;
        const int k = static_cast<int>(v);
        if (k >= 1 && k <= count) return k;
        break;
    }
    Fail10("no land use for surface routing at row " + std::to_string(r) + ", column " + std::to_string(c) +
           ": every land-use layer holds nodata or an index outside the land-use table");
}

void surfaceroutingclass::RegisterGrids() {
    // every entry one found free; the stacks carry a grid too, so that look-ups by name pass them
    entries.reserve(12);  // the pointers below stay valid
    const double nd = nodata;
    eVelocity = &NewGrid("SurfaceRoutingVelocity", cfg.velocityStack.file, cfg.velocityStack.code, true, 0, nd, true);
    eFluxes = &NewGrid("SurfaceRoutingFluxes", cfg.fluxesStack.file, cfg.fluxesStack.code, true, 0, nd, true);
    ExchangeStackHalo(eFluxes->index, eFluxes->stack);
    // The silting-up model looks for this name in its first step and keeps its surface storage if
    // it finds it, so the name must not change on one side only.
    eWeights = &NewGrid("SurfaceRoutingWeights", "SurfaceRoutingWeights", 0, false, 0, nd, true);
    eHead = &NewGrid("SurfaceRoutingHead", "SurfaceRoutingHead", 0, true, 0, nd, false);
    ExchangeHalo(eHead->index, eHead->grid);
    eHeadOld = &NewGrid("SurfaceRoutingHeadOld", "SurfaceRoutingHeadOld", 0, true, 0, nd, false);
    ExchangeHalo(eHeadOld->index, eHeadOld->grid);
    // Own cells start with a roughness of 10 and the others with 0, until the exchange brings the
    // neighbours' values into the halo rows.
    eRoughX = &NewGrid("SurfaceRoutingRoughnessX", "SurfaceRoutingRoughnessX", 0, true, 10, 0, false);
    ExchangeHalo(eRoughX->index, eRoughX->grid);
    eRoughY = &NewGrid("SurfaceRoutingRoughnessY", "SurfaceRoutingRoughnessY", 0, true, 10, 0, false);
    ExchangeHalo(eRoughY->index, eRoughY->grid);
    // The coefficient comes from the land use of each own cell. An own cell without a usable land
    // use ends the run here, through LanduseOf.
    eManning = &NewGrid("SurfaceRoutingManningCoeff", "SurfaceRoutingManningCoeff", 0, true, 0, 0, false);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (OwnCell(r, c)) eManning->grid[r][c] = (*LanduseTable)[static_cast<std::size_t>(LanduseOf(r, c))].GetSR_K_ST();
    // Exchanged only after the own cells are filled, since the neighbours would otherwise receive
    // the starting zeros.
    ExchangeHalo(eManning->index, eManning->grid);
    // An index of 0 means that no other model has registered the grid. Only then is it made and
    // computed here; an existing one is used as it is.
    if (!FindGridIndex("Plancurvature")) {
        ePlan = &NewGrid("Plancurvature", "Plancurvature", 0, true, 0, nd, false);
        ComputePlanCurvature();
    }
    if (!FindGridIndex("SurfaceRoutingQIn"))
        eQIn = &NewGrid("SurfaceRoutingQIn", "SurfaceRoutingQIn", 0, false, 0, nd, false);
    if (!FindGridIndex("SurfaceRoutingQOut"))
        eQOut = &NewGrid("SurfaceRoutingQOut", "SurfaceRoutingQOut", 0, false, 0, nd, false);
    // Without a grid of its own from the input, each own cell gets a critical shear stress of 0.9
    // N/m2.
    if (!FindGridIndex("CriticalShearStress"))
        eShear = &NewGrid("CriticalShearStress", "CriticalShearStress", 0, false, 0.9, nd, false);
}

// Makes one writer for each of the four runoff components and for the surface storage. Each writes
// its header at once, and a failed set-up ends the construction with the writer's error code.
void surfaceroutingclass::CreateStatistics() {
    using namespace teval::surfrout;
    static const char* const titles[kStatCount] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                                   "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                                   "Surface_Storage_in_SurfaceRouting_Module"};
    // The first element of the output list is left out; the test keeps the start from passing the
    // end of an empty list.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    for (int i = 0; i < kStatCount; ++i) {
        Writer& w = writers[static_cast<std::size_t>(i)];
        // Each writer has zone records of its own, 0 to ZoneCount, with the value and share copied
        // from the common ones. The writer is given a pointer to them, so the vector must not be
        // resized afterwards.
        w.zones.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
        for (int k = 0; k <= ZoneCount && ZoneRecords; ++k) {
            w.zones[static_cast<std::size_t>(k)].zonenwert = ZoneRecords[k].zonenwert;
            w.zones[static_cast<std::size_t>(k)].rel = ZoneRecords[k].rel;
        }
        const NamedFile& f = cfg.stats[static_cast<std::size_t>(i)];
        int error = 0;
        // the cells' weights are the relative cell areas; the subbasin values come with their areas
        w.stat = std::make_unique<zonalstatistic>(error, msg, i == kStatStorage ? RelCellArea : nullptr, nrows, ncols,
                                                  w.zones.data(), ZoneCount, f.code, i < 3 ? 5 : 6, f.file,
                                                  OutputDirectory, listed, timestep < 60);
        if (error != 0) throw ModelError(error);
        const int entry = w.stat->WriteHeader(sectionName, titles[i], Links, LinkCount);
        // A negative entry means that there is no link for this statistic, and the writer's link
        // is then left alone.
        if (entry >= 0 && Links) w.link = Links + entry;
    }
}

// The hand-overs have an effect only while the model is active. They return the method, so the
// caller can tell from a 0 that the values were not taken.
int surfaceroutingclass::SetQBb(double** qbb) {
    if (method != 0) QBb = qbb;
    return method;
}
// A null pointer leaves the present array in place. The array stays the caller's and must outlive
// its use here; if none is handed over, InitTracerStatistics uses the model's own.
int surfaceroutingclass::SetQIInput(double** qi) {
    if (method != 0 && qi) qiOut = qi;
    return method;
}
int surfaceroutingclass::SetQDInput(double** qd) {
    if (method != 0 && qd) qdOut = qd;
    return method;
}
int surfaceroutingclass::SetKelsqd(const std::vector<double>& minutes) {
    if (method != 0) kelsqd = minutes;
    return method;
}
int surfaceroutingclass::SetKelsqi(const std::vector<double>& minutes) {
    if (method != 0) kelsqi = minutes;
    return method;
}
int surfaceroutingclass::SetDumpOptions(bool dump, bool close, bool repair, int64_t maxFiles) {
    if (method != 0) {
        dumpMode = dump;
        closeAfterDump = close;
        repairAfterDump = repair;
        maxDumpFiles = maxFiles;
    }
    return method;
}
// The count enters SubstepSeconds, where a value below 1 is treated as 1.
void surfaceroutingclass::SetSubStepCount(int n) {
    if (method != 0) subStepCount = n;
}

// ---- tracers ----------------------------------------------------------------------------------------

void surfaceroutingclass::RunoffArray::Allocate(int tracerCount, int subbasins) {
    // Rows and columns have a place 0 besides the tracers and subbasins numbered from 1: 2 tracers
    // and 5 subbasins give 3 rows of 6 zeros. The table holds pointers into these rows so that the
    // array can be passed as double**; it has to be rebuilt whenever the rows are.
    rows.assign(static_cast<std::size_t>(tracerCount) + 1, std::vector<double>(static_cast<std::size_t>(subbasins) + 1));
    table.clear();
    for (auto& r : rows) table.push_back(r.data());
}

void surfaceroutingclass::CheckParameterGrids() {
    // a negative depth or width would quietly make a river cell a land cell
    const auto& R = SurfaceRoutingRange();
    // Limits the checks to the cells this process works on, so halo rows and cells outside the
    // basin cannot raise an error.
    const auto own = [this](int r, int c) { return OwnCell(r, c); };
    CheckGridRange("[SurfaceRoutingModel]", "river_depth", riverDepth, R.riverDepth, own);
    CheckGridRange("[SurfaceRoutingModel]", "river_width", riverWidth, R.riverWidth, own);
    CheckGridRange("[SurfaceRoutingModel]", "CriticalShearStress", shearStress, R.shearStress, own);
}

// The base class goes first and its failure ends the set-up. Then each tracer gets its
// concentration grids and a surface storage, and the runoff arrays are allocated. Errors thrown on
// the way are turned into a status code and do not reach the caller as exceptions.
void surfaceroutingclass::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                               StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    try {
        teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
        if (status != 0) return;
        CheckParameterGrids();
        const int n = std::max(count, 0);
        tracerCount = n;
        BuildFlowTimeZones();
        tracers.assign(static_cast<std::size_t>(n) + 1, SurfaceTracer{});
        for (int t = 1; t <= n; ++t) {
            SurfaceTracer& x = tracers[static_cast<std::size_t>(t)];
            x.qd = (*Registry)[GetGridIndex("_CONC_QD_" + std::to_string(t) + "_")].Grid;
            x.qi = (*Registry)[GetGridIndex("_CONC_QI_" + std::to_string(t) + "_")].Grid;
            const std::string name = "concstor_tracer_" + std::to_string(t) + "_SiltingUpModel";
            // If the storage is already registered under this name, both models work on the same
            // grid. It is then not marked as own storage, so this model neither releases its entry
            // nor frees it.
            if (const int i = FindGridIndex(name)) {
                x.storage = (*Registry)[i].Grid;
                x.storageIndex = i;
                continue;
            }
            const TracerInfo& info = (*table)[static_cast<std::size_t>(t)];
            x.storageIndex = FindFreeGridIndex();
            if (x.storageIndex >= kRegistryFull)
                ThrowFatal(msg,
                           "no free grid anymore, allowed number of grids is " + std::to_string(kRegistryFull) + "!",
                           errcode::RegistryFull);
            x.storage = matrix(HaloFirst(), HaloLast(), 1, ncols, nrows);
            // Marked as own directly after the allocation, so that the memory is freed even if a
            // later step of the set-up fails.
            x.ownStorage = true;
            anyOwnStorage = true;
            for (int r = HaloFirst(); r <= HaloLast(); ++r)
                for (int c = 1; c <= ncols; ++c)
                    x.storage[r][c] = (r >= FirstRow && r <= LastRow && OwnCell(r, c)) ? 0.0 : nodata;
            // The file name is built from the first three characters of the tracer's name and of
            // the extension: Nitrate with asc gives NitSilti.asc in the tracer's path.
            const std::string file = info.path + info.name.substr(0, 3) + "Silti." + info.gridext.substr(0, 3);
            RegisterGrid(x.storageIndex, file, x.storage, nullptr, 0, name, info.gridcode, FirstRow, LastRow);
            ExchangeHalo(x.storageIndex, x.storage);
        }
        // The arrays must be allocated before the pointers below are taken, because Allocate may
        // move their tables.
        for (RunoffArray* a : {&Qg, &QD, &QDd, &QI, &QIi}) a->Allocate(n, ZoneCount);
        // The own arrays are used only where no other ones were handed over before this call.
        if (!qdOut) qdOut = QD.table.data();
        if (!qiOut) qiOut = QI.table.data();
        // Set last, so it is true only after a complete set-up.
        tracersSetUp = true;
    } catch (const ModelError& e) {
        status = e.code();
    } catch (const std::bad_alloc&) {
        status = errcode::Memory;
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

// Undoes InitTracerStatistics, with the base class last. Shared storages are skipped, and for own
// ones the registry entry is released before the memory.
void surfaceroutingclass::ReleaseTracerStatistics() {
    if (method == 0) return;
    for (SurfaceTracer& t : tracers) {
        if (!t.ownStorage || !t.storage) continue;
        if (t.storageIndex > 0 && t.storageIndex < kRegistryFull) ReleaseGridEntry(t.storageIndex);
        FreeMatrix(t.storage, HaloFirst(), HaloLast(), 1, ncols, nrows);
        t.storage = nullptr;
    }
    tracers.clear();
    ReleaseTracerConcentrations();
    for (RunoffArray* a : {&Qg, &QD, &QDd, &QI, &QIi}) *a = RunoffArray{};
    // Both pointers may lead into the arrays just dropped, so they are cleared. Arrays handed over
    // earlier are forgotten as well and must be handed over again before the next set-up, or the
    // own ones are used.
    qdOut = qiOut = nullptr;
    tracersSetUp = false;
    teilmodellklasse::ReleaseTracerStatistics();
}

// Looks up a flow-time zone of the direct runoff or, if qd is false, of the interflow. Tracers and
// zones count from 0 and subbasins from 1; an index outside the queues gives null, which the
// caller has to test.
const FlowTimeZoneRecord* surfaceroutingclass::Zone(bool qd, int t, int s, int k) const {
    const Queues& q = qd ? zoneQD : zoneQI;
    if (t < 0 || t >= static_cast<int>(q.size())) return nullptr;
    const auto& perSubbasin = q[static_cast<std::size_t>(t)];
    if (s < 1 || s >= static_cast<int>(perSubbasin.size())) return nullptr;
    const auto& zones = perSubbasin[static_cast<std::size_t>(s)];
    return k >= 0 && k < static_cast<int>(zones.size()) ? &zones[static_cast<std::size_t>(k)] : nullptr;
}

// Returns 0 for a tracer or subbasin outside the array. This also covers the time before the
// set-up and after the release, when the array has no rows.
double surfaceroutingclass::DirectStorageOutflow(int t, int s) const {
    return t >= 0 && t < static_cast<int>(QDd.rows.size()) && s >= 0 && s <= ZoneCount
               ? QDd.rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]
               : 0.0;
}
// Works as DirectStorageOutflow does, on the array of the interflow storage.
double surfaceroutingclass::InterflowStorageOutflow(int t, int s) const {
    return t >= 0 && t < static_cast<int>(QIi.rows.size()) && s >= 0 && s <= ZoneCount
               ? QIi.rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]
               : 0.0;
}
