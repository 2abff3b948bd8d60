"""What another local user can do to a program folder they may write, from a child process dropped
to the user nobody: replace the package's files while a run uses them."""
import os
import pwd
import time


def swap_on_each_call(folder, calls_to_wait_for, planted, timeout=60):
    """Starts a child, dropped to nobody, that replaces files of `folder` each time the fake tool
    logs a call there (calls.log): for each name and bytes in `planted`, a new file renamed over the
    old one. It ends once it has seen `calls_to_wait_for` calls (exit status 0) or after `timeout`
    seconds (exit status 2). Returns its process id."""
    nobody = pwd.getpwnam("nobody")
    child = os.fork()
    if child:
        return child
    code = 1
    try:
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
        seen = 0
        deadline = time.monotonic() + timeout
        while seen < calls_to_wait_for and time.monotonic() < deadline:
            try:
                with open(os.path.join(folder, "calls.log"), "rb") as f:
                    count = len(f.read().splitlines())
            except FileNotFoundError:
                count = 0
            if count > seen:
                seen = count
                for name, data in planted.items():
                    new = os.path.join(folder, name + ".new")
                    with open(new, "wb") as f:
                        f.write(data)
                    os.chmod(new, 0o755)
                    os.rename(new, os.path.join(folder, name))
            time.sleep(0.005)
        code = 0 if seen >= calls_to_wait_for else 2
    finally:
        os._exit(code)
