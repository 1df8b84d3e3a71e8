// Core::Ref: a smart pointer that holds one reference to an Object (or a class derived from it), or nothing.
#pragma once

namespace Core {

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes a reference on object unless it is null.
  explicit Ref(T* object) : mpObject(object) { acquire(mpObject); }
  Ref(const Ref& other) : mpObject(other.mpObject) { acquire(mpObject); }
  ~Ref() { drop(mpObject); }

  // Takes the new reference before dropping the old one, so that an old object whose release frees the new
  // one (or the holder copied from) cannot pull it away.
  Ref& operator=(const Ref& other) {
    T* incoming = other.mpObject;
    if (incoming == mpObject) {
      return *this;
    }
    acquire(incoming);
    T* outgoing = mpObject;
    mpObject = incoming;
    drop(outgoing);
    return *this;
  }

  T* get() const { return mpObject; }
  T* operator->() const { return mpObject; }
  T& operator*() const { return *mpObject; }
  explicit operator bool() const { return mpObject != nullptr; }

 private:
  static void acquire(T* object) {
    if (object != nullptr) {
      object->addRef();
    }
  }
  static void drop(T* object) {
    if (object != nullptr) {
      object->release();
    }
  }

  T* mpObject = nullptr;
};

}  // namespace Core
