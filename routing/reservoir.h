#pragma once
// SP_class: a reservoir or lake at the outlet of a routing description. It stores the water routed
// to the outlet and releases it by operating rules or through a channel to another lake, keeps the
// balance of every step and writes it to a table of its own. A reservoir whose cells lie in the grid
// "lake_codes" is a lake: its volume is also the ponding water of those cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "routing/descriptiontext.h"
#include "routing/outletelements.h"
#include "routing/ruletable.h"

class ControlFileReader;
class diagnostics_stream;
class AL_class;
struct RowExtent;
struct TracerInfo;

// What a reservoir shares with the reservoirs of other descriptions, entered under its code.
struct ReservoirLink {
    double* level = nullptr;         // m a.s.l.
    double* volumeChange = nullptr;  // m3/s
    double* wetArea = nullptr;       // m2
};
using ReservoirMap = std::map<int, ReservoirLink>;
// Subbasin code -> hydraulic-connection flag of the last reservoir of that code's description.
using ConnectionFlagMap = std::map<int, int>;

// The abstractions of a description a reservoir serves inside its sub-steps (those of mode 8 act).
using AbstractionList = std::vector<AL_class*>;
// channelStorage of the routing model: [t][flow index][position]
using ChannelStorage = std::vector<std::vector<std::vector<double>>>;

// What the description hands a reservoir before its definition is read.
struct ReservoirSettings {
    diagnostics_stream* messages = nullptr;
    int tracerCount = 0;
    const std::vector<TracerInfo>* tracerTable = nullptr;
    int subbasinCode = 0;  // the description's "TG" code
    double cellsize = 0, nodata = -9999;
    double stepHours = 1;  // the model time step in hours
    const int* codeIndex = nullptr;  // subbasin code -> index 1..n
    int largestCode = 0;
    const RowExtent* rowExtents = nullptr;
    int subbasinCount = 0;
    int ncols = 0, nrows = 0, firstRow = 1, lastRow = 0;
    int lakeModel = 0;
    std::string inputDirectory, outputDirectory;
    int dt = 60;  // minutes
    // decay factor of every tracer over one step (1..n), the routing model's; null: no decay
    const std::vector<double>* stepDecay = nullptr;
};

// The grids a lake reads and writes at its cells (rows and columns from 1).
struct LakeGrids {
    double** lakeCodes = nullptr;
    double** maxPonding = nullptr;  // mm
    double** ponding = nullptr;     // mm, read and written
    double** zones = nullptr;
    double** elevation = nullptr;    // m a.s.l.
    double** evaporation = nullptr;  // mm per step
    // optional: the exchange of the pond with its soil column over the step, a mean rate (m/s,
    // negative downward)
    double** downExchange = nullptr;
    double** precOnLakes = nullptr;   // mm per step
    // per tracer 1..n the concentration storage (first level of the stack; the grid without stack)
    std::vector<double***> tracerStacks;
    std::vector<double**> tracerGrids;
};

// Level-volume table of a lake: entries 0..m-1, levels and volumes falling with the entry number.
struct WaterlevelVolumeTable {
    std::vector<double> level, volume;
    int Count() const { return static_cast<int>(level.size()); }
};

// Balance values of a step, each in m3, mm over the wet lake area and m3/s.
enum BalanceItem : int { kQin = 0, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kBalanceItems };

class SP_class : public OutletReservoir {
public:
    SP_class();
    ~SP_class() override;
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    // ---- definition and result table (routing/reservoir.cpp) ---------------------------------------
    virtual void SetModelParams(const ReservoirSettings& s);
    // The keys "file", "V0", "C0", "dTmin" and "UseRunningAvg" of the element's own text (behind "SP"
    // and its code), place where it stands (its control-file line). Failures: 35 (key missing, a
    // value outside its range), 17 (a value that is no number, two numbers for one, name too long).
    virtual void ReadDefinition(int code, const std::string& elementText,
                                const std::string& place = teval::routing::kElementPlace);
    // A relative name becomes directory + name (the directory carries its separator); "~" is $HOME.
    static void MakeOutputPath(const std::string& directory, std::string& name);
    // Creates the result table with its three header lines (37 when it cannot be created).
    virtual void WriteOutputHeader();
    // One row of the current state and balance; a full buffer is written first.
    virtual void BufferOutputRow(int year, int month, int day, int hour, int minute);
    void BufferOutputRow(const ModelDate& d) override {
        BufferOutputRow(static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day),
                        static_cast<int>(d.hour), static_cast<int>(d.minute));
    }
    virtual void FlushOutput(int request);
    void FlushOutput() override { FlushOutput(1); }
    // Appends the buffered rows (65 when the table cannot be opened, 18 written, 16 closed).
    virtual void WriteOutputBuffer();

    // ---- rules and outflow (routing/reservoiroutflow.cpp) ---------------------------------------
    // The section "[abstraction_rule_reservoir_<code>]" (34 when missing; 17, 29 from the reader).
    virtual void ReadRules(ControlFileReader& file);
    // Without its lake: a V0 above the top gets one WARNING naming the volume the first step releases,
    // one above ten times the top ends with code 35.
    void CheckStartBelowTop() const;
    virtual void RegisterReservoir(ReservoirMap& map);
    // What the reservoir enters into the map under its code.
    ReservoirLink Link() { return ReservoirLink{&level_, &m3s_[kdV], &wetArea_}; }
    virtual void RegisterConnectionFlag(ConnectionFlagMap& map);
    // The target of the hydraulic connection from the map (29 when no description defines it).
    void ResolveConnectionTarget();
    // The most a reservoir without its lake holds [m3]: the largest volume of its rule table (the
    // last key; the largest volume of the rule columns when the table is flow-indexed), +inf without
    // a table. What would rise above it leaves with the outflow of the same sub-step, whatever the
    // cap. A lake spills at its spill level instead.
    double TopVolume() const;
    // Mean outflow of the step [m3/s] in sub-steps of dTmin; sets the rate of every reservoir-fed
    // abstraction (mode 8) of the list.
    virtual double ComputeOutflow(const ChannelStorage* channelStorage, const AbstractionList* abstractions,
                                  int year, int month, double Qin, double dt, double stepHours, int day, int hour,
                                  int minute);

    // ---- lake and balance (routing/reservoirlake.cpp) ------------------------------------------
    void BindLakeGrids(const LakeGrids& grids);
    // Lake cells, their checks (213, 224, 103 without cells), the level-volume table and its file
    // "W_V_Table_%02d.dat" in directory (the working directory when empty; 225 when it cannot be opened).
    virtual void InitLake(const std::string& directory = "");
    virtual double LevelFromVolume(double volume) const;
    virtual double VolumeFromLevel(double level) const;
    // The level above which a lake spills what comes in, whatever its rule or connection: the lower
    // of its top + 0.5 m and the level at which its cells' ponds reach their maximum, so that it
    // spills before its ponds overflow into the subbasin's runoff. +inf for a reservoir without a
    // level-volume table.
    double SpillLevel() const;
    // Volume held as ponding water (s[0]) and its concentrations; returns the wet cells.
    virtual int SumLakeCells(std::vector<double>& s) const;
    virtual void CollectLakeCells();
    // The level of the volume onto every lake cell; returns the wet cells.
    virtual int SetLakeLevel(double volume);
    // The step: inflow record {discharge m3/s, concentrations}, irrigation and abstraction volumes [m3]
    // of the step, the date (zeros during the initial routing). Leaves the outflow in Outflow().
    virtual void WaterBalance(const ChannelStorage* channelStorage, const std::vector<std::vector<double>>& routedFlow,
                              const std::vector<double>& inflow, const AbstractionList* abstractions, double dt,
                              double irrigation, double abstraction, int year, int month, int day, int hour,
                              int minute);
    // The step as the routing description calls it: its flow arrays and all of its abstractions.
    void WaterBalance(RoutingFlows& flows, const std::vector<double>& inflow,
                      std::vector<std::unique_ptr<OutletAbstraction>>& abstractions, double dtMinutes,
                      double irrigationVolume, double abstractionVolume, const ModelDate& date) override;
    static double MixConcentrations(double a, double b, double c, double d);

    // ---- reads ------------------------------------------------------------------------------------
    int Code() const override { return code_; }
    int SubbasinCode() const { return subbasinCode_; }
    double Volume() const override { return state_.empty() ? 0.0 : state_[0]; }
    void SetVolume(double v) { state_[0] = v; }
    void SetLevel(double level) { level_ = level; }
    double Concentration(int t) const override { return state_[static_cast<std::size_t>(t)]; }
    void SetConcentration(int t, double c) { state_[static_cast<std::size_t>(t)] = c; }
    double Outflow() const override { return outflow_; }
    double IrrigationGiven() const override { return m3_[kIrrig]; }
    double AbstractionGiven() const override { return abstractionGiven_; }
    void SetOutflow(double q) { outflow_ = q; }
    double Level() const { return level_; }
    double WetArea() const { return wetArea_; }
    double DTmin() const { return dTmin_; }
    int UseRunningAvg() const { return useRunningAvg_; }
    // The volumes the running average holds at steps of dt minutes: its hours in steps, at least 1.
    int AverageWindow(double dt) const {
        const double steps = std::floor(useRunningAvg_ * 60.0 / dt);
        return steps >= 1 ? static_cast<int>(std::min(steps, 2147483647.0)) : 1;
    }
    void SetUseRunningAvg(int hours) { useRunningAvg_ = hours; }
    const std::deque<double>& VolumeHistory() const { return volumeHistory_; }
    std::deque<double>& VolumeHistory() { return volumeHistory_; }
    const std::string& FileName() const { return fileName_; }
    int Capacity() const { return capacity_; }
    int RowsInUse() const { return rowsInUse_; }
    bool IsLake() const { return lakeModel_ != 0; }
    bool HasConnection() const { return connection_.present; }
    const teval::routing::AbstractionRuleTable& Rules() const { return rules_; }
    const teval::routing::HydraulicConnection& Connection() const { return connection_; }
    const WaterlevelVolumeTable& Table() const { return table_; }
    // The highest level a lake may take from outside the model (an observed level, a stored volume):
    // 0.5 m above its spill level.
    double HighestOutsideLevel() const { return SpillLevel() + 0.5; }
    double BalanceM3(BalanceItem i) const { return m3_[i]; }
    double BalanceMm(BalanceItem i) const { return mm_[i]; }
    double BalanceM3s(BalanceItem i) const { return m3s_[i]; }
    double StartVolume() const { return startState_.empty() ? 0.0 : startState_[0]; }

protected:
    int SubbasinIndex(int code) const;
    bool LakeCell(int r, int c) const;
    // The rows r of the tracer storages: stacks (first level) where bound, else grids.
    void TracerRows(int r, std::vector<double*>& grids, std::vector<double**>& stacks) const;
    // Lake cells whose ground lies below the level.
    int WetCellsAt(double level) const;
    // A WARNING at the first dated step of every stretch in which the lake stands more than 1 cm
    // above its top.
    void WarnAboveTop(int year, int month, int day, int hour, int minute);

    // identity and context
    int code_ = 0;
    int subbasinCode_ = 0;
    diagnostics_stream* msg_ = nullptr;
    int tracerCount_ = 0;
    const std::vector<TracerInfo>* tracerTable_ = nullptr;
    const int* codeIndex_ = nullptr;
    int largestCode_ = 0;
    const RowExtent* rowExtents_ = nullptr;
    int subbasinCount_ = 0;
    int ncols_ = 0, nrows_ = 0, firstRow_ = 1, lastRow_ = 0;
    double cellsize_ = 0, nodata_ = -9999;
    int lakeModel_ = 0;
    std::string inputDirectory_, outputDirectory_;
    int dt_ = 60;
    double stepHours_ = 1;
    bool subHourly_ = false;
    const std::vector<double>* stepDecay_ = nullptr;

    // date of the step
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0;

    // state: index 0 the volume [m3], 1..n the concentrations
    std::vector<double> state_, startState_, work_;
    double outflow_ = 0;  // m3/s
    double level_ = 0;    // m a.s.l.
    double pondLevel_ = -HUGE_VAL;  // the level SetLakeLevel last spread over the cells (m a.s.l.)

    // definition
    double dTmin_ = 60;
    int useRunningAvg_ = 0;

    // balance
    double wetArea_ = 0;  // m2
    double m3_[kBalanceItems] = {0}, mm_[kBalanceItems] = {0}, m3s_[kBalanceItems] = {0};
    double abstractionGiven_ = 0;  // m3 of the step's abstraction volume the reservoir held

    // result table
    std::string fileName_;
    std::vector<double> buffer_;  // capacity rows of 5 date values and valuesPerRow values
    int capacity_ = 0, rowsInUse_ = 0;
    int rowLength_ = 0;

    // rules, connection, the maps
    teval::routing::AbstractionRuleTable rules_;
    teval::routing::HydraulicConnection connection_;
    std::deque<double> volumeHistory_;
    ReservoirMap* reservoirMap_ = nullptr;
    ConnectionFlagMap* connectionFlagMap_ = nullptr;
    const ReservoirLink* target_ = nullptr;

    // lake
    LakeGrids grids_;
    int boxFirstRow_ = 0, boxLastRow_ = 0, boxFirstCol_ = 0, boxLastCol_ = 0;
    WaterlevelVolumeTable table_;
    double pondTop_ = 0;     // m a.s.l.: the lowest level at which a lake cell's pond is full
    bool aboveTop_ = false;  // the lake stood more than 1 cm above its top at the last dated step
};
