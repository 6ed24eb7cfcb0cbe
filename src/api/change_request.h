// Change requests of the settings and users APIs: a JSON object whose head, "what" and "which",
// names the change and whose "data" carries the new values.
//
// Decoding is lenient about keys (exact, else without regard to case; unknown keys ignored) and
// reads only the first JSON value of the body. Plain values; safe from any thread.
#pragma once

#include <boost/json/value.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/status.h"
#include "core/hooks.h"
#include "core/json_record.h"
#include "core/user.h"

namespace vantry::api {

struct SettingsChangeData {
  std::string css;
  std::optional<CommandTable> commands;  // absent or null: an empty table
  boost::json::value staticGen;          // field name to value, applied by field name

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("css", "", &SettingsChangeData::css),
                      json::MakeField("commands", "", &SettingsChangeData::commands),
                      json::MakeField("staticGen", "", &SettingsChangeData::staticGen)};
  }
};

struct SettingsChange {
  std::string What;
  std::string Which;
  std::shared_ptr<SettingsChangeData> Data;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("What", "what", &SettingsChange::What),
                      json::MakeField("Which", "which", &SettingsChange::Which),
                      json::MakeField("Data", "data", &SettingsChange::Data)};
  }
};

struct UserChange {
  std::string What;
  std::string Which;
  std::shared_ptr<User> Data;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("What", "what", &UserChange::What),
                      json::MakeField("Which", "which", &UserChange::Which),
                      json::MakeField("Data", "data", &UserChange::Data)};
  }
};

// The settings change of a body. Fails with the reading failure when the body is empty or not
// JSON of this shape, and with ErrWrongDataType when "what" is not "settings" or "data" is
// missing or null.
Result<SettingsChange> ParseSettingsChange(std::string_view body);

// The account change of a body. Fails like ParseSettingsChange; "what" must be "user".
Result<UserChange> ParseUserChange(std::string_view body);

}  // namespace vantry::api
