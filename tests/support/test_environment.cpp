// Linked into every test program: the data folders follow the HOME each test
// sets. An XDG_DATA_HOME or XDG_CACHE_HOME of the session the tests run in
// would otherwise send what in-process tests write into the user's own folders.
#include <stdlib.h>

namespace {

struct Clear {
  Clear() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
};
const Clear CLEAR;

}  // namespace
