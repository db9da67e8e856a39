# Memory and time on a large exFAT card: a 256 GiB sparse image formatted
# mkfs.exfat -c 4K (about 67 M clusters of 4 KiB, a FAT of 256 MiB and an
# Allocation Bitmap of 8 MiB), without a partition table, holding 200 small
# files in 20 folders, copied in through a loop device and exfat-fuse
# (exfat_fill in lib.sh; where that cannot be done, the empty volume is
# measured and the headline says so):
#
#   start:   quarnel-cli drives on the image, the program's own peak at
#            start (the image opened, no volume read);
#   tree --depth 99, find '*', info, map of the volume, page "FAT 1" --tsv
#            (to its last row, to /dev/null) and scan, each against
#            fsck.exfat -n (exfatprogs: reads the boot regions, the bitmap
#            and every directory); tree's and find's ratio has a goal of at
#            most 10x.
# For each command its peak memory above the start's is printed with PASS or
# FAIL against 64 MiB, and a table of them all at the end.
#
# The image is made sparse again after mkfs.exfat and the copy (fallocate
# --dig-holes), so it takes about 1 MB of disk, and the FAT reads are reads
# of holes: the times are those of the program, not of the disk.
#
# Sourced by bench/compare (see lib.sh). Run alone it needs quarnel-cli:
#   QUARNEL_CLI=build/bin/quarnel-cli ROUNDS=3 bash bench/compare.d/huge_exfat.sh
# (lib.sh is taken from beside this file; WORK defaults to a new folder
# under $TMPDIR or /tmp, which is kept).

if ! declare -F measure >/dev/null; then
    set -euo pipefail
    export LC_ALL=C
    # shellcheck source=lib.sh
    source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
    : "${QUARNEL_CLI:?set QUARNEL_CLI to the quarnel-cli to measure}"
    : "${WORK:=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-huge-exfat.XXXXXX")}"
    echo "Scratch folder: $WORK"
fi

for tool in mkfs.exfat fsck.exfat fallocate od python3; do
    command -v "$tool" >/dev/null || { echo "huge_exfat: $tool is missing" >&2; return 1 2>/dev/null || exit 1; }
done

hx_img=$WORK/huge_exfat.img
echo "Making the 256 GiB exFAT image (mkfs.exfat -c 4K, 200 files in 20 folders) ..."
rm -f "$hx_img"
truncate -s 256G "$hx_img"
mkfs.exfat -c 4K -L HUGEX "$hx_img" >/dev/null
rm -rf "$WORK/huge_exfat.src"
mkdir "$WORK/huge_exfat.src"
python3 - "$WORK/huge_exfat.src" <<'EOF'
import os, sys
for d in range(20):
    dn = os.path.join(sys.argv[1], "DIR%02d" % d)
    os.mkdir(dn)
    for f in range(10):
        with open(os.path.join(dn, "FILE%d.TXT" % f), "w") as out:
            out.write("file %d of folder %d\n" % (f, d) * (1 + 40 * f))
EOF
if exfat_fill "$hx_img" "$WORK/huge_exfat.src"; then
    hx_held="200 files in 20 folders"
    hx_listed=220
else
    echo "huge_exfat: the files could not be copied in; measuring the empty volume" >&2
    hx_held="EMPTY (the files could not be copied in)"
    hx_listed=0
fi
rm -rf "$WORK/huge_exfat.src"
fallocate --dig-holes "$hx_img"

# The volume's shape from its main boot sector: FAT length (sectors) at
# byte 84, cluster count at 92, sectors per cluster as a shift at 109.
_hx_b() { od -An -tu"$1" -j "$2" -N"$1" "$hx_img" | tr -d ' '; }
hx_fat=$(_hx_b 4 84)
hx_clusters=$(_hx_b 4 92)
printf 'Volume: %s clusters of %s KiB, FAT of %s sectors (%.1f MiB); image %s, %s on disk; %s\n' \
    "$hx_clusters" $(( (1 << $(_hx_b 1 109)) / 2 )) "$hx_fat" \
    "$(awk -v s="$hx_fat" 'BEGIN { print s * 512 / 1048576 }')" \
    "$(du -h --apparent-size "$hx_img" | cut -f1)" "$(du -h "$hx_img" | cut -f1)" "$hx_held"

hx_vol="hd1/exFAT Disk"
group "huge exFAT: quarnel-cli at start (drives, the image opened)"
measure "quarnel-cli drives" -- "$QUARNEL_CLI" --read-only --disk "$hx_img" drives
hx_start=$MEASURED_KB

group "huge exFAT: $hx_held, $hx_clusters clusters, against fsck.exfat -n"
peer "fsck.exfat -n" -- fsck.exfat -n "$hx_img"
measure "quarnel-cli tree --depth 99" -- "$QUARNEL_CLI" --read-only --disk "$hx_img" tree --depth 99
check_peak "tree --depth 99" "$hx_start" 10
measure "quarnel-cli find '*'" -- "$QUARNEL_CLI" --read-only --disk "$hx_img" find '*'
check_peak "find '*'" "$hx_start" 10
[ "$(wc -l <"$WORK/out.0")" = "$hx_listed" ] ||
    echo "    find listed $(wc -l <"$WORK/out.0") lines, not the $hx_listed files and folders" >&2
measure "quarnel-cli info hd1" -- "$QUARNEL_CLI" --read-only --disk "$hx_img" info hd1
check_peak "info hd1" "$hx_start"
measure "quarnel-cli map" -- "$QUARNEL_CLI" --read-only --disk "$hx_img" map "$hx_vol"
check_peak "map" "$hx_start"
measure "quarnel-cli page FAT 1 --tsv" --stdout /dev/null -- \
    "$QUARNEL_CLI" --read-only --disk "$hx_img" page "$hx_vol/FAT 1" --tsv
check_peak "page FAT 1 --tsv" "$hx_start"
measure "quarnel-cli scan" -- "$QUARNEL_CLI" --read-only --disk "$hx_img" scan "$hx_vol"
check_peak "scan" "$hx_start"

summary "huge exFAT ($hx_clusters clusters, $hx_held): peak memory above the start's $(awk -v k="$hx_start" 'BEGIN { printf "%.1f", k / 1024 }') MB"
