#pragma once
// Stand-ins for the abstractions and reservoirs at a description's outlet: fixed amounts and rates,
// the reservoir passing half its inflow, and what the routing handed them.
#include <algorithm>
#include <memory>
#include <vector>

#include "routing/outletelements.h"

namespace routingtest {

struct StandInAbstraction : OutletAbstraction {
    int code = 1, mode = 3;
    double amount = 0, rate = 0;
    double asked = -1;  // what it asks; below 0: its amount (its rate with mode 8)
    bool connected = false;
    std::vector<std::vector<double>> rows;
    int Code() const override { return code; }
    int Mode() const override { return mode; }
    bool Connected() const override { return connected; }
    std::vector<double> connection;  // the arguments of the connection
    void ConnectInternalInflow(int subbasin, int flowIndex, double area, double factor, double receivingArea) override {
        connected = true;
        connection = {static_cast<double>(subbasin), static_cast<double>(flowIndex), area, factor, receivingArea};
    }
    double ComputeAbstraction(std::vector<std::vector<double>>&, double& sum, double&, const ModelDate&) override {
        sum += amount;
        return amount;
    }
    double ReservoirRate() const override { return rate; }
    double Asked() const override { return asked >= 0 ? asked : mode == 8 ? rate : amount; }
    void BufferOutputRow(const ModelDate&, const std::vector<double>& values) override { rows.push_back(values); }
    void FlushOutput() override {}
};

struct StandInReservoir : OutletReservoir {
    double inflow = -1, outflow = 0, volume = 0, abstractionVolume = -1, irrigationVolume = -1;
    double holds = 1e300;  // the irrigation it can give at most
    double holdsForAbstractions = 1e300;  // what it can give its abstractions at most
    int rowsWritten = 0;
    int Code() const override { return 1; }
    void WaterBalance(RoutingFlows&, const std::vector<double>& in, std::vector<std::unique_ptr<OutletAbstraction>>&,
                      double, double irrigation, double abstracted, const ModelDate&) override {
        inflow = in[0];
        irrigationVolume = irrigation;
        abstractionVolume = abstracted;
        outflow = in[0] / 2;
    }
    double Outflow() const override { return outflow; }
    double IrrigationGiven() const override { return std::min(irrigationVolume, holds); }
    double AbstractionGiven() const override { return std::max(0.0, std::min(abstractionVolume, holdsForAbstractions)); }
    double Volume() const override { return volume; }
    double Concentration(int) const override { return 0; }
    void BufferOutputRow(const ModelDate&) override { ++rowsWritten; }
    void FlushOutput() override {}
};

}  // namespace routingtest
