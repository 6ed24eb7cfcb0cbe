// The compiled part of toml++ for the static MIPS builds (the host links Debian's shared copy).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
