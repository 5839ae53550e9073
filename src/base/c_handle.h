#pragma once

#include <memory>

namespace base {

// Deleter that calls the C library's release function `Fn` on a non-null handle.
template <auto Fn>
struct CDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) Fn(p);
  }
};

// Owning pointer for a C handle, e.g. CHandle<MYSQL, mysql_close>.
template <class T, auto Fn>
using CHandle = std::unique_ptr<T, CDeleter<Fn>>;

}  // namespace base
