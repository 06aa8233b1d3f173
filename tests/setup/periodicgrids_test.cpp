// Periodic re-reading of standard grids over short hourly runs: when the dated files are read,
// when a non-persistent replacement gives way, and the code checks of re-read code grids.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;
using setuptest::TestIni;

namespace {

// Largest unit first, so {2020, 1, 30, 0} is 30 January 2020 at hour 0.
struct Date {
    int64_t year, month, day, hour;
};

// Months count from 1, and the leading 0 in the table fills the unused index. Month must be 1 to
// 12, as it is not checked. February has 29 days in 2000 but 28 in 1900.
int DaysIn(int64_t year, int64_t month) {
    static const int days[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month];
}

// Carries from hour to day, month and year, returning as soon as a unit does not overflow. Hours
// run from 0 to 23, so 23 h on 31 December 2019 gives hour 0 of 1 January 2020.
Date NextHour(Date d) {
    if (++d.hour < 24) return d;
    d.hour = 0;
    if (++d.day <= DaysIn(d.year, d.month)) return d;
    d.day = 1;
    if (++d.month <= 12) return d;
    d.month = 1;
    ++d.year;
    return d;
}

// Writes an ASCII grid with the values row by row, the first three forming row 1. Fewer than six
// values throw from at(), while extra ones are ignored.
std::string Grid3x2(const std::vector<double>& values) {
    std::ostringstream s;
    s << "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) s << values.at(static_cast<std::size_t>(r * 3 + c)) << " ";
        s << "\n";
    }
    return s.str();
}

// The third cell of row 1 lies outside the basin; the tests use it to see how re-reading and
// restoring treat such cells.
const Rows kZone{{1, 1, ND}, {1, 1, 1}};

// A set-up object with the zone grid, ranked zones and one standard grid at entry 3.
struct PeriodicBasin {
    explicit PeriodicBasin(const std::string& name, const Rows& values) {
        f.ini.PutZoneAndElevation(kZone);
        f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
        // The tests look at the results through this pointer, so re-reading has to overwrite the
        // cells in place.
        grid = f.ini.PutGrid(3, "basin/map.asc", name, values);
        f.ini.StandardGridCount = 1;
    }
    void Periodicity(int interval, const std::string& unit, int second) {
        GridRegistryEntry& e = f.registry[3];
        e.PeriodInterval = interval;
        e.PeriodUnit = unit;
        e.PeriodSecond = second;
        // 9999 equals no day, month or year of these runs, in keeping with the first call counting
        // as a new unit.
        e.PeriodLastUnit[0] = 9999;
    }
    // Call this while the grid still holds the values to return to. They are copied cell by cell
    // because a re-read overwrites the grid itself.
    void NonPersistent(int steps) {
        GridRegistryEntry& e = f.registry[3];
        e.Persistent = 0;
        e.ReplacementSteps[0] = steps;
        e.BackupGrid = f.ini.matrix(1, 2, 1, 3, 2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) e.BackupGrid[r][c] = grid[r][c];
    }
    // One call per hour from start; the steps at which a dated file was read.
    std::vector<int> Run(Date start, int steps, const std::vector<double>& fileValues = {5, 5, 5, 5, 5, 5}) {
        std::vector<int> reads;
        Date d = start;
        // Steps are numbered from 0 in each call, but the counters in the registry carry on, so a
        // test can continue a run by passing the next hour as start.
        for (int s = 0; s < steps; ++s, d = NextHour(d)) {
            // A dated file is written for every hour, due or not. A read at the wrong step
            // therefore succeeds and shows up in the result.
            const std::string file = TestIni::PeriodicFileName("basin/map.asc", d.hour, d.day, d.month, d.year);
            f.dir.write(file, Grid3x2(fileValues));
            const std::size_t before = CountReads();
            f.ini.ReadPeriodicGrids(0, d.hour, d.day, d.month, d.year);
            if (CountReads() > before) reads.push_back(s);
        }
        return reads;
    }
    // Counts the read messages in the console text. The underscore after the name limits the
    // search to dated files, and Run takes a rise in the count as a read.
    std::size_t CountReads() const {
        const std::string console = f.Console();
        std::size_t n = 0;
        for (std::size_t p = console.find("reading basin/map.asc_"); p != std::string::npos;
             p = console.find("reading basin/map.asc_", p + 1))
            ++n;
        return n;
    }
    Fixture f;
    double** grid = nullptr;
};

}  // namespace

// The arguments go from hour to year, but the name runs from year to hour, padded with zeros to
// four and two digits so that year 999 gives 0999.
TEST(PeriodicGrids, DatedFileName) {
    EXPECT_EQ(TestIni::PeriodicFileName("maps/lu.asc", 0, 1, 7, 2010), "maps/lu.asc_2010070100");
    EXPECT_EQ(TestIni::PeriodicFileName("lu", 23, 31, 12, 999), "lu_0999123123");
}

TEST(PeriodicGrids, ReadAtTheStepsTheCountingGives) {
    struct Case {
        int interval;
        // "H" and "MONTH" are expected to read at the same steps as "D", and "W" not at all.
        std::string unit;
        // Which step within the unit reads, counted from 1 and not a time in seconds: 3 with "D"
        // gives the steps 2 and 26.
        int second;
        Date start;
        int steps;
        std::vector<int> reads;
    } cases[] = {
        // the first call counts a unit: hour 0 of every day
        {1, "D", 1, {2020, 1, 1, 0}, 50, {0, 24, 48}},
        {1, "H", 1, {2020, 1, 1, 0}, 50, {0, 24, 48}},
        {1, "MONTH", 1, {2020, 1, 1, 0}, 50, {0, 24, 48}},
        // the third step of each day
        {1, "D", 3, {2020, 1, 1, 0}, 30, {2, 26}},
        // every second day
        {2, "D", 1, {2020, 1, 1, 0}, 73, {24, 72}},
        // the first step of each month: the run's first step and 1 February
        {1, "M", 1, {2020, 1, 30, 0}, 72, {0, 48}},
        {1, "Y", 1, {2019, 12, 31, 0}, 30, {0, 24}},
        {1, "W", 1, {2020, 1, 1, 0}, 30, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " " + c.unit + " " + std::to_string(c.second));
        // A new object for each case, since the counters in the registry would otherwise carry
        // over. With interval 2 and "D", day 1 counts one and day 2 reads at step 24, then day 4
        // at step 72.
        PeriodicBasin b("ice_depth", Rows{{1, 1, ND}, {1, 1, 1}});
        b.Periodicity(c.interval, c.unit, c.second);
        EXPECT_EQ(b.Run(c.start, c.steps), c.reads);
    }
}

// The files offered hold 5 in every cell, so an unwanted read would also change the 1 checked at
// the end.
TEST(PeriodicGrids, GridWithoutPeriodicityIsNeverRead) {
    PeriodicBasin b("ice_depth", Rows{{1, 1, ND}, {1, 1, 1}});
    b.f.registry[3].PeriodInterval = -1;
    EXPECT_TRUE(b.Run({2020, 1, 1, 0}, 30).empty());
    EXPECT_EQ(b.grid[1][1], 1);
}

TEST(PeriodicGrids, NonPersistentReplacementGivesWay) {
    PeriodicBasin b("ice_depth", Rows{{1, 2, ND}, {3, 4, 6}});
    b.Periodicity(1, "D", 1);
    b.NonPersistent(3);
    EXPECT_EQ(b.Run({2020, 1, 1, 0}, 1, {9, 9, 9, 9, 9, 9}), std::vector<int>{0});
    EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{9, 9, 9}));
    // Hours 1 and 2 are the first and second step after the read. Their files hold 5, so the 9s
    // also show that nothing was read again.
    b.Run({2020, 1, 1, 1}, 2);
    EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{9, 9, 9}));
    // the third step after the read
    b.Run({2020, 1, 1, 3}, 1);
    EXPECT_EQ(TestIni::Row(b.grid, 1, 3), (std::vector<double>{1, 2, 9}));  // the cell outside keeps its value
    EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{3, 4, 6}));
    EXPECT_EQ(b.f.registry[3].ReplacementActive, 0);
}

TEST(PeriodicGrids, PersistentReplacementStays) {
    PeriodicBasin b("ice_depth", Rows{{1, 2, ND}, {3, 4, 6}});
    // With "Y" the 30 hours contain a single read at the first step, and without NonPersistent its
    // values must outlast the following 29 steps.
    b.Periodicity(1, "Y", 1);
    b.Run({2020, 1, 1, 0}, 30, {9, 9, 9, 9, 9, 9});
    EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{9, 9, 9}));
}

TEST(PeriodicGrids, ReReadLanduseHoldsTableIndices) {
    PeriodicBasin b("landuse", Rows{{10, 20, ND}, {20, 20, 10}});
    // Entry 0 is a filler, so the codes begin at index 1: 10 becomes 1 and 20 becomes 2.
    b.f.ini.LanduseTable.assign(1, LanduseTableEntry(2));
    for (int code : {10, 20}) b.f.ini.LanduseTable.emplace_back(code);
    b.Periodicity(1, "D", 1);
    // The backup is taken before Step13LanduseLayers and so holds the codes 10 and 20, yet the
    // restored grid must show indices.
    b.NonPersistent(2);
    b.f.ini.Step13LanduseLayers();
    ASSERT_EQ(b.f.registry[3].Name, "landuse1");
    EXPECT_EQ(TestIni::Row(b.grid, 1, 3), (std::vector<double>{1, 2, ND}));
    b.Run({2020, 1, 1, 0}, 1, {20, 10, 20, 10, 20, 20});
    EXPECT_EQ(TestIni::Row(b.grid, 1, 3), (std::vector<double>{2, 1, 2}));
    EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{1, 2, 2}));
    // the restored grid holds the indices of the set-up again
    b.Run({2020, 1, 1, 1}, 2);
    EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{2, 2, 1}));
    // an unknown code ends the run as at set-up
    EXPECT_MODEL_ERROR(b.Run({2020, 1, 2, 0}, 1, {10, 30, 10, 10, 10, 10}), 31);
}

TEST(PeriodicGrids, ReReadSoilAndMultilayerLanduse) {
    {
        PeriodicBasin b("soil_types", Rows{{11, 12, ND}, {11, 11, 11}});
        b.f.ini.SoilTable.assign(1, SoilTableEntry(2));
        for (int code : {11, 12}) b.f.ini.SoilTable.emplace_back(code);
        b.Periodicity(1, "D", 1);
        b.f.ini.check_SOIL_Codes(3);
        b.Run({2020, 1, 1, 0}, 1, {12, 12, 12, 11, 11, 12});
        EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{1, 1, 2}));
        // Hour 23 still belongs to the day already counted, so its file is not read although it
        // contains the unknown code 13. The second step opens 2 January, reads and fails.
        EXPECT_MODEL_ERROR(b.Run({2020, 1, 1, 23}, 2, {12, 13, 12, 11, 11, 12}), 32);
    }
    {
        PeriodicBasin b("landuse", Rows{{100, 200, ND}, {200, 200, 100}});
        b.f.ini.MultiLayerTable.assign(1, MultiLayerLanduseEntry(2));
        // The first number is the count of layers, the others are the land use codes from layer 1
        // down. Code 100 thus has 5 in layer 2, and code 200 has 3 there and no land use in layer
        // 3.
        for (auto [code, layers] : {std::pair<int, std::vector<int>>{100, {3, 3, 5, 3}}, {200, {3, 5, 3, -9999}}}) {
            MultiLayerLanduseEntry e(code);
            e.LanduseLayerCount = layers[0];
            e.Landuse_Layers = e.LayerCodesAsRead = layers;
            b.f.ini.MultiLayerTable.push_back(e);
        }
        b.f.ini.LanduseTable.assign(1, LanduseTableEntry(2));
        for (int code : {3, 5}) b.f.ini.LanduseTable.emplace_back(code);
        b.Periodicity(1, "D", 1);
        b.NonPersistent(1);
        b.f.ini.Step13LanduseLayers();
        double** layer2 = b.f.ini.GetLanduseLayer(2);
        ASSERT_NE(layer2, nullptr);
        // Two translations lead here: row 2 holds 200, 200, 100, whose second layers are 3, 3, 5,
        // and these stand at the indices 1, 1, 2 of LanduseTable.
        EXPECT_EQ(TestIni::Row(layer2, 2, 3), (std::vector<double>{1, 1, 2}));
        b.Run({2020, 1, 1, 0}, 1, {100, 100, 100, 100, 200, 100});
        EXPECT_EQ(TestIni::Row(b.grid, 2, 3), (std::vector<double>{1, 2, 1}));
        // Uses the pointer fetched before the re-read, so the layer grids have to be refilled in
        // place along with the regular map.
        EXPECT_EQ(TestIni::Row(layer2, 2, 3), (std::vector<double>{2, 1, 2}));
        // restored: layer grids rebuilt from the regular map
        b.Run({2020, 1, 1, 1}, 1);
        EXPECT_EQ(TestIni::Row(layer2, 2, 3), (std::vector<double>{1, 1, 2}));
        EXPECT_EQ(TestIni::Row(b.f.ini.GetLanduseLayer(3), 2, 3), (std::vector<double>{-9999, -9999, 1}));
        EXPECT_MODEL_ERROR(b.Run({2020, 1, 2, 0}, 1, {100, 300, 100, 100, 100, 100}), 311);
    }
}
