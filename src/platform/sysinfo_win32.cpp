// Windows: the system's figures from the version, memory, process and
// registry calls of Win32.
#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "sysinfo.h"
#include "wide_win32.h"

namespace vx {
namespace {

// A null pointer gives "", so Win32 string fields that may be empty can be passed straight in.
std::string utf8(const wchar_t* s) { return s ? to_utf8(from_wide(s)) : std::string(); }

// Both truncate, never round: 1,572,863 bytes >> 20 is 1, which gives "1 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }
std::string kib(uint64_t bytes) { return std::to_string(bytes >> 10) + " KiB"; }

std::string dotted(std::initializer_list<unsigned long> parts) {
  std::string out;
  for (unsigned long p : parts) out += (out.empty() ? "" : ".") + std::to_string(p);
  return out;
}

// The file version of a system library, as "10.0.19041.1".
std::optional<std::string> file_version(const wchar_t* file) {
  DWORD ignored = 0;
  // Two calls: the first only sizes the version block and the second fills a buffer of that size;
  // a file without version data gives 0 here, and so nullopt.
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return std::nullopt;
  std::unique_ptr<char[]> data(new char[size]);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The root path "\\" asks for the fixed part; len is checked so that a short block is never read
  // as a whole VS_FIXEDFILEINFO.
  if (!GetFileVersionInfoW(file, 0, size, data.get()) ||
      !VerQueryValueW(data.get(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof *info)
    return std::nullopt;
  // Each DWORD holds two 16-bit fields, high one first, so MS and LS together give the four dotted
  // parts.
  return dotted({HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                 HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)});
}

// The version of the common controls this program would load.
std::optional<std::string> common_controls_version() {
  // Loaded only to ask its version and freed on every path past this point; without the
  // DllGetVersion export the result stays empty.
  HMODULE lib = LoadLibraryW(L"comctl32.dll");
  if (!lib) return std::nullopt;
  std::optional<std::string> out;
  if (auto get = reinterpret_cast<DLLGETVERSIONPROC>(
          reinterpret_cast<void*>(GetProcAddress(lib, "DllGetVersion")))) {
    DLLVERSIONINFO v{};
    v.cbSize = sizeof v;
    if (SUCCEEDED(get(&v))) out = dotted({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber});
  }
  FreeLibrary(lib);
  return out;
}

std::string or_unknown(const std::optional<std::string>& s) { return s ? *s : kUnknown; }

// The user of a process's token, compared with `user`; false when it
// cannot be read (another account's process, as a rule).
bool run_by(DWORD pid, PSID user) {
  // The least access that still lets the token be opened; a process this account may not open is
  // left out, not reported.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  bool same = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    // Room for a TOKEN_USER and its SID, aligned for the cast; if the data does not fit, the call
    // fails and the process counts as not ours.
    alignas(TOKEN_USER) char buf[256];
    DWORD len = 0;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &len))
      same = EqualSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, user) != FALSE;
    CloseHandle(token);
  }
  CloseHandle(process);
  return same;
}

}  // namespace

std::string operating_system() {
  // GetModuleHandleW takes no reference, so nothing is freed; a null module leaves get null, and
  // the function answers kUnknown.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // RtlGetVersion tells the truth; GetVersionEx answers as the program's
  // manifest asks.
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  auto get = ntdll ? reinterpret_cast<RtlGetVersion>(
                         reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!get || get(&v) != 0) return kUnknown;
  std::string out = "Windows " + dotted({v.dwMajorVersion, v.dwMinorVersion}) + " build " +
                    std::to_string(v.dwBuildNumber);
  if (v.szCSDVersion[0]) out += " " + utf8(v.szCSDVersion);
  out += v.wProductType == VER_NT_WORKSTATION ? " (workstation)" : " (server)";
  using WineVersion = const char*(CDECL*)();
  // When ntdll exports wine_get_version, its version string is appended; ntdll is non-null here,
  // since a null one has already returned above.
  if (auto wine = reinterpret_cast<WineVersion>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))))
    out += std::string(" on Wine ") + wine();
  return out;
}

std::string gui_kit() {
  return "Win32 (user32 " + or_unknown(file_version(L"user32.dll")) + "), common controls " +
         or_unknown(common_controls_version());
}

std::vector<Figure> system_figures() {
  std::vector<Figure> out;
  wchar_t name[256];
  DWORD size = sizeof name;
  // The size is given in bytes, as RegGetValueW wants; on any failure model stays empty and shows
  // as kUnknown.
  const LSTATUS found =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size);
  std::string model = found == ERROR_SUCCESS ? utf8(name) : std::string();
  // Strips leading blanks; an all-blank name gives npos, which erases everything, so it too shows
  // as kUnknown.
  model.erase(0, model.find_first_not_of(' '));
  out.push_back({"Processor", model.empty() ? kUnknown : model});

  SYSTEM_INFO si;
  GetNativeSystemInfo(&si);
  out.push_back({"Processors", std::to_string(si.dwNumberOfProcessors)});

  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  // One call feeds all three memory rows, so they agree with each other; a failure makes each of
  // them kUnknown.
  const bool mem = GlobalMemoryStatusEx(&m) != FALSE;
  out.push_back({"Memory", mem ? mib(m.ullTotalPhys) : kUnknown});
  out.push_back({"Memory available", mem ? mib(m.ullAvailPhys) : kUnknown});
  out.push_back({"Commit limit", mem ? mib(m.ullAvailPageFile) + " free of " + mib(m.ullTotalPageFile)
                                     : kUnknown});

  const HANDLE self = GetCurrentProcess();
  out.push_back({"GDI objects", std::to_string(GetGuiResources(self, GR_GDIOBJECTS))});
  out.push_back({"USER objects", std::to_string(GetGuiResources(self, GR_USEROBJECTS))});
  DWORD handles = 0;
  out.push_back({"Handles", GetProcessHandleCount(self, &handles) ? std::to_string(handles)
                                                                  : kUnknown});
  return out;
}

std::vector<ProcessEntry> account_processes() {
  std::vector<ProcessEntry> out;
  // Who runs this program.
  HANDLE token = nullptr;
  // The SID is read first from this process's own token; without it no process can be matched, so
  // the list comes back empty.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  alignas(TOKEN_USER) char me[256];
  DWORD len = 0;
  const bool known = GetTokenInformation(token, TokenUser, me, sizeof me, &len);
  CloseHandle(token);
  if (!known) return out;
  // user points into me, so me must stay in scope for every run_by call below; the token itself is
  // already closed.
  PSID user = reinterpret_cast<TOKEN_USER*>(me)->User.Sid;

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // A process that ends between the snapshot and run_by cannot be opened and is dropped.
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (run_by(e.th32ProcessID, user)) out.push_back({e.th32ProcessID, utf8(e.szExeFile)});
  CloseHandle(snap);
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::vector<Figure> memory_figures() {
  PROCESS_MEMORY_COUNTERS c{};
  // On failure the same four labels come back with kUnknown, so the log keeps the same rows.
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c))
    return {{"Working set", kUnknown}, {"Peak working set", kUnknown},
            {"Private bytes", kUnknown}, {"Peak private bytes", kUnknown}};
  return {{"Working set", kib(c.WorkingSetSize)},
          {"Peak working set", kib(c.PeakWorkingSetSize)},
          {"Private bytes", kib(c.PagefileUsage)},
          {"Peak private bytes", kib(c.PeakPagefileUsage)}};
}

const char* text_line_end() { return "\r\n"; }

}  // namespace vx
