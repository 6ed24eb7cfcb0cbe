// Hugo: the StaticGen for the Hugo executable. Every piece of work runs the tool in the site
// directory: new content from an archetype, undraft and rebuild on publication, and a build with
// drafts for every preview request. One record per process, shared by every request: the
// settings are read as a whole copy at the start of each operation (the settings API may replace
// them meanwhile), tool runs on the site are serialised, and the preview directory is made once.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/mutex.h"
#include "core/json_record.h"
#include "core/staticgen.h"
#include "staticgen/site.h"

namespace vantry::staticgen {

// The error of new content whose file is no Markdown file.
extern const std::error_code errUnsupportedFileType;

// The settings of Hugo, stored under "staticgen_hugo" keyed by field name.
struct HugoSettings {
  std::string Root;    // the site directory and every tool run's working directory
  std::string Public;  // where a publication build writes
  std::string Exe;     // the tool; found by Setup
  std::vector<std::string> Args;  // the arguments of a build
  bool CleanPublic = false;       // remove Public before each publication build

  static constexpr auto JsonFields() {
    return std::tuple{
        json::MakeField("Root", "", &HugoSettings::Root, json::kNoFlags, "Website Root"),
        json::MakeField("Public", "", &HugoSettings::Public, json::kNoFlags, "Public Directory"),
        json::MakeField("Exe", "", &HugoSettings::Exe, json::kNoFlags, "Hugo Executable"),
        json::MakeField("Args", "", &HugoSettings::Args, json::kNoFlags, "Hugo Arguments"),
        json::MakeField("CleanPublic", "", &HugoSettings::CleanPublic, json::kNoFlags,
                        "Clean Public")};
  }
};

class Hugo final : public StaticGenSettings<HugoSettings> {
 public:
  explicit Hugo(HugoSettings settings) : StaticGenSettings(std::move(settings)) {}

  // New content: a POST to the resource router with an "Archetype" header runs
  // "new <file> --kind <archetype>" and answers 201 with "Location" /files/content/<file>.
  http::HandlerResult Hook(Context& ctx, http::ResponseWriter& w, http::Request& r) override;
  std::string Name() const override { return "hugo"; }
  // Builds the site with drafts into the preview directory and serves r.path from it.
  http::HandlerResult Preview(Context& ctx, http::ResponseWriter& w, http::Request& r) override;
  // Undrafts a Markdown file of the user's scope, then builds the site. A build failure is
  // logged, never answered.
  http::HandlerResult Publish(Context& ctx, http::ResponseWriter& w, http::Request& r) override;
  // "/config.toml", "/config.json" or "/config.yaml", whichever of them exists last in that
  // order of preference, else "/settings".
  std::string SettingsPath() const override;
  // Finds "hugo" on the search path; Exe is set either way (empty when not found).
  Status Setup() override;

 private:
  Status undraft(const HugoSettings& s, const std::string& file) EXCLUDES(build_mu_);
  void run(const HugoSettings& s) EXCLUDES(build_mu_);

  Mutex build_mu_;  // one tool run on the site at a time
  PreviewDir preview_;
};

// Whether a publication build runs under these arguments: not when the first "--watch" is the
// last argument or is followed by anything but "false".
bool BuildAllowedByWatch(const std::vector<std::string>& args);

}  // namespace vantry::staticgen
