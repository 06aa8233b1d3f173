#include "unsatzone/richards_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tables/soiltable.h"

namespace teval::unsatzone {

namespace {

constexpr double kFieldCapacitySuction = 3.45;  // m: water above it drains laterally
constexpr double kReversalTolerance = 0.001;    // m of head

// Hydraulic functions of layer j: the snow table for the snow layers, the soil type below. A soil type
// with fewer layers than the column model answers for its deeper layers with its last layer.
struct Hydraulics {
    const SoilTableEntry* table;
    int index;
};
inline Hydraulics HydraulicsOf(const RichardsColumn& c, int j) {
    if (j <= 0) return {c.settings->snowTable, c.settings->nsnow + j};
    return {c.cell.soil, std::min(j, c.cell.soil->LayerCount)};
}
inline double Suction(const Hydraulics& h, double theta) { return h.table->SuctionFromTheta(h.index, theta); }
inline double Suction(const Hydraulics& h, double theta, int& bracket) {
    return h.table->SuctionFromTheta(h.index, theta, bracket);
}
inline double RelK(const Hydraulics& h, double theta, double limit, int& bracket) {
    return h.table->RelConductivityFromTheta(h.index, theta, limit, bracket);
}
// The remembered bracket of layer j, or a scratch one when the caller keeps none.
inline int& BracketOf(int* brackets, int j, int& scratch) {
    if (!brackets) {
        scratch = 0;
        return scratch;
    }
    return brackets[j];
}
// A look-up kept with its argument (args null: none kept). Only an argument of the same bits, and no
// NaN, finds the kept value.
inline bool SameArgument(double a, double kept) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &kept, sizeof y);
    return x == y && a == a;
}
template <class LookUp>
inline double Kept(double* args, double* values, int j, double a, LookUp&& lookUp) {
    if (!args) return lookUp(a);
    if (SameArgument(a, args[j])) return values[j];
    const double value = lookUp(a);
    args[j] = a;
    values[j] = value;
    return value;
}
inline double RelK(const Hydraulics& h, double theta, double limit) {
    return h.table->RelConductivityFromTheta(h.index, theta, limit);
}

inline double Effectiveness(const RichardsSettings& s, int j) {
    return j <= 0 ? s.seEffectivenessSnow : s.seEffectivenessSoil;
}
// Share of the water that ice leaves mobile.
inline double IceFactor(const RichardsColumn& c, int j) {
    if (!c.v.SE) return 1;
    return 1 - (1 - c.v.SE[j]) * Effectiveness(*c.settings, j);
}

// Below the table the column rests; the layers with river terms extend the range downwards.
inline int ScanActive(int k, int n, const double* A, const double* B) {
    while (k < n && (A[k + 1] > 0 || B[k + 1] > 0)) ++k;
    return k;
}

// Balance of the layers from+1 .. last. Layer j lives at p[j - o] of every array, so the same code
// runs on the column and on a local copy that starts at layer o.
struct BalanceArrays {
    const double* thetaOld;
    double* thetaBal;
    const double* thetaSat;
    const double* thetaRes;
    double* q;
    double* I;
    double* A;
    double* B;
    const double* dz;
    const double* SE;
};

// X pays what qb carries upwards, as far as it holds.
inline void Cover(double& X, double& qb) {
    if (X >= qb) {
        X -= qb;
        qb = 0;
    } else {
        qb -= X;
        X = 0;
    }
}
inline void CoverWithTotal(double& X, double& total, double& qb) {
    if (X >= qb) {
        X -= qb;
        total -= qb;
        qb = 0;
    } else {
        qb -= X;
        total -= X;
        X = 0;
    }
}

void BalanceSweeps(const RichardsSettings& s, const BalanceArrays& a, int o, int from, int last, int maxSweeps,
                   double dt, double& sumA, double& sumB) {
    const bool absorbAllowed = s.groundwaterActive && s.surfaceWaterInteraction >= 2;
    const bool giveAllowed = s.groundwaterActive && s.surfaceWaterInteraction >= 1;
    for (int sweep = 0; sweep < maxSweeps; ++sweep) {
        bool changed = false;
        for (int j = last; j > from; --j) {
            const int i = j - o;
            double qt = a.q[i - 1], qb = a.q[i];
            double& Ij = a.I[i];
            double& Aj = a.A[i];
            double& Bj = a.B[i];
            const double dz = a.dz[i];
            const double bal = a.thetaOld[i] + dt * (qb - qt - Ij - Bj + Aj) / dz;
            a.thetaBal[i] = bal;
            if (bal > a.thetaSat[i]) {
                changed = true;
                const double E = (bal - a.thetaSat[i]) * dz / dt;
                const bool absorb = absorbAllowed && Aj > 0;
                if (qt <= 0 && qb <= 0) {
                    qt += E;
                    if (qt > 0 && absorb) {
                        if (Aj < qt) {
                            qt -= Aj;
                            sumA -= Aj;
                            Aj = 0;
                        } else {
                            Aj -= qt;
                            sumA -= qt;
                            qt = 0;
                        }
                    }
                } else if (qt <= 0) {  // qb > 0
                    qt += E;
                    if (qt > 0) {
                        qb -= qt;
                        qt = 0;
                    }
                    if (qb < 0 && absorb) {  // the river takes the rest back
                        Aj += qb;
                        sumA += qb;
                        qb = 0;
                    }
                } else if (qb < 0) {  // qt > 0: water leaves through both faces
                    if (absorb) {
                        const double d = std::min(Aj, E);
                        Aj -= d;
                        sumA -= d;
                    }
                } else {  // qt > 0, qb >= 0
                    qb -= E;
                    if (qb < 0 && absorb) {
                        Aj += qb;
                        sumA += qb;
                        qb = 0;
                    }
                }
            } else if (bal < a.thetaRes[i]) {
                changed = true;
                const double old = a.thetaOld[i];
                double thetaMin = a.thetaRes[i];
                if (a.SE) thetaMin += (old - a.thetaRes[i]) * (1 - a.SE[i]) * Effectiveness(s, j);
                double M;
                if (old > thetaMin)
                    M = (thetaMin - bal) * dz / dt;
                else if ((old - bal) * dz / dt > 0)
                    M = (old - bal) * dz / dt;
                else
                    M = -qb;
                const bool give = giveAllowed && Bj > 0;
                if (qt > 0 && qb > 0) {
                    qt -= M;
                    if (qt < 0) {
                        if (Ij > 0) {
                            Ij += qt;
                            if (Ij < 0) {
                                qt = Ij;
                                Ij = 0;
                            } else {
                                qt = 0;
                            }
                        } else if (give) {
                            if (Bj + qt > 0) {
                                Bj += qt;
                                sumB += qt;
                                qt = 0;
                            } else {
                                qt = Bj + qt;
                                sumB -= Bj;
                                Bj = 0;
                            }
                        }
                    }
                } else if (qt > 0) {  // qb <= 0
                    qt -= M;
                    if (qt < 0) {
                        qb -= qt;
                        qt = 0;
                    }
                    if (qb > 0) {
                        if (Ij > 0)
                            Cover(Ij, qb);
                        else if (give)
                            CoverWithTotal(Bj, sumB, qb);
                    }
                } else if (qb > 0) {  // qt <= 0: water enters through both faces
                    if (Ij > 0) {
                        Ij = std::max(Ij - M, 0.0);
                    } else if (give) {
                        const double d = std::min(Bj, M);
                        Bj -= d;
                        sumB -= d;
                    }
                } else {  // qt <= 0, qb <= 0
                    qb += M;
                    if (qb > 0) {
                        if (Ij > 0)
                            Cover(Ij, qb);
                        else if (give)
                            CoverWithTotal(Bj, sumB, qb);
                        else
                            qb = 0;
                    }
                }
            }
            Ij = std::max(Ij, 0.0);
            a.q[i - 1] = qt;
            a.q[i] = qb;
        }
        if (!changed) break;
    }
}

// The pair correction of j + 1 starts from the water content the correction of j left in layer j + 1:
// its suction is carried over instead of being looked up again.
struct SuctionCarry {
    int layer = std::numeric_limits<int>::min();  // layer whose suction is known
    double arg = 0;
    double suction = 0;
};
double PairFlux(RichardsColumn& c, int j, double dt, SuctionCarry& carry);

int BalanceLast(const RichardsColumn& c, int startLayer) {
    const int n = c.settings->n;
    const int k = ScanActive(std::max(startLayer, c.cell.g + 3), n, c.v.A, c.v.B);
    return std::min(k + 2, n);
}

}  // namespace

void HydraulicHeads(RichardsColumn& c, int from, int it, int startLayer, double& meanSuction) {
    const int n = c.settings->n, g = c.cell.g;
    RichardsVectors& v = c.v;
    const int k = ScanActive(std::max(startLayer, g), n, v.A, v.B);
    const int last = std::min(k + 2, n - 1);  // the head of layer n is the lower boundary
    const double table = v.hgeo[0] + c.cell.gwDistance;
    for (int j = from + 1; j <= last; ++j) {
        const Hydraulics h = HydraulicsOf(c, j);
        const double fac = IceFactor(c, j);
        int scratch;
        int& bracket = BracketOf(c.brackets.head, j, scratch);
        auto suction = [&](double a) { return Suction(h, a, bracket); };
        double* args = c.brackets.headArg;
        double* kept = c.brackets.headSuction;
        if (it == 0) v.psiOld[j] = Kept(args, kept, j, fac * v.thetaOld[j], suction);
        const double psi = (Kept(args, kept, j, fac * v.thetaNew[j], suction) + v.psiOld[j]) / 2;
        meanSuction = psi;
        const double mid = (v.hgeo[j - 1] + v.hgeo[j]) / 2;
        if (j < g) {
            v.hh[j] = mid - psi;
        } else if (j == g) {
            v.hh[j] = v.hgeo[j - 1] >= table && table >= v.hgeo[j] ? table : mid - psi;
        } else {
            v.hh[j] = v.hh[g] > mid ? v.hh[g] : mid - psi;  // below the table: hydrostatic
        }
    }
}

void LayerFluxes(RichardsColumn& c, int from, int startLayer, double drainDistance, double topInflow, double dt,
                 int clayLayer, double& drainOut, double& sumA, double& sumB) {
    const RichardsSettings& s = *c.settings;
    const RichardsCell& cell = c.cell;
    RichardsVectors& v = c.v;
    const int n = s.n, g = cell.g;
    double* K = v.K;

    const std::vector<double>& ks = cell.soil->GetKsat();
    const int soilLast = static_cast<int>(ks.size()) - 1;
    for (int i = 0; i <= n; ++i) K[i] = ks[static_cast<std::size_t>(std::min(i, soilLast))];
    K[n + 1] = K[n];
    if (s.nsnow > 0) {
        const std::vector<double>& kSnow = s.snowTable->GetKsat();
        for (int i = -s.nsnow; i <= 0; ++i) K[i] = kSnow[static_cast<std::size_t>(i + s.nsnow)];
    }

    if (cell.hasThawDepth) {
        double depth = 0;
        for (int j = 1; j <= n; ++j) {
            depth += v.dz[j];
            if (depth > cell.thawDepth) K[j] = s.reducedKsat;
        }
        if (v.dz[1] > cell.thawDepth && std::fabs(topInflow) > s.reducedKsat)
            topInflow = std::copysign(s.reducedKsat, topInflow);
    }

    v.q[from] = -topInflow;
    if (s.groundwaterActive && c.river) c.river->RiverExchange(cell, v, dt, sumA, sumB);

    const bool drainBound = cell.drainLevel >= 0;
    if (drainBound) drainOut = 0;
    const int k = ScanActive(std::max(startLayer, g + 1), n, v.A, v.B);
    const int last = std::min(k, n - 1);
    int carriedLayer = from - 1;  // Krel of the lower layer of one interface serves the next one
    double carriedKr = 0;
    for (int j = from + 1; j <= last; ++j) {
        const Hydraulics h1 = HydraulicsOf(c, j), h2 = HydraulicsOf(c, j + 1);
        const double fac1 = IceFactor(c, j), fac2 = IceFactor(c, j + 1);
        double Kint;
        if (clayLayer == j || clayLayer == j + 1) {
            const double thetaClay = (v.thetaOld[clayLayer] + v.thetaNew[clayLayer]) / 2;
            Kint = s.clayKsat * cell.soil->RelConductivityFromTheta(std::min(std::max(j, 0), soilLast), thetaClay, fac1);
        } else if (g < j) {
            Kint = K[j];
        } else {
            int scratch1, scratch2;
            double* args = c.brackets.conductivityArg;
            double* kept = c.brackets.conductivityValue;
            double r1 = carriedLayer == j
                            ? carriedKr
                            : Kept(args, kept, j, (v.thetaOld[j] + v.thetaNew[j]) / 2, [&](double a) {
                                  return RelK(h1, a, fac1, BracketOf(c.brackets.conductivity, j, scratch1));
                              });
            double r2 = Kept(args, kept, j + 1, (v.thetaOld[j + 1] + v.thetaNew[j + 1]) / 2, [&](double a) {
                return RelK(h2, a, fac2, BracketOf(c.brackets.conductivity, j + 1, scratch2));
            });
            carriedLayer = j + 1;  // the next interface's upper layer
            carriedKr = r2;
            double mr;
            if (j >= 1)
                mr = cell.soil->maxratio;
            else if (j + 1 <= 0)
                mr = s.snowTable->maxratio;
            else
                mr = std::max(cell.soil->maxratio, s.snowTable->maxratio);
            if (r1 > mr * r2)
                r2 = r1 / mr;
            else if (r2 > mr * r1)
                r1 = r2 / mr;
            if (r1 == 0) r1 = r2;
            if (r2 == 0) r2 = r1;
            const double k1 = r1 * K[j], k2 = r2 * K[j + 1];
            if (g - 1 > j)
                Kint = std::max(k1, k2);
            else if (k1 == 0 && k2 == 0)
                Kint = 0;
            else
                Kint = k1 * k2 * (v.dz[j] + v.dz[j + 1]) / (k2 * v.dz[j] + k1 * v.dz[j + 1]);
        }
        double qj = DarcyFlux(Kint, v.hh[j], v.hh[j + 1], v.dz[j], v.dz[j + 1]);
        if (j == 0 && qj > 0) qj = 0;  // no water rises from the soil into the snow
        v.q[j] = qj;

        double Ij = 0;
        if (j < g && v.hgeo[j] - v.hh[j] < kFieldCapacitySuction) {
            double* fc = c.brackets.fieldCapacity ? c.brackets.fieldCapacity + j : nullptr;
            const double thetaFc =
                fc && !std::isnan(*fc) ? *fc : h1.table->ThetaFromSuction(h1.index, kFieldCapacitySuction);
            if (fc) *fc = thetaFc;
            const double avail = std::max((v.thetaNew[j] - thetaFc) * v.dz[j] / dt, 0.0);
            if (K[j] > K[j + 1]) {
                const double kr = RelK(h1, v.thetaNew[j], fac1);
                if (j >= 1)
                    Ij = kr * K[j] * v.dz[j] * cell.channelDensity * (cell.tanBeta <= 1 ? cell.tanBeta : 1.0);
                else
                    Ij = kr * K[j] * v.dz[j] * s.drainageDensitySnow;
            }
            if (drainBound && j == cell.drainLevel) {
                // Drain spacing D, steady drain flow after Hooghoudt: q = 2 K h / D^2 per unit length.
                const double rate = drainDistance > 0 ? 2 * RelK(h1, v.thetaNew[j], fac1) * K[j] * v.dz[j] *
                                                            s.cellSize / (drainDistance * drainDistance)
                                                      : std::numeric_limits<double>::infinity();
                drainOut = std::min(avail, rate);
                Ij += drainOut;
            }
            Ij = std::min(Ij, avail);
        }
        v.I[j] = Ij;
    }

    SuctionCarry carry;
    for (int j = from + 1; j <= last; ++j)
        if (j != 0) v.q[j] = PairFlux(c, j, dt, carry);
}

double BalanceLayerPairFlux(RichardsColumn& c, int j, double dt) {
    SuctionCarry none;
    return PairFlux(c, j, dt, none);
}

namespace {

inline std::uint64_t BitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// One layer of the pair in the bisection: its net inflow (m/s) of the last halving, the looked-up
// water content (ice factor applied) and its suction. The same inputs give the same bits, so a
// repeated input skips the division or the look-up.
struct LayerState {
    double net;
    double arg;
    double psi;
    double Update(double newNet, double old, double dt, double dz, double fac, const Hydraulics& h, int& bracket) {
        if (BitsOf(newNet) == BitsOf(net)) return psi;
        net = newNet;
        const double a = fac * (old + dt * newNet / dz);
        if (BitsOf(a) == BitsOf(arg)) return psi;
        arg = a;
        psi = Suction(h, a, bracket);
        return psi;
    }
};

double PairFlux(RichardsColumn& c, int j, double dt, SuctionCarry& carry) {
    // The flux, interflow, brackets and carry live in locals: stores through the column's pointers
    // would put a memory round trip into every halving of the bisection.
    RichardsVectors& v = c.v;
    const double dz1 = v.hgeo[j - 1] - v.hgeo[j], dz2 = v.hgeo[j] - v.hgeo[j + 1];
    const double qTop = v.q[j - 1], qBelow = v.q[j + 1];
    const double old1 = v.thetaOld[j], old2 = v.thetaOld[j + 1];
    double qj = v.q[j];
    double Ij = v.I[j];
    const double Ibelow = v.I[j + 1];
    const Hydraulics h1 = HydraulicsOf(c, j), h2 = HydraulicsOf(c, j + 1);
    const double fac1 = IceFactor(c, j), fac2 = IceFactor(c, j + 1);
    const double mid1 = (v.hgeo[j - 1] + v.hgeo[j]) / 2, mid2 = (v.hgeo[j] + v.hgeo[j + 1]) / 2;

    double theta1 = old1 + dt * (qj - Ij - qTop) / dz1;
    double theta2 = old2 + dt * (qBelow - Ibelow - qj) / dz2;
    const double thetaS = h1.table->theta_sat[static_cast<std::size_t>(h1.index)];
    if (theta1 > thetaS && qj > 0) {
        const double R = std::fabs((thetaS - old1) * dz1 / dt) / qj;
        qj = R < 1 ? R * qj : 0;
        theta1 = old1 + dt * (qj - Ij - qTop) / dz1;
        theta2 = old2 + dt * (qBelow - Ibelow - qj) / dz2;
    }
    const bool falling = v.hh[j] > v.hh[j + 1], rising = v.hh[j] < v.hh[j + 1];
    auto reversed = [&](double H1, double H2) {
        return (falling && H2 > H1 + kReversalTolerance) || (rising && H2 < H1 - kReversalTolerance);
    };
    const double arg1 = fac1 * theta1, arg2 = fac2 * theta2;
    int scratch1 = 0, scratch2 = 0;  // the bisection moves the water contents ever less: brackets are kept
    int& bracket1Ref = BracketOf(c.brackets.pair, j, scratch1);
    int& bracket2Ref = BracketOf(c.brackets.pair, j + 1, scratch2);
    int bracket1 = bracket1Ref, bracket2 = bracket2Ref;
    double psi1 = carry.layer == j && carry.arg == arg1 ? carry.suction : Suction(h1, arg1, bracket1);
    double psi2 = Suction(h2, arg2, bracket2);
    double H1 = mid1 - psi1;
    double H2 = mid2 - psi2;
    if (!reversed(H1, H2)) {
        v.q[j] = qj;
        bracket1Ref = bracket1;
        bracket2Ref = bracket2;
        carry = {j + 1, arg2, psi2};
        return qj;
    }

    // Bisection on the share of the flux (and of the interflow) that keeps the order of the heads.
    // Its late halvings move the flux by less than a water content resolves: a layer whose balance
    // or water content comes out as in the halving before keeps its water content and suction.
    const double q0 = qj, I0 = Ij;
    double step = 0.5, dir = -1;
    bool lastReversed = true;
    LayerState s1{qj - Ij - qTop, arg1, psi1}, s2{qBelow - Ibelow - qj, arg2, psi2};
    for (int i = 0; i < 51; ++i) {
        const double qPrev = qj, IPrev = Ij;
        qj += step * dir * q0;
        Ij += step * dir * I0;
        // A halving that moves neither the flux nor the interflow leaves the heads as they were, and
        // every later, smaller one rounds away too (to nearest): the rest changes nothing.
        if (BitsOf(qj) == BitsOf(qPrev) && BitsOf(Ij) == BitsOf(IPrev)) break;
        H1 = mid1 - s1.Update(qj - Ij - qTop, old1, dt, dz1, fac1, h1, bracket1);
        H2 = mid2 - s2.Update(qBelow - Ibelow - qj, old2, dt, dz2, fac2, h2, bracket2);
        if (reversed(H1, H2)) {
            if (!lastReversed) dir = -dir;
            lastReversed = true;
        } else {
            if (std::fabs(H2 - H1) <= kReversalTolerance) break;
            if (lastReversed) dir = -dir;
            lastReversed = false;
        }
        step /= 2;
    }
    v.q[j] = qj;
    v.I[j] = Ij;
    bracket1Ref = bracket1;
    bracket2Ref = bracket2;
    carry = {j + 1, s2.arg, s2.psi};
    return qj;
}

}  // namespace

void LayerBalance(RichardsColumn& c, int from, int maxSweeps, int startLayer, double dt, double& sumA,
                  double& sumB) {
    RichardsVectors& v = c.v;
    const int last = BalanceLast(c, startLayer);
    const BalanceArrays a{v.thetaOld, v.thetaBal, v.thetaSat, v.thetaRes, v.q, v.I, v.A, v.B, v.dz, v.SE};
    BalanceSweeps(*c.settings, a, 0, from, last, maxSweeps, dt, sumA, sumB);
}

void LayerBalanceSmall(RichardsColumn& c, int from, int maxSweeps, int startLayer, double dt, double& sumA,
                       double& sumB) {
    RichardsVectors& v = c.v;
    if (from < 0) from = 0;
    const int last = BalanceLast(c, startLayer);
    if (last <= from) return;
    const int count = last - from + 1;  // layers from .. last, from for the flux through the top
    if (count > kSmallBalanceCapacity) {
        LayerBalance(c, from, maxSweeps, startLayer, dt, sumA, sumB);
        return;
    }
    std::array<double, kSmallBalanceCapacity> old, bal, sat, res, q, I, A, B, dz, se;
    auto in = [&](const double* src, std::array<double, kSmallBalanceCapacity>& dst) {
        std::copy(src + from, src + last + 1, dst.begin());
    };
    auto out = [&](const std::array<double, kSmallBalanceCapacity>& src, double* dst) {
        std::copy(src.begin(), src.begin() + count, dst + from);
    };
    in(v.thetaOld, old);
    in(v.thetaBal, bal);
    in(v.thetaSat, sat);
    in(v.thetaRes, res);
    in(v.q, q);
    in(v.I, I);
    in(v.A, A);
    in(v.B, B);
    in(v.dz, dz);
    if (v.SE) in(v.SE, se);
    const BalanceArrays a{old.data(), bal.data(), sat.data(), res.data(), q.data(), I.data(),
                          A.data(),   B.data(),   dz.data(),  v.SE ? se.data() : nullptr};
    BalanceSweeps(*c.settings, a, from, from, last, maxSweeps, dt, sumA, sumB);
    out(bal, v.thetaBal);
    out(q, v.q);
    out(I, v.I);
    out(A, v.A);
    out(B, v.B);
}

double RelaxAndConverge(RichardsColumn& c, int from, int it, int startLayer, double dt, std::int64_t& meanCount) {
    RichardsVectors& v = c.v;
    const int n = c.settings->n;
    const int k = ScanActive(std::max(startLayer, c.cell.g), n, v.A, v.B);
    const int last = std::min(k + 2, n);
    if (it > 3) meanCount = it - 3;
    double error = 0;
    for (int j = from + 1; j <= last; ++j) {
        const double prev = v.theta[j];
        if (it <= 3) v.thetaNew[j] = prev;
        double D = v.thetaOld[j] + dt * (v.q[j] - v.q[j - 1] - v.I[j] - v.B[j] + v.A[j]) / v.dz[j];
        D = std::clamp(D, 0.0, 1.0);
        v.theta[j] = D;
        error = std::max(error, std::fabs(prev - D));
        if (it <= 3) {
            v.thetaNew[j] = (D + v.thetaNew[j]) / 2;
        } else {
            const double m = static_cast<double>(meanCount);
            v.thetaNew[j] = (m * v.thetaNew[j] + D) / (m + 1);
        }
    }
    return error;
}

RichardsIterationResult RichardsIteration(RichardsColumn& c, const RichardsIterationInput& in) {
    return RichardsIteration(c, in, [](int, const RichardsIterationResult&) {});
}

double BaseflowDepthFactor(double kelsqlatReciprocal, double gwDistance) {
    if (kelsqlatReciprocal >= kReciprocalOfNoLength) return gwDistance >= 0 ? 1.0 : 0.0;
    return std::exp(kelsqlatReciprocal * gwDistance);
}

}  // namespace teval::unsatzone
