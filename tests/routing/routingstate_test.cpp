// The routing's block of the state file: a run split at several steps continues the channels,
// inflows, river records, lakes and their histories bit for bit; the block's layout read back by a
// parser of its own; older blocks; blocks that do not fit the control file (64, 71); the write (15).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "routing/abflussmodell.h"
#include "submodel/stateblock.h"
#include "tests/routing/routing_fixture.h"

using routingtest::Basin;
using routingtest::CodeOf;
using routingtest::kLowBank;

namespace {

ModelDate Hour(int h) { return ModelDate{0, h % 24, 1 + h / 24, 1, 2020}; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

constexpr int kSteps = 48;
constexpr int kTracers = 2;

// The fixture's basin with a fourth subbasin 40 on rows 1-2 of column 4, two lakes and two tracers:
//   TG 20: OL 10 (flood plain), an abstraction fed by its lake (mode 8) into inflow 2, lake 1 on
//          column 2 with a running average of 6 h;
//   TG 30: SUMTRIB 20&40, inflow 1 from a file with two tracers, inflow 2, lake 2 on column 3.
// Upstream: TG 20 takes back, as inflow 3, what an abstraction at the outlet of TG 30 (from lake 2)
// gives, a step late, since TG 20 is routed first.
struct StateBasin {
    Basin b;
    std::vector<RiverExchangeRecord> river = std::vector<RiverExchangeRecord>(5);
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(kTracers + 1, std::vector<double>(5, 0.0));
    std::vector<double*> rows;

    explicit StateBasin(bool upstream = false) {
        b.zoneIndex.assign(41, 0);
        b.zoneIndex[10] = 1;
        b.zoneIndex[20] = 2;
        b.zoneIndex[30] = 3;
        b.zoneIndex[40] = 4;
        b.zoneRecords.assign(5, ZoneRecord{});
        b.zoneRecords[0].rel = 12;
        const double fractions[] = {0, 0.25, 0.25, 4.0 / 12, 2.0 / 12};
        const int codes[] = {0, 10, 20, 30, 40};
        const int cells[] = {0, 3, 3, 4, 2};
        for (int j = 1; j <= 4; ++j) {
            ZoneRecord& r = b.zoneRecords[static_cast<std::size_t>(j)];
            r.zonenwert = codes[j];
            r.rel = fractions[j];
            r.RelCellSum = cells[j];
        }
        testsupport::SetBasinSettings(b.s, b.cs.ds.get(), &b.registry, b.zoneIndex.data(), b.zoneRecords.data(), 4,
                                      b.extents.data(), Basin::rows, Basin::cols, 1000);
        b.s.LargestZoneCode = 40;
        b.s.MessageInterval = 0;
        b.s.Links = b.links.Entries();
        b.s.LinkCount = b.links.Count();
        b.s.End = ModelDate{0, 23, 31, 12, 2020};
        b.s.OutputDirectory = b.dir.path() + "/output/";
        b.SetTracers(kTracers);
        for (int t = 1; t <= kTracers; ++t) b.tracers[static_cast<std::size_t>(t)].path = b.dir.path() + "/output/";
        for (const char* name : {"zones", "zonegrid_soilmodel"}) {
            double** z = b.grids.count(name) ? b.grids[name]->get() : b.Add(name, 30);
            for (int r = 1; r <= Basin::rows; ++r) {
                z[r][1] = 10;
                z[r][2] = 20;
                z[r][3] = 30;
                z[r][4] = r <= 2 ? 40 : 30;
            }
        }
        double** lakes = b.Add("lake_codes", -9999);
        lakes[1][2] = lakes[2][2] = 1;
        lakes[1][3] = lakes[2][3] = 2;
        b.Add("[elevation_model]", 400);
        b.Add("max_ponding_storage", 2000);
        b.Add("ponding_storage", 0);
        b.Add("real_transpiration0", 0);
        b.Add("precipitation", 0);
        b.Add("concstor_tracer_1_unsatzon_model", 0.3);
        b.Add("concstor_tracer_2_unsatzon_model", 0.1);
        b.lake = "[lake_model]\n1 lakes on\n0 evaporation\n0 snow\n0 groundwater\n0 readgrids\n";
        const std::string channel = routingtest::kChannel;
        b.routing = std::string(
                        "[routing_model]\n1       method\n60      time step\n1 5000 30 3\nqrouted.zon 2001\n"
                        "none.dat\n0       descriptors\n0       offset\n"
                        "TG 20 (area = 6, factor = 1)\nOL 10 (") +
                    kLowBank +
                    ")\nAL 2 = intern_with_rule_from_reservoir\n"
                    "SP 1 file = lake1.txt V0 = 1.5e6 UseRunningAvg = 6 C0 = 0.5 0.25 0 0 0 0 0 0 0\n"
                    "TG 30 (area = 12, factor = 1)\nSUMTRIB 20&40 (" +
                    kLowBank + ")\nZL 1 inflow = extern inflow.dat 3 5 (" + channel + ")\nZL 2 inflow = intern (" +
                    channel +
                    ")\nSP 2 file = lake2.txt V0 = 8e5 C0 = 0 0 0 0 0 0 0 0 0\nend of the descriptions\n"
                    "[abstraction_rule_reservoir_1]\n3\n0 0\n1e6 0.2\n3e6 2\n\n"
                    "[abstraction_rule_abstraction_2]\n2\n0 0\n2e6 0.3\n\n"
                    "[abstraction_rule_reservoir_2]\n2\n0 0\n2e6 1.5\n";
        if (upstream) {
            b.Replace("AL 2 = intern_with_rule_from_reservoir\n", "AL 2 = intern_with_rule_from_reservoir\nZL 3 back = intern (" +
                                                                      channel + ") (from TG 30)\n");
            b.Replace("SP 2 file = lake2.txt", "AL 3 = intern 0 0.5 0.2 m3/s (to TG 20)\nSP 2 file = lake2.txt");
        }
        std::string inflow = "inflow\nYY MM DD HH Q C1 C2\n";
        for (int h = 0; h < kSteps + 2; ++h) {
            const ModelDate d = Hour(h);
            char line[128];
            std::snprintf(line, sizeof line, "%ld %ld %ld %ld %.6f %.3f %.3f\n", static_cast<long>(d.year),
                          static_cast<long>(d.month), static_cast<long>(d.day), static_cast<long>(d.hour),
                          1.5 + std::sin(h * 0.4), 0.2 + 0.01 * h, 3.0 - 0.02 * h);
            inflow += line;
        }
        b.dir.write("inflow.dat", inflow);
        for (auto& r : q) rows.push_back(r.data());
    }
    std::string StateFile() const { return b.dir.path() + "/state.ftz"; }
    void SetRunoff(int h) {
        for (int i = 1; i <= 4; ++i) {
            // from 0.002 to 0.3 mm: over the table rows whose delays differ
            const double x = 1 + std::sin(h * 0.3 + i);
            q[0][static_cast<std::size_t>(i)] = 0.002 + 0.075 * x * x;
            for (int t = 1; t <= kTracers; ++t) q[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = 0.1 * t + 0.05 * i + 0.01 * h;
        }
        // the soils take all the river water the step before left them: a receding reach owes
        for (std::size_t g : {1, 2, 4}) river[g].infiltrationSubstep = river[g].flowm3s;
    }
    // The model set up as the driver does it for a run from step from on, up to its state file.
    std::unique_ptr<abflussmodellklasse> SetUp(int from, bool withRiver = true) {
        b.start = Hour(from);
        // the set-up's own start of the channels differs from the state of a split
        for (auto& t : q) std::fill(t.begin(), t.end(), 0.5);
        auto m = b.MakeOk();
        m->SetRunoffInput(rows.data());
        m->InitLakes();
        m->InitRouting();
        if (withRiver) m->SetRiverflowTable(river.data());
        return m;
    }
    // And reading the state file when read.
    std::unique_ptr<abflussmodellklasse> Start(int from, bool read) {
        auto m = SetUp(from);
        m->ReadStorageFile(StateFile(), read ? 1 : 0);
        m->SetFlag(1);
        return m;
    }
};

// What the state block carries: translation positions, every sub-channel's storages, the river
// records, each lake's state, level and history.
std::vector<double> State(const abflussmodellklasse& m, const std::vector<RiverExchangeRecord>& river) {
    std::vector<double> s;
    for (int d = 1; d <= m.DescriptionCount(); ++d) {
        const routingclass& r = *m.Description(d);
        for (int c = 1; c <= r.ChannelCount(); ++c) {
            const auto& t = r.GetChannel(c).table;
            s.insert(s.end(), t.qvzuq.begin(), t.qvzuq.end());
            s.insert(s.end(), t.lastPosition.begin(), t.lastPosition.end());
            for (const auto* v : {&t.Qaus, &t.QausFlood})
                for (const auto& e : *v) s.insert(s.end(), e.begin(), e.end());
            for (const auto* v : {&t.concMain, &t.concFlood})
                for (const auto& e : *v)
                    for (const auto& k : e) s.insert(s.end(), k.begin(), k.end());
        }
    }
    for (const auto& t : m.Flows().channelStorage)
        for (const auto& g : t) s.insert(s.end(), g.begin(), g.end());
    const std::vector<double>& owed = m.Flows().debt;
    s.insert(s.end(), owed.begin(), owed.end());
    for (int c : m.InflowsFedLate())
        for (const auto& t : m.Flows().routedFlow) s.push_back(t[owed.size() - 1 + static_cast<std::size_t>(c)]);
    for (const RiverExchangeRecord& r : river) {
        s.insert(s.end(), r.flow_mm, r.flow_mm + 10);
        s.push_back(r.flowm3s);
        s.push_back(r.speed);
    }
    std::vector<SP_class*> lakes;
    m.CollectReservoirs(lakes);
    for (const SP_class* r : lakes) {
        s.push_back(r->Volume());
        for (int t = 1; t <= kTracers; ++t) s.push_back(r->Concentration(t));
        s.push_back(r->Level());
        // without a running average the history is the step's own volume only
        if (r->UseRunningAvg() > 0) s.insert(s.end(), r->VolumeHistory().begin(), r->VolumeHistory().end());
    }
    return s;
}

// What a step leaves: every flow, the outflows of the lakes and what the block carries.
std::vector<double> Snapshot(const abflussmodellklasse& m, const std::vector<RiverExchangeRecord>& river) {
    std::vector<double> s;
    for (const auto& t : m.Flows().routedFlow) s.insert(s.end(), t.begin(), t.end());
    std::vector<SP_class*> lakes;
    m.CollectReservoirs(lakes);
    for (const SP_class* r : lakes) s.push_back(r->Outflow());
    const std::vector<double> state = State(m, river);
    s.insert(s.end(), state.begin(), state.end());
    return s;
}

// Runs steps from..to-1 and returns the snapshot after each.
std::vector<std::vector<double>> Steps(StateBasin& sb, abflussmodellklasse& m, int from, int to) {
    std::vector<std::vector<double>> out;
    for (int h = from; h < to; ++h) {
        sb.SetRunoff(h);
        m.RoutingStep(Hour(h));
        out.push_back(Snapshot(m, sb.river));
    }
    return out;
}

const char* kTables[] = {"output/lake1.txt", "output/lake2.txt", "output/qrouted.zon", "output/chlrouti.sta",
                         "output/trirouti.sta"};

}  // namespace

namespace {
// The basin run whole and split at several steps: from each split on the second half equals it.
void SplitRunsContinue(bool upstream) {
    StateBasin whole(upstream);
    std::vector<std::vector<double>> continuous, states;
    std::vector<char> debts;
    std::vector<double> onWay;  // what is on its way to inflow 3 after each step, m3/s
    {
        auto m = whole.Start(0, false);
        ASSERT_EQ(m->InflowsFedLate(), upstream ? std::vector<int>{3} : std::vector<int>{});
        for (int h = 0; h < kSteps; ++h) {
            whole.SetRunoff(h);
            m->RoutingStep(Hour(h));
            continuous.push_back(Snapshot(*m, whole.river));
            states.push_back(State(*m, whole.river));
            const std::vector<double>& owed = m->Flows().debt;
            debts.push_back(std::any_of(owed.begin(), owed.end(), [](double v) { return v > 0; }));
            if (upstream) onWay.push_back(m->Flows().routedFlow[0][4 + 3]);
        }
        m->FlushBuffers();
        m->DeleteModule();
    }
    // the lakes run over, the abstraction feeds the inflow, the flood plain carries water, receding
    // reaches owe what the soils took
    ASSERT_NE(continuous[0], continuous[kSteps - 1]);
    std::vector<int> splits{1, 24, 47};
    std::vector<int> owing;
    for (int h = 1; h < kSteps; ++h)
        if (debts[static_cast<std::size_t>(h - 1)]) owing.push_back(h);
    ASSERT_FALSE(owing.empty()) << "no step ends with a debt";
    splits.push_back(owing[owing.size() / 2]);
    for (int split : splits) {
        SCOPED_TRACE("split at step " + std::to_string(split));
        if (upstream) ASSERT_GT(onWay[static_cast<std::size_t>(split - 1)], 0) << "nothing on its way at the split";
        StateBasin parts(upstream);
        {
            auto first = parts.Start(0, false);
            Steps(parts, *first, 0, split);
            first->FlushBuffers();
            first->DeleteModule();
        }
        ASSERT_TRUE(testsupport::FileExists(parts.StateFile()));
        // the result tables of the first half, before the second half begins its own
        std::vector<std::string> firstTables;
        for (const char* t : kTables) firstTables.push_back(parts.b.File(t));
        auto second = parts.Start(split, true);
        // the state read is the one the continuous run had at the split
        EXPECT_EQ(State(*second, parts.river), states[static_cast<std::size_t>(split - 1)]);
        const auto rest = Steps(parts, *second, split, kSteps);
        for (int h = split; h < kSteps; ++h)
            EXPECT_EQ(rest[static_cast<std::size_t>(h - split)], continuous[static_cast<std::size_t>(h)])
                << "step " << h;
        second->FlushBuffers();
        second->DeleteModule();
        // the rows of the second half are those of the continuous run from the split on
        for (std::size_t t = 0; t < std::size(kTables); ++t) {
            SCOPED_TRACE(kTables[t]);
            const auto all = Lines(whole.b.File(kTables[t]));
            const auto half = Lines(parts.b.File(kTables[t]));
            const std::size_t n = static_cast<std::size_t>(kSteps - split);
            ASSERT_GE(all.size(), n);
            ASSERT_GE(half.size(), n);
            EXPECT_EQ(std::vector<std::string>(half.end() - static_cast<std::ptrdiff_t>(n), half.end()),
                      std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(n), all.end()));
        }
    }
}
}  // namespace

TEST(RoutingState, SplitRunsContinueBitForBit) {
    for (bool upstream : {false, true}) {
        SCOPED_TRACE(upstream ? "an inflow fed late" : "inflows fed in the step");
        SplitRunsContinue(upstream);
    }
}

TEST(RoutingState, WaterOnItsWayArrivesWithTheConcentrationsItLeftWith) {
    // what the abstraction at TG 30 gives in a step, inflow 3 of TG 20 (channel 2) routes in the next
    StateBasin sb(true);
    auto m = sb.Start(0, false);
    const std::size_t slot = 4 + 3;
    for (int h = 0; h < 6; ++h) {
        sb.SetRunoff(h);
        std::vector<double> left;
        for (const auto& t : m->Flows().routedFlow) left.push_back(t[slot]);
        m->RoutingStep(Hour(h));
        if (h == 0) continue;  // the first step takes what the set-up left there: nothing
        SCOPED_TRACE("step " + std::to_string(h));
        const routingclass::ChannelBalance& b = m->Description(1)->StepBalance(2);
        ASSERT_GT(left[0], 0);
        EXPECT_DOUBLE_EQ(b.inflow[0], m->Description(1)->DischargeToMm(left[0], 3, 60) * m->SubIntervals());
        for (int t = 1; t <= kTracers; ++t) {
            const std::size_t tt = static_cast<std::size_t>(t);
            // the runoff of every subbasin carries both tracers
            EXPECT_GT(left[tt], 0) << "tracer " << t;
            EXPECT_DOUBLE_EQ(b.inflow[tt] / b.inflow[0], left[tt]) << "tracer " << t;
        }
    }
    m->DeleteModule();
}

namespace {

// Reads the block line by line as its layout describes it and compares every value with the model's.
class BlockParser {
public:
    BlockParser(const std::string& text, const abflussmodellklasse& m, const RiverExchangeRecord* river)
        : text_(text), m_(m), river_(river) {}

    void Parse() {
        EXPECT_EQ(Line(), "[routing_model]");
        const int T = kTracers;
        const int S = m_.SubIntervals();
        const int n = static_cast<int>(m_.Flows().routedFlow[0].size()) - m_.SectionTotals().zl - m_.SectionTotals().al - 3;
        for (int d = 1; d <= m_.DescriptionCount(); ++d) {
            SCOPED_TRACE("description " + std::to_string(d));
            const routingclass& r = *m_.Description(d);
            const auto& c = r.Counts();
            std::string head = std::to_string(r.Code()) + " (routing subbasin with tributaries";
            for (int i = 1; i <= c.ol; ++i) head += " " + std::to_string(r.GetChannel(i).code);
            EXPECT_EQ(Line(), head);
            for (int i = 1; i <= c.ol + c.sumtrib; ++i) {
                const auto& ch = r.GetChannel(i);
                std::vector<int> codes = ch.members;
                codes.push_back(ch.code);
                for (int code : codes) {
                    const int g = r.FlowIndexOf(code);
                    for (int t = 0; t <= T; ++t) {
                        EXPECT_EQ(Line(), std::to_string(t) + " " + std::to_string(g) +
                                              " (tracer/flow index and tributary subbasin)");
                        Storage(t, g, S + ch.table.elementCount, "");
                    }
                    SubChannels(ch.table, i, S, T);
                    if (river_) {
                        const RiverExchangeRecord& rec = river_[g];
                        std::string label;
                        std::vector<std::string> v = Values(Line(), label);
                        ASSERT_EQ(v.size(), static_cast<std::size_t>(T + 1));
                        for (int t = 0; t <= T; ++t) Same(v[static_cast<std::size_t>(t)], rec.flow_mm[t]);
                        EXPECT_EQ(label, "(riverflow_table[" + std::to_string(g) + "].flow_mm[" +
                                             std::to_string(T + 1) + "])");
                        v = Values(Line(), label);
                        ASSERT_EQ(v.size(), 2u);
                        Same(v[0], rec.flowm3s);
                        Same(v[1], rec.speed);
                        EXPECT_EQ(label, "(riverflow_table[" + std::to_string(g) + "].flowm3s/speed");
                    }
                }
            }
            for (int k = 1; k <= c.zl; ++k) {
                const auto& ch = r.GetChannel(c.ol + c.sumtrib + k);
                const int g = n + r.InflowCode(k);
                const int L = S + ch.table.elementCount;
                // no line end between the tracers: the next header follows the last values
                std::string header = "0 " + std::to_string(g) + " (tracer/flow index and external inflow)";
                EXPECT_EQ(Line(), header);
                for (int t = 0; t <= T; ++t) {
                    const std::string next =
                        t < T ? std::to_string(t + 1) + " " + std::to_string(g) + " (tracer/flow index and external inflow)"
                              : "";
                    Storage(t, g, L, next);
                    if (t < T && L % 10 == 0) { EXPECT_EQ(Line(), next); }
                }
                SubChannels(ch.table, k, S, T);
            }
            EXPECT_EQ(Line(), std::to_string(c.sp) + " (number of reservoirs)");
            for (int s = 1; s <= c.sp; ++s) {
                const SP_class& res = *r.ReservoirObject(s);
                const std::string line = Line();
                std::string label;
                std::vector<std::string> v = Values(line, label);
                ASSERT_EQ(v.size(), static_cast<std::size_t>(T + 1));
                Same(v[0], res.Volume());
                for (int t = 1; t <= T; ++t) Same(v[static_cast<std::size_t>(t)], res.Concentration(t));
                EXPECT_EQ(line.substr(line.size() - label.size() - 2), "  (reservoir " + std::to_string(s) + ")");
                EXPECT_EQ(Line(), std::to_string(res.UseRunningAvg()) + " (useRunningAvg reservoir " +
                                      std::to_string(s) + ")");
                if (res.UseRunningAvg() > 0) {
                    v = Words(Line());
                    ASSERT_EQ(v.size(), res.VolumeHistory().size());
                    for (std::size_t j = 0; j < v.size(); ++j) Same(v[j], res.VolumeHistory()[j]);
                }
            }
            EXPECT_EQ(Line(), "");
        }
        // then every reach that owes water
        const std::vector<double>& owed = m_.Flows().debt;
        for (std::size_t g = 1; g < owed.size(); ++g) {
            if (!(owed[g] > 0)) continue;
            const std::string label = " (water owed by reach " + std::to_string(g) + ", mm per step)";
            const std::string line = Line();
            ASSERT_GT(line.size(), label.size());
            EXPECT_EQ(line.substr(line.size() - label.size()), label);
            const std::vector<std::string> v = Words(line.substr(0, line.size() - label.size()));
            ASSERT_EQ(v.size(), 2u);
            EXPECT_EQ(v[0], std::to_string(g));
            Same(v[1], owed[g]);
        }
        // then every inflow fed late, with its water on its way and their concentrations
        for (int c : m_.InflowsFedLate()) {
            const std::string label = " (water on its way to inflow " + std::to_string(c) +
                                      ", m3/s, then the concentrations of tracers 1 to " + std::to_string(T) + ")";
            const std::string line = Line();
            ASSERT_GT(line.size(), label.size());
            EXPECT_EQ(line.substr(line.size() - label.size()), label);
            const std::vector<std::string> v = Words(line.substr(0, line.size() - label.size()));
            ASSERT_EQ(v.size(), static_cast<std::size_t>(T + 2));
            EXPECT_EQ(v[0], std::to_string(c));
            for (int t = 0; t <= T; ++t)
                Same(v[static_cast<std::size_t>(t + 1)],
                     m_.Flows().routedFlow[static_cast<std::size_t>(t)][static_cast<std::size_t>(n + c)]);
        }
        EXPECT_EQ(Line(), "");
        EXPECT_EQ(at_, text_.size()) << "nothing after the block";
    }
    int values = 0;

private:
    std::string Line() {
        const std::size_t e = text_.find('\n', at_);
        if (e == std::string::npos) {
            ADD_FAILURE() << "the block ends early";
            at_ = text_.size();
            return "";
        }
        std::string line = text_.substr(at_, e - at_);
        at_ = e + 1;
        return line;
    }
    // the values of a line and its label (from the first parenthesis on)
    static std::vector<std::string> Values(const std::string& line, std::string& label) {
        const std::size_t at = line.find('(');
        label = at == std::string::npos ? "" : line.substr(at);
        return Words(line.substr(0, at));
    }
    static std::vector<std::string> Words(const std::string& line) {
        std::vector<std::string> w;
        std::istringstream in(line);
        for (std::string x; in >> x;) w.push_back(x);
        return w;
    }
    void Same(const std::string& word, double value) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        EXPECT_EQ(*end, '\0') << word;
        EXPECT_EQ(v, value) << word;
        ++values;
    }
    // L values, ten to a line; a last line of fewer values ends with tail (the next header)
    void Storage(int t, int g, int L, const std::string& tail) {
        const auto& v = m_.Flows().channelStorage[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
        int p = 1;
        while (p <= L) {
            const std::string line = Line();
            const int count = std::min(10, L - p + 1);
            std::vector<std::string> w = Words(line);
            const bool last = p + count > L;
            std::string rest;
            if (last && count < 10) {
                for (std::size_t j = static_cast<std::size_t>(count); j < w.size(); ++j) rest += (rest.empty() ? "" : " ") + w[j];
                EXPECT_EQ(rest, tail);
                w.resize(std::min(w.size(), static_cast<std::size_t>(count)));
            }
            ASSERT_EQ(w.size(), static_cast<std::size_t>(count)) << line;
            for (int j = 0; j < count; ++j) Same(w[static_cast<std::size_t>(j)], v[static_cast<std::size_t>(p + j)]);
            p += count;
        }
        // after a full line of ten the line end of the group stands alone
        if (L % 10 == 0 && tail.empty()) { EXPECT_EQ(Line(), ""); }
    }
    void SubChannels(const teval::routing::ChannelTable& tb, int label, int S, int T) {
        const std::string at = "(wqtab[local tributary " + std::to_string(label) + "].";
        for (int e = 1; e <= static_cast<int>(tb.subChannelCount); ++e) {
            const std::size_t ee = static_cast<std::size_t>(e);
            std::string label;
            std::vector<std::string> w = Values(Line(), label);
            ASSERT_EQ(w.size(), static_cast<std::size_t>(S));
            for (int k = 1; k <= S; ++k) Same(w[static_cast<std::size_t>(k - 1)], tb.Qaus[ee][static_cast<std::size_t>(k)]);
            EXPECT_EQ(label, at + "Qaus[subchannel " + std::to_string(e) + "][1.." + std::to_string(S) + "])");
            w = Values(Line(), label);
            ASSERT_EQ(w.size(), static_cast<std::size_t>(2 + S + 2 * T * S));
            Same(w[0], tb.qvzuq[ee]);
            EXPECT_EQ(w[1], std::to_string(tb.lastPosition[ee]));
            std::size_t j = 2;
            for (int k = 1; k <= S; ++k) Same(w[j++], tb.QausFlood[ee][static_cast<std::size_t>(k)]);
            for (const auto* conc : {&tb.concMain, &tb.concFlood})
                for (int t = 1; t <= T; ++t)
                    for (int k = 1; k <= S; ++k) Same(w[j++], (*conc)[ee][static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]);
            EXPECT_EQ(label, at + "qvzuq[subchannel " + std::to_string(e) + "])");
        }
    }

    const std::string& text_;
    const abflussmodellklasse& m_;
    const RiverExchangeRecord* river_;
    std::size_t at_ = 0;
};

}  // namespace

TEST(RoutingState, BlockLayoutHoldsEveryValueAsInMemory) {
    for (const auto& [river, upstream] : {std::pair{true, false}, {false, false}, {true, true}}) {
        SCOPED_TRACE(std::string(river ? "with river records" : "without river records") +
                     (upstream ? ", an inflow fed late" : ""));
        StateBasin sb(upstream);
        auto m = sb.SetUp(0, river);
        m->ReadStorageFile(sb.StateFile(), 0);
        Steps(sb, *m, 0, 10);
        m->WriteStorageFile();
        EXPECT_TRUE(m->StateBlockWritten());
        const std::string text = testsupport::ReadFile(sb.StateFile());
        BlockParser p(text, *m, river ? sb.river.data() : nullptr);
        p.Parse();
        EXPECT_GT(p.values, 10000);
        m->DeleteModule();
        // written once: the release leaves the file as it was
        EXPECT_EQ(testsupport::ReadFile(sb.StateFile()), text);
    }
}

namespace {

// A short run's block: two steps, written at the release.
// The block with a line of a reach that owes water ("g mm") behind the descriptions' blocks.
std::string Owing(const std::string& block, const std::string& values) {
    const std::size_t end = block.rfind("\n\n");
    return block.substr(0, end + 1) + values + " (water owed by reach " + values.substr(0, values.find(' ')) +
           ", mm per step)\n" + block.substr(end + 1);
}

std::string WrittenBlock() {
    StateBasin sb;
    auto m = sb.Start(0, false);
    Steps(sb, *m, 0, 2);
    m->DeleteModule();
    return testsupport::ReadFile(sb.StateFile());
}

// The block as an older program wrote it: six digits, only the flood-plain share on its line, no
// running-average lines.
std::string OldLayout(const std::string& block) {
    std::string out;
    bool skipHistory = false;
    for (const std::string& line : Lines(block)) {
        if (skipHistory) {
            skipHistory = false;
            continue;
        }
        if (line.find("(useRunningAvg") != std::string::npos) {
            skipHistory = std::atoi(line.c_str()) > 0;
            continue;
        }
        if (line.rfind("[", 0) == 0) {
            out += line + "\n";
            continue;
        }
        const std::size_t at = line.find('(');
        std::istringstream values(line.substr(0, at));
        std::string rewritten;
        bool qvzuq = line.find(".qvzuq[") != std::string::npos;
        for (std::string w; values >> w;) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g ", std::strtod(w.c_str(), nullptr));
            rewritten += buf;
            if (qvzuq) break;
        }
        out += at == std::string::npos ? rewritten + "\n" : rewritten + line.substr(at) + "\n";
    }
    return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The block with value `index` (from 0) of the first line that holds `label` replaced by `to`, or by
// `to` and the rest of the line's values when every value is asked for (index -1).
std::string LineValue(std::string block, const std::string& label, int index, const std::string& to) {
    const std::size_t line = block.rfind('\n', block.find(label)) + 1;
    if (index < 0) {
        std::istringstream values(block.substr(line, block.find(" (", line) - line));
        std::string all;
        for (std::string w; values >> w;) all += to + " ";
        block.replace(line, block.find(" (", line) - line, all.substr(0, all.size() - 1));
        return block;
    }
    std::size_t from = line;
    for (int k = 0; k < index; ++k) from = block.find(' ', from) + 1;
    block.replace(from, block.find(' ', from) - from, to);
    return block;
}

// The block with the last translation position of a sub-channel of the first channel replaced.
std::string LastPosition(const std::string& block, const std::string& to, int subChannel = 1) {
    return LineValue(block, " (wqtab[local tributary 1].qvzuq[subchannel " + std::to_string(subChannel) + "])", 1, to);
}

// The block with the volume of the first description's first reservoir replaced.
std::string FirstReservoirVolume(std::string block, const std::string& to) {
    const std::size_t line = block.rfind('\n', block.find(" (reservoir 1)\n")) + 1;
    block.replace(line, block.find(' ', line) - line, to);
    return block;
}

// The block with the first reservoir's running-average line (setting, count and label) replaced.
std::string RunningAverageLine(std::string block, const std::string& to) {
    const std::size_t end = block.find("(useRunningAvg reservoir 1)\n") + std::string("(useRunningAvg reservoir 1)").size();
    const std::size_t line = block.rfind('\n', end - 1) + 1;
    block.replace(line, end - line, to);
    return block;
}

// The block with the first reservoir's running-average history cut to its first count volumes.
std::string HistoryCut(std::string block, std::size_t count) {
    const std::size_t line = block.find('\n', block.find("(useRunningAvg reservoir 1)")) + 1;
    const std::size_t end = block.find('\n', line);
    std::istringstream values(block.substr(line, end - line));
    std::string cut;
    std::string v;
    for (std::size_t k = 0; k < count && values >> v; ++k) cut += v + " ";
    block.replace(line, end - line, cut);
    return block;
}

// The block with the first volume of the first reservoir's running-average history replaced.
std::string FirstHistoryVolume(std::string block, const std::string& to) {
    const std::size_t line = block.find('\n', block.find("(useRunningAvg reservoir 1)")) + 1;
    block.replace(line, block.find(' ', line) - line, to);
    return block;
}

// The basin set up at step 2 reading text as its state file (none: no file): the code of the read and
// message (its "@" the file's path) in the log.
std::unique_ptr<abflussmodellklasse> ReadBack(StateBasin& sb, const std::string& text, int code, std::string message) {
    if (!text.empty()) sb.b.dir.write("state.ftz", text);
    auto model = sb.SetUp(2);
    EXPECT_EQ(CodeOf([&] { model->ReadStorageFile(sb.StateFile(), 3); }), code);
    const std::size_t at = message.find('@');
    if (at != std::string::npos) message.replace(at, 1, sb.StateFile());
    const std::string log = sb.b.Console();
    EXPECT_NE(log.find(message), std::string::npos) << log.substr(log.size() - std::min<std::size_t>(log.size(), 600));
    return model;
}

}  // namespace

TEST(RoutingState, OlderBlocksRead) {
    const std::string old = OldLayout(WrittenBlock());
    ASSERT_EQ(old.find("useRunningAvg"), std::string::npos);
    StateBasin sb;
    sb.b.dir.write("state.ftz", old);
    std::unique_ptr<abflussmodellklasse> m;
    ASSERT_EQ(CodeOf([&] { m = sb.Start(2, true); }), 0) << sb.b.Console();
    const routingclass& d = *m->Description(1);
    const auto& tb = d.GetChannel(1).table;
    // the storages of six digits, the flood plain's outflows from its share, the settings as set up
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", m->Flows().channelStorage[0][1][3]);
    EXPECT_EQ(m->Flows().channelStorage[0][1][3], std::strtod(buf, nullptr));
    for (int e = 1; e <= static_cast<int>(tb.subChannelCount); ++e)
        for (int k = 1; k <= m->SubIntervals(); ++k)
            EXPECT_EQ(tb.QausFlood[static_cast<std::size_t>(e)][static_cast<std::size_t>(k)],
                      tb.qvzuq[static_cast<std::size_t>(e)] * tb.Qaus[static_cast<std::size_t>(e)][static_cast<std::size_t>(k)]);
    EXPECT_EQ(d.ReservoirObject(1)->UseRunningAvg(), 6);
    // and the steps go on from there
    Steps(sb, *m, 2, 4);
}

TEST(RoutingState, BlocksThatDoNotFitTheControlFile) {
    const std::string block = WrittenBlock();
    StateBasin probe;
    auto m = probe.Start(0, false);
    // the position by hand: 1 for the head, one per storage header, two per sub-channel and per river group
    const int E1 = static_cast<int>(m->Description(1)->GetChannel(1).table.subChannelCount);
    const int headers = kTracers + 1;
    const int reservoirCount = 1 + headers + 2 * E1 + 2;
    const int S = m->SubIntervals();
    m->DeleteModule();
    const std::string firstHeader = "\n0 1 (tracer/flow index and tributary subbasin)\n";
    const std::size_t values = block.find(firstHeader) + firstHeader.size();
    const std::string firstValue = block.substr(values, block.find(' ', values) - values);
    const std::string qaus = " (wqtab[local tributary 1].Qaus[subchannel 1]";
    const std::string tracerHeader = "\n1 1 (tracer/flow index and tributary subbasin)\n";
    auto firstAfter = [&](const std::string& header, const std::string& to) {
        std::string b = block;
        const std::size_t v = b.find(header) + header.size();
        return b.replace(v, b.find(' ', v) - v, to);
    };
    const std::string qvzuq = " (wqtab[local tributary 1].qvzuq[subchannel 1])";
    // "line N" of the first line of the block that holds marker
    auto lineOf = [&](const std::string& marker) {
        const std::size_t at = block.find(marker);
        return "line " + std::to_string(std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
    };
    const std::string in = "error in the block [routing_model] of the storage content file @, ";
    const std::string reservoirLine = lineOf(" (reservoir 1)");
    const std::string historyLine =
        "line " + std::to_string(std::stoi(lineOf(" (reservoir 1)").substr(5)) + 2);
    struct Case {
        const char* name;
        std::string text;  // empty: no file
        int code;
        std::string message;
    } cases[] = {
        {"no file", "", 64, "error opening storage content file "},
        {"no routing section", Replace(block, "[routing_model]", "[routing]"), 71,
         "error looking for the section routing_model in "},
        {"another head", Replace(block, "20 (routing subbasin", "21 (routing subbasin"), 71,
         "error reading subbasin code in file @ (position 1, line 2)"},
        {"another flow index", Replace(block, firstHeader, "\n0 4 (tracer/flow index and tributary subbasin)\n"), 71,
         "error reading tributary index in file @ (position 2, line 3)"},
        {"fewer tracers",
         Replace(block, "\n1 1 (tracer/flow index and tributary subbasin)\n",
                 "\n2 1 (tracer/flow index and tributary subbasin)\n"),
         71, "error reading tracer code in file @ (position 3, line"},
        {"another reservoir count", Replace(block, "\n1 (number of reservoirs)", "\n2 (number of reservoirs)"), 71,
         "error reading reservoir code in file @ (position " + std::to_string(reservoirCount) + ", line"},
        {"an unreadable storage", Replace(block, firstHeader + firstValue + " ", firstHeader + "x "), 71,
         in + "line 4, channelStorage[0][1][1] of TG 20: channelStorage: \"x\" is not a number"},
        {"a missing storage", block.substr(0, values + 20), 71,
         in + "line 4, channelStorage[0][1][2] of TG 20: channelStorage: \"(end of file)\" is not a number"},
        {"an unreadable value before a label",
         Replace(block, " (wqtab[local tributary 1].qvzuq[subchannel 1])",
                 "x (wqtab[local tributary 1].qvzuq[subchannel 1])"),
         71, in + lineOf(qvzuq) + ", storage concentration[subchannel 1] of channel 1: storage concentration: \""},
        {"a translation position outside the channel", LastPosition(block, "99999"), 71,
         "error reading last translation position in file @ (position 6, " + lineOf(qvzuq) + ")"},
        {"a fractional translation position", LastPosition(block, "3.5"), 71,
         in + lineOf(qvzuq) + ", last translation position[subchannel 1] of channel 1: last translation position: "
                              "\"3.5\" is not read: it is not a whole number; a whole number is written in decimal "
                              "digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
        // lake 1: two cells of 1 km2 at 400 m, their ponds full at 402 m (4e6 m3)
        {"a negative volume", FirstReservoirVolume(block, "-1e9"), 71,
         in + reservoirLine + ", \"reservoir 1\" (reservoir 1 of TG 20): reservoir volume = -1000000000 m3 is outside "
                              "its range [0, inf) m3"},
        {"a volume that is not a number", FirstReservoirVolume(block, "nan"), 71,
         in + reservoirLine + ", \"reservoir 1\" (reservoir 1 of TG 20): reservoir volume = nan is not a finite number"},
        {"a word for the volume", FirstReservoirVolume(block, "abc"), 71,
         in + reservoirLine + ", \"reservoir 1\" (reservoir 1 of TG 20): reservoir volume: \"abc\" is not a number"},
        // the rule runs on the mean of the history
        {"a negative running-average volume", FirstHistoryVolume(block, "-1e9"), 71,
         in + historyLine + ", \"reservoir 1\" (reservoir 1 of TG 20): running-average volume = -1000000000 m3 is "
                            "outside its range [0, inf) m3"},
        {"a running-average volume far above the lake", FirstHistoryVolume(block, "1e300"), 71,
         "the running-average volume 1e+300 m3 of \"reservoir 1\" (reservoir 1 of TG 20) lies above 5e+06 m3"},
        {"a running-average volume that is not a number", FirstHistoryVolume(block, "nan"), 71,
         in + historyLine + ", \"reservoir 1\" (reservoir 1 of TG 20): running-average volume = nan is not a finite number"},
        {"a lake more than 0.5 m above its spill level", FirstReservoirVolume(block, "5.01e6"), 71,
         "the volume 5.01e+06 m3 of \"reservoir 1\" (reservoir 1 of TG 20) lies above 5e+06 m3, the volume of the "
         "lake 0.5 m above the level at which it spills (402.5 m a.s.l.)"},
        {"a lake 0.5 m above its spill level is a flood", FirstReservoirVolume(block, "5e6"), 0, ""},
        // flows of water no run leaves behind; a rounding's trace below 0 and concentrations are taken
        {"every outflow of a sub-channel below 0", LineValue(block, qaus, -1, "-0.5"), 71,
         in + lineOf(qaus) + ", Qaus[subchannel 1][1] of channel 1 of TG 20: Qaus = -0.5 mm per step is outside its "
                             "range [-1e-06, inf) mm per step"},
        // a channel's depths are bounded by the discharge they make over its area (3 km2, steps of an
        // hour: 1.2e7 mm per step are 1e7 m3/s)
        {"an outflow of 1e300", LineValue(block, qaus, 1, "1e300"), 71,
         in + lineOf(qaus) + ", Qaus[subchannel 1][2] of channel 1 of TG 20 (1e+300 mm per step over 3 km2): "
                             "discharge over the channel's area = 8.33333335e+299 m3/s is outside its range (-inf, "
                             "10000000] m3/s"},
        {"an outflow at the bound of the discharge", LineValue(block, qaus, 1, "1.1999999e7"), 0, ""},
        {"an outflow just above it", LineValue(block, qaus, 1, "1.2000001e7"), 71,
         "Qaus[subchannel 1][2] of channel 1 of TG 20 (12000001 mm per step over 3 km2): discharge over the "
         "channel's area = 10000000.85 m3/s is outside its range"},
        {"a translation position's water above the bound", firstAfter(firstHeader, "2e7"), 71,
         in + "line 4, channelStorage[0][1][1] of TG 20 (20000000 mm per step over 3 km2): discharge over the "
              "channel's area = "},
        {"a translation position's water below 0", firstAfter(firstHeader, "-5"), 71,
         in + "line 4, channelStorage[0][1][1] of TG 20: channelStorage = -5 mm per step is outside its range"},
        {"a flood-plain outflow below 0", LineValue(block, qvzuq, 2, "-1"), 71,
         "the flood-plain outflow [subchannel 1][1] of channel 1 of TG 20: flood-plain outflow = -1 mm per step is "
         "outside"},
        {"a river record's routed depth below 0", LineValue(block, "(riverflow_table[", 0, "-3"), 71,
         "riverflow_table[1].flow_mm[0] of TG 20: riverflow_table flow_mm[0] = -3 mm per step is outside its range"},
        {"a river record's routed depth above the bound", LineValue(block, "(riverflow_table[", 0, "2e7"), 71,
         "riverflow_table[1].flow_mm[0] of TG 20 (20000000 mm per step over 3 km2): discharge over the channel's area"},
        {"a flood-plain outflow above the bound", LineValue(block, qvzuq, 2, "2e7"), 71,
         "the flood-plain outflow [subchannel 1][1] of channel 1 of TG 20 (20000000 mm per step over 3 km2)"},
        {"a river record's discharge above 1e7", LineValue(block, "(riverflow_table[1].flowm3s", 0, "1.0000001e7"), 71,
         "riverflow_table[1].flowm3s of TG 20: riverflow_table flowm3s = 10000001 m3/s is outside its range [-1e-06, "
         "10000000] m3/s"},
        {"a river record's discharge at 1e7", LineValue(block, "(riverflow_table[1].flowm3s", 0, "1e7"), 0, ""},
        {"a rounding's trace below 0", LineValue(block, qaus, 0, "-1e-7"), 0, ""},
        {"concentrations below 0 and above 1e9",
         LineValue(firstAfter(tracerHeader, "-7"), qvzuq, 2 + S, "1e12"), 0, ""},
        // lake 1 averages over 6 h at hourly steps: its history holds 6 volumes
        {"a running average cut short", HistoryCut(block, 3), 71,
         "error reading reservoir state in file @ (position " + std::to_string(reservoirCount) +
             "): \"reservoir 1\" (reservoir 1 of TG 20) holds 3 running-average volumes; the control file gives "
             "UseRunningAvg = 6 h, a window of 6 volumes at steps of 60 min"},
        {"a running average of another window", RunningAverageLine(block, "12 (useRunningAvg reservoir 1)"), 71,
         "\"reservoir 1\" (reservoir 1 of TG 20) was written with UseRunningAvg = 12 h; the control file gives "
         "UseRunningAvg = 6 h"},
        {"no running average where the control file has one", RunningAverageLine(block, "0 (useRunningAvg reservoir 1)"),
         71, "was written with UseRunningAvg = 0 h; the control file gives UseRunningAvg = 6 h"},
        {"fewer volumes than their count", RunningAverageLine(HistoryCut(block, 3), "6 4 (useRunningAvg reservoir 1)"),
         71, "holds 3 running-average volumes where 4 were written"},
        {"a count above the window", RunningAverageLine(block, "6 7 (useRunningAvg reservoir 1)"), 71,
         "was written with 7 running-average volumes; the control file gives UseRunningAvg = 6 h, a window of 6"},
        {"a count that is no number", RunningAverageLine(block, "6 x (useRunningAvg reservoir 1)"), 71,
         in + "line " + std::to_string(std::stoi(reservoirLine.substr(5)) + 1) +
             ", \"reservoir 1\" (reservoir 1 of TG 20): count of running-average volumes: \"x\" is not read: it is "
             "not a number"},
        {"a short history with its count", RunningAverageLine(HistoryCut(block, 2), "6 2 (useRunningAvg reservoir 1)"),
         0, ""},
        // whole fields by the one rule: "6.0" is 6; hexadecimal or glued text is refused naming the field
        {"whole fields written with a zero fraction or an exponent",
         Owing(RunningAverageLine(Replace(block, "\n1 (number of reservoirs)", "\n1.0 (number of reservoirs)"),
                                  "6.0 (useRunningAvg reservoir 1)"),
               "1e0 0.25"),
         0, ""},
        {"a hexadecimal count", RunningAverageLine(block, "6 0x6 (useRunningAvg reservoir 1)"), 71,
         "count of running-average volumes: \"0x6\" is not read: it is written in hexadecimal"},
        {"a reach with text glued to it", Owing(block, "1x 0.25"), 71,
         "flow index of a reach that owes water: \"1x\" is not read: text is glued to the number"},
        {"a fractional reservoir count", Replace(block, "\n1 (number of reservoirs)", "\n1.5 (number of reservoirs)"),
         71, "number of reservoirs: \"1.5\" is not read: it is not a whole number"},
        // the water a reach owes follows the descriptions' blocks
        {"a reach that owes water", Owing(block, "1 0.25"), 0, ""},
        {"a reach the run does not have", Owing(block, "9 0.25"), 71,
         in + "line " + std::to_string(Lines(block).size()) + ": reach 9 owes water, but the run's subbasins are 1 to 4"},
        {"a debt below 0", Owing(block, "1 -0.25"), 71,
         in + "line " + std::to_string(Lines(block).size()) +
             ", the water reach 1 owes: water a reach owes = -0.25 mm per step is outside its range [0, inf)"},
        {"a debt that is no number", Owing(block, "1 x"), 71, "the water reach 1 owes: water a reach owes: \"x\" is not a number"},
        // no run leaves more than a step's flow of a reach owed, but the flows have no bound a run cannot pass
        {"a debt of 1e30", Owing(block, "1 1e30"), 0, ""},
        // a line of the reaches' water that no reader would take (the fixture's run leaves reach 4 owing,
        // on the block's last line but one): the water would be given a second time
        {"a debt without its label", Replace(Owing(block, "1 0.25"), "1 0.25 (water owed by reach 1, mm per step)", "1 0.25"),
         71,
         in + "line " + std::to_string(Lines(block).size()) +
             ": \"1 0.25\" stands where the lines of the water the reaches owe and of the water on its way to "
             "internal inflows stand, after the descriptions' blocks, without their labels \"(water owed by reach g, "
             "mm per step)\""},
        {"a reach's debt given twice", Owing(Owing(block, "2 0.25"), "2 0.5"), 71,
         in + "line " + std::to_string(Lines(block).size() + 1) + ": reach 2 owes water on line " +
             std::to_string(Lines(block).size()) + " already"},
        {"a debt after the block", block + "[unsatzon_model]\n4 (number of subasins)\n1 0.25 (water owed by reach 1, mm per step)\n",
         71,
         in + "line " + std::to_string(Lines(block).size() + 3) +
             ": \"1 0.25 (water owed by reach 1, mm per step)\" is a line of the water a reach owes outside the block's "
             "lines of them, where no reader takes it: they stand at the end of the block [routing_model], after its "
             "descriptions' blocks (line " + std::to_string(Lines(block).size() - 1) + ")"},
        {"a debt before the block", "1 0.25 (water owed by reach 1, mm per step)\n" + block, 71,
         in + "line 1: \"1 0.25 (water owed by reach 1, mm per step)\" is a line of the water a reach owes outside"},
        {"a debt after the routing block's closing empty line", block + "\n1 0.25 (water owed by reach 1, mm per step)\n",
         71, "is a line of the water a reach owes outside the block's lines of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBasin sb;
        ReadBack(sb, c.text, c.code, c.message);
    }
    // the irrigation withdraws from the channels without a lower bound: an irrigated run's own file may
    // hold their flows below 0, but none above the bound or not finite
    const std::pair<std::string, int> irrigated[] = {{LineValue(block, qaus, -1, "-0.5"), 0},
                                                     {firstAfter(firstHeader, "-5"), 0},
                                                     {LineValue(block, qaus, 1, "1e300"), 71},
                                                     {LineValue(block, qaus, 1, "1.2000001e7"), 71},
                                                     {LineValue(block, qaus, 1, "-inf"), 71}};
    for (const auto& [text, code] : irrigated) {
        StateBasin sb;
        sb.b.dir.write("state.ftz", text);
        auto model = sb.SetUp(2);
        std::vector<ZoneRecord> withdrawals(8);
        model->SetIrrigationTable(withdrawals.data());
        EXPECT_EQ(CodeOf([&] { model->ReadStorageFile(sb.StateFile(), 3); }), code) << sb.b.Console();
    }
    // a value of a state file that differs from the control file's
    {
        StateBasin sb;
        auto model = sb.SetUp(0);
        EXPECT_EQ(CodeOf([&] { model->StorageFileMismatch("number of subbasins", 4, 5); }), 72);
        EXPECT_NE(sb.b.Console().find("error in storage file content reading number of subbasins:\nvalue in actual "
                                      "control is:   4\nbut value in storage file is: 5\nTeval throws..."),
                  std::string::npos);
    }
    // read modes 0, 2 and 4 read nothing, not even a missing file
    for (int mode : {0, 2, 4}) {
        StateBasin sb;
        auto model = sb.Start(0, false);
        EXPECT_EQ(CodeOf([&] { model->ReadStorageFile(sb.StateFile() + ".missing", mode); }), 0) << mode;
    }
}

// The lines of the water on its way to an inflow fed late follow the descriptions' blocks as those of
// the water the reaches owe do, and are judged as they are.
TEST(RoutingState, LinesOfTheWaterOnItsWay) {
    std::string block;
    double written = 0;
    {
        StateBasin sb(true);
        auto m = sb.Start(0, false);
        Steps(sb, *m, 0, 2);
        written = m->Flows().routedFlow[0][4 + 3];
        m->DeleteModule();
        block = testsupport::ReadFile(sb.StateFile());
    }
    ASSERT_GT(written, 0);
    const std::string label = " (water on its way to inflow 3, m3/s, then the concentrations of tracers 1 to 2)";
    const std::size_t end = block.find(label);
    ASSERT_NE(end, std::string::npos) << block.substr(block.size() - 600);
    const std::size_t begin = block.rfind('\n', end) + 1;
    const std::string line = block.substr(begin, end + label.size() - begin);
    const int at = static_cast<int>(std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(begin), '\n')) + 1;
    // the block with the line replaced by text (which ends with its line end, or is empty)
    auto with = [&](const std::string& text) { return block.substr(0, begin) + text + block.substr(end + label.size() + 1); };
    const std::string in = "error in the block [routing_model] of the storage content file @, line " + std::to_string(at);
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string message;
        bool upstream = true;
    } cases[] = {
        {"as written", block, 0, ""},
        // a file written before the lines were: nothing on its way
        {"without the line", with(""), 0, ""},
        {"concentrations below 0 and above 1e9", with("3 1.5 -3 1e12" + label + "\n"), 0, ""},
        {"at the bound of the discharges", with("3 1e7 0 0" + label + "\n"), 0, ""},
        {"an inflow fed in its step", with("2 1.5 0 0 (water on its way to inflow 2, m3/s)\n"), 71,
         in + ": water is on its way to inflow 2, but inflow 2 of this run is no internal inflow fed from a "
              "description listed after its own (such inflows: 3): no inflow would take it"},
        {"an inflow the run does not have", with("9 1.5 0 0 (water on its way to inflow 9, m3/s)\n"), 71,
         "water is on its way to inflow 9, but inflow 9 of this run is no internal inflow"},
        {"a run without inflows fed late",
         Replace(Owing(WrittenBlock(), "3 1.5 0 0"), " (water owed by reach 3, mm per step)", label), 71,
         "(such inflows: none): no inflow would take it", false},
        {"given twice", with(line + "\n" + line + "\n"), 71,
         "line " + std::to_string(at + 1) + ": water is on its way to inflow 3 on line " + std::to_string(at) +
             " already, whose amount this line would replace"},
        {"of another number of tracers", with("3 1.5 0" + label + "\n"), 71,
         in + ": the water on its way to inflow 3 is given with 3 numbers, where the inflow, its discharge and the "
              "concentrations of the run's 2 tracers are 4"},
        {"a discharge below 0", with("3 -1 0 0" + label + "\n"), 71,
         in + ", the water on its way to inflow 3: water on its way to an internal inflow = -1 m3/s is outside its "
              "range [0, 10000000] m3/s"},
        {"a discharge above 1e7", with("3 2e7 0 0" + label + "\n"), 71, "is outside its range [0, 10000000] m3/s"},
        {"a discharge that is no number", with("3 x 0 0" + label + "\n"), 71,
         in + ", the water on its way to inflow 3: water on its way to an internal inflow: \"x\" is not a number"},
        {"a concentration that is no number", with("3 1.5 0 nan" + label + "\n"), 71,
         "tracer 2 of the water on its way to inflow 3: concentration of the water on its way = nan is not a finite"},
        // a line that no reader would take: its water would be given a second time
        {"without its label", with("3 1.5 0 0\n"), 71,
         in + ": \"3 1.5 0 0\" stands where the lines of the water the reaches owe and of the water on its way to "
              "internal inflows stand, after the descriptions' blocks, without their labels \"(water owed by reach g, "
              "mm per step)\" and \"(water on its way to inflow c, m3/s ...)\""},
        {"after the block", with("") + "[unsatzon_model]\n4 (number of subasins)\n" + line + "\n", 71,
         teval::QuotedStateLine(line) + " is a line of the water on its way to an internal inflow outside the "
                                        "block's lines of them, where no reader takes it"},
        {"after the routing block's closing empty line", with("") + "\n" + line + "\n", 71,
         "is a line of the water on its way to an internal inflow outside the block's lines of them"},
        {"before the block", line + "\n" + with(""), 71,
         "line 1: " + teval::QuotedStateLine(line) + " is a line of the water on its way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBasin sb(c.upstream);
        auto model = ReadBack(sb, c.text, c.code, c.message);
        if (c.code != 0) continue;
        // what is read is what the inflow takes in the next step
        const double read = model->Flows().routedFlow[0][4 + 3];
        if (c.text == block) EXPECT_EQ(read, written);
        if (std::string(c.name) == "without the line") EXPECT_EQ(read, 0);
    }
}

TEST(RoutingState, AHistoryShorterThanItsWindowReadsBack) {
    // a window of 10000 h: the initial routing and three steps leave fewer volumes, which the block
    // counts behind the setting
    StateBasin sb;
    sb.b.Replace("UseRunningAvg = 6", "UseRunningAvg = 10000");
    std::deque<double> history;
    {
        auto first = sb.Start(0, false);
        Steps(sb, *first, 0, 3);
        history = first->Description(1)->ReservoirObject(1)->VolumeHistory();
        first->DeleteModule();
    }
    ASSERT_LT(history.size(), 10000u);
    EXPECT_NE(testsupport::ReadFile(sb.StateFile())
                  .find("\n10000 " + std::to_string(history.size()) + " (useRunningAvg reservoir 1)\n"),
              std::string::npos);
    std::unique_ptr<abflussmodellklasse> second;
    ASSERT_EQ(CodeOf([&] { second = sb.Start(3, true); }), 0) << sb.b.Console();
    EXPECT_EQ(second->Description(1)->ReservoirObject(1)->VolumeHistory(), history);
}

// A last translation position of the state file outside its own sub-channel's block is read as the
// nearest end of the block (the longest delay it holds, or nothing): the same content and the same
// step, in which the channel neither makes nor loses water or tracer load.
TEST(RoutingState, LastTranslationPositionsOutsideTheirSubChannel) {
    const std::string block = WrittenBlock();
    StateBasin probe;
    auto m = probe.Start(0, false);
    const auto& tb = m->Description(1)->GetChannel(1).table;
    const int S = m->SubIntervals(), EPS = tb.blockLength, E = static_cast<int>(tb.subChannelCount);
    const int L = S + tb.elementCount;
    m->DeleteModule();
    ASSERT_GE(E, 2);
    ASSERT_GT(EPS, S);
    auto base = [&](int e) { return S + (e - 1) * EPS; };
    struct Case {
        const char* name;
        int subChannel, position, readAs;
    } cases[] = {
        {"just behind the longest delay of its block", 1, base(1) + EPS - S + 1, base(1) + EPS - S},
        {"in the next sub-channel's block", 1, base(2) + EPS / 2, base(1) + EPS - S},
        {"the channel's last position", E, L, base(E) + EPS - S},
        // the most upstream sub-channel, whose inflow below delays it, bridges the positions before it
        {"the channel's first position", E, 0, base(E)},
        {"just before its block", E, base(E) - 1, base(E)},
    };
    // the content of channel 1 before and the flows after the step from the block with the position
    struct Run {
        std::vector<double> before, after;
    };
    auto run = [&](int subChannel, int position) {
        Run out;
        StateBasin sb;
        sb.b.dir.write("state.ftz", LastPosition(block, std::to_string(position), subChannel));
        std::unique_ptr<abflussmodellklasse> model;
        EXPECT_EQ(CodeOf([&] { model = sb.Start(2, true); }), 0) << sb.b.Console();
        if (!model) return out;
        const routingclass& d = *model->Description(1);
        EXPECT_EQ(d.GetChannel(1).table.lastPosition[static_cast<std::size_t>(subChannel)], position);
        auto content = [&](int t) { return d.TranslationContent(1, t) + d.StorageContent(1, t); };
        for (int t = 0; t <= kTracers; ++t) out.before.push_back(content(t));
        // the channel's inflow at the lowest row of its table: a delay of 3 sub-intervals
        sb.SetRunoff(2);
        sb.q[0][1] = 1e-5;
        model->RoutingStep(Hour(2));
        EXPECT_EQ(d.GetChannel(1).table.lastPosition[static_cast<std::size_t>(E)], base(E) + 3);
        const routingclass::ChannelBalance& b = d.StepBalance(1);
        for (int t = 0; t <= kTracers; ++t) {
            const std::size_t tt = static_cast<std::size_t>(t);
            EXPECT_NEAR(b.inflow[tt], b.outflow[tt] + content(t) - out.before[tt] + b.decayed[tt],
                        1e-9 * std::max(1.0, out.before[tt]))
                << "tracer " << t;
        }
        out.after = Snapshot(*model, sb.river);
        model->DeleteModule();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run damaged = run(c.subChannel, c.position);
        const Run end = run(c.subChannel, c.readAs);
        EXPECT_EQ(damaged.before, end.before);
        EXPECT_TRUE(damaged.after == end.after) << "the step differs from the one from the block's end";
    }
}

TEST(RoutingState, WrittenWhereTheNameSays) {
    // without a name: "storage.ftz" in the output directory; a file that cannot be opened ends the run
    {
        StateBasin sb;
        auto m = sb.SetUp(0, false);
        m->SetFlag(1);
        m->DeleteModule();
        EXPECT_EQ(testsupport::ReadFile(sb.b.dir.file("output/storage.ftz")).rfind("[routing_model]\n20 (routing", 0), 0u);
    }
    // a state file that cannot be opened or written ends the run: no run ends 0 without its state
    struct Case {
        bool inDir;  // the name below the test's directory
        const char* name;
        int code;
        const char* entry;
    };
    const Case cases[] = {{true, "no/such/dir/state.ftz", 15, "error opening storage content file "},
                          {false, "/dev/full", 18, "write error in storage content file /dev/full"}};
    for (const Case& c : cases) {
        StateBasin sb;
        auto m = sb.SetUp(0, false);
        const std::string path = c.inDir ? sb.b.dir.file(c.name) : std::string(c.name);
        m->ReadStorageFile(path, 0);
        m->SetFlag(1);
        EXPECT_EQ(CodeOf([&] { m->DeleteModule(); }), c.code) << c.name;
        EXPECT_NE(sb.b.Console().find(c.entry), std::string::npos) << c.name << "\n" << sb.b.Console();
        if (c.inDir) {
            EXPECT_FALSE(testsupport::FileExists(path));
        }
    }
}
