// One step of the soil model: the cells, then per subbasin the routed direct runoff, interflow,
// baseflow from the mean deficit and the total runoff, then statistics and grids. One thread: the
// per-subbasin sums are taken in cell order.
#include <algorithm>
#include <cmath>

#include "tables/soiltable.h"
#include "topmodel/bodenmod.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// The per-step sums start from zero here; the flow-time queues are not passed to it, since their
// water has to survive from one step to the next.
void Clear(std::vector<ZoneRecord>& records) {
    for (ZoneRecord& z : records) z.n = z.sx = z.RelCellSum = 0;
}

// Collects a weighted mean for Mean: the values 2 with weight 1 and 5 with weight 0.5 give sx =
// 4.5 and RelCellSum = 1.5, so a mean of 3. The count n does not enter the mean.
void Add(ZoneRecord& z, double value, double w) {
    z.n += 1;
    z.sx += value * w;
    z.RelCellSum += w;
}

// A record without weight gives 0 instead of dividing by zero.
double Mean(const ZoneRecord& z) { return z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0; }

// The glacierized part of a cell, weight w: its area with the value it has (no water of its own, or the
// deficit its index gives it).
void Cover(ZoneRecord& z, double value, double w) {
    // The count n stays as it is, because Add has already counted the same cell for its soil part.
    z.sx += value * w;
    z.RelCellSum += w;
}

}  // namespace

// The order matters. The queues move first, so that the water of this step is added behind the
// shift; CellLoop then works with the mean deficits of the previous step, SubbasinBalance replaces
// them, and statistics and grids show the state after the balance.
void bodenmodellklasse::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (method == 0) return;
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    for (auto* acc : {&sdSum, &qiSum, &qbbSum, &percolationSum}) Clear(*acc);
    // every queue moves one zone towards the outlet
    for (int k = 1; k <= subbasinCount; ++k) {
        std::vector<FlowTimeZoneRecord>& q = queues[At(k)];
        const int last = static_cast<int>(maxzeit[At(k)]);
        // Ascending order is needed: each record is copied forward before it is itself
        // overwritten. With three zones, 2 goes to 1, 3 goes to 2 and 3 is emptied; the old
        // content of zone 1 was routed in the previous step and is dropped. The fields rel and
        // zonenwert belong to the zone, not to the water, and stay in place.
        for (int z = 2; z <= last; ++z) {
            q[At(z) - 1].n = q[At(z)].n;
            q[At(z) - 1].sx = q[At(z)].sx;
            q[At(z) - 1].RelCellSum = q[At(z)].RelCellSum;
        }
        // The farthest zone receives nothing from behind. With a single zone the loop above does
        // nothing and this line alone removes the water already routed.
        q[At(last)].n = q[At(last)].sx = q[At(last)].RelCellSum = 0;
    }
    CellLoop();
    SubbasinBalance();
    WriteStatistics(minute, hour, day, month, year);
    for (int g : {gSUZ, gSIF, gSSP, gSD, gQD, gQI, gSBia, gNFKia}) WriteGridEntry(own[g].index, 1, false);
}

// Runs the soil processes cell by cell and leaves the results in three places: the grids, the sums
// per subbasin that SubbasinBalance turns into means, and the queue record of the cell's flow-time
// zone.
void bodenmodellklasse::CellLoop() {
    double** SD = own[gSD].grid;
    double** SUZ = own[gSUZ].grid;
    double** SIF = own[gSIF].grid;
    double** SBia = own[gSBia].grid;
    double** nFKia = own[gNFKia].grid;
    double** SSP = own[gSSP].grid;
    double** SBold = own[gSBold].grid;
    double** directflow = own[gQD].grid;
    double** interflow = own[gQI].grid;
    double** peak = own[gPeak].grid;
    teval::topmodel::CellParameters p;
    p.delayedBaseflow = SoilModelMethod == 2;
    // Cells with k <= 0 are skipped, so 0 matches no subbasin and the first soil cell loads its
    // parameters.
    int parametersOf = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = soilExtents[r].first; c <= soilExtents[r].last; ++c) {
            const int k = SubbasinOf(r, c);
            if (k <= 0) continue;
            const double w = Weight(r, c);
            const double T = topoIndex[r][c];
            FlowTimeZoneRecord& zone = queues[At(k)][At(ZoneOf(r, c))];
            const double g = GlacierShare(r, c);
            if (g >= 1 || LakeCell(r, c)) {
                // no soil: no runoff of its own; its deficit counts as the index gives it, so the
                // mean deficit of the other cells does not move
                if (infiltrationExcess) infiltrationExcess[r][c] = 0;
                directflow[r][c] = peak[r][c] = interflow[r][c] = 0;
                SB[r][c] = 1;
                SUZ[r][c] = SD[r][c] = SIF[r][c] = 0;
                nFKia[r][c] = SBia[r][c] = SBold[r][c] = SSP[r][c] = 1;
                if (slopeStability) stabilityIndex[r][c] = 0;
                Add(sdSum[At(k)], SDmean[At(k)] - T, w);
                Add(qiSum[At(k)], 0, w);
                Add(percolationSum[At(k)], 0, w);
                Add(qbbSum[At(k)], 0, w);
                // The cell adds weight but no water to its zone, so the zone's quotient sx /
                // RelCellSum refers to the whole area and not just to the part that yields runoff.
                zone.n += 1;
                zone.RelCellSum += w;
                continue;
            }
            // Parameters are reloaded just when the subbasin changes from one soil cell to the
            // next; cells without soil have left the loop before this and do not touch them.
            if (k != parametersOf) {
                parametersOf = k;
                p.m = par.m[At(k)];
                p.Kkorr = par.Kkorr[At(k)];
                p.SHmax = par.SHmax[At(k)];
                p.fQI = par.kELSQI[At(k)];
                p.alpha = par.alpha[At(k)];
                p.Pgrenz = par.Pgrenz[At(k)];
                p.Rrueck = par.Rrueck[At(k)];
                p.QDsnow = par.QDsnow[At(k)];
            }
            teval::topmodel::CellState s;
            s.SB = SB[r][c];
            s.nFK = nFK[r][c];
            // The deficit is derived anew from the subbasin mean and not read from the SD grid.
            // StartDeficit has already centred the index and multiplied it by m, so T is
            // subtracted directly: a mean of 30 and T = 20 give a deficit of 10. What StepCell
            // changes in it reaches the next step through sdSum.
            s.SD = SDmean[At(k)] - T;
            s.SUZ = SUZ[r][c];
            s.SIF = SIF[r][c];
            s.SBia = SBia[r][c];
            s.nFKia = nFKia[r][c];
            s.SSP = SSP[r][c];
            s.SBold = SBold[r][c];
            const SoilTableEntry* soil = SoilAt(r, c);
            teval::topmodel::CellInput in;
            in.P = waterInput ? waterInput[r][c] : 0;
            in.K = conductivity[r][c];
            in.thetaD = soil ? soil->DrainablePorosity : 0;
            in.rootmax = RootMax(r, c);
            in.snowCovered = snowSolid && snowSolid[r][c] > 10;

            const teval::topmodel::CellFluxes f = teval::topmodel::StepCell(s, in, p);

            if (f.Psnow != 0) waterInput[r][c] = f.P;
            SB[r][c] = s.SB;
            SD[r][c] = s.SD;
            SUZ[r][c] = s.SUZ;
            SIF[r][c] = s.SIF;
            SBia[r][c] = s.SBia;
            nFKia[r][c] = s.nFKia;
            SSP[r][c] = s.SSP;
            SBold[r][c] = s.SBold;
            // the soil is the glacier-free part's, per unit area of that part (as its input from the
            // snow cover and what evapotranspiration takes): it weighs (1 - g) w in the subbasin's sums
            const double wSoil = g > 0 ? (1 - g) * w : w;
            Add(sdSum[At(k)], s.SD, wSoil);
            Add(qiSum[At(k)], f.QI, wSoil);
            interflow[r][c] = f.QI;
            const double qd = f.S + f.Psnow + (infiltrationExcess ? infiltrationExcess[r][c] : 0);
            // Water enters with the soil weight, but RelCellSum below takes the full w: the
            // glacierized part counts as area without direct runoff. With g = 0.25, w = 1 and qd =
            // 4 the zone gets 3 over a weight of 1.
            zone.sx += qd * wSoil;
            zone.n += 1;
            zone.RelCellSum += w;
            directflow[r][c] = qd;
            if (qd > peak[r][c]) peak[r][c] = qd;
            Add(percolationSum[At(k)], f.q, wSoil);
            if (p.delayedBaseflow) Add(qbbSum[At(k)], f.b, wSoil);
            // Completes the weight of the cell to w in each sum: with g = 0.25 and w = 1 the soil
            // brought 0.75 and this adds 0.25. Left out, the means would refer to the glacier-free
            // area alone.
            if (g > 0) {
                Cover(sdSum[At(k)], SDmean[At(k)] - T, g * w);
                Cover(qiSum[At(k)], 0, g * w);
                Cover(percolationSum[At(k)], 0, g * w);
                if (p.delayedBaseflow) Cover(qbbSum[At(k)], 0, g * w);
            }
            if (slopeStability)
                stabilityIndex[r][c] =
                    teval::topmodel::SafetyFactor(soilDepth[r][c], s.SD, in.thetaD, slopeAngle[r][c], wetDensity[r][c],
                                                  rootCohesion[r][c], soilCohesion[r][c], frictionAngle[r][c]);
        }
    }
}

// Turns the sums of CellLoop into the flows of each subbasin and carries the mean deficit to the
// next step. It must run once per step, since QD, QBB and SDmean are each computed from their own
// previous value.
void bodenmodellklasse::SubbasinBalance() {
    const double dt = timestep;
    for (int k = 1; k <= subbasinCount; ++k) {
        const std::size_t i = At(k);
        // Zone 1 holds what has reached the outlet: the direct runoff formed there in this step
        // and that of zone z formed z - 1 steps ago.
        const FlowTimeZoneRecord& outlet = queues[i][1];
        QDin[i] = outlet.RelCellSum > 0 ? outlet.sx / outlet.RelCellSum : 0;
        // The exponential is the recession factor for one step: dt = 60 and a constant of 600 give
        // exp(-0.1), about 0.905.
        QD[i] = teval::topmodel::LinearStorage(QDin[i], QD[i], std::exp(-dt / par.kELSQD[i]));
        QI[i] = Mean(qiSum[i]);
        meanPercolation[i] = Mean(percolationSum[i]);
        // Uses the mean deficit from before this step's update, so it must stay above the new
        // SDmean. At deficit 0 it equals Q0, at a deficit of m about 0.37 Q0.
        QB[i] = Q0[i] * std::exp(-SDmean[i] / par.m[i]);
        double b = 0;
        if (SoilModelMethod == 2) {
            b = Mean(qbbSum[i]);
            QBB[i] = teval::topmodel::LinearStorage(b, QBB[i], std::exp(-dt / par.kELSQBB[i]));
        } else {
            QBB[i] = 0;
        }
        QBBin[i] = b;
        // Outflow raises the deficit and percolation lowers it: a cell mean of 20, QB = 1,
        // percolation 3 and b = 0.5 give 18.5. The inflow b to the delayed store is counted here,
        // not its outflow QBB.
        SDmean[i] = Mean(sdSum[i]) + QB[i] - meanPercolation[i] + b;
        const double total = QD[i] + QI[i] + QB[i] + QBB[i];
        // the glacier outflow the snow model put there in this step comes on top
        QgRows[0][k] = AddsToGlacierRunoff(k) ? QgRows[0][k] + total : total;
    }
}

// Collects the cells once, so that later steps need not search the grid for them; the statistic of
// SUZ supplies the plan for the other cell statistics too.
void bodenmodellklasse::PlanStatisticCells() {
    plan.clear();
    const zonalstatistic* any = writers[kSUZ].stat.get();
    if (!any) return;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = soilExtents[r].first; c <= soilExtents[r].last; ++c) {
            const int k = SubbasinOf(r, c);
            if (k > 0) any->PlanCell(plan, r, c, k);
        }
    any->SumPlan(plan, planTotals);
    planned = true;
}

void bodenmodellklasse::AddCellValues(zonalstatistic& s, double** grid) {
    if (!planned) PlanStatisticCells();
    if (!glacierGrid) {
        s.AddPlanned(plan, planTotals, grid);
        return;
    }
    // With glaciers the grid value holds for the glacier-free part, so it is scaled to the whole
    // cell: 10 with a glacier share of 0.4 counts as 6. The plan's cells still serve, but the
    // values are added one at a time.
    for (const zonalstatistic::PlannedCell& c : plan)
        s.AddValue(c.row, c.col, c.zone, (1 - GlacierShare(c.row, c.col)) * grid[c.row][c.col], 1.0);
}

void bodenmodellklasse::WriteStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (!planned) PlanStatisticCells();
    auto perSubbasin = [&](int w, auto&& value) {
        zonalstatistic* s = writers[w].stat.get();
        if (!s) return;
        s->BeginStep();
        for (int k = 1; k <= subbasinCount; ++k) s->AddValue(0, 0, k, value(At(k)), 1.0);
        s->EndStep(year, month, day, hour, minute, 1);
    };
    auto perCell = [&](int w, double** grid) {
        zonalstatistic* s = writers[w].stat.get();
        if (!s) return;
        s->BeginStep();
        AddCellValues(*s, grid);
        s->EndStep(year, month, day, hour, minute, 1);
    };
    perSubbasin(kQD, [&](std::size_t i) { return QD[i]; });
    // This output holds interflow plus both baseflows, and the next one both baseflows together;
    // the QI grid, in contrast, has the interflow alone.
    perSubbasin(kQI, [&](std::size_t i) { return QI[i] + QB[i] + QBB[i]; });
    perSubbasin(kQB, [&](std::size_t i) { return QB[i] + QBB[i]; });
    perSubbasin(kQBB, [&](std::size_t i) { return QBB[i]; });
    perSubbasin(kQg, [&](std::size_t i) { return QgRows[0][i]; });
    perCell(kSUZ, own[gSUZ].grid);
    perCell(kSIF, own[gSIF].grid);
    perSubbasin(kSD, [&](std::size_t i) { return SDmean[i]; });
    perCell(kSB, SB);
}

void bodenmodellklasse::FlushStatistics() {
    if (method == 0) return;
    for (Writer& w : writers)
        if (w.stat) w.stat->FlushLines();
}
