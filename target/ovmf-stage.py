#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The target stage: boots the module in the PEI core of the platform
firmware OVMF IA32 under qemu-system-i386 and compares each boot's end state
with the host machine's for the same capsule.

Most scenarios go through the tool: `capsuleprep boot --target ovmf --json`
boots the capsule on the host machine and in the real core (the firmware
image the host build made in target/ovmf) and lists the fields that
differ. The flash controller stands in at bus 0, device 13, function 2
(target/peims/FlashControllerStandIn.h), so images with a flash descriptor,
the FullFlashImage PPI and the BIOS region register run there too. The
stage's own QEMU runs cover what the tool does not set up: the relocation
trigger installed again, and the module's first call executed in place
before memory (a CODE image with the module before PlatformPei). A
firmware variant without the module shows that the tool reports a
difference; missing files are named in one line. One of the stage's own
runs (the first call in place, then the conversion from memory) boots
once more under QEMU's -icount shift=0,sleep=off, where the guest's TSC advances by
one per instruction: the summary reports the module's instructions per
boot from their marks, a figure that does not move with the host's load
(reported, never checked).

Usage: ovmf-stage.py [--ia32 build/ia32] [--host build/host] [--work DIR] [--jobs N] [--seeds "1 2 3"]
Exit status 0 when every scenario agrees, 1 otherwise (each disagreement on
a line of its own).
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

OVMF_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF32_VARS_4M.fd"
PLATFORM_PEI = "222C386D-5ABC-4FB4-B124-FBB82488ACF4"
MODULE_GUID = "3EFC5530-568D-4CBC-8055-01DC46C3C98B"
HELPERS = {
    "FlashUpdatePlatform": "0FE292D4-C96A-4702-9883-BF37F4144D17",
    "FlashUpdateTriggers": "56359C7F-BE67-4543-9CB4-DC3621CB486F",
    "InPlaceProbe": "FB516F77-DE92-4A6C-A847-C5ECEF9D692F",
    "EndStateReport": "8DE25A53-BA2F-49F2-AFD3-FB189C0178CA",
}
CAPSULE_ADDRESS = 0x20000000
SCENARIO_ADDRESS = 0x1F000000
IMAGE_ADDRESS_BEFORE = 0xFEFF0000
PEI_VOLUME = (0x820000, 0x900000)   # where the PEI volume lies at run time
TEMPORARY_RAM = (0x810000, 0x820000)  # the HOB list and heap before memory
BOOT_WITH_FULL_CONFIGURATION = 0x00
BOOT_ON_FLASH_UPDATE = 0x12
QEMU_TIMEOUT = 60
# A boot under -icount runs the guest's clock by its instructions, about
# 15 times slower than a plain TCG boot, and much more on a loaded machine.
ICOUNT_TIMEOUT = 480
QEMU_EXIT_STATUS = 33  # isa-debug-exit with 0x10
# The stand-in for the SPI flash controller at bus 0, device 13, function 2:
# a secondary VGA adapter, whose BAR0 is plain memory (target/peims/FlashControllerStandIn.h).
FLASH_CONTROLLER_DEVICES = ["-device", "pci-testdev,addr=0d.0,multifunction=on",
                            "-device", "secondary-vga,addr=0d.2"]

# Scenario flags, as target/peims/TargetScenario.h defines them.
CMOS_MARKER, CAPSULE_HOB, IMAGE_ADDRESS_HOB, FLASH_CONTROLLER, FULL_FLASH_IMAGE_PPI, HOLD_AT_END = 1, 2, 4, 8, 16, 32

# Marks, as TARGET_MARK numbers them.
SETUP_FIRST, PROBE_FIRST, SETUP_SECOND, PROBE_SECOND, TRIGGERS_BEGIN, TRIGGERS_END = range(6)


class StageError(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise StageError(f"{' '.join(map(str, command))}: exit {result.returncode}: "
                         f"{(result.stderr or result.stdout).strip()}")
    return result


class Stage:
    def __init__(self, args):
        self.ia32 = os.path.abspath(args.ia32)
        self.host = os.path.abspath(args.host)
        self.work = os.path.abspath(args.work)
        self.jobs = args.jobs
        self.tool = os.path.join(self.host, "tools", "capsuleprep")
        self.target_tools = os.path.join(self.host, "target")

    def path(self, name):
        return os.path.join(self.work, name)

    def check_prerequisites(self):
        needed = [OVMF_CODE, OVMF_VARS, self.tool,
                  os.path.join(self.target_tools, "peim", "CapsulePrep.efi"),
                  os.path.join(self.target_tools, "peim", "CapsulePrep.ffs")]
        needed += [os.path.join(self.target_tools, p) for p in ("peim-ffs", "ovmf-code", "flash-capsule", "stage-images")]
        needed.append(os.path.join(self.target_tools, "ovmf", TARGET_IMAGE))
        needed += [os.path.join(self.ia32, "target", "peims", name + ".efi") for name in HELPERS]
        missing = [p for p in needed if not os.path.exists(p)]
        for program in ("qemu-system-i386", "UEFIExtract"):
            if shutil.which(program) is None:
                missing.append(program + " (on PATH)")
        if missing:
            raise StageError("missing: " + ", ".join(missing) +
                             " (make test installs the packages and builds ia32 and host first)")

    # The FFS files: the module as built for platforms, its in-place test
    # variant (TRUE dependency), and the helpers.
    def pack_files(self):
        peim_ffs = os.path.join(self.target_tools, "peim-ffs")
        files = {"CapsulePrep": os.path.join(self.target_tools, "peim", "CapsulePrep.ffs")}
        jobs = [("CapsulePrepInPlace", os.path.join(self.target_tools, "peim", "CapsulePrep.efi"),
                 MODULE_GUID, "CapsulePrep")]
        jobs += [(name, os.path.join(self.ia32, "target", "peims", name + ".efi"), guid, name)
                 for name, guid in HELPERS.items()]
        for key, image, guid, ui in jobs:
            out = self.path(key + ".ffs")
            run([peim_ffs, "--image", image, "--guid", guid, "--name", ui, "--depex", "true", "-o", out])
            files[key] = out
        return files

    def build_code_images(self, files):
        ovmf_code = os.path.join(self.target_tools, "ovmf-code")
        after = [ovmf_code, "--code", OVMF_CODE, "-o", self.path("after.fd"), "--append",
                 files["FlashUpdatePlatform"], files["CapsulePrep"], files["FlashUpdateTriggers"],
                 files["EndStateReport"]]
        in_place = [ovmf_code, "--code", OVMF_CODE, "-o", self.path("in-place.fd"),
                    "--before", PLATFORM_PEI, "--insert", files["FlashUpdatePlatform"],
                    files["CapsulePrepInPlace"], files["InPlaceProbe"],
                    "--append", files["FlashUpdateTriggers"], files["EndStateReport"]]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            list(pool.map(run, [after, in_place]))
        for image in ("after.fd", "in-place.fd"):
            self.check_code_image(image)

    # UEFIExtract, an independent parser, must read the image without a word.
    def check_code_image(self, image):
        directory = self.path("uefiextract-" + image)
        os.makedirs(directory, exist_ok=True)
        shutil.copy(self.path(image), directory)
        result = subprocess.run(["UEFIExtract", image, "report"], cwd=directory, capture_output=True, text=True)
        messages = (result.stdout + result.stderr).strip()
        if messages:
            raise StageError(f"UEFIExtract complains about {image}: {messages}")
        report = open(os.path.join(directory, image + ".report.txt")).read()
        for guid in [MODULE_GUID] + [g for n, g in HELPERS.items() if n != "InPlaceProbe" or image == "in-place.fd"]:
            if guid not in report:
                raise StageError(f"{image}: UEFIExtract lists no file {guid}")

    # The capsules: flash-image capsules around fixed-layout images, a layout
    # capsule written by convert, a capsule that intake refuses.
    def make_capsules(self):
        flash_capsule = os.path.join(self.target_tools, "flash-capsule")
        images = {}
        run([self.tool, "sample", "-o", self.path("sample.bin")])
        sample = bytearray(open(self.path("sample.bin"), "rb").read())
        sample[0x10:0x14] = b"\0\0\0\0"  # the flash descriptor's signature, removed
        open(self.path("sample-no-descriptor.bin"), "wb").write(sample)
        images["sample-no-descriptor"] = self.path("sample-no-descriptor.bin")
        for seed in (1, 4, 6, 7):
            image = self.path(f"seed{seed}.bin")
            run([self.tool, "sample", "--seed", str(seed), "-o", image])
            if open(image, "rb").read()[0x10:0x14] == bytes.fromhex("5aa5f00f"):
                raise StageError(f"sample seed {seed} has a flash descriptor: pick seeds without one")
            images[f"seed{seed}"] = image
        capsules = {}
        for name, image in images.items():
            capsules[name] = self.path(name + ".cap")
            run([flash_capsule, "--image", image, "-o", capsules[name]])
        capsules["layout"] = self.path("layout.cap")
        run([self.tool, "convert", images["seed4"], "-o", capsules["layout"]])
        capsules["refused"] = self.path("refused.cap")
        size = os.path.getsize(capsules["seed1"])
        run([flash_capsule, "--image", images["seed1"], "-o", capsules["refused"],
             "--capsule-image-size", str(size + 0x1000)])
        return capsules

    def host_boot(self, capsule):
        out = capsule + ".host-end.cap"
        result = subprocess.run([self.tool, "boot", "--capsule", capsule, "--json", "-o", out],
                                capture_output=True, text=True)
        if result.returncode != 0:
            # A boot whose conversion fails still shows its end state (JSON
            # on stdout) beside its line on stderr.
            try:
                return {**json.loads(result.stdout), "failed": result.stderr.strip()}
            except json.JSONDecodeError:
                return {"refused": result.stderr.strip()}
        end = json.loads(result.stdout)
        end["end_crc32"] = zlib.crc32(open(out, "rb").read())
        return end

    def qemu(self, name, code_image, capsule, block, icount=False):
        if icount:
            name += ".icount"
        scenario = self.path(name + ".scenario.bin")
        open(scenario, "wb").write(block)
        variables = self.path(name + ".vars.fd")
        shutil.copy(OVMF_VARS, variables)
        debug_log = self.path(name + ".debug.log")
        if os.path.exists(debug_log):
            os.remove(debug_log)
        command = [
            "qemu-system-i386", "-machine", "q35,smm=on", "-accel", "tcg", "-m", "1024",
            "-display", "none", "-no-reboot", "-net", "none", "-serial", "file:" + self.path(name + ".serial.log"),
            "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-drive", f"if=pflash,format=raw,unit=0,file={self.path(code_image)},readonly=on",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-debugcon", "file:" + debug_log, "-global", "isa-debugcon.iobase=0x402",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            *FLASH_CONTROLLER_DEVICES,
            "-device", f"loader,file={capsule},addr={CAPSULE_ADDRESS:#x},force-raw=on",
            "-device", f"loader,file={scenario},addr={SCENARIO_ADDRESS:#x},force-raw=on",
        ]
        # Deterministic: the guest's clock, and so its TSC, advances by one
        # per instruction executed, whatever the host's load.
        if icount:
            command += ["-icount", "shift=0,sleep=off"]
        timeout = ICOUNT_TIMEOUT if icount else QEMU_TIMEOUT
        begin = time.monotonic()
        try:
            result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise StageError(f"{name}: QEMU hung: no end of the run within {timeout} s "
                             f"(debug console: {debug_log})")
        wall = time.monotonic() - begin
        log = open(debug_log, errors="replace").read() if os.path.exists(debug_log) else ""
        if result.returncode != QEMU_EXIT_STATUS or "capsuleprep-target: done" not in log:
            raise StageError(f"{name}: QEMU ended with status {result.returncode} without the end-state report "
                             f"({result.stderr.strip()}; debug console: {debug_log})")
        return parse_report(log), wall


def scenario_block(flags, capsule, relocation_triggers=0, fixup_triggers=1, bios_region_register=0, command=0):
    return struct.pack("<IIIIQQIIII", 0x53545043, flags, CAPSULE_ADDRESS, CAPSULE_ADDRESS,
                       os.path.getsize(capsule), IMAGE_ADDRESS_BEFORE, relocation_triggers, fixup_triggers,
                       bios_region_register, command)


def parse_report(log):
    end = {"update_states": [], "capsule_hobs": [], "components": None, "marks": {}, "in_place": {"records": []}}
    for line in log.splitlines():
        words = line.split()
        if not words:
            continue
        key, values = words[0], words[1:]
        number = lambda text: int(text, 16)
        if key == "boot_mode":
            end["boot_mode"] = number(values[0])
        elif key == "update_state":
            end["update_states"].append(dict(zip(("phase", "capsule_image_size", "image_base", "header_size"),
                                                 map(number, values))))
        elif key == "capsule_hob":
            end["capsule_hobs"].append({"base_address": number(values[0]), "length": number(values[1])})
        elif key == "capsule_crc32":
            end["capsule_crc32"] = number(values[0])
        elif key == "image_address_hob":
            end["image_address_hob"] = number(values[0])
        elif key == "components":
            end["components"] = []
        elif key == "component":
            name = "" if values[0] == "-" else bytes.fromhex(values[0]).decode("latin-1")
            end["components"].append({"name": name, "flash_offset": number(values[1]),
                                      "size": number(values[2]), "address": number(values[3])})
        elif key == "flash_controller":
            end["flash_controller"] = {values[i]: number(values[i + 1]) for i in range(0, len(values) - 1, 2)}
        elif key == "mark":
            end["marks"][number(values[0])] = number(values[1])
        elif key == "in_place":
            if values[0] == "update_state":
                end["in_place"]["records"].append(
                    dict(zip(("address", "phase", "capsule_image_size", "image_base", "header_size"),
                             map(number, values[1:]))))
            else:
                end["in_place"][values[0]] = number(values[1])
    return end


def compare(name, target, expected):
    """The disagreements between the guest's end state and the expected one."""
    problems = []

    def differ(field, got, want):
        if got != want:
            problems.append(f"{name}: {field}: the real core gave {got!r}, the host machine {want!r}")

    differ("boot_mode", target.get("boot_mode"), expected["boot_mode"])
    differ("update-state records", target["update_states"], expected["update_states"])
    hob = target["capsule_hobs"][0] if target["capsule_hobs"] else None
    differ("capsule HOB Length", hob and hob["length"], expected["capsule_length"])
    differ("image-address HOB", target.get("image_address_hob"), expected["image_address_hob"])
    differ("component table", target["components"], expected["components"])
    differ("CRC-32 of the capsule the capsule HOB describes", target.get("capsule_crc32"), expected["crc32"])
    return problems


def expected_from_host(host):
    return {
        "boot_mode": host["boot_mode"],
        "update_states": host["update_states"],
        "capsule_length": host["capsule_hob"]["length"],
        "image_address_hob": host["image_address_hob"],
        "components": [{k: c[k] for k in ("name", "flash_offset", "size", "address")} for c in host["components"]],
        "crc32": host["end_crc32"],
    }


def module_cycles(marks, in_place):
    """TSC cycles between the helpers' marks around the module's calls."""
    triggers = marks[TRIGGERS_END] - marks[TRIGGERS_BEGIN]
    if in_place:
        return {"first call (in place)": marks[PROBE_FIRST] - marks[SETUP_FIRST],
                "second call (from memory)": marks[PROBE_SECOND] - marks[SETUP_SECOND],
                "trigger notifications": triggers}
    return {"both calls": marks[TRIGGERS_BEGIN] - marks[SETUP_SECOND], "trigger notifications": triggers}


def tsc_megahertz():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("cpu MHz"):
                return float(line.split(":")[1])
    except OSError:
        pass
    return None


def scenarios(capsules):
    """(name, CODE image, capsule, scenario block, what to expect beyond the host's end state)."""
    full = CMOS_MARKER | CAPSULE_HOB | IMAGE_ADDRESS_HOB
    normal_boot = {"boot_mode": BOOT_WITH_FULL_CONFIGURATION, "image_address_hob": IMAGE_ADDRESS_BEFORE}
    out = [("no-cmos-marker", "after.fd", capsules["seed1"],
            scenario_block(CAPSULE_HOB | IMAGE_ADDRESS_HOB, capsules["seed1"]), "seed1", normal_boot)]
    for name in ("sample-no-descriptor", "seed1", "seed4", "seed6", "seed7", "layout"):
        out.append((name, "after.fd", capsules[name], scenario_block(full, capsules[name]), name, {}))
    out.append(("refused", "after.fd", capsules["refused"], scenario_block(full, capsules["refused"]),
                "refused", {}))
    out.append(("relocation-trigger-again", "after.fd", capsules["seed1"],
                scenario_block(full, capsules["seed1"], relocation_triggers=1), "seed1", {}))
    out.append(("in-place-before-memory", "in-place.fd", capsules["seed1"],
                scenario_block(full, capsules["seed1"]), "seed1", normal_boot))
    return out


def check_refused(name, target, capsule, host):
    """A refused capsule: the host machine refuses it too, and the guest
    leaves it as it was: its capsule HOB, its bytes, no component table, the
    image address untouched."""
    problems = []
    if "refused" not in host or "refuses the capsule" not in host["refused"]:
        problems.append(f"{name}: the host machine does not refuse the capsule")
    size = os.path.getsize(capsule)
    want = {"capsule HOB": [{"base_address": CAPSULE_ADDRESS, "length": size}],
            "CRC-32": zlib.crc32(open(capsule, "rb").read()),
            "component table": None, "image-address HOB": IMAGE_ADDRESS_BEFORE,
            "boot_mode": BOOT_ON_FLASH_UPDATE}
    got = {"capsule HOB": target["capsule_hobs"], "CRC-32": target.get("capsule_crc32"),
           "component table": target["components"], "image-address HOB": target.get("image_address_hob"),
           "boot_mode": target.get("boot_mode")}
    for field in want:
        if got[field] != want[field]:
            problems.append(f"{name}: {field}: the real core gave {got[field]!r}, expected {want[field]!r}")
    return problems


def check_unconverted(name, target, host):
    """An image whose boot partitions the fixed layout misses (the default
    sample without its descriptor): the tool runs it as the module does and
    shows the boot's end state with its conversion failed: the records and
    the relocation of a flash-image boot, the copy's Length, an empty
    component table, the fix-up done; the copy's bytes past the capsule are
    unwritten pages, and the tool writes no capsule then, so no digest."""
    problems = []
    if "conversion in the boot failed" not in host.get("failed", "") or "update_states" not in host:
        problems.append(f"{name}: the tool does not show the boot's failed conversion: {host!r:.200}")
        return problems
    got = {"boot_mode": target.get("boot_mode"), "update-state records": target["update_states"],
           "capsule HOB Length": target["capsule_hobs"][0]["length"] if target["capsule_hobs"] else None,
           "image-address HOB": target.get("image_address_hob"), "component table": target["components"]}
    want = {"boot_mode": host["boot_mode"], "update-state records": host["update_states"],
            "capsule HOB Length": host["capsule_hob"]["length"], "image-address HOB": host["image_address_hob"],
            "component table": [{k: c[k] for k in ("name", "flash_offset", "size", "address")}
                                for c in host["components"]]}
    for field in want:
        if got[field] != want[field]:
            problems.append(f"{name}: {field}: the real core gave {got[field]!r}, expected {want[field]!r}")
    return problems


def check_in_place(name, target):
    """The first call ran in place before memory: the probe right after it
    ran from the PEI volume, and found one record, at Phase 1, in the HOB
    list in temporary memory, and the boot mode set."""
    problems = []
    probe = target["in_place"]
    records = probe["records"]
    if not PEI_VOLUME[0] <= probe.get("probe", 0) < PEI_VOLUME[1]:
        problems.append(f"{name}: the probe did not run in place (at {probe.get('probe', 0):#x})")
    if probe.get("boot_mode") != BOOT_ON_FLASH_UPDATE:
        problems.append(f"{name}: boot mode after the first call {probe.get('boot_mode')!r}, not BOOT_ON_FLASH_UPDATE")
    if len(records) != 1 or records[0]["phase"] != 1 or not TEMPORARY_RAM[0] <= records[0]["address"] < TEMPORARY_RAM[1]:
        problems.append(f"{name}: after the first call, records {records!r}: not one at Phase 1 in temporary memory")
    return problems


DEFAULT_SEEDS = (1, 2, 3, 10)
DESCRIPTOR_SIGNATURE = bytes.fromhex("5aa5f00f")
TARGET_IMAGE = "Ovmf32CodeWithCapsulePrep.fd"


class ToolScenario:
    """One boot through `capsuleprep boot --target ovmf --json`: its name,
    the tool's arguments, what the report must say beyond the real core
    agreeing (a failed step, a refusal, the image taken or not), and the
    exit status the tool must give."""

    def __init__(self, name, arguments, failed_step=None, refused=False, status=0, environment=None):
        self.name, self.arguments = name, arguments
        self.failed_step, self.refused, self.status = failed_step, refused, status
        self.environment = environment or {}


def tool_scenarios(images, capsules, seeds):
    sample = images["sample"]
    out = [
        ToolScenario("sample", ["--image", sample]),
        ToolScenario("sample-layout-capsule", ["--capsule", capsules["sample-layout"]]),
        ToolScenario("sample-without-ppi", ["--image", sample, "--no-full-flash-image-ppi"],
                     failed_step="IBB lookup", status=1),
        ToolScenario("sample-region-0x0FFF0001", ["--image", sample, "--bios-region-register", "0x0FFF0001"],
                     failed_step="IBB lookup", status=1),
        ToolScenario("sample-region-0x0FFF0000", ["--image", sample, "--bios-region-register", "0x0FFF0000"],
                     failed_step="IBB lookup", status=1),
        ToolScenario("sample-command-0x0006", ["--image", sample, "--flash-controller-command", "0x0006"]),
        ToolScenario("sample-command-0xFFFF", ["--image", sample, "--flash-controller-command", "0xFFFF"]),
        ToolScenario("layout-command-0x0006", ["--capsule", capsules["sample-layout"],
                                               "--flash-controller-command", "0x0006"]),
        ToolScenario("no-cmos-marker", ["--image", images["seed1"], "--no-cmos-marker"]),
        ToolScenario("refused", ["--capsule", capsules["refused"]], refused=True, status=1),
        ToolScenario("seed4-layout-capsule", ["--capsule", capsules["layout"]]),
    ]
    for name, step in (("too-many-components", "table build"), ("no-ibb", "IBB lookup"),
                       ("no-rom-layout", "ROM layout search"), ("area-size-mismatch", "layout assembly")):
        out.append(ToolScenario("fails-" + name, ["--image", images[name]], failed_step=step, status=1))
    for seed in seeds:
        image = images[f"seed{seed}"]
        out.append(ToolScenario(f"seed{seed}", ["--image", image], failed_step=None, status=None))
        if open(image, "rb").read()[0x10:0x14] == DESCRIPTOR_SIGNATURE:
            out.append(ToolScenario(f"seed{seed}-region-0x0FFF0000",
                                    ["--image", image, "--bios-region-register", "0x0FFF0000"],
                                    failed_step=None, status=None))
        else:
            out.append(ToolScenario(f"seed{seed}-with-ppi", ["--image", image, "--full-flash-image-ppi"],
                                    failed_step=None, status=None))
    return out


def check_tool_report(scenario, result, report):
    """The real core agrees, and the report says what the scenario is for."""
    name = scenario.name
    problems = []
    target = report.get("target", {})
    if not target.get("agrees"):
        for d in target.get("differences", []):
            problems.append(f"{name}: {d['field']}: the real core gave {d['target']}, the host machine {d['host']}")
        if not target:
            problems.append(f"{name}: no target key in the report")
        return problems
    if scenario.status is not None and result.returncode != scenario.status:
        problems.append(f"{name}: the tool exited {result.returncode}, not {scenario.status}: {result.stderr.strip()}")
    if scenario.status is not None and report.get("failed_step") != scenario.failed_step:
        problems.append(f"{name}: failed_step {report.get('failed_step')!r}, expected {scenario.failed_step!r}")
    if scenario.refused != (report.get("refused") is not None):
        problems.append(f"{name}: refused {report.get('refused')!r}")
    controller = report.get("flash_controller", {})
    if controller.get("command") != controller.get("command_before"):
        problems.append(f"{name}: the command register ended at {controller.get('command')}, "
                        f"not as it began ({controller.get('command_before')})")
    if scenario.failed_step and report.get("converted"):
        problems.append(f"{name}: the capsule is converted, though the conversion fails")
    return problems


class ToolStage(Stage):
    """The stage's boots through the tool."""

    def tool_environment(self, extra=None):
        environment = dict(os.environ, TMPDIR=self.path("tmp"))
        environment.update(extra or {})
        return environment

    def boot_through_tool(self, scenario):
        command = [self.tool, "boot", "--target", "ovmf", "--json", *scenario.arguments]
        begin = time.monotonic()
        result = subprocess.run(command, capture_output=True, text=True, timeout=3 * QEMU_TIMEOUT,
                                env=self.tool_environment(scenario.environment))
        wall = time.monotonic() - begin
        try:
            report = json.loads(result.stdout)
        except json.JSONDecodeError:
            return [f"{scenario.name}: no JSON report (exit {result.returncode}: {result.stderr.strip()})"], wall
        return check_tool_report(scenario, result, report), wall

    def make_images(self, seeds):
        images = {"sample": self.path("sample.bin")}
        run([self.tool, "sample", "-o", images["sample"]])
        run([os.path.join(self.target_tools, "stage-images"), "--directory", self.work])
        for name in ("too-many-components", "no-ibb", "no-rom-layout", "area-size-mismatch"):
            images[name] = self.path(name + ".bin")
        for seed in sorted(set(seeds) | {1, 4, 6, 7}):
            images[f"seed{seed}"] = self.path(f"seed{seed}.bin")
            run([self.tool, "sample", "--seed", str(seed), "-o", images[f"seed{seed}"]])
        return images

    def make_tool_capsules(self):
        capsules = {"sample-layout": self.path("sample-layout.cap")}
        run([self.tool, "convert", self.path("sample.bin"), "-o", capsules["sample-layout"]])
        return capsules

    # A firmware image without the module: the tool must report the
    # difference, and exit 1 without writing its output.
    def check_difference_reported(self):
        variant = self.path("variant")
        os.makedirs(variant, exist_ok=True)
        run([os.path.join(self.target_tools, "ovmf-code"), "--code", OVMF_CODE,
             "-o", os.path.join(variant, TARGET_IMAGE), "--append", self.path("FlashUpdatePlatform.ffs"),
             self.path("FlashUpdateTriggers.ffs"), self.path("EndStateReport.ffs")])
        output = self.path("variant-out.cap")
        result = subprocess.run([self.tool, "boot", "--target", "ovmf", "--json", "-o", output],
                                capture_output=True, text=True, timeout=3 * QEMU_TIMEOUT,
                                env=self.tool_environment({"CAPSULEPREP_TARGET_DIR": variant}))
        problems = []
        try:
            differences = {d["field"] for d in json.loads(result.stdout)["target"]["differences"]}
        except (json.JSONDecodeError, KeyError):
            return [f"firmware without the module: no report ({result.stderr.strip()})"]
        if result.returncode != 1 or "the real core differs from the host machine in" not in result.stderr:
            problems.append(f"firmware without the module: exit {result.returncode}, {result.stderr.strip()!r}")
        for field in ("boot_mode", "update_states", "capsule_hob", "image_address_hob", "components"):
            if field not in differences:
                problems.append(f"firmware without the module: {field} not reported as differing ({differences})")
        if os.path.exists(output):
            problems.append("firmware without the module: the output was written")
        return problems

    # What is missing is named in one line, with how to get it.
    def check_missing_files(self):
        problems = []
        cases = [({"CAPSULEPREP_TARGET_DIR": self.path("nowhere")}, "no firmware image " + TARGET_IMAGE),
                 ({"PATH": self.path("nowhere")}, "no qemu-system-i386 on PATH (install Debian's qemu-system-x86)")]
        for environment, message in cases:
            result = subprocess.run([self.tool, "boot", "--target", "ovmf"], capture_output=True, text=True,
                                    env=self.tool_environment(environment))
            lines = result.stderr.strip().splitlines()
            if result.returncode != 1 or len(lines) != 1 or message not in lines[0] or result.stdout:
                problems.append(f"missing files: exit {result.returncode}, stderr {result.stderr!r}, "
                                f"expected one line with {message!r}")
        return problems

    # A run that does not end in time is stopped and named in one line.
    def check_timeout(self):
        result = subprocess.run([self.tool, "boot", "--target", "ovmf", "--target-timeout", "1"],
                                capture_output=True, text=True, env=self.tool_environment())
        lines = result.stderr.strip().splitlines()
        if result.returncode != 1 or len(lines) != 1 or "did not reach the end of PEI within 1 s" not in lines[0]:
            return [f"timeout: exit {result.returncode}, stderr {result.stderr!r}"]
        return []

    # -o writes the real core's capsule: the same bytes as the host machine's.
    def check_output_written(self):
        host_out, target_out = self.path("host-out.cap"), self.path("target-out.cap")
        run([self.tool, "boot", "--image", self.path("sample.bin"), "-o", host_out])
        result = subprocess.run([self.tool, "boot", "--target", "ovmf", "--image", self.path("sample.bin"),
                                 "-o", target_out], capture_output=True, text=True, env=self.tool_environment())
        if result.returncode != 0 or "agrees with the host machine" not in result.stdout.splitlines()[-1]:
            return [f"boot --target ovmf -o: exit {result.returncode}: {result.stderr.strip()}"]
        if open(host_out, "rb").read() != open(target_out, "rb").read():
            return ["boot --target ovmf -o: the real core's capsule differs from the host machine's"]
        return []


def own_runs(capsules):
    """The stage's own QEMU runs: what the tool does not set up."""
    full = CMOS_MARKER | CAPSULE_HOB | IMAGE_ADDRESS_HOB
    normal_boot = {"boot_mode": BOOT_WITH_FULL_CONFIGURATION, "image_address_hob": IMAGE_ADDRESS_BEFORE}
    return [("relocation-trigger-again", "after.fd", capsules["seed1"],
             scenario_block(full, capsules["seed1"], relocation_triggers=1), "seed1", {}),
            ("in-place-before-memory", "in-place.fd", capsules["seed1"],
             scenario_block(full, capsules["seed1"]), "seed1", normal_boot),
            ("sample-no-descriptor", "after.fd", capsules["sample-no-descriptor"],
             scenario_block(full, capsules["sample-no-descriptor"]), "sample-no-descriptor", {})]


def counted_runs(runs):
    """The own run booted again under -icount, whose marks count the
    module's instructions: its first call in place before memory and its
    second, the conversion, from memory."""
    return [r for r in runs if r[0] == "in-place-before-memory"]


def parse_seeds(text):
    seeds = []
    for word in text.replace(",", " ").split():
        seeds.append(int(word, 0))
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ia32", default="build/ia32")
    parser.add_argument("--host", default="build/host")
    parser.add_argument("--work", default="build/target-stage")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--seeds", default=os.environ.get("SEEDS", ""),
                        help="image-builder seeds to boot (default: %s)" % " ".join(map(str, DEFAULT_SEEDS)))
    args = parser.parse_args()
    seeds = parse_seeds(args.seeds) if args.seeds.strip() else list(DEFAULT_SEEDS)
    stage = ToolStage(args)
    begin = time.monotonic()
    try:
        stage.check_prerequisites()
        shutil.rmtree(stage.work, ignore_errors=True)
        os.makedirs(stage.path("tmp"))
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            capsules_future = pool.submit(stage.make_capsules)
            stage.build_code_images(stage.pack_files())
            capsules = capsules_future.result()
        images = stage.make_images(seeds)
        capsules.update(stage.make_tool_capsules())
        through_tool = tool_scenarios(images, capsules, seeds)
        runs = own_runs(capsules)
        counted = counted_runs(runs)
        host_keys = sorted({r[4] for r in runs} | {"seed1"})
        with concurrent.futures.ThreadPoolExecutor(stage.jobs) as pool:
            tool_futures = [pool.submit(stage.boot_through_tool, s) for s in through_tool]
            checks = [pool.submit(stage.check_difference_reported), pool.submit(stage.check_missing_files),
                      pool.submit(stage.check_output_written), pool.submit(stage.check_timeout)]
            hosts = dict(zip(host_keys, pool.map(stage.host_boot, [capsules[k] for k in host_keys])))
            counted_futures = [pool.submit(stage.qemu, *r[:4], icount=True) for r in counted]
            guests = list(pool.map(lambda r: stage.qemu(*r[:4]), runs))
            counted_results = [f.result() for f in counted_futures]
            tool_results = [f.result() for f in tool_futures]
            check_problems = [p for f in checks for p in f.result()]
    except (StageError, subprocess.TimeoutExpired) as error:
        print(f"target stage: {error}", file=sys.stderr)
        return 1

    problems = []
    megahertz = tsc_megahertz()
    print(f"target stage: OVMF IA32 under qemu-system-i386 (TCG), {len(through_tool) + len(runs) + len(counted) + 4} boots, "
          f"{stage.jobs} at a time")
    for scenario, (found, wall) in zip(through_tool, tool_results):
        problems += found
        print(f"  {scenario.name:30} {'agrees' if not found else 'FAILED'}  capsuleprep boot --target ovmf {wall:.1f} s")
    for (name, image, capsule, _, host_key, overrides), (target, wall) in zip(runs, guests):
        if name == "sample-no-descriptor":
            found = check_unconverted(name, target, hosts[host_key])
        else:
            expected = expected_from_host(hosts[host_key])
            expected.update(overrides)
            found = compare(name, target, expected)
        if name.startswith("in-place"):
            found += check_in_place(name, target)
        problems += found
        cycles = module_cycles(target["marks"], name.startswith("in-place"))
        timing = ", ".join(f"{what} {value:,} TSC" + (f" (~{value / megahertz / 1000:.1f} ms)" if megahertz else "")
                           for what, value in cycles.items())
        print(f"  {name:30} {'agrees' if not found else 'DISAGREES'}  boot {wall:.1f} s; module: {timing}")
    for (name, *_), (target, wall) in zip(counted, counted_results):
        counts = module_cycles(target["marks"], name.startswith("in-place"))
        report = ", ".join(f"{what} {value:,}" for what, value in counts.items())
        print(f"  {name + ' (icount)':30} counted  boot {wall:.1f} s; module instructions: {report}")
    problems += check_problems
    print(f"  {'differences, missing files, timeout, -o':30} {'as expected' if not check_problems else 'NOT AS EXPECTED'}")
    leftovers = os.listdir(stage.path("tmp"))
    if leftovers:
        problems.append(f"the tool left files in its temporary directory: {leftovers}")
    for problem in problems:
        print(f"target stage: {problem}", file=sys.stderr)
    print(f"target stage: {'passed' if not problems else 'FAILED'} in {time.monotonic() - begin:.1f} s")
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
