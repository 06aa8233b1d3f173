// Evapotranspiration model: the section and its failures, the potentials of a step with the grids
// changed for the step only, snow evaporation, and the real evapotranspiration of both builds with
// their balances per cell.
#include "vegetation/etpetr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "tables/multilayer.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"
#include "vegetation/etpphysics.h"

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// The section, item by item; a test changes the items it is about.
struct Section {
    // The items are kept as text so that a case can hold an unreadable word or too few values as
    // easily as a number. method is the flow control parameter, where 0 switches the model off;
    // etpMethod picks the equation, where 0 keeps the module running with potentials of 0. The two
    // are easy to confuse when a case is added.
    std::string method = "1", minutes = "60", etpMethod = "1";
    std::string pec = "0.2 0.2 0.2 0.21 0.22 0.23 0.24 0.25 0.24 0.23 0.22 0.21";
    std::string haude = "0.26 0.26 0.33 0.39 0.39 0.37 0.35 0.33 0.31 0.26 0.26 0.26";
    std::string coast = "1.0";
    std::string etpName = "etp.grd";
    std::string etpStatCode = "0", etrStatCode = "0", evapStatCode = "0", evarStatCode = "0", eipStatCode = "0",
                rgexStatCode = "0";
    std::string snowStatCode = "0";
    // The four coefficients must sum to 1, as 0.23 + 0.77 does here; a sum of 0.9 ends the
    // construction with code 10. The second one also scales the correction for slope: the
    // radiation correction test expects 300 * (1 + 0.5 * 0.77 * 0.5) from it.
    std::string radiation = "0.23 0.77 0 0";
    // A cubic in the sunshine threshold. Its derivative -0.808 + 3.498 x - 0.717 x^2 is 0 at x =
    // 0.2431, the threshold the set-up tests expect. A straight line such as 0.1 - 0.5 x gives its
    // root instead, 0.2.
    std::string sunshine = "0.072 -0.808 1.749 -0.239";
    std::string transmissivity = "0.7 0.05";
    std::string scaleHeight = "2000";
    // Twelve monthly values over two rows, so this item takes two lines of the control file.
    // Putting them on one row shifts the later items up by one line, and with them the line
    // numbers a message reports.
    std::string amplitude = "5 6 7 8 9 10\n10 9 8 7 6 5";
    std::string dayFraction = "0.65 0.1";
    std::string cloudLine = "cloud.txt 2001";
    std::string hamonLine = "HamonCorrectionOpenWater = 0.8";
    // These drop the last two lines of the section, which are optional: item 30 is the cloudiness
    // file with its statistics code, item 31 the Hamon correction of open water.
    bool withItem31 = true, withItem30 = true;
    std::string Text() const {
        std::string t = "[evapotranspiration]\n" + method + "  flow control parameter\n" + minutes + "  time step\n" +
                        etpMethod + "  Methode\n" + pec + "\n" + haude + "\n" + coast + "  fk\n" + etpName +
                        "  name\n0  write\netp.stat " + etpStatCode + "  stat\netr.grd\n0\netr.stat " + etrStatCode +
                        "\nevap.grd\n0\nevap.stat " + evapStatCode + "\nevar.grd\n0\nevar.stat " + evarStatCode +
                        "\nsnow.grd\n0\nsnow.stat " + snowStatCode + "\neip.grd\n0\neip.stat " + eipStatCode +
                        "\nrgex.stat " + rgexStatCode + "\n" +
                        radiation + "  c0..c3\n" + sunshine + "  CS\n" + transmissivity + "\n" + scaleHeight + "\n" +
                        amplitude + "  amplitudes\n" + dayFraction + "  fraction\n";
        if (withItem30) t += cloudLine + "\n";
        if (withItem31) t += hamonLine + "\n";
        return t;
    }
};

// A basin of rows x cols cells, every cell inside, with the inputs of Penman-Monteith on one layer.
struct Basin {
    int rows, cols, layers;
    // Declared before the captured stream because that one is built from it, and members are
    // initialised in the order of their declaration. The directory is also destroyed after the
    // stream for the same reason.
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    // Owns the memory of the grids, while the registry entries hold plain pointers into it. The
    // basin therefore has to outlive the model built on it; the tests declare the basin first, so
    // the model is destroyed before it.
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    // Zone code 1 leads to record 1; index 0 is a filler in both vectors, as rows, columns and
    // layers count from 1 too.
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords{2};
    // Holds rows + 1 entries so that it can be indexed by row number from 1. Each extent runs from
    // column 1 to the last column, which is what puts the whole rectangle inside the basin.
    std::vector<RowExtent> extents;
    SubModelSettings s;
    // Text appended behind the evapotranspiration section when Make() writes the control file. It
    // has to be set before Make() is called; the lake tests put their [lake_model] section here.
    std::string extraSections;

    Basin(int rows, int cols, int layers = 1)
        : rows(rows), cols(cols), layers(layers), extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        zoneRecords[1].zonenwert = 1;
        zoneRecords[1].rel = 1;
        Add("zones", 1);
        Add("[elevation_model]", 500);
        Add("temperature", 15);
        // Layer grids carry the layer number as a suffix, from 1 on, so two layers give landuse1
        // and landuse2. A test with two layers also has to set MultiLayerLanduseTable, which this
        // constructor leaves alone.
        for (int l = 1; l <= layers; ++l) {
            const std::string k = std::to_string(l);
            Add("landuse" + k, 1);
            Add("leaf_area_index" + k, 3);
            Add("root_depth" + k, 0.5);
            Add("vegetation_coverage_degree" + k, 0.8);
            Add("SurfaceCanopyResistance" + k, 70);
            // With no resistance on intercepted water, its potential must come out above the
            // transpiration, which has a canopy resistance of 70 against it. The hourly
            // Penman-Monteith test rests on this difference.
            Add("SurfaceIntercepResistance" + k, 0);
            Add("RoughnessLength" + k, 0.1);
        }
        Add("wind_speed", 2);
        Add("SurfaceEvaporationResistance", 200);
        Add("albedo", 0.23);
        Add("global_radiation", 300);
        Add("air_humidity", 0.6);
        // The settings receive raw pointers to the members of this basin, so the vectors must not
        // be resized after this call.
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 1,
                                      extents.data(), rows, cols, 100);
        s.MessageInterval = 0;
        // Longitude and reference meridian are equal, so clock time needs no shift for the
        // position of the basin. The sub-interval test relies on it when it computes the sun's
        // height for 7.625 hours with the same two values.
        s.Latitude = 47.5;
        s.Longitude = 15;
        s.ReferenceMeridian = 15;
        // Lies well behind the steps of 2020 that the tests run, so none of them is the end of the
        // simulation.
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
    }
    // Creates a grid filled with one value and registers it under its name at the next free index.
    // The returned pointer is indexed [row][column] from 1 and stays valid as long as the basin,
    // so tests keep it to change single cells. A name is added once per basin, since Grid() and
    // At() look entries up by name.
    double** Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<TestGrid>(rows, cols, value);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g->get();
        return g->get();
    }
    // Renames the entry instead of clearing it: the model no longer finds the grid by its name,
    // while the index stays taken and the memory stays owned by the basin. Call it before Make()
    // so that the constructor sees the input as absent.
    void Remove(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) registry[i].Name = "removed_" + name;
    }
    // Writes the control file from the section and the extra sections, then builds the model on
    // it. The model reports through status, so this also serves for constructions that are meant
    // to fail; the caller starts with -1 to notice a status that was not set.
    std::unique_ptr<verdunstungsmodellklasse> Make(const Section& sec, int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text() + extraSections);
        return std::make_unique<verdunstungsmodellklasse>(status, s);
    }
    // For tests that need a working model. A non-zero status is recorded as a failure together
    // with the console text, but the object is still returned, so the test runs on and may report
    // follow-up failures.
    std::unique_ptr<verdunstungsmodellklasse> MakeOk(const Section& sec) {
        int status = -1;
        auto e = Make(sec, status);
        EXPECT_EQ(status, 0) << Console();
        return e;
    }
    // Returns the grid of the first entry with this name, or nullptr. Some tests use the nullptr
    // as their result, to show that a grid was not created or has gone with the module.
    double** Grid(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Grid;
        return nullptr;
    }
    // Gives a reference, so it serves for reading results and for writing inputs. An unknown name
    // is recorded as a failure and yields a shared dummy cell instead of a null access. Row and
    // column count from 1.
    double& At(const std::string& name, int r = 1, int c = 1) {
        double** g = Grid(name);
        EXPECT_NE(g, nullptr) << name;
        static double dummy = 0;
        return g ? g[r][c] : dummy;
    }
    std::string Console() const { return cs.console.str(); }
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

// Each case changes a valid section or basin and expects one exit code. The codes group by cause:
// 17 for a value that cannot be read or lies outside its range, 45 for a faulty row of twelve
// monthly factors, 10 for the radiation, sunshine and day-fraction checks, 33 for a required grid
// that is missing, 46 where neither of two alternative inputs exists, 44 for Hamon on several
// layers and 12 for a full registry.
TEST(EvapotranspirationSetUp, FailuresEndTheConstructionWithTheirCodes) {
    struct Case {
        const char* what;
        // Receives the section and the basin, as some failures come from the control file and
        // others from missing grids. It runs before the model is built.
        std::function<void(Section&, Basin&)> change;
        int code;
        const char* text;  // nullptr: taken, no FATAL and no WARNING
        // A second text that must also appear. It lets a case check the position in the file and
        // the reason apart from each other, so the path of the scratch file between them need not
        // be known.
        const char* text2 = nullptr;
    };
    const Case cases[] = {
        {"Hamon on two layers",
         [](Section& s, Basin& b) {
             s.etpMethod = "2";
             // Works as a flag here: the grids were already made for one layer, and the loop below
             // attaches a table with two layers when it sees this value.
             b.layers = 2;
         },
         44, "only possible\nfor unlayered Vegetation. Actual parameters: method: 2, number of layers: 2"},
        // a slip of the hand would switch the evapotranspiration off unseen: the message lists the methods
        {"method 5", [](Section& s, Basin&) { s.etpMethod = "5"; }, 17, "section [evapotranspiration], line 6 of ",
         "method = 5 is outside its range 0 (off), 1 (Penman-Monteith), 2 (Hamon), 3 (Wendling) or 4 (Haude)"},
        {"method -1", [](Section& s, Basin&) { s.etpMethod = "-1"; }, 17, "method = -1 is outside its range 0 (off)"},
        // the twelve values run across lines: the entry shows what stood where a number was expected
        {"eleven Hamon factors", [](Section& s, Basin&) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 x"; }, 45,
         "PEC-parameter for \nHAMON-evaporation in the control file.\n"
         "\n-----------------------------------------------------------------------\n"
         "read \"x\" where value 12 of 12 was expected"},
        {"eleven Haude factors",
         [](Section& s, Basin&) {
             // The list stops after eleven values and the next row starts with a word. The reader
             // goes on to that row for the twelfth value and finds the coast factor's line, which
             // Text() writes as "fk  fk".
             s.haude = "1 1 1 1 1 1 1 1 1 1 1";
             s.coast = "fk";
         },
         45, "fh-parameter for \nHAUDE-evaporation in the control file.\n"
             "\n-----------------------------------------------------------------------\n"
             "read \"fk  fk\" where value 12 of 12 was expected"},
        // a short row takes the next row's values: the twelve end inside a row, which names the short one
        {"ten Hamon factors, the Haude row after them",
         [](Section& s, Basin&) { s.pec = "1 1 1 1 1 1 1 1 1 1"; }, 45,
         "PEC-parameter for \nHAMON-evaporation in the control file.\n"
         "\n-----------------------------------------------------------------------\n"
         "the row \"1 1 1 1 1 1 1 1 1 1\" holds 10 of them: values 11 to 12 came from the rows after it, the last "
         "\"0.26 0.26 0.33 0.39 0.39 0.37 0.35 0.33 0.31 0.26 0.26 0.26\", and \"0.33 0.39 0.39 0.37 0.35 0.33 "
         "0.31 0.26 0.26 0.26\" stands behind the twelfth"},
        {"eleven Haude factors, the coast factor after them",
         [](Section& s, Basin&) { s.haude = "2 2 2 2 2 2 2 2 2 2 2"; }, 45,
         "fh-parameter for \nHAUDE-evaporation in the control file.\n"
         "\n-----------------------------------------------------------------------\n"
         "the row \"2 2 2 2 2 2 2 2 2 2 2\" holds 11 of them: the twelfth came from the rows after it, the last "
         "\"1.0  fk\", and \"fk\" stands behind the twelfth"},
        {"a comment behind the Hamon factors",
         [](Section& s, Basin&) { s.pec += "  Hamon factors, January to December"; }, 45,
         "HAUDE-evaporation in the control file.\n"
         "\n-----------------------------------------------------------------------\n"
         "read \"Hamon factors, January to December\" where value 1 of 12 was expected"},
        {"day fraction above 1", [](Section& s, Basin&) { s.dayFraction = "1.5 0"; }, 10,
         "section [evapotranspiration], line 35 of ", "amplitude_fraction_day = 1.5 is outside its range [0, 1]"},
        {"diffuse fraction too small", [](Section& s, Basin&) { s.radiation = "0.01 0.99 0 0"; }, 10,
         "c0 = 0.01 is outside its range [0.05, 0.5]"},
        {"diffuse fraction too large", [](Section& s, Basin&) { s.radiation = "0.6 0.4 0 0"; }, 10,
         "c0 = 0.6 is outside"},
        {"diffuse fraction at its ends", [](Section& s, Basin&) { s.radiation = "0.05 0.95 0 0"; }, 0, nullptr},
        {"coefficients summing to 0.9", [](Section& s, Basin&) { s.radiation = "0.2 0.7 0 0"; }, 10,
         "derzeitige Summe: 0.2 + 0.7 + 0 + 0 = 0.9"},
        {"sunshine root above 1", [](Section& s, Basin&) { s.sunshine = "0.6 -0.5 0 0"; }, 10,
         "No null point (root) was found between 0 and 1!\nCS[0]=0.6, CS[1]=-0.5, CS[2]=0, CS[3]=0"},
        {"constant sunshine", [](Section& s, Basin&) { s.sunshine = "0.5 0 0 0"; }, 10,
         "There must be at minimum a linear relationship"},
        {"unreadable radiation coefficient", [](Section& s, Basin&) { s.radiation = "0.23 x 0 0"; }, 17,
         "section [evapotranspiration], line 29 of ", "c1: \"x\" is not a number"},
        {"unreadable transmissivity",
         [](Section& s, Basin&) {
             // Only the first of two values is given, so the reader takes the second from the
             // following line. That is why the message names the transmissivity amplitude although
             // the bad word was written as the scale height.
             s.transmissivity = "0.7";
             s.scaleHeight = "high";
         },
         17, "transmissivity amplitude: \"high\" is not a number"},
        {"unreadable amplitude", [](Section& s, Basin&) { s.amplitude = "5 6 7 8 9 10 10 9 8 7 6 warm"; }, 17,
         "temperature amplitude: \"warm\" is not a number"},
        {"unreadable Hamon correction", [](Section& s, Basin&) { s.hamonLine = "HamonCorrectionOpenWater = x"; }, 17,
         "section [evapotranspiration], line 37 of ", "HamonCorrectionOpenWater: \"x\" is not a number"},
        {"cloudiness statistics code in hexadecimal", [](Section& s, Basin&) { s.cloudLine = "cloud.txt 0x7D1"; }, 17,
         "section [evapotranspiration], line 36 of ", "statistics code: \"0x7D1\" is not read: it is written in hexadecimal"},
        {"method with a fraction", [](Section& s, Basin&) { s.etpMethod = "1.5"; }, 17,
         "method: \"1.5\" is not read: it is not a whole number"},
        {"statistics code with a fraction", [](Section& s, Basin&) { s.etrStatCode = "2001.5"; }, 17,
         "section [evapotranspiration], line 15 of ", "statistics code: \"2001.5\" is not read: it is not a whole number"},
        // values with no meaning, and the edges that keep one
        {"negative Hamon factor of July",
         [](Section& s, Basin&) { s.pec = "0.2 0.2 0.2 0.21 0.22 0.23 -0.24 0.25 0.24 0.23 0.22 0.21"; }, 17,
         "section [evapotranspiration], line 7 of ", "Hamon factor = -0.24 is outside its range [0, inf)"},
        {"negative Haude factor", [](Section& s, Basin&) { s.haude = "-0.26 0.26 0.33 0.39 0.39 0.37\n0.35 0.33 "
                                                                     "0.31 0.26 0.26 0.26"; },
         17, "Haude factor = -0.26 is outside"},
        {"Hamon factors of 0", [](Section& s, Basin&) { s.pec = "0 0 0 0 0 0 0 0 0 0 0 0"; }, 0, nullptr},
        {"negative coast factor", [](Section& s, Basin&) { s.coast = "-1"; }, 17, "fk = -1 is outside"},
        {"clear sky letting through more than arrives", [](Section& s, Basin&) { s.transmissivity = "1.2 0"; }, 17,
         "transmissivity mean = 1.2 is outside its range [0, 1]"},
        {"transmissivity turning negative", [](Section& s, Basin&) { s.transmissivity = "0.7 -1.5"; }, 17,
         "transmissivity amplitude = -1.5 is outside its range [-1, 1]"},
        {"transmissivity highest in winter", [](Section& s, Basin&) { s.transmissivity = "0.7 -0.05"; }, 0, nullptr},
        // the season's lowest is the mean less the amplitude's magnitude, whatever its sign
        {"transmissivity below 0 in winter", [](Section& s, Basin&) { s.transmissivity = "0.3 -0.5"; }, 17,
         "transmissivity mean = 0.3 - |transmissivity amplitude| = 0.5 gives -0.2 in one season, a negative "
         "transmissivity",
         "error in control file, section [evapotranspiration], line "},
        {"transmissivity below 0 in summer", [](Section& s, Basin&) { s.transmissivity = "0.1 0.2"; }, 17,
         "transmissivity mean = 0.1 - |transmissivity amplitude| = 0.2 gives -0.1 in one season"},
        {"transmissivity from 0 to 1 over the year", [](Section& s, Basin&) { s.transmissivity = "0.5 0.5"; }, 0,
         nullptr},
        {"transmissivity above 1 in one season", [](Section& s, Basin&) { s.transmissivity = "0.9 -0.2"; }, 0,
         "control file, section [evapotranspiration], line ",
         "transmissivity mean = 0.9 + |transmissivity amplitude| = 0.2 gives 1.1 in one season, above 1"},
        {"no scale height", [](Section& s, Basin&) { s.scaleHeight = "0"; }, 17,
         "amplitude scale height = 0 m is outside its range (0, inf) m"},
        {"negative amplitude of a month", [](Section& s, Basin&) { s.amplitude = "5 6 7 8 9 10\n10 9 8 -7 6 5"; }, 17,
         "section [evapotranspiration], line 34 of ", "temperature amplitude = -7 K is outside its range [0, inf) K"},
        {"amplitude split falling over the year", [](Section& s, Basin&) { s.dayFraction = "0 -0.1"; }, 0, nullptr},
        {"negative Hamon correction of open water",
         [](Section& s, Basin&) { s.hamonLine = "HamonCorrectionOpenWater = -0.8"; }, 17,
         "HamonCorrectionOpenWater = -0.8 is outside its range [0, inf)"},
        {"no humidity", [](Section&, Basin& b) { b.Remove("air_humidity"); }, 46,
         "vapor pressure (e, in mbar) or relative air humidity"},
        {"no radiation nor sunshine", [](Section&, Basin& b) { b.Remove("global_radiation"); }, 46,
         "relative sunshine duration (SSD, in 1/1) or global radiation (RG, in Wh/m^2 per step: at hourly steps the "
         "hour's mean in W/m^2)"},
        {"no wind", [](Section&, Basin& b) { b.Remove("wind_speed"); }, 33, "wind_speed"},
        {"no night temperature for daily steps", [](Section& s, Basin&) { s.minutes = "1440"; }, 33,
         "temperature_night"},
        {"full registry",
         [](Section&, Basin& b) {
             // Takes the remaining free indices one after the other until FindFreeIndex() reaches
             // kRegistryFull. The model then has no place to register its first own grid.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; i = b.registry.FindFreeIndex())
                 b.registry[i].Name = "taken" + std::to_string(i);
         },
         12, "no free grid left 1000"},
    };
    for (const Case& k : cases) {
        Basin b(2, 2);
        Section sec;
        k.change(sec, b);
        if (b.layers == 2) {
            // a multilayer table of two layers
            static std::vector<MultiLayerLanduseEntry> table(2);
            // Entry 1 belongs to land use 1, the value in the land-use grids. The table is static
            // because the settings keep a pointer to it beyond this block.
            table[1].LanduseLayerCount = 2;
            b.s.MultiLayerLanduseTable = &table;
        }
        // Starts at -1, which is no expected code, so a constructor that leaves status untouched
        // fails the comparison.
        int status = -1;
        auto e = b.Make(sec, status);
        EXPECT_EQ(status, k.code) << k.what;
        const std::string diag = b.Console();
        for (const char* text : {k.text, k.text2}) {
            if (text) {
                EXPECT_NE(diag.find(text), std::string::npos) << k.what << "\n" << diag;
            }
        }
        // A case without text must be accepted silently. Code 0 together with a text means
        // accepted with a warning, as for a transmissivity of 0.9 + 0.2 = 1.1 in one season, and
        // is covered by the loop above.
        if (!k.text) {
            EXPECT_TRUE(testsupport::DiagnosticsEntries(b.cs.fileName, 2).empty()) << k.what << "\n" << diag;
        }
    }
}

// Checks what the constructor took from the section and which grids it created. The values are
// read at cell (2, 3), the last one of the basin, so a grid of the wrong size or without its zeros
// would show.
TEST(EvapotranspirationSetUp, ReadsTheSectionAndRegistersEveryLayer) {
    Basin b(2, 3);
    Section sec;
    auto e = b.MakeOk(sec);
    EXPECT_EQ(e->EtpMethod(), 1);
    EXPECT_EQ(e->LayerCount(), 1);
    EXPECT_NEAR(e->SunshineThresholdValue(), 0.2431, 1e-4);  // the turning point of the cubic
    EXPECT_DOUBLE_EQ(e->HamonCorrectionOpenWater(), 0.8);
    EXPECT_DOUBLE_EQ(e->NightAmplitudeFraction(), 0.35);
    EXPECT_EQ(e->CloudinessStatisticsFile(), "cloud.txt");
    EXPECT_EQ(e->CloudinessStatisticsCode(), 2001);
    // The twelve factors are stored as fourteen, with December repeated in front and January
    // behind. A day near the turn of the year can thus be interpolated between two neighbours
    // without a special case.
    EXPECT_DOUBLE_EQ(e->PecFactors()[0], 0.21);  // December before January
    EXPECT_DOUBLE_EQ(e->PecFactors()[13], 0.2);  // January after December
    // the twelve values may run over several rows that hold nothing else
    sec.pec = "1 2 3\n4 5 6 7 8 9\n  10 11 12";
    EXPECT_DOUBLE_EQ(b.MakeOk(sec)->PecFactors()[12], 12);
    // Compared for equality, so further input bits would fail too. The basin offers relative
    // humidity and global radiation, but neither vapour pressure nor sunshine duration.
    EXPECT_EQ(e->InputMask(), verdunstungsmodellklasse::kHumidity | verdunstungsmodellklasse::kRadiation);
    EXPECT_EQ(e->LayerFileName(0, 1), "etp_Layer_1.grd");
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                             "potential_InterceptionEvap0", "potential_InterceptionEvap1", "potential_evaporation",
                             "real_evaporation", "snow_evaporation", "AspectCorrectedGlobalRadiation", "cloudiness"})
        EXPECT_DOUBLE_EQ(b.At(name, 2, 3), 0) << name;
    // The stored sunshine starts at one half, not at 0, so a run that begins at night has a medium
    // value to work with.
    EXPECT_DOUBLE_EQ(b.At("SSDTemp", 2, 3), 0.5);
    // Hourly steps need no separate night temperature. With daily steps its absence ends the
    // construction with code 33.
    EXPECT_EQ(b.Grid("temperature_night"), nullptr);

    // the grids go with the module, and their entries are free again
    e->DeleteModule();
    EXPECT_EQ(b.Grid("pot_transpiration1"), nullptr);
}

// A missing or unusable cloudiness line gives the file name "cloudiness" and code 0, a missing
// Hamon line the factor 1. The last case has the header of another section where the Hamon line is
// expected, which must not be taken as a value. The layer names show that the suffix goes before
// the extension of the file and not before a dot in a directory: a.b/etp.asc becomes
// a.b/etp_Layer_1.asc.
TEST(EvapotranspirationSetUp, LineItemsAtTheEndTakeTheirDefaults) {
    struct Case {
        bool item30, item31;
        std::string cloudLine, hamonLine, etpName, sunshine;
        std::string file;
        int code;
        double hamon, threshold;
        std::string layerName;
    };
    const Case cases[] = {
        {true, false, "cloud.txt 2001", "", "etp", "0.1 -0.5 0 0", "cloud.txt", 2001, 1, 0.2, "etp_Layer_1"},
        // a code is a whole number however written; a word behind the name is a comment
        {true, false, "cloud.txt 2.001e3", "", "etp", "0.1 -0.5 0 0", "cloud.txt", 2001, 1, 0.2, "etp_Layer_1"},
        {true, false, "cloud.txt the cloudiness", "", "etp", "0.1 -0.5 0 0", "cloud.txt", 0, 1, 0.2, "etp_Layer_1"},
        {true, true, "", "nothing here", "a.b/etp.asc", "0.1 -0.5 0 0", "cloudiness", 0, 1, 0.2, "a.b/etp_Layer_1.asc"},
        {false, false, "", "", "etp.grd", "0.1 -0.5 0 0", "cloudiness", 0, 1, 0.2, "etp_Layer_1.grd"},
        {true, true, "c", "[snow_model]", "etp.grd", "0.072 -0.808 1.749 -0.239", "cloudiness", 0, 1, 0.2431,
         "etp_Layer_1.grd"},
    };
    for (const Case& k : cases) {
        Basin b(1, 1);
        Section sec;
        sec.withItem30 = k.item30;
        sec.withItem31 = k.item31;
        sec.cloudLine = k.cloudLine;
        sec.hamonLine = k.hamonLine;
        sec.etpName = k.etpName;
        sec.sunshine = k.sunshine;
        auto e = b.MakeOk(sec);
        EXPECT_EQ(e->CloudinessStatisticsFile(), k.file);
        EXPECT_EQ(e->CloudinessStatisticsCode(), k.code);
        EXPECT_DOUBLE_EQ(e->HamonCorrectionOpenWater(), k.hamon);
        EXPECT_NEAR(e->SunshineThresholdValue(), k.threshold, 1e-4);
        EXPECT_EQ(e->LayerFileName(0, 1), k.layerName);
    }
}

// The same equation is accepted with either step length; below a day it draws one warning and the
// construction still succeeds. The two grids with the suffix _14 are added because Haude needs the
// temperature and humidity of that hour.
TEST(EvapotranspirationSetUp, SingleEquationMethodsWarnBelowADay) {
    struct Case {
        const char* method;
        const char* minutes;
        int warnings;
    };
    for (const Case& k : {Case{"3", "1440", 0}, Case{"4", "60", 1}, Case{"2", "1440", 0}}) {
        Basin b(1, 1);
        b.Add("temperature_14", 15);
        b.Add("air_humidity_14", 0.5);
        Section sec;
        sec.etpMethod = k.method;
        sec.minutes = k.minutes;
        auto e = b.MakeOk(sec);
        EXPECT_EQ(Count(b.Console(), "should only be used\nfor daily time steps or larger"), k.warnings) << k.method;
    }
}

// With the flow control parameter at 0 no grid is registered, so each entry point has to return
// before it touches one. InitLakeModel() must not ask for its section either, as the control file
// here has none.
TEST(EvapotranspirationSetUp, SwitchedOffHoldsNothingAndIgnoresEveryStep) {
    Basin b(1, 1);
    Section sec;
    sec.method = "0";
    auto e = b.MakeOk(sec);
    EXPECT_EQ(b.Grid("pot_transpiration0"), nullptr);
    // The arguments run from the smallest unit to the largest: minute, hour, day, month, year.
    // This call is noon on 1 June 2020.
    e->PotentialEvapotranspiration(0, 12, 1, 6, 2020);
    e->SnowEvaporation(0, 12, 1, 6, 2020);
    e->StartRealEvapotranspiration(0, 12, 1, 6, 2020);
    e->FinishRealEvapotranspiration(0, 12, 1, 6, 2020);
    e->InitLakeModel("[lake_model]");
    EXPECT_EQ(b.Grid("pot_transpiration0"), nullptr);
}

// The lake section is read by InitLakeModel() and not by the constructor, so the construction
// succeeds in each case and the failure follows in the second call. Code 28 stands for a missing
// ponding grid, 211 for an initialisation method other than 1 or 2, and 17 for values that cannot
// be read or are out of range. Without a lake grid nothing fails; the console just says that none
// was found.
TEST(EvapotranspirationLakes, LakeSectionAndItsFailures) {
    struct Case {
        bool lakeGrid, pondGrid;
        std::string section;
        int code, flow;
        std::string text;  // said on the console
    };
    const Case cases[] = {
        {false, false, "", 0, 0, ""},
        {true, true, "[lake_model]\n0  flow control parameter for \n", 0, 0, ""},
        {true, true, "[lake_model]\n1  flow\n1  init\n0.08  albedo\n0.002  z0\n", 0, 1, ""},
        {true, false, "[lake_model]\n1  flow\n1  init\n0.08  albedo\n0.002  z0\n", 28, 1, ""},
        {true, true, "[lake_model]\n1  flow\n3  init\n0.08  albedo\n0.002  z0\n", 211, 1,
         "initialization method = 3 is outside its range 1 or 2"},
        // the entry names the shared section and the line, not only the module reading it
        {true, true, "[lake_model]\n1  flow\n1  init\nwater  albedo\n0.002  z0\n", 17, 1,
         "section [lake_model], line 41 of "},
        {true, true, "[lake_model]\n1  flow\n1  init\nwater  albedo\n0.002  z0\n", 17, 1,
         "Albedo_OpenWater: \"water\" is not a number"},
        // an albedo is a share of the radiation; a roughness length of 0 is possible but unusual
        {true, true, "[lake_model]\n1  flow\n1  init\n1.5  albedo\n0.002  z0\n", 17, 1,
         "Albedo_OpenWater = 1.5 is outside its range [0, 1]"},
        {true, true, "[lake_model]\n1  flow\n1  init\n-0.1  albedo\n0.002  z0\n", 17, 1,
         "Albedo_OpenWater = -0.1 is outside"},
        {true, true, "[lake_model]\n1  flow\n1  init\n0.08  albedo\n-1  z0\n", 17, 1,
         "z0_OpenWater = -1 m is outside its range [0, inf) m"},
        {true, true, "[lake_model]\n1  flow\n1  init\n1  albedo\n0  z0\n", 0, 1,
         "section [lake_model], line 42 of "},
        {true, true, "[lake_model]\n1  flow\n1  init\n1  albedo\n0  z0\n", 0, 1,
         "z0_OpenWater = 0 m is outside the range a basin holds, (0, 0.1] m: is its unit right?"},
        {true, true, "[lake_model]\n1  flow\n1  init\n0.08  albedo\n1  z0 in mm\n", 0, 1,
         "z0_OpenWater = 1 m is outside the range a basin holds, (0, 0.1] m: is its unit right?"},
    };
    for (const Case& k : cases) {
        Basin b(1, 1);
        if (k.lakeGrid) b.Add("lake_codes", 1);
        if (k.pondGrid) b.Add("ponding_storage_top", 2);
        b.extraSections = k.section;
        auto e = b.MakeOk(Section{});
        int code = 0;
        // Unlike the constructor, which hands back a status, this call reports a failure by
        // throwing. The code is copied out so that success, as 0, and failure go through the same
        // comparison.
        try {
            e->InitLakeModel("[lake_model]");
        } catch (const ModelError& x) {
            code = x.code();
        }
        EXPECT_EQ(code, k.code) << k.section;
        // Cases that expect a warning use other values for albedo and roughness, so the two
        // defaults of the table are compared just for the silent ones.
        if (code == 0 && k.text.empty()) {
            EXPECT_EQ(e->LakeFlowControl(), k.flow);
            if (k.flow == 1) {
                EXPECT_DOUBLE_EQ(e->AlbedoOpenWater(), 0.08);
                EXPECT_DOUBLE_EQ(e->Z0OpenWater(), 0.002);
            }
        }
        // Level 0 holds the fatal entries and level 2 the warnings. A roughness length of 1 m is
        // accepted with code 0, so its message is looked for among the warnings.
        const int level = k.code == 0 ? 2 : 0;
        if (k.text.empty())
            EXPECT_TRUE(testsupport::DiagnosticsEntries(b.cs.fileName, 2).empty()) << b.Console();
        else
            EXPECT_TRUE(testsupport::HasDiagnosticsEntry(b.cs.fileName, level, k.text)) << b.Console();
        if (!k.lakeGrid) {
            EXPECT_NE(b.Console().find("no LAKE-grid was found in evapotranspiration"), std::string::npos);
        }
    }
}

// Runs a noon step and then a night step on the same model, so values left over from the day would
// show at night. The total in layer 0 must equal the transpiration of the single layer plus the
// soil evaporation.
TEST(PotentialEvapotranspiration, HourlyDayAndNightStepsOfPenmanMonteith) {
    Basin b(2, 2);
    auto e = b.MakeOk(Section{});
    // noon in June: radiation absorbed by the canopy, a positive potential
    e->PotentialEvapotranspiration(0, 12, 21, 6, 2020);
    const double day0 = b.At("pot_transpiration0");
    EXPECT_GT(b.At("pot_transpiration1"), 0.1);
    EXPECT_GT(b.At("potential_InterceptionEvap1"), b.At("pot_transpiration1"));  // no interception resistance
    EXPECT_NEAR(day0, b.At("pot_transpiration1") + b.At("potential_evaporation"), 1e-12);
    EXPECT_DOUBLE_EQ(b.At("AspectCorrectedGlobalRadiation"), 300);
    EXPECT_GT(b.At("cloudiness"), 0);
    EXPECT_LT(b.At("cloudiness"), 1);
    EXPECT_GT(e->SubIntervalCount(), 0);
    // midnight: no radiation, cloudiness 0.5, a night part only, potentials never negative
    e->PotentialEvapotranspiration(0, 1, 22, 6, 2020);
    // The radiation input still holds 300 at this hour. The result is 0 because the sun is below
    // the horizon, which also leaves no sub-interval to integrate over.
    EXPECT_DOUBLE_EQ(b.At("AspectCorrectedGlobalRadiation"), 0);
    EXPECT_DOUBLE_EQ(b.At("cloudiness"), 0.5);
    EXPECT_GE(b.At("pot_transpiration1"), 0);
    EXPECT_LT(b.At("pot_transpiration1"), day0);
    EXPECT_EQ(e->SubIntervalCount(), 0);
}

// Method 0 is taken as "off" with one WARNING: the potentials stay 0, so nothing evaporates. The
// radiation and cloudiness come from the radiation input as with Penman-Monteith; without one, as
// with Hamon.
TEST(PotentialEvapotranspiration, MethodZeroComputesNone) {
    // A cloudiness of -1 marks the case in which the value follows from the radiation and is just
    // checked to lie between 0 and 1. Without a radiation input the fixed values 0 and 0.5 are
    // expected.
    struct Case {
        const char* name;
        bool radiation;
        double corrected, cloudiness;  // at noon in June
    } cases[] = {{"with a radiation input", true, 300, -1}, {"without", false, 0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b(2, 2);
        if (!c.radiation) b.Remove("global_radiation");
        Section sec;
        sec.etpMethod = "0";
        auto e = b.MakeOk(sec);
        // The grids exist although nothing is computed. This separates equation 0 from a model
        // switched off by its flow control parameter, which registers none.
        ASSERT_NE(b.Grid("pot_transpiration0"), nullptr);
        e->PotentialEvapotranspiration(0, 12, 21, 6, 2020);
        e->StartRealEvapotranspiration(0, 12, 21, 6, 2020);
        e->FinishRealEvapotranspiration(0, 12, 21, 6, 2020);
        for (const char* g : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                              "potential_evaporation", "real_transpiration0", "real_evaporation"})
            EXPECT_EQ(b.At(g, 2, 2), 0) << g;
        EXPECT_DOUBLE_EQ(b.At("AspectCorrectedGlobalRadiation", 2, 2), c.corrected);
        if (c.cloudiness >= 0) {
            EXPECT_DOUBLE_EQ(b.At("cloudiness", 2, 2), c.cloudiness);
        } else {
            EXPECT_GT(b.At("cloudiness", 2, 2), 0);
            EXPECT_LT(b.At("cloudiness", 2, 2), 1);
        }
        // The model is destroyed before the stream is closed, and the file is read after that, so
        // the entries found are the full set of the run. One warning is expected, from the
        // construction; the three step calls must add none.
        e.reset();
        b.cs.CloseAndRead();
        const auto warnings = testsupport::DiagnosticsEntries(b.cs.fileName, 2);
        ASSERT_EQ(warnings.size(), 1u) << b.Console();
        EXPECT_NE(warnings[0].find("section [evapotranspiration], line 6 of "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("method = 0: no evapotranspiration is computed; an irrigation type of method 4 "
                                   "then never starts"),
                  std::string::npos)
            << warnings[0];
    }
}

// Runs one daily step per equation and recomputes the result by hand. Inputs without a line here
// come from the basin: 15 degrees, radiation 300, albedo 0.23, vegetation cover 0.8.
TEST(PotentialEvapotranspiration, SingleEquationMethodsAgainstTheirFormulas) {
    for (const char* m : {"2", "3", "4"}) {
        Basin b(1, 1);
        b.Add("temperature_14", -2);
        b.Add("air_humidity_14", 0.4);
        Section sec;
        sec.etpMethod = m;
        sec.minutes = "1440";
        auto e = b.MakeOk(sec);
        e->PotentialEvapotranspiration(0, 0, 20, 6, 2020);
        const double v = b.At("pot_transpiration0");
        // At -2 degrees the saturation pressure is about 5.17 hPa. With the June factor 0.37 and a
        // humidity of 0.4, hence a deficit share of 0.6, this gives about 1.15 mm, well below the
        // cap of 7 mm.
        if (std::string(m) == "4") {
            // the ice formula below 0 degC, the June factor, no interpolation
            const double es = 6.11 * std::exp(22.46 * -2 / (272.46 - 2));
            EXPECT_NEAR(v, std::min(7.0, es * 0.37 * 0.6), 1e-12);
        } else if (std::string(m) == "3") {
            // Wendling on the global radiation of the step
            EXPECT_NEAR(v, ((1.1 - 0.23) * 0.36 * 300 + 93 * 1.0) * (22 + 15) / (150 * (123 + 15.0)), 1e-12);
        } else {
            // Hamon on 20 June: the factor between June's at day 16 and July's at 30 + 16; the day
            // share of a June day at 47.5 degrees north is about two thirds
            const double pec = 0.23 + (0.24 - 0.23) * (20 - 16) / (46.0 - 16);
            // The same equation for a full day share of 1, so v / whole leaves just the share the
            // model worked out from the sun. The factor is 0.23 + 0.01 * 4 / 30 = 0.2313.
            const double whole =
                teval::vegetation::HamonPotential(1440, pec, 1, 15, teval::vegetation::SaturationVapourPressure(15));
            EXPECT_GT(v / whole, 0.62) << m;
            EXPECT_LT(v / whole, 0.70) << m;
        }
        EXPECT_DOUBLE_EQ(b.At("pot_transpiration1"), v);
        EXPECT_DOUBLE_EQ(b.At("potential_InterceptionEvap0"), v);
        // These equations give one value per cell. It is used for the total, the layer and the
        // interception alike, and the soil gets the uncovered part, 1 - 0.8 = 0.2 of it.
        EXPECT_NEAR(b.At("potential_evaporation"), 0.2 * v, 1e-12);  // (1 - cover) of the value
        // the night branch of the radiation block for Hamon and Haude
        if (std::string(m) != "3") {
            EXPECT_DOUBLE_EQ(b.At("cloudiness"), 0.5);
            EXPECT_DOUBLE_EQ(b.At("AspectCorrectedGlobalRadiation"), 0);
        }
    }
}

// The model writes the day and night temperatures into the input grids, where later modules of the
// step can read them, and puts the inputs back when the real evapotranspiration is finished. Three
// rounds with constant inputs would drift away from 15 if a change were left in place.
TEST(PotentialEvapotranspiration, DailyAmplitudeChangesTheTemperaturesForTheStepOnly) {
    Basin b(1, 2);
    b.Add("temperature_night", 15);
    Section sec;
    sec.minutes = "1440";
    auto e = b.MakeOk(sec);
    for (int step = 0; step < 3; ++step) {
        e->PotentialEvapotranspiration(0, 0, 10, 3, 2020);
        // raised by day, lowered by night within the step
        EXPECT_GT(b.At("temperature"), 15);
        EXPECT_LT(b.At("temperature_night"), 15);
        e->StartRealEvapotranspiration(0, 0, 10, 3, 2020);
        e->FinishRealEvapotranspiration(0, 0, 10, 3, 2020);
        // a grid that is not renewed every step is never changed twice
        EXPECT_DOUBLE_EQ(b.At("temperature"), 15) << step;
        EXPECT_DOUBLE_EQ(b.At("temperature_night"), 15) << step;
    }
    // a step left unclosed, then a grid renewed by the next step's interpolation: the close of that
    // step gives back the renewed values, not those of the step before
    e->PotentialEvapotranspiration(0, 0, 11, 3, 2020);
    // Plays the part of an interpolation that writes a new input while the previous step is still
    // open. The next step must save this 20 and give it back; the value saved on 11 March was 15.
    b.At("temperature") = 20;
    e->PotentialEvapotranspiration(0, 0, 12, 3, 2020);
    e->StartRealEvapotranspiration(0, 0, 12, 3, 2020);
    e->FinishRealEvapotranspiration(0, 0, 12, 3, 2020);
    EXPECT_DOUBLE_EQ(b.At("temperature"), 20);
}

// The correction factor 1.5 acts on the direct part of the radiation: 300 * (1 + 0.5 * 0.77 * 0.5)
// = 357.75, from the factor less 1, the coefficient c1 and the sunshine duration. The corrected
// value replaces the input until the step is finished, then 300 returns.
TEST(PotentialEvapotranspiration, RadiationCorrectionOverwritesTheInputForTheStepOnly) {
    Basin b(1, 1);
    b.Add("sunshine_duration", 0.5);
    double** factor = b.Add("radiation_correction", 1.5);
    auto e = b.MakeOk(Section{});
    e->SetRadiationCorrection(factor);
    e->PotentialEvapotranspiration(0, 12, 21, 6, 2020);
    const double corrected = 300 * (1 + 0.5 * 0.77 * 0.5);
    EXPECT_DOUBLE_EQ(b.At("AspectCorrectedGlobalRadiation"), corrected);
    EXPECT_DOUBLE_EQ(b.At("global_radiation"), corrected);
    e->StartRealEvapotranspiration(0, 12, 21, 6, 2020);
    e->FinishRealEvapotranspiration(0, 12, 21, 6, 2020);
    EXPECT_DOUBLE_EQ(b.At("global_radiation"), 300);
}

// A date of -9999 gives no month to pick a factor from. The step must then write 0 over whatever
// the grids held, here a 3, and warn at the first of the two calls but not at the second.
TEST(PotentialEvapotranspiration, AStepWithoutMonthGivesZeroAndOneWarning) {
    Basin b(1, 1);
    auto e = b.MakeOk(Section{});
    b.At("pot_transpiration0") = 3;
    for (int i = 0; i < 2; ++i) e->PotentialEvapotranspiration(-9999, -9999, -9999, -9999, -9999);
    EXPECT_DOUBLE_EQ(b.At("pot_transpiration0"), 0);
    EXPECT_DOUBLE_EQ(b.At("potential_evaporation"), 0);
    EXPECT_EQ(Count(b.Console(), "has no month"), 1);
}

TEST(PotentialEvapotranspiration, StepsAboveADayHoldEverySubInterval) {
    Basin b(1, 1);
    b.Add("temperature_night", 15);
    Section sec;
    sec.minutes = "4320";  // three days
    auto e = b.MakeOk(sec);
    e->PotentialEvapotranspiration(0, 0, 21, 6, 2020);
    // A step of three days is cut into sub-intervals, and their number exceeds what a single day
    // can give. An array sized for one day would not hold them.
    EXPECT_GT(e->SubIntervalCount(), 24);
    EXPECT_GT(b.At("pot_transpiration0"), 0);
    // from sunshine alone: the clear-sky radiation of the sub-intervals gives a radiation within
    // what the days can bring (a sub-interval with the sun below the horizon brings none)
    Basin s(1, 1);
    s.Add("temperature_night", 15);
    s.Remove("global_radiation");
    s.Add("sunshine_duration", 0.5);
    auto k = s.MakeOk(sec);
    k->PotentialEvapotranspiration(0, 0, 21, 6, 2020);
    // Without a radiation input the value is derived from the clear-sky radiation and the sunshine
    // duration of 0.5. Around the solstice the days hardly differ, so the sum over three days must
    // lie within 2 percent of three times one day.
    const double rc = s.At("AspectCorrectedGlobalRadiation");
    EXPECT_TRUE(std::isfinite(s.At("pot_transpiration0")));
    // three times the radiation of the step's last day alone
    Basin d(1, 1);
    d.Add("temperature_night", 15);
    d.Remove("global_radiation");
    d.Add("sunshine_duration", 0.5);
    sec.minutes = "1440";
    auto day = d.MakeOk(sec);
    day->PotentialEvapotranspiration(0, 0, 21, 6, 2020);
    EXPECT_NEAR(rc, 3 * d.At("AspectCorrectedGlobalRadiation"), 0.02 * rc);
}

// Runs the same basin with one thread and with four and compares the results for exact equality,
// not within a tolerance. Temperature and leaf area differ from cell to cell, so values stored at
// the wrong cell would show as well.
TEST(PotentialEvapotranspiration, ResultsDoNotDependOnTheThreadCount) {
    std::vector<double> seen[2];
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(t == 0 ? 1 : 4);
        Basin b(7, 5, 2);
        static std::vector<MultiLayerLanduseEntry> table(2);
        table[1].LanduseLayerCount = 2;
        table[1].k_extinct = 0.5;
        b.s.MultiLayerLanduseTable = &table;
        b.Add("landuse", 1);
        for (int r = 1; r <= 7; ++r)
            for (int c = 1; c <= 5; ++c) {
                b.At("temperature", r, c) = 5 + r + 0.1 * c;
                b.At("leaf_area_index2", r, c) = 0.5 * c;
            }
        b.At("landuse2", 3, 3) = -9999;  // an absent lower layer
        auto e = b.MakeOk(Section{});
        e->PotentialEvapotranspiration(0, 10, 21, 6, 2020);
        for (const char* g : {"pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
                              "potential_InterceptionEvap2", "potential_evaporation"})
            for (int r = 1; r <= 7; ++r)
                for (int c = 1; c <= 5; ++c) seen[t].push_back(b.At(g, r, c));
        // Where the lower layer has no land use its potential is 0 and not -9999, so sums over the
        // layers need no special case.
        EXPECT_DOUBLE_EQ(b.At("pot_transpiration2", 3, 3), 0);
    }
    // The thread count is a setting of the whole process, so a fixed value is set again for the
    // tests that run after this one.
    omp_set_num_threads(2);
    ASSERT_EQ(seen[0].size(), seen[1].size());
    for (std::size_t i = 0; i < seen[0].size(); ++i) EXPECT_EQ(seen[0][i], seen[1][i]) << i;
}

// Every table of the potentials and of the real evapotranspiration, with response units, an absent
// lower layer and glacier shares: the tables are filled side by side by a team, and must hold the bytes
// of a run in one thread.
TEST(EvapotranspirationStatistics, TablesDoNotDependOnTheThreadCount) {
    constexpr int kRows = 9, kCols = 7;
    auto run = [](bool teams, std::map<std::string, std::string>& tables) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(teams ? 4 : 1);
        // Stays empty for the single-thread run. Once filled, it lives to the end of the lambda
        // and so covers the construction, the steps and the closing of the tables.
        std::optional<teval::ScopedFullTeams> full;
        if (teams) full.emplace();
        Basin b(kRows, kCols, 2);
        static std::vector<MultiLayerLanduseEntry> table(2);
        table[1].LanduseLayerCount = 2;
        table[1].k_extinct = 0.5;
        b.s.MultiLayerLanduseTable = &table;
        b.Add("landuse", 1);
        b.s.HruSwitch = 1;
        double** hru = b.Add("HydrologicResponseUnits", 0);
        double** master = b.Add("MasterHydrologicResponseUnits", 0);
        double** glacier = b.Add("GlacierizedCells", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                // Numbers the cells row by row, so cell (2, 1) is unit 8. As the master grid holds
                // the same number, each cell starts as its own master; the lines after the loop
                // then change some of them.
                hru[r][c] = master[r][c] = (r - 1) * kCols + c;  // a unit of its own
                b.At("temperature", r, c) = 2 + r + 0.3 * c;
                b.At("leaf_area_index2", r, c) = 0.4 * c;
                // Mixes the three kinds of cells. The first condition wins: (1, 5) gets a share of
                // 0.4, (1, 7) is fully glacierized, and (5, 7) with the product 35 gets 0.4
                // although 7 divides it too.
                glacier[r][c] = (r * c) % 5 == 0 ? 0.4 : (r * c) % 7 == 0 ? 1 : 0;
            }
        // row 5 is one unit with its master cell in column 1; cell (6, 7) belongs to a unit whose
        // master cell lies elsewhere
        for (int c = 2; c <= kCols; ++c) {
            // Row 5 becomes unit 29, led by cell (5, 1). The other cells of the row lose their own
            // master entry, so their values have to come from that one cell.
            hru[5][c] = hru[5][1];
            master[5][c] = -9999;
        }
        // 4 * 7 + 2 = 30 is the number that cell (5, 2) had before row 5 was joined, so no master
        // entry in this basin holds it any more.
        hru[6][7] = 4 * kCols + 2;
        master[6][7] = -9999;
        b.At("landuse2", 3, 3) = -9999;  // an absent lower layer
        Section sec;
        sec.etpStatCode = sec.etrStatCode = sec.evapStatCode = sec.evarStatCode = sec.eipStatCode =
            sec.rgexStatCode = "1001";
        auto e = b.MakeOk(sec);
        for (int step = 0; step < 3; ++step) {
            e->PotentialEvapotranspiration(0, 9 + step, 21, 6, 2020);
            e->StartRealEvapotranspiration(0, 9 + step, 21, 6, 2020);
            // what the soil model leaves between start and finish
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    // These values must be written after the start and before the finish, because
                    // the finish builds the totals and the table lines from them. They vary with
                    // row, column and step, so a swapped cell or a line from the wrong step
                    // changes the text.
                    b.At("real_transpiration1", r, c) = 0.01 * (r + step);
                    b.At("real_transpiration2", r, c) = 0.003 * c;
                    b.At("real_evaporation", r, c) = 0.002 * (r * c % 4);
                    b.At("snow_evaporation", r, c) = 0.001 * step;
                }
            e->FinishRealEvapotranspiration(0, 9 + step, 21, 6, 2020);
        }
        // Finishes the tables before they are read back as files in the loops below.
        e->DeleteModule();
        for (const char* base : {"etp.stat", "eip.stat", "etr.stat"})
            for (int l = 0; l <= 2; ++l) {
                const std::string name = l == 0 ? base : verdunstungsmodellklasse::LayerName(base, l);
                tables[name] = testsupport::ReadFile(b.dir.file(name));
            }
        for (const char* name : {"evap.stat", "evar.stat", "rgex.stat", "cloud.txt"})
            tables[name] = testsupport::ReadFile(b.dir.file(name));
        omp_set_num_threads(before);
    };
    std::map<std::string, std::string> one, four;
    run(false, one);
    run(true, four);
    for (const auto& [name, text] : one) {
        // Three steps give three lines that begin with the year. Without this check two empty
        // tables would compare as equal and the test would pass on nothing.
        EXPECT_EQ(Count(text, "\n2020"), 3) << name << ":\n" << text;
        EXPECT_EQ(text, four[name]) << name;
    }
}

// Snow evaporation uses up the potentials, the transpiration first and the soil evaporation after
// it. With 1.5 mm of snow against 1 + 1 mm, the transpiration drops to 0 and the soil keeps 0.5.
// With energy-balance snow both potentials become 0 and the storage is left alone. For a glacier
// share of 0.4 the snow takes 0.5, and the glacier's storage then loses the 1.5 mm that remain of
// the potentials, from 4 down to 2.5.
TEST(SnowEvaporation, SpendsThePotentialsOnTheSnowFirst) {
    struct Case {
        const char* what;
        int snowMethod;
        double glacier, S, P, E, Sg;
        double snow, P1, E1, S1, Sg1, glacierSnow;
    };
    const Case cases[] = {
        {"storage below the potentials", 1, 0, 1.5, 1, 1, 0, 1.5, 0, 0.5, 0, 0, 0},
        {"storage above the potentials", 1, 0, 3, 1, 1, 0, 2, 0, 0, 1, 0, 0},
        {"energy balance with snow", 6, 0, 3, 1, 1, 0, 0, 0, 0, 3, 0, 0},
        {"whole glacier", 1, 1, 3, 1, 1, 1.5, 0, 1, 1, 3, 0, 1.5},
        {"glacier share", 1, 0.4, 0.5, 1, 1, 4, 0.5, 0.5, 1, 0, 2.5, 1.5},
        {"no snow", 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0},
    };
    for (const Case& k : cases) {
        Basin b(1, 1);
        double** solid = b.Add("snowstorage_solid", k.S);
        b.Add("GlacierizedCells", k.glacier);
        b.Add("SnowEvaporation_onGlacier", 0);
        b.Add("TotalSnowStorage_onGlacier", k.Sg);
        b.Add("SolidSnowStorage_onGlacier", k.Sg);
        auto e = b.MakeOk(Section{});
        e->SetSnowStorageSolid(solid);
        e->SetSnowMethod(k.snowMethod);
        // The potentials are written by hand in place of a potential step, so the expected values
        // depend on the snow routine alone.
        b.At("pot_transpiration1") = k.P;
        b.At("pot_transpiration0") = 7;
        b.At("potential_evaporation") = k.E;
        e->SnowEvaporation(0, 12, 1, 2, 2020);
        EXPECT_DOUBLE_EQ(b.At("snow_evaporation"), k.snow) << k.what;
        EXPECT_DOUBLE_EQ(b.At("pot_transpiration1"), k.P1) << k.what;
        EXPECT_DOUBLE_EQ(b.At("potential_evaporation"), k.E1) << k.what;
        EXPECT_DOUBLE_EQ(solid[1][1], k.S1) << k.what;
        EXPECT_DOUBLE_EQ(b.At("SolidSnowStorage_onGlacier"), k.Sg1) << k.what;
        EXPECT_DOUBLE_EQ(b.At("SnowEvaporation_onGlacier"), k.glacierSnow) << k.what;
        EXPECT_DOUBLE_EQ(b.At("pot_transpiration0"), 7) << k.what;  // layer 0 is not reduced
        // The balance is not asked for with energy-balance snow: there the potentials are cut by 2
        // mm while the grid shows no evaporation, so the second equation would not hold.
        if (k.snowMethod != 6 && k.glacier < 1) {
            // what evaporated is what the storage lost and what the potentials were cut by
            EXPECT_NEAR(b.At("snow_evaporation"), k.S - k.S1, 1e-12 * (1 + k.S)) << k.what;
            EXPECT_NEAR(b.At("snow_evaporation"), (k.P - k.P1) + (k.E - k.E1), 1e-12 * (1 + k.S)) << k.what;
        }
    }
}

// The snow-evaporation table takes the step once the snow model has run: with energy-balance snow
// it holds the sublimation the snow model wrote into the grid (and that the total of the real
// evapotranspiration counts), with the other methods what the snow gave the potentials.
TEST(SnowEvaporation, TheTableTakesTheStepAfterTheSnowModel) {
    // A sublimation of -1 means that the test writes nothing after the call. For the temperature
    // index the storage of 0.5 mm is smaller than the potentials of 2 mm, so 0.5 is the expected
    // line of the table.
    struct Case {
        const char* what;
        int snowMethod;
        double S, sublimation;  // snow storage; what the snow model writes into the grid (-1: nothing)
        double line;            // the table's value of the step
    };
    const Case cases[] = {
        {"energy balance, sublimation", 6, 3, 0.75, 0.75},
        {"energy balance, deposition", 5, 3, -0.25, -0.25},
        {"temperature index", 1, 0.5, -1, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(1, 1);
        double** solid = b.Add("snowstorage_solid", k.S);
        Section sec;
        sec.snowStatCode = "1001";
        sec.etrStatCode = "1001";
        auto e = b.MakeOk(sec);
        e->SetSnowStorageSolid(solid);
        e->SetSnowMethod(k.snowMethod);
        b.At("pot_transpiration1") = 1;
        b.At("potential_evaporation") = 1;
        e->SnowEvaporation(0, 12, 1, 2, 2020);
        // Stands in for the snow model, which runs after SnowEvaporation() and before the start of
        // the real evapotranspiration. A table line written during SnowEvaporation() would miss
        // this value.
        if (k.sublimation != -1) b.At("snow_evaporation") = k.sublimation;  // the snow model's step
        e->StartRealEvapotranspiration(0, 12, 1, 2, 2020);
        // With no other evaporation in the total, the finish can add nothing but the snow. A
        // deposition of -0.25 must therefore appear as a negative total.
        b.At("real_transpiration0") = 0;
        e->FinishRealEvapotranspiration(0, 12, 1, 2, 2020);
        EXPECT_DOUBLE_EQ(b.At("real_transpiration0"), k.line);  // only the snow evaporated
        e->DeleteModule();
        for (const char* file : {"snow.stat", "etr.stat"}) {
            const std::string text = testsupport::ReadFile(b.dir.file(file));
            ASSERT_NE(text.find("2020\t 2\t 1\t12"), std::string::npos) << file << ":\n" << text;
            // The value of the step is the last field of the last line, behind the final tab. The
            // tolerance of 1e-4 allows for the rounding in the text.
            EXPECT_NEAR(std::stod(text.substr(text.rfind('\t') + 1)), k.line, 1e-4) << file << ":\n" << text;
        }
    }
}

// Neither a snow storage nor a snow method was set, which leaves the method at 0. The call must
// then keep its hands off both grids, including the 4 that stands in the snow evaporation.
TEST(SnowEvaporation, NothingWithoutASnowModel) {
    Basin b(1, 1);
    auto e = b.MakeOk(Section{});
    b.At("pot_transpiration1") = 1;
    b.At("snow_evaporation") = 4;
    e->SnowEvaporation(0, 12, 1, 2, 2020);
    EXPECT_DOUBLE_EQ(b.At("pot_transpiration1"), 1);
    EXPECT_DOUBLE_EQ(b.At("snow_evaporation"), 4);
    EXPECT_EQ(e->SnowMethod(), 0);
}

TEST(RealEvapotranspiration, TopmodelTakesTheWaterOutOfTheSoilStorage) {
    struct Case {
        const char* what;
        int layers;
        double Y, asm_, K, E, pond, lake, glacier;
        double L, storage1, evap1, pond1, K1;
        bool skipped;
    };
    const double nd = -9999;
    const Case cases[] = {
        {"dry soil reduces", 1, 0.3, 100, 2, 0, 0, nd, 0, 1, 0.3 - 0.01, 0, 0, 2, false},
        {"storage limit", 1, 0.7, 1, 2, 0, 0, nd, 0, 0.7, 0, 0, 0, 2, false},
        {"lake with ponding", 1, 0.7, 10, 2, 1, 1.5, 1, 0, 1.5, 0.7, 0, 0, 0.5, false},
        {"lake with more ponding", 1, 0.7, 10, 2, 1, 3, 1, 0, 2, 0.7, 0, 1, 0, false},
        {"whole glacier", 1, 0.7, 10, 2, 1, 0, nd, 1, 0, 0.7, 0, 0, 2, true},
        {"no available soil moisture", 1, 0.7, 0, 2, 1, 0, nd, 0, 0, 0.7, 0, 0, 2, false},
        {"soil evaporation once for two layers", 2, 1, 10, 1, 2, 0, nd, 0, 1, 1 - 0.2 - 0.1 - 0.1, 2, 0, 1, false},
    };
    for (const Case& k : cases) {
        Basin b(1, 1, k.layers);
        if (k.layers == 2) {
            static std::vector<MultiLayerLanduseEntry> table(2);
            table[1].LanduseLayerCount = 2;
            b.s.MultiLayerLanduseTable = &table;
            b.Add("landuse", 1);
        }
        double** storage = b.Add("soil_storage", k.Y);
        b.Add("available_soil_moisture", k.asm_);
        double** pond = b.Add("ponding_storage", k.pond);
        b.Add("lake_codes", k.lake);
        b.Add("GlacierizedCells", k.glacier);
        b.extraSections = "[lake_model]\n1  flow\n1  init\n0.08  albedo\n0.002  z0\n";
        auto e = b.MakeOk(Section{});
        e->InitLakeModel("[lake_model]");
        // Chooses the withdrawal from the soil storage. It has to come before
        // RealEvapotranspiration() and after the storage grid has been registered.
        e->SetSoilStorage();
        for (int l = 1; l <= k.layers; ++l) b.At("pot_transpiration" + std::to_string(l)) = k.K;
        b.At("potential_evaporation") = k.E;
        b.At("real_transpiration1") = 0;
        b.At("real_evaporation") = 0;
        b.At("snow_evaporation") = 0.25;
        // A leftover of an earlier step. On a whole glacier cell the soil part is skipped, and the
        // total must still be replaced by the snow evaporation of 0.25.
        b.At("real_transpiration0") = 42;
        e->RealEvapotranspiration(0, 12, 1, 6, 2020);
        EXPECT_NEAR(b.At("real_transpiration1"), k.skipped ? 0 : k.L, 1e-12) << k.what;
        EXPECT_NEAR(storage[1][1], k.storage1, 1e-12) << k.what;
        EXPECT_NEAR(b.At("real_evaporation"), k.evap1, 1e-12) << k.what;
        EXPECT_NEAR(pond[1][1], k.pond1, 1e-12) << k.what;
        EXPECT_NEAR(b.At("pot_transpiration1"), k.K1, 1e-12) << k.what;
        if (k.skipped) {
            // no soil under the glacier: only its snow evaporated, no value of an earlier step stays
            EXPECT_DOUBLE_EQ(b.At("real_transpiration0"), 0.25) << k.what;
            continue;
        }
        // what was withdrawn is what the soil and the ponding water lost
        double withdrawn = b.At("real_evaporation");
        for (int l = 1; l <= k.layers; ++l) withdrawn += b.At("real_transpiration" + std::to_string(l));
        // Turns the change of the relative storage into millimetres and adds the loss of the
        // ponding water. With no available soil moisture the soil can give nothing, so its part is
        // set to 0.
        const double lost = (k.asm_ > 0 ? (k.Y - storage[1][1]) * k.asm_ : 0) + (k.pond - pond[1][1]);
        EXPECT_NEAR(withdrawn, lost, 1e-12 * (1 + lost)) << k.what;
        EXPECT_NEAR(b.At("real_transpiration0"), withdrawn + 0.25, 1e-12) << k.what;
    }
}

// With an interception grid the total is built anew from its parts, 0.25 + 0.5 + 0.125 + 1.25 =
// 2.125, and the 2 already in the grid is dropped. Without one the finish keeps that 2 and adds
// the snow, which gives 2.25.
TEST(RealEvapotranspiration, RichardsTotalsWithAndWithoutInterception) {
    for (bool interception : {false, true}) {
        Basin b(1, 1);
        if (interception) b.Add("interception_evaporation0", 0.5);
        auto e = b.MakeOk(Section{});
        e->StartRealEvapotranspiration(0, 12, 1, 6, 2020);
        // what the soil model writes between start and finish
        b.At("real_transpiration1") = 1.25;
        b.At("real_transpiration0") = 2;
        b.At("real_evaporation") = 0.125;
        b.At("snow_evaporation") = 0.25;
        e->FinishRealEvapotranspiration(0, 12, 1, 6, 2020);
        EXPECT_DOUBLE_EQ(b.At("real_transpiration0"), interception ? 0.25 + 0.5 + 0.125 + 1.25 : 2 + 0.25);
    }
}

TEST(RealEvapotranspiration, GlacierShareWeightsTheStatistics) {
    // a cell with glacier fraction g: the layer tables take 1 - g of its value, the total table 1 - g
    // of the glacier-free part's total plus g of the snow evaporation on the glacier (4 mm); after the
    // Richards programs' soil (3 mm, of which 2 mm the layer and 0.5 mm snow) and with the TOPMODEL
    // program's own withdrawal (2 mm from the soil, 0.5 mm snow), where a whole glacier cell counts
    // with its area too and nothing from the soil
    struct Case {
        bool topmodel;
        double glacier, layer, total;
    } cases[] = {
        {false, 0.3, 0.7 * 2, 0.7 * 3.5 + 0.3 * 4},
        {true, 0.3, 0.7 * 2, 0.7 * 2.5 + 0.3 * 4},
        {true, 1, 0, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.topmodel ? "TOPMODEL" : "Richards") << ", glacier " << k.glacier);
        Basin b(1, 1);
        b.Add("GlacierizedCells", k.glacier);
        double** solid = b.Add("snowstorage_solid", 0);
        b.Add("SnowEvaporation_onGlacier", 0);
        b.Add("TotalSnowStorage_onGlacier", 0);
        b.Add("SolidSnowStorage_onGlacier", 0);
        double** storage = b.Add("soil_storage", 1);
        b.Add("available_soil_moisture", 10);
        Section sec;
        sec.etrStatCode = "1001";
        auto e = b.MakeOk(sec);
        e->SetSnowStorageSolid(solid);
        e->SetSnowMethod(1);
        if (k.topmodel) e->SetSoilStorage();
        e->SnowEvaporation(0, 12, 1, 6, 2020);  // binds the glacier grids
        // Written after the call above, which runs with empty snow storages and would otherwise
        // determine this value itself.
        b.At("SnowEvaporation_onGlacier") = 4;
        if (k.topmodel) {
            b.At("snow_evaporation") = 0.5;
            b.At("pot_transpiration1") = 2;
            b.At("potential_evaporation") = 0;
            e->RealEvapotranspiration(0, 12, 1, 6, 2020);
            // 2 mm out of 10 mm of available moisture lower the relative storage from 1 to 0.8.
            // Under a whole glacier it must stay at 1.
            EXPECT_DOUBLE_EQ(storage[1][1], k.glacier < 1 ? 0.8 : 1);
        } else {
            e->StartRealEvapotranspiration(0, 12, 1, 6, 2020);
            b.At("real_transpiration1") = 2;
            b.At("real_transpiration0") = 3;
            b.At("snow_evaporation") = 0.5;
            e->FinishRealEvapotranspiration(0, 12, 1, 6, 2020);
            EXPECT_DOUBLE_EQ(b.At("real_transpiration0"), 3.5);
        }
        e->DeleteModule();
        for (const auto& [file, value] :
             {std::pair<std::string, double>{"etr_Layer_1.stat", k.layer}, {"etr.stat", k.total}}) {
            const std::string text = testsupport::ReadFile(b.dir.file(file));
            ASSERT_NE(text.find("2020\t 6\t 1\t12"), std::string::npos)
                << file << ":\n" << text << testsupport::RunTool("ls -la " + b.dir.path()).text << b.Console();
            EXPECT_NEAR(std::stod(text.substr(text.rfind('\t') + 1)), value, 1e-4) << file;
        }
    }
}

TEST(PotentialEvapotranspiration, SubIntervalsOfShortStepsLieInsideTheStep) {
    // a quarter of an hour ending 7:45 in June: its clear-sky radiation is that of 7:37:30, not of
    // a quarter past the full hour before
    Basin b(1, 1);
    Section sec;
    sec.minutes = "15";
    auto e = b.MakeOk(sec);
    double az = 0, el = 0;
    // The middle of the step from 7:30 to 7:45 is 7:37:30, or 7.625 hours.
    e->SolarAzimuth(21, 6, az, el, 47.5, 15, 7.625);
    const double sinAlt = std::cos(3.141592653 / 2 - el);
    const double tau = teval::vegetation::Transmissivity(0.7, 0.05, 6, 21);
    const double p = teval::vegetation::AirPressure(500, 15);
    const double clearSky = teval::vegetation::ClearSkyRadiation(&sinAlt, 1, 0.25, tau, p);
    // Half of the clear-sky radiation gives a ratio of 0.5, so the cloudiness becomes 0.997 +
    // 0.4473 * 0.5 - 1.4059 * 0.25 = 0.8692. A sun position taken at another time would change the
    // ratio and miss the tolerance of 1e-9.
    b.At("global_radiation") = 0.5 * clearSky;
    e->PotentialEvapotranspiration(45, 7, 21, 6, 2020);
    EXPECT_EQ(e->SubIntervalCount(), 1);
    EXPECT_NEAR(b.At("cloudiness"), 0.997 + 0.4473 * 0.5 - 1.4059 * 0.25, 1e-9);
}

TEST(PotentialEvapotranspiration, SunshineOfTheDayCarriesIntoTheNight) {
    Basin b(1, 1);
    double** sun = b.Add("sunshine_duration", 0.2);
    auto e = b.MakeOk(Section{});
    // the day's steps sum the relative sunshine, the first night step takes their mean
    for (int h = 8; h <= 17; ++h) {
        // Five hours, 8 to 12, with 0.2 and five hours, 13 to 17, with 0.6. The sum by day is 4.0,
        // and divided by the ten steps it gives the 0.4 that the night uses.
        sun[1][1] = h < 13 ? 0.2 : 0.6;
        e->PotentialEvapotranspiration(0, h, 21, 6, 2020);
    }
    EXPECT_NEAR(b.At("SSDTemp"), 5 * 0.2 + 5 * 0.6, 1e-12);
    e->PotentialEvapotranspiration(0, 23, 21, 6, 2020);
    EXPECT_NEAR(b.At("SSDTemp"), 0.4, 1e-12);
    // A second night step must leave the mean as it is. Dividing again or adding the grid's
    // current 0.6 would move it away from 0.4.
    e->PotentialEvapotranspiration(0, 1, 22, 6, 2020);
    EXPECT_NEAR(b.At("SSDTemp"), 0.4, 1e-12);  // not summed at night
}

// The equations run on the master cell, and the other cells of its unit receive copies. The
// temperatures of 25 and 5 degrees would give the first two cells different results if each were
// computed by itself.
TEST(PotentialEvapotranspiration, ResponseUnitCellsTakeTheirMasterCellsValues) {
    Basin b(1, 3);
    b.s.HruSwitch = 1;
    double** hru = b.Add("HydrologicResponseUnits", 1);
    double** master = b.Add("MasterHydrologicResponseUnits", -9999);
    // The master grid holds the unit number at the master cell and -9999 elsewhere. Unit 2 in
    // column 3 has no such cell, so its result is the missing value and not 0.
    master[1][2] = 1;  // the master cell of unit 1
    hru[1][3] = 2;     // a unit without master cell on this process
    b.At("temperature", 1, 1) = 25;
    b.At("temperature", 1, 2) = 5;
    auto e = b.MakeOk(Section{});
    e->PotentialEvapotranspiration(0, 12, 21, 6, 2020);
    const double m = b.At("pot_transpiration0", 1, 2);
    EXPECT_GT(m, 0);
    for (const char* g : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap1",
                          "potential_evaporation", "AspectCorrectedGlobalRadiation", "cloudiness"})
        EXPECT_DOUBLE_EQ(b.At(g, 1, 1), b.At(g, 1, 2)) << g;
    EXPECT_DOUBLE_EQ(b.At("pot_transpiration0", 1, 3), -9999);
}

// Solves x^2 + a x + b = 0 and returns the number of real roots, the smaller one first. For -3 and
// 2 these are 1 and 2; a double root is given in both outputs. Without a real root both are set to
// 0, which the starting value of -1 makes visible, so a caller has to look at the count.
TEST(EvapotranspirationSetUp, QuadraticRootsByTheSignOfTheDiscriminant) {
    Basin b(1, 1);
    auto e = b.MakeOk(Section{});
    struct Case {
        double a, b;
        int n;
        double x1, x2;
    };
    for (const Case& k : {Case{-3, 2, 2, 1, 2}, Case{-2, 1, 1, 1, 1}, Case{0, 1, 0, 0, 0}}) {
        double x1 = -1, x2 = -1;
        EXPECT_EQ(e->QuadraticRoots(k.a, k.b, x1, x2), k.n);
        EXPECT_DOUBLE_EQ(x1, k.x1);
        EXPECT_DOUBLE_EQ(x2, k.x2);
    }
}

// A lake cell puts its whole evaporation into the transpiration grid of the layer, while
// interception and soil evaporation become 0. The second cell has lake code 0 and the same inputs
// otherwise, so the differences come from the lake treatment.
TEST(PotentialEvapotranspiration, LakeCellsEvaporateAsOpenWater) {
    Basin b(1, 2);
    double** lake = b.Add("lake_codes", 1);
    // InitLakeModel() needs a ponding grid. The test of the lake section registers
    // ponding_storage_top instead, and either name is accepted.
    b.Add("ponding_storage", 0.5);
    lake[1][2] = 0;  // no lake in the second cell
    b.extraSections = "[lake_model]\n1  flow\n1  init\n0.08  albedo\n0.002  z0\n";
    auto e = b.MakeOk(Section{});
    e->InitLakeModel("[lake_model]");
    e->PotentialEvapotranspiration(0, 12, 21, 6, 2020);
    EXPECT_GT(b.At("pot_transpiration1", 1, 1), b.At("pot_transpiration1", 1, 2));
    EXPECT_DOUBLE_EQ(b.At("potential_InterceptionEvap1", 1, 1), 0);
    EXPECT_DOUBLE_EQ(b.At("potential_evaporation", 1, 1), 0);
    EXPECT_GT(b.At("potential_InterceptionEvap1", 1, 2), 0);
    EXPECT_GT(b.At("potential_evaporation", 1, 2), 0);
}
