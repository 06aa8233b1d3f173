// The real objects behind the driver's two interfaces: the set-up object and the meteorological
// inputs meteointerpol.
#include <algorithm>

#include "app/driver/collaborators.h"
#include "framework/errors.h"
#include "meteo/meteoint.h"

namespace {

class RealMeteoInput : public MeteoInput {
public:
    RealMeteoInput(int& error, const MeteoInputSettings& s, const std::string& name, int index)
        : obj_(error, s, name, index) {}

    const std::string& Name() const override { return obj_.GetName(); }
    int Method() const override { return obj_.GetMethod(); }
    void SetWarnings(int on) override { obj_.SetWarnings(on); }
    void SetTimeStep(double hours) override { obj_.SetTimeStep(hours); }
    // The interpolation of the step and the station regression are not part of this build yet:
    // the result grid keeps its values.
    void RegressionFromStations(int) override {}
    void InterpolateStep(const ModelDate&) override {}
    void WriteResultGrid() override { obj_.WriteResultGrid(); }
    ModelDate GetDate() override {
        ModelDate d;
        obj_.GetDate(d.minute, d.hour, d.day, d.month, d.year);
        return d;
    }
    void ReadNextStep() override { obj_.ReadNextStep(); }
    bool IsFinished() override { return obj_.IsFinished() != 0; }
    void SetEndToCurrentDate() override { obj_.SetEndToCurrentDate(); }
    void Rewind() override { obj_.Rewind(); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    meteointerpol obj_;
};

class RealObjectFactory : public ObjectFactory {
public:
    std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                 const std::string& controlFile, StatisticLink* links,
                                                                 int linkCount, int variant,
                                                                 GridRegistry* registry) override {
        // the set-up object joins this build with the set-up layer
        (void)links, (void)linkCount, (void)variant, (void)registry;
        if (ds)
            *ds << "FATAL: cannot run control file " << controlFile
                << ": the model set-up is not part of this build yet"
                << "[end-entry]";
        error = errcode::NonCodeException;
        return nullptr;
    }

    std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings& sub, const RunSettings& run,
                                                 const std::string& name, int resultIndex) override {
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
        try {
            auto obj = std::make_unique<RealMeteoInput>(error, s, name, resultIndex);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }
};

}  // namespace

std::unique_ptr<ObjectFactory> MakeRealObjectFactory() { return std::make_unique<RealObjectFactory>(); }
