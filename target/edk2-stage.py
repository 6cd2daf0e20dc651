#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The EDK2 integration stage: builds OVMF IA32 from Debian's edk2 source
package with the module taken through its shipped binary-module INF, exactly
as the integrator's guide tells an integrator (the lines of target/edk2-integration.txt),
and checks the result in the built firmware under qemu-system-i386.

Steps, each logged to a file of its own in WORK/logs:
  source     Debian's edk2 source package, fetched with a private apt
             configuration inside WORK (the machine's apt sources are never
             touched) and unpacked with dpkg-source, Debian's patches applied
  basetools  make -C BaseTools ARCH=IA32, as debian/rules does
  package    the module's package (build/host/target/peim) and the helper
             PEIMs, each with a binary INF of its own, in the workspace
  build-*    OVMF IA32, DEBUG, GCC5, Debian's flags for its SMM image, once
             per variant: the module after PlatformPei, before PlatformPei,
             and between the helper PEIMs of a flash-update platform
  checks     UEFIExtract of PEIFV; boots under QEMU; flash-update boots
             compared with `capsuleprep boot --json` as the target stage
             compares them

The source tree, BaseTools and each variant's firmware are made once per
WORK directory and reused while their inputs stay the same.

Usage: edk2-stage.py [--ia32 build/ia32] [--host build/host] [--work build/edk2] [--jobs N]
       edk2-stage.py --check-document docs/integrators-guide.md
Exit status 0 when every check passes; 1 otherwise, with one line naming the
step and the log file that holds the rest.
"""

import argparse
import hashlib
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LINES_FILE = os.path.join(HERE, "edk2-integration.txt")
MODULE_GUID = "3EFC5530-568D-4CBC-8055-01DC46C3C98B"
MODULE_FILES = ("CapsulePrep.inf", "CapsulePrep.efi", "CapsulePrep.depex")
MODULE_DIRECTORY = "CapsulePrepPkg/CapsulePrep"
HELPER_DIRECTORY = "CapsulePrepTargetPkg"
MODULE_DEPEX = bytes.fromhex("0248d708748cfce64e9288c4bec092a41008")
PLATFORM_PEI_LINE = re.compile(r"^INF\s+OvmfPkg/PlatformPei/PlatformPei\.inf\s*$", re.M)
PLATFORM_PEI_GUID = "222C386D-5ABC-4FB4-B124-FBB82488ACF4"
MASTER_BOOT_MODE_PPI = "7408D748-FC8C-4EE6-9288-C4BEC092A410"
SIGNAL_PPI = "2A6E902B-F1F3-4275-BC7B-40FD4B5481E7"  # installed by the module's post-memory pass
PEI_VOLUME = (0x820000, 0x900000)
FFS_DATA_ALIGNMENTS = (1, 16, 128, 512, 1024, 4096, 32768, 65536)  # by FFS_ATTRIB_DATA_ALIGNMENT
FLASH_BASE = 0xFF000000
# Debian's flags for OVMF32_CODE_4M.secboot.fd (debian/rules), built DEBUG.
OVMF_FLAGS = ["-DNETWORK_HTTP_BOOT_ENABLE=TRUE", "-DNETWORK_IP6_ENABLE=TRUE", "-DNETWORK_TLS_ENABLE",
              "-DSECURE_BOOT_ENABLE=TRUE", "-DTPM2_ENABLE=TRUE", "-DFD_SIZE_4MB", "-DSMM_REQUIRE=TRUE"]
OVMF_BUILD = "Build/OvmfIa32/DEBUG_GCC5"
QEMU_TIMEOUT = 60
BOOT_PAST_PEI = "[Bds] Entry"
# The flash-update boots in the built firmware: (name, capsule); each is
# compared with the host machine's end state for the same capsule.
FLASH_UPDATE_BOOTS = ("seed1", "seed4", "layout")


class StageError(Exception):
    def __init__(self, step, message, log=None):
        super().__init__(f"{step}: {message}" + (f" (log: {log})" if log else ""))


def read_lines_file(path=LINES_FILE):
    """The integrator's lines: {block name: text}."""
    blocks, name = {}, None
    for line in open(path).read().splitlines():
        if line.startswith("== "):
            name = line[3:].strip()
            blocks[name] = []
        elif name is not None:
            blocks[name].append(line)
    return {key: "\n".join(lines).strip("\n") + "\n" for key, lines in blocks.items()}


def check_document(document):
    """Every block of the lines file appears in the document (the
    integrator's guide) as a fenced block of its own, line for line."""
    fenced = re.findall(r"^```[^\n]*\n(.*?)^```$", open(document).read(), re.M | re.S)
    missing = [name for name, block in read_lines_file().items() if block not in fenced]
    for name in missing:
        print(f"{document}: no code block holds the '{name}' lines of {LINES_FILE} as they stand", file=sys.stderr)
    return 0 if not missing else 1


def load_target_stage():
    """The target stage's runner, for its capsules, its QEMU run of the
    helper PEIMs' report and its comparison with the host machine."""
    found = importlib.util.spec_from_file_location("ovmf_stage", os.path.join(HERE, "ovmf-stage.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def clean_environment():
    """The environment of EDK2's tools: none of its own variables from
    outside (as debian/rules clears them), and no make job server of ours."""
    env = dict(os.environ)
    for name in ("WORKSPACE", "EDK_TOOLS_PATH", "CONF_PATH", "PACKAGES_PATH", "EDK_SOURCE", "EFI_SOURCE",
                 "ECP_SOURCE", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
        env.pop(name, None)
    env["PYTHON3_ENABLE"] = "TRUE"
    env["LC_ALL"] = "C"
    return env


def digest(*parts):
    hasher = hashlib.sha256()
    for part in parts:
        hasher.update(part if isinstance(part, bytes) else part.encode())
        hasher.update(b"\0")
    return hasher.hexdigest()


class Stage:
    def __init__(self, args):
        self.ia32 = os.path.abspath(args.ia32)
        self.host = os.path.abspath(args.host)
        self.work = os.path.abspath(args.work)
        self.jobs = args.jobs
        self.edk2 = os.path.join(self.work, "edk2")
        self.logs = os.path.join(self.work, "logs")
        self.firmware = os.path.join(self.work, "firmware")
        self.package = os.path.join(self.host, "target", "peim")
        self.peim_ffs = os.path.join(self.host, "target", "peim-ffs")
        self.lines = read_lines_file()
        self.env = clean_environment()
        self.times = {}

    def log(self, step):
        return os.path.join(self.logs, step + ".log")

    def run(self, step, command, cwd=None, append=False):
        """Runs a command of a step, its output into the step's log."""
        with open(self.log(step), "a" if append else "w") as log:
            log.write("+ " + " ".join(command) + "\n")
            log.flush()
            result = subprocess.run(command, cwd=cwd, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise StageError(step, f"{os.path.basename(command[0])} exited with status {result.returncode}",
                             self.log(step))

    def timed(self, step, function, *args):
        begin = time.monotonic()
        result = function(*args)
        self.times[step] = self.times.get(step, 0) + time.monotonic() - begin
        return result

    def check_prerequisites(self):
        needed = [os.path.join(self.package, name) for name in MODULE_FILES]
        needed += [self.peim_ffs, os.path.join(self.host, "target", "flash-capsule")]
        needed += [os.path.join(self.host, "tools", "capsuleprep")]
        needed += [os.path.join(self.ia32, "target", "peims", name + ".efi") for name in self.target.HELPERS]
        missing = [path for path in needed if not os.path.exists(path)]
        for program in ("apt-get", "dpkg-source", "make", "gcc", "nasm", "iasl", "qemu-system-i386", "UEFIExtract"):
            if shutil.which(program) is None:
                missing.append(program + " (on PATH)")
        if missing:
            raise StageError("prerequisites", "missing: " + ", ".join(missing) +
                             " (make test installs the packages and builds ia32 and host first)")

    # --- source -----------------------------------------------------------

    def deb_src_line(self):
        """A deb-src entry for the machine's own Debian archive and release."""
        release = dict(line.rstrip("\n").split("=", 1) for line in open("/etc/os-release") if "=" in line)
        codename = release.get("VERSION_CODENAME", "").strip('"')
        if not codename:
            raise StageError("source", "no VERSION_CODENAME in /etc/os-release")
        archive = "http://deb.debian.org/debian"
        for text in self.machine_sources():
            match = re.search(r"^URIs:\s*(\S+)", text, re.M) if "Types:" in text else None
            if match and re.search(rf"^Suites:.*\b{codename}\b", text, re.M) and "security" not in match.group(1):
                archive = match.group(1)
                break
            match = re.search(rf"^deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+{codename}\s", text, re.M)
            if match and "security" not in match.group(1):
                archive = match.group(1)
                break
        keyring = "/usr/share/keyrings/debian-archive-keyring.gpg"
        signed = f"[signed-by={keyring}] " if os.path.exists(keyring) else ""
        return f"deb-src {signed}{archive} {codename} main\n"

    @staticmethod
    def machine_sources():
        paths = ["/etc/apt/sources.list"]
        directory = "/etc/apt/sources.list.d"
        if os.path.isdir(directory):
            paths += [os.path.join(directory, name) for name in sorted(os.listdir(directory))
                      if name.endswith((".list", ".sources"))]
        for path in paths:
            try:
                text = open(path).read()
            except OSError:
                continue
            yield from (text.split("\n\n") if path.endswith(".sources") else [text])

    def fetch_source(self):
        stamp = os.path.join(self.edk2, ".capsuleprep-unpacked")
        if os.path.exists(stamp):
            return open(stamp).read().strip()
        apt = os.path.join(self.work, "apt")
        shutil.rmtree(apt, ignore_errors=True)
        for directory in ("lists/partial", "cache/archives/partial", "source"):
            os.makedirs(os.path.join(apt, directory))
        sources = os.path.join(apt, "sources.list")
        open(sources, "w").write(self.deb_src_line())
        options = ["-o", f"Dir::Etc::SourceList={sources}", "-o", "Dir::Etc::SourceParts=/dev/null",
                   "-o", f"Dir::State::Lists={apt}/lists", "-o", f"Dir::Cache={apt}/cache",
                   "-o", "APT::Sandbox::User=root", "-q"]
        self.run("source", ["apt-get", *options, "update"])
        # The source of the installed ovmf-ia32 binary when the archive still
        # has it, else the archive's edk2.
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "ovmf-ia32"],
                                   capture_output=True, text=True).stdout.strip()
        download = os.path.join(apt, "source")
        try:
            self.run("source", ["apt-get", *options, "--download-only", "source", f"edk2={installed}" if installed
                                else "edk2"], cwd=download, append=True)
        except StageError:
            self.run("source", ["apt-get", *options, "--download-only", "source", "edk2"], cwd=download, append=True)
        descriptions = [name for name in os.listdir(download) if name.endswith(".dsc")]
        if len(descriptions) != 1:
            raise StageError("source", f"no single edk2 source description in {download}", self.log("source"))
        unpacked = self.edk2 + ".unpacking"
        shutil.rmtree(unpacked, ignore_errors=True)
        shutil.rmtree(self.edk2, ignore_errors=True)
        self.run("source", ["dpkg-source", "--no-copy", "-x", os.path.join(download, descriptions[0]), unpacked],
                 append=True)
        os.rename(unpacked, self.edk2)
        for name in os.listdir(download):  # the tarballs are not needed again
            os.remove(os.path.join(download, name))
        version = descriptions[0][len("edk2_"):-len(".dsc")]
        open(stamp, "w").write(version + "\n")
        return version

    def build_basetools(self):
        stamp = os.path.join(self.edk2, "BaseTools", ".capsuleprep-built")
        if os.path.exists(stamp):
            return
        self.run("basetools", ["bash", "-c", f"set -e; . ./edksetup.sh; make -C BaseTools ARCH=IA32 -j{self.jobs}"],
                 cwd=self.edk2)
        open(stamp, "w").write("built\n")

    # --- the platform -----------------------------------------------------

    def install_packages(self):
        """The module's package as it ships, and a binary INF beside each
        helper PEIM (written by the same INF writer, TRUE dependency); what
        the firmware then takes, for the rebuild test."""
        module = os.path.join(self.edk2, MODULE_DIRECTORY)
        shutil.rmtree(os.path.dirname(module), ignore_errors=True)
        shutil.rmtree(os.path.join(self.edk2, HELPER_DIRECTORY), ignore_errors=True)
        os.makedirs(module)
        for name in MODULE_FILES:
            shutil.copy(os.path.join(self.package, name), module)
        if open(os.path.join(module, "CapsulePrep.depex"), "rb").read() != MODULE_DEPEX:
            raise StageError("package", "CapsulePrep.depex is not PUSH gEfiPeiMasterBootModePpiGuid, END")
        inf = open(os.path.join(module, "CapsulePrep.inf")).read()
        version = re.search(r"^\s*VERSION_STRING\s*=\s*(\S+)", inf, re.M)
        helper_lines = []
        for name, guid in self.target.HELPERS.items():
            folder = os.path.join(self.edk2, HELPER_DIRECTORY, name)
            os.makedirs(folder)
            image = os.path.join(folder, name + ".efi")
            shutil.copy(os.path.join(self.ia32, "target", "peims", name + ".efi"), image)
            self.run("package", [self.peim_ffs, "--image", image, "--guid", guid, "--name", name, "--depex", "true",
                                 "--version-string", version.group(1) if version else "1.0",
                                 "-o", os.path.join(self.work, name + ".ffs"),
                                 "--inf", os.path.join(folder, name + ".inf")], append=bool(helper_lines))
            helper_lines.append(f"INF  {HELPER_DIRECTORY}/{name}/{name}.inf")
        self.helper_lines = dict(zip(self.target.HELPERS, helper_lines))
        files = sorted(os.path.join(root, name) for top in (module, os.path.join(self.edk2, HELPER_DIRECTORY))
                       for root, _, names in os.walk(top) for name in names)
        self.package_digest = digest(*(open(path, "rb").read() for path in files))

    def pristine(self, name):
        """OvmfPkg's DSC or FDF as the source package has it (kept aside the
        first time, since every variant edits the file in place)."""
        path = os.path.join(self.edk2, "OvmfPkg", name)
        kept = os.path.join(self.work, "pristine", name)
        if not os.path.exists(kept):
            os.makedirs(os.path.dirname(kept), exist_ok=True)
            shutil.copy(path, kept)
        return open(kept).read()

    def dsc(self):
        helpers = "".join(f"  {line.split()[1]}\n" for line in self.helper_lines.values())
        return self.pristine("OvmfPkgIa32.dsc").rstrip("\n") + "\n\n" + self.lines["dsc"] + helpers

    def fdf(self, variant):
        """The FDF of a variant: the module's line (and the helpers') in
        PEIFV, and the rule for binary PEIMs at the end."""
        text = self.pristine("OvmfPkgIa32.fdf")
        module = self.lines["fdf"]
        if variant == "before":
            match = PLATFORM_PEI_LINE.search(text)
            if not match:
                raise StageError("build-before", "OvmfPkgIa32.fdf has no PlatformPei line")
            text = text[:match.start()] + module + text[match.start():]
        else:
            if variant == "flash-update":
                h = self.helper_lines
                module = (h["FlashUpdatePlatform"] + "\n" + module + h["FlashUpdateTriggers"] + "\n" +
                          h["EndStateReport"] + "\n")
            text = self.insert_at_end_of_section(text, "[FV.PEIFV]", module)
        return text.rstrip("\n") + "\n\n" + self.lines["fdf-rule"]

    @staticmethod
    def insert_at_end_of_section(text, header, lines):
        begin = text.find("\n" + header)
        if begin < 0:
            raise StageError("build", f"OvmfPkgIa32.fdf has no {header} section")
        following = re.compile(r"^\[", re.M).search(text, begin + len(header) + 1)
        end = following.start() if following else len(text)
        return text[:end] + lines + "\n" + text[end:]

    def build_variant(self, variant):
        """The firmware of one variant, built unless the same DSC, FDF and
        packages built it last time."""
        step = "build-" + variant
        dsc, fdf = self.dsc(), self.fdf(variant)
        key = digest(self.version, dsc, fdf, self.package_digest, " ".join(OVMF_FLAGS))
        output = os.path.join(self.firmware, variant)
        stamp = os.path.join(output, "inputs.sha256")
        if os.path.exists(stamp) and open(stamp).read().strip() == key:
            return False
        shutil.rmtree(output, ignore_errors=True)
        open(os.path.join(self.edk2, "OvmfPkg", "OvmfPkgIa32.dsc"), "w").write(dsc)
        open(os.path.join(self.edk2, "OvmfPkg", "OvmfPkgIa32.fdf"), "w").write(fdf)
        self.run(step, ["bash", "-c", "set -e; . ./edksetup.sh; build -a IA32 -t GCC5 -b DEBUG "
                        f"-p OvmfPkg/OvmfPkgIa32.dsc -n {self.jobs} " + " ".join(OVMF_FLAGS)], cwd=self.edk2)
        os.makedirs(output)
        fv = os.path.join(self.edk2, OVMF_BUILD, "FV")
        for name in ("OVMF_CODE.fd", "OVMF_VARS.fd", "PEIFV.Fv"):
            shutil.copy(os.path.join(fv, name), output)
        open(stamp, "w").write(key + "\n")
        return True

    def firmware_file(self, variant, name):
        return os.path.join(self.firmware, variant, name)

    # --- checks -----------------------------------------------------------

    def extract_peifv(self, variant):
        """UEFIExtract's report and dump of a variant's PEIFV."""
        directory = os.path.join(self.work, "uefiextract-" + variant)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        shutil.copy(self.firmware_file(variant, "PEIFV.Fv"), directory)
        step = "uefiextract-" + variant
        with open(self.log(step), "w") as log:
            subprocess.run(["UEFIExtract", "PEIFV.Fv", "all"], cwd=directory, stdout=log, stderr=subprocess.STDOUT)
        messages = [line for line in open(self.log(step)).read().splitlines()
                    if line.strip() and "not a single Volume Top File is found" not in line]
        if messages:
            raise StageError(step, "UEFIExtract complains about PEIFV: " + messages[0], self.log(step))
        report = os.path.join(directory, "PEIFV.Fv.report.txt")
        if not os.path.exists(report):
            raise StageError(step, "UEFIExtract wrote no report", self.log(step))
        return directory, parse_uefiextract_report(open(report).read())

    def peifv_error(self, variant, message):
        """A check of a variant's PEIFV failed: the report UEFIExtract wrote
        of it holds the rest."""
        report = os.path.join(self.work, "uefiextract-" + variant, "PEIFV.Fv.report.txt")
        return StageError("check-peifv" if variant == "after" else "check-" + variant, message, report)

    def check_peifv(self):
        """The module's FFS file in PEIFV: its dependency section holds the
        shipped expression, its PE32 lies at an alignment of at least 32, and
        it is the module named CapsulePrep."""
        directory, entries = self.extract_peifv("after")
        files = [e for e in entries if e["kind"] == "File" and MODULE_GUID in e["name"]]
        if len(files) != 1 or not files[0]["name"].endswith("| CapsulePrep"):
            raise self.peifv_error("after", f"PEIFV holds {len(files)} files {MODULE_GUID} named CapsulePrep")
        sections = sections_of(entries, files[0])
        pe32 = [s for s in sections if s["subtype"] == "PE32 image"]
        if "PEI dependency" not in [s["subtype"] for s in sections] or len(pe32) != 1:
            raise self.peifv_error("after", "the module's file lacks a PEI dependency or PE32 section: "
                             + ", ".join(s["subtype"] for s in sections))
        # The PE32 at a 32-byte boundary, and asked for by the file (its data
        # alignment), so that the placement is not a lucky one.
        image_offset = pe32[0]["base"] + 4
        if image_offset % 32:
            raise self.peifv_error("after", f"the PE32 image lies at {image_offset:#x} in PEIFV, not 32-byte aligned")
        info = [os.path.join(root, "info.txt") for root, _, names in os.walk(directory)
                if re.search(r"/\d+ CapsulePrep$", root) and "info.txt" in names]
        attributes = re.search(r"^Attributes: ([0-9A-F]+)h", open(info[0]).read(), re.M) if len(info) == 1 else None
        alignment = FFS_DATA_ALIGNMENTS[(int(attributes.group(1), 16) >> 3) & 7] if attributes else 0
        if alignment < 32:
            raise self.peifv_error("after", f"the module's file asks for {alignment}-byte data alignment, "
                             "not at least 32 (the rule's PE32 Align=Auto)")
        # The dump names a file's folder after its user-interface name.
        depex = [os.path.join(root, "body.bin") for root, _, names in os.walk(directory)
                 if re.search(r"/\d+ CapsulePrep/\d+ PEI dependency section$", root) and "body.bin" in names]
        if len(depex) != 1 or open(depex[0], "rb").read() != MODULE_DEPEX:
            raise self.peifv_error("after", "the module's dependency section is not PUSH gEfiPeiMasterBootModePpiGuid, END")
        same = self.same_as_own_ffs(entries, files[0], pe32[0], os.path.dirname(info[0]))
        return (f"PEIFV holds CapsulePrep with its dependency, data alignment {alignment}, "
                f"PE32 at offset {image_offset:#x}; {same}")

    def same_as_own_ffs(self, entries, file, pe32, folder):
        """The file the EDK2 build made is the project's own CapsulePrep.ffs
        (which the target stage and a volume tool take) byte for byte, but
        for the PE32 image, which the volume build rebased to its place."""
        built = open(os.path.join(folder, "header.bin"), "rb").read() + open(os.path.join(folder, "body.bin"), "rb").read()
        own = open(os.path.join(self.package, "CapsulePrep.ffs"), "rb").read()
        image = (pe32["base"] + 4 - file["base"], pe32["base"] + pe32["size"] - file["base"])
        if len(built) != len(own) or built[:image[0]] != own[:image[0]] or built[image[1]:] != own[image[1]:]:
            raise self.peifv_error("after", "the module's file in PEIFV differs from CapsulePrep.ffs "
                             "outside its PE32 image")
        changed = rebase_only(own[image[0]:image[1]], built[image[0]:image[1]])
        if changed is None:
            raise self.peifv_error("after", "the module's PE32 image in PEIFV differs from CapsulePrep.efi "
                             "beyond its rebase (ImageBase and the words its base relocations name)")
        return f"the file is CapsulePrep.ffs but for the PE32's rebase ({changed} relocated words)"

    def check_order_before(self):
        """In the variant built with the line before PlatformPei, the
        module's file does come first in PEIFV."""
        _, entries = self.extract_peifv("before")
        order = [e["name"] for e in entries if e["kind"] == "File"]
        module = next((i for i, n in enumerate(order) if MODULE_GUID in n), None)
        platform = next((i for i, n in enumerate(order) if PLATFORM_PEI_GUID in n), None)
        if module is None or platform is None or module > platform:
            raise self.peifv_error("before", "the module's file does not precede PlatformPei in PEIFV")

    def boot(self, variant):
        """A normal boot of a variant, until the boot is past PEI (BDS has
        begun) or the timeout; the debug console's text."""
        step = "boot-" + variant
        variables = os.path.join(self.work, variant + ".vars.fd")
        shutil.copy(self.firmware_file(variant, "OVMF_VARS.fd"), variables)
        console = self.log(step)
        if os.path.exists(console):
            os.remove(console)
        command = ["qemu-system-i386", "-machine", "q35,smm=on", "-accel", "tcg", "-m", "1024", "-display", "none",
                   "-no-reboot", "-net", "none", "-serial", "file:" + os.path.join(self.work, variant + ".serial.log"),
                   "-global", "driver=cfi.pflash01,property=secure,value=on",
                   "-drive", f"if=pflash,format=raw,unit=0,file={self.firmware_file(variant, 'OVMF_CODE.fd')},readonly=on",
                   "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
                   "-debugcon", "file:" + console, "-global", "isa-debugcon.iobase=0x402"]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + QEMU_TIMEOUT
        text = ""
        try:
            while BOOT_PAST_PEI not in text:
                if qemu.poll() is not None:
                    raise StageError(step, f"QEMU ended with status {qemu.returncode} before BDS "
                                     f"({qemu.stderr.read().strip()})", console)
                if time.monotonic() > deadline:
                    raise StageError(step, f"no BDS within {QEMU_TIMEOUT} s (QEMU stopped)", console)
                time.sleep(0.2)
                text = open(console, errors="replace").read() if os.path.exists(console) else ""
        finally:
            if qemu.poll() is None:
                qemu.kill()
            qemu.wait()
        return text

    def check_boot(self, variant):
        """The module in a normal boot: loaded once, from memory, after
        PlatformPei installed the Master Boot Mode PPI; its signal PPI
        installed, which only its second call does; the boot past PEI."""
        step = "boot-" + variant
        text = self.timed(step, self.boot, variant)
        problems = module_boot_problems(text)
        if problems:
            raise StageError(step, "; ".join(problems), self.log(step))
        return text

    def flash_update_boots(self):
        """Flash-update boots in the built firmware, each compared with the
        host machine's end state for the same capsule."""
        ovmf = self.target
        work = os.path.join(self.work, "flash-update")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        shutil.copy(self.firmware_file("flash-update", "OVMF_CODE.fd"), os.path.join(work, "flash-update.fd"))
        # The runner copies its VARS template per boot: this firmware's own.
        ovmf.OVMF_VARS = self.firmware_file("flash-update", "OVMF_VARS.fd")
        runner = ovmf.Stage(argparse.Namespace(ia32=self.ia32, host=self.host, work=work, jobs=2))
        try:
            capsules = runner.make_capsules()
        except ovmf.StageError as error:
            raise StageError("flash-update", f"the capsules: {error}")
        full = ovmf.CMOS_MARKER | ovmf.CAPSULE_HOB | ovmf.IMAGE_ADDRESS_HOB
        results = []
        for name in FLASH_UPDATE_BOOTS:
            host = runner.host_boot(capsules[name])
            if host.get("refused"):
                raise StageError("flash-update", f"{name}: the host machine refuses the capsule: {host['refused']}")
            try:
                target, wall = runner.qemu(name, "flash-update.fd", capsules[name],
                                           ovmf.scenario_block(full, capsules[name]))
            except ovmf.StageError as error:
                raise StageError("flash-update", str(error))
            problems = ovmf.compare(name, target, ovmf.expected_from_host(host))
            if problems:
                raise StageError("flash-update", "; ".join(problems), os.path.join(work, name + ".debug.log"))
            results.append(f"{name} ({wall:.1f} s)")
        return results


def parse_uefiextract_report(text):
    """UEFIExtract's report as entries: kind, subtype, base, size, name, in
    the report's order (a section follows its file)."""
    entries = []
    for line in text.splitlines()[1:]:
        columns = [column.strip() for column in line.split("|")]
        if len(columns) < 6:
            continue
        try:
            base, size = int(columns[2], 16), int(columns[3], 16)
        except ValueError:
            continue
        entries.append({"kind": columns[0], "subtype": columns[1], "base": base, "size": size,
                        "name": " | ".join(columns[5:]).lstrip("- ")})
    return entries


def sections_of(entries, file):
    """The sections that follow a file in the report and lie inside it."""
    start = entries.index(file) + 1
    out = []
    for entry in entries[start:]:
        if entry["kind"] != "Section" or entry["base"] >= file["base"] + file["size"]:
            break
        out.append(entry)
    return out


def rebase_only(original, rebased):
    """The number of relocated words if rebased is original moved by one
    delta (ImageBase and every HIGHLOW site of its base relocations, a flat
    image whose file offsets are its addresses) with each section's file
    padding zeroed; None if anything else differs."""
    if len(original) != len(rebased) or len(original) < 0x40:
        return None
    header = struct.unpack_from("<I", original, 0x3C)[0]
    optional = header + 24
    if original[header:header + 4] != b"PE\0\0" or struct.unpack_from("<H", original, optional)[0] != 0x10B:
        return None
    delta = (struct.unpack_from("<I", rebased, optional + 28)[0] - struct.unpack_from("<I", original, optional + 28)[0])
    patched = bytearray(original)
    struct.pack_into("<I", patched, optional + 28, struct.unpack_from("<I", rebased, optional + 28)[0])
    directory, size = struct.unpack_from("<II", original, optional + 96 + 5 * 8)
    at, words = directory, 0
    while at + 8 <= min(directory + size, len(original)):
        page, block = struct.unpack_from("<II", original, at)
        if block < 8:
            return None
        for (entry,) in struct.iter_unpack("<H", original[at + 8:at + block]):
            if entry >> 12 == 3:  # IMAGE_REL_BASED_HIGHLOW
                site = page + (entry & 0xFFF)
                struct.pack_into("<I", patched, site, (struct.unpack_from("<I", original, site)[0] + delta) & 0xFFFFFFFF)
                words += 1
        at += block
    # A volume build rebases a copy loaded section by section: the file's
    # padding past each section's VirtualSize comes out zeroed.
    sections = optional + struct.unpack_from("<H", original, header + 20)[0]
    for index in range(struct.unpack_from("<H", original, header + 6)[0]):
        virtual, _, raw, pointer = struct.unpack_from("<IIII", original, sections + 40 * index + 8)
        if virtual < raw:
            patched[pointer + virtual:pointer + raw] = bytes(raw - virtual)
    return words if bytes(patched) == rebased else None


LOADING = re.compile(r"^Loading PEIM at 0x([0-9A-Fa-f]+) EntryPoint=0x[0-9A-Fa-f]+ (\S+)\.efi", re.M)


def module_boot_problems(text):
    """What a normal boot's debug console shows against the module's
    placement: the problems, none when all is as it must be."""
    problems = []
    loads = [(m.start(), int(m.group(1), 16), m.group(2)) for m in LOADING.finditer(text)]
    module = [load for load in loads if load[2] == "CapsulePrep"]
    platform = [load for load in loads if load[2] == "PlatformPei"]
    master = text.find("Install PPI: " + MASTER_BOOT_MODE_PPI)
    if not module:
        return ["the core never loaded CapsulePrep"]
    if not platform or master < 0:
        return ["PlatformPei did not run or did not install the Master Boot Mode PPI"]
    early = [load for load in module if load[0] < max(platform[0][0], master)]
    if early:
        problems.append(f"CapsulePrep was dispatched (at {early[0][1]:#x}) before PlatformPei installed the "
                        "Master Boot Mode PPI: its dependency did not hold it")
    if len(module) != 1:
        problems.append(f"the core loaded CapsulePrep {len(module)} times, not once")
    at, address, _ = module[-1]
    if PEI_VOLUME[0] <= address < PEI_VOLUME[1] or address >= FLASH_BASE:
        problems.append(f"CapsulePrep ran from the firmware volume ({address:#x}), not from memory")
    signal = text.find("Install PPI: " + SIGNAL_PPI, at)
    if signal < 0:
        problems.append("no second call: the module's signal PPI was not installed")
    dxe = text.find("DXE IPL Entry", at)
    if dxe < 0 or text.find(BOOT_PAST_PEI, dxe) < 0:
        problems.append("the boot did not go on past PEI to BDS")
    if "doesn't meet with section alignment" in text:
        problems.append("the core refused an image for its alignment")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ia32", default="build/ia32")
    parser.add_argument("--host", default="build/host")
    parser.add_argument("--work", default="build/edk2")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--check-document", metavar="GUIDE")
    args = parser.parse_args()
    if args.check_document:
        return check_document(args.check_document)
    begin = time.monotonic()
    stage = Stage(args)
    try:
        stage.target = load_target_stage()
        stage.check_prerequisites()
        os.makedirs(stage.logs, exist_ok=True)
        stage.version = stage.timed("source", stage.fetch_source)
        print(f"edk2 stage: Debian's edk2 {stage.version} in {stage.edk2}")
        stage.timed("basetools", stage.build_basetools)
        stage.timed("package", stage.install_packages)
        for variant in ("after", "before", "flash-update"):
            built = stage.timed("build-" + variant, stage.build_variant, variant)
            print(f"edk2 stage: OVMF IA32 DEBUG with the module {variant_text(variant)}: "
                  f"{'built' if built else 'unchanged, reused'}")
        print("edk2 stage: " + stage.check_peifv())
        stage.check_boot("after")
        print("edk2 stage: after PlatformPei: loaded once from memory, both calls made (signal PPI), boot reached BDS")
        stage.check_order_before()
        stage.check_boot("before")
        print("edk2 stage: line before PlatformPei: the dependency held the module until the Master Boot Mode PPI; "
              "loaded from memory, boot reached BDS")
        boots = stage.timed("flash-update", stage.flash_update_boots)
        print("edk2 stage: flash-update boots agree with capsuleprep boot --json: " + ", ".join(boots))
    except StageError as error:
        print(f"edk2 stage: {error}", file=sys.stderr)
        return 1
    times = ", ".join(f"{step} {seconds:.0f} s" for step, seconds in stage.times.items() if seconds >= 0.5)
    print(f"edk2 stage: passed in {time.monotonic() - begin:.0f} s ({times})")
    return 0


def variant_text(variant):
    return {"after": "after PlatformPei", "before": "listed before PlatformPei",
            "flash-update": "between the flash-update helper PEIMs"}[variant]


if __name__ == "__main__":
    sys.exit(main())
