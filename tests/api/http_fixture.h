// A central object over in-memory stores, a temporary scope directory and a small asset box,
// with helpers that send one request through the whole request function.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "base/log.h"
#include "core/memory_stores.h"
#include "core/password.h"
#include "core/user.h"
#include "core/vantry.h"
#include "fileutils/dir.h"
#include "http/asset_box.h"
#include "http/response_recorder.h"
#include "testing/temp_dir.h"

namespace vantry::api {

struct Answer {
  int code = 0;
  std::string body;
  Headers headers;
  std::string path;  // the request path as routing left it
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = vantry::testing::MakeMemoryStore();
    v_ = std::make_unique<Vantry>();
    v_->Store = store_;
    v_->Key.assign(64, 0x42);
    v_->NewFS = [](const std::string& scope) { return std::make_shared<fileutils::Dir>(scope); };
    v_->Assets = MakeMemoryAssetBox({
        {"index.html",
         "<meta name=\"base\" content=\"{{ .BaseURL }}\"><meta name=\"staticgen\" content=\"{{ "
         ".StaticGen }}\">"
         "<meta name=\"noauth\" content=\"{{ .NoAuth }}\"><meta name=\"version\" content=\"{{ "
         ".Version }}\">"
         "<meta name=\"recaptcha\" content=\"{{ .ReCaptchaKey }}\"><script>window.CSS = {{ .CSS "
         "}};</script>"
         "{{ if .ReCaptcha }}<script "
         "src=\"https://www.google.com/recaptcha/api.js?render=explicit\"></script>{{ end }}"
         "<script src=\"{{ .BaseURL }}/static/js/app.js\"></script>"},
        {"sw.js", "self.x = 1;"},
        {"static/manifest.json", "{\"start_url\": \"{{ .BaseURL }}/\"}"},
        {"static/img/icons/favicon.ico", std::string("\x00\x00\x01\x00", 4)},
    });
    User def;
    def.Scope = scope_;
    def.ViewMode = "list";
    def.AllowEdit = true;
    def.FileSystem = v_->NewFS(scope_);
    v_->SetDefaultUser(def);
    SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
  }

  void TearDown() override { SetLogSink(StdoutLogSink()); }

  // Adds an account with the given password and returns it as stored.
  User addUser(const std::string& name, const std::string& password, bool admin = false,
               bool allow_edit = true) {
    User u;
    u.Username = name;
    Result<std::string> hash = HashPassword(password);
    EXPECT_TRUE(hash.ok());
    u.Password = *hash;
    u.Admin = admin;
    u.AllowEdit = allow_edit;
    u.Scope = scope_;
    u.ViewMode = "list";
    EXPECT_TRUE(store_->Users->Save(u).ok());
    return u;
  }

  // Appends a rule refusing each path to the account's rules (made present when absent).
  static void refuse(User& u, const std::vector<std::string>& paths) {
    if (!u.Rules) u.Rules.emplace();
    for (const std::string& p : paths) {
      auto rule = std::make_shared<Rule>();
      rule->Path = p;
      u.Rules->push_back(rule);
    }
  }

  void writeFile(const std::string& rel, const std::string& content) {
    const std::filesystem::path p = std::filesystem::path(scope_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  Answer send(std::string method, std::string path,
              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
              std::string query = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.raw_query = std::move(query);
    for (auto& [k, val] : headers) r.headers.Add(k, val);
    r.SetBody(std::move(body));
    http::ResponseRecorder w;
    Handler(v_.get())(w, r);
    return {w.code(), w.body(), w.sent_headers(), r.path};
  }

  std::string signIn(const std::string& name, const std::string& password) {
    Answer a = send("POST", "/api/auth/get", {},
                    "{\"username\":\"" + name + "\",\"password\":\"" + password + "\"}");
    EXPECT_EQ(a.code, 200) << a.body;
    return a.body;
  }

  vantry::testing::TempDir scope_dir_{"vantry-http"};
  const std::string scope_ = scope_dir_.path();
  std::shared_ptr<Store> store_;
  std::unique_ptr<Vantry> v_;
  std::vector<std::string> log_;
};

}  // namespace vantry::api
