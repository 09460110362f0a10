// The six settings of a filter as its control interface reports them, for comparisons in tests.
#pragma once

#include <QTZUsMsk.h>

#include <ostream>

namespace TestSupport {

struct ControlSettings {
    LONG amount, radius, threshold;
    VARIANT_BOOL enabled, autoRadius, autoThreshold;

    bool operator==(const ControlSettings& o) const {
        return amount == o.amount && radius == o.radius && threshold == o.threshold && enabled == o.enabled &&
               autoRadius == o.autoRadius && autoThreshold == o.autoThreshold;
    }
};

inline std::ostream& operator<<(std::ostream& out, const ControlSettings& s) {
    return out << "{" << s.amount << ", " << s.radius << ", " << s.threshold << ", " << s.enabled << ", "
               << s.autoRadius << ", " << s.autoThreshold << "}";
}

inline ControlSettings ReadSettings(IQTZUshrpMsk* control) {
    ControlSettings s{};
    control->get_UnsharpMask(&s.amount);
    control->get_Radius(&s.radius);
    control->get_Threshold(&s.threshold);
    control->get_Enabled(&s.enabled);
    control->get_UseDefaultRadius(&s.autoRadius);
    control->get_UseDefaultThreshold(&s.autoThreshold);
    return s;
}

}  // namespace TestSupport
