// Inverse distances and Thiessen polygons against an outside implementation: GDAL's gdal_grid with
// its nodes placed on the model's cell coordinates (the lower-left corners, so GDAL's extent is
// shifted by half a cell). Missing stations are left out of GDAL's input; no station lies on a node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "meteo/meteoint.h"
#include "tests/meteo/interp_fixture.h"

using namespace meteotest;

namespace {

using Output = testsupport::ToolOutput;
using testsupport::RunTool;

bool GdalAvailable() { return RunTool("gdal_grid --version").status == 0; }

struct Raster {
    int cols = 0, rows = 0;
    double originX = NAN, originY = NAN, pixelX = NAN, pixelY = NAN;
    std::vector<double> values;
    double At(double x, double y) const {  // the node nearest to (x, y)
        const int c = static_cast<int>(std::lround((x - originX) / pixelX - 0.5));
        const int r = static_cast<int>(std::lround((y - originY) / pixelY - 0.5));
        if (c < 0 || c >= cols || r < 0 || r >= rows) return NAN;
        return values[static_cast<std::size_t>(r) * cols + c];
    }
};

// Reads an ENVI Float64 raster written by GDAL, with its geotransform from gdalinfo.
Raster ReadEnvi(const std::string& path) {
    Raster r;
    std::istringstream info(RunTool("gdalinfo " + path).text);
    std::string line;
    while (std::getline(info, line)) {
        std::sscanf(line.c_str(), "Size is %d, %d", &r.cols, &r.rows);
        std::sscanf(line.c_str(), "Origin = (%lf,%lf)", &r.originX, &r.originY);
        std::sscanf(line.c_str(), "Pixel Size = (%lf,%lf)", &r.pixelX, &r.pixelY);
    }
    r.values.resize(static_cast<std::size_t>(r.cols) * r.rows);
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(r.values.data()), static_cast<std::streamsize>(r.values.size() * sizeof(double)));
    return r;
}

struct GdalFixture : ::testing::Test {
    static constexpr int kRows = 30, kCols = 40;
    static constexpr double kCell = 250;
    GridBasin b{kRows, kCols, 3500000, 5300000, kCell};
    std::vector<double> xs, ys, alt, values;

    void SetUp() override {
        if (!GdalAvailable()) GTEST_SKIP() << "gdal_grid not available";
        std::mt19937 gen(20240611);
        std::uniform_real_distribution<double> ux(3500000 - 500, 3500000 + kCols * kCell + 500);
        std::uniform_real_distribution<double> uy(5300000 - 500, 5300000 + kRows * kCell + 500);
        std::uniform_real_distribution<double> uv(-5, 25);
        for (int k = 0; k < 14; ++k) {
            // a fraction of a metre off any node
            xs.push_back(std::floor(ux(gen)) + 0.37);
            ys.push_back(std::floor(uy(gen)) + 0.61);
            alt.push_back(500);
            values.push_back(std::round(uv(gen) * 1000) / 1000);
        }
        values[5] = -10000;  // missing in this record
    }

    // The model's result for a method with the given weight and maximum distance.
    std::vector<double> Model(const std::string& method, double weight, double maxDistance) {
        std::ostringstream row;
        row.precision(17);
        row << "2000 1 1 0";
        for (double v : values) row << " " << v;
        const std::string file = b.Write("st.txt", StationFileText("YY MM DD HH", alt, xs, ys, {row.str()}));
        InputSection s;
        s.name = "temperature";
        s.method = method;
        s.stationLines = {file};
        s.nodata = "9999";
        std::ostringstream w, d;
        w.precision(17);
        d.precision(17);
        w << weight;
        d << maxDistance;
        s.idwWeight = w.str();
        s.maxDistance = d.str();
        // a cell beyond every station keeps the missing value through the lower limit, not to end the run
        s.limits = {"-9999.5", "-10000", "1e9", "1e9"};
        b.Control({s});
        auto m = b.Make("temperature");
        GridBasin::Step(*m);
        return b.Cells(*m);
    }

    // gdal_grid over nodes at the model's cell coordinates.
    Raster Gdal(const std::string& algorithm) {
        std::ofstream csv(b.dir.file("points.csv"));
        csv.precision(17);
        csv << "x,y,z\n";
        for (std::size_t k = 0; k < xs.size(); ++k)
            if (values[k] >= -9999) csv << xs[k] << "," << ys[k] << "," << values[k] << "\n";
        csv.close();
        b.Write("points.vrt",
                "<OGRVRTDataSource><OGRVRTLayer name=\"points\"><SrcDataSource>" + b.dir.file("points.csv") +
                    "</SrcDataSource><GeometryType>wkbPoint</GeometryType><GeometryField "
                    "encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"z\"/></OGRVRTLayer></OGRVRTDataSource>\n");
        std::ostringstream cmd;
        cmd.precision(17);
        const double half = kCell / 2;
        cmd << "gdal_grid -q -a " << algorithm << " -txe " << b.xll - half << " " << b.xll + kCols * kCell - half
            << " -tye " << b.yll - half << " " << b.yll + kRows * kCell - half << " -outsize " << kCols << " " << kRows
            << " -ot Float64 -of ENVI -l points " << b.dir.file("points.vrt") << " " << b.dir.file("out.bin");
        const Output o = RunTool(cmd.str());
        EXPECT_EQ(o.status, 0) << cmd.str() << "\n" << o.text;
        return ReadEnvi(b.dir.file("out.bin"));
    }

    // Cell by cell: equal within 1e-12 relative, or both without value.
    void Compare(const std::vector<double>& model, const Raster& gdal, int& withValue, int& without) {
        ASSERT_EQ(gdal.cols, kCols);
        ASSERT_EQ(gdal.rows, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const double x = b.coordX.get()[r][c], y = b.coordY.get()[r][c];
                const double mine = model[static_cast<std::size_t>((r - 1) * kCols + (c - 1))];
                const double theirs = gdal.At(x, y);
                if (mine == -10000) {
                    EXPECT_EQ(theirs, -9999) << r << "," << c;
                    ++without;
                    continue;
                }
                EXPECT_NEAR(mine, theirs, 1e-12 * std::max(1.0, std::fabs(theirs))) << r << "," << c;
                ++withValue;
            }
    }
};

}  // namespace

TEST_F(GdalFixture, InverseDistancesAgreeWithGdalGrid) {
    for (double power : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(power);
        const double radius = 2300;
        std::ostringstream a;
        a.precision(17);
        a << "invdist:power=" << power << ":smoothing=0:radius1=" << radius << ":radius2=" << radius
          << ":angle=0:max_points=0:min_points=0:nodata=-9999";
        int withValue = 0, without = 0;
        Compare(Model("1", power, radius), Gdal(a.str()), withValue, without);
        // both kinds of cells occur: within reach of stations and beyond every station
        EXPECT_GT(withValue, 100);
        EXPECT_GT(without, 10);
    }
}

TEST_F(GdalFixture, ThiessenAgreesWithGdalNearest) {
    int withValue = 0, without = 0;
    Compare(Model("4", 2, 1), Gdal("nearest:radius1=0:radius2=0:angle=0:nodata=-9999"), withValue, without);
    EXPECT_EQ(withValue, kRows * kCols);
}
