#pragma once
// The list of dynamic glaciers and the whole-grid work on it: building the list from the grids,
// rescanning it, assigning cells to elevation bands, growing glaciers into neighbouring cells, the
// yearly area change and the spreading of the mass balance of lost glacier area. Runs on whole grids
// (process 0) in the calling thread.
#include <map>
#include <string>
#include <vector>

#include "snow/glacierrecord.h"

class diagnostics_stream;

namespace teval::snow {

// Whole grids [1..nrows][1..ncols] the glacier list works on; the list keeps references into share
// and codes until they change.
struct GlacierGrids {
    int nrows = 0, ncols = 0;
    double nodata = -9999;
    double** zone = nullptr;       // subbasin code, nodata outside
    double** share = nullptr;      // glacier share g
    double** codes = nullptr;      // glacier code
    double** sharesOld = nullptr;  // share and code before the latest change
    double** codesOld = nullptr;
    double** elevation = nullptr;
    double** firnTotal = nullptr;
    double*** firn = nullptr;  // levels 0 (total) .. firnLevels
    int firnLevels = 0;
    double** massBalance = nullptr;
    double** oldMassBalance = nullptr;
};

// Mass balance (mm w.e.) to ice volume: density ratio of ice to water (Huss 2013, 850 kg/m3).
constexpr double kIceDensityRatio = 0.85;
constexpr int kGlacierPasses = 31;

class GlacierList {
public:
    GlacierList(const GlacierSettings& s, double relSizeNewGlacier, bool dynamic, diagnostics_stream* log)
        : settings_(s), relSizeNewGlacier_(relSizeNewGlacier), dynamic_(dynamic), log_(log) {}

    // One record per code above 0; a code in two subbasins ends with code 84.
    void Build(const GlacierGrids& g);
    // Volumes from areas, reference areas from reference volumes, bands, band assignment.
    void SetUp(const GlacierGrids& g);
    void Update(const GlacierGrids& g, int code, bool widen);
    void AssignCellsToBands(const GlacierGrids& g, int code);
    void GrowIntoNeighbours(const GlacierGrids& g, int code);
    // The yearly area change of every glacier.
    void Balance(const GlacierGrids& g);
    void SpreadLostMassBalance(const GlacierGrids& g, int code);

    std::vector<GlacierRecord>& Records() { return records_; }
    const std::vector<GlacierRecord>& Records() const { return records_; }
    GlacierRecord* Find(int code);
    void Clear() {
        records_.clear();
        index_.clear();
    }

private:
    GlacierRecord& Append(int code, int subbasin);
    double CellArea() const { return settings_.cellSize * settings_.cellSize; }
    void VolumeCorrection(GlacierRecord& rec, double share);
    void Rebuild(const GlacierGrids& g, std::size_t k, double rest);
    void Log(const std::string& text);

    GlacierSettings settings_;
    double relSizeNewGlacier_;
    bool dynamic_;
    diagnostics_stream* log_;
    std::vector<GlacierRecord> records_;
    std::map<int, std::size_t> index_;
};

}  // namespace teval::snow
