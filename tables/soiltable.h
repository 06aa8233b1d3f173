#pragma once
// One soil type of the soil table: a column of layers with thickness, saturated conductivity, van
// Genuchten/Mualem parameters, macropore, thermal, grain-size, silting-up and TOPMODEL values.
// Every layer carries its retention and conductivity curves as tables over a fixed series of 30
// suctions and, once the heat transfer asks for them, its freezing-curve tables.
//
// After reading, the look-ups only read the entry and write the caller's arrays, so one entry can
// serve many cells from parallel loops. Per-layer arrays have LayerCount + 1 elements and are used
// from index 1 (layer 1 is the top layer); element 0 repeats layer 1.
#include <array>
#include <string>
#include <vector>

class diagnostics_stream;
namespace teval::tables {
class EntryReading;
}

class SoilTableEntry {
public:
    static constexpr int kTableSize = 30;            // last index of the hydraulic tables
    static constexpr int kFreezingTableSize = 1000;  // last index of the freezing tables
    static constexpr int kMaxLayers = 10000;         // more layers than any soil column needs
    using HydraulicTable = std::array<double, kTableSize + 1>;
    // The suctions (m of water) of the hydraulic tables, index 1..30 (element 0 unused).
    static const HydraulicTable& Suctions();

    SoilTableEntry();
    explicit SoilTableEntry(int code);

    // Parses a braced "MultipleHorizons" entry (code, name, then "key = value;" pairs in braces).
    // Failures write their FATAL entries and throw ModelError(29); a value outside its declared range
    // (tables/tableranges.h) is refused by the reading's check, one outside the range a basin holds
    // is noted there for its WARNING. Without a reading the values are judged as "soil table".
    void ReadMultipleHorizons(diagnostics_stream* ds, const std::string& text);
    void ReadMultipleHorizons(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);
    // Parses a one-line positional entry; variant 2 (Richards builds) reads the layer values too.
    // Failures write their FATAL entries and throw ModelError(30), as does the reading's check.
    void ReadOldFormat(diagnostics_stream* ds, const std::string& line, int variant);
    void ReadOldFormat(diagnostics_stream* ds, const std::string& line, int variant, teval::tables::EntryReading& in);

    // Builds the four hydraulic tables of one layer from its parameters.
    void MakeHydraulicTables(int layer);
    // Suction (m) of a water content: 0 at saturation, 150 at or below the residual content.
    double SuctionFromTheta(int layer, double theta) const;
    // The same, starting from the bracket of the call before (0: none), which it updates: a water
    // content near the previous one mostly lies in the same bracket, and two comparisons confirm it.
    double SuctionFromTheta(int layer, double theta, int& bracket) const;
    // Relative conductivity (0..1) of the smaller of the two water contents.
    double RelConductivityFromTheta(int layer, double theta, double thetaLimit) const;
    // The same from a remembered bracket, as SuctionFromTheta above.
    double RelConductivityFromTheta(int layer, double theta, double thetaLimit, int& bracket) const;
    // Water content at a suction (m): theta_sat for h <= 0, theta_res from 150 m on.
    double ThetaFromSuction(int layer, double h) const;
    const std::vector<double>& GetKsat() const { return ksat; }

    // ---- frozen soil ----------------------------------------------------------------------
    // Builds the unfrozen-fraction, slope and depression tables of one layer; factor turns K into
    // m of suction. Called once per layer before any of the look-ups below.
    void MakeFreezingCurveTables(int layer, double factor);
    bool HasFreezingTables(int layer) const;
    // Freezing-point depression (K, >= 0) at relative saturation Se.
    double FreezingPointDepression(int layer, double Se) const;
    // Per layer i = 1..LayerCount at k = offset + i: unfrozen fraction and its slope with temperature.
    void GetUnfrozenFraction(int offset, double* fraction, double* slope, const double* T, const double* theta) const;
    // The same, keeping each layer's depression with the water content it belongs to (keptTheta and
    // depression at k like the other arrays; NaN in keptTheta: none kept): the water content changes
    // far less often than the temperature.
    void GetUnfrozenFraction(int offset, double* fraction, double* slope, const double* T, const double* theta,
                             double* keptTheta, double* depression) const;
    void GetUnfrozenFractionOnly(double* fraction, const double* T, const double* theta) const;
    // The same for one layer at one temperature and water content.
    double UnfrozenFractionAt(int layer, double T, double theta) const;
    void GetUnfrozenSlope(double* slope, const double* T, const double* theta) const;
    // Conductivity with ice impedance, per layer 1..LayerCount; without u it is ksat.
    void FrozenConductivity(double* K, const double* u, const double* theta, const double* thetaRef) const;
    // Volumetric heat capacity (J/(m3 K)) per layer i at k = offset + i.
    void GetHeatCapacity(int offset, const double* T, double* C, const double* u, const double* additional,
                         double rhoWater, double cWater, double cIce0, double cIce20, const double* theta) const;

    // ---- fields ---------------------------------------------------------------------------
    std::string name;
    int code = 0;
    int method = 0;                // positional syntax: 1
    double FCap = 0;               // TOPMODEL build: basis of "available_soil_moisture"
    double mSB = 0;                // TOPMODEL build: 0.01 * mSB is "fillable_porosity"
    double DrainablePorosity = 0;  // (mSB - FCap) * 0.01
    double ksat_topmodel = 0;      // TOPMODEL conductivity; positional syntax: surface value of ksat
    double suction = 0;            // suction of the TOPMODEL infiltration step
    int RetentionTableSize = 0;
    int SuctionTableSize = 0;
    int LayerCount = 0;
    int HorizonCount = 0;
    std::vector<int> LayersPerHorizon;  // [0] = LayerCount, [1..HorizonCount]
    std::vector<HydraulicTable> ThetaTable, KrTable, ThetaBySuction, SuctionSeries;
    std::vector<double> ksat;       // m/s, after the depth recession
    std::vector<double> thickness;  // m, after scaling
    std::vector<double> theta_sat, theta_res, Par_n, Par_m;
    std::vector<double> alpha;  // 1/m
    std::vector<double> Par_tau;
    std::vector<double> k_recession;  // ksat recession factor per metre (braced syntax)
    double KReduction = 0;            // ksat recession factor per metre (positional syntax)
    double maxratio = 0;
    double EvapMaxDepth = 0.1;
    double MaxInterflowDepth = 0;
    double ThicknessScaling = 0;
    double TotalDepth = 0;
    double PMacroThresh = 1;   // stored in m/s
    double MacroCapacity = 0;  // stored in m/s
    double MacroDepth = 0;
    double CapacityRedu = 1;
    double sand = 0.3333, silt = 0.3333, clay = 0.3334, stones1 = 0, stones2 = 0, stones3 = 0, stones4 = 0;
    std::array<double, 11> SU_PAR{};                                     // SU_PAR00..SU_PAR10
    std::vector<double> DryHeatCapacity, DryDensity, DryThermalConduct;  // -1: not given
    double KMinFrozenSoil = -1;
    double LnKMinFrozenSoil = -20;
    double FreezingTableTmin = -10;
    int FreezingTableSize = kFreezingTableSize;
    std::vector<std::vector<double>> UnfrozenTable, UnfrozenSlopeTable, DepressionTable;

private:
    void ParseBlock(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);
    void ParsePositional(diagnostics_stream* ds, const std::string& line, int variant,
                         teval::tables::EntryReading& in);
    void AllocateLayers();
    void ApplyDepthRecession();
    void LookupAtEffectiveTemperature(int layer, double Teff, double* fraction, double* slope) const;
    double DepressionAt(int layer, double theta) const;
    double EffectiveTemperature(int layer, double T, double theta) const;
};

// The two look-ups by water content run several times per layer and Richards iteration: inline, and
// the search takes five fixed halving steps without a branch. On a table that does not increase with
// the index it finds what the branching search finds: the largest k with T[k] > x.
namespace teval::tables::detail {
// The largest k in 1..30 with T[k] > x (a NaN x counts as below every entry), kept inside 1..29 so
// that k + 1 is always a valid index.
inline int SearchDecreasing(const SoilTableEntry::HydraulicTable& T, double x) {
    constexpr int last = SoilTableEntry::kTableSize;
    int k = 0;  // T[1..k] all lie above x
    for (int half = 16; half > 0; half /= 2) {
        const int probe = k + half <= last ? k + half : last;
        k = !(x >= T[static_cast<std::size_t>(probe)]) ? probe : k;
    }
    return k < 1 ? 1 : k > last - 1 ? last - 1 : k;
}
// On a table that does not increase, T[k] > x >= T[k + 1] makes k the bracket of the search: a
// remembered bracket is checked before searching.
inline double InterpolateDecreasing(const SoilTableEntry::HydraulicTable& T, const SoilTableEntry::HydraulicTable& V,
                                    double x, int& bracket) {
    auto k = static_cast<std::size_t>(bracket);
    if (!(bracket >= 1 && bracket < SoilTableEntry::kTableSize && !(x >= T[k]) && x >= T[k + 1])) {
        bracket = SearchDecreasing(T, x);
        k = static_cast<std::size_t>(bracket);
    }
    const double f = (x - T[k + 1]) / (T[k] - T[k + 1]);
    return f * V[k] + (1 - f) * V[k + 1];
}
}  // namespace teval::tables::detail

inline double SoilTableEntry::SuctionFromTheta(int layer, double theta) const {
    int bracket = 0;
    return SuctionFromTheta(layer, theta, bracket);
}

inline double SoilTableEntry::SuctionFromTheta(int layer, double theta, int& bracket) const {
    const HydraulicTable& T = ThetaBySuction[static_cast<std::size_t>(layer)];
    const HydraulicTable& V = SuctionSeries[static_cast<std::size_t>(layer)];
    if (theta <= T[kTableSize]) return V[kTableSize];
    if (theta >= T[1]) return 0;
    return teval::tables::detail::InterpolateDecreasing(T, V, theta, bracket);
}

inline double SoilTableEntry::RelConductivityFromTheta(int layer, double theta, double thetaLimit) const {
    int bracket = 0;
    return RelConductivityFromTheta(layer, theta, thetaLimit, bracket);
}

inline double SoilTableEntry::RelConductivityFromTheta(int layer, double theta, double thetaLimit,
                                                       int& bracket) const {
    const HydraulicTable& T = ThetaTable[static_cast<std::size_t>(layer)];
    const HydraulicTable& V = KrTable[static_cast<std::size_t>(layer)];
    const double x = theta < thetaLimit ? theta : thetaLimit;  // a NaN theta gives the limit
    if (x < T[kTableSize]) return V[kTableSize];
    if (x >= T[1]) return 1;
    return teval::tables::detail::InterpolateDecreasing(T, V, x, bracket);
}
