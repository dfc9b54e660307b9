// File and folder helpers over POSIX calls.
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

// Guards BaseOverride. Both are allocated once and never freed.
std::mutex& BaseMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::string& BaseOverride() {
  static std::string* s = new std::string;
  return *s;
}

// Repeats after short writes and EINTR; any other write error gives false, and n of 0 gives true.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Temporary files of an atomic rewrite: "." + name + ".tmp-" + six characters of mkstemp.
constexpr char kTempMark[] = ".tmp-";
// Matches the six X characters that mkostemp replaces in the template.
constexpr size_t kTempRandom = 6;

// base empty: a temporary file of any name.
bool IsTempOf(const char* entry, const std::string& base) {
  // The entry must be "." + base + ".tmp-" + six alphanumerics. For base "a.ini",
  // ".a.ini.tmp-Ab12Cd" has n 17, head 11 = 1+5+5, and matches. With an empty base, head must be
  // at least 7, so some name stands between the dot and the mark.
  const size_t n = std::strlen(entry);
  const size_t mark = sizeof kTempMark - 1;
  if (n < 1 + base.size() + mark + kTempRandom || entry[0] != '.') return false;
  const size_t head = n - kTempRandom;
  if (base.empty() ? head < 2 + mark : head != 1 + base.size() + mark) return false;
  if (std::memcmp(entry + 1, base.data(), base.size()) != 0) return false;
  if (std::memcmp(entry + head - mark, kTempMark, mark) != 0) return false;
  for (size_t i = head; i < n; ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

// Removes what earlier rewrites of base (any file when empty) left behind when they were killed. A
// writer holds a lock on its temporary file for as long as it works on it, so only abandoned ones
// can be locked here.
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (!IsTempOf(e->d_name, base)) continue;
    const std::string name = dir + "/" + e->d_name;
    // O_NOFOLLOW and O_NONBLOCK keep a link or a FIFO from being followed or blocking the scan.
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    // The non-blocking exclusive lock succeeds only when no writer holds the file. The lstat
    // comparison makes sure the name still points at the opened file before it is unlinked.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlink(name.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

// Creates and locks a fresh temporary file for base in dir; -1 on failure.
int CreateLockedTemp(const std::string& dir, const std::string& base, std::vector<char>* name) {
  // The six X become random characters in place, which is why name is a writable buffer refilled
  // on each attempt.
  const std::string tmpl = dir + "/." + base + kTempMark + std::string(kTempRandom, 'X');
  for (int attempt = 0; attempt < 4; ++attempt) {
    name->assign(tmpl.begin(), tmpl.end());
    name->push_back('\0');
    int fd = ::mkostemp(name->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Another writer's clean-up may have taken it between creation and the lock.
    struct stat st;
    // The blocking lock may be granted only after another cleaner has unlinked the file; a link
    // count of 0 shows this, and a fresh name is tried, up to four times.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

std::string NormalizeSeparators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Extra slashes at the seam collapse: ("a//", "/b") gives "a/b", and ("/", "/x") gives "/x". An
// empty side returns the other side unchanged.
std::string PathJoin(std::string_view a, std::string_view b) {
  std::string left = NormalizeSeparators(a);
  std::string right = NormalizeSeparators(b);
  if (left.empty()) return right;
  if (right.empty()) return left;
  while (left.size() > 1 && left.back() == '/') left.pop_back();
  size_t skip = 0;
  while (skip < right.size() && right[skip] == '/') ++skip;
  if (left == "/") return left + right.substr(skip);
  return left + "/" + right.substr(skip);
}

// "a" gives "", "/a" gives "/", and "a/b/" gives "a/b".
std::string PathDirName(std::string_view path) {
  std::string p = NormalizeSeparators(path);
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string PathBaseName(std::string_view path) {
  std::string p = NormalizeSeparators(path);
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// An existing non-directory at the path is deleted and replaced by a directory. Returns 0 or -1,
// and a missing parent makes the mkdir fail.
int EnsureDirectory(const std::string& path) {
  std::string p = NormalizeSeparators(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    ::chmod(p.c_str(), kPrivateFileMode);  // the read-only mark must not keep the file
    if (::unlink(p.c_str()) != 0) return -1;
  }
  return ::mkdir(p.c_str(), kPrivateFolderMode) == 0 ? 0 : -1;
}

bool MakeDirectories(const std::string& path) {
  std::string p = NormalizeSeparators(path);
  if (p.empty()) return false;
  // Each prefix ending before a slash, and then the whole path, is created; starting at 1 skips a
  // bare leading "/". EEXIST is accepted, so the final check catches a prefix that is a file.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (::mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
    }
  }
  return IsDirectory(p);
}

bool MakePrivateDirectory(const std::string& path) {
  const std::string p = NormalizeSeparators(path);
  if (!MakeDirectories(p)) return false;
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Group and other bits are stripped only from a directory the effective user owns, and a failed
  // chmod still answers true.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(p.c_str(), st.st_mode & 0700);
  return true;
}

int OpenRegularFile(const std::string& path, int flags) {
  const std::string p = NormalizeSeparators(path);
  // Looked at before opening, so a device is not even opened; checked again on what was opened.
  struct stat st;
  // Anything that is not a regular file is refused with EISDIR for a directory and EINVAL
  // otherwise.
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // O_TRUNC is held back and applied with ftruncate only after the opened file proves regular, so
  // nothing else is ever truncated. O_NONBLOCK keeps a FIFO from blocking the open and is cleared
  // afterwards unless the caller asked for it.
  const bool truncate = (flags & O_TRUNC) != 0;
  const int fd = ::open(p.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return -1;
  int error = 0;
  if (::fstat(fd, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  else if (truncate && ::ftruncate(fd, 0) != 0) error = errno;
  // errno is saved before close, which could change it.
  if (error) {
    ::close(fd);
    errno = error;
    return -1;
  }
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  // Opening for writing also tightens an own file's permissions to the owner's bits.
  if (writes && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, st.st_mode & 0700);
  return fd;
}

std::FILE* OpenRegularStream(const std::string& path, const char* mode) {
  if (!mode) return nullptr;
  int flags = 0;
  // Only the first character picks the access. Later characters can be '+' for read-write or 'x'
  // for O_EXCL; others such as 'b' are ignored, and fdopen gets the original mode.
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    else if (*m == 'x') flags |= O_EXCL;
  }
  const int fd = OpenRegularFile(path, flags);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

// Stale temporaries of the same name are removed first. A locked temporary then gets its mode, the
// bytes and an fsync, and is renamed over the target. On any failure the temporary is unlinked,
// and the target is left untouched.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, FileAccess access) {
  std::string p = NormalizeSeparators(path);
  std::string dir = PathDirName(p);
  if (dir.empty()) dir = ".";
  const std::string base = PathBaseName(p);
  RemoveStaleTemps(dir, base);
  std::vector<char> name;
  int fd = CreateLockedTemp(dir, base, &name);
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced (new files are the user's alone); secrets are
  // never readable by others, not even while they sit in the temporary file.
  mode_t mode = kPrivateFileMode;
  if (access == FileAccess::Keep) {
    struct stat st;
    // Keep copies the whole mode of an existing target, including the setuid, setgid and sticky
    // bits. A missing target, or any other access, gets kPrivateFileMode.
    if (::stat(p.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  ::fchmod(fd, mode);  // where the file system refuses, mkstemp's 0600 stays
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  if (ok) ok = ::rename(name.data(), p.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  // Closing last keeps the lock held until after the rename. A failing close makes the result
  // false even when the rename succeeded.
  ok = (::close(fd) == 0) && ok;
  return ok;
}

void RemoveStaleTempFiles(const std::string& folder) {
  const std::string dir = NormalizeSeparators(folder);
  // An empty base matches temporaries of any file, and an empty folder means the current one.
  RemoveStaleTemps(dir.empty() ? "." : dir, std::string());
}

// Unlike WriteFileAtomic, this removes no stale temporaries. The caller owns the locked descriptor
// and the file named in *tempName.
int CreateRewriteTemp(const std::string& path, std::string* tempName) {
  const std::string p = NormalizeSeparators(path);
  std::string dir = PathDirName(p);
  if (dir.empty()) dir = ".";
  std::vector<char> name;
  const int fd = CreateLockedTemp(dir, PathBaseName(p), &name);
  if (fd >= 0 && tempName) tempName->assign(name.data());
  return fd;
}

bool ReadFile(const std::string& path, std::string* out, size_t maxBytes) {
  std::string p = NormalizeSeparators(path);
  // Opened without waiting: a FIFO or a device in a file's place must not hold the reader.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string data;
  // The reservation is capped at maxBytes, so a huge size reported by stat does not allocate
  // beyond the limit.
  if (st.st_size > 0) data.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), maxBytes));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Exactly maxBytes is accepted, and one byte more fails the whole read with nothing stored.
    // out may be null, which only tests that the file is readable.
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out) *out = std::move(data);
  return true;
}

// stat follows links, so a dangling link counts as absent.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(NormalizeSeparators(path).c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(NormalizeSeparators(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(NormalizeSeparators(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long FileSize(const std::string& path) {
  struct stat st;
  // Gives -1 for a missing path and for anything that is not a regular file.
  if (::stat(NormalizeSeparators(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool RemoveFile(const std::string& path) {
  std::string p = NormalizeSeparators(path);
  if (::unlink(p.c_str()) == 0) return true;
  // A file that is already missing counts as removed.
  return errno == ENOENT;
}

bool RemoveDirectory(const std::string& path) { return ::rmdir(NormalizeSeparators(path).c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(NormalizeSeparators(from).c_str(), NormalizeSeparators(to).c_str()) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(NormalizeSeparators(path).c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Sorted bytewise, which gives a fixed order for the case-insensitive search below; an
  // unreadable folder gives an empty list.
  std::sort(out.begin(), out.end());
  return out;
}

// The exact name wins; otherwise the first case-insensitive match in sorted order is used. With no
// match, the exact path is returned even though it does not exist.
std::string PathJoinNoCase(const std::string& folder, const std::string& name) {
  const std::string exact = PathJoin(folder, name);
  if (FileExists(exact)) return exact;
  for (const std::string& entry : ListDirectory(folder))
    if (::strcasecmp(entry.c_str(), name.c_str()) == 0) return PathJoin(folder, entry);
  return exact;
}

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so one byte is kept free for the terminator. A failure
  // gives ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string dir = PathDirName(buf);
  return dir.empty() ? "." : dir;
}

// The override set by SetBaseFolder comes first, then TESSALY_BASE_DIR when it is not empty, then
// the executable's folder; the lock covers only the override.
std::string BaseFolder() {
  {
    std::lock_guard<std::mutex> lk(BaseMutex());
    if (!BaseOverride().empty()) return BaseOverride();
  }
  if (const char* env = ::getenv("TESSALY_BASE_DIR")) {
    if (*env) return NormalizeSeparators(env);
  }
  return ExecutableDirectory();
}

void SetBaseFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(BaseMutex());
  // An empty folder clears the override.
  BaseOverride() = NormalizeSeparators(folder);
}

}  // namespace plat
