#pragma once
// abflussmodellklasse: the channel routing of "[routing_model]". It reads the section and its
// routing descriptions, creates one routingclass per description (in the order of their "TG"
// entries), and keeps the model-wide flow arrays, the observed discharge, the lakes' exchange
// settings and the records that the irrigation takes.
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/memoryplan.h"
#include "framework/routstatistic.h"
#include "framework/timeseriesreader.h"
#include "framework/zonalstatistic.h"
#include "routing/descriptiontext.h"
#include "routing/flowarrays.h"
#include "routing/routingclass.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/routingtargetrecord.h"
#include "submodel/teilmod.h"

namespace teval::routing {
// What the channel routing's step costs a sub-channel or flow index of a channel, a sub-interval and
// the water or a tracer (bench_routing_step, quiet machine, one thread).
constexpr double kRoutingUnitSeconds = 9.8e-9;
// The WARNINGs of a routing step and of the initial routing's passes estimated above
// kSlowStepSeconds: units are the channels' sub-channels and flow indexes, passes those of the
// initial routing (0 when the states are read), longestHours the slowest travel times added up,
// timestep in minutes.
void TellRoutingCosts(diagnostics_stream* msg, const std::string& model, double units, int subIntervals, int tracers,
                      long long passes, double longestHours, double timestep);
}  // namespace teval::routing

class abflussmodellklasse : public teilmodellklasse {
public:
    // Reads the section; start is the model start date, readgrids the unsaturated zone's read-state
    // value (the lakes' initial readgrids flag). Failures go to status (103 for anything that is no
    // code); nothing is thrown. In the distributed build only process 0 reads past the first two
    // values: the others switch their method to 0 and keep the configured one as routing-active value.
    abflussmodellklasse(int& status, const SubModelSettings& s, const ModelDate& start, int readState);
    ~abflussmodellklasse() override;
    abflussmodellklasse(const abflussmodellklasse&) = delete;
    abflussmodellklasse& operator=(const abflussmodellklasse&) = delete;

    static int CountSubstrings(const std::string& text, const std::string& pattern) {
        return teval::routing::CountSubstrings(text, pattern);
    }

    // ---- hand-overs to the irrigation: on every process with a positive routing-active value (zeros
    // off process 0), none when the routing is off -----------------------------------------------------
    double** GetMaxIrrig();
    double** GetMaxIrrigFromReservoirs();
    const RoutingTargetRecord* GetRoutingTarget();
    const ReleaseRecord* GetAbfrel();
    // Overrides the discharge unit of "[output_interval]" (0 mm per subbasin, 1 m3/s).
    void SetDischargeUnit(int unit);

    // Per tracer a statistics table of the routed concentrations and, for decaying tracers, the decay
    // factors per step and per sub-interval. Status 0 or the code of the failure (103 for anything else).
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();

    // ---- lakes -----------------------------------------------------------------------------------
    // The lake flag and readgrids flag of the section name (with brackets).
    void ReadLakeModelSection(const std::string& name);
    // Lake cells of every process, summed to all of them, and the lake-cell ponding from process 0 to
    // the processes that own the cells. On every process, after construction.
    void InitLakes();

    // Appends every reservoir of every description, descriptions and reservoirs in order.
    void CollectReservoirs(std::vector<SP_class*>& list) const;
    const ReservoirMap& Reservoirs() const { return reservoirMap; }
    const ConnectionFlagMap& ConnectionFlags() const { return connectionFlagMap; }

    void DeleteModule() override;

    // ---- the run (routing/abflussmodell_step.cpp, routing/initrouting.cpp) ------------------------
    // The runoff per tracer and subbasin index (Qg[t][i], mm per step; tracers concentrations). In
    // routing-only mode without an array the earlier run's table provides it. None at the end: 43.
    void SetRunoffInput(double** qg);
    // The irrigation's withdrawal records per subbasin index (null: none).
    void SetIrrigationTable(ZoneRecord* table);
    // The unsaturated zone's river exchange records per flow index (null: none).
    void SetRiverflowTable(RiverExchangeRecord* table);
    // Fills the flow arrays with the first runoff, joins internal inflows to their abstractions
    // (300-303), starts every channel steady and, without stored grids, routes the first runoff
    // until the channels are full.
    void InitRouting();
    // One step, on every process (the lakes' exchanges); the routing itself on process 0.
    void RoutingStep(const ModelDate& date);
    void FlushBuffers();

    // ---- the state block (routing/routingstate.cpp) ------------------------------------------------
    // After SetRiverflowTable: keeps the name (the soil's storage content file) for the write at the
    // end, and with a read mode other than 0, 2 and 4 reads every description's state from the block
    // after the line "[routing_model]" (64 without the file, 71 without the line or on a block that
    // does not fit). Process 0 reads; every process then takes the lakes' ponds and concentrations
    // of its cells as the volumes read set them (a collective call with the lakes set up).
    void ReadStorageFile(const std::string& name, int mode);
    // Starts the state file (the name kept, else "storage.ftz", in the output directory) with the
    // block; 15, 18, 16 when it cannot be opened, written or closed. Process 0 only.
    void WriteStorageFile();
    // Reports a value of a state file that differs from the control file's; 72.
    [[noreturn]] void StorageFileMismatch(const std::string& text, double control, double stored);
    // Whether this process began the state file, so that the soil appends its block.
    bool StateBlockWritten() const { return stateBlockWritten; }
    // Appends every reservoir of every description, in order.
    void CollectReservoirs(std::vector<OutletReservoir*>& list) const;

    // ---- routing-only mode (routing/routingmode.cpp) ---------------------------------------------
    // The total-runoff table of an earlier run (line 21 of "[unsatzon_model]"), positioned at the model
    // start: 28, 11, 1400, 1410, 1420.
    void InitRoutingMode();
    ModelDate GetRoutingModeTime() const;
    bool RoutingModeEndReached() const;
    void ReadRoutingModeRow();
    // Qg of the reader's row; 1400 for a row that cannot be read, a missing (at or below -9998,
    // also from a short line) or a negative value.
    void TakeRoutingModeRow();
    // A spin-up repetition: every inflow file and the observed discharge from the start date again.
    void RewindInflows();
    void RewindObservedDischarge();
    // After the data assimilation set a lake's level on process 0: the processes owning its cells
    // take the concentrations (the ponds travel with the assimilation's own scatter). Every process.
    void LakeLevelsSet() { LakeTracersToStacks(); }
    // The model end date the routing-only end test compares with.
    void SetEndDate(const ModelDate& end) { endDate = end; }

    // ---- reads -------------------------------------------------------------------------------------
    int RoutingActive() const { return routingActive; }
    int DescriptionCount() const { return descriptions.empty() ? 0 : static_cast<int>(descriptions.size()) - 1; }
    routingclass* Description(int i) const { return descriptions[static_cast<std::size_t>(i)].get(); }
    const teval::routing::EntryCounts& SectionTotals() const { return totals; }
    double QMin() const { return qMin; }
    double QMax() const { return qMax; }
    int Intervals() const { return intervals; }
    int SubIntervals() const { return subIntervals; }
    int UseObserved() const { return useObserved; }
    int DischargeUnit() const { return dischargeUnit; }
    int RSquareOffset() const { return rSquareOffset; }
    int EndOfFileCount() const { return endOfFileCount; }
    // Steps so far without a usable observed row (see FillObservedRow).
    int ObservedMissingSteps() const { return observedMissingSteps; }
    int ObservedColumnCount() const { return observedColumns; }
    const std::vector<int>& ObservedColumn() const { return observedColumn; }
    const ObservedRows& GetObservedRows() const { return observedRows; }
    const ModelDate& ReaderDate() const { return readerDate; }
    const RoutingFlows& Flows() const { return flows; }
    // The codes of the internal inflows that take their water a step late (see inflowsFedLate).
    const std::vector<int>& InflowsFedLate() const { return inflowsFedLate; }
    int MaxStorageElementCount() const { return maxStorageElements; }
    int LakeModel() const { return lakeModel; }
    int ReadGrids() const { return readgrids; }
    const std::vector<int64_t>& LakeCellsPerProcess() const { return lakeCellsPerProcess; }
    int PrecOnLakesIndex() const { return precOnLakesIndex; }
    const std::vector<double>& StepDecay() const { return stepDecay; }
    const std::vector<double>& SubIntervalDecay() const { return subIntervalDecay; }
    const std::string& RoutedDischargeFile() const { return qstatFile; }
    const routstatistic* RoutedDischargeWriter() const { return routedWriter.get(); }
    const std::vector<std::vector<FitRecord>>& FitLinear() const { return fitLinear; }
    const std::vector<std::vector<FitRecord>>& FitLogarithmic() const { return fitLogarithmic; }
    int StepCount() const { return stepCount; }
    const std::string& ProgressSuffix() const { return progressText; }
    double** RunoffInput() const { return Qg; }
    // The routed discharge of subbasin index i after the last step, in the unit of the tables.
    double RoutedDischarge(int i) const { return SimulatedDischarge(i); }

protected:
    // ---- the section, in reading order (routing/abflussmodell.cpp) ------------------------------
    void ConstructModel(const SubModelSettings& s);
    void ReadSectionHead();
    // Line 3: qMin, qMax, intervals and sub-intervals, all four on one line.
    void ReadTableLimits();
    void ReadColumnDescriptors();
    void RegisterPrecOnLakes();
    void ReadDischargeUnit();
    void AllocateFlowArrays();
    // The least the routing of the section takes (every channel's table, its sub-interval arrays with
    // one sub-channel, the flow arrays), counted from the first reading of the descriptions before any
    // channel is set up; a routing the process cannot hold ends here, naming its count.
    void PlanRouting() const;
    // Without lakes a reservoir with a HydraulicConnection passes its inflow on: one WARNING naming them.
    void WarnConnectionsWithoutLakes();

    // ---- the routing descriptions (routing/descriptionsyntax.cpp) -----------------------------------
    // First reading: counts the descriptions and the entries of the whole section.
    void CountDescriptions();
    // Second reading: one routingclass per description; the counts must equal the first reading's.
    void ReadDescriptions();
    // Reads one description from its joined text; lines: per joined line the position in text where
    // it begins and its line of the control file; check judges its numbers.
    void ReadDescription(int number, const std::string& text,
                         const std::vector<std::pair<std::size_t, int64_t>>& lines, teval::RangeCheck& check);
    // A subbasin code of the zone ranking: its index 1..n, 0 when the ranking does not know it.
    int IndexOfCode(int code) const;
    // Enters a tributary's index into the routing targets, with the index of its description's subbasin.
    void EnterTributary(int tributary, int target);
    // A WARNING per channel value of 0 (width, roughness, slope, length, area; a slope below 0 too),
    // which its default replaces.
    void WarnChannelDefaults(const std::string& channel, const teval::routing::ChannelValues& v) const;
    // The subbasin code of an index of the zone ranking (0 when none has it).
    int CodeOfIndex(int index) const;
    // Code 41 when a subbasin is reached again through its own tributaries.
    void CheckRoutingCycles();

    // ---- the observed discharge (routing/observeddischarge.cpp) ----------------------------------
    // Opens the file, looks for the start date and fills the rows around it; rewind: again from the
    // start for a spin-up repetition (the late-start WARNING was given).
    void OpenObservedDischarge(bool rewind = false);
    // From before the reader's first record to the record of date (its minute compared only with
    // withMinute), or with orLater to the first record at or after it, a dot on the open entry for
    // every day passed; years of 999 or less get 1900. Returns the date reached (that of the last
    // record when the file ends first, then ended is true); a format error stops the search with
    // formatError true; a record not later than the one before is code 36.
    ModelDate SeekRecordOf(TimeSeriesReader& reader, const ModelDate& date, bool withMinute, bool& ended,
                           bool& formatError, bool orLater = false);
    // Code 36 for the reader's record dated read behind the one dated before; rule says what is wrong.
    // readLine: the line of the row read when it is not the reader's record; beforeLine (when above 0)
    // is named beside the row before.
    [[noreturn]] void DateOrderError(const TimeSeriesReader& r, const ModelDate& read, const ModelDate& before,
                                     const std::string& rule, long readLine = 0, long beforeLine = 0) const;
    // Row r of the window for the next step: the file's record of its date where the file has one and
    // its values are usable (nodata else, marked missing unless it is the file's missing value or the
    // step lies before the file's first date). duringStep: the end-of-file count and INFO of a step.
    void FillObservedRow(int r, bool duringStep);
    // Code 203 for the observed-discharge file at the reader's line; reason is added to the message.
    [[noreturn]] void ObservedFormatError(const std::string& reason) const;
    // The reader to its next record: 203 for a row that cannot be read, 36 for one not later than the last.
    void NextObservedRecord();
    // The reader's record lies beyond the step it waits for: code 36 when the row after it is not later
    // (a date mistyped into the future would hold back every row behind it).
    void CheckRowAfterLateRecord();
    // Minutes since 1970 of the reader's current record (0 on none).
    int64_t ObservedRecordKey() const;
    // Step 11 of the routing step: the comparison sums and the next observed record.
    void CompareWithObserved(const ModelDate& date);
    // The routed water of subbasin index i as compared and tabulated (m3/s with discharge unit 1).
    double SimulatedDischarge(int i) const;
    // The area (km2) the routed depths of subbasin index i refer to: its catchment over the area
    // factor of its description, its own area without one.
    double ReachArea(int i) const;
    // What a reach still owes lowers the irrigation's limit of that reach for the next step (not
    // below 0).
    void LowerLimitsByDebts();
    // At the end of a run: the water the reaches still owe, and the gauges whose logarithmic scores
    // left steps out, each in an INFO.
    void TellDebtsAndScores();
    // At the end of a run: every abstraction that was given less than it asked in a step, with what
    // it asked and was given over the run, in one INFO.
    void TellAbstractionShortfalls();
    // Per subbasin index the factor that turns an observed value into mm per step over the
    // subbasin's catchment: 1 with the discharge unit mm, the inverse of SimulatedDischarge's with m3/s.
    void SetObservedDepthFactors();
    // Every sub-interval of subIntervalFlow from routedFlow, subbasins and inflow slots.
    void FillSubIntervals();
    // The lake-cell values to process 0 and the lake input into "PrecOnLakes" (step 3).
    void GatherLakeCells();

    // ---- members -------------------------------------------------------------------------------------
    ModelDate startDate;
    int routingActive = 0;  // 1 on process 0; elsewhere the configured method

    // section values
    double qMin = 0, qMax = 0;  // l/s/km2
    int intervals = 0;          // rows of a table: intervals + 1
    int subIntervals = 0;
    std::string qstatFile;  // routed-discharge statistics, with its write code
    int qstatCode = 0;
    std::string observedFile;
    int descriptorCount = 0;          // m
    std::vector<int> observedColumn;  // per subbasin index 0..n, 0 = none
    int rSquareOffset = 0;
    int dischargeUnit = 0;
    int useObserved = 0;

    // descriptions 1..count (entry 0 empty), the entry totals of the section and the inflow codes seen
    std::vector<std::unique_ptr<routingclass>> descriptions;
    teval::routing::EntryCounts totals;
    int firstReadingDescriptions = 0;
    std::vector<int> inflowCodesSeen;
    std::vector<int> abstractionCodesSeen;
    int maxStorageElements = 0;
    // the internal inflows whose abstraction's description is listed after their own, in the order
    // of their descriptions: what that abstraction gives in a step waits in the inflow's slot of
    // routedFlow (m3/s and concentrations) for the next step, a state the state file carries
    std::vector<int> inflowsFedLate;

    // coupling
    RoutingTargetRecord routingTarget;
    ReleaseRecord abfrel;
    std::vector<std::vector<double>> maxirrig, maxirrigFromReservoirs;  // [t][i], i 0..n
    std::vector<double*> maxirrigRows, maxirrigFromReservoirsRows;
    ZoneRecord* irrigationTable = nullptr;              // the irrigation's withdrawal records, not owned
    RiverExchangeRecord* riverflowTable = nullptr;      // the unsaturated zone's records, not owned
    std::vector<ZoneRecord> subbasinRecords;            // the routed-discharge sums, 0..n

    // flows
    double** Qg = nullptr;  // [t][i] runoff of the step (owned only in routing-only mode)
    RoutingFlows flows;
    // the memory of the sub-interval flows
    teval::MemoryPlan flowPlan;

    // observed discharge
    std::unique_ptr<TimeSeriesReader> observedReader;
    int observedColumns = 0;
    ObservedRows observedRows;
    ModelDate readerDate;
    int endOfFileCount = 0;
    std::vector<char> observedRowMissing;  // per window row: its step has no usable row (see FillObservedRow)
    std::vector<char> observedColumnUsed;  // per value column: a gauge reads it
    bool observedAnyColumnUsed = false;
    int64_t observedTarget = 0;    // minutes since 1970 of the step the next row of the window is for
    int64_t observedFirstKey = 0;  // of the file's first record
    ModelDate observedRecord;      // the reader's current record
    int64_t observedRecordKey = 0;
    long observedRecordLine = 0;
    int64_t observedCheckedKey = -1;  // the record whose next row CheckRowAfterLateRecord has seen
    int observedMissingSteps = 0;     // steps without a usable row, for the WARNING at the end
    ModelDate firstMissingStep;
    std::vector<double> observedDepth;  // per subbasin index, see SetObservedDepthFactors
    int stepCount = 0;
    std::vector<std::vector<FitRecord>> fitLinear, fitLogarithmic;  // [shift 0..20][i 0..n]

    // statistics
    std::unique_ptr<routstatistic> routedWriter;
    int routedLink = 0;
    struct RoutedTracer {
        std::vector<ZoneRecord> zones;  // 0..n
        std::unique_ptr<zonalstatistic> writer;
        std::string file;
        StatisticLink* link = nullptr;
    };
    std::vector<RoutedTracer> routedTracers;  // 1..T
    std::vector<double> stepDecay, subIntervalDecay;  // 1..T

    // lakes
    int lakeModel = 0;
    int readgrids = 0;
    int lakeCodesIndex = 0, pondingIndex = 0, transpirationIndex = 0, downExchangeIndex = 0, lakeInputIndex = 0;
    std::vector<int> tracerStorageIndex;  // 1..T
    // With several processes process 0 holds the lake cells' tracer concentrations (the first level
    // of the soil's tracer stacks, whose rows it owns only in part) in whole grids, 1..T, that the
    // reservoirs read and write; the cells go to and come from the stacks of their owners.
    struct WholeGrid {
        std::vector<double> values;
        std::vector<double*> rows;
    };
    std::vector<WholeGrid> lakeTracers;
    std::vector<double**> lakeTracerGrids;  // 1..T, empty with one process
    void AllocateLakeTracers();
    // Every lake code of "lake_codes" must be a reservoir's (103 naming the code and its first cell).
    void CheckLakeCodes();
    void LakeTracersFromStacks();
    void LakeTracersToStacks();
    // The read of ReadStorageFile, on process 0.
    void ReadStorageBlock(const std::string& name, int mode);
    // The lines behind the descriptions' blocks, at the file's position (line: its line for the
    // messages): the reaches that owe water and the water on its way to the inflows fed late; none
    // there: nothing is owed, nothing on its way. A line there without one of their labels, a reach
    // or inflow given twice, and a line of theirs further on are code 71. Returns the line where they
    // begin.
    int64_t ReadCarriedWater(std::FILE* f, const std::string& path, int64_t line);
    std::vector<int64_t> lakeCellsPerProcess;  // process count + 1 entries
    bool lakeGridsSet = false;
    double** precOnLakes = nullptr;
    int precOnLakesIndex = 0;

    // reservoirs of all descriptions
    ReservoirMap reservoirMap;
    ConnectionFlagMap connectionFlagMap;

    // state and routing-only mode
    std::vector<std::vector<double>> ownRunoff;  // Qg of routing-only mode, [t][i]
    std::vector<double*> ownRunoffRows;
    std::unique_ptr<TimeSeriesReader> qgReader;
    std::string qgFile;
    int qgEndCount = 0;
    ModelDate endDate;
    std::string storageFileName;
    bool stateBlockWritten = false;
    std::string progressText;
    int progressDay = -1;
};
