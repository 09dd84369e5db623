#!/usr/bin/env bash
# Makes small real images of each file system the program reads, each with files in use and
# files deleted, for the tests that damage them: FAT12, FAT16, FAT32 (mkfs.vfat, mtools), exFAT
# (mkfs.exfat), ext2 and ext4 (mke2fs -d, debugfs), NTFS (mkntfs), ISO 9660 (genisoimage), and
# a DOS and a GPT partition table around a FAT file system (sfdisk).
#   make_fs_seeds.sh FOLDER
# Exits 3, saying which tool is missing, when one is.
set -euo pipefail
out=${1:?folder}
for tool in mkfs.vfat mcopy mdel mkfs.exfat mke2fs debugfs mkntfs genisoimage sfdisk python3; do
  command -v "$tool" >/dev/null || { echo "make_fs_seeds.sh: no $tool here" >&2; exit 3; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/files/sub/deeper"
python3 - "$work/files" <<'EOF'
import os, random, sys
random.seed(7)
root = sys.argv[1]
for i, size in enumerate([700, 5000, 30000, 70000, 130000]):
    for folder in ("", "sub", "sub/deeper"):
        with open(os.path.join(root, folder, f"f{i}.bin"), "wb") as f:
            f.write(random.randbytes(size))
EOF

fat() {  # fat IMAGE SIZE_KIB FAT_BITS
  rm -f "$1"
  mkfs.vfat -C -F "$3" -s 1 -n SEED "$1" "$2" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$1" "$work/files/f0.bin" "$work/files/f1.bin" "$work/files/f2.bin" \
    "$work/files/sub" ::/
  MTOOLS_SKIP_CHECK=1 mdel -i "$1" ::/f1.bin ::/sub/f3.bin ::/sub/deeper/f2.bin
}
fat "$out/fat12.img" 1400 12
fat "$out/fat16.img" 8192 16
fat "$out/fat32.img" 34000 32

rm -f "$out/exfat.img"
truncate -s 4M "$out/exfat.img"
mkfs.exfat -q "$out/exfat.img" >/dev/null 2>&1 || mkfs.exfat "$out/exfat.img" >/dev/null

for kind in ext2 ext4; do
  rm -f "$out/$kind.img"
  mke2fs -q -F -t "$kind" -b 1024 -d "$work/files" "$out/$kind.img" 4M
  debugfs -w -R "rm /f1.bin" "$out/$kind.img" >/dev/null 2>&1
  debugfs -w -R "rm /sub/f3.bin" "$out/$kind.img" >/dev/null 2>&1
done

rm -f "$out/ntfs.img"
truncate -s 4M "$out/ntfs.img"
mkntfs -q -F -f -s 512 -c 1024 "$out/ntfs.img" >/dev/null 2>&1

genisoimage -quiet -R -J -o "$out/iso9660.img" "$work/files" 2>/dev/null

for table in dos gpt; do
  image="$out/$table-fat16.img"
  rm -f "$image"
  truncate -s 12M "$image"
  printf 'label: %s\nstart=2048, size=16384, type=%s\n' "$table" \
    "$([ "$table" = dos ] && echo 6 || echo EBD0A0A2-B9E5-4433-87C0-68B6B72699C7)" |
    sfdisk -q "$image" >/dev/null
  fat "$work/part.img" 8192 16
  dd if="$work/part.img" of="$image" bs=512 seek=2048 conv=notrunc status=none
done
ls "$out"
