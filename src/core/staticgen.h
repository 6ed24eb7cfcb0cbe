// The interface of a site generator (Hugo, Jekyll), and a base that keeps a generator's
// settings record.
//
// A generator's settings are a record declared with JsonFields (core/json_record.h), each field
// with its label: they are stored under "staticgen_" + Name() keyed by field name, listed by the
// settings API in declaration order, and changed there by field name. StaticGenSettings<S> keeps
// that record under a reader-writer lock, so the settings API may replace it while requests use
// it; readers take a whole copy with settings().
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "base/status.h"
#include "core/json.h"
#include "core/json_record.h"
#include "http/handler.h"

namespace vantry {

struct Context;

// One row of the settings screen: a field's name, its label and its current value.
struct SettingOption {
  std::string Variable;
  std::string Name;
  boost::json::value Value;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Variable", "variable", &SettingOption::Variable),
                      json::MakeField("Name", "name", &SettingOption::Name),
                      json::MakeField("Value", "value", &SettingOption::Value)};
  }
};

class StaticGen {
 public:
  virtual ~StaticGen() = default;

  // Sees every authenticated API request after the rules have passed; status 0 without error:
  // not taken.
  virtual http::HandlerResult Hook(Context& ctx, http::ResponseWriter& w, http::Request& r) = 0;
  // "hugo", "jekyll".
  virtual std::string Name() const = 0;
  // Serves the paths below "/preview" (prefix removed).
  virtual http::HandlerResult Preview(Context& ctx, http::ResponseWriter& w, http::Request& r) = 0;
  // Publishes the file of the request (now, or when a scheduled publication fires).
  virtual http::HandlerResult Publish(Context& ctx, http::ResponseWriter& w, http::Request& r) = 0;
  // The virtual path that stands for the site's settings file.
  virtual std::string SettingsPath() const = 0;
  // Prepares the generator once at start; an error stops the start.
  virtual Status Setup() = 0;

  // The settings record as JSON, keyed by field names.
  virtual std::string EncodeSettings() const = 0;
  // Replaces the fields that the JSON object names (all or nothing).
  virtual Status DecodeSettings(const boost::json::value& v) = 0;
  // Sets the fields named by the keys of changes (exactly, else without regard to case; keys
  // that name no field are ignored; null leaves a field unchanged). A value of the wrong type fails and changes nothing.
  virtual Status SetSettings(const boost::json::object& changes) = 0;
  // The fields in declaration order with their labels and current values.
  virtual std::vector<SettingOption> Settings() const = 0;
};

// Implements the settings half of StaticGen over the record type S.
template <json::Record S>
class StaticGenSettings : public StaticGen {
 public:
  S settings() const {
    ReaderLock lock(&settings_mu_);
    return settings_;
  }
  void set_settings(S s) {
    WriterLock lock(&settings_mu_);
    settings_ = std::move(s);
  }

  std::string EncodeSettings() const override { return json::Encode(settings()); }

  Status DecodeSettings(const boost::json::value& v) override {
    WriterLock lock(&settings_mu_);
    return json::DecodeInto(v, settings_);
  }

  Status SetSettings(const boost::json::object& changes) override {
    WriterLock lock(&settings_mu_);
    S work = settings_;
    for (const auto& kv : changes) {
      const std::string_view key(kv.key().data(), kv.key().size());
      if (!json::HasField<S>(key) && !json::HasField<S>(key, /*fold=*/true)) continue;
      if (kv.value().is_null()) continue;  // null leaves a setting as it is, lists included
      Status s = json::SetField(work, key, kv.value());
      if (!s.ok()) return s;
    }
    settings_ = std::move(work);
    return {};
  }

  std::vector<SettingOption> Settings() const override {
    const S s = settings();
    std::vector<SettingOption> out;
    json::ForEachField(s, [&](const json::FieldInfo& info, const auto& value) {
      Result<boost::json::value> v = json::ParseJSON(json::Encode(value));
      out.push_back(SettingOption{std::string(info.name), std::string(info.label),
                                  v.ok() ? std::move(*v) : boost::json::value()});
    });
    return out;
  }

 protected:
  explicit StaticGenSettings(S initial = S()) : settings_(std::move(initial)) {}

 private:
  mutable SharedMutex settings_mu_;
  S settings_ GUARDED_BY(settings_mu_);
};

}  // namespace vantry
