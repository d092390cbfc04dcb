#!/bin/sh
# The container's health check: GET /healthz of the relay that is process 1 here, over TLS
# when it was given --cert (a plain request to a TLS port would only fill its log).
args=$(tr '\0' '\n' </proc/1/cmdline)
scheme=http
printf '%s\n' "$args" | grep -q -e '^--cert$' -e '^--cert=' && scheme=https
listen=$(printf '%s\n' "$args" | sed -n -e '/^--listen$/{n;p;q}' -e 's/^--listen=//p')
port=${listen##*:}
# -k: this asks the relay here whether it is up, not whether its certificate is trusted.
exec curl -fsSk -o /dev/null --max-time 4 "$scheme://127.0.0.1:${port:-8443}/healthz"
