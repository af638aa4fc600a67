// The target's programs end on an uncaught exception without naming it:
// the C++ library's verbose handler brings its symbol demangler along
// (about 50 KB), for a message nobody on the board reads.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
