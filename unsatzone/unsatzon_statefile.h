#pragma once
// The unsaturated zone's block of the state file: the per-subbasin runoff parameters (compared with
// the control file when read back), and per tracer and subbasin the flow-time queues and the outflows
// of the linear storages (loaded when read back). Values are written with 17 significant digits so
// that a restart continues bit for bit.
#include <functional>
#include <string>
#include <vector>

#include "framework/valuerange.h"
#include "submodel/flowtimezonerecord.h"

class diagnostics_stream;

namespace teval::unsatzone {

struct SubbasinRunoffParameters;

// The rows of a block that carries, per tracer and subbasin, the flow-time queues and the outflows of
// the two linear storages (the soil's block and surface routing's), declared into the block's table in
// the order they are written. The runoff (tracer 0) is water as a run leaves it behind.
struct QueueRanges {
    explicit QueueRanges(RangeTable& t);
    ValueRange tracers, tracer, zone, maxzeit, record, queued, qdd, qii, tracerOutflow;
};

// The soil column of a lake cell as the block carries it: what the lake set-up of a later run would
// saturate (theta of layers 1..n-1, then the groundwater distance and level).
struct LakeColumn {
    int row = 0, col = 0;
    std::vector<double> values;
};

// A view of what the block holds; nothing is owned. Subbasins 1..subbasins, tracers 0..tracers.
struct StorageBlock {
    const SubbasinRunoffParameters* parameters = nullptr;
    int subbasins = 0;
    int tracers = 0;
    const std::vector<double>* maxzeit = nullptr;  // zones per subbasin
    // queues [t][s][k], k = 1..maxzeit(s) (record 0 unused)
    std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>* qd = nullptr;
    std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>* qi = nullptr;
    double** QDd = nullptr;  // [t][s]
    double** QIi = nullptr;
    // With lakes on: the lake cells' columns, written after the queues and read back when the block
    // holds them (files without them leave the vector empty); layers = the values per column - 2.
    std::vector<LakeColumn>* lakes = nullptr;
    int lakeLayers = 0;
    // What the reader holds the columns against: the number of lake cells of the grid (of every
    // process; below 0: not checked), and per column why it cannot be taken ("is no lake cell ...";
    // empty when it can).
    int lakeCellCount = -1;
    std::function<std::string(const LakeColumn&)> lakeColumnFault;
};

// The text of the block, from its section line to its closing empty line.
std::string FormatStorageBlock(const StorageBlock& b);

// Writes the block to path ("a" appends after the blocks written before, "w" starts the file).
// Failures: open 15, write 18, close 16, each with its FATAL entry.
void WriteStorageBlock(diagnostics_stream* ds, const std::string& path, bool append, const StorageBlock& b);

// Finds the line beginning "[unsatzon_model]" in path, compares the parameters with b's (relative
// tolerance 1e-5, integers exactly) and loads the queues and storage outflows into b. Failures: file
// missing or unreadable 64; no block, a mismatch or an unreadable item 71 (the entry names the item);
// 71 too for a flow of water no run leaves behind (its declared range), and for lake columns whose count
// differs from their lines, a cell given twice, more cells than lakeCellCount or a lakeColumnFault.
void ReadStorageBlock(diagnostics_stream* ds, const std::string& path, StorageBlock& b);

// The comparison of one stored parameter with the control file's value.
bool StoredValueMatches(double stored, double expected);

// The mismatch entry ("error in storage file content reading " with label and both values), then 71.
[[noreturn]] void StorageMismatch(diagnostics_stream* ds, const std::string& label, double control, double stored);

}  // namespace teval::unsatzone
