#pragma once
// Snow-model test basins: the "[snow_model]" and "[ice_firn]" sections, a small basin with the
// standard grids, and a dynamic glacier basin; optionally split into the row strips of the
// processes of an mpirun.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "setup/tracerini.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

namespace snowbasin {

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

struct Section {
    int flow = 1, minutes = 60, method = 5;
    std::string transzone = "1.0", t0r = "0.5", t0 = "0.0", cwh = "0.1", crfr = "0.5";
    std::string ddf = "1 2 3 4 5 6 7 8 9 10 11 12", c0 = "2.0", c1 = "0.5";
    std::string rmfMin = "1.5", rmfMax = "3.5", albMin = "0.45", albMax = "0.9";
    std::string readgrid = "0";
    std::string blockFirst = "snowtemp.asc";
    std::string maxDepSlope = "55", maxDepFactor = "1.0", minSlide = "30", slideFrac = "0.01";
    std::string lwin = "1.0", lwout = "1.0", scaling = "0.8   optional scaling";
    int storageWrite = 0;
    std::string extra;  // further sections
    std::string Text() const {
        std::string t = "[snow_model]\n" + std::to_string(flow) + "  flow control\n" + std::to_string(minutes) +
                        "  time step\n" + std::to_string(method) + "  method for\n" + transzone + "  transzone\n" +
                        t0r + "  T0R\n" + t0 + "  T0\n" + cwh + "  CWH\n" + crfr + "  CRFR\n" + ddf + "\n" + c0 + "\n" +
                        c1 + "\n0.01 z0\n" + rmfMin + " RMFMIN\n" + rmfMax + " RMFMAX\n" + albMin +
                        " ALBsnow_min\n" + albMax +
                        " ALBsnow_max\n"
                        "rain.asc  name\n0  write\np_rain.txt 1001  stat\n"
                        "snow.asc  name\n0  write\np_snow.txt 1001  stat\n"
                        "days.asc  name\n0  write\nsnow_days.txt 1001  stat\n"
                        "age.asc  name\n0  write\nsnow_age.txt 1001  stat\n"
                        "albedo.txt 1001  stat\n"
                        "outflow.asc  name\n0  write\noutflow.txt 1001  stat\n"
                        "meltonly.asc  name\n0  write\nmeltonly.txt 1001  stat\n"
                        "solid.asc  name\n" +
                        std::to_string(storageWrite) +
                        "  write\nliquid.asc  name\n0  write\nstorage.txt 1001  stat\n"
                        "total.asc  name\n0  write\n" +
                        readgrid + "  readgrid\n";
        if (method > 4) {
            t += blockFirst +
                 "\n0  write\nsnowtemp.txt 1001  stat\nsurftemp.asc  name\n0  write\n"
                 "surftemp.txt 1001  stat\ninput.asc name\n0 write\ninput.txt 0 stat\nmobile.asc name\n0 write\n"
                 "mobile.txt 0 stat\ndepo.asc name\n0 write\ndepo.txt 0 stat\n" +
                 maxDepSlope + "  max slope\n" + maxDepFactor + "  max factor\n" + minSlide + "  min slide\n" +
                 slideFrac + "  slide frac\n" + lwin + "  LWIN\n" + lwout + "  LWOUT\n" + scaling + "\n";
        }
        return t;
    }
};

// A basin of rows x cols cells with the standard grids, land use, meteorological inputs and, for the
// energy-balance methods, cloudiness and the humidity and radiation inputs. The last cell of the first
// row lies outside the model.
struct Basin {
    int rows, cols;
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    TestGrid zones, dem, relArea, landuse, precipitation, temperature, wind, humidity, radiation, cloudiness,
        evaporation, night;
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords{3};
    std::vector<RowExtent> extents;
    std::vector<LanduseTableEntry> landuseTable;
    StatisticLinkTable links;
    SubModelSettings s;
    Basin(int rows = 3, int cols = 4)
        : rows(rows),
          cols(cols),
          zones(rows, cols, 1),
          dem(rows, cols, 800),
          relArea(rows, cols, 1),
          landuse(rows, cols, 1),
          precipitation(rows, cols, 0),
          temperature(rows, cols, -5),
          wind(rows, cols, 2),
          humidity(rows, cols, 0.7),
          radiation(rows, cols, 100),
          cloudiness(rows, cols, 0.4),
          evaporation(rows, cols, 0),
          night(rows, cols, -8),
          extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) zones.get()[r][c] = r <= rows / 2 ? 1 : 2;
        zones.get()[1][cols] = -9999;
        extents[1].last = cols - 1;
        Add("zones", zones);
        Add("[elevation_model]", dem);
        Add("RelCellArea", relArea);
        Add("landuse1", landuse);
        Add("precipitation", precipitation);
        Add("temperature", temperature);
        Add("wind_speed", wind);
        Add("air_humidity", humidity);
        Add("AspectCorrectedGlobalRadiation", radiation);
        Add("cloudiness", cloudiness);
        zoneRecords[1].zonenwert = 1;
        zoneRecords[2].zonenwert = 2;
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 2,
                                      extents.data(), rows, cols, 100);
        s.MessageInterval = 0;
        s.Latitude = 47.5;
        s.Longitude = 11;
        s.ReferenceMeridian = 15;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.InputDirectory = dir.path() + "/";
        s.Links = links.Entries();
        s.LinkCount = links.Count();
    }
    int Add(const std::string& name, TestGrid& g) {
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g.get();
        return i;
    }
    // This process's rows of an mpirun: equal strips in rank order, the regions grid beside them and
    // the helper grid of the gathers and scatters (process 0: per row its owner and the row's length;
    // the others: per own row its first column and length).
    std::unique_ptr<TestGrid> regions, helper;
    void Strips() {
        const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
        s.FirstRow = 1 + rank * rows / size;
        s.LastRow = (rank + 1) * rows / size;
        regions = std::make_unique<TestGrid>(rows, cols, 0);
        helper = std::make_unique<TestGrid>(rows, cols, 0);
        for (int r = 1; r <= rows; ++r) {
            int owner = 0;
            for (int p = 0; p < size; ++p)
                if (r >= 1 + p * rows / size && r <= (p + 1) * rows / size) owner = p;
            for (int c = 1; c <= cols; ++c) regions->get()[r][c] = owner;
            helper->get()[r][0] = 0;
            if (rank == 0 || owner == rank) {
                helper->get()[r][1] = rank == 0 ? owner : 1;
                helper->get()[r][2] = cols;
            }
        }
        Add("MPIRegions", *regions);
        Add("MPIHelper", *helper);
    }
    bool Own(int r) const { return r >= s.FirstRow && r <= s.LastRow; }
    std::unique_ptr<schneemodellklasse> Make(const Section& sec, int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text() + "[lake_model]\n1 flow\n" + sec.extra);
        return std::make_unique<schneemodellklasse>(status, s);
    }
    double** Grid(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Grid;
        return nullptr;
    }
    int Count(const std::string& name) {
        int n = 0;
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) ++n;
        return n;
    }
    std::string Console() const { return cs.console.str(); }
};

struct IceFirn {
    std::string method = "1", ddfIce = "8", kice = "30", kfirn = "60", ksnow = "10", qglac = "glac.txt";
    std::string aiceMin = "0.01", asnowMin = "0.005", qIce = "0.5", debris = "1.0";
    std::string meltCode = "1001";  // the firn and ice melt statistics
    std::string row24 = "3 1000 2.5", row25 = "8 31", row26 = "28.5 1.36 3 1", row52 = "1000 0.25";
    bool dynamicRows = false;
    std::string Text() const {
        std::string t = "[ice_firn]\n" + method + " Glacier-Method for\n" + ddfIce +
                        " DDFice\n6 DDFfirn\n4 DDFsnow\n2 MF\n" + aiceMin + " Aice_min\n0.03 Aice_max\n" + asnowMin +
                        " Asnow_min\n0.02 Asnow_max\n" +
                        kice + " kice_els\n" + kfirn + " kfirn_els\n" + ksnow + " ksnow_els\n" + qIce +
                        " initial Qice\n0.25 initial Qfirn\n0 initial Qsnow\n"
                        "firnmelt.asc name\n0 write\nqfirn.txt " + meltCode + "\nicemelt.asc name\n0 write\nqice.txt " +
                        meltCode + "\n" +
                        qglac + " 1001\n";
        if (dynamicRows) {
            t += "qsnowglac.txt 1001\n0 read grids\n" + row24 + "\n" + row25 + "\n" + row26 +
                 "\nfirn.stk\n0\nfirn.txt 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n" + debris +
                 " debris\nsnowglac.txt 0\n";
            for (int i = 0; i < 7; ++i) t += "g" + std::to_string(i) + ".asc\n0\n";
            t += row52 + "\n";
        }
        return t;
    }
};

// A basin with subbasins 1 (top rows, glacier cells) and 2 (no glacier).
struct GlacierBasin : Basin {
    TestGrid share, codes, global, slope, fr[4], thawCoeff, thaw, roots;
    GlacierBasin(int rows = 4, int cols = 5)
        : Basin(rows, cols),
          share(rows, cols, 0),
          codes(rows, cols, -9999),
          global(rows, cols, 0.5),
          slope(rows, cols, 40),
          fr{TestGrid(rows, cols, 0.25), TestGrid(rows, cols, 0.25), TestGrid(rows, cols, 0.25),
             TestGrid(rows, cols, 0.25)},
          thawCoeff(rows, cols, 0.2),
          thaw(rows, cols, 0),
          roots(rows, cols, 0.8) {
        Add("zonegrid_soilmodel", zones);
        for (int r = 1; r <= rows / 2; ++r)
            for (int c = 1; c <= cols; ++c) share.get()[r][c] = c % 2 ? 1 : 2;  // ice and firn cells
        share.get()[1][1] = 1.3;  // counts as 1
    }
    // The shares as the dynamic glaciers' "GlacierizedCells", every glacier cell of the code.
    void AddDynamicGrids(int code) {
        Add("GlacierizedCells", share);
        Add("GlacierCodes", codes);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (share.get()[r][c] > 0) codes.get()[r][c] = code;
    }
    // The snow model (method 1) with the dynamic glacier method 11, its rows changed by change.
    std::unique_ptr<schneemodellklasse> MakeDynamic(const std::function<void(IceFirn&)>& change, int& status) {
        IceFirn f;
        f.method = "11";
        f.dynamicRows = true;
        change(f);
        Section sec;
        sec.method = 1;
        sec.extra = f.Text();
        return Make(sec, status);
    }
};

// A dynamic glacier basin: full (g = 1) and partial (g = 0.4) glacier cells in subbasin 1, two firn
// levels of 5 mm each. prepare adds grids of the test before the model is made; interceptionFirst
// binds the model's inputs as behind the interception.
struct DynamicGlacierRun {
    GlacierBasin b;
    std::unique_ptr<schneemodellklasse> m;
    int status = -1;
    DynamicGlacierRun(int method, int snowMethod, const std::string& evaluation = "8 31", bool strips = false,
                      const std::function<void(GlacierBasin&)>& prepare = nullptr, int interceptionFirst = 0) {
        if (strips) b.Strips();
        b.Add("GlacierizedCells", b.share);
        b.Add("GlacierCodes", b.codes);
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.share.get()[r][c] = r > 2 ? 0.0 : (c % 2 ? 1.0 : 0.4);
                if (b.share.get()[r][c] > 0) b.codes.get()[r][c] = 5;
            }
        if (method != 11) b.Add("global_radiation", b.global);
        if (snowMethod == 5) b.Add("snow_evaporation", b.evaporation);
        if (prepare) prepare(b);
        IceFirn f;
        f.method = std::to_string(method);
        f.dynamicRows = true;
        f.row24 = "2 790 0.5";
        f.row25 = evaluation;
        Section sec;
        sec.method = snowMethod;
        sec.extra = f.Text();
        m = b.Make(sec, status);
        if (status == 0) m->ConnectCanopySnow(interceptionFirst);
    }
};

// The snow property table of one snow type: three layers of 0.1 m at dry density 100.
inline std::vector<SoilTableEntry> ThreeLevelSnowTable() {
    SoilTableEntry type;
    type.ReadMultipleHorizons(nullptr,
                              "1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; theta_sat = 0.9; "
                              "theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 100; "
                              "MaxInterflowDepth = 0; }");
    return {SoilTableEntry(1), type};
}

// The layered-snow stacks of the soil column for every cell of a basin, levels 0..3, registered as
// the unsaturated zone registers them: three layers of 0.1 m at density 0.1 (10 mm each); the snow
// temperature stack only when asked.
template <class BasinType>
struct LayeredStacks {
    static constexpr int kLevels = 3;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<double*>> cells;
    std::vector<std::vector<double**>> rows;
    TestGrid upper;
    std::vector<SoilTableEntry> table;
    explicit LayeredStacks(BasinType& b, bool temperature = true) : upper(b.rows, b.cols, kLevels + 1) {
        table = ThreeLevelSnowTable();
        const std::pair<const char*, double> stacks[] = {{"SnowWaterEquivalentSolid", 0},
                                                         {"SnowWaterEquivalentLiquid", 0},
                                                         {"SnowLayerThickness", -9999},
                                                         {"SnowDensity", -9999},
                                                         {"Temperature_Stack_Snow", -9999}};
        const int count = temperature ? 5 : 4;
        values.reserve(static_cast<std::size_t>(count));
        cells.reserve(static_cast<std::size_t>(count));
        rows.reserve(static_cast<std::size_t>(count));
        const int n = (b.rows + 1) * (b.cols + 1);
        for (int s = 0; s < count; ++s) {
            values.emplace_back(static_cast<std::size_t>(n) * (kLevels + 1), stacks[s].second);
            cells.emplace_back(static_cast<std::size_t>(n));
            rows.emplace_back(static_cast<std::size_t>(b.rows) + 1);
            for (int i = 0; i < n; ++i)
                cells.back()[static_cast<std::size_t>(i)] = values.back().data() + (kLevels + 1) * i;
            for (int r = 0; r <= b.rows; ++r)
                rows.back()[static_cast<std::size_t>(r)] = cells.back().data() + r * (b.cols + 1);
            const int i = b.registry.FindFreeIndex();
            b.registry[i].Name = stacks[s].first;
            b.registry[i].Stack = rows.back().data();
        }
        b.Add("upperIndexSnow", upper);
    }
    double* Solid(int r, int c) { return rows[0][static_cast<std::size_t>(r)][c]; }
    double* Liquid(int r, int c) { return rows[1][static_cast<std::size_t>(r)][c]; }
    // the water of the layers 1..3
    double Held(int r, int c) {
        double s = 0;
        for (int l = 1; l <= kLevels; ++l) s += Solid(r, c)[l] + Liquid(r, c)[l];
        return s;
    }
};

// A tracer of the table with its input concentration grid registered under source ("input",
// "irrigation", ...) in a test basin.
template <class BasinType>
TestGrid& RegisterTracer(BasinType& b, std::vector<TracerInfo>& tracers,
                         std::vector<std::unique_ptr<TestGrid>>& inputs, const std::string& name, int radioactive,
                         int evaporating, double maxConc, double halfTime, double cIn, const std::string& source,
                         int statcode) {
    TracerInfo t;
    t.name = name;
    t.radioactive = radioactive;
    t.evaporating = evaporating;
    t.max_conc = maxConc;
    t.half_time = halfTime;
    t.path = "";
    t.statext = "txt";
    t.gridext = "asc";
    t.statcode = statcode;
    tracers.push_back(t);
    inputs.push_back(std::make_unique<TestGrid>(b.rows, b.cols, cIn));
    b.Add("concflux_tracer_" + std::to_string(tracers.size() - 1) + "_" + source, *inputs.back());
    return *inputs.back();
}

// Snow with two tracers (an amount and an evaporating concentration, both varying from cell to cell)
// on a 6 x 7 cone of steep cells falling from (1, 1), sliding east and south only (degree-day melt with
// slides, 20 % set in motion); packs of plain snow, of layered snow (30 mm in three layers, no water),
// or plain with a glacier at (1, 1) and half a glacier at (2, 2). The weather is cold and dry; strips
// splits the rows among the processes of an mpirun.
struct SlideTracerRun {
    enum Kind { kPlain, kLayered, kGlacier };
    static constexpr double kSlideShare = 0.2;
    GlacierBasin b{6, 7};
    std::vector<TracerInfo> tracers{1};
    std::vector<std::unique_ptr<TestGrid>> inputs;
    StatisticLinkTable tracerLinks;
    std::unique_ptr<LayeredStacks<GlacierBasin>> layers;
    std::unique_ptr<schneemodellklasse> m;
    double** amount = nullptr;
    double** conc = nullptr;
    int status = -1;
    Kind kind;

    explicit SlideTracerRun(Kind k, bool strips = false) : kind(k) {
        if (strips) b.Strips();
        RegisterTracer(b, tracers, inputs, "amo", 0, 0, 0, -9999, 0, "input", 1001);
        RegisterTracer(b, tracers, inputs, "eva", 0, 1, 0, -9999, 0, "input", 1001);
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                b.dem.get()[r][c] = 3000 - 50 * r - 40 * c;
                b.slope.get()[r][c] = 45;
                b.fr[0].get()[r][c] = b.fr[1].get()[r][c] = 0;
                b.temperature.get()[r][c] = -10;
                b.share.get()[r][c] = 0;
            }
        b.Add("slope_angle", b.slope);
        for (int n = 0; n < 4; ++n) b.Add("slidefraction" + std::to_string(n + 1), b.fr[n]);
        Section sec;
        sec.method = 8;
        sec.slideFrac = "0.2";
        if (kind == kGlacier) {
            b.Add("GlacierizedCells", b.share);
            b.Add("GlacierCodes", b.codes);
            b.share.get()[1][1] = 1;
            b.share.get()[2][2] = 0.5;
            b.codes.get()[1][1] = b.codes.get()[2][2] = 4;
            IceFirn f;
            f.method = "11";
            f.dynamicRows = true;
            sec.extra = f.Text();
        }
        m = b.Make(sec, status);
        if (status != 0) return;
        m->ConnectCanopySnow(0);
        m->InitTracerStatistics(status, 2, &tracers, tracerLinks.Entries(), tracerLinks.Count());
        if (status != 0) return;
        if (kind == kLayered) {
            layers = std::make_unique<LayeredStacks<GlacierBasin>>(b, false);
            if (m->ConnectLayeredSnow(1, &layers->table, -1) != 1) status = -1;
        }
        amount = b.Grid("concstor_tracer_1_snow_model");
        conc = b.Grid("concstor_tracer_2_snow_model");
        double** solid = b.Grid("snowstorage_solid");
        double** liquid = b.Grid("snowstorage_liquid");
        double** total = b.Grid("snow_storage_total");
        for (int r = b.s.FirstRow; r <= b.s.LastRow; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                if (!Inside(r, c)) continue;
                const double s = kind == kLayered ? 30 : 20 + 3 * r + c;
                solid[r][c] = s;
                liquid[r][c] = kind == kLayered ? 0 : 0.1 * s;
                total[r][c] = s + liquid[r][c];
                amount[r][c] = 0.5 * r + 0.25 * c;
                conc[r][c] = 1 + 0.1 * r * c;
                if (kind != kLayered) continue;
                for (int l = 1; l <= 3; ++l) {
                    layers->Solid(r, c)[l] = 10;
                    layers->rows[2][static_cast<std::size_t>(r)][c][l] = 0.1;  // thickness
                    layers->rows[3][static_cast<std::size_t>(r)][c][l] = 0.1;  // density
                }
                layers->Solid(r, c)[0] = 30;
                layers->upper.get()[r][c] = 1;
            }
        if (kind == kGlacier) {
            for (auto [r, c] : {std::pair{1, 1}, std::pair{2, 2}})
                if (b.Own(r)) b.Grid("SolidSnowStorage_onGlacier")[r][c] = b.Grid("TotalSnowStorage_onGlacier")[r][c] = 40;
        }
    }
    bool Inside(int r, int c) { return b.zones.get()[r][c] != -9999; }
    // the water a concentration refers to: the pack's, or the layers' with layered snow
    double Water(int r, int c) {
        return kind == kLayered ? layers->Held(r, c) : b.Grid("snowstorage_solid")[r][c] + b.Grid("snowstorage_liquid")[r][c];
    }
};

}  // namespace snowbasin
