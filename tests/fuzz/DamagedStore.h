// The recorded store, with rows edited as a fuzzer's input says: values that mean something
// elsewhere in it, values at the edges of their range, rows under other keys, rows gone, and bytes
// damaged. Only rows that the tables accept are kept.
#pragma once

#include "fuzz/Network.h"

namespace Testing {

Recording::Store damagedStore(Input& input);
// A stored row with some of its values edited so. It must be the text of a document.
std::string editedRow(Input& input, std::string const& row, size_t edits = 1);

} // namespace Testing
