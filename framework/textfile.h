#pragma once
// A whole text file into memory, with SIGINT ignored while it is read.
#include <string>

namespace teval {

enum class TextFileRead { Ok, NotOpened, Failed };

// Reads all of path into text (replacing what it held).
TextFileRead ReadTextFile(const std::string& path, std::string& text);

}  // namespace teval
