#pragma once
// The soil surface of one cell in a water sub-step: snow runoff past the soil, silting-up water, the
// pond and its service of the transpiration demand, the rate offered to the soil and the macropore
// gate before the Richards iteration; infiltration, excess and direct runoff after it; the pond update.
// Amounts in mm of the water sub-step, rates in m/s (mm per ms), dtMs the water sub-step in ms.
namespace teval::unsatzone {

// Which silting-up grid the set-up bound.
enum class SiltingKind { kNone, kDirectRunoff, kSurfaceStorage };

struct SurfaceCell {
    double W = 0;                   // water input of the water sub-step (mm)
    double S = 0;                   // silting-up water of the water sub-step (mm)
    SiltingKind silting = SiltingKind::kNone;
    bool solidSnowBound = false;    // "snowstorage_solid" exists
    double solidSnow = 0;           // mm
    double snowRunoffFraction = 0;  // of the cell's subbasin
    bool layeredSnow = false;
    bool ponding = false;           // "max_ponding_storage" bound and positive at the cell
    double maxPond = 0;             // mm
};

// The surface water offered to the soil, from SurfaceBeforeIteration.
struct SurfaceWater {
    double R = 0;              // snow runoff (mm)
    double S = 0;              // silting-up water left for the direct runoff (mm)
    double inputRate = 0;      // offered to the soil top (m/s); macropores lower it
    double snowRate = 0;       // snow runoff rate (m/s)
    double macro = 0;          // taken by the macropores (mm), set by the caller
    double lateral = 0;        // lateral outflow of the snow levels that joined the pond (mm), set by the caller
    double servedFromSurface = 0;  // transpiration served from the pond or surface storage (mm)
};

// The surface water serves the transpiration demand of the taking-part land-use layers 1..L in order.
void ServeDemandFromSurface(double& water, const bool* takesPart, double* demand, double* served, int L);

// Before the iteration, first thing of the water sub-step's surface work: with ponding the pond takes
// the snow runoff and silting-up water, serves the demand and then holds all water offered to the soil.
SurfaceWater SurfaceBeforeIteration(const SurfaceCell& cell, double& pond, const bool* takesPart, double* demand,
                                    double* served, int L, double dtMs);

// Whether macropores may take water this water sub-step (after SurfaceBeforeIteration; the caller then
// calls MacroporeInfiltration with inputRate and records macro). snowLayersEmpty: the cell holds no
// snow layer.
bool MacroporesOpen(int lakeFlowControl, bool lakeCell, double pond, int layeredSnow, bool snowLayersEmpty);

struct SurfaceRunoff {
    double excess = 0;        // "infiltration_excess" (mm)
    double infiltration = 0;  // through the soil top (mm)
    double directRate = 0;    // direct runoff (m/s)
};
// After the iteration (before LimitFluxesAndTracers): q0 the flux through the soil top, F0 the
// groundwater pushed out at the surface (m/s). snowOnCell: snow layers hold snow and take the input
// at their top, through which qFrom flows (m/s; the rest of the input is excess).
SurfaceRunoff SurfaceAfterIteration(const SurfaceCell& cell, const SurfaceWater& w, double pond, double q0, double F0,
                                    bool snowOnCell, double dtMs, double qFrom = 0);

// After the tracer transport: silting-up direct runoff without ponding, or the pond update with it:
// the water left on the surface, the snow levels' lateral outflow included, fills the pond up to its
// maximum and the rest runs off.
void SurfaceAfterTransport(const SurfaceCell& cell, const SurfaceWater& w, double q0, double F0, double dtMs,
                           double& pond, SurfaceRunoff& r);

}  // namespace teval::unsatzone
