// The set-up's counted lists: each reader reads as many entries as its count names, and a line behind
// them that reads as one more entry is warned with its line, the count and the count that reads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "setup/tracerini.h"
#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace {

// Feeds the set-up's readers control texts whose lists run past their count and compares what the
// console then shows. The table test pairs a text with a small reader function that first brings
// the Fixture to the state its reading starts from; one loop runs the reader, takes the first
// message and strips the scratch path. The expected line numbers are counted from the control
// text, so a line added to a shared prefix shifts them. The other two tests cover an output list
// longer than the basin has subbasins and the tracer table, which its constructor reads.
const std::string kGeneral =
    "[output_interval]\n24\n1\n0\n60\n\n"
    "[coordinates]\n47.5\n8.25\n15\n0\n";

// One row of the table: rows that share a reader differ in the control text and in the message it
// must cause.
struct Case {
    std::string name, control;
    // Takes the Fixture by reference, because the loop looks at the console of the same object
    // after the reading.
    std::function<void(Fixture&)> read;
    std::string warning;  // what the console shows behind "control file, section "; empty: no WARNING
    int code = 0;         // the reading's failure code, 0: none
};

// The rows that use this reader put kGeneral ahead of the list they test; no OpenControl comes
// before the call.
void General(Fixture& f) { f.ini.Step0Preprocess(); }

void StandardGrids(Fixture& f) {
    f.ini.OpenControl();
    f.ini.ReadStandardGrids();
}

void VariableGrids(Fixture& f) {
    // The row's control text holds nothing but [variable_grids], so the one-cell basin and its
    // zone grid have to be put in place here.
    f.ini.Geometry(1, 1);
    f.ini.PutGrid(1, "z.asc", "[zone_grid]", Rows{{1}});
    f.ini.ReadVariableGrids();
}

void ResponseUnits(Fixture& f) {
    f.ini.PutZoneAndElevation(Rows{{1, 2}});
    f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
    // The [SpinUp] lines of the row classify a grid named g1, so one of that name is registered
    // first, with a value for each of the two cells.
    f.ini.PutGrid(3, "basin/g1.asc", "g1", Rows{{10, 20}});
    int spinUp = 0, pre = 0, repeat = 0;
    std::vector<HruRecord> units;
    f.ini.CreateHRUs(spinUp, pre, repeat, units);
}

void Coupling(Fixture& f) {
    f.ini.PutZoneAndElevation(Rows{{1, 2}});
    f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
    f.ini.OpenControl();
    f.ini.GetCouplingParameters();
    f.ini.CloseIntern();
}

std::string CouplingSection(const std::string& lists) {
    return "[ExternalCoupling]\n1\nto_model.sem\n5\nI\n60\n" + lists + "to_partner.sem\nContinue\n";
}

}  // namespace

TEST(CountedLists, ALineBehindTheEntriesOfTheCountIsWarned) {
    const std::string grids = "[zone_grid]\nz.asc\n[elevation_model]\nd.asc\n[standard_grids]\n";
    const std::string meteo = "[meteo_data_count]\n1\n[meteo_names]\nprecipitation\n";
    const std::vector<Case> cases = {
        {"a grid more", grids + "1 grid\ngrids/soil.asc soil_types 1\n\ngrids/lu.asc landuse fillcode = 1\n",
         StandardGrids,
         "[standard_grids], line 9 of run.ctl: \"grids/lu.asc landuse fillcode = 1\" is not read: the count 1 names 1 "
         "grid; make it 2"},
        {"text behind the grids", grids + "1\ngrids/soil.asc soil_types 1\nthe grids of the basin\n", StandardGrids,
         ""},
        // a grid of keys without its fill code would be refused: no count is advised
        {"a grid more without its fill code",
         grids + "1\ngrids/soil.asc soil_types 1\ngrids/irr.asc irrigation_codes readcode = 0\n", StandardGrids,
         "[standard_grids], line 8 of run.ctl: \"grids/irr.asc irrigation_codes readcode = 0\" is not read: the "
         "count 1 names 1 grid"},
        {"a variable grid more", "[variable_grids]\n0\nvar/a.asc soil_storage 1 0.5\n3\n1\n", VariableGrids,
         "[variable_grids], line 3 of run.ctl: \"var/a.asc soil_storage 1 0.5\" is not read: the count 0 names 0 "
         "variable grids; make it 1"},
        {"a subbasin more", kGeneral + "[output_list]\n2\n3\n7\n9\n" + meteo + "[precipitation]\n", General,
         "[output_list], line 16 of run.ctl: \"9\" is not read: the count 2 names 2 subbasins; make it 3"},
        // codes a larger count would refuse for their order: no count is advised
        {"subbasins more out of order", kGeneral + "[output_list]\n2\n3\n7\n9\n8\n" + meteo + "[precipitation]\n",
         General,
         "[output_list], line 16 of run.ctl: \"9\" and 1 more line below it that read as subbasins are not read: "
         "the count 2 names 2 subbasins"},
        {"a subbasin more below the last", kGeneral + "[output_list]\n2\n3\n7\n7\n" + meteo + "[precipitation]\n",
         General, "[output_list], line 16 of run.ctl: \"7\" is not read: the count 2 names 2 subbasins"},
        {"subbasins behind an empty list", kGeneral + "[output_list]\n0\n2\n5\n" + meteo + "[precipitation]\n",
         General,
         "[output_list], line 14 of run.ctl: \"2\" and 1 more line below it that read as subbasins are not read: "
         "the count 0 names 0 subbasins; make it 2"},
        {"an input more", kGeneral + "[output_list]\n0\n" + meteo + "radar\nsnow_depth\n[precipitation]\n[radar]\n",
         General,
         "[meteo_names], line 18 of run.ctl: \"radar\" is not read: the count 1 of [meteo_data_count] names 1 input; "
         "make it 2"},
        // a name without a section of its own is no input
        {"a name of no section", kGeneral + "[output_list]\n0\n" + meteo + "snow_depth\n[precipitation]\n", General,
         ""},
        {"a classification grid more", "[model_time]\n1\n[SpinUp]\n1\n0 0\n1\ng1 10 linear\ng1 5 sqrt\n", ResponseUnits,
         "[SpinUp], line 8 of run.ctl: \"g1 5 sqrt\" is not read: the count 1 names 1 classification grid; make it 2"},
        // where a list is followed by values, the line is taken for the value behind it
        {"a grid to read more", CouplingSection("1\next.asc runoff 0 1\next2.asc runoff 0 1\n0\n0\n"), Coupling,
         "[ExternalCoupling], line 9 of run.ctl: \"ext2.asc runoff 0 1\" is read as the number of grids to write, not "
         "as one more grid to read: the count 1 names 1 grid to read; make it 2",
         17},
        {"a grid to write more", CouplingSection("0\n1\nw.asc runoff Sum\nw2.asc runoff Mean\n0\n"), Coupling,
         "[ExternalCoupling], line 10 of run.ctl: \"w2.asc runoff Mean\" is read as the number of statistics, not as "
         "one more grid to write: the count 1 names 1 grid to write; make it 2",
         17},
        {"a statistic more", CouplingSection("0\n0\n1\ns.txt runoff Sum\ns2.txt runoff Mean\n"), Coupling,
         "[ExternalCoupling], line 11 of run.ctl: \"s2.txt runoff Mean\" is read as the file written for the "
         "partner, not as one more statistic: the count 1 names 1 statistic; make it 2"},
        {"the coupling's lists as counted", CouplingSection("0\n0\n1\ns.txt runoff Sum\n"), Coupling, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.control);
        // In the rows with a code the surplus line is taken for the next count and is no number,
        // so the reading fails. The warning is still checked below, since it must be out before
        // the failure ends the reading.
        if (c.code != 0)
            EXPECT_MODEL_ERROR(c.read(f), c.code);
        else
            c.read(f);
        const std::string shown = "control file, section " + c.warning;
        // Finds the first such message only; a later one on the same console is not compared.
        const std::size_t at = f.Console().find("control file, section ");
        if (c.warning.empty()) {
            // Rows without a warning are checked by the absence of the advice.
            EXPECT_EQ(f.Console().find("make it"), std::string::npos) << f.Console();
            continue;
        }
        // Stops the whole test, not just this row, because the substr below needs a valid start.
        ASSERT_NE(at, std::string::npos) << f.Console();
        // the file is named as the user gave it: the tests name it by its full path
        std::string line = f.Console().substr(at, f.Console().find('\n', at) - at);
        const std::string path = f.dir.file("");
        // The path can occur more than once in a message, so it is erased until none is left and
        // run.ctl stands alone as in the table.
        for (std::size_t p = line.find(path); p != std::string::npos; p = line.find(path)) line.erase(p, path.size());
        EXPECT_EQ(line, shown);
        // The message must be filed as a diagnostics entry too. It has two wordings: one for a
        // line that is skipped, one for a line taken as the value that follows the list.
        EXPECT_TRUE(f.HasEntry(2, "not read") || f.HasEntry(2, "not as one more")) << f.Console();
    }
}

// Every statistic cuts the output list at the number of subbasins: the codes behind are told once.
TEST(CountedLists, OutputListCodesBeyondTheSubbasinsAreToldOnce) {
    // The codes are made in ascending order, as an output list out of order is refused. With 2000
    // codes and two subbasins, 1998 are dropped, yet one entry is expected and not one for each
    // code.
    std::string many = "2000\n";
    for (int code = 1; code <= 2000; ++code) many += std::to_string(code) + "\n";
    // What counts is the length of the list against the basin's two subbasins: 3 codes give a
    // warning that drops 1, while 2, 1 or 0 codes give none.
    const struct Case {
        std::string list;
        std::string warning;  // behind "line 13 of <control file>: "; empty: none
    } cases[] = {
        {"3\n1\n2\n5\n", "the count 3 names 3 subbasins, the basin has 2: the statistics take the first 2 codes and "
                          "drop the other 1"},
        {many, "the count 2000 names 2000 subbasins, the basin has 2: the statistics take the first 2 codes and drop "
               "the other 1998"},
        {"2\n1\n2\n", ""},
        {"1\n2\n", ""},
        {"0\n", ""},
    };
    for (const Case& c : cases) {
        // Cut to ten characters, so that the list of 2000 codes does not flood the trace.
        SCOPED_TRACE(c.list.substr(0, 10));
        Fixture f(kGeneral + "[output_list]\n" + c.list + "[meteo_data_count]\n0\n[meteo_names]\n");
        f.ini.Step0Preprocess();
        // The basin gets its two zones only after the list has been read, so the comparison is a
        // call of its own that has to come after RankZones.
        f.ini.PutZoneAndElevation(Rows{{1, 2}});
        f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
        f.ini.WarnOutputListPastZones();
        const std::vector<std::string> warnings = testsupport::DiagnosticsEntries(f.stream.fileName, 2);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << f.Console();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << f.Console();
        EXPECT_NE(f.Console().find("control file, section [output_list], line 13 of " + f.controlFile + ": " +
                                   c.warning + "\n"),
                  std::string::npos)
            << f.Console();
    }
}

TEST(CountedLists, ATracerLineMoreIsWarned) {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream stream{dir};
    const std::string file =
        dir.write("run.ctl",
                  "[substance_transport]\n1  number of tracers\nChloride non_radioactive non_evaporating min_conc = 0 "
                  "soilini = 0.5 gwini = 0.2 statcode = 1001 gridcode = 0 path = ./ statext = sta gridext = asc "
                  "max_conc = 100 mg/l\nTritium radioactive half_time = 4500 d non_evaporating min_conc = 0\n");
    // Both start with values other than the expected ones, so the checks below prove that the
    // constructor has set them.
    int status = -1, count = 0;
    const std::vector<TracerInfo>* table = nullptr;
    tracer_ini_class tracers(status, stream.ds.get(), file, 1, 0, 0, "in", "out", &count, &table);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, 1);
    EXPECT_NE(stream.console.str().find("control file, section [substance_transport], line 4 of " + file +
                                        ": \"Tritium radioactive half_time = 4500 d non_evaporating min_conc = 0\" "
                                        "is not read: the count 1 names 1 tracer; make it 2"),
              std::string::npos)
        << stream.console.str();
    tracers.DeleteModule();
}
