#pragma once
// Groundwater and river exchange of one soil column: the river infiltration and exfiltration inside the
// Richards iteration, the record of the river water the column took, the water exchanged when the
// groundwater table moves, the pumpable groundwater and an imposed groundwater table. Vectors indexed
// by layer (p[j] is layer j, 1..n; hgeo[0] the surface), rates in m/s, amounts in mm.
#include <string>

#include "submodel/riverexchangerecord.h"
#include "unsatzone/richards_kernels.h"

class SoilTableEntry;
class diagnostics_stream;

namespace teval::unsatzone {

// Field capacity: the water content at a suction of 3.45 m.
double FieldCapacity(const SoilTableEntry& soil, int layer);

// The groundwater layer of a stored "groundwater_level": truncated; 0 (a column whose table was never
// placed) stands for layer n.
int GroundwaterLayer(double level, int n);

// Settings of the river exchange, fixed for a run.
struct RiverExchangeSettings {
    int n = 0;                    // soil layers of the column
    int surfaceWaterInteraction = 0;
    int lakeSwitch = 0;           // lake flow control; 0 without lakes
    int subSteps = 1;             // sub-steps of the model step
    int tracers = 0;              // tracer concentrations copied per filled layer
    double cellSize = 0;          // m
    RiverExchangeRecord* records = nullptr;  // index 0..zoneCount
    const int* zoneIndex = nullptr;          // subbasin index of a code, 0..largestCode
    int zoneCount = 0;
    int largestCode = 0;
};

// The river values of one cell.
struct RiverCell {
    double depth = 0;      // "river_depth" (m)
    double width = 0;      // "river_width" (m)
    double kolmation = 0;  // conductance of the bed
    double link = 0;       // "river_links" code
    bool lake = false;     // "lake_codes" is not NODATA
    double pond = 0;       // "ponding_storage" (mm)
};

// The river exchange hook of the Richards iteration; one object per thread, told its cell before the
// iteration. The records are shared: the test of the available river water and the update of the
// river infiltration run in the program's one unnamed critical section.
class ColumnRiverExchange : public RiverExchangeHook {
public:
    explicit ColumnRiverExchange(const RiverExchangeSettings& s) : s_(s) {}
    void SetCell(const RiverCell& cell) { cell_ = cell; }
    // Called by the flux pass of every iteration when the groundwater model is active.
    void RiverExchange(const RichardsCell& cell, RichardsVectors& v, double dt, double& sumA, double& sumB) override;
    // After the iteration of a water sub-step (groundwater model active): adds cell size^2 x sumA (m3/s)
    // to the sub-step infiltration of the cell's record. A link code outside the zone table records its
    // failure (see FailedLink) and returns false; nothing is thrown inside the parallel region.
    bool RecordInfiltration(double sumA);
    // The first link code that failed, or 0; after the parallel region the caller hands it to
    // ThrowRiverLinkFailure.
    double FailedLink() const { return failedLink_; }

private:
    const RiverExchangeRecord* Record() const;
    RiverExchangeSettings s_;
    RiverCell cell_;
    double failedLink_ = 0;
};

// The text of the FATAL entry of a river-link code without a routing description.
std::string RiverLinkError(double code);
// After the parallel region of the cell solver, for a FailedLink: writes the entry and throws 199.
[[noreturn]] void ThrowRiverLinkFailure(diagnostics_stream* ds, double code);

// The column a groundwater exchange reads.
struct ExchangeColumn {
    const double* hgeo = nullptr;
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double* thetaOld = nullptr;
    const double* F = nullptr;  // inflow from the groundwater, [0] what left at the surface
    const double* dz = nullptr;
    const double* q = nullptr;
};
struct ExchangeInput {
    int L0 = 1, L1 = 1;    // groundwater layer before and after the water sub-step
    double H0 = 0, H1 = 0;  // table height before and after (m)
    double dt = 0;          // s
    double baseflow = 0;    // "baseflow" of the water sub-step (rate)
    double sumA = 0, sumB = 0;  // river inflow and outflow totals (m/s)
    bool groundwaterActive = false;
    bool imposedTable = false;  // an external table has been applied
};
// Water exchanged with the groundwater in the water sub-step (mm, positive into the groundwater);
// called after the new table height is known.
double GroundwaterExchange(const ExchangeColumn& c, const ExchangeInput& in);

// Water layer `layer` of the soil type holds above field capacity at water content theta (mm, 0 when
// it holds none).
double DrainableWater(const SoilTableEntry& soil, int layer, double theta);

// Pumpable water of the saturated zone (mm): what the layers from the groundwater layer to the last
// but one layer of the soil type hold above field capacity, theta[j] the water content of layer j;
// called after set-up, after every step and after an imposed table. Exactly what PumpGroundwater can
// take out of the same column.
double MaxPumping(const SoilTableEntry& soil, double gwLevel, const double* theta);

// One column under an imposed table height d (m; raised to the bottom of layer n when below it):
// theta, the groundwater level and distance follow it. Returns "Balance" (mm), the change of the
// column's water; called once per step before the sub-steps.
struct ImposedTableResult {
    double balance = 0;
    double imposed = 0;  // d, raised to the profile bottom when below it
};
ImposedTableResult ApplyImposedTable(const SoilTableEntry& soil, int n, const double* dz, const double* thetaSat,
                                     const double* hgeo, double* theta, double& gwLevel, double& gwDistance, double d);

}  // namespace teval::unsatzone
