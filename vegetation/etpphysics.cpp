// Pure physics of potential evapotranspiration.
#include "vegetation/etpphysics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace teval::vegetation {

// At 0 degC the exponent vanishes and 6.1078 remains; 20 degC gives about 23.4.
double SaturationVapourPressure(double tempC) { return 6.1078 * std::exp(17.269 * tempC / (tempC + 237.3)); }

double SaturationSlope(double tempC) {
    const double t = tempC + 237.3;
    return 25029.0 * std::exp(17.26 * tempC / t) / (t * t);
}

double AirPressure(double elevation, double tempC) { return 1013.0 * std::exp(-elevation / (7991.0 + 29.33 * tempC)); }

double LatentHeatWhPerMm(double tempC) { return 694.67 - 0.6589 * tempC; }

double PsychrometricConstant(double pressureHpa, double tempC) {
    return 1.6158 * pressureHpa / (2500.8 - 2.372 * tempC);
}

double AerodynamicTerm(double tempC, double deficit, double ra, double partFraction, double stepMinutes) {
    // The bracket is the length of the part in seconds: half of a 60-minute step gives 1800. ra
    // must not be 0.
    return 0.216876 * std::max(0.0, deficit) / (tempC + 273.15) * (partFraction * stepMinutes * 60.0) / ra;
}

double CombinationEvaporation(double available, double tempC, double pressureHpa, double deficit, double ra,
                              double rs, double partFraction, double stepMinutes) {
    // Both terms are in hPa/K, so dg is a plain ratio that weighs the radiation against the
    // aerodynamic term.
    const double dg = SaturationSlope(tempC) / PsychrometricConstant(pressureHpa, tempC);
    const double numerator = dg * available + AerodynamicTerm(tempC, deficit, ra, partFraction, stepMinutes);
    // With rs = 0 the denominator shrinks to dg + 1, the case of a wet or open surface.
    return numerator / (dg + 1.0 + rs / ra);
}

double AerodynamicResistanceTop(double z0, double windSpeed) {
    // Tall vegetation gets a fixed numerator instead of the logarithm. The two forms nearly meet
    // at z0 = 2, where 4.72 * ln(10)^2 is about 25.02. z0 must be above 0.
    if (z0 > 2.0) return 25.0 / (1.0 + 0.54 * windSpeed);
    const double l = std::log(20.0 / z0);
    return 4.72 * l * l / (1.0 + 0.54 * windSpeed);
}

double SurfaceResistance(double lai, double vcf, double rsc, bool day, bool openWater) {
    // The guard also keeps the divisions below from meeting 0, since 0.6^0 is 1. With lai * vcf =
    // 2 and rsc = 100 the day value is 100 / 0.64 = 156.25, and the night value is 1 / 0.0008 =
    // 1250.
    if (lai > 0 && vcf > 0 && rsc > 0) {
        if (day || openWater) return rsc / (1.0 - std::pow(0.6, lai * vcf));
        return 1.0 / (0.0004 * lai * vcf);
    }
    // A covered layer without a canopy resistance offers none; a layer without cover gets the high
    // value 2500 as long as rsc is given.
    if (lai > 0 && vcf > 0) return 0.0;
    return rsc > 0 ? 2500.0 : 0.0;
}

LayerRadiation PassRadiation(double radiation, double vcf, double extinction, double lai) {
    LayerRadiation r;
    r.absorbed = radiation * vcf * (1.0 - std::exp(-extinction * lai));
    // With radiation -10 and an absorbed share of 0.6 the layer takes -6, and the remaining -4 is
    // passed on as 0.
    r.remaining = std::max(0.0, radiation - r.absorbed);
    return r;
}

double NetLongWaveLoss(double tempC, double vapourPressure, double diffuseFraction, double sunshine,
                       double partFraction, double stepMinutes) {
    const double tk = tempC + 273.15;
    const double t2 = tk * tk;
    // The vapour pressure is held at 0 or above so that the root cannot give NaN. Dividing the
    // minutes by 60 turns W/m^2 into Wh/m^2.
    return 5.67e-8 * t2 * t2 * (0.48 - 0.065 * std::sqrt(std::max(0.0, vapourPressure))) *
           (diffuseFraction + (1.0 - diffuseFraction) * sunshine) * stepMinutes / 60.0 * partFraction;
}

double Cloudiness(double relativeRadiation) {
    if (relativeRadiation > 1.0) return 0.0;
    const double h = relativeRadiation;
    // The polynomial rises slightly above 1 for small h (about 1.03 at 0.16), hence the cap. At h
    // = 1 it is still 0.038, so no lower limit is needed for h from 0 to 1.
    return std::min(1.0, 0.997 + 0.4473 * h - 1.4059 * h * h);
}

double HamonPotential(double stepMinutes, double pec, double dayFraction, double tempC, double satVapour) {
    return stepMinutes / 1440.0 * pec * 0.1651 * 2.0 * dayFraction * 216.7 * satVapour / (273.3 + tempC);
}

double WendlingPotential(double stepMinutes, double albedo, double radiationWh, double coastFactor, double tempC) {
    return stepMinutes / 1440.0 * ((1.1 - albedo) * 0.36 * radiationWh + 93.0 * coastFactor) * (22.0 + tempC) /
           (150.0 * (123.0 + tempC));
}

double HaudeSaturationVapourPressure(double tempC) {
    if (tempC < 0) return 6.11 * std::exp(22.46 * tempC / (272.46 + tempC));
    return 6.11 * std::exp(17.62 * tempC / (243.12 + tempC));
}

double HaudeDryness(bool humidityGiven, double relativeHumidity, double vapourPressure, double satVapour) {
    // A given humidity is used as it comes, as a fraction; the limits to 0..1 below apply to the
    // vapour pressure ratio.
    if (humidityGiven) return 1.0 - relativeHumidity;
    const double x = vapourPressure / satVapour;
    if (x < 0) return 1.0;
    if (x > 1) return 0.0;
    return 1.0 - x;
}

double HaudePotential(double stepMinutes, double satVapour, double haudeFactor, double dryness) {
    // The cap acts on the daily value before scaling, so a 60-minute step yields at most 7 / 24,
    // about 0.29 mm.
    return stepMinutes / 1440.0 * std::min(7.0, satVapour * haudeFactor * dryness);
}

double ClearSkyRadiation(const double* sinAltitude, int n, double subIntervalHours, double transmissivity,
                         double pressureHpa) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // the sun at or below the horizon brings nothing (the air mass would turn negative)
        if (!(sinAltitude[i] > 0)) continue;
        // With sine 0.5 at 1013 hPa the exponent is 2, so a transmissivity of 0.7 lets 0.49
        // through.
        sum += 1367.0 * subIntervalHours * std::pow(transmissivity, pressureHpa / 1013.0 / sinAltitude[i]) * sinAltitude[i];
    }
    return sum;
}

double Transmissivity(double mean, double amplitude, int month, int day) {
    return mean + amplitude * std::cos((30.5 * (month - 1) + 10 + day) * 2.0 * 3.14159265359 / 365.0);
}

double MidMonthValue(const double* table14, int month, int day, int monthLength, double firstX, double lastOffset) {
    if (month < 1 || month > 12) return std::numeric_limits<double>::quiet_NaN();
    double x1, y1, x2, y2;
    if (day <= 15) {
        // Days 15 and 16 both give the value of the month itself, so the halves join without a
        // jump. With firstX = -15, day 5 lies (5 + 15) / 30 = 2/3 of the way from the previous
        // month.
        x1 = firstX, y1 = table14[month - 1], x2 = 15, y2 = table14[month];
    } else {
        x1 = 16, y1 = table14[month], x2 = monthLength + lastOffset, y2 = table14[month + 1];
    }
    return y1 + (y2 - y1) * (day - x1) / (x2 - x1);
}

bool SunshineThreshold(const double cs[4], double& threshold) {
    auto inUnit = [](double x) { return x >= 0 && x <= 1; };
    if (cs[3] == 0 && cs[2] == 0) {
        if (cs[1] == 0) return false;
        // threshold is set here even if the result lies outside the unit range, so callers have to
        // go by the return value.
        threshold = -cs[0] / cs[1];
        return inUnit(threshold);
    }
    double p, q;
    if (cs[3] != 0) {
        // Both cases are brought to h^2 + p h + q = 0: for the cubic this is its derivative
        // divided by 3 CS[3], for the quadratic the polynomial itself.
        p = 2 * cs[2] / (3 * cs[3]), q = cs[1] / (3 * cs[3]);
    } else {
        p = cs[1] / cs[2], q = cs[0] / cs[2];
    }
    const double d = p * p / 4 - q;
    if (d > 0) {
        // The larger root is tried first, so it wins when both lie in 0..1.
        const double r2 = -p / 2 + std::sqrt(d), r1 = -p / 2 - std::sqrt(d);
        if (inUnit(r2)) return threshold = r2, true;
        if (inUnit(r1)) return threshold = r1, true;
        return false;
    }
    if (d == 0 && inUnit(-p / 2)) return threshold = -p / 2, true;
    return false;
}

}  // namespace teval::vegetation
