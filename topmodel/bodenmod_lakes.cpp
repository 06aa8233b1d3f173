// Lake cells of the soil model: out of the soil processes, their ponding depth in millimetres and,
// with the second initialisation method, the elevation lowered by it.
#include "topmodel/bodenmod.h"
#include "topmodel/ranges.h"

namespace teval::topmodel {

// The lines of "[lake_model]" the soil model reads (the other sub-models read the section too).
struct SoilLakeRanges : RangeTable {
    SoilLakeRanges()
        : RangeTable("[lake_model] in tevalvco64's soil model", errcode::ControlFile,
                     "The first two lines of [lake_model] as the soil model of tevalvco64 reads them.") {}
    ValueRange flowControl{*this, "switch", "", OffAtZero(ControlFilePart("Lakes: `[lake_model]`")).Whole()};
    ValueRange method{*this,       "initialization method",
                      "",          Codes({1, 2}).Whole().See(ControlFilePart("Lakes: `[lake_model]`")),
                      AnyNumber(), 211};
};

namespace {
const SoilLakeRanges& SoilLakeRange() {
    static const SoilLakeRanges r;
    return r;
}
}  // namespace

const RangeTable& SoilLakeRangeTable() { return SoilLakeRange(); }

}  // namespace teval::topmodel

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
        ReadValue(lakeFlowControl, teval::topmodel::SoilLakeRange().flowControl);
    });
    if (HruSwitch) lakeFlowControl = 0;
    if (lakeFlowControl == 0) {
        if (!ControlFile.Close()) ThrowFatal(msg, closeError, 11);
        return;
    }
    // 1: no change of the grids, 2: the elevation lowered by the pond; others end with code 211
    ClosingControlFileOnFailure([&] { ReadValue(lakeMethod, teval::topmodel::SoilLakeRange().method); });
    if (!ControlFile.Close()) ThrowFatal(msg, closeError, 11);
    lakeGrid = (*Registry)[lakeIndex].Grid;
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
