// The scalar vocabulary that every layer shares.
#pragma once

#include <cstdint>
#include <string>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;

namespace Zem {

using String8 = std::string;
using Name = std::string;
using Seconds = double;

} // namespace Zem
