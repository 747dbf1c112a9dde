/*
 * Fills a table of function pointers from the sound library at run time, or gives the reason as
 * text; a build with KORVE_NO_SOUND_SERVER always gives the reason.
 */
#include "host/sound/pulse_simple.h"

#ifndef KORVE_NO_SOUND_SERVER
#include <dlfcn.h>
#endif

namespace korve::host::pulse {

#ifdef KORVE_NO_SOUND_SERVER
std::variant<Library, std::string> load(const char*) {
    return std::string("this KORVE was built without the sound server's output");
}
#else
namespace {

template <typename Call>
bool find(void* library, const char* symbol, Call& call) {
    call = reinterpret_cast<Call>(::dlsym(library, symbol));
    return call != nullptr;
}

}  // namespace

std::variant<Library, std::string> load(const char* name) {
    // RTLD_NOW makes unresolved functions fail here rather than at the first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::string("the sound server's library could not be loaded (") + ::dlerror() + ")";
    Library calls;
    // Looking up through the handle searches its dependencies too, which is how pa_strerror is
    // found.
    if (find(library, "pa_simple_new", calls.newStream) && find(library, "pa_simple_free", calls.freeStream) &&
        find(library, "pa_simple_write", calls.write) && find(library, "pa_simple_drain", calls.drain) &&
        find(library, "pa_strerror", calls.errorText))
        return calls;
    ::dlclose(library);
    return "the sound server's library " + std::string(name) + " lacks a call KORVE makes";
}
#endif

}  // namespace korve::host::pulse
