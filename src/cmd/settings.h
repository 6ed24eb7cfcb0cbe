// The program's flags and configuration keys, declared once at start.
#pragma once

#include "cmd/config.h"
#include "cmd/flags.h"

namespace vantry::cmd {

// Declares the twenty flags with their one-letter forms, defaults and help texts.
void DeclareFlags(FlagSet* flags);

// Sets the defaults of every key, binds each key but AdminPassword and ReCaptchaVerifyURL to
// its flag, names the configuration "vantry" and makes the working directory the first search
// directory.
// The flags must have been declared and must outlive the Config.
void SetUpConfig(const FlagSet& flags, Config* config);

}  // namespace vantry::cmd
