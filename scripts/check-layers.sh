#!/usr/bin/env bash
# Checks the library's layering: no file includes a header of a layer above
# its own (or of a layer beside it). Each layer is one folder of src/; the
# layers and what each builds on are read from src/layers.txt, the list the
# library targets are made from.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A below=() allowed=()
layers=()
while IFS= read -r line; do
    [[ $line =~ ^([a-z]+):(.*)$ ]] || continue
    layers+=("${BASH_REMATCH[1]}")
    below[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
done < layers.txt

# A layer may include itself and every layer it builds on, directly or not
# (the list is lowest first, so the layers below are complete when read).
for layer in "${layers[@]}"; do
    set=" $layer "
    for b in ${below[$layer]}; do
        [[ -n ${allowed[$b]:-} ]] || { echo "layers.txt: $layer builds on $b, which is not listed above it"; exit 1; }
        for a in ${allowed[$b]}; do [[ $set == *" $a "* ]] || set+="$a "; done
    done
    allowed[$layer]=$set
done

status=0
for layer in "${layers[@]}"; do
    for file in "$layer"/*; do
        [[ $file == *.h || $file == *.cpp ]] || continue
        while IFS= read -r inc; do
            [[ -e $inc ]] || continue # generated or system headers
            theirs=${inc%%/*} # a front end's folder is never allowed
            if [[ ${allowed[$layer]} != *" $theirs "* ]]; then
                echo "$file ($layer) includes $inc ($theirs)"
                status=1
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
done
[[ $status == 0 ]] && echo "layering: no include goes upward"
exit $status
