// A lake's cells, its level-volume table, the exchange between its volume and the ponding water of
// its cells, and the water balance of every reservoir's step.
#include <algorithm>
#include <cmath>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "routing/tablefile.h"
#include "setup/tracerini.h"

namespace {
constexpr int kLakeAltitude = 213;
constexpr int kLakeOutsideSubbasin = 224;
constexpr int kTableFile = 225;
constexpr int kDefinitionError = 35;
}  // namespace

// Copies the set of pointers, not the grids: later steps read and write the caller's arrays, which
// must stay alive. Needed before InitLake, which reads them.
void SP_class::BindLakeGrids(const LakeGrids& grids) { grids_ = grids; }

bool SP_class::LakeCell(int r, int c) const {
    const LakeGrids& g = grids_;
    return g.lakeCodes && g.lakeCodes[r] && g.lakeCodes[r][c] == code_;
}

// A bound stack takes precedence over a grid. Where neither is bound both entries stay null, and
// the callers then read a concentration of 0 and write nothing. Both vectors need tracerCount_ + 1
// entries.
void SP_class::TracerRows(int r, std::vector<double*>& grids, std::vector<double**>& stacks) const {
    for (int t = 1; t <= tracerCount_; ++t) {
        const std::size_t i = static_cast<std::size_t>(t);
        stacks[i] = i < grids_.tracerStacks.size() && grids_.tracerStacks[i] ? grids_.tracerStacks[i][r] : nullptr;
        grids[i] = !stacks[i] && i < grids_.tracerGrids.size() && grids_.tracerGrids[i] ? grids_.tracerGrids[i][r]
                                                                                        : nullptr;
    }
}

// A first pass over the grid checks the cells and finds the box around them, to which all later
// loops are limited. The level-volume table is then built from that box and written out, and the
// start volume is compared with its top. The grids and the definition must therefore be in place
// before.
void SP_class::InitLake(const std::string& directory) {
    if (!lakeModel_) return;
    const LakeGrids& g = grids_;
    // The box starts inside out, so the first cell found sets all four of its edges.
    boxFirstCol_ = ncols_ + 1;
    boxFirstRow_ = nrows_ + 1;
    boxLastCol_ = 0;
    boxLastRow_ = 0;
    const int own = SubbasinIndex(subbasinCode_);
    bool first = true;
    double reference = 0;
    for (int r = 1; r <= nrows_; ++r) {
        if (!g.zones || !g.zones[r] || !g.lakeCodes || !g.lakeCodes[r]) continue;
        // The row extents are clipped to the columns 1..ncols_; without extents the whole row is
        // searched.
        const int c0 = rowExtents_ ? std::max(rowExtents_[r].first, 1) : 1;
        const int c1 = rowExtents_ ? std::min(rowExtents_[r].last, ncols_) : ncols_;
        for (int c = c0; c <= c1; ++c) {
            if (g.zones[r][c] == nodata_ || g.lakeCodes[r][c] != code_) continue;
            // The level at which this cell's pond is full: ground in m plus the maximum ponding,
            // converted from mm. Every cell is compared with the first one found and may differ by
            // at most 1 cm, since the lake has one common water level.
            const double top = g.maxPonding[r][c] / 1000 + g.elevation[r][c];
            if (first) {
                reference = top;
                first = false;
            } else if (std::fabs(reference - top) > 0.01) {
                if (msg_)
                    *msg_ << "FATAL: \n============== ERROR ====================\n"
                          << "Error in initialization for lake " << code_ << "."
                          << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                          << "Value at row " << r << ", col " << c << " is " << g.elevation[r][c] << "\n"
                          << "but first value of dhm for this lake was " << reference << "\n"
                          << "\n\n=======================================\n"
                          << "[end-entry]";
                throw ModelError(kLakeAltitude);
            }
            // When the description's own code is unknown, own is 0 and the first cell already
            // fails, even if its zone is unknown as well.
            if (SubbasinIndex(static_cast<int>(g.zones[r][c])) != own || own == 0)
                ThrowFatal(msg_,
                           " error in routing description or LAKE grid:\n Lake " + std::to_string(code_) +
                               " must be located completely within subbasin " + std::to_string(subbasinCode_) + ".",
                           kLakeOutsideSubbasin);
            boxFirstRow_ = std::min(boxFirstRow_, r);
            boxLastRow_ = std::max(boxLastRow_, r);
            boxFirstCol_ = std::min(boxFirstCol_, c);
            boxLastCol_ = std::max(boxLastCol_, c);
        }
    }
    if (first)
        ThrowFatal(msg_,
                   "reservoir " + std::to_string(code_) + " of routing description TG " +
                       std::to_string(subbasinCode_) +
                       " has no cell in the grid \"lake_codes\": with lake modelling on, every reservoir must be a "
                       "lake",
                   errcode::NonCodeException);

    double top = -1e300, bottom = 1e300;
    int bottomRow = 0, bottomCol = 0;
    // pondTop_ becomes the lowest full level of the cells and top the highest. The tolerance above
    // lets the two lie up to 2 cm apart.
    pondTop_ = 1e300;
    for (int r = boxFirstRow_; r <= boxLastRow_; ++r)
        for (int c = boxFirstCol_; c <= boxLastCol_; ++c) {
            if (!LakeCell(r, c)) continue;
            const double full = g.elevation[r][c] + g.maxPonding[r][c] / 1000;
            top = std::max(top, full);
            pondTop_ = std::min(pondTop_, full);
            if (g.elevation[r][c] < bottom) {
                bottom = g.elevation[r][c];
                bottomRow = r;
                bottomCol = c;
            }
        }
    const double H = top - bottom;
    // a lake without depth has no level-volume table
    if (!(H >= 0)) {
        std::string text;
        AppendFormatted(text,
                        "Error in initialization for lake %d: the top of its ponds, %g m a.s.l. (DEM + MAXPOND), "
                        "lies below its bottom: at row %d, col %d the ground lies at %g m a.s.l. and "
                        "max_ponding_storage is %g mm",
                        code_, top, bottomRow, bottomCol, bottom, g.maxPonding[bottomRow][bottomCol]);
        ThrowFatal(msg_, text, kLakeAltitude);
    }
    // The table is finest near the top: steps of 1 cm over the first 4 m, 2 cm over the next 10 m
    // and 5 cm below that. A lake 9 m deep gets 400 + 250 entries plus the bottom, 651 in all.
    int c1 = 0, c2 = 0, c3 = 0;
    if (H < 4) {
        c1 = static_cast<int>(H / 0.01);
        // A lake shallower than 1 cm still gets two entries, its top and its bottom, so there is a
        // segment to interpolate in.
        if (c1 == 0) c1 = 1;
    } else if (H < 14) {
        c1 = 400;
        c2 = static_cast<int>((H - 4) / 0.02);
    } else {
        c1 = 400;
        c2 = 500;
        c3 = static_cast<int>(std::ceil((H - 14) / 0.05));
    }
    const int m = c1 + c2 + c3 + 1;
    table_.level.assign(static_cast<std::size_t>(m), 0.0);
    table_.volume.assign(static_cast<std::size_t>(m), 0.0);
    int e = 0;
    for (int i = 0; i < c1; ++i) table_.level[static_cast<std::size_t>(e++)] = top - i * 0.01;
    for (int i = 0; i < c2; ++i) table_.level[static_cast<std::size_t>(e++)] = (top - 4) - i * 0.02;
    for (int i = 0; i < c3; ++i) table_.level[static_cast<std::size_t>(e++)] = (top - 14) - i * 0.05;
    // The last entry is the exact bottom, whatever remainder the steps leave above it. Its volume
    // keeps the 0 from assign, as the volume loop stops one entry earlier.
    table_.level[static_cast<std::size_t>(m) - 1] = bottom;
    // the volume below a level is the sum over the cells beneath it: with the cells' heights above
    // the bottom sorted, the cells beneath a level are a prefix of them
    const double a = cellsize_ * cellsize_;
    std::vector<double> heights;
    for (int r = boxFirstRow_; r <= boxLastRow_; ++r)
        for (int c = boxFirstCol_; c <= boxLastCol_; ++c)
            if (LakeCell(r, c)) heights.push_back(g.elevation[r][c] - bottom);
    std::sort(heights.begin(), heights.end());
    std::vector<double> prefix(heights.size() + 1, 0.0);
    for (std::size_t i = 0; i < heights.size(); ++i) prefix[i + 1] = prefix[i] + heights[i];
    for (int k = 0; k < m - 1; ++k) {
        const double h = table_.level[static_cast<std::size_t>(k)] - bottom;
        // Counts the cells strictly below h. A cell exactly at h would add a water depth of 0, so
        // leaving it out changes nothing.
        const std::size_t below =
            static_cast<std::size_t>(std::lower_bound(heights.begin(), heights.end(), h) - heights.begin());
        // The sum of (h - height) over the cells beneath, without visiting each of them. Heights
        // 0, 1 and 3 m at h = 2 m give below = 2 and a prefix of 1, so 2 * 2 - 1 = 3 m of water,
        // times the cell area.
        table_.volume[static_cast<std::size_t>(k)] = a * (static_cast<double>(below) * h - prefix[below]);
    }

    std::string name;
    AppendFormatted(name, "W_V_Table_%02d.dat", code_);
    const std::string path = directory.empty() ? name : directory + "/" + name;
    std::string text = "waterlevel-volume-table lake " + std::to_string(code_) + "\nLevel[m a.s.l.]\tVolume[m^3]\n";
    for (int k = 0; k < m; ++k)
        AppendFormatted(text, "%g\t%g\n", table_.level[static_cast<std::size_t>(k)],
                        table_.volume[static_cast<std::size_t>(k)]);
    teval::routing::WriteTextFile(msg_, path, "w", text,
                                  "error opening " + name + " for writing the waterlevel-volume-relation to disk.",
                                  kTableFile);

    // a lake cannot start above its top: the water would overflow its cells' ponds at once; the
    // table's file rounds the top's volume, which a user may copy as V0
    if (state_[0] > table_.volume[0] * (1 + 1e-9)) {
        std::string text;
        AppendFormatted(text,
                        "for reservoir %d: \"V0 =\" %.17g m3 lies above %.17g m3, the volume of the lake at its "
                        "top (%g m a.s.l.)",
                        code_, state_[0], table_.volume[0], table_.level[0]);
        ThrowFatal(msg_, text, kDefinitionError);
    }
}

// The infinite level without a table also makes HighestOutsideLevel() infinite, so neither limits
// a reservoir that is no lake.
double SP_class::SpillLevel() const {
    if (table_.level.empty()) return HUGE_VAL;
    return std::min(table_.level[0] + 0.5, pondTop_);
}

namespace {
// The straight line through segment (e, e + 1) of two falling columns, at x of the first column;
// a segment without extent gives its upper entry.
double AlongTable(const std::vector<double>& from, const std::vector<double>& to, double x) {
    const int m = static_cast<int>(from.size());
    if (m == 0) return 0;
    if (m == 1) return to[0];
    int e = 0;
    // Both columns fall, so the first segment whose lower end is not above x is the one that holds
    // it. Values above the first entry use the top segment and values below the last one the
    // bottom segment, each continued as a straight line rather than cut off.
    if (!(x >= from[1] || m <= 2)) {
        e = m - 2;
        for (int k = 1; k <= m - 2; ++k)
            if (x >= from[static_cast<std::size_t>(k) + 1]) {
                e = k;
                break;
            }
    }
    const std::size_t E = static_cast<std::size_t>(e);
    const double span = from[E] - from[E + 1];
    if (span == 0) return to[E];
    // Weights each end by the distance to the other: between 100 -> 5 and 80 -> 4, x = 90 gives
    // (10 * 4 + 10 * 5) / 20 = 4.5.
    return ((from[E] - x) * to[E + 1] + (x - from[E + 1]) * to[E]) / span;
}
}  // namespace

// A volume above the table's top continues the slope of the uppermost segment, so the level can
// rise past the top; the checks for a spilling or overfull lake depend on that.
double SP_class::LevelFromVolume(double x) const {
    if (!lakeModel_) return 0;
    return AlongTable(table_.volume, table_.level, x);
}

double SP_class::VolumeFromLevel(double y) const {
    if (!lakeModel_) return 0;
    return AlongTable(table_.level, table_.volume, y);
}

// First adds up water and tracer load over the wet cells, then divides the loads by the volume.
// The vector must hold tracerCount_ + 1 entries and is cleared first, so it is all zeros when no
// grids are bound.
int SP_class::SumLakeCells(std::vector<double>& s) const {
    std::fill(s.begin(), s.end(), 0.0);
    if (!lakeModel_ || !grids_.ponding || !grids_.lakeCodes) return 0;
    const double a = cellsize_ * cellsize_;
    const double code = code_;
    const std::size_t n = static_cast<std::size_t>(tracerCount_) + 1;
    std::vector<double*> tg(n, nullptr);
    std::vector<double**> ts(n, nullptr);
    int wet = 0;
    for (int r = boxFirstRow_; r <= boxLastRow_; ++r) {
        const double* codes = grids_.lakeCodes[r];
        const double* p = grids_.ponding[r];
        if (!codes || !p) continue;
        TracerRows(r, tg, ts);
        for (int c = boxFirstCol_; c <= boxLastCol_; ++c) {
            if (codes[c] != code || !(p[c] > 0)) continue;
            // Ponding is in mm: 500 mm on a cell of 100 m by 100 m are 5000 m3.
            const double v = p[c] / 1000 * a;
            s[0] += v;
            for (std::size_t t = 1; t < n; ++t) s[t] += v * (ts[t] ? ts[t][c][0] : tg[t] ? tg[t][c] : 0.0);
            ++wet;
        }
    }
    // A dry lake has no concentration to compute; 0 avoids dividing by an empty volume.
    for (std::size_t t = 1; t < n; ++t) s[t] = s[0] > 0 ? s[t] / s[0] : 0.0;
    return wet;
}

// Overwrites the volume and all concentrations with what the cells hold; for a lake, earlier
// values of state_ such as V0 are lost.
void SP_class::CollectLakeCells() {
    if (!lakeModel_) return;
    SumLakeCells(state_);
}

// The counterpart of SumLakeCells: turns a volume into one level and fills every cell up to it. It
// writes the concentrations of state_, not ones passed in, so state_ must be mixed before the
// call. state_[0] itself is not changed.
int SP_class::SetLakeLevel(double x) {
    if (!lakeModel_) return 0;
    level_ = LevelFromVolume(x);
    if (!grids_.ponding || !grids_.lakeCodes) return 0;
    // Kept for the next WaterBalance, which uses it to recognise cells that were wet after this
    // call but have dried since.
    pondLevel_ = level_;
    const double code = code_;
    const std::size_t n = static_cast<std::size_t>(tracerCount_) + 1;
    std::vector<double*> tg(n, nullptr);
    std::vector<double**> ts(n, nullptr);
    int wet = 0;
    for (int r = boxFirstRow_; r <= boxLastRow_; ++r) {
        const double* codes = grids_.lakeCodes[r];
        double* p = grids_.ponding[r];
        const double* z = grids_.elevation[r];
        if (!codes || !p || !z) continue;
        TracerRows(r, tg, ts);
        for (int c = boxFirstCol_; c <= boxLastCol_; ++c) {
            if (codes[c] != code) continue;
            // A cell whose ground lies exactly at the level counts as dry and loses its ponding
            // and concentrations. With the level at 101.25 m and the ground at 101 m the pond is
            // 250 mm.
            const bool dry = level_ <= z[c];
            p[c] = dry ? 0.0 : (level_ - z[c]) * 1000;
            for (std::size_t t = 1; t < n; ++t) {
                const double v = dry ? 0.0 : state_[t];
                if (ts[t])
                    ts[t][c][0] = v;
                else if (tg[t])
                    tg[t][c] = v;
            }
            if (!dry) ++wet;
        }
    }
    return wet;
}

// Uses the same strict comparison as SetLakeLevel but leaves the grids alone, so both count the
// same cells for the same level.
int SP_class::WetCellsAt(double level) const {
    if (!grids_.lakeCodes || !grids_.elevation) return 0;
    const double code = code_;
    int wet = 0;
    for (int r = boxFirstRow_; r <= boxLastRow_; ++r) {
        const double* codes = grids_.lakeCodes[r];
        const double* z = grids_.elevation[r];
        if (!codes || !z) continue;
        // The comparison adds 1 for each lake cell beneath the level and 0 for the others.
        for (int c = boxFirstCol_; c <= boxLastCol_; ++c) wet += codes[c] == code && level > z[c];
    }
    return wet;
}

void SP_class::WarnAboveTop(int year, int month, int day, int hour, int minute) {
    if (!lakeModel_ || table_.level.empty()) return;
    const double top = table_.level[0];
    const bool above = level_ > top + 0.01;
    if (above && !aboveTop_ && msg_) {
        std::string text;
        AppendFormatted(text,
                        "WARNING: lake %d stands %.2f m above its top from %d.%d.%d %02d:%02d on: level %.3f m a.s.l., "
                        "top %.3f m a.s.l. (its outflow does not keep it at its spill level, %.3f m a.s.l.; what "
                        "rises above the ponds' maximum of its cells leaves them as runoff of subbasin %d)",
                        code_, level_ - top, day, month, year, hour, minute, level_, top, SpillLevel(), subbasinCode_);
        *msg_ << text << "[end-entry]";
    }
    // Updated whether or not a message was written: a lake that stays high is reported once, and
    // one that has dropped to within 1 cm of its top can be reported again.
    aboveTop_ = above;
}

void SP_class::WaterBalance(RoutingFlows& flows, const std::vector<double>& inflow,
                            std::vector<std::unique_ptr<OutletAbstraction>>& abstractions, double dtMinutes,
                            double irrigationVolume, double abstractionVolume, const ModelDate& date) {
    // Only elements that really are AL_class are passed on; others are left out silently. The list
    // borrows the description's own objects, so rates set during the step remain in them after the
    // call.
    AbstractionList served;
    for (auto& a : abstractions)
        if (auto* al = dynamic_cast<AL_class*>(a.get())) served.push_back(al);
    WaterBalance(&flows.channelStorage, flows.routedFlow, inflow, &served, dtMinutes, irrigationVolume,
                 abstractionVolume, static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
                 static_cast<int>(date.hour), static_cast<int>(date.minute));
}

// The order of the step matters: a lake first takes over what its cells hold, then irrigation and
// abstraction are withdrawn, then the stored tracers decay and mix with the inflow. The outflow is
// computed next, followed by the fed abstractions, the limits on the outflow, the new lake level
// and the balance. The date also acts as a switch: with year 0 the volume gets neither inflow nor
// outflow.
void SP_class::WaterBalance(const ChannelStorage* channelStorage, const std::vector<std::vector<double>>& routedFlow,
                            const std::vector<double>& inflow, const AbstractionList* abstractions, double dt,
                            double irrigation, double abstraction, int year, int month, int day, int hour,
                            int minute) {
    const double dts = dt * 60;
    const double Qin = inflow.empty() ? 0.0 : inflow[0];
    // All items start at 0, so a term that does not apply to this reservoir or step leaves no
    // value of the last step in the row.
    std::fill(std::begin(m3_), std::end(m3_), 0.0);
    std::fill(std::begin(mm_), std::end(mm_), 0.0);
    std::fill(std::begin(m3s_), std::end(m3s_), 0.0);
    wetArea_ = 0;
    m3_[kIrrig] = irrigation;
    m3_[kAbstr] = abstraction;
    // The step in seconds times m3/s: 2 m3/s over 60 minutes are 7200 m3.
    m3_[kQin] = dts * Qin;

    if (lakeModel_) {
        // what the vertical models did on the cells wet at the start or the end of the step (a cell
        // they dried gave its last water through these terms too), and the water and load the cells hold
        const LakeGrids& g = grids_;
        const double a = cellsize_ * cellsize_;
        const double code = code_;
        const std::size_t n = static_cast<std::size_t>(tracerCount_) + 1;
        std::vector<double*> tg(n, nullptr);
        std::vector<double**> ts(n, nullptr);
        std::fill(work_.begin(), work_.end(), 0.0);
        double etr = 0, qgw = 0, prec = 0;
        for (int r = boxFirstRow_; r <= boxLastRow_; ++r) {
            const double* codes = g.lakeCodes ? g.lakeCodes[r] : nullptr;
            const double* p = g.ponding ? g.ponding[r] : nullptr;
            if (!codes || !p) continue;
            const double* e = g.evaporation ? g.evaporation[r] : nullptr;
            const double* q = g.precOnLakes ? g.precOnLakes[r] : nullptr;
            // what the soil column took from the pond or gave to it (m/s, negative downward)
            const double* down = g.downExchange ? g.downExchange[r] : nullptr;
            const double* z = g.elevation ? g.elevation[r] : nullptr;
            TracerRows(r, tg, ts);
            for (int c = boxFirstCol_; c <= boxLastCol_; ++c) {
                if (codes[c] != code) continue;
                const bool wet = p[c] > 0;
                // A dry cell still counts if its ground lay below the level last spread over the
                // lake, because it was wet then and its last water left through these terms. A
                // cell dry at both times adds nothing.
                if (!wet && !(z && pondLevel_ > z[c])) continue;
                if (e) etr += e[c];
                if (q) prec += q[c];
                // A mean rate times the seconds of the step gives metres. The sign is kept: water
                // lost to the soil makes kQGW negative, which is why dV adds this item.
                if (down) qgw += down[c] * dts;
                if (!wet) continue;
                const double v = p[c] / 1000 * a;
                work_[0] += v;
                for (std::size_t t = 1; t < n; ++t) work_[t] += v * (ts[t] ? ts[t][c][0] : tg[t] ? tg[t][c] : 0.0);
            }
        }
        // The sums are in mm over single cells: 5 mm in total on cells of 10000 m2 are 50 m3. The
        // soil exchange below is already in metres and needs no division.
        m3_[kETR] = a * etr / 1000;
        m3_[kPREC] = a * prec / 1000;
        m3_[kQGW] = a * qgw;
        for (std::size_t t = 1; t < n; ++t) work_[t] = work_[0] > 0 ? work_[t] / work_[0] : 0.0;
        // dated steps spread the level again after the outflow: here the wet area is all that is needed
        if (year > 0) {
            level_ = LevelFromVolume(work_[0]);
            // Only counts cells and leaves the ponds as they are; SetLakeLevel near the end of a
            // dated step rewrites them.
            wetArea_ = a * WetCellsAt(level_);
        } else {
            // An undated step does not reach the later SetLakeLevel, so the level is spread over
            // the cells here.
            wetArea_ = a * SetLakeLevel(work_[0]);
        }
        // Keeps the volume the previous step left, before the cells' present content replaces it.
        // What rain, evaporation and soil did in between is thus part of this step's change and is
        // matched by the items booked above.
        startState_ = state_;
        state_ = work_;
    } else {
        startState_ = state_;
    }

    // the withdrawals take what the reservoir holds and no more: what cannot be taken is not booked
    double& V = state_[0];
    // Irrigation is served before abstraction. With 100 m3 stored, 80 m3 of irrigation and 50 m3
    // of abstraction, irrigation gets its 80, abstraction only 20, and the reservoir is empty.
    m3_[kIrrig] = std::min(m3_[kIrrig], std::max(V, 0.0));
    V -= m3_[kIrrig];
    m3_[kAbstr] = std::max(0.0, std::min(m3_[kAbstr], std::max(V, 0.0)));
    V -= m3_[kAbstr];
    if (V < 0) V = 0;
    // Taken before the loop over the mode 8 abstractions below, which adds to the same balance
    // item: this value covers only the volume passed in.
    abstractionGiven_ = m3_[kAbstr];

    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    minute_ = minute;

    double Vin = 0;
    if (year > 0) {
        const int own = SubbasinIndex(subbasinCode_);
        // Decay applies to the stored water before the inflow is mixed in, so the concentrations
        // arriving in this step are not reduced here.
        for (int t = 1; t <= tracerCount_; ++t) {
            const std::size_t T = static_cast<std::size_t>(t);
            if (tracerTable_ && T < tracerTable_->size() && (*tracerTable_)[T].radioactive == 1 && stepDecay_ &&
                T < stepDecay_->size())
                state_[T] *= (*stepDecay_)[T];
        }
        Vin = dts * Qin;
        for (int t = 1; t <= tracerCount_; ++t) {
            const std::size_t T = static_cast<std::size_t>(t);
            const double cin = own > 0 && T < routedFlow.size() && static_cast<std::size_t>(own) < routedFlow[T].size()
                                   ? routedFlow[T][static_cast<std::size_t>(own)]
                                   : 0.0;
            // Weighted with the volume after the withdrawals and done before the outflow, so what
            // leaves carries the mixed concentration: 300 m3 at 2 and 100 m3 at 6 give 3.
            state_[T] = MixConcentrations(state_[T], cin, V, Vin);
        }
    }

    // The inflow is handed over as Qin while V does not contain it yet; V gains Vin only after the
    // fed abstractions have been settled.
    double Qout = ComputeOutflow(channelStorage, abstractions, year, month, Qin, dt, stepHours_, day, hour, minute);

    if (year > 0 && abstractions) {
        for (AL_class* a : *abstractions) {
            AL_class& al = *a;
            if (al.Mode() != kAbstractionFromReservoir) continue;
            // what the reservoir holds with this step's inflow is all the abstraction can take
            double take = al.Rate() * dts;
            // The abstractions share what is left in the order of the list, as each one lowers V
            // for the next.
            take = std::min(take, std::max(0.0, V + Vin));
            take = std::max(take, 0.0);
            // The rate is set to what was really taken, so it agrees with the balance: 0.5 m3/s
            // over an hour asks for 1800 m3, but with only 900 m3 there it becomes 0.25 m3/s.
            al.SetRate(take / dts);
            V -= take;
            m3_[kAbstr] += take;
        }
    }
    V += Vin;
    // The outflow is cut to what is there, so that it cannot draw the volume below zero.
    if (V < Qout * dts) Qout = V / dts;
    // the sub-steps keep a reservoir without its lake at its top; what a fed abstraction booked less
    // than it drew there would stay above it
    if (year > 0 && !lakeModel_) {
        const double top = TopVolume();
        // Raises the outflow just enough to end at the top: with V = 1050, a top of 1000 and 20 m3
        // of outflow, 1030 would remain, so 50 m3 leave instead. Without a rule table the top is
        // infinite and this never applies.
        if (V - Qout * dts > top) Qout = (V - top) / dts;
    }
    m3_[kQout] = Qout * dts;
    if (year > 0) {
        V -= m3_[kQout];
        // Must follow the final volume, and WarnAboveTop must follow this call, since it tests the
        // level_ set here. For a reservoir that is no lake both return at once.
        SetLakeLevel(V);
        WarnAboveTop(year, month, day, hour, minute);
    }
    outflow_ = Qout;

    // every reservoir's row closes: dV is what its columns move, Err what they leave of the change of V
    m3_[kdV] = m3_[kQGW] + m3_[kQin] + m3_[kPREC] - m3_[kETR] - m3_[kIrrig] - m3_[kAbstr] - m3_[kQout];
    // Anything that changed V without being booked shows up here, for instance a negative volume
    // set to 0.
    m3_[kErr] = V - startState_[0] - m3_[kdV];
    for (int i = 0; i < kBalanceItems; ++i) {
        m3s_[i] = m3_[i] / dts;
        // A depth needs an area: without wet cells the mm values are set to 0 instead of dividing
        // by zero.
        mm_[i] = wetArea_ > 0 ? m3_[i] / wetArea_ * 1000 : 0.0;
    }
    // Puts the exact rates back, as the way through m3 and back may differ in the last digits.
    m3s_[kQout] = Qout;
    m3s_[kQin] = Qin;
}
