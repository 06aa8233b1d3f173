#pragma once
// A set-up object for the tests: the protected steps and members within reach, grids put into
// the registry from rows of numbers, control files written into a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "setup/defltuzr.h"
#include "tests/common/testsupport.h"

namespace setuptest {

constexpr double ND = -9999;
using Rows = std::vector<std::vector<double>>;

struct ErrorHolder {
    int constructionError = -1;
};

class TestIni : public ErrorHolder, public defaultini {
public:
    TestIni(diagnostics_stream* ds, const std::string& controlFile, GridRegistry* registry, int variant = 2,
            StatisticLinkTable* links = nullptr)
        : defaultini(constructionError, ds, controlFile, links ? links->Entries() : nullptr, links ? links->Count() : 0,
                     variant, registry) {}

    using defaultini::AdoptGrid;
    using defaultini::CellSizeX;
    using defaultini::CellSizeY;
    using defaultini::CheckRereadCodes;
    using defaultini::CoordX;
    using defaultini::CoordY;
    using defaultini::DeclaredStandardGrids;
    using defaultini::EndDate;
    using defaultini::FindDeclaredGridIndex;
    using defaultini::InitStep;
    using defaultini::IrrigationOn;
    using defaultini::IrrigationTable;
    using defaultini::LanduseTable;
    using defaultini::MultiLayerTable;
    using defaultini::SoilTable;
    using defaultini::StandardGridCount;
    using defaultini::LanduseLayerCount;
    using defaultini::ElevationGrid;
    using defaultini::LanduseLayers;
    using defaultini::ParameterGrids;
    using defaultini::LargestRegionCode;
    using defaultini::Latitude;
    using defaultini::LinkCellsToReceive;
    using defaultini::LinkCellsToSend;
    using defaultini::Longitude;
    using defaultini::MeteoCount;
    using defaultini::MeteoNames;
    using defaultini::MPIHalo;
    using defaultini::Output;
    using defaultini::OutputListCodes;
    using defaultini::OutputListCount;
    using defaultini::ReferenceMeridian;
    using defaultini::RegionGrid;
    using defaultini::RegionGridIndex;
    using defaultini::StartDate;
    using defaultini::ReportUnreadSections;
    using defaultini::SectionHeaders;
    using defaultini::Step0Preprocess;
    using defaultini::Step13LanduseLayers;
    using defaultini::Step8ReadGrids;
    using defaultini::TimeShift;
    using defaultini::TransitionDistance;
    using defaultini::WeightGrid;
    using defaultini::WeightGridIndex;

    // Geometry of a grid of rows x cols cells with its lower-left corner at (100, 200).
    void Geometry(int cols, int rows, double cs = 10, double nodataValue = ND) {
        SetGeometry(cols, rows, 100, 200, cs, nodataValue);
        SetRowWindow(1, rows);
    }

    // A grid of the given rows registered at index under file and name (the object frees it).
    double** PutGrid(int index, const std::string& file, const std::string& name, const Rows& values) {
        GridRegistryEntry& e = (*Registry)[index];
        e.FileName = file;
        e.Name = name;
        double** g = matrix(1, nrows, 1, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = values.at(r - 1).at(c - 1);
        AdoptGrid(index, g, 0, 1, nrows);
        return g;
    }

    // A zone grid at entry 1 and an elevation model at entry 2; the zones are ranked.
    void PutZoneAndElevation(const Rows& zone, const std::string& zoneFile = "basin/zones.asc") {
        Geometry(static_cast<int>(zone.at(0).size()), static_cast<int>(zone.size()));
        PutGrid(1, zoneFile, "[zone_grid]", zone);
        Rows dem = zone;
        for (auto& row : dem)
            for (double& v : row) v = v == ND ? ND : 500;
        PutGrid(2, "basin/dem.asc", "[elevation_model]", dem);
    }

    void OpenControl() { ASSERT_TRUE(ControlFile.Open(ControlFileName)); }
    // The ".intern" copy opened as a run reads it, its messages naming the lines of the file written.
    void OpenPreprocessed() {
        UsePreprocessedCopy();
        OpenControl();
    }
    using defaultini::CloseIntern;
    using defaultini::VariableGridCount;

    // Every call of the per-step registry output, in order.
    std::vector<int> written;
    void WriteRegistryEntry(int index) override {
        written.push_back(index);
        defaultini::WriteRegistryEntry(index);
    }

    static std::vector<double> Row(double** g, int r, int cols) {
        std::vector<double> v;
        for (int c = 1; c <= cols; ++c) v.push_back(g[r][c]);
        return v;
    }
};

// Runs in a scratch directory (the derived grids are written next to their sources, below
// "basin/", "grids.v1/" or "cs/", and the plain log of the grid reader lands there too).
struct WorkingDirectory {
    explicit WorkingDirectory(const testsupport::ScratchDir& dir) : previous(std::filesystem::current_path()) {
        for (const char* sub : {"basin", "grids.v1", "cs"}) std::filesystem::create_directories(dir.file(sub));
        std::filesystem::current_path(dir.path());
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

// A scratch directory as working directory, a captured message stream, a registry and a set-up
// object reading the given control-file text (written as "run.ctl").
struct Fixture {
    explicit Fixture(const std::string& controlText = "", int variant = 2)
        : stream(dir),
          cwd(dir),
          controlFile(dir.write("run.ctl", controlText)),
          ini(stream.ds.get(), controlFile, &registry, variant, &links) {}
    ~Fixture() { ini.DeleteModule(); }
    std::string Console() const { return stream.console.str(); }
    // Whether the diagnostics file holds an entry of that level (0 FATAL .. 4 DEBUG) whose text
    // contains the given text.
    bool HasEntry(int level, const std::string& text) const {
        return testsupport::HasDiagnosticsEntry(stream.fileName, level, text);
    }

    testsupport::ScratchDir dir;
    testsupport::CapturedStream stream;
    WorkingDirectory cwd;
    GridRegistry registry;
    StatisticLinkTable links;
    std::string controlFile;
    TestIni ini;
};

}  // namespace setuptest
