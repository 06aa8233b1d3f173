// Lake cells of the soil model: out of the soil processes, their ponding depth in millimetres and,
// with the second initialisation method, the elevation lowered by it.
#include "topmodel/bodenmod.h"

void bodenmodellklasse::InitLakeModel(const std::string& section) {
    lakeFlowControl = 0;
    lakeMethod = 0;
    const int lakeIndex = FindGridIndex("lake_codes");
    if (!lakeIndex) {
        if (msg)
            *msg << "INFO: --> no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << "[end-entry]";
        return;
    }
    OpenControlFile();
    const std::string closeError =
        "error closing " + ControlFileName + "after reading initialization method for " + section;
    ClosingControlFileOnFailure([&] {
        FindSection(section, 1);
        ReadValue(lakeFlowControl, "flow control parameter for ");
    });
    if (HruSwitch) lakeFlowControl = 0;
    if (lakeFlowControl == 0) {
        if (!ControlFile.Close()) ThrowFatal(msg, closeError, 11);
        return;
    }
    ClosingControlFileOnFailure([&] { ReadValue(lakeMethod, "initialization method for "); });
    if (!ControlFile.Close()) ThrowFatal(msg, closeError, 11);
    lakeGrid = (*Registry)[lakeIndex].Grid;

    if (lakeMethod != 1 && lakeMethod != 2) {
        if (msg)
            *msg << "\n\n=======================================\n"
                 << "!!!! ERROR !!!! \n\n "
                 << "Error in initialization method for " << section << ".\n"
                 << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                 << "In either case, theta_soil will be set to saturation,\n"
                 << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
                 << "will be set to 0."
                 << "\n\n=======================================\n"
                 << "[end-entry]";
        throw ModelError(211);
    }
    pondingTop = (*Registry)[GetGridIndex("ponding_storage_top")].Grid;
    maxPonding = (*Registry)[GetGridIndex("max_ponding_storage")].Grid;
    // from metres to millimetres on the cells of the basin; nodata stays nodata
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = soilExtents[r].first; c <= soilExtents[r].last; ++c)
            if (InBasin(r, c)) maxPonding[r][c] *= 1000;
    if (lakeMethod == 2) {
        double** elevation = (*Registry)[2].Grid;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (InBasin(r, c) && lakeGrid[r][c] >= 0) elevation[r][c] -= maxPonding[r][c] / 1000;
    }
}
