// Groundwater output: the date of the step, the grids and tracer tables at its end, and the
// control-point file with the heads around one cell after every sub-step.
#include <omp.h>

#include <cstdio>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/signals.h"
#include "lateral/gwflow.h"

namespace {
constexpr int kAppendError = 65;
// Fills a neighbour's column in the control-point record when the control cell lies on the grid's
// edge, so that every record keeps six values per layer.
constexpr double kMissingNeighbour = -8888;
}  // namespace

// Inside a parallel region only the current date is set; the progress message is left to calls
// from serial code.
void gwflowclass::StartStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (method == 0) return;
    if (omp_in_parallel()) {
        SetCurrentDate(minute, hour, day, month, year);
        return;
    }
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
}

void gwflowclass::WriteOutput() {
    if (method == 0) return;
    // "baseflow" is written by its owner after the sub-steps: a second write here would count every
    // step twice in its sums and means
    for (int l = 1; l <= layerCount; ++l) {
        const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        for (LayerGrid g : {kHead, kHeadOld, kFlowX, kFlowY, kBalance}) WriteGridEntry(L.index[g], 1, false);
        const ModelDate& d = CurrentDate;
        for (std::size_t i = 1; i < tracers.size(); ++i) {
            LayerTracer& y = tracers[i].layers[static_cast<std::size_t>(l)];
            WriteGridEntry(y.storageIndex, 1, false);
            // The storage grid above is written for every tracer and layer, while the statistics
            // need a writer, which may be null.
            if (!y.statistic) continue;
            // the record of the step holds the concentrations the last sub-step left, counted once per
            // step (a record begun at every sub-step never completed a line with several sub-steps)
            y.statistic->BeginStep();
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    if (!ActiveCell(r, c)) continue;
                    const double zoneCode = soilZoneGrid ? soilZoneGrid[r][c] : zoneGrid[r][c];
                    // The negated comparison also rejects a NaN zone code, which must not reach
                    // the cast and the index into ZoneIndex.
                    if (!ZoneIndex || !(zoneCode >= 0) || zoneCode > LargestZoneCode) continue;
                    y.statistic->AddValue(r, c, ZoneIndex[static_cast<int>(zoneCode)], y.storage[r][c], 1.0);
                }
            y.statistic->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        }
    }
}

void gwflowclass::RecordControlPoint() {
    if (!controlPointHere) return;
    // Records count from 1, so the counter rises before it is used. The flush at the end of this
    // method empties a full buffer at once, which leaves a free slot for the next sub-step.
    ControlPointRecord& rec = controlRecords[static_cast<std::size_t>(++controlCount)];
    rec.year = CurrentDate.year;
    rec.month = CurrentDate.month;
    rec.day = CurrentDate.day;
    rec.hour = CurrentDate.hour;
    rec.minute = CurrentDate.minute;
    const int r = controlRow, c = controlColumn;
    for (int l = 1; l <= layerCount; ++l) {
        double** h = layers[static_cast<std::size_t>(l)].grid[kHead];
        // Each layer takes six values and index 0 stays unused: layer 1 fills values[1] to
        // values[6], layer 2 starts at values[7]. WriteControlPointFile reads with the same
        // offset, so change both together.
        double* v = rec.values.data() + 6 * (l - 1);
        v[1] = h[r][c];
        // The order is row above, column to the right, row below, column to the left. Each test
        // runs before its read, so no head outside the grid is touched.
        v[2] = r > 1 ? h[r - 1][c] : kMissingNeighbour;
        v[3] = c < ncols ? h[r][c + 1] : kMissingNeighbour;
        v[4] = r < nrows ? h[r + 1][c] : kMissingNeighbour;
        v[5] = c > 1 ? h[r][c - 1] : kMissingNeighbour;
        // Baseflow belongs to the cell and not to a layer, so the same value is repeated in each
        // layer's group.
        v[6] = baseflow[r][c];
    }
    if (controlCount >= controlCapacity) WriteControlPointBuffer(controlPointFile, controlCount, controlRecords);
}

void gwflowclass::WriteControlPointBuffer(const std::string& fileName, int& count,
                                          std::vector<ControlPointRecord>& records) {
    if (count != 0) WriteControlPointFile(fileName, count, records);
}

void gwflowclass::WriteControlPointFile(const std::string& fileName, int& count,
                                        std::vector<ControlPointRecord>& records) {
    teval::SigintGuard guard;
    // Append mode keeps the records of earlier flushes, since one run may empty the buffer many
    // times.
    std::FILE* f = std::fopen(fileName.c_str(), "a+");
    if (!f) ThrowFatal(msg, "error opening file " + fileName, kAppendError);
    bool ok = true;
    for (int i = 1; i <= count && ok; ++i) {
        const ControlPointRecord& rec = records[static_cast<std::size_t>(i)];
        ok = std::fprintf(f, "%ld\t%ld\t%ld\t%ld", static_cast<long>(rec.year), static_cast<long>(rec.month),
                          static_cast<long>(rec.day), static_cast<long>(rec.hour)) >= 0;
        for (int l = 1; l <= layerCount && ok; ++l) {
            const double* v = rec.values.data() + 6 * (l - 1);
            ok = std::fprintf(f, "\t%g\t%g\t%g\t%g\t%g\t%g", v[1], v[2], v[3], v[4], v[5], v[6]) >= 0;
        }
        ok = ok && std::fputc('\n', f) != EOF;
    }
    // The flush stands first so that it runs even after a failed print; a full disk may show only
    // here or at the close.
    ok = std::fflush(f) == 0 && ok;
    // The file is closed before the result is tested, so a failed write does not leave it open.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) ThrowFatal(msg, "error writing file " + fileName, errcode::WriteError);
    if (msg)
        *msg << "write " << fileName << "(" << static_cast<long long>(6L * layerCount + 5) * count * 8 << " of "
             << static_cast<long long>(kControlPointBufferBytes) << " buffer-bytes)"
             << "[end-entry]";
    // Reached only after a complete write; the next record then reuses slot 1.
    count = 0;
}

void gwflowclass::FlushBuffers() {
    if (method == 0) return;
    for (std::size_t i = 1; i < tracers.size(); ++i)
        for (std::size_t l = 1; l < tracers[i].layers.size(); ++l)
            if (tracers[i].layers[l].statistic) tracers[i].layers[l].statistic->FlushLines();
    // Writes the records left from a partly filled buffer. A process that does not hold the
    // control cell records nothing, so its count gives no write.
    if (controlRow > 0) WriteControlPointBuffer(controlPointFile, controlCount, controlRecords);
}
