// The column processes composed with the Richards iteration in the order of a water sub-step: surface
// and pond, macropores, root uptake and soil evaporation, baseflow, the iteration, the table, the
// groundwater exchange and the surface after it. Every water sub-step closes the balance of column
// and pond: d(1000 sum theta dz) + d(pond) = W - direct runoff - transpiration - soil evaporation - baseflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/unsatzone/column_fixture.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_drainage.h"
#include "unsatzone/unsatzon_exchange.h"
#include "unsatzone/unsatzon_roots.h"
#include "unsatzone/unsatzon_surface.h"
#include "unsatzone/unsatzon_uptake.h"

namespace {

using namespace teval::unsatzone;
using teval::unsatzone::test::Column;
using teval::unsatzone::test::Loam;
using teval::unsatzone::test::MakeSoil;

// Six water sub-steps run in a row on one column: water contents, pond and table carry over, so
// each sub-step starts from the state the preceding one left, and the balance must close every
// time.
TEST(WaterSubstep, ColumnProcessesAroundTheIterationCloseTheBalance) {
    struct Case {
        const char* what;
        double W, maxPond, demand, Ep;  // mm per water sub-step
        // In m below the surface. The table starts at 0.65 m, so roots of 0.5 m end above it and
        // roots of 0.9 m reach into the saturated layers.
        double rootDepth;
    };
    const Case cases[] = {
        {"heavy rain on a pond, macropores", 20, 5, 0.05, 0.02, 0.5},
        {"light rain, no pond", 0.5, 0, 0.05, 0.02, 0.5},
        {"dry spell, roots below the table", 0, 0, 0.3, 0.1, 0.9},
    };
    // dtMs turns a rate in m/s into mm per water sub-step: 1e-5 m/s x 900e3 = 9 mm.
    const double dt = 900, dtMs = 900e3;
    for (const Case& cs : cases) {
        Column col(MakeSoil({Loam(10, 0.1)}, "PMacroThresh = 10; MacroCapacity = 40; MacroDepth = 0.45; EvapMaxDepth = 0.2;"));
        RichardsSettings settings;
        settings.n = 10;
        settings.cellSize = 100;
        RichardsColumn rc;
        rc.settings = &settings;
        rc.cell.soil = &col.soil;
        std::vector<double> thetaBal(20), psiOld(20), I(20), K(20), work(20), demandWork(20);
        rc.v = RichardsVectors{col.dz,  col.thetaSat, col.thetaRes, col.thetaOld, col.thetaNew, col.theta,
                               thetaBal.data() + 1, psiOld.data() + 1, col.hgeo, col.hh, col.q, I.data() + 1,
                               col.A,   col.B,        nullptr,      K.data() + 1, work.data() + 1};
        // hydrostatic above a table 0.65 m deep (layer 7)
        GroundwaterTable t{7, -0.65, 0, 0};
        for (int j = 1; j <= 10; ++j) {
            // Height of the layer's centre above the table in m. Layer 1 has its centre 0.05 m
            // deep, so it lies 0.60 m above; layers 8 to 10 come out negative and start saturated.
            const double above = (col.hgeo[j - 1] + col.hgeo[j]) / 2 - (col.hgeo[0] + t.distance);
            col.theta[j] = above > 0 ? col.soil.ThetaFromSuction(j, above) : col.thetaSat[j];
        }
        // Must follow the loop, which sets the content of table layer 7.
        t.thetaGw = col.theta[7];
        double pond = 0, macro = 0, ponded = 0, runoff = 0, taken = 0, baseflow = 0;
        for (int step = 1; step <= 6; ++step) {
            SCOPED_TRACE(std::string(cs.what) + ", water sub-step " + std::to_string(step));
            // These flows belong to a single water sub-step and start from zero, while theta, the
            // pond and the table t keep their values.
            for (int j = 0; j <= 10; ++j) col.q[j] = I[static_cast<std::size_t>(j + 1)] = col.F[j] = col.G[j] = col.M[j] = 0;
            // Taken before the surface step, because macropore infiltration and uptake already
            // change the column ahead of the iteration.
            const double before = col.Water() + pond;
            // surface water and macropores
            SurfaceCell cell;
            cell.W = cs.W;
            cell.ponding = cs.maxPond > 0;
            cell.maxPond = cs.maxPond;
            bool takesPart[2] = {false, true};
            // Land use layers count from 1. Element 0 of served receives the total of uptake and
            // soil evaporation, checked below.
            double demand[2] = {0, cs.demand}, served[2] = {0, 0};
            SurfaceWater sw = SurfaceBeforeIteration(cell, pond, takesPart, demand, served, 1, dtMs);
            if (MacroporesOpen(0, false, pond, 0, true))
                sw.macro = MacroporeInfiltration(sw.inputRate, col.soil, 10, col.dz, col.work1, col.thetaSat, dtMs,
                                                 col.theta, col.M);
            // uptake and soil evaporation
            LanduseLayerInput lu[2];
            lu[1] = {true, {1, 3.45, 0.95, 0}, 0.9, cs.rootDepth};
            const UptakeColumn uc{{10, &col.soil, col.dz, col.thetaSat, col.thetaRes, col.theta, nullptr, col.hgeo},
                                  col.theta, col.Ui, col.U, col.E, col.work2, col.work3, demandWork.data() + 1};
            // Uptake and evaporation work directly on col.theta, so they must come before it is
            // copied to thetaOld and thetaNew; otherwise the iteration would start from water
            // already taken.
            const UptakeResult up = RootWaterUptake(uc, lu, 1, demand, served, cs.Ep, dt, dtMs, 0.2, t.level);
            // baseflow of the table depth
            t.baseflow = BaseflowRate(2.0, 1.0, t.distance, 1, dtMs, 1);
            const TableColumn tc{10, &col.soil, col.dz, col.thetaSat, col.hgeo, col.theta, col.F, col.G};
            // k is the table layer after the withdrawal. The iteration, the outflows gathered for
            // the table and the table update all have to use this same layer.
            const int k = BaseflowWithdrawal(tc, false, dt, t);
            // the iteration
            for (int j = 1; j <= 10; ++j) col.thetaOld[j] = col.thetaNew[j] = thetaBal[static_cast<std::size_t>(j + 1)] = col.theta[j];
            rc.cell.g = k;
            rc.cell.gwDistance = t.distance;
            RichardsIterationInput in;
            in.dt = dt;
            in.startLayer = up.startLayer;
            // Read only after the macropore step, which works with the same input rate.
            in.topInflow = sw.inputRate;
            RichardsIteration(rc, in);
            // table, exchange, surface
            LayerOutflow out;
            // What leaves or enters layer k besides the groundwater exchange: q[k - 1] is the flux
            // through its upper face, the others are its own sinks.
            out.qTop = col.q[k - 1];
            out.uptake = col.Ui[k];
            out.evaporation = col.E[k];
            out.interflow = I[static_cast<std::size_t>(k + 1)];
            TableAfterIteration(tc, k, out, false, dt, t);
            // Needs q[0] from the iteration and F[0] after the table update, so the surface comes
            // last. The runoff and the pond are read only after both surface calls.
            SurfaceRunoff r = SurfaceAfterIteration(cell, sw, pond, col.q[0], col.F[0], false, dtMs);
            SurfaceAfterTransport(cell, sw, col.q[0], col.F[0], dtMs, pond, r);

            double interflow = 0;
            for (int j = 1; j <= 10; ++j) {
                interflow += I[static_cast<std::size_t>(j + 1)];
                EXPECT_GE(col.theta[j], 0);
                EXPECT_LE(col.theta[j], col.thetaSat[j] + 1e-12);
            }
            const double change = col.Water() + pond - before;
            // Macropore infiltration is no term here: it moves water from the surface into the
            // column, and both sides are inside the balance. Rates are multiplied by dtMs to give
            // mm; served and evaporation already are mm.
            const double gains = cs.W - r.directRate * dtMs - interflow * dtMs - served[1] - up.evaporation -
                                 t.baseflow * dtMs;
            EXPECT_NEAR(change, gains, 1e-9);
            EXPECT_NEAR(served[0], served[1] + up.evaporation, 1e-12);
            // With maxPond 0 this also proves that no pond forms in the light rain and dry cases.
            EXPECT_LE(pond, cs.maxPond + 1e-12);
            macro += sw.macro;
            ponded = std::max(ponded, pond);
            runoff += r.directRate * dtMs;
            taken += served[1];
            baseflow += t.baseflow * dtMs;
        }
        // every process took part
        EXPECT_GT(taken, 0);
        EXPECT_GT(baseflow, 0);
        // Only the heavy rain case allows a pond; its 20 mm per water sub-step against a 5 mm
        // limit must also produce macropore flow and direct runoff.
        if (cs.maxPond > 0) {
            EXPECT_GT(macro, 0);
            EXPECT_GT(ponded, 0);
            EXPECT_GT(runoff, 0);
        }
    }
}


// The river exchange as the iteration's hook: what the layers gain or lose is the river's inflow and
// outflow, and the record receives the inflow of the water sub-step.
TEST(WaterSubstep, RiverExchangeInsideTheIteration) {
    struct Case {
        const char* what;
        double table;  // m below the surface
        bool exfiltration;
    };
    // The two tables lie on either side of the 0.6 given to the river cell, so the exchange has to
    // change direction between the cases.
    for (const Case& cs : {Case{"table above the bed: the river drains", -0.3, true},
                           Case{"table below the bed: the river feeds", -0.9, false}}) {
        SCOPED_TRACE(cs.what);
        Column col(MakeSoil({Loam(10, 0.1)}));
        RichardsSettings settings;
        settings.n = 10;
        settings.cellSize = 100;
        settings.groundwaterActive = true;
        settings.surfaceWaterInteraction = 2;
        std::vector<RiverExchangeRecord> records(2);
        records[1].flowm3s = 5;
        records[1].speed = 1;
        // Code 1 leads to records[1]; element 0 is not used by the cell. The river holds plain
        // pointers to both vectors, so they must outlive it.
        const std::vector<int> zoneIndex = {0, 1};
        RiverExchangeSettings rs;
        rs.n = 10;
        rs.surfaceWaterInteraction = 2;
        rs.cellSize = 100;
        rs.records = records.data();
        rs.zoneIndex = zoneIndex.data();
        rs.zoneCount = 1;
        rs.largestCode = 1;
        ColumnRiverExchange river(rs);
        river.SetCell(RiverCell{0.6, 5, 1e-5, 1, false, 0});
        RichardsColumn rc;
        rc.settings = &settings;
        rc.cell.soil = &col.soil;
        rc.river = &river;
        std::vector<double> thetaBal(20), psiOld(20), I(20), K(20), work(20);
        rc.v = RichardsVectors{col.dz,  col.thetaSat, col.thetaRes, col.thetaOld, col.thetaNew, col.theta,
                               thetaBal.data() + 1, psiOld.data() + 1, col.hgeo, col.hh, col.q, I.data() + 1,
                               col.A,   col.B,        nullptr,      K.data() + 1, work.data() + 1};
        // A table on a layer boundary belongs to the layer above it: 0.3 m gives layer 3, 0.9 m
        // layer 9. The 1e-9 keeps a quotient rounded slightly above 3 from becoming 4.
        const int g = static_cast<int>(std::ceil(-cs.table / 0.1 - 1e-9));
        for (int j = 1; j <= 10; ++j) {
            const double above = (col.hgeo[j - 1] + col.hgeo[j]) / 2 - (col.hgeo[0] + cs.table);
            col.theta[j] = col.thetaOld[j] = col.thetaNew[j] = thetaBal[static_cast<std::size_t>(j + 1)] =
                above > 0 ? col.soil.ThetaFromSuction(j, above) : col.thetaSat[j];
            // One head in all layers matches the hydrostatic contents, so the column starts at
            // rest.
            col.hh[j] = col.hgeo[0] + cs.table;
        }
        rc.cell.g = g;
        rc.cell.gwDistance = cs.table;
        const double before = col.Water();
        RichardsIterationInput in;
        in.dt = 900;
        const RichardsIterationResult r = RichardsIteration(rc, in);
        double interflow = 0;
        for (int j = 1; j <= 10; ++j) interflow += I[static_cast<std::size_t>(j + 1)];
        // No rain, uptake or baseflow here: the change in mm comes from the river terms and
        // interflow alone.
        EXPECT_NEAR(col.Water() - before, (r.sumA - r.sumB - interflow) * 900e3, 1e-9);
        // The opposite direction must be exactly zero, not merely small.
        if (cs.exfiltration) {
            EXPECT_GT(r.sumB, 0);
            EXPECT_EQ(r.sumA, 0);
        } else {
            EXPECT_GT(r.sumA, 0);
            EXPECT_EQ(r.sumB, 0);
        }
        EXPECT_TRUE(river.RecordInfiltration(r.sumA));
        // The record takes a volume rate: cell area in m2 times sumA in m/s, so 1e-6 m/s over 100
        // m x 100 m is 0.01 m3/s. In the draining case it is 0.
        EXPECT_NEAR(records[1].infiltrationSubstep, 100 * 100 * r.sumA, 1e-15);
    }
}

}  // namespace
