#!/usr/bin/env bash
# Serves the report pages with PHP's built-in web server, on the loopback
# address only, with the viewer examples/viewer.php at the root:
#   scripts/serve.sh                  http://127.0.0.1:8080/
#   scripts/serve.sh 127.0.0.1:8081   another port
# The document root is the web tree itself; the router examples/router.php
# adds the viewer and refuses every path outside the tree. Run
# scripts/example.sh first to have reports to show.
set -euo pipefail
cd "$(dirname "$0")/.."

web=/opt/Vantorelle/var/www/htdocs/norvi
address=${1:-127.0.0.1:8080}
if ! command -v php >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "php is missing; install php-cli, or run this script as root to have it installed" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends php-cli
fi
if [ ! -d "$web/traffic" ]; then
  echo "no reports under $web yet: run scripts/example.sh first" >&2
  exit 1
fi
# PHP's server says only that it failed once the address is taken: find
# that out first, and offer a free port.
can_listen() { php -r 'exit(@stream_socket_server("tcp://" . $argv[1]) ? 0 : 1);' "$1"; }
if ! can_listen "$address"; then
  host=${address%:*}
  port=${address##*:}
  free=
  for next in $(seq $((port + 1)) $((port + 50))); do
    if can_listen "$host:$next"; then free=$host:$next; break; fi
  done
  echo "cannot listen on $address: the port is taken, or the address is not this machine's" >&2
  [ -n "$free" ] && echo "$free is free: scripts/serve.sh $free" >&2
  exit 1
fi
echo "viewer: http://$address/ (Ctrl-C stops the server)"
exec php -S "$address" -t "$web" "$PWD/examples/router.php"
