#pragma once
// Base of every sub-model: the section with its method and time step, the model date of the
// current step with its periodic progress line, the sub-step count and the report of a floating
// point error that the signal handler flagged.
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "framework/zonerecord.h"

struct HruRecord;
struct IrrigationTableEntry;
struct TracerInfo;
class LanduseTableEntry;
class MultiLayerLanduseEntry;
class SoilTableEntry;

// What the driver hands unchanged to every sub-model constructor. Pointers stay owned by the
// set-up object or the driver for the whole run.
struct SubModelSettings {
    diagnostics_stream* Messages = nullptr;
    std::string ControlFile;  // the preprocessed control file
    int MessageInterval = 1;  // hours between progress lines; 0 or less: none
    // site: latitude, longitude and reference meridian in degrees, shift of data time to local time in hours
    double Latitude = 0, Longitude = 0, ReferenceMeridian = 0, LocalTimeShift = 0;
    double MinToIntEnd = 0;  // minutes from the hour entry of the meteorological data to the step end
    int ModelTimeStep = 0;   // minutes, the "timestep" of "[output_interval]"; 0 where it is not given
    // geometry and this process's rows
    int ncols = 0, nrows = 0, FirstRow = 1, LastRow = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = -9999;
    const std::vector<int>* OutputListCodes = nullptr;  // entries 1..count (entry 0 unused)
    int OutputListCount = 0;
    GridRegistry* Registry = nullptr;
    // zone ranking; without a zone index the sub-model stays switched off
    const int* ZoneIndex = nullptr;  // zone code -> rank, LargestZoneCode + 1 entries
    ZoneRecord* ZoneRecords = nullptr;
    const RowExtent* RowExtents = nullptr;
    int ZoneCount = 0;
    int LargestZoneCode = 0;
    ModelDate Start, End;  // the first and the last step of the run
    // parameter tables, owned by the set-up object: count + 1 entries, entry 0 holding the count
    const std::vector<LanduseTableEntry>* LanduseTable = nullptr;
    const std::vector<SoilTableEntry>* SoilTable = nullptr;
    const std::vector<MultiLayerLanduseEntry>* MultiLayerLanduseTable = nullptr;  // null without the section
    const std::vector<IrrigationTableEntry>* IrrigationTable = nullptr;
    char WriteAsciiGrids = 0, WriteDoubleGrids = 0, WriteNetcdfGrids = 0;
    std::string InputDirectory, OutputDirectory;
    // exchange settings of the distributed build
    const std::vector<int64_t>* ProcessCellCounts = nullptr;
    const std::vector<HaloDescriptor>* HaloSend = nullptr;
    const std::vector<HaloDescriptor>* HaloReceive = nullptr;
    int SpinUpSwitch = 0;
    int HruSwitch = 0;
    const std::vector<HruRecord>* HruData = nullptr;
    // tracers of "[substance_transport]": table entries 1..count, null without tracers
    int TracerCount = 0;
    const std::vector<TracerInfo>* TracerTable = nullptr;
    bool RoutingOnly = false;
    // the driver's table of statistics links
    StatisticLink* Links = nullptr;
    int LinkCount = 0;
};

class teilmodellklasse : public modelobject {
public:
    // Reads "[section]" and its first two values. A missing mandatory section is a control-file
    // error (17); a missing optional one leaves the sub-model switched off. With method 0 the
    // control file is closed; otherwise it stays open after the time step for the sub-model's
    // own values. Failures write their FATAL entry and throw the code.
    teilmodellklasse(const SubModelSettings& settings, const std::string& section, int initialSubSteps,
                     bool sectionMandatory);
    ~teilmodellklasse() override;

    virtual int GetMethod() const { return method; }
    virtual int GetTimeStepMinutes() const { return static_cast<int>(timestep); }
    virtual int GetSubStepCount() const { return subStepCount; }
    virtual void SetSubStepCount(int n) { subStepCount = n; }
    // Reports a floating point error flagged since the last call, once, with the caller's context.
    virtual void ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4, double a5);

    // ---- solar geometry ---------------------------------------------------------------------
    // Dates carry no year (fixed month lengths); a month outside 1..12 gives 0 for declination and
    // equation of time. Angles in degrees unless named radians; clock times in hours of local time.

    // Declination in degrees (cosine approximation of the annual cycle).
    virtual double SolarDeclination(long day, int month);
    // Equation of time in hours, linear within a month between the table values of its first days.
    virtual double EquationOfTime(long day, int month);
    // Sun elevation in degrees as a magnitude: below the horizon the depression.
    virtual double SolarAltitude(long day, int month, double lat, double lon, double t);
    // Azimuth in radians clockwise from north (also to azimuth), elevation in radians (negative
    // below the horizon).
    virtual double SolarAzimuth(long day, int month, double& azimuth, double& elevation, double lat, double lon,
                                double t);
    // Cosine of the angle between two directions given by azimuth and zenith in radians.
    virtual double CosIncidenceAngle(double a1, double z1, double a2, double z2);
    // Sunrise and sunset in local clock time; polar day and polar night give 24 and 0.
    virtual void SunriseSunset(long day, int month, double& rise, double& set, double lat, double lon);
    // Day and night shares of the step of the current model date (see the members below).
    virtual void DaylightFraction();

    // Polar state of a day at a latitude: -1 polar night, 1 polar day, 0 the sun rises and sets.
    int PolarState(long day, int month, double lat);
    // Hours of night before sunrise and after sunset in the interval [start, end] (end - start =
    // length hours), sunrise and sunset already in 0..24. The interval is moved by whole days so
    // that its middle lies in 0..24 h. Polar night: the whole interval; polar day: none.
    struct NightShare {
        double beforeSunrise = 0, afterSunset = 0;
        double fraction = 0;  // (before + after) / divisor, reduced by 1 above 1
    };
    static NightShare NightHours(double start, double end, double length, double divisor, double rise, double set,
                                 int polar);

    // ---- tracer statistics and concentration mixing ---------------------------------------
    // Per tracer 1..count of the table: a zonal statistic of the concentration, a registered grid
    // of the concentration in the storage (written with the tracer's grid code) and one of the
    // outgoing flux (never written), and the decay factor of one step of this sub-model. Status 0
    // or the code of the failure (103 for anything else).
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    // Frees the grids and their entries and releases the statistics (their last lines written).
    void ReleaseTracerStatistics();
    static double TracerMass(double c, double v) { return c * v; }
    // The concentration of two volumes mixed; 0 when both are empty.
    static double MixConcentrations(double c1, double c2, double vol1, double vol2);
    // The concentration after volume e left without its solute; 0 when nothing stays.
    static double EnrichConcentration(double c, double v, double e);
    // The share of a decaying tracer left after one step: 2^(-step / half-life).
    static double DecayFactorPerStep(double stepMinutes, double halfTimeDays);
    // This sub-model's factor for tracer i (1 for a tracer that does not decay).
    double DecayFactor(int i) const;

    struct TracerStatistics {
        std::vector<ZoneRecord> zones;  // the sub-model's zones, sums 0
        std::unique_ptr<zonalstatistic> statistic;
        std::string statisticFile;
        std::string storageFile;  // also the file name of the flux grid's entry
        int storageIndex = 0, fluxIndex = 0;
        StatisticLink* link = nullptr;  // the link table entry of the statistic, freed with it
        double** storage = nullptr;
        double** flux = nullptr;
    };
    int GetTracerCount() const { return tracerCount; }
    const TracerStatistics* GetTracerStatistics(int i) const {
        return i >= 1 && i < static_cast<int>(tracerStatistics.size()) ? &tracerStatistics[i] : nullptr;
    }

    // Stores the model date of the step and writes the periodic progress line. Called by the
    // sub-model at the start of its step, outside parallel regions (inside one it does nothing,
    // so that no two threads write the date). A null label stands for the section name.
    virtual void WriteProgressMessage(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                      const char* label, const char* suffix);

    // ---- zone ranking of the soil-model zone grid ----------------------------------------
    // Ranks the standard grid "zonegrid_soilmodel" as the set-up ranks the zone grid: records
    // 0..zoneCount sorted by code, the code table (largestCode + 1 entries). Process 0 ranks, the
    // others receive the result. Failures throw their code (33, 3, 4, 7).
    void RankZones(double**& zoneGridOut, std::vector<ZoneRecord>& records, std::vector<int>& codeTable,
                   int& zoneCount, int& largestCode);
    static constexpr int kMaxSoilModelZones = 10000;

    // The flag the floating-point-error handler sets (0 none, 1 flagged, 2 reported).
    volatile std::sig_atomic_t* FpeFlagAddress() { return &fpeFlag; }
    int GetFpeFlag() const { return fpeFlag; }
    const std::string& GetSectionName() const { return sectionName; }

    // Whether a progress line is due at this model time (interval in hours, step in minutes,
    // shift from the hour entry to the end of the step in hours).
    static bool ProgressDue(int interval, double stepMinutes, double shiftHours, int64_t minute, int64_t hour);

protected:
    int tracerCount = 0;
    const std::vector<TracerInfo>* tracerTable = nullptr;
    std::vector<TracerStatistics> tracerStatistics;  // 1..tracerCount
    std::vector<double> decayFactor;                 // 1..tracerCount, of this sub-model's step
    bool routingOnly = false;
    int method = 0;
    int readStorageGrids = 0;
    int subMethod = 0;
    volatile std::sig_atomic_t fpeFlag = 0;
    double timestep = 0;
    int integerTimestep = 0;
    double stepsPerDay = 0;
    int subStepCount = 0;
    double sunAzimuth = 0, sunElevation = 0, sunZenith = 0;
    double latitude = 0, longitude = 0, referenceMeridian = 0;
    double dayFraction = 0, nightFraction = 0;
    double nightBeforeSunrise = 0, nightAfterSunset = 0;
    int nightFlag = 0;
    double sunrise = 0, sunset = 0;
    int polarState = 0;  // of the day of the last DaylightFraction: -1 polar night, 1 polar day
    double pi = 3.141592653;
    double degreesPerRadian = 57.29577952383886;
    double equationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                      -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};
    double** zoneGrid = nullptr;
    double localTimeShift = 0;

    // values of the driver kept for the sub-model
    std::string sectionName;      // without brackets
    std::vector<int> OutputList;  // element 0 the count, then the codes
    const int* ZoneIndex = nullptr;
    ZoneRecord* ZoneRecords = nullptr;
    int ZoneCount = 0;
    int LargestZoneCode = 0;
    const std::vector<LanduseTableEntry>* LanduseTable = nullptr;
    const std::vector<SoilTableEntry>* SoilTable = nullptr;
    const std::vector<MultiLayerLanduseEntry>* MultiLayerLanduseTable = nullptr;
    const std::vector<IrrigationTableEntry>* IrrigationTable = nullptr;
    int SpinUpSwitch = 0;
    StatisticLink* Links = nullptr;
    int LinkCount = 0;
    std::string progressLabel, progressSuffix;

    // Reads the section (what the constructor does when the settings carry a zone ranking). A
    // sub-model whose constructor reports failures through a status constructs the base without
    // the zone ranking and calls this inside its own handler.
    void Construct(const SubModelSettings& s, const std::string& section, bool sectionMandatory);
    // The settings such a sub-model hands its base constructor.
    static SubModelSettings WithoutZoneRanking(const SubModelSettings& s);
    // Such a sub-model's construction under one handler: nothing without a zone ranking (switched
    // off), else Construct and then body. The code of a failure goes to status; a failed allocation
    // gives memoryCode, an exception other than the model's own 103 with a FATAL entry
    // "unexpected failure while initializing <what>: ...". An optional section that is absent leaves
    // the sub-model switched off.
    void GuardedConstruction(int& status, const SubModelSettings& s, const std::string& section, int memoryCode,
                             const std::string& what, const std::function<void()>& body,
                             bool sectionMandatory = true);
    // ---- per-subbasin parameter tables of a section (a code row, then one row per parameter) ----
    // What every failure of such a table adds: how to give one set of values to groups of subbasins.
    static const char* const kSubbasinTableHelp;
    // The INFO entry (without its end) of a runoff model that has no "flow_times" grid.
    static const char* const kNoFlowTimeGridInfo;
    // The next white-space separated token at the control file's position, line ends skipped; the
    // position stays at its start (the caller advances by what it reads of it). False at the end.
    bool NextTableToken(std::string& token);
    // The FATAL entry of a table that cannot be read, then code 10.
    [[noreturn]] void TableError(const std::string& text);

    // The opening of every sub-model's own set-up: a routing-only run or method 0 switches the model
    // off (its section closed); otherwise the banner, the process grids and the process number.
    // False when the model is off. makes: the grids the model makes for others when it is on (a name
    // ending in '#' stands for its stem with a layer number) and hint, how to keep them without the
    // rest: switched off in its section, they are noted, so that a message about one of them names the
    // switch.
    bool BeginConstruction(const std::string& banner, const std::vector<std::string>& makes = {},
                           const std::string& hint = std::string());
    // The note of a section read as switched off in this run ("[snow_model]"), or null.
    const SwitchedOffSection* SwitchedOff(const std::string& section) const;
    // What the lake set-up of a sub-model says when lakes are on without a ponding grid: the sub-model
    // switched off that makes it and what to change ("" when none is).
    std::string PondingSwitchedOff() const;
};
