// The general sections: "[output_interval]", "[output_list]", "[coordinates]",
// "[meteo_data_count]" and "[meteo_names]".
#include <limits>

#include "framework/stringutil.h"
#include "setup/defltuzr.h"
#include "setup/setuptext.h"

namespace {
constexpr std::size_t kMeteoNameLimit = 200;

const char* const kOrderText =
    "\nError in control file: order of subbasin codes in output_list!\n"
    "if output should be written for a specified set of subbasins,\n"
    "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
    "than the codes has to be arranged in ascendend order\n.look in [output_list]\n";
}  // namespace

void defaultini::ReadGeneralSettings(const std::string& internPath) {
    if (!ControlFile.Open(internPath)) ThrowFatal(msg, "Error opening " + internPath, errcode::ControlFileOpen);

    FindSection("[output_interval]", 1);
    Output.InterpolationWarning = 0;
    ReadValue(Output.OutputControl, "output control");
    ReadValue(Output.InterpolationWarning, "interpolation warning switch");
    if (Output.InterpolationWarning != 0 && Output.InterpolationWarning != 1) Output.InterpolationWarning = 1;
    ReadValue(Output.ThirdSwitch, "third switch of output_interval");
    if (Output.ThirdSwitch != 0 && Output.ThirdSwitch != 1) Output.ThirdSwitch = 0;
    const std::string shiftLabel = "shift from the time stamp to the end of the time step (min_to_int_end)";
    ReadValue(Output.MinToIntEnd, shiftLabel);
    if (Output.MinToIntEnd < 0) Output.MinToIntEnd = 0;
    // it becomes the step length in whole minutes
    if (!(Output.MinToIntEnd < static_cast<double>(std::numeric_limits<int>::max())))
        ThrowControlFileError(shiftLabel, ModuleName);

    // Key lines end at an empty line or at the next section header.
    std::string line;
    while (ControlFile.ReadLine(line)) {
        line = setuptext::TrimLeft(line);
        if (setuptext::IsBlankLine(line) || setuptext::IsSectionHeader(line)) break;
        static const char* const kFlags[] = {"WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids"};
        char* const flagTargets[] = {&WriteAsciiGrids, &WriteDoubleGrids, &WriteNetcdfGrids};
        static const char* const kDirectories[] = {"InitialStateDirectory", "DefaultOutputDirectory"};
        std::string* const dirTargets[] = {&InputDirectory, &OutputDirectory};
        bool taken = false;
        for (int k = 0; k < 3 && !taken; ++k) {
            std::size_t v = FindKeyValue(line, kFlags[k]);
            if (v == std::string::npos) continue;
            int value = 0;  // a word such as "true" reads as false, a number with text glued to it is no flag
            const std::string text = setuptext::TrimLeft(line.substr(v));
            if (!setuptext::KeyInt(text, value) && LeadingInteger(text.c_str(), value) > 0)
                ThrowControlFileError(std::string(kFlags[k]) + " in [output_interval]", ModuleName);
            *flagTargets[k] = value != 0 ? 1 : 0;
            taken = true;
        }
        for (int k = 0; k < 2 && !taken; ++k) {
            std::size_t v = FindKeyValue(line, kDirectories[k]);
            if (v == std::string::npos) continue;
            std::string word = setuptext::NextWord(line, v);
            if (word.size() > kPathLimit)
                ThrowFatal(msg,
                           std::string("error in control file, ") + kDirectories[k] +
                               " in [output_interval] longer than 2400 characters",
                           errcode::ControlFile);
            *dirTargets[k] = word;
            taken = true;
        }
        if (!taken) {
            std::size_t v = FindKeyValue(line, "timestep");
            if (v != std::string::npos && !setuptext::KeyInt(setuptext::TrimLeft(line.substr(v)), Output.TimeStep))
                ThrowControlFileError("timestep in [output_interval]", ModuleName);
        }
    }

    FindSection("[output_list]", 1);
    // the first code follows the count directly: the count's line carries nothing after it
    if (!setuptext::TryReadInt(ControlFile, OutputListCount)) FailValue("number of subbasins in output list", true);
    OutputListCodes.clear();
    if (OutputListCount > 0) {
        // grown code by code: a count the section does not hold fails at its first missing code
        OutputListCodes.push_back(0);
        for (int i = 1; i <= OutputListCount; ++i) {
            int code = 0;
            ReadValue(code, "codes in output-list");
            OutputListCodes.push_back(code);
        }
        for (int i = 2; i <= OutputListCount; ++i)
            if (OutputListCodes[i] <= OutputListCodes[i - 1]) ThrowFatal(msg, kOrderText, 97);
    }

    FindSection("[coordinates]", 1);
    ReadValue(Latitude, "geographic latitude");
    ReadValue(Longitude, "geographic longitude");
    ReadValue(ReferenceMeridian, "reference meridian");
    ReadValue(TimeShift, "time shift of data time to lokal time");

    FindSection("[meteo_data_count]", 1);
    ReadValue(MeteoCount, "number of meteorological variables");
    if (MeteoCount < 0) ThrowControlFileError("number of meteorological variables", ModuleName);

    FindSection("[meteo_names]", 1);
    MeteoNames.assign(1, std::string());
    for (int i = 1; i <= MeteoCount; ++i) {
        std::string name;
        ReadValue(name, "names of meteorological variables", kMeteoNameLimit);
        MeteoNames.push_back(name);
    }

    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + internPath, 11);
}
