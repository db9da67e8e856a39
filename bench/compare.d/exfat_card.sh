# The tree and the FAT page of an exFAT card of 4 M clusters, beside the
# FAT32 volume of tree_pages.sh: a 16 GiB sparse image formatted
# mkfs.exfat -c 4K (4.19 M clusters of 4 KiB, a FAT of 16 MiB) without a
# partition table, holding 100,000 empty files in 1,000 directories, copied
# in through a loop device and exfat-fuse (exfat_fill in lib.sh, about 10 s;
# where that cannot be done the empty card is measured and the headline says
# so).
#
#   tree: quarnel-cli tree --depth 99 against fls -r (the Sleuth Kit) and
#         fsck.exfat -n (which reads every directory and the bitmap); its
#         peak memory is printed beside the FAT's size.
#   FAT page: quarnel-cli page "FAT 1" --tsv (4.19 M entries) against xxd
#         of FAT 1's sectors.
#
# Sourced by bench/compare (see lib.sh). Run alone it needs quarnel-cli:
#   QUARNEL_CLI=build/bin/quarnel-cli ROUNDS=3 bash bench/compare.d/exfat_card.sh
# (lib.sh is taken from beside this file; WORK defaults to a new folder
# under $TMPDIR or /tmp, which is kept).

if ! declare -F measure >/dev/null; then
    set -euo pipefail
    export LC_ALL=C
    # shellcheck source=lib.sh
    source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
    : "${QUARNEL_CLI:?set QUARNEL_CLI to the quarnel-cli to measure}"
    : "${WORK:=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-exfat-card.XXXXXX")}"
    echo "Scratch folder: $WORK"
fi

for tool in mkfs.exfat fsck.exfat xxd fallocate od python3; do
    command -v "$tool" >/dev/null || { echo "exfat_card: $tool is missing" >&2; return 1 2>/dev/null || exit 1; }
done

card_img=$WORK/exfat_card.img
echo "Making the exFAT card image (4.19 M clusters, 100,000 files in 1,000 directories) ..."
rm -f "$card_img"
truncate -s 16G "$card_img"
mkfs.exfat -c 4K -L CARD "$card_img" >/dev/null
rm -rf "$WORK/exfat_card.src"
mkdir "$WORK/exfat_card.src"
python3 - "$WORK/exfat_card.src" <<'EOF'
import os, sys
for d in range(1000):
    dn = os.path.join(sys.argv[1], "D%04d" % d)
    os.mkdir(dn)
    for f in range(100):
        open(os.path.join(dn, "F%05d.TXT" % (d * 100 + f)), "w").close()
EOF
if exfat_fill "$card_img" "$WORK/exfat_card.src"; then
    card_held="100,000 files in 1,000 directories"
else
    echo "exfat_card: the files could not be copied in; measuring the empty card" >&2
    card_held="EMPTY (the files could not be copied in)"
fi
rm -rf "$WORK/exfat_card.src"
fallocate --dig-holes "$card_img"

# FAT 1's place and size and the cluster count, from the main boot sector:
# FAT offset (sectors) at byte 80, FAT length at 84, cluster count at 92.
card_fat_at=$(od -An -tu4 -j 80 -N4 "$card_img" | tr -d ' ')
card_fat=$(od -An -tu4 -j 84 -N4 "$card_img" | tr -d ' ')
card_clusters=$(od -An -tu4 -j 92 -N4 "$card_img" | tr -d ' ')

group "exFAT card tree: quarnel-cli tree --depth 99, $card_held, $card_clusters clusters (FAT $(awk -v s="$card_fat" 'BEGIN { printf "%.1f", s * 512 / 1048576 }') MB)"
command -v fls >/dev/null && peer "fls -r" -- fls -r "$card_img"
peer "fsck.exfat -n" -- fsck.exfat -n "$card_img"
measure "quarnel-cli tree --depth 99" -- "$QUARNEL_CLI" --read-only --disk "$card_img" tree --depth 99

group "exFAT card FAT page: quarnel-cli page \"FAT 1\" --tsv, $((card_clusters + 2)) entries"
peer "xxd of FAT 1's sectors" -- xxd -s $((card_fat_at * 512)) -l $((card_fat * 512)) "$card_img"
measure "quarnel-cli page FAT 1 --tsv" -- "$QUARNEL_CLI" --read-only --disk "$card_img" page "hd1/exFAT Disk/FAT 1" --tsv
