#pragma once
// Control-point output of the soil column: one cell's profiles (flux at the layer bottoms, water
// content, heads, evapotranspiration and interflow per layer, temperatures, tracer concentrations)
// and a line of other quantities, one line per sub-step, collected in memory and appended to
// tab-separated files in blocks of about 2 MB.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class diagnostics_stream;

namespace teval::unsatzone {

struct SeriesDate {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// One buffered line: the date of the sub-step's model step and its values (indexed from 0).
struct SeriesRecord {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double* values = nullptr;
};

// Records 1..capacity (record 0 stays empty); the values of all records are allocated once and
// touched as the records fill: a short run keeps most of its 2 MB per file untouched.
class SeriesBuffer {
public:
    static constexpr int64_t kBufferBytes = 2097152;
    static int64_t CapacityFor(int valuesPerRecord);

    explicit SeriesBuffer(int valuesPerRecord);
    SeriesBuffer(const SeriesBuffer&) = delete;
    SeriesBuffer& operator=(const SeriesBuffer&) = delete;

    // The values of a new record dated d (all 0); null when the buffer is full.
    double* Add(const SeriesDate& d);
    bool Full() const { return fill >= capacity; }
    int ValuesPerRecord() const { return width_; }
    const SeriesRecord& Record(int64_t i) const { return records_[static_cast<std::size_t>(i)]; }  // 1..fill

    const int64_t capacity;
    int64_t fill = 0;

private:
    int width_;
    std::unique_ptr<double[]> values_;  // capacity x width, a record's values set as it is added
    std::vector<SeriesRecord> records_;  // 0..the most records held so far, room for capacity + 1
};

// Header lines (each ends with "\n"). A layer header puts the name and the first label in one
// column and ends with a tab.
std::string LayerSeriesHeader(const std::string& name, int row, int col, int firstLayer, int lastLayer);
std::string OtherDataSeriesHeader(int row, int col, int landuseLayers);
std::string EtrSeriesHeader(int row, int col, int layers);
std::string TracerSeriesHeader(int tracer, const std::string& tracerName, int row, int col, int layers);
// "path" + the first three characters of the name + "point." + extension.
std::string TracerSeriesFileName(const std::string& path, const std::string& tracerName, const std::string& extension);

// The data line of record i with the values first..last.
std::string SeriesLine(const SeriesRecord& r, int first, int last);

// Creates (truncates) a file with its header. Failure: "FATAL: " + failureText, with code.
void CreateSeriesFile(diagnostics_stream* ds, const std::string& path, const std::string& header,
                      const std::string& failureText, int code);

// Appends records 1..fill with the values first..last to path and empties the buffer; SIGINT is
// ignored meanwhile. layers is only used for the size line of the log. Failures: open 65, write 18,
// close 16.
void WriteSeriesBuffer(diagnostics_stream* ds, const std::string& path, SeriesBuffer& buffer, int first, int last,
                       int layers);

// The other-data quantities in line order; a name with "%d" is per land-use layer.
extern const char* const kOtherDataGrids[18];
extern const char* const kOtherDataLanduseGrids[6];

}  // namespace teval::unsatzone
