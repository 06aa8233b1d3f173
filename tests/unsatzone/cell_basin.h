/*
 * Sets up a soil column model in memory instead of through the full set-up. The CellBasin
 * constructor registers input grids by name, fills the settings, parses a soil table it has
 * written itself and moves into the scratch directory. Make then builds the model from a control
 * text such as SectionText returns, and must return 0 before Step, Storage or HydrostaticColumn
 * are used. Tests and model share state through the registry, whose entries point at the arrays
 * themselves, so a value written there is the model's own state.
 */
#pragma once
// A small basin of equal soil columns for the tests of the cell solver, its tracers and dumps: rows x cols
// cells, zones 1 and 2 in a checkerboard, one soil of equal layers, the "[unsatzon_model]" section
// built by SectionText.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tables/tables.h"
#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"
#include "unsatzone/unsatzon.h"

namespace cellbasin {

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

struct Soil {
    const char* name;
    double thetaR, thetaS, alpha, n, ksat;  // alpha in 1/m, ksat in m/s
};
// Carsel and Parrish (1988), Water Resour. Res. 24(5)
inline const Soil kLoam{"loam", 0.078, 0.43, 3.6, 1.56, 2.89e-6};
// Celia, Bouloutas and Zarba (1990), Water Resour. Res. 26(7), test problem 2
inline const Soil kCelia{"celia", 0.102, 0.368, 3.35, 2.0, 9.22e-5};

// Gives the table reader a control file to read from without running a set-up.
struct ReaderObject : modelobject {
    ReaderObject(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

// "[unsatzon_model]" with one subbasin column per zone code 1 and 2, method 3 unless told; no baseflow
// (QB-Red.Faktor 0).
inline std::string SectionText(int method, double minStep, const std::string& extra = "", const std::string& swi = "0") {
    std::string t = "[unsatzon_model]\n1 flow\n60 minutes\n" + std::to_string(method) + " method\n" + swi +
                    " swi\n0 pond\n0 drainage\n0 clay\n1e-8 ksat clay\n3 ini_gw_level\n";
    for (int i = 0; i < 16; ++i) t += "stat" + std::to_string(i) + ".txt 0\n";
    // Grids 3 to 6 carry the .stk ending; each name is followed by its own 0 line.
    for (int i = 0; i < 24; ++i) t += "grid" + std::to_string(i) + (i >= 3 && i <= 6 ? ".stk" : "") + "\n0\n";
    // The row "1 2" lists the zone codes; the six rows after it hold one value per code, in that
    // order.
    t += "0 0 control point\nqbottom.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n"
         "1 2\n3 3\n0.5 0.5\n1.0 1.0\n50 50\n0 0\n0 0\n0 readgrid\nstorage.ftz\n";
    // Only method 3 has these trailing lines, so they are left out for other methods. The 17
    // digits bring minStep back as exactly the same double.
    if (method == 3) {
        char b[64];
        std::snprintf(b, sizeof b, "%.17g minstep\n", minStep);
        t += b;
        t += "substeps.txt 0\nsubsteps.asc\n0\n";
    }
    return t + extra;
}

// A basin of rows x cols cells of one soil of equal layers, zones 1 and 2, all cells valid.
struct CellBasin {
    int rows, cols, layers;
    ScratchDir dir;
    // Must stay declared after dir, which it is constructed from.
    CapturedStream cs{dir};
    GridRegistry registry;
    // Held by pointer so that the grids stay in place when the vector grows; zones, rain and the
    // registry entries point to them.
    std::vector<std::unique_ptr<TestGrid>> grids;
    TestGrid* zones = nullptr;
    TestGrid* rain = nullptr;
    // Codes, records and rows count from 1, so element 0 of this vector, of zoneRecords and of
    // extents is only a filler.
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords;
    std::vector<RowExtent> extents;
    std::vector<SoilTableEntry> soilTable;
    StatisticLinkTable links;
    SubModelSettings s;
    std::string cwd;
    std::unique_ptr<unsatzonmodellklasse> m;

    CellBasin(int rows, int cols, int layers, double thickness, const Soil& soil)
        : rows(rows), cols(cols), layers(layers), zoneRecords(3), extents(static_cast<std::size_t>(rows) + 1,
                                                                             RowExtent{1, cols}) {
        zones = &Add("zones", 1);
        Add("[elevation_model]", 500);
        Add("RelCellArea", 1);
        // Cell (1,1) has the even sum 2 and gets zone 1, cell (1,2) has 3 and gets zone 2.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) zones->get()[r][c] = 1 + (c + r) % 2;
        // From here on a search for "zones" finds nothing; use the member zones or the new name.
        registry[FindIndex("zones")].Name = "zonegrid_soilmodel";
        Add("landuse1", 1);
        Add("root_depth1", 0.25);
        for (const char* n : {"vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                              "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
                              "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                              "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
            Add(n, 0);
        Add("slope_angle", 30);
        Add("soil_types", 1);
        rain = &Add("precipitation", 0);
        zoneRecords[1].zonenwert = 1;
        zoneRecords[2].zonenwert = 2;
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 2,
                                      extents.data(), rows, cols, 100);
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.InputDirectory = dir.path() + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        // One value per parameter is written for the whole profile, whatever the number of layers.
        char line[512];
        std::snprintf(line, sizeof line,
                      "[soil_table]\n1\n1 %s { method = MultipleHorizons; layers = %d; ksat = %.17g; "
                      "theta_sat = %.17g; theta_res = %.17g; alpha = %.17g; Par_n = %.17g; thickness = %.17g; }\n",
                      soil.name, layers, soil.ksat, soil.thetaS, soil.thetaR, soil.alpha, soil.n, thickness);
        ReaderObject reader(cs.ds.get(), dir.write("soil.ctl", line));
        soilTable = teval::tables::ReadSoilTable(reader, 2);
        // The settings keep a pointer to the member, so the table must not be replaced while a
        // model uses it.
        s.SoilTable = &soilTable;
        char buf[4096];
        // The working directory belongs to the whole process, so basins alive together must be
        // destroyed in reverse order of construction. If getcwd fails, "." makes the later return
        // a step to nowhere.
        cwd = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.path().c_str()), 0);  // the solver log goes to the working directory
    }
    ~CellBasin() {
        // The model goes first, while its grids still exist and relative file names still lead to
        // the scratch directory.
        m.reset();
        (void)!chdir(cwd.c_str());
    }
    int FindIndex(const std::string& name) {
        // Slot 0 is skipped, which leaves 0 free to mean not found.
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return i;
        return 0;
    }
    TestGrid& Add(const std::string& name, double value) {
        grids.push_back(std::make_unique<TestGrid>(rows, cols, value));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = grids.back()->get();
        return *grids.back();
    }
    int Make(const std::string& text) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + text);
        // Starts as a failure, so only a constructor that sets 0 counts as success. After another
        // code m is still non-null but not connected. On a second call the new model is
        // constructed before the old one is destroyed.
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(status, s);
        if (status == 0) m->ConnectInfiltrationInput(false);
        return status;
    }
    double** Grid(const std::string& name) {
        const int i = FindIndex(name);
        return i ? registry[i].Grid : nullptr;
    }
    double*** Stack(const std::string& name) {
        // Add fills only Grid, so layered arrays have to be registered by the model; null for an
        // unknown name.
        const int i = FindIndex(name);
        return i ? registry[i].Stack : nullptr;
    }
    const SoilTableEntry& SoilOf() const { return soilTable[1]; }
    void Step() {
        // Every call passes the same hour, 12:00 on 2 May 2020, and drops the accumulated time, so
        // repeated steps move the state on but not the date.
        double acc = 0;
        m->CellLoop(0, 12, 2, 5, 2020, acc, 1);
    }
    // The column of cell (r, c) in mm of water.
    double Storage(int r, int c) {
        double*** t = Stack("theta");
        double sum = 0;
        // Water content times thickness in m, for layers 1 to layers: two layers of 0.1 m at 0.43
        // give 0.086 m, returned as 86 mm.
        for (int j = 1; j <= layers; ++j) sum += t[r][c][j] * soilTable[1].thickness[static_cast<std::size_t>(j)];
        return 1000 * sum;
    }
    std::string Console() const { return cs.console.str(); }
};

// Sets a column in equilibrium with a table at height w (above datum): suction mid - w above it,
// saturated at and below layer g, the heads all at w.
inline void HydrostaticColumn(CellBasin& b, int r, int c, int g, double w) {
    const SoilTableEntry& e = b.SoilOf();
    double* th = b.Stack("theta")[r][c];
    double* hh = b.Stack("hydraulic_heads")[r][c];
    const double* hg = b.Stack("geodetic_heads")[r][c];
    for (int j = 1; j <= b.layers; ++j) {
        // Layer j lies between hg[j - 1] and hg[j], with hg[0] the top of the column.
        const double mid = (hg[j - 1] + hg[j]) / 2;
        // Both tests are needed: a layer above g with its middle at or below w has no suction and
        // is saturated too. With 0.1 m layers from 500 down, g = 3 and w = 499.72, layer 1 has its
        // middle at 499.95 and a suction of 0.23, while layer 3 is saturated although its middle,
        // 499.75, is above w.
        if (j < g && mid > w) {
            th[j] = e.ThetaFromSuction(j, mid - w);
            // Taken back from the stored water content, so head and content agree exactly; it
            // differs from w only by the error of the two conversions.
            hh[j] = mid - e.SuctionFromTheta(j, th[j]);
        } else {
            th[j] = e.theta_sat[static_cast<std::size_t>(j)];
            hh[j] = w;
        }
    }
    // Negative below the surface: a table at 498 under a top at 500 gives -2.
    b.Grid("groundwater_distance")[r][c] = w - hg[0];
}

}  // namespace cellbasin
