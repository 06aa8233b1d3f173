// Lake cells of the unsaturated zone: a saturated column with the groundwater at the surface.
#include "framework/errors.h"
#include "tables/soiltable.h"
#include "unsatzone/lake_ranges.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

// The table is built at the first call and that one object is returned from then on, so a
// reference to one of its ranges stays valid.
const LakeModelRanges& LakeModelRange() {
    static const LakeModelRanges r;
    return r;
}

}  // namespace teval::unsatzone

// Lake modelling comes on in stages: a lake_codes grid must exist, then the switch must not be 0,
// then cfg.pond must be 1. Both early returns leave lakeSwitch at 0 and the grids untouched, while
// missing ponding ends the run.
void unsatzonmodellklasse::InitLakes(const std::string& section) {
    lakeSwitch = 0;
    const int lakeIndex = FindGridIndex("lake_codes");
    if (!lakeIndex) {
        if (msg)
            *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << "."
                 << "[end-entry]";
        return;
    }
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    ClosingControlFileOnFailure([&] {
        FindSection(section, 1);
        ReadValue(lakeSwitch, teval::unsatzone::LakeModelRange().flowControl);
    });
    // HruSwitch overrides the value from the file and so takes the ordinary exit below, before the
    // method is read.
    if (HruSwitch) lakeSwitch = 0;
    if (lakeSwitch == 0) {
        if (!ControlFile.Close())
            ThrowFatal(msg, "error closing " + ControlFileName + "after reading initialization method for " + section,
                       11);
        return;
    }
    // ponding must be on: its grids carry the lake water
    if (cfg.pond != 1) {
        ControlFile.Close();
        ThrowFatal(msg,
                   "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for " +
                       section + ".\npond_use must be set in " + ModuleName + "\nfor using the " + section +
                       "\n\n=======================================\n",
                   215);
    }
    ClosingControlFileOnFailure([&] { ReadValue(lakeMethod, teval::unsatzone::LakeModelRange().initMethod); });
    if (!ControlFile.Close())
        ThrowFatal(msg, "error closing " + ControlFileName + "after reading initialization method for " + section, 11);
    lakeCodes = (*Registry)[lakeIndex].Grid;
    // With a ponding value of 0.5 a cell is skipped under method 1 but treated under method 2. The
    // threshold matters only when readgrid is above 0.
    const double threshold = lakeMethod == 1 ? 1.0 : 0.3;
    lakeSaturated.clear();
    double** irrigation = gIrrig ? gIrrig->grid : nullptr;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // The negated comparison leaves out NaN as well as negative codes; code 0 still counts
            // as a lake.
            if (!OwnCell(r, c) || !(lakeCodes[r][c] >= 0)) continue;
            const int st = SoilTypeAt(r, c);
            // A readgrid of 0 treats every own lake cell, a positive one lets the ponding grid
            // decide, and a negative one treats none.
            bool treated = cfg.readgrid == 0;
            if (cfg.readgrid > 0) treated = gPonding->grid[r][c] > threshold;
            if (treated) {
                lakeSaturated.emplace_back(r, c);
                if (lakeMethod == 2) {
                    if (gDrainLevel) gDrainLevel->grid[r][c] = -1;
                    slope[r][c] = 0;
                    if (irrigation) irrigation[r][c] = 0;
                }
                gDistance->grid[r][c] = 0;
                gLevel->grid[r][c] = 1;
                // Cells of soil type 0 keep their water contents, and levels 0 and nl are not set
                // here.
                if (st != 0) {
                    const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
                    for (int l = 1; l <= nl - 1; ++l) gTheta->stack[r][c][l] = e.theta_sat[static_cast<std::size_t>(l)];
                }
            }
            // This stands outside the treated branch: method 2 lowers every own lake cell, so a
            // maxPond of 2500 takes 2.5 off the elevation even where the ponding is below the
            // threshold.
            if (lakeMethod == 2) elevation[r][c] -= maxPond[r][c] / 1000.0;
        }
    if (lakeMethod == 2) MPIGatherGrid(2, elevation);
}
