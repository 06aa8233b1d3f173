#pragma once
// A small basin for the data assimilation: registered grids the test owns, the section built from
// rule texts, list files and grid files in a scratch directory, and the model object made from them.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "routing/dataassim.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

namespace dataassimtest {

using meteotest::TestGrid;

// The heading of every failure entry as the console shows it, and the line that closes its text.
inline const char* const kHeading =
    "\n---------------------- error in data assimilation model ------------------- \n";
inline const char* const kRuleLine = "\n-----------------------------------------------------------------------\n";

// 1 January 2020, 0 h: the model start of every test.
inline ModelDate Start() {
    ModelDate d;
    d.year = 2020;
    d.month = 1;
    d.day = 1;
    return d;
}

// The header of a list file in the layout of a station file.
inline std::string ListHeader() {
    return "assimilated observations\nx x x x 600000\ny y y y 5300000\nz z z z 1000\nn n n n station\n";
}

// The section with its method, step and rule count and the rule texts as given.
inline std::string Section(const std::vector<std::string>& rules, int method = 1, int count = -1) {
    std::string t = "[data_assimilation]\n" + std::to_string(method) + "  method\n60  time step in minutes\n" +
                    std::to_string(count < 0 ? static_cast<int>(rules.size()) : count) + "  number of rules\n";
    for (const std::string& r : rules) t += r + "\n";
    return t;
}

inline std::string GridRule(const std::string& id, const std::string& list, const std::string& options = "") {
    return "grid {\n  grid-ID = " + id + ";\n  listfilename = " + list + ";\n" +
           (options.empty() ? "" : "  options { " + options + " }\n") + "}";
}

inline std::string ReservoirRule(int lake, const std::string& list, const std::string& options = "") {
    return "reservoir {\n  lake-ID = " + std::to_string(lake) + ";\n  AverageWaterTable = 401;\n  listfilename = " +
           list + ";\n" + (options.empty() ? "" : "  options { " + options + " }\n") + "}";
}

struct Basin {
    int rows, cols;
    double cellsize;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    std::map<std::string, std::unique_ptr<TestGrid>> grids;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zoneRecords = std::vector<ZoneRecord>(2);
    std::vector<RowExtent> extents;
    SubModelSettings s;
    std::vector<SP_class*> reservoirs;
    std::vector<int64_t> lakeCells;

    // rows x cols cells of 100 m in one zone of the given code; the zone grid is entry 1.
    explicit Basin(int rows = 3, int cols = 3, int zoneCode = 1, double cellsize = 100)
        : rows(rows), cols(cols), cellsize(cellsize), extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        Add("zones", zoneCode);
        zoneIndex.assign(static_cast<std::size_t>(zoneCode) + 1, 0);
        zoneIndex[static_cast<std::size_t>(zoneCode)] = 1;
        zoneRecords[1].zonenwert = zoneCode;
        zoneRecords[1].rel = 1;
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 1,
                                      extents.data(), rows, cols, cellsize);
        s.LargestZoneCode = zoneCode;
        s.MessageInterval = 0;
        s.MinToIntEnd = 60;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.InputDirectory = dir.path() + "/";
        s.OutputDirectory = dir.path() + "/";
    }

    // A grid of the test registered under name in the next free entry.
    TestGrid& Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<TestGrid>(rows, cols, value);
        Register(name, g->get());
        return *g;
    }
    void Register(const std::string& name, double** grid) {
        GridRegistryEntry& e = registry[registry.FindFreeIndex()];
        e.Name = name;
        e.FileName = name + ".asc";
        e.Grid = grid;
    }
    double** Grid(const std::string& name) { return grids.at(name)->get(); }

    // An ASCII grid file of the basin's geometry, values row by row from the north.
    std::string WriteGrid(const std::string& name, const std::vector<double>& values) {
        std::ostringstream t;
        t.precision(17);
        t << "ncols " << cols << "\nnrows " << rows << "\nxllcorner 0\nyllcorner 0\ncellsize " << cellsize
          << "\nNODATA_value -9999\n";
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) t << values[static_cast<std::size_t>(r * cols + c)] << " ";
            t << "\n";
        }
        return dir.write(name, t.str());
    }

    std::unique_ptr<data_assimilation> Make(const std::string& section, int& status, bool routingOnly = false) {
        s.ControlFile = dir.write("da.ctl", section);
        return std::make_unique<data_assimilation>(s, status, Start(), reservoirs,
                                                   lakeCells.empty() ? nullptr : lakeCells.data(), routingOnly);
    }
    // The model object of a section that must set up without failure.
    std::unique_ptr<data_assimilation> MakeOk(const std::string& section) {
        int status = -1;
        auto m = Make(section, status);
        EXPECT_EQ(status, 0) << Console();
        return m;
    }
    std::string Console() const { return cs.console.str(); }
};

}  // namespace dataassimtest
