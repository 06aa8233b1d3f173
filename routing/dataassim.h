#pragma once
// Data assimilation, the optional section "[data_assimilation]": observations replace stored model
// states at the dates of list files. A grid rule reads a grid file into a registered state grid (and
// can split a total snow storage onto the liquid and solid storages, on and off glacier); a reservoir
// rule sets the level of a lake, with the volume of its level-volume table and the ponding water of
// its cells. Runs once per step after the time-dependent grids, before the vertical processes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "routing/dataassimentity.h"
#include "submodel/teilmod.h"

class SP_class;

class data_assimilation : public teilmodellklasse {
public:
    // status: 0, or the code of the failure. reservoirs are those of every routing description (empty
    // without channel routing), lakeCellCounts the lake cells of every process (null without lakes).
    data_assimilation(const SubModelSettings& settings, int& status, const ModelDate& start,
                      const std::vector<SP_class*>& reservoirs, const int64_t* lakeCellCounts, bool routingOnly);
    ~data_assimilation() override;

    // True on every process when a rule set a lake's level: the routing then hands the lake cells'
    // concentrations that process 0 set to the processes owning the cells.
    bool DoAssimilation(int minute, int hour, int day, int month, int year);
    void FlushBuffers() {}
    // The base's tracer set-up and release while the model is on; a failure code is thrown.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();
    void DeleteModule() override;

    int RuleCount() const { return ruleCount_; }
    const std::vector<std::unique_ptr<data_assimilation_entity>>& Rules() const { return rules_; }
    int PondingIndex() const { return pondingIndex_; }
    int LakeCodesIndex() const { return lakeCodesIndex_; }

    // ---- what the rules take from their owner ---------------------------------------------
    diagnostics_stream* Messages() const { return msg; }
    double MinToIntEnd() const { return min_to_int_end; }
    int OwnRank() const { return Rank; }
    double** Regions() const { return MPIRegions; }
    double** Zones() const { return ZoneGrid(); }
    const std::vector<SP_class*>& Reservoirs() const { return reservoirs_; }
    bool SpinUp() const { return SpinUpSwitch != 0; }
    // Where the rule being read begins ("control file, section [data_assimilation], line 879 of example.ctl").
    const std::string& RulePlace() const { return rulePlace_; }

private:
    void ReadSection(const ModelDate& start);
    // The text of rule number n: its first line and the lines up to the one that closes it.
    std::string ReadRuleText(int n);

    int ruleCount_ = 0;
    std::vector<std::unique_ptr<data_assimilation_entity>> rules_;
    int pondingIndex_ = 0, lakeCodesIndex_ = 0;
    std::vector<SP_class*> reservoirs_;
    const int64_t* lakeCellCounts_ = nullptr;
    std::string rulePlace_ = "control file, section [data_assimilation]";
};
