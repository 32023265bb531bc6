#!/usr/bin/env bash
# Fails when the README's "Carrying on" section names a file that is not in the tree, or a C++
# name (Class::member, namespace::function, or a CamelCase type) that no source file declares.
# The section is the newcomer's map of the common changes: a renamed file or function must take
# the section along.
#
#   check-readme-names.sh <project folder>   (registered with ctest: Readme.CarryingOnNamesExist)
set -euo pipefail
root=${1:?usage: check-readme-names.sh <project folder>}
cd "$root"
section=$(awk '/^## Carrying on/ {on = 1; next} /^## / {on = 0} on' README.md)
if [ -z "$section" ]; then
  echo "README.md has no \"Carrying on\" section"
  exit 1
fi
missing=0
# Every `...` span of the section, one per line.
while IFS= read -r name; do
  case "$name" in
    */*)
      # A path: a file or a folder of the tree.
      [ -e "$name" ] || { echo "no such file: $name"; missing=1; }
      ;;
    *::*)
      # The last part of a qualified name is declared in a header or source of the project.
      last=${name##*::}
      last=${last%%(*}
      grep -rqw --include='*.h' --include='*.cpp' -e "$last" app platform components ||
        { echo "no declaration of $name"; missing=1; }
      ;;
    [A-Z]*[a-z]* | k[A-Z]*)
      # A type, an enumeration or a constant of the project.
      grep -rqw --include='*.h' --include='*.cpp' -e "$name" app platform components ||
        { echo "no declaration of $name"; missing=1; }
      ;;
  esac
done < <(grep -o '`[^`]*`' <<<"$section" | tr -d '`' | sort -u)
exit $missing
