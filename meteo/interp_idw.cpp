// Inverse-distance weighting and the rotation of the anisotropy frame.
#include <cmath>
#include <limits>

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

// How each kind turns a squared distance q (0 counted as 1) into a weight, whether q is in reach, and the
// weight relative to that of the nearest station in reach (squared distance q0). The cell loop's cached
// weights and the direct sum share these, so both give the same bits.
struct SquaredKernel {
    double limit;
    bool InReach(double q) const { return q <= limit; }
    double Weight(double q) const { return q <= limit ? 1.0 / q : 0.0; }
    double Relative(double q, double q0) const { return q <= limit ? q0 / q : 0.0; }
};
struct PlainKernel {
    double limit;
    bool InReach(double q) const { return std::sqrt(q) <= limit; }
    double Weight(double q) const {
        const double d = std::sqrt(q);
        return d <= limit ? 1.0 / d : 0.0;
    }
    double Relative(double q, double q0) const {
        const double d = std::sqrt(q);
        return d <= limit ? std::sqrt(q0) / d : 0.0;
    }
};
struct PowerKernel {
    double limit;
    double power;  // the weight's negative
    bool InReach(double q) const { return std::sqrt(q) <= limit; }
    double Weight(double q) const {
        const double d = std::sqrt(q);
        return d <= limit ? std::pow(d, power) : 0.0;
    }
    double Relative(double q, double q0) const {
        const double d = std::sqrt(q);
        return d <= limit ? std::pow(d / std::sqrt(q0), power) : 0.0;
    }
};

template <typename Visit>
decltype(auto) WithKernel(const IdwWeighting& w, Visit visit) {
    switch (w.Kind) {
        case IdwKind::Squared:
            return visit(SquaredKernel{w.Limit});
        case IdwKind::Plain:
            return visit(PlainKernel{w.Limit});
        case IdwKind::Power:
        default:
            return visit(PowerKernel{w.Limit, -w.Power});
    }
}

inline double SquaredDistance(const double* xs, const double* ys, int k, double ratio, double x, double y) {
    const double dx = (xs[k] - x) * ratio;
    const double dy = ys[k] - y;
    const double q = dx * dx + dy * dy;
    return q == 0 ? 1.0 : q;
}

// A sum of weights that holds its value. A large weight exponent lets every weight of a cell underflow
// (to 0: the cell would look as if no station were in reach) or one overflow (to inf: the value would be
// nan); the weights are then taken relative to the nearest station, whose weight is 1, which leaves the
// quotient as it is and every cell whose weights hold their values bit for bit.
inline bool SoundSum(double sum) {
    return sum >= std::numeric_limits<double>::min() && sum <= std::numeric_limits<double>::max();
}

// The smallest squared distance in reach, 0 when no station is in reach.
template <typename Kernel>
double NearestInReach(const double* xs, const double* ys, int count, double ratio, double x, double y,
                      const Kernel& kernel) {
    double q0 = 0;
    for (int k = 0; k < count; ++k) {
        const double q = SquaredDistance(xs, ys, k, ratio, x, y);
        if (kernel.InReach(q) && (q0 == 0 || q < q0)) q0 = q;
    }
    return q0;
}

// The quotient of weights whose sum holds its value; where the weighted sum overflows (huge weights
// of values far from 0), each weight is divided by the sum first.
template <typename WeightOf>
double Quotient(WeightOf weightOf, const double* vs, int count, double sum, double weighted) {
    if (std::isfinite(weighted)) return weighted / sum;
    double mean = 0;
    for (int k = 0; k < count; ++k) mean += weightOf(k) / sum * vs[k];
    return mean;
}

// One loop per weighting keeps the branch on the kind out of the station loop. A station beyond the
// limit adds 0 to both sums, so the sums need no second pass over the weights.
template <typename Kernel>
double Accumulate(const double* xs, const double* ys, const double* vs, int count, double ratio, double x, double y,
                  double missing, const Kernel& kernel) {
    double sum = 0, weighted = 0;
    for (int k = 0; k < count; ++k) {
        const double g = kernel.Weight(SquaredDistance(xs, ys, k, ratio, x, y));
        sum += g;
        weighted += g * vs[k];
    }
    if (SoundSum(sum) && std::isfinite(weighted)) return weighted / sum;
    if (SoundSum(sum))
        return Quotient([&](int k) { return kernel.Weight(SquaredDistance(xs, ys, k, ratio, x, y)); }, vs, count, sum,
                        weighted);
    const double q0 = NearestInReach(xs, ys, count, ratio, x, y, kernel);
    if (q0 == 0) return missing;
    auto relative = [&](int k) { return kernel.Relative(SquaredDistance(xs, ys, k, ratio, x, y), q0); };
    sum = weighted = 0;
    for (int k = 0; k < count; ++k) {
        const double g = relative(k);
        sum += g;
        weighted += g * vs[k];
    }
    return Quotient(relative, vs, count, sum, weighted);
}

}  // namespace

double InverseDistance(const double* xs, const double* ys, const double* vs, int count, const IdwWeighting& w,
                       double ratio, double x, double y, double missing) {
    if (count < 1) return missing;
    return WithKernel(w, [&](const auto& kernel) { return Accumulate(xs, ys, vs, count, ratio, x, y, missing, kernel); });
}

double InverseDistanceWeights(const double* xs, const double* ys, int count, const IdwWeighting& w, double ratio,
                              double x, double y, double* weights) {
    return WithKernel(w, [&](const auto& kernel) {
        double sum = 0;
        for (int k = 0; k < count; ++k) {
            weights[k] = kernel.Weight(SquaredDistance(xs, ys, k, ratio, x, y));
            sum += weights[k];
        }
        if (SoundSum(sum)) return sum;
        const double q0 = NearestInReach(xs, ys, count, ratio, x, y, kernel);
        sum = 0;
        for (int k = 0; k < count; ++k) {
            weights[k] = q0 == 0 ? 0.0 : kernel.Relative(SquaredDistance(xs, ys, k, ratio, x, y), q0);
            sum += weights[k];
        }
        return sum;
    });
}

double InverseDistanceOverflow(const double* weights, double sum, const double* vs, int count, double weighted) {
    return Quotient([weights](int k) { return weights[k]; }, vs, count, sum, weighted);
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
