// POSIX: the system's figures from the proc file system, uname and
// os-release; the GUI kit is the FLTK that the windows module was built
// with.
#include <dirent.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sysinfo_posix.h"

#ifndef VX_FLTK_VERSION
#define VX_FLTK_VERSION "(version unknown)"
#endif

namespace vx {
namespace {

// A file of the proc file system or /etc, whole ("" when it cannot be
// read). Such files have no size to ask for; they are read to their end.
std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  char buf[16384];
  ssize_t n;
  while (text.size() < (8u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Every "key: value" line whose key is `key`, in order, values trimmed.
std::vector<std::string_view> values_of(std::string_view text, std::string_view key) {
  std::vector<std::string_view> out;
  for (size_t p = 0; p < text.size();) {
    const size_t end = std::min(text.find('\n', p), text.size());
    const std::string_view line = text.substr(p, end - p);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && trimmed(line.substr(0, colon)) == key)
      out.push_back(trimmed(line.substr(colon + 1)));
    p = end + 1;
  }
  return out;
}

std::optional<std::string_view> value_of(std::string_view text, std::string_view key) {
  auto all = values_of(text, key);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// The leading number of a value such as "16318412 kB".
std::optional<uint64_t> leading_number(std::optional<std::string_view> v) {
  if (!v || v->empty() || v->front() < '0' || v->front() > '9') return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::string known(std::optional<std::string> s) { return s && !s->empty() ? *s : kUnknown; }

std::optional<std::string> in_units(std::optional<uint64_t> kib, uint64_t per, const char* unit) {
  if (!kib) return std::nullopt;
  return std::to_string(*kib / per) + " " + unit;
}

std::optional<std::string> mib(std::optional<uint64_t> kib) { return in_units(kib, 1024, "MiB"); }
std::optional<std::string> kib(std::optional<uint64_t> kib) { return in_units(kib, 1, "KiB"); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "N open of LIMIT", from the process's own folder of descriptors and its
// limits ("Max open files  <soft>  <hard>  files").
std::optional<std::string> file_descriptors(const std::string& proc) {
  DIR* d = ::opendir((proc + "/self/fd").c_str());
  if (!d) return std::nullopt;
  const auto listing = std::to_string(::dirfd(d));  // not counted: it is only ours here
  int open = 0;
  while (const dirent* e = ::readdir(d))
    if (all_digits(e->d_name) && e->d_name != listing) ++open;
  ::closedir(d);
  std::string out = std::to_string(open) + " open";
  const std::string limits = read_file(proc + "/self/limits");
  constexpr std::string_view kOpenFiles = "Max open files";
  const size_t at = limits.find(kOpenFiles);
  if (at != std::string::npos) {
    const size_t first = limits.find_first_not_of(' ', at + kOpenFiles.size());
    const size_t end = limits.find(' ', first);
    if (first != std::string::npos && end != std::string::npos)
      out += " of " + limits.substr(first, end - first);
  }
  return out;
}

}  // namespace

std::vector<Figure> system_figures(const std::string& proc) {
  const std::string cpu = read_file(proc + "/cpuinfo");
  std::optional<std::string> model;
  for (const char* key : {"model name", "Model", "cpu model", "Processor"})
    if (auto v = value_of(cpu, key); v && !model) model = std::string(*v);
  const size_t count = values_of(cpu, "processor").size();

  const std::string mem = read_file(proc + "/meminfo");
  std::optional<std::string> swap;
  const auto swapTotal = leading_number(value_of(mem, "SwapTotal"));
  const auto swapFree = leading_number(value_of(mem, "SwapFree"));
  if (swapTotal && swapFree) swap = *mib(swapFree) + " free of " + *mib(swapTotal);

  return {
      {"Processor", known(model)},
      {"Processors", count ? std::to_string(count) : kUnknown},
      {"Memory", known(mib(leading_number(value_of(mem, "MemTotal"))))},
      {"Memory available", known(mib(leading_number(value_of(mem, "MemAvailable"))))},
      {"Swap", known(swap)},
      {"File descriptors", known(file_descriptors(proc))},
  };
}

std::vector<ProcessEntry> account_processes(const std::string& proc, uid_t uid) {
  std::vector<ProcessEntry> out;
  DIR* d = ::opendir(proc.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (!all_digits(e->d_name)) continue;
    // A process may end while it is looked at: then it is not listed. Nor
    // are the kernel's threads and processes that have ended but not been
    // reaped: they have no memory of their own (no VmSize).
    const std::string status = read_file(proc + "/" + e->d_name + "/status");
    const auto real = leading_number(value_of(status, "Uid"));
    const auto name = value_of(status, "Name");
    if (real && *real == uid && name && value_of(status, "VmSize"))
      out.push_back({static_cast<unsigned long>(*leading_number(e->d_name)), std::string(*name)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::vector<Figure> memory_figures(const std::string& proc) {
  const std::string status = read_file(proc + "/self/status");
  auto figure = [&](const char* label, const char* key) {
    return Figure{label, known(kib(leading_number(value_of(status, key))))};
  };
  return {figure("Resident", "VmRSS"), figure("Peak resident", "VmHWM"),
          figure("Virtual", "VmSize"), figure("Peak virtual", "VmPeak"),
          figure("Data and stack", "VmData")};
}

std::string operating_system() {
  struct utsname u;
  std::string out = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release + " " +
                                           u.version + " " + u.machine
                                     : std::string(kUnknown);
  std::string release = read_file("/etc/os-release");
  if (release.empty()) release = read_file("/usr/lib/os-release");
  for (size_t p = 0; p < release.size();) {
    const size_t end = std::min(release.find('\n', p), release.size());
    std::string_view line = std::string_view(release).substr(p, end - p);
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      line.remove_prefix(12);
      if (line.size() >= 2 && (line.front() == '"' || line.front() == '\''))
        line = line.substr(1, line.size() - 2);
      out += " (" + std::string(line) + ")";
      break;
    }
    p = end + 1;
  }
  return out;
}

std::string gui_kit() { return "FLTK " VX_FLTK_VERSION " (velorix_mail_gui.so)"; }

std::vector<Figure> system_figures() { return system_figures("/proc"); }
std::vector<ProcessEntry> account_processes() { return account_processes("/proc", ::getuid()); }
std::vector<Figure> memory_figures() { return memory_figures("/proc"); }

const char* text_line_end() { return "\n"; }

}  // namespace vx
