// The command line: splitting, runtime switches and the argument list.
// Portable; the platform halves only fetch the raw inputs.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "value.h"

namespace vx {

constexpr int kArgCount = 21;

// MAIN's parameters, numbered 1 to 21; those not given are absent.
class Args {
 public:
  Args() = default;
  const Value& operator[](int n) const { return v_.at(n - 1); }
  Value& operator[](int n) { return v_.at(n - 1); }

 private:
  std::array<Value, kArgCount> v_;
};

// Splits a command line into words: blank, TAB, LF and CR separate outside
// quotes; a double quote toggles quoting, is dropped and opens a word; an
// unclosed quote runs to the end; a backslash is an ordinary character.
std::vector<std::u16string> split_command_line(const std::u16string& line);

// True for a runtime switch: a word beginning with "//", or with "--hb:"
// with h and b in either case.
bool is_runtime_switch(const std::u16string& word);

// The words after the program's name, runtime switches removed, become the
// argument list (UTF-8); past the 21st they are ignored.
Args make_args(const std::vector<std::u16string>& wordsAfterName);

}  // namespace vx
