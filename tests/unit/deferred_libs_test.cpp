// The functions of system libraries that GIO and libxml2 call are the
// program's own, and load the library at their first call: each must reach
// the library's own function, and answer without it when it is missing.
#include <gtest/gtest.h>
#include <libmount/libmount.h>
#include <lzma.h>
#include <selinux/selinux.h>
#include <stdlib.h>
#include <unicode/ucnv.h>

#include <cmath>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "messaging/deferred_libs.h"

extern "C" int vx_test_not_in_any_library(int x);

namespace {

vx::messaging::DeferredLibrary absent("libvx-no-such-library.so.0");

}  // namespace

VX_DEFERRED(absent, int, vx_test_not_in_any_library, (int x), (x), return -x)

namespace {

TEST(DeferredLibs, ReachTheLibrarysOwnFunctions) {
  // Only libmount itself reads this variable.
  setenv("LIBMOUNT_FSTAB", "/vx/test/fstab", 1);
  EXPECT_STREQ(mnt_get_fstab_path(), "/vx/test/fstab");
  unsetenv("LIBMOUNT_FSTAB");

  // The mount table, as libmount reads it, holds the root.
  libmnt_table* table = mnt_new_table();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(mnt_table_parse_mtab(table, nullptr), 0);
  libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
  std::vector<std::string> targets;
  for (libmnt_fs* fs; mnt_table_next_fs(table, it, &fs) == 0;)
    targets.push_back(mnt_fs_get_target(fs));
  mnt_free_iter(it);
  mnt_free_table(table);
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/"), targets.end());

  // libselinux looks at the file: there is none.
  char* context = nullptr;
  errno = 0;
  EXPECT_EQ(getfilecon_raw("/vx/no/such/file", &context), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(DeferredLibs, ReachIcuLzmaAndLibm) {
  // ICU under its versioned names: a converter it has, used once.
  UErrorCode err = U_ZERO_ERROR;
  UConverter* latin1 = ucnv_open("ISO-8859-1", &err);
  ASSERT_TRUE(U_SUCCESS(err)) << err;
  UConverter* utf8 = ucnv_open("UTF-8", &err);
  ASSERT_TRUE(U_SUCCESS(err)) << err;
  const char in[] = "Se\xF1or";
  const char* src = in;
  char out[16];
  char* dst = out;
  ucnv_convertEx(utf8, latin1, &dst, out + sizeof out, &src, in + sizeof in - 1, nullptr, nullptr, nullptr,
                 nullptr, true, true, &err);
  EXPECT_TRUE(U_SUCCESS(err)) << err;
  EXPECT_EQ(std::string(out, dst), "Se\xC3\xB1or");
  ucnv_close(utf8);
  ucnv_close(latin1);

  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_auto_decoder(&strm, UINT64_MAX, 0), LZMA_OK);
  lzma_end(&strm);

  volatile double two = 2, ten = 10, x = -2.5;  // computed at run time, not by the compiler
  EXPECT_EQ(pow(two, ten), 1024.0);
  EXPECT_EQ(floor(x), -3.0);
  EXPECT_EQ(fmod(ten, 4.0), 2.0);
  EXPECT_EQ(log10(ten * ten), 2.0);
}

TEST(DeferredLibs, AMissingLibraryGetsTheAnswerForIt) {
  EXPECT_EQ(vx_test_not_in_any_library(7), -7);
  EXPECT_EQ(vx_test_not_in_any_library(8), -8);  // asked again, still missing
}

}  // namespace
