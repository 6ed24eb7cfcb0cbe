// The compiled part of Boost.JSON for the static MIPS builds, which have no Boost libraries.
#include <boost/json/src.hpp>
