// Bilinear resampling of one grid geometry onto another.
#include <cmath>

#include "framework/gifreader.h"
#include "framework/gridformat.h"

namespace {

constexpr double kMissing = -9999.0;

// Index from a floating value, clamped into lo..hi before any conversion (NaN gives lo).
inline int ClampIndex(double v, int lo, int hi) {
    // The negated test also catches NaN, for which v >= lo is false; converting NaN or a value
    // outside the int range would be undefined.
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return static_cast<int>(v);
}

}  // namespace

void GifReader::ResampleToGrid(double** source, int srcFirstCol, int srcLastCol, int srcFirstRow, int srcLastRow,
                               double srcX, double srcY, double srcCellSize, double targetX, double targetY,
                               double targetCellSize, double** target, int targetFirstCol, int targetLastCol,
                               int targetFirstRow, int targetLastRow, double** mask) {
    if (!source || !target || srcLastRow < srcFirstRow || srcLastCol < srcFirstCol) return;
    const double half = srcCellSize / 2;
    const bool parallel =
        static_cast<long long>(targetLastRow - targetFirstRow + 1) * (targetLastCol - targetFirstCol + 1) >
        teval::kParallelCells;
#pragma omp parallel for schedule(static) if (parallel)
    // Each pass writes only its own target row, so the rows can run in parallel.
    for (int r = targetLastRow; r >= targetFirstRow; --r) {
        double* out = target[r];
        if (!out) continue;
        const double* maskRow = mask ? mask[r] : nullptr;
        // Bilinear interpolation between cell centres, sampled at the centre of the target cell.
        const double y = targetY + (targetLastRow - r + 0.5) * targetCellSize;
        // Row numbers grow southwards while y grows northwards. With srcY 0, cell size 10 and rows
        // 1 to 4, y = 12 lies 0.7 cells above the lowest centre (5): i is 4, iNorth is 3 and t is
        // 0.7.
        const double rowPos = srcLastRow - std::floor((y - (srcY + half)) / srcCellSize);
        const int i = ClampIndex(rowPos, srcFirstRow, srcLastRow);
        const int iNorth = ClampIndex(rowPos - 1, srcFirstRow, srcLastRow);
        // Beyond the outermost centres both indices clamp to the same row. The weights 1 - t and t
        // still add up to 1, so the edge value is carried outwards: in the example y = 2 gives t =
        // -0.3 with row 4 used twice.
        const double t = (y - (srcY + (srcLastRow - i + 0.5) * srcCellSize)) / srcCellSize;
        const double* south = source[i];
        const double* north = source[iNorth];
        for (int c = targetFirstCol; c <= targetLastCol; ++c) {
            if (maskRow && maskRow[c] <= kMissing) {
                out[c] = maskRow[c];
                continue;
            }
            const double x = targetX + (c - targetFirstCol + 0.5) * targetCellSize;
            const double colPos = srcFirstCol + std::floor((x - (srcX + half)) / srcCellSize);
            const int j = ClampIndex(colPos, srcFirstCol, srcLastCol);
            const int jEast = ClampIndex(colPos + 1, srcFirstCol, srcLastCol);
            const double v00 = south[j], v01 = south[jEast], v10 = north[j], v11 = north[jEast];
            // One missing corner makes the result missing, even where its weight is 0, because
            // -9999 must not be blended into a value.
            if (v00 <= kMissing || v01 <= kMissing || v10 <= kMissing || v11 <= kMissing) {
                out[c] = kMissing;
                continue;
            }
            const double h = (x - (srcX + (j - srcFirstCol + 0.5) * srcCellSize)) / srcCellSize;
            out[c] = (1 - h) * (1 - t) * v00 + h * (1 - t) * v01 + (1 - h) * t * v10 + h * t * v11;
        }
    }
}
