#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it with cpack, then
# checks what a user of the installed program meets: the files in their
# standard places, quarnel-cli and its BIOS library found from the installed
# folder alone, the man pages, the desktop entry and the metainfo valid, and
# the Debian package holding the same tree.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d /tmp/quarnel-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Whether a command's whole output holds a line matching a pattern. The
# output is taken first: with pipefail, `cmd | grep -q` fails whenever grep
# exits at its match before cmd has written all it has (SIGPIPE).
holds() { local pattern=$1 out; shift; out=$("$@") || return 1; grep -q -- "$pattern" <<<"$out"; }

prefix=$scratch/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/quarnel-cli share/applications/org.quarnel.Quarnel.desktop \
         share/metainfo/org.quarnel.Quarnel.metainfo.xml \
         share/icons/hicolor/scalable/apps/quarnel.svg \
         share/icons/hicolor/48x48/apps/quarnel.png share/icons/hicolor/256x256/apps/quarnel.png \
         share/man/man1/quarnel.1 share/man/man1/quarnel-cli.1 \
         share/bash-completion/completions/quarnel-cli share/doc/quarnel/usage.html; do
    [ -f "$prefix/$f" ] || fail "$f was not installed"
done
lib=$(find "$prefix/lib" -name libdodo32.so)
[ -n "$lib" ] || fail "the BIOS library was not installed"
[ ! -e "$prefix/bin/libdodo32.so" ] || fail "the BIOS library was installed among the programs"

desktop-file-validate "$prefix/share/applications/org.quarnel.Quarnel.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.quarnel.Quarnel.metainfo.xml" >/dev/null

# The installed quarnel-cli runs, and its BIOS back-end finds the installed
# library from the program's own folder (the demo set is made in the
# scratch folder).
holds '^Usage: quarnel-cli' "$prefix/bin/quarnel-cli" --help || fail "quarnel-cli --help"
HOME=$scratch "$prefix/bin/quarnel-cli" --backend bios --demo="$scratch/demo" tree --depth 1 >"$scratch/tree.txt" \
    || fail "quarnel-cli --backend bios could not run from the installed tree: $(cat "$scratch/tree.txt")"
grep -q 'Hard Disk 1' "$scratch/tree.txt" || fail "the installed quarnel-cli listed no hard disk"
# Its map --png loads the installed PNG library the same way.
if [ -n "$(find "$build/bin" -maxdepth 1 -name libquarnel-map-png.so)" ]; then
    [ -n "$(find "$prefix/lib" -name libquarnel-map-png.so)" ] || fail "the map's PNG library was not installed"
    HOME=$scratch "$prefix/bin/quarnel-cli" --demo="$scratch/demo" map hd1 --png "$scratch/bar.png" \
        || fail "the installed quarnel-cli could not draw map --png"
    holds 'PNG image data' file "$scratch/bar.png" || fail "map --png wrote no PNG"
fi

MANWIDTH=80 holds 'QUARNEL-CLI(1)' man -l "$prefix/share/man/man1/quarnel-cli.1" || fail "man quarnel-cli"
MANWIDTH=80 holds 'QUARNEL(1)' man -l "$prefix/share/man/man1/quarnel.1" || fail "man quarnel"
# The man page names every command --help lists, so that it does not fall
# behind as commands are added.
man_text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/quarnel-cli.1")
help_text=$("$prefix/bin/quarnel-cli" --help)
commands=$(sed -n '/^Commands:/,/^$/{s/^  \([a-z][a-z]*\) .*/\1/p}' <<<"$help_text")
[ -n "$commands" ] || fail "quarnel-cli --help listed no commands"
for c in $commands; do
    grep -Eq "^ {7}$c( |$)" <<<"$man_text" || fail "the man page does not describe the command $c"
done

# bash completion offers the commands quarnel-cli lists.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    out=$(PATH="$prefix/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        COMP_WORDS=(quarnel-cli --disk x.img tr); COMP_CWORD=3; COMP_LINE="quarnel-cli --disk x.img tr"; COMP_POINT=${#COMP_LINE}
        _quarnel_cli; printf "%s\n" "${COMPREPLY[@]}"
        COMP_WORDS=(quarnel-cli page x --m); COMP_CWORD=3; COMP_LINE="quarnel-cli page x --m"; COMP_POINT=${#COMP_LINE}
        _quarnel_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/quarnel-cli")
    grep -qx tree <<<"$out" || fail "completion did not offer tree: $out"
    grep -qx -- --mode <<<"$out" || fail "completion did not offer page's --mode: $out"
fi

# The Debian package: the same tree under /usr, with its dependencies.
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
    (cd "$scratch" && cpack -G DEB --debug --config "$build/CPackConfig.cmake" -B "$scratch/pack" >"$scratch/cpack.txt" 2>&1) \
        || fail "cpack -G DEB: $(tail -20 "$scratch/cpack.txt")"
    deb=$(ls "$scratch"/pack/*.deb)
    holds 'Depends:.*libc6' dpkg-deb -I "$deb" \
        || fail "the package declares no dependencies: $(dpkg-deb -I "$deb")"
    dpkg-deb -x "$deb" "$scratch/root"
    "$scratch/root/usr/bin/quarnel-cli" --help >/dev/null || fail "quarnel-cli from the package"
    [ -n "$(find "$scratch/root/usr/lib" -name libdodo32.so)" ] || fail "the package has no BIOS library"
    [ -f "$scratch/root/usr/share/applications/org.quarnel.Quarnel.desktop" ] || fail "the package has no desktop entry"
fi
echo "installed and packed: ok"
