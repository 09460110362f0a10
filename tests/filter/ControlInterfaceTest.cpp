// IQTZUshrpMsk on a filter that is not in a graph: defaults, clamping, null pointers and the
// connection properties before the pins exist.
#include "ComTesting.h"

#include <gtest/gtest.h>

using TestSupport::Dll;

namespace {

// Reads and writes the settings of a filter that never joins a graph. SetUp creates the filter and
// asks it for its control interface, so control_ and filter_ are two references to one object, and
// each test starts with untouched settings. The tests write through a put method and read back
// through the matching get method, since a put reports S_OK even when it stores another value than
// it was given. The last test also creates the pins, which changes what the connection properties
// answer.
class ControlInterface : public TestSupport::DllTest {
protected:
    void SetUp() override {
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        ASSERT_TRUE(control_);
    }
    // Both references have to be gone before the base class cleans up, or the filter would still
    // be alive at that point.
    void TearDown() override {
        control_ = nullptr;
        filter_ = nullptr;
        DllTest::TearDown();
    }
    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
};

TEST_F(ControlInterface, NewFilterHasTheDefaults) {
    VARIANT_BOOL flag = 0;
    // A radius of -5 is not possible, so the first check also shows that the getter writes its
    // result.
    LONG value = -5;
    EXPECT_HR(S_OK, control_->get_Enabled(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_HR(S_OK, control_->get_UseDefaultRadius(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_HR(S_OK, control_->get_UseDefaultThreshold(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_HR(S_OK, control_->get_Radius(&value));
    EXPECT_EQ(value, 1);
    EXPECT_HR(S_OK, control_->get_Threshold(&value));
    EXPECT_EQ(value, 0);
    EXPECT_HR(S_OK, control_->get_UnsharpMask(&value));
    EXPECT_EQ(value, 250);
}

// One row ties a put method to the get method that reads the same setting. The calling convention
// is part of the pointer types and has to match the interface.
struct ClampCase {
    HRESULT (STDMETHODCALLTYPE IQTZUshrpMsk::*put)(LONG);
    HRESULT (STDMETHODCALLTYPE IQTZUshrpMsk::*get)(LONG*);
    LONG given;
    LONG stored;
};

TEST_F(ControlInterface, IntegerSettingsAreClampedNeverRefused) {
    // The ranges are 1 to 100 for the radius, 0 to 255 for the threshold and 0 to 500 for the
    // mask. A value outside moves to the nearer end, so 101 is stored as 100 and INT32_MIN as 1,
    // while 57 and 255 lie inside and stay.
    const ClampCase cases[] = {
        {&IQTZUshrpMsk::put_Radius, &IQTZUshrpMsk::get_Radius, 0, 1},
        {&IQTZUshrpMsk::put_Radius, &IQTZUshrpMsk::get_Radius, -7, 1},
        {&IQTZUshrpMsk::put_Radius, &IQTZUshrpMsk::get_Radius, 101, 100},
        {&IQTZUshrpMsk::put_Radius, &IQTZUshrpMsk::get_Radius, 57, 57},
        {&IQTZUshrpMsk::put_Radius, &IQTZUshrpMsk::get_Radius, INT32_MIN, 1},
        {&IQTZUshrpMsk::put_Threshold, &IQTZUshrpMsk::get_Threshold, -1, 0},
        {&IQTZUshrpMsk::put_Threshold, &IQTZUshrpMsk::get_Threshold, 256, 255},
        {&IQTZUshrpMsk::put_Threshold, &IQTZUshrpMsk::get_Threshold, 255, 255},
        {&IQTZUshrpMsk::put_UnsharpMask, &IQTZUshrpMsk::get_UnsharpMask, 501, 500},
        {&IQTZUshrpMsk::put_UnsharpMask, &IQTZUshrpMsk::get_UnsharpMask, -1, 0},
        {&IQTZUshrpMsk::put_UnsharpMask, &IQTZUshrpMsk::get_UnsharpMask, INT32_MAX, 500},
    };
    for (const ClampCase& c : cases) {
        // Clamping is not reported to the caller, who learns of it only by reading the value back.
        EXPECT_HR(S_OK, (control_.Get()->*c.put)(c.given)) << c.given;
        // This lies outside all three ranges and is set anew for each case, so a getter that
        // writes nothing cannot pass.
        LONG value = -12345;
        EXPECT_HR(S_OK, (control_.Get()->*c.get)(&value));
        EXPECT_EQ(value, c.stored) << "given " << c.given;
    }
}

TEST_F(ControlInterface, BooleansAreStoredAsGiven) {
    using Put = HRESULT (STDMETHODCALLTYPE IQTZUshrpMsk::*)(VARIANT_BOOL);
    using Get = HRESULT (STDMETHODCALLTYPE IQTZUshrpMsk::*)(VARIANT_BOOL*);
    const std::pair<Put, Get> fields[] = {
        {&IQTZUshrpMsk::put_Enabled, &IQTZUshrpMsk::get_Enabled},
        {&IQTZUshrpMsk::put_UseDefaultRadius, &IQTZUshrpMsk::get_UseDefaultRadius},
        {&IQTZUshrpMsk::put_UseDefaultThreshold, &IQTZUshrpMsk::get_UseDefaultThreshold}};
    for (const auto& [put, get] : fields) {
        // VARIANT_TRUE is -1, but other nonzero values must come back unchanged too: 1 stays 1 and
        // is not turned into -1.
        for (VARIANT_BOOL given : {VARIANT_BOOL{1}, VARIANT_BOOL{0}, VARIANT_BOOL{-1}, VARIANT_BOOL{0x1234}}) {
            EXPECT_HR(S_OK, (control_.Get()->*put)(given));
            // 77 is not among the given values, so it cannot be mistaken for a stored one.
            VARIANT_BOOL value = 77;
            EXPECT_HR(S_OK, (control_.Get()->*get)(&value));
            EXPECT_EQ(value, given);
        }
    }
}

TEST_F(ControlInterface, NullPointersAreInvalidArguments) {
    IQTZUshrpMsk* c = control_.Get();
    // The list needs a single pointer type, so getters for VARIANT_BOOL and for LONG take separate
    // loops. The answer to null is E_INVALIDARG here, while the filter's standard COM methods
    // answer E_POINTER.
    for (auto get : {&IQTZUshrpMsk::get_IsZOLTInputPinConnected, &IQTZUshrpMsk::get_IsZOLTOutputPinConnected,
                     &IQTZUshrpMsk::get_Enabled, &IQTZUshrpMsk::get_UseDefaultRadius,
                     &IQTZUshrpMsk::get_UseDefaultThreshold}) {
        EXPECT_HR(E_INVALIDARG, (c->*get)(nullptr));
    }
    for (auto get : {&IQTZUshrpMsk::get_InWidth, &IQTZUshrpMsk::get_InHeight, &IQTZUshrpMsk::get_InBits,
                     &IQTZUshrpMsk::get_OutWidth, &IQTZUshrpMsk::get_OutHeight, &IQTZUshrpMsk::get_OutBits,
                     &IQTZUshrpMsk::get_Radius, &IQTZUshrpMsk::get_Threshold, &IQTZUshrpMsk::get_UnsharpMask}) {
        EXPECT_HR(E_INVALIDARG, (c->*get)(nullptr));
    }
}

TEST_F(ControlInterface, ConnectionStateBeforeAndAfterThePinsExist) {
    IQTZUshrpMsk* c = control_.Get();
    VARIANT_BOOL flag = 42;
    // S_FALSE means that there is no pin to ask yet, which differs from S_OK with VARIANT_FALSE
    // for a pin without a connection.
    EXPECT_HR(S_FALSE, c->get_IsZOLTInputPinConnected(&flag));
    EXPECT_HR(S_FALSE, c->get_IsZOLTOutputPinConnected(&flag));
    EXPECT_EQ(flag, 42) << "left untouched before the pins exist";
    for (auto get : {&IQTZUshrpMsk::get_InWidth, &IQTZUshrpMsk::get_InHeight, &IQTZUshrpMsk::get_InBits,
                     &IQTZUshrpMsk::get_OutWidth, &IQTZUshrpMsk::get_OutHeight, &IQTZUshrpMsk::get_OutBits}) {
        // The sizes make no such distinction: they answer S_OK and -1 even without pins. Starting
        // from 0 shows that the -1 was written.
        LONG value = 0;
        EXPECT_HR(S_OK, (c->*get)(&value));
        EXPECT_EQ(value, -1);
    }
    // Asking for any pin creates both; they are unconnected.
    ComPtr<IPin> pin;
    ASSERT_HR(S_OK, filter_->FindPin(L"In", pin.Put()));
    EXPECT_HR(S_OK, c->get_IsZOLTInputPinConnected(&flag));
    EXPECT_EQ(flag, VARIANT_FALSE);
    // Only the input pin was asked for, so S_OK here shows that the output pin came into being
    // with it.
    EXPECT_HR(S_OK, c->get_IsZOLTOutputPinConnected(&flag));
    EXPECT_EQ(flag, VARIANT_FALSE);
}

}  // namespace
