// Dynamic phenology: daily and 7-day mean temperatures and the daily step of the four dynamic
// methods (forcing, chilling, multiple start times by degree days, leaf fall).
#include <algorithm>
#include <cmath>

#include "framework/rowteam.h"
#include "setup/defltuzr.h"

namespace {

// Forcing unit of a daily mean temperature above a base (Hanninen 1990, sigmoid forcing rate).
double ForcingUnit(double t, double base) {
    // A step, not a smooth start: just above the base the rate is already about 0.91, at base +
    // 18.4 it is 14.2, half the upper limit of 28.4.
    if (t <= base) return 0;
    return 28.4 / (1 + std::exp(-0.185 * (t - base - 18.4)));
}

// Triangular chilling unit between two offsets with its peak at the base temperature.
double ChillingUnit(double t, double base, double offset1, double offset2) {
    // With offsets -5 and 10 and base 5, both 0 and 7.5 degrees give 0.5. Leaving at the offsets
    // first also keeps the divisions below from a zero divisor when the base equals an offset.
    if (t <= offset1 || t >= offset2) return 0;
    if (t <= base) return (t - offset1) / (base - offset1);
    return (t - offset2) / (base - offset2);
}

// Rejects values below absolute zero, and NaN too, because a comparison with NaN is false.
bool ValidTemperature(double t) { return t >= -273.15; }

}  // namespace

// Fills in the start state for methods 1, 2 and 4. A negative grid value counts as not given and
// is replaced by zero or the land use's table value; other values are kept, so a run can continue
// from given state grids.
void defaultini::InitialPhenologyState(int startDay) {
    (void)startDay;
    LanduseParameterGrids& p = ParameterGrids;
    for (int k = 1; k <= p.layers; ++k) {
        for (int r = FirstRow; r <= LastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                const int lu = TakesPart(r, c) ? LanduseIndexAt(k, r, c) : 0;
                if (lu == 0) continue;
                LanduseTableEntry& e = LanduseTable[static_cast<std::size_t>(lu)];
                if (e.method != LanduseDynamicPhenology1 && e.method != LanduseDynamicPhenology2 &&
                    e.method != LanduseDynamicPhenology4)
                    continue;
                // a chilling sum given as a value (not as a negative one) ends the first season's rule
                double& chilling = p.SumOfChillingUnits[k][r][c];
                // Has to come before the next line, which turns negative sums into 0 and would
                // make each cell look like one with a given sum. The flag sits in the table entry,
                // so one such cell switches it for the whole land use.
                if (chilling >= 0) e.ForcingActive = false;
                if (chilling < 0) chilling = 0;
                double& forcing = p.SumOfForcingUnits[k][r][c];
                if (forcing < 0) forcing = 0;
                double& start = p.PhenoStart[k][r][c];
                if (start < 0) start = e.DefaultStartJD;
                double& threshold = p.FStar[k][r][c];
                if (threshold < 0) threshold = e.FStar;
            }
        }
    }
}

// During the day TemperatureAVG holds a running sum and ValidSteps the number of summands.
// UpdateMovingAverage later divides the sum in place, so both must be back at zero before the
// first step of the next day.
void defaultini::AccumulateDailyTemperature() {
    LanduseParameterGrids& p = ParameterGrids;
    // The index is kept between calls and searched again only if its entry has no grid or another
    // name.
    if (p.TemperatureIndex <= 0 || !(*Registry)[p.TemperatureIndex].Grid ||
        (*Registry)[p.TemperatureIndex].Name.value_or(std::string()) != "temperature")
        p.TemperatureIndex = FindGridIndex("temperature", 1);
    if (p.TemperatureIndex <= 0 || !(*Registry)[p.TemperatureIndex].Grid)
        ThrowFatal(msg,
                   "could not find grid with label \"temperature\". \nThis grid must be present (either by "
                   "interpolating or by reading or as standard grid) for using dynamic phenology",
                   errcode::GridNotFound);
    double** temperature = (*Registry)[p.TemperatureIndex].Grid;
    // Columns count from 1, so each row takes ncols + 1 slots. With 10 columns the row FirstRow +
    // 2 begins at slot 22 and its column 3 is slot 25. UpdateMovingAverage must use the same
    // layout.
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    // Rows can run in parallel without locks because each one writes only its own sums and counts.
    teval::ForEachRowStatic(FirstRow, LastRow, Team(), [&](int r) {
        int* valid = p.ValidSteps.data() + static_cast<std::size_t>(r - FirstRow) * width;
        const double* elevation = ElevationGrid[r];
        const double* regions = MPIRegions ? MPIRegions[r] : nullptr;
        const double* t = temperature[r];
        double* sum = p.TemperatureAVG[r];
        const double nd = nodata, rank = Rank;
        // written without branches, so that the row vectorises; a cell that takes nothing keeps its sums
        auto add = [&](int c, bool part) {
            const bool take = part && ValidTemperature(t[c]);
            const double s = sum[c];
            sum[c] = take ? s + t[c] : s;
            valid[c] += take ? 1 : 0;
        };
        const int n = ncols;  // a local bound: the counts written could otherwise alias the member
        if (regions) {
            for (int c = 1; c <= n; ++c) add(c, elevation[c] > nd && regions[c] == rank);
        } else {
            for (int c = 1; c <= n; ++c) add(c, elevation[c] > nd);
        }
    });
}

// Closes the day: call it once after the last AccumulateDailyTemperature and before
// UpdatePhenology, which reads the mean and the moving average. A second call would divide the
// mean again.
void defaultini::UpdateMovingAverage() {
    LanduseParameterGrids& p = ParameterGrids;
    // The divisor grows with the days seen until the window is full. On the third day the seven
    // slots are summed and divided by 3, so slots not yet filled must hold zero.
    p.DayCounter = std::min(p.DayCounter + 1, 7);
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    const double days = p.DayCounter;
    teval::ForEachRowStatic(FirstRow, LastRow, Team(), [&](int r) {
        const int* valid = p.ValidSteps.data() + static_cast<std::size_t>(r - FirstRow) * width;
        for (int c = 1; c <= ncols; ++c) {
            if (!TakesPart(r, c)) continue;
            // the daily mean over the steps with a temperature; a day without one stays nodata
            double& mean = p.TemperatureAVG[r][c];
            mean = valid[c] > 0 ? mean / valid[c] : nodata;
            double* L = p.MovingStack[r][c];
            // Shifts from the oldest end so that no value is overwritten before it is moved. L[1]
            // still holds yesterday's mean afterwards, which is what a day without temperature
            // keeps. Slot 0 stays out of shift and sum, since UpdatePhenology counts cold days
            // there.
            for (int i = 7; i >= 2; --i) L[i] = L[i - 1];
            // a day without a temperature repeats the day before
            if (valid[c] > 0) L[1] = mean;
            double sum = 0;
            for (int i = 1; i <= 7; ++i) sum += L[i];
            p.MovingAverage[r][c] = sum / days;
        }
    });
    if (p.MovingAverageIndex > 0) WriteRegistryEntry(p.MovingAverageIndex);
}

// Daily step for each cell and layer. A negative start means that the forcing threshold has not
// been passed; the day it is passed is stored there and stops further forcing until the reset day
// sets it to -1 again.
void defaultini::UpdatePhenology(int a, int layers) {
    LanduseParameterGrids& p = ParameterGrids;
    if (!p.phenology) return;
    // Ends the first-season rule before the parallel loop, where the table is only read. Entry 0
    // is skipped because index 0 stands for no land use.
    for (std::size_t i = 1; i < LanduseTable.size(); ++i) {
        LanduseTableEntry& e = LanduseTable[i];
        if ((e.method == LanduseDynamicPhenology2 && a == e.DP2_t0_dorm) ||
            (e.method == LanduseDynamicPhenology4 && a == e.DP4_t0_dorm))
            e.ForcingActive = false;
    }
    double** theta = nullptr;
    if (const int i = FindGridIndex("MeanThetaInRootZone", 1)) theta = (*Registry)[i].Grid;
    const double nd = nodata;
    teval::ForEachRowStatic(FirstRow, LastRow, Team(), [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!TakesPart(r, c)) continue;
            const double T = p.TemperatureAVG[r][c];
            const bool valid = ValidTemperature(T);
            for (int k = 1; k <= layers; ++k) {
                const int lu = LanduseIndexAt(k, r, c);
                if (lu == 0) continue;
                const LanduseTableEntry& e = LanduseTable[static_cast<std::size_t>(lu)];
                const int method = e.method;
                // Relies on the order of the method constants: those of the dynamic methods must
                // not be smaller than the first one.
                if (method < LanduseDynamicPhenology1) continue;
                const int n = e.count;
                double& forcing = p.SumOfForcingUnits[k][r][c];
                double& start = p.PhenoStart[k][r][c];
                double& chilling = p.SumOfChillingUnits[k][r][c];
                double& threshold = p.FStar[k][r][c];
                double* L = p.multipleStartTimes && p.MultipleStartTimes[k] ? p.MultipleStartTimes[k][r][c] : nullptr;
                // levels beyond the fix points of this land use belong to nobody
                if (L && (*Registry)[p.MultipleStartTimesIndex[k]].Levels < n) L = nullptr;
                // drought stress speeds up the forcing
                auto addForcing = [&](double x) {
                    double o = 0;
                    // Rises from 0 at HReduDry to 1 at 150. With HReduDry 50 and theta 100, o is
                    // 0.5, and a stress factor of 0.2 then multiplies the forcing by 1.1.
                    if (theta && theta[r][c] >= e.HReduDry) o = (theta[r][c] - e.HReduDry) / (150 - e.HReduDry);
                    forcing += e.StressFactorDynPhen > 0 ? (1 + e.StressFactorDynPhen * o) * x : x;
                };
                // the current fix point: the first not passed, or the last with a valid successor
                auto current = [&]() {
                    // With dates 50, 80 and 120, day 60 gives m = 2 and day 90 gives m = 3. The
                    // comparison is strict, so a point reached today stays current until tomorrow.
                    int m = 1;
                    while (m + 1 <= n && L[m] > 0 && L[m] < a && L[m + 1] > nd + 1) ++m;
                    return m;
                };
                // Until their flag is cleared, methods 2 and 4 run with the DP1 parameters and the
                // table's FStar, not with the threshold of the cell.
                const bool firstSeason =
                    method == LanduseDynamicPhenology1 ||
                    ((method == LanduseDynamicPhenology2 || method == LanduseDynamicPhenology4) && e.ForcingActive);
                if (firstSeason) {
                    if (start < 0 && a >= e.DP1_t1_dorm && valid) {
                        addForcing(ForcingUnit(T, e.DP1_T_Bf));
                        if (forcing > e.FStar) {
                            start = a;
                            if (method == LanduseDynamicPhenology4 && L) {
                                const int m = current();
                                L[m] = a;
                                // The table value serves here as a distance in days: a start on
                                // day 100 and a value of 30 put the next point on day 130.
                                if (m + 1 <= n) L[m + 1] = a + e.JulDays[m + 1];
                            }
                        }
                    }
                    // Follows the forcing step, so a start found on the reset day itself is
                    // discarded.
                    if (a == e.JDReset_TStart) {
                        forcing = 0;
                        start = -1;
                        if (p.StartDayOfLeaveFall) p.StartDayOfLeaveFall[r][c] = 0;
                        if (L)
                            for (int m = 1; m <= n; ++m) L[m] = e.JulDays[m];
                    }
                    continue;
                }
                switch (method) {
                    case LanduseDynamicPhenology2: {
                        if (start < 0 && a >= e.DP2_t1_dorm && valid) {
                            addForcing(ForcingUnit(T, e.DP2_T_Bf));
                            if (forcing > threshold) start = a;
                        }
                        // The chilling window runs across the turn of the year. With t0 = 300 and
                        // t1 = 60, days 320 and 20 count, day 100 does not.
                        if ((a >= e.DP2_t0_dorm || a < e.DP2_t1_dorm) && valid)
                            chilling += ChillingUnit(T, e.DP2_T_Bc, e.DP2_Offset_1, e.DP2_Offset_2);
                        if (a == e.JDReset_TStart) {
                            forcing = 0;
                            start = -1;
                        }
                        if (a == e.DP2_t0_dorm - 1) chilling = 0;
                        // Set on the last chilling day, after its unit was added, and so ready
                        // when forcing begins the next day. With a = 100, b = -0.01 and a sum of
                        // 50 the threshold is about 60.7.
                        if (a == e.DP2_t1_dorm - 1) threshold = e.DP2_Par_a * std::exp(e.DP2_Par_b * chilling);
                        break;
                    }
                    case LanduseDynamicPhenology3: {
                        if (!L) break;
                        const int m = current();
                        const double ft = e.ForcingThreshold[m];
                        // For a positive threshold the table date is the latest one: from that day
                        // on the point is fixed at it, even if the degree days fall short.
                        if (a >= e.JulDays[m] && ft > 0) {
                            L[m] = e.JulDays[m];
                            L[0] = ft;
                        }
                        if (valid) addForcing(std::max(T - e.DP1_T_Bf, 0.0));
                        if (L[m] < 0 && ft <= forcing) {
                            L[m] = a;
                            L[0] = ft;
                        }
                        if (a == 1) {
                            forcing = 0;
                            L[0] = 0;
                            // Points with a negative threshold or a table day below 2 take the
                            // table value; the others get -1 and wait for their degree days.
                            // current() does not move past a waiting point.
                            for (int i = 1; i <= n; ++i)
                                L[i] = e.ForcingThreshold[i] < 0 || e.JulDays[i] < 2 ? e.JulDays[i] : -1;
                        }
                        break;
                    }
                    case LanduseDynamicPhenology4: {
                        if (start < 0 && a >= e.DP4_t1_dorm && valid) {
                            const int m = L ? current() : 0;
                            addForcing(std::max(T - e.DP4_T1, 0.0));
                            if (forcing > threshold) {
                                start = a;
                                if (L) {
                                    L[m] = a;
                                    if (m + 1 <= n) L[m + 1] = a + e.JulDays[m + 1];
                                }
                            }
                        }
                        // Counts cold days rather than degrees, and goes on after t0 or as long as
                        // no start is found.
                        if ((a >= e.DP4_t0_dorm || start < 0) && valid && T <= e.DP4_T0) chilling += 1;
                        if (a == e.JDReset_TStart) {
                            forcing = 0;
                            start = -1;
                            if (p.StartDayOfLeaveFall) p.StartDayOfLeaveFall[r][c] = 0;
                            if (L)
                                for (int m = 1; m <= n; ++m) L[m] = e.JulDays[m];
                        }
                        if (a == e.DP4_t0_dorm - 1) chilling = 0;
                        // Renewed daily until the start, so late cold days still change the
                        // threshold. It is used from the next day on, since the comparison above
                        // has already run. Without chilling days the logarithm is left out.
                        if (a >= e.DP4_t1_dorm - 1 && start < 0)
                            threshold = chilling > 0 ? e.DP4_Par_a + e.DP4_Par_b * std::log(chilling) : e.DP4_Par_a;
                        // leaf fall after five cold days of the 7-day mean
                        double& leafFall = p.StartDayOfLeaveFall[r][c];
                        if (a >= e.DP4_t_xs1 && leafFall <= 0 && start > 0) {
                            double& cold = p.MovingStack[r][c][0];
                            // A warmer mean sets the count back to 0, while a day without a valid
                            // temperature leaves it unchanged.
                            if (valid) cold = p.MovingAverage[r][c] < e.DP4_T_xylstop ? cold + 1 : 0;
                            const int s = e.DP4_SPSLF;
                            // Without enough cold days, leaf fall comes at the latest on the table
                            // day of point s. If s lies beyond the last point, it comes on the
                            // first day that passes the outer test.
                            if (cold >= 5 || (s <= n && s >= 1 && a >= e.JulDays[s]) || s > n) {
                                if (L && s >= 1 && s <= n) {
                                    // Must run before L[s] is overwritten, as it keeps the
                                    // distance between both points: 280 and 310 with leaf fall on
                                    // day 270 become 270 and 300.
                                    if (s + 1 <= n) L[s + 1] = a + L[s + 1] - L[s];
                                    L[s] = a;
                                    // Keeps earlier points from lying after leaf fall: with a =
                                    // 270 a point on day 290 is moved to 269, as is one that is
                                    // negative or earlier than its predecessor.
                                    for (int i = 1; i < s; ++i)
                                        if (L[i] > a || L[i] < 0 || L[i] < L[i - 1]) L[i] = a - 1;
                                }
                                leafFall = a;
                            }
                        }
                        break;
                    }
                    default:
                        break;
                }
            }
        }
    });
}
