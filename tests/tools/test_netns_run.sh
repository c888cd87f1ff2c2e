#!/bin/sh
# Self-test of netns-run: the world it builds, the status it returns, and that
# it leaves nothing behind, after a normal end and after a signal.
here=$(cd "$(dirname "$0")" && pwd)
run=$here/netns-run
[ "$(id -u)" = 0 ] || exit 77
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

check() {
    if eval "$2"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $1" >&2
    fi
}

# Nothing of one run may remain: namespace, its /etc/netns folder, scratch
# folder, overlay mount, or any process that ran inside (a zombie waiting for
# init to reap it has ended).
left_nothing() {
    name=$(cat "$work/name")
    ! [ -e "/run/netns/$name" ] && ! [ -e "/etc/netns/$name" ] &&
        ! [ -e "$(cat "$work/dir")" ] && ! grep -q "$(cat "$work/dir")" /proc/mounts &&
        for pid in $(cat "$work/pids"); do
            case $(ps -o stat= -p "$pid") in ""|Z*) ;; *) return 1 ;; esac
        done
}

note_world='echo "$NIMB_NETNS" >'"$work/name"'; echo "$NIMB_NETNS_DIR" >'"$work/dir"

# The world and the status.
"$run" --no-wine --addr4 198.51.100.5/24 --addr4 192.0.2.10/24 --gateway 192.0.2.1 \
    --addr6 2001:db8::10/64 --host checkip.example.test=192.0.2.10 --nameserver 127.0.0.2 \
    --resolv "options timeout:1" -- sh -c "$note_world"'
    ip -o addr show dev eth0 >'"$work/addr"'
    ip route show default >'"$work/route"'
    getent hosts checkip.example.test >'"$work/hosts"'
    cat /etc/resolv.conf >'"$work/resolv"'
    ip netns pids "$NIMB_NETNS" >'"$work/pids"'
    exit 3'
status=$?
check "the command's status comes back" '[ $status = 3 ]'
check "eth0 holds the IPv4 addresses" \
    'grep -q "inet 198.51.100.5/24" "$work/addr" && grep -q "inet 192.0.2.10/24" "$work/addr"'
check "eth0 holds the IPv6 address, already usable" \
    'grep "inet6 2001:db8::10/64" "$work/addr" | grep -vq tentative'
check "the default route" 'grep -q "^default via 192.0.2.1 dev eth0" "$work/route"'
check "the hosts file" 'grep -q "^192.0.2.10 *checkip.example.test$" "$work/hosts"'
check "resolv.conf" '[ "$(cat "$work/resolv")" = "nameserver 127.0.0.2
options timeout:1" ]'
check "nothing left after the end" left_nothing

check "stdin reaches the command" '[ "$(echo hello | "$run" --no-wine -- cat)" = hello ]'

"$run" --no-wine --no-route -- sh -c "$note_world; ip route show default >$work/route"
status=$?
check "no default route with --no-route" '[ $status = 0 ] && ! [ -s "$work/route" ]'

"$run" --no-wine --no-loopback4 -- sh -c "$note_world; ip -o addr show dev lo >$work/addr"
status=$?
check "lo keeps only ::1 with --no-loopback4" \
    '[ $status = 0 ] && ! grep -q "inet 127" "$work/addr" && grep -q "inet6 ::1/128" "$work/addr"'

# A signal to netns-run ends the command and everything inside.
"$run" --no-wine -- sh -c "$note_world"'; sleep 120 & ip netns pids "$NIMB_NETNS" >'"$work/pids"'
    touch '"$work/ready"'; wait' &
runner=$!
while ! [ -e "$work/ready" ] && kill -0 $runner 2>/dev/null; do sleep 0.1; done
kill -TERM $runner
wait $runner
status=$?
check "TERM ends netns-run with 143" '[ $status = 143 ]'
check "nothing left after TERM" left_nothing

# Wine: a private prefix, copied on write, and its own wineserver.
prefix=${WINEPREFIX:-$here/../../build/wineprefix}
"$run" -- sh -c "$note_world"'
    wine cmd /c "echo %USERNAME%>C:\\users\\marker.txt" </dev/null >/dev/null 2>&1
    ls "$WINEPREFIX/drive_c/users/marker.txt" >'"$work/marker"'
    ip netns pids "$NIMB_NETNS" >'"$work/pids"
status=$?
check "a Wine program writes into the private prefix" \
    '[ $status = 0 ] && grep -q "^$(cat "$work/dir")/" "$work/marker"'
check "the build's prefix stays untouched" '! [ -e "$prefix/drive_c/users/marker.txt" ]'
check "the wineserver and Wine's processes ran inside" '[ "$(wc -w <"$work/pids")" -ge 3 ]'
check "nothing left after Wine" left_nothing

# The services' traces: the service manager's own among them.
"$run" --trace-services +service -- sh -c "$note_world"'
    cp "$NIMB_SERVICE_TRACE" '"$work/trace"'
    ip netns pids "$NIMB_NETNS" >'"$work/pids"
check "the service manager traces into NIMB_SERVICE_TRACE" 'grep -q "trace:service:" "$work/trace"'
check "nothing left after the traced services" left_nothing

# Without root there is no namespace: skip.
setpriv --reuid=nobody --regid=nogroup --clear-groups "$run" --no-wine -- true 2>/dev/null
status=$?
check "77 without root" '[ $status = 77 ]'

echo "netns-run: $passed passed, $failed failed"
[ "$failed" = 0 ]
