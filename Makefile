# Tavrilon: build, run and test from one place. Every target installs what
# it is missing first (Debian packages, npm ci), so a fresh machine works.
SHELL := /bin/bash
BUILD ?= build
# Build settings of the app: where it finds the service and the release feed.
SERVICE_URL ?= http://127.0.0.1:8787
UPDATE_ENDPOINT ?= https://127.0.0.1:8443/latest.json
UPDATE_PUBKEY ?=
CMAKE_FLAGS ?=
# The development targets (build, run, test, bench) let WebDriver drive the
# window; the bridge benchmark's own handlers only where a target asks for
# them (test, bench). `make package` builds with neither.
AUTOMATION ?= ON
BENCH_HOOKS ?= OFF

.PHONY: deps ui host build run service dev test test-host fuzz-bridge fuzz-updater update-test-build package-test-build test-ui test-service test-e2e bench clean icons package package-windows release test-packaging test-windows

deps:
	@scripts/install-deps.sh

ui: deps
	cd ui && VITE_SERVICE_BASE_URL="$(SERVICE_URL)" npm run build

host: deps
	cmake -S . -B $(BUILD) -DTAVRILON_SERVICE_URL="$(SERVICE_URL)" \
	  -DTAVRILON_UPDATE_ENDPOINT="$(UPDATE_ENDPOINT)" -DTAVRILON_UPDATE_PUBKEY="$(UPDATE_PUBKEY)" \
	  -DTAVRILON_AUTOMATION=$(AUTOMATION) -DTAVRILON_BENCH_HOOKS=$(BENCH_HOOKS) \
	  $(CMAKE_FLAGS) > /dev/null
	cmake --build $(BUILD) -j2

# The interface first: the host embeds its output.
build: ui
	$(MAKE) --no-print-directory host AUTOMATION=$(AUTOMATION) BENCH_HOOKS=$(BENCH_HOOKS)

run: build
	scripts/run.sh

service: deps
	npm --prefix service start

# The interface from Vite's development server, hot reloading, in a host
# built to load it instead of the embedded files.
dev: deps
	scripts/dev.sh

test: BENCH_HOOKS = ON
test: build
	$(MAKE) --no-print-directory test-host test-ui test-service test-e2e test-packaging

test-host:
	cd $(BUILD) && ctest --output-on-failure
	$(MAKE) --no-print-directory fuzz-bridge
	$(MAKE) --no-print-directory fuzz-updater

# Bridge requests from arbitrary bytes, under ASan and UBSan (clang).
FUZZ_SECONDS ?= 10
fuzz-bridge:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTAVRILON_FUZZ=ON > /dev/null
	cmake --build build-fuzz -j2 --target bridge_fuzz
	mkdir -p build-fuzz/corpus build-fuzz/large-seeds
	# A request with a 16 MiB string, made here rather than kept in the tree.
	[ -s build-fuzz/large-seeds/string-16mib ] || { printf '\000{"command":"plugin:shell|open","arguments":{"path":"'; \
	  head -c 16777216 /dev/zero | tr '\0' a; \
	  printf '"},"success":1,"failure":2,"key":"6b65792d666f722d7468652d66757a7a"}'; } > build-fuzz/large-seeds/string-16mib
	build-fuzz/bridge_fuzz -max_total_time=$(FUZZ_SECONDS) -dict=tests/fuzz/bridge.dict \
	  -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/seeds \
	  > build-fuzz/fuzz.log 2>&1 || { tail -n 60 build-fuzz/fuzz.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz.log
	# Run once rather than mutated: inputs that size would leave few runs.
	build-fuzz/bridge_fuzz build-fuzz/large-seeds/string-16mib > build-fuzz/fuzz-large.log 2>&1 \
	  || { tail -n 60 build-fuzz/fuzz-large.log; exit 1; }

# The updater's manifest and minisign parsers, and that only genuine
# signatures verify.
fuzz-updater:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTAVRILON_FUZZ=ON > /dev/null
	cmake --build build-fuzz -j2 --target updater_fuzz
	mkdir -p build-fuzz/updater-corpus
	build-fuzz/updater_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=build-fuzz/updater- build-fuzz/updater-corpus tests/fuzz/updater-seeds \
	  > build-fuzz/updater-fuzz.log 2>&1 || { tail -n 60 build-fuzz/updater-fuzz.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/updater-fuzz.log

# The host build that the update end-to-end test runs: it trusts a CA and a
# minisign key made for the test, and asks a feed on loopback.
update-test-build:
	tests/e2e/update/prepare.sh

test-ui:
	cd ui && npm run lint && npm run typecheck && npx vitest run --passWithNoTests

test-service:
	@if [ -f service/package.json ]; then npm --prefix service test; else echo "no service yet"; fi

# The program as `make package` ships it (no automation, no bench handlers,
# updates off), for the test that it refuses WebDriver. It talks to no
# service: its address is https on a name that never resolves.
package-test-build:
	SERVICE_URL=https://service.invalid UNSIGNED=1 BUILD_DIR=build-package-test packaging/package.sh > /dev/null

test-e2e: update-test-build package-test-build
	xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npm --prefix tests/e2e test

# Start-up, sizes and memory; the bridge; long tasks of the page; the
# updater's download and saving a work against curl. Start-up
# and long tasks run the local service on its port, like the end-to-end tests.
bench: BENCH_HOOKS = ON
bench: build
	# The build's output goes to disk first, not while start-ups are timed.
	sync
	BUILD=$(BUILD) xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/startup.mjs
	TAVRILON_HOST=$(abspath $(BUILD))/tavrilon xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/bridge.mjs
	BUILD=$(BUILD) xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/longtasks.mjs
	$(MAKE) --no-print-directory update-test-build
	UPDATE_BENCH=$(abspath $(BUILD))/update_bench node bench/update-download.mjs
	SAVE_BENCH=$(abspath $(BUILD))/save_bench node bench/save-download.mjs

# Self-extracting Linux installer from a release build (build-release/,
# automation off) with the settings above; VERSION defaults to the project's.
# An empty UPDATE_PUBKEY is refused unless UNSIGNED=1 (a build whose updates
# are off), and so is a SERVICE_URL that is not https (the default included).
package: deps
	SERVICE_URL="$(SERVICE_URL)" UPDATE_ENDPOINT="$(UPDATE_ENDPOINT)" \
	  UPDATE_PUBKEY="$(UPDATE_PUBKEY)" UNSIGNED="$(UNSIGNED)" VERSION="$(VERSION)" packaging/package.sh

# The per-user Windows installer (NSIS) around a release tavrilon.exe
# cross-built in build-windows-release/ (automation off), with the same
# settings: build-windows-release/package/tavrilon-<version>-windows-x86_64-setup.exe.
package-windows: deps
	SERVICE_URL="$(SERVICE_URL)" UPDATE_ENDPOINT="$(UPDATE_ENDPOINT)" \
	  UPDATE_PUBKEY="$(UPDATE_PUBKEY)" UNSIGNED="$(UNSIGNED)" VERSION="$(VERSION)" packaging/package-windows.sh

# Signs the installers of VERSION (Linux and Windows) and writes latest.json;
# needs MINISIGN_KEY and RELEASE_URL (see packaging/README.md).
release:
	packaging/release.sh

# The installer and the release tool, in a temporary HOME.
test-packaging:
	tests/packaging/installer.test.sh
	tests/packaging/release.test.sh

# The Windows program (the interface embedded, as in `make build`), the core
# and their tests cross-built for Windows (mingw-w64) and run under Wine. The
# libraries are built once from Debian's sources into TAVRILON_WIN_DEPS
# (default ~/.cache/tavrilon-win-deps); see docs/windows.md.
test-windows: ui
	scripts/windows/test-windows.sh

icons:
	scripts/make-icons.sh

clean:
	rm -rf $(BUILD) build-dev dist
