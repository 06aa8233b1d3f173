#pragma once
// Per-cell formulas of the layered groundwater model: leakage between layers, transmissivities, the
// cell value of the over-relaxation solver, the line-implicit row solver and the volumes that the
// balances and the tracer mixing count. Heads in m, rates in m/s, transmissivities in m2/s.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace teval::groundwater {

// Leakage into an upper layer from the layer below it (m/s, positive upwards): the head difference,
// or, when the lower head lies at or below the upper one and below its own layer top, the difference
// from that top (never upwards); either capped to 1 m, times the leakage coefficient (1/s).
double Leakage(double headUpper, double headLower, double topLower, double kc);

// Transmissivity of one cell: k*b when the head lies more than 1 cm above the layer top (confined),
// else k*(h - top + unconfinedThickness); 0 or less means the cell is dry.
double CellTransmissivity(double k, double head, double top, double thickness, double unconfinedThickness);

// Transmissivity of the interface of cells a and b: the harmonic mean of two wet cells; a dry cell
// takes the wet one's only while water flows into it (and it conducts at all).
double InterfaceTransmissivity(double tA, double tB, double hA, double hB, double kA, double kB);

// Head of the top layer from the soil's groundwater table (distance below the surface, negative).
// With the table at the surface (|distance| < 1 mm) the pond (mm) is added; without ponds the
// silting-up surface water (mm) when above 0. A negative pond means "no ponds".
double ImposedHead(double elevation, double distance, double pondMm, double siltingUpMm);

// Storage coefficient of the over-relaxation solver: the layer's own while the head at the start of
// the sub-step is at or above the layer top (confined), else the top layer's.
inline double SolverStorage(double sLayer, double sTop, double h0, double top) { return h0 >= top ? sLayer : sTop; }

// The cell of one over-relaxation update: conductances and time-weighted neighbour heads (north,
// south, west, east), the head at the start of the sub-step, the area, the storage coefficient, the
// source per area (fixed flux and leakage, m/s), the sub-step length and the time weight.
struct SorCell {
    double c[4] = {0, 0, 0, 0};
    double hStar[4] = {0, 0, 0, 0};
    double h0 = 0, area = 0, storage = 0, source = 0, dt = 0, alpha = 1;
};

// Time-weighted implicit balance of the cell solved for its head:
// S A (H - h0) / dt = sum c_k (h_k* - ((1 - alpha) h0 + alpha H)) + A source.
// A cell without storage and without conductance keeps its head `current`.
// Implicit finite-volume cell balance with time weighting (Anderson, Woessner and Hunt 2015, eq. 3.11).
inline double SorHead(const SorCell& x, double current) {
    const double sum = x.c[0] * x.hStar[0] + x.c[1] * x.hStar[1] + x.c[2] * x.hStar[2] + x.c[3] * x.hStar[3];
    const double C = x.c[0] + x.c[1] + x.c[2] + x.c[3];
    const double denominator = x.alpha * C + x.storage * x.area / x.dt;
    if (!(denominator != 0) || !std::isfinite(denominator)) return current;
    const double Q = x.source + x.storage * x.h0 / x.dt;
    return (sum - (1 - x.alpha) * x.h0 * C + x.area * Q) / denominator;
}

// The adaptive over-relaxation factor from the change d of this update and the head before the
// previous one: 1 + d / (F - hp), 1 where undefined or not above 0, at most 2.
inline double AdaptiveRelaxation(double d, double F, double hp) {
    if (F == hp) return 1;
    const double w = 1 + d / (F - hp);
    if (!(w > 0)) return 1;
    return w > 2 ? 2 : w;
}

// The volume (m3) that enters a cell across one interface during dt in the over-relaxation solver:
// c * ((1 - alpha) (h0_k - h0) + alpha (h_k - h)) * dt. Exactly the negative of the neighbour's.
inline double SorVolume(double c, double alpha, double h0k, double h0, double hk, double h, double dt) {
    return c * ((1 - alpha) * (h0k - h0) + alpha * (hk - h)) * dt;
}

// ---- line-implicit solution of a row ------------------------------------------------------

enum class RowState : int { NotUsable = 0, Fixed = 1, Connected = 2, Isolated = 3 };

// One cell of a row as its owner sees it: its state, fixed head, zone value, the coefficients of the
// equation of its change in the pass, a*dh[c-1] + b*dh[c] + c*dh[c+1] = d (a fixed-head neighbour
// already moved to d), its head before the pass and the rise of an isolated cell; for a connected
// cell with a well, the well's share of d (above 0) and the layer's bottom, below which the well
// draws no head. Solving for the changes keeps the heads (hundreds of metres) out of the
// elimination, whose rounding would otherwise exceed the water a cell exchanges. Eleven doubles, so
// that rows can travel between processes as plain arrays.
struct RowCell {
    double state = 0, fixedHead = 0, zone = 0, a = 0, b = 0, c = 0, d = 0, head = 0, rise = 0, well = 0, bottom = 0;
    RowState State() const { return static_cast<RowState>(static_cast<int>(state)); }
    bool LimitedWell() const { return well > 0 && State() == RowState::Connected; }
};
constexpr int kRowCellDoubles = 11;
static_assert(sizeof(RowCell) == kRowCellDoubles * sizeof(double), "RowCell travels as doubles");

// The rise of an isolated cell in dt with the storage coefficient S (above 0): the source q (m/s)
// over S, where a well (qWell, below 0, part of q) draws the head at most to the bottom (none below
// it: then the well takes nothing).
inline double IsolatedRise(double q, double qWell, double S, double dt, double head, double bottom) {
    const double rise = dt * q / S;
    if (!(qWell < 0)) return rise;
    const double without = dt * (q - qWell) / S;
    return std::max(rise, std::min(without, bottom - head));
}

// Work arrays of SolveRow, one per thread, kept between rows.
struct RowWork {
    std::vector<double> a, b, c, d, x, scratch;
    std::vector<RowCell> cells;          // SolveRowWithWells: the row with its limited wells
    std::vector<unsigned char> status;  // and their states
    void Reserve(int n);
};

// Solves the cells first..last of a row: fixed cells take their fixed head, each run of connected
// cells (with zoneRuns, of one zone value) takes its head plus the change from the Thomas algorithm
// with its outer coefficients dropped, isolated cells rise by their rise; other cells keep their head.
// heads[col] receives the results. A run whose elimination meets a zero pivot keeps its heads.
void SolveRow(const RowCell* cells, int first, int last, bool zoneRuns, double* heads, RowWork& w);

// SolveRow where no well draws a head below its layer's bottom: a well cell (RowCell::LimitedWell)
// that the row would take below it stays at the bottom, its well taking only the water that keeps it
// there, or nothing when the cell sinks below the bottom without it. The states of the wells are
// found by repeated solutions of the row (one when no well reaches its bottom).
void SolveRowWithWells(const RowCell* cells, int first, int last, bool zoneRuns, double* heads, RowWork& w);

// Rows solved side by side, kLanes at a time: column c of lane k at index c * kLanes + k. Every
// column holds an equation a*dh[c-1] + b*dh[c] + c*dh[c+1] = d of the changes; cells outside a run
// hold the identity (0, 1, 0, their change), which decouples the runs, so that one elimination over
// the whole row gives each run's Thomas solution bit for bit while the lanes fill the pipeline of the
// divisions.
constexpr int kLanes = 4;
struct RowBlock {
    std::vector<double> a, b, c, d, x, gamma, zone, head, bottom;
    std::vector<unsigned char> connected, fixed;
    bool wells[kLanes] = {};  // a lane holds a connected cell with a well
    void Reserve(int columns);
    // Column col of lane k from its record: the coefficients of a connected cell, else the identity
    // with the change the cell takes (the rise of an isolated cell, else none).
    void Set(int col, int k, const RowCell& cell) {
        const std::size_t i = static_cast<std::size_t>(col) * kLanes + static_cast<std::size_t>(k);
        zone[i] = cell.zone;
        head[i] = cell.head;
        bottom[i] = -std::numeric_limits<double>::infinity();
        fixed[i] = 0;
        connected[i] = 0;
        a[i] = c[i] = 0;
        b[i] = 1;
        switch (cell.State()) {
            case RowState::Connected:
                a[i] = cell.a;
                b[i] = cell.b;
                c[i] = cell.c;
                d[i] = cell.d;
                connected[i] = 1;
                if (cell.well > 0) {
                    bottom[i] = cell.bottom;
                    wells[k] = true;
                }
                return;
            case RowState::Fixed:
                // the identity carries the fixed head itself: it is taken as it is, not as a change
                d[i] = cell.fixedHead;
                fixed[i] = 1;
                return;
            case RowState::Isolated:
                d[i] = cell.rise;
                return;
            default:
                d[i] = 0;
        }
    }
    // Lane k over the columns lo..hi: first..last from cellOf(col) (a RowCell), with the coefficients
    // that reach out of a run dropped (zoneRuns: runs of one zone value); the other columns the
    // identity without change. One pass, so that a row's records go from the cell formulas to the
    // elimination without a copy.
    template <typename CellOf>
    void FillLane(int k, int lo, int hi, int first, int last, bool zoneRuns, CellOf&& cellOf) {
        wells[k] = false;
        for (int col = lo; col < first; ++col) Set(col, k, RowCell{});
        bool previous = false;  // the column before is connected
        for (int col = first; col <= last; ++col) {
            Set(col, k, cellOf(col));
            const std::size_t i = static_cast<std::size_t>(col) * kLanes + static_cast<std::size_t>(k);
            const bool joined =
                previous && connected[i] && (!zoneRuns || zone[i - kLanes] == zone[i]);
            if (connected[i] && !joined) a[i] = 0;
            if (previous && !joined) c[i - kLanes] = 0;
            previous = connected[i] != 0;
        }
        if (previous) c[static_cast<std::size_t>(last) * kLanes + static_cast<std::size_t>(k)] = 0;
        for (int col = last + 1; col <= hi; ++col) Set(col, k, RowCell{});
    }
    // The head of column col of lane k after the elimination: a fixed head, or the head plus its change.
    double Result(int col, int k) const {
        const std::size_t i = static_cast<std::size_t>(col) * kLanes + static_cast<std::size_t>(k);
        return fixed[i] ? d[i] : head[i] + x[i];
    }
    // Whether a well of lane k drew its head below the bottom in columns first..last.
    bool WellBelowBottom(int k, int first, int last) const {
        if (!wells[k]) return false;
        for (int col = first; col <= last; ++col) {
            const std::size_t i = static_cast<std::size_t>(col) * kLanes + static_cast<std::size_t>(k);
            if (connected[i] && head[i] + x[i] < bottom[i]) return true;
        }
        return false;
    }
};
// Elimination and back substitution of columns first..last in every lane; ok[k] is false where
// lane k met a zero or non-finite pivot or result (its row is then solved run by run).
void SolveRowBlock(RowBlock& block, int first, int last, bool ok[kLanes]);

// Tridiagonal system of n unknowns (a[0] and c[n-1] unused): x from forward elimination and back
// substitution; false (x untouched) at a zero or non-finite pivot. scratch holds n doubles.
bool SolveTridiagonal(int n, const double* a, const double* b, const double* c, const double* d, double* x,
                      double* scratch);

// The file name of the heads at the start of the sub-step: "_old" before the last '.' of the name,
// or appended when the name has no '.'.
std::string OldHeadsFileName(const std::string& name);

}  // namespace teval::groundwater
