#pragma once
// The groundwater model: stacked aquifer layers with two-dimensional flow between cells, leakage
// between layers, fixed heads and fixed fluxes, solved per sub-step by over-relaxation (method 1) or
// by one line-implicit pass (method 2). The top layer spans the soil column: its head is imposed from
// the soil's groundwater table at the start of every sub-step, and the rate at which it gives water
// from storage goes back to the soil as "baseflow". Heads of one cell and its neighbours are recorded
// per sub-step in the control-point file.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/memoryplan.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow_physics.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/teilmod.h"

class gwflowclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "groundwater_flow";
    static constexpr std::size_t kControlPointBufferBytes = 2097152;

    // Never throws: a failure writes its FATAL entry and sets status to its code (any other
    // exception: 103).
    gwflowclass(int& status, const SubModelSettings& settings);
    ~gwflowclass() override;
    gwflowclass(const gwflowclass&) = delete;
    gwflowclass& operator=(const gwflowclass&) = delete;

    bool Active() const { return method != 0; }

    // ---- set-up after construction -----------------------------------------------------------
    void SetSubStepCount(int n) override;
    // Per tracer and layer a statistics writer and a storage-concentration grid, per tracer a flux
    // grid; status 0 or the failure's code.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();
    // Kept for the partners of the river exchange; not read.
    void SetRiverExchangeRecords(RiverExchangeRecord* records);
    void SetQg(double** qg);
    // "[lake_model]": the lake switch and its initialization method (ponds required).
    virtual void ReadLakeModelSection(const std::string& section);

    // ---- the step ------------------------------------------------------------------------------
    virtual void StartStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void Substep();
    virtual void WriteOutput();
    virtual void FlushBuffers();
    void DeleteModule() override;

    // ---- the operations of a sub-step; a derived class may replace any ------------------------
    virtual void ComputeTransmissivities();
    // One red-black over-relaxation sweep over layer l; the largest change (confined cells / 5).
    virtual double SolveHeadsSOR(int l);
    // One line-implicit pass over layer l; the largest change of a connected cell.
    virtual double SolveHeadsOnePass(int l);
    // Cells whose change reversed between the previous and this sub-step; their sum and maximum are
    // left in the object.
    virtual long CountOscillations(int l);
    virtual void ComputeFlows();

    // ---- control-point file ----------------------------------------------------------------
    struct ControlPointRecord {
        int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
        std::vector<double> values;  // 1..6n (index 0 unused)
    };
    // Appends the records and empties the buffer (nothing while it is empty).
    virtual void WriteControlPointBuffer(const std::string& fileName, int& count,
                                         std::vector<ControlPointRecord>& records);
    void WriteControlPointFile(const std::string& fileName, int& count, std::vector<ControlPointRecord>& records);

    // ---- read-only views for the driver and the tests ----------------------------------------
    int SolverMethod() const { return solverMethod; }
    int LayerCount() const { return layerCount; }
    int MaxIterations() const { return maxIterations; }
    double MaxError() const { return maxError; }
    double Alpha() const { return alpha; }
    double SorParameter() const { return sorParameter; }
    bool AdaptiveRelaxationOn() const { return adaptive; }
    int GridReadParameter() const { return gridRead; }
    int ControlRow() const { return controlRow; }
    int ControlColumn() const { return controlColumn; }
    const std::string& ControlPointFileName() const { return controlPointFile; }
    int UsePondFlag() const { return usePondFlag; }
    bool PondsUsed() const { return pond != nullptr; }
    double FrozenDepthScaling() const { return frozenDepthScaling; }
    int LakeFlowControl() const { return lakeFlowControl; }
    int LakeInitializationMethod() const { return lakeInitMethod; }
    int ControlPointCapacity() const { return controlCapacity; }
    int ControlPointCount() const { return controlCount; }
    int Iterations() const { return iterations; }
    double LastError() const { return lastError; }
    double RelaxationMean() const { return relaxationCount > 0 ? relaxationSum / relaxationCount : sorParameter; }
    long OscillationCount() const { return oscillationCount; }
    double OscillationSum() const { return oscillationSum; }
    double OscillationMax() const { return oscillationMax; }
    // Sub-step length in seconds.
    double SubStepSeconds() const;
    // Tracer t of layer l: its storage grid, registry index and statistics writer (null when none).
    double** TracerStorage(int t, int l) const;
    int TracerStorageIndex(int t, int l) const;
    const zonalstatistic* TracerStatistic(int t, int l) const;
    double** TracerFlux(int t) const;
    double TracerDecay(int t) const;
    RiverExchangeRecord* RiverRecords() const { return riverRecords; }
    double** QgArray() const { return qg; }

    // The grids of one layer and their registry indexes.
    enum LayerGrid {
        kHead = 0,
        kHeadOld,
        kHeadPrevStep,
        kHeadPrevIter,
        kTx,
        kTy,
        kFlowX,
        kFlowY,
        kBalance,
        kLeakage,
        kTop,
        kLayerGrids
    };
    struct AquiferLayer {
        double** grid[kLayerGrids] = {};
        int index[kLayerGrids] = {};
        // bound inputs
        double **thickness = nullptr, **kx = nullptr, **ky = nullptr, **storage = nullptr, **fixHead = nullptr,
               **fixFlux = nullptr, **kolmation = nullptr;
        // file names and write codes of the control file
        std::string headFile, headOldFile, flowXFile, flowYFile, balanceFile;
        int headCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
    };
    const AquiferLayer& Layer(int l) const { return layers[static_cast<std::size_t>(l)]; }
    double** LayerGridOf(int l, LayerGrid g) const { return layers[static_cast<std::size_t>(l)].grid[g]; }
    // Rows of the grids held with halo rows.
    int HaloFirst() const { return haloFirst; }
    int HaloLast() const { return haloLast; }

    // Cell widths and area (m, m2).
    double Dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
    double Dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
    // Own cell with a zone: computed unless fully glacierized (active).
    bool OwnZoneCell(int r, int c) const { return (cellMask[MaskIndex(r, c)] & kOwnZone) != 0; }
    bool ActiveCell(int r, int c) const { return (cellMask[MaskIndex(r, c)] & kActive) != 0; }
    double Glacier(int r, int c) const { return glacier ? glacier[r][c] : 0.0; }

private:
    // kUsable: a cell of any process with a zone and a glacier fraction below 1 (own and halo rows)
    static constexpr unsigned char kOwnZone = 1, kActive = 2, kUsable = 4;
    std::size_t MaskIndex(int r, int c) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols + 2) + static_cast<std::size_t>(c);
    }
    // The own-zone bits of the own rows (once) and the active bits (with the glacier fraction).
    void BuildCellMask();
    void ConstructModel();
    void ReadSection();
    void ReadUsePondFlag();
    void ReadTuning();
    void BindInputs();
    void DeriveTopLayerThickness();
    // Code 17 naming the grid, its first cell and the count, where a layer grid holds data outside its
    // declared range inside the basin.
    void CheckLayerInputs();
    // One WARNING per fixed-head or fixed-flux grid with values outside the basin.
    void WarnBoundariesOutside();
    void CreateLayerGrids();
    void CreateControlPoint();
    double** Bind(const std::string& name);
    double** BindOptional(const std::string& name);
    double** NewGrid(int first, int last);
    int RegisterOwn(double** grid, const std::string& file, const std::string& name, int code, int first, int last);
    void FreeOwnGrids();
    void PlanRowSharing();

    // sub-step parts
    void RefreshGlacier();
    void ComputeLeakage(int l);
    void PrepareLayer(int l);
    void ComputeBaseflow();
    void BalanceAndMixing(int l);
    void StoreTracersAndNodata(int l);
    void RecordControlPoint();
    bool LogLineDue() const;
    void ExchangeLayerHalo(int l, std::initializer_list<LayerGrid> grids);

    // The line-implicit pass: the exchange terms of a cell (conductances to the west and east
    // neighbours, m/s per m of head; the explicit flows across the row, m/s), its source (fixed flux
    // and leakage, m/s) and its equation.
    struct LineTerms {
        double west = 0, east = 0, north = 0, south = 0;
    };
    // Row pointers of one layer around row r (rows outside the grid point at row r, whose
    // neighbours there are closed).
    struct LayerRow {
        int r = 0;
        bool north = false, south = false;
        bool limitWells = false;  // below the top layer
        double dt = 0, invDt = 0, invCell = 0;
        const unsigned char *mask = nullptr, *maskN = nullptr, *maskS = nullptr;
        const double *h = nullptr, *h0 = nullptr, *h0n = nullptr, *h0s = nullptr, *Tx = nullptr, *Ty = nullptr,
                     *Tyn = nullptr, *fixH = nullptr, *fixQ = nullptr, *S = nullptr, *leakBelow = nullptr,
                     *leakAbove = nullptr, *zone = nullptr, *zoneN = nullptr, *zoneS = nullptr, *glacier = nullptr,
                     *glacierN = nullptr, *glacierS = nullptr, *sx = nullptr, *sy = nullptr, *syN = nullptr,
                     *syS = nullptr, *top = nullptr, *thickness = nullptr;
    };
    LayerRow RowOf(int l, int r) const;
    LineTerms LineTermsOf(const LayerRow& w, int c) const;
    double SourceOf(const LayerRow& w, int c) const;
    // The bottom of the layer in the cell (top - thickness); +infinity where either is unknown, so
    // that a well there takes nothing.
    double BottomOf(const LayerRow& w, int c) const;
    teval::groundwater::RowCell RowCellOf(const LayerRow& w, int c) const;
    teval::groundwater::RowCell RowCellOf(int l, int r, int c) const { return RowCellOf(RowOf(l, r), c); }
    bool RowNeighbourUsable(int r, int c, int rr, int cc) const;
    // The over-relaxation coefficients of the layer's active cells for the sub-step: the cell value
    // is wn*h_north + ws*h_south + ww*h_west + we*h_east + K; div 0 skips the cell (fixed, inactive
    // or without storage and conductance), else it weighs the change in the error (negative in a
    // well's cell, whose error the wells' pass counts). Stored per row by colour, so that a
    // half-sweep reads them contiguously.
    struct SorCoefficients {
        double wn = 0, ws = 0, ww = 0, we = 0, K = 0, div = 0;
    };
    void PrepareSor(int l);
    void FinishSor(int l);
    std::size_t SorSlot(int r, int c) const {
        const std::size_t half = static_cast<std::size_t>(ncols) / 2 + 1;
        return static_cast<std::size_t>(r - FirstRow) * 2 * half + static_cast<std::size_t>((r + c) & 1) * half +
               static_cast<std::size_t>(c / 2);
    }
    // Rows shared with other processes: the records travel to the row's lowest owner, the heads back.
    struct SharedExchange {
        struct RootRow {
            std::vector<teval::groundwater::RowCell> cells;  // the peers' cells, by column
            std::vector<double> heads;
        };
        std::map<int, RootRow> rootRows;
        std::map<int, std::vector<teval::groundwater::RowCell>> incoming, outgoing;  // by peer
        const std::vector<teval::groundwater::RowCell>* RowRecords(int r) const;
        void StoreHeads(int r, const double* heads);
    };
    void SendSharedRecords(int l, SharedExchange& ex);
    double ReturnSharedHeads(int l, SharedExchange& ex);

public:
    // The volumes (m3) that enter cell (r, c) of layer l in the sub-step as the solver counted them:
    // across the north, south, west and east interfaces, from the layers above and below, and from
    // the fixed flux.
    struct CellVolumes {
        double side[4] = {0, 0, 0, 0};
        double above = 0, below = 0, source = 0;
    };
    CellVolumes VolumesOf(int l, int r, int c) const;
    // The storage coefficient the solver used in the cell.
    double SolverStorageOf(int l, int r, int c) const;

private:

    // settings
    int solverMethod = 0, maxIterations = 0, gridRead = 0, layerCount = 0;
    double maxError = 0, alpha = 1, sorParameter = 1;
    bool adaptive = false;
    int controlRow = 0, controlColumn = 0;
    std::string controlPointFile;
    int usePondFlag = 0;
    double frozenDepthScaling = 1.0;
    int lakeFlowControl = 0, lakeInitMethod = 0;

    // bound grids
    double **elevation = nullptr, **recharge = nullptr, **distance = nullptr, **soilTypes = nullptr,
           **baseflow = nullptr, **cellSizeX = nullptr, **cellSizeY = nullptr, **glacierSource = nullptr,
           **frozen = nullptr, **siltingUp = nullptr, **pond = nullptr, **lakeCodes = nullptr,
           **soilZoneGrid = nullptr;
    int baseflowIndex = 0;

    // own grids besides the layers': the glacier fraction (own and halo rows), the cell
    // transmissivities of one layer in x and y (own and halo rows)
    double **glacier = nullptr, **cellTx = nullptr, **cellTy = nullptr;
    std::vector<AquiferLayer> layers;  // 1..n
    teval::MemoryPlan layerPlan;  // the grids of the layers
    int haloFirst = 0, haloLast = -1;
    struct OwnGrid {
        double** grid;
        int first, last;
    };
    std::vector<OwnGrid> ownGrids;
    std::vector<unsigned char> cellMask;  // rows 0..nrows + 1, columns 0..ncols + 1
    std::vector<int> ownEntries;

    // tracers: per tracer and layer
    struct LayerTracer {
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> statistic;
        StatisticLink* link = nullptr;
        std::string statisticFile, storageFile;
        double** storage = nullptr;
        int storageIndex = 0;
    };
    struct GwTracer {
        std::vector<LayerTracer> layers;  // 1..n
        double** flux = nullptr;
        int fluxIndex = 0;
        double decay = 1;  // per sub-step
        bool radioactive = false;
    };
    std::vector<GwTracer> tracers;  // 1..count
    // the concentrations mixed in the sub-step, per tracer and layer (own rows), stored once every
    // layer is mixed: each layer mixes with its neighbours' concentrations of the sub-step's start
    std::vector<std::vector<double**>> mixedConcentration;
    bool tracersReleased = false;

    // river exchange and runoff array of the partners
    RiverExchangeRecord* riverRecords = nullptr;
    double** qg = nullptr;

    // iteration state
    int iterations = 0;
    double lastError = 0, relaxationSum = 0;
    long relaxationCount = 0;
    long oscillationCount = 0;
    double oscillationSum = 0, oscillationMax = 0;
    std::vector<double> rowError, rowRelaxSum, rowOscSum, rowOscMax;
    std::vector<long> rowRelaxCount, rowOscCount;
    std::vector<teval::groundwater::RowWork> rowWork;                // per thread
    std::vector<std::vector<teval::groundwater::RowCell>> rowCells;  // per thread, columns 0..ncols + 1
    std::vector<std::vector<double>> rowHeads;                       // per thread, columns 0..ncols + 1
    std::vector<SorCoefficients> sorCoefficients;
    // the previous iteration's heads in the records' order: apart, so that the sweep only reads the records
    std::vector<double> sorPrevious;
    // rows of the sweep's threads in contiguous blocks of equal cell count
    std::vector<int> sorBlocks;
    // the wells of each row in the sweep: the cell, its record (whose error weight is negative: the
    // well's pass below counts its change), the well's share of the cell value (below 0) and the
    // layer's bottom, below which the well draws no head
    struct SorWell {
        int c = 0;
        std::size_t slot = 0;
        double well = 0, bottom = 0;
    };
    std::vector<std::vector<SorWell>> sorWells;  // by row
    // After a half-sweep of one colour: its wells draw no head below the bottom.
    void LimitSorWells(int l, int colour);
    std::vector<teval::groundwater::RowBlock> rowBlocks;  // per thread
    std::vector<int> solvedRows;

    // rows shared with other processes in the line-implicit pass: the lowest owner solves them whole
    struct SharedRow {
        int row = 0;
        int root = 0;
        std::vector<int> columns;                          // this process's cells (non-root)
        std::vector<std::pair<int, std::vector<int>>> peers;  // the others' cells (root)
    };
    std::vector<SharedRow> sharedRows;
    std::vector<char> rowSolvedHere;  // own rows solved by this process alone or as root

    // control point
    bool controlPointHere = false;
    int controlCapacity = 0, controlCount = 0;
    std::vector<ControlPointRecord> controlRecords;  // 1..capacity

    bool released_ = false;
};
