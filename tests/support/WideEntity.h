// Entities with many attributes, for the limits of the attribute counter.
#pragma once

#include "zem/Entity.h"

#define WIDE_ENTITY_1(p) ZEM_ATTRIBUTE(U32, p)
#define WIDE_ENTITY_2(p)                                                                           \
  WIDE_ENTITY_1(p##0);                                                                             \
  WIDE_ENTITY_1(p##1)
#define WIDE_ENTITY_4(p)                                                                           \
  WIDE_ENTITY_2(p##0);                                                                             \
  WIDE_ENTITY_2(p##1)
#define WIDE_ENTITY_8(p)                                                                           \
  WIDE_ENTITY_4(p##0);                                                                             \
  WIDE_ENTITY_4(p##1)
#define WIDE_ENTITY_16(p)                                                                          \
  WIDE_ENTITY_8(p##0);                                                                             \
  WIDE_ENTITY_8(p##1)
#define WIDE_ENTITY_32(p)                                                                          \
  WIDE_ENTITY_16(p##0);                                                                            \
  WIDE_ENTITY_16(p##1)
// Sixty-four attributes of type U32, named from the prefix.
#define WIDE_ENTITY_64(p)                                                                          \
  WIDE_ENTITY_32(p##0);                                                                            \
  WIDE_ENTITY_32(p##1)
