#include "tables/landuse.h"

#include <algorithm>
#include <sstream>
#include <tuple>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "tables/tablereading.h"

using teval::tables::detail::EntryFault;
using teval::tables::detail::Fault;

namespace {
constexpr int kCode = 29;
const char* const kMethodWords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                    "DynamicPhenology_3", "DynamicPhenology_4"};

// n values of a list key into elements 1..n, element 0 = element n. Fewer values than n, or a
// value that is not a number, is an unreadable value.
bool ReadValueList(const std::string& text, const std::string& key, std::vector<double>& array, int n) {
    std::vector<double> values;
    if (!TryGetKeyDoubleList(text, key, values)) return false;
    if (values.size() < static_cast<std::size_t>(n)) {
        std::string raw;
        GetKeyValueText(text, key, raw);
        throw KeyValueError(key, raw);
    }
    array.assign(static_cast<std::size_t>(n) + 1, 0.0);
    std::copy(values.begin(), values.begin() + n, array.begin() + 1);
    array[0] = array[static_cast<std::size_t>(n)];
    return true;
}

double RequiredDouble(const std::string& text, const std::string& key) {
    double v = 0;
    if (!TryGetKeyDouble(text, key, v)) throw EntryFault{};
    return v;
}

double OptionalDouble(const std::string& text, const std::string& key, double fallback) {
    double v = fallback;
    TryGetKeyDouble(text, key, v);
    return v;
}

int OptionalInt(const std::string& text, const std::string& key, int fallback) {
    int v = fallback;
    TryGetKeyInt(text, key, v);
    return v;
}

// Days of a list value: the count of pieces and the days from index 1, element 0 = last - 366.
std::vector<int> ReadDayList(const std::string& text, const std::string& key) {
    std::vector<int> days;
    TryGetKeyIntList(text, key, days);
    days.insert(days.begin(), days.empty() ? 0 : days.back() - 366);
    return days;
}
}  // namespace

int LanduseMethodOfWord(const std::string& word) {
    for (int i = 0; i < 5; ++i)
        if (word == kMethodWords[i]) return LanduseVariableDayCount + i;
    return 0;
}

LanduseTableEntry::LanduseTableEntry() = default;

LanduseTableEntry::LanduseTableEntry(int c) : code(c) {}

void LanduseTableEntry::ParseBracedEntry(diagnostics_stream* ds, const std::string& text,
                                         const std::string& methodWord) {
    std::size_t brace = text.find('{');
    const std::string fromBrace = brace == std::string::npos ? std::string() : text.substr(brace);
    method = LanduseMethodOfWord(methodWord);
    ForcingActive = false;
    DefaultStartJD = -1;
    teval::tables::detail::ParseEntryGuarded(
        ds,
        [&] {
            std::string why =
                teval::tables::detail::ReadCodeAndName(text, code, name, teval::tables::detail::kNameLimit);
            if (!why.empty()) Fault(ds, "landuse table entry: " + why);
            if (method == LanduseNotRead) Fault(ds, "landuse table entry: unknown method " + methodWord);
            ParseBraced(ds, fromBrace);
        },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "landuse table code ", code,
                                                ": some values could not be read\n" + fromBrace, kCode);
        });
    CheckCoverAndLeafArea(ds);
}

void LanduseTableEntry::CheckCoverAndLeafArea(diagnostics_stream* ds) const {
    auto fail = [&](const char* key, int point, double value, const char* rule) {
        std::ostringstream tail;
        tail << ": " << key << " of fix point " << point << " is " << value << ", " << rule;
        teval::tables::detail::ThrowGeneral(ds, "landuse table code ", code, tail.str(), kCode);
    };
    for (int i = 1; i <= count && static_cast<std::size_t>(i) < VCF.size(); ++i) {
        const double v = VCF[static_cast<std::size_t>(i)];
        if (!(v >= 0 && v <= 1)) fail("VCF", i, v, "outside 0..1");
    }
    for (int i = 1; i <= count && static_cast<std::size_t>(i) < LAI.size(); ++i) {
        const double v = LAI[static_cast<std::size_t>(i)];
        if (!(v >= 0)) fail("LAI", i, v, "below 0");
    }
}

void LanduseTableEntry::ParseBraced(diagnostics_stream* ds, const std::string& text) {
    RootDist = RequiredDouble(text, "RootDist");
    TReduWet = RequiredDouble(text, "TReduWet");
    std::string mask;
    if (GetKeyValueText(text, "useInternalParameters", mask)) {
        std::size_t first = mask.find_first_of("01");
        if (first == std::string::npos) throw KeyValueError("useInternalParameters", mask);
        std::size_t last = mask.find_last_not_of(" \t\n\r\v\f");
        useInternalParameters = mask.substr(first, last + 1 - first);
        InternalParameterMask = 0;
        for (std::size_t i = 0; i < 8 && i < useInternalParameters.size(); ++i)
            if (useInternalParameters[i] == '1') InternalParameterMask += 128 >> i;
    } else {
        useInternalParameters = "11111111";
        InternalParameterMask = 255;
    }
    LimitReduWet = OptionalDouble(text, "LimitReduWet", 0);
    ETPHamonFactor = OptionalDouble(text, "ETPHamonFactor", 1);
    HReduDry = RequiredDouble(text, "HReduDry");
    StartVegetationPeriodForBalance = OptionalInt(text, "StartVegetationPeriodForBalance", 0);
    StopVegetationPeriodForBalance = OptionalInt(text, "StopVegetationPeriodForBalance", 0);
    JDVegetationResetForBalance = OptionalInt(text, "JDVegetationResetForBalance", -1);
    JDVegetationWriteForBalance = OptionalInt(text, "JDVegetationWriteForBalance", -1);
    IntercepCap = OptionalDouble(text, "IntercepCap", -1);
    StressFactorDynPhen = OptionalDouble(text, "StressFactorDynPhen", 0);

    ParseJulDays(ds, text);
    ParseDynamicPhenology(ds, text);

    if (method == LanduseDynamicPhenology3 && !ReadValueList(text, "ForcingThreshold", ForcingThreshold, count))
        throw EntryFault{};
    for (auto [key, dest] : {std::pair<const char*, std::vector<double>*>{"Albedo", &Albedo},
                             {"rsc", &rsc},
                             {"LAI", &LAI},
                             {"Z0", &Z0},
                             {"VCF", &VCF},
                             {"RootDepth", &RootDepth},
                             {"AltDep", &AltDep}})
        if (!ReadValueList(text, key, *dest, count)) throw EntryFault{};

    const std::size_t n = static_cast<std::size_t>(count) + 1;
    for (auto [key, dest, fallback] :
         {std::tuple<const char*, std::vector<double>*, double>{"rs_interception", &rs_interception, 20},
          {"rs_evaporation", &rs_evaporation, 200},
          {"SR_StemDiameter", &SR_StemDiameter, 0.01},
          {"SR_ResidCovrg", &SR_ResidCovrg, 0.01},
          {"n-factor", &n_factor, -9999.9}})
        if (!ReadValueList(text, key, *dest, count)) dest->assign(n, fallback);
    ParseSoilTillage(text);

    std::string cultivation;
    if (GetKeyValueText(text, "SR_cultivation", cultivation)) {
        if (cultivation.find("other") != std::string::npos)
            SR_cultivation = 3;
        else if (cultivation.find("nonconserving") != std::string::npos)
            SR_cultivation = 2;
        else if (cultivation.find("conserving") != std::string::npos)
            SR_cultivation = 1;
        else
            Fault(ds, "no valid value for parameter \"SR_cultivation\" for land use " + std::to_string(code));
    } else {
        SR_cultivation = 3;
    }
    SR_CropDistX = OptionalDouble(text, "SR_CropDistX", 0.3);
    SR_CropDistY = OptionalDouble(text, "SR_CropDistY", 0.3);
    SR_K_ST = OptionalDouble(text, "SR_K_ST", 10);
    SR_C_WR = OptionalDouble(text, "SR_C_WR", 1.5);
    for (auto [key, dest] : {std::pair<const char*, std::array<double, 4>*>{"SR_rough_coeff1", &SR_rough_coeff1},
                             {"SR_rough_coeff2", &SR_rough_coeff2}}) {
        std::vector<double> v;
        if (ReadValueList(text, key, v, 3))
            std::copy(v.begin(), v.end(), dest->begin());
        else
            *dest = {0, 0.0198, 0.712, 0.142};
    }
    nf_freezing = OptionalDouble(text, "nf_freezing", -9999.9);
    nf_thawing = OptionalDouble(text, "nf_thawing", -9999.9);
}

void LanduseTableEntry::ParseJulDays(diagnostics_stream* ds, const std::string& text) {
    if (!HasKey(text, "JulDays")) throw EntryFault{};
    JulDays = ReadDayList(text, "JulDays");
    count = static_cast<int>(JulDays.size()) - 1;
    if (count < 1) Fault(ds, "landuse table code " + std::to_string(code) + ": JulDays holds no day");
    CorrectedJulDays = JulDays;
    if (method == LanduseDynamicPhenology3) {
        const std::string head =
            "Error in Landuse Table (Code: " + std::to_string(code) + "): for Method DynamicPhenology_3 the ";
        if (JulDays[1] != 1)
            Fault(ds, head + "first sample day (JulDay) must be 1 and not " + std::to_string(JulDays[1]));
        if (JulDays[static_cast<std::size_t>(count)] != 366)
            Fault(ds, head + "last sample day (JulDay) must be 366 and not " +
                          std::to_string(JulDays[static_cast<std::size_t>(count)]));
    }
}

void LanduseTableEntry::ParseSoilTillage(const std::string& text) {
    SoilTillage = ReadDayList(text, "SoilTillage");
    SoilTillageCount = static_cast<int>(SoilTillage.size()) - 1;
    if (SoilTillageCount == 0) SoilTillage = {-9999};
}

void LanduseTableEntry::ParseDynamicPhenology(diagnostics_stream* ds, const std::string& text) {
    auto missing = [&](const std::string& key) {
        Fault(ds, "parameter \"" + key + "\" not found for land use " + std::to_string(code));
    };
    auto dbl = [&](const char* key, double& dest) {
        if (!TryGetKeyDouble(text, key, dest)) missing(key);
    };
    auto integer = [&](const char* key, int& dest) {
        if (!TryGetKeyInt(text, key, dest)) missing(key);
    };
    auto withDefault = [&](const char* key, double& dest, double fallback) {
        if (TryGetKeyDouble(text, key, dest)) return;
        dest = fallback;
        if (ds)
            *ds << "INFO: parameter " << ("\"" + std::string(key) + "\"") << " not found for land use " << code
                << "; Using default of " << fallback << "[end-entry]";
    };
    const bool dynamicStart =
        method == LanduseDynamicPhenology1 || method == LanduseDynamicPhenology2 || method == LanduseDynamicPhenology4;
    if (dynamicStart) {
        DefaultStartJD = -1;
        DynamicFixPoint = -1;
        dbl("F*", FStar);
    }
    if (dynamicStart || method == LanduseDynamicPhenology3) {
        integer("DP1_t1_dorm", DP1_t1_dorm);
        dbl("DP1_T_Bf", DP1_T_Bf);
        integer("JDReset_TStart", JDReset_TStart);
        integer("maxStartJDforDP1", maxStartJDforDP1);
    }
    if (dynamicStart) {
        for (int j = 1; j < count; ++j)
            if (JulDays[static_cast<std::size_t>(j)] < 0) {
                DynamicFixPoint = j;
                break;
            }
        // the dynamic start needs a fix point to move (a negative day before the last fix point)
        if (DynamicFixPoint < 1)
            Fault(ds, "landuse table code " + std::to_string(code) +
                          ": none of the JulDays before the last one is negative, so no fix point can follow the "
                          "dynamic start of vegetation");
    }
    if (method == LanduseDynamicPhenology2) {
        integer("DP2_t0_dorm", DP2_t0_dorm);
        integer("DP2_t1_dorm", DP2_t1_dorm);
        dbl("DP2_T_Bf", DP2_T_Bf);
        dbl("DP2_T_Bc", DP2_T_Bc);
        dbl("DP2_Par_a", DP2_Par_a);
        dbl("DP2_Par_b", DP2_Par_b);
        withDefault("DP2_Offset_1", DP2_Offset_1, -3.4);
        withDefault("DP2_Offset_2", DP2_Offset_2, 12);
    }
    if (method == LanduseDynamicPhenology4) {
        integer("DP4_t0_dorm", DP4_t0_dorm);
        integer("DP4_t1_dorm", DP4_t1_dorm);
        dbl("DP4_T0", DP4_T0);
        dbl("DP4_T1", DP4_T1);
        dbl("DP4_Par_a", DP4_Par_a);
        dbl("DP4_Par_b", DP4_Par_b);
        dbl("DP4_T_xylstop", DP4_T_xylstop);
        integer("DP4_t_xs1", DP4_t_xs1);
        integer("DP4_SPSLF", DP4_SPSLF);
        if (DP4_SPSLF < 1 || DP4_SPSLF > count)
            Fault(ds, "landuse table code " + std::to_string(code) + ": DP4_SPSLF (" + std::to_string(DP4_SPSLF) +
                          ") must name a fix point between 1 and " + std::to_string(count));
    }
}

void LanduseTableEntry::ParsePositionalEntry(diagnostics_stream* ds, const std::string& line, int variant) {
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { ParsePositional(ds, line, variant); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "landuse table code ", code,
                                                ": some values could not be read\n" + line, kCode);
        });
    CheckCoverAndLeafArea(ds);
}

void LanduseTableEntry::ParsePositional(diagnostics_stream* ds, const std::string& line, int variant) {
    std::string why = teval::tables::detail::ReadCodeAndName(line, code, name, teval::tables::detail::kNameLimit);
    if (!why.empty()) Fault(ds, "landuse table entry: " + why);
    const std::vector<std::string> w = teval::tables::detail::Words(line);
    std::size_t next = 2;
    auto number = [&] {
        double v = 0;
        if (next >= w.size() || !ParseDoubleWord(w[next], v)) throw EntryFault{};
        ++next;
        return v;
    };
    auto day = [&] {
        int v = 0;
        if (next >= w.size() || !ParseIntWord(w[next], v)) throw EntryFault{};
        ++next;
        return v;
    };
    method = LandusePositional;
    count = 4;
    Albedo.assign(5, number());
    rsc.assign(14, 0.0);
    for (int m = 1; m <= 12; ++m) rsc[static_cast<std::size_t>(m)] = number();
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    rs_evaporation = rsc;
    // the line has no interception-store resistance; a braced entry without the key uses 20
    rs_interception.assign(14, 20.0);
    JulDays.assign(5, 0);
    for (int i = 1; i <= 4; ++i) JulDays[static_cast<std::size_t>(i)] = day();
    JulDays[0] = JulDays[4] - 366;
    CorrectedJulDays = JulDays;
    for (std::vector<double>* v : {&LAI, &Z0, &VCF, &RootDepth}) {
        v->assign(5, 0.0);
        for (int i = 1; i <= 4; ++i) (*v)[static_cast<std::size_t>(i)] = number();
        (*v)[0] = (*v)[4];
    }
    if (variant == 2) {
        RootDist = number();
        HReduDry = number();
    }
    LimitReduWet = 0;
    TReduWet = 0.95;
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    SetUnreadDefaults();
}

// What a positional line does not carry takes the value of a braced entry without the key.
void LanduseTableEntry::SetUnreadDefaults() {
    ETPHamonFactor = 1;
    nf_freezing = nf_thawing = -9999.9;
    n_factor.assign(static_cast<std::size_t>(count) + 1, -9999.9);
    SR_StemDiameter.assign(static_cast<std::size_t>(count) + 1, 0.01);
    SR_ResidCovrg.assign(static_cast<std::size_t>(count) + 1, 0.01);
    SR_rough_coeff1 = {0, 0.0198, 0.712, 0.142};
    SR_rough_coeff2 = SR_rough_coeff1;
    SoilTillageCount = 0;
    SoilTillage = {-9999};
}
