#pragma once
// A small basin for the routing model's tests: 3 x 4 cells of 1 km2, subbasins 10 (column 1), 20
// (column 2) and 30 (columns 3-4; rows 1-2 of column 4 outside the basin), a control file with a
// "[routing_model]" section that the tests edit, and an observed-discharge file. The model runs in
// the scratch directory, where it writes its table files.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "routing/abflussmodell.h"
#include "setup/tracerini.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

namespace routingtest {

// Runs a block in another working directory and returns to the one it found.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(old_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::filesystem::path old_;
};

inline const char* kChannel = "k = 0.5 kf = 2 b = 10 bf = 40 d = 1.5 m = 30 mf = 15 s = 0.002 l = 5000 a = 3";
// a channel with a low bank, so that the flood plain carries water, and several sub-channels
inline const char* kLowBank = "k = 0.5 kf = 3 b = 10 bf = 40 d = 0.05 m = 30 mf = 15 s = 0.002 l = 20000 a = 3";

// The code of the model error f throws, 0 when it returns.
inline int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ModelError& e) {
        return e.code();
    }
    return 0;
}

struct Basin {
    static constexpr int rows = 3, cols = 4;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    std::map<std::string, std::unique_ptr<meteotest::TestGrid>> grids;
    std::vector<int> zoneIndex = std::vector<int>(31, 0);
    std::vector<ZoneRecord> zoneRecords = std::vector<ZoneRecord>(4);
    std::vector<RowExtent> extents{static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}};
    std::vector<TracerInfo> tracers;
    StatisticLinkTable links;
    SubModelSettings s;
    ModelDate start{0, 0, 1, 1, 2020};
    int readgrids = 0;

    std::string routing = std::string(
                              "[routing_model]\n"
                              "2       method\n"
                              "60      time step\n"
                              "1 5000 30 4   qmin qmax intervals sub-intervals\n"
                              "qrouted.zon 2001   routed discharge statistics\n"
                              "observed.dat   observed discharge\n"
                              "2       column descriptors\n"
                              "10 1\n"
                              "30 2    last pair\n"
                              "0       offset\n"
                              "TG 30 (area = 10, factor = 1)\n"
                              "OL 10 (") +
                          kChannel + ")\nOL 20 (" + kChannel + ")\nZL 1 inflow = constant 0.5 (" + kChannel +
                          ")\nend of the descriptions\n";
    std::string outputInterval = "[output_interval]\n24 lines\n1 warnings\n0 unit\n60 shift\n";
    std::string lake;  // "[lake_model]" when a test needs one
    std::string observed =
        "observed discharge\nYY MM DD HH Q10 Q30\n"
        "2019 12 31 22 0.5 1.5\n"
        "2019 12 31 23 0.6 1.6\n";

    Basin() {
        double** z = Add("zones", 30);
        for (int r = 1; r <= rows; ++r) {
            z[r][1] = 10;
            z[r][2] = 20;
        }
        z[1][4] = z[2][4] = -9999;
        zoneIndex[10] = 1;
        zoneIndex[20] = 2;
        zoneIndex[30] = 3;
        zoneRecords[0].rel = 10;
        const double fractions[] = {0, 0.3, 0.3, 0.4};
        const int codes[] = {0, 10, 20, 30};
        for (int j = 1; j <= 3; ++j) {
            zoneRecords[static_cast<std::size_t>(j)].zonenwert = codes[j];
            zoneRecords[static_cast<std::size_t>(j)].rel = fractions[j];
            zoneRecords[static_cast<std::size_t>(j)].RelCellSum = j == 3 ? 4 : 3;
        }
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 3,
                                      extents.data(), rows, cols, 1000);
        s.LargestZoneCode = 30;
        s.MessageInterval = 0;
        s.Links = links.Entries();
        s.LinkCount = links.Count();
        s.End = ModelDate{0, 23, 31, 12, 2020};
        s.OutputDirectory = dir.path() + "/output/";
        std::filesystem::create_directories(dir.path() + "/output");
        // observed records from the start on: 0.01 * hour in column 1, 1 + 0.01 * hour in column 2
        for (int h = 0; h < 15; ++h)
            observed += "2020 01 01 " + std::to_string(h) + " " + std::to_string(0.01 * h) + " " +
                        std::to_string(1 + 0.01 * h) + "\n";
    }
    double** Add(const std::string& name, double value) {
        auto& g = grids[name];
        g = std::make_unique<meteotest::TestGrid>(rows, cols, value);
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g->get();
        return g->get();
    }
    // The entry stays filled (look-ups stop at a never filled one), under another name.
    void Remove(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) registry[i].Name = "removed_" + name;
    }
    void Replace(const std::string& from, const std::string& to) {
        const std::size_t at = routing.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        routing.replace(at, from.size(), to);
    }
    // Tracers 1..n: the first decays with a half-life of 10 days.
    void SetTracers(int n) {
        tracers.assign(static_cast<std::size_t>(n) + 1, TracerInfo{});
        const char* names[] = {"", "chl", "tri", "deu"};
        for (int t = 1; t <= n; ++t) {
            TracerInfo& i = tracers[static_cast<std::size_t>(t)];
            i.name = names[t];
            i.radioactive = t == 1 ? 1 : 0;
            i.half_time = t == 1 ? 10 : -9999;
            i.path = "./";
            i.statext = "sta";
            i.statcode = 2001;
        }
        s.TracerCount = n;
        s.TracerTable = &tracers;
    }
    std::unique_ptr<abflussmodellklasse> Make(int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + outputInterval + lake + routing);
        dir.write("observed.dat", observed);
        InDirectory here(dir.path());
        return std::make_unique<abflussmodellklasse>(status, s, start, readgrids);
    }
    std::unique_ptr<abflussmodellklasse> MakeOk() {
        int status = -1;
        auto m = Make(status);
        EXPECT_EQ(status, 0) << Console();
        return m;
    }
    std::string Console() const { return cs.console.str(); }
    std::string File(const std::string& name) const { return testsupport::ReadFile(dir.file(name)); }
};

}  // namespace routingtest
