#pragma once
// The declared ranges of the numbers of "[routing_model]": its head lines, the values of the
// routing descriptions' key lines (TG, OL, SUMTRIB, ZL) and of their reservoir (SP) and abstraction
// (AL) elements, in the order of the section. The readers of the section, of the descriptions and of
// the elements share this one table.
#include <climits>

#include "framework/errors.h"
#include "framework/valuerange.h"
#include "setup/ranges.h"

namespace teval::routing {

struct RoutingModelRanges : RangeTable {
    RoutingModelRanges()
        : RangeTable("[routing_model]", errcode::ControlFile,
                     "Channel values of 0 take their defaults, with a WARNING (a storage constant: 0.01 h); below 0 "
                     "they are refused. SP values end with code 35, AL values with code 44.") {}
    ValueRange method{*this, "method", "",
                      Codes({0, 1, 2}).Whole().See(ControlFilePart("Channel routing: `[routing_model]`"))};
    // qMin bounds the travel times: below 1e-6 the initial routing passes grow without bound
    ValueRange qMin{*this, "qMin", "l/s/km2", AtLeast(1e-6)};
    ValueRange qMax{*this, "qMax", "l/s/km2", Above(0)};
    // a row of a channel's table holds twelve values and a delay
    ValueRange intervals{*this, "intervals of a water-level/discharge table", "",
                         Closed(1, CountBound(12 * 8 + 4)).Whole()};
    // a sub-interval holds the flow of every slot (two for one subbasin, in a vector of their own), the
    // outlet sums, a channel's outflows and concentrations (two sub-channel slots each) and its
    // translation positions
    ValueRange subIntervals{*this, "sub-intervals of a step", "", Closed(1, CountBound(160)).Whole()};
    ValueRange qstatCode{*this, "statistics code of the routed-discharge table", "", StatisticCodes().Whole()};
    ValueRange descriptors{*this, "number of column descriptors", "", AtLeast(0).Whole()};
    ValueRange descriptorCode{*this, "subbasin code of a column descriptor", "", Identifier().Whole()};
    ValueRange descriptorColumn{*this, "column of a column descriptor", "", AtLeast(0).Whole()};
    ValueRange rSquareOffset{*this, "steps before the comparison sums begin", "steps", AtLeast(0).Whole()};
    ValueRange dischargeUnit{*this, "third switch of [output_interval] (unit of the routed discharge)", "",
                             setup::RoutedDischargeUnit().Whole()};
    // the key lines of the descriptions; their codes must be subbasins of the ranking (41) or run
    // from 1 to the number of inflows (42)
    ValueRange tgCode{*this, "TG code", "", Identifier().Whole(), AnyNumber(), 41};
    ValueRange catchmentArea{*this, "TG catchment area", "km2", AtLeast(0)};
    ValueRange areaFactor{*this, "TG area factor", "", Above(0)};
    ValueRange tributaryCode{*this,       "OL or SUMTRIB code (and each code behind &)", "", Identifier().Whole(),
                             AnyNumber(), 41};
    ValueRange inflowCode{*this, "ZL code", "", Identifier().Whole(), AnyNumber(), 42};
    ValueRange storageMain{*this, "storage constant of the main channel (value 1)", "h", AtLeast(0), AtMost(8760)};
    ValueRange storageFlood{*this, "storage constant of the flood plain (value 2)", "h", AtLeast(0), AtMost(8760)};
    ValueRange widthMain{*this, "width of the main channel (value 3)", "m", AtLeast(0), Closed(0, 5000)};
    ValueRange widthFlood{*this, "width of the flood plain (value 4)", "m", AtLeast(0), Closed(0, 50000)};
    ValueRange depthMain{*this, "bankfull depth of the main channel (value 5)", "m", AtLeast(0), Closed(0, 50)};
    // Strickler coefficients: a Manning n (0.03) written in their place is likely (0 takes the default)
    ValueRange manningMain{*this, "roughness of the main channel (value 6)", "m^(1/3)/s", AtLeast(0).Or(0), AtLeast(1)};
    ValueRange manningFlood{*this, "roughness of the flood plain (value 7)", "m^(1/3)/s", AtLeast(0).Or(0),
                            AtLeast(1)};
    // a slope in percent is likely; below 0 it takes its default with a WARNING
    ValueRange slope{*this, "slope (value 8)", "", AnyNumber(), AtMost(1)};
    ValueRange length{*this, "length (value 9)", "m", AtLeast(0), Closed(0, 1e6)};
    ValueRange channelArea{*this, "catchment area of the channel (value 10)", "km2", AtLeast(0)};
    ValueRange constantInflow{*this, "ZL constant inflow", "m3/s", Closed(0, 1e9)};
    ValueRange inflowRow{*this, "ZL extern: row of the start search", "", AtLeast(0).Whole()};
    ValueRange inflowColumn{*this, "ZL extern: first value column", "", AtLeast(0).Whole()};
    // reservoirs (code 35)
    ValueRange reservoirCode{*this, "SP code", "", Identifier().Whole(), AnyNumber(), 35};
    ValueRange v0{*this, "V0", "m3", AtLeast(0), AnyNumber(), 35};
    ValueRange c0{*this, "C0", "", AtLeast(0), AnyNumber(), 35};
    ValueRange c0Unused{*this, "C0 of a tracer the run does not have", "", AnyNumber(), AnyNumber(), 35};
    // shorter sub-steps than a second only cost time: a step of a day would take 86400 of them
    ValueRange dTmin{*this, "dTmin", "s", AtLeast(1), AnyNumber(), 35};
    ValueRange useRunningAvg{*this, "UseRunningAvg", "h", AtLeast(0).Whole(), AnyNumber(), 35};
    // abstractions (code 44)
    ValueRange abstractionCode{*this, "AL code", "", Identifier().Whole(), AnyNumber(), 44};
    ValueRange threshold{*this, "AL threshold", "mm or m3/s", AtLeast(0), AnyNumber(), 44};
    ValueRange fraction{*this, "AL fraction", "", Closed(0, 1), AnyNumber(), 44};
    ValueRange maximum{*this, "AL maximum", "mm or m3/s", AtLeast(0), AnyNumber(), 44};
    ValueRange fileColumn{*this, "AL from_file column", "", AtLeast(1).Whole(), AnyNumber(), 44};
    ValueRelation qLimits{*this, qMin, ValueRelation::Kind::NotAbove, qMax};
};
const RoutingModelRanges& RoutingModelRange();

}  // namespace teval::routing
