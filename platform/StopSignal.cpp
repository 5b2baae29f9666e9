/*
 * Implements the stop signal with an atomic flag and an eventfd. Raise sets the flag and then
 * writes to the eventfd, making it readable for anyone polling it. Sleep polls that descriptor
 * until a deadline, ending early when it becomes readable.
 */
#include "platform/StopSignal.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

StopSignal::StopSignal() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal()
{
    if (FFd >= 0)
        ::close(FFd);
}

void StopSignal::Raise()
{
    FRaised.store(true);
    if (FFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(FFd, &one, sizeof one);
    }
}

bool StopSignal::Sleep(int Ms) const
{
    if (Raised())
        return false;
    if (FFd < 0) {
        QThread::msleep(static_cast<unsigned long>(std::max(Ms, 0)));
        return !Raised();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    pollfd p{FFd, POLLIN, 0};
    for (;;) {
        // Rounds up, so a remainder of 0.3 ms polls for 1 ms instead of returning at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return !Raised();
        const int r = ::poll(&p, 1, static_cast<int>(left));
        // Only Raise writes to the descriptor, so any readiness means the signal was raised.
        if (r > 0 || Raised())
            return false;
        // On EINTR the loop polls again for the time that is left; any other error ends the sleep
        // early.
        if (r < 0 && errno != EINTR)
            return !Raised();
    }
}
