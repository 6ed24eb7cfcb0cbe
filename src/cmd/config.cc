#include "cmd/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "base/strings.h"
#include "fileutils/fileutils.h"

namespace vantry::cmd {
namespace {

std::string workingDir() {
  std::string buf(4096, '\0');
  // Also taken when the path does not fit into the buffer: relative paths then resolve against the
  // root.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string envOrEmpty(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

// Appends to *out chunk by chunk, so after a failed read it may hold the first part of the file.
Status readWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno(errno, "open", path);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any data was read; the read is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Status::FromErrno(err, "read", path);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

ConfigValue ConfigValue::Text(std::string s) {
  ConfigValue v;
  v.kind = Kind::kString;
  v.text = std::move(s);
  return v;
}
ConfigValue ConfigValue::Bool(bool b) {
  ConfigValue v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}
ConfigValue ConfigValue::Int(int64_t i) {
  ConfigValue v;
  v.kind = Kind::kInt;
  v.integer = i;
  return v;
}
ConfigValue ConfigValue::Float(double d) {
  ConfigValue v;
  v.kind = Kind::kFloat;
  v.real = d;
  return v;
}
ConfigValue ConfigValue::List(std::vector<ConfigValue> l) {
  ConfigValue v;
  v.kind = Kind::kList;
  v.list = std::move(l);
  return v;
}

std::string ValueAsText(const ConfigValue& v) {
  switch (v.kind) {
    case ConfigValue::Kind::kString: return v.text;
    case ConfigValue::Kind::kBool: return v.boolean ? "true" : "false";
    case ConfigValue::Kind::kInt: return std::to_string(v.integer);
    // Fixed notation without a precision gives the fewest digits that read back as the same
    // number, with no exponent: 0.5 gives "0.5" and 1500000.0 gives "1500000". The buffer holds
    // even the longest results, which run to more than 300 characters.
    case ConfigValue::Kind::kFloat: {
      char buf[400];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v.real, std::chars_format::fixed);
      if (ec != std::errc()) return {};
      return std::string(buf, ptr);
    }
    case ConfigValue::Kind::kList:
    case ConfigValue::Kind::kMap:
      return {};
  }
  return {};
}

// Text that ParseOnOff rejects is off, as are floats, lists and maps. Integers are on when they
// are not zero, provided the caller lets numbers count.
bool ValueAsOnOff(const ConfigValue& v, bool numbers_count) {
  switch (v.kind) {
    case ConfigValue::Kind::kBool: return v.boolean;
    case ConfigValue::Kind::kString: {
      bool b = false;
      return ParseOnOff(v.text, &b) && b;
    }
    case ConfigValue::Kind::kInt: return numbers_count && v.integer != 0;
    default: return false;
  }
}

// Splits text at whitespace, so " a  b " gives "a" and "b". A list is converted element by
// element, and a list or map nested in it becomes an empty text. Other kinds give no elements.
std::vector<std::string> ValueAsList(const ConfigValue& v) {
  std::vector<std::string> out;
  if (v.kind == ConfigValue::Kind::kList) {
    for (const ConfigValue& e : v.list) out.push_back(ValueAsText(e));
    return out;
  }
  if (v.kind != ConfigValue::Kind::kString) return out;
  const std::string& s = v.text;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string LowerKey(std::string_view key) { return ToLower(key); }

std::string AbsClean(std::string_view path) {
  if (!path.empty() && path[0] == '/') return fileutils::CleanPath(path);
  return fileutils::CleanPath(workingDir() + "/" + std::string(path));
}

std::string ExpandSearchDir(std::string_view dir) {
  std::string d(dir);
  // With HOME set to "/srv/app", "$HOME/conf" becomes "/srv/app/conf"; the 5 is the length of
  // "$HOME".
  if (d.rfind("$HOME", 0) == 0) d = envOrEmpty("HOME") + d.substr(5);
  if (!d.empty() && d[0] == '$') {
    // Without a "/" after it, the whole rest names the variable.
    size_t slash = d.find('/');
    // In "$CONF/app" the slash is at 5, so the name is the 4 characters from position 1, "CONF".
    // An unset variable counts as empty, and a path that ends up empty resolves to the working
    // directory.
    std::string name = d.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    d = envOrEmpty(name) + (slash == std::string::npos ? "" : d.substr(slash));
  }
  return AbsClean(d);
}

void Config::SetDefault(std::string_view key, ConfigValue value) {
  defaults_[LowerKey(key)] = std::move(value);
}

void Config::BindFlag(std::string_view key, const Flag* flag) { flags_[LowerKey(key)] = flag; }

void Config::AddConfigPath(std::string_view dir) {
  std::string d = ExpandSearchDir(dir);
  // Compared after expansion, so two spellings of one directory are kept once, at the place of the
  // first.
  for (const std::string& have : dirs_) {
    if (have == d) return;
  }
  dirs_.push_back(std::move(d));
}

// "/etc/app.yaml" adds "/etc" and sets the name "app". The extension is dropped, since
// ReadInConfig tries the known ones itself. The directory goes behind those added before, which
// are therefore searched first.
void Config::ChooseFile(std::string_view config_flag) {
  std::string_view path = config_flag;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
  // In "/app.yaml" the slash is at 0, which leaves an empty directory part that stands for the
  // root.
  if (dir.empty()) dir = "/";
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The extension is everything from the last dot, so ".vantry.yaml" gives ".vantry".
  size_t dot = base.rfind('.');
  AddConfigPath(dir);
  name_ = std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

Status Config::ReadInConfig() {
  // Directories form the outer loop, so a file with a late extension in an early directory wins
  // over one with the first extension in a later directory.
  for (const std::string& dir : dirs_) {
    for (std::string_view ext : kConfigExtensions) {
      std::string path = dir == "/" ? "/" : dir + "/";
      path += name_ + "." + std::string(ext);
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
      // The first name that exists is the file; when it cannot be read, no other is tried.
      file_used_ = path;
      std::string text;
      if (!readWholeFile(path, &text).ok()) return {};
      ConfigFormat format = ConfigFormat::kJSON;
      FormatForExtension(ext, &format);
      Result<ConfigMap> parsed = ParseConfig(format, text);
      // Returns before file_ and file_format_ are set, so a file that fails to parse contributes
      // no values, though file_used_ already names it.
      if (!parsed.ok()) return parsed.status();
      file_ = std::move(parsed).value();
      file_format_ = format;
      return {};
    }
  }
  return {};
}

// Returns a pointer into one of the maps or to *scratch, which is filled for values taken from a
// flag. The caller must therefore keep scratch alive while it uses the result.
const ConfigValue* Config::find(std::string_view key, ConfigValue* scratch, bool* from_file) const {
  *from_file = false;
  std::string k = LowerKey(key);
  auto flag = flags_.find(k);
  // An unchanged flag is passed over here, so that the file and the defaults come before the
  // flag's own default below.
  if (flag != flags_.end() && flag->second->changed) {
    const Flag* f = flag->second;
    switch (f->type) {
      case FlagType::kString: *scratch = ConfigValue::Text(f->string_value); break;
      case FlagType::kInt: *scratch = ConfigValue::Int(f->int_value); break;
      case FlagType::kBool: *scratch = ConfigValue::Bool(f->bool_value); break;
    }
    return scratch;
  }
  if (auto it = file_.find(k); it != file_.end()) {
    *from_file = true;
    return &it->second;
  }
  if (auto it = defaults_.find(k); it != defaults_.end()) return &it->second;
  // The flag's default is kept as text whatever its type, so GetBool has ParseOnOff interpret it.
  if (flag != flags_.end()) {
    const Flag* f = flag->second;
    switch (f->type) {
      case FlagType::kString: *scratch = ConfigValue::Text(f->def_value); break;
      case FlagType::kInt: *scratch = ConfigValue::Text(f->def_value); break;
      case FlagType::kBool: *scratch = ConfigValue::Text(f->def_value); break;
    }
    return scratch;
  }
  return nullptr;
}

std::string Config::GetString(std::string_view key) const {
  ConfigValue scratch;
  bool from_file = false;
  const ConfigValue* v = find(key, &scratch, &from_file);
  return v == nullptr ? std::string() : ValueAsText(*v);
}

bool Config::GetBool(std::string_view key) const {
  ConfigValue scratch;
  bool from_file = false;
  const ConfigValue* v = find(key, &scratch, &from_file);
  if (v == nullptr) return false;
  // An integer 1 switches a setting on when it comes from a YAML file; from another format, a flag
  // or a default it reads as off.
  return ValueAsOnOff(*v, from_file && file_format_ == ConfigFormat::kYAML);
}

std::vector<std::string> Config::GetStringList(std::string_view key) const {
  ConfigValue scratch;
  bool from_file = false;
  const ConfigValue* v = find(key, &scratch, &from_file);
  // A flag's value arrives as one text, so several entries are given in it separated by
  // whitespace.
  return v == nullptr ? std::vector<std::string>() : ValueAsList(*v);
}

}  // namespace vantry::cmd
