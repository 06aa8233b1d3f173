/*
 * Runs the point output of the section [special_output]. The constructor reads the section, cuts
 * it into one text block per output file and builds a file object from each. During the run
 * RecordStep passes every step to these objects, FlushFiles writes the lines they have gathered,
 * and DeleteModule flushes once more before dropping them. Errors found while reading the section
 * come back as a status, so the caller must check it before going on.
 */
#include "submodel/specialoutput.h"

#include <stdexcept>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/stringutil.h"
#include "submodel/ranges.h"

namespace {
constexpr int kSectionError = 104;
}

namespace teval::submodel {
const CountedList& PointOutputFilesList() {
    // a file block opens with a "{" of its own; an entity's "{" follows its word "entity"
    static const CountedList list{"output file", "output files", [](const std::string& line, const std::string&) {
                                      // Only the words before the brace decide: a bare "{" has
                                      // none and opens a file block, "entity {" ends in "entity"
                                      // and does not. The empty test must come first, as back()
                                      // needs an element.
                                      const std::size_t brace = line.find('{');
                                      if (brace == std::string::npos) return false;
                                      const std::vector<std::string> w = LineWords(line.substr(0, brace));
                                      return w.empty() || w.back() != "entity";
                                  }};
    return list;
}
}  // namespace teval::submodel

// With method 0 the section is not read and the file list stays empty, so the later calls find
// nothing to record or flush.
SpecialOutputClass::SpecialOutputClass(const SubModelSettings& settings, int& status, int subSteps)
    : teilmodellklasse(settings, "special_output", 1, false), driverSubSteps_(subSteps) {
    status = 0;
    if (method == 0) return;
    try {
        // A grid the base class already set is kept. The lookup gives 0 for a name not registered,
        // and the pointer then stays null.
        if (!MPIRegions)
            if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
        if (!MPIHelper)
            if (int i = FindGridIndex("MPIHelper")) MPIHelper = (*Registry)[i].Grid;
        if (msg) *msg << "file teilmod, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        ReadSection();
    } catch (const ModelError& e) {
        status = e.code();
    } catch (const KeyValueExtraWords& e) {
        if (msg) *msg << "FATAL: error in " << ControlPlace() << ": " << std::string(e.what()) << "[end-entry]";
        status = errcode::ControlFile;
    } catch (const KeyValueError& e) {
        const std::string& v = e.value();
        // Leading blanks are cut from the value for the message. For a blank value the search
        // gives npos, and substr would throw from within this handler, hence the empty text.
        const std::size_t from = v.find_first_not_of(" \t");
        if (msg)
            *msg << "FATAL: Error in section [special_output]: the value of key \"" << e.key()
                 << "\" cannot be read: " << (from == std::string::npos ? std::string() : v.substr(from))
                 << "[end-entry]";
        status = kSectionError;
    } catch (...) {
        // a missing key or block
        status = kSectionError;
    }
}

SpecialOutputClass::~SpecialOutputClass() = default;

SpecialOutputEntity::Geometry SpecialOutputClass::ModelGeometry() const {
    SpecialOutputEntity::Geometry g;
    g.ncols = ncols;
    g.nrows = nrows;
    g.xllcorner = xllcorner;
    g.yllcorner = yllcorner;
    g.cellsize = cellsize;
    return g;
}

// Expects the numfiles line first and then that many blocks. A section that ends before this line
// throws out_of_range, which the constructor's last handler turns into kSectionError.
void SpecialOutputClass::ReadSection() {
    std::string line;
    if (!ReadControlLine(line)) throw std::out_of_range("numfiles");
    const auto& R = teval::submodel::SpecialOutputRangeTable();
    teval::RangeCheck check(msg, ControlPlace(), errcode::ControlFile);
    int count = 0;
    GetKeyInt(line, R.numfiles, count, check);
    std::string leftOut;
    for (int n = 1; n <= count; ++n) {
        const std::string block = ReadFileBlock(n, count);
        auto file = std::make_unique<SpecialOutputFile>(*this, msg, block);
        if (!file->LeftOut().empty()) {
            // Collects one entry per file, such as "a, b (x.dat, their columns); c (y.dat, not
            // written)", so that a single message covers the section.
            leftOut += leftOut.empty() ? "" : "; ";
            for (std::size_t i = 0; i < file->LeftOut().size(); ++i) leftOut += (i ? ", " : "") + file->LeftOut()[i];
            leftOut += " (" + file->FileName() + (file->LeftOutWhole() ? ", not written)" : ", their columns)");
        }
        // The move comes last because file is null afterwards. A file left out as a whole is not
        // kept and ends with this pass of the loop.
        if (!file->LeftOutWhole()) files_.push_back(std::move(file));
    }
    // Must follow the loop: the reader then stands behind the last counted block, where surplus
    // blocks would begin.
    WarnEntriesPastCount(teval::submodel::PointOutputFilesList(), count);
    // the inputs and vertical models this mode does not run leave their grids unregistered
    if (!leftOut.empty() && Rank == 0 && msg)
        *msg << "INFO: routing-only mode: the point output of grids this mode does not compute is left out: "
             << leftOut << "[end-entry]";
    CloseControlFile();
}

// Returns the block's lines joined by line breaks, opening and closing line included, for
// SpecialOutputFile to take apart.
std::string SpecialOutputClass::ReadFileBlock(int number, int count) {
    // the next section or the end of the file, past any blank lines, where the block should open
    RequireListEntry(teval::submodel::PointOutputFilesList(), count, number);
    std::string text;
    if (!ReadControlLine(text)) text.clear();
    // the opening line counts as depth 1 whatever it holds; a further line holding "{" adds one,
    // holding "}" takes one (a line holding both leaves the depth)
    int depth = 1;
    std::string line;
    // The lines "{", "entity {", "}", "}" give depths 1, 2, 1, 0, so an entity's closing brace
    // does not end the file block.
    while (!(text.find('}') != std::string::npos && depth == 0)) {
        if (!ReadControlLine(line))
            ThrowFatal(msg,
                       "error in control file, section [special_output]: the block of output file " +
                           std::to_string(number) + " is not closed by \"}\" before the end of the control file",
                       errcode::ControlFile);
        text += "\n" + line;
        const bool opens = line.find('{') != std::string::npos;
        const bool closes = line.find('}') != std::string::npos;
        if (opens && !closes) ++depth;
        if (closes && !opens) --depth;
    }
    return text;
}

void SpecialOutputClass::RecordStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year, int flag,
                                    int k) {
    for (auto& f : files_) f->RecordStep(minute, hour, day, month, year, flag, k);
}

void SpecialOutputClass::FlushFiles() {
    for (auto& f : files_)
        if (f->LineCount() > 0) f->Flush();
}

// Flushes before clear, which destroys the file objects along with their gathered lines. The files
// were built with a reference to this object, so they go before the base class releases its state.
// Once deleted_ is set, a further call does nothing.
void SpecialOutputClass::DeleteModule() {
    if (deleted_) return;
    for (auto& f : files_)
        if (f->LineCount() > 0) f->Flush();
    files_.clear();
    teilmodellklasse::DeleteModule();
}
