/*
 * Checks that CCallback's QueryInterface hands back the ISampleGrabberCB pointer for exactly
 * IUnknown and ISampleGrabberCB, sets the out pointer to null for anything else and rejects a null
 * out pointer with E_POINTER. It also checks that AddRef and Release keep no count and never free
 * the object. CountingCallback overrides BufferCB only to add up the lengths it receives, so a
 * call can be seen to reach it.
 */
#include "shared/Callback.h"

#include <gtest/gtest.h>

namespace {

class CountingCallback final : public CCallback {
  public:
    HRESULT BufferCB(double, uint8_t*, int32_t length) override {
        bytes += length;
        return S_OK;
    }
    int64_t bytes = 0;
};

TEST(CallbackTest, QueryInterface_answersItselfForItsTwoInterfacesOnly) {
    // Flipping one bit in data4 of the first IID and in data1 of the second gives IIDs that differ
    // from the real ones by one bit at each end of the structure. A QueryInterface that compared
    // only part of the IID would accept them.
    IID almostUnknown = IID_IUnknown;
    almostUnknown.data4[7] ^= 1;
    IID almostGrabber = IID_ISampleGrabberCB;
    almostGrabber.data1 ^= 0x80000000u;
    struct Case {
        const char* description;
        IID iid;
        HRESULT result;
        bool itself;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK, true},
        {"ISampleGrabberCB", IID_ISampleGrabberCB, S_OK, true},
        {"one bit off IUnknown", almostUnknown, E_NOINTERFACE, false},
        {"one bit off ISampleGrabberCB", almostGrabber, E_NOINTERFACE, false},
    };
    CountingCallback callback;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // The out pointer starts non-null, so a failing call that left it untouched would be
        // caught by the nullptr check.
        void* object = &callback;  // must be overwritten either way
        EXPECT_EQ(callback.QueryInterface(c.iid, &object), c.result);
        EXPECT_EQ(object, c.itself ? static_cast<ISampleGrabberCB*>(&callback) : nullptr);
    }
    EXPECT_EQ(callback.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(CallbackTest, AddRefAndRelease_neitherCountNorFree) {
    // AddRef always returns 1 and Release always returns 0. QueryInterface adds no reference
    // either, so ten releases after five references must not free the object.
    auto* callback = new CountingCallback;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(callback->AddRef(), 1u);
        void* object = nullptr;
        callback->QueryInterface(IID_ISampleGrabberCB, &object);  // no count either
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(callback->Release(), 0u);
    // Still alive and working after more releases than references.
    uint8_t block[6400] = {};
    EXPECT_EQ(callback->BufferCB(0.0, block, sizeof block), S_OK);
    EXPECT_EQ(callback->SampleCB(0.0, nullptr), S_OK);
    EXPECT_EQ(callback->bytes, 6400);
    delete callback;
}

}  // namespace
