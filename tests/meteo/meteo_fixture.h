/*
 * Builds what one meteorological input needs, in memory and in a scratch folder, so that a test
 * can construct a meteointerpol without a model run. InputSection turns its text fields into one
 * section of the control file, and the station file helpers supply the data it names. Basin owns
 * the grids, the registry and the output stream, and Settings gathers pointers to them. A test
 * writes its files, calls Control, changes fields of Basin where needed and calls Make last. The
 * inputs point into the Basin, which therefore has to outlive them.
 */
#pragma once
// A small basin for the tests of the meteorological inputs: a registry with the zone grid, the
// elevation model, "RelCellArea", "CoordX" and "CoordY", a control file written by the test and
// station, regression and grid-list files of its own.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "tests/common/testsupport.h"

namespace meteotest {

// A grid indexed from 1 whose storage the test owns.
struct TestGrid {
    // Row 0 and column 0 are allocated too, so that [r][c] works from 1: 2 rows and 3 columns take
    // 3 * 4 = 12 values, and row 1 starts at value 4. The rows point into data, so a copied
    // TestGrid would still point into the storage of its source.
    TestGrid(int rows, int cols, double value) : data((rows + 1) * (cols + 1), value), rows(rows + 1) {
        for (int r = 0; r <= rows; ++r) this->rows[r] = data.data() + r * (cols + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

inline ModelDate Date(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi = 0) {
    ModelDate r;
    r.year = y;
    r.month = m;
    r.day = d;
    r.hour = h;
    r.minute = mi;
    return r;
}

// One input section; the defaults make a valid inverse-distance input.
struct InputSection {
    std::string name = "temperature";
    std::string method = "1";
    std::vector<std::string> stationLines = {"stations.txt"};
    std::vector<std::string> methodLines = {"none"};  // regression file, or the parameters of 9 to 12
    std::string result = "temperature.asc";
    std::string writeCode = "0";
    std::string scaling = "1";
    std::string statistic = "temperature.sta 0";
    std::string nodata = "9998";
    std::string idwWeight = "2";
    std::string fraction = "0.5";
    std::string maxDistance = "50000";
    std::string slope = "0";
    std::string ratio = "1";
    std::vector<std::string> limits = {"-1e9", "-1e9", "1e9", "1e9"};
    std::string szenUse = "0";
    std::vector<std::string> scenario;  // lines behind SzenUse

    std::string Text() const {
        std::string t = "[" + name + "]\n" + method + " # method\n";
        for (const auto& l : stationLines) t += l + "\n";
        for (const auto& l : methodLines) t += l + "\n";
        for (const std::string* v :
             {&result, &writeCode, &scaling, &statistic, &nodata, &idwWeight, &fraction, &maxDistance, &slope, &ratio})
            t += *v + " # value\n";
        for (const auto& l : limits) t += l + " # limit\n";
        t += szenUse + " # SzenUse\n";
        for (const auto& l : scenario) t += l + "\n";
        return t;
    }
};

// A station file: titles, per station altitude, x and y, then the rows.
inline std::string StationFileText(const std::string& titles, const std::vector<double>& altitude,
                                   const std::vector<double>& x, const std::vector<double>& y,
                                   const std::vector<std::string>& rows) {
    // The titles open each head line, so that a station's altitude and coordinates stand in the
    // same column as its values. The stream keeps six significant digits, just enough for 600.001.
    auto line = [&](const std::vector<double>& v) {
        std::ostringstream os;
        os << titles;
        for (double d : v) os << " " << d;
        return os.str() + "\n";
    };
    std::string text = "test stations\n" + line(altitude) + line(x) + line(y) + "names\n";
    for (const auto& r : rows) text += r + "\n";
    return text;
}

// Hourly rows from the given start (days of 24 hours within one month), one value per station:
// base + 10 * station + hour index.
inline std::vector<std::string> HourlyRows(int year, int month, int day, int hour, int count, int stations,
                                           double base) {
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) {
        // Start hour 22 and i = 3 give h = 25, written as hour 1 of the next day.
        const int h = hour + i;
        std::ostringstream os;
        os << year << " " << month << " " << day + h / 24 << " " << h % 24;
        for (int k = 1; k <= stations; ++k) os << " " << base + 10 * k + i;
        rows.push_back(os.str());
    }
    return rows;
}

struct Basin {
    static constexpr int kRows = 2, kCols = 3;

    // Entries 1 to 5 are taken here, which makes 6 the first free entry, the one the tests expect
    // for a result grid.
    Basin() : out(dir) {
        struct Entry {
            int index;
            const char* name;
            TestGrid* grid;
        } entries[] = {{1, "zones", &zones},
                       {2, "elevation", &elevation},
                       {3, "RelCellArea", &relArea},
                       {4, "CoordX", &coordX},
                       {5, "CoordY", &coordY}};
        for (const auto& e : entries) {
            GridRegistryEntry& r = registry[e.index];
            r.Name = e.name;
            r.FileName = std::string(e.name) + ".asc";
            r.Grid = e.grid->get();
        }
        // Both ends belong to the period: hourly steps give 0, 1, 2 and 3 h.
        start = Date(2000, 1, 1, 0);
        end = Date(2000, 1, 1, 3);
        controlFile = dir.file("run.ctl.intern");
    }

    std::string Write(const std::string& name, const std::string& content) const { return dir.write(name, content); }

    void Control(const std::vector<InputSection>& sections) {
        std::string text = "[model_time]\n0 0 1 1 2000\n";
        for (const auto& s : sections) text += s.Text();
        Write("run.ctl.intern", text);
    }

    // Copies the fields as they are at the call, so a test has to change start, end, timeStep or
    // controlFile before it.
    MeteoInputSettings Settings() const {
        MeteoInputSettings s;
        s.Messages = out.ds.get();
        s.ControlFile = controlFile;
        // The one zone is record 1; record 0 only fills the place before it.
        s.ZoneRecords = const_cast<ZoneRecord*>(zoneRecords.data());
        s.ZoneCount = 1;
        s.TimeStepMinutes = timeStep;
        s.TimeStepHours = timeStep / 60.0;
        s.ncols = kCols;
        s.nrows = kRows;
        s.FirstRow = 1;
        s.LastRow = kRows;
        s.xllcorner = 3500000;
        s.yllcorner = 5300000;
        s.cellsize = 1000;
        s.nodata = -9999;
        s.Registry = const_cast<GridRegistry*>(&registry);
        s.OutputDirectory = dir.path() + "/";
        s.Start = start;
        s.End = end;
        return s;
    }

    std::unique_ptr<meteointerpol> Make(const std::string& name, int& status, int resultIndex = 0) {
        return std::make_unique<meteointerpol>(status, Settings(), name, resultIndex);
    }
    std::unique_ptr<meteointerpol> Make(const std::string& name = "temperature") {
        // Starting from -1, the status can become 0 only if the constructor sets it.
        int status = -1;
        auto m = Make(name, status);
        EXPECT_EQ(status, 0);
        return m;
    }
    std::string Console() const { return out.console.str(); }

    // Has to stay declared before out, whose construction uses it.
    testsupport::ScratchDir dir;
    testsupport::CapturedStream out;
    GridRegistry registry;
    TestGrid zones{kRows, kCols, 1}, elevation{kRows, kCols, 500}, relArea{kRows, kCols, 1}, coordX{kRows, kCols, 0},
        coordY{kRows, kCols, 0};
    std::string controlFile;
    ModelDate start, end;
    int timeStep = 60;
    std::vector<ZoneRecord> zoneRecords = std::vector<ZoneRecord>(2);
};

}  // namespace meteotest
