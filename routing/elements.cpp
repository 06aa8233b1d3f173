// The abstractions and reservoirs of a routing description: their set-up from the description's
// text, their rule sections, the two maps through which reservoirs of different descriptions find
// one another, and their part of the routing step at the outlet.
#include <algorithm>
#include <new>

#include "framework/controlfile.h"
#include "framework/stringutil.h"
#include "routing/routingclass.h"
#include "setup/tracerini.h"

namespace {
constexpr int kAbstractionCode = 44;
constexpr int kReservoirCode = 35;
}  // namespace

void routingclass::BindReservoirs(const DescriptionSettings& s) {
    const std::size_t n = static_cast<std::size_t>(counts_.sp) + 1;
    reservoirCodes_.assign(n, 0);
    reservoirs_.resize(n);
    ReservoirSettings r;
    r.messages = msg;
    r.tracerCount = tracerCount_;
    r.tracerTable = tracerTable_;
    r.subbasinCode = code_;
    r.cellsize = s.cellsize;
    r.nodata = s.nodata;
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
        int ponding = FindGridIndex("ponding_storage");
        if (!ponding) ponding = GetGridIndex("ponding_storage_top");
        g.ponding = grid(ponding);
        g.maxPonding = grid(GetGridIndex("max_ponding_storage"));
        g.zones = grid(GetGridIndex("zonegrid_soilmodel"));
        g.elevation = grid(GetGridIndex("[elevation_model]"));
        g.evaporation = grid(GetGridIndex(std::string("real_transpiration") + "0"));
        g.precOnLakes = grid(GetGridIndex("PrecOnLakes"));
        if (int i = FindGridIndex(std::string("q_down") + "ext")) g.downExchange = grid(i);
        if (int i = FindGridIndex("baseflow")) g.baseflow = grid(i);
        g.tracerStacks.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
        g.tracerGrids.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
        for (int t = 1; t <= tracerCount_; ++t) {
            const int i = GetGridIndex("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");
            g.tracerStacks[static_cast<std::size_t>(t)] = (*Registry)[i].Stack;
            g.tracerGrids[static_cast<std::size_t>(t)] = (*Registry)[i].Grid;
        }
    }
    for (std::size_t m = 1; m < n; ++m) {
        reservoirs_[m] = std::make_unique<SP_class>();
        reservoirs_[m]->SetModelParams(r);
        if (lakeModel_) reservoirs_[m]->BindLakeGrids(g);
    }
}

namespace {
// The code at the start of an element's text and the rest of the text behind it.
bool ElementCode(const std::string& text, int& code, std::string& rest) {
    const std::size_t used = LeadingInteger(text.c_str(), code);
    if (used == 0) return false;
    rest = text.substr(used);
    return true;
}
}  // namespace

void routingclass::SetAblaufModus(int element, const std::string& text, int subIntervals, const ModelDate& start) {
    const int k = element - counts_.ol - counts_.sumtrib - counts_.zl;
    int code = 0;
    std::string rest;
    if (!ElementCode(text, code, rest))
        ThrowFatal(msg, "the code behind AL in routing description TG " + std::to_string(code_) + " cannot be read",
                   kAbstractionCode);
    abstractionCodes_[static_cast<std::size_t>(k)] = code;
    subIntervals_ = subIntervals;
    if (ChannelCount() == 0 && outletSum_.empty()) {
        try {
            outletSum_.assign(static_cast<std::size_t>(tracerCount_) + 1,
                              std::vector<double>(static_cast<std::size_t>(subIntervals) + 1, 0.0));
        } catch (const std::bad_alloc&) {
            ThrowFatal(msg, "memory allocation error in SetAblaufModus()", errcode::MatrixAllocation);
        }
    }
    abstractions_[static_cast<std::size_t>(k)]->ReadDefinition(code, rest, static_cast<int>(start.year),
                                                               static_cast<int>(start.month), static_cast<int>(start.day),
                                                               static_cast<int>(start.hour), static_cast<int>(start.minute));
}

void routingclass::SetSpeicherParams(int element, const std::string& text, int subIntervals) {
    const int k = element - counts_.ol - counts_.sumtrib - counts_.zl - counts_.al;
    int code = 0;
    std::string rest;
    if (!ElementCode(text, code, rest))
        ThrowFatal(msg, "the code behind SP in routing description TG " + std::to_string(code_) + " cannot be read",
                   kReservoirCode);
    if (ChannelCount() == 0 && outletSum_.empty()) {
        subIntervals_ = subIntervals;
        try {
            outletSum_.assign(static_cast<std::size_t>(tracerCount_) + 1,
                              std::vector<double>(static_cast<std::size_t>(subIntervals) + 1, 0.0));
        } catch (const std::bad_alloc&) {
            ThrowFatal(msg, "memory allocation error in SetSpeicherParams()\n", errcode::MatrixAllocation);
        }
    }
    reservoirCodes_[static_cast<std::size_t>(k)] = code;
    SP_class& r = *reservoirs_[static_cast<std::size_t>(k)];
    r.ReadDefinition(code, rest);
    r.InitLake();
    r.WriteOutputHeader();
    if (readgrids_ != 0) r.CollectLakeCells();
    r.SetLakeLevel(r.Volume());
}

void routingclass::ReadReservoirRules(ControlFileReader& file) {
    for (std::size_t m = 1; m < reservoirs_.size(); ++m) reservoirs_[m]->ReadRules(file);
}

void routingclass::RegisterReservoirs(ReservoirMap& map) {
    for (std::size_t m = 1; m < reservoirs_.size(); ++m) reservoirs_[m]->RegisterReservoir(map);
}

void routingclass::RegisterConnectionFlag(ConnectionFlagMap& map) {
    if (reservoirs_.size() > 1) reservoirs_.back()->RegisterConnectionFlag(map);
}

void routingclass::InitReservoirOutflows(const ModelDate& start) {
    for (std::size_t m = 1; m < reservoirs_.size(); ++m) {
        SP_class& r = *reservoirs_[m];
        r.ResolveConnectionTarget();
        double Q = r.ComputeOutflow(nullptr, nullptr, 0, static_cast<int>(start.year), static_cast<int>(start.month), 0,
                                    dt_, dt_ / 60, static_cast<int>(start.day), static_cast<int>(start.hour),
                                    static_cast<int>(start.minute));
        // the first step cannot release more than is stored
        if (r.Volume() < Q * dt_ * 60) Q = r.Volume() / 60 / dt_;
        r.SetOutflow(Q);
    }
}

void routingclass::ReadAbstractionRules(ControlFileReader& file) {
    for (std::size_t l = 1; l < abstractions_.size(); ++l) abstractions_[l]->ReadRules(file);
}

void routingclass::CollectReservoirs(std::vector<SP_class*>& list) const {
    for (std::size_t m = 1; m < reservoirs_.size(); ++m) list.push_back(reservoirs_[m].get());
}

void routingclass::FlushBuffers() {
    for (std::size_t l = 1; l < abstractions_.size(); ++l) abstractions_[l]->FlushOutput(1);
    for (std::size_t m = 1; m < reservoirs_.size(); ++m) reservoirs_[m]->FlushOutput(1);
}

void routingclass::RouteElements(int year, int month, int day, int hour, int minute, bool irrigationTable) {
    abstractionSum_ = 0;
    if (!flows_) return;
    std::vector<std::vector<double>>& routed = flows_->routedFlow;
    std::vector<std::vector<std::vector<double>>>& sub = flows_->subIntervalFlow;
    const std::size_t T = static_cast<std::size_t>(tracerCount_) + 1;
    const int own = FlowIndexOf(code_);
    if (own < 1) return;
    const std::size_t g = static_cast<std::size_t>(own);
    const double area = basinArea_ / areaFactor_;
    const bool dated = month >= 1;
    const bool irrigation = irrigationTable && dated && maxirrigFromReservoirs_;
    const int AL = counts_.al, SP = counts_.sp;
    SP_class* last = SP > 0 ? reservoirs_[static_cast<std::size_t>(SP)].get() : nullptr;

    // an internal abstraction's slot n + code carries its discharge [m3/s]; the inflow it feeds
    // turns it into a depth over its channel
    auto feedSlot = [&](int abstractionCode, double discharge) {
        const std::size_t c = static_cast<std::size_t>(subbasinCount_ + abstractionCode);
        if (abstractionCode < 1 || c >= routed[0].size()) return;
        for (int k = 1; k <= subIntervals_; ++k) {
            const std::size_t K = static_cast<std::size_t>(k);
            if (c >= sub[0][K].size()) break;
            sub[0][K][c] = discharge;
            for (std::size_t t = 1; t < T; ++t) sub[t][K][c] = routed[t][g];
        }
        routed[0][c] = discharge;
    };

    if (AL > 0) {
        const double Rirr = irrigation ? dt_ * 60 * MmToDischarge(maxirrigFromReservoirs_[0][g], area, dt_) : 0.0;
        availableWater_ = last ? DischargeToMm((last->Volume() - Rirr) / dt_ / 60, area, dt_) : routed[0][g];
        for (int l = 1; l <= AL; ++l) {
            AL_class& al = *abstractions_[static_cast<std::size_t>(l)];
            if (al.Mode() == kAbstractionFromReservoir) continue;
            const double A = al.ComputeAbstraction(routed, abstractionSum_, availableWater_, year, month, day, hour);
            abstractionValues_[0] = MmToDischarge(A, area, dt_);
            for (std::size_t t = 1; t < T; ++t)
                abstractionValues_[t] = last ? last->Concentration(static_cast<int>(t)) : routed[t][g];
            if (dated) al.BufferOutputRow(year, month, day, hour, minute, abstractionValues_);
            if (!last) {
                routed[0][g] -= A;
                for (int k = 1; k <= subIntervals_; ++k) sub[0][static_cast<std::size_t>(k)][g] -= A;
            }
            if (al.Mode() == kAbstractionIntern || al.Mode() == kAbstractionInternWithRule)
                feedSlot(abstractionCodes_[static_cast<std::size_t>(l)], abstractionValues_[0]);
        }
    }

    for (int m = 1; m <= SP; ++m) {
        SP_class& r = *reservoirs_[static_cast<std::size_t>(m)];
        const bool isLast = m == SP;
        const double I =
            isLast && irrigation ? dt_ * 60 * MmToDischarge(maxirrigFromReservoirs_[0][g], area, dt_) : 0.0;
        const double B = isLast && dated ? dt_ * 60 * MmToDischarge(abstractionSum_, area, dt_) : 0.0;
        abstractionValues_[0] = MmToDischarge(routed[0][g], area, dt_);
        r.WaterBalance(&flows_->channelStorage, routed, abstractionValues_, &abstractions_, AL, dt_, I, B, year, month,
                       day, hour, minute);
        for (int l = 1; l <= AL; ++l) {
            AL_class& al = *abstractions_[static_cast<std::size_t>(l)];
            if (al.Mode() != kAbstractionFromReservoir) continue;
            abstractionValues_[0] = al.Rate();
            for (std::size_t t = 1; t < T; ++t) abstractionValues_[t] = r.Concentration(static_cast<int>(t));
            feedSlot(abstractionCodes_[static_cast<std::size_t>(l)], al.Rate());
            if (year > 0) al.BufferOutputRow(year, month, day, hour, minute, abstractionValues_);
        }
        routed[0][g] = DischargeToMm(r.Outflow(), area, dt_);
        for (std::size_t t = 1; t < T; ++t) routed[t][g] = r.Concentration(static_cast<int>(t));
        for (int k = 1; k <= subIntervals_; ++k)
            for (std::size_t t = 0; t < T; ++t) sub[t][static_cast<std::size_t>(k)][g] = routed[t][g];
        if (dated) {
            if (isLast && maxirrigFromReservoirs_) {
                maxirrigFromReservoirs_[0][g] = DischargeToMm(r.Volume() / 60 / dt_, area, dt_);
                for (std::size_t t = 1; t < T; ++t) maxirrigFromReservoirs_[t][g] = r.Concentration(static_cast<int>(t));
            }
            r.BufferOutputRow(year, month, day, hour, minute);
        }
    }
}
