// The set-up of the TOPMODEL soil model: its per-subbasin table with repeated columns and
// conversions, every failure of the set-up, the grids it registers with their start values, and
// what it hands to the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

#include "tests/common/closingconsole.h"
#include "tests/topmodel/topmodel_basin.h"

using namespace topmodeltest;

namespace {

// One cell per subbasin code.
BasinSpec Codes(const std::vector<double>& codes) {
    BasinSpec b;
    b.zones = Line(codes);
    return b;
}

// A table: the code row, then the fourteen rows given by one value per listed column.
std::string Table(const std::string& codes, const std::vector<std::string>& values) {
    std::string t = codes + "\n";
    for (const std::string& v : values) t += v + "\n";
    return t;
}

}  // namespace

TEST(TopmodelTable, RepeatedColumnsTakeTheirLeftNeighbour) {
    struct Case {
        std::string codes;
        std::vector<double> columnOf;  // for subbasins 1..8 the listed column whose m they take
    };
    const Case cases[] = {{"1 8", {0, 0, 0, 0, 0, 0, 0, 1}},
                          {"1 5 8", {0, 0, 0, 0, 1, 1, 1, 2}},
                          // the smallest code is not listed first: column 1 keeps its own values
                          {"3 8", {0, 0, 1, 1, 1, 1, 1, 2}}};
    for (const Case& c : cases) {
        BasinSpec spec = Codes({1, 2, 3, 4, 5, 6, 7, 8});
        const int listed = c.codes == "1 8" ? 2 : 3;
        std::vector<std::string> rows;
        for (int row = 0; row < 14; ++row) {
            std::string line;
            for (int i = 0; i < listed; ++i) line += std::to_string(0.01 * (i + 1)) + " ";
            rows.push_back(line);
        }
        spec.soil.table = Table(c.codes, rows);
        Basin b(spec);
        ASSERT_EQ(b.status, 0) << c.codes << "\n" << b.Console();
        const TopmodelSubbasinParameters& p = b.model->GetParameters();
        for (int k = 1; k <= 8; ++k) {
            EXPECT_EQ(p.code[static_cast<std::size_t>(k)], k) << c.codes;
            const double want = 0.01 * (c.columnOf[static_cast<std::size_t>(k) - 1] + 1) * 1000;
            EXPECT_NEAR(p.m[static_cast<std::size_t>(k)], want, 1e-9) << c.codes << " subbasin " << k;
            EXPECT_NEAR(p.QDsnow[static_cast<std::size_t>(k)], want / 1000, 1e-12) << c.codes << " subbasin " << k;
        }
    }
}

TEST(TopmodelTable, Conversions) {
    BasinSpec spec = Codes({1, 2});
    spec.soil.minutes = "30";
    spec.soil.table = Table("1 2", {"0.02 0.05", "1.5 0", "2 3", "0 2", "10 20", "0 2", "0.0005 4", "0.6 1.2",
                                    "0.1 0.2", "3 4", "0.3 0.4", "10 20", "0.5 0.6", "0.1 0.2"});
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    const TopmodelSubbasinParameters& p = b.model->GetParameters();
    const double dt = 30;
    EXPECT_DOUBLE_EQ(p.m[1], 20);
    EXPECT_DOUBLE_EQ(p.m[2], 50);
    EXPECT_EQ(p.Tkorr[2], 0);
    EXPECT_DOUBLE_EQ(p.kELSQD[1], 60);  // 0 hours: one hour
    EXPECT_DOUBLE_EQ(p.kELSQD[2], 120);
    EXPECT_DOUBLE_EQ(p.kELSQI[1], std::exp(-dt / 60));
    EXPECT_DOUBLE_EQ(p.kELSQI[2], std::exp(-dt / 120));
    EXPECT_DOUBLE_EQ(p.kELSQBB[1], 60);  // below 0.001 hours
    EXPECT_DOUBLE_EQ(p.kELSQBB[2], 240);
    EXPECT_DOUBLE_EQ(p.alpha[1], 0.6 * dt / 60);
    EXPECT_DOUBLE_EQ(p.Pgrenz[2], 20 * std::pow(dt / 60, 0.6));
    EXPECT_DOUBLE_EQ(p.SDini[2], 0.4);
    // a transmissivity factor of 0 gives no baseflow at all
    EXPECT_EQ(b.model->GetQ0(2), 0);
    EXPECT_GT(b.model->GetQ0(1), 0);
    EXPECT_DOUBLE_EQ(b.model->GetQBB(1), 0.1);  // the delayed baseflow starts at QBBini
}

TEST(TopmodelSetup, Failures) {
    const std::vector<std::string> ok(14, "0.02 0.02");
    auto withRow = [&](int row, const std::string& values) {
        std::vector<std::string> t = ok;
        t[static_cast<std::size_t>(row)] = values;
        return t;
    };
    struct Case {
        const char* what;
        std::vector<double> zones;
        std::string table;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"code 0", {1, 2}, Table("0 2", ok), 10, "error! there is no code 0 ("},
        {"code above the largest", {1, 2}, Table("1 9", ok), 10, "error! there is no code 9 ("},
        {"code no subbasin holds", {1, 2, 4}, Table("1 3 4", ok), 10, "error! there is no code 3 ("},
        {"first code the second smallest", {1, 2, 4}, Table("2 4", ok), 10, "error reading code[2] for soil_model"},
        {"unreadable code", {1, 2}, Table("1 x", ok), 10, "error reading code[1] for soil_model"},
        {"unreadable value", {1, 2}, Table("1 2", withRow(4, "10 abc")), 10, "error reading SHmax[2] for soil_model"},
        {"too few rows", {1, 2}, "1 2\n0.02 0.02\n1 1\n", 10, "error reading Kkorr[2] for soil_model"},
    };
    for (const Case& c : cases) {
        BasinSpec spec = Codes(c.zones);
        spec.soil.table = c.table;
        Basin b(spec);
        EXPECT_EQ(b.status, c.code) << c.what << "\n" << b.Console();
        EXPECT_TRUE(b.HasEntry(0, c.message)) << c.what << "\n" << b.Console();
        if (std::string(c.message).rfind("error", 0) == 0) {
            EXPECT_TRUE(b.HasEntry(0, "at least the first AND the last subbasin code have")) << c.what;
        }
    }
}

// The values of the subbasin table outside their ranges: refused with the table's code (m's) or the
// item's own, naming the line, the subbasin, the item and the value; a storage constant above a year
// warned once for all its values; the edges taken.
TEST(TopmodelTable, ValuesOutsideTheirRanges) {
    const std::vector<std::string> ok(14, "0.02 0.02");
    struct Case {
        int row;  // 0: m .. 13: QDsnow
        const char* values;
        int code;             // 0: taken
        const char* message;  // after "subbasin table, subbasin <k>: " of a FATAL, or the WARNING's text
        int subbasin = 0;
    };
    const Case cases[] = {
        // every parameter of the model below 0, or a share outside [0, 1]
        {0, "0.02 0", 1, "m = 0 m is outside its range (0, inf) m", 2},
        {0, "-0.02 0.02", 1, "m = -0.02 m is outside its range (0, inf) m", 1},
        {1, "1 -0.5", 10, "Tkorr = -0.5 is outside its range [0, inf)", 2},
        {2, "-1 1", 1, "Kkorr = -1 is outside its range [0, inf)", 1},
        {3, "-0.5 1", 1, "k_ELS_QD = -0.5 h is outside its range [0, inf) h", 1},
        {4, "20 -20", 1, "SHmax = -20 mm is outside its range [0, inf) mm", 2},
        {7, "-0.02 0.02", 1, "alpha = -0.02 mm/h is outside its range [0, inf) mm/h", 1},
        {8, "-0.003 0", 1, "QBBini = -0.003 mm per step is outside its range [0, inf) mm per step", 1},
        {9, "0 -5", 1, "SUZini = -5 mm is outside its range [0, inf) mm", 2},
        {10, "-0.5 0.3", 1, "SDini = -0.5 is outside its range [0, 1]", 1},
        {10, "0.3 2", 1, "SDini = 2 is outside its range [0, 1]", 2},
        {11, "-15 -15", 1, "Pgrenz = -15 mm/h is outside its range [0, inf) mm/h", 1},
        {12, "0.1 -1", 1, "Rrueck = -1 is outside its range [0, inf)", 2},
        {13, "2 0", 1, "QDsnow = 2 is outside its range [0, 1]", 1},
        // a storage constant above a year: most often minutes or seconds; one WARNING for the item
        {6, "9000 10000", 0,
         "k_ELS_QBB = 9000 h is outside the range a basin holds, (-inf, 8760] h: is its unit right? (the first of 2 "
         "such values of k_ELS_QBB)",
         1},
        // the edges
        {3, "0 8760", 0, ""},
        {5, "0.0005 0", 0, ""},
        {10, "0 1", 0, ""},
        {13, "1 0", 0, ""},
        {11, "0 0", 0, ""},
        {0, "1e-9 1e-9", 0, ""},
    };
    for (const Case& c : cases) {
        BasinSpec spec = Codes({1, 2});
        std::vector<std::string> rows = ok;
        rows[static_cast<std::size_t>(c.row)] = c.values;
        spec.soil.table = Table("1 2", rows);
        Basin b(spec);
        const std::string what = std::to_string(c.row) + ": " + c.values;
        EXPECT_EQ(b.status, c.code) << what << "\n" << b.Console();
        // the table's code row follows the statistics lines
        const std::string text = testsupport::ReadFile(b.controlFile);
        const auto codeRow =
            1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find("1 2\n")), '\n');
        const std::string place = "control file, section [soil_model], line " + std::to_string(codeRow + 1 + c.row) +
                                  " of " + b.controlFile + ", subbasin table, subbasin " + std::to_string(c.subbasin) +
                                  ": ";
        if (c.code != 0) {
            EXPECT_TRUE(b.HasEntry(0, "error in " + place + c.message)) << what << "\n" << b.Console();
        } else if (*c.message) {
            EXPECT_TRUE(b.HasEntry(2, place + c.message)) << what << "\n" << b.Console();
            const std::string console = b.Console();
            std::size_t warnings = 0;
            const std::string warning = "is outside the range a basin holds";
            for (std::size_t at = console.find(warning); at != std::string::npos; at = console.find(warning, at + 1))
                ++warnings;
            EXPECT_EQ(warnings, 1u) << console;
        } else {
            EXPECT_EQ(b.Console().find("is outside"), std::string::npos) << what << "\n" << b.Console();
        }
    }
}

// The section's own values: write codes and statistic codes outside their lists, a value that is no
// number; a switched-off statistic and the read control keep any number.
TEST(TopmodelSetup, SectionValuesOutsideTheirRanges) {
    struct Case {
        const char* what;
        std::function<void(SoilSection&)> change;
        int code;
        const char* message;
    };
    const Case cases[] = {
        // the registration tells what is written
        {"write code below 0", [](SoilSection& s) { s.gridCode = -1; }, 0, ""},
        {"write code of five digits", [](SoilSection& s) { s.gridCode = 10001; }, 0, ""},
        {"statistic of a kind above 6 (a sum)", [](SoilSection& s) { s.stats[3] = "qbb.txt 7001"; }, 0, ""},
        {"method that is no number", [](SoilSection& s) { s.methodText = "two"; }, 17,
         "method: \"two\" is not read: it is not a number"},
        {"method with a fraction", [](SoilSection& s) { s.methodText = "2.5"; }, 17,
         "method: \"2.5\" is not read: it is not a whole number"},
        {"statistic off below 0", [](SoilSection& s) { s.stats[0] = "qd.txt -5"; }, 0, ""},
        {"read control below 0", [](SoilSection& s) { s.readControl = -1; }, 0, ""},
    };
    for (const Case& c : cases) {
        BasinSpec spec = Codes({1, 2});
        c.change(spec.soil);
        Basin b(spec, false);
        // a negative read control reads the block: give it one
        if (spec.soil.readControl != 0) {
            Basin first(Codes({1, 2}));
            ASSERT_EQ(first.status, 0) << first.Console();
            first.model->SetFlag(1);
            first.model->DeleteModule();
            b.dir.write("state.txt", testsupport::ReadFile(first.dir.file("state.txt")));
        }
        b.Make();
        EXPECT_EQ(b.status, c.code) << c.what << "\n" << b.Console();
        if (c.code != 0) {
            EXPECT_TRUE(b.HasEntry(0, "error in control file, section [soil_model], line ")) << c.what;
            EXPECT_TRUE(b.HasEntry(0, c.message)) << c.what << "\n" << b.Console();
        }
    }
}

TEST(TopmodelSetup, ControlFileAndRegistryFailures) {
    {
        Basin b(Codes({1, 2}), false);
        std::filesystem::remove(b.controlFile + ".intern");
        b.Make();
        EXPECT_EQ(b.status, 28);
        EXPECT_TRUE(b.HasEntry(0, "error opening " + b.controlFile + ".intern")) << b.Console();
    }
    {
        Basin b(Codes({1, 2}), false);
        testsupport::ClosingConsole closing(b.cs.console.rdbuf(), b.controlFile + ".intern",
                                            "file bodenmod, compiled at ");
        std::ostream closingStream(&closing);
        diagnostics_stream ds(b.dir.file("closing.xml"), 4, closingStream);
        b.settings.Messages = &ds;
        b.Make();
        EXPECT_TRUE(closing.Closed());
        EXPECT_EQ(b.status, 11) << b.Console();
        EXPECT_NE(b.Console().find("error closing " + b.controlFile + ".intern"), std::string::npos) << b.Console();
        b.model.reset();
    }
    {
        Basin b(Codes({1, 2}), false);
        for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; i = b.registry.FindFreeIndex()) {
            b.registry[i].Name = "taken" + std::to_string(i);
            b.registry[i].FileName = "taken";
        }
        b.Make();
        EXPECT_EQ(b.status, 12);
        EXPECT_TRUE(b.HasEntry(0, "no free grid left in memory at position 1000")) << b.Console();
        for (int i = 1; i < kRegistryFull; ++i)
            if (b.registry[i].Name && b.registry[i].Name->rfind("taken", 0) == 0) b.registry[i] = GridRegistryEntry{};
    }
}

TEST(TopmodelSetup, SwitchedOffItBuildsNothing) {
    BasinSpec spec = Codes({1, 2});
    spec.soil.flow = 0;
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    EXPECT_EQ(b.model->GetQg(), nullptr);
    EXPECT_EQ(b.model->GetStorageFileName(), nullptr);
    EXPECT_EQ(b.Index("saturation_deficite"), 0);
    EXPECT_FALSE(testsupport::FileExists(b.dir.file("modell.log")));
    b.Step(2);
    EXPECT_FALSE(testsupport::FileExists(b.dir.file("qg.txt")));
}

TEST(TopmodelSetup, RunoffAndStateFileForEveryFlowControlValue) {
    for (int flow : {1, 2}) {
        BasinSpec spec = Codes({1, 2});
        spec.soil.flow = flow;
        spec.soil.method = 2;
        Basin b(spec);
        ASSERT_EQ(b.status, 0) << b.Console();
        ASSERT_NE(b.model->GetQg(), nullptr) << flow;
        ASSERT_NE(b.model->GetStorageFileName(), nullptr);
        EXPECT_EQ(*b.model->GetStorageFileName(), "state.txt");
        EXPECT_EQ(b.model->GetStorageReadControl(), 0);
        EXPECT_EQ(b.model->GetSoilModelMethod(), 2);
        int status = -1;
        b.model->InitTracerStatistics(status, 0, nullptr, b.links.Entries(), b.links.Count());
        EXPECT_EQ(status, 0);
    }
}

TEST(TopmodelSetup, RegisteredGridsAndTheirStartValues) {
    // the last cell of the zone grid has no subbasin of the soil model
    BasinSpec spec;
    spec.zones = Rows{{1, 1, 2, 2}, {ND, 2, 2, 1}};
    spec.soilZones = Rows{{1, 1, 2, 2}, {ND, 2, 2, ND}};
    spec.soil.table = Table("1 2", {"0.02 0.02", "1 1", "1 1", "1 1", "10 10", "5 5", "100 100", "0 0", "0 0", "4 7",
                                    "0.3 0.5", "100 100", "0 0", "0 0"});
    spec.soilStorage = 0.7;
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    const char* names[] = {"saturation_deficite",
                           "unsaturated_zone_storage",
                           "interflow_storage",
                           "inaktive_soil_moisture",
                           "inaktive_field_capacity",
                           "saturated_soil_partition",
                           "soil_storage_old",
                           "directflow",
                           "interflow",
                           "peakflow"};
    const int first = b.Index(names[0]);
    ASSERT_GT(first, 0);
    for (int g = 0; g < 10; ++g) EXPECT_EQ(b.Index(names[g]), first + g) << names[g];
    EXPECT_EQ(*b.registry[first].FileName, "sd.asc");
    EXPECT_EQ(*b.registry[first + 6].FileName, "$$sbold_grid$$");
    EXPECT_EQ(b.registry[first + 9].WriteTiming, 3);

    double** SIF = b.Grid("interflow_storage");
    EXPECT_EQ(SIF[1][1], 4);
    EXPECT_EQ(SIF[1][3], 7);
    EXPECT_EQ(b.Grid("inaktive_soil_moisture")[1][2], 1);
    EXPECT_EQ(b.Grid("inaktive_field_capacity")[1][2], 0);
    EXPECT_EQ(b.Grid("soil_storage_old")[1][3], 0.7);
    EXPECT_EQ(b.Grid("directflow")[1][1], 0);
    EXPECT_EQ(b.Grid("directflow")[2][1], ND);
    // the start mean of the deficit: 0.3 and 0.5 of the 100 mm field capacity
    EXPECT_DOUBLE_EQ(b.model->GetSDmean(1), 30);
    EXPECT_DOUBLE_EQ(b.model->GetSDmean(2), 50);
    // a cell of the zone grid outside every subbasin: no parameters, no start values
    for (const char* n : {"saturation_deficite", "unsaturated_zone_storage", "interflow_storage",
                          "inaktive_soil_moisture", "inaktive_field_capacity", "saturated_soil_partition"})
        EXPECT_EQ(b.Grid(n)[2][4], ND) << n;
    EXPECT_TRUE(b.HasEntry(2, "1 cells of the zone grid lie outside every subbasin of zonegrid_soilmodel"))
        << b.Console();
    // 1e-6 m/s in mm per hour
    EXPECT_DOUBLE_EQ(b.Grid("hydraulic_conductivity")[1][1], 1e-6 * 60000 * 60);
    EXPECT_EQ(b.Grid("hydraulic_conductivity")[2][4], ND);

    // the release gives the entries back and writes no state without the driver's mark
    b.model->DeleteModule();
    EXPECT_EQ(b.Index("saturation_deficite"), 0);
    EXPECT_EQ(b.Index("peakflow"), 0);
    EXPECT_FALSE(testsupport::FileExists(b.dir.file("state.txt")));
}

TEST(TopmodelSetup, GlacierSharesAndSlopeStability) {
    // the share a glacier covers, as the snow model takes it: the dynamic glaciers' grid before the
    // static ones' "ice_firn", whose firn (2) covers the whole cell and whose 0 is no glacier
    struct Case {
        std::vector<std::pair<std::string, Rows>> grids;
        std::vector<double> shares;
    } cases[] = {
        {{}, {0, 0, 0, 0, 0}},
        {{{"ice_firn", Line({ND, 1, 2, 0, -1})}}, {0, 1, 1, 0, 0}},
        {{{"GlacierizedCells", Line({0.25, 1, 0, 1.5, ND})}, {"ice_firn", Line({1, 1, 1, 1, 1})}},
         {0.25, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        BasinSpec spec = Codes({1, 2, 3, 4, 5});
        spec.grids = c.grids;
        Basin b(spec);
        ASSERT_EQ(b.status, 0) << b.Console();
        for (int col = 1; col <= 5; ++col)
            EXPECT_EQ(b.model->GlacierShare(1, col), c.shares[static_cast<std::size_t>(col - 1)])
                << "column " << col << " with " << c.grids.size() << " glacier grids";
        EXPECT_FALSE(b.model->SlopeStabilityOn());
    }

    BasinSpec all = Codes({1, 2});
    // the set-up derives "slope_angle" from the elevation model
    for (const char* n : {"root_cohesion", "soil_cohesion", "wet_soil_density", "internal_friction_angle", "soil_depth",
                          "soil_stability_index"})
        all.grids.push_back({n, Line({1, 1})});
    Basin s(all);
    ASSERT_EQ(s.status, 0) << s.Console();
    EXPECT_TRUE(s.model->SlopeStabilityOn());
    all.grids.pop_back();
    Basin t(all);
    EXPECT_FALSE(t.model->SlopeStabilityOn());
}
