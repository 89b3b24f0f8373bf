#!/usr/bin/env bash
# Fails when a file includes a project header from a folder that its own folder may not use. The
# table is the architecture's layering (docs/internals/ARCHITECTURE.md): the platform core knows
# nothing above it, each system's folder only the core and itself, the component only the core,
# and the programs around them what they present. Folders not in the table (tests/, bench/,
# fuzz/, demo/) may include anything; every folder may include the headers that the build generates.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders whose headers its files may include (its own always).
declare -A allowed=(
  [platform]=""
  [platform/posix]="platform"
  [platform/win32]="platform"
  [platform/gtk]="platform"
  [platform/x11]="platform"
  [webupdate]="platform"
  [webupdate/info]="platform platform/gtk platform/win32 webupdate"
  [launcher]="platform webupdate"
  [launcher/art]="platform"
  [tools]="platform webupdate"
  [hosts/update-check]="platform webupdate webupdate/info"
)

status=0
while IFS= read -r file; do
  folder=$(dirname "$file")
  [ -n "${allowed[$folder]+set}" ] || continue
  while IFS= read -r header; do
    [ -e "$header" ] || continue  # a generated header (the build's settings), or a system one
    used=$(dirname "$header")
    [ "$used" = "$folder" ] && continue
    case " ${allowed[$folder]} " in
      *" $used "*) ;;
      *)
        echo "$file includes $header: $folder/ may use only ${allowed[$folder]:-itself}"
        status=1
        ;;
    esac
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(git ls-files -- '*.cpp' '*.h' '*.cpp.in' '*.h.in')

[ "$status" -eq 0 ] && echo "Every include keeps to the folders' layering."
exit "$status"
