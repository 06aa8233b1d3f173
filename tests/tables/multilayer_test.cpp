/*
 * Feeds control-file text built in memory to ReadMultiLayerLanduse and checks either the table
 * that comes back or the error code and message. Section() wraps the entries in a complete small
 * file, Open() turns the text into a reader, and the results are compared field by field. Where a
 * test reads a second text it calls Fresh() first. The failure cases run as one list of text, code
 * and expected message, so a new rule needs only a new row.
 */
#include "tests/tables/table_fixture.h"

using tabletest::TableTest;
using teval::tables::ReadMultiLayerLanduse;

namespace {
std::string Section(int count, const std::string& entries) {
    return "[landuse_table]\n0\n[multilayer_landuse]\n" + std::to_string(count) + " stacks\n" + entries +
           "[soil_table]\n0\n";
}
}  // namespace

// An absent section is no failure here: the result is empty, without even the element 0 that a
// table with entries carries.
TEST_F(TableTest, MultilayerTableMissingMeansOneLayer) {
    EXPECT_TRUE(ReadMultiLayerLanduse(Open("[landuse_table]\n0\n"), 2).empty());
}

TEST_F(TableTest, MultilayerEntries) {
    // The three entries differ in layout: one line, a list broken over lines, and keys out of
    // order with a repeated key. The repeated list 9, 9 has two layers, so taking it would also
    // break the rule that all entries have equally many layers.
    auto t = ReadMultiLayerLanduse(
        Open(Section(3,
                     "11 forest { Landuse_Layers = 3, 7, 12; k_extinct = 0.5; LAI_scale = 8; }\n"
                     "12 orchard {\n  Landuse_Layers = 3 7\n  -9999;\n}\n"
                     "\n"
                     "13 park { LAI_scale = 4;\n Landuse_Layers = 5 6 7;\n k_extinct = 0.2; Landuse_Layers = 9, "
                     "9; }\n")),
        2);
    // Three entries plus element 0, which is no land use; entries start at index 1 in the order of
    // the text.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, 3);
    EXPECT_EQ(t[1].code, 11);
    EXPECT_EQ(t[1].CodeAsRead, 11);
    EXPECT_EQ(t[1].name, "forest");
    // Element 0 of the list holds the number of layers and the codes follow from index 1, so 3, 7,
    // 12 becomes {3, 3, 7, 12}.
    EXPECT_EQ(t[1].Landuse_Layers, (std::vector<int>{3, 3, 7, 12}));
    EXPECT_EQ(t[1].LayerCodesAsRead, t[1].Landuse_Layers);
    EXPECT_EQ(t[1].LanduseLayerCount, 3);
    EXPECT_EQ(t[1].k_extinct, 0.5);
    EXPECT_EQ(t[1].LAI_scale, 8);
    // blanks and line ends separate layers like commas; an empty layer keeps its code
    EXPECT_EQ(t[2].Landuse_Layers, (std::vector<int>{3, 3, 7, -9999}));
    // The orchard entry gives neither key, so 0.3 and 10 are the defaults.
    EXPECT_EQ(t[2].k_extinct, 0.3);
    EXPECT_EQ(t[2].LAI_scale, 10);
    // the first occurrence counts
    EXPECT_EQ(t[3].Landuse_Layers, (std::vector<int>{3, 5, 6, 7}));
    EXPECT_EQ(t[3].k_extinct, 0.2);
    EXPECT_EQ(t[3].LAI_scale, 4);

    Fresh();  // codes written as whole numbers in any of their forms
    auto written = ReadMultiLayerLanduse(Open(Section(1, "1.0 a { Landuse_Layers = 3.0, 7e0, +12; }\n")), 2);
    EXPECT_EQ(written[1].code, 1);
    EXPECT_EQ(written[1].Landuse_Layers, (std::vector<int>{3, 3, 7, 12}));

    Fresh();  // the ends of the ranges
    // Both ranges include 0, and a given 0 must not be mistaken for a missing value and replaced
    // by the defaults 0.3 and 10.
    auto zero = ReadMultiLayerLanduse(Open(Section(1, "1 a { Landuse_Layers = 1; k_extinct = 0; LAI_scale = 0; }\n")), 2);
    EXPECT_EQ(zero[1].k_extinct, 0);
    EXPECT_EQ(zero[1].LAI_scale, 0);
}

// Code 111 stands for unequal layer numbers, 110 for an entry or count that cannot be taken, and
// 17 for a file that ends too early. The last two texts are written out without Section(), because
// its closing [soil_table] would keep the file from ending inside the section.
TEST_F(TableTest, MultilayerFailures) {
    ExpectFailures(
        {
            {Section(2, "1 a { Landuse_Layers = 1, 2, 3; }\n2 b { Landuse_Layers = 4, 5; }\n"), 111,
             "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: "
             "multilayer-landuse "
             "type 2: 2 layers, but multilayer-landuse type 1: 3 layers)\n\n"},
            // a layer's code that is no whole number is named where it stands
            {Section(1, "1 a { Landuse_Layers = 1, x; }\n"), 110,
             Line(5) + ", multilayer land use 1, layer 2: Landuse_Layers: \"x\" is not read: it is not a number"},
            {Section(1, "1 a { Landuse_Layers = 1, 2.5; }\n"), 110,
             Line(5) + ", multilayer land use 1, layer 2: Landuse_Layers: \"2.5\" is not read: it is not a whole "
                       "number"},
            {Section(1, "1 a { Landuse_Layers = ; }\n"), 110, "Landuse_Layers holds no layer"},
            {Section(1, "1 a { Layers = 1; }\n"), 110, "key \"Landuse_Layers\" not found"},
            {Section(1, "1 a { Landuse_Layers = 1; k_extinct = high; }\n"), 110, "value of key \"k_extinct\""},
            {Section(1, "z a { Landuse_Layers = 1; }\n"), 110, "the code could not be read"},
            {Section(1, "1 " + std::string(200, 'a') + " { Landuse_Layers = 1; }\n"), 110,
             "longer than 199 characters"},
            // a line without the layer list is not silently skipped
            {Section(1, "4 meadow\n"), 110,
             "multilayer_landuse_table code 4: some parameters could not be read\n4 meadow"},
            {Section(-1, ""), 110,
             "error in control file, section [multilayer_landuse], " + Line(4) +
                 ": number of multilayer land use types = -1 is outside its range [0, 2147483647]"},
            // a negative extinction coefficient or scale turns the layered canopy's shares below 0
            {Section(1, "1 a { Landuse_Layers = 1;\n k_extinct = -0.3; }\n"), 110,
             Line(6) + ", multilayer land use 1: k_extinct = -0.3 is outside its range [0, inf)"},
            {Section(1, "1 a { Landuse_Layers = 1; LAI_scale = -1; }\n"), 110,
             "multilayer land use 1: LAI_scale = -1 is outside its range [0, inf)"},
            {"[multilayer_landuse]\n1\n1 a { Landuse_Layers = 1,\n2,\n", 17,
             "[multilayer_landuse]; closing \"}\" of entry 1 (EOF) not found!"},
            // a count the table falls short of names section, count and table
            {"[multilayer_landuse]\n2\n1 a { Landuse_Layers = 1; }\n", 17,
             "error in control file, section [multilayer_landuse]: the file ends before multilayer land use 2: the "
             "count 2 names 2 multilayer land uses, the section lists 1; make it 1"},
        },
        [](tabletest::ControlReader& r) { return ReadMultiLayerLanduse(r, 2); });
}
