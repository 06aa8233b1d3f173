#pragma once
// One glacier of the dynamic glacier model and its elevation bands. A band refers to grid cells it
// does not own (their glacier share and code); the references stay valid until the grids change.
#include <string>
#include <vector>

namespace teval::snow {

// Minimum glacier area (km2) of the volume-area relation and the cutoff below which a cell counts as
// placed.
constexpr double kMinGlacierArea = 0.0543;
constexpr double kPlacedTolerance = 1e-5;

class GlacierElevationBand {
public:
    GlacierElevationBand(double lower, double upper) : lower_(lower), upper_(upper), width_(upper - lower) {}

    double Lower() const { return lower_; }
    double Upper() const { return upper_; }
    double Width() const { return width_; }
    long CellCount() const { return cellCount_; }
    bool Contains(double elevation) const { return lower_ <= elevation && elevation < upper_; }
    void Clear();
    void AddCell(double* share, double* code);
    // Cells that can still move in direction x (> 0 growth: share below 1, < 0 shrinking: share above
    // 0); the others are flagged unchangeable for good (until Clear). x = 0 counts nothing.
    long CountChangeableCells(double x);
    // Cells not flagged unchangeable.
    long UnflaggedCount() const;
    // Places u per unchangeable-flag-free cell in at most 5 passes; returns what is left unplaced.
    // A cell pushed below share 0 leaves the glacier (code -9999).
    double Distribute(double u);
    int Flag(std::size_t i) const { return flags_[i]; }
    const std::vector<double*>& Shares() const { return shares_; }

private:
    double lower_, upper_, width_;
    long cellCount_ = 0;
    std::vector<double*> shares_, codes_;
    std::vector<int> flags_;
};

struct GlacierSettings {
    double cellSize = 100;  // m
    double vaScaling = 28.5, vaExponent = 1.36;
    int numElevBands = 1, extraWeightFactorBand0 = 0;
};

class GlacierRecord {
public:
    GlacierRecord(int code, int subbasin, const GlacierSettings& s);

    int code = 0;
    double cellSize = 100;
    long cellCount = 0;
    double area = 0, volume = 0, oldArea = 0, oldVolume = 0;  // km2 and 10^6 m3
    double vaScaling = 28.5, vaExponent = 1.36;
    double lowestElevation = 10000, highestElevation = -10000;
    int numElevBands = 1;
    double cellsToAdd = 0, remainingAmount = 0;
    long assignedCells = 0;
    int extraWeightFactorBand0 = 0;
    int subbasin = 0;
    double lostAreaMassBalance = 0, oldShareSum = 0, shareSum = 0, meanLostAreaMassBalance = 0;
    std::vector<GlacierElevationBand> bands;  // lowest first

    // cellArea in m2; the first cell sets the elevation range, later ones widen it only with widen
    void AddCell(bool widen, double share, double elevation, double cellArea);
    void ResetExtent();  // cell count, area and the elevation range as before the first cell
    double MinimumVolume() const;
    void VolumeFromArea();
    void AreaFromVolume();
    void OldAreaFromOldVolume();
    void ComputeCellsToAdd();
    void ClearBands();
    void BuildBands();
    void DeleteBands() { bands.clear(); }
    bool AssignCellToBand(double* share, double* code, double elevation);
    long CountChangeableCells(double x);
    // Weight sum D of one distribution cycle (n - i distributions of band i, band 0 w more).
    double WeightSum(double x);
    double CellsPerWeightUnit(bool useX, double x);
    // One sweep over bands 0..k, band 0 1 + extraWeightFactorBand0 times; what was left unplaced. A
    // second termination request ends it early (the caller stops the run).
    double DistributeOverBands(int k, double u);
    // One cycle: sweeps over bands 0..m-1 for m = 1..n; the sum of what was left unplaced. A second
    // termination request ends it early (the caller stops the run).
    double DistributionCycle(double u);
};

}  // namespace teval::snow
