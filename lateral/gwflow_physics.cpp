// Per-cell formulas of the layered groundwater model.
#include "lateral/gwflow_physics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace teval::groundwater {

// Leakage through a semi-confining layer: q = K'/b' * dh (Hantush and Jacob 1955), dh capped to 1 m.
double Leakage(double headUpper, double headLower, double topLower, double kc) {
    // The difference counts upwards: a lower head above the upper one gives a positive d and so a
    // gain for the upper layer.
    double d = headLower - headUpper;
    // Once the lower head is below its own layer top it no longer sets the gradient. Heads of 10
    // above and 5 below with a top of 9.6 give d = -0.4 instead of -5. A top of 10.5 would turn
    // the sign, so the minimum with 0 leaves no leakage then.
    if (headLower <= headUpper && headLower < topLower) d = std::min(0.0, topLower - headUpper);
    return std::max(-1.0, std::min(1.0, d)) * kc;
}

// Darcy transmissivity T = K * saturated thickness (Bear 1972, eq. 6.4.3).
double CellTransmissivity(double k, double head, double top, double thickness, double unconfinedThickness) {
    if (head > top + 0.01) return k * thickness;
    // With top 10 and an unconfined thickness of 5, a head of 8 gives 3 k and a head of 4 gives
    // -k. The negative value is passed on as it is, because InterfaceTransmissivity reads 0 or
    // less as dry.
    return k * (head - top + unconfinedThickness);
}

// Two wet cells with 2 and 6 give 24 / 8 = 3. Two dry cells, or a dry cell whose head is not below
// the wet one's, fall through to 0, so no water is drawn out of a dry cell.
double InterfaceTransmissivity(double tA, double tB, double hA, double hB, double kA, double kB) {
    if (tA > 0 && tB > 0) return 2 * tA * tB / (tA + tB);
    if (tA <= 0 && tB > 0 && hA < hB && kA > 0) return tB;
    if (tB <= 0 && tA > 0 && hA > hB && kB > 0) return tA;
    return 0;
}

// Elevation 100 with a table at -1.5 gives 98.5; at distance 0 a pond of 20 mm gives 100.02. A
// pond of exactly 0 still counts as a pond map, so the silting-up water is then not looked at.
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

// The arrays grow and do not shrink, so a thread can reuse them for rows of different length.
// Growing may move the data: take pointers into the arrays after this call, as SolveRow does.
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
    // A NaN pivot passes the comparison with 0 and is caught by isfinite.
    if (!(pivot != 0) || !std::isfinite(pivot)) return false;
    double* gamma = scratch;
    double inverse = 1 / pivot;
    // forward elimination into gamma (super-diagonal) and the running right-hand side in x
    x[0] = d[0] * inverse;
    // gamma[i] belongs to the link between rows i - 1 and i, so the back substitution reads
    // gamma[i + 1]. For b = 2, 2, off-diagonals 1 and d = 3, 3: x[0] = 1.5, gamma[1] = 0.5, pivot
    // 1.5, x[1] = 1, and then x[0] = 1.5 - 0.5 = 1.
    for (int i = 1; i < n; ++i) {
        gamma[i] = c[i - 1] * inverse;
        pivot = b[i] - a[i] * gamma[i];
        if (!(pivot != 0) || !std::isfinite(pivot)) return false;
        inverse = 1 / pivot;
        x[i] = (d[i] - a[i] * x[i - 1]) * inverse;
    }
    for (int i = n - 2; i >= 0; --i) x[i] -= gamma[i + 1] * x[i + 1];
    return true;
}

// Walks the row once and handles a whole run of connected cells when it meets its first cell. A
// cell that is not usable leaves heads[col] unwritten, so the caller must fill heads beforehand.
void SolveRow(const RowCell* cells, int first, int last, bool zoneRuns, double* heads, RowWork& w) {
    w.Reserve(last - first + 1);
    double* gamma = w.scratch.data();
    double* x = w.x.data();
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
        // the run: Thomas algorithm over its cells, the outer coefficients dropped
        // (Press et al., Numerical Recipes, 2nd ed., sec. 2.4)
        double pivot = cell.b;
        // A bad pivot sets the inverse to 0 instead of leaving the loop: the scan must still reach
        // the end of the run to know which cells keep their heads and where the next run starts.
        bool solvable = pivot != 0 && std::isfinite(pivot);
        double inverse = solvable ? 1 / pivot : 0;
        x[0] = cell.d * inverse;
        int end = col;
        // The run's first a and last c are not read, which is how the outer coefficients drop out.
        while (end + 1 <= last && cells[end + 1].State() == RowState::Connected &&
               (!zoneRuns || cells[end + 1].zone == cell.zone)) {
            const RowCell& k = cells[end + 1];
            const int i = end + 1 - col;
            gamma[i] = cells[end].c * inverse;
            pivot = k.b - k.a * gamma[i];
            if (!(pivot != 0) || !std::isfinite(pivot)) solvable = false;
            inverse = solvable ? 1 / pivot : 0;
            x[i] = (k.d - k.a * x[i - 1]) * inverse;
            ++end;
        }
        const int n = end - col + 1;
        for (int i = n - 2; i >= 0; --i) x[i] -= gamma[i + 1] * x[i + 1];
        // Good pivots can still overflow to a non-finite change; the whole run then keeps its
        // heads, not just the cell concerned.
        for (int i = 0; i < n && solvable; ++i) solvable = std::isfinite(x[i]);
        for (int i = 0; i < n; ++i) heads[col + i] = cells[col + i].head + (solvable ? x[i] : 0.0);
        col = end + 1;
    }
}

void SolveRowWithWells(const RowCell* cells, int first, int last, bool zoneRuns, double* heads, RowWork& w) {
    // each limited well is open (takes its rate), held at the bottom (takes what keeps the head
    // there) or shut (the cell sinks below the bottom without it)
    enum : unsigned char { kNone, kOpen, kHeld, kShut };
    // These arrays are indexed by the absolute column, unlike the run arrays of SolveRow. SolveRow
    // does not touch them, so the two pointers below stay valid through the rounds.
    const auto size = static_cast<std::size_t>(std::max(last + 2, 0));
    if (w.cells.size() < size) w.cells.resize(size);
    if (w.status.size() < size) w.status.resize(size);
    RowCell* row = w.cells.data();
    unsigned char* status = w.status.data();
    int wells = 0;
    for (int col = first; col <= last; ++col) {
        row[col] = cells[col];
        status[col] = cells[col].LimitedWell() ? kOpen : kNone;
        if (status[col] != kNone) ++wells;
    }
    // a state changes at most a few times; the bound only guards against a cycle
    for (int round = 0, rounds = 3 * wells + 1; round <= rounds; ++round) {
        SolveRow(row, first, last, zoneRuns, heads, w);
        if (wells == 0 || round == rounds) return;
        bool changed = false;
        for (int col = first; col <= last; ++col) {
            if (status[col] == kNone) continue;
            const RowCell& k = cells[col];
            unsigned char next = status[col];
            if (status[col] == kHeld) {
                // the well's share of d that holds the cell at the bottom, from its own equation
                auto change = [&](int cc) { return cc >= first && cc <= last ? heads[cc] - cells[cc].head : 0.0; };
                const double needed = k.a * change(col - 1) + k.b * (k.bottom - k.head) + k.c * change(col + 1);
                // The last bracket is d without the well. With a share of 5, a result of 3 keeps
                // the well held, -1 shuts it and 6 opens it again.
                const double taken = needed - (k.d - k.well);
                if (taken < 0)
                    next = kShut;
                else if (taken > k.well)
                    next = kOpen;
            } else if (status[col] == kOpen ? heads[col] < k.bottom : heads[col] > k.bottom) {
                next = kHeld;
            }
            changed = changed || next != status[col];
            status[col] = next;
        }
        if (!changed) return;
        // Each round starts from the untouched cells, or the corrections of earlier rounds would
        // add up. The copy is finished before the next loop, which also changes the column to the
        // right.
        for (int col = first; col <= last; ++col) row[col] = cells[col];
        for (int col = first; col <= last; ++col) {
            const RowCell& k = cells[col];
            if (status[col] == kShut) {
                row[col].d -= k.well;
            } else if (status[col] == kHeld) {
                // a fixed head at the bottom: its change moves to the neighbours' right-hand sides
                const double change = k.bottom - k.head;
                row[col] = RowCell{};
                row[col].state = static_cast<double>(RowState::Fixed);
                row[col].fixedHead = k.bottom;
                row[col].head = k.head;
                row[col].zone = k.zone;
                if (col > first && row[col - 1].State() == RowState::Connected) {
                    // The known change times c leaves the left side: with c = 2 and a change of
                    // -0.5, d rises by 1.
                    row[col - 1].d -= row[col - 1].c * change;
                    row[col - 1].c = 0;
                }
                if (col < last && row[col + 1].State() == RowState::Connected) {
                    row[col + 1].d -= row[col + 1].a * change;
                    row[col + 1].a = 0;
                }
            }
        }
    }
}

void RowBlock::Reserve(int columns) {
    const auto size = (static_cast<std::size_t>(std::max(columns, 0)) + 2) * kLanes;
    for (std::vector<double>* v : {&a, &b, &c, &d, &x, &gamma, &zone, &head, &bottom})
        if (v->size() < size) v->resize(size);
    for (std::vector<unsigned char>* v : {&connected, &fixed})
        if (v->size() < size) v->resize(size);
}

// The lanes run without branches: a zero pivot yields infinities or NaN in its own lane, which
// ok[k] records, while the other lanes go on undisturbed.
void SolveRowBlock(RowBlock& w, int first, int last, bool ok[kLanes]) {
    double pivot[kLanes], inverse[kLanes];
    for (int k = 0; k < kLanes; ++k) ok[k] = true;
    const std::size_t f = static_cast<std::size_t>(first) * kLanes;
    for (int k = 0; k < kLanes; ++k) {
        pivot[k] = w.b[f + k];
        inverse[k] = 1 / pivot[k];
        w.x[f + k] = w.d[f + k] * inverse[k];
    }
    for (int col = first + 1; col <= last; ++col) {
        const std::size_t i = static_cast<std::size_t>(col) * kLanes, p = i - kLanes;
        for (int k = 0; k < kLanes; ++k) {
            const double g = w.c[p + k] * inverse[k];
            w.gamma[i + k] = g;
            const double next = w.b[i + k] - w.a[i + k] * g;
            ok[k] = ok[k] && next != 0 && std::isfinite(next);
            inverse[k] = 1 / next;
            w.x[i + k] = (w.d[i + k] - w.a[i + k] * w.x[p + k]) * inverse[k];
        }
    }
    // pivot still holds the first column's values, which the loop above did not test.
    for (int k = 0; k < kLanes; ++k) ok[k] = ok[k] && pivot[k] != 0 && std::isfinite(pivot[k]);
    for (int col = last - 1; col >= first; --col) {
        const std::size_t i = static_cast<std::size_t>(col) * kLanes, n = i + kLanes;
        for (int k = 0; k < kLanes; ++k) w.x[i + k] -= w.gamma[n + k] * w.x[n + k];
    }
    for (int col = first; col <= last; ++col)
        for (int k = 0; k < kLanes; ++k) ok[k] = ok[k] && std::isfinite(w.x[static_cast<std::size_t>(col) * kLanes + k]);
}

// The last dot counts: a.b.grd becomes a.b_old.grd.
std::string OldHeadsFileName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_old";
    return name.substr(0, dot) + "_old" + name.substr(dot);
}

}  // namespace teval::groundwater
