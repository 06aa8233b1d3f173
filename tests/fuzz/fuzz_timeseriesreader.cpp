// Feeds arbitrary bytes as a time-series table and walks every row with a small block budget.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/timeseriesreader.h"

namespace {
std::string ScratchFile() {
    static std::string path = [] {
        char tmpl[] = "/tmp/fuzz_timeseries_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(tmpl);
    }();
    return path;
}

diagnostics_stream& Log() {
    static std::ostringstream sink;
    static diagnostics_stream ds("/dev/null", 0, sink);
    sink.str("");
    return ds;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = ScratchFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // the first byte chooses the budget, so that blocks of one and of several rows are both met
    const unsigned long budget = static_cast<unsigned long>(data[0]) * 4;
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    if (std::fclose(f) != 0) std::abort();
    try {
        TimeSeriesReader r(path, budget, &Log());
        int y, m, d, h, mi;
        for (int steps = 0; steps < 2000; ++steps) {
            const int s = r.State();
            if (s != TimeSeriesReader::kMoreData && s != TimeSeriesReader::kEndOfFile) break;
            if (r.Cursor() >= 0 && r.Cursor() < r.RecordsHeld() && !r.GetDate(y, m, d, h, mi)) std::abort();
            for (int c = -1; c <= r.ValueCount(); ++c) (void)r.GetValue(c);
            if (steps % 7 == 3) r.MoveRecord(-1);
            // the row shown ahead is the row the cursor then reaches
            int py = 0, pm = 0, pd = 0, ph = 0, pmi = 0;
            long line = 0;
            const bool peeked = r.PeekNextDate(py, pm, pd, ph, pmi, line);
            r.NextRecord();
            if (peeked && (r.State() == TimeSeriesReader::kMoreData || r.State() == TimeSeriesReader::kEndOfFile) &&
                (!r.GetDate(y, m, d, h, mi) || y != py || m != pm || d != pd || h != ph || mi != pmi ||
                 r.RecordLine() != line))
                std::abort();
        }
    } catch (const ModelError&) {
    }
    return 0;
}
