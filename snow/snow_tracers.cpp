// Tracer input, decay and outflow of the plain snow cover of one cell.
#include "snow/snow_tracers.h"

#include <algorithm>

#include "submodel/teilmod.h"

namespace teval::snow {

double SnowTracerInput(const SnowTracer& t, double stored, double P, double cIn, double water) {
    if (t.radioactive) stored *= t.decay;
    if (!(P > 0)) return stored;
    if (t.evaporating) return teilmodellklasse::MixConcentrations(stored, cIn, water, P);
    return stored + P * cIn;
}

double SnowTracerOutflow(const SnowTracer& t, double& stored, double Q, double solid, double liquid) {
    if (t.evaporating) return stored;
    const double W = Q + liquid + solid;
    // the outflow's share of the pack's water carries that share of the amount, up to the cap
    double x = W > 0 ? stored * Q / W : 0.0;
    if (t.maxConc > 0) x = std::min(x, Q * t.maxConc);
    stored -= x;
    return Q > 0 ? x / Q : 0.0;
}

double LayeredSnowTracerStep(const SnowTracer& t, double& stored, const LayeredPackStep& w, double cIn) {
    stored = SnowTracerInput(t, stored, w.snowfall, cIn, w.before);
    const double handed = std::max(w.handed, 0.0), rain = std::max(w.rain, 0.0);
    if (t.evaporating) return teilmodellklasse::MixConcentrations(stored, cIn, handed, rain);
    double x = handed > 0 ? stored * handed / (std::max(w.after, 0.0) + handed) : 0.0;
    if (t.maxConc > 0) x = std::min(x, handed * t.maxConc);
    x = std::max(x, 0.0);
    stored -= x;
    return handed + rain > 0 ? (x + rain * cIn) / (handed + rain) : 0.0;
}

}  // namespace teval::snow
