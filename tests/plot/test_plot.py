"""Tests of pairscan-plot: the data each plot is drawn from against the TSV
files it reads, the PNGs it writes, and its answers to missing, unfinished
and empty inputs.

Run as  PYTHON tests/plot/test_plot.py PATH/TO/pairscan-plot
with a Python that has matplotlib. With PAIRSCAN_PLOT_PREFIX set to the
--out prefix of a real run, the same checks also run on that run's files.

The synthetic run: 36 SNPs on chromosomes 1, 2 and X, every pair more than
three SNPs apart tested (SNP 35 in none), a pair statistic drawn per pair
with a few strong ones and one whose p-value underflows to 0, p-values from
the chi-square(8) tail computed here with decimal arithmetic.
"""

import contextlib
import csv
import decimal
import importlib.machinery
import importlib.util
import io
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

script_path = None  # set from the command line


def load_script():
    loader = importlib.machinery.SourceFileLoader("pairscan_plot", script_path)
    module_spec = importlib.util.spec_from_loader("pairscan_plot", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def chisq8_tail(statistic):
    """Q(x; 8) = exp(-x/2) (1 + x/2 + (x/2)^2/2 + (x/2)^3/6), in 60-digit
    decimal arithmetic, which does not underflow; returns the Decimal."""
    with decimal.localcontext() as context:
        context.prec = 60
        half = decimal.Decimal(statistic) / 2
        return (-half).exp() * (1 + half + half ** 2 / 2 + half ** 3 / 6)


def minus_log10_decimal(value):
    with decimal.localcontext() as context:
        context.prec = 60
        return float(-value.log10())


def write_tsv(path, header, rows):
    with open(path, "w", newline="") as f:
        writer = csv.writer(f, delimiter="\t", lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


snps_header = ["CHR", "BP", "SNP", "A1", "A2", "IDX", "N_MISS", "CHISQ", "DF", "P",
               "BEST_PARTNER", "BEST_CHISQ", "BEST_P", "N_HITS"]
pairs_header = ["CHR1", "BP1", "SNP1", "A1_1", "A2_1", "CHR2", "BP2", "SNP2", "A1_2", "A2_2",
                "IDX1", "IDX2", "P1", "P2", "CHISQ", "DF", "P", "LOG10P",
                "INT_CHISQ", "INT_DF", "INT_P"]
qq_header = ["EXPECTED_LOG10P", "OBSERVED_LOG10P"]

underflow_statistic = 3000.0  # p = 1.3e-647: 0 in double precision


def synthetic_run(prefix, text_matrix=False, report_nothing=False, log_lines=None):
    """Writes PREFIX.{snps,pairs,qq}.tsv and PREFIX.log of a made-up run."""
    rng = random.Random(5)
    chromosomes = ["1", "2", "X"]
    snps = []
    for k in range(36):
        chromosome = chromosomes[k // 12]
        bp = 10000 * (1 + k % 12) + rng.randrange(5000) + (100000 if chromosome == "2" else 0)
        snps.append({"CHR": "NA" if text_matrix else chromosome,
                     "BP": "NA" if text_matrix else str(bp),
                     "SNP": str(k) if text_matrix else f"rs{k}", "IDX": k})
    tested = [(i, j) for i in range(35) for j in range(i + 4, 35)]
    statistic = {pair: rng.expovariate(1 / 8.0) for pair in tested}
    for pair, value in (((0, 20), 70.0), ((5, 30), 55.0), ((13, 25), 48.0),
                        ((2, 33), underflow_statistic)):
        statistic[pair] = value
    p = {pair: chisq8_tail(statistic[pair]) for pair in tested}
    cutoff = 0.05 / len(tested)
    reported = [] if report_nothing else sorted(
        (pair for pair in tested if p[pair] < cutoff), key=lambda pair: p[pair])

    pair_rows = []
    for i, j in reported:
        a, b = snps[i], snps[j]
        pair_rows.append([a["CHR"], a["BP"], a["SNP"], "A", "C", b["CHR"], b["BP"], b["SNP"],
                          "A", "C", i, j, "0.5", "0.5", f"{statistic[(i, j)]:.6g}", 8,
                          f"{float(p[(i, j)]):.6e}", f"{minus_log10_decimal(p[(i, j)]):.4f}",
                          "1.0", 4, "0.9"])
    write_tsv(prefix + ".pairs.tsv", pairs_header, pair_rows)

    snp_rows = []
    for s in snps:
        k = s["IDX"]
        mine = [pair for pair in tested if k in pair]
        if mine:
            best = max(mine, key=lambda pair: statistic[pair])
            partner = best[1] if best[0] == k else best[0]
            best_fields = [snps[partner]["SNP"], f"{statistic[best]:.6g}",
                           f"{float(p[best]):.6e}"]
        else:
            best_fields = ["NA", "NA", "NA"]
        hits = sum(1 for pair in reported if k in pair)
        snp_rows.append([s["CHR"], s["BP"], s["SNP"], "A", "C", k, 0, "1.5", 2, "0.47"] +
                        best_fields + [hits])
    write_tsv(prefix + ".snps.tsv", snps_header, snp_rows)

    # Ten bins of the ranked p-values, each point the mean of its bin.
    ranked = sorted(float(p[pair]) or 1e-300 for pair in tested)
    n = len(ranked)
    points = [(-math.log10((rank + 0.5) / n), -math.log10(value))
              for rank, value in enumerate(ranked)]
    bins = [points[start:start + n // 10] for start in range(0, n, n // 10)]
    write_tsv(prefix + ".qq.tsv", qq_header,
              [[f"{sum(e for e, _ in b) / len(b):.6f}", f"{sum(o for _, o in b) / len(b):.6f}"]
               for b in bins if b])

    if log_lines is None:
        log_lines = ["pairscan 0.1 --bfile study --out " + prefix,
                     "pairs tested: %d" % len(tested),
                     "lambda: 1.0132",
                     f"pair cutoff: {cutoff:.6e}",
                     "hits: %d" % len(reported),
                     "done"]
    with open(prefix + ".log", "w") as f:
        f.write("".join(line + "\n" for line in log_lines))


def png_size(path):
    """Width and height from the PNG signature and IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def run_script(prefix):
    """The script as a user runs it, in a process of its own."""
    return subprocess.run([sys.executable, script_path, prefix], capture_output=True, text=True)


def run_main(prefix):
    """The script's main() in this process (no second matplotlib start-up):
    exit status, standard output, standard error."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = load_script().main([prefix])
    return subprocess.CompletedProcess([prefix], status, out.getvalue(), err.getvalue())


class PlotDataChecks:
    """What the plots of PREFIX show, checked against PREFIX's TSV files.
    Mixed into the synthetic and the real-run test cases (self.prefix)."""

    def setUp(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        self.plt = plt
        self.plot = load_script()
        self.snps = read_tsv(self.prefix + ".snps.tsv")
        self.pairs = read_tsv(self.prefix + ".pairs.tsv")
        self.qq = read_tsv(self.prefix + ".qq.tsv")
        self.log = self.plot.read_log(self.prefix + ".log")
        self.layout = self.plot.GenomeLayout(self.snps)

    def tearDown(self):
        self.plt.close("all")

    def scatter_of(self, fig):
        collections = fig.axes[0].collections
        return collections[0] if collections else None

    def test_positions_follow_chromosome_and_bp(self):
        position = self.layout.position
        if self.layout.by_index:
            for row in self.snps:
                self.assertEqual(position[int(row["IDX"])], float(row["IDX"]))
            return
        key = self.plot.chromosome_key
        ordered = sorted(self.snps, key=lambda r: (key(r["CHR"]), float(r["BP"])))
        for a, b in zip(ordered, ordered[1:]):
            step = position[int(b["IDX"])] - position[int(a["IDX"])]
            if a["CHR"] == b["CHR"]:
                # Within a chromosome the axis is BP itself (in Mb when
                # there is one chromosome).
                self.assertAlmostEqual(step, (float(b["BP"]) - float(a["BP"])) * self.layout.scale,
                                       places=6)
            else:
                self.assertGreater(step, 0)
                boundary = [x for x in self.layout.boundaries
                            if position[int(a["IDX"])] < x < position[int(b["IDX"])]]
                self.assertEqual(len(boundary), 1, f"between {a['SNP']} and {b['SNP']}")

    def test_manhattan_shows_each_snps_best_pair(self):
        fig = self.plot.draw_manhattan(self.plt, self.prefix, self.snps, self.layout,
                                       self.log["pair_cutoff"])
        drawn = self.scatter_of(fig)
        with_best = [r for r in self.snps if r["BEST_P"] != "NA"]
        if not with_best:
            self.assertIsNone(drawn)
            return
        offsets = drawn.get_offsets()
        self.assertEqual(len(offsets), len(with_best))
        for (x, y), row in zip(offsets, with_best):
            self.assertEqual(x, self.layout.position[int(row["IDX"])])
            p = float(row["BEST_P"])
            if p > 0:
                self.assertAlmostEqual(y, -math.log10(p), places=9)
            else:
                expected = minus_log10_decimal(chisq8_tail(float(row["BEST_CHISQ"])))
                self.assertAlmostEqual(y, expected, delta=1e-9 * expected)
        # The Bonferroni line at the log's pair cutoff.
        lines = [l for l in fig.axes[0].get_lines() if l.get_linestyle() == "--"]
        self.assertEqual(len(lines), 1)
        self.assertAlmostEqual(lines[0].get_ydata()[0], -math.log10(self.log["pair_cutoff"]))

    def test_best_pair_is_at_least_as_good_as_every_reported_pair(self):
        # The best pair is over every tested pair, so no reported pair beats
        # it, and where the best partner's pair is reported the two agree (to
        # the printed digits, should the files print them differently).
        best_p = {r["SNP"]: r["BEST_P"] for r in self.snps}
        best_partner = {r["SNP"]: r["BEST_PARTNER"] for r in self.snps}
        printed = 1e-6
        for pair in self.pairs:
            p = float(pair["P"])
            for snp, partner in ((pair["SNP1"], pair["SNP2"]), (pair["SNP2"], pair["SNP1"])):
                self.assertNotEqual(best_p[snp], "NA", f"{snp} is in a pair but has no best")
                self.assertLessEqual(float(best_p[snp]), p * (1 + printed), f"{snp}: {pair}")
                if best_partner[snp] == partner:
                    self.assertAlmostEqual(float(best_p[snp]), p, delta=printed * p)

    def test_pairs_plot_places_and_colours_every_reported_pair(self):
        fig = self.plot.draw_pairs(self.plt, self.prefix, self.pairs, self.layout,
                                   self.log["pair_cutoff"])
        drawn = self.scatter_of(fig)
        if not self.pairs:
            self.assertIsNone(drawn)
            texts = [t.get_text() for t in fig.axes[0].texts]
            self.assertTrue(any("no pairs reported" in t for t in texts), texts)
            return
        expected = sorted(((self.layout.position[int(r["IDX1"])],
                            self.layout.position[int(r["IDX2"])], abs(float(r["LOG10P"])))
                           for r in self.pairs), key=lambda point: point[2])
        offsets = drawn.get_offsets()
        colours = drawn.get_array()
        self.assertEqual(len(offsets), len(expected))
        for (x, y), c, (ex, ey, ec) in zip(offsets, colours, expected):
            self.assertEqual((x, y, c), (ex, ey, ec))

    def test_qq_plot_shows_the_binned_points_and_lambda(self):
        fig = self.plot.draw_qq(self.plt, self.prefix, self.qq, self.log["lambda"])
        drawn = self.scatter_of(fig)
        rows = [(float(r["EXPECTED_LOG10P"]), float(r["OBSERVED_LOG10P"])) for r in self.qq]
        if not rows:
            self.assertIsNone(drawn)
            return
        self.assertEqual([tuple(point) for point in drawn.get_offsets()], rows)
        title = fig.axes[0].get_title()
        lam = self.log["lambda"]
        self.assertIn("λ not available" if lam is None else f"λ = {lam:.4f}", title)


class SyntheticRunTest(PlotDataChecks, unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="pairscan-plot-")
        self.prefix = os.path.join(self.directory, "run")
        synthetic_run(self.prefix)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.directory)

    def test_fixture_has_what_the_checks_need(self):
        # Reported pairs, an underflowed best p-value and a SNP without a
        # tested pair, so that no branch of the checks above goes untried.
        self.assertGreaterEqual(len(self.pairs), 4)
        self.assertIn("0.000000e+00", [r["BEST_P"] for r in self.snps])
        self.assertIn("NA", [r["BEST_P"] for r in self.snps])
        self.assertEqual(self.log["lambda"], 1.0132)

    def test_writes_three_pngs_of_the_stated_size(self):
        result = run_script(self.prefix)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, size in (("manhattan", self.plot.manhattan_size),
                           ("pairs", self.plot.pairs_size), ("qq", self.plot.qq_size)):
            path = f"{self.prefix}.{name}.png"
            self.assertIn(path, result.stdout)
            width, height = png_size(path)
            self.assertEqual((width, height), (round(size[0] * self.plot.figure_dpi),
                                               round(size[1] * self.plot.figure_dpi)))
            import matplotlib.image
            pixels = matplotlib.image.imread(path)
            self.assertEqual(pixels.shape[:2], (height, width))
            # Not a blank canvas: some pixels are far from white.
            self.assertGreater((pixels[:, :, :3].sum(axis=2) < 1.5).sum(), 1000)


class TextMatrixRunTest(PlotDataChecks, unittest.TestCase):
    """CHR and BP NA: the SNP index is the position."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="pairscan-plot-")
        self.prefix = os.path.join(self.directory, "matrix")
        synthetic_run(self.prefix, text_matrix=True)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.directory)

    def test_one_axis_of_snp_indices(self):
        self.assertTrue(self.layout.by_index)
        self.assertEqual(self.layout.boundaries, [])
        self.assertEqual(run_main(self.prefix).returncode, 0)


logistic_pairs_header = ["CHR1", "BP1", "SNP1", "A1_1", "A2_1", "CHR2", "BP2", "SNP2", "A1_2",
                         "A2_2", "IDX1", "IDX2", "P1", "P2", "SCREEN_CHISQ", "SCREEN_DF",
                         "SCREEN_P", "N", "JOINT_CHISQ", "JOINT_DF", "JOINT_P", "INT_CHISQ",
                         "INT_DF", "INT_P", "BETA_INT", "SE_INT", "P_BETA_INT", "LOG10P"]


class CovariateTableTest(unittest.TestCase):
    """A case/control run with --covar: its pairs table has the refit's
    columns (no P), and each reported pair is drawn by its LOG10P, the
    adjusted test's."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="pairscan-plot-")
        self.prefix = os.path.join(self.directory, "covar")
        synthetic_run(self.prefix)
        rows = []
        for k, row in enumerate(read_tsv(self.prefix + ".pairs.tsv")):
            adjusted = 4.0 + k  # -log10 p of the refit, other than the screen's
            rows.append([row[c] for c in pairs_header[:14]] +
                        [row["CHISQ"], 8, row["P"], 950, "40.1", 8, "1e-5", "30.2", 4,
                         f"{10 ** -adjusted:.6e}", "0.5", "0.1", "1e-6", f"{adjusted:.4f}"])
        write_tsv(self.prefix + ".pairs.tsv", logistic_pairs_header, rows)
        self.expected = [4.0 + k for k in range(len(rows))]

    def tearDown(self):
        shutil.rmtree(self.directory)

    def test_draws_the_adjusted_p_values(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        plot = load_script()
        self.assertGreater(len(self.expected), 1)
        result = run_main(self.prefix)
        self.assertEqual(result.returncode, 0, result.stderr)
        snps = read_tsv(self.prefix + ".snps.tsv")
        pairs = read_tsv(self.prefix + ".pairs.tsv")
        log = plot.read_log(self.prefix + ".log")
        fig = plot.draw_pairs(plt, self.prefix, pairs, plot.GenomeLayout(snps), log["pair_cutoff"])
        colours = sorted(float(c) for c in fig.axes[0].collections[0].get_array())
        self.assertEqual(colours, self.expected)
        plt.close("all")


trait_snps_header = ["CHR", "BP", "SNP", "A1", "A2", "IDX", "N_MISS", "F", "DF", "P",
                     "BEST_PARTNER", "BEST_F", "BEST_P", "N_HITS"]
trait_pairs_header = ["CHR1", "BP1", "SNP1", "A1_1", "A2_1", "CHR2", "BP2", "SNP2", "A1_2",
                      "A2_2", "IDX1", "IDX2", "P1", "P2", "N", "JOINT_F", "JOINT_DF", "JOINT_P",
                      "INT_F", "INT_DF", "INT_P", "RESID_DF", "BETA_INT", "SE_INT",
                      "P_BETA_INT", "LOG10P"]


class TraitTableTest(unittest.TestCase):
    """A quantitative trait's tables (F in place of CHISQ, BEST_ columns NA):
    each SNP is drawn by its own test's P (0 at the smallest double's -log10,
    NA left out) against Bonferroni over the SNPs drawn, each pair by its
    LOG10P whichever test the log names (inf, an underflow, at the smallest
    double's)."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="pairscan-plot-")
        self.prefix = os.path.join(self.directory, "trait")
        synthetic_run(self.prefix)
        snp_rows = []
        self.snp_p = []
        for k, row in enumerate(read_tsv(self.prefix + ".snps.tsv")):
            p = "NA" if k == 7 else "0" if k == 3 else f"{10 ** -(0.1 * k):.6e}"
            self.snp_p.append(p)
            snp_rows.append([row[c] for c in snps_header[:7]] +
                            ["2.5", 2, p, "NA", "NA", "NA", row["N_HITS"]])
        write_tsv(self.prefix + ".snps.tsv", trait_snps_header, snp_rows)
        pair_rows = []
        for k, row in enumerate(read_tsv(self.prefix + ".pairs.tsv")):
            pair_rows.append([row[c] for c in pairs_header[:14]] +
                             [950, "6.1", 8, "1e-7", "3.3", 4, "0.01", 941, "0.2", "0.1",
                              "0.04", "inf" if k == 0 else f"{5.0 + k:.4f}"])
        write_tsv(self.prefix + ".pairs.tsv", trait_pairs_header, pair_rows)
        self.pair_log10p = sorted([-math.log10(5e-324)] +
                                  [5.0 + k for k in range(1, len(pair_rows))])

    def tearDown(self):
        shutil.rmtree(self.directory)

    def test_snps_by_their_own_test_and_pairs_by_log10p(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        plot = load_script()
        self.assertGreater(len(self.pair_log10p), 1)
        for test in ("joint", "interaction"):
            with self.subTest(test):
                with open(self.prefix + ".log", "a") as f:
                    f.write(f"test: {test}\n")
                self.assertEqual(run_main(self.prefix).returncode, 0)
                data = plot.load(self.prefix)
                self.assertEqual(data["test"], test)
                layout = plot.GenomeLayout(data["snps"])
                fig = plot.draw_manhattan(plt, self.prefix, data["snps"], layout,
                                          data["pair_cutoff"], test, trait=True)
                drawn = [c for c in fig.axes[0].collections if len(c.get_offsets())][0]
                expected = [323.3 if p == "0" else -math.log10(float(p))
                            for p in self.snp_p if p != "NA"]
                heights = [y for _, y in drawn.get_offsets()]
                self.assertEqual(len(heights), len(expected))
                for y, want in zip(heights, expected):
                    self.assertAlmostEqual(y, want, delta=0.05 if want > 300 else 1e-9)
                lines = [l for l in fig.axes[0].get_lines() if l.get_linestyle() == "--"]
                self.assertAlmostEqual(lines[0].get_ydata()[0], -math.log10(0.05 / len(expected)))
                fig = plot.draw_pairs(plt, self.prefix, data["pairs"], layout,
                                      data["pair_cutoff"], test)
                colours = sorted(float(c) for c in fig.axes[0].collections[0].get_array())
                self.assertEqual(colours, self.pair_log10p)
                fig = plot.draw_qq(plt, self.prefix, data["qq"], data["lambda"], test, trait=True)
                self.assertIn("fixed sample", fig.axes[0].get_title())
                plt.close("all")


class NothingReportedTest(PlotDataChecks, unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="pairscan-plot-")
        self.prefix = os.path.join(self.directory, "null")
        synthetic_run(self.prefix, report_nothing=True)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.directory)

    def test_draws_all_three_and_says_no_pairs(self):
        result = run_main(self.prefix)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("pair table", result.stderr)
        for name in ("manhattan", "pairs", "qq"):
            png_size(f"{self.prefix}.{name}.png")


class UnusableInputTest(unittest.TestCase):
    """Each case: what is wrong, and the words the message must contain. The
    exit status is 1 and no PNG is written. The first case runs as its own
    process, the others through main()."""

    cases = (
        ("missing pairs file", lambda prefix: os.remove(prefix + ".pairs.tsv"), "run.pairs.tsv"),
        ("missing log", lambda prefix: os.remove(prefix + ".log"), "run.log"),
        ("unfinished run", lambda prefix: synthetic_run(
            prefix, log_lines=["lambda: 1.01", "pair cutoff: 1e-6"]), "did not finish"),
        ("no pair cutoff in the log", lambda prefix: synthetic_run(
            prefix, log_lines=["lambda: 1.01", "done"]), "pair cutoff"),
        ("empty SNP file", lambda prefix: open(prefix + ".snps.tsv", "w").close(),
         "run.snps.tsv is empty"),
        ("column missing", lambda prefix: write_tsv(prefix + ".qq.tsv", ["EXPECTED_LOG10P"], []),
         "OBSERVED_LOG10P"),
        ("pair of an unknown SNP", lambda prefix: write_tsv(
            prefix + ".snps.tsv", snps_header, []), "not in the SNP table"),
    )

    def test_message_and_exit_status(self):
        for number, (name, spoil, words) in enumerate(self.cases):
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                prefix = os.path.join(directory, "run")
                synthetic_run(prefix)
                spoil(prefix)
                result = run_script(prefix) if number == 0 else run_main(prefix)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual([f for f in os.listdir(directory) if f.endswith(".png")], [])


real_prefix = os.environ.get("PAIRSCAN_PLOT_PREFIX")


@unittest.skipUnless(real_prefix, "PAIRSCAN_PLOT_PREFIX is not set")
class RealRunTest(PlotDataChecks, unittest.TestCase):
    prefix = real_prefix


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_plot.py PATH/TO/pairscan-plot [unittest options]")
    script_path = sys.argv.pop(1)
    unittest.main()
