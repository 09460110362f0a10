// The six settings of a filter as its control interface reports them, for comparisons in tests;
// read and written through IQTZUshrpMsk, in the order of the filter's settings table.
#pragma once

#include <QTZUsMsk.h>

#include <ostream>

namespace TestSupport {

struct ControlSettings {
    LONG amount, radius, threshold;
    VARIANT_BOOL enabled, useDefaultRadius, useDefaultThreshold;

    bool operator==(const ControlSettings& o) const {
        return amount == o.amount && radius == o.radius && threshold == o.threshold && enabled == o.enabled &&
               useDefaultRadius == o.useDefaultRadius && useDefaultThreshold == o.useDefaultThreshold;
    }
    bool operator!=(const ControlSettings& o) const { return !(*this == o); }
};

// What a new filter has without stored settings.
inline constexpr ControlSettings kDefaultSettings = {250, 1, 0, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE};

inline std::ostream& operator<<(std::ostream& out, const ControlSettings& s) {
    return out << "{amount " << s.amount << ", radius " << s.radius << ", threshold " << s.threshold << ", enabled "
               << s.enabled << ", default radius " << s.useDefaultRadius << ", default threshold "
               << s.useDefaultThreshold << "}";
}

inline ControlSettings ReadSettings(IQTZUshrpMsk* control) {
    ControlSettings s{};
    control->get_UnsharpMask(&s.amount);
    control->get_Radius(&s.radius);
    control->get_Threshold(&s.threshold);
    control->get_Enabled(&s.enabled);
    control->get_UseDefaultRadius(&s.useDefaultRadius);
    control->get_UseDefaultThreshold(&s.useDefaultThreshold);
    return s;
}

// The booleans first, as a settings page writes them.
inline void WriteSettings(IQTZUshrpMsk* control, const ControlSettings& s) {
    control->put_Enabled(s.enabled);
    control->put_UseDefaultRadius(s.useDefaultRadius);
    control->put_UseDefaultThreshold(s.useDefaultThreshold);
    control->put_UnsharpMask(s.amount);
    control->put_Radius(s.radius);
    control->put_Threshold(s.threshold);
}

}  // namespace TestSupport
