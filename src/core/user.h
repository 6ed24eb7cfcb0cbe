// Accounts and their path rules.
//
// A User is a plain value: the request that read it from the users store owns it. The one
// exception is the default user, which every request shares when authentication is off; for that
// reason the only state that Allowed() touches, the compiled form of a rule's expression, is
// guarded inside Regexp, and Allowed() may be called from any number of threads at once.
// Everything else of a shared User must be changed only under the lock of its owner (Vantry).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/mutex.h"
#include "core/json_record.h"

namespace re2 {
class RE2;
}

namespace vantry::fileutils {
class FileSystem;
}

namespace vantry {

// A regular expression (RE2 syntax) kept with its text and compiled on first use, once per
// record. Copies start from the copied compiled form.
class Regexp {
 public:
  Regexp() = default;
  explicit Regexp(std::string raw) : Raw(std::move(raw)) {}
  Regexp(const Regexp& other);
  Regexp& operator=(const Regexp& other);
  ~Regexp();

  // Whether the expression matches anywhere in text (unanchored; an empty expression matches
  // everything). An expression that does not compile matches nothing and sets *compiled_ok to
  // false when given; the failure is not kept, so a later call tries again.
  bool MatchString(std::string_view text, bool* compiled_ok = nullptr) const;

  std::string Raw;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Raw", "raw", &Regexp::Raw)};
  }

 private:
  struct Compiled;
  // The compiled form of Raw, compiling it when Raw is new; null when it does not compile.
  const re2::RE2* compiled() const;

  // The fast path reads current_ without a lock. Compiled forms are kept in owned_ until the
  // record goes away, so a pointer read from current_ stays valid while another thread replaces
  // it (after a change of Raw, which is rare).
  mutable std::atomic<const Compiled*> current_{nullptr};
  mutable Mutex mu_;
  mutable std::vector<std::shared_ptr<const Compiled>> owned_ GUARDED_BY(mu_);
};

// A path rule: a prefix (Regex false) or an expression (Regex true) and what a match decides.
struct Rule {
  bool Regex = false;
  bool Allow = false;
  std::string Path;
  std::shared_ptr<vantry::Regexp> Regexp;  // absent: an expression rule refuses what it reaches

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Regex", "regex", &Rule::Regex),
                      json::MakeField("Allow", "allow", &Rule::Allow),
                      json::MakeField("Path", "path", &Rule::Path),
                      json::MakeField("Regexp", "regexp", &Rule::Regexp)};
  }
};

// An account. Lists that were never set are absent (written as null); empty ones are written as
// [] (the JSON form keeps the difference).
struct User {
  int32_t ID = 0;
  std::string Username;
  std::string Password;  // bcrypt hash; blanked in every answer and token
  bool Admin = false;
  std::string Scope;
  std::shared_ptr<fileutils::FileSystem> FileSystem;  // never stored; built from Scope
  std::optional<std::vector<std::shared_ptr<vantry::Rule>>> Rules;
  std::string CSS;
  std::string Locale;
  bool LockPassword = false;
  bool AllowNew = false;
  bool AllowEdit = false;
  bool AllowCommands = false;
  bool AllowPublish = false;
  std::optional<std::vector<std::string>> Commands;
  std::string ViewMode;

  // The path on disk of a virtual path that is already cleaned (no ".." left): joined to the
  // scope ("." when empty), links not followed. For code that works on disk paths instead of
  // through FileSystem.
  std::string RealPath(std::string_view virtual_path) const;

  // Whether the account may see and touch path. The rules are visited from the last to the
  // first and the first that matches decides; no match allows. An expression rule without an
  // expression, or whose expression does not compile, refuses.
  bool Allowed(std::string_view path) const;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("ID", "", &User::ID),
                      json::MakeField("Username", "username", &User::Username),
                      json::MakeField("Password", "password", &User::Password),
                      json::MakeField("Admin", "admin", &User::Admin),
                      json::MakeField("Scope", "filesystem", &User::Scope),
                      json::MakeField("Rules", "rules", &User::Rules),
                      json::MakeField("CSS", "css", &User::CSS),
                      json::MakeField("Locale", "locale", &User::Locale),
                      json::MakeField("LockPassword", "lockPassword", &User::LockPassword),
                      json::MakeField("AllowNew", "allowNew", &User::AllowNew),
                      json::MakeField("AllowEdit", "allowEdit", &User::AllowEdit),
                      json::MakeField("AllowCommands", "allowCommands", &User::AllowCommands),
                      json::MakeField("AllowPublish", "allowPublish", &User::AllowPublish),
                      json::MakeField("Commands", "commands", &User::Commands),
                      json::MakeField("ViewMode", "viewMode", &User::ViewMode)};
  }
};

}  // namespace vantry
