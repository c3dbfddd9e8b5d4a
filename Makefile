# Entry points for developers and CI. Every target installs what it is missing.
RLIB   := $(CURDIR)/build/rlib
RDEPS  := $(CURDIR)/build/rdeps
export R_LIBS := $(RLIB):$(RDEPS)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: all install test quick check native demo readme bench fuzz memcheck validity clean

all: install

# Installs the package into a private library folder, so no root is needed for R itself.
install:
	@mkdir -p $(RLIB) $(RDEPS)
	R CMD INSTALL --preclean --no-multiarch --library=$(RLIB) .

# Every suite: native (plain and sanitized), testthat (of the gcc, clang and portable builds), the
# build's own checks, the cross-compiles for arm64 and Windows, R CMD check; ends with
# "N passed, N failed".
# What the tests, the examples and the vignettes need besides the native suites: future,
# future.apply and progressr for stability(); generics for the tidy() and glance()
# methods; knitr and markdown build the vignettes without pandoc; ade4 ships the fish of
# the Doubs river, the data of the third vignette (which builds without it, saying so);
# qpdf, which R CMD check --as-cran wants once the package has a vignette; checkbashisms
# (in devscripts), with which R CMD check --as-cran reads configure and cleanup; clang
# and LLVM's nm, with which the export test reads a Mach-O object. (The toolchain, build and
# cross-compiling suites install what they need themselves.)
R_DEPS := r:testthat r:permute r:future r:future.apply r:progressr r:knitr r:markdown r:generics r:ade4 deb:qpdf \
  deb-alone:devscripts deb:clang deb:llvm

test:
	@bash tools/ensure-deps.sh $(R_DEPS)
	@bash tools/test-all.sh

# The edit-test loop: the package installed into build/rlib and the R tests (testthat)
# run against it, ending with the same "N passed, N failed" line; `make test` runs the rest.
quick:
	@bash tools/ensure-deps.sh $(R_DEPS)
	@bash tools/test-all.sh --quick

check:
	@bash tools/ensure-deps.sh $(R_DEPS)
	@bash tools/check.sh

native:
	@bash tools/ensure-deps.sh native
	cmake -S tests/native -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/native -j
	cd build/native && ctest --output-on-failure

# README.md from README.Rmd, knitted with the package as installed here.
readme: install
	@bash tools/ensure-deps.sh $(R_DEPS)
	@bash tools/readme.sh

demo: install
	Rscript --vanilla tools/demo.R $(CURDIR)/build/demo

bench: install
	@RELEASE_0_2_0=$(RELEASE_0_2_0) RELEASE_0_3_0=$(RELEASE_0_3_0) RELEASE_0_4_0=$(RELEASE_0_4_0) bash bench/run.sh

fuzz:
	@bash tools/fuzz.sh $(or $(FUZZ_SECONDS),300)

memcheck: install
	@bash tools/memcheck.sh

# The releases 0.2.0, 0.3.0 and 0.4.0, built from git beside this version for the figures that
# compare them.
RELEASE_0_2_0 := c6b14ec
RELEASE_0_3_0 := 3cc8980
RELEASE_0_4_0 := 3b50a9f

validity: install
	Rscript --vanilla tools/validity.R 5000 1000 2000 1000 \
	  "$$(bash tools/build-release.sh $(RELEASE_0_2_0) varsift_020 build/release-0.2.0 || true)"

clean:
	rm -rf build src/*.o src/*/*.o src/*/*.a src/*.so src/Makevars
