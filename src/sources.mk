# The sources of the two shared objects, relative to src/. Makevars and Makevars.win
# include this file; the native tests' CMake, bench/run.sh, tools/fuzz.sh and
# tools/memcheck.sh read it (through tools/sources.sh), so that the split between the
# library and the package's glue is written down once. Keep each list on one line.
#   library  the library: the eighteen exported functions and everything they use. It
#            includes no header of the package's glue.
#   package  the R package's own routines for .Call (the selection under the package's
#            rules, the model with all of X, the preparation of the tables, the
#            reduction of a wide response, the principal coordinates of a
#            dissimilarity).
LIBRARY_SOURCES = library/host.cpp library/tables.cpp library/projection.cpp library/threads.cpp library/orders.cpp library/fast.cpp library/filter.cpp library/permutation.cpp library/scan.cpp library/selection.cpp
PACKAGE_SOURCES = package/prepare.cpp package/global.cpp package/decomposition.cpp package/rpackage.cpp
