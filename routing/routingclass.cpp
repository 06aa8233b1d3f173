// A routing description: its channels with their water-level/discharge tables, the area shares and
// the table files.
#include "routing/routingclass.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "framework/zonalstatistic.h"
#include "routing/routingranges.h"
#include "setup/tracerini.h"

using teval::routing::Channel;
using teval::routing::ChannelTable;

// Sets up one outlet's routing description, binds it to shared flow arrays and takes it down
// again. channels_ holds the own subbasin at 0, then tributaries, groups and inflows, and the
// methods tell these apart by comparing an index with ol and ol + sumtrib. The constructor turns
// every exception into a code in error, while later methods throw. SetChannelParams must run for a
// channel before SetFlowArrays or the table output, which read its table and element count.
// CheckSubbasinAreas and SetFlowArrays also write to data owned by the routing model, so what one
// description stores there can be read by another.
routingclass::routingclass(int& error, const DescriptionSettings& s)
    : modelobject(s.messages, s.controlFile, 0, s.writeAscii, s.writeDouble, s.writeNetcdf, s.inputDirectory,
                  s.outputDirectory, nullptr, nullptr, nullptr, 0, nullptr) {
    error = 0;
    try {
        ModuleName = "routingmodel";
        dt_ = s.dt;
        basinArea_ = s.basinArea;
        areaFactor_ = s.areaFactor;
        counts_ = s.counts;
        code_ = s.code;
        subbasinCount_ = s.subbasinCount;
        tracerCount_ = s.tracerCount;
        tracerTable_ = s.tracerTable;
        abfrel_ = s.abfrel;
        codeIndex_ = s.codeIndex;
        largestCode_ = s.largestCode;
        lakeModel_ = s.lakeModel;
        readgrids_ = s.readgrids;
        integerTimestep_ = s.integerTimestep;
        Registry = s.registry;
        SetGeometry(s.ncols, s.nrows, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
        SetRowWindow(s.firstRow, s.lastRow);
        try {
            channels_.assign(static_cast<std::size_t>(ChannelCount()) + 1, Channel{});
        } catch (const std::bad_alloc&) {
            // Reported here with its own number 2 and passed on as a ModelError, so that the outer
            // handler returns the code without printing the more general message 3.
            if (msg) *msg << "FATAL: routing: memory allocation error " << 2 << " " << "[end-entry]";
            throw ModelError(errcode::MatrixAllocation);
        }
        Channel& own = channels_[0];
        own.code = code_;
        const int g = FlowIndexOf(code_);
        // FlowIndexOf gives 0 for a code the ranking does not know. Entry 0 of RelativeArea is the
        // total area, not a share, so it must not be read here.
        own.areaShare = abfrel_ && g > 0 ? abfrel_->RelativeArea[static_cast<std::size_t>(g)] : 0.0;
        own.recessionMain = own.recessionFlood = 0;
        if (counts_.zl > 0) {
            const std::size_t n = static_cast<std::size_t>(counts_.zl) + 1;
            // One entry more than there are inflows, because k runs from 1. With zl = 3 each array
            // has 4 entries and entry 0 stays unused.
            inflowReaders_.resize(n);
            inflowFiles_.assign(n, std::string());
            inflowColumns_.assign(n, 0);
            inflowStartRows_.assign(n, 0);
            inflowColumnsGiven_.assign(n, 0);
            inflowCodes_.assign(n, 0);
            inflowModes_.assign(n, 0);
            inflowValues_.assign(static_cast<std::size_t>(tracerCount_) + 1, std::vector<double>(n, 0.0));
        }
        abstractionValues_.assign(static_cast<std::size_t>(tracerCount_) + 1, 0.0);
        if (counts_.al > 0) {
            AbstractionSettings a;
            a.messages = msg;
            a.tracerTable = tracerTable_;
            a.tracerCount = tracerCount_;
            a.subbasinCode = code_;
            a.inputDirectory = s.inputDirectory;
            a.outputDirectory = s.outputDirectory;
            a.basinArea = basinArea_;
            a.areaFactor = areaFactor_;
            a.dt = dt_;
            a.stepHours = dt_ / 60;
            for (int l = 1; l <= counts_.al; ++l) {
                auto al = std::make_unique<AL_class>();
                al->SetModelParams(a);
                // The typed pointer is taken before the move: abstractions_ owns the object,
                // alObjects_ only refers to it and must not outlive it.
                alObjects_.push_back(al.get());
                AddAbstraction(std::move(al));
            }
        }
        if (counts_.sp > 0) BindReservoirs(s);
        SetFlag(0);
    } catch (const ModelError& e) {
        error = e.code();
    } catch (const std::bad_alloc&) {
        if (msg) *msg << "FATAL: routing: memory allocation error " << 3 << " " << "[end-entry]";
        error = errcode::MatrixAllocation;
    } catch (...) {
        error = errcode::NonCodeException;
    }
}

routingclass::~routingclass() = default;

int routingclass::FlowIndexOf(int code) const {
    // The range is tested before the lookup, as codeIndex_ has just largestCode_ + 1 entries. An
    // index outside 1..subbasinCount_ also becomes 0, so callers need only test for 0.
    if (!codeIndex_ || code < 0 || code > largestCode_) return 0;
    const int g = codeIndex_[code];
    return g >= 1 && g <= subbasinCount_ ? g : 0;
}

// Works in a fixed order: the table rows give the travel times, these give the number of
// sub-channels and the delays, and those give the size of the translation storage. Each large
// allocation is booked in memoryPlan_ before it is made. i must lie within 1..ChannelCount(),
// which is not checked here.
int routingclass::SetChannelParams(int i, int code, const std::vector<int>& members, int subIntervals,
                                   int useObserved, const teval::routing::ChannelValues& values, double qmin,
                                   double qmax, int intervals, bool divideByAreaFactor) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    c.code = code;
    // Just the groups keep a member list. With ol = 2, sumtrib = 1 and zl = 1 that is channel 3,
    // while channels 1, 2 and 4 get an empty one whatever the caller passes.
    const bool grouped = i > counts_.ol && i <= counts_.ol + counts_.sumtrib;
    c.members = grouped ? members : std::vector<int>{};
    // Belongs to the whole description, not to channel i: the last call decides, so all channels
    // must be given the same number of sub-intervals.
    subIntervals_ = subIntervals;
    useObserved_ = useObserved;
    teval::routing::ApplyChannelDefaults(values, c);
    c.qmin = qmin;
    c.qmax = qmax;
    c.intervals = intervals;

    const std::size_t O = static_cast<std::size_t>(subIntervals_) + 1;
    const auto& R = teval::routing::RoutingModelRange();
    // The outlet sums are shared by all channels, so the first channel sizes them for the others.
    if (i == 1) SizeOutletArrays(subIntervals_, "memory allocation error in SetChannelParams()");
    // the channels of a description that the machine cannot hold end the set-up at once, naming the count
    // that asked for the memory, before the system ends the program for it
    auto plan = [&](double bytes, const teval::ValueRange& item, double value, int failure) {
        memoryPlan_.Take(msg, bytes,
                         "memory allocation error " + std::to_string(failure) + " for channel " + std::to_string(i) +
                             " of routing description TG " + std::to_string(code_) + ": the channel",
                         item, value, errcode::MatrixAllocation);
    };
    ChannelTable& t = c.table;
    // Row 0 is unused and the rows 1..intervals + 1 mark the ends of the intervals: 100 intervals
    // need 101 rows and so 102 entries.
    const std::size_t rows = static_cast<std::size_t>(intervals) + 2;
    // Twelve columns of doubles, the eleven in the list below and floodShare, and one of int, the
    // delay. A new column must be added to this sum too.
    plan(static_cast<double>(rows) * (12 * sizeof(double) + sizeof(int)), R.intervals, intervals, 1017);
    std::vector<double>* arrays[] = {&t.specificDischarge, &t.depthPerStep, &t.discharge,  &t.velocity,
                                     &t.velocityMain,      &t.velocityFlood, &t.travelTime, &t.radiusMain,
                                     &t.radiusFlood,       &t.depthMain,    &t.depthFlood};
    // Counts along with the allocations so that the message names the one that failed: 1017 to
    // 1027 for the listed arrays, 1028 for delay, 1029 for floodShare. Reordering the arrays
    // changes what the numbers mean.
    int failure = 1017;
    try {
        teval::SizedBy sized(R.intervals, intervals);
        for (std::vector<double>* a : arrays) {
            a->assign(rows, 0.0);
            ++failure;
        }
        t.delay.assign(rows, 0);
        ++failure;
        t.floodShare.assign(rows, 0.0);
    } catch (const std::bad_alloc&) {
        // The object of the same name in the try block is already destroyed when the handler runs,
        // and Text() takes no argument, so the count has to be set again for the message.
        teval::SizedBy sized(R.intervals, intervals);
        ThrowFatal(msg, "memory allocation error " + std::to_string(failure) + teval::SizedBy::Text(),
                   errcode::MatrixAllocation);
    }
    // Equal steps in the logarithm, which places the rows more densely at low discharge. From 0.1
    // to 100 in 100 intervals the step is ln(1000) / 100 = 0.069, about 7 % from row to row. qmin
    // and intervals must be above 0.
    c.dlog = std::log(c.qmax / c.qmin) / c.intervals;

    teval::routing::ComputeTableRows(c, dt_, divideByAreaFactor ? areaFactor_ : 1.0);

    const int last = intervals + 1;
    // The travel times of the first and the last row, the two ends of the discharge range, decide
    // into how many sub-channels the channel is split.
    const int E = teval::routing::SubChannelCount(t.travelTime[1], t.travelTime[static_cast<std::size_t>(last)], dt_);
    if (E < 1)
        ThrowFatal(msg,
                   "error in control file, channel " + std::to_string(i) + " of routing description TG " +
                       std::to_string(code_) +
                       ": its water-level/discharge table has no finite travel time (flow velocity 0)",
                   errcode::ControlFile);
    t.subChannelCount = E;
    // Stays in scope to the end of the method, so the later messages name the sub-intervals as the
    // count that asked for the memory.
    teval::SizedBy sized(R.subIntervals, subIntervals_);
    const int largest = teval::routing::ComputeDelays(t, E, dt_, subIntervals_);
    // the translation positions of a slow channel in many sub-intervals: counted where they cannot
    // overflow, and refused where no flow array could hold them
    const long long block = static_cast<long long>(subIntervals_) + largest;
    // The margin beyond block * E is there because SetFlowArrays adds subIntervals_ to the element
    // count in int arithmetic. Once this test has passed, the narrowing to int at the end of the
    // method loses nothing.
    if (block * E > std::numeric_limits<int>::max() - static_cast<long long>(subIntervals_) - 2)
        ThrowFatal(msg,
                   "memory allocation error 1033 for channel " + std::to_string(i) + " of routing description TG " +
                       std::to_string(code_) + ": its translation takes " + std::to_string(block * E) +
                       " storage elements, more than a flow array holds" + teval::SizedBy::Text(),
                   errcode::MatrixAllocation);
    // its sub-channels' outflows and concentrations (a vector per sub-channel and tracer), their last
    // positions and flood-plain shares, the translation positions of the flow arrays of the channel and
    // its members (taken when the flow arrays are set), and where the description's largest delay grows,
    // the room its translation regroups water in when a delay changes
    const double T = tracerCount_ + 1.0, subChannels = E + 1.0, flowIndexes = c.members.size() + 1.0;
    // Counts the vector objects for their overhead. Each sub-channel has Qaus, QausFlood and two
    // concentration arrays of one outer and T inner vectors; each flow index has T storages. One
    // tracer (T = 2), E = 3 and no members give 4 * (2 + 2 * 3) + 2 * 1 = 34.
    const double vectors = subChannels * (2 + 2 * (1 + T)) + T * flowIndexes;
    // The regrouping room is shared by the channels, so just its growth is booked. If 40 positions
    // are planned and this channel needs 55, 15 per tracer are added; a smaller delay adds
    // nothing.
    const double scratch = largest > plannedScratch_ ? T * (largest - plannedScratch_) : 0.0;
    plan(sizeof(double) * (static_cast<double>(O) * subChannels * (2 + 2 * T) +
                           T * flowIndexes * (static_cast<double>(O) + static_cast<double>(block) * E) + (E + 2.0) +
                           scratch) +
             sizeof(int) * (E + 2.0) + teval::kVectorOverhead * vectors,
         R.subIntervals, subIntervals_, 1030);
    // Raised after the booking above, which needs the earlier value to work out the growth.
    plannedScratch_ = std::max(plannedScratch_, largest);
    try {
        failure = 1030;
        t.Qaus.assign(static_cast<std::size_t>(E) + 1, std::vector<double>(O, 0.0));
        failure = 1031;
        t.qvzuq.assign(static_cast<std::size_t>(E) + 2, 0.0);
        // From here on 1032 stands for lastPosition, QausFlood and both concentration arrays
        // together.
        failure = 1032;
        t.lastPosition.assign(static_cast<std::size_t>(E) + 2, 0);
        t.QausFlood.assign(static_cast<std::size_t>(E) + 1, std::vector<double>(O, 0.0));
        const std::vector<std::vector<double>> noTracer(static_cast<std::size_t>(tracerCount_) + 1,
                                                        std::vector<double>(O, 0.0));
        t.concMain.assign(static_cast<std::size_t>(E) + 1, noTracer);
        t.concFlood.assign(static_cast<std::size_t>(E) + 1, noTracer);
    } catch (const std::bad_alloc&) {
        ThrowFatal(msg, "memory allocation error " + std::to_string(failure) + teval::SizedBy::Text(),
                   errcode::MatrixAllocation);
    }
    // the storage constants are hours: one storage step a time step, over the step's hours (at 60
    // minutes the factor is exp(-1/k) bit for bit); the sub-intervals take no share of it
    c.storageHoursMain = c.recessionMain;
    c.storageHoursFlood = c.recessionFlood;
    // Overwrites the constant in hours with the decay factor, so the hours must have been saved
    // before. From here on recessionMain is a factor without unit, and readers that want hours use
    // storageHoursMain.
    c.recessionMain = teval::routing::RecessionFactor(c.recessionMain, dt_);
    c.recessionFlood = teval::routing::RecessionFactor(c.recessionFlood, dt_);

    // One block per sub-channel, each with room for all sub-intervals and the largest delay. With
    // 60 sub-intervals, a largest delay of 40 and E = 3 the block is 100 long and the channel
    // takes 300 elements.
    t.blockLength = static_cast<int>(block);
    t.elementCount = t.blockLength * E;
    return t.elementCount;
}

void routingclass::SizeOutletArrays(int subIntervals, const char* failed, const char* end) {
    const std::size_t T = static_cast<std::size_t>(tracerCount_) + 1, O = static_cast<std::size_t>(subIntervals) + 1;
    auto sized = [&](const std::vector<std::vector<double>>& a) { return a.size() == T && a[0].size() == O; };
    // Arrays that already fit are left as they are, contents included, so repeated calls with the
    // same count cost nothing and do not clear the sums.
    if (sized(outletSum_) && sized(channelInflow_)) return;
    const auto& R = teval::routing::RoutingModelRange();
    if (!outletPlanned_) {
        // The factor 2 stands for the two arrays allocated below, each with T vectors of O values.
        memoryPlan_.Take(msg, 2.0 * static_cast<double>(T) * (static_cast<double>(O) * sizeof(double) + teval::kVectorOverhead),
                         "memory allocation error of routing description TG " + std::to_string(code_) +
                             ": the sums of its outlet over the sub-intervals",
                         R.subIntervals, subIntervals, errcode::MatrixAllocation);
        outletPlanned_ = true;
    }
    teval::SizedBy by(R.subIntervals, subIntervals);
    try {
        outletSum_.assign(T, std::vector<double>(O, 0.0));
        channelInflow_.assign(T, std::vector<double>(O, 0.0));
    } catch (const std::bad_alloc&) {
        ThrowFatal(msg, failed + teval::SizedBy::Text() + end,
                   errcode::MatrixAllocation);
    }
}

// Starts from m so that the result of one description can be handed to the next to find the
// largest of several. Channel 0 is left out because SetChannelParams builds no table for it, and a
// negative m counts as 0.
int routingclass::MaxStorageElements(int m) const {
    int largest = std::max(m, 0);
    for (std::size_t i = 1; i < channels_.size(); ++i) largest = std::max(largest, channels_[i].table.elementCount);
    return largest;
}

int routingclass::GetTableIndex(int m, double depthMm) const {
    return teval::routing::TableIndex(channels_[static_cast<std::size_t>(m)], depthMm, dt_);
}

// Sums the relative areas of the own subbasin, tributaries and groups, scales them to shares and
// stores the sum as the own subbasin's new relative area. A description further downstream then
// finds the whole upstream area under this code, so upstream descriptions have to come first. A
// second run on the same data would count the tributaries twice, since the own value already
// contains them.
void routingclass::CheckSubbasinAreas() {
    if (!abfrel_) return;
    std::vector<double>& rel = abfrel_->RelativeArea;
    auto relOf = [&](int code) {
        const int g = FlowIndexOf(code);
        return g > 0 ? rel[static_cast<std::size_t>(g)] : 0.0;
    };
    const int own = FlowIndexOf(code_);
    const int grouped = counts_.ol + counts_.sumtrib;
    channels_[0].areaShare = relOf(code_);
    double sum = channels_[0].areaShare;
    // Ends before the inflow channels: their water comes from outside the ranked subbasins, so
    // they take no share of the area.
    for (int m = 1; m <= grouped; ++m) {
        Channel& c = channels_[static_cast<std::size_t>(m)];
        if (m <= counts_.ol) {
            // A tributary entry that names the own subbasin adds nothing, because that area is
            // already in the sum through channel 0.
            c.areaShare = FlowIndexOf(c.code) == own ? 0.0 : relOf(c.code);
        } else {
            c.areaShare = relOf(c.code);
            // A group's share covers its leading code and all members, which drain through the
            // same channel.
            for (int member : c.members) c.areaShare += relOf(member);
        }
        sum += c.areaShare;
    }
    // a catchment without area keeps shares of 0 rather than 0/0
    for (int m = 0; m <= grouped; ++m) {
        Channel& c = channels_[static_cast<std::size_t>(m)];
        // The shares add up to areaFactor_, not always to 1. Relative areas of 0.1 (own), 0.2 and
        // 0.1 with a factor of 1 give a sum of 0.4 and shares of 0.25, 0.5 and 0.25.
        c.areaShare = sum > 0 ? c.areaShare / sum * areaFactor_ : 0.0;
    }
    // An unknown own code has index 0, and writing there would destroy the total area that the
    // next step reads.
    if (own > 0) {
        rel[static_cast<std::size_t>(own)] = sum;
        abfrel_->Factor[static_cast<std::size_t>(own)] = areaFactor_;
    }
    const double total = rel.empty() ? 0.0 : rel[0];
    if (total > 0) {
        // The total area times the upstream fraction: 500 km2 with a sum of 0.4 makes 200 km2, and
        // a basin area of 210 from the control file is replaced by it.
        const double zone = total * sum;
        if (basinArea_ < zone - 0.001 || basinArea_ > zone + 0.001) {
            if (msg)
                *msg << "INFO: Basin " << code_ << ": area in contr.file: " << basinArea_ << " <-> zone-grid " << zone
                     << " (adjusted to the latter)"
                     << "[end-entry]";
            // The abstractions were given the control file's area in the constructor and have to
            // be told of the new one, or they would work with a different area than the
            // description.
            for (AL_class* al : alObjects_) al->RescaleArea(zone);
            basinArea_ = zone;
        }
    }
}

namespace {
// A storage constant in hours as the table prints it from its factor exp(-(dt/60)/k).
double PrintedStorageConstant(double factor, double dtMinutes, double kHours) {
    // A factor of 1 has the logarithm 0, so the formula at the end would divide by zero.
    if (factor == 1) return 0;
    // a constant far below the step leaves a factor of 0, which gives nothing back
    if (!(factor > 0)) return kHours > 0 ? kHours : -9999;
    // Undoes the conversion made in SetChannelParams: with a step of 60 minutes a factor of 0.9048
    // gives -1 / ln(0.9048) = 10 hours.
    return -(dtMinutes / 60) / std::log(factor);
}
}  // namespace

// Puts the whole text together in memory before the file is opened, so a file that cannot be
// opened leaves nothing half written and just returns false. Errors after the opening are thrown.
// The channel must have been through SetChannelParams.
bool routingclass::WriteWQTable(int i, const std::string& path) {
    const Channel& c = channels_[static_cast<std::size_t>(i)];
    const ChannelTable& t = c.table;
    const bool inflow = i > counts_.ol + counts_.sumtrib;
    std::string out;
    if (inflow) {
        AppendFormatted(out, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                        c.code, code_);
    } else if (i > counts_.ol) {
        AppendFormatted(out, "waterlevel-discharge-table for the channel of subbasins %d", c.code);
        // Written as j + 1 < size because size() - 1 would wrap round for an empty list. Code 3
        // with the members 5, 7 and 9 prints "3, 5, 7 and 9".
        for (std::size_t j = 0; j + 1 < c.members.size(); ++j) AppendFormatted(out, ", %d", c.members[j]);
        if (!c.members.empty()) AppendFormatted(out, " and %d", c.members.back());
        AppendFormatted(out, " to the outlet of subbasin %d\n", code_);
    } else {
        AppendFormatted(out, "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                        c.code, code_);
    }
    out += "input parameters from the control file:\n";
    out += "------------------------------------------\n";
    AppendFormatted(out, "storage constant mean channel [h] : %7.2f\n",
                    PrintedStorageConstant(c.recessionMain, dt_, c.storageHoursMain));
    AppendFormatted(out, "storage constant flood plain [h]  : %7.2f\n",
                    PrintedStorageConstant(c.recessionFlood, dt_, c.storageHoursFlood));
    AppendFormatted(out, "width of the mean channel [m]     : %7.2f\n", c.widthMain);
    AppendFormatted(out, "width of flood plains  [m]        : %7.2f\n", c.widthFlood);
    AppendFormatted(out, "depth of mean channel  [m]        : %7.2f\n", c.depthMain);
    AppendFormatted(out, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.manningMain);
    AppendFormatted(out, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.manningFlood);
    // The channel keeps the square root of the slope, so it is squared for printing: 0.05 becomes
    // 0.0025.
    AppendFormatted(out, "slope angle            [1/1]      : %7.4f\n", c.sqrtSlope * c.sqrtSlope);
    AppendFormatted(out, "channel length         [m]        : %7.1f\n", c.length);
    AppendFormatted(out, "catchment area         [km^2]     : %7.2f\n", c.area);
    AppendFormatted(out, "min. spec. discharge   [l/s/km^2] : %7.1f\n", c.qmin);
    AppendFormatted(out, "max. spec. discharge   [l/s/km^2] : %7.1f\n", c.qmax);
    AppendFormatted(out, "intervals for w-q-table[-]        : %7.0f\n", c.intervals + 1);
    AppendFormatted(out, "sub-intervals (time)   [-]        : %7d  \n", subIntervals_);
    AppendFormatted(out, "number of sub-channels            : %7.0f\n", t.subChannelCount);
    // Adds the sub-intervals to the channel's own elements, 60 + 300 = 360 in the example of
    // SetChannelParams. These are the positions 1 and up that SetFlowArrays fills for each flow
    // index.
    AppendFormatted(out, "total number of storage elements  : %7d  \n", subIntervals_ + t.elementCount);
    const std::string dashes(79, '-');
    out += dashes + "\n";
    out += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
    out += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
    out += dashes + "\n";
    // Begins at 1 because row 0 of the table is never filled.
    for (std::size_t r = 1; r < t.specificDischarge.size(); ++r)
        AppendFormatted(out, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                        static_cast<int>(r), t.depthPerStep[r], t.specificDischarge[r], t.discharge[r], t.depthMain[r],
                        t.depthFlood[r], t.velocity[r], t.velocityMain[r], t.velocityFlood[r], t.travelTime[r],
                        t.delay[r], t.floodShare[r]);

    std::FILE* f = std::fopen(path.c_str(), "wt");
    if (!f) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Closing flushes the buffer, so a full disk may show up just here. The file is closed before
    // either result is acted on, so a failed write does not leave it open.
    const bool closed = std::fclose(f) == 0;
    if (!written) ThrowWriteError(path, errcode::WriteError);
    if (!closed) ThrowFatal(msg, "error closing " + path, 16);
    return true;
}

// Subbasin channels are named by flow index and inflows by code, each padded to at least three
// digits: index 7 gives wq_table.007. The different stems keep an inflow from overwriting the
// table of a subbasin with the same number.
void routingclass::WriteWQTables(const std::string& directory) {
    const int grouped = counts_.ol + counts_.sumtrib;
    for (int i = 1; i <= ChannelCount(); ++i) {
        const Channel& c = channels_[static_cast<std::size_t>(i)];
        std::string name;
        if (i <= grouped)
            AppendFormatted(name, "wq_table.%.3d", FlowIndexOf(c.code));
        else
            AppendFormatted(name, "wq_tabZL.%.3d", c.code);
        const std::string path = directory.empty() ? name : directory + "/" + name;
        if (!WriteWQTable(i, path) && msg)
            *msg << "FATAL: error opening file " << name << " (check user rights or disk space)"
                 << "[end-entry]";
    }
}

// Just the pointers are kept, so the arrays must stay alive as long as the description uses them.
void routingclass::SetIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs) {
    maxirrig_ = maxirrig;
    maxirrigFromReservoirs_ = maxirrigFromReservoirs;
}

// Runs after all channels are set up, since it needs their areas and element counts. The inflow
// depths go into routedFlow first, because the filling of the translation positions reads them
// from there. The addresses of all three arguments are kept, so the caller's objects must outlive
// their use here.
void routingclass::SetFlowArrays(RoutingFlows& flows, const ObservedRows& observedRows,
                                 const std::vector<int>& observedColumn) {
    flows_ = &flows;
    const std::size_t reaches = static_cast<std::size_t>(subbasinCount_) + 1;
    // The arrays are shared, so they are grown but never shrunk or cleared; values that are
    // already there stay.
    if (flows.debt.size() < reaches) flows.debt.resize(reaches, 0.0);
    if (flows.afterWithdrawal.size() < reaches) flows.afterWithdrawal.resize(reaches, 0.0);
    if (flows.withdrawn.size() < reaches) flows.withdrawn.resize(reaches, 0);
    observedRows_ = &observedRows;
    observedColumn_ = &observedColumn;
    // a description without channels learns the sub-intervals here
    if (!flows.subIntervalFlow.empty()) EnsureOutletArrays(static_cast<int>(flows.subIntervalFlow[0].size()) - 1);
    const std::size_t T = static_cast<std::size_t>(tracerCount_) + 1;
    const int grouped = counts_.ol + counts_.sumtrib;
    // The width is tested on row 0 alone, so the rows of the tracers must be as long as that of
    // the water. The test g >= 1 also turns away the 0 that FlowIndexOf gives for an unknown code.
    auto fits = [&](int g) {
        return g >= 1 && flows.routedFlow.size() >= T && flows.channelStorage.size() >= T &&
               static_cast<int>(flows.routedFlow[0].size()) > g && static_cast<int>(flows.channelStorage[0].size()) > g;
    };

    // water of the step: the observed value where it replaces the simulated one
    auto water = [&](int g) {
        double observed = 0;
        return ObservedValue(g, observed) ? observed : flows.routedFlow[0][static_cast<std::size_t>(g)];
    };
    auto fill = [&](int g, int elements, bool observed) {
        if (!fits(g))
            ThrowFatal(msg,
                       "flow index " + std::to_string(g) + " of routing description TG " + std::to_string(code_) +
                           " lies outside the flow arrays",
                       errcode::NonCodeException);
        // Positions 1..subIntervals_ + elements are used and 0 is not, so 60 sub-intervals and 300
        // elements take 361 entries.
        const std::size_t positions = static_cast<std::size_t>(subIntervals_ + elements) + 1;
        for (std::size_t t = 0; t < T; ++t) {
            // An observed value replaces just the water (t = 0); the tracers keep their routed
            // concentrations.
            const double value = t == 0 && observed ? water(g) : flows.routedFlow[t][static_cast<std::size_t>(g)];
            std::vector<double>& s = flows.channelStorage[t][static_cast<std::size_t>(g)];
            // The same value in every position makes the channel start as if the current flow had
            // been running through it for its whole travel time.
            s.assign(positions, value);
            s[0] = 0;
        }
    };
    try {
        for (int k = 1; k <= counts_.zl; ++k) {
            // The slots of the inflows follow those of the subbasins: with 40 subbasins, inflow
            // code 3 uses index 43.
            const int g = subbasinCount_ + inflowCodes_[static_cast<std::size_t>(k)];
            if (!fits(g))
                ThrowFatal(msg,
                           "inflow " + std::to_string(inflowCodes_[static_cast<std::size_t>(k)]) +
                               " lies outside the flow arrays",
                           errcode::NonCodeException);
            // a missing start value of an inflow file (-9999) is no water
            const double q = inflowValues_[0][static_cast<std::size_t>(k)];
            // Spreads the discharge over the area of the inflow's channel: 2 m3/s in a step of 60
            // minutes are 7200 m3, which over 72 km2 make 0.1 mm.
            flows.routedFlow[0][static_cast<std::size_t>(g)] =
                DischargeToMm(q <= -9998 ? 0.0 : q, channels_[static_cast<std::size_t>(grouped + k)].area, dt_);
        }
        for (int i = 1; i <= grouped; ++i) {
            const Channel& c = channels_[static_cast<std::size_t>(i)];
            // Each member of a group gets its own positions, as many as the group's common channel
            // has.
            for (int member : c.members) fill(FlowIndexOf(member), c.table.elementCount, true);
            fill(FlowIndexOf(c.code), c.table.elementCount, true);
        }
        for (int k = 1; k <= counts_.zl; ++k) {
            const Channel& c = channels_[static_cast<std::size_t>(grouped + k)];
            // Passes false because an inflow's water comes from its own entry and is not replaced
            // by an observed value.
            fill(subbasinCount_ + inflowCodes_[static_cast<std::size_t>(k)], c.table.elementCount, false);
        }
    } catch (const std::bad_alloc&) {
        teval::SizedBy sized(teval::routing::RoutingModelRange().subIntervals, subIntervals_);
        ThrowFatal(msg, "error allocating memory for flow-arrays" + teval::SizedBy::Text(), errcode::MatrixAllocation);
    }
}

// Frees the description's share of the model-wide flow arrays, then its own data, and hands over
// to the base class last. A call after deleted_ has been set does nothing.
void routingclass::DeleteModule() {
    if (deleted_) return;
    if (msg) *msg << " free memory TG " << code_;
    const int grouped = counts_.ol + counts_.sumtrib;
    const std::size_t T = static_cast<std::size_t>(tracerCount_) + 1;
    auto release = [&](int g) {
        if (!flows_ || g < 1) return;
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity. The shared outer arrays keep their size, so the flow indexes of other
        // descriptions stay valid.
        for (std::size_t t = 0; t < T && t < flows_->channelStorage.size(); ++t)
            if (static_cast<std::size_t>(g) < flows_->channelStorage[t].size())
                std::vector<double>().swap(flows_->channelStorage[t][static_cast<std::size_t>(g)]);
    };
    // The second condition covers a description whose channels were never allocated, when the
    // counts still name channels but channels_ is empty.
    for (int i = 1; i <= ChannelCount() && static_cast<std::size_t>(i) < channels_.size(); ++i) {
        Channel& c = channels_[static_cast<std::size_t>(i)];
        if (i <= grouped) {
            for (int member : c.members) release(FlowIndexOf(member));
            release(FlowIndexOf(c.code));
            if (msg) {
                *msg << ", OL " << i << " (Subb. " << c.code;
                for (int member : c.members) *msg << ", " << member;
                *msg << ")";
            }
        } else {
            release(subbasinCount_ + c.code);
            if (msg) *msg << ", (only ZL's)";
        }
        if (i == 1) {
            outletSum_.clear();
            channelInflow_.clear();
        }
        // Comes after the release above, which still needs the member list to find the flow
        // indexes.
        c.table = ChannelTable{};
        c.members.clear();
    }
    if (counts_.zl > 0) {
        if (msg) {
            *msg << ", --> ZLs...";
            for (std::size_t k = 1; k < inflowCodes_.size(); ++k) *msg << " " << inflowCodes_[k] << ",";
        }
        inflowReaders_.clear();
        inflowCodes_.clear();
        inflowModes_.clear();
        inflowValues_.clear();
    }
    if (!abstractions_.empty()) {
        if (msg) *msg << ", --> ALs...";
        for (auto& a : abstractions_) {
            // Buffered rows have to be written before clear() destroys the objects. An abstraction
            // with code 0 is passed over.
            if (a->Code() != 0) a->FlushOutput();
            if (msg) *msg << " " << a->Code() << ",";
        }
        // The plain pointers go before their owners, so that none is left pointing to a destroyed
        // object; the reservoirs below follow the same order.
        alObjects_.clear();
        abstractions_.clear();
    }
    if (!reservoirs_.empty()) {
        if (msg) *msg << ", --> SPs...";
        for (std::size_t m = 0; m < reservoirs_.size(); ++m) {
            if (reservoirs_[m]->Code() != 0) reservoirs_[m]->FlushOutput();
            if (msg) *msg << " " << static_cast<int>(m + 1) << " ";
        }
        spObjects_.clear();
        reservoirs_.clear();
    }
    if (msg) *msg << " Rest..." << " ok" << "[end-entry]";
    // Only now, since the loop above reads codes and members from the channels. GetChannel must
    // not be called after this.
    channels_.clear();
    flows_ = nullptr;
    modelobject::DeleteModule();
}
