// The system's figures as the POSIX half reads them from a proc file
// system: here a folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/sysinfo_posix.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder laid out like /proc, passed to the functions under test as their root; the
// destructor removes it with everything in it.
struct FakeProc {
  FakeProc() {
    // mkdtemp rewrites the six X's in place, so the template has to be a writable array and not a
    // string literal; root takes the created folder's path.
    char tmpl[] = "/tmp/vxproc.XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~FakeProc() { fs::remove_all(root); }
  // Missing parent folders are made first, so a nested path such as "self/fd/0" needs only one
  // call.
  void file(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
  // Builds a process status text whose Uid line repeats the uid as real and effective id, e.g.
  // 1000 gives "Uid:\t1000\t1000\t0\t0"; with memory false it leaves out VmSize, as a kernel
  // thread's status does.
  std::string status(const char* name, int uid, bool memory = true) {
    return std::string("Name:\t") + name + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" +
           std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\n" +
           (memory ? "VmSize:\t   10240 kB\n" : "");
  }
  fs::path root;
};

using Figures = std::vector<std::pair<std::string, std::string>>;

// Reduces figures to label/value pairs, so a whole list compares in one EXPECT_EQ and a mismatch
// prints both lists.
Figures pairs(const std::vector<vx::Figure>& f) {
  Figures out;
  for (const auto& x : f) out.emplace_back(x.label, x.value);
  return out;
}

}  // namespace

TEST(SystemFigures, ReadFromTheProcFileSystemOrUnknown) {
  FakeProc full;
  // Two processor blocks give "Processors" 2, and the model name comes out as the "Processor"
  // figure.
  full.file("cpuinfo",
            "processor\t: 0\nvendor_id\t: Test\nmodel name\t: Test CPU @ 3.00GHz\n\n"
            "processor\t: 1\nvendor_id\t: Test\nmodel name\t: Test CPU @ 3.00GHz\n");
  // Values in kB are shown in MiB: 2097152 / 1024 = 2048 and 1048576 / 1024 = 1024; swap gives
  // 2048 free of 4096 kB, i.e. "2 MiB free of 4 MiB". MemFree is not what "Memory available"
  // reports.
  full.file("meminfo",
            "MemTotal:        2097152 kB\nMemFree:          100000 kB\n"
            "MemAvailable:    1048576 kB\nSwapTotal:          4096 kB\nSwapFree:           2048 kB\n");
  full.file("self/status",
            "Name:\tvx\nVmPeak:\t    9000 kB\nVmSize:\t    8000 kB\nVmHWM:\t    3000 kB\n"
            "VmRSS:\t    2000 kB\nVmData:\t     700 kB\n");
  // Three entries under self/fd give "3 open"; the limit is the soft one from self/limits, 1024,
  // not the hard 524288.
  for (const char* fd : {"0", "1", "2"}) full.file(std::string("self/fd/") + fd, "");
  full.file("self/limits",
            "Limit                     Soft Limit           Hard Limit           Units     \n"
            "Max cpu time              unlimited            unlimited            seconds   \n"
            "Max open files            1024                 524288               files     \n");
  // A folder with nothing in it: every figure must come out as "unknown" rather than fail.
  FakeProc empty;

  struct Case {
    const char* name;
    // Held by reference, so the table makes no copy of a FakeProc, whose destructor would remove
    // the folder.
    const FakeProc& proc;
    Figures system, memory;
  } cases[] = {
      {"all readable", full,
       {{"Processor", "Test CPU @ 3.00GHz"}, {"Processors", "2"}, {"Memory", "2048 MiB"},
        {"Memory available", "1024 MiB"}, {"Swap", "2 MiB free of 4 MiB"},
        {"File descriptors", "3 open of 1024"}},
       {{"Resident", "2000 KiB"}, {"Peak resident", "3000 KiB"}, {"Virtual", "8000 KiB"},
        {"Peak virtual", "9000 KiB"}, {"Data and stack", "700 KiB"}}},
      {"nothing readable", empty,
       {{"Processor", "unknown"}, {"Processors", "unknown"}, {"Memory", "unknown"},
        {"Memory available", "unknown"}, {"Swap", "unknown"}, {"File descriptors", "unknown"}},
       {{"Resident", "unknown"}, {"Peak resident", "unknown"}, {"Virtual", "unknown"},
        {"Peak virtual", "unknown"}, {"Data and stack", "unknown"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs(vx::system_figures(c.proc.root.string())), c.system) << c.name;
    EXPECT_EQ(pairs(vx::memory_figures(c.proc.root.string())), c.memory) << c.name;
  }
}

TEST(SystemFigures, RunningApplicationsAreTheAccountsOwnProcesses) {
  FakeProc p;
  // Listed in the order of their ids, whatever order the folder lists them in.
  const std::vector<unsigned long> mine = {120, 9, 33, 1000, 5, 64, 900, 41, 18, 7};
  // The ten ids go in unsorted, so a listing that only follows the folder's order would not match.
  for (unsigned long pid : mine) p.file(std::to_string(pid) + "/status", p.status("mine", 1000));
  p.file("11/status", p.status("someone-else", 1001));
  p.file("12/status", p.status("kworker/0:1", 1000, false));  // a kernel thread: no memory
  p.file("13/stat", "");                                         // ended while listed: no status
  p.file("14/status", "Name:\tgarbled\n");                       // no owner to read
  p.file("self/status", p.status("self", 1000));                 // not a process id
  // Both pid and name are compared, so order and content are checked together.
  std::vector<std::pair<unsigned long, std::string>> got, want;
  for (const auto& e : vx::account_processes(p.root.string(), 1000)) got.emplace_back(e.pid, e.name);
  for (unsigned long pid : {5, 7, 9, 18, 33, 41, 64, 120, 900, 1000}) want.emplace_back(pid, "mine");
  EXPECT_EQ(got, want);
  FakeProc none;
  // A root that does not exist yields an empty list and no failure.
  EXPECT_TRUE(vx::account_processes((none.root / "absent").string(), 1000).empty());
}

TEST(SystemFigures, OpenDescriptorsAsTheProcessHasThem) {
  // Counted here without the proc file system; the descriptor that lists
  // the folder is not one of the process's own.
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  int open = 0;
  // F_GETFD returns -1 on a closed descriptor, so each success counts one open descriptor; the cap
  // of 1 << 20 (1048576) bounds the loop when the soft limit is unlimited or huge.
  for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)); ++fd)
    open += fcntl(fd, F_GETFD) != -1;
  // The expected text is "N open of L", with "unlimited" in place of L when the soft limit is
  // RLIM_INFINITY.
  const std::string want = std::to_string(open) + " open of " +
                           (limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur));
  std::string got;
  // Reads the real /proc; got stays empty when no figure has this label, so the comparison then
  // fails.
  for (const auto& f : vx::system_figures("/proc"))
    if (f.label == "File descriptors") got = f.value;
  EXPECT_EQ(got, want);
}
