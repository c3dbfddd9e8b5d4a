// The library's growable arrays: std::vector with an allocator of the library's own.
//
// A shared object built with hidden visibility still exports the code it instantiates
// from the standard library's templates for the standard library's own types
// (std::vector<double>'s growth, say), since those templates are declared visible; an
// instantiation that involves a type of ours is as hidden as that type. Giving every
// vector the allocator below keeps all of them inside the shared objects, whose only
// exports are then the functions marked for export, on every linker.
#ifndef VARSIFT_CONTAINERS_H
#define VARSIFT_CONTAINERS_H

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace varsift {

template <class T>
struct Allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Allocator<U>;
  };
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U> &) noexcept {}
};

template <class T, class U>
bool operator==(const Allocator<T> &, const Allocator<U> &) noexcept { return true; }
template <class T, class U>
bool operator!=(const Allocator<T> &, const Allocator<U> &) noexcept { return false; }

template <class T>
using Vector = std::vector<T, Allocator<T>>;

// The same allocator, leaving the cells of a grown array unset: for tables written whole
// before they are read, so that their fresh pages are first touched by the threads that
// fill them, not all by a clearing pass on one thread (a page's first touch can cost as
// much as a thousand multiply-adds).
template <class T>
struct UnsetAllocator : Allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() noexcept = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
  template <class U>
  void construct(U *at) noexcept {
    ::new (static_cast<void *>(at)) U;
  }
  template <class U, class... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

}  // namespace varsift

#endif
