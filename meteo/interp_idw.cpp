// Inverse-distance weighting and the rotation of the anisotropy frame.
#include <cmath>

#include "meteo/interp_kernels.h"

namespace teval::meteo {

int IdwWeightCode(double weight) {
    const double code = std::floor(1000 * weight);
    // a weight far outside the usual range keeps the general power weighting
    if (!(code > -2.0e9 && code < 2.0e9)) return -1;
    return static_cast<int>(code);
}

IdwWeighting IdwWeighting::From(double weight, double storedMaxDistance) {
    IdwWeighting w;
    w.Code = IdwWeightCode(weight);
    w.Power = weight;
    if (w.Code == 2000) {
        w.Kind = IdwKind::Squared;
        // the section squares the limit only for a weight of exactly 2
        w.Limit = weight == 2.0 ? storedMaxDistance : storedMaxDistance * storedMaxDistance;
    } else {
        w.Kind = w.Code == 1000 ? IdwKind::Plain : IdwKind::Power;
        w.Limit = storedMaxDistance;
    }
    return w;
}

namespace {

// The weight of a squared distance q (0 counted as 1) for each kind; the cell loop's cached weights
// and the direct sum share these, so both give the same bits.
template <typename Visit>
decltype(auto) WithWeight(const IdwWeighting& w, Visit visit) {
    const double limit = w.Limit;
    switch (w.Kind) {
        case IdwKind::Squared:
            return visit([limit](double q) { return q <= limit ? 1.0 / q : 0.0; });
        case IdwKind::Plain:
            return visit([limit](double q) {
                const double d = std::sqrt(q);
                return d <= limit ? 1.0 / d : 0.0;
            });
        case IdwKind::Power:
        default: {
            const double power = -w.Power;
            return visit([limit, power](double q) {
                const double d = std::sqrt(q);
                return d <= limit ? std::pow(d, power) : 0.0;
            });
        }
    }
}

template <typename Weight>
inline double WeightAt(const double* xs, const double* ys, int k, double ratio, double x, double y, Weight weight) {
    const double dx = (xs[k] - x) * ratio;
    const double dy = ys[k] - y;
    const double q = dx * dx + dy * dy;
    return weight(q == 0 ? 1.0 : q);
}

// One loop per weighting keeps the branch on the kind out of the station loop. A station beyond the
// limit adds 0 to both sums, so the sums need no second pass over the weights.
template <typename Weight>
double Accumulate(const double* xs, const double* ys, const double* vs, int count, double ratio, double x, double y,
                  double missing, Weight weight) {
    double sum = 0, weighted = 0;
    for (int k = 0; k < count; ++k) {
        const double g = WeightAt(xs, ys, k, ratio, x, y, weight);
        sum += g;
        weighted += g * vs[k];
    }
    return sum == 0 ? missing : weighted / sum;
}

}  // namespace

double InverseDistance(const double* xs, const double* ys, const double* vs, int count, const IdwWeighting& w,
                       double ratio, double x, double y, double missing) {
    if (count < 1) return missing;
    return WithWeight(w, [&](auto weight) { return Accumulate(xs, ys, vs, count, ratio, x, y, missing, weight); });
}

double InverseDistanceWeights(const double* xs, const double* ys, int count, const IdwWeighting& w, double ratio,
                              double x, double y, double* weights) {
    return WithWeight(w, [&](auto weight) {
        double sum = 0;
        for (int k = 0; k < count; ++k) {
            weights[k] = WeightAt(xs, ys, k, ratio, x, y, weight);
            sum += weights[k];
        }
        return sum;
    });
}

void RotatePoint(double p, double q, double x0, double y0, double slope, double& rx, double& ry) {
    const double dx = p - x0;
    const double dy = q - y0;
    const double r = std::sqrt(dx * dx + dy * dy);
    double theta;
    if (dx == 0)
        theta = dy > 0 ? kGeometryHalfPi : -kGeometryHalfPi;
    else
        theta = std::atan2(dy, dx);
    rx = x0 + r * std::cos(theta - slope);
    ry = y0 + r * std::sin(theta - slope);
}

}  // namespace teval::meteo
