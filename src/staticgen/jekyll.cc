/*
 * Publishes by renaming a draft into the posts directory and then running the external jekyll
 * tool, and previews through the build code shared with the other generator. Setup must run first,
 * since it stores the tool's path and puts the build command in front of the arguments that both
 * kinds of build use.
 */
#include "staticgen/jekyll.h"

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "core/context.h"
#include "core/user.h"
#include "fileutils/fileutils.h"
#include "http/handler.h"
#include "staticgen/run_command.h"

namespace vantry::staticgen {
namespace {

// Moves a file below "_drafts" to the same place below "_posts" (the first "_drafts" of the path,
// even inside a longer name); anything else is left alone. An existing file there is replaced.
Status undraft(const std::string& file) {
  size_t at = file.find("_drafts");
  if (at == std::string::npos) return {};
  std::string target = file;
  // 7 is the length of "_drafts": in "blog/_drafts/a.md" the match is at 5, giving
  // "blog/_posts/a.md".
  target.replace(at, 7, "_posts");
  if (std::rename(file.c_str(), target.c_str()) != 0) {
    return Status::FromErrno(errno, "rename", file + " " + target);
  }
  return {};
}

}  // namespace

Status Jekyll::Setup() {
  Result<std::string> exe = FindProgram("jekyll", kToolSearch);
  JekyllSettings s = settings();
  s.Exe = exe.ok() ? exe.value() : std::string();
  if (!exe.ok()) {
    set_settings(std::move(s));
    return exe.status();
  }
  // The empty test guards front(). {"--trace"} becomes {"build", "--trace"}, and a repeated Setup
  // adds nothing.
  if (s.Args.empty() || s.Args.front() != "build") s.Args.insert(s.Args.begin(), "build");
  set_settings(std::move(s));
  return {};
}

http::HandlerResult Jekyll::Hook(Context&, http::ResponseWriter&, http::Request&) { return {}; }

// The build's failure ends in the log, so Publish still returns its default result; only a failed
// move answers 500.
void Jekyll::run(const JekyllSettings& s) {
  MutexLock lock(&build_mu_);
  if (s.CleanPublic) (void)fileutils::RemoveAll(s.Public);
  Status st = runCommand(s.Exe, s.Args, s.Root);
  if (!st.ok()) Log(st.message());
}

http::HandlerResult Jekyll::Publish(Context& ctx, http::ResponseWriter&, http::Request& r) {
  const JekyllSettings s = settings();
  const std::string scope = ctx.User != nullptr ? ctx.User->Scope : std::string();
  Status st = undraft(fileutils::JoinPath(scope, r.path));
  if (!st.ok()) return {500, st};
  run(s);
  return {};
}

http::HandlerResult Jekyll::Preview(Context& ctx, http::ResponseWriter& w, http::Request& r) {
  const JekyllSettings s = settings();
  return BuildAndServePreview(preview_, build_mu_, s.Exe, s.Args, s.Root, "--baseurl", "--drafts",
                              ctx, w, r);
}

}  // namespace vantry::staticgen
