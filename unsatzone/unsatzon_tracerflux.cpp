// Tracer transport of one soil column over one water sub-step (explicit upwind scheme, outflows
// limited to the water a layer holds).
#include "unsatzone/unsatzon_tracerflux.h"

#include <algorithm>

namespace teval::unsatzone {

TracerFluxResult LimitFluxesAndTracers(const TracerFluxColumn& c, const TracerKind& kind, double* v, double& cgw,
                                       double cRiver, TracerFluxWork& work) {
    TracerFluxResult res;
    const int n = c.n;
    if (n < 1) return res;
    double* c0 = work.saved;
    double* f = work.f;
    for (int l = 0; l <= n; ++l) c0[l] = v[l];

    // below the groundwater table only the layers fed by the groundwater and the rivers move tracer
    const bool table = c.g >= 1 && c.g <= n;
    int k = table ? c.g : n;
    while (k < n && c.F[k + 1] > 0) ++k;
    while (k < n && (c.A[k + 1] > 0 || c.B[k + 1] > 0)) ++k;
    const int R = std::min(k, n);

    const double dt = c.dt;
    const double Dt = dt * 1000.0;  // ms: a rate in mm/ms times Dt is mm of water
    for (int l = 1; l <= R; ++l) {
        const double avail = c.thetaOld[l] * c.dz[l] / dt;
        const double out = c.I[l] + c.G[l] - c.q[l] + c.B[l];
        f[l] = avail > 0 && avail < out ? avail / out : 1.0;
    }

    const bool ev = kind.evaporating;
    const double cap = kind.maxConc;
    auto capped = [&](double X, double mass) { return cap > 0 ? std::min(X * cap * Dt, mass) : mass; };
    // the share of layer l's amount that the water X carries
    auto share = [&](double X, int l) {
        return c.thetaOld[l] > 0.001 ? X * dt / c.dz[l] * c0[l] / c.thetaOld[l] : 0.0;
    };

    double fromAbove = 0;  // tracer that crossed the bottom of the layer above (down)
    for (int l = 1; l <= R; ++l) {
        // an outflow beyond the layer's water is the water passing through from above, at its value
        auto outflow = [&](double X) -> double {
            if (X <= 0) return 0.0;
            const double Xs = f[l] * X;
            if (ev) return f[l] > 0.99999 ? X * c0[l] * Dt : (Xs * c0[l] + (X - Xs) * v[l - 1]) * Dt;
            if (f[l] > 0.99999) return capped(X, share(X, l));
            double m = share(Xs, l);
            const double w = l > 1 ? c.theta[l - 1] * c.dz[l - 1] : (c.P - c.q[0]) * dt;  // m of water above
            if ((l == 1 || c.thetaOld[l - 1] > 0.001) && w > 0) m += (X - Xs) * dt * v[l - 1] / w;
            return capped(X, m);
        };

        double top = fromAbove;  // into the layer through its top
        if (l == 1) {
            const double q0 = c.q[0];
            if (q0 < 0) {
                if (ev) {
                    top = c0[0] * -q0 * Dt;
                } else {
                    // the infiltrating share of what lies at the surface, the rest stays in the pond
                    const double w = c.P - q0;
                    top = w > 0 ? capped(-q0, -q0 / w * c0[0]) : 0.0;
                    v[0] -= top;
                }
            } else if (ev) {
                top = -q0 * c0[1] * Dt;
            } else {
                const double m = capped(q0, share(q0, 1));
                top = -m;
                v[0] += m;
            }
        }
        double bottom = 0;  // out through the bottom (negative: in from below)
        const double qb = c.q[l];
        if (l < n) {
            if (qb <= 0)
                bottom = outflow(-qb);
            else
                bottom = -(ev ? qb * c0[l + 1] * Dt : capped(qb, share(qb, l + 1)));
        } else {
            // the water leaving the column takes the layer's tracer; water rising into it brings the
            // groundwater's
            bottom = qb <= 0 ? outflow(-qb) : -(ev ? qb * cgw * Dt : capped(qb, qb * cgw * Dt));
            res.percolation.tracer += bottom;
            res.percolation.water -= qb * Dt;
        }
        fromAbove = bottom;
        const double inter = outflow(c.I[l]);
        const double gwIn = c.F[l] > 0 ? c.F[l] * cgw * Dt : 0.0;
        const double base = outflow(c.G[l]) - gwIn;
        const double exf = outflow(c.B[l]);
        const double river = c.A[l] > 0 ? c.A[l] * cRiver * Dt : 0.0;
        const double change = top - bottom - inter - base - exf + river;
        if (ev) {
            const double M = c.macro ? c.macro[l] : 0.0;
            // the layer's water before G, F and the macropores moved it; their tracer enters here once
            const double before = c.thetaOld[l] + (c.G[l] - c.F[l] - M) * dt / c.dz[l];
            const double mass = 1000.0 * before * c.dz[l] * c0[l] + change + M * c0[0] * Dt;
            v[l] = c.theta[l] > 0 ? mass / (1000.0 * c.dz[l] * c.theta[l]) : 0.0;
        } else {
            v[l] = c0[l] + change;
        }
        res.interflow.tracer += inter;
        res.interflow.water += c.I[l] * Dt;
        res.baseflow.tracer += base;
        res.baseflow.water += (c.G[l] - c.F[l]) * Dt;
        res.exfiltration.tracer += exf;
        res.exfiltration.water += c.B[l] * Dt;
    }
    // an amount that crossed the bottom of the last transported layer joins the mixed layers below
    // (a concentration there stays: the water passes through them)
    if (R < n && !ev) v[R + 1] += fromAbove;

    if (table) {
        double W = 0, M = 0;
        for (int l = c.g; l <= n; ++l) {
            const double w = c.theta[l] * c.dz[l];
            W += w;
            M += ev ? w * v[l] : v[l];
        }
        if (c.groundwaterActive) {
            const double a = c.aquiferThickness - c.columnDepth;
            if (a > 0) {
                W += c.thetaSat[n] * a;
                M += ev ? c.thetaSat[n] * a * cgw : c.thetaSat[n] * cgw * 1000.0 * a;
            }
        }
        for (int l = c.g; l <= n; ++l) v[l] = W > 0 ? (ev ? M / W : M * c.theta[l] * c.dz[l] / W) : 0.0;
        cgw = W > 0 ? (ev ? M / W : M / W / 1000.0) : 0.0;
    }
    if (kind.decay != 1.0)
        for (int l = 0; l <= n; ++l) v[l] *= kind.decay;
    return res;
}

}  // namespace teval::unsatzone
