# The raw search against reading the image (cat), GNU grep -F and ripgrep.
# A 2 GiB disk image: one FAT32 partition from sector 2048 to the end, its
# data half text (lines of 64 characters, from 64 MiB to 1 GiB) and half
# zero bytes (written, not a hole); one needle of each pattern shape in the
# volume's last sectors, so that every tool reads the whole image. The search
# runs from the volume's FAT 1 item to its end.
# Sourced by bench/compare (see lib.sh).

search_img=$WORK/search.img
search_bytes=$((2 << 30))
echo "Making the 2 GiB search image ..."
truncate -s "$search_bytes" "$search_img"
echo 'start=2048, type=c' | sfdisk -q "$search_img"
mkfs.fat -F 32 --offset 2048 "$search_img" $(( (search_bytes / 512 - 2048) / 2 )) >/dev/null
python3 - "$WORK/text.block" <<'EOF'
import random, sys
random.seed(42)
words = "the quick brown fox jumps over lazy dogs and sector data of files on a disk".split()
out = bytearray()
while len(out) < 4 << 20:
    line = ""
    while len(line) < 63:
        line += random.choice(words) + " "
    out += (line[:63] + "\n").encode()
open(sys.argv[1], "wb").write(out[:4 << 20])
EOF
for _ in $(seq 240); do cat "$WORK/text.block"; done |
    dd of="$search_img" bs=4M seek=16 conv=notrunc iflag=fullblock status=none
dd if=/dev/zero of="$search_img" bs=4M seek=256 count=256 conv=notrunc status=none

# The patterns, each as a file of its bytes.
printf 'QZJX#@%%!' >"$WORK/rare8.pat"
printf '\0\0\0\0\0\0\0\0\0\0\0\0\xA5\xC3\x3C\x5A' >"$WORK/zero12.pat"
python3 -c '
import random, sys
random.seed(5)
sys.stdout.write("t" + "".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(88)))' >"$WORK/text89.pat"
# Needles: each pattern once, in the volume's last sectors (mkfs.fat leaves
# a few sectors of the partition out of the volume).
volume_sectors=$(od -An -tu4 -j $((2048 * 512 + 32)) -N4 "$search_img" | tr -d ' ')
sector=$((2048 + volume_sectors - 8))
for p in rare8 zero12 text89; do
    dd if="$WORK/$p.pat" of="$search_img" bs=512 seek="$sector" conv=notrunc status=none
    sector=$((sector + 2))
done
# The absent byte: the first of these that is nowhere on the image.
for b in A7 B3 D9 8F F1 C5; do
    if ! rg -q "(?-u)\\x$b" "$search_img"; then absent=$b; break; fi
done
printf "\\x$absent" >"$WORK/absent.pat"
sync "$search_img"

search_path="hd1/32-Bit FAT Disk/FAT 1"
search_hex() { od -An -v -tx1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
# quarnel-cli's pattern options: up to 16 byte values, or a string.
search_args()
{
    if [ "$(stat -c %s "$1")" -le 16 ]; then
        printf '%s\0' --hex "$(search_hex "$1")"
    else
        printf '%s\0' --text "$(cat "$1")"
    fi
}
search_rg_regex() { printf '(?-u)'; od -An -v -tx1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//; s/ /\\x/g; s/^/\\x/'; }

# The search finds each needle (and not the absent byte) before it is timed.
for p in rare8 zero12 text89 absent; do
    mapfile -d '' args < <(search_args "$WORK/$p.pat")
    out=$("$QUARNEL_CLI" --read-only --disk "$search_img" search "$search_path" "${args[@]}" 2>/dev/null) || true
    case $p in
    absent) [ -z "$out" ] || { echo "search: the absent byte $absent was found: $out" >&2; exit 1; } ;;
    *) [ -n "$out" ] || { echo "search: the $p needle was not found" >&2; exit 1; } ;;
    esac
done

search_case()
{
    local title=$1 p=$2
    shift 2
    local args grep_opts=(-c -F)
    mapfile -d '' args < <(search_args "$WORK/$p.pat")
    # NUL bytes end a line of a binary file for grep unless it reads the
    # file as text.
    [ "$p" = zero12 ] && grep_opts+=(-a)
    group "$title" "$@"
    peer "cat IMAGE > /dev/null" --stdout /dev/null -- cat "$search_img"
    peer "grep -F" -- grep "${grep_opts[@]}" -f "$WORK/$p.pat" "$search_img"
    peer "rg" -- rg -c "$(search_rg_regex "$WORK/$p.pat")" "$search_img"
    measure "quarnel-cli search" -- "$QUARNEL_CLI" --read-only --disk "$search_img" search "$search_path" "${args[@]}"
}

echo "Search patterns: rare8 = 'QZJX#@%!', zero12 = 12 zero bytes then A5 C3 3C 5A, text89 = 89 letters led by 't', absent = $absent"
cat "$search_img" >/dev/null
search_case "search, page cache: a rare 8-byte pattern" rare8
search_case "search, page cache: 12 zero bytes and 4 more" zero12
search_case "search, page cache: 89 bytes" text89
search_case "search, page cache: an absent byte ($absent)" absent
search_case "search, out of the page cache: a rare 8-byte pattern" rare8 --cold "$search_img"
search_case "search, out of the page cache: 12 zero bytes and 4 more" zero12 --cold "$search_img"
search_case "search, out of the page cache: 89 bytes" text89 --cold "$search_img"
search_case "search, out of the page cache: an absent byte ($absent)" absent --cold "$search_img"
rm -f "$search_img"
