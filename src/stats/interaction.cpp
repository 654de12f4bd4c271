#include "stats/interaction.h"

#include <algorithm>
#include <cmath>

#include "stats/chisq_tail.h"

namespace pairscan {

namespace {

constexpr int groups = group_count;
constexpr int levels = genotype_codes;

// The six genotype classes as graph nodes: the first SNP's genotypes g are
// nodes 0..2, the second SNP's genotypes h are nodes 3..5.
constexpr int class_nodes = 2 * levels;
constexpr int first_node(int g) { return g; }
constexpr int second_node(int h) { return levels + h; }

using cell_flags = bool[groups][levels][levels];
using fitted_cells = double[groups][levels][levels];

// reach[x][y]: a directed path leads from node x to node y (length >= 1) in
// the graph with an edge g -> h where the controls' cell (g, h) is positive
// and an edge h -> g where the cases' cell is. Warshall's closure: six nodes.
void reachability(const interaction_table& table, bool reach[class_nodes][class_nodes]) {
  for (int x = 0; x < class_nodes; ++x) {
    for (int y = 0; y < class_nodes; ++y) reach[x][y] = false;
  }
  for (int g = 0; g < levels; ++g) {
    for (int h = 0; h < levels; ++h) {
      if (table.counts[group_controls][g][h] > 0) reach[first_node(g)][second_node(h)] = true;
      if (table.counts[group_cases][g][h] > 0) reach[second_node(h)][first_node(g)] = true;
    }
  }
  for (int via = 0; via < class_nodes; ++via) {
    for (int from = 0; from < class_nodes; ++from) {
      if (!reach[from][via]) continue;
      for (int to = 0; to < class_nodes; ++to) reach[from][to] = reach[from][to] || reach[via][to];
    }
  }
}

// Cells whose fit is positive (see the header): the observed ones, and an
// empty cell that some table with the same margins fills. Raising the cases'
// cell (g, h) by e lowers the controls' cell (g, h) by e, so it needs the
// controls' cell positive and a return path h -> ... -> g; the controls' cell
// the other way round.
void positive_fit_cells(const interaction_table& table, cell_flags& positive) {
  bool reach[class_nodes][class_nodes];
  reachability(table, reach);
  for (int g = 0; g < levels; ++g) {
    for (int h = 0; h < levels; ++h) {
      const bool in_cases = table.counts[group_cases][g][h] > 0;
      const bool in_controls = table.counts[group_controls][g][h] > 0;
      positive[group_cases][g][h] =
          in_cases || (in_controls && reach[second_node(h)][first_node(g)]);
      positive[group_controls][g][h] =
          in_controls || (in_cases && reach[first_node(g)][second_node(h)]);
    }
  }
}

// Cycle rank of the bipartite graph whose edges are the joint genotypes
// with both cells positive: edges - nodes touched + components.
int cycle_rank(const cell_flags& positive) {
  int component_of[class_nodes];
  for (int node = 0; node < class_nodes; ++node) component_of[node] = node;
  const auto root = [&component_of](int node) {
    while (component_of[node] != node) node = component_of[node];
    return node;
  };
  bool touched[class_nodes] = {};
  int edges = 0;
  for (int g = 0; g < levels; ++g) {
    for (int h = 0; h < levels; ++h) {
      if (!positive[group_cases][g][h] || !positive[group_controls][g][h]) continue;
      ++edges;
      touched[first_node(g)] = touched[second_node(h)] = true;
      component_of[root(first_node(g))] = root(second_node(h));
    }
  }
  int nodes = 0;
  int components = 0;
  for (int node = 0; node < class_nodes; ++node) {
    if (!touched[node]) continue;
    ++nodes;
    if (root(node) == node) ++components;
  }
  return edges - nodes + components;
}

// The three observed two-way margins, as doubles (exact below 2^53).
struct margins {
  double group_first[groups][levels] = {};    // sum over h
  double group_second[groups][levels] = {};   // sum over g
  double first_second[levels][levels] = {};   // sum over groups
  double total = 0.0;
};

margins margins_of(const interaction_table& table) {
  margins m;
  for (int p = 0; p < groups; ++p) {
    for (int g = 0; g < levels; ++g) {
      for (int h = 0; h < levels; ++h) {
        const double count = static_cast<double>(table.counts[p][g][h]);
        m.group_first[p][g] += count;
        m.group_second[p][h] += count;
        m.first_second[g][h] += count;
        m.total += count;
      }
    }
  }
  return m;
}

// Multiplies the cells of one margin line by observed / fitted. A line with
// a zero fitted total holds only structural zeros and stays as it is.
double scale_factor(double observed, double fitted) {
  return fitted > 0.0 ? observed / fitted : 0.0;
}

// One cycle of proportional fitting: the SNP1 x SNP2 margin, then
// phenotype x SNP1, then phenotype x SNP2.
void fit_cycle(const margins& observed, fitted_cells& fit) {
  for (int g = 0; g < levels; ++g) {
    for (int h = 0; h < levels; ++h) {
      const double factor = scale_factor(observed.first_second[g][h],
                                         fit[group_cases][g][h] + fit[group_controls][g][h]);
      for (int p = 0; p < groups; ++p) fit[p][g][h] *= factor;
    }
  }
  for (int p = 0; p < groups; ++p) {
    for (int g = 0; g < levels; ++g) {
      const double factor =
          scale_factor(observed.group_first[p][g], (fit[p][g][0] + fit[p][g][1]) + fit[p][g][2]);
      for (int h = 0; h < levels; ++h) fit[p][g][h] *= factor;
    }
  }
  for (int p = 0; p < groups; ++p) {
    for (int h = 0; h < levels; ++h) {
      const double factor =
          scale_factor(observed.group_second[p][h], (fit[p][0][h] + fit[p][1][h]) + fit[p][2][h]);
      for (int g = 0; g < levels; ++g) fit[p][g][h] *= factor;
    }
  }
}

// The largest distance of a fitted two-way margin from the observed one.
// The phenotype x SNP2 margin is the one the cycle ended on, so it is met.
double margin_gap(const margins& observed, const fitted_cells& fit) {
  double gap = 0.0;
  for (int g = 0; g < levels; ++g) {
    for (int h = 0; h < levels; ++h) {
      const double fitted = fit[group_cases][g][h] + fit[group_controls][g][h];
      gap = std::max(gap, std::fabs(fitted - observed.first_second[g][h]));
    }
  }
  for (int p = 0; p < groups; ++p) {
    for (int g = 0; g < levels; ++g) {
      const double fitted = (fit[p][g][0] + fit[p][g][1]) + fit[p][g][2];
      gap = std::max(gap, std::fabs(fitted - observed.group_first[p][g]));
    }
  }
  return gap;
}

}  // namespace

interaction_result interaction_test(const interaction_table& table) {
  interaction_result result;
  cell_flags positive;
  positive_fit_cells(table, positive);
  for (int p = 0; p < groups; ++p) {
    for (int g = 0; g < levels; ++g) {
      for (int h = 0; h < levels; ++h) result.structural_zeros += !positive[p][g][h];
    }
  }
  result.degrees_of_freedom = cycle_rank(positive);
  if (result.degrees_of_freedom == 0) return result;

  const margins observed = margins_of(table);
  fitted_cells fit;
  for (int p = 0; p < groups; ++p) {
    for (int g = 0; g < levels; ++g) {
      for (int h = 0; h < levels; ++h) fit[p][g][h] = positive[p][g][h] ? 1.0 : 0.0;
    }
  }
  const double allowed_gap = interaction_tolerance * observed.total;
  result.converged = false;
  while (result.cycles < interaction_max_cycles) {
    fit_cycle(observed, fit);
    ++result.cycles;
    if (margin_gap(observed, fit) <= allowed_gap) {
      result.converged = true;
      break;
    }
  }

  // Every observed cell has a positive fit, so each log is finite.
  double half_statistic = 0.0;
  for (int p = 0; p < groups; ++p) {
    for (int g = 0; g < levels; ++g) {
      for (int h = 0; h < levels; ++h) {
        if (table.counts[p][g][h] == 0) continue;
        const double count = static_cast<double>(table.counts[p][g][h]);
        half_statistic += count * std::log(count / fit[p][g][h]);
      }
    }
  }
  // G^2 >= 0; rounding can leave a fit that the data match exactly a hair
  // below zero.
  result.statistic = std::max(0.0, 2.0 * half_statistic);
  result.pvalue = chisq_upper_tail(result.statistic, result.degrees_of_freedom);
  return result;
}

interaction_table interaction_table_of(const uint8_t* genotypes, const matrix_shape& shape,
                                       uint64_t first_snp, uint64_t second_snp) {
  interaction_table table;
  for (uint64_t row = 0; row < shape.individuals; ++row) {
    const uint8_t g = genotypes[row * shape.snps + first_snp];
    const uint8_t h = genotypes[row * shape.snps + second_snp];
    if (g >= genotype_codes || h >= genotype_codes) continue;
    ++table.counts[row < shape.cases ? group_cases : group_controls][g][h];
  }
  return table;
}

interaction_table interaction_table_of(const byte_matrix& genotypes, uint64_t first_snp,
                                       uint64_t second_snp) {
  return interaction_table_of(genotypes.data(), genotypes.shape(), first_snp, second_snp);
}

}  // namespace pairscan
