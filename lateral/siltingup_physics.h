#pragma once
// The physics of surface crusting on tilled soil, one cell and step at a time. Intensities in mm/h,
// water in mm per step, times in days, the step length in minutes.
#include <vector>

namespace teval::lateral::siltingup {

// Grain-size fractions of a soil (sum 1).
struct GrainSizes {
    double sand = 0, silt = 0, clay = 0, stones1 = 0, stones2 = 0, stones3 = 0, stones4 = 0;
};

// Mean grain diameter in micrometres: the geometric mean over the classes (clay 0.04-2, silt 2-63,
// sand 63-2000, stones 2000-6300-20000-63000-200000 um), each taken at its own geometric mean.
double MeanGrainDiameter(const GrainSizes& g);

// Final infiltration rate Y of the crusted surface (mm/h) from the grain sizes: B * Dg^C * (100 sand)^D.
double FinalInfiltrationRate(double b, double c, double d, double dg, double sand);

// Rain energy per mm of rain (J/m2/mm) at intensity p (mm/h); 0 up to 0.05 mm/h, constant from 76.2.
double RainEnergyPerMm(double p);

// Disposition of the surface to silt up, T days after tillage: E * (100 sand)^F * Dg^G * T^H, 0 for T <= 0.
double SiltingDisposition(double e, double f, double g, double h, double sand, double dg, double t);

// Days since the last tillage on day of the year j: days[1..n] the tillage days of the year, days[0]
// the last of the year before (days[n] - 366); days[0] below -9997 marks land never tilled (0). A
// tillage day itself counts as 0.3 days.
double TimeSinceTillage(int j, const std::vector<int>& days, int n);

// Kinetic energy of the rain on the surface after the step: the step's energy through the uncovered
// share, on top of the energy before while the rain pause is below its minimum; 0 on untilled land.
double KineticEnergy(double p, double w, double cover, double stepMinutes, double before, bool accumulate, double t);

// Infiltration capacity of the step (mm): from the initial rate x down to the final rate y as the
// surface takes up the energy ke with disposition z.
double InfiltrationCapacity(double x, double y, double z, double ke, double stepMinutes);

// The surface water of a cell split by the capacity v: direct runoff, the water passed on to the
// soil and what the surface storage holds afterwards. A NaN capacity sets no limit, a negative one
// takes everything; untilled land passes everything on.
struct WaterSplit {
    double directRunoff = 0, passedOn = 0, surface = 0;
};
WaterSplit SplitSurfaceWater(double rain, double surface, double v, bool tilled);

}  // namespace teval::lateral::siltingup
