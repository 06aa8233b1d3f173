#pragma once
// Point physics of the snow cover: rain/snow split, degree-day, temperature-wind and combination melt,
// the energy balance of the snow surface with its surface-temperature iteration, sublimation and
// refreezing, and the seasonal factors. Units as the snow model keeps them: water in mm per cell and
// step, air temperature degC, snow temperatures K (0 degC = 273.16 K), energy fluxes W/m^2, pressures hPa.

namespace teval::snow {

constexpr double kZeroCelsius = 273.16;
constexpr double kSnowNodata = -9999.0;
constexpr double kLatentSublimation = 2835500.0;  // J/kg
constexpr double kLatentFusion = 337500.0;        // J/kg, as the model has always used it
constexpr double kHeatCapacityWater = 4180.0;     // J/(kg K)
constexpr double kHeatCapacityIce = 2100.0;       // J/(kg K)

// Fraction of the precipitation falling as snow: linear over T0R +- transzone; a ponded lake cell gets none.
double SnowShare(double tempC, double t0r, double transzone, bool pondedLake);

// Saturation vapour pressure over ice used by the combination method (Magnus form, Sonntag 1990); hPa.
double SatVapourPressureIce(double tempC);
// Saturation vapour pressure of the air for the energy balance: over water above 0 degC (Magnus,
// 17.08085 / 234.175), over ice at and below (Magnus, 22.4429 / 272.44; Murray 1967 form); hPa.
double SatVapourPressureAir(double tempC);
// Saturation vapour pressure over the ice of the snow surface (Magnus, 22.4429 / 272.44); hPa.
double SatVapourPressureSurface(double tempC);

// Barometric pressure of the standard atmosphere at elevation z (ICAO 1993, troposphere); hPa.
double StandardPressure(double elevation);
// Wet-bulb temperature (degC) of air at tempC with vapour pressure e (hPa) and pressure p (hPa): dew
// point after the Magnus inversion (Sonntag 1990 over ice), then a step search on the psychrometer
// equation ew(Tw) - 0.00066 p (T - Tw)(1 + 0.00115 Tw) = e (WMO 2008, eq. 4.A.4), at most 15 steps.
// Dry air (e <= 0) is floored to a small positive vapour pressure, so the result stays finite.
double WetBulbTemperature(double tempC, double vapourPressure, double pressure);
// Left side minus e of the psychrometer equation above; its root is the exact wet-bulb temperature.
double PsychrometerResidual(double wetBulbC, double tempC, double vapourPressure, double pressure);

// Seasonal sine factor between min (around day 354) and max (day 171) for a date without year (fixed
// month lengths); day of year n, (min + max)/2 + (max - min)/2 sin((n - 80) 2 pi / 365).
double SeasonalFactor(int day, int month, double minValue, double maxValue);
// Value of a monthly row (index 0 = December, 1..12, 13 = January) for day d of month m of length L:
// linear between mid-months, day 15 and before against the previous month, day 16 on against the next.
double MonthlyValue(const double* row14, int day, int month, int monthLength);

// Forcing of one cell for one call, read by the snow model from its bound grids.
struct SnowForcing {
    double precipitation = 0;  // precipitation input P (mm per step)
    double wind = 0;           // m/s
    bool hasRadiationCorrection = false;
    double radiationCorrection = 1;
    double vapourPressure = 0;    // hPa, combination method with measured humidity
    double depositionIndex = 0;   // deposition methods
    bool pondedLake = false;      // lake cell with ponded water
    double relativeHumidity = 0;  // fraction 0..1
    double cloudiness = 0.33;     // fraction 0..1
    double radiation = 0;         // global radiation in the unit of the step, short wave = (1 - a) R 60 / step
    double albedo = 0;
    double elevation = 0;  // m
    bool hasSurfaceTemperature = false;
    double surfaceTemperature = 0;  // degC below 100, else K
    bool hasCanopyLongWave = false;
    double canopyLongWave = 0;  // W/m^2
};

// Parameters and per-step values of the snow model a call needs.
struct SnowParameters {
    int method = 1;
    double t0r = 0, transzone = 1, t0 = 0;
    double crfr = 0, ddf = 0, c0 = 0, c1 = 0, rmf = 0;
    double lwInCorr = 1, lwOutCorr = 1, enBalScaling = 1;
    double timestepMinutes = 60;
    bool heatTransfer = false;  // set by the unsaturated zone
    bool layeredSnow = false;   // set by the unsaturated zone
};

// Per-cell values a call reads and writes: the snow and rain amounts of the step (grid values,
// reused as they stand by a second call), the storages, temperatures and outputs.
struct SnowCellState {
    double snowAmount = 0, rainAmount = 0;  // "snow_fraction", "rain_fraction" (mm)
    double snowShare = 0;
    double solid = 0, liquid = 0, total = 0;
    double packTemperature = 0, surfaceTemperature = 0;  // K, or nodata
    double sublimation = 0;                               // mm lost (positive) by this call
    double energyBalance = 0;                             // W/m^2
};

// Changes of the solid water equivalent handed to the layered snow, each applied as weight * amount
// (nothing for a call with the skip flag); at most four per call, two calls per cell.
struct LayerHandOvers {
    double amount[8] = {}, weight[8] = {};
    bool skip[8] = {};
    int count = 0;
    double callWeight = 1;
    bool callSkip = false;
    void Add(double a) {
        if (count < 8) {
            amount[count] = a;
            weight[count] = callWeight;
            skip[count++] = callSkip;
        }
    }
};

// The terms of the energy balance of the snow surface at surface temperature ts (K); LE uses
// surfaceVapour (hPa) as the saturation vapour pressure at the surface.
struct EnergyTerms {
    double shortWave, longWaveIn, longWaveOut, sensible, latent, precipitationHeat, total;
};
// Outgoing long wave of a surface at ts K (Stefan-Boltzmann, sigma 5.67e-8), counted positive; W/m^2.
double LongWaveOut(double ts, double corr);
EnergyTerms SurfaceEnergyBalance(const SnowParameters& p, const SnowForcing& f, double tempC, double ts,
                                 double surfaceVapour, double rainAmount, double snowAmount);

// Surface temperature search of the cold branch (bracketing steps and secant refinement) from the
// starting value ts0: returns the final Ts and sets eb to the balance of the last evaluation and
// evaluations to their count. oneEvaluation: prescribed surface or wet snow.
double SurfaceTemperatureSearch(const SnowParameters& p, const SnowForcing& f, double tempC, double ts0,
                                double rainAmount, double snowAmount, bool oneEvaluation, double& eb,
                                int& evaluations);

// One call of the point physics for one cell: split (unless skip), accumulation, and the melt or
// refreezing of the chosen method. Returns the potential melt of the call in mm (already weighted).
// The deposition methods raise f.precipitation by the deposited snow (the caller stores it back).
double SnowCellStep(const SnowParameters& p, SnowForcing& f, double tempC, double weight,
                    double extraSolid, bool skip, SnowCellState& s, LayerHandOvers& layers);

// Melt transfer of the cell loop: m = min(solid, melt) moves to the liquid storage; liquid above
// cwh * solid leaves the pack. Returns the outflow; meltOutflow is the outflow when m > 0, else 0.
double MeltTransfer(double melt, double cwh, double& solid, double& liquid, double& moved, double& meltOutflow);

}  // namespace teval::snow
