// The settings of a filter as its control interface reports them, for comparisons in tests; read
// and written through IQTZUshrpMsk by the filter's settings table, in the table's order.
#pragma once

#include "SettingsTable.h"

#include <QTZUsMsk.h>

#include <ostream>

namespace TestSupport {

struct ControlSettings {
    // amount, radius, threshold, enabled, default radius, default threshold
    SettingValues values;

    int32_t& operator[](Setting setting) { return values[static_cast<std::size_t>(setting)]; }
    int32_t operator[](Setting setting) const { return values[static_cast<std::size_t>(setting)]; }
    bool operator==(const ControlSettings& o) const { return values == o.values; }
    bool operator!=(const ControlSettings& o) const { return !(*this == o); }
};

// What a new filter has without stored settings.
inline constexpr ControlSettings kDefaultSettings = {250, 1, 0, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE};

inline std::ostream& operator<<(std::ostream& out, const ControlSettings& s) {
    out << "{";
    for (const SettingDescription& d : kSettings) {
        out << (d.setting == kSettings[0].setting ? "" : ", ") << d.name << " " << s[d.setting];
    }
    return out << "}";
}

inline ControlSettings ReadSettings(IQTZUshrpMsk* control) {
    ControlSettings s{};
    ::ReadSettings(control, s.values);
    return s;
}

inline void WriteSettings(IQTZUshrpMsk* control, const ControlSettings& s) {
    ::WriteSettings(control, s.values);
}

}  // namespace TestSupport
