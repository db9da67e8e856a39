# Memory and time on a FAT32 volume at its largest: a 1 TiB sparse image
# formatted mkfs.fat -F 32 -s 8 (4 KiB clusters, about 267.9 M of them, two
# FATs of 1 GiB each) without a partition table, holding 200 small files in
# 20 folders (mcopy). The volume is as large as FAT32 allows while what it
# holds is small, so a command whose memory or time follows the FAT rather
# than what it shows stands out:
#
#   start:   quarnel-cli drives on the image, the program's own peak at
#            start (the image opened, no volume read);
#   tree --depth 99 and find '*' against mdir -/ (mtools reads the
#            directories and only the FAT entries of their chains): time
#            ratio, goal at most 10x;
#   info, map of FAT 1, page "FAT 1" --tsv (all 16.7 M rows, to /dev/null)
#            and scan of the volume.
# For each command its peak memory above the start's is printed with PASS or
# FAIL against 64 MiB, and a table of them all at the end.
#
# The image is made sparse again after mkfs.fat and mcopy (fallocate
# --dig-holes: mkfs.fat writes both FATs whole, 2 GiB of zeros), so it takes
# about 1 MB of disk, and the FAT reads are reads of holes: the times are
# those of the program, not of the disk. fsck.fat -n -v is run once on the
# volume and its outcome printed (dosfstools 4.2 holds both FATs in memory).
#
# Sourced by bench/compare (see lib.sh). Run alone it needs quarnel-cli:
#   QUARNEL_CLI=build/bin/quarnel-cli ROUNDS=3 bash bench/compare.d/huge_fat32.sh
# (lib.sh is taken from beside this file; WORK defaults to a new folder
# under $TMPDIR or /tmp, which is kept).

if ! declare -F measure >/dev/null; then
    set -euo pipefail
    export LC_ALL=C
    # shellcheck source=lib.sh
    source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
    : "${QUARNEL_CLI:?set QUARNEL_CLI to the quarnel-cli to measure}"
    : "${WORK:=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-huge-fat32.XXXXXX")}"
    echo "Scratch folder: $WORK"
fi

for tool in mkfs.fat fsck.fat mcopy mdir fallocate od python3; do
    command -v "$tool" >/dev/null || { echo "huge_fat32: $tool is missing" >&2; return 1 2>/dev/null || exit 1; }
done

h32_img=$WORK/huge_fat32.img
echo "Making the 1 TiB FAT32 image (mkfs.fat -F 32 -s 8, 200 files in 20 folders) ..."
rm -f "$h32_img"
truncate -s 1T "$h32_img"
mkfs.fat -F 32 -s 8 -n HUGE32 "$h32_img" >/dev/null
rm -rf "$WORK/huge_fat32.src"
mkdir "$WORK/huge_fat32.src"
python3 - "$WORK/huge_fat32.src" <<'EOF'
import os, sys
for d in range(20):
    dn = os.path.join(sys.argv[1], "DIR%02d" % d)
    os.mkdir(dn)
    for f in range(10):
        with open(os.path.join(dn, "FILE%d.TXT" % f), "w") as out:
            out.write("file %d of folder %d\n" % (f, d) * (1 + 40 * f))
EOF
mcopy -s -i "$h32_img" "$WORK"/huge_fat32.src/* ::
rm -rf "$WORK/huge_fat32.src"
fallocate --dig-holes "$h32_img"

# The volume's shape from its boot sector: sectors per cluster at byte 13,
# reserved sectors at 14, FATs at 16, total sectors at 32, sectors per FAT
# at 36.
_h32_b() { od -An -tu"$1" -j "$2" -N"$1" "$h32_img" | tr -d ' '; }
h32_spc=$(_h32_b 1 13)
h32_fat=$(_h32_b 4 36)
h32_clusters=$(( ($(_h32_b 4 32) - $(_h32_b 2 14) - $(_h32_b 1 16) * h32_fat) / h32_spc ))
printf 'Volume: %s clusters of %s KiB, FAT of %s sectors (%.1f MiB) each; image %s, %s on disk\n' \
    "$h32_clusters" $((h32_spc / 2)) "$h32_fat" "$(awk -v s="$h32_fat" 'BEGIN { print s * 512 / 1048576 }')" \
    "$(du -h --apparent-size "$h32_img" | cut -f1)" "$(du -h "$h32_img" | cut -f1)"
h32_status=0
/usr/bin/time -f '%e s, peak %M KB' -o "$WORK/fsck.time" fsck.fat -n -v "$h32_img" >"$WORK/fsck.out" 2>&1 ||
    h32_status=$?
if [ "$h32_status" -gt 128 ]; then
    printf 'fsck.fat -n -v once: ended by signal %s after %s\n' $((h32_status - 128)) "$(tail -1 "$WORK/fsck.time")"
else
    printf 'fsck.fat -n -v once: exit status %s, %s; %s\n' "$h32_status" "$(tail -1 "$WORK/fsck.time")" \
        "$(tail -1 "$WORK/fsck.out")"
fi

h32_vol="hd1/32-Bit FAT Disk"
group "huge FAT32: quarnel-cli at start (drives, the image opened)"
measure "quarnel-cli drives" -- "$QUARNEL_CLI" --read-only --disk "$h32_img" drives
h32_start=$MEASURED_KB

group "huge FAT32: tree and find of 200 files in 20 folders, $h32_clusters clusters, against mdir -/"
peer "mdir -/" -- mdir -/ -i "$h32_img" ::
measure "quarnel-cli tree --depth 99" -- "$QUARNEL_CLI" --read-only --disk "$h32_img" tree --depth 99
check_peak "tree --depth 99" "$h32_start" 10
measure "quarnel-cli find '*'" -- "$QUARNEL_CLI" --read-only --disk "$h32_img" find '*'
check_peak "find '*'" "$h32_start" 10
[ "$(wc -l <"$WORK/out.0")" = 220 ] || echo "    find listed $(wc -l <"$WORK/out.0") lines, not the 220 files and folders" >&2

group "huge FAT32: the commands over the volume's FAT ($h32_clusters entries)"
measure "quarnel-cli info hd1" -- "$QUARNEL_CLI" --read-only --disk "$h32_img" info hd1
check_peak "info hd1" "$h32_start"
measure "quarnel-cli map FAT 1" -- "$QUARNEL_CLI" --read-only --disk "$h32_img" map "$h32_vol/FAT 1"
check_peak "map FAT 1" "$h32_start"
measure "quarnel-cli page FAT 1 --tsv" --stdout /dev/null -- \
    "$QUARNEL_CLI" --read-only --disk "$h32_img" page "$h32_vol/FAT 1" --tsv
check_peak "page FAT 1 --tsv" "$h32_start"
measure "quarnel-cli scan" -- "$QUARNEL_CLI" --read-only --disk "$h32_img" scan "$h32_vol"
check_peak "scan" "$h32_start"

summary "huge FAT32 ($h32_clusters clusters): peak memory above the start's $(awk -v k="$h32_start" 'BEGIN { printf "%.1f", k / 1024 }') MB"
