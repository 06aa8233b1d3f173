/*
 * Tests how the tracer settings are read from the section [substance_transport] of a control file.
 * Most tests go through Reader, which writes a small control file, constructs the settings object
 * and returns the status, count, table and console text. The constructor reports failure through
 * its status, while ParseTracerLine, tested line by line further down, throws a ModelError. The
 * table belongs to the settings object, so its contents can be checked only while Reader still
 * holds that object.
 */
#include "setup/tracerini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/testsupport.h"

namespace {

// The start values are ones that a successful read does not produce, so a test can see whether the
// constructor wrote to them. After a failure the count must still be -7.
struct Result {
    int status = -1;
    int count = -7;
    const std::vector<TracerInfo>* table = nullptr;
    std::string console;
};

// Reads a control file holding the given section text after another section.
struct Reader {
    // The directory is declared before the stream because members are constructed in that order
    // and the stream is built from it.
    testsupport::ScratchDir dir;
    testsupport::CapturedStream stream{dir};
    // Kept as a member so that the table in a returned Result stays valid after Read has ended.
    std::unique_ptr<tracer_ini_class> obj;
    Result Read(const std::string& section) {
        const std::string file = dir.write("run.ctl", "[model_time]\n1 2 3\n" + section);
        Result r;
        // The address is a mark to compare with and must not be followed. A plain null would not
        // do, because null is the result of a successful read with 0 tracers.
        r.table = reinterpret_cast<const std::vector<TracerInfo>*>(0x1);  // must stay on failure
        obj = std::make_unique<tracer_ini_class>(r.status, stream.ds.get(), file, 1, 0, 0, "in", "out", &r.count,
                                                 &r.table);
        r.console = stream.console.str();
        return r;
    }
    // A test that has already called DeleteModule resets the pointer first, so that it is not
    // called a second time here.
    ~Reader() {
        if (obj) obj->DeleteModule();
    }
};

// The items that follow the flags of a tracer line. The leading blank lets it be joined straight
// to the last flag.
const std::string kTail =
    " min_conc = 0 max_conc = 1 mg/l soilini = 0.5 gwini = 0.25 statcode = 5 gridcode = 3 "
    "path = out/ statext = stat gridext = grid";

// The second tracer gives its items in another order and with uneven blanks around "=". The keys
// are therefore found by name, and neither position nor spacing matters.
TEST(TracerSettings, ReadsTableWithDefaultsAndFlags) {
    Reader rd;
    const Result r = rd.Read(
        "[substance_transport]\n2  number of tracers\n"
        "Chloride non_radioactive radioactive evaporating" +
        kTail +
        "\n"
        "O radioactive half_time = 12.3 d non_evaporating min_conc=0.1 soilini= 3 gwini =4 "
        "statcode=6 gridcode= 7 path = /data/gwini/soilini/ statext=s gridext =g max_conc =2\n");
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.count, 2);
    ASSERT_NE(r.table, nullptr);
    // The table has one element more than there are tracers: element 0 is a filler, and tracer n
    // is element n.
    ASSERT_EQ(r.table->size(), 3u);
    const TracerInfo& a = (*r.table)[1];
    EXPECT_EQ(a.name, "chl");
    EXPECT_EQ(a.radioactive, 0);  // non_radioactive wins over radioactive
    // A tracer that is not radioactive needs no half_time and keeps the nodata value.
    EXPECT_EQ(a.half_time, -9999);
    EXPECT_EQ(a.evaporating, 1);
    EXPECT_EQ(a.min_conc, 0);
    EXPECT_EQ(a.max_conc, 1);
    EXPECT_EQ(a.soilini, 0.5);
    EXPECT_EQ(a.gwini, 0.25);
    EXPECT_EQ(a.statcode, 5);
    EXPECT_EQ(a.gridcode, 3);
    EXPECT_EQ(a.path, "out/");
    EXPECT_EQ(a.statext, "stat");
    EXPECT_EQ(a.gridext, "grid");
    const TracerInfo& b = (*r.table)[2];
    EXPECT_EQ(b.name, "o__");
    EXPECT_EQ(b.radioactive, 1);
    EXPECT_DOUBLE_EQ(b.half_time, 12.3);
    EXPECT_EQ(b.evaporating, 0);
    EXPECT_DOUBLE_EQ(b.min_conc, 0.1);
    // a max_conc at the end of the line needs no unit
    EXPECT_DOUBLE_EQ(b.max_conc, 2);
    EXPECT_EQ(b.soilini, 3);
    EXPECT_EQ(b.gwini, 4);  // a path holding "gwini" and "soilini" feeds neither
    EXPECT_EQ(b.statcode, 6);
    EXPECT_EQ(b.gridcode, 7);
    EXPECT_EQ(b.path, "/data/gwini/soilini/");
    EXPECT_EQ(b.statext, "s");
    EXPECT_EQ(b.gridext, "g");
    EXPECT_NE(r.console.find("reading parameters for tracer 2 ..."), std::string::npos);
}

// The count must be a whole number from 0 to 9. Code 17 stands for a missing section or an
// unusable count, 58 for more than 9 tracers, and 56 for a tracer line that cannot be read.
TEST(TracerSettings, CountLineAndEmptySection) {
    struct Case {
        const char* section;
        int status;
        int count;
    };
    // The case 011 tells decimal from octal: as decimal it is 11 and gives 58, whereas octal would
    // make it 9 and give 56 like the case before it.
    const Case cases[] = {
        {"[substance_transport]\n0\n", 0, 0},
        // decimal whatever its zeros in front; no hexadecimal
        {"[substance_transport]\n09\n", 56, -7},  // 9 tracers, but no lines follow
        {"[substance_transport]\n011\n", 58, -7},
        {"[substance_transport]\n10\nabc non_radioactive\n", 58, -7},
        {"[substance_transport]\n0xA\n", 17, -7},
        {"[substance_transport]\n-1\n", 17, -7},
        {"[substance_transport]\n2.5\n", 17, -7},
        {"[substance_transport]\nnone\n", 17, -7},
        {"[SpinUp]\n0\n", 17, -7},  // section missing
    };
    for (const Case& c : cases) {
        Reader rd;
        const Result r = rd.Read(c.section);
        EXPECT_EQ(r.status, c.status) << c.section << r.console;
        EXPECT_EQ(r.count, c.count) << c.section;
        // With 0 tracers the read succeeds and the table pointer is set to null. After a failure
        // the pointer still holds the mark set in Read.
        if (c.status == 0) {
            EXPECT_EQ(r.table, nullptr);
        } else {
            EXPECT_EQ(r.table, reinterpret_cast<const std::vector<TracerInfo>*>(0x1)) << c.section;
        }
    }
    Reader rd;
    // 9.0e0 is a whole number and passes as 9. The read then fails at tracer 1, because no line
    // follows, and the message puts the count itself in doubt.
    const Result r = rd.Read("[substance_transport]\n9.0e0\n");
    EXPECT_NE(r.console.find("reading parameters for tracer 1 ..."), std::string::npos);
    EXPECT_NE(r.console.find("the number of tracers (9) is wrong?"), std::string::npos) << r.console;
    Reader rdNegative;
    const Result rn = rdNegative.Read("[substance_transport]\n-1\n");
    EXPECT_NE(rn.console.find("number of tracers = -1 is outside its range [0, 9]"), std::string::npos) << rn.console;
    Reader rd10;
    const Result r10 = rd10.Read("[substance_transport]\n10\n");
    EXPECT_NE(r10.console.find("not more than 9 tracer species are allowed at one time"), std::string::npos);
    // The count of 10 is refused before the first tracer line is looked at.
    EXPECT_EQ(r10.console.find("reading parameters"), std::string::npos);
}

// If the file cannot be opened, the constructor still finishes. It sets status 28 and leaves the
// count alone, and DeleteModule can be called on the object as usual.
TEST(TracerSettings, UnreadableControlFileIs28) {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream stream(dir);
    int status = -1, count = -7;
    const std::vector<TracerInfo>* table = nullptr;
    tracer_ini_class obj(status, stream.ds.get(), dir.file("missing.ctl"), 1, 0, 0, "", "", &count, &table);
    EXPECT_EQ(status, 28);
    EXPECT_EQ(count, -7);
    EXPECT_NE(stream.console.str().find("error opening " + dir.file("missing.ctl")), std::string::npos);
    obj.DeleteModule();
}

// A name is the first word of the line in lower case, cut to three characters or padded with "_"
// to three. "O radioactive" gives "o__" because the word ends at the blank.
TEST(TracerSettings, NamesAreCutPaddedAndUnique) {
    EXPECT_EQ(tracer_ini_class::TracerName("  Chloride x"), "chl");
    EXPECT_EQ(tracer_ini_class::TracerName("O radioactive"), "o__");
    EXPECT_EQ(tracer_ini_class::TracerName(""), "___");
    EXPECT_EQ(tracer_ini_class::TracerName("N2O"), "n2o");
    Reader rd;
    // Chloride and chlorine differ as words but both shorten to "chl". As the short name has to be
    // unique, the second line is refused with code 59.
    const Result r = rd.Read("[substance_transport]\n2\nChloride non_radioactive non_evaporating" + kTail +
                             "\nchlorine non_radioactive non_evaporating" + kTail + "\n");
    EXPECT_EQ(r.status, 59);
    EXPECT_NE(r.console.find("substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its name "
                             "(chl <-> chl)"),
              std::string::npos)
        << r.console;
}

// Each line alone: the code and the start of the message (or 0 and the value checked).
TEST(TracerSettings, LineItemsAndTheirFailures) {
    // The max_conc item is left out of both parts and added by each case, because its place
    // matters: the word behind its number is taken as the unit. In "max_conc = 5 soilini = 0" that
    // word is "soilini", which is no unit, while at the end of the line none is needed.
    const std::string end = " statcode = 5 gridcode = 3 path = p statext = s gridext = g";
    const std::string base = "tra non_radioactive non_evaporating min_conc = 0 soilini = 0 gwini = 0";
    struct Case {
        std::string line;
        int code;
        std::string text;  // part of the message
    };
    // One character more than a path may hold.
    const std::string longPath(300, 'x');
    // Many lines stop right behind the item under test, which works because the items are checked
    // in a fixed order: radioactive, half_time, evaporating, min_conc, then the others. "tra
    // non_radioactive evaporating" lacks several items, but the message names min_conc. Changing
    // that order would change the messages expected here.
    const std::vector<Case> cases = {
        {"tra evaporating min_conc = 0", 56, "need a key word \"radioactive\" or \"non_radioactive\"\n(may be"},
        {"tra radioactive evaporating min_conc = 0", 56, "need a \"half_time = xxxx d\" sequence!"},
        {"tra radioactive half_time 3 d", 56, "error reading half_time for tracer 1: no \"half_time =\" found!"},
        {"tra radioactive half_time = 3 days", 56, "half_time for tracer 1: no \"d\" for measure found!"},
        {"tra radioactive half_time = 3", 56, "error reading half_time for tracer 1"},
        {"tra radioactive half_time = x d", 56, "error reading half_time for tracer 1"},
        {"tra radioactive half_time = 0 d", 56,
         "error in control file, section [substance_transport], tracer 1: half_time = 0 d is outside its range "
         "(0, inf) d"},
        // amounts of a substance below 0 have no meaning
        {"tra non_radioactive non_evaporating min_conc = -1" + end + " max_conc = 1", 56,
         "tracer 1: min_conc = -1 is outside its range [0, inf)"},
        {base + end + " max_conc = -100 mg/l", 56, "tracer 1: max_conc = -100 is outside its range [0, inf)"},
        {"tra non_radioactive non_evaporating min_conc = 0 max_conc = 5 g/l soilini = -0.5 gwini = 0" + end, 56,
         "soilini = -0.5 is outside its range [0, inf)"},
        {"tra non_radioactive non_evaporating min_conc = 0 max_conc = 5 g/l soilini = 0 gwini = -2" + end, 56,
         "gwini = -2 is outside its range [0, inf)"},
        {"tra non_radioactive min_conc = 0", 56,
         "\"evaporating\" or \"non_evaporating\"\n(may be, the number of "
         "tracers (1) is wrong?"},
        {"tra non_radioactive evaporating", 56, "need a key word \"min_conc = xxxx\""},
        {"tra non_radioactive evaporating min_conc 0", 56, "error reading min_conc for tracer 1: no \"min_conc =\""},
        {"tra non_radioactive evaporating min_conc = a", 56, "error reading min_conc for tracer 1"},
        {base + end, 56, "need a key word \"max_conc = xxxx\""},
        {base + end + " max_conc = 5 l", 56,
         "wrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\n"
         "read here: l"},
        {"tra non_radioactive non_evaporating min_conc = 0 max_conc = 5 soilini = 0 gwini = 0" + end, 56,
         "read here: soilini"},
        {base + end + " max_conc = many", 56, "error reading max_conc for tracer 1"},
        {"tra non_radioactive non_evaporating min_conc = 0 max_conc = 5 g/l gwini = 0" + end, 56,
         "need a key word \"soilini = xxxx\""},
        {"tra non_radioactive non_evaporating min_conc = 0 max_conc = 5 g/l soilini = 0 gwini = ?" + end, 56,
         "error reading gwini for tracer 1!"},
        {base + " gridcode = 3 path = p statext = s gridext = g max_conc = 1", 56,
         "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
        {base + " statcode = x gridcode = 3 path = p statext = s gridext = g max_conc = 1", 56,
         "error reading statcode for tracer 1!"},
        // the codes are whole numbers however written; anything else is named by the one rule
        {base + " statcode = 5.0 gridcode = 3e0 path = p statext = s gridext = g max_conc = 1", 0, ""},
        {base + " statcode = 5.5 gridcode = 3 path = p statext = s gridext = g max_conc = 1", 56,
         "tracer 1: statcode: \"5.5\" is not read: it is not a whole number; a whole number is written in decimal "
         "digits as a word of its own"},
        {base + " statcode = 5 gridcode = 0x2A path = p statext = s gridext = g max_conc = 1", 56,
         "tracer 1: gridcode: \"0x2A\" is not read: it is written in hexadecimal"},
        {base + " statcode = 5 gridcode = 3abc path = p statext = s gridext = g max_conc = 1", 56,
         "tracer 1: gridcode: \"3abc\" is not read: text is glued to the number"},
        {base + " statcode = 1e12 gridcode = 3 path = p statext = s gridext = g max_conc = 1", 56,
         "tracer 1: statcode = 1e+12 is outside its range [-2147483648, 2147483647]"},
        // the word after "path =" is the path, even a key's name: statext is then missing
        {base + " statcode = 1 gridcode = 3 path = statext = s gridext = g max_conc = 1", 56,
         "error reading statext for tracer 1:\nneed a key word \"statext = xxxx\""},
        {base + " statcode = 1 gridcode = 3 path = p statext = s gridext = max_conc = 1", 56,
         "need a key word \"max_conc = xxxx\""},
        {base + " statcode = 1 gridcode = 3 path = " + longPath + " statext = s gridext = g max_conc = 1", 56,
         "error reading path for tracer 1: longer than 299 characters"},
        {base + " statcode = 1 gridcode = 3 path = p statext = s gridext = g", 56, "max_conc"},
        {base + " statcode=1 gridcode=3 path=" + std::string(299, 'y') + " statext=s gridext=g max_conc=1 Kg/Kg", 0,
         ""},
        {"tra radioactive half_time = 12.3 d evaporating min_conc = 0 soilini = 0 gwini = 0" + end +
             " max_conc = 7 kg/kg",
         0, ""},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        // A new stream for each line keeps the messages of one case from satisfying the next.
        testsupport::CapturedStream stream(dir);
        int code = 0;
        TracerInfo t;
        try {
            // The two ones are the tracer number and the number of tracers; they return in the
            // messages as "tracer 1" and "tracers (1)".
            t = tracer_ini_class::ParseTracerLine(c.line, 1, 1, stream.ds.get());
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << c.line;
        const std::string console = stream.console.str();
        // Lines that are accepted have an empty text, so there is no message to look for.
        if (!c.text.empty()) {
            EXPECT_NE(console.find(c.text), std::string::npos) << c.line << "\n" << console;
        }
        // a failure is a FATAL entry
        EXPECT_EQ(stream.CloseAndRead().find("level=\"0\"") != std::string::npos, c.code != 0) << c.line;
    }
    // 299 characters are the most a path may hold
    const TracerInfo t = tracer_ini_class::ParseTracerLine(
        base + " statcode=1 gridcode=3 path=" + std::string(299, 'y') + " statext=s gridext=g max_conc=1 Kg/Kg", 1, 1,
        nullptr);
    // A good line can be parsed with a null stream. The unit "Kg/Kg" is accepted in mixed case,
    // and the number is stored as written.
    EXPECT_EQ(t.path.size(), 299u);
    EXPECT_EQ(t.max_conc, 1);
    // the reader names the line of the control file
    Reader rd;
    const Result r = rd.Read("[substance_transport]\n1\n" + base + end + " max_conc = -100\n");
    EXPECT_EQ(r.status, 56);
    EXPECT_NE(r.console.find("section [substance_transport], line 5 of "), std::string::npos) << r.console;
}

TEST(TracerSettings, DeleteModuleFreesTheTable) {
    Reader rd;
    const Result r = rd.Read("[substance_transport]\n1\nabc non_radioactive evaporating" + kTail + "\n");
    ASSERT_EQ(r.status, 0) << r.console;
    // One tracer and the filler element 0.
    ASSERT_EQ(r.table->size(), 2u);
    // DeleteModule empties the table but leaves the object alive, so the pointer may still be
    // followed in the next check.
    rd.obj->DeleteModule();
    EXPECT_TRUE(r.table->empty());
    // Destroys the object now, so that the destructor of Reader finds none and skips its own
    // DeleteModule.
    rd.obj.reset();
}

}  // namespace
