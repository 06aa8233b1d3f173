/*
 * Fills one land-use entry from text, either from keys inside braces or from a line of values in
 * fixed order. Both ways run inside ParseEntryGuarded, paired with a function that reports values
 * that could not be read. In the braced form the days of the fix points come before the value
 * lists, because they set count, the length those lists are read against. Fix-point lists are
 * 1-based, and element 0 stands for the last fix point one year earlier. Before a value is judged,
 * the EntryReading is told which land use, month or fix point it belongs to.
 */
#include "tables/landuse.h"

#include <algorithm>
#include <tuple>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/stringutil.h"
#include "tables/tablereading.h"
#include "tables/tableranges.h"

using teval::tables::EntryReading;
using teval::tables::detail::EntryFault;
using teval::tables::detail::Fault;

namespace {
// Given to the range checks and to the general entry error alike, so both carry the same code.
constexpr int kCode = 29;
// The order must follow the method constants, because LanduseMethodOfWord adds a word's position
// to LanduseVariableDayCount.
const char* const kMethodWords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                    "DynamicPhenology_3", "DynamicPhenology_4"};

// n values of a list key into elements 1..n, element 0 = element n, each judged by its declaration
// (value i named as who's unit i: "land use 5, fix point 2"). Fewer values than n end the reading with
// the count of each; a value that is not a number is an unreadable value; values beyond n are not used.
bool ReadValueList(const std::string& text, const teval::ValueRange& range, std::vector<double>& array, int n,
                   EntryReading& in, const std::string& who, const std::string& unit) {
    std::vector<double> values;
    std::size_t at = 0;
    // Returning false here leaves array untouched; callers then either raise a fault or fill in a
    // fallback.
    if (!teval::tables::detail::KeyNumbers(text, range.Item(), false, values, at)) return false;
    if (values.size() < static_cast<std::size_t>(n)) {
        in.At(at, who);
        // Adds the plural s except for a count of 1: "1 value", "4 fix points".
        auto counted = [](std::size_t k, const std::string& what) {
            return std::to_string(k) + " " + what + (k == 1 ? "" : "s");
        };
        in.Check().Fail(range.Item() + " holds " + counted(values.size(), "value") + ", but " + who + " has " +
                        counted(static_cast<std::size_t>(n), unit) + ": one value for each");
    }
    array.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
        in.At(at, who + ", " + unit + " " + std::to_string(i));
        array[static_cast<std::size_t>(i)] = in.Take(values[static_cast<std::size_t>(i) - 1], range);
    }
    // With fix points on days 15, 105, 258 and 349, element 0 belongs to day 349 - 366 = -17 and
    // so has to carry the value of element 4.
    array[0] = array[static_cast<std::size_t>(n)];
    return true;
}
}  // namespace

// The comparison is exact, upper and lower case included; 0 means that no word matched.
int LanduseMethodOfWord(const std::string& word) {
    for (int i = 0; i < 5; ++i)
        if (word == kMethodWords[i]) return LanduseVariableDayCount + i;
    return 0;
}

LanduseTableEntry::LanduseTableEntry() = default;

LanduseTableEntry::LanduseTableEntry(int c) : code(c) {}

// For callers without a reading of their own: the check and the reading made here last for this
// one entry.
void LanduseTableEntry::ParseBracedEntry(diagnostics_stream* ds, const std::string& text,
                                         const std::string& methodWord) {
    teval::RangeCheck check(ds, "land-use table", kCode);
    EntryReading in(check);
    ParseBracedEntry(ds, text, methodWord, in);
}

void LanduseTableEntry::ParseBracedEntry(diagnostics_stream* ds, const std::string& text,
                                         const std::string& methodWord, EntryReading& in) {
    // Splits off the key text from the brace on. Without a brace that text is empty, and the whole
    // text counts as the part before the keys.
    std::size_t brace = text.find('{');
    const std::string fromBrace = brace == std::string::npos ? std::string() : text.substr(brace);
    // Set before the guarded part, because ParseJulDays and ParseDynamicPhenology choose their
    // rules by the method.
    method = LanduseMethodOfWord(methodWord);
    ForcingActive = false;
    DefaultStartJD = -1;
    teval::tables::detail::ParseEntryGuarded(
        ds,
        [&] {
            // The code has to be read first, since later messages and the general error below name
            // the entry by it.
            std::string why =
                teval::tables::detail::ReadCodeAndName(text, code, name, teval::tables::detail::kNameLimit, in,
                                                       teval::tables::LanduseTableRange().code);
            if (!why.empty()) Fault(ds, "landuse table entry: " + why);
            if (method == LanduseNotRead) Fault(ds, "landuse table entry: unknown method " + methodWord);
            in.Begin(text, brace == std::string::npos ? text.size() : brace);
            in.At(std::string::npos, "land use " + std::to_string(code));
            in.Take(code, teval::tables::LanduseTableRange().code);
            ParseBraced(ds, fromBrace, in);
        },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "landuse table code ", code,
                                                ": some values could not be read\n" + fromBrace, kCode);
        });
}

// ParseJulDays has to run before the value lists and before ParseDynamicPhenology, since they use
// count. A fault on the way leaves the members read so far set, so an entry that failed is only
// partly filled.
void LanduseTableEntry::ParseBraced(diagnostics_stream* ds, const std::string& text, EntryReading& in) {
    const teval::tables::LanduseTableRanges& R = teval::tables::LanduseTableRange();
    const std::string use = "land use " + std::to_string(code);
    // Throws a bare EntryFault; the message is left to the general error, which shows the braced
    // text.
    auto required = [&](const teval::ValueRange& range, double& dest) {
        if (!in.Scalar(text, range, dest, use)) throw EntryFault{};
    };
    // The fallback is stored first and the result of Scalar is ignored, so a key that is not found
    // leaves the fallback standing.
    auto optional = [&](const teval::ValueRange& range, auto& dest, auto fallback) {
        dest = fallback;
        in.Scalar(text, range, dest, use);
    };
    required(R.rootDist, RootDist);
    required(R.tReduWet, TReduWet);
    std::string mask;
    if (GetKeyValueText(text, "useInternalParameters", mask)) {
        // The mask starts at its first 0 or 1 and loses the blanks at its end. Since a digit was
        // found, last cannot lie before first.
        std::size_t first = mask.find_first_of("01");
        if (first == std::string::npos) throw KeyValueError("useInternalParameters", mask);
        std::size_t last = mask.find_last_not_of(" \t\n\r\v\f");
        useInternalParameters = mask.substr(first, last + 1 - first);
        // The leftmost character is the highest bit: "10100000" gives 128 + 32 = 160. A shorter
        // mask leaves the low bits 0, so "11" gives 192. Characters other than 1 count as 0, and
        // those past the eighth stay in the string but add nothing.
        InternalParameterMask = 0;
        for (std::size_t i = 0; i < 8 && i < useInternalParameters.size(); ++i)
            if (useInternalParameters[i] == '1') InternalParameterMask += 128 >> i;
    } else {
        // Without the key all eight bits are set, which adds up to 255.
        useInternalParameters = "11111111";
        InternalParameterMask = 255;
    }
    optional(R.limitReduWet, LimitReduWet, 0.0);
    optional(R.eTPHamonFactor, ETPHamonFactor, 1.0);
    required(R.hReduDry, HReduDry);
    optional(R.startVegetationPeriod, StartVegetationPeriodForBalance, 0);
    optional(R.stopVegetationPeriod, StopVegetationPeriodForBalance, 0);
    optional(R.jdVegetationReset, JDVegetationResetForBalance, -1);
    optional(R.jdVegetationWrite, JDVegetationWriteForBalance, -1);
    optional(R.intercepCap, IntercepCap, -1.0);
    optional(R.stressFactorDynPhen, StressFactorDynPhen, 0.0);

    ParseJulDays(ds, text, in);
    ParseDynamicPhenology(ds, text, in);

    // The method is tested first, so for other methods the key is not looked up and
    // ForcingThreshold stays as it was.
    if (method == LanduseDynamicPhenology3 &&
        !ReadValueList(text, R.forcingThreshold, ForcingThreshold, count, in, use, "fix point"))
        throw EntryFault{};
    // These lists have no fallback: if one of them is not found, the entry ends here.
    for (auto [range, dest] : {std::pair<const teval::ValueRange*, std::vector<double>*>{&R.albedo, &Albedo},
                               {&R.rsc, &rsc},
                               {&R.lai, &LAI},
                               {&R.z0, &Z0},
                               {&R.vcf, &VCF},
                               {&R.rootDepth, &RootDepth},
                               {&R.altDep, &AltDep}})
        if (!ReadValueList(text, *range, *dest, count, in, use, "fix point")) throw EntryFault{};

    // A fallback list gets count + 1 elements, so it has the same indices 0..count as one that was
    // read. The fallback replaces an absent list; a list with too few values is refused in
    // ReadValueList instead.
    const std::size_t n = static_cast<std::size_t>(count) + 1;
    for (auto [range, dest, fallback] :
         {std::tuple<const teval::ValueRange*, std::vector<double>*, double>{&R.rsInterception, &rs_interception, 20},
          {&R.rsEvaporation, &rs_evaporation, 200},
          {&R.stemDiameter, &SR_StemDiameter, 0.01},
          {&R.residCovrg, &SR_ResidCovrg, 0.01},
          {&R.nFactor, &n_factor, -9999.9}})
        if (!ReadValueList(text, *range, *dest, count, in, use, "fix point")) dest->assign(n, fallback);
    ParseSoilTillage(text, in);

    std::string cultivation;
    if (GetKeyValueText(text, "SR_cultivation", cultivation)) {
        // The order of the tests matters: "nonconserving" contains "conserving", so testing the
        // shorter word first would turn 2 into 1. Without the key the result is the same 3 as for
        // "other".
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
    optional(R.cropDistX, SR_CropDistX, 0.3);
    optional(R.cropDistY, SR_CropDistY, 0.3);
    optional(R.kSt, SR_K_ST, 10.0);
    optional(R.cWr, SR_C_WR, 1.5);
    for (auto [range, dest] : {std::pair<const teval::ValueRange*, std::array<double, 4>*>{&R.roughCoeff1,
                                                                                          &SR_rough_coeff1},
                               {&R.roughCoeff2, &SR_rough_coeff2}}) {
        // Three coefficients come back as four elements, exactly the size of the array, so the
        // copy stays inside it. A change of the 3 needs a change of the array as well.
        std::vector<double> v;
        if (ReadValueList(text, *range, v, 3, in, use, "coefficient"))
            std::copy(v.begin(), v.end(), dest->begin());
        else
            *dest = {0, 0.0198, 0.712, 0.142};
    }
    optional(R.nfFreezing, nf_freezing, -9999.9);
    optional(R.nfThawing, nf_thawing, -9999.9);
}

// Sets JulDays, count and, for the methods with a dynamic start, DynamicFixPoint. The value lists
// and the phenology keys are read against these afterwards.
void LanduseTableEntry::ParseJulDays(diagnostics_stream* ds, const std::string& text, EntryReading& in) {
    const teval::tables::LanduseTableRanges& R = teval::tables::LanduseTableRange();
    std::vector<int> days;
    std::size_t at = 0;
    const std::string use = "land use " + std::to_string(code);
    if (!in.WholeList(text, R.julDays, false, days, at,
                      [&](std::size_t k) { return use + ", fix point " + std::to_string(k); }))
        throw EntryFault{};
    // Element 0 is the last day moved back a year: 349 gives -17. An empty list gets 0 instead,
    // because back() needs an element, and is then stopped by the test of count below.
    days.insert(days.begin(), days.empty() ? 0 : days.back() - 366);
    JulDays = days;
    count = static_cast<int>(JulDays.size()) - 1;
    if (count < 1) Fault(ds, "landuse table code " + std::to_string(code) + ": JulDays holds no day");
    CorrectedJulDays = JulDays;
    // For this method the fix points must span the year from day 1 to day 366, which makes element
    // 0 equal to 0.
    if (method == LanduseDynamicPhenology3) {
        const std::string head =
            "Error in Landuse Table (Code: " + std::to_string(code) + "): for Method DynamicPhenology_3 the ";
        if (JulDays[1] != 1)
            Fault(ds, head + "first sample day (JulDay) must be 1 and not " + std::to_string(JulDays[1]));
        if (JulDays[static_cast<std::size_t>(count)] != 366)
            Fault(ds, head + "last sample day (JulDay) must be 366 and not " +
                          std::to_string(JulDays[static_cast<std::size_t>(count)]));
    }
    if (method == LanduseDynamicPhenology1 || method == LanduseDynamicPhenology2 || method == LanduseDynamicPhenology4) {
        DefaultStartJD = -1;
        DynamicFixPoint = -1;
        // The first negative day wins: 1, -1, 20, 200, 300, 366 gives fix point 2. The last fix
        // point is left out of the search, because the dynamic one needs a successor that holds
        // its day count.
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
    // Has to come after the search above, because the check makes exceptions around
    // DynamicFixPoint.
    CheckJulDays(in, at);
}

// Judges the days without changing them: what Take returns is dropped. Lines in fixed order use it
// too, with npos in place of a text position.
void LanduseTableEntry::CheckJulDays(EntryReading& in, std::size_t at) const {
    const teval::tables::LanduseTableRanges& R = teval::tables::LanduseTableRange();
    const std::string use = "land use " + std::to_string(code);
    // the dynamic fix point (any day before 0) and the day count after it keep their meaning
    auto dynamic = [&](int i) { return DynamicFixPoint >= 1 && (i == DynamicFixPoint || i == DynamicFixPoint + 1); };
    for (int i = 1; i <= count; ++i) {
        // The exception covers the first negative day. A further negative day is still judged by
        // the range, and so is the day count that follows the dynamic point.
        if (i == DynamicFixPoint && DynamicFixPoint >= 1) continue;
        in.At(at, use + ", fix point " + std::to_string(i));
        in.Take(JulDays[static_cast<std::size_t>(i)], R.julDays);
    }
    for (int i = 2; i <= count; ++i) {
        // With DynamicFixPoint 2 the pairs 1-2, 2-3 and 3-4 are skipped, because points 2 and 3
        // hold no calendar days to compare. Comparison resumes with the pair 4-5.
        if (dynamic(i - 1) || dynamic(i)) continue;
        in.At(at, use + ", fix points " + std::to_string(i - 1) + " and " + std::to_string(i));
        in.Check().Relate(R.fixDays, JulDays[static_cast<std::size_t>(i) - 1], JulDays[static_cast<std::size_t>(i)]);
    }
}

void LanduseTableEntry::ParseSoilTillage(const std::string& text, EntryReading& in) {
    const teval::ValueRange& range = teval::tables::LanduseTableRange().soilTillage;
    std::vector<int> days;
    std::size_t at = 0;
    const std::string day = "land use " + std::to_string(code) + ", tillage day ";
    // The result is ignored because tillage days are optional; an entry without them goes on with
    // an empty list.
    in.WholeList(text, range, false, days, at, [&](std::size_t k) { return day + std::to_string(k); });
    for (std::size_t k = 0; k < days.size(); ++k) {
        in.At(at, day + std::to_string(k + 1));
        in.Take(days[k], range);
    }
    // Added after the days were judged, since this derived day can be negative: 90 and 280 become
    // -86, 90 and 280 with a count of 2.
    days.insert(days.begin(), days.empty() ? 0 : days.back() - 366);
    SoilTillage = days;
    SoilTillageCount = static_cast<int>(SoilTillage.size()) - 1;
    // Without tillage days the list is a single marker, the same one that SetUnreadDefaults
    // writes, and the count stays 0.
    if (SoilTillageCount == 0) SoilTillage = {-9999};
}

// Reads the keys that the chosen method needs; with VariableDayCount none of the blocks applies.
// It must follow ParseJulDays, because the last test uses count.
void LanduseTableEntry::ParseDynamicPhenology(diagnostics_stream* ds, const std::string& text, EntryReading& in) {
    const teval::tables::LanduseTableRanges& R = teval::tables::LanduseTableRange();
    const std::string use = "land use " + std::to_string(code);
    // Unlike the helper of the same name in ParseBraced, this one names the missing key in its
    // fault.
    auto required = [&](const teval::ValueRange& range, auto& dest) {
        if (!in.Scalar(text, range, dest, use))
            Fault(ds, "parameter \"" + range.Item() + "\" not found for land use " + std::to_string(code));
    };
    // A default that comes into use is noted in the log if there is one, so the value that applied
    // can be seen there.
    auto withDefault = [&](const teval::ValueRange& range, double& dest, double fallback) {
        if (in.Scalar(text, range, dest, use)) return;
        dest = fallback;
        if (ds)
            *ds << "INFO: parameter " << ("\"" + range.Item() + "\"") << " not found for land use " << code
                << "; Using default of " << fallback << "[end-entry]";
    };
    // These are the same three methods for which ParseJulDays demands a negative day.
    const bool dynamicStart =
        method == LanduseDynamicPhenology1 || method == LanduseDynamicPhenology2 || method == LanduseDynamicPhenology4;
    if (dynamicStart) required(R.fStar, FStar);
    // DynamicPhenology_3 shares these four keys with the dynamic methods but goes without FStar.
    if (dynamicStart || method == LanduseDynamicPhenology3) {
        required(R.dp1T1Dorm, DP1_t1_dorm);
        required(R.dp1TBf, DP1_T_Bf);
        required(R.jdResetTStart, JDReset_TStart);
        required(R.maxStartJD, maxStartJDforDP1);
    }
    if (method == LanduseDynamicPhenology2) {
        required(R.dp2T0Dorm, DP2_t0_dorm);
        required(R.dp2T1Dorm, DP2_t1_dorm);
        required(R.dp2TBf, DP2_T_Bf);
        required(R.dp2TBc, DP2_T_Bc);
        required(R.dp2ParA, DP2_Par_a);
        required(R.dp2ParB, DP2_Par_b);
        withDefault(R.dp2Offset1, DP2_Offset_1, -3.4);
        withDefault(R.dp2Offset2, DP2_Offset_2, 12);
        // Related after both defaults are settled, so an offset given alone is judged against the
        // other's default, for example an offset 1 of 15 against 12.
        in.At(std::string::npos, use);
        in.Check().Relate(R.chilling, DP2_Offset_1, DP2_Offset_2);
    }
    if (method == LanduseDynamicPhenology4) {
        required(R.dp4T0Dorm, DP4_t0_dorm);
        required(R.dp4T1Dorm, DP4_t1_dorm);
        required(R.dp4T0, DP4_T0);
        required(R.dp4T1, DP4_T1);
        required(R.dp4ParA, DP4_Par_a);
        required(R.dp4ParB, DP4_Par_b);
        required(R.dp4TXylstop, DP4_T_xylstop);
        required(R.dp4TXs1, DP4_t_xs1);
        required(R.dp4Spslf, DP4_SPSLF);
        // The upper limit differs from entry to entry with the number of fix points, so it is
        // tested here against count in addition to the range declaration.
        if (DP4_SPSLF > count)
            Fault(ds, "landuse table code " + std::to_string(code) + ": DP4_SPSLF (" + std::to_string(DP4_SPSLF) +
                          ") must name a fix point between 1 and " + std::to_string(count));
    }
}

// Makes its own check and reading, as the short form of ParseBracedEntry does.
void LanduseTableEntry::ParsePositionalEntry(diagnostics_stream* ds, const std::string& line, int variant) {
    teval::RangeCheck check(ds, "land-use table", kCode);
    EntryReading in(check);
    ParsePositionalEntry(ds, line, variant, in);
}

void LanduseTableEntry::ParsePositionalEntry(diagnostics_stream* ds, const std::string& line, int variant,
                                             EntryReading& in) {
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { ParsePositional(ds, line, variant, in); },
        [&] {
            // Shows the whole line, since its values have no keys by which a single one could be
            // named, together with the code as far as it was read.
            teval::tables::detail::ThrowGeneral(ds, "landuse table code ", code,
                                                ": some values could not be read\n" + line, kCode);
        });
}

// Words counted from 0: code, name, albedo at 2, twelve rsc values at 3 to 14, four days at 15 to
// 18, then LAI, Z0, VCF and RootDepth with four values each up to 34. Variant 2 adds RootDist at
// 35 and HReduDry at 36. A line that is too short ends in EntryFault; words past the layout are
// not looked at.
void LanduseTableEntry::ParsePositional(diagnostics_stream* ds, const std::string& line, int variant,
                                        EntryReading& in) {
    const teval::tables::LanduseTableRanges& R = teval::tables::LanduseTableRange();
    std::string why = teval::tables::detail::ReadCodeAndName(line, code, name, teval::tables::detail::kNameLimit, in, R.code);
    if (!why.empty()) Fault(ds, "landuse table entry: " + why);
    const std::string use = "land use " + std::to_string(code);
    in.Begin(line);
    in.At(std::string::npos, use);
    in.Take(code, R.code);
    const std::vector<std::string> w = teval::tables::detail::Words(line);
    // Words 0 and 1 are the code and the name, which were read above.
    std::size_t next = 2;
    // the next number judged by its declaration, named by what
    auto number = [&](const teval::ValueRange& range, const std::string& what) {
        double v = 0;
        if (next >= w.size() || !ParseDoubleWord(w[next], v)) throw EntryFault{};
        ++next;
        in.At(std::string::npos, what);
        return in.Take(v, range);
    };
    method = LandusePositional;
    // Fixed by the layout of the line; CheckJulDays and SetUnreadDefaults rely on it, so it has to
    // be set before they run.
    count = 4;
    // The line has a single albedo, which fills elements 0 to 4.
    Albedo.assign(5, number(R.albedo, use));
    // Indexed by month, not by fix point: 1 to 12 are read, 0 repeats December and 13 repeats
    // January, so both neighbours of a month exist without wrapping the index.
    rsc.assign(14, 0.0);
    for (int m = 1; m <= 12; ++m) rsc[static_cast<std::size_t>(m)] = number(R.rsc, use + ", month " + std::to_string(m));
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    // Copied after the two end elements are filled, so the copy has them as well.
    rs_evaporation = rsc;
    // the line has no interception-store resistance; a braced entry without the key uses 20
    rs_interception.assign(14, 20.0);
    JulDays.assign(5, 0);
    for (int i = 1; i <= 4; ++i) {
        // Days go through Whole instead of number, so the end of the line has to be tested here
        // separately.
        if (next >= w.size()) throw EntryFault{};
        in.At(std::string::npos, use + ", fix point " + std::to_string(i));
        JulDays[static_cast<std::size_t>(i)] = in.Whole(w[next++], R.julDays);
    }
    // The same shift by a year as in ParseJulDays; the lists below repeat element 4 in element 0
    // to match it.
    JulDays[0] = JulDays[4] - 366;
    CorrectedJulDays = JulDays;
    CheckJulDays(in, std::string::npos);
    for (auto [range, v] : {std::pair<const teval::ValueRange*, std::vector<double>*>{&R.lai, &LAI},
                            {&R.z0, &Z0},
                            {&R.vcf, &VCF},
                            {&R.rootDepth, &RootDepth}}) {
        v->assign(5, 0.0);
        for (int i = 1; i <= 4; ++i) (*v)[static_cast<std::size_t>(i)] = number(*range, use + ", fix point " + std::to_string(i));
        (*v)[0] = (*v)[4];
    }
    // For any other variant RootDist and HReduDry keep the values they had before.
    if (variant == 2) {
        RootDist = number(R.rootDist, use);
        HReduDry = number(R.hReduDry, use);
    }
    LimitReduWet = 0;
    TReduWet = 0.95;
    // Five fixed values for the elements 0 to 4. The first equals the last, as in a list that was
    // read.
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    SetUnreadDefaults();
}

// What a positional line does not carry takes the value of a braced entry without the key.
void LanduseTableEntry::SetUnreadDefaults() {
    // These numbers repeat the fallbacks in ParseBraced and ParseSoilTillage, so a change to one
    // of them there has to be made here too.
    ETPHamonFactor = 1;
    nf_freezing = nf_thawing = -9999.9;
    // Sized by count for the indices 0..count, so count must be set before this call.
    n_factor.assign(static_cast<std::size_t>(count) + 1, -9999.9);
    SR_StemDiameter.assign(static_cast<std::size_t>(count) + 1, 0.01);
    SR_ResidCovrg.assign(static_cast<std::size_t>(count) + 1, 0.01);
    SR_rough_coeff1 = {0, 0.0198, 0.712, 0.142};
    SR_rough_coeff2 = SR_rough_coeff1;
    SoilTillageCount = 0;
    SoilTillage = {-9999};
}
