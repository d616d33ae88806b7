// DOS file handles of int 21h: create (3Ch, 5Bh), open with access and sharing
// modes (3Dh), close, read, write, seek (3Eh-42h), attributes (43h) and region
// locks (5Ch), over host descriptors. Called only from dos.cpp's dispatch table. Handles 5.. map to host
// fds opened close-on-exec, so a child started by 4Bh never inherits one; the
// standard handles 0-4 are served by dos.cpp. Reading or writing file bytes is
// work of the idle rule. Nothing here blocks except the host file I/O itself:
// only regular files are files here, so a FIFO, socket or device named in place
// of one (which could block a read or a write for ever) is "file not found",
// refused before it is opened where a stat can tell, and checked again on the
// descriptor opened without blocking. The host's reason behind the last failure
// is kept for the sysop's diagnostics, since a DOS error code loses it. An open
// that writes or creates follows only symbolic links nobody else could have
// planted (host::open_for_writing), in a mapped drive as anywhere.
//
// Sharing modes between processes (and between two opens in one process) use
// Linux open-file-description locks (F_OFD_SETLK / F_OFD_GETLK), which belong to
// one open() and so tell two opens of one process apart. Four marker bytes far
// beyond any real file data stand for READ_ACCESS, WRITE_ACCESS, DENY_READ and
// DENY_WRITE. An open first takes shared locks (F_RDLCK) on the markers of what it
// does (its access) and what it denies, and only then asks (F_OFD_GETLK for an
// F_WRLCK, which only another open's lock can block) whether another open holds
// the opposing marker: my read against their deny-read, my write against their
// deny-write, my deny-read against their read, my deny-write against their
// write. On a conflict it closes (dropping its locks) and fails with a sharing
// violation. Because each side announces itself before it looks, two racing
// opens may both fail but never both succeed. F_RDLCK needs a readable fd, so a
// write-only DOS open still opens the host file read/write when permitted; only a
// file we may not read at all is opened write-only and then takes part in no
// sharing check. The markers never touch file data and the locks vanish with the
// descriptor, also when a process dies.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "pc/dos.h"
#include "pc/dos_file.h"
#include "pc/host/write_open.h"
#include "pc/idle.h"

namespace pc {
namespace {

constexpr off_t SHARE_MARK_BASE = 0x7FFF000000000000LL;
enum share_mark : int { MARK_READ = 0, MARK_WRITE = 1, MARK_DENY_READ = 2, MARK_DENY_WRITE = 3 };

struct dos_file {
  int fd;          // -1: free
  uint8_t access;  // DOS_READ, DOS_WRITE or DOS_READWRITE
};

struct file_table {
  dos_file files[DOS_MAX_FILES];
  int last_error;  // errno, or a dos_reason, of the last failed service; 0 none
};
file_table ft = [] {
  file_table t{};
  for (auto& f : t.files) f.fd = -1;
  return t;
}();

enum class create_kind { none, truncate, fresh };

// Keeps the host's reason and gives the DOS error for it.
uint16_t failed(uint16_t err, int reason) {
  ft.last_error = reason;
  return err;
}

uint16_t errno_to_dos(int e) {
  switch (e) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOSERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOSERR_TOO_MANY_FILES;
    case ENOMEM: return DOSERR_NO_MEMORY;
    case EEXIST: return DOSERR_FILE_EXISTS;
    case EBADF: return DOSERR_INVALID_HANDLE;
    default: return DOSERR_ACCESS_DENIED;  // EACCES, EPERM, EISDIR, EROFS, ENOSPC, ...
  }
}

uint16_t host_failure(int e) { return failed(errno_to_dos(e), e); }

bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }

// A directory is refused as DOS refuses one (access denied); anything else that
// is not a regular file is no file at all.
uint16_t refuse_not_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return failed(DOSERR_ACCESS_DENIED, EISDIR);
  return failed(DOSERR_FILE_NOT_FOUND, DOS_REASON_NOT_REGULAR);
}

dos_file* file_at(uint16_t handle) {
  if (handle < DOS_FIRST_FILE_HANDLE || handle >= DOS_FIRST_FILE_HANDLE + DOS_MAX_FILES) return nullptr;
  dos_file* f = &ft.files[handle - DOS_FIRST_FILE_HANDLE];
  return f->fd >= 0 ? f : nullptr;
}

bool reads(uint8_t access) { return access == DOS_READ || access == DOS_READWRITE; }
bool writes(uint8_t access) { return access == DOS_WRITE || access == DOS_READWRITE; }

flock mark_lock(short type, int mark) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = SHARE_MARK_BASE + mark;
  fl.l_len = 1;
  fl.l_pid = 0;  // required by the OFD commands
  return fl;
}

bool take_mark(int fd, int mark) {
  flock fl = mark_lock(F_RDLCK, mark);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when an open other than fd holds the marker.
bool mark_held_elsewhere(int fd, int mark) {
  flock fl = mark_lock(F_WRLCK, mark);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Announces this open's access and denials, then looks for a conflict.
uint16_t claim_sharing(int fd, uint8_t access, uint8_t share) {
  const bool deny_read = share == DOS_DENY_ALL || share == DOS_DENY_READ;
  const bool deny_write = share == DOS_DENY_ALL || share == DOS_DENY_WRITE;
  const bool marks[4] = {reads(access), writes(access), deny_read, deny_write};
  for (int m = 0; m < 4; ++m) {
    if (!marks[m]) continue;
    // A write-only fd cannot hold a read lock (EBADF), nor can a filesystem
    // without locks: such an open takes part in no sharing check.
    if (!take_mark(fd, m)) return 0;
  }
  constexpr int opposite[4] = {MARK_DENY_READ, MARK_DENY_WRITE, MARK_READ, MARK_WRITE};
  for (int m = 0; m < 4; ++m) {
    if (marks[m] && mark_held_elsewhere(fd, opposite[m])) return DOSERR_SHARING_VIOLATION;
  }
  return 0;
}

// An open that writes follows only links nobody else could have planted (see
// pc/host/write_open.h); a refused one keeps its own reason.
int open_retrying(const char* path, int flags, bool& link_refused) {
  link_refused = false;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT);
  int fd;
  do {
    fd = writing ? host::open_for_writing(path, flags, 0666, &link_refused) : open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

uint16_t open_file(const char* dos_path, uint8_t access, uint8_t share, bool append, create_kind create,
                   uint16_t& handle) {
  int slot = -1;
  for (int i = 0; i < DOS_MAX_FILES && slot < 0; ++i) {
    if (ft.files[i].fd < 0) slot = i;
  }
  if (slot < 0) return failed(DOSERR_TOO_MANY_FILES, EMFILE);

  char path[PATH_MAX];
  if (const uint16_t err = dos_resolve(dos_path, path, sizeof path, create == create_kind::none)) return err;

  // Opening a device can act on it (a tty raises DTR): look before opening.
  struct stat st;
  if (stat(path, &st) == 0 && !is_regular(st)) return refuse_not_regular(st);

  // Non-blocking while opening, so a FIFO put there since cannot hang us either.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : 0);
  if (create == create_kind::truncate) flags |= O_CREAT;  // truncated after the sharing check
  if (create == create_kind::fresh) flags |= O_CREAT | O_EXCL;
  bool link_refused = false;
  int fd = open_retrying(path, flags | (access == DOS_READ ? O_RDONLY : O_RDWR), link_refused);
  if (fd < 0 && access == DOS_WRITE && errno == EACCES) fd = open_retrying(path, flags | O_WRONLY, link_refused);
  if (fd < 0) return link_refused ? failed(DOSERR_ACCESS_DENIED, DOS_REASON_UNSAFE_LINK) : host_failure(errno);

  const bool have_stat = fstat(fd, &st) == 0;
  if (!have_stat || !is_regular(st)) {
    const uint16_t err = have_stat ? refuse_not_regular(st) : host_failure(errno);
    close(fd);
    return err;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (const uint16_t err = claim_sharing(fd, access, share)) {
    close(fd);
    return failed(err, EBUSY);
  }
  if (create == create_kind::truncate && ftruncate(fd, 0) != 0) {
    const int e = errno;
    close(fd);
    return host_failure(e);
  }
  ft.files[slot] = dos_file{fd, access};
  handle = static_cast<uint16_t>(DOS_FIRST_FILE_HANDLE + slot);
  return 0;
}

void finish_open(regs& r, uint16_t err, uint16_t handle) {
  if (err) return dos_fail(r, err);
  r.ax = handle;
  dos_ok(r);
}

}  // namespace

void dos_set_last_error(int reason) { ft.last_error = reason; }

bool dos_last_error_is_unsafe_link() { return ft.last_error == DOS_REASON_UNSAFE_LINK; }

const char* dos_last_error_text() {
  switch (ft.last_error) {
    case 0: return "no error";
    case DOS_REASON_NOT_REGULAR: return "not a regular file";
    case DOS_REASON_DRIVE_UNMAPPED: return "its drive is not mapped by a TOLVANE_DRIVE_ variable";
    case DOS_REASON_UNSAFE_LINK: return host::WRITE_OPEN_LINK_REFUSED;
    default: return std::strerror(ft.last_error);
  }
}

void dos_files_reset() {
  for (auto& f : ft.files) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
  }
}

void dos_fn_create(regs& r) {
  uint16_t h = 0;
  const uint16_t err =
      open_file(static_cast<const char*>(r.ptr), DOS_READWRITE, DOS_SHARE_COMPAT, false, create_kind::truncate, h);
  finish_open(r, err, h);
}

void dos_fn_create_new(regs& r) {
  uint16_t h = 0;
  const uint16_t err =
      open_file(static_cast<const char*>(r.ptr), DOS_READWRITE, DOS_SHARE_COMPAT, false, create_kind::fresh, h);
  finish_open(r, err, h);
}

void dos_fn_open(regs& r) {
  const uint8_t access = r.al & 0x07;
  const uint8_t share = r.al & 0x70;
  if (access > DOS_READWRITE || share > DOS_DENY_NONE) return dos_fail(r, DOSERR_INVALID_ACCESS);
  uint16_t h = 0;
  const uint16_t err =
      open_file(static_cast<const char*>(r.ptr), access, share, (r.al & DOS_APPEND) != 0, create_kind::none, h);
  finish_open(r, err, h);
}

void dos_fn_close(regs& r) {
  if (r.bx < DOS_FIRST_FILE_HANDLE) return dos_ok(r);  // the standard handles stay
  dos_file* f = file_at(r.bx);
  if (!f) return dos_fail(r, DOSERR_INVALID_HANDLE);
  close(f->fd);  // the fd is gone even when close reports an error
  f->fd = -1;
  dos_ok(r);
}

void dos_fn_read(regs& r) {
  if (r.bx < DOS_FIRST_FILE_HANDLE) {  // no console input through handles: end of file
    r.ax = 0;
    return dos_ok(r);
  }
  dos_file* f = file_at(r.bx);
  if (!f) return dos_fail(r, DOSERR_INVALID_HANDLE);
  if (!reads(f->access) || (!r.ptr && r.cx)) return dos_fail(r, DOSERR_ACCESS_DENIED);
  ssize_t n;
  do {
    n = read(f->fd, r.ptr, r.cx);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return dos_fail(r, host_failure(errno));
  if (n > 0) machine_work();
  r.ax = static_cast<uint16_t>(n);
  dos_ok(r);
}

void dos_fn_write_file(regs& r) {
  dos_file* f = file_at(r.bx);
  if (!f) return dos_fail(r, DOSERR_INVALID_HANDLE);
  if (!writes(f->access) || (!r.ptr && r.cx)) return dos_fail(r, DOSERR_ACCESS_DENIED);
  if (r.cx == 0) {  // DOS: a write of 0 bytes truncates the file at the position
    const off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) return dos_fail(r, host_failure(errno));
    r.ax = 0;
    return dos_ok(r);
  }
  const auto* p = static_cast<const uint8_t*>(r.ptr);
  size_t done = 0;
  while (done < r.cx) {
    const ssize_t n = write(f->fd, p + done, r.cx - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      if (done) {  // a short write, as DOS reports a full disk
        ft.last_error = e;
        break;
      }
      return dos_fail(r, host_failure(e));
    }
    done += static_cast<size_t>(n);
  }
  machine_work();
  r.ax = static_cast<uint16_t>(done);
  dos_ok(r);
}

void dos_fn_seek(regs& r) {
  if (r.al > DOS_SEEK_END) return dos_fail(r, DOSERR_INVALID_FUNCTION);
  if (r.bx < DOS_FIRST_FILE_HANDLE) {  // a device has no position
    r.ax = r.dx = 0;
    return dos_ok(r);
  }
  dos_file* f = file_at(r.bx);
  if (!f) return dos_fail(r, DOSERR_INVALID_HANDLE);
  const auto offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
  constexpr int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // CX:DX is unsigned from the start, signed from the position or the end.
  const off_t off = r.al == DOS_SEEK_SET ? static_cast<off_t>(static_cast<uint32_t>(offset)) : offset;
  const off_t pos = lseek(f->fd, off, whence[r.al]);
  if (pos < 0) return dos_fail(r, DOSERR_INVALID_FUNCTION);
  if (pos > static_cast<off_t>(UINT32_MAX)) return dos_fail(r, DOSERR_ACCESS_DENIED);
  r.ax = static_cast<uint16_t>(pos & 0xFFFF);
  r.dx = static_cast<uint16_t>((pos >> 16) & 0xFFFF);
  dos_ok(r);
}

// 5Ch: AL 0 lock, 1 unlock; BX handle; CX:DX offset; SI:DI length. An exclusive
// open-file-description lock, so two opens in one process exclude each other too.
void dos_fn_lock(regs& r) {
  if (r.al > 1) return dos_fail(r, DOSERR_INVALID_FUNCTION);
  dos_file* f = file_at(r.bx);
  if (!f) return dos_fail(r, DOSERR_INVALID_HANDLE);
  flock fl{};
  fl.l_type = r.al == 0 ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
  fl.l_len = static_cast<off_t>((static_cast<uint32_t>(r.si) << 16) | r.di);
  if (fl.l_len == 0) return dos_fail(r, DOSERR_INVALID_FUNCTION);  // 0 would mean "to the end"
  if (fcntl(f->fd, F_OFD_SETLK, &fl) != 0) {
    const int e = errno;
    return dos_fail(r, e == EAGAIN || e == EACCES ? failed(DOSERR_LOCK_VIOLATION, e) : host_failure(e));
  }
  dos_ok(r);
}

void dos_fn_attributes(regs& r) {
  if (r.al != 0) return dos_fail(r, DOSERR_INVALID_FUNCTION);  // setting them is not supported
  char path[PATH_MAX];
  if (const uint16_t err = dos_resolve(static_cast<const char*>(r.ptr), path, sizeof path, true)) return dos_fail(r, err);
  struct stat st;
  if (stat(path, &st) != 0) return dos_fail(r, host_failure(errno));
  if (!is_regular(st) && !S_ISDIR(st.st_mode)) return dos_fail(r, refuse_not_regular(st));
  uint16_t attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;  // directory, or archive
  if (!(st.st_mode & 0222)) attr |= 0x01;                // read-only
  r.cx = attr;
  dos_ok(r);
}

}  // namespace pc
