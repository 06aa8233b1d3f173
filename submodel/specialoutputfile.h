#pragma once
// One point-output file: its head, its entities and the buffer of lines not yet written.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "submodel/specialoutputentity.h"

class SpecialOutputClass;
class diagnostics_stream;

class SpecialOutputFile {
public:
    static constexpr long kBufferBytes = 2097152;
    static constexpr long kCapacityWithoutEntities = 52428;

    // Reads the file block (its text from the opening "{" to the closing "}"), creates the file
    // and writes its head on process 0 (1007 when it cannot be created or written). In routing-only
    // mode the entities of grids that are not registered are left out (LeftOut), and a file left
    // without entities is not created (LeftOutWhole).
    SpecialOutputFile(SpecialOutputClass& owner, diagnostics_stream* ds, const std::string& block);

    // One recording call: flag 1 with k = 1..sub-steps touches the flux entities only, flag 0
    // with k = 0 closes the line of the step (and writes the buffer when it is full).
    void RecordStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year, int flag, int k);
    // Appends the buffered lines to the file (every process calls it at the same steps; the
    // columns are combined by a maximum over the processes). A file that cannot be opened is 65,
    // a failed write or close 18.
    void Flush();

    long Capacity() const { return capacity_; }
    long LineCount() const { return lineCount_; }
    int PointCount() const { return pointCount_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& Header() const { return header_; }
    const std::vector<SpecialOutputEntity>& Entities() const { return entities_; }
    const std::vector<std::string>& LeftOut() const { return leftOut_; }
    bool LeftOutWhole() const { return !leftOut_.empty() && entities_.empty(); }
    // Value column c (1..point count) of buffered line l (1..line count).
    double Value(long l, int c) const { return values_[Slot(l, c)]; }

private:
    struct LineDate {
        int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    };
    std::size_t Slot(long l, int c) const {
        return static_cast<std::size_t>(l - 1) * static_cast<std::size_t>(pointCount_ + 1) +
               static_cast<std::size_t>(c);
    }
    void WriteHead();
    // The value of point i of entity e on this process; false for the -9999 cases (foreign cell,
    // unknown grid, row, column or level outside).
    bool Sample(const SpecialOutputEntity& e, std::size_t i, double& value) const;

    SpecialOutputClass& owner_;
    diagnostics_stream* msg_;
    int pointCount_ = 0;
    long capacity_ = 0;
    long lineCount_ = 0;
    std::vector<LineDate> dates_;
    std::vector<double> values_;  // capacity lines of point count + 1 values (column 0 unused)
    std::string header_;
    std::string fileName_;
    std::vector<SpecialOutputEntity> entities_;
    std::vector<std::string> leftOut_;  // grid names of the entities left out
    bool lineOpen_ = true;
};
