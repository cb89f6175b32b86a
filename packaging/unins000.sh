#!/bin/sh
# Removes what the installation in this directory put there (its .manifest), and nothing of the
# user's: settings, accounts, logs and the cache stay. "/SILENT" is accepted for the updater.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
manifest="$here/.manifest"
[ -f "$manifest" ] || { echo "unins000.sh: no list of installed files in $here" >&2; exit 1; }
# Files first, then the directories, deepest first, each only when it is empty.
grep -v '/$' "$manifest" | while IFS= read -r path; do
    case "$path" in /*|*..*) continue ;; esac
    rm -f -- "$here/$path"
done
grep '/$' "$manifest" | sort -r | while IFS= read -r path; do
    case "$path" in /*|*..*) continue ;; esac
    rmdir -- "$here/$path" 2>/dev/null || true
done
rm -f -- "$manifest" "$here/unins000.sh"
