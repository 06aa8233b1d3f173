#pragma once
// Soil heat transfer inside the cell solver: the heat work vectors of one row, the grids a call
// reads, and the steps the solver runs per cell (loading, trial count, storing with the thaw depth)
// and per water sub-step (the heat sub-steps).
#include <vector>

#include "unsatzone/unsatzon_heat.h"

class SoilTableEntry;

namespace teval::unsatzone {

struct DumpStart;
struct DumpCheckColumn;
struct DumpNow;
class CellDump;

// What one call of the cell solver reads for the heat transfer; shared by all rows, read only.
struct CellHeatGrids {
    const HeatTransferParameters* p = nullptr;
    double*** T = nullptr;   // "Soil_Temperature_Stack"
    double*** SE = nullptr;  // "Soil_SE_Stack"
    double** Tair = nullptr;
    double** Tlow = nullptr;
    double** flux = nullptr;  // "HeatFlux_Lower_Boundary_Condition"; null: Tlow below the column
    double** thaw = nullptr;  // "ThawDepthTMod"
    double** snowSolid = nullptr;
    double nodata = -9999;
    double stepSeconds = 0;  // the model step
    double subSeconds = 0;   // the sub-step the water sub-steps divide
    int day = 0, month = 0, year = 0;

    // Cells under a full glacier take the profile of the nearest cell that is not: a copy taken
    // before the loop, so that no cell reads a profile being written. Only the profiles some
    // glacier cell takes are copied.
    int n = 0, firstRow = 0, lastRow = -1, ncols = 0;
    // per cell of rows firstRow..lastRow, row-major: 0 no donor (invalid cell, full glacier or a
    // temperature missing), -1 a donor whose profile no glacier cell takes, k > 0 the donor whose
    // profile is copy k - 1
    std::vector<int> donor;
    std::vector<double> copyT;  // n + 1 levels per copy
    std::vector<double> copyH;  // geodetic height of the bottom of layer 1 per copy
    bool anyDonor = false;
};

// Heat work vectors of one row, allocated once and reused for every cell of the row.
struct CellHeatWork {
    std::vector<double> store;
    HeatColumn col;
    double* qw = nullptr;  // water fluxes of the last Richards solution, m/s
    double* Tf = nullptr;  // freezing temperature per layer
    // The soil type and level Tf was last found for: neighbouring cells mostly share their soil type,
    // and the search runs through a long table.
    const SoilTableEntry* tfSoil = nullptr;
    double tfLevel = 0;
    HeatBoundary b;
    HeatAdvection adv;
    bool on = false;  // heat runs for the current cell
    int perWater = 1;
    int nh = 0;      // heat sub-steps of the model step, after coupling
    double dth = 0;  // heat sub-step, s

    explicit CellHeatWork(int n, int nsnow = 0);
};

// Loads T and SE of the cell and points the column at the solver's vectors; false (heat stays off
// for the cell) when the cell's air, lower-boundary or stored temperatures are missing.
bool LoadCellHeat(const CellHeatGrids& g, CellHeatWork& w, int r, int c, const SoilTableEntry& soil,
                  const ThermalPowers* powers, double* dz, double* theta, double* thetaRes, double nf);
// Properties, boundary and the trial count nh of the model step.
int TrialCellHeat(const CellHeatGrids& g, CellHeatWork& w);
// Couples nh with the water sub-steps (nw may grow) and sets the heat sub-step length.
void CoupleCellHeat(const CellHeatGrids& g, CellHeatWork& w, int nh, int& nw);
// The heat sub-steps of one water sub-step; macro is the macropore inflow per layer (m/s).
void RunCellHeat(const CellHeatGrids& g, CellHeatWork& w, const double* macro, int r, int c);
// Keeps the water fluxes q[-nsnow..n] of the water sub-step for the heat carried in the next one.
void KeepWaterFluxes(CellHeatWork& w, const double* q);
// Thaw depth of the cell and its temperatures and unfrozen fractions into the stacks.
void StoreCellHeat(const CellHeatGrids& g, CellHeatWork& w, int r, int c, const SoilTableEntry& soil,
                   const double* hgeo);
// Dump mode: the heat vectors, sub-steps, air and surface temperature of the start copy of a water
// sub-step; nothing while heat is off for the cell.
void HeatIntoDumpStart(const CellHeatWork& w, DumpStart& s);
// The temperatures the range tests see, the saved ones beside them, n-factor x surface temperature
// above the top and the lower boundary below level n; the current heat values of the companion file.
void HeatIntoDumpCheck(const CellHeatWork& w, const CellDump& d, DumpCheckColumn& c, DumpNow& now);
// A fully glacierized cell: the profile of the nearest donor, 0.7 K per 100 m shifted; false (the
// temperatures kept) when no donor lies within the process's rows.
bool GlacierCellTemperatures(const CellHeatGrids& g, int r, int c, double* T, const double* hgeo);
// The index (row-major over rows firstRow..lastRow) of the donor nearest to cell (r, c): rings grow
// outward and are read row by row; -1: none.
std::ptrdiff_t NearestDonor(const CellHeatGrids& g, int r, int c);

}  // namespace teval::unsatzone
