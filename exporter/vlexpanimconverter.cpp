#include "exporter/vlexpanimconverter.h"

#include "exporter/vlexputil.h"

namespace VLEXP {

int32_t ticksToMilliseconds(int64_t tick)
{
    return static_cast<int32_t>(tick * 1000 / MaxSDK::TIME_TICKSPERSEC);
}

int32_t AnimationConverter::sample(MaxSDK::INode* host, int32_t noScale)
{
    if (!host)
        return 0;
    interpolation = 1;
    node = host;
    nodeHandle = host->GetHandle();
    wideToMultiByte(nodeName, host->GetName(), Platform::CP_ACP);

    if (host->IsRootNode()) {
        parentNode = nullptr;
        parentHandle = 0;
        restTransform = toMatrix4(nodeLocalTransform(host, startTick));
        userProperties.clear();
        frames.clear();
        return 0;
    }

    MaxSDK::Matrix3 rest = nodeLocalTransform(host, startTick);
    if (noScale == 1)
        rest.NoScale();
    parentNode = host->GetParentNode();
    parentHandle = parentNode ? parentNode->GetHandle() : 0;
    restTransform = toMatrix4(rest);
    MaxSDK::MSTR props;
    host->GetUserPropBuffer(props);
    wideToMultiByte(userProperties, props.data(), Platform::CP_ACP);

    const int ticksPerFrame = MaxSDK::GetTicksPerFrame();
    const int64_t first = startTick / ticksPerFrame;
    const int64_t last = endTick / ticksPerFrame;
    if (first > last) {
        frames.clear();
        return 0;
    }
    frames.clear();
    frames.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t f = first; f <= last; ++f) {
        const auto tick = static_cast<MaxSDK::TimeValue>(f * ticksPerFrame);
        MaxSDK::Matrix3 m = nodeLocalTransform(host, tick);
        if (noScale == 1)
            m.NoScale();
        KeyFrameData key;
        key.time = ticksToMilliseconds(tick);
        decomposeTransform(key, m);
        frames.push_back(key);
    }
    return 0;
}

} // namespace VLEXP
