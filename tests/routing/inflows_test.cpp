// Inflow files of routing descriptions ("ZL ... = extern"): the record of the start date found from the
// start row on, the water and tracers of each step from their columns into the inflow's slot, and the
// files that end the run (36-39).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"

using routingtest::Basin;
using routingtest::CodeOf;

namespace {

ModelDate Hour(int h) { return ModelDate{0, h, 1, 1, 1995}; }

// TG 30 with its tributaries 10 and 20 and inflow 1 on a channel of 100 km2; two tracers.
struct InflowBasin {
    Basin b;
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(3, std::vector<double>(4, 0.0));
    std::vector<double*> rows;
    explicit InflowBasin(const std::string& entry, const std::string& file) {
        b.start = ModelDate{0, 0, 1, 1, 1995};
        b.s.End = ModelDate{0, 23, 2, 1, 1995};
        b.SetTracers(2);
        b.routing = std::string("[routing_model]\n1       method\n60      time step\n1 5000 30 2\n"
                                "qrouted.zon 2001\nobserved.dat\n0       descriptors\n0       offset\n"
                                "TG 30 (area = 10, factor = 1)\nOL 10 (") +
                    routingtest::kChannel + ")\nOL 20 (" + routingtest::kChannel + ")\nZL 1 inflow = " + entry +
                    " (k = 0.5 kf = 2 b = 10 bf = 40 d = 1.5 m = 30 mf = 15 s = 0.002 l = 5000 a = 100)\nend\n";
        b.dir.write("inflow.dat", file);
        for (auto& r : q) rows.push_back(r.data());
    }
    // the inflow's slot: 3 subbasins + code 1
    static constexpr int kSlot = 4;
};

// header, then rows of 1994-12-31 23 h and 1995-01-01 0..3 h with two-digit years and no minute column;
// value columns: a column before the inflow's, the water, two tracers
const char* kFile =
    "inflow of the test\n"
    "YY MM DD HH other Q C1 C2\n"
    "94 12 31 23 7 9 9 9\n"
    "95 01 01 00 7 1 0.5 0.25\n"
    "95 01 01 01 7 -9999 -9998 3\n"
    "95 01 01 02 7 2 0.75 -9998.5\n"
    "95 01 01 03 7 0.5 1 1\n";

}  // namespace

TEST(InflowFiles, StepsReadTheirRowsFromTheInflowsColumns) {
    // the start row lies before the start date's row: the search goes on to the date
    for (const char* start : {"3", "4", "1"}) {
        SCOPED_TRACE(std::string("start row ") + start);
        InflowBasin ib(std::string("extern inflow.dat ") + start + " 6", kFile);
        auto m = ib.b.MakeOk();
        const routingclass& d = *m->Description(1);
        // the start row's values, before the run
        EXPECT_EQ(d.InflowMode(1), kInflowExtern);
        EXPECT_EQ(d.InflowValue(0, 1), 1);
        EXPECT_EQ(d.InflowValue(2, 1), 0.25);
        m->SetRunoffInput(ib.rows.data());
        m->InitRouting();
        const auto& rf = m->Flows().routedFlow;
        // 1 m3/s over 100 km2 in 60 min: 0.036 mm
        EXPECT_NEAR(rf[0][InflowBasin::kSlot], 0.036, 1e-15);
        const double water[] = {0.036, 0, 0.072, 0.018};
        const double c1[] = {0.5, 0, 0.75, 1};
        const double c2[] = {0.25, 3, 0, 1};
        for (int h = 0; h < 4; ++h) {
            SCOPED_TRACE(h);
            m->RoutingStep(Hour(h));
            EXPECT_NEAR(rf[0][InflowBasin::kSlot], water[h], 1e-15);
            EXPECT_EQ(rf[1][InflowBasin::kSlot], c1[h]);
            EXPECT_EQ(rf[2][InflowBasin::kSlot], c2[h]);
            // every sub-interval sees the step's inflow
            EXPECT_EQ(m->Flows().subIntervalFlow[0][2][InflowBasin::kSlot], rf[0][InflowBasin::kSlot]);
        }
        // the file has no row for 4 h
        EXPECT_EQ(CodeOf([&] { m->RoutingStep(Hour(4)); }), 39);
        EXPECT_NE(ib.b.Console().find("error reading from inflow.dat (or from its buffer) for inflow 1\nreached end of "
                                      "file!"),
                  std::string::npos);
        m.reset();
    }
}

TEST(InflowFiles, ASpinUpRepetitionReadsTheFilesFromTheStartAgain) {
    // the repetition starts the period again: the file's rows of the period once more, from the start
    // row's search, not the end of the file (39)
    InflowBasin ib("extern inflow.dat 3 6", kFile);
    auto m = ib.b.MakeOk();
    m->SetRunoffInput(ib.rows.data());
    m->InitRouting();
    const auto& rf = m->Flows().routedFlow;
    const double water[] = {0.036, 0, 0.072, 0.018};
    for (int pass = 0; pass < 2; ++pass) {
        for (int h = 0; h < 4; ++h) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", " << h << " h");
            ASSERT_EQ(CodeOf([&] { m->RoutingStep(Hour(h)); }), 0) << ib.b.Console();
            EXPECT_NEAR(rf[0][InflowBasin::kSlot], water[h], 1e-15);
        }
        // the files' names are relative to the run's directory, as at the set-up
        routingtest::InDirectory here(ib.b.dir.path());
        m->RewindInflows();
    }
    m.reset();
}

TEST(InflowFiles, MinuteColumnAndFirstValueColumn) {
    // with a minute column; columns 1..5 all read the first value column (after the date columns)
    for (const char* column : {"5", "2"}) {
        SCOPED_TRACE(column);
        InflowBasin ib(std::string("extern inflow.dat 3 ") + column,
                       "x\nYY MM DD HH mm Q C1 C2\n1995 1 1 0 0 4 1 2\n1995 1 1 1 0 5 3 4\n");
        auto m = ib.b.MakeOk();
        m->SetRunoffInput(ib.rows.data());
        m->InitRouting();
        m->RoutingStep(Hour(0));
        m->RoutingStep(Hour(1));
        EXPECT_NEAR(m->Flows().routedFlow[0][InflowBasin::kSlot], 5 * 0.036, 1e-15);
        EXPECT_EQ(m->Flows().routedFlow[2][InflowBasin::kSlot], 4);
        m.reset();
    }
}

TEST(InflowFiles, FilesThatEndTheRun) {
    struct Case {
        const char* name;
        std::string entry, file;
        int setUpCode;
        int stepCode;  // of the steps 0..2 when the set-up passes
        std::string text;
    } cases[] = {
        {"no file", "extern missing.dat 3 6", "", 37, 0, "error opening missing.dat for inflow 1"},
        {"start row behind the start date", "extern inflow.dat 5 6", kFile, 38, 0,
         "starting date 1.1.1995, 0:0 h in inflow.dat not found (search started at row 5)"},
        {"start row behind the end", "extern inflow.dat 40 6", kFile, 38, 0,
         "error searching in inflow.dat for row 40\nactual reached row: 7"},
        {"too few value columns", "extern inflow.dat 3 7", kFile, 38, 0,
         "there is not the required number of columns in inflow.dat for reading ZL[1] and the follwoing 2 tracer "
         "values starting from column 7"},
        // a negative discharge takes water no channel holds; -9998 and below stay missing
        {"a negative inflow in a step", "extern inflow.dat 3 6",
         "x\nYY MM DD HH other Q C1 C2\n95 1 1 0 0 1 1 1\n95 1 1 1 0 -0.5 1 1\n", 0, 38,
         "the inflow -0.5 m3/s on line 4 of inflow.dat for inflow 1 is negative"},
        {"a negative inflow at the start", "extern inflow.dat 3 6",
         "x\nYY MM DD HH other Q C1 C2\n95 1 1 0 0 -5 1 1\n", 38, 0, "the inflow -5 m3/s on line 3 of inflow.dat"},
        // 1e9 m3/s would put 1.5e7 mm on the outlet in one step
        {"an inflow above 1e9 m3/s in a step", "extern inflow.dat 3 6",
         "x\nYY MM DD HH other Q C1 C2\n95 1 1 0 0 1 1 1\n95 1 1 1 0 2e9 1 1\n", 0, 38,
         "the inflow 2e+09 m3/s on line 4 of inflow.dat for inflow 1 is not finite or above 1e9 m3/s: no river brings "
         "such an inflow"},
        {"an inflow above 1e9 m3/s at the start", "extern inflow.dat 3 6",
         "x\nYY MM DD HH other Q C1 C2\n95 1 1 0 0 1e30 1 1\n", 38, 0, "the inflow 1e+30 m3/s on line 3 of inflow.dat"},
        // the line of the word, not the start row or the end of the file
        {"a word in the file", "extern inflow.dat 3 6",
         "x\nYY MM DD HH other Q C1 C2\n95 1 1 0 0 1 1 1\n95 1 1 1 0 1 1 1\n95 1 1 2 0 one 1 1\n", 38, 0,
         "error reading inflow.dat for inflow 1: line 5 of inflow.dat cannot be read (a date or value that is no "
         "number)"},
        {"a gap in the dates", "extern inflow.dat 3 6",
         "x\nYY MM DD HH other Q C1 C2\n95 1 1 0 0 1 1 1\n95 1 1 1 0 1 1 1\n95 1 1 3 0 1 1 1\n", 0, 36,
         "error comparing dates in inflow.dat:\n     read: 1995.1.1, 3:0 h,\nshould be: 1995.1.1, 2:0 h.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InflowBasin ib(c.entry, c.file);
        if (c.file.empty()) ib.b.dir.write("inflow.dat", kFile);
        int status = -1;
        auto m = ib.b.Make(status);
        EXPECT_EQ(status, c.setUpCode) << ib.b.Console();
        if (status == 0) {
            m->SetRunoffInput(ib.rows.data());
            m->InitRouting();
            int code = 0;
            for (int h = 0; h <= 2 && code == 0; ++h) code = CodeOf([&] { m->RoutingStep(Hour(h)); });
            EXPECT_EQ(code, c.stepCode);
        }
        EXPECT_NE(ib.b.Console().find(c.text), std::string::npos) << ib.b.Console();
        m.reset();
    }
}
