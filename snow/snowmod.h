#pragma once
// The snow model: stores precipitation as snow and melts it cell by cell (temperature-index,
// temperature-wind-index, combination and energy-balance methods), in two halves around the soil
// model in every step, with its statistics tables and grid output.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "submodel/teilmod.h"
#include "framework/cellordersums.h"
#include "framework/dumpledger.h"
#include "framework/memoryplan.h"
#include "framework/rowteam.h"
#include "snow/glacier_physics.h"
#include "snow/glacierlist.h"
#include "snow/snow_layered.h"
#include "snow/snow_slides.h"
#include "snow/snow_physics.h"
#include "snow/snow_tracers.h"

class schneemodellklasse : public teilmodellklasse {
public:
    // Reads "[snow_model]", creates the statistics tables, binds the grids of other sub-models and
    // registers its own. Never throws: a failure writes its FATAL entry and sets status to its code
    // (any other exception: 103).
    schneemodellklasse(int& status, const SubModelSettings& settings);
    ~schneemodellklasse() override;
    schneemodellklasse(const schneemodellklasse&) = delete;
    schneemodellklasse& operator=(const schneemodellklasse&) = delete;

    // The point physics of one cell (see snow_physics.h); returns the potential melt of the call.
    virtual double CellStep(int r, int c, double& snowShare, double& solid, double& liquid, double t, double weight,
                            double extraSolid, double& total, double& packTemperature, double& surfaceTemperature,
                            double& sublimation, double& energyBalance, int skip);
    // First half of the step: per-step parameters, then the cells.
    virtual void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // Second half, after the soil model: HRU copy, statistics, grid output.
    virtual void FinishStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void FlushBuffers();
    virtual int SetRadiationCorrection(double** factor);
    virtual double** GetSnowStorageSolid();
    virtual double GetRMF(int day, int month);
    virtual double GetAice(int day, int month);
    virtual double GetAsnow(int day, int month);
    virtual double SatVapourPressureIce(double t);
    virtual void ReadLakeModelSection(const std::string& section);
    virtual int GetActiveSnowMethod();
    // The snow slides run (they order the cells by elevation).
    bool SlidesActive() { return GetActiveSnowMethod() != 0 && SlideMethodActive(); }
    // Binds the precipitation, temperature, wind, humidity and radiation inputs (once).
    virtual void ConnectCanopySnow(int interceptionFirst);
    virtual void SetHeatTransferFlag(int flag) { heatTransfer = flag != 0; }
    virtual int GetHeatTransferFlag() { return heatTransfer ? 1 : 0; }
    // Links the layered-snow stacks of the soil column (33 when one is missing) when the flag is set
    // and the snow property table holds a type; the one-argument form has no table and stays off.
    virtual int ConnectLayeredSnow(int flag);
    virtual int ConnectLayeredSnow(int flag, const std::vector<SoilTableEntry>* table, double tOffsetFreshSnow);
    virtual int GetLayeredSnowFlag() { return layeredSnow ? 1 : 0; }
    virtual void ChangeLayeredSnow(int r, int c, int skip, double factor, double amount, double unused, double t);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    // Frees the statistics tables and the grids this model created, with their registry entries.
    void DeleteModule() override;

    // The parameters of the section and the per-step values (for the driver and tests).
    const teval::snow::SnowParameters& Parameters() const { return params; }
    double MonthlyValue(int row, int index) const { return monthly[row][index]; }
    double Cwh() const { return cwh; }
    int ReadGridFlag() const { return readgrid; }
    double T0R() const { return params.t0r; }
    double Transzone() const { return params.transzone; }
    // Number of HRU cells of the last step whose unit number lies outside the HRU list.
    int64_t BadHruCells() const { return badHruCells; }
    // Glacier part (tests and the state file).
    int GetGlacierMethod() const { return glacierMethod; }
    double GlacierStorage(int which, int subbasin) const;  // 0 ice, 1 firn, 2 snow on ice
    int SubbasinCount() const { return subbasinCount; }
    double SubbasinGlacierShareRatio(int subbasin) const;
    bool SubbasinHasGlacier(int subbasin) const;
    // Whether the glacier storages set the water row of the runoff array in every step.
    bool SetsGlacierRunoff() const { return method != 0 && glacierGrid != nullptr; }
    // The runoff array whose water row the glacier storages set (rows [0..tracers][1..subbasins]).
    // Handing it over also marks the initialisation as reaching the state file's block.
    virtual void SetQg(double** qg) {
        runoffQg = qg;
        SetFlag(1);
    }

    // Dynamic glaciers (process 0 holds the list; empty elsewhere).
    void BuildGlacierList();
    void UpdateGlacierList(int code, int widen);
    void AssignCellsToBands(int code);
    void GrowGlacierIntoNeighbours(int code);
    void Glacierbalance();
    void SpreadLostMassBalance(int code);
    const teval::snow::GlacierList* Glaciers() const { return glacierList.get(); }
    int GMBEvalDay() const { return gmbEvalDay; }
    int GMBEvalMonth() const { return gmbEvalMonth; }

    // The "[snow_model]" block of the state file. Reading keeps the name (read-control 0 reads
    // nothing, 2 and 4 keep no name); writing creates the file or appends to it.
    virtual void ReadStorageFile(const std::string& name, int readControl);
    virtual void WriteStorageFile(bool append);
    [[noreturn]] void StorageFileMismatch(const std::string& what, double control, double file);
    const std::string& StorageFileName() const { return storageFile; }
    // Another sub-model wrote its block first: the snow block is appended, else it creates the file.
    void SetStateFileBegun(bool begun) { stateFileBegun = begun; }
    // Whether DeleteModule writes the block (the driver's flag set and a file named).
    bool WritesStateBlock() const { return Flag == 1 && !storageFile.empty(); }
    void SetGlacierStorage(int which, int subbasin, double value);

    // Tracers through the snow cover (snowmod_tracers.cpp): the base set-up, then per tracer the
    // inflow concentration of the water the model takes (interception's throughfall when it takes
    // that, else irrigation's precipitation or the input's; 33 when none exists).
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();

private:
    struct Writer {
        std::unique_ptr<zonalstatistic> stat;
        std::vector<ZoneRecord> zones;
    };
    struct OwnGrid {
        double** grid = nullptr;
        int index = 0;
        int first = 0, last = 0;
        bool owned = false;
    };

    std::vector<Writer*> Writers();
    void ConstructSnow(const SubModelSettings& s);
    void ReadSection();
    // A monthly row of twelve numbers (or one for every month), each judged by range.
    void ReadMonthlyRow(double* row, const teval::ValueRange& range);
    void CreateSubbasinWriter(Writer& w, const std::string& label, const std::string& file, int code, int precision);
    void CreateWriter(Writer& w, const std::string& label, const std::string& file, int code, int precision);
    // Registers a grid of the model at index (taken over when one of that name exists and takeOver).
    void RegisterSnowGrid(OwnGrid& g, int& index, const std::string& file, const std::string& name, int writeCode,
                          double inside, double outside, bool takeOver, bool read, bool holesFatal, int first = 0,
                          int last = 0);
    double** Required(const std::string& name);
    double** Optional(const std::string& name);
    double** FirstOf(const std::vector<std::string>& names);
    bool OwnCell(int r, int c) const;
    int ZoneIndexOf(double zone) const;
    void CellLoop();
    void ComputeCell(int r, int c);
    // dump mode (snowmod_dump.cpp): the check at the end of a computed cell, true when the cell stops
    // the run (close after dump); the record of the cell; the close-after-dump end (199)
    bool SnowDumpCheck(int r, int c);
    std::string SnowDumpBytes(int r, int c) const;
    [[noreturn]] void ThrowSnowCloseAfterDump();
    double PlainSnowPath(int r, int c, double t, double& solid, double& liquid, bool withUnload = true);
    void CopyHRUStates();
    // The step's zone statistics; glacierMelt (with glaciers) takes the cells' melt per subbasin in
    // the same pass, for GlacierStorages.
    void Statistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                    teval::parallel::CellOrderSums* glacierMelt = nullptr);
    bool EnergyMethod() const;
    // Switched off in its section, the model refuses glacier grids: their water is its own.
    void RefuseGlaciersSwitchedOff();
    bool SlideMethodActive() const;

    // slides
    void SetUpSlides(int& index);
    void SlideSnow(bool tracers);  // tracers: the masses of slideTracers move with the snow
    void RunSlides();
    // glacier and permafrost set-up
    void SetUpGlacierSection();
    void ReadIceFirn();
    void RegisterGlacierGrids(int& index);
    void SetUpPermafrost(int& index);
    void ComputeGlacierCell(int r, int c, double g);
    // per subbasin: count, weight, ice, firn, snow melt of the step, added in cell order
    std::size_t GlacierMeltSlots() const;
    void AddGlacierMelt(teval::parallel::CellOrderSums& sums);
    void GlacierStorages(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                         teval::parallel::CellOrderSums& sums);
    int SubbasinIndexOf(double code) const;
    // A whole-grid copy of registry grid index on process 0 (null elsewhere); the model's own grid
    // where it already spans the whole grid.
    double** WholeGrid(const std::string& name);

    // section values
    teval::snow::SnowParameters params;
    double cwh = 0, z0 = 0, rmfMin = 0, rmfMax = 0, albMin = 0, albMax = 0;
    double monthly[3][14] = {};
    double maxDepositionSlope = 55, maxDepositionFactor = 1, minSlideSlope = 30, slideMassFrac = 0.01;
    int readgrid = 0;
    struct NamedGrid {
        std::string file;
        int write = 0;
    };
    NamedGrid rainGrid, snowGrid, daysGrid, ageGrid, outflowGrid, meltGrid, solidGrid, liquidGrid, totalGrid,
        packGrid, surfaceGrid, inputMassGrid, mobileMassGrid, depositionGrid;
    struct NamedStat {
        std::string file;
        int code = 0;
    };
    NamedStat rainStat, snowStat, daysStat, ageStat, albedoStat, outflowStat, meltStat, totalStat, packStat,
        surfaceStat, inputMassStat, mobileMassStat, depositionStat;
    // One output block of a section: the grid's name and write code, then its statistics line.
    void ReadGridBlock(NamedGrid& grid, NamedStat& stat, const char* name, const char* statistics,
                       const teval::ValueRange& writeCode, const teval::ValueRange& statisticsCode) {
        ReadValue(grid.file, name);
        ReadValue(grid.write, writeCode);
        ReadTwoValues(stat.file, stat.code, statistics, statisticsCode);
    }

    // statistics tables in the order of their creation
    Writer wOutflow, wMelt, wTotal, wDays, wAge, wSnow, wRain, wAlbedo, wPack, wSurface;

    // slides
    Writer wInput, wMobile, wDeposition;
    OwnGrid gMaxDep, gOrderRow, gOrderCol, gInput, gMobile, gDeposition;
    OwnGrid gInputG;  // the glacierized part's share of "input_mass", per unit area of that part
    double** slope = nullptr;
    double** slideFraction[4] = {nullptr, nullptr, nullptr, nullptr};
    double** slideZones = nullptr;
    std::vector<double**> wholeCopies;  // gathered on process 0, freed by DeleteModule
    std::vector<int> orderRows, orderCols;
    teval::snow::SlidePlan slidePlan;
    bool wholeGrid = false;
    int stateFirst = 0, stateLast = 0;

    // glaciers
    int glacierMethod = 0;
    double** glacierGrid = nullptr;
    double** debris = nullptr;
    double** glacierRadiation = nullptr;
    teval::snow::GlacierMeltParameters glacier;
    double kIce = 0, kFirn = 0, kSnow = 0;
    double aiceMin = 0, aiceMax = 0, asnowMin = 0, asnowMax = 0;
    int readGlacierGrids = 0, firnLevels = 0, gmbEvalMonth = 0, gmbEvalDay = 0, numElevBands = 1;
    int extraWeightFactorBand0 = 0;
    std::string elevBandsPlace;  // where numElevBands stands, for the judgement of its bands
    double firnBase = 0, deltaFirnPer100m = 0, vaScaling = 28.5, vaExponent = 1.36;
    double maxSnowPackToCreateGlacier = 1000, relSizeNewGlacier = 0.25;
    std::vector<double> qIce, qFirn, qSnow;           // 1..subbasins
    std::vector<double> sumIce, sumFirn, sumSnow, sumWeight;  // the step's melt per subbasin
    NamedGrid firnGrid, iceGrid;
    NamedStat firnStat, iceStat, glacierTotalStat, snowOnIceStat;
    Writer wWithoutGlaciers, wGlFirn, wGlIce, wSnowOnIce, wGlTotal;
    OwnGrid gMeltFirn, gMeltIce;
    // dynamic glaciers
    NamedGrid firnStackGrid, gmbGrid, gmbOldGrid, solidGlGrid, liquidGlGrid, totalGlGrid, smogGrid, surfGlGrid,
        packGlGrid, evapGlGrid;
    NamedStat firnWeStat, gmb1Stat, gmb2Stat, withoutGlaciersStat;
    Writer wFirnWE, wGmb1, wGmb2;
    OwnGrid gFirnTotal, gGmb, gGmbOld, gSolidG, gLiquidG, gTotalG, gSurfG, gPackG, gEnergyG, gCellsOld, gCodesOld,
        gSmog, gEvapG;
    double*** firnStack = nullptr;
    int firnStackFirst = 0, firnStackLast = 0;
    double** glacierCodes = nullptr;
    double** slideShare = nullptr;  // whole glacier-share grid on process 0
    double ComputeDynamicGlacierCell(int r, int c, double g);
    // The snow that the canopy of a cell's glacier-free part lets through (mm per unit area of that
    // part): it falls on that part only.
    double FreePartUnload(int r, int c, double g) const;
    // The water the snow on a glacier cell's glacierized part gives in the step (mm per unit area of
    // that part).
    double SnowMeltOnGlacier(int r, int c) const;
    void GlacierCellsStatistics(int r, int c, int z);
    struct GlacierShare {
        char flag = 0;
        double glacier = 0, free = 0;
    };
    std::vector<GlacierShare> shares;  // 0..subbasins
    double** subbasinGrid = nullptr;
    std::vector<ZoneRecord> subbasinRecords;
    std::vector<int> subbasinCodes;
    int subbasinCount = 0, largestSubbasin = 0;
    double** runoffQg = nullptr;
    std::unique_ptr<teval::snow::GlacierList> glacierList;
    teval::MemoryPlan glacierBandPlan;  // the elevation bands of the glaciers of the set-up
    // A WARNING where numElevBands is more than the glaciers' elevation range can use.
    void JudgeElevationBands() const;
    // A WARNING where band 0's weight makes a cycle of the yearly evaluation cost more distributions of
    // band 0 than the largest band count does without it.
    void JudgeBand0Weight() const;
    double** glacierZone = nullptr;       // whole on process 0
    double** glacierElevation = nullptr;  // whole on process 0
    teval::snow::GlacierGrids WholeGlacierGrids();
    void SetUpGlacierList();
    void AnnualGlacierUpdate();
    void RebuildGlacierShares();
    std::string storageFile;
    bool stateFileBegun = false;

    // permafrost
    bool permafrost = false;
    double minSnowAgeRefreeze = 0, maxSweSnowFree = 0, reducedKsat = 0;
    NamedStat thawStat;
    Writer wThaw;
    OwnGrid gSnowFreeDays, gSnowCoverDays;
    double** thawCoefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth1 = nullptr;

    // own grids
    OwnGrid gSolid, gLiquid, gTotal, gDays, gAge, gPack, gSurface, gEnergy, gSnow, gRain, gOutflow, gMelt, gAlbedo;

    // links
    double** elevation = nullptr;
    double** albedo = nullptr;
    double** snowEvaporation = nullptr;
    std::vector<double**> landuse;  // 1..n
    double** vapourPressure = nullptr;
    double** nightTemperature = nullptr;
    double** depositionIndex = nullptr;
    double** cloudiness = nullptr;
    double** prescribedSurface = nullptr;
    double** radiationCorrection = nullptr;
    double** precipitation = nullptr;
    double** temperature = nullptr;
    double** wind = nullptr;
    double** humidity = nullptr;
    double** radiation = nullptr;
    double** canopyUnload = nullptr;
    double** canopyLongWave = nullptr;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    int lakeSwitch = 0;
    bool inputsBound = false;
    int interceptionFirst = 0;
    bool heatTransfer = false, layeredSnow = false;
    // layered snow of the soil column (snowmod_layered.cpp)
    const std::vector<SoilTableEntry>* snowTable = nullptr;
    double ***swesStack = nullptr, ***swelStack = nullptr, ***thicknessStack = nullptr, ***densityStack = nullptr,
           ***snowTemperatureStack = nullptr;
    double** upperIndexSnow = nullptr;
    double tOffsetFreshSnow = 0;
    // Start of a cell's step: level 0 of the liquid stack collects this step's melt; the evaporated
    // snow of the non-energy methods leaves the layers.
    void BeginLayeredSnowCell(int r, int c, double t);
    // Melt moved into the liquid storage leaves the layers as water at level 0.
    void MeltFromLayers(int r, int c, double melt, double t);
    // After slides: the layers take or give the difference to the solid storage.
    void SynchroniseLayeredSnow();
    // body(r, c) for every cell of this process, cell after cell independent; a cell here reaches
    // into its layer stacks at most, so a team pays from a few thousand cells.
    template <typename Body>
    void ForOwnCells(Body&& body) {
        const int64_t work = static_cast<int64_t>(LastRow - FirstRow + 1) * ncols;
        teval::ForEachRow(FirstRow, LastRow, teval::TeamSizeFor(work, teval::snow::kParallelLayerCells), [&](int r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c)
                if (OwnCell(r, c)) body(r, c);
        });
    }
    bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
    long maxDumpFiles = 0;
    teval::DumpLedger dumpLedger;
    int landuseLayers = 1;
    int64_t badHruCells = 0;
    int64_t curDay = 1, curMonth = 1, curYear = 2000, curHour = 0, curMinute = 0;

    // tracers (snowmod_tracers.cpp)
    std::vector<double**> tracerInflow;                 // 1..tracerCount
    std::vector<teval::snow::SnowTracer> snowTracers;  // 1..tracerCount
    bool TracersFollowed() const;
    void TracerCellInput(int r, int c, double P, double water);  // decay and input, before the pack's step
    void TracerCellOutput(int r, int c, double solid, double liquid);
    // layered snow: the pack's tracer follows the layers' water (snowfall in, melt handed to the soil out)
    double LayeredPackWater(int r, int c) const;
    void TracerLayeredCell(int r, int c, double before, double handedBefore);
    void TracerGlacierCell(int r, int c);
    void BeginTracerStep();
    void TracerCellStatistics(int r, int c, int z);
    void EndTracerStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    void FlushTracerLines();
    void AppendTracerGrids(std::vector<double**>& grids) const;
    // Slides move the tracers with the snow: before the pass every process puts the tracer mass of
    // its cells into the pass's grids (whole on process 0, this process's rows elsewhere); after it,
    // and after the layers took the slid snow, the cells where snow moved take their new values.
    bool TracerFreeCell(int r, int c) const;  // glacier cells carry no tracer
    double TracerWater(int r, int c) const;   // the water a concentration refers to
    void TracerMassBeforeSlides();
    void TracerMassAfterSlides();
    std::vector<std::vector<double>> slideMassValues;
    std::vector<std::vector<double*>> slideMassRows;
    teval::snow::SlideTracers slideTracers;
};
