// Pieces that both generators share: the private preview directory and the preview build. Paths
// are joined, cleaned and removed with the fileutils helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "http/handler.h"

namespace vantry {
struct Context;
}  // namespace vantry

namespace vantry::staticgen {

// The directory that preview builds write into: made in the system's temporary directory, private
// to the server's user, on the first call that succeeds, and kept (never removed) for the rest of
// the process. Safe for concurrent use; the directory is made at most once.
class PreviewDir {
 public:
  // The directory's path; on failure the error, and the next call tries again.
  Result<std::string> Get() EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::string path_ GUARDED_BY(mu_);
};

// Builds the site with drafts into the preview directory and serves r.path from it: the tool exe
// runs in root with args and then the generator's own flags for the base address (base_flag, set
// to the server's root URL + "/preview/"), for drafts (drafts_flag) and "--destination". The
// build holds build_mu, so it never runs beside another tool run on the site.
http::HandlerResult BuildAndServePreview(PreviewDir& preview, Mutex& build_mu,
                                         const std::string& exe, std::vector<std::string> args,
                                         const std::string& root, std::string_view base_flag,
                                         std::string_view drafts_flag, Context& ctx,
                                         http::ResponseWriter& w, http::Request& r)
    EXCLUDES(build_mu);

}  // namespace vantry::staticgen
