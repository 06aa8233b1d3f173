#pragma once
// A grid rule: at each date of its list the grid file of the row replaces a registered grid. With
// splitting on, the new total snow storage is shared onto the liquid and solid storages by their
// ratio (the default liquid share where no solid snow is stored); with glacier weighting as well,
// the storages on glacier take the same total and the glacierized fraction of the cell decides
// which of the two parts keeps snow.
#include <string>

#include "routing/dataassimentity.h"

namespace teval::dataassim {

// The snow of one cell: liquid and solid storage, mm.
struct SnowPair {
    double liquid = 0, solid = 0;
};
// Shares the total onto a pair: by the pair's own ratio, or p percent liquid when it holds no solid
// snow.
SnowPair SplitTotal(SnowPair before, double total, double liquidPercent);

// The storages of a cell the split changes; the glacier ones are null without weighting.
struct SnowCell {
    double* liquid = nullptr;
    double* solid = nullptr;
    double* glacierTotal = nullptr;
    double* glacierLiquid = nullptr;
    double* glacierSolid = nullptr;
    double glacierFraction = 0;
};
// The split of a new total T onto a cell (a nodata total leaves every storage as it was).
void SplitCell(const SnowCell& cell, double total, double liquidPercent, double nodata);

}  // namespace teval::dataassim

class data_assimilation_grid_entity : public data_assimilation_entity {
public:
    // Reads the rule's block and opens its list; failures write their entry and throw the code.
    data_assimilation_grid_entity(data_assimilation& owner, const std::string& ruleText, const ModelDate& start);

    bool Assimilate(int minute, int hour, int day, int month, int year) override;

    const std::string& GridId() const { return gridId_; }
    int GridIndex() const { return gridIndex_; }
    bool Split() const { return split_; }
    bool Weighing() const { return weighing_; }
    double DefaultLiquidPercentage() const { return defaultLiquid_; }
    const std::string& RowFile() const { return rowFile_; }

private:
    bool ReadRow() override;
    int RequiredGrid(const std::string& name, int code, bool glacierText);
    // What the message of a missing grid adds when a sub-model switched off makes it ("" else).
    std::string MadeBySwitchedOff(const std::string& name) const;
    void SplitOwnCells();
    // A WARNING when the map just read has another geometry than the basin.
    void WarnOtherGeometry();

    std::string gridId_;
    int gridIndex_ = 0;
    double** grid_ = nullptr;
    std::string rowFile_;
    bool split_ = false, weighing_ = false;
    double defaultLiquid_ = 0;
    double** liquid_ = nullptr;
    double** solid_ = nullptr;
    double** glacierTotal_ = nullptr;
    double** glacierSolid_ = nullptr;
    double** glacierLiquid_ = nullptr;
    double** glacierized_ = nullptr;
};
