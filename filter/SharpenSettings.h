// The six settings that steer the sharpening. Each is an independent atomic value: the control
// interface writes them on its callers' threads while the streaming thread reads them once a frame.
#pragma once

#include "SharpenEngine.h"

#include <atomic>
#include <cstdint>

using AutomationBool = int16_t;  // VARIANT_BOOL: 0 is false, anything else true
constexpr AutomationBool kAutomationTrue = -1;

constexpr int32_t kDefaultThreshold = 0;
constexpr int32_t kDefaultRadius = 1;
constexpr int32_t kDefaultAmount = 250;

constexpr int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}
constexpr int32_t ClampThreshold(int32_t value) {
    return Clamp(value, SharpenEngine::kMinThreshold, SharpenEngine::kMaxThreshold);
}
constexpr int32_t ClampRadius(int32_t value) {
    return Clamp(value, SharpenEngine::kMinRadius, SharpenEngine::kMaxRadius);
}
constexpr int32_t ClampAmount(int32_t value) {
    return Clamp(value, SharpenEngine::kMinAmount, SharpenEngine::kMaxAmount);
}

class SharpenSettings {
public:
    int32_t Threshold() const { return threshold_.load(std::memory_order_relaxed); }
    int32_t Radius() const { return radius_.load(std::memory_order_relaxed); }
    int32_t UnsharpMask() const { return amount_.load(std::memory_order_relaxed); }
    AutomationBool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    AutomationBool UseDefaultThreshold() const { return useDefaultThreshold_.load(std::memory_order_relaxed); }
    AutomationBool UseDefaultRadius() const { return useDefaultRadius_.load(std::memory_order_relaxed); }

    // Integers are clamped into their ranges; booleans are stored as given.
    void SetThreshold(int32_t value) { threshold_.store(ClampThreshold(value), std::memory_order_relaxed); }
    void SetRadius(int32_t value) { radius_.store(ClampRadius(value), std::memory_order_relaxed); }
    void SetUnsharpMask(int32_t value) { amount_.store(ClampAmount(value), std::memory_order_relaxed); }
    void SetEnabled(AutomationBool value) { enabled_.store(value, std::memory_order_relaxed); }
    void SetUseDefaultThreshold(AutomationBool value) { useDefaultThreshold_.store(value, std::memory_order_relaxed); }
    void SetUseDefaultRadius(AutomationBool value) { useDefaultRadius_.store(value, std::memory_order_relaxed); }

    // What one frame is processed with, read once.
    struct Frame {
        bool enabled;
        int32_t radius;
        int32_t amount;
        int32_t threshold;
    };
    Frame ForFrame() const {
        return {Enabled() != 0, UseDefaultRadius() != 0 ? kDefaultRadius : Radius(), UnsharpMask(),
                UseDefaultThreshold() != 0 ? kDefaultThreshold : Threshold()};
    }

private:
    std::atomic<int32_t> threshold_{kDefaultThreshold};
    std::atomic<int32_t> radius_{kDefaultRadius};
    std::atomic<int32_t> amount_{kDefaultAmount};
    std::atomic<AutomationBool> enabled_{kAutomationTrue};
    std::atomic<AutomationBool> useDefaultThreshold_{kAutomationTrue};
    std::atomic<AutomationBool> useDefaultRadius_{kAutomationTrue};
};
