// Figures of the system and of this process, as the error log shows them.
// Each is read when asked, never raises and never waits: a figure that
// cannot be read is kUnknown.
#pragma once

#include <string>
#include <vector>

namespace vx {

inline constexpr char kUnknown[] = "unknown";

struct Figure {
  std::string label;
  std::string value;
};

struct ProcessEntry {
  unsigned long pid;
  std::string name;
};

// The operating system's name and version.
std::string operating_system();

// The window system layer the windows are drawn with, and its version.
std::string gui_kit();

// The processor, the memory and the free resources of the system.
std::vector<Figure> system_figures();

// The processes of the account that runs the program, this one among them,
// in the order of their ids; empty when they cannot be listed.
std::vector<ProcessEntry> account_processes();

// This process's use of memory.
std::vector<Figure> memory_figures();

// The line end of the system's text files.
const char* text_line_end();

}  // namespace vx
