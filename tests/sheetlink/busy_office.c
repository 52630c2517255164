/* Loaded into an office with LD_PRELOAD: once the file BUSY_OFFICE_FLAG
 * names exists, the office's next read from a socket (a call arriving
 * through its pipe) never returns and keeps a core busy, as an office
 * caught in a loop does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static void spinWhenAsked(void) {
    const char *flag = getenv("BUSY_OFFICE_FLAG");
    if (!flag || access(flag, F_OK) != 0)
        return;
    for (volatile unsigned long turns = 0;; ++turns) {
    }
}

ssize_t recv(int fd, void *buffer, size_t length, int flags) {
    static ssize_t (*real)(int, void *, size_t, int);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
    spinWhenAsked();
    return real(fd, buffer, length, flags);
}

ssize_t recvfrom(int fd, void *buffer, size_t length, int flags, struct sockaddr *from,
                 socklen_t *fromLength) {
    static ssize_t (*real)(int, void *, size_t, int, struct sockaddr *, socklen_t *);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t, int, struct sockaddr *, socklen_t *))dlsym(
            RTLD_NEXT, "recvfrom");
    spinWhenAsked();
    return real(fd, buffer, length, flags, from, fromLength);
}
