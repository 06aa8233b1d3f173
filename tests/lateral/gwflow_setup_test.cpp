// Groundwater set-up: the section and its failures, the Use-Pond line, "[groundwater_tuning]", the
// eleven grids per layer at free registry entries with their initial values, the top layer's thickness
// from the soil table, the control-point file's head, the lake section, the tracer grids, and the
// model switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/memoryplan.h"
#include "tests/lateral/gw_basin.h"

using gwtest::Basin;
using gwtest::ND;

namespace {
// Case-sensitive search for a literal part. The expected texts must match the console character by
// character, line feeds included.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The search resumes one character after each hit, so overlapping hits count as well: "aa" in
// "aaa" gives 2. The WARNING tests count log records with it.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
}  // namespace

// Each row switches the model off by another condition, and the whole sequence of calls of a run
// must then leave the registry, the baseflow grid and the output directory as they were.
TEST(GroundwaterSetUp, SwitchedOffModelsRegisterNothingWriteNothingAndDoNothing) {
    struct Case {
        const char* what;
        std::function<void(Basin&)> change;
    };
    const Case cases[] = {
        {"flow control 0", [](Basin& b) { b.section.flowControl = 0; }},
        {"routing-only run", [](Basin& b) { b.s.RoutingOnly = true; }},
        {"hydrologic response units", [](Basin& b) { b.s.HruSwitch = 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(3, 3, 100, 2);
        // The control point and the tracer are asked for before the switch, so that an active
        // model would have a file to open and tracer grids to register. Without them the checks
        // below would pass for a model that was merely idle.
        b.section.controlPoint = "2 2";
        b.AddTracer("chl", 1);
        k.change(b);
        // Taken after the basin has entered its own grids and the tracer, and before the model
        // exists. A grid registered by the model at the first free entry would move this index.
        const int before = b.registry.FindFreeIndex();
        ASSERT_EQ(b.Make(), 0) << b.Console();
        EXPECT_FALSE(b.m->Active());
        // The status starts at -1, so the 0 expected below must have been set by the call itself.
        int status = -1;
        b.m->InitTracerStatistics(status, 1, &b.tracerTable, b.links.Entries(), b.links.Count());
        EXPECT_EQ(status, 0);
        // The calls come in the order of a run: start of the step, substep, output, flush. None of
        // them may rely on grids or buffers that the switched-off model did not take.
        b.m->StartStep(0, 1, 1, 1, 2020);
        b.m->Substep();
        b.m->WriteOutput();
        b.m->FlushBuffers();
        EXPECT_EQ(b.registry.FindFreeIndex(), before);
        EXPECT_EQ(b.G("baseflow")[2][2], 0);
        EXPECT_FALSE(testsupport::FileExists(b.dir.file("control_point.txt")));
        // Releasing and deleting must also work when nothing was set up before.
        b.m->ReleaseTracerStatistics();
        b.m->DeleteModule();
        EXPECT_TRUE(Has(b.cs.console.str(), "deleting module groundwater_flow"));
    }
}

// Each row breaks one thing in a set-up of 5 rows, 4 columns and 2 layers, and expects the
// constructor's status and a part of its message. A row breaks it either in the basin, before the
// control text is made from it, or in the finished text.
TEST(GroundwaterSetUp, SectionFailuresEndTheConstructionWithTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(Basin&)> change;
        std::function<void(std::string&)> edit;  // of the control file's text
        int code;
        const char* text;
    };
    auto none = [](Basin&) {};
    auto same = [](std::string&) {};
    // Returns an edit that replaces the first occurrence of from. The text must contain it:
    // otherwise find gives npos and std::string::replace throws. Both strings are captured by
    // value because the edit runs long after this call has returned.
    auto replace = [](const std::string& from, const std::string& to) {
        return [from, to](std::string& t) { t.replace(t.find(from), from.size(), to); };
    };
    // The codes tell the kinds of failure apart: 17 for a line or value of the section, 8 and 9
    // for the control point's row and column, 33 for a grid not found, 62 for the output file.
    // With 5 rows and 4 columns, "6 1" fails on the row with 8, while "5 5" has a valid row and
    // fails on the column with 9.
    const Case cases[] = {
        {"no section", none, [](std::string& t) { t = "[general]\n1\n"; }, 17, "[groundwater_flow]"},
        {"control row above the row count", [](Basin& b) { b.section.controlPoint = "6 1"; }, same, 8,
         "row index (6) for output-cell must be between 1 and 5 (Input as row col) or 0 0 "},
        {"control column above the column count", [](Basin& b) { b.section.controlPoint = "5 5"; }, same, 9,
         "column index (5) for output-cell must be between 1 and 4 (Input as row col) "},
        {"negative control row", [](Basin& b) { b.section.controlPoint = "-1 2"; }, same, 8,
         "section [groundwater_flow], line 13 of "},
        {"unreadable maxiter", none, replace("1 maxiter", "many maxiter"), 17,
         "section [groundwater_flow], line 7 of "},
        {"unreadable alpha", none, replace("1 alpha", "half alpha"), 17, "alpha: \"half\" is not a number"},
        {"a layer's write code missing", none, replace("balance2.asc\n0\n", "balance2.asc\n"), 17,
         "write code; (EOF) not found! (section [groundwater_flow])"},
        {"an unknown method", [](Basin& b) { b.section.method = 3; }, same, 17,
         "method = 3 is outside its range 1 or 2"},
        {"no layers", [](Basin& b) { b.section.layers = 0; }, same, 17,
         "number of layers = 0 is outside its range [1, 970000]"},
        {"layers beyond the memory of a count", none, replace("\n2 layers\n", "\n970001 layers\n"), 17,
         "number of layers = 970001 is outside its range [1, 970000]"},
        {"alpha above 1", none, replace("1 alpha", "1.5 alpha"), 17, "alpha = 1.5 is outside its range [0, 1]"},
        {"maxerror_allowed below 0", [](Basin& b) { b.section.maxError = -1; }, same, 17,
         "maxerror_allowed = -1 m is outside its range [0, inf) m"},
        // whole numbers by the one rule: a fraction, hexadecimal or a value beyond the int refused
        {"a write code with a fraction", none, replace("balance2.asc\n0\n", "balance2.asc\n2.5\n"), 17,
         "write code: \"2.5\" is not read: it is not a whole number"},
        {"a hexadecimal maxiter", none, replace("1 maxiter", "0x10 maxiter"), 17,
         "section [groundwater_flow], line 7 of "},
        {"a layer count beyond the int", none, replace("\n2 layers\n", "\n1e10 layers\n"), 17,
         "number of layers = 1e+10 is outside its range [1, 970000]"},
        {"frozen depth scaling below 0", none,
         [](std::string& t) { t += "\n[groundwater_tuning]\nfrozenDepthScaling = -1\n"; }, 17,
         "section [groundwater_tuning], line"},
        {"frozen depth scaling unreadable", none,
         [](std::string& t) { t += "\n[groundwater_tuning]\nfrozenDepthScaling = 1,5\n"; }, 17,
         "frozenDepthScaling: \"1,5\" is not a number"},
        {"a missing storage coefficient", [](Basin& b) { b.Remove("gw_storage_coeff_2"); }, same, 33,
         "gw_storage_coeff_2"},
        {"a missing leakage coefficient", [](Basin& b) { b.Remove("gw_kolmation_1"); }, same, 33, "gw_kolmation_1"},
        {"no groundwater_distance", [](Basin& b) { b.Remove("groundwater_distance"); }, same, 33,
         "groundwater_distance"},
        {"no baseflow grid", [](Basin& b) { b.Remove("baseflow"); }, same, 33, "baseflow"},
        {"cell sizes missing where cells vary", [](Basin& b) { b.Add("RelCellArea", 1); }, same, 33, "CellSizeX"},
        {"heat transfer without the frozen-ground grid", [](Basin& b) { b.Add("ThawDepthTMod", 0); }, same, 33,
         "frozenSoilInGroundwater"},
        {"control-point file in a missing directory",
         [](Basin& b) {
             // The point has to be a valid cell here, since a point with a 0 opens no file. The
             // directory is never created, so opening the file in it fails.
             b.section.controlPoint = "2 2";
             b.s.OutputDirectory = b.dir.path() + "/missing/";
         },
         same, 62, "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(5, 4, 100, 2);
        k.change(b);
        // The order matters: the change comes first because the text is made from the section's
        // fields, then the edit alters that text, and only then is it written for the constructor
        // to read.
        std::string text = b.section.Text();
        k.edit(text);
        b.s.ControlFile = b.dir.write("run.ctl.intern", text);
        // Starting from -1 keeps a constructor that sets no status from looking like one that
        // ended with a code of the table.
        int status = -1;
        gwflowclass m(status, b.s);
        EXPECT_EQ(status, k.code) << b.Console();
        EXPECT_TRUE(Has(b.Console(), k.text)) << b.Console();
    }
}

// The layers' grids are counted with the rows and columns before any is taken: beside what the process
// holds already they are refused naming the layer count, and nothing of them is registered.
TEST(GroundwaterSetUp, LayerGridsBeyondWhatTheProcessMayUseAreRefusedNamingTheLayers) {
    Basin b(5, 4, 100, 2);
    b.s.ControlFile = b.dir.write("run.ctl.intern", b.section.Text());
    // Compared after the refusal, to show that it came before the first grid was entered and not
    // halfway through the layers.
    const int before = b.registry.FindFreeIndex();
    {
        // 11 grids of 5 rows of 5 columns (column 0 too) for each of 2 layers: 4400 bytes
        teval::MemoryPlan others;
        // Reserves all but 4000 bytes of what the process may still use. The grids of one layer,
        // 2200 bytes, would fit into that rest, but the 4400 bytes of both do not, so only a count
        // over all layers refuses them.
        ASSERT_TRUE(others.Add(teval::UsableMemory() - teval::MemoryPlan::Sum() - 4000));
        int status = -1;
        gwflowclass m(status, b.s);
        EXPECT_EQ(status, 81) << b.Console();
        EXPECT_TRUE(Has(b.Console(), "memory allocation error in groundwater_flow: the 11 grids of each of 2 layers "
                                     "would take 4400 bytes"))
            << b.Console();
        EXPECT_TRUE(Has(b.Console(), ": asked for by [groundwater_flow] number of layers = 2")) << b.Console();
        EXPECT_EQ(b.registry.FindFreeIndex(), before);
    }
    // The reservation ended with the block above. The same basin and control file now set up
    // without failure, so the refusal left nothing behind that stands in the way.
    int status = -1;
    gwflowclass m(status, b.s);
    EXPECT_EQ(status, 0) << b.Console();
}

// Values that no aquifer has end the set-up (code 17) naming the grid or the value, the first cell
// in row order and how many cells hold such values; nodata, values outside the basin and a
// conductivity or leakage of 0 pass, and so do the method 1 values with method 2.
TEST(GroundwaterSetUp, ValuesNoAquiferHasEndTheSetUpNamingTheGridOrValue) {
    // All texts of a row must appear in the console, so that a row can check the grid, the place
    // and the cell count separately. Rows with code 0 list none.
    struct Case {
        const char* what;
        std::function<void(Basin&)> change;
        int code;
        std::vector<std::string> texts;
    };
    // Two kinds of limit are covered: storage coefficients and thicknesses must be above 0,
    // conductivities and leakages may be 0 but not below it. A changed single cell must be
    // reported as 1 cell, a whole changed layer as all 5 * 4 = 20 cells, named from row 1, column
    // 1.
    const Case cases[] = {
        {"a storage coefficient of 0 in one cell",
         [](Basin& b) { b.G("gw_storage_coeff_2")[3][2] = 0; }, 17,
         {"error in control file, section [groundwater_flow], grid \"gw_storage_coeff_2\" (gw_storage_coeff_2.asc) at "
          "row 3, column 2: gw_storage_coeff_l = 0 is outside its range (0, inf): it must be above 0; 1 cell of the basin"}},
        {"negative storage coefficients of the top layer, the first in row order named",
         [](Basin& b) {
             // The cell further down is set first and lies in a lower column. Only a search row by
             // row names row 2, column 3; one going column by column would meet row 4, column 1
             // before it.
             b.G("gw_storage_coeff_1")[4][1] = -0.1;
             b.G("gw_storage_coeff_1")[2][3] = -0.2;
         },
         17,
         {"grid \"gw_storage_coeff_1\"", "at row 2, column 3: gw_storage_coeff_l = -0.2", "; 2 cells of the basin"}},
        {"a layer without thickness", [](Basin& b) { b.SetLayer("aquifer_thickness_", 2, 0); }, 17,
         {"grid \"aquifer_thickness_2\"", "at row 1, column 1: aquifer_thickness_l = 0 m is outside its range (0, inf) "
                                           "m: it must be above 0; 20 cells of the basin"}},
        {"a soil type without depth under the top layer", [](Basin& b) { b.soils[1].TotalDepth = 0; }, 17,
         {"grid \"aquifer_thickness_1\"", "aquifer_thickness_1 (the total depth of the cell's soil type) = 0 m"}},
        {"a negative conductivity in x", [](Basin& b) { b.G("gw_k_x_2")[5][4] = -1e-5; }, 17,
         {"grid \"gw_k_x_2\"", "at row 5, column 4: gw_k_x_l = -1e-05 m/s is outside its range [0, inf) m/s: it must not be below 0; 1 cell"}},
        {"a negative conductivity in y", [](Basin& b) { b.G("gw_k_y_1")[1][1] = -1; }, 17, {"grid \"gw_k_y_1\""}},
        {"a negative leakage between the layers, the smallest one too",
         [](Basin& b) {
             // A value as small as -1e-9 counts as negative, without any tolerance: the message
             // must speak of 2 cells while it names the one in row 2.
             b.G("gw_kolmation_1")[4][1] = -1e-9;
             b.G("gw_kolmation_1")[2][4] = -1e-3;
         },
         17,
         {"grid \"gw_kolmation_1\" (gw_kolmation_1.asc) at row 2, column 4: gw_kolmation_l = -0.001 1/s is outside "
          "its range [0, inf) 1/s: it must not be below 0; 2 cells of the basin"}},
        {"an over-relaxation factor of 2 with method 1",
         [](Basin& b) {
             // The limit itself is refused with method 1; the row further below with 1.99 shows
             // that values just under it pass.
             b.section.method = 1;
             b.section.sor = 2;
         },
         17,
         {"error in control file, [groundwater_flow] sor-parameter: 2 is 2 or more (method 1: between 0 and 2, 0 or "
          "less for the adaptive factor)"}},
        {"no sweep with method 1",
         [](Basin& b) {
             // Method 1 needs at least one sweep, so 0 is refused, naming the limit of 1.
             b.section.method = 1;
             b.section.maxIter = 0;
         },
         17, {"[groundwater_flow] maxiter: 0 is below 1 (method 1)"}},
        {"both with method 2",
         [](Basin& b) {
             // The method is left as the basin sets it. The factor of 3 and the 0 sweeps, both
             // refused with method 1, must then pass.
             b.section.sor = 3;
             b.section.maxIter = 0;
         },
         0, {}},
        {"an over-relaxation factor just below 2 and an adaptive one with method 1",
         [](Basin& b) {
             b.section.method = 1;
             b.section.sor = 1.99;
         },
         0, {}},
        {"nodata, a conductivity of 0, and bad values outside the basin",
         [](Basin& b) {
             // Nodata in a cell inside the basin is not taken as a negative number, although it
             // would fail a plain comparison with 0 if it is below it.
             b.G("gw_storage_coeff_2")[2][2] = ND;
             b.G("aquifer_thickness_2")[2][3] = ND;
             b.G("gw_k_x_2")[3][3] = 0;
             // Nodata in the zone grid takes this cell out of the basin. The values of -1 written
             // to the same cell below would each end the set-up if the cell still belonged to it.
             b.G("zones")[5][4] = ND;
             b.G("gw_kolmation_1")[1][2] = ND;
             for (const char* g :
                  {"gw_storage_coeff_2", "aquifer_thickness_2", "gw_k_x_1", "gw_k_y_2", "gw_kolmation_1"})
                 b.G(g)[5][4] = -1;
         },
         0, {}},
    };
    // Each row gets a basin of its own, so a bad value of one row cannot reach the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(5, 4, 100, 2);
        k.change(b);
        EXPECT_EQ(b.Make(), k.code) << b.Console();
        for (const std::string& text : k.texts) EXPECT_TRUE(Has(b.Console(), text)) << text << "\n" << b.Console();
    }
}

// One WARNING per fixed-head or fixed-flux grid that holds values outside the basin, with their count
// and the first cell; values inside the basin and nodata outside it say nothing.
TEST(GroundwaterSetUp, FixedHeadsAndFluxesOutsideTheBasinGetAWarning) {
    // Column 5 and the cell at row 4, column 1 lie outside the basin. Of the three fixed heads two
    // are there and one is inside, so the count must be 2; of the two fluxes only the one of layer
    // 1 is outside, so the grid of layer 2 must stay silent.
    Basin b(4, 5, 100, 2);
    for (int r = 1; r <= 4; ++r) b.G("zones")[r][5] = ND;
    b.G("zones")[4][1] = ND;
    b.G("gw_boundary_fix_h_2")[2][5] = 95;
    b.G("gw_boundary_fix_h_2")[3][5] = 95;
    b.G("gw_boundary_fix_h_2")[2][2] = 95;  // inside
    b.G("gw_boundary_fix_q_1")[4][1] = -1e-6;
    b.G("gw_boundary_fix_q_2")[1][1] = -1e-6;  // inside
    ASSERT_EQ(b.Make(), 0) << b.Console();
    // Kept as a copy, because the text is searched twice and printed on failure.
    const std::string console = b.Console();
    EXPECT_TRUE(Has(console, "[groundwater_flow] the grid \"gw_boundary_fix_h_2\" (gw_boundary_fix_h_2.asc) "
                             "holds fixed heads in 2 cells outside the basin (the first at row 2, column 5), where "
                             "the zone grid holds nodata; they are not used"))
        << console;
    EXPECT_TRUE(Has(console, "the grid \"gw_boundary_fix_q_1\" (gw_boundary_fix_q_1.asc) holds fixed fluxes or wells "
                             "in 1 cell outside the basin (the first at row 4, column 1)"))
        << console;
    // The model is destroyed before the log is closed and read, so the count covers whatever it
    // logs up to its end. Two grids hold values outside the basin, which makes two WARNINGs, not
    // one per cell.
    b.m.reset();
    EXPECT_EQ(Count(b.cs.CloseAndRead(), "level=\"2\""), 2);  // WARNINGs
}

TEST(GroundwaterSetUp, ALayerBehindTheCountIsWarnedAsOne) {
    Basin b(3, 3, 100, 2);
    std::string text = b.section.Text();
    // Only the count changes; the replacement is as long as the text it replaces, and no line
    // moves. The set-up still succeeds with one layer, and the warning proposes the count that
    // would take in the lines left over: 1 + 1 = 2.
    text.replace(text.find("2 layers"), 8, "1 layers");  // the lines of layer 2 stay behind the count
    b.s.ControlFile = b.dir.write("run.ctl.intern", text);
    int status = -1;
    gwflowclass m(status, b.s);
    EXPECT_EQ(status, 0) << b.Console();
    EXPECT_TRUE(Has(b.Console(), "control file, section [groundwater_flow], line 24 of " + b.s.ControlFile +
                                     ": \"heads2.asc\" and 3 more lines below it that read as layers are not read: "
                                     "the count 1 names 1 layer; make it 2"))
        << b.Console();
}

// Rows and columns count from 1, so "5 4" is the last cell of this basin and must not be refused
// as one too far. A 0 in either number means no control point, whatever the other number is.
TEST(GroundwaterSetUp, ControlRowEqualToTheRowCountIsAcceptedAndZeroRowsMakeNoFile) {
    struct Case {
        const char* point;
        bool file;
    };
    const Case cases[] = {{"5 4", true}, {"0 0", false}, {"0 3", false}, {"3 0", false}, {"1 1", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.point);
        Basin b(5, 4, 100, 1);
        b.section.controlPoint = k.point;
        ASSERT_EQ(b.Make(), 0) << b.Console();
        EXPECT_EQ(testsupport::FileExists(b.dir.file("control_point.txt")), k.file);
    }
}

// Ponds raise the head only if the flag is 1 and the pond grid exists. Each row checks the flag,
// the decision, the message and the resulting head, so that a flag read correctly but not applied
// would still fail.
TEST(GroundwaterSetUp, UsePondLineDecidesWhetherPondsRaiseTheImposedHead) {
    struct Case {
        const char* what;
        std::string line;
        bool pondGrid;
        int flag;
        bool used;
        const char* info;
    };
    const Case cases[] = {
        {"1 with a pond grid", "1 Use-Pond", true, 1, true,
         ": Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
        {"1 without a pond grid", "1", false, 1, false,
         ": Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
        {"0", "0 no ponds", true, 0, false, ": Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
        {"absent: the line is the heads file name", "", true, 0, false,
         ": no POND-Grid will be used because Use-Pond-Flag is not present"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The distance of 0 puts the table at the surface of 100 m, the one position in which
        // surface water is added to the imposed head. With a deeper table all rows would give the
        // same head.
        Basin b(2, 2, 100, 1, 10, 100, 0);  // the table at the surface
        if (k.pondGrid) b.Add("ponding_storage", 20);
        b.section.pondLine = k.line;
        b.section.headCodes = {0};
        ASSERT_EQ(b.Make(), 0) << b.Console();
        EXPECT_EQ(b.m->UsePondFlag(), k.flag);
        EXPECT_EQ(b.m->PondsUsed(), k.used);
        EXPECT_TRUE(Has(b.Console(), std::string("in modul groundwater_flow") + k.info)) << b.Console();
        // A pond of 20 mm adds 20 / 1000 = 0.02 m to the surface of 100 m, hence 100.02; without
        // ponds the head stays at 100.
        EXPECT_NEAR(gwtest::Heads(*b.m, 1)[1][1], k.used ? 100.02 : 100, 1e-12);
        // The file name shows that an absent Use-Pond line costs the layer nothing: the line read
        // in its place is still used as the heads file name.
        EXPECT_EQ(b.m->Layer(1).headFile, "heads1.asc");
    }
    // a line starting with another character is read again as the heads file name of layer 1
    Basin b(2, 2, 100, 1);
    // The name is put where the Use-Pond line would stand, and the usual heads line is erased
    // below. The one line left must serve as the heads file name of layer 1, or all lines after it
    // would be read one place off.
    b.section.pondLine = "x_heads.asc";
    std::string text = b.section.Text();
    const std::string first = "heads1.asc\n";
    text.erase(text.find(first), first.size());
    b.s.ControlFile = b.dir.write("run.ctl.intern", text);
    int status = -1;
    gwflowclass m(status, b.s);
    ASSERT_EQ(status, 0) << b.Console();
    EXPECT_EQ(m.Layer(1).headFile, "x_heads.asc");
    // The name of the old heads is derived from the name just read, with "_old" put before the
    // last dot.
    EXPECT_EQ(m.Layer(1).headOldFile, "x_heads_old.asc");
}

// Without a valid key the scaling stays at 1. Unknown keys and lines without = give one WARNING
// and let the set-up go on, while an unreadable value of the right key ends it with 17.
TEST(GroundwaterSetUp, TuningSectionReadsFrozenDepthScalingWithEitherLineEnd) {
    struct Case {
        const char* what;
        std::string tuning;
        double expected;
        int code;
        const char* warning;  // the one WARNING, or none
    };
    // The parts beginning with % in a warning stand for line numbers and a path known only once
    // the file has been written; the loop below fills them in.
    const Case cases[] = {
        {"absent", "", 1.0, 0, nullptr},
        {"line feeds", "[groundwater_tuning]\nfrozenDepthScaling = 0.5\n", 0.5, 0, nullptr},
        {"carriage returns and line feeds", "[groundwater_tuning]\r\n  frozenDepthScaling = 2.5\r\n\r\n", 2.5, 0,
         nullptr},
        {"a longer key is another key", "[groundwater_tuning]\nfrozenDepthScalingX = 3\n", 1.0, 0,
         "[groundwater_tuning]: unknown key \"frozenDepthScalingX\" (the only key is frozenDepthScaling); "
         "the line is ignored"},
        {"a misspelt key before the key",
         "[groundwater_tuning]\r\n\tfrozenDeptScaling\t= 3\r\nfrozenDepthScaling = 2\r\n", 2.0, 0,
         "unknown key \"frozenDeptScaling\""},
        {"a key without its =", "[groundwater_tuning]\nfrozenDepthScaling 3\n", 1.0, 0,
         "the line \"frozenDepthScaling 3\" holds no key = value (the only key is frozenDepthScaling)"},
        {"a comment line", "[groundwater_tuning]\n# no thinning\nfrozenDepthScaling = 0\n", 0.0, 0, nullptr},
        {"the section ends at an empty line", "[groundwater_tuning]\n\nfrozenDepthScaling = 4\n", 1.0, 0,
         "section [groundwater_tuning], line %key of %file: \"frozenDepthScaling = 4\" is not read: the key lines "
         "of the section end at its empty line %empty; remove that line"},
        {"an unreadable value", "[groundwater_tuning]\nfrozenDepthScaling = much\n", 1.0, 17, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(2, 2, 100, 1);
        b.section.tuning = k.tuning;
        // the copy as the preprocessor left it of a file with 4 comment lines at its top and 1 more right
        // above the key line below the empty line: the WARNING names the lines of that file
        b.dir.write("run.ctl.intern", b.section.Text());
        const testsupport::DroppedCommentLines dropped(b.dir.file("run.ctl.intern"), "frozenDepthScaling = 4", 4, 1);
        ASSERT_EQ(b.Make(), k.code) << b.Console();
        // The value is compared only after a successful set-up. After a failed one the console
        // must name the key.
        if (k.code == 0) EXPECT_DOUBLE_EQ(b.m->FrozenDepthScaling(), k.expected);
        else EXPECT_TRUE(Has(b.Console(), "frozenDepthScaling")) << b.Console();
        if (k.warning) {
            std::string warning = k.warning;
            // With 4 comment lines dropped at the top and 1 right above the key, a key on line n
            // of the copy is line n + 5 of the given file, and the empty line before it, n - 1, is
            // line n + 3. Adding one shift to both would name a wrong line. The path expected is
            // that of the given file, not of the copy.
            for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"%key", std::to_string(dropped.Given(dropped.Marked()))},
                     {"%empty", std::to_string(dropped.Given(dropped.Marked() - 1))},
                     {"%file", b.dir.file("run.ctl")}})
                if (warning.find(from) != std::string::npos) warning.replace(warning.find(from), from.size(), to);
            EXPECT_TRUE(Has(b.Console(), warning)) << b.Console();
        }
        b.m.reset();
        // The count also catches a second WARNING about the same line and, in rows without one, a
        // needless WARNING.
        EXPECT_EQ(Count(b.cs.CloseAndRead(), "level=\"2\""), k.warning ? 1 : 0);  // WARNINGs
    }
}

// Two layers must take 2 * 11 = 22 different entries. The test then checks names, files and write
// codes, and last the start values inside the basin, without a soil and outside the zones.
TEST(GroundwaterSetUp, ElevenGridsPerLayerTakeFreeEntriesWithTheirNamesFilesAndValues) {
    // A soil depth of 1.5 m, a surface at 100 m and a table 0.8 m below it give the numbers
    // checked below: the top layer ends at 100 - 1.5 = 98.5 m, and the heads start at 100 - 0.8 =
    // 99.2 m.
    Basin b(3, 4, 100, 2, 1.5, 100, -0.8);
    b.G("soil_types")[3][4] = ND;  // no soil: no top layer there
    b.G("zones")[1][1] = ND;
    // One code per layer. The 3 of layer 1 must come back as the write timing of its old heads
    // grid.
    b.section.headCodes = {3, 0};
    // an entry released before the model comes: its grids take it first, and no later one twice
    const int released = b.registry.FindFreeIndex();
    // The entry is filled so that "after" has to take a later one, and is then emptied again. This
    // leaves a gap below entries in use: the first grid must fill it, and the second must not be
    // given the same index again.
    b.registry[released].Name = "transient";
    b.registry[released].FileName = "transient.asc";
    b.Add("after", 0);
    b.registry[released].Name.reset();
    b.registry[released].FileName.reset();
    b.MakeOk();
    // The layer number is joined directly to these names. Two of them end without an underscore,
    // which gives "gw_balance1" and "aquifer_upper_limit1" beside "gw_head_1".
    const char* names[] = {"gw_head_", "gw_head_old_", "gw_head_old_old_", "gw_head_prev_iter_",
                           "gw_transmissivity_x_", "gw_transmissivity_y_", "gw_flow_x_", "gw_flow_y_",
                           "gw_balance", "gw_leakage_", "aquifer_upper_limit"};
    std::vector<int> indexes;
    for (int l = 1; l <= 2; ++l)
        for (const char* n : names) {
            // A name that is not registered gives index 0, so an index above 0 proves that the
            // grid exists.
            const int i = b.IndexOf(n + std::to_string(l));
            EXPECT_GT(i, 0) << n << l;
            indexes.push_back(i);
        }
    // Sorting brings equal indexes side by side, so adjacent_find reaches the end only if no entry
    // was given to two grids.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end());
    EXPECT_EQ(b.IndexOf("gw_head_1"), released);  // heads first
    EXPECT_EQ(*b.registry[b.IndexOf("gw_head_1")].FileName, "heads1.asc");
    EXPECT_EQ(*b.registry[b.IndexOf("gw_head_old_1")].FileName, "heads1_old.asc");
    EXPECT_EQ(b.registry[b.IndexOf("gw_head_old_1")].WriteTiming, 3);
    EXPECT_EQ(*b.registry[b.IndexOf("gw_flow_x_2")].FileName, "flowx2.asc");
    EXPECT_EQ(*b.registry[b.IndexOf("gw_balance2")].FileName, "balance2.asc");
    EXPECT_EQ(*b.registry[b.IndexOf("gw_head_prev_iter_1")].FileName, "gw_head_prev_iter_1");

    // the top layer spans the soil column; the cell without a soil type has none
    EXPECT_DOUBLE_EQ(b.G("aquifer_thickness_1")[2][2], 1.5);
    // The thickness of the top layer comes from the soil type, so a cell without one gets nodata,
    // even though it lies inside the basin.
    EXPECT_EQ(b.G("aquifer_thickness_1")[3][4], ND);
    EXPECT_DOUBLE_EQ(b.Registered("aquifer_upper_limit1")[2][2], 100);
    // The second layer begins where the first one ends: 100 - 1.5 = 98.5.
    EXPECT_DOUBLE_EQ(b.Registered("aquifer_upper_limit2")[2][2], 98.5);
    // every layer starts from the soil's table; the transmissivities from thickness + distance
    for (int l = 1; l <= 2; ++l) {
        EXPECT_DOUBLE_EQ(gwtest::Heads(*b.m, l)[2][3], 99.2);
        EXPECT_DOUBLE_EQ(b.Registered("gw_head_old_" + std::to_string(l))[2][3], 99.2);
        EXPECT_DOUBLE_EQ(b.Registered("gw_head_prev_iter_" + std::to_string(l))[2][3], 99.2);
    }
    // The table lies 0.8 m below the surface, which leaves 19.2 m of the 20 m thickness; times the
    // conductivity of 1e-4 m/s this is 1.92e-3 m2/s.
    EXPECT_NEAR(b.Registered("gw_transmissivity_x_2")[2][3], (20 - 0.8) * 1e-4, 1e-15);
    // outside the zones: nodata, the heads too
    EXPECT_EQ(gwtest::Heads(*b.m, 1)[1][1], ND);
    EXPECT_EQ(b.Registered("gw_head_old_1")[1][1], ND);
    EXPECT_EQ(b.Registered("gw_flow_x_1")[1][1], ND);
    EXPECT_EQ(b.Registered("gw_balance1")[2][2], 0);
}

TEST(GroundwaterSetUp, FullRegistryEndsTheConstructionWithTwelve) {
    Basin b(2, 2, 100, 1);
    // Gives every entry from the first free one to the end a name, so that the model finds no room
    // for even one grid.
    for (int i = b.registry.FindFreeIndex(); i < kRegistryFull; ++i) {
        b.registry[i].Name = "filler" + std::to_string(i);
        b.registry[i].FileName = "filler";
    }
    EXPECT_EQ(b.Make(), 12);
    EXPECT_TRUE(Has(b.Console(), "no free grid (gridmaxanzahl must be larger than 1000)!\n")) << b.Console();
    // room for the first grids only: the registry's own message
    Basin c(2, 2, 100, 1);
    // Starting 3 entries later leaves room for 3 grids, fewer than the 11 of the single layer. The
    // registration now fails in the middle, and must end with the same code.
    for (int i = c.registry.FindFreeIndex() + 3; i < kRegistryFull; ++i) {
        c.registry[i].Name = "filler" + std::to_string(i);
        c.registry[i].FileName = "filler";
    }
    EXPECT_EQ(c.Make(), 12);
}

// The labels name the chosen cell once and then, for each layer, four numbered fluxes and those up
// and down.
TEST(GroundwaterSetUp, ControlPointFileHasOneHeadLineWithSixLabelsPerLayer) {
    Basin b(4, 4, 100, 2);
    b.section.controlPoint = "2 3";
    ASSERT_EQ(b.Make(), 0) << b.Console();
    // The file is read while the model still exists, so the head line must have reached the disk
    // during the set-up and not wait for a later flush.
    const std::string head = testsupport::ReadFile(b.dir.file("control_point.txt"));
    EXPECT_EQ(head,
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][3][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t"
              "[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
    // One record is 6 values for each of 2 layers plus 5 more, 17 values of 8 bytes or 136 bytes.
    // The buffer of 2097152 bytes holds 15420 whole records; the integer division drops the
    // remaining 32 bytes.
    EXPECT_EQ(b.m->ControlPointCapacity(), 2097152 / ((6 * 2 + 5) * 8));
}

// The lake section matters only if a lake grid exists. Switched-on lakes then need the Use-Pond
// flag (214 without it), the pond grid (28) and an initialization method of 1 or 2 (215).
TEST(GroundwaterSetUp, LakeSectionNeedsPondsAndAValidInitializationMethod) {
    struct Case {
        const char* what;
        bool lakes, ponds;
        std::string pondLine, lake;
        int code;
        const char* text;
    };
    // With a flow control of 0 the section may end there: the missing initialization method is no
    // failure.
    const std::string off = "[lake_model]\n0 flow control\n";
    const std::string on = "[lake_model]\n1 flow control\n1 initialization method\n";
    const Case cases[] = {
        {"no lake grid", false, true, "1", on, 0, "no LAKE-grid was found in groundwater_flow\nLake modelling "
                                                  "is switched off for groundwater_flow.\n"},
        {"lakes off", true, true, "1", off, 0, ""},
        {"lakes on with ponds", true, true, "1", on, 0, ""},
        {"lakes on without the Use-Pond flag", true, true, "0", on, 214, "pond_use must be set in groundwater_flow\n"},
        {"lakes on without a pond grid", true, false, "1", on, 28,
         "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
        {"an initialization method of 3", true, true, "1", "[lake_model]\n1\n3\n", 215,
         "initialization method = 3 is outside its range 1 or 2"},
        {"no lake section", true, true, "1", "", 17, "[lake_model]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(2, 2, 100, 1);
        // The grid holds nodata everywhere. That it is registered is enough to have the lake
        // section read and checked.
        if (k.lakes) b.Add("lake_codes", ND);
        if (k.ponds) b.Add("ponding_storage", 0);
        b.section.pondLine = k.pondLine;
        b.section.lake = k.lake;
        EXPECT_EQ(b.Make(), k.code) << b.Console();
        EXPECT_TRUE(Has(b.Console(), k.text)) << b.Console();
        // Of the rows that succeed, only this one has lakes switched on, so only here are the two
        // values of the section compared.
        if (k.code == 0 && std::string(k.what) == "lakes on with ponds") {
            EXPECT_EQ(b.m->LakeFlowControl(), 1);
            EXPECT_EQ(b.m->LakeInitializationMethod(), 1);
        }
    }
}

// Follows two tracers, one without and one with decay, through two layers: start values,
// registered names, files, decay factors, and the release at the end.
TEST(GroundwaterSetUp, TracerStoragesStartAtTheGroundwaterConcentrationInEveryLayer) {
    Basin b(3, 3, 100, 2);
    b.G("zones")[3][3] = ND;
    b.AddTracer("Chloride", 0.2);
    b.AddTracer("Tritium", 5, true, 4500);
    b.MakeOk(4);
    for (int t = 1; t <= 2; ++t)
        for (int l = 1; l <= 2; ++l) {
            // Tracers and layers both count from 1. Each layer has a storage grid of its own,
            // starting at the tracer's concentration inside the basin and at nodata in the cell
            // outside the zones.
            double** g = b.m->TracerStorage(t, l);
            ASSERT_NE(g, nullptr);
            EXPECT_DOUBLE_EQ(g[2][2], t == 1 ? 0.2 : 5);
            EXPECT_EQ(g[3][3], ND);
            ASSERT_NE(b.m->TracerStatistic(t, l), nullptr);
        }
    char name[100];
    // The registered name is made from the tracer's number, the layer and the model's name, so the
    // same tracer can have one storage per layer. This one is tracer 2 in layer 1.
    std::snprintf(name, sizeof name, "concstor_tracer_%d_layer_%d_%s", 2, 1, "groundwater_flow");
    EXPECT_GT(b.IndexOf(name), 0);
    // The file name takes the first three letters of the tracer's name, then the layer: "Tri" and
    // 1. The statistics file of the other tracer puts its layer number at the end instead.
    EXPECT_EQ(*b.registry[b.IndexOf(name)].FileName, "Tri1grou.asc");
    EXPECT_GT(b.IndexOf("concflux_tracer_1_groundwater_flow"), 0);
    EXPECT_EQ(b.m->TracerStatistic(1, 2)->FilePath(), b.dir.path() + "/Chlgrou2.sta");
    // the decay of a quarter hour: 2^(-15 / 1440 / 4500)
    EXPECT_NEAR(b.m->TracerDecay(2), std::exp2(-15.0 / 1440 / 4500), 1e-15);
    // A tracer without decay has a factor of exactly 1, so multiplying by it changes nothing. The
    // factor of the other one is only about 1.6e-6 below 1, which is why it is compared within
    // 1e-15.
    EXPECT_EQ(b.m->TracerDecay(1), 1.0);
    // the shared table keeps its values
    EXPECT_EQ(b.tracerTable[2].half_time, 4500);
    b.m->ReleaseTracerStatistics();
    // The release also takes the storage grids out of the registry: the name found above now gives
    // index 0.
    EXPECT_EQ(b.IndexOf(name), 0);
}
