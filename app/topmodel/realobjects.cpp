// The real objects of tevalvco64 behind the driver's own interfaces: the TOPMODEL side of the
// control-file manager and the soil model with its infiltration step; the shared ones come from
// app/common.
#include <utility>

#include "app/common/realobjects.h"
#include "app/topmodel/topmodelobjects.h"
#include "framework/errors.h"
#include "tables/tables.h"
#include "topmodel/infilt.h"

namespace topmodel {
namespace {

// Adapts the concrete model classes to the interfaces the driver calls. The set-up and soil
// adapters forward to a model object obj_ and unpack a ModelDate into separate numbers on the way.
// The soil adapter also translates results: a name pointer becomes a string, and registry entries
// become the grid pointers that UpdateActualParametersWithGrids takes. The factory at the end
// builds the adapters and gives back null when an error code is set after construction.
class RealSetup : public teval::app::RealSetupManager<Setup> {
public:
    using RealSetupManager::RealSetupManager;

    void UpdateActualParametersWithGrids(const ModelDate& d, int stepMinutes, const SoilGrids& g) override {
        obj_.UpdateActualParametersWithGrids(d.minute, d.hour, d.day, d.month, d.year, stepMinutes,
                                             g.soilStorageOld, g.saturatedPartition, g.inactiveCapacity,
                                             g.inactiveMoisture);
    }
};

class RealSoilModel : public SoilModel {
public:
    // The model's constructor gets error by reference; CreateSoilModel reads it afterwards to
    // decide whether to keep the object.
    RealSoilModel(int& error, const SubModelSettings& s) : obj_(error, s) {}

    int GetMethod() override { return obj_.GetMethod(); }
    Subbasins GetSubbasins() override {
        Subbasins s;
        s.records = obj_.GetSubbasinRecords();
        s.codes = obj_.GetSubbasinIndex();
        s.count = obj_.GetSubbasinCount();
        s.largestCode = obj_.GetLargestSubbasinCode();
        return s;
    }
    int GetStorageReadControl() override { return obj_.GetStorageReadControl(); }
    std::string GetStorageFileName() override {
        // The model may give a null pointer for the name; callers get an empty string then and
        // need no null check.
        const std::string* name = obj_.GetStorageFileName();
        return name ? *name : std::string();
    }
    int GetTimeStepMinutes() override { return obj_.GetTimeStepMinutes(); }
    double** GetQg() override { return obj_.GetQg(); }
    void SetGlacierRunoffSubbasins(std::vector<char> flags) override {
        obj_.SetGlacierRunoffSubbasins(std::move(flags));
    }
    Setup::SoilGrids GetLanduseGrids() override {
        // the grids the model registered, looked up where every partner finds them
        GridRegistry* registry = obj_.GetRegistry();
        // Gives null without a registry or with method 0, and also when no entry carries the name.
        // The comparison is exact, and the first match wins.
        auto grid = [&](const char* name) -> double** {
            if (!registry || obj_.GetMethod() == 0) return nullptr;
            for (int i = 1; i < kRegistryFull; ++i) {
                // The scan begins at entry 1 and ends before kRegistryFull; an entry's Name can be
                // null, so it is tested before it is read.
                const GridRegistryEntry& e = (*registry)[i];
                if (e.Name && *e.Name == name) return e.Grid;
            }
            return nullptr;
        };
        return Setup::SoilGrids{grid("soil_storage_old"), grid("saturated_soil_partition"),
                                grid("inaktive_field_capacity"), grid("inaktive_soil_moisture")};
    }
    void ConnectInfiltrationInput(bool interceptionFirst) override {
        obj_.ConnectInfiltrationInput(interceptionFirst);
    }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    // Both conditions count: with a method above 0 but a flag other than 1 the answer is still
    // false.
    bool WritesStateBlock() override { return obj_.GetMethod() > 0 && obj_.GetFlag() == 1; }
    void SetStateFileBegun(bool begun) override { obj_.SetStateFileBegun(begun); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    // The date runs from year down to minute here, the reverse of the order in Step.
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }
    // The pointer leads into this adapter and is valid only as long as the adapter lives.
    const bodenmodellklasse* Model() const override { return &obj_; }

private:
    infiltrationsmodellklasse obj_;
};

class RealObjectFactory : public teval::app::RealSharedObjects<ObjectFactory> {
public:
    std::unique_ptr<Setup> CreateSetup(int& error, diagnostics_stream* ds, const std::string& controlFile,
                                       StatisticLink* links, int linkCount, GridRegistry* registry) override {
        auto obj = std::make_unique<RealSetup>(error, ds, controlFile, links, linkCount,
                                               teval::tables::kTopmodelVariant, registry);
        // On an error obj is destroyed on return. The move is needed because a unique_ptr cannot
        // be copied into the result of the conditional.
        return error ? nullptr : std::move(obj);
    }
    std::unique_ptr<SoilModel> CreateSoilModel(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealSoilModel>(error, sub);
        return error ? nullptr : std::move(obj);
    }
};

}  // namespace

std::unique_ptr<ObjectFactory> MakeRealObjectFactory() { return std::make_unique<RealObjectFactory>(); }

}  // namespace topmodel
