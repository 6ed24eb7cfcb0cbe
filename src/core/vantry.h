// Vantry: the central object, one per process.
//
// The command-line program fills the public fields, calls Setup once and Attach at most once,
// all before serving; from then on those fields are read-only and any request thread may read
// them. The state that the settings and users APIs replace while requests read it (the global
// stylesheet, the hook table, the default user) is private and reached through accessors that
// hand out whole values under one reader-writer lock: a reader sees the old or the new value,
// never a mixture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "core/cron.h"
#include "core/hooks.h"
#include "core/staticgen.h"
#include "core/store.h"
#include "core/user.h"
#include "http/asset_box.h"

namespace vantry {

class Vantry {
 public:
  Vantry();
  ~Vantry();
  Vantry(const Vantry&) = delete;
  Vantry& operator=(const Vantry&) = delete;

  std::unique_ptr<vantry::Cron> Cron;        // made by Setup
  std::vector<uint8_t> Key;                  // token-signing key, loaded or made by Setup
  std::shared_ptr<const AssetBox> Assets;    // opened by Setup
  std::shared_ptr<vantry::Store> Store;
  std::string PrefixURL;                     // as configured (see SetPrefixURL)
  std::string BaseURL;                       // as configured (see SetBaseURL)
  bool NoAuth = false;
  std::string ReCaptchaKey;
  std::string ReCaptchaSecret;
  std::shared_ptr<vantry::StaticGen> StaticGen;  // set by Attach
  FSBuilder NewFS;
  std::string AdminPassword;                 // given to the first administrator

  // The template of new accounts, and the acting user when NoAuth is set. The returned record
  // is shared and must not be changed; use the setters, which swap in a new record.
  std::shared_ptr<const User> default_user() const EXCLUDES(mu_);
  void SetDefaultUser(User user) EXCLUDES(mu_);
  void SetDefaultViewMode(std::string view_mode) EXCLUDES(mu_);

  // The global stylesheet.
  std::string css() const EXCLUDES(mu_);
  void SetCSS(std::string css) EXCLUDES(mu_);

  // The hook table (never null after Setup).
  std::shared_ptr<const CommandTable> commands() const EXCLUDES(mu_);
  void SetCommands(CommandTable commands) EXCLUDES(mu_);

  // The scheduler's clock; tests replace it before Setup.
  void set_clock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }

  // The start-up set-up: asset box, scheduler, signing key, stylesheet, hook table, first
  // administrator, view-mode repair, hourly share cleaning. Stops at the first error and gives
  // it; the steps before it stay done.
  Status Setup();
  // Attaches a site generator: runs its Setup, keeps it, then loads its stored settings (or
  // stores them when there are none). A null generator is refused.
  Status Attach(std::shared_ptr<vantry::StaticGen> generator);
  // PrefixURL followed by BaseURL.
  std::string RootURL() const { return PrefixURL + BaseURL; }
  // Store url normalised: one leading and one trailing "/" removed, then "/" in front, then a
  // trailing "/" removed ("" and "/" give "").
  void SetPrefixURL(std::string_view url);
  void SetBaseURL(std::string_view url);
  // One run of the share-link cleaner: deletes every expiring link whose time has passed.
  // Failures are logged, never returned.
  void ShareCleaner();
  // Runs the hooks of event with the hook table as it is now.
  Status Runner(std::string_view event, std::string_view path, std::string_view destination,
                const User& user) EXCLUDES(mu_);

 private:
  mutable SharedMutex mu_;
  std::shared_ptr<const User> default_user_ GUARDED_BY(mu_);
  std::shared_ptr<const CommandTable> commands_ GUARDED_BY(mu_);
  std::shared_ptr<const std::string> css_ GUARDED_BY(mu_);
  std::shared_ptr<Clock> clock_;
};

// One run of the share-link cleaner over a share store.
void CleanShareLinks(ShareStore& shares);

// The normalisation of SetPrefixURL and SetBaseURL.
std::string NormalizeURLPath(std::string_view url);

}  // namespace vantry
