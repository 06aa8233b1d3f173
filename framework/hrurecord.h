#pragma once
// One hydrologic response unit: cells alike in the classes of chosen grids, computed once on
// their master cell and copied to the others.
#include <cstdint>
#include <string>

struct HruRecord {
    int64_t id = 0;    // the unit number (element k of a unit list holds id k)
    std::string name;  // the class key of the unit
    int32_t row = 0;   // master cell
    int32_t column = 0;
    int64_t reserved = 0;
};
