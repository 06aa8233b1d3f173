#pragma once
// Correction of measured precipitation for wind and phase: every value is multiplied by a factor
// that grows linearly with the wind speed, with one pair of coefficients for rain and one for snow,
// the phase following the air temperature. In station mode the station values of the
// "precipitation" input are corrected before they are interpolated (and an elevation regression of
// that input is refitted to corrected values); in grid mode the interpolated grid is corrected.
#include <functional>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "meteo/meteoint.h"

namespace teval::meteo {

// The coefficients of the section.
struct PrecipitationCoefficients {
    double Threshold = 0;  // rain above it, snow at or below it
    double RainConstant = 1, RainSlope = 0, SnowConstant = 1, SnowSlope = 0;

    // The factor for a wind speed w; rain when there is no temperature or it is above the threshold
    // (catch ratio linear in wind speed, e.g. Sevruk 1982, WMO Operational Hydrology Report 21).
    double Factor(bool hasTemperature, double temperature, double w) const {
        if (!hasTemperature || temperature > Threshold) return RainConstant + RainSlope * w;
        return SnowConstant + SnowSlope * w;
    }
};

// Most samples of one refit.
constexpr int kMaxRefitSamples = 10000;

// Refits the line a + b z over the elevations from `from` in steps of `step` (the first sample always
// taken, the end tested after each step) to the corrected values factor(z) * (a + b z) by least squares.
// Returns false, leaving a and b, when the step does not advance, the range needs more than
// kMaxRefitSamples samples or the samples give no line.
bool RefitLine(double& a, double& b, double from, double step, const std::function<bool(double)>& goOn,
               const std::function<double(double)>& factor);

}  // namespace teval::meteo

class precicorrclass : public modelobject {
public:
    // Reads "[precipitation_correction]" and finds the precipitation, temperature and wind inputs or
    // grids. Failures write their FATAL entry, set status to the code and throw it.
    precicorrclass(int& status, const MeteoInputSettings& settings, const std::vector<meteointerpol*>& inputs,
                   int regressionSets, bool routingOnly);
    ~precicorrclass() override;
    precicorrclass(const precicorrclass&) = delete;
    precicorrclass& operator=(const precicorrclass&) = delete;

    void DeleteModule() override;
    // Station mode: corrects the current station values of the precipitation input (and refits its
    // regression); does nothing in grid mode or when switched off.
    virtual void CorrectStationData();
    // Corrects every own cell of the "precipitation" grid; does nothing when switched off.
    virtual void CorrectGrid();
    virtual void SetMaxElevation(double elevation);

    int DoIt() const { return DoIt_; }
    bool IsGridMode() const { return GridMode != 0; }
    bool HasTemperature() const { return NoTemperature == 0; }
    bool HasWind() const { return NoWind == 0; }
    double GetMaxElevation() const { return MaxElevation; }
    const teval::meteo::PrecipitationCoefficients& Coefficients() const { return Coef; }

private:
    void Construct(const MeteoInputSettings& s);
    int FindInput(const std::string& name) const;
    double** FindQuantityGrid(const std::string& name, int input, int& missingFlag);
    void Refit();
    double TemperatureAt(double x, double y, double z) const;
    double WindAt(double x, double y, double z) const;
    double PrecipitationBound() const;
    // Counts precipitation values the correction turned below 0; true for the first of the run.
    bool NoteNegative(long long count);
    std::string StepText() const;
    // One WARNING at the end of the run: how many, and the first of them.
    void ReportNegative();

    int DoIt_ = 1;
    teval::meteo::PrecipitationCoefficients Coef;
    bool RoutingOnly = false;
    char GridMode = 0;
    int NoTemperature = 0, NoWind = 0;
    std::vector<meteointerpol*> Inputs;  // not owned
    int PrecipitationInput = -1, TemperatureInput = -1, WindInput = -1;
    double** PrecipitationGrid = nullptr;
    double** TemperatureGrid = nullptr;
    double** WindGrid = nullptr;
    int PrecipitationMethod = 0;
    int StationCount = 0;
    std::vector<double> StationTemperature, StationWind;  // stations 1..n
    double MaxElevation = 0;
    int RegressionSets = 1;
    struct NegativeValues {
        long long Count = 0;
        std::string First;
    } Negative;
    bool released_ = false;
};
