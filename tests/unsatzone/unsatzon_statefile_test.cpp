// The soil's state-file block: written and read back bit for bit, the tolerance of the parameter
// comparison, where the block starts, and every failure with its code and the item it names; and the
// control-point writers: capacities, headers, lines and their failures.
#include "unsatzone/unsatzon_statefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "tests/common/testsupport.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_series.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;
namespace uz = teval::unsatzone;

namespace {

using Queues = std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>;

// Two subbasins of 2 and 1 flow-time zones, tracers 0..n, with values %g would round.
struct BlockData {
    // Indexed by subbasin number, so slot 0 of each vector is a filler and subbasins 1 and 2 hold
    // the data. 1.0 / 3.0 and, further down, 0.1 + 0.2 have no short decimal form, so a writer
    // that drops digits shows up in the text.
    uz::SubbasinRunoffParameters par;
    std::vector<double> maxzeit{0, 2, 1};
    Queues qd, qi;
    std::vector<std::vector<double>> qdd, qii;
    // Row pointers into qdd and qii, the form in which View() hands these tables over. They belong
    // to this object's own vectors, so a copied BlockData would still point into the one it was
    // copied from.
    std::vector<double*> qddRows, qiiRows;
    int tracers;

    // n tracers give n + 1 sections, section 0 being the runoff. With zero set, the queues and
    // storages start at 0 while the parameters stay the same, which is what a reading side needs:
    // its parameters match the stored ones and its values can only come from the file.
    explicit BlockData(int n = 1, bool zero = false) : tracers(n) {
        par.code = {0, 11, 27};
        par.kelsqd = {0, 60, 1.0 / 3.0};
        par.kelsqi = {0, 120, 7.25};
        par.density = {0, 0.5, 0};
        par.kelsqlat = {0, 0.1 + 0.2, 2};
        par.qbReduction = {0, 1.5e-7, 3};
        par.snowRunoff = {0, 0, 0.125};
        double x = zero ? 0 : 1.0 / 7.0;
        // Each call multiplies x by a factor just above 1, so neighbouring values differ only from
        // about the seventh digit. With one tracer the 112 values run from 0.1428571 to about
        // 0.1428591; six digits would print nearly all of them alike, and a swapped or rounded
        // value would go unnoticed.
        auto next = [&] { return zero ? 0.0 : (x *= 1.0000001234567) + 1e-300; };
        for (Queues* q : {&qd, &qi}) {
            q->assign(static_cast<std::size_t>(n) + 1, {});
            for (auto& t : *q) {
                t.assign(3, {});
                for (int s = 1; s <= 2; ++s) {
                    // One slot more than the subbasin has zones, since zones count from 1:
                    // subbasin 1 with maxzeit 2 gets slots 0..2. Slot 0 is filled too but not
                    // compared later.
                    t[static_cast<std::size_t>(s)].assign(static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(s)]) + 1, {});
                    for (auto& r : t[static_cast<std::size_t>(s)]) r = {next(), next(), next(), next(), next()};
                }
            }
        }
        qdd.assign(static_cast<std::size_t>(n) + 1, std::vector<double>(3));
        // Copies the shape only; the values of both tables are set in the loop that follows.
        qii = qdd;
        for (auto* a : {&qdd, &qii})
            for (auto& row : *a)
                for (double& v : row) v = next();
        // Taken after both tables have their final size. Filling values in place keeps these
        // pointers valid, whereas resizing a row afterwards could leave them dangling.
        for (auto& r : qdd) qddRows.push_back(r.data());
        for (auto& r : qii) qiiRows.push_back(r.data());
    }
    // The view owns nothing: it points at this object's members, so the object has to outlive it,
    // and reading through the view fills the object itself. Lakes are not set here; tests that
    // want them add them to the view.
    uz::StorageBlock View() {
        uz::StorageBlock b;
        b.parameters = &par;
        b.subbasins = 2;
        b.tracers = tracers;
        b.maxzeit = &maxzeit;
        b.qd = &qd;
        b.qi = &qi;
        b.QDd = qddRows.data();
        b.QIi = qiiRows.data();
        return b;
    }
};

// Compares the bytes, which is stricter than ==: 0.0 and -0.0 differ here, and a NaN equals one
// with the same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares queues and storages but not the parameters, which reading checks rather than loads.
// Loop bounds come from a, so b must be built with the same tracer count and zones. Index 0 of
// subbasins and zones is skipped as filler.
void ExpectSameQueues(const BlockData& a, const BlockData& b) {
    for (std::size_t t = 0; t < a.qd.size(); ++t)
        for (int s = 1; s <= 2; ++s)
            for (std::size_t k = 1; k < a.qd[t][static_cast<std::size_t>(s)].size(); ++k)
                for (const Queues* q : {&a.qd, &a.qi}) {
                    // The address tells which of a's two queue sets is in hand, so QD is set
                    // against QD and QI against QI.
                    const Queues& other = q == &a.qd ? b.qd : b.qi;
                    const double* x = &(*q)[t][static_cast<std::size_t>(s)][k].n;
                    const double* y = &other[t][static_cast<std::size_t>(s)][k].n;
                    for (int f = 0; f < 5; ++f) EXPECT_TRUE(SameBits(x[f], y[f])) << t << " " << s << " " << k << " " << f;
                }
    for (std::size_t t = 0; t < a.qdd.size(); ++t)
        for (int s = 1; s <= 2; ++s) {
            EXPECT_TRUE(SameBits(a.qdd[t][static_cast<std::size_t>(s)], b.qdd[t][static_cast<std::size_t>(s)]));
            EXPECT_TRUE(SameBits(a.qii[t][static_cast<std::size_t>(s)], b.qii[t][static_cast<std::size_t>(s)]));
        }
}

// Returns the whole content, line ends included; a file that cannot be opened gives an empty
// string, which then fails the caller's text checks.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A pattern that is not found fails the test at once. Otherwise a change of the block's wording
// would leave the text unedited and a case would run on input it was not meant to have.
std::string ReplaceFirst(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

}  // namespace

TEST(UnsatzonStorageBlock, TextOfTheBlock) {
    BlockData d(0);
    const std::string text = uz::FormatStorageBlock(d.View());
    // the head, with codes as integers and parameters at full precision
    EXPECT_EQ(text.substr(0, text.find("120 ")),
              "[unsatzon_model]\n2 (number of subasins)\n11\t27\t(code)\n60 0.33333333333333331 (kelsqd in min)\n");
    // 0.1 + 0.2 is not the double nearest 0.3; the 17 significant digits printed here are enough
    // to get the same double back.
    EXPECT_NE(text.find("0.30000000000000004 2 (inverse recession constant for baseflow [needed when using no "
                        "groundwater model])\n"),
              std::string::npos);
    EXPECT_NE(text.find("0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"),
              std::string::npos);
    // with no tracer one section, index 0; zones alternate QD and QI; the block ends with an empty line
    EXPECT_EQ(text.find("1 (0=runoff"), std::string::npos);
    // The search for the second QD starts one character behind the first, so it lands on the next
    // zone's record. The order QD, QI, QD shows that a zone's two records stand together instead
    // of all QD records coming first.
    const std::size_t qd1 = text.find("(zoneFZT_QD"), qi1 = text.find("(zoneFZT_QI"), qd2 = text.find("(zoneFZT_QD", qd1 + 1);
    EXPECT_TRUE(qd1 < qi1 && qi1 < qd2);
    // The first index in the label is the tracer section, the second the subbasin.
    EXPECT_NE(text.find(" (QDd[0][2])\n"), std::string::npos);
    // The label has 11 characters and the two line ends make 13: the last storage line is followed
    // by an empty line and nothing else.
    EXPECT_EQ(text.substr(text.size() - 13), "(QIi[0][2])\n\n");
}

TEST(UnsatzonStorageBlock, WrittenAndReadBackBitForBit) {
    ScratchDir dir;
    CapturedStream cs(dir);
    // 0 gives the runoff section alone, 2 gives three sections, so the step from one section to
    // the next is covered as well.
    for (int n : {0, 2}) {
        SCOPED_TRACE(n);
        BlockData written(n);
        const std::string path = dir.file("state_" + std::to_string(n));
        // channel routing's block first: the soil's is appended after it
        std::ofstream(path) << "[routing_model]\n1 (see also [unsatzon_model] for the soil)\n\n";
        // Appending has to keep the routing block, whose comment also contains the name
        // [unsatzon_model]. The reader below must therefore start at the name at the beginning of
        // a line, not at its first occurrence.
        uz::WriteStorageBlock(cs.ds.get(), path, true, written.View());
        const std::string text = Slurp(path);
        EXPECT_EQ(text.find("[routing_model]"), 0u);
        EXPECT_LT(text.find("[routing_model]"), text.find("\n[unsatzon_model]"));

        // Starts from zeros, so equal bits afterwards can only have come from the file.
        BlockData read(n, true);
        auto view = read.View();
        uz::ReadStorageBlock(cs.ds.get(), path, view);
        ExpectSameQueues(written, read);
        // the loaded block writes the same text again
        EXPECT_EQ(uz::FormatStorageBlock(view), uz::FormatStorageBlock(written.View()));
    }
    // without append the file starts with the block
    BlockData d;
    const std::string path = dir.file("state_w");
    std::ofstream(path) << "old contents\n";
    // Without append the old contents are dropped; the block name at position 0 proves that
    // nothing is left before it.
    uz::WriteStorageBlock(cs.ds.get(), path, false, d.View());
    EXPECT_EQ(Slurp(path).find("[unsatzon_model]\n"), 0u);
}

TEST(UnsatzonStorageBlock, LakeColumnsAfterTheQueues) {
    ScratchDir dir;
    CapturedStream cs(dir);
    BlockData written(1);
    // Each column carries lakeLayers + 2 values: here theta of two layers, then groundwater
    // distance and level. 0.41 - 2e-15 differs from 0.41 only far behind the decimal point and
    // needs all 17 digits to survive.
    std::vector<uz::LakeColumn> lakes = {{2, 3, {0.41 - 2e-15, 1.0 / 3.0, 1e-3, 2}}, {40, 1, {0.4, 0.4, 0, 1}}};
    auto view = written.View();
    view.lakes = &lakes;
    view.lakeLayers = 2;
    // Another block follows directly, so the lake lines must end with the empty line and reading
    // must stop there.
    const std::string path = dir.write("state", uz::FormatStorageBlock(view) + "[snow_model]\n1 (number)\n");
    const std::string text = testsupport::ReadFile(path);
    EXPECT_NE(text.find("(QIi[1][2])\n2 2 (lake cells and soil layers: row, column, theta of layers 1..2, "
                        "groundwater distance and level)\n2 3 0.40999999999999798 0.33333333333333331 0.001 2\n40 1 "
                        "0.40000000000000002 0.40000000000000002 0 1\n\n[snow_model]"),
              std::string::npos)
        << text;
    // read back bit for bit; a reader without lakes passes over them; a block written before the
    // columns were carried gives none
    BlockData read(1, true);
    // Starts with a column that is not in the file: reading must replace the list, since appending
    // to it would give three entries instead of two.
    std::vector<uz::LakeColumn> got = {{9, 9, {1}}};
    auto r = read.View();
    r.lakes = &got;
    r.lakeLayers = 2;
    uz::ReadStorageBlock(cs.ds.get(), path, r);
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].row, lakes[i].row);
        EXPECT_EQ(got[i].col, lakes[i].col);
        ASSERT_EQ(got[i].values.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(got[i].values[k], lakes[i].values[k]));
    }
    ExpectSameQueues(written, read);
    // This view has no lake list, so the lake lines have nowhere to go; the queues must still come
    // out the same.
    BlockData without(1, true);
    auto w = without.View();
    uz::ReadStorageBlock(cs.ds.get(), path, w);
    ExpectSameQueues(written, without);
    // A block without lake lines, followed by another block whose comment carries the lake label.
    // Finding that label would mean the search ran past the block's end. got still holds the two
    // columns read before, so an empty list also shows that old entries are cleared.
    dir.write("older", uz::FormatStorageBlock(written.View()) + "[snow_model]\n1 (lake cells and soil layers:)\n");
    uz::ReadStorageBlock(cs.ds.get(), dir.file("older"), r);
    EXPECT_TRUE(got.empty());
}

TEST(UnsatzonStorageBlock, ReadingAcceptsWithinToleranceAndFailsWithItsCodeAndItem) {
    // Code 0 means the read succeeds. An empty entry means no message is checked; otherwise entry
    // is a part of the expected console text.
    struct Case {
        const char* name;
        std::function<void(BlockData& control)> control;  // changes the control side
        std::function<std::string(std::string)> text;    // changes the stored text
        int code;
        const char* entry;
    };
    auto none = [](BlockData&) {};
    auto same = [](std::string s) { return s; };
    // the value of the line that ends with label
    auto onLine = [](const char* label, const char* value) {
        // Replaces everything from the start of the line up to the blank before the label, on the
        // first line that has it. For "(zoneFZT_QI" that is tracer 0, subbasin 1, zone 1; with "1
        // -50 1 1 0.5" the second field over the fifth gives the -100 mm of the expected message.
        return [label, value](std::string s) {
            const std::size_t e = s.find(std::string(" ") + label);
            const std::size_t b = s.rfind('\n', e) + 1;
            return s.replace(b, e - b, value);
        };
    };
    const std::vector<Case> cases = {
        {"kelsqd 1.000005 h against 60 min", [](BlockData& c) { c.par.kelsqd[1] = 1.000005 * 60; }, same, 0, ""},
        {"kelsqd 1.0001 h against 60 min", [](BlockData& c) { c.par.kelsqd[1] = 1.0001 * 60; }, same, 71,
         "error in storage file content reading m:\nvalue in actual control is:   60.006"},
        {"stored 0 against control 1e-6", [](BlockData& c) { c.par.density[2] = 1e-6; }, same, 71,
         "reading flussdichte:"},
        {"stored 0 against control 0", none, same, 0, ""},
        {"subbasin count", none, [](std::string s) { return ReplaceFirst(s, "2 (number of subasins)", "3 (number"); },
         71, "reading number of subbasins:"},
        {"subbasin code", [](BlockData& c) { c.par.code[2] = 28; }, same, 71, "reading subbasin code:"},
        {"tracer count", none, [](std::string s) { return ReplaceFirst(s, "1 (number of tracers)", "2 (number"); },
         71, "reading number of tracers:"},
        {"tracer index", none,
         [](std::string s) { return ReplaceFirst(s, "1 (0=runoff, 1...9", "2 (0=runoff, 1...9"); }, 71,
         "reading actual tracers(0=runoff):"},
        {"zones of a subbasin", [](BlockData& c) { c.maxzeit[2] = 2; }, same, 71,
         "reading maxzeit of actual subbasin:\nvalue in actual control is:   2\nbut value in storage file is: 1"},
        {"a queue record of four fields", none,
         [](std::string s) {
             // Cuts from the blank before the fifth value up to the blank before the label, which
             // leaves a record of four fields with its label intact.
             const std::size_t e = s.find(" (zoneFZT_QD");
             const std::size_t b = s.rfind(' ', e - 1);
             return s.erase(b, e - b);
         },
         71,
         "reading number of fields for zonal statistics QD:\nvalue in actual control is:   5\nbut value in storage file "
         "is: 4"},
        {"an unreadable parameter", none,
         [](std::string s) { return ReplaceFirst(s, "120 7.25 (kelsqi", "120 x7.25 (kelsqi"); }, 71,
         "block [unsatzon_model], line 5, subbasin 2: kelsqi: \"x7.25\" is not a number"},
        {"an unreadable storage outflow", none, onLine("(QIi[1][1])", "nan"), 71,
         "line 31, subbasin 1, tracer 1: QIi = nan is not a finite number"},
        // flows of water no run leaves behind; a rounding's trace below 0 and the tracers' concentrations
        // are taken as written
        {"an interflow storage's water below 0", none, onLine("(QIi[0][2])", "-100"), 71,
         "block [unsatzon_model], line 23, subbasin 2: QIi = -100 mm per step is outside its range "
         "[-1e-06, 10000] mm per step"},
        {"a direct-runoff storage's water of 1e300", none, onLine("(QDd[0][2])", "1e300"), 71,
         "line 22, subbasin 2: QDd = 1e+300 mm per step is outside its range"},
        // ten metres of water in a step: the most a block may carry
        {"a direct-runoff storage's water at its bound", none, onLine("(QDd[0][2])", "10000"), 0, ""},
        {"a direct-runoff storage's water just above its bound", none, onLine("(QDd[0][2])", "10000.001"), 71,
         "line 22, subbasin 2: QDd = 10000.001 mm per step is outside its range [-1e-06, 10000] mm per step"},
        {"a queue record of negative water", none, onLine("(zoneFZT_QI", "1 -50 1 1 0.5"), 71,
         "line 14, subbasin 1, zone 1 of zoneFZT_QI: sx / RelCellSum = -100 mm per step is outside its range"},
        {"a rounding's trace below 0", none, onLine("(QDd[0][1])", "-1e-7"), 0, ""},
        {"a tracer's concentration below 0 and above 1e9", none,
         [&](std::string s) { return onLine("(QIi[1][2])", "-5")(onLine("(QDd[1][1])", "1e12")(s)); }, 0, ""},
        // whole fields by the one rule: "2.0" is 2; a fraction or hexadecimal is refused naming the field and line
        {"whole fields with a zero fraction or an exponent", none,
         [](std::string s) {
             return ReplaceFirst(ReplaceFirst(s, "2 (number of subasins)", "2.0 (number of subasins)"),
                                 "1 (number of tracers)", "1e0 (number of tracers)");
         },
         0, ""},
        {"a fractional tracer count", none,
         [](std::string s) { return ReplaceFirst(s, "1 (number of tracers)", "1.5 (number of tracers)"); }, 71,
         "block [unsatzon_model], line 10: number of tracers: \"1.5\" is not read: it is not a whole number"},
        {"a hexadecimal subbasin count", none,
         [](std::string s) { return ReplaceFirst(s, "2 (number of subasins)", "0x2 (number of subasins)"); }, 71,
         "block [unsatzon_model], line 2: number of subbasins: \"0x2\" is not read: it is written in hexadecimal"},
        {"a truncated file", none, [](std::string s) { return s.substr(0, s.find("1 (0=runoff")); }, 71,
         "line 24: actual tracers(0=runoff): \"\" is not a number"},
        {"the name only in another block's comment", none,
         [](std::string s) { return "[routing_model]\n0 (no [unsatzon_model] block follows)\n" + s.substr(1); }, 71,
         "error locking for the section [unsatzon_model] in "},
        {"no block", none, [](std::string) { return std::string("[routing_model]\n1\n"); }, 71,
         "error locking for the section [unsatzon_model] in "},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so a message from an earlier case cannot satisfy the search
        // below.
        CapturedStream cs(dir);
        BlockData stored;
        const std::string written = uz::FormatStorageBlock(stored.View());
        const std::string path = dir.write("state", c.text(written));
        BlockData control(1, true);
        // Copied before the case's change is applied, since copying afterwards would undo it. Both
        // sides then differ only in what the case alters.
        control.par = stored.par;
        c.control(control);
        auto view = control.View();
        int code = 0;
        try {
            uz::ReadStorageBlock(cs.ds.get(), path, view);
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        // Only an unedited text must give back exactly the stored values. Cases that edit the text
        // and still succeed are checked one by one below.
        if (c.code == 0 && c.text(written) == written) ExpectSameQueues(stored, control);
        // the values taken as written
        if (std::string(c.name) == "a rounding's trace below 0") {
            // Exact equality: the small negative value is neither refused nor lifted to 0.
            EXPECT_EQ(control.qdd[0][1], -1e-7);
        }
        if (std::string(c.name) == "a direct-runoff storage's water at its bound") {
            // The upper bound itself is accepted, while 10000.001 in the next case of the table is
            // refused.
            EXPECT_EQ(control.qdd[0][2], 1e4);
        }
        if (std::string(c.name) == "a tracer's concentration below 0 and above 1e9") {
            // Section 1 is a tracer, and the range that holds for water in section 0 is not
            // applied to it.
            EXPECT_EQ(control.qii[1][2], -5);
            EXPECT_EQ(control.qdd[1][1], 1e12);
        }
        if (*c.entry) {
            // Entries that begin with "r" are shortened: the common lead-in "error in storage file
            // content " is put before them here. An entry for any other kind of message must
            // therefore not begin with that letter.
            EXPECT_NE(cs.console.str().find((c.entry[0] == 'r' ? std::string("error in storage file content ") : std::string()) + c.entry),
                      std::string::npos)
                << cs.console.str();
        }
    }
    CapturedStream cs(dir);
    BlockData d;
    auto view = d.View();
    try {
        uz::ReadStorageBlock(cs.ds.get(), dir.file("missing"), view);
        // Reached only if reading a missing file throws nothing, which would otherwise pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 64);
    }
    EXPECT_NE(cs.console.str().find("error opening storage content file " + dir.file("missing")), std::string::npos);
}

TEST(UnsatzonStorageBlock, WriteFailuresAreFatal) {
    ScratchDir dir;
    CapturedStream cs(dir);
    BlockData d;
    struct Case {
        std::string path;
        int code;
        const char* entry;
    };
    // The first path fails on opening. /dev/full is a Linux device that opens normally but refuses
    // written data as if the disk were full, so the second case tests the check made after
    // writing; the two have different codes.
    const Case cases[] = {{dir.file("no/such/dir/state"), 15, "error opening storage content file "},
                          {"/dev/full", 18, "write error in storage content file /dev/full"}};
    for (const Case& c : cases) {
        int code = 0;
        try {
            uz::WriteStorageBlock(cs.ds.get(), c.path, true, d.View());
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_NE(cs.console.str().find(c.entry), std::string::npos) << cs.console.str();
    }
}

TEST(UnsatzonStorageBlock, ParameterComparison) {
    struct Case {
        double stored, control;
        bool match;
    };
    // The tolerance is relative: 60.0003 against 60 is off by 5e-6 and matches, 60.006 is off by
    // 1e-4 and does not; -2 behaves alike, with 5e-6 accepted and 5e-5 refused. Zero matches only
    // zero here, however small the other value, and NaN fails.
    const Case cases[] = {{60, 60.0003, true},  {60, 60.006, false}, {0, 0, true},           {0, 1e-6, false},
                          {1e-6, 0, false},     {-2, -2.00001, true}, {-2, -2.0001, false}, {NAN, 1, false}};
    for (const Case& c : cases) EXPECT_EQ(uz::StoredValueMatches(c.stored, c.control), c.match) << c.stored << " " << c.control;
}

// ---- control-point writers ----------------------------------------------------------------------------

TEST(UnsatzonSeries, CapacitiesOfTheBuffers) {
    struct Case {
        int values;
        int64_t capacity;
    };
    // L = 10 layer files; one value; other data of one and of three land-use layers; a huge record
    const Case cases[] = {{11, 17476}, {1, 52428}, {25, 9039}, {37, 6393}, {300000, 1}};
    // The buffer has 2097152 bytes, or 262144 doubles, and a record takes its values plus 4 more.
    // For 11 values that is 262144 / 15 = 17476 records, rounded down. 300000 values would give 0,
    // so the capacity is held at 1 at least.
    for (const Case& c : cases) {
        EXPECT_EQ(uz::SeriesBuffer::CapacityFor(c.values), c.capacity) << c.values;
        uz::SeriesBuffer b(c.values);
        EXPECT_EQ(b.capacity, c.capacity);
        for (int64_t i = 0; i < c.capacity; ++i) ASSERT_NE(b.Add({}), nullptr);
        EXPECT_TRUE(b.Full());
        // A full buffer does not grow: Add returns null, and the caller has to write the buffer
        // out before adding more.
        EXPECT_EQ(b.Add({}), nullptr);
    }
}

TEST(UnsatzonSeries, Headers) {
    struct Case {
        std::string got, expected;
    };
    // Layer files spell out cell and index in the first column only and give the bare index in the
    // rest. Tracer file names take the first three letters of the tracer, so "chloride" becomes
    // "chl", and a shorter name such as "o" is used whole.
    const Case cases[] = {
        {uz::LayerSeriesHeader("q_bottom", 2, 3, 1, 3), "YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t[3]\t\n"},
        {uz::LayerSeriesHeader("interflow_per_layer", 12, 1, 1, 1), "YY\tMM\tDD\tHH\tinterflow_per_layer[12][1][1]\t\n"},
        {uz::EtrSeriesHeader(2, 3, 2),
         "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t\n"},
        {uz::OtherDataSeriesHeader(2, 3, 2),
         "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
         "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2\t"
         "RSC_2\tRSI_2\tROOT_2\tZ0_2\n"},
        {uz::TracerSeriesHeader(2, "chloride", 4, 5, 2),
         "YY\tMM\tDD\tHH\ttracer concentration for tracer 2 (chloride) [4][5][1]\t[2]\t\n"},
        {uz::TracerSeriesFileName("out/", "chloride", "txt"), "out/chlpoint.txt"},
        {uz::TracerSeriesFileName("", "o", "stat"), "opoint.stat"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // one header label per value of an other-data line (values 1..6 LU + 18)
    const std::string h = uz::OtherDataSeriesHeader(1, 1, 3);
    // Four time columns and 6 * 3 + 18 = 36 values make 40 labels. This header has no tab at its
    // end, so there is one tab fewer: 39.
    EXPECT_EQ(std::count(h.begin(), h.end(), '\t'), 4 + 6 * 3 + 18 - 1);
}

TEST(UnsatzonSeries, WritingAppendsTheRangeAndEmptiesTheBuffer) {
    ScratchDir dir;
    CapturedStream cs(dir);
    uz::SeriesBuffer b(4);
    const std::string path = dir.write("etr.txt", "header\n");
    for (int i = 1; i <= 2; ++i) {
        // Add returns the place for the new record's values, which the caller fills in; the five
        // numbers are year, month, day, hour and minute.
        double* v = b.Add({2001, 2, 3, 4 + i, 30});
        for (int k = 0; k < 4; ++k) v[k] = i * 10 + k + 0.5;
    }
    uz::WriteSeriesBuffer(cs.ds.get(), path, b, 0, 3, 3);
    EXPECT_EQ(b.fill, 0);
    // Reuses the buffer after it was emptied. Only value 1 is set because the next call writes the
    // range 1..1; the line must then follow the earlier ones in the file.
    b.Add({2001, 2, 3, 7, 0})[1] = 1e-7;
    uz::WriteSeriesBuffer(cs.ds.get(), path, b, 1, 1, 3);
    // the minute is never written; %g values
    EXPECT_EQ(Slurp(path), "header\n2001\t2\t3\t5\t10.5\t11.5\t12.5\t13.5\n2001\t2\t3\t6\t20.5\t21.5\t22.5\t23.5\n"
                           "2001\t2\t3\t7\t1e-07\n");
    EXPECT_NE(cs.console.str().find("write " + path), std::string::npos);
    EXPECT_NE(cs.console.str().find("(56 of 2097152 buffer-bytes)"), std::string::npos);  // (3 + 4) * 1 * 8

    // Puts one record in, so that there is something to write when the failures are provoked.
    b.Add({});
    // Failing to open a series file has a code of its own, 65, where the state file gives 15; a
    // failed write gives 18 in both.
    for (auto [p, code, entry] : {std::tuple<std::string, int, const char*>{dir.file("no/dir"), 65, "\nerror opening file "},
                                  {"/dev/full", 18, "write error /dev/full"}}) {
        int got = 0;
        try {
            uz::WriteSeriesBuffer(cs.ds.get(), p, b, 0, 3, 3);
        } catch (const ModelError& e) {
            got = e.code();
        }
        EXPECT_EQ(got, code) << p;
        EXPECT_NE(cs.console.str().find(entry), std::string::npos);
    }
}
