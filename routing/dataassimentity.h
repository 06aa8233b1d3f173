#pragma once
// One assimilation rule: a dated list file read forward, one row per applied date. The kinds say what
// a due row replaces (dataassimgrid.h, dataassimreservoir.h).
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

#include "framework/dates.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/valuerange.h"

class data_assimilation;
class diagnostics_stream;
class GridRegistry;

namespace teval::dataassim {

// The numbers of "[data_assimilation]": its head lines and the keys of its rules' blocks.
struct DataAssimilationRanges : RangeTable {
    DataAssimilationRanges()
        : RangeTable("[data_assimilation]", 1299, "The head lines end with code 17, the keys of a rule with 1299.") {}
    ValueRange method{*this,       "method (0: off, otherwise on)",
                      "",          AnyNumber().Whole().See(ControlFilePart("Data assimilation: `[data_assimilation]`")),
                      AnyNumber(), errcode::ControlFile};
    ValueRange timeStep{*this, "time step", "min", Above(0), AnyNumber(), errcode::ControlFile};
    ValueRange rules{*this,       "number of data-assimilation rules", "", AtLeast(0).Whole(),
                     AnyNumber(), errcode::ControlFile};
    // the new total is shared onto liquid and solid snow: outside 0..100 one of them turns negative
    ValueRange defaultLiquid{*this, "default-liquid-percentage", "%", Closed(0, 100)};
    ValueRange lakeId{*this, "lake-ID", "", Identifier().Whole()};
    ValueRange averageWaterTable{*this, "AverageWaterTable", "m a.s.l.", AnyNumber(), Closed(-500, 9000)};
    ValueRange skipRows{*this, "skiprows", "", AtLeast(0).Whole()};
};
const DataAssimilationRanges& DataAssimilationRange();

// The heading and the closing line of every failure entry of the data assimilation.
extern const char* const kHeading;
extern const char* const kRule;
// Writes the entry "FATAL: " + heading + text + "[end-entry]" and throws the code.
[[noreturn]] void Fail(diagnostics_stream* ds, const std::string& text, int code);
// What a rule of that kind ("grid", "reservoir") that misses what a sub-model switched off in its
// section makes says to change: ":\nremove this ... rule ..., or switch <section> on".
std::string RemoveRuleOrSwitchOn(const std::string& kind, const std::string& section);

// Runs read, which reads one key of a rule's block; a key that is missing or cannot be read ends
// the set-up with 1299 naming the rule kind and the key.
template <typename Read>
void ReadKey(diagnostics_stream* ds, const std::string& kind, const std::string& key, Read read) {
    try {
        read();
    } catch (const ModelError&) {
        throw;  // a value outside its range: refused already
    } catch (const KeyValueError& e) {
        Fail(ds, "the value \"" + e.value() + "\" of the key \"" + key + "\" of a " + kind + " rule cannot be read" + kRule,
             1299);
    } catch (const std::exception&) {
        Fail(ds,
             "the key \"" + key + "\" of a " + kind +
                 " rule is missing (the keys of a rule stand in its block, before its options block)" + kRule,
             1299);
    }
}

// A number key of a rule's block with its declaration (the key is its item), judged by check: a key
// missing or unreadable as ReadKey says; a value of more than one word ("skiprows = 0 5") is no value
// of the key (check's unreadable-value FATAL naming it).
void ReadNumberKey(diagnostics_stream* ds, const std::string& kind, const std::string& block,
                   const ValueRange& range, double& value, RangeCheck& check);
void ReadNumberKey(diagnostics_stream* ds, const std::string& kind, const std::string& block,
                   const ValueRange& range, int& value, RangeCheck& check);

// Seconds since 1970 (UTC, no daylight saving) of a listed or model date, the hour shifted back by
// the whole hours of the step that precede the hour entry of the data, the minute left out. Hours
// outside 0..23 carry over (24 is the next midnight).
int64_t TimeValue(int64_t year, int64_t month, int64_t day, int64_t hour, int stepMinutes, double minToIntEnd);

// The text of one block of a rule: the keys before the first "}" (blocks do not nest).
std::string RuleBlock(const std::string& ruleText);
// The inner text of the options block of a rule's block ("options" followed by a braced block);
// empty and false without one.
bool OptionsBlock(const std::string& block, std::string& options);

// A date field of a list file's row (a word of its own) by the one rule for whole numbers; false with
// why ("holds the date field ...") when it is none.
bool DateField(const std::string& word, int& out, std::string& why);

}  // namespace teval::dataassim

class data_assimilation_entity {
public:
    data_assimilation_entity(data_assimilation& owner, const std::string& kind, const ModelDate& start);
    virtual ~data_assimilation_entity();
    data_assimilation_entity(const data_assimilation_entity&) = delete;
    data_assimilation_entity& operator=(const data_assimilation_entity&) = delete;

    // The work of a step at the model time (the minute takes no part); true when it set a lake's level.
    virtual bool Assimilate(int minute, int hour, int day, int month, int year) = 0;

    const std::string& Kind() const { return kind_; }
    const std::string& ListFileName() const { return listFileName_; }
    // The time value of the row the rule waits on; whether the list is used up.
    int64_t NextTime() const { return rowTime_; }
    bool Exhausted() const { return exhausted_; }
    int64_t StartTime() const { return startTime_; }
    int64_t TimeOf(int64_t year, int64_t month, int64_t day, int64_t hour) const;

protected:
    // Opens the list file (false when it cannot be opened); a relative name is taken from the
    // working directory.
    bool OpenList(const std::string& name);
    // The next line of the list that is not blank (its number in lineNumber_); false at the end.
    bool NextLine(std::string& line);
    // The header of a station-file layout: line 1 free, three lines of four words and a number, one
    // of four words and a name (read and kept).
    void ReadStationHeader();
    // Drops n lines of the list, blank ones included.
    void SkipLines(int n);
    // Reads the row after the current one into the rule; false (and the list ended) when it cannot.
    virtual bool ReadRow() = 0;
    // Reads rows until one is at or after the model start; returns whether one is.
    bool SkipRowsBeforeStart(bool progressMarks);
    // Before the work of a step at time value now: rows dated before it (between steps) are skipped
    // with a WARNING. Returns whether the current row is due.
    bool Due(int64_t now);
    // Ends the list with a WARNING naming the file and the line.
    void EndList(const std::string& why);
    // The date fields of a row as a time value; false (nothing set) when they are no calendar date.
    bool SetRowTime(int year, int month, int day, int hour);

    data_assimilation& owner_;
    diagnostics_stream* msg_ = nullptr;
    std::string kind_;
    ModelDate start_;
    int rowYear_ = 0, rowMonth_ = 0, rowDay_ = 0, rowHour_ = 0;
    int progressMonth_ = 0;
    std::string listFileName_;
    std::ifstream list_;
    double header_[3] = {0, 0, 0};
    std::string headerName_;
    int64_t lineNumber_ = 0;
    int64_t startTime_ = 0, lastStepTime_ = INT64_MIN, rowTime_ = 0;
    bool exhausted_ = false;
    double minToIntEnd_ = 0;
    int stepMinutes_ = 60;
};
