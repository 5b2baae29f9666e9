#pragma once

// When the drain refreshes the window while it lists a batch of N records: after every 5th
// record of a batch of 10 or more, after every even-numbered record of 6 to 9, and inside the
// loop not at all for 5 or fewer. After the loop it always refreshes once more (when N > 0).
constexpr bool RefreshAfterRecord(int I, int N)
{
    if (N >= 10)
        return I % 5 == 0;
    if (N >= 6)
        return I % 2 == 0;
    return false;
}

// The drain runs 250 ms after the last datagram of a burst. A steady stream never pauses that
// long, so the wait is bounded: once the oldest queued datagram has waited MaxQueueWaitMs, the
// drain runs although datagrams keep coming. A burst that ends within MaxQueueWaitMs - DrainDelayMs
// of its first datagram is drained 250 ms after its last, as always; a longer one at the bound.
inline constexpr int DrainDelayMs = 250;
inline constexpr int MaxQueueWaitMs = 1000;

// How long from now until the oldest queued datagram reaches the bound.
constexpr int MaxWaitDelay(long long OldestWaitMs)
{
    return OldestWaitMs >= MaxQueueWaitMs ? 0 : static_cast<int>(MaxQueueWaitMs - OldestWaitMs);
}

// How much of the pause after the last datagram is left SinceLastUs after it, in whole ms; 0
// when the drain is due (less than half a ms left is due: the timers count in ms).
constexpr int DrainDelayRestMs(long long SinceLastUs)
{
    const long long restUs = DrainDelayMs * 1000LL - SinceLastUs;
    return restUs < 500 ? 0 : static_cast<int>((restUs + 500) / 1000);
}

static_assert(DrainDelayRestMs(0) == DrainDelayMs);
static_assert(DrainDelayRestMs(200'000) == 50);
static_assert(DrainDelayRestMs(249'400) == 1);
static_assert(DrainDelayRestMs(249'600) == 0);
static_assert(DrainDelayRestMs(250'000) == 0);
static_assert(DrainDelayRestMs(1'000'000) == 0);
