#pragma once
// The device tag: cpu or cuda. Only cpu can hold data in this build.
#include <cstdint>
#include <string>

namespace vorta {

/// Device-type codes.
enum class DeviceType : int32_t { CPU = 0, CUDA = 1 };

/// A device is only its type; there is no device index.
struct Device {
    DeviceType type = DeviceType::CPU;
    bool operator==(const Device& o) const { return type == o.type; }
    bool operator!=(const Device& o) const { return type != o.type; }
};

/// Case-insensitive "cpu" or "cuda"; anything else throws std::invalid_argument.
Device parse_device(const std::string& text);

/// "device(type='cpu')" or "device(type='cuda')".
std::string device_repr(const Device& device);

/// Message of every operation refused on a cuda tensor.
inline constexpr const char* kCudaDisabled = "CUDA is not enabled in this build.";

}  // namespace vorta
