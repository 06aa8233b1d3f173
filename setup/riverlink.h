#pragma once
// River links: the cells of one stretch of river, handled as a whole by one process.
#include <cstdint>
#include <vector>

struct RiverLinkCell {
    int32_t row = 0;
    int32_t column = 0;
    int32_t linkId = 0;       // "river_links" value of the cell, truncated
    int32_t cellProcess = 0;  // owner of the cell in "MPIRegions"
    int32_t linkProcess = 0;  // process that handles the cell's link
    double elevation = 0;
    int32_t position = 0;  // index of the cell within its link, from 0
};

class RiverLink {
public:
    RiverLink() = default;
    RiverLink(int32_t id, int32_t process) : linkId(id), linkProcess(process) {}
    virtual ~RiverLink() = default;

    virtual void SetCells(std::vector<RiverLinkCell> cells) {
        cells_ = std::move(cells);
        cellCount = static_cast<int32_t>(cells_.size());
    }
    virtual std::vector<RiverLinkCell>& GetCells() { return cells_; }
    virtual const RiverLinkCell& GetLastCell() const { return cells_.back(); }
    virtual void AddCell(const RiverLinkCell& cell) {
        cells_.push_back(cell);
        ++cellCount;
    }
    const std::vector<RiverLinkCell>& Cells() const { return cells_; }

    int32_t linkId = 0;
    int32_t linkProcess = 0;
    int32_t cellCount = 0;

private:
    std::vector<RiverLinkCell> cells_;  // from the highest to the lowest elevation
};
