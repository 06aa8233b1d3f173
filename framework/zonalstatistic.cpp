/*
 * Gathers sums per zone over the steps of a run and writes them as lines of a text table, one line
 * per period of stepsPerLine_ steps. BeginStep clears the sums, the cells of the step are added to
 * them, and EndStep reduces them over the processes, rounds them into the zone records and, when
 * the period is full, puts a line into a buffer on process 0. WriteHeader starts the file and must
 * come before the first FlushLines, which appends to it. Release writes what is still buffered and
 * notes a period left incomplete in a list shared by the tables of the process. Zone records,
 * columns and lines count from 1.
 */
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <new>
#include <stdexcept>

#include "framework/dates.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/signals.h"

namespace {
// Guards the list below, which tables add to in Release and TakeUnwrittenPeriods empties; hold it
// for every use of Unwritten().
std::mutex g_unwrittenMutex;
std::vector<UnwrittenPeriod>& Unwritten() {
    static std::vector<UnwrittenPeriod> periods;
    return periods;
}

std::string DateText(const ModelDate& d) {
    std::string out;
    AppendFormatted(out, "%lld.%lld.%lld %02lld:%02lld", static_cast<long long>(d.day), static_cast<long long>(d.month),
                    static_cast<long long>(d.year), static_cast<long long>(d.hour), static_cast<long long>(d.minute));
    return out;
}

// Truncates a zone code; codes outside the int range never match a listed code.
bool TruncatedZoneCode(double zonenwert, int& code) {
    // The bounds are open and one beyond int, as the cast cuts toward zero: -2147483648.5 still
    // becomes -2147483648. A cast of a value outside would be undefined, and the negated test
    // turns NaN away too.
    if (!(zonenwert > -2147483649.0 && zonenwert < 2147483648.0)) return false;
    code = static_cast<int>(zonenwert);
    return true;
}
}  // namespace

// Formats into a small buffer first and, where the text is longer, a second time into one of the
// exact size. A formatting error (negative n) appends nothing.
void AppendFormatted(std::string& out, const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // n leaves out the closing null: 127 characters fit in the 128 bytes, 128 characters take the
    // second pass with 129.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        out.append(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
}

// Cuts the fraction off (7.9 gives 7); NaN and values beyond the limits give 0. The step through
// int64_t keeps negative codes defined: -1 becomes 18446744073709551615, the same bits.
uint64_t ZoneCodeOf(double zonenwert) {
    if (!(zonenwert > -9.2e18 && zonenwert < 9.2e18)) return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(zonenwert));
}

// Reports failure through errorFlag = 1 and valid_ = 0 and does not throw for missing zones, an
// unknown code or lack of memory. zones is kept as a pointer and written to at each step, so it
// must outlive the use of this object and hold zoneCount + 1 records, index 0 included.
zonalstatistic::zonalstatistic(int& errorFlag, diagnostics_stream* ds, double** weightGrid, int weightRows,
                               int weightCols, ZoneRecord* zones, int zoneCount, int statisticCode, int precision,
                               const std::string& fileName, const std::string& outputDirectory,
                               const std::vector<int>& listedCodes, bool minuteColumn)
    : log_(ds), distributed_(teval::parallel::Size() > 1) {
    errorFlag = 0;
    // No table is wanted: the object counts as valid but has no path, zones or buffers, and the
    // negative kind makes Release return early.
    if (statisticCode <= 1000) {
        kind_ = -1;
        valid_ = 1;
        return;
    }
    weightGrid_ = weightGrid;
    weightRows_ = weightRows;
    weightCols_ = weightCols;
    zoneCount_ = std::max(zoneCount, 0);
    // 2024 is kind 2 with 24 steps per line; 1001 is kind 1 with a line for each step.
    kind_ = statisticCode / 1000;
    stepsPerLine_ = statisticCode % 1000;
    precision_ = precision;
    zones_ = zones;
    minuteColumn_ = minuteColumn;
    filePath_ = fileName;
    modelobject::MakeFullPath(outputDirectory, filePath_);

    const auto fail = [&]() {
        errorFlag = 1;
        valid_ = 0;
    };
    if (!zones_) {
        if (log_)
            *log_ << "ERROR: zonal statistic " << filePath_ << " without zone records"
                  << "[end-entry]";
        fail();
        return;
    }
    // No more codes are taken than there are zones: of five listed codes with three zones the
    // first three stay.
    const std::size_t selected = std::min(listedCodes.size(), static_cast<std::size_t>(zoneCount_));
    selectedCodes_.assign(listedCodes.begin(), listedCodes.begin() + static_cast<std::ptrdiff_t>(selected));
    // Every listed code is looked up among all zones, so the columns follow the list whatever its order.
    for (int code : selectedCodes_) {
        int found = 0;
        for (int j = 1; j <= zoneCount_ && !found; ++j) {
            int zc = 0;
            // Both sides are compared as whole numbers, so zone 7.9 answers to code 7. Where
            // several zones share a code, the first one is taken.
            if (TruncatedZoneCode(zones_[j].zonenwert, zc) && zc == code) found = j;
        }
        if (!found) {
            if (log_)
                *log_ << "ERROR: \n\n ------ error ------\n\n there is a code in the output list which no zone exists "
                         "for ("
                      << code << ")"
                      << "[end-entry]";
            fail();
            return;
        }
        selectedIndex_.push_back(found);
    }
    // Kinds 2 and 4 get a column for every zone, 5 and 6 for the listed ones in list order. Any
    // other kind leaves columnZones_ empty and so writes the average alone.
    if (kind_ == 2 || kind_ == 4) {
        for (int i = 1; i <= zoneCount_; ++i) columnZones_.push_back(i);
    } else if (kind_ == 5 || kind_ == 6) {
        columnZones_ = selectedIndex_;
    }

    const uint64_t zoneColumns = columnZones_.size();
    if (kind_ == 1 || kind_ == 3) {
        columns_ = 2;
        maxLines_ = kTotalOnlyLines;
    } else {
        // the higher kinds size their buffer like the listed kinds but write the average only
        columns_ = (kind_ == 2 || kind_ == 4) ? static_cast<uint64_t>(zoneCount_) + 1 : selectedIndex_.size() + 1;
        // A line is reckoned at 8 bytes per column plus 32: 99 zones make 100 columns and 832
        // bytes. At least one line is kept, however wide, so that StartLine has room.
        maxLines_ = std::max<uint64_t>(kBufferBytes / (8 * columns_ + 32), 1);
    }
    try {
        // only process 0 writes lines; the buffers fill as lines come (untouched memory costs nothing)
        if (teval::parallel::Rank() == 0) {
            // One more than maxLines_, and below one more than columns_, because index 0 of both
            // lines and columns stays unused.
            lineDates_.reserve(maxLines_ + 1);
            lineValues_.reserve((maxLines_ + 1) * (columns_ + 1));
        }
        currentValues_.assign(columns_ + 1, 0.0);
        periodSums_.assign(columns_ + 1, 0.0);
        areaFractions_.assign(columns_ + 1, 0.0);
        zoneCodes_.assign(columns_ + 1, 0);
        // Sums are carried from step to step only where a line spans several; every use of the
        // carried arrays outside their own helpers stands behind this same condition.
        if (stepsPerLine_ > 1) {
            carriedN_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
            carriedSx_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
            carriedRelCellSum_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
        }
    } catch (const std::bad_alloc&) {
        if (log_)
            *log_ << "FATAL: no free memory in zonalstatistik::zonalstatistik "
                  << "[end-entry]";
        fail();
        return;
    } catch (const std::length_error&) {
        if (log_)
            *log_ << "FATAL: no free memory in zonalstatistik::zonalstatistik "
                  << "[end-entry]";
        fail();
        return;
    }
    // The link holds bare pointers into these vectors, so they must not be resized from here on.
    link_.CurrentValues = currentValues_.data();
    link_.PeriodSums = periodSums_.data();
    link_.AreaFractions = areaFractions_.data();
    link_.ZoneCodes = zoneCodes_.data();
    // Three zone columns give a bound of 4. Without zone columns it is 2, not 1, so that index 1,
    // where the average stands, lies below it.
    link_.ColumnBound = static_cast<int64_t>(zoneColumns) + 1;
    if (zoneColumns == 0) link_.ColumnBound = 2;  // the average at index 1
    for (int i = 0; i <= zoneCount_; ++i) {
        zones_[i].n = 0;
        zones_[i].sx = 0;
        zones_[i].RelCellSum = 0;
    }
    valid_ = 1;
}

// Calls neither Release nor FlushLines: lines still buffered are lost unless one of them ran
// before.
zonalstatistic::~zonalstatistic() = default;

void zonalstatistic::ThrowOpenError() { ThrowFatal(log_, "error opening \n" + filePath_, 15); }

void zonalstatistic::ThrowCloseError() { ThrowFatal(log_, "cannot close " + filePath_, 16); }

void zonalstatistic::ThrowWriteError() {
    ThrowFatal(log_, "write error " + filePath_ + " ! (" + std::to_string(errcode::WriteError) + ")",
               errcode::WriteError);
}

void zonalstatistic::OpenFile(const char* mode) {
    file_.reset(std::fopen(filePath_.c_str(), mode));
    if (!file_) ThrowOpenError();
}

// The pointer is given up before fclose, so that a failed close is not tried again by file_. The
// result counts because fclose writes out buffered data and can fail there, on a full disk for
// example.
void zonalstatistic::CloseFile() {
    std::FILE* f = file_.release();
    if (f && std::fclose(f) != 0) ThrowCloseError();
}

// A missing file and a short write both end in the write error; empty text passes without a call.
void zonalstatistic::WriteText(const std::string& text) {
    if (!file_) ThrowWriteError();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) ThrowWriteError();
}

// Must run before the cells of a step are added, since it wipes records and sums. The step counter
// runs within the line and FinishLine sets it back to 0.
void zonalstatistic::BeginStep() {
    if (!Active()) return;
    ++stepCounter_;
    for (int i = 0; i <= zoneCount_; ++i) {
        zones_[i].n = 0;
        zones_[i].sx = 0;
        zones_[i].RelCellSum = 0;
    }
    for (teval::ExactSum& s : sums_) s.Clear();
}

// Each zone record, index 0 included, owns kSumsPerZone neighbouring sums; StoreSums finds those
// of zone i from i * kSumsPerZone on.
void zonalstatistic::AllocateSums() {
    try {
        sums_.assign((static_cast<std::size_t>(zoneCount_) + 1) * kSumsPerZone, teval::ExactSum());
    } catch (const std::bad_alloc&) {
        ThrowFatal(log_, "no free memory for the sums of " + filePath_, errcode::Memory);
    } catch (const std::length_error&) {
        ThrowFatal(log_, "no free memory for the sums of " + filePath_, errcode::Memory);
    }
}

// Rounds to double only here, after the reduction, so that the rounding does not depend on how the
// cells were spread over the processes.
void zonalstatistic::StoreSums() {
    if (sums_.empty()) AllocateSums();
    for (int i = 0; i <= zoneCount_; ++i) {
        const teval::ExactSum* s = &sums_[static_cast<std::size_t>(i) * kSumsPerZone];
        if (s[kN].Empty()) continue;  // a record no cell was added to keeps what its owner put there
        zones_[i].n = s[kN].Round();
        zones_[i].RelCellSum = s[kRel].Round();
        zones_[i].sx = s[kSx].Round();
    }
}

// Adds the three sums record by record; the zone's code and area share in inout stay as they are.
void zonalstatistic::AddZoneRecords(const ZoneRecord* in, ZoneRecord* inout, int count) {
    for (int i = 0; i < count; ++i) {
        inout[i].n += in[i].n;
        inout[i].sx += in[i].sx;
        inout[i].RelCellSum += in[i].RelCellSum;
    }
}

void zonalstatistic::ReduceZoneRecords() {
    // exact sums: a few numbers per zone travel, and their total does not depend on the process count
    namespace par = teval::parallel;
    if (!distributed_) return;
    const int rc = par::ReduceExactSums(sums_.data(), sums_.size());
    if (rc != 0)
        ThrowFatal(log_, "MPI: reduction of the zone records of " + filePath_ + " failed: " + par::ErrorText(rc),
                   errcode::NonCodeException);
}

// Joins the sums of several tables into one array, reduces that in a single call and hands the
// totals back to the tables on process 0. All processes must pass the same tables in the same
// order, or sums of different zones would meet. EndStep must then be called with reduce 0, since
// otherwise it reduces the sums a second time.
void zonalstatistic::ReduceTogether(const std::vector<zonalstatistic*>& statistics) {
    namespace par = teval::parallel;
    std::vector<zonalstatistic*> parts;
    std::size_t count = 0;
    for (zonalstatistic* z : statistics) {
        if (!z || !z->Active() || !z->distributed_) continue;
        // A process without cells in a table still needs its full block of sums, or the array
        // lengths would differ between processes.
        if (z->sums_.empty()) z->AllocateSums();
        parts.push_back(z);
        count += z->sums_.size();
    }
    if (parts.empty()) return;
    if (parts.size() == 1) {
        parts[0]->ReduceZoneRecords();
        return;
    }
    std::vector<teval::ExactSum> all;
    try {
        all.reserve(count);
    } catch (const std::bad_alloc&) {
        ThrowFatal(parts[0]->log_, "no free memory for the sums of " + parts[0]->filePath_, errcode::Memory);
    }
    for (const zonalstatistic* z : parts) all.insert(all.end(), z->sums_.begin(), z->sums_.end());
    const int rc = par::ReduceExactSums(all.data(), all.size());
    if (rc != 0)
        ThrowFatal(parts[0]->log_,
                   "MPI: reduction of the zone records of " + parts[0]->filePath_ + " failed: " + par::ErrorText(rc),
                   errcode::NonCodeException);
    if (par::Rank() != 0) return;
    auto from = all.begin();
    for (zonalstatistic* z : parts) {
        std::copy(from, from + static_cast<std::ptrdiff_t>(z->sums_.size()), z->sums_.begin());
        from += static_cast<std::ptrdiff_t>(z->sums_.size());
    }
}

// For mean kinds the weights add up along with the values; for the others only sx does, and the
// weight stays that of the latest step. Two steps with sx 10 and 20 and RelCellSum 4 each give 30
// / 8 = 3.75 for a mean kind and 30 / 4 = 7.5 otherwise.
void zonalstatistic::AddCarried(int first) {
    const bool mean = IsMeanKind();
    for (int i = first; i <= zoneCount_; ++i) {
        if (mean) {
            zones_[i].n += carriedN_[i];
            zones_[i].RelCellSum += carriedRelCellSum_[i];
        }
        zones_[i].sx += carriedSx_[i];
    }
}

// Overwrites and does not add: AddCarried has already put the earlier steps into the records, so
// they hold the running totals of the line.
void zonalstatistic::CopyToCarried() {
    for (int i = 0; i <= zoneCount_; ++i) {
        carriedN_[i] = zones_[i].n;
        carriedSx_[i] = zones_[i].sx;
        carriedRelCellSum_[i] = zones_[i].RelCellSum;
    }
}

void zonalstatistic::ZeroCarried() {
    std::fill(carriedN_.begin(), carriedN_.end(), 0.0);
    std::fill(carriedSx_.begin(), carriedSx_.end(), 0.0);
    std::fill(carriedRelCellSum_.begin(), carriedRelCellSum_.end(), 0.0);
}

// Keeps the last two dates, from which Release works out the step length, and the date of the
// line's first step. stepsClosed_ runs on across lines, unlike stepCounter_.
void zonalstatistic::NoteStepDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    ModelDate date;
    date.year = year;
    date.month = month;
    date.day = day;
    date.hour = hour;
    date.minute = minute;
    stepBefore_ = lastStep_;
    lastStep_ = date;
    if (stepCounter_ == 1) lineStart_ = date;
    ++stepsClosed_;
}

// Swapping empties the shared list, so each incomplete period is handed out once.
std::vector<UnwrittenPeriod> zonalstatistic::TakeUnwrittenPeriods() {
    std::lock_guard<std::mutex> lock(g_unwrittenMutex);
    std::vector<UnwrittenPeriod> out;
    out.swap(Unwritten());
    return out;
}

std::string UnwrittenPeriodsText(const std::vector<UnwrittenPeriod>& periods) {
    // tables with the same steps left over are named together, in the order of their first one
    std::vector<std::vector<const UnwrittenPeriod*>> groups;
    for (const UnwrittenPeriod& p : periods) {
        auto same = [&p](const std::vector<const UnwrittenPeriod*>& g) {
            const UnwrittenPeriod& q = *g.front();
            return q.steps == p.steps && q.stepMinutes == p.stepMinutes && DateKey(q.first) == DateKey(p.first) &&
                   DateKey(q.last) == DateKey(p.last);
        };
        auto g = std::find_if(groups.begin(), groups.end(), same);
        if (g == groups.end()) {
            groups.push_back({&p});
        } else {
            g->push_back(&p);
        }
    }
    if (groups.empty()) return "";
    std::string out =
        "the last period of these tables is incomplete and is not written (a line holds a whole period, counted "
        "from the start of the run):";
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const UnwrittenPeriod& p = *groups[k].front();
        out += k == 0 ? " " : "; ";
        // With a known step length the rest is told in hours, 3 steps of 10 minutes as "0.5
        // hours"; with length 0 it is told as "3 steps".
        if (p.stepMinutes > 0) {
            AppendFormatted(out, "%g hours", static_cast<double>(p.steps) * static_cast<double>(p.stepMinutes) / 60.0);
        } else {
            AppendFormatted(out, "%d step%s", p.steps, p.steps == 1 ? "" : "s");
        }
        out += p.steps == 1 ? ", the step of " + DateText(p.first)
                            : ", the steps of " + DateText(p.first) + " to " + DateText(p.last);
        out += ", of";
        for (std::size_t t = 0; t < groups[k].size(); ++t) out += (t == 0 ? " " : ", ") + groups[k][t]->path;
    }
    return out;
}

// Opens the next slot of the buffer and must come before StoreColumn, which writes into the line
// linesUsed_ points at. After a flush the count restarts and the old slots are overwritten.
void zonalstatistic::StartLine(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    ++linesUsed_;
    if (lineDates_.size() <= linesUsed_) {  // within the capacity reserved: no reallocation
        lineDates_.resize(linesUsed_ + 1, LineDate{0, 0, 0, 0, 0});
        lineValues_.resize((linesUsed_ + 1) * (columns_ + 1), 0.0);
    }
    lineDates_[linesUsed_] = LineDate{year, month, day, hour, minute};
    link_.Year = year;
    link_.Month = month;
    link_.Day = day;
    link_.Hour = hour;
    link_.Minute = minute;
    columnsUsed_ = 0;
}

void zonalstatistic::StoreColumn(uint64_t i, double value) {
    lineValues_[linesUsed_ * (columns_ + 1) + i] = value;
    currentValues_[i] = value;
}

// Clears what the period carried and the step counter, so that the next BeginStep counts as step 1
// of a new line. A full buffer is written at once, which leaves StartLine a free slot.
void zonalstatistic::FinishLine() {
    if (stepsPerLine_ > 1) ZeroCarried();
    stepCounter_ = 0;
    if (linesUsed_ >= maxLines_) FlushLines();
}

// Processes other than 0 leave after the reduction, so dates, carried sums and lines exist on
// process 0 alone. There the step's sums must be stored before the carried ones are added, because
// StoreSums overwrites the records.
void zonalstatistic::EndStep(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int reduce) {
    if (!Active()) return;
    if (sums_.empty()) AllocateSums();  // every process takes part in the reduction with all zones
    if (reduce > 0) ReduceZoneRecords();
    if (teval::parallel::Rank() != 0) return;
    NoteStepDate(year, month, day, hour, minute);
    StoreSums();
    if (stepsPerLine_ > 1) AddCarried(0);
    const bool complete = LineComplete();
    if (complete) StartLine(year, month, day, hour, minute);
    // a zone without values in the line is missing, not 0
    auto hasValue = [](const ZoneRecord& r) { return r.n > 0 && r.RelCellSum != 0; };
    double totalSx = 0, totalRelCellSum = 0;
    for (int i = 1; i <= zoneCount_; ++i) {
        const ZoneRecord& r = zones_[i];
        // Without averageByArea_ all cells are pooled; with it each zone's average is weighted by
        // its share rel, and zones without values drop out of both totals. Zones with sx 10 and
        // 30, RelCellSum 5 each and rel 0.25 and 0.75 give 40 / 10 = 4 pooled and 0.25 * 2 + 0.75
        // * 6 = 5 by area.
        if (!averageByArea_) {
            totalSx += r.sx;
            totalRelCellSum += r.RelCellSum;
        } else if (hasValue(r)) {
            totalSx += r.rel * (r.sx / r.RelCellSum);
            totalRelCellSum += r.rel;
        }
    }
    if (complete) {
        for (int z : columnZones_) {
            const ZoneRecord& r = zones_[z];
            StoreColumn(++columnsUsed_, hasValue(r) ? r.sx / r.RelCellSum : kMissing);
        }
    }
    const double average = totalRelCellSum > 0 ? totalSx / totalRelCellSum : kMissing;
    // Needed on incomplete steps too, hence before the return; and before FinishLine, which zeroes
    // the carried sums, or this period would run into the next.
    if (stepsPerLine_ > 1) CopyToCarried();
    if (!complete) return;
    StoreColumn(++columnsUsed_, average);
    FinishLine();
}

// Copies the link into the first free entry and returns its index, or -1 without a table, without
// arrays or without a free entry. The copied pointers still lead to this writer's arrays.
int zonalstatistic::EnterLink(const StatisticLink& link, StatisticLink* table, int count) {
    if (!table || !link.CurrentValues) return -1;
    for (int i = 0; i < count; ++i) {
        if (table[i].IsFree()) {
            table[i] = link;
            return i;
        }
    }
    return -1;
}

// Builds the three header lines (column names, label, area shares) and on the way fills the codes,
// areas and label of the link, so it must run before EnterLink copies that. The columns follow
// columnZones_, the order in which EndStep stores values.
std::string zonalstatistic::HeaderText(const std::string& name, const std::string& text, const double* areas,
                                       bool averageColumn) {
    std::string head = "YY\tMM\tDD\tHH";
    if (minuteColumn_) head += "\tmm";
    uint64_t j = 0;
    for (int z : columnZones_) {
        AppendFormatted(head, "\t\"%.0lf\"", zones_[z].zonenwert);
        ++j;
        currentValues_[j] = 0;
        periodSums_[j] = 0;
        zoneCodes_[j] = ZoneCodeOf(zones_[z].zonenwert);
    }
    head += averageColumn ? "\ttot_average\n" : "\n";
    link_.Label = name + "_submodel:" + text;
    head += link_.Label + "\n";
    head += "--\t--\t--\t--";
    if (minuteColumn_) head += "\t--";
    j = 0;
    for (int z : columnZones_) {
        // areas is indexed by zone number, not by column; null takes each zone's own rel.
        const double area = areas ? areas[z] : zones_[z].rel;
        AppendFormatted(head, "\t%.7lf", area);
        areaFractions_[++j] = area;
    }
    head += averageColumn ? "\t1.0000\n" : "\n";
    return head;
}

// Mode "w" discards an earlier file of the same name. The result is the index in the link table,
// or -1 when the table is inactive, the process is not 0 or no entry was free.
int zonalstatistic::WriteHeader(const std::string& name, const std::string& text, StatisticLink* linkTable,
                                int linkCount) {
    if (!Active() || teval::parallel::Rank() != 0) return -1;
    teval::SigintGuard quiet;
    OpenFile("w");
    const std::string head = HeaderText(name, text, nullptr, true);
    const uint64_t average = columnZones_.size() + 1;
    currentValues_[average] = 0;
    periodSums_[average] = 0;
    zoneCodes_[average] = 0;
    areaFractions_[average] = 1.0;
    WriteText(head);
    CloseFile();
    return EnterLink(link_, linkTable, linkCount);
}

// Opens, appends and closes the file on each call, so it is not held open between flushes.
void zonalstatistic::FlushLines() {
    if (!Active() || linesUsed_ == 0) return;
    teval::SigintGuard quiet;
    if (log_) *log_ << "write " << filePath_;
    OpenFile("a+");
    std::string out;
    // An estimate of 12 characters per value and 24 for the date; longer text only makes the
    // string grow.
    out.reserve(static_cast<std::size_t>(linesUsed_ * (columnsUsed_ * 12 + 24)));
    for (uint64_t l = 1; l <= linesUsed_; ++l) {
        const LineDate& d = lineDates_[l];
        AppendFormatted(out, "%2lld\t%2lld\t%2lld\t%2lld", static_cast<long long>(d.year),
                        static_cast<long long>(d.month), static_cast<long long>(d.day), static_cast<long long>(d.hour));
        if (minuteColumn_) AppendFormatted(out, "\t%2lld", static_cast<long long>(d.minute));
        const double* values = &lineValues_[l * (columns_ + 1)];
        for (uint64_t i = 1; i <= columnsUsed_; ++i) {
            // A precision above 98 selects six significant digits: 0.00012345678 is written as
            // 0.000123457, while precision 2 gives 0.00.
            if (precision_ > 98) {
                AppendFormatted(out, "\t%.6g", values[i]);
            } else {
                AppendFormatted(out, "\t%.*f", precision_, values[i]);
            }
        }
        out += '\n';
        // Written in pieces of about 1 MiB, so that the text of a large buffer does not stand in
        // memory whole.
        if (out.size() > (1u << 20)) {
            WriteText(out);
            out.clear();
        }
    }
    WriteText(out);
    CloseFile();
    if (log_)
        *log_ << "(" << static_cast<unsigned long long>((columnsUsed_ + 4) * linesUsed_ * 8) << " of "
              << static_cast<unsigned long long>(kBufferBytes) << " buffer-bytes)"
              << "[end-entry]";
    linesUsed_ = 0;
    columnsUsed_ = 0;
}

// Acts once; later calls return at the flag. The lines are flushed before their buffers are freed
// and valid_ is cleared.
void zonalstatistic::Release() {
    if (released_) return;
    released_ = true;
    if (kind_ <= 0) return;
    if (linesUsed_ > 0 && valid_ == 1) FlushLines();
    // stepCounter_ above 0 means that steps were begun since the last full line. They make no line
    // and are only noted for UnwrittenPeriodsText.
    if (valid_ == 1 && stepsPerLine_ > 1 && stepCounter_ > 0 && stepsClosed_ > 0 && teval::parallel::Rank() == 0) {
        UnwrittenPeriod p;
        p.path = filePath_;
        p.steps = stepCounter_;
        p.first = lineStart_;
        p.last = lastStep_;
        // (a spin-up's rewind leaves the step unknown)
        if (stepsClosed_ > 1) p.stepMinutes = std::max<int64_t>(AbsoluteMinute(lastStep_) - AbsoluteMinute(stepBefore_), 0);
        std::lock_guard<std::mutex> lock(g_unwrittenMutex);
        Unwritten().push_back(p);
    }
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<LineDate>().swap(lineDates_);
    std::vector<double>().swap(lineValues_);
    std::vector<double>().swap(carriedN_);
    std::vector<double>().swap(carriedSx_);
    std::vector<double>().swap(carriedRelCellSum_);
    // the link arrays stay until the writer is deleted: the link table may still point to them
    maxLines_ = 0;
    valid_ = 0;
}
