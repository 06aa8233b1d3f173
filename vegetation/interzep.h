#pragma once
// The interception sub-model: per cell and vegetation layer a bucket sized by the leaf area fills
// with the share of the water input that hits the vegetation, overflows and evaporates against the
// evapotranspiration demand; methods above 20 put the snow-in-canopy model in front of it, methods
// above 30 also the canopy energy balance.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "submodel/teilmod.h"
#include "vegetation/gridstack.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Never throws: a failure writes its FATAL entry and sets status to its code (any other
    // exception: 103).
    interzeptionsmodellklasse(int& status, const SubModelSettings& settings);
    ~interzeptionsmodellklasse() override;
    interzeptionsmodellklasse(const interzeptionsmodellklasse&) = delete;
    interzeptionsmodellklasse& operator=(const interzeptionsmodellklasse&) = delete;

    // The interception method when the model is on, else 0.
    virtual int GetInterceptionMethod() const { return method > 0 ? subMethod : 0; }
    // The snow model's rain/snow threshold and transition half-width (degC), for methods above 10.
    virtual void SetSnowPartition(double threshold, double transition) {
        rainSnowThreshold = threshold;
        transitionZone = transition;
    }
    // The base's tracer set-up, then the inflow concentration of every tracer.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();
    virtual void FlushStatistics();
    virtual void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    void DeleteModule() override;

    // ---- read-only views for the driver and the tests ------------------------------------
    int LayerCount() const { return layerCount; }
    double MaxWaterLayerThickness() const { return maxWaterLayerThickness; }
    bool CanopySnowOn() const { return canopySnowOn; }
    bool CanopyEnergyBalanceOn() const { return canopyEnergyBalanceOn; }
    double MinimumLAI() const { return minimumLAI; }
    double MinimumZ0() const { return minimumZ0; }
    double LaiScalingFactor() const { return laiScalingFactor; }
    int ReadStorageGrids() const { return readStorageGrids; }
    const GridStack* TemperatureStore() const { return temperatureStore.get(); }
    // Layer k's file name: kind 0 throughfall, 1 evaporation, 2 storage grid, 3/4/5 their statistics.
    const std::string& LayerFileName(int kind, int layer) const {
        return layerNames[static_cast<std::size_t>(kind)][static_cast<std::size_t>(layer)];
    }
    // Cells of the last step whose canopy balance had no root between 240 and 350 K.
    int64_t NoRootCells() const { return noRootCells; }

private:
    enum Canopy {
        kLoad, kAlbedo, kAge, kSublimation, kUnloadSolid, kUnloadLiquid, kSubTemperature, kSubHumidity,
        kSubRadiation, kSubWind, kLongWave, kBalance, kCanopyTemperature, kCanopyTemperatureOld, kDummy,
        kCanopyGrids
    };
    struct NamedOutput {
        std::string grid;
        int write = 0;
        std::string stat;
        int statCode = 0;
    };
    struct Writer {
        std::unique_ptr<zonalstatistic> stat;
        std::vector<ZoneRecord> zones;
    };
    void ConstructModel();
    void ReadBlock(NamedOutput& out, const char* grid, const char* stat);
    void BindInputs();
    void RegisterLayerGrids();
    void RegisterCanopyGrids();
    double** Bind(const std::string& name);
    double** BindIfPresent(const std::string& name);
    int FreeEntry(int limit);
    double** NewGrid(double inside);
    void MakeWriter(Writer& w, const std::string& file, int code, const std::string& header);
    bool OwnBasinCell(int r, int c) const;
    int ZoneIndexOf(double zoneValue);
    void PushTemperature();
    // One cell; its statistics values go to the cell's slot of the step's scratch.
    void ComputeCell(int r, int c, std::size_t slot);
    double CanopyModel(int r, int c, double p, double lai, double* canopyOut);
    double Capacity(int l, int r, int c) const;
    double Evaporate(int l, int r, int c, double& s, bool reduceTotal);
    // A statistics writer of the step with what it adds: kind 0 the canopy grid `index`, 1 the
    // layer value at `index` of a cell's slot, 2 the tracer value and weight at `index`.
    struct StatisticTask {
        zonalstatistic* writer;
        int kind;
        std::size_t index;
    };
    std::vector<StatisticTask> StatisticTasks() const;
    // Adds the cells of one writer in cell order; the cells left out for want of a canopy temperature.
    int64_t AddStatistic(const StatisticTask& task);
    void WriteOutput();

    int layerCount = 1;
    double maxWaterLayerThickness = 0;
    bool canopySnowOn = false, canopyEnergyBalanceOn = false;
    double minimumLAI = 0, minimumZ0 = 0, laiScalingFactor = 1;
    double rainSnowThreshold = 0, transitionZone = 0;
    int stepDate[5] = {0, 0, 0, 0, 0};
    int previousDate[5] = {-1, -1, -1, -1, -1};
    std::unique_ptr<GridStack> temperatureStore;

    NamedOutput outflow, evaporation, storage;
    NamedOutput canopyBlocks[15];  // 1..14
    std::vector<std::string> layerNames[6];

    // bound inputs, layers 1..n (entry 0 unused) or 0..n
    std::vector<double**> landuse, lai, vcf, z0, potT, potI;
    double** input = nullptr;
    double** elevation = nullptr;
    double** glacier = nullptr;
    double** temperature = nullptr;
    double** radiation = nullptr;
    double** wind = nullptr;
    double** humidity = nullptr;
    double** cloudiness = nullptr;
    double** snowAlbedo = nullptr;
    double** snowTotal = nullptr;
    double** surfaceTemperature = nullptr;
    std::vector<double**> tracerInflow;  // 1..tracerCount

    // own grids: per layer 0..n, and the canopy grids
    std::vector<double**> S, E, Q;
    std::vector<int> sIndex, eIndex, qIndex;
    double** canopy[kCanopyGrids] = {};
    int canopyIndex[kCanopyGrids] = {};
    std::vector<Writer> wEvap, wStorage, wOutflow;
    Writer wCanopy[kCanopyGrids];

    // the step's statistics values per own cell, in cell order
    std::vector<std::pair<int, int>> cells;
    std::vector<int> cellZone;
    std::vector<double> cellGlacier;
    std::vector<double> cellValues;
    std::size_t stride = 0;
    int64_t noRootCells = 0;
    int followedTracers = 0;  // tracers of a single-layer bucket
    std::vector<std::pair<uint64_t, int>> zoneTable;
    bool released_ = false;
};
