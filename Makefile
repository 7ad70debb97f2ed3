# make run: set up, build, start Quindle.   make test: set up, build, run every test.   make bench: benchmarks.
BUILD ?= build
RELEASE ?= build-release
JOBS ?= $(shell nproc)

.PHONY: deps frontend build run test bench clean

deps:
	@bash scripts/deps.sh

frontend: deps
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

build: frontend
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUINDLE_SANITIZE=ON
	ninja -C $(BUILD) -j $(JOBS)

run: frontend
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF
	ninja -C $(RELEASE) -j $(JOBS)
	$(RELEASE)/bin/Quindle

test: build
	bash scripts/test.sh $(BUILD)

bench: frontend
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_BENCH=ON
	ninja -C $(RELEASE) -j $(JOBS)
	bash bench/run.sh $(RELEASE)

clean:
	rm -rf $(BUILD) $(RELEASE)
