#!/usr/bin/env bash
# What disks of repeated file headers cost a scan with real ends. Each disk is one short unit,
# written by the tool of its kind, over and over: a tar member's header, a stored ZIP entry,
# gzip, bzip2, xz and zstd files of one sector, an MPEG program stream's first pack, an MPEG-4
# 'ftyp' box, the first sector of a PNG and of a JPEG, a WAVE file of one sector and the same
# header claiming the rest of the disk. Two more disks are one archive (tar, ZIP) whose only
# member holds 256 copies of the archive's own first sector, and one more a single gzip file of
# the same words as the gzip units, for what decoding them costs when nothing is repeated. For
# each disk the bench prints the best of three `trawlex scan --real-ends` times, page-cached,
# against a disk of random data of the same size scanned in the same run, and what
# `recover --max-mb 0` would write (the sizes `scan --real-ends --format tsv` lists, summed)
# against the disk's size.
#   bench/repeated_headers.sh [TRAWLEX] [SIZE_MIB]
# TRAWLEX defaults to build/release/bin/trawlex, SIZE_MIB to 64 (64 to 256 is the range meant).
# A kind whose tool is missing is left out and said so. KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
trawlex=$(realpath "${1:-build/release/bin/trawlex}")
size_mib=${2:-64}
python=/usr/bin/python3
[ -x "$trawlex" ] || { echo "no trawlex at $trawlex (build it: ninja -C build/release trawlex)" >&2; exit 2; }
work=$(mktemp -d)
if [ "${KEEP:-0}" = 1 ]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
units="$work/units"
mkdir -p "$units" "$work/tmp"

# --- One unit of each kind, from its tool ----------------------------------------------------
left_out=()
unit() {  # NAME TOOL MAKER: MAKER, run in a scratch folder, leaves the unit in "u"
  local name=$1 tool=$2 maker=$3
  if ! command -v "$tool" > /dev/null; then
    left_out+=("$name (no $tool)")
    return
  fi
  rm -rf "$work/tmp" && mkdir "$work/tmp"
  if (cd "$work/tmp" && "$maker") > /dev/null 2>&1 && [ -s "$work/tmp/u" ] &&
    [ $(($(stat -c %s "$work/tmp/u") % 512)) = 0 ]; then
    mv "$work/tmp/u" "$units/$name"
  else
    left_out+=("$name (its tool wrote no unit of whole sectors)")
  fi
}
fit() {  # FIRST LAST COMMAND: runs COMMAND with n = FIRST..LAST until "u" holds 512 bytes
  local n
  for n in $(seq "$1" "$2"); do
    eval "$3"
    [ "$(stat -c %s u)" = 512 ] && return 0
  done
  return 1
}
starts_with() {  # FILE OFFSET HEX: the bytes of FILE at OFFSET begin with HEX
  [ "$(tail -c +$(($2 + 1)) "$1" | head -c $((${#3} / 2)) | od -An -tx1 | tr -d ' \n')" = "$3" ]
}
make_tar() { : > a && tar --format=gnu -cf t.tar a && head -c 512 t.tar > u; }
make_zip() {  # a stored entry of 512 bytes, the central directory right after it
  head -c 481 /dev/urandom > a && zip -q -X -0 z.zip a && head -c 512 z.zip > u &&
    starts_with z.zip 512 504b0102
}
make_gzip() { fit 480 500 'head -c $n /dev/urandom | gzip -n -c > u'; }
make_gzip_text() {  # members whose deflate data must be decoded: numbered words, compressed
  "$python" -c '
import random
r = random.Random(7)
w = ["sector", "disk", "member", "archive", "stream", "block"]
open("words", "w").write(" ".join(r.choice(w) + str(r.randrange(1000)) for _ in range(4000)))'
  fit 900 4000 'head -c $n words | gzip -n -9 -c > u'
}
make_bzip2() {  # its output for random bytes varies by a few bytes: a few rounds find 512
  local round
  for round in 1 2 3 4 5 6 7 8; do
    fit 330 370 'head -c $n /dev/urandom | bzip2 -c > u' && return 0
  done
  return 1
}
make_xz() { printf 'repeated' | xz -c > u && truncate -s 512 u; }  # the padding after a stream
make_zstd() { fit 490 510 'head -c $n /dev/urandom | zstd -q -c --no-check > u'; }
make_mpeg() {  # the first pack, with the system header, and the packets that fill it
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg1video \
    -f mpeg m.mpg && head -c 2048 m.mpg > u && starts_with m.mpg 2048 000001
}
make_mp4() {  # the 'ftyp' box ffmpeg writes, and a 'free' box to the end of the sector
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg4 \
    -f mp4 t.mp4 && "$python" -c '
import struct
d = open("t.mp4", "rb").read()
ftyp = d[:struct.unpack(">I", d[:4])[0]]
open("u", "wb").write(ftyp + struct.pack(">I", 512 - len(ftyp)) + b"free" + bytes(504 - len(ftyp)))'
}
make_png() { convert -seed 3 -size 256x256 plasma: p.png && head -c 512 p.png > u; }
make_jpeg() { convert -seed 3 -size 256x256 plasma: -quality 90 p.jpg && head -c 512 p.jpg > u; }
make_wav() {  # 234 samples of 16 bits after the 44-byte header
  ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=8000 -af atrim=end_sample=234 \
    -ac 1 -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact -map_metadata -1 u.wav && mv u.wav u
}
make_tar_member() { head -c 4096 /dev/urandom > big && tar --format=gnu -cf t.tar big && head -c 512 t.tar > u; }
make_zip_member() { head -c 4096 /dev/urandom > big && zip -q -X -0 z.zip big && head -c 512 z.zip > u; }

unit tar tar make_tar
unit zip zip make_zip
unit gzip gzip make_gzip
unit gzip-text gzip make_gzip_text
unit bzip2 bzip2 make_bzip2
unit xz xz make_xz
unit zstd zstd make_zstd
unit mpeg ffmpeg make_mpeg
unit mp4 ffmpeg make_mp4
unit png convert make_png
unit jpeg convert make_jpeg
unit wav ffmpeg make_wav
[ -f "$units/wav" ] && cp "$units/wav" "$units/wav-claiming-the-disk"
# These stand for their tools: the disks are the files themselves, made below.
unit tar-of-one-member tar make_tar_member
unit zip-of-one-member zip make_zip_member
# The same words in one gzip file as large as the disk: what decoding them costs anyway.
[ -f "$units/gzip-text" ] && cp "$units/gzip-text" "$units/gzip-text-as-one-file"

# --- The disks -------------------------------------------------------------------------------
"$python" - "$work" "$size_mib" <<'PY'
import os, random, struct, subprocess, sys
work, mib = sys.argv[1], int(sys.argv[2])
size = mib << 20
rng = random.Random(20261211)
noise = rng.randbytes(16 << 20)

def random_fill(f, n):
    while n > 0:
        part = min(n, len(noise))
        f.write(noise[:part])
        n -= part

with open(os.path.join(work, "random.img"), "wb") as f:
    random_fill(f, size)
for name in sorted(os.listdir(os.path.join(work, "units"))):
    unit = open(os.path.join(work, "units", name), "rb").read()
    path = os.path.join(work, name + ".img")
    if name == "wav-claiming-the-disk":
        # Every sector's header claims the disk from there to its end.
        with open(path, "wb") as f:
            for at in range(0, size, 512):
                f.write(b"RIFF" + struct.pack("<I", min(size - at - 8, 0xFFFFFFFE)) + unit[8:512])
        continue
    if name == "gzip-text-as-one-file":
        r = random.Random(7)
        w = ["sector", "disk", "member", "archive", "stream", "block"]
        gz = subprocess.Popen(["gzip", "-n", "-9", "-c"], stdin=subprocess.PIPE,
                              stdout=open(path, "wb"))
        written = 0
        while written < 6 * size:  # text that compresses about 6:1, to fill the disk
            text = " ".join(r.choice(w) + str(r.randrange(1000)) for _ in range(100000)).encode()
            gz.stdin.write(text)
            written += len(text)
        gz.stdin.close()
        gz.wait()
        os.truncate(path, size)
        continue
    if name.endswith("-of-one-member"):
        # One archive of one member that fills the disk but 1 MiB, made by its tool, with 256
        # copies of the archive's first sector in the member's bytes, then random data.
        tmp = os.path.join(work, "tmp")
        member = os.path.join(tmp, "big")
        with open(member, "wb") as f:
            random_fill(f, size - (1 << 20))
        archive = os.path.join(tmp, "a.tar" if name.startswith("tar") else "a.zip")
        if os.path.exists(archive):
            os.remove(archive)
        command = (["tar", "--format=gnu", "-cf", archive, "big"] if name.startswith("tar")
                   else ["zip", "-q", "-X", "-0", archive, "big"])
        subprocess.run(command, cwd=tmp, check=True)
        data = bytearray(open(archive, "rb").read())
        header = bytes(data[:512])
        body = 512 if name.startswith("tar") else 1024  # the copies stay clear of the header
        step = (size - (2 << 20)) // 256 // 512 * 512
        for i in range(256):
            at = body + i * step
            data[at:at + 512] = header
        with open(path, "wb") as f:
            f.write(data)
            random_fill(f, size - len(data))
        os.remove(member)
        continue
    with open(path, "wb") as f:
        f.write(unit * (size // len(unit)))
        f.write(unit[: size % len(unit)])
PY

# --- Scans -----------------------------------------------------------------------------------
best() {  # the best of three runs, in seconds
  local best=999
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  echo "$best"
}
scan_line() {  # NAME: time, ratio to random, files listed and their sum against the disk
  local name=$1 image="$work/$1.img" s listed
  cat "$image" > /dev/null
  s=$(best "$trawlex" scan --real-ends "$image")
  listed=$("$trawlex" scan --real-ends --format tsv "$image" 2> /dev/null |
    awk -F'\t' 'NR > 1 { n++; sum += $2 } END { printf "%d %.1f", n, sum / 1048576 }')
  read -r files mib <<< "$listed"
  printf '| %s | %.3f | %.1f | %d | %.1f | %.2f |\n' "$name" "$s" "$(echo "$s / $random_s" | bc -l)" \
    "$files" "$mib" "$(echo "$mib / $size_mib" | bc -l)"
}

cat "$work/random.img" > /dev/null
random_s=$(best "$trawlex" scan --real-ends "$work/random.img")
printf 'disks of %d MiB, page-cached; scan --real-ends, best of three\n\n' "$size_mib"
echo '| disk | scan s | vs random | files listed | MiB listed | listed / disk |'
echo '|---|---|---|---|---|---|'
scan_line random
for image in "$work"/*.img; do
  name=$(basename "$image" .img)
  [ "$name" = random ] || scan_line "$name"
done
((${#left_out[@]} == 0)) || printf '\nleft out: %s\n' "${left_out[@]}"
