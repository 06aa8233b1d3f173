#pragma once
// TOPMODEL test basins: a control file with "[soil_model]", "[infiltration_model]" and optional
// "[lake_model]", ASCII grids written next to it, the set-up object of the TOPMODEL variant run to
// its end on them, and the soil model built on what it hands over.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "setup/defltuzr.h"
#include "submodel/settingsfromsetup.h"
#include "tables/tables.h"
#include "tests/common/testsupport.h"
#include "topmodel/infilt.h"

namespace topmodeltest {

constexpr double ND = -9999;
using Rows = std::vector<std::vector<double>>;

inline Rows Filled(int rows, int cols, double v) {
    return Rows(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(cols), v));
}

// A single row of cells.
inline Rows Line(const std::vector<double>& v) { return Rows{v}; }

inline std::string AsciiGrid(const Rows& rows, double cellsize = 100) {
    std::ostringstream s;
    s.precision(17);
    s << "ncols " << rows.at(0).size() << "\nnrows " << rows.size() << "\nxllcorner 1000\nyllcorner 2000\ncellsize "
      << cellsize << "\nNODATA_value -9999\n";
    for (const auto& row : rows) {
        for (double v : row) s << v << " ";
        s << "\n";
    }
    return s.str();
}

// "[soil_model]" value by value; a parameter is one value for every column the code row lists.
struct SoilSection {
    int flow = 1;
    std::string minutes = "60";
    int method = 1;
    std::string methodText;  // written instead of method when given
    std::string codes;       // empty: every code of the basin, in order
    std::string m = "0.02", Tkorr = "1e-7", Kkorr = "1", kQD = "1", SHmax = "10", kQI = "5", kQBB = "100", alpha = "0",
                QBBini = "0", SUZini = "0", SDini = "0.3", Pgrenz = "100", Rrueck = "0", QDsnow = "0";
    std::string table;  // the whole table from the code row on, instead of the values above
    int gridCode = 0;
    std::string stats[9] = {"qd.txt 0", "qi.txt 0",  "qb.txt 0",  "qbb.txt 0", "qg.txt 0",
                            "sb.txt 0", "suz.txt 0", "sif.txt 0", "sd.txt 0"};
    int readControl = 0;
    std::string storage = "state.txt";

    std::string Text(const std::vector<int>& basinCodes) const {
        std::string t = "[soil_model]\n" + std::to_string(flow) + " flow control parameter for\n" + minutes +
                        " time interval for\n" + (methodText.empty() ? std::to_string(method) : methodText) +
                        " Methode fuer\n";
        for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
            t += std::string(g) + ".asc\n" + std::to_string(gridCode) + "\n";
        t += "peak.asc\n";
        for (const std::string& s : stats) t += s + "\n";
        if (!table.empty()) {
            t += table;
        } else {
            std::vector<int> listed;
            if (codes.empty()) {
                listed = basinCodes;
                for (int c : basinCodes) t += std::to_string(c) + " ";
                t += "\n";
            } else {
                t += codes + "\n";
                std::istringstream in(codes);
                for (int c; in >> c;) listed.push_back(c);
            }
            for (const std::string* v : {&m, &Tkorr, &Kkorr, &kQD, &SHmax, &kQI, &kQBB, &alpha, &QBBini, &SUZini,
                                         &SDini, &Pgrenz, &Rrueck, &QDsnow}) {
                for (std::size_t i = 0; i < listed.size(); ++i) t += *v + " ";
                t += "\n";
            }
        }
        return t + std::to_string(readControl) + " read control parameter for storage grids for\n" + storage +
               " name of the storage content file\n";
    }
};

struct InfiltrationSection {
    int flag = 0;
    std::string minutes = "60";
    std::string stat = "infex.txt 0";
    std::string Pm = "0";
    int gridCode = 0;
    std::string Text() const {
        std::string t = "[infiltration_model]\n" + std::to_string(flag) + " ignoranzparameter\n";
        if (flag == 0) return t;
        return t + minutes + " Intervall fuer\ninfex.asc\n" + std::to_string(gridCode) + "\n" + stat +
               "\nmarker.asc\n" + std::to_string(gridCode) + "\n" + Pm + " Makroporen\n";
    }
};

// The basin: zone grid (also the soil model's zones unless soilZones is given), topographic index and
// optional grids; every other grid is made by the set-up (field capacity from the soil table and the
// root depth of the land use, conductivity from the soil table).
struct BasinSpec {
    Rows zones;
    Rows soilZones;          // empty: the zones
    Rows index;              // empty: 5 everywhere
    Rows weights;            // "RelCellArea", empty: none
    double soilStorage = 1;  // start of "soil_storage"
    // soil table entries "code name FCap mSB ksat suction"; FCap 20 % of 0.5 m roots: 100 mm
    std::string soilTable = "1\n1 loam 20 40 1e-6 100\n";
    Rows soilTypes;  // empty: 1 everywhere
    double rootDepth = 0.5;
    std::vector<std::pair<std::string, Rows>> grids;  // further standard grids, by name
    bool precipitation = true;                        // a "precipitation" grid of 0, the water input
    SoilSection soil;
    InfiltrationSection infiltration;
    std::string lake;  // "[lake_model]" text, empty: none
    std::string outputDirectory;
    std::string stateDirectory;
};

// Runs in the scratch directory: "modell.log" and the derived grids land there.
struct WorkingDirectory {
    explicit WorkingDirectory(const testsupport::ScratchDir& dir) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path());
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

class Basin {
public:
    explicit Basin(BasinSpec spec, bool build = true) : spec_(std::move(spec)) {
        Setup();
        if (build) Make();
    }
    ~Basin() {
        model.reset();
        if (ini) ini->DeleteModule();
    }

    // Writes the files and runs the set-up; the model is not built yet.
    void Setup() {
        BasinSpec& b = spec_;
        const int rows = static_cast<int>(b.zones.size()), cols = static_cast<int>(b.zones.at(0).size());
        auto same = [&](const Rows& g, double v) { return g.empty() ? Filled(rows, cols, v) : g; };
        std::vector<std::pair<std::string, Rows>> grids{
            {"zonegrid_soilmodel", b.soilZones.empty() ? b.zones : b.soilZones},
            {"topographic_faktor", same(b.index, 5)},
            {"soil_types", same(b.soilTypes, 1)},
            {"landuse", Filled(rows, cols, 1)}};
        if (!b.weights.empty()) grids.push_back({"RelCellArea", b.weights});
        if (b.precipitation) grids.push_back({"precipitation", Filled(rows, cols, 0)});
        for (const auto& g : b.grids) grids.push_back(g);
        Rows dem = b.zones;
        for (auto& row : dem)
            for (double& v : row) v = v == ND ? ND : 500;
        dir.write("zones.asc", AsciiGrid(b.zones));
        dir.write("dem.asc", AsciiGrid(dem));
        std::string standard = "[standard_grids]\n" + std::to_string(grids.size()) + "\n";
        for (const auto& g : grids) {
            dir.write(g.first + ".asc", AsciiGrid(g.second));
            standard += g.first + ".asc " + g.first + " fillcode = 0 readcode = 1 writecode = 0\n";
        }
        std::vector<int> codes;
        for (const auto& row : b.soilZones.empty() ? b.zones : b.soilZones)
            for (double v : row)
                if (v != ND && std::find(codes.begin(), codes.end(), static_cast<int>(v)) == codes.end())
                    codes.push_back(static_cast<int>(v));
        std::sort(codes.begin(), codes.end());
        std::ostringstream root;
        root << b.rootDepth;
        std::string text = "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n";
        if (!b.outputDirectory.empty()) text += "DefaultOutputDirectory = " + b.outputDirectory + "\n";
        if (!b.stateDirectory.empty()) text += "InitialStateDirectory = " + b.stateDirectory + "\n";
        text +=
            "\n[output_list]\n0\n[coordinates]\n47\n8\n15\n1\n[meteo_data_count]\n1\n[meteo_names]\nrain\n"
            "[model_time]\n0\n1\n1\n2020\n23\n31\n12\n2020\n"
            "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n" +
            standard + "[variable_grids]\n2\nsb.asc soil_storage 0 " + std::to_string(b.soilStorage) +
            "\n0\n0\nalbedo.asc albedo 0 0.2\n0\n0\n[soil_table]\n" + b.soilTable +
            "[landuse_table]\n1\n1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; "
            "JulDays = 1,200; Albedo = .2 .3; rsc = 50 60; LAI = 1 2; Z0 = .1 .1; VCF = .5 .5; RootDepth = " +
            root.str() + " " + root.str() +
            "; AltDep = 0 0; }\n[radiation_correction]\n0\n[region_transition_distance]\n200\n" + b.soil.Text(codes) +
            b.infiltration.Text() + b.lake;
        controlFile = dir.write("run.ctl", text);
        int error = 0;
        ini = std::make_unique<defaultini>(error, cs.ds.get(), controlFile, links.Entries(), links.Count(),
                                           teval::tables::kTopmodelVariant, &registry);
        ASSERT_EQ(error, 0) << Console();
        try {
            for (bool done = false; !done;) ini->InitializeStep(done);
        } catch (const ModelError& e) {
            FAIL() << "set-up failed with " << e.code() << "\n" << Console();
        }
        settings = SubModelSettingsFrom(ini->GetModelSettings());
        settings.Messages = cs.ds.get();
        settings.Registry = &registry;
        settings.Links = links.Entries();
        settings.LinkCount = links.Count();
    }

    // Builds the model on the set-up; status holds its code.
    void Make(bool interceptionFirst = false) {
        model = std::make_unique<infiltrationsmodellklasse>(status, settings);
        if (status == 0) model->ConnectInfiltrationInput(interceptionFirst);
    }

    std::string Console() const { return cs.console.str(); }
    double** Grid(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Grid;
        return nullptr;
    }
    int Index(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return i;
        return 0;
    }
    // Whether the diagnostics file holds an entry of that level (0 FATAL .. 4 DEBUG) with the text.
    bool HasEntry(int level, const std::string& text) const {
        return testsupport::HasDiagnosticsEntry(cs.fileName, level, text);
    }
    // Steps on 1.1.2020 from hour 1 on.
    void Step(int n = 1) {
        for (int i = 0; i < n; ++i, ++steps) {
            const int64_t h = steps % 24 + 1, d = steps / 24 + 1;
            model->Step(0, h, d, 1, 2020);
        }
    }

    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    WorkingDirectory cwd{dir};
    GridRegistry registry;
    StatisticLinkTable links;
    std::string controlFile;
    std::unique_ptr<defaultini> ini;
    SubModelSettings settings;
    std::unique_ptr<infiltrationsmodellklasse> model;
    int status = -1;
    int steps = 0;

private:
    BasinSpec spec_;
};

}  // namespace topmodeltest
