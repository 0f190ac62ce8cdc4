// Owned references to Python objects.
#pragma once

#include <utility>

#include "binding/python.hpp"

namespace solvane::py {

// A strong reference, released when dropped. Only for code that holds the
// interpreter lock for the reference's whole life (argument binding,
// conversions, module set-up); state that outlives the call and may be
// dropped on a runtime thread uses HeldRef.
class Ref {
 public:
  Ref() = default;
  // Takes over a new reference; a null one stands for "failed, error set".
  static Ref steal(PyObject* object) { return Ref(object); }
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller (a function returning a new reference).
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// A strong reference that may be dropped on any thread, with or without the
// interpreter lock: the release takes the lock through the interpreter gate,
// and leaks the object once the interpreter is shutting down (touching it
// then could abort the process). Never drop one while holding a lock that a
// thread holding the interpreter lock may wait for.
class HeldRef {
 public:
  HeldRef() = default;
  // From a Ref, under the interpreter lock.
  explicit HeldRef(Ref ref) : object_(ref.release()) {}
  HeldRef(const HeldRef&) = delete;
  HeldRef& operator=(const HeldRef&) = delete;
  HeldRef(HeldRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  HeldRef& operator=(HeldRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~HeldRef() { reset(); }

  // Only with the interpreter lock held.
  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void reset();

 private:
  PyObject* object_ = nullptr;
};

}  // namespace solvane::py
