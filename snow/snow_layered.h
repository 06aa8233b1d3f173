#pragma once
// New snow into, and snow out of, the layered snow cover of the soil column, for one cell. The
// stacks hold levels 0..nsnow: level 1 the uppermost possible layer, level nsnow the one on the soil;
// level 0 of the solid stack is the cell total, level 0 of the liquid stack collects the liquid water
// of emptied layers.

class SoilTableEntry;

namespace teval::snow {

// a cell of the synchronisation after slides reads the top of its layer stack, some 20-50 ns (more
// where snow slid): a team pays from a few thousand cells
constexpr long long kParallelLayerCells = 2048;

struct LayeredSnowCell {
    int nsnow = 0;
    double* solid = nullptr;      // "SnowWaterEquivalentSolid", mm
    double* liquid = nullptr;     // "SnowWaterEquivalentLiquid", mm
    double* thickness = nullptr;  // "SnowLayerThickness", m
    double* density = nullptr;    // "SnowDensity", relative to water
    double* temperature = nullptr;  // "Temperature_Stack_Snow"; null without heat transfer
    double* upper = nullptr;      // "upperIndexSnow" of the cell
};

// Adds (amount >= 0) factor * amount mm of new snow from the uppermost layer in use (level nsnow for
// an empty pack) upwards, each layer up to its nominal thickness at its nominal density and level 1
// without limit; or removes (amount < 0) it from the top down. type is the first snow type.
void DistributeLayeredSnow(const SoilTableEntry& type, LayeredSnowCell& c, double factor, double amount, double Tair,
                           double tOffsetFreshSnow);

}  // namespace teval::snow

#include <string>

namespace teval::snow {

// The first layer 1 <= i < n holding snow above a layer without snow (solidLevel), and the first
// j < n holding water without snow (liquidLevel); 0 where there is none.
struct LayeredSnowFindings {
    int solidLevel = 0, liquidLevel = 0;
    bool Any() const { return solidLevel || liquidLevel; }
};
LayeredSnowFindings FindLayeredSnowGaps(const double* solid, const double* liquid, int n);
// The dump file's name without ".dmp".
std::string SnowDumpName(int rank, const LayeredSnowFindings& f, int row, int col, int year, int month, int day,
                         int hour);

}  // namespace teval::snow
