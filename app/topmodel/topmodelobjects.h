#pragma once
// What the driver of tevalvco64 calls besides the objects both drivers share: the TOPMODEL side of
// the control-file manager, the soil model with its infiltration step, and the factory of them all.
#include <memory>
#include <string>
#include <vector>

#include "app/common/collaborators.h"

class bodenmodellklasse;

namespace topmodel {

// The control-file manager of tevalvco64: the land-use parameters of the step, which keep the soil
// model's storages consistent with a changed root depth.
class Setup : public SetupManager {
public:
    // The four grids of the soil model: "soil_storage_old", "saturated_soil_partition",
    // "inaktive_field_capacity" and "inaktive_soil_moisture" (any null: no refresh of the cells).
    struct SoilGrids {
        double** soilStorageOld = nullptr;
        double** saturatedPartition = nullptr;
        double** inactiveCapacity = nullptr;
        double** inactiveMoisture = nullptr;
    };
    virtual void UpdateActualParametersWithGrids(const ModelDate& date, int stepMinutes, const SoilGrids& grids) = 0;
};

// The soil model "[soil_model]" behind the infiltration step "[infiltration_model]": one object.
class SoilModel {
public:
    virtual ~SoilModel() = default;
    virtual int GetMethod() = 0;
    // The subbasins of its zone grid, ranked: records and code table (index 0 unused), count and
    // largest code.
    struct Subbasins {
        std::vector<ZoneRecord> records;
        std::vector<int> codes;
        int count = 0;
        int largestCode = 0;
    };
    virtual Subbasins GetSubbasins() = 0;
    // "read control parameter for storage grids" and the state file's name (empty while off).
    virtual int GetStorageReadControl() = 0;
    virtual std::string GetStorageFileName() = 0;
    // The time step of its section, minutes (0: none).
    virtual int GetTimeStepMinutes() { return 0; }
    // The total runoff per subbasin, [0][k] (null while off).
    virtual double** GetQg() = 0;
    // The subbasins whose glacier outflow the snow model puts into that array before the soil's step
    // (flags by index, 1..n): the soil adds its runoff to it there.
    virtual void SetGlacierRunoffSubbasins(std::vector<char> flags) { (void)flags; }
    virtual Setup::SoilGrids GetLanduseGrids() = 0;
    virtual void ConnectInfiltrationInput(bool interceptionFirst) = 0;
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) = 0;
    virtual void ReleaseTracerStatistics() = 0;
    // 1 once the set-up is complete: the release writes the state block then.
    virtual void SetStateFlag(int flag) = 0;
    // Whether the release will write its block.
    virtual bool WritesStateBlock() = 0;
    // A block was written to the state file before this one in this run: the soil block appends.
    virtual void SetStateFileBegun(bool begun) = 0;
    // The infiltration step, then the soil step.
    virtual void Step(const ModelDate& date) = 0;
    // The infiltration statistic, then the soil model's nine.
    virtual void FlushStatistics() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void DeleteModule() = 0;
    // The model object itself, for the balances of the tests (null where there is none).
    virtual const bodenmodellklasse* Model() const { return nullptr; }
};

// Creation of the objects of tevalvco64; a failure sets error to its code.
class ObjectFactory : public SharedObjectFactory {
public:
    virtual std::unique_ptr<Setup> CreateSetup(int& error, diagnostics_stream* ds, const std::string& controlFile,
                                               StatisticLink* links, int linkCount, GridRegistry* registry) = 0;
    // none (null) where a factory has none
    virtual std::unique_ptr<SoilModel> CreateSoilModel(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
};

std::unique_ptr<ObjectFactory> MakeRealObjectFactory();

}  // namespace topmodel
