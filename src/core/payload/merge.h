// Smart merge and smart disable of one shared preset file, in memory.
#pragma once

#include <string>
#include <string_view>

#include "core/payload/contract.h"
#include "base/error.h"

namespace vorn {

// Empty target bytes stand for a missing target file.
[[nodiscard]] Result<std::string> smartMergeJSON(std::string_view target, std::string_view payload,
                                                 const contractEntry& row);

struct DisableResult {
  std::string data;  // the target bytes as passed in when !changed
  bool changed = false;
};
[[nodiscard]] Result<DisableResult> smartDisableJSON(std::string_view target,
                                                     const contractEntry& row);

}  // namespace vorn
