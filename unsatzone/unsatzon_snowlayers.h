#pragma once
// Snow levels on top of the soil column: splitting each level into solid and liquid water after a
// heat or water sub-step, drainage, compaction, removal and merging of levels, and the drained water
// entering the soil.
//
// Levels L = 1..nsnow from the top down; level L is the column index k = L - nsnow, so level nsnow
// lies on the soil. Per-level stack values (swes, swel, density) are indexed by level 0..nsnow, the
// column arrays (theta, thetaSat, dz, fu, T) by column index. Absent levels carry -9999 in theta, dz,
// T and density and 0 water.

class SoilTableEntry;

namespace teval::unsatzone {

struct SnowLevels {
    int nsnow = 0;
    const SoilTableEntry* snow = nullptr;  // entry 1 of the snow property table
    double waterHolding = 0.1;             // liquid water a level holds per unit of solid water
    double cWater = 4187, cIce0 = 2090;    // J/(kg K)
    double* swes = nullptr;                // mm, by level
    double* swel = nullptr;
    double* density = nullptr;             // relative to water
    double* theta = nullptr;               // by column index
    const double* thetaSat = nullptr;
    double* dz = nullptr;
    double* fu = nullptr;
    double* T = nullptr;
};

// Splits, drains, compacts and merges the levels; returns the water (mm) that left the snow.
double UpdateSnowLayers(SnowLevels& s);

// The temperature at which layer L of the snow type holds the unfrozen fraction fu at theta.
double TemperatureOfUnfrozenFraction(const SoilTableEntry& e, int layer, double fu, double theta);

// Drained snow water (mm) into soil layers 1 and 2 (1 only in a one-layer column) up to saturation;
// returns what they cannot take.
double DrainSnowIntoSoil(double water, const double* dz, double* theta, const double* thetaSat, int layers);

}  // namespace teval::unsatzone
