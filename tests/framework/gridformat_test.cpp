// Format recognition, header decoding and the text and number helpers of grid files.
#include "framework/gridformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "framework/gridfileio.h"
#include "tests/common/testsupport.h"
#include "tests/framework/gridfile_support.h"

using gridtest::BinaryBytes;
using teval::GridFileFormat;

namespace {

// Bytes of a binary header: 4 columns, 3 rows, corner (100, 200), cell size 10, then the sixth
// value, which recognition tests against -9999, and zeros up to twelve. A smaller count cuts the
// header short, so 6 doubles give 48 bytes that end right after the sixth value.
std::string Header(double sixth, bool doublePrecision, int values = 12) {
    std::vector<double> h = {4, 3, 100, 200, 10, sixth, 0, 0, 0, 0, 0, 0};
    h.resize(static_cast<std::size_t>(values));
    return BinaryBytes(h, doublePrecision);
}

// The length goes along with the pointer because binary headers are full of zero bytes, which
// would end a C string early.
GridFileFormat Grid(const std::string& s) {
    return teval::RecogniseGridFile(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
GridFileFormat Stack(const std::string& s) {
    return teval::RecogniseStackFile(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace

// The table also fixes which signature wins when two could match. "CDF ncols 4" counts as netCDF
// although it is text. In the "GIF8" case the four characters replace the low bytes of the first
// little-endian double, so the column count stays very close to 4, the sixth value is still -9999,
// and the binary header wins over the GIF signature.
TEST(GridFormat, RecognitionOrder) {
    const GridFileFormat U = GridFileFormat::Unknown;
    struct Case {
        const char* what;
        std::string bytes;
        GridFileFormat grid, stack;
    } cases[] = {
        {"netCDF classic", std::string("CDF\x01", 4) + "rest", GridFileFormat::NetCdf, U},
        {"netCDF 4 (HDF5)", std::string("\x89HDF\r\n\x1a\n", 8), GridFileFormat::NetCdf, U},
        {"text beginning with CDF", "CDF ncols 4", GridFileFormat::NetCdf, U},
        {"HDF not at the second character", "HDF5....", U, U},
        {"ascii grid", "ncols 4\nnrows 3\n", GridFileFormat::Ascii, U},
        {"ascii grid in capitals", "NCOLS 4\n", GridFileFormat::Ascii, U},
        {"mixed case key", "Ncols 4\n", U, U},
        {"leading blank", " ncols 4\n", U, U},
        {"comment line first", "# grid\nncols 4\n", U, U},
        {"three characters only", "nco", U, U},
        {"empty file", "", U, U},
        {"binary double", Header(-9999, true), GridFileFormat::BinaryDouble, GridFileFormat::BinaryDouble},
        {"binary single", Header(-9999, false), GridFileFormat::BinarySingle, GridFileFormat::BinarySingle},
        {"binary with another nodata", Header(-1, true), U, U},
        {"binary single with another nodata", Header(-9998, false), U, U},
        {"GIF image", "GIF89a\x10\x00\x10\x00", GridFileFormat::Gif, U},
        {"GIF signature but binary double header", "GIF8" + Header(-9999, true).substr(4), GridFileFormat::BinaryDouble,
         GridFileFormat::BinaryDouble},
        {"ascii stack", "stack_ncols\t4.000000\n", U, GridFileFormat::Ascii},
        {"double header cut to six values", Header(-9999, true, 6), GridFileFormat::BinaryDouble,
         GridFileFormat::BinaryDouble},
        {"double header cut to five values", Header(-9999, true, 5), U, U},
    };
    // Both recognisers see the same bytes. They agree on binary headers, but the ASCII keys
    // differ: "ncols" makes a grid and "stack_ncols" a stack, and neither is accepted for the
    // other kind.
    for (const Case& c : cases) {
        EXPECT_EQ(Grid(c.bytes), c.grid) << c.what;
        EXPECT_EQ(Stack(c.bytes), c.stack) << c.what;
    }
}

// The result is the number of complete values decoded, and the header is indexed from 1, so h[1]
// is the column count and h[6] the nodata value. Twelve floats take 48 bytes; a buffer of 30 bytes
// gives 30 / 4 = 7 values, the two bytes left over being ignored.
TEST(GridFormat, DecodeBinaryHeaderCountsCompleteValues) {
    teval::GridHeader h;
    const std::string full = Header(-9999, false);
    EXPECT_EQ(teval::DecodeBinaryHeader(reinterpret_cast<const unsigned char*>(full.data()), full.size(), false, h),
              12);
    EXPECT_EQ(h[1], 4);
    EXPECT_EQ(h[6], -9999);
    const std::string cut = full.substr(0, 30);  // seven floats and a half
    EXPECT_EQ(teval::DecodeBinaryHeader(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), false, h), 7);
}

// A count is cut to its whole part, so 4.9 gives 4, and must lie between 1 and the limit passed
// in. Anything else gives -1, including NaN, infinity and 0.99, whose whole part is 0.
TEST(GridFormat, HeaderCount) {
    struct Case {
        double v;
        int64_t expected;
    } cases[] = {{4, 4},
                 {4.9, 4},
                 {1, 1},
                 {0.99, -1},
                 {0, -1},
                 {-3, -1},
                 {NAN, -1},
                 {INFINITY, -1},
                 {2147483646, 2147483646},
                 {2147483647.5, -1},
                 {1e300, -1}};
    for (const Case& c : cases) EXPECT_EQ(teval::HeaderCount(c.v, 2147483646), c.expected) << c.v;
}

TEST(GridFileIo, ParseNumberTakesWholeTokensOnly) {
    struct Case {
        const char* token;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5}, {"-3e2", true, -300}, {"+2", true, 2},    {"-9999", true, -9999}, {".5", true, 0.5},
        {"7.", true, 7},    {"abc", false, 0},    {"1.5x", false, 0}, {"", false, 0},         {"+", false, 0},
        {"+-1", false, 0},  {"1e999", false, 0},  {"1,5", false, 0},  {"--1", false, 0},
    };
    for (const Case& c : cases) {
        // The preset value shows whether a failed parse leaves the output alone: after "1.5x" or
        // "1e999" v must still be 12345, not 1.5 or infinity.
        double v = 12345;
        EXPECT_EQ(teval::gridio::ParseNumber(c.token, v), c.ok) << c.token;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.token;
    }
}

// Buffers of 16, 17 and 64 bytes are shorter than the token of 100 sevens, so the tokenizer has to
// grow them, while 4096 holds the whole text. The tokens must come out the same for each size,
// also where a refill falls inside a token.
TEST(GridFileIo, TokensCrossBufferBordersAndGrowForLongTokens) {
    testsupport::ScratchDir dir;
    std::string longToken(100, '7');
    std::string text = "  a\tbb\r\n ccc \v\f" + longToken + "\n\n1.25 -3";
    const std::string path = dir.write("t.txt", text);
    for (std::size_t buffer : {16u, 17u, 64u, 4096u}) {
        teval::gridio::InputFile f;
        ASSERT_TRUE(f.Open(path));
        teval::gridio::TextTokens tokens(f, buffer);
        // Tokens are copied into strings, so the comparison does not depend on how long a returned
        // view stays valid.
        std::vector<std::string> got;
        std::string_view t;
        while (tokens.Next(t)) got.emplace_back(t);
        EXPECT_EQ(got, (std::vector<std::string>{"a", "bb", "ccc", longToken, "1.25", "-3"})) << buffer;
        // Separators count as consumed too, so after the last token, which ends at the end of the
        // file without a newline, the total equals the file size.
        EXPECT_EQ(tokens.Consumed(), text.size()) << buffer;
    }
}

TEST(GridFileIo, ShortestSixDigitsMatchesPrintfG) {
    // Chosen for the corners of the format: negative zero, a subnormal (1e-320), the change to
    // exponent form, and 999999.5, which rounds to seven digits and so prints as 1e+06.
    std::vector<double> values = {0,        -0.0,  1,          -1,       0.1,    1e-5,     123456,         1234567,
                                  1e100,    -9999, 3.14159265, 2.5e-300, 1e-320, 999999.5, 0.000123456789, INFINITY,
                                  -INFINITY};
    // The fixed seed repeats the same values on every run with the same standard library, so a
    // mismatch can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(-10, 10);
    std::uniform_int_distribution<int> expo(-30, 30);
    for (int i = 0; i < 2000; ++i) values.push_back(mant(rng) * std::pow(10.0, expo(rng)));
    for (double v : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        std::string got;
        teval::gridio::AppendShortest6(got, v);
        EXPECT_EQ(got, expected) << v;
    }
}
