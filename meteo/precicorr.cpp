// Precipitation correction for wind and phase.
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/gridformat.h"
#include "framework/rowteam.h"
#include "meteo/ranges.h"

namespace teval::meteo {

// The constants are the factors at calm; the slopes per m/s of wind keep their sign.
struct PrecipitationCorrectionRanges : RangeTable {
    PrecipitationCorrectionRanges() : RangeTable("[precipitation_correction]", errcode::ControlFile) {}
    ValueRange doIt{*this, "switch", "",
                    OffAtZero(ControlFilePart("Precipitation correction: `[precipitation_correction]`")).Whole()};
    ValueRange threshold{*this, "threshold temperature", "°C", AnyNumber(), Closed(-10, 10)};
    // The constants cannot be negative but the slopes can, so a factor below 0 comes from the
    // slope term: 0.9 - 0.1 * 10 m/s gives -0.1.
    ValueRange rainConstant{*this, "rain constant", "", AtLeast(0)};
    ValueRange rainSlope{*this, "rain slope", "per m/s", AnyNumber()};
    ValueRange snowConstant{*this, "snow constant", "", AtLeast(0)};
    ValueRange snowSlope{*this, "snow slope", "per m/s", AnyNumber()};
};
const PrecipitationCorrectionRanges& PrecipitationCorrectionRangeTable() {
    static const PrecipitationCorrectionRanges r;
    return r;
}
const RangeTable& PrecipitationCorrectionRange() { return PrecipitationCorrectionRangeTable(); }

// Keeps running sums of the samples and solves the least squares line from them at the end. With a
// = 10, b = 1, samples at z = 0, 1, 2 and a constant factor of 2, the corrected values are 20, 22,
// 24; then sz = 3, szz = 5, sg = 66, szg = 70, the gradient is 12 / 6 = 2 and the intercept (66 -
// 6) / 3 = 20.
bool RefitLine(double& a, double& b, double from, double step, const std::function<bool(double)>& goOn,
               const std::function<double(double)>& factor) {
    // Written as a negation so that a NaN step fails too. A zone without extent gives a step of 0
    // and ends here.
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(from)) return false;
    double n = 0, sz = 0, szz = 0, sg = 0, szg = 0;
    double z = from;
    do {
        // a step far below the sampled range (an upper inversion just under the highest cell) would
        // take practically for ever: no refit then
        if (n >= kMaxRefitSamples) return false;
        const double g = factor(z) * (a + b * z);
        n += 1;
        sz += z;
        szz += z * z;
        sg += g;
        szg += z * g;
        const double next = z + step;
        if (next == z) break;  // a step below the resolution of z would never reach the end
        z = next;
    } while (goOn(z));
    const double d = n * szz - sz * sz;
    if (!(d != 0) || !std::isfinite(d)) return false;
    const double gradient = (n * szg - sz * sg) / d;
    const double intercept = (sg - gradient * sz) / n;
    if (!std::isfinite(gradient) || !std::isfinite(intercept)) return false;
    // Stored at the very end, because the loop needs the old line for its samples and the callers
    // go on with a and b unchanged after a false.
    a = intercept;
    b = gradient;
    return true;
}

}  // namespace teval::meteo

using teval::meteo::RefitLine;

// The try block around the whole constructor also covers the base class. Its handlers just set
// status; at their end the language rethrows, so no object comes into being and the caller has to
// catch the exception too.
precicorrclass::precicorrclass(int& status, const MeteoInputSettings& s, const std::vector<meteointerpol*>& inputs,
                               int regressionSets, bool routingOnly) try
    : modelobject(s.Messages, s.ControlFile, 0, s.WriteAsciiGrids, s.WriteDoubleGrids, s.WriteNetcdfGrids,
                  s.InputDirectory, s.OutputDirectory, s.ProcessCellCounts, s.HaloSend, s.HaloReceive, s.HruSwitch,
                  s.HruData) {
    status = 0;
    Inputs = inputs;
    RegressionSets = std::max(regressionSets, 1);
    RoutingOnly = routingOnly;
    ModuleName = "precipitation_correction";
    SectionName = "[precipitation_correction]";
    // This inner try is where unexpected failures get their log entry: msg is a member, and
    // members may not be used in the handlers of the constructor's own try block.
    try {
        if (msg) *msg << "file precicorr.cpp, compiled at " << __DATE__ " " __TIME__ << "[end-entry]";
        Construct(s);
    } catch (const std::bad_alloc&) {
        ThrowMemoryError(1);
    } catch (const ModelError&) {
        throw;
    } catch (const std::exception& e) {
        ThrowFatal(msg, std::string("unexpected failure while initializing the precipitation correction: ") + e.what(),
                   errcode::NonCodeException);
    }
} catch (const ModelError& e) {
    status = e.code();
} catch (...) {
    status = errcode::NonCodeException;
}

precicorrclass::~precicorrclass() = default;

void precicorrclass::Construct(const MeteoInputSettings& s) {
    Registry = s.Registry;
    SetGeometry(s.ncols, s.nrows, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
    SetRowWindow(s.FirstRow, s.LastRow);
    RowExtents = s.RowExtents;

    if (!ControlFile.Open(ControlFileName))
        ThrowFatal(msg, "error opening " + ControlFileName, errcode::ControlFileOpen);
    FindSection(SectionName, 1);
    const auto& R = teval::meteo::PrecipitationCorrectionRangeTable();
    ReadValue(DoIt_, R.doIt);
    ReadValue(Coef.Threshold, R.threshold);
    ReadValue(Coef.RainConstant, R.rainConstant);
    ReadValue(Coef.RainSlope, R.rainSlope);
    ReadValue(Coef.SnowConstant, R.snowConstant);
    ReadValue(Coef.SnowSlope, R.snowSlope);
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing" + ControlFileName, 11);

    // Applied after the reading, so the section is read in full with routing only as well. With
    // DoIt_ at 0 no input or grid is looked up and both correction methods return at once.
    if (RoutingOnly) DoIt_ = 0;
    if (DoIt_ == 0) return;

    PrecipitationInput = FindInput("precipitation");
    if (PrecipitationInput < 0) GridMode = 1;
    PrecipitationGrid = (*Registry)[GetGridIndex("precipitation")].Grid;
    TemperatureInput = FindInput("temperature");
    TemperatureGrid = FindQuantityGrid("temperature", TemperatureInput, NoTemperature);
    WindInput = FindInput("wind_speed");
    WindGrid = FindQuantityGrid("wind_speed", WindInput, NoWind);
    for (int i : {WindInput, TemperatureInput})
        if (i >= 0 && Inputs[static_cast<std::size_t>(i)]->GetMethod() == 9) GridMode = 1;
    // In grid mode PrecipitationInput may be -1, so this return also guards the index into Inputs
    // below.
    if (GridMode) return;

    const meteointerpol& p = *Inputs[static_cast<std::size_t>(PrecipitationInput)];
    PrecipitationMethod = p.GetMethod();
    if (PrecipitationMethod == 9) {
        GridMode = 1;
        return;
    }
    const bool stationTables = PrecipitationMethod != 2 && PrecipitationMethod != 10;
    StationCount = stationTables ? p.GetStationFile(0).StationCount : 1;
    StationTemperature.assign(static_cast<std::size_t>(StationCount) + 1, 0.0);
    StationWind.assign(static_cast<std::size_t>(StationCount) + 1, 0.0);
}

int precicorrclass::FindInput(const std::string& name) const {
    for (std::size_t i = 0; i < Inputs.size(); ++i)
        if (Inputs[i] && Inputs[i]->GetName() == name) return static_cast<int>(i);
    return -1;
}

// Construct relies on the side effects: a quantity that exists as a grid but has no input forces
// grid mode, since there is no interpolator to ask at a station, and one found nowhere sets
// missingFlag. Index 0 from FindGridIndex counts as not found.
double** precicorrclass::FindQuantityGrid(const std::string& name, int input, int& missingFlag) {
    if (input >= 0) return (*Registry)[GetGridIndex(name)].Grid;
    if (int i = FindGridIndex(name)) {
        GridMode = 1;  // present only as a grid
        return (*Registry)[i].Grid;
    }
    missingFlag = 1;
    return nullptr;
}

// Refit takes this as the top of the upper zone, so it has to be set before CorrectStationData. At
// 0, with an upper inversion at or above 0, the upper line is not refitted.
void precicorrclass::SetMaxElevation(double elevation) { MaxElevation = elevation; }

// A missing temperature becomes one degree above the threshold, because Factor takes rain for
// values strictly above it: a threshold of 0.5 gives 1.5. Nodata of the section has the opposite
// sign of the missing values, hence the minus.
double precicorrclass::TemperatureAt(double x, double y, double z) const {
    if (NoTemperature || TemperatureInput < 0) return Coef.Threshold + 1;
    meteointerpol& t = *Inputs[static_cast<std::size_t>(TemperatureInput)];
    const double v = t.InterpolateAtPoint(x, y, z);
    return v < -t.GetSection().Nodata ? Coef.Threshold + 1 : v;
}

double precicorrclass::WindAt(double x, double y, double z) const {
    if (NoWind || WindInput < 0) return 0;
    meteointerpol& w = *Inputs[static_cast<std::size_t>(WindInput)];
    const double v = w.InterpolateAtPoint(x, y, z);
    return v < -w.GetSection().Nodata ? 0 : v;
}

// Collects temperature and wind at the stations first, then multiplies a copy of the values and
// hands it back whole. Methods 2 and 10 skip the stations and just have their regression refitted.
void precicorrclass::CorrectStationData() {
    if (DoIt_ == 0 || GridMode || PrecipitationInput < 0) return;
    meteointerpol& p = *Inputs[static_cast<std::size_t>(PrecipitationInput)];
    const int m = PrecipitationMethod;
    if (m != 2 && m != 10) {
        const teval::meteo::StationFile& f = p.GetStationFile(0);
        const int n = std::min(StationCount, f.StationCount);
        for (int i = 1; i <= n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            StationTemperature[k] = TemperatureAt(f.X[k], f.Y[k], f.Altitude[k]);
            StationWind[k] = WindAt(f.X[k], f.Y[k], f.Altitude[k]);
        }
        std::vector<double> values = f.Values;
        const double bound = p.GetSection().Nodata;
        for (int i = 1; i <= n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            if (!(values[k] >= -bound)) continue;
            // With a rain constant of 1.02 and a rain slope of 0.04, a wind of 5 m/s gives 1.02 +
            // 0.2 = 1.22, so 3.0 becomes 3.66.
            const double factor = Coef.Factor(!NoTemperature, StationTemperature[k], StationWind[k]);
            values[k] *= factor;
            if (values[k] < 0 && NoteNegative(1))
                Negative.First = "station " + std::to_string(i) + " of " + f.FileName + " at " + StepText() +
                                 ", factor " + teval::RangeNumber(factor) + " at a wind speed of " +
                                 teval::RangeNumber(StationWind[k]) + " m/s";
        }
        p.SetStationValues(0, values);
    }
    if (m == 2 || m == 3 || m == 10 || m == 11) Refit();
}

// Refits zone lines a[k] + b[k] * z to corrected values, then makes the zones meet again. With a
// lower inversion L above 0 the middle line is rebuilt from its two neighbours; without one the
// upper inversion U moves to where the middle and upper lines cross.
void precicorrclass::Refit() {
    meteointerpol& p = *Inputs[static_cast<std::size_t>(PrecipitationInput)];
    double L, U, a[4], b[4];
    p.GetRegressionParameters(1, L, U, a, b);
    if (a[1] < -p.GetSection().Nodata) return;  // no regression this step: nothing to refit
    // values at a point without position: the temperature and wind of an elevation alone
    auto factor = [&](double z) {
        return Coef.Factor(!NoTemperature, TemperatureAt(nodata, nodata, z), WindAt(nodata, nodata, z));
    };
    if (L > 0 && b[1] != 0) {
        RefitLine(
            a[1], b[1], 0, L / 10, [L](double z) { return z <= L; }, factor);
    } else if (U >= 0) {
        // an upper inversion at 0 has no elevation range to sample
        RefitLine(
            a[2], b[2], 0, U / 10, [U](double z) { return z <= U; }, factor);
    }
    const double E = MaxElevation;
    // The step is a tenth of E - U, but sampling runs to the larger of 2 * U and E: U = 1000 and E
    // = 1500 give steps of 50 up to 2000, 21 samples. E = 1000.5 would need 20000 steps of 0.05,
    // more than kMaxRefitSamples, and the line stays.
    if (b[3] != 0 && E > U)
        RefitLine(
            a[3], b[3], U, (E - U) / 10, [U, E](double z) { return z <= 2 * U || z <= E; }, factor);
    if (L > 0) {
        // Equal inversions would divide by 0. Otherwise the middle line joins the lower line at L
        // to the upper line at U: for L = 500, U = 1000 and values of 12 and 17 the gradient is 5
        // / 500 = 0.01 and the intercept 12 - 0.01 * 500 = 7.
        if (U != L) {
            b[2] = ((a[3] + b[3] * U) - (a[1] + b[1] * L)) / (U - L);
            a[2] = (b[1] - b[2]) * L + a[1];
        }
    } else if (std::fabs(b[3] - b[2]) > 1e-4) {
        U = (a[2] - a[3]) / (b[3] - b[2]);
    }
    p.SetRegressionParameters(1, a, b, U);
}

// A value is present when it is at or above minus this bound. Without inputs, a nodata of -9999
// gives 9998, so -9999 falls below -9998 and counts as missing.
double precicorrclass::PrecipitationBound() const {
    if (PrecipitationInput >= 0) return Inputs[static_cast<std::size_t>(PrecipitationInput)]->GetSection().Nodata;
    if (!Inputs.empty()) return Inputs.back()->GetSection().Nodata;
    return -(nodata + 1);  // no input at all: the model nodata marks missing cells
}

// Multiplies the grid in place, so a second call in the same step would apply the factor twice.
// GridMode is not tested here: the caller has to choose between this and CorrectStationData.
void precicorrclass::CorrectGrid() {
    if (DoIt_ == 0 || !PrecipitationGrid) return;
    if (!MPIRegions)
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    const double bound = PrecipitationBound();
    // as at the stations, a missing temperature counts as rain and a missing wind speed as calm (a
    // missing wind taken as it is would turn the factor negative)
    auto missing = [this](int input) {
        const double b = input >= 0 ? Inputs[static_cast<std::size_t>(input)]->GetSection().Nodata : 0.0;
        const double modelNodata = nodata;
        // A field with an input is judged by the bound of that input, one that exists just as a
        // grid by the exact model nodata; NaN is missing either way.
        return
            [input, b, modelNodata](double v) { return input >= 0 ? !(v >= -b) : (v == modelNodata || std::isnan(v)); };
    };
    const auto temperatureMissing = missing(TemperatureInput);
    const auto windMissing = missing(WindInput);
    // the cells turned below 0, counted per row: the first of them in row order whatever the threads
    std::vector<long long> negative(static_cast<std::size_t>(std::max(LastRow, 0)) + 1, 0);
    std::vector<int> firstNegative(negative.size(), 0);
    // a few multiplications a cell: a team pays only on large grids
    const int team = teval::TeamSize(static_cast<long long>(LastRow - FirstRow + 1) * ncols);
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (MPIRegions && MPIRegions[r][c] != Rank) continue;
            double& p = PrecipitationGrid[r][c];
            if (!(p >= -bound)) continue;
            double t = TemperatureGrid ? TemperatureGrid[r][c] : 0.0;
            if (TemperatureGrid && temperatureMissing(t)) t = Coef.Threshold + 1;
            double w = WindGrid ? WindGrid[r][c] : 0.0;
            if (WindGrid && windMissing(w)) w = 0;
            p *= Coef.Factor(TemperatureGrid != nullptr, t, w);
            if (p < 0 && negative[static_cast<std::size_t>(r)]++ == 0) firstNegative[static_cast<std::size_t>(r)] = c;
        }
    });
    for (int r = std::max(FirstRow, 0); r <= LastRow; ++r) {
        const long long n = negative[static_cast<std::size_t>(r)];
        if (n == 0) continue;
        const int c = firstNegative[static_cast<std::size_t>(r)];
        if (NoteNegative(n)) {
            double t = TemperatureGrid ? TemperatureGrid[r][c] : 0.0;
            double w = WindGrid ? WindGrid[r][c] : 0.0;
            Negative.First = "cell at row " + std::to_string(r) + ", column " + std::to_string(c) + " at " +
                             StepText() + ", factor " +
                             teval::RangeNumber(Coef.Factor(TemperatureGrid != nullptr, t, w)) +
                             " at a wind speed of " + teval::RangeNumber(w) + " m/s";
        }
    }
}

bool precicorrclass::NoteNegative(long long count) {
    const bool first = Negative.Count == 0;
    Negative.Count += count;
    return first;
}

std::string precicorrclass::StepText() const {
    const meteointerpol* p = PrecipitationInput >= 0 ? Inputs[static_cast<std::size_t>(PrecipitationInput)]
                                                     : (Inputs.empty() ? nullptr : Inputs.front());
    if (!p) return "the first step";
    ModelDate d;
    p->GetDate(d.minute, d.hour, d.day, d.month, d.year);
    return teval::meteo::DateText(d);
}

void precicorrclass::ReportNegative() {
    if (Negative.Count == 0 || !msg) return;
    // a rain or snow constant near 0 with a slope below 0 turns the factor negative in a strong wind
    *msg << "WARNING: the correction of [precipitation_correction] turned " << Negative.Count
         << " precipitation values below 0 (the first: " << Negative.First << "); "
         << (GridMode ? "the model takes them as they are"
                      : "the lower limit of the precipitation input decides what the model takes instead")
         << "[end-entry]";
    Negative = NegativeValues{};
}

// Can be called repeatedly: released_ lets the warning and the clearing happen once, while the
// base class is called each time. The destructor does not write the warning.
void precicorrclass::DeleteModule() {
    if (!released_) {
        released_ = true;
        ReportNegative();
        StationTemperature.clear();
        StationWind.clear();
    }
    modelobject::DeleteModule();
}
