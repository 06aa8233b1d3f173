// The grid reader on binary grids: the input follows a header whose sixth value is -9999, in single
// or double precision as the first input byte says.
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool dbl = data[0] & 1;
    // the first six header values come from the input, the sixth is forced to mark a binary file
    std::vector<uint8_t> file(data + 1, data + size);
    const size_t w = dbl ? 8 : 4;
    if (file.size() < 6 * w) file.resize(6 * w, 0);
    if (dbl) {
        const double nodata = -9999;
        std::memcpy(file.data() + 5 * w, &nodata, w);
    } else {
        const float nodata = -9999;
        std::memcpy(file.data() + 5 * w, &nodata, w);
    }
    fuzzsupport::ReadGrid(file.data(), file.size());
    return 0;
}
