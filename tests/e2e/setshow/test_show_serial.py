#!/usr/bin/env python3
"""SHOW SERIAL lists the host's serial ports as sysfs shows them (ttys with
a driver, less the 8250 placeholders of type 0), sorted, as ser0, ser1, ...;
with none it prints the three advice lines. It takes no argument."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402


def host_ports():
    ports = []
    base = "/sys/class/tty"
    for tty in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        path = os.path.join(base, tty)
        if not os.path.exists(os.path.join(path, "device", "driver")):
            continue
        try:
            with open(os.path.join(path, "type")) as f:
                if f.readline().strip() == "0":
                    continue
        except OSError:
            pass
        product = ""
        device = os.path.join(path, "device")
        for _ in range(4):
            try:
                with open(os.path.join(device, "product")) as f:
                    product = f.readline().rstrip("\n")
                    break
            except OSError:
                device = os.path.join(device, "..")
        ports.append(("/dev/" + tty, product))
    return sorted(ports)


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-serial-") as tmp:
        proc = subprocess.run([zar820, "-Q"], input=b"show serial\nshow serial now\nsh ser\nexit\n",
                              capture_output=True, timeout=60, cwd=tmp, env=home_env(tmp))
    out = proc.stdout.decode()
    ports = host_ports()
    if ports:
        width = max(len(name) for name, _ in ports)
        listing = "".join(f" ser{i}\t{name:<{width}}" + (f" ({desc})" if desc else "") + "\n"
                          for i, (name, desc) in enumerate(ports))
    else:
        listing = ("  no serial devices are available.\n"
                   "You may need to run with privilege or set device permissions\n"
                   "to access local serial ports\n")
    expected = ("sim> Serial devices:\n" + listing + "sim> Too many arguments\n"
                "sim> Serial devices:\n" + listing + "sim> Goodbye\n")
    check("show serial", out == expected, f"\n--- got\n{out}--- expected\n{expected}")

    # A host without serial ports: an empty /sys/class/tty in a private
    # mount namespace (skipped where namespaces are refused).
    with tempfile.TemporaryDirectory(prefix="zar-serial-") as tmp:
        shell = f'mount -t tmpfs none /sys/class/tty && exec "{zar820}" -Q'
        proc = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", shell],
                              input=b"show serial\nexit\n", capture_output=True, timeout=60, cwd=tmp,
                              env=home_env(tmp))
    if proc.returncode == 0:
        out = proc.stdout.decode()
        expected = ("sim> Serial devices:\n  no serial devices are available.\n"
                    "You may need to run with privilege or set device permissions\n"
                    "to access local serial ports\nsim> Goodbye\n")
        check("no ports", out == expected, f"\n--- got\n{out}--- expected\n{expected}")
    else:
        print("no mount namespace: the host without ports is not tried")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
