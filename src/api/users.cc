// The users API: administrators manage every account; every account may change its own profile
// and password. Answers never carry a password hash.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/change_request.h"
#include "api/routes.h"
#include "core/context.h"
#include "core/json.h"
#include "core/password.h"
#include "core/store.h"
#include "core/user.h"
#include "core/vantry.h"
#include "fileutils/fileutils.h"

namespace vantry::api {

namespace {

// Takes the account ID from the path after dropping at most one slash at each end, so "/7" and
// "/7/" both give 7. One leading sign is accepted; what follows must be decimal digits, and an
// empty rest is an error.
Result<int32_t> getUserID(const Request& r) {
  std::string_view s = r.path;
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const std::string text(s);
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Status::Error("invalid account ID: \"" + text + "\"");
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Status::Error("invalid account ID: \"" + text + "\"");
    v = v * 10 + (c - '0');
    // Checked after each digit, so v is at most 2^31 before the next multiplication and a long run
    // of digits cannot overflow int64_t.
    if (v > (int64_t{1} << 31)) return Status::Error("account ID out of range: \"" + text + "\"");
  }
  if (negative) v = -v;
  // The loop lets 2^31 through because it is the magnitude of INT32_MIN: "-2147483648" is accepted
  // here, while "2147483648" is refused.
  if (v < INT32_MIN || v > INT32_MAX)
    return Status::Error("account ID out of range: \"" + text + "\"");
  return static_cast<int32_t>(v);
}

// A body that cannot be read and one that does not parse both come back as a failed Result, which
// the callers answer with 400.
Result<UserChange> getUser(Request& r) {
  Result<std::string> body = r.ReadAll(Request::kMaxChangeBody);
  if (!body.ok()) return body.status();
  return ParseUserChange(*body);
}

// Makes sure the scope names a directory, creating it when missing.
HandlerResult checkFS(const std::string& scope) {
  struct stat st;
  if (::stat(scope.c_str(), &st) != 0) {
    // Only a missing path leads to creating the directory; other stat failures, such as denied
    // permission, end the request with 500.
    if (errno != ENOENT) return {500, Status::FromErrno(errno, "stat", scope)};
    if (Status s = fileutils::MkdirAll(scope, 0776); !s.ok()) return {500, s};
    return {0, {}};
  }
  if (!S_ISDIR(st.st_mode)) return {400, Status::Error("Scope is not a dir")};
  return {0, {}};
}

// Turns an absent list into a present, empty one and leaves a list that the client sent untouched.
void fillEmptyLists(User& u) {
  if (!u.Rules) u.Rules.emplace();
  if (!u.Commands) u.Commands.emplace();
}

HandlerResult storeStatus(const Status& s) { return {s.code() == ErrNotExist ? 404 : 500, s}; }

// Replaces password by its hash. A password that bcrypt cannot take whole is the client's
// fault (400).
HandlerResult hashInPlace(std::string& password) {
  // On failure password still holds the clear text, so a caller must return before storing it.
  // Status 0 means that it now holds the hash and the request may go on.
  Result<std::string> hash = HashPassword(password);
  if (!hash.ok()) return {hash.status().code() == ErrNulInPassword ? 400 : 500, hash.status()};
  password = std::move(*hash);
  return {0, {}};
}

HandlerResult usersGetHandler(Context& ctx, ResponseWriter& w, Request& r) {
  Vantry& v = *ctx.Vantry;
  // Matched before getUserID, which would reject "base" as not a number.
  if (r.path == "/base") return writeJSON(w, json::Encode(*v.default_user()));
  if (r.path == "/") {
    Result<std::vector<User>> users = v.Store->Users->Gets(v.NewFS);
    if (!users.ok()) return {500, users.status()};
    for (User& u : *users) u.Password.clear();
    std::stable_sort(users->begin(), users->end(),
                     [](const User& a, const User& b) { return a.ID < b.ID; });
    return writeJSON(w, json::Encode(*users));
  }
  Result<int32_t> id = getUserID(r);
  if (!id.ok()) return {500, id.status()};
  Result<User> u = v.Store->Users->Get(*id, v.NewFS);
  if (!u.ok()) return storeStatus(u.status());
  u->Password.clear();
  return writeJSON(w, json::Encode(*u));
}

HandlerResult usersPostHandler(Context& ctx, ResponseWriter& w, Request& r) {
  Vantry& v = *ctx.Vantry;
  if (r.path != "/") return {405, {}};
  Result<UserChange> change = getUser(r);
  if (!change.ok()) return {400, change.status()};
  User u = *change->Data;
  if (u.Username.empty()) return {400, Status(ErrEmptyUsername)};
  if (u.Scope.empty()) return {400, Status(ErrEmptyScope)};
  if (u.Password.empty()) return {400, Status(ErrEmptyPassword)};
  fillEmptyLists(u);
  // An ID sent in the body is dropped, so the client cannot choose the ID of a new account.
  u.ID = 0;
  // Before the scope is made, so that a refused account leaves nothing behind.
  if (HandlerResult hashed = hashInPlace(u.Password); hashed.status != 0) return hashed;
  if (HandlerResult fs = checkFS(u.Scope); fs.status != 0) return fs;
  u.ViewMode = "mosaic";
  if (Status s = v.Store->Users->Save(u); !s.ok()) {
    return {s.code() == ErrExist ? 409 : 500, s};
  }
  // u.ID was zeroed above, so this relies on Save having written the new ID into u. The header has
  // to be set before WriteHeader sends the status.
  w.headers().Set("Location", "/settings/users/" + std::to_string(u.ID));
  w.WriteHeader(201);
  return {0, {}};
}

HandlerResult usersPutHandler(Context& ctx, ResponseWriter&, Request& r) {
  Vantry& v = *ctx.Vantry;
  const User& acting = *ctx.User;
  if (r.path == "/") return {405, {}};
  Result<int32_t> id = getUserID(r);
  if (!id.ok()) return {500, id.status()};
  // An account that is not an administrator gets past this point only for its own ID. The test
  // comes before the body is read, so a refused request is not parsed.
  if (!acting.Admin && acting.ID != *id) return {403, {}};
  Result<UserChange> change = getUser(r);
  if (!change.ok()) return {400, change.status()};
  User& data = *change->Data;
  const std::string& which = change->Which;

  // With NoAuth, a change to ID 0 sets the default view mode and returns without touching the
  // store, whatever Which says.
  if (*id == 0 && v.NoAuth) {
    v.SetDefaultViewMode(data.ViewMode);
    return {200, {}};
  }
  UsersStore& users = *v.Store->Users;
  if (which == "partial") {
    User u = data;
    u.ID = *id;
    // The field list limits what is written. This branch is open to accounts without administrator
    // rights, so adding a field here lets every account change it on itself.
    if (Status s = users.Update(u, {"CSS", "Locale", "ViewMode"}); !s.ok()) return storeStatus(s);
    return {200, {}};
  }
  if (which == "password") {
    if (data.Password.empty()) return {400, Status(ErrEmptyPassword)};
    // LockPassword stops an account from changing its own password; an administrator with the lock
    // can still set the password of another account.
    if (*id == acting.ID && acting.LockPassword) return {403, {}};
    User u;
    u.ID = *id;
    u.Password = data.Password;
    if (HandlerResult hashed = hashInPlace(u.Password); hashed.status != 0) return hashed;
    if (Status s = users.Update(u, {"Password"}); !s.ok()) return storeStatus(s);
    return {200, {}};
  }
  if (which == "all") {
    if (!acting.Admin) return {403, {}};
    if (data.Username.empty()) return {400, Status(ErrEmptyUsername)};
    if (data.Scope.empty()) return {400, Status(ErrEmptyScope)};
    // An empty password in a full update means "keep the present one". This is noted before
    // hashing, because data.Password is overwritten in place.
    const bool new_password = !data.Password.empty();
    if (new_password) {
      // Before the scope is made, so that a refused change leaves nothing behind.
      if (HandlerResult hashed = hashInPlace(data.Password); hashed.status != 0) return hashed;
    }
    if (HandlerResult fs = checkFS(data.Scope); fs.status != 0) return fs;
    fillEmptyLists(data);
    Result<User> stored = users.Get(*id, v.NewFS);
    if (!stored.ok()) return storeStatus(stored.status());
    data.ID = *id;
    // The update below replaces the whole record, so the stored hash is copied in as it is;
    // hashing it again would make the present password stop working.
    if (!new_password) data.Password = stored->Password;
    // The empty field list stands for every field, unlike the named lists of the two branches
    // above.
    if (Status s = users.Update(data, {}); !s.ok()) return {500, s};
    return {200, {}};
  }
  return {400, Status(ErrInvalidUpdateField)};
}

HandlerResult usersDeleteHandler(Context& ctx, ResponseWriter&, Request& r) {
  Vantry& v = *ctx.Vantry;
  if (r.path == "/") return {405, {}};
  Result<int32_t> id = getUserID(r);
  if (!id.ok()) return {500, id.status()};
  if (Status s = v.Store->Users->Delete(*id); !s.ok()) return storeStatus(s);
  return {200, {}};
}

}  // namespace

// Holds the only administrator check for GET, POST and DELETE, whose handlers test no rights
// themselves. PUT passes for everyone because usersPutHandler decides by ID and by kind of change.
HandlerResult usersHandler(Context& ctx, ResponseWriter& w, Request& r) {
  if (!ctx.User->Admin && r.method != "PUT") return {403, {}};
  if (r.method == "GET") return usersGetHandler(ctx, w, r);
  if (r.method == "POST") return usersPostHandler(ctx, w, r);
  if (r.method == "PUT") return usersPutHandler(ctx, w, r);
  if (r.method == "DELETE") return usersDeleteHandler(ctx, w, r);
  return {501, {}};
}

}  // namespace vantry::api
