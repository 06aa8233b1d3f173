#pragma once
// Snow slides over a whole grid: the maximum deposition of a cell, the descending elevation order of
// the cells, and the single downhill pass that sets snow in motion on steep cells and deposits it on
// the neighbours. Grids are [row][column] from 1; a cell belongs to the model where zone is not nodata.
#include <cstddef>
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

// Substances carried by the sliding snow: per tracer a whole grid of its mass in each cell (the
// concentration times the pack's water, or the amount itself). A cell that sets a share of its
// glacier-free snow in motion sends that share of its mass along; the mass travels, is deposited and
// stays mobile in the shares of the snow that carries it, and each cell takes what reaches it.
struct SlideTracers {
    std::vector<double**> mass;
    std::vector<double> moving, deposited;  // work of a pass: per cell the mass of every tracer
};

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
    // optional: the glacierized part's snow set in motion, per unit area of that part
    double** glacierInputMass = nullptr;
    // optional: tracer masses moved with the snow
    SlideTracers* tracers = nullptr;
};

// What a pass needs of the static grids, per cell in elevation order: bit n set when neighbour n
// (north, west, east, south) is a cell of the model in the same zone, bit 4 when the cell is steep
// enough to set snow in motion. Made once, so that a pass reads fewer grids out of row order.
// Snow never slides into another zone, so the zones are independent: byZone holds the cells' indices
// zone after zone (the largest first), each zone in elevation order, zone z at zoneStart[z] ..
// zoneStart[z + 1] - 1, and inRowOrder the same cells of each zone in row order; threads take whole
// zones. wholeModel: the plan holds every cell of the model.
struct SlidePlan {
    std::vector<int> rows, cols;
    std::vector<unsigned char> flags;
    std::vector<int> byZone, inRowOrder;
    std::vector<std::size_t> zoneStart;
    bool wholeModel = false;
};
void PrepareSlidePlan(const SlideGrids& g, const std::vector<int>& rows, const std::vector<int>& cols,
                      double minSlideSlope, SlidePlan& plan);

// One slide pass in the plan's order (zones side by side on a large grid: the same result). Slide
// fractions below 0 (nodata included) count as 0.
void SlidePass(const SlideGrids& g, const SlidePlan& plan, double slideMassFraction);
// The same with a plan made for this pass.
void SlidePass(const SlideGrids& g, const std::vector<int>& rows, const std::vector<int>& cols, double minSlideSlope,
               double slideMassFraction);

}  // namespace teval::snow
