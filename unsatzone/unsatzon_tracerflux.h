#pragma once
// Transport of the tracers through one soil column after the Richards iteration of a water
// sub-step: explicit upwind advection between the layers with every outflow limited to the water a
// layer holds, interflow, baseflow and river terms, mixing below the groundwater table, and decay.
#include <cmath>
#include <cstddef>

namespace teval::unsatzone {

// The water of one sub-step of one cell; vectors address layer 0 (p[l] is layer l), valid over 0..n.
// Rates in m/s (numerically mm/ms), q negative downward (q[l] through the bottom of layer l).
struct TracerFluxColumn {
    int n = 0;                          // soil layers
    int g = 0;                          // groundwater layer; outside 1..n: no layer below the table
    const double* dz = nullptr;         // m
    const double* thetaOld = nullptr;   // water content before the iteration, after G, F and macropores
    const double* theta = nullptr;      // water content after the iteration
    const double* thetaSat = nullptr;   // used for the aquifer below the column
    const double* q = nullptr;          // 0..n
    const double* I = nullptr;          // interflow and drain outflow
    const double* G = nullptr;          // baseflow withdrawal (moved before the iteration)
    const double* F = nullptr;          // inflow from the groundwater (moved before the iteration)
    const double* A = nullptr;          // inflow from a river
    const double* B = nullptr;          // outflow into a river
    const double* macro = nullptr;      // macropore inflow (moved before the iteration); may be null
    double dt = 0;                      // s
    double P = 0;                       // rate of the water left at the surface (the pond left, excess)
    bool groundwaterActive = false;
    double aquiferThickness = 0;        // "aquifer_thickness_1" (m); the aquifer is what lies below the column
    double columnDepth = 0;             // hgeo[0] - hgeo[n] (m)
};

// The decay factor of one water sub-step: a sub-step decays by its factor however many water
// sub-steps it takes.
inline double WaterSubStepDecay(double subStepFactor, int waterSubSteps) {
    return waterSubSteps > 1 ? std::pow(subStepFactor, 1.0 / waterSubSteps) : subStepFactor;
}

struct TracerKind {
    bool evaporating = false;  // values are concentrations in the water, else amounts (mm x concentration)
    double maxConc = 0;        // cap of a non-evaporating tracer's flux per unit water; <= 0: no cap
    double decay = 1;          // factor of this water sub-step (the sub-step's factor ^ (1 / water sub-steps))
};

// Water (mm over the sub-step) and tracer that left the column by one path.
struct TracerOutflow {
    double water = 0;
    double tracer = 0;
    // concentration of the water that left; 0 without water
    double Concentration() const { return water > 0 ? tracer / water : 0.0; }
};
struct TracerFluxResult {
    TracerOutflow interflow, baseflow, exfiltration;  // baseflow net of the groundwater inflow
    // through the bottom of layer n, net (an upward flux there brings the groundwater's value); only
    // when the transported range reaches layer n
    TracerOutflow percolation;
};

// Work of one column, allocated once per thread (n + 2 values each).
struct TracerFluxWork {
    double* saved = nullptr;  // c0: the values at the start
    double* f = nullptr;      // limiting factors
};

// Moves tracer values v[0..n] (v[0] the surface: the concentration of the water entering the top, or the
// amount at the surface of a non-evaporating tracer) over one water sub-step. cgw is the groundwater's
// value (concentration; for a non-evaporating tracer amount per mm), mixed with the layers below the
// groundwater table; cRiver the river's concentration. Called by the cell solver after the iteration,
// for every tracer, once per water sub-step.
TracerFluxResult LimitFluxesAndTracers(const TracerFluxColumn& c, const TracerKind& kind, double* v, double& cgw,
                                       double cRiver, TracerFluxWork& work);

}  // namespace teval::unsatzone
