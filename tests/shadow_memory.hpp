#pragma once

// ZEM_SHADOW_MEMORY is defined in builds whose sanitizer reserves shadow memory (address, thread,
// memory): tests that cap the address space cannot run there, since the shadow alone is larger
// than any cap a test would set.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define ZEM_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEM_SHADOW_MEMORY 1
#endif
