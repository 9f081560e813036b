# The two front commands. All real logic lives in CMake (CMakePresets.json) and tools/.
.PHONY: run test setup setup-test build release asan tsan format clean

JOBS ?= $(shell nproc)

run: setup release
	@tools/run.sh

test: setup-test release asan tsan
	ctest --preset linux-release -j $(JOBS)
	ctest --preset linux-asan -j $(JOBS)
	ctest --preset linux-tsan -j $(JOBS)
	tools/test-windows.sh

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
