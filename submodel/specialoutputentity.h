#pragma once
// One entity of a point-output file: a registered grid or stack and the points sampled from it.
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/valuerange.h"

class diagnostics_stream;

namespace teval::submodel {

// The numbers of "[special_output]" (the points' coordinates are checked against the grid, code 1008; a
// numfiles below 1 writes no file).
struct SpecialOutputRanges : RangeTable {
    SpecialOutputRanges() : RangeTable("[special_output]", errcode::ControlFile) {}
    ValueRange numfiles{*this, "numfiles", "", AnyNumber().Whole()};
    // in the grids' coordinates
    ValueRange xcoords{*this, "Xcoords", "m", AnyNumber()};
    ValueRange ycoords{*this, "Ycoords", "m", AnyNumber()};
    ValueRange level{*this, "Level", "", AtLeast(0).Whole()};
};
const SpecialOutputRanges& SpecialOutputRangeTable();

}  // namespace teval::submodel

class SpecialOutputEntity {
public:
    // The model geometry the points are located in.
    struct Geometry {
        int ncols = 0, nrows = 0;
        double xllcorner = 0, yllcorner = 0, cellsize = 0;
    };

    // Reads "ID", "Symbol", "Xcoords", "Ycoords" and "Level" from the block and locates every
    // point. Lists of different lengths (1006), levels not one per point (1007) and a point
    // outside the grid (1008) write their FATAL entry and throw the code; a missing "ID" or
    // "Symbol" throws std::out_of_range, an unreadable coordinate KeyValueError; a level that is no whole
    // number, or a number outside its declared range, ends with its FATAL naming place.
    SpecialOutputEntity(diagnostics_stream* ds, const std::string& block, const Geometry& g, int subSteps,
                        const std::string& place = "control file, section [special_output]");

    // Whether values of a grid of this name are summed over the sub-steps of a step.
    static bool IsFluxName(const std::string& id);

    int PointCount() const { return static_cast<int>(Xcoords.size()); }
    bool HasLevels() const { return !Level.empty(); }

    int GridIndex = 0;  // registry entry of ID, 0 when none is registered
    Geometry geometry;
    std::string ID, Symbol;
    std::vector<double> Xcoords, Ycoords;
    std::vector<int> Level;
    std::vector<int> Columns, Rows;  // cell of each point, 1-based
    bool Flux = false;
};
