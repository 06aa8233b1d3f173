/*
 * Follows the set-up object from construction through its numbered steps to the hand-over of
 * ModelSettings and the release of its grids. A fixture writes the given text as the control file;
 * the tests then either call single readers or advance with InitializeStep, which returns the
 * number of the step reached and reports completion through its argument. InitStep holds the steps
 * already done, so tests assign it to start in the middle, and must then supply by hand the state
 * that the skipped steps would have left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "framework/memory_handling.h"
#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;
using setuptest::TestIni;

TEST(Defaultini, Construction) {
    Fixture f;
    EXPECT_EQ(f.ini.constructionError, 0);
    EXPECT_EQ(f.ini.GetModuleName(), "defaults");
    EXPECT_EQ(f.ini.GetInitializationStep(), 0);
    EXPECT_EQ(f.ini.GetRegistry(), &f.registry);
    EXPECT_NE(f.Console().find("file defltuzr, compiled at "), std::string::npos);

    // failures are reported through the error code, never thrown
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    GridRegistry registry;
    // The object still exists after the refusal and only holds code 17, so constructionError has
    // to be looked at before the object is used.
    TestIni tooLong(cs.ds.get(), std::string(2401, 'c'), &registry);
    EXPECT_EQ(tooLong.constructionError, 17);
}

TEST(Defaultini, SoilSurfaceGroundwaterSubsteps) {
    // A missing section yields the default of 1, and text after the number is ignored, as in "4
    // substeps". An unreadable count and one below 1 both end in code 17, told apart only by the
    // log entry.
    struct Case {
        std::string text;
        int code;  // 0: the count
        int count;
        std::string entry;
    } cases[] = {
        {"[other]\n4\n", 0, 1, ""},
        {"[soil_surface_groundwater_substeps]\n4 substeps\n", 0, 4, ""},
        {"[soil_surface_groundwater_substeps]\n1\n", 0, 1, ""},
        {"[soil_surface_groundwater_substeps]\nfour\n", 17, 0, "number of sub-steps: \"four\" is not read: it is not a number"},
        // no sub-step would leave soil, surface and groundwater without a computation
        {"[soil_surface_groundwater_substeps]\n0\n", 17, 0, "number of sub-steps = 0 is outside its range [1, 2147483647]"},
        {"[soil_surface_groundwater_substeps]\n-2\n", 17, 0, "number of sub-steps = -2 is outside its range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f(c.text);
        if (c.code == 0) {
            EXPECT_EQ(f.ini.GetSoilSurfaceGroundwaterSubsteps(), c.count);
            // A successful read closes the control file again, so the next reader can open it
            // afresh.
            EXPECT_FALSE(f.ini.ControlFile.IsOpen());
        } else {
            EXPECT_MODEL_ERROR(f.ini.GetSoilSurfaceGroundwaterSubsteps(), c.code);
            EXPECT_TRUE(f.HasEntry(0, "section [soil_surface_groundwater_substeps], line 2 of ")) << f.Console();
            EXPECT_TRUE(f.HasEntry(0, c.entry)) << f.Console();
        }
    }
    Fixture f;
    // A file that cannot be opened has its own code, 28, distinct from the 17 of a bad value.
    f.ini.ControlFileName = f.dir.file("absent.intern");
    EXPECT_MODEL_ERROR(f.ini.GetSoilSurfaceGroundwaterSubsteps(), 28);
    EXPECT_TRUE(f.HasEntry(0, "Error opening " + f.dir.file("absent.intern")));
}

TEST(Defaultini, NoStepAfterCompletion) {
    Fixture f;
    // Setting the counter to the last step stands in for running the whole set-up.
    f.ini.InitStep = defaultini::kLastStep;
    bool done = false;
    EXPECT_EQ(f.ini.InitializeStep(done), 24);
    EXPECT_TRUE(done);
    EXPECT_EQ(f.ini.GetMessageInterval(), 1);
    // a further call changes nothing and closes nothing
    f.ini.ControlFileName = f.dir.file("absent.intern");
    // The flag is cleared so that the second call has to set it itself. With the control file name
    // now pointing to nothing, an attempt to open it would show up as an error.
    done = false;
    EXPECT_EQ(f.ini.InitializeStep(done), 24);
    EXPECT_TRUE(done);
}

TEST(Defaultini, SingleLanduseLayer) {
    {
        Fixture f;
        f.ini.PutZoneAndElevation(Rows{{1, 2}});
        double** lu = f.ini.PutGrid(3, "lu.asc", "landuse", Rows{{4, 5}});
        // Entry 0 is built with the number of real entries, here 2; the codes follow from index 1.
        f.ini.LanduseTable.assign(1, LanduseTableEntry(2));
        for (int code : {4, 5}) f.ini.LanduseTable.emplace_back(code);
        f.ini.Step13LanduseLayers();
        EXPECT_EQ(f.ini.LanduseLayerCount, 1);
        // Layers are counted from 1, so one layer needs a vector of size 2.
        ASSERT_EQ(f.ini.LanduseLayers.size(), 2u);
        EXPECT_EQ(f.ini.LanduseLayers[1], lu);
        // The step overwrites the codes in the grid with table positions: code 4 sits at index 1
        // and code 5 at index 2.
        EXPECT_EQ(TestIni::Row(lu, 1, 2), (std::vector<double>{1, 2}));
        // found as landuse1 only
        EXPECT_EQ(f.ini.FindGridIndex("landuse1", 0), 3);
        // An index of 0 means not found; the entry has been renamed, not copied.
        EXPECT_EQ(f.ini.FindGridIndex("landuse", 0), 0);
    }
    // Without a landuse grid the step is no error, and the vector does not even get its unused
    // slot 0.
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1, 2}});
    f.ini.Step13LanduseLayers();
    EXPECT_EQ(f.ini.LanduseLayerCount, 0);
    EXPECT_TRUE(f.ini.LanduseLayers.empty());
}

TEST(Defaultini, ReleaseFreesEveryGridAndEntry) {
    // The count is compared with this starting value, not with zero, so matrices held elsewhere in
    // the process do not matter.
    const std::size_t before = memory_handling::LiveMatrixCount();
    {
        Fixture f("[region_transition_distance]\n20\n");
        f.ini.PutZoneAndElevation(Rows{{1, 1, 2}, {1, 2, 2}});
        f.ini.PutGrid(3, "regions.asc", "regression_regions", Rows{{1, 1, 2}, {1, 2, 2}});
        f.ini.DecomposeDomain();
        f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
        f.ini.CheckCellSizes();
        f.ini.MakeCoordinateGrids();
        f.ini.MakeRegionWeightGrids();
        EXPECT_GT(memory_handling::LiveMatrixCount(), before);
        // Called while the fixture is still alive, so the registry can be inspected afterwards.
        // The last check, after the fixture has gone, shows that its own end leaves the count
        // unchanged.
        f.ini.DeleteModule();
        EXPECT_EQ(memory_handling::LiveMatrixCount(), before);
        for (int i = 1; i < kRegistryFull; ++i) EXPECT_TRUE(f.registry[i].IsFree()) << i;
        EXPECT_TRUE(f.HasEntry(4, "deleting module defaults"));
    }
    EXPECT_EQ(memory_handling::LiveMatrixCount(), before);
}

TEST(Defaultini, ModelSettingsHandOver) {
    // The four numbers under output_interval arrive in OutputControl, InterpolationWarning,
    // ThirdSwitch and MinToIntEnd in that order. The model time is given here without minutes:
    // hour, day, month and year, first for the start and then for the end.
    Fixture f(
        "[output_interval]\n6\n1\n1\n60\nWriteAsciiGrids = 1\nDefaultOutputDirectory = out/\n\n"
        "[output_list]\n1\n4\n[coordinates]\n47\n8\n15\n1\n[meteo_data_count]\n1\n[meteo_names]\nrain\n"
        "[model_time]\n24\n1\n1\n2000\n24\n31\n12\n2000\n");
    // The general settings are read by path, whereas the model time comes from the control file
    // opened in between.
    f.ini.ReadGeneralSettings(f.controlFile);
    f.ini.OpenControl();
    f.ini.ReadModelTime();
    f.ini.PutZoneAndElevation(Rows{{1, 2}});
    f.ini.DecomposeDomain();
    f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
    const ModelSettings s = f.ini.GetModelSettings();
    EXPECT_EQ(s.Output.OutputControl, 6);
    EXPECT_EQ(s.Output.InterpolationWarning, 1);
    EXPECT_EQ(s.Output.ThirdSwitch, 1);
    EXPECT_EQ(s.Output.MinToIntEnd, 60);
    EXPECT_EQ(s.MeteoCount, 1);
    // The lists of names and output codes are filled from index 1.
    EXPECT_EQ((*s.MeteoNames)[1], "rain");
    EXPECT_EQ(s.OutputListCount, 1);
    EXPECT_EQ((*s.OutputListCodes)[1], 4);
    EXPECT_EQ(s.Latitude, 47);
    EXPECT_EQ(s.TimeShift, 1);
    EXPECT_EQ(s.Start.year, 2000);
    EXPECT_EQ(s.End.day, 31);
    EXPECT_EQ(s.ncols, 2);
    EXPECT_EQ(s.nrows, 1);
    EXPECT_EQ(s.FirstRow, 1);
    EXPECT_EQ(s.LastRow, 1);
    EXPECT_EQ(s.cellsize, 10);
    EXPECT_EQ(s.nodata, ND);
    EXPECT_EQ(s.ZoneCount, 2);
    EXPECT_EQ(s.WriteAsciiGrids, 1);
    EXPECT_EQ(s.DefaultOutputDirectory, "out/");
    EXPECT_EQ(s.InitialStateDirectory, "");
    EXPECT_EQ((*s.ProcessCellCounts)[0], 2);
}

TEST(Defaultini, FirstStepsPreprocessReadSettingsAndTime) {
    // Unlike the hand-over test, the model time is written as "key = value" and includes minutes;
    // the readers accept both forms.
    Fixture f(
        "$set $grids = basin/\n"
        "# the general settings\n"
        "[output_interval]\n12\n0\n0\n30\ntimestep = 60\n\n"
        "[output_list]\n0\n[coordinates]\n47\n8\n15\n1\n[meteo_data_count]\n1\n[meteo_names]\nrain\n"
        "[zone_grid]\n$grids//zones.asc\n[elevation_model]\nbase//dem.asc\n[standard_grids]\n0\n"
        "[model_time]\nstartminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 1\nstartyear = 2001\n"
        "endminute = 30\nendhour = 23\nendday = 31\nendmonth = 12\nendyear = 2001\n\n");
    bool done = false;
    EXPECT_EQ(f.ini.InitializeStep(done), 1);
    EXPECT_FALSE(done);
    // from now on every reader reads the preprocessed copy
    EXPECT_EQ(f.ini.ControlFileName, f.controlFile + ".intern");
    EXPECT_TRUE(testsupport::FileExists(f.controlFile + ".intern"));
    EXPECT_EQ(f.ini.GetOutputSettings().OutputControl, 12);
    EXPECT_EQ(f.ini.min_to_int_end, 30);
    // 30 of 60 minutes make half an interval.
    EXPECT_EQ(f.ini.IntervalEndShift, 0.5);
    EXPECT_EQ(f.ini.InitializeStep(done), 2);
    // The preprocessor replaces $grids by "basin/" and drops the "//" that ends a variable name.
    // It does so without a variable too, hence "basedem.asc" below.
    EXPECT_EQ(f.registry[1].FileName, "basin/zones.asc");
    EXPECT_EQ(f.registry[2].FileName, "basedem.asc");
    EXPECT_EQ(f.ini.InitializeStep(done), 3);
    EXPECT_EQ(f.ini.EndDate.minute, 30);
    EXPECT_EQ(f.ini.EndDateKey, DateKey(2001, 12, 31, 23, 30));
    EXPECT_EQ(f.ini.GetModelSettings().ControlFilePath, f.controlFile + ".intern");
}

namespace {
// Closes the descriptor under an open stream of the file, so that closing the stream fails.
void CloseDescriptorOf(const std::string& path) {
    // The links under /proc/self/fd hold resolved absolute paths, so the path is resolved likewise
    // before comparing.
    const std::string target = std::filesystem::canonical(path).string();
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto link = std::filesystem::read_symlink(fd.path(), ec);
        // The entry's file name is the descriptor number. Entries whose link cannot be read are
        // skipped through the error code instead of throwing.
        if (!ec && link.string() == target) ::close(std::stoi(fd.path().filename().string()));
    }
}
}  // namespace

TEST(Defaultini, ClosingTheControlFileFails) {
    Fixture f("[model_time]\n1\n");
    f.ini.OpenControl();
    // The stream still believes it is open, so its own close meets an invalid descriptor and
    // fails.
    CloseDescriptorOf(f.controlFile);
    EXPECT_MODEL_ERROR(f.ini.CloseIntern(), 11);
    EXPECT_TRUE(f.HasEntry(0, "error closing " + f.controlFile));
}

TEST(Defaultini, TablesHandedOnByVariant) {
    const std::string tables =
        "[soil_table]\n1\n1 sand 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 5 0.3 1000 0.5 0.1 1e-5 0.4 0.05 2.0 1.5 5 0.3\n"
        "[landuse_table]\n1\n"
        "2 meadow { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1,200; "
        "Albedo = .2 .3; rsc = 50 60; LAI = 1 2; Z0 = .1 .1; VCF = .5 .5; RootDepth = .1 .2; AltDep = 0 0; }\n"
        "[radiation_correction]\n2\n";
    const std::string multilayer = "[multilayer_landuse]\n1\n11 forest { Landuse_Layers = 2, 2; }\n";
    const std::string irrigation = "[irrigation]\n1\n[irrigation_table]\n1\n3 maize 1 1 20 3.45 2 5 1 10 6 1 12.5\n";
    struct Case {
        const char* what;
        std::string text;
        int variant;
        bool multilayer;
        // The size includes the placeholder at index 0, so one irrigation entry gives 2.
        // Irrigation switched off hands on an empty table (0), which differs from the null pointer
        // of the TOPMODEL build (-1).
        int irrigationEntries;  // -1: not handed on
    } cases[] = {
        {"Richards build, irrigation on", tables + irrigation, 2, false, 2},
        {"Richards build, irrigation off", tables + "[irrigation]\n0\n", 2, false, 0},
        {"with a multilayer table", multilayer + tables + "[irrigation]\n0\n", 2, true, 0},
        {"TOPMODEL build: no irrigation table",
         "[soil_table]\n1\n1 sand 25 35 1e-5 300\n" + tables.substr(tables.find("[landuse_table]")), 1, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.text, c.variant);
        // Starting at step 3 bypasses the earlier steps, so the control file is opened by hand.
        f.ini.OpenControl();
        bool done = false;
        // Three steps count as done, so the loop runs the fourth to the sixth, which read the
        // tables.
        f.ini.InitStep = 3;
        for (int step = 3; step <= 5; ++step) f.ini.InitializeStep(done);
        EXPECT_FALSE(f.ini.ControlFile.IsOpen());
        // Jumps over the grid steps in between, for which this fixture has no grids.
        f.ini.InitStep = 15;
        f.ini.InitializeStep(done);
        const ModelSettings s = f.ini.GetModelSettings();
        ASSERT_NE(s.SoilTable, nullptr);
        // One placeholder plus the single entry of the control file.
        EXPECT_EQ(s.SoilTable->size(), 2u);
        EXPECT_EQ(s.LanduseTable->size(), 2u);
        EXPECT_EQ(s.MultiLayerLanduseTable != nullptr, c.multilayer);
        if (c.irrigationEntries < 0) {
            EXPECT_EQ(s.IrrigationTable, nullptr);
        } else {
            ASSERT_NE(s.IrrigationTable, nullptr);
            EXPECT_EQ(static_cast<int>(s.IrrigationTable->size()), c.irrigationEntries);
        }
        EXPECT_EQ(f.ini.GetRadiationMethod(), 2);
    }
}
