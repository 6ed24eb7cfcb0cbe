#include "api/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/unique_fd.h"
#include "fileutils/protected_files.h"

namespace vantry::api {

namespace {

constexpr std::string_view kStoredExtensions[] = {
    ".7z",  ".avi", ".bz2",  ".cab", ".gif", ".gz",  ".jar",  ".jpeg",
    ".jpg", ".lz",  ".lzma", ".mov", ".mp3", ".mp4", ".mpeg", ".mpg",
    ".png", ".rar", ".tbz2", ".tgz", ".txz", ".xz",  ".zip",  ".zipx",
};

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<struct archive_entry, EntryDeleter>;

bool isUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
    } else if (c >= 0x80) {
      return false;
    }
    if (i + n >= s.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

Status archiveError(struct archive* a, std::string_view what) {
  const char* msg = archive_error_string(a);
  return Status::Error(std::string(what) + ": " + (msg != nullptr ? msg : "archive failure"));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  if (path.size() == 1) return std::string(path);  // the root itself
  return std::string(path.substr(slash + 1));
}

// Appends rel to the virtual path base, with a slash between unless base ends in one.
void appendVirtual(std::string& base, std::string_view rel) {
  if (base.empty() || base.back() != '/') base.push_back('/');
  base.append(rel);
}

class Writer {
 public:
  Writer(struct archive* a, ArchiveFormat format, const ArchiveFilter& filter)
      : a_(a), format_(format), filter_(filter) {}

  Status AddSource(const ArchiveSource& source) {
    struct stat st;
    if (source.real_path.find('\0') != std::string::npos) {
      return Status::FromErrno(ENOENT, "stat", source.real_path);
    }
    // The source itself is judged with links followed; entries met below it are not.
    if (::stat(source.real_path.c_str(), &st) != 0) {
      return Status::FromErrno(errno, "stat", source.real_path);
    }
    if (ProtectedFiles::Process().Holds(st)) return ProtectedFileError("stat", source.real_path);
    if (!allowed(source.virtual_path)) return {};
    const std::string name = baseName(source.real_path);
    if (!S_ISDIR(st.st_mode)) return writeEntry(name, source.real_path, st);
    return addDir(name, source.real_path, source.virtual_path, st);
  }

 private:
  // A directory of the walk: its names, the next one to write, and where its own paths end in
  // the walk's texts.
  struct DirLevel {
    std::vector<std::string> names;
    size_t next = 0;
    size_t name_len = 0, real_len = 0, virtual_len = 0;
  };

  bool allowed(const std::string& virtual_path) const { return !filter_ || filter_(virtual_path); }

  // Writes a directory and the tree below it, depth first with one level of state per directory
  // on the way down, not a recursion. Paths longer than the system takes fail as any unreadable
  // entry does.
  Status addDir(std::string name, std::string real_path, std::string virtual_path,
                const struct stat& st) {
    std::vector<DirLevel> levels;
    if (Status s = enterDir(name, real_path, virtual_path, st, levels); !s.ok()) return s;
    while (!levels.empty()) {
      DirLevel& level = levels.back();
      if (level.next == level.names.size()) {
        levels.pop_back();
        continue;
      }
      const std::string& child = level.names[level.next++];
      name.resize(level.name_len);
      real_path.resize(level.real_len);
      virtual_path.resize(level.virtual_len);
      real_path.append("/").append(child);
      appendVirtual(virtual_path, child);
      if (!allowed(virtual_path)) continue;
      struct stat cst;
      if (::lstat(real_path.c_str(), &cst) != 0) {
        return Status::FromErrno(errno, "lstat", real_path);
      }
      if (ProtectedFiles::Process().HoldsEntry(AT_FDCWD, real_path.c_str(), cst)) continue;
      name.append("/").append(child);
      Status s = S_ISDIR(cst.st_mode) ? enterDir(name, real_path, virtual_path, cst, levels)
                                      : writeEntry(name, real_path, cst);
      if (!s.ok()) return s;
    }
    return {};
  }

  // Writes the entry of a directory and reads its names into a new level of the walk.
  Status enterDir(const std::string& name, const std::string& real_path,
                  const std::string& virtual_path, const struct stat& st,
                  std::vector<DirLevel>& levels) {
    if (Status s = writeEntry(name + "/", real_path, st); !s.ok()) return s;
    Result<std::vector<std::string>> names = readNames(real_path);
    if (!names.ok()) return names.status();
    levels.push_back({std::move(*names), 0, name.size(), real_path.size(), virtual_path.size()});
    return {};
  }

  static Result<std::vector<std::string>> readNames(const std::string& dir_path) {
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return Status::FromErrno(errno, "open", dir_path);
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* d = ::readdir(dir)) {
      std::string_view n = d->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return Status::FromErrno(err, "readdir", dir_path);
    std::sort(names.begin(), names.end());  // char_traits<char> compares as unsigned bytes
    return names;
  }

  Status writeEntry(const std::string& name, const std::string& real_path, const struct stat& st) {
    EntryPtr entry(archive_entry_new());
    // ZIP names that are UTF-8 go in as such, so the entry carries the UTF-8 flag whatever the
    // process locale; tar takes the bytes as they are (a pax record holds names beyond ASCII, see
    // Utf8ThreadLocale).
    if (format_ == ArchiveFormat::kZip && isUTF8(name)) {
      archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    } else {
      archive_entry_set_pathname(entry.get(), name.c_str());
    }
    archive_entry_set_mode(entry.get(), st.st_mode);
    archive_entry_set_uid(entry.get(), st.st_uid);
    archive_entry_set_gid(entry.get(), st.st_gid);
    archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
    const bool regular = S_ISREG(st.st_mode);
    archive_entry_set_size(entry.get(), regular ? static_cast<int64_t>(st.st_size) : 0);
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(real_path.c_str(), target.data(), target.size());
      if (n < 0) return Status::FromErrno(errno, "readlink", real_path);
      target.resize(static_cast<size_t>(n));
      archive_entry_set_symlink(entry.get(), target.c_str());
    }
    if (format_ == ArchiveFormat::kZip) {
      const int r = (regular && !ZipStoresUncompressed(baseName(name)))
                        ? archive_write_zip_set_compression_deflate(a_)
                        : archive_write_zip_set_compression_store(a_);
      if (r != ARCHIVE_OK) return archiveError(a_, "zip compression");
    }
    const int r = archive_write_header(a_, entry.get());
    if (r == ARCHIVE_FAILED && !regular && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      // Sockets and the like: this format has no way to hold them, the archive goes on.
      return {};
    }
    if (r < ARCHIVE_WARN) return archiveError(a_, name);
    if (regular) {
      if (Status s = copyContent(real_path, static_cast<int64_t>(st.st_size)); !s.ok()) return s;
    }
    if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return archiveError(a_, name);
    return {};
  }

  // Copies as many bytes as the walk reported. A file that shrank meanwhile gives what could be
  // read; ZIP then gets zeros up to the size already announced in its headers.
  Status copyContent(const std::string& real_path, int64_t size) {
    UniqueFd fd(::open(real_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Status::FromErrno(errno, "open", real_path);
    std::vector<char>& buf = buf_;
    int64_t left = size;
    while (left > 0) {
      const size_t want =
          static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      const ssize_t n = ::read(fd.get(), buf.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::FromErrno(errno, "read", real_path);
      }
      if (n == 0) break;
      if (Status s = writeData(buf.data(), static_cast<size_t>(n)); !s.ok()) return s;
      left -= n;
    }
    if (left > 0 && format_ == ArchiveFormat::kZip) {
      std::fill(buf.begin(), buf.end(), '\0');
      while (left > 0) {
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        if (Status s = writeData(buf.data(), n); !s.ok()) return s;
        left -= static_cast<int64_t>(n);
      }
    }
    return {};
  }

  Status writeData(const char* data, size_t n) {
    while (n > 0) {
      const la_ssize_t w = archive_write_data(a_, data, n);
      if (w <= 0) return archiveError(a_, "write");
      data += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }

  struct archive* a_;
  ArchiveFormat format_;
  const ArchiveFilter& filter_;
  std::vector<char> buf_ = std::vector<char>(256 * 1024);
};

// libarchive converts tar names from the locale's character set to UTF-8 for their pax records.
// In the C locale, where the server runs, that fails for every name beyond ASCII, and the record
// is then marked "hdrcharset=BINARY", which GNU tar warns about on every such entry. Written in
// a UTF-8 locale (this thread only, for the one archive), only names that are no UTF-8 get the
// mark. A system without a UTF-8 locale still gets every name, marked binary.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) previous_ = ::uselocale(utf8);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
  ~Utf8ThreadLocale() {
    if (previous_ != locale_t{}) ::uselocale(previous_);
  }

 private:
  locale_t previous_{};
};

// The deflate state of every ZIP entry is a few hundred KiB, allocated and freed per entry. With
// glibc's default trim threshold each free hands that memory back to the system and the next
// entry faults it in again, which made ZIPs of many small files several times slower than zip(1).
void keepFreedMemory() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, 16 << 20); });
#endif
}

Status configure(struct archive* a, ArchiveFormat format) {
  auto check = [a](int r, std::string_view what) -> Status {
    if (r < ARCHIVE_WARN) return archiveError(a, what);
    return {};
  };
  if (format == ArchiveFormat::kZip) {
    if (Status s = check(archive_write_set_format_zip(a), "zip"); !s.ok()) return s;
    if (Status s =
            check(archive_write_set_format_option(a, "zip", "compression-level", "5"), "zip level");
        !s.ok()) {
      return s;
    }
    return check(archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8"), "zip names");
  }
  // pax "restricted": plain ustar headers, extended records only where a value does not fit.
  if (Status s = check(archive_write_set_format_pax_restricted(a), "tar"); !s.ok()) return s;
  switch (format) {
    case ArchiveFormat::kTarGz:
      if (Status s = check(archive_write_add_filter_gzip(a), "gzip"); !s.ok()) return s;
      if (Status s = check(archive_write_set_filter_option(a, "gzip", "compression-level", "6"),
                           "gzip level");
          !s.ok()) {
        return s;
      }
      // No time in the header: the same tree gives the same bytes.
      return check(archive_write_set_filter_option(a, "gzip", "timestamp", nullptr), "gzip time");
    case ArchiveFormat::kTarXz:
      // Level 6 is LZMA2 with lc 3, lp 0, pb 2 and an 8 MiB dictionary; the check is CRC-64.
      if (Status s = check(archive_write_add_filter_xz(a), "xz"); !s.ok()) return s;
      return check(archive_write_set_filter_option(a, "xz", "compression-level", "6"), "xz level");
    case ArchiveFormat::kTarBz2:
      if (Status s = check(archive_write_add_filter_bzip2(a), "bzip2"); !s.ok()) return s;
      return check(archive_write_set_filter_option(a, "bzip2", "compression-level", "6"),
                   "bzip2 level");
    default:
      return check(archive_write_add_filter_none(a), "tar");
  }
}

// libarchive marks its gzip header as written on Unix; ours names no system (255, "unknown"),
// so the bytes do not depend on the machine that made them. The header byte is outside the CRC.
Status markGzipUnknownOS(const std::string& out_path) {
  UniqueFd fd(::open(out_path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return Status::FromErrno(errno, "open", out_path);
  const unsigned char os = 255;
  if (::pwrite(fd.get(), &os, 1, 9) != 1) return Status::FromErrno(errno, "write", out_path);
  return {};
}

uint16_t getLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t getLE32(const unsigned char* p) {
  return static_cast<uint32_t>(getLE16(p)) | (static_cast<uint32_t>(getLE16(p + 2)) << 16);
}
uint64_t getLE64(const unsigned char* p) {
  return static_cast<uint64_t>(getLE32(p)) | (static_cast<uint64_t>(getLE32(p + 4)) << 32);
}
void putLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void putLE32(unsigned char* p, uint32_t v) {
  putLE16(p, static_cast<uint16_t>(v));
  putLE16(p + 2, static_cast<uint16_t>(v >> 16));
}

Status readAt(int fd, void* buf, size_t n, int64_t offset, const std::string& path) {
  auto* out = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? Status::FromErrno(errno, "read", path) : Status::Error("zip: short");
    out += r;
    n -= static_cast<size_t>(r);
    offset += r;
  }
  return {};
}

Status writeAt(int fd, const void* buf, size_t n, int64_t offset, const std::string& path) {
  if (::pwrite(fd, buf, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
    return Status::FromErrno(errno, "write", path);
  }
  return {};
}

// libarchive writes each entry's MS-DOS time in the local zone and leaves the MS-DOS attribute
// bits empty. Our ZIPs carry the time in UTC, the directory flag on directories and the
// read-only flag where the owner may not write, so this pass rewrites those header fields of
// the finished file (none of them is covered by a checksum). The times come from the entries'
// own extended-timestamp fields.
Status fixZipHeaders(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return Status::FromErrno(errno, "open", path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Status::FromErrno(errno, "stat", path);
  const int64_t size = st.st_size;
  const int64_t tail_len = std::min<int64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(static_cast<size_t>(tail_len));
  if (Status s = readAt(fd.get(), tail.data(), tail.size(), size - tail_len, path); !s.ok())
    return s;
  int64_t eocd = -1;
  for (int64_t i = tail_len - 22; i >= 0; --i) {
    if (getLE32(&tail[static_cast<size_t>(i)]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return Status::Error("zip: no end of central directory");
  const unsigned char* e = &tail[static_cast<size_t>(eocd)];
  uint64_t entries = getLE16(e + 10);
  uint64_t cd_size = getLE32(e + 12);
  uint64_t cd_offset = getLE32(e + 16);
  if (entries == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    const int64_t locator = size - tail_len + eocd - 20;
    unsigned char loc[20];
    if (locator < 0) return Status::Error("zip: no zip64 locator");
    if (Status s = readAt(fd.get(), loc, sizeof loc, locator, path); !s.ok()) return s;
    if (getLE32(loc) != 0x07064b50) return Status::Error("zip: bad zip64 locator");
    unsigned char rec[56];
    if (Status s = readAt(fd.get(), rec, sizeof rec, static_cast<int64_t>(getLE64(loc + 8)), path);
        !s.ok()) {
      return s;
    }
    if (getLE32(rec) != 0x06064b50) return Status::Error("zip: bad zip64 end record");
    entries = getLE64(rec + 32);
    cd_size = getLE64(rec + 40);
    cd_offset = getLE64(rec + 48);
  }
  if (cd_offset + cd_size > static_cast<uint64_t>(size)) return Status::Error("zip: bad directory");
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (Status s = readAt(fd.get(), cd.data(), cd.size(), static_cast<int64_t>(cd_offset), path);
      !s.ok()) {
    return s;
  }
  size_t at = 0;
  for (uint64_t n = 0; n < entries; ++n) {
    if (at + 46 > cd.size() || getLE32(&cd[at]) != 0x02014b50) {
      return Status::Error("zip: bad central header");
    }
    unsigned char* h = &cd[at];
    const size_t name_len = getLE16(h + 28);
    const size_t extra_len = getLE16(h + 30);
    const size_t comment_len = getLE16(h + 32);
    if (at + 46 + name_len + extra_len + comment_len > cd.size()) {
      return Status::Error("zip: bad central header");
    }
    const uint32_t mode = getLE32(h + 38) >> 16;
    uint32_t attrs = getLE32(h + 38);
    if (S_ISDIR(mode)) attrs |= 0x10;
    if ((mode & S_IWUSR) == 0) attrs |= 0x01;
    putLE32(h + 38, attrs);

    uint64_t local_offset = getLE32(h + 42);
    std::optional<int64_t> mtime;
    const unsigned char* x = h + 46 + name_len;
    const unsigned char* x_end = x + extra_len;
    while (x + 4 <= x_end) {
      const uint16_t id = getLE16(x);
      const uint16_t len = getLE16(x + 2);
      const unsigned char* d = x + 4;
      if (d + len > x_end) break;
      if (id == 0x0001) {
        const unsigned char* f = d;
        if (getLE32(h + 24) == 0xffffffff) f += 8;
        if (getLE32(h + 20) == 0xffffffff) f += 8;
        if (getLE32(h + 42) == 0xffffffff && f + 8 <= d + len) local_offset = getLE64(f);
      } else if (id == 0x5455 && len >= 5 && (d[0] & 1)) {
        mtime = static_cast<int32_t>(getLE32(d + 1));
      }
      x = d + len;
    }
    if (mtime) {
      const time_t t = static_cast<time_t>(*mtime);
      struct tm tm;
      gmtime_r(&t, &tm);
      uint16_t dos_time = 0;
      uint16_t dos_date = (0 << 9) | (1 << 5) | 1;  // the format's first day, 1980-01-01
      if (tm.tm_year >= 80) {
        dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        dos_date =
            static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
      }
      putLE16(h + 12, dos_time);
      putLE16(h + 14, dos_date);
      unsigned char local[4];
      putLE16(local, dos_time);
      putLE16(local + 2, dos_date);
      unsigned char sig[4];
      if (Status s = readAt(fd.get(), sig, 4, static_cast<int64_t>(local_offset), path); !s.ok()) {
        return s;
      }
      if (getLE32(sig) != 0x04034b50) return Status::Error("zip: bad local header");
      if (Status s = writeAt(fd.get(), local, 4, static_cast<int64_t>(local_offset) + 10, path);
          !s.ok()) {
        return s;
      }
    }
    at += 46 + name_len + extra_len + comment_len;
  }
  return writeAt(fd.get(), cd.data(), cd.size(), static_cast<int64_t>(cd_offset), path);
}

}  // namespace

std::optional<ArchiveFormat> ArchiveFormatFromName(std::string_view name) {
  if (name.empty() || name == "true" || name == "zip") return ArchiveFormat::kZip;
  if (name == "tar") return ArchiveFormat::kTar;
  if (name == "targz") return ArchiveFormat::kTarGz;
  if (name == "tarxz") return ArchiveFormat::kTarXz;
  if (name == "tarbz2") return ArchiveFormat::kTarBz2;
  return std::nullopt;
}

std::string_view ArchiveExtension(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::kZip:
      return ".zip";
    case ArchiveFormat::kTar:
      return ".tar";
    case ArchiveFormat::kTarGz:
      return ".tar.gz";
    case ArchiveFormat::kTarXz:
      return ".tar.xz";
    case ArchiveFormat::kTarBz2:
      return ".tar.bz2";
  }
  return "";
}

bool ZipStoresUncompressed(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(std::begin(kStoredExtensions), std::end(kStoredExtensions), ext) !=
         std::end(kStoredExtensions);
}

Status WriteArchive(ArchiveFormat format, const std::vector<ArchiveSource>& sources,
                    const ArchiveFilter& filter, const std::string& out_path) {
  keepFreedMemory();
  std::optional<Utf8ThreadLocale> utf8_names;
  if (format != ArchiveFormat::kZip) utf8_names.emplace();
  ArchivePtr a(archive_write_new());
  if (!a) return Status::Error("archive: out of memory");
  if (Status s = configure(a.get(), format); !s.ok()) return s;
  if (archive_write_open_filename(a.get(), out_path.c_str()) != ARCHIVE_OK) {
    return archiveError(a.get(), "create " + out_path);
  }
  Writer writer(a.get(), format, filter);
  for (const ArchiveSource& source : sources) {
    if (Status s = writer.AddSource(source); !s.ok()) return s;
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return archiveError(a.get(), "close");
  a.reset();
  if (format == ArchiveFormat::kTarGz) return markGzipUnknownOS(out_path);
  if (format == ArchiveFormat::kZip) {
    // The archive is complete and valid without the fix; a failure only costs exact attributes.
    if (Status s = fixZipHeaders(out_path); !s.ok()) Log("zip headers: " + s.message());
  }
  return {};
}

}  // namespace vantry::api
