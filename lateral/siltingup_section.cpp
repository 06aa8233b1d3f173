// Silting-up model: its section of the control file, with the optional method line, the table of
// minimum rain pauses per subbasin and the block of user formulas.
#include <algorithm>
#include <cctype>

#include "framework/errors.h"
#include "framework/stringutil.h"
#include "lateral/ranges.h"
#include "lateral/siltingup.h"

namespace teval::lateral {

// "[SiltingUpModel]" after the flow control and the time interval every sub-model reads, in the order
// of the section. The parameters B to H are coefficients of a fit: any sign.
struct SiltingUpRanges : RangeTable {
    SiltingUpRanges()
        : RangeTable("[SiltingUpModel]", errcode::ControlFile,
                     "The subbasin table (codes and minimum rain pauses) ends the set-up with code 10.") {}
    ValueRange method{*this, "method", "",
                      AnyNumber().Whole().Means("1 built-in parameters, 2 the parameters A to H, 3 the formulas of "
                                                "SiltingUpExpressions, any other number as 1",
                                                ControlFilePart("Silting-up: `[SiltingUpModel]`"))};
    ValueRange statCode{*this, "statistic code", "", StatisticCodes().Whole()};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange subbasinCode{*this, "subbasin code", "", AtLeast(1).Whole(), AnyNumber(),
                            siltingupclass::kSubbasinTable};
    ValueRange rainPause{*this, "minimum rain pause", "d", AtLeast(0), AnyNumber(), siltingupclass::kSubbasinTable};
    ValueRange readState{*this, "read-state flag", "",
                         AtLeast(0).Whole().Means("1 reads the first four grids, any other number starts them at 0")};
    // The only one of the eight parameters with a lower bound, as it is a rate and not a
    // coefficient of the fit.
    ValueRange initialRate{*this, "A (I_0)", "mm/h", AtLeast(0)};
    ValueRange b{*this, "B", "", AnyNumber()};
    ValueRange c{*this, "C", "", AnyNumber()};
    ValueRange d{*this, "D", "", AnyNumber()};
    ValueRange e{*this, "E", "", AnyNumber()};
    ValueRange f{*this, "F", "", AnyNumber()};
    ValueRange g{*this, "G", "", AnyNumber()};
    ValueRange h{*this, "H", "", AnyNumber()};
};

// The table is built at the first call and lives to the end of the program, so references to its
// ranges stay valid. Being local, it does not depend on the order in which static objects of
// different source files are initialised.
const SiltingUpRanges& SiltingUpRange() {
    static const SiltingUpRanges r;
    return r;
}

const RangeTable& SiltingUpTable() { return SiltingUpRange(); }

}  // namespace teval::lateral

using teval::lateral::SiltingUpRange;

namespace {

// Shared by both ways of reading the SDISP line and by their error messages, so that all of them
// name the entry alike.
const char* const kSdispLabel = "name of the statistics for silting disposition SDISP ";

const char* const kHelpText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

const char* const kErrorHead = "\n-----------------error------------\n";

// True as well when from is at or past the end, which happens when the formula text ends right
// after its last ";".
bool Blank(const std::string& s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
    return true;
}

// A formula as stored: without blanks, tabs and line ends.
std::string Squeezed(const std::string& s) {
    // Blanks go wherever they stand, so "V = X * 2" becomes "V=X*2". Assigns depends on this, as
    // it looks for the name at position 0 and the "=" at position 1.
    std::string out;
    for (char ch : s)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') out.push_back(ch);
    return out;
}

// Whether a formula assigns to the one-letter name: the name before its first "=" is it, and that
// "=" is no comparison.
bool Assigns(const std::string& f, char name) { return f.size() > 2 && f[0] == name && f[1] == '=' && f[2] != '='; }

// The first token of a line when it is a section header ("[name]"), else empty.
std::string SectionHeader(const std::string& line) {
    const std::size_t a = line.find_first_not_of(" \t\r\f\v");
    if (a == std::string::npos || line[a] != '[') return {};
    // Only the first token counts: "[abc] text" gives "[abc]", while "[a b]" gives an empty string
    // because its first token "[a" has no closing bracket.
    const std::size_t b = line.find_first_of(" \t\r\f\v", a);
    const std::string token = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
    return token.size() > 1 && token.back() == ']' ? token : std::string();
}

}  // namespace

// The calls follow the layout of the section, and the values are found by position. Moving, adding
// or dropping a call makes the later ones read the wrong entries. The method comes first because
// it decides which blocks follow the read-state flag.
void siltingupclass::ReadSection() {
    ReadMethodAndFirstStatistics();
    const auto& R = SiltingUpRange();
    ReadTwoValues(qdsuWriter.file, qdsuWriter.code,
                  "name of the statistics for direct runoff from silting up model (QDSU) ", R.statCode);
    ReadValue(disposition.file, "name of the silting-up-disposition-grid, ");
    ReadValue(disposition.writeCode, R.writeCode);
    ReadValue(rainPause.file, "name of the RAINPAUSE-grid, ");
    ReadValue(rainPause.writeCode, R.writeCode);
    ReadValue(kineticEnergy.file, "name of the EKIN-grid, ");
    ReadValue(kineticEnergy.writeCode, R.writeCode);
    ReadValue(tillageTime.file, "name of the TSBB-grid, ");
    ReadValue(tillageTime.writeCode, R.writeCode);
    ReadValue(directRunoff.file, "name of the QDSU-grid, ");
    ReadValue(directRunoff.writeCode, R.writeCode);
    ReadSubbasinTable();
    ReadValue(readStorageGrids, R.readState);
    if (siltingUpMethod == 2) {
        // ranges[k] belongs to parameters[k], in the order A to H; both must keep the same length
        // and order. Methods 1 and 3 skip this block and keep the built-in values.
        const teval::ValueRange* ranges[8] = {&R.initialRate, &R.b, &R.c, &R.d, &R.e, &R.f, &R.g, &R.h};
        for (std::size_t k = 0; k < parameters.size(); ++k) ReadValue(parameters[k], *ranges[k]);
    }
    if (siltingUpMethod == 3) ReadFormulaBlock();
    if (!ControlFile.Close())
        ThrowFatal(msg, "error closing control file \"" + ControlFileName + "\"", kCloseError);
}

// The method line is optional, so one line is read and then judged. "2" sets method 2, and the
// SDISP entry is read after it. "sdisp.dat 4" does not start with a number: it is the SDISP line
// itself, and the method is 1.
void siltingupclass::ReadMethodAndFirstStatistics() {
    // the line after the time step: a method when it begins with an integer, else the SDISP line
    std::string line;
    bool found = false;
    while (!found && ReadControlLine(line)) found = !Blank(line);
    // The file ended before a line with content, so there is neither a method nor an SDISP entry.
    if (!found) ThrowControlFileError(kSdispLabel, ModuleName);
    const auto& R = SiltingUpRange();
    int m = 0;
    WholeNumberFault fault = WholeNumberFault::None;
    // NoNumber and Glued pass this test without a message, because such a line is taken as the
    // SDISP line below.
    if (WholeNumberValue(line.c_str(), m, "", &fault) == 0 && fault != WholeNumberFault::NoNumber &&
        fault != WholeNumberFault::Glued)
        // a number that is no whole one ("2.5") is no file name either
        teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).NotWhole(R.method, WordAt(line.c_str()), fault);
    if (fault == WholeNumberFault::None) {
        // any method but 2 and 3 uses the built-in parameters
        TakeValue(m, R.method);
        // A 7, for example, gives method 1. The SDISP line has not been read yet in this case, so
        // it comes from the control file in the usual way.
        siltingUpMethod = (m == 2 || m == 3) ? m : 1;
        ReadTwoValues(sdispWriter.file, sdispWriter.code, kSdispLabel, R.statCode);
        return;
    }
    // The line already taken from the control file is the SDISP line, so it is split here by hand;
    // ReadTwoValues would go on to the input after it.
    siltingUpMethod = 1;
    const char* s = line.c_str();
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    // The name is the first token, at s with length n, and the statistic code is looked for
    // directly behind it. A missing name or code ends the reading.
    const std::size_t n = TokenWithin(s, kPathLimit, kSdispLabel);
    int code = 0;
    if (n == 0) ThrowControlFileError(kSdispLabel, ModuleName);
    if (WholeNumberValue(s + n, code, "", &fault) == 0) {
        if (fault != WholeNumberFault::NoNumber)
            teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).NotWhole(R.statCode, WordAt(s + n), fault);
        ThrowControlFileError(kSdispLabel, ModuleName);
    }
    // Stored only after both parts of the line were found.
    sdispWriter.file.assign(s, n);
    sdispWriter.code = TakeValue(code, R.statCode);
}

// Failures of the table's structure come through here, so that each carries the same help on
// grouping subbasins and ends with the same code.
void siltingupclass::FailSubbasinTable(const std::string& text) {
    ThrowFatal(msg, kErrorHead + text + kHelpText, kSubbasinTable);
}

// The list of codes has no count: it ends with the code that reaches LargestZoneCode, and its
// length then fixes how many pauses are read. With codes up to 8, "1 3 8" is complete after the 8
// and three pauses follow.
void siltingupclass::ReadSubbasinTable() {
    // the codes, ascending, up to the largest subbasin code, then one minimum rain pause per code
    const auto& R = SiltingUpRange();
    std::vector<int> codes;
    // The last code accepted, 0 before the first. The message for an unreadable code shows this
    // value, not a position in the list.
    int previous = 0;
    for (;;) {
        int code = 0;
        std::size_t used = 0;
        // When no further text is found, used stays 0 and the test below reports the missing code.
        if (ControlFile.SkipWhitespace()) {
            const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
            WholeNumberFault fault = WholeNumberFault::None;
            used = WholeNumberValue(at, code, "", &fault);
            if (used == 0 && fault != WholeNumberFault::NoNumber)
                teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile)
                    .NotWhole(R.subbasinCode, WordAt(at), fault);
        }
        if (used == 0)
            FailSubbasinTable("error reading code[" + std::to_string(previous) + "] for " + ModuleName);
        ControlFile.Advance(used);
        TakeValue(code, R.subbasinCode);
        // The limit and the null pointer are tested before ZoneIndex is indexed with the code;
        // changing the order could read outside the array.
        if (code > LargestZoneCode || !ZoneIndex || ZoneIndex[code] == 0)
            FailSubbasinTable("error! there is no code " + std::to_string(code) + " (from " + ControlFileName +
                              ") for a subbasin in " + ModuleName);
        // The codes must rise strictly, so a repeated code fails too. The assignment of the pauses
        // at the end of this method relies on that order.
        if (!codes.empty() && code <= previous)
            FailSubbasinTable("error! the subbasin code " + std::to_string(code) + " (from " + ControlFileName +
                              ") is not larger than the code " + std::to_string(previous) + " before it in " +
                              ModuleName);
        codes.push_back(code);
        previous = code;
        if (code >= LargestZoneCode) break;
    }
    // a number after the largest code on its line is a code not larger than the one before it
    const std::string& rest = ControlFile.Line();
    // Limits the position to the length of the line, so that the pointer formed from it stays
    // inside the string.
    const std::size_t next = std::min(rest.size(), ControlFile.Pos());
    int after = 0;
    WholeNumberFault afterFault = WholeNumberFault::None;
    if (WholeNumberValue(rest.c_str() + next, after, "", &afterFault) == 0 && afterFault != WholeNumberFault::NoNumber)
        teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile)
            .NotWhole(R.subbasinCode, WordAt(rest.c_str() + next), afterFault);
    // A whole number here ends the set-up. Text that is no number passes and is dropped with the
    // rest of the line.
    if (afterFault == WholeNumberFault::None)
        FailSubbasinTable("error! the subbasin code " + std::to_string(after) + " (from " + ControlFileName +
                          ") is not larger than the code " + std::to_string(previous) + " before it in " +
                          ModuleName);
    // The pauses start after the line of the last code.
    ControlFile.DropRestOfLine();
    // pauses[k] belongs to codes[k]. The list of codes is not empty here, as the loop above ends
    // only after storing one, so front() below is valid.
    std::vector<double> pauses(codes.size(), 0.0);
    for (std::size_t k = 0; k < codes.size(); ++k) {
        std::size_t used = 0;
        if (ControlFile.SkipWhitespace()) {
            const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
            bool glued = false;
            used = RealValue(at, pauses[k], "", &glued);
            // A value run together with other text gets its own message, before the test for a
            // missing one.
            if (glued) ThrowGluedValue("RainPause[" + std::to_string(codes[k]) + "]", at);
        }
        if (used == 0)
            FailSubbasinTable("error reading RainPause[" + std::to_string(codes[k]) + "] for " + ModuleName +
                              " (minimum rainpause)");
        ControlFile.Advance(used);
        teval::RangeCheck check(msg, ControlPlace(), errcode::ControlFile);
        // Adds the subbasin to the place the range check reports, since several pauses can share a
        // line.
        check.At("subbasin " + std::to_string(codes[k]));
        check.Take(pauses[k], R.rainPause);
    }
    ControlFile.DropRestOfLine();
    // a listed code's value holds up to the next listed code; the first also for the codes below it
    minimumRainPause.assign(static_cast<std::size_t>(ZoneCount) + 1, pauses.front());
    // k only moves forward, so the zone codes must rise with i; a small code after a large one
    // would get the larger code's pause. With codes 1, 3, 8 and pauses 0.5, 0.7, 0.9, zones 1 and
    // 2 get 0.5, zones 3 to 7 get 0.7 and zone 8 gets 0.9.
    std::size_t k = 0;
    for (int i = 1; i <= ZoneCount; ++i) {
        // Without zone records the index itself serves as the code.
        const double code = ZoneRecords ? ZoneRecords[i].zonenwert : i;
        while (k + 1 < codes.size() && code >= codes[k + 1]) ++k;
        minimumRainPause[static_cast<std::size_t>(i)] = pauses[k];
    }
}

void siltingupclass::ReadFormulaBlock() {
    const std::string file = "control file \"" + ControlFileName + "\"";
    std::string line;
    // The keyword has to stand at the very start of a line. Lines before it are skipped without a
    // message, and the end of the file leads to the error below.
    bool keyword = false;
    while (!keyword && ReadControlLine(line)) keyword = line.rfind("SiltingUpExpressions", 0) == 0;
    if (!keyword)
        ThrowFatal(msg, "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in " + file,
                   kNoExpressions);
    const std::string noOpening =
        "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in " + file;
    // the brace on the keyword's line, or on a later one when only blank lines stand between
    std::string text = line.substr(20);
    while (text.find('{') == std::string::npos) {
        if (!Blank(text) || !ReadControlLine(line)) ThrowFatal(msg, noOpening, kNoOpeningBrace);
        text = line;
    }
    // What stands before the brace on its line is dropped with it.
    text.erase(0, text.find('{') + 1);
    const std::string noClosing = "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in " + file;
    // Lines are joined until the closing brace appears, so a formula may run over several lines;
    // Squeezed later removes the line ends put between them.
    while (text.find('}') == std::string::npos) {
        if (!ReadControlLine(line)) ThrowFatal(msg, noClosing, kNoClosingBrace);
        // the next section is no formula: the brace is missing
        const std::string header = SectionHeader(line);
        if (!header.empty())
            ThrowFatal(msg, noClosing + " (the section " + header + " began before it)", kNoClosingBrace);
        text += "\n" + line;
    }
    // Cuts off the brace and whatever follows it on that line.
    text.erase(text.find('}'));
    formulas.clear();
    // from marks the start of the next formula. Empty pieces are kept and counted: "X=1;;Y=2;"
    // gives three entries, the second one empty. After the loop, from points behind the last ";",
    // where the text without an end is looked for.
    std::size_t from = 0;
    for (std::size_t semicolon = text.find(';'); semicolon != std::string::npos;
         from = semicolon + 1, semicolon = text.find(';', from))
        formulas.push_back(Squeezed(text.substr(from, semicolon - from)));
    // text behind the last ";" is no formula: say so, it may be the capacity the user meant
    if (!Blank(text, from) && msg)
        *msg << "WARNING: " << ModuleName << ": the text \"" << Squeezed(text.substr(from))
             << "\" after the last \";\" of \"SiltingUpExpressions\" is no formula (every formula ends with \";\")"
             << "[end-entry]";
    // all_of is also true for an empty list, so this covers a block without any ";" as well as one
    // with only empty formulas.
    if (std::all_of(formulas.begin(), formulas.end(), [](const std::string& f) { return f.empty(); }))
        ThrowFatal(msg,
                   "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in " + file +
                       ": the block \"SiltingUpExpressions\" holds no formula (each one ends with \";\")",
                   kNoExpressions);
    // The first formula assigning V opens the second batch: in "W=1;Z=2;V=3;" it starts at index
    // 2. Without such a formula it starts at the end and is empty. "V==3" is a comparison and does
    // not count.
    secondBatch = formulas.size();
    for (std::size_t i = 0; i < formulas.size(); ++i)
        if (Assigns(formulas[i], 'V')) {
            secondBatch = i;
            break;
        }
    // what the first batch leaves undefined reads as 0: no disposition, or no rain energy
    for (const char name : {'Z', 'W'}) {
        bool assigned = false;
        for (std::size_t i = 0; i < secondBatch && !assigned; ++i) assigned = Assigns(formulas[i], name);
        if (!assigned && msg)
            *msg << "WARNING: " << ModuleName
                 << ": no formula of \"SiltingUpExpressions\" before the one giving V assigns " << name
                 << (name == 'Z' ? " (the disposition)" : " (the rain energy per mm)") << "; it reads as 0"
                 << "[end-entry]";
    }
}
