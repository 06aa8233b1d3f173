#pragma once
// Snow held in a forest canopy and the canopy energy balance, cell by cell: the split of
// precipitation into snow and rain, one step of the canopy snow (albedo ageing, sub-canopy
// climate, interception of snowfall, sublimation, melt, drip and unloading) and the canopy
// temperature that closes the canopy energy balance. Plain functions of one record: cells can be
// computed in any order and on any thread. Temperatures K, radiation W/m2, water mm, time s.

namespace teval::vegetation {

constexpr double kStefanBoltzmann = 5.67e-8;
// Mass of an ice sphere of radius 0.5 mm, 4/3 pi r^3 917 kg/m3 (Pomeroy et al. 1998); kg.
constexpr double kIceParticleMass = 4.801396716666667e-7;
// Marker of a canopy balance without a root between 240 and 350 K.
constexpr double kNoCanopyRoot = 666;

struct CanopySnowState {
    double airTemperature = 273.16;
    double airDensity = 1.257;
    double specificHeatAir = 1005;
    double dailyMeanTemperature = 273.16;
    double meanTemperatureShift = 0;
    double relativeHumidity = 90;
    double precipitationAmount = 0;
    double snowfall = 0;
    double rainfall = 0;
    double globalRadiation = 0;
    double windSpeed = 0;
    double longWave = 316;
    double cloudCover = 0;
    double timeStep = 3600;
    double minimumAlbedo = 0.1;
    double freshAlbedoIncrease = 0.7;
    double albedoDecayWarm = 0.3;
    double albedoDecayCold = 0.1;
    double effectiveLAI = 4;
    double canopyHeight = 10;
    double temperatureMeltFactor = 0.025;
    double radiationMeltFactor = 0.005;
    double canopySnowAlbedo = 0.2;
    double load = 0;
    double previousLoad = 0;
    double drip = 0;
    double unloadedSnow = 0;
    double sublimation = 0;
    double age = 0;
    double canopyAlbedo = 0.1;
    double snowAlbedo = 0.75;
    double snowSurfaceTemperature = 273.16;
    double canopyTemperature = 273.16;
    double previousCanopyTemperature = 273.15;
    double aboveCanopyRadiation = 0;
    double aboveAirTemperature = 272.16;
    double aboveRelativeHumidity = 90;
    double aboveWindSpeed = 0;
    double energyBalance = -2000;
    double canopyAirDifference = 0;

    // One step of the canopy snow: snowfall and rainfall become the solid and liquid output.
    void Step();
    // The canopy energy balance at canopyTemperature; sets longWave to the incoming long-wave
    // radiation above the canopy.
    double EnergyBalance();
};

// Snow and rain of P at air temperature t (degC) with threshold t0 and transition half-width dt.
void SplitPrecipitationPhase(double& snow, double& rain, double t, double t0, double dt, double p);
// The canopy temperature that closes the balance (bisection between 240 and 350 K), with the
// remaining balance (666 without a root there), the canopy-air difference and the sub-canopy
// long-wave radiation of a canopy emitting at it.
void CanopyTemperature(CanopySnowState& s);

// Exponential decay of a snow albedo towards its minimum (US Army Corps of Engineers 1956 form).
double AlbedoAgeing(double albedo, double minimum, double decayPerDay, double seconds);
// Degree-day plus radiation melt over the whole seconds of a step (Hock 1999 form); mm.
double CanopyMeltRate(double t, double temperatureFactor, double radiationFactor, double albedo, double radiation,
                      double seconds);
// Vapour pressure by the Magnus form over water (T >= 273.15 K) or ice (Sonntag 1990); hPa.
double VapourPressure(double t, double relativeHumidity);
// Incoming long-wave radiation, Brunt emissivity with a cloud factor (Brunt 1932; Koenig-Langlo 1994 form).
double IncomingLongWave(double t, double relativeHumidity, double precipitation, double cloudiness);
// Canopy transmissivity of short-wave radiation, Beer-Lambert with k = 0.41.
double CanopyTransmissivity(double effectiveLai);
// Canopy closure 0.55 + 0.29 ln LAI, limited to 0..1 (Pomeroy et al. 2002).
double CanopyClosure(double effectiveLai);
// Short-wave absorbed by the canopy with multiple reflection between canopy and snow (Mahat and Tarboton 2012).
double CanopyShortWave(double canopyAlbedo, double snowAlbedo, double radiation, double transmissivity);
// Net long-wave of the canopy layer (emissivity 1 for snow, 2 sides of the canopy).
double CanopyLongWave(double incoming, double snowSurface, double canopy, double transmissivity);
// Heat stored in needles and stems between two canopy temperatures over a step.
double CanopyHeatStorage(double effectiveLai, double height, double canopy, double previousCanopy, double seconds);
// Log-profile aerodynamic resistance at 15 m over a canopy of height h (Monteith and Unsworth 1990).
double AerodynamicResistance(double height, double wind);
// Sensible heat flux from the canopy to the air.
double SensibleHeatFlux(double airDensity, double specificHeat, double height, double wind, double canopy,
                        double air);

}  // namespace teval::vegetation
