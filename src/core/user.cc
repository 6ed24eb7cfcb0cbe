#include "core/user.h"

#include <re2/re2.h>

#include "fileutils/fileutils.h"

namespace vantry {

struct Regexp::Compiled {
  std::string raw;
  re2::RE2 re;
  Compiled(const std::string& text, const re2::RE2::Options& options) : raw(text), re(text, options) {}
};

Regexp::Regexp(const Regexp& other) : Raw(other.Raw) {
  MutexLock lock(&other.mu_);
  owned_ = other.owned_;
  current_.store(other.current_.load(std::memory_order_acquire), std::memory_order_release);
}

Regexp& Regexp::operator=(const Regexp& other) {
  if (this == &other) return *this;
  std::vector<std::shared_ptr<const Compiled>> owned;
  const Compiled* current;
  {
    MutexLock lock(&other.mu_);
    owned = other.owned_;
    current = other.current_.load(std::memory_order_acquire);
  }
  Raw = other.Raw;
  MutexLock lock(&mu_);
  // Keep our own compiled forms too: another thread may still be matching with one of them.
  owned_.insert(owned_.end(), owned.begin(), owned.end());
  current_.store(current, std::memory_order_release);
  return *this;
}

Regexp::~Regexp() = default;

const re2::RE2* Regexp::compiled() const {
  const Compiled* c = current_.load(std::memory_order_acquire);
  if (c != nullptr && c->raw == Raw) return &c->re;
  // Compiling under the lock makes a second thread wait for the first compilation instead of
  // doing it again.
  MutexLock lock(&mu_);
  c = current_.load(std::memory_order_acquire);
  if (c != nullptr && c->raw == Raw) return &c->re;
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto fresh = std::make_shared<const Compiled>(Raw, options);
  if (!fresh->re.ok()) return nullptr;  // not kept: the next call tries again
  owned_.push_back(fresh);
  current_.store(fresh.get(), std::memory_order_release);
  return &fresh->re;
}

bool Regexp::MatchString(std::string_view text, bool* compiled_ok) const {
  const re2::RE2* re = compiled();
  if (compiled_ok != nullptr) *compiled_ok = re != nullptr;
  if (re == nullptr) return false;
  const re2::StringPiece piece(text.data(), text.size());
  return re->Match(piece, 0, piece.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

bool User::Allowed(std::string_view path) const {
  if (!Rules) return true;
  for (auto it = Rules->rbegin(); it != Rules->rend(); ++it) {
    const vantry::Rule* rule = it->get();
    if (rule == nullptr) continue;  // a null entry of a stored list names no rule
    if (!rule->Regex) {
      if (path.substr(0, rule->Path.size()) == rule->Path) return rule->Allow;
      continue;
    }
    if (!rule->Regexp) return false;
    bool compiled_ok = true;
    const bool matched = rule->Regexp->MatchString(path, &compiled_ok);
    if (!compiled_ok) return false;
    if (matched) return rule->Allow;
  }
  return true;
}

std::string User::RealPath(std::string_view virtual_path) const {
  return fileutils::JoinPath(Scope.empty() ? "." : Scope, virtual_path);
}

}  // namespace vantry
