#!/usr/bin/env bash
# Fails when a file of app/ includes a file of a room above its own. A lower room learns of a
# screen through a delegate, a hook or a closure; an include running back up makes a circle of
# rooms that no one can take apart or test alone.
#
#   check-rooms.sh <app folder>   (registered with ctest: AppRooms.IncludesRunDownOnly)
set -euo pipefail
app=${1:?usage: check-rooms.sh <app folder>}
cd "$app"

# The rooms from the bottom up: a file may include files of its own room and of the rooms before
# it. main.cpp, at the top, may include any.
rooms="services model localmedia/httpserver localmedia streaming Views settings help devices playback youtube browse core"

# One line per file ("F <file>") and per include of app/ ("I <file> <included>"), read by one awk.
{
  find . \( -name '*.h' -o -name '*.cpp' \) -printf 'F %P\n'
  find . \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -r grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' |
    sed -E 's@^\./@@; s@^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"app/([^"]+)".*@I \1 \2@'
} | LC_ALL=C sort | awk -v rooms="$rooms" '
  function room(path) { return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "." }
  BEGIN {
    n = split(rooms, order, " ")
    for (i = 1; i <= n; i++) rank[order[i]] = i
    rank["."] = n + 1
    failed = 0
  }
  $1 == "F" && !(room($2) in rank) {
    printf "app/%s: the room \047%s\047 has no place in the order of rooms (check-rooms.sh)\n", $2, room($2)
    failed = 1
  }
  $1 == "I" && (room($2) in rank) {
    target = room($3)
    if (!(target in rank)) {
      printf "app/%s: includes app/%s, of a room with no place in the order\n", $2, $3
      failed = 1
    } else if (rank[target] > rank[room($2)]) {
      printf "app/%s: includes app/%s, of a room above its own (%s above %s)\n", $2, $3, target, room($2)
      failed = 1
    }
  }
  END {
    if (!failed) print "every include of app/ runs down or stays in its room"
    exit failed
  }'
