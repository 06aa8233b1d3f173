#pragma once
// The elements at the outlet of a routing description as the channel routing step and the initial
// routing use them: abstractions ("AL") and reservoirs or lakes ("SP"). A description without them
// passes its outlet flow on unchanged. The elements themselves are built elsewhere; a description
// holds them in the order of its text.
#include <memory>
#include <vector>

#include "framework/dates.h"
#include "routing/flowarrays.h"

class OutletAbstraction {
public:
    virtual ~OutletAbstraction() = default;
    virtual int Code() const = 0;
    // 3, 6 and 8 hand their water to the internal inflow of the same code; 8 is fed by a reservoir.
    virtual int Mode() const = 0;
    virtual bool Connected() const = 0;
    // The internal inflow it feeds: the subbasin index of the inflow's description, the flow index
    // at which the water already arriving there is read (0: none), and that description's basin
    // area, area factor and basin area again (as the initial routing hands them).
    virtual void ConnectInternalInflow(int receivingSubbasin, int receivingFlowIndex, double sourceBasinArea,
                                       double sourceAreaFactor, double receivingArea) = 0;
    // The amount of the step [mm over the outlet's area]; adds it to abstractionSum. A step without
    // date has month 0.
    virtual double ComputeAbstraction(std::vector<std::vector<double>>& routedFlow, double& abstractionSum,
                                      double& availableWater, const ModelDate& date) = 0;
    // Mode 8: the rate [m3/s] the reservoir's outflow computation set for the step.
    virtual double ReservoirRate() const = 0;
    // What the step's rule, rule table or input file asked before the water at the outlet or in the
    // reservoir limited it, in the unit of the step's amount: mm per step, m3/s for mode 8.
    virtual double Asked() const = 0;
    // values: discharge [m3/s], then the concentrations 1..T.
    virtual void BufferOutputRow(const ModelDate& date, const std::vector<double>& values) = 0;
    virtual void FlushOutput() = 0;
};

class OutletReservoir {
public:
    virtual ~OutletReservoir() = default;
    virtual int Code() const = 0;
    // The step of the reservoir: inflow = discharge [m3/s] and concentrations 1..T; the volumes of
    // the irrigation and of the abstractions [m3] (0 but for the last reservoir of a dated step);
    // month 0 for a step without date. Leaves the outflow of the step for Outflow().
    virtual void WaterBalance(RoutingFlows& flows, const std::vector<double>& inflow,
                              std::vector<std::unique_ptr<OutletAbstraction>>& abstractions, double dtMinutes,
                              double irrigationVolume, double abstractionVolume, const ModelDate& date) = 0;
    virtual double Outflow() const = 0;           // m3/s
    // The part of the step's irrigation volume [m3] the reservoir could give (no more than it held).
    virtual double IrrigationGiven() const = 0;
    // The part of the step's abstraction volume [m3] it could give after the irrigation (the
    // abstractions it feeds inside its sub-steps not included).
    virtual double AbstractionGiven() const = 0;
    virtual double Volume() const = 0;            // m3
    virtual double Concentration(int t) const = 0;  // tracers 1..T
    virtual void BufferOutputRow(const ModelDate& date) = 0;
    virtual void FlushOutput() = 0;
};
