#pragma once
// Root water uptake and soil evaporation of one soil column in a water sub-step: the loop over the
// land-use layers, the withdrawal of what RootDistribution distributes (with roots below the
// groundwater table drawing on the groundwater layers) and the served amounts.
#include "unsatzone/unsatzon_roots.h"

class SoilTableEntry;

namespace teval::unsatzone {

// One land-use layer of the cell.
struct LanduseLayerInput {
    bool takesPart = false;  // its "landuse" value is greater than NODATA
    RootParameters params;
    double coverage = 0;     // "vegetation_coverage_degree"
    double rootDepth = 0;    // "root_depth" (m)
};

// The column and its work vectors (indexed by layer; Ui, U and E over 0..n).
struct UptakeColumn {
    RootColumn roots;     // theta is the state the withdrawal lowers (the same array as theta below)
    double* theta = nullptr;
    double* Ui = nullptr;       // uptake of the current land-use layer; after the loop the last one's
    double* U = nullptr;        // uptake summed over the land-use layers, [0] the soil evaporation
    double* E = nullptr;        // soil evaporation per layer
    double* share = nullptr;    // work
    double* weight = nullptr;   // work
    double* demandWork = nullptr;  // work: the uptake RootDistribution gave each root layer
};

struct UptakeResult {
    int startLayer = 1;          // deepest layer evaporation was taken from, at least 1
    double evaporation = 0;      // soil evaporation taken (mm)
    double rootDepthMax = 0;     // Rmax (m)
    int rootLayers = 0;          // root layers of the last land-use layer served
};

// Water sub-step step after the surface water (called before the baseflow). layers[1..L], demand and
// served [0..L] in mm; Ep the potential soil evaporation of the water sub-step (mm); dt in s, dtMs in ms;
// gwLevel the "groundwater_level" value. served[i] += the uptake taken, served[0] := their sum plus the
// evaporation.
UptakeResult RootWaterUptake(const UptakeColumn& c, const LanduseLayerInput* layers, int L, const double* demand,
                             double* served, double Ep, double dt, double dtMs, double evapMaxDepth, double gwLevel);

}  // namespace teval::unsatzone
