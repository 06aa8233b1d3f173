#pragma once
// Pure physics of potential evapotranspiration: vapour pressure, air pressure, the combination
// equation of one vegetation layer and one part of the step, its resistances and radiation terms, and
// the single-equation methods after Hamon, Wendling and Haude. Units as the model keeps them:
// temperatures degC, pressures hPa, radiation Wh/m^2 or mm of evaporation equivalent, resistances s/m,
// time steps in minutes, evaporation in mm per step (or part of a step).

namespace teval::vegetation {

// Magnus form, FAO-56 eq. 11 with hPa coefficients; hPa.
double SaturationVapourPressure(double tempC);
// Slope of the saturation vapour pressure curve (Murray 1967, FAO-56 eq. 13 form); hPa/K.
double SaturationSlope(double tempC);
// Barometric air pressure at elevation z (m) over a column of mean temperature tempC (isothermal atmosphere); hPa.
double AirPressure(double elevation, double tempC);
// Latent heat of vaporisation as evaporation equivalent (Harrison 1963, linear in T); Wh/m^2 per mm.
double LatentHeatWhPerMm(double tempC);
// Psychrometric constant cp p / (0.622 lambda) with cp 1.005 kJ/kg/K, lambda falling with T (FAO-56 eq. 8 form); hPa/K.
double PsychrometricConstant(double pressureHpa, double tempC);

// Combination equation of Penman-Monteith (Monteith 1965; FAO-56 eq. 3) for one layer and one part of
// the step. available: radiation energy available to the layer in mm (for open water the absorbed plus
// the remaining radiation); deficit es - e in hPa (negative taken as 0); ra, rs in s/m; partFraction of
// the step of stepMinutes. Returns mm over that part.
double CombinationEvaporation(double available, double tempC, double pressureHpa, double deficit, double ra,
                              double rs, double partFraction, double stepMinutes);
// Aerodynamic term of the combination equation, rho cp (es - e) / ra over the part, in mm times Delta/gamma units.
double AerodynamicTerm(double tempC, double deficit, double ra, double partFraction, double stepMinutes);

// Aerodynamic resistance of the top layer from the roughness length z0 (m) and wind speed u (m/s),
// log profile for a 2 m reference height (Thom and Oliver 1977 form); s/m.
double AerodynamicResistanceTop(double z0, double windSpeed);
// Surface resistance of a layer from its canopy resistance rsc (s/m), leaf area index and cover;
// by day (and for open water) rsc / (1 - 0.6^(LAI VCF)); at night stomata close and only a cuticular
// conductance of 0.4 mm/s per unit of covered leaf area remains (big-leaf scaling, Monteith 1965).
double SurfaceResistance(double lai, double vcf, double rsc, bool day, bool openWater);

// Radiation R (mm) reaching a layer split into what it absorbs, Beer-Lambert extinction over its cover
// (Monsi and Saeki 1953), and what passes to the layer below, never negative (a night loss is not handed down).
struct LayerRadiation {
    double absorbed = 0, remaining = 0;
};
LayerRadiation PassRadiation(double radiation, double vcf, double extinction, double lai);
// Net long-wave loss over a part (Wh/m^2), Stefan-Boltzmann with Brunt's emissivity 0.48 - 0.065 sqrt(e)
// and cloud term c0 + (1 - c0) s; e in hPa, s the relative sunshine duration.
double NetLongWaveLoss(double tempC, double vapourPressure, double diffuseFraction, double sunshine,
                       double partFraction, double stepMinutes);
// Cloudiness (0..1) from relative global radiation h, empirical quadratic regression; 0 above h = 1.
double Cloudiness(double relativeRadiation);

// Hamon after Lu et al. (2005): 0.1651 Ld rho_sat KPEC, Ld = 2 dayFraction (units of 12 h), rho_sat from es (hPa); mm per step.
double HamonPotential(double stepMinutes, double pec, double dayFraction, double tempC, double satVapour);
// Wendling (DVWK 1996): ((1.1 - albedo) RG + 93 fk) (T + 22) / (150 (T + 123)), RG in J/cm^2 (0.36 Wh/m^2); mm per step.
double WendlingPotential(double stepMinutes, double albedo, double radiationWh, double coastFactor, double tempC);
// Saturation vapour pressure of the Haude method, over ice below 0 degC (Sonntag 1990); hPa.
double HaudeSaturationVapourPressure(double tempC);
// Dryness 1 - e/es of the Haude method: from the relative humidity (fraction) when given, else from e/es limited to 0..1.
double HaudeDryness(bool humidityGiven, double relativeHumidity, double vapourPressure, double satVapour);
// Haude (DVWK M 504): fh (es - e) at 14 h, at most 7 mm/d; mm per step.
double HaudePotential(double stepMinutes, double satVapour, double haudeFactor, double dryness);

// Clear-sky radiation of the daylight part (Wh/m^2): solar constant 1367 W/m^2 through a transmissivity
// raised to the relative air mass p / 1013 / sin(altitude) (Bouguer-Lambert), summed over n sub-intervals;
// a sub-interval with the sun at or below the horizon adds nothing.
double ClearSkyRadiation(const double* sinAltitude, int n, double subIntervalHours, double transmissivity,
                         double pressureHpa);
// Clear-sky transmissivity of a day: annual cosine cycle peaking at the turn of the year (month 1..12, day of month).
double Transmissivity(double mean, double amplitude, int month, int day);
// Linear interpolation of a monthly table between mid-month values (index 1..12 the months, 0 December,
// 13 January): day <= 15 between (firstX, previous month) and (15, month), else between (16, month) and
// (monthLength + lastOffset, next month). NaN for a month outside 1..12 (a step without a date).
double MidMonthValue(const double* table14, int month, int day, int monthLength, double firstX, double lastOffset);
// Relative global radiation below which no sunshine is diagnosed: the root (linear, quadratic) or the
// turning point (cubic) in [0, 1] of the sunshine polynomial CS[0] + CS[1] h + CS[2] h^2 + CS[3] h^3.
// False when there is none or the polynomial is constant.
bool SunshineThreshold(const double cs[4], double& threshold);

}  // namespace teval::vegetation
