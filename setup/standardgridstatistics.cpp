// Zonal statistics of the standard grids that name a statistic file.
#include <cmath>

#include "setup/defltuzr.h"

void defaultini::CreateStandardGridStatistics() {
    DeleteStandardGridStatistics();
    const bool minuteColumn = Output.TimeStep >= 1 && Output.TimeStep <= 59;
    for (int index = 2; index <= DeclaredStandardGrids + 2; ++index) {
        GridRegistryEntry& e = (*Registry)[index];
        if (!e.StatFile) continue;
        e.StatZoneGrid = (*Registry)[1].Grid;
        e.StatZoneIndex = ZoneIndex.data();
        StandardStatistic s;
        s.index = index;
        s.records.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
        for (int k = 0; k <= ZoneCount && k < static_cast<int>(ZoneRecords.size()); ++k) {
            s.records[k].zonenwert = ZoneRecords[k].zonenwert;
            s.records[k].rel = ZoneRecords[k].rel;
            s.records[k].RelCellSum = ZoneRecords[k].RelCellSum;
        }
        int failed = 0;
        s.writer = std::make_unique<zonalstatistic>(failed, msg, RelCellArea, nrows, ncols, s.records.data(), ZoneCount,
                                                    e.StatCode, 5, *e.StatFile, OutputDirectory, std::vector<int>{},
                                                    minuteColumn);
        if (failed)
            ThrowFatal(msg,
                       "the zonal statistic " + *e.StatFile + " of the standard grid " + e.Name.value_or("") +
                           " cannot be created",
                       failed);
        s.writer->WriteHeader(e.Name.value_or(""), "(default)", Links, LinkCount);
        e.ZoneRecords = s.records.data();
        e.ZoneStatistic = s.writer.get();
        Statistics.push_back(std::move(s));
    }
}

void defaultini::ResetStandardGridStatistics() {
    for (auto& s : Statistics) s.writer->BeginStep();
}

void defaultini::AccumulateStandardGridStatistics() {
    double** zone = (*Registry)[1].Grid;
    const int codes = static_cast<int>(ZoneIndex.size());
    for (auto& s : Statistics) {
        double** grid = (*Registry)[s.index].Grid;
        if (!grid) continue;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) {
                const double z = zone[r][c];
                // a cell without a value would drag its zone's mean towards nodata
                if (z == nodata || grid[r][c] == nodata) continue;
                // process 0 holds whole grids: it counts only its own cells, as every process does
                if (MPIRegions && MPIRegions[r][c] != Rank) continue;
                const double code = std::floor(z + 0.5);
                if (code < 0 || code >= codes) continue;
                s.writer->AddValue(r, c, ZoneIndex[static_cast<std::size_t>(code)], grid[r][c], 1.0);
            }
        }
    }
}

void defaultini::WriteStandardGridStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    for (auto& s : Statistics) s.writer->EndStep(year, month, day, hour, minute, 1);
}

void defaultini::FlushStandardGridStatistics() {
    for (auto& s : Statistics) s.writer->FlushLines();
}

void defaultini::DeleteStandardGridStatistics() {
    // every writer is released even when an earlier one cannot write its last lines; the first
    // failure is passed on afterwards (its FATAL entry is written)
    int failure = 0;
    for (auto& s : Statistics) {
        try {
            s.writer->Release();
        } catch (const ModelError& e) {
            if (failure == 0) failure = e.code();
        }
        if (Registry) {
            GridRegistryEntry& e = (*Registry)[s.index];
            e.ZoneStatistic = nullptr;
            e.ZoneRecords = nullptr;
            e.StatZoneGrid = nullptr;
            e.StatZoneIndex = nullptr;
        }
    }
    Statistics.clear();
    if (failure != 0) throw ModelError(failure);
}
