#pragma once
// The evapotranspiration sub-model: reads "[evapotranspiration]", binds the meteorological and
// land-use grids it needs, registers its result grids and statistics writers, and per step derives
// the potential transpiration, interception evaporation and soil evaporation of every vegetation
// layer (Penman-Monteith, Hamon, Wendling or Haude), spends the potentials on the snow first and
// adds up the real evapotranspiration the soil model leaves (or, in the TOPMODEL build, takes it
// from the relative soil storage itself).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "submodel/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    enum EvapotranspirationMethod { PenmanMonteithMethod = 1, HamonMethod = 2, WendlingMethod = 3, HaudeMethod = 4 };
    // inputMask flags
    static constexpr int kVapourPressure = 64, kHumidity = 32, kSunshine = 8, kRadiation = 4, kPressure = 1;

    // Never throws: a failure writes its FATAL entry and sets status to its code (any other
    // exception: 103).
    verdunstungsmodellklasse(int& status, const SubModelSettings& settings);
    ~verdunstungsmodellklasse() override;
    verdunstungsmodellklasse(const verdunstungsmodellklasse&) = delete;
    verdunstungsmodellklasse& operator=(const verdunstungsmodellklasse&) = delete;

    void DeleteModule() override;
    virtual void FlushStatistics();
    // Real roots of x^2 + a x + b = 0; their number.
    virtual int QuadraticRoots(double a, double b, double& x1, double& x2);
    virtual double SaturationVapourPressure(double t);
    virtual void SetSoilStorage();
    virtual void SetSnowStorageSolid(double** grid);
    virtual void SetRadiationCorrection(double** grid);
    virtual void PotentialEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // Spends the potentials on the snow; the step's line of the snow-evaporation table and its grid
    // output follow with StartRealEvapotranspiration, after the snow model has filled the grid.
    virtual void SnowEvaporation(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // TOPMODEL build: transpiration and soil evaporation out of the relative soil storage.
    virtual void RealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void StartRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void Substep() {}
    virtual void FinishRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // Lake parameters of "[lake_model]" when a "lake_codes" grid exists.
    virtual void InitLakeModel(const std::string& section);
    virtual void SetSnowMethod(int m) { snowMethod = m; }

    // ---- read-only views for the driver and the tests ------------------------------------
    int EtpMethod() const { return etpMethod; }
    int LayerCount() const { return layerCount; }
    int InputMask() const { return inputMask; }
    int NetRadiationGiven() const { return netRadiationGiven; }
    double SunshineThresholdValue() const { return sunshineThreshold; }
    double HamonCorrectionOpenWater() const { return hamonCorrectionOpenWater; }
    double NightAmplitudeFraction() const { return nightAmplitudeFraction; }
    const double* PecFactors() const { return pecFactors; }
    const double* HaudeFactors() const { return haudeFactors; }
    int LakeFlowControl() const { return lakeFlowControl; }
    int LakeInitMethod() const { return lakeInitMethod; }
    double AlbedoOpenWater() const { return albedoOpenWater; }
    double Z0OpenWater() const { return z0OpenWater; }
    int SnowMethod() const { return snowMethod; }
    const std::string& CloudinessStatisticsFile() const { return cloudStatFile; }
    int CloudinessStatisticsCode() const { return cloudStatCode; }
    // The file name of a per-layer grid or statistics file: kind 0 potential transpiration grid,
    // 1 interception grid, 2 real evapotranspiration grid, 3/4/5 their statistics files.
    const std::string& LayerFileName(int kind, int layer) const {
        return layerNames[static_cast<std::size_t>(kind)][static_cast<std::size_t>(layer)];
    }
    int SubIntervalCount() const { return subIntervalCount; }
    // The name of a layer-l file from the layer-0 name: "_Layer_l" before the last ".".
    static std::string LayerName(const std::string& name0, int layer);

private:
    void ConstructModel(const SubModelSettings& s);
    void ReadSection();
    // Twelve values across white space and line ends, each judged by range.
    void ReadMonthlyTable(double* table14, const char* which, const teval::ValueRange& range);
    // One number per range from the start of a line, the rest of the line skipped.
    void ReadNumbers(double* out, const std::vector<const teval::ValueRange*>& ranges, const std::string& label);
    void CheckValues();
    // The season's lowest clear-sky transmissivity refused below 0, its highest warned above 1.
    void CheckTransmissivity();
    void BindInputs();
    void RegisterResults();
    double** Bind(const std::string& name);
    double** BindIfPresent(const std::string& name);
    double** RegisterResult(int& index, const std::string& file, const std::string& name, int writeCode,
                            int first, int last, double inside, const char* fullText);
    std::unique_ptr<zonalstatistic> MakeWriter(const std::string& file, int code, int precision,
                                               const std::string& header);
    bool OwnBasinCell(int r, int c) const;
    void PrepareStep(int64_t month, int64_t day);
    // A statistics writer of the potentials with the grid it adds; where `known` holds nodata the
    // cell adds 0.
    struct PotentialWriter {
        zonalstatistic* writer;
        double** grid;
        double** known;
    };
    void PotentialCells();
    // The active writers of the potentials; empty when none is.
    std::vector<PotentialWriter> PotentialWriters() const;
    bool ResponseUnitCopies() const { return HruSwitch && MasterHruGrid; }
    // The lookups the writers' passes share, made before the passes run side by side.
    void PrepareCellLookups();
    // Response-unit cells take their master cell's potentials.
    void CopyMasterPotentials();
    // The potentials of every layer and the soil's of cell (mr, mc) into cell (r, c).
    void CopyPotentials(int r, int c, int mr, int mc);
    // One writer's cells in cell order; the passes of different writers may run side by side.
    void AddPotentialCells(const PotentialWriter& w);
    void PotentialStatistics();
    void ZeroPotentials();
    void SaveInPlace(double** grid, std::vector<double>& saved);
    void RestoreInPlace();
    void BindInterceptionEvaporation();
    // The snow-evaporation line of the step taken by SnowEvaporation, when one is due.
    void WriteSnowEvaporation();
    double GlacierFraction(int r, int c) const;
    // The snow evaporation of a cell's glacierized part: its own snow's, or the cell's one snow cover's
    // where the glaciers keep none.
    double GlacierPartSnowEvaporation(int r, int c) const {
        return glacierSnowEvap ? glacierSnowEvap[r][c] : snowEvap[r][c];
    }
    bool OpenWaterCell(int r, int c) const;
    static void EndStep(zonalstatistic* w, const ModelDate& d);
    // Zone record of a zone value (-1 when none), the master cell of every response unit.
    int ZoneIndexOf(double zoneValue);
    void PrepareMasterCells();
    // The master cell (row, column) of the response unit of a cell whose master value is nodata;
    // false when there is none on this process.
    bool MasterCellOf(int r, int c, int& mr, int& mc);

    // settings read
    int etpMethod = 0;
    int layerCount = 1;
    int snowMethod = 0;
    double pecFactors[14] = {0};
    double haudeFactors[14] = {0};
    double coastFactor = 0;
    double radiationCoefficients[4] = {0};
    double sunshineCoefficients[4] = {0};
    double sunshineThreshold = 0;
    double transmissivityMean = 0, transmissivityAmplitude = 0;
    double amplitudeScaleHeight = 0;
    double monthlyAmplitude[14] = {0};
    double dayAmplitudeFraction = 0, nightAmplitudeFraction = 1, annualAmplitudeVariability = 0;
    double hamonCorrectionOpenWater = 1;
    int inputMask = 0;
    int netRadiationGiven = 0;
    int lakeFlowControl = 0, lakeInitMethod = 0;
    double albedoOpenWater = 0, z0OpenWater = 0, rscOpenWater = 0, laiOpenWater = 0, vcfOpenWater = 0;

    // file names and write codes: items 5..23 and 30
    std::string potTFile, realTFile, potEvapFile, realEvapFile, snowEvapFile, potIFile;
    int potTWrite = 0, realTWrite = 0, potEvapWrite = 0, realEvapWrite = 0, snowEvapWrite = 0, potIWrite = 0;
    std::string potTStat, realTStat, potEvapStat, realEvapStat, snowEvapStat, potIStat, radStat, cloudStatFile;
    int potTStatCode = 0, realTStatCode = 0, potEvapStatCode = 0, realEvapStatCode = 0, snowEvapStatCode = 0,
        potIStatCode = 0, radStatCode = 0, cloudStatCode = 0;
    std::vector<std::string> layerNames[6];

    // bound inputs
    double** temperature = nullptr;
    double** nightTemperature = nullptr;
    double** elevation = nullptr;
    double** landuse0 = nullptr;
    std::vector<double**> landuse, lai, rootDepth, vcf, rsc, ri, z0;  // 1..n
    double** wind = nullptr;
    double** soilResistance = nullptr;
    double** albedo = nullptr;
    double** radiationInput = nullptr;
    double** sunshine = nullptr;
    double** vapourPressure = nullptr;
    double** humidity = nullptr;
    double** pressure = nullptr;

    // results, 0..n per layer
    std::vector<double**> potT, realT, potI;
    std::vector<int> potTIndex, realTIndex, potIIndex;
    int realTFirst = 1, realTLast = 0;
    double** potEvap = nullptr;
    double** realEvap = nullptr;
    double** snowEvap = nullptr;
    double** corrRad = nullptr;
    double** cloud = nullptr;
    double** ssdTemp = nullptr;
    int potEvapIndex = 0, realEvapIndex = 0, snowEvapIndex = 0, corrRadIndex = 0, cloudIndex = 0, ssdIndex = 0;
    std::vector<std::unique_ptr<zonalstatistic>> statPotT, statRealT, statPotI;
    std::unique_ptr<zonalstatistic> statPotEvap, statRealEvap, statSnowEvap, statRad, statCloud;

    // hand-overs
    double** radiationFactor = nullptr;
    double** snowSolid = nullptr;
    double** soilStorage = nullptr;
    double** availableSoil = nullptr;
    double** interceptionEvap = nullptr;
    double** glacierFraction = nullptr;
    double** glacierSnowEvap = nullptr;
    double** glacierSolid = nullptr;
    bool glacierSnowLooked = false;
    double** lakeGrid = nullptr;
    double** pondingGrid = nullptr;

    // per step
    ModelDate stepDate;
    // the snow-evaporation line of this date waits for the snow model's step
    ModelDate snowEvapDate;
    bool snowEvapDue = false;
    int stepHour = 0, dayOfYear = 0;
    bool dateUsable = true, undefinedDateWarned = false;
    int subIntervalCount = 0;
    double subIntervalHours = 0;
    std::vector<double> sinAltitude;  // 1..n_s
    double transmissivity = 0, dailyAmplitude = 0, annualAmplitudeTerm = 0;
    bool ssdOpen = false;
    int ssdCount = 0;
    // values changed in place for the step, put back at its close
    std::vector<double> savedTemperature, savedNight, savedRadiation;
    bool temperatureSaved = false, nightSaved = false, radiationSaved = false;
    // every writer sums into zone records of its own
    std::vector<std::unique_ptr<std::vector<ZoneRecord>>> writerZones;
    std::vector<std::pair<uint64_t, int>> zoneTable;
    std::vector<std::pair<int, int>> masterCells;
    bool mastersPrepared = false;
    bool released_ = false;
};
