// Lake cells of the TOPMODEL soil model: "[lake_model]" with its two initialisation methods, the
// ponding depth in millimetres and the elevation lowered by it.
#include <gtest/gtest.h>

#include "tests/topmodel/topmodel_basin.h"

using namespace topmodeltest;

namespace {

// The first cell a lake, the last outside the basin.
BasinSpec Lakes(const std::string& section, bool pondingTop = true) {
    // Cell 1 is a lake cell, cell 2 a basin cell without a lake code, and cell 3 is nodata in
    // every grid but ponding_storage_top. Leaving out that last grid makes the set-up with method
    // 1 end with status 33.
    BasinSpec b;
    b.zones = Line({1, 1, ND});
    b.grids = {{"lake_codes", Line({4, ND, ND})}, {"max_ponding_storage", Line({2, 0.003, ND})}};
    if (pondingTop) b.grids.push_back({"ponding_storage_top", Line({0, 0, 0})});
    b.lake = section;
    return b;
}

// A flow of 0 switches lake modelling off. Method 1 keeps the elevation and method 2 lowers it;
// any other method is refused with 211.
std::string Section(int flow, int method) {
    return "[lake_model]\n" + std::to_string(flow) + " flow control parameter for\n" + std::to_string(method) +
           " initialization method for\n";
}

}  // namespace

TEST(TopmodelLakes, Methods) {
    struct Case {
        const char* what;
        std::string section;
        bool lakes;
        double pond1, pond2, elevation1;
    };
    // With lakes on, the ponding depths are multiplied by 1000 in both basin cells: 2 becomes 2000
    // and 0.003 becomes 3. Method 2 also takes the depth as read off the elevation of the lake
    // cell, 500 - 2 = 498.
    const Case cases[] = {{"switched off", Section(0, 2), false, 2, 0.003, 500},
                          {"grids kept", Section(1, 1), true, 2000, 3, 500},
                          {"elevation lowered", Section(1, 2), true, 2000, 3, 498}};
    for (const Case& c : cases) {
        Basin b(Lakes(c.section));
        ASSERT_EQ(b.status, 0) << c.what << "\n" << b.Console();
        EXPECT_EQ(b.model->GetLakeGrid() != nullptr, c.lakes) << c.what;
        double** pond = b.Grid("max_ponding_storage");
        EXPECT_DOUBLE_EQ(pond[1][1], c.pond1) << c.what;
        EXPECT_DOUBLE_EQ(pond[1][2], c.pond2) << c.what;
        EXPECT_EQ(pond[1][3], ND) << c.what;  // no cell of the basin: nodata stays nodata
        double** dem = b.registry[2].Grid;
        EXPECT_DOUBLE_EQ(dem[1][1], c.elevation1) << c.what;
        // Cell 2 has a ponding depth but no lake code, so its elevation stays at 500 even with
        // method 2.
        EXPECT_EQ(dem[1][2], 500) << c.what;
    }
}

TEST(TopmodelLakes, WithoutLakeGridOrWithResponseUnitsThereAreNoLakeCells) {
    BasinSpec spec;
    spec.zones = Line({1, 1});
    spec.lake = Section(1, 2);
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    EXPECT_EQ(b.model->GetLakeGrid(), nullptr);
    EXPECT_TRUE(
        b.HasEntry(3, "--> no LAKE-grid was found in soil_model\nLake modelling is switched off for soil_model"))
        << b.Console();

    // The second argument holds back the set-up, so that HruSwitch is in place before Make() runs.
    Basin units(Lakes(Section(1, 2)), false);
    units.settings.HruSwitch = 1;
    units.Make();
    ASSERT_EQ(units.status, 0) << units.Console();
    EXPECT_EQ(units.model->GetLakeGrid(), nullptr);
    // The depth is still 2 and not 2000: without lake cells the conversion to millimetres does not
    // happen either.
    EXPECT_EQ(units.Grid("max_ponding_storage")[1][1], 2);
}

TEST(TopmodelLakes, Failures) {
    // 0 and 3 are the nearest values on either side of the permitted 1 and 2.
    for (int m : {0, 3}) {
        Basin method(Lakes(Section(1, m)));
        EXPECT_EQ(method.status, 211);
        EXPECT_TRUE(method.HasEntry(0, "section [lake_model], line ")) << method.Console();
        EXPECT_TRUE(
            method.HasEntry(0, ": initialization method = " + std::to_string(m) + " is outside its range 1 or 2"))
            << method.Console();
    }

    Basin grid(Lakes(Section(1, 1), false));
    EXPECT_EQ(grid.status, 33);
    EXPECT_TRUE(grid.HasEntry(0, "ponding_storage_top not found in memory")) << grid.Console();

    // The section ends after the flow line, so the reading finds no line for the method.
    Basin section(Lakes("[lake_model]\n1 flow control parameter for\n"));
    EXPECT_EQ(section.status, 17) << section.Console();
}
