/*
 * Checks how ReadSoilTable turns the [soil_table] section into layered soil entries, in the braced
 * key syntax and in the older positional one. Braced() writes one entry from defaults plus a
 * test's changes, Section() puts entries into a file, and the tests compare the resulting fields,
 * warnings or refusals. Error codes tell the stages apart: 17 for the section's structure, 29 for
 * braced entries and an impossible count, 30 for positional entries and unequal layer numbers.
 * Tests that read more than once call Fresh() before the next text.
 */
#include <cmath>
#include <map>

#include "tests/tables/table_fixture.h"

using tabletest::TableTest;
using teval::tables::ReadSoilTable;

namespace {
// A braced entry from key/value pairs; an empty value drops the key.
std::string Braced(int code, std::map<std::string, std::string> over = {}) {
    // The base soil has two horizons of 2 and 3 layers, so layers 1 to 2 and 3 to 5 can be told
    // apart in values and messages. MaxInterflowDepth = 0 leaves no layer centre above the limit,
    // which keeps ksat as written unless a test raises it.
    std::map<std::string, std::string> keys = {
        {"method", "MultipleHorizons"}, {"layers", "2 3"},          {"ksat", "1e-5 5e-6"},
        {"theta_sat", "0.45 0.40"},     {"theta_res", "0.05 0.04"}, {"alpha", "2.0 1.5"},
        {"Par_n", "1.5 1.3"},           {"thickness", "0.1 0.2"},   {"MaxInterflowDepth", "0"},
    };
    // A change may replace a default, add a key the base lacks, or empty a value so that the loop
    // below leaves the key out.
    for (auto& [k, v] : over) keys[k] = v;
    // Other tests cut this head by position: one replaces the first character, another drops the
    // six characters "5 loam". Both need a code of one digit and this exact spelling.
    std::string text = std::to_string(code) + " loam {\n";
    // The map is sorted, so keys appear in character order and not in the order a test lists them.
    // One key per line is what lets LineOf() find the line a message has to name.
    for (auto& [k, v] : keys)
        if (!v.empty()) text += "  " + k + " = " + v + ";\n";
    return text + "}\n";
}

std::string Section(int count, const std::string& entries) {
    return "[other]\n1\n[soil_table]\n" + std::to_string(count) + "  number of soil types\n" + entries +
           "[next_section]\n";
}
}  // namespace

TEST_F(TableTest, SoilBlockEntryWithItsDefaults) {
    auto table = ReadSoilTable(Open(Section(1, Braced(5))), 2);
    // One entry gives two elements: index 0 is no soil but carries the number of soils in its
    // code, and the soils follow from index 1.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].code, 1);
    const SoilTableEntry& e = table[1];
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.name, "loam");
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.HorizonCount, 2);
    EXPECT_EQ(e.LayerCount, 5);
    // Element 0 is the sum over the horizons, 2 + 3 = 5, and the counts of the horizons follow.
    EXPECT_EQ(e.LayersPerHorizon, (std::vector<int>{5, 2, 3}));
    // Per-layer vectors have one element more than there are layers. Layers count from 1, and
    // index 0 repeats the value of the first horizon.
    EXPECT_EQ(e.theta_sat, (std::vector<double>{0.45, 0.45, 0.45, 0.40, 0.40, 0.40}));
    EXPECT_EQ(e.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
    // Two layers of 0.1 m and three of 0.2 m make 0.8 m; the extra element 0 is not added in.
    EXPECT_DOUBLE_EQ(e.TotalDepth, 0.8);
    EXPECT_EQ(e.ThicknessScaling, 1);
    EXPECT_EQ(e.EvapMaxDepth, 0.1);
    EXPECT_DOUBLE_EQ(e.Par_m[1], 1 - 1 / 1.5);
    EXPECT_DOUBLE_EQ(e.Par_m[5], 1 - 1 / 1.3);
    EXPECT_EQ(e.Par_tau, std::vector<double>(6, 0.5));
    EXPECT_EQ(e.k_recession, std::vector<double>(6, 1.0));
    // -1 marks a thermal value that was not given, so the layers keep the mark instead of a
    // made-up default.
    EXPECT_EQ(e.DryHeatCapacity, std::vector<double>(6, -1.0));
    EXPECT_EQ(e.DryDensity, std::vector<double>(6, -1.0));
    EXPECT_EQ(e.DryThermalConduct, std::vector<double>(6, -1.0));
    EXPECT_EQ(e.KMinFrozenSoil, -1);
    // A missing KMinFrozenSoil gives -20 here, which differs from the -27.631 of a value given as
    // 0.
    EXPECT_EQ(e.LnKMinFrozenSoil, -20);
    // The key is written in mm/h and stored in m/s: 1000 mm/h divided by 3.6e6 is about 2.8e-4
    // m/s.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1000 / 3.6e6);
    EXPECT_EQ(e.MacroCapacity, 0);
    EXPECT_EQ(e.MacroDepth, 1);
    EXPECT_EQ(e.CapacityRedu, 1);
    EXPECT_EQ(e.maxratio, 1000);
    EXPECT_EQ(e.FCap, 25);
    EXPECT_EQ(e.mSB, 35);
    // The difference of mSB and FCap, turned from percent into a fraction: (35 - 25) / 100.
    EXPECT_DOUBLE_EQ(e.DrainablePorosity, 0.1);
    EXPECT_EQ(e.ksat_topmodel, 1e-5);
    EXPECT_EQ(e.suction, 300);
    EXPECT_EQ(e.MaxInterflowDepth, 0);
    EXPECT_EQ(e.sand, 0.3333);
    EXPECT_EQ(e.clay, 0.3334);
    EXPECT_EQ(e.stones4, 0);
    EXPECT_EQ(e.SU_PAR[0], 0);
    EXPECT_EQ(e.RetentionTableSize, 30);
    EXPECT_EQ(e.FreezingTableTmin, -10);
    ASSERT_EQ(e.ThetaTable.size(), 6u);
    // Layer 4 lies in the second horizon, so its curve runs from 0.40 at the wet end to 0.04 at
    // the dry end.
    EXPECT_EQ(e.ThetaTable[4][0], 0.40);
    EXPECT_EQ(e.ThetaTable[4][30], 0.04);
    EXPECT_FALSE(e.HasFreezingTables(1));  // built on demand of the heat transfer
}

TEST_F(TableTest, SoilBlockEntryReadsEveryGivenKey) {
    auto table = ReadSoilTable(Open(Section(1, Braced(7, {{"layers", "1,2"},  // commas separate like blanks
                                                          {"ksat_topmodel", "3e-4"},
                                                          {"Par_tau", "0.4 0.7"},
                                                          {"Par_m", "0.3"},
                                                          {"EvapMaxDepth", "0.25"},
                                                          {"PMacroThresh", "36"},
                                                          {"MacroCapacity", "7.2"},
                                                          {"MacroDepth", "0.8"},
                                                          {"CapacityRedu", "0.5"},
                                                          {"DryHeatCapacity", "800 900"},
                                                          {"DryDensity", "1500"},
                                                          {"DryThermalConduct", "2.1 1.9 9"},
                                                          {"KMinFrozenSoil", "1e-8"},
                                                          {"maxratio", "50"},
                                                          {"FCap", "30"},
                                                          {"mSB", "40"},
                                                          {"suction", "250"},
                                                          {"SU_PAR03", "1.5"},
                                                          {"SU_PAR10", "-2"},
                                                          {"GrainSizeDist", "0.4 0.4 0.2 0 0 0 0"}}))),
                               2);
    const SoilTableEntry& e = table[1];
    // The list "1,2" gives three layers, so every per-layer vector below has four elements.
    EXPECT_EQ(e.LayersPerHorizon, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(e.ksat_topmodel, 3e-4);
    EXPECT_EQ(e.ksat, (std::vector<double>{1e-5, 1e-5, 5e-6, 5e-6}));  // "ksat" is not "ksat_topmodel"
    EXPECT_EQ(e.Par_tau, (std::vector<double>{0.4, 0.4, 0.7, 0.7}));
    // A given Par_m replaces 1 - 1/n, and its single value serves both horizons.
    EXPECT_EQ(e.Par_m, std::vector<double>(4, 0.3));
    EXPECT_EQ(e.EvapMaxDepth, 0.25);
    // 36 mm/h divided by 3.6e6 is 1e-5 m/s; MacroCapacity is converted in the same way, from 7.2
    // to 2e-6.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1e-5);
    EXPECT_DOUBLE_EQ(e.MacroCapacity, 2e-6);
    EXPECT_EQ(e.MacroDepth, 0.8);
    EXPECT_EQ(e.CapacityRedu, 0.5);
    EXPECT_EQ(e.DryHeatCapacity, (std::vector<double>{800, 800, 900, 900}));
    EXPECT_EQ(e.DryDensity, std::vector<double>(4, 1500));                      // a short list repeats its last value
    EXPECT_EQ(e.DryThermalConduct, (std::vector<double>{2.1, 2.1, 1.9, 1.9}));  // extra values ignored
    EXPECT_DOUBLE_EQ(e.LnKMinFrozenSoil, std::log(1e-8));
    EXPECT_EQ(e.maxratio, 50);
    EXPECT_DOUBLE_EQ(e.DrainablePorosity, 0.1);
    EXPECT_EQ(e.suction, 250);
    // The two digits at the end of the key are the index, so SU_PAR03 fills element 3 and SU_PAR10
    // element 10.
    EXPECT_EQ(e.SU_PAR[3], 1.5);
    EXPECT_EQ(e.SU_PAR[10], -2);
    // The list runs sand, silt, clay and then four stone classes, so clay is the third number,
    // 0.2, and not the second.
    EXPECT_EQ(e.sand, 0.4);
    EXPECT_EQ(e.clay, 0.2);

    Fresh();
    auto zeroK = ReadSoilTable(Open(Section(1, Braced(8, {{"KMinFrozenSoil", "0"}}))), 2);
    // Zero has no finite logarithm, so a fixed floor is stored instead; exp(-27.631) is about
    // 1e-12.
    EXPECT_EQ(zeroK[1].LnKMinFrozenSoil, -27.631);
}

TEST_F(TableTest, SoilThicknessScaling) {
    auto scaled = ReadSoilTable(Open(Section(1, Braced(3, {{"ThicknessScaling", "2"}}))), 2);
    // The factor applies to every layer and to element 0, and the total depth doubles with them
    // from 0.8 m to 1.6 m.
    EXPECT_EQ(scaled[1].thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.4, 0.4, 0.4}));
    EXPECT_DOUBLE_EQ(scaled[1].TotalDepth, 1.6);
    EXPECT_EQ(scaled[1].EvapMaxDepth, 0.1);  // the unscaled top layer
    EXPECT_NE(Console().find("Soil layers for soil type 3 will be scaled by a factor of 2"), std::string::npos);

    Fresh();
    // A factor of exactly 1 changes nothing and must not be announced on the console.
    ReadSoilTable(Open(Section(1, Braced(3, {{"ThicknessScaling", "1.0"}}))), 2);
    EXPECT_EQ(Console().find("will be scaled"), std::string::npos);
}

TEST_F(TableTest, SoilKsatRecessionWithDepthAndHorizons) {
    // 0.05 m layers: only the centres at 0.025 and 0.075 m lie above 0.1 m
    auto shallow = ReadSoilTable(Open(Section(1, Braced(1, {{"layers", "4"},
                                                            {"ksat", "1e-4"},
                                                            {"thickness", "0.05"},
                                                            {"k_recession", "0.5"},
                                                            {"MaxInterflowDepth", "0.1"}}))),
                                 2);
    const auto& k = shallow[1].ksat;
    // The conductivity is multiplied by k_recession to the power of the depth of the layer's
    // centre in m: 0.5^0.025 is about 0.983, which leaves 9.83e-5 m/s.
    EXPECT_DOUBLE_EQ(k[1], 1e-4 * std::pow(0.5, 0.025));
    EXPECT_DOUBLE_EQ(k[2], 1e-4 * std::pow(0.5, 0.075));
    // The centres at 0.125 m and 0.175 m lie below the limit, and these layers keep the
    // conductivity as written. Positional entries behave differently and hold the last reduced
    // value.
    EXPECT_EQ(k[3], 1e-4);
    EXPECT_EQ(k[4], 1e-4);

    // the recession restarts at the top of every horizon, with that horizon's factor
    Fresh();
    auto two = ReadSoilTable(Open(Section(1, Braced(2, {{"layers", "2 2"},
                                                        {"ksat", "1e-4 1e-5"},
                                                        {"thickness", "0.1 0.2"},
                                                        {"k_recession", "0.5 0.1"},
                                                        {"MaxInterflowDepth", "2"}}))),
                             2);
    const auto& t = two[1].ksat;
    EXPECT_DOUBLE_EQ(t[1], 1e-4 * std::pow(0.5, 0.05));
    EXPECT_DOUBLE_EQ(t[2], 1e-4 * std::pow(0.5, 0.15));
    // Layer 3 has its centre 0.3 m below the surface but only 0.1 m below the top of its horizon,
    // and the second depth is the one that counts.
    EXPECT_DOUBLE_EQ(t[3], 1e-5 * std::pow(0.1, 0.1));
    EXPECT_DOUBLE_EQ(t[4], 1e-5 * std::pow(0.1, 0.3));
}

// The code and the layer counts are whole numbers however they are written ("layers = 10.0;").
TEST_F(TableTest, SoilWholeNumbersHoweverWritten) {
    std::string entry = Braced(5, {{"layers", "2.0 1e0"}});
    // Only the leading "5" is replaced, so the head becomes "5.0 loam {" and the code arrives as a
    // number with a decimal point.
    entry.replace(0, 1, "5.0");
    auto t = ReadSoilTable(Open(Section(1, entry)), 2);
    EXPECT_EQ(t[1].code, 5);
    EXPECT_EQ(t[1].LayersPerHorizon, (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(Entries(2).empty());  // nothing said
}

TEST_F(TableTest, SoilBlockEntryFailures) {
    // The rows fall into three groups: a required key left out, a value that cannot be read, and
    // values that are readable but do not fit together. Examples of the last are two horizons of
    // 6000 layers, each allowed but 12000 in sum, and grain shares that add up to 1.1.
    struct Case {
        std::map<std::string, std::string> over;
        const char* specific;  // a FATAL entry naming the cause, or nullptr
    } cases[] = {
        {{{"ksat", ""}}, nullptr},  // required keys
        {{{"theta_sat", ""}}, nullptr},
        {{{"theta_res", ""}}, nullptr},
        {{{"alpha", ""}}, nullptr},
        {{{"Par_n", ""}}, nullptr},
        {{{"thickness", ""}}, nullptr},
        {{{"layers", ""}}, nullptr},
        // never a silent 0: the piece named where it stands
        {{{"ksat", "1e-5 fast"}}, "run.ctl.intern, soil 5: ksat: \"fast\" is not a number"},
        {{{"ksat", "nan"}}, "run.ctl.intern, soil 5: ksat = nan is not a finite number"},
        {{{"theta_sat", "0.4 inf"}}, "soil 5: theta_sat = inf is not a finite number"},
        {{{"ksat", "1e400"}}, "soil 5: ksat: \"1e400\" is too large: the largest number taken is 1.797693135e+308"},
        {{{"alpha", ","}}, "value of key \"alpha\""},                       // present without a value
        {{{"FCap", "x"}}, "value of key \"FCap\""},
        // a layer count that is no whole number is named where it stands, by the one rule
        {{{"layers", "2 x"}},
         "run.ctl.intern, soil 5, horizon 2: layers: \"x\" is not read: it is not a number; a whole number is "
         "written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {{{"layers", "2.5"}}, "soil 5, horizon 1: layers: \"2.5\" is not read: it is not a whole number"},
        {{{"layers", "2 4294967296"}}, "soil 5, horizon 2: layers = 4294967296 is outside its range [1, 10000]"},
        {{{"layers", "6000 6000"}}, "more than 10000 layers"},
        {{{"GrainSizeDist", "0.4 0.4 0.3 0 0 0 0"}}, "sum of all fractions (sand, silt, clay, stones1..4) must be 1.0"},
        {{{"GrainSizeDist", "0 0.5 0.5 0 0 0 0"}}, "fraction of sand must be > 0 \nsoil type: 5\n5 loam {"},
        {{{"GrainSizeDist", "0.5 0.5"}}, "value of key \"GrainSizeDist\""},
    };
    for (const Case& c : cases) {
        // Rows without a specific message are traced by the name of the key they change.
        SCOPED_TRACE(c.specific ? c.specific : c.over.begin()->first);
        Fresh();
        EXPECT_MODEL_ERROR(ReadSoilTable(Open(Section(1, Braced(5, c.over))), 2), 29);
        // The level has to be 0 after every failed read, whichever value stopped it.
        EXPECT_EQ(Ds()->Level(), 0);
        if (c.specific) {
            EXPECT_NE(Console().find(c.specific), std::string::npos) << Console();
        }
        // a piece named where it stands ends the reading there
        const bool placed = c.specific && (std::string(c.specific).find("soil 5: ") != std::string::npos ||
                                           std::string(c.specific).find("soil 5, horizon ") != std::string::npos);
        // Exactly one of two things holds. A refusal that names the place of the piece is the last
        // word, while every other failure is followed by the general message quoting the head of
        // the entry. Comparing with placed checks both directions.
        EXPECT_NE(HasFatal("Soil table code 5: some values could not be read\n5 loam {"), placed);
    }
}

// A value outside its declared range ends the reading with code 29, naming the line that holds it,
// the soil, the horizon and its layers, the value and the range.
TEST_F(TableTest, SoilBlockValuesOutsideTheirRanges) {
    // Each row breaks one rule and keeps the rest of the base entry valid. Messages say "layer 1"
    // for a horizon of a single layer and "layers 1 to 2" otherwise, which is why the k_recession
    // row also changes the layer counts. Par_n = 1 is refused only because Par_m is absent: 1 -
    // 1/n would then be 0.
    struct Case {
        std::map<std::string, std::string> over;
        // Usually this is the changed key itself. In the row where theta_sat equals theta_res the
        // line of theta_res is named, and FCap above mSB is reported at the head of the entry.
        const char* at;       // the text of the line named
        const char* message;  // after "soil 5"
    } cases[] = {
        {{{"ksat", "-1e-5"}}, "ksat =", ", horizon 1, layers 1 to 2: ksat = -1e-05 m/s is outside its range [0, inf) m/s"},
        {{{"theta_res", "0.05 -0.01"}}, "theta_res =",
         ", horizon 2, layers 3 to 5: theta_res = -0.01 is outside its range [0, 1]"},
        {{{"theta_sat", "1.2 0.4"}}, "theta_sat =", ", horizon 1, layers 1 to 2: theta_sat = 1.2 is outside its range [0, 1]"},
        {{{"theta_sat", "0.05 0.4"}}, "theta_res =",
         ", horizon 1, layers 1 to 2: theta_res = 0.05 is not below theta_sat = 0.05 (theta_res < theta_sat)"},
        {{{"alpha", "0"}}, "alpha =", ", horizon 1, layers 1 to 2: alpha = 0 1/m is outside its range (0, inf) 1/m"},
        {{{"Par_n", "1.5 1"}}, "Par_n =",
         ", horizon 2, layers 3 to 5: Par_n (without Par_m) = 1 is outside its range (1, inf)"},
        {{{"Par_m", "0.5 0"}}, "Par_m =", ", horizon 2, layers 3 to 5: Par_m = 0 is outside its range (0, inf)"},
        {{{"thickness", "0.1 0"}}, "thickness =",
         ", horizon 2, layers 3 to 5: thickness = 0 m is outside its range (0, inf) m"},
        {{{"layers", "2 -1"}}, "layers =", ", horizon 2: layers = -1 is outside its range [1, 10000]"},
        {{{"layers", "2 10001"}}, "layers =", ", horizon 2: layers = 10001 is outside its range [1, 10000]"},
        {{{"layers", "1 2"}, {"k_recession", "-2"}}, "k_recession =",
         ", horizon 1, layer 1: k_recession = -2 is outside its range [0, inf)"},
        {{{"GrainSizeDist", "0.5 0.6 -0.1 0 0 0 0"}}, "GrainSizeDist =",
         ", clay: GrainSizeDist = -0.1 is outside its range [0, 1]"},
        {{{"ThicknessScaling", "-1"}}, "ThicknessScaling =", ": ThicknessScaling = -1 is outside its range (0, inf)"},
        {{{"MacroCapacity", "-7.2"}}, "MacroCapacity =", ": MacroCapacity = -7.2 mm/h is outside its range [0, inf) mm/h"},
        {{{"maxratio", "0.5"}}, "maxratio =", ": maxratio = 0.5 is outside its range [1, inf)"},
        {{{"mSB", "120"}}, "mSB =", ": mSB = 120 % is outside its range [0, 100] %"},
        {{{"FCap", "40"}}, "5 loam {", ": FCap = 40 is above mSB = 35 (FCap <= mSB)"},
        {{{"ksat_topmodel", "-1"}}, "ksat_topmodel =", ": ksat_topmodel = -1 m/s is outside its range [0, inf) m/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Fresh();
        // The text is kept in a variable because the expected line number is searched in the very
        // text that is read.
        const std::string content = Section(1, Braced(5, c.over));
        EXPECT_MODEL_ERROR(ReadSoilTable(Open(content), 2), 29);
        EXPECT_TRUE(HasFatal("error in control file, section [soil_table], " + Line(LineOf(content, c.at)) +
                             ", soil 5" + c.message));
    }
}

// The ends of the ranges and the marks of a value not given are values like any other: no failure
// and no WARNING. Any thermal value below 0 is one not given, as -1 is.
TEST_F(TableTest, SoilBlockValuesAtTheEndsOfTheirRanges) {
    // Several values pass only in combination. Par_n = 1 is allowed because Par_m is given, and
    // FCap = 35 because it may equal the default mSB of 35.
    auto t = ReadSoilTable(Open(Section(1, Braced(5, {{"ksat", "0 1e-2"},
                                                      {"theta_res", "0"},
                                                      {"theta_sat", "1 0.4"},
                                                      {"Par_n", "1 1.3"},
                                                      {"Par_m", "0.4"},
                                                      {"Par_tau", "-1"},
                                                      {"k_recession", "0"},
                                                      {"DryDensity", "-1 1500"},
                                                      {"DryHeatCapacity", "-5 800"},
                                                      {"DryThermalConduct", "2 -0.5"},
                                                      {"KMinFrozenSoil", "-9999"},
                                                      {"FCap", "35"},
                                                      {"maxratio", "1"},
                                                      {"GrainSizeDist", "1 0 0 0 0 0 0"},
                                                      {"SU_PAR01", "-3"}}))),
                           2);
    EXPECT_EQ(t[1].ksat[1], 0);
    // 0.01 m/s is the upper end of the range taken as plausible and belongs to it, so it brings no
    // warning.
    EXPECT_EQ(t[1].ksat[5], 1e-2);
    EXPECT_EQ(t[1].Par_tau[1], -1);
    EXPECT_EQ(t[1].DryDensity[1], -1);
    // A negative thermal value is kept as written and not changed to -1, so code that asks whether
    // one was given has to test for below 0 and not for equality with -1.
    EXPECT_EQ(t[1].DryHeatCapacity[1], -5);
    EXPECT_EQ(t[1].DryThermalConduct[5], -0.5);
    EXPECT_EQ(t[1].KMinFrozenSoil, -9999);
    // Any given KMinFrozenSoil of 0 or less that is tested here takes the same floor; only the
    // missing key leads to -20.
    EXPECT_EQ(t[1].LnKMinFrozenSoil, -27.631);
    // FCap and mSB are equal, so no pore space drains and the difference is exactly 0.
    EXPECT_EQ(t[1].DrainablePorosity, 0);
    EXPECT_TRUE(Entries(2).empty());
}

// A conductivity far above what a soil holds is most often written in another unit: one WARNING
// per item for the whole table, naming the first such value and where it stands.
TEST_F(TableTest, SoilConductivityInAnotherUnitIsWarnedOncePerItem) {
    // Soil 1 exceeds 0.01 m/s in its first horizon and soil 2 in its second, which makes two
    // values of ksat but one warning. Soil 3 does the same with ksat_topmodel and so starts a
    // warning of its own.
    const std::string content = Section(3, Braced(1, {{"ksat", "36 1e-5"}}) + Braced(2, {{"ksat", "1e-5 0.02"}}) +
                                               Braced(3, {{"ksat_topmodel", "0.05"}}));
    auto t = ReadSoilTable(Open(content), 2);
    EXPECT_EQ(t[1].ksat[1], 36);  // taken as written
    const std::vector<std::string> warnings = Entries(2);
    ASSERT_EQ(warnings.size(), 2u);
    // Searching for the value along with the key finds the line of soil 1, the first of the two
    // offenders; the other entries have ksat lines too.
    const int line = LineOf(content, "ksat = 36");
    EXPECT_NE(warnings[0].find("control file, section [soil_table], " + Line(line) +
                               ", soil 1, horizon 1, layers 1 to 2: ksat = 36 m/s is outside the range a basin holds, "
                               "[0, 0.01] m/s: is its unit right? (the first of 2 such values of ksat)"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find(", soil 3: ksat_topmodel = 0.05 m/s is outside the range a basin holds"),
              std::string::npos)
        << warnings[1];
}

// A layer thickness or a depth written in mm or cm is taken, with one WARNING per item; 5 m is a
// layer still.
TEST_F(TableTest, SoilDepthsInAnotherUnitAreWarnedOncePerItem) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::string warning;  // empty: none
    };
    // The vector is a temporary, but the range-based loop keeps it alive until the last case is
    // done, so the reference c stays valid.
    for (const Case& c : std::vector<Case>{
             {"layers of 100 mm", {{"thickness", "100"}},
              "thickness = 100 m is outside the range a basin holds, [0, 5] m: is its unit right?"},
             {"layers of 10 cm below one of 5 cm", {{"thickness", "0.05 10"}}, "thickness = 10 m is outside"},
             {"a layer of 5 m", {{"thickness", "0.1 5"}}, ""},
             {"macropores 400 mm deep", {{"MacroDepth", "400"}},
              "MacroDepth = 400 m is outside the range a basin holds, [0, 10] m"},
             {"evaporation from 100 mm", {{"EvapMaxDepth", "100"}}, "EvapMaxDepth = 100 m is outside"},
         }) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReadSoilTable(Open(Section(1, Braced(5, c.values))), 2);
        const std::vector<std::string> warnings = Entries(2);
        // The accepted case must produce no warning at all, which also covers the upper end of 5
        // m.
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        // A single thickness of 100 fills both horizons and still counts as one item, so exactly
        // one warning is expected.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings.back().find(c.warning), std::string::npos) << warnings.back();
    }
}

TEST_F(TableTest, SoilEntryHeadAndMethod) {
    // The first two rows show that the method is judged before the code: "INFO:" is no number, yet
    // the message is about the method. The later rows use the known method to get as far as the
    // code and the name.
    struct Case {
        std::string entry;
        const char* message;
    } cases[] = {
        {"5 loam { method = Horizons; layers = 1; }\n", "soil table definition method unknown 5 loam {"},
        // an entry text that looks like a level prefix stays inside the FATAL entry
        {"INFO: { method = Horizons; }\n", "soil table definition method unknown INFO: {"},
        {"x loam { method = MultipleHorizons; }\n", "the code could not be read"},
        {"5 { method = MultipleHorizons; }\n", "the name is missing"},
        {"5 " + std::string(200, 'n') + " { method = MultipleHorizons; }\n", "longer than 199 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Fresh();
        EXPECT_MODEL_ERROR(ReadSoilTable(Open(Section(1, c.entry)), 2), 29);
        EXPECT_TRUE(HasFatal(c.message));
    }
    Fresh();  // a name of 199 characters fits
    // substr(6) removes "5 loam" and keeps the blank before the brace, so the long name stays a
    // word of its own. Together with the row of 200 characters this fixes the limit at 199.
    auto t = ReadSoilTable(Open(Section(1, "5 " + std::string(199, 'n') + Braced(5).substr(6))), 2);
    EXPECT_EQ(t[1].name.size(), 199u);
}

TEST_F(TableTest, SoilPositionalEntryOfTheRichardsBuilds) {
    // Meaning comes from position alone: after code and name stand FCap, mSB, ksat_topmodel and
    // suction. The method, the curve parameters, the layer count 10, the thickness 0.3, maxratio
    // and KReduction come next.
    auto table = ReadSoilTable(Open(Section(1, "4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 10 0.3 1000 0.5\n")), 2);
    const SoilTableEntry& e = table[1];
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.name, "silt");
    // Positional entries carry method 1 and braced ones 0, so later code can tell which syntax a
    // soil came from.
    EXPECT_EQ(e.method, 1);
    EXPECT_EQ(e.LayerCount, 10);
    EXPECT_EQ(e.maxratio, 1000);
    EXPECT_EQ(e.KReduction, 0.5);
    EXPECT_EQ(e.thickness[0], 0.3);
    // The first regular 0.3 m is split into a thin top layer of 0.05 m and a second layer with the
    // remaining 0.25 m. Element 0 keeps the regular thickness as written.
    EXPECT_EQ(e.thickness[1], 0.05);
    EXPECT_DOUBLE_EQ(e.thickness[2], 0.25);
    EXPECT_EQ(e.thickness[10], 0.3);
    EXPECT_DOUBLE_EQ(e.ksat[1], 1e-5 * std::pow(0.5, 0.025));
    // From layer 2 on the depth is (layer - 1.5) times 0.3 m, so layer 2 uses 0.15 m, the middle
    // of the undivided first step, and not the centre of its own 0.25 m. Layer 8 comes to 1.95 m.
    EXPECT_DOUBLE_EQ(e.ksat[2], 1e-5 * std::pow(0.5, 0.15));
    EXPECT_DOUBLE_EQ(e.ksat[3], 1e-5 * std::pow(0.5, 0.45));
    EXPECT_DOUBLE_EQ(e.ksat[8], 1e-5 * std::pow(0.5, 6.5 * 0.3));  // 1.95 m: still above 2 m
    EXPECT_EQ(e.ksat[9], e.ksat[8]);                               // 2.25 m: held
    // Below MaxInterflowDepth, here 2 m, the conductivity stays at the value of the last layer
    // above it and does not return to 1e-5.
    EXPECT_EQ(e.ksat[10], e.ksat[8]);
    EXPECT_DOUBLE_EQ(e.Par_m[7], 1 - 1 / 1.5);
    EXPECT_EQ(e.Par_tau[7], 0.5);
    EXPECT_EQ(e.theta_res[10], 0.05);
    EXPECT_EQ(e.EvapMaxDepth, 0.1);
    EXPECT_EQ(e.PMacroThresh, 1);  // no macropores
    EXPECT_EQ(e.MacroCapacity, 0);
    // what the syntax cannot say takes the braced syntax's defaults
    EXPECT_EQ(e.MaxInterflowDepth, 2);
    EXPECT_EQ(e.ThicknessScaling, 1);
    // 0.05 + 0.25 + 8 * 0.3 = 2.7 m, less than ten times 0.3 because the first two layers share
    // one step.
    EXPECT_DOUBLE_EQ(e.TotalDepth, 2.7);
    EXPECT_EQ(e.DryDensity, std::vector<double>(11, -1.0));
    EXPECT_EQ(e.ThetaTable[10][30], 0.05);
}

TEST_F(TableTest, SoilPositionalEntryOfTheTopmodelBuild) {
    // With 1 as the second argument six items make a complete entry. The further items "1 0.5" on
    // the second line are passed over, so such a line may carry more than this build needs.
    auto table = ReadSoilTable(Open(Section(2, "1 sand 25 35 1e-5 300\n2 clay 30 45 2e-6 250 1 0.5\n")), 1);
    ASSERT_EQ(table.size(), 3u);
    // No layers are built for this model: the count is 0 and the per-layer vectors stay empty, so
    // nothing may index them.
    EXPECT_EQ(table[1].LayerCount, 0);
    EXPECT_TRUE(table[1].ksat.empty());
    EXPECT_DOUBLE_EQ(table[1].DrainablePorosity, 0.1);
    EXPECT_EQ(table[2].ksat_topmodel, 2e-6);
    EXPECT_EQ(table[2].suction, 250);
}

TEST_F(TableTest, SoilPositionalEntryFailures) {
    struct Case {
        const char* line;
        const char* specific;  // a FATAL entry before the general one
    } unreadable[] = {
        {"4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 10 0.3 1000\n", nullptr},  // KReduction missing
        {"4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 10 0.3 1000 half\n", nullptr},
        {"4 silt 25 35 1e-5\n", nullptr},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.line);
        Fresh();
        // Positional entries fail with 30 where braced ones fail with 29, and the message quotes
        // the line without its line end.
        EXPECT_MODEL_ERROR(ReadSoilTable(Open(Section(1, c.line)), 2), 30);
        EXPECT_TRUE(HasFatal("soil table code 4: some values could not be read\n" +
                             std::string(c.line, 0, std::string(c.line).size() - 1)));
    }

    // values outside their ranges: code 30 too, named by the line; two with a hint before
    const Case outside[] = {
        {"4 silt 25 35 1e-5 300 2 0.45 0.05 2.0 1.5 10 0.3 1000 0.5\n",
         "only old method 1 (van-Genuchten Parameter) is supported in Teval newer than 6.4.\nUse the new soil type "
         "table format instead."},
        {"4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 10 0.09 1000 0.5\n",
         "\nerror soil type 4:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice as thick as "
         "the\nthickness of the top layer (here 0.05 m)"},
    };
    // Each text belongs to the row of outside[] with the same index. The lower limit of 0.1 m is
    // twice the fixed top layer of 0.05 m, so 0.09 m is refused.
    const char* refusals[] = {"method (positional) = 2 is outside its range 1",
                              "thickness (positional) = 0.09 m is outside its range [0.1, inf) m"};
    for (int i = 0; i < 2; ++i) {
        Fresh();
        EXPECT_MODEL_ERROR(ReadSoilTable(Open(Section(1, outside[i].line)), 2), 30);
        // The hint has to appear on the console in addition to the refusal that names line and
        // range; neither replaces the other.
        EXPECT_NE(Console().find(outside[i].specific), std::string::npos) << Console();
        EXPECT_TRUE(HasFatal("section [soil_table], " + Line(5) + ", soil 4: " + refusals[i]));
    }
    // A positional entry needs at least 2 layers, where a horizon of a braced entry may have 1.
    // Par_n = 0.9 would give a negative m, and no Par_m can be written in this syntax to avoid it.
    ExpectFailures(
        {
            {Section(1, "4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 1 0.3 1000 0.5\n"), 30,
             Line(5) + ", soil 4: layer count (positional) = 1 is outside its range [2, 10000]"},
            {Section(1, "4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 -3 0.3 1000 0.5\n"), 30,
             "layer count (positional) = -3"},
            {Section(1, "4 silt 25 35 1e-5 300 1 0.45 0.05 2.0 0.9 10 0.3 1000 0.5\n"), 30,
             "soil 4: Par_n (without Par_m) = 0.9 is outside its range (1, inf)"},
            {Section(1, "4 silt 25 35 1e-5 300 1 0.05 0.05 2.0 1.5 10 0.3 1000 0.5\n"), 30,
             "soil 4: theta_res = 0.05 is not below theta_sat = 0.05"},
            {Section(1, "4 silt 25 35 -1e-5 300 1 0.45 0.05 2.0 1.5 10 0.3 1000 0.5\n"), 30,
             "soil 4: ksat_topmodel = -1e-05 m/s is outside its range [0, inf) m/s"},
        },
        [](tabletest::ControlReader& r) { return ReadSoilTable(r, 2); });
    // the TOPMODEL build's six items are judged as well
    ExpectFailures({{Section(1, "4 silt 45 35 1e-5 300\n"), 30, "soil 4: FCap = 45 is above mSB = 35 (FCap <= mSB)"},
                    // whether or not its infiltration step runs
                    {Section(1, "4 silt 20 54 1e-6 -5\n"), 30, "soil 4: suction = -5 is outside its range [0, inf)"}},
                   [](tabletest::ControlReader& r) { return ReadSoilTable(r, 1); });
}

TEST_F(TableTest, SoilSectionStructure) {
    // blank lines between entries are no entries; a one-line braced entry is complete
    auto table = ReadSoilTable(Open(Section(2, "\n" + Braced(1) + "\n   \n" +
                                                   "2 sand { method = MultipleHorizons; layers = 5; ksat = 1e-4; "
                                                   "theta_sat = .4; theta_res = 0; alpha = 3; Par_n = 2; thickness = "
                                                   ".1; }\n")),
                               2);
    // Both soils have five layers, one as 2 + 3 and one as a single horizon of 5. Only the sum has
    // to agree, so the table is accepted.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].code, 2);
    EXPECT_EQ(table[2].name, "sand");

    Fresh();
    // A count of 0 is valid and leaves just element 0, whereas a missing section is a failure with
    // code 17.
    EXPECT_EQ(ReadSoilTable(Open(Section(0, "")), 2).size(), 1u);

    // A count that is no whole number fails with 17, while -1 is a number outside its range and
    // fails with 29. A count of 2 over one entry is tested twice, since the reader may meet the
    // end of the file or the head of the next section. In the last row 2 + 4 = 6 layers meet the 5
    // of the first soil.
    ExpectFailures(
        {
            {"[landuse_table]\n0\n", 17, "error in control file, [soil_table]; (EOF)not found!"},
            {Section(-1, ""), 29,
             "error in control file, section [soil_table], " + Line(4) +
                 ": number of soil types = -1 is outside its range [0, 2147483647]"},
            {"[soil_table]\nmany\n", 17,
             "error in control file, section [soil_table], " + Line(2) + ": number of soil types: \"many\" is not "
             "read: it is not a number"},
            {"[soil_table]\n1.5\n", 17,
             "error in control file, section [soil_table], " + Line(2) + ": number of soil types: \"1.5\" is not "
             "read: it is not a whole number"},
            // a count the table falls short of names section, count and table
            {"[soil_table]\n2\n" + Braced(1), 17,
             "error in control file, section [soil_table]: the file ends before soil type 2: the count 2 names 2 soil "
             "types, the section lists 1; make it 1"},
            {"[soil_table]\n2\n" + Braced(1) + "\n[landuse_table]\n", 17,
             "error in control file, section [soil_table], " +
                 Line(LineOf("[soil_table]\n2\n" + Braced(1) + "\n[landuse_table]\n", "[landuse_table]")) +
                 ": \"[landuse_table]\" begins the next section, not soil type 2: the count 2 names 2 soil types, the "
                 "section lists 1; make it 1"},
            {"[soil_table]\n1\n1 loam { method = MultipleHorizons;\n layers = 1;\n", 17,
             "[soil_table]; closing \"}\" of entry 1 (EOF) not found!"},
            {Section(2, Braced(1) + Braced(2, {{"layers", "2 4"}})), 30,
             "the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 6 layers, but soil "
             "type "
             "1: 5 layers)\n\n"},
        },
        [](tabletest::ControlReader& r) { return ReadSoilTable(r, 2); });
}
