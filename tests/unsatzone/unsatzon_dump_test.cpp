// Dump mode of the cell solver: the range tests, file names and repairs, the record and its layout,
// and the solver writing, counting, repairing and stopping on a basin with a layer above saturation
// below the range of the Richards iteration.
#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "tests/unsatzone/cell_basin.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_dump.h"

namespace uz = teval::unsatzone;
using cellbasin::CellBasin;
using cellbasin::Soil;
using cellbasin::SectionText;

namespace {

// A column of levels -nsnow .. n + 1 for the tests.
struct TestColumn {
    // Soil levels run 1 .. n and snow levels -nsnow .. 0. Both counts are declared before the
    // vectors because Size() reads them while the vectors are being constructed.
    int n, nsnow;
    int from = 0;  // the index above the uppermost snow level holding snow
    // One value per level, stored from level -nsnow upwards; use Index() to reach a level, since a
    // bare level number is right only when nsnow is 0.
    std::vector<double> theta, thetaSat, T, Tsaved;
    // The starting column passes the range tests as it stands: water content 0.2 under a
    // saturation of 0.4, and 5 °C now and before, so a case changes just the levels it is about.
    TestColumn(int n, int nsnow)
        : n(n), nsnow(nsnow), theta(Size(), 0.2), thetaSat(Size(), 0.4), T(Size(), 5), Tsaved(Size(), 5) {
        // With nsnow = 0 the loop still visits j = 0, and the condition keeps the soil surface
        // values there. With snow levels, those from -nsnow to 0 get the -9999 that marks absent
        // snow; thetaSat keeps 0.4.
        for (int j = -nsnow; j <= 0; ++j)
            if (nsnow > 0) theta[Index(j)] = T[Index(j)] = Tsaved[Index(j)] = -9999;  // no snow
    }
    // The two extra entries are index 0 and level n + 1 below the soil: n = 3 and nsnow = 2 give 7
    // entries for levels -2 .. 4.
    std::size_t Size() const { return static_cast<std::size_t>(n + nsnow + 2); }
    // Shifts a level to its place in the vectors: with nsnow = 2, level -2 is entry 0 and level 4
    // is entry 6.
    std::size_t Index(int j) const { return static_cast<std::size_t>(j + nsnow); }
    // Lends the column to the code under test. The pointers are moved up by nsnow, so the view is
    // indexed by level, negative ones included. It owns nothing: the TestColumn must outlive it,
    // and a repair through the view changes the vectors here. Without heat both temperature
    // pointers are null.
    uz::DumpCheckColumn View(bool heat, double surface = 5, double lower = 5) {
        uz::DumpCheckColumn c;
        c.n = n;
        c.nsnow = nsnow;
        c.from = from;
        c.theta = theta.data() + nsnow;
        c.thetaSat = thetaSat.data() + nsnow;
        c.T = heat ? T.data() + nsnow : nullptr;
        c.Tsaved = heat ? Tsaved.data() + nsnow : nullptr;
        c.surface = surface;
        c.lower = lower;
        return c;
    }
};

// Puts findings into one string so that a case compares the kinds and their levels at once. The
// order is fixed, as in the file names, and no finding gives the empty string.
std::string Found(const uz::DumpFindings& f) {
    std::string s;
    if (f.heat) s += "heat(" + std::to_string(f.heatLevel) + ")";
    if (f.theta) s += "theta(" + std::to_string(f.thetaLevel) + ")";
    if (f.dgw) s += "dgw";
    if (f.thetasnow) s += "thetasnow(" + std::to_string(f.thetasnowLevel) + ")";
    return s;
}

// The ".dmp" record without heat transfer and layered snow, read after the layout of the record.
struct Dmp {
    // The members are grouped by type here; the order of the fields in the file is the order of
    // the reads in ParseDmp.
    int32_t rootLayers = 0, soilType = 0, hour = 0, day = 0, month = 0, year = 0, from = 0;
    double meanSuction = 0, inputRate = 0, baseflow = 0, waterSubsteps = 0, dt = 0;
    std::vector<double> transpiration, landuse;
    std::array<std::vector<double>, uz::kDumpArrays> arrays;  // levels 0 .. n
    // Seven arrays back to back. Without snow levels, array a at level j is entry a * (n + 1) + j.
    std::vector<double> heat;
    double heatStep = 0, heatSubsteps = 0, air = 0, surface = 0;
    int32_t heatPerWater = 0;
    std::vector<double> snow;                 // the four stacks, levels 0 .. nsnow each
    std::array<double, 4> snowValues{};       // upper index, solid, liquid, total
};
// With layered snow the column arrays hold levels -nsnow .. n: level j is at j + nsnow.
Dmp ParseDmp(const std::string& bytes, int n, int L, bool heat = false, int nsnow = 0) {
    // Reads the bytes front to back with one running position, so a read that is moved, added or
    // given another length shifts what follows it. The flags and sizes must be those the record
    // was written with, because nothing in the bytes is used to check them.
    Dmp d;
    std::size_t pos = 0;
    // Copies one field and advances by its size. A record that is too short fails the test and
    // leaves the field and the position as they were, so there is no read past the end.
    auto get = [&](auto& v) {
        EXPECT_LE(pos + sizeof v, bytes.size());
        if (pos + sizeof v > bytes.size()) return;
        // memcpy rather than a cast pointer: the fields follow each other without padding, so a
        // double after a lone int32_t is not aligned.
        std::memcpy(&v, bytes.data() + pos, sizeof v);
        pos += sizeof v;
    };
    // Sizes the vector before reading, so after a short record the missing entries are 0 and the
    // tests can still index them.
    auto doubles = [&](std::vector<double>& v, int count) {
        v.assign(static_cast<std::size_t>(count), 0.0);
        for (double& x : v) get(x);
    };
    get(d.rootLayers);
    get(d.meanSuction);
    get(d.inputRate);
    get(d.baseflow);
    // One value more than there are land use entries: indices 0 .. L.
    doubles(d.transpiration, L + 1);
    // With n = 10 and nsnow = 3 an array takes 14 doubles, level -3 first and level 10 last.
    for (auto& a : d.arrays) doubles(a, nsnow + n + 1);
    if (heat) {
        // The first part of the heat data stands directly behind the column arrays; the second
        // part comes at the very end, after from.
        doubles(d.heat, 7 * (nsnow + n + 1));
        get(d.heatStep);
    }
    if (nsnow > 0) {
        // Four stacks of nsnow + 1 values: level L of stack s is entry s * (nsnow + 1) + L, so
        // three snow levels give 16 values.
        doubles(d.snow, 4 * (nsnow + 1));
        for (double& v : d.snowValues) get(v);
    }
    get(d.soilType);
    // These are land use entries 1 .. L; entry 0 of the array handed to Bytes is left out.
    doubles(d.landuse, L);
    // The date is stored from the smallest unit up, unlike the file name, which starts with the
    // year.
    for (int32_t* v : {&d.hour, &d.day, &d.month, &d.year}) get(*v);
    get(d.waterSubsteps);
    get(d.dt);
    get(d.from);
    // Rest of the heat data. Its surface temperature is the one handed to Bytes, not the one saved
    // at the start of the sub-step.
    if (heat) {
        get(d.heatSubsteps);
        get(d.heatPerWater);
        get(d.air);
        get(d.surface);
    }
    // Together with the bounds check in get this pins the exact length: a field too many leaves
    // bytes over, and a field too few runs past the end.
    EXPECT_EQ(pos, bytes.size());
    return d;
}

// The files of a directory whose names contain part, with their contents.
std::map<std::string, std::string> FilesWith(const std::string& dir, const std::string& part) {
    // The map sorts by name, which two things rely on: dumps of two runs can be compared directly,
    // and "x.dmp" comes before "x.dmp_asc", so begin() is the binary record of a pair.
    std::map<std::string, std::string> files;
    // A directory that cannot be opened gives an empty map, the same as one without a match.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // A copy, since the entry belongs to the directory stream and may be overwritten by
            // the next readdir.
            const std::string name = e->d_name;
            // The part may stand anywhere in the name, so ".dmp" also finds ".dmp_asc" files. With
            // heat or layered snow a count of matches is therefore not the number of records.
            if (name.find(part) != std::string::npos) files[name] = testsupport::ReadFile(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

}  // namespace

// ---- tests, names and repairs ---------------------------------------------------------------------

TEST(DumpMode, RangeTestsFindTheFirstOffendingLevel) {
    // One change to a column that is in range, with the boundary temperatures to test it against
    // and the text Found must give.
    struct Case {
        const char* name;
        int nsnow;
        bool heat;
        double baseflow;
        std::function<void(TestColumn&)> set;
        double surface, lower;
        const char* expected;
    };
    // Both helpers change one level. temp leaves Tsaved at 5, which matters because a spike must
    // also stand out from the level's own earlier temperature.
    auto th = [](int j, double v) { return [j, v](TestColumn& c) { c.theta[c.Index(j)] = v; }; };
    auto temp = [](int j, double v) { return [j, v](TestColumn& c) { c.T[c.Index(j)] = v; }; };
    // Sets the soil layers to one temperature. The cases pass the same value as surface and lower
    // boundary, so no level differs from its neighbours and just the limit of 70 °C is tested.
    auto all = [](double v) {
        return [v](TestColumn& c) {
            for (int j = 1; j <= c.n; ++j) c.T[c.Index(j)] = v;
        };
    };
    // The pairs close in on the tolerances. Above a saturation of 0.4, 0.4005 passes and 0.4015
    // does not, while below zero -0.0005 is already reported. A spike of 0.0005 K passes and one
    // of 0.002 K does not. For thetasnow the level named is the absent one under the water, so
    // water in level -1 gives thetasnow(0).
    const std::vector<Case> cases = {
        {"all in range", 0, true, 0, [](TestColumn&) {}, 5, 5, ""},
        {"-0.0005 is reported", 0, false, 0, th(2, -0.0005), 5, 5, "theta(2)"},
        {"-9999 is not", 0, false, 0, th(2, -9999), 5, 5, ""},
        {"0.4015 over a saturation of 0.4 is reported", 0, false, 0, th(3, 0.4015), 5, 5, "theta(3)"},
        {"0.4005 is not", 0, false, 0, th(3, 0.4005), 5, 5, ""},
        {"the first offending level is named",
         0, false, 0,
         [](TestColumn& c) {
             // Level 1 is below 0 and level 3 above 0.4. One finding stands for both and keeps the
             // level met first from the top.
             c.theta[c.Index(1)] = -0.1;
             c.theta[c.Index(3)] = 0.5;
         },
         5, 5, "theta(1)"},
        {"a baseflow rate of 10 passes", 0, false, 10, [](TestColumn&) {}, 5, 5, ""},
        {"10.01 does not", 0, false, 10.01, [](TestColumn&) {}, 5, 5, "dgw"},
        {"nor -10.5", 0, false, -10.5, [](TestColumn&) {}, 5, 5, "dgw"},
        {"a snow layer holding water above an absent one", 2, false, 0, th(-1, 0.2), 5, 5, "thetasnow(0)"},
        {"absent snow layers pass", 2, true, 0, [](TestColumn&) {}, 5, 5, ""},
        {"70 °C passes", 0, true, 0, all(70), 70, 70, ""},
        {"70.01 °C does not", 0, true, 0, all(70.01), 70.01, 70.01, "heat(1)"},
        {"nor -70.01 °C", 0, true, 0, all(-70.01), -70.01, -70.01, "heat(1)"},
        {"0.0005 K above all neighbours is no spike", 0, true, 0, temp(2, 5.0005), 5, 5, ""},
        {"0.002 K above all neighbours is", 0, true, 0, temp(2, 5.002), 5, 5, "heat(2)"},
        {"0.002 K below all of them too", 0, true, 0, temp(2, 4.998), 5, 5, "heat(2)"},
        {"a level that was as warm before is no spike",
         0, true, 0,
         [](TestColumn& c) { c.T[c.Index(2)] = c.Tsaved[c.Index(2)] = 5.002; }, 5, 5, ""},
        {"the top level is compared with the surface", 0, true, 0, temp(1, 5.002), 5.003, 5, ""},
        {"... and is a spike above it", 0, true, 0, temp(1, 5.002), 5, 5, "heat(1)"},
        {"below level n the lower boundary temperature counts, not level n + 1",
         0, true, 0,
         [](TestColumn& c) {
             // Level 3 at 5.002 is warmer than level 2 and than level 4 at -50. It passes because
             // the lower boundary, also 5.002, is its neighbour; if level 4 were used, heat(3)
             // would be reported.
             c.T[c.Index(3)] = 5.002;
             c.T[c.Index(4)] = c.Tsaved[c.Index(4)] = -50;
         },
         5, 5.002, ""},
        {"... so a level n warmer than it is a spike", 0, true, 0, temp(3, 5.002), 5, 5, "heat(3)"},
        {"without heat transfer temperatures are not tested", 0, false, 0, all(99), 5, 5, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new column for each case, so no change carries over. Its from stays 0 here, also in
        // the cases with snow levels.
        TestColumn c(3, k.nsnow);
        k.set(c);
        const uz::DumpFindings f = uz::TestDumpCell(k.baseflow, c.View(k.heat, k.surface, k.lower));
        EXPECT_EQ(Found(f), k.expected);
        // Any() must agree with the single flags, since the other tests rely on it alone to tell
        // whether a cell dumps.
        EXPECT_EQ(f.Any(), std::string(k.expected) != "");
    }
}

// With layered snow the tests run from the uppermost snow level holding snow down through the soil;
// without one, index 0 is the soil surface and keeps the surface's values, which never dump.
TEST(DumpMode, SnowLevelsAreTestedWhereTheyHoldSnow) {
    // As in the test above, but the column gets a snow pack first, and the outcome is checked
    // through the file name it leads to.
    struct Case {
        const char* name;
        int top;  // uppermost snow level holding snow; 1: none
        std::function<void(TestColumn&)> set;
        double surface;
        const char* failed;  // what the name of the dump starts with; "": no dump
    };
    auto th = [](int j, double v) { return [j, v](TestColumn& c) { c.theta[c.Index(j)] = v; }; };
    auto temp = [](int j, double v) { return [j, v](TestColumn& c) { c.T[c.Index(j)] = v; }; };
    // The column has soil layers 1 .. 3 and snow levels reaching up to index -2. A top of -1 means
    // levels -1 and 0 hold snow, so the tests start at level -1 and its upper neighbour is the
    // surface temperature.
    const std::vector<Case> cases = {
        {"a pack of two levels in range", -1, [](TestColumn&) {}, 5, ""},
        {"its lower level above saturation", -1, th(0, 0.85), 5, "theta(0)_"},
        {"its top level below 0", -1, th(-1, -0.01), 5, "theta(-1)_"},
        {"a level holding water above an absent one", 0, th(-2, 0.2), 5, "thetasnow(-1)_"},
        {"its top level warmer than the surface and the level below", -1, temp(-1, 5.5), 5, "heat(-1)_"},
        {"a cold spike in the lowest level", -1, temp(0, 4.9), 5, "heat(0)_"},
        {"soil layer 1 under a pack has the pack above it, not the surface", 0, temp(1, 5.002), 5.003, "heat(1)_"},
        {"out-of-range values in soil and snow join in the name", -1,
         [](TestColumn& c) {
             // 75 °C breaks the limit of 70 in the snow, and 0.45 lies above the saturation of 0.4
             // in the soil. Heat and water content keep levels of their own, hence 0 and 2 in one
             // name.
             c.T[c.Index(0)] = 75;
             c.theta[c.Index(2)] = 0.45;
         },
         5, "heat(0)_theta(2)_"},
        {"no snow: index 0 keeps surface values out of range, and passes", 1,
         [](TestColumn& c) {
             // Both values would be reported if index 0 were tested. With no snow from is 0, so
             // the tests start at level 1.
             c.theta[c.Index(0)] = 0.99;
             c.T[c.Index(0)] = 90;
         },
         5, ""},
        {"no snow: soil layer 1 is the top level, compared with the surface", 1, temp(1, 5.002), 5.003, ""},
        {"no snow: the soil column alone as before", 1, th(2, 0.45), 5, "theta(2)_"},
        {"index 0 without snow is absent to a level holding water above it", 1, th(-1, 0.2), 5, "thetasnow(0)_"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestColumn c(3, 3);
        // from is the index above the first one to be tested: -2 for a pack starting at -1, and 0
        // for a bare soil, which starts at 1.
        c.from = k.top - 1;
        // The pack gets pores of 0.8, which is why 0.85 is needed to exceed saturation in the snow
        // cases. For a bare soil top is 1 and the loop does nothing.
        for (int j = k.top; j <= 0; ++j) {
            c.theta[c.Index(j)] = 0.3;
            c.thetaSat[c.Index(j)] = 0.8;
            c.T[c.Index(j)] = c.Tsaved[c.Index(j)] = 5;
        }
        // The constructor left -9999 here. With ordinary values instead, the case with water in
        // level -1 shows that index 0 counts as absent because of from, not because of what it
        // holds.
        if (k.top > 0) {  // the soil surface's values the solver leaves in index 0
            c.theta[c.Index(0)] = 0.2;
            c.T[c.Index(0)] = c.Tsaved[c.Index(0)] = 5;
        }
        // Must follow the filling of the pack, which would otherwise overwrite the change the case
        // makes.
        k.set(c);
        const uz::DumpFindings f = uz::TestDumpCell(0, c.View(true, k.surface, 5));
        EXPECT_EQ(f.Any(), std::string(k.failed) != "");
        if (f.Any()) {
            EXPECT_EQ(uz::DumpBaseName(0, f, 4, 7, 2, 2020, 1, 1, 6),
                      std::string("MPI_0_") + k.failed + "dump_row_4_col_7_substep_2_2020010106");
        }
    }
}

// The name is made of the rank, the findings in the order heat, theta, dgw, thetasnow, then row,
// column and water sub-step, and the date as year, month, day and hour. Month, day and hour are
// padded to two digits: 2021, 1, 5, 0 becomes 2021010500.
TEST(DumpMode, FileNamesJoinWhatFailed) {
    uz::DumpFindings theta;
    theta.theta = true;
    theta.thetaLevel = 9;
    uz::DumpFindings all;
    all.heat = all.theta = all.dgw = all.thetasnow = true;
    all.heatLevel = 2;
    // A snow level keeps its minus sign in the name, and a level 0 is written out like the others.
    all.thetaLevel = -1;
    all.thetasnowLevel = 0;
    EXPECT_EQ(uz::DumpBaseName(0, theta, 1, 2, 1, 2020, 5, 2, 12), "MPI_0_theta(9)_dump_row_1_col_2_substep_1_2020050212");
    EXPECT_EQ(uz::DumpBaseName(3, all, 12, 7, 3, 2021, 1, 5, 0),
              "MPI_3_heat(2)_theta(-1)_dgw_thetasnow(0)_dump_row_12_col_7_substep_3_2021010500");
}

TEST(DumpMode, RepairSetsValuesBackIntoRange) {
    // A column is changed, tested and repaired, and the whole soil column is compared afterwards,
    // so a repair that touches a sound level fails as well.
    struct Case {
        const char* name;
        int nsnow;
        double baseflow;
        std::function<void(TestColumn&)> set;
        double surface;
        double baseflowAfter;
        std::vector<double> thetaAfter, tAfter;  // levels 1..3
        int from = 0;
        double snowAfter = -9999;  // theta of level -1
    };
    // Fills levels 1 .. 3 from a list that starts at 0, hence j - 1.
    auto thetas = [](std::vector<double> v) {
        return [v](TestColumn& c) {
            for (int j = 1; j <= 3; ++j) c.theta[c.Index(j)] = v[static_cast<std::size_t>(j - 1)];
        };
    };
    // Sets the earlier temperature for levels 1 .. 4 but the current one just for 1 .. 3. A value
    // of saved far from the new temperatures leaves them standing out; one close to them decides
    // whether a small difference counts as a spike.
    auto temps = [](std::vector<double> v, double saved) {
        return [v, saved](TestColumn& c) {
            for (int j = 1; j <= 4; ++j) c.Tsaved[c.Index(j)] = saved;
            for (int j = 1; j <= 3; ++j) c.T[c.Index(j)] = v[static_cast<std::size_t>(j - 1)];
        };
    };
    // Repair goes beyond the level named: the first case reports level 1 but also sets 0.45 in
    // level 3 back to 0.4, while 0.4005 is within tolerance and stays. Spikes are judged against
    // levels already repaired: for 5, 5.5, 5.2 level 2 becomes 5.2, and level 3 at 5.2 is then not
    // warmer than its upper neighbour and keeps its value.
    const std::vector<Case> cases = {
        {"water contents", 0, 0, thetas({-0.01, 0.4005, 0.45}), 5, 0, {0, 0.4005, 0.4}, {5, 5, 5}},
        {"baseflow above 10", 0, 12, thetas({0.2, 0.2, 0.2}), 5, 10, {0.2, 0.2, 0.2}, {5, 5, 5}},
        {"baseflow below -10", 0, -11, thetas({0.2, 0.2, 0.2}), 5, -10, {0.2, 0.2, 0.2}, {5, 5, 5}},
        {"temperatures above 70 °C", 0, 0, temps({75, 75, 75}, 60), 60, 0, {0.2, 0.2, 0.2}, {70, 70, 70}},
        {"temperatures below -70 °C", 0, 0, temps({-75, -75, -75}, -60), -60, 0, {0.2, 0.2, 0.2}, {-70, -70, -70}},
        {"a warm spike takes the largest neighbour", 0, 0, temps({5, 5.5, 5.2}, 5), 5, 0, {0.2, 0.2, 0.2},
         {5, 5.2, 5.2}},
        {"a cold spike the smallest", 0, 0, temps({5, 4, 5.05}, 5.1), 5, 0, {0.2, 0.2, 0.2}, {5, 5, 5.05}},
        {"layer 1 is the top level of the repair even under snow", 2, 0,
         [](TestColumn& c) {
             // Level 3 at 4 is what makes the test report this cell: level 1 at 6 is colder than
             // the snow above it at 6.5 and so no spike there. The repair compares level 1 with
             // the surface instead and lowers it from 6 to 5.5; level 3 rises to 5.
             for (int j = 1; j <= 4; ++j) c.Tsaved[c.Index(j)] = 5;
             c.T[c.Index(1)] = 6;
             c.T[c.Index(3)] = 4;
             c.theta[c.Index(0)] = 0.3;
             c.T[c.Index(0)] = c.Tsaved[c.Index(0)] = 6.5;  // the snow layer is no neighbour of the repair
         },
         5.5, 0, {0.2, 0.2, 0.2}, {5.5, 5, 5}, -1, -9999},
        {"snow layers are not repaired", 2, 0, [](TestColumn& c) { c.theta[c.Index(-1)] = -0.5; }, 5, 0,
         {0.2, 0.2, 0.2}, {5, 5, 5}, -2, -0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestColumn c(3, k.nsnow);
        k.set(c);
        // The view points into c, so the repair below shows up in the vectors of c.
        uz::DumpCheckColumn v = c.View(true, k.surface, 5);
        // Set on the view after View() has copied the column's own from, which stays 0.
        v.from = k.from;
        uz::DumpFindings f = uz::TestDumpCell(k.baseflow, v);
        // The repair is guided by the findings, so a case that reports nothing would prove
        // nothing.
        ASSERT_TRUE(f.Any());
        // A copy to be changed: RepairDumpCell takes the rate by reference and limits it to -10 ..
        // 10.
        double baseflow = k.baseflow;
        uz::RepairDumpCell(f, baseflow, v);
        EXPECT_EQ(baseflow, k.baseflowAfter);
        for (int j = 1; j <= 3; ++j) {
            EXPECT_DOUBLE_EQ(c.theta[c.Index(j)], k.thetaAfter[static_cast<std::size_t>(j - 1)]) << j;
            EXPECT_DOUBLE_EQ(c.T[c.Index(j)], k.tAfter[static_cast<std::size_t>(j - 1)]) << j;
        }
        // Level -1 exists just with snow levels; without them the index would lie outside the
        // vector.
        if (k.nsnow > 0) {
            EXPECT_EQ(c.theta[c.Index(-1)], k.snowAfter);
        }
    }
}

// ---- the record -----------------------------------------------------------------------------------

TEST(DumpMode, RecordTakesThePrecedingWaterSubstepOfTheSameCellOnly) {
    const int n = 2, L = 1;
    std::array<std::vector<double>, uz::kDumpArrays> arrays;
    uz::DumpStart s;
    for (int a = 0; a < uz::kDumpArrays; ++a) {
        // Each value tells its array and level: array 2 at level 1 is 201. The -1 at level n + 1
        // would show if a record reached one level too far.
        arrays[static_cast<std::size_t>(a)] = {100.0 * a, 100.0 * a + 1, 100.0 * a + 2, -1};
        s.arrays[static_cast<std::size_t>(a)] = arrays[static_cast<std::size_t>(a)].data();
    }
    // One transpiration grid per index 0 .. L. The record must pick the value of the cell named by
    // row and col from each grid, here 0.25 and 0.5.
    meteotest::TestGrid t0(1, 1, 0.25), t1(1, 1, 0.5);
    std::vector<double**> transpiration = {t0.get(), t1.get()};
    s.transpiration = &transpiration;
    s.row = s.col = 1;
    s.baseflow = 0.125;
    s.soilType = 4;
    s.waterSubsteps = 3;
    s.dt = 1200;
    // Date takes hour, day, month, year, the reverse of the arguments of DumpBaseName.
    uz::CellDump d(n, 0, L, false, false, uz::CellDump::Date{12, 2, 5, 2020});
    const double landuse[] = {0, 7};
    // Saves the start of a water sub-step and reads back the record made from it. The arrays stay
    // the same between calls, so the differences between the records come from the sub-step number
    // and the calls made on d in between.
    auto record = [&](int substep) {
        s.substep = substep;
        d.Save(s);
        return ParseDmp(d.Bytes(landuse, 0), n, L);
    };
    // Marks the arrays that hold what an iteration left behind. At the first water sub-step of a
    // cell there is no earlier iteration, so the record must show 0 there instead of what the
    // working arrays still hold from another cell.
    const bool iteration[uz::kDumpArrays] = {true, true, true, true, true, false, false,
                                             false, true, false, false, true, false, false};
    // The order is that of the solver: StartCell once per cell, then a record at the start of a
    // sub-step and AfterSubstep at its end. AfterSubstep hands on the root layers, mean suction
    // and input rate, which appear in the next record.
    d.StartCell();
    Dmp first = record(1);
    d.AfterSubstep(3, 0.75, 1e-6);
    Dmp second = record(2);
    d.StartCell();  // the next cell of the row
    // Even with values handed over after StartCell, the record of sub-step 1 must be free of them:
    // the 5, 0.5 and 2e-6 given here must not appear in nextCell.
    d.AfterSubstep(5, 0.5, 2e-6);
    Dmp nextCell = record(1);
    for (int a = 0; a < uz::kDumpArrays; ++a) {
        SCOPED_TRACE(a);
        for (int j = 0; j <= n; ++j) {
            // Array a at level j holds 100 * a + j. The second record must show it in every array,
            // the first of either cell just where no iteration is involved.
            const double v = 100.0 * a + j;
            EXPECT_EQ(first.arrays[static_cast<std::size_t>(a)][static_cast<std::size_t>(j)], iteration[a] ? 0 : v);
            EXPECT_EQ(second.arrays[static_cast<std::size_t>(a)][static_cast<std::size_t>(j)], v);
            EXPECT_EQ(nextCell.arrays[static_cast<std::size_t>(a)][static_cast<std::size_t>(j)], iteration[a] ? 0 : v);
        }
    }
    EXPECT_EQ(first.rootLayers, 0);
    EXPECT_EQ(first.meanSuction, 0);
    EXPECT_EQ(first.inputRate, 0);
    EXPECT_EQ(second.rootLayers, 3);
    EXPECT_EQ(second.meanSuction, 0.75);
    EXPECT_EQ(second.inputRate, 1e-6);
    EXPECT_EQ(nextCell.rootLayers, 0);
    EXPECT_EQ(nextCell.meanSuction, 0);
    EXPECT_EQ(second.baseflow, 0.125);
    EXPECT_EQ(second.transpiration, (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(second.soilType, 4);
    EXPECT_EQ(second.landuse, (std::vector<double>{7}));
    EXPECT_EQ(std::vector<int>({second.hour, second.day, second.month, second.year}),
              std::vector<int>({12, 2, 5, 2020}));
    EXPECT_EQ(second.waterSubsteps, 3);
    EXPECT_EQ(second.dt, 1200);
    EXPECT_EQ(second.from, 0);
}

// Save keeps the state at the start of a sub-step, while Bytes and AscText are called later. The
// test gives the two moments different numbers to tell which one each output shows.
TEST(DumpMode, HeatRecordAndItsReadableCompanion) {
    const int n = 2, L = 1;
    std::array<std::vector<double>, uz::kDumpArrays> arrays;
    std::array<std::vector<double>, uz::kHeatArrays> heat;
    uz::DumpStart s;
    for (int a = 0; a < uz::kDumpArrays; ++a) {
        // The same numbers in each column array, so the companion's dump.theta_sl line must read
        // 0.2 and 0.3, the levels 1 and 2.
        arrays[static_cast<std::size_t>(a)] = {0.1, 0.2, 0.3, 0};
        s.arrays[static_cast<std::size_t>(a)] = arrays[static_cast<std::size_t>(a)].data();
    }
    for (int a = 0; a < uz::kHeatArrays; ++a) {
        // Heat array a holds a + 0.5 at level 1 and a + 1.25 at level 2, so a value read back
        // names its array: 7.25 is level 2 of array 6.
        heat[static_cast<std::size_t>(a)] = {0, a + 0.5, a + 1.25, 0};
        s.heat[static_cast<std::size_t>(a)] = heat[static_cast<std::size_t>(a)].data();
    }
    s.heatStep = 300;
    s.heatSubsteps = 8;
    s.heatPerWater = 4;
    s.airTemperature = -3.5;
    s.surfaceTemperature = -2;
    s.substep = 2;
    uz::CellDump d(n, 0, L, true, false, uz::CellDump::Date{1, 2, 3, 2004});
    d.Save(s);
    const double landuse[] = {0, 3};
    const Dmp r = ParseDmp(d.Bytes(landuse, -1.5), n, L, true);
    // With n = 2 and no snow levels an array takes 3 entries, hence the factor 3.
    EXPECT_EQ(r.heat[uz::kHeatT * 3 + 1], 1.5);  // T of level 1
    EXPECT_EQ(r.heat[uz::kHeatTw * 3 + 2], 7.25);
    EXPECT_EQ(r.heatStep, 300);
    EXPECT_EQ(r.heatSubsteps, 8);
    EXPECT_EQ(r.heatPerWater, 4);
    EXPECT_EQ(r.air, -3.5);
    EXPECT_EQ(r.surface, -1.5);  // taken when the file is written

    std::vector<double> theta = {0, 0.15, 0.35, 0};
    std::array<std::vector<double>, uz::kHeatArrays> now;
    uz::DumpNow current;
    for (int a = 0; a < uz::kHeatArrays; ++a) {
        // The current values start at 10 and so differ from the saved ones. 1e-7 shows that the
        // text uses the default number format of a stream, which gives 1e-07.
        now[static_cast<std::size_t>(a)] = {0, 10.0 + a, 1e-7, 0};
        current.heat[static_cast<std::size_t>(a)] = now[static_cast<std::size_t>(a)].data();
    }
    current.surfaceTemperature = -1.5;
    // The text is compared byte for byte, blanks and tabs included. Each quantity has a line of
    // current values and a line of saved ones for levels 1 .. n. The last pair is the surface
    // temperature: -1.5 now and -2 as saved.
    EXPECT_EQ(d.AscText(theta.data(), current),
              "this file contains some values in human readabel format for layered snow model and heat transfer "
              "model\n"
              "     theta_sl 0.15\t0.35\t\ndump.theta_sl 0.2\t0.3\t\n"
              "     SE_sl 10\t1e-07\t\ndump.SE_sl 0.5\t1.25\t\n"
              "     temper_sl 11\t1e-07\t\ndump.temper_sl 1.5\t2.25\t\n"
              "     lambda_sl 12\t1e-07\t\ndump.lambda_sl 2.5\t3.25\t\n"
              "     dEOverdT_sl 13\t1e-07\t\ndump.dEOverdT_sl 3.5\t4.25\t\n"
              "     heatcap_sl 14\t1e-07\t\ndump.heatcap_sl 4.5\t5.25\t\n"
              "    Tsurf -1.5\t\ndump.Tsurf -2\t\n");
}

// ---- the solver in dump mode ----------------------------------------------------------------------

namespace {

// The water table is put at layer 4, so layer 9 lies well below it. The iteration does not reach
// that layer, and a value set there stays until the range test sees it.
constexpr int kLayers = 10, kOverSaturated = 9;
// 0.1 m of it take 1000 s to cross: 4 water sub-steps of an hour with a minimum step of 900 s
const Soil kFast{"fast", 0.078, 0.43, 3.6, 1.56, 1e-4};

// Ends with a line break because the snow tests append kLayeredSnow directly to it.
const std::string kHeatOn =
    "[heat_transfer]\n1 switch\n11 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n"
    "1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\nthawdepth\n0\n"
    "se.stk\n0\n";
// three snow levels of 0.1 m
const std::string kLayeredSnow =
    "[LayeredSnowModel]\n1 on\n0 method\n0.5 max density\n0.6 max density\n-1.5 offset\n2.5 drainage density\n"
    "0.1 holding capacity\n1.0 se\n0.9 se soil\nswes.stk\n0\nswel.stk\n0\ntsnow.stk\n0\nthsnow.stk\n0\n"
    "hhsnow.stk\n0\nhgsnow.stk\n0\nqsnow.stk\n0\ndzsnow.stk\n0\nrhosnow.stk\n0\nupper\n0\n"
    "[LayeredSnowProperties]\n1 types\n1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; "
    "theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300;\n"
    " MaxInterflowDepth = 0; }\n";
// Must agree with "layers = 3" in the text above; the snow tests use it to size the stacks and to
// read the record.
constexpr int kSnow = 3;

// Hydrostatic columns with the table at the top of layer 4, and layer 9, below the iteration's
// range, above saturation in every cell but the clean one (row 0: none; -1: every cell clean).
void OverSaturatedBasin(CellBasin& b, int cleanRow, int cleanCol) {
    // The head of the water table is taken from cell (1, 1) and used for the whole basin.
    const double* hg = b.Stack("geodetic_heads")[1][1];
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            // Sets the heads and water contents of the column, so the value above saturation must
            // be written after it.
            cellbasin::HydrostaticColumn(b, r, c, 4, hg[3]);
            b.Grid("groundwater_level")[r][c] = 4;
            // Rows count from 1, so cleanRow = 0 matches no cell and they are all made
            // over-saturated, while -1 switches the change off altogether. The excess of 0.01 is
            // well above what the range test tolerates.
            if (cleanRow >= 0 && (r != cleanRow || c != cleanCol))
                b.Stack("theta")[r][c][kOverSaturated] = kFast.thetaS + 0.01;
            // 2 mm per hour; the test that recomputes a water sub-step uses the same rate for its
            // inflow.
            b.rain->get()[r][c] = 2;
        }
}

// The snow-model grids the layered snow binds, and a cold air the pack keeps frozen in.
void AddSnowGrids(CellBasin& b) {
    b.Add("temperature", -6);
    b.Add("T_Lower_Boundary_Condition", 2);
    for (const char* g : {"rain_fraction", "snowstorage_solid", "snowstorage_liquid", "snow_storage_total"})
        b.Add(g, 0);
}

// A pack of 12 and 30 mm of solid water in levels 2 and 3 of cell (r, c), their density, thickness and
// temperature left to the solver; level 3 with 0.5 mm of liquid water.
void TwoLevelPack(CellBasin& b, int r, int c) {
    // Level 1 is the top of the snow and level 3 lies on the soil. Levels 0 and 1 are set to 0, so
    // the pack is the 42 mm of solid water in levels 2 and 3.
    for (int L = 0; L <= kSnow; ++L) {
        b.Stack("SnowWaterEquivalentSolid")[r][c][L] = L == 2 ? 12 : (L == 3 ? 30 : 0);
        b.Stack("SnowWaterEquivalentLiquid")[r][c][L] = L == 3 ? 0.5 : 0;
        for (const char* s : {"SnowDensity", "SnowLayerThickness", "Temperature_Stack_Snow"})
            b.Stack(s)[r][c][L] = -9999;
    }
}

// Flattens the results in a fixed order so that two runs can be compared with ==. That is an exact
// comparison: dump mode or another number of threads may not change a single bit.
std::vector<double> Results(CellBasin& b) {
    std::vector<double> v;
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            for (const char* s : {"theta", "hydraulic_heads", "q_down"})
                for (int j = 1; j <= kLayers; ++j) v.push_back(b.Stack(s)[r][c][j]);
            for (const char* g : {"directflow", "interflow", "baseflow", "groundwater_distance", "total_infiltration"})
                v.push_back(b.Grid(g)[r][c]);
        }
    return v;
}

// The first water sub-step of cell (1, 1) at 12 h on 2 May 2020, the date of the test basins.
const char* kName11 = "MPI_0_theta(9)_dump_row_1_col_1_substep_1_2020050212";

}  // namespace

// Run 0 is without dump mode and gives the results to compare with, run 1 dumps with one thread
// and run 2 with four. The five over-saturated cells must give one file per water sub-step and the
// clean cell (2, 3) none.
TEST(DumpModeInTheSolver, EveryWaterSubstepOfAMisbehavingCellIsDumpedAndNothingElseChanges) {
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    std::vector<double> plain;
    std::map<std::string, std::string> dumps[2];
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        CellBasin b(2, 3, kLayers, 0.1, kFast);
        ASSERT_EQ(b.Make(SectionText(3, 900)), 0) << b.Console();
        OverSaturatedBasin(b, 2, 3);
        // The arguments are dump, close after the dump, repair, and the maximum number of files,
        // where 0 sets no limit.
        if (run > 0) b.m->SetDumpOptions(true, false, false, 0);
        omp_set_num_threads(run == 2 ? 4 : 1);
        std::vector<std::vector<double>> start;  // theta, hh, q of cell (1, 1) before the step
        // Copied before the step, because the solver writes its results into the same stacks.
        for (const char* s : {"theta", "hydraulic_heads", "q_down"})
            start.emplace_back(b.Stack(s)[1][1], b.Stack(s)[1][1] + kLayers + 1);
        b.Step();
        // Set back right after the step, so the number of threads of a run does not stay on for
        // later tests.
        omp_set_num_threads(2);
        if (run == 0) {
            plain = Results(b);
            EXPECT_TRUE(FilesWith(b.dir.path(), ".dmp").empty());
            continue;
        }
        EXPECT_EQ(Results(b), plain) << "dump mode changes no result";
        auto files = FilesWith(b.dir.path(), ".dmp");
        // A dump is due at each water sub-step of the five cells; at 4 sub-steps each that makes
        // 20 files.
        int expected = 0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                if (r != 2 || c != 3) expected += static_cast<int>(b.Grid("number_of_substeps")[r][c]);
        ASSERT_EQ(static_cast<int>(files.size()), expected);
        // The record of sub-step 2 is read below and would be missing with one sub-step.
        EXPECT_GT(b.Grid("number_of_substeps")[1][1], 1);
        EXPECT_EQ(b.m->DumpCount(), expected);
        // Column 3 has an over-saturated cell in row 1 alone, so its files are those of one cell.
        EXPECT_TRUE(FilesWith(b.dir.path(), "_col_3_").size() == 1u * static_cast<std::size_t>(b.Grid("number_of_substeps")[1][3]));
        EXPECT_TRUE(FilesWith(b.dir.path(), ".dmp_asc").empty());  // neither heat nor layered snow
        // Kept before the second step below, which adds more files to the directory.
        dumps[run - 1] = files;

        // operator[] gives an empty string for a missing file, which the next line catches.
        const std::string first = files[std::string(kName11) + ".dmp"];
        ASSERT_FALSE(first.empty());
        const Dmp d = ParseDmp(first, kLayers, 1);
        const SoilTableEntry& e = b.SoilOf();
        // The first record must hold the state before the step. The values come unchanged from the
        // stacks and the soil table, so they are compared exactly.
        for (int j = 1; j <= kLayers; ++j) {
            EXPECT_EQ(d.arrays[uz::kDumpTheta][static_cast<std::size_t>(j)], start[0][static_cast<std::size_t>(j)]) << j;
            EXPECT_EQ(d.arrays[uz::kDumpHh][static_cast<std::size_t>(j)], start[1][static_cast<std::size_t>(j)]) << j;
            EXPECT_EQ(d.arrays[uz::kDumpQ][static_cast<std::size_t>(j)], start[2][static_cast<std::size_t>(j)]) << j;
            EXPECT_EQ(d.arrays[uz::kDumpDz][static_cast<std::size_t>(j)], e.thickness[static_cast<std::size_t>(j)]);
            EXPECT_EQ(d.arrays[uz::kDumpThetaSat][static_cast<std::size_t>(j)], e.theta_sat[static_cast<std::size_t>(j)]);
            EXPECT_EQ(d.arrays[uz::kDumpThetaRes][static_cast<std::size_t>(j)], e.theta_res[static_cast<std::size_t>(j)]);
            EXPECT_EQ(d.arrays[uz::kDumpPsiOld][static_cast<std::size_t>(j)], 0);  // nothing before the first
        }
        EXPECT_EQ(std::vector<int>({d.hour, d.day, d.month, d.year}), std::vector<int>({12, 2, 5, 2020}));
        EXPECT_EQ(d.soilType, 1);
        EXPECT_EQ(d.waterSubsteps, b.Grid("number_of_substeps")[1][1]);
        EXPECT_EQ(d.dt, 3600 / d.waterSubsteps);
        EXPECT_EQ(d.landuse, (std::vector<double>{1}));
        // the second water sub-step carries what the first left
        const Dmp second = ParseDmp(files["MPI_0_theta(9)_dump_row_1_col_1_substep_2_2020050212.dmp"], kLayers, 1);
        // The first sub-step let rain in and left suctions behind, both of which are 0 in the
        // first record.
        EXPECT_GT(second.inputRate, 0);
        EXPECT_NE(second.arrays[uz::kDumpPsiOld][1], 0);

        // the same date again (a second sub-step of the model step): no dump replaces one
        b.Step();
        // The second dump of the same name gets "_2" before the extension. The search for the
        // plain name with ".dmp" does not match it, so the next line shows that the first file is
        // still there alone.
        EXPECT_EQ(FilesWith(b.dir.path(), std::string(kName11) + "_2.dmp").size(), 1u);
        EXPECT_EQ(FilesWith(b.dir.path(), std::string(kName11) + ".dmp").size(), 1u);
    }
    // Compares names and contents, so neither the thread that solves a cell nor the order of the
    // cells may show in a record.
    EXPECT_EQ(dumps[0], dumps[1]) << "1 and 4 threads give the same dumps";
}

// Shows that a record is enough to repeat a sub-step: its arrays are fed to the Richards kernels
// outside the solver, and the water contents must equal those of the model exactly.
TEST(DumpModeInTheSolver, ARecomputedWaterSubstepGivesTheSolversThetaBitForBit) {
    CellBasin b(1, 2, kLayers, 0.1, kFast);
    ASSERT_EQ(b.Make(SectionText(2, 0)), 0) << b.Console();
    OverSaturatedBasin(b, 1, 2);
    b.m->SetDumpOptions(true, false, false, 0);
    // Read before the step, which writes this grid anew; the kernels need the distance the
    // sub-step started with.
    const double distance = b.Grid("groundwater_distance")[1][1];
    b.Step();
    const auto files = FilesWith(b.dir.path(), ".dmp");
    ASSERT_EQ(files.size(), 1u);
    const Dmp d = ParseDmp(files.begin()->second, kLayers, 1);

    // the kernels fed the record's start state and the basin's constant inflow of 2 mm per hour
    std::vector<std::vector<double>> store(20, std::vector<double>(2 * kLayers + 4, 0.0));
    // Starts one entry into the vector, so index -1 is still inside it. The vectors have 24
    // entries, more than the levels need.
    auto vec = [&](int i) { return store[static_cast<std::size_t>(i)].data() + 1; };
    uz::RichardsVectors v;
    v.dz = vec(0);
    v.thetaSat = vec(1);
    v.thetaRes = vec(2);
    v.thetaOld = vec(3);
    v.thetaNew = vec(4);
    v.theta = vec(5);
    v.thetaBal = vec(6);
    v.psiOld = vec(7);
    v.hgeo = vec(8);
    v.hh = vec(9);
    v.q = vec(10);
    v.I = vec(11);
    v.A = vec(12);
    v.B = vec(13);
    v.K = vec(14);
    v.riverWork = vec(15);
    for (int j = 0; j <= kLayers; ++j) {
        const auto i = static_cast<std::size_t>(j);
        v.dz[j] = d.arrays[uz::kDumpDz][i];
        v.thetaSat[j] = d.arrays[uz::kDumpThetaSat][i];
        v.thetaRes[j] = d.arrays[uz::kDumpThetaRes][i];
        v.hgeo[j] = d.arrays[uz::kDumpHgeo][i];
        v.hh[j] = d.arrays[uz::kDumpHh][i];
        // The working copies of the water content all start from the recorded one, as at the start
        // of a sub-step.
        v.theta[j] = v.thetaOld[j] = v.thetaNew[j] = v.thetaBal[j] = d.arrays[uz::kDumpTheta][i];
    }
    uz::RichardsSettings settings;
    settings.n = kLayers;
    settings.clayKsat = 1e-8;
    settings.cellSize = 100;
    uz::RichardsColumn col;
    col.settings = &settings;
    // Copies the pointers, not the values, so the result of the iteration can be read from v.theta
    // afterwards.
    col.v = v;
    col.cell.row = col.cell.col = 1;
    col.cell.soil = &b.SoilOf();
    col.cell.soilType = d.soilType;
    // The layer of the water table given to OverSaturatedBasin.
    col.cell.g = 4;
    col.cell.gwDistance = distance;
    // The slope grid need not be bound; without it the slope is 0.
    col.cell.tanBeta = b.Grid("tangens_beta") ? b.Grid("tangens_beta")[1][1] : 0.0;
    col.cell.channelDensity = 0.5;
    uz::RichardsIterationInput in;
    in.from = d.from;
    in.dt = d.dt;
    // 2 mm per hour as m/s: 2 / 3,600,000, about 5.6e-7.
    in.topInflow = 2.0 / (3600 * 1000);
    in.maxError = 1e-5;
    in.maxIterations = 100;
    uz::RichardsIteration(col, in);
    for (int j = 1; j <= kLayers; ++j) EXPECT_EQ(v.theta[j], b.Stack("theta")[1][1][j]) << j;
}

// Four over-saturated cells with one water sub-step each make four dumps due. The cases vary the
// limit and the repair and count files and console entries.
TEST(DumpModeInTheSolver, MaximumCountAndRepairEntries) {
    struct Case {
        int64_t max;
        bool repair;
        std::size_t files;
        int repairEntries, lastEntries;
    };
    // A limit of 3 writes three files. With repair it also gives three console entries, the last
    // of which announces that the message stops. A limit of 0 writes all four files without an
    // entry, and a negative one writes none.
    const std::vector<Case> cases = {{3, true, 3, 2, 1}, {0, true, 4, 0, 0}, {3, false, 3, 0, 0}, {-2, false, 0, 0, 0}};
    const std::string entry = "command line option -repairAfterDump active! --------\nsetting the misbehaving "
                              "parameter back to what is expected of it :-)";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.max);
        CellBasin b(2, 2, kLayers, 0.1, kFast);
        ASSERT_EQ(b.Make(SectionText(2, 0)), 0) << b.Console();
        OverSaturatedBasin(b, 0, 0);
        b.m->SetDumpOptions(true, false, k.repair, k.max);
        b.Step();
        EXPECT_EQ(FilesWith(b.dir.path(), ".dmp").size(), k.files);
        // The count goes on beyond the limit: it stays 4 even where no file is written.
        EXPECT_EQ(b.m->DumpCount(), 4);
        const std::string console = b.Console();
        int plain = 0, last = 0;
        // Goes through the entries one by one and tells the closing one by the line that follows
        // it. 45 is the length of that line with its line break; a change of the text needs a
        // change of the number.
        for (std::size_t p = console.find(entry); p != std::string::npos; p = console.find(entry, p + 1)) {
            if (console.compare(p + entry.size(), 45, "\n continuing from now on without that message") == 0)
                ++last;
            else
                ++plain;
        }
        EXPECT_EQ(plain, k.repairEntries);
        EXPECT_EQ(last, k.lastEntries);
        // Repair does not stop with the files: with a limit of 3 the fourth cell is set back to
        // saturation too. Without repair the value stays as it was set.
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
                EXPECT_EQ(b.Stack("theta")[r][c][kOverSaturated], k.repair ? kFast.thetaS : kFast.thetaS + 0.01);
    }
}

// All 24 cells would dump, and four threads may find one at the same moment. Still one file may be
// written and counted before the step ends with error 199.
TEST(DumpModeInTheSolver, CloseAfterDumpWritesOneFileAndEndsWith199) {
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    CellBasin b(6, 4, kLayers, 0.1, kFast);
    ASSERT_EQ(b.Make(SectionText(3, 900)), 0) << b.Console();
    OverSaturatedBasin(b, 0, 0);
    // Repair is switched on as well, but closing comes first: the last check finds no repair
    // message.
    b.m->SetDumpOptions(true, true, true, 0);
    omp_set_num_threads(4);
    EXPECT_MODEL_ERROR(b.Step(), 199);
    omp_set_num_threads(2);
    EXPECT_EQ(FilesWith(b.dir.path(), ".dmp").size(), 1u);
    EXPECT_EQ(b.m->DumpCount(), 1);
    EXPECT_NE(b.Console().find("command line option -closeAfterDump active! -----"), std::string::npos);
    EXPECT_NE(b.Console().find(" a dumpfile has been written and Teval aborts now.\n"), std::string::npos);
    EXPECT_EQ(b.Console().find("-repairAfterDump active"), std::string::npos);
}

TEST(DumpModeInTheSolver, AnUnwritableDumpFileIsAWarningNamingIt) {
    CellBasin b(1, 2, kLayers, 0.1, kFast);
    ASSERT_EQ(b.Make(SectionText(2, 0)), 0) << b.Console();
    OverSaturatedBasin(b, 0, 0);
    b.m->SetDumpOptions(true, false, false, 0);
    // A directory under the dump's name makes opening it for writing fail whatever the rights of
    // the user. The path is relative, so this needs the working directory to be the one the dumps
    // go to.
    ASSERT_EQ(mkdir((std::string(kName11) + ".dmp").c_str(), 0700), 0);
    b.Step();
    EXPECT_NE(b.Console().find(std::string("the dump file ") + kName11 + ".dmp could not be written"),
              std::string::npos)
        << b.Console();
    // The failed file does not end the step: the second cell is still solved and dumped.
    EXPECT_EQ(FilesWith(b.dir.path(), "_col_2_").size(), 1u);  // the other cell's dump is there
}

// With heat transfer the record carries the column's heat work as the water sub-step found it: the
// temperatures of the first water sub-step of a step are those the step
// before stored, and the readable companion shows them beside the current ones.
TEST(DumpModeInTheSolver, HeatFieldsHoldTheTemperaturesTheStepBeforeStored) {
    std::vector<double> plain;
    // The plain run comes first because the dump run is compared with its results.
    for (bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump mode" : "plain");
        CellBasin b(1, 2, kLayers, 0.1, kFast);
        cellbasin::TestGrid& air = b.Add("temperature", -6);
        // Cell (1, 1) stays at -6 °C and freezes from the top; cell (1, 2) is warm and also the
        // clean one.
        air.get()[1][2] = 4;
        b.Add("T_Lower_Boundary_Condition", 2);
        ASSERT_EQ(b.Make(SectionText(3, 900, kHeatOn)), 0) << b.Console();
        ASSERT_TRUE(b.m->InitSoilTemperatures());
        OverSaturatedBasin(b, 1, 2);
        if (dump) b.m->SetDumpOptions(true, false, false, 0);
        b.Step();
        double*** T = b.Stack("Soil_Temperature_Stack");
        double*** SE = b.Stack("Soil_SE_Stack");
        ASSERT_TRUE(T && SE);
        // Copied between the two steps: the second step starts from these temperatures and
        // overwrites the stack.
        const std::vector<double> T1(T[1][1], T[1][1] + kLayers + 1);
        b.Step();
        std::vector<double> results = Results(b);
        for (int c = 1; c <= 2; ++c)
            for (int j = 1; j <= kLayers; ++j) results.insert(results.end(), {T[1][c][j], SE[1][c][j]});
        if (!dump) {
            plain = results;
            continue;
        }
        EXPECT_EQ(results, plain) << "dump mode changes no result";

        // the second step's first water sub-step of the over-saturated cell
        const auto files = FilesWith(b.dir.path(), "_dump_row_1_col_1_substep_1_2020050212_2.dmp");
        ASSERT_EQ(files.size(), 2u);  // ".dmp" and ".dmp_asc"
        // The first name is the ".dmp" one; cutting its 4 characters gives the part both files
        // share.
        const std::string base = files.begin()->first.substr(0, files.begin()->first.size() - 4);
        ASSERT_EQ(files.count(base + ".dmp_asc"), 1u);
        const Dmp d = ParseDmp(files.at(base + ".dmp"), kLayers, 1, true);
        const auto at = [&](uz::DumpHeatArray a, int j) {
            return d.heat[static_cast<std::size_t>(a * (kLayers + 1) + j)];
        };
        for (int j = 1; j <= kLayers; ++j) {
            EXPECT_EQ(at(uz::kHeatT, j), T1[static_cast<std::size_t>(j)]) << j;
            // the unfrozen fraction as the properties of the step's start made it from T and theta
            EXPECT_GT(at(uz::kHeatSE, j), 0) << j;
            EXPECT_LE(at(uz::kHeatSE, j), 1) << j;
            EXPECT_GT(at(uz::kHeatC, j), 0) << j;
            EXPECT_GT(at(uz::kHeatLambda, j), 0) << j;
        }
        EXPECT_LT(T1[1], 0) << "the frost reached the top";
        EXPECT_EQ(d.air, -6);
        EXPECT_GE(d.heatPerWater, 1);
        // heatSubsteps counts the whole step: with 4 water sub-steps of 2 heat sub-steps each it
        // is 8, and the heat step is 3600 / 8 = 450 s.
        EXPECT_EQ(d.heatSubsteps, d.heatPerWater * d.waterSubsteps);
        EXPECT_EQ(d.heatStep, 3600 / d.heatSubsteps);

        // Uses the default number format, as the companion does, so the line can be searched as
        // text.
        std::ostringstream saved;
        saved << "dump.temper_sl ";
        for (int j = 1; j <= kLayers; ++j) saved << T1[static_cast<std::size_t>(j)] << '\t';
        const std::string& asc = files.at(base + ".dmp_asc");
        // The line breaks on both sides make sure the whole line matches, with no value before or
        // after it.
        EXPECT_NE(asc.find("\n" + saved.str() + "\n"), std::string::npos) << asc;
        EXPECT_EQ(asc.rfind("this file contains some values in human readabel format", 0), 0u);
    }
}

// With layered snow the record's column arrays reach up through the snow levels, and the four snow
// stacks and the cell's snow totals follow the heat fields: a frozen pack of two levels on the
// over-saturated cell, dumped at the first water sub-step of the second step, shows the pack the
// first step stored.
TEST(DumpModeInTheSolver, SnowFieldsHoldThePackTheStepBeforeStored) {
    std::vector<double> plain;
    for (bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump mode" : "plain");
        CellBasin b(1, 2, kLayers, 0.1, kFast);
        AddSnowGrids(b);
        ASSERT_EQ(b.Make(SectionText(3, 900, kHeatOn + kLayeredSnow)), 0) << b.Console();
        ASSERT_TRUE(b.m->InitSoilTemperatures());
        ASSERT_EQ(b.m->SnowLevelCount(), kSnow);
        OverSaturatedBasin(b, 1, 2);
        TwoLevelPack(b, 1, 1);
        double*** swes = b.Stack("SnowWaterEquivalentSolid");
        double*** swel = b.Stack("SnowWaterEquivalentLiquid");
        if (dump) b.m->SetDumpOptions(true, false, false, 0);
        b.Step();
        // the pack as the first step left it; the water of level 0 (the totals, no melt from the snow
        // model) is taken as input and cleared before the copy
        swel[1][1][0] = 0;
        // Same order as in the record: solid water, liquid water, density and thickness, each for
        // levels 0 .. 3. That allows one comparison of 16 values.
        std::vector<double> pack;
        for (const char* s : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowDensity",
                              "SnowLayerThickness"})
            for (int L = 0; L <= kSnow; ++L) pack.push_back(b.Stack(s)[1][1][L]);
        // Entry 0 is the solid water of level 0, which is cleared in the copy alone; the liquid
        // water of that level was cleared in the stack itself.
        pack[0] = 0;
        const std::array<double, 4> totals{b.Grid("upperIndexSnow")[1][1], b.Grid("snowstorage_solid")[1][1],
                                           b.Grid("snowstorage_liquid")[1][1], b.Grid("snow_storage_total")[1][1]};
        const double thetaSnow3 = b.Stack("theta_Snow")[1][1][3];
        const std::vector<double> theta(b.Stack("theta")[1][1], b.Stack("theta")[1][1] + kLayers + 1);
        b.Step();
        std::vector<double> results = Results(b);
        // Level 0 is left out; the comparison covers the levels that can hold the pack.
        for (int L = 1; L <= kSnow; ++L) results.insert(results.end(), {swes[1][1][L], swel[1][1][L]});
        if (!dump) {
            plain = results;
            continue;
        }
        EXPECT_EQ(results, plain) << "dump mode changes no result";
        EXPECT_EQ(totals[0], 2) << "the pack reaches level 2";
        EXPECT_GT(totals[1], 40);

        const auto files = FilesWith(b.dir.path(), "_dump_row_1_col_1_substep_1_2020050212_2.dmp");
        ASSERT_EQ(files.size(), 2u);  // ".dmp" and ".dmp_asc"
        const std::string base = files.begin()->first.substr(0, files.begin()->first.size() - 4);
        const Dmp d = ParseDmp(files.at(base + ".dmp"), kLayers, 1, true, kSnow);
        EXPECT_EQ(std::vector<int>({d.hour, d.day, d.month, d.year}), std::vector<int>({12, 2, 5, 2020}));
        EXPECT_EQ(d.snow, pack);
        EXPECT_EQ(d.snowValues, totals);
        // soil levels behind the snow levels, the level on the soil (index 0) the lowest snow level
        const auto at = [&](uz::DumpArray a, int j) { return d.arrays[a][static_cast<std::size_t>(j + kSnow)]; };
        for (int j = 1; j <= kLayers; ++j) EXPECT_EQ(at(uz::kDumpTheta, j), theta[static_cast<std::size_t>(j)]) << j;
        // Thickness is the fourth stack, so level 3 is entry 3 * 4 + 3 = 15 of the pack and level
        // 2 is entry 14.
        EXPECT_EQ(at(uz::kDumpDz, 0), pack[3 * (kSnow + 1) + 3]);
        EXPECT_EQ(at(uz::kDumpDz, -1), pack[3 * (kSnow + 1) + 2]);
        EXPECT_DOUBLE_EQ(at(uz::kDumpTheta, 0), thetaSnow3);
        EXPECT_EQ(at(uz::kDumpTheta, -2), -9999) << "level 1 holds no snow";
        // Level 2, the top of the pack, has index 2 - 3 = -1, and from is the index above it.
        EXPECT_EQ(d.from, -2) << "the iteration starts above level 2";

        std::ostringstream saved;
        saved << "dump.swes ";
        for (int L = 1; L <= kSnow; ++L) saved << pack[static_cast<std::size_t>(L)] << '\t';
        const std::string& asc = files.at(base + ".dmp_asc");
        EXPECT_NE(asc.find("\n" + saved.str() + "\n"), std::string::npos) << asc;
        EXPECT_NE(asc.find("\n     densSnow "), std::string::npos) << asc;
    }
}

// The snow levels holding snow are tested with the soil: a pack whose level on the soil is denser than
// its pores allow (the liquid water drains, the solid water alone stays above saturation) dumps as
// theta(0) at every water sub-step. A cell without snow, whose index 0 carries the soil surface's
// values (level 0 of its water content and temperature stacks far out of range here), never dumps.
TEST(DumpModeInTheSolver, SnowLevelsHoldingSnowAreTestedAndTheSurfaceOfABareCellIsNot) {
    CellBasin b(1, 2, kLayers, 0.1, kFast);
    AddSnowGrids(b);
    // snow of pores of 0.5 that lets almost no water pass: its dense level stays above saturation
    std::string snow = kLayeredSnow;
    // Relies on the exact wording in kLayeredSnow: if the text is not found, replace throws. 11
    // and 15 are the lengths of the texts replaced.
    snow.replace(snow.find("ksat = 1e-4"), 11, "ksat = 1e-9");
    snow.replace(snow.find("theta_sat = 0.9"), 15, "theta_sat = 0.5");
    ASSERT_EQ(b.Make(SectionText(3, 900, kHeatOn + snow)), 0) << b.Console();
    ASSERT_TRUE(b.m->InitSoilTemperatures());
    // No soil layer is above saturation here, so a dump can come from the snow alone.
    OverSaturatedBasin(b, -1, -1);
    TwoLevelPack(b, 1, 1);
    b.Stack("SnowDensity")[1][1][3] = 0.95;
    // The thickness that fits 30 mm of solid and 0.5 mm of liquid water at a density of 0.95:
    // about 0.032 m. The solid water alone fills some 0.93 of it, far above the pores of 0.5.
    b.Stack("SnowLayerThickness")[1][1][3] = 30.5 / 0.95 / 1000;
    // Cell (1, 2) has no snow. Both values would be reported if index 0 of a bare cell were
    // tested.
    b.Stack("theta")[1][2][0] = 0.99;
    b.Stack("Soil_Temperature_Stack")[1][2][0] = 90;
    b.m->SetDumpOptions(true, false, false, 0);
    b.Step();
    const auto files = FilesWith(b.dir.path(), ".dmp");
    EXPECT_TRUE(FilesWith(b.dir.path(), "_col_2_").empty());
    std::size_t records = 0;
    for (const auto& [name, bytes] : files) {
        EXPECT_NE(name.find("theta(0)_dump_row_1_col_1_substep_"), std::string::npos) << name;
        // Counts the binary records alone, since the files found also include the ".dmp_asc"
        // companions.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) ++records;
    }
    EXPECT_EQ(records, static_cast<std::size_t>(b.Grid("number_of_substeps")[1][1]));
    EXPECT_GT(b.Stack("SnowWaterEquivalentSolid")[1][1][3], 0) << "the pack stays";
}
