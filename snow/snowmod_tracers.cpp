// Tracers through the snow cover: set-up with the inflow concentration of the water the model takes,
// decay, input and outflow per cell, the concentration statistics and grids, flush and release.
#include <algorithm>
#include <cstdio>

#include "framework/errors.h"
#include "setup/tracerini.h"
#include "snow/snowmod.h"
#include "tables/soiltable.h"

namespace {
// Gives, for i = 2 and "input", the name "concflux_tracer_2_input". The buffer holds 63 characters
// and the closing zero; snprintf cuts a longer name, which the registry lookup would then not
// match.
std::string FluxName(int i, const char* model) {
    char b[64];
    std::snprintf(b, sizeof b, "concflux_tracer_%1d_%s", i, model);
    return b;
}
}  // namespace

// Runs the base set-up first, because the arrays below are sized and filled from tracerCount and
// tracerTable. Errors inside the try block do not leave the method, they come back in status. With
// method 0 nothing is set up and status is 0.
void schneemodellklasse::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                              StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    try {
        // the concentration grids restart with the other state grids
        readStorageGrids = readgrid;
        teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
        if (status != 0) throw ModelError(status);
        // Tracers are numbered from 1, so entry 0 stays an unused default and the arrays hold
        // tracerCount + 1 entries. The max keeps a negative count from turning into a huge
        // unsigned size.
        snowTracers.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, teval::snow::SnowTracer{});
        tracerInflow.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, nullptr);
        // the tracer comes with the water: interception's throughfall, or the precipitation after
        // irrigation added its water, or the input's
        const int throughfall = FindGridIndex("throughfall0");
        // Compares grid pointers, not values: the throughfall counts as the source only if the
        // model's precipitation is that very grid. Index 0 means the registry has no such grid.
        const bool takesThroughfall = throughfall > 0 && precipitation && precipitation == (*Registry)[throughfall].Grid;
        for (int i = 1; i <= tracerCount; ++i) {
            const TracerInfo& t = (*tracerTable)[static_cast<std::size_t>(i)];
            teval::snow::SnowTracer& s = snowTracers[static_cast<std::size_t>(i)];
            s.evaporating = t.evaporating != 0;
            s.radioactive = t.radioactive != 0;
            s.maxConc = t.max_conc;
            s.decay = DecayFactor(i);
            // The concentration has to come from the same source as the water, or the mass taken
            // in would be wrong. Without throughfall there are just two candidate names, so the
            // third argument is a filler.
            const int index = takesThroughfall
                                  ? GetGridIndex(FluxName(i, "interception_model"))
                                  : GetGridIndexOf3(FluxName(i, "irrigation"), FluxName(i, "input"), "!!_no_entry_!!");
            // Keeps the pointer to the registry's grid, not a copy, so the cell methods read the
            // values standing there at the time of their call.
            tracerInflow[static_cast<std::size_t>(i)] = (*Registry)[index].Grid;
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

// Emptying tracerInflow makes TracersFollowed false, which turns the guarded cell methods off.
// slideTracers points into slideMassRows, and those rows into slideMassValues, so the three are
// dropped from the outside in.
void schneemodellklasse::ReleaseTracerStatistics() {
    if (method == 0) return;
    teilmodellklasse::ReleaseTracerStatistics();
    tracerInflow.clear();
    snowTracers.clear();
    slideTracers = teval::snow::SlideTracers();
    slideMassRows.clear();
    slideMassValues.clear();
}

// Guards the cell methods, which index both arrays up to tracerCount: two tracers need at least
// three entries in each. It is false without tracers and after the release.
bool schneemodellklasse::TracersFollowed() const {
    return tracerCount > 0 && static_cast<int>(tracerInflow.size()) > tracerCount &&
           static_cast<int>(tracerStatistics.size()) > tracerCount;
}

// The result replaces the stored value, so a second call for the same cell would start from the
// value already updated.
void schneemodellklasse::TracerCellInput(int r, int c, double P, double water) {
    if (!TracersFollowed()) return;
    for (int i = 1; i <= tracerCount; ++i) {
        double& stored = tracerStatistics[static_cast<std::size_t>(i)].storage[r][c];
        stored = teval::snow::SnowTracerInput(snowTracers[static_cast<std::size_t>(i)], stored, P,
                                              tracerInflow[static_cast<std::size_t>(i)][r][c], water);
    }
}

// Q is read from the outflow grid, so the cell's outflow of this step must be there before the
// call.
void schneemodellklasse::TracerCellOutput(int r, int c, double solid, double liquid) {
    if (!TracersFollowed()) return;
    const double Q = gOutflow.grid[r][c];
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
        ts.flux[r][c] = teval::snow::SnowTracerOutflow(snowTracers[static_cast<std::size_t>(i)], ts.storage[r][c], Q,
                                                       solid, liquid);
    }
}

// Sums solid and liquid water over layers 1..n, with the layer count of table entry 1 used for all
// cells. Negative contents count as 0: solid 10 and -0.1 with liquid 1 and 0.5 give 11.5. Entry 0
// is left out, as it holds the water handed on and no longer belongs to the pack.
double schneemodellklasse::LayeredPackWater(int r, int c) const {
    if (!snowTable || !swesStack || !swelStack) return 0.0;
    const int n = (*snowTable)[1].LayerCount;
    double sum = 0;
    for (int L = 1; L <= n; ++L) {
        sum += std::max(swesStack[r][c][L], 0.0);
        sum += std::max(swelStack[r][c][L], 0.0);
    }
    return sum;
}

// The caller has to take before and handedBefore ahead of the cell's snow step, since the gain is
// found as a difference to the state now in the stacks.
void schneemodellklasse::TracerLayeredCell(int r, int c, double before, double handedBefore) {
    if (!TracersFollowed()) return;
    teval::snow::LayeredPackStep w;
    w.before = before;
    w.after = LayeredPackWater(r, c);
    // Only the growth of entry 0 belongs to this step. With before 50, after 52 and entry 0 rising
    // from 1 to 4, the gain is 52 - 50 + 3 = 5; a net loss is set to 0.
    w.handed = swelStack[r][c][0];
    // what the layers gained, counting what they handed on within the step
    w.snowfall = std::max(0.0, w.after - before + (w.handed - handedBefore));
    w.rain = gRain.grid ? gRain.grid[r][c] : 0.0;
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
        ts.flux[r][c] = teval::snow::LayeredSnowTracerStep(snowTracers[static_cast<std::size_t>(i)], ts.storage[r][c],
                                                            w, tracerInflow[static_cast<std::size_t>(i)][r][c]);
    }
}

void schneemodellklasse::TracerGlacierCell(int r, int c) {
    if (!TracersFollowed()) return;
    // glacier cells carry no tracer: their outflow must not show a concentration of an earlier step
    for (int i = 1; i <= tracerCount; ++i) tracerStatistics[static_cast<std::size_t>(i)].flux[r][c] = 0;
}

// Any glacier share above 0 makes the whole cell tracer-free, even 0.01. The clamp turns negative
// values such as a negative nodata into 0, so those cells do not count as glacier.
bool schneemodellklasse::TracerFreeCell(int r, int c) const {
    return glacierGrid && std::clamp(glacierGrid[r][c], 0.0, 1.0) > 0;
}

// Both slide methods use this one measure of the pack's water, so that turning a concentration
// into mass and back is consistent.
double schneemodellklasse::TracerWater(int r, int c) const {
    return layeredSnow ? LayeredPackWater(r, c) : gSolid.grid[r][c] + gLiquid.grid[r][c];
}

// Turns the storage into masses, which can be added and moved between cells while concentrations
// cannot. TracerMassAfterSlides turns them back, so the two calls must enclose the slides.
void schneemodellklasse::TracerMassBeforeSlides() {
    const std::size_t n = static_cast<std::size_t>(tracerCount);
    const int first = stateFirst, last = stateLast;
    // The buffers are built on the first call and reused while the tracer number stays the same.
    if (slideMassRows.size() != n) {
        const std::size_t width = static_cast<std::size_t>(ncols) + 1;
        // One block per tracer covers rows first..last, with ncols + 1 values per row so that
        // column ncols is a valid index. With ncols = 4 and first = 3, row 5 starts at (5 - 3) * 5
        // = 10. Row pointers outside first..last stay null.
        slideMassValues.assign(n, std::vector<double>(static_cast<std::size_t>(last - first + 1) * width, 0.0));
        slideMassRows.assign(n, std::vector<double*>(static_cast<std::size_t>(nrows) + 1, nullptr));
        for (std::size_t i = 0; i < n; ++i)
            for (int r = first; r <= last; ++r)
                slideMassRows[i][static_cast<std::size_t>(r)] =
                    slideMassValues[i].data() + static_cast<std::size_t>(r - first) * width;
        // These are raw pointers into slideMassRows, so they are collected only after all its
        // vectors have their final size.
        slideTracers.mass.clear();
        for (std::vector<double*>& rows : slideMassRows) slideTracers.mass.push_back(rows.data());
    }
    ForOwnCells([&](int r, int c) {
        const bool none = TracerFreeCell(r, c);
        const double water = none ? 0.0 : TracerWater(r, c);
        for (std::size_t i = 0; i < n; ++i) {
            // The slide arrays count tracers from 0 and the statistics from 1, hence i + 1. A
            // concentration of 2 in 30 of water enters as mass 60, a glacier cell as 0.
            const double stored = tracerStatistics[i + 1].storage[r][c];
            // a concentration refers to the pack's water, an amount is the mass itself
            slideTracers.mass[i][r][c] = none ? 0.0 : (snowTracers[i + 1].evaporating ? stored * water : stored);
        }
    });
}

void schneemodellklasse::TracerMassAfterSlides() {
    const std::size_t n = static_cast<std::size_t>(tracerCount);
    ForOwnCells([&](int r, int c) {
        // Glacier cells keep their storage untouched.
        if (TracerFreeCell(r, c)) return;
        // a cell whose snow stayed keeps its values bit for bit
        if (!(gInput.grid[r][c] > 0) && gDeposition.grid[r][c] + gMobile.grid[r][c] == 0) return;
        // This is the water after the slides, not the amount used before them: mass 90 in 45 of
        // water gives concentration 2. A pack that slid off completely gets 0 instead of a
        // division by zero.
        const double water = TracerWater(r, c);
        for (std::size_t i = 0; i < n; ++i) {
            const double mass = slideTracers.mass[i][r][c];
            double& stored = tracerStatistics[i + 1].storage[r][c];
            if (!snowTracers[i + 1].evaporating)
                stored = mass;
            else
                stored = water > 0 ? mass / water : 0.0;
        }
    });
}

// Opens the step for the statistics; TracerCellStatistics then adds the cells and EndTracerStep
// closes it. Entries without a statistic are passed over.
void schneemodellklasse::BeginTracerStep() {
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->BeginStep();
}

// Glacier cells are left out of the statistics. For a concentration a snow-free cell enters with
// weight 0, while an amount always has weight 1.
void schneemodellklasse::TracerCellStatistics(int r, int c, int z) {
    if (!TracersFollowed()) return;
    if (glacierGrid && std::clamp(glacierGrid[r][c], 0.0, 1.0) != 0) return;
    const double m = gSolid.grid[r][c] + gLiquid.grid[r][c];
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
        if (!ts.statistic) continue;
        // a concentration is weighed with the pack's water, an amount counts per cell
        const bool concentration = snowTracers[static_cast<std::size_t>(i)].evaporating;
        ts.statistic->AddValue(r, c, z, ts.storage[r][c], concentration ? m : 1.0);
    }
}

// The date arrives from minute to year, but EndStep takes year, month, day, hour, minute. All are
// integers, so the compiler would not notice a swap.
void schneemodellklasse::EndTracerStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i) {
        TracerStatistics& ts = tracerStatistics[i];
        if (ts.statistic) ts.statistic->EndStep(year, month, day, hour, minute, 1);
        if (ts.storageIndex > 0) WriteGridEntry(ts.storageIndex, 1, false);
    }
}

void schneemodellklasse::FlushTracerLines() {
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->FlushLines();
}

// Appends two grids per tracer, storage before flux, behind what the list already holds; two
// tracers add four. The pointers refer to the live grids.
void schneemodellklasse::AppendTracerGrids(std::vector<double**>& grids) const {
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i) {
        grids.push_back(tracerStatistics[i].storage);
        grids.push_back(tracerStatistics[i].flux);
    }
}
