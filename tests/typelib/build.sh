#!/usr/bin/env bash
# Rebuilds the type-library fixtures from their IDL sources with widl
# (Debian package mingw-w64-tools). The built files are committed; the tests
# do not need widl.
set -euo pipefail
cd "$(dirname "$0")"
widl=$(command -v widl || command -v x86_64-w64-mingw32-widl)
"$widl" -t -o stdole2.tlb stdole.idl
"$widl" -t -L . -o types.tlb types.idl
"$widl" -t -L . -o mends.tlb mends.idl
"$widl" -t -L . -o puts.tlb puts.idl
