/*
 * Collects the section headers of a control file and answers two questions about them: which are
 * repeated, and which programs read them. ScanSectionHeaders builds the list that RepeatedSections
 * groups by name. SectionReadersOf looks one name up in a fixed table, then among the given input
 * names, then among the numbered rule sections, and returns a bit mask that ProgramNames turns
 * into text. Nothing is kept between calls; only the position of the reader passed in moves.
 */
#include "setup/sectioncatalog.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "framework/controlfile.h"

namespace teval::setup {

namespace {

// Headers are compared whole and with their case, so "[spinup]" does not match "[SpinUp]". A
// section without a row here, and not matched by the later rules, counts as read by no program.
struct KnownSection {
    const char* header;
    unsigned readers;
};

// Every section a program reads in some mode (routing-only, spin-up, with a sub-model on or off),
// but the meteorological inputs' own sections and the numbered rule sections.
const KnownSection kKnownSections[] = {
    // set-up
    {"[output_interval]", kReadByAll},
    {"[output_list]", kReadByAll},
    {"[coordinates]", kReadByAll},
    {"[meteo_data_count]", kReadByAll},
    {"[meteo_names]", kReadByAll},
    {"[model_time]", kReadByAll},
    {"[zone_grid]", kReadByAll},
    {"[elevation_model]", kReadByAll},
    {"[standard_grids]", kReadByAll},
    {"[variable_grids]", kReadByAll},
    {"[region_transition_distance]", kReadByAll},
    {"[radiation_correction]", kReadByAll},
    {"[substance_transport]", kReadByAll},
    {"[ExternalCoupling]", kReadByAll},
    {"[SpinUp]", kReadByRichards},
    {"[soil_surface_groundwater_substeps]", kReadByRichards},
    // tables
    {"[soil_table]", kReadByAll},
    {"[landuse_table]", kReadByAll},
    {"[multilayer_landuse]", kReadByAll},
    {"[irrigation_table]", kReadByRichards},
    // sub-models
    {"[RegionalSuperposition]", kReadByAll},
    {"[precipitation_correction]", kReadByAll},
    {"[evapotranspiration]", kReadByAll},
    {"[snow_model]", kReadByAll},
    {"[ice_firn]", kReadByAll},
    {"[permafrost]", kReadByAll},
    {"[interception_model]", kReadByAll},
    {"[irrigation]", kReadByRichards},
    {"[SiltingUpModel]", kReadByRichards},
    {"[unsatzon_model]", kReadByRichards},
    {"[unsatzon_tuning]", kReadByRichards},
    {"[heat_transfer]", kReadByRichards},
    {"[LayeredSnowModel]", kReadByRichards},
    {"[LayeredSnowProperties]", kReadByRichards},
    {"[SurfaceRoutingModel]", kReadByRichards},
    {"[groundwater_flow]", kReadByRichards},
    {"[groundwater_tuning]", kReadByRichards},
    {"[soil_model]", kReadByTopmodel},
    {"[infiltration_model]", kReadByTopmodel},
    {"[routing_model]", kReadByAll},
    {"[lake_model]", kReadByAll},
    {"[special_output]", kReadByAll},
    {"[data_assimilation]", kReadByAll},
};

// The rule sections of reservoirs and abstractions carry the element's code as the readers write
// it: a whole number without leading zeros.
const char* const kNumberedSections[] = {"[abstraction_rule_reservoir_", "[abstraction_rule_abstraction_"};

// Accepts "0", "12" and "-3"; refuses "", "-", "-0" and "07", so that one number has one spelling
// only.
bool IsCode(const std::string& text) {
    std::size_t p = !text.empty() && text[0] == '-' ? 1 : 0;
    if (p >= text.size()) return false;
    if (text[p] == '0') return text.size() == p + 1 && p == 0;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(p), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::vector<SectionHeader> ScanSectionHeaders(ControlFileReader& file) {
    std::vector<SectionHeader> headers;
    std::string line;
    int64_t number = 0;
    // Lines are counted from where the reader stands, so the numbers are those of the file only if
    // it has just been opened.
    while (file.ReadLine(line)) {
        ++number;
        const std::size_t a = line.find_first_not_of(" \t\r\f\v");
        if (a == std::string::npos || line[a] != '[') continue;
        // The first word ends at white space or at the end of the line: "[snow_model] x" gives
        // "[snow_model]", while "[ snow_model ]" gives "[", which the next test refuses.
        const std::size_t b = std::min(line.find_first_of(" \t\r\f\v", a), line.size());
        if (b - a >= 2 && line[b - 1] == ']')
            headers.push_back({line.substr(a, b - a), number, true});
        else
            headers.push_back({QuotedLine(line), number, false});
    }
    return headers;
}

unsigned SectionReadersOf(const std::string& header, const std::vector<std::string>& meteoNames) {
    for (const KnownSection& k : kKnownSections)
        if (header == k.header) return k.readers;
    // Without the test for an empty name, the header "[]" would match it.
    for (const std::string& name : meteoNames)
        if (!name.empty() && header == "[" + name + "]") return kReadByAll;
    for (const char* prefix : kNumberedSections) {
        const std::string p = prefix;
        // The size test leaves at least one character for the code between prefix and bracket:
        // "[abstraction_rule_reservoir_12]" yields "12". The last character is dropped unchecked;
        // ScanSectionHeaders has made sure it is "]".
        if (header.size() > p.size() + 1 && header.compare(0, p.size(), p) == 0 &&
            IsCode(header.substr(p.size(), header.size() - p.size() - 1)))
            return kReadByAll;
    }
    return kReadByNone;
}

std::vector<std::vector<SectionHeader>> RepeatedSections(const std::vector<SectionHeader>& headers) {
    std::map<std::string, std::vector<SectionHeader>> copies;
    std::vector<std::string> order;  // by the line of the second copy
    for (const SectionHeader& h : headers) {
        if (!h.header) continue;
        std::vector<SectionHeader>& c = copies[h.name];
        c.push_back(h);
        // Adding the name at exactly two copies lists it once however many follow: headers A, B,
        // B, A, A give B, then A.
        if (c.size() == 2) order.push_back(h.name);
    }
    std::vector<std::vector<SectionHeader>> repeated;
    for (const std::string& name : order) repeated.push_back(copies[name]);
    return repeated;
}

std::string ProgramNames(unsigned readers) {
    switch (readers) {
        case kReadByRichards:
            return "tevalvzo64 and tevalmpi64";
        case kReadByTopmodel:
            return "tevalvco64";
        case kReadByAll:
            return "tevalvzo64, tevalmpi64 and tevalvco64";
        default:
            return "no program";
    }
}

}  // namespace teval::setup
