#pragma once
// A model object of a small fixed geometry for the file-reader fuzz targets. It works in a private
// scratch directory (the readers' plain log goes there) and sends its messages nowhere.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

namespace fuzzsupport {

struct ReaderObject : modelobject {
    explicit ReaderObject(diagnostics_stream* ds)
        : modelobject(ds, "fuzz.ctl", 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "fuzz";
    }
};

struct Environment {
    Environment() {
        char dir[] = "/tmp/teval_fuzz_XXXXXX";
        if (mkdtemp(dir) && chdir(dir) == 0) path = std::string(dir) + "/input";
        ds = std::make_unique<diagnostics_stream>("/dev/null", 0, discard);
        object = std::make_unique<ReaderObject>(ds.get());
        object->SetGeometry(6, 5, 100, 200, 10, -9999);
        object->SetRegistry(&registry);
        zone = object->matrix(1, 5, 1, 6, 5);
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 6; ++c) zone[r][c] = (r + c) % 4 == 0 ? -9999 : 1;
        registry[1].Grid = zone;
        registry[1].Name = "[zone_grid]";
        registry[1].FileName = "zones.asc";
    }
    // Writes the input file; false when that fails.
    bool WriteInput(const uint8_t* data, size_t size) {
        std::remove("modell_0.log");  // the hole filling appends to it on every run
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }

    std::ostream discard{nullptr};
    std::unique_ptr<diagnostics_stream> ds;
    GridRegistry registry;
    std::unique_ptr<ReaderObject> object;
    double** zone = nullptr;
    std::string path = "teval_fuzz_input";
};

inline Environment& Env() {
    static Environment* env = new Environment();  // lives for the whole fuzzing run
    return *env;
}

// Reads the input as a grid file with settings taken from its last byte.
inline void ReadGrid(const uint8_t* data, size_t size) {
    // a GIF may declare a logical screen of up to 65535 x 65535 pixels, which the reader allocates
    // whole: keep it small here (the decoder itself is fuzzed by fuzz_gif) so that time and memory
    // go to the readers, not to filling a screen of gigabytes
    if (size >= 10 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' &&
        static_cast<long>(data[6] | (data[7] << 8)) * (data[8] | (data[9] << 8)) > 4096)
        return;
    Environment& env = Env();
    if (!env.WriteInput(data, size)) return;
    const uint8_t options = size ? data[size - 1] : 0;
    double** grid = nullptr;
    try {
        env.object->ReadGridFile(env.path, grid, options % 3, 1, options & 4, 0.5, options & 8, 0, 0, 0);
    } catch (const ModelError&) {
    }
    env.object->FreeMatrix(grid, 1, 5, 1, 6, 5);
}

}  // namespace fuzzsupport
