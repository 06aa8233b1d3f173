#pragma once
// routingclass: one routing description, the subbasin after "TG" with the channels that lead into
// its outlet (tributaries "OL", tributary groups "SUMTRIB", inflows "ZL"), each with its
// water-level/discharge table, and the reconciliation of its areas with the zone ranking.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "framework/memoryplan.h"
#include "framework/modelobject.h"
#include "framework/timeseriesreader.h"
#include "routing/channeltable.h"
#include "routing/descriptiontext.h"
#include "routing/flowarrays.h"
#include "routing/outletelements.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/stateblock.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "submodel/routingtargetrecord.h"

struct TracerInfo;
struct ZoneRecord;

// Inflow modes of a ZL entry.
enum InflowMode : int { kInflowConstant = 1, kInflowIntern = 3, kInflowExtern = 4 };

// What the routing model hands a description at its creation.
struct DescriptionSettings {
    diagnostics_stream* messages = nullptr;
    std::string controlFile;
    char writeAscii = 0, writeDouble = 0, writeNetcdf = 0;
    std::string inputDirectory, outputDirectory;
    int subbasinCount = 0;
    double dt = 60;         // time step in minutes
    double basinArea = 0;   // km2, the whole catchment of the outlet
    double areaFactor = 1;  // the outlet depth refers to basinArea / areaFactor
    int ncols = 0, nrows = 0, firstRow = 1, lastRow = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = -9999;
    teval::routing::EntryCounts counts;  // of this description
    int code = 0;                        // the "TG" subbasin code
    ReleaseRecord* abfrel = nullptr;     // the routing model's, rewritten by CheckSubbasinAreas
    const int* codeIndex = nullptr;      // subbasin code -> index 1..n, largestCode + 1 entries
    int largestCode = 0;
    int tracerCount = 0;
    const std::vector<TracerInfo>* tracerTable = nullptr;
    GridRegistry* registry = nullptr;
    int lakeModel = 0;
    int readgrids = 0;
    int integerTimestep = 60;
    // decay factor of every tracer over one step (1..T), the routing model's
    const std::vector<double>* stepDecay = nullptr;
    // the lake cells' tracer concentrations in whole grids (1..T) in place of the soil's stacks
    // (several processes), else null
    const std::vector<double**>* lakeTracerGrids = nullptr;
};

class routingclass : public modelobject {
public:
    // Failures go to error (1 for memory, the code of a failing service, 103 for anything else);
    // nothing is thrown.
    routingclass(int& error, const DescriptionSettings& s);
    ~routingclass() override;
    routingclass(const routingclass&) = delete;
    routingclass& operator=(const routingclass&) = delete;

    // ---- set-up, in the order the routing model calls them ------------------------------------
    // An inflow (channel OL + SUMTRIB + k): its code, mode and, for a constant inflow, the discharge
    // (m3/s). Called before SetChannelParams of that channel. An inflow file (routing/inflows.cpp) is
    // opened and put on the record of the start date, searched from the start row on; its water is
    // value column - 4 (columns counted from the first date column, below 5 counted as 5), tracer t
    // the t-th value after it. 37: the file cannot be opened; 38: it ends before the start row or the
    // start date, or has too few value columns.
    void SetZuflussModus(int channel, int code, int mode, const std::string& file, int startRow, double constant,
                         int column, const ModelDate& start);
    // The step's row of every inflow file: its water (m3/s) as depth over the inflow channel's area and
    // its concentrations into routedFlow at the inflow's slot (-9998 and below: 0); the reader moves to
    // the next row. 39: the file has ended; 36: the row's date is not the step's.
    void ReadInflows(std::vector<std::vector<double>>& routedFlow, const ModelDate& date);
    // Every inflow file and abstraction input table opened and searched again as at the set-up: a
    // spin-up repetition starts the period again, and a reader left at the end of the first pass
    // would end the run (39).
    void RewindInflows();
    // Channel i (1..channels): code, SUMTRIB members, the ten values, the table limits and whether
    // the discharge column is divided by the area factor (subbasin channels). Builds the table and
    // returns the channel's elementCount. Throws 1 when memory runs out, 17 when its travel times
    // cannot be worked out.
    int SetChannelParams(int i, int code, const std::vector<int>& members, int subIntervals, int useObserved,
                         const teval::routing::ChannelValues& values, double qmin, double qmax, int intervals,
                         bool divideByAreaFactor);
    // The largest of m, 0 and every channel's elementCount.
    int MaxStorageElements(int m) const;
    // Area shares of the channels, the upstream area into the routing model's relative areas, and
    // basinArea to the zone ranking's area when they differ by more than 0.001 km2.
    void CheckSubbasinAreas();
    // "wq_table.%.3d" per subbasin channel (its code's flow index), "wq_tabZL.%.3d" per inflow, in the
    // working directory (or directory, when given). A file that cannot be opened is reported and
    // skipped; one that cannot be written or closed ends the run (18, 16).
    void WriteWQTables(const std::string& directory = "");
    // The arrays of the irrigation hand-over, per tracer and flow index (owned by the routing model).
    void SetIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs);
    // Binds the model-wide arrays, puts the inflows' depths into routedFlow and fills the translation
    // positions of every channel with its current flow. Throws 1 when memory runs out.
    void SetFlowArrays(RoutingFlows& flows, const ObservedRows& observedRows, const std::vector<int>& observedColumn);
    // The factor per subbasin index that turns an observed value (in the unit of the routed-discharge
    // table) into mm per step over the subbasin's catchment (the routing model's; none: 1).
    void SetObservedDepthFactors(const std::vector<double>* factors) { observedDepth_ = factors; }
    void DeleteModule() override;

    // ---- elements at the outlet, in the order of the description's text -------------------------
    void AddAbstraction(std::unique_ptr<OutletAbstraction> a) { abstractions_.push_back(std::move(a)); }
    void AddReservoir(std::unique_ptr<OutletReservoir> r) { reservoirs_.push_back(std::move(r)); }
    int AbstractionCount() const { return static_cast<int>(abstractions_.size()); }
    OutletAbstraction& Abstraction(int l) const { return *abstractions_[static_cast<std::size_t>(l - 1)]; }
    // What abstraction l = 1..AL asked and was given over the dated steps of the run [m3], the steps
    // it was given less than it asked in and all its steps.
    struct AbstractionTally {
        double asked = 0, given = 0;
        long long shortSteps = 0, steps = 0;
    };
    AbstractionTally Tally(int l) const {
        const std::size_t i = static_cast<std::size_t>(l - 1);
        return i < tallies_.size() ? tallies_[i] : AbstractionTally{};
    }
    // Appends the description's reservoirs in order.
    void CollectReservoirs(std::vector<OutletReservoir*>& list) const;
    // Every abstraction, then every reservoir writes its buffered rows.
    void FlushBuffers();

    // ---- coupling ------------------------------------------------------------------------------
    // The irrigation's withdrawal records per subbasin index (n, sx = withdrawal wanted, zonenwert,
    // rel = weight, RelCellSum); null: none.
    void SetIrrigationTable(ZoneRecord* table) { irrigationTable_ = table; }
    // The river exchange records per flow index (null: none); fills the rows of the description's
    // reaches with their flows, areas and numbers.
    void SetRiverflowTable(RiverExchangeRecord* table, int number);
    // After RouteStep: the flows of the step into the rows of the reaches; the infiltration read.
    void UpdateRiverflowTable();
    // Hydraulic-connection flags of the last reservoirs, by subbasin code (the routing model's).
    void SetConnectionFlags(const ConnectionFlagMap* flags) { connectionFlags_ = flags; }
    // Decay factor per step of every tracer 1..T (the routing model's; 1 for tracers that keep).
    void SetStepDecay(const std::vector<double>* decay) { stepDecay_ = decay; }

    // ---- the step (routing/routestep.cpp, routing/initrouting.cpp) -------------------------------
    // Every channel starts in the steady state of its current flow.
    void InitChannelStorages();
    // One step; a month below 1 marks the steps without date of the initial routing.
    void RouteStep(const ModelDate& date);
    // The largest of a[1..O] (a[1] when O <= 1).
    double MaxOverSubintervals(const std::vector<double>& a) const;
    double GetAbstractionSum() const { return abstractionSum_; }
    // Concentration of water c at concentration a mixed with water d at concentration b (0 without water).
    static double MixConcentrations(double a, double b, double c, double d);
    static double TracerLoad(double c, double w) { return c * w; }
    // Concentration left when water x leaves w without its load (0 when nothing is left).
    static double EnrichConcentration(double c, double w, double x) { return w == x ? 0.0 : c * w / (w - x); }

    // What one step moved through a channel, per tracer (0 water, sums of sub-interval values in mm
    // per step; tracers their loads), for the balance of a reach: inflow = outflow + decayed + the
    // change of what the channel holds.
    struct ChannelBalance {
        std::vector<double> inflow, outflow, decayed;
    };
    const ChannelBalance& StepBalance(int m) const { return balances_[static_cast<std::size_t>(m)]; }
    // Water (t = 0) or tracer load held in the translation positions and in the two storages of channel m.
    double TranslationContent(int m, int t) const;
    double StorageContent(int m, int t) const;

    // ---- abstractions and reservoirs of the description's text (routing/elements.cpp) ------------
    // Element numbers continue the channel numbers: abstractions, then reservoirs. The text is the
    // element's own (behind its keyword "AL" or "SP"), beginning with its code; place tells where it
    // stands for the messages ("control file, section [routing_model], line 680 of example.ctl").
    void SetAblaufModus(int element, const std::string& elementText, int subIntervals, const ModelDate& start,
                        const std::string& place = teval::routing::kElementPlace);
    void SetSpeicherParams(int element, const std::string& elementText, int subIntervals,
                           const std::string& place = teval::routing::kElementPlace);
    // After all descriptions exist, with the routing model's control file still open.
    void ReadReservoirRules(ControlFileReader& file);
    void RegisterReservoirs(ReservoirMap& map);
    void RegisterConnectionFlag(ConnectionFlagMap& map);
    // Every reservoir's outflow at the start of the run (no inflow, no abstractions), at most what
    // empties it within the first step; the target of every hydraulic connection must exist (29).
    void InitReservoirOutflows(const ModelDate& start);
    void ReadAbstractionRules(ControlFileReader& file);
    // Appends the reservoirs 1..SP in order, with their lakes (for the data assimilation).
    void CollectReservoirs(std::vector<SP_class*>& list) const;
    // Abstraction l = 1..AL and reservoir m = 1..SP of the text.
    AL_class* AbstractionObject(int l) const { return alObjects_[static_cast<std::size_t>(l - 1)]; }
    int AbstractionCode(int l) const { return AbstractionObject(l)->Code(); }
    SP_class* ReservoirObject(int m) const { return spObjects_[static_cast<std::size_t>(m - 1)]; }
    int ReservoirCode(int m) const { return ReservoirObject(m)->Code(); }

    // ---- the channel operations -----------------------------------------------------------------
    int GetTableIndex(int m, double depthMm) const;
    double DischargeToMm(double q, double areaKm2, double dtMinutes) const {
        return teval::routing::DischargeToMm(q, areaKm2, dtMinutes);
    }
    double MmToDischarge(double mm, double areaKm2, double dtMinutes) const {
        return teval::routing::MmToDischarge(mm, areaKm2, dtMinutes);
    }

    // ---- the state block (routing/routingstate.cpp) ------------------------------------------------
    // The description's block of the state file: every value "%.17g", so that a run read back goes on
    // bit for bit. A failing write ends the run (18).
    void FormatStorageContent(teval::StateBlockWriter& writer) const;
    // Reads the block at the file's position (path for messages); also a block of the older layout
    // (six digits, no running-average lines, no added values on the flood-plain share's lines).
    // A head, tracer, flow index or reservoir count that differs, a number missing, unreadable or
    // outside its declared range: 71 with the line (line: the file's line at the position, carried
    // on to the next description).
    void ReadStorageContent(std::FILE* f, const std::string& path, int64_t& line);

    // ---- reads -----------------------------------------------------------------------------------
    int Code() const { return code_; }
    const teval::routing::EntryCounts& Counts() const { return counts_; }
    int ChannelCount() const { return counts_.ol + counts_.sumtrib + counts_.zl; }
    // Channels 0..ChannelCount(); 0 is the description's own subbasin.
    const teval::routing::Channel& GetChannel(int m) const { return channels_[static_cast<std::size_t>(m)]; }
    double BasinArea() const { return basinArea_; }
    double AreaFactor() const { return areaFactor_; }
    int InflowCode(int k) const { return inflowCodes_[static_cast<std::size_t>(k)]; }
    int InflowMode(int k) const { return inflowModes_[static_cast<std::size_t>(k)]; }
    double InflowValue(int t, int k) const {
        return inflowValues_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
    }
    // Flow index of a subbasin code (0 when the ranking does not know it).
    int FlowIndexOf(int code) const;
    // Inflow index of channel m: the slot of an inflow, else the flow index of its code.
    int InflowIndexOf(int m) const;

protected:
    // Opens inflow k's file and puts its reader on the record of the start date (37, 38).
    void OpenInflowFile(std::size_t k);
    // The write of one table file (channel i); false when it cannot be opened.
    bool WriteWQTable(int i, const std::string& path);
    // outletSum and channelInflow for O sub-intervals, when no channel has sized them.
    void EnsureOutletArrays(int subIntervals);
    // outletSum and channelInflow for subIntervals, planned once; failed (and end behind the count that
    // sized them) the caller's message of a failed allocation.
    void SizeOutletArrays(int subIntervals, const char* failed, const char* end = "");
    // The observed water of flow index i in the current row (mm per step), when there is one.
    bool ObservedValue(int i, double& value) const;
    // Step 3 for channel m: its flows through the sub-channels to the outlet sums.
    void RouteChannel(int m, bool dated);
    // Takes what reach j owes and mm per step from its sub-intervals, none below 0: what they cannot
    // give the reach owes. Keeps the water that then enters the reach: the routed value of a subbasin
    // without a description of its own, the water an observed value replaces there.
    void TakeFromReach(int j, double mm);
    // Takes want (mm per step) from the water of flow index g over the sub-intervals, leaving none
    // below 0 (the same from each where all hold it); returns what they could not give.
    double TakeFromSubIntervals(std::size_t g, double want);
    // What the outlet (flow index o) owes and more (mm per step) from its sub-intervals and routed
    // value, none below 0; the rest stays owed.
    void TakeAtOutlet(std::size_t o, double more);
    // The factor turning a depth over subbasin o's own area into one over the outlet's area (the
    // irrigation's depths into the outlet's): 1 without irrigation records, 0 without area.
    double SubbasinToOutlet(std::size_t o) const;
    // Translation and storages of sub-channel s of channel m with inflow index g.
    void RouteSubChannel(int m, int s, int g);
    // The translation positions sub-channel s of a table holds behind its block's start: its last
    // position taken within its own block (one read from a state file may lie anywhere in the channel).
    int HeldPositions(const teval::routing::ChannelTable& tb, int s) const;
    // The water (and tracer concentrations) of the count translation positions of inflow index g
    // from position from on, spread over or gathered into the slots positions from position to on,
    // in order, with their volume and load.
    void Regroup(std::size_t g, int from, int count, int to, int slots);
    // The reservoirs 1..SP with their context and, with lakes on, the grids of their lake cells.
    void BindReservoirs(const DescriptionSettings& s);
    // The abstractions and then the reservoirs at the outlet (own: its flow index), the last steps
    // of a description's step; a step without date takes no irrigation and writes no rows. What the
    // last reservoir cannot give of its irrigation the outlet owes; what it owes leaves with the
    // outflow after them, as far as that goes.
    void RouteOutletElements(int own, bool dated, const ModelDate& date);

    double dt_ = 60;
    double basinArea_ = 0;
    double areaFactor_ = 1;
    teval::routing::EntryCounts counts_;
    int code_ = 0;
    int subbasinCount_ = 0;
    int tracerCount_ = 0;
    int subIntervals_ = 0;
    // the memory of the channels set up so far, their tables and sub-intervals, and of the outlet's sums
    teval::MemoryPlan memoryPlan_;
    bool outletPlanned_ = false;
    int plannedScratch_ = 0;  // the largest delay whose regrouping room is planned
    int useObserved_ = 0;
    int integerTimestep_ = 60;
    int lakeModel_ = 0;
    int readgrids_ = 0;
    const std::vector<TracerInfo>* tracerTable_ = nullptr;
    ReleaseRecord* abfrel_ = nullptr;
    const int* codeIndex_ = nullptr;
    int largestCode_ = 0;

    std::vector<teval::routing::Channel> channels_;  // 0..channels

    // inflows 1..ZL (entry 0 unused)
    std::vector<int> inflowCodes_, inflowModes_;
    std::vector<std::unique_ptr<TimeSeriesReader>> inflowReaders_;
    std::vector<std::string> inflowFiles_;
    std::vector<int> inflowColumns_;  // file column of the water, at least 5
    std::vector<int> inflowStartRows_, inflowColumnsGiven_;  // as the description gives them, for a rewind
    ModelDate inflowStart_{};
    std::vector<std::vector<double>> inflowValues_;  // [t][k]

    // per tracer, sub-intervals 0..O: what reaches the outlet, and the inflow of the channel routed
    std::vector<std::vector<double>> outletSum_, channelInflow_;

    // bound model-wide data, owned by the routing model
    RoutingFlows* flows_ = nullptr;
    const ObservedRows* observedRows_ = nullptr;
    const std::vector<int>* observedColumn_ = nullptr;
    const std::vector<double>* observedDepth_ = nullptr;  // per flow index: observed value -> mm per step
    double** maxirrig_ = nullptr;
    double** maxirrigFromReservoirs_ = nullptr;
    ZoneRecord* irrigationTable_ = nullptr;
    RiverExchangeRecord* riverflowTable_ = nullptr;
    const ConnectionFlagMap* connectionFlags_ = nullptr;
    const std::vector<double>* stepDecay_ = nullptr;

    // elements at the outlet and what they share during a step
    std::vector<std::unique_ptr<OutletAbstraction>> abstractions_;
    std::vector<std::unique_ptr<OutletReservoir>> reservoirs_;
    double abstractionSum_ = 0, availableWater_ = 0;
    std::vector<double> abstractionValues_;  // discharge, concentrations 1..T
    // until the reservoir that feeds them has given its water: each abstraction's discharge [m3/s],
    // the concentrations of their rows (index 0: the row's discharge) and of the slots they feed
    std::vector<double> heldDischarge_, heldRow_, heldSlotConc_;
    std::vector<AbstractionTally> tallies_;

    // per channel the balance of the last step; per tracer the decay of the sub-channel routed
    std::vector<ChannelBalance> balances_;
    std::vector<double> subChannelDecay_;
    std::vector<double> regroupScratch_;  // the positions being regrouped, per tracer
    // the elements of the description's text among them, in its order
    std::vector<AL_class*> alObjects_;
    std::vector<SP_class*> spObjects_;
};
