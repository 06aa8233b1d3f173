#pragma once
// Soil heat transfer with freezing and thawing over one column: thermal properties, the explicit and
// the implicit (backward Euler, optionally with heat carried by water) scheme, the upper boundary under
// air or snow, the count of heat sub-steps and the thaw depth.
//
// Everything works on a column view like the Richards kernels: per-layer vectors owned by the caller,
// every pointer addressing layer 0, valid from -nsnow to n + 1. Layers 1..n are soil, 1 - nsnow..0
// snow; top is the uppermost present layer. Temperatures in °C, lengths in m, heat fluxes in W/m²
// (q[k] at the lower side of layer k, positive upward), water fluxes in m/s (negative downward).
#include <vector>

class SoilTableEntry;

namespace teval::unsatzone {

struct HeatTransferParameters;

// The powers lambda_s^(1 - theta_s) and lambda_w^theta_s of the saturated conductivity, per layer
// (index 1..LayerCount) of one soil or snow type; computed at set-up, read by all threads.
struct ThermalPowers {
    std::vector<double> solid, water;
};
ThermalPowers MakeThermalPowers(const SoilTableEntry& e, double lamWater);

struct HeatColumn {
    int n = 0;      // soil layers
    int nsnow = 0;  // snow levels (0 without layered snow)
    int top = 1;    // uppermost present layer
    const SoilTableEntry* soil = nullptr;
    const ThermalPowers* soilPowers = nullptr;
    const SoilTableEntry* snow = nullptr;  // entry 1 of the snow property table
    const ThermalPowers* snowPowers = nullptr;

    double* dz = nullptr;
    double* theta = nullptr;
    double* thetaRes = nullptr;
    double* T = nullptr;
    double* Tw = nullptr;
    double* fu = nullptr;
    double* dfu = nullptr;  // slope of fu, replaced by the latent term
    double* lambda = nullptr;
    double* C = nullptr;
    double* q = nullptr;  // from top - 1
    double* dT = nullptr;
    double *A = nullptr, *B = nullptr, *Cs = nullptr, *D = nullptr, *X = nullptr;
    // Optional (null: none), soil layers 1..n: the water content and unfrozen fraction the conductivity
    // was last computed from, that conductivity, and its factor that depends on the water content
    // alone. Water content changes only between water sub-steps and unfrozen layers keep fu = 1, so
    // most layers repeat; whoever points the column at another cell calls ForgetConductivities.
    double *memoTheta = nullptr, *memoFu = nullptr, *memoLambda = nullptr, *memoSolid = nullptr;
    // Optional as those, soil layers 1..n: the water content the freezing-point depression was last
    // found for, and that depression.
    double *memoDepressionTheta = nullptr, *memoDepression = nullptr;
};

// Marks the remembered conductivities and depressions of layers 1..n as unknown.
void ForgetConductivities(HeatColumn& c);

// Conditions at both ends of the column for one heat sub-step.
struct HeatBoundary {
    double Tair = 0;
    double Ts = 0;    // surface temperature; -9999 or less: the explicit flux uses nf * Tair
    double nf = 1;    // n-factor
    double Tlow = 0;  // temperature half a layer below layer n
    bool fluxGiven = false;  // the implicit scheme takes the heat flux F instead of Tlow
    double F = 0;            // W/m², positive upward into the column
};

// Heat carried by water (implicit scheme, methods 12 and more): water fluxes at the layer bottoms
// (qw[top - 1] the surface), macropore inflow into each layer as a rate (m/s), its temperature.
struct HeatAdvection {
    const double* qw = nullptr;
    const double* macro = nullptr;  // may be null
    double Tin = 0;
};

constexpr double kVolumetricHeatWater = 4.187e6;  // J/(m³ K) of the advected water

// Soil and snow layers from the type's table: saturated when theta_s - theta < 0.01, a dry layer
// (filled fraction below 1e-5) takes its dry conductivity (Johansen-type geometric mean with air term).
void ThermalConductivities(HeatColumn& c, double lamWater, double lamIce);
// dfu[k] := Lf rho_w (theta - theta_r) dfu[k] where that water is positive, else 0.
void LatentHeatTerms(HeatColumn& c, double latentHeat, double rhoWater);
// fu, dfu, lambda, latent term and C of all present layers from the temperatures.
void HeatProperties(HeatColumn& c, const HeatTransferParameters& p);

// The explicit scheme: fluxes q[top - 1 .. n], changes dT, and Tw = T + dT (limited on request).
void HeatFluxes(HeatColumn& c, const HeatBoundary& b);
void ExplicitTemperatureChange(HeatColumn& c, double dt);
void ApplyTemperatureChange(HeatColumn& c, const HeatBoundary& b, bool limiter);
// The implicit scheme: builds and solves the tridiagonal system; X, Tw and T get the new temperatures.
// adv may be null (conduction only).
void ImplicitHeatStep(HeatColumn& c, const HeatBoundary& b, double dt, const HeatAdvection* adv);

// One heat sub-step of dt seconds by the scheme of the method (up to 10 explicit, limited); the
// properties (HeatProperties) and the boundary must be current.
void HeatSubStep(HeatColumn& c, const HeatTransferParameters& p, const HeatBoundary& b, double dt,
                 const HeatAdvection* adv);

// Largest dt-free stability rate over the present layers: sum of the conductances of a layer divided
// by its heat capacity without the latent term and its thickness (1/s). Needs HeatProperties.
double ExplicitStabilityRate(const HeatColumn& c);
// The heat sub-step count of a model step of stepSeconds, properties and boundary current: trial
// explicit step over the whole step (temperatures unchanged), then the smallest n that meets the change, length and, for the explicit
// scheme, stability limits.
int TrialHeatSubSteps(HeatColumn& c, const HeatTransferParameters& p, const HeatBoundary& b, double stepSeconds);
// The smallest n >= 1 with (|dTtop| <= |0.25 (Tair - Ttop) n| or dt/n <= shortest), dt/n <= longest
// and dt/n * rate <= 1.
int HeatSubStepCount(double stepSeconds, double dTtop, double Tair, double Ttop, double shortest, double longest,
                     double rate);
// The fewest heat sub-steps of a model step of stepSeconds none of which is longer than longest, as
// HeatSubStepCount holds it (at most the count it never passes).
int LeastHeatSubSteps(double stepSeconds, double longest);

struct HeatWaterSteps {
    int nh = 1;        // heat sub-steps of the model step
    int nw = 1;        // water sub-steps
    int perWater = 1;  // heat sub-steps within each water sub-step
};
HeatWaterSteps CoupleHeatSubSteps(int nh, int nw);

// n-factor: the land use's value for the date; below -9999 its freezing or thawing value by the air
// temperature, then the section's default.
double SurfaceNFactor(double nfDate, double nfFreezing, double nfThawing, double Tair,
                      const HeatTransferParameters& p);

// The upper boundary under layered snow. energyBalance may be replaced (one melting snow layer).
struct SnowSurface {
    double energyBalance = 0;  // W/m² of the snow model
    double surftemp = 0;       // K
    double stepMinutes = 60;
};
// Sets b.Ts and b.nf from the snow surface when at least one snow layer is present (c.top <= 0);
// lambda of the column must be current.
void SnowSurfaceBoundary(const HeatColumn& c, const HeatTransferParameters& p, SnowSurface& s, HeatBoundary& b);

// Freezing temperature of a layer from its unfrozen-fraction table: where it falls to seForStat.
double FreezingTemperature(const std::vector<double>& unfrozen, double seForStat);
// Thaw depth relative to the surface (negative below it; 0 without a thaw front) from the soil
// temperatures T[1..n], freezing temperatures Tf[1..n] and heights g[0..n] of the layer bottoms.
double ThawDepth(int n, const double* T, const double* Tf, const double* g, double Tlow);

}  // namespace teval::unsatzone
