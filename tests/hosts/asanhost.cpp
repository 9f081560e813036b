// libvokrin-asanhost.so: preloaded after the ASan runtime into a host built without it
// (jalv.gtk3), so that the runtime can start there.
//
// Preloaded into a host that is not built with ASan, the runtime starts inside the first call to
// malloc. In jalv.gtk3 that call comes from a library constructor (libgpg-error's) inside glibc's
// bindtextdomain, which holds the gettext state lock for writing. The runtime's start looks up
// swift_demangle with dlsym and clears the failure with dlerror; dlerror translates its message
// through gettext, which takes and releases the same lock. That release frees the lock
// bindtextdomain still holds, whose own release then leaves it broken, and gtk_init's next
// bindtextdomain waits on it for ever. Defined here, the lookup succeeds, dlerror has no message
// to translate, and the lock is never touched. The runtime calls it only for Swift names, which
// this process has none of; null means "not demangled".
#include <cstddef>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) char* swift_demangle(const char*, size_t, char*, size_t*,
                                                                        uint32_t) {
  return nullptr;
}
