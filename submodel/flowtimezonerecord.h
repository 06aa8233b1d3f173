#pragma once
// One flow-time zone of a subbasin's runoff queue (direct runoff or interflow, water or one tracer).
// Same five doubles as ZoneRecord, so the queues reduce over processes as 5 contiguous doubles.
#include "framework/zonerecord.h"

struct FlowTimeZoneRecord {
    double n = 0;           // contributions: cells' non-glacier fractions (water) or runoff times fraction
    double sx = 0;          // accumulated runoff or tracer quantity
    double zonenwert = 0;   // zone number 1..maxzeit
    double rel = 0;         // the zone's share of the subbasin's cell weight (information only)
    double RelCellSum = 0;  // accumulated weight, divisor of sx
};
static_assert(sizeof(FlowTimeZoneRecord) == 5 * sizeof(double), "sent as five contiguous doubles");
static_assert(sizeof(FlowTimeZoneRecord) == sizeof(ZoneRecord), "the layout of ZoneRecord");
