#pragma once
// Point output: time series of grid (or stack) values at chosen map coordinates, one tab-separated
// file per file block of the optional section "[special_output]". Fluxes can be summed over the
// sub-steps of a step; lines are buffered and appended when a buffer is full, on request and at
// the end.
#include <memory>
#include <vector>

#include "submodel/specialoutputfile.h"
#include "submodel/teilmod.h"

class SpecialOutputClass : public teilmodellklasse {
public:
    // status: 0, or the code of the failure (104 for a missing key or block).
    SpecialOutputClass(const SubModelSettings& settings, int& status, int subSteps);
    ~SpecialOutputClass() override;

    void RecordStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year, int flag, int k);
    // Writes every file that holds buffered lines.
    void FlushFiles();
    // Writes what is buffered and frees every file, then the framework clean-up.
    void DeleteModule() override;

    int FileCount() const { return static_cast<int>(files_.size()); }
    const SpecialOutputFile& File(int i) const { return *files_.at(static_cast<std::size_t>(i)); }

    // ---- what the files take from their owner --------------------------------------------
    int DriverSubSteps() const { return driverSubSteps_; }
    // Point files carry a minute column when the step is shorter than an hour.
    bool MinuteColumn() const { return timestep > 0 && timestep < 60; }
    SpecialOutputEntity::Geometry ModelGeometry() const;
    int OwnRank() const { return Rank; }
    int OwnFirstRow() const { return FirstRow; }
    int OwnLastRow() const { return LastRow; }
    double** Regions() const { return MPIRegions; }
    diagnostics_stream* Messages() const { return msg; }
    // Routing-only mode computes none of the grids point output reads but those of the set-up.
    bool RoutingOnlyMode() const { return routingOnly; }

private:
    void ReadSection();
    // The text of file block `number` of count, from its opening line to the line that closes it.
    std::string ReadFileBlock(int number, int count);

    std::vector<std::unique_ptr<SpecialOutputFile>> files_;
    int driverSubSteps_ = 1;
};
