# shellcheck shell=bash
# Sourced by build.sh and run.sh: the Node.js steps of a build, each skipped when what it
# would make is already in place. After a step succeeds, a stamp records a hash of all it
# started from; the next build runs the step again unless the stamp is there and that hash
# is the same, and unless what the step made is as it left it. A clean checkout (CI) has
# no stamps and runs every step; skipping only saves the time of a step whose result would
# be the same.

# A hash of the files under the folder $1, their names and contents, leaving out the
# paths that match the find -path patterns $2... (relative to $1, as ./name).
files_hash() {
  local dir=$1 p
  local -a skip=()
  shift
  for p; do skip+=(-path "$p" -prune -o); done
  (cd "$dir" && find -L . "${skip[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) |
    sha256sum | cut -c1-64
}

# A hash of what npm ci in the folder $1 installs from: the Node.js version, package.json
# and the lockfile, and npm's own record of what node_modules holds (which any npm install
# there rewrites).
npm_ci_hash() {
  {
    node --version
    (cd "$1" && LC_ALL=C sha256sum package.json package-lock.json node_modules/.package-lock.json 2>&1)
  } | sha256sum | cut -c1-64
}

# npm ci in the folder $1, unless its node_modules is what npm ci installed there last time
# from the same files.
npm_ci_once() {
  local dir=$1 stamp=$1/node_modules/.korvane-npm-ci
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(npm_ci_hash "$dir")" ]; then
    echo "npm ci skipped: $dir/node_modules is as npm ci left it from these package files"
    return 0
  fi
  (cd "$dir" && npm ci --no-audit --no-fund)
  npm_ci_hash "$dir" > "$stamp"
}

# A hash of what the interface in the folder $1 is built into $2 from: every file of the
# folder but node_modules and the outputs of builds and tests (so its sources, public
# files, configuration, .env files and package files), the packages installed, and the
# environment the build reads (NEXT_PUBLIC_, VITE_ and NODE_ variables, KORVANE_OUT_DIR).
interface_hash() {
  local dir=$1 dist=$2 abs
  local -a skip=(./node_modules ./dist ./dist-e2e ./test-results '*.tsbuildinfo')
  abs=$(cd "$dir" && pwd)
  case $dist in "$abs"/*) skip+=("./${dist#"$abs"/}") ;; esac
  {
    printf '%s\n' "$dist"
    npm_ci_hash "$dir"
    env -0 | { grep -zE '^(NEXT_PUBLIC_|VITE_|NODE_|KORVANE_OUT_DIR=)' || true; } | LC_ALL=C sort -z
    files_hash "$dir" "${skip[@]}"
  } | sha256sum | cut -c1-64
}

# The interface in the folder $1 built into the folder $2 (an absolute path): type check,
# bundle, post-build step. Skipped when $2 holds, unchanged, what this did last time from
# the same files, packages and environment. The stamps lie in node_modules, so that a new
# install builds anew.
interface_build_once() {
  local dir=$1 dist=$2 stamp want
  stamp=$dir/node_modules/.korvane-builds/$(printf '%s' "$dist" | sha256sum | cut -c1-16)
  want=$(interface_hash "$dir" "$dist")
  if [ -f "$stamp" ] && [ -d "$dist" ] && [ "$(cat "$stamp")" = "$want $(files_hash "$dist")" ]; then
    echo "interface build skipped: $dist holds its build from these sources and settings"
    return 0
  fi
  (
    cd "$dir" || exit
    npx tsc -b
    npx vite build --outDir "$dist" --emptyOutDir
    node scripts/postbuild.mjs "$dist"
  )
  mkdir -p "${stamp%/*}"
  echo "$want $(files_hash "$dist")" > "$stamp"
}
