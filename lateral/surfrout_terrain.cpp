// The terrain side of overland flow: the plan curvature of the terrain, computed once at set-up,
// the gap filling it uses, and for the explicit methods every cell's slope, aspect and the shares of
// its outflow towards its eight neighbours.
#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "lateral/surfrout.h"
#include "lateral/surfrout_flowlaws.h"
#include "lateral/surfrout_physics.h"

void surfaceroutingclass::FillFromNeighbours(int row, int col, double** grid) {
    // NE, E, SE, S, SW, W, NW, N
    static const int dr[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static const int dc[8] = {1, 1, 1, 0, -1, -1, -1, 0};
    double sum = 0;
    int count = 0;
    for (int k = 0; k < 8; ++k) {
        const int r = row + dr[k], c = col + dc[k];
        if (r < 1 || r > nrows || c < 1 || c > ncols || !grid[r]) continue;
        if (grid[r][c] == nodata) continue;
        sum += grid[r][c];
        ++count;
    }
    if (count > 0) grid[row][col] = sum / count;
}

namespace {

// The plan curvature of rows first..last of a grid held for rows first-1..last+1, row 1 and row
// nrows and the border columns nodata, then its gaps inside the domain filled from neighbours, row
// by row and west to east. Elevations count inside the domain only (zone), so that the processes'
// cells and one process's give the same windows. takesPart says which cells are filled.
template <class Fill, class TakesPart>
void CurvatureOfRows(double** z, double** zone, double** out, int first, int last, int nrows, int ncols, double w,
                     double nodata, TakesPart takesPart, Fill fill) {
    for (int r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (r == 1 || r == nrows || c == 1 || c == ncols) {
                out[r][c] = nodata;
                continue;
            }
            double window[9];
            bool missing = false;
            for (int k = 0; k < 9; ++k) {
                const int rr = r - 1 + k / 3, cc = c - 1 + k % 3;
                window[k] = zone[rr][cc] == nodata ? nodata : z[rr][cc];
                missing = missing || window[k] == nodata;
            }
            out[r][c] = missing ? nodata : teval::surfrout::PlanCurvature(window, w);
        }
    }
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (out[r][c] == nodata && takesPart(r, c)) fill(r, c);
}

}  // namespace

void surfaceroutingclass::ComputePlanCurvature() {
    if (!ePlan) return;
    double** out = ePlan->grid;
    double** zone = zoneGrid;
    if (ProcessCount > 1 && MPIRegions && MPIHelper) {
        // the gaps are filled from cells filled before them in the whole grid's order: process 0
        // computes the whole grid, every process takes its rows, as one process would have them
        double** z = MPIGatherGridCopy(2, elevation);
        double** zones = MPIGatherGridCopy(1, zone);
        double** whole = nullptr;
        if (Rank == 0) {
            whole = matrix(1, nrows, 1, ncols, nrows);
            CurvatureOfRows(
                z, zones, whole, 1, nrows, nrows, ncols, cellsize, nodata,
                [&](int r, int c) { return zones[r][c] != nodata; },
                [&](int r, int c) { FillFromNeighbours(r, c, whole); });
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c) out[r][c] = whole[r][c];
        }
        MPIScatterGrid(-1, Rank == 0 ? whole : out);
        if (whole) FreeMatrix(whole, 1, nrows, 1, ncols, nrows);
        if (z) FreeMatrix(z, 1, nrows, 1, ncols, nrows);
        if (zones) FreeMatrix(zones, 1, nrows, 1, ncols, nrows);
    } else {
        // the rows of this process need the elevation of the rows beside them: rows outside the
        // window stay as the window's border (halo rows are held by every grid of the model)
        CurvatureOfRows(
            elevation, zone, out, FirstRow, LastRow, nrows, ncols, cellsize, nodata,
            [&](int r, int c) { return OwnCell(r, c); }, [&](int r, int c) { FillFromNeighbours(r, c, out); });
    }
    ExchangeHalo(ePlan->index, out);
}

using teval::surfrout::kNeighbourCol;
using teval::surfrout::kNeighbourRow;

void surfaceroutingclass::Surround(int r, int c, Surroundings& s) const {
    const int m = cfg.flowpathMethod;
    const bool depths = m >= 3 && m <= 5;
    double** H = eHead->grid;
    for (int d = 0; d <= 8; ++d) {
        const int rn = r + kNeighbourRow[d], cn = c + kNeighbourCol[d];
        s.exists[d] = rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols;
        s.inside[d] = s.exists[d] && zoneGrid[rn][cn] != nodata;
        const bool positive = s.exists[d] && zoneGrid[rn][cn] > 0;
        s.z[d] = s.exists[d] ? elevation[rn][cn] : nodata;
        s.h[d] = depths && (d == 0 || positive) ? H[rn][cn] : 0.0;
    }
}

void surfaceroutingclass::CellGradient(int row, int col, double& slope, double& aspect, int& kind) {
    slope = aspect = 0;
    kind = 0;
    if (RiverCell(row, col)) {
        kind = 1;
        return;
    }
    constexpr double kDegrees = 57.29577951307855;
    Surroundings s;
    Surround(row, col, s);
    const double S0 = s.z[0] + s.h[0], w = cellsize;
    bool valid[9];
    bool interior = row >= 2 && col >= 2 && row < nrows && col < ncols;
    for (int d = 1; d <= 8; ++d) {
        const int rn = row + kNeighbourRow[d], cn = col + kNeighbourCol[d];
        valid[d] = s.exists[d] && zoneGrid[rn][cn] > 0;
        interior = interior && valid[d];
    }
    double drop[9];
    for (int d = 1; d <= 8; ++d)
        drop[d] = valid[d] ? (S0 - (s.z[d] + s.h[d])) / (teval::surfrout::Diagonal(d) ? 1.414 * w : w) : -9999.0;
    int best = drop[1] >= drop[2] ? 1 : 2;
    for (int d = 3; d <= 8; ++d)
        if (drop[d] > drop[best]) best = d;
    slope = drop[best];
    aspect = (best - 1) * 45.0;
    kind = interior ? 2 : 3;
    int ties = 0;
    for (int d = 1; d <= 8; ++d) ties += drop[d] == drop[best];
    if (ties < 2) return;
    // a tie: the aspect of the central differences; at the border a missing surface mirrors the
    // opposite one
    auto surface = [&](int d) {
        if (valid[d]) return s.z[d] + s.h[d];
        const int o = teval::surfrout::Opposite(d);
        return valid[o] ? 2 * S0 - s.z[o] : S0;
    };
    const double dy = (surface(1) - surface(5)) / (2 * w), dx = (surface(3) - surface(7)) / (2 * w);
    if (dx == 0)
        aspect = dy > 0 ? 180.0 : 0.0;
    else
        aspect = 180.0 - std::atan(dy / dx) * kDegrees + 90.0 * dx / std::fabs(dx);
    if (!interior) slope = dx == 0 && dy == 0 ? 0.0 : std::atan(std::sqrt(dx * dx + dy * dy)) * kDegrees;
}

void surfaceroutingclass::CellFlowWeights(int row, int col, int& kind, int substep, double slope, double aspect) {
    if (kind == 1) return;
    using namespace teval::surfrout;
    double* W = eWeights->stack[row][col];
    double* V = eVelocity->stack[row][col];
    double old[9];
    for (int d = 1; d <= 8; ++d) {
        old[d] = W[d];
        W[d] = 0;
    }
    Surroundings s;
    Surround(row, col, s);
    const double S0 = s.z[0] + s.h[0];
    const int m = cfg.flowpathMethod;
    const bool several = m == 1 || m == 3;
    auto setMain = [&](int d) {
        V[0] = d;
        eVelocity->grid[row][col] = d;
    };
    bool sector = kind == 2 && slope != 0;
    if (sector) {
        const SectorSplit split = SplitSector(aspect);
        W[split.main] = 1;
        if (several) {
            W[split.main] = split.wMain;
            if (!(planCurvature[row][col] > 0)) {
                W[split.towards] = split.wTowards;
                W[split.away] = split.wAway;
            }
        }
        setMain(split.main);
        double sum = 0;
        for (int d = 1; d <= 8; ++d) {
            if (W[d] > 0 && S0 - s.z[d] - s.h[d] < 0) W[d] = 0;
            sum += W[d];
        }
        if (sum > 0) {
            for (int d = 1; d <= 8; ++d) W[d] /= sum;
        } else {
            kind = 3;
            sector = false;
        }
    }
    if (!sector) {
        double raw[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        int main = 0;
        double sum = 0;
        for (int d = 1; d <= 8; ++d) {
            if (!s.inside[d]) continue;
            const double drop = S0 - (s.z[d] + s.h[d]);
            if (drop > 1e-5) raw[d] = Diagonal(d) ? drop / kDiagonal : drop;
            sum += raw[d];
            if (raw[d] > 0 && (main == 0 || raw[d] > raw[main])) main = d;
        }
        if (!several) {
            if (main > 0) W[main] = 1;
        } else if (sum > 0) {
            for (int d = 1; d <= 8; ++d) W[d] = raw[d] / sum;
        }
        setMain(main);
    }
    V[9] = surfaceStorage[row][col] / 1000.0 + s.z[0];
    W[0] = 0;
    if (substep > 0) {
        int same = 0;
        for (int d = 1; d <= 8; ++d) same += std::fabs(W[d] - old[d]) <= 0.01;
        W[0] = same;
    }
}
