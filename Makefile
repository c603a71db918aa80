# Entry points. Each calls scripts/setup first, so a bare Debian 12 machine needs nothing else.
BUILD ?= build
BENCH_BUILD ?= build-bench
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
# Compiles at once: one per processor, bounded by the memory available when the build starts
# (scripts/jobs; a sanitizer compile takes up to 1.5 GB), and each compile waits at the memory gate
# (scripts/memory-gate) while another build beside it holds the memory. Tests run one per processor;
# a browser test waits at the same gate.
JOBS ?= $(shell scripts/jobs 1024)
SANITIZE_JOBS ?= $(shell scripts/jobs 1600)
SANITIZE_LINK_JOBS ?= $(shell scripts/jobs 3072)
TEST_JOBS ?= $(shell nproc)

.PHONY: setup configure build run run-simulado test test-web-atraso test-web-atraso-api test-sanitize tsan bench clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNET_TESTS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run $(BUILD)

# The program against a sample simulated trading terminal, written outside the source tree.
SIMULADO ?= $(or $(TMPDIR),/tmp)/vorlith-simulado
run-simulado: build
	@$(BUILD)/bin/vorlith simulador gerar "$(SIMULADO)"
	@QUARNET_MT5_SIMULADO="$(SIMULADO)" scripts/run $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# The browser tests with every answer of the program reaching the page late, by a random 0 to
# ATRASO_MS ms (tests/web/harness.mjs): a test that waits for the wrong thing, or a screen that
# loses a step when its answers cross, fails here on any machine.
ATRASO_MS ?= 400
test-web-atraso: build
	@QUARNET_WEB_ATRASO_MS=$(ATRASO_MS) ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) -R '^web_'

# The same with only the program's answers (its /api/ routes) late and the page's own files at once:
# a page is up and its screen named before that screen's answers come.
test-web-atraso-api: build
	@QUARNET_WEB_ATRASO_MS=$(ATRASO_MS) QUARNET_WEB_ATRASO_SO_API=1 \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) -R '^web_'

# The same tests built with AddressSanitizer + UndefinedBehaviorSanitizer (RelWithDebInfo, assertions on).
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNET_TESTS=ON -DQUARNET_SANITIZE=ON \
	  -DQUARNET_LINK_JOBS=$(SANITIZE_LINK_JOBS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(SANITIZE_JOBS)
	@UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(TEST_JOBS)

# The threaded areas' tests (background jobs) built with ThreadSanitizer.
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNET_TESTS=ON -DQUARNET_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target quarnet_jobs_tests
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/bin/quarnet_jobs_tests

bench: setup
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNET_TESTS=OFF -DQUARNET_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bin/bench_*; do echo "== $$b"; $$b; done
	@if command -v node >/dev/null && [ -d tests/web/node_modules/playwright-core ]; then \
	  echo "== bench/web/carga.mjs"; node bench/web/carga.mjs $(BENCH_BUILD)/bin; \
	else echo "front-end timing skipped: run scripts/setup"; fi

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD)
