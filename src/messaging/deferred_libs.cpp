// GIO, linked into the program, calls libmount (for the system's mount
// table) and libselinux (for the security context of a file). The program
// never asks GIO for either, yet as ordinary dependencies both, and libblkid
// and libpcre2 under them, would be loaded and relocated at every start.
// So the functions GIO calls are defined here instead: the first call loads
// the library, by its usual name from the usual places, and goes on to the
// library's own function. Should the library be missing, the call answers as
// the library does when what was asked for is not there.
//
// A GIO that calls a function not listed here fails to link, naming it: add
// it below, with the answer for a missing library.
#include "deferred_libs.h"

#include <libmount/libmount.h>
#include <selinux/selinux.h>

#include <cerrno>

namespace {

// Ready before any code runs: nothing here waits for the program's own
// initialisation.
constinit vx::messaging::DeferredLibrary libmount("libmount.so.1");
constinit vx::messaging::DeferredLibrary libselinux("libselinux.so.1");

using Fs = libmnt_fs;
using Iter = libmnt_iter;
using Table = libmnt_table;

}  // namespace

VX_DEFERRED(libmount, Table*, mnt_new_table, (void), (), return nullptr)
VX_DEFERRED(libmount, void, mnt_free_table, (Table* tb), (tb), return)
VX_DEFERRED(libmount, int, mnt_table_parse_fstab, (Table* tb, const char* file), (tb, file),
            return -ENOSYS)
VX_DEFERRED(libmount, int, mnt_table_parse_mtab, (Table* tb, const char* file), (tb, file),
            return -ENOSYS)
VX_DEFERRED(libmount, int, mnt_table_next_fs, (Table* tb, Iter* it, Fs** fs), (tb, it, fs),
            return 1)  // no more entries
VX_DEFERRED(libmount, Iter*, mnt_new_iter, (int direction), (direction), return nullptr)
VX_DEFERRED(libmount, void, mnt_free_iter, (Iter* it), (it), return)
VX_DEFERRED(libmount, const char*, mnt_fs_get_fstype, (Fs* fs), (fs), return nullptr)
VX_DEFERRED(libmount, const char*, mnt_fs_get_options, (Fs* fs), (fs), return nullptr)
VX_DEFERRED(libmount, const char*, mnt_fs_get_root, (Fs* fs), (fs), return nullptr)
VX_DEFERRED(libmount, const char*, mnt_fs_get_source, (Fs* fs), (fs), return nullptr)
VX_DEFERRED(libmount, const char*, mnt_fs_get_target, (Fs* fs), (fs), return nullptr)
VX_DEFERRED(libmount, char*, mnt_fs_strdup_options, (Fs* fs), (fs), return nullptr)
VX_DEFERRED(libmount, const libmnt_optmap*, mnt_get_builtin_optmap, (int id), (id),
            return nullptr)
VX_DEFERRED(libmount, const char*, mnt_get_fstab_path, (void), (), return "/etc/fstab")
VX_DEFERRED(libmount, int, mnt_has_regular_mtab, (const char** mtab, int* writable),
            (mtab, writable), return 0)
VX_DEFERRED(libmount, int, mnt_optstr_get_flags,
            (const char* optstr, unsigned long* flags, const libmnt_optmap* map),
            (optstr, flags, map), return -ENOSYS)

VX_DEFERRED(libselinux, int, is_selinux_enabled, (void), (), return 0)
VX_DEFERRED(libselinux, int, getfilecon_raw, (const char* path, char** con), (path, con),
            errno = ENOTSUP; return -1)
VX_DEFERRED(libselinux, int, lgetfilecon_raw, (const char* path, char** con), (path, con),
            errno = ENOTSUP; return -1)
VX_DEFERRED(libselinux, int, fgetfilecon_raw, (int fd, char** con), (fd, con),
            errno = ENOTSUP; return -1)
VX_DEFERRED(libselinux, int, setfilecon_raw, (const char* path, const char* con), (path, con),
            errno = ENOTSUP; return -1)
VX_DEFERRED(libselinux, void, freecon, (char* con), (con), return)
