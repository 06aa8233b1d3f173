// Position of the sun at the site, sunrise and sunset, day and night shares of a step and the
// incidence angle on a slope. Deliberately simple approximations (cosine declination, tabulated
// equation of time): they agree with the NREL solar position algorithm (Reda and Andreas 2004)
// within about a degree and 1.5 minutes, enough for the step-wise radiation of the model.
#include <cmath>

#include "submodel/teilmod.h"

namespace {
constexpr double kPiSouth = 3.14159265359;
constexpr double kTwoPi = 6.28318530718;

bool ValidMonth(int month) { return month >= 1 && month <= 12; }
}  // namespace

double teilmodellklasse::SolarDeclination(long day, int month) {
    if (!ValidMonth(month)) return 0;
    double n = static_cast<double>(day);
    for (int m = 1; m < month; ++m) n += MonthLength[m];
    // Cosine fit of the declination, 365 / 2 pi = 58.09155423 days per radian
    return -23.4 * std::cos((n + 10) / 58.09155423);
}

double teilmodellklasse::EquationOfTime(long day, int month) {
    if (!ValidMonth(month)) return 0;
    const double D = MonthLength[month];
    const double d = static_cast<double>(day);
    return equationOfTimeTable[month] / 60 * (D - d + 1) / D + (d - 1) / D * equationOfTimeTable[month + 1] / 60;
}

double teilmodellklasse::SolarAltitude(long day, int month, double lat, double lon, double t) {
    const double E = EquationOfTime(day, month);
    const double delta = SolarDeclination(day, month);
    const double s = t - (referenceMeridian - lon) / 15;
    const double omega = (12 - (s + E)) * 15 / 180 * pi;
    const double rl = pi * lat / 180, rd = pi * delta / 180;
    double cosZ = std::sin(rl) * std::sin(rd) + std::cos(rl) * std::cos(rd) * std::cos(omega);
    const double Z = std::acos(std::fmax(-1.0, std::fmin(1.0, cosZ))) * 180 / pi;
    return cosZ < 0 ? Z - 90 : 90 - Z;
}

double teilmodellklasse::SolarAzimuth(long day, int month, double& azimuth, double& elevation, double lat,
                                      double lon, double t) {
    const double phi = std::fmod(lat, 360.0);
    const double lambda = std::fmod(lon, 360.0);
    const double E = EquationOfTime(day, month);
    const double delta = SolarDeclination(day, month);
    double s = std::fmod(t - (referenceMeridian - lambda) / 15 + E + 24, 24.0);
    if (s < 0) s += 24;  // a clock time more than a day before keeps s in 0..24 as well
    const double omega = (12 - s) / 12 * pi;
    const double rp = pi * phi / 180, rd = pi * delta / 180;
    const double cosZ = std::fmax(-1.0, std::fmin(1.0, std::cos(rp) * std::cos(rd) * std::cos(omega) +
                                                          std::sin(rp) * std::sin(rd)));
    const double sinZ = std::sqrt(std::fmax(0.0, 1 - cosZ * cosZ));
    elevation = pi / 2 - std::acos(cosZ);
    const double num = std::sin(rd) * std::cos(rp) - std::sin(rp) * std::cos(rd) * std::cos(omega);
    double A;
    if (sinZ == 0) {
        A = kPiSouth;  // sun in the zenith or nadir: no azimuth
    } else {
        const double cosA = num / sinZ;
        // rounding can carry the cosine past +-1: the sun then stands due north or due south
        if (cosA >= 1) {
            A = 0;
        } else if (cosA <= -1) {
            A = kPiSouth;
        } else if (cosA > -1 && cosA < 1) {
            A = std::acos(cosA);
        } else {
            A = kPiSouth;
        }
    }
    if (s > 12) A = kTwoPi - A;
    azimuth = A;
    return A;
}

double teilmodellklasse::CosIncidenceAngle(double a1, double z1, double a2, double z2) {
    // spherical law of cosines between (a1, z1) and (a2, z2)
    return std::cos(z1) * std::cos(z2) + std::sin(z1) * std::sin(z2) * std::cos(a2 - a1);
}

int teilmodellklasse::PolarState(long day, int month, double lat) {
    if (!ValidMonth(month)) return 0;
    const double phi = std::fmod(lat, 360.0);
    const double rp = pi * phi / 180, rd = pi * SolarDeclination(day, month) / 180;
    const double x = (std::sin(rp) / std::cos(rp)) * (std::sin(rd) / std::cos(rd));
    if (x > 1) return 1;  // the sun never sets
    if (x < -1) return -1;
    return 0;
}

void teilmodellklasse::SunriseSunset(long day, int month, double& rise, double& set, double lat, double lon) {
    const double phi = std::fmod(lat, 360.0);
    const double lambda = std::fmod(lon, 360.0);
    const double E = EquationOfTime(day, month);
    const double rp = pi * phi / 180, rd = pi * SolarDeclination(day, month) / 180;
    const double x = (std::sin(rp) / std::cos(rp)) * (std::sin(rd) / std::cos(rd));
    if (std::fabs(x) > 1) {
        rise = 24;
        set = 0;
        return;
    }
    if (x == 0) {
        rise = 6;
        set = 18;
    } else {
        const double h = 12 / pi * std::acos(x);
        rise = h;
        set = 24 - h;
    }
    const double shift = (referenceMeridian - lambda) / 15 - E;
    rise += shift;
    set += shift;
}

teilmodellklasse::NightShare teilmodellklasse::NightHours(double start, double end, double length, double divisor,
                                                          double rise, double set, int polar) {
    NightShare n;
    if (polar != 0 || !(divisor > 0)) {
        n.afterSunset = polar < 0 ? length : 0;
        n.fraction = polar < 0 ? 1 : 0;
        return n;
    }
    // a step stamped 00 of the next day, or shifted past midnight, is the same interval of the day
    const double middle = 0.5 * (start + end);
    const double days = std::floor(middle / 24);
    start -= 24 * days;
    end -= 24 * days;
    if (start <= rise && rise < end) n.beforeSunrise = rise - start;
    if (set > rise) {
        if (rise < end && end < set) {
            n.afterSunset = 0;
        } else if (start < set && set < end) {
            n.afterSunset = end - set;
        } else {
            n.afterSunset = length;
        }
    } else {
        if (end < set) {
            n.afterSunset = 0;
        } else if (start < set) {
            n.afterSunset = end - set;
        } else if (end < rise) {
            n.afterSunset = length;
        } else {
            n.afterSunset = 0;
        }
    }
    n.fraction = (n.beforeSunrise + n.afterSunset) / divisor;
    if (n.fraction > 1) n.fraction -= 1;
    return n;
}

void teilmodellklasse::DaylightFraction() {
    // the undefined date of a run without meteorological input leaves the shares as they are
    if (CurrentDate.month < 1 || CurrentDate.month > 12) return;
    const int month = static_cast<int>(CurrentDate.month);
    const long day = static_cast<long>(CurrentDate.day);
    SunriseSunset(day, month, sunrise, sunset, latitude, longitude);
    polarState = PolarState(day, month, latitude);
    const double tE = static_cast<double>(CurrentDate.hour) + static_cast<double>(CurrentDate.minute) / 60 +
                      IntervalEndShift + localTimeShift;
    const double L = timestep / 60;
    const double tS = timestep <= 1440 ? tE - L : tE - 24;
    sunrise = std::fmod(24 + sunrise, 24.0);
    sunset = std::fmod(24 + sunset, 24.0);
    const NightShare n = NightHours(tS, tE, L, timestep > 1440 ? 24 : L, sunrise, sunset, polarState);
    nightBeforeSunrise = n.beforeSunrise;
    nightAfterSunset = n.afterSunset;
    const double u = n.fraction;
    if (u > 0.95) {
        nightFraction = 1;
        dayFraction = 0;
        nightFlag = 1;
    } else {
        nightFraction = u;
        dayFraction = 1 - u;
        nightFlag = (1 - u < 0.05) ? 1 : 0;
    }
}
