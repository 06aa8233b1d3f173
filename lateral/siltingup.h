#pragma once
// The silting-up model: rain energy seals the surface of freshly tilled soil, its infiltration
// capacity falls from an initial to a final rate, and the water beyond it leaves the cell as direct
// runoff (QDSU) before it reaches the unsaturated zone, which takes the rest from the same grid.
// Its parameters are built in (method 1), read from the section (2) or given as user formulas (3).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lateral/siltingup_physics.h"
#include "submodel/teilmod.h"
#include "tables/landuse.h"

class ExpressionParser;

class siltingupclass : public teilmodellklasse {
public:
    // Never throws: a failure writes its FATAL entry and sets status to its code (any other
    // exception: 103). The section is required; method 0 (or a routing-only run) switches it off.
    siltingupclass(int& status, const SubModelSettings& settings);
    ~siltingupclass() override;
    siltingupclass(const siltingupclass&) = delete;
    siltingupclass& operator=(const siltingupclass&) = delete;

    // The whole step; a formula the parser rejects ends it with 403 after the cell loop.
    virtual void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void FlushBuffers();
    // Binds the water input: with the flag (interception before snow) the snow cover's outflow
    // first, else the throughfall first, then the precipitation.
    virtual void SetRainInput(bool interceptionFirst);
    // The base's tracer set-up, then the inflow concentration of every tracer.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();
    void DeleteModule() override;

    // ---- read-only views for the driver and the tests ------------------------------------
    // 1 built-in parameters, 2 parameters of the section, 3 user formulas.
    int SiltingUpMethod() const { return siltingUpMethod; }
    const std::array<double, 8>& Parameters() const { return parameters; }
    const std::vector<std::string>& Formulas() const { return formulas; }
    // The first formula of the batch after the kinetic energy (the formula count when none).
    std::size_t SecondBatchStart() const { return secondBatch; }
    // Minimum rain pause in days of subbasin index 1..ZoneCount.
    double MinimumRainPause(int index) const {
        return index >= 1 && index < static_cast<int>(minimumRainPause.size())
                   ? minimumRainPause[static_cast<std::size_t>(index)]
                   : 0.0;
    }
    int ReadStorageGrids() const { return readStorageGrids; }
    double** RainInput() const { return rainInput; }
    bool InterceptionFirst() const { return interceptionFirst; }
    bool KeepsSurfaceStorage() const { return keepSurfaceStorage; }
    // Cells of the last step whose disposition, kinetic energy or capacity was not finite.
    int64_t NonFiniteCells() const { return nonFiniteCells; }

    static constexpr int kGlacierActive = 2, kSubbasinTable = 10, kCloseError = 11, kNoOpeningBrace = 400,
                         kNoClosingBrace = 401, kNoExpressions = 402, kFormulaError = 403;

private:
    // One of the five grids of the model: registry name, file, write code, entry.
    struct OwnGrid {
        explicit OwnGrid(const char* n) : name(n) {}
        const char* name;
        std::string file;
        int writeCode = 0;
        double** grid = nullptr;
        int index = 0;
    };
    struct Writer {
        std::string file;
        int code = 0;
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> stat;
    };
    // What the cell loop needs of a soil type, worked out once.
    struct SoilTerms {
        teval::lateral::siltingup::GrainSizes grains;
        double dg = 0;        // mean grain diameter, micrometres
        double finalRate = 0;  // Y of methods 1 and 2
        double dispositionFactor = 0;  // Z / T^H of methods 1 and 2
        std::array<double, 10> su{};  // SU_PAR01..SU_PAR10
    };
    // What a row of the cell loop keeps: its parser (method 3), its first failure and its count of
    // cells with non-finite values.
    struct RowContext {
        ExpressionParser* parser = nullptr;
        bool failed = false;
        std::string formula, result;  // a formula the parser rejected
        LanduseDayFault landuseFault;
        int64_t nonFinite = 0;
    };
    // The date of the step as the cells see it.
    struct StepDate {
        int64_t day = 0, month = 0, year = 0;
        int julianDay = 0;
    };

    void ConstructModel();
    void ReadSection();
    void ReadMethodAndFirstStatistics();
    void ReadSubbasinTable();
    [[noreturn]] void FailSubbasinTable(const std::string& text);
    void ReadFormulaBlock();
    void BindInputs();
    void MakeWriter(Writer& w, const std::string& title);
    void RegisterOwnGrids();
    double** NewGrid();
    void PrepareSoilTerms();
    void SelectRainGrid(bool flag);
    bool OwnCell(int r, int c) const;
    int ZoneIndexOf(double zone) const;
    // The computed cells of the own rows; the first failure in row order is thrown after the loop.
    void CellLoop(const StepDate& date);
    // One cell; false after a failure (recorded in the row's context).
    bool ComputeCell(int r, int c, const StepDate& date, RowContext& row);
    // Evaluates formulas [first, last) of a cell; false after the first one the parser rejected.
    bool EvaluateFormulas(std::size_t first, std::size_t last, RowContext& row) const;
    const LanduseTableEntry* LanduseEntry(double index) const;
    const SoilTerms& SoilOf(double index) const;
    void CopyToResponseUnits();
    void AddStatistics();
    void WriteOutput();

    int siltingUpMethod = 1;
    std::array<double, 8> parameters{65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
    std::vector<std::string> formulas;
    std::size_t secondBatch = 0;
    std::vector<double> minimumRainPause;  // 1..ZoneCount
    int layerCount = 1;

    OwnGrid disposition{"SiltingUpDisposition"}, rainPause{"RainPause"}, kineticEnergy{"KineticEnergy"},
        tillageTime{"TimeSinceLastSoilTillage"}, directRunoff{"DirectRunoffSiltingUp"};
    Writer sdispWriter, qdsuWriter;

    // borrowed grids; layers 1..n (entry 0 unused)
    std::vector<double**> landuse, coverage;
    double** elevation = nullptr;
    double** soilTypes = nullptr;
    double** surfaceStorage = nullptr;
    double** rainInput = nullptr;
    std::vector<double**> tracerInflow;  // 1..tracerCount

    std::vector<SoilTerms> soilTerms;  // by soil-table index
    bool interceptionFirst = false;
    bool keepSurfaceStorage = false;
    bool firstStepDone = false;
    int64_t nonFiniteCells = 0;
    std::vector<RowContext> rows;  // one per own row of the step
    bool released_ = false;
};
