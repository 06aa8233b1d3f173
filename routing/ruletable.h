#pragma once
// Operating rules of reservoirs and rule abstractions: a table of outflow by volume (or of volume by
// outflow) whose columns change over the year, by weekday and by hour, read from a rule section of
// the control file; and the channel between two lakes through which water flows from the higher to
// the lower level.
#include <cstdint>
#include <string>
#include <vector>

class ControlFileReader;
class diagnostics_stream;

namespace teval::routing {

struct AbstractionRuleTable {
    int rows = 0;     // n; 0 for a table without rows
    int columns = 0;  // w
    std::vector<double> key;                 // rows 1..n
    std::vector<std::vector<double>> value;  // [column 1..w][row 1..n]
    std::vector<std::vector<double>> slope;  // per column and row j < n the segment j..j+1; row n 0
    std::vector<int> columnDay;              // day of the year a column applies in full, 1..w
    std::vector<double> targetCap;           // -1 when not given
    std::vector<int64_t> weekDays;           // digits 1 (Monday) .. 7 (Sunday); -1 when not given
    std::vector<int> startHour, stopHour;    // -1 when not given
    // set: the key column holds outflows [m3/s] and the value columns volumes [m3]
    bool flowIndexed = false;
    // what the reader found: keys that never fall, and per column 1..w values that never fall; a
    // look-up bisects what is ordered and scans the rest
    bool keysRise = false;
    std::vector<char> valuesRise;
};

struct HydraulicConnection {
    bool present = false;
    int targetReservoir = 0;
    double width = 0, bottom = 0, length = 0, roughness = 0;  // m, m a.s.l., m, Strickler
};

// The rule column of a day of the year and the weight of that column against the one before it
// (every value used is weight * column + (1 - weight) * column before; weight 1 for column 1).
struct ColumnChoice {
    int column = 1;
    double weight = 1;
};

// Finds "[section]" as the first blank-delimited token of a line, from the start of the file,
// and leaves the reader behind that line.
bool FindRuleSection(ControlFileReader& file, const std::string& section);

// Reads the rule section (already found) of its owner. ownerText names it in the messages
// ("reservoir 3"). With connection null (abstractions) or for a section whose first line holds 0
// the table has no rows; a reservoir's section then needs its "HydraulicConnection" block.
// Failures: FATAL 17 (not a number, column days not increasing, keys decreasing, neither rows
// nor connection), 29 (connection block: a value missing or unreadable, a block not closed before
// the next section, a width below 0, a length or roughness of 0 or less, the reservoir itself as
// target).
void ReadRuleSection(ControlFileReader& file, diagnostics_stream* msg, const std::string& section,
                     int reservoirCode, AbstractionRuleTable& table, HydraulicConnection* connection);

// Day of the year of a calendar date (Gregorian).
int RuleDayOfYear(int day, int month, int year);
ColumnChoice ChooseColumn(const AbstractionRuleTable& t, int dayOfYear);
// A value of the chosen column at row j (interpolated over the columns).
double ColumnValue(const std::vector<std::vector<double>>& columns, const ColumnChoice& c, int j);

// Weekday 1 (Monday) .. 7 (Sunday) of a date; hour and minute may lie outside a day.
int Weekday(int year, int month, int day, int hour, int minute);
// Whether the column acts at the step (date of its end, the model time step in hours, the
// sub-hourly flag): never without a month, always without weekdays, else on its weekdays within
// its hours (over midnight when the start hour lies behind the stop hour).
bool ColumnActive(const AbstractionRuleTable& t, int column, int year, int month, int day, int hour, int minute,
                  double stepHours, bool subHourly);

// Table look-ups at x inside the table: by key (volume -> outflow), or, flow-indexed, by value
// (volume -> outflow through the volume columns), from the highest row j < n whose key (value) lies
// below x. 0 below the second row or with fewer than 2 rows.
double LookupByKey(const AbstractionRuleTable& t, const ColumnChoice& c, double x);
double LookupByValue(const AbstractionRuleTable& t, const ColumnChoice& c, double x);
// Above the last key: the last value extended along the last segment (slope 0 for a single row).
double ExtendAboveLastKey(const AbstractionRuleTable& t, const ColumnChoice& c, double x);
// Inside the table by its kind: LookupByValue when flow-indexed, else LookupByKey.
double LookupInside(const AbstractionRuleTable& t, const ColumnChoice& c, double x);
// An abstraction's table: above the last key the chosen column's last value (no extension), else
// LookupInside. 0 without rows.
double AbstractionLookup(const AbstractionRuleTable& t, const ColumnChoice& c, double x);

// Flow [m3/s] through the channel between two levels (positive from own to target); the channel
// carries water only above its bottom.
// Strickler formula Q = k A R^(2/3) S^(1/2) for a rectangular cross-section (Gauckler-Manning-Strickler).
double ConnectionFlow(const HydraulicConnection& h, double ownLevel, double targetLevel);

}  // namespace teval::routing
