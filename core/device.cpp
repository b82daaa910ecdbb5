#include "core/device.h"

#include <stdexcept>

namespace vorta {

Device parse_device(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "cpu") return Device{DeviceType::CPU};
    if (lower == "cuda") return Device{DeviceType::CUDA};
    throw std::invalid_argument("Unknown device type: " + text);
}

std::string device_repr(const Device& device) {
    return std::string("device(type='") + (device.type == DeviceType::CPU ? "cpu" : "cuda") + "')";
}

}  // namespace vorta
