#pragma once
// A small basin for the groundwater model: the grids it binds, a soil table for the top layer's
// thickness, zones and the section text, with the model built on them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tests/common/testsupport.h"

namespace gwtest {

constexpr double ND = -9999;

// A grid indexed from 1 whose storage the basin keeps.
struct Grid {
    Grid(int rows, int cols, double value) : data(static_cast<std::size_t>((rows + 1) * (cols + 1)), value) {
        for (int r = 0; r <= rows; ++r) ptr.push_back(data.data() + r * (cols + 1));
    }
    double** get() { return ptr.data(); }
    std::vector<double> data;
    std::vector<double*> ptr;
};

// The settings of the section: method, iteration control, layers, control point.
struct Section {
    int flowControl = 1;
    int timeStep = 60;
    int method = 2;
    int maxIter = 1;
    double maxError = 1e-10;
    double alpha = 1;
    double sor = 1;
    int gridRead = 0;
    int layers = 1;
    std::string controlPoint = "0 0";
    std::string pondLine = "0 Use-Pond flag";
    std::string tuning;        // a whole "[groundwater_tuning]" section, when given
    std::string lake;          // a whole "[lake_model]" section, when given
    std::vector<int> headCodes;  // per layer, default 0
    std::string Text() const;
};

class Basin {
public:
    // rows x cols cells of `cell` m, one zone (code 1); `layers` layers of the given thickness (the
    // top layer's comes from the soil table: soilDepth), conductivity, storage coefficient; the
    // ground at `ground` m and the table `distance` m below it.
    Basin(int rows, int cols, double cell, int layers, double soilDepth = 10, double ground = 100,
          double distance = -5);

    Grid& Add(const std::string& name, double value);
    double** G(const std::string& name) { return grids.at(name)->get(); }
    double** G(const std::string& prefix, int l) { return G(prefix + std::to_string(l)); }
    void Remove(const std::string& name);
    // Sets every layer's input named prefix + l.
    void SetAll(const std::string& prefix, double value);
    void SetLayer(const std::string& prefix, int l, double value);

    // Builds the model; status of the constructor.
    int Make();
    // Builds the model with SetSubStepCount(subSteps) and the tracers (none when the table is empty).
    void MakeOk(int subSteps = 1);
    std::string Console() const { return cs.console.str(); }
    // The registry grid of that name (null when absent).
    double** Registered(const std::string& name);
    int IndexOf(const std::string& name);
    // One sub-step after the soil's: the date, then the sub-step.
    void Substep(int64_t hour = 1, int64_t day = 1);
    // Tracers of the basin (1..n), with their initial groundwater concentration.
    void AddTracer(const std::string& name, double gwini, bool radioactive = false, double halfTime = -9999);

    int rows, cols;
    double cell;
    int layerCount;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    std::map<std::string, std::unique_ptr<Grid>> grids;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zoneRecords;
    std::vector<RowExtent> extents;
    std::vector<SoilTableEntry> soils;
    std::vector<TracerInfo> tracerTable;
    StatisticLinkTable links;
    SubModelSettings s;
    Section section;
    std::unique_ptr<gwflowclass> m;  // last: goes before the grids and the registry
};

// Heads of layer l.
inline double** Heads(gwflowclass& m, int l) { return m.LayerGridOf(l, gwflowclass::kHead); }

inline std::string Section::Text() const {
    std::string t = "[groundwater_flow]\n" + std::to_string(flowControl) + " flow control parameter\n" +
                    std::to_string(timeStep) + " time interval\n" + std::to_string(method) + " method\n" +
                    std::to_string(maxIter) + " maxiter\n";
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "%.17g maxerror\n%.17g alpha\n%.17g sor\n", maxError, alpha, sor);
    t += buffer;
    t += std::to_string(gridRead) + " grid read parameter\n" + std::to_string(layers) + " layers\n" + controlPoint +
         " control point\ncontrol_point.txt  control point file\n";
    if (!pondLine.empty()) t += pondLine + "\n";
    for (int l = 1; l <= layers; ++l) {
        const std::string n = std::to_string(l);
        const int code = l <= static_cast<int>(headCodes.size()) ? headCodes[static_cast<std::size_t>(l) - 1] : 0;
        t += "heads" + n + ".asc\n" + std::to_string(code) + "\nflowx" + n + ".asc\n0\nflowy" + n +
             ".asc\n0\nbalance" + n + ".asc\n0\n";
    }
    return "[general]\n1\n" + t + tuning + lake;
}

inline Basin::Basin(int rows, int cols, double cell, int layers, double soilDepth, double ground, double distance)
    : rows(rows), cols(cols), cell(cell), layerCount(layers) {
    section.layers = layers;
    Add("zones", 1);
    Add("[elevation_model]", ground);
    Add("groundwater_recharge", 0);
    Add("groundwater_distance", distance);
    Add("soil_types", 1);
    Add("baseflow", 0);
    for (int l = 1; l <= layers; ++l) {
        const std::string n = std::to_string(l);
        Add("aquifer_thickness_" + n, l == 1 ? 1 : 20);
        Add("gw_k_x_" + n, 1e-4);
        Add("gw_k_y_" + n, 1e-4);
        Add("gw_storage_coeff_" + n, 0.1);
        Add("gw_boundary_fix_h_" + n, ND);
        Add("gw_boundary_fix_q_" + n, ND);
        if (l < layers) Add("gw_kolmation_" + n, 0);
    }
    zoneIndex = {0, 1};
    zoneRecords.assign(2, ZoneRecord{});
    zoneRecords[0].rel = rows * cols * cell * cell / 1e6;
    zoneRecords[1].zonenwert = 1;
    zoneRecords[1].rel = 1;
    extents.assign(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols});
    soils.resize(2);
    soils[0].code = 1;
    soils[1].TotalDepth = soilDepth;
    tracerTable.resize(1);
    s.Messages = cs.ds.get();
    s.Registry = &registry;
    s.ZoneIndex = zoneIndex.data();
    s.ZoneRecords = zoneRecords.data();
    s.ZoneCount = 1;
    s.LargestZoneCode = 1;
    s.RowExtents = extents.data();
    s.ncols = cols;
    s.nrows = rows;
    s.FirstRow = 1;
    s.LastRow = rows;
    s.cellsize = cell;
    s.nodata = ND;
    s.MessageInterval = 0;
    s.End.year = 2100;
    s.End.month = 1;
    s.End.day = 1;
    s.SoilTable = &soils;
    s.OutputDirectory = dir.path() + "/";
    s.InputDirectory = dir.path() + "/";
    s.Links = links.Entries();
    s.LinkCount = links.Count();
}

inline Grid& Basin::Add(const std::string& name, double value) {
    auto& g = grids[name];
    const bool known = g != nullptr;
    g = std::make_unique<Grid>(rows, cols, value);
    if (known) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) registry[i].Grid = g->get();
        return *g;
    }
    const int i = registry.FindFreeIndex();
    registry[i].Name = name;
    registry[i].FileName = name + ".asc";
    registry[i].Grid = g->get();
    return *g;
}

inline void Basin::Remove(const std::string& name) {
    for (int i = 1; i < kRegistryFull; ++i)
        if (registry[i].Name && *registry[i].Name == name) registry[i].Name = "removed_" + name;
}

inline void Basin::SetAll(const std::string& prefix, double value) {
    for (int l = 1; l <= layerCount; ++l)
        if (grids.count(prefix + std::to_string(l))) SetLayer(prefix, l, value);
}

inline void Basin::SetLayer(const std::string& prefix, int l, double value) {
    double** g = G(prefix, l);
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c) g[r][c] = value;
}

inline int Basin::Make() {
    m.reset();
    s.ControlFile = dir.write("run.ctl.intern", section.Text());
    int status = -1;
    m = std::make_unique<gwflowclass>(status, s);
    return status;
}

inline void Basin::MakeOk(int subSteps) {
    ASSERT_EQ(Make(), 0) << Console();
    m->SetSubStepCount(subSteps);
    int status = -1;
    m->InitTracerStatistics(status, static_cast<int>(tracerTable.size()) - 1, &tracerTable, links.Entries(),
                            links.Count());
    ASSERT_EQ(status, 0) << Console();
    m->SetFlag(1);
}

inline double** Basin::Registered(const std::string& name) {
    const int i = IndexOf(name);
    return i > 0 ? registry[i].Grid : nullptr;
}

inline int Basin::IndexOf(const std::string& name) {
    for (int i = 1; i < kRegistryFull; ++i)
        if (registry[i].Name && *registry[i].Name == name) return i;
    return 0;
}

inline void Basin::Substep(int64_t hour, int64_t day) {
    m->StartStep(0, hour, day, 1, 2020);
    m->Substep();
}

inline void Basin::AddTracer(const std::string& name, double gwini, bool radioactive, double halfTime) {
    TracerInfo t;
    t.name = name;
    t.gwini = gwini;
    t.radioactive = radioactive ? 1 : 0;
    t.half_time = halfTime;
    t.path = "";
    t.statext = "sta";
    t.gridext = "asc";
    t.statcode = 2001;
    t.gridcode = 0;
    tracerTable.push_back(t);
}

}  // namespace gwtest
