#pragma once
// The one table of named grids shared by all model objects of a control file. Entry 0 is never
// used, entries 1..999 hold grids, index 1000 means "full". Look-ups stop at the first entry that
// was never filled, so entries are used in order without gaps.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/zonerecord.h"

class zonalstatistic;

constexpr int kRegistrySize = 1001;
constexpr int kRegistryFull = 1000;
constexpr std::size_t kGridNameLimit = 100;  // characters of a registry name
constexpr std::size_t kPathLimit = 2400;     // characters of a file name

struct GridRegistryEntry {
    double** Grid = nullptr;       // not owned
    double** SumGrid = nullptr;    // owned: sum or mean statistic
    double** MinGrid = nullptr;    // owned
    double** MaxGrid = nullptr;    // owned
    double** CountGrid = nullptr;  // owned with SumGrid: valid values per cell in the current period
    double*** Stack = nullptr;     // not owned
    int Levels = 0;
    std::optional<std::string> FileName;  // null: the entry was never filled (or was released)
    std::string SumFileName, MinFileName, MaxFileName;
    std::optional<std::string> Name;      // the search key
    int WriteTiming = 0;     // units digit of the write code
    int SumMeanPeriod = 0;   // tens digit
    int MinFlag = 0;         // hundreds digit 1 or 3
    int MaxFlag = 0;         // hundreds digit 2 or 3
    int StatisticsStarted = 0;
    int FillCode = 0;
    int SeparateGrid = 0;
    double StepCount = 0;
    int VegetationPeriod = 0;  // thousands digit
    double** VegetationGrid = nullptr;  // owned
    std::string VegetationFileName;
    int VegetationWriteFlag = 0, VegetationResetFlag = 0;
    double** VegetationStartGrid = nullptr;     // cached, not owned
    double** VegetationStopGrid = nullptr;      // cached, not owned
    double** VegetationDurationGrid = nullptr;  // cached, not owned
    // periodic re-reading of a standard grid
    int PeriodInterval = 0, PeriodCount = 0, PeriodSecond = 0, PeriodSecondCount = 0;
    int PeriodLastUnit[2] = {0, 0};
    std::optional<std::string> PeriodUnit;
    std::optional<std::string> PeriodFileName;
    char Persistent = 0;
    char ReplacementActive = 0;
    double** BackupGrid = nullptr;
    int ReplacementSteps[2] = {0, 0};
    double DefaultValue = 0;
    std::optional<std::string> OutName;  // output base name of the grid output
    int StatCode = 0;
    std::optional<std::string> StatFile;
    ZoneRecord* ZoneRecords = nullptr;        // not owned by the registry
    zonalstatistic* ZoneStatistic = nullptr;  // not owned by the registry
    double** StatZoneGrid = nullptr;
    int* StatZoneIndex = nullptr;
    int ReadCode = 0;
    int OwnsOutName = 0;
    // A model object looked the entry up by its name: the grid has a reader (a meteorological input that
    // none looks up feeds no sub-model).
    bool LookedUp = false;
    int64_t RepeatCount = 0;
    int64_t LastWriteDate[5] = {0, 0, 0, 0, 0};  // year, month, day, hour, minute
    // the stack of an entry counts its dated writes apart from the entry's grid: the grid's names
    // carry minutes, the stack's only hours
    int64_t StackRepeatCount = 0;
    int64_t StackLastWriteDate[5] = {0, 0, 0, 0, 0};
    int64_t StatFirstRow = 0, StatLastRow = 0;
    char HasLatitude = 0, HasLongitude = 0;
    int LatitudeIndex = 0, LongitudeIndex = 0;
    // geometry the statistic grids were allocated with (to free them)
    int StatCols = 0, StatRows = 0;

    bool IsFree() const { return !Name.has_value(); }
};

// A sub-model switched off in the control file: its section, how it is off, and the grids it makes
// when it is on (a name ending in '#' stands for its stem with a layer number), so that a message about
// a grid or an object another sub-model misses can name the switch.
struct SwitchedOffSection {
    std::string section;  // "[snow_model]"
    std::string how;      // "flow control parameter 0"
    std::vector<std::string> grids;
    std::string hint;  // how to keep what the grids give without the rest, or empty

    bool Makes(const std::string& grid) const;
    // "[snow_model] is switched off (flow control parameter 0)"
    std::string Text() const;
};

class GridRegistry {
public:
    GridRegistry() : entries_(kRegistrySize) {}
    ~GridRegistry();  // frees statistic grids an owner forgot to release
    GridRegistry(const GridRegistry&) = delete;
    GridRegistry& operator=(const GridRegistry&) = delete;

    GridRegistryEntry& operator[](int i) { return entries_.at(static_cast<std::size_t>(i)); }
    const GridRegistryEntry& operator[](int i) const { return entries_.at(static_cast<std::size_t>(i)); }
    int size() const { return static_cast<int>(entries_.size()); }

    // First entry 1..999 that holds no name, or 1000 when the table is full.
    int FindFreeIndex() const;

    // Frees the statistic grids the registry owns in entry i (used by release and destruction).
    void FreeOwnedGrids(int i);

    // A section read as switched off (a second note of it replaces the first).
    void NoteSwitchedOff(const std::string& section, const std::string& how);
    // The grids the sub-model of a section noted as switched off makes when it is on (nothing when the
    // section is not noted).
    void NoteGridsOfSwitchedOff(const std::string& section, const std::vector<std::string>& grids,
                                const std::string& hint = std::string());
    // The note of a section ("[routing_model]"), or null when it is not switched off.
    const SwitchedOffSection* SwitchedOff(const std::string& section) const;
    // The note of the switched-off sub-model that makes a grid, or null.
    const SwitchedOffSection* MakerSwitchedOff(const std::string& grid) const;

private:
    std::vector<GridRegistryEntry> entries_;
    std::vector<SwitchedOffSection> switchedOff_;
};
