#pragma once
// tracer_ini_class: the substances carried with the water, read from "[substance_transport]"
// into a table that the driver hands to every sub-model that transports them.
#include <string>
#include <vector>

#include "framework/modelobject.h"

// One tracer. Record 0 of a table stays empty.
struct TracerInfo {
    std::string name;  // three lower-case characters, unique within the table
    int radioactive = 0;
    int evaporating = 0;
    double min_conc = 0;
    double max_conc = 0;
    double half_time = 0;  // days; -9999 for tracers that do not decay
    double gwini = 0;
    double soilini = 0;
    std::string path;     // directory of the tracer's output files
    std::string statext;  // extension of its statistics files
    std::string gridext;  // extension of its grid files
    int statcode = 0;
    int gridcode = 0;
};

class tracer_ini_class : public modelobject {
public:
    static constexpr int kMaxTracers = 9;
    static constexpr std::size_t kMaxTextLength = 299;  // path, statext, gridext

    // Reads the section of the control file. On success stores the count and the table through
    // the two addresses and 0 in status; a failure stores its code (103 for anything else) and
    // leaves the two out-values untouched. Nothing is thrown.
    tracer_ini_class(int& status, diagnostics_stream* ds, const std::string& controlFile, char writeAscii,
                     char writeDouble, char writeNetcdf, const std::string& inputDirectory,
                     const std::string& outputDirectory, int* tracerCount, const std::vector<TracerInfo>** table);

    void DeleteModule() override;

    // The items of one tracer line (i is the tracer's number, n the count, and place where the line
    // stands, for the messages). Throws the code (56) after its FATAL entry.
    static TracerInfo ParseTracerLine(const std::string& line, int i, int n, diagnostics_stream* ds,
                                      const std::string& place = "control file, section [substance_transport]");
    // The first word of the line cut to three characters, padded with '_', in lower case.
    static std::string TracerName(const std::string& line);

private:
    void Read();
    int count_ = 0;
    std::vector<TracerInfo> table_;  // count + 1 records; empty when the count is 0
};
