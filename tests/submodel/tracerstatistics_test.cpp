// Tracer statistics of a sub-model, the decay factor of its step, and the mixing formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "submodel/teilmod.h"
#include "setup/tracerini.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// The no-data value of the grids, used both for cells without a zone and for the settings' nodata.
constexpr double ND = -9999;

struct Probe : teilmodellklasse {
    using teilmodellklasse::teilmodellklasse;
};

// A sub-model of 3 x 4 cells over two zones, with its section and step, and a tracer table.
struct Fixture {
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    // Makes and frees the zone grid. The destructor body below runs before the members are
    // destroyed, so mh is still there when the grid is given back.
    memory_handling mh;
    double** zone = nullptr;
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zones{3};
    std::vector<int> outputs{0};
    // Rows and columns count from 1, so the first extent only fills position 0. The other three
    // say that columns 1 to 4 are in use.
    std::vector<RowExtent> extents{{0, 0}, {1, 4}, {1, 4}, {1, 4}};
    std::vector<TracerInfo> table;
    StatisticLinkTable links;
    SubModelSettings s;

    Fixture() {
        // Rows 1 to 3 and columns 1 to 4. The same bounds and the same last argument have to go to
        // FreeMatrix.
        zone = mh.matrix(1, 3, 1, 4, 3);
        // Nine cells belong to a zone and three hold no data. The array counts from 0 and the grid
        // from 1, hence the - 1 in the copy.
        const double z[3][4] = {{1, 1, 2, ND}, {1, 2, 2, 2}, {ND, ND, 1, 1}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) zone[r][c] = z[r - 1][c - 1];
        // Entry 1 is taken by the zone grid, so the first free entry is 2. The indices expected in
        // the tests rest on this.
        registry[1].Grid = zone;
        registry[1].FileName = "zones.asc";
        registry[1].Name = "zone_grid";
        zones[1].zonenwert = 1;
        zones[1].rel = 0.5;
        zones[2].zonenwert = 2;
        zones[2].rel = 0.5;
        zones[0].rel = 0.001;
        s.Messages = cs.ds.get();
        // Two sections with different steps, 60 and 1440 minutes, let one Fixture serve two
        // sub-models whose decay factors must differ.
        s.ControlFile = dir.write("run.ctl.intern", "[snow_model]\n1\n60\n[unsatzon_model]\n1\n1440\n");
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zones.data();
        s.ZoneCount = 2;
        s.LargestZoneCode = 2;
        s.OutputListCodes = &outputs;
        s.RowExtents = extents.data();
        s.ncols = 4;
        s.nrows = 3;
        s.FirstRow = 1;
        s.LastRow = 3;
        s.cellsize = 10;
        s.nodata = ND;
        // The files are written below this directory, while the names kept in the statistics and
        // the registry stay relative to it, such as out/chlsnow_.gri.
        s.OutputDirectory = dir.path() + "/";
        s.End.year = 2020;
        s.End.month = 1;
        s.End.day = 2;
        std::filesystem::create_directories(dir.file("out"));
        TracerInfo chloride;
        chloride.name = "chl";
        chloride.half_time = -9999;
        chloride.path = "out/";
        chloride.statext = "stat";
        chloride.gridext = "grid";
        chloride.statcode = 1001;
        // Becomes the WriteTiming of the storage grid; the flux grid gets 0.
        chloride.gridcode = 3;
        // Copies path, extensions and grid code, so the two tracers differ only in the fields set
        // below.
        TracerInfo tritium = chloride;
        tritium.name = "tri";
        tritium.radioactive = 1;
        tritium.half_time = 1;  // day
        // Without a statistic code the tracer gets its grids but neither a statistic file nor a
        // link.
        tritium.statcode = 0;
        // Tracers count from 1, so an empty record fills position 0 and a count of 2 needs three
        // records.
        table = {TracerInfo{}, chloride, tritium};
    }
    ~Fixture() { mh.FreeMatrix(zone, 1, 3, 1, 4, 3); }
};

}  // namespace

TEST(TracerStatistics, GridsFilesAndRegistryEntries) {
    Fixture f;
    Probe snow(f.s, "snow_model", 1, true);
    // Starts at a value other than 0, so that a 0 afterwards must come from the call.
    int status = -1;
    snow.InitTracerStatistics(status, 2, &f.table, f.links.Entries(), f.links.Count());
    ASSERT_EQ(status, 0) << f.cs.console.str();
    ASSERT_EQ(snow.GetTracerCount(), 2);
    const auto* chl = snow.GetTracerStatistics(1);
    ASSERT_NE(chl, nullptr);
    // The name is put together from the path, the tracer name, the first five characters of the
    // module name and the first three of the extension: out/ + chl + snow_ + .sta. Module names
    // that agree in their first five characters would give the same file.
    EXPECT_EQ(chl->statisticFile, "out/chlsnow_.sta");
    EXPECT_EQ(chl->storageFile, "out/chlsnow_.gri");
    EXPECT_EQ(f.registry[chl->storageIndex].Name, "concstor_tracer_1_snow_model");
    EXPECT_EQ(f.registry[chl->storageIndex].FileName, "out/chlsnow_.gri");
    EXPECT_EQ(f.registry[chl->storageIndex].WriteTiming, 3);
    EXPECT_EQ(f.registry[chl->fluxIndex].Name, "concflux_tracer_1_snow_model");
    EXPECT_EQ(f.registry[chl->fluxIndex].FileName, "out/chlsnow_.gri");
    EXPECT_EQ(f.registry[chl->fluxIndex].WriteTiming, 0);
    EXPECT_EQ(chl->storageIndex, 2);
    EXPECT_EQ(chl->fluxIndex, 3);
    // Each tracer takes two entries, storage and then flux: 2 and 3 for the first, 4 and 5 for the
    // second.
    EXPECT_EQ(snow.GetTracerStatistics(2)->storageIndex, 4);
    EXPECT_EQ(f.registry[5].Name, "concflux_tracer_2_snow_model");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            // Storage carries the no-data cells of the zone grid, flux starts at 0 everywhere,
            // also outside the zones.
            EXPECT_EQ(chl->storage[r][c], f.zone[r][c] == ND ? ND : 0.0) << r << "," << c;
            EXPECT_EQ(chl->flux[r][c], 0.0);
        }
    // the zones are the sub-model's, their sums empty
    ASSERT_EQ(chl->zones.size(), 3u);
    EXPECT_EQ(chl->zones[2].zonenwert, 2);
    EXPECT_EQ(chl->zones[2].rel, 0.5);
    EXPECT_EQ(chl->zones[2].n, 0);
    // the statistic with a code writes its head and takes a link; the one without none
    EXPECT_TRUE(testsupport::FileExists(f.dir.file("out/chlsnow_.sta")));
    EXPECT_FALSE(testsupport::FileExists(f.dir.file("out/trisnow_.sta")));
    EXPECT_NE(testsupport::ReadFile(f.dir.file("out/chlsnow_.sta")).find("tracer concentration for tracer 1 (chl)"),
              std::string::npos);
    EXPECT_FALSE(f.links[0].IsFree());
    EXPECT_TRUE(f.links[1].IsFree());

    // The release frees the registry entries and the link and clears the grid pointers. The
    // statistics records themselves stay, so GetTracerStatistics(1) can still be asked below.
    snow.ReleaseTracerStatistics();
    for (int i = 2; i <= 5; ++i) EXPECT_TRUE(f.registry[i].IsFree()) << i;
    EXPECT_EQ(snow.GetTracerStatistics(1)->storage, nullptr);
    EXPECT_TRUE(f.links[0].IsFree());
}

TEST(TracerStatistics, HoleInTheRegistryAndFullRegistry) {
    {
        // entry 2 was released, 3 is in use: the storage grid takes the hole, the flux grid the
        // next entry found free, not the one after the hole
        Fixture f;
        f.registry[2].FileName = "released";  // the name is gone, the file name may stay
        // An entry counts as taken by its Name, as the file name left in entry 2 shows. This one
        // gets a name and so has to be passed over.
        f.registry[3].FileName = "busy";
        f.registry[3].Name = "busy";
        f.registry[3].Grid = f.zone;
        Probe snow(f.s, "snow_model", 1, true);
        int status = -1;
        snow.InitTracerStatistics(status, 1, &f.table, f.links.Entries(), f.links.Count());
        ASSERT_EQ(status, 0);
        EXPECT_EQ(snow.GetTracerStatistics(1)->storageIndex, 2);
        EXPECT_EQ(snow.GetTracerStatistics(1)->fluxIndex, 4);
        EXPECT_EQ(f.registry[3].Name, "busy");
        snow.ReleaseTracerStatistics();
    }
    for (int leave : {0, 1}) {
        // no entry at all (12), or one entry: the storage grid finds it, the flux grid none (12)
        Fixture f;
        // Names each entry from 2 up to the end; entry 1 is taken by the Fixture.
        for (int i = 2; i < kRegistryFull; ++i) f.registry[i].Name = "x";
        // Taking the name away makes entry 500 the only free one.
        if (leave) f.registry[500].Name.reset();
        Probe snow(f.s, "snow_model", 1, true);
        int status = -1;
        snow.InitTracerStatistics(status, 1, &f.table, f.links.Entries(), f.links.Count());
        EXPECT_EQ(status, 12) << leave;
        if (!leave) {
            EXPECT_NE(f.cs.console.str().find("no free grid left. Please contact the author"), std::string::npos);
        }
        // The release must also work after a failed start: it gives back what was already taken,
        // here entry 500 if the storage grid got it.
        snow.ReleaseTracerStatistics();
        EXPECT_TRUE(leave == 0 || f.registry[500].IsFree());
    }
    {
        // without tracers nothing is made and the release does nothing
        Fixture f;
        Probe snow(f.s, "snow_model", 1, true);
        int status = -1;
        snow.InitTracerStatistics(status, 0, nullptr, f.links.Entries(), f.links.Count());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(snow.GetTracerStatistics(1), nullptr);
        snow.ReleaseTracerStatistics();
        EXPECT_TRUE(f.registry[2].IsFree());
    }
}

TEST(TracerStatistics, DecayFactorOfEachSubModelsOwnStep) {
    // 2^(-t / T): the share left after t days of a half-life of T days, to 50 half-lives
    for (double halfTime : {0.01, 0.5, 1.0, 12.3, 365.25, 1e4})
        for (double halvings : {1e-6, 0.001, 0.5, 1.0, 7.3, 50.0}) {
            // The step that holds this many half-lives: 0.5 half-lives of 12.3 days are 0.5 * 12.3
            // * 1440 = 8856 minutes.
            const double minutes = halvings * halfTime * 1440;
            const double want = std::pow(2.0, -minutes / (1440 * halfTime));
            // The ratio is compared, not the difference. After 50 half-lives the factor is about
            // 9e-16, and an absolute tolerance of 1e-8 would accept even 0.
            EXPECT_NEAR(teilmodellklasse::DecayFactorPerStep(minutes, halfTime) / want, 1.0, 1e-8)
                << halfTime << " " << halvings;
        }
    // 1.442695 is 1 / ln 2, so this is the same factor written with the mean lifetime: exp(-ln 2)
    // = 0.5 after one half-life.
    EXPECT_NEAR(teilmodellklasse::DecayFactorPerStep(1440, 1), std::exp(-1 / 1.442695041111), 1e-10);

    // two sub-models share one table: each keeps the factor of its own step
    Fixture f;
    Probe snow(f.s, "snow_model", 1, true);
    Probe soil(f.s, "unsatzon_model", 1, true);
    int a = -1, b = -1;
    snow.InitTracerStatistics(a, 2, &f.table, f.links.Entries(), f.links.Count());
    soil.InitTracerStatistics(b, 2, &f.table, f.links.Entries(), f.links.Count());
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 0);
    EXPECT_EQ(snow.DecayFactor(1), 1.0);  // not radioactive
    // The half-life is one day, so a step of 60 minutes is 1/24 of it and the daily step of the
    // soil a whole one.
    EXPECT_NEAR(snow.DecayFactor(2), std::pow(2.0, -1.0 / 24), 1e-15);
    EXPECT_NEAR(soil.DecayFactor(2), 0.5, 1e-15);
    EXPECT_EQ(soil.GetTracerStatistics(1)->statisticFile, "out/chlunsat.sta");
    soil.ReleaseTracerStatistics();
    snow.ReleaseTracerStatistics();
}

TEST(TracerStatistics, MixingAndEnrichmentKeepTheMass) {
    struct Mix {
        double c1, c2, v1, v2, want;
    };
    // The mean weighted by volume: (5 * 2 + 1 * 2) / (2 + 2) = 3. Two volumes of 0 give 0,
    // whatever the concentrations, instead of 0 / 0.
    for (const Mix& m : {Mix{5, 1, 2, 2, 3}, Mix{0, 0, 0, 0, 0}, Mix{4, 9, 0, 0, 0}, Mix{4, 9, 3, 0, 4},
                         Mix{2.5, 2.5, 1e-9, 7, 2.5}, Mix{10, 0, 1, 3, 2.5}}) {
        const double c = teilmodellklasse::MixConcentrations(m.c1, m.c2, m.v1, m.v2);
        EXPECT_DOUBLE_EQ(c, m.want);
        // the mass of the mixture is the sum of the masses
        EXPECT_NEAR(teilmodellklasse::TracerMass(c, m.v1 + m.v2),
                    teilmodellklasse::TracerMass(m.c1, m.v1) + teilmodellklasse::TracerMass(m.c2, m.v2), 1e-12);
    }
    struct Enrich {
        double c, v, e, want;
    };
    // The solute stays while e of the volume v leaves: 2 * 10 / (10 - 5) = 4. If the whole volume
    // leaves, the result is 0 and there is no division by 0.
    for (const Enrich& n :
         {Enrich{2, 10, 5, 4}, Enrich{2, 10, 10, 0}, Enrich{3, 4, 0, 3}, Enrich{1, 5, 4, 5}, Enrich{0, 0, 0, 0}}) {
        const double c = teilmodellklasse::EnrichConcentration(n.c, n.v, n.e);
        EXPECT_DOUBLE_EQ(c, n.want);
        // what stays holds all the solute
        if (n.v != n.e) {
            // The case e = v is left out because its mass is not kept: the result 0 would stand
            // against 2 * 10 = 20.
            EXPECT_NEAR(c * (n.v - n.e), n.c * n.v, 1e-12);
        }
    }
}
