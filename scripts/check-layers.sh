#!/usr/bin/env bash
# Checks the library's layering: no file includes a header of a layer above
# its own (or of a layer beside it). The layers, lowest first, and the files of
# each are those of the library targets in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/../src"

core="reader/ByteView reader/Errors reader/Text reader/MappedFile reader/FileWriter reader/OwnIdentity
      reader/HeaderTypes reader/ExeImage reader/Headers reader/SectionMap reader/Sections reader/StringList
      reader/ImportExport"

layer_of() { # FILE (without extension) -> layer name
    local f=$1
    for c in $core; do [[ $f == "$c" ]] && { echo core; return; }; done
    case $f in
        typelib/TypeLibSource) echo report ;;
        typelib/*) echo typelib ;;
        resources/*) echo resources ;;
        runtime/*) echo runtime ;;
        reader/*) echo reader ;;
        integrity/*) echo integrity ;;
        report/*) echo report ;;
        *) echo other ;;
    esac
}

# Which layers each layer may include.
allowed() {
    case $1 in
        core) echo "core" ;;
        typelib) echo "core typelib" ;;
        resources) echo "core resources" ;;
        runtime) echo "core resources runtime" ;;
        reader) echo "core resources runtime reader" ;;
        integrity) echo "core resources runtime reader integrity" ;;
        report) echo "core typelib resources runtime reader integrity report" ;;
    esac
}

status=0
for file in reader/* resources/* runtime/* typelib/* integrity/* report/*; do
    [[ $file == *.h || $file == *.cpp ]] || continue
    own=$(layer_of "${file%.*}")
    ok=" $(allowed "$own") "
    while IFS= read -r inc; do
        [[ -e $inc ]] || continue # generated or system headers
        theirs=$(layer_of "${inc%.*}")
        if [[ $ok != *" $theirs "* ]]; then
            echo "$file ($own) includes $inc ($theirs)"
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
[[ $status == 0 ]] && echo "layering: no include goes upward"
exit $status
