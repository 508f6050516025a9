#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct PresetShape {
  std::size_t bytes = 0;  // about this many
  // 0: as many entities of the plain kind as the bytes hold.
  uint32_t entities = 0;
  // One line without spaces, as some mods ship them; else four spaces.
  bool singleLine = false;
};
std::string generatePresetDocument(const PresetShape& shape, uint32_t seed = 1);
// A generated preset-like document of about targetBytes bytes, four-space.
std::string generatePresetDocument(std::size_t targetBytes, uint32_t seed = 1);
// Bytes that compress as badly as a texture's, the same for the same seed.
std::string generateAssetBytes(std::size_t size, uint32_t seed);
