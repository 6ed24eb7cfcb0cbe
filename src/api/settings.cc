// The settings API: the global stylesheet, the hook table and the site generator's settings,
// read and replaced by administrators. A change is stored first and then made current for every
// later request.
#include <string>
#include <vector>

#include "api/api.h"
#include "api/change_request.h"
#include "api/routes.h"
#include "core/context.h"
#include "core/json.h"
#include "core/staticgen.h"
#include "core/store.h"
#include "core/user.h"
#include "core/vantry.h"

namespace vantry::api {

namespace {

HandlerResult settingsGetHandler(Context& ctx, ResponseWriter& w, Request&) {
  if (!ctx.User->Admin) return {403, {}};
  Vantry& v = *ctx.Vantry;
  std::shared_ptr<const vantry::CommandTable> commands = v.commands();
  std::vector<SettingOption> options;
  if (v.StaticGen) options = v.StaticGen->Settings();
  json::Writer out;
  out.Raw("{\"css\":");
  out.String(v.css());
  out.Raw(",\"commands\":");
  json::EncodeValue(out, commands ? *commands : vantry::CommandTable());
  out.Raw(",\"staticGen\":");
  json::EncodeValue(out, options);
  out.Raw("}");
  return writeJSON(w, out.Take());
}

HandlerResult settingsPutHandler(Context& ctx, ResponseWriter&, Request& r) {
  if (!ctx.User->Admin) return {403, {}};
  Vantry& v = *ctx.Vantry;
  Result<std::string> body = r.ReadAll(Request::kMaxChangeBody);
  if (!body.ok()) return {400, body.status()};
  Result<SettingsChange> change = ParseSettingsChange(*body);
  if (!change.ok()) return {400, change.status()};
  const SettingsChangeData& data = *change->Data;
  ConfigStore& config = *v.Store->Config;

  if (change->Which == "commands") {
    vantry::CommandTable table = data.commands ? *data.commands : vantry::CommandTable();
    if (Status s = config.Save("commands", table); !s.ok()) return {500, s};
    v.SetCommands(std::move(table));
    return {200, {}};
  }
  if (change->Which == "css") {
    if (Status s = config.Save("css", data.css); !s.ok()) return {500, s};
    v.SetCSS(data.css);
    return {200, {}};
  }
  if (change->Which == "staticGen") {
    if (!v.StaticGen) return {500, Status::Error("no site generator is attached")};
    if (data.staticGen.is_object()) {
      if (Status s = v.StaticGen->SetSettings(data.staticGen.get_object()); !s.ok()) {
        return {500, s};
      }
    } else if (!data.staticGen.is_null()) {
      return {500, Status(ErrWrongDataType, "staticGen: not an object")};
    }
    if (Status s =
            config.SaveRaw("staticgen_" + v.StaticGen->Name(), v.StaticGen->EncodeSettings());
        !s.ok()) {
      return {500, s};
    }
    return {200, {}};
  }
  return {405, {}};
}

}  // namespace

HandlerResult settingsHandler(Context& ctx, ResponseWriter& w, Request& r) {
  if (r.path != "/" && !r.path.empty()) return {404, {}};
  if (r.method == "GET") return settingsGetHandler(ctx, w, r);
  if (r.method == "PUT") return settingsPutHandler(ctx, w, r);
  return {405, {}};
}

}  // namespace vantry::api
