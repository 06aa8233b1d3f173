// The unsaturated zone's set-up: its sections with every failure code, the per-subbasin table with
// its gap rules and conversions, the grids, stacks and statistics it registers, the initial soil
// columns against closed-form van Genuchten profiles, states read back from files, lake cells, the
// soil water at model start and the depth-range moisture.
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_exchange.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/hrurecord.h"
#include "framework/memoryplan.h"
#include "setup/tracerini.h"
#include "tables/irrigation.h"
#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "tables/tables.h"
#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;
namespace uz = teval::unsatzone;

namespace {

// The van Genuchten parameters are written into the soil table and also used by the tests' own
// formula, so expected water contents do not come from the model's lookup.
struct Soil {
    const char* name;
    double thetaR, thetaS, alpha, n;  // alpha in 1/m
};
// Carsel and Parrish (1988), Water Resour. Res. 24(5)
const Soil kLoam{"loam", 0.078, 0.43, 3.6, 1.56};
// By default the soil of the even columns, with the loam in the odd ones, so a mix-up of soil
// types shows between neighbouring cells.
const Soil kSandyLoam{"sandyloam", 0.065, 0.41, 7.5, 1.89};

// van Genuchten (1980): theta(s) = thetaR + (thetaS - thetaR) (1 + (alpha s)^n)^(1/n - 1)
double VanGenuchten(const Soil& s, double suction) {
    // The suction is in m and must not be negative, since a power of a negative base with a
    // fractional exponent is NaN. For the loam at 0.1 m: 0.36^1.56 is about 0.203, 1.203^-0.359
    // about 0.936, and theta about 0.078 + 0.352 x 0.936 = 0.407.
    return s.thetaR + (s.thetaS - s.thetaR) * std::pow(1 + std::pow(s.alpha * suction, s.n), 1 / s.n - 1);
}

// ReadSoilTable reads through a modelobject, so the test basin needs one that does nothing but
// open a control file. The module name is set before the file is opened.
struct ReaderObject : modelobject {
    ReaderObject(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

// The "[unsatzon_model]" section and its companions, value by value.
struct Section {
    // Nearly all values are strings, so that a case can put text such as "yes" or "3x" where a
    // number belongs. The defaults are a zone that is switched on, with a 60-minute step and
    // fixed-step method 2.
    int flow = 1, minutes = 60;
    std::string method = "2", swi = "0", pond = "0", drainage = "0", clay = "0", ksatClay = "1e-8", iniGw = "3";
    // A statistic entry is a file name and a write code. These three have fields of their own
    // because tests set their codes or read their files; the other thirteen are written with code
    // 0.
    std::string gwstandStat = "gwstand.txt 1001", qgStat = "qg.txt 1001", sb2Stat = "sb2.txt 0";
    std::string control = "0 0";
    // One column per subbasin. The rows the tests name are the codes first, then kelsqd and kelsqi
    // in hours, kelsqlat in the fifth row, QB-Red.Faktor in the sixth and SnowRunoff_fraction in
    // the seventh. A kelsqd of 3 is held as 180 minutes, a kelsqlat of 50 as its reciprocal 0.02.
    std::string table = "1 2\n3 3\n0.5 0.5\n1.0 1.0\n50 50\n1 1\n0 0\n";
    std::string readgrid = "0", storage = "storage.ftz";
    // Used by Text() for method 3 only: the minimum step in seconds, the sub-step statistic, the
    // sub-step grid and its write code.
    std::string method3 = "30 minstep\nsubsteps.txt 1001\nsubsteps.asc\n0\n";
    std::string after;  // further sections
    std::string Text() const {
        std::string t = "[unsatzon_model]\n" + std::to_string(flow) + " flow\n" + std::to_string(minutes) +
                        " minutes\n" + method + " method\n" + swi + " swi\n" + pond + " pond\n" + drainage +
                        " drainage\n" + clay + " clay\n" + ksatClay + " ksat clay\n" + iniGw + " ini_gw_level\n";
        // The order is that of the statistics in the section. Entries 1, 4 and 11 only hold a
        // place, since the loop writes the fields of the struct there.
        const char* words[16] = {"qdrain", "GWSTAND", "gwn",  "sb1",  "sb2",  "root",  "infex", "pond",
                                 "qd",     "qi",      "qb",   "QG",   "gwin", "gwex",  "macro", "infilt"};
        for (int i = 0; i < 16; ++i) {
            if (i == 1)
                t += gwstandStat + "\n";
            else if (i == 4)
                t += sb2Stat + "\n";
            else if (i == 11)
                t += qgStat + "\n";
            else
                t += std::string(words[i]) + ".txt 0\n";
        }
        // Each name takes two lines, the file name and a write code of 0. The names become the
        // file names of the registered grids, which the restart tests write to and read back.
        const char* grids[24] = {"sb05",   "sb1",    "wurz",    "theta.stk", "hh.stk", "hgeo.stk", "qunten.stk", "gwstand",
                                 "gwtheta", "gwn",   "gwlevel", "qdrain",    "satt",   "infex",    "qd",         "qi",
                                 "deltagw", "gwin",  "gwex",    "pond",      "uprise", "percol",   "macro",      "irrig"};
        for (const char* g : grids) t += std::string(g) + "\n0\n";
        t += control + " control point\nqbottom.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n" + table +
             readgrid + " readgrid\n" + storage + " storage\n";
        // Only method 3 has these four lines. For the other methods the next section has to begin
        // right after the storage name.
        if (method == "3") t += method3;
        return t + after;
    }
};

const char* kHeatOn =
    "[heat_transfer]\n1 switch\n1 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\nthawdepth\n0\nse.stk\n0\n";

// "[LayeredSnowModel]" with the given switch and "[LayeredSnowProperties]" with the given entries.
std::string SnowEntry(int code, const std::string& layers, const std::string& extra = "") {
    // The layers text may name several horizons: "1 2" is one layer and then two, three in all,
    // and two densities given in extra then belong to layer 1 and to layers 2 and 3. extra has to
    // end its own entries with a semicolon.
    return std::to_string(code) + " snow" + std::to_string(code) + " { method = MultipleHorizons; layers = " + layers +
           "; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1;" + extra +
           "\n MaxInterflowDepth = 0; }\n";
}
// The count is written as given and is not derived from the entries, so a case can announce more
// or fewer snow types than it lists.
std::string LayeredSnow(const std::string& switchLine, const std::string& entries, int count = 1) {
    std::string t = "[LayeredSnowModel]\n" + switchLine + "\n0 method\n0.5 max density\n0.6 max density\n-1.5 offset\n"
                    "2.5 drainage density\n0.08 holding capacity\n0.3 se\n0.9 se soil\n";
    const char* names[10] = {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qsnow", "dzsnow", "rhosnow", "upper"};
    // The write codes run 0, 1, 2, 0 and so on, so a stack read with its neighbour's code is
    // noticed: the temperature, third in the list, has 2, and the last one 0.
    for (int i = 0; i < 10; ++i) t += std::string(names[i]) + ".stk\n" + std::to_string(i % 3) + "\n";
    return t + "[LayeredSnowProperties]\n" + std::to_string(count) + " types\n" + entries;
}

// A basin of rows x cols cells with zones, elevation, land use, evapotranspiration and soil grids
// and a soil table of one or two soils of equal layers. The last cell of the first row lies
// outside the model.
struct Basin {
    // Rows, columns and zones count from 1 throughout; the vectors below have one element more and
    // leave index 0 unused.
    int rows, cols, zoneCount;
    // Declared before the captured stream, which is built from it: members are initialised in the
    // order of their declaration and destroyed in reverse, so the directory outlasts the stream.
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    // Held by pointer because the registry and the members below keep raw addresses of the grids,
    // which must stay valid while the vector grows.
    std::vector<std::unique_ptr<TestGrid>> grids;
    TestGrid* zones = nullptr;
    TestGrid* dem = nullptr;
    TestGrid* soil = nullptr;
    TestGrid* root = nullptr;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zoneRecords;
    std::vector<RowExtent> extents;
    std::vector<SoilTableEntry> soilTable;
    StatisticLinkTable links;
    SubModelSettings s;
    // The working directory found at construction; the destructor returns to it.
    std::string cwd;

    // The defaults give 11 cells in two subbasins, over columns of ten layers of 0.1 m, so a
    // column is 1 m deep and layer numbers convert to depths at sight.
    Basin(int rows = 3, int cols = 4, int zoneCount = 2, int layers = 10, double thickness = 0.1,
          std::vector<Soil> soils = {kLoam, kSandyLoam})
        : rows(rows), cols(cols), zoneCount(zoneCount), extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        zones = &Add("zones", 1);
        dem = &Add("[elevation_model]", 500);
        // The third grid added. Several tests reach the cell weights as grids[2], so nothing may
        // be added before it.
        Add("RelCellArea", 1);
        // Zones run along the rows. With 4 columns and 2 zones the odd columns are subbasin 1 and
        // the even ones subbasin 2; without cell (1, 4) that leaves six cells and five.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) zones->get()[r][c] = 1 + ((r - 1) * cols + c - 1) % zoneCount;
        // The excluded cell is marked twice, by nodata in the zone grid and by the shorter extent
        // of its row. Tests look at it to see that results outside the model stay -9999.
        zones->get()[1][cols] = -9999;
        extents[1].last = cols - 1;
        // The model looks the zone grid up under this name; from here on it is no longer found as
        // "zones".
        registry[FindIndex("zones")].Name = "zonegrid_soilmodel";
        Add("landuse1", 1);
        root = &Add("root_depth1", 0.25);
        for (const char* n : {"vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                              "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
                              "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                              "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
            Add(n, 0);
        Add("slope_angle", 30);
        soil = &Add("soil_types", 1);
        // Even columns take soil 2 when there are two soils, else all cells take soil 1. With the
        // default zones the soil therefore coincides with the subbasin.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) soil->get()[r][c] = soils.size() > 1 && c % 2 == 0 ? 2 : 1;
        zoneIndex.assign(static_cast<std::size_t>(zoneCount) + 1, 0);
        zoneRecords.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
        // Zone code and position are the same number here, so tests can index the results of a
        // subbasin by its code.
        for (int z = 1; z <= zoneCount; ++z) {
            zoneIndex[static_cast<std::size_t>(z)] = z;
            zoneRecords[static_cast<std::size_t>(z)].zonenwert = z;
        }
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), zoneCount,
                                      extents.data(), rows, cols, 100);
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.InputDirectory = dir.path() + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        s.WriteAsciiGrids = 1;
        std::string text = "[soil_table]\n" + std::to_string(soils.size()) + "\n";
        for (std::size_t i = 0; i < soils.size(); ++i) {
            const Soil& so = soils[i];
            char line[512];
            // 17 significant digits bring a double back unchanged from text, so the model works
            // with exactly the parameters the expected values use, and tolerances of 1e-12 can
            // hold.
            std::snprintf(line, sizeof line,
                          "%zu %s { method = MultipleHorizons; layers = %d; ksat = 1e-5; theta_sat = %.17g; "
                          "theta_res = %.17g; alpha = %.17g; Par_n = %.17g; thickness = %.17g; }\n",
                          i + 1, so.name, layers, so.thetaS, so.thetaR, so.alpha, so.n, thickness);
            text += line;
        }
        ReaderObject reader(cs.ds.get(), dir.write("soil.ctl", text));
        soilTable = teval::tables::ReadSoilTable(reader, 2);
        // The settings keep pointers into this object, so a Basin must stay in place and outlive
        // the models made from it.
        s.SoilTable = &soilTable;
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.path().c_str()), 0);  // the solver log goes to the working directory
    }
    // Basins nest: one made while another exists returns to that one's directory, so they have to
    // be destroyed in reverse order, as local variables are. The negation uses the result of
    // chdir, which some compilers insist on.
    ~Basin() { (void)!chdir(cwd.c_str()); }
    // Returns 0 for a name that is not registered; usable entries start at 1. Of several entries
    // with one name the first is found.
    int FindIndex(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return i;
        return 0;
    }
    // Registers a grid under the next free index. The reference stays valid for the life of the
    // Basin, as the grid itself does not move.
    TestGrid& Add(const std::string& name, double value) {
        grids.push_back(std::make_unique<TestGrid>(rows, cols, value));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = grids.back()->get();
        return *grids.back();
    }
    int subSteps = 1;  // of [soil_surface_groundwater_substeps]
    // Writes a new control file and runs the whole set-up in the constructor. status receives 0 or
    // the failure code, and the object comes back in both cases. more is text behind the section
    // and what sec.after holds.
    std::unique_ptr<unsatzonmodellklasse> Make(const Section& sec, int& status, const std::string& more = "") {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text() + more);
        return std::make_unique<unsatzonmodellklasse>(status, s, unsatzonmodellklasse::RiverLinks(), subSteps);
    }
    // Null for a name without an entry, which tests use to see that a grid was not made or has
    // been released. The pointer is the registry's own and must not be used after DeleteModule.
    double** Grid(const std::string& name) {
        const int i = FindIndex(name);
        return i ? registry[i].Grid : nullptr;
    }
    double*** Stack(const std::string& name) {
        const int i = FindIndex(name);
        return i ? registry[i].Stack : nullptr;
    }
    std::string Console() const { return cs.console.str(); }
};

// The WARNING entries of a set-up that ran: none when text is empty, else one, holding it.
void ExpectOneWarning(const Basin& b, const std::string& text) {
    // Level 2 selects the WARNING entries. They are read from the diagnostics file, where text
    // stands in its prepared form, so the expected text goes through PrepareText before the
    // search.
    const std::vector<std::string> warnings = testsupport::DiagnosticsEntries(b.cs.fileName, 2);
    if (text.empty()) {
        EXPECT_TRUE(warnings.empty()) << b.Console();
        return;
    }
    // A fatal assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(warnings.size(), 1u) << b.Console();
    EXPECT_NE(warnings[0].find(diagnostics_stream::PrepareText(text)), std::string::npos) << warnings[0];
}

// A failed set-up is reported but the model is returned all the same, so a test that cannot go on
// without it has to assert for itself.
std::unique_ptr<unsatzonmodellklasse> MakeOk(Basin& b, const Section& sec, const std::string& more = "") {
    int status = -1;
    auto m = b.Make(sec, status, more);
    EXPECT_EQ(status, 0) << b.Console();
    return m;
}

}  // namespace

// ---- configuration --------------------------------------------------------------------------------

TEST(UnsatzonConfig, SubbasinTableGapRulesAndConversions) {
    // The table lists codes in rising order and may leave zones out; the expected vectors say for
    // each of the zones 1 to 8 which column it takes.
    struct Case {
        const char* name;
        std::string table;
        std::vector<double> kelsqd;  // zones 1..8, minutes
        std::vector<double> kelsqlat;
    };
    const std::string rest4 = "0.5 0.5\n1 1\n1 1\n1 1\n0 0\n";
    // With codes 1, 4 and 8, zones 1 to 3 take the first column, 4 to 7 the second and 8 the
    // third. In the conversions case a kelsqd of 0.0005 h is raised to 0.001 h, 0.06 minutes, and
    // 2 h become 120. A kelsqlat of 50 is held as 0.02, 4 as 0.25, and the negative one as 0.
    const std::vector<Case> cases = {
        {"1 8: zones 1-7 the first column", "1 8\n1 2\n1 1\n1 1\n-1 50\n1 1\n0 0\n",
         {60, 60, 60, 60, 60, 60, 60, 120}, {0, 0, 0, 0, 0, 0, 0, 0.02}},
        {"conversions", "1 4 8\n0.0005 2 0.001\n1 1 1\n1 1 1\n50 -1 4\n1 1 1\n0 0 0\n",
         {0.06, 0.06, 0.06, 120, 120, 120, 120, 0.06}, {0.02, 0.02, 0.02, 0, 0, 0, 0, 0.25}},
        // a kelsqlat of 0, or one whose reciprocal a double cannot hold, has the largest one
        {"kelsqlat 0", "1 4 8\n1 1 1\n1 1 1\n1 1 1\n0 1e-310 -0\n1 1 1\n0 0 0\n", {60, 60, 60, 60, 60, 60, 60, 60},
         std::vector<double>(8, uz::kReciprocalOfNoLength)},
        {"first code third smallest", "3 8\n1 2\n1 1\n1 1\n1 1\n1 1\n0 0\n",
         {60, 60, 60, 60, 60, 60, 60, 120}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"first code second smallest: the smallest zone takes the first column", "2 8\n1 2\n1 1\n1 1\n1 1\n1 1\n0 0\n",
         {60, 60, 60, 60, 60, 60, 60, 120}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"rows over several lines, comments after them", "1\n5 8 codes\n1 3\n2 comment\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n0 0 0\n",
         {60, 60, 60, 60, 180, 180, 180, 120}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen cells over eight zones give each zone two, so the excluded corner cell does not
        // remove zone 4 from the basin.
        Basin b(4, 4, 8);
        Section sec;
        sec.table = c.table;
        auto m = MakeOk(b, sec);
        ASSERT_TRUE(m);
        for (int z = 1; z <= 8; ++z) {
            EXPECT_DOUBLE_EQ(m->GetKelsqd(z), c.kelsqd[static_cast<std::size_t>(z - 1)]) << "zone " << z;
            EXPECT_DOUBLE_EQ(m->Config().subbasins.kelsqlat[static_cast<std::size_t>(z)],
                             c.kelsqlat[static_cast<std::size_t>(z - 1)])
                << "zone " << z;
            EXPECT_EQ(m->Config().subbasins.code[static_cast<std::size_t>(z)], z);
        }
        // A code outside the table gives 0 from the getters, below the first one as well as above
        // the last.
        EXPECT_EQ(m->GetKelsqd(0), 0);
        EXPECT_EQ(m->GetKelsqi(9), 0);
    }
}

// Method 3 reads the extra lines behind the storage name, and the header "[next]" must end the
// section. The second basin does the same with method 2, where the header follows the storage name
// at once.
TEST(UnsatzonConfig, ValuesStorageNameMethodsAndSectionEnds) {
    Basin b;
    Section sec;
    sec.method = "3";
    sec.after = "[next]\n";
    auto m = MakeOk(b, sec);
    const auto& c = m->Config();
    EXPECT_EQ(c.method, 3);
    EXPECT_EQ(c.iniGwLevel, 3.0);
    EXPECT_EQ(c.kSatClay, 1e-8);
    EXPECT_EQ(c.minStepSeconds, 30);
    // The set-up adds "_0" to the name given; the state-file tests look for their block under that
    // name.
    EXPECT_EQ(m->GetStorageFileName(), "storage.ftz_0");
    EXPECT_EQ(m->GetReadgridParameter(), 0);
    EXPECT_EQ(c.stats[uz::kStatGWSTAND].file, "gwstand.txt");
    EXPECT_EQ(c.grids[uz::kGridTheta].file, "theta.stk");
    // Control-point files are joined with the output directory at the set-up, although there is no
    // control point in this run.
    EXPECT_EQ(c.pointFiles[0], b.dir.path() + "/qbottom.txt");
    EXPECT_NE(b.Grid("number_of_substeps"), nullptr);
    EXPECT_FALSE(m->HeatTransferActive());
    // A run without "[heat_transfer]" and "[unsatzon_tuning]" still has defined values for both,
    // and the reduced k_sat falls back to 1e-9.
    EXPECT_EQ(c.heat.shortestStep, 60);  // defaults without the section
    EXPECT_EQ(c.tuning.maxError, 1e-5);
    EXPECT_EQ(c.reducedKsat, 1e-9);
    // statistics heads with their titles
    const std::string head = testsupport::ReadFile(b.dir.file("gwstand.txt"));
    EXPECT_NE(head.find("groundwater level [m below surface] (GWSTAND)"), std::string::npos) << head;
    EXPECT_TRUE(testsupport::FileExists(b.dir.file("substeps.txt")));
    // method 2: the next section header follows the storage file name
    Basin b2;
    Section sec2;
    sec2.method3 = "";
    sec2.after = "[heat_transfer]\n0\n";
    auto m2 = MakeOk(b2, sec2);
    EXPECT_EQ(b2.Grid("number_of_substeps"), nullptr);
}

// Either line end, an empty line, a new header or the end of the file must end the key lines
// correctly. A value not given keeps its default, 1e-5 for max_error and 100 for max_iterations.
TEST(UnsatzonConfig, TuningSectionLineEndsAndKeys) {
    struct Case {
        const char* name;
        std::string text;
        double maxError, maxIterations;
        int status;
        // Holds %key, %empty and %file in place of line numbers and a path, which are known only
        // once the scratch file has been written.
        const char* warning = nullptr;  // the WARNING of a line no one reads
    };
    const std::vector<Case> cases = {
        {"line feeds", "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 50\n", 1e-6, 50, 0},
        {"carriage returns", "[unsatzon_tuning]\r\nmax_iterations = 50\r\nmax_error = 1e-6\r\n", 1e-6, 50, 0},
        {"no line end at the end of the file", "[unsatzon_tuning]\n  max_error=2e-6", 2e-6, 100, 0},
        {"empty line ends it", "[unsatzon_tuning]\nmax_error = 1e-6\n\nmax_iterations = 50\n", 1e-6, 100, 0,
         "section [unsatzon_tuning], line %key of %file: \"max_iterations = 50\" is not read: the key lines of the "
         "section end at its empty line %empty; remove that line"},
        {"text below the empty line", "[unsatzon_tuning]\nmax_error = 1e-6\n\nsee the notes\n", 1e-6, 100, 0},
        {"header ends it", "[unsatzon_tuning]\nmax_error = 1e-6\n[other]\nmax_iterations = 50\n", 1e-6, 100, 0},
        {"whole keys only", "[unsatzon_tuning]\nmy_max_error = 5\nmax_errors = 5\nmax_iterations = 7\n", 1e-5, 7, 0},
        {"a whole number written with an exponent", "[unsatzon_tuning]\nmax_iterations = 1e2;\n", 1e-5, 100, 0},
        {"no =", "[unsatzon_tuning]\nmax_error 1e-6\n", 0, 0, 17},
        {"unreadable", "[unsatzon_tuning]\nmax_iterations = many\n", 0, 0, 17},
        {"zero", "[unsatzon_tuning]\nmax_error = 0\n", 0, 0, 17},
        {"negative", "[unsatzon_tuning]\nmax_iterations = -3\n", 0, 0, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        Section sec;
        sec.after = c.text;
        int status = -1;
        // the copy as the preprocessor left it of a file with 3 comment lines at its top and 2 more right
        // above the key line below the empty line: the WARNING names the lines of that file
        b.dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text());
        // The messages must count lines as in the file the user wrote, not as in the copy without
        // comment lines, so this helper translates a line of the copy into the one of the
        // original.
        const testsupport::DroppedCommentLines dropped(b.dir.file("run.ctl.intern"), "max_iterations = 50", 3, 2);
        auto m = b.Make(sec, status);
        // Fatal, since a model of a failed set-up has no tuning values worth comparing; code 17
        // stands for a key line that cannot be used.
        ASSERT_EQ(status, c.status) << b.Console();
        if (c.status == 0) {
            EXPECT_EQ(m->Config().tuning.maxError, c.maxError);
            EXPECT_EQ(m->Config().tuning.maxIterations, c.maxIterations);
            // A case without a warning searches for the general phrase "is not read", which must
            // then be absent. The comparison below so checks both directions with one expression.
            std::string warning = c.warning ? c.warning : "is not read";
            for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"%key", std::to_string(dropped.Given(dropped.Marked()))},
                     {"%empty", std::to_string(dropped.Given(dropped.Marked() - 1))},
                     {"%file", b.dir.file("run.ctl")}})
                if (warning.find(from) != std::string::npos) warning.replace(warning.find(from), from.size(), to);
            EXPECT_EQ(b.Console().find(warning) != std::string::npos, c.warning != nullptr) << b.Console();
        } else {
            // The message has to name the key at fault, whichever of the two the case breaks.
            EXPECT_NE(b.Console().find(c.text.find("max_error") != std::string::npos ? "max_error" : "max_iterations"),
                      std::string::npos);
        }
    }
}

// Each case damages one thing in a set-up that otherwise succeeds. It must end with the code and
// the message of that one thing, and with a FATAL entry in the diagnostics.
TEST(UnsatzonConfig, FailuresEndTheSetUpWithTheirCodes) {
    struct Case {
        const char* name;
        // Runs before the model is made and may change the section text, the grids or the
        // registry.
        std::function<void(Section&, Basin&)> change;
        int code;
        const char* message;
        bool closeFails = false;  // the control file is closed under the model after its banner
    };
    const std::vector<Case> cases = {
        {"control row too large", [](Section& s, Basin&) { s.control = "4 1"; }, 8,
         "row index (4) for output-cell must be between 1 and 3 (Input as row col) or 0 0 "},
        {"control column negative", [](Section& s, Basin&) { s.control = "1 -1"; }, 9,
         "section [unsatzon_model], line 77 of "},
        {"control column above the grid", [](Section& s, Basin&) { s.control = "1 5"; }, 9,
         "column index (5) for output-cell must be between 1 and 4 (Input as row col) "},
        {"code not a zone", [](Section& s, Basin&) { s.table = "1 7\n"; }, 10,
         "error! there is no code 7 (from "},
        {"code row never reaching the largest code", [](Section& s, Basin&) { s.table = "1\nx\n"; }, 10,
         "error reading code[1] for unsatzon_model"},
        {"unreadable parameter", [](Section& s, Basin&) { s.table = "1 2\n3 3\n0.5 0.5\n1 1\nQ 1\n"; }, 10,
         "error reading kelsqlat[1] for unsatzon_model"},
        {"QB-Red.Faktor unreadable", [](Section& s, Basin&) { s.table = "1 2\n3 3\n0.5 0.5\n1 1\n1 1\n1 x\n"; }, 10,
         "error reading QB-Red.Faktor[2] for unsatzon_model"},
        {"method 4", [](Section& s, Basin&) { s.method = "4"; }, 91,
         "section [unsatzon_model], line 6 of "},
        {"unreadable value", [](Section& s, Basin&) { s.pond = "yes"; }, 17,
         "section [unsatzon_model], line 8 of "},
        // judged at the line it stands on once the initial state is known to be computed
        {"ini_gw_level 0", [](Section& s, Basin&) { s.iniGw = "0"; }, 17,
         "section [unsatzon_model], line 12 of "},
        {"ini_gw_level unreadable", [](Section& s, Basin&) { s.iniGw = "3x"; }, 17,
         "section [unsatzon_model], line 12 of "},
        {"heat shortest step 0",
         [](Section& s, Basin& b) {
             std::string h = kHeatOn;
             // The line feeds belong to the search text, so only a whole line "60" is replaced.
             h.replace(h.find("\n60\n"), 4, "\n0\n");
             s.after = h;
             b.Add("temperature", 5);
         },
         17, " dTModShortestStep "},
        {"permafrost section missing",
         [](Section&, Basin& b) {
             // The three grids alone announce permafrost, so the section with its parameters
             // becomes necessary and its absence is an error.
             for (const char* n : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}) b.Add(n, 0);
         },
         17, "[permafrost]"},
        {"pond without its grid", [](Section& s, Basin&) { s.pond = "1"; }, 33, "max_ponding_storage"},
        {"soil types missing", [](Section&, Basin& b) { b.registry[b.FindIndex("soil_types")].Name = "x"; }, 33,
         "soil_types"},
        {"registry full",
         [](Section&, Basin& b) {
             // Takes each entry that is still free, so the first grid the model wants to register
             // finds no place.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; ++i) b.Add("filler" + std::to_string(i), 0);
         },
         12, "no more free grids in memeory, (max. 1000)!"},
        {"layered snow without heat transfer", [](Section& s, Basin&) { s.after = "[LayeredSnowModel]\n1\n"; }, 1041,
         "[heat_transfer] must be used as well"},
        {"layered snow: second maximum density missing", [](Section& s, Basin& b) {
             // The text in place of the second density makes the value unreadable; the lines
             // behind it keep their positions.
             std::string t = LayeredSnow("1", SnowEntry(1, "3"));
             t.replace(t.find("0.6 max density"), 15, "none");
             s.after = std::string(kHeatOn) + t;
             b.Add("temperature", 5);
         },
         17, " dLayeredSnowMaxDensity"},
        {"layered snow: properties missing", [](Section& s, Basin& b) {
             const std::string t = LayeredSnow("1", "");
             // Cuts the text where the second snow section starts, so the switch is on while the
             // properties are missing.
             s.after = std::string(kHeatOn) + t.substr(0, t.find("[LayeredSnowProperties]"));
             b.Add("temperature", 5);
         },
         17, "[LayeredSnowProperties]"},
        {"layered snow: positional snow type", [](Section& s, Basin& b) {
             s.after = std::string(kHeatOn) + LayeredSnow("1", "1 snow 3 0.1 0.9 0.02 5 2 1e-4\n");
             b.Add("temperature", 5);
         },
         30, "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax"},
        {"layered snow: unequal layer counts", [](Section& s, Basin& b) {
             // The count agrees with the two entries, so only the layer numbers, 3 against 4, can
             // be refused.
             s.after = std::string(kHeatOn) + LayeredSnow("1", SnowEntry(1, "3") + SnowEntry(2, "4"), 2);
             b.Add("temperature", 5);
         },
         30, "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 4 layers, but snow "
             "type 1: 3 layers)"},
        // not the next section's header read as a snow type
        {"layered snow: a snow type fewer than the count", [](Section& s, Basin& b) {
             // The count 2 sends the reader past the only entry. It has to recognise the following
             // header as the end of the section and not take it for a snow type.
             s.after = std::string(kHeatOn) + LayeredSnow("1", SnowEntry(1, "3"), 2) + "\n[next_section]\n";
             b.Add("temperature", 5);
         },
         17, "\"[next_section]\" begins the next section, not snow type 2: the count 2 names 2 snow types, the "
             "section lists 1; make it 1"},
        // values that would create or destroy water or heat
        {"heat: density of water 0",
         [](Section& s, Basin& b) {
             std::string h = kHeatOn;
             // The next value, 1.22, is part of the search text and pins the match to the density
             // of water, not to another line holding 1000.
             h.replace(h.find("\n1000\n1.22\n"), 11, "\n0\n1.22\n");
             s.after = h;
             b.Add("temperature", 5);
         },
         17, "dTModRhoWater = 0 kg/m3 is outside its range (0, inf) kg/m3"},
        {"heat: longest sub-step below the shortest",
         [](Section& s, Basin& b) {
             std::string h = kHeatOn;
             // Both lines are replaced at once, since the order of the two sub-steps is what is
             // refused: 60 is above 30, while each value alone would pass.
             h.replace(h.find("\n60\n1800\n"), 9, "\n60\n30\n");
             s.after = h;
             b.Add("temperature", 5);
         },
         17, "dTModShortestStep = 60 is above dTModLongestStep = 30 (dTModShortestStep <= dTModLongestStep)"},
        {"layered snow: method with a fraction", [](Section& s, Basin& b) {
             std::string t = LayeredSnow("1", SnowEntry(1, "3"));
             t.replace(t.find("0 method"), 8, "2.5 method");
             s.after = std::string(kHeatOn) + t;
             b.Add("temperature", 5);
         },
         17, "section [LayeredSnowModel], line 127 of "},
        {"layered snow: negative water holding capacity", [](Section& s, Basin& b) {
             std::string t = LayeredSnow("1", SnowEntry(1, "3"));
             t.replace(t.find("0.08 holding"), 4, "-1");
             s.after = std::string(kHeatOn) + t;
             b.Add("temperature", 5);
         },
         17, "dWaterHoldingCapacity = -1 is outside its range [0, 1]"},
        {"layered snow: density 0", [](Section& s, Basin& b) {
             s.after = std::string(kHeatOn) + LayeredSnow("1", SnowEntry(1, "3", " DryDensity = 0;"));
             b.Add("temperature", 5);
         },
         29, "error in [LayeredSnowProperties], snow type 1, layer 1: DryDensity 0 is not above 0"},
        {"layered snow: missing density and a dry-soil density of 0", [](Section& s, Basin& b) {
             std::string h = kHeatOn;
             // A density of -1 counts as not given and takes the section's default. With that
             // default at 0 the completed value is refused, so the check has to come after the
             // defaults are filled in.
             h.replace(h.find("\n1500\n"), 6, "\n0\n");
             s.after = h + LayeredSnow("1", SnowEntry(1, "3", " DryDensity = -1;"));
             b.Add("temperature", 5);
         },
         29, "error in [LayeredSnowProperties], snow type 1, layer 1: DryDensity 0 is not above 0"},
        {"control file not closed", [](Section&, Basin&) {}, 11, "\" cannot be closed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        Section sec;
        c.change(sec, b);
        // Watches the console text, and when the banner passes it closes the control file under
        // the model, so that the model's own close fails.
        testsupport::ClosingConsole closing(b.cs.console.rdbuf(), b.dir.file("run.ctl.intern"),
                                            "file unsatzon, compiled at ");
        std::ostream closingStream(&closing);
        if (c.closeFails) {
            // The old stream is destroyed by this assignment, so the settings must be given the
            // address of the new one before the model is made.
            b.cs.ds = std::make_unique<diagnostics_stream>(b.cs.fileName, 4, closingStream);
            b.s.Messages = b.cs.ds.get();
        }
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.message), std::string::npos) << b.Console();
        // Confirms that the file was closed in the case that asks for it and in no other one, so
        // code 11 cannot come from another cause.
        EXPECT_EQ(closing.Closed(), c.closeFails);
        m.reset();  // its release still reports to the stream
        EXPECT_NE(b.cs.CloseAndRead().find("level=\"0\""), std::string::npos);  // a FATAL entry
    }
}

// Each section's values against their declared ranges: refused (the code and the item, value and
// line in the FATAL), warned once per item (the run goes on with the value), and the edges taken.
TEST(UnsatzonConfig, DeclaredRangesRefuseWarnAndTakeTheirEdges) {
    // the line of the heat section holding a value, replaced
    auto heat = [](const std::string& from, const std::string& to) {
        std::string h = kHeatOn;
        // The two extra characters are the line feeds on either side of the value.
        h.replace(h.find("\n" + from + "\n"), from.size() + 2, "\n" + to + "\n");
        return h;
    };
    const char* kPermafrostGrids[] = {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"};
    struct Case {
        const char* name;
        std::function<void(Section&, Basin&)> change;
        int code;                // 0: taken
        std::string text;        // in the FATAL, or (taken) in the one WARNING
        // Looks at the values that were stored, since a value that is only warned about must go on
        // unchanged.
        std::function<void(const uz::UnsatzonConfig&)> taken = nullptr;
    };
    // Refusals give 17 for single values and 10 for most faults of the subbasin table. A value
    // outside what a basin usually holds is taken with one warning: a k_sat of 36 m/s looks like
    // mm/h, and of the two kelsqi above 8760 h only the first is quoted, along with their count of
    // 2.
    const std::vector<Case> cases = {
        {"k_sat for clay unreadable", [](Section& s, Basin&) { s.ksatClay = "1d-8"; }, 17,
         "error in control file, section [unsatzon_model], line 11 of "},
        {"k_sat for clay below 0", [](Section& s, Basin&) { s.ksatClay = "-1e-8"; }, 17,
         "k_sat for clay = -1e-08 m/s is outside its range [0, inf) m/s"},
        {"k_sat for clay in mm/h", [](Section& s, Basin&) { s.ksatClay = "36"; }, 0,
         "k_sat for clay = 36 m/s is outside the range a basin holds, (-inf, 0.01] m/s: is its unit right?",
         [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.kSatClay, 36); }},
        {"k_sat for clay 0: an impermeable layer", [](Section& s, Basin&) { s.ksatClay = "0"; }, 0, "",
         [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.kSatClay, 0); }},
        {"pond parameter 2", [](Section& s, Basin&) { s.pond = "2"; }, 17,
         "pond parameter = 2 is outside its range 0 or 1"},
        {"surface water interaction below 0", [](Section& s, Basin&) { s.swi = "-1"; }, 17,
         "surface water interaction = -1 is outside its range [0, 2147483647]"},
        {"write code with a fraction", [](Section& s, Basin&) { s.method = "3"; s.method3 = "30\nsub.txt 0\nsub.asc\n1.5\n"; },
         17, "write code: \"1.5\" is not read: it is not a whole number"},
        // whole numbers by the one rule, however they are written; a fraction or a value beyond the int refused
        {"whole numbers with a zero fraction, an exponent or a sign",
         [](Section& s, Basin&) {
             // The same whole number in other spellings: 1.001e3 is code 1001, "2.0 1e0" is row 2
             // and column 1, and "1.0 2e0" are the subbasin codes 1 and 2.
             s.swi = "1.0";
             s.pond = "+0";
             s.gwstandStat = "gwstand.txt 1.001e3";
             s.control = "2.0 1e0";
             s.table = "1.0 2e0\n3 3\n0.5 0.5\n1.0 1.0\n50 50\n1 1\n0 0\n";
             s.readgrid = "0.0";
         },
         0, "", [](const uz::UnsatzonConfig& c) {
             EXPECT_EQ(c.surfaceWaterInteraction, 1);
             EXPECT_EQ(c.stats[1].code, 1001);
             EXPECT_EQ(c.controlRow, 2);
             EXPECT_EQ(c.controlCol, 1);
             EXPECT_EQ(c.subbasins.kelsqd[2], 180);
         }},
        {"a fractional subbasin code", [](Section& s, Basin&) { s.table = "1.5 2\n" + s.table.substr(4); }, 17,
         "section [unsatzon_model], line 84 of @: subbasin code: \"1.5\" is not read: it is not a whole number; a "
         "whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"a hexadecimal control row", [](Section& s, Basin&) { s.control = "0x2 1"; }, 17,
         "control point row: \"0x2\" is not read: it is written in hexadecimal"},
        {"a method with text glued to it", [](Section& s, Basin&) { s.method = "2nd"; }, 17,
         "method: \"2nd\" is not read: text is glued to the number"},
        {"a switch beyond the int", [](Section& s, Basin&) { s.drainage = "3e9"; }, 17,
         "drainage parameter = 3000000000 is outside its range 0 or 1"},
        {"minimum dynamic time step 0", [](Section& s, Basin&) { s.method = "3"; s.method3.replace(0, 2, "0"); }, 17,
         "minimum dynamic time step = 0 s is outside its range [1, inf) s"},
        {"minimum dynamic time step 1 s", [](Section& s, Basin&) { s.method = "3"; s.method3.replace(0, 2, "1"); }, 0,
         "", [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.minStepSeconds, 1); }},
        {"subbasin code 0", [](Section& s, Basin&) { s.table = "0 2\n" + s.table.substr(4); }, 10,
         "code row: subbasin code = 0 is outside its range [1, 2147483647]"},
        {"kelsqd below 0", [](Section& s, Basin&) { s.table = "1 2\n3 -1\n0.5 0.5\n1.0 1.0\n50 50\n1 1\n0 0\n"; },
         10, "subbasin 2: kelsqd = -1 h is outside its range [0, inf) h"},
        {"kelsqd of 0 counts as 0.001 h",
         [](Section& s, Basin&) { s.table = "1 2\n0 3\n0.5 0.5\n1 1\n50 50\n1 1\n0 0\n"; }, 0, "",
         [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.subbasins.kelsqd[1], 0.06); }},
        {"kelsqi above a year, in two subbasins", [](Section& s, Basin&) {
             // Both values lie above a year of 8760 h. One entry has to cover the two, and the
             // second is still held as 9999 x 60 minutes.
             s.table = "1 2\n3 3\n9000 9999\n1 1\n50 50\n1 1\n0 0\n";
         },
         0, "kelsqi = 9000 h is outside the range a basin holds, (-inf, 8760] h: is its unit right? (the first of 2 "
            "such values of kelsqi)",
         [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.subbasins.kelsqi[2], 9999 * 60.0); }},
        {"QB-Red.Faktor below 0", [](Section& s, Basin&) { s.table = "1 2\n3 3\n0.5 0.5\n1 1\n50 50\n-1 1\n0 0\n"; },
         10, "subbasin 1: QB-Red.Faktor = -1 mm per step is outside its range [0, inf) mm per step"},
        {"snow runoff fraction above 1",
         [](Section& s, Basin&) { s.table = "1 2\n3 3\n0.5 0.5\n1 1\n50 50\n1 1\n0 1.5\n"; }, 10,
         "subbasin 2: SnowRunoff_fraction = 1.5 is outside its range [0, 1]"},
        {"read control below 0", [](Section& s, Basin&) { s.readgrid = "-1"; }, 17,
         "read control = -1 is outside its range [0, 2147483647]"},
        {"heat: share of the thaw depth above 1",
         [&](Section& s, Basin& b) {
             s.after = heat("0.5", "1.5");
             b.Add("temperature", 5);
         },
         17, "dTModSEForStat = 1.5 is outside its range [0, 1]"},
        {"heat: shortest sub-step 0", [&](Section& s, Basin& b) { s.after = heat("60", "0"); b.Add("temperature", 5); },
         17, "dTModShortestStep = 0 s is outside its range (0, inf) s"},
        {"heat: a lapse rate of any sign, both sub-steps alike", [&](Section& s, Basin& b) {
             // Two edges in one case: a lapse rate above 0 is accepted, and a longest sub-step
             // equal to the shortest one is as well.
             s.after = heat("-0.007", "0.01");
             s.after.replace(s.after.find("\n1800\n"), 6, "\n60\n");
             b.Add("temperature", 5);
         },
         0, "", [](const uz::UnsatzonConfig& c) {
             EXPECT_EQ(c.heat.lapseRate, 0.01);
             EXPECT_EQ(c.heat.longestStep, 60);
         }},
        {"heat: a small lapse rate per 100 m", [&](Section& s, Basin& b) {
             s.after = heat("-0.007", "-0.06");
             b.Add("temperature", 5);
         },
         0, "dTModLapseRate = -0.06 K/m is outside the range a basin holds, [-0.05, 0.05] K/m: is its unit right?",
         [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.heat.lapseRate, -0.06); }},
        {"tuning: max_error below 0", [](Section& s, Basin&) { s.after = "[unsatzon_tuning]\nmax_error = -1\n"; }, 17,
         "max_error = -1 is outside its range (0, inf)"},
        {"tuning: max_iterations unreadable",
         [](Section& s, Basin&) { s.after = "[unsatzon_tuning]\nmax_iterations = many\n"; },
         17, "max_iterations: \"many\" is not read: it is not a number"},
        // the solver counts its iterations in an int: 1e12 would wrap to a negative count, 0.5 to none
        {"tuning: max_iterations beyond the int",
         [](Section& s, Basin&) { s.after = "[unsatzon_tuning]\nmax_iterations = 1e12\n"; }, 17,
         "section [unsatzon_tuning], line 94 of @: max_iterations = 1e+12 is outside its range [1, 2147483647]"},
        {"tuning: max_iterations a fraction",
         [](Section& s, Basin&) { s.after = "[unsatzon_tuning]\nmax_iterations = 0.5;\n"; }, 17,
         "section [unsatzon_tuning], line 94 of @: max_iterations: \"0.5\" is not read: it is not a whole number"},
        // taken, and its cost told at the set-up
        {"tuning: max_iterations the largest int",
         [](Section& s, Basin&) { s.after = "[unsatzon_tuning]\nmax_iterations = 2147483647\n"; }, 0,
         "2147483647 iterations",
         [](const uz::UnsatzonConfig& c) { EXPECT_EQ(c.tuning.maxIterations, 2147483647); }},
        {"layered snow: ice effectiveness above 1", [&](Section& s, Basin& b) {
             // Only the three characters of the number are replaced, so the rest of the line stays
             // and the section keeps its line count.
             std::string t = LayeredSnow("1", SnowEntry(1, "3"));
             t.replace(t.find("0.3 se"), 3, "1.2");
             s.after = std::string(kHeatOn) + t;
             b.Add("temperature", 5);
         },
         17, "dSEeffectiveness = 1.2 is outside its range [0, 1]"},
        {"permafrost: reduced k_sat below 0", [&](Section& s, Basin& b) {
             for (const char* n : kPermafrostGrids) b.Add(n, 0);
             s.after = "[permafrost]\n1\n0.5\n0.2\npf.txt 0\n-1e-7 reduced k_sat\n";
         },
         17, "section [permafrost], line 98 of "},
        {"ponding depth below 0 on a land cell", [](Section& s, Basin& b) {
             s.pond = "1";
             TestGrid& pond = b.Add("max_ponding_storage", 0.5);
             // Two bad cells in different rows. The message gives the first in row order, (2, 3),
             // and the count of both.
             pond.get()[2][3] = -5;
             pond.get()[3][1] = -1;
         },
         17, "grid \"max_ponding_storage\" (max_ponding_storage.asc) at row 2, column 3: max_ponding_storage = -5 m is "
             "outside its range [0, inf) m: it must not be below 0; 2 cells of the basin"},
        {"ponding depth below 0 on a lake's shore", [](Section& s, Basin& b) {
             s.pond = "1";
             b.Add("max_ponding_storage", 0.5).get()[2][3] = -5;
             // The same negative depth as in the case before, but on a cell with a lake code. It
             // is accepted there even though the lakes are switched off.
             b.Add("lake_codes", -9999).get()[2][3] = 1;
             s.after = "[lake_model]\n0 off\n";
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        Section sec;
        c.change(sec, b);
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, c.code) << b.Console();
        const std::string console = b.Console();
        if (c.code != 0) {
            // "@": the test's control file
            std::string text = c.text;
            // The control file lies in a scratch directory, so its path can be put into the
            // expected text only now.
            if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, b.s.ControlFile);
            EXPECT_NE(console.find(text), std::string::npos) << console;
            // Behind a refused set-up there are no values to look at and no warnings to count.
            continue;
        }
        ASSERT_TRUE(m);
        if (c.taken) c.taken(m->Config());
        ExpectOneWarning(b, c.text);  // one per item
    }
}

// The temperature is either computed as base + lapse rate x elevation or taken from a registered
// grid. Both ways are judged cell by cell: below -273.15 ends the set-up, outside -30 to 40 is
// warned once and taken as it is.
TEST(UnsatzonConfig, LowerBoundaryTemperatureJudgedAtEveryCell) {
    // every cell of the basin lies at 500 m; the last cell of the first row lies outside the model
    struct Case {
        const char* name;
        std::string base, rate;
        std::function<void(Basin&)> change;
        int code;
        std::string text;  // in the FATAL, or (taken) in the one WARNING; empty: no WARNING
        // For the default values this is 12 - 0.007 x 500 = 8.5.
        double t22 = 0;    // taken: the lower-boundary temperature of cell (2, 2), as computed or given
    };
    // Makes a change that registers the grid with one value in all cells; base and lapse rate then
    // have no influence on the result.
    const auto given = [](double value) {
        return [value](Basin& b) { b.Add("T_Lower_Boundary_Condition", value); };
    };
    // In the first case 12 - 0.65 x 500 gives -313 at 500 m, but 5.5 at the one cell lowered to 10
    // m. The first cell reported is therefore (1, 2) and the count is 10 of 11. With the summit of
    // 7000 m a single cell reaches 12 - 49 = -37.
    const std::vector<Case> cases = {
        {"a lapse rate per 100 m: below absolute zero", "12.0", "-0.65", [](Basin& b) { b.dem->get()[1][1] = 10; }, 17,
         "error in control file, section [heat_transfer], row 1, column 2: dTModLowBoundBase = 12 degC + "
         "dTModLapseRate = -0.65 K/m x elevation 500 m: lower-boundary temperature = -313 degC is outside its range "
         "[-273.15, inf) degC: it must not be below -273.15; 10 cells of the basin"},
        {"a base far below absolute zero", "-1e6", "-0.007", nullptr, 17,
         "lower-boundary temperature = -1000003.5 degC is outside its range [-273.15, inf) degC"},
        {"a base in K", "285", "-0.007", nullptr, 0,
         "section [heat_transfer], row 1, column 1: dTModLowBoundBase = 285 degC + dTModLapseRate = -0.007 "
         "K/m x elevation 500 m: lower-boundary temperature = 281.5 degC is outside the range a basin holds, [-30, "
         "40] degC: is its unit right?; 11 cells of the basin",
         281.5},
        {"one summit colder than a basin holds", "12.0", "-0.007", [](Basin& b) { b.dem->get()[3][2] = 7000; }, 0,
         "row 3, column 2: dTModLowBoundBase = 12 degC + dTModLapseRate = -0.007 K/m x elevation 7000 m: "
         "lower-boundary temperature = -37 degC is outside the range a basin holds, [-30, 40] degC: is its unit "
         "right?; 1 cell of the basin",
         8.5},
        {"absolute zero itself", "-273.15", "0", nullptr, 0,
         "lower-boundary temperature = -273.15 degC is outside the range a basin holds", -273.15},
        // only the lapse rate is warned
        {"a cell outside the model is not judged", "12.0", "-0.65",
         [](Basin& b) {
             // The cells of the model are set to 10 m and only the excluded one stays at 500 m,
             // where the result would be below absolute zero. A set-up that succeeds shows that
             // this cell was skipped.
             for (int r = 1; r <= 3; ++r)
                 for (int c = 1; c <= 4; ++c) b.dem->get()[r][c] = r == 1 && c == 4 ? 500 : 10;
         },
         0, "dTModLapseRate = -0.65 K/m is outside the range a basin holds", 5.5},
        {"the grid given: a cell below absolute zero",
         "12.0", "-0.007",
         [](Basin& b) { b.Add("T_Lower_Boundary_Condition", 5).get()[2][3] = -300; }, 17,
         "error in control file, section [heat_transfer], grid \"T_Lower_Boundary_Condition\" "
         "(T_Lower_Boundary_Condition.asc) at row 2, column 3: lower-boundary temperature = -300 degC is outside its "
         "range [-273.15, inf) degC: it must not be below -273.15; 1 cell of the basin"},
        {"the grid given: base and lapse rate are not used", "1e6", "-0.007", given(5), 0, "", 5},
        {"the grid given in K", "12.0", "-0.007", given(280), 0,
         "section [heat_transfer], grid \"T_Lower_Boundary_Condition\" (T_Lower_Boundary_Condition.asc) at "
         "row 1, column 1: lower-boundary temperature = 280 degC is outside the range a basin holds, [-30, 40] degC: "
         "is its unit right?; 11 cells of the basin",
         280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        b.Add("temperature", 5);
        if (c.change) c.change(b);
        std::string heat = kHeatOn;
        heat.replace(heat.find("\n12.0\n"), 6, "\n" + c.base + "\n");
        // Both values are replaced as whole lines, so the remaining 30 lines of the section stay
        // as they are.
        heat.replace(heat.find("\n-0.007\n"), 8, "\n" + c.rate + "\n");
        Section sec;
        sec.after = heat;
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, c.code) << b.Console();
        const std::string console = b.Console();
        if (c.code != 0) {
            EXPECT_NE(console.find(c.text), std::string::npos) << console;
            continue;
        }
        ExpectOneWarning(b, c.text);
        // taken as it is: no clamp
        double** t = b.Grid("T_Lower_Boundary_Condition");
        ASSERT_NE(t, nullptr);
        EXPECT_DOUBLE_EQ(t[2][2], c.t22);
    }
}

// Follows the heat settings from the section into the soil table and the registered grids, first
// without and then with a control point, and then through two further basins for the aquifer's
// frozen depth and for permafrost without heat transfer.
TEST(UnsatzonConfig, HeatTransferAndPermafrost) {
    Basin b;
    b.Add("temperature", 5);
    // Eleven entries for layers 1 to 10, with index 0 unused. After the set-up each entry below 0
    // holds the section's default of 1500, while the 1234 given for layer 3 stays.
    b.soilTable[1].DryDensity.assign(11, -1);
    b.soilTable[1].DryDensity[3] = 1234;
    b.soilTable[1].DryDensity[4] = -5;  // any value below 0 is one not given
    // -9999 counts as not given for the smallest conductivity of frozen soil, which then takes the
    // section's 1e-10.
    b.soilTable[1].KMinFrozenSoil = -9999;
    Section sec;
    sec.after = kHeatOn;
    auto m = MakeOk(b, sec);
    EXPECT_TRUE(m->HeatTransferActive());
    EXPECT_EQ(m->Config().heat.method, 1);
    EXPECT_EQ(m->Config().heat.longestStep, 1800);
    EXPECT_EQ(b.soilTable[1].DryDensity[1], 1500);
    EXPECT_EQ(b.soilTable[1].DryDensity[3], 1234);
    EXPECT_EQ(b.soilTable[1].DryDensity[4], 1500);
    EXPECT_EQ(b.soilTable[1].KMinFrozenSoil, 1e-10);
    EXPECT_TRUE(b.soilTable[2].HasFreezingTables(10));
    // the saturated powers are stored per type and layer from the completed table
    ASSERT_NE(m->SoilThermalPowers(2), nullptr);
    // The conductivity of the solids to the power of their share, 0.58^0.59 or about 0.725 for the
    // sandy loam, and that of water to the power of the porosity. The model keeps these factors
    // ready per soil type and layer.
    EXPECT_DOUBLE_EQ(m->SoilThermalPowers(2)->solid[4], std::pow(0.58, 1 - kSandyLoam.thetaS));
    EXPECT_DOUBLE_EQ(m->SoilThermalPowers(1)->water[1], std::pow(0.5562, kLoam.thetaS));
    // The table has two soils, so a third type gives null and nothing beyond the end of the table
    // is read.
    EXPECT_EQ(m->SoilThermalPowers(3), nullptr);
    // the lower-boundary temperature: registered and written once
    double** t = b.Grid("T_Lower_Boundary_Condition");
    ASSERT_NE(t, nullptr);
    EXPECT_DOUBLE_EQ(t[2][2], 12.0 - 0.007 * 500);
    // The file may be written with or without the extension, depending on how the names are
    // joined; either one is accepted.
    EXPECT_TRUE(testsupport::FileExists(b.dir.file("T_Lower_Boundary_Condition_000")) ||
                testsupport::FileExists(b.dir.file("T_Lower_Boundary_Condition_000.asc")));
    EXPECT_NE(b.Stack("Soil_Temperature_Stack"), nullptr);
    EXPECT_NE(b.Grid("ThawDepthTMod"), nullptr);
    // without the groundwater conductivities there is no frozen depth for the aquifer
    EXPECT_EQ(b.Grid("frozenSoilInGroundwater"), nullptr);
    // no control point: no control-point files, the soil temperatures' neither
    EXPECT_FALSE(testsupport::FileExists(b.dir.file("temp.txt")));
    // The next model of this basin is built before the assignment below destroys the old one. The
    // grids must therefore leave the registry here, or two models would hold the same names.
    m->DeleteModule();
    // a control point with heat transfer on adds the soil temperature file
    sec.control = "2 3";
    m = MakeOk(b, sec);
    // With a control point the file begins with the header of one column per layer, for layers 1
    // to 10 at cell (2, 3).
    EXPECT_EQ(testsupport::ReadFile(b.dir.file("temp.txt")), uz::LayerSeriesHeader("temper", 2, 3, 1, 10));
    EXPECT_NE(m->PointBuffer(unsatzonmodellklasse::kPointTemperature), nullptr);
    m->DeleteModule();

    // both conductivities of the top aquifer layer, without the optional colmation grids: the
    // groundwater model binds the frozen depth, so it must be there
    Basin g;
    g.Add("temperature", 5);
    g.Add("gw_k_x_1", 1e-4);
    g.Add("gw_k_y_1", 1e-4);
    Section gs;
    gs.after = kHeatOn;
    auto gm = MakeOk(g, gs);
    EXPECT_NE(g.Grid("frozenSoilInGroundwater"), nullptr);
    gm->DeleteModule();

    // heat transfer off and the permafrost grids: the fifth value of "[permafrost]"
    Basin p;
    for (const char* n : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}) p.Add(n, 0);
    Section ps;
    ps.after = "[permafrost]\n1\n0.5\n0.2\npf.txt 0\n3e-10 reduced k_sat\n";
    auto pm = MakeOk(p, ps);
    // The reduced k_sat comes from "[permafrost]" in place of the default 1e-9, although no heat
    // transfer is switched on.
    EXPECT_EQ(pm->Config().reducedKsat, 3e-10);
}

namespace {
// The model of a basin with the heat transfer on, ready to read the sections of the layered snow.
std::unique_ptr<unsatzonmodellklasse> HeatedModel(Basin& b, Section& sec) {
    // The air temperature grid has to be registered before the model is made, as the heat transfer
    // needs it. The snow sections are absent here, so the tests can write them to the control file
    // later and call the reading methods themselves.
    b.Add("temperature", 5);
    sec.after = kHeatOn;
    return MakeOk(b, sec);
}
}  // namespace

// The count in the section names one snow type while two are listed. The run goes on with the
// first, and a warning quotes the line of the second.
TEST(UnsatzonConfig, ASnowTypeBehindTheCountIsWarned) {
    Basin b;
    Section sec;
    auto m = HeatedModel(b, sec);
    // The control file is written again behind the finished set-up; the two reading calls below
    // find their sections in the new text.
    const std::string text = "[general]\n1\n" + sec.Text() + LayeredSnow("1 on", SnowEntry(1, "3") + SnowEntry(2, "3"));
    b.dir.write("run.ctl.intern", text);
    EXPECT_EQ(m->ReadLayeredSnowModel(), 1);
    m->ReadLayeredSnowProperties();
    ASSERT_NE(m->GetSnowProperties(), nullptr);
    // Element 0 describes the table, so a size of 2 means that one snow type was read.
    EXPECT_EQ(m->GetSnowProperties()->size(), 2u);
    // The line number is found by counting line feeds before the entry, so this test does not
    // depend on the length of the sections above it.
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find("2 snow2"), '\n'));
    EXPECT_NE(b.Console().find("control file, section [LayeredSnowProperties], line " + std::to_string(line) + " of " +
                               b.dir.file("run.ctl.intern") + ": \"2 snow2 { method = MultipleHorizons;"),
              std::string::npos)
        << b.Console();
    EXPECT_NE(b.Console().find("is not read: the count 1 names 1 snow type; make it 2"), std::string::npos);
}

// Reads the snow sections switched off and then on, follows their values into the settings of the
// cell solver, and sets up the snow stacks of a cold start.
TEST(UnsatzonConfig, LayeredSnowSectionsAndTheirAccessors) {
    Basin b;
    Section sec;
    auto m = HeatedModel(b, sec);
    EXPECT_FALSE(m->LayeredSnowActive());
    EXPECT_EQ(m->GetSnowProperties(), nullptr);

    // switched off: nothing further is read, not even a broken property table
    b.dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text() + LayeredSnow("0 off", "garbage\n"));
    EXPECT_EQ(m->ReadLayeredSnowModel(), 0);
    EXPECT_FALSE(m->LayeredSnowActive());
    // With the switch at 0 the values stay at their defaults, 0.1 and 1.0, and not at the 0.08 and
    // 0.9 written in the section.
    EXPECT_EQ(m->Config().layeredSnow.waterHoldingCapacity, 0.1);  // defaults
    EXPECT_EQ(m->Config().layeredSnow.seEffectivenessSoil, 1.0);

    // the method is read and not used: any whole number
    std::string layered = LayeredSnow("1 on", SnowEntry(1, "3", " DryDensity = -5; KMinFrozenSoil = -9999;") +
                                                  SnowEntry(2, "1 2", " DryDensity = 300 350;"),
                                      2);
    // A negative method is accepted, while the failure test above refuses 2.5, which is not a
    // whole number.
    layered.replace(layered.find("0 method"), 8, "-7 method");
    b.dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text() + layered);
    int refused = -1;
    // Called before the layered snow is read and again after it is switched on. Both calls must
    // leave the status at 0.
    m->RefuseSolverOptionsNotBuilt(refused);
    EXPECT_EQ(refused, 0) << b.Console();
    EXPECT_EQ(m->ReadLayeredSnowModel(), 1);
    m->ReadLayeredSnowProperties();
    const uz::LayeredSnowParameters& p = m->Config().layeredSnow;
    EXPECT_TRUE(m->LayeredSnowActive());
    // the cell solver carries the snow layers: switched on, the set-up goes on
    m->RefuseSolverOptionsNotBuilt(refused);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(b.Console().find("FATAL"), std::string::npos) << b.Console();
    EXPECT_EQ(m->GetTOffsetFreshSnow(), -1.5);
    EXPECT_EQ(p.maxDensity[1], 0.6);
    EXPECT_EQ(p.waterHoldingCapacity, 0.08);
    EXPECT_EQ(p.stacks[uz::kSnowSWEL].file, "swel.stk");
    EXPECT_EQ(p.stacks[uz::kSnowUpperIndex].file, "upper.stk");
    EXPECT_EQ(p.stacks[uz::kSnowUpperIndex].code, 0);
    EXPECT_EQ(p.stacks[uz::kSnowTemperature].code, 2);
    const std::vector<SoilTableEntry>* t = m->GetSnowProperties();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->size(), 3u);
    // The element in front of the types holds their number in code.
    EXPECT_EQ((*t)[0].code, 2);
    EXPECT_EQ(m->SnowLevelCount(), 3);
    EXPECT_EQ((*t)[1].DryDensity[2], 1500);  // the section's default, for -5 as for -1
    EXPECT_EQ((*t)[1].KMinFrozenSoil, 1e-10);
    // Snow type 2 has horizons of one and two layers, so its second density, 350, belongs to
    // layers 2 and 3.
    EXPECT_EQ((*t)[2].DryDensity[3], 350);
    EXPECT_EQ((*t)[1].DryThermalConduct[1], 0.58);
    EXPECT_EQ((*t)[2].KMinFrozenSoil, 1e-10);
    EXPECT_TRUE((*t)[2].HasFreezingTables(3));
    ASSERT_NE(m->SnowThermalPowers(), nullptr);
    // The solids' share of the snow is 1 - 0.9, so the stored factor is 0.58^0.1.
    EXPECT_DOUBLE_EQ(m->SnowThermalPowers()->solid[1], std::pow(0.58, 1 - 0.9));
    uz::RichardsSettings rs;
    m->ApplyLayeredSnow(rs);
    EXPECT_EQ(rs.nsnow, 3);
    // The solver settings point straight at snow type 1 inside the model's table, so they may be
    // used only as long as that table exists unchanged.
    EXPECT_EQ(rs.snowTable, &(*t)[1]);
    EXPECT_EQ(rs.drainageDensitySnow, 2.5);
    EXPECT_EQ(rs.seEffectivenessSnow, 0.3);
    EXPECT_EQ(rs.seEffectivenessSoil, 0.9);

    // the snow stacks of a cold start: levels stacked on the soil surface, at residual water, empty
    m->InitLayeredSnow();
    EXPECT_TRUE(m->SnowTemperatureFlag());
    double*** hgeo = b.Stack("geodetic_height_Snow");
    double*** thetaSnow = b.Stack("theta_Snow");
    double*** swes = b.Stack("SnowWaterEquivalentSolid");
    double*** thick = b.Stack("SnowLayerThickness");
    double** upper = b.Grid("upperIndexSnow");
    ASSERT_TRUE(hgeo && thetaSnow && swes && thick && upper && b.Stack("q_down_Snow") &&
                b.Stack("Temperature_Stack_Snow") && b.Stack("hydraulic_heads_Snow"));
    // The levels count from the top down. Level 3 lies at the soil surface of 500 m and each one
    // above it is 0.1 m higher, so level 1 is at 500.2.
    EXPECT_DOUBLE_EQ(hgeo[2][2][3], 500);
    EXPECT_DOUBLE_EQ(hgeo[2][2][1], 500.2);
    EXPECT_DOUBLE_EQ(thetaSnow[2][2][2], 0.02);
    EXPECT_EQ(swes[2][2][3], 0);
    // A level without snow has no thickness, which is stored as -9999 and not as 0.
    EXPECT_EQ(thick[2][2][3], -9999);
    // The uppermost layer of an empty pack is the lowest level, here 3.
    EXPECT_EQ(upper[2][2], 3);
    EXPECT_EQ(upper[1][4], -9999);  // outside the model
    EXPECT_GT(b.Stack("hydraulic_heads_Snow")[2][2][0], b.Stack("hydraulic_heads_Snow")[2][2][1]);

    // no registry entry left for the snow stacks
    for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; ++i) b.Add("filler" + std::to_string(i), 0);
    try {
        m->InitLayeredSnow();
        ADD_FAILURE() << "no failure";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 12);
    }
    EXPECT_NE(b.Console().find("no more free grids in memeory, (max. 1000)!"), std::string::npos);
}

// ---- soil temperatures and the temperature pre-spin-up ------------------------------------------

TEST(UnsatzonSpinUp, ColdStartProfileThenDegreeDaysAndEquilibrium) {
    Basin b;
    // The reference stays bound to the grid the model reads, so writing to it changes the air
    // temperature of later steps.
    TestGrid& air = b.Add("temperature", 5);
    Section sec;
    sec.after = kHeatOn;
    auto m = MakeOk(b, sec);
    double*** T = b.Stack("Soil_Temperature_Stack");
    double*** theta = b.Stack("theta");
    ASSERT_TRUE(T && theta);
    // The flag says that the temperature profile is still to be set. The first call does it and
    // reports true, the second leaves the profile alone.
    ASSERT_TRUE(m->SoilTemperatureFlag());
    EXPECT_TRUE(m->InitSoilTemperatures());
    EXPECT_FALSE(m->SoilTemperatureFlag());
    EXPECT_FALSE(m->InitSoilTemperatures());  // once only
    const double Tlow = 12.0 - 0.007 * 500;
    EXPECT_DOUBLE_EQ(T[2][2][0], Tlow);
    for (int k = 1; k <= 10; ++k) {
        // The relative depth of the layer's centre. The profile runs linearly from the air
        // temperature of 5 at the surface to 8.5 at the lower boundary; layer 1 at 0.05 gets 0.425
        // + 4.75 = 5.175.
        const double d = (k - 0.5) / 10;  // ten layers of 0.1 m
        EXPECT_NEAR(T[2][2][k], d * Tlow + (1 - d) * 5, 1e-9) << k;
    }
    EXPECT_EQ(T[1][4][3], -9999);  // outside the model

    // two days: a cold one and a warm one, hourly
    for (int day = 0; day < 2; ++day)
        for (int h = 0; h < 24; ++h) {
            // The cold day swings between -10 and -9, a mean of -9.5, and the warm day stays at 2.
            // Degree days are formed from the daily mean, so the cold day adds 9.5 to the freezing
            // sum and the warm one 2 to the thawing sum.
            std::fill(air.data.begin(), air.data.end(), day == 0 ? -10 + (h % 2) : 2);
            m->PreSpinUpStep(0, h, 1 + day, 1, 2001);
        }
    double** fdd = b.Grid("FreezingDegreeDays");
    double** tdd = b.Grid("thawingDegreeDays");
    ASSERT_TRUE(fdd && tdd && b.Grid("DailyTemperature") && b.Grid("AnnualTemperature"));
    // The freezing sum is kept as a positive number although it comes from negative temperatures.
    EXPECT_NEAR(fdd[2][2], 9.5, 1e-12);
    EXPECT_NEAR(tdd[2][2], 2, 1e-12);
    EXPECT_EQ(fdd[1][4], -9999);
    m->FinishPreSpinUp();
    // The sums are only needed during the pre-spin-up. They are written to files and then leave
    // the registry, where their entries become free again.
    for (const char* n : {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
        EXPECT_EQ(b.Grid(n), nullptr) << n;  // released
    EXPECT_TRUE(testsupport::FileExists(b.dir.file("FreezingDegreeDays")) ||
                testsupport::FileExists(b.dir.file("FreezingDegreeDays.asc")));
    EXPECT_TRUE(testsupport::FileExists(b.dir.file("Soil_Temperature_Stack")) ||
                testsupport::FileExists(b.dir.file("Soil_Temperature_Stack.asc")));
    // permafrost: TTOP at layer 10 (1 m) from the conductivities of layer 3, the annual mean at the
    // surface and linear in height between them
    const double th = theta[2][2][3], ts = kSandyLoam.thetaS, g = th + (1 - ts);  // even columns: soil 2
    // Conductivity of the layer with its water thawed (0.5562) or frozen (2.33): a geometric mean
    // over solids and water, weighted by their shares of g, plus a small part for the air in the
    // empty pores.
    auto lambda = [&](double fill) {
        return g * std::pow(0.58, (1 - ts) / g) * std::pow(fill, th / g) + 0.0262 * (ts - th);
    };
    // The run covers 48 hours, and 525960 minutes are a year of 365.25 days, so years is about
    // 0.0055. The mean air temperature is (24 x -9.5 + 24 x 2) / 48 = -3.75.
    const double years = 48 * 60 / 525960.0, Ta = (24 * -9.5 + 24 * 2) / 48.0;
    // Thawing degree days weighted with the thawed conductivity, less the freezing ones with the
    // frozen conductivity, spread over the same frozen conductivity and the length of the run in
    // days.
    const double ttop = (lambda(0.5562) * 2 - lambda(2.33) * 9.5) / (lambda(2.33) * years * 365);
    // The expected profile is the permafrost one and applies only below 0; should the inputs
    // change so that this fails, the checks below would compare with the wrong formula.
    ASSERT_LT(ttop, 0);
    EXPECT_NEAR(T[2][2][10], ttop, 1e-9 * std::fabs(ttop));
    EXPECT_NEAR(T[2][2][0], Ta, 1e-9);
    // Level 5 of 10 is taken at half the depth here, so it gets the mean of the surface and bottom
    // values.
    EXPECT_NEAR(T[2][2][5], Ta + (ttop - Ta) * 0.5, 1e-9 * std::fabs(ttop));
    EXPECT_FALSE(m->SoilTemperatureFlag());

    // a full registry leaves no room for the sums
    Basin full;
    full.Add("temperature", 5);
    auto m3 = MakeOk(full, sec);
    for (int i = full.registry.FindFreeIndex(); i < kRegistryFull; ++i) full.Add("filler" + std::to_string(i), 0);
    try {
        // The first step of the pre-spin-up registers the grids for the sums, so this is where a
        // full registry is noticed.
        m3->PreSpinUpStep(0, 0, 1, 1, 2001);
        ADD_FAILURE() << "no failure";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 12);
    }
    EXPECT_NE(full.Console().find("no more free grids in memory, (max. 1000)!"), std::string::npos);

    // without heat transfer there is nothing to spin up
    Basin off;
    off.Add("temperature", 5);
    auto m2 = MakeOk(off, Section());
    try {
        // The pre-spin-up only makes sense with soil temperatures, so without heat transfer it
        // ends at its first step with code 1040 and does not run on quietly.
        m2->PreSpinUpStep(0, 0, 1, 1, 2001);
        ADD_FAILURE() << "no failure";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 1040);
    }
    EXPECT_NE(off.Console().find("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"),
              std::string::npos);
}

// ---- set-up --------------------------------------------------------------------------------------

TEST(UnsatzonSetUp, GridsStacksTagAndRelease) {
    struct Case {
        const char* name;
        std::string swi, pond, drainage, clay;
        bool flowTimes;
        // A short label of the options in use. The three cases fix its spelling, including the
        // commas that appear only when several options are joined.
        std::string tag;
    };
    const std::vector<Case> cases = {
        {"nothing", "0", "0", "0", "0", false, ""},
        {"rivers only", "1", "0", "0", "0", false, "+srf1"},
        {"everything", "2", "1", "1", "1", true, "+ft,+srf2,+dr,+cl,+po,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        Section sec;
        sec.swi = c.swi;
        sec.pond = c.pond;
        sec.drainage = c.drainage;
        sec.clay = c.clay;
        TestGrid* pond = nullptr;
        // 0.002 m, which the set-up turns into 2 mm in the same grid.
        if (c.pond == "1") pond = &b.Add("max_ponding_storage", 0.002);
        if (c.drainage == "1") {
            b.Add("drainage_depth", 0.5);
            b.Add("drainage_distance", 10);
        }
        if (c.clay == "1") b.Add("clay_depth", 1);
        if (c.flowTimes) b.Add("flow_times", 1);
        // The first entry the model will take. After DeleteModule it must be the first free one
        // again, which shows that all the entries from there on were given back.
        const int firstFree = b.registry.FindFreeIndex();
        auto m = MakeOk(b, sec);
        EXPECT_EQ(m->OptionTag(), c.tag);
        EXPECT_EQ(m->LayerCount(), 10);
        EXPECT_EQ(b.FindIndex("groundwater_distance"), firstFree);
        // The message about the absent travel times must appear in the cases without the grid and
        // be missing in the one with it.
        EXPECT_EQ(b.Console().find("no flow travel time grid") == std::string::npos, c.flowTimes);
        for (const char* n : {"geodetic_heads", "theta", "hydraulic_heads", "q_down"}) {
            ASSERT_NE(b.Stack(n), nullptr) << n;
            EXPECT_EQ(b.registry[b.FindIndex(n)].Levels, 10);
        }
        for (const char* n : {"baseflow", "groundwater_level", "Theta_in_GWLEVEL", "q_downext", "SB_1_grid",
                              "MeanThetaInRootZone", "ETR2ETP", "GWTableExtern", "Balance", "tangens_beta",
                              "SB_2_grid", "macropore_infiltration", "ROOTgrid", "groundwater_recharge",
                              "Capillar_Uprise", "Percolation", "directflow", "interflow", "infiltration_excess",
                              "total_infiltration", "infiltration_saturation"})
            EXPECT_NE(b.Grid(n), nullptr) << n;
        // The slope is converted from degrees and stored as an angle in radians, so 30 degrees
        // give about 0.5236.
        EXPECT_DOUBLE_EQ(b.Grid("tangens_beta")[2][2], 30 * 3.141592653 / 180);
        EXPECT_EQ(b.Grid("tangens_beta")[1][4], -9999);
        EXPECT_EQ(b.Grid("ETR2ETP")[2][2], 1.0);
        EXPECT_EQ(b.Grid("directflow")[2][2], 0.0);
        EXPECT_EQ(b.Grid("directflow")[1][4], -9999);
        EXPECT_EQ(b.Grid("ponding_storage") != nullptr, c.pond == "1");
        EXPECT_EQ(b.Grid("drainage_level") != nullptr, c.drainage == "1");
        if (pond) {
            EXPECT_EQ(pond->get()[2][2], 2.0);  // m to mm on cells of the domain
            // The cell outside the model keeps its value in metres, since the conversion runs over
            // the cells of the domain only.
            EXPECT_EQ(pond->get()[1][4], 0.002);
        }
        if (c.drainage == "1") {
            EXPECT_EQ(b.Grid("drainage_level")[2][2], 5);  // 0.49 m reached by layer 5
        }
        m->DeleteModule();
        EXPECT_EQ(b.Grid("theta"), nullptr);
        EXPECT_EQ(b.Grid("groundwater_distance"), nullptr);
        EXPECT_EQ(b.registry.FindFreeIndex(), firstFree);
        // Grids that other parts of the program registered are not touched by the release.
        EXPECT_NE(b.Grid("soil_types"), nullptr);
    }
}

// The soil stacks are counted with the cells, the stacks and the tracers before any is taken: beside
// what the process holds already they are refused with code 81, naming the deepest soil's layers.
TEST(UnsatzonSetUp, SoilStacksBeyondWhatTheProcessMayUseAreRefusedNamingTheLayers) {
    Basin b;
    // Each tracer needs a storage stack of its own, so two tracers raise the stacks from 4 to 6.
    b.s.TracerCount = 2;
    Section sec;
    {
        // heads, water, hydraulic heads, flows and a storage per tracer: 6 stacks of 3 rows of 5 columns
        // (column 0 too) of 11 levels, 7920 bytes
        teval::MemoryPlan others;
        // Books memory in the shared plan so that 7000 bytes remain. Six stacks of 15 cells and 11
        // levels of 8 bytes need 7920, so the request falls short by less than a thousand bytes
        // and only an exact sum notices it.
        ASSERT_TRUE(others.Add(teval::UsableMemory() - teval::MemoryPlan::Sum() - 7000));
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, 81);
        for (const char* text : {"memory allocation error in unsatzon_model: the 6 soil stacks of 15 cells with 11 "
                                 "levels each would take 7920 bytes, with the ",
                                 "the run holds already, more than the process may use",
                                 ": asked for by [soil_table] soil ", " layers = 10"})
            EXPECT_NE(b.Console().find(text), std::string::npos) << text << "\n" << b.Console();
        // The refusal comes before memory is taken, so no soil stack is left registered.
        EXPECT_EQ(b.Stack("theta"), nullptr);
    }
    // The booking above ended with its block. The same set-up now succeeds, which also shows that
    // the refused request left nothing booked.
    MakeOk(b, sec);
}

// The set-up estimates a step of the cell solver from the soils of the cells: each column at its most
// water sub-steps (the fastest travel time dz / Ksat, not below the minimum step) and max_iterations
// iterations over its layers, and with heat transfer at least
// the heat sub-steps dTModLongestStep asks for over the step; above 10 s one WARNING names what makes it.
TEST(UnsatzonSetUp, AStepEstimatedAboveTenSecondsIsWarnedNamingWhatMakesIt) {
    // heat transfer with its shortest and longest sub-step (s)
    auto heat = [](const std::string& seconds) {
        // Shortest and longest sub-step get the same value, so the number of heat sub-steps
        // follows from it alone: 3600 s / 0.0375 s = 96000.
        std::string t = kHeatOn;
        const std::string steps = "\n60\n1800\n";
        t.replace(t.find(steps), steps.size(), "\n" + seconds + "\n" + seconds + "\n");
        return t;
    };
    struct Case {
        const char* name;
        std::string method;
        int layers;
        // Together with the Ksat of 1e-5 m/s it sets the travel time through a layer. 0.0005 m
        // take 50 s, which makes 72 water sub-steps in an hour; 0.1 m take 10000 s, so one is
        // enough.
        double thickness;
        std::string after;
        std::vector<std::string> warning;  // empty: none
        // The number of sub-steps of the whole step. The water sub-steps are counted anew in each
        // of them, so 1000 sub-steps of 100 iterations cost as much as one of 100000.
        int subSteps = 1;
    } cases[] = {
        // 929 columns, 72 water sub-steps of 100 iterations over 2000 layers: some 1340 s of one thread
        {"thin layers", "3", 2000, 0.0005, "",
         {"a step of unsatzon_model may take about 334 s at this grid's 929 cells with 4 threads: [soil_table] "
          "soil 1 (", ") of 929 cells holds 2000 layers, the thinnest 0.5 mm, so that a column takes up to 72 water "
          "sub-steps of up to 100 iterations over its layers each step, 334 s of it; fewer or thicker layers make the "
          "step shorter"}},
        {"ordinary layers", "3", 10, 0.1, "", {}},
        // one water sub-step a step: 4.6 s
        {"thin layers, fixed step", "2", 2000, 0.0005, "", {}},
        // 929 columns of 10 layers, each heat sub-step 4.5e-8 s a layer, 4 threads: 96000 heat sub-steps pass
        // the bound (10.04 s with the water's 0.01 s), 95000 do not (9.94 s)
        {"heat sub-steps past the bound", "2", 10, 0.1, heat("0.0375"),
         {"a step of unsatzon_model may take about 10 s at this grid's 929 cells with 4 threads: [heat_transfer] "
          "dTModLongestStep = 0.0375 s makes at least 96000 heat sub-steps of every column each step of 60 min, "
          "over 10 layers, 10 s of it; a longer dTModLongestStep makes the step shorter"}},
        {"heat sub-steps within the bound", "2", 10, 0.1, heat("0.03789473684"), {}},
        // 100000 iterations of 10 layers: 11.6 s
        {"iterations", "2", 10, 0.1, "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 100000\n",
         {"so that a column takes up to 1 water sub-steps of up to 100000 iterations over its layers each step, 12 s "
          "of it; fewer or thicker layers, fewer iterations ([unsatzon_tuning] max_iterations) make the step "
          "shorter"}},
        // every sub-step takes its water sub-steps: 1000 of them 11.6 s
        {"sub-steps", "2", 10, 0.1, "",
         {"a step of unsatzon_model may take about 12 s", "up to 1 water sub-steps of up to 100 iterations over its "
          "layers in each of the 1000 sub-steps ([soil_surface_groundwater_substeps]) of a step, 12 s of it; fewer "
          "or thicker layers, fewer sub-steps make the step shorter"},
         1000},
        // and the heat sub-steps the trial finds over the whole step: 10001 in each of 10, 10.5 s
        {"heat sub-steps in sub-steps", "2", 10, 0.1, heat("0.36"),
         {"a step of unsatzon_model may take about 11 s", "[heat_transfer] dTModLongestStep = 0.36 s makes at least "
          "10000 heat sub-steps of every column in each of the 10 sub-steps ([soil_surface_groundwater_substeps]) of "
          "a step of 60 min, over 10 layers, 10 s of it"},
         10},
        // the issue's steps of 1 ms: 3.6e6 heat sub-steps
        {"heat sub-steps of a millisecond", "3", 10, 0.1, heat("0.001"),
         {"a step of unsatzon_model may take about 376 s", "[heat_transfer] dTModLongestStep = 0.001 s makes at least "
          "3600000 heat sub-steps of every column each step of 60 min, over 10 layers, 376 s of it"}},
    };
    const int threads = omp_get_max_threads();
    // The estimate is divided by the number of threads, so it is fixed at 4 to make the seconds in
    // the texts independent of the machine. The old number is set again at the end for the tests
    // that follow.
    omp_set_num_threads(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 30 x 31 cells less the excluded corner are the 929 cells in the messages. A single soil
        // keeps the whole basin at the same cost per column.
        Basin b(30, 31, 2, c.layers, c.thickness, {kLoam});
        b.Add("temperature", 5);
        b.subSteps = c.subSteps;
        Section sec;
        sec.method = c.method;
        sec.after = c.after;
        auto m = MakeOk(b, sec);
        const std::vector<std::string> warnings = testsupport::DiagnosticsEntries(b.cs.fileName, 2);
        std::vector<std::string> slow;
        // Other warnings, such as one about a value's range, may also be present and do not count
        // here.
        for (const std::string& w : warnings)
            if (w.find("may take about") != std::string::npos) slow.push_back(w);
        // Fatal, because the loop below reads the first entry.
        ASSERT_EQ(slow.size(), c.warning.empty() ? 0u : 1u) << b.Console();
        for (const std::string& text : c.warning)
            EXPECT_NE(slow[0].find(diagnostics_stream::PrepareText(text)), std::string::npos) << slow[0];
    }
    omp_set_num_threads(threads);
}

TEST(UnsatzonSetUp, SwitchedOffEtr2EtpTakenOverAndGlacierShares) {
    {
        // Switched off, the model registers nothing and prints no banner, yet its set-up counts as
        // successful.
        Basin b;
        Section sec;
        sec.flow = 0;
        auto m = MakeOk(b, sec);
        EXPECT_EQ(b.Grid("theta"), nullptr);
        EXPECT_EQ(b.Console().find("file unsatzon, compiled at "), std::string::npos);
    }
    Basin b;
    // A grid of this name that already exists is used as it is. The model must neither replace it
    // nor reset its values to 1.
    TestGrid& etr = b.Add("ETR2ETP", 0.7);
    TestGrid& ice = b.Add("ice_firn", 0);
    // The shares of the ice cover are summed per subbasin. Zone 1 gets 0.25 + 1.0 = 1.25, and the
    // share of 0.9 outside the model must not appear in zone 2.
    ice.get()[2][1] = 0.25;  // zone 1
    ice.get()[3][3] = 1.0;   // zone 1
    ice.get()[1][4] = 0.9;   // outside the model
    auto m = MakeOk(b, Section{});
    EXPECT_NE(b.Console().find("file unsatzon, compiled at "), std::string::npos);
    EXPECT_EQ(b.Grid("ETR2ETP"), etr.get());
    EXPECT_EQ(etr.get()[2][2], 0.7);
    const auto& g = m->GlacierZoneShare();
    ASSERT_EQ(g.size(), 3u);
    EXPECT_TRUE(g[1].glacierized);
    EXPECT_FALSE(g[2].glacierized);
    EXPECT_DOUBLE_EQ(g[1].glacierSum, 1.25);
    // zone 1: cells (1,1) (1,3) (2,1) (2,3) (3,1) (3,3); zone 2: five cells in the domain
    EXPECT_DOUBLE_EQ(g[1].unglacierizedSum, 4 + 0.75 + 0);
    EXPECT_DOUBLE_EQ(g[2].unglacierizedSum, 5);
}

// ---- initial state -------------------------------------------------------------------------------

TEST(UnsatzonInitialState, HydrostaticProfileAgreesWithVanGenuchten) {
    Basin b;
    auto m = MakeOk(b, Section{});
    // With ten layers and an ini_gw_level of 3 the last unsaturated layer is floor(9 / 3) + 1 = 4,
    // so the groundwater table lies in layer 5.
    double*** theta = b.Stack("theta");
    double*** h = b.Stack("hydraulic_heads");
    double*** g = b.Stack("geodetic_heads");
    for (int c : {1, 2}) {
        const Soil& soil = c == 1 ? kLoam : kSandyLoam;
        SCOPED_TRACE(soil.name);
        const int r = 2;
        EXPECT_DOUBLE_EQ(g[r][c][0], 500);
        EXPECT_NEAR(g[r][c][10], 499, 1e-12);
        // Suction at the centres of layers 1 to 4, measured from the centre of layer 5: 0.45 -
        // 0.05 = 0.4 m for the top one.
        const double s[4] = {0.4, 0.3, 0.2, 0.1};
        // In equilibrium the hydraulic head is the same in all unsaturated layers and equals the
        // height of the centre of layer 5, 499.55 m.
        const double zc5 = (g[r][c][4] + g[r][c][5]) / 2;
        for (int l = 1; l <= 4; ++l) {
            EXPECT_NEAR(theta[r][c][l], VanGenuchten(soil, s[l - 1]), 1e-12) << "layer " << l;
            EXPECT_NEAR(h[r][c][l], zc5, 1e-9) << "layer " << l;
        }
        // Compared exactly, since a saturated layer must hold the porosity itself; a value a trace
        // below it would count as unsaturated.
        for (int l = 5; l <= 10; ++l) EXPECT_EQ(theta[r][c][l], soil.thetaS) << "layer " << l;
        EXPECT_EQ(theta[r][c][0], soil.thetaS);
        EXPECT_EQ(b.Grid("groundwater_level")[r][c], 5);
        // The groundwater distance is negative below the surface. The table is put at the top of
        // layer 5, 0.4 m down.
        EXPECT_NEAR(b.Grid("groundwater_distance")[r][c], -0.4, 1e-12);
        // The layer above the table, not the one that holds it, gives this water content.
        EXPECT_EQ(b.Grid("Theta_in_GWLEVEL")[r][c], theta[r][c][4]);
        // SB_1_grid: the mean water content of the upper 0.25 m; MeanThetaInRootZone its suction
        const double sb1 = (theta[r][c][1] + theta[r][c][2] + 0.5 * theta[r][c][3]) * 0.1 / 0.25;
        EXPECT_NEAR(b.Grid("SB_1_grid")[r][c], sb1, 1e-12);
        // Despite its name the grid holds the suction that belongs to the mean water content, as
        // the soil table gives it for layer 1.
        EXPECT_NEAR(b.Grid("MeanThetaInRootZone")[r][c], b.soilTable[static_cast<std::size_t>(c)].SuctionFromTheta(1, sb1),
                    1e-12);
    }
    EXPECT_EQ(theta[1][4][3], -9999);
    EXPECT_EQ(b.Grid("groundwater_level")[1][4], -9999);
}

TEST(UnsatzonInitialState, GroundwaterLayerEdgeCases) {
    struct Case {
        const char* name;
        int layers;
        std::string ini;
        // The level is the first saturated layer, or 0 when there is none. With 0 the distance is
        // the full depth of the column, -2.0 m for 20 layers.
        double level, distance;  // distance in layers of 0.1 m
    };
    const std::vector<Case> cases = {
        // k = floor(19 / 2) + 1 = 10: layers 11-20 saturated
        {"20 layers, ini 2", 20, "2", 11, -1.0},
        // k = nl: no saturated layer, the reference is the column's bottom
        {"20 layers, ini 1", 20, "1", 0, -2.0},
        {"1 layer", 1, "5", 0, -0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b(3, 4, 2, c.layers, 0.1, {kLoam});
        Section sec;
        sec.iniGw = c.ini;
        auto m = MakeOk(b, sec);
        EXPECT_EQ(b.Grid("groundwater_level")[2][2], c.level);
        EXPECT_NEAR(b.Grid("groundwater_distance")[2][2], c.distance, 1e-12);
        double*** theta = b.Stack("theta");
        double*** g = b.Stack("geodetic_heads");
        // Without a saturated layer the suction is measured from the bottom of the column, not
        // from the centre of a groundwater layer.
        if (c.level == 0) {
            // hydrostatic over the whole column with zero suction at its bottom
            const SoilTableEntry& e = b.soilTable[1];
            for (int l = 1; l <= c.layers; ++l) {
                // The height of the layer's centre above the bottom; for the lowest layer that is
                // half a thickness, 0.05 m.
                const double s = (g[2][2][l - 1] + g[2][2][l]) / 2 - g[2][2][c.layers];
                EXPECT_EQ(theta[2][2][l], e.ThetaFromSuction(l, s)) << "layer " << l;
                // The soil table's own lookup is matched exactly above. The closed form gets the
                // wider tolerance, as the lookup may differ from it a little at these suctions.
                EXPECT_NEAR(theta[2][2][l], VanGenuchten(kLoam, s), 3e-3) << "layer " << l;
            }
        } else {
            EXPECT_EQ(b.Grid("Theta_in_GWLEVEL")[2][2], theta[2][2][10]);
        }
    }
    // The layer is floor((layers - 1) / ini) + 1, which gives 10 for 20 and 2, and all 20 for 1.
    // The last case shows that an ini below 1 does not lead below a column of one layer.
    EXPECT_EQ(uz::InitialGroundwaterLayer(20, 2), 10);
    EXPECT_EQ(uz::InitialGroundwaterLayer(20, 1), 20);
    EXPECT_EQ(uz::InitialGroundwaterLayer(1, 0.5), 1);
}

TEST(UnsatzonInitialState, ReadBackFromFiles) {
    // a first run writes its state; the next reads it with readgrid 1, 2 and 3
    Basin b;
    auto first = MakeOk(b, Section{});
    for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads"}) {
        const int i = b.FindIndex(n);
        // Writes each stack under its registered file name, which is the name the next set-up
        // reads. The fourth of the arguments after the name and data belong to one state, so all
        // files stem from the same run.
        first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
    }
    double** dist = b.Grid("groundwater_distance");
    dist[2][2] = -0.05;  // above the first layer's bottom: everything saturated with readgrid 2
    dist[2][3] = -0.35;  // in layer 4: k = 3
    for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"}) {
        const int i = b.FindIndex(n);
        // The distances changed above go into the files as well, so the second run meets a state
        // that its own formula would not have produced.
        first->WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
    }
    // A copy of one column with index 0. The stack itself is released by DeleteModule, so a
    // pointer into it could not be compared later.
    std::vector<double> thetaFirst(b.Stack("theta")[3][2], b.Stack("theta")[3][2] + 11);
    first->DeleteModule();
    first.reset();
    // Both values of readgrid take the water contents and heads as they stand in the files; only 2
    // computes the column again from the distance.
    for (const char* rg : {"1", "3"}) {
        SCOPED_TRACE(rg);
        Section sec;
        sec.readgrid = rg;
        sec.iniGw = "0";  // not needed for a state read back
        auto m = MakeOk(b, sec);
        for (int l = 1; l <= 10; ++l) EXPECT_NEAR(b.Stack("theta")[3][2][l], thetaFirst[static_cast<std::size_t>(l)], 1e-6);
        // The stored -0.05 comes back although it does not fit the level of 5 nearby: the state is
        // taken over without being rebalanced.
        EXPECT_NEAR(b.Grid("groundwater_distance")[2][2], -0.05, 1e-9);
        EXPECT_EQ(b.Grid("groundwater_level")[3][2], 5);
        EXPECT_NEAR(b.Stack("geodetic_heads")[2][2][3], 499.7, 1e-9);
        m->DeleteModule();
    }
    {
        Section sec;
        // Here the distance alone counts, and the water contents follow from it for each column.
        sec.readgrid = "2";
        auto m = MakeOk(b, sec);
        double*** theta = b.Stack("theta");
        for (int l = 1; l <= 10; ++l) EXPECT_EQ(theta[2][2][l], kSandyLoam.thetaS);
        EXPECT_NEAR(b.Grid("groundwater_distance")[2][2], -0.05, 1e-9);  // the distance read stays
        // A distance of -0.35 lies in layer 4, whose centre is at 0.35 m. The centre of layer 3 is
        // 0.1 m above it, hence a suction of 0.1 m.
        EXPECT_NEAR(theta[2][3][3], VanGenuchten(kLoam, 0.1), 1e-12);
        EXPECT_EQ(theta[2][3][4], kLoam.thetaS);
        EXPECT_EQ(b.Grid("groundwater_level")[2][3], 4);
        m->DeleteModule();
    }
    // failures of the files read: a stack of nl - 1 levels, a groundwater level beyond the column
    {
        std::vector<double> nine(10, 0.3);
        double*** stack = b.Stack("theta");
        (void)stack;
        // A basin with nine layers provides a stack with one level too few. It is written over the
        // right one under the other basin's file name, so only the level count is wrong.
        Basin small(3, 4, 2, 9, 0.1, {kLoam, kSandyLoam});
        auto s9 = MakeOk(small, Section{});
        const int i = small.FindIndex("theta");
        s9->WriteStackFile(b.dir.file("theta.stk"), small.registry[i].Stack, 9, 1, 0, 0);
        s9->DeleteModule();
        Section sec;
        sec.readgrid = "1";
        int status = -1;
        auto m = b.Make(sec, status);
        EXPECT_EQ(status, 13);
        EXPECT_NE(b.Console().find("wrong number of levels in stack theta.stk (there are 9 level, it must be 10"),
                  std::string::npos);
    }
}

// A restart reads the snow stacks and the uppermost-layer grid back, the fluxes too, which a level
// without snow keeps from the last step it held some; a stack of the wrong level count ends the
// set-up with code 13, the first one read with its own message.
TEST(UnsatzonInitialState, LayeredSnowStacksReadBackAndTheirLevelCount) {
    Basin b;
    b.Add("temperature", 5);
    Section sec;
    // The snow sections stand behind the heat section, which they depend on.
    sec.after = std::string(kHeatOn) + LayeredSnow("1", SnowEntry(1, "3"));
    auto first = MakeOk(b, sec);
    for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads", "Soil_Temperature_Stack"}) {
        const int i = b.FindIndex(n);
        first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
    }
    for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"}) {
        const int i = b.FindIndex(n);
        first->WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
    }
    // cell (2,2) carries two layers
    double*** swes = b.Stack("SnowWaterEquivalentSolid");
    swes[2][2][2] = 5;
    swes[2][2][3] = 12;
    // Index 0 carries the sum of the column, 5 + 12 mm.
    swes[2][2][0] = 17;
    b.Stack("SnowLayerThickness")[2][2][3] = 0.04;
    b.Stack("Temperature_Stack_Snow")[2][2][3] = -2.5;
    b.Grid("upperIndexSnow")[2][2] = 2;
    // level 1 has melted away
    b.Stack("q_down_Snow")[2][2][1] = -1.1e-6;
    b.Stack("q_down_Snow")[2][2][2] = -3e-7;
    const char* stacks[] = {"theta_Snow",          "geodetic_height_Snow", "hydraulic_heads_Snow",
                            "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness",
                            "SnowDensity",         "Temperature_Stack_Snow", "q_down_Snow"};
    // The number of levels is a parameter, since the same stacks are written in full and cut
    // short.
    auto writeStack = [&](const char* n, int levels) {
        const int i = b.FindIndex(n);
        first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, levels, 1, 0, 0);
    };
    for (const char* n : stacks) writeStack(n, 3);
    const int upper = b.FindIndex("upperIndexSnow");
    first->WriteGridFile(*b.registry[upper].FileName, b.registry[upper].Grid, 1, 0, 0);
    struct Case {
        const char* stack;
        const char* message;
        std::string file;
    };
    std::vector<Case> cases = {
        {"theta_Snow", "wrong number of snow levels in stack thsnow.stk (there are 2 level, it must be 3", ""},
        {"SnowDensity", "wrong number of levels in stack rhosnow.stk (there are 2 level, it must be 3", ""},
        {"q_down_Snow", "wrong number of levels in stack qsnow.stk (there are 2 level, it must be 3", ""},
    };
    // stacks of two levels beside the right ones
    for (Case& c : cases) {
        const int i = b.FindIndex(c.stack);
        c.file = *b.registry[i].FileName;
        // The short files are written while the first model still exists, because it both owns the
        // stacks and does the writing. They wait under another name until their case comes.
        first->WriteStackFile(c.file + ".two", b.registry[i].Stack, 2, 1, 0, 0);
    }
    first->DeleteModule();
    first.reset();

    // Read control 1 with an ini_gw_level of 0, a value that is refused when the initial state has
    // to be computed.
    Section restart = sec;
    restart.readgrid = "1";
    restart.iniGw = "0";
    {
        auto m = MakeOk(b, restart);
        // The temperatures came from the file, so the cold-start profile of the snow must not be
        // set over them.
        EXPECT_FALSE(m->SnowTemperatureFlag());
        EXPECT_NEAR(b.Stack("SnowWaterEquivalentSolid")[2][2][3], 12, 1e-6);
        EXPECT_NEAR(b.Stack("SnowWaterEquivalentSolid")[2][2][0], 17, 1e-6);
        EXPECT_NEAR(b.Stack("SnowLayerThickness")[2][2][3], 0.04, 1e-6);
        EXPECT_NEAR(b.Stack("Temperature_Stack_Snow")[2][2][3], -2.5, 1e-6);
        EXPECT_EQ(b.Grid("upperIndexSnow")[2][2], 2);
        EXPECT_EQ(b.Stack("q_down_Snow")[2][2][1], -1.1e-6);
        EXPECT_EQ(b.Stack("q_down_Snow")[2][2][2], -3e-7);
        m->DeleteModule();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stack);
        namespace fs = std::filesystem;
        // Only the stack of this case is exchanged for its short version. It is put back at the
        // end of the loop, so the next case fails for its own stack and not for this one.
        fs::copy_file(c.file, c.file + ".three", fs::copy_options::overwrite_existing);
        fs::copy_file(c.file + ".two", c.file, fs::copy_options::overwrite_existing);
        int status = -1;
        auto m = b.Make(restart, status);
        EXPECT_EQ(status, 13);
        EXPECT_NE(b.Console().find(c.message), std::string::npos) << b.Console();
        m.reset();
        fs::copy_file(c.file + ".three", c.file, fs::copy_options::overwrite_existing);
    }
}

TEST(UnsatzonInitialState, GroundwaterLevelReadOutsideTheColumnIsFatal) {
    Basin b;
    auto first = MakeOk(b, Section{});
    for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads"}) {
        const int i = b.FindIndex(n);
        first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
    }
    // One below the lowest of the ten layers. As an index into the column it would point beyond
    // its end, so the set-up must stop and name the cell.
    b.Grid("groundwater_level")[3][2] = 11;
    for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"}) {
        const int i = b.FindIndex(n);
        first->WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
    }
    first->DeleteModule();
    Section sec;
    // The level grid is read back at read control 3, which this case uses.
    sec.readgrid = "3";
    int status = -1;
    auto m = b.Make(sec, status);
    EXPECT_EQ(status, 13);
    EXPECT_NE(b.Console().find("the groundwater level in gwlevel at row 3, column 2"), std::string::npos)
        << b.Console();
}

TEST(UnsatzonInitialState, SoilWaterAtModelStartInTheSolverLog) {
    struct Case {
        const char* name;
        // Whether the cells have different weights and whether ice covers some of them; together
        // they reach all terms of the weighted means.
        bool relArea, glacier;
    };
    for (const Case c : {Case{"plain", false, false}, Case{"weights and glacier", true, true}}) {
        SCOPED_TRACE(c.name);
        Basin b;
        if (c.relArea) {
            double** w = b.Grid("RelCellArea");
            // The weights rise with the column from 0.6 to 0.9, so a mean taken without them would
            // differ.
            for (int r = 1; r <= 3; ++r)
                for (int col = 1; col <= 4; ++col) w[r][col] = 0.5 + 0.1 * col;
        }
        TestGrid* ice = nullptr;
        if (c.glacier) {
            ice = &b.Add("ice_firn", 0);
            ice->get()[2][2] = 0.4;
            ice->get()[3][1] = 1.5;  // taken as 1
        }
        Section sec;
        sec.control = "2 3";
        auto m = MakeOk(b, sec);
        double*** theta = b.Stack("theta");
        // A sums the water of the free parts, B that of the parts under ice, W the weights. All
        // are divided by the same W, so the two partial means add up to the mean of all cells.
        double A = 0, B = 0, W = 0, point = 0;
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col) {
                if (r == 1 && col == 4) continue;
                const Soil& soil = col % 2 == 0 ? kSandyLoam : kLoam;
                double column = 0;
                for (int l = 1; l <= 10; ++l) column += theta[r][col][l] * 0.1;
                const double w = c.relArea ? 0.5 + 0.1 * col : 1.0;
                // Shares beyond 0 and 1 are cut off, so the cell with 1.5 counts as fully covered
                // and gives no negative free part.
                double gf = ice ? std::min(1.0, std::max(0.0, ice->get()[r][col])) : 0.0;
                W += w;
                A += w * (1 - gf) * column;
                // Under ice the soil counts as saturated. The column is 1 m deep, so its water in
                // m is the porosity itself.
                B += w * gf * soil.thetaS;
                // The control point is reported in mm and without regard to weight or ice.
                if (r == 2 && col == 3) point = column * 1000;
            }
        const std::string log = testsupport::ReadFile(b.dir.file("modell_0.log"));
        char expected[1024];
        std::snprintf(expected, sizeof expected,
                      "soil water content (for control point r=2 c=3) at model-start: %lf mm\n"
                      "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                      "mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
                      "%lf m^3/m^2\n"
                      "mean soil water content for partly or completely glacierized cells at model-start: %lf "
                      "m^3/m^2\n",
                      point, (A + B) / W, A / W, B / W);
        // The whole log is compared, so neither a further line nor a changed wording passes.
        EXPECT_EQ(log, expected);
        if (!c.glacier) {
            EXPECT_NE(log.find("glacierized cells at model-start: 0.000000 m^3/m^2"), std::string::npos);
        }
        // the control point's files start with their headers
        EXPECT_EQ(testsupport::ReadFile(b.dir.file("qbottom.txt")).rfind("YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t", 0), 0u);
    }
}

TEST(UnsatzonInitialState, DrainageLayerFromTheDrainDepth) {
    Basin b;
    TestGrid& depth = b.Add("drainage_depth", 0.5);
    b.Add("drainage_distance", 10);
    // The drain layer is the one whose lower edge reaches the drain depth less 0.01 m. For 0.5 m
    // that is 0.49 m, reached by layer 5.
    depth.get()[2][1] = 0.005;  // less than the 0.01 m margin: no drain layer
    depth.get()[2][2] = 0.31;   // 0.30 m reached at the bottom of layer 3
    depth.get()[2][3] = 5.0;    // below the column: its lowest layer
    Section sec;
    sec.drainage = "1";
    auto m = MakeOk(b, sec);
    double** level = b.Grid("drainage_level");
    EXPECT_EQ(level[2][1], 0);
    EXPECT_EQ(level[2][2], 3);
    EXPECT_EQ(level[2][3], 10);
    EXPECT_EQ(level[3][1], 5);
}

// ---- lakes ---------------------------------------------------------------------------------------

TEST(UnsatzonLakes, LakeCellsAreSaturatedWithTheGroundwaterAtTheSurface) {
    struct Case {
        const char* name;
        std::string lakeSection;
        // Response units stand for groups of cells and do not go together with lakes, so they turn
        // the lake switch off whatever the section says.
        bool hru;
        int lakeSwitch;
        bool treated, lowered;
    };
    const std::vector<Case> cases = {
        {"method 1", "[lake_model]\n1\n1\n", false, 1, true, false},
        {"method 2", "[lake_model]\n1\n2\n", false, 1, true, true},
        {"lakes off", "[lake_model]\n0\n2\n", false, 0, false, false},
        {"response units switch lakes off", "[lake_model]\n1\n2\n", true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        TestGrid& lakes = b.Add("lake_codes", -9999);
        lakes.get()[2][2] = 3;
        lakes.get()[2][3] = -1;  // no lake
        // The depth is also how far method 2 lowers the terrain: 500 m become 498 m.
        b.Add("max_ponding_storage", 2.0);  // 2 m: 2000 mm after the conversion
        // Index 0 is unused, so this is a list of one unit.
        std::vector<HruRecord> hru(2);
        if (c.hru) {
            b.s.HruSwitch = 1;
            b.s.HruData = &hru;
            b.Add("HydrologicResponseUnits", 1);
            b.Add("MasterHydrologicResponseUnits", 1);
        }
        Section sec;
        // Lakes need the ponding storage; with the parameter at 0 a lake set-up ends with code
        // 215.
        sec.pond = "1";
        auto m = MakeOk(b, sec, c.lakeSection);
        EXPECT_EQ(m->LakeSwitch(), c.lakeSwitch);
        double*** theta = b.Stack("theta");
        // Compared as truth values, so the untreated cases also show that the distance was not set
        // to 0.
        EXPECT_EQ(b.Grid("groundwater_distance")[2][2] == 0, c.treated);
        EXPECT_EQ(b.Grid("groundwater_level")[2][2] == 1, c.treated);
        if (c.treated) {
            // Layers 1 to 9 of ten are compared, the same layers a state file holds for a lake
            // cell.
            for (int l = 1; l <= 9; ++l) EXPECT_EQ(theta[2][2][l], kSandyLoam.thetaS);
        }
        EXPECT_EQ(b.Grid("groundwater_level")[2][3], 5);  // lake code -1: no lake
        EXPECT_EQ(b.dem->get()[2][2], c.lowered ? 498.0 : 500.0);
        // A lake surface is level, so the method that lowers the terrain also sets the slope to 0.
        EXPECT_EQ(b.Grid("slope_angle")[2][2], c.lowered ? 0.0 : 30.0);
        EXPECT_EQ(b.dem->get()[2][3], 500.0);
    }
    // without the lake grid: an INFO entry and no lakes
    {
        Basin b;
        auto m = MakeOk(b, Section{});
        EXPECT_NE(b.Console().find("no LAKE-grid was found in unsatzon_model"), std::string::npos);
    }
}

TEST(UnsatzonLakes, PondingReadBackDecidesWhichLakeCellsAreTreated) {
    // readgrid 1: a lake cell with 0.5 mm of ponding water is treated by method 2, not by method 1
    for (const char* method : {"1", "2"}) {
        SCOPED_TRACE(method);
        Basin b;
        b.Add("max_ponding_storage", 0);
        Section sec;
        sec.pond = "1";
        auto first = MakeOk(b, sec);
        for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads"}) {
            const int i = b.FindIndex(n);
            first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
        }
        // A depth between the limits of the two methods: any water is enough for method 2, while
        // 0.5 mm is too little for method 1.
        b.Grid("ponding_storage")[2][2] = 0.5;
        for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow",
                              "ponding_storage"}) {
            const int i = b.FindIndex(n);
            first->WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
        }
        first->DeleteModule();
        // The lake grid is added only now. The first run had no lakes, so its state holds an
        // ordinary column with the table in layer 5, and a change can only come from the restart.
        TestGrid& lakes = b.Add("lake_codes", -9999);
        // A code of 0 is a lake; only codes below 0 are none.
        lakes.get()[2][2] = 0;
        sec.readgrid = "1";
        auto m = MakeOk(b, sec, std::string("[lake_model]\n1\n") + method + "\n");
        const bool treated = std::string(method) == "2";
        EXPECT_EQ(b.Grid("groundwater_level")[2][2], treated ? 1 : 5);
        EXPECT_NEAR(b.Grid("groundwater_distance")[2][2], treated ? 0 : -0.4, 1e-9);
    }
}

TEST(UnsatzonLakes, FailuresEndTheSetUp) {
    struct Case {
        const char* name;
        std::string pond, lakeSection;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"pond parameter 0", "0", "[lake_model]\n1\n1\n", 215, "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for [lake_model]."},
        // a pond parameter other than 0 and 1 is no switch of the soil model
        {"pond parameter 2", "2", "[lake_model]\n1\n1\n", 17, "pond parameter = 2 is outside its range 0 or 1"},
        {"method 3", "1", "[lake_model]\n1\n3\n", 215,
         "section [lake_model], line 95 of "},
        {"section missing", "1", "", 17, "[lake_model]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        // A lake code in all cells, so the set-up cannot pass by the lake section for lack of
        // lakes.
        b.Add("lake_codes", 1);
        b.Add("max_ponding_storage", 0);
        Section sec;
        sec.pond = c.pond;
        int status = -1;
        auto m = b.Make(sec, status, c.lakeSection);
        EXPECT_EQ(status, c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.message), std::string::npos) << b.Console();
        // the run ends: a FATAL entry, never an ERROR one
        m.reset();
        const std::string xml = b.cs.CloseAndRead();
        // Level 0 is a FATAL entry and level 1 an ERROR one. The diagnostics are read after the
        // model is gone, as its release still writes to them.
        EXPECT_NE(xml.find("<line level=\"0\""), std::string::npos);
        EXPECT_EQ(xml.find("<line level=\"1\""), std::string::npos);
    }
}

// ---- depth-range moisture ------------------------------------------------------------------------

TEST(UnsatzonMoisture, DepthRangesAgainstHandIntegratedColumns) {
    // layers of 0.1, 0.2 and 0.3 m
    const double dz[4] = {0, 0.1, 0.2, 0.3};
    const double theta[4] = {0, 0.2, 0.3, 0.4};
    const double sat[4] = {0, 0.4, 0.5, 0.5};
    struct Case {
        double top, bottom;
        double column, saturation;
    };
    // Kind 1 sums theta times thickness; kind 2 is the mean of theta / porosity, weighted by
    // thickness, with 0.5, 0.6 and 0.8 for the three layers. From 0.05 to 0.25 m half of layer 1
    // and 0.15 m of layer 2 count. A range reaching below the column is cut at its bottom, and an
    // empty one gives 1.
    const std::vector<Case> cases = {
        {0, 9999, 0.02 + 0.06 + 0.12, (0.5 * 0.1 + 0.6 * 0.2 + 0.8 * 0.3) / 0.6},
        {0.05, 0.25, 0.2 * 0.05 + 0.3 * 0.15, (0.5 * 0.05 + 0.6 * 0.15) / 0.2},
        {0.1, 0.3, 0.3 * 0.2, 0.6},                                            // exactly one layer
        {0.15, 0.25, 0.3 * 0.1, 0.6},                                          // inside one layer
        {0.05, 0.45, 0.2 * 0.05 + 0.06 + 0.4 * 0.15, (0.5 * 0.05 + 0.6 * 0.2 + 0.8 * 0.15) / 0.4},
        {0.0, 2.0, 0.2, (0.5 * 0.1 + 0.6 * 0.2 + 0.8 * 0.3) / 0.6},          // below the profile
        {0.2, 0.2, 1, 1},                                                      // empty range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + ".." + std::to_string(c.bottom));
        EXPECT_NEAR(uz::MoistureInDepthRangeRaw(3, dz, theta, sat, 1, c.top, c.bottom), c.column, 1e-7);
        EXPECT_NEAR(uz::MoistureInDepthRangeRaw(3, dz, theta, sat, 2, c.top, c.bottom), c.saturation, 1e-7);
    }
    // the guard of the member: bottom 0 or a top above the surface give NODATA
    Basin b(3, 4, 2, 3, 0.1, {kLoam});
    auto m = MakeOk(b, Section{});
    const double dz3[4] = {0, 0.1, 0.1, 0.1};
    const double th3[4] = {0, 0.3, 0.3, 0.3};
    // The checked member answers with -9999 for a range it does not accept, so callers can treat
    // the result as nodata.
    EXPECT_EQ(m->MoistureInDepthRange(1, dz3, th3, 1, 0, 0), -9999);
    EXPECT_EQ(m->MoistureInDepthRange(1, dz3, th3, 1, -0.01, 0.2), -9999);
    EXPECT_NEAR(m->MoistureInDepthRange(1, dz3, th3, 1, 0, 9999), 0.09, 1e-7);
    // The raw version does not check its range and counts the 0.01 m above the surface as well:
    // 0.3 x 0.21 = 0.063.
    EXPECT_NEAR(m->MoistureInDepthRangeRaw(1, dz3, th3, 1, -0.01, 0.2), 0.063, 1e-7);
}

// ---- second phase: flow-time zones, runoff arrays, tracers ----------------------------------------

namespace {
// The second phase with the tracers given; returns its code.
int SecondPhase(Basin& b, unsatzonmodellklasse& m, const std::vector<TracerInfo>* tracers = nullptr) {
    // Set to a value that is no success, so a call that leaves the status alone is noticed by the
    // caller.
    int status = -1;
    // Tracers count from 1 and element 0 of the vector is a placeholder, hence the size less one;
    // without tracers the count is 0 and the pointer null.
    m.InitTracerStatistics(status, tracers ? static_cast<int>(tracers->size()) - 1 : 0, tracers, b.links.Entries(),
                           b.links.Count());
    return status;
}
std::string Fmt(const char* f, double a, double b = 0) {
    char t[128];
    // Both numbers are handed over in all cases. A format with a single place ignores the second,
    // which the C library allows.
    std::snprintf(t, sizeof t, f, a, b);
    return t;
}
}  // namespace

TEST(UnsatzonFlowTimes, ZonesAgainstAHistogramWithPrefillAndSolverLog) {
    // travel times in seconds; 3600 s is one 60-minute step, one second more the next zone; 0 and
    // nodata count as the outlet zone
    const std::vector<double> times = {3600, 3601, 0, 50, -9999, 10000, 1, 3599, 7201, 3600, 100, 5000};
    // The number of sub-steps must not change zones or shares, only the prefilled weights, which
    // grow with it.
    for (int F : {1, 3}) {
        SCOPED_TRACE("sub-steps " + std::to_string(F));
        Basin b(3, 4, 2);
        TestGrid& ft = b.Add("flow_times", 0);
        TestGrid& w = *b.grids[2];  // RelCellArea
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                ft.get()[r][c] = times[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
                w.get()[r][c] = 0.5 + 0.25 * c;
            }
        auto m = MakeOk(b, Section());
        // The prefill of the queues depends on this number, so it has to be set before the second
        // phase.
        m->SetSubStepCount(F);
        ASSERT_EQ(SecondPhase(b, *m), 0) << b.Console();
        // the histogram of the zones per subbasin, weighted
        std::vector<std::vector<double>> hist(3, std::vector<double>(5, 0.0));
        int nodataCells = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                if (r == 1 && c == 4) continue;  // outside the basin
                const double t = times[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
                nodataCells += t == -9999;
                // The zone is the travel time in steps, rounded up: 3600 s give 1, 3601 s give 2,
                // 7201 s give 3.
                const int z = t == -9999 || t <= 0 ? 1 : static_cast<int>(std::ceil(t / 3600));
                hist[static_cast<std::size_t>(b.zones->get()[r][c])][static_cast<std::size_t>(z)] += 0.5 + 0.25 * c;
                // The second phase replaces the travel times by zone numbers in the same grid, so
                // the times are compared from the vector and not from the grid.
                EXPECT_EQ(ft.get()[r][c], z) << r << "," << c;
            }
        std::string log = "flow time distribution:\n";
        for (int s = 1; s <= 2; ++s) {
            int mz = 0;
            double g = 0;
            for (int k = 1; k <= 4; ++k)
                if (hist[s][k] > 0) mz = k, g += hist[s][k];
            ASSERT_EQ(m->MaxZeit()[static_cast<std::size_t>(s)], mz);
            log += Fmt("TG\t%4.0f\t(%3.0f\tZonen):", s, mz);
            double below = 0;
            // Runs from the last zone back to the outlet, so that below gathers the weights of
            // this zone and all the later ones.
            for (int k = mz; k >= 1; --k) {
                below += hist[s][k];
                const auto& qi = m->QueueQI(0, s)[static_cast<std::size_t>(k)];
                const auto& qd = m->QueueQD(0, s)[static_cast<std::size_t>(k)];
                EXPECT_EQ(qi.zonenwert, k);
                EXPECT_NEAR(qi.rel, hist[s][k] / g, 1e-15);
                EXPECT_NEAR(qd.rel, hist[s][k] / g, 1e-15);
                // prefill: zone k holds the weight of zones k..maxzeit, once per sub-step
                EXPECT_NEAR(qi.RelCellSum, F * below, 1e-12) << "zone " << k;
                EXPECT_NEAR(qd.RelCellSum, F * below, 1e-12) << "zone " << k;
                // For the interflow queue n is prefilled along with the weight, whereas the
                // direct-runoff queue starts with n at 0.
                EXPECT_NEAR(qi.n, F * below, 1e-12);
                EXPECT_EQ(qd.n, 0);
                EXPECT_EQ(qd.sx, 0);
            }
            // The log lists the shares from the outlet zone upwards, so a second loop in rising
            // order is needed.
            for (int k = 1; k <= mz; ++k) log += Fmt("\t%5.3f", hist[s][k] / g);
            log += "\n";
        }
        EXPECT_NE(testsupport::ReadFile(b.dir.path() + "/modell_0.log").find(log), std::string::npos)
            << testsupport::ReadFile(b.dir.path() + "/modell_0.log");
        // The model is released first, as the diagnostics stream it writes to is closed on the
        // next line.
        m.reset();
        const std::string xml = b.cs.CloseAndRead();
        EXPECT_NE(xml.find("the flow-time grid flow_times.asc holds " + std::to_string(nodataCells) + " nodata cells"),
                  std::string::npos)
            << xml;
    }
}

TEST(UnsatzonFlowTimes, WithoutAGridOneZoneAndTheLogLine) {
    Basin b;
    auto m = MakeOk(b, Section());
    ASSERT_EQ(SecondPhase(b, *m), 0);
    for (int s = 1; s <= 2; ++s) {
        EXPECT_EQ(m->MaxZeit()[static_cast<std::size_t>(s)], 1);
        // One zone plus the unused index 0. All runoff of the subbasin reaches the outlet within
        // the same step.
        ASSERT_EQ(m->QueueQD(0, s).size(), 2u);
        EXPECT_EQ(m->QueueQD(0, s)[1].rel, 1);
        EXPECT_EQ(m->QueueQI(0, s)[1].rel, 1);
    }
    EXPECT_NE(testsupport::ReadFile(b.dir.path() + "/modell_0.log")
                  .find("flow time distribution will not be calculated since no flow time grid was provided\n"),
              std::string::npos);
}

TEST(UnsatzonFlowTimes, EmptySubbasinsAndEmptyOutletZonesEndTheSetUp) {
    struct Case {
        const char* name;
        // 7000 s puts all cells of subbasin 2 in zone 2 and leaves zone 1 empty; a weight of 0
        // leaves nothing by which shares could be formed.
        double time2, weight2;  // travel time and weight of subbasin 2's cells
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"first zone without cells", 7000, 1, 61,
         "in flow-travel-time grid: the first time zone of subbasin 2 has no cells!"},
        {"no weight at all", 100, 0, 6, "all cells in flow_times.asc, subbasin 2 are NODATA!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        TestGrid& ft = b.Add("flow_times", 100);
        for (int r = 1; r <= 3; ++r)
            for (int cc = 1; cc <= 4; ++cc)
                if (b.zones->get()[r][cc] == 2) {
                    ft.get()[r][cc] = c.time2;
                    b.grids[2]->get()[r][cc] = c.weight2;
                }
        auto m = MakeOk(b, Section());
        EXPECT_EQ(SecondPhase(b, *m), c.code);
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
        // the subbasin's line and shares went to the log before the failure
        if (c.code == 61) {
            EXPECT_NE(testsupport::ReadFile(b.dir.path() + "/modell_0.log").find("TG\t   2\t(  2\tZonen):\t0.000\t1.000"),
                      std::string::npos);
        }
    }
}

TEST(UnsatzonRunoffArrays, GettersBeforeAndAfterTheSecondPhase) {
    Basin b;
    auto m = MakeOk(b, Section());
    // Pointers to members let one loop try all four getters; each has to fail with its own name in
    // the message.
    for (auto get : {&unsatzonmodellklasse::GetQg, &unsatzonmodellklasse::GetQD, &unsatzonmodellklasse::GetQI,
                     &unsatzonmodellklasse::GetQBb}) {
        try {
            ((*m).*get)();
            ADD_FAILURE() << "no failure before the set-up";
        } catch (const ModelError& e) {
            // Before the second phase the arrays do not exist. The getters throw and do not hand
            // out a null pointer that a caller might use.
            EXPECT_EQ(e.code(), 57);
        }
    }
    for (const char* name : {"Qg", "QD", "QI", "QBb"})
        EXPECT_NE(b.Console().find(std::string(name) +
                                   " not initialized (may be, tracer module not linked? -> programmers error!)"),
                  std::string::npos)
            << name;
    ASSERT_EQ(SecondPhase(b, *m), 0);
    EXPECT_TRUE(m->GetQg() && m->GetQD() && m->GetQI() && m->GetQBb());
    EXPECT_EQ(m->GetRiverExchangeRecords(), nullptr);  // no groundwater model
    m->ReleaseTracerStatistics();
    // A second release must do no harm, since the end of a run may follow an explicit release.
    m->ReleaseTracerStatistics();
    EXPECT_THROW(m->GetQg(), ModelError);

    Basin off;
    Section sec;
    sec.flow = 0;
    auto o = MakeOk(off, sec);
    EXPECT_EQ(SecondPhase(off, *o), 0);
    // A model that is switched off answers with null and does not throw: there the arrays are
    // absent by intention, not because a set-up step was left out.
    EXPECT_EQ(o->GetQg(), nullptr);
    EXPECT_EQ(o->GetQBb(), nullptr);
}

TEST(UnsatzonRunoffArrays, InitialTotalRunoffFromTheTableDepth) {
    // kelsqlat 2 (a reciprocal of 0.5 1/m) at a table 2 m below the surface: QB-Red.Faktor * e^-1;
    // kelsqlat 0 (no recession) with the table below the surface: no baseflow, never NaN
    Basin b;
    Section sec;
    // kelsqlat is 2 for subbasin 1 and 0 for subbasin 2. A value of 0 has no reciprocal; the
    // largest double stands in for it, so a table below the surface gives e^-infinity, which is 0.
    sec.table = "1 2\n3 3\n0.5 0.5\n1 1\n2 0\n0.7 0.9\n0 0\n";
    auto m = MakeOk(b, sec);
    double** d = b.Grid("groundwater_distance");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (d[r][c] != -9999) d[r][c] = -2;
    // The distances are changed between the two phases because the second one computes the first
    // baseflow from them: 0.7 x e^(-0.5 x 2) is about 0.258.
    ASSERT_EQ(SecondPhase(b, *m), 0);
    // The first index is the tracer, with 0 for the water itself, and the second the subbasin.
    double** qg = m->GetQg();
    EXPECT_NEAR(qg[0][1], 0.7 * std::exp(-1.0), 1e-15);
    EXPECT_EQ(qg[0][2], 0.0);
    double** base = b.Grid("baseflow");
    EXPECT_NEAR(base[2][1], 0.7 * std::exp(-1.0), 1e-15);
    EXPECT_EQ(base[2][2], 0.0);
}

TEST(UnsatzonTracers, StoragesInputsDecayAndRelease) {
    Basin b(3, 4, 2, 6, 0.1, {kLoam});
    // One tracer evaporates and the other decays, so the two ways of storing a tracer stand side
    // by side in one run.
    std::vector<TracerInfo> tracers(3);
    for (int t = 1; t <= 2; ++t) {
        TracerInfo& x = tracers[static_cast<std::size_t>(t)];
        x.name = t == 1 ? "eva" : "cl";
        x.evaporating = t == 1;
        x.radioactive = t == 2;
        x.half_time = 2;
        x.soilini = 2;
        x.gwini = 5;
        x.statext = "txt";
        x.gridext = "asc";
        x.path = b.dir.path() + "/";
    }
    b.Add("concflux_tracer_1_input", 0);
    TestGrid& snow1 = b.Add("concflux_tracer_1_snow_model", 0);  // comes first
    // The second tracer has no snow-model grid and falls back to its plain input.
    TestGrid& in2 = b.Add("concflux_tracer_2_input", 0);
    auto m = MakeOk(b, Section());
    // Four sub-steps in an hour, so the decay factor must apply to 15 minutes.
    m->SetSubStepCount(4);
    double** level = b.Grid("groundwater_level");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (level[r][c] != -9999) level[r][c] = 4;
    ASSERT_EQ(SecondPhase(b, *m, &tracers), 0) << b.Console();
    EXPECT_EQ(m->Tracer(1)->inputFlux, snow1.get());
    EXPECT_EQ(m->Tracer(2)->inputFlux, in2.get());
    // half_time days of 15-minute sub-steps halve the tracer
    EXPECT_NEAR(std::pow(m->DecayFactor(2), 2 * 24 * 4), 0.5, 1e-9);
    EXPECT_EQ(m->DecayFactor(1), 1.0);
    double*** eva = b.Stack("concstor_tracer_1_unsatzon_model");
    double*** cl = b.Stack("concstor_tracer_2_unsatzon_model");
    double*** theta = b.Stack("theta");
    ASSERT_TRUE(eva && cl && theta);
    const double expect[7] = {0, 2, 2, 2, 5, 5, 5};
    for (int l = 1; l <= 6; ++l) {
        // An evaporating tracer is stored as a concentration, the other as an amount:
        // concentration times the water of the layer in mm, which is 1000 x theta x 0.1.
        EXPECT_EQ(eva[2][2][l], expect[l]) << l;
        EXPECT_NEAR(cl[2][2][l], expect[l] * 1000 * theta[2][2][l] * 0.1, 1e-12) << l;
    }
    EXPECT_EQ(eva[1][4][3], -9999);  // outside the basin
    // the concentration at the groundwater layer, whatever the tracer stores
    EXPECT_EQ(b.Grid("concstor_tracer_1_unsatzon_model")[2][2], 5);
    EXPECT_NEAR(b.Grid("concstor_tracer_2_unsatzon_model")[2][2], 5, 1e-12);
    ASSERT_TRUE(b.Grid("_CONC_QD_1_") && b.Grid("_CONC_QI_2_"));
    EXPECT_EQ(b.Grid("_CONC_QI_2_")[2][2], 0);
    EXPECT_EQ(b.Grid("_CONC_QI_2_")[1][4], -9999);
    // There is one row of runoff per tracer besides the one for the water.
    EXPECT_TRUE(m->GetQg()[2]);
    m->ReleaseTracerStatistics();
    m->ReleaseTracerStatistics();
    EXPECT_EQ(b.FindIndex("concstor_tracer_1_unsatzon_model"), 0);
    EXPECT_EQ(b.FindIndex("_CONC_QD_2_"), 0);
}

TEST(UnsatzonTracers, MissingInputAndFullRegistryEndTheSetUp) {
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "abc";
    {
        Basin b;
        auto m = MakeOk(b, Section());
        // Neither the snow model's grid nor the plain input is registered, so the tracer would
        // have no source; that is code 33.
        EXPECT_EQ(SecondPhase(b, *m, &tracers), 33);
        EXPECT_NE(b.Console().find("concflux_tracer_1_input"), std::string::npos);
    }
    Basin b;
    b.Add("concflux_tracer_1_input", 0);
    auto m = MakeOk(b, Section());
    // Occupies the remaining entries after the first phase, so only the second phase runs out of
    // room. The fillers share the zone grid, as their contents are not looked at.
    for (int i = b.registry.FindFreeIndex(); i < 999; i = b.registry.FindFreeIndex()) {
        b.registry[i].Name = "filler" + std::to_string(i);
        b.registry[i].FileName = "filler";
        b.registry[i].Grid = b.zones->get();
    }
    EXPECT_EQ(SecondPhase(b, *m, &tracers), 12);
    EXPECT_NE(b.Console().find("no free grid left. please contact the author to set the number of grids to a "
                               "larger value 1000"),
              std::string::npos);
}

TEST(UnsatzonLinks, InfiltrationInputPriorityAndOptions) {
    struct Case {
        bool interceptionFirst;
        std::vector<std::string> present;
        std::string taken;
    };
    // Snow outflow and throughfall are both the last water before the soil, depending on which
    // process comes first in the run; the flag says so. Precipitation is taken only when neither
    // of them is there.
    const std::vector<Case> cases = {
        {true, {"throughfall0", "snowcover_outflow", "precipitation"}, "snowcover_outflow"},
        {false, {"throughfall0", "snowcover_outflow", "precipitation"}, "throughfall0"},
        {false, {"snowcover_outflow", "precipitation"}, "snowcover_outflow"},
        {true, {"precipitation"}, "precipitation"},
    };
    for (const auto& c : cases) {
        Basin b;
        for (const auto& n : c.present) b.Add(n, 0);
        auto m = MakeOk(b, Section());
        m->ConnectInfiltrationInput(c.interceptionFirst);
        EXPECT_EQ(m->InfiltrationInput(), b.Grid(c.taken)) << c.taken;
    }
    Basin b;
    auto m = MakeOk(b, Section());
    // Without any source of water the zone cannot run, so the connection throws.
    EXPECT_THROW(m->ConnectInfiltrationInput(false), ModelError);
    EXPECT_FALSE(m->GetDumpOptions().dumpMode);
    m->SetDumpOptions(true, false, true, 7);
    EXPECT_TRUE(m->GetDumpOptions().dumpMode && m->GetDumpOptions().repairAfterDump);
    EXPECT_EQ(m->GetDumpOptions().maxDumpFiles, 7);
    EXPECT_FALSE(m->LayeredSnowActive());
    EXPECT_EQ(m->GetSnowProperties(), nullptr);
    EXPECT_EQ(m->GetTOffsetFreshSnow(), 0.0);
}

TEST(UnsatzonLinks, GroundwaterModelGivesRiverTableAndTakesItsBaseflow) {
    struct Case {
        const char* name;
        std::string swi;
        // The river grids are asked for only when the section switches the interaction on, so a
        // run without it needs none of them.
        bool riverGrids;
        int code;
    };
    const std::vector<Case> cases = {
        {"no surface water interaction: the river grids are not needed", "0", false, 0},
        {"interaction with the river grids", "1", true, 0},
        {"interaction without them", "1", false, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        // Thickness and storage coefficient of the first aquifer layer, which a run with a
        // groundwater model registers in all three cases.
        b.Add("aquifer_thickness_1", 10);
        b.Add("gw_storage_coeff_1", 0.1);
        if (c.riverGrids)
            for (const char* n : {"river_depth", "river_width", "river_links", "kolmation"}) b.Add(n, 1);
        Section sec;
        sec.swi = c.swi;
        auto m = MakeOk(b, sec);
        double** base = b.Grid("baseflow");
        for (int r = 1; r <= 3; ++r)
            for (int cc = 1; cc <= 4; ++cc)
                if (base[r][cc] != -9999) base[r][cc] = b.zones->get()[r][cc] == 1 ? 0.3 : 0.1 * cc;
        // Must be told before the second phase, which then makes the river records and starts the
        // runoff from the baseflow found in the grid, without computing one from the table depth.
        m->SetGroundwaterActive(true);
        ASSERT_EQ(SecondPhase(b, *m), c.code) << b.Console();
        // After a refused second phase the arrays below do not exist.
        if (c.code != 0) continue;
        ASSERT_NE(m->GetRiverExchangeRecords(), nullptr);
        EXPECT_EQ(m->GetRiverExchangeRecords()[2].flowm3s, 0);
        ASSERT_TRUE(b.Grid("river_infiltration") && b.Grid("river_exfiltration"));
        // the groundwater model's baseflow, a plain mean of the subbasin (equal weights)
        double sum = 0;
        int n = 0;
        for (int r = 1; r <= 3; ++r)
            for (int cc = 1; cc <= 4; ++cc)
                if (b.zones->get()[r][cc] == 2) sum += 0.1 * cc, ++n;
        EXPECT_NEAR(m->GetQg()[0][1], 0.3, 1e-15);
        EXPECT_NEAR(m->GetQg()[0][2], sum / n, 1e-15);
    }
}

// ---- groundwater grids ----------------------------------------------------------------------------

TEST(UnsatzonGroundwaterGrids, MaxPumpingFromTheGroundwaterLayer) {
    Basin b;
    // The content of the table does not matter here; its presence together with the code grid
    // makes the model register "Max_Pumping".
    const std::vector<IrrigationTableEntry> irrigation(2);
    b.s.IrrigationTable = &irrigation;
    b.Add("irrigation_codes", -9999);
    auto m = MakeOk(b, Section{});
    double** level = b.Grid("groundwater_level");
    ASSERT_NE(b.Grid("Max_Pumping"), nullptr);
    const SoilTableEntry& e = b.soilTable[1];
    // What one layer of 0.1 m yields in mm when it drains from saturation to field capacity.
    const double per = 1000 * 0.1 * (e.theta_sat[1] - uz::FieldCapacity(e, 1));
    struct Case {
        double level, mm;
    };
    // the table in layer 5 of 10: layers 5..9; a level of 0 (no saturated layer) and the last layer give 0
    for (const Case& c : {Case{5, 5 * per}, Case{9, per}, Case{10, 0}, Case{0, 0}}) {
        level[2][1] = c.level;
        m->ComputeMaxPumping();
        EXPECT_NEAR(b.Grid("Max_Pumping")[2][1], c.mm, 1e-9) << c.level;
    }
    EXPECT_EQ(b.Grid("Max_Pumping")[1][4], -9999);  // outside the model
}

TEST(UnsatzonGroundwaterGrids, ImposedTableChangesTheColumnByItsBalance) {
    Basin b;
    auto m = MakeOk(b, Section{});
    double** imposed = b.Grid("GWTableExtern");
    double*** theta = b.Stack("theta");
    // the table stands 0.4 m below the surface at 500 m (layer 5 of 10 layers of 0.1 m)
    struct Case {
        int r, c;
        double d;  // imposed height; -9999: none
        double level, distance;
    };
    // The imposed height is above sea level while the distance is below the surface: 499.25 m at
    // 500 m is -0.75 and lies in layer 8. The four cells lower the table, raise it, move it within
    // its layer and leave it alone.
    const Case cases[] = {{2, 1, 499.25, 8, -0.75}, {2, 2, 499.85, 2, -0.15}, {3, 1, 499.55, 5, -0.45}, {3, 2, -9999, 5, -0.4}};
    auto water = [&](int r, int c) {
        double w = 0;
        // Water of the column in mm, index 0 left out because it does not belong to a layer.
        for (int l = 1; l <= 10; ++l) w += 1000 * 0.1 * theta[r][c][l];
        return w;
    };
    std::vector<double> before;
    for (const Case& c : cases) {
        imposed[c.r][c.c] = c.d;
        // Must be taken before the table is applied, as the columns are then changed in place.
        before.push_back(water(c.r, c.c));
    }
    b.Grid("baseflow")[2][1] = 0.3;
    EXPECT_FALSE(m->ImposedGroundwaterTable());
    m->ApplyExternalGroundwaterTable(3600);
    EXPECT_TRUE(m->ImposedGroundwaterTable());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // What the column gains or loses is booked in "Balance", so the water that an imposed
        // table creates or removes can be traced.
        EXPECT_NEAR(b.Grid("Balance")[c.r][c.c], water(c.r, c.c) - before[i], 1e-9) << c.d;
        EXPECT_EQ(b.Grid("groundwater_level")[c.r][c.c], c.level) << c.d;
        EXPECT_NEAR(b.Grid("groundwater_distance")[c.r][c.c], c.distance, 1e-12) << c.d;
    }
    EXPECT_EQ(b.Grid("Balance")[3][2], 0);
    // With an imposed table the groundwater gives no baseflow of its own, so the 0.3 set before
    // must be gone.
    EXPECT_EQ(b.Grid("baseflow")[2][1], 0);
    EXPECT_EQ(b.Grid("Balance")[1][4], -9999);
    EXPECT_EQ(b.Grid("groundwater_distance")[1][4], -9999);
}

TEST(UnsatzonTracers, StorageStackReadBackNeedsOneLevelPerLayer) {
    // readgrid 1 reads the tracer storages back from their stack files: a stack of another layer
    // count ends the second set-up with 13
    struct Case {
        int levels, code;
    };
    // a stack of the right count passes on to the state block, missing here (64)
    for (const Case c : {Case{10, 64}, Case{9, 13}}) {
        SCOPED_TRACE(c.levels);
        Basin b;
        b.Add("concflux_tracer_1_input", 0);
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "chloride";
        tracers[1].gridext = "stk";
        tracers[1].statext = "txt";
        tracers[1].path = b.dir.path() + "/";
        {
            auto first = MakeOk(b, Section{});
            for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads"}) {
                const int i = b.FindIndex(n);
                first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
            }
            for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"}) {
                const int i = b.FindIndex(n);
                first->WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
            }
            Basin other(3, 4, 2, c.levels, 0.1, {kLoam, kSandyLoam});
            auto o = MakeOk(other, Section{});
            // The file name is made of the first three letters of the tracer, "unsat" and the
            // extension for grids. The water contents of a second basin serve as its data, since
            // only the level count matters.
            o->WriteStackFile(b.dir.file("chlunsat.stk"), other.Stack("theta"), c.levels, 1, 0, 0);
            o->DeleteModule();
            first->DeleteModule();
        }
        Section sec;
        sec.readgrid = "1";
        auto m = MakeOk(b, sec);
        EXPECT_EQ(SecondPhase(b, *m, &tracers), c.code) << b.Console();
        if (c.code == 13)
            EXPECT_NE(b.Console().find("wrong number of levels in stack " + b.dir.file("chlunsat.stk") +
                                       " (there are 9 levels, it must be 10"),
                      std::string::npos)
                << b.Console();
        else
            EXPECT_NEAR(b.Stack("concstor_tracer_1_unsatzon_model")[2][2][3], b.Stack("theta")[2][2][3], 1e-6);
        m->ReleaseTracerStatistics();
        m->DeleteModule();
    }
}

// ---- the step: queues, linear storages, total runoff ----------------------------------------------

namespace {
// Drives whole model steps of a set-up zone: the runoff grids the cell solver would leave are set
// by hand before each sub-step (the solver itself is not part of these tests).
struct Steps {
    Basin& b;
    unsatzonmodellklasse& m;
    int hour = 0;
    using Fill = std::function<void(int r, int c, double& direct, double& inter, double& base)>;
    void Run(const Fill& fill, int subSteps = 1) {
        // The start of the step moves the queues on by one zone, so it must come before runoff is
        // added.
        m.StartStep(0, hour, 1, 1, 2020);
        for (int k = 1; k <= subSteps; ++k) {
            double** d = b.Grid("directflow");
            double** i = b.Grid("interflow");
            double** q = b.Grid("baseflow");
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c)
                    if (d[r][c] != -9999) fill(r, c, d[r][c], i[r][c], q[r][c]);
            // the runoff grids stand for what the cell solver left: the accumulation of the sub-step alone
            if (b.s.HruSwitch) m.CopyHRUStates();
            m.AccumulateRunoff();
        }
        // Empties the first zone into the linear storages and forms the total runoff, so results
        // are read after this call.
        m.FinishStep(0, hour, 1, 1, 2020);
        ++hour;
    }
    void Uniform(double direct, double inter = 0, double base = 0, int subSteps = 1) {
        // The same values in each cell of the model, so the mean of a subbasin equals the value
        // whatever the weights.
        Run([&](int, int, double& d, double& i, double& q) { d = direct, i = inter, q = base; }, subSteps);
    }
};
// Direct runoff in chosen cells and 0 elsewhere. The grids keep their values between steps, so the
// zeros have to be written too.
Steps::Fill Only(std::function<bool(int, int)> where, double direct) {
    return [where, direct](int r, int c, double& d, double& i, double& q) {
        d = where(r, c) ? direct : 0;
        i = q = 0;
    };
}
}  // namespace

TEST(UnsatzonStep, LinearStoragesAgainstTheirClosedForms) {
    // 60-minute steps, one zone per subbasin; kelsqd of subbasin 1 in hours
    struct Case {
        const char* name;
        std::string kelsqd;
        bool bypass;
    };
    for (const Case& c : {Case{"k = 3 dt", "3 3", false}, Case{"k = dt", "1 1", false}, Case{"bypass", "3 3", true}}) {
        SCOPED_TRACE(c.name);
        Basin b;
        Section sec;
        sec.table = "1 2\n" + c.kelsqd + "\n0.5 0.5\n1 1\n50 50\n1 1\n0 0\n";
        auto m = MakeOk(b, sec);
        ASSERT_EQ(SecondPhase(b, *m), 0);
        m->SetLinearStorageBypass(c.bypass);
        Steps st{b, *m};
        const double k = m->GetKelsqd(1);
        // The share of the storage that remains after one step: e^(-60 / 180) is about 0.717 for k
        // = 3 h. A bypassed storage keeps nothing.
        const double h = c.bypass ? 0 : std::exp(-60.0 / k);
        // constant inflow I from an empty storage: I (1 - e^(-t dt / k)) at every step end
        const double I = 2.5;
        for (int t = 1; t <= 6; ++t) {
            st.Uniform(I);
            // QD is the inflow to the storage and so equals the uniform runoff from the first step
            // on.
            EXPECT_NEAR(m->GetQD()[0][1], I, 1e-15);
            // After one step with k = 3 h this is 2.5 x 0.283, about 0.71, and it approaches 2.5
            // as the steps go on.
            const double expect = I * (1 - std::pow(h, t));
            EXPECT_NEAR(m->GetQg()[0][1], expect, 1e-12 * expect) << "step " << t;
            if (c.bypass) {
                EXPECT_EQ(m->GetQg()[0][1], m->GetQD()[0][1]);
            }
        }
    }
    // a unit pulse through a storage of k = dt: 0.632, then x 0.368 per step
    Basin b;
    Section sec;
    sec.table = "1 2\n1 1\n0.5 0.5\n1 1\n50 50\n1 1\n0 0\n";
    auto m = MakeOk(b, sec);
    ASSERT_EQ(SecondPhase(b, *m), 0);
    Steps st{b, *m};
    st.Uniform(1);
    EXPECT_NEAR(m->GetQg()[0][2], 1 - std::exp(-1.0), 1e-15);
    for (int t = 2; t <= 4; ++t) {
        const double before = m->GetQg()[0][2];
        st.Uniform(0);
        // Without new inflow the outflow falls by the same factor in each step, here e^-1 as k
        // equals the step.
        EXPECT_NEAR(m->GetQg()[0][2], before * std::exp(-1.0), 1e-15);
        EXPECT_NEAR(m->GetQg()[0][2] / before, 0.368, 1e-3);
    }
}

TEST(UnsatzonStep, APulseInZoneKLeavesKMinusOneStepsLater) {
    // subbasin 1: cells in zones 1, 2 and 3 (travel times of 1, 2 and 3 steps); a pulse of 3 mm
    // in the zone-3 cells in the first step only; bypassed storages show the queue itself
    for (bool bypass : {false, true}) {
        SCOPED_TRACE(bypass ? "bypass: everything in zone 1" : "queue");
        Basin b;
        TestGrid& ft = b.Add("flow_times", 3600);
        // 7200 s are two steps and 10800 s three. The edges belong to the lower zone, so subbasin
        // 1 has three cells in zone 1, one in zone 2 and two in zone 3.
        ft.get()[2][1] = 7200;
        ft.get()[3][1] = 10800;
        ft.get()[3][3] = 10800;
        auto m = MakeOk(b, Section{});
        ASSERT_EQ(SecondPhase(b, *m), 0);
        // Set after the queues exist. The zones stay as they are, only the runoff is entered in
        // zone 1 whatever the cell's zone.
        m->SetLinearStorageBypass(bypass);
        ASSERT_EQ(m->MaxZeit()[1], 3);
        Steps st{b, *m};
        // subbasin 1 holds 6 cells of weight 1, two of them in zone 3
        auto zone3 = [&](int r, int c) { return ft.get()[r][c] == 3; };
        std::vector<double> qd;
        st.Run(Only(zone3, 3));
        qd.push_back(m->GetQD()[0][1]);
        for (int t = 2; t <= 4; ++t) {
            st.Run(Only(zone3, 0));
            qd.push_back(m->GetQD()[0][1]);
        }
        // Two of six cells with 3 mm make 1 mm over the subbasin. In zone 3 it needs two shifts
        // and leaves in the third step; with the bypass it leaves at once.
        const std::vector<double> expect = bypass ? std::vector<double>{1, 0, 0, 0} : std::vector<double>{0, 0, 1, 0};
        for (std::size_t t = 0; t < 4; ++t) EXPECT_NEAR(qd[t], expect[t], 1e-15) << "step " << t + 1;
    }
}

TEST(UnsatzonStep, SubbasinBalanceOverStepsWithZonesAndStorages) {
    // sum of inflow = sum of Qg + queue content + h/(1-h) QDd + h/(1-h) QIi, per subbasin, with
    // uneven weights, three zones and both storages
    Basin b;
    TestGrid& ft = b.Add("flow_times", 3000);
    ft.get()[2][1] = 7000;
    ft.get()[3][2] = 9000;
    ft.get()[2][4] = 5000;
    TestGrid& w = *b.grids[2];
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) w.get()[r][c] = 0.4 + 0.3 * r + 0.05 * c;
    Section sec;
    sec.table = "1 2\n2 5\n3 0.7\n1 1\n50 50\n1 1\n0 0\n";
    auto m = MakeOk(b, sec);
    ASSERT_EQ(SecondPhase(b, *m), 0);
    Steps st{b, *m};
    double weight[3] = {0, 0, 0}, inflow[3] = {0, 0, 0}, out[3] = {0, 0, 0};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (b.zones->get()[r][c] != -9999) weight[static_cast<int>(b.zones->get()[r][c])] += w.get()[r][c];
    for (int t = 1; t <= 9; ++t) {
        auto fill = [&](int r, int c, double& d, double& i, double& q) {
            // Direct runoff ends after five of nine steps, while interflow goes on so that its
            // queue still holds water at the end.
            d = t <= 5 ? 0.3 * r + 0.1 * c + t : 0;
            i = 0.2 * c + 0.01 * t;
            q = 0.05 * r;
            // Summed as the cells are filled, so the inflow is known independently of the model's
            // own sums.
            inflow[static_cast<int>(b.zones->get()[r][c])] += w.get()[r][c] * (d + i + q);
        };
        st.Run(fill);
        for (int s = 1; s <= 2; ++s) out[s] += m->GetQg()[0][s];
    }
    for (int s = 1; s <= 2; ++s) {
        double queued = 0;
        // Starts at zone 2, since the water of zone 1 has left with the last step and is already
        // counted in the outflow.
        for (std::size_t k = 2; k < m->QueueQD(0, s).size(); ++k)
            queued += (m->QueueQD(0, s)[k].sx + m->QueueQI(0, s)[k].sx) / weight[s];
        const double hd = std::exp(-60.0 / m->GetKelsqd(s)), hi = std::exp(-60.0 / m->GetKelsqi(s));
        // The content of a linear storage follows from its last outflow: with a share h remaining,
        // h / (1 - h) times that outflow is still inside.
        const double stored = hd / (1 - hd) * m->GetQDd()[0][s] + hi / (1 - hi) * m->GetQIi()[0][s];
        EXPECT_NEAR(inflow[s] / weight[s], out[s] + queued + stored, 1e-12 * inflow[s] / weight[s]) << "subbasin " << s;
        // Makes sure that the queue takes part in the balance and the test does not pass with
        // empty queues.
        EXPECT_GT(queued, 0);
    }
}

TEST(UnsatzonStep, AccumulationEdgeCases) {
    struct Case {
        const char* name;
        int rows, cols, zones;
        // -1 means that no ice grid is registered at all, which is different from a grid with
        // shares of 0.
        double fraction[2];  // glacier fraction of the first two cells of row 1 (no grid: -1)
        bool flowTimes, bypass;
        int subSteps;
        double direct[2];  // direct runoff of those cells per sub-step (the others: 0)
        // The mean over the two cells of weight 1: half covered gives (0.5 x 2 + 2) / 2 = 1.5,
        // three sub-steps give 3 x (1 + 2) / 2 = 4.5. With flow times the second cell is in zone
        // 2, so only 1 / 2 = 0.5 arrives.
        double qd1;        // QD of subbasin 1 after one step
    };
    const std::vector<Case> cases = {
        // a one-zone subbasin of two cells of equal weight, one fully glacierized, the other
        // yielding 2 mm: QD is 1 mm
        {"two cells, one glacierized", 1, 3, 1, {1.0, 0.0}, false, false, 1, {5, 2}, 1.0},
        {"fractions clamped to [0, 1]", 1, 3, 1, {1.5, -0.5}, false, false, 1, {5, 2}, 1.0},
        {"half glacierized", 1, 3, 1, {0.5, 0.0}, false, false, 1, {2, 2}, 1.5},
        {"three sub-steps count three times", 1, 3, 1, {-1, -1}, false, false, 3, {1, 2}, 4.5},
        {"flow times bypassed: all in zone 1", 1, 3, 1, {-1, -1}, true, true, 1, {1, 2}, 1.5},
        {"flow times: the second cell waits in zone 2", 1, 3, 1, {-1, -1}, true, false, 1, {1, 2}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b(c.rows, c.cols, c.zones);
        if (c.fraction[0] != -1) {
            TestGrid& ice = b.Add("ice_firn", 0);
            ice.get()[1][1] = c.fraction[0];
            ice.get()[1][2] = c.fraction[1];
        }
        if (c.flowTimes) {
            TestGrid& ft = b.Add("flow_times", 60);
            // 4000 s are more than one step of 3600 s and put the second cell in zone 2.
            ft.get()[1][2] = 4000;
        }
        auto m = MakeOk(b, Section{});
        // Has to agree with the number of sub-steps that are run below, as the prefilled weights
        // are based on it.
        m->SetSubStepCount(c.subSteps);
        ASSERT_EQ(SecondPhase(b, *m), 0);
        m->SetLinearStorageBypass(c.bypass);
        Steps st{b, *m};
        st.Run(
            [&](int r, int col, double& d, double& i, double& q) {
                d = r == 1 && col <= 2 ? c.direct[col - 1] : 0;
                i = q = 0;
            },
            c.subSteps);
        EXPECT_NEAR(m->GetQD()[0][1], c.qd1, 1e-14);
        // the glacierized share counts with its weight in every sub-step, never with runoff
        const auto& z1 = m->QueueQD(0, 1)[1];
        // The covered part of a cell must stay in the divisor. If its weight were left out, the
        // runoff of the other cells would be spread over too small an area.
        EXPECT_NEAR(z1.RelCellSum, 2.0 * c.subSteps, 1e-14);
    }
}

TEST(UnsatzonStep, QueueShiftAndTheOneZoneSubbasin) {
    Basin b;
    TestGrid& ft = b.Add("flow_times", 60);
    // Gives one subbasin a queue to shift and leaves the other with a single zone, where there is
    // no next zone to take from.
    ft.get()[2][1] = 4000;  // subbasin 1 gets two zones, subbasin 2 one
    auto m = MakeOk(b, Section{});
    ASSERT_EQ(SecondPhase(b, *m), 0);
    Steps st{b, *m};
    st.Uniform(1);
    ASSERT_EQ(m->MaxZeit()[2], 1);
    // Both queues must hold water before the shift, else the zeros found below would prove
    // nothing.
    EXPECT_GT(m->QueueQD(0, 2)[1].sx, 0);
    EXPECT_GT(m->QueueQD(0, 1)[2].sx, 0);
    // Only the start of a step is called, so what is seen is the shift alone, without new runoff.
    m->StartStep(0, 5, 1, 1, 2020);
    const auto& only = m->QueueQD(0, 2)[1];
    EXPECT_EQ(only.n + only.sx + only.RelCellSum, 0);  // maxzeit 1: cleared
    EXPECT_EQ(only.zonenwert, 1);
    const auto& q = m->QueueQI(0, 1);
    // Nothing moves into the last zone, so it has to be cleared or its water would be counted
    // twice.
    EXPECT_EQ(q[2].n + q[2].sx + q[2].RelCellSum, 0);
    EXPECT_EQ(q[1].RelCellSum, 1);  // the zone-2 cell moved on
    EXPECT_EQ(q[2].zonenwert, 2);   // zone numbers and shares stay
}

TEST(UnsatzonStep, TotalRunoffOfGlacierSubbasinsAndEmptyWeights) {
    // subbasin 1 holds a glacierized cell; the value found in Qg is the snow model's glacier outflow
    struct Case {
        const char* name;
        bool snowSetsOutflow;
        // Subbasin 1 has six cells of which one is fully covered, so 1 mm gives 5 / 6 there.
        // Subbasin 2 has no ice, so the 7 mm found in Qg are replaced in both cases.
        double qg1, qg2;  // with 7 mm found in Qg and 1 mm of direct runoff everywhere (bypass)
    };
    const std::vector<Case> cases = {
        {"snow sets its glacier outflow every step: added", true, 7 + 5.0 / 6, 1},
        {"nobody sets it: replaced", false, 5.0 / 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        TestGrid& ice = b.Add("ice_firn", 0);
        ice.get()[1][1] = 1;
        auto m = MakeOk(b, Section{});
        ASSERT_EQ(SecondPhase(b, *m), 0);
        m->SetLinearStorageBypass(true);
        m->SetGlacierOutflowBySnow(c.snowSetsOutflow);
        Steps st{b, *m};
        for (int t = 1; t <= 3; ++t) {
            // Set anew before each step, as the snow model would do. In the case without it the
            // old value must not build up from step to step.
            m->GetQg()[0][1] = 7;
            m->GetQg()[0][2] = 7;
            st.Uniform(1);
            EXPECT_NEAR(m->GetQg()[0][1], c.qg1, 1e-14) << "step " << t;
            EXPECT_NEAR(m->GetQg()[0][2], c.qg2, 1e-14) << "step " << t;
        }
    }
    // cells of weight 0 only: 0, never NaN
    Basin b;
    TestGrid& w = *b.grids[2];
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (b.zones->get()[r][c] == 2) w.get()[r][c] = 0;
    auto m = MakeOk(b, Section{});
    ASSERT_EQ(SecondPhase(b, *m), 0);
    Steps st{b, *m};
    st.Uniform(1, 1, 1);
    EXPECT_EQ(m->GetQD()[0][2], 0);
    EXPECT_EQ(m->GetQBb()[0][2], 0);
    EXPECT_EQ(m->GetQg()[0][2], 0);
    // The other subbasin still yields runoff, so the zeros do not come from a step that did
    // nothing.
    EXPECT_GT(m->GetQg()[0][1], 0);
}

// A glacier that grows over a cell between two steps covers the soil water of the part it takes: the
// statistic of resized glaciers shows it in the first step the soil sees the new share, although the
// snow model has renewed "GlacierizedCellsOld" before that step.
TEST(UnsatzonStep, SoilWaterCoveredByAGrowingGlacierShowsOnce) {
    Basin b;
    // Current and previous share are made equal, so neither the difference between these two grids
    // nor the first step can produce a value.
    TestGrid& share = b.Add("GlacierizedCells", 0);
    TestGrid& old = b.Add("GlacierizedCellsOld", 0);
    b.Add("GlacierMassBalance", 0);
    share.get()[1][1] = old.get()[1][1] = 0.25;  // zone 1, with five more cells
    Section sec;
    // Code 2001 writes a column per subbasin, which lets the test look at zone 1 alone.
    sec.sb2Stat = "sb2.txt 2001";  // per subbasin
    auto m = MakeOk(b, sec);
    ASSERT_EQ(SecondPhase(b, *m), 0);
    double** sb2 = b.Grid("SB_2_grid");
    ASSERT_NE(sb2, nullptr);
    Steps st{b, *m};
    for (int step = 0; step < 3; ++step) {
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c)
                if (b.zones->get()[r][c] != -9999) sb2[r][c] = 300;
        st.Uniform(0);
        // the annual update at the end of the first step: the glacier takes a quarter more of the cell
        if (step == 0) share.get()[1][1] = old.get()[1][1] = 0.5;
    }
    m->FlushBuffers();
    std::vector<double> zone1;  // the column of zone 1 of every line
    std::istringstream table(testsupport::ReadFile(b.dir.file("sb2_immo.txt")));
    for (std::string line; std::getline(table, line);) {
        // Skips the header lines; the data lines of this run begin with the year.
        if (line.rfind("2020", 0) != 0) continue;
        std::istringstream fields(line);
        double v = 0;
        // Four fields of date and hour come first, so the fifth read is the column of zone 1.
        for (int i = 0; i < 5; ++i) fields >> v;
        zone1.push_back(v);
    }
    ASSERT_EQ(zone1.size(), 3u);
    EXPECT_EQ(zone1[0], 0);
    // A quarter of the cell with 300 mm is newly covered, 75 mm, which is 12.5 mm over the six
    // cells. The sign is negative because the soil loses it.
    EXPECT_NEAR(zone1[1], (0.25 - 0.5) * 300 / 6, 1e-4);  // the cell's weight 1 among six
    EXPECT_EQ(zone1[2], 0);
}

TEST(UnsatzonStep, StatisticLinesAndTheOffModel) {
    // one line per step: Qg reports the storages and the baseflow, GWSTAND the mean of the cells
    Basin b;
    Section sec;
    sec.gwstandStat = "gwstand.txt 1001";
    sec.qgStat = "qg.txt 1001";
    sec.table = "1 2\n1 1\n1 1\n1 1\n50 50\n1 1\n0 0\n";
    auto m = MakeOk(b, sec);
    ASSERT_EQ(SecondPhase(b, *m), 0);
    double** dist = b.Grid("groundwater_distance");
    Steps st{b, *m};
    st.Run([&](int r, int c, double& d, double& i, double& q) {
        d = 1;
        i = 0;
        q = 0.5;
        // The depth grows with the row: three cells at -0.5, four at -1 and four at -1.5 make
        // -11.5 / 11 = -1.04545.
        dist[r][c] = -0.5 * r;
    });
    // The lines are buffered, so the files are complete only after this call.
    m->FlushBuffers();
    const std::string qg = testsupport::ReadFile(b.dir.file("qg.txt"));
    // The storage with k of one step lets 1 - e^-1 of the 1 mm out and the baseflow is added
    // without delay, about 1.132 in all.
    const double expect = (1 - std::exp(-1.0)) + 0.5;
    char line[256];
    std::snprintf(line, sizeof line, "2020\t 1\t 1\t 0\t%.6f\n", expect);
    EXPECT_NE(qg.find(line), std::string::npos) << qg;
    const std::string gw = testsupport::ReadFile(b.dir.file("gwstand.txt"));
    // the area mean: 6 cells of subbasin 1 at -1 m on average, 5 of subbasin 2 at -1.1 m
    EXPECT_NE(gw.find("2020\t 1\t 1\t 0\t-1.04545\n"), std::string::npos) << gw;

    // switched off: nothing happens, nothing is written
    Basin off;
    Section o;
    o.flow = 0;
    auto x = MakeOk(off, o);
    ASSERT_EQ(SecondPhase(off, *x), 0);
    x->StartStep(0, 0, 1, 1, 2020);
    x->Substep(0, 0, 1, 1, 2020);
    // All the calls of a step must do nothing and not fail when the model is off, since the run
    // makes them regardless.
    x->FinishStep(0, 0, 1, 1, 2020);
    x->FlushBuffers();
    EXPECT_EQ(x->GetQg(), nullptr);
    EXPECT_FALSE(testsupport::FileExists(off.dir.file("qg.txt")));
}

TEST(UnsatzonStep, FinishStepBeforeTheSecondSetUpIsCode57) {
    Basin b;
    auto m = MakeOk(b, Section{});
    m->StartStep(0, 0, 1, 1, 2020);
    try {
        m->FinishStep(0, 0, 1, 1, 2020);
        ADD_FAILURE() << "no failure";
    } catch (const ModelError& e) {
        // The start of a step works without the runoff arrays; the end needs them and reports that
        // the second set-up was left out.
        EXPECT_EQ(e.code(), 57);
    }
    EXPECT_NE(b.Console().find("Qg[1] not initialized (may be, tracer module not linked? -> programmers error!)"),
              std::string::npos)
        << b.Console();
}

TEST(UnsatzonStep, ResponseUnitMembersTakeTheirMastersState) {
    struct Case {
        const char* name;
        // Units 1 and 2 are the only ones in the list, so a 3 has no master to copy from.
        double memberId;  // unit of cell (3, 3); units 1 and 2 exist
        bool fails;
    };
    for (const Case& c : {Case{"unit in the list", 2, false}, Case{"unit beyond the list", 3, true}}) {
        SCOPED_TRACE(c.name);
        Basin b;
        std::vector<HruRecord> units(3);
        // Each unit names the cell that is computed for it, the master.
        units[1].id = 1, units[1].row = 1, units[1].column = 1;
        units[2].id = 2, units[2].row = 2, units[2].column = 2;
        TestGrid& ids = b.Add("HydrologicResponseUnits", 1);
        TestGrid& masters = b.Add("MasterHydrologicResponseUnits", -9999);
        // The master grid marks these two cells and is nodata elsewhere, so the others are members
        // that take over results.
        masters.get()[1][1] = 1;
        masters.get()[2][2] = 2;
        ids.get()[2][2] = 2;
        ids.get()[3][3] = c.memberId;
        b.s.HruSwitch = 1;
        b.s.HruData = &units;
        auto m = MakeOk(b, Section{});
        ASSERT_EQ(SecondPhase(b, *m), 0);
        // Different grids are set at the two masters, so a member copying from the wrong one gets
        // a 0 where a value belongs, or the reverse.
        b.Grid("directflow")[2][2] = 4;
        b.Grid("interflow")[1][1] = 3;
        b.Stack("theta")[2][2][5] = 0.25;
        if (c.fails) {
            EXPECT_THROW(m->CopyHRUStates(), ModelError);
            EXPECT_NE(b.Console().find("hydrologic response unit 3 of cell (row 3, column 3) is not in the list"),
                      std::string::npos)
                << b.Console();
            // every other member was copied before the run ends
            EXPECT_EQ(b.Grid("interflow")[3][1], 3);
            continue;
        }
        m->CopyHRUStates();
        EXPECT_EQ(b.Grid("directflow")[3][3], 4);
        // The soil columns are copied along with the runoff grids, layer by layer.
        EXPECT_EQ(b.Stack("theta")[3][3][5], 0.25);
        EXPECT_EQ(b.Grid("interflow")[3][3], 0);  // not the other unit's
        EXPECT_EQ(b.Grid("interflow")[2][1], 3);
        EXPECT_EQ(b.Grid("directflow")[2][2], 4);  // masters keep their own
    }
}

TEST(UnsatzonStep, TracerConcentrationsTravelWithTheRunoff) {
    // two cells with 1 and 3 mm of direct runoff: an evaporating tracer's concentrations 2 and 4
    // (per water) and a non-evaporating tracer's amounts 2 and 12 both mix to 3.5 in QD; a storage
    // of k = dt mixes the first step's outflow alone, so QDd carries the same concentration
    Basin b(1, 3, 1, 6, 0.1, {kLoam});
    std::vector<TracerInfo> tracers(3);
    for (int t = 1; t <= 2; ++t) {
        TracerInfo& x = tracers[static_cast<std::size_t>(t)];
        x.name = t == 1 ? "eva" : "cl";
        x.evaporating = t == 1;
        x.statext = "txt";
        x.gridext = "asc";
        x.path = b.dir.path() + "/";
        b.Add("concflux_tracer_" + std::to_string(t) + "_input", 0);
    }
    Section sec;
    sec.table = "1\n1\n1\n1\n50\n1\n0\n";
    auto m = MakeOk(b, sec);
    ASSERT_EQ(SecondPhase(b, *m, &tracers), 0) << b.Console();
    // Beside the runoff grid stands one grid per tracer: concentrations for the evaporating
    // tracer, amounts for the other.
    double** eva = b.Grid("_CONC_QD_1_");
    double** cl = b.Grid("_CONC_QD_2_");
    eva[1][1] = 2, eva[1][2] = 4;
    // 2 / 1 and 12 / 3 are the concentrations 2 and 4, the same as for the first tracer, so the
    // two ways of storing must lead to one result.
    cl[1][1] = 2, cl[1][2] = 12;
    Steps st{b, *m};
    st.Run([](int, int c, double& d, double& i, double& q) {
        d = c == 1 ? 1 : 3;
        i = q = 0;
    });
    EXPECT_NEAR(m->GetQD()[0][1], 2, 1e-15);
    // Weighted by water: (2 x 1 + 4 x 3) / (1 + 3) = 3.5. A plain mean of the cells would give 3.
    EXPECT_NEAR(m->GetQD()[1][1], 3.5, 1e-14);
    EXPECT_NEAR(m->GetQD()[2][1], 3.5, 1e-14);
    EXPECT_NEAR(m->GetQDd()[1][1], 3.5, 1e-14);
    EXPECT_EQ(m->GetQI()[1][1], 0);  // no interflow: no concentration, never NaN
    EXPECT_EQ(m->GetQIi()[2][1], 0);
    m->ReleaseTracerStatistics();
}

// ---- state-file block and control point -------------------------------------------------------------

namespace {
// The grids and stacks that a restart at read control 1 reads besides the block.
void WriteStateGrids(Basin& b, unsatzonmodellklasse& a) {
    // To be called while the first model still holds its grids. The state block with the queues is
    // written separately by WriteStorageFile.
    for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads"}) {
        const int i = b.FindIndex(n);
        a.WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
    }
    for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"}) {
        const int i = b.FindIndex(n);
        a.WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
    }
}
}  // namespace

TEST(UnsatzonStateFile, RestartLoadsTheQueuesAndChecksTheParameters) {
    Basin b;
    Section first;
    first.table = "1 2\n3 3\n0.5 0.5\n1.0 1.0\n50 50\n1 1\n0 0\n";
    b.Add("flow_times", 0);
    double** ft = b.Grid("flow_times");
    // the set-up turns the travel times into zone numbers in place: a new run starts from the file's
    auto travelTimes = [&] {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) ft[r][c] = 3600.0 * (c - 1);
    };
    travelTimes();
    auto a = MakeOk(b, first);
    ASSERT_EQ(SecondPhase(b, *a), 0) << b.Console();
    WriteStateGrids(b, *a);
    a->WriteStorageFile(false);
    std::vector<std::vector<FlowTimeZoneRecord>> queues;
    // Copies of the queues, as the originals are freed with the model.
    for (int s = 1; s <= 2; ++s) queues.push_back(a->QueueQD(0, s));
    const std::string text = testsupport::ReadFile(b.dir.file("storage.ftz_0"));
    ASSERT_EQ(text.rfind("[unsatzon_model]\n2 (number of subasins)\n", 0), 0u) << text;
    a->ReleaseTracerStatistics();
    a->DeleteModule();
    a.reset();

    struct Case {
        const char* name;
        std::string table;     // the subbasin table of the second run
        std::string storage;   // its state file
        int code;
        const char* entry;
    };
    // Parameters that differ from the stored ones by 5e-6 of their value pass, those by 2e-3 are
    // refused with 71: the queues and storages in the file were built with the old values.
    const Case cases[] = {
        {"same parameters", first.table, "storage.ftz", 0, ""},
        {"kelsqd 3.000015 h against 3 h", "1 2\n3.000015 3\n0.5 0.5\n1.0 1.0\n50 50\n1 1\n0 0\n", "storage.ftz", 0, ""},
        {"kelsqi 0.501 h against 0.5 h", "1 2\n3 3\n0.5 0.501\n1.0 1.0\n50 50\n1 1\n0 0\n", "storage.ftz", 71,
         "error in storage file content reading kelsqi:"},
        {"no state file", first.table, "other.ftz", 64, "error opening storage content file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section sec;
        sec.table = c.table;
        sec.readgrid = "1";
        sec.storage = c.storage;
        // The run before has left zone numbers in the grid. Taken as seconds they would all fall
        // into zone 1.
        travelTimes();
        auto m = MakeOk(b, sec);
        EXPECT_EQ(SecondPhase(b, *m), c.code);
        if (*c.entry) {
            EXPECT_NE(b.Console().find(c.entry), std::string::npos) << b.Console();
        }
        EXPECT_EQ(b.Console().find("no state block is read"), std::string::npos);
        // Only a restart that succeeded has queues to compare. They must come back exactly, as the
        // run is to go on from them without a difference.
        if (c.code == 0)
            for (int s = 1; s <= 2; ++s) {
                const auto& q = m->QueueQD(0, s);
                ASSERT_EQ(q.size(), queues[static_cast<std::size_t>(s - 1)].size());
                for (std::size_t k = 1; k < q.size(); ++k) {
                    EXPECT_EQ(q[k].n, queues[static_cast<std::size_t>(s - 1)][k].n);
                    EXPECT_EQ(q[k].RelCellSum, queues[static_cast<std::size_t>(s - 1)][k].RelCellSum);
                }
            }
        m->ReleaseTracerStatistics();
        m->DeleteModule();
    }
}

// A kelsqlat of 0 (its reciprocal held as the largest double) and one below 0 (held as 0): the block a
// run writes reads back with the same table, and still tells them from another kelsqlat.
TEST(UnsatzonStateFile, AKelsqlatOf0ReadsBack) {
    Basin b;
    Section first;
    // The fifth row holds 0 and -3, which are stored as the largest double and as 0; the first
    // element of the vector is the unused index.
    first.table = "1 2\n3 3\n0.5 0.5\n1.0 1.0\n0 -3\n1 1\n0 0\n";
    auto a = MakeOk(b, first);
    ASSERT_EQ(SecondPhase(b, *a), 0) << b.Console();
    WriteStateGrids(b, *a);
    const std::vector<double> stored = a->Config().subbasins.kelsqlat;
    EXPECT_EQ(stored, (std::vector<double>{0, uz::kReciprocalOfNoLength, 0}));
    // Such a large number must survive being written as text and read back without becoming
    // infinite or failing the comparison.
    a->WriteStorageFile(false);
    a->ReleaseTracerStatistics();
    a->DeleteModule();
    a.reset();
    struct Case {
        const char* name;
        std::string table;
        int code;
    };
    // The last two cases change one of the special values each, which must still be told apart
    // from the stored one.
    for (const Case& c : {Case{"the same table", first.table, 0},
                          Case{"kelsqlat 50 against 0", "1 2\n3 3\n0.5 0.5\n1.0 1.0\n50 -3\n1 1\n0 0\n", 71},
                          Case{"kelsqlat 0 against below 0", "1 2\n3 3\n0.5 0.5\n1.0 1.0\n0 0\n1 1\n0 0\n", 71}}) {
        SCOPED_TRACE(c.name);
        Section sec;
        sec.table = c.table;
        sec.readgrid = "1";
        auto m = MakeOk(b, sec);
        EXPECT_EQ(SecondPhase(b, *m), c.code) << b.Console();
        if (c.code == 0) {
            EXPECT_EQ(m->Config().subbasins.kelsqlat, stored);
        } else {
            EXPECT_NE(b.Console().find("error in storage file content reading kelsqlat:"), std::string::npos)
                << b.Console();
        }
        m->ReleaseTracerStatistics();
        m->DeleteModule();
    }
}

TEST(UnsatzonStateFile, LakeColumnsTheSetUpSaturatesContinueFromTheStateFile) {
    // a lake cell's column as a run leaves it: its top layer a bit below saturation (the solver's last
    // bit), the table a little below the surface
    Basin b;
    b.Add("max_ponding_storage", 2.0);
    TestGrid& lakes = b.Add("lake_codes", -9999);
    // Code 0 is a lake as well, so this grid has two lake cells.
    lakes.get()[2][2] = 0;
    lakes.get()[3][3] = 1;  // dry: not saturated again at the restart
    Section sec;
    sec.pond = "1";
    const std::string lakeSection = "[lake_model]\n1\n1\n";
    auto first = MakeOk(b, sec, lakeSection);
    ASSERT_EQ(SecondPhase(b, *first), 0) << b.Console();
    double*** theta = b.Stack("theta");
    // So close to the porosity that the stack file may not keep the difference; the state block
    // has to carry it.
    const double top = kSandyLoam.thetaS - 2e-15;
    theta[2][2][1] = top;
    theta[3][3][1] = 0.3;
    b.Grid("groundwater_distance")[2][2] = 1e-3;
    // Table and level differ from what the set-up would give a lake cell, 0 and layer 1, so it can
    // be seen whether the stored column was used.
    b.Grid("groundwater_level")[2][2] = 2;
    // Water on the first lake cell makes the restart treat and saturate it, after which the stored
    // column has to replace the result.
    b.Grid("ponding_storage")[2][2] = 1500;
    b.Grid("ponding_storage")[3][3] = 0;
    for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads"}) {
        const int i = b.FindIndex(n);
        first->WriteStackFile(*b.registry[i].FileName, b.registry[i].Stack, 10, 1, 0, 0);
    }
    for (const char* n : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow",
                          "ponding_storage"}) {
        const int i = b.FindIndex(n);
        first->WriteGridFile(*b.registry[i].FileName, b.registry[i].Grid, 1, 0, 0);
    }
    first->WriteStorageFile(false);
    const std::string text = testsupport::ReadFile(b.dir.file("storage.ftz_0"));
    EXPECT_NE(text.find("\n2 9 (lake cells and soil layers: row, column, theta of layers 1..9, groundwater "
                        "distance and level)\n2 2 "),
              std::string::npos)
        << text;
    first->ReleaseTracerStatistics();
    first->DeleteModule();
    first.reset();

    struct Case {
        const char* name;
        // Changes the text of a good state file in one place; the identity leaves it alone.
        std::function<std::string(const std::string&)> file;
        bool continues;
        int code;
        const char* entry = "";
    };
    auto withoutLakes = [](const std::string& s) {
        const std::size_t at = s.find("2 9 (lake cells");
        return s.substr(0, at) + "\n";
    };
    // the line of the cell at "row col " replaced by "cell" followed by values
    auto cellLine = [](const char* at, const std::string& cell, std::vector<std::string> values) {
        // Takes the line apart at its blanks, writes cell in place of row and column, and
        // exchanges the values given. An empty string keeps the old one, so a single layer can be
        // changed: {"", "", "-0.5"} sets layer 3.
        return [at, cell, values](const std::string& s) {
            // The search starts behind the header of the lake cells, because the same digits may
            // begin a line of the queues above it.
            const std::size_t b = s.find(std::string("\n") + at, s.find("(lake cells")) + 1;
            const std::size_t e = s.find('\n', b);
            std::istringstream old(s.substr(b, e - b));
            std::vector<std::string> words{std::istream_iterator<std::string>(old), {}};
            std::string line = cell;
            for (std::size_t k = 2; k < words.size(); ++k)
                line += " " + (k - 2 < values.size() && !values[k - 2].empty() ? values[k - 2] : words[k]);
            return s.substr(0, b) + line + s.substr(e);
        };
    };
    const std::vector<std::string> nine(9, "2");
    auto count = [](const char* n) {
        return [n](const std::string& s) {
            std::string o = s;
            // Changes the first number only, the count of the cells; the 9 for the layers stays.
            return o.replace(o.find("2 9 (lake"), 1, n);
        };
    };
    // Values are refused when they leave [0, 1] or exceed the porosity of their soil by more than
    // 1e-9; 0.4100000005 exceeds 0.41 by 5e-10 and passes. Position and count are checked as well,
    // so each line belongs to exactly one lake cell.
    const std::vector<Case> cases = {
        {"the block carries the columns", [](const std::string& s) { return s; }, true, 0},
        {"a block written before it carried them", withoutLakes, false, 0},
        {"other soil layers",
         [](const std::string& s) {
             std::string o = s;
             return o.replace(o.find("2 9 (lake"), 3, "2 8");
         },
         false, 71},
        {"a column cut short",
         [](const std::string& s) {
             // Starts behind row and column and cuts after the first water content, so the line
             // ends in the middle of the column.
             const std::size_t line = s.find('\n', s.find("(lake cells")) + 1;
             return s.substr(0, s.find(' ', line + 4)) + "\n";
         },
         false, 71},
        // columns that would create water or draw it from the lake
        {"theta 2 in every layer", cellLine("2 2 ", "2 2", nine), false, 71,
         "block [unsatzon_model], line 23, the cell at row 2, column 2: lake cell theta = 2 is outside its range "
         "[0, 1]"},
        {"theta -0.5 in layer 3", cellLine("3 3 ", "3 3", {"", "", "-0.5"}), false, 71,
         "the cell at row 3, column 3: lake cell theta = -0.5 is outside its range [0, 1]"},
        {"theta above the porosity in layer 3", cellLine("3 3 ", "3 3", {"", "", "0.6"}), false, 71,
         "the cell at row 3, column 3 holds theta 0.6 in layer 3, outside [0, 0.430000001] (the porosity of its soil "
         "+ 1e-9)\nin the block [unsatzon_model] of the storage content file "},
        {"theta a trace above the porosity", cellLine("2 2 ", "2 2", {"0.4100000005"}), true, 0},
        {"a land cell", cellLine("3 3 ", "2 3", {}), false, 71,
         "the cell at row 2, column 3 is no lake cell of the grid \"lake_codes\""},
        {"a cell outside the grid", cellLine("3 3 ", "4 3", {}), false, 71,
         "the cell at row 4, column 3 lies outside the grid of 3 rows and 4 columns"},
        {"a cell given twice", cellLine("3 3 ", "2 2", {}), false, 71, "the cell at row 2, column 2 is given twice"},
        {"a count above the lake cells of the grid", count("3"), false, 71,
         "the block holds 3 lake cells, the grid \"lake_codes\" 2"},
        {"a count below the lines that follow", count("1"), false, 71,
         "the count of 1 lake cells is followed by further lines of lake cells"},
        {"a line missing", [](const std::string& s) {
             const std::size_t b = s.find("\n3 3 ", s.find("(lake cells"));
             return s.substr(0, b) + s.substr(s.find('\n', b + 1));
         },
         false, 71, "the count of 2 lake cells is followed by only 1 of their lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the model reads it.
        std::ofstream(b.dir.file("storage.ftz_0")) << c.file(text);
        sec.readgrid = "1";
        auto m = MakeOk(b, sec, lakeSection);
        EXPECT_EQ(SecondPhase(b, *m), c.code) << b.Console();
        EXPECT_NE(b.Console().find(c.entry), std::string::npos) << b.Console();
        // The stack of the new model; the earlier address was released with the model before.
        theta = b.Stack("theta");
        if (c.code == 0) {
            // Holds for the one case that continues from a changed file, the trace above the
            // porosity. That value must be kept and not cut to the porosity.
            if (c.continues && c.file(text) != text) {
                EXPECT_EQ(theta[2][2][1], 0.4100000005);
            } else {
                EXPECT_EQ(theta[2][2][1], c.continues ? top : kSandyLoam.thetaS);
            }
            // Without a stored column the cell stays as the set-up made it, with the table at the
            // surface and in layer 1.
            EXPECT_EQ(b.Grid("groundwater_distance")[2][2], c.continues ? 1e-3 : 0);
            EXPECT_EQ(b.Grid("groundwater_level")[2][2], c.continues ? 2 : 1);
            for (int l = 2; l <= 9; ++l) EXPECT_EQ(theta[2][2][l], kSandyLoam.thetaS);
            EXPECT_EQ(theta[3][3][1], 0.3);  // read from its grid, never saturated
        }
        m->ReleaseTracerStatistics();
        m->DeleteModule();
    }
}

TEST(UnsatzonControlPoint, FilesBuffersWrittenWhenFullAndFlushed) {
    Basin b(3, 4, 2, 10, 0.1, {kLoam});
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "chloride";
    tracers[1].statext = "txt";
    tracers[1].gridext = "asc";
    tracers[1].soilini = 2;
    tracers[1].gwini = 2;
    tracers[1].path = b.dir.path() + "/";
    b.Add("concflux_tracer_1_input", 0);
    Section sec;
    // Cell (2, 3) lies inside the basin, so its files and buffers are made.
    sec.control = "2 3";
    auto m = MakeOk(b, sec);
    ASSERT_TRUE(m->ControlPointHere());
    ASSERT_EQ(SecondPhase(b, *m, &tracers), 0) << b.Console();
    const std::string tracerFile = b.dir.file("chlpoint.txt");
    EXPECT_EQ(testsupport::ReadFile(tracerFile).rfind("YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (chloride) [2][3][1]\t", 0), 0u);
    auto lines = [&](const std::string& file) {
        const std::string t = testsupport::ReadFile(b.dir.file(file));
        // The header has one line feed of its own, hence the one less.
        return static_cast<int64_t>(std::count(t.begin(), t.end(), '\n')) - 1;  // without the header
    };
    // the other-data buffer (25 values) fills before the etr and interflow buffers (11 values): each
    // is written the moment it is full, none loses a record
    const int64_t otherCap = m->PointBuffer(unsatzonmodellklasse::kPointOther)->capacity;
    const int64_t layerCap = m->PointBuffer(unsatzonmodellklasse::kPointEtr)->capacity;
    // The loops below count on these capacities; when a buffer's size changes, this stops the test
    // here and not in the line counts further down.
    ASSERT_EQ(otherCap, 9039);
    ASSERT_EQ(layerCap, 17476);
    std::vector<double> etr(11, 0.25), inter(11, 0.5);
    // One record more than the buffer holds: the full one is written out and the last stays
    // behind, so fill is 1.
    for (int64_t i = 1; i <= otherCap + 1; ++i)
        m->AddCellSeriesRecords({2000, 1, 1, 1, 0}, 1.5, etr.data(), inter.data());
    EXPECT_EQ(lines("other.txt"), otherCap);
    EXPECT_EQ(m->PointBuffer(unsatzonmodellklasse::kPointOther)->fill, 1);
    // The same number of records does not fill this larger buffer, so nothing but the header is in
    // its file yet.
    EXPECT_EQ(lines("etr.txt"), 0);
    // an other-data line: grids of the cell, the infiltration handed in, nodata for a missing grid
    const std::string other = testsupport::ReadFile(b.dir.file("other.txt"));
    const std::string line = other.substr(other.find('\n') + 1, other.find('\n', other.find('\n') + 1) - other.find('\n') - 1);
    // Four date fields and 24 values make 28 columns and 27 tabs. A column that is added or lost
    // shifts all those behind it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4 + 6 + 18 - 1) << line;
    EXPECT_NE(line.find("\t1.5\t"), std::string::npos) << line;

    double*** theta = b.Stack("theta");
    for (int64_t i = 1; i <= layerCap; ++i) m->AddSubStepSeriesRecords({2000, 1, 1, 2, 0});
    // Filled exactly to the end: the buffer is written with the last record and not only when the
    // next one arrives, so fill is 0 afterwards.
    EXPECT_EQ(lines("theta.txt"), layerCap);
    EXPECT_EQ(lines("chlpoint.txt"), layerCap);
    EXPECT_EQ(m->PointBuffer(unsatzonmodellklasse::kPointTheta)->fill, 0);
    m->AddSubStepSeriesRecords({2000, 1, 1, 3, 0});
    // Writes what is left in all buffers, however few records they hold.
    m->FlushControlPointBuffers();
    EXPECT_EQ(lines("theta.txt"), layerCap + 1);
    EXPECT_EQ(lines("other.txt"), otherCap + 1);
    EXPECT_EQ(lines("etr.txt"), otherCap + 1);
    EXPECT_EQ(lines("interflow.txt"), otherCap + 1);
    // the tracer line holds the concentration (amount / water) of each layer: 2
    const std::string conc = testsupport::ReadFile(tracerFile);
    // The search starts before the final line feed, which would otherwise be found itself and give
    // an empty line.
    const std::string last = conc.substr(conc.rfind('\n', conc.size() - 2) + 1);
    EXPECT_EQ(last, "2000\t1\t1\t3\t2\t2\t2\t2\t2\t2\t2\t2\t2\t2\n");
    char thetaLine[64];
    std::snprintf(thetaLine, sizeof thetaLine, "2000\t1\t1\t3\t%g\t", theta[2][3][1]);
    EXPECT_NE(testsupport::ReadFile(b.dir.file("theta.txt")).find(thetaLine), std::string::npos);
    m->ReleaseTracerStatistics();
    m->DeleteModule();
}

TEST(UnsatzonControlPoint, OtherProcessesCellsAndUncreatableFiles) {
    {
        Basin b;
        Section sec;
        // The one cell of the grid that is outside the model, so no point is set up and its file
        // stays empty.
        sec.control = "1 4";  // outside the basin
        auto m = MakeOk(b, sec);
        EXPECT_FALSE(m->ControlPointHere());
        EXPECT_FALSE(testsupport::ReadFile(b.dir.file("qbottom.txt")).size());
        m->DeleteModule();
    }
    Basin b;
    Section sec;
    sec.control = "2 2";
    // Lets the opening fail for any user, which a file without write permission would not do for
    // an administrator.
    ASSERT_EQ(mkdir(b.dir.file("theta.txt").c_str(), 0755), 0);  // a directory cannot be opened for writing
    int status = -1;
    auto m = b.Make(sec, status);
    EXPECT_EQ(status, 62);
    EXPECT_NE(b.Console().find("error opening file for soil theta (single point) \n-> check disk space or user rights"),
              std::string::npos);

    // a tracer's file is created by the second set-up: 65
    Basin t;
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "chloride";
    tracers[1].statext = "txt";
    // The directory does not exist, so the file cannot be created. The soil's own files go to the
    // scratch directory and are made without trouble.
    tracers[1].path = t.dir.file("missing/");
    t.Add("concflux_tracer_1_input", 0);
    auto tm = MakeOk(t, sec);
    EXPECT_EQ(SecondPhase(t, *tm, &tracers), 65);
    EXPECT_NE(t.Console().find("error opening tracer concentration file " + t.dir.file("missing/chlpoint.txt")),
              std::string::npos);
}

TEST(UnsatzonFinalize, StateBlockSoilWaterAndLastLinesOnlyWithTheModuleState) {
    // Plays the end of a run both after a good set-up and after one whose module state was
    // cleared.
    for (bool failedInit : {false, true}) {
        SCOPED_TRACE(failedInit);
        Basin b(3, 4, 2, 10, 0.1, {kLoam});
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "chloride";
        tracers[1].statext = "txt";
        tracers[1].gridext = "asc";
        tracers[1].path = b.dir.path() + "/";
        b.Add("concflux_tracer_1_input", 0);
        Section sec;
        sec.control = "2 3";
        auto m = MakeOk(b, sec);
        ASSERT_EQ(SecondPhase(b, *m, &tracers), 0) << b.Console();
        std::vector<double> etr(11, 0.25), inter(11, 0.5);
        // One record for each kind of buffer, so the end of the run has something left to write in
        // each file.
        m->AddCellSeriesRecords({2000, 1, 1, 1, 0}, 1.5, etr.data(), inter.data());
        m->AddSubStepSeriesRecords({2000, 1, 1, 1, 0});
        // channel routing wrote its block first
        b.dir.write("storage.ftz_0", "[routing_model]\n1 (number of subbasins)\n\n");
        // After this the model must not write a state, as it would replace a usable file by one
        // without content.
        if (failedInit) m->ClearModuleState();
        m->Finalize(true);
        const std::string state = testsupport::ReadFile(b.dir.file("storage.ftz_0"));
        const std::string log = testsupport::ReadFile(b.dir.file("modell_0.log"));
        const auto lines = [&](const std::string& file) {
            const std::string t = testsupport::ReadFile(b.dir.file(file));
            return std::count(t.begin(), t.end(), '\n');
        };
        if (failedInit) {
            EXPECT_EQ(state.find("[unsatzon_model]"), std::string::npos);
            EXPECT_EQ(log.find("model-end"), std::string::npos);
            // The headers were written by the set-up; the buffered records are dropped.
            for (const char* f : {"qbottom.txt", "theta.txt", "other.txt", "etr.txt", "interflow.txt", "chlpoint.txt"})
                EXPECT_EQ(lines(f), 1) << f;  // the header alone
        } else {
            EXPECT_EQ(state.rfind("[routing_model]\n1 (number of subbasins)\n\n[unsatzon_model]\n", 0), 0u) << state;
            EXPECT_NE(log.find("(mpi_rank 0) soil water content (control point r=2 c=3) at model-end: "),
                      std::string::npos);
            // nothing moved: the end-of-run means equal those at the start, weighed alike
            const auto mean = [&](const std::string& when) {
                // Takes eight characters, a value below 10 with its six decimals, from the line of
                // the given moment. An absent line gives "missing", which does not pass for a
                // number.
                const std::string key = "mean soil water content for all cells at model-" + when + ": ";
                const std::size_t at = log.find(key);
                return at == std::string::npos ? std::string("missing") : log.substr(at + key.size(), 8);
            };
            EXPECT_EQ(mean("end"), mean("start")) << log;
            for (const char* f : {"qbottom.txt", "theta.txt", "other.txt", "etr.txt", "interflow.txt", "chlpoint.txt"})
                EXPECT_EQ(lines(f), 2) << f;
        }
        // everything released: the registry holds no grid of the model
        EXPECT_EQ(b.FindIndex("theta"), 0);
        EXPECT_EQ(b.FindIndex("concstor_tracer_1_unsatzon_model"), 0);
    }
}

// The first step's start sets the cold-start profile from that step's air, later starts keep the
// profile; a "FreezingDegreeDays" grid already registered carries its sums on, the missing grids are
// made.
TEST(UnsatzonSpinUp, FirstStepStartsTheProfileAndRegisteredSumsGoOn) {
    Basin b;
    TestGrid& air = b.Add("temperature", 5);
    // Sums from an earlier spin-up, 100 degree days, which the model must take over and not set to
    // 0.
    TestGrid& fdd = b.Add("FreezingDegreeDays", 100);
    Section sec;
    sec.after = kHeatOn;
    auto m = MakeOk(b, sec);
    ASSERT_EQ(SecondPhase(b, *m), 0);
    double*** T = b.Stack("Soil_Temperature_Stack");
    const double Tlow = 12.0 - 0.007 * 500;
    // A nodata air temperature would give a profile near -9999 x 0.95 in layer 1, if it were taken
    // for a value.
    air.get()[2][3] = -9999;  // no air temperature: no profile, not one made of nodata
    m->StartStep(0, 0, 1, 1, 2020);
    EXPECT_FALSE(m->SoilTemperatureFlag());
    // 0.05 x 8.5 + 0.95 x 5 = 5.175 in the top layer, whose centre is at 5 % of the depth.
    EXPECT_NEAR(T[2][2][1], 0.05 * Tlow + 0.95 * 5, 1e-12);
    EXPECT_NEAR(T[3][3][1], 0.05 * Tlow + 0.95 * 5, 1e-12);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(T[2][3][k], -9999) << k;
    // A sharp fall of the air temperature at the second step. The start of that step must leave
    // the profile as it is.
    air.get()[2][2] = -20;
    m->StartStep(0, 1, 1, 1, 2020);
    EXPECT_NEAR(T[2][2][1], 0.05 * Tlow + 0.95 * 5, 1e-12);

    // a day of -4 °C in hourly steps adds 4 to the registered sums
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) air.get()[r][c] = -4;
    // A full day is needed, since the degree days are added from the daily mean once the day is
    // complete.
    for (int h = 0; h < 24; ++h) m->PreSpinUpStep(0, h, 2, 1, 2020);
    // The registered grid itself has grown from 100 to 104.
    EXPECT_NEAR(fdd.get()[2][2], 104, 1e-9);
    ASSERT_NE(b.Grid("thawingDegreeDays"), nullptr);
    EXPECT_NEAR(b.Grid("thawingDegreeDays")[2][2], 0, 1e-12);
    m->FinishPreSpinUp();
    EXPECT_EQ(b.Grid("thawingDegreeDays"), nullptr);  // made for the pre-spin-up, released after it
    m->ReleaseTracerStatistics();
    m->DeleteModule();
}
