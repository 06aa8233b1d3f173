#pragma once
// Regional superposition: several interpolated grids of one quantity combined per climate region.
// Every entity of the section "RegionalSuperposition" weights each of its input grids by the
// region a cell lies in, blends up to three region layers with the transition weights of the set-up
// ("regression_regions", "regression_weights1", ... "regression_weights3") and registers the result
// under the entity's name, with its zone statistics table.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "submodel/teilmod.h"

// What the driver hands over besides the sub-model settings: the regions of the set-up and the
// bound of the missing values of each meteorological input (a value below -bound is missing).
struct SuperpositionSettings {
    int RegionCount = 0;
    const int* RegionIndex = nullptr;  // region code -> rank 1..RegionCount (0: no region), LargestRegionCode + 1
    int LargestRegionCode = 0;
    std::vector<std::pair<std::string, double>> InputBounds;  // meteorological input name -> its nodata bound
    double TimeStepMinutes = 60;
};

class RegionalSuperposition;

class cSuperposition {
public:
    // Parses one entity block ("name { key = value; ... }") and registers its output grid.
    // Failures write their entry and throw the code.
    cSuperposition(RegionalSuperposition& owner, const std::string& text);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Writes the output grid when due and the statistics line of the step.
    virtual void WriteOutput(double flag);
    virtual void FlushStatistics();
    // The output of every own cell for the step.
    virtual void Compute(int minute, int hour, int day, int month, int year);
    // Frees the output grid, its registry entry and the statistics writer.
    virtual void Release();

    const std::string& Name() const { return name_; }
    double** Output() const { return output_; }
    int OutputIndex() const { return outputIndex_; }
    int InputCount() const { return static_cast<int>(inputs_.size()); }

private:
    struct Input {
        std::string name;
        int index = 0;
        double** grid = nullptr;
        double bound = 0;     // values below -bound are missing (0: only the model nodata)
        bool hasBound = false;
        std::vector<int> regions;
        std::vector<double> weights;  // per region rank 1..n at [rank - 1]
    };
    struct Layer {
        double** regions = nullptr;
        double** weights = nullptr;
    };
    // The value of item key searched from pos; pos moves behind the item's ";". For lists the "="
    // must stand at least one character behind the key.
    std::string Item(const std::string& key, bool list, bool required);
    void ReadInput();
    double CellValue(int r, int c) const;
    int RankOf(double code) const;
    bool Missing(const Input& in, double v) const;
    [[noreturn]] void Fail(const std::string& text, int code) const;

    RegionalSuperposition& owner_;
    std::string text_;
    std::size_t pos_ = 0;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0;
    std::string name_, outputFile_, tableFile_;
    int writeCode_ = 0, statCode_ = 0;
    std::vector<Input> inputs_;
    std::vector<Layer> layers_;  // up to three
    double** output_ = nullptr;
    int outputIndex_ = 0;
    std::vector<ZoneRecord> zones_;
    std::unique_ptr<zonalstatistic> statistics_;
    double** mpiRegions_ = nullptr;
    int rank_ = 0;
};

class RegionalSuperposition : public teilmodellklasse {
public:
    // Reads the section (optional: without it the sub-model is off) and creates the entities. Unlike
    // the other sub-models the constructor throws its codes.
    RegionalSuperposition(const SubModelSettings& settings, const SuperpositionSettings& regions);
    ~RegionalSuperposition() override;

    void DeleteModule() override;
    virtual void WriteOutput(double flag);
    virtual void FlushStatistics();
    virtual void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);

    bool Active() const { return method != 0; }
    int EntityCount() const { return static_cast<int>(entities_.size()); }
    const cSuperposition& Entity(int i) const { return *entities_.at(static_cast<std::size_t>(i)); }

private:
    friend class cSuperposition;
    void ReadEntities();
    int ZoneIndexOf(double zone) const;

    SuperpositionSettings regions_;
    std::vector<std::unique_ptr<cSuperposition>> entities_;
    int64_t date_[5] = {0, 0, 0, 0, 0};
};
