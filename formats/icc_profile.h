// Colour profiles (ICC), through LittleCMS.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The colours a profile describes the pixels in.
enum class TIccColours { Rgb, Grey, Other };

// As LittleCMS reads the profile; nothing when it can't read it as one.
std::optional<TIccColours> IccColours(const std::vector<uint8_t>& profile);
