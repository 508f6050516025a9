// A game-like target for transaction tests: a mod's data folder holding every
// shared preset file with the game's and other mods' entities and an older
// install of the family, retired arrow files, and files of other mods that an
// install must never touch. Also whole-tree pictures of a folder, so a test
// can say "byte for byte as before".
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/payload/source_check.h"
#include "core/plan/plan.h"

namespace testsupport {

// Fills dataRoot (created if missing). The same seed gives the same bytes.
void makeGameTarget(std::string_view dataRoot, uint32_t seed = 1);

// Every regular file under root by its "/"-separated relative path, with its
// bytes. Side files of interrupted writes are left out when asked.
using Tree = std::map<std::string, std::string>;
Tree readTree(std::string_view root, bool withSideFiles = true);
bool isSideFile(std::string_view rel);
// A readable difference of two trees ("" when equal), for test messages.
std::string treeDiff(const Tree& expected, const Tree& actual);

// The checked fingerprint of a source folder; fails the test when the check does.
vorn::SourceFingerprint checkedFingerprint(std::string_view sourceRoot);
// The bytes of a planned write; fails the test when they cannot be read.
std::string bytesOf(const vorn::PlannedBytes& content);
// A plan for the target; fails the test when planning does.
vorn::InstallPlan planFor(std::string_view sourceRoot, std::string_view dataRoot,
                          const vorn::InstallOptions& options);

}  // namespace testsupport
