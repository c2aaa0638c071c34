/*
 * Loads the library whose soname the build defines, resolving all symbols at once and sharing them
 * globally. Without that build setting it reports success and does nothing.
 */
#include "apps/oxkit/OnDemand.h"

#ifdef OXKIT_FOUNDATION_LIBRARY
#include <dlfcn.h>
#endif

namespace oxkit {

bool loadOnDemand(OnDemand library, std::string* problem) {
#ifdef OXKIT_FOUNDATION_LIBRARY
    // Found by the program's RUNPATH, like the libraries it links.
    const char* soname = library == OnDemand::Foundation ? OXKIT_FOUNDATION_LIBRARY : OXKIT_TRANSFORMERS_LIBRARY;
    if (dlopen(soname, RTLD_NOW | RTLD_GLOBAL)) return true;
    // The loader's message is read right after the failure, so it still describes this dlopen.
    const char* why = dlerror();
    if (problem) *problem = std::string("cannot load ") + soname + ": " + (why ? why : "unknown");
    return false;
#else
    (void)library;
    (void)problem;
    return true;
#endif
}

}  // namespace oxkit
