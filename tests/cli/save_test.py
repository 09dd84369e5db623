"""The command line never loses, fakes or hides: output errors, refused targets, end reasons.

Run as: save_test.py TRAWLEX_BINARY
"""
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TRAWLEX = sys.argv[1]


def run(*args, **kw):
    return subprocess.run([TRAWLEX, *args], capture_output=True, timeout=600, **kw)


def make_image(path, size=4 << 20):
    """A JPEG start at sector 0 and a PNG start at 1 MiB among zeros."""
    with open(path, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + bytes(508))
        f.seek(1 << 20)
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(504))
        f.truncate(size)


def is_root():
    return os.geteuid() == 0


class WithImage(unittest.TestCase):
    """A test with its own folder holding a disk image of planted files."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.image = os.path.join(self.dir, "disk.img")
        make_image(self.image)

    def tearDown(self):
        self.tmp.cleanup()


class Output(WithImage):
    def test_a_failed_write_of_stdout_exits_3(self):
        for fmt in ("table", "tsv", "json"):
            with open("/dev/full", "wb") as full:
                result = subprocess.run([TRAWLEX, "scan", self.image, "--format", fmt],
                                        stdout=full, stderr=subprocess.PIPE, text=True)
            self.assertEqual(result.returncode, 3, fmt)
            self.assertIn("No space left on device", result.stderr)

    def test_a_tsv_cut_by_a_full_file_system_exits_3(self):
        if not is_root():
            self.skipTest("mounting a small tmpfs needs root")
        mnt = os.path.join(self.dir, "small")
        os.mkdir(mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt]).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        try:
            # Thousands of starts: a TSV longer than the file system holds.
            big = os.path.join(self.dir, "many.img")
            with open(big, "wb") as f:
                for _ in range(40000):
                    f.write(b"\xff\xd8\xff\xe0" + bytes(508))
            with open(os.path.join(mnt, "out.tsv"), "wb") as out:
                result = subprocess.run([TRAWLEX, "scan", big, "--format", "tsv"], stdout=out,
                                        stderr=subprocess.PIPE, text=True)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn("No space left on device", result.stderr)
        finally:
            subprocess.run(["umount", mnt])

    def test_json_names_how_the_scan_ended_and_real_ends_add_a_column(self):
        doc = json.loads(run("scan", self.image, "--format", "json").stdout)
        self.assertEqual((doc["end"], doc["message"]), ("completed", ""))
        self.assertTrue(all("end" not in f for f in doc["files"]))
        doc = json.loads(run("scan", self.image, "--format", "json", "--real-ends").stdout)
        ends = {"format", "next-start", "disk-end", "limit", "broken"}
        self.assertTrue(all(f["end"] in ends for f in doc["files"]))
        tsv = run("scan", self.image, "--format", "tsv", "--real-ends").stdout.decode()
        self.assertEqual(tsv.splitlines()[0], "lba\tsize\ttype\tname\tend")

    def test_sigterm_prints_what_was_found_like_ctrl_c(self):
        big = os.path.join(self.dir, "big.img")
        with open(big, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + bytes(508))
            f.truncate(64 << 30)
        proc = subprocess.Popen([TRAWLEX, "scan", big, "--format", "json"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        time.sleep(1.0)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err)
        doc = json.loads(out)
        self.assertEqual(doc["end"], "stopped")
        self.assertEqual(doc["files"][0]["name"], "FILE_0.JPG")

    def test_drives_json_stays_valid_for_any_path_bytes(self):
        odd = os.path.join(self.dir.encode(), b"caf\xe9-\x01-\xc3\xa9.img")
        make_image(odd)
        result = subprocess.run([TRAWLEX.encode(), b"drives", odd, b"--format", b"json"],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode("utf-8")  # valid UTF-8 as a whole
        row = [r for r in json.loads(text)["drives"] if "path_bytes" in r][-1]
        # Each byte outside valid UTF-8 shows as U+FFFD; the exact bytes stand beside.
        self.assertEqual(row["path"], odd.decode("utf-8", "replace"))
        self.assertEqual(bytes.fromhex(row["path_bytes"]), odd)


class Save(WithImage):
    def test_max_mb_zero_is_no_limit_and_bad_values_are_refused(self):
        out = os.path.join(self.dir, "out")
        result = run("recover", self.image, "-o", out, "--types", "JPG", "--max-mb", "0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.path.getsize(os.path.join(out, "FILE_0.JPG")), 1 << 20)
        for bad in ("-1", "x", "1.5", ""):
            self.assertEqual(run("recover", self.image, "-o", out, "--max-mb", bad).returncode, 1)

    def test_a_missing_source_leaves_no_folder(self):
        out = os.path.join(self.dir, "new")
        self.assertEqual(run("recover", os.path.join(self.dir, "none.img"), "-o", out).returncode, 2)
        self.assertFalse(os.path.exists(out))

    def test_names_that_are_not_regular_files_are_left_alone_and_end_the_save(self):
        victim = os.path.join(self.dir, "victim")
        with open(victim, "w") as f:
            f.write("keep")
        cases = {
            "symlink": lambda p: os.symlink(victim, p),
            "fifo": os.mkfifo,
            "source": lambda p: os.link(self.image, p),
        }
        for name, make in cases.items():
            with self.subTest(name):
                out = os.path.join(self.dir, name)
                os.mkdir(out)
                make(os.path.join(out, "FILE_2048.PNG"))
                result = run("recover", self.image, "-o", out)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(b"Cannot create file", result.stderr)
                self.assertIn(b"saved FILE_0.JPG", result.stdout)  # what came before stays listed
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        with open(self.image, "rb") as f:
            self.assertEqual(f.read(4), b"\xff\xd8\xff\xe0")


class SecondCtrlC(unittest.TestCase):
    def test_the_second_ctrl_c_stops_the_save_and_names_the_file_cut(self):
        with tempfile.TemporaryDirectory() as d:
            big = os.path.join(d, "big.img")
            with open(big, "wb") as f:
                f.write(b"\xff\xd8\xff\xe0" + bytes(508))
                f.truncate(64 << 30)
            out = os.path.join(d, "out")
            proc = subprocess.Popen([TRAWLEX, "recover", big, "-o", out, "--max-mb", "0"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1.0)
            proc.send_signal(signal.SIGINT)  # stops the scan; the JPEG found is saved
            saved = os.path.join(out, "FILE_0.JPG")
            while not (os.path.exists(saved) and os.path.getsize(saved) > 0) and proc.poll() is None:
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)  # stops the save
            stdout, stderr = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 3, stderr)
            self.assertIn("stopped FILE_0.JPG (incomplete", stdout)
            self.assertNotIn("saved FILE_0.JPG", stdout)
            self.assertIn("the save was stopped", stderr)


class OutputOnSource(unittest.TestCase):
    """A folder on the disk being read, directly or through a loop device, is refused."""

    def setUp(self):
        if not is_root():
            self.skipTest("loop devices and mounts need root")
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.undo = []

    def tearDown(self):
        for step in reversed(self.undo):
            subprocess.run(step, capture_output=True)
        self.tmp.cleanup()

    def loop_mount(self, image, where, read_only=False):
        args = ["losetup", "-f", "--show"] + (["-r"] if read_only else []) + [image]
        made = subprocess.run(args, capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("no loop device: " + made.stderr.strip())
        dev = made.stdout.strip()
        self.undo.append(["losetup", "-d", dev])
        if where:
            os.makedirs(where)
            if subprocess.run(["mount", dev, where], capture_output=True).returncode != 0:
                self.skipTest("cannot mount a loop device here")
            self.undo.append(["umount", where])
        return dev

    def test_folders_on_the_source_are_refused_before_scanning(self):
        outer = os.path.join(self.dir, "outer.img")
        with open(outer, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.ext2", "-q", outer], check=True)
        mnt = os.path.join(self.dir, "outer")
        source = self.loop_mount(outer, mnt)
        # A second file system inside a file on the source, mounted through a loop device.
        inner = os.path.join(mnt, "inner.img")
        with open(inner, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.ext2", "-q", inner], check=True)
        inner_mnt = os.path.join(self.dir, "inner")
        self.loop_mount(inner, inner_mnt)
        for folder in (os.path.join(mnt, "out"), os.path.join(inner_mnt, "out")):
            with self.subTest(folder):
                result = run("recover", source, "-o", folder)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(b"will not save into", result.stderr)
                self.assertNotIn(b"sectors examined", result.stdout)
                self.assertFalse(os.path.exists(folder))
        elsewhere = os.path.join(self.dir, "elsewhere")
        self.assertEqual(run("recover", source, "-o", elsewhere, "--types", "JPG").returncode, 0)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class OutputInsideTheImage(unittest.TestCase):
    """A folder on a file system kept in the image being read (FUSE mounts straight from
    the image file, loop devices over any piece of a split image) is refused with exit 3
    before anything is written."""

    def setUp(self):
        if not is_root():
            self.skipTest("FUSE mounts and loop devices need root")
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.undo = []

    def tearDown(self):
        for step in reversed(self.undo):
            step()
        self.tmp.cleanup()

    def need(self, tool):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
            self.skipTest("needs " + tool)

    def unmount_later(self, mnt):
        def unmount():
            if subprocess.run(["fusermount", "-u", mnt], capture_output=True).returncode:
                subprocess.run(["umount", "-l", mnt], capture_output=True)
        self.undo.append(unmount)

    def mount(self, args, mnt, cwd=None):
        os.makedirs(mnt, exist_ok=True)
        made = subprocess.run(args, capture_output=True, text=True, cwd=cwd)
        if made.returncode != 0 or not os.path.ismount(mnt):
            return made.stderr.strip() or "not mounted"
        self.unmount_later(mnt)
        return ""

    def loop(self, image, read_only=False):
        made = subprocess.run(["losetup", "-f", "--show"] + (["-r"] if read_only else []) + [image],
                              capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("no loop device: " + made.stderr.strip())
        dev = made.stdout.strip()
        self.undo.append(lambda: subprocess.run(["losetup", "-d", dev], capture_output=True))
        return dev

    def image(self, name, make, size=16 << 20):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.truncate(size)
        subprocess.run(make + [path], check=True, capture_output=True)
        return path

    def assert_refused(self, source, folder, pieces, names, cwd=None):
        before = [sha256(p) for p in pieces]
        result = run("recover", source, "-o", folder, "--free-space", cwd=cwd)
        self.assertEqual(result.returncode, 3, result.stderr)
        reason = result.stderr.decode()
        self.assertIn("will not save into", reason)
        for name in names:
            self.assertIn(name, reason)
        self.assertNotIn(b"sectors examined", result.stdout)
        self.assertFalse(os.path.exists(folder))
        self.assertEqual([sha256(p) for p in pieces], before)

    def test_an_ntfs_3g_mount_of_the_image_is_refused_and_another_image_is_not(self):
        self.need("mkntfs")
        self.need("ntfs-3g")
        img = self.image("disk.img", ["mkntfs", "-q", "-F", "-f"])
        mnt = os.path.join(self.dir, "ntfs")
        why = self.mount(["ntfs-3g", img, mnt], mnt)
        if why:
            self.skipTest("ntfs-3g cannot mount here: " + why)
        self.assert_refused(img, os.path.join(mnt, "recovered"), [img], [mnt, img])
        # Saving another image there is what the mount is for.
        other = os.path.join(self.dir, "other.img")
        make_image(other)
        out = os.path.join(mnt, "recovered")
        result = run("recover", other, "-o", out, "--types", "JPG")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(out, "FILE_0.JPG")))

    def test_a_fuse2fs_mount_named_relative_to_another_folder_is_refused(self):
        self.need("fuse2fs")
        img = self.image("disk.img", ["mke2fs", "-q", "-F"])
        mnt = os.path.join(self.dir, "ext")
        # Mounted as "disk.img" from the image's folder; the check runs from "/", where that
        # name means nothing: the daemon's open image is what gives it away.
        why = self.mount(["fuse2fs", "disk.img", mnt], mnt, cwd=self.dir)
        if why:
            self.skipTest("fuse2fs cannot mount here: " + why)
        self.assert_refused(img, os.path.join(mnt, "recovered"), [img], [mnt, img], cwd="/")

    def test_an_exfat_fuse_mount_of_the_image_is_refused(self):
        self.need("mkfs.exfat")
        self.need("mount.exfat-fuse")
        img = self.image("disk.img", ["mkfs.exfat"])
        mnt = os.path.join(self.dir, "exfat")
        # As root exfat-fuse mounts fuseblk, which wants a block device: then through a loop
        # device, as one has to.
        if self.mount(["mount.exfat-fuse", img, mnt], mnt):
            why = self.mount(["mount.exfat-fuse", self.loop(img), mnt], mnt)
            if why:
                self.skipTest("exfat-fuse cannot mount here: " + why)
        self.assert_refused(img, os.path.join(mnt, "recovered"), [img], [mnt, img])

    def test_a_loop_mounted_later_piece_of_a_split_image_is_refused(self):
        first = os.path.join(self.dir, "disk.001")
        make_image(first)
        second = self.image("disk.002", ["mkfs.ext2", "-q"], size=8 << 20)
        mnt = os.path.join(self.dir, "piece2")
        why = self.mount(["mount", self.loop(second), mnt], mnt)
        if why:
            self.skipTest("cannot mount a loop device here: " + why)
        self.assert_refused(first, os.path.join(mnt, "out"), [first, second],
                            [mnt, second, "piece 2 of 2"])

    def test_an_image_in_an_image_is_refused_through_both_loop_devices(self):
        outer = self.image("outer.img", ["mkfs.ext2", "-q"], size=64 << 20)
        outer_mnt = os.path.join(self.dir, "outer")
        if self.mount(["mount", self.loop(outer), outer_mnt], outer_mnt):
            self.skipTest("cannot mount a loop device here")
        inner = os.path.join(outer_mnt, "inner.img")
        with open(inner, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.ext2", "-q", inner], check=True, capture_output=True)
        inner_mnt = os.path.join(self.dir, "inner")
        if self.mount(["mount", self.loop(inner), inner_mnt], inner_mnt):
            self.skipTest("cannot mount a loop device here")
        subprocess.run(["sync"])
        self.assert_refused(outer, os.path.join(inner_mnt, "out"), [], [inner_mnt, outer])
        elsewhere = os.path.join(self.dir, "elsewhere")
        self.assertEqual(run("recover", outer, "-o", elsewhere, "--types", "JPG").returncode, 0)

    def test_a_loop_device_is_refused_a_fuse_mount_of_its_image(self):
        self.need("fuse2fs")
        img = self.image("disk.img", ["mke2fs", "-q", "-F"])
        source = self.loop(img, read_only=True)
        mnt = os.path.join(self.dir, "ext")
        why = self.mount(["fuse2fs", img, mnt], mnt)
        if why:
            self.skipTest("fuse2fs cannot mount here: " + why)
        self.assert_refused(source, os.path.join(mnt, "out"), [img], [mnt, img, source])


class NamesTheOutputCannotTake(unittest.TestCase):
    """Deleted files whose names the folder saved into cannot take as they are are all
    saved, apart and byte for byte, under names it takes, each said on stderr and in the
    report; one that cannot be created at all leaves its found copy saved."""

    def setUp(self):
        if not is_root():
            self.skipTest("loop devices and FUSE mounts need root")
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.undo = []

    def tearDown(self):
        for step in reversed(self.undo):
            subprocess.run(step, capture_output=True)
        self.tmp.cleanup()

    def need(self, *tools):
        for tool in tools:
            if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
                self.skipTest("needs " + tool)

    def loop(self, image):
        made = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("no loop device: " + made.stderr.strip())
        dev = made.stdout.strip()
        self.undo.append(["losetup", "-d", dev])
        return dev

    def mount(self, args, mnt):
        """Mounts a block device through FUSE (umount then waits for the daemon)."""
        os.makedirs(mnt, exist_ok=True)
        made = subprocess.run(args, capture_output=True, text=True)
        if made.returncode != 0 or not os.path.ismount(mnt):
            self.skipTest(f"{args[0]} cannot mount here: {made.stderr.strip()}")
        self.undo.append(["umount", mnt])

    def blank(self, name, size):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def pictures(self, count):
        self.need("convert")
        out = []
        for i, colour in enumerate(["red", "green", "blue", "orange"][:count]):
            path = os.path.join(self.dir, f"picture{i}.jpg")
            subprocess.run(["convert", "-size", "32x32", f"plasma:{colour}-white", path],
                           check=True, capture_output=True)
            with open(path, "rb") as f:
                out.append(f.read())
        return out

    def ext4_with_deleted(self, files):
        """An ext4 image on which `files` (name: bytes) were written and deleted."""
        self.need("mke2fs", "debugfs")
        image = self.blank("ext4.img", 32 << 20)
        subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-O", "^has_journal",
                        image], check=True, capture_output=True)
        commands = []
        for i, (name, data) in enumerate(files.items()):
            local = os.path.join(self.dir, f"content{i}")
            with open(local, "wb") as f:
                f.write(data)
            commands.append(f'write {local} "{name}"')
        commands += [f'rm "/{name}"' for name in files]
        subprocess.run(["debugfs", "-w", "-f", "-", image], input="\n".join(commands).encode(),
                       check=True, capture_output=True)
        return image

    def saved(self, out):
        """{path relative to out: sha256} of every file saved but the report."""
        found = {}
        for folder, _, names in os.walk(out):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.relpath(path, out) != "report.xml":
                    found[os.path.relpath(path, out)] = sha256(path)
        return found

    def report(self, out):
        import xml.etree.ElementTree as ET
        root = ET.parse(os.path.join(out, "report.xml")).getroot()
        ns = {"d": root.tag.split("}")[0][1:], "t": "urn:x-ostrel-trawlex:dfxml:1"}
        text = lambda f, tag: (f.find(tag, ns).text if f.find(tag, ns) is not None else None)
        return [{"name": text(f, "d:filename"), "saved_as": text(f, "t:saved_as"),
                 "note": text(f, "t:name_note"), "source": text(f, "t:source")}
                for f in root.iter("{%s}fileobject" % ns["d"])]

    def test_names_alike_but_for_case_or_with_refused_characters_onto_exfat(self):
        self.need("mkfs.exfat", "mount.exfat-fuse")
        pictures = self.pictures(3)
        files = {"PHOTO.JPG": pictures[0], "Photo.jpg": pictures[1], "photo.jpg": pictures[2],
                 "a:b?.bin": os.urandom(5000)}
        image = self.ext4_with_deleted(files)
        stick = self.blank("stick.img", 64 << 20)
        subprocess.run(["mkfs.exfat", stick], check=True, capture_output=True)
        mnt = os.path.join(self.dir, "stick")
        self.mount(["mount.exfat-fuse", self.loop(stick), mnt], mnt)
        out = os.path.join(mnt, "recovered")
        result = run("recover", image, "-o", out, "--free-space", "--real-ends")
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = self.saved(out)
        digests = {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}
        self.assertEqual(len(saved), len(files), saved)
        self.assertEqual(sorted(saved.values()), sorted(digests.values()))
        self.assertEqual(result.stderr.count(b" is saved as "), 3, result.stderr)
        # Each undeleted file is reported by its own name, saved where the report says.
        undeleted = [f for f in self.report(out) if f["source"] == "undeleted"]
        self.assertEqual(sorted(f["name"] for f in undeleted), sorted(files))
        for f in undeleted:
            self.assertEqual(saved[f["saved_as"]], digests[f["name"]], f)
            self.assertEqual(f["note"] is None, f["saved_as"].endswith("/" + f["name"]), f)

    def test_two_long_names_alike_in_their_first_255_bytes_are_both_saved(self):
        self.need("mkntfs", "ntfs-3g")
        image = self.blank("ntfs.img", 16 << 20)
        subprocess.run(["mkntfs", "-q", "-F", "-f", "-c", "4096", "-s", "512", "-p", "0", "-H",
                        "0", "-S", "0", image], check=True, capture_output=True)
        mnt = os.path.join(self.dir, "ntfs")
        self.mount(["ntfs-3g", self.loop(image), mnt], mnt)
        stem = "\u00e9" * 127 + "x" * 41  # 295 bytes of UTF-8
        contents = [os.urandom(3000), os.urandom(3000)]
        for tag, data in zip("AB", contents):
            with open(os.path.join(mnt, stem + tag + ".txt"), "wb") as f:
                f.write(data)
        for tag in "AB":
            os.remove(os.path.join(mnt, stem + tag + ".txt"))
        subprocess.run(["umount", mnt], check=True)
        self.undo.remove(["umount", mnt])
        out = os.path.join(self.dir, "out")
        result = run("recover", image, "-o", out, "--free-space")
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = self.saved(out)
        self.assertEqual(sorted(saved.values()),
                         sorted(hashlib.sha256(d).hexdigest() for d in contents))
        self.assertEqual(len(saved), 2, saved)
        for path in saved:
            self.assertLessEqual(len(os.path.basename(path).encode()), 255, path)

    def test_found_copies_are_saved_when_the_named_files_cannot_be(self):
        pictures = self.pictures(2)
        image = self.ext4_with_deleted({"one.jpg": pictures[0], "two.jpg": pictures[1]})
        out, elsewhere = os.path.join(self.dir, "out"), os.path.join(self.dir, "elsewhere")
        os.makedirs(out)
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(out, "undeleted"))
        result = run("recover", image, "-o", out, "--free-space", "--real-ends")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(elsewhere), [])
        saved = {p: h for p, h in self.saved(out).items() if p != "undeleted"}
        self.assertEqual(sorted(saved.values()),
                         sorted(hashlib.sha256(p).hexdigest() for p in pictures))
        self.assertTrue(all(p.startswith("FILE_") for p in saved), saved)
        self.assertEqual(result.stderr.count(b"its bytes are saved as found"), 2, result.stderr)
        notes = [f["note"] for f in self.report(out) if f["source"] == "carved"]
        self.assertEqual(len(notes), 2)
        self.assertTrue(all(n and n.startswith("saved in place of undeleted/") for n in notes))

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
