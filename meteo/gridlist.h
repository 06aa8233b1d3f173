#pragma once
// Grid lists: the header of a station file, then per time step a row with the date, the extra
// columns and the name of a grid file that holds the interpolated field. The name "-9999" keeps the
// grid of the step before. The list stays open from step to step.
#include <memory>
#include <optional>
#include <string>

#include "meteo/inputfile.h"
#include "meteo/stationfile.h"

namespace teval::meteo {

// The name that keeps the grid of the step before.
constexpr const char* kKeepPreviousGrid = "-9999";

// A row of a list read ahead: its date and grid name, or the end of the data.
struct GridListRow {
    bool Data = false;
    ModelDate Date;
    std::string Name;
    FilePosition After;  // where the row after it begins
};

struct GridListState {
    InputFile File;
    std::unique_ptr<LineSource> Source;  // while the list is open
    std::string CurrentName;             // the grid of the record in use
    std::string LastValidName;           // the last name that was not "-9999" (kept by the reader of the grids)
    std::optional<GridListRow> Ahead;    // the next row, once asked whether there is one

    bool IsOpen() const { return File.IsOpen(); }
    // Opens the list at the next-read position of its header state; FATAL 49 when it cannot.
    void Open(const StationFile& f, const ReaderContext& ctx);
    // Closes an open list; FATAL 50 when closing fails.
    void Close(const ReaderContext& ctx);
};

// Positions the list on the row of the start date (day, month, year, hour and minute) and takes the
// grid name of that row; fails with code 51 when the list has no such row.
void FindGridListStart(StationFile& f, const ModelDate& start, std::string& currentName, const ReaderContext& ctx);

// Reads the next row of an open list into the date of f and the current name; false at the end of
// the data (the end of the file or a row of year, month and day 0), which leaves the date 0.
bool ReadGridListRow(StationFile& f, GridListState& list, const ReaderContext& ctx);

// Whether the list holds a data row behind the one in use (read ahead; opens the list when needed).
bool GridListRowFollows(StationFile& f, GridListState& list, const ReaderContext& ctx);

}  // namespace teval::meteo
