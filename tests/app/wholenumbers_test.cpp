// Every number the program holds in an integer is declared a whole number of that integer: the walk
// over every declaration table of every layer, and each such item read the ways a user writes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/valuerange.h"
#include "lateral/ranges.h"
#include "meteo/ranges.h"
#include "routing/ranges.h"
#include "setup/ranges.h"
#include "snow/ranges.h"
#include "submodel/ranges.h"
#include "tables/ranges.h"
#include "tests/common/testsupport.h"
#include "topmodel/ranges.h"
#include "unsatzone/ranges.h"
#include "vegetation/ranges.h"

using namespace teval;

namespace {

std::vector<const RangeTable*> AllTables() {
    std::vector<const RangeTable*> tables;
    for (const auto& layer :
         {setup::RangeTables(), submodel::RangeTables(), tables::RangeTables(), meteo::RangeTables(),
          vegetation::RangeTables(), snow::RangeTables(), unsatzone::RangeTables(), lateral::RangeTables(),
          routing::RangeTables(), topmodel::RangeTables()})
        tables.insert(tables.end(), layer.begin(), layer.end());
    return tables;
}

std::vector<const ValueRange*> WholeItems() {
    std::vector<const ValueRange*> items;
    for (const RangeTable* t : AllTables())
        for (const ValueRange* r : t->Rows())
            if (r->IsWhole()) items.push_back(r);
    return items;
}

std::string Name(const ValueRange& r) { return r.Table().Name() + " " + r.Item(); }

// The outcome of reading text as r: the value, or the code and the message.
struct Outcome {
    long long value = 0;
    int code = 0;
    std::string message;
};

Outcome Read(const ValueRange& r, const std::string& text) {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    Outcome o;
    try {
        RangeCheck check(cs.ds.get(), "control file, line 7 of run.ctl", 17);
        o.value = check.TakeWhole(text, r);
    } catch (const ModelError& e) {
        o.code = e.code();
    }
    o.message = cs.console.str();
    return o;
}

}  // namespace

// A declared range beyond the integer that holds the value would let a cast wrap it; codes and marks
// are whole numbers of the integer too.
TEST(WholeNumbers, EveryDeclarationStaysWithinTheIntegerThatHoldsIt) {
    const std::vector<const ValueRange*> items = WholeItems();
    ASSERT_FALSE(items.empty());
    for (const ValueRange* r : items) {
        SCOPED_TRACE(Name(*r));
        const double lowest = WholeKindLowest(r->Kind()), largest = WholeKindLargest(r->Kind());
        const Allowed& a = r->Valid();
        std::vector<double> values = a.CodeList();
        if (values.empty()) {
            const Interval& i = a.Range();
            EXPECT_GE(i.lo, lowest);
            EXPECT_LE(i.hi, largest);
            values = {i.lo, i.hi};
        }
        values.insert(values.end(), a.Marks().begin(), a.Marks().end());
        for (double v : values) {
            EXPECT_EQ(v, std::floor(v)) << "a fraction declared: " << a.Text();
            EXPECT_GE(v, lowest);
            EXPECT_LE(v, largest);
        }
        // what the declaration holds: no fraction between its ends (taken where a double holds one: an
        // int64 end of +-2^63 has none), nothing beyond the integer
        const double inside = std::clamp(values.front(), -1e15, 1e15) + 0.5;
        EXPECT_FALSE(r->Accepts(inside));
        EXPECT_FALSE(r->Accepts(largest + 1.0 + (r->Kind() == WholeKind::Int64 ? 2048.0 : 0.0)));
    }
}

// Written as 10, 10.0, +10 or 1e1 a whole number is one value; a fraction and a value past the integer
// are refused, naming the item and how a whole number is written.
TEST(WholeNumbers, EveryWholeItemReadsAWholeNumberHoweverItIsWritten) {
    const std::string how = "a whole number is written in decimal digits as a word of its own";
    for (const ValueRange* r : WholeItems()) {
        SCOPED_TRACE(Name(*r));
        const Outcome ten = Read(*r, "10");
        for (const char* text : {"10.0", "1e1", "+10"}) {
            SCOPED_TRACE(text);
            const Outcome o = Read(*r, text);
            EXPECT_EQ(o.code, ten.code);
            EXPECT_EQ(o.value, ten.value);
            if (ten.code == 0) {
                EXPECT_EQ(o.message, ten.message);  // a WARNING alike, or none
            }
        }
        const Outcome half = Read(*r, "0.5");
        EXPECT_NE(half.code, 0);
        EXPECT_NE(half.message.find(r->Item() + ": \"0.5\" is not read: it is not a whole number; " + how),
                  std::string::npos)
            << half.message;
        const std::string beyond = r->Kind() == WholeKind::Int64 ? "9223372036854775808" : "2147483648";
        const Outcome past = Read(*r, beyond);
        EXPECT_NE(past.code, 0);
        EXPECT_NE(past.message.find(r->Item()), std::string::npos) << past.message;
    }
}
