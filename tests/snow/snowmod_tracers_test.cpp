// Tracers through the snow cover: the per-cell rules (decay, input, outflow with and without a
// maximum concentration), the balance of every cell over a run that builds and melts a pack, the
// inflow concentration of the water the model takes, the statistics, grids and release.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "setup/tracerini.h"
#include "snow/snow_tracers.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"
#include "tests/snow/snow_basin.h"

using meteotest::TestGrid;
using teval::snow::SnowTracer;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

TEST(SnowTracerCell, InputDecayAndOutflowRules) {
    struct Case {
        const char* name;
        SnowTracer t;
        double stored, P, cIn, water;  // input
        double Q, solid, liquid;       // outflow
        double storedAfter, cOut;
    };
    const SnowTracer amount{false, false, 0, 1};
    const SnowTracer capped{false, false, 0.5, 1};
    const SnowTracer negativeCap{false, false, -1, 1};
    const SnowTracer decaying{false, true, 0, 0.5};
    const SnowTracer evaporating{true, false, 0, 1};
    const SnowTracer evaporatingCapped{true, false, 0.5, 1};
    const std::vector<Case> cases = {
        // 2 + 5 x 2 = 12 in a pack of 15 mm after the step with 5 mm outflow: a quarter of 12 leaves
        {"amount, share of the pack", amount, 2, 5, 2, 15, 5, 10, 5, 9, 0.6},
        {"maximum concentration 0 sets no limit", amount, 20, 0, 0, 20, 5, 10, 5, 15, 1},
        {"negative maximum concentration sets no limit", negativeCap, 20, 0, 0, 20, 5, 10, 5, 15, 1},
        {"maximum concentration caps the outflow", capped, 20, 0, 0, 20, 5, 10, 5, 17.5, 0.5},
        {"cap above the share leaves the share", SnowTracer{false, false, 100, 1}, 20, 0, 0, 20, 5, 10, 5, 15, 1},
        {"pack melted away: all of it leaves", amount, 0, 4, 3, 0, 4, 0, 0, 0, 3},
        {"no outflow: nothing leaves", amount, 6, 2, 1, 10, 0, 12, 0, 8, 0},
        {"no water at all", amount, 6, 0, 1, 0, 0, 0, 0, 6, 0},
        {"no precipitation: no input", amount, 6, 0, 9, 10, 0, 10, 0, 6, 0},
        {"negative precipitation: no input", amount, 6, -1, 9, 10, 0, 10, 0, 6, 0},
        {"decay before the input", decaying, 8, 2, 1, 10, 0, 12, 0, 6, 0},
        {"decay without precipitation", decaying, 8, 0, 1, 10, 0, 10, 0, 4, 0},
        {"evaporating: mixed by volume", evaporating, 2, 10, 5, 5, 3, 10, 2, 4, 4},
        {"evaporating: empty pack takes the input's", evaporating, 7, 4, 3, 0, 0, 4, 0, 3, 3},
        {"evaporating: both empty", evaporating, 7, 0, 3, 0, 0, 0, 0, 7, 7},
        {"evaporating: no cap on the pack's concentration", evaporatingCapped, 2, 0, 0, 5, 3, 2, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double stored = teval::snow::SnowTracerInput(c.t, c.stored, c.P, c.cIn, c.water);
        const double cOut = teval::snow::SnowTracerOutflow(c.t, stored, c.Q, c.solid, c.liquid);
        EXPECT_NEAR(stored, c.storedAfter, 1e-12);
        EXPECT_NEAR(cOut, c.cOut, 1e-12);
    }
}

// A layered pack: the snowfall brings its tracer, the melt handed to the soil takes its share, and the
// soil's input (melt and rain) carries the returned concentration; the amount is conserved.
TEST(SnowTracerCell, LayeredPackStepRules) {
    struct Case {
        const char* name;
        SnowTracer t;
        double stored, cIn;
        teval::snow::LayeredPackStep w;  // before, snowfall, handed, after, rain
        double storedAfter, cOut;
    };
    const SnowTracer amount{false, false, 0, 1};
    const SnowTracer capped{false, false, 0.5, 1};
    const SnowTracer decaying{false, true, 0, 0.5};
    const SnowTracer evaporating{true, false, 0, 1};
    const std::vector<Case> cases = {
        // 4 + 10 x 2 = 24 in 20 mm after a melt of 4: a sixth leaves, mixed with 2 mm of rain at 2
        {"amount: snowfall in, melt's share out", amount, 4, 2, {14, 10, 4, 20, 2}, 20, (4 + 4) / 6.0},
        {"no melt: the input is the rain's", amount, 4, 2, {14, 0, 0, 14, 3}, 4, 2},
        {"nothing handed, no rain", amount, 4, 2, {14, 0, 0, 14, 0}, 4, 0},
        {"the whole pack melts: all of it leaves", amount, 6, 1, {10, 0, 10, 0, 0}, 0, 0.6},
        {"cap holds the melt's tracer back", capped, 30, 0, {20, 0, 4, 16, 0}, 28, 0.5},
        {"decay before the snowfall", decaying, 8, 1, {10, 2, 0, 12, 0}, 6, 0},
        {"evaporating: snowfall mixes, melt and rain mixed", evaporating, 2, 5, {10, 10, 4, 16, 4}, 3.5, 4.25},
        {"evaporating: melt alone keeps the pack's", evaporating, 3, 9, {10, 0, 5, 5, 0}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double stored = c.stored;
        const double cOut = teval::snow::LayeredSnowTracerStep(c.t, stored, c.w, c.cIn);
        EXPECT_NEAR(stored, c.storedAfter, 1e-12);
        EXPECT_NEAR(cOut, c.cOut, 1e-12);
        if (!c.t.evaporating) {
            // what entered equals what stays plus what the soil's input carries
            EXPECT_NEAR(c.stored * c.t.decay + (c.w.snowfall + c.w.rain) * c.cIn,
                        stored + cOut * (c.w.handed + c.w.rain), 1e-12);
        }
    }
}

// A temperature-index snow model (method 1) on a 3 x 4 basin of two zones, the last cell of the first
// row outside, with the tracers of the table and their input concentrations.
struct TracerBasin {
    static constexpr int rows = 3, cols = 4;
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    TestGrid zones{rows, cols, 1}, dem{rows, cols, 800}, relArea{rows, cols, 1}, landuse{rows, cols, 1},
        precipitation{rows, cols, 0}, temperature{rows, cols, -5};
    std::vector<std::unique_ptr<TestGrid>> inputs;
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords{3};
    std::vector<RowExtent> extents{rows + 1, RowExtent{1, cols}};
    std::vector<LanduseTableEntry> landuseTable;
    std::vector<TracerInfo> tracers{1};
    StatisticLinkTable links;
    SubModelSettings s;
    std::unique_ptr<schneemodellklasse> m;

    TracerBasin() {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) zones.get()[r][c] = r <= 1 ? 1 : 2;
        zones.get()[1][cols] = -9999;
        extents[1].last = cols - 1;
        Add("zones", zones);
        Add("[elevation_model]", dem);
        Add("RelCellArea", relArea);
        Add("landuse1", landuse);
        Add("precipitation", precipitation);
        Add("temperature", temperature);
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
    // A tracer with its input concentration grid registered under source ("input", "irrigation", ...).
    TestGrid& AddTracer(const std::string& name, int radioactive, int evaporating, double maxConc, double halfTime,
                        double cIn, const std::string& source = "input", int statcode = 2001) {
        return snowbasin::RegisterTracer(*this, tracers, inputs, name, radioactive, evaporating, maxConc, halfTime, cIn, source,
                              statcode);
    }
    std::string Section(int flow = 1) const {
        return "[snow_model]\n" + std::to_string(flow) +
               "  flow control\n60  time step\n1  method for\n1.0  transzone\n0.5  T0R\n0.0  T0\n0.1  CWH\n"
               "0.5  CRFR\n3\n2.0\n0.5\n0.01 z0\n1.5 RMFMIN\n3.5 RMFMAX\n0.45 ALBsnow_min\n0.9 ALBsnow_max\n"
               "rain.asc  name\n0  write\np_rain.txt 1001  stat\n"
               "snow.asc  name\n0  write\np_snow.txt 1001  stat\n"
               "days.asc  name\n0  write\nsnow_days.txt 1001  stat\n"
               "age.asc  name\n0  write\nsnow_age.txt 1001  stat\n"
               "albedo.txt 1001  stat\n"
               "outflow.asc  name\n0  write\noutflow.txt 1001  stat\n"
               "meltonly.asc  name\n0  write\nmeltonly.txt 1001  stat\n"
               "solid.asc  name\n0  write\nliquid.asc  name\n0  write\nstorage.txt 1001  stat\n"
               "total.asc  name\n0  write\n0  readgrid\n";
    }
    // Constructs the model and sets up its tracers; the status of the tracer set-up.
    int Make(int interceptionFirst = 0, int flow = 1) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + Section(flow) + "[lake_model]\n1 flow\n");
        int status = -1;
        m = std::make_unique<schneemodellklasse>(status, s);
        EXPECT_EQ(status, 0) << Console();
        m->ConnectCanopySnow(interceptionFirst);
        int tracerStatus = -1;
        m->InitTracerStatistics(tracerStatus, static_cast<int>(tracers.size()) - 1, &tracers, links.Entries(),
                                links.Count());
        return tracerStatus;
    }
    double** Grid(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Grid;
        return nullptr;
    }
    double** Stored(int i) { return Grid("concstor_tracer_" + std::to_string(i) + "_snow_model"); }
    double** Outflow(int i) { return Grid("concflux_tracer_" + std::to_string(i) + "_snow_model"); }
    std::string Console() const { return cs.console.str(); }
    void Weather(int k) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                temperature.get()[r][c] = 6 * std::sin(k * 0.3 + r + 0.5 * c) - 1;
                precipitation.get()[r][c] = (k + r + c) % 4 == 0 ? 3.0 + r : 0.0;
            }
    }
    bool Inside(int r, int c) const { return !(r == 1 && c == cols); }
};

TEST(SnowTracers, EveryCellClosesItsTracerBalanceOverARunThatBuildsAndMeltsAPack) {
    TracerBasin b;
    const double halfTime = 0.5;  // days
    TestGrid& cons = b.AddTracer("con", 0, 0, 0, -9999, 0);
    TestGrid& decay = b.AddTracer("rad", 1, 0, -1, halfTime, 0);
    b.AddTracer("eva", 0, 1, 0, -9999, 2.5);
    b.AddTracer("cap", 0, 0, 0.4, -9999, 3.0);
    // the input concentrations vary from cell to cell
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            cons.get()[r][c] = 0.5 + 0.3 * r + 0.1 * c;
            decay.get()[r][c] = 2.0 - 0.2 * c;
        }
    ASSERT_EQ(b.Make(), 0) << b.Console();
    // the evaporating tracer starts at the input's concentration
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c)
            if (b.Inside(r, c)) b.Stored(3)[r][c] = 2.5;
    double** solid = b.Grid("snowstorage_solid");
    double** liquid = b.Grid("snowstorage_liquid");
    double** out = b.Grid("snowcover_outflow");
    const double factor = std::exp2(-60.0 / (1440.0 * halfTime));
    double outSum = 0, tracerOut = 0, cappedSteps = 0;
    for (int k = 0; k < 60; ++k) {
        b.Weather(k);
        std::vector<double> before[4];
        for (int i = 0; i < 4; ++i)
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) before[i].push_back(b.Stored(i + 1)[r][c]);
        b.m->Step(0, k % 24, 1 + k / 24, 3, 2001);
        b.m->FinishStep(0, k % 24, 1 + k / 24, 3, 2001);
        std::size_t j = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c, ++j) {
                SCOPED_TRACE(testing::Message() << "step " << k << " cell " << r << "," << c);
                if (!b.Inside(r, c)) {
                    EXPECT_EQ(b.Stored(1)[r][c], -9999.0);
                    continue;
                }
                const double P = b.precipitation.get()[r][c], Q = out[r][c];
                // conservative: input = change of the stored amount + outflow
                EXPECT_NEAR(P * cons.get()[r][c], b.Stored(1)[r][c] - before[0][j] + Q * b.Outflow(1)[r][c], 1e-11);
                // radioactive: the amount decays by its factor per step before the input
                EXPECT_NEAR(b.Stored(2)[r][c] + Q * b.Outflow(2)[r][c], factor * before[1][j] + P * decay.get()[r][c],
                            1e-9);
                // evaporating with equal input and initial concentration keeps it, in the pack and the outflow
                EXPECT_NEAR(b.Stored(3)[r][c], 2.5, 1e-12);
                EXPECT_NEAR(b.Outflow(3)[r][c], 2.5, 1e-12);
                // capped: never more than the maximum concentration leaves, and the rest stays
                EXPECT_LE(b.Outflow(4)[r][c], 0.4 + 1e-15);
                EXPECT_NEAR(P * 3.0, b.Stored(4)[r][c] - before[3][j] + Q * b.Outflow(4)[r][c], 1e-11);
                EXPECT_GE(b.Stored(4)[r][c], -1e-12);
                // a pack that keeps water keeps its amount's share
                if (Q > 0) {
                    const double W = solid[r][c] + liquid[r][c] + Q;
                    const double share = (before[0][j] + P * cons.get()[r][c]) * Q / W;
                    EXPECT_NEAR(Q * b.Outflow(1)[r][c], share, 1e-11);
                    if (b.Outflow(4)[r][c] > 0.4 - 1e-12) ++cappedSteps;
                } else {
                    EXPECT_EQ(b.Outflow(1)[r][c], 0.0);
                }
                outSum += Q;
                tracerOut += Q * b.Outflow(1)[r][c];
            }
    }
    // the weather builds a pack and melts it, and the cap bites
    EXPECT_GT(outSum, 1.0);
    EXPECT_GT(tracerOut, 0.1);
    EXPECT_GT(cappedSteps, 0);
}

TEST(SnowTracers, InflowConcentrationOfTheWaterTheModelTakes) {
    struct Case {
        const char* name;
        std::vector<std::string> sources;  // flux grids registered for tracer 1
        bool throughfall;                  // interception runs first and registered its throughfall
        int status;
        std::string taken;  // the source whose grid feeds the snow
    };
    const std::vector<Case> cases = {
        {"input only", {"input"}, false, 0, "input"},
        {"irrigation added its water to the precipitation", {"input", "irrigation"}, false, 0, "irrigation"},
        {"interception's outflow ignored when snow takes the precipitation",
         {"input", "interception_model"}, false, 0, "input"},
        {"throughfall carries interception's tracer", {"input", "irrigation", "interception_model"}, true, 0,
         "interception_model"},
        {"throughfall without interception's tracer", {"input"}, true, 33, ""},
        {"no inflow concentration at all", {"routing"}, false, 33, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracerBasin b;
        TestGrid throughfall(b.rows, b.cols, 0);
        if (c.throughfall) b.Add("throughfall0", throughfall);
        std::vector<std::unique_ptr<TestGrid>> grids;
        double value = 1;
        std::string first;
        for (const std::string& source : c.sources) {
            if (first.empty()) {
                b.AddTracer("con", 0, 0, 0, -9999, value, source);
                first = source;
            } else {
                grids.push_back(std::make_unique<TestGrid>(b.rows, b.cols, value));
                b.Add("concflux_tracer_1_" + source, *grids.back());
            }
            if (source == c.taken) break;
            value += 1;
        }
        const int status = b.Make(c.throughfall ? 1 : 0);
        EXPECT_EQ(status, c.status) << b.Console();
        if (status != 0) {
            EXPECT_NE(b.Console().find("concflux_tracer_1_"), std::string::npos);
            continue;
        }
        // one step of rain on bare ground: the outflow carries the concentration of the water taken
        double** input = c.throughfall ? throughfall.get() : b.precipitation.get();
        input[2][2] = 4;
        b.temperature.get()[2][2] = 8;
        b.m->Step(0, 1, 5, 3, 2001);
        ASSERT_GT(b.Grid("snowcover_outflow")[2][2], 0);
        EXPECT_NEAR(b.Outflow(1)[2][2], value, 1e-12);
    }
}

TEST(SnowTracers, StatisticsGridsAndRelease) {
    TracerBasin b;
    b.AddTracer("con", 0, 0, 0, -9999, 2.0);
    b.AddTracer("eva", 0, 1, 0, -9999, 4.0);
    ASSERT_EQ(b.Make(), 0) << b.Console();
    // a cold snowfall on every cell
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            b.precipitation.get()[r][c] = 2.0;
            b.temperature.get()[r][c] = -5;
        }
    b.Grid("snowstorage_solid")[2][1] = 10;  // an older pack: the evaporating tracer mixes into its 0
    b.m->Step(0, 1, 5, 3, 2001);
    b.m->FinishStep(0, 1, 5, 3, 2001);
    // the conservative amount of every inside cell is 2 mm x 2; the evaporating concentration mixes
    EXPECT_NEAR(b.Stored(1)[2][2], 4.0, 1e-12);
    EXPECT_NEAR(b.Stored(2)[2][2], 4.0, 1e-12);
    EXPECT_NEAR(b.Stored(2)[2][1], 4.0 * 2 / 12, 1e-12);
    b.m->FlushBuffers();
    // statistic files: named after tracer and model; the evaporating one weighs its cells with their water
    const std::string con = testsupport::ReadFile(b.dir.file("consnow_.txt"));
    const std::string eva = testsupport::ReadFile(b.dir.file("evasnow_.txt"));
    EXPECT_NE(con.find("tracer concentration for tracer 1 (con)"), std::string::npos) << con;
    auto lastValues = [](const std::string& text) {
        const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        std::vector<double> v;
        std::size_t p = 0;
        for (int k = 0; k < 4; ++k) p = last.find('\t', p) + 1;  // after year, month, day, hour
        while (p != 0 && p < last.size()) {
            v.push_back(std::stod(last.substr(p)));
            p = last.find('\t', p) + 1;
        }
        return v;
    };
    const std::vector<double> c = lastValues(con), e = lastValues(eva);
    ASSERT_GE(c.size(), 3u) << con;
    ASSERT_GE(e.size(), 3u) << eva;
    // zone 2 (rows 2 and 3, 8 cells): every amount 4
    EXPECT_NEAR(c[1], 4.0, 1e-9);
    // zone 2 by water: seven cells of 2 mm at 4, one of 12 mm at 4/6
    const double weighted = (7 * 2 * 4.0 + 12 * 4.0 * 2 / 12) / (7 * 2 + 12);
    EXPECT_NEAR(e[1], weighted, 1e-5) << eva;
    // the whole basin: ten cells of 2 mm and the 12 mm pack
    EXPECT_NEAR(e[2], (10 * 2 * 4.0 + 12 * 4.0 * 2 / 12) / (10 * 2 + 12), 1e-5) << eva;
    // release: the grids leave the registry and the writers their last lines
    b.m->ReleaseTracerStatistics();
    EXPECT_EQ(b.Stored(1), nullptr);
    EXPECT_EQ(b.Outflow(2), nullptr);
    // a model switched off sets up nothing
    TracerBasin off;
    off.AddTracer("con", 0, 0, 0, -9999, 2.0);
    EXPECT_EQ(off.Make(0, 0), 0);
    EXPECT_EQ(off.Stored(1), nullptr);
}

}  // namespace

// the tracer basin registers no snow temperature stack
using TracerLayers = snowbasin::LayeredStacks<TracerBasin>;

// With layered snow the snow's tracer follows the layers: the snowfall they take brings it, the melt
// they hand to the soil takes its share, and the soil's input (melt and rain) carries the rest of the
// precipitation's; per cell and step the precipitation's tracer is the store's change plus what the
// soil's input carries.
TEST(SnowTracers, LayeredPackTracerFollowsTheLayersWater) {
    TracerBasin b;
    TestGrid& cons = b.AddTracer("con", 0, 0, 0, -9999, 0);
    b.AddTracer("cap", 0, 0, 0.4, -9999, 3.0);
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) cons.get()[r][c] = 0.5 + 0.3 * r + 0.1 * c;
    TracerLayers layers(b, false);
    ASSERT_EQ(b.Make(), 0) << b.Console();
    ASSERT_EQ(b.m->ConnectLayeredSnow(1, &layers.table, -1), 1);
    double** rain = b.Grid("rain_fraction");
    double handedSum = 0, heldTracer = 0;
    for (int k = 0; k < 60; ++k) {
        b.Weather(k);
        std::vector<double> before[2];
        for (int i = 0; i < 2; ++i)
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) before[i].push_back(b.Stored(i + 1)[r][c]);
        b.m->Step(0, k % 24, 1 + k / 24, 3, 2001);
        std::size_t j = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c, ++j) {
                if (!b.Inside(r, c)) continue;
                SCOPED_TRACE(testing::Message() << "step " << k << " cell " << r << "," << c);
                const double P = b.precipitation.get()[r][c];
                const double input = layers.Liquid(r, c)[0] + rain[r][c];
                EXPECT_NEAR(P * cons.get()[r][c], b.Stored(1)[r][c] - before[0][j] + input * b.Outflow(1)[r][c],
                            1e-11);
                EXPECT_NEAR(P * 3.0, b.Stored(2)[r][c] - before[1][j] + input * b.Outflow(2)[r][c], 1e-11);
                EXPECT_LE(b.Outflow(2)[r][c], 3.0 + 1e-12);  // the rain's 3, the melt's at most 0.4
                handedSum += layers.Liquid(r, c)[0];
                heldTracer += b.Stored(1)[r][c];
            }
        b.m->FinishStep(0, k % 24, 1 + k / 24, 3, 2001);
    }
    EXPECT_GT(handedSum, 1.0);  // the layers melted
    EXPECT_GT(heldTracer, 1.0);  // and held tracer
}

// Snow that slides takes its tracers along: on a cone of steep cells (degree-day melt with slides, no
// melt in the cold) the amount of a conservative tracer and the mass of an evaporating one (its
// concentration times the pack's water) are kept over the basin, the highest cell keeps its
// concentration on less snow and its neighbour below takes the mix; with layered snow the water is
// the layers'; snow sliding off a glacier carries no tracer, and a glacier cell takes none.
TEST(SnowTracers, SlidesMoveTheTracersWithTheSnow) {
    using Run = snowbasin::SlideTracerRun;
    for (const Run::Kind kind : {Run::kPlain, Run::kLayered, Run::kGlacier}) {
        SCOPED_TRACE(kind == Run::kPlain ? "plain" : kind == Run::kLayered ? "layered" : "glacier");
        Run run(kind);
        ASSERT_EQ(run.status, 0) << run.b.Console();
        snowbasin::GlacierBasin& b = run.b;
        double** amount = run.amount;
        double** conc = run.conc;
        run.m->Step(0, 0, 1, 2, 2001);
        // what the cells hold when the slides start
        auto tracerCell = [&](int r, int c) { return run.Inside(r, c) && b.share.get()[r][c] == 0; };
        std::vector<double> W, A, C;
        double amountBefore = 0, massBefore = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                W.push_back(run.Water(r, c));
                A.push_back(amount[r][c]);
                C.push_back(conc[r][c]);
                if (!tracerCell(r, c)) continue;
                amountBefore += amount[r][c];
                massBefore += conc[r][c] * run.Water(r, c);
            }
        auto at = [&](int r, int c) { return static_cast<std::size_t>((r - 1) * b.cols + c - 1); };
        run.m->FinishStep(0, 0, 1, 2, 2001);
        double amountAfter = 0, massAfter = 0;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                if (!tracerCell(r, c)) continue;
                amountAfter += amount[r][c];
                massAfter += conc[r][c] * run.Water(r, c);
            }
        const double f = Run::kSlideShare;
        const double dep = b.Grid("deposition")[1][2];  // (1, 2) takes snow from (1, 1) alone
        ASSERT_GT(dep, 0);
        ASSERT_EQ(b.Grid("mobile_mass")[1][2], 0);
        const double left = W[at(1, 2)] * (1 - f);
        if (kind != Run::kGlacier) {
            EXPECT_NEAR(amountAfter, amountBefore, 1e-12 * amountBefore);
            EXPECT_NEAR(massAfter, massBefore, 1e-12 * massBefore);
            EXPECT_NEAR(conc[1][1], C[at(1, 1)], 1e-13);
            EXPECT_NEAR(amount[1][1], A[at(1, 1)] * (1 - f), 1e-13);
            const double moving = C[at(1, 1)];  // the concentration of what (1, 1) sent
            EXPECT_NEAR(conc[1][2], (C[at(1, 2)] * left + moving * dep) / (left + dep), 1e-13);
            EXPECT_NEAR(amount[1][2], A[at(1, 2)] * (1 - f) + A[at(1, 1)] * f * dep / (W[at(1, 1)] * f), 1e-13);
        } else {
            // the glacier's snow dilutes the cell below it and brings no amount
            EXPECT_NEAR(conc[1][2], C[at(1, 2)] * left / (left + dep), 1e-13);
            EXPECT_NEAR(amount[1][2], A[at(1, 2)] * (1 - f), 1e-13);
            // glacier cells keep what their grids held; the tracer that slid onto one left the snow
            EXPECT_EQ(conc[1][1], C[at(1, 1)]);
            EXPECT_EQ(conc[2][2], C[at(2, 2)]);
            EXPECT_EQ(amount[2][2], A[at(2, 2)]);
            EXPECT_GT(b.Grid("deposition")[2][2] + b.Grid("mobile_mass")[2][2], 0);
            EXPECT_LT(amountAfter, amountBefore);
        }
    }
}
