// Penman-Monteith over the vegetation layers of one cell.
#include "vegetation/penmanmonteith.h"

#include <algorithm>
#include <cmath>

namespace teval::vegetation {

namespace {

// State handed from layer to layer within one cell.
struct PmState {
    // Remaining radiation is kept apart for day and night because the two parts alternate within
    // each layer; raTop and laiAbove serve both.
    double raTop = 0, remainingDay = 0, remainingNight = 0, laiAbove = 0;
};

struct PmPart {
    double transpiration = 0, interception = 0, soil = 0;
};

// k counts from 1. Below the first layer, st.raTop and the part's remaining radiation come from
// earlier calls, so layers must run top down.
PmPart OnePart(const PmCell& c, const PmLayer* layers, int n, int k, bool day, PmState& st, PmRadiation& rad) {
    const double t = day ? c.tempDay : c.tempNight;
    const double f = day ? c.dayFraction : c.nightFraction;
    const PmLayer& l = layers[k - 1];
    // An unknown leaf area index directly below makes this layer the lowest, so soil or open water
    // is handled here.
    const bool nextAbsent = k < n && !layers[k].laiKnown;
    const bool lowest = n == 1 || k == n || nextAbsent;
    const bool openWater = lowest && c.openWater;
    double lai = l.lai, vcf = l.vcf, rsc = l.rsc, z0 = l.z0;
    if (openWater) lai = vcf = rsc = 0, z0 = c.z0OpenWater;

    const double p = c.hasPressure ? c.pressureInput : AirPressure(c.elevation, t);
    const double es = SaturationVapourPressure(t);
    const double e = c.hasVapourPressure ? c.vapourPressureInput : es * c.relativeHumidity;

    double r;
    double& remaining = day ? st.remainingDay : st.remainingNight;
    if (k == 1) {
        // Dividing Wh/m^2 by Wh per mm turns radiation into mm of water: 1360 at a latent heat of
        // 680 gives 2 mm.
        const double latent = LatentHeatWhPerMm(t);
        if (c.netRadiationGiven) {
            r = c.netRadiation / latent;
        } else {
            const double lw = NetLongWaveLoss(t, e, c.diffuseFraction, c.sunshine, f, c.stepMinutes);
            r = day ? 0.9 * (c.netShortWave - lw) / latent : -lw / latent;
        }
    } else {
        r = remaining;
    }
    const LayerRadiation lr = PassRadiation(r, vcf, c.extinction, lai);
    rad = {r, lr.absorbed, lr.remaining};
    remaining = lr.remaining;

    double ra;
    if (k == 1) {
        ra = AerodynamicResistanceTop(z0, c.windSpeed);
        st.raTop = ra;
    } else {
        // With raTop 50, an increment of 10 and a leaf area of 3 above, ra is 80.
        ra = st.raTop + c.resistanceIncrement * st.laiAbove;
    }
    const double rs = SurfaceResistance(lai, vcf, rsc, day, openWater);
    const double deficit = es - e;
    PmPart out;
    // Open water has no canopy to split the radiation, so it evaporates with both shares.
    const double available = openWater ? lr.absorbed + lr.remaining : lr.absorbed;
    out.transpiration = CombinationEvaporation(available, t, p, deficit, ra, rs, f, c.stepMinutes);
    // Same energy as transpiration, but with l.ri as surface resistance; open water gives 0 so its
    // evaporation counts once, as transpiration.
    out.interception = openWater ? 0.0 : CombinationEvaporation(available, t, p, deficit, ra, l.ri, f, c.stepMinutes);
    if (lowest && !openWater)
        out.soil = CombinationEvaporation(lr.remaining, t, p, deficit, ra, c.soilResistance, f, c.stepMinutes);
    return out;
}

}  // namespace

PmCellResult PenmanMonteithCell(const PmCell& cell, const PmLayer* layers, int n, PmLayerResult* out) {
    PmCellResult res;
    PmState st;
    for (int w = 1; w <= n; ++w) {
        PmLayerResult& o = out[w - 1];
        // Reset before the presence test, so an absent layer reports zeros whatever the caller's
        // array held.
        o = PmLayerResult{};
        if (!layers[w - 1].present) continue;
        if (w > 1) st.laiAbove += layers[w - 2].lai;
        PmPart night, dayPart;
        // A part shorter than 1% of the step is skipped and adds 0.
        if (cell.nightFraction >= 0.01) night = OnePart(cell, layers, n, w, false, st, o.night);
        if (cell.dayFraction >= 0.01) dayPart = OnePart(cell, layers, n, w, true, st, o.day);
        // Clamped after summing, so a negative night reduces the day: 0.30 and -0.05 give 0.25,
        // while 0.02 and -0.05 give 0.
        o.transpiration = std::max(0.0, dayPart.transpiration + night.transpiration);
        o.interception = std::max(0.0, dayPart.interception + night.interception);
        res.soilEvaporation += dayPart.soil + night.soil;
        res.transpiration0 += o.transpiration;
        res.interception0 += o.interception;
        // the soil's potential counts in layer 0 as it has accumulated so far
        res.transpiration0 += res.soilEvaporation;
    }
    return res;
}

}  // namespace teval::vegetation
