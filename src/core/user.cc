#include "core/user.h"

#include <re2/re2.h>

namespace vantry {

Regexp::Regexp(const Regexp& other) : Raw(other.Raw) {
  MutexLock lock(&other.mu_);
  compiled_ = other.compiled_;
  compiled_raw_ = other.compiled_raw_;
}

Regexp& Regexp::operator=(const Regexp& other) {
  if (this == &other) return *this;
  std::shared_ptr<const re2::RE2> compiled;
  std::string compiled_raw;
  {
    MutexLock lock(&other.mu_);
    compiled = other.compiled_;
    compiled_raw = other.compiled_raw_;
  }
  Raw = other.Raw;
  MutexLock lock(&mu_);
  compiled_ = std::move(compiled);
  compiled_raw_ = std::move(compiled_raw);
  return *this;
}

Regexp::~Regexp() = default;

std::shared_ptr<const re2::RE2> Regexp::compiled() const {
  // Compiling under the lock makes a second thread wait for the first compilation instead of
  // doing it again; matching happens outside the lock on the shared, immutable RE2.
  MutexLock lock(&mu_);
  if (compiled_ && compiled_raw_ == Raw) return compiled_;
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(Raw, options);
  if (!re->ok()) return nullptr;  // not kept: the next call tries again
  compiled_ = re;
  compiled_raw_ = Raw;
  return re;
}

bool Regexp::MatchString(std::string_view text, bool* compiled_ok) const {
  std::shared_ptr<const re2::RE2> re = compiled();
  if (compiled_ok != nullptr) *compiled_ok = re != nullptr;
  if (!re) return false;
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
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

}  // namespace vantry
