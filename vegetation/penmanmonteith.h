#pragma once
// Penman-Monteith for one cell: the step splits into a daylight and a night part, and the vegetation
// layers are passed from the top down, each absorbing part of the radiation left by the layer above.
// Pure: the caller gathers the cell's inputs and the layers' parameters and stores the results.
#include "vegetation/etpphysics.h"

namespace teval::vegetation {

// One vegetation layer of the cell, top layer first.
struct PmLayer {
    bool present = false;     // land use of the layer is not nodata
    bool laiKnown = true;     // leaf area index is not nodata (an unknown one below ends the layers)
    double lai = 0, vcf = 0, rsc = 0, z0 = 0.1, ri = 0;
};

struct PmCell {
    double stepMinutes = 60;
    double dayFraction = 1, nightFraction = 0;     // f_d, f_n of the step
    double tempDay = 10, tempNight = 10;           // degC
    double elevation = 0;                          // m
    double pressureInput = 0;                      // hPa, used when hasPressure
    bool hasPressure = false;
    double vapourPressureInput = 0;                // hPa, used when hasVapourPressure
    bool hasVapourPressure = false;
    double relativeHumidity = 0.7;                 // fraction, when no vapour pressure input
    double windSpeed = 2;                          // m/s
    double netShortWave = 0;                       // R_sw of the step, Wh/m^2
    double sunshine = 0;                           // relative sunshine duration s
    double diffuseFraction = 0.25;                 // c0
    bool netRadiationGiven = false;
    double netRadiation = 0;                       // Wh/m^2, the step's input when netRadiationGiven
    double extinction = 0.3, resistanceIncrement = 10;  // k_e, r_inc per unit leaf area above
    double soilResistance = 0;                     // r_soil, s/m
    bool openWater = false;                        // lake with ponding water: the lowest layer evaporates as open water
    double z0OpenWater = 0.001;
};

// Radiation bookkeeping of one layer and part (mm): what entered, what the layer absorbed, what it handed down.
struct PmRadiation {
    double entered = 0, absorbed = 0, remaining = 0;
};

struct PmLayerResult {
    double transpiration = 0, interception = 0;  // potentials of the layer over the step, not negative
    PmRadiation day, night;
};

struct PmCellResult {
    double transpiration0 = 0, interception0 = 0;  // layer 0: sums over the layers plus soil evaporation
    double soilEvaporation = 0;
};

// layers: n >= 1 entries, top first; out: n entries. Absent layers give 0 and leave the state as it is.
PmCellResult PenmanMonteithCell(const PmCell& cell, const PmLayer* layers, int n, PmLayerResult* out);

}  // namespace teval::vegetation
