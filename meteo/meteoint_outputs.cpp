// What a meteorological input hands to the framework's grid files and statistics tables.
#include "framework/errors.h"
#include "meteo/meteoint.h"

void meteointerpol::ReadScenarioGrid(int month) {
    const int m = ((month - 1) % 12 + 12) % 12 + 1;
    const std::string& file = Section.ScenarioGridFiles[static_cast<std::size_t>(m)];
    double** grid = nullptr;
    ReadGridFile(file, grid, 0, 1, 0, 0.0, 0, 1, 0, 0);  // a new grid, kept whole, no log
    // the grid of the month before is replaced in its registry entry
    if (ScenarioGrid) {
        ReleaseGridEntry(ScenarioIndex);
        FreeMatrix(ScenarioGrid, ScenarioFirstRow, ScenarioLastRow, 1, ncols, nrows);
    }
    ScenarioGrid = grid;
    // process 0 holds the whole grid, every other process the rows of its window
    ScenarioFirstRow = Rank == 0 || ProcessCount <= 1 ? 1 : FirstRow;
    ScenarioLastRow = Rank == 0 || ProcessCount <= 1 ? nrows : LastRow;
    if (ScenarioIndex <= 0) ScenarioIndex = FindFreeGridIndex();
    RegisterGrid(ScenarioIndex, file, ScenarioGrid, nullptr, 0, "scenariogrid_" + ModuleName, 0, ScenarioFirstRow,
                 ScenarioLastRow);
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

void meteointerpol::WriteResultGrid() { WriteGridEntry(ResultIndex, 1, false); }
