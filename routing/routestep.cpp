// One time step of a routing description: withdrawals and river infiltration, grouped tributaries,
// every channel through its sub-channels (translation with a discharge-dependent delay, then the
// linear storages of main channel and flood plain) to the outlet, and the elements at the outlet.
#include <algorithm>
#include <cmath>

#include "framework/zonerecord.h"
#include "routing/routingclass.h"
#include "setup/tracerini.h"

using teval::routing::Channel;
using teval::routing::ChannelTable;

namespace {
// Water held by a linear storage whose outflow is out, with factor k per step: the
// scheme out = k out' + (1 - k) x keeps k/(1 - k) out in store.
double Stored(double k, double out) { return k < 1 ? k / (1 - k) * out : 0.0; }
}  // namespace

double routingclass::MixConcentrations(double a, double b, double c, double d) {
    const double w = std::fabs(c) + std::fabs(d);
    return w == 0 ? 0.0 : (a * std::fabs(c) + b * std::fabs(d)) / w;
}

double routingclass::MaxOverSubintervals(const std::vector<double>& a) const {
    if (subIntervals_ <= 1 || a.size() < 3) return a.size() > 1 ? a[1] : 0.0;
    const std::size_t last = std::min(a.size() - 1, static_cast<std::size_t>(subIntervals_));
    return *std::max_element(a.begin() + 1, a.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

int routingclass::InflowIndexOf(int m) const {
    const Channel& c = channels_[static_cast<std::size_t>(m)];
    return m > counts_.ol + counts_.sumtrib ? subbasinCount_ + c.code : FlowIndexOf(c.code);
}

bool routingclass::ObservedValue(int i, double& value) const {
    if (useObserved_ != 1 || i < 1 || i > subbasinCount_ || !observedColumn_ || !observedRows_) return false;
    if (i >= static_cast<int>(observedColumn_->size()) || observedRows_->size() <= kCurrentObservedRow) return false;
    const int col = (*observedColumn_)[static_cast<std::size_t>(i)];
    const std::vector<double>& row = (*observedRows_)[kCurrentObservedRow];
    if (col <= 0 || col >= static_cast<int>(row.size()) || !(row[static_cast<std::size_t>(col)] > nodata)) return false;
    value = row[static_cast<std::size_t>(col)];
    if (observedDepth_ && i < static_cast<int>(observedDepth_->size())) value *= (*observedDepth_)[static_cast<std::size_t>(i)];
    return true;
}

void routingclass::EnsureOutletArrays(int subIntervals) {
    const std::size_t T = static_cast<std::size_t>(tracerCount_) + 1;
    if (subIntervals_ < 1) subIntervals_ = subIntervals;
    SizeOutletArrays(subIntervals_, "error allocating memory for flow-arrays");
    abstractionValues_.assign(T, 0.0);
    subChannelDecay_.assign(T, 1.0);
    balances_.assign(static_cast<std::size_t>(ChannelCount()) + 1,
                     ChannelBalance{std::vector<double>(T, 0.0), std::vector<double>(T, 0.0),
                                    std::vector<double>(T, 0.0)});
}

void routingclass::RouteStep(const ModelDate& date) {
    if (!flows_ || outletSum_.empty()) return;
    const bool dated = date.month >= 1;
    const int O = subIntervals_;
    const int T = tracerCount_;
    auto& sif = flows_->subIntervalFlow;
    auto& rf = flows_->routedFlow;
    const int own = FlowIndexOf(code_);
    if (own < 1) return;
    const std::size_t o = static_cast<std::size_t>(own);
    const int grouped = counts_.ol + counts_.sumtrib;

    // 1. the irrigation's river withdrawal, once per reach and step
    if (irrigationTable_ && dated && maxirrig_) {
        for (int m = 1; m <= grouped; ++m) {
            const Channel& c = channels_[static_cast<std::size_t>(m)];
            auto withdraw = [&](int j) {
                if (j < 1 || maxirrig_[0][j] != 0) return;
                for (int t = 0; t <= T; ++t) maxirrig_[t][j] = sif[static_cast<std::size_t>(t)][1][static_cast<std::size_t>(j)];
                TakeFromReach(j, irrigationTable_[j].sx);
            };
            for (int member : c.members) withdraw(FlowIndexOf(member));
            withdraw(FlowIndexOf(c.code));
        }
    }
    // what a reach owes from the steps before is taken from its inflow also in a step that draws
    // nothing from it
    if (dated) {
        for (int m = 1; m <= grouped; ++m) {
            const Channel& c = channels_[static_cast<std::size_t>(m)];
            auto repay = [&](int j) {
                const std::size_t jj = static_cast<std::size_t>(j);
                if (j >= 1 && flows_->debt[jj] > 0 && !flows_->withdrawn[jj]) TakeFromReach(j, 0);
            };
            for (int member : c.members) repay(FlowIndexOf(member));
            repay(FlowIndexOf(c.code));
        }
    }

    // 2. the outlet starts with the description's own runoff
    for (int k = 1; k <= O; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        outletSum_[0][kk] = sif[0][kk][o] * channels_[0].areaShare;
        for (int t = 1; t <= T; ++t) outletSum_[static_cast<std::size_t>(t)][kk] = sif[static_cast<std::size_t>(t)][kk][o];
    }

    // 3. the channels
    for (int m = 1; m <= ChannelCount(); ++m) RouteChannel(m, dated);

    // 4. the outlet's flow of the step
    double total = 0;
    for (int k = 1; k <= O; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        for (int t = 0; t <= T; ++t) sif[static_cast<std::size_t>(t)][kk][o] = outletSum_[static_cast<std::size_t>(t)][kk];
        total += outletSum_[0][kk];
    }
    rf[0][o] = total / O;
    for (int t = 1; t <= T; ++t) {
        double c = 0;
        if (total > 0)
            for (int k = 1; k <= O; ++k)
                c += outletSum_[0][static_cast<std::size_t>(k)] / total * outletSum_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
        rf[static_cast<std::size_t>(t)][o] = c;
    }

    // 5. the irrigation's limit at the outlet and its withdrawal there; a record or a subbasin without
    //    area takes nothing (no division by 0). The irrigation has applied what the limit of the step
    //    before allowed: where the outlet's flow has fallen below that since, the outlet gives what
    //    reached it and owes the rest, which the outflow after the abstractions and reservoirs and the
    //    next steps give.
    double asked = 0;
    if (irrigationTable_ && dated && maxirrig_ && maxirrig_[0][own] == 0 && abfrel_) {
        const double a = abfrel_->RelativeArea[o];
        const double r = irrigationTable_[own].rel;
        const double w = irrigationTable_[own].sx;
        if (a > 0 && r > 0) {
            maxirrig_[0][own] = a / r * rf[0][o] / areaFactor_;
            for (int t = 1; t <= T; ++t) maxirrig_[t][own] = rf[static_cast<std::size_t>(t)][o];
            asked = areaFactor_ * r / a * w;
        }
    }
    if (dated && (asked != 0 || flows_->debt[o] > 0)) TakeAtOutlet(o, asked);

    // 6.-7. abstractions and reservoirs
    RouteOutletElements(own, dated, date);
}

double routingclass::TakeFromSubIntervals(std::size_t g, double want) {
    std::vector<std::vector<double>>& q = flows_->subIntervalFlow[0];
    const int O = subIntervals_;
    if (O < 1) return want > 0 ? want : 0.0;
    double lowest = q[1][g];
    for (int k = 2; k <= O; ++k) lowest = std::min(lowest, q[static_cast<std::size_t>(k)][g]);
    if (want <= lowest) {
        for (int k = 1; k <= O; ++k) q[static_cast<std::size_t>(k)][g] -= want;
        return 0;
    }
    // the same from every sub-interval as far as it holds water, then what is missing in proportion
    // to what is left; a sub-interval without water gives none
    double taken = 0, left = 0;
    for (int k = 1; k <= O; ++k) {
        double& v = q[static_cast<std::size_t>(k)][g];
        const double t = v > 0 ? std::min(v, want) : 0.0;
        v -= t;
        taken += t;
        if (v > 0) left += v;
    }
    double missing = want - taken / O;
    left /= O;
    if (missing > 0 && left > 0) {
        const bool all = missing >= left;
        const double keep = all ? 0.0 : 1 - missing / left;
        for (int k = 1; k <= O; ++k) {
            double& v = q[static_cast<std::size_t>(k)][g];
            if (v > 0) v *= keep;
        }
        missing = all ? missing - left : 0.0;
    }
    return missing > 0 ? missing : 0.0;
}

void routingclass::TakeAtOutlet(std::size_t o, double more) {
    double& owed = flows_->debt[o];
    const double asked = owed + more;
    owed = TakeFromSubIntervals(o, asked);
    double& routed = flows_->routedFlow[0][o];
    if (owed == 0) {
        routed -= asked;
    } else {
        double sum = 0;
        for (int k = 1; k <= subIntervals_; ++k) sum += flows_->subIntervalFlow[0][static_cast<std::size_t>(k)][o];
        routed = subIntervals_ > 0 ? sum / subIntervals_ : 0.0;
    }
}

void routingclass::TakeFromReach(int j, double mm) {
    auto& sif = flows_->subIntervalFlow;
    const std::size_t jj = static_cast<std::size_t>(j);
    double& owed = flows_->debt[jj];
    owed = TakeFromSubIntervals(jj, owed + mm);
    double entered = 0;
    for (int k = 1; k <= subIntervals_; ++k) entered += sif[0][static_cast<std::size_t>(k)][jj];
    flows_->withdrawn[jj] = 1;
    flows_->afterWithdrawal[jj] = subIntervals_ > 0 ? entered / subIntervals_ : 0.0;
}

void routingclass::RouteChannel(int m, bool dated) {
    const std::size_t mm = static_cast<std::size_t>(m);
    Channel& c = channels_[mm];
    const int O = subIntervals_;
    const int T = tracerCount_;
    auto& sif = flows_->subIntervalFlow;
    auto& rf = flows_->routedFlow;
    const int ol = counts_.ol, grouped = ol + counts_.sumtrib;
    const bool inflow = m > grouped;
    const bool sumtrib = m > ol && !inflow;
    const int g = InflowIndexOf(m);
    if (g < 1) return;
    const std::size_t gg = static_cast<std::size_t>(g);
    ChannelBalance& bal = balances_[mm];
    for (std::vector<double>* v : {&bal.inflow, &bal.outflow, &bal.decayed})
        std::fill(v->begin(), v->end(), 0.0);

    // b. the river infiltration of the step, taken from the reach (m3/s into mm in the record)
    if (!inflow && dated && riverflowTable_) {
        auto infiltrate = [&](int j) {
            if (j < 1) return;
            RiverExchangeRecord& rec = riverflowTable_[j];
            if (!(rec.catchmentArea > 0)) return;
            // the soil leaves the step's infiltration, summed over the processes, as m3/s
            rec.infiltrationSubstep = DischargeToMm(rec.infiltrationSubstep, rec.catchmentArea, dt_);
            TakeFromReach(j, rec.infiltrationSubstep);
        };
        for (int member : c.members) infiltrate(FlowIndexOf(member));
        infiltrate(g);
    }

    // c. an internal inflow: its abstraction left m3/s in the slot
    if (inflow && inflowModes_[mm - static_cast<std::size_t>(grouped)] == kInflowIntern) {
        const double q = DischargeToMm(rf[0][gg], c.area, dt_);
        for (int k = 1; k <= O; ++k) sif[0][static_cast<std::size_t>(k)][gg] = q;
        for (int t = 0; t <= T; ++t) rf[static_cast<std::size_t>(t)][gg] = sif[static_cast<std::size_t>(t)][1][gg];
    }

    // d. a tributary group: its members and first code mixed by area, a group without water carries
    //    no concentration
    double groupWeight = 0;
    if (sumtrib) {
        const std::vector<double>& rel = abfrel_->RelativeArea;
        const std::vector<double>& factor = abfrel_->Factor;
        for (int k = 1; k <= O; ++k) {
            const std::size_t kk = static_cast<std::size_t>(k);
            double sw = 0, swq = 0;
            auto water = [&](int i) {
                double q = 0;
                return ObservedValue(i, q) ? q : sif[0][kk][static_cast<std::size_t>(i)];
            };
            auto weight = [&](int i) {
                const std::size_t ii = static_cast<std::size_t>(i);
                return factor[ii] != 0 ? rel[ii] / factor[ii] : 0.0;
            };
            auto visit = [&](auto&& f) {
                for (int member : c.members)
                    if (int i = FlowIndexOf(member)) f(i);
                f(g);
            };
            visit([&](int i) {
                sw += weight(i);
                swq += weight(i) * water(i);
            });
            for (int t = 1; t <= T; ++t) {
                double load = 0;
                visit([&](int i) { load += weight(i) * water(i) * sif[static_cast<std::size_t>(t)][kk][static_cast<std::size_t>(i)]; });
                channelInflow_[static_cast<std::size_t>(t)][kk] = swq != 0 ? load / swq : 0.0;
            }
            sif[0][kk][gg] = sw > 0 ? swq / sw : 0.0;
            for (int t = 1; t <= T; ++t) sif[static_cast<std::size_t>(t)][kk][gg] = channelInflow_[static_cast<std::size_t>(t)][kk];
            groupWeight = sw;
        }
    }

    // e. the channel's inflow: the observed discharge of a tributary where there is one
    double observed = 0;
    const bool useObservedWater = m <= ol && ObservedValue(g, observed);
    for (int k = 1; k <= O; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        for (int t = 0; t <= T; ++t) channelInflow_[static_cast<std::size_t>(t)][kk] = sif[static_cast<std::size_t>(t)][kk][gg];
        if (useObservedWater) channelInflow_[0][kk] = observed;
        bal.inflow[0] += channelInflow_[0][kk];
        for (int t = 1; t <= T; ++t) bal.inflow[static_cast<std::size_t>(t)] += channelInflow_[0][kk] * channelInflow_[static_cast<std::size_t>(t)][kk];
    }

    // f. a channel joined to its outlet's lake by a hydraulic connection passes at once; the flag
    //    belongs to the channel's subbasin code, and inflows are never bypassed
    bool bypass = false;
    if (!inflow && connectionFlags_) {
        const auto it = connectionFlags_->find(c.code);
        bypass = it != connectionFlags_->end() && it->second != 0;
    }
    if (bypass) {
        auto& cs = flows_->channelStorage;
        for (int t = 0; t <= T; ++t)
            for (int k = 1; k <= O; ++k)
                cs[static_cast<std::size_t>(t)][gg][static_cast<std::size_t>(k)] = sif[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)][gg];
    } else {
        // g. the sub-channels from the most upstream one down
        for (int s = static_cast<int>(c.table.subChannelCount); s >= 1; --s) RouteSubChannel(m, s, g);
    }
    for (int k = 1; k <= O; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        bal.outflow[0] += channelInflow_[0][kk];
        for (int t = 1; t <= T; ++t) bal.outflow[static_cast<std::size_t>(t)] += channelInflow_[0][kk] * channelInflow_[static_cast<std::size_t>(t)][kk];
    }

    // h. into the outlet, over the outlet's area
    const std::size_t own = static_cast<std::size_t>(FlowIndexOf(code_));
    for (int k = 1; k <= O; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        const double X = outletSum_[0][kk];
        const double q = channelInflow_[0][kk];
        double V = 0;
        if (inflow) {
            V = basinArea_ > 0 ? q * c.area / basinArea_ * areaFactor_ : 0.0;
        } else if (sumtrib) {
            const double a = abfrel_->RelativeArea[own];
            V = a > 0 ? q * areaFactor_ / a * groupWeight : 0.0;
        } else {
            const double factor = abfrel_->Factor[gg];
            V = factor != 0 ? c.areaShare / factor * q : 0.0;
        }
        for (int t = 1; t <= T; ++t) {
            double& sum = outletSum_[static_cast<std::size_t>(t)][kk];
            sum = MixConcentrations(sum, channelInflow_[static_cast<std::size_t>(t)][kk], X, V);
        }
        outletSum_[0][kk] = X + V;
    }
}

void routingclass::RouteSubChannel(int m, int s, int g) {
    Channel& c = channels_[static_cast<std::size_t>(m)];
    ChannelTable& tb = c.table;
    ChannelBalance& bal = balances_[static_cast<std::size_t>(m)];
    auto& cs = flows_->channelStorage;
    const std::size_t gg = static_cast<std::size_t>(g);
    const int O = subIntervals_;
    const int T = tracerCount_;
    const int EPS = tb.blockLength;
    std::vector<double>& water = cs[0][gg];
    const std::size_t ss = static_cast<std::size_t>(s);

    // 1.-2. the row of the inflow gives the delay; tracers decay over it
    const int r = GetTableIndex(m, MaxOverSubintervals(channelInflow_[0]));
    const int d = tb.delay[static_cast<std::size_t>(r)];
    for (int t = 1; t <= T; ++t) {
        const TracerInfo& info = (*tracerTable_)[static_cast<std::size_t>(t)];
        double f = 1;  // a tracer that does not decay keeps its concentration
        if (info.radioactive == 1)
            f = info.half_time > 0 ? std::exp(-(d * dt_ / O / 60 / 24) / (info.half_time * 1.442695041111)) : 0.0;
        subChannelDecay_[static_cast<std::size_t>(t)] = f;
    }

    // 3.-5. entry position. When the delay changes, the water held in the translation takes the new
    //    delay: it is spread over or gathered into the positions before the entry, in its order and
    //    with its volume and tracer load (with a delay of 0 it joins the entry). A channel that held
    //    nothing bridges the gap before a longer delay with the smaller of the last value and the new
    //    inflow, shared with the inflow's own positions so that no water is made.
    const int base = O + (s - 1) * EPS;
    const int W = base + d + 1;
    const int top = W + O - 1;
    const int held = HeldPositions(tb, s);
    double scale = 1;
    if (held > 0 && held != d) {
        Regroup(gg, base + 1, held, d > 0 ? base + 1 : W, d > 0 ? d : O);
    } else if (held == 0 && d > 0) {
        double entering = 0;
        for (int k = 1; k <= O; ++k) entering += channelInflow_[0][static_cast<std::size_t>(k)];
        const double w = std::min(water[static_cast<std::size_t>(base)], channelInflow_[0][1]);
        const bool bridged = w > 0 && entering > 0;
        if (bridged) scale = entering / (entering + d * w);
        for (int p = base + 1; p < W; ++p) water[static_cast<std::size_t>(p)] = bridged ? w * scale : 0.0;
        // the bridge is water that entered: it carries the inflow's mean concentration
        for (int t = 1; t <= T; ++t) {
            const std::vector<double>& cin = channelInflow_[static_cast<std::size_t>(t)];
            double load = 0;
            for (int k = 1; k <= O; ++k) load += channelInflow_[0][static_cast<std::size_t>(k)] * cin[static_cast<std::size_t>(k)];
            std::vector<double>& conc = cs[static_cast<std::size_t>(t)][gg];
            std::fill(conc.begin() + base + 1, conc.begin() + W, entering > 0 ? load / entering : cin[1]);
        }
    }
    // the inflow enters behind the water held (onto it when the delay fell to 0)
    const bool onto = held > 0 && d == 0;
    for (int p = W; p <= top; ++p) {
        const std::size_t pp = static_cast<std::size_t>(p);
        const std::size_t k = static_cast<std::size_t>(p - W + 1);
        const double entered = channelInflow_[0][k] * scale;
        const double there = onto ? water[pp] : 0.0;
        for (int t = 1; t <= T; ++t) {
            double& conc = cs[static_cast<std::size_t>(t)][gg][pp];
            const double cin = channelInflow_[static_cast<std::size_t>(t)][k];
            conc = onto ? MixConcentrations(conc, cin, there, entered) : cin;
        }
        water[pp] = there + entered;
    }

    // 6. everything moves one step (O positions) down the block
    const std::size_t lo = static_cast<std::size_t>((s - 1) * EPS + 1);
    const std::size_t hi = static_cast<std::size_t>(s * EPS);
    for (int t = 0; t <= T; ++t) {
        std::vector<double>& v = cs[static_cast<std::size_t>(t)][gg];
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(lo) + O, v.begin() + static_cast<std::ptrdiff_t>(hi) + O + 1,
                  v.begin() + static_cast<std::ptrdiff_t>(lo));
        if (t == 0) continue;
        const double f = subChannelDecay_[static_cast<std::size_t>(t)];
        if (f == 1) continue;
        for (std::size_t p = lo; p <= hi; ++p) {
            if (p < static_cast<std::size_t>(W)) bal.decayed[static_cast<std::size_t>(t)] += water[p] * v[p] * (1 - f);
            v[p] *= f;
        }
    }
    // 7.
    tb.lastPosition[ss] = W - 1;

    // 8. main channel and flood plain, each its own linear storage per sub-interval; the water and
    //    the load that enter mix with the content by amount
    const std::size_t x0 = lo - 1;
    double largest = water[x0 + 1];
    for (int k = 2; k <= O; ++k) largest = std::max(largest, water[x0 + static_cast<std::size_t>(k)]);
    const double f = tb.floodShare[static_cast<std::size_t>(GetTableIndex(m, largest))];
    const double km = c.recessionMain, kf = c.recessionFlood;
    std::vector<double>& Qaus = tb.Qaus[ss];
    std::vector<double>& QausFlood = tb.QausFlood[ss];
    for (int k = 1; k <= O; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        const double x = water[x0 + kk];
        const double mainBefore = Qaus[kk] - QausFlood[kk], floodBefore = QausFlood[kk];
        const double intoMain = (1 - f) * x, intoFlood = f * x;
        const double main = km * mainBefore + (1 - km) * intoMain;
        const double flood = kf * floodBefore + (1 - kf) * intoFlood;
        for (int t = 1; t <= T; ++t) {
            const std::size_t tt = static_cast<std::size_t>(t);
            const double keep = stepDecay_ && tt < stepDecay_->size() ? (*stepDecay_)[tt] : 1.0;
            const double cx = cs[tt][gg][x0 + kk];
            double& cm = tb.concMain[ss][tt][kk];
            double& cf = tb.concFlood[ss][tt][kk];
            const double sm = Stored(km, mainBefore), sf = Stored(kf, floodBefore);
            bal.decayed[tt] += (sm * cm + sf * cf) * (1 - keep);
            cm = MixConcentrations(cm * keep, cx, sm, intoMain);
            cf = MixConcentrations(cf * keep, cx, sf, intoFlood);
            channelInflow_[tt][kk] = MixConcentrations(cm, cf, main, flood);
        }
        Qaus[kk] = main + flood;
        QausFlood[kk] = flood;
        channelInflow_[0][kk] = main + flood;
    }
    tb.qvzuq[ss] = f;
}

int routingclass::HeldPositions(const ChannelTable& tb, int s) const {
    const int base = subIntervals_ + (s - 1) * tb.blockLength;
    return std::min(std::max(0, tb.lastPosition[static_cast<std::size_t>(s)] - base), tb.blockLength - subIntervals_);
}

void routingclass::Regroup(std::size_t g, int from, int count, int to, int slots) {
    // on a line of count * slots units, old position k covers [k slots, (k+1) slots) and new position
    // j covers [j count, (j+1) count): each new position takes the shares of the old ones it
    // overlaps, so the water keeps its sum and its order, and the tracers their load
    auto& cs = flows_->channelStorage;
    const int T = tracerCount_;
    const std::size_t n = static_cast<std::size_t>(count);
    regroupScratch_.assign(static_cast<std::size_t>(T + 1) * n, 0.0);
    for (int t = 0; t <= T; ++t)
        std::copy(cs[static_cast<std::size_t>(t)][g].begin() + from, cs[static_cast<std::size_t>(t)][g].begin() + from + count,
                  regroupScratch_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t) * n));
    auto old = [&](int t, long long k) { return regroupScratch_[static_cast<std::size_t>(t) * n + static_cast<std::size_t>(k)]; };
    const long long a = slots, b = count;
    long long first = 0;
    for (long long j = 0; j < slots; ++j) {
        const long long lo = j * b, hi = (j + 1) * b;
        while ((first + 1) * a <= lo) ++first;
        auto share = [&](long long k) { return static_cast<double>(std::min((k + 1) * a, hi) - std::max(k * a, lo)) / a; };
        double w = 0, weight = 0;
        for (long long k = first; k < b && k * a < hi; ++k) {
            w += old(0, k) * share(k);
            weight += std::fabs(old(0, k) * share(k));
        }
        const std::size_t p = static_cast<std::size_t>(to + j);
        for (int t = 1; t <= T; ++t) {
            double load = 0;
            for (long long k = first; k < b && k * a < hi; ++k) load += std::fabs(old(0, k) * share(k)) * old(t, k);
            cs[static_cast<std::size_t>(t)][g][p] = weight > 0 ? load / weight : old(t, first);
        }
        cs[0][g][p] = w;
    }
}

void routingclass::RouteOutletElements(int own, bool dated, const ModelDate& date) {
    abstractionSum_ = 0;
    if (abstractions_.empty() && reservoirs_.empty()) return;
    const int O = subIntervals_;
    const int T = tracerCount_;
    auto& sif = flows_->subIntervalFlow;
    auto& rf = flows_->routedFlow;
    const std::size_t o = static_cast<std::size_t>(own);
    const double outletArea = basinArea_ / areaFactor_;
    const bool irrigated = irrigationTable_ && dated && maxirrigFromReservoirs_;
    // the irrigation's share of the reservoirs and their limit are depths over the subbasin's own
    // area, as its cells book them; the outlet's depths refer to its whole catchment
    const double toOutlet = SubbasinToOutlet(o);
    const double irrigationVolume =
        irrigated ? dt_ * 60 * MmToDischarge(maxirrigFromReservoirs_[0][own] * toOutlet, outletArea, dt_) : 0.0;
    std::vector<double>& values = abstractionValues_;
    // the slot of an internal inflow receives the abstracted discharge, with the concentrations the
    // outlet's flow had before the reservoirs; an inflow routed before this description takes both
    // from routedFlow in the next step
    auto feedSlot = [&](int code, double q, auto concentration) {
        const std::size_t slot = static_cast<std::size_t>(subbasinCount_ + code);
        if (slot >= rf[0].size() || slot >= sif[0][1].size()) return;
        for (int k = 1; k <= O; ++k) {
            sif[0][static_cast<std::size_t>(k)][slot] = q;
            for (int t = 1; t <= T; ++t)
                sif[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)][slot] = concentration(t);
        }
        rf[0][slot] = q;
        for (int t = 1; t <= T; ++t) rf[static_cast<std::size_t>(t)][slot] = concentration(t);
    };

    // 6. abstractions. Fed by a reservoir, an abstraction's row and slot wait for the reservoir's
    //    balance: it starts from what the lake's cells hold after this step's vertical exchange and may
    //    give less than was worked out here. The concentrations are those before the balance: the
    //    reservoir's for the rows, the outlet's flow's for the slots
    const std::size_t count = abstractions_.size();
    heldDischarge_.resize(count);
    heldRow_.resize(static_cast<std::size_t>(T) + 1);
    heldSlotConc_.resize(static_cast<std::size_t>(T) + 1);
    auto slotConcentration = [&](int t) { return heldSlotConc_[static_cast<std::size_t>(t)]; };
    // a dated step's row of abstraction l holds what it was given [m3/s]; its run's totals set that
    // against what it asked (m3/s), the conversions' rounding no shortfall
    tallies_.resize(count);
    auto book = [&](std::size_t l, const std::vector<double>& row, double asked) {
        abstractions_[l]->BufferOutputRow(date, row);
        AbstractionTally& tally = tallies_[l];
        tally.asked += asked * dt_ * 60;
        tally.given += row[0] * dt_ * 60;
        ++tally.steps;
        if (asked - row[0] > 1e-9 * asked) ++tally.shortSteps;
    };
    auto askedDischarge = [&](std::size_t l) { return MmToDischarge(abstractions_[l]->Asked(), outletArea, dt_); };
    if (count > 0) {
        availableWater_ = reservoirs_.empty()
                              ? rf[0][o]
                              : DischargeToMm((reservoirs_.back()->Volume() - irrigationVolume) / dt_ / 60, outletArea, dt_);
        for (int t = 1; t <= T; ++t) {
            const std::size_t tt = static_cast<std::size_t>(t);
            heldRow_[tt] = reservoirs_.empty() ? rf[tt][o] : reservoirs_.back()->Concentration(t);
            heldSlotConc_[tt] = rf[tt][o];
        }
        for (std::size_t l = 0; l < count; ++l) {
            OutletAbstraction& a = *abstractions_[l];
            if (a.Mode() == 8) continue;
            const double amount = a.ComputeAbstraction(rf, abstractionSum_, availableWater_, date);
            heldDischarge_[l] = MmToDischarge(amount, outletArea, dt_);
            if (!reservoirs_.empty()) continue;
            heldRow_[0] = heldDischarge_[l];
            if (dated) book(l, heldRow_, askedDischarge(l));
            rf[0][o] -= amount;
            for (int k = 1; k <= O; ++k) sif[0][static_cast<std::size_t>(k)][o] -= amount;
            if (a.Mode() == 3 || a.Mode() == 6) feedSlot(a.Code(), heldDischarge_[l], slotConcentration);
        }
    }
    // what the last reservoir gave its abstractions goes to them in their order, each at most its amount
    auto handOverHeld = [&](double given, double asked) {
        const double dts = dt_ * 60;
        double left = given;
        const bool cut = dated && given < asked;
        std::vector<double>& row = heldRow_;
        for (std::size_t l = 0; l < count; ++l) {
            OutletAbstraction& a = *abstractions_[l];
            if (a.Mode() == 8) continue;
            row[0] = heldDischarge_[l];
            if (cut) {
                const double volume = row[0] * dts;
                if (volume > left) row[0] = left > 0 ? left / dts : 0.0;
                left = std::max(0.0, left - volume);
            }
            if (dated) book(l, row, askedDischarge(l));
            if (a.Mode() == 3 || a.Mode() == 6) feedSlot(a.Code(), row[0], slotConcentration);
        }
        if (cut) abstractionSum_ = DischargeToMm(given / dts, outletArea, dt_);
    };

    // 7. reservoirs in series at the outlet; the abstractions fed by a reservoir take their water from
    //    the last one alone, as the other abstractions do: a reservoir before it would lose water that
    //    reaches no inflow
    std::vector<std::unique_ptr<OutletAbstraction>> none;
    double shortfall = 0;  // mm over the outlet's area
    for (std::size_t i = 0; i < reservoirs_.size(); ++i) {
        OutletReservoir& res = *reservoirs_[i];
        const bool last = i + 1 == reservoirs_.size();
        const double I = last && dated && irrigationTable_ ? irrigationVolume : 0.0;
        const double B = last && dated ? dt_ * 60 * MmToDischarge(abstractionSum_, outletArea, dt_) : 0.0;
        values[0] = MmToDischarge(rf[0][o], outletArea, dt_);
        for (int t = 1; t <= T; ++t) values[static_cast<std::size_t>(t)] = rf[static_cast<std::size_t>(t)][o];
        res.WaterBalance(*flows_, values, last ? abstractions_ : none, dt_, I, B, date);
        if (last) handOverHeld(res.AbstractionGiven(), B);
        for (std::size_t l = 0; last && l < count; ++l) {
            OutletAbstraction& a = *abstractions_[l];
            if (a.Mode() != 8) continue;
            values[0] = a.ReservoirRate();
            for (int t = 1; t <= T; ++t) values[static_cast<std::size_t>(t)] = res.Concentration(t);
            feedSlot(a.Code(), values[0], [&](int t) { return rf[static_cast<std::size_t>(t)][o]; });
            if (date.year > 0) book(l, values, a.Asked());
        }
        rf[0][o] = DischargeToMm(res.Outflow(), outletArea, dt_);
        for (int t = 1; t <= T; ++t) rf[static_cast<std::size_t>(t)][o] = res.Concentration(t);
        for (int t = 0; t <= T; ++t)
            for (int k = 1; k <= O; ++k)
                sif[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)][o] = rf[static_cast<std::size_t>(t)][o];
        if (dated) {
            if (last && maxirrigFromReservoirs_) {
                maxirrigFromReservoirs_[0][own] =
                    toOutlet > 0 ? DischargeToMm(res.Volume() / 60 / dt_, outletArea, dt_) / toOutlet : 0.0;
                for (int t = 1; t <= T; ++t) maxirrigFromReservoirs_[t][own] = res.Concentration(t);
            }
            res.BufferOutputRow(date);
        }
        // what the last reservoir could not give of the irrigation it was asked for the outlet owes
        if (last && I > res.IrrigationGiven())
            shortfall = DischargeToMm((I - res.IrrigationGiven()) / (dt_ * 60), outletArea, dt_);
    }
    // what the outlet owes leaves with the outflow after the elements, as far as it goes
    if (dated && (shortfall > 0 || flows_->debt[o] > 0)) TakeAtOutlet(o, shortfall);
}

double routingclass::SubbasinToOutlet(std::size_t o) const {
    if (!irrigationTable_ || !abfrel_) return 1;
    const double a = abfrel_->RelativeArea[o], r = irrigationTable_[o].rel;
    return a > 0 && r > 0 ? areaFactor_ * r / a : 0.0;
}

double routingclass::TranslationContent(int m, int t) const {
    const Channel& c = channels_[static_cast<std::size_t>(m)];
    const ChannelTable& tb = c.table;
    const int g = InflowIndexOf(m);
    if (!flows_ || g < 1) return 0;
    const std::vector<double>& water = flows_->channelStorage[0][static_cast<std::size_t>(g)];
    const std::vector<double>& conc = flows_->channelStorage[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
    double sum = 0;
    for (int s = 1; s <= static_cast<int>(tb.subChannelCount); ++s) {
        const int base = subIntervals_ + (s - 1) * tb.blockLength;
        for (int p = base + 1; p <= base + HeldPositions(tb, s); ++p)
            sum += t == 0 ? water[static_cast<std::size_t>(p)] : water[static_cast<std::size_t>(p)] * conc[static_cast<std::size_t>(p)];
    }
    return sum;
}

double routingclass::StorageContent(int m, int t) const {
    const Channel& c = channels_[static_cast<std::size_t>(m)];
    const ChannelTable& tb = c.table;
    double sum = 0;
    for (int s = 1; s <= static_cast<int>(tb.subChannelCount); ++s) {
        const std::size_t ss = static_cast<std::size_t>(s);
        for (int k = 1; k <= subIntervals_; ++k) {
            const std::size_t kk = static_cast<std::size_t>(k);
            const double main = Stored(c.recessionMain, tb.Qaus[ss][kk] - tb.QausFlood[ss][kk]);
            const double flood = Stored(c.recessionFlood, tb.QausFlood[ss][kk]);
            sum += t == 0 ? main + flood
                          : main * tb.concMain[ss][static_cast<std::size_t>(t)][kk] +
                                flood * tb.concFlood[ss][static_cast<std::size_t>(t)][kk];
        }
    }
    return sum;
}

void routingclass::CollectReservoirs(std::vector<OutletReservoir*>& list) const {
    for (const auto& r : reservoirs_) list.push_back(r.get());
}

void routingclass::FlushBuffers() {
    for (auto& a : abstractions_) a->FlushOutput();
    for (auto& r : reservoirs_) r->FlushOutput();
}
