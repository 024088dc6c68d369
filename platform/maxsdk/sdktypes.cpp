/*
 * Keeps the scene's ticks-per-frame setting and intersects tick intervals.
 */
#include "platform/maxsdk/sdktypes.h"

#include <algorithm>

namespace MaxSDK {

namespace {
int g_ticksPerFrame = 160;
}

int GetTicksPerFrame()
{
    return g_ticksPerFrame;
}

void SetTicksPerFrame(int ticks)
{
    if (ticks > 0)
        g_ticksPerFrame = ticks;
}

int GetFrameRate()
{
    // Integer division, for example 4800 / 160 = 30.
    return TIME_TICKSPERSEC / g_ticksPerFrame;
}

Interval Interval::operator&(const Interval& o) const
{
    if (Empty() || o.Empty())
        return NEVER;
    const TimeValue s = std::max(m_start, o.m_start);
    const TimeValue e = std::min(m_end, o.m_end);
    // For [0,10] & [20,30], s=20 exceeds e=10, so NEVER.
    if (s > e)
        return NEVER;
    return Interval(s, e);
}

} // namespace MaxSDK
