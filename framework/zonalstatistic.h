#pragma once
// Zonal statistics: a grid quantity as a tab-separated time series with one column per zone plus
// the average over all zones. Lines are kept in a memory buffer and appended to the table file in
// blocks. Every writer can publish its latest line through the program-wide link table, where the
// external coupling finds it by label.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "framework/exactsum.h"
#include "framework/zonerecord.h"

class diagnostics_stream;

// One entry of the link table. The arrays belong to the writer that filled the entry and live
// until its Release; an entry whose CurrentValues is null is free.
struct StatisticLink {
    int64_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;  // date of the last completed line
    int64_t ColumnBound = 0;                                     // readers take the columns 1 .. ColumnBound - 1
    double* CurrentValues = nullptr;  // values of the last completed line, same indexes as the line
    double* PeriodSums = nullptr;     // zeroed by the header, then left to the external coupling
    double* AreaFractions = nullptr;  // area fraction of each column's zone (1.0 for the average)
    std::string Label;                // "name_submodel:text" of the header
    uint64_t* ZoneCodes = nullptr;    // zone code of each column (0 for the average)

    bool IsFree() const { return CurrentValues == nullptr; }
};

// The program-wide link table: one more record than usable, all free, so that a scan always
// meets a free record at the end.
class StatisticLinkTable {
public:
    static constexpr int kUsableEntries = 200;
    explicit StatisticLinkTable(int usable = kUsableEntries)
        : entries_(static_cast<std::size_t>(usable < 0 ? 0 : usable) + 1), usable_(usable < 0 ? 0 : usable) {}
    StatisticLink* Entries() { return entries_.data(); }
    const StatisticLink* Entries() const { return entries_.data(); }
    int Count() const { return usable_; }  // the count handed to the writers
    StatisticLink& operator[](int i) { return entries_[static_cast<std::size_t>(i)]; }
    const StatisticLink& operator[](int i) const { return entries_[static_cast<std::size_t>(i)]; }

private:
    std::vector<StatisticLink> entries_;
    int usable_;
};

// The last line of a table that its run ended before completing: its steps are in no line. The
// dates are those of the first and the last of these steps; stepMinutes is the model step (0 when
// the run had one step only).
struct UnwrittenPeriod {
    std::string path;
    int steps = 0;
    int64_t stepMinutes = 0;
    ModelDate first, last;
};
// One text naming the tables of the periods and the hours not written, those alike together; "" for none.
std::string UnwrittenPeriodsText(const std::vector<UnwrittenPeriod>& periods);

class zonalstatistic {
public:
    static constexpr std::size_t kBufferBytes = 2097152;  // budget of the buffered lines
    static constexpr uint64_t kTotalOnlyLines = 43690;    // line capacity of the total-only kinds
    static constexpr double kMissing = -9999.0;           // written for a column without values
    static constexpr int kSignificantDigits = 99;         // a precision writing six significant digits ("%.6g")

    // errorFlag: 0, or 1 when a listed code has no zone or memory runs out (Valid() is then 0).
    // zones: the caller's zoneCount + 1 records (record 0 = whole area), not owned.
    // weightGrid: optional weights [1..weightRows][1..weightCols], not owned.
    // statisticCode: kind * 1000 + steps per line; 1000 or less switches the writer off.
    // fileName: relative names are put below outputDirectory ("~" is the home directory).
    // listedCodes: the zone codes of the columns of kinds 5 and 6, in column order.
    zonalstatistic(int& errorFlag, diagnostics_stream* ds, double** weightGrid, int weightRows, int weightCols,
                   ZoneRecord* zones, int zoneCount, int statisticCode, int precision, const std::string& fileName,
                   const std::string& outputDirectory, const std::vector<int>& listedCodes, bool minuteColumn);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the table file with an fopen mode (failure: code 15); CloseFile closes it (code 16).
    virtual void OpenFile(const char* mode);
    virtual void CloseFile();
    // Appends the completed lines to the file and empties the buffer; a partial line stays.
    virtual void FlushLines();

    // Adds one cell value to zone record z (0 = whole area; other indexes are ignored). One thread
    // at a time. The sums are exact until EndStep rounds them into the records, so they do not depend
    // on the order of the cells nor on how the cells are split among processes.
    void AddValue(int row, int col, int z, double value, double weight) {
        if (!Active() || z < 0 || z > zoneCount_) return;
        if (sums_.empty()) AllocateSums();
        AddCell(sums_.data(), row, col, z, value, weight);
    }
    // A share of a step's cells summed apart, so that a pass over rows can add in parallel: each
    // thread adds its cells to a share of its own as AddValue adds them to the step, and AddShare
    // puts the share into the step. The sums are exact: the split of the cells changes no bit.
    struct Share {
        std::vector<teval::ExactSum> sums;  // laid out as the writer's own
    };
    // An empty share for this writer, made outside the parallel pass (nothing for an inactive writer).
    Share MakeShare() const {
        Share share;
        if (Active()) share.sums.assign((static_cast<std::size_t>(zoneCount_) + 1) * kSumsPerZone, teval::ExactSum());
        return share;
    }
    // As AddValue, into a share made by MakeShare; it allocates nothing, so any thread may call it.
    void AddValue(Share& share, int row, int col, int z, double value, double weight) const {
        if (share.sums.empty() || z < 0 || z > zoneCount_) return;
        AddCell(share.sums.data(), row, col, z, value, weight);
    }
    void AddShare(const Share& share) {
        if (!Active() || share.sums.empty()) return;
        if (sums_.empty()) AllocateSums();
        for (std::size_t k = 0; k < sums_.size() && k < share.sums.size(); ++k)
            if (!share.sums[k].Empty()) sums_[k].Merge(share.sums[k]);
    }
    // A cell's share in a step: its zone record and the weight its value takes there. A plan made
    // once for the cells of every step adds them as AddValue (weight 1) does.
    struct PlannedCell {
        int row, col, zone;
        double weight;
    };
    // Appends cell (row, col) of zone record z to plan; an index AddValue ignores adds nothing.
    void PlanCell(std::vector<PlannedCell>& plan, int row, int col, int z) const {
        if (z < 0 || z > zoneCount_) return;
        double w = 1;
        if (weightGrid_ && row >= 1 && row <= weightRows_ && col >= 1 && col <= weightCols_ &&
            weightGrid_[row][col] > kWeightNodata)
            w = weightGrid_[row][col];
        plan.push_back({row, col, z, w});
    }
    // The counts and weight sums of a plan are the same every step: they are summed once into
    // totals, records 0..zoneCount.
    struct PlanTotals {
        std::vector<teval::ExactSum> n, RelCellSum;
    };
    void SumPlan(const std::vector<PlannedCell>& plan, PlanTotals& totals) const {
        totals.n.assign(static_cast<std::size_t>(zoneCount_) + 1, teval::ExactSum());
        totals.RelCellSum.assign(static_cast<std::size_t>(zoneCount_) + 1, teval::ExactSum());
        for (const PlannedCell& c : plan) {
            totals.n[static_cast<std::size_t>(c.zone)].Add(1);
            totals.RelCellSum[static_cast<std::size_t>(c.zone)].Add(c.weight);
        }
    }
    // Adds the values of grid at the cells of a plan, as AddValue would.
    void AddPlanned(const std::vector<PlannedCell>& plan, const PlanTotals& totals, double* const* grid) {
        if (!Active()) return;
        if (sums_.empty()) AllocateSums();
        teval::ExactSum* sums = sums_.data();
        const std::size_t records = static_cast<std::size_t>(zoneCount_) + 1;
        if (plan.size() >= kLaneCellsPerRecord * records) {
            // Consecutive cells of one zone would add into the same limbs one after the other; four
            // partial sums let the additions overlap. The sums are exact: merging changes no bit.
            laneSums_.assign(records * kLanes, teval::ExactSum());
            teval::ExactSum* lanes = laneSums_.data();
            std::size_t i = 0;
            for (; i + kLanes <= plan.size(); i += kLanes)
                for (std::size_t l = 0; l < kLanes; ++l) {
                    const PlannedCell& c = plan[i + l];
                    lanes[static_cast<std::size_t>(c.zone) * kLanes + l].Add(grid[c.row][c.col] * c.weight);
                }
            for (; i < plan.size(); ++i) {
                const PlannedCell& c = plan[i];
                lanes[static_cast<std::size_t>(c.zone) * kLanes].Add(grid[c.row][c.col] * c.weight);
            }
            for (std::size_t z = 0; z < records; ++z)
                for (std::size_t l = 0; l < kLanes; ++l)
                    if (!lanes[z * kLanes + l].Empty()) sums[z * kSumsPerZone + kSx].Merge(lanes[z * kLanes + l]);
        } else {
            for (const PlannedCell& c : plan)
                sums[static_cast<std::size_t>(c.zone) * kSumsPerZone + kSx].Add(grid[c.row][c.col] * c.weight);
        }
        AddPlanTotals(totals);
    }
    // AddPlanned in parts: the values of plan[begin, end) into a share made by MakeShare (any thread,
    // nothing allocated); the shares then go in by AddShare and the plan's totals by AddPlanTotals.
    void AddPlannedShare(const std::vector<PlannedCell>& plan, std::size_t begin, std::size_t end,
                         double* const* grid, Share& share) const {
        if (share.sums.empty()) return;
        teval::ExactSum* sums = share.sums.data();
        for (std::size_t i = begin; i < end && i < plan.size(); ++i) {
            const PlannedCell& c = plan[i];
            sums[static_cast<std::size_t>(c.zone) * kSumsPerZone + kSx].Add(grid[c.row][c.col] * c.weight);
        }
    }
    void AddPlanTotals(const PlanTotals& totals) {
        if (!Active()) return;
        if (sums_.empty()) AllocateSums();
        teval::ExactSum* sums = sums_.data();
        for (int z = 0; z <= zoneCount_ && z < static_cast<int>(totals.n.size()); ++z) {
            sums[static_cast<std::size_t>(z) * kSumsPerZone + kN].Merge(totals.n[static_cast<std::size_t>(z)]);
            sums[static_cast<std::size_t>(z) * kSumsPerZone + kRel].Merge(
                totals.RelCellSum[static_cast<std::size_t>(z)]);
        }
    }
    // The sums added in the step so far. A caller whose cells and values are those of an earlier step
    // may hand that step's sums back instead of adding every cell again.
    const std::vector<teval::ExactSum>& StepSums() const { return sums_; }
    void RestoreStepSums(const std::vector<teval::ExactSum>& sums) {
        if (Active()) sums_ = sums;
    }
    // The average column from the zones' values weighted by their area fractions (rel, the third
    // header line) in place of their weight sums: for tables of one value per zone, whose weight sum
    // counts values, not area. Zones without values in the line are left out.
    void WeightAverageByArea() { averageByArea_ = true; }
    bool AverageByArea() const { return averageByArea_; }
    // Counts a step and clears n, sx and RelCellSum of every record and their sums.
    virtual void BeginStep();
    // Closes a step: the sums are rounded into the records; every StepsPerLine() steps a line is
    // completed. With reduce > 0 the sums of all processes are added first (a collective call in the
    // distributed build); only process 0 goes on.
    virtual void EndStep(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int reduce);
    // The reduction of EndStep for several statistics in one message: their sums travel together,
    // after which each EndStep is called with reduce 0. Null entries and inactive ones are skipped;
    // every process must pass the same list.
    static void ReduceTogether(const std::vector<zonalstatistic*>& statistics);
    // Writes the three header lines (truncating the file) and enters the writer's link into the
    // first free entry below linkCount. Returns that entry, or -1 (off, not process 0, no entry).
    virtual int WriteHeader(const std::string& name, const std::string& text, StatisticLink* linkTable, int linkCount);
    // Writes what is left (only when valid) and frees the buffers; a second call does nothing. A line
    // left incomplete is not written (a line holds whole periods): process 0 notes it for
    // TakeUnwrittenPeriods.
    virtual void Release();
    // The periods noted by the writers released since the last call, in the order of their release.
    static std::vector<UnwrittenPeriod> TakeUnwrittenPeriods();

    [[noreturn]] void ThrowOpenError();
    [[noreturn]] void ThrowCloseError();
    [[noreturn]] void ThrowWriteError();

    // The reduction of zone records over processes: adds n, sx and RelCellSum of in to inout.
    static void AddZoneRecords(const ZoneRecord* in, ZoneRecord* inout, int count);

    int Valid() const { return valid_; }
    int Kind() const { return kind_; }
    int StepsPerLine() const { return stepsPerLine_; }
    int Precision() const { return precision_; }
    bool MinuteColumn() const { return minuteColumn_; }
    int ZoneCount() const { return zoneCount_; }
    int SelectedCount() const { return static_cast<int>(selectedIndex_.size()); }
    uint64_t MaxLines() const { return maxLines_; }
    uint64_t LinesUsed() const { return linesUsed_; }
    uint64_t ColumnsUsed() const { return columnsUsed_; }
    const std::string& FilePath() const { return filePath_; }
    const StatisticLink& Link() const { return link_; }

protected:
    static constexpr double kWeightNodata = -9999.0;

    bool Active() const { return kind_ > 0 && valid_ == 1; }
    bool IsMeanKind() const { return kind_ == 1 || kind_ == 2 || kind_ == 5; }
    // Zone indexes of the zone columns, in column order (empty for the total-only kinds).
    const std::vector<int>& ColumnZones() const { return columnZones_; }
    // The line of the step is complete.
    bool LineComplete() const { return stepsPerLine_ > 0 && stepCounter_ == stepsPerLine_; }
    // Adds the carried totals into the records first..N (n and RelCellSum only for the mean kinds).
    void AddCarried(int first);
    void CopyToCarried();
    void ZeroCarried();
    // Starts line LinesUsed + 1 with the date, also in the link.
    void StartLine(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute);
    // Stores a value at column index i of the current line and of the link.
    void StoreColumn(uint64_t i, double value);
    // Notes the date of a step that EndStep closes (process 0): the dates of an incomplete last line.
    void NoteStepDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute);
    // Ends a completed line: carried totals zeroed, step counter reset, buffer flushed when full.
    void FinishLine();
    // The three header lines; fills the writer's link arrays of the zone columns and its label.
    // areas[zone] (when given) replaces the records' rel.
    std::string HeaderText(const std::string& name, const std::string& text, const double* areas, bool averageColumn);
    // Enters link into the first free entry below count; -1 when none is free.
    static int EnterLink(const StatisticLink& link, StatisticLink* table, int count);
    // Writes text to the open file (failure: code 18).
    void WriteText(const std::string& text);
    // The hook of the distributed build: the sums of all processes added on process 0.
    void ReduceZoneRecords();
    // Rounds the step's sums into n, RelCellSum and sx of the records that cells were added to.
    void StoreSums();
    // The sums take 1.6 kB per zone: made when the writer is first used (failure: code 81).
    void AllocateSums();
    // Adds a cell to the sums of record z in sums (the writer's or a share's).
    void AddCell(teval::ExactSum* sums, int row, int col, int z, double value, double weight) const {
        double rel = weight, sx = weight * value;
        if (weightGrid_ && row >= 1 && row <= weightRows_ && col >= 1 && col <= weightCols_) {
            const double g = weightGrid_[row][col];
            if (g > kWeightNodata) {
                rel = weight * g;
                sx = weight * (value * g);
            }
        }
        teval::ExactSum* s = &sums[static_cast<std::size_t>(z) * kSumsPerZone];
        s[kN].Add(weight);
        s[kRel].Add(rel);
        s[kSx].Add(sx);
    }

    // the exact sums of record z at sums_[z * kSumsPerZone + kN, kRel, kSx]
    static constexpr std::size_t kSumsPerZone = 3, kN = 0, kRel = 1, kSx = 2;

    diagnostics_stream* log_ = nullptr;
    bool distributed_ = false;
    std::vector<teval::ExactSum> sums_;
    // partial sums of AddPlanned: kLanes per record, used when a plan has kLaneCellsPerRecord cells per record
    static constexpr std::size_t kLanes = 4, kLaneCellsPerRecord = 256;
    std::vector<teval::ExactSum> laneSums_;
    ZoneRecord* zones_ = nullptr;
    int zoneCount_ = 0;
    double** weightGrid_ = nullptr;
    int weightRows_ = 0, weightCols_ = 0;
    int valid_ = 0;
    int kind_ = -1;
    int stepsPerLine_ = 0;
    int precision_ = 0;
    bool minuteColumn_ = false;
    bool averageByArea_ = false;
    int stepCounter_ = 0;
    // dates of the first step of the line begun, of the last step and of the one before it
    ModelDate lineStart_, lastStep_, stepBefore_;
    int64_t stepsClosed_ = 0;
    std::string filePath_;
    std::vector<int> selectedCodes_;  // listed codes, cut to the zone count
    std::vector<int> selectedIndex_;  // zone index of each listed code
    std::vector<int> columnZones_;

    // buffered lines: line l (1..maxLines_) has its date in lineDates_[l] and its values at
    // lineValues_[l * (columns_ + 1) + index], index 1..columns_
    struct LineDate {
        int64_t year, month, day, hour, minute;
    };
    uint64_t columns_ = 0;  // value indexes of a line (zone columns + average)
    uint64_t maxLines_ = 0, linesUsed_ = 0, columnsUsed_ = 0;
    std::vector<LineDate> lineDates_;
    std::vector<double> lineValues_;

    StatisticLink link_;
    std::vector<double> currentValues_, periodSums_, areaFractions_;
    std::vector<uint64_t> zoneCodes_;
    std::vector<double> carriedN_, carriedSx_, carriedRelCellSum_;

    struct FileCloser {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool released_ = false;
};

// Appends printf-formatted text (formats are literals of the writers, never data).
void AppendFormatted(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A zone code as the unsigned integer of the link table (truncated; 0 when not representable).
uint64_t ZoneCodeOf(double zonenwert);
