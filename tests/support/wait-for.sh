# Sourced by the test scripts.
# wait_for <seconds> <condition>: evaluates the condition (a shell command
# line) until it holds or the time is up; the last try decides. A wait that
# succeeds ends as soon as it does, so the time can be generous.
wait_for() {
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do
        if eval "$2"; then return 0; fi
        sleep 0.2
    done
    eval "$2"
}
