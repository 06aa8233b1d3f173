#pragma once
// Grid values from GIF images. For now only the resampling, which the grid reader also needs for
// ASCII and binary grids whose geometry differs from the model's; decoding comes with the GIF input.

class GifReader {
public:
    // Bilinear resampling of the source window (rows srcFirstRow..srcLastRow, columns
    // srcFirstCol..srcLastCol, lower-left corner (srcX, srcY), cell size srcCellSize) onto the target
    // window. Every target cell is sampled at its centre from the four source cells around that point
    // (indices clamped to the source window at its border); a source value of -9999 or less among the
    // four makes the target -9999. Where the mask (target geometry, may be null) is -9999 or less the
    // target takes the mask's value. Target rows may be processed in any order and in parallel.
    static void ResampleToGrid(double** source, int srcFirstCol, int srcLastCol, int srcFirstRow, int srcLastRow,
                               double srcX, double srcY, double srcCellSize, double targetX, double targetY,
                               double targetCellSize, double** target, int targetFirstCol, int targetLastCol,
                               int targetFirstRow, int targetLastRow, double** mask);
};
