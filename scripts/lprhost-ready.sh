# Sourced by the scripts that run lprhost (or another host program) against
# camsim: the start of lprhost on a free port, the wait for a host to end
# and the exit trap that stops both programs by their ids. COMMAND may begin
# with a launcher (Wine for the Windows builds), as may the caller's own.
#
# start_lprhost LOG COMMAND...: starts COMMAND in the background with its
# output in LOG, the word @PORT@ in it replaced by a candidate port, and
# waits until lprhost says READY (it listens). A port that is taken makes
# lprhost exit 3, and the next of eight random candidates is tried. Sets
# lprhost_port and lprhost_pid (the running lprhost, also while it is being
# waited for, so the caller's exit trap can stop it); lprhost_port stays
# empty when no candidate was free. The caller defines over (the time is
# up) and fail (reports and exits).
start_lprhost() {
    local log=$1
    shift
    lprhost_port=""
    lprhost_pid=""
    local attempt candidate word
    for attempt in 1 2 3 4 5 6 7 8; do
        candidate=$(( 20000 + (RANDOM * 32768 + RANDOM + $$) % 40000 ))
        local command=()
        for word in "$@"; do
            [ "$word" = @PORT@ ] && word=$candidate
            command+=("$word")
        done
        "${command[@]}" </dev/null >"$log" 2>&1 &
        lprhost_pid=$!
        while ! LC_ALL=C grep -q '^[0-9:.]* READY' "$log" 2>/dev/null; do
            kill -0 "$lprhost_pid" 2>/dev/null || break
            over && fail "lprhost did not start in time"
            sleep 0.05
        done
        if LC_ALL=C grep -q '^[0-9:.]* READY' "$log"; then
            lprhost_port=$candidate
            return 0
        fi
        wait "$lprhost_pid" || true
        lprhost_pid=""
    done
    return 0
}

# wait_host MESSAGE: waits until the program host_pid ends (fail MESSAGE when
# the time is up first), then sets host_status to its exit status and
# empties host_pid.
wait_host() {
    while kill -0 "$host_pid" 2>/dev/null; do
        over && fail "$1"
        sleep 0.05
    done
    host_status=0
    wait "$host_pid" || host_status=$?
    host_pid=""
}

# stop_programs: the callers' exit trap. Stops camsim (cam_pid) and the host
# (host_pid, or lprhost_pid while start_lprhost waits for it) by their ids.
stop_programs() {
    local pid
    for pid in ${cam_pid:-} ${host_pid:-} ${lprhost_pid:-}; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
