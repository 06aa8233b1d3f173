// Snow slides of the snow model: the whole-grid slide grids made at set-up on process 0 and the
// pass of every step over gathered snow stores.
#include <algorithm>

#include "framework/errors.h"
#include "snow/snow_slides.h"
#include "snow/snowmod.h"

// Methods outside this list get no slide pass: FinishStep asks here before it calls RunSlides.
bool schneemodellklasse::SlideMethodActive() const {
    const int m = params.method;
    return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14;
}

// The gather is collective, so all processes must come through here in the same order. A gathered
// copy is entered in wholeCopies; the registry's own grid, handed out when there is no copy, is
// not, as it still belongs to the registry. Process 0 gets a grid to walk, the others null when
// they receive no copy.
double** schneemodellklasse::WholeGrid(const std::string& name) {
    const int i = GetGridIndex(name);
    double** copy = MPIGatherGridCopy(i, nullptr);  // collective; null with one process
    if (copy) {
        wholeCopies.push_back(copy);
        return copy;
    }
    return Rank == 0 ? (*Registry)[i].Grid : nullptr;
}

void schneemodellklasse::SetUpSlides(int& index) {
    // process 0 walks the whole grid every step: it keeps whole copies of the static inputs
    slideZones = MPIGatherGridCopy(1, nullptr);
    if (slideZones)
        wholeCopies.push_back(slideZones);
    else
        slideZones = ZoneGrid();
    // These gathers stand outside the branch of process 0 because they are collective: moved into
    // it, process 0 would wait for partners that never call. The pointers are taken over below on
    // process 0.
    double** wholeSlope = WholeGrid("slope_angle");
    double** wholeFraction[4];
    for (int k = 0; k < 4; ++k) wholeFraction[k] = WholeGrid("slidefraction" + std::to_string(k + 1));
    // slides move glacier snow only where the glacier has snow stores of its own
    if (glacierGrid && teval::snow::DynamicGlacierMethod(glacierMethod)) slideShare = WholeGrid("GlacierizedCells");
    double** wholeElevation = MPIGatherGridCopy(2, nullptr);
    if (wholeElevation)
        wholeCopies.push_back(wholeElevation);
    else
        wholeElevation = elevation;
    if (Rank == 0) {
        slope = wholeSlope;
        for (int k = 0; k < 4; ++k) slideFraction[k] = wholeFraction[k];
        // Index 0 means that no grid of this name exists yet. The question must come before
        // RegisterSnowGrid enters the same name; a grid found here keeps its values, otherwise
        // ComputeMaxDeposition fills it.
        const bool computed = FindGridIndex("max_deposition") == 0;
        RegisterSnowGrid(gMaxDep, index, "", "max_deposition", 0, 0, nodata, true, false, false, 1, nrows);
        if (computed)
            teval::snow::ComputeMaxDeposition(gMaxDep.grid, slideZones, slope, nrows, ncols, maxDepositionSlope,
                                              maxDepositionFactor, nodata);
        // The order lists must be ready before PrepareSlidePlan, which takes them as input
        // together with zones and slope.
        teval::snow::ElevationOrder(slideZones, wholeElevation, nrows, ncols, nodata, orderRows, orderCols);
        RegisterSnowGrid(gOrderRow, index, "", "elev_order_row", 0, nodata, nodata, false, false, false, 1, nrows);
        RegisterSnowGrid(gOrderCol, index, "", "elev_order_col", 0, nodata, nodata, false, false, false, 1, nrows);
        teval::snow::SlideGrids planGrids;
        planGrids.nrows = nrows;
        planGrids.ncols = ncols;
        planGrids.nodata = nodata;
        planGrids.zone = slideZones;
        planGrids.slope = slope;
        teval::snow::PrepareSlidePlan(planGrids, orderRows, orderCols, minSlideSlope, slidePlan);
        // The two grids are only containers for the order lists: k counts the valid cells row by
        // row, so a cell holds the k-th entry of the order and not its own rank. With 2 by 2 cells
        // and nodata at (1,2), the cells (1,1), (2,1) and (2,2) hold entries 0, 1 and 2.
        std::size_t k = 0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (slideZones[r][c] != nodata) {
                    gOrderRow.grid[r][c] = orderRows[k];
                    gOrderCol.grid[r][c] = orderCols[k];
                    ++k;
                }
    }
    RegisterSnowGrid(gInput, index, inputMassGrid.file, "input_mass", inputMassGrid.write, 0, nodata, false, false,
                     false, stateFirst, stateLast);
    RegisterSnowGrid(gMobile, index, mobileMassGrid.file, "mobile_mass", mobileMassGrid.write, 0, nodata, false,
                     false, false, stateFirst, stateLast);
    RegisterSnowGrid(gDeposition, index, depositionGrid.file, "deposition", depositionGrid.write, 0, nodata, false,
                     false, false, stateFirst, stateLast);
    // the glacier's mass balance loses what slides take from the glacierized part alone
    if (glacierGrid && teval::snow::DynamicGlacierMethod(glacierMethod))
        RegisterSnowGrid(gInputG, index, "", "input_mass_onGlacier", 0, 0, nodata, false, false, false, stateFirst,
                         stateLast);
}

void schneemodellklasse::SlideSnow(bool tracers) {
    teval::snow::SlideGrids g;
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = nodata;
    g.zone = slideZones;
    g.slope = slope;
    for (int k = 0; k < 4; ++k) g.fraction[k] = slideFraction[k];
    g.maxDeposition = gMaxDep.grid;
    g.total = gTotal.grid;
    g.solid = gSolid.grid;
    g.liquid = gLiquid.grid;
    g.inputMass = gInput.grid;
    g.mobileMass = gMobile.grid;
    g.deposition = gDeposition.grid;
    // The glacier pointers are set together or not at all, depending on both the glacier's snow
    // stores and its share grid.
    if (gTotalG.grid && slideShare) {
        g.glacierShare = slideShare;
        g.glacierTotal = gTotalG.grid;
        g.glacierSolid = gSolidG.grid;
        g.glacierLiquid = gLiquidG.grid;
        g.glacierInputMass = gInputG.grid;
    }
    if (tracers) g.tracers = &slideTracers;
    teval::snow::SlidePass(g, slidePlan, slideMassFrac);
}

// The order is fixed: gather the stores, slide on process 0, scatter, then bring the layers into
// line. The gathers and scatters run on all processes, and the tracer masses travel the same way
// as the stores.
void schneemodellklasse::RunSlides() {
    const bool tracers = TracersFollowed();
    if (tracers) TracerMassBeforeSlides();
    for (OwnGrid* s : {&gTotal, &gLiquid, &gSolid, &gTotalG, &gLiquidG, &gSolidG})
        if (s->grid) MPIGatherGrid(s->index, s->grid);
    if (tracers)
        for (double** m : slideTracers.mass) MPIGatherGrid(0, m);
    if (Rank == 0) SlideSnow(tracers);
    // Input, mobile mass, deposition and the glacier's input mass are scattered without having
    // been gathered, so the content on process 0 replaces that of the other processes.
    for (OwnGrid* s :
         {&gTotal, &gLiquid, &gSolid, &gTotalG, &gLiquidG, &gSolidG, &gInput, &gMobile, &gDeposition, &gInputG})
        if (s->grid) MPIScatterGrid(s->index, s->grid);
    if (tracers)
        for (double** m : slideTracers.mass) MPIScatterGrid(0, m);
    SynchroniseLayeredSnow();
    // the layers hold the slid snow now, so the concentrations refer to the water they hold
    if (tracers) TracerMassAfterSlides();
}
