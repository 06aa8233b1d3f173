#pragma once
// Grid values from GIF images whose colour indices encode a quantity: decoding of the indices,
// bilinear resampling of one grid geometry onto another (also used for ASCII and binary grids of
// another geometry) and the conversion of pixel values into physical values.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class GifReader {
public:
    // A malformed image; the text is what the grid reader quotes.
    class DecodeError : public std::runtime_error {
    public:
        explicit DecodeError(const std::string& text) : std::runtime_error(text) {}
    };

    explicit GifReader(std::string fileName) : fileName_(std::move(fileName)) {}

    // Width and height of the logical screen; false when the file cannot be read that far.
    bool ReadSize(int& width, int& height);
    // Decodes the file into grid rows 1..height, columns 1..width (allocated by the caller): every
    // image at its position on the screen (interlaced rows in GIF order), colour index 255 as -9999
    // and any other index i as i; pixels no image covers are -9999. Throws DecodeError.
    void Decode(double** grid);
    // Width and height of the logical screen of a file's content; false when it ends before them.
    static bool SizeOf(const uint8_t* data, std::size_t size, int& width, int& height);
    // The same from bytes in memory (the file's content).
    static void DecodeBytes(const uint8_t* data, std::size_t size, double** grid, int width, int height);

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

    // Pixel values to physical values in place, cells above -9999: 0 stays 0, up to threshold
    // f1 * exp(x1 * v), up to 250 f2 * exp(x2 * v), above that -9999.
    static void ConvertValues(double** grid, int firstCol, int lastCol, int firstRow, int lastRow, double f1,
                              double x1, double f2, double x2, int threshold);

private:
    std::string fileName_;
};
