// The zones of a soil model's own zone grid, ranked as the set-up ranks the general zone grid.
#include "submodel/teilmod.h"
#include "framework/parallel.h"
#include "setup/zonescan.h"

namespace par = teval::parallel;

// All processes have to call this, since the broadcasts below need every one of them. Rank 0 alone
// scans the grid and fills the tables; zoneGridOut is set by each process from its own registry
// and is not sent.
void teilmodellklasse::RankZones(double**& zoneGridOut, std::vector<ZoneRecord>& records, std::vector<int>& codeTable,
                                 int& zoneCount, int& largestCode) {
    const int index = GetGridIndex("zonegrid_soilmodel");
    zoneGridOut = (*Registry)[index].Grid;
    if (Rank == 0) {
        const std::string file = (*Registry)[index].FileName.value_or(std::string());
        if (msg) *msg << "ranking zones from " << file << " for " << sectionName << "[end-entry]";
        ZoneScanTexts texts;
        texts.badCode = "wrong zone index in " + file + "!\n Zones have to range from 0 to " +
                        std::to_string(zonescan::kMaxCode) + "!";
        texts.tooMany = "too much zones in " + file + ", (max. " + std::to_string(zonescan::kMaxCodes) + "!)";
        texts.allNodata = "all cells in " + file + " are NODATA!";
        texts.record0Code = 1;
        // The cell area grid is optional; without it the scan gets a null pointer.
        const int rel = FindGridIndex("RelCellArea");
        ZoneScanResult z = ScanSortCount(msg, zoneGridOut, rel > 0 ? (*Registry)[rel].Grid : nullptr, nrows, RowExtents,
                                         nodata, cellsize, texts);
        // The limit is checked before the results are moved out, so the caller's tables are still
        // unchanged when this fails.
        if (z.count > kMaxSoilModelZones)
            ThrowFatal(msg,
                       "too much subbasins (" + std::to_string(z.count) + ") in " + sectionName + " (max. " +
                           std::to_string(kMaxSoilModelZones) + "). Ende!",
                       4);
        records = std::move(z.records);
        codeTable = std::move(z.index);
        zoneCount = z.count;
        largestCode = z.largest;
    }
    // The two numbers go first because the other processes size their tables by them: 3 zones with
    // largest code 7 need 4 records and 8 code entries.
    if (ProcessCount > 1) {
        int counts[2] = {zoneCount, largestCode};
        par::BroadcastInts(counts, 2);
        zoneCount = counts[0];
        largestCode = counts[1];
        if (Rank != 0) {
            records.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
            codeTable.assign(static_cast<std::size_t>(largestCode) + 1, 0);
        }
        // The code table is indexed by the zone code itself, hence largestCode + 1 entries. The
        // records follow as raw bytes, so ZoneRecord must stay free of pointers and owning
        // members.
        par::BroadcastInts(codeTable.data(), largestCode + 1);
        par::BroadcastBytes(records.data(), records.size() * sizeof(ZoneRecord));
    }
}
