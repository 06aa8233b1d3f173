#pragma once
// Surface-routing test basins: the "[SurfaceRoutingModel]" section, a small basin with the grids the
// model binds (terrain, land use, the soil's runoff grids, rivers) and a stand-in for the soil that
// hands every sub-step's surface water to the model through "directflow".
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "lateral/surfrout.h"
#include "setup/tracerini.h"
#include "tables/landuse.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

namespace surfroutbasin {

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

struct Section {
    int flow = 1, minutes = 1, method = 6;
    std::string stat = "2001";  // the four runoff tables: every subbasin, one line per step
    std::string velocityCode = "0", fluxesCode = "0";
    std::string velocityError = "1e-12", velocitySteps = "200", wakeSteps = "10";
    std::string minStep = "10", maxStep = "30";
    std::string readControl = "0";
    std::string concentration = "1";
    std::string storageLine = "storage.txt 2001";  // the optional fifth table ("" for none)
    std::string after;                              // further sections
    std::string Text() const {
        std::string t = "[SurfaceRoutingModel]\n" + std::to_string(flow) + "  flow control parameter for\n" +
                        std::to_string(minutes) + "  time interval for\n" + std::to_string(method) +
                        "  method for flowpath-calculation\n";
        for (const char* n : {"qdsr.txt", "qisr.txt", "qbsr.txt", "qgsr.txt"}) t += std::string(n) + " " + stat + "\n";
        t += "velocity.stk  name of the surface-routing-velocity-stack\n" + velocityCode +
             "  Writegrid for surface-routing-velocity-stack\nfluxes.stk  name of the surface-routing-fluxes-stack\n" +
             fluxesCode + "  Writegrid for surface-routing-fluxes-stack\n0.001  maximum iteration error for A_NL\n" +
             wakeSteps + "  maximum iteration steps for A_NL\n" + velocityError +
             "  maximum iteration error [m/s] for velocity\n" + velocitySteps +
             "  maximum iteration steps for velocity\n" + minStep + "  minimum sub time step\n" + maxStep +
             "  maximum sub time step\n0.01  minimum flow depth\n" + concentration + "  Concentration factor\n" +
             readControl +
             "  read control parameter for storage grids\n";
        if (!storageLine.empty()) t += storageLine + "\n";
        return t + after;
    }
};

// The section with an explicit flowpath method and a tight velocity iteration.
inline Section ExplicitSection(int method) {
    Section s;
    s.method = method;
    s.velocityError = "1e-9";
    s.velocitySteps = "100";
    return s;
}

// A land-use entry read from the table's text with the given surface-routing keys, e.g.
// "SR_cultivation = conserving; SR_ResidCovrg = 0.3 0.3;" (two fix days, 1 and 366).
inline LanduseTableEntry SurfaceLanduse(int code, const std::string& keys) {
    LanduseTableEntry e;
    e.ParseBracedEntry(nullptr,
                       std::to_string(code) +
                           " use { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;"
                           " JulDays = 1 366; Albedo = .2 .2; rsc = 80 80; LAI = 1 1; Z0 = .02 .02; VCF = .5 .5;"
                           " RootDepth = .2 .2; AltDep = 0 0; " +
                           keys + " }",
                       "VariableDayCount");
    return e;
}

// rows x cols cells of size cs, every cell of subbasin code 1 unless the test says otherwise; land
// use 1 of SR_K_ST K everywhere; no rivers unless the test sets "river_depth" and "river_width".
struct Basin {
    int rows, cols;
    double cs;
    ScratchDir dir;
    CapturedStream stream{dir};
    GridRegistry registry;
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zoneRecords;
    std::vector<RowExtent> extents;
    std::vector<LanduseTableEntry> landuseTable;
    StatisticLinkTable links;
    SubModelSettings s;
    int subSteps = 1;
    std::vector<TracerInfo> tracerTable;

    Basin(int rows, int cols, double cs = 10, int subbasins = 1, double K = 10)
        : rows(rows),
          cols(cols),
          cs(cs),
          zoneIndex(static_cast<std::size_t>(subbasins) + 1),
          zoneRecords(static_cast<std::size_t>(subbasins) + 1),
          extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        for (int z = 1; z <= subbasins; ++z) {
            zoneIndex[static_cast<std::size_t>(z)] = z;
            zoneRecords[static_cast<std::size_t>(z)].zonenwert = z;
            zoneRecords[static_cast<std::size_t>(z)].rel = 1.0 / subbasins;
        }
        landuseTable.resize(2);
        landuseTable[1].SR_K_ST = K;
        Add("zones", 1);
        Add("[elevation_model]", 0);
        Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0.5);
        Add("soil_types", 1);
        Add("SurfStorSiltingUp", 0);
        Add("directflow", 0);
        Add("interflow", 0);
        Add("river_depth", -9999);
        Add("river_width", -9999);
        Add("river_links", -9999);
        testsupport::SetBasinSettings(s, stream.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), subbasins,
                                      extents.data(), rows, cols, cs);
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.InputDirectory = dir.path() + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        s.LanduseTable = &landuseTable;
    }
    double** Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<TestGrid>(rows, cols, value);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g->get();
        return g->get();
    }
    double& At(const std::string& name, int r, int c) { return grids.at(name)->get()[r][c]; }
    double** Grid(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Grid;
        return nullptr;
    }
    double*** Stack(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Stack;
        return nullptr;
    }
    // A river cell: depth and width above 0.
    void River(int r, int c) {
        At("river_depth", r, c) = 1;
        At("river_width", r, c) = 2;
        At("river_links", r, c) = 1;
    }
    // tracers 1..n with the grids the soil would register for them
    void Tracers(int n, bool evaporating = false, bool radioactive = false) {
        tracerTable.assign(static_cast<std::size_t>(n) + 1, TracerInfo{});
        for (int t = 1; t <= n; ++t) {
            TracerInfo& i = tracerTable[static_cast<std::size_t>(t)];
            i.name = "T" + std::to_string(t) + "x";
            i.statcode = 2001;
            i.gridcode = 0;
            i.path = "./";
            i.statext = "sta";
            i.gridext = "asc";
            i.evaporating = evaporating;
            i.radioactive = radioactive;
            i.half_time = 10;
            Add("_CONC_QD_" + std::to_string(t) + "_", 0);
            Add("_CONC_QI_" + std::to_string(t) + "_", 0);
        }
        s.TracerCount = n;
        s.TracerTable = &tracerTable;
    }
    std::unique_ptr<surfaceroutingclass> Make(const Section& sec, int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text());
        return std::make_unique<surfaceroutingclass>(status, s, subSteps);
    }
    // Constructed and set up (tracers included); a failure fails the test.
    std::unique_ptr<surfaceroutingclass> MakeOk(const Section& sec = Section()) {
        int status = -1;
        auto m = Make(sec, status);
        EXPECT_EQ(status, 0) << Console();
        if (status != 0) return nullptr;
        int tracerStatus = -1;
        m->InitTracerStatistics(tracerStatus, s.TracerCount, s.TracerTable, s.Links, s.LinkCount);
        EXPECT_EQ(tracerStatus, 0) << Console();
        return m;
    }
    // The soil's part of a sub-step: what the surface holds plus the rain excess (mm) of land cells.
    void Soil(double rainMm) {
        double** d = Grid("directflow");
        double** st = Grid("SurfStorSiltingUp");
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if (At("zones", r, c) == -9999) continue;
                const bool river = At("river_depth", r, c) > 0 && At("river_width", r, c) > 0;
                d[r][c] = st[r][c] + (river ? 0.0 : rainMm);
            }
    }
    // Water of the surface (m3): surface storage of every cell.
    double SurfaceWater() {
        double sum = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (At("zones", r, c) != -9999) sum += At("SurfStorSiltingUp", r, c) / 1000 * cs * cs;
        return sum;
    }
    // Water in "directflow" of the river cells (m3).
    double RiverWater() {
        double sum = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (At("river_depth", r, c) > 0 && At("river_width", r, c) > 0)
                    sum += At("directflow", r, c) / 1000 * cs * cs;
        return sum;
    }
    std::string Console() const { return stream.console.str(); }
};

// Runs a test in a directory of its own (the model writes "modell_0.log" and dump files there).
struct InDirectory {
    explicit InDirectory(const std::string& path) {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) old = buf;
        if (chdir(path.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path;
    }
    ~InDirectory() {
        if (!old.empty() && chdir(old.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old;
    }
    std::string old;
};

}  // namespace surfroutbasin
