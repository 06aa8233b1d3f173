#pragma once
// One land use of the land-use table: constants (root distribution, transpiration-reduction limits,
// interception capacity, surface-routing, frozen-soil and dynamic-phenology parameters) and values at
// fix points given as days of the year (resistances, albedo, leaf area index, roughness, vegetation
// cover, root depth, stem diameter, residue coverage, n-factor).
//
// Per-fix-point arrays have count + 1 elements: fix points 1..count and in element 0 the wrap-around
// copy of the last one (days: JulDays[count] - 366). Method 1 keeps its three resistances as 14
// monthly values (0 = December, 13 = January).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class diagnostics_stream;
namespace teval::tables {
class EntryReading;
}

// The parameters that change over the year, for the value-by-day operations.
enum class LanduseParameter : int {
    Rsc,
    RsInterception,
    RsEvaporation,
    Z0,
    LAI,
    VCF,
    RootDepth,
    Albedo,
    StemDiameter,
    ResidCovrg,
};

// A failure of a value-by-day operation, kept so that a parallel cell loop can report the first
// failing cell after the loop. code 0: none.
struct LanduseDayFault {
    int code = 0;
    // 150: the date; 153: the Julian day; 154: the month
    int64_t day = 0, month = 0, year = 0;
    // 152: the fix point and its corrected day
    int fixPoint = 0;
    int64_t correctedDay = 0;
    // 152 of the root depth: the cell
    bool withCell = false;
    int row = 0, col = 0, layer = 0, julianDay = 0, landuseCode = 0, defaultStart = 0;
    double altitude = 0;

    explicit operator bool() const { return code != 0; }
    // Writes the FATAL entries of the failure and throws its code.
    [[noreturn]] void Throw(diagnostics_stream* ds) const;
};

enum LanduseTableMethod : int {
    LanduseNotRead = 0,
    LandusePositional = 1,  // one line, 4 fix points, monthly resistances
    LanduseVariableDayCount = 2,
    LanduseDynamicPhenology1 = 3,
    LanduseDynamicPhenology2 = 4,
    LanduseDynamicPhenology3 = 5,
    LanduseDynamicPhenology4 = 6,
};

// The method of a method word ("VariableDayCount" 2 .. "DynamicPhenology_4" 6); 0 for any other.
int LanduseMethodOfWord(const std::string& word);

// Where a day lies among the fix points of one cell: the same for every parameter of the entry.
struct LanduseDayPosition {
    enum Kind { First, Last, Hold, Line } kind = First;
    int k = 1;  // interval between fix points k-1 and k
    double lower = 0, upper = 0, x = 0;
};

class LanduseTableEntry {
public:
    LanduseTableEntry();
    explicit LanduseTableEntry(int code);

    // Fills the entry from a braced entry (code, name, "{", "key = value;" pairs, "}") and its
    // method word; failures write their FATAL entries and throw ModelError(29). A value outside its
    // declared range (tables/tableranges.h) is refused by the reading's check, one outside the range
    // a basin holds noted there for its WARNING; without a reading the values are judged as
    // "land-use table".
    void ParseBracedEntry(diagnostics_stream* ds, const std::string& text, const std::string& methodWord);
    void ParseBracedEntry(diagnostics_stream* ds, const std::string& text, const std::string& methodWord,
                          teval::tables::EntryReading& in);
    // Fills the entry from an old one-line entry; failures throw ModelError(29).
    void ParsePositionalEntry(diagnostics_stream* ds, const std::string& line, int variant);
    void ParsePositionalEntry(diagnostics_stream* ds, const std::string& line, int variant,
                              teval::tables::EntryReading& in);

    // ---- parameters by day ---------------------------------------------------------------------
    // Days are days of the year (1 = 1 January); days of the previous year are day - 366. Fix-point
    // days move with altitude above 400 by AltDep; dynamic-phenology entries take the start of
    // vegetation (or all their fix days) from the attached per-cell grids of layer, row, col.
    // These operations only read the entry: they may be called from parallel loops.

    // Day of the year of a date (Gregorian); outside 0..366 a FATAL entry and code 150.
    int JulianDay(int64_t day, int64_t month, int64_t year, diagnostics_stream* ds = nullptr) const;
    // The fix-point interval k (1..count+1) that holds day d, between corrected days k-1 and k.
    int FindFixPoint(diagnostics_stream* ds, int d, int startDay, double altitude) const;
    // The corrected fix-point days 0..count into corrected.
    void UpdateFixPoints(diagnostics_stream* ds, int startDay, double altitude, std::vector<int>& corrected) const;

    double GetRscAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col, double altitude) const;
    double GetRsInterceptionAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                        double altitude) const;
    double GetRsEvaporationAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                       double altitude) const;
    double GetZ0AtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col, double altitude) const;
    double GetLAIAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col, double altitude) const;
    double GetVCFAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col, double altitude) const;
    // A failing altitude correction adds an entry naming the cell.
    double GetRootDepthAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                   double altitude) const;
    double GetAlbedoAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col, double altitude) const;
    double GetSR_StemDiameterAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                         double altitude) const;
    double GetSR_ResidCovrgAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                       double altitude) const;
    double GetRscAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                        double altitude, int row, int col) const;
    double GetRsInterceptionAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                                   double altitude, int row, int col) const;
    double GetRsEvaporationAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                                  double altitude, int row, int col) const;
    double GetZ0AtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer, double altitude,
                       int row, int col) const;
    double GetLAIAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                        double altitude, int row, int col) const;
    double GetVCFAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                        double altitude, int row, int col) const;
    double GetRootDepthAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                              double altitude, int row, int col) const;
    double GetAlbedoAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                           double altitude, int row, int col) const;
    double GetSR_StemDiameterAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                                    double altitude, int row, int col) const;
    double GetSR_ResidCovrgAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                                  double altitude, int row, int col) const;
    // Day d on the days that open (stay inside) the balance vegetation period, else -1; 0 without one.
    double GetVegetationStartAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                         double altitude) const;
    // Day d on the day that closes the balance vegetation period, else -1; 0 without one.
    double GetVegetationStopAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                        double altitude) const;
    double GetVegetationStartAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                                    double altitude, int row, int col) const;
    double GetVegetationStopAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, int layer,
                                   double altitude, int row, int col) const;
    // The n-factor on the table days (no altitude, no per-cell grids); wraps around, never fails.
    double GetNFactorAtJulianDay(diagnostics_stream* ds, int d) const;
    double GetNFactorAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year) const;
    // Methods 3, 4, 6: sets ForcingActive and, for a start after maxStartJDforDP1, DefaultStartJD.
    void UpdateDefaultStartJD(int64_t day, int64_t month, int64_t year, diagnostics_stream* ds = nullptr);

    // The same without throwing, for parallel loops: a failure is stored in fault (the value is 0).
    double ValueAtJulianDay(LanduseParameter p, int d, int layer, int row, int col, double altitude,
                            LanduseDayFault& fault) const;
    double ValueAtDate(LanduseParameter p, int64_t day, int64_t month, int64_t year, int layer, double altitude,
                       int row, int col, LanduseDayFault& fault) const;
    double VegetationStartAtJulianDay(int d, int layer, int row, int col, double altitude,
                                      LanduseDayFault& fault) const;
    double VegetationStopAtJulianDay(int d, int layer, int row, int col, double altitude,
                                     LanduseDayFault& fault) const;
    int TryJulianDay(int64_t day, int64_t month, int64_t year, LanduseDayFault& fault) const;
    // Several parameters of one cell and day: the position once, then each value from it. A
    // failing altitude correction is stored in fault (false).
    bool Position(int d, int layer, int row, int col, double altitude, LanduseDayPosition& pos,
                  LanduseDayFault& fault) const;
    double ValueAt(LanduseParameter p, int d, const LanduseDayPosition& pos, LanduseDayFault& fault) const;
    // Whether the parameter comes from monthly values (one-line entries' resistances).
    bool IsMonthly(LanduseParameter p) const;

    // ---- getters and setters ------------------------------------------------------------------
    int GetCode() const { return code; }
    void SetCode(int c) { code = c; }
    const std::string& GetName() const { return name; }
    int GetMethod() const { return method; }
    int GetCount() const { return count; }
    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    double GetETPHamonFactor() const { return ETPHamonFactor; }
    double GetIntercepCap() const { return IntercepCap; }
    // Number of tillage days; list holds them from index 1 (index 0: last - 366; {-9999} when none).
    int GetSoilTillage(const std::vector<int>*& list) const {
        list = &SoilTillage;
        return SoilTillageCount;
    }
    int GetSR_cultivation() const { return SR_cultivation; }
    double GetSR_CropDistX() const { return SR_CropDistX; }
    double GetSR_CropDistY() const { return SR_CropDistY; }
    double GetSR_K_ST() const { return SR_K_ST; }
    double GetSR_C_WR() const { return SR_C_WR; }
    void GetSR_rough_coeff1(double& a, double& b, double& c) const { Coefficients(SR_rough_coeff1, a, b, c); }
    void GetSR_rough_coeff2(double& a, double& b, double& c) const { Coefficients(SR_rough_coeff2, a, b, c); }
    double GetNfFreezing() const { return nf_freezing; }
    double GetNfThawing() const { return nf_thawing; }
    int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    void SetJDVegetationResetForBalance(int d) { JDVegetationResetForBalance = d; }
    int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    void SetJDVegetationWriteForBalance(int d) { JDVegetationWriteForBalance = d; }
    const std::vector<int>& GetJulDays() const { return JulDays; }
    const std::vector<double>& GetAltDeps() const { return AltDep; }
    const std::vector<double>& GetForcingThresholds() const { return ForcingThreshold; }
    int GetJulDay(int i) const { return i >= 0 && i <= count ? JulDays[static_cast<std::size_t>(i)] : -1; }
    double GetAltDep(int i) const { return i >= 0 && i <= count ? AltDep[static_cast<std::size_t>(i)] : 0; }
    double GetForcingThreshold(int i) const {
        return method == LanduseDynamicPhenology3 && i >= 0 && i <= count
                   ? ForcingThreshold[static_cast<std::size_t>(i)]
                   : -1;
    }
    int GetDynamicFixPoint() const { return DynamicFixPoint; }
    int GetDefaultStartJD() const { return DefaultStartJD; }
    void SetDefaultStartJD(int d) { DefaultStartJD = d; }
    bool GetForcingActive() const { return ForcingActive; }
    void SetForcingActive(bool b) { ForcingActive = b; }
    double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
    int GetInternalParameterMask() const { return InternalParameterMask; }
    void SetInternalParameterMask(int m) { InternalParameterMask = m; }
    int UsesInternalParameter(int bit) const { return InternalParameterMask & bit; }
    std::string GetUseInternalParameters() const { return useInternalParameters; }
    double GetFStar() const { return FStar; }
    int GetJDReset_TStart() const { return JDReset_TStart; }
    int GetmaxStartJDforDP1() const { return maxStartJDforDP1; }
    int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
    double GetDP1_T_Bf() const { return DP1_T_Bf; }
    int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
    int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
    double GetDP2_T_Bf() const { return DP2_T_Bf; }
    double GetDP2_T_Bc() const { return DP2_T_Bc; }
    double GetDP2_Par_a() const { return DP2_Par_a; }
    double GetDP2_Par_b() const { return DP2_Par_b; }
    double GetDP2_Offset_1() const { return DP2_Offset_1; }
    double GetDP2_Offset_2() const { return DP2_Offset_2; }
    int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
    int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
    double GetDP4_T0() const { return DP4_T0; }
    double GetDP4_T1() const { return DP4_T1; }
    double GetDP4_Par_a() const { return DP4_Par_a; }
    double GetDP4_Par_b() const { return DP4_Par_b; }
    double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
    int GetDP4_t_xs1() const { return DP4_t_xs1; }
    int GetDP4_SPSLF() const { return DP4_SPSLF; }
    // Phenology state grids of the parameter-grid update, per land-use layer; not owned.
    void SetMultipleStartTimes(double**** stacks, int levels) {
        MultipleStartTimes = stacks;
        PhenologyLevels = levels;
    }
    void SetPhenoStart(double*** grids) { Pheno_start = grids; }
    void SetFStarForcingThreshold(double*** grids) { FStar_ForcingThreshold = grids; }
    void SetSumOfForcingUnits(double*** grids) { SumOfForcingUnits = grids; }

    // ---- fields -------------------------------------------------------------------------------
    std::string name;
    int code = 0;
    int method = LanduseNotRead;
    int count = 0;  // fix points
    int PhenologyLevels = 0;  // highest level of the MultipleStartTimes stacks (levels 0..PhenologyLevels)
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;  // -1: not given
    int JDVegetationWriteForBalance = 0;  // -1: not given
    int InternalParameterMask =
        255;  // 128 Z0, 64 RootDepth, 32 VCF, 16 LAI, 8 rs_interception, 4 rsc, 2 rs_evaporation, 1 Albedo
    std::string useInternalParameters = "11111111";
    double**** MultipleStartTimes = nullptr;  // [layer] -> stack [row][col][level]
    double*** Pheno_start = nullptr;          // [layer] -> grid
    double*** FStar_ForcingThreshold = nullptr;
    double*** SumOfForcingUnits = nullptr;
    int DefaultStartJD = 0;
    int DynamicFixPoint = 0;
    std::vector<int> JulDays;
    std::vector<int> CorrectedJulDays;
    std::vector<double> rsc, rs_interception, rs_evaporation;
    std::vector<double> Albedo, LAI, Z0, VCF, RootDepth, AltDep;
    std::vector<double> ForcingThreshold;  // method 5 only
    double RootDist = 0;
    double HReduDry = 0;
    double TReduWet = 0;
    double LimitReduWet = 0;
    double ETPHamonFactor = 0;
    double FStar = 0;  // key "F*"
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0;
    int DP2_t0_dorm = 0, DP2_t1_dorm = 0;
    double DP2_T_Bc = 0, DP2_T_Bf = 0, DP2_Par_a = 0, DP2_Par_b = 0, DP2_Offset_1 = 0, DP2_Offset_2 = 0;
    int DP4_t0_dorm = 0, DP4_t1_dorm = 0;
    double DP4_T0 = 0, DP4_T1 = 0, DP4_Par_a = 0, DP4_Par_b = 0, DP4_T_xylstop = 0;
    int DP4_t_xs1 = 0, DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool ForcingActive = false;
    double StressFactorDynPhen = 0;
    double IntercepCap = -1;  // -1: the interception model uses its own
    std::vector<int> SoilTillage;
    int SoilTillageCount = 0;
    int SR_cultivation = 0;  // 1 conserving, 2 nonconserving, 3 other
    std::vector<double> SR_StemDiameter, SR_ResidCovrg;
    double SR_CropDistX = 0, SR_CropDistY = 0, SR_K_ST = 0, SR_C_WR = 0;
    std::array<double, 4> SR_rough_coeff1{}, SR_rough_coeff2{};  // elements 1..3 (0 = element 3)
    std::vector<double> n_factor;                                // key "n-factor"
    double nf_freezing = 0, nf_thawing = 0;
    // Month lengths, index 0 = December before January; a date conversion sets February.
    std::array<int, 13> MonthDays{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

private:
    static void Coefficients(const std::array<double, 4>& v, double& a, double& b, double& c) {
        a = v[1];
        b = v[2];
        c = v[3];
    }
    void ParseBraced(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);
    void ParsePositional(diagnostics_stream* ds, const std::string& line, int variant,
                         teval::tables::EntryReading& in);
    void ParseJulDays(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);
    // The fix days judged, and each not after the next (the dynamic fix point and its day count aside).
    void CheckJulDays(teval::tables::EntryReading& in, std::size_t at) const;
    void ParseSoilTillage(const std::string& text, teval::tables::EntryReading& in);
    void ParseDynamicPhenology(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);
    void SetUnreadDefaults();

    // ---- parameters by day ----
    const std::vector<double>* ParameterArray(LanduseParameter p) const;
    // The start day of the cell for methods 3, 4, 6 (-1 without grids or for other methods).
    int CellStartDay(int layer, int row, int col) const;
    // The per-cell fix days of methods 5 and 6, null when not attached.
    const double* CellFixDays(int layer, int row, int col) const;
    // Corrected day of fix point i (1..count), as a double (range tested by the caller).
    double CorrectedDay(int i, int startDay, double altitude) const;
    // Tests every corrected day; returns false with fault 152 for the first outside -1..366.
    bool CheckCorrectedDays(int startDay, double altitude, LanduseDayFault& fault) const;
    // Interval search on checked corrected days.
    int SearchInterval(int d, int startDay, double altitude) const;
    // Interval k of the per-cell fix days q for day d.
    int CellInterval(const double* q, int d) const;
    double ValueAt(const std::vector<double>& P, const LanduseDayPosition& pos) const;
    double GeneralValue(const std::vector<double>& P, int d, int layer, int row, int col, double altitude,
                        LanduseDayFault& fault) const;
    double MonthlyByJulianDay(const std::vector<double>& P, int d, LanduseDayFault& fault) const;
    double MonthlyByDate(const std::vector<double>& P, int64_t t, int64_t m, int64_t year, bool withYear,
                         LanduseDayFault& fault) const;
};

// y1 when x1 = x2, else the straight line through (x1, y1) and (x2, y2) at x.
double InterpolateLinear(double x1, double y1, double x2, double y2, double x);
