#include "core/vantry.h"

#include "base/log.h"
#include "base/random.h"
#include "core/password.h"

namespace vantry {

// The three shared objects start out non-null, so getters and setters dereference them without a
// check.
Vantry::Vantry()
    : default_user_(std::make_shared<const User>()),
      commands_(std::make_shared<const CommandTable>()),
      css_(std::make_shared<const std::string>()),
      clock_(SystemClock()) {}

Vantry::~Vantry() = default;

std::shared_ptr<const User> Vantry::default_user() const {
  ReaderLock lock(&mu_);
  return default_user_;
}

void Vantry::SetDefaultUser(User user) {
  // Built before the lock is taken, so readers don't wait for the allocation.
  auto next = std::make_shared<const User>(std::move(user));
  WriterLock lock(&mu_);
  default_user_ = std::move(next);
}

void Vantry::SetDefaultViewMode(std::string view_mode) {
  WriterLock lock(&mu_);
  // The copy, the change and the swap share one writer lock, so no other update can slip in
  // between and be lost. Calling default_user() here would lock mu_ a second time.
  User next = *default_user_;
  next.ViewMode = std::move(view_mode);
  default_user_ = std::make_shared<const User>(std::move(next));
}

std::string Vantry::css() const {
  ReaderLock lock(&mu_);
  return *css_;
}

void Vantry::SetCSS(std::string css) {
  auto next = std::make_shared<const std::string>(std::move(css));
  WriterLock lock(&mu_);
  css_ = std::move(next);
}

std::shared_ptr<const CommandTable> Vantry::commands() const {
  ReaderLock lock(&mu_);
  return commands_;
}

void Vantry::SetCommands(CommandTable commands) {
  auto next = std::make_shared<const CommandTable>(std::move(commands));
  WriterLock lock(&mu_);
  commands_ = std::move(next);
}

// "files", "/files" and "files/" all give "/files", while "" and "/" give "", so a path can be
// appended directly to the result.
std::string NormalizeURLPath(std::string_view url) {
  if (!url.empty() && url.front() == '/') url.remove_prefix(1);
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string out = "/" + std::string(url);
  if (out.back() == '/') out.pop_back();
  return out;
}

void Vantry::SetPrefixURL(std::string_view url) { PrefixURL = NormalizeURLPath(url); }
void Vantry::SetBaseURL(std::string_view url) { BaseURL = NormalizeURLPath(url); }

Status Vantry::Setup() {
  if (!Store || !Store->Users || !Store->Config || !Store->Share) {
    return Status::Error("setup: the stores are not set");
  }
  ConfigStore& config = *Store->Config;

  // 1. Asset box.
  Result<std::shared_ptr<const AssetBox>> box = OpenAssetBox("./assets/dist");
  if (!box.ok()) return box.status();
  Assets = *box;

  // 2. Scheduler, started last.
  Cron = std::make_unique<vantry::Cron>(clock_);

  // 3. Signing key.
  Status s = config.Get("key", Key);
  if (s.code() == ErrNotExist || (s.ok() && Key.empty())) {
    // A stored key that decodes to nothing (a null value) would sign tokens with an empty key,
    // which anyone can forge: treat it as missing.
    Result<std::vector<uint8_t>> key = GenerateRandomBytes(64);
    if (!key.ok()) return key.status();
    Key = std::move(*key);
    s = config.Save("key", Key);
    if (!s.ok()) return s;
  } else if (!s.ok()) {
    return s;
  }

  // 4. Global stylesheet.
  std::string css = this->css();
  s = config.Get("css", css);
  if (s.ok()) {
    SetCSS(std::move(css));
  } else if (s.code() == ErrNotExist) {
    s = config.Save("css", std::string());
    if (!s.ok()) return s;
  } else {
    return s;
  }

  // 5. Hook table: every event present, in memory only when the table was stored.
  CommandTable table;
  s = config.Get("commands", table);
  if (s.ok()) {
    for (std::string_view event : commandEvents) table.try_emplace(std::string(event));
    SetCommands(std::move(table));
  } else if (s.code() == ErrNotExist) {
    table.clear();
    for (std::string_view event : commandEvents) table.try_emplace(std::string(event));
    s = config.Save("commands", table);
    if (!s.ok()) return s;
    SetCommands(std::move(table));
  } else {
    return s;
  }

  // 6. Accounts.
  std::vector<User> users;
  Result<std::vector<User>> listed = Store->Users->Gets(NewFS);
  if (listed.ok()) {
    users = std::move(*listed);
  } else if (listed.status().code() != ErrNotExist) {
    return listed.status();
  }

  // 7. First administrator, from the template of new accounts.
  if (users.empty()) {
    if (AdminPassword.empty()) {
      // An administrator with an empty password would let anyone in.
      return Status(ErrEmptyPassword, "setup: the administrator password is empty");
    }
    User admin = *default_user();
    admin.ID = 0;
    admin.Username = "admin";
    Result<std::string> hash = HashPassword(AdminPassword);
    if (!hash.ok()) return hash.status().Wrap("setup: AdminPassword");
    admin.Password = std::move(*hash);
    admin.Admin = true;
    admin.AllowCommands = true;
    admin.AllowNew = true;
    admin.AllowEdit = true;
    admin.AllowPublish = true;
    s = Store->Users->Save(admin);
    if (!s.ok()) return s;
  }

  // 8. View-mode repair; a failed update is retried at the next start.
  for (User& user : users) {
    if (user.ViewMode == "list" || user.ViewMode == "mosaic") continue;
    user.ViewMode = "list";
    Status ignored = Store->Users->Update(user, {"ViewMode"});
    (void)ignored;
  }

  // 9. The template keeps no name or password.
  {
    User blank = *default_user();
    blank.Username.clear();
    blank.Password.clear();
    SetDefaultUser(std::move(blank));
  }

  // 10. Hourly share cleaning; it needs only the share store.
  std::shared_ptr<ShareStore> shares = Store->Share;
  Status added = Cron->Add("@hourly", [shares] { CleanShareLinks(*shares); });
  (void)added;  // the server then runs without share cleaning

  // 11.
  Cron->Start();
  return {};
}

// Store->Config must be set. Stored settings are decoded into the generator; when there are none,
// the generator's current settings are saved as the first entry.
Status Vantry::Attach(std::shared_ptr<vantry::StaticGen> generator) {
  if (!generator) return Status::Error("data should be a pointer to interface, not interface");
  Status s = generator->Setup();
  if (!s.ok()) return s;
  StaticGen = generator;
  const std::string name = "staticgen_" + generator->Name();
  Result<std::string> stored = Store->Config->GetRaw(name);
  if (stored.ok()) {
    Result<boost::json::value> v = json::ParseJSON(*stored);
    if (!v.ok()) return v.status();
    return generator->DecodeSettings(*v);
  }
  if (stored.status().code() == ErrNotExist) {
    return Store->Config->SaveRaw(name, generator->EncodeSettings());
  }
  return stored.status();
}

void CleanShareLinks(ShareStore& shares) {
  Result<std::vector<ShareLink>> links = shares.Gets();
  if (!links.ok()) {
    Log(links.status().message());
    return;
  }
  for (const ShareLink& link : *links) {
    // Expires has to be tested as well as the date: a permanent link carries the zero time, which
    // lies before now and would otherwise be deleted.
    if (!link.Expires || !link.ExpireDate.Before(Time::Now())) continue;
    Status s = shares.Delete(link.Hash);
    // A failed deletion is logged and the loop goes on; the link is tried again at the next
    // cleaning if it is still listed.
    if (!s.ok()) Log(s.message());
  }
}

void Vantry::ShareCleaner() {
  if (Store && Store->Share) CleanShareLinks(*Store->Share);
}

Status Vantry::Runner(std::string_view event, std::string_view path, std::string_view destination,
                      const User& user) {
  // Holding the table keeps the hook list alive while the hooks run, even if SetCommands replaces
  // it meanwhile. An unknown event or an empty list counts as success.
  const std::shared_ptr<const CommandTable> table = commands();
  auto it = table->find(std::string(event));
  if (it == table->end() || it->second.empty()) return {};
  return RunHooks(it->second, event, path, destination, user);
}

}  // namespace vantry
