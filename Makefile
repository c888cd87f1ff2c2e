# make run: the agent in the console under Wine, and the tray where there is a
# display.  make screenshots: the tray's windows as PNG files.  make test: every test.
.PHONY: all deps build run screenshots test fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@scripts/build

run: build
	@scripts/run-agent

screenshots: build
	@scripts/screenshots

test: build
	@scripts/run-tests

fuzz: deps
	@scripts/fuzz

bench: build
	@scripts/run-bench

clean:
	rm -rf build build-host build-fuzz
