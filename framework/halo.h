#pragma once
// A run of cells exchanged with a neighbouring process in the distributed build.
#include <cstdint>

struct HaloDescriptor {
    int32_t row = 0;          // global row number; also the message tag of the row exchange
    int32_t firstColumn = 0;  // first column of the run
    int32_t count = 0;        // number of consecutive cells
    int32_t peer = 0;         // receive: owner of the cells; send: the process that needs them
};
