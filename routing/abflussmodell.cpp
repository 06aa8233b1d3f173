// The channel routing: the section "[routing_model]" read in its order, the hand-overs to the
// irrigation and the release at the end of the run.
#include "routing/abflussmodell.h"

#include <climits>
#include <cmath>
#include <new>

#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "routing/ranges.h"
#include "routing/routingranges.h"
#include "setup/tracerini.h"

namespace par = teval::parallel;

namespace teval::routing {
// The object is built on the first call and lives until the program ends, so the addresses of its
// ranges, which ReadTableLimits collects in an array, stay valid.
const RoutingModelRanges& RoutingModelRange() {
    static const RoutingModelRanges r;
    return r;
}
// The lambda tells whether a line looks like one more entry; ReadSectionHead hands the list to
// WarnEntriesPastCount to find pairs standing behind the declared number.
const CountedList& ColumnDescriptorsList() {
    // a subbasin code and a column of the observed-discharge file
    static const CountedList list{"column descriptor", "column descriptors",
                                  [](const std::string& line, const std::string&) {
                                      const std::vector<std::string> w = LineWords(line);
                                      // Only the first two words are tested: "12 3 gauge" counts
                                      // as an entry, "12" alone does not.
                                      return w.size() >= 2 && IsIntegerWord(w[0]) && IsIntegerWord(w[1]);
                                  }};
    return list;
}
}  // namespace teval::routing

namespace {
const teval::routing::RoutingModelRanges& R() { return teval::routing::RoutingModelRange(); }
}  // namespace

// No exception leaves the constructor: the inner handlers turn a standard exception into a logged
// fatal error, the outer ones turn what arrives into status. The object therefore exists after a
// failed set-up too, its destructor will run, and the caller has to look at status (0 for
// success).
abflussmodellklasse::abflussmodellklasse(int& status, const SubModelSettings& s, const ModelDate& start,
                                         int readState)
    : teilmodellklasse(WithoutZoneRanking(s), "routing_model", 1, true), startDate(start), readgrids(readState) {
    status = 0;
    try {
        try {
            // This return leaves status at 0 and the coupling arrays empty, so GetMaxIrrig and the
            // other hand-overs give null.
            if (!s.ZoneIndex) return;  // no zone ranking: switched off, as every sub-model
            Construct(s, "routing_model", true);
            ConstructModel(s);
        } catch (const ModelError&) {
            // Passed on unchanged, so that status gets the error's own code and not
            // NonCodeException.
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

// Releases through DeleteModule whatever is still held. Since this path suppresses the state
// block, a caller who wants the state file must call DeleteModule before destroying the object.
abflussmodellklasse::~abflussmodellklasse() {
    // An exception escaping a destructor would end the program, so everything is caught here.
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
    // With 2 tracers and n = 10 this makes 3 arrays of 11 doubles. The arrays must have their
    // final size before the row pointers are taken below, and any later resizing would leave those
    // pointers dangling.
    a.assign(static_cast<std::size_t>(tracers) + 1, std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
    rows.clear();
    for (auto& v : a) rows.push_back(v.data());
}
}  // namespace

// Reads the descriptions in two passes: the first counts them, so that memory can be judged and
// the list reserved, and the second builds them after the lake section is known. The steps depend
// on the position in the control file and on values read earlier, so their order matters.
void abflussmodellklasse::ConstructModel(const SubModelSettings& s) {
    Rank = par::Rank();
    ProcessCount = par::Size();
    tracerCount = s.TracerCount;
    tracerTable = s.TracerTable;
    endDate = s.End;
    const std::size_t n = static_cast<std::size_t>(ZoneCount);

    // the records of the routing's own sums and the coupling records, on every process that routes
    subbasinRecords.assign(n + 1, ZoneRecord{});
    // Copies ZoneCount + 1 records, entry 0 included, which is just the size assigned above.
    // Without zone records the empty ones stay, and RelativeArea is then filled from those.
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

    // another method would be routed as one of these without a word; the section's first line was
    // read by the sub-model's set-up
    teval::RangeCheck(msg, "control file, section " + SectionName + ", its first line", errcode::ControlFile)
        .Take(method, R().method);
    // processes other than 0 route nothing: they keep the configured method for the lakes' exchanges
    // and hand the irrigation arrays of zeros; the control file stays open for the lake section
    if (Rank != 0) {
        // The configured method is saved before it is overwritten. With method at 0,
        // SetDischargeUnit does nothing on this process and DeleteModule passes over its routing
        // part.
        routingActive = method;
        method = 0;
        if (routingActive > 0) couplingRecords();
        return;
    }
    // Set ahead of the test for method 0, so on process 0 it is 1 for every method, whereas the
    // other processes hold the configured method here.
    routingActive = 1;
    // Nothing of the section is read, no coupling array is set up, and the control file is left
    // open, because CloseControlFile stands at the end of the full set-up.
    if (method == 0) return;

    if (msg) *msg << "file abfluss, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    useObserved = method == 2 ? 1 : 0;
    couplingRecords();
    // Indexed by subbasin from 1; 0 means that no column was named for the subbasin.
    observedColumn.assign(n + 1, 0);

    ReadSectionHead();
    CountDescriptions();

    const teval::routing::EntryCounts& c = totals;
    // With ol 3, sumtrib 2 and amp 5 the log shows 10 tributaries, 7 of them joining at the start,
    // and 5 routing channels, because the members counted in amp have no channel of their own.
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
    // This call reports failure by a code; throwing it as a ModelError takes it to the
    // constructor's handler and so into status.
    InitTracerStatistics(code, s.TracerCount, s.TracerTable, Links, LinkCount);
    if (code != 0) throw ModelError(code);
    // Needs the counts and the table limits read above, and comes before the large arrays so that
    // an oversized set-up is refused early.
    PlanRouting();

    descriptions.clear();
    descriptions.reserve(static_cast<std::size_t>(firstReadingDescriptions) + 1);
    // The empty entry makes descriptions count from 1. Loops that call through the pointers
    // without a test must therefore start at 1.
    descriptions.emplace_back();  // entry 0 stays empty

    // This moves the position in the control file away from the descriptions, which is why the
    // section is looked up again below.
    ReadLakeModelSection("[lake_model]");
    RegisterPrecOnLakes();
    AllocateLakeTracers();

    // back to the descriptions: the section's layout puts them behind its first 7 + m lines
    FindSection(SectionName, 1);
    std::string skipped;
    // With 3 descriptors 10 lines are skipped. The count goes by lines, so it relies on each
    // descriptor having a line of its own.
    for (int line = 1; line <= descriptorCount + 7; ++line)
        if (!ControlFile.ReadLine(skipped))
            ThrowFatal(msg,
                       "error searching the second time for routing descriptions\nthe first run was ok., but not the "
                       "second",
                       38);
    // DeleteModule compares the size of fitLinear with kFitShifts to learn whether the set-up got
    // this far.
    fitLinear.assign(kFitShifts, std::vector<FitRecord>(n + 1));
    fitLogarithmic.assign(kFitShifts, std::vector<FitRecord>(n + 1));

    ReadDescriptions();
    CheckLakeCodes();

    // the rule sections of reservoirs and abstractions, with the file still open; the maps let
    // reservoirs of different descriptions find one another
    reservoirMap.clear();
    connectionFlagMap.clear();
    // The rules are read from the open file description by description, so the order of the
    // descriptions is also the order of reading.
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->ReadReservoirRules(ControlFile);
        descriptions[d]->RegisterReservoirs(reservoirMap);
        descriptions[d]->RegisterConnectionFlag(connectionFlagMap);
    }
    WarnConnectionsWithoutLakes();
    // A loop of its own, so that both maps hold the entries of every description, the later ones
    // included, before the first outflow is initialized.
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->InitReservoirOutflows(startDate);
        descriptions[d]->ReadAbstractionRules(ControlFile);
    }
    // Each call gets the largest number so far and hands back the new one, so the search starts at
    // 0.
    maxStorageElements = 0;
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        maxStorageElements = descriptions[d]->MaxStorageElements(maxStorageElements);

    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->CheckSubbasinAreas();
        descriptions[d]->WriteWQTables();
        // The descriptions get raw pointers into the row tables. These must not be reassigned
        // while a description lives; DeleteModule destroys the descriptions first.
        descriptions[d]->SetIrrigationArrays(maxirrigRows.data(), maxirrigFromReservoirsRows.data());
    }

    {
        int error = 0;
        // Entry 0 of OutputList is left out: {0, 4, 7} gives {4, 7}. For an empty list the offset
        // must be 0, as begin() + 1 would lie past the end.
        std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
        // The writer is given raw pointers into subbasinRecords and RelativeArea, so neither may
        // be resized before the writer is released. DeleteModule keeps that order.
        routedWriter = std::make_unique<routstatistic>(error, msg, nullptr, nrows, ncols, subbasinRecords.data(),
                                                       abfrel.RelativeArea.data(), ZoneCount, qstatCode, 5, qstatFile,
                                                       OutputDirectory, listed, timestep < 60);
        if (error != 0) ThrowFatal(msg, "error creating the routed-discharge table " + qstatFile, error);
    }
    // The unit has to be known before the header is written, because the title depends on it.
    ReadDischargeUnit();
    const char* title = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                        : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                             : "routed discharge (unknown measure)";
    routedLink = routedWriter->WriteHeader(ModuleName, title, Links, LinkCount);

    AllocateFlowArrays();
    OpenObservedDischarge();
    CloseControlFile();
}

// Does nothing while the lake model is on or no log exists. It needs the rules of the reservoirs,
// so it is called after they have been read. Reservoirs 12 and 20 leading to 15 and 21 are listed
// as "12 (to reservoir 15), 20 (to reservoir 21)".
void abflussmodellklasse::WarnConnectionsWithoutLakes() {
    if (lakeModel != 0 || !msg) return;
    std::vector<SP_class*> reservoirs;
    CollectReservoirs(reservoirs);
    std::string passing;
    for (const SP_class* r : reservoirs)
        if (r && r->HasConnection())
            passing += (passing.empty() ? "" : ", ") + std::to_string(r->Code()) + " (to reservoir " +
                       std::to_string(r->Connection().targetReservoir) + ")";
    if (passing.empty()) return;
    // The first reason that holds is named: routing-only mode goes before spin-up, and only when
    // neither applies does the presence of the grid tell a lake model switched off from one
    // without its grid.
    const std::string mode = routingOnly         ? "in routing-only mode"
                             : SpinUpSwitch != 0 ? "in spin-up mode"
                             : FindGridIndex("lake_codes")
                                 ? "in this run (the lake model is switched off in [lake_model])"
                                 : "in this run (there is no grid \"lake_codes\")";
    *msg << "WARNING: lakes are off " << mode
         << ": a reservoir whose only rule is its HydraulicConnection has no level to drain by and passes its "
            "inflow on to the connection's target: reservoir "
         << passing << "[end-entry]";
}

// The values are taken in the order of the section. The number of descriptors must be known before
// the pairs are read, and the offset follows the last pair.
void abflussmodellklasse::ReadSectionHead() {
    ReadTableLimits();
    ReadTwoValues(qstatFile, qstatCode, "name of the Qstatfiles for ", R().qstatCode);
    ReadValue(observedFile, "name of spec.discharge files for ");
    ReadValue(descriptorCount, R().descriptors);
    ReadColumnDescriptors();
    // Checked before the offset is read: with a count of 2 and three pairs in the file, the third
    // pair stands where the offset is expected.
    WarnEntriesPastCount(teval::routing::ColumnDescriptorsList(), descriptorCount, "the R-square offset", 1);
    ReadValue(rSquareOffset, R().rSquareOffset);
}

// Parses all four numbers first and judges their ranges afterwards. A line "0.001 2.5 40 6" gives
// qMin 0.001, qMax 2.5, 40 intervals and 6 sub-intervals; with only three numbers the fourth pass
// ends in the "not found" error.
void abflussmodellklasse::ReadTableLimits() {
    const std::string missing =
        "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
        "control file";
    if (!ControlFile.SkipWhitespace()) ThrowFatal(msg, missing, errcode::ControlFile);
    // all four on this one line
    const char* p = ControlFile.Line().c_str() + ControlFile.Pos();
    // The ranges run over all four values, while reals serves k = 0 and 1 and wholes serves k = 2
    // and 3 through k - 2.
    const teval::ValueRange* ranges[] = {&R().qMin, &R().qMax, &R().intervals, &R().subIntervals};
    double* reals[] = {&qMin, &qMax};
    int* wholes[] = {&intervals, &subIntervals};
    for (int k = 0; k < 4; ++k) {
        std::size_t used = 0;
        if (k < 2) {
            bool glued = false;
            used = RealValue(p, *reals[k], "", &glued);
            // A number with text stuck to it, such as "2.5x", is reported with its word and not as
            // a missing value.
            if (glued) ThrowUnreadableValue(*ranges[k], WordAt(p));
        } else {
            WholeNumberFault fault = WholeNumberFault::None;
            used = WholeNumberValue(p, *wholes[k - 2], "", &fault);
            // A number that is not whole gets its own message; where there is no number at all,
            // the test below reports the missing values.
            if (used == 0 && fault != WholeNumberFault::NoNumber)
                teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).NotWhole(*ranges[k], WordAt(p), fault);
        }
        if (used == 0) ThrowFatal(msg, missing, errcode::ControlFile);
        // Only p moves along the line, not the position of ControlFile. No other line may be read
        // while p is in use.
        p += used;
    }
    // Takes the file past this line, together with any text behind the fourth number.
    ControlFile.DropRestOfLine();

    // the tables space their rows by ln(qMax / qMin) / intervals and split every step into sub-intervals
    TakeValue(qMin, R().qMin);
    TakeValue(qMax, R().qMax);
    // The relation between the two limits is judged only after each has been taken against its own
    // range.
    RelateValues(R().qLimits, qMin, qMax);
    TakeValue(intervals, R().intervals);
    TakeValue(subIntervals, R().subIntervals);
}

// Reads descriptorCount pairs of subbasin code and column, and stores each column under the index
// of its subbasin. A code given twice keeps the column of its last pair.
void abflussmodellklasse::ReadColumnDescriptors() {
    auto readInt = [&](int& v, const teval::ValueRange& range, const std::string& text) {
        if (!ControlFile.SkipWhitespace()) ThrowFatal(msg, text, errcode::ControlFile);
        const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
        WholeNumberFault fault = WholeNumberFault::None;
        const std::size_t used = WholeNumberValue(at, v, "", &fault);
        // Unlike in ReadTableLimits, a word that is no number at all is reported here too, since
        // the text for a missing value is used only when nothing follows.
        if (used == 0)
            teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).NotWhole(range, WordAt(at), fault);
        ControlFile.Advance(used);
        TakeValue(v, range);
    };
    for (int k = 1; k <= descriptorCount; ++k) {
        int code = 0, column = 0;
        readInt(code, R().descriptorCode, "error reading a subbasin index for column indexing in routing model");
        readInt(column, R().descriptorColumn, "error reading a column number for column indexing in routing model");
        // Index 0 stands for an unknown code; the arrays of the subbasins start at 1.
        const int i = IndexOfCode(code);
        if (i == 0)
            ThrowFatal(msg,
                       "error in " + ControlPlace() + ": there is no subbasin with code " + std::to_string(code) +
                           " for column indexing in routing model",
                       errcode::ControlFile);
        observedColumn[static_cast<std::size_t>(i)] = column;
    }
    // Without descriptors no pair was read, so there is no line to finish.
    if (descriptorCount > 0) ControlFile.DropRestOfLine();
}

void abflussmodellklasse::RegisterPrecOnLakes() {
    // An index of kRegistryFull or more means that no entry is free.
    const int index = FindFreeGridIndex();
    if (index >= kRegistryFull)
        ThrowFatal(msg, "no more free grids in memory, (max. " + std::to_string(kRegistryFull) + ")!",
                   errcode::RegistryFull);
    // the whole grid: process 0 collects the lake input of every process's cells into it
    precOnLakes = matrix(1, nrows, 1, ncols, nrows);
    RegisterGrid(index, "PrecOnLakes", precOnLakes, nullptr, 0, "PrecOnLakes", 0, FirstRow, LastRow);
    // Kept so that DeleteModule can take the entry out of the registry before it frees the matrix.
    precOnLakesIndex = index;
}

// Passes over two lines of the section and reads the unit behind them. It leaves the routing
// section, so it must follow the reading of the descriptions and rules.
void abflussmodellklasse::ReadDischargeUnit() {
    FindSection("[output_interval]", 1);
    std::string skipped;
    for (int line = 1; line <= 2; ++line)
        if (!ControlFile.ReadLine(skipped)) ThrowControlFileError("[output_interval]", "(EOF)");
    ReadValue(dischargeUnit, R().dischargeUnit);
}

// Estimates the bytes of the tables and sub-interval arrays from the counts and allocates none of
// them. It computes in double, where large products do not overflow as they would in int.
void abflussmodellklasse::PlanRouting() const {
    // each OL, SUMTRIB and ZL has a channel; each of them and each SUMTRIB member translates its flow
    const double channels = totals.ol + totals.sumtrib + totals.zl;
    // With ol 3, sumtrib 2, zl 1 and amp 5 there are 6 channels and 11 translated flows. Unlike
    // the total in the log, channels includes the inflows.
    const double translated = channels + totals.amp;
    // Index 0 is the water, so 2 tracers make 3 sets of arrays.
    const double T = tracerCount + 1.0;
    const double O = subIntervals + 1.0;
    // One slot per subbasin and per inflow, plus the unused slot 0.
    const double slots = ZoneCount + totals.zl + 1.0;
    // a check only: the channels and the flow arrays hold their exact shares once they are set up
    teval::MemoryPlan least;
    // Each channel has intervals + 2 rows of 12 doubles and an int. For 6 channels and 50
    // intervals, with 8-byte doubles and 4-byte ints, that is 6 * 52 * 100 = 31200 bytes.
    least.Take(msg, channels * (intervals + 2) * (12 * sizeof(double) + sizeof(int)),
               "memory allocation error of the routing: the water-level/discharge tables of " +
                   teval::RangeNumber(channels) + " channels",
               R().intervals, intervals, errcode::MatrixAllocation);
    // For water alone (T = 1), 6 sub-intervals (O = 7), 6 channels, 11 translated flows and 4
    // descriptions, the first bracket gives 336 + 143 + 56 = 535 doubles. The last term is the
    // size that AllocateFlowArrays computes again for its own array; keep the two alike.
    const double subIntervalArrays =
        sizeof(double) * (channels * O * 2 * (2 + 2 * T) + T * translated * (O + subIntervals) +
                          firstReadingDescriptions * 2 * T * O) +
        T * O * (slots * sizeof(double) + teval::kVectorOverhead);
    least.Take(msg, subIntervalArrays,
               "memory allocation error of the routing: the sub-interval arrays of " + teval::RangeNumber(channels) +
                   " channels and " + teval::RangeNumber(slots - 1) + " flow indexes, for the water and " +
                   std::to_string(tracerCount) + " tracers",
               R().subIntervals, subIntervals, errcode::MatrixAllocation);
}

// Sets up the flows by tracer, then sub-interval, then slot. With 2 tracers, 6 sub-intervals, 10
// subbasins and 3 inflows that is 3 * 7 * 14 = 294 doubles.
void abflussmodellklasse::AllocateFlowArrays() {
    const std::size_t T = static_cast<std::size_t>(tracerCount) + 1;
    const std::size_t slots = static_cast<std::size_t>(ZoneCount + totals.zl) + 1;
    // Only empty vectors are made here, one per tracer and slot; they hold no storage values yet.
    flows.channelStorage.assign(T, std::vector<std::vector<double>>(slots));
    // a sub-interval's slots are a vector of their own
    const double bytes = static_cast<double>(T) * (subIntervals + 1.0) * (slots * sizeof(double) + teval::kVectorOverhead);
    // The size is judged before the allocation, so that an excessive number of sub-intervals is
    // named as the cause.
    flowPlan.Take(msg, bytes,
                  "memory allocation error of the sub-interval flows: the flows of " + std::to_string(slots - 1) +
                      " flow indexes, for the water and " + std::to_string(tracerCount) + " tracers",
                  R().subIntervals, subIntervals, errcode::MatrixAllocation);
    // The allocation can still fail after the plan has accepted it; the handler turns that into a
    // fatal error with the same code.
    try {
        flows.subIntervalFlow.assign(T, std::vector<std::vector<double>>(static_cast<std::size_t>(subIntervals) + 1,
                                                                         std::vector<double>(slots, 0.0)));
    } catch (const std::bad_alloc&) {
        teval::SizedBy sized(R().subIntervals, subIntervals);
        ThrowFatal(msg, "memory allocation error of the sub-interval flows" + teval::SizedBy::Text(),
                   errcode::MatrixAllocation);
    }
}

// the records exist where the routing hands them over: process 0 routing, or another process of a
// routing run
double** abflussmodellklasse::GetMaxIrrig() { return maxirrigRows.empty() ? nullptr : maxirrigRows.data(); }

// An empty table gives null, which tells the caller that there is nothing to take over. A pointer
// handed out earlier ends with DeleteModule.
double** abflussmodellklasse::GetMaxIrrigFromReservoirs() {
    return maxirrigFromReservoirsRows.empty() ? nullptr : maxirrigFromReservoirsRows.data();
}

// Points to the member itself, not to a copy, so later changes show through it; null before the
// arrays are set up and after DeleteModule has reset them.
const RoutingTargetRecord* abflussmodellklasse::GetRoutingTarget() {
    return routingTarget.Target.empty() ? nullptr : &routingTarget;
}

const ReleaseRecord* abflussmodellklasse::GetAbfrel() { return abfrel.RelativeArea.empty() ? nullptr : &abfrel; }

// Has no effect with method 0, which includes every process other than 0.
void abflussmodellklasse::SetDischargeUnit(int unit) {
    if (method == 0) return;
    dischargeUnit = unit;
    // Factors that already exist belong to the former unit and are computed anew.
    if (!observedDepth.empty()) SetObservedDepthFactors();
}

// Starts at 1 because entry 0 is empty, and passes over entries that have been released.
void abflussmodellklasse::CollectReservoirs(std::vector<SP_class*>& list) const {
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        if (descriptions[d]) descriptions[d]->CollectReservoirs(list);
}

// Writes what is still due, then releases in the order of dependence: first the state file,
// warnings and scores, which need the descriptions and readers, then the objects holding pointers,
// then the arrays pointed into.
void abflussmodellklasse::DeleteModule() {
    if (deleted_) return;
    if (method != 0) {
        // the state of a run whose set-up was completed begins the state file
        if (Flag == 1 && Rank == 0 && !descriptions.empty() && !stateBlockWritten) WriteStorageFile();
        storageFileName.clear();
        ReleaseTracerStatistics();
        if (Flag == 1 && Rank == 0 && observedMissingSteps > 0 && msg) {
            std::string date;
            AppendFormatted(date, "%02d.%02d.%04d %02d:%02d", static_cast<int>(firstMissingStep.day),
                            static_cast<int>(firstMissingStep.month), static_cast<int>(firstMissingStep.year),
                            static_cast<int>(firstMissingStep.hour), static_cast<int>(firstMissingStep.minute));
            *msg << "WARNING: " << observedFile << " gives no usable observed discharge for " << observedMissingSteps
                 << " steps of the run, the first on " << date
                 << " (no row of the step's date, the steps after its last row included, or a value below 0 other "
                    "than the missing value -9999, not finite or above 1e6): these steps keep their routed discharge "
                    "and are left out of the scores"
                 << "[end-entry]";
        }
        if (Flag == 1 && Rank == 0) {
            TellDebtsAndScores();
            TellAbstractionShortfalls();
        }
        // the fit blocks close the routed-discharge table of a run whose set-up was completed
        if (Flag == 1 && observedReader && Rank == 0 && routedWriter &&
            fitLinear.size() == static_cast<std::size_t>(kFitShifts)) {
            // The writer takes one raw pointer per shift. The size test above matters: after a
            // set-up that ended before the fit arrays were made, the loop would index empty
            // vectors.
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
            // For routedLink 7 the entries 7 and 6 are emptied; the bounds keep the access within
            // Links.
            if (Links && routedLink > 0 && routedLink < LinkCount) {
                // the writer's two link entries must not point into its arrays once it is gone
                Links[routedLink] = StatisticLink{};
                if (routedLink >= 1) Links[routedLink - 1] = StatisticLink{};
            }
            routedWriter.reset();
        }
        // Each description is released before the first one is destroyed, so that none is gone
        // while another is still releasing.
        for (std::size_t d = 1; d < descriptions.size(); ++d)
            if (descriptions[d]) descriptions[d]->DeleteModule();
        for (auto& d : descriptions) d.reset();
        descriptions.clear();
        flows = RoutingFlows{};
        observedRows.clear();
        observedColumn.clear();
        fitLinear.clear();
        fitLogarithmic.clear();
        // From here on the getters find empty arrays and return null.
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
        // The registry entry goes first, so that it does not point to freed memory.
        if (precOnLakesIndex > 0 && precOnLakesIndex < kRegistryFull) ReleaseGridEntry(precOnLakesIndex);
        // The bounds must be the ones the matrix was made with in RegisterPrecOnLakes.
        FreeMatrix(precOnLakes, 1, nrows, 1, ncols, nrows);
        precOnLakes = nullptr;
        precOnLakesIndex = 0;
    }
    // The base class comes last, after the steps above have used the log, the links and the grid
    // size. The qualified name calls its version and not this one again.
    modelobject::DeleteModule();
}
