#pragma once
// Starting temperatures of the soil and snow layers and the equilibrium profile of the temperature
// pre-spin-up (TTOP from degree days with a geothermal gradient below), per cell.
//
// Heights g are the geodetic heights of the layer bottoms (g[0] the surface), dz thicknesses, both
// indexed by layer 1..n; temperatures in °C.

namespace teval::unsatzone {

// T[1..n] between Tair at the surface and Tlow at the last layer's bottom by relative centre depth;
// T[0] := Tlow.
void InitialSoilProfile(int n, const double* g, double Tlow, double Tair, double* T);

// The uppermost snow level of the unbroken run of levels with solid water that starts at level nsnow
// (nsnow + 1 when level nsnow holds none). swes is indexed by level 0..nsnow.
int UpperSnowLevel(int nsnow, const double* swes);
// Snow levels U..nsnow between Tair at the snow surface and the top soil layer's T1 by depth, never
// above 0 °C; levels 0..U-1 nodata. Arrays by level 0..nsnow.
void InitialSnowProfile(int nsnow, const double* swes, const double* thickness, const double* hgeo, double T1,
                        double Tair, double nodata, double* T);

// True for the step that ends a day.
bool EndsDay(long long hour, long long minute, double stepMinutes);
// One step of the pre-spin-up sums; at the end of a day the day's mean enters the degree days.
struct SpinUpSums {
    double freezing = 0, thawing = 0, daily = 0, annual = 0;
};
void AccumulateSpinUpTemperature(SpinUpSums& s, double Tair, bool endOfDay, int stepsOfDay);

// Conductivity of a layer for TTOP: water or ice in the filled pores, still air in the rest.
double SpinUpConductivity(double theta, double thetaSat, double lambdaDry, double lambdaFill);
// The layer k where the summed thicknesses reach 1 m (n when they never do).
int TtopLayer(int n, const double* dz);
// Temperature at the top of permafrost (Smith and Riseborough 1996, Permafrost Periglac. Process. 7):
// (lambda_t nt TDD - lambda_f nf FDD) / (lambda_f P), P the period in days.
double TemperatureAtTopOfPermafrost(double lambdaThawed, double lambdaFrozen, double nt, double nf,
                                    double thawingDegreeDays, double freezingDegreeDays, double periodDays);

struct SpinUpColumn {
    int n = 0;
    const double* dz = nullptr;  // 1..n
    const double* g = nullptr;   // 0..n
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double* lambdaDry = nullptr;
    double lamWater = 0.5562, lamIce = 2.33;
};
// The equilibrium profile into T[0..n] (T[0] only with permafrost): TTOP at layer k with the
// geothermal flux Q (W/m²) below it; above it linear in height to the mean annual air temperature Ta
// at the surface. Without permafrost (ttop >= 0) the profile starts at Ta in layer 1.
void SpinUpProfile(const SpinUpColumn& c, int k, double ttop, double Ta, double Q, double* T);

}  // namespace teval::unsatzone
