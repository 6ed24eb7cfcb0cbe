// Config: the program's settings, looked up by key without regard to case. A key's value comes
// from the first source that has one: its bound flag when given on the command line, the
// configuration file, the key's default, the bound flag's default. Settings never come from
// environment variables. Filled once at start by one thread, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cmd/flags.h"

namespace vantry::cmd {

// A value as a configuration file gives it.
struct ConfigValue {
  enum class Kind { kString, kBool, kInt, kFloat, kList, kMap };
  Kind kind = Kind::kString;
  std::string text;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::vector<ConfigValue> list;
  std::map<std::string, ConfigValue> map;  // keys lowered

  static ConfigValue Text(std::string s);
  static ConfigValue Bool(bool b);
  static ConfigValue Int(int64_t i);
  static ConfigValue Float(double d);
  static ConfigValue List(std::vector<ConfigValue> l);
};

using ConfigMap = std::map<std::string, ConfigValue>;

// The formats of configuration files, by extension.
enum class ConfigFormat { kJSON, kTOML, kYAML, kProperties, kHCL };

// The extensions tried, in order, for each search directory.
extern const std::vector<std::string_view> kConfigExtensions;

// Parses a whole file of the given format into its top-level keys (nested keys too are lowered
// in case). Null values are left out. Fails with the parser's message.
Result<ConfigMap> ParseConfig(ConfigFormat format, std::string_view text);

// The format an extension names; false when it names none.
bool FormatForExtension(std::string_view ext, ConfigFormat* out);

// A search directory as it is added: a leading "$HOME" and then a leading "$NAME" (up to the next
// "/", or the whole rest) replaced from the environment, then made absolute and cleaned.
std::string ExpandSearchDir(std::string_view dir);

// The key in lower case (ASCII only): the one spelling under which every source stores a key.
std::string LowerKey(std::string_view key);

// Makes a path absolute against the working directory and cleans it.
std::string AbsClean(std::string_view path);

class Config {
 public:
  void SetDefault(std::string_view key, ConfigValue value);
  // The flag must outlive the Config.
  void BindFlag(std::string_view key, const Flag* flag);
  void SetConfigName(std::string name) { name_ = std::move(name); }
  // Adds a search directory (see ExpandSearchDir) unless it is there already.
  void AddConfigPath(std::string_view dir);
  const std::vector<std::string>& search_dirs() const { return dirs_; }

  // Chooses the name and a further search directory from the config flag's value: its directory
  // part ("." when none) and its base name without extension.
  void ChooseFile(std::string_view config_flag);

  // Finds and reads the configuration file. No file found, or a file that cannot be read, is
  // not an error (nothing is read). A file that cannot be parsed gives the parser's message.
  Status ReadInConfig();
  // The path of the file that was found, empty when none.
  const std::string& file_used() const { return file_used_; }

  // Lookups. A key that no source has gives the empty text, off, or an empty list.
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::vector<std::string> GetStringList(std::string_view key) const;

 private:
  // The value for the key, or nullptr when no source has it. *from_file tells whether it came
  // from the configuration file (numbers from a YAML file count as on/off there).
  const ConfigValue* find(std::string_view key, ConfigValue* scratch, bool* from_file) const;

  std::map<std::string, ConfigValue> defaults_;
  std::map<std::string, const Flag*> flags_;
  std::string name_ = "vantry";
  std::vector<std::string> dirs_;
  ConfigMap file_;
  ConfigFormat file_format_ = ConfigFormat::kJSON;
  std::string file_used_;
};

// The conversions of a looked-up value.
std::string ValueAsText(const ConfigValue& v);
bool ValueAsOnOff(const ConfigValue& v, bool numbers_count);
std::vector<std::string> ValueAsList(const ConfigValue& v);

}  // namespace vantry::cmd
