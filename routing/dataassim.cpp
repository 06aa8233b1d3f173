#include "routing/dataassim.h"

#include <stdexcept>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "routing/dataassimgrid.h"
#include "routing/dataassimreservoir.h"
#include "routing/ranges.h"

namespace da = teval::dataassim;

const CountedList& teval::routing::DataAssimilationRulesList() {
    // a rule's first line begins with its kind (the reader skips a kind it does not know, or indented)
    static const CountedList list{
        "rule", "rules", [](const std::string& line, const std::string&) {
            const std::size_t a = line.find_first_not_of(" \t");
            for (const std::string kind : {"grid", "reservoir"})
                if (a != std::string::npos && line.compare(a, kind.size(), kind) == 0) {
                    const std::size_t e = a + kind.size();
                    if (e == line.size() || line[e] == ' ' || line[e] == '\t' || line[e] == '{') return true;
                }
            return false;
        }};
    return list;
}

data_assimilation::data_assimilation(const SubModelSettings& settings, int& status, const ModelDate& start,
                                     const std::vector<SP_class*>& reservoirs, const int64_t* lakeCellCounts,
                                     bool routingOnly)
    : teilmodellklasse(WithoutZoneRanking(settings), "data_assimilation", 1, false),
      reservoirs_(reservoirs),
      lakeCellCounts_(lakeCellCounts) {
    // the routing-only run mode switches the model off
    this->routingOnly = settings.RoutingOnly || routingOnly;
    GuardedConstruction(
        status, settings, "data_assimilation", errcode::Memory, "the data assimilation",
        [&] {
            if (!BeginConstruction(std::string("file dataassim, compiled at ") + __DATE__ + ", " + __TIME__)) return;
            ClosingControlFileOnFailure([&] { ReadSection(start); });
        },
        false);
}

data_assimilation::~data_assimilation() = default;

void data_assimilation::ReadSection(const ModelDate& start) {
    // the section again from its head: method and time step read again, then the rule count
    FindSection(SectionName, 1);
    const da::DataAssimilationRanges& R = da::DataAssimilationRange();
    int methodAgain = 0;
    double stepAgain = 0;
    ReadValue(methodAgain, R.method);
    ReadValue(stepAgain, R.timeStep);
    ReadValue(ruleCount_, R.rules);
    for (int n = 1; n <= ruleCount_; ++n) {
        const std::string text = ReadRuleText(n);
        if (text.rfind("grid", 0) == 0) {
            rules_.push_back(std::make_unique<data_assimilation_grid_entity>(*this, text, start));
        } else if (text.rfind("reservoir", 0) == 0) {
            if (pondingIndex_ == 0) {
                // the ponding of the lake cells as the channel routing takes it
                pondingIndex_ = FindGridIndex("ponding_storage");
                if (!pondingIndex_) pondingIndex_ = FindGridIndex("ponding_storage_top");
                if (!pondingIndex_) pondingIndex_ = GetGridIndex("ponding_storage");
                lakeCodesIndex_ = GetGridIndex("lake_codes");
            }
            // the channel routing and its reservoirs live on process 0
            if (Rank == 0) rules_.push_back(std::make_unique<data_assimilation_reservoir_entity>(*this, text, start));
        }
        // any other rule text counts as a rule and is skipped
    }
    WarnEntriesPastCount(teval::routing::DataAssimilationRulesList(), ruleCount_);
    CloseControlFile();
}

std::string data_assimilation::ReadRuleText(int n) {
    auto ended = [&] {
        da::Fail(msg,
                 "the section [data_assimilation] ends before all rules were read: " + std::to_string(ruleCount_) +
                     " rules expected, " + std::to_string(n - 1) + " found" + da::kRule,
                 errcode::NonCodeException);
    };
    std::string text;
    if (!ReadControlLine(text)) ended();
    rulePlace_ = ControlPlace();
    // the first line counts as depth 1 whatever it holds; a later line with "{" adds one, with "}"
    // takes one (both on one line leave the depth); at least one more line is always read
    int depth = 1;
    std::string line;
    do {
        if (!ReadControlLine(line)) ended();
        text += "\n" + line;
        if (line.find('{') != std::string::npos) ++depth;
        if (line.find('}') != std::string::npos) --depth;
    } while (!(depth <= 0 && text.find('}') != std::string::npos));
    return text;
}

bool data_assimilation::DoAssimilation(int minute, int hour, int day, int month, int year) {
    if (method == 0) return false;
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    for (auto& r : rules_)
        if (r->Kind() == "grid") r->Assimilate(minute, hour, day, month, year);
    int levelSet = 0;
    if (Rank == 0)
        for (auto& r : rules_)
            if (r->Kind() == "reservoir" && r->Assimilate(minute, hour, day, month, year)) levelSet = 1;
    // the levels set on process 0 reach the lake cells of the other processes
    if (pondingIndex_ >= 1 && lakeCodesIndex_ >= 1 && lakeCellCounts_) {
        MPIScatterRegionCells(pondingIndex_, lakeCodesIndex_, lakeCellCounts_);
        if (ProcessCount > 1) teval::parallel::BroadcastInts(&levelSet, 1);
    }
    return levelSet != 0;
}

void data_assimilation::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                             StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
    if (status != 0) throw ModelError(status);
}

void data_assimilation::ReleaseTracerStatistics() {
    if (method != 0) teilmodellklasse::ReleaseTracerStatistics();
}

void data_assimilation::DeleteModule() {
    if (method > 0) rules_.clear();
    teilmodellklasse::DeleteModule();
}
