// Glacier records and their elevation bands: volume-area relation, band building and the
// distribution of an area change over the cells of the bands.
#include "snow/glacierrecord.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "framework/signals.h"

namespace teval::snow {

namespace {
constexpr int kDistributionPasses = 5;
}

void GlacierElevationBand::Clear() {
    shares_.clear();
    codes_.clear();
    flags_.clear();
    cellCount_ = 0;
}

void GlacierElevationBand::AddCell(double* share, double* code) {
    shares_.push_back(share);
    codes_.push_back(code);
    flags_.push_back(0);
    ++cellCount_;
}

long GlacierElevationBand::CountChangeableCells(double x) {
    if (x == 0) return 0;
    long n = 0;
    for (std::size_t i = 0; i < shares_.size(); ++i) {
        const double s = *shares_[i];
        const bool changeable = x > 0 ? s < 1 : s > 0;
        if (!changeable) flags_[i] = 1;
        if (flags_[i] == 0) ++n;
    }
    return n;
}

long GlacierElevationBand::UnflaggedCount() const {
    return static_cast<long>(std::count(flags_.begin(), flags_.end(), 0));
}

double GlacierElevationBand::Distribute(double u) {
    const long k = UnflaggedCount();
    double a = u * static_cast<double>(k);
    long kPass = k;
    double b = a;
    for (int pass = 0; pass < kDistributionPasses; ++pass) {
        const double c = kPass < 1 ? 0.0 : a / static_cast<double>(kPass);
        b = a;
        long full = 0;
        for (std::size_t i = 0; i < shares_.size(); ++i) {
            if (flags_[i] != 0 || *codes_[i] < 0) continue;
            double& s = *shares_[i];
            const double d = s + c;
            if (d < 0) {
                s = 0;
                *codes_[i] = -9999;
                b -= c - d;
            } else if (d > 1) {
                s = 1;
                b -= c - (d - 1);
            } else {
                s = d;
                ++full;
                b -= c;
            }
        }
        if (pass == kDistributionPasses - 1) {
            if (std::fabs(b) > kPlacedTolerance)
                std::cerr << "error: could not remove or add the required number of cells for the glacier\n";
            break;
        }
        if (std::fabs(b) <= kPlacedTolerance || std::fabs(a - b) <= kPlacedTolerance) break;
        a = b;
        kPass = full;
    }
    return b;
}

GlacierRecord::GlacierRecord(int c, int sub, const GlacierSettings& s)
    : code(c),
      cellSize(s.cellSize),
      vaScaling(s.vaScaling),
      vaExponent(s.vaExponent),
      numElevBands(s.numElevBands),
      extraWeightFactorBand0(s.extraWeightFactorBand0),
      subbasin(sub) {}

void GlacierRecord::AddCell(bool widen, double share, double elevation, double cellArea) {
    if (cellCount == 0) {
        lowestElevation = highestElevation = elevation;
    } else if (widen) {
        if (elevation > highestElevation)
            highestElevation = elevation;
        else if (elevation < lowestElevation)
            lowestElevation = elevation;
    }
    ++cellCount;
    area += share * cellArea / 1e6;
}

void GlacierRecord::ResetExtent() {
    cellCount = 0;
    area = 0;
    lowestElevation = 10000;
    highestElevation = -10000;
}

// Chen and Ohmura (1990): V = c * A^gamma, V in 10^6 m3, A in km2.
double GlacierRecord::MinimumVolume() const { return vaScaling * std::pow(kMinGlacierArea, vaExponent); }

void GlacierRecord::VolumeFromArea() {
    if (area <= 0.01) area = 0.01;
    volume = vaScaling * std::pow(area, vaExponent);
}

void GlacierRecord::AreaFromVolume() {
    const double vMin = MinimumVolume();
    if (volume == 0) {
        const double a = area > 0 ? area : kMinGlacierArea;
        volume = vaScaling * std::pow(a, vaExponent);
        oldArea = a;
        oldVolume = volume;
    }
    if (volume <= vMin) {
        volume = vMin;
        area = kMinGlacierArea;
    } else {
        area = std::pow(std::max(volume, 0.0) / vaScaling, 1.0 / vaExponent);
    }
}

void GlacierRecord::OldAreaFromOldVolume() {
    const double vMin = MinimumVolume();
    if (volume == 0) oldVolume = vaScaling * std::pow(std::max(oldArea, 0.0), vaExponent);
    if (oldVolume <= vMin) {
        oldVolume = vMin;
        oldArea = kMinGlacierArea;
    } else {
        oldArea = std::pow(std::max(oldVolume, 0.0) / vaScaling, 1.0 / vaExponent);
    }
}

void GlacierRecord::ComputeCellsToAdd() {
    cellsToAdd = (area - oldArea) * 1e6 / (cellSize * cellSize);
    remainingAmount = 0;
}

void GlacierRecord::ClearBands() {
    for (GlacierElevationBand& b : bands) b.Clear();
    assignedCells = 0;
}

void GlacierRecord::BuildBands() {
    bands.clear();
    const int n = std::max(numElevBands, 1);
    bands.reserve(static_cast<std::size_t>(n));
    const double width = (highestElevation - lowestElevation) / n;
    for (int i = 0; i < n; ++i) bands.emplace_back(lowestElevation + i * width, lowestElevation + (i + 1) * width);
}

bool GlacierRecord::AssignCellToBand(double* share, double* codeCell, double elevation) {
    const std::size_t n = bands.size();
    if (n == 0) return false;
    // the first band that takes the cell: band 0 everything at or below the lowest elevation, else the
    // band whose limits hold it, else the highest band everything at or above the highest elevation.
    // The limits never fall from band to band (lower of i + 1 is upper of i), so the band is searched,
    // not walked to: with many bands a walk costs every cell a pass over them.
    std::size_t i = 0;
    if (!(elevation <= lowestElevation)) {
        i = static_cast<std::size_t>(
            std::partition_point(bands.begin(), bands.end(),
                                 [elevation](const GlacierElevationBand& b) { return !(elevation < b.Upper()); }) -
            bands.begin());
        if (i == n || !bands[i].Contains(elevation)) {
            if (!(elevation >= highestElevation)) return false;
            i = n - 1;
        }
    }
    bands[i].AddCell(share, codeCell);
    ++assignedCells;
    return true;
}

long GlacierRecord::CountChangeableCells(double x) {
    long n = 0;
    for (GlacierElevationBand& b : bands) n += b.CountChangeableCells(x);
    return n;
}

double GlacierRecord::WeightSum(double x) {
    const double n = static_cast<double>(bands.size());
    double d = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const double c = static_cast<double>(bands[i].CountChangeableCells(x));
        d += (n - static_cast<double>(i)) * c;
        if (i == 0) d += n * extraWeightFactorBand0 * c;
    }
    return d;
}

double GlacierRecord::CellsPerWeightUnit(bool useX, double x) {
    const double amount = useX ? x : cellsToAdd;
    const double d = WeightSum(amount);
    return d > 0 ? amount / d : 0.0;
}

double GlacierRecord::DistributeOverBands(int k, double u) {
    remainingAmount = 0;
    if (bands.empty()) return 0;
    remainingAmount += bands[0].Distribute(u);
    for (int j = 0; j < extraWeightFactorBand0; ++j) {
        if (teval::StopRequested()) return remainingAmount;  // the weight may ask for billions
        remainingAmount += bands[0].Distribute(u);
    }
    for (int i = 1; i <= k && i < static_cast<int>(bands.size()); ++i) remainingAmount += bands[i].Distribute(u);
    return remainingAmount;
}

double GlacierRecord::DistributionCycle(double u) {
    // A band without a changeable cell places nothing and leaves exactly 0, and no distribution changes
    // which cells are flagged: the sweeps visit the bands that have one only, in the same order, so that
    // a cycle costs its distributions instead of n^2 / 2 band visits.
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (bands[i].UnflaggedCount() > 0) active.push_back(i);
    double rest = 0;
    std::size_t reached = 0;  // active bands below m
    // Many bands, or band 0's weight, make a cycle billions of distributions: a second termination
    // request ends it at the next one (the caller stops); a sweep without any is looked at now and then.
    for (std::size_t m = 1; m <= bands.size(); ++m) {
        if (m % 4096 == 0 && teval::StopRequested()) break;
        while (reached < active.size() && active[reached] < m) ++reached;
        remainingAmount = 0;
        for (std::size_t a = 0; a < reached; ++a) {
            GlacierElevationBand& b = bands[active[a]];
            const int times = active[a] == 0 ? 1 + std::max(extraWeightFactorBand0, 0) : 1;
            for (int j = 0; j < times; ++j) {
                if (teval::StopRequested()) return rest + remainingAmount;
                remainingAmount += b.Distribute(u);
            }
        }
        rest += remainingAmount;
    }
    return rest;
}

}  // namespace teval::snow
