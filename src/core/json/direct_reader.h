// The reader's fast way: the relaxed text read in one walk over the caller's
// bytes, comments and trailing commas taken as they come, with no copy, no
// stripping pass and no second reader. It takes only texts that the full
// reader (stripping, then RapidJSON) reads to the very same value, and
// refuses the rest without saying why: every error, numbers RapidJSON could
// call too big, nesting past the limit, and the odd texts that only
// stripping makes valid (a comment inside a number, a comma right after an
// opening bracket). The full reader then decides, and names the error.
#pragma once

#include <string_view>

#include "core/json/value_builder.h"

namespace vorn {

// True when data was read into out (out.root()). Texts of the input are
// passed to out as views into data.
[[nodiscard]] bool readDirect(std::string_view data, ValueBuilder& out);
// True when data holds one value that readDirect would take.
[[nodiscard]] bool checkDirect(std::string_view data);

// parseJSONC without the walk above: the measure tests hold it to.
[[nodiscard]] Result<Value> parseJSONCFullWay(std::string_view data);

}  // namespace vorn
