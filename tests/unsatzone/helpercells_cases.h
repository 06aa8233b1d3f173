// River infiltration across processes, run by every process (or by the one of the shared-memory
// build): two river links cross the strip borders of a 6 x 3 basin, each owned by one process that
// solves all its cells as helper cells; the river exchange records go out from process 0 at the
// start of a step and come back summed at its end.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tables/tables.h"
#include "tests/common/testsupport.h"
#include "unsatzone/unsatzon.h"

namespace helpercells {

constexpr double ND = -9999;
constexpr int kRows = 6, kCols = 3, kLayers = 3, kSubSteps = 2;

struct ReaderObject : modelobject {
    ReaderObject(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

struct Grid {
    explicit Grid(double v) : data((kRows + 1) * (kCols + 1), v), rows(kRows + 1) {
        for (int r = 0; r <= kRows; ++r) rows[r] = data.data() + r * (kCols + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

inline std::string Section(int swi) {
    std::string t = "[unsatzon_model]\n1\n60\n2 method\n" + std::to_string(swi) + "\n0\n0\n0\n1e-8\n2 ini_gw_level\n";
    for (int i = 0; i < 16; ++i) t += "stat" + std::to_string(i) + ".txt 0\n";
    for (int i = 0; i < 24; ++i) t += "grid" + std::to_string(i) + "\n0\n";
    t += "0 0\nq.txt\nt.txt\nh.txt\no.txt\ne.txt\ni.txt\n1 2\n1 1\n1 1\n1 1\n1 1\n1 1\n0 0\n0\nstorage.ftz\n";
    return t;
}

inline int StripOf(int r, int size) {
    for (int p = 0; p < size; ++p)
        if (r >= 1 + p * kRows / size && r <= (p + 1) * kRows / size) return p;
    return 0;
}

// The lists of the domain decomposition: link 1 is column 2 (rows 1..6) owned by the last process,
// link 2 column 3 (rows 2..5) owned by process 0; a long link 1 goes on up column 1 (rows 6..1).
struct Links {
    std::vector<RiverLink> links;
    std::vector<std::vector<RiverLinkCell>> send, receive;
    Links(int rank, int size, bool longLink = false) {
        auto link = [&](int id, int col, int from, int to, int owner) {
            RiverLink l(id, owner);
            auto add = [&](int r, int column) {
                RiverLinkCell c;
                c.row = r;
                c.column = column;
                c.linkId = id;
                c.cellProcess = StripOf(r, size);
                c.linkProcess = owner;
                l.AddCell(c);
            };
            for (int r = from; r <= to; ++r) add(r, col);
            if (longLink && id == 1)
                for (int r = to; r >= from; --r) add(r, col - 1);
            links.push_back(l);
        };
        link(1, 2, 1, 6, size - 1);
        link(2, 3, 2, 5, 0);
        receive.assign(static_cast<std::size_t>(size), {});
        for (const RiverLink& l : links)
            for (const RiverLinkCell& c : l.Cells()) {
                if (c.cellProcess == rank) {
                    if (send.size() <= static_cast<std::size_t>(c.linkProcess)) send.resize(c.linkProcess + 1);
                    send[static_cast<std::size_t>(c.linkProcess)].push_back(c);
                }
                if (c.linkProcess == rank) receive[static_cast<std::size_t>(c.cellProcess)].push_back(c);
            }
    }
};

class CwdGuard {
public:
    explicit CwdGuard(const std::string& dir) {
        if (getcwd(cwd_, sizeof cwd_) == nullptr) cwd_[0] = 0;
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~CwdGuard() {
        if (cwd_[0]) (void)chdir(cwd_);
    }
    bool ok() const { return ok_; }

private:
    char cwd_[4096];
    bool ok_ = false;
};

// One unsaturated zone over the basin with the groundwater model active.
struct Basin {
    int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    int first = 1 + rank * kRows / size, last = (rank + 1) * kRows / size;
    testsupport::ScratchDir dir;
    CwdGuard cwd{dir.path()};  // the solver log goes to the working directory
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    std::vector<std::unique_ptr<Grid>> grids;
    std::vector<SoilTableEntry> soils;
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords = std::vector<ZoneRecord>(3);
    std::vector<RowExtent> extents = std::vector<RowExtent>(kRows + 1, RowExtent{1, kCols});
    Links links;
    std::unique_ptr<unsatzonmodellklasse> m;
    int status = -1;

    Grid& Add(const std::string& name, double v) {
        grids.push_back(std::make_unique<Grid>(v));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = grids.back()->get();
        return *grids.back();
    }

    std::vector<TracerInfo> tracerTable = std::vector<TracerInfo>(2);

    // weights of the cells' areas whose sums round differently when strips are summed first
    static double Area(int r, int c) { return 0.1 * r + 0.07 * c + 1.0 / (r * c + 2); }

    // snow: heat transfer and layered snow on, packs of three levels on every own cell
    Basin(int swi, bool groundwater, int tracers = 0, bool flowTimes = false, bool snow = false,
          bool longLink = false)
        : links(rank, size, longLink) {
        if (flowTimes) {
            Add("flow_times", 3600);  // every cell in the outlet zone of its subbasin
            Grid& area = Add("RelCellArea", 1);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) area.get()[r][c] = Area(r, c);
        }
        Grid& zones = Add("zonegrid_soilmodel", 1);
        Add("[elevation_model]", 800);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) zones.get()[r][c] = c == 3 ? 2 : 1;
        for (const char* n : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                              "pot_transpiration0", "pot_transpiration1", "real_transpiration0",
                              "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                              "potential_evaporation", "real_evaporation", "slope_angle", "soil_types"})
            Add(n, 1);
        if (snow) {
            Grid& air = Add("temperature", 0);
            Add("T_Lower_Boundary_Condition", 1);
            Grid& rainFraction = Add("rain_fraction", 0);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    air.get()[r][c] = r % 2 ? -4.0 - c : 2.0 + c;  // frozen and thawing packs on every link
                    rainFraction.get()[r][c] = 0.5 + 0.2 * r;
                }
        }
        Grid& regions = Add("MPIRegions", 0);
        Grid& rain = Add("precipitation", 0);
        Grid& depth = Add("river_depth", 0);
        Add("river_width", 5);
        Grid& link = Add("river_links", ND);
        Add("kolmation", 1e-6);
        Add("aquifer_thickness_1", 10);
        Add("gw_storage_coeff_1", 0.1);
        Add("concflux_tracer_1_input", 0);
        Add("concstor_tracer_1_layer_1_groundwater_flow", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                regions.get()[r][c] = StripOf(r, size);
                rain.get()[r][c] = 0.4 * r + 0.1 * c;  // mm per step, different in every cell
                // shallow rivers take water from the channel, deep ones receive groundwater
                depth.get()[r][c] = r % 2 ? 0.05 : 0.6;
            }
        for (const RiverLink& l : links.links)
            for (const RiverLinkCell& c : l.Cells()) link.get()[c.row][c.column] = l.linkId;

        ReaderObject reader(cs.ds.get(),
                            dir.write("soil.ctl", "[soil_table]\n1\n1 loam { method = MultipleHorizons; layers = 3; "
                                                  "ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; "
                                                  "Par_n = 1.56; thickness = 0.2; }\n"));
        soils = teval::tables::ReadSoilTable(reader, 2);
        SubModelSettings s;
        s.Messages = cs.ds.get();
        s.ControlFile = dir.write("run.ctl.intern", Section(swi) + (snow ? SnowSections() : std::string()));
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zoneRecords.data();
        s.ZoneCount = 2;
        s.LargestZoneCode = 2;
        s.RowExtents = extents.data();
        s.ncols = kCols;
        s.nrows = kRows;
        s.FirstRow = first;
        s.LastRow = last;
        s.cellsize = 100;
        s.nodata = ND;
        s.End.year = 2020;
        s.End.month = 1;
        s.End.day = 2;
        s.SoilTable = &soils;
        s.OutputDirectory = dir.path() + "/";
        unsatzonmodellklasse::RiverLinks rl;
        rl.links = &links.links;
        rl.cellsToSend = &links.send;
        rl.cellsToReceive = &links.receive;
        m = std::make_unique<unsatzonmodellklasse>(status, s, rl, kSubSteps);
        if (status != 0) return;
        m->SetGroundwaterActive(groundwater);
        tracerTable[1].name = "chl";
        tracerTable[1].statext = "txt";
        tracerTable[1].gridext = "asc";
        tracerTable[1].path = dir.path() + "/";
        m->InitTracerStatistics(status, tracers, &tracerTable, nullptr, 0);
        // columns that differ from cell to cell: the exchange must carry each cell's own state
        double*** theta = Stack("theta");
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= kCols; ++c)
                for (int l = 1; l <= kLayers; ++l) theta[r][c][l] *= 1 - 0.01 * (r + 2 * c + 3 * l);
        if (snow) {
            if (!m->InitSoilTemperatures()) status = -2;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (int L = 0; L <= kSnowLevels; ++L) {
                        Stack("SnowWaterEquivalentSolid")[r][c][L] = L == 3 ? 10.0 + r + c : (L == 2 ? 2.0 * c : 0.0);
                        Stack("SnowWaterEquivalentLiquid")[r][c][L] = L == 3 ? 0.1 * r : 0.0;
                        for (const char* n : {"SnowDensity", "SnowLayerThickness", "Temperature_Stack_Snow"})
                            Stack(n)[r][c][L] = ND;
                    }
        }
    }
    static constexpr int kSnowLevels = 3;
    static std::string SnowSections() {
        std::string t =
            "[heat_transfer]\n1 switch\n11 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n"
            "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\n"
            "thawdepth\n0\nse.stk\n0\n"
            "[LayeredSnowModel]\n1 on\n0 method\n0.5 max density\n0.6 max density\n-1.5 offset\n"
            "2.5 drainage density\n0.1 holding capacity\n1.0 se\n0.9 se soil\n";
        for (const char* n : {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qsnow", "dzsnow", "rhosnow"})
            t += std::string(n) + ".stk\n0\n";
        return t + "upper\n0\n[LayeredSnowProperties]\n1 types\n1 snow { method = MultipleHorizons; layers = 3; "
                   "ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; "
                   "DryDensity = 300;\n MaxInterflowDepth = 0; }\n";
    }
    ~Basin() {
        if (m) {
            m->ReleaseTracerStatistics();
            m->DeleteModule();
        }
    }
    double*** Stack(const char* name) {
        const int i = m->FindGridIndex(name, 1);
        return i > 0 ? registry[i].Stack : nullptr;
    }
    double** GridOf(const char* name) {
        const int i = m->FindGridIndex(name, 1);
        return i > 0 ? registry[i].Grid : nullptr;
    }

    // Every value of the own cells the solver leaves.
    std::vector<double> OwnState() {
        std::vector<double> v;
        for (const char* n : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) {
            double*** s = Stack(n);
            if (!s) continue;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (int l = 0; l <= kLayers; ++l) v.push_back(s[r][c][l]);
        }
        for (const char* n : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness",
                              "SnowDensity", "theta_Snow", "Temperature_Stack_Snow"}) {
            double*** s = Stack(n);
            if (!s) continue;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (int l = 0; l <= kSnowLevels; ++l) v.push_back(s[r][c][l]);
        }
        for (const char* n : {"Soil_Temperature_Stack", "Soil_SE_Stack"}) {
            double*** s = Stack(n);
            if (!s) continue;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (int l = 0; l <= kLayers; ++l) v.push_back(s[r][c][l]);
        }
        for (const char* n : {"groundwater_distance", "groundwater_level", "directflow", "interflow", "baseflow",
                              "river_exfiltration", "river_infiltration", "total_infiltration", "SB_1_grid"}) {
            double** g = GridOf(n);
            if (!g) continue;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= kCols; ++c) v.push_back(g[r][c]);
        }
        return v;
    }
};

// A run of two steps; after every sub-step the own state and each link's infiltration of the
// sub-step summed over the processes.
struct RunResult {
    std::vector<std::vector<double>> states;
    std::vector<std::array<double, 3>> taken;     // per sub-step, records 1 and 2 (m3/s)
    std::vector<std::array<double, 3>> stepTotal;  // per step, process 0's records after FinishStep
};

inline RunResult RunTwoSteps(Basin& b, double flowm3s) {
    RunResult out;
    RiverExchangeRecord* rec = b.m->GetRiverExchangeRecords();
    for (int step = 1; step <= 2; ++step) {
        for (int i = 1; i <= 2; ++i) {
            // routing leaves the discharge on process 0 only; the others must get it by the broadcast
            rec[i].flowm3s = b.rank == 0 ? flowm3s : 1e6;
            rec[i].speed = b.rank == 0 ? 0.5 : 1e-6;
        }
        // the snow model leaves no melt in the liquid stack's level 0 (the step before left its total)
        if (double*** liquid = b.Stack("SnowWaterEquivalentLiquid"))
            for (int r = b.first; r <= b.last; ++r)
                for (int c = 1; c <= kCols; ++c) liquid[r][c][0] = 0;
        b.m->StartStep(0, step, 1, 1, 2020);
        for (int k = 1; k <= kSubSteps; ++k) {
            std::array<double, 3> before{0, rec[1].infiltrationStep, rec[2].infiltrationStep};
            b.m->Substep(0, step, 1, 1, 2020);
            out.states.push_back(b.OwnState());
            std::array<double, 3> taken{0, 0, 0};
            for (int i = 1; i <= 2; ++i)
                taken[i] = teval::parallel::AllReduceSumDouble((rec[i].infiltrationStep - before[i]) * kSubSteps);
            out.taken.push_back(taken);
        }
        b.m->FinishStep(0, step, 1, 1, 2020);
        out.stepTotal.push_back({0, rec[1].infiltrationSubstep, rec[2].infiltrationSubstep});
        if (b.rank == 0)
            for (int i = 1; i <= 2; ++i) rec[i].infiltrationSubstep = 0;  // as channel routing does
    }
    return out;
}


}  // namespace helpercells

TEST(HelperCells, OnlyWithRiverInfiltrationAndTheSameStateSizeEverywhere) {
    using namespace helpercells;
    struct Case {
        int swi;
        bool groundwater;
        bool helpers;
    };
    const Case cases[] = {{1, true, false}, {2, false, false}, {2, true, true}, {3, true, true}};
    for (const Case& c : cases) {
        Basin b(c.swi, c.groundwater);
        ASSERT_EQ(b.status, 0) << b.cs.console.str();
        const std::vector<double> before = b.OwnState();
        const int s = b.m->prepareMPIReinfiltration();
        SCOPED_TRACE("surface water interaction " + std::to_string(c.swi) + (c.groundwater ? " with" : " without") +
                     " groundwater");
        EXPECT_EQ(b.m->HelperCellsActive(), c.helpers);
        if (!c.helpers) {
            EXPECT_EQ(s, 0);
            EXPECT_EQ(b.m->HelperCellCount(), 0);
            continue;
        }
        // 32 single values and the four soil stacks of 4 levels are found in this basin; a process
        // without helper cells of its own knows the size as well
        EXPECT_GT(s, 4 * (kLayers + 1));
        EXPECT_EQ(teval::parallel::AllReduceMaxInt(s), s);
        EXPECT_EQ(-teval::parallel::AllReduceMaxInt(-s), s);
        // the set-up's round trip leaves every state as it was
        EXPECT_EQ(b.OwnState(), before);
        // helper column j is the j-th cell of the owned links, named by its own row and column
        std::vector<std::pair<int, int>> expected;
        for (const RiverLink& l : b.links.links)
            if (l.linkProcess == b.rank)
                for (const RiverLinkCell& cell : l.Cells()) expected.emplace_back(cell.row, cell.column);
        ASSERT_EQ(b.m->HelperCellCount(), static_cast<int>(expected.size()));
        for (int j = 0; j < b.m->HelperCellCount(); ++j) {
            EXPECT_EQ(b.m->HelperCell(j).row, expected[static_cast<std::size_t>(j)].first);
            EXPECT_EQ(b.m->HelperCell(j).column, expected[static_cast<std::size_t>(j)].second);
        }
        // while mapped, the row before the first own row shows the helper cells' window, then its own
        const int above = b.first - 1;
        const RowExtent own = b.m->RowExtents[above];
        double** zones = b.GridOf("zonegrid_soilmodel");
        double* zoneRow = zones[above];
        b.m->SendHelperCells();
        if (b.m->HelperCellCount() > 0) {
            EXPECT_TRUE(b.m->HelperRowMapped());
            EXPECT_EQ(b.m->RowExtents[above].first, 0);
            EXPECT_EQ(b.m->RowExtents[above].last, b.m->HelperCellCount() - 1);
            for (int j = 0; j < b.m->HelperCellCount(); ++j)
                EXPECT_EQ(zones[above][j], expected[static_cast<std::size_t>(j)].second == 3 ? 2 : 1) << j;
        }
        b.m->ReturnHelperCells();
        EXPECT_FALSE(b.m->HelperRowMapped());
        EXPECT_EQ(b.m->RowExtents[above].first, own.first);
        EXPECT_EQ(b.m->RowExtents[above].last, own.last);
        EXPECT_EQ(zones[above], zoneRow);
        EXPECT_EQ(b.OwnState(), before);
    }
}

TEST(HelperCells, WithoutRiverWaterEveryColumnIsTheOneOfExfiltrationOnly) {
    using namespace helpercells;
    // no discharge: no link can take water, so every cell must come out as without infiltration
    // from rivers, after every sub-step, bit for bit
    Basin ref(1, true), links(2, true);
    ASSERT_EQ(ref.status, 0) << ref.cs.console.str();
    ASSERT_EQ(links.status, 0) << links.cs.console.str();
    EXPECT_EQ(ref.m->prepareMPIReinfiltration(), 0);
    EXPECT_GT(links.m->prepareMPIReinfiltration(), 0);
    const RunResult a = RunTwoSteps(ref, 0.0), b = RunTwoSteps(links, 0.0);
    ASSERT_EQ(a.states.size(), b.states.size());
    for (std::size_t k = 0; k < a.states.size(); ++k) EXPECT_EQ(a.states[k], b.states[k]) << "sub-step " << k + 1;
    // exfiltration happened, so the rivers were there
    double out = 0;
    double** ex = ref.GridOf("river_exfiltration");
    for (int r = ref.first; r <= ref.last; ++r)
        for (int c = 1; c <= kCols; ++c) out += std::abs(ex[r][c]);
    EXPECT_GT(teval::parallel::AllReduceSumDouble(out), 0.0);
}

TEST(HelperCells, SnowPacksOnLinkCellsAreSolvedAsInTheirOwnRows) {
    using namespace helpercells;
    // a link cell solved as a helper cell carries its snow levels, their temperatures and its step's
    // input from the snow along: without river water it ends every sub-step as in its own row
    Basin ref(1, true, 0, false, true), links(2, true, 0, false, true);
    ASSERT_EQ(ref.status, 0) << ref.cs.console.str();
    ASSERT_EQ(links.status, 0) << links.cs.console.str();
    ASSERT_TRUE(links.m->LayeredSnowActive());
    EXPECT_EQ(ref.m->prepareMPIReinfiltration(), 0);
    EXPECT_GT(links.m->prepareMPIReinfiltration(), 0);
    const std::vector<double> start = ref.OwnState();
    const RunResult a = RunTwoSteps(ref, 0.0), b = RunTwoSteps(links, 0.0);
    ASSERT_EQ(a.states.size(), b.states.size());
    for (std::size_t k = 0; k < a.states.size(); ++k) EXPECT_EQ(a.states[k], b.states[k]) << "sub-step " << k + 1;
    // the packs on the links changed: a thawing one lost water, a frozen one took the rain
    double*** swes = links.Stack("SnowWaterEquivalentSolid");
    double*** swel = links.Stack("SnowWaterEquivalentLiquid");
    double** linkGrid = links.GridOf("river_links");
    ASSERT_NE(linkGrid, nullptr);
    int64_t changed = 0;
    for (int r = links.first; r <= links.last; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (!(linkGrid[r][c] > 0)) continue;
            double now = 0;
            for (int L = 1; L <= Basin::kSnowLevels; ++L) now += swes[r][c][L] + swel[r][c][L];
            if (now != 10.0 + r + c + 2.0 * c + 0.1 * r) ++changed;
        }
    EXPECT_EQ(teval::parallel::AllReduceSumInt64(changed), 10) << "every link cell";
    EXPECT_NE(start, a.states.back());
}

TEST(HelperCells, NoLinkTakesMoreThanItsShareOfTheDischarge) {
    using namespace helpercells;
    Basin b(2, true);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    ASSERT_GT(b.m->prepareMPIReinfiltration(), 0);
    const double flow = 1e-4;  // m3/s; a single cell could take more
    const RunResult r = RunTwoSteps(b, flow);
    ASSERT_EQ(r.taken.size(), 2u * kSubSteps);
    for (std::size_t k = 0; k < r.taken.size(); ++k)
        for (int i = 1; i <= 2; ++i) {
            // the limit binds: the link's cells together take exactly their share
            EXPECT_LE(r.taken[k][i], flow / kSubSteps * (1 + 1e-12)) << "sub-step " << k + 1 << ", link " << i;
            EXPECT_NEAR(r.taken[k][i], flow / kSubSteps, flow * 1e-9) << "sub-step " << k + 1 << ", link " << i;
        }
    if (b.rank == 0) {
        for (int step = 0; step < 2; ++step)
            for (int i = 1; i <= 2; ++i) {
                double mean = 0;
                for (int k = 0; k < kSubSteps; ++k) mean += r.taken[static_cast<std::size_t>(step * kSubSteps + k)][i];
                mean /= kSubSteps;
                EXPECT_NEAR(r.stepTotal[static_cast<std::size_t>(step)][i], mean, flow * 1e-12)
                    << "step " << step + 1 << ", link " << i;
            }
    }
}

// The cells of a link longer than a chunk of the cell loop share its discharge in one order: the
// same bits for one thread and for three.
TEST(HelperCells, ALinksCellsShareItsDischargeInOneOrderForAnyThreadCount) {
    using namespace helpercells;
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    std::vector<RunResult> runs;
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        Basin b(2, true, 0, false, false, true);
        ASSERT_EQ(b.status, 0) << b.cs.console.str();
        ASSERT_GT(b.m->prepareMPIReinfiltration(), 0);
        runs.push_back(RunTwoSteps(b, 1e-4));
    }
    omp_set_num_threads(2);
    for (std::size_t k = 0; k < runs[0].states.size(); ++k) {
        ASSERT_EQ(runs[0].states[k].size(), runs[1].states[k].size());
        EXPECT_EQ(std::memcmp(runs[0].states[k].data(), runs[1].states[k].data(),
                              runs[0].states[k].size() * sizeof(double)),
                  0)
            << "sub-step " << k + 1;
        EXPECT_NEAR(runs[0].taken[k][1], 1e-4 / kSubSteps, 1e-13) << "sub-step " << k + 1;
    }
}

TEST(RiverExchangeRecords, BroadcastAverageAndReduction) {
    using namespace helpercells;
    Basin b(2, true);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    RiverExchangeRecord* rec = b.m->GetRiverExchangeRecords();
    ASSERT_NE(rec, nullptr);
    // process 0's records reach every process whole, the ints included
    for (int i = 0; i <= 2; ++i) {
        rec[i].flow_mm[9] = b.rank == 0 ? 10.0 * i : -1;
        rec[i].catchmentArea = b.rank == 0 ? 3.5 : -1;
        rec[i].descriptionIndex = b.rank == 0 ? i + 7 : -1;
        rec[i].channelIndex = b.rank == 0 ? 2 * i : -1;
    }
    b.m->BroadcastRiverExchangeRecords();
    for (int i = 0; i <= 2; ++i) {
        EXPECT_EQ(rec[i].flow_mm[9], 10.0 * i);
        EXPECT_EQ(rec[i].catchmentArea, 3.5);
        EXPECT_EQ(rec[i].descriptionIndex, i + 7);
        EXPECT_EQ(rec[i].channelIndex, 2 * i);
    }
    // two sub-steps of 2 each: the step holds 2; process 0 receives 2 from every process; record 2
    // has no cells on the other processes and adds nothing from them
    for (int k = 0; k < kSubSteps; ++k) {
        rec[1].infiltrationSubstep = 2;
        rec[2].infiltrationSubstep = b.rank == 0 ? 2 : 0;
        b.m->AverageRiverInfiltration();
        EXPECT_EQ(rec[1].infiltrationSubstep, 0.0);
    }
    EXPECT_EQ(rec[1].infiltrationStep, 2.0);
    b.m->ReduceRiverExchangeRecords();
    EXPECT_EQ(rec[1].infiltrationStep, 0.0);
    EXPECT_EQ(rec[1].infiltrationSubstep, b.rank == 0 ? 2.0 * b.size : 2.0);
    EXPECT_EQ(rec[2].infiltrationSubstep, b.rank == 0 ? 2.0 : 0.0);
    // the reduction leaves every other field as it was
    for (int i = 0; i <= 2; ++i) {
        EXPECT_EQ(rec[i].flow_mm[9], 10.0 * i);
        EXPECT_EQ(rec[i].descriptionIndex, i + 7);
    }
}

TEST(RiverExchangeRecords, FinishStepSumsTheStepsInfiltrationOnProcessZero) {
    using namespace helpercells;
    Basin b(2, true);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    RiverExchangeRecord* rec = b.m->GetRiverExchangeRecords();
    ASSERT_NE(rec, nullptr);
    b.m->StartStep(0, 1, 1, 1, 2020);
    // record 1 infiltrates on every process, record 2 on the last only, record 0 nowhere
    const bool last = b.rank == b.size - 1;
    rec[0].infiltrationStep = 0;
    rec[1].infiltrationStep = 0.25 + b.rank;
    rec[2].infiltrationStep = last ? 1.5 : 0.0;
    b.m->FinishStep(0, 1, 1, 1, 2020);
    double sum = 0;
    for (int p = 0; p < b.size; ++p) sum += 0.25 + p;
    EXPECT_EQ(rec[1].infiltrationSubstep, b.rank == 0 ? sum : 0.25 + b.rank);
    EXPECT_EQ(rec[2].infiltrationSubstep, b.rank == 0 || last ? 1.5 : 0.0);
    EXPECT_EQ(rec[0].infiltrationSubstep, 0.0);
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(rec[i].infiltrationStep, 0.0) << i;
}

TEST(HelperCells, WholeGridProfilesOnEveryProcess) {
    using namespace helpercells;
    Basin b(1, false);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    double*** theta = b.Stack("theta");
    for (int r = b.first; r <= b.last; ++r)
        for (int c = 1; c <= kCols; ++c)
            for (int l = 0; l <= kLayers; ++l) theta[r][c][l] = 100 * r + 10 * c + l;
    const std::vector<double> whole = b.m->WholeGridStackCopy(theta, kLayers);
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(kRows * kCols * (kLayers + 1)));
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            for (int l = 0; l <= kLayers; ++l)
                EXPECT_EQ(whole[static_cast<std::size_t>(((r - 1) * kCols + c - 1) * (kLayers + 1) + l)],
                          100 * r + 10 * c + l)
                    << r << "," << c << "," << l;
}

TEST(HelperCells, TracersWithRiverInfiltrationEndTheSetUp) {
    using namespace helpercells;
    Basin b(2, true, 1);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    try {
        b.m->prepareMPIReinfiltration();
        ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 1150);
    }
    if (b.rank == 0) {
        EXPECT_NE(b.cs.console.str().find("prepareMPIReinfiltration() doesn't allow tracers yet"), std::string::npos)
            << b.cs.console.str();
    }
}

TEST(HelperCells, FlowTimeZoneWeightsAreTheOneProcessSums) {
    using namespace helpercells;
    Basin b(1, false, 0, true);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    for (int s = 1; s <= 2; ++s) {
        double sum = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if ((c == 3 ? 2 : 1) == s) sum += Basin::Area(r, c);
        // process 0 starts the queues with the weights of every sub-step (the others with none)
        for (const auto* q : {&b.m->QueueQD(0, s), &b.m->QueueQI(0, s)}) {
            ASSERT_GE(q->size(), 2u);
            EXPECT_EQ((*q)[1].RelCellSum, b.rank == 0 ? kSubSteps * sum : 0.0) << "subbasin " << s;
        }
        if (b.rank == 0) {
            EXPECT_EQ(b.m->QueueQI(0, s)[1].n, kSubSteps * sum) << "subbasin " << s;
        }
    }
}
