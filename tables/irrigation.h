#pragma once
// One irrigation type of the irrigation table: its code in the grid "irrigation_codes", how the
// water is scheduled (1 dates, 2 schedule rules expanded to dates, 3 demand by suction, 4 demand by
// the ratio of real to potential evapotranspiration) and its origin (1 groundwater, 2 surface
// water). Dates carry no year: they apply every year on the same month and day.
#include <cstdint>
#include <string>
#include <vector>

class diagnostics_stream;
namespace teval {
class RangeCheck;
}

struct IrrigationTableEntry {
    static constexpr std::size_t kNameLimit = 49;  // a 50-character name field

    int code = 0;
    std::string name;
    int method = 0;
    int origin = 0;
    double psi_dry = 0;          // suction at which irrigation starts (m)
    double psi_wet = 0;          // suction at which it stops (m)
    double MinETRtoETP = 0;      // method 4: ratio below which irrigation starts
    int tabcnt = 0;              // dates (methods 1 and 2)
    std::vector<int64_t> month;  // [1..tabcnt]
    std::vector<int64_t> day;
    std::vector<double> amount;  // mm/day
};

// Expands one line of schedule rules of the form
//   starting from MM DD with XX mm to MM DD with YY mm every ZZ day(s)
//   starting from MM DD with XX mm AA times every ZZ days
// (several rules of one form separated by ';') and appends the dates to the entry. Dates use the
// fixed month lengths of a year without date (February 28). A rule runs up to its end date (over the
// year end when the end lies before the start) and yields at most 366 dates. False when a rule is
// malformed (after a FATAL entry for a missing "to"/"times"); the caller reports the rule error.
// Its numbers are judged by their declarations (tables/tableranges.h): an amount below 0, a step
// below a day or a repeat count outside 1..366 is refused by check (code 29), a month or day the
// rule limits is noted there for its WARNING; without a check as "irrigation table".
bool ExpandScheduleRules(diagnostics_stream* ds, const std::string& rules, IrrigationTableEntry& entry);
bool ExpandScheduleRules(diagnostics_stream* ds, const std::string& rules, IrrigationTableEntry& entry,
                         teval::RangeCheck& check);

// Writes the help entry for a wrong irrigation description of the entry at position (1-based) and
// throws ModelError(29).
[[noreturn]] void ThrowIrrigationRuleError(diagnostics_stream* ds, int position);

// Checks the codes of a whole irrigation grid against the table (rows 1..nrows, columns 1..ncols;
// a cell counts where the validity grid is above nodata and its code is above 0) and replaces them
// by table indices. An unknown code is fatal (31). The distributed build calls it on process 0 with
// the whole grid and scatters the result. Returns the indices of the entries whose code no cell that
// counts holds.
std::vector<int> CheckIrrigationCodesInGrid(diagnostics_stream* ds, const std::vector<IrrigationTableEntry>& table, double** grid,
                                double** validity, int nrows, int ncols, double nodata, const std::string& gridName,
                                const std::string& fileName);

// The WARNING of the entries (indices into the table) whose code no cell of the grid holds, "" for
// none: such a type irrigates nothing, which is seldom meant.
std::string UnusedIrrigationTypesWarning(const std::vector<IrrigationTableEntry>& table,
                                         const std::vector<int>& unused, const std::string& gridName,
                                         const std::string& fileName);
