// The instance name and the instance check: a named semaphore made by
// someone else ends the run before anything happens; the program never
// makes one itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/startup.h"
#include "platform/text.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Semaphore {
  explicit Semaphore(std::string n) : name("/" + std::move(n)) {
    sem_unlink(name.c_str());
    sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  }
  ~Semaphore() {
    if (sem != SEM_FAILED) sem_close(sem);
    sem_unlink(name.c_str());
  }
  std::string name;
  sem_t* sem;
};

// Runs a program with arguments in `dir`; returns its exit code and stderr.
std::pair<int, std::string> run(const std::string& exe, const std::vector<std::string>& args,
                                const fs::path& dir) {
  fs::path err = dir / "stderr.txt";
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> env;  // no DISPLAY: reports go to stderr
  std::string path = "PATH=/usr/bin:/bin";
  env.push_back(path.data());
  env.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), env.data()) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace

TEST(InstanceName, FromTheFileName) {
  struct Case { const char16_t* path; const char16_t* name; } cases[] = {
      {u"C:\\apps\\Sender.exe", u"SENDER"},
      {u"C:\\apps\\my.tool.exe", u"MY.TOOL"},
      {u"/usr/local/bin/velorix_mail", u"VELORIX_MAIL"},
      {u"C:\\x\\ sp ace .exe", u"SP ACE"},
      {u"C:\\x\\\u00f1and\u00fa.exe", u"\u00f1AND\u00fa"},
  };
  for (const auto& c : cases) EXPECT_EQ(vx::instance_name(c.path), c.name);
}

TEST(InstanceCheck, OpensOnlyWhatExists) {
  std::string name = "VXTEST_" + std::to_string(getpid());
  EXPECT_FALSE(vx::instance_object_exists(vx::to_u16(name)));
  // The check made nothing.
  EXPECT_EQ(sem_open(("/" + name).c_str(), O_RDWR), SEM_FAILED);
  Semaphore s(name);
  ASSERT_NE(s.sem, SEM_FAILED);
  EXPECT_TRUE(vx::instance_object_exists(vx::to_u16(name)));
}

TEST(InstanceCheck, ARunEndsAtOnceWhenTheObjectExists) {
  char tmpl[] = "/tmp/vxinst.XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::string base = "vxinst" + std::to_string(getpid());
  fs::path exe = dir / (base + ".bin");
  fs::copy_file(VX_ABSENT_ARGS_BINARY, exe);
  // Argument 7 absent, reports on, no server: the first report meets the
  // absent To list, and the default error handler writes error.log, reports
  // on stderr and ends the run with 1.
  std::vector<std::string> args = {"", "", "", "", "A", "a@b.c", "--absent", "S", "B",
                                   "i@b.c", "", "", "S"};

  auto without = run(exe.string(), args, dir);
  EXPECT_EQ(without.first, 1);
  EXPECT_NE(without.second.find("[Error]"), std::string::npos) << without.second;
  EXPECT_TRUE(fs::exists(dir / "error.log"));
  fs::remove(dir / "error.log");

  std::string upper = vx::ascii_upper(base);
  Semaphore s(upper);
  ASSERT_NE(s.sem, SEM_FAILED);
  auto t0 = std::chrono::steady_clock::now();
  auto with = run(exe.string(), args, dir);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(with.first, 0);
  EXPECT_EQ(with.second, "");
  EXPECT_FALSE(fs::exists(dir / "error.log"));
  fs::remove_all(dir);
}
