#pragma once
// The settings of a square basin of n x n cells in one subbasin, as the sub-model benchmarks hand it
// to the sub-model they time.
#include "submodel/teilmod.h"

inline void SquareOneZoneSettings(SubModelSettings& s, GridRegistry* registry, const int* zoneIndex,
                                  ZoneRecord* zones, const RowExtent* extents, int n, double cellsize) {
    s.Registry = registry;
    s.ZoneIndex = zoneIndex;
    s.ZoneRecords = zones;
    s.ZoneCount = 1;
    s.LargestZoneCode = 1;
    s.RowExtents = extents;
    s.ncols = s.nrows = n;
    s.FirstRow = 1;
    s.LastRow = n;
    s.cellsize = cellsize;
    s.nodata = -9999;
    s.MessageInterval = 0;
}
