#!/usr/bin/env bash
# Installs the Debian packages named, which the calling script found
# missing; as root only.
#   scripts/install-missing.sh PACKAGE...
set -euo pipefail
[ $# -gt 0 ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing: $*; run as root to have them installed" >&2
  exit 1
fi
echo "installing: $*"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
