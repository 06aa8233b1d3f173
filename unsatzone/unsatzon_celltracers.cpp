// The tracers of one soil column inside the cell solver.
#include "unsatzone/unsatzon_celltracers.h"

#include <algorithm>
#include <cmath>

#include "submodel/riverexchangerecord.h"

namespace teval::unsatzone {

CellTracers::CellTracers(const CellTracerSettings& s) : s_(s), T_(std::max(s.Count(), 0)), n_(s.n) {
    if (T_ == 0) return;
    const std::size_t len = static_cast<std::size_t>(n_) + 2;
    // per tracer its values, then two work vectors of the transport
    store_.assign(len * (static_cast<std::size_t>(T_) + 2), 0.0);
    v_.assign(static_cast<std::size_t>(T_) + 1, nullptr);
    for (int t = 1; t <= T_; ++t) v_[static_cast<std::size_t>(t)] = store_.data() + len * static_cast<std::size_t>(t - 1);
    work_.saved = store_.data() + len * static_cast<std::size_t>(T_);
    work_.f = store_.data() + len * (static_cast<std::size_t>(T_) + 1);
    const std::size_t m = static_cast<std::size_t>(T_) + 1;
    for (auto* x : {&cgw_, &cRiver_, &decay_, &qdTracer_, &qiTracer_, &qiWater_, &qbTracer_, &qbWater_, &runoff_,
                    &pack_, &packToSoil_})
        x->assign(m, 0.0);
    packBound_ = true;
    for (int t = 1; t <= T_; ++t) packBound_ = packBound_ && s.tracers[static_cast<std::size_t>(t)].pack != nullptr;
}

void CellTracers::LoadPack(int r, int c) {
    packFeeds_ = false;
    if (!packBound_) return;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const double x = s_.tracers[u].pack[r][c];
        pack_[u] = x == s_.nodata ? 0.0 : x;
        packToSoil_[u] = 0;
    }
}

void CellTracers::StorePack(int r, int c) {
    if (!packBound_) return;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        s_.tracers[u].pack[r][c] = pack_[u];
    }
}

double CellTracers::PackRelease(int t, double out, double after) {
    const auto u = static_cast<std::size_t>(t);
    if (!(out > 0)) return 0.0;
    const double S = pack_[u];
    // the water that leaves takes its share of the well-mixed pack, up to the cap
    double x = S * out / (std::max(after, 0.0) + out);
    const double cap = s_.tracers[u].maxConc;
    if (cap > 0) x = std::min(x, cap * out);
    return std::max(x, 0.0);
}

void CellTracers::SnowPackStep(const SnowPackWater& p, const double* thetaOld, const double* dz) {
    packFeeds_ = false;
    if (!packBound_) return;
    const double out = p.toSoil + p.drained1 + p.drained2 + p.lateral + p.runoff;
    const bool second = n_ >= 2;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const CellTracerSettings::Tracer& x = s_.tracers[u];
        double* v = v_[u];
        double& S = pack_[u];
        if (!x.evaporating) {
            // the accepted share of the surface water's amount enters the pack
            double in = p.offered > 0 && p.accepted > 0 ? v[0] * std::min(p.accepted / p.offered, 1.0) : 0.0;
            if (x.maxConc > 0) in = std::min(in, x.maxConc * p.accepted);
            in = std::max(in, 0.0);
            v[0] -= in;
            S += in;
            const double R = PackRelease(t, out, p.after);
            S -= R;
            const double f = out > 0 ? R / out : 0.0;
            v[1] += f * p.drained1;
            if (second) v[2] += f * p.drained2;
            v[0] += f * p.lateral;
            qdTracer_[u] += f * p.runoff;
            packToSoil_[u] = f * p.toSoil;
            continue;
        }
        // an evaporating tracer: the pack's concentration mixes with the water entering its top and
        // goes with every water that leaves it
        if (p.accepted > 0) {
            const double before = std::max(p.before, 0.0);
            S = (S * before + v[0] * p.accepted) / (before + p.accepted);
        }
        auto mix = [&](int l, double d) {
            const double w = 1000.0 * thetaOld[l] * dz[l];  // holds d already
            if (d > 0 && w > 0) v[l] = (v[l] * std::max(w - d, 0.0) + S * d) / w;
        };
        mix(1, p.drained1);
        if (second) mix(2, p.drained2);
        qdTracer_[u] += S * p.runoff;
        packToSoil_[u] = S;
    }
    qdWater_ += std::max(p.runoff, 0.0);
    packFeeds_ = p.toSoil > 0;
}

void CellTracers::Load(int r, int c, const double* theta, const double* dz, int nw) {
    const int n = n_;
    const double nd = s_.nodata;
    const RiverExchangeRecord* river = nullptr;
    if (s_.records && s_.riverLinks && s_.zoneIndex) {
        const double code = s_.riverLinks[r][c];
        if (code >= 1 && code <= s_.largestCode) {
            const int x = s_.zoneIndex[static_cast<std::size_t>(code)];
            if (x >= 1 && x <= s_.zoneCount) river = &s_.records[x];
        }
    }
    qdWater_ = 0;
    aquifer_ = s_.aquiferThickness && s_.aquiferThickness[r][c] != nd ? s_.aquiferThickness[r][c] : 0.0;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const CellTracerSettings::Tracer& x = s_.tracers[u];
        double* v = v_[u];
        const double* stored = x.storage[r][c];
        for (int l = 0; l <= n; ++l) v[l] = stored[l] == nd ? 0.0 : stored[l];
        if (s_.groundwaterActive && x.groundwater) {
            const double g = x.groundwater[r][c];
            cgw_[u] = g == nd ? 0.0 : g;
        } else {
            // without a groundwater model the water rising from below has the bottom layer's tracer
            const double w = 1000.0 * theta[n] * dz[n];
            cgw_[u] = x.evaporating ? v[n] : (w > 0 ? v[n] / w : 0.0);
        }
        cRiver_[u] = river && t < 10 ? river->flow_mm[t] : 0.0;
        // a sub-step decays by its factor however many water sub-steps it takes
        decay_[u] = x.subStepDecay != 1.0 ? WaterSubStepDecay(x.subStepDecay, std::max(nw, 1)) : 1.0;
        qdTracer_[u] = qiTracer_[u] = qiWater_[u] = qbTracer_[u] = qbWater_[u] = 0;
    }
}

void CellTracers::BelowTable(int gwLevel, const double* theta, const double* dz) {
    if (!s_.groundwaterActive) return;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        double* v = v_[u];
        for (int j = std::max(gwLevel + 1, 1); j <= n_; ++j)
            v[j] = s_.tracers[u].evaporating ? cgw_[u] : 1000.0 * theta[j] * dz[j] * cgw_[u];
    }
}

void CellTracers::SurfaceInput(int r, int c, double V, bool ponding, double pond) {
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const CellTracerSettings::Tracer& x = s_.tracers[u];
        double cin = x.input ? x.input[r][c] : 0.0;
        if (cin == s_.nodata) cin = 0;
        double& v0 = v_[u][0];
        if (!x.evaporating) {
            v0 += cin * V;
        } else if (ponding) {
            // the pond mixes with the water it takes
            v0 = pond + V > 0 ? (v0 * pond + cin * V) / (pond + V) : v0;
        } else if (V > 0) {
            v0 = cin;
        }
    }
}

void CellTracers::Transport(const CellTracerWater& w, double P) {
    TracerFluxColumn col;
    col.n = n_;
    col.g = w.g;
    col.dz = w.dz;
    col.thetaOld = w.thetaOld;
    col.theta = w.theta;
    col.thetaSat = w.thetaSat;
    col.q = w.q;
    col.I = w.I;
    col.G = w.G;
    col.F = w.F;
    col.A = w.A;
    col.B = w.B;
    col.macro = w.macro;
    col.dt = w.dt;
    // water from the pack enters soil layer 1 with the pack's tracer; the surface water waits
    col.P = packFeeds_ ? 0.0 : P;
    col.groundwaterActive = s_.groundwaterActive;
    col.columnDepth = w.hgeo0 - w.hgeoN;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const CellTracerSettings::Tracer& x = s_.tracers[u];
        col.aquiferThickness = aquifer_;
        TracerKind kind{x.evaporating, x.maxConc, decay_[u]};
        double* v = v_[u];
        const double surface = v[0];
        if (packFeeds_) v[0] = packToSoil_[u];
        const TracerFluxResult res = LimitFluxesAndTracers(col, kind, v, cgw_[u], cRiver_[u], work_);
        if (packFeeds_) {
            // an amount the cap held back stays in the pack (its decay is the snow model's)
            if (!x.evaporating) pack_[u] += kind.decay > 0 ? v[0] / kind.decay : 0.0;
            v[0] = surface * kind.decay;
            packToSoil_[u] = 0;
        }
        qiTracer_[u] += res.interflow.tracer;
        qiWater_[u] += res.interflow.water;
        // with the groundwater model the baseflow of the cell is its exfiltration into the rivers
        const TracerOutflow& base = s_.groundwaterActive ? res.exfiltration : res.baseflow;
        qbTracer_[u] += base.tracer;
        qbWater_[u] += base.water;
    }
    packFeeds_ = false;
}

void CellTracers::DirectRunoff(double direct, bool ponding, double pondLeft) {
    const double water = direct > 0 ? direct : 0.0;
    qdWater_ += water;
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const CellTracerSettings::Tracer& x = s_.tracers[u];
        double& v0 = v_[u][0];
        if (x.evaporating) {
            // the runoff has the surface water's concentration
            qdTracer_[u] += water * v0;
            continue;
        }
        double m = 0;
        if (water > 0) {
            // the share of the pond that runs off, or all the surface water without a pond
            const double share = ponding ? (pondLeft > 0 ? std::min(water / pondLeft, 1.0) : 0.0) : 1.0;
            m = share * v0;
            if (x.maxConc > 0) m = std::min(m, x.maxConc * water);
            m = std::max(m, 0.0);
            v0 -= m;
        }
        qdTracer_[u] += m;
    }
}

void CellTracers::Store(int r, int c) {
    const std::size_t cell = s_.CellIndex(r, c);
    for (int t = 1; t <= T_; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const CellTracerSettings::Tracer& x = s_.tracers[u];
        const double* v = v_[u];
        double* stored = x.storage[r][c];
        for (int l = 0; l <= n_; ++l) stored[l] = v[l];
        // the aquifer below the column mixed with the layers from the table down: its concentration
        // goes back to the groundwater's top layer, or the mixing would make or lose tracer there
        if (s_.groundwaterActive && x.groundwater && x.groundwater[r][c] != s_.nodata) x.groundwater[r][c] = cgw_[u];
        // amounts are summed over the call, concentrations weighted with their water
        if (x.qd) x.qd[r][c] = x.evaporating ? (qdWater_ > 0 ? qdTracer_[u] / qdWater_ : 0.0) : qdTracer_[u];
        if (x.qi) x.qi[r][c] = x.evaporating ? (qiWater_[u] > 0 ? qiTracer_[u] / qiWater_[u] : 0.0) : qiTracer_[u];
        if (x.baseConc) {
            const double wb = qbWater_[u];
            x.baseConc[cell] = wb > 0 ? qbTracer_[u] / wb : 0.0;
            x.baseWater[cell] = wb > 0 ? wb : 0.0;
        }
    }
}

}  // namespace teval::unsatzone
