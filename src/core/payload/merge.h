// Smart merge and smart disable of one shared preset file, in memory.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"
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

// The same two, with the new bytes handed to sink in pieces (marshalJSONTo)
// instead of returned whole, so that the text of a large preset need not be
// in memory beside its parse tree. The errors are the same, and an error of
// sink is returned as it is. The disable answers false, and hands nothing
// over, when the target holds nothing of the family's.
[[nodiscard]] Status smartMergeJSONTo(std::string_view target, std::string_view payload,
                                      const contractEntry& row, const JsonSink& sink);
[[nodiscard]] Result<bool> smartDisableJSONTo(std::string_view target, const contractEntry& row,
                                              const JsonSink& sink);

}  // namespace vorn
