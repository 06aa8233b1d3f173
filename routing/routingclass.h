#pragma once
// routingclass: one routing description, the subbasin after "TG" with the channels that lead into
// its outlet (tributaries "OL", tributary groups "SUMTRIB", inflows "ZL"), each with its
// water-level/discharge table, and the reconciliation of its areas with the zone ranking.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "framework/modelobject.h"
#include "framework/timeseriesreader.h"
#include "routing/channeltable.h"
#include "routing/descriptiontext.h"
#include "routing/flowarrays.h"
#include "submodel/routingtargetrecord.h"

struct TracerInfo;

// Inflow modes of a ZL entry.
enum InflowMode : int { kInflowConstant = 1, kInflowIntern = 3, kInflowExtern = 4 };

// What a reservoir shares with the reservoirs of other descriptions, entered under its code.
struct ReservoirLink {
    double* level = nullptr;         // m a.s.l.
    double* volumeChange = nullptr;  // m3/s
    double* wetArea = nullptr;       // m2
};
using ReservoirMap = std::map<int, ReservoirLink>;
// Subbasin code -> hydraulic-connection flag of the last reservoir of that code's description.
using ConnectionFlagMap = std::map<int, int>;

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
    // (m3/s). Called before SetChannelParams of that channel.
    void SetZuflussModus(int channel, int code, int mode, const std::string& file, int startRow, double constant,
                         int column, const ModelDate& start);
    // Channel i (1..channels): code, SUMTRIB members, the ten values, the table limits and whether
    // the discharge column is divided by the area factor (subbasin channels). Builds the table and
    // returns the channel's elementCount. Throws 1 when memory runs out, 17 when its travel times
    // cannot be worked out.
    int SetChannelParams(int i, int code, const std::vector<int>& members, int subIntervals, int useObserved,
                         const teval::routing::ChannelValues& values, double qmin, double qmax, double intervals,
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
    void DeleteModule() override;

    // ---- the channel operations -----------------------------------------------------------------
    int GetTableIndex(int m, double depthMm) const;
    double DischargeToMm(double q, double areaKm2, double dtMinutes) const {
        return teval::routing::DischargeToMm(q, areaKm2, dtMinutes);
    }
    double MmToDischarge(double mm, double areaKm2, double dtMinutes) const {
        return teval::routing::MmToDischarge(mm, areaKm2, dtMinutes);
    }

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

protected:
    // The write of one table file (channel i); false when it cannot be opened.
    bool WriteWQTable(int i, const std::string& path);

    double dt_ = 60;
    double basinArea_ = 0;
    double areaFactor_ = 1;
    teval::routing::EntryCounts counts_;
    int code_ = 0;
    int subbasinCount_ = 0;
    int tracerCount_ = 0;
    int subIntervals_ = 0;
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
    std::vector<std::vector<double>> inflowValues_;  // [t][k]

    // per tracer, sub-intervals 0..O: what reaches the outlet, and the inflow of the channel routed
    std::vector<std::vector<double>> outletSum_, channelInflow_;

    // bound model-wide data, owned by the routing model
    RoutingFlows* flows_ = nullptr;
    const ObservedRows* observedRows_ = nullptr;
    const std::vector<int>* observedColumn_ = nullptr;
    double** maxirrig_ = nullptr;
    double** maxirrigFromReservoirs_ = nullptr;
};
