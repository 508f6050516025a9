#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
// A generated preset-like document of about targetBytes bytes.
std::string generatePresetDocument(std::size_t targetBytes, uint32_t seed = 1);
