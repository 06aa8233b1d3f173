// Every list a count of the control file sizes: which lines behind its last entry read as one more
// entry (and are warned as unread), and which of its section's own lines do not (the lines of an
// entry after its first, the values that follow the list, comments).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lateral/ranges.h"
#include "meteo/ranges.h"
#include "routing/ranges.h"
#include "setup/ranges.h"
#include "submodel/ranges.h"
#include "tables/ranges.h"
#include "unsatzone/ranges.h"

namespace {

// Both strings go to readsAsEntry. A line alone can be ambiguous: "{" counts as an entry when "
// header = more;" follows it, while "  entity {" followed by "    ID = temperature;" does not.
// Where next is empty, the list has to decide from the text alone.
struct Line {
    std::string text, next;  // next: the section's following non-blank line
};

// The list is only pointed to, not owned, so what it points to must outlive the case. The list
// functions hand out references, and the one list built in the test is a local declared ahead of
// the cases.
struct ListCase {
    std::string name;
    const CountedList* list;
    std::vector<Line> entries;  // read as one more entry
    std::vector<Line> others;   // lines of the section that are no entry
};

}  // namespace

// Each case pairs a list with lines it must take and lines it must refuse. A refused line matters
// as much as a taken one: a section's own text behind the last entry would otherwise be counted as
// a surplus entry.
TEST(CountedLists, WhatReadsAsOneMoreEntry) {
    namespace s = teval::setup;
    namespace t = teval::tables;
    // This list depends on the names given to it: "radar_precipitation" reads as an entry because
    // its section is among them, "snow_depth" does not. It has to be declared before the cases,
    // which keep its address.
    const CountedList meteoNames = s::MeteoNamesList({"[precipitation]", "[radar_precipitation]"});
    // The long form, with its codes written as key = value. The cases also take the short forms
    // "soil_types 1" and "irrigation_codes readcode = 0", but refuse a file and a grid name with
    // nothing behind them.
    const std::string standardGrid = "temperature_avg.asc TemperatureAVG fillcode = 0 readcode = 0 writecode = 3";
    // Shared by the five lists whose entries start with a number and a name. The dates and the
    // lone "2" show that a leading number is not enough: "2 sand 1 0.1 0.2 0.3" is an entry, "6 15
    // 20   7 1 25" is not.
    const std::vector<Line> tableOthers = {
        {"   alpha = 3.6; Par_n = 1.56; thickness = 0.1; }", ""},  // a braced entry's further line
        {"}", ""},
        {"6 15 20   7 1 25", ""},  // dates of an irrigation type
        {"2", ""},                 // their count
        {"the types of the basin", ""},
    };
    // A new counted list needs a case here with near misses from its own section, such as a count
    // with a remark ("3       number of tracers") or a neighbouring list's line. The same line can
    // change sides: "ext_sum.asc precipitation Sum" is refused by the grids to read and taken by
    // the grids to write.
    const std::vector<ListCase> cases = {
        {"[standard_grids]",
         &s::StandardGridsList(),
         {{standardGrid, ""}, {"grids/soil.asc soil_types 1", ""}, {"irr.asc irrigation_codes readcode = 0", ""}},
         {{"42", ""}, {"the grids of the basin", ""}, {"grids/soil.asc soil_types", ""}}},
        {"[variable_grids]",
         &s::VariableGridsList(),
         {{"storage.asc soil_storage 1 0.5", ""}},
         {{"3       Writegrid", ""}, {"1       Readgrid", ""}, {"storage.asc soil_storage", ""}}},
        {"[output_list]", &s::OutputListEntries(), {{"4", ""}, {"4 the outlet", ""}}, {{"subbasins to write", ""}}},
        {"[meteo_names]",
         &meteoNames,
         {{"radar_precipitation", ""}, {"precipitation  the rain of the stations", ""}},
         {{"snow_depth", ""}, {"the inputs of the basin", ""}}},
        {"[substance_transport]",
         &s::TracersList(),
         {{"Sulfate non_radioactive non_evaporating min_conc = 0 soilini = 0.5 gwini = 0.2 statcode = 1004", ""},
          {"Tritium radioactive half_time = 4500 d", ""}},
         {{"3       number of tracers", ""}, {"the substances of the basin", ""}}},
        {"[SpinUp]",
         &s::ClassificationGridsList(),
         {{"elevation 100 linear", ""}, {"slope_angle 5 sqrt", ""}},
         {{"2       number of grids", ""}, {"1 3  pre-spin-up and repetitions", ""}}},
        {"[ExternalCoupling] grids to read",
         &s::CouplingReadGridsList(),
         {{"ext_depth.asc soil_depth 0 1", ""}},
         {{"3 grids to write", ""}, {"ext_sum.asc precipitation Sum", ""}}},
        {"[ExternalCoupling] grids to write",
         &s::CouplingWriteGridsList(),
         {{"ext_sum.asc precipitation Sum", ""}},
         {{"2 statistics", ""}, {"to_partner.sem", ""}}},
        {"[ExternalCoupling] statistics",
         &s::CouplingStatisticsList(),
         {{"stat_sum.txt precipitation_submodel Sum", ""}},
         {{"to_partner.sem", ""}, {"Command=Continue;", ""}}},
        {"[soil_table]",
         &t::SoilTypesList(),
         {{"14 peat { method = MultipleHorizons; layers = 10; ksat = 1e-6;", ""}, {"2 sand 1 0.1 0.2 0.3", ""}},
         tableOthers},
        {"[landuse_table]",
         &t::LanduseTypesList(),
         {{"6 glacier { method = VariableDayCount; RootDist = 1.0;", ""}},
         tableOthers},
        {"[multilayer_landuse]",
         &t::MultilayerLanduseList(),
         {{"3 orchard_meadow { Landuse_Layers = 5 3; }", ""}},
         tableOthers},
        {"[irrigation_table]",
         &t::IrrigationTypesList(),
         {{"2 wheat 3 2 20 3.45", ""}, {"4 orchard 2 2 20 3.45 starting from 05 01 with 20 mm", ""}},
         tableOthers},
        {"[LayeredSnowProperties]",
         &teval::unsatzone::SnowTypesList(),
         {{"2 firn { method = MultipleHorizons; layers = 1 1 1;", ""}},
         tableOthers},
        {"scenario rows of a meteorological input",
         &teval::meteo::ScenarioRowsList(),
         {{"605000 5303000 1 1 1 1.1 1.1 1.1 1.2 1.2 1.2 1 1 1", ""}},
         {{"1 2 3 4 5 6 7 8 9 10 11 12 13", ""}, {"2       row count", ""}}},
        {"[RegionalSuperposition]",
         &teval::meteo::SuperpositionEntitiesList(),
         {{"precipitation_west {", ""}, {"temperature_blend { entityinputgrid = temperature;", ""}},
         {{"  entityinputgrid = precipitation; regions = 1 2; weights = 1 0;", ""},
          {"  outputgrid = blend.asc; writecode = 13;", ""},
          {"}", ""}}},
        {"[special_output]",
         &teval::submodel::PointOutputFilesList(),
         {{"{", "  header = more;"}, {"{ header = more; filename = more.txt;", ""}},
         {{"  filename = stations_2.txt;", ""},
          {"  header = forcing_at_the_stations;", ""},
          {"  entity { ID = precipitation; Symbol = P; }", ""},
          {"  entity {", "    ID = temperature;"},
          {"  entity{ ID = precipitation; }", ""}}},
        {"[groundwater_flow]",
         &teval::lateral::AquiferLayersList(),
         {{"gw_head3.asc    name of grid with hydraulic heads in layer 3", "3       Writegrid"}},
         {{"3       Writegrid", "gw_flowx3.asc x-transmissivities"}, {"the layers of the basin", ""}}},
        {"[routing_model] column descriptors",
         &teval::routing::ColumnDescriptorsList(),
         {{"2 3", ""}, {"2  3  subbasin 2 in column 3", ""}},
         {{"0       R-square offset", ""}, {"TG 1 (AE=10.3, AErel=1.0)", ""}}},
        {"rule section of a reservoir or an abstraction",
         &teval::routing::RuleTableRowsList(),
         {{"90000   2.5     1.5     2.5", ""}},
         {{"TargetCap = 2 1 2", ""}, {"WeekDays = 1234567 12345 1234567", ""}, {"4 1 121 274 rows", ""}}},
        {"[data_assimilation]",
         &teval::routing::DataAssimilationRulesList(),
         {{"grid {", ""}, {"reservoir {", ""}, {"  grid{", ""}},
         {{"  grid-ID = snow_storage_total;", ""}, {"}", ""}, {"2       number of rules", ""}}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The assertion leaves the whole test, not just this case, so the lists behind a failing
        // one stay unchecked until it is mended.
        ASSERT_FALSE(c.list->entry.empty());
        // Without this check a case with no entry lines would pass the loop below without testing
        // anything.
        ASSERT_FALSE(c.list->entries.empty());
        // The trace names only the list, so the line's text is added to tell which of its lines
        // was misread.
        for (const Line& l : c.entries) EXPECT_TRUE(c.list->readsAsEntry(l.text, l.next)) << l.text;
        for (const Line& l : c.others) EXPECT_FALSE(c.list->readsAsEntry(l.text, l.next)) << l.text;
        // blank lines never
        EXPECT_FALSE(c.list->readsAsEntry("", ""));
        // Spaces and tabs count as blank too, not just the empty string.
        EXPECT_FALSE(c.list->readsAsEntry(" \t ", ""));
    }
}
