// Linked into the tests only when they are built with ThreadSanitizer.
//
// QtCore starts a child process (QProcess) through glibc's clone() with CLONE_VM | CLONE_VFORK:
// until the exec the child runs in the parent's memory and on the starting thread's
// thread-local storage. The ThreadSanitizer runtime of GCC 12 does not intercept clone(), so it
// takes the child for the starting thread itself: what the child does through the runtime's
// interceptors before the exec changes that thread's state in the parent, and from then on no
// race involving that thread is reported. A test that starts a peer would pass blind.
//
// This definition takes the place of glibc's clone() for QtCore and turns such a start into a
// fork() that the runtime sees and handles (the child runs the same function in a copy of the
// memory and execs, or exits with its result). Only that kind of start, with no flag beyond
// those QtCore gives it, is turned into a fork: any other clone, or one with a flag this
// replacement does not know, goes to glibc as it came.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

using CloneFn = int (*)(int (*)(void *), void *, int, void *, ...);

int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list more;
    va_start(more, arg);
    pid_t *parentTid = va_arg(more, pid_t *);
    void *tls = va_arg(more, void *);
    pid_t *childTid = va_arg(more, pid_t *);
    va_end(more);

    const int processStart = CLONE_VM | CLONE_VFORK;
    const int known = processStart | CLONE_PIDFD | CSIGNAL;
    if ((flags & processStart) != processStart || (flags & ~known) != 0 ||
        (flags & CSIGNAL) != SIGCHLD) {
        static const auto real = reinterpret_cast<CloneFn>(::dlsym(RTLD_NEXT, "clone"));
        return real(fn, stack, flags, arg, parentTid, tls, childTid);
    }

    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn(arg));
    if (pid < 0)
        return -1;
    // Opening the pidfd after the fork cannot name another process: the pid stays the child's,
    // a zombie at worst, until someone waits for it, and nothing does before the caller has the
    // pidfd. QtCore, when it asks for a pidfd, waits through it and installs no SIGCHLD handler
    // that reaps with waitpid(-1), and the tests run no such reaper of their own.
    if (flags & CLONE_PIDFD) {
        const int pidFd = openPidFd(pid);
        if (pidFd < 0) {
            const int error = errno;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            errno = error;
            return -1;
        }
        *reinterpret_cast<int *>(parentTid) = pidFd;
    }
    return pid;
}
