// Per-cell formulas of the layered groundwater model.
#include "lateral/gwflow_physics.h"

#include <algorithm>
#include <cmath>

namespace teval::groundwater {

// Leakage through a semi-confining layer: q = K'/b' * dh (Hantush and Jacob 1955), dh capped to 1 m.
double Leakage(double headUpper, double headLower, double topLower, double kc) {
    double d = headLower - headUpper;
    if (headLower <= headUpper && headLower < topLower) d = std::min(0.0, topLower - headUpper);
    return std::max(-1.0, std::min(1.0, d)) * kc;
}

// Darcy transmissivity T = K * saturated thickness (Bear 1972, eq. 6.4.3).
double CellTransmissivity(double k, double head, double top, double thickness, double unconfinedThickness) {
    if (head > top + 0.01) return k * thickness;
    return k * (head - top + unconfinedThickness);
}

double InterfaceTransmissivity(double tA, double tB, double hA, double hB, double kA, double kB) {
    if (tA > 0 && tB > 0) return 2 * tA * tB / (tA + tB);
    if (tA <= 0 && tB > 0 && hA < hB && kA > 0) return tB;
    if (tB <= 0 && tA > 0 && hA > hB && kB > 0) return tA;
    return 0;
}

double ImposedHead(double elevation, double distance, double pondMm, double siltingUpMm) {
    double h = elevation + distance;
    if (std::fabs(distance) < 0.001) {
        if (pondMm >= 0)
            h += pondMm / 1000;
        else if (siltingUpMm > 0)
            h += siltingUpMm / 1000;
    }
    return h;
}

// Implicit finite-volume cell balance with time weighting (Anderson, Woessner and Hunt 2015, eq. 3.11).
double SorHead(const SorCell& x, double current) {
    double sum = 0, C = 0;
    for (int k = 0; k < 4; ++k) {
        sum += x.c[k] * x.hStar[k];
        C += x.c[k];
    }
    const double denominator = x.alpha * C + x.storage * x.area / x.dt;
    if (!(denominator != 0) || !std::isfinite(denominator)) return current;
    const double Q = x.source + x.storage * x.h0 / x.dt;
    return (sum - (1 - x.alpha) * x.h0 * C + x.area * Q) / denominator;
}

double AdaptiveRelaxation(double d, double F, double hp) {
    if (F == hp) return 1;
    double w = 1 + d / (F - hp);
    if (!(w > 0)) w = 1;
    if (w > 2) w = 2;
    return w;
}

void RowWork::Reserve(int n) {
    const auto size = static_cast<std::size_t>(std::max(n, 0)) + 2;
    for (std::vector<double>* v : {&a, &b, &c, &d, &x, &scratch})
        if (v->size() < size) v->resize(size);
}

// Thomas algorithm (Press et al., Numerical Recipes, 2nd ed., sec. 2.4).
bool SolveTridiagonal(int n, const double* a, const double* b, const double* c, const double* d, double* x,
                      double* scratch) {
    if (n <= 0) return true;
    double pivot = b[0];
    if (!(pivot != 0) || !std::isfinite(pivot)) return false;
    double* gamma = scratch;
    double y0 = d[0] / pivot;
    // forward elimination into gamma (super-diagonal) and the running right-hand side in x
    x[0] = y0;
    for (int i = 1; i < n; ++i) {
        gamma[i] = c[i - 1] / pivot;
        pivot = b[i] - a[i] * gamma[i];
        if (!(pivot != 0) || !std::isfinite(pivot)) return false;
        x[i] = (d[i] - a[i] * x[i - 1]) / pivot;
    }
    for (int i = n - 2; i >= 0; --i) x[i] -= gamma[i + 1] * x[i + 1];
    return true;
}

void SolveRow(const RowCell* cells, int first, int last, bool zoneRuns, double* heads, RowWork& w) {
    w.Reserve(last - first + 1);
    int col = first;
    while (col <= last) {
        const RowCell& cell = cells[col];
        switch (cell.State()) {
            case RowState::Fixed:
                heads[col] = cell.fixedHead;
                ++col;
                continue;
            case RowState::Isolated:
                heads[col] = cell.head + cell.rise;
                ++col;
                continue;
            case RowState::Connected:
                break;
            default:
                ++col;
                continue;
        }
        int end = col;
        while (end + 1 <= last && cells[end + 1].State() == RowState::Connected &&
               (!zoneRuns || cells[end + 1].zone == cell.zone))
            ++end;
        const int n = end - col + 1;
        for (int i = 0; i < n; ++i) {
            const RowCell& k = cells[col + i];
            w.a[static_cast<std::size_t>(i)] = i == 0 ? 0 : k.a;
            w.b[static_cast<std::size_t>(i)] = k.b;
            w.c[static_cast<std::size_t>(i)] = i == n - 1 ? 0 : k.c;
            w.d[static_cast<std::size_t>(i)] = k.d;
        }
        if (SolveTridiagonal(n, w.a.data(), w.b.data(), w.c.data(), w.d.data(), w.x.data(), w.scratch.data()) &&
            std::all_of(w.x.begin(), w.x.begin() + n, [](double v) { return std::isfinite(v); })) {
            for (int i = 0; i < n; ++i) heads[col + i] = w.x[static_cast<std::size_t>(i)];
        } else {
            for (int i = 0; i < n; ++i) heads[col + i] = cells[col + i].head;
        }
        col = end + 1;
    }
}

std::string OldHeadsFileName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_old";
    return name.substr(0, dot) + "_old" + name.substr(dot);
}

}  // namespace teval::groundwater
