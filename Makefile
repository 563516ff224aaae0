# The two set-up commands for a fresh machine.
#   make run   installs what is missing, builds (dev preset) and starts the wizard
#   make test  installs what is missing, builds the sanitizer build (ci preset) and runs every test
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: run test bootstrap build-dev build-ci clean

bootstrap:
	@scripts/bootstrap

build-dev: bootstrap
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target kestrune

run: build-dev
	./build/dev/kestrune

build-ci: bootstrap
	@cmake --preset ci >/dev/null
	@cmake --build --preset ci -j $(JOBS)

test: build-ci
	ctest --preset ci -j $(JOBS)

clean:
	rm -rf build
