#pragma once
// A reservoir rule: at each date of its list the observed water level of a lake sets its volume
// (from the lake's level-volume table), its level and the ponding water of its cells. Lists come in
// the teval format (a station file with one value column) or the bafu format (fixed columns).
#include <string>

#include "routing/dataassimentity.h"

class SP_class;

namespace teval::dataassim {

// The date and value of a bafu row: year in characters 22-25 (from 0), month 27-28, day 30-31, hour
// 33-34, the value beginning at character 39 (read up to character 48). False when the row is too
// short or a field is no number; why then says what.
struct BafuRow {
    int year = 0, month = 0, day = 0, hour = 0;
    double value = 0;
};
bool ParseBafuRow(const std::string& line, BafuRow& row, std::string& why);

}  // namespace teval::dataassim

class data_assimilation_reservoir_entity : public data_assimilation_entity {
public:
    // Reads the rule's block, finds the reservoir and reads its list up to the model start;
    // failures write their entry and throw the code.
    data_assimilation_reservoir_entity(data_assimilation& owner, const std::string& ruleText, const ModelDate& start);

    bool Assimilate(int minute, int hour, int day, int month, int year) override;

    int LakeId() const { return lakeId_; }
    SP_class* Reservoir() const { return reservoir_; }
    double AverageWaterTable() const { return averageWaterTable_; }
    bool Bafu() const { return bafu_; }
    int SkipRows() const { return skipRows_; }
    double Value() const { return value_; }

private:
    bool ReadRow() override;
    // The date and level of a row into the rule; false with the reason when it holds none.
    bool ParseRow(const std::string& line, std::string& why);

    int lakeId_ = 0;
    SP_class* reservoir_ = nullptr;
    double averageWaterTable_ = 0;
    std::string format_;
    bool bafu_ = false;
    int skipRows_ = 0;
    std::string row_;
    double value_ = 0;
};
