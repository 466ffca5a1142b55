// Libraries linked into the program call system libraries for work a send
// never asks of them: GIO calls libmount (the system's mount table) and
// libselinux (the security context of a file); libxml2 calls ICU (character
// sets it does not convert itself; HTML bodies are read as UTF-8), liblzma
// (compressed files) and libm (numbers in XPath expressions). As ordinary dependencies these, and what they
// load in turn (libblkid, libpcre2, ICU's data, libstdc++), would be loaded
// and relocated at every start. So the functions called are defined here
// instead: the first call loads the library, by its usual name from the
// usual places, and goes on to the library's own function. Should the
// library be missing, the call answers as the library does when what was
// asked for is not there.
//
// A library that calls a function not listed here fails to link, naming
// it: add it below, with the answer for a missing library.
#include "deferred_libs.h"

#include <libmount/libmount.h>
#include <lzma.h>
#include <selinux/selinux.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cerrno>
#include <cmath>

namespace {

// Ready before any code runs: nothing here waits for the program's own
// initialisation.
constinit vx::messaging::DeferredLibrary libmount("libmount.so.1");
constinit vx::messaging::DeferredLibrary libselinux("libselinux.so.1");
constinit vx::messaging::DeferredLibrary libicuuc("libicuuc.so." VX_STRING(U_ICU_VERSION_MAJOR_NUM));
constinit vx::messaging::DeferredLibrary liblzma("liblzma.so.5");
constinit vx::messaging::DeferredLibrary libm("libm.so.6");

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

// ICU's names carry its version (ucnv_open is ucnv_open_72): so do these.
VX_DEFERRED(libicuuc, UConverter*, ucnv_open, (const char* name, UErrorCode* err), (name, err),
            *err = U_FILE_ACCESS_ERROR; return nullptr)
VX_DEFERRED(libicuuc, void, ucnv_close, (UConverter* cnv), (cnv), return)
VX_DEFERRED(libicuuc, void, ucnv_convertEx,
            (UConverter* targetCnv, UConverter* sourceCnv, char** target,
             const char* targetLimit, const char** source, const char* sourceLimit,
             UChar* pivotStart, UChar** pivotSource, UChar** pivotTarget,
             const UChar* pivotLimit, UBool reset, UBool flush, UErrorCode* err),
            (targetCnv, sourceCnv, target, targetLimit, source, sourceLimit, pivotStart,
             pivotSource, pivotTarget, pivotLimit, reset, flush, err),
            *err = U_FILE_ACCESS_ERROR; return)
VX_DEFERRED(libicuuc, void, ucnv_setFromUCallBack,
            (UConverter* cnv, UConverterFromUCallback action, const void* context,
             UConverterFromUCallback* oldAction, const void** oldContext, UErrorCode* err),
            (cnv, action, context, oldAction, oldContext, err), *err = U_FILE_ACCESS_ERROR; return)
VX_DEFERRED(libicuuc, void, ucnv_setToUCallBack,
            (UConverter* cnv, UConverterToUCallback action, const void* context,
             UConverterToUCallback* oldAction, const void** oldContext, UErrorCode* err),
            (cnv, action, context, oldAction, oldContext, err), *err = U_FILE_ACCESS_ERROR; return)
// Callbacks handed to the two above: called only by ICU itself.
VX_DEFERRED(libicuuc, void, UCNV_FROM_U_CALLBACK_STOP,
            (const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
             int32_t length, UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err),
            (context, args, units, length, codePoint, reason, err), return)
VX_DEFERRED(libicuuc, void, UCNV_TO_U_CALLBACK_STOP,
            (const void* context, UConverterToUnicodeArgs* args, const char* units,
             int32_t length, UConverterCallbackReason reason, UErrorCode* err),
            (context, args, units, length, reason, err), return)

VX_DEFERRED(liblzma, lzma_ret, lzma_auto_decoder,
            (lzma_stream* strm, uint64_t memlimit, uint32_t flags), (strm, memlimit, flags),
            return LZMA_PROG_ERROR)
VX_DEFERRED(liblzma, lzma_ret, lzma_code, (lzma_stream* strm, lzma_action action),
            (strm, action), return LZMA_PROG_ERROR)
VX_DEFERRED(liblzma, void, lzma_end, (lzma_stream* strm), (strm), return)
VX_DEFERRED(liblzma, lzma_ret, lzma_properties_decode,
            (lzma_filter* filter, const lzma_allocator* allocator, const uint8_t* props,
             size_t size),
            (filter, allocator, props, size), return LZMA_PROG_ERROR)

VX_DEFERRED(libm, double, floor, (double x) noexcept, (x), return NAN)
VX_DEFERRED(libm, double, fmod, (double x, double y) noexcept, (x, y), return NAN)
VX_DEFERRED(libm, double, log10, (double x) noexcept, (x), return NAN)
VX_DEFERRED(libm, double, pow, (double x, double y) noexcept, (x, y), return NAN)
