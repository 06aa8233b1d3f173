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

namespace {

constexpr int kRows = 6, kCols = 7;

struct Grid {
    explicit Grid(double value) : data((kRows + 1) * (kCols + 1), value), rows(kRows + 1) {
        for (int r = 0; r <= kRows; ++r) rows[r] = data.data() + r * (kCols + 1);
    }
    std::vector<double> data;
    std::vector<double*> rows;
};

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
    if (method == 6) section += stations + "\n";
    section += std::string(kMethodLines[choice]) + "\ntemperature.asc\n0\n" + ((flags & 1) ? "0.5" : "1") +
               "\nt.sta 0\n9999\n" + ((flags & 2) ? "1.5" : "2") + "\n0.5\n" + ((flags & 4) ? "800" : "1e7") + "\n" +
               ((flags & 8) ? "35" : "0") + "\n" + ((flags & 16) ? "0.4" : "1") + "\n" +
               ((flags & 32) ? "0 0 30 30" : "-1e9 -1e9 1e9 1e9") + "\n";
    section += (flags & 64) ? "1\n1\n2\n0 0 1 2 3 4 5 6 7 8 9 10 11 12\n1e9 1e9 0 0 0 0 0 0 0 0 0 0 0 0\n" : "0\n";
    ws.Write("run.ctl.intern", reinterpret_cast<const uint8_t*>(section.data()), section.size());

    Grid zones(1), elevation(0), area(1), coordX(0), coordY(0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            elevation.rows[r][c] = 200.0 * r + 37 * c;
            coordX.rows[r][c] = 1000.0 * (c - 1);
            coordY.rows[r][c] = 1000.0 * (kRows - r);
        }
    zones.rows[1][1] = -9999;
    GridRegistry registry;
    int index = 1;
    for (auto [name, grid] : {std::pair<const char*, Grid*>{"zones", &zones},
                              {"elevation", &elevation},
                              {"RelCellArea", &area},
                              {"CoordX", &coordX},
                              {"CoordY", &coordY}}) {
        GridRegistryEntry& e = registry[index++];
        e.Name = name;
        e.FileName = std::string(name) + ".asc";
        e.Grid = grid->rows.data();
    }
    std::vector<RowExtent> extents(kRows + 1, RowExtent{1, kCols});
    std::vector<ZoneRecord> zoneRecords(2);
    zoneRecords[1].zonenwert = 1;

    MeteoInputSettings s;
    s.Messages = ws.Stream();
    s.ControlFile = ws.File("run.ctl.intern");
    s.ZoneRecords = zoneRecords.data();
    s.ZoneCount = 1;
    s.ncols = kCols;
    s.nrows = kRows;
    s.FirstRow = 1;
    s.LastRow = kRows;
    s.cellsize = 1000;
    s.RowExtents = extents.data();
    s.Registry = &registry;
    s.MessageInterval = 1;
    s.OutputDirectory = ws.File("");
    // the model period starts at the first row the fuzzer is likely to write
    s.Start.year = 2000, s.Start.month = 1, s.Start.day = 1;
    s.End = s.Start;
    s.End.hour = 5;
    int status = -1;
    try {
        meteointerpol m(status, s, "temperature", 0);
        m.SetWarnings(flags >> 7);
        for (int step = 0; step < 4 && !m.IsFinished(); ++step) {
            if (step) m.ReadNextStep();
            if (m.IsFinished()) break;
            ModelDate d;
            m.GetDate(d.minute, d.hour, d.day, d.month, d.year);
            m.RegressionFromStations(0);
            m.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
            for (double p : {0.0, 2500.0, -9999.0, 1e300}) (void)m.InterpolateAtPoint(p, p, 500);
        }
        m.DeleteModule();
    } catch (const ModelError& e) {
        ws.CheckFailure(e);
    }
    for (int i = 6; i < 12; ++i)
        if (!registry[i].IsFree()) std::abort();  // every registration released
    return 0;
}
