#pragma once
// The grids every meteorological input looks up, for tests, fuzz targets and benchmarks: the zone
// grid (registry entry 1), the elevation model (2), "RelCellArea" (3), and "CoordX" (4) and "CoordY"
// (5) holding the lower-left corner of every cell; one zone with code 1 and full row extents.
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "meteo/meteoint.h"

namespace meteotest {

// A grid indexed from 1 whose storage the owner keeps.
struct TestGrid {
    TestGrid(int rows, int cols, double value) : data((rows + 1) * (cols + 1), value), rows(rows + 1) {
        for (int r = 0; r <= rows; ++r) this->rows[r] = data.data() + r * (cols + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

struct StandardGrids {
    StandardGrids(int rows, int cols, double xll, double yll, double cs)
        : rows(rows),
          cols(cols),
          xll(xll),
          yll(yll),
          cs(cs),
          zones(rows, cols, 1),
          elevation(rows, cols, 500),
          relArea(rows, cols, 1),
          coordX(rows, cols, 0),
          coordY(rows, cols, 0),
          extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}),
          zoneRecords(2) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                coordX.get()[r][c] = xll + (c - 1) * cs;
                coordY.get()[r][c] = yll + (rows - r) * cs;
            }
        Register(1, "zones", zones);
        Register(2, "elevation", elevation);
        Register(3, "RelCellArea", relArea);
        Register(4, "CoordX", coordX);
        Register(5, "CoordY", coordY);
        zoneRecords[1].zonenwert = 1;
        zoneRecords[1].rel = 1;
    }
    StandardGrids(const StandardGrids&) = delete;
    StandardGrids& operator=(const StandardGrids&) = delete;

    void Register(int index, const std::string& name, TestGrid& grid) {
        GridRegistryEntry& e = registry[index];
        e.Name = name;
        e.FileName = name + ".asc";
        e.Grid = grid.get();
    }

    // A sub-model's set-up looking a grid up by its name, as every reader of an input does.
    void ReadBy(const std::string& name) {
        modelobject reader;
        reader.SetRegistry(&registry);
        reader.FindGridIndex(name);
    }

    // Settings of an hourly input on this basin; the period starts on 1.1.2000 0 h.
    MeteoInputSettings Settings(diagnostics_stream* ds, const std::string& controlFile) const {
        MeteoInputSettings s;
        s.Messages = ds;
        s.ControlFile = controlFile;
        s.ZoneRecords = const_cast<ZoneRecord*>(zoneRecords.data());
        s.ZoneCount = static_cast<int>(zoneRecords.size()) - 1;
        s.TimeStepMinutes = 60;
        s.TimeStepHours = 1;
        s.ncols = cols;
        s.nrows = rows;
        s.FirstRow = 1;
        s.LastRow = rows;
        s.xllcorner = xll;
        s.yllcorner = yll;
        s.cellsize = cs;
        s.nodata = -9999;
        s.RowExtents = extents.data();
        s.Registry = const_cast<GridRegistry*>(&registry);
        s.Start.year = s.End.year = 2000;
        s.Start.month = s.End.month = 1;
        s.Start.day = s.End.day = 1;
        return s;
    }

    int rows, cols;
    double xll, yll, cs;
    GridRegistry registry;
    TestGrid zones, elevation, relArea, coordX, coordY;
    std::vector<RowExtent> extents;
    std::vector<ZoneRecord> zoneRecords;
};

}  // namespace meteotest
