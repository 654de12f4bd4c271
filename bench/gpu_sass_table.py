#!/usr/bin/env python3
"""The pair kernels' machine code, counted: for each architecture, the SASS
of the tiled CUDA-core kernel and the binary tensor-core kernel of this
tree and of the one-thread-per-pair kernel they replaced (at commit OLD),
read with cuobjdump, reduced to what a pair costs per 128 individuals in
the steady state of the count (instructions, POPC, mma, shared-memory loads,
device-memory loads and bytes), and the rate those imply on an A100 and an
H100 by their published throughputs. No GPU needed: nvcc and cuobjdump (the
toolkit's, or pip's nvidia-cuda-cuobjdump) only.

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

The tensor-core kernel's stage loop is the loop with the binary mma
(BMMA): one stage of 256 individuals, its copies, fragment loads and mma,
counted whole (both arms of each copy's guard). Its statistic, once a pair
whatever the individuals, is the largest other loop (the pair loop of its
finish, every arm of it: an upper bound), and a second table gives the rate
with it at a few numbers of individuals.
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
# Binary tensor cores: the A100's dense binary rate, 4,992 TOPS (NVIDIA,
# "NVIDIA Ampere Architecture In-Depth", Table 2, and the A100 Tensor Core
# GPU architecture white paper), two operations (AND, POPC-add) a product
# at the 1.41 GHz boost clock over 108 SMs: 16,384 products a clock a
# multiprocessor, so one m16n8k256 (16 x 8 x 256 products) every 2 clocks.
# NVIDIA publishes no binary rate for the H100 (its data sheet lists FP64
# to FP8 and INT8); the H100 row assumes the A100's rate a multiprocessor
# and clock, and says how far that bound is from deciding the rate.
MMA_PRODUCTS = 16 * 8 * 256
MMA_PER_SM_CLOCK = {
    "80": 4992e12 / 2 / (108 * 19.5e12 / (108 * 64 * 2)) / MMA_PRODUCTS,
    "90": 4992e12 / 2 / (108 * 19.5e12 / (108 * 64 * 2)) / MMA_PRODUCTS,
}
MMA_RATE_SOURCE = {"80": "published", "90": "assumed: the A100's a SM and clock"}
# Numbers of individuals for the rate with each pair's statistic.
STATISTIC_INDIVIDUALS = [2000, 10000, 100000]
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
    """The tiled kernels' tile constants, from their headers."""
    text = open(os.path.join(source_dir, "engine/cuda/tiled_pairs.h")).read()
    text += open(os.path.join(source_dir, "engine/cuda/tensor_pairs.h")).read()
    values = {}
    for name in ["tile_anchors", "tile_partners", "thread_anchors", "thread_partners",
                 "stage_words", "tensor_k", "set_products"]:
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


def analyse_tensor(instructions, tile):
    """Per pair and 128 individuals, the tensor-core kernel's stage loop
    (the loop with the mma) as a block runs it: its 8 warps, each with the
    loop's instructions, mma and fragment loads, for the block's pairs over
    a stage of tensor_k individuals; and each pair's statistic."""
    loops = loops_of(instructions)
    with_mma = [l for l in loops if count(within(instructions, *l), "BMMA") > 0]
    stage_loop = min(with_mma, key=lambda l: l[1] - l[0])
    body = within(instructions, *stage_loop)
    threads = tile["tile_anchors"] * tile["tile_partners"] // (
        tile["thread_anchors"] * tile["thread_partners"])
    warps = threads // 32
    pairs = tile["tile_anchors"] * tile["tile_partners"]
    stages_per_128 = INDIVIDUALS / tile["tensor_k"]
    scale = stages_per_128 / pairs
    mma = count(body, "BMMA")
    lds = count(body, "LDS")
    if mma != tile["set_products"]:
        sys.exit(f"gpu_sass_table: {mma} mma a warp in the stage loop, not {tile['set_products']}")
    # The statistic: the largest loop that neither holds the stage loop nor
    # is it (the group loop holds it).
    others = [l for l in loops if not (l[0] <= stage_loop[0] and stage_loop[1] <= l[1])]
    statistic = max((len(within(instructions, *l)) for l in others), default=0)
    return {
        "instructions": len(body) * threads * scale,
        "popc": 0.0,
        "mma": mma * warps * scale,
        "lds": lds * threads * scale,
        # A warp's LDS.64 of 32 consecutive words: 2 wavefronts of 128 bytes
        # (tensor_pairs.h: no bank conflict); the copies write a stage's
        # words, 8 bytes each, 128 bytes a wavefront.
        "wavefronts": (lds * warps * 2 + 3 * tile["stage_words"] *
                       (tile["tile_anchors"] + tile["tile_partners"]) * 8 / 128) * stages_per_128 / pairs,
        "words_per_iteration": tile["stage_words"],
        "stage_copies": count(body, "LDGSTS"),
        "statistic": statistic,
    }


def rate(cost, device_bytes, architecture):
    """pair x individuals per second on the architecture's device: the least
    of the issue, POPC, shared-memory and device-memory bounds."""
    if architecture not in DEVICES:
        return "-"
    name, sms, clock, bandwidth = DEVICES[architecture]
    bounds = bounds_of(cost, device_bytes, architecture)
    limit = min(bounds, key=bounds.get)
    return f"{name}: {bounds[limit] * INDIVIDUALS:.2e} ({limit})"


def bounds_of(cost, device_bytes, architecture):
    """pairs x 128 individuals per second by each of the GPU's limits."""
    name, sms, clock, bandwidth = DEVICES[architecture]
    bounds = {
        "issue": sms * clock * ISSUE_PER_SM_CLOCK / cost["instructions"],
        "memory": bandwidth / device_bytes,
    }
    if cost["popc"] > 0:
        bounds["POPC"] = sms * clock * POPC_PER_SM_CLOCK / cost["popc"]
    if cost.get("mma", 0) > 0:
        bounds["tensor"] = sms * clock * MMA_PER_SM_CLOCK[architecture] / cost["mma"]
    if "wavefronts" in cost:
        bounds["shared"] = sms * clock * WAVEFRONTS_PER_SM_CLOCK / cost["wavefronts"]
    elif cost["lds"] > 0:
        # A warp's load of a stage row is one wavefront (tiled_pairs.h).
        bounds["shared"] = sms * clock * WAVEFRONTS_PER_SM_CLOCK / (cost["lds"] / 32)
    return bounds


def with_statistic(cost, device_bytes, architecture, individuals):
    """pair x individuals per second at `individuals`, with each pair's
    statistic (its instructions, once a pair) added to the issue bound."""
    name, sms, clock, _ = DEVICES[architecture]
    bounds = bounds_of(cost, device_bytes, architecture)
    per_pair = cost["instructions"] * individuals / INDIVIDUALS + cost["statistic"]
    bounds["issue"] = sms * clock * ISSUE_PER_SM_CLOCK / per_pair * individuals / INDIVIDUALS
    limit = min(bounds, key=bounds.get)
    return bounds[limit] * INDIVIDUALS, limit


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
        print("| kernel | sm | words a loop iteration | instructions | POPC | mma | shared loads "
              "| device loads | device bytes (distinct) | implied rate, pair x individuals/s |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        tensor_costs = {}
        for label, source, function, pairs, stage_words, distinct in kernels:
            for architecture in ARCHITECTURES:
                instructions = sass_of(nvcc, cuobjdump, source, architecture, function, work)
                cost = analyse(instructions, pairs, stage_words)
                cost["mma"] = 0.0
                if stage_words:
                    # The stage's copies as the block runs them: the SASS
                    # has each thread's share, its last only for some.
                    if cost["stage_copies"] != copies_per_thread:
                        sys.exit(f"gpu_sass_table: {cost['stage_copies']} copies a thread in "
                                 f"the sm_{architecture} stage loop, not {copies_per_thread}")
                    cost["ldg"] = tiled_loads
                requested = cost["ldg"] * 8
                print(f"| {label} | {architecture} | {cost['words_per_iteration']:g} "
                      f"| {cost['instructions']:.1f} | {cost['popc']:.1f} | 0 | {cost['lds']:.2f} "
                      f"| {cost['ldg']:.3f} | {requested:.1f} ({distinct:.2f}) "
                      f"| {rate(cost, distinct, architecture)} |")
        # The tensor-core kernel: the same blocks, copies and device bytes
        # as the tiled one; before sm_80 a trap (no .and.popc for .b1).
        distinct = tiled_loads * 8
        for architecture in ARCHITECTURES:
            if int(architecture) < 80:
                print(f"| tensor cores | {architecture} | - | - | - | - | - | - | - "
                      "| - (no mma .b1 .and.popc before sm_80: the CUDA-core kernel runs) |")
                continue
            instructions = sass_of(nvcc, cuobjdump, os.path.join(root, "src"), architecture,
                                   "tensor_pair_kernel", work)
            cost = analyse_tensor(instructions, tile)
            if cost["stage_copies"] != copies_per_thread:
                sys.exit(f"gpu_sass_table: {cost['stage_copies']} copies a thread in the "
                         f"sm_{architecture} tensor stage loop, not {copies_per_thread}")
            cost["ldg"] = tiled_loads
            tensor_costs[architecture] = cost
            print(f"| tensor cores | {architecture} | {cost['words_per_iteration']:g} "
                  f"| {cost['instructions']:.1f} | 0 | {cost['mma']:.3f} | {cost['lds']:.2f} "
                  f"| {cost['ldg']:.3f} | {cost['ldg'] * 8:.1f} ({distinct:.2f}) "
                  f"| {rate(cost, distinct, architecture)} |")
        print()
        print("The tensor-core kernel with each pair's statistic (instructions a pair, at most):")
        print()
        print("| sm | statistic | " + " | ".join(f"{n:,} individuals" for n in STATISTIC_INDIVIDUALS)
              + " | tensor bound over the rate |")
        print("|---|---|" + "---|" * len(STATISTIC_INDIVIDUALS) + "---|")
        for architecture, cost in tensor_costs.items():
            name = DEVICES[architecture][0]
            cells = []
            for individuals in STATISTIC_INDIVIDUALS:
                value, limit = with_statistic(cost, distinct, architecture, individuals)
                cells.append(f"{name}: {value:.2e} ({limit})")
            bounds = bounds_of(cost, distinct, architecture)
            margin = bounds["tensor"] / min(bounds.values())
            print(f"| {architecture} | {cost['statistic']} | " + " | ".join(cells) +
                  f" | {margin:.1f}x ({MMA_RATE_SOURCE[architecture]}) |")


if __name__ == "__main__":
    main()
