// The real objects behind the driver's two interfaces: the set-up object defaultini and the
// meteorological inputs meteointerpol.

#include "app/base/specialoutput.h"
#include "app/driver/collaborators.h"
#include "framework/errors.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "setup/defltuzr.h"
#include "setup/tracerini.h"

namespace {

class RealControlFileManager : public ControlFileManager {
public:
    RealControlFileManager(int& error, diagnostics_stream* ds, const std::string& controlFile, StatisticLink* links,
                           int linkCount, int variant, GridRegistry* registry)
        : obj_(error, ds, controlFile, links, linkCount, variant, registry) {}

    void InitializeStep(bool& done) override { obj_.InitializeStep(done); }
    void CreateStandardGridStatistics() override { obj_.CreateStandardGridStatistics(); }

    void GetModelSettings(SubModelSettings& sub, RunSettings& run) override {
        const ModelSettings m = obj_.GetModelSettings();
        obj_.SetFlag(1);
        sub.ControlFile = m.ControlFilePath;
        sub.MessageInterval = m.Output.OutputControl;
        sub.Latitude = m.Latitude;
        sub.Longitude = m.Longitude;
        sub.ReferenceMeridian = m.ReferenceMeridian;
        sub.LocalTimeShift = m.TimeShift;
        sub.MinToIntEnd = m.Output.MinToIntEnd;
        sub.ncols = m.ncols;
        sub.nrows = m.nrows;
        sub.FirstRow = m.FirstRow;
        sub.LastRow = m.LastRow;
        sub.xllcorner = m.xllcorner;
        sub.yllcorner = m.yllcorner;
        sub.cellsize = m.cellsize;
        sub.nodata = m.nodata;
        sub.OutputListCodes = m.OutputListCodes;
        sub.OutputListCount = m.OutputListCount;
        sub.ZoneIndex = m.ZoneIndex;
        sub.ZoneRecords = m.ZoneRecords;
        sub.RowExtents = m.RowExtents;
        sub.ZoneCount = m.ZoneCount;
        sub.LargestZoneCode = m.LargestZoneCode;
        sub.End = m.End;
        sub.LanduseTable = m.LanduseTable;
        sub.SoilTable = m.SoilTable;
        sub.MultiLayerLanduseTable = m.MultiLayerLanduseTable;
        sub.IrrigationTable = m.IrrigationTable;
        sub.WriteAsciiGrids = m.WriteAsciiGrids;
        sub.WriteDoubleGrids = m.WriteDoubleGrids;
        sub.WriteNetcdfGrids = m.WriteNetcdfGrids;
        sub.InputDirectory = m.InitialStateDirectory;
        sub.OutputDirectory = m.DefaultOutputDirectory;
        sub.ProcessCellCounts = m.ProcessCellCounts;
        sub.HaloSend = m.HaloSendDescriptors;
        sub.HaloReceive = m.HaloReceiveDescriptors;

        run.InterpolationWarning = m.Output.InterpolationWarning;
        // the step length of the set-up: the shift from the hour entry of the data to the step end
        run.ModelTimeStep = m.Output.MinToIntEnd;
        run.Start = m.Start;
        run.MeteoNames.clear();
        if (m.MeteoNames) {
            for (int i = 1; i <= m.MeteoCount && i < static_cast<int>(m.MeteoNames->size()); ++i)
                run.MeteoNames.push_back((*m.MeteoNames)[static_cast<std::size_t>(i)]);
        }
    }

    SpinUpSettings CreateHRUs() override {
        SpinUpSettings s;
        obj_.CreateHRUs(s.SpinUpSwitch, s.TemperaturePreSpinUp, s.RepeatCount, s.Units);
        return s;
    }
    int GetSoilSurfaceGroundwaterSubsteps() override { return obj_.GetSoilSurfaceGroundwaterSubsteps(); }
    double GetMaximumElevation() override { return obj_.GetMaximumElevation(); }
    // This build's set-up has no external coupling yet.
    void BindExchangeGrids(StatisticLink*, int) override {}
    bool IsCouplingActive() override { return false; }
    void ReadPeriodicGrids(const ModelDate& d, int) override {
        obj_.ReadPeriodicGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    void UpdateActualParameters(const ModelDate& d, int stepMinutes) override {
        obj_.UpdateActualParameters(d.minute, d.hour, d.day, d.month, d.year, stepMinutes);
    }
    void WriteStandardGrids(const ModelDate& d) override {
        obj_.WriteStandardGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    void WriteVariableGrids(const ModelDate& d) override {
        obj_.WriteVariableGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    void ResetStandardGridStatistics() override { obj_.ResetStandardGridStatistics(); }
    void AccumulateStandardGridStatistics() override { obj_.AccumulateStandardGridStatistics(); }
    void WriteStandardGridStatistics(const ModelDate& d) override {
        obj_.WriteStandardGridStatistics(d.minute, d.hour, d.day, d.month, d.year);
    }
    void FlushStandardGridStatistics() override { obj_.FlushStandardGridStatistics(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

    // Until the set-up reads the coupling section, the coupling is inactive with its defaults.
    std::string GetSemaphoreFileName() override { return {}; }
    std::string GetInformSemaphoreFileName() override { return {}; }
    std::string GetInformSemaphoreContent() override { return {}; }
    int GetWaitInterval() override { return 100; }
    char GetExternalGridsCouplingMode() override { return 'I'; }
    void ReadExternalGrids(int64_t, int64_t, int64_t, int64_t) override {}
    void AccumulateExchangeGrids() override {}
    void WriteExchangeStatistics(int64_t, int64_t, int64_t, int64_t, bool, bool, bool, bool) override {}
    bool HasExternalGWTable() override { return false; }
    double GetExternalTimeStep() override { return 0; }

private:
    defaultini obj_;
};

class RealPointOutput : public PointOutput {
public:
    RealPointOutput(const SubModelSettings& s, int& error, int subSteps) : obj_(s, error, subSteps) {}
    void RecordStep(const ModelDate& d, int flag, int subStep) override {
        obj_.RecordStep(d.minute, d.hour, d.day, d.month, d.year, flag, subStep);
    }
    void FlushFiles() override { obj_.FlushFiles(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    SpecialOutputClass obj_;
};

class RealTracerSettings : public TracerSettings {
public:
    RealTracerSettings(int& error, const SubModelSettings& s, int* count, const std::vector<TracerInfo>** table)
        : obj_(error, s.Messages, s.ControlFile, s.WriteAsciiGrids, s.WriteDoubleGrids, s.WriteNetcdfGrids,
               s.InputDirectory, s.OutputDirectory, count, table) {}
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    tracer_ini_class obj_;
};

class RealMeteoInput : public MeteoInput {
public:
    RealMeteoInput(int& error, const MeteoInputSettings& s, const std::string& name, int index)
        : obj_(error, s, name, index) {}

    const std::string& Name() const override { return obj_.GetName(); }
    int Method() const override { return obj_.GetMethod(); }
    void SetWarnings(int on) override { obj_.SetWarnings(on); }
    void SetTimeStep(double hours) override { obj_.SetTimeStep(hours); }
    void RegressionFromStations(int file) override { obj_.RegressionFromStations(file); }
    void InterpolateStep(const ModelDate& d) override {
        obj_.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
    }
    void WriteResultGrid() override { obj_.WriteResultGrid(); }
    ModelDate GetDate() override {
        ModelDate d;
        obj_.GetDate(d.minute, d.hour, d.day, d.month, d.year);
        return d;
    }
    void ReadNextStep() override { obj_.ReadNextStep(); }
    bool IsFinished() override { return obj_.IsFinished() != 0; }
    void SetEndToCurrentDate() override { obj_.SetEndToCurrentDate(); }
    bool DataEndBeforeEndDate(std::string& file, ModelDate& end) override {
        end = obj_.GetEndDate();
        return obj_.DataEndBeforeEndDate(file);
    }
    void Rewind() override { obj_.Rewind(); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void DeleteModule() override { obj_.DeleteModule(); }
    meteointerpol& Object() { return obj_; }

private:
    meteointerpol obj_;
};

class RealPrecipitationCorrection : public PrecipitationCorrection {
public:
    RealPrecipitationCorrection(int& error, const MeteoInputSettings& s, const std::vector<meteointerpol*>& inputs,
                                bool routingOnly)
        : obj_(error, s, inputs, 1, routingOnly) {}

    void SetMaxElevation(double elevation) override { obj_.SetMaxElevation(elevation); }
    bool IsGridMode() const override { return obj_.IsGridMode(); }
    void CorrectStationData() override { obj_.CorrectStationData(); }
    void CorrectGrid() override { obj_.CorrectGrid(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    precicorrclass obj_;
};

class RealRadiationCorrection : public RadiationCorrection {
public:
    RealRadiationCorrection(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    double** GetRadiationCorrection() override { return obj_.GetRadiationCorrection(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    expokorrklasse obj_;
};

// What a meteorological input (and the precipitation correction) takes of the settings.
MeteoInputSettings InputSettings(const SubModelSettings& sub, const RunSettings& run) {
    MeteoInputSettings s;
    s.Messages = sub.Messages;
    s.ControlFile = sub.ControlFile;
    s.ZoneRecords = sub.ZoneRecords;
    s.ZoneCount = sub.ZoneCount;
    if (sub.OutputListCodes) {
        for (int i = 1; i <= sub.OutputListCount && i < static_cast<int>(sub.OutputListCodes->size()); ++i)
            s.OutputList.push_back((*sub.OutputListCodes)[static_cast<std::size_t>(i)]);
    }
    s.StatisticLinks = sub.Links;
    s.StatisticLinkCount = sub.LinkCount;
    s.TimeStepMinutes = static_cast<int>(run.ModelTimeStep);
    s.TimeStepHours = run.ModelTimeStep / 60.0;
    s.ncols = sub.ncols;
    s.nrows = sub.nrows;
    s.FirstRow = sub.FirstRow;
    s.LastRow = sub.LastRow;
    s.xllcorner = sub.xllcorner;
    s.yllcorner = sub.yllcorner;
    s.cellsize = sub.cellsize;
    s.nodata = sub.nodata;
    s.RowExtents = sub.RowExtents;
    s.Registry = sub.Registry;
    s.MessageInterval = sub.MessageInterval;
    s.MinutesToIntervalEnd = sub.MinToIntEnd;
    s.WriteAsciiGrids = sub.WriteAsciiGrids;
    s.WriteDoubleGrids = sub.WriteDoubleGrids;
    s.WriteNetcdfGrids = sub.WriteNetcdfGrids;
    s.InputDirectory = sub.InputDirectory;
    s.OutputDirectory = sub.OutputDirectory;
    s.ProcessCellCounts = sub.ProcessCellCounts;
    s.HaloSend = sub.HaloSend;
    s.HaloReceive = sub.HaloReceive;
    s.Start = run.Start;
    s.End = sub.End;
    s.HruSwitch = sub.HruSwitch;
    s.HruData = sub.HruData;
    return s;
}

class RealObjectFactory : public ObjectFactory {
public:
    std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                 const std::string& controlFile, StatisticLink* links,
                                                                 int linkCount, int variant,
                                                                 GridRegistry* registry) override {
        auto obj =
            std::make_unique<RealControlFileManager>(error, ds, controlFile, links, linkCount, variant, registry);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings& sub, const RunSettings& run,
                                                 const std::string& name, int resultIndex) override {
        const MeteoInputSettings s = InputSettings(sub, run);
        try {
            auto obj = std::make_unique<RealMeteoInput>(error, s, name, resultIndex);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }

    std::unique_ptr<PrecipitationCorrection> CreatePrecipitationCorrection(int& error, const SubModelSettings& sub,
                                                                           const RunSettings& run,
                                                                           const std::vector<MeteoInput*>& inputs,
                                                                           bool routingOnly) override {
        // the inputs of a real run are the real ones
        std::vector<meteointerpol*> objects;
        for (MeteoInput* m : inputs)
            if (auto* real = dynamic_cast<RealMeteoInput*>(m)) objects.push_back(&real->Object());
        try {
            auto obj =
                std::make_unique<RealPrecipitationCorrection>(error, InputSettings(sub, run), objects, routingOnly);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }

    std::unique_ptr<RadiationCorrection> CreateRadiationCorrection(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealRadiationCorrection>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<TracerSettings> CreateTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                         const std::vector<TracerInfo>** table) override {
        try {
            auto obj = std::make_unique<RealTracerSettings>(error, sub, count, table);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }

    std::unique_ptr<PointOutput> CreatePointOutput(int& error, const SubModelSettings& sub, int subSteps) override {
        try {
            auto obj = std::make_unique<RealPointOutput>(sub, error, subSteps);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }
};

}  // namespace

std::unique_ptr<ObjectFactory> MakeRealObjectFactory() { return std::make_unique<RealObjectFactory>(); }
