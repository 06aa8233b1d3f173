#pragma once
// The section headers of a control file, and which program of the project reads which section.
// Every reader finds its section by the first header of that name, so a header that nothing reads
// and a second copy of a section are skipped without a word unless the set-up says so.
#include <cstdint>
#include <string>
#include <vector>

class ControlFileReader;

namespace teval::setup {

// The programs that read a section in any of their modes, as bits.
enum SectionReaders : unsigned {
    kReadByNone = 0,
    kReadByRichards = 1,  // tevalvzo64 and tevalmpi64
    kReadByTopmodel = 2,  // tevalvco64
    kReadByAll = kReadByRichards | kReadByTopmodel,
};

struct SectionHeader {
    // brackets included, as it stands as the first word of its line; a line that is no header, as
    // QuotedLine gives it
    std::string name;
    int64_t line = 0;  // counted from 1
    // false for a line that begins with "[" but whose first word is no name in brackets ("[ snow_model ]",
    // "[snow_model]:", "[snow_model"): no reader finds its section by it
    bool header = true;
};

// Every line of the file from its current position whose first non-blank character is "[", in file
// order: the headers, whose first word is a name in brackets, and the lines that are none.
std::vector<SectionHeader> ScanSectionHeaders(ControlFileReader& file);

// The programs that read the section of a header; meteoNames are the names "[meteo_names]" gives
// (each the header of an input's section).
unsigned SectionReadersOf(const std::string& header, const std::vector<std::string>& meteoNames);

// The headers given more than once: for each, the lines of all its copies (in file order of the
// second copy). Lines that are no header are left out.
std::vector<std::vector<SectionHeader>> RepeatedSections(const std::vector<SectionHeader>& headers);

// "tevalvzo64 and tevalmpi64", "tevalvco64" or both.
std::string ProgramNames(unsigned readers);

}  // namespace teval::setup
