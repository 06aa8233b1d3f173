// The grid reader on ASCII grids (any text that begins with "ncols").
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::ReadGrid(data, size);
    return 0;
}
