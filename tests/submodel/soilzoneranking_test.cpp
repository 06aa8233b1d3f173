// The zones of a soil model's own zone grid.
#include <gtest/gtest.h>

#include <cmath>

#include "submodel/teilmod.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// Builds a small sub-model over hand-written zone grids, ranks its zones and compares the result
// with counts and shares worked out by hand. Ranking copies the rows into 1-based matrices, enters
// them in a registry, fills the settings and constructs the probe last. Rank then runs RankZones,
// which leaves the grid pointer, the records, the code table, the zone count and the largest code
// in the fixture for the test to read. The settings hold raw pointers into the fixture, so its
// vectors and grids have to stay in place while the probe lives.
constexpr double ND = -9999;
using Rows = std::vector<std::vector<double>>;

struct Probe : teilmodellklasse {
    using teilmodellklasse::teilmodellklasse;
};

// A sub-model over the given soil-model zones (every cell inside the row extents), with an
// optional "RelCellArea" grid.
struct Ranking {
    // Declared before cs, which is constructed from it; members are destroyed in reverse order, so
    // the stream goes before the directory.
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    memory_handling mh;
    // Kept in the order of the Put calls: index 0 is the uniform model zone grid, index 1 the soil
    // zones when they are registered.
    std::vector<double**> grids;
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones{2};
    std::vector<RowExtent> extents;
    SubModelSettings s;
    std::unique_ptr<Probe> probe;
    // results
    double** zoneGrid = nullptr;
    std::vector<ZoneRecord> records;
    std::vector<int> table;
    // Start at -1, a value no successful ranking gives, so a count left unset shows up in the
    // checks.
    int count = -1, largest = -1;

    // Copies 0-based rows into a matrix indexed from 1 and registers it under the given slot. The
    // width comes from v[0], so v must not be empty and its rows must be equally long.
    double** Put(int index, const std::string& name, const Rows& v) {
        double** g =
            mh.matrix(1, static_cast<int>(v.size()), 1, static_cast<int>(v[0].size()), static_cast<int>(v.size()));
        for (std::size_t r = 0; r < v.size(); ++r)
            for (std::size_t c = 0; c < v[0].size(); ++c) g[r + 1][c + 1] = v[r][c];
        registry[index].Grid = g;
        registry[index].FileName = name + ".asc";
        registry[index].Name = name;
        grids.push_back(g);
        return g;
    }

    // Slots are filled without a gap: 1 holds the model zones, 2 the soil zones, 3 the weights,
    // which move to 2 when the soil zones are left out.
    Ranking(const Rows& soilZones, const Rows& weights = {}, bool withSoilZones = true) {
        const int rows = static_cast<int>(soilZones.size()), cols = static_cast<int>(soilZones[0].size());
        Put(1, "zones", Rows(soilZones.size(), std::vector<double>(soilZones[0].size(), 1)));
        if (withSoilZones) Put(2, "zonegrid_soilmodel", soilZones);
        if (!weights.empty()) Put(withSoilZones ? 3 : 2, "RelCellArea", weights);
        // One extent more than there are rows, because rows count from 1 and slot 0 stays unused.
        extents.assign(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols});
        s.Messages = cs.ds.get();
        s.ControlFile = dir.write("run.ctl.intern", "[unsatzon_model]\n1\n60\n");
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zones.data();
        s.ZoneCount = 1;
        s.LargestZoneCode = 1;
        s.RowExtents = extents.data();
        s.ncols = cols;
        s.nrows = rows;
        s.FirstRow = 1;
        s.LastRow = rows;
        s.cellsize = 100;
        s.nodata = ND;
        s.End.year = 2020;
        s.End.month = 1;
        s.End.day = 2;
        probe = std::make_unique<Probe>(s, "unsatzon_model", 1, true);
    }
    ~Ranking() {
        // The probe goes first, while the matrices reached through its registry still exist; mh,
        // being a member, outlives this body and can free them.
        probe.reset();
        for (double** g : grids) mh.FreeMatrix(g, 0, 0, 0, 0, 0);
    }
    void Rank() { probe->RankZones(zoneGrid, records, table, count, largest); }
    std::string Console() const { return cs.console.str(); }
};

// One row with the codes 0 to n-1, hence n different zones and a largest code of n-1.
Rows Distinct(int n) {
    Rows rows(1);
    for (int i = 0; i < n; ++i) rows[0].push_back(i);
    return rows;
}

}  // namespace

TEST(SoilModelZones, SortedRecordsCodeTableAndShares) {
    // codes met as 7, 3, 7, 12; 2.6 rounds to 3 in the scan and in the count alike
    Ranking z(Rows{{7, 3, ND}, {7, 12, 2.6}});
    z.Rank();
    EXPECT_EQ(z.zoneGrid, z.grids[1]);
    EXPECT_EQ(z.count, 3);
    EXPECT_EQ(z.largest, 12);
    // Indexed directly by code, so the size is the largest code plus one: 12 + 1 = 13. Codes that
    // do not occur hold 0, which is why ranks start at 1.
    ASSERT_EQ(z.table.size(), 13u);
    EXPECT_EQ(z.table[3], 1);
    EXPECT_EQ(z.table[7], 2);
    EXPECT_EQ(z.table[12], 3);
    for (int code : {0, 1, 2, 4, 5, 6, 8, 11}) EXPECT_EQ(z.table[static_cast<std::size_t>(code)], 0) << code;
    ASSERT_EQ(z.records.size(), 4u);
    // Code 3 has two cells, the 3 itself and the rounded 2.6. Entry 0 of cells is a filler, since
    // the loop skips the cell checks for record 0.
    const double codes[] = {1, 3, 7, 12}, cells[] = {0, 2, 2, 1};
    for (int k = 0; k <= 3; ++k) {
        EXPECT_EQ(z.records[k].zonenwert, codes[k]) << k;
        if (k == 0) continue;
        EXPECT_EQ(z.records[k].sx, cells[k]) << k;
        EXPECT_EQ(z.records[k].n, cells[k]) << k;
        EXPECT_EQ(z.records[k].RelCellSum, cells[k]) << k;
        EXPECT_DOUBLE_EQ(z.records[k].rel, cells[k] / 5) << k;
    }
    // Record 0 carries the area of the five valid cells: 5 * 100 * 100 / 1e6 = 0.05. The NODATA
    // cell adds nothing.
    EXPECT_DOUBLE_EQ(z.records[0].rel, 100 * 5 * 100 / 1e6);
    EXPECT_NE(z.Console().find("ranking zones from zonegrid_soilmodel.asc for unsatzon_model"), std::string::npos);
}

TEST(SoilModelZones, WeightedSharesSumExactly) {
    // two zones of three cells with relative areas of 0.5: shares of one half each, the area of
    // three whole cells
    Ranking z(Rows{{1, 1, 1}, {2, 2, 2}}, Rows{{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}});
    z.Rank();
    ASSERT_EQ(z.count, 2);
    // The weights enter n and RelCellSum (3 * 0.5 = 1.5), while sx still counts whole cells. The
    // share is 1.5 / 3 = 0.5.
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(z.records[k].n, 1.5);
        EXPECT_EQ(z.records[k].RelCellSum, 1.5);
        EXPECT_EQ(z.records[k].sx, 3);
        EXPECT_EQ(z.records[k].rel, 0.5);
    }
    EXPECT_DOUBLE_EQ(z.records[0].rel, 100 * 3.0 * 100 / 1e6);

    // per-zone counts and weight sums of an uneven grid, against sums made here
    const Rows zones{{0, 4, 4, ND, 9}, {9, 0, 4, 4, 4}, {ND, 9, 9, 0, 0}};
    // The NODATA cells carry the largest weights, 5 and 9, so including one would clearly shift
    // the shares. The valid weights sum to 9.6; code 0 has 2.1 of them, a share of 0.21875.
    const Rows weights{{0.3, 1.2, 0.7, 5, 0.9}, {1.1, 0.25, 0.6, 1.4, 0.8}, {9, 0.35, 0.45, 1.5, 0.05}};
    Ranking u(zones, weights);
    u.Rank();
    ASSERT_EQ(u.count, 3);
    double total = 0;
    double sums[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
    const int rank[10] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 3};
    for (std::size_t r = 0; r < zones.size(); ++r)
        for (std::size_t c = 0; c < zones[r].size(); ++c) {
            // Has to come before the lookup, as -9999 would index outside rank.
            if (zones[r][c] == ND) continue;
            const int k = rank[static_cast<int>(zones[r][c])] - 1;
            sums[k] += weights[r][c];
            counts[k] += 1;
            total += weights[r][c];
        }
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(u.records[k].sx, counts[k - 1]) << k;
        EXPECT_NEAR(u.records[k].n, sums[k - 1], 1e-12) << k;
        EXPECT_NEAR(u.records[k].rel, sums[k - 1] / total, 1e-12) << k;
    }
    EXPECT_NEAR(u.records[1].rel + u.records[2].rel + u.records[3].rel, 1.0, 1e-12);
}

TEST(SoilModelZones, LimitsAndFailures) {
    struct Case {
        Rows zones;
        Rows weights;
        int code;
        std::string message;
    };
    // Values lie just past each limit: 32767.5 rounds out of the code range, 16001 codes exceed
    // the first limit, and 10001 pass that one but exceed the second.
    const std::vector<Case> cases = {
        {Rows{{1, 32768}}, {}, 3, "wrong zone index in zonegrid_soilmodel.asc!\n Zones have to range from 0 to 32767!"},
        {Rows{{1, -1}}, {}, 3, "wrong zone index"},
        {Rows{{32767.5}}, {}, 3, "wrong zone index"},
        {Distinct(16001), {}, 4, "too much zones in zonegrid_soilmodel.asc, (max. 16000!)"},
        {Distinct(10001), {}, 4, "too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"},
        {Rows{{ND, ND}}, {}, 7, "all cells in zonegrid_soilmodel.asc are NODATA!"},
        // the weights of every valid cell sum to nothing: no share can be formed
        {Rows{{1, 2}}, Rows{{0, 0}}, 7, "all cells in zonegrid_soilmodel.asc are NODATA!"},
        {Rows{{1, 2}}, Rows{{0.5, -0.5}}, 7, "are NODATA!"},
    };
    for (const Case& c : cases) {
        Ranking z(c.zones, c.weights);
        EXPECT_MODEL_ERROR(z.Rank(), c.code);
        EXPECT_NE(z.Console().find(c.message), std::string::npos) << c.message << "\n" << z.Console().substr(0, 400);
    }
    // a total weight below one is still a total: small relative areas form shares
    {
        Ranking z(Rows{{1, 2}}, Rows{{0.25, 0.5}});
        z.Rank();
        EXPECT_DOUBLE_EQ(z.records[2].rel, 2.0 / 3);
    }
    // The largest accepted values, the counterpart of the failing cases above. Each cell has a
    // code of its own, so the count equals the row length.
    for (const Rows& ok : {Rows{{32767, 0}}, Distinct(10000)}) {
        Ranking z(ok);
        z.Rank();
        EXPECT_EQ(z.count, static_cast<int>(ok[0].size()));
        EXPECT_EQ(z.table[0], 1);  // code 0 is a zone like any other
    }
    {
        Ranking z(Rows{{1}}, {}, false);
        EXPECT_MODEL_ERROR(z.Rank(), 33);
    }
}
