/*
 * Builds a preview on every request and serves the requested path from the result. All previews of
 * one PreviewDir share a single directory, so each build writes over the last.
 */
#include "staticgen/site.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/context.h"
#include "core/vantry.h"
#include "staticgen/directory_source.h"
#include "staticgen/run_command.h"

namespace vantry::staticgen {

// Holding mu_ throughout makes simultaneous first callers wait and receive the same path. path_ is
// set only after success, so a failure leaves it empty for a retry.
Result<std::string> PreviewDir::Get() {
  MutexLock lock(&mu_);
  if (!path_.empty()) return path_;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  tmpl.append("/vantry-preview-XXXXXX");
  // mkdtemp makes the directory with mode 0700: readable by the server's user alone.
  if (::mkdtemp(tmpl.data()) == nullptr) return Status::FromErrno(errno, "mkdir", tmpl);
  path_ = tmpl;
  return path_;
}

http::HandlerResult BuildAndServePreview(PreviewDir& preview, Mutex& build_mu,
                                         const std::string& exe, std::vector<std::string> args,
                                         const std::string& root, std::string_view base_flag,
                                         std::string_view drafts_flag, Context& ctx,
                                         http::ResponseWriter& w, http::Request& r) {
  Result<std::string> dir = preview.Get();
  if (!dir.ok()) return {500, dir.status()};
  const std::string base =
      (ctx.Vantry != nullptr ? ctx.Vantry->RootURL() : std::string()) + "/preview/";
  // args is a copy, so the caller's settings stay unchanged. {"build"} becomes {"build",
  // base_flag, base, drafts_flag, "--destination", dir}.
  args.insert(args.end(), {std::string(base_flag), base, std::string(drafts_flag), "--destination",
                           dir.value()});
  Status st;
  {
    MutexLock lock(&build_mu);
    st = runCommand(exe, args, root);
  }
  // A failed build answers with the tool's error instead of serving files left by an earlier one.
  if (!st.ok()) return {500, st};
  http::ServeFiles(DirectorySource(dir.value()), r.path, w, r);
  return {};
}

}  // namespace vantry::staticgen
