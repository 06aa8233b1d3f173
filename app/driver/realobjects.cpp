// The real objects behind the driver's two interfaces.
#include "app/driver/collaborators.h"
#include "framework/errors.h"

namespace {
class RealObjectFactory : public ObjectFactory {
public:
    std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                 const std::string& controlFile, StatisticLink*, int,
                                                                 int, GridRegistry*) override {
        if (ds)
            *ds << "FATAL: cannot run control file " << controlFile
                << ": the model set-up is not part of this build yet"
                << "[end-entry]";
        error = errcode::NonCodeException;
        return nullptr;
    }
    std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings&, const RunSettings&,
                                                 const std::string&, int) override {
        error = errcode::NonCodeException;
        return nullptr;
    }
};
}  // namespace

std::unique_ptr<ObjectFactory> MakeRealObjectFactory() { return std::make_unique<RealObjectFactory>(); }
