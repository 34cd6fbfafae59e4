#!/usr/bin/env bash
# Checks the desktop integration and, given a .deb, the package itself.
#
#   scripts/check-package.sh BUILD_DIR [PACKAGE.deb [PYTHON_PACKAGE.deb]]
#
# BUILD_DIR is a configured and built folder (it holds modulart,
# modulart-sample and the configured metainfo and manual pages). Without a
# .deb the checks need no network and take a few seconds (ctest runs them as
# "package_files"):
#   - desktop-file-validate accepts the desktop entry, appstreamcli the metainfo;
#   - with the package's MIME data in a scratch XDG data folder, xdg-mime names
#     our types for a PE file (the sample) and an NE file, and leaves a plain
#     DOS program a DOS executable;
#   - the manual pages render without warnings and name every command that
#     `modulart --help` lists; bash completion offers those commands;
#   - `modulart --version` and `kavex-modulart --version` name the product and
#     the version.
# With a .deb: it unpacks into a scratch root (dpkg-deb -x), its files and
# dependencies are listed, the installed modulart writes the sample's report,
# and lintian (when installed) reviews it. With the Python module's .deb
# (python3-kavex-modulart) too: it holds the extension and its type stubs in
# Debian's dist-packages (dpkg-deb -c), depends on python3, and the system's
# python3 imports the unpacked module and reads the sample with it.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "Usage: $0 BUILD_DIR [PACKAGE.deb [PYTHON_PACKAGE.deb]]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
deb=${2:-}
pydeb=${3:-}

failures=0
ok() { echo "ok:   $*"; }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || {
    echo "$1 is missing (Debian package $2; scripts/install-deps.sh installs it)" >&2
    exit 1
  }
}
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need xdg-mime xdg-utils
need update-mime-database shared-mime-info
need mimetype libfile-mimeinfo-perl

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Desktop entry and metainfo.
if out=$(desktop-file-validate "$src/packaging/kavex-modulart.desktop" 2>&1) && [ -z "$out" ]; then
  ok "desktop-file-validate kavex-modulart.desktop"
else
  fail "desktop-file-validate: $out"
fi
metainfo="$build/packaging/example.kavex.modulart.metainfo.xml"
if [ ! -f "$metainfo" ]; then
  fail "$metainfo is missing (a build with the window makes it)"
elif out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  ok "appstreamcli validate $(basename "$metainfo")"
else
  fail "appstreamcli validate: $out"
fi

# MIME types, from the package's data alone in a scratch XDG data folder.
data="$tmp/xdg"
mkdir -p "$data/mime/packages"
cp "$src/packaging/mime/kavex-modulart.xml" "$data/mime/packages/"
cp /usr/share/mime/packages/freedesktop.org.xml "$data/mime/packages/"
XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data" update-mime-database "$data/mime"
"$build/modulart-sample" "$tmp/sample.exe"
cp "$tmp/sample.exe" "$tmp/sample.dll"
# A 16-bit NE stub: relocation table offset 0x40, new header at 0x80.
{
  printf 'MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00'
  printf '\xb8\x00\x00\x00\x00\x00\x00\x00\x40\x00'
  head -c 34 /dev/zero
  printf '\x80\x00\x00\x00'
  head -c 64 /dev/zero
  printf 'NE\x05\x0a'
  head -c 60 /dev/zero
} >"$tmp/old.exe"
# A plain DOS program: its text holds "NE", its relocation table sits at 0x1C.
{
  printf 'MZ\x50\x00\x01\x00\x00\x00\x02\x00\x00\x00\xff\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1c\x00'
  head -c 6 /dev/zero
  printf 'NONE OF THESE LINES\r\n$'
  head -c 48 /dev/zero
} >"$tmp/dos.exe"
expect_type() {
  local file=$1 want=$2 got
  got=$(XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data" XDG_CURRENT_DESKTOP= xdg-mime query filetype "$file" 2>&1 || true)
  if [ "$got" = "$want" ]; then ok "xdg-mime: $(basename "$file") is $got"; else fail "xdg-mime: $(basename "$file") is '$got', not $want"; fi
}
expect_type "$tmp/sample.exe" application/vnd.microsoft.portable-executable
expect_type "$tmp/sample.dll" application/vnd.microsoft.portable-executable
expect_type "$tmp/old.exe" application/x-ms-ne-executable
expect_type "$tmp/dos.exe" application/x-ms-dos-executable

# Manual pages and bash completion against the commands the tool lists.
commands=$("$build/modulart" --help | sed -n 's/^  modulart \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "modulart --help lists no commands"
for page in "$build"/packaging/*.1; do
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    if [ -z "$warnings" ]; then ok "man $(basename "$page") renders"; else fail "man $(basename "$page"): $warnings"; fi
  fi
done
missing=""
for c in $commands; do grep -q "^\.BI \"$c " "$build/packaging/modulart.1" || missing+=" $c"; done
if [ -z "$missing" ]; then ok "modulart.1 names every command"; else fail "modulart.1 lacks:$missing"; fi
if [ -f /usr/share/bash-completion/bash_completion ]; then
  offered=$(PATH="$build:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(modulart ""); COMP_CWORD=1; COMP_LINE="modulart "; COMP_POINT=${#COMP_LINE}
    _modulart modulart "" modulart
    printf "%s\n" "${COMPREPLY[@]}"' _ "$src/packaging/bash-completion/modulart" | sort | tr '\n' ' ')
  wanted=$(printf '%s\n' $commands --help --version | sort | tr '\n' ' ')
  if [ "$offered" = "$wanted" ]; then ok "bash completion offers: $offered"; else fail "bash completion offers '$offered', not '$wanted'"; fi
  views=$(PATH="$build:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(modulart resource f.exe 1 --as ""); COMP_CWORD=5; COMP_LINE="modulart resource f.exe 1 --as "
    COMP_POINT=${#COMP_LINE}
    _modulart modulart "" --as
    printf "%s\n" "${COMPREPLY[@]}"' _ "$src/packaging/bash-completion/modulart" | sort | tr '\n' ' ')
  case " $views" in *" hex "*" text "*) ok "bash completion of --as: $views" ;; *) fail "bash completion of --as: '$views'" ;; esac
fi

version=$("$build/modulart" --version | head -n 1)
case "$version" in "modulart (Kavex Modulart) "[0-9]*) ok "modulart --version: $version" ;; *) fail "modulart --version: $version" ;; esac

if [ -x "$build/kavex-modulart" ]; then
  version=$("$build/kavex-modulart" --version | head -n 1)
  case "$version" in "kavex-modulart (Kavex Modulart) "[0-9]*) ok "kavex-modulart --version: $version" ;; *) fail "kavex-modulart --version: $version" ;; esac
fi

# The package.
if [ -n "$deb" ]; then
  root="$tmp/root"
  dpkg-deb -x "$deb" "$root"
  echo "--- $(basename "$deb"): $(dpkg-deb -f "$deb" Package Version Maintainer Depends | tr '\n' ' ')"
  for f in usr/bin/modulart usr/bin/kavex-modulart usr/share/applications/kavex-modulart.desktop \
    usr/share/metainfo/example.kavex.modulart.metainfo.xml usr/share/mime/packages/kavex-modulart.xml \
    usr/share/icons/hicolor/scalable/apps/kavex-modulart.svg usr/share/icons/hicolor/48x48/apps/kavex-modulart.png \
    usr/share/man/man1/modulart.1.gz usr/share/man/man1/kavex-modulart.1.gz \
    usr/share/bash-completion/completions/modulart usr/share/doc/kavex-modulart/copyright; do
    if [ -e "$root/$f" ]; then ok "package holds /$f"; else fail "package lacks /$f"; fi
  done
  if "$root/usr/bin/modulart" report "$tmp/sample.exe" -o "$tmp/report.txt" && grep -q "^VERSION INFORMATION" "$tmp/report.txt"; then
    ok "installed modulart report: $(wc -l <"$tmp/report.txt") lines"
  else
    fail "installed modulart report failed"
  fi
  if out=$("$root/usr/bin/kavex-modulart" --version); then ok "installed kavex-modulart --version: $(head -n 1 <<<"$out")"; else fail "installed kavex-modulart --version"; fi
  if command -v lintian >/dev/null; then
    echo "--- lintian"
    lintian --tag-display-limit 0 --display-info "$deb" || true
  else
    echo "lintian is not installed: skipped"
  fi
fi

# The Python module's package.
if [ -n "$pydeb" ]; then
  echo "--- $(basename "$pydeb"): $(dpkg-deb -f "$pydeb" Package Version Depends | tr '\n' ' ')"
  dist=usr/lib/python3/dist-packages
  listing=$(dpkg-deb -c "$pydeb")
  for pattern in "./$dist/modulart\.cpython-[0-9]*-[a-z0-9_]*-linux-gnu\.so\$" "./$dist/modulart\.pyi\$"; do
    if grep -q " $pattern" <<<"$listing"; then ok "python package holds $pattern"; else fail "python package lacks $pattern"; fi
  done
  if dpkg-deb -f "$pydeb" Depends | grep -q "python3"; then ok "python package depends on python3"; else fail "python package does not depend on python3"; fi
  pyroot="$tmp/pyroot"
  dpkg-deb -x "$pydeb" "$pyroot"
  if out=$(PYTHONPATH="$pyroot/$dist" /usr/bin/python3 -c 'import sys, modulart; i = modulart.open(sys.argv[1]); print(i.kind, len(i.sections), i.imphash)' "$tmp/sample.exe"); then
    ok "installed module reads the sample: $out"
  else
    fail "installed module cannot read the sample"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
