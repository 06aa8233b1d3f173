// The terrain side of overland flow: the plan curvature of the terrain, computed once at set-up,
// and the gap filling it uses.
#include <algorithm>

#include "framework/errors.h"
#include "lateral/surfrout.h"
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
