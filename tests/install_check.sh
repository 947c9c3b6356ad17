#!/usr/bin/env bash
# Installs a build folder into a scratch tree and checks that tree.
#   install_check.sh BUILD_DIR CHECK_SCRIPT
set -euo pipefail
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
cmake --install "$1" --prefix "$tree/usr" >/dev/null
"$2" "$tree"
