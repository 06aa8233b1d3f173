// Grid files against an outside reader and writer: GDAL's command-line tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "tests/framework/gridfile_support.h"

using gridtest::BinaryBytes;
using gridtest::GridFileTest;
using gridtest::Rows;

namespace {

// Exchanges grids with GDAL in both directions and compares geometry, cell values and statistics.
// One test lets gdal_translate produce an ASCII grid for the model to read; the others write grids
// with the model and parse what gdalinfo reports about them. Binary grids reach GDAL through a
// small VRT file that describes their raw layout. The tests share one raster and one geometry, so
// the sizes and coordinates written into the VRT text must agree with those set in the fixture.
constexpr double N = -9999;

struct Output {
    int status = -1;
    std::string text;
};

// Error output is merged into the text so that a failed assertion can show it. The status is what
// pclose returns, 0 for a clean exit, and stays -1 if the pipe cannot be opened. The variable in
// front of the command keeps GDAL from writing side files, so statistics do not come from an
// earlier run.
Output RunTool(const std::string& command) {
    Output out;
    std::FILE* p = popen(("GDAL_PAM_ENABLED=NO " + command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    out.status = pclose(p);
    return out;
}

// "KEY=value" lines and the geometry lines of gdalinfo.
struct Info {
    std::map<std::string, double> values;
    int cols = 0, rows = 0;
    // A value that gdalinfo does not print stays NAN, which compares equal to nothing and so fails
    // the geometry check.
    double originX = NAN, originY = NAN, pixelX = NAN, pixelY = NAN;
};

Info ParseInfo(const std::string& text) {
    Info info;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        std::size_t start = line.find_first_not_of(' ');
        if (line.compare(start, 11, "STATISTICS_") == 0 && eq != std::string::npos)
            info.values[line.substr(start, eq - start)] = std::stod(line.substr(eq + 1));
        // Each pattern is tried on each line. One whose literal text does not match leaves its
        // targets as they were, so the order of the lines does not matter.
        std::sscanf(line.c_str(), "Size is %d, %d", &info.cols, &info.rows);
        std::sscanf(line.c_str(), "Origin = (%lf,%lf)", &info.originX, &info.originY);
        std::sscanf(line.c_str(), "Pixel Size = (%lf,%lf)", &info.pixelX, &info.pixelY);
    }
    return info;
}

// A raster of the test values, 7 columns x 9 rows, with a few missing cells.
Rows TestValues() {
    // All values are multiples of 0.125 of small size, exact in single precision and short in
    // decimal. That allows exact comparison after a round trip. Of the 63 cells 12 are missing,
    // which leaves 51.
    Rows rows(9, std::vector<double>(7));
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 7; ++c) rows[r][c] = ((r * 7 + c) % 5 == 3) ? N : 0.25 * (r * 7 + c) - 3.5 + 0.125 * r * c;
    return rows;
}

struct GdalTest : GridFileTest {
    GdalTest() { SetGeometry(7, 9, 1000, 2000, 10, N); }

    // A VRT that shows a binary grid written by the model as a raw band.
    std::string Vrt(const std::string& name, bool dbl) {
        // Width of one number in bytes. The file starts with 12 header numbers, so the cells begin
        // at byte 48 or 96, and a row of 7 cells takes 28 or 56 bytes.
        const int w = dbl ? 8 : 4;
        std::ostringstream s;
        s << "<VRTDataset rasterXSize=\"7\" rasterYSize=\"9\">\n"
          << "  <GeoTransform>1000, 10, 0, 2090, 0, -10</GeoTransform>\n"
          << "  <VRTRasterBand dataType=\"" << (dbl ? "Float64" : "Float32")
          << "\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
          << "    <SourceFilename relativetoVRT=\"1\">" << name << "</SourceFilename>\n"
          << "    <ImageOffset>" << 12 * w << "</ImageOffset>\n"
          << "    <PixelOffset>" << w << "</PixelOffset>\n"
          << "    <LineOffset>" << 7 * w << "</LineOffset>\n"
          << "    <ByteOrder>LSB</ByteOrder>\n"
          << "    <NoDataValue>-9999</NoDataValue>\n"
          << "  </VRTRasterBand>\n</VRTDataset>\n";
        return dir.write(name + ".vrt", s.str());
    }

    void ExpectModelGeometry(const Info& info) {
        EXPECT_EQ(info.cols, 7);
        EXPECT_EQ(info.rows, 9);
        EXPECT_DOUBLE_EQ(info.originX, 1000);
        // GDAL counts from the top edge and the model from the bottom: 2000 + 9 rows * 10 = 2090,
        // with a negative row step.
        EXPECT_DOUBLE_EQ(info.originY, 2090);  // the north-west corner
        EXPECT_DOUBLE_EQ(info.pixelX, 10);
        EXPECT_DOUBLE_EQ(info.pixelY, -10);
    }
};

}  // namespace

TEST_F(GdalTest, AsciiGridWrittenByGdalIsReadWithItsGeometryAndValues) {
    const Rows values = TestValues();
    std::vector<double> flat;
    for (const auto& r : values) flat.insert(flat.end(), r.begin(), r.end());
    // The cells are written without the 12 header numbers, so the image offset in the VRT below is
    // changed from 48 to 0.
    dir.write("src.bin", BinaryBytes(flat, false));
    const std::string vrt = dir.write("src.vrt", [&] {
        std::string v = testsupport::ReadFile(Vrt("src.bin", false));
        return v.replace(v.find("<ImageOffset>48"), 15, "<ImageOffset>0");
    }());
    const Output tr = RunTool("gdal_translate -q -of AAIGrid -a_nodata -9999 " + vrt + " " + Path("gdal.asc"));
    ASSERT_EQ(tr.status, 0) << tr.text;
    double** g = Read("gdal.asc");
    EXPECT_EQ(Values(g), values);
    // Element 0 is a filler, because GridHeader is compared from index 1.
    const double expectedHeader[7] = {0, 7, 9, 1000, 2000, 10, -9999};
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(mo.GridHeader[i], expectedHeader[i]) << i;
}

TEST_F(GdalTest, AsciiGridWrittenByTheModelOpensInGdal) {
    mo.WriteGridFile("model.asc", Grid(TestValues()), 1, 0, 0);
    const Output out = RunTool("gdalinfo -stats " + Path("model.asc"));
    ASSERT_EQ(out.status, 0) << out.text;
    const Info info = ParseInfo(out.text);
    ExpectModelGeometry(info);
    // Missing cells are left out of the range; otherwise -9999 would be the minimum.
    double lo = 1e300, hi = -1e300;
    for (const auto& r : TestValues())
        for (double v : r)
            if (v != N) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_DOUBLE_EQ(info.values.at("STATISTICS_MINIMUM"), lo);
    EXPECT_DOUBLE_EQ(info.values.at("STATISTICS_MAXIMUM"), hi);
}

TEST_F(GdalTest, BinaryHeaderStatisticsMatchGdal) {
    for (bool dbl : {false, true}) {
        const std::string name = dbl ? "model_d.bin" : "model_f.bin";
        mo.WriteGridFile(name, Grid(TestValues()), 0, dbl, 0);
        const Output out = RunTool("gdalinfo -stats " + Vrt(name, dbl));
        ASSERT_EQ(out.status, 0) << out.text;
        const Info info = ParseInfo(out.text);
        ExpectModelGeometry(info);
        const double n = mo.GridHeader[7];
        // gdalinfo gives the valid cells as a rounded percentage. For 51 of 63 cells 80.95 leads
        // to 50.9985, and rounding restores the count.
        const double gdalCount = std::round(info.values.at("STATISTICS_VALID_PERCENT") * 63 / 100);
        EXPECT_EQ(n, gdalCount) << name;
        const double tolerance = 1e-6;  // float precision of the single-precision header
        EXPECT_NEAR(mo.GridHeader[8], info.values.at("STATISTICS_MINIMUM"), tolerance) << name;
        EXPECT_NEAR(mo.GridHeader[9], info.values.at("STATISTICS_MAXIMUM"), tolerance) << name;
        EXPECT_NEAR(mo.GridHeader[11], info.values.at("STATISTICS_MEAN"), 1e-6 * std::fabs(mo.GridHeader[11]) + 1e-9)
            << name;
        // the header holds the sample deviation, GDAL the population deviation
        EXPECT_NEAR(mo.GridHeader[12], info.values.at("STATISTICS_STDDEV") * std::sqrt(n / (n - 1)),
                    1e-6 * mo.GridHeader[12])
            << name;
        // and the file's header values are the object's, in the file's precision
        const std::vector<double> header = gridtest::BinaryValues(testsupport::ReadFile(Path(name)), dbl);
        // The file's numbers are indexed from 0 and the object's from 1, hence i - 1.
        for (int i = 7; i <= 12; ++i)
            EXPECT_EQ(header[i - 1], dbl ? mo.GridHeader[i] : static_cast<float>(mo.GridHeader[i])) << name << i;
    }
}
