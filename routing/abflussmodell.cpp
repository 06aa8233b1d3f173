// The channel routing: the section "[routing_model]" read in its order, the hand-overs to the
// irrigation and the release at the end of the run.
#include "routing/abflussmodell.h"

#include <climits>
#include <cmath>
#include <new>

#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "setup/tracerini.h"

namespace par = teval::parallel;

abflussmodellklasse::abflussmodellklasse(int& status, const SubModelSettings& s, const ModelDate& start,
                                         int readState)
    : teilmodellklasse(WithoutZoneRanking(s), "routing_model", 1, true), startDate(start), readgrids(readState) {
    status = 0;
    try {
        try {
            if (!s.ZoneIndex) return;  // no zone ranking: switched off, as every sub-model
            Construct(s, "routing_model", true);
            ConstructModel(s);
        } catch (const ModelError&) {
            throw;
        } catch (const std::exception& e) {
            ThrowFatal(msg, std::string("unexpected failure while initializing the channel routing: ") + e.what(),
                       errcode::NonCodeException);
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

abflussmodellklasse::~abflussmodellklasse() {
    try {
        // no state block from here: the partners whose grids and records it reads may be gone
        stateBlockWritten = true;
        DeleteModule();
    } catch (...) {
        // releasing writes the buffered statistics lines; a failure there was reported already
    }
}

namespace {
// Arrays of n + 1 doubles per tracer 0..T, and the row pointers the irrigation takes.
void AllocateTracerArrays(std::vector<std::vector<double>>& a, std::vector<double*>& rows, int tracers, int n) {
    a.assign(static_cast<std::size_t>(tracers) + 1, std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
    rows.clear();
    for (auto& v : a) rows.push_back(v.data());
}
}  // namespace

void abflussmodellklasse::ConstructModel(const SubModelSettings& s) {
    Rank = par::Rank();
    ProcessCount = par::Size();
    tracerCount = s.TracerCount;
    tracerTable = s.TracerTable;
    endDate = s.End;
    const std::size_t n = static_cast<std::size_t>(ZoneCount);

    // the records of the routing's own sums and the coupling records, on every process that routes
    subbasinRecords.assign(n + 1, ZoneRecord{});
    if (ZoneRecords) std::copy(ZoneRecords, ZoneRecords + ZoneCount + 1, subbasinRecords.begin());
    auto couplingRecords = [&] {
        abfrel.RelativeArea.assign(n + 1, 0.0);
        abfrel.Factor.assign(n + 1, 1.0);
        for (std::size_t i = 0; i <= n; ++i) abfrel.RelativeArea[i] = subbasinRecords[i].rel;
        routingTarget.Order.assign(2 * n + 1, 0);
        routingTarget.Target.assign(n + 1, 0);
        routingTarget.Descriptions.assign(n + 1, 0);
        AllocateTracerArrays(maxirrig, maxirrigRows, s.TracerCount, ZoneCount);
        AllocateTracerArrays(maxirrigFromReservoirs, maxirrigFromReservoirsRows, s.TracerCount, ZoneCount);
    };

    // another method would be routed as one of these without a word
    if (method < 0 || method > 2)
        ThrowFatal(msg,
                   "error in control file, " + SectionName + ": the method (its first line) is " + std::to_string(method) +
                       "; it must be 0 (no routing), 1 (routing) or 2 (routing with observed discharge)",
                   errcode::ControlFile);
    // processes other than 0 route nothing: they keep the configured method for the lakes' exchanges
    // and hand the irrigation arrays of zeros; the control file stays open for the lake section
    if (Rank != 0) {
        routingActive = method;
        method = 0;
        if (routingActive > 0) couplingRecords();
        return;
    }
    routingActive = 1;
    if (method == 0) return;

    if (msg) *msg << "file abfluss, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    useObserved = method == 2 ? 1 : 0;
    couplingRecords();
    observedColumn.assign(n + 1, 0);

    ReadSectionHead();
    CountDescriptions();

    const teval::routing::EntryCounts& c = totals;
    if (msg) {
        *msg << "number inbetween areas (routings)    : " << firstReadingDescriptions << "[end-entry]";
        *msg << "number tributaries  total      (OL)  : " << c.ol + c.sumtrib + c.amp << "[end-entry]";
        *msg << " - flowing into another at the end   : " << c.ol << "[end-entry]";
        *msg << " - flowing into another at the start : " << c.sumtrib + c.amp << "[end-entry]";
        *msg << "so the total of routingchannels is   : " << c.ol + c.sumtrib << "[end-entry]";
        *msg << "number of inflows              (ZL)  : " << c.zl << "[end-entry]";
        *msg << "number of abstractions         (AL)  : " << c.al << "[end-entry]";
        *msg << "number reservoirs              (SP)  : " << c.sp << "[end-entry]";
    }

    int code = 0;
    InitTracerStatistics(code, s.TracerCount, s.TracerTable, Links, LinkCount);
    if (code != 0) throw ModelError(code);

    descriptions.clear();
    descriptions.reserve(static_cast<std::size_t>(firstReadingDescriptions) + 1);
    descriptions.emplace_back();  // entry 0 stays empty

    ReadLakeModelSection("[lake_model]");
    RegisterPrecOnLakes();
    AllocateLakeTracers();

    // back to the descriptions: the section's layout puts them behind its first 7 + m lines
    FindSection(SectionName, 1);
    std::string skipped;
    for (int line = 1; line <= descriptorCount + 7; ++line)
        if (!ControlFile.ReadLine(skipped))
            ThrowFatal(msg,
                       "error searching the second time for routing descriptions\nthe first run was ok., but not the "
                       "second",
                       38);
    fitLinear.assign(kFitShifts, std::vector<FitRecord>(n + 1));
    fitLogarithmic.assign(kFitShifts, std::vector<FitRecord>(n + 1));

    ReadDescriptions();

    // the rule sections of reservoirs and abstractions, with the file still open; the maps let
    // reservoirs of different descriptions find one another
    reservoirMap.clear();
    connectionFlagMap.clear();
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->ReadReservoirRules(ControlFile);
        descriptions[d]->RegisterReservoirs(reservoirMap);
        descriptions[d]->RegisterConnectionFlag(connectionFlagMap);
    }
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->InitReservoirOutflows(startDate);
        descriptions[d]->ReadAbstractionRules(ControlFile);
    }
    maxStorageElements = 0;
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        maxStorageElements = descriptions[d]->MaxStorageElements(maxStorageElements);

    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->CheckSubbasinAreas();
        descriptions[d]->WriteWQTables();
        descriptions[d]->SetIrrigationArrays(maxirrigRows.data(), maxirrigFromReservoirsRows.data());
    }

    {
        int error = 0;
        std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
        routedWriter = std::make_unique<routstatistic>(error, msg, nullptr, nrows, ncols, subbasinRecords.data(),
                                                       abfrel.RelativeArea.data(), ZoneCount, qstatCode, 5, qstatFile,
                                                       OutputDirectory, listed, timestep < 60);
        if (error != 0) ThrowFatal(msg, "error creating the routed-discharge table " + qstatFile, error);
    }
    ReadDischargeUnit();
    const char* title = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                        : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                             : "routed discharge (unknown measure)";
    routedLink = routedWriter->WriteHeader(ModuleName, title, Links, LinkCount);

    AllocateFlowArrays();
    OpenObservedDischarge();
    CloseControlFile();
}

void abflussmodellklasse::ReadSectionHead() {
    ReadTableLimits();
    ReadTwoValues(qstatFile, qstatCode, "name of the Qstatfiles for ");
    ReadValue(observedFile, "name of spec.discharge files for ");
    ReadValue(descriptorCount, "number column descriptors for");
    if (descriptorCount < 0)
        ThrowFatal(msg,
                   "error in control file, number column descriptors for " + ModuleName + ": " +
                       std::to_string(descriptorCount) + " is below 0",
                   errcode::ControlFile);
    ReadColumnDescriptors();
    ReadValue(rSquareOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
}

void abflussmodellklasse::ReadTableLimits() {
    const std::string missing =
        "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
        "control file";
    if (!ControlFile.SkipWhitespace()) ThrowFatal(msg, missing, errcode::ControlFile);
    // all four on this one line
    const char* p = ControlFile.Line().c_str() + ControlFile.Pos();
    bool read = true, glued = false;
    const char* names[] = {"qMin", "qMax", "the intervals of a table", "the sub-intervals of a step"};
    int k = 0;
    for (double* value : {&qMin, &qMax, &intervals}) {
        const std::size_t used = RealValue(p, *value, "", &glued);
        read = used > 0;
        if (!read) break;
        p += used;
        ++k;
    }
    read = read && IntegerValue(p, subIntervals, "", 10, &glued) > 0;
    if (glued) ThrowGluedNumber(msg, std::string(names[k]) + " in line 3", WordAt(p), SectionName);
    if (!read) ThrowFatal(msg, missing, errcode::ControlFile);
    ControlFile.DropRestOfLine();

    // the tables space their rows by ln(qMax / qMin) / intervals and split every step into sub-intervals
    auto refuse = [&](const std::string& what, double value) {
        std::string text = "error in control file, " + what + " in line 3 of " + SectionName + ": ";
        AppendFormatted(text, "%g", value);
        ThrowFatal(msg, text, errcode::ControlFile);
    };
    if (!(qMin > 0)) refuse("the smallest specific discharge must be above 0", qMin);
    if (!(qMax >= qMin)) refuse("the largest specific discharge must not lie below the smallest", qMax);
    if (!(intervals >= 1) || intervals != std::floor(intervals) || intervals > INT_MAX - 2)
        refuse("the number of intervals of a table must be a whole number of at least 1", intervals);
    if (subIntervals < 1) refuse("the number of sub-intervals of a step must be at least 1", subIntervals);
}

void abflussmodellklasse::ReadColumnDescriptors() {
    auto readInt = [&](int& v, const std::string& text) {
        if (!ControlFile.SkipWhitespace()) ThrowFatal(msg, text, errcode::ControlFile);
        const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
        bool glued = false;
        const std::size_t used = IntegerValue(at, v, "", 10, &glued);
        if (glued) ThrowGluedNumber(msg, "a column descriptor", WordAt(at), SectionName);
        if (used == 0) ThrowFatal(msg, text, errcode::ControlFile);
        ControlFile.Advance(used);
    };
    for (int k = 1; k <= descriptorCount; ++k) {
        int code = 0, column = 0;
        readInt(code, "error reading a subbasin index for column indexing in routing model");
        readInt(column, "error reading a column number for column indexing in routing model");
        const int i = IndexOfCode(code);
        if (i == 0)
            ThrowFatal(msg,
                       "error in control file, there is no subbasin with code " + std::to_string(code) +
                           " for column indexing in routing model",
                       errcode::ControlFile);
        if (column < 0)
            ThrowFatal(msg,
                       "error in control file, column " + std::to_string(column) + " of subbasin " +
                           std::to_string(code) + " for column indexing in routing model is below 0",
                       errcode::ControlFile);
        observedColumn[static_cast<std::size_t>(i)] = column;
    }
    if (descriptorCount > 0) ControlFile.DropRestOfLine();
}

void abflussmodellklasse::RegisterPrecOnLakes() {
    const int index = FindFreeGridIndex();
    if (index >= kRegistryFull)
        ThrowFatal(msg, "no more free grids in memory, (max. " + std::to_string(kRegistryFull) + ")!",
                   errcode::RegistryFull);
    // the whole grid: process 0 collects the lake input of every process's cells into it
    precOnLakes = matrix(1, nrows, 1, ncols, nrows);
    RegisterGrid(index, "PrecOnLakes", precOnLakes, nullptr, 0, "PrecOnLakes", 0, FirstRow, LastRow);
    precOnLakesIndex = index;
}

void abflussmodellklasse::ReadDischargeUnit() {
    FindSection("[output_interval]", 1);
    std::string skipped;
    for (int line = 1; line <= 2; ++line)
        if (!ControlFile.ReadLine(skipped)) ThrowControlFileError("[output_interval]", "(EOF)");
    ReadValue(dischargeUnit, "discharge unit (third value of [output_interval]) for ");
}

void abflussmodellklasse::AllocateFlowArrays() {
    const std::size_t T = static_cast<std::size_t>(tracerCount) + 1;
    const std::size_t slots = static_cast<std::size_t>(ZoneCount + totals.zl) + 1;
    flows.channelStorage.assign(T, std::vector<std::vector<double>>(slots));
    flows.subIntervalFlow.assign(
        T, std::vector<std::vector<double>>(static_cast<std::size_t>(subIntervals) + 1, std::vector<double>(slots, 0.0)));
}

// the records exist where the routing hands them over: process 0 routing, or another process of a
// routing run
double** abflussmodellklasse::GetMaxIrrig() { return maxirrigRows.empty() ? nullptr : maxirrigRows.data(); }

double** abflussmodellklasse::GetMaxIrrigFromReservoirs() {
    return maxirrigFromReservoirsRows.empty() ? nullptr : maxirrigFromReservoirsRows.data();
}

const RoutingTargetRecord* abflussmodellklasse::GetRoutingTarget() {
    return routingTarget.Target.empty() ? nullptr : &routingTarget;
}

const ReleaseRecord* abflussmodellklasse::GetAbfrel() { return abfrel.RelativeArea.empty() ? nullptr : &abfrel; }

void abflussmodellklasse::SetDischargeUnit(int unit) {
    if (method == 0) return;
    dischargeUnit = unit;
    if (!observedDepth.empty()) SetObservedDepthFactors();
}

void abflussmodellklasse::CollectReservoirs(std::vector<SP_class*>& list) const {
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        if (descriptions[d]) descriptions[d]->CollectReservoirs(list);
}

void abflussmodellklasse::DeleteModule() {
    if (deleted_) return;
    if (method != 0) {
        // the state of a run whose set-up was completed begins the state file
        if (Flag == 1 && Rank == 0 && !descriptions.empty() && !stateBlockWritten) WriteStorageFile();
        storageFileName.clear();
        ReleaseTracerStatistics();
        // the fit blocks close the routed-discharge table of a run whose set-up was completed
        if (Flag == 1 && observedReader && Rank == 0 && routedWriter &&
            fitLinear.size() == static_cast<std::size_t>(kFitShifts)) {
            FitShiftTable lin{}, log{};
            for (int j = 0; j < kFitShifts; ++j) {
                lin[static_cast<std::size_t>(j)] = fitLinear[static_cast<std::size_t>(j)].data();
                log[static_cast<std::size_t>(j)] = fitLogarithmic[static_cast<std::size_t>(j)].data();
            }
            routedWriter->WriteFitStatistics(lin, log);
        }
        observedReader.reset();
        qgReader.reset();
        if (routedWriter) {
            routedWriter->Release();
            if (Links && routedLink > 0 && routedLink < LinkCount) {
                // the writer's two link entries must not point into its arrays once it is gone
                Links[routedLink] = StatisticLink{};
                if (routedLink >= 1) Links[routedLink - 1] = StatisticLink{};
            }
            routedWriter.reset();
        }
        for (std::size_t d = 1; d < descriptions.size(); ++d)
            if (descriptions[d]) descriptions[d]->DeleteModule();
        for (auto& d : descriptions) d.reset();
        descriptions.clear();
        flows = RoutingFlows{};
        observedRows.clear();
        observedColumn.clear();
        fitLinear.clear();
        fitLogarithmic.clear();
        maxirrig.clear();
        maxirrigRows.clear();
        maxirrigFromReservoirs.clear();
        maxirrigFromReservoirsRows.clear();
        routingTarget = RoutingTargetRecord{};
        abfrel = ReleaseRecord{};
        lakeCellsPerProcess.clear();
        tracerStorageIndex.clear();
        lakeTracerGrids.clear();
        lakeTracers.clear();
        reservoirMap.clear();
        connectionFlagMap.clear();
    }
    if (Rank == 0 && precOnLakes) {
        if (precOnLakesIndex > 0 && precOnLakesIndex < kRegistryFull) ReleaseGridEntry(precOnLakesIndex);
        FreeMatrix(precOnLakes, 1, nrows, 1, ncols, nrows);
        precOnLakes = nullptr;
        precOnLakesIndex = 0;
    }
    modelobject::DeleteModule();
}
