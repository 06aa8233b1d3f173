/*
 * Turns the text of one entity block into the sampling points of point output. The constructor
 * reads names, coordinates and optional levels, checks that the lists fit together, and converts
 * each map coordinate to a 1-based column and row, with row 1 at the top. A failed check throws,
 * so a finished object has one column and one row per point.
 */
#include "submodel/specialoutputentity.h"

#include <cmath>
#include <sstream>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"

namespace {
// Fragments to search for, not whole names: an ID such as gw_flow_x_2 is found through gw_flow_x_.
const char* const kFluxNames[] = {"baseflow",
                                  "irrigation_amounts",
                                  "macropore_infiltration",
                                  "groundwater_recharge",
                                  "Capillar_Uprise",
                                  "Percolation",
                                  "DirectRunoffSiltingUp",
                                  "directflow",
                                  "interflow",
                                  "infiltration_excess",
                                  "total_infiltration",
                                  "drainage_flow",
                                  "river_infiltration",
                                  "river_exfiltration",
                                  "q_down",
                                  "SurfaceRoutingFluxes",
                                  "SurfaceRoutingHead",
                                  "SurfaceRoutingQIn",
                                  "SurfaceRoutingQOut",
                                  "gw_flow_x_",
                                  "gw_flow_y_",
                                  "gw_leakage_"};

const char* const kSection = "FATAL: Error in section [special_output]: ";

// The stream's default of six significant digits applies, so 3456789.5 appears in a message as
// 3.45679e+06.
std::string Number(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}
}  // namespace

bool SpecialOutputEntity::IsFluxName(const std::string& id) {
    for (const char* name : kFluxNames)
        if (id.find(name) != std::string::npos) return true;
    return false;
}

namespace teval::submodel {

const SpecialOutputRanges& SpecialOutputRangeTable() {
    static const SpecialOutputRanges r;
    return r;
}

}  // namespace teval::submodel

SpecialOutputEntity::SpecialOutputEntity(diagnostics_stream* ds, const std::string& block, const Geometry& g,
                                         int subSteps, const std::string& place)
    : geometry(g) {
    const auto& R = teval::submodel::SpecialOutputRangeTable();
    GetKeyString(block, "ID", ID);
    GetKeyString(block, "Symbol", Symbol);
    teval::RangeCheck check(ds, place + ", entity " + ID, errcode::ControlFile);
    GetKeyDoubleList(block, R.xcoords, Xcoords, check);
    GetKeyDoubleList(block, R.ycoords, Ycoords, check);
    GetKeyIntList(block, R.level, Level, check);
    const auto fail = [ds](const std::string& text, int code) {
        if (ds) *ds << kSection << text << "[end-entry]";
        throw ModelError(code);
    };
    // Sampling uses one index for both Columns and Rows, so the two lists must be equally long.
    if (Xcoords.size() != Ycoords.size())
        fail("count of X coordinates dos not match the number of Y coordinates for entity " + ID, 1006);
    if (!Level.empty() && Level.size() != Xcoords.size())
        fail("number of levels dos not match the number of X and Y coordinates for entity " + ID +
                 ". EIther each point has a level or none has.",
             1007);
    // a point on a vertical cell border belongs to the cell left of it, on a horizontal border to
    // the cell above it
    for (std::size_t i = 0; i < Xcoords.size(); ++i) {
        // With xllcorner 0 and cellsize 100, x = 250 gives ceil(2.5) = 3 and x = 200 gives 2; x =
        // 0 gives 0, so the grid's left edge is refused.
        const double c = std::ceil((Xcoords[i] - g.xllcorner) / g.cellsize);
        // The negated range also catches NaN, and it is tested before the cast to int. The message
        // counts points from 0.
        if (!(c >= 1 && c <= g.ncols))
            fail("x-coordinate " + Number(Xcoords[i]) + ", defined as point " + std::to_string(i) + " for entity " +
                     ID + ", is located outside the actual grid.",
                 1008);
        Columns.push_back(static_cast<int>(c));
    }
    for (std::size_t i = 0; i < Ycoords.size(); ++i) {
        // Rows count downwards while y grows upwards: with 10 rows, yllcorner 0 and cellsize 100,
        // y = 250 gives 10 - 2 = 8; y = 1000 gives 0, so the top edge is refused.
        const double r = g.nrows - std::floor((Ycoords[i] - g.yllcorner) / g.cellsize);
        if (!(r >= 1 && r <= g.nrows))
            fail("y-coordinate " + Number(Ycoords[i]) + ", defined as point " + std::to_string(i) + " for entity " +
                     ID + ", is located outside the actual grid.",
                 1008);
        Rows.push_back(static_cast<int>(r));
    }
    // With a single sub-step there is nothing to sum, so a flux is then sampled like any other
    // grid.
    Flux = subSteps > 1 && IsFluxName(ID);
}
