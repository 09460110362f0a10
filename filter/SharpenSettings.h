// The six settings that steer the sharpening. Each is an independent atomic value: the control
// interface writes them on its callers' threads while the streaming thread reads them once a frame.
#pragma once

#include "SettingsTable.h"

#include <array>
#include <atomic>
#include <cstdint>

class SharpenSettings {
public:
    SharpenSettings() { Reset(); }

    int32_t Get(Setting setting) const { return values_[Index(setting)].load(std::memory_order_relaxed); }
    // Integers are clamped into their ranges; booleans are stored as given.
    void Set(Setting setting, int32_t value) {
        values_[Index(setting)].store(Clamped(setting, value), std::memory_order_relaxed);
    }
    // Every setting at its default.
    void Reset() {
        for (const SettingDescription& d : kSettings) Set(d.setting, d.defaultValue);
    }

    // What one frame is processed with, read once.
    struct Frame {
        bool enabled;
        int32_t radius;
        int32_t amount;
        int32_t threshold;
    };
    Frame ForFrame() const {
        const bool defaultRadius = Get(Setting::UseDefaultRadius) != 0;
        const bool defaultThreshold = Get(Setting::UseDefaultThreshold) != 0;
        return {Get(Setting::Enabled) != 0,
                defaultRadius ? Describe(Setting::Radius).defaultValue : Get(Setting::Radius), Get(Setting::Amount),
                defaultThreshold ? Describe(Setting::Threshold).defaultValue : Get(Setting::Threshold)};
    }

private:
    static constexpr std::size_t Index(Setting setting) { return static_cast<std::size_t>(setting); }

    std::array<std::atomic<int32_t>, kSettingCount> values_;
};
