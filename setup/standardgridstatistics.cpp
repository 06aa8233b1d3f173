// Zonal statistics of the standard grids that name a statistic file.
#include <cmath>
#include <cstring>

#include "setup/defltuzr.h"

// Rebuilds the whole set: the old writers go first, then each registry entry with a StatFile gets
// its own records and writer. A ModelError from deleting the old set ends the call before anything
// new is made.
void defaultini::CreateStandardGridStatistics() {
    DeleteStandardGridStatistics();
    const bool minuteColumn = Output.TimeStep >= 1 && Output.TimeStep <= 59;
    // Entry 1 supplies the zone grid, so the search starts at 2. With DeclaredStandardGrids at 3
    // it visits entries 2 to 5.
    for (int index = 2; index <= DeclaredStandardGrids + 2; ++index) {
        GridRegistryEntry& e = (*Registry)[index];
        if (!e.StatFile) continue;
        e.StatZoneGrid = (*Registry)[1].Grid;
        e.StatZoneIndex = ZoneIndex.data();
        StandardStatistic s;
        s.index = index;
        // One record more than ZoneCount, so that the indices 0 to ZoneCount are all valid.
        // Records beyond the end of a shorter ZoneRecords stay value-initialised.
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
        // The writer and the registry entry already hold pointers into s. Moving s hands over the
        // records' buffer and the writer itself, so those pointers stay valid; a copy of the
        // records would break them.
        Statistics.push_back(std::move(s));
    }
}

void defaultini::ResetStandardGridStatistics() {
    for (auto& s : Statistics) s.writer->BeginStep();
}

// Packs the used cells of all rows one after another: extents 3..5 and 2..3 fill positions 0 to 2
// and 3 to 4. Up to the first differing row nothing is copied, as those cells are equal; from that
// row on everything is overwritten.
bool defaultini::SameCellsAsLastStep(StandardStatistic& s, double** zone, double** grid) const {
    // compares bits, so that a changed sign of zero or a NaN counts as a change; keeps the cells
    bool same = s.lastKept;
    std::size_t k = 0;
    for (int r = 1; r <= nrows; ++r) {
        const int first = RowExtents[r].first, last = RowExtents[r].last;
        // A negative length would turn into a huge std::size_t below.
        if (last < first) continue;
        const std::size_t n = static_cast<std::size_t>(last - first + 1);
        if (s.lastZones.size() < k + n || (MPIRegions && s.lastRegions.size() < k + n)) {
            same = false;
            s.lastZones.resize(k + n);
            s.lastValues.resize(k + n);
            s.lastRegions.resize(MPIRegions ? k + n : 0);
        }
        const std::size_t bytes = n * sizeof(double);
        if (same && (std::memcmp(&s.lastZones[k], &zone[r][first], bytes) != 0 ||
                     std::memcmp(&s.lastValues[k], &grid[r][first], bytes) != 0 ||
                     (MPIRegions && std::memcmp(&s.lastRegions[k], &MPIRegions[r][first], bytes) != 0)))
            same = false;
        if (!same) {
            std::memcpy(&s.lastZones[k], &zone[r][first], bytes);
            std::memcpy(&s.lastValues[k], &grid[r][first], bytes);
            if (MPIRegions) std::memcpy(&s.lastRegions[k], &MPIRegions[r][first], bytes);
        }
        k += n;
    }
    // Fewer cells than last time can match in all their rows. If 10 were kept and 8 match now, the
    // surplus is cut off and the step counts as changed.
    if (s.lastZones.size() != k || s.lastRegions.size() != (MPIRegions ? k : 0)) {
        s.lastZones.resize(k);
        s.lastValues.resize(k);
        s.lastRegions.resize(MPIRegions ? k : 0);
        same = false;
    }
    return same;
}

void defaultini::AccumulateStandardGridStatistics() {
    double** zone = (*Registry)[1].Grid;
    const int codes = static_cast<int>(ZoneIndex.size());
    for (auto& s : Statistics) {
        double** grid = (*Registry)[s.index].Grid;
        if (!grid) continue;
        if (SameCellsAsLastStep(s, zone, grid)) {
            // Unchanged cells give the same sums, so the stored ones replace the pass over the
            // grid.
            s.writer->RestoreStepSums(s.lastSums);
            continue;
        }
        for (int r = 1; r <= nrows; ++r) {
            for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) {
                const double z = zone[r][c];
                // a cell without a value would drag its zone's mean towards nodata
                if (z == nodata || grid[r][c] == nodata) continue;
                // process 0 holds whole grids: it counts only its own cells, as every process does
                if (MPIRegions && MPIRegions[r][c] != Rank) continue;
                // Rounds to the nearest code: 2.5 gives 3 and -0.4 gives 0, while -0.6 gives -1
                // and is skipped. The range is tested on the double, before the cast to an index.
                const double code = std::floor(z + 0.5);
                if (code < 0 || code >= codes) continue;
                s.writer->AddValue(r, c, ZoneIndex[static_cast<std::size_t>(code)], grid[r][c], 1.0);
            }
        }
        s.lastSums = s.writer->StepSums();
        // Set only once lastSums belongs to the kept cells, since SameCellsAsLastStep may report
        // equality from then on.
        s.lastKept = true;
    }
}

void defaultini::WriteStandardGridStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    // EndStep takes the date from the year down, the reverse of this method's parameters.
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
        // The entries point into the records and writers that Statistics.clear() frees, so they
        // are reset first.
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
