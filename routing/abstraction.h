#pragma once
// AL_class: an abstraction at the outlet of a routing description. It takes water from the routed
// flow, or from the description's last reservoir, by a threshold rule, a time series or a rule
// table, and either hands it to an internal inflow of another description or takes it out of the
// system, recording it in a table "abstraction_<code>".
#include <memory>
#include <string>
#include <vector>

#include "framework/timeseriesreader.h"
#include "routing/outletelements.h"
#include "routing/reservoir.h"
#include "routing/ruletable.h"

class ControlFileReader;
class diagnostics_stream;
struct TracerInfo;

// The mode of an abstraction (its keyword in the description).
enum AblaufModus : int {
    kAbstractionIntern = 3,                // "intern": threshold rule, to an internal inflow
    kAbstractionExtern = 4,                // "extern": threshold rule, out of the system
    kAbstractionFromFile = 5,              // "from_file": a column of an input table
    kAbstractionInternWithRule = 6,        // "intern_with_rule"
    kAbstractionExternWithRule = 7,        // "extern_with_rule"
    kAbstractionFromReservoir = 8,         // "intern_with_rule_from_reservoir": inside the reservoir's sub-steps
};

// The keyword of a mode ("" for none).
const char* AbstractionModeWord(int mode);

struct AbstractionSettings {
    diagnostics_stream* messages = nullptr;
    const std::vector<TracerInfo>* tracerTable = nullptr;
    int tracerCount = 0;
    int subbasinCode = 0;
    std::string inputDirectory, outputDirectory;
    double basinArea = 0, areaFactor = 1;  // the conversions use basinArea / areaFactor [km2]
    double dt = 60;                        // minutes
    double stepHours = 1;
};

class AL_class : public OutletAbstraction {
public:
    AL_class();
    ~AL_class() override;
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    virtual void SetModelParams(const AbstractionSettings& s);
    // The definition in the element's own text (behind "AL" and its code); start of the run for the
    // input table; place where it stands (its control-file line). Failures: 44 (mode word, a value
    // missing or outside its range), 17 (a value that is no number, name too long), 37 (input or
    // result file), 38 (start not in the input table).
    virtual void ReadDefinition(int code, const std::string& elementText, int year, int month, int day, int hour,
                                int minute, const std::string& place = teval::routing::kElementPlace);
    // "[abstraction_rule_abstraction_<code>]" for the rule modes (34 missing; 17 from the reader).
    virtual void ReadRules(ControlFileReader& file);
    void ConnectInternalInflow(int receivingSubbasin, int receivingFlowIndex, double sourceBasinArea,
                               double sourceAreaFactor, double receivingArea) override;
    // Amount of the step [mm per step] for the modes other than 8; added to abstractionSum.
    double ComputeAbstraction(std::vector<std::vector<double>>& routedFlow, double& abstractionSum,
                              double& availableWater, const ModelDate& date) override {
        CheckInputRow(date);
        return ComputeAbstraction(routedFlow, abstractionSum, availableWater, static_cast<int>(date.year),
                                  static_cast<int>(date.month), static_cast<int>(date.day), static_cast<int>(date.hour));
    }
    virtual double ComputeAbstraction(const std::vector<std::vector<double>>& routedFlow, double& abstractionSum,
                                      double& availableWater, int year, int month, int day, int hour);
    // Rule table by discharge Q [m3/s] -> amount [mm per step].
    virtual double AbstractionFromRuleTable(const std::vector<std::vector<double>>& routedFlow, int year, int month,
                                            int day, int hour, int minute, double Q);
    // Rule table by the reservoir volume [m3] -> rate [m3/s].
    virtual double AbstractionByRules(const ChannelStorage* channelStorage, int year, int month, int day, int hour,
                                      int minute, double volume);
    virtual double DischargeToMm(double q, double areaKm2, double dtMinutes) const;
    virtual double MmToDischarge(double mm, double areaKm2, double dtMinutes) const;
    // Area of the description after its reconciliation with the zone grid: threshold and maximum
    // keep their discharges.
    void RescaleArea(double zoneArea);
    // Mode from_file: the input table from the start of the run again (a spin-up repetition).
    void Rewind();
    // Mode from_file, a step with a date: the row under the reader must be the step's, readable and
    // not negative. Failures: 39 (the table ended, a row that cannot be read), 36 (another date),
    // 38 (a negative value).
    void CheckInputRow(const ModelDate& date);

    // values: {discharge m3/s, concentrations 1..n}; modes 4, 5 and 7 only.
    virtual void BufferOutputRow(int year, int month, int day, int hour, int minute, const std::vector<double>& values);
    void BufferOutputRow(const ModelDate& d, const std::vector<double>& values) override {
        BufferOutputRow(static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day),
                        static_cast<int>(d.hour), static_cast<int>(d.minute), values);
    }
    virtual void FlushOutput(int request);
    void FlushOutput() override { FlushOutput(1); }
    virtual void WriteOutputBuffer();

    int Code() const override { return code_; }
    int Mode() const override { return mode_; }
    bool Internal() const { return mode_ == kAbstractionIntern || mode_ == kAbstractionInternWithRule || mode_ == kAbstractionFromReservoir; }
    bool HasTable() const {
        return mode_ == kAbstractionExtern || mode_ == kAbstractionFromFile || mode_ == kAbstractionExternWithRule;
    }
    // Mode 8: the rate [m3/s] of the current step.
    double Rate() const { return amount_.empty() ? 0.0 : amount_[0]; }
    double ReservoirRate() const override { return Rate(); }
    void SetRate(double r) {
        if (!amount_.empty()) amount_[0] = r;
    }
    double Asked() const override { return asked_; }
    // Mode 8: the rate [m3/s] its rules asked over the reservoir's sub-steps of the step.
    void SetAsked(double rate) { asked_ = rate; }
    bool Connected() const override { return receivingSubbasin_ > 0; }
    int ReceivingSubbasin() const { return receivingSubbasin_; }
    int ReceivingFlowIndex() const { return receivingFlowIndex_; }
    double Threshold() const { return threshold_; }
    double Fraction() const { return fraction_; }
    double Maximum() const { return maximum_; }
    double BasinArea() const { return basinArea_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& InputFileName() const { return inputFileName_; }
    int Capacity() const { return capacity_; }
    int RowsInUse() const { return rowsInUse_; }
    const teval::routing::AbstractionRuleTable& Rules() const { return rules_; }

protected:
    double OutletArea() const { return basinArea_ / areaFactor_; }
    void StoreRuleDate(int year, int month, int day, int hour, int minute);
    // An internal abstraction takes at most the column's TargetCap less what already arrives at its
    // inflow [m3/s] (no TargetCap: -1, nothing).
    double LimitByReceivingInflow(double a, int column, double arriving) const;

    int code_ = 0;
    int subbasinCode_ = 0;
    int mode_ = 0;
    diagnostics_stream* msg_ = nullptr;
    int tracerCount_ = 0;
    const std::vector<TracerInfo>* tracerTable_ = nullptr;
    double basinArea_ = 0, areaFactor_ = 1;
    double dt_ = 60, stepHours_ = 1;
    std::string inputDirectory_, outputDirectory_;
    bool subHourly_ = false;

    double threshold_ = 0, fraction_ = 0, maximum_ = 0;  // mm per step

    std::string inputFileName_;
    std::unique_ptr<TimeSeriesReader> reader_;
    int column_ = 0;
    ModelDate inputStart_{};
    // Opens the input table on the row of inputStart_ (37, 38 as ReadDefinition).
    void OpenInputFile();
    std::string UnreadableInputRow() const;

    teval::routing::AbstractionRuleTable rules_;
    int ruleYear_ = 0, ruleMonth_ = 0, ruleDay_ = 0, ruleHour_ = 0, ruleMinute_ = 0;

    int receivingSubbasin_ = -1;
    double sourceBasinArea_ = -1.0, sourceAreaFactor_ = 1.0;
    int receivingFlowIndex_ = 0;
    double receivingArea_ = 0;

    std::vector<double> amount_;
    double asked_ = 0;  // the step's, in the unit of its amount

    std::string fileName_;
    std::vector<double> buffer_;
    int capacity_ = 0, rowsInUse_ = 0, rowLength_ = 0;
};
