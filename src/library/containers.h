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

}  // namespace varsift

#endif
