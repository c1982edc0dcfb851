// Whether AddressSanitizer is built in: GCC says so with a macro, clang
// through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZAN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAN_ADDRESS_SANITIZER 1
#endif
#endif
