// The composed message: its size is known before the first byte and is
// exactly what is read; an attachment goes out as it was when it was
// opened, or the read fails before the end of the message; the marks that
// stand for attachments are looked for a bounded number of times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "messaging/composer.h"
#include "messaging/failure.h"
#include "mime_reader.h"

namespace m = vx::messaging;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("vx_composer_" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

m::MessageContent content_with(const std::vector<std::string>& attachments) {
  m::MessageContent c;
  c.from = {"Me", "me@example.com"};
  c.to = {{"", "to@example.org"}};
  c.subject = "Adjunto";
  c.textBody = "Hola\r\n";
  c.attachments = attachments;
  return c;
}

// Reads a source to its end in pieces of an odd size.
std::string read_all(m::MessageSource& source) {
  std::string out;
  char buf[4093];
  for (size_t n; (n = source.read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// The content of each attachment part, decoded.
std::vector<std::string> attachments_in(const std::string& message) {
  std::vector<std::string> out;
  for (const mime_reader::Part& p : mime_reader::parts(message))
    if (mime_reader::header(p.headers, "Content-Disposition").find("attachment") != std::string::npos)
      out.push_back(mime_reader::base64_decode(p.body));
  return out;
}

class SizeBoundaries : public ::testing::TestWithParam<size_t> {};

// The declared size counts every byte that is read, at each size where a
// line, a group of three bytes or a read block begins or ends.
TEST_P(SizeBoundaries, SizeIsExactlyTheBytesRead) {
  TempDir dir;
  const std::string bytes = random_bytes(GetParam(), static_cast<uint32_t>(GetParam()));
  auto source = m::compose(content_with({dir.file("data.bin", bytes).string()}));
  const std::optional<uint64_t> declared = source->size();
  ASSERT_TRUE(declared.has_value());
  const std::string message = read_all(*source);
  EXPECT_EQ(*declared, message.size());
  EXPECT_EQ(attachments_in(message), std::vector<std::string>{bytes});
}

INSTANTIATE_TEST_SUITE_P(Table, SizeBoundaries,
                         ::testing::Values(0, 1, 2, 3, 56, 57, 58, 114, m::kAttachmentBlock - 1,
                                           m::kAttachmentBlock, m::kAttachmentBlock + 1,
                                           2 * m::kAttachmentBlock + 58));

// Most messages have no attachment: the size is declared for them too.
TEST(ComposedSize, IsDeclaredForAMessageWithoutAttachment) {
  m::MessageContent c = content_with({});
  c.htmlBody = "<p>Hola</p>";
  auto source = m::compose(c);
  ASSERT_TRUE(source->size().has_value());
  const uint64_t declared = *source->size();
  EXPECT_EQ(declared, read_all(*source).size());
}

// What happens to the attachment's file while the message is read.
struct Change {
  const char* what;
  bool beforeFirstByte;  // else once the first block has gone out
  std::function<void(const fs::path&)> apply;
  bool fails;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

constexpr size_t kChangedFileSize = 3 * m::kAttachmentBlock + 100;

// Keeps the time of change as it was, as a change within the file system's
// clock tick would: only the size can tell.
void keep_time(const fs::path& p, const std::function<void()>& change) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  change();
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class ChangedAttachment : public ::testing::TestWithParam<Change> {};

// A file that changes while it is read stops the read with a failure
// before the end of the message, and nothing read before that comes from
// anything but the file as it was.
TEST_P(ChangedAttachment, FailsTheReadBeforeTheEndOfTheMessage) {
  TempDir dir;
  const std::string original = random_bytes(kChangedFileSize, 7);
  const fs::path file = dir.file("informe.bin", original);
  auto source = m::compose(content_with({file.string()}));
  const uint64_t declared = source->size().value();

  std::string out;
  bool applied = false;
  std::optional<m::Failure> failure;
  try {
    char buf[16384];
    for (;;) {
      if (!applied) {
        const size_t head = out.find("\r\n\r\n", out.find("filename"));
        // Past the part's header by more than a line: the first block is out.
        if (GetParam().beforeFirstByte || (head != std::string::npos && out.size() > head + 200)) {
          GetParam().apply(file);
          applied = true;
        }
      }
      const size_t n = source->read(buf, sizeof buf);
      if (n == 0) break;
      out.append(buf, n);
    }
  } catch (const m::Failure& f) {
    failure = f;
  }
  ASSERT_TRUE(applied);
  if (!GetParam().fails) {
    EXPECT_FALSE(failure) << failure->what();
    EXPECT_EQ(attachments_in(out), std::vector<std::string>{original});
    return;
  }
  ASSERT_TRUE(failure) << "the whole message was read";
  EXPECT_EQ(static_cast<uint32_t>(failure->scode()), 0x80040211u);
  const std::string text = failure->what();
  EXPECT_NE(text.find("\"" + file.string() + "\" changed while the message was being sent"),
            std::string::npos) << text;
  EXPECT_NE(text.find("nothing was delivered"), std::string::npos) << text;
  EXPECT_LT(out.size(), declared);
  // Whatever went out of the attachment is the start of the file as it was.
  const size_t head = out.find("\r\n\r\n", out.find("filename"));
  if (head != std::string::npos) {
    const std::string sent = mime_reader::base64_decode(out.substr(head + 4));
    EXPECT_EQ(sent, original.substr(0, sent.size()));
    EXPECT_LE(sent.size(), m::kAttachmentBlock);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedAttachment,
    ::testing::Values(
        Change{"unchanged", false, [](const fs::path&) {}, false},
        Change{"emptied before the first byte", true,
               [](const fs::path& p) { keep_time(p, [&] { fs::resize_file(p, 0); }); }, true},
        Change{"truncated to half", false,
               [](const fs::path& p) {
                 keep_time(p, [&] { fs::resize_file(p, kChangedFileSize / 2); });
               },
               true},
        Change{"cut by one byte", false,
               [](const fs::path& p) {
                 keep_time(p, [&] { fs::resize_file(p, kChangedFileSize - 1); });
               },
               true},
        Change{"grown by one byte", false,
               [](const fs::path& p) {
                 keep_time(p, [&] { std::ofstream(p, std::ios::app | std::ios::binary) << 'x'; });
               },
               true},
        Change{"rewritten in place with the same size", false,
               [](const fs::path& p) {
                 const int fd = ::open(p.c_str(), O_WRONLY);
                 ASSERT_GE(fd, 0);
                 const std::string other = random_bytes(kChangedFileSize, 8);
                 ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0),
                           static_cast<ssize_t>(other.size()));
                 // A time of change the write itself might not give within
                 // the clock tick in which the file was made.
                 struct stat st {};
                 ASSERT_EQ(::fstat(fd, &st), 0);
                 const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
                 ASSERT_EQ(::futimens(fd, times), 0);
                 ::close(fd);
               },
               true}));

// Files whose size says 0 although they hold bytes, or that cannot be
// read: the read fails, nothing of them goes out as if it were all.
TEST(ComposedAttachment, AFileThatHoldsMoreThanItsSizeOrCannotBeReadFails) {
  struct Case {
    const char* path;
    uint32_t scode;
    const char* words;
  };
  const Case cases[] = {
      {"/proc/self/status", 0x80040211, "was 0 bytes long when it was opened and holds more"},
      {"/proc/self/mem", 0x80070005, "Reading the attachment \"/proc/self/mem\" failed"},
  };
  for (const Case& c : cases) {
    auto source = m::compose(content_with({c.path}));
    try {
      read_all(*source);
      ADD_FAILURE() << c.path << " was read as a whole attachment";
    } catch (const m::Failure& f) {
      EXPECT_EQ(static_cast<uint32_t>(f.scode()), c.scode) << f.what();
      EXPECT_NE(std::string(f.what()).find(c.words), std::string::npos) << f.what();
      EXPECT_NE(std::string(f.what()).find("nothing was delivered"), std::string::npos) << f.what();
    }
  }
}

// A path that names a FIFO by the time the message is composed is refused
// at once: opening it never waits for a writer.
TEST(ComposedAttachment, FifoIsRefusedWithoutWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child runs this test from its start, with a folder of its own,
  // and removes it before it leaves.
  EXPECT_EXIT(
      {
        ::alarm(60);  // a wait for a writer would never end
        int status = 3;
        try {
          m::compose(content_with({fifo.string()}));
        } catch (const m::Failure& f) {
          const bool named = std::string(f.what()).find("is not a regular file") != std::string::npos;
          status = named && f.scode() == m::code::kAccessDenied ? 0 : 2;
        }
        fs::remove_all(dir.path());
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

// Gives the tokens of a script, then its last one again; a composer that
// keeps asking is stopped with another kind of error.
class ScriptedTokens : public m::TokenSource {
 public:
  explicit ScriptedTokens(std::vector<std::string> script) : script_(std::move(script)) {}
  std::string next() override {
    if (++calls > 100) throw std::logic_error("the composer keeps asking for tokens");
    return script_[std::min(static_cast<size_t>(calls), script_.size()) - 1];
  }
  int calls = 0;

 private:
  std::vector<std::string> script_;
};

TEST(ComposerTokens, ATokenTheTextHoldsIsReplacedAFewTimesThenTheComposingFails) {
  TempDir dir;
  const std::string bytes = random_bytes(500, 3);
  m::MessageContent c = content_with({dir.file("a.bin", bytes).string()});
  c.textBody = "Texto con VXtaken0x dentro";

  ScriptedTokens once({"VXtaken", "VXfree"});
  auto source = m::compose(c, once);
  EXPECT_EQ(once.calls, 2);
  const std::string message = read_all(*source);
  EXPECT_NE(message.find("Texto con VXtaken0x dentro"), std::string::npos);
  EXPECT_EQ(attachments_in(message), std::vector<std::string>{bytes});

  ScriptedTokens always({"VXtaken"});
  try {
    m::compose(c, always);
    FAIL() << "composed with a token the text holds";
  } catch (const m::Failure& f) {
    EXPECT_EQ(f.scode(), m::code::kSendFailed);
    EXPECT_NE(std::string(f.what()).find("nothing was sent"), std::string::npos) << f.what();
  }
  EXPECT_GE(always.calls, 2);
  EXPECT_LE(always.calls, 10);
}

}  // namespace
