// Linked into the extension of the wheel only (ZV_GLIBC_FLOOR): the module
// runs on glibc 2.28 and later although it is built on a newer glibc.
//
// The linker binds every call to a C library function at the newest version
// of that function the build machine's glibc has. For the few functions
// glibc has given a new version since 2.28, and that this module or the
// static C++ runtime linked into it calls, a hidden definition here takes
// the call and passes it on to the oldest version, which every glibc since
// 2.2.5 has:
//   - the threads functions, moved from libpthread into libc in 2.34 (the old
//     and new versions are one function);
//   - exp, log, log2 and pow, whose 2.29 versions dropped the old error-handling
//     wrapper; the wrapper calls the same computation and differs only in
//     errno, which the module never reads, and in the NaN of log and log2 of a
//     number below zero: the wrapper's is positive, the new versions' is
//     (x - x) / (x - x), the processor's own (negative on x86-64). An array's
//     values and a saved state show it, so the shims of those two give the new
//     versions' NaN, and the module's values are a build's against any glibc.
// tools/test_wheel.sh checks that no symbol above 2.28 is left.
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#if !(defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__))
#error "the glibc floor shims are written for x86-64 glibc"
#endif

// The definitions have names of their own in C++ and the library's names
// as assembler labels, so that they meet neither glibc's declarations nor
// the compiler's built-in ones.
extern "C" {

#define ZV_OLDEST_OF(ret, name, params)                                             \
    ret zv_oldest_##name params;                                                   \
    __asm__(".symver zv_oldest_" #name ", " #name "@GLIBC_2.2.5");                 \
    __attribute__((visibility("hidden"))) ret zv_shim_##name params __asm__(#name);
#define ZV_OLDEST(ret, name, params, args) \
    ZV_OLDEST_OF(ret, name, params)        \
    ret zv_shim_##name params { return zv_oldest_##name args; }

ZV_OLDEST(int, pthread_create, (void* thread, const void* attr, void* (*start)(void*), void* arg),
          (thread, attr, start, arg))
ZV_OLDEST(int, pthread_join, (unsigned long thread, void** result), (thread, result))
ZV_OLDEST(int, pthread_detach, (unsigned long thread), (thread))
ZV_OLDEST(int, pthread_attr_setstacksize, (void* attr, unsigned long size), (attr, size))
ZV_OLDEST(int, pthread_once, (int* once, void (*init)(void)), (once, init))
ZV_OLDEST(int, pthread_mutex_trylock, (void* mutex), (mutex))
ZV_OLDEST(int, pthread_rwlock_rdlock, (void* lock), (lock))
ZV_OLDEST(int, pthread_rwlock_wrlock, (void* lock), (lock))
ZV_OLDEST(int, pthread_rwlock_unlock, (void* lock), (lock))
ZV_OLDEST(int, pthread_key_create, (unsigned* key, void (*destroy)(void*)), (key, destroy))
ZV_OLDEST(int, __pthread_key_create, (unsigned* key, void (*destroy)(void*)), (key, destroy))
ZV_OLDEST(int, pthread_key_delete, (unsigned key), (key))
ZV_OLDEST(void*, pthread_getspecific, (unsigned key), (key))
ZV_OLDEST(int, pthread_setspecific, (unsigned key, const void* value), (key, value))
ZV_OLDEST(double, exp, (double x), (x))
ZV_OLDEST(double, pow, (double x, double y), (x, y))

ZV_OLDEST_OF(double, log, (double x))
ZV_OLDEST_OF(double, log2, (double x))
double zv_shim_log(double x) { return x < 0 ? (x - x) / (x - x) : zv_oldest_log(x); }
double zv_shim_log2(double x) { return x < 0 ? (x - x) / (x - x) : zv_oldest_log2(x); }

#undef ZV_OLDEST
#undef ZV_OLDEST_OF

// std::random_device of the static C++ runtime refers to arc4random (new in
// 2.36) although nothing here makes one. The kernel's getrandom is asked
// directly (glibc's getentropy came in 2.25); like glibc's own arc4random
// this ends the process when the kernel has no entropy to give.
__attribute__((visibility("hidden"))) unsigned zv_shim_arc4random() __asm__("arc4random");
unsigned zv_shim_arc4random() {
    unsigned v = 0;
    if (syscall(SYS_getrandom, &v, sizeof v, 0) != static_cast<long>(sizeof v)) abort();
    return v;
}

// glibc 2.32 tells through this flag that the process has one thread, and
// the C++ runtime then skips atomic operations on reference counts. Held at
// 0 here: the runtime always takes the atomic path, which is right in every
// case.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

}  // extern "C"
