// Symbolic links for the tests of the reparse-point refusal. Creating them is
// the only thing the tests need from the OS that the platform layer does not
// offer, so it lives here rather than in src/platform.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// Creates link as a symbolic link to the existing folder or file target.
// Returns "" on success, or why the link could not be made or would not be
// seen as a reparse point (callers skip the test with that reason).
std::string makeSymlink(std::string_view target, std::string_view link);
// Removes a link makeSymlink made, never what it points to.
bool removeSymlink(std::string_view link);

}  // namespace testsupport
