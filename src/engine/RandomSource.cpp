/*
 * Draws every value afresh from OpenSSL's RAND_bytes and keeps no state, behind a factory that
 * exposes only the RandomSource interface.
 */
#include "engine/RandomSource.h"

#include <openssl/rand.h>

namespace Vigil {
namespace {

class SystemRandomSource final : public RandomSource {
  U32 randomU32() override {
    U32 value = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    return value;
  }
};

} // namespace

Zem::Ptr<RandomSource> systemRandomSource() {
  return Zem::make<SystemRandomSource>();
}

} // namespace Vigil
