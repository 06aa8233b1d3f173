// Regional superposition: each cell the inputs weighted by its region, blended over the region
// layers; missing inputs, cells outside the region table, and the section's failures.
#include "meteo/superposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/rowteam.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/interp_fixture.h"

using namespace meteotest;

namespace {

// Marks a cell without a value. The output carries this mark even where the missing input held
// -10000, and in the zone grid it takes a cell out of the basin.
constexpr double N = -9999;

// Three rows of four cells; the north-west cell lies outside the basin. Region codes 10 (rank 1) and
// 20 (rank 2): row 1 region 10, row 3 region 20, row 2 the transition zone with a second layer.
struct RegionBasin : StandardGrids {
    // Grids are indexed from 1 for rows and columns. The six grids registered here take entries 6
    // to 11, and the tests below rely on 12 being the first entry an entity's output can take. A
    // further Register call would mean moving the loops that start at 12.
    RegionBasin()
        : StandardGrids(3, 4, 0, 0, 1000),
          out(dir),
          north(3, 4, 0),
          south(3, 4, 0),
          regions1(3, 4, 10),
          weights1(3, 4, 1),
          regions2(3, 4, 0),
          weights2(3, 4, 0) {
        zones.get()[1][1] = N;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                // The slopes give each cell a value of its own within a grid, so a swapped row and
                // column or the wrong input shows up in the result. At (2, 2) north is 10 + 2.5 +
                // 1 = 13.5 and south is 3 - 1.5 + 0.25 = 1.75.
                north.get()[r][c] = 10 + 1.25 * r + 0.5 * c;
                south.get()[r][c] = 3 - 0.75 * r + 0.125 * c;
                regions1.get()[r][c] = r == 3 ? 20 : 10;
            }
        // transition: (2, 2) 0.7 region 10 + 0.3 region 20; (2, 3) 0.6 region 20 + 0.4 region 10
        weights1.get()[2][2] = 0.7, regions2.get()[2][2] = 20, weights2.get()[2][2] = 0.3;
        // The layers are swapped against (2, 2): here region 20 stands in the first layer and
        // region 10 in the second. Code that took the layer number for the region's rank would
        // pass one of the two cells at most.
        regions1.get()[2][3] = 20, weights1.get()[2][3] = 0.6, regions2.get()[2][3] = 10, weights2.get()[2][3] = 0.4;
        Register(6, "precipitation", north);
        Register(7, "precipitation_south", south);
        Register(8, "regression_regions", regions1);
        Register(9, "regression_weights1", weights1);
        Register(10, "regression_regions2", regions2);
        Register(11, "regression_weights2", weights2);
        // Indexed by the region code itself, so the largest code 20 needs 21 entries. The value is
        // the region's rank counted from 1; 0 says that the code is no region.
        regionIndex.assign(21, 0);
        regionIndex[10] = 1;
        regionIndex[20] = 2;
    }

    SubModelSettings Settings() {
        SubModelSettings s;
        testsupport::SetBasinSettings(s, out.ds.get(), &registry, zoneIndex, zoneRecords.data(), 1, extents.data(), 3,
                                      4, 1000);
        s.ControlFile = dir.file("run.ctl.intern");
        // The entities name their files without a path, and the tests look for them in the scratch
        // directory, hence the closing slash.
        s.OutputDirectory = dir.path() + "/";
        s.MinToIntEnd = 60;
        return s;
    }
    // RegionIndex points into the fixture's vector, so the fixture has to outlive the use of these
    // settings and the vector must not be resized meanwhile.
    SuperpositionSettings Regions() const {
        SuperpositionSettings g;
        g.RegionCount = 2;
        g.RegionIndex = regionIndex.data();
        // The last valid index of regionIndex. A code above it, such as the 30 used below, has no
        // entry to look up.
        g.LargestRegionCode = 20;
        g.InputBounds = {{"precipitation", 9999}, {"precipitation_south", 9999}};
        return g;
    }
    // The weights stand in the order of the regions, so by default region 10 takes the northern
    // grid and region 20 the southern one. The parameters change the northern lists only, which is
    // why the expected messages name precipitation. The southern lists are fixed and separated by
    // a comma and a tab, so each use reads those separators along with the blanks.
    static std::string Entity(const std::string& northRegions = "10 20", const std::string& northWeights = "1 0",
                              const std::string& outputTable = "blend.sta") {
        return "blend {\n entityinputgrid = precipitation;\n regions = " + northRegions +
               ";\n weights = " + northWeights +
               ";\n entityinputgrid = precipitation_south; regions = 10,20; weights = 0\t1;\n outputgrid = blend.asc;\n"
               " writecode = 0;\n outputtable = " +
               outputTable + ";\n statcode = 1001;\n}\n";
    }
    void Control(const std::string& body, const std::string& method = "1") {
        dir.write("run.ctl.intern", "[RegionalSuperposition]\n" + method + " # method\n60 # time step\n" + body);
    }
    // Null when construction fails; status holds the code.
    std::unique_ptr<RegionalSuperposition> Make(int& status) {
        status = 0;
        // Only a ModelError becomes a status. Any other exception leaves Make and fails the test
        // by itself.
        try {
            return std::make_unique<RegionalSuperposition>(Settings(), Regions());
        } catch (const ModelError& e) {
            status = e.code();
            return nullptr;
        }
    }

    // Stands before out because members are constructed in the order of their declaration and out
    // is built from dir.
    testsupport::ScratchDir dir;
    testsupport::CapturedStream out;
    TestGrid north, south, regions1, weights1, regions2, weights2;
    std::vector<int> regionIndex;
    int zoneIndex[2] = {0, 1};
};

}  // namespace

// Runs the same step with one thread and then with four. Both times each cell is held against a
// blend worked out here, and the statistics line against the mean of those cells.
TEST(RegionalSuperposition, WeightedSumOfTheInputsPerRegionAndLayer) {
    RegionBasin b;
    b.north.get()[3][1] = -10000;  // missing in region 20, where the northern grid weighs 0
    b.south.get()[1][2] = N;       // missing in region 10, where the southern grid weighs 0
    b.north.get()[1][3] = -10000;  // missing where it counts
    b.regions1.get()[3][4] = 30;   // a code the region table does not hold
    b.Control("NumberOfEntities = 1;\n" + RegionBasin::Entity());
    int status = -1;
    // Declared after b, so it is destroyed first, while the registry and grids it was built on
    // still exist.
    auto s = b.Make(status);
    ASSERT_EQ(status, 0) << b.out.console.str();
    ASSERT_EQ(s->EntityCount(), 1);
    const cSuperposition& e = s->Entity(0);
    EXPECT_EQ(e.Name(), "blend");
    EXPECT_EQ(*b.registry[e.OutputIndex()].Name, "blend");
    std::vector<std::string> lines;
    for (int threads : {1, 4}) {
        WithThreads(threads, [&] { s->Step(0, 0, 1, 1, 2000); });
        double sum = 0;
        int count = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                const double n = b.north.get()[r][c], so = b.south.get()[r][c];
                double expected;
                if (r == 1 && c == 1) {
                    expected = N;  // outside the basin
                } else if ((r == 1 && c == 3) || (r == 3 && c == 4)) {
                    // At (1, 3) the missing northern value has weight 1, and at (3, 4) code 30 has
                    // no rank. Both give a missing output rather than a partial sum.
                    expected = N;
                } else if (r == 2 && c == 2) {
                    // With the fixture's values this is 0.7 * 13.5 + 0.3 * 1.75 = 9.975.
                    expected = 0.7 * n + 0.3 * so;
                } else if (r == 2 && c == 3) {
                    // Here north is 14 and south 1.875, which gives 1.125 + 5.6 = 6.725.
                    expected = 0.6 * so + 0.4 * n;
                } else {
                    expected = r == 3 ? so : n;
                }
                // The tolerance is relative. Without fabs it would be negative for the expected
                // -9999 and no output could meet it.
                EXPECT_NEAR(e.Output()[r][c], expected, 1e-12 * std::fabs(expected)) << r << "," << c;
                // Three of the twelve cells drop out, so the mean is taken over nine: 72.7 / 9,
                // about 8.078.
                if (expected != N) sum += expected, ++count;
            }
        // the statistics line of the step, the cells shared out among the threads at 4
        {
            teval::ScopedFullTeams full;
            WithThreads(threads, [&] { s->WriteOutput(0); });
        }
        // The table is read from disk next, so the line has to be written out first.
        s->FlushStatistics();
        // the missing cells are left out of the zone's mean
        std::istringstream table(testsupport::ReadFile(b.dir.file("blend.sta")));
        // Keeps the last line that is not empty, which passes over headings and lines from before
        // this step.
        std::string line, last;
        while (std::getline(table, line))
            if (!line.empty()) last = line;
        // The mean is the text behind the last tab. stod throws when no number stands there, which
        // fails the test.
        const double mean = std::stod(last.substr(last.find_last_of('\t') + 1));
        EXPECT_NEAR(mean, sum / count, 1e-4) << last;
        lines.push_back(last);
    }
    // Compared as text, so the thread count may not change a single printed digit.
    EXPECT_EQ(lines[1], lines[0]);
    // Taken before DeleteModule, because e refers to an entity held by the module.
    const int output = e.OutputIndex();
    s->DeleteModule();
    EXPECT_TRUE(b.registry[output].IsFree());
}

// A surplus entity does not stop the run: construction succeeds with the one counted entity, and
// blend2, which breaks off after its input grid, is reported but not parsed.
TEST(RegionalSuperposition, AnEntityBehindTheCountIsWarned) {
    RegionBasin b;
    b.Control("NumberOfEntities = 1;\n" + RegionBasin::Entity() + "\nblend2 {\n entityinputgrid = precipitation;\n}\n");
    int status = -1;
    auto s = b.Make(status);
    ASSERT_EQ(status, 0) << b.out.console.str();
    EXPECT_EQ(s->EntityCount(), 1);
    EXPECT_NE(b.out.console.str().find("control file, section [RegionalSuperposition], line 16 of " +
                                       b.dir.file("run.ctl.intern") +
                                       ": \"blend2 {\" is not read: the count 1 names 1 entity; make it 2"),
              std::string::npos)
        << b.out.console.str();
    s->DeleteModule();
}

TEST(RegionalSuperposition, CodesAndCountsAreWholeNumbersHoweverWritten) {
    RegionBasin b;
    // 1.0 is read as the count 1, and 1e1 and 20.0 as the codes 10 and 20.
    b.Control("NumberOfEntities = 1.0;\n" + RegionBasin::Entity("1e1 20.0"));
    int status = -1;
    auto s = b.Make(status);
    ASSERT_EQ(status, 0) << b.out.console.str();
    EXPECT_EQ(s->EntityCount(), 1);
    s->DeleteModule();
}

// Each case breaks one thing in the section and names the code thrown and the message. A new basin
// per case keeps messages and registry entries of one case out of the next.
TEST(RegionalSuperposition, SectionFailures) {
    struct Case {
        const char* name;
        std::string body;
        int code;
        // Looked for anywhere in the console text, so a distinctive part of the message is enough.
        const char* text;
    } cases[] = {
        {"regions out of order", "NumberOfEntities = 1;\n" + RegionBasin::Entity("20 10"), 134,
         "\nerror reading regions in RegionalSuperposition entity: blend, inputgrid precipitation\nregion on "
         "position 1 in the region list should have value 10\nbut was read as 20"},
        {"one region too few", "NumberOfEntities = 1;\n" + RegionBasin::Entity("10"), 134,
         "\nerror reading regions in RegionalSuperposition entity: blend, inputgrid precipitation\nThe number "
         "of regions here (1) does not equal the number of\nregions in the regiongrid (2)"},
        {"no such region", "NumberOfEntities = 1;\n" + RegionBasin::Entity("10 30"), 134,
         "region on position 2 was read as 30\nThere is now region with this code in the region grid"},
        // codes and counts are whole numbers: a number that is none is named by the one rule
        {"a region with a fraction", "NumberOfEntities = 1;\n" + RegionBasin::Entity("10 20.5"), 17,
         "regions: \"20.5\" is not read: it is not a whole number; a whole number is written in decimal digits as a "
         "word of its own, such as 10, +10, 10.0 or 1e1"},
        {"an entity count with a fraction", "NumberOfEntities = 1.5;\n" + RegionBasin::Entity(), 17,
         "NumberOfEntities: \"1.5\" is not read: it is not a whole number"},
        {"a write code in hexadecimal",
         "NumberOfEntities = 1;\nblend { entityinputgrid = precipitation; regions = 10 20; weights = 1 0;\n"
         "outputgrid = b.asc; writecode = 0x1; outputtable = b.sta; statcode = 1001; }\n",
         17, "writecode: \"0x1\" is not read: it is written in hexadecimal"},
        {"regions without a blank before =",
         "NumberOfEntities = 1;\nblend { entityinputgrid = precipitation; regions= 10 20; weights = 1 0;\n"
         "outputgrid = b.asc; writecode = 0; outputtable = b.sta; statcode = 1001; }\n",
         134, "The number of regions here (0)"},
        {"three weights for two regions", "NumberOfEntities = 1;\n" + RegionBasin::Entity("10 20", "1 0 0"), 135,
         "\nerror reading weights for regions in RegionalSuperposition entity: blend, inputgrid "
         "precipitation\nThe number of regions (2) does not equal the number of weights (3)"},
        {"input grid not registered",
         "NumberOfEntities = 1;\nblend { entityinputgrid = rain; regions = 10 20; weights = 1 0;\n"
         "outputgrid = b.asc; writecode = 0; outputtable = b.sta; statcode = 1001; }\n",
         33, "rain not found in memory"},
        {"no entity count", "Entities = 1;\n" + RegionBasin::Entity(), 133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
        {"entity never closed", "NumberOfEntities = 1;\nblend { entityinputgrid = precipitation;\n regions = 10 20;\n",
         17, "is not closed by \"}\" before the end of the file"},
        // not the next section taken into an entity
        {"an entity fewer than the count", "NumberOfEntities = 2;\n" + RegionBasin::Entity() + "\n[next_section]\n}\n",
         17, "\"[next_section]\" begins the next section, not entity 2: the count 2 names 2 entities, the section "
             "lists 1; make it 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionBasin b;
        b.Control(c.body);
        int status = 0;
        auto s = b.Make(status);
        EXPECT_EQ(status, c.code);
        EXPECT_NE(b.out.console.str().find(c.text), std::string::npos) << b.out.console.str();
        EXPECT_NE(b.out.CloseAndRead().find("level=\"0\""), std::string::npos);  // a FATAL entry
        // nothing registered stays behind
        for (int i = 12; i < 20; ++i) EXPECT_TRUE(b.registry[i].IsFree()) << i;
    }
}

// First a registry without room for the entity's output, which is an error, then the section
// switched off by method 0 or absent from the file, which is none.
TEST(RegionalSuperposition, FullRegistryAndSwitchedOff) {
    {
        RegionBasin b;
        b.Control("NumberOfEntities = 1;\n" + RegionBasin::Entity());
        static std::string taken = "taken";
        // Fills all entries from the first free one to the end, so that the otherwise valid entity
        // finds no place for its output.
        for (int i = 12; i < kRegistryFull; ++i) {
            b.registry[i].Name = taken;
            b.registry[i].Grid = b.north.get();
        }
        int status = 0;
        auto s = b.Make(status);
        // This 12 is the error code; it has nothing to do with the index 12 at which the loops
        // start.
        EXPECT_EQ(status, 12);
        EXPECT_NE(b.out.console.str().find("no free grid anymore, allowed number of grids is 1000!"),
                  std::string::npos);
        EXPECT_NE(b.out.CloseAndRead().find("level=\"0\""), std::string::npos);
        // The entries only borrow the cells of b.north, so they are cleared while that grid still
        // exists.
        for (int i = 12; i < kRegistryFull; ++i) b.registry[i] = GridRegistryEntry{};
    }
    for (const char* body : {"0 # off\n60\nNumberOfEntities = 1;\n", ""}) {
        RegionBasin b;
        if (*body)
            b.dir.write("run.ctl.intern", std::string("[RegionalSuperposition]\n") + body + RegionBasin::Entity());
        else
            b.dir.write("run.ctl.intern", "[other]\n1\n");
        int status = -1;
        auto s = b.Make(status);
        ASSERT_EQ(status, 0) << b.out.console.str();
        EXPECT_FALSE(s->Active());
        EXPECT_EQ(s->EntityCount(), 0);
        // An inactive module still has to accept the calls of a normal run. That no table exists
        // afterwards shows they wrote nothing.
        s->Step(0, 0, 1, 1, 2000);
        s->WriteOutput(0);
        s->FlushStatistics();
        EXPECT_FALSE(testsupport::FileExists(b.dir.file("blend.sta")));
    }
}
