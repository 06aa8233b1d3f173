// Nearest stations, lapse rates and the station mesh of the bilinear method.
#include <cmath>
#include <limits>
#include <vector>

#include "meteo/interp_kernels.h"

namespace teval::meteo {

// Thiessen (1911) polygons: the value of the nearest station.
int NearestStation(const double* xs, const double* ys, int count, double x, double y, bool laterWins) {
    int best = -1;
    double bestQ = std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; ++k) {
        const double dx = xs[k] - x;
        const double dy = ys[k] - y;
        const double q = dx * dx + dy * dy;
        // Squares order the stations as the distances do, so no root is needed. With two stations
        // equally far, <= ends on index 1 and < stays on index 0.
        if (laterWins ? q <= bestQ : q < bestQ) {
            bestQ = q;
            best = k;
        }
    }
    return best;
}

// Piecewise linear lapse rate with an inversion (e.g. Barry 2008, Mountain Weather and Climate, ch. 2.3).
double LapseRateValue(double v, double zs, double ze, double rate, double inversion, double upperRate) {
    // Written as negations so that a nan in either setting also selects the single rate.
    if (!(inversion > -9998) || !(upperRate > -9998)) return v + (ze - zs) * rate;
    const double zI = inversion;
    // A path across the inversion is split there. From 10 at 500 up to 1500, with the inversion at
    // 1000, rate -0.01 and upper rate -0.005, it gives 10 - 5 - 2.5 = 2.5; the line below leads
    // back to 10.
    if (zs <= zI) return ze <= zI ? v + (ze - zs) * rate : v + (zI - zs) * rate + (ze - zI) * upperRate;
    return ze > zI ? v + (ze - zs) * upperRate : v + (zI - zs) * upperRate + (ze - zI) * rate;
}

// Works in three passes: pick a neighbour for each station, count the directions to them in
// classes of 10 degrees, then average the directions of the fullest class.
MeshOrientation FindMeshOrientation(int n, const double* x, const double* y) {
    constexpr double kUnset = -9999;
    std::vector<int> neighbour(static_cast<std::size_t>(n) + 1, static_cast<int>(kUnset));
    std::vector<double> distance(static_cast<std::size_t>(n) + 1, kUnset);
    for (int i = 1; i <= n; ++i) {
        int lastJ = 0;
        double lastQ = 0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double q = dx * dx + dy * dy;
            if (distance[i] != kUnset && !(q < distance[i])) continue;
            // Also remembers a candidate that is passed over below because it already points at i.
            lastJ = j;
            lastQ = q;
            // a pair pointing back at each other would orient only one direction
            if (neighbour[j] == i) continue;
            neighbour[i] = j;
            distance[i] = q;
        }
        // The passed-over candidate is taken after all when the chosen one's squared distance is
        // over 1% larger: with lastQ 100, 102 switches and 100.5 stays.
        if (distance[i] != kUnset && lastJ != 0 && distance[i] > 1.01 * lastQ) {
            neighbour[i] = lastJ;
            distance[i] = lastQ;
        }
        if (distance[i] != kUnset) distance[i] = std::sqrt(distance[i]);
    }

    std::vector<double> degrees(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<int> cls(static_cast<std::size_t>(n) + 1, -1);
    double histogram[36] = {};
    for (int i = 1; i <= n; ++i) {
        const int nb = neighbour[i];
        if (distance[i] == kUnset || nb < 1) continue;  // a station without neighbour has no direction
        double phi = std::atan2(y[nb] - y[i], x[nb] - x[i]);
        if (phi > kGeometryPi / 2) phi -= kGeometryPi;
        if (phi < -kGeometryPi / 2) phi += kGeometryPi;
        const double deg = phi * 180 / kGeometryPi;
        if (!std::isfinite(deg)) continue;  // coordinates without a direction
        // The extra 5 centres the classes on multiples of 10, and % 18 joins opposite directions:
        // 3 gives 8 and class 0, -7 gives 358, 35 and class 17, and both 90 and -90 give class 9.
        const int c = static_cast<int>(std::floor(std::fmod(deg + 365, 360.0) / 10)) % 18;
        degrees[i] = deg;
        cls[i] = c;
        histogram[c] += 1;
    }
    int dominant = 0;
    for (int c = 1; c < 36; ++c)
        if (histogram[c] > histogram[dominant]) dominant = c;

    double sum = 0;
    int kept = 0;
    for (int i = 1; i <= n; ++i) {
        if (cls[i] != dominant) continue;
        double a = std::fmod(degrees[i] + 360, 180.0);
        // Class 0 lies on both sides of 0: -3 has become 177 and must return to -3, or the range
        // test below would drop it.
        if (dominant == 0 && a > 5) a -= 180;
        if (a >= 10.0 * dominant - 5 && a <= 10.0 * dominant + 5) {
            sum += a;
            ++kept;
        }
    }
    MeshOrientation o;
    if (kept > 0) {
        double m = sum / kept;
        if (m > 45) m -= 90;
        if (std::fabs(m) > 0.001) {
            o.SlopeDegrees = m;
            o.Ratio = 0.995;
        }
    }
    return o;
}

void MeanStationDistances(int n, const double* xr, const double* yr, double& h, double& m) {
    double sumRight = 0, sumAbove = 0;
    int right = 0, above = 0;
    for (int i = 1; i <= n; ++i) {
        double toRight = -1, toAbove = -1;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = xr[j] - xr[i];
            const double dy = yr[j] - yr[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // The larger component decides between above and right. Stations at x 0, 10 and 30 on
            // one row give 10 and 20 to the right, so h is 15 and m is -9999.
            if (std::fabs(dy) > std::fabs(dx)) {
                if (dy > 0 && (toAbove < 0 || d < toAbove)) toAbove = d;
            } else if (dx > 0 && (toRight < 0 || d < toRight)) {
                toRight = d;
            }
        }
        if (toRight >= 0) {
            sumRight += toRight;
            ++right;
        }
        if (toAbove >= 0) {
            sumAbove += toAbove;
            ++above;
        }
    }
    h = right > 0 ? sumRight / right : -9999;
    m = above > 0 ? sumAbove / above : -9999;
}

int FindStationInWindow(int n, const double* xr, const double* yr, double px, double py, double x0, double x1,
                        double y0, double y1) {
    for (int k = 1; k <= n; ++k)
        if (px + x0 < xr[k] && xr[k] < px + x1 && py + y0 < yr[k] && yr[k] < py + y1) return k;
    return 0;
}

namespace {

constexpr double kWindow = 0.25;

// Looks for a station one mean distance away, give or take a quarter of it. A missing mean of
// -9999 turns the bounds round (12498.75 to 7499.25 for Left), so no station fits.
struct MeshSearch {
    int n;
    const double* xr;
    const double* yr;
    double h, m;

    int Find(int s, double x0, double x1, double y0, double y1) const {
        if (s < 1) return 0;  // searches chained from a missing corner find nothing
        return FindStationInWindow(n, xr, yr, xr[s], yr[s], x0, x1, y0, y1);
    }
    int Left(int s) const { return Find(s, -(1 + kWindow) * h, -(1 - kWindow) * h, -kWindow * m, kWindow * m); }
    int Right(int s) const { return Find(s, (1 - kWindow) * h, (1 + kWindow) * h, -kWindow * m, kWindow * m); }
    int Below(int s) const { return Find(s, -kWindow * h, kWindow * h, -(1 + kWindow) * m, -(1 - kWindow) * m); }
    int Above(int s) const { return Find(s, -kWindow * h, kWindow * h, (1 - kWindow) * m, (1 + kWindow) * m); }
};

}  // namespace

MeshCorners ChooseCorners(int n, const double* xr, const double* yr, double h, double m, double x, double y) {
    MeshCorners k;
    int p = 0;
    double best = 1e30;
    for (int s = 1; s <= n; ++s) {
        const double d = std::sqrt((xr[s] - x) * (xr[s] - x) + (yr[s] - y) * (yr[s] - y));
        if (d < best) {
            best = d;
            p = s;
        }
    }
    // Without a nearest station all corners stay 0, which BilinearInMesh answers with false.
    if (p == 0) return k;
    const MeshSearch f{n, xr, yr, h, m};
    const double dx = xr[p] - x;
    const double dy = yr[p] - y;
    // The side on which the nearest station lies names its corner, an offset of 0 counting as left
    // or below, and the others are chained from it. In a cell from (0, 0) to (100, 100), the point
    // (40, 30) makes (0, 0) corner C, which leads to B (0, 100), A (100, 100) and D (100, 0).
    if (dx > 0 && dy > 0) {
        k.A = p;
        k.B = f.Left(k.A);
        k.C = f.Below(k.B);
        k.D = f.Below(k.A);
    } else if (dx > 0) {
        k.D = p;
        k.C = f.Left(k.D);
        k.B = f.Above(k.C);
        k.A = f.Above(k.D);
    } else if (dy > 0) {
        k.B = p;
        k.C = f.Below(k.B);
        k.D = f.Right(k.C);
        k.A = f.Right(k.B);
    } else {
        k.C = p;
        k.B = f.Above(k.C);
        k.A = f.Right(k.B);
        k.D = f.Right(k.C);
    }
    return k;
}

// Bilinear interpolation in a quadrilateral taken as a rectangle (e.g. Press et al. 2007, Numerical
// Recipes, eq. 3.6.5).
bool BilinearInMesh(const MeshCorners& k, const double* xr, const double* yr, const double* v, double bound, double x,
                    double y, double& value) {
    auto found = [&](int s) { return s >= 1 && v[s] >= -bound; };
    if (found(k.A) && k.A == k.B && k.A == k.C && k.A == k.D) {
        value = v[k.A];
        return true;
    }
    if (!found(k.A) || !found(k.B) || !found(k.C) || !found(k.D)) return false;
    const double dx = xr[k.A] - xr[k.B];
    const double dy = yr[k.C] - yr[k.B];
    if (dx == 0 || dy == 0) return false;
    // t runs from B to A and u from B to C, both unclamped. The point (40, 30) of that cell has t
    // = 0.4 and u = -70 / -100 = 0.7, so B, A, C and D weigh 0.18, 0.12, 0.42 and 0.28. D's own
    // position is not used.
    const double t = (x - xr[k.B]) / dx;
    const double u = (y - yr[k.B]) / dy;
    value = (1 - t) * (1 - u) * v[k.B] + t * (1 - u) * v[k.A] + (1 - t) * u * v[k.C] + t * u * v[k.D];
    return true;
}

}  // namespace teval::meteo
