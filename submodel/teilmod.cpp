/*
 * Brings up a sub-model from the driver's settings and its control file section, and gives it the
 * services it needs at each step. Construct copies the driver's values, then reads the method and
 * the time step; it runs either straight from the constructor, where failures are thrown, or
 * inside GuardedConstruction, which turns them into a status. BeginConstruction then decides
 * whether the sub-model goes on with its own set-up, so it has to follow Construct. The member
 * method carries the on/off state through all of this: at 0 the section is closed and no progress
 * line is written. The remaining helpers cut tokens out of parameter tables and look up which
 * switched-off section explains something absent.
 */
#include "submodel/teilmod.h"

#include "framework/parallel.h"
#include "setup/submodelsection.h"

#include <omp.h>

#include <cmath>
#include <iomanip>
#include <sstream>

teilmodellklasse::teilmodellklasse(const SubModelSettings& s, const std::string& section, int initialSubSteps,
                                   bool sectionMandatory)
    : modelobject(s.Messages, s.ControlFile, s.SpinUpSwitch, s.WriteAsciiGrids, s.WriteDoubleGrids, s.WriteNetcdfGrids,
                  s.InputDirectory, s.OutputDirectory, s.ProcessCellCounts, s.HaloSend, s.HaloReceive, s.HruSwitch,
                  s.HruData),
      routingOnly(s.RoutingOnly),
      subStepCount(initialSubSteps) {
    // without the driver's zone ranking the object stays switched off and reads nothing
    if (!s.ZoneIndex) return;
    Construct(s, section, sectionMandatory);
}

// After ReleaseTracerStatistics both pointers are null, so nothing is freed twice here.
teilmodellklasse::~teilmodellklasse() {
    // grids of tracer statistics that were never released
    for (TracerStatistics& t : tracerStatistics) {
        if (t.storage) FreeMatrix(t.storage, FirstRow, LastRow, 1, ncols, nrows);
        if (t.flux) FreeMatrix(t.flux, FirstRow, LastRow, 1, ncols, nrows);
    }
}

// The constructor stops at its ZoneIndex test when it is given this copy. The modelobject
// arguments, routingOnly and subStepCount are set before that test and so still take effect; the
// rest waits for Construct, which must then get the original settings.
SubModelSettings teilmodellklasse::WithoutZoneRanking(const SubModelSettings& s) {
    SubModelSettings u = s;
    u.ZoneIndex = nullptr;
    return u;
}

void teilmodellklasse::GuardedConstruction(int& status, const SubModelSettings& s, const std::string& section,
                                           int memoryCode, const std::string& what,
                                           const std::function<void()>& body, bool sectionMandatory) {
    // Two nested handlers are needed: the inner one turns foreign exceptions into the model's own,
    // and what it throws can be caught only by a try block around it. The outer one reduces
    // everything to a status, so no exception leaves this method.
    status = 0;
    try {
        try {
            // This return leaves status at 0 and method at its initial 0, so the caller sees a
            // sub-model that is off and not a failed one.
            if (!s.ZoneIndex) return;  // no zone ranking: switched off, as every sub-model
            Construct(s, section, sectionMandatory);
            body();
        } catch (const std::bad_alloc&) {
            // std::bad_alloc derives from std::exception, so this handler has to stand before the
            // general one or memoryCode would never be used.
            ThrowMemoryError(memoryCode);
        } catch (const ModelError&) {
            // Rethrown unchanged, so that the outer handler reports the code the failure was
            // raised with.
            throw;
        } catch (const std::exception& e) {
            ThrowFatal(msg, "unexpected failure while initializing " + what + ": " + e.what(),
                       errcode::NonCodeException);
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

// Copies the driver's values first and reads the section afterwards. It returns with the control
// file closed when the sub-model is off, and with the file positioned after the time step when it
// is on. The table and registry pointers are stored without copying, so what they point to must
// outlive this object.
void teilmodellklasse::Construct(const SubModelSettings& s, const std::string& section, bool sectionMandatory) {
    MessageInterval = s.MessageInterval;
    min_to_int_end = s.MinToIntEnd;
    IntervalEndShift = s.MinToIntEnd / 60.0;
    // Element 0 holds the count and the codes follow from index 1, the same layout as the driver's
    // list. The loop also stops at the end of that list, so a count larger than the list reads
    // nothing beyond it.
    OutputList.assign(1, s.OutputListCount);
    if (s.OutputListCodes) {
        for (int i = 1; i <= s.OutputListCount && i < static_cast<int>(s.OutputListCodes->size()); ++i)
            OutputList.push_back((*s.OutputListCodes)[static_cast<std::size_t>(i)]);
    }
    Registry = s.Registry;
    ZoneIndex = s.ZoneIndex;
    ZoneRecords = s.ZoneRecords;
    RowExtents = s.RowExtents;
    ZoneCount = s.ZoneCount;
    LargestZoneCode = s.LargestZoneCode;
    SetGeometry(s.ncols, s.nrows, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
    SetRowWindow(s.FirstRow, s.LastRow);
    SetEndDate(s.End.year, s.End.month, s.End.day, s.End.hour, s.End.minute);
    LanduseTable = s.LanduseTable;
    SoilTable = s.SoilTable;
    MultiLayerLanduseTable = s.MultiLayerLanduseTable;
    IrrigationTable = s.IrrigationTable;
    SpinUpSwitch = s.SpinUpSwitch;
    Links = s.Links;
    LinkCount = s.LinkCount;
    if (Registry) {
        // Entry 1 of the registry is taken as the zone grid without a search by name, so the grid
        // must be registered there before any sub-model is built.
        zoneGrid = (*Registry)[1].Grid;
        const int relCellArea = FindGridIndex("RelCellArea", 0);
        // A null RelCellArea means that no such grid is registered.
        RelCellArea = relCellArea > 0 ? (*Registry)[relCellArea].Grid : nullptr;
    }

    latitude = s.Latitude;
    longitude = s.Longitude;
    referenceMeridian = s.ReferenceMeridian;
    localTimeShift = s.LocalTimeShift;
    sectionName = section;
    ModuleName = section;

    if (msg) *msg << "DEBUG: initializing module " << section << "[end-entry]";
    OpenControlFile();
    SectionName = "[" + section + "]";
    if (sectionMandatory) {
        FindSection(SectionName, 1);
    } else if (!FindSection(SectionName, 0)) {
        // an absent optional section is no failure: a forecasting system reads a level-0 line as one
        if (msg)
            *msg << "INFO: optional section " << SectionName << " not found, module " << section << " is switched off"
                 << "[end-entry]";
        // The time step is not read on this path, so timestep and stepsPerDay keep their initial 0
        // and must not be used as divisors.
        method = 0;
        // The note lets SwitchedOff find this section later and give the reason.
        if (Registry) Registry->NoteSwitchedOff(SectionName, "the section is left out");
        CloseControlFile();
        return;
    }
    const auto& R = teval::setup::SubModelSectionRangeTable();
    ReadValue(method, R.method);
    // The permitted range depends on the method just read, so the two values cannot be read in the
    // other order.
    ReadValue(integerTimestep, method != 0 ? R.timestep : R.offTimestep);
    timestep = integerTimestep;
    IntervalEndShift = min_to_int_end / 60.0;
    // Both sides are in hours, and the 1e-5 lets a shift equal to the time step pass despite
    // rounding. With a shift of 1440 and a time step of 60 minutes, 24 > 1.00001 raises the error;
    // 60 and 60 are accepted. The test comes before the one for method 0, so it applies to a
    // switched-off section as well.
    if (min_to_int_end / 60.0 > timestep / 60.0 + 1e-5) {
        if (msg)
            *msg << "FATAL: \n-------- error --------\n\nthe time step " << timestep
                 << " minutes as given in the section for the module " << section
                 << " \nis shorter than the parameter min_to_int_end with " << min_to_int_end
                 << " minutes\nfrom the [output_interval] section which gives the shift from \nthe hour entry of "
                    "meteo-data to the time step end\nthis parameter (the 4-th value of the section [output_interval])\n"
                    "should be set to 0 if the hour markes the end of the time step\ne.g. like in \"1984 01 01 "
                    "24\" for daily time steps -> parameter set to 0\nand it should set to the variable $time, if "
                    "the hour marks the time step start\ne.g. like in \"1984 01 01 00\" for daily time steps -> "
                    "parameter set to 1440 or $time\n\n-------- error --------"
                 << "[end-entry]";
        throw ModelError(63);
    }
    // every sub-model takes its time step for the length of the model's step: a longer one would
    // apply, say, a day's storage factor every hour
    if (method != 0 && s.ModelTimeStep > 0 && timestep != s.ModelTimeStep) {
        std::ostringstream text;
        text << "error in control file, " << SectionName << ": the time step (line 2) of " << timestep
             << " minutes is not the model's time step of " << s.ModelTimeStep
             << " minutes (\"timestep\" of [output_interval]): a sub-model that is switched on steps with the model";
        ThrowFatal(msg, text.str(), 63);
    }
    // A time step of 60 minutes gives 24, one of 1440 gives 1.
    stepsPerDay = 1440.0 / timestep;
    if (method == 0) {
        if (Registry) Registry->NoteSwitchedOff(SectionName, "flow control parameter 0");
        CloseControlFile();
    }
}

// The flag goes from 1 to 2 on the call that reports, and back to 0 on the next call. A value of 2
// therefore tells the caller that the call just made wrote the report.
void teilmodellklasse::ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                 double a5) {
    if (fpeFlag == 1) {
        if (msg)
            *msg << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
                 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " "
                 << "[end-entry]";
        fpeFlag = 2;
    } else {
        fpeFlag = 0;
    }
}

// The shift is added so that the end of the step counts, not the hour entry. With interval 6,
// hourly steps and a shift of 1, hour 5 is due because (1 + 5) % 6 is 0. An interval of 1 makes
// every step due, even steps shorter than an hour.
bool teilmodellklasse::ProgressDue(int interval, double stepMinutes, double shiftHours, int64_t minute, int64_t hour) {
    // an interval of 0 (or less) asks for no progress lines at all
    if (interval <= 0) return false;
    if (interval == 1) return true;
    if (stepMinutes > 0 && stepMinutes < 60) {
        // Steps below an hour are counted in minutes. With interval 2, a shift of 0.5 h and the
        // entry 3:30, this is 180 + 60 = 240, a multiple of 120, so a line is due. Steps whose
        // hour entry is 0 give none.
        const int64_t minuteOfDay = hour * 60 + static_cast<int64_t>(std::trunc(shiftHours * 60 + minute));
        return minuteOfDay % (static_cast<int64_t>(interval) * 60) == 0 && hour != 0;
    }
    return (static_cast<int64_t>(std::trunc(shiftHours)) + hour) % interval == 0;
}

void teilmodellklasse::WriteProgressMessage(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                            const char* label, const char* suffix) {
    if (method == 0) return;
    if (omp_in_parallel()) return;
    // The date and the label are stored before the test for a due line, so they are current on
    // steps without output too.
    SetCurrentDate(minute, hour, day, month, year);
    progressLabel = label ? label : sectionName;
    progressSuffix = suffix ? suffix : "";
    if (!ProgressDue(MessageInterval, timestep, IntervalEndShift, minute, hour) || !msg) return;
    *msg << std::setw(20) << progressLabel << " " << day << "." << month << "." << year << " " << hour;
    if (timestep > 0 && timestep < 60) {
        *msg << ":" << minute << " h ";
    } else {
        *msg << ". h ";
    }
    *msg << "(time of meteo data)" << progressSuffix << "[end-entry]";
}

bool teilmodellklasse::BeginConstruction(const std::string& banner, const std::vector<std::string>& makes,
                                         const std::string& hint) {
    // This must precede the routing-only line below. Only grids lost through the section's own
    // switch are noted; after that line a routing-only run would look the same.
    if (method == 0 && Registry) Registry->NoteGridsOfSwitchedOff(SectionName, makes, hint);
    if (routingOnly) method = 0;
    if (method == 0) {
        // Construct has already closed the file for method 0, so it is still open here only when a
        // routing-only run has just switched the model off.
        if (ControlFile.IsOpen()) CloseControlFile();
        return false;
    }
    if (msg) *msg << banner << "[end-entry]";
    // An index of 0 means that the grid is not registered, and the pointer then stays null. A
    // pointer already set is kept.
    if (!MPIRegions)
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    if (!MPIHelper)
        if (int i = FindGridIndex("MPIHelper")) MPIHelper = (*Registry)[i].Grid;
    Rank = teval::parallel::Rank();
    ProcessCount = teval::parallel::Size();
    return true;
}

const SwitchedOffSection* teilmodellklasse::SwitchedOff(const std::string& section) const {
    return Registry ? Registry->SwitchedOff(section) : nullptr;
}

// The first of the two grids with a switched-off maker decides the text, so ponding_storage takes
// precedence over ponding_storage_top.
std::string teilmodellklasse::PondingSwitchedOff() const {
    for (const char* grid : {"ponding_storage", "ponding_storage_top"})
        if (const SwitchedOffSection* maker = Registry ? Registry->MakerSwitchedOff(grid) : nullptr)
            return "\n[lake_model] switches the lakes on, and " + SwitchedOffMaker(*maker, grid) +
                   ":\nswitch [lake_model] off too (its first line 0), or " + maker->section + " on";
    return std::string();
}

const char* const teilmodellklasse::kSubbasinTableHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

const char* const teilmodellklasse::kNoFlowTimeGridInfo =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no "
    "flow travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet "
    "of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by "
    "Gelmora, writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Teval.\n\n"
    "------------------------------------------------------------------------\n";

// Only leading white space is consumed, so a second call without an advance by the caller returns
// the same token. From "  8\t14" it gives "8", with the position on the 8.
bool teilmodellklasse::NextTableToken(std::string& token) {
    token.clear();
    if (!ControlFile.SkipWhitespace()) return false;
    const std::string& line = ControlFile.Line();
    std::size_t e = ControlFile.Pos();
    while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r' && line[e] != '\n') ++e;
    token = line.substr(ControlFile.Pos(), e - ControlFile.Pos());
    return true;
}

// Ends the reading of the table by throwing, so callers need no return after it.
void teilmodellklasse::TableError(const std::string& text) {
    ThrowFatal(msg, "\n-----------------error------------\n" + text, 10);
}
