// The abstractions and reservoirs of a routing description: their set-up from the description's
// text, their rule sections, the two maps through which reservoirs of different descriptions find
// one another, and their part of the routing step at the outlet.
#include <algorithm>
#include <new>

#include "framework/controlfile.h"
#include "framework/stringutil.h"
#include "routing/descriptiontext.h"
#include "routing/routingclass.h"
#include "routing/routingranges.h"
#include "setup/tracerini.h"

namespace {
// Exit codes for an AL or SP element without a readable code; text glued to the code is reported
// earlier, in ElementCode.
constexpr int kAbstractionCode = 44;
constexpr int kReservoirCode = 35;
}  // namespace

// Creates the reservoirs of the description, counts_.sp of them, all with the same settings and,
// under the lake model, the same grids. SetSpeicherParams and the loops over spObjects_ find only
// what was created here, so this has to run before them, and the counts, tracer data and code
// index have to be set before it.
void routingclass::BindReservoirs(const DescriptionSettings& s) {
    ReservoirSettings r;
    r.messages = msg;
    r.tracerCount = tracerCount_;
    r.tracerTable = tracerTable_;
    r.subbasinCode = code_;
    r.cellsize = s.cellsize;
    r.nodata = s.nodata;
    // The time step is in minutes, and the divisor 60.0 keeps fractions of an hour: 90 minutes
    // give 1.5.
    r.stepHours = s.integerTimestep / 60.0;
    r.codeIndex = codeIndex_;
    r.largestCode = largestCode_;
    r.rowExtents = RowExtents;
    r.subbasinCount = subbasinCount_;
    r.ncols = s.ncols;
    r.nrows = s.nrows;
    r.firstRow = s.firstRow;
    r.lastRow = s.lastRow;
    r.lakeModel = lakeModel_;
    r.inputDirectory = s.inputDirectory;
    r.outputDirectory = s.outputDirectory;
    r.dt = s.integerTimestep;
    r.stepDecay = s.stepDecay;

    LakeGrids g;
    if (lakeModel_) {
        auto grid = [&](int index) { return (*Registry)[index].Grid; };
        g.lakeCodes = grid(GetGridIndex("lake_codes"));
        // Index 0 means that no grid has this name; the ponding storage is then looked up under
        // its second name.
        int ponding = FindGridIndex("ponding_storage");
        if (!ponding) ponding = GetGridIndex("ponding_storage_top");
        g.ponding = grid(ponding);
        g.maxPonding = grid(GetGridIndex("max_ponding_storage"));
        g.zones = grid(GetGridIndex("zonegrid_soilmodel"));
        g.elevation = grid(GetGridIndex("[elevation_model]"));
        g.evaporation = grid(GetGridIndex(std::string("real_transpiration") + "0"));
        g.precOnLakes = grid(GetGridIndex("PrecOnLakes"));
        if (int i = FindGridIndex(std::string("q_down") + "ext")) g.downExchange = grid(i);
        // Tracers count from 1, so both lists get one entry more than there are tracers and entry
        // 0 stays null.
        g.tracerStacks.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
        g.tracerGrids.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
        for (int t = 1; t <= tracerCount_; ++t) {
            const std::size_t tt = static_cast<std::size_t>(t);
            // The registry is asked for each tracer, even where the settings bring a grid of their
            // own. Such a grid takes precedence and leaves the tracer's stack null: a
            // lakeTracerGrids of size 3 covers tracers 1 and 2, while tracer 3 still gets stack
            // and grid from the registry.
            const int i = GetGridIndex("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");
            if (s.lakeTracerGrids && tt < s.lakeTracerGrids->size()) {
                g.tracerGrids[tt] = (*s.lakeTracerGrids)[tt];
                continue;
            }
            g.tracerStacks[tt] = (*Registry)[i].Stack;
            g.tracerGrids[tt] = (*Registry)[i].Grid;
        }
    }
    for (int m = 1; m <= counts_.sp; ++m) {
        auto sp = std::make_unique<SP_class>();
        sp->SetModelParams(r);
        if (lakeModel_) sp->BindLakeGrids(g);
        // The plain pointer has to be taken before the move, which leaves sp empty. spObjects_
        // owns nothing; ownership goes to AddReservoir.
        spObjects_.push_back(sp.get());
        AddReservoir(std::move(sp));
    }
}

namespace {
// The code at the start of an element's text and the rest of the text behind it; a code with text
// glued to it is refused naming the element.
bool ElementCode(diagnostics_stream* ds, const teval::ValueRange& range, const std::string& place,
                 const std::string& text, int& code, std::string& rest) {
    bool glued = false;
    WholeNumberFault fault = WholeNumberFault::None;
    const std::size_t used = teval::routing::ElementCodeLength(text, code, &glued, &fault);
    teval::RangeCheck check(ds, place, errcode::ControlFile);
    // The word reported ends before the first "(" or "=", so "4x=3" is named as "4x" and the
    // values behind it stay out of the message.
    if (glued) {
        const std::string word = WordAt(text.c_str());
        check.NotWhole(range, word.substr(0, word.find_first_of("(=")), fault);
    }
    // False is left to the caller, whose message names the keyword and the description; code and
    // rest are then not to be used.
    if (used == 0) return false;
    check.Take(code, range);
    rest = text.substr(used);
    return true;
}
}  // namespace

// element counts through all entries of the description in the order OL, SUMTRIB, ZL, AL, SP.
// Taking off the first three counts gives the abstraction's number from 1: with 2 OL, 1 SUMTRIB
// and 1 ZL, element 5 is k = 1 and so alObjects_[0].
void routingclass::SetAblaufModus(int element, const std::string& text, int subIntervals, const ModelDate& start,
                                  const std::string& place) {
    const int k = element - counts_.ol - counts_.sumtrib - counts_.zl;
    int code = 0;
    std::string rest;
    if (!ElementCode(msg, teval::routing::RoutingModelRange().abstractionCode, place, text, code, rest))
        ThrowFatal(msg, "the code behind AL in routing description TG " + std::to_string(code_) + " cannot be read",
                   kAbstractionCode);
    subIntervals_ = subIntervals;
    // Concerns only descriptions without channels; once outletSum_ holds entries, further elements
    // leave the arrays as they are.
    if (ChannelCount() == 0 && outletSum_.empty()) SizeOutletArrays(subIntervals, "memory allocation error in SetAblaufModus()");
    alObjects_[static_cast<std::size_t>(k) - 1]->ReadDefinition(code, rest, static_cast<int>(start.year),
                                                               static_cast<int>(start.month), static_cast<int>(start.day),
                                                               static_cast<int>(start.hour), static_cast<int>(start.minute),
                                                               place);
}

void routingclass::SetSpeicherParams(int element, const std::string& text, int subIntervals,
                                     const std::string& place) {
    // Reservoirs come last in the element order, so the abstractions are taken off too: with 2 OL,
    // 1 SUMTRIB, 1 ZL and 2 AL, element 7 is k = 1.
    const int k = element - counts_.ol - counts_.sumtrib - counts_.zl - counts_.al;
    int code = 0;
    std::string rest;
    if (!ElementCode(msg, teval::routing::RoutingModelRange().reservoirCode, place, text, code, rest))
        ThrowFatal(msg, "the code behind SP in routing description TG " + std::to_string(code_) + " cannot be read",
                   kReservoirCode);
    if (ChannelCount() == 0 && outletSum_.empty()) {
        subIntervals_ = subIntervals;
        SizeOutletArrays(subIntervals, "memory allocation error in SetSpeicherParams()", "\n");
    }
    SP_class& r = *spObjects_[static_cast<std::size_t>(k) - 1];
    // The definition is read first because the lake set-up, the output header and the level all
    // work on the reservoir it describes. The level is set last, from the volume held by then.
    r.ReadDefinition(code, rest, place);
    r.InitLake();
    r.WriteOutputHeader();
    if (readgrids_ != 0) r.CollectLakeCells();
    r.SetLakeLevel(r.Volume());
}

void routingclass::ReadReservoirRules(ControlFileReader& file) {
    for (SP_class* r : spObjects_) r->ReadRules(file);
}

void routingclass::RegisterReservoirs(ReservoirMap& map) {
    for (SP_class* r : spObjects_) r->RegisterReservoir(map);
}

// Only the last reservoir of the description registers a flag; a description without reservoirs
// adds nothing.
void routingclass::RegisterConnectionFlag(ConnectionFlagMap& map) {
    if (!spObjects_.empty()) spObjects_.back()->RegisterConnectionFlag(map);
}

// Gives every reservoir an outflow before the first step, with its connection target resolved
// before the outflow is computed. The result is limited to what empties the reservoir in one step:
// 9000 m3 and a step of 60 minutes allow at most 9000 / 60 / 60 = 2.5 m3/s.
void routingclass::InitReservoirOutflows(const ModelDate& start) {
    for (SP_class* sp : spObjects_) {
        SP_class& r = *sp;
        r.ResolveConnectionTarget();
        double Q = r.ComputeOutflow(nullptr, nullptr, static_cast<int>(start.year), static_cast<int>(start.month), 0,
                                    dt_, dt_ / 60, static_cast<int>(start.day), static_cast<int>(start.hour),
                                    static_cast<int>(start.minute));
        // the first step cannot release more than is stored
        if (r.Volume() < Q * dt_ * 60) Q = r.Volume() / 60 / dt_;
        r.SetOutflow(Q);
    }
}

void routingclass::ReadAbstractionRules(ControlFileReader& file) {
    for (AL_class* a : alObjects_) a->ReadRules(file);
}

// Appends to the list, so that calls for several descriptions gather all their reservoirs. The
// pointers stay owned by the description and must not outlive it.
void routingclass::CollectReservoirs(std::vector<SP_class*>& list) const {
    list.insert(list.end(), spObjects_.begin(), spObjects_.end());
}
