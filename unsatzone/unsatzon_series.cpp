// Control-point output of the soil column: buffers, headers and writers, and the model's records.
#include "unsatzone/unsatzon_series.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {
constexpr int kAppendFailed = 65;
constexpr int kCloseFailed = 16;
}  // namespace

// Entry k supplies value k + 1 of an other-data line, and OtherDataSeriesHeader prints its labels
// in the same order. A new or moved name therefore needs the matching change there and in the
// fixed count of 18.
const char* const kOtherDataGrids[18] = {"directflow",
                                         "interflow",
                                         "baseflow",
                                         nullptr,  // the infiltration of the call, handed in
                                         "river_infiltration",
                                         "river_exfiltration",
                                         "groundwater_recharge",
                                         "Capillar_Uprise",
                                         "Percolation",
                                         "macropore_infiltration",
                                         "drainage_flow",
                                         "ponding_storage",
                                         "infiltration_excess",
                                         "groundwater_distance",
                                         "groundwater_level",
                                         "ROOTgrid",
                                         "albedo",
                                         "SurfaceEvaporationResistance"};
// AddCellSeriesRecords appends the land-use layer number without a separator, so layer 2 looks up
// "leaf_area_index2". The order must match the six labels per layer in OtherDataSeriesHeader.
const char* const kOtherDataLanduseGrids[6] = {"leaf_area_index",           "vegetation_coverage_degree",
                                               "SurfaceCanopyResistance",   "SurfaceIntercepResistance",
                                               "root_depth",                "RoughnessLength"};

// Divides the buffer budget by a record size of 8 bytes per value plus a fixed 32. With 11 values
// that is 2097152 / 120 = 17476 records. A negative count is treated as 0, and a record larger
// than the budget still gets capacity 1, so a buffer that has just been written has room again.
int64_t SeriesBuffer::CapacityFor(int valuesPerRecord) {
    const int64_t perRecord = static_cast<int64_t>(std::max(valuesPerRecord, 0)) * 8 + 32;
    return std::max<int64_t>(1, kBufferBytes / perRecord);
}

// The size of the value block uses capacity and width_, which works because both are declared
// before values_ and members are initialised in declaration order. Plain new double[] leaves the
// doubles uninitialised; a zeroing allocation would touch the whole block at once.
SeriesBuffer::SeriesBuffer(int valuesPerRecord)
    : capacity(CapacityFor(valuesPerRecord)),
      width_(std::max(valuesPerRecord, 1)),
      values_(new double[static_cast<std::size_t>(capacity) * static_cast<std::size_t>(width_)]) {
    // Reserving the full number of records keeps later growth in Add from reallocating. Record 0
    // is a placeholder that lets fill double as the index of the last record.
    records_.reserve(static_cast<std::size_t>(capacity) + 1);
    records_.emplace_back();
}

// The returned memory is used again once WriteSeriesBuffer has set fill back to 0, so a caller
// must store its values before anything can write the buffer.
double* SeriesBuffer::Add(const SeriesDate& d) {
    if (Full()) return nullptr;
    const auto i = static_cast<std::size_t>(++fill);
    // A record entry is made only when fill reaches a number not used before; after a write the
    // old entries and their value pointers serve again. With 11 values per record, record 3 starts
    // at offset 2 * 11 = 22.
    if (i == records_.size()) {
        records_.emplace_back();
        records_[i].values = values_.get() + (i - 1) * static_cast<std::size_t>(width_);
    }
    SeriesRecord& r = records_[i];
    r.year = d.year;
    r.month = d.month;
    r.day = d.day;
    r.hour = d.hour;
    r.minute = d.minute;
    // The values are uninitialised at first use and hold an earlier line's numbers on reuse, so
    // both cases are cleared here.
    std::fill(r.values, r.values + width_, 0.0);
    return r.values;
}

// For "theta" at row 3, column 5 and layers 1 to 2, the four date labels are followed by
// "theta[3][5][1]", a tab, "[2]" and a tab. The date labels match the four date fields that
// SeriesLine writes.
std::string LayerSeriesHeader(const std::string& name, int row, int col, int firstLayer, int lastLayer) {
    std::string s = "YY\tMM\tDD\tHH\t";
    AppendFormat(s, "%s[%d][%d]", name.c_str(), row, col);
    for (int l = firstLayer; l <= lastLayer; ++l) AppendFormat(s, "[%d]\t", l);
    return s + "\n";
}

// Labels start at 0, which gives layers + 1 value columns, matching the range 0..nl chosen by
// PointFirstValue and PointLastValue for this slot.
std::string EtrSeriesHeader(int row, int col, int layers) {
    std::string s = "YY\tMM\tDD\tHH\t";
    AppendFormat(s, "etr[%d][%d](etr[0] is evaporation from first layer)", row, col);
    for (int l = 0; l <= layers; ++l) AppendFormat(s, "[%d]\t", l);
    return s + "\n";
}

std::string OtherDataSeriesHeader(int row, int col, int landuseLayers) {
    std::string s = "YY\tMM\tDD\tHH\t";
    AppendFormat(s, "otherdata[%d][%d]", row, col);
    // The first label has no leading tab and so shares a column with the cell name, as in
    // "otherdata[3][5]QD". These 16 labels and the two below make up the 18 general columns.
    s += "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT";
    s += "\tAlbedo\tRSE";
    // Six labels per land-use layer: two layers give 18 + 12 = 30 value columns, the same number
    // PointLastValue returns.
    for (int k = 1; k <= landuseLayers; ++k)
        AppendFormat(s, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", k, k, k, k, k, k);
    return s + "\n";
}

std::string TracerSeriesHeader(int tracer, const std::string& tracerName, int row, int col, int layers) {
    std::string name;
    AppendFormat(name, "tracer concentration for tracer %d (%s) ", tracer, tracerName.c_str());
    return LayerSeriesHeader(name, row, col, 1, layers);
}

// A name shorter than three characters is used whole. Nothing is put between path and name, so
// path must bring its own separator: "out/", "chloride" and "dat" give "out/chlpoint.dat".
std::string TracerSeriesFileName(const std::string& path, const std::string& tracerName, const std::string& extension) {
    return path + tracerName.substr(0, std::min<std::size_t>(3, tracerName.size())) + "point." + extension;
}

// The record's minute is not written, so sub-steps within one hour show the same date columns.
// Values are printed with %g, which keeps six significant digits. The range first..last is not
// checked and must lie within the record's width.
std::string SeriesLine(const SeriesRecord& r, int first, int last) {
    std::string s;
    AppendFormat(s, "%ld\t%ld\t%ld\t%ld", static_cast<long>(r.year), static_cast<long>(r.month),
                 static_cast<long>(r.day), static_cast<long>(r.hour));
    for (int i = first; i <= last; ++i) AppendFormat(s, "\t%g", r.values[i]);
    return s + "\n";
}

void CreateSeriesFile(diagnostics_stream* ds, const std::string& path, const std::string& header,
                      const std::string& failureText, int code) {
    std::FILE* f = std::fopen(path.c_str(), "wt");
    if (!f) ThrowFatal(ds, failureText, code);
    const bool ok = std::fputs(header.c_str(), f) >= 0;
    // fclose comes first in the test so that the file is closed even after a failed fputs. Its
    // result counts too, because buffered text may fail to reach the disk only at this point.
    if (std::fclose(f) != 0 || !ok) ThrowFatal(ds, failureText, code);
}

// Called with an empty buffer this still opens the file, creating it if needed, and adds no line;
// FlushSeriesBuffer avoids that case.
void WriteSeriesBuffer(diagnostics_stream* ds, const std::string& path, SeriesBuffer& buffer, int first, int last,
                       int layers) {
    SigintGuard quiet;
    if (ds) *ds << "write " << path << "[end-entry]";
    std::FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) ThrowFatal(ds, "\nerror opening file " + path, kAppendFailed);
    bool ok = true;
    std::string block;
    for (int64_t i = 1; i <= buffer.fill && ok; ++i) {
        block += SeriesLine(buffer.Record(i), first, last);
        // Lines are collected into blocks of at least 64 KiB to keep the number of writes small.
        // The last record forces out the remainder, so nothing is left in block after the loop.
        if (block.size() >= 65536 || i == buffer.fill) {
            ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
            block.clear();
        }
    }
    // Flushing before the close lets a late write failure be reported as a write error with its
    // system message instead of as a close failure.
    if (ok) ok = std::fflush(f) == 0;
    if (!ok) {
        // errno is saved first because fclose may overwrite it.
        const int err = errno;
        std::fclose(f);
        ThrowFatal(ds, "write error " + path + " (" + std::strerror(err) + ")", errcode::WriteError);
    }
    if (std::fclose(f) != 0) ThrowFatal(ds, "cannot close " + path, kCloseFailed);
    // The logged size counts layers + 4 numbers of 8 bytes per record, so 10 layers and 100
    // records show 14 * 100 * 8 = 11200. It is not the length of the text written.
    if (ds)
        *ds << "(" << static_cast<long long>(layers + 4) * static_cast<long long>(buffer.fill) * 8 << " of "
            << static_cast<long long>(SeriesBuffer::kBufferBytes) << " buffer-bytes)" << "[end-entry]";
    // Reached only when everything succeeded; after a failure fill is unchanged and the records
    // are still in the buffer.
    buffer.fill = 0;
}

}  // namespace teval::unsatzone

// ---- the model's control point ---------------------------------------------------------------------

using teval::unsatzone::SeriesBuffer;
using teval::unsatzone::SeriesDate;

// A method of 0, or a row or column that is not positive, means no control point. The column range
// is tested before OwnCell, so OwnCell is not asked about a column outside the grid.
bool unsatzonmodellklasse::ControlPointHere() const {
    return method != 0 && cfg.controlRow > 0 && cfg.controlCol > 0 && cfg.controlCol <= ncols &&
           OwnCell(cfg.controlRow, cfg.controlCol);
}

void unsatzonmodellklasse::CreateControlPointFiles() {
    // Starting from a fresh state drops earlier buffers without writing them, so anything still
    // needed must be flushed before this call.
    point = ControlPoint{};
    if (!ControlPointHere()) return;
    using namespace teval::unsatzone;
    point.here = true;
    const int r = cfg.controlRow, c = cfg.controlCol, L = nl, LU = landuseLayers;
    const std::string help = " \n-> check disk space or user rights";
    struct File {
        int slot;
        std::string header;
        // One more than the highest value index, because index 0 exists even where it is not
        // written. With two land-use layers the other-data line needs 6 * 2 + 19 = 31 values, the
        // last at index 30.
        int width;
        const char* what;
    };
    const File files[] = {
        {kPointQBottom, LayerSeriesHeader("q_bottom", r, c, 1, L), L + 1, "q_bottom"},
        {kPointTheta, LayerSeriesHeader("theta", r, c, 1, L), L + 1, "soil theta"},
        {kPointHhyd, LayerSeriesHeader("hhyd", r, c, 1, L), L + 1, "hydraulic head"},
        {kPointOther, OtherDataSeriesHeader(r, c, LU), 6 * LU + 19, "other detail data"},
        {kPointEtr, EtrSeriesHeader(r, c, L), L + 1, "transpiration/evaporation per layer"},
        {kPointInterflow, LayerSeriesHeader("interflow_per_layer", r, c, 1, L), L + 1, "interflow"},
    };
    for (const File& f : files) {
        const std::string& path = cfg.pointFiles[static_cast<std::size_t>(f.slot)];
        point.paths[static_cast<std::size_t>(f.slot)] = path;
        CreateSeriesFile(msg, path, f.header,
                         std::string("error opening file for ") + f.what + " (single point)" + help, 62);
        point.buffers[static_cast<std::size_t>(f.slot)] = std::make_unique<SeriesBuffer>(f.width);
    }
    // Without an active heat model the temperature slot keeps a null buffer, which the record,
    // write and flush methods take as a sign to skip it.
    if (cfg.heat.active > 0 && cfg.heat.method > 0) {
        const std::string& path = cfg.heat.pointTemperatureFile;  // completed when read
        point.paths[kPointTemperature] = path;
        CreateSeriesFile(msg, path, LayerSeriesHeader("temper", r, c, 1, L),
                         "error opening file for soil temperatures (single point details)" + help, 62);
        point.buffers[kPointTemperature] = std::make_unique<SeriesBuffer>(L + 1);
    }
}

// Needs CreateControlPointFiles first, since that sets point.here and clears whatever was in
// point.
void unsatzonmodellklasse::CreateTracerSeries(int t) {
    if (!point.here || !tracerTable) return;
    using namespace teval::unsatzone;
    const TracerInfo& T = (*tracerTable)[static_cast<std::size_t>(t)];
    // Both vectors are indexed by tracer number and grow together. Numbers passed over stay null
    // and are skipped by the loops that write and flush.
    if (point.tracerBuffers.size() <= static_cast<std::size_t>(t)) {
        point.tracerBuffers.resize(static_cast<std::size_t>(t) + 1);
        point.tracerPaths.resize(static_cast<std::size_t>(t) + 1);
    }
    const std::string path = TracerSeriesFileName(T.path, T.name, T.statext);
    CreateSeriesFile(msg, path, TracerSeriesHeader(t, T.name, cfg.controlRow, cfg.controlCol, nl),
                     "error opening tracer concentration file " + path, 65);
    point.tracerPaths[static_cast<std::size_t>(t)] = path;
    point.tracerBuffers[static_cast<std::size_t>(t)] = std::make_unique<SeriesBuffer>(nl + 1);
}

// A last of 0 stands for the bottom soil layer nl. The final nl is used only for the size in the
// log.
void unsatzonmodellklasse::WriteSeriesBuffer(const std::string& path, SeriesBuffer& b, int first, int last) {
    teval::unsatzone::WriteSeriesBuffer(msg, path, b, first, last == 0 ? nl : last, nl);
}

void unsatzonmodellklasse::WriteSeriesBufferFrom(const std::string& path, SeriesBuffer& b, int first) {
    WriteSeriesBuffer(path, b, first, nl);
}

void unsatzonmodellklasse::FlushSeriesBuffer(const std::string& path, SeriesBuffer& b, int first, int last) {
    if (b.fill != 0) WriteSeriesBuffer(path, b, first, last);
}

// Evapotranspiration lines include value 0; in the other slots index 0 is unused and not written.
int unsatzonmodellklasse::PointFirstValue(int slot) const { return slot == kPointEtr ? 0 : 1; }

int unsatzonmodellklasse::PointLastValue(int slot) const { return slot == kPointOther ? 6 * landuseLayers + 18 : nl; }

// A buffer is written the moment it is full, so no record is ever lost to a smaller capacity.
double* unsatzonmodellklasse::NewPointRecord(int slot, const SeriesDate& d) {
    SeriesBuffer* b = point.buffers[static_cast<std::size_t>(slot)].get();
    if (!b) return nullptr;
    // A full buffer is written before the new record is added, so null from this method means that
    // the slot has no buffer, not that it had no room.
    if (b->Full()) WriteSeriesBuffer(point.paths[static_cast<std::size_t>(slot)], *b, PointFirstValue(slot), PointLastValue(slot));
    return b->Add(d);
}

// Both record methods call this last, after their values are stored; called between Add and the
// storing, it could write a line of zeros.
void unsatzonmodellklasse::WriteFullPointBuffers() {
    for (int slot = 0; slot < kPointSlots; ++slot) {
        SeriesBuffer* b = point.buffers[static_cast<std::size_t>(slot)].get();
        if (b && b->Full())
            WriteSeriesBuffer(point.paths[static_cast<std::size_t>(slot)], *b, PointFirstValue(slot), PointLastValue(slot));
    }
    for (std::size_t t = 1; t < point.tracerBuffers.size(); ++t) {
        SeriesBuffer* b = point.tracerBuffers[t].get();
        if (b && b->Full()) WriteSeriesBuffer(point.tracerPaths[t], *b, 1, nl);
    }
}

void unsatzonmodellklasse::AddSubStepSeriesRecords(const SeriesDate& d) {
    if (!point.here) return;
    const int r = cfg.controlRow, c = cfg.controlCol;
    auto profile = [&](int slot, const char* stackName) {
        double* v = NewPointRecord(slot, d);
        if (!v) return;
        // Index 0 means that no grid has this name; the profile is then written as nodata, which
        // keeps the lines of all files in step.
        const int i = FindGridIndex(stackName);
        double*** s = i ? (*Registry)[i].Stack : nullptr;
        for (int l = 1; l <= nl; ++l) v[l] = s ? s[r][c][l] : nodata;
    };
    profile(kPointQBottom, "q_down");
    profile(kPointTheta, "theta");
    profile(kPointHhyd, "hydraulic_heads");
    if (point.buffers[kPointTemperature]) profile(kPointTemperature, "Soil_Temperature_Stack");
    const int st = SoilTypeAt(r, c);
    const SoilTableEntry* soil = st ? &(*SoilTable)[static_cast<std::size_t>(st)] : nullptr;
    double*** theta = gTheta ? gTheta->stack : nullptr;
    // Tracer numbers start at 1. Both bounds are needed because the buffers and the tracer list
    // are separate vectors.
    for (std::size_t t = 1; t < point.tracerBuffers.size() && t < tracers.size(); ++t) {
        SeriesBuffer* b = point.tracerBuffers[t].get();
        if (!b) continue;
        if (b->Full()) WriteSeriesBuffer(point.tracerPaths[t], *b, 1, nl);
        double* v = b->Add(d);
        const TracerInfo& T = (*tracerTable)[t];
        double*** storage = tracers[t].storage;
        for (int l = 1; l <= nl; ++l) {
            const double x = storage ? storage[r][c][l] : nodata;
            // For an evaporating tracer the stored value is written as it is; otherwise it is
            // divided by the layer's water.
            if (T.evaporating) {
                v[l] = x;
                continue;
            }
            const double th = theta ? theta[r][c][l] : 0.0;
            const double dz = soil ? soil->thickness[static_cast<std::size_t>(l)] : 0.0;
            // Thickness in m times 1000 times water content is the layer's water in mm. A stored
            // amount of 5 in 0.1 m at water content 0.25 gives 5 / 25 = 0.2. A nearly dry layer,
            // or one without thickness or soil type, gets 1e9 instead of a division by almost
            // zero.
            v[l] = th <= 1e-5 || dz <= 0 ? 1e9 : x / (dz * 1000.0 * th);
        }
    }
    WriteFullPointBuffers();
}

void unsatzonmodellklasse::AddCellSeriesRecords(const SeriesDate& d, double qinf, const double* etr,
                                                const double* interflow) {
    if (!point.here) return;
    using namespace teval::unsatzone;
    const int r = cfg.controlRow, c = cfg.controlCol;
    // The grids are looked up by name once and their pointers kept for later calls. A name not
    // found at that time stays null and is written as nodata from then on.
    if (!point.otherResolved) {
        point.otherGrids.assign(static_cast<std::size_t>(18 + 6 * landuseLayers), nullptr);
        auto find = [&](const std::string& name) -> double** {
            const int i = FindGridIndex(name);
            return i ? (*Registry)[i].Grid : nullptr;
        };
        for (int k = 0; k < 18; ++k)
            if (kOtherDataGrids[k]) point.otherGrids[static_cast<std::size_t>(k)] = find(kOtherDataGrids[k]);
        // Layer k takes the six entries from 18 + 6 * (k - 1). Root depth of layer 2 (g = 4) is
        // entry 28 and so value 29 of the line.
        for (int k = 1; k <= landuseLayers; ++k)
            for (int g = 0; g < 6; ++g)
                point.otherGrids[static_cast<std::size_t>(18 + 6 * (k - 1) + g)] =
                    find(std::string(kOtherDataLanduseGrids[g]) + std::to_string(k));
        point.otherResolved = true;
    }
    if (double* v = NewPointRecord(kPointOther, d)) {
        for (std::size_t k = 0; k < point.otherGrids.size(); ++k) {
            double** g = point.otherGrids[k];
            // Entry 3 has no grid name; its value is the infiltration passed in by the caller.
            v[k + 1] = k == 3 ? qinf : g ? g[r][c] : nodata;
        }
    }
    if (double* v = NewPointRecord(kPointEtr, d))
        for (int l = 0; l <= nl; ++l) v[l] = etr ? etr[l] : nodata;
    if (double* v = NewPointRecord(kPointInterflow, d))
        for (int l = 1; l <= nl; ++l) v[l] = interflow ? interflow[l] : nodata;
    WriteFullPointBuffers();
}

// Writes what is pending but keeps the buffers, so recording can go on afterwards.
void unsatzonmodellklasse::FlushControlPointBuffers() {
    if (method == 0 || !point.here) return;
    for (int slot : {kPointQBottom, kPointTheta, kPointHhyd, kPointOther, kPointEtr, kPointInterflow, kPointTemperature}) {
        SeriesBuffer* b = point.buffers[static_cast<std::size_t>(slot)].get();
        if (b) FlushSeriesBuffer(point.paths[static_cast<std::size_t>(slot)], *b, PointFirstValue(slot), PointLastValue(slot));
    }
    for (std::size_t t = 1; t < point.tracerBuffers.size(); ++t)
        if (SeriesBuffer* b = point.tracerBuffers[t].get()) FlushSeriesBuffer(point.tracerPaths[t], *b, 1, nl);
}

// With write false the pending records are dropped. Both vectors are cleared at the end so that
// they keep the same length and a later CreateTracerSeries starts from empty ones.
void unsatzonmodellklasse::ReleaseTracerSeries(bool write) {
    for (std::size_t t = 1; t < point.tracerBuffers.size(); ++t)
        if (SeriesBuffer* b = point.tracerBuffers[t].get()) {
            if (write) FlushSeriesBuffer(point.tracerPaths[t], *b, 1, nl);
            point.tracerBuffers[t].reset();
        }
    point.tracerBuffers.clear();
    point.tracerPaths.clear();
}

// Tracer buffers are not touched here; ReleaseTracerSeries handles those. point.here keeps its
// value, and later records for these slots are ignored because NewPointRecord finds no buffer.
void unsatzonmodellklasse::ReleaseControlPointBuffers(bool write) {
    for (int slot = 0; slot < kPointSlots; ++slot) {
        auto& b = point.buffers[static_cast<std::size_t>(slot)];
        if (b && write)
            FlushSeriesBuffer(point.paths[static_cast<std::size_t>(slot)], *b, PointFirstValue(slot), PointLastValue(slot));
        b.reset();
    }
}
