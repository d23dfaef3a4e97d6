# Wraps the README's commands. `make play` builds and starts a local game on a scratch copy
# of the sample door directory; `make test` builds with sanitizers and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PLAY_DIR ?= scratch/bbs
RUNS ?= 400
N ?= 200

.PHONY: play build test bench fuzz soak crash nodes clean

build:
	@scripts/ensure-packages.sh play
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF >/dev/null
	ninja -C build/release -j$(JOBS) korva korvaq

play: build
	rm -rf $(PLAY_DIR) && mkdir -p $(PLAY_DIR) && cp -R bbs/. $(PLAY_DIR)/
	cd $(PLAY_DIR) && ../../build/release/korva DOOR.SYS

test:
	@scripts/ensure-packages.sh test
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=ON -DKORVA_WERROR=ON >/dev/null
	ninja -C build/test -j$(JOBS)
	cd build/test && ctest --output-on-failure -j$(JOBS)
	fuzz/run.sh 20

bench:
	@scripts/ensure-packages.sh bench
	bench/run.sh

# Long fuzzing runs: FUZZ_SECONDS for each target, FUZZ_JOBS targets at a time.
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/ensure-packages.sh test
	fuzz/run.sh $(FUZZ_SECONDS)

# A long soak of whole random calls on the simulated clock (release build, clang): SOAK_SEED=S
# replays one session of it.
CALLS ?= 5000
soak:
	@scripts/ensure-packages.sh test
	CXX=clang++ cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C build/soak -j$(JOBS) test_soak
	SOAK_CALLS=$(CALLS) build/soak/test_soak --gtest_brief=1

# Reliability runs on the release build: kill -9 during sign-ups, bulletin updates and
# korvaq's chores (repair, season-reset both ways, remove-player, import), and
# many nodes at once on one door directory. Each ends with a line of figures.
crash: build
	ninja -C build/release korva_reliability
	build/release/korva_reliability crash $(RUNS) build/release/korva bbs

nodes: build
	ninja -C build/release korva_reliability
	build/release/korva_reliability nodes $(N) build/release/korva bbs

clean:
	rm -rf build scratch
