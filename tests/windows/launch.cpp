// Test helper: starts a program with a command line taken literally from a
// UTF-8 file, so that the program's GetCommandLineW sees exactly those
// characters (wine's own launcher would re-quote its arguments).
//
//   vxlaunch.exe <program> <command-line file> <current folder|-> <mutex|-> <ms>
//
// With a mutex name, the named mutex is created first and held until the
// program ends. Waits at most <ms> milliseconds; exits with the program's
// exit code (200 when it could not start, 201 when it was killed).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: vxlaunch program cmdfile cwd mutex ms\n");
    return 202;
  }
  std::FILE* f = _wfopen(argv[2], L"rb");
  if (!f) return 203;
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
    if (!mutex) return 204;
  }
  const wchar_t* cwd = std::wstring(argv[3]) == L"-" ? nullptr : argv[3];
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi)) {
    std::fprintf(stderr, "vxlaunch: CreateProcessW failed: %lu\n", GetLastError());
    return 200;
  }
  DWORD code = 201;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(_wtoi(argv[5]))) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 201);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (mutex) CloseHandle(mutex);
  return static_cast<int>(code);
}
