// Lake cells of the unsaturated zone: a saturated column with the groundwater at the surface.
#include "framework/errors.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"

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
        ReadValue(lakeSwitch, "flow control parameter for ");
    });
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
    ClosingControlFileOnFailure([&] { ReadValue(lakeMethod, "initialization method for "); });
    if (!ControlFile.Close())
        ThrowFatal(msg, "error closing " + ControlFileName + "after reading initialization method for " + section, 11);
    lakeCodes = (*Registry)[lakeIndex].Grid;
    if (lakeMethod != 1 && lakeMethod != 2)
        ThrowFatal(msg,
                   "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization method for " +
                       section +
                       ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\nIn either "
                       "case, theta_soil will be set to saturation,\nif the cell is marked as lake and POND is > 0. "
                       "Also, the groudwater level\nwill be set to 0.\n\n=======================================\n",
                   215);
    const double threshold = lakeMethod == 1 ? 1.0 : 0.3;
    lakeSaturated.clear();
    double** irrigation = gIrrig ? gIrrig->grid : nullptr;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c) || !(lakeCodes[r][c] >= 0)) continue;
            const int st = SoilTypeAt(r, c);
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
                if (st != 0) {
                    const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
                    for (int l = 1; l <= nl - 1; ++l) gTheta->stack[r][c][l] = e.theta_sat[static_cast<std::size_t>(l)];
                }
            }
            if (lakeMethod == 2) elevation[r][c] -= maxPond[r][c] / 1000.0;
        }
    if (lakeMethod == 2) MPIGatherGrid(2, elevation);
}
