#!/usr/bin/env bash
# Checks ./dev itself from fresh clones of this checkout's HEAD in the folders users clone into: one
# under /tmp (the root mounts its own /tmp, which must not hide the clone) and one whose path has a
# space. Each clone runs a command inside the root that needs the checkout bound at its own path.
# Runs on the machine, not inside the root (CI calls it before ./dev test). Cheap once the root exists.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
failed=0 passed=0
scratch=$(mktemp -d /tmp/ormixpy-dev-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for dest in "$scratch/clone" "$scratch/with space/clone"; do
  mkdir -p "$(dirname "$dest")"
  git clone -q "$here" "$dest"
  if (cd "$dest" && ./dev run 'test -f README.md && test -x dev && touch .dev-check && python3 -c "import pyarrow"') \
      && [ -f "$dest/.dev-check" ]; then
    echo "check_dev: ok: a clone in '$dest' is bound into the root"
    passed=$((passed + 1))
  else
    echo "check_dev: FAILED: a clone in '$dest' is not usable inside the root" >&2
    failed=$((failed + 1))
  fi
done
echo "check_dev: $passed passed, $failed failed"
[ "$failed" = 0 ]
