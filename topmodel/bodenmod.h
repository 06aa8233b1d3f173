#pragma once
// The soil model of tevalvco64: a TOPMODEL-type model that keeps a mean saturation deficit per
// subbasin, spreads it over the cells with the topographic index, and keeps per cell a root-zone
// storage, a drainage storage and an interflow storage. Its direct runoff reaches the subbasin
// outlet through flow-time zones and a linear storage; baseflow follows the mean deficit. The
// total runoff per subbasin is what the channel routing takes.
//
// The class is split by concern: set-up and release here (bodenmod.cpp), flow-time zones and the
// start deficit (bodenmod_zones.cpp), the step (bodenmod_step.cpp), the block of the state file
// (bodenmod_state.cpp) and the lake cells (bodenmod_lakes.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "submodel/flowtimezonerecord.h"
#include "submodel/teilmod.h"
#include "topmodel/topmodel_cell.h"

class SoilTableEntry;
namespace teval {
class ValueRange;
}

// The per-subbasin rows of "[soil_model]", converted when read; index 1..n, in subbasin order.
struct TopmodelSubbasinParameters {
    std::vector<double> code;     // subbasin code (-1 while a column repeats its left neighbour)
    std::vector<double> m;        // recession constant of the deficit, mm
    std::vector<double> Tkorr;    // transmissivity factor of the saturated zone
    std::vector<double> Kkorr;    // conductivity factor of the unsaturated zone
    std::vector<double> kELSQD;   // storage constant of direct runoff, minutes
    std::vector<double> SHmax;    // largest interflow storage, mm
    std::vector<double> kELSQI;   // storage factor exp(-dt / k) of the interflow storage
    std::vector<double> kELSQBB;  // storage constant of the delayed baseflow, minutes
    std::vector<double> alpha;    // delayed-baseflow input at zero deficit, mm per step
    std::vector<double> QBBini;   // start of the delayed baseflow, mm per step
    std::vector<double> SUZini;   // start content of the interflow storage, mm
    std::vector<double> SDini;    // start deficit as a share of the field capacity
    std::vector<double> Pgrenz;   // input above which water bypasses the root zone, mm per step
    std::vector<double> Rrueck;   // share reachable from below and of the return flow
    std::vector<double> QDsnow;   // share of snowmelt running off directly
};

class bodenmodellklasse : public teilmodellklasse {
public:
    // Reads "[soil_model]" (the section is required) and sets the model up. status: 0, the code of
    // the failure, or 103 for anything that is no model failure. Switched off (method 0) nothing
    // but the section's first two values are read.
    bodenmodellklasse(int& status, const SubModelSettings& settings);
    ~bodenmodellklasse() override;

    // ---- state block of the storage file ----------------------------------------------------
    // Reads one value of the block at the cursor and compares it with the control file's (relative
    // to the stored value, 1e-5); a difference or an unreadable value ends the run (71), named by the
    // item of its declaration. where: its subbasin.
    virtual void ReadAndCompare(double expected, const teval::ValueRange& range, const std::string& where);
    [[noreturn]] virtual void StorageFileMismatch(const std::string& label, double control, double stored);
    [[noreturn]] void UnreadableStoredValue(const std::string& label, double control);
    // The block and the line of the state file the reader stands at (empty when it reads none).
    std::string BlockPlace() const;
    // The next number of the block's current line, judged by its declaration (a value outside its
    // range ends the run with 71, naming the block, its line, where (subbasin, zone) and the item);
    // false when the line holds no further number.
    bool NextStoredNumber(const teval::ValueRange& range, double& v, const std::string& where);
    // A value of the block at position pos, judged by its declaration.
    void JudgeStoredValue(const teval::ValueRange& range, double v, std::size_t pos, const std::string& where);
    // The line of the block at a position (from 1).
    long long BlockLine(std::size_t pos) const;
    // Writes the "[soil_model]" block; it begins the file unless a block was written before it in
    // this run (SetStateFileBegun). Failures: open 15, write 18, close 16.
    virtual void WriteStorageFile();
    // Reads the block back: queues and the routed direct runoff (64 no file, 71 no block or mismatch).
    virtual void ReadStorageFile();
    void SetStateFileBegun(bool begun) { stateFileBegun = begun; }

    // The storage content file name when the model is on, else null.
    virtual const std::string* GetStorageFileName() const;
    int GetStorageReadControl() const { return readStorageGrids; }
    // The total runoff, [0][k] for subbasin k, when the model is on, else null.
    virtual double** GetQg();
    // The subbasins whose glacier outflow the snow model puts into the total runoff in every step
    // before this model's step (flags by subbasin index, 1..n): the soil's runoff is added to it there.
    void SetGlacierRunoffSubbasins(std::vector<char> flags) { glacierRunoff = std::move(flags); }

    virtual void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void FlushStatistics();
    virtual void InitLakeModel(const std::string& section);
    // Binds the water input once the driver knows whether interception runs before snow.
    virtual void ConnectInfiltrationInput(bool interceptionFirst);
    void BindInfiltrationInput(bool interceptionFirst);

    void DeleteModule() override;
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();

    // ---- what the driver hands on and tests read -------------------------------------------------
    int GetSubbasinCount() const { return subbasinCount; }
    int GetLargestSubbasinCode() const { return largestCode; }
    const std::vector<int>& GetSubbasinIndex() const { return codeTable; }
    const std::vector<ZoneRecord>& GetSubbasinRecords() const { return subbasins; }
    const TopmodelSubbasinParameters& GetParameters() const { return par; }
    int GetSoilModelMethod() const { return SoilModelMethod; }
    double GetMeanIndex(int k) const { return meanIndex[static_cast<std::size_t>(k)]; }
    double GetQ0(int k) const { return Q0[static_cast<std::size_t>(k)]; }
    double GetSDmean(int k) const { return SDmean[static_cast<std::size_t>(k)]; }
    double GetQB(int k) const { return QB[static_cast<std::size_t>(k)]; }
    double GetQBB(int k) const { return QBB[static_cast<std::size_t>(k)]; }
    double GetQD(int k) const { return QD[static_cast<std::size_t>(k)]; }
    double GetQI(int k) const { return QI[static_cast<std::size_t>(k)]; }
    double GetMeanPercolation(int k) const { return meanPercolation[static_cast<std::size_t>(k)]; }
    double GetMaxzeit(int k) const { return maxzeit[static_cast<std::size_t>(k)]; }
    // Whether the snow model's glacier outflow is in the total runoff of subbasin k.
    bool AddsToGlacierRunoff(int k) const {
        return k >= 1 && k < static_cast<int>(glacierRunoff.size()) && glacierRunoff[static_cast<std::size_t>(k)] != 0;
    }
    // A cell of a lake of the lake grid (its value, truncated, not nodata): the lake takes its water.
    bool LakeCell(int r, int c) const { return lakeGrid && std::trunc(lakeGrid[r][c]) != -9999; }
    // The share g of a cell that a glacier covers, as the snow model takes it (its glacier grid clamped
    // to 0..1; 0 without glaciers). The soil of the cell is its glacier-free part's.
    double GlacierShare(int r, int c) const { return glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0; }
    const std::vector<FlowTimeZoneRecord>& GetQueue(int k) const { return queues[static_cast<std::size_t>(k)]; }
    double** GetWaterInput() const { return waterInput; }
    double** GetLakeGrid() const { return lakeGrid; }
    bool SlopeStabilityOn() const { return slopeStability; }

protected:
    // A grid the model owns and registers.
    struct OwnGrid {
        double** grid = nullptr;
        int index = 0;
        int first = 0, last = -1;
    };
    struct NamedFile {
        std::string file;
        int code = 0;
    };
    // A statistic over its own copy of the subbasin records.
    struct Writer {
        NamedFile file;
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> stat;
    };
    enum WriterIndex { kQD, kQI, kQB, kQBB, kQg, kSB, kSUZ, kSIF, kSD, kWriterCount };
    enum GridIndex { gSD, gSUZ, gSIF, gSBia, gNFKia, gSSP, gSBold, gQD, gQI, gPeak, kGridCount };

    // ---- set-up (bodenmod.cpp) ----------------------------------------------------------------
    // s: the run's first step and time step, against which a state file read back is checked.
    void ConstructSoilModel(const SubModelSettings& s);
    void ReadSection();
    void ReadParameterTable();
    void BindGrids();
    void CreateStatistics(Writer& w, const std::string& name, const std::string& title);
    void RegisterStateGrids();
    void ConvertConductivity();
    void BindGlacierShares();
    void BindSlopeStability();
    // A valid cell of the soil model's zone grid, and its subbasin index (0 when it has none).
    bool InBasin(int r, int c) const { return soilZones && soilZones[r][c] != nodata; }
    int SubbasinOf(int r, int c) const;
    double Weight(int r, int c) const { return RelCellArea ? RelCellArea[r][c] : 1.0; }
    const SoilTableEntry* SoilAt(int r, int c) const;
    double RootMax(int r, int c) const;
    // An optional grid of the registry, null when absent.
    double** OptionalGrid(const std::string& name);

    // ---- flow-time zones and start deficit (bodenmod_zones.cpp) ---------------------------
    void BuildFlowTimeZones();
    void StartDeficit();
    // Appends text to "modell.log" in the working directory (5 when it cannot be written).
    void AppendModelLog(const std::string& text);
    int ZoneOf(int r, int c) const;

    // ---- step (bodenmod_step.cpp) --------------------------------------------------------------
    void CellLoop();
    void SubbasinBalance();
    void WriteStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    void PlanStatisticCells();
    // A step's cell values of a grid into a statistic: those of the cells' glacier-free parts, the
    // glacierized parts adding their area with nothing.
    void AddCellValues(zonalstatistic& s, double** grid);

    // ---- settings -----------------------------------------------------------------------------------
    int SoilModelMethod = 0;
    std::string storageFile;
    bool stateFileBegun = false;
    NamedFile gridFiles[kGridCount];  // SD, SUZ, SIF, SBia, nFKia, SSP, (old SB), QD, QI, peak flow
    Writer writers[kWriterCount];
    int landuseLayers = 1;

    // ---- subbasins ----------------------------------------------------------------------------------
    double** soilZones = nullptr;  // "zonegrid_soilmodel"
    std::vector<ZoneRecord> subbasins;
    std::vector<int> codeTable;
    std::vector<RowExtent> soilExtents;  // per row the columns of the subbasins' cells
    int subbasinCount = 0;
    int largestCode = 0;
    std::vector<ZoneRecord> sdSum, qiSum, qbbSum, percolationSum;
    TopmodelSubbasinParameters par;
    std::vector<double> meanIndex, Q0, SDmean, QB, QBB, QBBin, QD, QDin, QI, meanPercolation;
    std::vector<char> glacierRunoff;  // by subbasin: the snow model's glacier outflow is in Qg
    std::vector<double> QgData;    // rows 0 and 1 of n + 2 columns
    double* QgRows[2] = {nullptr, nullptr};
    std::vector<double> maxzeit;
    std::vector<std::vector<FlowTimeZoneRecord>> queues;

    // ---- grids of others ---------------------------------------------------------------------------
    double** conductivity = nullptr;  // mm per step after the set-up
    double** topoIndex = nullptr;     // m (index - mean index) after the set-up
    double** SB = nullptr;
    double** nFK = nullptr;
    std::vector<double**> rootDepth;  // layers 1..L
    double** soilTypes = nullptr;
    double** snowSolid = nullptr;
    double** flowTimes = nullptr;  // zone numbers after the set-up
    std::string flowTimesFile;
    double** glacierGrid = nullptr;  // the snow model's: "GlacierizedCells" or "ice_firn"
    double** lakeGrid = nullptr;
    double** waterInput = nullptr;
    double** infiltrationExcess = nullptr;  // bound by the infiltration step
    bool interceptionFirst = false;
    // lakes
    int lakeFlowControl = 0;
    int lakeMethod = 0;
    double** pondingTop = nullptr;
    double** maxPonding = nullptr;
    // slope stability
    bool slopeStability = false;
    double** rootCohesion = nullptr;
    double** soilCohesion = nullptr;
    double** wetDensity = nullptr;
    double** frictionAngle = nullptr;
    double** soilDepth = nullptr;
    double** slopeAngle = nullptr;
    double** stabilityIndex = nullptr;

    OwnGrid own[kGridCount];

    // cells of the per-cell statistics, planned once
    std::vector<zonalstatistic::PlannedCell> plan;
    zonalstatistic::PlanTotals planTotals;
    bool planned = false;
    // cursor of the block reader
    std::string blockText;
    std::size_t blockPos = 0;
    std::string blockPath;
};
