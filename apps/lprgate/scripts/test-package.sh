#!/usr/bin/env bash
# The lprgate service package (durirera-gate) as a technician installs it:
# its files and maintainer scripts, the unit through systemd-analyze verify,
# and the packaged lprgate run from a scratch root (dpkg -x) the way its
# unit runs it: as a system user of its own, with the packaged lprgate.ini,
# the folders systemd hands it ($STATE_DIRECTORY, $CONFIGURATION_DIRECTORY)
# and its log on standard output. It serves the console and stores the
# passes of the packaged camsim.
#   apps/lprgate/scripts/test-package.sh PACKAGES_DIR WORK_DIR
# Run by scripts/test-packaging.sh after it has built the packages. As root
# the service runs as a test user made for the run (removed afterwards).
set -euo pipefail
packages=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
fail() { echo "test-package (durirera-gate): FAILED: $*"; exit 1; }
grep() { LC_ALL=C command grep "$@"; }

gate_deb=$(ls "$packages"/durirera-gate_*.deb 2>/dev/null | head -n 1)
[ -n "$gate_deb" ] || fail "no durirera-gate package in $packages"
rm -rf "$work"
mkdir -p "$work"
root=$work/root
for p in durirera3 durirera-gate durirera-tools; do dpkg-deb -x "$(ls "$packages"/${p}_*.deb)" "$root"; done

echo "--- the package's files"
for f in usr/bin/lprgate usr/lib/systemd/system/lprgate.service usr/lib/sysusers.d/lprgate.conf \
         etc/lprgate/lprgate.ini usr/share/doc/durirera-gate/console.md; do
    [ -e "$root/$f" ] || fail "the package has no /$f"
done
dpkg-deb -f "$gate_deb" Depends | grep -q 'durirera3 (= ' || fail "durirera-gate does not depend on durirera3"
control=$work/control
dpkg-deb -e "$gate_deb" "$control"
grep -qx /etc/lprgate/lprgate.ini "$control/conffiles" || fail "lprgate.ini is no conffile"
for s in postinst prerm postrm; do
    [ -x "$control/$s" ] || fail "no $s"
    sh -n "$control/$s" || fail "$s is no valid shell script"
done
grep -q 'systemd-sysusers' "$control/postinst" || fail "postinst does not make the service's user"
# Every setting of the packaged lprgate.ini is commented: the defaults hold
# until the technician sets them.
if grep -Ev '^[[:space:]]*(;.*|\[[a-z]+\])?[[:space:]]*$' "$root/etc/lprgate/lprgate.ini"; then
    fail "lprgate.ini has settings that are not commented (above)"
fi
user=$(awk '$1 == "u" {print $2}' "$root/usr/lib/sysusers.d/lprgate.conf")
unit=$root/usr/lib/systemd/system/lprgate.service
grep -qx "User=$user" "$unit" || fail "the unit does not run as the package's user $user"
for d in StateDirectory=lprgate ConfigurationDirectory=lprgate ProtectSystem=strict ProtectHome=true PrivateTmp=true \
         NoNewPrivileges=true 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
    grep -qx "$d" "$unit" || fail "the unit lacks $d"
done

echo "--- systemd-analyze verify"
# verify wants the unit's program where ExecStart names it: the copy names
# the extracted one.
mkdir -p "$work/unit"
sed "s|^ExecStart=/usr/bin/lprgate|ExecStart=$root/usr/bin/lprgate|" "$unit" >"$work/unit/lprgate.service"
systemd-analyze verify "$work/unit/lprgate.service" || fail "systemd-analyze verify"
systemd-analyze security --offline=yes "$work/unit/lprgate.service" 2>/dev/null | tail -n 1 || true

echo "--- the packaged lprgate as the service runs it"
state=$work/state
mkdir -p "$state"
run=()
made_user=""
if [ "$(id -u)" = 0 ]; then
    runner=durirera-test
    if ! getent passwd "$runner" >/dev/null; then
        useradd --system --no-create-home --home-dir "$state" --shell /usr/sbin/nologin "$runner"
        made_user=$runner
    fi
    chown "$runner:" "$state"
    chmod 750 "$state"
    # setpriv execs lprgate itself (no session around it), so SIGTERM reaches it.
    run=(setpriv --reuid="$runner" --regid="$(id -g "$runner")" --init-groups --)
else
    runner=$(id -un)
    echo "(not root: lprgate runs as $runner)"
fi
gate_pid=""
cam_pid=""
cleanup() {
    for p in $cam_pid $gate_pid; do kill "$p" 2>/dev/null || true; done
    [ -z "$made_user" ] || userdel "$made_user" 2>/dev/null || true
}
trap cleanup EXIT
unset LD_LIBRARY_PATH
for attempt in 1 2 3 4 5 6; do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM + $$) % 40000 ))
    (cd "$state" && exec "${run[@]}" env STATE_DIRECTORY="$state" CONFIGURATION_DIRECTORY="$root/etc/lprgate" \
        INVOCATION_ID=durirera-package-test "$root/usr/bin/lprgate" --port "$port" --http 127.0.0.1:0 \
        </dev/null >"$work/lprgate.out" 2>&1) &
    gate_pid=$!
    for i in $(seq 100); do
        grep -q 'console at' "$work/lprgate.out" && break
        kill -0 "$gate_pid" 2>/dev/null || break
        sleep 0.05
    done
    grep -q 'console at' "$work/lprgate.out" && break
    wait "$gate_pid" || true
    gate_pid=""
done
[ -n "$gate_pid" ] || { cat "$work/lprgate.out"; fail "the packaged lprgate did not start"; }
url=$(grep -o 'http://[^ ]*' "$work/lprgate.out" | head -n 1)
url=${url%/}
grep -q '^camera server started' "$work/lprgate.out" || fail "no log line on standard output (the journal's)"
[ ! -e "$state/log/lprgate.log" ] || fail "lprgate.log written although the journal keeps the log"
curl -sf "$url/" | grep -q '<title>lprgate' || fail "the console page is not served"
timeout 60 "$root/usr/bin/camsim" --server "127.0.0.1:$port" --plates 2 --interval-ms 200 --plate 京A12345 \
    --local-ip 127.0.0.2 </dev/null >"$work/camsim.log" 2>&1 || { cat "$work/camsim.log"; fail "camsim"; }
for i in $(seq 100); do
    [ "$(curl -sf "$url/api/passes" | grep -o '"id":' | wc -l)" -ge 2 ] && break
    sleep 0.1
done
[ "$(curl -sf "$url/api/passes" | grep -o '"id":' | wc -l)" -ge 2 ] || fail "the passes of camsim were not stored"
curl -sf "$url/api/passes?plate=12345" | grep -q '京A12345' || fail "the stored plate is not found by its digits"
[ "$(stat -c %U "$state/passes.db")" = "$runner" ] || fail "the store does not belong to $runner"
[ "$(stat -c %a "$state/console-token")" = 600 ] || fail "the console token is readable by others"
kill "$gate_pid"
status=0
wait "$gate_pid" || status=$?
gate_pid=""
[ "$status" = 0 ] || { cat "$work/lprgate.out"; fail "lprgate exited $status on SIGTERM"; }
echo "test-package (durirera-gate): ok (the service's lprgate as $runner served the console and stored 2 passes)"
