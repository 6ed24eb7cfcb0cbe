// The compiled part of Boost.URL for the static MIPS builds, which have no Boost libraries.
#include <boost/url/src.hpp>
