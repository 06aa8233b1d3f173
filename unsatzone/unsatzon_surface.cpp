// The soil surface of one cell in a water sub-step.
#include "unsatzone/unsatzon_surface.h"

#include <algorithm>

namespace teval::unsatzone {

// Splits the water at the top of one soil cell into what transpiration takes, what the soil is
// offered and what stays ponded or runs off. SurfaceBeforeIteration turns amounts into rates and
// passes them on in a SurfaceWater; SurfaceAfterIteration and then SurfaceAfterTransport settle
// them against q0, which is negative when water enters the soil. ServeDemandFromSurface goes by
// layer index, so early layers can leave nothing for later ones.
void ServeDemandFromSurface(double& water, const bool* takesPart, double* demand, double* served, int L) {
    for (int i = 1; i <= L; ++i) {
        if (!takesPart[i]) continue;
        if (demand[i] < water) {
            served[i] += demand[i];
            water -= demand[i];
            demand[i] = 0;
        } else {
            served[i] += water;
            demand[i] -= water;
            water = 0;
        }
    }
}

SurfaceWater SurfaceBeforeIteration(const SurfaceCell& cell, double& pond, const bool* takesPart, double* demand,
                                    double* served, int L, double dtMs) {
    SurfaceWater s;
    double W = cell.W;
    s.S = cell.silting == SiltingKind::kNone ? 0 : cell.S;
    if (cell.solidSnowBound && !cell.layeredSnow && cell.solidSnow > 10 && W > 0) {
        s.R = W * cell.snowRunoffFraction;
        W -= s.R;
    }
    if (cell.ponding) {
        pond += s.R + s.S;
        // W joins only after the demand is served, so this input does not serve it here. With pond
        // 2, S 1, W 5 and a demand of 1.5, the pond goes from 3 to 1.5 and ends at 6.5.
        const double before = pond;
        ServeDemandFromSurface(pond, takesPart, demand, served, L);
        s.servedFromSurface = before - pond;
        W += pond;
        s.R = 0;
        s.S = 0;
        pond = W;
    } else if (cell.silting == SiltingKind::kSurfaceStorage) {
        const double before = s.S;
        ServeDemandFromSurface(s.S, takesPart, demand, served, L);
        s.servedFromSurface = before - s.S;
        W += s.S;
        s.S = 0;
    }
    s.inputRate = W / dtMs;
    s.snowRate = s.R / dtMs;
    return s;
}

bool MacroporesOpen(int lakeFlowControl, bool lakeCell, double pond, int layeredSnow, bool snowLayersEmpty) {
    // Control values other than 0 and 1 keep the macropores closed.
    const bool lakeOk = lakeFlowControl == 0 || (lakeFlowControl == 1 && (!lakeCell || pond < 1));
    const bool snowOk = layeredSnow == 0 || (layeredSnow == 1 && snowLayersEmpty);
    return lakeOk && snowOk;
}

SurfaceRunoff SurfaceAfterIteration(const SurfaceCell& cell, const SurfaceWater& w, double pond, double q0, double F0,
                                    bool snowOnCell, double dtMs, double qFrom) {
    SurfaceRunoff r;
    double excess;
    if (snowOnCell) {
        // the snow takes the input at its top: what it rejects there runs off, the soil's intake is
        // what the lowest snow layer passes on
        excess = (w.inputRate + qFrom + w.snowRate) * dtMs;
        r.infiltration = q0 < 0 ? -q0 * dtMs : 0.0;
    } else if (q0 < 0) {
        excess = (w.inputRate + q0 + w.snowRate) * dtMs;
        r.infiltration = -q0 * dtMs;
    } else {
        excess = (w.inputRate + w.snowRate) * dtMs;
    }
    // The pond still holds the offered water, so it is no excess; macro is left out of the
    // deduction because inputRate was already lowered by it.
    if (cell.ponding) excess -= pond - w.macro;
    r.excess = std::max(excess, 0.0);
    r.directRate = r.excess / dtMs + F0;
    return r;
}

void SurfaceAfterTransport(const SurfaceCell& cell, const SurfaceWater& w, double q0, double F0, double dtMs,
                           double& pond, SurfaceRunoff& r) {
    if (!cell.ponding) {
        if (cell.silting == SiltingKind::kDirectRunoff) r.directRate += w.S / dtMs;
        return;
    }
    const double P = (F0 + w.inputRate + q0) * dtMs + w.lateral;
    if (P > cell.maxPond) {
        // P already contains F0, so directRate is replaced, not added to. With maxPond 5 and P 7,
        // 2 mm run off.
        r.directRate = (P - cell.maxPond) / dtMs;
        pond = cell.maxPond;
        r.excess = 0;
    } else {
        pond = P;
        r.directRate = 0;
    }
}

}  // namespace teval::unsatzone
