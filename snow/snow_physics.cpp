/*
 * Advances the snow storages of one cell by one call and derives melt, sublimation and refreezing
 * from the weather. SnowCellStep adds the weighted snow and rain, then compares the air
 * temperature with t0: above it, an energy balance or a temperature formula gives a potential
 * melt; at or below it, liquid water can refreeze. That melt is only returned; MeltTransfer moves
 * a melt amount from the solid to the liquid storage. State lives in SnowCellState, and a call
 * with skip reuses the snow and rain amounts already there, so a call without skip has to come
 * first.
 */
#include "snow/snow_physics.h"

#include <algorithm>
#include <cmath>

namespace teval::snow {

namespace {

constexpr double kSigma = 5.67e-8;
// February has 28 days, so 29 February and 1 March both become day 60 in SeasonalFactor.
constexpr int kFixedMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Methods 7 and 11 are in this set and in DepositionMethod: their snowfall is raised first, then
// the energy balance runs on the raised amount.
bool EnergyBalanceMethod(int method) { return method == 5 || method == 6 || method == 7 || method == 11; }
bool DepositionMethod(int method) {
    return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}

double StepSeconds(const SnowParameters& p) { return p.timestepMinutes * 60.0; }

// The layered snow owns the pack's temperature and melt when both flags are set for a first call.
bool LayersOwnPack(const SnowParameters& p, bool skip) { return p.heatTransfer && p.layeredSnow && !skip; }

// Positive when the air holds more vapour than the surface (condensation), negative when the pack
// loses mass.
double LatentFlux(double wind, double e, double surfaceVapour) { return 32.82 * (0.18 + 0.098 * wind) * (e - surfaceVapour); }

// Applies a sublimation (negative) or condensation (positive) amount to the solid storage, never below 0.
void ApplySublimation(double& es, double& solid) {
    // es is cut to what the store could give, so the reported sublimation matches the mass
    // removed: solid 0.2 and es -0.5 end as 0 and -0.2.
    const double before = solid;
    solid += es;
    if (solid < 0) {
        solid = 0;
        es = -before;
    }
}

void SetTemperaturesNodata(SnowCellState& s) {
    s.packTemperature = kSnowNodata;
    s.surfaceTemperature = kSnowNodata;
}

}  // namespace

double SnowShare(double tempC, double t0r, double transzone, bool pondedLake) {
    if (pondedLake) return 0;
    if (tempC > t0r + transzone) return 0;
    if (tempC <= t0r - transzone) return 1;
    // With t0r 0 and transzone 1, air at 0.5 degC gives (1 - 0.5) / 2 = 0.25. A transzone of 0
    // never gets here, as the two tests above then cover both sides of t0r, so there is no
    // division by zero.
    return (t0r + transzone - tempC) / (2 * transzone);
}

double SatVapourPressureIce(double tempC) { return 6.1078 * std::exp(21.874 * tempC / (tempC + 265.5)); }

double SatVapourPressureAir(double tempC) {
    if (tempC > 0) return 6.1078 * std::exp(17.08085 * tempC / (tempC + 234.175));
    return SatVapourPressureSurface(tempC);
}

double SatVapourPressureSurface(double tempC) { return 6.1071 * std::exp(22.4429 * tempC / (tempC + 272.44)); }

double StandardPressure(double elevation) { return 1013.25 * std::pow(1 - 0.0065 * elevation / 288.15, 5.255); }

double PsychrometerResidual(double tw, double tempC, double e, double pressure) {
    return 6.1115 * std::exp(22.46 * tw / (tw + 272.62)) - 0.00066 * pressure * (tempC - tw) * (1 + 0.00115 * tw) - e;
}

double WetBulbTemperature(double tempC, double vapourPressure, double pressure) {
    const double e = std::max(vapourPressure, 1e-6);
    const double q = 0.622 * e / (pressure - e);
    // The fraction reduces to e / 6.112, so x is the exponent of the Magnus formula and the next
    // line solves it for the dew point; e = 6.112 gives x = 0 and a dew point of 0 degC.
    const double x = std::log(q * pressure / ((q + 0.622) * 6.112));
    const double td = 272.62 * x / (22.46 - x);
    double tw = (td + 2 * tempC) / 3;
    double h = (tempC + tw) / 2;
    for (int i = 0; i < 15; ++i) {
        const double ew = 6.1115 * std::exp(22.46 * tw / (tw + 272.62)) - 0.00066 * pressure * (tempC - tw) * (1 + 0.00115 * tw);
        if (ew > e)
            h = -h;
        else
            h = std::fabs(h) / 2;
        tw += h;
        if (std::fabs(h) <= 0.025) break;
    }
    return tw;
}

double SeasonalFactor(int day, int month, double minValue, double maxValue) {
    int n = day;
    // 21 March gives 31 + 28 + 21 = 80, where the sine is 0 and the factor is the mean of both
    // limits.
    for (int m = 1; m < month && m <= 12; ++m) n += kFixedMonthLength[m];
    return (minValue + maxValue) / 2 + (maxValue - minValue) / 2 * std::sin((n - 80) * 0.017214206);
}

double MonthlyValue(const double* row, int day, int month, int monthLength) {
    auto lin = [](double x1, double y1, double x2, double y2, double x) { return y1 + (y2 - y1) * (x - x1) / (x2 - x1); };
    // The previous mid-month sits at day -15 and the next one at monthLength + 16, so days 15 and
    // 16 both return exactly the month's own value.
    if (day <= 15) return lin(-15, row[month - 1], 15, row[month], day);
    return lin(16, row[month], monthLength + 16, row[month + 1], day);
}

double LongWaveOut(double ts, double corr) { return corr * kSigma * ts * ts * ts * ts; }

EnergyTerms SurfaceEnergyBalance(const SnowParameters& p, const SnowForcing& f, double tempC, double ts,
                                 double surfaceVapour, double rainAmount, double snowAmount) {
    const double tk = tempC + kZeroCelsius;
    const double e = SatVapourPressureAir(tempC) * f.relativeHumidity;
    const double c = f.cloudiness;
    double k = 0.24;
    // The cloud factor stays 0.24 in a step with precipitation; only a dry step picks it by
    // cloudiness, for example 0.17 at the default of 0.33.
    if (f.precipitation == 0) k = c >= 0.6 ? 0.2 : (c <= 0.2 ? 0.08 : 0.17);
    EnergyTerms t{};
    t.longWaveIn = p.lwInCorr * kSigma * tk * tk * tk * tk * (0.61 + 0.05 * std::sqrt(std::max(e, 0.0))) * (1 + k * c * c);
    // A canopy value replaces the sky radiation only when it is positive, so 0 or nodata in the
    // canopy grid leaves the computed value in force.
    if (f.hasCanopyLongWave && p.lwInCorr * f.canopyLongWave > 0) t.longWaveIn = p.lwInCorr * f.canopyLongWave;
    // Stored negative because every term counts as a gain of the surface; the total is then a
    // plain sum.
    t.longWaveOut = -LongWaveOut(ts, p.lwOutCorr);
    t.shortWave = (1 - f.albedo) * f.radiation * 60.0 / p.timestepMinutes;
    t.sensible = 18.85 * (0.18 + 0.098 * f.wind) * (tk - ts);
    t.latent = LatentFlux(f.wind, e, surfaceVapour);
    // 1 mm is 1 kg/m^2, and the heat is counted from 0 degC: 1 mm of rain at 10 degC within an
    // hour brings 41800 J / 3600 s, about 11.6 W/m^2.
    t.precipitationHeat = (tempC * kHeatCapacityWater * rainAmount + tempC * kHeatCapacityIce * snowAmount) / StepSeconds(p);
    // The total holds a constant 1 W/m^2 besides the six terms, so it differs from the sum of the
    // fields.
    t.total = t.shortWave + t.longWaveIn + t.longWaveOut + t.sensible + t.latent + t.precipitationHeat + 1;
    return t;
}

double SurfaceTemperatureSearch(const SnowParameters& p, const SnowForcing& f, double tempC, double ts0,
                                double rainAmount, double snowAmount, bool oneEvaluation, double& eb,
                                int& evaluations) {
    // ebp is 0 only before the first pass, because a balance within 0.25 ends the loop before it
    // is stored. The branches below use that to recognise the first evaluation.
    double ts = ts0, h = -10, ebp = 0;
    bool halving = false;
    evaluations = 0;
    for (;;) {
        ++evaluations;
        eb = SurfaceEnergyBalance(p, f, tempC, ts, SatVapourPressureSurface(ts - kZeroCelsius), rainAmount, snowAmount).total;
        // Leaving before ts moves keeps ts and eb a pair: the returned temperature is the one eb
        // was computed for. The count of 151 ends a search that does not settle.
        if (std::fabs(eb) <= 0.25 || evaluations >= 151 || oneEvaluation) break;
        const auto secant = [&] {
            // The root lies between the last two temperatures, and r is its linear distance from
            // the current one as a share of the step. With ebp 30, eb -10 and h 10, r is 0.25 and
            // the search goes back 2.5 K.
            const double r = std::fabs(eb / (eb - ebp));
            h = r < 1 ? -r * h : -0.5 * h;
            halving = true;
        };
        if (eb < 0 && ebp > 0) {
            secant();
        } else if (eb < 0) {
            if (halving) h /= 2;
        } else if (ebp > 0) {
            if (halving) h /= 2;
        } else if (evaluations == 1) {
            // A surplus at the start means the surface must be warmer, so the first step of -10 K
            // turns into +10 K.
            h = -h;
        } else {
            secant();
        }
        ebp = eb;
        ts += h;
    }
    return ts;
}

namespace {

double PrescribedSurface(const SnowForcing& f) {
    return f.surfaceTemperature < 100 ? f.surfaceTemperature + kZeroCelsius : f.surfaceTemperature;
}

// Energy balance with the air above the melt threshold: the pack warms, the wet bulb decides between melt
// and sublimation. The weight of the call enters once: through the warming of the pack for melt, through
// the energy of the call for sublimation.
double MeltingEnergyBalance(const SnowParameters& p, const SnowForcing& f, double tempC, double weight, bool skip,
                            double tp, double ts, SnowCellState& s, LayerHandOvers& layers) {
    // The caller has made sure that solid is above 0, so the division by the pack's heat capacity
    // below is defined.
    const double dts = StepSeconds(p);
    if (!f.hasSurfaceTemperature) ts = kZeroCelsius;
    // 6.1071 hPa is SatVapourPressureSurface at 0 degC, the vapour pressure of a melting surface.
    const EnergyTerms terms = SurfaceEnergyBalance(p, f, tempC, ts, 6.1071, s.rainAmount, s.snowAmount);
    double eb = terms.total * p.enBalScaling;
    double es = dts * terms.latent * weight / kLatentSublimation;
    const bool layersOwn = LayersOwnPack(p, skip);
    if (!layersOwn && eb > 0 && (s.liquid > 0 || s.solid > 0))
        tp += dts * weight * eb / (kHeatCapacityWater * s.liquid + kHeatCapacityIce * s.solid);
    const double e = SatVapourPressureAir(tempC) * f.relativeHumidity;
    const double tw = WetBulbTemperature(tempC, e, StandardPressure(f.elevation));
    double melt = 0;
    if (tw > 0) {
        if (!layersOwn) {
            // Heat above 0 degC becomes melt: 100 mm of ice 1 K too warm gives 2100 * 100 /
            // 337500, about 0.62 mm. It is a potential amount, taken before sublimation reduces
            // the solid storage; MeltTransfer limits it to what is left.
            melt = std::max(0.0, (tp - kZeroCelsius) * kHeatCapacityIce * s.solid / kLatentFusion);
            tp = kZeroCelsius;
        }
    } else {
        // With the wet bulb at or below 0 degC the surplus removes snow as vapour instead of
        // melting it: 100 W/m^2 over an hour takes about 0.13 mm. eb is then spent and is reported
        // as 0.
        es -= weight * dts * eb / kLatentSublimation;
        eb = 0;
        if (!layersOwn) tp = kZeroCelsius;
    }
    if (es > 0) es = 0;  // condensate on a melting pack is not kept
    ApplySublimation(es, s.solid);
    s.total = s.solid + s.liquid;
    s.sublimation = -es;
    if (p.layeredSnow) layers.Add(es);
    s.surfaceTemperature = ts;
    if (!layersOwn) s.packTemperature = tp;
    if (s.total <= 0) SetTemperaturesNodata(s);
    s.energyBalance = eb;
    return melt;
}

// Cold counterpart of MeltingEnergyBalance: finds the surface temperature, moves the pack towards
// it, sublimates or condenses, then refreezes liquid water. It needs a total above 0, which the
// caller's test of solid ensures, because the pack step divides by its square.
void ColdEnergyBalance(const SnowParameters& p, const SnowForcing& f, double tempC, double weight, bool skip,
                       double tp, SnowCellState& s, LayerHandOvers& layers) {
    const double tk = tempC + kZeroCelsius;
    const double dts = StepSeconds(p);
    double ts;
    if (s.liquid > 0 || tk > kZeroCelsius + 2)
        ts = kZeroCelsius;
    else if (f.hasSurfaceTemperature)
        ts = std::min(kZeroCelsius, PrescribedSurface(f));
    else
        ts = tk - 2;
    // Wet snow is held at 0 degC with a single evaluation, so eb keeps the full deficit that
    // drives the refreezing below. A search would bring eb close to 0 and leave almost nothing to
    // freeze.
    const bool wetStop = s.liquid > 0 && !(p.heatTransfer && p.layeredSnow);
    double eb = 0;
    int evaluations = 0;
    ts = SurfaceTemperatureSearch(p, f, tempC, ts, s.rainAmount, s.snowAmount, wetStop || f.hasSurfaceTemperature, eb,
                                  evaluations);
    const double e = SatVapourPressureAir(tempC) * f.relativeHumidity;
    double le = LatentFlux(f.wind, e, SatVapourPressureSurface(ts - kZeroCelsius));
    if (!f.hasSurfaceTemperature) {
        // The surface may be at most 13 K colder than the air. le is computed again after each
        // limit, so that the sublimation belongs to the surface temperature that is stored.
        if (tk - ts > 13) {
            ts = tk - 13;
            le = LatentFlux(f.wind, e, SatVapourPressureSurface(ts - kZeroCelsius));
        }
        if (ts > kZeroCelsius) {
            ts = kZeroCelsius;
            le = LatentFlux(f.wind, e, 6.1071);
        }
    }
    s.energyBalance = 0;
    double tn = tp + 0.3 * (ts - tp) * (2 * 0.3 * 1000 * dts * weight) / (kHeatCapacityIce * s.total * s.total);
    // The explicit step overshoots in a thin pack: at 3600 s and weight 1 its factor is about 0.03
    // for 100 mm but about 3.1 for 10 mm. The pack therefore stops at the surface temperature.
    tn = tp < ts ? std::min(ts, tn) : std::max(ts, tn);
    tn = std::min(tn, kZeroCelsius);
    double es = dts * le * weight / kLatentSublimation;
    ApplySublimation(es, s.solid);
    if (p.layeredSnow && es != 0) layers.Add(es);
    bool writePack = true;
    if (LayersOwnPack(p, skip)) {
        writePack = false;
    } else {
        // A deficit freezes water: -50 W/m^2 over an hour at weight 1 gives 180000 / 337500, about
        // 0.53 mm. A surplus makes r negative and freezes nothing.
        const double r = -weight * dts * eb / kLatentFusion;
        if (r > 0 && s.liquid > 0) {
            double refrozen;
            if (s.liquid >= r) {
                refrozen = r;
                s.liquid -= r;
                s.solid += r;
            } else {
                // all liquid refreezes; its latent heat warms the pack
                refrozen = s.liquid;
                s.solid += s.liquid;
                s.liquid = 0;
                // solid already includes the water just frozen, so the heat is spread over the
                // whole pack; the result stays between ts - 3 and 0 degC.
                tn = std::max(ts - 3, std::min(kZeroCelsius, tn + refrozen * kLatentFusion / (kHeatCapacityIce * s.solid)));
            }
            if (p.layeredSnow) layers.Add(refrozen);
        }
    }
    s.total = s.solid + s.liquid;
    s.sublimation = -es;
    s.surfaceTemperature = ts;
    if (writePack) s.packTemperature = tn;
    if (s.total <= 0) SetTemperaturesNodata(s);
}

}  // namespace

double SnowCellStep(const SnowParameters& p, SnowForcing& f, double tempC, double weight, double extraSolid,
                    bool skip, SnowCellState& s, LayerHandOvers& layers) {
    layers.callWeight = weight;
    layers.callSkip = skip;
    s.snowShare = SnowShare(tempC, p.t0r, p.transzone, f.pondedLake);
    s.sublimation = 0;
    double precip = f.precipitation;
    if (!skip) {
        double snow = s.snowShare * precip;
        s.rainAmount = (1 - s.snowShare) * precip;
        if (DepositionMethod(p.method)) {
            // The index counts for the snow part only: P 4, share 0.5 and index 0.25 give snow
            // 2.5, rain 2 and P 4.5. A later call with skip reads the raised P and does not raise
            // it again.
            precip += snow * f.depositionIndex;
            snow *= 1 + f.depositionIndex;
            f.precipitation = precip;
        }
        s.snowAmount = extraSolid + snow;
    }
    s.solid += weight * s.snowAmount;
    s.liquid += weight * s.rainAmount;
    s.total = s.solid + s.liquid;
    if (p.layeredSnow && s.snowAmount > 0) layers.Add(s.snowAmount);

    double tp = s.packTemperature, ts = s.surfaceTemperature;
    if (p.method >= 5) {
        // 0 and nodata both mean that the cell has no temperature yet, as with the first snow; the
        // pack then starts at air temperature, at most 0 degC.
        if (tp == 0 || tp == kSnowNodata) tp = std::min(tempC + kZeroCelsius, kZeroCelsius);
        if (ts == 0 || ts == kSnowNodata) ts = tempC + kZeroCelsius - 3;
        ts = std::min(kZeroCelsius, f.hasSurfaceTemperature ? PrescribedSurface(f) : ts);
    }
    // Steps per day, which turns daily factors into step values: at 60 minutes it is 24, so ddf 4
    // at 3 degrees above t0 melts 0.5 mm per step.
    const double spd = 1440.0 / p.timestepMinutes;
    const bool energy = EnergyBalanceMethod(p.method);

    if (tempC > p.t0) {
        if (s.solid <= 0) {
            SetTemperaturesNodata(s);
            return 0;
        }
        if (energy) return MeltingEnergyBalance(p, f, tempC, weight, skip, tp, ts, s, layers);
        double m = 0;
        switch (p.method) {
        case 1: case 8: case 9: case 10:
            m = p.ddf * (tempC - p.t0) / spd;
            break;
        case 2: case 12: case 13: case 14:
            m = (p.c0 + p.c1 * f.wind) * (tempC - p.t0) / spd;
            break;
        case 3: case 4:
            // The limit is 2.4 mm per day, or 0.1 mm in an hourly step. Wetter steps use the wind
            // and vapour formula, drier ones the radiation melt factor.
            if (precip > 2.4 / spd) {
                const double c = p.c0 + p.c1 * f.wind;
                const double ea = p.method == 3 ? SatVapourPressureIce(tempC) : f.vapourPressure;
                m = c * (ea - 6.11) / (0.662 * spd) + c * tempC / spd + 0.6 * tempC / spd + 0.006 * precip * tempC;
            } else {
                // Only half of the correction's departure from 1 takes effect: 1.4 becomes 1.2.
                const double r = f.hasRadiationCorrection ? (f.radiationCorrection + 1) / 2 : 1.0;
                m = r * p.rmf * (tempC - p.t0) / spd;
            }
            break;
        default:
            break;
        }
        if (p.method >= 5) {
            s.packTemperature = tp;
            s.surfaceTemperature = ts;
        }
        // The formulas above work on the whole step, so the weight enters here;
        // MeltingEnergyBalance has already applied it to its own result.
        return m * weight;
    }

    if (energy) {
        if (s.solid <= 0) {
            SetTemperaturesNodata(s);
            return 0;
        }
        ColdEnergyBalance(p, f, tempC, weight, skip, tp, s, layers);
        return 0;
    }
    if (p.method == 3 || p.method == 4) {
        // tempC is at or below t0 here, so the absolute value turns the negative difference into
        // an amount to freeze. The storages give up no more liquid than they hold.
        const double r = weight * std::fabs(p.crfr * p.rmf * (tempC - p.t0) / spd);
        if (s.liquid >= r) {
            s.liquid -= r;
            s.solid += r;
        } else {
            s.solid += s.liquid;
            s.liquid = 0;
        }
        if (!p.heatTransfer && !skip && p.layeredSnow && r != 0) layers.Add(r);
    }
    if (p.method >= 5) {
        s.packTemperature = tp;
        s.surfaceTemperature = ts;
    }
    s.total = s.solid + s.liquid;
    return 0;
}

double MeltTransfer(double melt, double cwh, double& solid, double& liquid, double& moved, double& meltOutflow) {
    moved = std::min(solid, melt);
    liquid += moved;
    solid -= moved;
    // Capacity follows the solid left after the melt: solid 100, liquid 4, melt 10 and cwh 0.1
    // give liquid 14 against 9, so 5 flows out. A pack that melts completely has capacity 0 and
    // releases all its water.
    const double capacity = cwh * solid;
    double outflow = 0;
    meltOutflow = 0;
    if (liquid > capacity) {
        outflow = liquid - capacity;
        if (moved > 0) meltOutflow = outflow;
        liquid = capacity;
    }
    return outflow;
}

}  // namespace teval::snow
