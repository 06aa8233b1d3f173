#pragma once
// Dump mode of the cell solver: the copy of a column taken at the start of every water sub-step,
// the range tests after the sub-step, the binary ".dmp" record and its readable ".dmp_asc"
// companion, and the repair of out-of-range values.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace teval::unsatzone {

// The column arrays of a record, in file order.
enum DumpArray {
    kDumpA, kDumpB, kDumpPsiOld, kDumpThetaOld, kDumpThetaNew, kDumpHh, kDumpHgeo, kDumpQ, kDumpI, kDumpThetaSat,
    kDumpDz, kDumpThetaBal, kDumpThetaRes, kDumpTheta, kDumpArrays
};
// The heat arrays of a record, in file order: unfrozen fraction, temperature, conductivity, latent
// term, heat capacity, heat flux, working temperatures.
enum DumpHeatArray { kHeatSE, kHeatT, kHeatLambda, kHeatDfu, kHeatC, kHeatQ, kHeatTw, kHeatArrays };
// The snow stacks of a record, in file order: solid, liquid, density, thickness.
enum DumpSnowStack { kDumpSnowSolid, kDumpSnowLiquid, kDumpSnowDensity, kDumpSnowThickness, kDumpSnowStacks };

constexpr double kAbsentLevel = -9998.9;  // values at or below mark absent snow layers
constexpr int kCloseAfterDumpCode = 199;  // the run stops after a dump

// What the range tests found; a level counts only with its flag.
struct DumpFindings {
    bool dgw = false, theta = false, thetasnow = false, heat = false;
    int thetaLevel = 0, thetasnowLevel = 0, heatLevel = 0;
    bool Any() const { return dgw || theta || thetasnow || heat; }
};

// The column as the tests and the repair see it after the sub-step. Arrays address level 0 and are
// valid over -nsnow .. n + 1. from: the index above the uppermost snow level holding snow, 0 when none
// does; index 0 is then the soil surface, whose values the tests read as those of an absent level.
struct DumpCheckColumn {
    int n = 0, nsnow = 0, from = 0;
    double* theta = nullptr;
    const double* thetaSat = nullptr;
    double* T = nullptr;             // null without heat transfer
    const double* Tsaved = nullptr;  // temperatures at the start of the sub-step
    double surface = 0;              // n-factor x surface temperature of the heat transfer
    double lower = 0;                // "T_Lower_Boundary_Condition": the neighbour below level n
};

// The tests of one water sub-step: the baseflow rate, water contents, snow layers, temperatures.
DumpFindings TestDumpCell(double baseflow, const DumpCheckColumn& c);
// Sets what the tests found back into range (snow layers excepted).
void RepairDumpCell(const DumpFindings& f, double& baseflow, DumpCheckColumn& c);
// The base name of the files of a dump (without ending).
std::string DumpBaseName(int rank, const DumpFindings& f, int row, int col, int substep, int year, int month,
                         int day, int hour);

// The values of the start of a water sub-step the record copies.
struct DumpStart {
    int substep = 1;  // of the call, 1 ..
    std::array<const double*, kDumpArrays> arrays{};
    // with heat transfer
    std::array<const double*, kHeatArrays> heat{};
    double heatStep = 0, heatSubsteps = 0, airTemperature = 0, surfaceTemperature = 0;
    int heatPerWater = 0;
    // with layered snow: the cell's levels 0 .. nsnow and "upperIndexSnow", "snowstorage_solid",
    // "snowstorage_liquid", "snow_storage_total"
    std::array<const double*, kDumpSnowStacks> snow{};
    std::array<double, 4> snowValues{};
    double baseflow = 0;
    const std::vector<double**>* transpiration = nullptr;  // "real_transpiration" 0 .. L, null entries 0
    int row = 0, col = 0;
    int soilType = 0;
    double waterSubsteps = 0, dt = 0;
    int from = 0;
};

struct RichardsVectors;
// A start copy of the solver's vectors; the caller adds baseflow, transpiration, heat and snow.
DumpStart DumpStartOf(const RichardsVectors& v, int substep, int row, int col, int soilType, int waterSubsteps,
                      double dt, int from);

// The current heat and snow values beside the saved ones, when the files are written.
struct DumpNow {
    std::array<const double*, kHeatArrays> heat{};
    std::array<const double*, kDumpSnowStacks> snow{};
    double surfaceTemperature = 0;
};

// The per-row work of dump mode: the record of the cell's current water sub-step and what the
// preceding one of the same cell left.
class CellDump {
public:
    struct Date {
        int hour = 0, day = 0, month = 0, year = 0;
    };
    CellDump(int n, int nsnow, int landuseLayers, bool heat, bool snow, Date date);

    // A new cell: nothing of a preceding water sub-step.
    void StartCell();
    // The copy at the start of a water sub-step; the iteration arrays, root layers, mean suction and
    // input rate come from the preceding water sub-step of the cell, 0 in its first one.
    void Save(const DumpStart& s);
    // What the next water sub-step's copy takes from this one.
    void AfterSubstep(int rootLayers, double meanSuction, double inputRate);

    // The ".dmp" bytes: the record with the land-use codes 1..L and the surface temperature of now.
    std::string Bytes(const double* landuse, double surfaceTemperature) const;
    // The ".dmp_asc" text with the current values beside the saved ones. Current arrays as in
    // DumpStart (theta the solver's, heat the heat transfer's, snow the cell's stack levels).
    std::string AscText(const double* theta, const DumpNow& now) const;
    // Saved column array a at level 0 (valid -nsnow .. n).
    const double* Saved(DumpArray a) const;
    const double* SavedHeat(DumpHeatArray a) const;
    int Substep() const { return substep_; }
    const Date& DateOf() const { return date_; }
    bool Heat() const { return heat_; }
    bool Snow() const { return snow_; }

private:
    int n_, nsnow_, L_;
    bool heat_, snow_;
    Date date_;
    std::size_t len_;  // nsnow + n + 1
    std::vector<double> columns_, heatColumns_, snowLevels_, transpiration_;
    std::array<double, 4> snowValues_{};
    double heatStep_ = 0, heatSubsteps_ = 0, airTemperature_ = 0, surfaceTemperature_ = 0;
    int heatPerWater_ = 0;
    double baseflow_ = 0, waterSubsteps_ = 0, dt_ = 0;
    int soilType_ = 0, from_ = 0, substep_ = 0;
    // of the record, and left by the preceding water sub-step
    int rootLayers_ = 0;
    double meanSuction_ = 0, inputRate_ = 0;
    int prevRootLayers_ = 0;
    double prevMeanSuction_ = 0, prevInputRate_ = 0;
};

}  // namespace teval::unsatzone
