// Functions compiled for several processors. QV_CLONES("avx2", "default") in front of a
// function makes gcc build one version per target, and the loader picks the one the
// processor runs. Sanitized builds (QV_NO_CLONES) and other compilers get the one plain
// version: the loader picks a version before a sanitizer's run-time has started, which
// crashes under the thread sanitizer.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QV_NO_CLONES)
#define QV_HAVE_CLONES 1
#define QV_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define QV_HAVE_CLONES 0
#define QV_CLONES(...)
#endif
