# Entry points for developers and CI. Every target installs what it is missing.
RLIB   := $(CURDIR)/build/rlib
RDEPS  := $(CURDIR)/build/rdeps
export R_LIBS := $(RLIB):$(RDEPS)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: all install test check native demo bench fuzz memcheck validity clean

all: install

# Installs the package into a private library folder, so no root is needed for R itself.
install:
	@mkdir -p $(RLIB) $(RDEPS)
	R CMD INSTALL --preclean --no-multiarch --library=$(RLIB) .

# Every suite: native (plain and sanitized), testthat, R CMD check; ends with "N passed, N failed".
test:
	@bash tools/test-all.sh

check:
	@bash tools/ensure-deps.sh r:testthat
	@bash tools/check.sh

native:
	@bash tools/ensure-deps.sh native
	cmake -S tests/native -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/native -j
	cd build/native && ctest --output-on-failure

demo: install
	Rscript --vanilla tools/demo.R $(CURDIR)/build/demo

bench: install
	@bash bench/run.sh

fuzz:
	@bash tools/fuzz.sh $(or $(FUZZ_SECONDS),300)

memcheck: install
	@bash tools/memcheck.sh

validity: install
	Rscript --vanilla tools/validity.R

clean:
	rm -rf build src/*.o src/*.so
