// Solar geometry of the sub-model base: the published values of its formulas, a check against the
// NREL solar position algorithm and a daily check against the NOAA/Meeus solar position, the day
// and night shares of a step including polar day and night.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "submodel/teilmod.h"
#include "framework/dates.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
double Deg(double r) { return r * 180 / kPi; }
double Rad(double d) { return d * kPi / 180; }

// A switched-off base (no zone ranking, no control file) whose site and step the test sets.
struct Sun : teilmodellklasse {
    Sun() : teilmodellklasse(SubModelSettings{}, "sun", 1, false) {}
    void Site(double lat, double lon, double meridian, double shift = 0, double local = 0) {
        latitude = lat;
        longitude = lon;
        referenceMeridian = meridian;
        IntervalEndShift = shift;
        localTimeShift = local;
    }
    void Step(double minutes, int64_t minute, int64_t hour, int64_t day, int64_t month) {
        timestep = minutes;
        SetCurrentDate(minute, hour, day, month, 2020);
        DaylightFraction();
    }
    double Rise() const { return sunrise; }
    double Set() const { return sunset; }
    double Night() const { return nightFraction; }
    double Day() const { return dayFraction; }
    int Flag() const { return nightFlag; }
    double Before() const { return nightBeforeSunrise; }
    double After() const { return nightAfterSunset; }
    double BasePi() const { return pi; }
};

// NOAA solar calculator (after Meeus, Astronomical Algorithms): declination and equation of time
// in degrees and minutes, zenith and azimuth in degrees, geometric sunrise and sunset in hours.
struct Noaa {
    double declination = 0, eotMinutes = 0, zenith = 0, azimuth = 0, rise = 0, set = 0;
};

double JulianDay(int y, int m, int d, double hoursUtc) {
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    const int a = y / 100;
    const int b = 2 - a + a / 4;
    return std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + d + b - 1524.5 + hoursUtc / 24;
}

Noaa NoaaPosition(int y, int m, int d, double localHours, double tz, double lat, double lon) {
    Noaa r;
    const double jc = (JulianDay(y, m, d, localHours - tz) - 2451545) / 36525;
    const double l0 = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360);
    const double ma = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
    const double e = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
    const double c = std::sin(Rad(ma)) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                     std::sin(Rad(2 * ma)) * (0.019993 - 0.000101 * jc) + std::sin(Rad(3 * ma)) * 0.000289;
    const double omega = 125.04 - 1934.136 * jc;
    const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(Rad(omega));
    const double eps0 = 23 + (26 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60) / 60;
    const double eps = eps0 + 0.00256 * std::cos(Rad(omega));
    const double dec = Deg(std::asin(std::sin(Rad(eps)) * std::sin(Rad(lambda))));
    const double yv = std::pow(std::tan(Rad(eps / 2)), 2);
    const double eot = 4 * Deg(yv * std::sin(2 * Rad(l0)) - 2 * e * std::sin(Rad(ma)) +
                               4 * e * yv * std::sin(Rad(ma)) * std::cos(2 * Rad(l0)) -
                               0.5 * yv * yv * std::sin(4 * Rad(l0)) - 1.25 * e * e * std::sin(2 * Rad(ma)));
    r.declination = dec;
    r.eotMinutes = eot;
    double tst = std::fmod(localHours * 60 + eot + 4 * lon - 60 * tz, 1440);
    if (tst < 0) tst += 1440;
    const double ha = tst / 4 - 180;
    const double cz = std::sin(Rad(lat)) * std::sin(Rad(dec)) + std::cos(Rad(lat)) * std::cos(Rad(dec)) * std::cos(Rad(ha));
    r.zenith = Deg(std::acos(std::fmax(-1.0, std::fmin(1.0, cz))));
    const double ca = (std::sin(Rad(lat)) * std::cos(Rad(r.zenith)) - std::sin(Rad(dec))) /
                      (std::cos(Rad(lat)) * std::sin(Rad(r.zenith)));
    const double a = Deg(std::acos(std::fmax(-1.0, std::fmin(1.0, ca))));
    r.azimuth = ha > 0 ? std::fmod(a + 180, 360) : std::fmod(540 - a, 360);
    const double has = Deg(std::acos(std::cos(Rad(90)) / (std::cos(Rad(lat)) * std::cos(Rad(dec))) -
                                     std::tan(Rad(lat)) * std::tan(Rad(dec))));
    const double noon = (720 - 4 * lon - eot + tz * 60) / 60;
    r.rise = noon - has * 4 / 60;
    r.set = noon + has * 4 / 60;
    return r;
}

double AngleApart(double aDeg, double bDeg) {
    double d = std::fmod(std::fabs(aDeg - bDeg), 360.0);
    return d > 180 ? 360 - d : d;
}

}  // namespace

TEST(SolarGeometry, FormulaValuesAtTheirPublishedPoints) {
    Sun s;
    EXPECT_DOUBLE_EQ(s.BasePi(), 3.141592653);
    // 21 June is day 172
    EXPECT_NEAR(s.SolarDeclination(21, 6), -23.4 * std::cos(182 / 58.09155423), 1e-12);
    EXPECT_NEAR(s.SolarDeclination(21, 6), 23.4, 0.01);
    EXPECT_NEAR(s.SolarDeclination(1, 1), -23.4 * std::cos(11 / 58.09155423), 1e-12);
    EXPECT_NEAR(s.EquationOfTime(1, 2), -13.6 / 60, 1e-12);
    EXPECT_NEAR(s.EquationOfTime(28, 2), -13.6 / 60 / 28 + 27.0 / 28 * (-12.6 / 60), 1e-12);
    EXPECT_NEAR(s.EquationOfTime(31, 12), 11.3 / 60 / 31 + 30.0 / 31 * (-3.2 / 60), 1e-12);
    // a month outside 1..12 (the undefined date of a run without meteorological input) reads no table
    for (int m : {-9999, 0, 13}) {
        EXPECT_EQ(s.SolarDeclination(1, m), 0);
        EXPECT_EQ(s.EquationOfTime(1, m), 0);
    }
    // at the equator sunrise 6 and sunset 18 before the shift to clock time
    s.Site(0, 10, 15);
    double rise = 0, set = 0;
    s.SunriseSunset(3, 4, rise, set, 0, 10);
    const double shift = (15 - 10) / 15.0 - s.EquationOfTime(3, 4);
    EXPECT_NEAR(rise - shift, 6, 1e-12);
    EXPECT_NEAR(set - shift, 18, 1e-12);
    // polar day and night keep 24 and 0 without a shift
    for (int month : {6, 12}) {
        s.SunriseSunset(21, month, rise, set, 80, 10);
        EXPECT_EQ(rise, 24);
        EXPECT_EQ(set, 0);
    }
    EXPECT_EQ(s.PolarState(21, 6, 80), 1);
    EXPECT_EQ(s.PolarState(21, 12, 80), -1);
    EXPECT_EQ(s.PolarState(21, 12, -80), 1);
    EXPECT_EQ(s.PolarState(21, 12, 47.5), 0);
    // at midnight the elevation is a depression, the azimuth's elevation negative
    s.Site(47.5, 15, 15);
    EXPECT_GT(s.SolarAltitude(1, 3, 47.5, 15, 0), 20);
    double az = 0, el = 0;
    s.SolarAzimuth(1, 3, az, el, 47.5, 15, 0);
    EXPECT_LT(el, -0.3);
    EXPECT_NEAR(Deg(el), -s.SolarAltitude(1, 3, 47.5, 15, 0), 0.01);
}

TEST(SolarGeometry, AgreesWithTheNrelSolarPositionAlgorithm) {
    // Reda and Andreas 2004, Table A5.1: 17 Oct 2003 12:30:30 at UTC-7, 39.742476 N, 105.1786 W
    Sun s;
    const double lat = 39.742476, lon = -105.1786, t = 12 + 30.5 / 60;
    s.Site(lat, lon, -105);
    EXPECT_NEAR(s.SolarDeclination(17, 10), -9.31434, 1.0);
    EXPECT_NEAR(s.EquationOfTime(17, 10) * 60, 14.641503, 1.5);
    double az = 0, el = 0;
    const double ret = s.SolarAzimuth(17, 10, az, el, lat, lon, t);
    EXPECT_EQ(ret, az);
    EXPECT_NEAR(90 - Deg(el), 50.11162, 1.0);
    EXPECT_NEAR(90 - s.SolarAltitude(17, 10, lat, lon, t), 50.11162, 1.0);
    EXPECT_NEAR(Deg(az), 194.34024, 1.0);
    // incidence on a 30 degree slope facing 10 degrees east of south, from SPA's own sun position
    const double c = s.CosIncidenceAngle(Rad(194.34024), Rad(50.11162), Rad(170), Rad(30));
    EXPECT_NEAR(Deg(std::acos(c)), 25.18700, 2e-5);
}

TEST(SolarGeometry, FollowsTheNoaaPositionOnEveryDayOfTwoYears) {
    struct Site {
        double lat, lon, meridian, tz;
    };
    const Site sites[] = {{47.5, 11.0, 15, 1}, {-45.0, 170.5, 180, 12}};
    Sun s;
    // the reference itself: within 0.01 degree of SPA's unrefracted topocentric position
    const Noaa spa = NoaaPosition(2003, 10, 17, 12 + 30.5 / 60, -7, 39.742476, -105.1786);
    EXPECT_NEAR(90 - spa.zenith, 39.872046, 0.01);
    EXPECT_NEAR(spa.azimuth, 194.34024, 0.01);

    double worst[6] = {0, 0, 0, 0, 0, 0};
    for (int year : {2003, 2020}) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= DaysInMonth(month, year); ++day) {
                const Noaa noon = NoaaPosition(year, month, day, 12, 0, 0, 0);
                worst[0] = std::fmax(worst[0], std::fabs(s.SolarDeclination(day, month) - noon.declination));
                worst[1] = std::fmax(worst[1], std::fabs(s.EquationOfTime(day, month) * 60 - noon.eotMinutes));
                for (const Site& site : sites) {
                    s.Site(site.lat, site.lon, site.meridian);
                    for (double t = 0.25; t < 24; t += 0.5) {
                        const Noaa n = NoaaPosition(year, month, day, t, site.tz, site.lat, site.lon);
                        double az = 0, el = 0;
                        s.SolarAzimuth(day, month, az, el, site.lat, site.lon, t);
                        if (n.zenith < 85) {
                            worst[2] = std::fmax(worst[2], std::fabs(90 - Deg(el) - n.zenith));
                            worst[3] = std::fmax(
                                worst[3], std::fabs(90 - s.SolarAltitude(day, month, site.lat, site.lon, t) - n.zenith));
                        }
                        if (n.zenith > 10 && n.zenith < 80) worst[4] = std::fmax(worst[4], AngleApart(Deg(az), n.azimuth));
                    }
                }
                s.Site(47.5, 11.0, 15);
                const Noaa n = NoaaPosition(year, month, day, 12, 1, 47.5, 11.0);
                double rise = 0, set = 0;
                s.SunriseSunset(day, month, rise, set, 47.5, 11.0);
                worst[5] = std::fmax(worst[5], std::fmax(std::fabs(rise - n.rise), std::fabs(set - n.set)) * 60);
            }
        }
    }
    EXPECT_LT(worst[0], 1.15) << "declination, degrees";
    EXPECT_LT(worst[1], 1.6) << "equation of time, minutes";
    EXPECT_LT(worst[2], 1.3) << "zenith from the azimuth call, degrees";
    EXPECT_LT(worst[3], 1.3) << "zenith from the elevation call, degrees";
    EXPECT_LT(worst[4], 1.4) << "azimuth, degrees";
    EXPECT_LT(worst[5], 7) << "sunrise and sunset, minutes";
}

TEST(SolarGeometry, SunDueNorthOrSouthAtTheLimitsOfTheAzimuthCosine) {
    // The cosine of the azimuth reaches +-1 where the sun crosses the meridian: north of the site
    // (southern noon, midnight sun) it is due north, south of it due south.
    Sun s;
    struct Case {
        double lat;
        int day, month;
        double solarTime;
        double expectDeg;
    } cases[] = {
        {-45, 21, 3, 12, 0}, {-20, 21, 6, 12, 0}, {80, 21, 6, 0, 0}, {80, 21, 6, 24, 0},
        {47.5, 21, 3, 12, 180}, {-80, 21, 12, 0, 180},
    };
    for (const Case& c : cases) {
        s.Site(c.lat, 0, 0);
        // the clock time whose true solar time is exactly the meridian passage
        const double t = c.solarTime - s.EquationOfTime(c.day, c.month);
        for (double dt : {0.0, 1e-9, -1e-9, 1e-12}) {
            double az = 0, el = 0;
            s.SolarAzimuth(c.day, c.month, az, el, c.lat, 0, t + dt);
            EXPECT_LT(AngleApart(Deg(az), c.expectDeg), 0.01) << c.lat << " " << c.month << " " << t + dt;
        }
    }
}

TEST(SolarGeometry, DayAndNightSharesOfAStep) {
    // Sunrise and sunset at 47.5 N on 21 March, clock time of the meridian 15 E.
    Sun s;
    s.Site(47.5, 15, 15);
    double rise = 0, set = 0;
    s.SunriseSunset(21, 3, rise, set, 47.5, 15);
    ASSERT_GT(rise, 5.5);
    ASSERT_LT(set, 18.5);

    struct Case {
        const char* what;
        double minutes;
        int64_t minute, hour, day;
        double shift, local;
        double night, day_;
        int flag;
    } cases[] = {
        {"hour inside the day", 60, 0, 12, 21, 0, 0, 0, 1, 0},
        {"hour inside the night", 60, 0, 3, 21, 0, 0, 1, 0, 1},
        {"daily step stamped 24", 1440, 0, 24, 21, 0, 0, (rise + 24 - set) / 24, 1 - (rise + 24 - set) / 24, 0},
        {"daily step stamped 00 of the next day", 1440, 0, 0, 21, 0, 0, (rise + 24 - set) / 24,
         1 - (rise + 24 - set) / 24, 0},
        {"hour stamped at its start", 60, 0, 11, 21, 1, 0, 0, 1, 0},
        {"local shift moves the step into the night", 60, 0, 12, 21, 0, 12, 1, 0, 1},
    };
    for (const Case& c : cases) {
        s.Site(47.5, 15, 15, c.shift, c.local);
        s.Step(c.minutes, c.minute, c.hour, c.day, 3);
        EXPECT_NEAR(s.Night(), c.night, 1e-9) << c.what;
        EXPECT_NEAR(s.Day(), c.day_, 1e-9) << c.what;
        EXPECT_EQ(s.Flag(), c.flag) << c.what;
    }

    // the quarter-hours around sunrise have their own shares
    s.Site(47.5, 15, 15);
    const int64_t h = static_cast<int64_t>(std::floor(rise));
    for (int64_t hour : {h, h + 1}) {
        for (int64_t minute : {0, 15, 30, 45}) {
            s.Step(15, minute, hour, 21, 3);
            const double start = hour + minute / 60.0 - 0.25;
            const double u = std::fmin(std::fmax(rise - start, 0.0), 0.25) / 0.25;
            EXPECT_NEAR(s.Night(), u > 0.95 ? 1 : u, 1e-9) << hour << ":" << minute;
        }
    }

    // a step that ends the given hours after sunrise: 96.5 % night is night, 6 % day keeps its share
    auto endAfterSunrise = [&](double hours) { s.Site(47.5, 15, 15, rise - static_cast<double>(h) + hours); };
    endAfterSunrise(0.035);
    s.Step(60, 0, h, 21, 3);
    EXPECT_NEAR(s.Before(), 0.965, 1e-9);
    EXPECT_EQ(s.Night(), 1);
    EXPECT_EQ(s.Day(), 0);
    EXPECT_EQ(s.Flag(), 1);
    endAfterSunrise(0.06);
    s.Step(60, 0, h, 21, 3);
    EXPECT_NEAR(s.Night(), 0.94, 1e-9);
    EXPECT_NEAR(s.Day(), 0.06, 1e-9);
    EXPECT_EQ(s.Flag(), 0);
    endAfterSunrise(0.04);
    s.Step(60, 0, h, 21, 3);
        EXPECT_EQ(s.Night(), 1);

    // polar night is night in every step, polar day in none
    s.Site(80, 15, 15);
    for (int64_t hour : {1, 12, 24}) {
        s.Step(60, 0, hour, 21, 12);
        EXPECT_EQ(s.Night(), 1) << hour;
        EXPECT_EQ(s.Day(), 0);
        EXPECT_EQ(s.Flag(), 1);
        s.Step(60, 0, hour, 21, 6);
        EXPECT_EQ(s.Night(), 0) << hour;
        EXPECT_EQ(s.Day(), 1);
        EXPECT_EQ(s.Flag(), 0);
    }

    // the undefined date (-9999) leaves the shares of the last step
    s.Step(60, 0, 12, 21, 6);
    s.Step(60, -9999, -9999, -9999, -9999);
    EXPECT_EQ(s.Day(), 1);
}
