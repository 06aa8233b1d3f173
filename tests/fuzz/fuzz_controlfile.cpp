// Section search and value reading on arbitrary control files. The first line of the input is a
// program: each of its characters picks one read; the rest of the input is the control file.
#include "framework/modelobject.h"
#include "tests/fuzz/fuzz_workspace.h"

namespace {

// Declarations of every kind: a value outside its range or beyond the usual one must end or warn cleanly.
struct Values : teval::RangeTable {
    // The ranges below belong to section "[s]", the one that case 0 of Step looks for. They refuse
    // with errcode::ControlFile, the only code the target accepts from a run.
    Values() : teval::RangeTable("[s]", errcode::ControlFile) {}
    teval::ValueRange share{*this, "share", "", teval::Closed(0, 1)};
    teval::ValueRange rate{*this, "rate", "mm/h", teval::AtLeast(0).Or(-9999), teval::AtMost(100)};
    teval::ValueRange code{*this, "code", "", teval::Codes({0, 1, 2, 5})};
    teval::ValueRange any{*this, "any", "", teval::AnyNumber()};
    // Must stay below share and rate: members are constructed in the order of their declaration,
    // and the relation is built from both.
    teval::ValueRelation order{*this, share, teval::ValueRelation::Kind::NotAbove, rate};
};

// One table serves every run. The ranges are constructed with a reference to the table that holds
// them, so it is built once in place and handed out by reference.
const Values& V() {
    static const Values v;
    return v;
}

struct Reader : modelobject {
    Reader(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "fuzz";
        // Opened in the constructor, so that each Step can read at once. A failure here is thrown
        // inside the target's try block, like one from a read.
        OpenControlFile();
    }

    void Step(unsigned char op) {
        int i = 0, j = 0;
        int64_t l = 0;
        double d = 0, e = 0;
        char c = 0;
        std::string s, t, line;
        // Any byte is a valid operation: remainders 0 to 13 pick the reads below and 14 the
        // default. A newline (10) cannot occur in a program taken from the input, yet case 10 is
        // still reached, for example by '(' (40 % 15 = 10).
        switch (op % 15) {
            case 0:
                FindSection("[s]", 1);
                break;
            case 1:
                FindSection("[t]", 0);
                break;
            case 2:
                ReadValue(i, V().code);
                break;
            case 3:
                ReadValue(i, V().any);
                break;
            case 4:
                ReadValue(l, V().rate);
                break;
            case 5:
                ReadValue(d, V().share);
                break;
            case 6:
                ReadValue(c, "char ");
                break;
            case 7:
                ReadValue(s, "path ");
                break;
            case 8:
                ReadValue(s, "short ", 8);
                break;
            case 9:
                ReadTwoValues(i, j, V().any, V().code);
                break;
            case 10:
                ReadTwoValues(d, e, V().share, V().rate);
                // The relation takes its values in the order it was declared with, share and then
                // rate, which is also the order of the read above.
                RelateValues(V().order, d, e);
                break;
            case 11:
                ReadTwoValues(s, i, "name and code ", V().code);
                break;
            case 12:
                ReadTwoValues(s, t, "names ");
                break;
            case 13:
                ReadControlLine(line);
                break;
            default:
                FindSection("", 0);
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzzsupport::Workspace ws("controlfile");
    std::size_t programEnd = 0;
    while (programEnd < size && data[programEnd] != '\n') ++programEnd;
    std::string program(reinterpret_cast<const char*>(data), programEnd);
    // The fallback runs cases 0 to 13 once each; the escapes are octal, so \13 is 11 and \15 is
    // 13. The length 14 is given because the text starts with a zero byte, which would otherwise
    // end it at once.
    if (program.empty() || programEnd == size) program = std::string("\0\2\5\7\13\11\12\6\15\1\4\3\10\14", 14);
    if (program.size() > 64) program.resize(64);
    // Without a newline the whole input is the control file and the fallback program reads it, so
    // a plain control file also works as a seed.
    const std::size_t start = programEnd < size ? programEnd + 1 : 0;
    const std::string path = ws.Write("run.ctl", data + start, size - start);
    try {
        Reader r(ws.Stream(), path);
        // All steps share one reader, so each read goes on from where the one before left the
        // file. The first error thrown ends the program.
        for (unsigned char op : program) r.Step(op);
    } catch (const ModelError& e) {
        ws.CheckFailure(e);
        if (e.code() != errcode::ControlFile) std::abort();
    }
    return 0;
}
