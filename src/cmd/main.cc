// The program: flags and configuration, the log destination, the listener, then the database,
// the central object and the server. The only place where every library meets.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/recaptcha.h"
#include "assets/box.h"
#include "base/log.h"
#include "base/version.h"
#include "cmd/config.h"
#include "cmd/flags.h"
#include "cmd/log_sinks.h"
#include "cmd/settings.h"
#include "core/user.h"
#include "core/vantry.h"
#include "fileutils/dir.h"
#include "fileutils/fileutils.h"
#include "fileutils/protected_files.h"
#include "http/server.h"
#include "staticgen/hugo.h"
#include "staticgen/jekyll.h"
#include "staticgen/site.h"
#include "store/stores.h"

namespace {

using vantry::cmd::Config;
using vantry::cmd::FlagSet;

[[noreturn]] void printVersion() {
  std::printf("vantry version %s\n", vantry::kVersion);
  std::fflush(stdout);
  std::exit(0);
}

// One log line with the failure, then status 1. There is no orderly stop: nothing is closed.
[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  vantry::Log(message);
  std::_Exit(1);
}

std::shared_ptr<vantry::fileutils::FileSystem> newFS(const std::string& scope) {
  return std::make_shared<vantry::fileutils::Dir>(scope);
}

// The template of new accounts, from the configuration.
vantry::User defaultUser(const Config& config) {
  vantry::User u;
  u.AllowCommands = config.GetBool("AllowCommands");
  u.AllowEdit = config.GetBool("AllowEdit");
  u.AllowNew = config.GetBool("AllowNew");
  u.AllowPublish = config.GetBool("AllowPublish");
  u.Commands = config.GetStringList("Commands");
  u.Rules.emplace();  // an empty list, not an absent one
  u.Locale = config.GetString("Locale");
  u.Scope = config.GetString("Scope");
  u.FileSystem = newFS(u.Scope);
  u.ViewMode = config.GetString("ViewMode");
  return u;
}

// The site generator that StaticGen names ("hugo" or "jekyll", exactly), or none.
std::shared_ptr<vantry::StaticGen> siteGenerator(const Config& config) {
  const std::string name = config.GetString("StaticGen");
  const std::string scope = config.GetString("Scope");
  if (name == "hugo") {
    vantry::staticgen::HugoSettings s;
    s.Root = scope;
    s.Public = vantry::fileutils::JoinPath(scope, "public");
    s.CleanPublic = true;
    return std::make_shared<vantry::staticgen::Hugo>(std::move(s));
  }
  if (name == "jekyll") {
    vantry::staticgen::JekyllSettings s;
    s.Root = scope;
    s.Public = vantry::fileutils::JoinPath(scope, "_site");
    s.Args = {"build"};
    s.CleanPublic = true;
    return std::make_shared<vantry::staticgen::Jekyll>(std::move(s));
  }
  return nullptr;
}

// Opens the database, builds and sets up the central object, attaches the site generator, and
// answers the request handler. Every failure is fatal. What it makes lives until the process
// ends.
vantry::http::RequestHandler handler(const Config& config) {
  // Never closed: what a killed process had committed stays.
  vantry::Result<std::shared_ptr<vantry::db::DB>> db = vantry::store::OpenDatabase(
      config.GetString("Database"), 0600, std::chrono::seconds(1));
  if (!db.ok()) fatal(db.status().message());
  // It holds the signing key and every password hash, and a write through the file routes would
  // tear the map under the engine: out of reach before the first request.
  if (vantry::Status st = vantry::ProtectedFiles::Process().Add(config.GetString("Database"));
      !st.ok()) {
    fatal(st.message());
  }

  auto* v = new vantry::Vantry();  // never freed: requests and the scheduler use it to the end
  v->NoAuth = config.GetBool("NoAuth");
  v->BaseURL = config.GetString("BaseURL");
  v->PrefixURL = config.GetString("PrefixURL");
  v->ReCaptchaKey = config.GetString("ReCaptchaKey");
  v->ReCaptchaSecret = config.GetString("ReCaptchaSecret");
  v->AdminPassword = config.GetString("AdminPassword");
  vantry::api::SetReCaptchaVerifyURL(config.GetString("ReCaptchaVerifyURL"));
  v->SetDefaultUser(defaultUser(config));
  v->NewFS = newFS;
  v->Store = std::make_shared<vantry::Store>(vantry::store::NewStores(db.value()));

  if (vantry::Status st = v->Setup(); !st.ok()) fatal(st.message());
  if (std::shared_ptr<vantry::StaticGen> gen = siteGenerator(config)) {
    if (vantry::Status st = v->Attach(gen); !st.ok()) fatal(st.message());
  }
  return vantry::api::Handler(v);
}

}  // namespace

int main(int argc, char** argv) {
  vantry::assets::RegisterDistBox();
  FlagSet flags(argc > 0 ? argv[0] : "vantry");
  vantry::cmd::DeclareFlags(&flags);
  Config config;
  vantry::cmd::SetUpConfig(flags, &config);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagSet::ParseResult parsed = flags.Parse(args);
  if (parsed.outcome == FlagSet::Outcome::kHelp) {
    std::fputs(flags.Usage().c_str(), stderr);
    std::puts("help requested");
    return 2;
  }
  if (parsed.outcome == FlagSet::Outcome::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), flags.Usage().c_str());
    std::printf("%s\n", parsed.message.c_str());
    return 2;
  }
  if (flags.Lookup("version")->bool_value) printVersion();

  if (const std::string& file = flags.Lookup("config")->string_value; !file.empty()) {
    config.ChooseFile(file);
  }
  if (vantry::Status st = config.ReadInConfig(); !st.ok()) {
    std::fprintf(stderr, "While parsing config: %s\n", st.message().c_str());
    return 2;
  }
  // It may hold AdminPassword and the reCAPTCHA secret.
  if (!config.file_used().empty()) (void)vantry::ProtectedFiles::Process().Add(config.file_used());
  vantry::SetLogSink(vantry::cmd::LogSinkFor(config.GetString("Logger")));

  vantry::Result<vantry::http::Listener> listener =
      vantry::http::ListenTCP(config.GetString("Address") + ":" + config.GetString("Port"));
  if (!listener.ok()) fatal(listener.status().message());
  // On standard output whatever the log destination, and before anything else can fail.
  std::printf("Listening on %s\n", listener->address().c_str());
  std::fflush(stdout);

  vantry::http::RequestHandler h = handler(config);
  vantry::Status st = vantry::http::Serve(listener.value(), std::move(h));
  fatal(st.ok() ? std::string("serving ended") : st.message());
}
