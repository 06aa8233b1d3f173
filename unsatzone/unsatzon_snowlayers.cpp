// Snow levels of the soil column after every sub-step: the water of a level is solid or liquid by the
// unfrozen fraction of the heat step, liquid water beyond the holding capacity drains, light levels
// settle to their nominal density and thin ones merge with the level above.
#include "unsatzone/unsatzon_snowlayers.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltable.h"

namespace teval::unsatzone {

namespace {
constexpr double kAbsent = -9999;
constexpr double kVanishingSolid = 0.05;  // mm

struct Level {
    double density, dz, T, swes, swel, theta;
};

Level Get(const SnowLevels& s, int L) {
    const int k = L - s.nsnow;
    return {s.density[L], s.dz[k], s.T[k], s.swes[L], s.swel[L], s.theta[k]};
}
void Put(SnowLevels& s, int L, const Level& v) {
    const int k = L - s.nsnow;
    s.density[L] = v.density;
    s.dz[k] = v.dz;
    s.T[k] = v.T;
    s.swes[L] = v.swes;
    s.swel[L] = v.swel;
    s.theta[k] = v.theta;
}
void MakeAbsent(SnowLevels& s, int L) { Put(s, L, {kAbsent, kAbsent, kAbsent, 0, 0, kAbsent}); }

// Levels 2..L take the values of levels 1..L-1; level 1 is then made anew from level 2: absent when
// its nominal thickness d1 covers level 2, else it takes the thickness t - d1 of level 2 (thickness t)
// and the share (t - d1)/t of both its waters, at its density and temperature.
void MoveDown(SnowLevels& s, int L) {
    for (int l = L; l >= 2; --l) Put(s, l, Get(s, l - 1));
    const double d1 = s.snow->thickness[1];
    Level two = Get(s, 2);
    if (!(two.theta >= 0) || d1 >= two.dz) {
        MakeAbsent(s, 1);
        return;
    }
    const double t = two.dz, share = (t - d1) / t;
    Level one = two;
    one.dz = t - d1;
    one.swes = two.swes * share;
    one.swel = two.swel * share;
    two.dz = d1;
    two.swes -= one.swes;
    two.swel -= one.swel;
    for (Level* v : {&one, &two}) v->theta = (v->swes + v->swel) / (1000 * v->dz);
    Put(s, 1, one);
    Put(s, 2, two);
}
}  // namespace

double TemperatureOfUnfrozenFraction(const SoilTableEntry& e, int layer, double fu, double theta) {
    double cold = e.FreezingTableTmin, warm = 0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (cold + warm);
        if (e.UnfrozenFractionAt(layer, mid, theta) > fu)
            warm = mid;
        else
            cold = mid;
    }
    return 0.5 * (cold + warm);
}

double UpdateSnowLayers(SnowLevels& s) {
    const int n = s.nsnow;
    const double W = s.waterHolding;
    double drained = 0;
    for (int L = 1; L <= n; ++L) {
        const int k = L - n;
        // a negative water content marks an absent level, wherever it stands
        if (!(s.theta[k] >= 0)) {
            MakeAbsent(s, L);
            continue;
        }
        const double oldSolid = s.swes[L];
        const double total = 1000 * s.theta[k] * s.dz[k];
        s.swel[L] = total * s.fu[k];
        s.swes[L] = total * (1 - s.fu[k]);
        if (s.swes[L] <= kVanishingSolid) {
            drained += s.swel[L] + s.swes[L];
            MakeAbsent(s, L);
            if (L >= 2) MoveDown(s, L);
            continue;
        }
        if (oldSolid > s.swes[L] && s.theta[k] >= s.thetaSat[k]) s.dz[k] *= s.swes[L] / oldSolid;
        if (s.swel[L] > W * s.swes[L]) {
            const double before = s.swel[L];
            drained += before - W * s.swes[L];
            s.swel[L] = W * s.swes[L];
            const double sum = s.swel[L] + s.swes[L];
            s.fu[k] = sum > 0 ? s.swel[L] / sum : 1;
            s.dz[k] *= sum / (before + s.swes[L]);
            // the temperature at which the freezing curve leaves just this liquid share
            if (s.fu[k] > 0 && s.fu[k] < 1)
                s.T[k] = TemperatureOfUnfrozenFraction(*s.snow, L, s.fu[k], std::min(1.0, sum / (1000 * s.dz[k])));
            else
                s.T[k] -= 2;
        }
        const double pores = std::max(0.0, 1000 * s.dz[k] * s.thetaSat[k] - s.swes[L]);
        if (s.swel[L] > pores) {
            drained += s.swel[L] - pores;
            s.swel[L] = pores;
        }
        // shrinking never squeezes a level's water into less than its own volume: a water content
        // above 1 would be cut off by the next update
        s.dz[k] = std::max(s.dz[k], (s.swel[L] + s.swes[L]) / 1000);
        s.theta[k] = std::min(1.0, (s.swel[L] + s.swes[L]) / (1000 * s.dz[k]));
        s.density[L] = std::min(1.0, (s.swes[L] + s.swel[L]) / s.dz[k] / 1000);
    }
    if (n > 1) {
        for (int L = n; L >= 2; --L) {
            const int k = L - n;
            if (!(s.theta[k] >= 0)) break;
            const double rho = s.snow->DryDensity[static_cast<std::size_t>(L)] / 1000;
            const double nominal = s.snow->thickness[static_cast<std::size_t>(L)];
            if (!(s.density[L] < 0.8 * rho) || !(s.theta[k - 1] > 0)) continue;
            const double water = s.swes[L] + s.swel[L];
            s.density[L] = rho;
            s.dz[k] = water / rho / 1000;
            s.theta[k] = water / (1000 * s.dz[k]);  // the water stays where it is
            if (s.dz[k] >= 0.25 * nominal) continue;
            const Level up = Get(s, L - 1);
            const double cw = s.cWater, ci = s.cIce0;
            s.T[k] = ((cw * s.swel[L] + ci * s.swes[L]) * s.T[k] + (cw * up.swel + ci * up.swes) * up.T) /
                     (ci * (s.swes[L] + up.swes) + cw * (s.swel[L] + up.swel));
            s.dz[k] += up.dz;
            s.swes[L] += up.swes;
            s.swel[L] += up.swel;
            s.density[L] = (s.swes[L] + s.swel[L]) / s.dz[k] / 1000;
            s.theta[k] = (s.swes[L] + s.swel[L]) / (1000 * s.dz[k]);
            MakeAbsent(s, L - 1);
            if (L - 1 >= 2) MoveDown(s, L - 1);
        }
    }
    return drained;
}

double DrainSnowIntoSoil(double water, const double* dz, double* theta, const double* thetaSat, int layers) {
    for (int j = 1; j <= std::min(2, layers) && water > 0; ++j) {
        const double room = std::max(0.0, 1000 * dz[j] * (thetaSat[j] - theta[j]));
        if (water < room) {
            theta[j] += water / (1000 * dz[j]);
            return 0;
        }
        theta[j] = std::max(theta[j], thetaSat[j]);
        water -= room;
    }
    return water;
}

}  // namespace teval::unsatzone
