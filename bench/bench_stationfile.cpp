// Reading a long station file record by record, as a meteorological input does over a whole run,
// next to "cat file > /dev/null" on the same (cached) file.
// usage: bench_stationfile [stations (100)] [years (30)] [directory ($TMPDIR or /tmp)]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/dates.h"
#include "meteo/stationfile.h"

using namespace teval::meteo;

namespace {

// Compares the station reader's speed with that of cat on one generated file. main writes the
// file, reads it once to bring it into the page cache, then times cat and ReadAll alternately
// three times and keeps the shortest time of each. ReadAll sets up a new reader on every run, so
// its time includes the header and the search for the start. The exit code tells whether the
// reader saw as many records as were written.
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Hourly rows of the given years, values with one decimal from a fixed pseudo-random sequence.
int64_t WriteStationFile(const std::string& path, int stations, int years) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::string line = "benchmark stations\n";
    // One header line per quantity, told apart by its first letter: station 3 gets altitude 230, x
    // 3503000 and y 5303000.
    for (const char* what : {"alt", "x", "y"}) {
        line += "YY MM DD HH";
        for (int k = 1; k <= stations; ++k)
            line +=
                " " + std::to_string(what[0] == 'a' ? 200 + 10 * k : (what[0] == 'x' ? 3500000 : 5300000) + 1000 * k);
        line += "\n";
    }
    line += "names\n";
    std::fputs(line.c_str(), f);
    // A fixed seed makes the file identical for the same arguments. The unsigned arithmetic wraps
    // at 32 bits, which is well defined.
    uint32_t seed = 12345;
    int64_t rows = 0;
    char buf[32];
    for (int y = 1980; y < 1980 + years; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(m, y); ++d)
                for (int h = 0; h < 24; ++h) {
                    line.clear();
                    std::snprintf(buf, sizeof buf, "%d %d %d %d", y, m, d, h);
                    line += buf;
                    for (int k = 0; k < stations; ++k) {
                        seed = seed * 1664525u + 1013904223u;
                        // The upper 16 bits are reduced to 0 to 599 and scaled to -20.0 to 39.9:
                        // 1234 leaves 34, which becomes 3.4 - 20 = -16.6.
                        std::snprintf(buf, sizeof buf, " %.1f", static_cast<int>(seed >> 16) % 600 / 10.0 - 20.0);
                        line += buf;
                    }
                    line += '\n';
                    std::fputs(line.c_str(), f);
                    ++rows;
                }
    // fclose writes out what is still buffered, so a disk that fills up at the end shows here.
    if (std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return rows;
}

// Hands out every record after the start row; returns the number handed out.
int64_t ReadAll(const std::string& path, double& checksum) {
    ReaderContext ctx;
    ctx.InputName = "temperature";
    // Far above the largest generated value, 39.9, so no value in the file equals it.
    ctx.Nodata = 9998;
    StationFile f;
    f.FileName = path;
    AnalyseStationHeader(f, ctx);
    ModelDate start;
    start.year = 1980;
    start.month = 1;
    start.day = 1;
    FindStationStart(f, start, ctx);
    // A date beyond all rows, so the loop below ends with the file and not at a time limit.
    const int64_t end = DateKey(9999, 1, 1, 0, 0);
    // Starts at 1 for the start row, which FindStationStart has already located; without it the
    // count would be one short of the rows written.
    int64_t records = 1;
    while (HandOutStationRecord(f, end, ctx)) {
        // Values is indexed from 1, so this takes the first and the last station. The sum keeps
        // growing over all three runs.
        checksum += f.Values[1] + f.Values[f.StationCount];
        ++records;
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    const int stations = argc > 1 ? std::atoi(argv[1]) : 100;
    const int years = argc > 2 ? std::atoi(argv[2]) : 30;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is set and not empty; the process id in the file name keeps
    // simultaneous runs apart.
    const std::string dir = argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp");
    const std::string path = dir + "/bench_stationfile_" + std::to_string(getpid()) + ".txt";

    std::printf("writing %d stations over %d years (hourly) to %s ...\n", stations, years, path.c_str());
    const int64_t rows = WriteStationFile(path, stations, years);
    // Zeroed, so the size reads as 0 MB if stat fails.
    struct stat st {};
    stat(path.c_str(), &st);
    const double mb = static_cast<double>(st.st_size) / 1e6;
    const std::string cat = "cat '" + path + "' > /dev/null";

    if (std::system(cat.c_str()) != 0) return 1;  // into the page cache
    double bestCat = 1e30, bestRead = 1e30, checksum = 0;
    int64_t records = 0;
    for (int run = 0; run < 3; ++run) {
        auto a = std::chrono::steady_clock::now();
        if (std::system(cat.c_str()) != 0) return 1;
        auto b = std::chrono::steady_clock::now();
        records = ReadAll(path, checksum);
        auto c = std::chrono::steady_clock::now();
        // The minimum drops runs slowed by other work. The time of cat includes starting a shell
        // and the process, which weighs more on small files.
        bestCat = std::min(bestCat, Seconds(a, b));
        bestRead = std::min(bestRead, Seconds(b, c));
    }
    std::remove(path.c_str());

    std::printf("file: %lld rows, %.1f MB\n", static_cast<long long>(rows), mb);
    std::printf("cat > /dev/null : %8.3f s  %9.1f MB/s\n", bestCat, mb / bestCat);
    std::printf("station reader  : %8.3f s  %9.1f MB/s  %12.0f records/s  (%lld records)\n", bestRead, mb / bestRead,
                static_cast<double>(records) / bestRead, static_cast<long long>(records));
    std::printf("reader / cat    : %8.1f times the time of cat\n", bestRead / bestCat);
    std::printf("(checksum %.1f)\n", checksum);
    return records == rows ? 0 : 1;
}
