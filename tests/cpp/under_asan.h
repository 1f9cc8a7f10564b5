// Whether this build runs under AddressSanitizer (g++ and clang say so
// differently): its allocator keeps neither the C library's heap figures nor
// the resident size that a plain build's tests measure.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_UNDER_ASAN 1
#endif
#endif
#ifndef ZV_UNDER_ASAN
#define ZV_UNDER_ASAN 0
#endif
