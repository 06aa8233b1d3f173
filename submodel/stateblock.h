#pragma once
// A sub-model's block of the plain-text state file, written at the end of a run.
#include <cstddef>
#include <string>

class diagnostics_stream;

namespace teval {

// Writes the block's text to path ("a" appends it after the blocks written before, "w" starts the
// file), SIGINT ignored meanwhile. Failures: open 15, write 18, close 16, each with its FATAL entry.
void WriteStateBlockText(diagnostics_stream* ds, const std::string& path, bool append, const std::string& text);

// Where a damaged value of a block stands, for its reader's messages: "\nin the block [name] of the
// storage content file <path>, line <n>", n the line of position pos of the file's text.
std::string StateBlockPlace(const std::string& block, const std::string& path, const std::string& text,
                            std::size_t pos);

}  // namespace teval
