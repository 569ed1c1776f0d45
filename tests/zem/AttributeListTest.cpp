#include <gmock/gmock.h>

#include "support/WideEntity.h"
#include "zem/Entity.h"

namespace {

// Sixty-five attributes: one more than the counter once reached, when the last was left out of the
// list, and so out of the stored form, without a word.
class Wide : public Zem::Entity {
  ZEM_ENTITY(Wide, Entity);
  WIDE_ENTITY_64(a);
  ZEM_ATTRIBUTE(U32, last);
};

TEST(Attributes, EveryDeclaredAttributeIsListed) {
  std::vector<std::string> names;
  Zem::forEachAttribute<Wide>([&](auto const& info) { names.emplace_back(info.name); });
  EXPECT_EQ(names.size(), 65U);
  EXPECT_EQ(names.back(), "last");
  EXPECT_EQ(Wide::lastAttr.id, 64);
}

} // namespace
