#pragma once
// A small basin for the tests of the silting-up model: rows x cols cells whose columns belong to the
// subbasins of a code list in turn, one tilled and one untilled land use, soils with and without
// stones, and the model's section built line by line.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lateral/siltingup.h"
#include "setup/tracerini.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

namespace siltingtest {

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

// Land-use table indices and soil-table indices of the basin.
constexpr int kTilled = 1, kUntilled = 2, kTilledWithResidue = 3;
constexpr int kLoam = 1, kStony = 2;

// The section, line by line; a test changes the lines it is about.
struct Section {
    std::string method = "1", minutes = "60";
    std::string methodLine = "2";  // empty: no method line
    std::string sdisp = "sdisp.zon 2001", qdsu = "qdsu.zon 4001";
    std::string writeCode = "0";
    std::string codes = "1 3", pauses = "0.5 0.5";
    std::string readState = "0";
    std::vector<std::string> parameters{"60", "3", "0.5", "-0.6", "0.05", "-1", "0.7", "-0.2"};
    std::string block;  // the formula block of method 3, written after the read-state flag
    std::string Text() const {
        std::string t = "[SiltingUpModel]\n" + method + "  flow control parameter\n" + minutes + "  time interval\n";
        if (!methodLine.empty()) t += methodLine + "  method\n";
        t += sdisp + "  SDISP statistics\n" + qdsu + "  QDSU statistics\n";
        for (const char* g : {"sdisp", "rainpause", "ekin", "tsbb", "qdsu"})
            t += std::string(g) + ".asc  grid\n" + writeCode + "  write code\n";
        t += codes + "  subbasin codes\n" + pauses + "  minimum rain pauses\n" + readState + "  read state\n";
        if (methodLine.rfind("2", 0) == 0)
            for (const std::string& p : parameters) t += p + "  parameter\n";
        return t + block;
    }
};

// The formulas of method 3 that restate method 2 with the soil's SU_PAR01..08 as A..H; comparisons
// give 0 or 1 and keep LOG10(0) and 0 to a negative power out.
inline const char* const kMethod2Formulas =
    "SiltingUpExpressions\n{\n"
    "  X = A;\n"
    "  Y = B * K^C * (100*L)^D;\n"
    "  W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * LOG10(P + (P <= 0.05))) + (P >= 76.2) * 28.33;\n"
    "  Z = (O > 0) * E * (100*L)^F * K^G * (O + (O <= 0))^H;\n"
    "  V = (Y + (X - Y) * EXP(-Z * Q)) * R / 60;\n"
    "}\n";

struct Basin {
    int rows, cols;
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    StatisticLinkTable links;
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    std::vector<int> codes;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zoneRecords;
    std::vector<RowExtent> extents;
    std::vector<LanduseTableEntry> landuseTable;
    std::vector<SoilTableEntry> soilTable;
    std::vector<TracerInfo> tracers;
    SubModelSettings s;
    std::unique_ptr<siltingupclass> m;

    // the columns belong to the subbasins of codes in turn (ascending codes)
    explicit Basin(int rows, int cols, std::vector<int> subbasins = {1, 2, 3})
        : rows(rows), cols(cols), codes(std::move(subbasins)), extents(static_cast<std::size_t>(rows) + 1,
                                                                         RowExtent{1, cols}) {
        TestGrid& zones = Add("zones", 1);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) zones.get()[r][c] = codes[static_cast<std::size_t>(c - 1) % codes.size()];
        Add("[elevation_model]", 500);
        Add("landuse1", kTilled);
        Add("vegetation_coverage_degree1", 0);
        Add("soil_types", kLoam);
        Add("SurfStorSiltingUp", 0);
        Add("precipitation", 0);
        zoneIndex.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
        zoneRecords.assign(codes.size() + 1, ZoneRecord{});
        for (std::size_t k = 0; k < codes.size(); ++k) {
            zoneIndex[static_cast<std::size_t>(codes[k])] = static_cast<int>(k) + 1;
            zoneRecords[k + 1].zonenwert = codes[k];
            zoneRecords[k + 1].rel = 1.0 / static_cast<double>(codes.size());
        }
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(),
                                      static_cast<int>(codes.size()), extents.data(), rows, cols, 100);
        s.LargestZoneCode = codes.back();
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.InputDirectory = dir.path() + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        // land uses: tilled on the days 10 and 40, never tilled, tilled with residue of 0.4
        const std::string keys =
            "RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1 366; Albedo = .2 .2; rsc = 80 80; LAI = 1 1; "
            "Z0 = .02 .02; VCF = .5 .5; RootDepth = .2 .2; AltDep = 0 0; ";
        landuseTable.resize(4);
        landuseTable[0].code = 3;
        landuseTable[kTilled].ParseBracedEntry(
            cs.ds.get(), "1 field { method = VariableDayCount; " + keys + "SoilTillage = 10 40; SR_ResidCovrg = 0 0; }",
            "VariableDayCount");
        landuseTable[kUntilled].ParseBracedEntry(cs.ds.get(), "2 meadow { method = VariableDayCount; " + keys + "}",
                                                 "VariableDayCount");
        landuseTable[kTilledWithResidue].ParseBracedEntry(
            cs.ds.get(),
            "3 mulch { method = VariableDayCount; " + keys + "SoilTillage = 10; SR_ResidCovrg = 0.4 0.4; }",
            "VariableDayCount");
        s.LanduseTable = &landuseTable;
        soilTable.resize(3);
        soilTable[0].code = 2;
        SoilTableEntry& loam = soilTable[kLoam];
        loam.sand = 0.4, loam.silt = 0.4, loam.clay = 0.2, loam.stones1 = loam.stones2 = loam.stones3 = loam.stones4 = 0;
        SoilTableEntry& stony = soilTable[kStony];
        stony.sand = 0.3, stony.silt = 0.2, stony.clay = 0.1, stony.stones1 = 0.1, stony.stones2 = 0.1;
        stony.stones3 = 0.1, stony.stones4 = 0.1;
        // SU_PAR01..08: the parameters of the section's method 2
        const Section plain;
        for (SoilTableEntry* e : {&loam, &stony})
            for (std::size_t k = 0; k < 8; ++k) e->SU_PAR[k + 1] = std::stod(plain.parameters[k]);
        s.SoilTable = &soilTable;
    }
    ~Basin() { m.reset(); }
    TestGrid& Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<TestGrid>(rows, cols, value);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g->get();
        return *g;
    }
    void Remove(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) registry[i].Name = "removed_" + name;
    }
    int IndexOf(const std::string& name) const {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return i;
        return 0;
    }
    double** Grid(const std::string& name) const {
        const int i = IndexOf(name);
        return i ? registry[i].Grid : nullptr;
    }
    // Builds the model; its status.
    int Make(const Section& sec) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text());
        int status = -1;
        m = std::make_unique<siltingupclass>(status, s);
        return status;
    }
    siltingupclass& MakeOk(const Section& sec, bool interceptionFirst = false) {
        EXPECT_EQ(Make(sec), 0) << Console();
        m->SetRainInput(interceptionFirst);
        return *m;
    }
    // Tracers: chloride-like (max_conc given, not evaporating) and a evaporating one, their input
    // concentrations as "concflux_tracer_<i>_input".
    void SetUpTracers(double maxConc) {
        tracers.resize(3);
        tracers[1].name = "chl";
        tracers[1].max_conc = maxConc;
        tracers[1].statcode = 2001;
        tracers[2].name = "deu";
        tracers[2].evaporating = 1;
        tracers[2].statcode = 2001;
        for (TracerInfo& t : tracers) {
            t.path = dir.path() + "/";
            t.statext = "sta";
            t.gridext = "asc";
        }
        int status = -1;
        m->InitTracerStatistics(status, 2, &tracers, links.Entries(), links.Count());
        EXPECT_EQ(status, 0) << Console();
    }
    void Step(int day, int month, int hour = 12, int year = 2021) { m->Step(0, hour, day, month, year); }
    std::string Console() const { return cs.console.str(); }
};

}  // namespace siltingtest
