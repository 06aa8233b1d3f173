/*
 * Turns the text of one soil entry, either a braced block with horizons or an old positional line,
 * into per-layer parameters and lookup tables. Both parsers settle the layer count first, let
 * AllocateLayers size the arrays, fill them, and then derive m, the total depth and the hydraulic
 * tables. Layers count from 1, and index 0 holds an extra set of values that is left out of the
 * total depth. The block parser lowers conductivity with depth in a separate last step, whereas
 * the positional parser does so while filling ksat. ThetaFromSuction reads the finished tables, so
 * it needs a completed parse.
 */
#include "tables/soiltable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
constexpr int kBlockCode = 29;
constexpr int kPositionalCode = 30;

}  // namespace

// One shared grid, built at first use. Values ascend from index 1 on, which the binary search in
// ThetaFromSuction relies on, and they lie densest near saturation.
const SoilTableEntry::HydraulicTable& SoilTableEntry::Suctions() {
    static const HydraulicTable h = {0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                     0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                                     3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};
    return h;
}

SoilTableEntry::SoilTableEntry() = default;

SoilTableEntry::SoilTableEntry(int c) : code(c) {}

// ---- reading ---------------------------------------------------------------------------------

void SoilTableEntry::ReadMultipleHorizons(diagnostics_stream* ds, const std::string& text) {
    // For a caller without its own check: range check and reading state live just for this entry.
    // The other overload works with the state the caller passes in.
    teval::RangeCheck check(ds, "soil table", kBlockCode);
    EntryReading in(check);
    ReadMultipleHorizons(ds, text, in);
}

// Rejects text without the method keyword before any parsing. The stream may be null, in which
// case the ModelError is the sole sign of failure.
void SoilTableEntry::ReadMultipleHorizons(diagnostics_stream* ds, const std::string& text, EntryReading& in) {
    if (text.find("MultipleHorizons") == std::string::npos) {
        // one piece: the entry's text never stands at the start of a piece, where it could open an entry
        if (ds) *ds << "FATAL: " << ("soil table definition method unknown " + text) << "[end-entry]";
        throw ModelError(kBlockCode);
    }
    // The parse runs inside the guard, and the second function supplies the general message that
    // quotes the entry's text.
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { ParseBlock(ds, text, in); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "Soil table code ", code,
                                                ": some values could not be read\n" + text, kBlockCode);
        });
}

void SoilTableEntry::ReadOldFormat(diagnostics_stream* ds, const std::string& line, int variant) {
    teval::RangeCheck check(ds, "soil table", kPositionalCode);
    EntryReading in(check);
    ReadOldFormat(ds, line, variant, in);
}

// The variant is passed through to ParsePositional, where 1 or less means that the line ends after
// the general values.
void SoilTableEntry::ReadOldFormat(diagnostics_stream* ds, const std::string& line, int variant, EntryReading& in) {
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { ParsePositional(ds, line, variant, in); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "soil table code ", code,
                                                ": some values could not be read\n" + line, kPositionalCode);
        });
}

// LayerCount must be set before this call. The arrays get one element more than there are layers,
// so a layer number is its own index. Earlier contents are discarded, and the freezing tables stay
// empty until MakeFreezingCurveTables runs for a layer.
void SoilTableEntry::AllocateLayers() {
    const std::size_t n = static_cast<std::size_t>(LayerCount) + 1;
    for (std::vector<double>* v : {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau,
                                   &k_recession, &DryHeatCapacity, &DryDensity, &DryThermalConduct})
        v->assign(n, 0.0);
    ThetaTable.assign(n, HydraulicTable{});
    KrTable.assign(n, HydraulicTable{});
    ThetaBySuction.assign(n, HydraulicTable{});
    SuctionSeries.assign(n, HydraulicTable{});
    UnfrozenTable.assign(n, {});
    UnfrozenSlopeTable.assign(n, {});
    DepressionTable.assign(n, {});
}

namespace {
// The horizons of a block entry and the places of their values.
struct Horizons {
    // Held by reference, so the vector must outlive this object and keep its contents while values
    // are being read.
    const std::vector<int>& perHorizon;  // [0] = layer count, [1..] layers of each horizon
    std::string soil;                    // "soil 3"

    std::size_t Count() const { return perHorizon.size() - 1; }
    // Adds up the layers of the horizons above. For {6, 1, 2, 3}, horizon 3 starts at 1 + 1 + 2 =
    // layer 4.
    int FirstLayer(std::size_t h) const {
        int layer = 1;
        for (std::size_t i = 1; i < h; ++i) layer += perHorizon[i];
        return layer;
    }
    // "soil 3, horizon 2, layers 3 to 5"
    std::string Who(std::size_t h) const {
        const int first = FirstLayer(h), last = first + perHorizon[h] - 1;
        return soil + ", horizon " + std::to_string(h) + ", " +
               (first == last ? "layer " + std::to_string(first)
                              : "layers " + std::to_string(first) + " to " + std::to_string(last));
    }
};

// A per-horizon list (last occurrence of the key): one value per horizon, copied to all layers of
// the horizon; a short list repeats its last value, extra values are ignored; element 0 = layer 1.
// Each value used is judged by its declaration. Absent: npos and the array untouched; present
// without a value: an unreadable value. Returns the offset of the value.
std::size_t ReadHorizonValues(const std::string& text, const teval::ValueRange& range, std::vector<double>& dest,
                              const Horizons& horizons, EntryReading& in) {
    std::vector<double> values;
    std::size_t at = std::string::npos;
    try {
        // A false result means that the key is absent, which callers turn into a default or a
        // fault.
        if (!teval::tables::detail::KeyNumbers(text, range.Item(), true, values, at)) return std::string::npos;
    } catch (const KeyValueError& e) {
        // the piece that is no number, named where it stands as a range names a value
        for (const std::string& piece : SplitListValue(e.value())) {
            double v = 0;
            // Pieces that parse are skipped, so that the report names just the unreadable ones.
            if (ParseDoubleWord(piece, v)) continue;
            in.At(FindKeyValue(text, range.Item(), true), horizons.soil);
            in.Check().Unreadable(range, piece);
        }
        // The original error still goes on to the caller once the pieces have been reported.
        throw;
    }
    // The key is there but holds nothing; its raw text goes into the error.
    if (values.empty()) {
        std::string raw;
        GetKeyValueText(text, range.Item(), raw, true);
        throw KeyValueError(range.Item(), raw);
    }
    int layer = 1;
    for (std::size_t h = 1; h <= horizons.Count(); ++h) {
        // With values {a, b} and three horizons, horizon 3 uses index min(3, 2) - 1 = 1 and so
        // repeats b.
        const double v = values[std::min(h, values.size()) - 1];
        // A repeated value was already judged at its own horizon, so it is not reported twice.
        if (h <= values.size()) {
            in.At(at, horizons.Who(h));
            in.Take(v, range);
        }
        for (int j = 0; j < horizons.perHorizon[h]; ++j) dest[static_cast<std::size_t>(layer++)] = v;
    }
    // Index 0 mirrors the top layer, because later loops such as the one over MakeHydraulicTables
    // start at 0.
    dest[0] = dest[1];
    return at;
}

// A missing required key gets the table's general entry only.
std::size_t RequireHorizonValues(const std::string& text, const teval::ValueRange& range, std::vector<double>& dest,
                                 const Horizons& horizons, EntryReading& in) {
    const std::size_t at = ReadHorizonValues(text, range, dest, horizons, in);
    if (at == std::string::npos) throw EntryFault{};
    return at;
}

// The order must match the grain list, since the names label its values by index.
const char* const kGrainNames[] = {"sand", "silt", "clay", "stones1", "stones2", "stones3", "stones4"};
}  // namespace

void SoilTableEntry::ParseBlock(diagnostics_stream* ds, const std::string& entryText, EntryReading& in) {
    const teval::tables::SoilTableRanges& R = teval::tables::SoilTableRange();
    std::string why = teval::tables::detail::ReadCodeAndName(entryText, code, name, teval::tables::detail::kNameLimit, in, R.code);
    if (!why.empty()) Fault(ds, "soil table entry: " + why);
    std::size_t brace = entryText.find('{');
    // Keys are searched from the brace on, so a key word inside the entry's name cannot match.
    // Without a brace the text is empty.
    const std::string text = brace == std::string::npos ? std::string() : entryText.substr(brace);
    // Positions found in the cut text count from the brace, so the reader is told where that part
    // begins.
    in.Begin(entryText, brace == std::string::npos ? entryText.size() : brace);
    const std::string soil = "soil " + std::to_string(code);
    in.At(std::string::npos, soil);
    in.Take(code, R.code);

    // layers per horizon
    std::vector<int> perHorizon;
    std::size_t at = 0;
    // No layer count means that nothing can be sized, so the entry is given up here.
    if (!in.WholeList(text, R.layers, true, perHorizon, at,
                      [&](std::size_t h) { return soil + ", horizon " + std::to_string(h); }))
        throw EntryFault{};
    if (perHorizon.empty()) Fault(ds, "key \"layers\" holds no layer count");
    long long total = 0;
    for (std::size_t h = 0; h < perHorizon.size(); ++h) {
        in.At(at, soil + ", horizon " + std::to_string(h + 1));
        in.Take(perHorizon[h], R.layers);
        total += perHorizon[h];
        // Tested after each addition, so an oversized entry stops before AllocateLayers reserves
        // memory for it.
        if (total > kMaxLayers)
            Fault(ds, "soil type " + std::to_string(code) + ": more than " + std::to_string(kMaxLayers) + " layers");
    }
    HorizonCount = static_cast<int>(perHorizon.size());
    LayerCount = static_cast<int>(total);
    // Element 0 holds the total and the horizons follow: counts 1, 2, 3 are stored as {6, 1, 2,
    // 3}.
    LayersPerHorizon.assign(1, LayerCount);
    LayersPerHorizon.insert(LayersPerHorizon.end(), perHorizon.begin(), perHorizon.end());
    AllocateLayers();
    // Refers to LayersPerHorizon, which must not be changed from here to the end of the parse.
    const Horizons horizons{LayersPerHorizon, soil};

    RequireHorizonValues(text, R.ksat, ksat, horizons, in);
    RequireHorizonValues(text, R.thetaSat, theta_sat, horizons, in);
    // The position is kept so that the comparison of both water contents below can point at this
    // key.
    const std::size_t resAt = RequireHorizonValues(text, R.thetaRes, theta_res, horizons, in);
    RequireHorizonValues(text, R.alpha, alpha, horizons, in);
    const std::size_t nAt = RequireHorizonValues(text, R.parN, Par_n, horizons, in);
    RequireHorizonValues(text, R.thickness, thickness, horizons, in);
    for (std::size_t h = 1; h <= horizons.Count(); ++h) {
        // All layers of a horizon share one value, so checking its first layer covers the horizon.
        const auto j = static_cast<std::size_t>(horizons.FirstLayer(h));
        in.At(resAt, horizons.Who(h));
        in.Check().Relate(R.water, theta_res[j], theta_sat[j]);
    }

    // a key the entry leaves out takes its default
    auto optional = [&](const teval::ValueRange& range, double& dest, double fallback) {
        dest = fallback;
        return in.Scalar(text, range, dest, soil);
    };
    auto optionalPerHorizon = [&](const teval::ValueRange& range, std::vector<double>& dest, double fallback) {
        if (ReadHorizonValues(text, range, dest, horizons, in) == std::string::npos)
            std::fill(dest.begin(), dest.end(), fallback);
    };
    // The default is the top layer's thickness as written, because scaling happens further down.
    optional(R.evapMaxDepth, EvapMaxDepth, thickness[1]);
    optional(R.thicknessScaling, ThicknessScaling, 1.0);
    if (ThicknessScaling != 1.0 && ds)
        *ds << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
            << "[end-entry]";
    TotalDepth = 0;
    // Scaling comes before the depth sum, the recession and anything else that uses thickness.
    // Index 0 is scaled along with the rest but is not part of TotalDepth.
    for (int j = 0; j <= LayerCount; ++j) thickness[j] *= ThicknessScaling;
    for (int j = 1; j <= LayerCount; ++j) TotalDepth += thickness[j];

    std::vector<double> grain;
    // The list is optional, and without it the grain fields keep their values. Fewer than seven
    // numbers are an error; further ones are ignored.
    if (teval::tables::detail::KeyNumbers(text, R.grainSizeDist.Item(), false, grain, at)) {
        if (grain.size() < 7) {
            std::string raw;
            GetKeyValueText(text, R.grainSizeDist.Item(), raw);
            throw KeyValueError(R.grainSizeDist.Item(), raw);
        }
        for (std::size_t i = 0; i < 7; ++i) {
            in.At(at, soil + ", " + kGrainNames[i]);
            in.Take(grain[i], R.grainSizeDist);
        }
        const std::string tail = std::to_string(code) + "\n" + entryText;
        // The negated test also refuses NaN.
        if (!(grain[0] > 0)) Fault(ds, "Grainsize distribution: fraction of sand must be > 0 \nsoil type: " + tail);
        double sum = 0;
        for (int i = 0; i < 7; ++i) sum += grain[i];
        // Leaves room for rounding in the input: a sum of 1.00005 passes, 1.001 does not.
        if (std::fabs(sum - 1.0) > 1e-4)
            Fault(ds,
                  "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil "
                  "type: " +
                      tail);
        // Assigned after all checks, so a refused distribution leaves the fields untouched.
        sand = grain[0], silt = grain[1], clay = grain[2];
        stones1 = grain[3], stones2 = grain[4], stones3 = grain[5], stones4 = grain[6];
    }

    for (int i = 0; i <= 10; ++i) {
        char key[16];
        // Yields two-digit keys from SU_PAR00 to SU_PAR10. They share one range declaration, so
        // the key is passed separately.
        std::snprintf(key, sizeof key, "SU_PAR%.02d", i);
        SU_PAR[static_cast<std::size_t>(i)] = 0.0;
        in.Scalar(text, R.suPar, SU_PAR[static_cast<std::size_t>(i)], soil, key);
    }

    optionalPerHorizon(R.parTau, Par_tau, 0.5);
    // The default of 1 leaves ksat unchanged at any depth, since 1 to any power is 1.
    optionalPerHorizon(R.kRecession, k_recession, 1.0);

    optional(R.pMacroThresh, PMacroThresh, 1000);
    optional(R.macroCapacity, MacroCapacity, 0);
    optional(R.capacityRedu, CapacityRedu, 1);
    optional(R.macroDepth, MacroDepth, 1);
    optionalPerHorizon(R.dryHeatCapacity, DryHeatCapacity, -1.0);
    optionalPerHorizon(R.dryDensity, DryDensity, -1.0);
    optionalPerHorizon(R.dryThermalConduct, DryThermalConduct, -1.0);
    // The logarithm is stored because FrozenConductivity blends logarithms. Zero or a negative
    // value has no finite one and gets a fixed floor.
    if (in.Scalar(text, R.kMinFrozenSoil, KMinFrozenSoil, soil))
        LnKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;
    // Done after the defaults are in place, so they are converted too: 1000 becomes about 2.78e-4.
    PMacroThresh /= 3.6e6;
    MacroCapacity /= 3.6e6;

    optional(R.maxratio, maxratio, 1000);
    optional(R.fCap, FCap, 25);
    optional(R.mSB, mSB, 35);
    in.At(std::string::npos, soil);
    in.Check().Relate(R.porosity, FCap, mSB);
    optional(R.ksatTopmodel, ksat_topmodel, 1e-5);
    optional(R.suction, suction, 300);
    // Converts percent to a fraction: 35 and 25 give 0.10.
    DrainablePorosity = (mSB - FCap) * 0.01;

    // An absent m is derived from n below, so this has to be settled before the hydraulic tables
    // are built.
    const bool mDerived = ReadHorizonValues(text, R.parM, Par_m, horizons, in) == std::string::npos;
    if (mDerived) {
        for (std::size_t h = 1; h <= horizons.Count(); ++h) {
            in.At(nAt, horizons.Who(h));
            // Without its own m, n must also satisfy the range for derived m; the report points at
            // the key of n.
            in.Take(Par_n[static_cast<std::size_t>(horizons.FirstLayer(h))], R.parNWithoutM);
        }
        // n = 2 gives m = 0.5, while n at or below 1 would give an m that is not positive.
        for (int j = 0; j <= LayerCount; ++j) Par_m[j] = 1 - 1 / Par_n[j];
    }
    optional(R.maxInterflowDepth, MaxInterflowDepth, 2);

    RetentionTableSize = SuctionTableSize = kTableSize;
    for (int j = 0; j <= LayerCount; ++j) MakeHydraulicTables(j);
    // Needs the scaled thicknesses and MaxInterflowDepth. The hydraulic tables do not depend on
    // ksat, so they stay valid.
    ApplyDepthRecession();
}

// Within each horizon the recession restarts at the horizon's top; it ends for good at the first
// layer whose centre lies deeper than MaxInterflowDepth.
void SoilTableEntry::ApplyDepthRecession() {
    // j runs on through all horizons, while P starts again in each. Index 0 is not touched and
    // keeps the conductivity without recession.
    int j = 1;
    double top = 0;  // depth of the top of layer j below the surface
    for (int h = 1; h <= HorizonCount; ++h) {
        double P = 0;
        for (int i = 0; i < LayersPerHorizon[h]; ++i, ++j) {
            // P is the depth of the layer's centre below the top of its horizon. Thicknesses 0.1,
            // 0.2, 0.2 give 0.05, 0.20 and 0.40.
            P = i == 0 ? thickness[j] / 2 : P + (thickness[j - 1] + thickness[j]) / 2;
            double M = top + thickness[j] / 2;
            // M is measured from the surface, unlike P. Returning leaves this layer and all deeper
            // ones, also those of later horizons, at their given ksat.
            if (M > MaxInterflowDepth) return;
            // With a recession of 0.1 and P = 0.2 the factor is about 0.63.
            ksat[j] *= std::pow(k_recession[j], P);
            top += thickness[j];
        }
    }
}

void SoilTableEntry::ParsePositional(diagnostics_stream* ds, const std::string& line, int variant, EntryReading& in) {
    const teval::tables::SoilTableRanges& R = teval::tables::SoilTableRange();
    std::vector<std::string> w = teval::tables::detail::Words(line);
    // Returns a reference, so the empty word for a missing position must be static to outlive the
    // call.
    auto word = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        return i < w.size() ? w[i] : none;
    };
    // the number of word i judged by its declaration
    auto number = [&](std::size_t i, const teval::ValueRange& range) {
        double v = 0;
        if (!ParseDoubleWord(word(i), v)) throw EntryFault{};
        return in.Take(v, range);
    };
    auto integer = [&](std::size_t i, const teval::ValueRange& range) {
        // A missing word ends the entry here, before the whole-number reader sees it.
        if (word(i).empty()) throw EntryFault{};
        const int v = in.Whole(word(i), range);
        in.Take(v, range);
        return v;
    };
    std::string why = teval::tables::detail::ReadCodeAndName(line, code, name, teval::tables::detail::kNameLimit, in, R.code);
    if (!why.empty()) Fault(ds, "soil table entry: " + why);
    in.Begin(line);
    in.At(std::string::npos, "soil " + std::to_string(code));
    in.Take(code, R.code);
    FCap = number(2, R.fCap);
    mSB = number(3, R.mSB);
    in.Check().Relate(R.porosity, FCap, mSB);
    ksat_topmodel = number(4, R.ksatTopmodel);
    suction = number(5, R.suction);
    DrainablePorosity = (mSB - FCap) * 0.01;
    // The short form has no layer data: no arrays are allocated and no tables are built.
    if (variant <= 1) return;

    if (word(6).empty()) throw EntryFault{};
    const int m = in.Whole(word(6), R.method);
    // This message is written ahead of the normal range judgement in Take, which follows in any
    // case.
    if (!R.method.Accepts(m) && ds)
        *ds << "FATAL: error reading soil parameters for soil type " << code
            << ": only old method 1 (van-Genuchten Parameter) is supported in Teval newer than 6.4.\nUse "
               "the new soil type table format instead."
            << "[end-entry]";
    in.Take(m, R.method);
    method = m;
    const double ts = number(7, R.thetaSat), tr = number(8, R.thetaRes), a = number(9, R.alpha);
    in.Check().Relate(R.water, tr, ts);
    // This syntax has no m, so n is held to the range that allows deriving it.
    const double n = number(10, R.parNWithoutM);
    const int layers = integer(11, R.layerCount);
    double t = 0;
    if (!ParseDoubleWord(word(12), t)) throw EntryFault{};
    // The second layer becomes t - 0.05 thick, hence the special message about the minimum.
    if (!R.layerThickness.Accepts(t) && ds)
        *ds << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << t
            << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05 << " m)"
            << "[end-entry]";
    in.Take(t, R.layerThickness);
    maxratio = number(13, R.maxratio);
    KReduction = number(14, R.kReduction);
    LayerCount = layers;
    HorizonCount = 1;
    // Total and single horizon are the same number here. Both this and LayerCount are set before
    // AllocateLayers.
    LayersPerHorizon = {LayerCount, LayerCount};
    AllocateLayers();
    std::fill(theta_sat.begin(), theta_sat.end(), ts);
    std::fill(theta_res.begin(), theta_res.end(), tr);
    std::fill(alpha.begin(), alpha.end(), a);
    std::fill(Par_n.begin(), Par_n.end(), n);
    std::fill(Par_m.begin(), Par_m.end(), 1 - 1 / n);
    std::fill(Par_tau.begin(), Par_tau.end(), 0.5);
    std::fill(k_recession.begin(), k_recession.end(), 1.0);
    for (std::vector<double>* v : {&DryHeatCapacity, &DryDensity, &DryThermalConduct})
        std::fill(v->begin(), v->end(), -1.0);

    // The first step of thickness t is split into a thin top layer and the rest. For t = 0.3 the
    // layers are 0.05, 0.25, 0.3 and so on.
    thickness[0] = t;
    thickness[1] = 0.05;
    thickness[2] = t - 0.05;
    for (int j = 3; j <= LayerCount; ++j) thickness[j] = t;
    // The exponent is the depth of the top layer's centre, half of 0.05.
    ksat[1] = ksat_topmodel * std::pow(KReduction, 0.025);
    ksat[2] = ksat_topmodel * std::pow(KReduction, t / 2);
    for (int j = 3; j <= LayerCount; ++j) {
        // Depth of the centre of layer j: layer 3 starts at t, so its centre is at 1.5 t.
        double d = (j - 1.5) * t;
        // Below 2 the decay stops and the value above is copied down. With t = 0.5, layer 5 at
        // 1.75 still decays and layer 6 at 2.25 repeats it.
        ksat[j] = d <= 2 ? ksat_topmodel * std::pow(KReduction, d) : ksat[j - 1];
    }
    ksat[0] = ksat[1];
    // The positional syntax has no keys for these; they take the braced syntax's defaults.
    MaxInterflowDepth = 2;
    ThicknessScaling = 1;
    TotalDepth = 0;
    for (int j = 1; j <= LayerCount; ++j) TotalDepth += thickness[j];

    RetentionTableSize = SuctionTableSize = kTableSize;
    // No ApplyDepthRecession follows, as the decrease with depth is already in ksat.
    for (int j = 0; j <= LayerCount; ++j) MakeHydraulicTables(j);
}

// ---- hydraulic tables ------------------------------------------------------------------------

// van Genuchten (1980) retention and Mualem (1976) conductivity, Se = (1 + (alpha h)^n)^-m.
void SoilTableEntry::MakeHydraulicTables(int layer) {
    // Reads the water contents, alpha, n, m and tau of the layer, so all of them must be final; a
    // later change would need a new call.
    const std::size_t j = static_cast<std::size_t>(layer);
    const double ts = theta_sat[j], tr = theta_res[j], a = alpha[j], n = Par_n[j], m = Par_m[j], tau = Par_tau[j];
    const HydraulicTable& h = Suctions();
    HydraulicTable& th = ThetaTable[j];
    HydraulicTable& kr = KrTable[j];
    for (int i = 1; i < kTableSize; ++i) {
        // For n = 2, m = 0.5 and a * h = 1, Se is 0.707, inner is 0.293 and, with tau = 0.5, kr is
        // about 0.072.
        double Se = std::pow(1 + std::pow(a * h[i], n), -m);
        th[i] = tr + (ts - tr) * Se;
        double inner = 1 - std::pow(1 - std::pow(Se, 1 / m), m);
        kr[i] = std::pow(Se, tau) * inner * inner;
    }
    th[0] = ts;
    // The dry end is set to the residual water content, not to the curve's value, so
    // ThetaFromSuction returns exactly that beyond the grid.
    th[kTableSize] = tr;
    kr[0] = 0;
    kr[kTableSize] = 0;
    // Each layer keeps its own pair of water content and suction series, which ThetaFromSuction
    // reads together.
    ThetaBySuction[j] = th;
    SuctionSeries[j] = h;
}

// Finds the grid interval by bisection and interpolates linearly in it. Suctions at or below 0
// give the saturated value, those past the grid the last one.
double SoilTableEntry::ThetaFromSuction(int layer, double h) const {
    const HydraulicTable& S = SuctionSeries[static_cast<std::size_t>(layer)];
    const HydraulicTable& T = ThetaBySuction[static_cast<std::size_t>(layer)];
    if (h <= 0) return T[0];
    if (h >= S[kTableSize]) return T[kTableSize];
    int lo = 1, hi = kTableSize;
    int mid = (hi - 1) / 2 + 1;
    while (lo <= hi) {
        // Nodes equal to h count as above it, so hi ends on the last node whose suction is below
        // h.
        if (S[mid] >= h)
            hi = mid - 1;
        else
            lo = mid + 1;
        mid = lo + (hi - lo) / 2;
    }
    // Keeps k + 1 inside the table. For h = 0.25 the interval is 0.2 to 0.3 and f is 0.5.
    const int k = std::clamp(hi, 1, kTableSize - 1);
    const double d = S[k + 1] - S[k];
    // Very narrow intervals are not interpolated, which also avoids dividing by zero. A suction of
    // 0.0003 therefore gives T[1].
    if (d < 0.001) return T[k];
    const double f = (h - S[k]) / d;
    return (1 - f) * T[k] + f * T[k + 1];
}
