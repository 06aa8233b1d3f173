// Penman-Monteith over the layers of one cell: the radiation balance of every layer and part, the
// open-water cell, the night with its long-wave loss, the parts' thresholds, and what the lower
// layers inherit from the upper ones.
#include "vegetation/penmanmonteith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace teval::vegetation;

PmCell HourlyDay() {
    PmCell c;
    c.stepMinutes = 60;
    c.dayFraction = 1, c.nightFraction = 0;
    c.tempDay = c.tempNight = 18;
    c.elevation = 400;
    c.relativeHumidity = 0.55;
    c.windSpeed = 2.5;
    c.netShortWave = 520;
    c.sunshine = 0.8;
    c.extinction = 0.5, c.resistanceIncrement = 10;
    c.soilResistance = 150;
    return c;
}

PmLayer Layer(double lai, double vcf, double rsc, double z0, double ri) {
    PmLayer l;
    l.present = true;
    l.lai = lai, l.vcf = vcf, l.rsc = rsc, l.z0 = z0, l.ri = ri;
    return l;
}

TEST(PenmanMonteithCell, RadiationBalancesInEveryLayerAndPart) {
    PmCell c = HourlyDay();
    c.dayFraction = 0.6, c.nightFraction = 0.4;  // a step across sunset
    c.tempNight = 12;
    const std::vector<PmLayer> layers = {Layer(5, 0.9, 90, 1.5, 5), Layer(2, 0.7, 60, 0.3, 3), Layer(1, 0.8, 50, 0.05, 2)};
    std::vector<PmLayerResult> out(3);
    PenmanMonteithCell(c, layers.data(), 3, out.data());
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        const PmRadiation& d = out[k].day;
        EXPECT_GT(d.entered, 0.0);
        EXPECT_NEAR(d.absorbed + d.remaining, d.entered, 1e-12 * out[0].day.entered);
        if (k > 0) {
            EXPECT_DOUBLE_EQ(d.entered, out[k - 1].day.remaining);  // handed down unchanged
            EXPECT_DOUBLE_EQ(out[k].night.entered, out[k - 1].night.remaining);
        }
    }
    // At night the top layer loses long-wave radiation; nothing negative is handed down.
    EXPECT_LT(out[0].night.entered, 0.0);
    EXPECT_EQ(out[0].night.remaining, 0.0);
    EXPECT_EQ(out[2].night.entered, 0.0);
}

TEST(PenmanMonteithCell, LayerZeroSumsTheLayersAndTheSoil) {
    PmCell c = HourlyDay();
    const std::vector<PmLayer> layers = {Layer(4, 0.8, 80, 1.0, 4), Layer(1.5, 0.6, 50, 0.1, 2)};
    std::vector<PmLayerResult> out(2);
    const PmCellResult r = PenmanMonteithCell(c, layers.data(), 2, out.data());
    EXPECT_GT(r.soilEvaporation, 0.0);
    // the soil evaporates only below the lowest layer, and counts once in layer 0 there
    EXPECT_NEAR(r.transpiration0, out[0].transpiration + out[1].transpiration + r.soilEvaporation, 1e-12);
    EXPECT_NEAR(r.interception0, out[0].interception + out[1].interception, 1e-12);
    // a wet canopy (ri below the surface resistance) evaporates more than it transpires
    for (const auto& o : out) EXPECT_GT(o.interception, o.transpiration);
}

TEST(PenmanMonteithCell, OpenWaterTakesTheLowestLayer) {
    // Open water evaporates over all the radiation without surface resistance, whatever the land use
    // says: as much as bare soil without resistance under a leafless layer of the same roughness.
    PmCell c = HourlyDay();
    c.z0OpenWater = 0.001;
    c.soilResistance = 0;
    const PmLayer forest = Layer(3, 0.9, 70, 0.5, 3);
    const PmLayer bare = Layer(0, 0, 0, 0.001, 0);
    PmLayerResult water, land;
    c.openWater = true;
    const PmCellResult w = PenmanMonteithCell(c, &forest, 1, &water);
    c.openWater = false;
    const PmCellResult l = PenmanMonteithCell(c, &bare, 1, &land);
    EXPECT_GT(water.transpiration, land.transpiration);
    EXPECT_NEAR(water.transpiration, l.soilEvaporation, 1e-12);
    EXPECT_EQ(water.interception, 0.0);
    EXPECT_EQ(w.soilEvaporation, 0.0);
    EXPECT_DOUBLE_EQ(w.transpiration0, water.transpiration);
}

TEST(PenmanMonteithCell, NightWithSaturatedAirGivesNoNegativeLayerPotential) {
    PmCell c = HourlyDay();
    c.dayFraction = 0, c.nightFraction = 1;
    c.relativeHumidity = 1.0;
    c.netShortWave = 0;
    std::vector<PmLayerResult> out(1);
    const PmLayer grass = Layer(2, 0.9, 60, 0.03, 2);
    const PmCellResult r = PenmanMonteithCell(c, &grass, 1, out.data());
    EXPECT_LT(out[0].night.entered, 0.0);
    EXPECT_EQ(out[0].day.entered, 0.0);  // the day part does not run
    EXPECT_EQ(out[0].transpiration, 0.0);
    EXPECT_EQ(out[0].interception, 0.0);
    EXPECT_EQ(r.soilEvaporation, 0.0);  // no radiation reaches the soil, and the air is saturated
}

TEST(PenmanMonteithCell, PartsBelowOnePercentDoNotRun) {
    struct Case {
        double fd, fn;
        bool dayRuns, nightRuns;
    };
    const PmLayer grass = Layer(2, 0.9, 60, 0.03, 2);
    for (const Case& k : std::vector<Case>{{1, 0, true, false}, {0.995, 0.005, true, false}, {0.99, 0.01, true, true},
                                           {0.005, 0.995, false, true}}) {
        PmCell c = HourlyDay();
        c.dayFraction = k.fd, c.nightFraction = k.fn;
        PmLayerResult o;
        PenmanMonteithCell(c, &grass, 1, &o);
        EXPECT_EQ(o.day.entered != 0, k.dayRuns) << k.fd;
        EXPECT_EQ(o.night.entered != 0, k.nightRuns) << k.fn;
    }
}

TEST(PenmanMonteithCell, NetRadiationInputServesEachPartWhole) {
    PmCell c = HourlyDay();
    c.netRadiationGiven = true;
    c.netRadiation = 300;
    c.dayFraction = 0.5, c.nightFraction = 0.5;
    const PmLayer grass = Layer(2, 0.9, 60, 0.03, 2);
    PmLayerResult o;
    PenmanMonteithCell(c, &grass, 1, &o);
    EXPECT_NEAR(o.day.entered, 300 / LatentHeatWhPerMm(c.tempDay), 1e-12);
    EXPECT_NEAR(o.night.entered, 300 / LatentHeatWhPerMm(c.tempNight), 1e-12);
}

TEST(PenmanMonteithCell, LowerLayersInheritTheTopResistanceAndRadiation) {
    // A leafless top layer passes everything down; the layer below then behaves as if it were on top
    // with the top layer's roughness (no leaf area above adds resistance).
    PmCell c = HourlyDay();
    const PmLayer shrub = Layer(2.5, 0.7, 70, 0.4, 3);
    PmLayer shrubTop = shrub;
    shrubTop.z0 = 0.8;
    const std::vector<PmLayer> two = {Layer(0, 0.5, 0, 0.8, 1), shrub};
    std::vector<PmLayerResult> out2(2);
    PmLayerResult out1;
    PenmanMonteithCell(c, two.data(), 2, out2.data());
    PenmanMonteithCell(c, &shrubTop, 1, &out1);
    EXPECT_DOUBLE_EQ(out2[1].day.entered, out1.day.entered);
    EXPECT_NEAR(out2[1].transpiration, out1.transpiration, 1e-12);
    // leaves above add resistance r_inc per unit leaf area: less transpiration below
    std::vector<PmLayer> leafy = two;
    leafy[0].lai = 3;
    leafy[0].vcf = 0;  // leaves that shade nothing, so only the resistance differs
    PenmanMonteithCell(c, leafy.data(), 2, out2.data());
    EXPECT_DOUBLE_EQ(out2[1].day.entered, out1.day.entered);
    EXPECT_LT(out2[1].transpiration, out1.transpiration);
}

TEST(PenmanMonteithCell, AbsentLayersGiveNothing) {
    PmCell c = HourlyDay();
    std::vector<PmLayer> layers = {Layer(3, 0.8, 70, 0.5, 3), PmLayer{}};
    layers[1].laiKnown = false;
    std::vector<PmLayerResult> out(2);
    const PmCellResult r = PenmanMonteithCell(c, layers.data(), 2, out.data());
    EXPECT_EQ(out[1].transpiration, 0.0);
    EXPECT_EQ(out[1].day.entered, 0.0);
    // with the leaf area below unknown the first layer is the lowest: the soil evaporates under it
    EXPECT_GT(r.soilEvaporation, 0.0);
}

}  // namespace
