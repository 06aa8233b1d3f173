#pragma once
// The infiltration step in front of the TOPMODEL soil model: per cell the water that cannot
// infiltrate within the step (infiltration excess, after Green and Ampt with the time to ponding)
// leaves the water input, less a share that macropores take, and reaches the soil model as direct
// runoff. The object is the soil model at the same time: the driver creates only this one.
#include <memory>
#include <string>

#include "topmodel/bodenmod.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
public:
    // Builds the soil model ("[soil_model]"), then reads "[infiltration_model]". status: 0, the code
    // of the failure, or 103 for anything that is no model failure.
    infiltrationsmodellklasse(int& status, const SubModelSettings& settings);
    ~infiltrationsmodellklasse() override;

    void DeleteModule() override;
    // The infiltration step (only with the active flag exactly 1), then the soil step.
    void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) override;
    void FlushStatistics() override;

    int GetActiveFlag() const { return active; }
    double GetMacroporeShare() const { return Pm; }
    double** GetInfiltrationExcess() const { return infex.grid; }
    double** GetSaturationMarker() const { return marker.grid; }

private:
    void ConstructInfiltration();
    void CheckSuctions();

    std::string infiltrationName;  // "infiltration_model"
    int active = 0;
    double Pm = 0;
    NamedFile infexFile, markerFile, statisticFile;
    Writer infexStatistic;
    OwnGrid infex, marker;
    double** fillablePorosity = nullptr;
};
