#pragma once

#include <semaphore>

// A value that any thread may read or write whole. There is no read-modify-write: a read and a
// following write are two separate steps.
template <typename T>
class Atomic {
 public:
  explicit Atomic(T value) : _value(std::move(value)) {}

  T value() const {
    sema.acquire();
    T copy = _value;
    sema.release();
    return copy;
  }

  void setValue(T value) {
    sema.acquire();
    _value = std::move(value);
    sema.release();
  }

 private:
  mutable std::binary_semaphore sema{1};
  T _value;
};
