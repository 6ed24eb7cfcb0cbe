// JSON answers and page templates.
#include "api/api.h"
#include "base/version.h"
#include "core/context.h"
#include "core/vantry.h"
#include "http/asset_box.h"

namespace vantry::api {

// Status 0 tells Handler in router.cc that the answer is already written; it adds its own error
// text from 400 upwards.
HandlerResult writeJSON(ResponseWriter& w, std::string_view encoded) {
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  if (Status s = w.Write(encoded); !s.ok()) return {500, s};
  return {0, {}};
}

// The values that every page template rendered through renderFile can use. "ReCaptcha" is true
// when both key and secret are set, yet only the key is put into the data; the secret stays on the
// server.
std::map<std::string, TemplateValue> PageData(const Vantry& v) {
  std::map<std::string, TemplateValue> data;
  data.emplace("BaseURL", v.RootURL());
  data.emplace("NoAuth", v.NoAuth);
  data.emplace("Version", std::string(kVersion));
  data.emplace("CSS", TemplateValue::TrustedCSS(v.css()));
  data.emplace("ReCaptcha", !v.ReCaptchaKey.empty() && !v.ReCaptchaSecret.empty());
  data.emplace("ReCaptchaKey", v.ReCaptchaKey);
  // StaticGen may be null, and the templates then see an empty name.
  data.emplace("StaticGen", v.StaticGen ? v.StaticGen->Name() : std::string());
  return data;
}

// Goes by the end of the name, case-sensitively: "static/manifest.json" gives "application/json;
// charset=utf-8", and an ending not listed gives "text; charset=utf-8".
std::string TemplateContentType(std::string_view name) {
  auto ends = [&](std::string_view ext) {
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  const char* type = ends(".js")     ? "application/javascript"
                     : ends(".html") ? "text/html"
                     : ends(".json") ? "application/json"
                                     : "text";
  return std::string(type) + "; charset=utf-8";
}

// Loads, parses, renders and then writes. A failure in the first three steps returns 500 with
// neither header nor body touched, so Handler can still send its error text.
HandlerResult renderTemplate(ResponseWriter& w, const AssetBox& box, std::string_view name,
                             const TemplateValue& data) {
  Result<std::string> text = box.String(name);
  if (!text.ok()) return {500, text.status()};
  Result<std::shared_ptr<const http::Template>> t =
      http::Template::Parse(name, *text, http::TemplateKindFor(name));
  if (!t.ok()) return {500, t.status()};
  // Rendered whole before anything is written, so a failing template leaves the answer clean.
  Result<std::string> out = (*t)->Render(data);
  if (!out.ok()) return {500, out.status()};
  w.headers().Set("Content-Type", TemplateContentType(name));
  if (Status s = w.Write(*out); !s.ok()) return {500, s};
  return {0, {}};
}

HandlerResult renderFile(Context& ctx, ResponseWriter& w, std::string_view name) {
  const Vantry& v = *ctx.Vantry;
  // Assets may be null; checking here gives an error that names the template instead of a null
  // dereference.
  if (!v.Assets) return {500, Status::Error("template " + std::string(name) + ": no asset box")};
  return renderTemplate(w, *v.Assets, name, TemplateValue::Record(PageData(v)));
}

}  // namespace vantry::api
