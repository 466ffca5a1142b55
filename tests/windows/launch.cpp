// Test helper: starts a program with a command line taken literally from a
// UTF-8 file, so that the program's GetCommandLineW sees exactly those
// characters (wine's own launcher would re-quote its arguments).
//
//   vxlaunch.exe <program> <command-line file> <current folder|-> <mutex|-> <ms> <report file>
//
// With a mutex name, the named mutex is created first and held until the
// program ends. Waits at most <ms> milliseconds. The report file gets one
// line: "exit <code>" with the program's whole 32-bit exit code in decimal
// (a Unix exit status keeps only its low 8 bits), "timeout" when the
// program was killed after <ms>, or "error <what>" when it could not be
// started. The launcher's own exit code is 0 once the report is written.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t* g_report = nullptr;

int report(const char* text, unsigned long number = 0, bool withNumber = false) {
  std::FILE* f = _wfopen(g_report, L"wb");
  if (!f) return 3;
  if (withNumber)
    std::fprintf(f, "%s %lu\n", text, number);
  else
    std::fprintf(f, "%s\n", text);
  return std::fclose(f) == 0 ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: vxlaunch program cmdfile cwd mutex ms report\n");
    return 2;
  }
  g_report = argv[6];
  std::FILE* f = _wfopen(argv[2], L"rb");
  if (!f) return report("error cannot read the command-line file");
  std::string bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  int wn = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::vector<wchar_t> line(wn + 1, 0);
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), line.data(), wn);

  HANDLE mutex = nullptr;
  if (std::wstring(argv[4]) != L"-") {
    mutex = CreateMutexW(nullptr, FALSE, argv[4]);
    if (!mutex) return report("error CreateMutexW", GetLastError(), true);
  }
  const wchar_t* cwd = std::wstring(argv[3]) == L"-" ? nullptr : argv[3];
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi))
    return report("error CreateProcessW", GetLastError(), true);
  int written;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(_wtoi(argv[5]))) == WAIT_OBJECT_0) {
    DWORD code = 0;
    written = GetExitCodeProcess(pi.hProcess, &code) ? report("exit", code, true)
                                                     : report("error GetExitCodeProcess", GetLastError(), true);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    written = report("timeout");
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (mutex) CloseHandle(mutex);
  return written;
}
