#!/usr/bin/env bash
# Makes mtools-hd.img.gz, the hard-disk image of the golden dump that today's
# tools wrote: an MBR by sfdisk, FAT volumes by mkfs.fat --offset, files by
# mtools. The image is committed; this script records how it was made.
#
#   tests/golden/make-mtools-image.sh [OUT.img.gz]   (default: beside this script)
#
# Layout (sfdisk's 1 MiB alignment, 512-byte sectors):
#   1 primary FAT16 (type 06, bootable)  8 MiB  "PRIMARY16"
#   2 extended (type 05), the rest, holding
#     5 logical FAT16 (type 06)          6 MiB  "LOGICAL16"
#     6 logical FAT32 (type 0C)         34 MiB  "LOGICAL32"  (1-sector clusters, so
#                                                more than 65524 clusters)
#     7 logical FAT12 (type 01)          2 MiB  "SMALL12"
# Contents: nested directories, long names (one of them beyond ISO-8859-1),
# lower-case short names, an empty file, multi-cluster and fragmented files, a
# directory that spans two clusters, deleted files (mdel) and a deleted
# directory (mdeltree). Fixed serials (mkfs.fat -i, --invariant), file times
# from touch -d through mcopy -m, and SOURCE_DATE_EPOCH for the times mtools
# takes from the clock, so a second run gives the same bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/mtools-hd.img.gz}"
for tool in sfdisk mkfs.fat mcopy mmd mdel mdeltree gzip; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (fdisk, dosfstools, mtools)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
img="$work/hd.img"
export LC_ALL=C.UTF-8 TZ=UTC MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1
export SOURCE_DATE_EPOCH=1000000000   # 2001-09-09 01:46:40 UTC

truncate -s 56M "$img"
sfdisk --quiet --no-reread --no-tell-kernel "$img" <<'TABLE'
label: dos
label-id: 0x60de4a11
unit: sectors

size=8MiB, type=06, bootable
type=05
size=6MiB, type=06
size=34MiB, type=0c
size=2MiB, type=01
TABLE

# start and size (in sectors) of partition N, from sfdisk's dump
part() { sfdisk --dump "$img" | awk -v p="$img$1" '$1 == p {
  gsub(/[^0-9]/, "", $4); gsub(/[^0-9]/, "", $6); print $4, $6 }'; }

# mkfs N FATBITS LABEL SERIAL [MKFS OPTIONS]: formats partition N in place
mkfs() {
  local n=$1 bits=$2 label=$3 serial=$4; shift 4
  read -r start size < <(part "$n")
  mkfs.fat -F "$bits" -n "$label" -i "$serial" --invariant --offset="$start" "$@" \
    "$img" $((size / 2)) >"$work/mkfs" 2>&1 || { cat "$work/mkfs" >&2; exit 1; }
  eval "off$n=$((start * 512))"
}
mkfs 1 16 PRIMARY16 11111111 -s 2
mkfs 5 16 LOGICAL16 55555555 -s 2
mkfs 6 32 LOGICAL32 66666666 -s 1
mkfs 7 12 SMALL12 77777777 -s 4

src="$work/src"
mkdir -p "$src"
# file NAME TIME CONTENT...: a source file with its modification time
file() { local f="$src/$1" t=$2; shift 2; printf '%s' "$@" >"$f"; touch -d "$t" "$f"; }
# repeat NAME TIME COUNT TEXT: COUNT numbered lines of TEXT
repeat() {
  local f="$src/$1" t=$2 n=$3 text=$4 i
  for ((i = 0; i < n; i++)); do printf '%05d %s\r\n' "$i" "$text"; done >"$f"
  touch -d "$t" "$f"
}
put() { mcopy -m -i "$img@@$1" "$src/$2" "::$3"; }
dir() { mmd -i "$img@@$1" "::$2"; }

# Primary FAT16: 2-sector clusters.
v=$off1
file readme.txt "2001-04-15 10:00:00" "Primary FAT16 volume made by mkfs.fat and mtools." $'\r\n' "golden marker" $'\r\n'
put $v readme.txt /README.TXT
file lower.txt "2001-04-15 10:01:02" "a short name in lower case"
put $v lower.txt /lower.txt
file empty "2001-04-15 10:02:04"
put $v empty "/Empty file.txt"
repeat long.txt "2001-04-15 10:03:06" 40 "Long File Name Document, one line of many."
put $v long.txt "/Long File Name Document.txt"
file gap.bin "2001-04-15 10:04:08" "$(head -c 1500 /dev/zero | tr '\0' 'G')"
put $v gap.bin /GAP.BIN
repeat after.txt "2001-04-15 10:05:10" 20 "lies after the gap"
put $v after.txt /AFTER.TXT
dir $v "/Folder One"
dir $v "/Folder One/Sub Folder"
dir $v "/Folder One/Sub Folder/Deep Folder"
file deep.txt "2001-04-15 10:06:12" "three levels down"
put $v deep.txt "/Folder One/Sub Folder/Deep Folder/deep file.txt"
file cafe.txt "2001-04-15 10:07:14" "long names outside ASCII"
put $v cafe.txt "/Café menu.txt"
put $v cafe.txt "/Ωmega.txt"
file gone.txt "2001-04-15 10:08:16" "deleted by mdel"
put $v gone.txt /DELETED.TXT
put $v gone.txt "/Deleted long name.txt"
mdel -i "$img@@$v" ::/DELETED.TXT "::/Deleted long name.txt"
mdel -i "$img@@$v" ::/GAP.BIN
# larger than the hole GAP.BIN left: its chain jumps over AFTER.TXT
repeat frag.txt "2001-04-15 10:09:18" 100 "fragmented file, its chain has a jump"
put $v frag.txt /FRAG.TXT

# Logical FAT16: 2-sector clusters; a directory that needs two clusters.
v=$off5
file hello.txt "1999-12-31 23:59:58" "Logical FAT16 volume." $'\r\n' "golden marker" $'\r\n'
put $v hello.txt /HELLO.TXT
dir $v /Many
for i in $(seq -w 1 14); do
  file "m$i" "2000-01-01 00:00:00" "entry $i"
  put $v "m$i" "/Many/Entry number $i with a long name.txt"
done
dir $v "/Old Stuff"
put $v hello.txt "/Old Stuff/old.txt"
mdeltree -i "$img@@$v" "::/Old Stuff"

# Logical FAT32: 1-sector clusters.
v=$off6
file hello32.txt "2002-02-02 02:02:02" "Logical FAT32 volume." $'\r\n' "golden marker" $'\r\n'
put $v hello32.txt /HELLO32.TXT
dir $v /Games
dir $v "/Games/Saved Games"
printf '\xde\xad\xbe\xef golden bytes\r\n' >"$src/save.dat"; touch -d "2002-02-02 03:03:03" "$src/save.dat"
put $v save.dat "/Games/Saved Games/slot 1.dat"
repeat big.txt "2002-02-02 04:04:04" 60 "a file of several one-sector clusters"
put $v big.txt "/Games/Big text file.txt"
put $v gone.txt /GONE32.TXT
mdel -i "$img@@$v" ::/GONE32.TXT

# Logical FAT12: 4-sector clusters, a file of exactly one cluster.
v=$off7
file one.bin "2003-03-03 03:03:03" "$(head -c 2048 /dev/zero | tr '\0' '1')"
put $v one.bin /ONECLUST.BIN
file note.txt "2003-03-03 03:03:04" "FAT12 on a hard disk." $'\r\n' "golden marker" $'\r\n'
put $v note.txt "/A note.txt"

# Every volume must be clean for fsck.fat (deleted entries are not faults).
if command -v fsck.fat >/dev/null; then
  for n in 1 5 6 7; do
    read -r start size < <(part "$n")
    dd if="$img" of="$work/vol" bs=512 skip="$start" count="$size" status=none
    fsck.fat -n "$work/vol" >"$work/fsck" 2>&1 || { cat "$work/fsck" >&2; exit 1; }
  done
fi
gzip -9 -n -c "$img" >"$out"
echo "$out: $(stat -c %s "$out") bytes"
