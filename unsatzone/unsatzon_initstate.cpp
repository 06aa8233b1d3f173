// The initial state of the soil columns: computed in hydrostatic equilibrium above the initial
// groundwater layer, or read back from the grids and stacks of an earlier run; the grids derived
// from it and the soil water at model start in the solver log.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/parallel.h"
#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace teval::unsatzone {

// Turns the configured level into the number of unsaturated layers at the top, at most nl. With 31
// layers, a value of 4 gives floor(30 / 4) + 1 = 8, while a value of 1 gives 31, a column without
// a saturated layer.
int InitialGroundwaterLayer(int nl, double iniGwLevel) {
    const double k = std::floor(static_cast<double>(nl - 1) / iniGwLevel) + 1.0;
    return k >= nl ? nl : static_cast<int>(k);
}

// Mode 1 integrates theta over the depths t to b, giving a water depth; any other mode gives the
// mean of theta / thetaSat weighted by thickness. The arrays count layers from 1. With layers of
// 0.1 holding 0.2, 0.3 and 0.4, the range 0.05 to 0.25 gives 0.01 + 0.03 + 0.02 = 0.06 in mode 1.
double MoistureInDepthRangeRaw(int n, const double* dz, const double* theta, const double* thetaSat, int mode,
                               double t, double b) {
    constexpr double tol = 1e-8;
    // Starting slightly below zero keeps the column's depth a hair short of the true sum, so a
    // range reaching the bottom ends inside the last layer despite rounding.
    double P = -tol;
    for (int j = 1; j <= n; ++j) P += dz[j];
    // The range is cut at the bottom of the column; 9999 asks for the whole column, even one
    // deeper than that.
    const double g = (b <= P && b != 9999) ? b : P;
    if (g - t <= tol) return 1;
    auto value = [&](int j) { return mode == 1 ? theta[j] : theta[j] / thetaSat[j]; };
    const double range = g - t;
    double top = 0;
    int j = 1;
    // Finds the layer in which the range starts. A start on a boundary belongs to the layer below:
    // with layers of 0.1, t = 0.2 starts in layer 3 and not in layer 2 with no thickness left.
    if (t >= tol) {
        while (j <= n) {
            const double bottom = top + dz[j];
            if (t < bottom - tol) break;
            top = bottom;
            ++j;
        }
    }
    if (j > n) return 0;
    double bottom = top + dz[j];
    // The whole range lies in one layer, so the mean is simply that layer's value.
    if (g <= bottom) return mode == 1 ? theta[j] * (g - t) : value(j);
    double sum = mode == 1 ? value(j) * (bottom - t) : value(j) * (bottom - t) / range;
    for (++j; j <= n; ++j) {
        top = bottom;
        bottom = top + dz[j];
        if (bottom <= g) {
            sum += mode == 1 ? value(j) * dz[j] : value(j) * dz[j] / range;
            continue;
        }
        // The last layer counts only down to g. The weight 1 - (top - t) / range equals (g - top)
        // / range: for the range 0.05 to 0.25 and top = 0.2 it is 1 - 0.15 / 0.2 = 0.25.
        if (g - top > tol) sum += mode == 1 ? value(j) * (g - top) : value(j) * (1 - (top - t) / range);
        break;
    }
    return sum;
}

}  // namespace teval::unsatzone

double unsatzonmodellklasse::MoistureInDepthRangeRaw(int soilType, const double* dz, const double* theta, int mode,
                                                     double top, double bottom) {
    // The layer count and the saturated contents come from the soil type's table entry, so
    // soilType must be a valid index into the table.
    const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(soilType)];
    return teval::unsatzone::MoistureInDepthRangeRaw(e.LayerCount, dz, theta, e.theta_sat.data(), mode, top, bottom);
}

double unsatzonmodellklasse::MoistureInDepthRange(int soilType, const double* dz, const double* theta, int mode,
                                                  double top, double bottom) {
    // Depths that make no sense give nodata, while a top slightly above the surface, as rounding
    // produces, still passes. The raw variant has no such check.
    if (bottom <= 0 || top < -1e-4) return nodata;
    return MoistureInDepthRangeRaw(soilType, dz, theta, mode, top, bottom);
}

void unsatzonmodellklasse::ReadStack(OwnGrid& g, const std::string& name, const std::string& file, int code) {
    double*** stack = nullptr;
    // The reader allocates the stack and reports its level count, which must equal nl exactly,
    // because the later loops run over nl layers whatever the file holds.
    const int levels = ReadStackFile(file, stack, 0);
    g.stack = stack;
    g.stackRows = true;
    if (levels != nl)
        ThrowFatal(msg,
                   "wrong number of levels in stack " + file + " (there are " + std::to_string(levels) +
                       " level, it must be " + std::to_string(nl),
                   13);
    g.first = FirstRow;
    g.last = LastRow;
    // The stack gets an accompanying grid that is 0 in own cells and nodata elsewhere. It has to
    // exist before Enter is called.
    g.grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) g.grid[r][c] = OwnCell(r, c) ? 0 : nodata;
    Enter(g, name, file, code);
}

void unsatzonmodellklasse::ReadStateGrid(OwnGrid& g, const std::string& name, const std::string& file, int code) {
    double** grid = nullptr;
    ReadGridFile(file, grid, 1, 1, 1, nodata, 1, 0, 0, 0);
    g.grid = grid;
    g.first = 1;
    g.last = nrows;
    // Process 0 and a single process take the grid as covering all rows; the other processes
    // record only their own rows as its range.
    if (ProcessCount > 1 && Rank != 0) {
        g.first = FirstRow;
        g.last = LastRow;
    }
    Enter(g, name, file, code);
}

// Chooses between three starts: readgrid 1 or 3 reads the complete state, 2 reads the groundwater
// distance and computes the rest from it, and any other value computes everything from the
// configured level. Grids are created before the methods that fill them are called.
void unsatzonmodellklasse::CreateState() {
    const auto& G = cfg.grids;
    const double nd = nodata;
    const bool readAll = cfg.readgrid == 1 || cfg.readgrid == 3;
    const bool readDistance = cfg.readgrid == 2;
    // Only the fully computed start uses the configured level, so only that start has it checked.
    if (!readAll && !readDistance) CheckInitialGroundwaterLevel();
    // Process 0 gets whole grids. The others get their own rows, widened by the helper rows for
    // the first pair of limits and without them for the second.
    const int haloFirst = Rank == 0 ? 1 : firstHelperRow, haloLast = Rank == 0 ? nrows : lastHelperRow;
    const int allFirst = Rank == 0 ? 1 : FirstRow, allLast = Rank == 0 ? nrows : LastRow;
    auto grid = [&](OwnGrid*& target) -> OwnGrid& {
        // The list owns the objects through pointers, so the reference returned here and the
        // member stay valid while the list grows.
        own.push_back(std::make_unique<OwnGrid>());
        target = own.back().get();
        return *target;
    };
    if (readAll) {
        ReadStack(grid(gTheta), "theta", G[kGridTheta].file, G[kGridTheta].code);
        ReadStack(grid(gHgeo), "geodetic_heads", G[kGridHgeo].file, G[kGridHgeo].code);
        ReadStack(grid(gHh), "hydraulic_heads", G[kGridHh].file, G[kGridHh].code);
        if (HeatTransferActive())
            ReadStack(grid(gTemper), "Soil_Temperature_Stack", cfg.heat.temperStack.file, cfg.heat.temperStack.code);
        // Replaces the heights just read by those from elevation and layer thickness, so the
        // geometry follows the current soil table and not the earlier run.
        ComputeGeodeticHeights();
        ReadStateGrid(grid(gDistance), "groundwater_distance", G[kGridGWSTAND].file, G[kGridGWSTAND].code);
        ReadStateGrid(grid(gLevel), "groundwater_level", G[kGridGWLEVEL].file, G[kGridGWLEVEL].code);
        ReadStateGrid(grid(gThetaGw), "Theta_in_GWLEVEL", G[kGridGWtheta].file, G[kGridGWtheta].code);
        ReadStateGrid(grid(gBaseflow), "baseflow", G[kGridDELTAGW].file, G[kGridDELTAGW].code);
        if (cfg.pond == 1) ReadStateGrid(grid(gPonding), "ponding_storage", G[kGridPOND].file, G[kGridPOND].code);
        // Placed before the return so that a bad level in the file stops the run at set-up.
        CheckGroundwaterLevelRead();
        if (HeatTransferActive()) CheckLowerBoundaryTemperature();
        if (HeatTransferActive() && !tLowerForeign) CreateLowerBoundaryTemperature();
        return;
    }
    if (readDistance) {
        ReadStateGrid(grid(gDistance), "groundwater_distance", G[kGridGWSTAND].file, G[kGridGWSTAND].code);
        if (cfg.pond == 1) ReadStateGrid(grid(gPonding), "ponding_storage", G[kGridPOND].file, G[kGridPOND].code);
    } else {
        gDistance = &NewGrid("groundwater_distance", G[kGridGWSTAND].file, G[kGridGWSTAND].code, haloFirst, haloLast,
                             0, nd);
        if (cfg.pond == 1)
            gPonding = &NewGrid("ponding_storage", G[kGridPOND].file, G[kGridPOND].code, haloFirst, haloLast, 0, nd);
    }
    gHgeo = &NewStack("geodetic_heads", G[kGridHgeo].file, G[kGridHgeo].code, 0, nd);
    gTheta = &NewStack("theta", G[kGridTheta].file, G[kGridTheta].code, 0, nd);
    gHh = &NewStack("hydraulic_heads", G[kGridHh].file, G[kGridHh].code, 0, nd);
    if (HeatTransferActive()) CheckLowerBoundaryTemperature();
    if (HeatTransferActive() && !tLowerForeign) CreateLowerBoundaryTemperature();
    if (HeatTransferActive()) {
        gTemper = &NewStack("Soil_Temperature_Stack", cfg.heat.temperStack.file, cfg.heat.temperStack.code, 0, nd);
        // Set only where the temperature stack is newly created; a stack read from an earlier run
        // already holds its temperatures.
        firstStepTemperature = true;
    }
    gBaseflow = &NewGrid("baseflow", G[kGridDELTAGW].file, G[kGridDELTAGW].code, allFirst, allLast, 0, nd);
    gLevel = &NewGrid("groundwater_level", G[kGridGWLEVEL].file, G[kGridGWLEVEL].code, FirstRow, LastRow, 0, nd);
    gThetaGw = &NewGrid("Theta_in_GWLEVEL", G[kGridGWtheta].file, G[kGridGWtheta].code, FirstRow, LastRow, 0, nd);
    // The state needs the layer heights, so this call must stay ahead of ComputeState.
    ComputeGeodeticHeights();
    ComputeState(readDistance);
}

void unsatzonmodellklasse::ComputeGeodeticHeights() {
    double*** g = gHgeo->stack;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Cells of other processes and cells without soil get nodata in levels 1 to nl, which
            // keeps them out of the soil table lookup below.
            const int st = SoilTypeAt(r, c);
            if (!OwnCell(r, c) || st == 0) {
                for (int l = 1; l <= nl; ++l) g[r][c][l] = nodata;
                continue;
            }
            const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
            g[r][c][0] = elevation[r][c];
            // Level l is the lower edge of layer l, and level 0 the ground surface. An elevation
            // of 500 with layers of 0.1 gives 500, 499.9, 499.8 and so on.
            for (int l = 1; l <= nl; ++l) g[r][c][l] = g[r][c][l - 1] - e.thickness[static_cast<std::size_t>(l)];
        }
}

// Fills water contents, hydraulic heads and groundwater grids of each own soil column. First k,
// the number of unsaturated layers, is found; then the contents above and below follow, and a
// search from the bottom derives the groundwater layer from them.
void unsatzonmodellklasse::ComputeState(bool distanceRead) {
    double ***G = gHgeo->stack, ***T = gTheta->stack, ***H = gHh->stack;
    double** distance = gDistance->grid;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int st = SoilTypeAt(r, c);
            if (!OwnCell(r, c) || st == 0) {
                for (int l = 1; l <= nl; ++l) T[r][c][l] = H[r][c][l] = nodata;
                gLevel->grid[r][c] = gThetaGw->grid[r][c] = nodata;
                // A distance that was read is input and stays untouched; a created one is marked,
                // but only within the rows the grid covers.
                if (!distanceRead && r >= gDistance->first && r <= gDistance->last) distance[r][c] = nodata;
                continue;
            }
            const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
            const double* g = G[r][c];
            double* theta = T[r][c];
            const auto ths = [&](int l) { return e.theta_sat[static_cast<std::size_t>(l)]; };
            // Height of the middle of layer l, halfway between its upper and lower edge.
            const auto zc = [&](int l) { return (g[l - 1] + g[l]) / 2; };
            // Index 0 is no layer of its own, but the search below reads theta[l - 1] with l = 1
            // when the whole column is saturated.
            theta[0] = ths(1);
            int k;
            if (distanceRead) {
                // The grid holds the distance as a negative number below the surface; d is the
                // positive depth.
                const double d = -distance[r][c];
                k = nl;
                if (d <= g[0] - g[1]) {
                    k = 0;
                } else {
                    // Finds the layer containing the groundwater table. With layers of 0.1 and d =
                    // 0.25, the first match is j = 2, as d lies above the lower edge of layer 3 at
                    // 0.3; layers 1 and 2 are unsaturated. A table below the column leaves k at
                    // nl.
                    for (int j = 1; j <= nl - 1; ++j)
                        if (d <= g[0] - g[j + 1]) {
                            k = j;
                            break;
                        }
                }
            } else {
                k = InitialGroundwaterLayer(nl, cfg.iniGwLevel);
            }
            // zero suction at the centre of the first saturated layer; below a column saturated
            // nowhere, at its bottom
            const double reference = k < nl ? zc(k + 1) : g[nl];
            // The suction of a layer equals its height above the reference. With layers of 0.1 and
            // k = 2 the reference lies 0.25 below the surface, so layers 1 and 2 get suctions of
            // 0.2 and 0.1.
            for (int l = 1; l <= k; ++l) theta[l] = e.ThetaFromSuction(l, zc(l) - reference);
            for (int l = k + 1; l <= nl; ++l) theta[l] = ths(l);
            H[r][c][0] = g[0];
            // Head is height minus suction. Where the two soil functions invert each other, the
            // unsaturated layers all get the reference height, which means no gradient and no
            // flow.
            for (int l = 1; l <= nl; ++l) H[r][c][l] = zc(l) - e.SuctionFromTheta(l, theta[l]);

            gThetaGw->grid[r][c] = theta[1];
            // Values for a column in which the search finds no saturated layer: level 0 and the
            // distance to the column's bottom.
            if (!distanceRead) distance[r][c] = g[nl] - g[0];
            gLevel->grid[r][c] = 0;
            // The flag is 0 before a saturated layer is met, 1 inside the saturated block and 2
            // once the search has ended. A saturated layer lying higher, above an unsaturated one,
            // is thereby not taken for groundwater.
            int f = 0;
            for (int l = nl - 1; l >= 1; --l) {
                if (theta[l] > 0.9995 * ths(l) && f != 2) {
                    // Each saturated layer overwrites the one below it, so the top of the block
                    // remains. With layers of 0.1 and layers 3 and deeper saturated, the level
                    // ends at 3, the content is that of layer 2 and the distance is -0.2.
                    gLevel->grid[r][c] = l;
                    gThetaGw->grid[r][c] = theta[l - 1];
                    if (!distanceRead) distance[r][c] = g[l - 1] - g[0];
                    f = 1;
                } else if (f == 1) {
                    f = 2;
                } else if (ths(l) != theta[nl]) {
                    // Before any saturated layer has been met, an unsaturated one ends the search
                    // if its saturated content differs from the water content of the lowest layer.
                    f = 2;
                }
            }
        }
}

void unsatzonmodellklasse::CheckGroundwaterLevelRead() {
    const std::string& file = cfg.grids[kGridGWLEVEL].file;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            const double v = gLevel->grid[r][c];
            // Written as a negated range so that NaN, which fails both comparisons, is refused as
            // well.
            if (!(v >= 0 && v <= nl))
                ThrowFatal(msg,
                           "the groundwater level in " + file + " at row " + std::to_string(r) + ", column " +
                               std::to_string(c) + " must be a layer index between 0 and " + std::to_string(nl),
                           13);
        }
}

// Sets a temperature linear in elevation: a base of 10 and a lapse rate of -0.005 give 5 at an
// elevation of 1000. CreateState calls this only when the grid is not supplied from elsewhere.
void unsatzonmodellklasse::CreateLowerBoundaryTemperature() {
    gTLower = &NewGrid("T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0, FirstRow, LastRow, 0, nodata);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (OwnCell(r, c))
                gTLower->grid[r][c] = cfg.heat.lowBoundBase + cfg.heat.lapseRate * elevation[r][c];
    char name[64];
    // The rank, padded to three digits, goes into the name, so the processes do not overwrite each
    // other's file; rank 2 writes one ending in _002.
    std::snprintf(name, sizeof name, "T_Lower_Boundary_Condition_%.03d", Rank);
    WriteGridFile(name, gTLower->grid, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
}

// Needs the finished state, because root zone moisture comes from the water contents and the layer
// heights. Cells without soil keep the values the grids already had.
void unsatzonmodellklasse::DerivedGrids() {
    double ***G = gHgeo->stack, ***T = gTheta->stack;
    const std::vector<IrrigationTableEntry>* irr = IrrigationTable;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int st = SoilTypeAt(r, c);
            if (!OwnCell(r, c) || st == 0) continue;
            const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
            const double* g = G[r][c];
            const double* theta = T[r][c];
            if (gFrozenGw) gFrozenGw->grid[r][c] = g[0] - g[nl];
            // The root depth comes from the first land-use layer only.
            const double R = rootDepth[1][r][c];
            // The water depth in the root zone divided by its thickness gives the mean content:
            // layers of 0.1 with 0.2 and 0.3 and R = 0.15 give 0.035 / 0.15, about 0.233. Without
            // roots the first layer stands in, which also avoids dividing by zero.
            const double sb1 =
                R > 0 ? MoistureInDepthRange(st, e.thickness.data(), theta, 1, 0.0, R) / R : theta[1];
            gSB1->grid[r][c] = sb1;
            // What is stored is the suction belonging to the mean content, taken from the curve of
            // the first layer, and not the content itself.
            gMeanTheta->grid[r][c] = e.SuctionFromTheta(1, sb1);
            if (gSBLow && irrigationCodes && irrigationCodes[r][c] != nodata) {
                const double code = irrigationCodes[r][c];
                // Entry 0 of the table is never used, and a code outside the table leaves both
                // thresholds of the cell unchanged.
                if (code >= 1 && code < static_cast<double>(irr->size())) {
                    const IrrigationTableEntry& ie = (*irr)[static_cast<std::size_t>(code)];
                    // The thresholds are converted with the second layer's soil curve, or with the
                    // first if the column has just one layer.
                    const int layer = nl >= 2 ? 2 : 1;
                    gSBLow->grid[r][c] = e.ThetaFromSuction(layer, ie.psi_dry);
                    double wet = ie.psi_wet;
                    // For method 4 the wet threshold comes from the land use of the cell. If the
                    // land-use code has no table entry, the value of the irrigation table stays in
                    // force.
                    if (ie.method == 4) {
                        const double lu = landuse[1][r][c];
                        if (LanduseTable && lu >= 1 && lu < static_cast<double>(LanduseTable->size()))
                            wet = (*LanduseTable)[static_cast<std::size_t>(lu)].GetHReduDry();
                    }
                    gSBHigh->grid[r][c] = e.ThetaFromSuction(layer, wet);
                }
            }
        }
    DrainageLevel();
}

void unsatzonmodellklasse::DrainageLevel() {
    if (!gDrainLevel) return;
    double*** G = gHgeo->stack;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c) || SoilTypeAt(r, c) == 0) continue;
            // The small deduction puts a drain lying on a layer boundary into the layer above it:
            // with layers of 0.1 and a depth of 0.5, D = 0.49 leads to layer 5. A depth of 0.01 or
            // less counts as no drain and gives 0.
            const double D = drainDepth[r][c] - 0.01;
            if (D <= 0) {
                gDrainLevel->grid[r][c] = 0;
                continue;
            }
            // a drain below the column lies in its lowest layer
            int j = 1;
            while (j < nl && G[r][c][0] - G[r][c][j] < D) ++j;
            gDrainLevel->grid[r][c] = j;
        }
}

// Adds text to this process's own log file. A failure costs only the log entry: it is reported as
// a warning if msg is set, and the run goes on.
void unsatzonmodellklasse::AppendSolverLog(const std::string& text, const char* what) {
    const std::string name = "modell_" + std::to_string(Rank) + ".log";
    std::FILE* f = std::fopen(name.c_str(), "a+");
    if (!f) {
        if (msg)
            *msg << "WARNING: the solver log " << name << " cannot be opened (" << std::strerror(errno)
                 << "): the soil water at " << what << " is not written to it"
                 << "[end-entry]";
        return;
    }
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    // Buffered text may reach the disk only on closing, so the result of fclose counts as much as
    // that of fputs. The file is closed even when writing failed.
    const bool closed = std::fclose(f) == 0;
    if ((!ok || !closed) && msg)
        *msg << "WARNING: the soil water at " << what << " could not be written to " << name << "[end-entry]";
}

// Sums content times thickness over the layers: 30 layers of 0.1 m with 0.3 give 0.9 m. With
// saturated set, the soil's full capacity is used instead of the current state. The cell must have
// a soil type, which the callers check beforehand.
double unsatzonmodellklasse::ColumnWater(int r, int c, bool saturated) const {
    const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(SoilTypeAt(r, c))];
    double*** T = gTheta->stack;
    double sum = 0;
    for (int l = 1; l <= nl; ++l)
        sum += (saturated ? e.theta_sat[static_cast<std::size_t>(l)] : T[r][c][l]) * e.thickness[static_cast<std::size_t>(l)];
    return sum;
}

bool unsatzonmodellklasse::SoilWaterMeans(double& unglacierized, double& glacierized) {
    // every process's cells reach process 0 cell by cell and are summed there in the serial cell
    // order, so that the means do not depend on the process count
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    // Three values per cell: weight, water of the ice-free share, water of the glacier share. The
    // start value is lower than any real one, so the maximum over the processes picks the value of
    // the one process that owns the cell.
    std::vector<double> parts(3 * cells, -1e300);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c) || !(soilZones[r][c] > 0) || SoilTypeAt(r, c) == 0) continue;
            double gf = glacierFraction ? glacierFraction[r][c] : 0.0;
            // Negative fractions and NaN both become 0, and the next line cuts anything above 1,
            // so the two shares always add up to 1.
            if (!(gf > 0)) gf = 0;
            if (gf > 1) gf = 1;
            const double uf = 1 - gf;
            double w = 1;
            if (RelCellArea && RelCellArea[r][c] != nodata) w = RelCellArea[r][c];
            const std::size_t i = 3 * (static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols) +
                                       static_cast<std::size_t>(c - 1));
            parts[i] = w;
            parts[i + 1] = w * uf * ColumnWater(r, c, false);
            // Soil under the glacier share is counted as saturated. With a fraction of 0.25, a
            // weight of 1, an actual water depth of 0.6 and a saturated one of 0.9, the cell adds
            // 0.45 and 0.225.
            parts[i + 2] = w * gf * ColumnWater(r, c, true);
        }
    if (ProcessCount > 1) teval::parallel::ReduceMaxDoubles(parts.data(), parts.size(), 0);
    // Only process 0 holds the combined values; on the others the two output arguments stay unset
    // and must not be used.
    if (Rank != 0) return false;
    double A = 0, B = 0, W = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        // Cells that no process filled still hold the start value and are left out of the weight
        // as well as the sums.
        if (parts[3 * i] == -1e300) continue;
        W += parts[3 * i];
        A += parts[3 * i + 1];
        B += parts[3 * i + 2];
    }
    // Both sums are divided by the same total weight, so the two results add up to the mean over
    // all cells. A total of zero gives zero means.
    unglacierized = W != 0 ? A / W : 0.0;
    glacierized = W != 0 ? B / W : 0.0;
    return true;
}

void unsatzonmodellklasse::SoilWaterAtStart() {
    const int cr = cfg.controlRow, cc = cfg.controlCol;
    // Only the process owning the control point writes its line. The column is checked against the
    // grid first, and cells without soil are passed over because ColumnWater needs a soil type.
    if (cr > 0 && cc >= 1 && cc <= ncols && OwnCell(cr, cc) && SoilTypeAt(cr, cc) != 0) {
        char line[256];
        std::snprintf(line, sizeof line, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                      cr, cc, ColumnWater(cr, cc, false) * 1000.0);
        AppendSolverLog(line, "model start");
    }
    double meanA = 0, meanB = 0;
    // All processes must reach this call, as it contains the reduction; only process 0 goes on to
    // write the means.
    if (!SoilWaterMeans(meanA, meanB)) return;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                  "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
                  "m^3/m^2\n"
                  "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
                  meanA + meanB, meanA, meanB);
    AppendSolverLog(text, "model start");
}
