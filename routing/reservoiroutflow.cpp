// A reservoir's operating rules and the outflow of its step: by the rule table, or through the
// channel to another lake, in sub-steps of dTmin seconds that also serve the abstractions the
// reservoir feeds.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/controlfile.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/zonalstatistic.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"

using teval::routing::ChooseColumn;
using teval::routing::ColumnActive;
using teval::routing::ColumnChoice;

namespace {
constexpr int kSectionMissing = 34;
constexpr int kConnectionError = 29;
constexpr int kDefinitionError = 35;
// a start this far above the top is no filling but a volume in another unit or a slip of digits
constexpr double kTopsAtMost = 10;
}  // namespace

void SP_class::ReadRules(ControlFileReader& file) {
    const std::string section = "[abstraction_rule_reservoir_" + std::to_string(code_) + "]";
    if (!teval::routing::FindRuleSection(file, section))
        ThrowFatal(msg_, "section " + section + " not found in control file", kSectionMissing);
    teval::routing::ReadRuleSection(file, msg_, section, code_, rules_, &connection_);
    CheckStartBelowTop();
}

void SP_class::CheckStartBelowTop() const {
    // with its lake the lake's table judges V0 (InitLake)
    if (lakeModel_) return;
    const double top = TopVolume(), v0 = state_[0];
    // the rule table's file may round the top's volume, which a user may copy as V0
    if (!(v0 > top * (1 + 1e-9))) return;
    std::string text;
    if (v0 > kTopsAtMost * top) {
        AppendFormatted(text,
                        "for reservoir %d: \"V0 =\" %.17g m3 lies more than %g times above %.17g m3, its top (the "
                        "largest volume of [abstraction_rule_reservoir_%d])",
                        code_, v0, kTopsAtMost, top, code_);
        ThrowFatal(msg_, text, kDefinitionError);
    }
    if (!msg_) return;
    AppendFormatted(text,
                    "WARNING: reservoir %d starts above its top without its lake: \"V0 =\" %.17g m3, top %.17g m3 "
                    "(the largest volume of [abstraction_rule_reservoir_%d]); the first step releases the "
                    "%.17g m3 above the top",
                    code_, v0, top, code_, v0 - top);
    *msg_ << text << "[end-entry]";
}

void SP_class::RegisterReservoir(ReservoirMap& map) {
    reservoirMap_ = &map;
    map.emplace(code_, Link());
}

void SP_class::RegisterConnectionFlag(ConnectionFlagMap& map) {
    connectionFlagMap_ = &map;
    map.emplace(subbasinCode_, connection_.present ? 1 : 0);
}

void SP_class::ResolveConnectionTarget() {
    target_ = nullptr;
    if (!connection_.present) return;
    if (reservoirMap_) {
        auto it = reservoirMap_->find(connection_.targetReservoir);
        if (it != reservoirMap_->end()) target_ = &it->second;
    }
    if (!target_)
        ThrowFatal(msg_,
                   "reading HydraulicConnection parameters for SP " + std::to_string(code_) + ": TargetReservoir " +
                       std::to_string(connection_.targetReservoir) + " is defined by no routing description",
                   kConnectionError);
}

double SP_class::TopVolume() const {
    const teval::routing::AbstractionRuleTable& t = rules_;
    if (t.rows < 1) return HUGE_VAL;
    const std::size_t n = static_cast<std::size_t>(t.rows);
    if (!t.flowIndexed) return t.key[n];
    // a flow-indexed table holds its volumes in the rule columns: its top is the same all year
    double top = -HUGE_VAL;
    for (int i = 1; i <= t.columns; ++i)
        for (std::size_t j = 1; j <= n; ++j) top = std::max(top, t.value[static_cast<std::size_t>(i)][j]);
    return top;
}

double SP_class::ComputeOutflow(const ChannelStorage* channelStorage, const AbstractionList* abstractions, int year,
                                int month, double Qin, double dt, double stepHours, int day, int hour, int minute) {
    const double dts = dt * 60;
    const std::size_t count = abstractions ? abstractions->size() : 0;
    auto fed = [&](std::size_t l) -> AL_class* {
        AL_class* al = (*abstractions)[l];
        return al && al->Mode() == kAbstractionFromReservoir ? al : nullptr;
    };
    if (!(dts > 0) || !(dTmin_ > 0)) {
        for (std::size_t l = 0; l < count; ++l)
            if (AL_class* al = fed(l)) {
                al->SetRate(0);
                al->SetAsked(0);
            }
        return 0;
    }
    // The sub-steps cover the whole step: full ones of dTmin (the step itself when dTmin is longer)
    // and what remains as a last, shorter one; seconds left uncovered would be water the reservoir
    // neither releases nor books.
    const double h = std::min(dTmin_, dts);
    std::int64_t full = static_cast<std::int64_t>(std::floor(dts / h));
    double rest = dts - static_cast<double>(full) * h;
    if (rest <= 1e-9 * h) {
        rest = 0;
    } else if (rest >= (1 - 1e-9) * h) {
        ++full;
        rest = 0;
    }
    const std::int64_t N = full + (rest > 0 ? 1 : 0);
    auto length = [&](std::int64_t k) { return k <= full ? h : rest; };
    // the time of the step after sub-step k against the time from its start on, as counts of equal
    // sub-steps where they are all equal
    auto remaining = [&](std::int64_t k, double& after, double& through) {
        if (rest == 0) {
            after = static_cast<double>(N - k);
            through = static_cast<double>(N - k + 1);
        } else {
            after = k < full ? static_cast<double>(full - k) * h + rest : k == full ? rest : 0.0;
            through = after + length(k);
        }
    };
    std::vector<double> runningSum(count, 0.0), askedSum(count, 0.0);
    // an abstraction's sub-step volume: never negative, added to what it took before; asked what its
    // rules gave before the volume cut it
    auto serve = [&](std::size_t l, double asked, double a) {
        a = std::max(a, 0.0);
        runningSum[l] = a + std::max(runningSum[l], 0.0);
        askedSum[l] = std::max(asked, 0.0) + askedSum[l];
    };
    double V = state_[0];
    double total = 0, last = 0;  // the sum of the full sub-steps' outflows, the shorter last one's
    auto book = [&](std::int64_t k, double Q) {
        if (k <= full)
            total += Q;
        else
            last = Q;
    };
    // A lake spills over its shore: what its inflow raises above the spill level leaves at once, and
    // what already stood above it leaves evenly over the rest of the step (so that a lake above its
    // spill level releases at least its inflow). Rules, caps and the connection only ever release
    // more. start: the volume at the start of sub-step k, withInflow: with the sub-step's inflow;
    // -inf when that stays at or below the spill level.
    const double spillVolume = lakeModel_ && table_.Count() > 0 ? VolumeFromLevel(SpillLevel()) : HUGE_VAL;
    auto spill = [&](double start, double withInflow, std::int64_t k) {
        if (!(withInflow > spillVolume)) return -HUGE_VAL;
        const double standing = std::max(0.0, start - spillVolume);
        double after = 0, through = 1;
        remaining(k, after, through);
        return (withInflow - spillVolume - standing * after / through) / length(k);
    };
    // Without its lake a reservoir has no shore to spill over: it holds no more than its top, and
    // what would rise above it leaves in the same sub-step, past any cap (what already stood above
    // it, from V0 or a state file, leaves in the first sub-step).
    const double top = lakeModel_ ? HUGE_VAL : TopVolume();
    auto keepBelowTop = [&](double withInflow, double Q, double len) {
        return withInflow - Q * len > top ? (withInflow - top) / len : Q;
    };

    if (connection_.present) {
        const double start = level_;
        double L = level_;
        const double T = target_ && target_->level ? *target_->level : L;
        const double A = wetArea_;
        const double B = connection_.bottom;
        for (std::int64_t k = 1; k <= N; ++k) {
            const double len = length(k);
            const double before = V;
            V += len * Qin;
            if (A > 0) L += len * Qin / A;
            // without its lake a reservoir has no level to drain by: it passes its inflow on to the target
            const double through = lakeModel_ ? teval::routing::ConnectionFlow(connection_, L, T) : 0.0;
            double Q = lakeModel_ ? std::max(through, spill(before, V, k)) : Qin;
            if (A > 0) {
                // the channel drains no lake below its bottom, also when this step's inflow has only
                // now raised the lake above it (a lake left at the bottom by the step before)
                const bool drained = Q > 0 && Q == through && L > B;
                L -= Q * len / A;
                if (L < B && (start > B || drained)) {
                    Q -= (B - L) * A / len;
                    L = B;
                }
            }
            // A flow computed from the level at the sub-step's start can take more than the lake holds
            // (a level far above the bottom drains it many times over in one sub-step): the sub-step
            // releases what the lake holds and leaves it empty. A deficit carried into the next
            // sub-steps would be taken from the outflow again in each of them, a negative outflow that
            // draws water back from the target.
            V -= Q * len;
            if (V < 0) {
                Q += V / len;
                V = 0;
                if (lakeModel_) L = LevelFromVolume(0);
            }
            book(k, Q);
            for (std::size_t l = 0; l < count; ++l) {
                AL_class* al = fed(l);
                if (!al) continue;
                double a = al->AbstractionByRules(channelStorage, year_, month_, day_, hour_, minute_, V) * len;
                a = std::max(a, 0.0);
                const double asked = a;
                V -= a;
                if (V < 0) {
                    a += V;
                    V = 0;
                    if (lakeModel_) L = LevelFromVolume(0);
                }
                serve(l, asked, a);
            }
        }
    } else {
        year_ = year;
        month_ = month;
        day_ = day;
        hour_ = hour;
        minute_ = minute;
        const teval::routing::AbstractionRuleTable& t = rules_;
        const ColumnChoice choice = ChooseColumn(t, teval::routing::RuleDayOfYear(day, month, year));
        const std::size_t i = static_cast<std::size_t>(choice.column);

        const int window = AverageWindow(dt);
        // what stands above the top leaves in the first sub-step: the average starts from the volume after it
        const double kept = std::min(V, top);
        volumeHistory_.push_back(kept);
        while (static_cast<int>(volumeHistory_.size()) > window) volumeHistory_.pop_front();
        double average = kept;
        if (volumeHistory_.size() > 1) {
            double sum = 0;
            for (double v : volumeHistory_) sum += v;
            average = sum / static_cast<double>(volumeHistory_.size());
        }
        const bool active = t.rows > 0 && ColumnActive(t, choice.column, year, month, day, hour, minute, stepHours,
                                                       subHourly_);
        const int n = t.rows;

        for (std::int64_t k = 1; k <= N; ++k) {
            const double len = length(k);
            const double Y = V + len * Qin;
            const double x = useRunningAvg_ > 1 ? average : Y;
            double Q = 0;
            if (n >= 1 && !t.flowIndexed && Y > t.key[static_cast<std::size_t>(n)])
                // above its last volume a reservoir without lake releases its inflow, a lake the
                // extension of the table
                Q = lakeModel_ ? teval::routing::ExtendAboveLastKey(t, choice, Y) : Qin;
            else if (active)
                Q = teval::routing::LookupInside(t, choice, x);
            if (n >= 1 && t.targetCap[i] > 0) Q = std::min(t.targetCap[i], Q);
            // a negative table value releases nothing rather than filling the reservoir
            Q = std::max({Q, 0.0, spill(V, Y, k)});
            Q = keepBelowTop(Y, Q, len);
            V = Y - Q * len;
            if (V < 0) Q += V / len;
            book(k, std::max(0.0, Q));
            for (std::size_t l = 0; l < count; ++l) {
                AL_class* al = fed(l);
                if (!al) continue;
                const double u = useRunningAvg_ > 1 ? average : V;
                double a = std::max(0.0, al->AbstractionByRules(channelStorage, year, month, day, hour, minute, u) * len);
                const double asked = a;
                V -= a;
                if (V < 0.9 * u) a -= 0.9 * u - V;
                serve(l, asked, a);
            }
        }
    }

    for (std::size_t l = 0; l < count; ++l)
        if (AL_class* al = fed(l)) {
            al->SetRate(runningSum[l] / dts);
            al->SetAsked(askedSum[l] / dts);
        }
    // the mean over the step: each sub-step's outflow weighted by its length
    if (rest == 0) return total / static_cast<double>(full);
    return (total * h + last * rest) / dts;
}
