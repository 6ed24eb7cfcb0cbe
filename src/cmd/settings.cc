/*
 * Sets up the program's options in two layers: command-line flags for the user and configuration
 * keys for the rest of the program. DeclareFlags fills the flag set first; SetUpConfig then gives
 * each key a default and ties most keys to a flag. The two functions are linked only by the flag
 * names, which must be spelled alike in both. The default of a bound flag stands here twice, once
 * per layer, and both copies have to change together.
 */
#include "cmd/settings.h"

#include <string>
#include <string_view>
#include <utility>

#include "api/recaptcha.h"

namespace vantry::cmd {

// The second argument is the one-letter form; 0 marks a flag that has none, such as commands or
// locale.
void DeclareFlags(FlagSet* f) {
  f->String("config", 'c', "", "Configuration file");
  f->Int("port", 'p', 0, "HTTP Port (default is random)");
  f->String("address", 'a', "", "Address to listen to (default is all of them)");
  f->String("database", 'd', "./vantry.db", "Database file");
  f->String("log", 'l', "stdout", "Errors logger; can use 'stdout', 'stderr' or file");
  f->String("scope", 's', ".", "Default scope option for new users");
  f->String("baseurl", 'b', "", "Base URL");
  // One string with the commands separated by spaces, whereas the Commands key in SetUpConfig
  // defaults to a list of three texts.
  f->String("commands", 0, "git svn hg", "Default commands option for new users");
  f->String("prefixurl", 0, "", "Prefix URL");
  f->String("view-mode", 0, "mosaic", "Default view mode for new users");
  f->String("recaptcha-key", 0, "", "ReCaptcha site key");
  f->String("recaptcha-secret", 0, "", "ReCaptcha secret");
  f->Bool("allow-commands", 0, true, "Default allow commands option for new users");
  f->Bool("allow-edit", 0, true, "Default allow edit option for new users");
  f->Bool("allow-publish", 0, true, "Default allow publish option for new users");
  f->Bool("allow-new", 0, true, "Default allow new option for new users");
  f->Bool("no-auth", 0, false, "Disables authentication");
  f->String("locale", 0, "",
            "Default locale for new users, set it empty to enable auto detect from browser");
  f->String("staticgen", 0, "", "Static Generator you want to enable");
  f->Bool("version", 'v', false, "Show version");
}

void SetUpConfig(const FlagSet& flags, Config* config) {
  config->SetDefault("Address", ConfigValue::Text(""));
  config->SetDefault("Port", ConfigValue::Text("0"));
  config->SetDefault("Database", ConfigValue::Text("./vantry.db"));
  config->SetDefault("Scope", ConfigValue::Text("."));
  config->SetDefault("Logger", ConfigValue::Text("stdout"));
  config->SetDefault("Commands", ConfigValue::List({ConfigValue::Text("git"),
                                                    ConfigValue::Text("svn"),
                                                    ConfigValue::Text("hg")}));
  config->SetDefault("AllowCommands", ConfigValue::Bool(true));
  config->SetDefault("AllowEdit", ConfigValue::Bool(true));
  config->SetDefault("AllowNew", ConfigValue::Bool(true));
  config->SetDefault("AllowPublish", ConfigValue::Bool(true));
  config->SetDefault("StaticGen", ConfigValue::Text(""));
  config->SetDefault("Locale", ConfigValue::Text(""));
  config->SetDefault("NoAuth", ConfigValue::Bool(false));
  config->SetDefault("BaseURL", ConfigValue::Text(""));
  config->SetDefault("PrefixURL", ConfigValue::Text(""));
  config->SetDefault("ViewMode", ConfigValue::Text("mosaic"));
  config->SetDefault("ReCaptchaKey", ConfigValue::Text(""));
  config->SetDefault("ReCaptchaSecret", ConfigValue::Text(""));
  config->SetDefault("AdminPassword", ConfigValue::Text("qlyst"));
  // No flag either: the captcha check's verification service, the published one by default.
  config->SetDefault("ReCaptchaVerifyURL",
                     ConfigValue::Text(std::string(vantry::api::kDefaultReCaptchaVerifyURL)));

  // Pairs of configuration key and flag name, written out because no fixed rule leads from one to
  // the other: Logger goes with log, ViewMode with view-mode, but BaseURL with baseurl. The flags
  // config and version have no pair, as no key stands for them.
  static constexpr std::pair<std::string_view, std::string_view> kBindings[] = {
      {"Port", "port"},
      {"Address", "address"},
      {"Database", "database"},
      {"Logger", "log"},
      {"Scope", "scope"},
      {"BaseURL", "baseurl"},
      {"Commands", "commands"},
      {"PrefixURL", "prefixurl"},
      {"ViewMode", "view-mode"},
      {"ReCaptchaKey", "recaptcha-key"},
      {"ReCaptchaSecret", "recaptcha-secret"},
      {"AllowCommands", "allow-commands"},
      {"AllowEdit", "allow-edit"},
      {"AllowPublish", "allow-publish"},
      {"AllowNew", "allow-new"},
      {"NoAuth", "no-auth"},
      {"Locale", "locale"},
      {"StaticGen", "staticgen"},
  };
  for (const auto& [key, flag] : kBindings) {
    // A flag name that was not declared is passed over without an error, so a misspelt pair
    // silently leaves its key unbound. The config receives the pointer from the lookup, not a copy
    // of the flag.
    if (const Flag* f = flags.Lookup(flag)) config->BindFlag(key, f);
  }
  config->SetConfigName("vantry");
  config->AddConfigPath(".");
}

}  // namespace vantry::cmd
