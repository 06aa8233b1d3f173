// The tables read as many entries as their count names: an entry written behind them is warned with
// its line, the count and the count that reads it; the lines of an entry and text are not.
#include <functional>

#include "tests/tables/table_fixture.h"

using tabletest::TableTest;

namespace {
const std::string kSoil =
    "11 valley_loam { method = MultipleHorizons; layers = 10; ksat = 1.2e-5; theta_sat = 0.43; theta_res = 0.078;\n"
    "   alpha = 3.6; Par_n = 1.56; thickness = 0.1; }\n";
const std::string kLanduse =
    "1 settlement { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;\n"
    "   JulDays = 1 110 200 366; Albedo = 0.15 0.15 0.15 0.15; rsc = 200 200 200 200; LAI = 0.5 0.5 0.5 0.5;\n"
    "   Z0 = 0.5 0.5 0.5 0.5; VCF = 0.2 0.2 0.2 0.2; RootDepth = 0.2 0.2 0.2 0.2; AltDep = 0 0 0 0; }\n";
}  // namespace

TEST_F(TableTest, AnEntryBehindTheCountIsWarned) {
    namespace t = teval::tables;
    struct Case {
        std::string name, content;
        std::function<void(modelobject&)> read;
        std::string warning;  // behind "line <n> of <file>: "; empty: none
        std::string line;     // the piece whose line the WARNING names
    } cases[] = {
        {"soil", "[soil_table]\n1\n" + kSoil + "12 slope_loam { method = MultipleHorizons; }\n[next]\n",
         [](modelobject& r) { t::ReadSoilTable(r, 2); },
         "\"12 slope_loam { method = MultipleHorizons; }\" is not read: the count 1 names 1 soil type; make it 2",
         "12 slope_loam"},
        {"land use", "[landuse_table]\n1 land use\n" + kLanduse + "\n2 forest 0.1 80 80\n",
         [](modelobject& r) { t::ReadLanduseTable(r, 2); },
         "\"2 forest 0.1 80 80\" is not read: the count 1 names 1 land use; make it 2", "2 forest"},
        {"multilayer land use",
         "[landuse_table]\n0\n[multilayer_landuse]\n1\n11 forest { Landuse_Layers = 3, 7; }\n"
         "12 park { Landuse_Layers = 5 6; }\n13 meadow { Landuse_Layers = 5 6; }\n",
         [](modelobject& r) { t::ReadMultiLayerLanduse(r, 2); },
         "\"12 park { Landuse_Layers = 5 6; }\" and 1 more line below it that read as multilayer land uses are not "
         "read: the count 1 names 1 multilayer land use; make it 3",
         "12 park"},
        // the dates of a type run over lines of numbers: no entry
        {"irrigation",
         "[irrigation]\n1\n[irrigation_table]\n1\n1 maize 1 2 20 3.45\n2\n6 15 20\n7 1 25\n"
         "2 wheat 3 2 20 3.45\n",
         [](modelobject& r) { t::ReadIrrigation(r, 2); },
         "\"2 wheat 3 2 20 3.45\" is not read: the count 1 names 1 irrigation type; make it 2", "2 wheat"},
        {"irrigation as counted", "[irrigation]\n1\n[irrigation_table]\n1\n1 maize 1 2 20 3.45\n1\n6 15 20\n\n",
         [](modelobject& r) { t::ReadIrrigation(r, 2); }, "", ""},
        {"soil and text", "[soil_table]\n1\n" + kSoil + "the soils of the valley\n",
         [](modelobject& r) { t::ReadSoilTable(r, 2); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.read(Open(c.content));
        if (c.warning.empty()) {
            EXPECT_EQ(Console().find("make it"), std::string::npos) << Console();
            continue;
        }
        EXPECT_NE(Console().find(Line(LineOf(c.content, c.line)) + ": " + c.warning), std::string::npos) << Console();
        EXPECT_EQ(Entries(2).size(), 1u);
    }
}
