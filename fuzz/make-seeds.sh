#!/usr/bin/env bash
# Remakes the seed corpora in fuzz/corpus/<target>: from the image builders
# (the fuzz_seeds program, fuzz/make_seeds.cpp) and from mkfs.fat, mtools
# and sfdisk (packages dosfstools, mtools, fdisk). Each seed is a few sectors;
# crash inputs kept as regression seeds (names starting "crash-") stay.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_fuzz
OUT="$FUZZ_DIR/corpus"
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/$t"
  find "$OUT/$t" -type f ! -name 'crash-*' ! -name 'sd-*' -delete
done
"$BUILD/bin/fuzz_seeds" "$OUT"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1

# bytes FILE FIRST_SECTOR COUNT: sectors of an image on stdout.
sectors() { dd if="$1" bs=512 skip="$2" count="$3" status=none; }
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
u32at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# A 1.44 MB floppy and a 16-bit volume with long names, a directory tree and files.
populate() {
  printf 'hello\r\n' >"$tmp/hello.txt"
  head -c 3000 /dev/zero | tr '\0' 'x' >"$tmp/big.bin"
  mcopy -i "$1" "$tmp/hello.txt" ::HELLO.TXT
  mcopy -i "$1" "$tmp/big.bin" "::A rather long file name.bin"
  mmd -i "$1" "::Some Directory" "::Some Directory/Inner"
  mcopy -i "$1" "$tmp/hello.txt" "::Some Directory/Inner/note with spaces.txt"
  mcopy -i "$1" "$tmp/hello.txt" ::GONE.TXT
  mdel -i "$1" ::GONE.TXT
}
mkfs.fat -C -n MKFSFLOPPY "$tmp/f.img" 1440 >/dev/null
populate "$tmp/f.img"
mkfs.fat -F 16 -s 1 -C -n MKFSFAT16 "$tmp/h.img" 8192 >/dev/null
populate "$tmp/h.img"
mkfs.fat -C "$tmp/p.img" 64 >/dev/null   # 128 sectors: a whole image for the pages
populate "$tmp/p.img" 2>/dev/null || true

{ printf '\x08'; sectors "$tmp/f.img" 0 4; } >"$OUT/boot/mkfs-floppy"
{ printf '\x05'; sectors "$tmp/h.img" 0 4; } >"$OUT/boot/mkfs-fat16-disk"
# FAT seeds: kind, start cluster (the long file's), last cluster, value, cluster to set, FAT bytes.
start=3  # mtools gives the long file clusters 3 and up, after HELLO.TXT
{ printf '\x80'; le32 "$start"; le32 2848; le32 4087; le32 9; sectors "$tmp/f.img" 1 2; } >"$OUT/fat/mkfs-floppy"
{ printf '\x81'; le32 3; le32 8000; le32 65527; le32 4; sectors "$tmp/h.img" 4 2; } >"$OUT/fat/mkfs-fat16"
# Directory seeds: the floppy's root, the 16-bit volume's root.
{ printf '\x04\xc8'; sectors "$tmp/f.img" 19 2; } >"$OUT/dir/mkfs-floppy-root"
rootStart=$(( $(od -An -tu2 -j14 -N2 "$tmp/h.img") + 2 * $(od -An -tu2 -j22 -N2 "$tmp/h.img") ))
{ printf '\x00\x20'; sectors "$tmp/h.img" "$rootStart" 2; } >"$OUT/dir/mkfs-fat16-root"
{ printf '\x01'; cat "$tmp/p.img"; } >"$OUT/pages/mkfs-floppy-small"

# A partitioned disk from sfdisk: the master table and each extended table,
# as records of the partition target (sector number, last 66 bytes).
truncate -s 64M "$tmp/d.img"
sfdisk -q "$tmp/d.img" >/dev/null <<'PARTS'
label: dos
start=2048, size=20480, type=6
start=22528, size=100000, type=5
start=24576, size=10240, type=b
start=36864, size=10240, type=e
start=49152, size=10240, type=1
PARTS
{
  printf '\x02'
  le32 0; dd if="$tmp/d.img" bs=1 skip=446 count=66 status=none
  ext="$(u32at "$tmp/d.img" $((446 + 16 + 8)))"
  ebr="$ext"
  for _ in 1 2 3 4 5 6; do
    le32 "$ebr"; dd if="$tmp/d.img" bs=1 skip=$((ebr * 512 + 446)) count=66 status=none
    next="$(u32at "$tmp/d.img" $((ebr * 512 + 446 + 16 + 8)))"
    [ "$next" -eq 0 ] && break
    ebr=$((ext + next))
  done
} >"$OUT/partition/sfdisk-chain"

# A GPT disk of 2048 sectors from sfdisk: flags, the disk size less 34, its
# first 34 sectors (protective master table, header, array); once as it is,
# once on a disk past 2^32 sectors without the backup.
truncate -s 1M "$tmp/g.img"
sfdisk -q "$tmp/g.img" >/dev/null <<'PARTS'
label: gpt
start=64, size=64, type=uefi, name="one"
start=256, size=128, type=linux, name="two"
PARTS
{ printf '\x04'; le32 $((2048 - 34)); sectors "$tmp/g.img" 0 34; } >"$OUT/gpt/sfdisk-gpt"
{ printf '\x03'; le32 $((2048 - 34)); sectors "$tmp/g.img" 0 34; } >"$OUT/gpt/sfdisk-gpt-wide"
# GPT entry seeds: flags (bit 3: a backup too), the disk size less 67,
# first and last usable taken inside the disk, the entry count, each entry's
# first and last sector and a used byte, then eight runs to write (sector,
# count): entries side by side as sfdisk lays them out, and entries that
# overlap, share a sector and start among the table's sectors.
entry() { le32 "$1"; le32 "$2"; printf '\x01'; }
runs() { for r in 0 1 33 34 1000 2048 2050 4000; do le32 "$r"; printf '\x08'; done; }
{ printf '\x08'; le32 $((4096 - 67)); le32 0; le32 0; printf '\x02'; entry 64 2047; entry 2048 4061; runs; } \
  >"$OUT/gpt_entries/side-by-side"
{ printf '\x08'; le32 $((4096 - 67)); le32 0; le32 0; printf '\x04'
  entry 64 2050; entry 2048 3000; entry 3000 3000; entry 1 30; runs; } >"$OUT/gpt_entries/overlaps"
# Forty entries of 100 sectors, each starting 90 after the one before.
{ printf '\x08'; le32 $((4096 - 67)); le32 0; le32 0; printf '\x28'
  for i in $(seq 0 39); do entry $((64 + 90 * i)) $((163 + 90 * i)); done; runs; } >"$OUT/gpt_entries/forty-in-a-chain"
# exFAT seeds (exfatprogs): a start cluster and a run length, then the root
# directory (bitmap, up-case table and label entries), the boot regions, the FAT.
# The seeds kept under sd-* come from a card image written through mount.exfat-fuse.
if command -v mkfs.exfat >/dev/null; then
  truncate -s 32M "$tmp/x.img"
  mkfs.exfat -L SEED "$tmp/x.img" >/dev/null
  heap="$(u32at "$tmp/x.img" 88)"; root="$(u32at "$tmp/x.img" 96)"; fat="$(u32at "$tmp/x.img" 80)"
  spc=$((1 << $(od -An -tu1 -j109 -N1 "$tmp/x.img")))
  { le32 "$root"; le32 0; sectors "$tmp/x.img" $((heap + (root - 2) * spc)) "$spc"; } >"$OUT/exfat/mkfs-root-dir"
  { le32 2; le32 3; sectors "$tmp/x.img" 0 24; } >"$OUT/exfat/mkfs-boot-regions"
  { le32 2; le32 0; sectors "$tmp/x.img" "$fat" 8; } >"$OUT/exfat/mkfs-fat"
fi

# exfat_undelete seeds: a flags byte, then each sector of a 4 MiB card that is
# not all zeros, as its 16-bit number and its bytes (the card's heap up to 64
# clusters). The card is mkfs.exfat's; as root, with FUSE and loop devices, a
# folder and files are written through mount.exfat-fuse and two removed, and
# the variants point the bitmap's entry at the folder's cluster, at the root
# and make its DataLength too small.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
chunks() { # IMAGE LAST_SECTOR
  printf '\x01'
  for s in $(seq 0 "$2"); do
    if [ -n "$(sectors "$1" "$s" 1 | tr -d '\0' | head -c 1)" ]; then le16 "$s"; sectors "$1" "$s" 1; fi
  done
}
if command -v mkfs.exfat >/dev/null; then
  truncate -s 4M "$tmp/u.img"
  mkfs.exfat -L SEED "$tmp/u.img" >/dev/null
  if [ "$(id -u)" = 0 ] && command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ]; then
    L=$(losetup -f --show "$tmp/u.img"); mkdir -p "$tmp/m"
    if mount.exfat-fuse -o sync "$L" "$tmp/m" >/dev/null 2>&1; then
      mkdir "$tmp/m/dir"; echo hello >"$tmp/m/hello.txt"; head -c 9000 /dev/urandom >"$tmp/m/gone.bin"
      head -c 5000 /dev/urandom >"$tmp/m/dir/gone2.bin"; sync; rm "$tmp/m/gone.bin" "$tmp/m/dir/gone2.bin"; sync
      umount "$tmp/m"
    fi
    losetup -d "$L"
  fi
  heap="$(u32at "$tmp/u.img" 88)"; root="$(u32at "$tmp/u.img" 96)"
  spc=$((1 << $(od -An -tu1 -j109 -N1 "$tmp/u.img")))
  last=$((heap + 64 * spc - 1))
  chunks "$tmp/u.img" "$last" >"$OUT/exfat_undelete/card"
  # The root's entries: the bitmap's (type 0x81) first cluster at +20, its length at +24.
  rootAt=$(( (heap + (root - 2) * spc) * 512 ))
  bitmapAt=0
  for k in $(seq 0 15); do
    [ "$(od -An -tx1 -j $((rootAt + 32 * k)) -N1 "$tmp/u.img" | tr -d ' ')" = 81 ] && { bitmapAt=$((rootAt + 32 * k)); break; }
  done
  variant() { cp "$tmp/u.img" "$tmp/v.img"; le32 "$3" | dd of="$tmp/v.img" bs=1 seek="$2" conv=notrunc status=none; chunks "$tmp/v.img" "$last" >"$OUT/exfat_undelete/$1"; }
  variant bitmap-at-root $((bitmapAt + 20)) "$root"
  # The first file set of the root is the folder: its stream entry's first cluster.
  folderAt=0
  for k in $(seq 0 15); do
    [ "$(od -An -tx1 -j $((rootAt + 32 * k)) -N1 "$tmp/u.img" | tr -d ' ')" = 85 ] && { folderAt=$((rootAt + 32 * k)); break; }
  done
  variant bitmap-at-the-folder $((bitmapAt + 20)) "$(u32at "$tmp/u.img" $((folderAt + 32 + 20)))"
  variant bitmap-too-short $((bitmapAt + 24)) 1
fi

du -sh "$OUT"
