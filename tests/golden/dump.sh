#!/usr/bin/env bash
# Dumps what quarnel-cli prints for a fixed set of drives, one text file per
# drive set, so that two builds can be compared byte for byte.
#
#   tests/golden/dump.sh QUARNEL_CLI OUTDIR [SET...]
#
# SETs (all when none is named), each written to OUTDIR/SET.txt:
#   cli     the help texts and usage errors
#   demo    the demo set (quarnel-cli demo): the tree, every item's page in
#           each display mode, Next and Go to a Sector at the edges, searches,
#           path look-ups
#   mtools  tests/golden/mtools-hd.img.gz, a hard disk partitioned by sfdisk
#           and filled by mkfs.fat and mtools (see make-mtools-image.sh)
#   bios    the demo floppy through --backend bios, as fully as demo
#   bios-mtools  the mtools disk through --backend bios: its boot records'
#           geometry does not fit the BIOS addressing, so transfers fail
#
# The sets run side by side. Each command is written as a "### ARGS" line,
# then its standard output, its standard error lines prefixed "#stderr ", and
# "#exit STATUS"; "## " lines say what the set is. Temporary paths are
# written as $WORK. Standard input is /dev/null, so questions are answered No
# (or Abort). The last line on standard error counts the commands.
#
# check.sh compares these files with tests/golden/expected/; compare-revs.sh
# compares two revisions' dumps.
set -uo pipefail
export LC_ALL=C TZ=UTC

if [ $# -lt 2 ]; then
  sed -n '4,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
cli="$(realpath "$1")"
outdir="$2"
shift 2
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(cli demo mtools bios bios-mtools)
here="$(cd "$(dirname "$0")" && pwd)"
[ -x "$cli" ] || { echo "$0: $cli is not an executable" >&2; exit 2; }
mkdir -p "$outdir"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out=""            # the set's dump file
tmp=""            # the set's scratch folder
drive_opts=()     # the set's drive options, before every command

# The end of each command's output is marked, so that an output without a
# final newline can be told apart when the dump is finished (finish).
mark=$'\x01golden-end\x01'

# quoted ARGS...: the arguments as a shell would take them back, the
# temporary folder written as $WORK first, so its name changes no quoting
quoted() {
  local a q=() sq="'"
  for a in "$@"; do
    a=${a//"$work"/\$WORK}
    if [[ $a =~ ^[][A-Za-z0-9_./#=:,+\$-]+$ ]]; then q+=("$a")
    else q+=("'${a//$sq/$sq\\$sq$sq}'"); fi
  done
  printf '%s' "${q[*]}"
}

# run ARGS...: one quarnel-cli command with the set's drive options, recorded
run() {
  local rc line
  printf '### %s\n' "$(quoted "$@")" >>"$out"
  "$cli" "${drive_opts[@]}" "$@" </dev/null >>"$out" 2>"$tmp/stderr"
  rc=$?
  printf '%s\n' "$mark" >>"$out"
  while IFS= read -r line || [ -n "$line" ]; do
    printf '#stderr %s\n' "$line"
  done <"$tmp/stderr" >>"$out"
  printf '#exit %d\n' "$rc" >>"$out"
  echo >>"$tmp/count"
}

# note TEXT: a line of the dump that is no command
note() { printf '## %s\n' "$*" >>"$out"; }

# items: the tree under the set's drive options as one line per item,
#   PATH<TAB>KIND<TAB>ATTRIBUTES<TAB>VOLUME-SECTORS
# PATH built from #K child indices below the drive name (fd1, hd1, ...), so no
# label needs quoting; VOLUME-SECTORS is the totalSectors field of the item's
# first child when the item is a boot record (kind 1), otherwise empty.
items() {
  "$cli" "${drive_opts[@]}" drives </dev/null 2>/dev/null | cut -f2 >"$tmp/names"
  "$cli" "${drive_opts[@]}" tree --depth 99 --records </dev/null 2>/dev/null |
    awk -F'\t' -v names="$tmp/names" '
      BEGIN { while ((getline n < names) > 0) drive[++ndrives] = n; roots = 0 }
      # a record field by name; the name="..." field is taken out first, as a
      # long name may hold spaces
      function field(name,   s, i) {
        s = " " $2
        gsub(/ name="[^"]*"/, "", s)
        if (!(i = index(s, " " name "="))) return ""
        s = substr(s, i + length(name) + 2)
        sub(/ .*/, "", s)
        return s
      }
      {
        match($1, /^ */); depth = RLENGTH / 2
        if (depth == 0) path[0] = drive[++roots]
        else path[depth] = path[depth - 1] "/#" (++count[depth - 1])
        count[depth] = 0
        n++; p[n] = path[depth]; d[n] = depth
        k[n] = field("kind"); a[n] = field("attributes"); t[n] = field("totalSectors")
      }
      END {
        for (i = 1; i <= n; i++) {
          vol = (k[i] == 1 && i < n && d[i + 1] == d[i] + 1) ? t[i + 1] : ""
          printf "%s\t%s\t%s\t%s\n", p[i], k[i], a[i], vol
        }
      }'
}

# pages LEVEL: the page commands for every item of the tree.
#   brief: each display mode;
#   full:  also Next in the dump modes (and on a file's own page), Next until
#          the chain ends (at most 99) on directories and files, and Go to a
#          Sector at both ends of each volume and beyond them.
pages() {
  local level=$1 path kind attr vol mode
  while IFS=$'\t' read -r path kind attr vol; do
    for mode in own sector raw; do run page "$path" --mode "$mode" --tsv; done
    [ "$level" = full ] || continue
    run page "$path" --mode sector --next 1 --tsv
    run page "$path" --mode raw --next 1 --tsv
    if [ "$kind" = 6 ] && (( (attr & 0x18) == 0 )); then
      run page "$path" --mode own --next 1 --tsv
    fi
    if [ "$kind" = 5 ] || [ "$kind" = 6 ]; then
      run page "$path" --mode sector --next 99 --tsv
    fi
    if [ -n "$vol" ]; then
      run page "$path/#1" --mode raw --goto 0 --tsv
      run page "$path/#1" --mode raw --goto $((vol - 1)) --tsv
      run page "$path/#1" --mode raw --goto $((vol - 1)) --next 1 --tsv
      run page "$path/#1" --mode raw --goto "$vol" --tsv
    fi
  done <"$tmp/items"
}

# searches TEXT HEX: on every volume, from its first FAT: TEXT and HEX (meant
# to hit), a string on no volume (a search to the volume's end), and one in
# the volume's last sector alone
searches() {
  local text=$1 hex=$2 path kind attr vol
  while IFS=$'\t' read -r path kind attr vol; do
    [ -n "$vol" ] || continue
    run search "$path/#1" --text "$text"
    run search "$path/#1" --hex "$hex"
    run search "$path/#1" --text "no such text on any volume"
    run search "$path/#1" --hex "00 00" --from $((vol - 1))
  done <"$tmp/items"
}

# sha256 FILE...: the images' checksums, named without their folder
sha256() {
  local f
  for f in "$@"; do note "sha256 $(basename "$f") $(sha256sum <"$f" | cut -d' ' -f1)"; done
}

tree_and_items() {
  run drives
  run tree
  run tree --depth 99
  run tree --depth 99 --records
  items >"$tmp/items"
}

# finish: the end marks taken out (one after an output without a final
# newline becomes a line of its own), paths written as $WORK
finish() {
  local work_re
  work_re="$(printf '%s' "$work" | sed 's/[][\.*^$|]/\\&/g')"
  sed -i -e "/^$mark\$/d" -e "s/$mark\$/\n#no newline at the end of the output/" \
    -e "s|$work_re|\$WORK|g" "$out"
}

# begin SET DRIVE-OPTIONS...: starts OUTDIR/SET.txt
begin() {
  out="$outdir/$1.txt"
  tmp="$work/$1"
  mkdir -p "$tmp"
  : >"$out"
  shift
  drive_opts=("$@")
  note "quarnel-cli${1+ }$(quoted "$@")"
}

demo_dir="$work/demo"
mtools_img="$work/mtools-hd.img"

set_cli() {
  begin cli
  run --help
  for c in drives tree page edit search undelete backup restore diskcopy demo; do run "$c" --help; done
  run
  run nosuchcommand
  run --disk
  run --backend floppy drives
  run --floppy "$work/no such image.img" drives
}

set_demo() {
  begin demo --demo="$demo_dir"
  drive_opts=()
  run demo "$tmp/demo-again"
  rm -rf "$tmp/demo-again"
  drive_opts=(--demo="$demo_dir")
  sha256 "$demo_dir"/*.img
  tree_and_items
  pages full
  searches "drive" "F8 FF"
  # plain text pages, the first item of each kind (directories apart)
  awk -F'\t' '!seen[$2 "/" ($3 == "0x10")]++ { print $1 }' "$tmp/items" >"$tmp/kinds"
  while IFS= read -r path; do run page "$path"; done <"$tmp/kinds"
  # look-ups by label and short name, and the errors that list the children
  run tree "Hard Disk 1" --depth 0
  run tree "hd1/16-Bit FAT Disk/Root Directory" --records
  run page "fd1/Root Directory/README.TXT" --tsv
  run page "fd1/Root Directory/Docs/Manual chapter one.txt" --tsv
  run page "hd1/Extended DOS Partition/16-Bit FAT Disk" --tsv
  run page "fd1/#9" --tsv
  run page "fd1/Root Directory/NOSUCH.TXT" --tsv
  run page "hd3" --tsv
  run page fd1 --mode dump
  run page fd1 --next x
  run search fd1 --text "Quarnel"
  run search "fd1/#1" --text "Quarnel" --from 40
  run search "fd1/#1" --hex "GG"
  run search "fd1/#3" --text "$(printf 'x%.0s' $(seq 1 100))"
}

set_mtools() {
  begin mtools --disk "$mtools_img"
  sha256 "$mtools_img"
  tree_and_items
  pages full
  searches "golden marker" "DE AD BE EF"
}

# The demo floppy's CHS fields fit the BIOS back-end, the mtools disk's do not.
set_bios() {
  begin bios --floppy "$demo_dir/fd1.img" --backend bios
  tree_and_items
  pages full
  searches "Quarnel" "F0 FF FF"
}

set_bios-mtools() {
  begin bios-mtools --disk "$mtools_img" --backend bios
  tree_and_items
  pages brief
}

need_demo="" need_mtools=""
for set in "${sets[@]}"; do
  case $set in
    cli) ;;
    demo) need_demo=1 ;;
    mtools|bios-mtools) need_mtools=1 ;;
    bios) need_demo=1 ;;
    *) echo "$0: no set $set (cli demo mtools bios bios-mtools)" >&2; exit 2 ;;
  esac
done
if [ -n "$need_demo" ]; then
  "$cli" demo "$demo_dir" >"$work/demo.out" 2>&1 || { cat "$work/demo.out" >&2; exit 1; }
fi
if [ -n "$need_mtools" ]; then
  gzip -dc "$here/mtools-hd.img.gz" >"$mtools_img" || exit 1
fi

# The sets run side by side, each into its own file.
pids=()
for set in "${sets[@]}"; do
  ( "set_$set"; finish ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
echo "$(cat "$work"/*/count 2>/dev/null | wc -l) quarnel-cli commands: ${sets[*]}" >&2
exit $status
