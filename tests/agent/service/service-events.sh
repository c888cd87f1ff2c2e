#!/bin/sh
# The events that nimbagent's command words report. Wine keeps no event log;
# with WINEDEBUG=+eventlog it traces each event's two strings on standard
# error, one line each: ReportEventW L"head line", then L"message".
# Usage: service-events.sh WINE-RUN NIMBAGENT.EXE
wine_run=$1
agent=$2
failures=0
runs=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Runs one command word; its exit code is in $status. The word that starts
# the Wine session hands its standard error to the service manager, and so to
# every service started later: a file shared by the words would take the
# started service's own events while a later word writes. Each word writes to
# files of its own, so its events are the word's alone.
word() {
    runs=$((runs + 1))
    out=$dir/$runs.out
    err=$dir/$runs.err
    WINEDEBUG=-all,+eventlog "$wine_run" "$agent" "$@" >"$out" 2>"$err"
    status=$?
}

# The events of the last word, in order, as "head | message" lines.
events() {
    sed -n 's/.*:ReportEventW L"\(.*\)"\r\{0,1\}$/\1/p' "$err" | paste -d'|' - -
}

# Each argument is a shell pattern for one event, in order.
expect_events() {
    actual=$(events)
    fail=0
    [ "$(printf '%s' "$actual" | grep -c '')" = $# ] || fail=1
    case $actual in
    *'\r'* | *'\n'*) fail=1 ;;
    esac
    i=1
    for pattern in "$@"; do
        line=$(printf '%s\n' "$actual" | sed -n "${i}p")
        case $line in
        $pattern) ;;
        *) fail=1 ;;
        esac
        i=$((i + 1))
    done
    if [ $fail = 1 ]; then
        echo "FAIL: $label: events"
        echo "  expected: $*"
        echo "  actual:   $actual"
        failures=$((failures + 1))
    fi
}

expect_status() {
    if [ "$status" != "$1" ]; then
        echo "FAIL: $label: exit code $status, expected $1"
        failures=$((failures + 1))
    fi
}

# An error event's head line: the code, then the system's text for it, cut
# at its first CR, so no line end shows in the trace.
error_head() {
    printf 'TarvoDDNS error: %s (?*)' "$1"
}

word uninstall

label="uninstall of a service that is not installed"
word uninstall
expect_status 0
expect_events

label="install"
word install
expect_status 0
expect_events "TarvoDDNS information:|Service installed."

label="install again"
word INSTALL
expect_status 0
expect_events "$(error_head 1073)|CreateService failed"

label="verify while installed"
word verify
expect_status 1
expect_events "TarvoDDNS information:|Service installed."

label="service name from the console"
word TarvoDDNS
expect_status 1
expect_events "TarvoDDNS information:|Agente de atualiza*o de IP do Tarvo DDNSStarting execution" \
    "$(error_head 1063)|Cannot start service dispatcher for TarvoDDNS"

label="start"
word start
expect_status 0
expect_events "TarvoDDNS information:|Service started."

label="stop"
word stop
expect_status 0
expect_events "TarvoDDNS information:|Service stopped."

label="uninstall of a stopped service"
word uninstall
expect_status 0
expect_events "$(error_head 1062)|Failed to stop service." \
    "TarvoDDNS information:|Service deleted."

label="verify while not installed"
word verify
expect_status 0
expect_events "$(error_head 1060)|Service uninstalled"

label="start while not installed"
word start
expect_status 0
expect_events "$(error_head 1060)|OpenService failed"

label="an unknown word"
word installx
expect_status 0
expect_events
if [ "$(cat "$out")" != "$(printf 'nimbagent [install|uninstall|start|stop|verify|auto_start|manual_start]\r')" ]; then
    echo "FAIL: usage line: $(cat "$out")"
    failures=$((failures + 1))
fi

[ $failures = 0 ] && echo "all events as expected"
exit $((failures != 0))
