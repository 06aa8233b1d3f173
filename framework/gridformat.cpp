/*
 * Tells grid and stack files apart by their first bytes and turns binary header values into host
 * doubles. A recogniser settles the format and with it the precision; DecodeBinaryHeader then
 * reads the values into header positions 1 to 12, and HeaderCount turns one of them into a usable
 * count. Bytes are copied out with memcpy, so the input needs no alignment. The functions keep no
 * state.
 */
#include "framework/gridformat.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace teval {

namespace {

constexpr bool kBigEndianHost =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    true;
#else
    false;
#endif

template <typename T>
T LoadLittleEndian(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    FixByteOrder(&v, 1);
    return v;
}

// The sixth header value of a binary file of that precision, when the bytes hold it.
bool SixthIsBinaryNodata(const unsigned char* bytes, std::size_t n, bool doublePrecision) {
    const std::size_t w = doublePrecision ? 8 : 4;
    // The test needs 48 bytes in double and 24 in single precision; a shorter file is not
    // recognised as binary.
    if (n < 6 * w) return false;
    const double sixth = doublePrecision ? LoadLittleEndian<double>(bytes + 5 * w)
                                         : static_cast<double>(LoadLittleEndian<float>(bytes + 5 * w));
    return sixth == kBinaryNodata;
}

template <typename T>
void SwapEach(T* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &values[i], sizeof(T));
        for (std::size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(b[k], b[sizeof(T) - 1 - k]);
        std::memcpy(&values[i], b, sizeof(T));
    }
}

}  // namespace

void FixByteOrder(double* values, std::size_t count) {
    if (kBigEndianHost) SwapEach(values, count);
}

void FixByteOrder(float* values, std::size_t count) {
    if (kBigEndianHost) SwapEach(values, count);
}

GridFileFormat RecogniseGridFile(const unsigned char* bytes, std::size_t n) {
    // the first four bytes as a string that ends at the first zero byte
    std::string head(reinterpret_cast<const char*>(bytes), n < 4 ? n : 4);
    head = head.substr(0, head.find('\0'));
    // The HDF5 signature has a non-text byte before "HDF", so the match is at index 1, while
    // classic netCDF starts with "CDF".
    if ((head.size() >= 3 && head.find("HDF") == 1) || head.rfind("CDF", 0) == 0) return GridFileFormat::NetCdf;
    if (head == "ncol" || head == "NCOL") return GridFileFormat::Ascii;
    if (SixthIsBinaryNodata(bytes, n, true)) return GridFileFormat::BinaryDouble;
    if (SixthIsBinaryNodata(bytes, n, false)) return GridFileFormat::BinarySingle;
    if (n >= 4 && std::memcmp(bytes, "GIF8", 4) == 0) return GridFileFormat::Gif;
    return GridFileFormat::Unknown;
}

GridFileFormat RecogniseStackFile(const unsigned char* bytes, std::size_t n) {
    if (n >= 5 && std::memcmp(bytes, "stack", 5) == 0) return GridFileFormat::Ascii;
    if (SixthIsBinaryNodata(bytes, n, true)) return GridFileFormat::BinaryDouble;
    if (SixthIsBinaryNodata(bytes, n, false)) return GridFileFormat::BinarySingle;
    return GridFileFormat::Unknown;
}

int DecodeBinaryHeader(const unsigned char* bytes, std::size_t n, bool doublePrecision, GridHeader& header) {
    const std::size_t w = doublePrecision ? 8 : 4;
    int count = 0;
    // Only complete values are decoded: 50 bytes hold 6 doubles, so 6 is returned and header[7]
    // onwards keeps its old content.
    for (int i = 1; i <= kHeaderValueCount && static_cast<std::size_t>(i) * w <= n; ++i, ++count) {
        const unsigned char* p = bytes + static_cast<std::size_t>(i - 1) * w;
        header[i] = doublePrecision ? LoadLittleEndian<double>(p) : static_cast<double>(LoadLittleEndian<float>(p));
    }
    return count;
}

int64_t HeaderCount(double v, int64_t limit) {
    // Casting NaN or an infinity to an integer is undefined, so they are turned away first. 7.9
    // gives 7, and 0.5 gives -1 because its floor is 0.
    if (!std::isfinite(v)) return -1;
    const double f = std::floor(v);
    if (f < 1 || f > static_cast<double>(limit)) return -1;
    return static_cast<int64_t>(f);
}

}  // namespace teval
