#pragma once
// Snow slides over a whole grid: the maximum deposition of a cell, the descending elevation order of
// the cells, and the single downhill pass that sets snow in motion on steep cells and deposits it on
// the neighbours. Grids are [row][column] from 1; a cell belongs to the model where zone is not nodata.
#include <vector>

namespace teval::snow {

// Computed "max_deposition": 0 from maxSlope on, (1 - slope / maxSlope) * factor below it, nodata
// outside the model.
void ComputeMaxDeposition(double** maxDeposition, double** zone, double** slope, int nrows, int ncols,
                          double maxSlope, double factor, double nodata);

// Cells of the model (row-major) sorted by elevation, highest first; among equal elevations the cell
// later in row-major order comes first. rows/cols receive the sorted cells.
void ElevationOrder(double** zone, double** elevation, int nrows, int ncols, double nodata, std::vector<int>& rows,
                    std::vector<int>& cols);

struct SlideGrids {
    int nrows = 0, ncols = 0;
    double nodata = -9999;
    double** zone = nullptr;
    double** slope = nullptr;
    double** fraction[4] = {nullptr, nullptr, nullptr, nullptr};  // north, west, east, south
    double** maxDeposition = nullptr;
    double** total = nullptr;
    double** solid = nullptr;
    double** liquid = nullptr;
    // glacier part (all null without glacier snow stores)
    double** glacierShare = nullptr;
    double** glacierTotal = nullptr;
    double** glacierSolid = nullptr;
    double** glacierLiquid = nullptr;
    // results
    double** inputMass = nullptr;
    double** mobileMass = nullptr;
    double** deposition = nullptr;
};

// One slide pass in the given order. Slide fractions below 0 (nodata included) count as 0.
void SlidePass(const SlideGrids& g, const std::vector<int>& rows, const std::vector<int>& cols, double minSlideSlope,
               double slideMassFraction);

}  // namespace teval::snow
