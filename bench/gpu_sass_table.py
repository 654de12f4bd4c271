#!/usr/bin/env python3
"""The pair kernels' machine code, counted: for each architecture, the SASS
of the tiled kernel of this tree and of the one-thread-per-pair kernel it
replaced (at commit OLD), read with cuobjdump, reduced to what a pair costs
per 128 individuals in the steady state of the count (instructions, POPC,
shared-memory loads, device-memory loads and bytes), and the rate those
imply on an A100 and an H100 by their published throughputs. No GPU needed:
nvcc and cuobjdump (the toolkit's, or pip's nvidia-cuda-cuobjdump) only.

  bench/gpu_sass_table.py [--nvcc PATH] [--cuobjdump PATH] [--old COMMIT]

prints a Markdown table (bench/GPU_SASS.md holds the last one).

How the steady state is found: the count loop is the innermost loop (a
backward branch) with the most POPC instructions; its POPC count over 18
(nine 64-bit popcounts a pair and word, two POPC each) and the pairs a
thread counts gives the words it covers per iteration. The tiled kernel's
stage loop is the loop around it: what it runs besides the count (the
copies of the next stage, the waits, the two barriers), in basic blocks
without POPC, comes once per stage of stage_words words. Both arms of each
copy's guard are counted, so its instructions are an upper bound.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ARCHITECTURES = ["75", "80", "90"]
# The build's flags for exact arithmetic (CMakeLists.txt), and Release's.
FLAGS = ["-fmad=false", "-prec-div=true", "-prec-sqrt=true", "-ftz=false", "-O3", "-DNDEBUG",
         "-std=c++17"]
# The commit before the tiled kernel: its pair kernel, one thread a pair.
OLD_COMMIT = "f9871e9"

# Published throughputs. SMs and memory bandwidth from NVIDIA's data sheets
# (A100 40GB SXM: 108 SMs, 1,555 GB/s, FP32 19.5 TFLOPS; H100 SXM5: 132 SMs,
# 3,350 GB/s, FP32 67 TFLOPS); the boost clock from the FP32 rate over the
# SMs' 128 (H100) or 64 (A100) FP32 lanes at two flops each. Per SM and
# clock, from the CUDA C++ Programming Guide (Arithmetic Instructions,
# "Throughput of Native Arithmetic Instructions"; Compute Capabilities):
# 16 population counts (compute capability 7.5, 8.0, 9.0), one instruction
# issued per warp scheduler, four schedulers; shared memory of 32 banks of
# 4 bytes, one 128-byte wavefront a clock.
DEVICES = {
    # architecture: name, SMs, clock (Hz), memory bytes/s
    "80": ("A100", 108, 19.5e12 / (108 * 64 * 2), 1555e9),
    "90": ("H100", 132, 67e12 / (132 * 128 * 2), 3350e9),
}
POPC_PER_SM_CLOCK = 16
ISSUE_PER_SM_CLOCK = 4 * 32  # thread-instructions: 4 schedulers x 32 lanes
WAVEFRONTS_PER_SM_CLOCK = 1
WORD_BITS = 64
INDIVIDUALS = 128
POPC_PER_PAIR_WORD = 18


def find_tool(name, given):
    if given:
        return given
    found = shutil.which(name)
    if found:
        return found
    for candidate in ["/usr/local/cuda/bin/" + name]:
        if os.path.exists(candidate):
            return candidate
    try:
        import nvidia  # pip's nvidia-cuda-cuobjdump
        for root in nvidia.__path__:
            for directory, _, files in os.walk(root):
                if name in files:
                    return os.path.join(directory, name)
    except ImportError:
        pass
    sys.exit(f"gpu_sass_table: no {name}; give --{name} PATH")


def constants(source_dir):
    """The tiled kernel's tile constants, from its header."""
    text = open(os.path.join(source_dir, "engine/cuda/tiled_pairs.h")).read()
    values = {}
    for name in ["tile_anchors", "tile_partners", "thread_anchors", "thread_partners",
                 "stage_words"]:
        values[name] = int(re.search(rf"constexpr int {name} = (\d+);", text).group(1))
    return values


def sass_of(nvcc, cuobjdump, source_dir, architecture, kernel, work):
    cubin = os.path.join(work, f"{kernel}_{architecture}.cubin")
    subprocess.run([nvcc, *FLAGS, "-I" + source_dir, f"-arch=sm_{architecture}", "-cubin",
                    os.path.join(source_dir, "engine/cuda/cuda_kernels.cu"), "-o", cubin],
                   check=True)
    text = subprocess.run([cuobjdump, "-sass", cubin], check=True, capture_output=True,
                          text=True).stdout
    instructions = []
    inside = False
    for line in text.splitlines():
        if "Function :" in line:
            inside = kernel in line
            continue
        match = re.match(r"\s*/\*([0-9a-f]{4,})\*/\s+(@!?U?P\w+\s+)?([A-Z0-9_.]+)([^;]*);", line)
        if inside and match:
            address = int(match.group(1), 16)
            opcode = match.group(3)
            target = re.search(r"0x([0-9a-f]+)", match.group(4))
            branch = opcode.startswith("BRA") and target is not None
            # A never-true predicate (@!PT) marks a placeholder that the
            # scheduler issues but that loads nothing.
            never = (match.group(2) or "").strip() == "@!PT"
            instructions.append((address, "NOP.never" if never else opcode,
                                 int(target.group(1), 16) if branch else None,
                                 opcode.startswith(("BRA", "EXIT", "RET"))))
    if not instructions:
        sys.exit(f"gpu_sass_table: no {kernel} in the sm_{architecture} code")
    return instructions


def loops_of(instructions):
    """(begin, end) address ranges of loops: backward branches."""
    return [(target, address) for address, _, target, _ in instructions
            if target is not None and target <= address]


def within(instructions, begin, end):
    return [i for i in instructions if begin <= i[0] <= end]


def count(instructions, *operations):
    """Instructions whose operation (the opcode before its modifiers) is
    one of `operations`."""
    return sum(1 for i in instructions if i[1].split(".")[0] in operations)


def basic_blocks(instructions):
    leaders = {instructions[0][0]}
    for index, (address, _, target, ends) in enumerate(instructions):
        if target is not None:
            leaders.add(target)
        if ends and index + 1 < len(instructions):
            leaders.add(instructions[index + 1][0])
    blocks, current = [], []
    for instruction in instructions:
        if instruction[0] in leaders and current:
            blocks.append(current)
            current = []
        current.append(instruction)
    blocks.append(current)
    return blocks


def analyse(instructions, pairs_per_thread, stage_words):
    """Per pair and 128 individuals: instructions, POPC and shared loads in
    the steady state, the device loads of the count loop, and the loop's
    words per iteration."""
    loops = loops_of(instructions)
    innermost = [l for l in loops
                 if not any(o != l and l[0] <= o[0] and o[1] <= l[1] for o in loops)]
    word_loop = max(innermost, key=lambda l: count(within(instructions, *l), "POPC"))
    body = within(instructions, *word_loop)
    popc = count(body, "POPC")
    words = popc / (POPC_PER_PAIR_WORD * pairs_per_thread)
    cost = {"instructions": len(body), "popc": popc, "lds": count(body, "LDS")}
    per_word = {key: value / words for key, value in cost.items()}
    per_word["ldg"] = count(body, "LDG", "LDGSTS") / words
    if stage_words:
        around = [l for l in loops if l != word_loop and l[0] <= word_loop[0] and
                  word_loop[1] <= l[1]]
        stage_loop = min(around, key=lambda l: l[1] - l[0])
        inner = [l for l in loops if l != stage_loop and stage_loop[0] <= l[0] and
                 l[1] <= stage_loop[1]]
        overhead = [i for block in basic_blocks(within(instructions, *stage_loop))
                    if count(block, "POPC") == 0
                    for i in block if not any(b <= i[0] <= e for b, e in inner)]
        per_stage = {"instructions": len(overhead), "popc": 0, "lds": count(overhead, "LDS")}
        for key in per_stage:
            per_word[key] += per_stage[key] / stage_words
        cost["stage_copies"] = count(overhead, "LDG", "LDGSTS")
    scale = INDIVIDUALS / WORD_BITS / pairs_per_thread
    result = {key: value * scale for key, value in per_word.items()}
    result["words_per_iteration"] = words
    result["stage_copies"] = cost.get("stage_copies", 0)
    return result


def rate(cost, device_bytes, architecture):
    """pair x individuals per second on the architecture's device: the least
    of the issue, POPC, shared-memory and device-memory bounds."""
    if architecture not in DEVICES:
        return "-"
    name, sms, clock, bandwidth = DEVICES[architecture]
    bounds = {
        "issue": sms * clock * ISSUE_PER_SM_CLOCK / cost["instructions"],
        "POPC": sms * clock * POPC_PER_SM_CLOCK / cost["popc"],
        "memory": bandwidth / device_bytes,
    }
    if cost["lds"] > 0:
        # A warp's load of a stage row is one wavefront (tiled_pairs.h).
        bounds["shared"] = sms * clock * WAVEFRONTS_PER_SM_CLOCK / (cost["lds"] / 32)
    limit = min(bounds, key=bounds.get)
    return f"{name}: {bounds[limit] * INDIVIDUALS:.2e} ({limit})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nvcc")
    parser.add_argument("--cuobjdump")
    parser.add_argument("--old", default=OLD_COMMIT)
    args = parser.parse_args()
    nvcc = find_tool("nvcc", args.nvcc)
    cuobjdump = find_tool("cuobjdump", args.cuobjdump)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        old_tree = os.path.join(work, "old")
        os.makedirs(old_tree)
        archive = subprocess.run(["git", "-C", root, "archive", args.old, "src"], check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", old_tree], input=archive, check=True)
        tile = constants(os.path.join(root, "src"))
        pairs_per_thread = tile["thread_anchors"] * tile["thread_partners"]
        pairs_per_block = tile["tile_anchors"] * tile["tile_partners"]
        threads = pairs_per_block // pairs_per_thread
        # A stage: three planes of stage_words words of each of the block's
        # columns, copied once for the block's pairs.
        stage_copies = 3 * tile["stage_words"] * (tile["tile_anchors"] + tile["tile_partners"])
        copies_per_thread = -(-stage_copies // threads)
        tiled_loads = stage_copies / pairs_per_block * INDIVIDUALS / (
            tile["stage_words"] * WORD_BITS)
        kernels = [
            # name, source, SASS function, pairs a thread, stage words,
            # distinct device bytes per pair per 128 individuals
            ("one thread a pair (" + args.old + ")", os.path.join(old_tree, "src"),
             "cuda_pair_kernel", 1, 0,
             # The partner's three words; the anchor's are the same for a
             # warp's 32 threads.
             3 * 8 * INDIVIDUALS / WORD_BITS),
            # Each word of a block's tile is loaded once for all its pairs.
            ("tiled", os.path.join(root, "src"), "tiled_pair_kernel", pairs_per_thread,
             tile["stage_words"], tiled_loads * 8),
        ]
        print("| kernel | sm | words a loop iteration | instructions | POPC | shared loads "
              "| device loads | device bytes (distinct) | implied rate, pair x individuals/s |")
        print("|---|---|---|---|---|---|---|---|---|")
        for label, source, function, pairs, stage_words, distinct in kernels:
            for architecture in ARCHITECTURES:
                instructions = sass_of(nvcc, cuobjdump, source, architecture, function, work)
                cost = analyse(instructions, pairs, stage_words)
                if stage_words:
                    # The stage's copies as the block runs them: the SASS
                    # has each thread's share, its last only for some.
                    if cost["stage_copies"] != copies_per_thread:
                        sys.exit(f"gpu_sass_table: {cost['stage_copies']} copies a thread in "
                                 f"the sm_{architecture} stage loop, not {copies_per_thread}")
                    cost["ldg"] = tiled_loads
                requested = cost["ldg"] * 8
                print(f"| {label} | {architecture} | {cost['words_per_iteration']:g} "
                      f"| {cost['instructions']:.1f} | {cost['popc']:.1f} | {cost['lds']:.2f} "
                      f"| {cost['ldg']:.3f} | {requested:.1f} ({distinct:.2f}) "
                      f"| {rate(cost, distinct, architecture)} |")


if __name__ == "__main__":
    main()
