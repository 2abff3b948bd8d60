"""Both ends of the package's chain of trust: scripts/sign-package never ships what the program
refuses and never leaves a folder worse than it found it, and an administrator's check by hand --
the README's own commands, run as written -- passes a good package and fails a changed one."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BRENLOW_CLI = os.environ.get("BRENLOW_CLI", "")
SIGN_PACKAGE = os.environ.get("SIGN_PACKAGE", "")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_commands():
    """The administrator's commands, exactly as the README shows them."""
    with open(README) as f:
        text = f.read()
    block = re.search(r"<!-- verify-by-hand -->\n\s*```sh\n(.*?)\n\s*```", text, re.S)
    return [line.strip() for line in block.group(1).splitlines() if line.strip()]


class Folder:
    """A program folder with BrenlowCli and a package signed with the build's key."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brenlow-sign-")
        self.dir = os.path.join(self.root, "app")
        self.orvald = os.path.join(self.dir, "Orvald")
        os.makedirs(self.orvald)
        shutil.copy(BRENLOW_CLI, os.path.join(self.dir, "BrenlowCli"))
        self.write("Quillmont.exe", "#!/bin/sh\necho tool\n")
        self.write("Pellwick.fluf", "FLUF 1\n" + "x" * 5000)
        self.write("lib.so", "a library")
        code, out, err = self.sign("--file", "lib.so", "--version", "0.2.0")
        assert code == 0, out + err
        self.signed = self.package()

    def write(self, name, text):
        with open(os.path.join(self.orvald, name), "w") as f:
            f.write(text)

    def sign(self, *args, key=None, stdin=None):
        run = subprocess.run([SIGN_PACKAGE, self.orvald, "--key", key or os.environ["PACKAGE_KEY"], *args],
                             capture_output=True, text=True, input=stdin, timeout=60)
        return run.returncode, run.stdout, run.stderr

    def package(self):
        files = {}
        for name in ("package.manifest", "package.manifest.minisig"):
            with open(os.path.join(self.orvald, name), "rb") as f:
                files[name] = f.read()
        return files

    def check(self):
        """The program's own check of the package as it lies, with the key the build trusts."""
        public = os.path.join(self.root, "trusted.pub")
        with open(public, "w") as f:
            f.write(subprocess.run([BRENLOW_CLI, "--trusted-key"], capture_output=True, text=True,
                                   check=True).stdout)
        return subprocess.run([BRENLOW_CLI, "--check-package", self.orvald, "--public-key", public],
                              capture_output=True, text=True)

    def by_hand(self, command):
        return subprocess.run(["bash", "-c", command], cwd=self.orvald, capture_output=True, text=True, timeout=30)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def password_key(root):
    secret, public = os.path.join(root, "pw.key"), os.path.join(root, "pw.pub")
    subprocess.run(["minisign", "-G", "-s", secret, "-p", public], input="right\nright\n", text=True, check=True,
                   capture_output=True)
    return secret


@unittest.skipUnless(BRENLOW_CLI and SIGN_PACKAGE, "BrenlowCli's and the script's places are not given")
class SignPackage(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.close)

    def test_a_good_package_is_signed_checked_and_summed_up(self):
        code, out, err = self.folder.sign("--file", "lib.so", "--version", "0.3.1")
        self.assertEqual(code, 0, out + err)
        key_id = subprocess.run([BRENLOW_CLI, "--trusted-key"], capture_output=True, text=True).stdout.split()[5]
        for line in ("version=0.3.1", "key-id=" + key_id, "trusted-comment=upgrade-fw-info-tools package 0.3.1"):
            self.assertIn(line + "\n", out)
        self.assertEqual([line.split()[0] for line in out.splitlines() if line.startswith("file=")],
                         ["file=Quillmont.exe", "file=Pellwick.fluf", "file=lib.so"])
        self.assertEqual(self.folder.check().returncode, 0)
        self.assertEqual([name for name in os.listdir(self.folder.orvald) if name.startswith(".")], [])

    def test_each_bad_invocation_leaves_the_signed_package_as_it_was(self):
        root, orvald = self.folder.root, self.folder.orvald
        with open(os.path.join(self.folder.dir, "outside"), "w") as f:
            f.write("outside the package")
        self.folder.write("lib.so ", "a look-alike name")
        os.symlink("lib.so", os.path.join(orvald, "link.so"))
        os.mkfifo(os.path.join(orvald, "pipe.so"))
        secret = password_key(root)
        usage = "usage: sign-package ORVALD_FOLDER"
        cases = [
            # (arguments, secret key, password typed, exit status, what standard error says)
            (["--file", "Quillmont.exe"], None, None, 1, "Quillmont.exe: listed twice"),
            (["--file", "QUILLMONT.EXE"], None, None, 1, "no QUILLMONT.EXE"),
            (["--file", "../outside"], None, None, 1, "malformed manifest (line 5)"),
            (["--file", "lib.so "], None, None, 1, "malformed manifest (line 5)"),
            (["--file", "link.so"], None, None, 1, "link.so is a link"),
            (["--file", "pipe.so"], None, None, 1, "pipe.so is not a regular file"),
            (["--file", "missing.dll"], None, None, 1, "has no missing.dll"),
            (["--version", ""], None, None, 1, "malformed manifest (line 2)"),
            (["--version", "1.0-beta"], None, None, 1, "malformed manifest (line 2)"),
            (["--version", "1.2.3.4.5"], None, None, 1, "malformed manifest (line 2)"),
            ([], secret, "wrong\n", 1, "keeps its earlier manifest and signature"),
            (["--key"], None, None, 2, usage),
            (["--file"], None, None, 2, usage),
            (["--sign-anyway"], None, None, 2, usage),
        ]
        for args, key, typed, status, said in cases:
            with self.subTest(args=args, key=key):
                code, out, err = self.folder.sign(*args, key=key, stdin=typed)
                self.assertEqual(code, status, out + err)
                self.assertIn(said, err)
                self.assertEqual(self.folder.package(), self.folder.signed)
                self.assertEqual(self.folder.check().returncode, 0)
                self.assertEqual([name for name in os.listdir(orvald) if name.startswith(".")], [])
        # The same key with its password signs.
        code, out, err = self.folder.sign(key=secret, stdin="right\n")
        self.assertEqual(code, 0, out + err)

    def test_the_readme_commands_pass_a_good_package_and_fail_a_changed_one(self):
        commands = readme_commands()
        self.assertEqual(len(commands), 2)
        signature, digests = commands
        for command in commands:
            run = self.folder.by_hand(command)
            self.assertEqual(run.returncode, 0, command + "\n" + run.stdout + run.stderr)
        with open(os.path.join(self.folder.orvald, "Pellwick.fluf"), "a") as f:
            f.write("changed")
        # The signature alone still holds: the digests find the change.
        self.assertEqual(self.folder.by_hand(signature).returncode, 0)
        run = self.folder.by_hand(digests)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("Pellwick.fluf: FAILED", run.stdout)
        path = os.path.join(self.folder.orvald, "package.manifest")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("version 0.2.0", "version 0.2.1"))
        self.assertNotEqual(self.folder.by_hand(signature).returncode, 0)

    def test_a_legacy_signature_is_refused_by_the_program_and_by_hand(self):
        path = os.path.join(self.folder.orvald, "package.manifest")
        os.remove(path + ".minisig")
        subprocess.run(["minisign", "-S", "-l", "-s", os.environ["PACKAGE_KEY"], "-m", path], check=True,
                       capture_output=True)
        run = self.folder.check()
        self.assertEqual(run.returncode, 70)
        self.assertIn("(package.manifest.minisig: legacy signature)", run.stderr)
        self.assertNotEqual(self.folder.by_hand(readme_commands()[0]).returncode, 0)

    def test_the_trusted_key_is_printed_in_minisign_form(self):
        out = subprocess.run([BRENLOW_CLI, "--trusted-key"], capture_output=True, text=True, check=True).stdout
        comment, key = out.splitlines()
        self.assertRegex(comment, r"^untrusted comment: minisign public key [0-9A-F]{16}$")
        with open(os.path.join(os.path.dirname(os.environ["PACKAGE_KEY"]), "package.pub")) as f:
            self.assertEqual(out, f.read())


if __name__ == "__main__":
    unittest.main()
