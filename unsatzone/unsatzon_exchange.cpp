// Groundwater and river exchange of one soil column.
#include "unsatzone/unsatzon_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/errors.h"
#include "tables/soiltable.h"

namespace teval::unsatzone {

namespace {
constexpr double kFieldCapacitySuction = 3.45;  // m
std::size_t Idx(int j) { return static_cast<std::size_t>(j); }
}  // namespace

// The water content the layer still holds at the fixed suction; the exchange routines treat what
// lies above it as drainable.
double FieldCapacity(const SoilTableEntry& soil, int layer) {
    return soil.ThetaFromSuction(layer, kFieldCapacitySuction);
}

// Cuts the fraction off and keeps the result within 1 .. n: with n 10, 4.7 gives 4 and 12 gives
// 10. A level below 1 gives the bottom layer.
int GroundwaterLayer(double level, int n) {
    const int g = static_cast<int>(level);
    if (g < 1) return n;
    return std::min(g, n);
}

// ---- river ----------------------------------------------------------------------------------------

const RiverExchangeRecord* ColumnRiverExchange::Record() const {
    // The range check has to precede the cast and the lookup, since zoneIndex is read by link
    // code. Records count from 1, so an index of 0 also means no record.
    if (!s_.records || !s_.zoneIndex || !(cell_.link >= 1) || cell_.link > s_.largestCode) return nullptr;
    const int x = s_.zoneIndex[static_cast<int>(cell_.link)];
    return x >= 1 && x <= s_.zoneCount ? &s_.records[x] : nullptr;
}

// Sets the layer rates A (river to soil) and B (soil to river) and their sums. The sums are cut to
// what the layers can take or give, so they agree with the layer rates.
void ColumnRiverExchange::RiverExchange(const RichardsCell& cell, RichardsVectors& v, double dt, double& sumA,
                                        double& sumB) {
    // rebuilt in every iteration, also when there is no exchange: the layer balance may have moved them
    const int N = s_.n;
    for (int j = 1; j <= N; ++j) v.A[j] = v.B[j] = 0;
    sumA = sumB = 0;
    if (s_.surfaceWaterInteraction < 1) return;
    if (s_.lakeSwitch != 0 && s_.lakeSwitch != 1) return;
    if (s_.lakeSwitch == 1 && cell_.lake && cell_.pond >= 1) return;
    const double D = cell_.depth, W = cell_.width;
    if (!(D > 0) || !(W > 0) || N < 1) return;

    // r is the layer holding the river bed: with layers of 0.5 m and a depth of 1.2 m it is layer
    // 3. A bed below the column falls into layer N.
    int r = N;
    double depth = 0;
    for (int j = 1; j <= N; ++j) {
        depth += v.dz[j];
        if (depth >= D) {
            r = j;
            break;
        }
    }
    const int g = GroundwaterLayer(cell.g, N);
    const double k = cell_.kolmation;
    // Heights of surface, river bed and groundwater; gwDistance is negative below the surface.
    // With z0 100, depth 2 and gwDistance -1.5 the bed is at 98 and the table at 98.5, so water
    // flows to the river.
    const double z0 = v.hgeo[0], zb = z0 - D, zg = z0 + cell.gwDistance;

    if (zg > zb) {  // exfiltration into the river
        const double dh = zg - zb;
        sumB = k > 0 ? k * dh * W / s_.cellSize : 0;
        double R = sumB;
        const double C = (v.thetaOld[g] + v.thetaNew[g]) / 2 - FieldCapacity(*cell.soil, g);
        // Each layer gives at most what is left of the total, and a groundwater layer below field
        // capacity, where C is negative, gives nothing.
        auto place = [&](int j, double rate) {
            rate = std::min(std::max(rate, 0.0), R);
            v.B[j] = rate;
            R -= rate;
        };
        // The groundwater layer gives from the table to its lower edge, the layers between give
        // their full thickness, and the bed layer gives down to the bed.
        if (g < r) {
            place(g, (zg - v.hgeo[g]) * C / dt);
            for (int j = g + 1; j <= r - 1; ++j) place(j, C * v.dz[j] / dt);
            place(r, (v.hgeo[r - 1] - zb) * C / dt);
        } else {
            place(r, C * dh / dt);
        }
        if (R > 0) sumB -= R;
        return;
    }

    // infiltration from the river
    if (s_.surfaceWaterInteraction == 1 || !(cell_.link > 0)) return;
    const RiverExchangeRecord* rec = Record();
    if (!rec) return;
    // Flow over speed is the wetted cross-section, and over the width the water depth: 2 / 0.5 =
    // 4, with a width of 8 gives 0.5.
    const double S = rec->speed > 0 ? rec->flowm3s / rec->speed : 0;
    const double d = S / W;
    const double zr = g < r ? zg : v.hh[r];
    const double head = (zb + d - zr) * k * W * s_.cellSize;
    // The cap below is the river flow's share for one sub-step less what has already been
    // recorded. Its critical section excludes the one in RecordInfiltration, as unnamed sections
    // share one lock. The cap can be negative; sumA is then 0.
    double a = k > 0 && head >= 0 ? head : 0;
#pragma omp critical
    { a = std::min(a, rec->flowm3s / s_.subSteps - rec->infiltrationSubstep); }
    a /= s_.cellSize * s_.cellSize;
    sumA = a;
    if (!(a > 0)) {
        sumA = std::max(a, 0.0);
        return;
    }
    int f = 1;
    // Finds the layer of the river's water surface, at depth D - d; f is the one after it. With
    // 0.5 m layers, D 1.2 and d 0.5 the surface is in layer 2 and f is 3. The upward filling stops
    // at f + 1.
    if (D - d > 0) {
        f = N + 1;
        double bottom = 0;
        for (int j = 1; j <= N; ++j) {
            bottom += v.dz[j];
            if (bottom >= D - d) {
                f = j + 1;
                break;
            }
        }
    }
    double remaining = a;
    auto fill = [&](int j) {
        // The rate that would bring the layer to saturation within dt, from the mean of old and
        // new content.
        const double space = std::max((v.thetaSat[j] - (v.thetaOld[j] + v.thetaNew[j]) / 2) * v.dz[j] / dt, 0.0);
        v.A[j] = std::min(remaining, space);
        remaining -= v.A[j];
        if (v.riverWork)
            for (int t = 1; t <= s_.tracers; ++t) v.riverWork[t] = rec->flow_mm[t];
    };
    // Water goes first from the bed layer down to the groundwater layer, then upwards beside the
    // river; what finds no room is taken off sumA.
    if (g >= r)
        for (int j = r; j <= g && remaining > 0; ++j) fill(j);
    for (int j = r - 1; j >= f + 1 && remaining > 0; --j) fill(j);
    if (remaining > 0) sumA -= remaining;
}

// Adds to the record, so it must run once per sub-step with the final sumA; a call in every
// iteration would count the water repeatedly. An invalid link gives false, and the first such code
// is kept.
bool ColumnRiverExchange::RecordInfiltration(double sumA) {
    if (!(cell_.link > 0)) return true;
    const double c = cell_.link;
    bool ok = true;
#pragma omp critical
    {
        const int x = c >= 1 && c <= s_.largestCode && s_.zoneIndex ? s_.zoneIndex[static_cast<int>(c)] : 0;
        if (x >= 1 && x <= s_.zoneCount && s_.records) {
            s_.records[x].infiltrationSubstep += s_.cellSize * s_.cellSize * sumA;
        } else {
            ok = false;
            if (failedLink_ == 0) failedLink_ = c;
        }
    }
    return ok;
}

std::string RiverLinkError(double code) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", code);
    const std::string c = buf;
    return "\n\n -------- error! ---------------------------------------------\n\nThere is a river link \"" + c +
           "\" from the river link grid\nwhich is not valid for the current routing structure -> there is no routing "
           "\ndescription for a river with code " +
           c + "\n" + "Please check your River link grid if there are cells defined as routing link " + c +
           " and replace those values by nodata (-9999).\n" +
           "-------------------------------------------------------------\n\n";
}

void ThrowRiverLinkFailure(diagnostics_stream* ds, double code) { ThrowFatal(ds, RiverLinkError(code), 199); }

// ---- groundwater ----------------------------------------------------------------------------------

double GroundwaterExchange(const ExchangeColumn& c, const ExchangeInput& in) {
    // Turns rates in m/s into mm per step.
    const double m = 1000 * in.dt;
    if (in.imposedTable) return in.L1 > 1 ? -c.q[in.L1 - 1] * m : 0;
    const int L0 = in.L0, L1 = in.L1;
    const double H0 = in.H0, H1 = in.H1;
    double S = 0;
    if (L0 == L1) {
        const int L = L0;
        const double t = c.hgeo[L - 1], b = c.hgeo[L];
        if (H0 < H1) {
            // The quotient is the mean water content above the table. With a 1 m layer at 0.3,
            // saturation 0.4 and the table at mid-height it is 0.2, so a rise of 0.1 m stores 0.2
            // * 0.1 * 1000 = 20 mm. The check avoids dividing by zero when the table is at the
            // layer top.
            if (t != H0)
                S = (c.thetaSat[L] - (c.dz[L] * c.thetaOld[L] - (H0 - b) * c.thetaSat[L]) / (t - H0)) * (H1 - H0) * 1000;
        } else if (t != H1) {
            S = (c.thetaSat[L] - (c.dz[L] * c.theta[L] - (H1 - b) * c.thetaSat[L]) / (t - H1)) * (H1 - H0) * 1000;
        }
    } else if (L0 < L1) {
        // Higher indices lie deeper, so here the table has fallen; the branch after it handles a
        // rise through layers.
        S = (c.thetaSat[L0] - c.theta[L0]) * (c.hgeo[L0] - H0) * 1000;
        for (int j = L0 + 1; j <= L1; ++j) S += c.dz[j] * (c.theta[j] - c.thetaOld[j]) * 1000;
    } else {
        for (int j = L0; j >= L1 + 1; --j) S += (c.theta[j] - c.thetaOld[j]) * c.dz[j] * 1000;
        S += (c.thetaSat[L1] - (c.theta[L1] - in.dt * c.F[L1] / c.dz[L1])) * (H1 - c.hgeo[L1]) * 1000;
    }
    double rate = in.baseflow + c.F[0];
    if (in.groundwaterActive) rate += in.sumB - in.sumA;
    return S + rate * m;
}

double DrainableWater(const SoilTableEntry& soil, int layer, double theta) {
    return std::max(0.0, 1000 * soil.thickness[Idx(layer)] * (theta - FieldCapacity(soil, layer)));
}

double MaxPumping(const SoilTableEntry& soil, double gwLevel, const double* theta) {
    const int last = soil.LayerCount;
    double sum = 0;
    // The last layer is left out: with 10 layers and level 7.2, layers 7 to 9 count.
    for (int j = GroundwaterLayer(gwLevel, last); j < last; ++j) sum += DrainableWater(soil, j, theta[j]);
    return sum;
}

ImposedTableResult ApplyImposedTable(const SoilTableEntry& soil, int n, const double* dz, const double* thetaSat,
                                     const double* hgeo, double* theta, double& gwLevel, double& gwDistance,
                                     double d) {
    ImposedTableResult res;
    const double h = gwDistance + hgeo[0];
    const int L = GroundwaterLayer(gwLevel, n);
    double V = 0;
    int M = L;
    if (d < h) {  // falling: the drainable water of the layers passed leaves
        // The table cannot go below the column; res.imposed returns the height actually used.
        if (d < hgeo[n]) {
            d = hgeo[n];
            M = n;
        } else {
            while (M < n && hgeo[M] > d) ++M;
        }
        auto drain = [&](int j, double thickness) {
            const double part = thickness * (thetaSat[j] - FieldCapacity(soil, j));
            theta[j] -= part / dz[j];
            V += part;
        };
        if (M == L) {
            drain(M, h - d);
        } else {
            // With layer edges at 99, 98 and 97, a fall from 98.5 to 97.4 drains 0.5 m of layer 2
            // and 0.6 m of layer 3, together the 1.1 m of the fall.
            drain(L, h - hgeo[L]);
            for (int j = L + 1; j <= M - 1; ++j) drain(j, dz[j]);
            drain(M, hgeo[M - 1] - d);
        }
        V = -V;
    } else if (L > 1 && d > hgeo[L - 1]) {  // rising through the top of the groundwater layer
        M = L - 1;
        while (M > 1 && hgeo[M - 1] < d) --M;
        for (int j = L; j > M; --j) {  // the old groundwater layer and every layer passed fill up
            V += (thetaSat[j] - theta[j]) * dz[j];
            theta[j] = thetaSat[j];
        }
        // The new groundwater layer fills in proportion to the part of it below the table.
        const double raised = theta[M] + (d - hgeo[M]) * (thetaSat[M] - theta[M]) / dz[M];
        if (raised >= thetaSat[M]) {
            V += (thetaSat[M] - theta[M]) * dz[M];
            theta[M] = thetaSat[M];
        } else {
            V += (d - hgeo[M]) * (thetaSat[M] - theta[M]);
            theta[M] = raised;
        }
    } else {  // rising within the groundwater layer; at most to saturation
        const double e = d - h;
        const double before = theta[L];
        theta[L] = std::min(theta[L] + (thetaSat[L] - theta[L]) * e / dz[L], std::max(thetaSat[L], before));
        V = (theta[L] - before) * dz[L];
    }
    // In mm, positive for water added and negative for water drained.
    res.balance = 1000 * V;
    gwLevel = M;
    gwDistance = d - hgeo[0];
    res.imposed = d;
    return res;
}

}  // namespace teval::unsatzone
