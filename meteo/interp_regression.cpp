// The three-zone elevation regression with a trend plane of its residuals.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "meteo/interp_kernels.h"

namespace teval::meteo {

double Determinant3(const double* a, const double* b, const double* c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) + c[0] * (a[1] * b[2] - a[2] * b[1]);
}

namespace {

constexpr double kBig = std::numeric_limits<double>::infinity();

// Sums of one elevation zone.
struct Zone {
    double n = 0, sz = 0, sv = 0, szz = 0, szv = 0;
    double zmin = kBig, zmax = -kBig;

    void Add(double z, double v) {
        n += 1;
        sz += z;
        sv += v;
        szz += z * z;
        szv += z * v;
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
    }
    void Merge(const Zone& o) {
        n += o.n;
        sz += o.sz;
        sv += o.sv;
        szz += o.szz;
        szv += o.szv;
        zmin = std::min(zmin, o.zmin);
        zmax = std::max(zmax, o.zmax);
    }
    // The zone's mean point in place of its stations.
    double Collapse() {
        const double mz = sz / n;
        const double mv = sv / n;
        n = 1;
        sz = mz;
        sv = mv;
        szz = mz * mz;
        szv = mz * mv;
        return mz;
    }
    // The least-squares line of a zone of more than one point; a zone whose altitudes are all equal (up
    // to rounding) is the constant of its mean value.
    void Line(double& a, double& b, double missing) const {
        if (n <= 1) {
            a = b = missing;
            return;
        }
        const double d = szz - sz * sz / n;
        if (std::fabs(d) <= 1e-12 * std::fabs(szz)) {
            b = 0;
            a = sv / n;
            return;
        }
        b = (szv - sz * sv / n) / d;
        a = (sv - sz * b) / n;
    }
};

// The line through (z1, v1) that meets the line a + b z at the elevation L; the constant v1 when the
// point lies at L itself.
void LineToBorder(double z1, double v1, double a, double b, double L, double& ai, double& bi) {
    if (L - z1 == 0) {
        bi = 0;
        ai = v1;
        return;
    }
    bi = (a + L * b - v1) / (L - z1);
    ai = a + L * (b - bi);
}

// The three-zone function without trend plane.
double ThreeZones(const RegressionParameters& p, double z) {
    if (z < p.LowerInversion) return p.Intercept[1] + p.Gradient[1] * z;
    if (z <= p.UpperInversion) return p.Intercept[2] + p.Gradient[2] * z;
    return p.Intercept[3] + p.Gradient[3] * z;
}

// Least-squares plane r = c + fx x + fy y through the points (Cramer's rule on the normal equations of
// coordinates taken about their mean, which keeps map coordinates of millions well conditioned); false
// when the points lie on a line.
bool FitPlane(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& rs, double& c,
              double& fx, double& fy) {
    const double n = static_cast<double>(xs.size());
    double mx = 0, my = 0, mr = 0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        mx += xs[k];
        my += ys[k];
        mr += rs[k];
    }
    mx /= n;
    my /= n;
    mr /= n;
    double sxx = 0, sxy = 0, syy = 0, sxr = 0, syr = 0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        const double dx = xs[k] - mx, dy = ys[k] - my, dr = rs[k] - mr;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sxr += dx * dr;
        syr += dy * dr;
    }
    // normal equations: [n 0 0; 0 sxx sxy; 0 sxy syy] (c', fx, fy) = (0, sxr, syr)
    const double col0[3] = {n, 0, 0}, col1[3] = {0, sxx, sxy}, col2[3] = {0, sxy, syy};
    const double rhs[3] = {0, sxr, syr};
    const double det = Determinant3(col0, col1, col2);
    // collinear points leave a determinant of rounding noise only
    if (!(std::fabs(det) > 1e-10 * n * sxx * syy) || !std::isfinite(det)) return false;
    fx = Determinant3(col0, rhs, col2) / det;
    fy = Determinant3(col0, col1, rhs) / det;
    c = mr - fx * mx - fy * my;
    return std::isfinite(c) && std::isfinite(fx) && std::isfinite(fy);
}

}  // namespace

void RegressionFromStations(int n, const double* v, const double* z, const double* x, const double* y, double bound,
                            const RegressionSettings& s, RegressionParameters& out) {
    const double missing = -bound - 1;
    const double L = s.Lower;
    auto valid = [&](int k) { return v[k] > -bound; };

    // 1. zones below and above the lower inversion
    Zone z1, z2;
    for (int k = 1; k <= n; ++k) {
        if (!valid(k)) continue;
        (z[k] <= L ? z1 : z2).Add(z[k], v[k]);
    }
    // 2. the stations next to the border may serve both zones
    double zA = 1e9, zB = -1e8;
    for (int k = 1; k <= n; ++k) {
        if (z[k] > L) zA = std::min(zA, z[k]);
        if (z[k] < L) zB = std::max(zB, z[k]);
    }
    for (int k = 1; k <= n; ++k) {
        if (!valid(k)) continue;
        if (z[k] == zB && (s.Overlap > 0 || z2.n == 1)) z2.Add(z[k], v[k]);
        if (z[k] == zA && (s.Overlap > 0 || z1.n == 1)) z1.Add(z[k], v[k]);
    }
    // 3. a zone whose altitudes span less than the cluster range is one point
    if (z1.n > 1 && z1.zmax - z1.zmin < s.ClusterRange) z1.zmin = z1.Collapse();
    if (z2.n > 1 && z2.zmax - z2.zmin < s.ClusterRange) z2.zmax = z2.Collapse();
    // 4. two single points: one constant when they are close, else one line through both
    if (z1.n == 1 && z2.n == 1) {
        if (z2.zmax - z1.zmin < s.ClusterRange) {
            z2 = Zone{};
        } else {
            Zone both = z1;
            both.Merge(z2);
            z1 = z2 = both;
        }
    }

    RegressionParameters& p = out;
    p.Intercept[0] = p.Gradient[0] = missing;
    if (z1.n == 0 && z2.n == 0) {
        p.SetAll(missing);
        return;
    }
    // 5., 6. the lines of both zones
    double a1, b1, a2, b2;
    z1.Line(a1, b1, missing);
    z2.Line(a2, b2, missing);
    if (z1.n == 0 && z2.n == 1) {
        a1 = a2 = z2.sv;
        b1 = b2 = 0;
    } else if (z1.n == 0) {
        a1 = a2;
        b1 = b2;
    } else if (z1.n == 1 && z2.n == 0) {
        a1 = a2 = z1.sv;
        b1 = b2 = 0;
    } else if (z1.n == 1) {
        LineToBorder(z1.sz, z1.sv, a2, b2, L, a1, b1);
    } else if (z2.n == 0) {
        a2 = a1;
        b2 = b1;
    } else if (z2.n == 1) {
        LineToBorder(z2.sz, z2.sv, a1, b1, L, a2, b2);
    }
    // 7. the inversion heights where the lines meet, or those of the section
    double zU = (a2 <= -bound || b2 == b1) ? L : (a2 - a1) / (b1 - b2);
    double zL = 0;
    if (zU < L - s.Tolerance || zU > s.Upper + s.Tolerance) {
        zU = s.Upper;
        zL = L;
    }
    // 8. three zones
    double a3 = a2, b3 = b2;
    if (zL <= 0) {
        a2 = a1;
        b2 = b1;
        b1 = 0;
    } else if (zU != zL) {
        b2 = (a3 + b3 * zU - a1 - b1 * zL) / (zU - zL);
        a2 = a1 + zL * (b1 - b2);
    } else {
        a2 = a1;
        b2 = b1;
    }
    // 9. a fixed gradient above the upper inversion
    if (s.UpperRate > -9998) {
        a3 = a3 + b3 * zU - s.UpperRate * zU;
        b3 = s.UpperRate;
    }
    p.Intercept[1] = a1;
    p.Gradient[1] = b1;
    p.Intercept[2] = a2;
    p.Gradient[2] = b2;
    p.Intercept[3] = a3;
    p.Gradient[3] = b3;
    p.LowerInversion = zL;
    p.UpperInversion = zU;

    // 10. trend plane of the residuals
    p.TrendConstant = p.TrendX = p.TrendY = missing;
    std::vector<double> xs, ys, rs;
    for (int k = 1; k <= n; ++k) {
        if (!valid(k)) continue;
        xs.push_back(x[k]);
        ys.push_back(y[k]);
        rs.push_back(v[k] - ThreeZones(p, z[k]) + a1);
    }
    double c, fx, fy;
    if (xs.size() > 3 && FitPlane(xs, ys, rs, c, fx, fy)) {
        p.TrendConstant = c;
        p.TrendX = fx;
        p.TrendY = fy;
    }
}

}  // namespace teval::meteo
