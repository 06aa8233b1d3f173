#pragma once
// The cell physics of the TOPMODEL soil model and of its infiltration step, as pure functions over
// plain numbers: storages and flows in mm per step, SB, SBia and SSP as shares.
namespace teval::topmodel {

// The water of one cell's soil during a step.
struct CellState {
    double SB = 0;     // relative content of the root zone (0..1)
    double nFK = 0;    // usable field capacity of the root zone
    double SD = 0;     // local saturation deficit
    double SUZ = 0;    // drainage storage of the unsaturated zone
    double SIF = 0;    // interflow storage
    double SBia = 1;   // relative content of the inactive part of the field capacity
    double nFKia = 0;  // capacity of the inactive part
    double SSP = 0;    // saturated share of the root zone
    double SBold = 0;  // SB after the input of the previous step
};

// The subbasin's parameters a cell step reads, as converted when read.
struct CellParameters {
    double m = 20;                 // recession constant of the deficit
    double Kkorr = 1;              // conductivity factor of the unsaturated zone
    double SHmax = 0;              // largest interflow storage
    double fQI = 0;                // storage factor exp(-dt / k_ELS_QI) of the interflow storage
    double alpha = 0;              // input of the delayed baseflow storage at zero deficit
    double Pgrenz = 0;             // input above which water bypasses the root zone
    double Rrueck = 0;             // share of the root zone reachable from below, and of the return flow
    double QDsnow = 0;             // share of snowmelt running off directly
    bool delayedBaseflow = false;  // the method with the delayed baseflow storage
};

// What a cell step needs besides its state.
struct CellInput {
    double P = 0;              // water reaching the soil
    double K = 0;              // conductivity of the unsaturated zone
    double thetaD = 0;         // drainable porosity of the soil type
    double rootmax = 0;        // deepest root depth of the cell, m
    bool snowCovered = false;  // solid snow storage above 10 mm
};

// What left a cell in a step, and where its water went.
struct CellFluxes {
    double capillary = 0;  // water the saturated zone gave to the root zone (SD rises by it)
    double Psnow = 0;      // snowmelt running off directly (taken from P)
    double S = 0;          // saturation excess of the interflow storage
    double QI = 0;         // interflow
    double q = 0;          // percolation into the saturated zone
    double b = 0;          // input of the delayed baseflow storage (taken from the mean deficit)
    double P = 0;          // the input left after the snowmelt share
};

// Beven and Kirkby (1979): transmissivity exp(-lambda) at zero deficit, 6e7 * dt (minutes) per m/s.
double BaseflowAtZeroDeficit(double dtMinutes, double Tkorr, double meanIndex);

// One step of a cell that is neither lake nor glacier, before its direct runoff: return flow, the
// exchange with the saturated zone, input, overflow, drainage, interflow, percolation and the
// delayed-baseflow input. The caller has set SD from the mean deficit and the cell's index.
CellFluxes StepCell(CellState& s, const CellInput& in, const CellParameters& p);

// Linear storage of one step: the outflow of a storage with factor e = exp(-dt / k).
inline double LinearStorage(double inflow, double previousOutflow, double e) {
    return inflow * (1 - e) + e * previousOutflow;
}

// Infinite-slope safety factor with the depth normal to the slope (Skempton and DeLory 1957);
// h soil depth (m), water table from the deficit and the drainable porosity, slope in degrees,
// rho wet density, cohesions in Pa, phi in radians. -1 where it is not defined.
double SafetyFactor(double h, double SD, double thetaD, double slopeDegrees, double rho, double rootCohesion,
                    double soilCohesion, double phi);

// Porosity left to fill above the water table and in the root zone.
double FillablePorosity(double SUZ, double SD, double thetaD, double SB, double nFK, double rootmax);

struct Infiltration {
    double infex = 0;  // water that cannot infiltrate
    double F = 0;      // infiltrated in the step
    double I = 0;      // share of the step before ponding
    bool saturated = false;
};

// Green and Ampt (1911) with the ponding time of Mein and Larson (1973) as a share of the step:
// W input and K conductivity per step, phiF fillable porosity, psi suction (mm), Pm the share of
// the excess taken by macropores, saturatedBefore the cell ponded in the step before.
Infiltration Infiltrate(double W, double K, double phiF, double psi, double Pm, bool saturatedBefore);

}  // namespace teval::topmodel
