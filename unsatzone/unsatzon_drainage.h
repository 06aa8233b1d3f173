#pragma once
// Baseflow, groundwater table and its water content of one soil column in a water sub-step. Vectors
// indexed by layer (p[j] is layer j, 1..n; hgeo[0] the surface), rates in m/s, amounts in mm.
class SoilTableEntry;

namespace teval::unsatzone {

// A layer counts as saturated above this share of its saturated water content.
constexpr double kSaturatedShare = 0.9995;

// Baseflow rate without the groundwater model (after the uptake, before the withdrawal):
// QB-Red.Faktor x exp(kelsqlat x distance) spread over the model step's sub-steps and water sub-steps.
double BaseflowRate(double qbReduction, double kelsqlatReciprocal, double gwDistance, int subSteps, double dtMs,
                    int waterSubSteps);

// The groundwater values of the column that carry over water sub-steps.
struct GroundwaterTable {
    double level = 0;     // "groundwater_level"
    double distance = 0;  // "groundwater_distance" (m)
    double thetaGw = 0;   // "Theta_in_GWLEVEL"
    double baseflow = 0;  // "baseflow": the rate of the water sub-step
};

// The column the table functions work on.
struct TableColumn {
    int n = 0;
    const SoilTableEntry* soil = nullptr;
    const double* dz = nullptr;
    const double* thetaSat = nullptr;
    const double* hgeo = nullptr;
    double* theta = nullptr;
    double* F = nullptr;  // supply from the groundwater per layer, [0] what leaves at the surface (written)
    double* G = nullptr;  // baseflow withdrawal per layer (written)
};

// Supply or withdrawal of the baseflow rate and the groundwater layer (after BaseflowRate, before the
// heat and the iteration). With the groundwater model the rate is "baseflow" as that model left it
// (positive drains); the part that found no drainable water is taken off "baseflow". Returns the
// groundwater layer k of the water sub-step, 1..n; t.level holds it too.
int BaseflowWithdrawal(const TableColumn& c, bool groundwaterActive, double dt, GroundwaterTable& t);

// After the iteration: the water content at the table falls with the net outflow of layer k, never
// below field capacity, then the new table height H1 (m) is returned and t.distance set.
struct LayerOutflow {
    double qTop = 0, uptake = 0, evaporation = 0, interflow = 0, riverIn = 0, riverOut = 0;  // m/s of layer k
};
double TableAfterIteration(const TableColumn& c, int k, const LayerOutflow& out, bool groundwaterActive, double dt,
                           GroundwaterTable& t);

// The height of the table (m above datum) in groundwater layer k whose water content at the table is
// thetaGw: the surface when k is 1 and saturated, the top of a layer within 0.0001 of saturation, else
// where the layer's drainable water stands when it is gathered at the bottom of the layer.
double TableHeight(const TableColumn& c, int k, double thetaGw);

// Irrigation water pumped out of a column before the sub-steps of its step (amount in mm, at most the
// column's MaxPumping): layer by layer from the groundwater layer t.level down to the last but one
// layer of the soil type, none below field capacity; taken[j] receives what layer j gave (mm; layers 1
// to n cleared first). The table then stands where the saturated zone now begins: t.level, t.thetaGw
// and t.distance as the cell solver sets them. Returns the water taken (mm); nothing changes when none
// is taken.
double PumpGroundwater(const SoilTableEntry& soil, int n, const double* hgeo, double* theta, double amount,
                       GroundwaterTable& t, double* taken);

// The groundwater exchange X of a water sub-step (mm, positive down) into "groundwater_recharge",
// "Percolation" and "Capillar_Uprise" (right after GroundwaterExchange).
void BookGroundwaterExchange(double X, double& recharge, double& percolation, double& capillaryRise);

// "gw_storage_coeff_1" at the end of the cell: drainable porosity when the table fell in the last water
// sub-step, else the free pore space of the groundwater layer; at least 0.01.
double StorageCoefficient(const SoilTableEntry& soil, int L, double thetaL, bool tableFell);

// "baseflow" of a call: the sum of what its water sub-steps withdrew (positive) or supplied (negative),
// in mm. The cell solver adds every water sub-step's final rate; the total replaces the rate at the
// end of the cell.
class BaseflowAccumulator {
public:
    void Add(double rate, double dtMs) { mm_ += rate * dtMs; }
    double Total() const { return mm_; }
    void Clear() { mm_ = 0; }

private:
    double mm_ = 0;
};

}  // namespace teval::unsatzone
