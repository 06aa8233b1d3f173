#pragma once
// The settings a sub-model test hands its object: one process over a small basin held by the test.
#include <string>

#include "submodel/teilmod.h"

namespace testsupport {

// Messages, registry, zones and the one-window geometry of a rows x cols basin; the test sets the
// rest (control file, coordinates, directories, end date) itself.
inline void SetBasinSettings(SubModelSettings& s, diagnostics_stream* messages, GridRegistry* registry, int* zoneIndex,
                             ZoneRecord* zones, int zoneCount, RowExtent* extents, int rows, int cols, double cellsize,
                             double nodata = -9999) {
    s.Messages = messages;
    s.Registry = registry;
    s.ZoneIndex = zoneIndex;
    s.ZoneRecords = zones;
    s.ZoneCount = zoneCount;
    s.LargestZoneCode = zoneCount;
    s.RowExtents = extents;
    s.ncols = cols;
    s.nrows = rows;
    s.FirstRow = 1;
    s.LastRow = rows;
    s.cellsize = cellsize;
    s.nodata = nodata;
}

}  // namespace testsupport
