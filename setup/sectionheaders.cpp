// The section headers of the control file: a section given twice, and headers nothing reads.
#include <sstream>

#include "framework/errors.h"
#include "setup/defltuzr.h"

namespace ts = teval::setup;

int64_t defaultini::ControlFileLine(int64_t internLine) const {
    if (internLine >= 1 && internLine <= static_cast<int64_t>(ControlLineOfIntern.size()))
        return ControlLineOfIntern[static_cast<std::size_t>(internLine - 1)];
    return internLine;
}

// Names the file that the numbers of ControlFileLine refer to. Without a map they stay ".intern"
// numbers, so that path has to be named with them.
const std::string& defaultini::LinesOf() const {
    return ControlLineOfIntern.empty() || GivenControlFile.empty() ? InternPath : GivenControlFile;
}

// Also fills SectionHeaders, which ReportUnreadSections walks through, so this has to run first.
void defaultini::CheckRepeatedSections() {
    ControlFileReader file;
    if (!file.Open(InternPath)) ThrowFatal(msg, "error opening " + InternPath, errcode::ControlFileOpen);
    SectionHeaders = ts::ScanSectionHeaders(file);
    if (!file.Close()) ThrowFatal(msg, "error closing " + InternPath, 11);
    // Translated before the grouping, because RepeatedSections copies the headers together with
    // their lines.
    for (ts::SectionHeader& h : SectionHeaders) h.line = ControlFileLine(h.line);

    const auto repeated = ts::RepeatedSections(SectionHeaders);
    if (repeated.empty()) return;
    // every reader takes the first copy: a corrected copy appended to the file would be ignored
    std::ostringstream text;
    text << "error in control file " << LinesOf() << ": a section is read from its first header only, and ";
    for (std::size_t i = 0; i < repeated.size(); ++i) {
        const auto& copies = repeated[i];
        if (i > 0) text << "; ";
        text << copies.front().name << " is given "
             << (copies.size() == 2 ? "twice" : std::to_string(copies.size()) + " times") << ", on lines ";
        for (std::size_t k = 0; k < copies.size(); ++k) {
            if (k > 0) text << (k + 1 == copies.size() ? " and " : ", ");
            text << copies[k].line;
        }
    }
    text << ": give each section once";
    ThrowFatal(msg, text.str(), errcode::ControlFile);
}

// Headers another program reads get an INFO entry each; those nothing reads are gathered for a
// single WARNING at the end. Neither stops the run.
void defaultini::ReportUnreadSections() {
    if (!msg) return;
    const unsigned self = SoilModelVariant == 1 ? ts::kReadByTopmodel : ts::kReadByRichards;
    // Element 0 of MeteoNames is left out; the test for an empty vector keeps the start from
    // passing the end.
    std::vector<std::string> meteo(MeteoNames.begin() + (MeteoNames.empty() ? 0 : 1), MeteoNames.end());
    std::ostringstream unread;
    int count = 0;
    for (const ts::SectionHeader& h : SectionHeaders) {
        // a line that is no header hides the section it was meant to begin
        if (!h.header) {
            unread << (count++ > 0 ? ", " : "") << '"' << h.name << "\" (line " << h.line << ")";
            continue;
        }
        const unsigned readers = ts::SectionReadersOf(h.name, meteo);
        if (readers & self) continue;
        if (readers != ts::kReadByNone) {
            *msg << "INFO: the section " << h.name << " (line " << h.line << " of " << LinesOf() << ") is read by "
                 << ts::ProgramNames(readers) << ", not by " << ts::ProgramNames(self) << "[end-entry]";
            continue;
        }
        unread << (count++ > 0 ? ", " : "") << h.name << " (line " << h.line << ")";
    }
    if (count > 0)
        *msg << "WARNING: no program reads " << (count == 1 ? "the section " : "the sections ") << unread.str()
             << " of " << LinesOf() << ": " << (count == 1 ? "its lines are" : "their lines are")
             << " skipped (is a header misspelled?)"
             << "[end-entry]";
}
