// Jekyll: the StaticGen for the Jekyll executable. Publishing moves a draft from "_drafts" to
// "_posts" and rebuilds; a preview builds with drafts into a private directory and serves from
// it. Shared by every request like Hugo (settings copied per operation, tool runs on the site
// serialised, preview directory made once).
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/mutex.h"
#include "core/json_record.h"
#include "core/staticgen.h"
#include "staticgen/site.h"

namespace vantry::staticgen {

// The settings of Jekyll, stored under "staticgen_jekyll" keyed by field name.
struct JekyllSettings {
  std::string Root;
  std::string Public;
  std::string Exe;
  std::vector<std::string> Args;
  bool CleanPublic = false;

  static constexpr auto JsonFields() {
    return std::tuple{
        json::MakeField("Root", "", &JekyllSettings::Root, json::kNoFlags, "Website Root"),
        json::MakeField("Public", "", &JekyllSettings::Public, json::kNoFlags,
                        "Public Directory"),
        json::MakeField("Exe", "", &JekyllSettings::Exe, json::kNoFlags, "Executable"),
        json::MakeField("Args", "", &JekyllSettings::Args, json::kNoFlags, "Arguments"),
        json::MakeField("CleanPublic", "", &JekyllSettings::CleanPublic, json::kNoFlags,
                        "Clean Public")};
  }
};

class Jekyll final : public StaticGenSettings<JekyllSettings> {
 public:
  explicit Jekyll(JekyllSettings settings) : StaticGenSettings(std::move(settings)) {}

  // Takes no request.
  http::HandlerResult Hook(Context& ctx, http::ResponseWriter& w, http::Request& r) override;
  std::string Name() const override { return "jekyll"; }
  http::HandlerResult Preview(Context& ctx, http::ResponseWriter& w, http::Request& r) override;
  // Moves a draft to "_posts" (first "_drafts" of the real path replaced), then builds.
  http::HandlerResult Publish(Context& ctx, http::ResponseWriter& w, http::Request& r) override;
  std::string SettingsPath() const override { return "/_config.yml"; }
  // Finds "jekyll" on the search path; then makes Args begin with "build".
  Status Setup() override;

 private:
  void run(const JekyllSettings& s) EXCLUDES(build_mu_);

  Mutex build_mu_;
  PreviewDir preview_;
};

}  // namespace vantry::staticgen
