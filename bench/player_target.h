// A mod's data folder at the sizes players' folders have, for benchmarks
// whose cost grows with the bytes rather than with the number of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

// Writes every file of the contract under dataRoot (created if missing): the
// 19 shared presets as single-line JSON of a few hundred entities each, the
// four bridge presets at 0.6-0.7 MB and the others spread from 0.2 to 4 MB,
// the arrow art of an earlier install at its released sizes, and the bridge
// prefabs. Returns the bytes written; the same seed gives the same bytes.
[[nodiscard]] vorn::Result<std::size_t> writePlayerTarget(std::string_view dataRoot, uint32_t seed);

// The player's folder above with each of the four bridge presets grown to
// about bridgeBytes (single-line, as tools generate them), the shape of a mod
// whose presets are made by a tool rather than by hand. Returns the bytes
// written.
[[nodiscard]] vorn::Result<std::size_t> writeLargePresetTarget(std::string_view dataRoot,
                                                               std::size_t bridgeBytes, uint32_t seed);

// Writes the eight arrow art files under dataRoot at their released sizes
// (textures about 1.4 MB, particles about 27 KB); returns the bytes written.
[[nodiscard]] vorn::Result<std::size_t> writeArrowArt(std::string_view dataRoot, uint32_t seed);

// Writes count preset files of other mods under dataRoot's hd/env/preset
// tree, spread over a few dozen folders, their sizes in even steps on a log
// scale from 2 to 64 KB (about 18 KB on average), naming none of the
// family's files. Returns the bytes written.
[[nodiscard]] vorn::Result<std::size_t> writeOtherPresets(std::string_view dataRoot, uint32_t count,
                                                          uint32_t seed);

// A folder for one benchmark's files under TMPDIR (or /tmp), named after it
// and the clock; not made yet.
std::string benchFolder(std::string_view name);
// The repository's sample payload (VORN_REPO, else the current folder)
// copied to root/exe/data, with arrow art at its released sizes; returns the
// copy's path. Dies on a failure.
std::string writePayload(const std::string& root);

// Benchmark set-up that cannot go on: says what failed and ends the program.
[[noreturn]] void die(const std::string& what, const vorn::Error& e);
// Removes a folder and everything below it, links not followed; best effort.
void removeTree(const std::string& p);
// Copies a folder's files (flushed) and folders below it; dies on a failure.
void copyTree(const std::string& from, const std::string& to);
