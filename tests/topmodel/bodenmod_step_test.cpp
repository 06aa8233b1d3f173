// The step of the TOPMODEL soil model: the recession of TOPMODEL without input, the water balance of
// every subbasin over many steps, the way of direct runoff through the flow-time zones and its linear
// storage, lake and glacier cells, snowmelt, slope stability and the statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "tests/topmodel/topmodel_basin.h"

using namespace topmodeltest;

namespace {

const char* const kLakes = "[lake_model]\n1 flow control parameter for\n1 initialization method for\n";

// 200 cells in a row, index 4 + 0.03 i, no input ever: the deficit only grows by the baseflow.
BasinSpec Recession(bool lake) {
    BasinSpec b;
    std::vector<double> index, lakes(200, ND);
    for (int i = 0; i < 200; ++i) index.push_back(4 + 0.03 * i);
    b.zones = Line(std::vector<double>(200, 1));
    b.index = Line(index);
    b.soil.Tkorr = "1e-7";
    b.soil.SUZini = "0";
    b.soil.Rrueck = "0";
    if (lake) {
        lakes[0] = 1;  // the cell of the lowest index
        b.grids = {{"lake_codes", Line(lakes)},
                   {"ponding_storage_top", Line(std::vector<double>(200, 0))},
                   {"max_ponding_storage", Line(std::vector<double>(200, 0.1))}};
        b.lake = kLakes;
    }
    return b;
}

}  // namespace

TEST(TopmodelStep, RecessionWithoutInputFollowsTopmodel) {
    for (bool lake : {false, true}) {
        Basin b(Recession(lake));
        ASSERT_EQ(b.status, 0) << b.Console();
        ASSERT_EQ(b.model->GetLakeGrid() != nullptr, lake);
        const double m = 20;
        double** Qg = b.model->GetQg();
        b.Step();
        const double Q1 = Qg[0][1];
        ASSERT_LE(Q1 / m, 0.005);
        ASSERT_GE(Q1 / m, 0.002);
        double Q = Q1;
        for (int t = 1; t <= 1000; ++t) {
            b.Step();
            // Beven and Kirkby (1979): the deficit grows by the baseflow, Q = Q0 exp(-S / m)
            EXPECT_NEAR(Qg[0][1], Q * std::exp(-Q / m), 1e-12 * Q) << "step " << t << (lake ? " with a lake" : "");
            Q = Qg[0][1];
            // dQ/dt = -Q^2 / m
            EXPECT_NEAR(1 / Q, 1 / Q1 + t / m, 0.002 / Q) << t;
        }
        EXPECT_EQ(b.model->GetMeanPercolation(1), 0);
    }
}

TEST(TopmodelStep, WaterBalanceOfEverySubbasin) {
    // weights 0.5 .. 1.5, flow-time zones 1 to 4, the delayed baseflow storage, rain of every size
    // and a withdrawal from the root zone between the steps as evapotranspiration takes it; with
    // glaciers the soil is the glacier-free part of a cell, whose input and withdrawal are per unit
    // area of that part, and subbasin 7's total runoff holds the snow model's glacier outflow
    const int rows = 5, cols = 6;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    Rows zones(rows), index(rows), weights(rows), flow(rows), shares(rows), iceFirn(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            zones[r].push_back(c < 3 ? 3 : 7);
            index[r].push_back(3 + 6 * u(rng));
            weights[r].push_back(0.5 + u(rng));
            flow[r].push_back((r + c) % 4 == 0 ? 100 : 3600 * ((r + c) % 4) + 1800);
            const int kind = (2 * r + c) % 5;  // whole glacier, partly glacier, none
            shares[r].push_back(kind == 0 ? 1 : (kind == 1 ? 0.35 : (kind == 2 ? 0.8 : 0)));
            // the static glaciers' grid: ice 1, firn 2, 0 no glacier, as the example's "ice_firn.asc"
            iceFirn[r].push_back(kind == 0 ? 1 : (kind == 1 ? 2 : 0));
        }
    struct Case {
        int infiltration;
        const char* glaciers;  // the glacier grid, or none
    } cases[] = {{0, nullptr}, {1, nullptr}, {1, "GlacierizedCells"}, {0, "ice_firn"}};
    for (const Case& k : cases) {
        const std::string glaciers = k.glaciers ? k.glaciers : "";
        SCOPED_TRACE(testing::Message() << "infiltration " << k.infiltration << ", glaciers " << glaciers);
        BasinSpec spec;
        spec.zones = zones;
        spec.index = index;
        spec.weights = weights;
        spec.grids = {{"flow_times", flow}};
        if (k.glaciers) spec.grids.push_back({glaciers, glaciers == "ice_firn" ? iceFirn : shares});
        spec.soilStorage = 0.6;
        spec.soil.method = 2;
        spec.soil.table =
            "3 7\n0.015 0.03\n2e-6 5e-7\n1 0.5\n2 0.5\n8 15\n4 12\n30 60\n0.05 0.2\n0.02 0.1\n3 6\n"
            "0.2 0.05\n6 4\n0.6 1\n0 0\n";
        spec.infiltration.flag = k.infiltration;
        spec.infiltration.Pm = "0.3";
        Basin b(spec);
        ASSERT_EQ(b.status, 0) << b.Console();
        bodenmodellklasse& m = *b.model;
        if (k.glaciers) m.SetGlacierRunoffSubbasins({0, 0, 1});
        double** P = b.Grid("precipitation");
        double** SB = b.Grid("soil_storage");
        double** nFK = b.Grid("available_soil_moisture");
        double** SUZ = b.Grid("unsaturated_zone_storage");
        double** SIF = b.Grid("interflow_storage");
        double** SBia = b.Grid("inaktive_soil_moisture");
        double** nFKia = b.Grid("inaktive_field_capacity");
        double** W = b.Grid("RelCellArea");
        // the share of a cell that is soil
        auto soil = [&](int r, int c) { return 1 - m.GlacierShare(r, c); };
        auto storage = [&](int k) {
            const int code = k == 1 ? 3 : 7;
            double s = 0, sw = 0;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    if (zones[r - 1][c - 1] == code) {
                        s += W[r][c] * soil(r, c) *
                             (SB[r][c] * nFK[r][c] + SUZ[r][c] + SIF[r][c] - (1 - SBia[r][c]) * nFKia[r][c]);
                        sw += W[r][c];
                    }
            const auto& q = m.GetQueue(k);
            for (std::size_t z = 2; z < q.size(); ++z) s += q[z].sx;
            const std::size_t i = static_cast<std::size_t>(k);
            const double e = std::exp(-60 / m.GetParameters().kELSQD[i]);
            const double e2 = std::exp(-60 / m.GetParameters().kELSQBB[i]);
            return s / sw - m.GetSDmean(k) + m.GetQD(k) * e / (1 - e) + m.GetQBB(k) * e2 / (1 - e2);
        };
        double before[3] = {0, storage(1), storage(2)};
        for (int step = 0; step < 300; ++step) {
            double input[3] = {0, 0, 0}, sw[3] = {0, 0, 0};
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    const int k = zones[r - 1][c - 1] == 3 ? 1 : 2;
                    P[r][c] = u(rng) < 0.4 ? 0 : 30 * std::pow(u(rng), 2);
                    // what evapotranspiration took since the step before
                    const double et = 0.02 * u(rng) * SB[r][c];
                    SB[r][c] -= et;
                    input[k] += W[r][c] * soil(r, c) * (P[r][c] - et * nFK[r][c]);
                    sw[k] += W[r][c];
                }
            const double glacierOutflow = k.glaciers ? 0.5 * u(rng) : 0;
            m.GetQg()[0][2] = glacierOutflow;  // as the snow model sets it before the soil's step
            b.Step();
            for (int s = 1; s <= 2; ++s) {
                const double after = storage(s);
                EXPECT_NEAR(input[s] / sw[s], m.GetQg()[0][s] - (s == 2 ? glacierOutflow : 0) + after - before[s],
                            1e-9)
                    << "subbasin " << s << " step " << step;
                before[s] = after;
            }
        }
        if (k.infiltration == 1) {
            double excess = 0;
            double** infex = b.Grid("infiltration_excess");
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) excess += infex[r][c];
            EXPECT_GE(excess, 0);
        }
    }
}

TEST(TopmodelStep, UnitPulseThroughTheZonesAndTheLinearStorage) {
    // the second cell's snowmelt runs off at once in the first step and travels three zones
    for (const char* kQD : {"3", "0"}) {
        BasinSpec spec;
        spec.zones = Line({1, 1});
        spec.grids = {{"flow_times", Line({60, 10800})}, {"snowstorage_solid", Line({0, 20})}};
        spec.soil.QDsnow = "1";
        spec.soil.kQD = kQD;
        Basin b(spec);
        ASSERT_EQ(b.status, 0) << b.Console();
        const double e = std::exp(-60.0 / (std::string(kQD) == "0" ? 60.0 : 180.0));
        double** P = b.Grid("precipitation");
        P[1][2] = 2;  // 1 mm over the two cells
        b.Step();
        EXPECT_EQ(b.Grid("directflow")[1][2], 2);
        EXPECT_EQ(P[1][2], 0);  // taken from the water input
        P[1][2] = 0;
        EXPECT_EQ(b.model->GetQD(1), 0);
        b.Step();
        EXPECT_EQ(b.model->GetQD(1), 0);
        for (int t = 0; t < 10; ++t) {
            b.Step();
            EXPECT_NEAR(b.model->GetQD(1), (1 - e) * std::pow(e, t), 1e-15) << kQD << " " << t;
        }
        EXPECT_EQ(b.Grid("peakflow")[1][2], 2);
    }
    // without travel times the runoff of a step arrives in that step
    BasinSpec spec;
    spec.zones = Line({1, 1});
    spec.grids = {{"snowstorage_solid", Line({0, 20})}};
    spec.soil.QDsnow = "1";
    Basin b(spec);
    b.Grid("precipitation")[1][2] = 2;
    b.Step();
    EXPECT_NEAR(b.model->GetQD(1), 1 - std::exp(-1.0), 1e-15);
}

TEST(TopmodelStep, LakeAndGlacierCells) {
    BasinSpec spec;
    spec.zones = Line({1, 1, 2, 2});
    spec.index = Line({4, 8, 5, 7});
    spec.grids = {{"lake_codes", Line({ND, 3, ND, ND})},
                  {"ponding_storage_top", Line({0, 0, 0, 0})},
                  {"max_ponding_storage", Line({0, 0, 0, 0})},
                  {"ice_firn", Line({ND, ND, 1, ND})}};
    for (const char* n : {"root_cohesion", "soil_cohesion", "wet_soil_density", "internal_friction_angle", "soil_depth",
                          "soil_stability_index"})
        spec.grids.push_back({n, Line({1000, 1000, 1000, 1000})});
    spec.lake = kLakes;
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    ASSERT_TRUE(b.model->SlopeStabilityOn());
    double** P = b.Grid("precipitation");
    for (int c = 1; c <= 4; ++c) P[1][c] = 5;
    double** Qg = b.model->GetQg();
    b.model->SetGlacierRunoffSubbasins({0, 0, 1});
    Qg[0][2] = 123;  // as the snow model leaves its glacier outflow there
    const double SD1 = b.model->GetSDmean(1), SD2 = b.model->GetSDmean(2);
    b.Step();
    for (int c : {2, 3}) {
        EXPECT_EQ(b.Grid("soil_storage")[1][c], 1) << c;
        EXPECT_EQ(b.Grid("saturation_deficite")[1][c], 0) << c;
        EXPECT_EQ(b.Grid("saturated_soil_partition")[1][c], 1) << c;
        EXPECT_EQ(b.Grid("inaktive_field_capacity")[1][c], 1) << c;
        EXPECT_EQ(b.Grid("directflow")[1][c], 0) << c;
        EXPECT_EQ(b.Grid("soil_stability_index")[1][c], 0) << c;
    }
    EXPECT_NE(b.Grid("soil_stability_index")[1][1], 0);
    EXPECT_EQ(P[1][2], 5);  // the lake's water input stays for the lake
    // the glacierized subbasin: the soil of its other cell drains as any, and its runoff joins the
    // glacier outflow; the glacier cell counts with the deficit its index gives it
    EXPECT_GT(b.model->GetQB(2), 0);
    EXPECT_EQ(Qg[0][2], 123 + b.model->GetQD(2) + b.model->GetQI(2) + b.model->GetQB(2) + b.model->GetQBB(2));
    const double glacierDeficit = SD2 - b.Grid("topographic_faktor")[1][3];
    EXPECT_NEAR(
        b.model->GetSDmean(2),
        (b.Grid("saturation_deficite")[1][4] + glacierDeficit) / 2 + b.model->GetQB(2) - b.model->GetMeanPercolation(2),
        1e-12);
    EXPECT_EQ(Qg[0][1], b.model->GetQD(1) + b.model->GetQI(1) + b.model->GetQB(1) + b.model->GetQBB(1))
        << "a subbasin whose glacier outflow the snow model does not set: the soil's runoff alone";
    // the lake cell counts with the deficit its index gives it, so that it does not move the mean
    const double lakeDeficit = SD1 - b.Grid("topographic_faktor")[1][2];
    EXPECT_NEAR(
        b.model->GetSDmean(1),
        (b.Grid("saturation_deficite")[1][1] + lakeDeficit) / 2 + b.model->GetQB(1) - b.model->GetMeanPercolation(1),
        1e-12);
}

TEST(TopmodelStep, StatisticsOfAStep) {
    BasinSpec spec;
    spec.zones = Line({1, 2});
    spec.weights = Line({1, 3});  // subbasin 2 has three times the area of subbasin 1
    spec.index = Line({4, 7});    // so that the subbasins' values differ
    spec.soil.SUZini = "2";
    for (std::string& s : spec.soil.stats) s = s.substr(0, s.find(' ')) + " 2001";
    Basin b(spec);
    ASSERT_EQ(b.status, 0) << b.Console();
    b.Step(2);
    b.model->FlushStatistics();
    const std::string qg = testsupport::ReadFile(b.dir.file("qg.txt"));
    EXPECT_NE(qg.find("soil_model_submodel:gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)"),
              std::string::npos)
        << qg;
    EXPECT_FALSE(testsupport::FileExists(b.dir.file("qbb.txt")));  // only with the delayed baseflow
    // one line a step, a column a subbasin: the values of the model
    const std::string last = qg.substr(qg.rfind("2020\t"));
    char expected[200];
    std::snprintf(expected, sizeof expected, "\t 2\t%.5f\t%.5f\t", b.model->GetQg()[0][1], b.model->GetQg()[0][2]);
    EXPECT_NE(last.find(expected), std::string::npos) << last;
    const std::string sif = testsupport::ReadFile(b.dir.file("sif.txt"));
    EXPECT_NE(sif.find("Interflowspeicher in mm je Zone "), std::string::npos);
    // the basin column weighs the subbasins by the area fractions of the third header line, in the
    // tables of one value per subbasin as in those of the cells
    for (const char* name : {"qd.txt", "qi.txt", "qb.txt", "qg.txt", "sd.txt", "sif.txt", "suz.txt", "sb.txt"}) {
        SCOPED_TRACE(name);
        const std::string text = testsupport::ReadFile(b.dir.file(name));
        std::istringstream lines(text);
        std::vector<std::vector<std::string>> rows;
        for (std::string line; std::getline(lines, line);) {
            rows.emplace_back();
            std::istringstream fields(line);
            for (std::string f; std::getline(fields, f, '\t');) rows.back().push_back(f);
        }
        ASSERT_EQ(rows.size(), 5u);
        ASSERT_EQ(rows[2].size(), 7u);
        EXPECT_EQ(rows[2][4], "0.2500000");
        EXPECT_EQ(rows[2][5], "0.7500000");
        for (std::size_t l = 3; l < rows.size(); ++l) {
            ASSERT_EQ(rows[l].size(), 7u);
            const double v1 = std::stod(rows[l][4]), v2 = std::stod(rows[l][5]), basin = std::stod(rows[l][6]);
            EXPECT_NEAR(basin, 0.25 * v1 + 0.75 * v2, 1e-5) << rows[l][3];
        }
    }
    // the fixture tells the weights from a plain mean
    const double qg1 = b.model->GetQg()[0][1], qg2 = b.model->GetQg()[0][2];
    ASSERT_GT(std::fabs(qg1 - qg2), 1e-3);
    char basin[40];
    std::snprintf(basin, sizeof basin, "\t%.5f\n", 0.25 * qg1 + 0.75 * qg2);
    EXPECT_TRUE(qg.size() > std::strlen(basin) && qg.compare(qg.size() - std::strlen(basin), std::string::npos, basin) == 0)
        << qg;
}
