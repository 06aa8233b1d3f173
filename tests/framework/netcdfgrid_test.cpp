// netCDF grid files: names, the written layout checked with ncdump and GDAL, files from ncgen and
// GDAL read with their orientation, scale, offset and missing values, and the failures.
#include "framework/netcdfgrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "tests/framework/gridfile_support.h"

using gridtest::GridFileTest;
using gridtest::Rows;
using testsupport::RunTool;

namespace {

constexpr double N = -9999;

bool HaveTool(const char* probe) { return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0; }

TEST(NetCdfNames, FileAndVariable) {
    struct Case {
        const char* path;
        const char* file;
        const char* variable;
    } cases[] = {
        {"/data/out/tsoil_2020.grd", "/data/out/tsoil_2020.grd.nc", "tsoil2020"},
        {"q-sum", "q-sum.nc", "qsum"},
        {"dir/a.b.c", "dir/a.b.c.nc", "a"},
        {"c:\\run\\r_a-b.asc", "c:\\run\\r_a-b.asc.nc", "rab"},
        {"out/.hidden", "out/.hidden.nc", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NetCdfFileName(c.path), c.file);
        EXPECT_EQ(NetCdfVariableName(c.path), c.variable) << c.path;
    }
}

class NetCdfTest : public GridFileTest {
protected:
    // Values as the netCDF reader gives them, by model row and column.
    Rows ReadSpec(const std::string& spec) {
        double** g = Read(spec);
        return Values(g);
    }
    std::string Ncgen(const std::string& name, const std::string& cdl) {
        dir.write(name + ".cdl", cdl);
        const auto out = RunTool("ncgen -k nc4 -o " + Path(name) + " " + Path(name + ".cdl"));
        EXPECT_EQ(out.status, 0) << out.text;
        return Path(name);
    }
};

const Rows kGrid = {{1.5, 2, 3, 4}, {5, N, 7, 8.25}, {9, 10, 11, 12}};

// Three writes of one variable: the layout ncdump shows, and the slices read back.
TEST_F(NetCdfTest, WrittenLayoutAndReadBack) {
    if (!HaveTool("ncdump")) GTEST_SKIP() << "ncdump not available";
    double** g = Grid(kGrid);
    for (int k = 0; k < 3; ++k) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                if (g[r][c] != N) g[r][c] = kGrid[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] + 100 * k;
        mo.WriteGridFile("rain_out.asc", g, 0, 1, 1);
    }
    const std::string file = Path("rain_out.asc.nc");
    EXPECT_EQ(RunTool("ncdump -k " + file).text, "netCDF-4\n");
    const std::string header = RunTool("ncdump -hs " + file).text;
    for (const char* part : {"x = 4 ;", "y = 3 ;", "t = UNLIMITED ; // (3 currently)", "double rainout(t, x, y) ;",
                             "rainout:missing_value = -9999. ;", "rainout:_DeflateLevel = 9 ;",
                             "x:units = \"m East of reference point\" ;", "y:units = \"m North of reference point\" ;",
                             "x:_DeflateLevel = 9 ;"})
        EXPECT_NE(header.find(part), std::string::npos) << part << "\n" << header;
    const std::string data = RunTool("ncdump -v t,x,y,rainout " + file).text;
    for (const char* part : {"t = 0, 1, 2 ;", "x = 100, 110, 120, 130 ;", "y = 220, 210, 200 ;",
                             "rainout =\n  1.5, 5, 9,\n  2, -9999, 10,\n  3, 7, 11,\n  4, 8.25, 12,\n  101.5, 105, 109,"})
        EXPECT_NE(data.find(part), std::string::npos) << part << "\n" << data;

    // read back with the model's geometry (no geo-reference): the same grid, slice by slice
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    for (int k = 0; k < 3; ++k) {
        Rows expected = kGrid;
        for (auto& row : expected)
            for (double& v : row)
                if (v != N) v += 100 * k;
        EXPECT_EQ(ReadSpec("rain_out.asc.nc<rainout>" + std::to_string(k)), expected) << k;
    }
    EXPECT_EQ(mo.NetCdfReader().OpenFileCount(), 1u);

    // GDAL sees the variable's last dimension (y) as its columns: the grid transposed
    if (!HaveTool("gdal_translate --version")) return;
    const auto out = RunTool("gdal_translate -q -of AAIGrid -b 2 NETCDF:\"" + file + "\":rainout " + Path("g.asc"));
    ASSERT_EQ(out.status, 0) << out.text;
    std::istringstream in(testsupport::ReadFile(Path("g.asc")));
    std::string key, token;
    for (int i = 0; i < 6 && in >> key >> token; ++i) {
    }
    std::vector<double> seen;
    while (in >> token) seen.push_back(std::stod(token));
    ASSERT_EQ(seen.size(), 12u);
    std::multiset<double> ours, gdal(seen.begin(), seen.end());
    for (const auto& row : kGrid)
        for (double v : row) ours.insert(v == N ? N : v + 100);
    EXPECT_EQ(ours, gdal);
    // each GDAL row is one model column (in some order of its cells)
    for (int gr = 0; gr < 4; ++gr) {
        std::multiset<double> rowSet(seen.begin() + gr * 3, seen.begin() + gr * 3 + 3);
        bool matches = false;
        for (int c = 0; c < 4 && !matches; ++c) {
            std::multiset<double> column;
            for (int r = 0; r < 3; ++r) {
                const double v = kGrid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                column.insert(v == N ? N : v + 100);
            }
            matches = column == rowSet;
        }
        EXPECT_TRUE(matches) << "GDAL row " << gr;
    }
}

// A second variable in the same file keeps the time axis; the first write of a new run replaces the file.
TEST_F(NetCdfTest, SecondVariableAndReplacedFile) {
    if (!HaveTool("ncdump")) GTEST_SKIP() << "ncdump not available";
    double** g = Grid(kGrid);
    NetCdfGridWriter writer(cs.ds.get());
    const std::string file = Path("two.nc");
    std::vector<float> values(12, 1.0f);
    writer.WriteGrid(0, nullptr, values.data(), file, "a", N, 3, 4);
    writer.WriteGrid(0, nullptr, values.data(), file, "b", N, 3, 4);
    writer.WriteGrid(0, nullptr, values.data(), file, "a", N, 3, 4);
    const std::string header = RunTool("ncdump -h " + file).text;
    EXPECT_NE(header.find("t = UNLIMITED ; // (2 currently)"), std::string::npos) << header;
    EXPECT_NE(header.find("float a(t, x, y) ;"), std::string::npos);
    EXPECT_NE(header.find("float b(t, x, y) ;"), std::string::npos);
    NetCdfGridWriter nextRun(cs.ds.get());
    nextRun.WriteGrid(0, nullptr, values.data(), file, "c", N, 3, 4);
    const std::string replaced = RunTool("ncdump -h " + file).text;
    EXPECT_EQ(replaced.find("float a("), std::string::npos) << replaced;
    (void)g;
}

// (t, y, x) short with scale, offset and _FillValue, y rising: south first in the file.
TEST_F(NetCdfTest, NcgenTimeYXAscendingShort) {
    if (!HaveTool("command -v ncgen")) GTEST_SKIP() << "ncgen not available";
    Ncgen("a.nc",
          "netcdf a {\ndimensions:\n t = UNLIMITED ; y = 3 ; x = 4 ;\nvariables:\n double y(y) ; double x(x) ;\n"
          " short rain(t, y, x) ;\n  rain:scale_factor = 0.1 ;\n  rain:add_offset = 5. ;\n"
          "  rain:_FillValue = -32767s ;\ndata:\n y = 205, 215, 225 ;\n x = 105, 115, 125, 135 ;\n"
          " rain = 1, 2, 3, 4, 5, _, 7, 8, 9, 10, 11, 12,\n"
          "  100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 ;\n}\n");
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    const Rows t0 = ReadSpec("a.nc<rain>0");
    const Rows expected0 = {{5.9, 6.0, 6.1, 6.2}, {5.5, N, 5.7, 5.8}, {5.1, 5.2, 5.3, 5.4}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(t0[r][c], expected0[r][c], 1e-12) << r << "," << c;
    const Rows t1 = ReadSpec("a.nc<rain>1");
    EXPECT_NEAR(t1[0][0], 95, 1e-9);
    EXPECT_NEAR(t1[2][3], 45, 1e-9);
    // "<rain>" without a step reads the first slice; a step is a whole number however it is written
    EXPECT_NEAR(ReadSpec("a.nc<rain>")[0][3], 6.2, 1e-12);
    for (const char* second : {"a.nc<rain>1.0", "a.nc<rain>+1", "a.nc<rain>1e0"})
        EXPECT_NEAR(ReadSpec(second)[0][0], 95, 1e-9) << second;
}

// (t, x, y) float falling by 0.25 with "missing_value": the first row is the north one.
TEST_F(NetCdfTest, NcgenTimeXYDescendingQuarterSteps) {
    if (!HaveTool("command -v ncgen")) GTEST_SKIP() << "ncgen not available";
    Ncgen("b.nc",
          "netcdf b {\ndimensions:\n t = UNLIMITED ; x = 4 ; y = 3 ;\nvariables:\n float y(y) ; float x(x) ;\n"
          " float temp(t, x, y) ;\n  temp:missing_value = -1.f ;\ndata:\n y = 0.75, 0.5, 0.25 ;\n x = 0, 1, 2, 3 ;\n"
          " temp = 1, 5, 9, 2, -1, 10, 3, 7, 11, 4, 8, 12 ;\n}\n");
    mo.SetInputGeoReference(0, 0, 0, nullptr);  // never set: no geo-reference
    EXPECT_EQ(ReadSpec("b.nc<temp>0"), (Rows{{1, 2, 3, 4}, {5, N, 7, 8}, {9, 10, 11, 12}}));
}

// GDAL's netCDF (2-D y, x; y rising; _FillValue) of a projected grid comes back as the grid.
TEST_F(NetCdfTest, GdalProjectedGrid) {
    if (!HaveTool("gdal_translate --version")) GTEST_SKIP() << "gdal_translate not available";
    std::string asc = "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata_value -9999\n";
    for (const auto& row : kGrid) {
        for (double v : row) asc += gridtest::PrintG(v) + " ";
        asc += "\n";
    }
    dir.write("p.asc", asc);
    const auto out =
        RunTool("gdal_translate -q -of netCDF -a_srs EPSG:32632 " + Path("p.asc") + " " + Path("p.nc"));
    ASSERT_EQ(out.status, 0) << out.text;
    const std::string header = RunTool("ncdump -h " + Path("p.nc")).text;
    EXPECT_NE(header.find("(y, x)"), std::string::npos) << header;
    // the geo-reference of the cell centres places it exactly on the model grid
    mo.SetInputGeoReference(105, 205, 10, nullptr);
    EXPECT_EQ(ReadSpec("p.nc<Band1>0"), kGrid);
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    EXPECT_EQ(ReadSpec("p.nc<Band1>"), kGrid);
    EXPECT_MODEL_ERROR(Read("p.nc<Band1>1"), 26);
    EXPECT_NE(cs.console.str().find("error reading netCDF file " + Path("p.nc") + ": variable Band1 in file " +
                                    Path("p.nc") + " has no time dimension: time index 1 cannot be read\n"),
              std::string::npos);
}

// A reference grid masks cells; another geometry is resampled (a missing cell without spreading when placed exactly).
TEST_F(NetCdfTest, ReferenceMaskAndSizeMismatch) {
    if (!HaveTool("command -v ncgen")) GTEST_SKIP() << "ncgen not available";
    Ncgen("m.nc",
          "netcdf m {\ndimensions:\n y = 3 ; x = 4 ;\nvariables:\n double v(y, x) ;\n  v:_FillValue = -5. ;\n"
          "data:\n v = 1, 2, 3, 4, 5, -5, 7, 8, 9, 10, 11, 12 ;\n}\n");
    double** ref = Filled(1);
    ref[1][1] = N;
    mo.SetInputGeoReference(9999, 9999, 9999, ref);
    // no "y" coordinates: counted as rising, so the file's last row is the north one
    EXPECT_EQ(ReadSpec("m.nc<v>0"), (Rows{{N, 10, 11, 12}, {5, N, 7, 8}, {1, 2, 3, 4}}));
    mo.SetInputGeoReference(105, 205, 10, ref);
    EXPECT_EQ(ReadSpec("m.nc<v>0"), (Rows{{N, 10, 11, 12}, {5, N, 7, 8}, {1, 2, 3, 4}}));
    SetGeometry(5, 3, 100, 200, 10, N);
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    ExpectFatal([&] { Read("m.nc<v>0"); }, 22,
                "error assigning cell values from a netCDF file to Teval grids from file @. number of columns (4) and/or "
                "rows (3) in nc-file not matching those in Teval (5 and 3 resp.).\n If the error occurs in "
                "interpolation method 9, please define xllcorner, yllcorner and cellsize in the x-, y- and z header "
                "rows of the input file for interpolation",
                Path("m.nc"), "size");
}

TEST_F(NetCdfTest, Failures) {
    if (!HaveTool("command -v ncgen")) GTEST_SKIP() << "ncgen not available";
    Ncgen("f.nc",
          "netcdf f {\ndimensions:\n y = 2 ; x = 2 ; z = 2 ;\nvariables:\n double line(x) ; double cube(z, y, x) ;\n"
          " double ab(y, z) ;\ndata:\n line = 1, 2 ;\n}\n");
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    const std::string f = Path("f.nc");
    auto notWhole = [&](const std::string& step, const std::string& why) {
        return "time index of cube in file " + f + ": \"" + step + "\" is not read: " + why +
               "; a whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1";
    };
    struct Case {
        std::string spec;
        int code;
        std::string text;
    } cases[] = {
        {"f.nc", 50, "Give netcdf input files as filename<varname>timestep."},
        {"f.nc<line", 50, "Give netcdf input files as filename<varname>timestep."},
        {"f.nc<>0", 26, "No variable name given for reading from netCDF."},
        {"f.nc<rain>0", 26, "cannot find variable rain in file " + f + " for reading from netCDF."},
        {"f.nc<line>0", 26,
         "error reading netCDF file " + f + ": variable line in file " + f +
             " is no grid: it needs dimensions (t, y, x) or (t, x, y), or (y, x) or (x, y), named with \"x\" and \"y\""},
        {"f.nc<ab>0", 26,
         "error reading netCDF file " + f + ": variable ab in file " + f +
             " is no grid: it needs dimensions (t, y, x) or (t, x, y), or (y, x) or (x, y), named with \"x\" and \"y\""},
        {"f.nc<cube>2", 26, "error reading netCDF file " + f + ": time index 2 beyond the 2 slices of cube"},
        // a step that is no whole number never reads another slice than the one meant
        {"f.nc<cube>0.5", 50, notWhole("0.5", "it is not a whole number")},
        {"f.nc<cube>1x", 50, notWhole("1x", "text is glued to the number")},
        {"f.nc<cube>0x1", 50, notWhole("0x1", "it is written in hexadecimal")},
    };
    for (const Case& c : cases) {
        EXPECT_MODEL_ERROR(Read(c.spec), c.code);
        EXPECT_NE(cs.console.str().find(c.text + "\n"), std::string::npos) << c.spec;
    }
    // a file that is no netCDF after all
    dir.write("fake.nc", "CDF\x01 but nothing more");
    EXPECT_MODEL_ERROR(Read("fake.nc<v>0"), 26);
    EXPECT_NE(cs.console.str().find("exception occured when reading from netCDF file " + Path("fake.nc") +
                                    ". Internal message is: "),
              std::string::npos);
    // the writer names the file and the library's message
    double** g = Filled(1);
    EXPECT_MODEL_ERROR(mo.WriteGridFile("no/dir/out", g, 0, 0, 1), 26);
    EXPECT_NE(cs.console.str().find("error creating " + Path("no/dir/out") + ".nc for writing in netCDF: "),
              std::string::npos);
}

// At most 200 files stay open; reading again from an open file never counts.
TEST_F(NetCdfTest, OpenFileLimit) {
    NetCdfGridWriter writer(cs.ds.get());
    std::vector<double> values(12, 3.0);
    for (int i = 0; i <= 200; ++i)
        writer.WriteGrid(1, values.data(), nullptr, Path("f" + std::to_string(i) + ".nc"), "v", N, 3, 4);
    mo.SetInputGeoReference(9999, 9999, 9999, nullptr);
    for (int i = 0; i < 200; ++i) Read("f" + std::to_string(i) + ".nc<v>0");
    Read("f0.nc<v>0");
    EXPECT_EQ(mo.NetCdfReader().OpenFileCount(), 200u);
    EXPECT_MODEL_ERROR(Read("f200.nc<v>0"), 1100);
    EXPECT_NE(cs.console.str().find("more than 200 different netCDF files can not be hold open at the same time. If "
                                    "you read time series of input grids from netCDF, please put all the single nc "
                                    "files into one large file or into some groups of files\n"),
              std::string::npos);
    mo.DeleteModule();
    EXPECT_EQ(mo.NetCdfReader().OpenFileCount(), 0u);
}

}  // namespace
