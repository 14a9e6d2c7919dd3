// <regex> for the tests, without GCC's false "may be used uninitialized" reports on its std::function moves.
#pragma once

// GCC 12 with the address sanitizer reports the moved-from std::function inside the regex
// automaton as uninitialized; the library code is correct. Only these headers are exempted.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
