#pragma once
// Substances carried through the plain snow cover of one cell. A tracer that stays behind when water
// evaporates is followed as an amount (concentration x mm of water); one that leaves with evaporating
// water is followed as the concentration of the pack's water.

namespace teval::snow {

struct SnowTracer {
    bool evaporating = false;
    bool radioactive = false;
    double maxConc = 0;  // 0 or less: no limit
    double decay = 1;    // share left after one step
};

// The stored value after the step's decay and the precipitation input P (mm) of inflow concentration
// cIn, on a pack holding water mm before the input.
double SnowTracerInput(const SnowTracer& t, double stored, double P, double cIn, double water);

// The outflow Q (mm) of a pack left with solid + liquid mm: the amount that leaves is taken from the
// stored value; returns the outflow concentration (0 without outflow). An evaporating tracer leaves
// at the pack's concentration, which stays.
double SnowTracerOutflow(const SnowTracer& t, double& stored, double Q, double solid, double liquid);

// A layered pack's step: the snowfall the layers took brings its tracer, the water the layers handed to
// the soil's input (melt) takes its share of the pack's, and the soil's input (that water plus the
// rain passing the snow model) carries the returned concentration. Water in mm: the pack before the
// snowfall and after the step.
struct LayeredPackStep {
    double before = 0, snowfall = 0, handed = 0, after = 0, rain = 0;
};
double LayeredSnowTracerStep(const SnowTracer& t, double& stored, const LayeredPackStep& w, double cIn);

}  // namespace teval::snow
