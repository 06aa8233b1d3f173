// Standard grids declared periodic are re-read during the run from files named by the date; a
// non-persistent replacement gives way to the regular grid after a number of steps.
#include <cstdio>

#include "setup/defltuzr.h"

namespace {

// The date value whose restart marks a new unit; -1 for a unit word without a known letter.
int64_t WatchedValue(const std::string& unit, int64_t hour, int64_t day, int64_t month) {
    // the letters are searched in the word: "MONTH" counts like "H"
    if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos) return hour;
    if (unit.find('M') != std::string::npos) return day;
    if (unit.find('Y') != std::string::npos) return month;
    return -1;
}

}  // namespace

std::string defaultini::PeriodicFileName(const std::string& file, int64_t hour, int64_t day, int64_t month,
                                         int64_t year) {
    char date[64];
    std::snprintf(date, sizeof date, "_%04lld%02lld%02lld%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour));
    return file + date;
}

void defaultini::ReadPeriodicGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    (void)minute;
    if (!Registry) return;
    for (int index = 3; index <= StandardGridCount + 2 && index < kRegistryFull; ++index) {
        GridRegistryEntry& e = (*Registry)[index];
        if (e.PeriodInterval <= 0 || !e.Grid) continue;
        const int64_t v = WatchedValue(e.PeriodUnit.value_or(std::string()), hour, day, month);
        if (v >= 0) {
            if (v > e.PeriodLastUnit[0]) {
                ++e.PeriodSecondCount;
            } else if (v < e.PeriodLastUnit[0]) {
                ++e.PeriodCount;
                e.PeriodSecondCount = 1;
            }
            e.PeriodLastUnit[0] = static_cast<int>(v);
        }
        if (e.PeriodCount == e.PeriodInterval && e.PeriodSecondCount == e.PeriodSecond) {
            e.PeriodFileName = PeriodicFileName(e.FileName.value_or(std::string()), hour, day, month, year);
            ReadGridFile(*e.PeriodFileName, e.Grid, e.FillCode, 0, 1, e.DefaultValue, 1, 1, 0, 1);
            // the sub-models read table[(int) value]: a new code map is checked and replaced as at set-up
            CheckRereadCodes(index);
            if (IsLanduseLayerSource(index)) RebuildLanduseLayers();
            ExchangeHalo(index, e.Grid);
            e.PeriodSecondCount = 0;
            e.PeriodCount = 0;
            if (!e.Persistent) {
                e.ReplacementSteps[1] = 0;
                e.ReplacementActive = 1;
            }
        } else if (e.ReplacementActive) {
            ++e.ReplacementSteps[1];
            if (e.ReplacementSteps[1] == e.ReplacementSteps[0]) {
                if (e.BackupGrid)
                    for (int r = FirstRow; r <= LastRow; ++r)
                        for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c)
                            e.Grid[r][c] = e.BackupGrid[r][c];
                if (IsLanduseLayerSource(index)) RebuildLanduseLayers();
                ExchangeHalo(index, e.Grid);
                e.ReplacementActive = 0;
            }
        }
    }
}

bool defaultini::IsLanduseLayerSource(int index) const {
    const GridRegistryEntry& e = (*Registry)[index];
    return e.Name && *e.Name == "landuse" && LanduseLayers.size() > 1 && LanduseLayers[0] == e.Grid &&
           !MultiLayerTable.empty();
}
