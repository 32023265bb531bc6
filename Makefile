# BeamoraPRO: `make run` builds and starts the app, `make test` builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench format clean

all: build

deps:
	@tools/install-deps.sh deps/debian-packages.txt

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DBMA_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The program alone (and the web engine module it loads), none of the tests.
run: deps configure
	cmake --build $(BUILD_DIR) --target BeamoraPRO -j $(JOBS)
	$(BUILD_DIR)/app/BeamoraPRO

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)

format:
	find platform app components tests bench tools -name '*.h' -o -name '*.cpp' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR)
