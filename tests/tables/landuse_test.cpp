/*
 * Exercises ReadLanduseTable on control-file text built from strings, covering both entry forms: a
 * positional line of bare values and a braced list of keys. Braced produces a valid entry for a
 * given method, Section wraps entries into a file, and the tests change single keys or values to
 * see what is read, defaulted, warned about or refused. The success tests compare the fields and
 * getters of the returned entries. The failure tests compare the error code and the console text,
 * whose line numbers follow from the layout Section and Braced produce, so a change to either
 * helper can shift expectations further down.
 */
#include <map>

#include "tests/tables/table_fixture.h"

using tabletest::TableTest;
using teval::tables::ReadLanduseTable;

namespace {
using Keys = std::map<std::string, std::string>;

// A braced entry of a method with every required key; over replaces keys, an empty value drops one.
std::string Braced(int code, const std::string& method, const Keys& over = {}) {
    // The list keys hold four values because JulDays names four fix points; a list of another
    // length is an error. A test that overrides JulDays with another number of days therefore also
    // has to adapt the other lists, unless it wants that error. Keys is an ordered map, so the
    // lines come out sorted by key and not in the order written here.
    Keys keys = {{"RootDist", "1.0"},
                 {"TReduWet", "0.95"},
                 {"HReduDry", "3.45"},
                 {"JulDays", "1 110 200 366"},
                 {"Albedo", "0.2 0.2 0.25 0.2"},
                 {"rsc", "80 60 50 80"},
                 {"LAI", "1 2 4 1"},
                 {"Z0", ".02 .05 .1 .02"},
                 {"VCF", ".5 .7 .9 .5"},
                 {"RootDepth", ".2 .3 .4 .2"},
                 {"AltDep", ".025 .025 -.025 -.025"}};
    // These three methods need a negative day before the last one, which marks the dynamic fix
    // point. In "60 -1 30 300" that is the second value. The 30 after it is a day count, which is
    // why it may be smaller than the 60 before it.
    if (method == "DynamicPhenology_1" || method == "DynamicPhenology_2" || method == "DynamicPhenology_4") {
        keys["JulDays"] = "60 -1 30 300";
        keys["F*"] = "250";
    }
    // DynamicPhenology_3 gets these keys too, although it keeps the base JulDays without a
    // negative day.
    if (method != "VariableDayCount")
        for (auto [k, v] :
             Keys{{"DP1_t1_dorm", "32"}, {"DP1_T_Bf", "5"}, {"JDReset_TStart", "300"}, {"maxStartJDforDP1", "160"}})
            keys[k] = v;
    // DP2_Offset_1 and DP2_Offset_2 are left out on purpose of the defaults: the big test below
    // checks that they become -3.4 and 12 and that the console reports it.
    if (method == "DynamicPhenology_2")
        for (auto [k, v] : Keys{{"DP2_t0_dorm", "244"},
                                {"DP2_t1_dorm", "60"},
                                {"DP2_T_Bf", "4"},
                                {"DP2_T_Bc", "6"},
                                {"DP2_Par_a", "1000"},
                                {"DP2_Par_b", "-0.01"}})
            keys[k] = v;
    // JulDays stays at "1 110 200 366" here, as this method demands 1 as the first day and 366 as
    // the last. The list has one threshold for each of the four fix points.
    if (method == "DynamicPhenology_3") keys["ForcingThreshold"] = "-1 100 -1 -1";
    if (method == "DynamicPhenology_4")
        for (auto [k, v] : Keys{{"DP4_t0_dorm", "250"},
                                {"DP4_t1_dorm", "1"},
                                {"DP4_T0", "7"},
                                {"DP4_T1", "3"},
                                {"DP4_Par_a", "300"},
                                {"DP4_Par_b", "-20"},
                                {"DP4_T_xylstop", "9"},
                                {"DP4_t_xs1", "200"},
                                {"DP4_SPSLF", "3"}})
            keys[k] = v;
    // Runs after the method's own keys are set, so an override wins over them. An empty value
    // stays in the map as an empty string and is skipped when the lines are written, which is how
    // the failure cases remove a required key.
    for (auto& [k, v] : over) keys[k] = v;
    // The method stands on the first line with the "{", and the other keys follow one to a line.
    // Some tests cut this text by position: for a one-digit code, "9 use9 " is 7 characters, so
    // substr(7) starts at the brace.
    std::string text = std::to_string(code) + " use" + std::to_string(code) + " { method = " + method + ";\n";
    for (auto& [k, v] : keys)
        if (!v.empty()) text += "  " + k + " = " + v + ";\n";
    // The closing brace ends with a newline, so entries can be joined by plain concatenation.
    return text + "}\n";
}

std::string Section(int count, const std::string& entries) {
    return "[soil_table]\n0\n[landuse_table]\n" + std::to_string(count) + " land uses\n" + entries + "[end]\n";
}

// In order: code, name, one albedo, twelve monthly rsc values, then four each of JulDays, LAI, Z0,
// VCF and RootDepth, and last RootDist and HReduDry. Several tests cut this text at pieces such as
// " 1 3 3 1" or " 1.5 4.5", so changing a value here means checking those searches.
const char* kPositional =
    "1 grass 0.2 80 81 70 60 50 40 40 40 50 60 70 85 1 100 250 366 1 3 3 1 0.02 0.05 0.05 0.02 0.5 0.9 0.9 0.5 "
    "0.2 0.4 0.4 0.2 1.5 4.5\n";
}  // namespace

TEST_F(TableTest, LanduseTableWithEveryMethod) {
    // The entries stand in the order of their method numbers, and the codes run from 1 to 6 as
    // well. That lets one loop below compare both with the index.
    const std::string entries = std::string(kPositional) +
                                Braced(2, "VariableDayCount",
                                       {{"LimitReduWet", "0.5"},
                                        {"IntercepCap", "0.3"},
                                        {"ETPHamonFactor", "1.2"},
                                        {"SoilTillage", "100, 280"},
                                        {"SR_cultivation", "nonconserving"},
                                        {"SR_rough_coeff1", "1 2 3"},
                                        {"SR_CropDistX", "0.25"},
                                        {"SR_K_ST", "12"},
                                        {"rs_interception", "30 31 32 33"},
                                        {"SR_StemDiameter", "0.02 0.02 0.03 0.02"},
                                        {"n-factor", "0.9 0.8 0.7 0.6"},
                                        {"nf_freezing", "0.5"},
                                        {"useInternalParameters", "10100000"},
                                        {"StressFactorDynPhen", "0.4"},
                                        {"JDVegetationWriteForBalance", "300"},
                                        {"StartVegetationPeriodForBalance", "2"},
                                        {"StopVegetationPeriodForBalance", "3"}}) +
                                Braced(3, "DynamicPhenology_1") + Braced(4, "DynamicPhenology_2") +
                                Braced(5, "DynamicPhenology_3") + Braced(6, "DynamicPhenology_4");
    // The second argument selects the model build. With 2 a positional line must also hold
    // RootDist and HReduDry; with 1, the TOPMODEL build, they are not read.
    auto t = ReadLanduseTable(Open(Section(6, entries)), 2);
    // Six entries give seven elements, because element 0 is reserved for values of the whole
    // table. The check is an ASSERT so that a shorter result ends the test before t[6] is indexed.
    ASSERT_EQ(t.size(), 7u);
    // In element 0 the code holds the number of entries.
    EXPECT_EQ(t[0].GetCode(), 6);
    for (int j = 1; j <= 6; ++j) {
        EXPECT_EQ(t[j].GetMethod(), j) << j;
        EXPECT_EQ(t[j].GetCode(), j);
    }

    const LanduseTableEntry& p = t[1];  // positional
    EXPECT_EQ(p.GetName(), "grass");
    EXPECT_EQ(p.GetCount(), 4);
    // The line has a single albedo, which is spread over the four fix points and slot 0.
    EXPECT_EQ(p.Albedo, std::vector<double>(5, 0.2));
    // Twelve months plus a copy at each end: slots 1 to 12 are the months, slot 0 repeats December
    // and slot 13 January, so every month has a neighbour on both sides.
    EXPECT_EQ(p.rsc.size(), 14u);
    EXPECT_EQ(p.rsc[0], 85);  // December before January
    EXPECT_EQ(p.rsc[1], 80);
    EXPECT_EQ(p.rsc[2], 81);
    EXPECT_EQ(p.rsc[13], 80);  // January after December
    EXPECT_EQ(p.rs_evaporation, p.rsc);
    // A positional line has no place for rs_interception, so it gets the default 20, in the same
    // 14 monthly slots as rsc.
    EXPECT_EQ(p.rs_interception, std::vector<double>(14, 20));
    // Fix points count from 1. Slot 0 holds the last fix day moved back by a year of 366 days,
    // here 366 - 366 = 0, so the days before the first fix point have a left neighbour.
    EXPECT_EQ(p.GetJulDays(), (std::vector<int>{0, 1, 100, 250, 366}));
    EXPECT_EQ(p.CorrectedJulDays, p.GetJulDays());
    // Value lists use slot 0 as well, but with an unchanged copy of the last value: 1 3 3 1
    // becomes 1, 1, 3, 3, 1.
    EXPECT_EQ(p.LAI, (std::vector<double>{1, 1, 3, 3, 1}));
    EXPECT_EQ(p.RootDepth, (std::vector<double>{0.2, 0.2, 0.4, 0.4, 0.2}));
    // The positional line does not hold AltDep. These are defaults, with the last one, -0.025,
    // repeated in slot 0.
    EXPECT_EQ(p.GetAltDeps(), (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_EQ(p.GetRootDist(), 1.5);
    EXPECT_EQ(p.GetHReduDry(), 4.5);
    EXPECT_EQ(p.GetTReduWet(), 0.95);
    EXPECT_EQ(p.GetLimitReduWet(), 0);
    EXPECT_EQ(p.GetETPHamonFactor(), 1);
    // -9999.9 marks a value that was not given. The range check for nf_freezing and n-factor lets
    // exactly this number pass beside [0, inf), as the messages tested further down show.
    EXPECT_EQ(p.GetNfFreezing(), -9999.9);
    EXPECT_EQ(p.n_factor, std::vector<double>(5, -9999.9));
    EXPECT_EQ(p.SR_StemDiameter, std::vector<double>(5, 0.01));
    EXPECT_EQ(p.GetSR_cultivation(), 0);
    EXPECT_EQ(p.GetIntercepCap(), -1);
    EXPECT_EQ(p.GetInternalParameterMask(), 255);
    // This default depends on the form of the entry: 1000 for a positional line, 0 for a braced
    // entry without the key.
    EXPECT_EQ(p.GetStopVegetationPeriodForBalance(), 1000);
    // GetSoilTillage returns the number of tillage days and points its argument at the list.
    // Without tillage the count is 0 but the list still has one element, -9999, so callers have to
    // go by the count and not by the size.
    const std::vector<int>* tillage = nullptr;
    EXPECT_EQ(p.GetSoilTillage(tillage), 0);
    EXPECT_EQ(*tillage, std::vector<int>{-9999});

    const LanduseTableEntry& v = t[2];  // VariableDayCount with many optional keys
    EXPECT_EQ(v.GetName(), "use2");
    EXPECT_EQ(v.GetDefaultStartJD(), -1);
    EXPECT_EQ(v.GetDynamicFixPoint(), 0);
    EXPECT_EQ(v.GetJulDays(), (std::vector<int>{0, 1, 110, 200, 366}));
    EXPECT_EQ(v.Albedo, (std::vector<double>{0.2, 0.2, 0.2, 0.25, 0.2}));
    EXPECT_EQ(v.GetAltDep(4), -0.025);
    // The entry has four fix points, so index 5 is one past the end. The getters answer with a
    // fixed value there: 0 for AltDep, -1 for a day.
    EXPECT_EQ(v.GetAltDep(5), 0);
    EXPECT_EQ(v.GetJulDay(5), -1);
    // ForcingThreshold was not given for this method, and index 1 then yields -1.
    EXPECT_EQ(v.GetForcingThreshold(1), -1);
    EXPECT_EQ(v.GetLimitReduWet(), 0.5);
    EXPECT_EQ(v.GetIntercepCap(), 0.3);
    EXPECT_EQ(v.GetETPHamonFactor(), 1.2);
    EXPECT_EQ(v.GetSoilTillage(tillage), 2);
    // Tillage days get the same slot 0 as fix days: the last day less 366, here 280 - 366 = -86.
    // The returned count of 2 leaves this slot out, so the list has three elements.
    EXPECT_EQ(*tillage, (std::vector<int>{280 - 366, 100, 280}));
    EXPECT_EQ(v.GetSR_cultivation(), 2);  // "nonconserving" also holds "conserving"
    double a, b, c;
    v.GetSR_rough_coeff1(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), (std::vector<double>{1, 2, 3}));
    // Coefficients from the table carry a copy of the last one in slot 0, so 1 2 3 gives 3 there.
    // The built-in defaults of SR_rough_coeff2 have 0 in that slot instead, as checked below, and
    // the getter passes over slot 0 in both cases.
    EXPECT_EQ(v.SR_rough_coeff1[0], 3);
    v.GetSR_rough_coeff2(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), (std::vector<double>{0.0198, 0.712, 0.142}));
    EXPECT_EQ(v.SR_rough_coeff2[0], 0);
    EXPECT_EQ(v.GetSR_CropDistX(), 0.25);
    EXPECT_EQ(v.GetSR_CropDistY(), 0.3);
    EXPECT_EQ(v.GetSR_K_ST(), 12);
    EXPECT_EQ(v.GetSR_C_WR(), 1.5);
    // In a braced entry this list has one value per fix point, not per month: 30 31 32 33 with the
    // last copied to the front makes five slots, against 14 in the positional entry.
    EXPECT_EQ(v.rs_interception, (std::vector<double>{33, 30, 31, 32, 33}));
    EXPECT_EQ(v.rs_evaporation, std::vector<double>(5, 200));
    EXPECT_EQ(v.SR_StemDiameter, (std::vector<double>{0.02, 0.02, 0.02, 0.03, 0.02}));
    EXPECT_EQ(v.SR_ResidCovrg, std::vector<double>(5, 0.01));
    EXPECT_EQ(v.n_factor, (std::vector<double>{0.6, 0.9, 0.8, 0.7, 0.6}));
    EXPECT_EQ(v.GetNfFreezing(), 0.5);
    EXPECT_EQ(v.GetNfThawing(), -9999.9);
    EXPECT_EQ(v.GetUseInternalParameters(), "10100000");
    // The leftmost digit is the highest of eight bits. In "10100000" the first and third digits
    // are set, which gives 128 + 32 = 160; the second digit, worth 64, is 0, and the two calls
    // below check just these bits.
    EXPECT_EQ(v.GetInternalParameterMask(), 160);  // Z0 and VCF from the table
    EXPECT_TRUE(v.UsesInternalParameter(32));
    EXPECT_FALSE(v.UsesInternalParameter(64));
    EXPECT_EQ(v.GetStressFactorDynPhen(), 0.4);
    EXPECT_EQ(v.GetStartVegetationPeriodForBalance(), 2);
    EXPECT_EQ(v.GetStopVegetationPeriodForBalance(), 3);
    EXPECT_EQ(v.GetJDVegetationResetForBalance(), -1);
    EXPECT_EQ(v.GetJDVegetationWriteForBalance(), 300);

    const LanduseTableEntry& d1 = t[3];
    EXPECT_EQ(d1.GetDynamicFixPoint(), 2);  // the first negative day before the last fix point
    // Slot 0 is 300 - 366 = -66. The negative mark -1 and the day count 30 stay in the list as
    // written and are not resolved to days by the reading.
    EXPECT_EQ(d1.GetJulDays(), (std::vector<int>{300 - 366, 60, -1, 30, 300}));
    EXPECT_EQ(d1.GetFStar(), 250);
    EXPECT_EQ(d1.GetDP1_t1_dorm(), 32);
    EXPECT_EQ(d1.GetDP1_T_Bf(), 5);
    EXPECT_EQ(d1.GetJDReset_TStart(), 300);
    EXPECT_EQ(d1.GetmaxStartJDforDP1(), 160);
    EXPECT_EQ(d1.GetDefaultStartJD(), -1);
    EXPECT_FALSE(d1.GetForcingActive());
    // defaults of a braced entry without the optional keys
    EXPECT_EQ(d1.GetSR_cultivation(), 3);
    EXPECT_EQ(d1.GetSoilTillage(tillage), 0);
    EXPECT_EQ(*tillage, std::vector<int>{-9999});
    // Without the key all eight digits count as 1, which makes the mask 255.
    EXPECT_EQ(d1.GetUseInternalParameters(), "11111111");
    EXPECT_EQ(d1.GetInternalParameterMask(), 255);
    EXPECT_EQ(d1.GetStopVegetationPeriodForBalance(), 0);
    EXPECT_EQ(d1.GetJDVegetationWriteForBalance(), -1);
    EXPECT_EQ(d1.GetIntercepCap(), -1);
    EXPECT_EQ(d1.GetETPHamonFactor(), 1);
    EXPECT_EQ(d1.n_factor, std::vector<double>(5, -9999.9));

    const LanduseTableEntry& d2 = t[4];
    EXPECT_EQ(d2.GetDP2_t0_dorm(), 244);
    EXPECT_EQ(d2.GetDP2_t1_dorm(), 60);
    EXPECT_EQ(d2.GetDP2_T_Bc(), 6);
    EXPECT_EQ(d2.GetDP2_Par_b(), -0.01);
    // Neither offset is in the entry. A default taken for them is reported on the console with the
    // land use code, unlike the keys for which the entry is refused when they are missing.
    EXPECT_EQ(d2.GetDP2_Offset_1(), -3.4);
    EXPECT_EQ(d2.GetDP2_Offset_2(), 12);
    EXPECT_NE(Console().find("parameter \"DP2_Offset_1\" not found for land use 4; Using default of -3.4"),
              std::string::npos);
    EXPECT_NE(Console().find("parameter \"DP2_Offset_2\" not found for land use 4; Using default of 12"),
              std::string::npos);

    const LanduseTableEntry& d3 = t[5];
    // 0 means that there is no dynamic fix point; this entry's days hold no negative one. F* was
    // not written either and stays 0.
    EXPECT_EQ(d3.GetDynamicFixPoint(), 0);
    EXPECT_EQ(d3.GetFStar(), 0);
    // Slot 0 takes the last threshold, -1, so the 100 given second is found at fix point 2.
    EXPECT_EQ(d3.GetForcingThresholds(), (std::vector<double>{-1, -1, 100, -1, -1}));
    EXPECT_EQ(d3.GetForcingThreshold(2), 100);

    const LanduseTableEntry& d4 = t[6];
    EXPECT_EQ(d4.GetDynamicFixPoint(), 2);
    // The value 3 names one of the four fix points. A value of 5 would pass the general range,
    // which starts at 1 and has no useful upper end, and is refused by a separate check against
    // the number of fix points.
    EXPECT_EQ(d4.GetDP4_SPSLF(), 3);
    EXPECT_EQ(d4.GetDP4_t_xs1(), 200);
    EXPECT_EQ(d4.GetDP4_T_xylstop(), 9);
    EXPECT_EQ(d4.GetDP4_Par_a(), 300);

    // the table-wide days: the first entry that gives a day (the positional entry's reset day 1)
    EXPECT_EQ(t[0].GetJDVegetationResetForBalance(), 1);
    // The write day comes from the second entry although the reset day came from the first: each
    // of the two is looked up by itself.
    EXPECT_EQ(t[0].GetJDVegetationWriteForBalance(), 300);
}

TEST_F(TableTest, LanduseTableWideBalanceDays) {
    auto t = ReadLanduseTable(
        Open(Section(3, Braced(1, "VariableDayCount") +
                            Braced(2, "VariableDayCount", {{"JDVegetationResetForBalance", "90"}}) +
                            Braced(3, "VariableDayCount",
                                   {{"JDVegetationResetForBalance", "120"}, {"JDVegetationWriteForBalance", "280"}}))),
        2);
    // The first entry gives neither day. For the reset day the second entry's 90 comes before the
    // third's 120, so file order decides and not the larger or later day. The write day 280 is
    // found only in the third entry.
    EXPECT_EQ(t[0].GetJDVegetationResetForBalance(), 90);
    EXPECT_EQ(t[0].GetJDVegetationWriteForBalance(), 280);

    // With no entry at all, or none that gives a day, element 0 falls back to 1 and 365. A count
    // of 0 is accepted and still yields element 0.
    for (const std::string& entries : {std::string(), Braced(1, "VariableDayCount")}) {
        Fresh();
        auto none = ReadLanduseTable(Open(Section(entries.empty() ? 0 : 1, entries)), 2);
        EXPECT_EQ(none[0].GetJDVegetationResetForBalance(), 1);
        EXPECT_EQ(none[0].GetJDVegetationWriteForBalance(), 365);
    }
}

TEST_F(TableTest, LanduseEntryForms) {
    // the value of "method" decides, whatever else the first line holds
    const std::string bothWords =
        "7 VariableDayCount_crop { method = DynamicPhenology_1; " +
        Braced(7, "DynamicPhenology_1").substr(Braced(7, "DynamicPhenology_1").find('\n') + 1);
    // The name contains one method word and the key another. The substr call drops the first line
    // that Braced wrote, so the hand-written header replaces it while the remaining keys and the
    // closing brace stay. Method 3 is DynamicPhenology_1.
    auto a = ReadLanduseTable(Open(Section(1, bothWords)), 2);
    EXPECT_EQ(a[1].GetMethod(), 3);
    EXPECT_EQ(a[1].GetName(), "VariableDayCount_crop");

    // a whole entry on one line; keys in any order, several on a line; commas between days
    Fresh();
    auto b = ReadLanduseTable(
        Open(Section(2,
                     "8 oneline { LAI = 1 2; Z0 = .1 .1; VCF = .5 .5; method = VariableDayCount; JulDays = 1,200; "
                     "RootDist=1;TReduWet=.9;HReduDry=3; Albedo=.2 .3; rsc=50 60; RootDepth=.1 .2; AltDep=0 0;}\n" +
                         std::string(kPositional))),
        2);
    // The count follows the number of days in JulDays, here two, and the other lists match it with
    // two values each. Slot 0 becomes 200 - 366 = -166.
    EXPECT_EQ(b[1].GetCount(), 2);
    EXPECT_EQ(b[1].GetJulDays(), (std::vector<int>{200 - 366, 1, 200}));
    EXPECT_EQ(b[1].LAI, (std::vector<double>{2, 1, 2}));
    EXPECT_EQ(b[2].GetName(), "grass");  // the next line is the next entry

    // keys before the "{" are not searched; useInternalParameters starts at its first 0 or 1
    Fresh();
    // Cutting 7 characters removes "9 use9 ", so "RootDist=7" stands between the code and the
    // brace. The result must be the 1.0 from inside the braces.
    auto c = ReadLanduseTable(
        Open(Section(1, "9 RootDist=7 " + Braced(9, "VariableDayCount",
                                                 {{"useInternalParameters", "x01"}, {"SR_cultivation", "conserving"}})
                                              .substr(7))),
        2);
    EXPECT_EQ(c[1].GetRootDist(), 1.0);
    EXPECT_EQ(c[1].GetUseInternalParameters(), "01");
    // The "x" is skipped, leaving "01". The digits are still counted from the highest bit: 0 for
    // 128, 1 for 64, and the digits that are absent count as 0.
    EXPECT_EQ(c[1].GetInternalParameterMask(), 64);
    EXPECT_EQ(c[1].GetSR_cultivation(), 1);

    // the TOPMODEL build reads no RootDist and HReduDry from a positional line
    Fresh();
    std::string topmodel(kPositional);
    // Removes the last two values together with the line end, which is then put back. The two
    // fields stay 0 in the entry.
    topmodel = topmodel.substr(0, topmodel.rfind(" 1.5 4.5")) + "\n";
    auto d = ReadLanduseTable(Open(Section(1, topmodel)), 1);
    EXPECT_EQ(d[1].GetRootDist(), 0);
    EXPECT_EQ(d[1].GetHReduDry(), 0);
}

// Days, day lists and the positional line's fix days are whole numbers however they are written.
TEST_F(TableTest, LanduseWholeNumbersHoweverWritten) {
    // The days appear as 60.0, 3e1, +300, 1e2 and 2.0e2, and all must arrive as int. Elements go
    // by position in the table, not by code: land use 5 is t[1] and land use 1 is t[2].
    auto t = ReadLanduseTable(
        Open(Section(2, Braced(5, "DynamicPhenology_4",
                               {{"JulDays", "60.0 -1 3e1 +300"},
                                {"SoilTillage", "1e2 2.0e2"},
                                {"DP4_SPSLF", "3.0"},
                                {"JDVegetationResetForBalance", "-1.0"}}) +
                            "1 grass 0.2 80 81 70 60 50 40 40 40 50 60 70 85 1.0 1e2 250 366 1 3 3 1 0.02 0.05 0.05 "
                            "0.02 0.5 0.9 0.9 0.5 0.2 0.4 0.4 0.2 1.5 4.5\n")),
        2);
    EXPECT_EQ(t[1].GetJulDay(1), 60);
    EXPECT_EQ(t[1].GetJulDay(3), 30);
    EXPECT_EQ(t[1].GetJulDay(4), 300);
    EXPECT_EQ(t[1].GetDP4_SPSLF(), 3);
    const std::vector<int>* tillage = nullptr;
    EXPECT_EQ(t[1].GetSoilTillage(tillage), 2);
    // Slot 0 holds the wrapped last day, so index 2 is the second tillage day, written as 2.0e2.
    EXPECT_EQ((*tillage)[2], 200);
    EXPECT_EQ(t[2].GetJulDay(2), 100);
}

TEST_F(TableTest, LanduseBracedEntryFailures) {
    // Each case overrides at least one key: the trace below reads the first element of over, which
    // must therefore not be empty.
    struct Case {
        const char* method;
        Keys over;
        const char* specific;  // FATAL entry before the general one, or nullptr
    } cases[] = {
        {"VariableDayCount", {{"RootDist", ""}}, nullptr},
        {"VariableDayCount", {{"HReduDry", ""}}, nullptr},
        {"VariableDayCount", {{"JulDays", ""}}, nullptr},
        {"VariableDayCount", {{"AltDep", ""}}, nullptr},
        {"VariableDayCount", {{"JulDays", ","}}, "landuse table code 5: JulDays holds no day"},
        // a day that is no whole number is named where it stands, by the one rule
        {"VariableDayCount", {{"JulDays", "1 100 2OO 366"}},
         "run.ctl.intern, land use 5, fix point 3: JulDays: \"2OO\" is not read: text is glued to the number; a "
         "whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"VariableDayCount", {{"JulDays", "1 100.5 200 366"}},
         "land use 5, fix point 2: JulDays: \"100.5\" is not read: it is not a whole number"},
        // too few values: the count of each, where they stand
        {"VariableDayCount", {{"LAI", "1 2 4"}},
         "run.ctl.intern, land use 5: LAI holds 3 values, but land use 5 has 4 fix points: one value for each"},
        {"VariableDayCount", {{"rsc", "80 x 50 80"}}, "value of key \"rsc\""},
        {"VariableDayCount", {{"n-factor", "1 1 1"}}, "n-factor holds 3 values, but land use 5 has 4 fix points"},
        {"VariableDayCount", {{"n-factor", "-9999.9"}}, "n-factor holds 1 value, but land use 5 has 4 fix points"},
        {"VariableDayCount", {{"RootDist", "one"}}, "value of key \"RootDist\""},
        {"VariableDayCount", {{"SoilTillage", "100 2x0"}},
         "land use 5, tillage day 2: SoilTillage: \"2x0\" is not read: text is glued to the number"},
        {"VariableDayCount", {{"StartVegetationPeriodForBalance", "2.5"}},
         "land use 5: StartVegetationPeriodForBalance: \"2.5\" is not read: it is not a whole number"},
        {"DynamicPhenology_1", {{"maxStartJDforDP1", "0x64"}},
         "land use 5: maxStartJDforDP1: \"0x64\" is not read: it is written in hexadecimal"},
        {"VariableDayCount", {{"useInternalParameters", "yes"}}, "useInternalParameters"},
        {"VariableDayCount",
         {{"SR_cultivation", "plough"}},
         "no valid value for parameter \"SR_cultivation\" for land use 5"},
        {"DynamicPhenology_1", {{"F*", ""}}, "parameter \"F*\" not found for land use 5"},
        {"DynamicPhenology_1", {{"maxStartJDforDP1", ""}}, "parameter \"maxStartJDforDP1\" not found"},
        {"DynamicPhenology_1", {{"JulDays", "60 30 200 -1"}}, "none of the JulDays before the last one is negative"},
        {"DynamicPhenology_4", {{"JulDays", "-1"}}, "none of the JulDays before the last one is negative"},
        {"DynamicPhenology_2", {{"DP2_T_Bc", ""}}, "parameter \"DP2_T_Bc\" not found for land use 5"},
        {"DynamicPhenology_4", {{"DP4_SPSLF", ""}}, "parameter \"DP4_SPSLF\" not found"},
        {"DynamicPhenology_4", {{"DP4_SPSLF", "5"}}, "DP4_SPSLF (5) must name a fix point between 1 and 4"},
        {"DynamicPhenology_3", {{"ForcingThreshold", ""}}, nullptr},
        {"DynamicPhenology_3",
         {{"JulDays", "2 120 250 366"}},
         "Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
         "and not 2"},
        {"DynamicPhenology_3",
         {{"JulDays", "1 120 250 365"}},
         "for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not 365"},
    };
    // Every case starts from an entry that is valid apart from the override, so the error can be
    // put down to that key.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.over.begin()->first);
        Fresh();
        const std::string entry = Braced(5, c.method, c.over);
        EXPECT_MODEL_ERROR(ReadLanduseTable(Open(Section(1, entry)), 2), 29);
        EXPECT_EQ(Ds()->Level(), 0);
        if (c.specific) {
            EXPECT_NE(Console().find(c.specific), std::string::npos) << Console();
        }
        // a list of another length ends with its count alone, so does a number that is no whole one (named
        // where it stands); every other fault with the entry as well
        const std::string fromBrace = entry.substr(entry.find('{'), entry.size() - entry.find('{') - 1);
        // Whether the general message should follow is told from the wording of the specific one.
        // "LAI holds 3 values, but land use 5 has 4 fix points" stands alone, while an unreadable
        // rsc value is followed by the general message. Rewording either of these two phrases in
        // the reader means changing them here too.
        const bool alone = c.specific && (std::string(c.specific).find(", but land use 5 has ") != std::string::npos ||
                                          std::string(c.specific).find(" is not read: ") != std::string::npos);
        // The comparison works as an exclusive or: the general message has to be present when
        // alone is false and absent when it is true.
        EXPECT_NE(HasFatal("landuse table code 5: some values could not be read\n" + fromBrace), alone);
    }
}

TEST_F(TableTest, LanduseSectionAndPositionalFailures) {
    // The cases edit this copy by position. "1 grass" is 7 characters, so substr(7) keeps
    // everything from the albedo on and a case can put another code or name in front.
    std::string line(kPositional);
    // Each row is the file content, the expected code and a piece of the message. Code 17 goes
    // with a section, entry or closing brace that is not found before the file or section ends,
    // code 29 with text that is there but cannot be accepted. The rows about the end of the file
    // are written without Section, because its "[end]" line would follow the entries.
    ExpectFailures(
        {
            {"[landuse]\n1\n", 17, "error in control file, [landuse_table]; (EOF)not found!"},
            {Section(-2, ""), 29,
             "error in control file, section [landuse_table], " + Line(4) +
                 ": number of land use types = -2 is outside its range [0, 2147483647]"},
            // a count the table falls short of names section, count and table
            {"[landuse_table]\n2\n" + line, 17,
             "error in control file, section [landuse_table]: the file ends before land use 2: the count 2 names 2 "
             "land uses, the section lists 1; make it 1"},
            {"[landuse_table]\n2\n" + line + "[irrigation]\n0\n", 17,
             "error in control file, section [landuse_table], " +
                 Line(LineOf("[landuse_table]\n2\n" + line + "[irrigation]\n0\n", "[irrigation]")) +
                 ": \"[irrigation]\" begins the next section, not land use 2: the count 2 names 2 land uses, the "
                 "section lists 1; make it 1"},
            {"[landuse_table]\n1\n5 a { method = VariableDayCount; RootDist = 1;\n", 17,
             "[landuse_table]; closing \"}\" of entry 1 (EOF) not found!"},
            // a "{" only on the second line: the first line is read as a positional entry
            {Section(1, "5 forest method = VariableDayCount;\n{ RootDist = 1; }\n"), 29,
             "landuse table code 5: some values could not be read\n5 forest method = VariableDayCount;"},
            {Section(1, line.substr(0, line.rfind(' ')) + "\n"), 29,
             "landuse table code 1: some values could not be read"},
            {Section(1, "1 grass 0.2 80 80 80 80 80 80 80 80 80 80 80 eighty" + line.substr(line.find(" 1 100"))), 29,
             "landuse table code 1: some values could not be read"},
            // a fix day that is no whole number is named where it stands
            {Section(1, "1 grass 0.2 80 80 80 80 80 80 80 80 80 80 80 80 1 100.5 250 366" +
                            line.substr(line.find(" 1 3 3 1"))),
             29,
             "error in control file, section [landuse_table], " + Line(5) +
                 ", land use 1, fix point 2: JulDays: \"100.5\" is not read: it is not a whole number"},
            {Section(1, "1.5 grass" + line.substr(7)), 29,
             "error in control file, section [landuse_table], " + Line(5) +
                 ": code: \"1.5\" is not read: it is not a whole number"},
            {Section(1, "x grass" + line.substr(7)), 29, "landuse table entry: the code could not be read"},
            {Section(1, "1 " + std::string(200, 'g') + line.substr(7)), 29, "the name is longer than 199 characters"},
            {Section(1, "1 " + std::string(200, 'g') + " { method = VariableDayCount; }\n"), 29,
             "the name is longer than 199 characters"},
        },
        [](tabletest::ControlReader& r) { return ReadLanduseTable(r, 2); });
}

// A value outside its declared range ends the reading with code 29, naming the line that holds it,
// the land use and the fix point, the value and the range; so do fix days out of order.
TEST_F(TableTest, LanduseValuesOutsideTheirRanges) {
    // One override per case, and the message is compared from the land use on. Numbers are printed
    // as read and not as typed: "-.1" is reported as -0.1.
    struct Case {
        const char* method;
        Keys over;
        const char* at;       // the text of the line named
        const char* message;  // after "land use 5"
    } cases[] = {
        {"VariableDayCount", {{"VCF", ".5 1.3 .9 .5"}}, "VCF =", ", fix point 2: VCF = 1.3 is outside its range [0, 1]"},
        {"VariableDayCount", {{"VCF", "-.1 .7 .9 .5"}}, "VCF =", ", fix point 1: VCF = -0.1 is outside its range [0, 1]"},
        {"DynamicPhenology_1", {{"VCF", ".5 .7 .9 90"}}, "VCF =", ", fix point 4: VCF = 90 is outside its range [0, 1]"},
        {"VariableDayCount", {{"LAI", "1 2 -4 1"}}, "LAI =", ", fix point 3: LAI = -4 is outside its range [0, inf)"},
        {"VariableDayCount", {{"Albedo", "0.2 1.5 0.2 0.2"}}, "Albedo =",
         ", fix point 2: Albedo = 1.5 is outside its range [0, 1]"},
        {"VariableDayCount", {{"rs_interception", "30 -1 30 30"}}, "rs_interception =",
         ", fix point 2: rs_interception = -1 s/m is outside its range [0, inf) s/m"},
        {"VariableDayCount", {{"n-factor", "1 1 -9999 1"}}, "n-factor =",
         ", fix point 3: n-factor = -9999 is outside its range [0, inf) or -9999.9"},
        {"VariableDayCount", {{"RootDist", "-2"}}, "RootDist =", ": RootDist = -2 is outside its range [-1, inf)"},
        {"VariableDayCount", {{"TReduWet", "1.2"}}, "TReduWet =", ": TReduWet = 1.2 is outside its range [0, 1]"},
        {"VariableDayCount", {{"HReduDry", "-3"}}, "HReduDry =", ": HReduDry = -3 m is outside its range [0, inf) m"},
        {"VariableDayCount", {{"nf_freezing", "-1"}}, "nf_freezing =",
         ": nf_freezing = -1 is outside its range [0, inf) or -9999.9"},
        {"VariableDayCount", {{"JDVegetationResetForBalance", "400"}}, "JDVegetationResetForBalance =",
         ": JDVegetationResetForBalance = 400 is outside its range [0, 366] or -1"},
        {"VariableDayCount", {{"SoilTillage", "100 400"}}, "SoilTillage =",
         ", tillage day 2: SoilTillage = 400 is outside its range [0, 366]"},
        {"VariableDayCount", {{"JulDays", "1 110 367 366"}}, "JulDays =",
         ", fix point 3: JulDays = 367 is outside its range [0, 366]"},
        {"VariableDayCount", {{"JulDays", "1 -1 200 366"}}, "JulDays =",
         ", fix point 2: JulDays = -1 is outside its range [0, 366]"},
        {"VariableDayCount", {{"JulDays", "1 200 110 366"}}, "JulDays =",
         ", fix points 2 and 3: JulDays = 200 is above JulDays = 110 (JulDays <= JulDays)"},
        // around the dynamic fix point: a second negative day, days out of order after its day count
        {"DynamicPhenology_1", {{"JulDays", "60 -1 30 -1"}}, "JulDays =",
         ", fix point 4: JulDays = -1 is outside its range [0, 366]"},
        {"DynamicPhenology_4", {{"JulDays", "60 -1 30 300 200"}}, "JulDays =",
         ", fix points 4 and 5: JulDays = 300 is above JulDays = 200"},
        {"DynamicPhenology_1", {{"F*", "-1"}}, "F* =", ": F* = -1 is outside its range [0, inf)"},
        {"DynamicPhenology_2", {{"DP2_Offset_1", "13"}}, "5 use5 {",
         ": DP2_Offset_1 = 13 is above DP2_Offset_2 = 12 (DP2_Offset_1 <= DP2_Offset_2)"},
        {"DynamicPhenology_4", {{"DP4_SPSLF", "0"}}, "DP4_SPSLF =",
         ": DP4_SPSLF = 0 is outside its range [1, 2147483647]"},
        {"DynamicPhenology_4", {{"DP4_t0_dorm", "400"}}, "DP4_t0_dorm =",
         ": DP4_t0_dorm = 400 is outside its range [0, 366]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Fresh();
        const std::string content = Section(1, Braced(5, c.method, c.over));
        EXPECT_MODEL_ERROR(ReadLanduseTable(Open(content), 2), 29);
        EXPECT_TRUE(HasFatal("error in control file, section [landuse_table], " + Line(LineOf(content, c.at)) +
                             ", land use 5" + c.message));
    }

    // the positional line: one line holds every value
    std::string line(kPositional);
    // The piece searched for is 8 characters long, so laiAt.substr(8) continues with Z0 after the
    // replaced LAI values. The VCF case does the same with a piece of 16 characters.
    const std::string laiAt = line.substr(line.find(" 1 3 3 1"));  // LAI, Z0, VCF, RootDepth ...
    // Positional rsc values are monthly, so that message names a month where the others name a fix
    // point: -40 is the eighth of the twelve values.
    ExpectFailures(
        {
            {Section(1, line.substr(0, line.find(" 1 3 3 1")) + " 1 -3 3 1" + laiAt.substr(8)), 29,
             Line(5) + ", land use 1, fix point 2: LAI = -3 is outside its range [0, inf)"},
            {Section(1, line.substr(0, line.find(" 0.5 0.9 0.9 0.5")) + " 0.5 0.9 1.9 0.5" +
                            line.substr(line.find(" 0.5 0.9 0.9 0.5") + 16)),
             29, "land use 1, fix point 3: VCF = 1.9 is outside its range [0, 1]"},
            {Section(1, "1 grass 0.2 80 81 70 60 50 40 40 -40" + line.substr(line.find(" 50 60 70 85"))), 29,
             "land use 1, month 8: rsc = -40 s/m is outside its range [0, inf) s/m"},
            {Section(1, "1 grass 0.2 80 81 70 60 50 40 40 40 50 60 70 85 1 250 100 366" +
                            line.substr(line.find(" 1 3 3 1"))),
             29, "land use 1, fix points 2 and 3: JulDays = 250 is above JulDays = 100"},
        },
        [](tabletest::ControlReader& r) { return ReadLanduseTable(r, 2); });
}

// The ends of the ranges, the marks of a value not given, two fix points on one day and the day count
// after the dynamic fix point (below the day before it) are taken without a WARNING.
TEST_F(TableTest, LanduseValuesAtTheEndsOfTheirRanges) {
    // The second entry shows that any negative day marks the dynamic fix point, here -30, and that
    // the two offsets may be equal. In the first, two fix points share day 100, since the order
    // check allows equal neighbours.
    const auto table = ReadLanduseTable(
        Open(Section(2, Braced(5, "VariableDayCount",
                               {{"VCF", "0 1 1 0"},
                                {"LAI", "0 0 0 0"},
                                {"JulDays", "0 100 100 366"},
                                {"RootDist", "-1"},
                                {"IntercepCap", "-5"},
                                {"n-factor", "-9999.9 0 1 2"},
                                {"JDVegetationWriteForBalance", "-1"},
                                {"AltDep", "-0.1 0 0 0.1"},
                                {"RootDepth", "0 0.5 1 10"}}) +
                            Braced(6, "DynamicPhenology_2",
                                   {{"JulDays", "60 -30 10 300"}, {"DP2_Offset_1", "5"}, {"DP2_Offset_2", "5"}}))),
        2);
    EXPECT_DOUBLE_EQ(table[1].VCF[2], 1);
    EXPECT_DOUBLE_EQ(table[1].LAI[2], 0);
    // The first 0 is slot 0, 366 - 366, and the second is the day 0 given in the table.
    EXPECT_EQ(table[1].GetJulDays(), (std::vector<int>{0, 0, 100, 100, 366}));
    EXPECT_EQ(table[1].GetIntercepCap(), -5);
    EXPECT_EQ(table[2].GetDynamicFixPoint(), 2);
    // Checked after both entries are read, so one WARNING from either of them fails the test.
    EXPECT_TRUE(Entries(2).empty());
}

// A depth written in mm or cm, a shift of the days per 100 m of altitude and a temperature in K are
// taken, with one WARNING per item naming the first such value.
TEST_F(TableTest, LanduseValuesInAnotherUnitAreWarnedOncePerItem) {
    struct Case {
        const char* name;
        Keys values;
        std::string warning;
    };
    // Two ranges are at work: a value outside the declared one ends the reading, a value outside
    // the narrower one for a basin is taken with a warning. Depths of 5 12 30 5 show where the
    // latter starts: 5 lies within [0, 10], so the first value named is the 12 at fix point 2.
    for (const Case& c : std::vector<Case>{
             {"root depths in mm", {{"RootDepth", "200 300 300 200"}},
              "land use 5, fix point 1: RootDepth = 200 m is outside the range a basin holds, [0, 10] m: is its unit "
              "right? (the first of 4 such values of RootDepth)"},
             {"root depths in cm", {{"RootDepth", "5 12 30 5"}}, "fix point 2: RootDepth = 12 m is outside"},
             {"roughness in mm", {{"Z0", "20 50 100 20"}}, "Z0 = 20 m is outside the range a basin holds, [0, 5] m"},
             {"days per 100 m of altitude", {{"AltDep", "2.5 2.5 -2.5 -2.5"}},
              "AltDep = 2.5 d/m is outside the range a basin holds, [-0.1, 0.1] d/m"},
         }) {
        SCOPED_TRACE(c.name);
        Fresh();
        const auto table = ReadLanduseTable(Open(Section(1, Braced(5, "VariableDayCount", c.values))), 2);
        EXPECT_EQ(table.size(), 2u);  // taken
        const std::vector<std::string> warnings = Entries(2);
        // Four depths out of range must still give one warning, which carries their number. As an
        // ASSERT it also keeps warnings.back() from being called on an empty list.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings.back().find(c.warning), std::string::npos) << warnings.back();
    }
}
