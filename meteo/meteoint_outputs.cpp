// What a meteorological input hands to the framework's grid files and statistics tables.
#include "framework/errors.h"
#include "meteo/meteoint.h"

void meteointerpol::ReadScenarioGrid(int month) {
    // completed with the grid reader: the scenario grid of the month, whole grid kept, registered
    // at a free entry under "scenariogrid_<name>" with write code 0
    ThrowFatal(msg, "scenario grids (scenario method 5 or 6) cannot be read yet: month " + std::to_string(month) +
                        " of " + ModuleName, 22);
}

void meteointerpol::CreateStatistics() {
    int status = 0;
    const bool minuteColumn = !StationFiles.empty() && StationFiles[0].MinuteColumn;
    Statistics = std::make_unique<zonalstatistic>(status, msg, RelCellArea, nrows, ncols, ZoneRecords, ZoneCount,
                                                  Section.StatisticCode, 3, Section.StatisticFile, OutputDirectory,
                                                  OutputList, minuteColumn);
    if (status != 0)
        ThrowFatal(msg, "error creating the statistics table " + Section.StatisticFile + " of " + ModuleName, status);
    Statistics->WriteHeader(ModuleName, Description, StatisticLinks, StatisticLinkCount);
}

void meteointerpol::ReleaseStatistics() {
    if (!Statistics) return;
    std::unique_ptr<zonalstatistic> writer = std::move(Statistics);
    writer->Release();
}

void meteointerpol::FlushStatistics() {
    if (Statistics) Statistics->FlushLines();
}

void meteointerpol::WriteResultGrid() {}
