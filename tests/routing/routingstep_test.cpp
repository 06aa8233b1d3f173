// The routing model stepped as the driver steps it: a chain of descriptions in steady state and
// tending to the area-weighted mean, the fit sums against the efficiencies of the two series, the
// irrigation limits along the river network, the connection of internal inflows (300-303), the
// runoff input (43) and routing-only runs on a runoff table written here (1400, 1410, 1420, 28).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/stringutil.h"
#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"
#include "tests/routing/standin_elements.h"

using routingtest::Basin;
using routingtest::CodeOf;
using routingtest::kLowBank;

namespace {

// Runoff per tracer and subbasin index 1..3, as the soil hands it over.
struct Runoff {
    std::vector<std::vector<double>> q;
    std::vector<double*> rows;
    explicit Runoff(int tracers = 0) : q(static_cast<std::size_t>(tracers) + 1, std::vector<double>(4, 0.0)) {
        for (auto& r : q) rows.push_back(r.data());
    }
    void Set(double q10, double q20, double q30) {
        q[0][1] = q10;
        q[0][2] = q20;
        q[0][3] = q30;
    }
};

ModelDate Hour(int h) { return ModelDate{0, h % 24, 1 + h / 24, 1, 2020}; }


TEST(RoutingSteps, ChainIsSteadyAtOneDepthAndTendsToTheAreaWeightedMean) {
    for (const char* step : {"60", "1440"}) {
        SCOPED_TRACE(std::string("time step ") + step);
        Basin b;
        b.routing = std::string("[routing_model]\n1       method\n") + step +
                    "      time step\n1 5000 30 3\nqrouted.zon 2001\nobserved.dat\n0       descriptors\n0 offset\n"
                    "TG 20 (area = 6, factor = 1)\nOL 10 (" +
                    kLowBank + ")\nTG 30 (area = 10, factor = 1)\nOL 20 (" + kLowBank + ")\nend\n";
        auto m = b.MakeOk();
        ASSERT_EQ(m->DescriptionCount(), 2);
        const auto& table = m->Description(1)->GetChannel(1).table;
        EXPECT_GT(table.subChannelCount, 1) << "several sub-channels";
        const double q = 0.8 * std::atoi(step) / 60;
        const int row = m->Description(1)->GetTableIndex(1, q);
        EXPECT_GT(table.floodShare[static_cast<std::size_t>(row)], 0) << "the flood plain carries water";

        Runoff r;
        r.Set(q, q, q);
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        for (int h = 0; h < 5; ++h) {
            m->RoutingStep(Hour(h));
            EXPECT_NEAR(m->Flows().routedFlow[0][2], q, 1e-12 * q);
            EXPECT_NEAR(m->Flows().routedFlow[0][3], q, 1e-12 * q);
        }
        // unequal depths: each outlet tends to the mean of its catchment weighted by area
        r.Set(1, 2, 4);
        for (int h = 5; h < 3000; ++h) m->RoutingStep(Hour(h));
        EXPECT_NEAR(m->Flows().routedFlow[0][2], (0.3 * 1 + 0.3 * 2) / 0.6, 1e-9);
        EXPECT_NEAR(m->Flows().routedFlow[0][3], 0.3 * 1 + 0.3 * 2 + 0.4 * 4, 1e-9);
        m.reset();
    }
}

TEST(RoutingSteps, FitSumsGiveTheEfficienciesOfTheTwoSeries) {
  // the observed file from the start, and one that begins five hours later: the steps before its first
  // record observe nothing (one WARNING names its first date), and the records then follow the steps
  for (const int lead : {0, 5}) {
    SCOPED_TRACE("the file begins " + std::to_string(lead) + " h after the start");
    Basin b;
    b.Replace(std::string("\nZL 1 inflow = constant 0.5 (") + routingtest::kChannel + ")", "");
    // 40 hourly records: column 1 observed at subbasin 10, column 2 at 30
    b.observed = "observed discharge\nYY MM DD HH Q10 Q30\n";
    std::vector<double> obs1, obs2;
    for (int h = 0; h < 40; ++h) {
        char line[80];
        std::snprintf(line, sizeof line, "2020 01 %02d %02d %.6f %.6f\n", 1 + (h + lead) / 24, (h + lead) % 24,
                      0.5 + 0.3 * std::sin(0.4 * h), h == 7 ? -9999 : 1 + 0.5 * std::cos(0.25 * h));
        b.observed += line;
        // the values as the file holds them
        double v1 = 0, v2 = 0;
        std::sscanf(line + 14, "%lf %lf", &v1, &v2);
        obs1.push_back(v1);
        obs2.push_back(v2);
    }
    auto m = b.MakeOk();
    Runoff r;
    m->SetRunoffInput(r.rows.data());
    m->InitRouting();
    m->SetFlag(1);
    const int steps = 25;
    std::vector<double> sim1, sim3;
    for (int h = 0; h < steps; ++h) {
        r.Set(0.4 + 0.02 * h, 0.3, 0.9 - 0.01 * h);
        m->RoutingStep(Hour(h));
        sim1.push_back(m->Flows().routedFlow[0][1]);
        sim3.push_back(m->Flows().routedFlow[0][3]);
        // the channel of subbasin 10 carries the observed discharge from the file's first record on
        const double inflow = m->Description(1)->StepBalance(1).inflow[0] / m->SubIntervals();
        EXPECT_NEAR(inflow, h < lead ? 0.4 + 0.02 * h : obs1[static_cast<std::size_t>(h - lead)], 1e-12) << h;
    }
    // the window: the record of step n - 1 + (j - 10) at step n; before the start the start's record,
    // before a late file's first record none
    auto observedAt = [lead](const std::vector<double>& o, int n, int j) {
        const int step = n + j - kFitMaxShift;
        if (lead > 0 && step < lead) return -9999.0;
        return o[static_cast<std::size_t>(step < 0 ? 0 : step - lead)];
    };
    struct Series {
        int index;
        const std::vector<double>* sim;
        const std::vector<double>* obs;
    } series[] = {{1, &sim1, &obs1}, {3, &sim3, &obs2}};
    for (const Series& s : series) {
        for (int j = 0; j < kFitShifts; ++j) {
            for (bool logarithmic : {false, true}) {
                std::vector<double> x, y;
                for (int n = 0; n < steps; ++n) {
                    const double o = observedAt(*s.obs, n, j), v = (*s.sim)[static_cast<std::size_t>(n)];
                    if (!(o > 0) || (logarithmic && !(v > 0))) continue;
                    x.push_back(logarithmic ? std::log(v) : v);
                    y.push_back(logarithmic ? std::log(o) : o);
                }
                double meanY = 0, meanD = 0;
                for (std::size_t k = 0; k < y.size(); ++k) {
                    meanY += y[k] / y.size();
                    meanD += (x[k] - y[k]) / y.size();
                }
                double ssY = 0, ssD = 0, ssDc = 0;
                for (std::size_t k = 0; k < y.size(); ++k) {
                    ssY += (y[k] - meanY) * (y[k] - meanY);
                    ssD += (x[k] - y[k]) * (x[k] - y[k]);
                    ssDc += (x[k] - y[k] - meanD) * (x[k] - y[k] - meanD);
                }
                const FitRecord& rec = (logarithmic ? m->FitLogarithmic() : m->FitLinear())[static_cast<std::size_t>(j)]
                                                                                          [static_cast<std::size_t>(s.index)];
                SCOPED_TRACE("subbasin " + std::to_string(s.index) + ", shift " + std::to_string(j - kFitMaxShift) +
                             (logarithmic ? ", log" : ", lin"));
                ASSERT_EQ(rec.ObservedCount, static_cast<double>(y.size()));
                EXPECT_NEAR(FitRSquare(rec), 1 - ssD / ssY, 1e-9);
                EXPECT_NEAR(FitCoefficient(rec), 1 - ssDc / ssY, 1e-9);
            }
        }
    }
    // the subbasin without observation has no sums; the table ends with the four blocks
    EXPECT_EQ(m->FitLinear()[kFitMaxShift][2].ObservedCount, 0);
    m->DeleteModule();
    const std::string table = b.File("output/qrouted.zon");
    for (const char* block : {"LIN. R-SQUARE\t0", "LOG. R-SQUARE\t0", "COEFF.VAR.LIN\t0", "COEFF.VAR.LOG\t0"})
        EXPECT_NE(table.find(block), std::string::npos) << block;
    EXPECT_NE(table.find("lin. R-square\t-10"), std::string::npos);
    EXPECT_NE(table.find("lin. R-square\t10"), std::string::npos);
    const std::string console = b.Console();
    EXPECT_EQ(console.find("not found (end of discharge file"), std::string::npos);
    const std::size_t warning = console.find("the observed discharge of observed.dat begins on 01.01.2020 05:00, "
                                             "after the model start: it is compared and replaces the simulated "
                                             "discharge from that date on");
    EXPECT_EQ(warning != std::string::npos, lead > 0) << console;
    EXPECT_EQ(console.find("the observed discharge of", warning + 1), std::string::npos) << "once";
    m.reset();
    EXPECT_EQ(b.cs.CloseAndRead().find("level=\"2\" description= \"the observed discharge of") != std::string::npos,
              lead > 0);
  }
}

TEST(RoutingSteps, ObservedDischargeReplacesInTheUnitOfTheRoutedTable) {
    // 0.5 observed at subbasin 10 (3 km2): 0.5 mm per step with the unit mm, 0.5 m3/s (0.6 mm per
    // hour) with the unit m3/s, the same as the comparison reads it
    struct Case {
        const char* unit;
        double depth;
    } cases[] = {{"0", 0.5}, {"1", 0.5 * 0.06 * 60 / 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("unit ") + c.unit);
        Basin b;
        b.outputInterval = std::string("[output_interval]\n24 lines\n1 warnings\n") + c.unit + " unit\n60 shift\n";
        b.observed = "observed discharge\nYY MM DD HH Q10 Q30\n";
        for (int h = 0; h < 30; ++h)
            b.observed += "2020 01 0" + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " 0.5 1\n";
        auto m = b.MakeOk();
        Runoff r;
        r.Set(2, 2, 2);
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        m->RoutingStep(Hour(0));
        EXPECT_NEAR(m->Description(1)->StepBalance(1).inflow[0] / m->SubIntervals(), c.depth, 1e-9);
    }
}

// An observed file of hourly rows from 1 January 2020 00:00 to the given hour: 0.1 + 0.01 h at
// subbasin 10, 1 at 30; a row's text may be replaced (empty: the row left out).
std::string ObservedFile(int lastHour, const std::map<int, std::string>& rows = {}, bool halfHours = false) {
    std::string f = std::string("observed discharge\nYY MM DD HH") + (halfHours ? " mm" : "") + " Q10 Q30\n";
    for (int h = 0; h <= lastHour; ++h) {
        char line[80];
        std::snprintf(line, sizeof line, "2020 01 %02d %02d%s %.2f 1\n", 1 + h / 24, h % 24, halfHours ? " 00" : "",
                      0.1 + 0.01 * h);
        const auto it = rows.find(h);
        f += it == rows.end() ? line : it->second.empty() ? "" : it->second + "\n";
        if (halfHours) f += "2020 01 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " 30 99 99\n";
    }
    return f;
}

TEST(RoutingSteps, EachStepTakesTheObservedRowOfItsDate) {
    // a step whose row the file lacks or holds a value no gauge gives (below 0 but not the missing
    // value, above 1e6), and every step after the file's last row, keeps its routed inflow, is left
    // out of the scores and counts in one WARNING at the end; the rows of the others do not move
    struct Case {
        const char* name;
        std::string file;
        std::vector<int> routed;  // steps that keep their routed inflow
        int counted;              // steps the WARNING counts (-1: the file ends before the comparison)
        std::string warning;
    };
    const int steps = 25;
    std::string halfHoursOnly = "observed discharge\nYY MM DD HH mm Q10 Q30\n";
    for (int h = 0; h <= 40; ++h)
        halfHoursOnly += "2020 01 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " 30 0.5 1\n";
    std::vector<int> everyStep;
    for (int h = 0; h < steps; ++h) everyStep.push_back(h);
    const std::vector<Case> cases{
        {"every row", ObservedFile(40), {}, 0, ""},
        {"three rows missing", ObservedFile(40, {{3, ""}, {4, ""}, {5, ""}}), {3, 4, 5}, 3,
         "observed.dat gives no usable observed discharge for 3 steps of the run, the first on 01.01.2020 03:00"},
        {"a negative value", ObservedFile(40, {{2, "2020 01 01 02 -5 1"}}), {2}, 1, "for 1 steps of the run, the "
                                                                                    "first on 01.01.2020 02:00"},
        {"a value above 1e6", ObservedFile(40, {{6, "2020 01 01 06 1e30 1"}}), {6}, 1, "the first on 01.01.2020 06:00"},
        {"a value above 1e6 in a column compared only", ObservedFile(40, {{6, "2020 01 01 06 0.16 1e30"}}), {}, 1,
         "the first on 01.01.2020 06:00"},
        {"the missing value", ObservedFile(40, {{4, "2020 01 01 04 -9999 1"}}), {4}, 0, ""},
        {"the file ends within the run", ObservedFile(11), {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, -1,
         "for 13 steps of the run, the first on 01.01.2020 12:00"},
        {"rows between the steps are passed over", ObservedFile(40, {}, true), {}, 0, ""},
        // the first row within the start hour: no WARNING of a late beginning, so the start's step counts here
        {"rows at :30 only", halfHoursOnly, everyStep, steps, "for 25 steps of the run, the first on 01.01.2020 00:00"},
        // a row beyond its step is waited for when the row after it is later, or when it is the last
        {"a gap of a day", ObservedFile(11) + "2020 01 03 00 0.5 1\n2020 01 03 01 0.5 1\n",
         {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 13,
         "for 13 steps of the run, the first on 01.01.2020 12:00"},
        {"the last row a year ahead", ObservedFile(11) + "2021 01 01 12 0.5 1\n",
         {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 13,
         "for 13 steps of the run, the first on 01.01.2020 12:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        b.observed = c.file;
        auto m = b.MakeOk();
        Runoff r;
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        m->SetFlag(1);
        for (int h = 0; h < steps; ++h) {
            r.Set(0.4 + 0.02 * h, 0.3, 0.9);
            m->RoutingStep(Hour(h));
            const bool routed = std::find(c.routed.begin(), c.routed.end(), h) != c.routed.end();
            const double inflow = m->Description(1)->StepBalance(1).inflow[0] / m->SubIntervals();
            EXPECT_NEAR(inflow, routed ? 0.4 + 0.02 * h : 0.1 + 0.01 * h, 1e-12) << h;
        }
        if (c.counted >= 0) {
            EXPECT_EQ(m->ObservedMissingSteps(), c.counted);
            // the scores at shift 0 count the steps observed
            EXPECT_EQ(m->FitLinear()[kFitMaxShift][1].ObservedCount, steps - static_cast<double>(c.routed.size()));
        }
        m->DeleteModule();
        const std::string console = b.Console();
        if (c.warning.empty())
            EXPECT_EQ(console.find("gives no usable observed discharge"), std::string::npos) << console;
        else
            EXPECT_NE(console.find(c.warning), std::string::npos) << console;
        m.reset();
    }
}

TEST(RoutingSteps, ObservedRowsOutOfOrderEndTheRunAtTheirStep) {
    // rows read ahead for the time-shifted scores: the fault shows ten steps before its date; a row
    // dated beyond its step is judged by the row after it before the reader waits for its date
    struct Case {
        const char* name;
        std::map<int, std::string> rows;
        int step;
        std::string text;
    } cases[] = {
        {"two rows swapped", {{30, "2020 01 02 07 0.37 1"}, {31, "2020 01 02 06 0.36 1"}}, 19,
         "error comparing dates in observed.dat (line 34):\n     read: 2020.1.2, 6:0 h,\nafter the row of 2020.1.2, "
         "7:0 h (line 33): the rows of an observed-discharge file follow one another in time (a date mistyped, a row "
         "given twice or out of order)"},
        {"a row given twice", {{29, "2020 01 02 05 0.35 1\n2020 01 02 05 0.35 1"}}, 18,
         "error comparing dates in observed.dat (line 33):\n     read: 2020.1.2, 5:0 h,\nafter the row of 2020.1.2, "
         "5:0 h (line 32)"},
        {"a date mistyped a year ahead", {{12, "2021 01 01 12 0.22 1"}}, 1,
         "error comparing dates in observed.dat (line 16):\n     read: 2020.1.1, 13:0 h,\nafter the row of 2021.1.1, "
         "12:0 h (line 15): the rows of an observed-discharge file follow one another in time (a date mistyped"},
        {"a date mistyped a day ahead, the rows after it in their order", {{20, "2020 01 02 20 0.3 1"}}, 9,
         "(line 24):\n     read: 2020.1.1, 21:0 h,\nafter the row of 2020.1.2, 20:0 h (line 23)"},
        {"a date mistyped a year back", {{12, "2019 01 01 12 0.22 1"}}, 0,
         "error comparing dates in observed.dat (line 15):\n     read: 2019.1.1, 12:0 h,\nafter the row of 2020.1.1, "
         "11:0 h (line 14): the rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        b.observed = ObservedFile(40, c.rows);
        auto m = b.MakeOk();
        Runoff r;
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        int h = 0, code = 0;
        for (; h < 30 && code == 0; ++h) code = CodeOf([&] { m->RoutingStep(Hour(h)); });
        EXPECT_EQ(code, 36);
        EXPECT_EQ(h - 1, c.step);
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << b.Console();
        m.reset();
    }
}

TEST(RoutingSteps, ASpinUpRepetitionObservesFromTheStartAgain) {
    Basin b;
    b.observed = ObservedFile(40);
    auto m = b.MakeOk();
    Runoff r;
    r.Set(0.5, 0.3, 0.9);
    m->SetRunoffInput(r.rows.data());
    m->InitRouting();
    m->SetFlag(1);
    for (int repetition = 0; repetition < 2; ++repetition) {
        for (int h = 0; h < 6; ++h) {
            m->RoutingStep(Hour(h));
            EXPECT_NEAR(m->Description(1)->StepBalance(1).inflow[0] / m->SubIntervals(), 0.1 + 0.01 * h, 1e-12) << h;
        }
        // the file's name is relative to the run's working directory
        routingtest::InDirectory here(b.dir.path());
        m->RewindInflows();
    }
    EXPECT_EQ(m->ObservedMissingSteps(), 0);
    EXPECT_EQ(m->FitLinear()[kFitMaxShift][1].ObservedCount, 12);
    m.reset();
}

TEST(RoutingSteps, IrrigationLimitsAlongTheRiverNetwork) {
    // the limits of a description's outlet, and what a tributary description may take carried to the
    // subbasin below it, weighted by the withdrawal records; a record without weight below takes nothing
    for (double weight30 : {0.5, 0.0}) {
        SCOPED_TRACE("weight of 30: " + std::to_string(weight30));
        Basin b;
        b.routing = std::string(
                        "[routing_model]\n1       method\n60 time step\n1 5000 30 2\nqrouted.zon 2001\nobserved.dat\n"
                        "0       descriptors\n0 offset\nTG 20 (area = 6, factor = 1)\nOL 10 (") +
                    routingtest::kChannel + ")\nTG 30 (area = 10, factor = 1)\nOL 20 (" + routingtest::kChannel +
                    ")\nend\n";
        auto m = b.MakeOk();
        Runoff r;
        r.Set(1, 1, 1);
        std::vector<ZoneRecord> records(4);
        const double wanted[] = {0, 0.6, 0.8, 0.2}, weights[] = {0, 0.3, 0.3, weight30};
        for (int i = 1; i <= 3; ++i) {
            records[static_cast<std::size_t>(i)].sx = wanted[i] * 2;
            records[static_cast<std::size_t>(i)].RelCellSum = 2;
            records[static_cast<std::size_t>(i)].rel = weights[i];
        }
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        m->SetIrrigationTable(records.data());
        m->RoutingStep(Hour(0));
        double** limit = m->GetMaxIrrig();
        // the wanted withdrawals per subbasin (sum / divisor)
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(records[static_cast<std::size_t>(i)].sx, wanted[i], 1e-12);
        // subbasin 10 (no description): its reach's flow before the withdrawal
        EXPECT_NEAR(limit[0][1], 1, 1e-12);
        // outlet of 20: its catchment's share of its routed flow; below it, 30 gets 20's wanted water
        const ReleaseRecord& rel = *m->GetAbfrel();
        EXPECT_GT(limit[0][2], 0);
        if (weight30 > 0) {
            const double routed30 = m->Flows().routedFlow[0][3] + 10.0 / 10 * weight30 / rel.RelativeArea[3] * 0.2;
            EXPECT_NEAR(limit[0][3], rel.RelativeArea[3] / weight30 * routed30 + 0.8 * 0.3 / weight30, 1e-9);
        } else {
            EXPECT_EQ(limit[0][3], 0);
        }
        for (int i = 0; i <= 3; ++i) EXPECT_TRUE(std::isfinite(limit[0][i])) << i;
    }
}

TEST(RoutingSteps, AGaugedReachTheIrrigationDrawsFromWritesItsWaterAfterTheWithdrawal) {
    // subbasin 10, a tributary without a description of its own, runoff 1 mm and gauged (column 1):
    // the routed table and the scores take its runoff less the irrigation's withdrawal, the water
    // the observed value replaces in its channel; where the withdrawal exceeds the runoff the reach
    // gives its runoff, owes the rest and may give the irrigation nothing in the next step (the
    // withdrawal here ignores that limit: the debt grows); subbasin 20 is drawn from by 0 and keeps
    // its runoff
    struct Case {
        const char* method;
        double wanted, written;
    } cases[] = {{"2", 0.4, 0.6}, {"1", 0.4, 0.6}, {"2", 1.5, 0}, {"1", 1.5, 0}, {"2", -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("routing method ") + c.method + ", withdrawal " + std::to_string(c.wanted));
        Basin b;
        if (*c.method == '1') b.Replace("2       method", "1       method");
        auto m = b.MakeOk();
        Runoff r;
        r.Set(1, 1, 1);
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        std::vector<ZoneRecord> records(4);
        if (c.wanted >= 0) m->SetIrrigationTable(records.data());  // below 0: no irrigation
        double deviations = 0;
        for (int h = 0; h < 6; ++h) {
            for (int i = 1; i <= 3; ++i) {
                ZoneRecord& z = records[static_cast<std::size_t>(i)];
                z.sx = i == 1 ? 2 * c.wanted : 0;  // the irrigation's sums of the step: two cells
                z.RelCellSum = 2;
                z.rel = 0.3;
            }
            m->RoutingStep(Hour(h));
            EXPECT_NEAR(m->RoutedDischarge(1), c.written, 1e-12) << h;
            const double owed = (h + 1) * std::max(0.0, c.wanted - 1);
            EXPECT_NEAR(m->Flows().debt[1], owed, 1e-12) << h;
            if (c.wanted >= 0) {
                EXPECT_NEAR(m->GetMaxIrrig()[0][1], std::max(0.0, 1 - owed), 1e-12) << h;
            }
            EXPECT_NEAR(m->RoutedDischarge(2), 1, 1e-12) << h;
            const double inflow = m->Description(1)->StepBalance(1).inflow[0] / m->SubIntervals();
            EXPECT_NEAR(inflow, *c.method == '2' ? 0.01 * h : c.written, 1e-12) << h;
            if (h > 0) deviations += c.written - 0.01 * h;  // observed 0 at hour 0 counts nothing
        }
        EXPECT_NEAR(m->FitLinear()[kFitMaxShift][1].DeviationSum, deviations, 1e-9);
        // the run's end tells what the reach still owes (3 mm over its 3 km2) and the steps its
        // gauge's logarithmic scores left out (the observation of hour 0 is 0: five compared)
        m->SetFlag(1);
        m.reset();
        const bool owes = c.wanted > 1;
        EXPECT_EQ(b.Console().find("the reaches still owe 9000 m3 at the end of the run: water the irrigation or the "
                                   "soil took from them beyond what entered them in a step, which their next inflows "
                                   "give first (the state file carries it)\n  subbasin 10: 9000 m3 (3 mm per step over "
                                   "3 km2)") != std::string::npos,
                  owes)
            << b.Console();
        EXPECT_EQ(b.Console().find("the gauge of subbasin 10 leaves 5 of its 5 steps compared out of its logarithmic "
                                   "scores: their routed discharge is not above 0") != std::string::npos,
                  owes);
    }
}

TEST(RoutingSteps, TheRunsEndTellsTheAbstractionsGivenLessThanTheyAsked) {
    // a water works written in l/s (30 for 0.03 m3/s) empties the reservoir at the outlet of TG 30 in
    // the first hour and takes what flows in after; the pump after it gets nothing. The run's end
    // tells both, once, with what each asked and was given; with 0.03 m3/s nobody is told of
    struct Case {
        const char* works;
        bool told;
    } cases[] = {{"30", true}, {"0.03", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.works);
        Basin b;
        std::string rows = "water works\nYY MM DD HH Q\n";
        for (int h = 0; h < 6; ++h) rows += "2020 1 1 " + std::to_string(h) + " " + c.works + "\n";
        b.dir.write("works.dat", rows);
        b.Replace("end of the descriptions\n",
                  "AL 1 = from_file input_file = works.dat column = 1 result = works.txt (the water works)\n"
                  "AL 2 = extern pump.txt 0 0.5 0.004 m3/s (a farm's pump)\n"
                  "SP 1 file = res.txt V0 = 5000 C0 = 0 0 0 0 0 0 0 0 0\n"
                  "end of the descriptions\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 0\n");
        auto m = b.MakeOk();
        Runoff r;
        r.Set(0.1, 0.1, 0.1);
        m->SetRunoffInput(r.rows.data());
        m->InitRouting();
        m->SetFlag(1);
        for (int h = 0; h < 6; ++h) m->RoutingStep(Hour(h));
        std::string lines;
        for (int l = 1; l <= 2; ++l) {
            const routingclass::AbstractionTally t = m->Description(1)->Tally(l);
            EXPECT_EQ(t.shortSteps, c.told ? 6 : 0) << l;
            AppendFormatted(lines, "\n  abstraction %d (%s, TG 30): asked %.6g m3, given %.6g m3, less in 6 of 6 steps",
                            l, l == 1 ? "from_file" : "extern", t.asked, t.given);
        }
        if (c.told) {
            EXPECT_EQ(m->Description(1)->Tally(2).given, 0);
        }
        m.reset();
        const std::string head = "the abstractions given less than they asked over the run: asked ";
        const std::size_t at = b.Console().find(head);
        EXPECT_EQ(at != std::string::npos, c.told) << b.Console();
        if (at == std::string::npos) continue;
        EXPECT_EQ(b.Console().find(head, at + 1), std::string::npos) << "told once";
        EXPECT_NE(b.Console().find("; per abstraction" + lines + "\n", at), std::string::npos) << b.Console();
    }
}

TEST(RoutingSteps, ARecedingReachGivesTheLandNoMoreThanEntersItAndOwesTheRest) {
    // runoff 0.8^s mm in step s; the land takes in every step the whole limit the routing left it in
    // the step before: the irrigation at the tributary 10 or at the outlet 30 (its subbasin 0.4 of its
    // catchment), or the soil's river infiltration from the reach of 10. Against the same basin
    // without withdrawals: no flow falls below 0, the debt never exceeds the step's recession nor its
    // withdrawal, the limit is the flow less the debt, and the water the land took is what the reach
    // gave plus what it still owes. Then a step without withdrawals gives the debt first and writes
    // the reach's own water (a mark of the step before would hide it).
    enum Kind { kTributary, kOutlet, kInfiltration };
    for (const char* step : {"60", "1440"}) {
        for (Kind kind : {kTributary, kOutlet, kInfiltration}) {
            SCOPED_TRACE(std::string("time step ") + step + ", kind " + std::to_string(kind));
            const double dt = std::stod(step);
            Basin bd, bw;
            std::unique_ptr<abflussmodellklasse> models[2];
            Runoff r;
            std::vector<ZoneRecord> records(4);
            std::vector<RiverExchangeRecord> river(4), dryRiver(4);
            for (int w = 0; w < 2; ++w) {
                Basin& b = w ? bw : bd;
                b.Replace("2       method", "1       method");
                b.Replace("60      time step", std::string(step) + "      time step");
                models[w] = b.MakeOk();
                models[w]->SetRunoffInput(r.rows.data());
                models[w]->InitRouting();
                if (w == 0) continue;
                if (kind == kInfiltration)
                    models[w]->SetRiverflowTable(river.data());
                else
                    models[w]->SetIrrigationTable(records.data());
            }
            abflussmodellklasse& dry = *models[0];
            abflussmodellklasse& wet = *models[1];
            const int g = kind == kOutlet ? 3 : 1;
            const std::size_t gg = static_cast<std::size_t>(g);
            auto date = [&](int i) { return dt < 1440 ? Hour(i) : ModelDate{0, 0, 1 + i, 1, 2020}; };
            auto flowOf = [&](int i) { return std::pow(0.8, i); };
            double limit = 1, asked = 0, given = 0, last = 0;
            for (int i = 0; i < 8; ++i) {
                const double q = flowOf(i);
                r.Set(q, q, q);
                for (int j = 1; j <= 3; ++j) {
                    ZoneRecord& z = records[static_cast<std::size_t>(j)];
                    z.sx = j == g ? 2 * limit : 0;  // the sums of two cells
                    z.RelCellSum = 2;
                    z.rel = bw.zoneRecords[static_cast<std::size_t>(j)].rel;
                }
                // what the land took, as a depth over the reach
                double withdrawal = kind == kOutlet ? 0.4 * limit : limit;
                if (kind == kInfiltration) {
                    river[1].infiltrationSubstep = river[1].flowm3s;
                    withdrawal = teval::routing::DischargeToMm(river[1].flowm3s, 3, dt);
                }
                dry.RoutingStep(date(i));
                wet.RoutingStep(date(i));
                const double owed = wet.Flows().debt[gg];
                for (int j = 1; j <= 3; ++j) EXPECT_GE(wet.RoutedDischarge(j), 0) << i << " " << j;
                for (int k = 1; k <= wet.SubIntervals(); ++k)
                    EXPECT_GE(wet.Flows().subIntervalFlow[0][static_cast<std::size_t>(k)][gg], 0) << i;
                // the reach's own recession: the outlet's flow recedes through the channels (m3/s
                // and back cost 2e-9 of the value)
                const double now = kind == kOutlet ? dry.RoutedDischarge(g) : q;
                if (i > 0) {
                    EXPECT_LE(owed, std::max(0.0, last - now) + 1e-8) << i;
                }
                EXPECT_LE(owed, withdrawal + 1e-8) << i;
                last = now;
                asked += withdrawal;
                given += dry.RoutedDischarge(g) - wet.RoutedDischarge(g);
                const double before = kind == kOutlet ? dry.RoutedDischarge(g) : q;
                if (kind == kInfiltration) {
                    EXPECT_NEAR(river[1].flowm3s, teval::routing::MmToDischarge(std::max(0.0, q - owed), 3, dt), 1e-12);
                } else {
                    // a depth over the subbasin: the outlet's over its catchment / 0.4
                    const double perSubbasin = kind == kOutlet ? 1 / 0.4 : 1.0;
                    limit = wet.GetMaxIrrig()[0][gg];
                    EXPECT_NEAR(limit, std::max(0.0, perSubbasin * (before - owed)), 1e-9) << i;
                }
            }
            EXPECT_GT(wet.Flows().debt[gg], 0);
            EXPECT_NEAR(given + wet.Flows().debt[gg], asked, 1e-9);
            // no withdrawal in the last step: the debt goes first, the reach writes its own water
            wet.SetIrrigationTable(nullptr);
            river[1].infiltrationSubstep = 0;
            const double owed = wet.Flows().debt[gg];
            r.Set(1, 1, 1);
            dry.RoutingStep(date(8));
            wet.RoutingStep(date(8));
            EXPECT_EQ(wet.Flows().debt[gg], 0);
            EXPECT_NEAR(wet.RoutedDischarge(g), dry.RoutedDischarge(g) - owed, 1e-12);
        }
    }
}

TEST(RoutingSteps, InternalInflowsAndTheirAbstractions) {
    using routingtest::StandInAbstraction;
    struct Element {
        int description, code, mode;
    };
    struct Case {
        const char* name;
        std::vector<Element> elements;
        int code;
        const char* text;
    } cases[] = {
        {"connected", {{1, 1, 3}}, 0, ""},
        {"two abstractions", {{1, 1, 3}, {1, 1, 6}}, 300,
         "in routing description 1 for TG 20:\nInflow 1 is already connected to an internal abstraction."},
        {"same subbasin", {{2, 1, 8}}, 301,
         "Abstraction AL 1 from routing description 2 and inflow ZL 1 are both defined for the same routing-subbasin "
         "TG 30."},
        {"no abstraction", {}, 302, "in routing description 2 for TG 30:\nInternal Inflow ZL 1 has no conenction"},
        {"abstraction without inflow", {{1, 1, 3}, {1, 2, 6}}, 303,
         "in routing description 1 for TG 20:\nInternal abstraction AL 2 is not connected to any internal inflow."},
        {"external abstraction", {{1, 1, 3}, {1, 2, 1}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin b;
        b.routing = std::string(
                        "[routing_model]\n1       method\n60 time step\n1 5000 30 2\nqrouted.zon 2001\nobserved.dat\n"
                        "0       descriptors\n0 offset\nTG 20 (area = 6, factor = 1)\nOL 10 (") +
                    routingtest::kChannel + ")\nTG 30 (area = 10, factor = 1)\nOL 20 (" + routingtest::kChannel +
                    ")\nZL 1 inflow = intern (" + routingtest::kChannel + ")\nend\n";
        auto m = b.MakeOk();
        std::vector<StandInAbstraction*> added;
        for (const Element& e : c.elements) {
            auto a = std::make_unique<StandInAbstraction>();
            a->code = e.code;
            a->mode = e.mode;
            added.push_back(a.get());
            m->Description(e.description)->AddAbstraction(std::move(a));
        }
        Runoff r;
        m->SetRunoffInput(r.rows.data());
        EXPECT_EQ(CodeOf([&] { m->InitRouting(); }), c.code);
        if (c.code != 0) {
            EXPECT_NE(b.Console().find(std::string("\n ---> Error in connecting internal abstractions with "
                                                   "internal inflows:\n") +
                                       c.text),
                      std::string::npos)
                << b.Console();
        } else {
            // the inflow's description: its subbasin, its first tributary's flow index, its areas
            EXPECT_EQ(added[0]->connection, (std::vector<double>{3, 2, 10, 1, 10}));
        }
        m.reset();
    }
}

TEST(RoutingSteps, DecayFactorsHalveOverTheHalfLife) {
    // tracer 1 decays with a half-life of 10 days; steps of 60 and 1440 minutes, 4 sub-intervals
    for (const char* step : {"60", "1440"}) {
        Basin b;
        b.SetTracers(2);
        b.Replace("60      time step", std::string(step) + "      time step");
        auto m = b.MakeOk();
        const double days = std::atof(step) / 1440;
        EXPECT_NEAR(m->StepDecay()[1], std::pow(2.0, -days / 10), 1e-9) << step;
        EXPECT_NEAR(m->SubIntervalDecay()[1], std::pow(2.0, -days / 4 / 10), 1e-9) << step;
        EXPECT_EQ(m->StepDecay()[2], 1) << "a tracer that does not decay";
        m.reset();
    }
}

TEST(RoutingSteps, NoRunoffEndsWith43) {
    Basin b;
    auto m = b.MakeOk();
    EXPECT_EQ(CodeOf([&] { m->SetRunoffInput(nullptr); }), 43);
    EXPECT_NE(b.Console().find("No valid discharges for discharge routing!\nYou have to run the model "
                               "including at least precipitation interpolation and soil model\nif discharges are "
                               "wished."),
              std::string::npos);
    m.reset();
}

// ---- routing-only mode --------------------------------------------------------------------------

// "[unsatzon_model]" with the runoff table's name on its line 21.
std::string SoilSection(const std::string& table) {
    std::string s = "[unsatzon_model]\n";
    for (int line = 1; line <= 20; ++line) s += std::to_string(line) + "  a line of the soil section\n";
    return s + table + " 4001   name of the Qgstatfiles\n\n";
}

// A runoff table as the soil writes it, hourly from the given hour of 1 January 2020: subbasin 10
// jumps from 0 to 1 at row n0.
std::string RunoffTable(int firstHour, int rows, int n0, int columns = 4) {
    std::string t = "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average\n"
                    "unsatzon_model_submodel:total runoff [mm per zone]\n--\t--\t--\t--\t0.3\t0.3\t0.4\t1.0\n";
    for (int r = 0; r < rows; ++r) {
        const int h = firstHour + r;
        char line[120];
        std::snprintf(line, sizeof line, "2020\t 1\t%2d\t%2d", 1 + h / 24, h % 24);
        t += line;
        const double v = r >= n0 ? 1 : 0;
        for (int c = 0; c < columns; ++c) t += c == 0 ? "\t" + std::to_string(v) : std::string("\t0");
        t += "\n";
    }
    return t;
}

// The table with row r (0 = the first below the head) replaced.
std::string WithRow(const std::string& table, int r, const std::string& row) {
    std::size_t at = 0;
    for (int line = 0; line < 3 + r; ++line) at = table.find('\n', at) + 1;
    return table.substr(0, at) + row + table.substr(table.find('\n', at));
}

struct RoutingOnly : Basin {
    RoutingOnly() {
        s.RoutingOnly = true;
        lake = SoilSection("qg.zon");
        // one table row: a fixed delay; both storages 2 h
        routing = std::string(
            "[routing_model]\n1       method\n60      time step\n100 100 30 1\nqrouted.zon 2001\nobserved.dat\n"
            "0       descriptors\n0 offset\nTG 30 (area = 7, factor = 1)\n"
            "OL 10 (k = 2 kf = 2 b = 10 bf = 40 d = 1.5 m = 30 mf = 15 s = 0.002 l = 20000 a = 3)\nend\n");
    }
};

TEST(RoutingOnlyMode, RoutesTheRunoffTableWithItsLagAndStorage) {
    RoutingOnly b;
    const int rows = 30, n0 = 4;
    b.dir.write("output/qg.zon", RunoffTable(0, rows, n0));
    auto m = b.MakeOk();
    m->SetRunoffInput(nullptr);
    m->InitRouting();
    const routingclass& d = *m->Description(1);
    const int delay = d.GetChannel(1).table.delay[1];
    ASSERT_GE(delay, 2) << "a visible lag";
    const double share = d.GetChannel(1).areaShare;  // 0.3 of 0.7
    EXPECT_NEAR(share, 0.3 / 0.7, 1e-12);
    int steps = 0;
    for (bool end = false; !end; ++steps) {
        const ModelDate date = m->GetRoutingModeTime();
        EXPECT_EQ(date.hour, steps % 24);
        m->RoutingStep(date);
        const int k = steps - n0 - delay + 1;
        const double expected = k >= 1 ? share * (1 - std::exp(-k / 2.0)) : 0.0;
        EXPECT_NEAR(m->Flows().routedFlow[0][3], expected, 1e-12) << "step " << steps;
        end = m->RoutingModeEndReached();
        m->ReadRoutingModeRow();
    }
    EXPECT_EQ(steps, rows);
    // the progress lines of the last day name it
    EXPECT_EQ(m->ProgressSuffix(), "routing only for day 2020-01-02");
    EXPECT_NE(b.Console().find("looking for starting date in " + b.dir.path() + "/output/qg.zon"),
              std::string::npos);
    m.reset();
}

TEST(RoutingOnlyMode, EndsAtTheModelEndDate) {
    RoutingOnly b;
    b.s.End = ModelDate{0, 5, 1, 1, 2020};
    b.dir.write("output/qg.zon", RunoffTable(0, 30, 4));
    auto m = b.MakeOk();
    m->SetRunoffInput(nullptr);
    m->InitRouting();
    int steps = 0;
    for (bool end = false; !end; ++steps) {
        m->RoutingStep(m->GetRoutingModeTime());
        end = m->RoutingModeEndReached();
        m->ReadRoutingModeRow();
    }
    EXPECT_EQ(steps, 6);
    m.reset();
}

TEST(RoutingOnlyMode, RefusesTablesItCannotRoute) {
    struct Case {
        const char* name;
        std::string table;  // empty: no file
        bool removeControlFile;
        int code;
        std::string text;
    } cases[] = {
        {"no table", "", false, 1400,
         "error opening %/output/qg.zon\nseparate routing with -mode:routing can only be done with valid input "
         "data as result of a former model run (total runoff for each subbasin)!"},
        {"n columns", RunoffTable(0, 5, 1, 3), false, 1410,
         "error: number of expected columns in %/output/qg.zon doesn't match the number of subbasins defined in "
         "the control file!"},
        {"no start date", RunoffTable(1, 5, 1), false, 1420,
         "error looking for start date 2020-01-01 00:00 (run into error at actual position: 2020-01-01 05:00) "
         "in %/output/qg.zon"},
        {"control file gone", RunoffTable(0, 5, 1), true, 28, "error opening %/run.ctl.intern (in initialize routingmode)"},
        {"a word in the table", WithRow(RunoffTable(0, 5, 1), 3, "2020\t 1\t 1\t 3\tx\t0\t0\t0"), false, 1400,
         "error opening %/output/qg.zon: line 7 cannot be read (a date or value that is no number)\nseparate routing"},
        {"a negative runoff at the start", WithRow(RunoffTable(0, 5, 1), 0, "2020\t 1\t 1\t 0\t-1\t0\t0\t0"), false,
         1400, "%/output/qg.zon: line 4 holds -1 as the runoff of subbasin 10 (value column 1): a runoff is not negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingOnly b;
        if (!c.table.empty()) b.dir.write("output/qg.zon", c.table);
        auto m = b.MakeOk();
        if (c.removeControlFile) std::remove(b.dir.file("run.ctl.intern").c_str());
        EXPECT_EQ(CodeOf([&] { m->SetRunoffInput(nullptr); }), c.code);
        std::string text = c.text;
        text.replace(text.find('%'), 1, b.dir.path());
        EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
        m.reset();
    }
}

// A row that holds no runoff of a subbasin is no runoff to route, and a row that is not the step after
// the row before would give the run a date no other input has: either ends the run at its step.
TEST(RoutingOnlyMode, RowsWithoutRunoffEndTheRunAtTheirStep) {
    struct Case {
        const char* name;
        int row;
        std::string line;
        int code;
        std::string text;  // % stands for the table's path
    } cases[] = {
        {"a negative runoff", 3, "2020\t 1\t 1\t 3\t-100\t0\t0\t0", 1400,
         "%: line 7 holds -100 as the runoff of subbasin 10 (value column 1): a runoff is not negative"},
        {"a missing value", 2, "2020\t 1\t 1\t 2\t0\t-9999\t0\t0", 1400,
         "%: line 6 holds -9999 as the runoff of subbasin 20 (value column 2): the value is missing (-9999, or a line "
         "with fewer values than columns)"},
        {"a short line", 4, "2020\t 1\t 1\t 4", 1400, "%: line 8 holds -9999 as the runoff of subbasin 10"},
        {"a runoff above 1e9 mm", 3, "2020\t 1\t 1\t 3\t0\t0\t2e9\t0", 1400,
         "%: line 7 holds 2e+09 as the runoff of subbasin 30 (value column 3): a runoff above 1e9 mm per step is no "
         "runoff of a subbasin"},
        {"a row given twice", 3, "2020\t 1\t 1\t 2\t0\t0\t0\t0", 36,
         "error comparing dates in % (line 7):\n     read: 2020.1.1, 2:0 h,\nafter the row of 2020.1.1, 2:0 h: the "
         "rows of the runoff table follow one another at the time step of 60 minutes (a row missing, given twice or "
         "out of order)"},
        {"a row missing", 2, "2020\t 1\t 1\t 3\t0\t0\t0\t0", 36,
         "error comparing dates in % (line 6):\n     read: 2020.1.1, 3:0 h,\nafter the row of 2020.1.1, 1:0 h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingOnly b;
        b.dir.write("output/qg.zon", WithRow(RunoffTable(0, 6, 1), c.row, c.line));
        auto m = b.MakeOk();
        m->SetRunoffInput(nullptr);
        m->InitRouting();
        int steps = 0, code = 0;
        for (bool end = false; !end && code == 0; ++steps)
            code = CodeOf([&] {
                m->RoutingStep(m->GetRoutingModeTime());
                end = m->RoutingModeEndReached();
                m->ReadRoutingModeRow();
            });
        EXPECT_EQ(code, c.code);
        // the row is read at the end of the step before its own
        EXPECT_EQ(steps, c.row);
        std::string text = c.text;
        text.replace(text.find('%'), 1, b.dir.path() + "/output/qg.zon");
        EXPECT_NE(b.Console().find(text), std::string::npos) << b.Console();
        m.reset();
    }
    // a row behind the end date is not routed and cannot end the run
    RoutingOnly b;
    b.s.End = ModelDate{0, 2, 1, 1, 2020};
    b.dir.write("output/qg.zon", WithRow(RunoffTable(0, 6, 1), 3, "2020\t 1\t 1\t 3\t-100\t0\t0\t0"));
    auto m = b.MakeOk();
    m->SetRunoffInput(nullptr);
    m->InitRouting();
    for (bool end = false; !end;) {
        m->RoutingStep(m->GetRoutingModeTime());
        end = m->RoutingModeEndReached();
        EXPECT_EQ(CodeOf([&] { m->ReadRoutingModeRow(); }), 0);
    }
    m.reset();
}

}  // namespace
