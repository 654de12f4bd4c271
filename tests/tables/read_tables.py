"""The results table of --out read as the README's readers read it.

Runs the program on the example with --out and reads PREFIX.pairs.tsv with
the csv module as pandas' read_csv(sep="\\t") and R's read.delim would: one
header line, tab-separated, no comment or preamble lines, every row as long
as the header, numbers where numbers belong. Standard library only.

usage: read_tables.py PROGRAM EXAMPLE_DIR WORK_DIR
"""
import csv
import math
import subprocess
import sys


def main():
    program, example_dir, work_dir = sys.argv[1:4]
    prefix = f"{work_dir}/tables_example"
    args = open(f"{example_dir}/example.args").read().split()
    subprocess.run([program, f"{example_dir}/example.txt", *args, "--out", prefix],
                   check=True, stdout=subprocess.DEVNULL)
    with open(f"{prefix}.pairs.tsv", newline="") as table:
        rows = list(csv.DictReader(table, delimiter="\t"))
    header = ("CHR1 BP1 SNP1 A1_1 A2_1 CHR2 BP2 SNP2 A1_2 A2_2 IDX1 IDX2 P1 P2 CHISQ DF P "
              "LOG10P INT_CHISQ INT_DF INT_P").split()
    assert list(rows[0].keys()) == header, rows[0].keys()
    pairs = [(int(row["IDX1"]), int(row["IDX2"])) for row in rows]
    # The example's two planted pairs, and nothing else.
    assert pairs == [(20, 180), (90, 330)], pairs
    for row in rows:
        assert None not in row and None not in row.values(), row
        for column in ("P1", "P2", "CHISQ", "P", "LOG10P", "INT_CHISQ", "INT_P"):
            assert math.isfinite(float(row[column])), (column, row[column])
        assert int(row["DF"]) == 8 and 0 <= int(row["INT_DF"]) <= 4
        assert abs(float(row["LOG10P"]) + math.log10(float(row["P"]))) < 1e-3, row
        assert float(row["P"]) < 1e-8 and float(row["P1"]) > 1e-3, row
    with open(f"{prefix}.log") as log:
        lines = log.read().splitlines()
    assert lines[-1] == "done", lines[-3:]


if __name__ == "__main__":
    main()
