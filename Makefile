# make run: the agent in the console under Wine.  make test: every test.
.PHONY: all deps build run test fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@scripts/build

run: build
	@scripts/run-agent

test: build
	@scripts/run-tests

fuzz: deps
	@scripts/fuzz

bench: build
	@scripts/run-bench

clean:
	rm -rf build build-host build-fuzz
