// The land-use parameter grids of every land-use layer: registered (or taken over) and filled for
// the start date during the set-up, refreshed once per simulated day at the step that ends at
// midnight, and the vegetation duration counted every step.
#include <algorithm>
#include <cmath>
#include <iomanip>

#include <omp.h>

#include "framework/dates.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "setup/defltuzr.h"
#include "setup/topmodelstorage.h"

namespace {
// Maintains one set of parameter grids per land-use layer, all held in ParameterGrids. The set-up
// has to come first: it registers the grids, links them to the land-use table and computes the
// start date, and until then a layer count of 0 makes the update functions return at once. Each
// later step passes through UpdateParameters, which collects temperatures, does the daily work if
// the step ends at midnight and then counts the vegetation duration. The daily work runs from
// phenology through the cell refresh and the TOPMODEL storages to the exchange with neighbouring
// processes, each stage using the results of the one before.
constexpr int kFullRegistryCode = 12;

// Phenology method 3 is absent on purpose of the callers: it gets no default start day, and the
// set-up switches phenology on for it separately.
bool Dynamic(int method) {
    return method == LanduseDynamicPhenology1 || method == LanduseDynamicPhenology2 ||
           method == LanduseDynamicPhenology4;
}

// The date n days after (day, month, year).
void AddDays(int64_t& day, int64_t& month, int64_t& year, int64_t n) {
    // Steps day by day, so month lengths and leap years come from DaysInMonth. One day after 31
    // December, the day becomes 1, the month 13 turns into 1 and the year goes up.
    for (; n > 0; --n) {
        if (++day > DaysInMonth(month, year)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    for (; n < 0; ++n) {
        if (--day < 1) {
            if (--month < 1) {
                month = 12;
                --year;
            }
            // Month and year have to be stepped back first, because the new day is the length of
            // the earlier month: 1 March goes back to the last day of February.
            day = DaysInMonth(month, year);
        }
    }
}

// Rounds down where C++ division would round towards zero: -1 by 1440 gives -((1 + 1439) / 1440) =
// -1 instead of 0. The divisor must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

// A cell counts if it has an elevation and, in a run with regions, belongs to this process. A NaN
// elevation fails the comparison and excludes the cell.
bool defaultini::TakesPart(int r, int c) const {
    if (!ElevationGrid || !(ElevationGrid[r][c] > nodata)) return false;
    return !MPIRegions || MPIRegions[r][c] == Rank;
}

// Returns the table index of the cell's land use, or 0 for none. Callers use 0 as the signal to
// write nodata, as table entry 0 is no land use.
int defaultini::LanduseIndexAt(int k, int r, int c) const {
    if (k < 1 || static_cast<std::size_t>(k) >= LanduseLayers.size() || !LanduseLayers[k]) return 0;
    const double v = LanduseLayers[k][r][c];
    // The range is checked before the conversion to int, which would be undefined for a value that
    // does not fit.
    if (!(v > nodata) || !(v >= 1) || v >= static_cast<double>(LanduseTable.size())) return 0;
    const int i = static_cast<int>(v);
    // Fractions are refused rather than rounded: 2.5 becomes 2, differs from the value and yields
    // 0.
    return i == v ? i : 0;
}

// Finds the named grid or creates it filled with 0. An existing grid keeps its values, so a state
// that was read in earlier survives the set-up.
double** defaultini::ParameterGrid(const std::string& name, int& index) {
    index = FindGridIndex(name, 1);
    if (index > 0 && (*Registry)[index].Grid) return (*Registry)[index].Grid;
    index = TakeFreeEntry("no free grid found in memory (at position " + std::to_string(kRegistryFull) + ")\n");
    // Covers the widened row window of ParameterGrids, which leaves room for the neighbours' rows.
    double** g = RegisterOwnedGrid(index, name, name, 0, ParameterGrids.first, ParameterGrids.last);
    FillGrid(g, ParameterGrids.first, ParameterGrids.last, 0);
    ++StandardGridCount;
    return g;
}

// Works like ParameterGrid for grids with several levels. The new stack is not filled here:
// created tells the caller that its values still have to be set.
double*** defaultini::ParameterStack(const std::string& name, int levels, bool& created, int& index) {
    index = FindGridIndex(name, 1);
    created = false;
    if (index > 0 && (*Registry)[index].Stack) return (*Registry)[index].Stack;
    const int first = ParameterGrids.first, last = ParameterGrids.last;
    if (index <= 0) {
        index = TakeFreeEntry("no free grid found in memory (at position " + std::to_string(kRegistryFull) + ")\n");
        // A stack-only entry would end the grid look-ups of every later registration, so the entry
        // carries a grid too (nodata, never written).
        double** g = RegisterOwnedGrid(index, name, name, 0, first, last);
        FillGrid(g, first, last, nodata);
        ++StandardGridCount;
    } else {
        // The entry exists with a plain grid, as happens for TemperatureMOVAVG7, and the stack is
        // added to it.
        Own(index);
    }
    GridRegistryEntry& e = (*Registry)[index];
    e.Stack = Allocate3DMatrix(first, last, 1, ncols, levels, nrows);
    e.Levels = levels;
    created = true;
    return e.Stack;
}

namespace {
// The neighbours' cells of the grids other sub-models read around a cell, after every fill: each
// process computes only its own cells.
template <typename ParameterGrids>
void ExchangeParameterHalos(modelobject& mo, const ParameterGrids& p) {
    for (int k = 1; k <= p.layers; ++k)
        for (double** g : {p.RootDepth[k], p.VCF[k], p.LAI[k], p.Rsc[k], p.RsInterception[k], p.Z0[k]})
            mo.ExchangeHalo(0, g);
    mo.ExchangeHalo(0, p.RsEvaporation);
}
}  // namespace

// Looks at the table first to learn which grids are needed, then registers them, connects the
// table entries to the phenology grids and finally computes the start date. The albedo grid must
// already be registered.
void defaultini::generateMultiLayerParameterGrids(int layers) {
    LanduseParameterGrids& p = ParameterGrids;
    // A repeated set-up starts from an empty state instead of mixing with old pointers.
    p = LanduseParameterGrids{};
    p.layers = layers;
    // One extra row on each side holds the neighbours' cells: own rows 10 to 20 give 9 to 21. At
    // the edge of the grid the window is cut off.
    p.first = FirstRow > 1 ? FirstRow - 1 : 1;
    p.last = LastRow < nrows ? LastRow + 1 : nrows;
    // the layer grids of the land-use set-up, or those registered as landuse1..n
    if (LanduseLayers.size() < static_cast<std::size_t>(layers) + 1) LanduseLayers.resize(layers + 1, nullptr);
    // A layer without any grid keeps a null pointer, and LanduseIndexAt then reports no land use
    // for it.
    for (int k = 1; k <= layers; ++k)
        if (!LanduseLayers[k])
            if (const int i = FindGridIndex("landuse" + std::to_string(k), 1)) LanduseLayers[k] = (*Registry)[i].Grid;

    // 1. which phenology, 2. default start days
    for (std::size_t i = 1; i < LanduseTable.size(); ++i) {
        const LanduseTableEntry& e = LanduseTable[i];
        if (Dynamic(e.method)) p.phenology = true;
        // Methods 3 and 4 keep a date for each fix point and cell, so they need the stacks as well
        // as the phenology grids.
        if (e.method == LanduseDynamicPhenology3 || e.method == LanduseDynamicPhenology4)
            p.phenology = p.multipleStartTimes = true;
        // The largest number of fix points of any land use sets the depth of those stacks.
        p.maxFixPoints = std::max(p.maxFixPoints, e.count);
    }
    for (std::size_t i = 1; i < LanduseTable.size(); ++i)
        if (Dynamic(LanduseTable[i].method))
            LanduseTable[i].UpdateDefaultStartJD(StartDate.day, StartDate.month, StartDate.year, msg);

    // 3. albedo
    const int albedo = FindGridIndex("albedo", 1);
    if (albedo <= 0 || !(*Registry)[albedo].Grid)
        ThrowFatal(msg,
                   "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
                   "variable grid (there, it can be created automatically)",
                   kFullRegistryCode);
    p.Albedo = (*Registry)[albedo].Grid;
    // Stops before anything is registered if no entry is left.
    if (FindFreeGridIndex() >= kRegistryFull)
        ThrowFatal(msg, "no free grid found in memory (at position " + std::to_string(kRegistryFull) + ")\n",
                   kFullRegistryCode);

    // 4., 5. registration
    int index = 0;
    p.RsEvaporation = ParameterGrid("SurfaceEvaporationResistance", index);
    if (p.phenology) {
        p.TemperatureAVG = ParameterGrid("TemperatureAVG", index);
        p.StartDayOfLeaveFall = ParameterGrid("StartDayOfLeaveFall", index);
        // Registered as a grid before the stack of the same name, so the grid starts with 0;
        // ParameterStack alone would create it filled with nodata.
        p.MovingAverage = ParameterGrid("TemperatureMOVAVG7", p.MovingAverageIndex);
        bool created = false;
        int stackIndex = 0;
        p.MovingStack = ParameterStack("TemperatureMOVAVG7", 7, created, stackIndex);
        // One counter per cell of the process's own rows. The extra column allows columns to be
        // counted from 1.
        p.ValidSteps.assign(static_cast<std::size_t>(LastRow - FirstRow + 1) * static_cast<std::size_t>(ncols + 1), 0);
    }
    // Slot 0 stays null, so that layers can be addressed by their number from 1.
    auto perLayer = [&](std::vector<double**>& v) { v.assign(static_cast<std::size_t>(layers) + 1, nullptr); };
    for (auto* v : {&p.RootDepth, &p.VCF, &p.LAI, &p.Rsc, &p.RsInterception, &p.Z0, &p.VegStart, &p.VegStop,
                    &p.VegDuration, &p.SumOfForcingUnits, &p.PhenoStart, &p.SumOfChillingUnits, &p.FStar})
        perLayer(*v);
    p.RootDepthIndex.assign(static_cast<std::size_t>(layers) + 1, 0);
    p.LAIIndex = p.VegStartIndex = p.VegDurationIndex = p.RootDepthIndex;
    p.MultipleStartTimes.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    p.MultipleStartTimesIndex.assign(static_cast<std::size_t>(layers) + 1, 0);
    std::vector<bool> newStack(static_cast<std::size_t>(layers) + 1, false);
    for (int k = 1; k <= layers; ++k) {
        const std::string n = std::to_string(k);
        p.RootDepth[k] = ParameterGrid("root_depth" + n, p.RootDepthIndex[k]);
        p.VCF[k] = ParameterGrid("vegetation_coverage_degree" + n, index);
        p.LAI[k] = ParameterGrid("leaf_area_index" + n, p.LAIIndex[k]);
        p.Rsc[k] = ParameterGrid("SurfaceCanopyResistance" + n, index);
        p.RsInterception[k] = ParameterGrid("SurfaceIntercepResistance" + n, index);
        p.Z0[k] = ParameterGrid("RoughnessLength" + n, index);
        p.VegStart[k] = ParameterGrid("VegetationStart" + n, p.VegStartIndex[k]);
        p.VegStop[k] = ParameterGrid("VegetationStop" + n, index);
        p.VegDuration[k] = ParameterGrid("VegetationDuration" + n, p.VegDurationIndex[k]);
        if (p.phenology) {
            p.SumOfForcingUnits[k] = ParameterGrid("SumOfForcingUnits" + n, index);
            p.PhenoStart[k] = ParameterGrid("Pheno_start" + n, index);
            p.SumOfChillingUnits[k] = ParameterGrid("SumOfChillingUnits" + n, index);
            p.FStar[k] = ParameterGrid("FStar_ForcingThreshold" + n, index);
            if (p.multipleStartTimes) {
                bool created = false;
                p.MultipleStartTimes[k] =
                    ParameterStack("MultipleStartTimes" + n, p.maxFixPoints, created, p.MultipleStartTimesIndex[k]);
                // Remembered for the filling further down: a stack that was taken over must keep
                // its dates.
                newStack[static_cast<std::size_t>(k)] = created;
                if (created) (*Registry)[p.MultipleStartTimesIndex[k]].WriteTiming = 3;
            }
        }
    }

    // 6. the day functions see each cell's phenological dates
    if (p.phenology) {
        // A stack taken over may hold fewer levels than the table asks for. The table entries get
        // one number for all layers, so the smallest is used.
        int levels = p.maxFixPoints;
        for (int k = 1; k <= layers && p.multipleStartTimes; ++k)
            levels = std::min(levels, (*Registry)[p.MultipleStartTimesIndex[k]].Levels);
        for (std::size_t i = 1; i < LanduseTable.size(); ++i) {
            LanduseTableEntry& e = LanduseTable[i];
            // Relies on the order of the method constants: those below the first dynamic phenology
            // need no phenological grids.
            if (e.method < LanduseDynamicPhenology1) continue;
            // The entries receive the raw arrays of these vectors, so the vectors must not be
            // resized afterwards.
            e.SetPhenoStart(p.PhenoStart.data());
            e.SetFStarForcingThreshold(p.FStar.data());
            e.SetSumOfForcingUnits(p.SumOfForcingUnits.data());
            if (p.multipleStartTimes) e.SetMultipleStartTimes(p.MultipleStartTimes.data(), levels);
        }
    }

    // 7., 8. the start date
    const int startDay = DayOfYear(StartDate.day, StartDate.month, StartDate.year);
    if (p.phenology) {
        // Has to precede the first refresh, whose day functions read the phenological dates.
        InitialPhenologyState(startDay);
        for (int k = 1; k <= layers && p.multipleStartTimes; ++k) {
            if (!newStack[static_cast<std::size_t>(k)]) continue;
            double*** s = p.MultipleStartTimes[k];
            const int levels = p.maxFixPoints;
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    double* L = s[r][c];
                    // Level 0 holds a forcing threshold and levels 1 upwards the date of each fix
                    // point. Cells without a suitable land use keep 0 and nodata.
                    L[0] = 0;
                    for (int m = 1; m <= levels; ++m) L[m] = nodata;
                    const int lu = TakesPart(r, c) ? LanduseIndexAt(k, r, c) : 0;
                    if (lu == 0) continue;
                    const LanduseTableEntry& e = LanduseTable[static_cast<std::size_t>(lu)];
                    if (e.method != LanduseDynamicPhenology3 && e.method != LanduseDynamicPhenology4) continue;
                    const double altitude = ElevationGrid[r][c];
                    for (int m = 1; m <= e.count; ++m) {
                        // Shifts the date by the altitude above or below 400, cut to whole days.
                        // Day 110 with a dependence of 0.025 becomes 110 + 12 = 122 at 900 and 110
                        // - 2 = 108 at 300.
                        L[m] = e.JulDays[m] + std::trunc((altitude - 400) * e.AltDep[m]);
                        if (e.method != LanduseDynamicPhenology3) continue;
                        const double threshold = e.ForcingThreshold[m];
                        // A point that depends on forcing and lies after the start is left open as
                        // -1, while one already passed records its threshold in level 0. Starting
                        // on day 100, points at day 80 with threshold 50 and day 130 with
                        // threshold 90 give the dates 80 and -1 and level 0 = 50. A negative
                        // threshold keeps its date.
                        if (threshold >= 0 && L[m] > startDay) L[m] = -1;
                        else if (threshold > 0) L[0] = threshold;
                    }
                }
        }
    }
    // Comes after the phenology state and the stacks are complete, since it evaluates the table
    // with them.
    RefreshCells(startDay, StartDate.year, true);
    ExchangeParameterHalos(*this, p);
    p.LastRefresh = StartDate;
}

// Finds the selected parameter that the refresh would evaluate first by fix points, so that a
// fault is reported for that one. A result of -1 means that all selected parameters are monthly
// and no position is needed. The tables must keep the same order and bits as RefreshCells.
int defaultini::FirstFixPointParameter(const LanduseTableEntry& e, int k, bool atSetup, int mask) {
    // the order of the refresh: soil evaporation and albedo of layer 1 first, at the start last
    struct Item {
        int bit;
        LanduseParameter p;
    };
    const Item layer1[] = {{2, LanduseParameter::RsEvaporation}, {1, LanduseParameter::Albedo}};
    const Item layers[] = {{64, LanduseParameter::RootDepth},     {16, LanduseParameter::LAI},
                           {32, LanduseParameter::VCF},           {4, LanduseParameter::Rsc},
                           {8, LanduseParameter::RsInterception}, {128, LanduseParameter::Z0}};
    if (k == 1 && !atSetup)
        for (const Item& i : layer1)
            if ((mask & i.bit) && !e.IsMonthly(i.p)) return static_cast<int>(i.p);
    for (const Item& i : layers)
        if ((mask & i.bit) && !e.IsMonthly(i.p)) return static_cast<int>(i.p);
    if (k == 1 && atSetup)
        for (const Item& i : layer1)
            if ((mask & i.bit) && !e.IsMonthly(i.p)) return static_cast<int>(i.p);
    return -1;
}

// Chooses the number of threads from the amount of work; weight says how much a cell costs
// compared with a plain pass. The product is formed in 64 bits so that large grids do not
// overflow.
int defaultini::Team(int64_t weight) const {
    return teval::TeamSize(static_cast<int64_t>(LastRow - FirstRow + 1) * ncols * weight);
}

// Evaluates the table for day d in every cell of the process's rows. At the set-up it also writes
// nodata into cells that take no part and starts the vegetation dates. In a daily refresh such
// cells are skipped and the dates continue.
void defaultini::RefreshCells(int d, int64_t year, bool atSetup, bool allParameters) {
    LanduseParameterGrids& p = ParameterGrids;
    const int layers = p.layers;
    const double nd = nodata;
    (void)year;
    LanduseDayFault first;
    // Starts behind the last row, so any row with a fault is smaller and replaces it.
    int firstRow = LastRow + 1;
    // A row is refreshed one layer after the other: each pass writes the few grids of its own layer
    // as contiguous rows, instead of every grid of every layer cell by cell. Cells and layers do not
    // depend on each other, so only the report of a fault needs the order of the cells: the first
    // fault of a row is that of the lowest column, and of the lowest layer there. The work of a row
    // depends on its cells' altitudes and vegetation dates, so rows are dealt out in small chunks. A
    // refreshed cell costs about four cells of a plain pass.
    const int team = Team(4);
#pragma omp parallel for schedule(dynamic, 4) num_threads(team) if (team > 1)
    for (int r = FirstRow; r <= LastRow; ++r) {
        LanduseDayFault rowFault;
        // One past the last column stands for no fault yet, so the first layer scans the whole
        // row.
        int faultColumn = ncols + 1;
        const double* elevation = ElevationGrid ? ElevationGrid[r] : nullptr;
        double* rsEvaporation = p.RsEvaporation[r];
        double* albedo = p.Albedo[r];
        for (int k = 1; k <= layers; ++k) {
            double* rootDepth = p.RootDepth[k][r];
            double* lai = p.LAI[k][r];
            double* vcf = p.VCF[k][r];
            double* rsc = p.Rsc[k][r];
            double* rsInterception = p.RsInterception[k][r];
            double* z0 = p.Z0[k][r];
            double* vegStart = p.VegStart[k][r];
            double* vegStop = p.VegStop[k][r];
            double* vegDuration = p.VegDuration[k][r];
            LanduseDayFault fault;
            // a fault at or after the column of an earlier layer's fault is never reported
            for (int c = 1; c < faultColumn; ++c) {
                const bool part = TakesPart(r, c);
                if (!part && !atSetup) continue;
                const double altitude = part ? elevation[c] : nd;
                const int lu = part ? LanduseIndexAt(k, r, c) : 0;
                if (lu == 0) {
                    // Also reached in a daily refresh, when a cell that takes part has no valid
                    // land use in this layer.
                    for (double* g : {rootDepth, lai, vcf, rsc, rsInterception, z0, vegStart, vegStop}) g[c] = nd;
                    if (atSetup) {
                        vegDuration[c] = nd;
                        if (p.phenology)
                            for (double** g : {p.SumOfForcingUnits[k], p.PhenoStart[k], p.SumOfChillingUnits[k],
                                               p.FStar[k]})
                                g[r][c] = nd;
                    }
                    if (k == 1) {
                        rsEvaporation[c] = nd;
                        // Albedo belongs to a grid registered elsewhere, so cells that take no
                        // part keep what they hold.
                        if (part) albedo[c] = nd;
                    }
                    continue;
                }
                const LanduseTableEntry& e = LanduseTable[static_cast<std::size_t>(lu)];
                // Each bit stands for one parameter. A cleared bit leaves its grid untouched, so
                // values set by other means survive the refresh.
                const int mask = allParameters ? 0xFF : e.InternalParameterMask;
                // where the day lies among the cell's fix points, once for all parameters
                LanduseDayPosition pos;
                const int firstParameter = FirstFixPointParameter(e, k, atSetup, mask);
                if (firstParameter >= 0 && !e.Position(d, k, r, c, altitude, pos, fault)) {
                    // The returned value is dropped: the call is made for the fault it records
                    // about the root depth.
                    if (firstParameter == static_cast<int>(LanduseParameter::RootDepth))
                        e.ValueAtJulianDay(LanduseParameter::RootDepth, d, k, r, c, altitude, fault);
                    faultColumn = c;
                    break;
                }
                // All parameters share the position found above, which saves searching the fix
                // points again for each one.
                auto value = [&](LanduseParameter what) { return e.ValueAt(what, d, pos, fault); };
                // layer 1 alone carries albedo and soil evaporation: first in the refresh, last at the start
                auto soilSurface = [&] {
                    if (k != 1) return;
                    if (mask & 2) {
                        const double v = value(LanduseParameter::RsEvaporation);
                        // A negative resistance is raised to 0 at the set-up, whereas the daily
                        // refresh stores it as it comes.
                        rsEvaporation[c] = atSetup && v < 0 ? 0 : v;
                    }
                    if (mask & 1) albedo[c] = value(LanduseParameter::Albedo);
                };
                if (!atSetup) soilSurface();
                // The lower limit keeps the root depth above zero, and AdjustTopmodelStorages
                // later divides by this depth.
                if (mask & 64) rootDepth[c] = std::max(value(LanduseParameter::RootDepth), 0.01);
                if (mask & 16) lai[c] = std::max(value(LanduseParameter::LAI), 0.0);
                // A degree of coverage is a fraction, so it is held between 0 and 1.
                if (mask & 32) vcf[c] = std::min(std::max(value(LanduseParameter::VCF), 0.0), 1.0);
                if (mask & 4) {
                    const double v = value(LanduseParameter::Rsc);
                    rsc[c] = atSetup && v < 0 ? 0 : v;
                }
                if (mask & 8) rsInterception[c] = std::max(value(LanduseParameter::RsInterception), 0.0);
                if (mask & 128) {
                    const double v = value(LanduseParameter::Z0);
                    // The limits differ: 0.004 becomes 0.01 at the set-up but stays 0.004 in a
                    // daily refresh, which replaces just values of 0 or less.
                    z0[c] = atSetup ? (v < 0.01 ? 0.01 : v) : (v <= 0 ? 0.01 : v);
                }
                double& start = vegStart[c];
                double& stop = vegStop[c];
                double& duration = vegDuration[c];
                if (atSetup) {
                    // A positive start day that came with a grid taken over is kept; the 0 of a
                    // new grid leads to the calculation.
                    if (start <= 0) start = e.VegetationStartAtJulianDay(d, k, r, c, altitude, fault);
                    duration = 0;
                    // A negative stop means that the end is still undetermined, and the daily
                    // refresh looks for it from then on.
                    stop = -1;
                    soilSurface();
                } else {
                    // Begins a new vegetation period. Both dates are cleared before the two tests
                    // below, so they are looked up again on the same day.
                    if (d == e.JDVegetationResetForBalance) {
                        start = stop = -1;
                        duration = 0;
                    }
                    if (start <= 0) start = e.VegetationStartAtJulianDay(d, k, r, c, altitude, fault);
                    if (stop < 0) stop = e.VegetationStopAtJulianDay(d, k, r, c, altitude, fault);
                }
                if (fault) {
                    faultColumn = c;
                    break;
                }
            }
            // A later layer scans just the columns before the earlier fault, so its own fault is
            // further left and rightly replaces it. After a fault in column 40, the next layer
            // covers 1 to 39.
            if (fault) rowFault = fault;
        }
        // Threads finish rows in any order; keeping the smallest row makes the reported fault the
        // same in every run.
        if (rowFault) {
#pragma omp critical(landuse_refresh_fault)
            if (r < firstRow) {
                firstRow = r;
                first = rowFault;
            }
        }
    }
    // Thrown here because an exception must not leave an OpenMP parallel region.
    if (first) first.Throw(msg);
}

// Adds one step to each cell whose vegetation period has begun and not yet ended. It counts time
// steps, not days.
void defaultini::AddVegetationDuration() {
    LanduseParameterGrids& p = ParameterGrids;
    // Held as a double, like the region grid, so that the inner loop compares without converting.
    const double nd = nodata, rank = Rank;
    teval::ForEachRowStatic(FirstRow, LastRow, Team(), [&](int r) {
        const double* elevation = ElevationGrid[r];
        const double* regions = MPIRegions ? MPIRegions[r] : nullptr;
        for (int k = 1; k <= p.layers; ++k) {
            const double* start = p.VegStart[k][r];
            const double* stop = p.VegStop[k][r];
            double* duration = p.VegDuration[k][r];
            // written without branches, so that the row vectorises
            auto count = [&](int c) {
                const double d = duration[c];
                // A start of 120 with a stop of -1 counts on; once the stop is 280, or while the
                // start is -1, the number stands still.
                const double counted = start[c] >= 0 && stop[c] <= 0 ? d + 1 : d;
                return elevation[c] > nd ? counted : nd;
            };
            const int n = ncols;
            // The test for regions is made once per row, outside the loops. With regions, cells of
            // other processes keep their value.
            if (regions) {
                for (int c = 1; c <= n; ++c) duration[c] = regions[c] != rank ? duration[c] : count(c);
            } else {
                for (int c = 1; c <= n; ++c) duration[c] = count(c);
            }
        }
    });
}

// Gives the date of the last refresh. Before the set-up it returns false and leaves the argument
// alone.
bool defaultini::HeldLanduseDay(ModelDate& day) const {
    if (ParameterGrids.layers < 1) return false;
    day = ParameterGrids.LastRefresh;
    return true;
}

// Brings the grids to the given day and then renews the neighbours' cells. A null day, or the day
// already held, needs no new calculation, just the exchange.
void defaultini::ContinueLanduseParameters(const ModelDate* day) {
    LanduseParameterGrids& p = ParameterGrids;
    if (p.layers < 1) return;
    const ModelDate& held = p.LastRefresh;
    // Day, month and year are compared; the hour and minute of the last refresh play no part.
    if (day && (day->day != held.day || day->month != held.month || day->year != held.year)) {
        // the refresh's own pass: equal fix-point values interpolated at another day may differ in
        // their last bit, and the refresh limits the resistances and roughness its own way
        RefreshCells(DayOfYear(day->day, day->month, day->year), day->year, false);
        p.LastRefresh = ModelDate{0, 0, day->day, day->month, day->year};
    }
    ExchangeParameterHalos(*this, p);
}

// The null argument marks a run without TOPMODEL storages to adjust.
void defaultini::UpdateActualParameters(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                        int stepMinutes) {
    UpdateParameters(minute, hour, day, month, year, stepMinutes, nullptr);
}

void defaultini::UpdateActualParametersWithGrids(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                 int64_t year, int stepMinutes, double** soilStorageOld,
                                                 double** saturatedPartition, double** inactiveCapacity,
                                                 double** inactiveMoisture) {
    // Bundles the pointers unchecked; UpdateParameters tests them for null.
    const TopmodelSoilGrids soil{soilStorageOld, saturatedPartition, inactiveCapacity, inactiveMoisture};
    UpdateParameters(minute, hour, day, month, year, stepMinutes, &soil);
}

// Serves both public variants. Every step accumulates temperature and duration, while the block in
// between runs once a day.
void defaultini::UpdateParameters(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                  int stepMinutes, const TopmodelSoilGrids* soil) {
    LanduseParameterGrids& p = ParameterGrids;
    if (p.layers < 1) return;
    // the TOPMODEL storages follow the root depth: without all of them no cell is refreshed
    const bool topmodel = soil != nullptr;
    const bool refresh = !topmodel || (soil->soilStorageOld && soil->saturatedPartition && soil->inactiveCapacity &&
                                       soil->inactiveMoisture);
    if (topmodel && refresh && CapacityRootDepths.empty()) {
        // the first step comes before any other sub-model changed the root depths: the capacity of
        // the set-up is that of these depths
        const std::size_t cells = static_cast<std::size_t>(LastRow - FirstRow + 1) * ncols;
        // Filled once, as the vector is no longer empty afterwards; from then on
        // AdjustTopmodelStorages keeps it current. The copies start at column 1 of each row.
        CapacityRootDepths.assign(static_cast<std::size_t>(p.layers) + 1, std::vector<double>(cells));
        for (int k = 1; k <= p.layers; ++k)
            for (int r = FirstRow; r <= LastRow; ++r)
                std::copy(p.RootDepth[k][r] + 1, p.RootDepth[k][r] + 1 + ncols,
                          CapacityRootDepths[k].begin() + static_cast<std::ptrdiff_t>(r - FirstRow) * ncols);
    }
    // Stands before the midnight test, so that the last step of a day still enters that day's
    // temperature.
    if (p.phenology) AccumulateDailyTemperature();

    // The step ends at midnight when its stamp plus the shift to the step end is a whole day; the
    // day that ends there is the date of the last minute of the step.
    const int64_t shift = static_cast<int64_t>(std::llround(min_to_int_end));
    // Minutes from the start of the stamped day to the end of the step: a stamp of 23:00 with a
    // shift of 60 gives 1440, which is midnight.
    const int64_t end = hour * 60 + minute + shift;
    if (((end % 1440) + 1440) % 1440 == 0) {
        // a message from inside a parallel region would interleave with the other threads'
        if (hour != 0 && msg && !omp_in_parallel()) {
            const int step = Output.TimeStep > 0 ? Output.TimeStep : stepMinutes;
            *msg << "INFO: " << std::setw(20) << "actual parameters"
                 << " " << day << "." << month << "." << year << " " << hour;
            if (step < 60)
                *msg << ":" << minute << " h ";
            else
                *msg << ". h ";
            *msg << "(time of meteo data)"
                 << "[end-entry]";
        }
        int64_t d = day, m = month, y = year;
        // Going back one minute finds the day that has ended. An end of 1440 gives 1439 / 1440 =
        // 0, the stamped day, while an end of 0 gives -1, the day before.
        AddDays(d, m, y, FloorDiv(end - 1, 1440));
        SetCurrentDate(minute, hour, day, month, year);
        // Has to run before the daily temperature is cleared further down.
        if (p.phenology) UpdateMovingAverage();
        p.LastRefresh.minute = 0;
        p.LastRefresh.hour = hour;
        p.LastRefresh.day = d;
        p.LastRefresh.month = m;
        p.LastRefresh.year = y;
        const int a = DayOfYear(d, m, y);
        if (refresh) {
            // The phenological dates come first, because the refresh evaluates the table with
            // them.
            if (p.phenology) UpdatePhenology(a, p.layers);
            // With TOPMODEL grids all parameters are refreshed; otherwise the mask of each table
            // entry decides.
            RefreshCells(a, y, false, topmodel);
            // Needs the new root depths that the refresh has just written.
            if (topmodel) AdjustTopmodelStorages(*soil);
        }
        // Also done when the refresh was left out, so that the neighbours' cells match in either
        // case.
        ExchangeParameterHalos(*this, p);
        if (p.phenology) {
            // cells outside the elevation grid stay nodata, as the grid gathered from several processes has them
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    p.TemperatureAVG[r][c] = ElevationGrid && ElevationGrid[r][c] > nodata ? 0.0 : nodata;
            // Cleared together with the temperatures, as both belong to the same day.
            std::fill(p.ValidSteps.begin(), p.ValidSteps.end(), 0);
        }
        // vegetation-period flags of every registered grid
        if (!LanduseTable.empty()) {
            // Entry 0 of the table carries the reset and write days that apply to all registered
            // grids.
            const LanduseTableEntry& head = LanduseTable[0];
            const bool reset = a == head.JDVegetationResetForBalance;
            const bool write = a == head.JDVegetationWriteForBalance;
            // The scan ends at the first entry without a name.
            for (int i = 1; (reset || write) && i < kRegistryFull && (*Registry)[i].Name; ++i) {
                if (reset) (*Registry)[i].VegetationResetFlag = 1;
                if (write) (*Registry)[i].VegetationWriteFlag = 1;
            }
        }
    }
    // Follows the daily block, so a start or stop date found at midnight already counts for this
    // step.
    AddVegetationDuration();
    // the stacks of the multiple start times are written at the end of the run
    if (p.multipleStartTimes) {
        SetCurrentDate(minute, hour, day, month, year);
        for (int k = 1; k <= p.layers; ++k) WriteStackEntry(p.MultipleStartTimesIndex[k]);
    }
}

// Scales the soil moisture capacity of each cell with the change in root depth and adapts the
// storages to it. If either registered grid is missing, nothing changes, the remembered root
// depths included.
void defaultini::AdjustTopmodelStorages(const TopmodelSoilGrids& soil) {
    std::vector<std::vector<double>>& oldRoots = CapacityRootDepths;
    const int capacityIndex = FindGridIndex("available_soil_moisture", 0);
    const int storageIndex = FindGridIndex("soil_storage", 0);
    if (capacityIndex <= 0 || storageIndex <= 0) return;
    double** capacity = (*Registry)[capacityIndex].Grid;
    double** storage = (*Registry)[storageIndex].Grid;
    const LanduseParameterGrids& p = ParameterGrids;
    const double nd = nodata;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!TakesPart(r, c)) continue;
            // References into the grids, so every change to these values below is stored directly.
            double& Q = capacity[r][c];
            double& V = storage[r][c];
            double& S = soil.inactiveCapacity[r][c];
            double& I = soil.inactiveMoisture[r][c];
            double& partition = soil.saturatedPartition[r][c];
            // One nodata value among the five is enough to leave the cell as it is.
            if (Q <= nd || V <= nd || S <= nd || I <= nd || partition <= nd) continue;
            // the layer that held the largest root depth (the first of equal ones) gives the ratio
            const std::size_t cell = static_cast<std::size_t>(r - FirstRow) * ncols + static_cast<std::size_t>(c - 1);
            int deepest = 0;
            for (int k = 1; k <= p.layers; ++k)
                if (deepest == 0 || oldRoots[k][cell] > oldRoots[deepest][cell]) deepest = k;
            const double before = oldRoots[deepest][cell];
            const double after = p.RootDepth[deepest][r][c];
            // A capacity of 120 grows to 120 * 1.0 / 0.8 = 150 when the roots go from 0.8 to 1.0.
            // Without a usable depth before or after, it stays unchanged.
            const double R = before > 0 && after > nd ? Q * after / before : Q;
            // Needs the old and the new capacity side by side, so Q is overwritten after this call
            // and not before.
            teval::setup::AdjustTopmodelStorage(Q, R, V, S, I, partition);
            // The remembered storage follows the adjusted one, so the two agree when the next step
            // begins.
            soil.soilStorageOld[r][c] = V;
            Q = R;
            // Stores the depths of all layers, since another layer may be the deepest next time;
            // the next ratio then starts from today's values.
            for (int k = 1; k <= p.layers; ++k) oldRoots[k][cell] = p.RootDepth[k][r][c];
        }
}
