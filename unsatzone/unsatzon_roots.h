#pragma once
// Roots, macropores and Green-Ampt infiltration of one soil column. Pure functions over per-layer
// vectors owned by the caller, indexed by layer (p[j] is layer j, 1..n from the top; hgeo[0] the
// surface); rates in m/s (numerically mm per ms), amounts in mm.
class SoilTableEntry;

namespace teval::unsatzone {

// The land-use parameters of the root-water uptake.
struct RootParameters {
    double rootDist = 0;      // shape factor a of the root density (1 + a z/R)(1 - z/R)
    double hReduDry = 0;      // suction (m) down to which dryness does not reduce uptake
    double tReduWet = 1;      // fraction of theta_sat above which wetness reduces uptake
    double limitReduWet = 0;  // uptake factor at saturation
};

// The column the root functions read; SE may be null (no ice).
struct RootColumn {
    int n = 0;
    const SoilTableEntry* soil = nullptr;  // the cell's soil type
    const double* dz = nullptr;
    const double* thetaSat = nullptr;
    const double* thetaRes = nullptr;
    const double* theta = nullptr;
    const double* SE = nullptr;
    const double* hgeo = nullptr;
};

// Outputs of RootDistribution; every vector indexed by layer.
struct RootOutputs {
    double* share = nullptr;      // rooted thickness / root depth (written for the rooted layers)
    double* weight = nullptr;     // normalised and shifted root weights (written for the rooted layers)
    double* T = nullptr;          // transpiration rate per layer (written for the rooted layers)
    double* E = nullptr;          // soil evaporation rate per layer (written where evaporation is taken)
    double* uptake = nullptr;     // accumulated uptake per layer, [0] accumulated soil evaporation (added to)
    double lostShare = 0;         // share of the weights that found no layer; joined the evaporation demand
};

// Root water uptake of one land-use layer and the soil evaporation (called once per taking-part
// land-use layer in the water sub-step's uptake, before the withdrawal). transpiration and evapDemand
// are rates (m/s), dt in s; rootDepth is raised to dz[1] when smaller. shiftLayers layers pass on the
// uptake they cannot give. Returns the number of rooted layers.
int RootDistribution(const RootColumn& c, const RootParameters& p, double transpiration, double cover,
                     double evapDemand, double dt, double evapMaxDepth, double& rootDepth, int shiftLayers,
                     RootOutputs& out);

// Macropore infiltration (called after the input rate is known, before the uptake). Takes the part of
// the input rate above the soil's threshold into the macropore layers, deepest first; raises theta and
// sets M (rate per layer) of the layers that took water; capacity is a per-layer work vector; dtMs the
// water sub-step in ms. Lowers inputRate and returns the amount taken (mm).
double MacroporeInfiltration(double& inputRate, const SoilTableEntry& soil, int n, const double* dz,
                             double* capacity, const double* thetaSat, double dtMs, double* theta, double* M);

// Inputs of the Green-Ampt step beyond the column vectors.
struct GreenAmptInput {
    double gwDistance = 0;      // "groundwater_distance" (m, negative below the surface)
    bool clayBound = false;     // "clay_depth" is bound
    double potential = 0;       // f: f x Ksat of layer 1 is the amount that can infiltrate in the step
};
// Green-Ampt infiltration with a ponding time (Green & Ampt 1911; Chow, Maidment & Mays 1988, sec. 4.4);
// no caller in the cell solver. P is the water at the surface (mm) and becomes the infiltration;
// excess gets the rest; marker is the cell's "infiltration_saturation"; layer L (clay) and the
// considered depth (m) as the caller keeps them. A considered depth <= 0 means no deficit.
void GreenAmptInfiltration(const GreenAmptInput& in, int& L, double& depth, const SoilTableEntry& soil, int n,
                           const double* dz, const double* hgeo, const double* theta, double& P, double& excess,
                           double& marker);

}  // namespace teval::unsatzone
