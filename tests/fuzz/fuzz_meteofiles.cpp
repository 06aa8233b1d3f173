// Feeds arbitrary bytes as a station file, a regression file or a grid list (the first byte
// chooses, and the block size), positions it on the date of its first row and reads it to its end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/dates.h"
#include "framework/errors.h"
#include "meteo/gridlist.h"
#include "meteo/regressionfile.h"
#include "meteo/stationfile.h"

using namespace teval::meteo;

namespace {
// The name is made once per process, so targets running side by side do not overwrite each other's
// input. mkstemp creates the file; only its name is kept, and each run opens it anew.
std::string ScratchFile() {
    static std::string path = [] {
        char tmpl[] = "/tmp/fuzz_meteofiles_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(tmpl);
    }();
    return path;
}

// The date of the first row behind the five header lines (false when there is none).
bool FirstRowDate(const std::string& path, bool minuteColumn, int skipLines, ModelDate& d) {
    InputFile in;
    if (!in.Open(path)) std::abort();
    LineSource src(in, FilePosition{}, nullptr);
    std::string_view line;
    // The caller says how many header lines to pass: 5 for a station file, 1 for a regression
    // file. A file that ends among them has no first row.
    for (int i = 0; i < skipLines; ++i)
        if (!src.Next(line)) return false;
    if (!src.NextNonBlank(line)) return false;
    LineCursor c(line);
    return ParseRowDate(c, minuteColumn, d) == RowDate::Valid;
}

void Station(const std::string& path, const ReaderContext& ctx, int64_t capacity, bool gridList) {
    StationFile f;
    f.FileName = path;
    f.AdditionalColumns = static_cast<int>(capacity % 3);
    // Comes before FirstRowDate, which needs f.MinuteColumn to know how the date columns of a row
    // are laid out.
    AnalyseStationHeader(f, ctx);
    ModelDate start;
    if (!FirstRowDate(path, f.MinuteColumn, 5, start)) return;
    // A two-digit year counts from 1900, so 96 becomes 1996. This precedes the calendar check
    // because the year decides whether 29 February exists.
    if (start.year < 100) start.year += 1900;
    if (!IsCalendarDate(start)) return;  // a run starts on a calendar date; its rows may carry any
    const int64_t end = DateKey(start) + 1000000;
    if (gridList) {
        std::string name;
        FindGridListStart(f, start, name, ctx);
        GridListState list;
        list.Open(f, ctx);
        // The limit of 5000 rows bounds the time spent on one input, whatever the reader returns.
        for (int i = 0; i < 5000 && ReadGridListRow(f, list, ctx); ++i) {
            if (list.CurrentName.empty()) std::abort();
        }
        list.Close(ctx);
        return;
    }
    FindStationStart(f, start, ctx);
    f.BlockCapacity = capacity;
    for (int i = 0; i < 5000 && HandOutStationRecord(f, end, ctx); ++i) {
        // Stations count from 1. With Nodata = 9998 the lowest value allowed is -9999. The
        // comparison is negated so that a NaN, for which every comparison is false, aborts as
        // well.
        for (int k = 1; k <= f.StationCount; ++k)
            if (!(f.Values[static_cast<std::size_t>(k)] >= -ctx.Nodata - 1)) std::abort();  // the missing rule holds
    }
}

void Regression(const std::string& path, const ReaderContext& ctx, int64_t capacity, const uint8_t* data,
                std::size_t size) {
    RegressionSet set;
    set.FileName = path;
    ModelDate start, current;
    // These letters mark the text form, whose start date comes from its first row; the third byte
    // is not compared. Anything else is taken as binary and needs 32 bytes for the date: four
    // 64-bit integers for year, month, day and hour.
    if (size >= 5 && data[0] == 'j' && data[1] == 'r' && data[3] == 'm' && data[4] == 'o') {
        if (!FirstRowDate(path, false, 1, start)) return;
    } else if (size >= 32) {
        int64_t date[4];
        // Copied rather than read through a cast pointer, because data starts one byte into the
        // input and need not be aligned for int64_t.
        std::memcpy(date, data, sizeof date);
        start.year = date[0];
        start.month = date[1];
        start.day = date[2];
        start.hour = date[3];
    } else {
        return;
    }
    start.year = RegressionYear(start.year);
    FindRegressionStart(set, start, current, ctx);
    set.BlockCapacity = capacity;
    for (int i = 0; i < 5000; ++i) {
        // The cursor may equal BlockSize, the last record of the block; only beyond it is the next
        // block read. The reference below is taken after this call, since it points into the block
        // that the call fills.
        if (set.Cursor > set.BlockSize) ReadRegressionRecordBlock(set, ctx);
        const RegressionRecord& r = set.Block[static_cast<std::size_t>(set.Cursor)];
        // A date of all zeros marks the end of the records.
        if (r.Date.year == 0 && r.Date.month == 0 && r.Date.day == 0) break;
        ++set.Cursor;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = ScratchFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    if (std::fclose(f) != 0) std::abort();
    ReaderContext ctx;
    ctx.InputName = "fuzz";
    ctx.Nodata = 9998;
    // The remainder of the first byte by 3 picks the reader and its quotient the capacity, 1 to 8,
    // so the two vary independently. Byte 25 gives 25 % 3 = 1, the grid list, and 25 / 3 = 8, 8 %
    // 8 = 0, capacity 1.
    const int64_t capacity = 1 + data[0] / 3 % 8;
    try {
        switch (data[0] % 3) {
            case 0:
                Station(path, ctx, capacity, false);
                break;
            case 1:
                Station(path, ctx, capacity, true);
                break;
            default:
                Regression(path, ctx, capacity, data + 1, size - 1);
        }
    } catch (const ModelError&) {
    }
    return 0;
}
