/*
 * Exercises the settings lookup, in which a flag given on the command line outranks the
 * configuration file and the file outranks the built-in default. The file tests write a file into
 * a scratch directory, parse the arguments, name the directory and call ReadInConfig before they
 * ask the getters. Others call the parsers and value conversions directly.
 */
#include "cmd/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/settings.h"
#include "testing/test_tree.h"

namespace vantry::cmd {
namespace {

namespace fs = std::filesystem;
using vantry::testing::TestTree;

// The program's flags and keys, with a file read from dir when one is named.
struct Program {
  // config keeps consulting flags: it is set up before Parse runs and still reports the values
  // parsed later. Both therefore live together here, and flags is declared first so that it is
  // destroyed last.
  FlagSet flags{"vantry"};
  Config config;
  Program() {
    DeclareFlags(&flags);
    SetUpConfig(flags, &config);
  }
};

TEST(ConfigTest, DefaultsWithoutFlagsOrFile) {
  Program p;
  ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  const Config& c = p.config;
  EXPECT_EQ(c.GetString("Address"), "");
  EXPECT_EQ(c.GetString("Port"), "0");
  EXPECT_EQ(c.GetString("Database"), "./vantry.db");
  EXPECT_EQ(c.GetString("Scope"), ".");
  EXPECT_EQ(c.GetString("Logger"), "stdout");
  EXPECT_EQ(c.GetStringList("Commands"), (std::vector<std::string>{"git", "svn", "hg"}));
  for (const char* key : {"AllowCommands", "AllowEdit", "AllowNew", "AllowPublish"}) {
    EXPECT_TRUE(c.GetBool(key)) << key;
  }
  EXPECT_FALSE(c.GetBool("NoAuth"));
  EXPECT_EQ(c.GetString("ViewMode"), "mosaic");
  EXPECT_EQ(c.GetString("AdminPassword"), "qlyst");
  EXPECT_EQ(c.GetString("StaticGen"), "");
  EXPECT_EQ(c.GetString("port"), "0");  // keys without regard to case
  EXPECT_EQ(c.GetString("PORT"), "0");
}

TEST(ConfigTest, FlagBeatsFileAndFileBeatsDefault) {
  TestTree dir;
  // AllowEdit is false here and true on the command line, so the flag must win; Scope and AllowNew
  // have no flag given and come from the file.
  dir.Write("vantry.json",
            R"({"Port": 8080, "scope": "/srv", "allowNew": false, "AllowEdit": false,
                "BASEURL": "/fm", "Database": "./vantry.db"})");
  Program p;
  ASSERT_EQ(p.flags.Parse({"--port", "9090", "--allow-edit=true"}).outcome,
            FlagSet::Outcome::kOk);
  p.config.AddConfigPath(dir.root());
  ASSERT_TRUE(p.config.ReadInConfig().ok());
  EXPECT_EQ(p.config.file_used(), dir.root() + "/vantry.json");
  EXPECT_EQ(p.config.GetString("Port"), "9090");
  EXPECT_EQ(p.config.GetString("Scope"), "/srv");
  EXPECT_EQ(p.config.GetString("BaseURL"), "/fm");
  EXPECT_TRUE(p.config.GetBool("AllowEdit"));
  EXPECT_FALSE(p.config.GetBool("AllowNew"));  // "allowNew" is the same key
}

TEST(ConfigTest, EveryFormatGivesTheSameSettings) {
  struct Case {
    std::string ext, text;
  };
  const Case cases[] = {
      {"json", R"({"port": 8080, "Commands": ["git", "hg"], "NoAuth": true, "Locale": "fr"})"},
      {"toml", "port = 8080\ncommands = [\"git\", \"hg\"]\nnoauth = true\nlocale = 'fr'\n"},
      {"yaml", "Port: 8080\ncommands:\n  - git\n  - hg\nNoAuth: true\nlocale: fr\n"},
      {"yml", "PORT: 8080\ncommands: git hg\nnoAuth: yes\nlocale: \"fr\"\n"},
      {"properties", "port=8080\ncommands = git hg\nnoauth: true\nlocale fr\n"},
      {"props", "# comment\nport=80\\\n   80\ncommands=git \\\n hg\nnoauth=1\nlocale=\\u0066r\n"},
      {"prop", "port=${base}\nbase=8080\ncommands=${c1} ${c2}\nc1=git\nc2=hg\nnoauth=T\n"
               "locale=fr\n"},
      {"hcl", "# comment\nport = 8080\ncommands = [\"git\", \"hg\"]\nnoauth = true\n"
              "locale = \"fr\" // trailing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    TestTree dir;
    dir.Write("vantry." + c.ext, c.text);
    Program p;
    ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
    p.config.AddConfigPath(dir.root());
    Status st = p.config.ReadInConfig();
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(p.config.GetString("Port"), "8080");
    EXPECT_EQ(p.config.GetStringList("Commands"), (std::vector<std::string>{"git", "hg"}));
    EXPECT_TRUE(p.config.GetBool("NoAuth"));
    EXPECT_EQ(p.config.GetString("Locale"), "fr");
  }
}

TEST(ConfigTest, Conversions) {
  struct Case {
    ConfigValue value;
    bool yaml;
    std::string text;
    bool on;
  };
  // The text yes is not among those that mean on, while t and True are. Integers count just with
  // the YAML flag set, and 1.5 is off even there. A whole float prints as 8080 without a fraction,
  // and a list gives empty text.
  const Case cases[] = {
      {ConfigValue::Text("True"), false, "True", true},
      {ConfigValue::Text("t"), false, "t", true},
      {ConfigValue::Text("yes"), false, "yes", false},  // only the parser's own on/off texts
      {ConfigValue::Text("0"), false, "0", false},
      {ConfigValue::Bool(true), false, "true", true},
      {ConfigValue::Int(8080), false, "8080", false},  // numbers are off outside YAML
      {ConfigValue::Int(2), true, "2", true},
      {ConfigValue::Int(0), true, "0", false},
      {ConfigValue::Float(8080), false, "8080", false},
      {ConfigValue::Float(1.5), true, "1.5", false},
      {ConfigValue::List({ConfigValue::Text("a")}), false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValueAsText(c.value), c.text);
    EXPECT_EQ(ValueAsOnOff(c.value, c.yaml), c.on);
  }
  EXPECT_EQ(ValueAsList(ConfigValue::Text("  git\tsvn  hg ")),
            (std::vector<std::string>{"git", "svn", "hg"}));
  EXPECT_TRUE(ValueAsList(ConfigValue::Text("")).empty());
  EXPECT_EQ(ValueAsList(ConfigValue::List({ConfigValue::Int(1), ConfigValue::Bool(false)})),
            (std::vector<std::string>{"1", "false"}));
}

TEST(ConfigTest, YamlNumbersCountAsOnOff) {
  TestTree dir;
  // 0 must turn off AllowEdit, whose default is on, and 3 must turn on NoAuth, whose default is
  // off. The same 3 in the JSON file below leaves NoAuth off.
  dir.Write("vantry.yaml", "allowedit: 0\nnoauth: 3\nallownew: \"1\"\nallowpublish: 1\n");
  Program p;
  ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  p.config.AddConfigPath(dir.root());
  ASSERT_TRUE(p.config.ReadInConfig().ok());
  EXPECT_FALSE(p.config.GetBool("AllowEdit"));
  EXPECT_TRUE(p.config.GetBool("NoAuth"));
  EXPECT_TRUE(p.config.GetBool("AllowNew"));
  EXPECT_TRUE(p.config.GetBool("AllowPublish"));

  TestTree json_dir;
  json_dir.Write("vantry.json", R"({"NoAuth": 3})");
  Program q;
  ASSERT_EQ(q.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  q.config.AddConfigPath(json_dir.root());
  ASSERT_TRUE(q.config.ReadInConfig().ok());
  EXPECT_FALSE(q.config.GetBool("NoAuth"));
}

TEST(ConfigTest, NullValuesAndUnknownKeysAreIgnored) {
  TestTree dir;
  // null leaves Scope at its default instead of making it empty, and the Port inside Nested does
  // not reach the top-level key.
  dir.Write("vantry.json", R"({"scope": null, "Nested": {"Port": 1}, "other": [1, 2]})");
  Program p;
  ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  p.config.AddConfigPath(dir.root());
  ASSERT_TRUE(p.config.ReadInConfig().ok());
  EXPECT_EQ(p.config.GetString("Scope"), ".");
  EXPECT_EQ(p.config.GetString("Port"), "0");
}

TEST(ConfigTest, SearchOrderAcrossDirectoriesAndFormats) {
  TestTree first, second;
  // If formats were tried before directories, conf.json in the second directory would win and Port
  // would be 2. The expected 1 shows that a directory is exhausted before the next.
  first.Write("conf.toml", "port = 1\n");
  second.Write("conf.json", R"({"port": 2})");
  second.Write("conf.yaml", "port: 3\n");

  Program p;
  ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  p.config.SetConfigName("conf");
  p.config.AddConfigPath(first.root());
  p.config.AddConfigPath(second.root());
  ASSERT_TRUE(p.config.ReadInConfig().ok());
  EXPECT_EQ(p.config.GetString("Port"), "1");  // every name of the first directory first

  Program q;
  ASSERT_EQ(q.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  // The path supplies the directory and the name conf; its extension does not pick the format, so
  // conf.json is found first and gives 2.
  q.config.ChooseFile(second.root() + "/conf.yaml");
  ASSERT_TRUE(q.config.ReadInConfig().ok());
  EXPECT_EQ(q.config.GetString("Port"), "2");  // json before the named yaml
}

TEST(ConfigTest, UnreadableCandidateStopsTheSearchSilently) {
  TestTree dir;
  // The search ends at the first name that exists. Reading this one fails, yet ReadInConfig still
  // succeeds, the TOML file after it is not used, and Port keeps its default.
  fs::create_directory(dir.root() + "/vantry.json");  // exists, but cannot be read as a file
  dir.Write("vantry.toml", "port = 5\n");
  Program p;
  ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  p.config.AddConfigPath(dir.root());
  ASSERT_TRUE(p.config.ReadInConfig().ok());
  EXPECT_EQ(p.config.GetString("Port"), "0");
}

TEST(ConfigTest, ParseErrorsCarryTheParsersMessage) {
  struct Case {
    std::string ext, text;
  };
  // Unlike an unreadable file, text that does not parse is reported. Lists are refused as the top
  // level in JSON and YAML. An unclosed reference and two that refer to each other are errors too,
  // and HCL needs the equals sign that a properties file can do without.
  const Case cases[] = {
      {"json", "{\"port\": "}, {"json", "[1, 2]"},        {"toml", "port = = 1"},
      {"yaml", "a: [1, 2"},    {"yaml", "- a\n- b\n"},    {"properties", "a=${b"},
      {"props", "a=${b}\nb=${a}\n"},                       {"hcl", "port = \"open"},
      {"hcl", "port 8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext + ": " + c.text);
    TestTree dir;
    dir.Write("vantry." + c.ext, c.text);
    Program p;
    ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
    p.config.AddConfigPath(dir.root());
    Status st = p.config.ReadInConfig();
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(st.message().empty());
  }
}

TEST(ConfigTest, PropertiesReferences) {
  // The result is keyed in lower case, so Scope is found under scope. ${Root} becomes /srv, giving
  // /srv/site; an unknown name becomes nothing and is no error, which turns ${missing}x.log into
  // x.log.
  Result<ConfigMap> m = ParseConfig(ConfigFormat::kProperties,
                                    "Root=/srv\nScope=${Root}/site\nLogger=${missing}x.log\n");
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(ValueAsText(m.value().at("scope")), "/srv/site");
  EXPECT_EQ(ValueAsText(m.value().at("logger")), "x.log");
}

TEST(ConfigTest, NestedKeysAreLowered) {
  Result<ConfigMap> m = ParseConfig(ConfigFormat::kYAML, "Outer:\n  InNer: 1\n");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().at("outer").map.count("inner"), 1u);
  // An HCL block becomes the same nested map as an indented YAML one, with lowered keys at both
  // levels.
  m = ParseConfig(ConfigFormat::kHCL, "Outer { InNer = 1 }\n");
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m.value().at("outer").map.count("inner"), 1u);
}

TEST(ConfigTest, ChooseFileNamesAndDirectories) {
  TestTree dir;
  dir.Write(".vantry.hcl", "port = 7\n");
  Program p;
  ASSERT_EQ(p.flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  // This file does not exist. Removing the last extension leaves .vantry, and the search under
  // that name finds the HCL file.
  p.config.ChooseFile(dir.root() + "/.vantry.yaml");  // the hidden name ".vantry"
  ASSERT_TRUE(p.config.ReadInConfig().ok());
  EXPECT_EQ(p.config.file_used(), dir.root() + "/.vantry.hcl");
  EXPECT_EQ(p.config.GetString("Port"), "7");
}

TEST(ExpandSearchDirTest, HomeAndVariables) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("SITE_ROOT", "/srv/www", 1);
  ::unsetenv("CONF_NOT_SET");
  EXPECT_EQ(ExpandSearchDir("$HOME/site"), "/home/tester/site");
  EXPECT_EQ(ExpandSearchDir("$SITE_ROOT/conf/"), "/srv/www/conf");
  EXPECT_EQ(ExpandSearchDir("$CONF_NOT_SET/site"), "/site");
  EXPECT_EQ(ExpandSearchDir("/a/./b/../c"), "/a/c");
  // No "/" after the variable: the whole rest names it, and nothing ends the process.
  EXPECT_EQ(ExpandSearchDir("$SITE_ROOT"), "/srv/www");
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(ExpandSearchDir("."), cwd);
  // Nothing is left of the whole path here, and an empty result stands for the working directory.
  EXPECT_EQ(ExpandSearchDir("$CONF_NOT_SET"), cwd);
}

TEST(ConfigTest, SearchDirectoriesAreNotRepeated) {
  Config c;
  // Directories are compared after expansion: the dot and the working directory with a trailing
  // slash come to the same path and count once, and /tmp is the second.
  c.AddConfigPath(".");
  c.AddConfigPath(fs::current_path().string() + "/");
  c.AddConfigPath("/tmp");
  EXPECT_EQ(c.search_dirs().size(), 2u);
}

}  // namespace
}  // namespace vantry::cmd
