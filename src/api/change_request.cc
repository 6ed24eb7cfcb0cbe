#include "api/change_request.h"

#include "core/json.h"

namespace vantry::api {

namespace {

template <typename T>
Result<T> parseChange(std::string_view body, std::string_view what) {
  Result<boost::json::value> v = json::ParseFirstJSON(body);
  if (!v.ok()) return v.status();
  if (!v->is_object()) return Status::Error("change request: not a JSON object");
  T change;
  if (Status s = json::DecodeInto(*v, change); !s.ok()) return s;
  if (change.What != what) return Status(ErrWrongDataType);
  if (!change.Data) return Status(ErrWrongDataType);
  return change;
}

}  // namespace

Result<SettingsChange> ParseSettingsChange(std::string_view body) {
  Result<SettingsChange> change = parseChange<SettingsChange>(body, "settings");
  // The generator's values are kept as raw JSON, so their shape is checked here, with the rest of
  // the body's types: a body whose "staticGen" is no map of field names is a bad request.
  if (change.ok() && !change->Data->staticGen.is_null() && !change->Data->staticGen.is_object()) {
    return Status::Error("json: cannot decode into \"staticGen\" (want object)");
  }
  return change;
}

Result<UserChange> ParseUserChange(std::string_view body) {
  return parseChange<UserChange>(body, "user");
}

}  // namespace vantry::api
