#pragma once
// Grid and stack files: the 12-value header, the format codes and the recognition of a file by its
// first bytes (never by its name). Binary numbers are little-endian IEEE 754, one precision per file.
//
// Binary grid: 12 header values, then nrows * ncols values, row 1 (north) first.
// Binary stack: 12 header values, then per cell (rows, then columns) the L + 1 levels 0..L.
// A binary file is recognised only by header value 6 being exactly -9999.
#include <array>
#include <cstddef>
#include <cstdint>

namespace teval {

enum class GridFileFormat : int {
    Unknown = -1,
    BinarySingle = 0,
    Ascii = 1,  // ASCII grid, or ASCII stack for the stack reader
    BinaryDouble = 2,
    Gif = 3,
    NetCdf = 10,
};

// Positions of the header values (1..12).
enum GridHeaderValue : int {
    kNcols = 1,
    kNrows = 2,
    kXllcorner = 3,
    kYllcorner = 4,
    kCellsize = 5,
    kNodataValue = 6,
    kValidCount = 7,
    kMinimum = 8,
    kMaximum = 9,
    kSum = 10,
    kMean = 11,
    kStdDevOrLevels = 12,  // grids: standard deviation; stacks: highest level index L
};

constexpr int kHeaderValueCount = 12;
constexpr double kBinaryNodata = -9999.0;
// Grids with fewer cells are worked on by one thread: starting threads would cost more.
constexpr long long kParallelCells = 1 << 16;
// Bytes a recogniser looks at: the twelve header values in double precision.
constexpr std::size_t kRecognitionBytes = 96;

// The 12 header values, index 1..12 (index 0 unused).
struct GridHeader {
    std::array<double, 13> value{};
    double& operator[](int i) { return value[static_cast<std::size_t>(i)]; }
    double operator[](int i) const { return value[static_cast<std::size_t>(i)]; }
};

inline std::size_t ValueWidth(GridFileFormat f) { return f == GridFileFormat::BinaryDouble ? 8 : 4; }
inline bool IsBinary(GridFileFormat f) {
    return f == GridFileFormat::BinarySingle || f == GridFileFormat::BinaryDouble;
}

// Format of a grid input file from its first n bytes (at most kRecognitionBytes are looked at), in this
// order: netCDF, ASCII grid ("ncol" or "NCOL"), binary double, binary single, GIF.
GridFileFormat RecogniseGridFile(const unsigned char* bytes, std::size_t n);
// Format of a stack file: ASCII stack ("stack"), binary double, binary single.
GridFileFormat RecogniseStackFile(const unsigned char* bytes, std::size_t n);

// Decodes up to 12 little-endian header values of the given precision into header[1..]; returns how
// many complete values the n bytes held.
int DecodeBinaryHeader(const unsigned char* bytes, std::size_t n, bool doublePrecision, GridHeader& header);

// Files are little-endian; on a big-endian host these swap the bytes of values just read or about to
// be written, elsewhere they do nothing.
void FixByteOrder(double* values, std::size_t count);
void FixByteOrder(float* values, std::size_t count);

// A whole count read from a header value: floor(v) when 1 <= floor(v) <= limit, else -1.
int64_t HeaderCount(double v, int64_t limit);

}  // namespace teval
