#pragma once
// The ranking of a zone grid shared by the set-up's zones and the soil models' own zone grid:
// the codes met, sorted, and the cells and weights counted per zone.
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/zonerecord.h"

struct ZoneScanTexts {
    std::string badCode;    // a code outside 0..32767 (3)
    std::string tooMany;    // more than 16000 codes (4)
    std::string allNodata;  // no valid cell, or a total weight not above 0 (7)
    double record0Code = 0;
};

struct ZoneScanResult {
    std::vector<ZoneRecord> records;  // 0..count: record k the zone of rank k, ranks by ascending code
    std::vector<int> index;           // code -> rank (0: no such zone), largest + 1 entries
    int count = 0;
    int largest = 0;
};

// Scans rows 1..rows within their extents; cells equal to nodata belong to no zone. A cell's code
// is floor(v + 0.5) in the scan and in the count alike. Weights are the weight grid's values (1
// without one); record 0 gets the total area cellsize^2 * total weight / 10^6. Failures throw
// their code after the FATAL entry with the given text.
ZoneScanResult ScanSortCount(diagnostics_stream* ds, double* const* zone, double* const* weight, int rows,
                             const RowExtent* extents, double nodata, double cellsize, const ZoneScanTexts& texts);

namespace zonescan {
constexpr int kMaxCode = 32767;
constexpr int kMaxCodes = 16000;
}  // namespace zonescan
