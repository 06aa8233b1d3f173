// The set-up of surface routing: its section and failures, the sub-step limits, the grids it
// registers and the plan curvature of the terrain.
#include <gtest/gtest.h>

#include <cmath>

#include "lateral/surfrout_physics.h"
#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

// Builds a small basin and a section of the control file for each case, changes something in them,
// constructs the surface routing model and checks what comes out: status, console text,
// diagnostics, limits or registered grids. Most tests loop over a table of cases whose change is
// applied before the model is constructed, because the constructor reads the section and looks up
// the grids. A test that expects success uses MakeOk; one that expects a failure or a switched-off
// model uses Make and judges the status itself. The terrain tests at the end check the plan
// curvature, first as a bare function on nine elevations and then as the grid the set-up fills.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Each case breaks one thing in a basin and section that would otherwise pass, so the status and
// the message can only come from that change. A new case needs a code other than 0, since all of
// these end the set-up.
TEST(SurfaceRoutingSetUp, FailuresEndTheSetUpWithTheirCode) {
    struct Case {
        const char* what;
        int code;
        const char* message;
        // Gets the basin and the section before the model exists: registry entries, grid values
        // and section texts can still be changed here and are then met by the constructor as if
        // they had been read that way.
        std::function<void(Basin&, Section&)> change;
    };
    const std::vector<Case> cases = {
        {"method 7", 10, "section [SurfaceRoutingModel], line 6 of ", [](Basin&, Section& s) { s.method = 7; }},
        {"method 0", 10, "flowpath method = 0 is outside its range 1 to 6", [](Basin&, Section& s) { s.method = 0; }},
        {"no minimum sub-step", 10, "shortest inner step = 0 s is outside its range (0, inf) s",
         [](Basin&, Section& s) { s.minStep = "0"; }},
        {"a negative maximum", 10, "longest inner step = -30 s is outside its range (0, inf) s",
         [](Basin&, Section& s) { s.maxStep = "-30"; }},
        {"glaciers", 2, "Surface routing module cannot be used when glacier model is active",
         [](Basin& b, Section&) { b.Add("GlacierCodes", 1); }},
        // the static glaciers' outflow would stay in the soil's total runoff, which this model replaces
        {"static glaciers", 2, "Surface routing module cannot be used when glacier model is active",
         [](Basin& b, Section&) { b.Add("ice_firn", 1); }},
        {"no surface storage", 33, "SurfStorSiltingUp not found in memory",
         [](Basin& b, Section&) { b.registry[6].Name = "SomethingElse"; }},
        {"a cell without land use", 10, "no land use for surface routing at row 2, column 3",
         [](Basin& b, Section&) { b.At("landuse1", 2, 3) = -9999; }},
        {"a land use outside the table", 10, "no land use for surface routing at row 1, column 1",
         [](Basin& b, Section&) { b.At("landuse1", 1, 1) = 7; }},
        {"an unreadable maximum", 17, "section [SurfaceRoutingModel], line 20 of ",
         [](Basin&, Section& s) { s.maxStep = "x"; }},
        {"a concentration factor below 0", 17, "concentration factor = -1 is outside its range [0, inf)",
         [](Basin&, Section& s) { s.concentration = "-1"; }},
        {"a velocity tolerance below 0", 17, "tolerance of the level or velocity iteration = -1 m or m/s",
         [](Basin&, Section& s) { s.velocityError = "-1"; }},
        {"the storage statistics' code with text glued to it", 17,
         "section [SurfaceRoutingModel], line 24 of ",
         [](Basin&, Section& s) { s.storageLine = "storage.txt 20x"; }},
        {"a fractional storage statistics' code", 17,
         "statistic code: \"1001.5\" is not read: it is not a whole number",
         [](Basin&, Section& s) { s.storageLine = "storage.txt 1001.5"; }},
        {"a fractional iteration limit", 17,
         "iteration limit of the level or velocity iteration: \"0.5\" is not read: it is not a whole number",
         [](Basin&, Section& s) { s.velocitySteps = "0.5"; }},
        // a negative depth would make a river cell a land cell without a word
        {"a river bed below 0", 17,
         "section [SurfaceRoutingModel], grid \"river_depth\" (river_depth.asc) at row 2, column 2: river_depth = -1 m "
         "is outside its range [0, inf) m: it must not be below 0; 1 cell of the basin",
         [](Basin& b, Section&) { b.At("river_depth", 2, 2) = -1; }},
        {"a full registry", 12, "no free grid anymore, allowed number of grids is 1000!",
         [](Basin& b, Section&) {
             // Occupies each entry from the first free one up to kRegistryFull, so the model's
             // search for an entry of its own finds none and ends with code 12.
             for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; ++i) {
                 b.registry[i].Name = "filler" + std::to_string(i);
                 b.registry[i].FileName = "filler";
                 // The fillers all point to the basin's zone grid; they only have to look
                 // occupied, so no grid is made for them.
                 b.registry[i].Grid = b.Grid("zones");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(3, 4);
        Section s;
        c.change(b, s);
        // Starts at -1, which is no expected code: a constructor that left the status untouched
        // would fail the comparison, and the tracer set-up below would not run.
        int status = -1;
        auto m = b.Make(s, status);
        // the grids the model takes as they are are judged with its tracers, the set-up's last part
        if (status == 0) m->InitTracerStatistics(status, b.s.TracerCount, b.s.TracerTable, b.s.Links, b.s.LinkCount);
        EXPECT_EQ(status, c.code);
        // The case holds only a part of the message, so paths and surrounding text may differ; the
        // whole console text is shown when the part is not found.
        EXPECT_TRUE(Has(b.Console(), c.message)) << b.Console();
        // The diagnostics stream stays at level 0 after each of these failures. They are reported
        // by the status and the console text checked above.
        EXPECT_EQ(b.stream.ds->Level(), 0);
    }
}

// Switched off is not a failure: the status is 0 and an object exists, so callers can go on
// calling it. The test goes through those calls on a model with method 0 and expects neither grids
// nor trouble.
TEST(SurfaceRoutingSetUp, SwitchedOffWithoutSectionUnitsOrRoutingOnly) {
    struct Case {
        const char* what;
        std::function<void(Basin&, Section&)> change;
        // Whether the module's line with its compile time is on the console. It is expected for
        // the response units only; the other three cases switch the model off without it.
        bool banner;
    };
    const std::vector<Case> cases = {
        {"no section", [](Basin&, Section& s) { s.flow = -1; }, false},
        {"method 0", [](Basin&, Section& s) { s.flow = 0; }, false},
        {"routing only", [](Basin& b, Section&) { b.s.RoutingOnly = true; }, false},
        {"response units", [](Basin& b, Section&) { b.s.HruSwitch = 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(3, 4);
        Section s;
        c.change(b, s);
        int status = -1;
        std::unique_ptr<surfaceroutingclass> m;
        // A flow of -1 is this test's own mark for a missing section. The control file is then
        // written with a [general] block alone and the model is constructed from it directly, with
        // one sub-step as the last argument.
        if (s.flow < 0) {
            b.s.ControlFile = b.dir.write("run.ctl.intern", "[general]\n1\n");
            m = std::make_unique<surfaceroutingclass>(status, b.s, 1);
        } else {
            m = b.Make(s, status);
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(m->GetMethod(), 0);
        EXPECT_EQ(m->GetQg(), nullptr);
        // A null pointer is accepted here and answered with 0, since a switched-off model has no
        // use for the baseflow grid's contents.
        EXPECT_EQ(m->SetQBb(nullptr), 0);
        EXPECT_EQ(b.Grid("SurfaceRoutingHead"), nullptr);
        // Compared with a bool and not just required, so that a banner in one of the three silent
        // cases fails as well.
        EXPECT_EQ(Has(b.Console(), "file surfrout, compiled at "), c.banner);
        int tracerStatus = -1;
        // The tracer set-up must also succeed with no tracers and a null table; starting from -1
        // shows that it really sets the status.
        m->InitTracerStatistics(tracerStatus, 0, nullptr, b.s.Links, b.s.LinkCount);
        EXPECT_EQ(tracerStatus, 0);
        // The calls of a whole step in their usual order. Nothing is compared afterwards: the test
        // is passed when they return on a model that holds no grids.
        m->StartStep(0, 0, 1, 1, 2020);
        m->Substep(0, 0, 1, 1, 2020);
        m->FinishStep(0, 0, 1, 1, 2020);
        m->Finalize(false);
    }
}

// The sub-step is the time step in seconds divided by subSteps. A limit becomes the sub-step
// divided by the whole number of times the limit fits into it, at least once, so a limit that does
// not divide evenly grows unless it is longer than the sub-step. With 1800 s and 690 s the
// quotient is 2.6, taken as 2, which gives 900 s; with 60 s and 100 s it is 0.6, taken as 1, which
// gives 60 s.
TEST(SurfaceRoutingSetUp, SubstepLimitsBecomeWholeFractionsOfTheSubstep) {
    struct Case {
        int minutes, subSteps;
        const char *minimum, *maximum;
        double wantMin, wantMax;
        // Set when the longest limit (info) or the shortest limit (warning) is changed by the
        // rounding; both stay false when the limits divide the sub-step evenly, as 10 s and 300 s
        // do with 900 s.
        bool info, warning;
        bool above;  // the WARNING of a shortest step above the longest
    };
    // In the case of 300 s and 100 s both limits divide 900 s, so neither is changed. The wrong
    // order is reported, but the values are kept as given and are not swapped.
    const std::vector<Case> cases = {
        // 900 s: 400 s fits twice (450 s), 7 s 128 times (7.03125 s)
        {60, 4, "7", "400", 7.03125, 450, true, true, false},
        {60, 4, "10", "300", 10, 300, false, false, false},
        // longer than the sub-step: the sub-step itself
        {1, 1, "100", "120", 60, 60, true, true, false},
        {60, 4, "300", "100", 300, 100, false, false, true},
        // both become 900 s of the half hour
        {30, 1, "700", "690", 900, 900, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " min, " + c.minimum + " / " + c.maximum);
        Basin b(2, 2);
        b.subSteps = c.subSteps;
        Section s;
        s.minutes = c.minutes;
        s.minStep = c.minimum;
        s.maxStep = c.maximum;
        auto m = b.MakeOk(s);
        ASSERT_TRUE(m);
        // The settings hold the limits after the rounding, not the texts of the section.
        EXPECT_DOUBLE_EQ(m->GetSettings().minSubstep, c.wantMin);
        EXPECT_DOUBLE_EQ(m->GetSettings().maxSubstep, c.wantMax);
        EXPECT_EQ(Has(b.Console(), "longest allowed subtimestep changed from "), c.info);
        EXPECT_EQ(Has(b.Console(), "shortest allowed subtimestep changed from "), c.warning);
        EXPECT_EQ(Has(b.Console(), "is above the longest"), c.above);
        // The complete sentence is checked only here, with both limits in it, so that the user can
        // see which two values are in conflict.
        if (c.above) {
            EXPECT_TRUE(Has(b.Console(), "SurfaceRoutingModel: the shortest allowed subtimestep (300 s) is above the "
                                         "longest (100 s); the shortest must lie between 0 and the longest"))
                << b.Console();
        }
        // Only the first case has both a changed limit and a time step of 60 min, so the texts
        // with 400 to 450 and 7 to 7.03125 belong to it alone. Another case of 60 min with a
        // change would need its own texts.
        if (c.info && c.minutes == 60) {
            EXPECT_TRUE(Has(b.Console(), "longest allowed subtimestep changed from 400 to 450. Must be integer "
                                         "fraction of time step in seconds."));
            EXPECT_TRUE(Has(b.Console(), "shortest allowed subtimestep changed from 7 to 7.03125. Must be integer "
                                         "fraction of time step in seconds."));
            // The model is destroyed before the stream is closed and its file read. In the file,
            // the change of the longest limit has level 3 and that of the shortest level 2, which
            // is the level of a WARNING.
            m.reset();
            const std::string xml = b.stream.CloseAndRead();
            EXPECT_TRUE(Has(xml, "level=\"3\" description= \"longest allowed subtimestep")) << xml;
            EXPECT_TRUE(Has(xml, "level=\"2\" description= \"shortest allowed subtimestep")) << xml;
        }
    }
}

// The set-up estimates a step: every cell takes at least the sub-step over the longest inner step's
// inner steps, each with up to the limit of its iterations; above 10 s one WARNING names what makes it.
TEST(SurfaceRoutingSetUp, AStepEstimatedAboveTenSecondsIsWarnedNamingWhatMakesIt) {
    // Head, estimated seconds and cells are joined to the start of the warning, so a case writes
    // out only the number and what follows the section's name.
    const std::string head = "a step of SurfaceRoutingModel may take about ";
    // The 10000 cells are those of the 100 by 100 basin made in the loop below; the two must be
    // changed together.
    const std::string cells = " s at this grid's 10000 cells with 1 thread: [SurfaceRoutingModel] ";
    // The surface-routing keys of a land use with stems. Being nonconserving with a stem diameter
    // and distances, it makes the velocity passes of method 1 iterate the wake length too.
    const std::string stems = "SR_cultivation = nonconserving; SR_K_ST = 12; SR_StemDiameter = .003 .003; "
                              "SR_CropDistX = 0.05; SR_CropDistY = 0.05; SR_C_WR = 1.2;";
    // The cases come in pairs on both sides of 10 s. The first: 3600 s / 1.25 s = 2880 inner
    // steps, times 10000 cells, times 0.38 us, is 10.9 s, shown as 11; with 1.44 s it is 2500
    // inner steps and 9.5 s, so no warning. The sub-step case has four sub-steps of 900 s with
    // 2250 inner steps each, 9000 in all and 34 s. The costs per inner step are part of these
    // expectations: changing them in the estimate moves the cases across the bound.
    struct Case {
        const char* name;
        // The limits and iteration numbers are kept as texts because they are handed to the
        // section, which is written and read as text.
        int method, subSteps;
        const char *minimum, *maximum, *velocitySteps, *wakeSteps;
        std::string landuse;  // its surface-routing keys; empty: the basin's
        std::string warning;  // empty: none
    } cases[] = {
        // method 6, 0.38 us a cell's inner step of 50 sweeps: 2880 inner steps pass 10 s, 2500 do not
        {"inner steps past the bound", 6, 1, "1", "1.25", "50", "10", "",
         head + "11" + cells + "maximum sub time step = 1.25 s makes at least 2880 inner steps of every cell each "
                               "step of 60 min, each sweeping the levels up to 50 times (maximum iteration steps for "
                               "velocity = 50), 11 s of it; a longer maximum sub time step or fewer iteration steps "
                               "make the step shorter"},
        {"inner steps within the bound", 6, 1, "1", "1.44", "50", "10", "", ""},
        {"sweeps past the bound", 6, 1, "300", "900", "70000", "10", "",
         head + "11" + cells + "maximum sub time step = 900 s makes at least 4 inner steps of every cell each step of "
                               "60 min, each sweeping the levels up to 70000 times"},
        {"sweeps within the bound", 6, 1, "300", "900", "60000", "10", "", ""},
        // each sub-step takes its inner steps
        {"sub-steps", 6, 4, "0.1", "0.4", "50", "10", "",
         head + "34" + cells + "maximum sub time step = 0.4 s makes at least 9000 inner steps of every cell each step"},
        // the shortest above the longest rules the steps
        {"shortest above the longest", 6, 1, "2", "1", "200", "10", "",
         head + "18" + cells + "minimum sub time step = 2 s makes at least 1800 inner steps"},
        // method 1: 8.6 us a cell's inner step of 20 velocity passes
        {"velocity passes past the bound", 1, 1, "10", "30", "20", "10", "",
         head + "10" + cells + "maximum sub time step = 30 s makes at least 120 inner steps of every cell each step of "
                               "60 min, each iterating the velocities up to 20 times (maximum iteration steps for "
                               "velocity = 20), 10 s of it"},
        {"velocity passes within the bound", 1, 1, "10", "36", "20", "10", "", ""},
        // over stems each velocity pass iterates the wake length: 69 us with 10 passes of it, 35 us with one
        {"wake-length passes past the bound", 1, 1, "10", "200", "20", "10", stems,
         head + "12" + cells + "maximum sub time step = 200 s makes at least 18 inner steps of every cell each step of "
                               "60 min, each iterating the velocities up to 20 times (maximum iteration steps for "
                               "velocity = 20), on the 10000 cells of nonconserving land uses each time with up to 10 "
                               "passes of the wake length of the stems (maximum iteration steps for A_NL = 10)"},
        {"wake-length passes within the bound", 1, 1, "10", "200", "20", "1", stems, ""},
        // method 5 does not iterate
        {"kinematic", 5, 1, "1", "3", "20", "10", "",
         head + "12" + cells + "maximum sub time step = 3 s makes at least 1200 inner steps of every cell each step of "
                               "60 min, 12 s of it; a longer maximum sub time step makes the step shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is chosen for the estimate: at 10000 cells 1 us per inner step of a cell is
        // 0.01 s, so 1200 inner steps of method 5 give the 12 s of the last case.
        Basin b(100, 100);
        InDirectory here(b.dir.path());
        b.subSteps = c.subSteps;
        // Replaces the table's entry for land use 1, which all cells of this basin carry; the
        // warning therefore counts 10000 nonconserving cells.
        if (!c.landuse.empty()) b.landuseTable[1] = SurfaceLanduse(1, c.landuse);
        Section s;
        s.method = c.method;
        s.minutes = 60;
        s.minStep = c.minimum;
        s.maxStep = c.maximum;
        s.velocitySteps = c.velocitySteps;
        s.wakeSteps = c.wakeSteps;
        auto m = b.MakeOk(s);
        ASSERT_TRUE(m);
        m.reset();
        // Only level 2 entries that speak of the step's duration are gathered. Other warnings,
        // such as that of a shortest step above the longest, may occur in the same set-up and must
        // not be counted.
        std::vector<std::string> slow;
        for (const std::string& w : testsupport::DiagnosticsEntries(b.stream.fileName, 2))
            if (Has(w, "may take about")) slow.push_back(w);
        // Has to be an ASSERT: on a wrong count the test stops before slow[0] is read from what
        // may be an empty vector.
        ASSERT_EQ(slow.size(), c.warning.empty() ? 0u : 1u) << b.Console();
        if (!c.warning.empty()) {
            // The expected text is passed through PrepareText, so it is compared in the form the
            // stream gives to its entries.
            EXPECT_TRUE(Has(slow[0], diagnostics_stream::PrepareText(c.warning))) << slow[0];
        }
    }
}

// The order in which the model registers its grids is part of what is checked here, as are their
// initial values and their release at the end.
TEST(SurfaceRoutingSetUp, RegistersItsGridsInFreeEntries) {
    Basin b(3, 4);
    // Takes cell (1, 4) out of the basin. It is the outside cell for the initial values checked
    // below.
    b.At("zones", 1, 4) = -9999;
    // Makes room for a land use 2 that differs from the others in its roughness coefficient, 25;
    // only cell (2, 2) gets it. The other cells keep the 10 of the basin's land use.
    b.landuseTable.resize(3);
    b.landuseTable[2].SR_K_ST = 25;
    b.At("landuse1", 2, 2) = 2;
    // an entry released by another model is free: the first grid takes it
    b.Add("released", 0);
    // The entry added just before is the last one in use, hence one below the first free index.
    // Without a name and a file name it counts as free again.
    const int gap = b.registry.FindFreeIndex() - 1;
    b.registry[gap].Name.reset();
    b.registry[gap].FileName.reset();
    Section s;
    // The code comes back below as the WriteTiming of the velocity stack.
    s.velocityCode = "3";
    auto m = b.MakeOk(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(*b.registry[gap].Name, "SurfaceRoutingVelocity");
    EXPECT_EQ(*b.registry[gap].FileName, "velocity.stk");
    EXPECT_EQ(b.registry[gap].WriteTiming, 3);
    const std::vector<std::string> names = {"SurfaceRoutingFluxes",     "SurfaceRoutingWeights",
                                            "SurfaceRoutingHead",       "SurfaceRoutingHeadOld",
                                            "SurfaceRoutingRoughnessX", "SurfaceRoutingRoughnessY",
                                            "SurfaceRoutingManningCoeff", "Plancurvature",
                                            "SurfaceRoutingQIn",        "SurfaceRoutingQOut",
                                            "CriticalShearStress"};
    // Counts back from the first free entry, so the names must be the last eleven registered and
    // in just this order. A grid that the model registers after them or among them shifts the
    // comparison, and the list has to be extended.
    int at = b.registry.FindFreeIndex() - static_cast<int>(names.size());
    for (const std::string& n : names) {
        // ASSERT, because the name is dereferenced in the next line and an entry without one must
        // stop the test.
        ASSERT_TRUE(b.registry[at].Name) << n;
        EXPECT_EQ(*b.registry[at].Name, n);
        ++at;
    }
    // initial values inside the basin / outside it
    struct Value {
        const char* grid;
        double inside, outside;
    };
    // Outside the basin the roughness grids hold 0 and not nodata, unlike the head, the shear
    // stress and the inflow with -9999. Code that detects outside cells by nodata cannot rely on
    // the roughness grids.
    for (const Value& v : std::vector<Value>{{"SurfaceRoutingHead", 0, -9999},
                                             {"SurfaceRoutingRoughnessX", 10, 0},
                                             {"SurfaceRoutingManningCoeff", 10, 0},
                                             {"CriticalShearStress", 0.9, -9999},
                                             {"SurfaceRoutingQIn", 0, -9999}}) {
        SCOPED_TRACE(v.grid);
        EXPECT_EQ(b.Grid(v.grid)[1][1], v.inside);
        EXPECT_EQ(b.Grid(v.grid)[1][4], v.outside);
    }
    EXPECT_EQ(b.Grid("SurfaceRoutingManningCoeff")[2][2], 25);
    // The stacks are indexed by row, column and layer: (3, 3) lies inside the basin and (1, 4) is
    // the cell taken out above.
    EXPECT_EQ(b.Stack("SurfaceRoutingVelocity")[3][3][9], 0);
    EXPECT_EQ(b.Stack("SurfaceRoutingFluxes")[1][4][5], -9999);
    m->Finalize(false);
    // everything it registered is released
    for (const std::string& n : names) EXPECT_EQ(b.Grid(n), nullptr) << n;
}

// A grid that is already registered under the model's name for it is taken over, and it stays with
// whoever added it: Finalize must release only what the model registered itself.
TEST(SurfaceRoutingSetUp, GridsOfOthersAreUsedAndKept) {
    Basin b(3, 3);
    // The 5 serves as a marker. It would be overwritten if the set-up computed the curvature into
    // the foreign grid.
    double** curvature = b.Add("Plancurvature", 5);
    double** shear = b.Add("CriticalShearStress", 2);
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    EXPECT_EQ(b.Grid("Plancurvature"), curvature);
    EXPECT_EQ(curvature[2][2], 5);  // not computed
    m->Finalize(false);
    // The same pointers as before show that the entries were neither released nor replaced by
    // grids of the model.
    EXPECT_EQ(b.Grid("Plancurvature"), curvature);
    EXPECT_EQ(b.Grid("CriticalShearStress"), shear);
}

// Without a usable line for the storage table the set-up succeeds with that table off. "2.001e3"
// is a whole number and counts as 2001. The code "x" merely switches the table off, whereas "20x"
// and "1001.5" end the set-up with code 17 in the first test.
TEST(SurfaceRoutingSetUp, TheSurfaceStorageTableIsOptional) {
    struct Case {
        std::string line;
        bool on;
    };
    for (const Case& c : std::vector<Case>{{"storage.txt 2001", true},
                                           {"storage.txt 2.001e3", true},
                                           {"", false},
                                           {"[next_section]", false},
                                           {"storage.txt", false},
                                           {"storage.txt x", false}}) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        Basin b(2, 2);
        InDirectory here(b.dir.path());
        Section s;
        s.storageLine = c.line;
        // Puts another section behind the optional line, so that with the line missing the reader
        // meets a header and must not take it for the table.
        s.after = "[next_section]\n1\n";
        auto m = b.MakeOk(s);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetSettings().stats[teval::surfrout::kStatStorage].code != 0, c.on);
        EXPECT_EQ(testsupport::FileExists(b.dir.file("storage.txt")), c.on);
        // The four other tables do not depend on the storage line, and they exist after the
        // set-up, before a step is run.
        for (const char* table : {"qdsr.txt", "qisr.txt", "qbsr.txt", "qgsr.txt"})
            EXPECT_TRUE(testsupport::FileExists(b.dir.file(table))) << table;
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingTerrain, PlanCurvatureOfTerrainWindows) {
    using teval::surfrout::PlanCurvature;
    struct Case {
        const char* what;
        std::vector<double> z;  // NW, N, NE, W, centre, E, SW, S, SE
        double want;
    };
    // For z = x^2 + y the slope at the centre is 0 across and 1 along the valley, and the second
    // derivative across is 2, so the contour curvature is 2 * 1^2 / 1^3 = 2: valleys are positive,
    // ridges negative. The flat window has no slope to divide by and must give 0.
    const std::vector<Case> cases = {
        {"flat", {5, 5, 5, 5, 5, 5, 5, 5, 5}, 0},
        {"plane", {3, 2, 1, 3, 2, 1, 3, 2, 1}, 0},
        // z = x^2 + y: a valley running north; its contours bend round the valley line
        {"valley", {2, 1, 2, 1, 0, 1, 0, -1, 0}, 2},
        {"ridge", {-2, -1, -2, -1, 0, -1, 0, 1, 0}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(PlanCurvature(c.z.data(), 1), c.want, 1e-12);
    }
}

TEST(SurfaceRoutingTerrain, CurvatureBordersAndGapsFromNeighbours) {
    Basin b(4, 5);
    // a bowl: z = x^2 + y^2 (cell units), nodata elevation at (2, 4)
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) b.At("[elevation_model]", r, c) = (c - 3.0) * (c - 3.0) + (r - 2.5) * (r - 2.5);
    // With this gap only (2, 2) and (3, 2) have a complete window; (2, 3), (3, 3) and (3, 4) touch
    // the gap and (2, 4) is the gap itself. All other curvatures are therefore filled, which
    // explains the neighbour counts below.
    b.At("[elevation_model]", 2, 4) = -9999;
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    double** k = b.Grid("Plancurvature");
    // the first and last rows and columns have no window: filled from their neighbours in row order,
    // a cell filled before counting for those after it
    EXPECT_DOUBLE_EQ(k[1][1], k[2][2]);  // (1, 2) and (2, 1) were still nodata when it was reached
    // Of the neighbours of (1, 2), the cells (1, 3), (2, 1) and (2, 3) are still nodata when it is
    // reached, which leaves two values for the mean.
    EXPECT_DOUBLE_EQ(k[1][2], (k[2][2] + k[1][1]) / 2);
    // Row 1 is done by now, and (3, 2) was computed from its own window before the filling, so
    // four neighbours count; (3, 1) comes later.
    EXPECT_DOUBLE_EQ(k[2][1], (k[1][2] + k[2][2] + k[3][2] + k[1][1]) / 4);
    double window[9];
    // Collects the window row by row, as PlanCurvature expects it: i = 0 is the north-west cell, i
    // = 4 the centre and i = 8 the south-east cell. It is valid only for cells that are not on the
    // border.
    auto at = [&](int r, int c) {
        for (int i = 0; i < 9; ++i)
            window[i] = b.At("[elevation_model]", r - 1 + i / 3, c - 1 + i % 3);
        return teval::surfrout::PlanCurvature(window, 10);
    };
    EXPECT_DOUBLE_EQ(k[2][2], at(2, 2));
    // (2, 3) sees the nodata cell: filled with the mean of the neighbours known when it is reached
    EXPECT_NE(k[2][3], -9999);
    // Column 5 has no window. A value reaches this cell because row 1 is filled from left to right
    // first, each cell handing its value on to the next.
    EXPECT_NE(k[2][5], -9999);
    // a cell whose neighbours are all nodata keeps nodata: FillFromNeighbours leaves it
    TestGrid g(3, 3, -9999);
    // Called directly on a grid of the test: the method works on the grid it is given and changes
    // only the cell named.
    m->FillFromNeighbours(2, 2, g.get());
    EXPECT_EQ(g.get()[2][2], -9999);
    g.get()[1][3] = 4;  // NE
    g.get()[3][1] = 2;  // SW
    // Only neighbours with a value enter the mean, diagonal ones included: (4 + 2) / 2 = 3. Had
    // the six nodata cells been counted, the result would be far below 0.
    m->FillFromNeighbours(2, 2, g.get());
    EXPECT_EQ(g.get()[2][2], 3);
    m->Finalize(false);
}
