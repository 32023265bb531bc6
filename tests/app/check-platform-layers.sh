#!/usr/bin/env bash
# Fails when a file of platform/ includes a layer above its own, or anything of the app, the
# framework or the rest of the project. The layers are the platform interfaces the app stands on;
# one that includes a layer above it makes a circle that no test can link alone, and display, the
# one layer that touches a window system, stays out of every layer below it.
#
#   check-platform-layers.sh <platform folder>   (registered with ctest: PlatformLayers.IncludesRunDownOnly)
#
# The order is the one the build links: each folder's CMakeLists.txt names its layer and the layers
# it links in bma_module(<layer> ... PUBLIC ... PRIVATE ...). A layer may include its own files
# and those of every layer it reaches through those links, public or private (a static library
# brings its private links along); a new link is a new allowed direction, made in one place.
set -euo pipefail
platform=${1:?usage: check-platform-layers.sh <platform folder>}
cd "$platform"
platform=$(pwd)
root=$(dirname "$platform")

# The project's top folders other than platform/: none of them may be included from here.
outside=$(find "$root" -mindepth 1 -maxdepth 1 -type d ! -name platform ! -name '.*' -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')

# One line per layer folder ("L <folder>"), per bma_module call of its CMakeLists.txt files
# ("M <folder> <words of the call>"), per file ("F <file>") and per include of the project
# ("I <file> <included>"), read by one awk.
{
  find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf 'L %P\n'
  find . -mindepth 2 -name CMakeLists.txt -print0 | while IFS= read -r -d '' list; do
    folder=${list#./}
    folder=${folder%%/*}
    # The call's words, comments dropped, up to its closing parenthesis.
    sed -E 's/#.*//' "$list" | tr '\n' ' ' |
      grep -oE 'bma_module[[:space:]]*\([^)]*\)' |
      sed -E "s/^bma_module[[:space:]]*\(//; s/\)$//; s/^/M $folder /" || true
  done
  find . -mindepth 1 \( -name '*.h' -o -name '*.cpp' \) -printf 'F %P\n'
  find . -mindepth 1 \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -r grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+/' |
    sed -E 's@^\./@@; s@^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*@I \1 \2@'
} | awk -v outside="$outside" '
  function top(path) { return substr(path, 1, index(path, "/") - 1) }
  BEGIN {
    n = split(outside, names, " ")
    for (i = 1; i <= n; i++) foreign[names[i]] = 1
    failed = 0
  }
  $1 == "L" { folder[$2] = 1; next }
  $1 == "M" {
    if ($3 != $2) {
      printf "platform/%s/CMakeLists.txt: the layer is called \047%s\047, not after its folder\n", $2, $3
      failed = 1
    }
    declared[$2] = 1
    for (i = 4; i <= NF; i++) words[$2] = words[$2] " " $i
    next
  }
  $1 == "F" {
    if (!(top($2) in folder)) {
      printf "platform/%s: a file of no layer\n", $2
      failed = 1
    }
    ++nfiles
    next
  }
  $1 == "I" { includer[++nincludes] = $2; included[nincludes] = $3; next }
  END {
    for (f in folder) {
      if (!(f in declared)) {
        printf "platform/%s: no bma_module call names this layer and its links\n", f
        failed = 1
      }
    }
    # Direct links: the words of a call that name a layer folder (the rest are other libraries,
    # source lists and keywords).
    for (f in words) {
      n = split(words[f], w, " ")
      for (i = 1; i <= n; i++) if ((w[i] in folder) && w[i] != f) reach[f, w[i]] = 1
    }
    # Everything a layer reaches through its links.
    do {
      grown = 0
      for (a in folder) for (b in folder) if ((a, b) in reach) for (c in folder) {
        if (((b, c) in reach) && !((a, c) in reach) && a != c) { reach[a, c] = 1; grown = 1 }
      }
    } while (grown)
    for (a in folder) for (b in folder) if ((a, b) in reach && (b, a) in reach && a < b) {
      printf "platform/%s and platform/%s link each other\n", a, b
      failed = 1
    }
    for (i = 1; i <= nincludes; i++) {
      own = top(includer[i])
      path = included[i]
      first = top(path)
      if (first in foreign) {
        printf "platform/%s: includes %s, of the project outside platform/\n", includer[i], path
        failed = 1
      } else if (first == "platform") {
        rest = substr(path, length("platform/") + 1)
        layer = top(rest)
        if (!(layer in folder)) {
          printf "platform/%s: includes %s, of no layer\n", includer[i], path
          failed = 1
        } else if (layer != own && !((own, layer) in reach)) {
          printf "platform/%s: includes %s, of a layer %s does not link (its CMakeLists.txt)\n", includer[i], path, own
          failed = 1
        }
      }
    }
    if (!failed) printf "every include of platform/ (%d files) stays in its layer or runs down its links\n", nfiles
    exit failed
  }'
