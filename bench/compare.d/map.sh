# quarnel-cli map of a 4 M-cluster FAT32 volume against reading its FAT.
# A sparse image: one FAT32 partition from sector 2048 of about 4.2 M
# one-sector clusters, mkfs.fat's (FAT of 33 k sectors, 16 MiB). The map
# (the whole command: start, partition walk, FAT read and the cells built)
# is compared with three ways of reading that FAT: dd of the FAT 1 sectors
# alone (the floor: no program start beyond dd's, no parsing), quarnel-cli
# page "FAT 1" (the same program reading the FAT for its FAT page) and
# fsck.fat -n on the partition (a peer that reads and checks the FATs).
# Sourced by bench/compare (see lib.sh).

map_img=$WORK/map.img
map_part=$WORK/map-part.img
map_sectors=4300000
echo "Making the 4 M-cluster FAT32 image ..."
truncate -s $(( (2048 + map_sectors + 2048) * 512 )) "$map_img"
echo 'start=2048, type=c' | sfdisk -q "$map_img"
mkfs.fat -F 32 -s 1 --offset 2048 "$map_img" $(( map_sectors / 2 )) >/dev/null 2>&1
dd if="$map_img" of="$map_part" bs=512 skip=2048 count=$map_sectors conv=sparse status=none
map_res=$(od -An -tu2 -j $((2048 * 512 + 14)) -N2 "$map_img" | tr -d ' ')
map_fat=$(od -An -tu4 -j $((2048 * 512 + 36)) -N4 "$map_img" | tr -d ' ')

group "map of a 4 M-cluster FAT32 volume (1 sector a cluster, FAT of $map_fat sectors)"
peer "dd FAT 1" --stdout /dev/null -- dd if="$map_img" of=/dev/null bs=1M iflag=skip_bytes,count_bytes \
    skip=$(( (2048 + map_res) * 512 )) count=$(( map_fat * 512 )) status=none
peer "quarnel-cli page FAT 1" -- "$QUARNEL_CLI" --read-only --disk "$map_img" page "hd1/32-Bit FAT Disk/FAT 1"
peer "fsck.fat -n" -- fsck.fat -n "$map_part"
measure "quarnel-cli map" -- "$QUARNEL_CLI" --read-only --disk "$map_img" map "hd1/32-Bit FAT Disk/FAT 1" --cells 4096

# In the program, as the window's map panel builds it on selection: the
# boot record and the FAT read anew and 4,096 cells counted, against the
# same FAT read into a buffer of the program's own (bench_map). A process
# started for each run pays besides for the first touch of 16 MiB of new
# memory, which dd's reused 1 MiB buffer does not.
printf '\n== map build in the program, against reading its FAT (bench_map, medians of %s runs)  (load average %s)\n' \
    "$ROUNDS" "$(_loadavg)"
"$BENCH_BIN/bench_map" --benchmark_repetitions="$ROUNDS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null | awk -F, '
    /_median"/ { name = $1; gsub(/"|BM_|_median/, "", name); t[name] = $3; printf "  %-12s %8.2f ms\n", name, $3 }
    END { if (t["ReadFat"] > 0) printf "  BuildMap / ReadFat: ratio %.2f\n", t["BuildMap"] / t["ReadFat"] }'
