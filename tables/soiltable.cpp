#include "tables/soiltable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "tables/tablereading.h"

using teval::tables::detail::EntryFault;
using teval::tables::detail::Fault;

namespace {
constexpr int kBlockCode = 29;
constexpr int kPositionalCode = 30;

std::string Num(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace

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
    if (text.find("MultipleHorizons") == std::string::npos) {
        // one piece: the entry's text never stands at the start of a piece, where it could open an entry
        if (ds) *ds << "FATAL: " << ("soil table definition method unknown " + text) << "[end-entry]";
        throw ModelError(kBlockCode);
    }
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { ParseBlock(ds, text); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "Soil table code ", code,
                                                ": some values could not be read\n" + text, kBlockCode);
        });
}

void SoilTableEntry::ReadOldFormat(diagnostics_stream* ds, const std::string& line, int variant) {
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { ParsePositional(ds, line, variant); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "soil table code ", code,
                                                ": some values could not be read\n" + line, kPositionalCode);
        });
}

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
// A per-horizon list (last occurrence of the key): one value per horizon, copied to all layers of
// the horizon; a short list repeats its last value, extra values are ignored; element 0 = layer 1.
// Absent: false and the array untouched. Present without a value: an unreadable value.
bool ReadHorizonValues(const std::string& text, const std::string& key, std::vector<double>& dest,
                       const std::vector<int>& layersPerHorizon) {
    std::vector<double> values;
    if (!TryGetKeyDoubleList(text, key, values, true)) return false;
    std::string raw;
    GetKeyValueText(text, key, raw, true);
    if (values.empty()) throw KeyValueError(key, raw);
    int layer = 1;
    for (std::size_t h = 1; h < layersPerHorizon.size(); ++h) {
        double v = values[std::min(h, values.size()) - 1];
        for (int j = 0; j < layersPerHorizon[h]; ++j) dest[static_cast<std::size_t>(layer++)] = v;
    }
    dest[0] = dest[1];
    return true;
}

// A missing required key gets the table's general entry only.
void RequireHorizonValues(const std::string& text, const std::string& key, std::vector<double>& dest,
                          const std::vector<int>& layersPerHorizon) {
    if (!ReadHorizonValues(text, key, dest, layersPerHorizon)) throw EntryFault{};
}

double OptionalDouble(const std::string& text, const std::string& key, double fallback) {
    double v = fallback;
    TryGetKeyDouble(text, key, v);
    return v;
}
}  // namespace

void SoilTableEntry::ParseBlock(diagnostics_stream* ds, const std::string& entryText) {
    std::string why = teval::tables::detail::ReadCodeAndName(entryText, code, name, teval::tables::detail::kNameLimit);
    if (!why.empty()) Fault(ds, "soil table entry: " + why);
    std::size_t brace = entryText.find('{');
    const std::string text = brace == std::string::npos ? std::string() : entryText.substr(brace);

    // layers per horizon
    std::vector<int> perHorizon;
    if (!TryGetKeyIntList(text, "layers", perHorizon, true)) throw EntryFault{};
    if (perHorizon.empty()) Fault(ds, "key \"layers\" holds no layer count");
    long long total = 0;
    for (int n : perHorizon) {
        if (n < 1) Fault(ds, "soil type " + std::to_string(code) + ": every horizon needs at least one layer");
        total += n;
        if (total > kMaxLayers)
            Fault(ds, "soil type " + std::to_string(code) + ": more than " + std::to_string(kMaxLayers) + " layers");
    }
    HorizonCount = static_cast<int>(perHorizon.size());
    LayerCount = static_cast<int>(total);
    LayersPerHorizon.assign(1, LayerCount);
    LayersPerHorizon.insert(LayersPerHorizon.end(), perHorizon.begin(), perHorizon.end());
    AllocateLayers();

    for (auto [key, dest] : {std::pair<const char*, std::vector<double>*>{"ksat", &ksat},
                             {"theta_sat", &theta_sat},
                             {"theta_res", &theta_res},
                             {"alpha", &alpha},
                             {"Par_n", &Par_n},
                             {"thickness", &thickness}})
        RequireHorizonValues(text, key, *dest, LayersPerHorizon);

    EvapMaxDepth = OptionalDouble(text, "EvapMaxDepth", thickness[1]);
    ThicknessScaling = OptionalDouble(text, "ThicknessScaling", 1.0);
    if (ThicknessScaling != 1.0 && ds)
        *ds << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
            << "[end-entry]";
    TotalDepth = 0;
    for (int j = 0; j <= LayerCount; ++j) thickness[j] *= ThicknessScaling;
    for (int j = 1; j <= LayerCount; ++j) TotalDepth += thickness[j];

    std::vector<double> grain;
    if (TryGetKeyDoubleList(text, "GrainSizeDist", grain)) {
        if (grain.size() < 7) {
            std::string raw;
            GetKeyValueText(text, "GrainSizeDist", raw);
            throw KeyValueError("GrainSizeDist", raw);
        }
        const std::string tail = std::to_string(code) + "\n" + entryText;
        if (!(grain[0] > 0)) Fault(ds, "Grainsize distribution: fraction of sand must be > 0 \nsoil type: " + tail);
        double sum = 0;
        for (int i = 0; i < 7; ++i) {
            if (!(grain[i] >= 0))
                Fault(ds,
                      "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil "
                      "type: " +
                          tail);
            sum += grain[i];
        }
        if (std::fabs(sum - 1.0) > 1e-4)
            Fault(ds,
                  "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil "
                  "type: " +
                      tail);
        sand = grain[0], silt = grain[1], clay = grain[2];
        stones1 = grain[3], stones2 = grain[4], stones3 = grain[5], stones4 = grain[6];
    }

    for (int i = 0; i <= 10; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "SU_PAR%.02d", i);
        SU_PAR[static_cast<std::size_t>(i)] = OptionalDouble(text, key, 0.0);
    }

    if (!ReadHorizonValues(text, "Par_tau", Par_tau, LayersPerHorizon)) std::fill(Par_tau.begin(), Par_tau.end(), 0.5);
    if (!ReadHorizonValues(text, "k_recession", k_recession, LayersPerHorizon))
        std::fill(k_recession.begin(), k_recession.end(), 1.0);

    PMacroThresh = OptionalDouble(text, "PMacroThresh", 1000);
    MacroCapacity = OptionalDouble(text, "MacroCapacity", 0);
    CapacityRedu = OptionalDouble(text, "CapacityRedu", 1);
    MacroDepth = OptionalDouble(text, "MacroDepth", 1);
    for (auto [key, dest] : {std::pair<const char*, std::vector<double>*>{"DryHeatCapacity", &DryHeatCapacity},
                             {"DryDensity", &DryDensity},
                             {"DryThermalConduct", &DryThermalConduct}})
        if (!ReadHorizonValues(text, key, *dest, LayersPerHorizon)) std::fill(dest->begin(), dest->end(), -1.0);
    if (TryGetKeyDouble(text, "KMinFrozenSoil", KMinFrozenSoil))
        LnKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;
    PMacroThresh /= 3.6e6;
    MacroCapacity /= 3.6e6;

    maxratio = OptionalDouble(text, "maxratio", 1000);
    FCap = OptionalDouble(text, "FCap", 25);
    mSB = OptionalDouble(text, "mSB", 35);
    ksat_topmodel = OptionalDouble(text, "ksat_topmodel", 1e-5);
    suction = OptionalDouble(text, "suction", 300);
    DrainablePorosity = (mSB - FCap) * 0.01;

    const bool mDerived = !ReadHorizonValues(text, "Par_m", Par_m, LayersPerHorizon);
    if (mDerived)
        for (int j = 0; j <= LayerCount; ++j) Par_m[j] = Par_n[j] == 0 ? 0 : 1 - 1 / Par_n[j];
    MaxInterflowDepth = OptionalDouble(text, "MaxInterflowDepth", 2);
    Validate(ds, mDerived);

    RetentionTableSize = SuctionTableSize = kTableSize;
    for (int j = 0; j <= LayerCount; ++j) MakeHydraulicTables(j);
    ApplyDepthRecession();
    for (int j = 1; j <= LayerCount; ++j)
        if (!(ksat[j] >= 0))
            Fault(ds, "soil type " + std::to_string(code) + ", layer " + std::to_string(j) + ": ksat (" + Num(ksat[j]) +
                          ") must not be negative");
}

// Within each horizon the recession restarts at the horizon's top; it ends for good at the first
// layer whose centre lies deeper than MaxInterflowDepth.
void SoilTableEntry::ApplyDepthRecession() {
    int j = 1;
    double top = 0;  // depth of the top of layer j below the surface
    for (int h = 1; h <= HorizonCount; ++h) {
        double P = 0;
        for (int i = 0; i < LayersPerHorizon[h]; ++i, ++j) {
            P = i == 0 ? thickness[j] / 2 : P + (thickness[j - 1] + thickness[j]) / 2;
            double M = top + thickness[j] / 2;
            if (M > MaxInterflowDepth) return;
            ksat[j] *= std::pow(k_recession[j], P);
            top += thickness[j];
        }
    }
}

void SoilTableEntry::Validate(diagnostics_stream* ds, bool mDerived) const {
    for (int j = 1; j <= LayerCount; ++j) {
        std::string where = "soil type " + std::to_string(code) + ", layer " + std::to_string(j) + ": ";
        const double ts = theta_sat[j], tr = theta_res[j];
        if (!(tr >= 0)) Fault(ds, where + "theta_res (" + Num(tr) + ") must not be negative");
        if (!(ts > tr))
            Fault(ds, where + "theta_sat (" + Num(ts) + ") must be greater than theta_res (" + Num(tr) + ")");
        if (!(alpha[j] > 0)) Fault(ds, where + "alpha (" + Num(alpha[j]) + ") must be greater than 0");
        if (mDerived && !(Par_n[j] > 1))
            Fault(ds, where + "Par_n (" + Num(Par_n[j]) + ") must be greater than 1 when Par_m is not given");
        if (!mDerived && !(Par_n[j] > 0)) Fault(ds, where + "Par_n (" + Num(Par_n[j]) + ") must be greater than 0");
        if (!mDerived && !(Par_m[j] > 0)) Fault(ds, where + "Par_m (" + Num(Par_m[j]) + ") must be greater than 0");
        if (!(thickness[j] > 0)) Fault(ds, where + "thickness (" + Num(thickness[j]) + ") must be greater than 0");
        if (!(ksat[j] >= 0)) Fault(ds, where + "ksat (" + Num(ksat[j]) + ") must not be negative");
    }
}

void SoilTableEntry::ParsePositional(diagnostics_stream* ds, const std::string& line, int variant) {
    std::vector<std::string> w = teval::tables::detail::Words(line);
    auto word = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        return i < w.size() ? w[i] : none;
    };
    auto number = [&](std::size_t i) {
        double v = 0;
        if (!ParseDoubleWord(word(i), v)) throw EntryFault{};
        return v;
    };
    auto integer = [&](std::size_t i) {
        int v = 0;
        if (!ParseIntWord(word(i), v)) throw EntryFault{};
        return v;
    };
    std::string why = teval::tables::detail::ReadCodeAndName(line, code, name, teval::tables::detail::kNameLimit);
    if (!why.empty()) Fault(ds, "soil table entry: " + why);
    FCap = number(2);
    mSB = number(3);
    ksat_topmodel = number(4);
    suction = number(5);
    DrainablePorosity = (mSB - FCap) * 0.01;
    if (variant <= 1) return;

    method = integer(6);
    if (method != 1)
        Fault(ds, "error reading soil parameters for soil type " + std::to_string(code) +
                      ": only old method 1 (van-Genuchten Parameter) is supported in Teval newer than 6.4.\nUse "
                      "the new soil type table format instead.");
    const double ts = number(7), tr = number(8), a = number(9), n = number(10);
    const int layers = integer(11);
    const double t = number(12);
    maxratio = number(13);
    KReduction = number(14);
    if (layers < 2 || layers > kMaxLayers)
        Fault(ds, "soil type " + std::to_string(code) + ": the layer count (" + std::to_string(layers) +
                      ") must lie between 2 and " + std::to_string(kMaxLayers));
    LayerCount = layers;
    HorizonCount = 1;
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

    if (t < 0.1) {
        if (ds)
            *ds << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << t
                << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05 << " m)"
                << "[end-entry]";
        throw EntryFault{};
    }
    thickness[0] = t;
    thickness[1] = 0.05;
    thickness[2] = t - 0.05;
    for (int j = 3; j <= LayerCount; ++j) thickness[j] = t;
    ksat[1] = ksat_topmodel * std::pow(KReduction, 0.025);
    ksat[2] = ksat_topmodel * std::pow(KReduction, t / 2);
    for (int j = 3; j <= LayerCount; ++j) {
        double d = (j - 1.5) * t;
        ksat[j] = d <= 2 ? ksat_topmodel * std::pow(KReduction, d) : ksat[j - 1];
    }
    ksat[0] = ksat[1];
    // The positional syntax has no keys for these; they take the braced syntax's defaults.
    MaxInterflowDepth = 2;
    ThicknessScaling = 1;
    TotalDepth = 0;
    for (int j = 1; j <= LayerCount; ++j) TotalDepth += thickness[j];
    Validate(ds, true);

    RetentionTableSize = SuctionTableSize = kTableSize;
    for (int j = 0; j <= LayerCount; ++j) MakeHydraulicTables(j);
}

// ---- hydraulic tables ------------------------------------------------------------------------

// van Genuchten (1980) retention and Mualem (1976) conductivity, Se = (1 + (alpha h)^n)^-m.
void SoilTableEntry::MakeHydraulicTables(int layer) {
    const std::size_t j = static_cast<std::size_t>(layer);
    const double ts = theta_sat[j], tr = theta_res[j], a = alpha[j], n = Par_n[j], m = Par_m[j], tau = Par_tau[j];
    const HydraulicTable& h = Suctions();
    HydraulicTable& th = ThetaTable[j];
    HydraulicTable& kr = KrTable[j];
    for (int i = 1; i < kTableSize; ++i) {
        double Se = std::pow(1 + std::pow(a * h[i], n), -m);
        th[i] = tr + (ts - tr) * Se;
        double inner = 1 - std::pow(1 - std::pow(Se, 1 / m), m);
        kr[i] = std::pow(Se, tau) * inner * inner;
    }
    th[0] = ts;
    th[kTableSize] = tr;
    kr[0] = 0;
    kr[kTableSize] = 0;
    ThetaBySuction[j] = th;
    SuctionSeries[j] = h;
}

double SoilTableEntry::ThetaFromSuction(int layer, double h) const {
    const HydraulicTable& S = SuctionSeries[static_cast<std::size_t>(layer)];
    const HydraulicTable& T = ThetaBySuction[static_cast<std::size_t>(layer)];
    if (h <= 0) return T[0];
    if (h >= S[kTableSize]) return T[kTableSize];
    int lo = 1, hi = kTableSize;
    int mid = (hi - 1) / 2 + 1;
    while (lo <= hi) {
        if (S[mid] >= h)
            hi = mid - 1;
        else
            lo = mid + 1;
        mid = lo + (hi - lo) / 2;
    }
    const int k = std::clamp(hi, 1, kTableSize - 1);
    const double d = S[k + 1] - S[k];
    if (d < 0.001) return T[k];
    const double f = (h - S[k]) / d;
    return (1 - f) * T[k] + f * T[k + 1];
}
