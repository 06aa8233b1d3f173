/*
 * Steps the snow held in a canopy by one time step and finds the canopy temperature at which the
 * energy fluxes cancel, both on one CanopySnowState record. Step overwrites air temperature,
 * humidity and wind with their values below the canopy and keeps the incoming ones in the above...
 * fields. EnergyBalance reads those fields, so CanopyTemperature belongs after Step. Step starts
 * from previousLoad and does not update it, and aboveCanopyRadiation is likewise an input that the
 * caller supplies. The free functions hold the single formulas and keep no state.
 */
#include "vegetation/canopysnow.h"

#include <algorithm>
#include <cmath>

namespace teval::vegetation {

// Between the two limits the snow share falls linearly from 1 to 0: with t0 = 0, dt = 1 and t =
// 0.5, f = (0 + 1 - 0.5) / 2 = 0.25, so a quarter of p is snow.
void SplitPrecipitationPhase(double& snow, double& rain, double t, double t0, double dt, double p) {
    if (t > t0 + dt) {
        snow = 0;
        rain = p;
    } else if (t <= t0 - dt) {
        // With dt = 0 a temperature of exactly t0 ends here, as snow.
        snow = p;
        rain = 0;
    } else {
        // here dt > 0: with dt = 0 one of the two branches above has been taken
        const double f = (t0 + dt - t) / (2 * dt);
        snow = f * p;
        rain = (1 - f) * p;
    }
}

double AlbedoAgeing(double albedo, double minimum, double decayPerDay, double seconds) {
    // From 0.8 with a minimum of 0.1 and a decay of 0.1 per day, one day leaves 0.1 + 0.7 x
    // exp(-0.1), about 0.73.
    return minimum + (albedo - minimum) * std::exp(-decayPerDay * seconds / 86400.0);
}

double CanopyMeltRate(double t, double temperatureFactor, double radiationFactor, double albedo, double radiation,
                      double seconds) {
    // The factors are per hour, hence the division by 3600; a fraction of a second in the step is
    // dropped.
    return (temperatureFactor / 3600.0 * (t - 273.16) + radiationFactor / 3600.0 * (1 - albedo) * radiation) *
           std::floor(seconds);
}

double VapourPressure(double t, double relativeHumidity) {
    const double c = t - 273.15;
    // The two branches meet at 273.15 K, where c = 0 and both give 6.112.
    const double es = t >= 273.15 ? 6.112 * std::exp(17.62 * c / (c + 243.12)) : 6.112 * std::exp(22.46 * c / (c + 272.62));
    return es * relativeHumidity / 100.0;
}

double IncomingLongWave(double t, double relativeHumidity, double precipitation, double cloudiness) {
    double c;
    // Precipitation outranks the cloudiness classes, so a wet step takes 0.24 even under a small
    // cloud cover.
    if (precipitation != 0) {
        c = 0.24;
    } else if (cloudiness >= 0.6) {
        c = 0.2;
    } else if (cloudiness <= 0.2) {
        c = 0.08;
    } else {
        c = 0.17;
    }
    const double e = VapourPressure(t, relativeHumidity);
    return kStefanBoltzmann * std::pow(t, 4) * (0.61 + 0.05 * std::sqrt(std::max(e, 0.0))) *
           (1 + c * cloudiness * cloudiness);
}

double CanopyTransmissivity(double effectiveLai) { return std::exp(-0.41 * effectiveLai); }

double CanopyClosure(double effectiveLai) {
    // The negated test also catches NaN, and it keeps the logarithm away from 0.
    if (!(effectiveLai > 0)) return 0;
    return std::clamp(0.55 + 0.29 * std::log(effectiveLai), 0.0, 1.0);
}

double CanopyShortWave(double canopyAlbedo, double snowAlbedo, double radiation, double tau) {
    return (1 - canopyAlbedo) * radiation * (1 - tau) *
           (1 + tau * snowAlbedo / (1 - snowAlbedo * canopyAlbedo * (1 - tau)));
}

double CanopyLongWave(double incoming, double snowSurface, double canopy, double tau) {
    const double ts = snowSurface == -9999 ? 273.16 : snowSurface;
    return (incoming + kStefanBoltzmann * std::pow(ts, 4) - 1.134e-7 * std::pow(canopy, 4)) * (1 - tau);
}

double CanopyHeatStorage(double effectiveLai, double height, double canopy, double previousCanopy, double seconds) {
    return (0.001 * effectiveLai * 900 * 2800 + 0.0015 * height * 900 * 2800) * (canopy - previousCanopy) / seconds;
}

double AerodynamicResistance(double height, double wind) {
    // Calm air would divide by zero, so it counts as 0.01 m/s.
    const double u = wind == 0 ? 0.01 : wind;
    const double l = std::log((15 - 0.67 * height) / (0.123 * height));
    return l * l / (0.16 * u);
}

double SensibleHeatFlux(double airDensity, double specificHeat, double height, double wind, double canopy,
                        double air) {
    return airDensity * specificHeat / AerodynamicResistance(height, wind) * (canopy - air);
}

void CanopySnowState::Step() {
    const double dt = timeStep;
    const double t = airTemperature;
    // 1. albedo of the canopy snow
    if (snowfall / dt > 1.389e-4) {
        // The threshold of 1.389e-4 mm/s is about 0.5 mm per hour; weaker snowfall lets the old
        // albedo go on ageing.
        canopySnowAlbedo = minimumAlbedo + freshAlbedoIncrease;
        age = 0;
    } else if (canopySnowAlbedo > minimumAlbedo && age > 0) {
        canopySnowAlbedo = AlbedoAgeing(canopySnowAlbedo, minimumAlbedo,
                                        t >= 273.16 ? albedoDecayWarm : albedoDecayCold, dt);
    }
    age += dt / 86400.0;
    // 2.-7. climate below the canopy
    const double tau = CanopyTransmissivity(effectiveLAI);
    // The incoming radiation is kept because sublimation uses it further down, while melt uses the
    // reduced globalRadiation.
    const double r0 = globalRadiation;
    globalRadiation = tau * r0;
    const double cc = CanopyClosure(effectiveLAI);
    longWave = (1 - cc) * IncomingLongWave(t, relativeHumidity, precipitationAmount, cloudCover) +
               cc * kStefanBoltzmann * std::pow(t, 4);
    aboveWindSpeed = windSpeed;
    const double h = canopyHeight;
    windSpeed = windSpeed * std::exp(-0.9 * effectiveLAI * (1 - 0.6 * h / h));
    // The limits 0.7 and 10 hold sh between about 2.30 and 3.71.
    const double re = std::clamp(windSpeed * 0.001 / 1.3e-5, 0.7, 10.0);
    const double sh = 1.79 + 0.606 * std::sqrt(re);
    aboveRelativeHumidity = relativeHumidity;
    relativeHumidity = std::min(100.0, relativeHumidity * (1 + 0.1 * cc));
    aboveAirTemperature = t;
    const double tm = dailyMeanTemperature;
    // The deviation from the daily mean is damped by a fifth, weighted with the closure: t = 283,
    // tm = 278, cc = 0.5 and no shift give 283 - 0.5 x (283 - 282) = 282.5.
    airTemperature = t - cc * (t - (tm + 0.8 * (t - tm) - meanTemperatureShift));
    const double ts = airTemperature;
    // 8. interception of snowfall (Hedstrom and Pomeroy 1998)
    const double imax = 4.4 * effectiveLAI;
    load = previousLoad;
    // With imax = 17.6, an empty canopy and 5 mm of snowfall, 0.7 x 17.6 x (1 - exp(-5 / 17.6))
    // gives about 3.05 mm held. A previousLoad above imax makes the gain negative, and line by
    // line the surplus returns to snowfall in the outputs.
    if (imax > 0) load = previousLoad + 0.7 * (imax - previousLoad) * (1 - std::exp(-snowfall / imax));
    const double intercepted = load - previousLoad;
    // 9. sublimation of the intercepted snow (single-particle model, Pomeroy et al. 1998)
    sublimation = 0;
    // The negative power below has no finite value for an empty canopy.
    if (load > 0 && imax > 0) {
        const double ce = 0.01 * std::pow(load / imax, -0.4);
        const double omega = (51067.355 / (8.313 * ts) - 1) / (0.024 * ts * sh);
        const double rhoV = 611.15 * std::exp(22.452 * (ts - 273.16) / (ts - 0.61)) / (287 * ts) * 0.622;
        const double d = 2.06e-5 * std::pow(ts / 273.0, 1.75);
        const double dmdt = (0.00314159 * (relativeHumidity / 100 - 1) - omega * 7.853975e-7 * (1 - canopySnowAlbedo) * r0) /
                            (2.8355e6 * omega + 1 / (d * rhoV * sh));
        // A loss of mass is a negative dmdt, hence the sign; the load is the upper limit.
        sublimation = std::min(-dmdt / kIceParticleMass * ce * load * dt, load);
        const double before = load;
        load -= sublimation;
        if (load < 0) {
            load = 0;
            sublimation = before;
        }
    }
    // 10. melt, drip and unloading
    drip = unloadedSnow = 0;
    if (ts > 273.16) {
        double m = CanopyMeltRate(ts, temperatureMeltFactor, radiationMeltFactor, canopySnowAlbedo, globalRadiation, dt);
        // While the load suffices, each mm melted releases 3.3 mm: the two shares below send 1 mm
        // to drip and 2.3 mm to unloaded snow.
        m = 3.3 * m;
        const double released = std::max(0.0, std::min(load, m));
        if (released > 0) relativeHumidity = 100;
        load -= released;
        drip = released * 0.30303030303030304;
        unloadedSnow = released * 0.6969696969696969;
    }
    // 11. outputs
    rainfall += drip;
    // Together with load and sublimation this closes the water balance of the step.
    snowfall = snowfall - intercepted + unloadedSnow;
    // 12.
    if (load == 0) {
        canopySnowAlbedo = minimumAlbedo;
        age = 0;
    }
}

double CanopySnowState::EnergyBalance() {
    const double tau = CanopyTransmissivity(effectiveLAI);
    longWave = IncomingLongWave(aboveAirTemperature, aboveRelativeHumidity, precipitationAmount, cloudCover);
    const double sw = CanopyShortWave(canopyAlbedo, snowAlbedo, aboveCanopyRadiation, tau);
    double tsurf = snowSurfaceTemperature;
    // Without a surface temperature the snow is taken as 0.5 K colder than the air below the
    // canopy.
    if (!(tsurf > -9999)) {
        tsurf = airTemperature - 0.5;
        if (tsurf == -9999) tsurf = 273.16;
    }
    const double lw = CanopyLongWave(longWave, tsurf, canopyTemperature, tau);
    const double sensible = SensibleHeatFlux(airDensity, specificHeatAir, canopyHeight, aboveWindSpeed,
                                             canopyTemperature, aboveAirTemperature);
    const double storage =
        CanopyHeatStorage(effectiveLAI, canopyHeight, canopyTemperature, previousCanopyTemperature, timeStep);
    return sw + lw - sensible - storage;
}

void CanopyTemperature(CanopySnowState& s) {
    s.canopyTemperature = 240;
    const double b1 = s.EnergyBalance();
    s.canopyTemperature = 350;
    const double b2 = s.EnergyBalance();
    double tc;
    if (b1 * b2 >= 0) {
        tc = s.airTemperature;
        s.canopyTemperature = tc;
        // This call is made for its side effect on longWave; the marker then replaces the balance.
        s.EnergyBalance();
        s.energyBalance = kNoCanopyRoot;
    } else {
        double lo = 240, hi = 350, b = b1;
        tc = lo;
        // Halving 110 K reaches the width of 1e-8 after 34 rounds, so the limit of 300 is a
        // backstop.
        for (int i = 0; i < 300; ++i) {
            tc = (lo + hi) / 2;
            s.canopyTemperature = tc;
            b = s.EnergyBalance();
            if (std::fabs(b) < 1) break;
            // A sign opposite to that at 240 K means the root lies below tc.
            if (b * b1 < 0) {
                hi = tc;
            } else {
                lo = tc;
            }
            if (hi - lo <= 1e-8) break;
        }
        s.energyBalance = b;
    }
    s.canopyTemperature = tc;
    s.canopyAirDifference = tc - s.aboveAirTemperature;
    double d = 0;
    if (s.effectiveLAI > 0) d = std::clamp(0.35 + 0.29 * std::log(s.effectiveLAI), 0.0, 1.0);
    // longWave still holds the above-canopy value of the last EnergyBalance call and becomes the
    // mix of sky and canopy emission here.
    s.longWave = (1 - d) * s.longWave + d * 5.5566e-8 * std::pow(tc, 4);
}

}  // namespace teval::vegetation
