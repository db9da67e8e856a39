# The tree and the page text against mtools, the Sleuth Kit and xxd.
#
#   tree: quarnel-cli tree --depth 99 of a FAT32 volume of 4.19 M one-sector
#         clusters holding 100,000 empty files in 1,000 directories, against
#         mdir -/ and fls -r of the same volume; its peak memory is printed
#         beside the FAT's size.
#   FAT page: quarnel-cli page "FAT 1" --tsv of that volume (4,194,304
#         entries) against xxd of FAT 1's sectors.
#   directory page: quarnel-cli page of a directory of 65,534 entries
#         (32,766 files with a long name each) against mdir of it.
# The images are made with mkfs.fat and mtools (mcopy of the directory of
# 32,766 files takes about 40 s: mtools checks every name against the whole
# directory).
#
# Sourced by bench/compare (see lib.sh). Run alone it needs quarnel-cli:
#   QUARNEL_CLI=build/bin/quarnel-cli bash bench/compare.d/tree_pages.sh
# (lib.sh is taken from beside this file; WORK defaults to a new folder
# under /tmp, which is kept).

if ! declare -F measure >/dev/null; then
    set -euo pipefail
    export LC_ALL=C
    # shellcheck source=lib.sh
    source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
    : "${QUARNEL_CLI:?set QUARNEL_CLI to the quarnel-cli to measure}"
    : "${WORK:=$(mktemp -d /tmp/quarnel-tree-pages.XXXXXX)}"
    echo "Scratch folder: $WORK"
fi

for tool in mkfs.fat sfdisk mcopy mdir xxd python3; do
    command -v "$tool" >/dev/null || { echo "tree_pages: $tool is missing" >&2; return 1 2>/dev/null || exit 1; }
done

# ---- the tree volume ---------------------------------------------------------
tree_img=$WORK/tree.img
echo "Making the tree image (4.19 M clusters, 100,000 files in 1,000 directories) ..."
rm -f "$tree_img"
truncate -s 2081M "$tree_img"
echo 'start=2048, type=0c' | sfdisk -q "$tree_img"
mkfs.fat -F 32 -s 1 -S 512 --offset 2048 -n BIG "$tree_img" >/dev/null
rm -rf "$WORK/tree.src"
mkdir "$WORK/tree.src"
python3 - "$WORK/tree.src" <<'EOF'
import os, sys
for d in range(1000):
    dn = os.path.join(sys.argv[1], "D%04d" % d)
    os.mkdir(dn)
    for f in range(100):
        open(os.path.join(dn, "F%05d.TXT" % (d * 100 + f)), "w").close()
EOF
mcopy -s -i "$tree_img@@1M" "$WORK"/tree.src/* ::
rm -rf "$WORK/tree.src"

# FAT 1's place and size, from the boot sector: reserved sectors at byte 14,
# sectors per FAT at byte 36.
tree_reserved=$(od -An -tu2 -j $((2048 * 512 + 14)) -N2 "$tree_img" | tr -d ' ')
tree_fat_sectors=$(od -An -tu4 -j $((2048 * 512 + 36)) -N4 "$tree_img" | tr -d ' ')

group "Tree: quarnel-cli tree --depth 99, 100,000 files in 1,000 directories, 4.19 M clusters (FAT $(awk -v s="$tree_fat_sectors" 'BEGIN { printf "%.1f", s * 512 / 1048576 }') MB)"
peer "mdir -/" -- mdir -/ -i "$tree_img@@1M" ::
command -v fls >/dev/null && peer "fls -r" -- fls -r -o 2048 "$tree_img"
measure "quarnel-cli tree --depth 99" -- "$QUARNEL_CLI" --disk "$tree_img" tree --depth 99

group "FAT page: quarnel-cli page \"FAT 1\" --tsv, $((tree_fat_sectors * 128)) entries"
peer "xxd of FAT 1's sectors" -- xxd -s $(((2048 + tree_reserved) * 512)) -l $((tree_fat_sectors * 512)) "$tree_img"
measure "quarnel-cli page FAT 1 --tsv" -- "$QUARNEL_CLI" --disk "$tree_img" page "hd1/32-Bit FAT Disk/FAT 1" --tsv
measure "quarnel-cli page FAT 1 (plain)" -- "$QUARNEL_CLI" --disk "$tree_img" page "hd1/32-Bit FAT Disk/FAT 1"

# ---- the directory of 65,534 entries -----------------------------------------
dir_img=$WORK/dir.img
echo "Making the directory image (32,766 files with long names in one directory; mcopy takes a while) ..."
rm -f "$dir_img"
truncate -s 300M "$dir_img"
echo 'start=2048, type=0c' | sfdisk -q "$dir_img"
mkfs.fat -F 32 -s 1 -S 512 --offset 2048 "$dir_img" >/dev/null
rm -rf "$WORK/dir.src"
mkdir -p "$WORK/dir.src/BIGDIR"
# Mixed case: each name takes a long-name slot and its short entry, and the
# short names differ without a ~N tail.
python3 - "$WORK/dir.src/BIGDIR" <<'EOF'
import os, sys
for i in range(32766):
    open(os.path.join(sys.argv[1], "Ab%05d.txt" % i), "w").close()
EOF
mcopy -s -i "$dir_img@@1M" "$WORK/dir.src/BIGDIR" ::
rm -rf "$WORK/dir.src"

group "Directory page: quarnel-cli page of a directory of 65,534 entries"
peer "mdir of the directory" -- mdir -i "$dir_img@@1M" ::/BIGDIR
measure "quarnel-cli page DIR --tsv" -- "$QUARNEL_CLI" --disk "$dir_img" page "hd1/32-Bit FAT Disk/Root Directory/BIGDIR" --tsv
measure "quarnel-cli page DIR (plain)" -- "$QUARNEL_CLI" --disk "$dir_img" page "hd1/32-Bit FAT Disk/Root Directory/BIGDIR"
