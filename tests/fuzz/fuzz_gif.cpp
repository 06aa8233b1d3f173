// Any bytes as a GIF file: decoding either fills the screen grid or throws its decoding error.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/gifreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13) return 0;
    // keep the screen small so that the grid, not the decoder, bounds the memory
    const int width = (data[6] | (data[7] << 8)) % 64, height = (data[8] | (data[9] << 8)) % 64;
    std::vector<double> cells(static_cast<std::size_t>(width + 1) * (height + 1), 7.0);
    std::vector<double*> rows(static_cast<std::size_t>(height) + 1);
    for (int r = 0; r <= height; ++r) rows[static_cast<std::size_t>(r)] = cells.data() + static_cast<std::size_t>(r) * (width + 1);
    try {
        GifReader::DecodeBytes(data, size, rows.data(), width, height);
    } catch (const GifReader::DecodeError&) {
        return 0;
    }
    // every cell is a colour index or missing
    for (int r = 1; r <= height; ++r)
        for (int c = 1; c <= width; ++c) {
            const double v = rows[static_cast<std::size_t>(r)][c];
            if (!(v == -9999 || (v >= 0 && v <= 254 && v == static_cast<int>(v)))) std::abort();
        }
    return 0;
}
