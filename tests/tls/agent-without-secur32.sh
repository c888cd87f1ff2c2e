#!/bin/sh
# agent-without-secur32.sh WINE-RUN AGENT
# Starts the agent under Wine with Secur32.dll disabled (an override that
# Wine takes only from the environment it starts with): the loader's line
# on the standard output, the TLS library's on the standard error, exit 1,
# and main never runs.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};secur32=d" "$1" "$2" bogus-word >"$dir/out" 2>"$dir/err"
status=$?
printf 'Error 0x7e loading Secur32.dll.\r\n' >"$dir/out.expected"
printf 'Error 126 initializing Schannel SSL library. program will exit\r\n' >"$dir/err.expected"
failed=
[ "$status" = 1 ] || { echo "exit code $status, expected 1"; failed=1; }
cmp -s "$dir/out" "$dir/out.expected" || { echo "standard output:"; od -c "$dir/out"; failed=1; }
grep -qxF "$(cat "$dir/err.expected")" "$dir/err" || { echo "standard error:"; od -c "$dir/err"; failed=1; }
[ -z "$failed" ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
[ -z "$failed" ]
