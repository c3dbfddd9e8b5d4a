// The library's interface as varsift.h declares it, with bodies of a line each and code
// of its own beside it, for a Mach-O shared object linked here by LLVM's linker
// (tools/build-checks.sh): no macOS SDK is here to compile the library itself for an
// Apple target. With hidden visibility only the eighteen functions leave it; without,
// the code beside them leaves too; with VARSIFT_HIDDEN_INTERFACE none of them does.
#include "varsift.h"

namespace varsift {

// Code of the library's own, as a C++ function and a class with a virtual function (its
// vtable and type information are symbols too).
int fixture_calls = 0;
struct Counter {
  virtual ~Counter() = default;
  virtual int next() { return ++fixture_calls; }
};
int count() {
  Counter counter;
  return counter.next();
}

}  // namespace varsift

extern "C" {

void taballoc(tab *handle, int, int) { *handle = nullptr; }
void freetab(tab) { varsift::count(); }
void vecintalloc(intvec *handle, int) { *handle = nullptr; }
void freeintvec(intvec) { varsift::count(); }
void prodmatABC(tab, tab, tab) { varsift::count(); }
void prodmatAtAB(tab, tab) { varsift::count(); }
void prodmatAAtB(tab, tab) { varsift::count(); }
void constnewX(tab, tab, intvec) { varsift::count(); }
void tabstandar(tab) { varsift::count(); }
double calcR2(tab, tab) { return varsift::count(); }
double calcR2adj(double R2, int, int) { return R2; }
double calcF(double, double R2full, int, int, int) { return R2full; }
double alea(void) { return varsift::count(); }
void aleapermutmat(tab) { varsift::count(); }
void dinvG(tab, tab) { varsift::count(); }
void projX(tab, tab) { varsift::count(); }
double testFreducedmodel(tab, tab, tab, tab, tab, double Fobs, int, int, int, int) { return Fobs; }
void forwardsel(double *, double *, int *, int *, int *, double *, int *, double *, int *, double *, double *, int *,
                double *, double *, double *, int *, double *) {
  varsift::count();
}

#ifdef VARSIFT_HIDDEN_INTERFACE
// The init function of a shared object that links a copy of the library, marked as R's
// attribute_visible marks it.
__attribute__((visibility("default"))) void R_init_fixture(void *) { varsift::count(); }
#endif

}  // extern "C"
