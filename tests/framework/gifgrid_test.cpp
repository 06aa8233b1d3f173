// GIF grids: the decoder against images made by gifbuild and GDAL, its failures on crafted files,
// the value conversion, and GIF input through the grid reader.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/gifreader.h"
#include "tests/framework/gridfile_support.h"

using gridtest::GridFileTest;
using gridtest::Rows;

namespace {

// Follows GIF images from raw bytes to model grids. The first tests call the decoder directly and
// compare the indices it puts on the screen area, or the error it throws; one test covers the
// conversion of indices to values by itself. The last group goes through the grid reader, where
// decoding, placing, conversion and masking act together and a decoding error becomes a fatal
// error with code 22. Images come from gifbuild and GDAL, and a test that needs a missing tool is
// skipped.
constexpr double N = -9999;

// A probe counts as success only with exit status 0, so a command the shell cannot find is
// reported as absent.
bool HaveTool(const char* probe) { return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0; }

// Decodes the bytes into a grid of the screen size.
Rows Decode(const std::string& bytes) {
    // Width and height are stored low byte first at offsets 6 to 9, so the input needs at least 10
    // bytes. The casts keep a byte above 127 from turning negative.
    const int w = static_cast<unsigned char>(bytes[6]) | (static_cast<unsigned char>(bytes[7]) << 8);
    const int h = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    // The decoder fills rows and columns from 1, so the buffer has one extra of each. The start
    // value 12345 occurs in no expected grid, so a cell the decoder fails to set shows up as a
    // difference.
    std::vector<double> data(static_cast<std::size_t>(h + 1) * (w + 1), 12345);
    std::vector<double*> rows(static_cast<std::size_t>(h) + 1);
    for (int r = 0; r <= h; ++r) rows[static_cast<std::size_t>(r)] = data.data() + static_cast<std::size_t>(r) * (w + 1);
    GifReader::DecodeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), rows.data(), w, h);
    Rows out(static_cast<std::size_t>(h), std::vector<double>(static_cast<std::size_t>(w)));
    // Moves the result to indices from 0, leaving out the unused row 0 and column 0.
    for (int r = 1; r <= h; ++r)
        for (int c = 1; c <= w; ++c) out[r - 1][c - 1] = rows[r][c];
    return out;
}

// Returns the message of a decoder error. Other exceptions pass through and fail the test, and the
// text for a normal return matches none of the expected messages.
std::string DecodeError(const std::string& bytes) {
    try {
        Decode(bytes);
    } catch (const GifReader::DecodeError& e) {
        return e.what();
    }
    return "(no error)";
}

// 16 colours, a comment and a graphic control extension, an interlaced image at (1, 1) smaller than the
// screen and a second image at (4, 0).
const char* const kBuildText =
    "screen width 6\nscreen height 5\nscreen colors 16\nscreen background 0\npixel aspect byte 0\n\n"
    "screen map\n"
    "\trgb 000 000 000\n\trgb 001 001 001\n\trgb 002 002 002\n\trgb 003 003 003\n"
    "\trgb 004 004 004\n\trgb 005 005 005\n\trgb 006 006 006\n\trgb 007 007 007\n"
    "\trgb 008 008 008\n\trgb 009 009 009\n\trgb 010 010 010\n\trgb 011 011 011\n"
    "\trgb 012 012 012\n\trgb 013 013 013\n\trgb 014 014 014\n\trgb 015 015 015\nend\n\n"
    "comment\na comment here\nend\n\n"
    "graphics control\n\tdisposal mode 0\n\tuser input flag off\n\tdelay 0\nend\n\n"
    "image # 1\nimage left 1\nimage top 1\nimage interlaced\nimage bits 3 by 4 hex\n010203\n040506\n070809\n0a0b0c\n\n"
    "image # 2\nimage left 4\nimage top 0\nimage bits 2 by 2 hex\n0f0e\n0d0c\n";

// The first image covers columns 1 to 3 of rows 1 to 4, counted from 0, with its interlaced rows
// back in their natural order. The second covers columns 4 and 5 of rows 0 and 1. Screen cells
// under neither image are missing.
const Rows kBuildIndices = {{N, N, N, N, 15, 14},
                            {N, 1, 2, 3, 13, 12},
                            {N, 4, 5, 6, N, N},
                            {N, 7, 8, 9, N, N},
                            {N, 10, 11, 12, N, N}};

class GifFiles : public ::testing::Test {
protected:
    testsupport::ScratchDir dir;
    // Without the tool nothing is built, and the callers skip on the empty result. The image goes
    // to a file through the shell's redirection and is read back from there.
    std::string Build() {
        if (!HaveTool("gifbuild -h")) return "";
        dir.write("b.txt", kBuildText);
        const auto out = testsupport::RunTool("gifbuild " + dir.file("b.txt") + " > " + dir.file("b.gif"));
        EXPECT_EQ(out.status, 0) << out.text;
        return testsupport::ReadFile(dir.file("b.gif"));
    }
};

TEST_F(GifFiles, GifbuildImagesAtTheirPlaces) {
    const std::string gif = Build();
    if (gif.empty()) GTEST_SKIP() << "gifbuild not available";
    EXPECT_EQ(Decode(gif), kBuildIndices);
    // an application extension before the images is skipped
    const std::size_t images = gif.find('!');
    std::string withApp = gif;
    // The length is given because the block contains zero bytes, at which a plain literal would
    // end.
    withApp.insert(images, std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
    EXPECT_EQ(Decode(withApp), kBuildIndices);
    // a narrower screen drops the second image's last column
    std::string narrow = gif;
    // Changes the low byte of the screen width from 6 to 5. The second image spans columns 4 and
    // 5, so just its column 4 still fits.
    narrow[6] = 5;
    Rows expected = kBuildIndices;
    for (auto& row : expected) row.pop_back();
    EXPECT_EQ(Decode(narrow), expected);
}

TEST_F(GifFiles, MalformedFilesFail) {
    const std::string gif = Build();
    if (gif.empty()) GTEST_SKIP() << "gifbuild not available";
    const std::size_t comment = gif.find("!\xFE");
    const std::size_t control = gif.find("!\xF9");
    // The search starts at the control extension, so a comma earlier in the file cannot be taken
    // for the start of the image.
    const std::size_t image1 = gif.find(',', control);
    ASSERT_NE(image1, std::string::npos);
    std::string label = gif, terminator = gif;
    label[comment + 1] = '\xAB';
    // The control extension is introducer, label, size byte and 4 data bytes, which puts its end
    // byte at offset 7.
    terminator[control + 7] = 5;
    std::string intro = gif;
    intro[comment] = 'Q';
    // screen 2 x 2 with one image, M = 2: clear, 1, then code 7 while 6 is the next free entry
    const std::string head = std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02", 24);
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"label 0xAB", label, "invalid extension type ID \"0xAB\" found"},
        {"introducer", intro, "invalid extension type ID \"0x51\" found"},
        {"graphic control end", terminator,
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"truncated data", gif.substr(0, image1 + 14), "image data end before its last pixel"},
        {"truncated mid-image", gif.substr(0, image1 + 16), "image data end before its last pixel"},
        {"end code early", head + std::string("\x02\x4C\x01\x00;", 5), "image data end before its last pixel (1 of 4 pixels)"},
        {"code beyond table", head + std::string("\x02\xCC\x01\x00;", 5), "LZW code 7 beyond the next free table entry 6"},
        {"first code not a root", head + std::string("\x01\x34\x00;", 4), "LZW code 6 beyond the next free table entry 4"},
        {"code size 12", head.substr(0, 23) + std::string("\x0C\x01\x00\x00;", 5), "invalid LZW minimum code size 12"},
        {"header only", gif.substr(0, 10), "file ends inside the GIF header"},
    };
    for (const Case& c : cases) {
        const std::string got = DecodeError(c.bytes);
        // Compares the beginning of the message, so an expected text may leave out the details
        // that follow it.
        EXPECT_EQ(got.rfind(c.text, 0), 0u) << c.what << ": " << got;
    }
    // the end of the file between blocks ends the decoding like the trailer
    EXPECT_EQ(Decode(gif.substr(0, image1)), Rows(5, std::vector<double>(6, N)));
}

// GDAL's GIF writer (256 colours, plain and interlaced) decodes to the indices it was given.
TEST_F(GifFiles, GdalImagesDecodeToTheirIndices) {
    if (!HaveTool("gdal_translate --version")) GTEST_SKIP() << "gdal_translate not available";
    const int cols = 37, rows = 23;
    // The size is written out in the header text and must match cols and rows above.
    std::string asc = "ncols 37\nnrows 23\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    Rows expected(rows, std::vector<double>(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int v = (r * 53 + c * 7 + (r * c) % 11) % 256;
            asc += std::to_string(v) + " ";
            // Index 255 stands for a missing pixel, so it is expected as -9999 and not as a value.
            expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = v == 255 ? N : v;
        }
        asc += "\n";
    }
    dir.write("g.asc", asc);
    // Both row orders must decode to the same grid, since interlacing changes the order of storage
    // and not the picture.
    for (const char* options : {"", "-co INTERLACING=ON"}) {
        const auto out = testsupport::RunTool("gdal_translate -q -ot Byte -of GIF " + std::string(options) + " " +
                                              dir.file("g.asc") + " " + dir.file("g.gif"));
        ASSERT_EQ(out.status, 0) << out.text;
        EXPECT_EQ(Decode(testsupport::ReadFile(dir.file("g.gif"))), expected) << options;
    }
}

TEST(GifConvert, TwoBranchLaw) {
    const double f1 = 8.916787e-5, x1 = 0.0767528404, f2 = 2e-4, x2 = 0.05;
    // Element 0 is unused, as columns count from 1. The values lie on both sides of the threshold
    // 127 and of 250, the last index that is converted.
    std::vector<double> row = {0, 0, 100, 127, 128, 250, 251, -9999, -10000, 3.5};
    double* rows[2] = {nullptr, row.data()};
    // The threshold belongs to the first branch: 127 uses f1 and x1, 128 uses f2 and x2. Zero
    // stays 0 instead of becoming f1 * exp(0), 251 becomes missing, and negative values are left
    // as they are.
    GifReader::ConvertValues(rows, 1, 9, 1, 1, f1, x1, f2, x2, 127);
    EXPECT_EQ(row[1], 0);
    EXPECT_DOUBLE_EQ(row[2], f1 * std::exp(x1 * 100));
    EXPECT_DOUBLE_EQ(row[3], f1 * std::exp(x1 * 127));
    EXPECT_DOUBLE_EQ(row[4], f2 * std::exp(x2 * 128));
    EXPECT_DOUBLE_EQ(row[5], f2 * std::exp(x2 * 250));
    EXPECT_EQ(row[6], -9999);
    EXPECT_EQ(row[7], -9999);
    EXPECT_EQ(row[8], -10000);
    EXPECT_DOUBLE_EQ(row[9], f1 * std::exp(x1 * 3.5));
}

// A GIF of 4 x 3 pixels: 0, 1, ..., 10 and a missing pixel (255) at row 2, column 2.
std::string SmallGif(testsupport::ScratchDir& dir) {
    // The map needs 256 entries because the missing pixel is index 255. In the image data it takes
    // the place of 5, so the other pixels still count up by position.
    std::string map = "screen map\n";
    for (int i = 0; i < 256; ++i) map += "\trgb " + std::to_string(i) + " 0 0\n";
    dir.write("s.txt",
              "screen width 4\nscreen height 3\nscreen colors 256\nscreen background 0\npixel aspect byte 0\n\n" + map +
                  "end\n\nimage # 1\nimage left 0\nimage top 0\nimage bits 4 by 3 hex\n00010203\n04ff0607\n08090a0b\n");
    const auto out = testsupport::RunTool("gifbuild " + dir.file("s.txt") + " > " + dir.file("s.gif"));
    EXPECT_EQ(out.status, 0) << out.text;
    return dir.file("s.gif");
}

using GifGridTest = GridFileTest;

// An image placed exactly on the model grid is copied, so its missing pixel stays one cell.
TEST_F(GifGridTest, ImageOnTheModelGridIsCopiedAndConverted) {
    if (!HaveTool("gifbuild -h")) GTEST_SKIP() << "gifbuild not available";
    SmallGif(dir);
    mo.SetInputGeoReference(100, 200, 10, nullptr);
    // GifMapping holds each exponent before its factor, the reverse of the argument order of
    // ConvertValues.
    mo.GifMapping[0] = 0.1;  // x1
    mo.GifMapping[1] = 2;    // f1
    mo.GifMapping[2] = 0.2;  // x2
    mo.GifMapping[3] = 3;    // f2
    // Puts the change of branch inside the image: index 4 is the last on the lower branch and 6
    // the first on the upper, since the pixel that would be 5 is missing.
    mo.GifThreshold = 5;
    double** g = Read("s.gif");
    auto law = [](double v) { return v == 0 ? 0 : (v <= 5 ? 2 * std::exp(0.1 * v) : 3 * std::exp(0.2 * v)); };
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            // The index follows from the position: row 2, column 3 gives 4 + 2 = 6 and is expected
            // as 3 * exp(1.2).
            const double index = (r - 1) * 4 + (c - 1);
            if (r == 2 && c == 2) EXPECT_EQ(g[r][c], -9999);
            else EXPECT_DOUBLE_EQ(g[r][c], law(index)) << r << "," << c;
        }
    EXPECT_EQ(mo.GridHeader[1], 4);
    EXPECT_EQ(mo.GridHeader[5], 10);
}

// Without a geo-reference the image lies at (255000, -160000) with 1000 units per pixel, and the
// object keeps these values; a reference grid masks cells.
TEST_F(GifGridTest, DefaultGeoReferenceAndMask) {
    if (!HaveTool("gifbuild -h")) GTEST_SKIP() << "gifbuild not available";
    SmallGif(dir);
    // The missing value of the model is -1 here, so the result shows whether missing cells take
    // the model's value or keep -9999.
    SetGeometry(4, 3, 255000, -160000, 1000, -1);
    double** mask = Filled(1);
    mask[3][4] = -9999;
    // Zeros for the origin and cell size select the default geo-reference; the mask applies all
    // the same.
    mo.SetInputGeoReference(0, 0, 0, mask);
    // With the threshold at 250 each index in this image falls on the first branch, so the second
    // pair of parameters need not be set.
    mo.GifThreshold = 250;
    mo.GifMapping[0] = 0;  // x1 = 0, f1 = 1: every non-zero index becomes 1
    mo.GifMapping[1] = 1;
    double** g = Read("s.gif");
    EXPECT_EQ(mo.InputXOrigin, 255000);
    EXPECT_EQ(mo.InputYOrigin, -160000);
    EXPECT_EQ(mo.InputCellSize, 1000);
    // Index 0 stays 0 and the others become 1 * exp(0) = 1. The -1 in row 2 is the missing pixel,
    // the one in row 3 the masked cell.
    const Rows expected = {{0, 1, 1, 1}, {1, -1, 1, 1}, {1, 1, 1, -1}};
    EXPECT_EQ(Values(g), expected);
}

TEST_F(GifGridTest, MalformedImagesAreFatal22) {
    struct Case {
        // The strings are built with explicit lengths because they contain zero bytes.
        std::string bytes;
        const char* why;
    } cases[] = {
        {std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00!\xAB", 15), "invalid extension type ID \"0xAB\" found"},
        {std::string("GIF89a\x02\x00\x02\x00\x00\x00", 12), "file ends inside the GIF header"},
        {std::string("GIF8", 4), "file ends inside the GIF header"},
        {std::string("GIF89a\x00\x00\x02\x00\x00\x00\x00;", 14), "empty logical screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        dir.write("bad.gif", c.bytes);
        // The decoder's own message must appear in parentheses inside the reader's message,
        // together with the path of the file.
        ExpectFatal([&] { Read("bad.gif"); }, 22, std::string("error reading GIF @ (") + c.why + ")", Path("bad.gif"),
                    "label");
    }
}

}  // namespace
