// Feeds arbitrary bytes as the station file of a meteorological input and interpolates its records
// onto a small basin with every station method (the first byte chooses the method, the second the
// anisotropy, scenario and limits), with the regression from the stations and values at points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "tests/fuzz/fuzz_workspace.h"
#include "tests/meteo/standard_grids.h"

namespace {

constexpr int kRows = 6, kCols = 7;

// Runs parallel to kMethodLines: entry i there is the parameter line for method i here. A new
// method needs an entry in both, and the modulus 8 that picks the index must grow with them.
const int kMethods[] = {1, 3, 4, 5, 6, 10, 11, 12};
const char* const kMethodLines[] = {"none",
                                    "none",
                                    "none",
                                    "none",
                                    "none",
                                    "300 1500 100 1 50 -0.0065",
                                    "300 1500 100 0 50",
                                    "-0.0065 1000 0.002 P-type"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzzsupport::Workspace ws("interpolation");
    if (size < 2) return 0;
    const int choice = data[0] % 8;
    const int method = kMethods[choice];
    const uint8_t flags = data[1];
    std::string stations = ws.Write("stations.txt", data + 2, size - 2);

    std::string section = "[temperature]\n" + std::to_string(method) + "\n" + stations + "\n";
    // Method 6 takes a second file name in its section; the same station file serves for both.
    // Without this line all later lines would be read one place too early.
    if (method == 6) section += stations + "\n";
    // The order of these lines is the format of the section, and each flag bit switches one value
    // on its own. With flags = 5, bits 1 and 4 are set, which gives "0.5" and "800" and leaves the
    // other values at their second choice.
    section += std::string(kMethodLines[choice]) + "\ntemperature.asc\n0\n" + ((flags & 1) ? "0.5" : "1") +
               "\nt.sta 0\n9999\n" + ((flags & 2) ? "1.5" : "2") + "\n0.5\n" + ((flags & 4) ? "800" : "1e7") + "\n" +
               ((flags & 8) ? "35" : "0") + "\n" + ((flags & 16) ? "0.4" : "1") + "\n" +
               ((flags & 32) ? "0 0 30 30" : "-1e9 -1e9 1e9 1e9") + "\n";
    section += (flags & 64) ? "1\n1\n2\n0 0 1 2 3 4 5 6 7 8 9 10 11 12\n1e9 1e9 0 0 0 0 0 0 0 0 0 0 0 0\n" : "0\n";
    ws.Write("run.ctl.intern", reinterpret_cast<const uint8_t*>(section.data()), section.size());

    meteotest::StandardGrids basin(kRows, kCols, 0, 0, 1000);
    // Elevations run from 237 in cell (1,1) to 1459 in cell (6,7), and no two cells are equal, so
    // methods that use the height get a different value in each cell.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) basin.elevation.get()[r][c] = 200.0 * r + 37 * c;
    // One missing cell, so that every method also meets a gap in the grid. It must follow the loop
    // above, which would overwrite it.
    basin.zones.get()[1][1] = -9999;
    MeteoInputSettings s = basin.Settings(ws.Stream(), ws.File("run.ctl.intern"));
    s.MessageInterval = 1;
    s.OutputDirectory = ws.File("");
    s.End.hour = 5;
    int status = -1;
    try {
        meteointerpol m(status, s, "temperature", 0);
        m.SetWarnings(flags >> 7);
        // The first pass uses the record that the constructor has left ready; later passes read
        // their own. The end is therefore tested again after ReadNextStep, before a date is taken
        // from a record that may not exist.
        for (int step = 0; step < 4 && !m.IsFinished(); ++step) {
            if (step) m.ReadNextStep();
            if (m.IsFinished()) break;
            ModelDate d;
            m.GetDate(d.minute, d.hour, d.day, d.month, d.year);
            m.RegressionFromStations(0);
            m.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
            // Ordinary coordinates, the missing value and a number far beyond the range of any
            // integer type. The results are dropped: the calls only have to return or throw a
            // ModelError.
            for (double p : {0.0, 2500.0, -9999.0, 1e300}) (void)m.InterpolateAtPoint(p, p, 500);
        }
        m.DeleteModule();
    } catch (const ModelError& e) {
        ws.CheckFailure(e);
    }
    // Reached after a ModelError as well, when DeleteModule has been skipped, so a failed run must
    // give back entries 6 to 11 too.
    for (int i = 6; i < 12; ++i)
        if (!basin.registry[i].IsFree()) std::abort();  // every registration released
    return 0;
}
