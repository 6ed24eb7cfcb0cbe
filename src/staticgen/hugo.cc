/*
 * Serves one site through the external hugo tool: new content, publication and preview all end in
 * a run of it in the site's Root. Each operation first copies the settings, then works from that
 * copy alone, so Setup must have stored Exe beforehand. Publication and new content take build_mu_
 * here, while a preview hands the same mutex to the shared preview code.
 */
#include "staticgen/hugo.h"

#include <sys/stat.h>

#include "base/log.h"
#include "core/context.h"
#include "core/user.h"
#include "fileutils/fileutils.h"
#include "http/handler.h"
#include "staticgen/run_command.h"
#include "http/mime.h"

namespace vantry::staticgen {
namespace {

class StaticGenCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "staticgen"; }
  std::string message(int) const override {
    return "The type of the provided file isn't supported for this action";
  }
};

// Error codes compare their category by address, so there must be one object. The local static is
// built on first call, which lets errUnsupportedFileType use it during static initialisation.
const std::error_category& staticGenCategory() {
  static const StaticGenCategory category;
  return category;
}

// A path argument that begins with "-" would read as an option of the tool: "./" in front names
// the same file.
std::string pathArgument(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

}  // namespace

const std::error_code errUnsupportedFileType(1, staticGenCategory());

bool BuildAllowedByWatch(const std::vector<std::string>& args) {
  auto [found, at] = StringInSlice("--watch", args);
  if (!found) return true;
  size_t next = static_cast<size_t>(at) + 1;
  // The bounds test must come first. {"--watch", "false"} gives next = 1 and true; {"--watch"}
  // gives next = 1, equal to the size, and false.
  return next < args.size() && args[next] == "false";
}

std::string Hugo::SettingsPath() const {
  const std::string root = settings().Root;
  std::string format;
  // There is no break, so a later hit overwrites an earlier one: with config.yaml and config.toml
  // both present, the result is "/config.toml".
  for (const char* f : {"yaml", "json", "toml"}) {
    struct stat st;
    // A directory of that name counts as present too; any failure counts as absent.
    const std::string config = fileutils::JoinPath(root, std::string("config.") + f);
    if (::stat(config.c_str(), &st) == 0) format = f;
  }
  return format.empty() ? "/settings" : "/config." + format;
}

Status Hugo::Setup() {
  Result<std::string> exe = FindProgram("hugo", kToolSearch);
  HugoSettings s = settings();
  s.Exe = exe.ok() ? exe.value() : std::string();
  set_settings(std::move(s));
  return exe.ok() ? Status() : exe.status();
}

http::HandlerResult Hugo::Hook(Context& ctx, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST" || ctx.Router != "resource" || r.Header("Archetype").empty()) {
    return {};
  }
  if (ctx.User == nullptr || !ctx.User->AllowNew) return {403, {}};
  std::string file = fileutils::CleanPath(r.path.empty() ? "/" : r.path);
  // Without its leading slash the name is relative, so the tool resolves it against its working
  // directory, s.Root.
  if (!file.empty() && file[0] == '/') file.erase(0, 1);
  const std::string ext(http::ExtensionOf(file));
  if (ext != ".markdown" && ext != ".md") return {400, Status(errUnsupportedFileType)};

  const HugoSettings s = settings();
  Status st;
  {
    MutexLock lock(&build_mu_);
    // The header's value exactly as received: the tool sees what the browser sent.
    st = runCommand(s.Exe, {"new", pathArgument(file), "--kind", r.Header("Archetype")}, s.Root);
  }
  if (!st.ok()) return {500, st};
  w.headers().Set("Location", "/files/content/" + file);
  return {201, {}};
}

// The lock ends with the inner block, before the output is examined. Publish calls run next, which
// takes build_mu_ itself.
Status Hugo::undraft(const HugoSettings& s, const std::string& file) {
  Status st;
  {
    MutexLock lock(&build_mu_);
    st = runCommand(s.Exe, {"undraft", pathArgument(file)}, s.Root);
  }
  // The tool refuses a file that is published already; that is no failure of the publication.
  if (!st.ok() && st.message().find("not a Draft") != std::string::npos) return {};
  return st;
}

void Hugo::run(const HugoSettings& s) {
  MutexLock lock(&build_mu_);
  // Removal happens under build_mu_, so no other tool run is writing the site meanwhile. Its
  // result is dropped, and a failed removal does not stop the build.
  if (s.CleanPublic) (void)fileutils::RemoveAll(s.Public);
  if (!BuildAllowedByWatch(s.Args)) return;
  Status st = runCommand(s.Exe, s.Args, s.Root);
  if (!st.ok()) Log(st.message());
}

http::HandlerResult Hugo::Publish(Context& ctx, http::ResponseWriter&, http::Request& r) {
  const HugoSettings s = settings();
  const std::string scope = ctx.User != nullptr ? ctx.User->Scope : std::string();
  const std::string file = fileutils::JoinPath(scope, r.path);
  if (file.ends_with(".md") || file.ends_with(".markdown")) {
    // A failed undraft answers 500 before any build starts. Files with other endings skip this
    // step and are still followed by a build.
    Status st = undraft(s, file);
    if (!st.ok()) return {500, st};
  }
  run(s);
  return {};
}

http::HandlerResult Hugo::Preview(Context& ctx, http::ResponseWriter& w, http::Request& r) {
  const HugoSettings s = settings();
  return BuildAndServePreview(preview_, build_mu_, s.Exe, s.Args, s.Root, "--baseURL",
                              "--buildDrafts", ctx, w, r);
}

}  // namespace vantry::staticgen
