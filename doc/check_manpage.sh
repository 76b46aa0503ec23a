#!/bin/sh
# Renders a manual page with groff and with man, as a reader would, and fails
# when either prints a warning or an error.
set -eu
page=$1
messages=$(groff -man -ww -z "$page" 2>&1) || { echo "$messages"; exit 1; }
if [ -n "$messages" ]; then
  echo "groff warns on $page:"; echo "$messages"; exit 1
fi
messages=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) || { echo "$messages"; exit 1; }
if [ -n "$messages" ]; then
  echo "man warns on $page:"; echo "$messages"; exit 1
fi
echo "$page renders without warnings"
