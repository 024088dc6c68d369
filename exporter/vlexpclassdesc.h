// The one class descriptor the plug-in hands the host: it names the scene
// exporter and creates it.
#pragma once

#include "platform/maxsdk/sdk.h"

namespace VLEXP {

inline constexpr MaxSDK::Class_ID ORVANDEL_CLASS_ID(0x59cb3945, 0xae89ea5e);

} // namespace VLEXP

class OrvandelClassDesc : public MaxSDK::ClassDesc2 {
public:
    int IsPublic() override;
    // A new VLEXP::Orvandel from the host's allocator; null, after a message,
    // when that fails.
    void* Create(MaxSDK::BOOL loading = 0) override;
    // Both have no string-table entry: null.
    const MaxSDK::MCHAR* ClassName() override;
    const MaxSDK::MCHAR* Category() override;
    MaxSDK::SClass_ID SuperClassID() override;
    MaxSDK::Class_ID ClassID() override;
    MaxSDK::BOOL OkToCreate(MaxSDK::Interface* host) override;
    const MaxSDK::MCHAR* InternalName() override;
    MaxSDK::HINSTANCE HInstance() override;
};

namespace VLEXP {

// The descriptor, built on the first call; the same object every time.
OrvandelClassDesc* getOrvandelClassDesc();

} // namespace VLEXP
