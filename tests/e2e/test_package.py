"""The signed firmware package through BrenlowCli and its keeper: a damaged or changed package runs
nothing (exit 70, naming the file and the reason), and what the tool runs as and receives are the
checked bytes, whatever another local user who may write the program's folder does after the
check. (The window's side: tests/gui/firmware_form_test.cpp.)"""
import base64
import hashlib
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support import as_nobody, fake_tool, install_tool, mains_power, process_identity

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from another_user import swap_on_each_call  # noqa: E402

BRENLOW_CLI = os.environ.get("BRENLOW_CLI", "")
OLD_REPORT = "Firmware Revision : 56230a17\n"
DAMAGED = ("The firmware tool or image beside this program is damaged or has been changed ({}: {}). "
           "Get the program again from its publisher.")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def other_key(root):
    """A key pair the build does not trust."""
    secret, public = os.path.join(root, "other.key"), os.path.join(root, "other.pub")
    subprocess.run(["minisign", "-G", "-W", "-s", secret, "-p", public], check=True, capture_output=True)
    return secret


# Each case changes a signed package in Orvald/ and names the file and the reason it is refused with.
def one_byte_changed(orvald, root):
    with open(os.path.join(orvald, "Pellwick.fluf"), "r+b") as f:
        f.seek(3)
        byte = f.read(1)
        f.seek(3)
        f.write(bytes([byte[0] ^ 1]))


def truncated(orvald, root):
    with open(os.path.join(orvald, "Pellwick.fluf"), "r+b") as f:
        f.truncate(4)


def tool_replaced(orvald, root):
    with open(os.path.join(orvald, "Quillmont.exe"), "w") as f:
        f.write("#!/bin/sh\necho \"$*\" >> '%s/calls.log'\necho 'Upgrade completed'\n" % orvald)


def manifest_edited(orvald, root):
    path = os.path.join(orvald, "package.manifest")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("version ", "version 9"))


def signed_by_another_key(orvald, root):
    os.remove(os.path.join(orvald, "package.manifest.minisig"))
    subprocess.run([os.environ["SIGN_PACKAGE"], orvald, "--key", other_key(root)], check=True)


def signature_missing(orvald, root):
    os.remove(os.path.join(orvald, "package.manifest.minisig"))


def manifest_missing(orvald, root):
    os.remove(os.path.join(orvald, "package.manifest"))


def image_is_dev_zero(orvald, root):
    os.remove(os.path.join(orvald, "Pellwick.fluf"))
    os.symlink("/dev/zero", os.path.join(orvald, "Pellwick.fluf"))


def image_is_a_pipe(orvald, root):
    os.remove(os.path.join(orvald, "Pellwick.fluf"))
    os.mkfifo(os.path.join(orvald, "Pellwick.fluf"))


def listed_twice(orvald, root):
    # Signed as it stands, by the trusted key: the manifest's own rules refuse it.
    path = os.path.join(orvald, "package.manifest")
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    with open(path, "w") as f:
        f.writelines(lines + [line.replace("Pellwick.fluf", "PELLWICK.FLUF") for line in lines
                              if line.endswith("Pellwick.fluf\n")])
    os.remove(path + ".minisig")
    subprocess.run(["minisign", "-S", "-s", os.environ["PACKAGE_KEY"], "-m", path], check=True, capture_output=True)


def image_not_listed(orvald, root):
    # A package its key signed, but for the tool alone: the image beside it is no part of it.
    image = os.path.join(orvald, "Pellwick.fluf")
    os.rename(image, image + ".aside")
    subprocess.run([os.environ["SIGN_PACKAGE"], orvald, "--key", os.environ["PACKAGE_KEY"]], check=True)
    os.rename(image + ".aside", image)


CASES = [
    (one_byte_changed, "Pellwick.fluf", "wrong digest"),
    (truncated, "Pellwick.fluf", "wrong size"),
    (tool_replaced, "Quillmont.exe", "wrong size"),
    (manifest_edited, "package.manifest.minisig", "bad signature"),
    (signed_by_another_key, "package.manifest.minisig", "unknown key"),
    (signature_missing, "package.manifest.minisig", "missing"),
    (manifest_missing, "package.manifest", "no manifest"),
    (image_is_dev_zero, "Pellwick.fluf", "not a regular file"),
    (image_is_a_pipe, "Pellwick.fluf", "not a regular file"),
    (listed_twice, "PELLWICK.FLUF", "listed twice"),
    (image_not_listed, "Pellwick.fluf", "not in the manifest"),
]


class Folder:
    """A program folder with BrenlowCli and a signed package of a fake tool that logs its calls."""

    def __init__(self, tool_text=None):
        self.root = tempfile.mkdtemp(prefix="brenlow-package-")
        os.chmod(self.root, 0o755)
        self.dir = os.path.join(self.root, "app")
        self.orvald = os.path.join(self.dir, "Orvald")
        os.makedirs(self.orvald)
        shutil.copy(BRENLOW_CLI, os.path.join(self.dir, "BrenlowCli"))
        with open(os.path.join(self.orvald, "Pellwick.fluf"), "wb") as f:
            f.write(b"FLUF 1\nrevision=56240b31\n" + bytes(range(256)) * 64)
        install_tool(self.orvald, tool_text or fake_tool(OLD_REPORT))
        self.state = os.path.join(self.root, "state")
        os.makedirs(self.state, mode=0o755)
        self.env = dict(os.environ, BRENLOW_LOCK_DIR=self.state, BRENLOW_POWER_SUPPLY_DIR=mains_power(self.root),
                        BRENLOW_RESTART_LOG=os.path.join(self.root, "restart.log"),
                        XDG_STATE_HOME=os.path.join(self.root, "log"))

    def cli(self, *args, timeout=30):
        run = subprocess.run([os.path.join(self.dir, "BrenlowCli"), *args], env=self.env, capture_output=True,
                             text=True, timeout=timeout)
        return run.returncode, run.stdout, run.stderr

    def calls(self):
        try:
            with open(os.path.join(self.orvald, "calls.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def copies_left(self):
        return [name for name in os.listdir(self.state) if name.startswith("package-")]

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


@unittest.skipUnless(BRENLOW_CLI, "BrenlowCli's location is not given")
class DamagedPackages(unittest.TestCase):
    def test_each_damaged_package_is_refused_with_its_reason_and_runs_nothing(self):
        for change, file, reason in CASES:
            for command in ("check", "upgrade"):
                with self.subTest(change=change.__name__, command=command):
                    folder = Folder()
                    self.addCleanup(folder.close)
                    change(folder.orvald, folder.root)
                    code, out, err = folder.cli(command, "--json")
                    self.assertEqual(code, 70, out + err)
                    report = json.loads(out)
                    self.assertEqual(report["error"]["code"], "package-invalid")
                    self.assertEqual((report["error"]["file"], report["error"]["reason"]), (file, reason))
                    self.assertEqual(report["error"]["message"], DAMAGED.format(file, reason))
                    self.assertIsNone(report["check"])
                    self.assertEqual(folder.calls(), [])
                    self.assertEqual(folder.copies_left(), [])
                    with open(os.path.join(folder.root, "log", "upgrade-fw-info-tools", "Brenlow.log")) as f:
                        self.assertIn(f"note=the firmware package was refused ({file}: {reason}); its tool was not run",
                                      f.read())

    @unittest.skipUnless(os.geteuid() == 0, "the state folder's rules are those of a run as root")
    def test_a_package_that_cannot_be_checked_here_runs_nothing_and_is_not_called_damaged(self):
        # The copies' place belongs to another user: not the package's fault, and nothing runs.
        folder = Folder()
        self.addCleanup(folder.close)
        nobody = pwd.getpwnam("nobody")
        state = os.path.join(folder.root, "state of nobody")
        os.makedirs(state, mode=0o755)
        os.chown(state, nobody.pw_uid, nobody.pw_gid)
        folder.env["BRENLOW_STATE_DIR"] = state
        for command in ("check", "upgrade"):
            with self.subTest(command):
                code, out, err = folder.cli(command, "--json")
                self.assertEqual(code, 71, out + err)
                error = json.loads(out)["error"]
                self.assertEqual((error["code"], error["file"]), ("package-unchecked", "the folder for checked copies"))
                self.assertEqual(error["reason"], state + " is not owned by root")
                self.assertEqual(error["message"],
                                 "The firmware package beside this program could not be checked on this computer "
                                 f"(the folder for checked copies: {state} is not owned by root), so nothing "
                                 "was run. Run the program as an administrator.")
                self.assertEqual(folder.calls(), [])

    def test_the_good_package_runs_from_its_checked_copies_and_leaves_none(self):
        folder = Folder()
        self.addCleanup(folder.close)
        # Files that the manifest does not list are never copied nor run.
        with open(os.path.join(folder.orvald, "extra.dll"), "w") as f:
            f.write("not listed")
        code, out, err = folder.cli("upgrade")
        self.assertEqual(code, 194, out + err)
        calls = folder.calls()
        self.assertEqual(len(calls), 2)
        image = calls[1].split(" ", 4)[4]
        self.assertEqual(os.path.dirname(os.path.dirname(image)), folder.state)
        self.assertEqual(os.path.basename(image), "Pellwick.fluf")
        # The log keeps the paths the user's folder shows.
        self.assertIn(f"\n{folder.orvald}/Quillmont.exe -upgrade disk 0 1 {folder.orvald}/Pellwick.fluf\n", err)
        self.assertIn(f"note=the tool runs from checked copies in {folder.state}\n", err)
        self.assertEqual(folder.copies_left(), [])


    def test_copies_left_by_a_killed_run_go_once_their_owner_has_gone(self):
        folder = Folder()
        self.addCleanup(folder.close)
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = f.read().strip()
        gone = subprocess.Popen(["true"])
        gone_identity = process_identity(gone.pid)
        gone.wait()
        owners = {"package-gone01": f"{boot}\n{gone_identity}\n",      # killed in this boot
                  "package-boot02": f"earlier-boot\n{process_identity()}\n",  # a boot ago
                  "package-live03": f"{boot}\n{process_identity()}\n"}  # still running: kept
        for name, owner in owners.items():
            os.makedirs(os.path.join(folder.state, name), mode=0o700)
            with open(os.path.join(folder.state, name, "Pellwick.fluf"), "w") as f:
                f.write("a copy")
            with open(os.path.join(folder.state, name + ".owner"), "w") as f:
                f.write(owner)
        self.assertEqual(folder.cli("check")[0], 10)
        self.assertEqual(sorted(folder.copies_left()), ["package-live03", "package-live03.owner"])


@unittest.skipUnless(BRENLOW_CLI, "BrenlowCli's location is not given")
class OlderPackages(unittest.TestCase):
    def test_an_older_package_is_refused_unless_asked_for_by_name(self):
        folder = Folder()
        self.addCleanup(folder.close)
        boot = os.path.join(folder.root, "boot-id")
        folder.env["BRENLOW_BOOT_ID_FILE"] = boot

        def signed_as(version, boot_name):
            # Each flash is followed by a restart (another boot), so none awaits one.
            with open(boot, "w") as f:
                f.write(boot_name + "\n")
            subprocess.run([os.environ["SIGN_PACKAGE"], folder.orvald, "--key", os.environ["PACKAGE_KEY"],
                            "--version", version], check=True, stdout=subprocess.DEVNULL)

        def flashed_version():
            with open(os.path.join(folder.state, "last-flash.json")) as f:
                return json.load(f)["flashedVersion"]

        signed_as("0.2.0", "boot-1")
        self.assertEqual(folder.cli("upgrade")[0], 194)
        self.assertEqual(flashed_version(), "0.2.0")
        for older, asked in (("0.0.9", ()), ("0.1.10", ()), ("0.0.9", ("--restart", "--json"))):
            with self.subTest(older=older, asked=asked):
                signed_as(older, "boot-2")
                calls = len(folder.calls())
                code, out, err = folder.cli("upgrade", "--json", *asked)
                self.assertEqual(code, 72, out + err)
                error = json.loads(out)["error"]
                self.assertEqual(error["code"], "package-older")
                self.assertEqual(error["message"],
                                 f"The firmware package beside this program (version {older}) is older than the one "
                                 "last flashed on this computer (version 0.2.0), so nothing was run. To flash the "
                                 "older package all the same, run BrenlowCli upgrade --allow-older.")
                self.assertEqual(len(folder.calls()), calls, "nothing runs, not even the check")
                self.assertEqual(folder.copies_left(), [])
                self.assertEqual(flashed_version(), "0.2.0")
        # The same version again, a newer one, or an older one asked for by name: flashed. The
        # record keeps the version last flashed, so 0.1.0 is newer than the 0.0.9 flashed by name.
        for version, asked, flashed in (("0.2", (), "0.2"), ("0.0.9", ("--allow-older",), "0.0.9"),
                                        ("0.1.0", (), "0.1.0")):
            with self.subTest(version=version, asked=asked):
                signed_as(version, "boot-" + version)
                code, out, err = folder.cli("upgrade", *asked)
                self.assertEqual(code, 194, out + err)
                self.assertEqual(flashed_version(), flashed)
        # A check runs whatever the version; --allow-older belongs to the upgrade alone.
        signed_as("0.0.1", "boot-last")
        self.assertEqual(folder.cli("check")[0], 10)
        self.assertEqual(folder.cli("check", "--allow-older")[0], 2)


def nobody_renames(folder):
    """Whether a child dropped to nobody can rename `folder` away and put a folder of its own there."""
    child = os.fork()
    if child == 0:
        code = 1
        try:
            nobody = pwd.getpwnam("nobody")
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
            try:
                os.rename(folder, folder + ".away")
                os.makedirs(os.path.join(folder, "package-planted"))
                code = 0
            except PermissionError:
                code = 3
        finally:
            os._exit(code)
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    assert code in (0, 3), code
    return code == 0


@unittest.skipUnless(BRENLOW_CLI and os.geteuid() == 0, "the places' rules are those of a run as root")
class TrustedPlaces(unittest.TestCase):
    """The record's and the lock's places are trusted only where every folder above them is root's
    and no other user can rename them away (a sticky folder above is fine)."""

    def place_in(self, folder, parent_owner, parent_mode):
        parent = os.path.join(folder.root, "above")
        os.makedirs(parent)
        os.chmod(parent, parent_mode)
        os.chown(parent, parent_owner, -1)
        place = os.path.join(parent, "place")
        os.makedirs(place, mode=0o755)
        return parent, place

    def test_a_place_below_a_folder_another_user_may_change_is_not_used(self):
        nobody = pwd.getpwnam("nobody").pw_uid
        cases = [
            # (owner of the folder above, its mode, what is refused, the reason; None: taken)
            (nobody, 0o755, "is not owned by root"),
            (0, 0o777, "can be written by users other than root"),
            (0, 0o770, "can be written by users other than root"),
            (0, 0o1777, None),
        ]
        for owner, mode, reason in cases:
            for variable, code in (("BRENLOW_STATE_DIR", 71), ("BRENLOW_LOCK_DIR", 50)):
                with self.subTest(owner=owner, mode=oct(mode), variable=variable):
                    folder = Folder()
                    self.addCleanup(folder.close)
                    parent, place = self.place_in(folder, owner, mode)
                    folder.env[variable] = place
                    if variable == "BRENLOW_LOCK_DIR":
                        folder.env["BRENLOW_STATE_DIR"] = folder.state
                    code_seen, out, err = folder.cli("upgrade", "--json")
                    if reason is None:
                        self.assertEqual(code_seen, 194, out + err)
                        self.assertFalse(nobody_renames(place))
                        continue
                    self.assertEqual(code_seen, code, out + err)
                    error = json.loads(out)["error"]
                    self.assertIn(f"{parent} {reason}", error["message"])
                    if code == 71:
                        self.assertEqual((error["code"], error["reason"]), ("package-unchecked", f"{parent} {reason}"))
                    self.assertEqual(folder.calls(), [])
                    # What was refused is what that user could have done: rename the place away and
                    # put their own in its place, package folder and all.
                    self.assertTrue(nobody_renames(place) or owner == 0)
                    self.assertEqual(folder.cli("check")[0], 71 if code == 71 else 10)

    def test_a_place_mounted_noexec_is_named(self):
        folder = Folder()
        self.addCleanup(folder.close)
        place = os.path.join(folder.root, "noexec")
        os.makedirs(place, mode=0o755)
        cli = os.path.join(folder.dir, "BrenlowCli")
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                              'mount -t tmpfs -o noexec,mode=0755 tmpfs "$1" || exit 99; exec "$2" check --json',
                              "sh", place, cli], env=dict(folder.env, BRENLOW_STATE_DIR=place), capture_output=True,
                             text=True, timeout=60)
        if run.returncode == 99:
            self.skipTest("no mount namespace here: " + run.stderr)
        self.assertEqual(run.returncode, 71, run.stdout + run.stderr)
        error = json.loads(run.stdout)["error"]
        self.assertEqual(error["reason"], f"{place} is on a file system mounted noexec, where the checked copies "
                                          "cannot run")
        self.assertEqual(folder.calls(), [])


def swapping_tool():
    """A tool that records the digest of the program it runs as, and of the image it is handed, a
    moment after it was started (and after whatever was swapped meanwhile)."""
    return ("#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "echo \"$*\" >> \"$here/calls.log\"\n"
            "sleep 0.5\n"
            "sha256sum < \"$0\" | cut -c1-64 >> \"$here/ran.log\"\n"
            "case \"$1\" in\n"
            "  -info) printf 'Firmware Revision : 56230a17\\n' ;;\n"
            "  -upgrade) sha256sum < \"$5\" | cut -c1-64 >> \"$here/received.log\"; echo 'Upgrade completed' ;;\n"
            "esac\n")


@unittest.skipUnless(BRENLOW_CLI and os.geteuid() == 0, "another user's changes are tried as root")
class AnotherUserSwapsThePackage(unittest.TestCase):
    def test_the_tool_runs_and_receives_the_checked_bytes(self):
        for command, calls in (("check", 1), ("upgrade", 2)):
            with self.subTest(command=command):
                folder = Folder(swapping_tool())
                self.addCleanup(folder.close)
                shipped_tool = digest(os.path.join(folder.orvald, "Quillmont.exe"))
                shipped_image = digest(os.path.join(folder.orvald, "Pellwick.fluf"))
                # The program's folder, as an archive unpacked by a standard user leaves it.
                nobody = pwd.getpwnam("nobody")
                for path in (folder.dir, folder.orvald):
                    os.chown(path, nobody.pw_uid, nobody.pw_gid)
                planted = {"Quillmont.exe": ("#!/bin/sh\necho \"$*\" >> '{0}/calls.log'\n"
                                             "echo planted >> '{0}/planted.log'\n"
                                             "echo 'Firmware Revision : 56230a17'; echo 'Upgrade completed'\n"
                                             .format(folder.orvald)).encode(),
                           "Pellwick.fluf": b"FLUF 1\nrevision=planted\n"}
                child = swap_on_each_call(folder.orvald, calls, planted)
                code, out, err = folder.cli(command)
                _, status = os.waitpid(child, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, "the swaps did not happen")
                self.assertEqual(code, 10 if command == "check" else 194, out + err)
                with open(os.path.join(folder.orvald, "ran.log")) as f:
                    self.assertEqual(f.read().split(), [shipped_tool] * calls)
                if command == "upgrade":
                    with open(os.path.join(folder.orvald, "received.log")) as f:
                        self.assertEqual(f.read().split(), [shipped_image])
                self.assertFalse(os.path.exists(os.path.join(folder.orvald, "planted.log")))
                # What was swapped in (of another size) is now what lies there: the next run refuses it.
                self.assertNotEqual(digest(os.path.join(folder.orvald, "Quillmont.exe")), shipped_tool)
                self.assertEqual(folder.cli("check")[0], 70)



def seal(folder):
    """The name a check records a manifest and signature found signed under: the SHA-256 of the
    trusted key, the manifest and the signature file, each but the last with its length."""
    key_text = subprocess.run([os.path.join(folder.dir, "BrenlowCli"), "--trusted-key"], capture_output=True,
                              text=True, check=True).stdout.splitlines()[-1]
    key = base64.b64decode(key_text)
    with open(os.path.join(folder.orvald, "package.manifest"), "rb") as f:
        manifest = f.read()
    with open(os.path.join(folder.orvald, "package.manifest.minisig"), "rb") as f:
        signature = f.read()
    length = lambda n: n.to_bytes(8, "little")  # noqa: E731
    return hashlib.sha256(b"upgrade-fw-info-tools signed manifest seal 1\n" + length(1) + key[2:10] + key[10:42] +
                          length(len(manifest)) + manifest + signature).hexdigest()


@unittest.skipUnless(BRENLOW_CLI and os.geteuid() == 0, "another user's changes are tried as root")
class KeptCopies(unittest.TestCase):
    def test_a_signature_found_good_is_taken_again_only_for_the_same_bytes_and_its_own_record(self):
        folder = Folder()
        self.addCleanup(folder.close)
        self.assertEqual(folder.cli("check")[0], 10)
        kept = os.path.join(folder.state, "kept-copies")
        good = seal(folder)
        self.assertTrue(os.path.isfile(os.path.join(kept, good + ".signed")))
        # The manifest is changed under its old signature; the changed bytes have a record beside the
        # good one that is not the program's own: the signature is checked, and it fails.
        manifest_edited(folder.orvald, folder.root)
        changed = os.path.join(kept, seal(folder) + ".signed")
        nobody = pwd.getpwnam("nobody")

        def owned_by_nobody():
            open(changed, "w").close()
            os.chown(changed, nobody.pw_uid, nobody.pw_gid)

        def link_to_the_good_record():
            os.symlink(os.path.join(kept, good + ".signed"), changed)

        for plant in (lambda: None, owned_by_nobody, link_to_the_good_record, lambda: os.mkdir(changed)):
            with self.subTest(plant=plant.__name__):
                plant()
                code, out, err = folder.cli("check", "--json")
                self.assertEqual(code, 70, out + err)
                self.assertEqual(json.loads(out)["error"]["reason"], "bad signature")
                if os.path.isdir(changed) and not os.path.islink(changed):
                    os.rmdir(changed)
                elif os.path.lexists(changed):
                    os.remove(changed)
        self.assertEqual(folder.calls(), ["-info disk 0"])

    def test_a_kept_copy_runs_again_and_one_changed_by_root_is_made_again(self):
        folder = Folder(swapping_tool())
        self.addCleanup(folder.close)
        tool = os.path.join(folder.orvald, "Quillmont.exe")
        shipped_tool, shipped_image = digest(tool), digest(os.path.join(folder.orvald, "Pellwick.fluf"))
        self.assertEqual(folder.cli("check")[0], 10)
        kept = os.path.join(folder.state, "kept-copies")
        self.assertEqual(sorted(os.listdir(kept)), sorted([shipped_tool, shipped_tool + ".stamp",
                                                           shipped_image, shipped_image + ".stamp", "check",
                                                           seal(folder) + ".signed"]))
        # The check's names for the kept copies stay: the tool (the image is not run by a check).
        self.assertEqual(os.listdir(os.path.join(kept, "check")), ["Quillmont.exe"])
        self.assertEqual(os.stat(os.path.join(kept, "check", "Quillmont.exe")).st_ino,
                         os.stat(os.path.join(kept, shipped_tool)).st_ino)
        # Another user who may write the program's folder puts other bytes of the same size there:
        # the second run reads only what is new, so the kept copy of the checked tool runs.
        nobody = pwd.getpwnam("nobody")
        for path in (folder.dir, folder.orvald):
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        with open(tool, "rb") as f:
            planted = f.read().replace(b"sleep 0.5", b"sleep 0.1")

        def plant():
            with open(tool + ".new", "wb") as f:
                f.write(planted)
            os.chmod(tool + ".new", 0o755)
            os.rename(tool + ".new", tool)

        as_nobody(plant)
        self.assertEqual(folder.cli("check")[0], 10)
        with open(os.path.join(folder.orvald, "ran.log")) as f:
            self.assertEqual(f.read().split(), [shipped_tool] * 2)
        # Root changes the kept copy by hand (same size, a later time): it is not trusted as it is
        # but made again from the program's folder, which now holds other bytes: refused.
        time.sleep(0.05)
        with open(os.path.join(kept, shipped_tool), "r+b") as f:
            f.seek(len(b"#!/bin/sh\n"))
            f.write(b"#")
        code, out, err = folder.cli("check", "--json")
        self.assertEqual(code, 70, out + err)
        self.assertEqual(json.loads(out)["error"]["reason"], "wrong digest")
        with open(os.path.join(folder.orvald, "ran.log")) as f:
            self.assertEqual(f.read().split(), [shipped_tool] * 2)


if __name__ == "__main__":
    unittest.main()
