/* Test-only LD_PRELOAD library: a getrandom() that does what the environment variable
 * VELMORS_GETRANDOM says, read afresh at every call, so a test can make the operating
 * system's randomness fail, stall or repeat while the process runs. Comma-separated:
 *
 *   (unset or empty)  the kernel's getrandom
 *   fail              every call fails with EIO
 *   nosys             every call fails with ENOSYS, as on kernels without the call
 *   eperm             every call fails with EPERM, as under a seccomp policy that refuses
 *                     calls it does not know
 *   pattern           a fixed byte stream instead of randomness: byte k of everything
 *                     handed out in this mode is (7k + 1) mod 256, so a generator keyed
 *                     from it draws the same rows in every process
 *   chunk=N           at most N bytes per call (short reads)
 *   eintr             every other call fails with EINTR before doing anything
 *   limit=N           once N pattern bytes have been handed out, fail with EIO
 *
 * Built by tests/python/test_entropy_failure.py with the system C compiler. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static unsigned long long pattern_position;
static unsigned long long calls;

static int has(const char *options, const char *word) {
    size_t n = strlen(word);
    for (const char *p = options; (p = strstr(p, word)) != NULL; p += n) {
        if ((p == options || p[-1] == ',') && (p[n] == '\0' || p[n] == ',' || p[n] == '=')) return 1;
    }
    return 0;
}

static unsigned long long number_after(const char *options, const char *word, unsigned long long fallback) {
    const char *p = options;
    size_t n = strlen(word);
    while ((p = strstr(p, word)) != NULL) {
        if ((p == options || p[-1] == ',') && p[n] == '=') return strtoull(p + n + 1, NULL, 10);
        p += n;
    }
    return fallback;
}

ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
    const char *options = getenv("VELMORS_GETRANDOM");
    if (options == NULL || options[0] == '\0') {
        return syscall(SYS_getrandom, buffer, length, flags);
    }
    ++calls;
    if (has(options, "eintr") && calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    if (has(options, "fail")) {
        errno = EIO;
        return -1;
    }
    if (has(options, "nosys")) {
        errno = ENOSYS;
        return -1;
    }
    if (has(options, "eperm")) {
        errno = EPERM;
        return -1;
    }
    size_t n = length;
    const unsigned long long chunk = number_after(options, "chunk", 0);
    if (chunk != 0 && n > chunk) n = (size_t)chunk;
    if (has(options, "pattern")) {
        const unsigned long long limit = number_after(options, "limit", ~0ULL);
        if (pattern_position >= limit) {
            errno = EIO;
            return -1;
        }
        if (n > limit - pattern_position) n = (size_t)(limit - pattern_position);
        unsigned char *out = buffer;
        for (size_t i = 0; i < n; ++i, ++pattern_position) out[i] = (unsigned char)(7 * pattern_position + 1);
        return (ssize_t)n;
    }
    return syscall(SYS_getrandom, buffer, n, flags);
}
