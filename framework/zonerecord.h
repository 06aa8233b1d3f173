#pragma once
// Per-zone (or per-subbasin) accumulator: arrays hold zone count + 1 records, record 0 standing
// for the whole area.
struct ZoneRecord {
    double n = 0;           // number or total weight of the values added
    double sx = 0;          // weighted sum
    double zonenwert = 0;   // zone code
    double rel = 0;         // area fraction (record 0: total area in km2)
    double RelCellSum = 0;  // sum of weights
};
