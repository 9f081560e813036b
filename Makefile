# The two front commands. All real logic lives in CMake (CMakePresets.json) and tools/.
.PHONY: run test setup setup-test build release asan tsan format clean

JOBS ?= $(shell nproc)

# Only what the demo installs and runs: the Linux bundles and its two audio tools.
run: setup
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release-run -j $(JOBS)
	@tools/run.sh

# Every build and every suite; tools/test.sh overlaps each configuration's tests with the next build.
test: setup-test
	@JOBS=$(JOBS) tools/test.sh

setup:
	@tools/setup.sh

setup-test:
	@tools/setup.sh test

release:
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release -j $(JOBS)

asan:
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS)

tsan:
	cmake --preset linux-tsan >/dev/null
	cmake --build --preset linux-tsan -j $(JOBS)

# Every C++ file of the repository in the style of .clang-format; nothing checks it.
format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i --style=file

clean:
	rm -rf build dist
