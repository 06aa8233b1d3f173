#pragma once
// Layered snow inside the cell solver: the snow levels of a cell loaded on top of its soil column,
// updated after the heat and the water steps (their drainage entering the soil or running off), and
// stored back with the totals the snow model reads.
//
// The step's water input of a cell with layered snow is the rain passing the snow model plus the melt
// it put into level 0 of the liquid-water stack; both are read at the step's first call of the cell
// solver (later calls find level 0 holding totals) and kept for the other sub-steps.
#include <vector>

#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_heat.h"

class SoilTableEntry;

namespace teval::unsatzone {

struct DumpStart;
struct DumpNow;

// What one call of the cell solver reads and writes for the snow levels; shared by all rows.
struct CellSnowGrids {
    int nsnow = 0;
    const SoilTableEntry* snow = nullptr;      // entry 1 of the snow property table
    const ThermalPowers* snowPowers = nullptr;
    double waterHolding = 0.1, cWater = 4187, cIce0 = 2090;
    double nodata = -9999;
    double stepMinutes = 60;
    int subSteps = 1;
    // the snow stacks (levels 0..nsnow) and the grid upperIndexSnow
    double ***swes = nullptr, ***swel = nullptr, ***T = nullptr, ***theta = nullptr, ***hh = nullptr,
           ***hgeo = nullptr, ***q = nullptr, ***thickness = nullptr, ***density = nullptr;
    double** upper = nullptr;
    // the snow model's grids, each may be null
    double **rain = nullptr, **solid = nullptr, **liquid = nullptr, **total = nullptr, **melt = nullptr,
           **energyBalance = nullptr, **surftemp = nullptr;
    // level 0 holds the melt a snow model left there; without one it holds the pack's own totals
    bool meltInLevel0 = true;
    // the step's input per own cell, rows firstRow.., ncols + 1 columns; read at the step's first call
    std::vector<double>* stepInput = nullptr;
    bool firstCall = false;
    int firstRow = 0, ncols = 0;
    // helper cells of river links: their row and where their inputs start in stepInput (-1: none)
    int helperRow = -1;
    std::size_t helperFirst = 0;
};

// The snow state of the cell being solved; one per row, no allocation per cell.
struct CellSnowWork {
    bool on = false;        // the cell carries snow levels in this call
    int top = 1;            // uppermost present layer (1: no snow layer)
    double input = 0;       // the step's water input (mm)
    double atLoading = 0;   // SWES + SWEL of levels 1..nsnow at loading (mm)
    double outflow = 0;     // drainage of the updates after the iterations (mm)
    double excess = 0;      // water of levels that cannot stay, drained with the next update (mm)
    double *swes = nullptr, *swel = nullptr, *density = nullptr;  // the cell's stacks, by level
};

// The uppermost present layer from the bottom up: the unbroken run of levels with solid water that
// starts at level nsnow; 1 without snow.
int SnowTopLayer(const double* swes, int nsnow);

// Snow part (indices -nsnow..0) of the column vectors from the property table and the stacks; present
// levels take their thickness and water content from their water, absent ones -9999. T: the heat
// column's temperatures (null without heat for the cell). Sets w.input and w.atLoading.
void LoadCellSnow(const CellSnowGrids& g, CellSnowWork& w, int r, int c, RichardsVectors& v, double* T);

// The heat column takes the snow levels; with a snow layer present and "EnergyBalance" bound the
// surface boundary follows the snow surface (lambda must be current).
void SnowHeatColumn(const CellSnowGrids& g, const CellSnowWork& w, HeatColumn& h, HeatBoundary& b, double* qw,
                    const HeatTransferParameters& p, int r, int c);

// Splits, drains, compacts and merges the levels after a heat or water step; returns the drained
// water (mm). Level 0 of SWES and SWEL is cleared and top found again.
double UpdateCellSnow(const CellSnowGrids& g, CellSnowWork& w, RichardsVectors& v, HeatColumn& h);

// Water (mm) held by levels 1..nsnow of the cell.
double CellSnowWater(const CellSnowGrids& g, const CellSnowWork& w);

// The snow levels back into their stacks, the totals into level 0 and the snow model's grids, and
// into the input grid what left the snow in this call.
void StoreCellSnow(const CellSnowGrids& g, CellSnowWork& w, int r, int c, const RichardsVectors& v, const double* T,
                   double** inputGrid);

// Dump mode: the cell's snow stacks (levels 0..nsnow) and "upperIndexSnow", "snowstorage_solid",
// "snowstorage_liquid", "snow_storage_total" into the start copy of a water sub-step, and the current
// stacks beside the saved ones when the files are written.
void SnowIntoDumpStart(const CellSnowGrids& g, int r, int c, DumpStart& s);
void SnowIntoDumpNow(const CellSnowGrids& g, int r, int c, DumpNow& now);

}  // namespace teval::unsatzone
