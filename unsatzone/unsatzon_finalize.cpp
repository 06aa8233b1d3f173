// The end of run of the unsaturated zone: state-file block, soil water at model end, last control-
// point lines, release.
#include <cstdio>

#include "unsatzone/unsatzon.h"

// Ends a run of the unsaturated zone. With a method set it writes the storage file while the
// module state still exists, logs the control point's soil water and the means over all cells, and
// then releases tracer statistics and control point buffers. DeleteModule runs in every case, also
// for method 0, and comes last because the steps before it still read module data.
void unsatzonmodellklasse::Finalize(bool append) {
    if (method > 0) {
        const bool save = ModuleStateSet();
        if (save) WriteStorageFile(append);
        glacierShare.clear();
        if (save) {
            const int cr = cfg.controlRow, cc = cfg.controlCol;
            if (cr > 0 && cc >= 1 && cc <= ncols && OwnCell(cr, cc) && SoilTypeAt(cr, cc) != 0) {
                char line[256];
                std::snprintf(line, sizeof line,
                              "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n", Rank,
                              cr, cc, ColumnWater(cr, cc, false) * 1000.0);
                AppendSolverLog(line, "model end");
            }
            double meanA = 0, meanB = 0;
            // The line for all cells prints the sum of both parts, so 0.20 and 0.05 appear as
            // 0.25; a false return logs nothing.
            if (SoilWaterMeans(meanA, meanB)) {
                char text[1024];
                std::snprintf(text, sizeof text,
                              "mean soil water content for all cells at model-end: %lf m^3/m^2\n"
                              "mean soil water content for unglacierized or only partly unglacierized cells at "
                              "model-end: %lf m^3/m^2\n"
                              "mean soil water content for partly or completely glacierized cells at model-end: %lf "
                              "m^3/m^2\n",
                              meanA + meanB, meanA, meanB);
                AppendSolverLog(text, "model end");
            }
        }
        ReleaseTracerStatistics();
        ReleaseControlPointBuffers(save);
    }
    DeleteModule();
}
