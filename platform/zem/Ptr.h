// Counted objects. The count lives in the object, so `this` converts to a Ptr at any time, in a
// constructor or a destructor too. There is one thread, and the count is not atomic.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

#include "zem/Types.h"

namespace Zem {

class PtrInterface {
public:
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;
  virtual ~PtrInterface() = default;

protected:
  PtrInterface() = default;

  U32 references() const { return references_; }
  bool beingDestroyed() const { return references_ > destroying / 2; }

private:
  template <class T> friend class Ptr;

  // The count during destruction: so far from zero that nothing frees the object a second time.
  static constexpr U32 destroying = 1U << 30;

  void acquire() const { ++references_; }
  void release() const;

  // Born with the reference that `make` hands on, so a constructor may lend out `this`.
  mutable U32 references_ = 1;
};

// Holds the base pointer, so that a Ptr to a type that is only declared can be stored and dropped.
template <class T> class Ptr {
public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* object) : object_(object) { acquire(); }
  Ptr(Ptr const& other) : object_(other.object_) { acquire(); }
  Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

  template <class U>
  requires std::convertible_to<U*, T*> Ptr(Ptr<U> const& other) : object_(other.object_) {
    acquire();
  }

  ~Ptr() {
    if (object_ != nullptr) {
      object_->release();
    }
  }

  // The old object is released last: its destructor already sees the new value.
  Ptr& operator=(Ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return static_cast<T*>(const_cast<PtrInterface*>(object_)); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return object_ != nullptr; }

  template <class U> bool operator==(Ptr<U> const& other) const { return object_ == other.object_; }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }

  template <class... Args> static Ptr create(Args&&... args) {
    return adopt(new T(std::forward<Args>(args)...));
  }

  // Takes over the reference that an object is born with, for a type that allocates itself.
  static Ptr adopt(T* newborn) {
    Ptr created;
    created.object_ = newborn;
    return created;
  }

private:
  template <class U> friend class Ptr;

  void acquire() const {
    if (object_ != nullptr) {
      object_->acquire();
    }
  }

  PtrInterface const* object_ = nullptr;
};

template <class T, class... Args> Ptr<T> make(Args&&... args) {
  return Ptr<T>::create(std::forward<Args>(args)...);
}

// Null when the object is absent or of another type.
template <class T, class U> Ptr<T> dynamicCast(Ptr<U> const& object) {
  return dynamic_cast<T*>(object.get());
}

} // namespace Zem
